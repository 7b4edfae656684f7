// The memory and string functions, the conversions, sprintf and byte order. Each
// works on the bytes from a pointer's element to the end of its variable: a text is
// the characters before its first zero byte there, and a text without one, like a
// count the bytes cannot hold, fails with 12 before anything is touched.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/ByteOrder.h"
#include "PlugIns/Memory/StringPlugIn.h"
#include "engine/VirtualMachineStack.h"

using CommandTable::Result;

namespace {

// Digits count 0 to 15 in either case, so 'c' and 'C' both give 12. Anything else gives -1, which
// callers test for before they use the value.
int hexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// strcmp needs this because string_view::compare promises the sign of its result, not its size.
int sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// The length of the text at `bytes` read as strncpy and strncat read their source:
// up to `count` characters or the first zero byte. Nothing when the bytes end first.
std::optional<std::uint32_t> boundedLength(const StringPlugIn::Bytes& bytes, std::uint32_t count) {
  // The search covers whichever is shorter, the count or the variable. With count 3 on "hello" it
  // sees three bytes, finds no zero and answers 3.
  const std::uint32_t reach = std::min(count, bytes.size);
  // A reach of 0 skips memchr, since the data pointer may then be null.
  const void* zero = reach != 0 ? std::memchr(bytes.data, 0, reach) : nullptr;
  if (zero != nullptr) return static_cast<std::uint32_t>(static_cast<const unsigned char*>(zero) - bytes.data);
  // No zero byte was found and the variable ends before the count does. Five unterminated bytes
  // read with count 8 end here.
  if (reach < count) return std::nullopt;
  return count;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Memory functions

Result<std::uint32_t> StringPlugIn::len(Reference buffer) {
  // The count is taken from the variable as a whole. The element the pointer stands on is not
  // subtracted, unlike in the functions that go through bytesAt.
  VarVariant* variable = buffer.variable();
  if (variable == nullptr) return PLUGIN_RUNTIME_BOUNDARY;
  return variable->getCount();
}

// The whole count must fit before the search starts, so a match near the front does not excuse a
// count that is too large. The character is narrowed to a byte, which makes -1 search for 0xFF. A
// count of 0, or no match, gives an empty reference with no error.
Result<Reference> StringPlugIn::memchr(Reference buf, std::int32_t c, std::uint32_t count) {
  const Bytes b = bytesAt(buf);
  if (!b.named || b.size < count) return PLUGIN_RUNTIME_BOUNDARY;
  const void* found = count != 0 ? std::memchr(b.data, static_cast<unsigned char>(c), count) : nullptr;
  if (found == nullptr) return Reference{};
  // The distance found is in bytes, and into turns it into an element index of the same variable.
  return into(b, static_cast<std::uint64_t>(static_cast<const unsigned char*>(found) - b.data));
}

// The common body of memcpy, copy and memmove. Both extents are tested before the first byte
// moves, so a failing call leaves dest as it was. With nullChecked set, as memmove asks, a null
// pointer that passes the extent test, for instance with a count of 0, still fails.
ePlugInError StringPlugIn::copyBytes(const Reference& dest, const Reference& src, std::uint32_t count,
                                     bool nullChecked, Bytes& destBytes) {
  destBytes = bytesAt(dest);
  const Bytes s = bytesAt(src);
  if (!destBytes.named || !s.named || destBytes.size < count || s.size < count) return PLUGIN_RUNTIME_BOUNDARY;
  if (nullChecked) {
    // This runs after the extent test, so a count that is too large returns the boundary error
    // without nullCheck's printed message.
    if (const ePlugInError rc = nullCheck(destBytes); rc != PLUGIN_NO_ERROR) return rc;
    if (const ePlugInError rc = nullCheck(s); rc != PLUGIN_NO_ERROR) return rc;
  }
  // Overlap-safe, as memmove.
  if (count != 0) std::memmove(destBytes.data, s.data, count);
  return PLUGIN_NO_ERROR;
}

// On success the caller's own dest reference goes back, with its element index unchanged.
Result<Reference> StringPlugIn::memcpy(Reference dest, Reference src, std::uint32_t count) {
  Bytes d;
  if (const ePlugInError rc = copyBytes(dest, src, count, false, d); rc != PLUGIN_NO_ERROR) return rc;
  return dest;
}

// Differs from memcpy in its answer: 0 for success instead of the destination.
Result<int> StringPlugIn::copy(Reference dest, Reference src, std::uint32_t count) {
  Bytes d;
  if (const ePlugInError rc = copyBytes(dest, src, count, false, d); rc != PLUGIN_NO_ERROR) return rc;
  return 0;
}

Result<Reference> StringPlugIn::memmove(Reference dest, Reference src, std::uint32_t count) {
  Bytes d;
  if (const ePlugInError rc = copyBytes(dest, src, count, true, d); rc != PLUGIN_NO_ERROR) return rc;
  return dest;
}

// The low byte of c is the fill value, so 0x1FF fills with 0xFF. A count of 0 writes nothing but
// still needs a valid, non-null destination.
Result<Reference> StringPlugIn::memset(Reference dest, std::int32_t c, std::uint32_t count) {
  const Bytes d = bytesAt(dest);
  if (!d.named || d.size < count) return PLUGIN_RUNTIME_BOUNDARY;
  if (const ePlugInError rc = nullCheck(d); rc != PLUGIN_NO_ERROR) return rc;
  std::fill_n(d.data, count, static_cast<unsigned char>(c));
  return dest;
}

// The three byte order commands take and return plain values, so they need no bounds test and have
// no error to report.
std::uint16_t StringPlugIn::ByteOrder16(std::uint16_t value) { return CByteOrder().swap16(value); }

std::uint32_t StringPlugIn::ByteOrder32(std::uint32_t value) { return CByteOrder().swap32(value); }

std::uint64_t StringPlugIn::ByteOrder64(std::uint64_t value) { return CByteOrder().swap64(value); }

// ---------------------------------------------------------------------------------
// String functions

Result<Reference> StringPlugIn::strcat(Reference dest, Reference src) {
  // Both lengths are measured before anything is written. Appending a text to itself therefore
  // works: the copy uses the stored length and does not look for the terminator it overwrites.
  const Bytes d = bytesAt(dest);
  const Bytes s = bytesAt(src);
  std::string_view head;
  std::string_view tail;
  if (const ePlugInError rc = textAt(d, head, true); rc != PLUGIN_NO_ERROR) return rc;
  if (const ePlugInError rc = textAt(s, tail, true); rc != PLUGIN_NO_ERROR) return rc;
  // Head, tail and terminator must fit together: 3 and 4 characters need 8 bytes. The sum is made
  // in 64 bits so that it cannot wrap round to a small number.
  if (std::uint64_t{head.size()} + tail.size() + 1 > d.size) return PLUGIN_RUNTIME_BOUNDARY;
  std::memmove(d.data + head.size(), tail.data(), tail.size());
  // The terminator is written separately because the tail's length leaves it out.
  d.data[head.size() + tail.size()] = 0;
  return dest;
}

Result<Reference> StringPlugIn::strcpy(Reference dest, Reference src) {
  const Bytes d = bytesAt(dest);
  const Bytes s = bytesAt(src);
  // The destination needs no text of its own, so it gets the null check but not textAt, which
  // would insist on a zero byte.
  if (const ePlugInError rc = nullCheck(d); rc != PLUGIN_NO_ERROR) return rc;
  std::string_view text;
  if (const ePlugInError rc = textAt(s, text, true); rc != PLUGIN_NO_ERROR) return rc;
  if (std::uint64_t{text.size()} + 1 > d.size) return PLUGIN_RUNTIME_BOUNDARY;
  // memmove, because source and destination may be overlapping parts of one variable.
  std::memmove(d.data, text.data(), text.size());
  d.data[text.size()] = 0;
  return dest;
}

Result<Reference> StringPlugIn::strncat(Reference dest, Reference src, std::uint32_t count) {
  const Bytes d = bytesAt(dest);
  const Bytes s = bytesAt(src);
  std::string_view head;
  if (const ePlugInError rc = textAt(d, head, true); rc != PLUGIN_NO_ERROR) return rc;
  if (const ePlugInError rc = nullCheck(s); rc != PLUGIN_NO_ERROR) return rc;
  // Room is demanded for the full count, not for the characters the source really has. A head of 2
  // with count 10 needs 13 bytes, even if the source is "ab" and 5 would hold the result.
  if (std::uint64_t{head.size()} + count + 1 > d.size) return PLUGIN_RUNTIME_BOUNDARY;
  const auto n = boundedLength(s, count);
  if (!n) return PLUGIN_RUNTIME_BOUNDARY;
  std::memmove(d.data + head.size(), s.data, *n);
  // Unlike strncpy, the result gets its terminator whether the source ended early or the count cut
  // it off.
  d.data[head.size() + *n] = 0;
  return dest;
}

Result<Reference> StringPlugIn::strncpy(Reference dest, Reference src, std::uint32_t count) {
  const Bytes d = bytesAt(dest);
  const Bytes s = bytesAt(src);
  if (const ePlugInError rc = nullCheck(d); rc != PLUGIN_NO_ERROR) return rc;
  if (const ePlugInError rc = nullCheck(s); rc != PLUGIN_NO_ERROR) return rc;
  // The destination must have one byte more than the count, so count 4 needs 5 bytes, although the
  // code below writes exactly count bytes.
  if (std::uint64_t{count} + 1 > d.size) return PLUGIN_RUNTIME_BOUNDARY;
  const auto n = boundedLength(s, count);
  if (!n) return PLUGIN_RUNTIME_BOUNDARY;
  // strncpy's rules: zeros up to count, no terminator when the source is that long.
  std::memmove(d.data, s.data, *n);
  // Source "ab" with count 5 copies two characters and then writes three zeros.
  std::fill(d.data + *n, d.data + count, static_cast<unsigned char>(0));
  return dest;
}

// Both arguments must be terminated texts, even if they differ in the first character. When one
// text is the beginning of the other, the shorter one compares as less.
Result<int> StringPlugIn::strcmp(Reference string1, Reference string2) {
  std::string_view a;
  std::string_view b;
  if (const ePlugInError rc = textAt(bytesAt(string1), a, true); rc != PLUGIN_NO_ERROR) return rc;
  if (const ePlugInError rc = textAt(bytesAt(string2), b, true); rc != PLUGIN_NO_ERROR) return rc;
  // char_traits<char> compares as unsigned char, as strcmp does.
  return sign(a.compare(b));
}

// Neither string needs a terminator if a difference or the count ends the loop first, which is why
// textAt is not used here. A count of 0 gives 0 once both null checks have passed.
Result<int> StringPlugIn::strncmp(Reference string1, Reference string2, std::uint32_t count) {
  const Bytes a = bytesAt(string1);
  const Bytes b = bytesAt(string2);
  if (const ePlugInError rc = nullCheck(a); rc != PLUGIN_NO_ERROR) return rc;
  if (const ePlugInError rc = nullCheck(b); rc != PLUGIN_NO_ERROR) return rc;
  int result = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // A character the comparison needs beyond either variable fails the command.
    if (i >= a.size || i >= b.size) return PLUGIN_RUNTIME_BOUNDARY;
    if (a.data[i] != b.data[i]) {
      // The answer is the difference of the two bytes, not just its sign: 'a' against 'd' gives
      // -3.
      result = int{a.data[i]} - int{b.data[i]};
      break;
    }
    // The bytes are equal at this point, so one zero ends both texts and the result stays 0.
    if (a.data[i] == 0) break;
  }
  return result;
}

// The order is that of the current C locale, and the library's number is returned as it comes. A
// null pointer fails without a printed message, since textAt is called with false.
Result<int> StringPlugIn::strcoll(Reference string1, Reference string2) {
  std::string_view a;
  std::string_view b;
  if (const ePlugInError rc = textAt(bytesAt(string1), a, false); rc != PLUGIN_NO_ERROR) return rc;
  if (const ePlugInError rc = textAt(bytesAt(string2), b, false); rc != PLUGIN_NO_ERROR) return rc;
  // Both texts end with a zero byte inside their variables.
  return std::strcoll(a.data(), b.data());
}

Result<std::uint32_t> StringPlugIn::strcspn(Reference string, Reference searchChars) {
  std::string_view text;
  std::string_view set;
  if (const ePlugInError rc = textAt(bytesAt(string), text, true); rc != PLUGIN_NO_ERROR) return rc;
  if (const ePlugInError rc = textAt(bytesAt(searchChars), set, true); rc != PLUGIN_NO_ERROR) return rc;
  // The library call may run on the raw pointers because textAt has proved a zero byte inside both
  // variables. "abc;d" searched for ";" gives 3, and a text with none of the characters gives its
  // full length.
  return static_cast<std::uint32_t>(std::strcspn(text.data(), set.data()));
}

Result<std::uint32_t> StringPlugIn::strspn(Reference string, Reference searchChars) {
  std::string_view text;
  std::string_view set;
  if (const ePlugInError rc = textAt(bytesAt(string), text, false); rc != PLUGIN_NO_ERROR) return rc;
  if (const ePlugInError rc = textAt(bytesAt(searchChars), set, false); rc != PLUGIN_NO_ERROR) return rc;
  // Counts the leading characters that belong to the set: "112a" with "12" gives 3.
  return static_cast<std::uint32_t>(std::strspn(text.data(), set.data()));
}

Result<std::uint32_t> StringPlugIn::strlen(Reference string) {
  std::string_view text;
  if (const ePlugInError rc = textAt(bytesAt(string), text, true); rc != PLUGIN_NO_ERROR) return rc;
  // The length runs from the element the pointer stands on, so a pointer moved into a text
  // measures the remainder.
  return static_cast<std::uint32_t>(text.size());
}

// The search works on offsets and the result is built by into, so the script gets a reference into
// its own variable. No match is an empty reference, not an error.
Result<Reference> StringPlugIn::strchr(Reference string, std::int32_t c) {
  const Bytes b = bytesAt(string);
  std::string_view text;
  if (const ePlugInError rc = textAt(b, text, false); rc != PLUGIN_NO_ERROR) return rc;
  const char wanted = static_cast<char>(c);
  // As strchr: the terminator itself is found for a zero character.
  const std::size_t at = wanted == '\0' ? text.size() : text.find(wanted);
  if (at == std::string_view::npos) return Reference{};
  return into(b, at);
}

Result<Reference> StringPlugIn::strrchr(Reference string, std::int32_t c) {
  const Bytes b = bytesAt(string);
  std::string_view text;
  if (const ePlugInError rc = textAt(b, text, false); rc != PLUGIN_NO_ERROR) return rc;
  const char wanted = static_cast<char>(c);
  // A zero character is answered with the terminator's position, as in strchr, because the view
  // itself ends before it.
  const std::size_t at = wanted == '\0' ? text.size() : text.rfind(wanted);
  if (at == std::string_view::npos) return Reference{};
  return into(b, at);
}

Result<Reference> StringPlugIn::strpbrk(Reference string, Reference searchChars) {
  const Bytes b = bytesAt(string);
  std::string_view text;
  std::string_view set;
  if (const ePlugInError rc = textAt(b, text, false); rc != PLUGIN_NO_ERROR) return rc;
  if (const ePlugInError rc = textAt(bytesAt(searchChars), set, false); rc != PLUGIN_NO_ERROR) return rc;
  // An empty set matches nothing and so leads to the empty reference.
  const std::size_t at = text.find_first_of(set);
  if (at == std::string_view::npos) return Reference{};
  return into(b, at);
}

Result<Reference> StringPlugIn::strstr(Reference string, Reference searchChars) {
  const Bytes b = bytesAt(string);
  const Bytes s = bytesAt(searchChars);
  // A missing text finds nothing.
  if (b.isNull() || s.isNull()) return Reference{};
  std::string_view text;
  std::string_view wanted;
  if (const ePlugInError rc = textAt(b, text, false); rc != PLUGIN_NO_ERROR) return rc;
  if (const ePlugInError rc = textAt(s, wanted, false); rc != PLUGIN_NO_ERROR) return rc;
  // An empty search text is found at offset 0, so the answer is then the string itself.
  const std::size_t at = text.find(wanted);
  if (at == std::string_view::npos) return Reference{};
  return into(b, at);
}

// Cuts one token from the string per call. A non-null string1 starts over, and a null one goes on
// from the entry, index and offset saved by the call before. The delimiters are read afresh on
// every call and may change between calls. If they are invalid, the call fails before the saved
// position is touched.
Result<Reference> StringPlugIn::strtok(Reference string1, Reference string2) {
  std::string_view delimiters;
  if (const ePlugInError rc = textAt(bytesAt(string2), delimiters, false); rc != PLUGIN_NO_ERROR) return rc;

  Bytes string = bytesAt(string1);
  std::uint32_t offset = 0;
  if (!string.isNull()) {
    // A new tokenisation over this string.
    forgetTokeniser();
    strtokEntry_ = string.entry;
    strtokVariable_ = string.entry != nullptr ? string.entry->variable : nullptr;
    strtokIndex_ = string.index;
    // Told on this, the engine's, thread when the script deletes the string.
    addVariableReleaseObserver(this);
  } else {
    // Nothing is being tokenised: no string was given yet, or the last one was used up, failed or
    // was released.
    if (strtokEntry_ == nullptr) return Reference{};
    // The string may have changed since: a freed block, for one, has no bytes left.
    string = bytesAt(Reference{strtokEntry_, strtokIndex_});
    offset = strtokOffset_;
    // The saved offset may lie beyond a string that has shrunk, so it is tested before it is added
    // to the data pointer.
    if (string.isNull() || offset >= string.size) {
      forgetTokeniser();
      return PLUGIN_RUNTIME_BOUNDARY;
    }
  }

  // The window starts at the saved offset, so start and end below are relative to it and the
  // offset is added back for anything saved or returned.
  Bytes rest = string;
  rest.data += offset;
  rest.size -= offset;
  std::string_view text;
  if (const ePlugInError rc = textAt(rest, text, false); rc != PLUGIN_NO_ERROR) {
    forgetTokeniser();
    return rc;
  }
  const std::size_t start = std::strspn(text.data(), delimiters.data());
  // Just delimiters, or nothing at all, are left. Forgetting the state makes further calls with a
  // null string1 return an empty reference too.
  if (start == text.size()) {
    forgetTokeniser();
    return Reference{};
  }
  const std::size_t end = start + std::strcspn(text.data() + start, delimiters.data());
  if (end < text.size()) {
    // The delimiter becomes the token's terminator, which changes the script's string. With "a,b"
    // and ",", the first call zeroes byte 1 and saves offset 2. The second returns "b" and saves
    // 3, the terminator, where the third finds an empty text and ends.
    rest.data[end] = 0;
    strtokOffset_ = static_cast<std::uint32_t>(offset + end + 1);
  } else {
    strtokOffset_ = static_cast<std::uint32_t>(offset + end);  // at the terminator: the next call ends
  }
  return into(string, std::uint64_t{offset} + start);
}

Result<std::uint32_t> StringPlugIn::strxfrm(Reference dest, Reference src, std::uint32_t count) {
  const Bytes d = bytesAt(dest);
  std::string_view text;
  if (const ePlugInError rc = textAt(bytesAt(src), text, false); rc != PLUGIN_NO_ERROR) return rc;
  // At most count bytes are written, and they must lie inside dest.
  if (count > d.size) return PLUGIN_RUNTIME_BOUNDARY;
  // The transformation goes to a local buffer first, so src and dest may overlap.
  std::vector<char> out(std::size_t{count} + 1, '\0');
  // The length returned is what the full result needs without its terminator, whatever the count.
  // A count of 0 therefore just asks for the size, and the null destination is allowed for it.
  const std::size_t length = std::strxfrm(count != 0 ? out.data() : nullptr, text.data(), count);
  if (count != 0) {
    // Copies the result with its terminator when it fits: length 3 with count 10 writes 4 bytes
    // and leaves the other 6 alone. A returned length of count or more tells the caller that it
    // did not fit.
    const std::size_t written = std::min<std::size_t>(count, length + 1);
    std::copy_n(out.data(), written, d.data);
  }
  return static_cast<std::uint32_t>(length);
}

Result<Reference> StringPlugIn::strlwr(Reference string) { return changeCase(string, false); }

Result<Reference> StringPlugIn::strupr(Reference string) { return changeCase(string, true); }

// Works in place and hands back the reference it was given. The length is fixed before the loop,
// and the bytes are passed as unsigned values, as toupper and tolower require.
Result<Reference> StringPlugIn::changeCase(const Reference& string, bool upper) {
  const Bytes b = bytesAt(string);
  std::string_view text;
  if (const ePlugInError rc = textAt(b, text, false); rc != PLUGIN_NO_ERROR) return rc;
  for (std::size_t i = 0; i < text.size(); ++i)
    b.data[i] = static_cast<unsigned char>(upper ? std::toupper(b.data[i]) : std::tolower(b.data[i]));
  return string;
}

// Packs hex digits in pairs into bytes, with blanks allowed between them. "1 2F" gives 01 2F, and
// "0x1A" gives 1A because the x discards the pending 0. The number of whole bytes is returned
// together with the error code, so a failing call still reports how far it came; the bytes already
// stored stay.
Result<std::uint32_t> StringPlugIn::str2hex(Reference dest, Reference src) {
  const Bytes out = bytesAt(dest);
  const Bytes in = bytesAt(src);
  std::uint32_t written = 0;  // whole bytes
  bool half = false;          // a first nibble is stored in out[written]
  int high = 0;
  ePlugInError rc = PLUGIN_NO_ERROR;
  // The text ends at its first zero byte, or at the end of its variable.
  for (std::uint32_t i = 0; i < in.size && in.data[i] != 0; ++i) {
    const unsigned char c = in.data[i];
    const int v = hexDigitValue(c);
    if (v >= 0) {
      if (half) {
        // No bounds test is needed, as the first nibble has already been stored in this same byte.
        out.data[written] = static_cast<unsigned char>(high * 16 + v);
        ++written;
        half = false;
      } else {
        if (written >= out.size) {
          rc = PLUGIN_RUNTIME_BOUNDARY;
          break;
        }
        // The nibble is stored as a complete value at once, so a lone digit needs nothing more
        // than the step of written.
        out.data[written] = static_cast<unsigned char>(v);
        high = v;
        half = true;
      }
    } else if (std::isspace(c) != 0) {
      if (half) {
        ++written;  // a single nibble is the byte's value: "A " gives 0A
        half = false;
      }
    } else if ((c == 'x' || c == 'X') && half && high == 0) {
      half = false;  // "0x" prefix: the 0 is discarded
    } else {
      // An x anywhere but directly after a single pending 0 also lands here, as in "1x" or "00x".
      rc = PLUGIN_ILLEGAL_PARAMETER;
      break;
    }
  }
  if (rc == PLUGIN_NO_ERROR && half) ++written;  // the end counts as a blank
  return {written, rc};
}

// ---------------------------------------------------------------------------------
// Conversions

Result<int> StringPlugIn::atoi(Reference string) {
  std::string_view text;
  if (const ePlugInError rc = textAt(bytesAt(string), text, false); rc != PLUGIN_NO_ERROR) return rc;
  // atoi is strtol narrowed to int: the low 32 bits of the clamped long.
  const long value = std::strtol(text.data(), nullptr, 10);
  // Going through unsigned types makes the narrowing well defined. Where long has 64 bits,
  // "4294967297" gives 1.
  return static_cast<int>(static_cast<std::uint32_t>(static_cast<unsigned long>(value)));
}

Result<double> StringPlugIn::atof(Reference string) {
  std::string_view text;
  if (const ePlugInError rc = textAt(bytesAt(string), text, false); rc != PLUGIN_NO_ERROR) return rc;
  // Conversion stops at the first character that does not belong to the number, and a text without
  // a number gives 0.
  return std::strtod(text.data(), nullptr);
}

Result<int> StringPlugIn::axtoi(Reference string) {
  std::string_view text;
  if (const ePlugInError rc = textAt(bytesAt(string), text, false); rc != PLUGIN_NO_ERROR) return rc;
  std::uint32_t value = 0;
  // Eight digits fill the 32 bits, and further ones are ignored. "1Fz" gives 31 and "FFFFFFFF"
  // gives -1. There is no prefix handling, so "0x10" stops at the x with 0.
  for (std::size_t i = 0; i < text.size() && i < 8; ++i) {
    const int v = hexDigitValue(static_cast<unsigned char>(text[i]));
    if (v < 0) break;
    value = value * 16 + static_cast<std::uint32_t>(v);
  }
  return static_cast<int>(value);
}

Result<Reference> StringPlugIn::itoa(std::int32_t value, Reference string, std::int32_t radix) {
  if (radix < 2) {
    printGlobalMessage("ERROR - itoa(): radix must be greater than 1\n");
    return {string, PLUGIN_ERROR};
  }
  // No digit characters beyond 'z'.
  if (radix > 36) return {string, PLUGIN_ILLEGAL_PARAMETER};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // A minus sign is used in radix 10 alone. Other radices show the 32-bit pattern, so -1 in radix
  // 16 is "ffffffff".
  const bool negative = radix == 10 && value < 0;
  // The magnitude in unsigned arithmetic: -INT32_MIN does not fit an int.
  std::uint32_t rest = negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  std::string text;
  do {
    // Digits come out lowest first and are therefore put in front. 255 in radix 16 gives 'f' with
    // 15 left, then another 'f'. The loop tests at its end so that 0 still yields "0".
    text.insert(text.begin(), kDigits[rest % static_cast<std::uint32_t>(radix)]);
    rest /= static_cast<std::uint32_t>(radix);
  } while (rest != 0);
  if (negative) text.insert(text.begin(), '-');

  const Bytes b = bytesAt(string);
  // Equality fails too, because the terminator needs a byte: "-5" needs 3. The error is the
  // insufficient buffer code, not the boundary code used elsewhere.
  if (text.size() >= b.size) return {string, PLUGIN_INSUFFICIENT_BUFFER};
  std::copy(text.begin(), text.end(), b.data);
  b.data[text.size()] = 0;
  return string;
}

// The whole text is built in a local string before dest is looked at. An argument may therefore
// name dest itself, and a format error or a text that is too long leaves dest unchanged.
ePlugInError StringPlugIn::sprintf(Reference dest, Reference format, Variadic arguments) {
  std::string text;
  const auto formatted = static_cast<ePlugInError>(formatReferences(text, format, arguments));
  if (formatted != PLUGIN_NO_ERROR) return formatted;
  const Bytes d = bytesAt(dest);
  if (std::uint64_t{text.size()} + 1 > d.size) return PLUGIN_RUNTIME_BOUNDARY;
  std::copy(text.begin(), text.end(), d.data);
  d.data[text.size()] = 0;
  return PLUGIN_NO_ERROR;
}
