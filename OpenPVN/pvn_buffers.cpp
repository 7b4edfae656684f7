/*
 * Turns a buffer letter, an offset and a length into a bounds-checked span of the calling thread's
 * read, write or sense buffer, and runs single-value access, block copies and fills on that span.
 * Functions given a letter go through checked_range; block copies and fills go through fill_range,
 * which takes the letter from the fill_buf value that setfill_buf stored and then calls
 * checked_range. Work on two buffers goes through bufferPair, which checks one range against both.
 * The rest keeps DMA pointers, segment numbers and segment use counts in the same t_info() state;
 * buffer_sel and buffer_sel2 accept only numbers below the count buffer_seg stored.
 */
#include "OpenPVN/pvn_buffers.h"

#include <algorithm>
#include <cstring>

#include "OpenPVN/pvn_info.h"
#include "OpenPVN/pvn_log.h"
#include "OpenPVN/pvn_registry.h"
#include "OpenPVN/pvn_trace.h"

namespace {

// strchr also finds the terminating zero of its text, so without the first test '\0' would count
// as a buffer letter.
bool isBufferLetter(char letter) { return letter != '\0' && std::strchr("RrWwSs", letter) != nullptr; }

}  // namespace

namespace OpenPVN {

BufferView buffer_of(const PVNTestInfo& info, char letter) {
  BufferView view;
  switch (letter) {
    case 'R': case 'r': view = {info.rbuf, info.bufsz}; break;
    case 'W': case 'w': view = {info.wbuf, info.bufsz}; break;
    case 'S': case 's': view = {info.sbuf, info.sen_bufsz}; break;
    default: break;
  }
  // With size 0 the bounds checks refuse each access of one byte or more, so the null pointer is
  // not dereferenced.
  if (view.data == nullptr) view.size = 0;  // an unbound buffer holds nothing
  return view;
}

namespace {

// The buffer a text names, or nothing after "%s() NULL r_w_s string" or "%s()
// Invalid buffer specified".
std::optional<BufferView> resolveBuffer(PVNTestInfo& info, const char* function, const char* r_w_s) {
  // Tested before r_w_s[0] is read; an empty text passes here and is refused below as an invalid
  // buffer.
  if (r_w_s == nullptr) {
    fail_program_logic("%s() NULL r_w_s string", function);
    return std::nullopt;
  }
  if (!isBufferLetter(r_w_s[0])) {
    fail_program_logic("%s() Invalid buffer specified", function);
    return std::nullopt;
  }
  return buffer_of(info, r_w_s[0]);
}

// The fill buffer's letter text, or null for a value other than 0, 1 or 2.
const char* fillLetter(const PVNTestInfo& info) {
  // The order must match the values setfill_buf stores: 0 for R, 1 for W, 2 for S.
  static constexpr const char* kLetters[] = {"R", "W", "S"};
  return info.fill_buf < 3 ? kLetters[info.fill_buf] : nullptr;
}

}  // namespace

std::optional<std::span<std::uint8_t>> checked_range(PVNTestInfo& info, const char* function, const char* r_w_s,
                                                     std::uint32_t addr, std::uint32_t length) {
  const std::optional<BufferView> buffer = resolveBuffer(info, function, r_w_s);
  if (!buffer) return std::nullopt;
  // An address equal to the size passes here: it is a valid place for a length of 0, and the next
  // check refuses longer ones.
  if (addr > buffer->size) {
    fail_program_logic("%s() Buffer address too large", function);
    return std::nullopt;
  }
  // Subtracting keeps the test free of overflow. With size 512, addr 510 and length 0xFFFFFFFF, 2
  // is less than the length and the range is refused, while addr + length would wrap to 509 and
  // seem to fit.
  if (buffer->size - addr < length) {
    fail_program_logic("%s() Transfer length too large", function);
    return std::nullopt;
  }
  // The empty span has a null data pointer, so a caller that allows length 0 has to test for empty
  // before using memcpy.
  if (length == 0) return std::span<std::uint8_t>();
  return std::span<std::uint8_t>(buffer->data + addr, length);
}

std::optional<std::span<std::uint8_t>> fill_range(PVNTestInfo& info, const char* function, std::uint32_t st_add,
                                                  std::uint32_t length, bool rest) {
  const char* letter = fillLetter(info);
  // With `rest` set the length is at least 1 from here on, so a successful result has at least one
  // byte and the fill functions need no test for empty.
  if (length == 0 && rest) {
    if (letter == nullptr) {
      fail_program_logic("Invalid fill buffer 0x%lx specified", static_cast<unsigned long>(info.fill_buf));
      return std::nullopt;
    }
    const std::uint32_t size = buffer_of(info, letter[0]).size;
    // At size 512, st_add 500 gives 12. St_add 512 gives 1, which fails as a too large transfer
    // length, and 600 fails as a too large address.
    length = st_add < size ? size - st_add : 1;
  }
  // Reached with a null letter when the caller gave a length or did not ask for the rest; the case
  // above has its own report.
  if (letter == nullptr) {
    fail_program_logic("%s() invalid fill buffer set", function);
    return std::nullopt;
  }
  return checked_range(info, function, letter, st_add, length);
}

std::optional<char> one_letter(const char* function, const char* label, const char* text) {
  if (text == nullptr) {
    fail_program_logic("%s() received NULL pointer for %s string", function, label);
    return std::nullopt;
  }
  // An empty text is refused as well as a longer one, so text[0] below is a real character.
  if (std::strlen(text) != 1) {
    fail_program_logic("%s() expected 1 character %s string, received \"%s\" instead", function, label, text);
    return std::nullopt;
  }
  return text[0];
}

}  // namespace OpenPVN

using OpenPVN::checked_range;
using OpenPVN::fill_range;

// ---------------------------------------------------------------------------------
// Single values

std::uint8_t get_byte(const char* r_w_s, std::uint32_t addr) {
  OpenPVN::trace("get_byte", {{"r_w_s", r_w_s}, {"addr", addr}});
  const auto bytes = checked_range(t_info(), "get_byte", r_w_s, addr, 1);
  // The span holds exactly the one byte asked for. A stored 0 and a failed check give the same
  // result; only the report tells them apart.
  return bytes ? (*bytes)[0] : 0;
}

std::uint16_t get_int(const char* r_w_s, std::uint32_t addr) {
  OpenPVN::trace("get_int", {{"r_w_s", r_w_s}, {"addr", addr}});
  const auto bytes = checked_range(t_info(), "get_int", r_w_s, addr, 2);
  // Assembled byte by byte, so neither the host's byte order nor the alignment of addr matters:
  // bytes 12 34 give 0x1234.
  return bytes ? get_be16(bytes->data()) : 0;
}

std::uint32_t get_long(const char* r_w_s, std::uint32_t addr) {
  OpenPVN::trace("get_long", {{"r_w_s", r_w_s}, {"addr", addr}});
  const auto bytes = checked_range(t_info(), "get_long", r_w_s, addr, 4);
  return bytes ? get_be32(bytes->data()) : 0;
}

std::int16_t put_byte(const char* r_w_s, std::uint32_t addr, std::uint8_t value) {
  OpenPVN::trace("put_byte", {{"r_w_s", r_w_s}, {"addr", addr}, {"value", value}});
  // A failed check leaves the buffer as it was, and the result is 0 either way.
  if (const auto bytes = checked_range(t_info(), "put_byte", r_w_s, addr, 1)) (*bytes)[0] = value;
  return 0;
}

std::int16_t put_int(const char* r_w_s, std::uint32_t addr, std::uint16_t value) {
  OpenPVN::trace("put_int", {{"r_w_s", r_w_s}, {"addr", addr}, {"value", value}});
  if (const auto bytes = checked_range(t_info(), "put_int", r_w_s, addr, 2)) put_be16(bytes->data(), value);
  return 0;
}

std::int16_t put_long(const char* r_w_s, std::uint32_t addr, std::uint32_t value) {
  OpenPVN::trace("put_long", {{"r_w_s", r_w_s}, {"addr", addr}, {"value", value}});
  if (const auto bytes = checked_range(t_info(), "put_long", r_w_s, addr, 4)) put_be32(bytes->data(), value);
  return 0;
}

// ---------------------------------------------------------------------------------
// The fill buffer

std::int16_t get_obb_block(std::uint32_t obb_addr, std::uint32_t count, std::uint8_t* buf_addr) {
  OpenPVN::trace("get_obb_block", {{"obb_addr", obb_addr}, {"count", count}, {"buf_addr", buf_addr}});
  // `rest` is false, so a count of 0 stays 0: nothing is copied and the result is 0, provided the
  // address and the pointer pass their checks.
  const auto bytes = fill_range(t_info(), "get_obb_block", obb_addr, count, false);
  if (!bytes) return 0x32;
  if (buf_addr == nullptr) {
    fail_program_logic("%s() Caller passed NULL buf_addr pointer", "get_obb_block");
    return 0x32;
  }
  // memcpy must not be given the null pointer of an empty span, even for zero bytes.
  if (!bytes->empty()) std::memcpy(buf_addr, bytes->data(), bytes->size());
  return 0;
}

std::int16_t put_obb_block(std::uint32_t obb_addr, std::uint32_t count, const std::uint8_t* buf_addr) {
  OpenPVN::trace("put_obb_block", {{"obb_addr", obb_addr}, {"count", count}, {"buf_addr", buf_addr}});
  const auto bytes = fill_range(t_info(), "put_obb_block", obb_addr, count, false);
  if (!bytes) return 0x32;
  if (buf_addr == nullptr) {
    fail_program_logic("%s", "put_obb_block() Caller passed NULL buf_addr pointer");
    return 0x32;
  }
  // memcpy needs separate ranges, so buf_addr must not point into the part of the fill buffer
  // being written.
  if (!bytes->empty()) std::memcpy(bytes->data(), buf_addr, bytes->size());
  return 0;
}

std::int16_t setfill_buf(const char* r_w_s) {
  OpenPVN::trace("setfill_buf", {{"r_w_s", r_w_s}});
  PVNTestInfo& info = t_info();
  if (r_w_s == nullptr) {
    fail_program_logic("%s", "setfill_buf() NULL r_w_s string");
  } else {
    // Only the first character counts, so "Read" selects R. An invalid text leaves the earlier
    // selection in force for later fills and block copies.
    switch (r_w_s[0]) {
      case 'R': case 'r': info.fill_buf = 0; break;
      case 'W': case 'w': info.fill_buf = 1; break;
      case 'S': case 's': info.fill_buf = 2; break;
      default: fail_program_logic("%s", "setfill_buf() Invalid buffer specified"); break;
    }
  }
  return 1;
}

std::int16_t fillbyte(std::uint8_t ch, std::uint32_t st_add, std::uint32_t length) {
  OpenPVN::trace("fillbyte", {{"ch", ch}, {"st_add", st_add}, {"length", length}});
  const auto bytes = fill_range(t_info(), "fillbyte", st_add, length, true);
  if (!bytes) return 1;
  std::memset(bytes->data(), ch, bytes->size());
  return 0;
}

std::int16_t filli(std::uint16_t ch, std::uint32_t st_add, std::uint32_t length) {
  OpenPVN::trace("filli", {{"ch", ch}, {"st_add", st_add}, {"length", length}});
  const auto bytes = fill_range(t_info(), "filli", st_add, length, true);
  if (!bytes) return 1;
  // Only the low byte of ch is used, and the count wraps after 0xFF: ch 0x1FE fills FE FF 00 01.
  std::uint8_t value = static_cast<std::uint8_t>(ch);
  for (std::uint8_t& byte : *bytes) byte = value++;
  return 0;
}

std::int16_t filld(std::uint16_t ch, std::uint32_t st_add, std::uint32_t length) {
  OpenPVN::trace("filld", {{"ch", ch}, {"st_add", st_add}, {"length", length}});
  const auto bytes = fill_range(t_info(), "filld", st_add, length, true);
  if (!bytes) return 1;
  std::uint8_t value = static_cast<std::uint8_t>(ch);
  // Counting down wraps below 0: ch 1 fills 01 00 FF FE.
  for (std::uint8_t& byte : *bytes) byte = value--;
  return 0;
}

namespace {

const char* skipSeparators(const char* text) {
  while (*text == ' ' || *text == ',') ++text;
  return text;
}

// Repeats the first `count` bytes over the rest of `bytes`.
void repeatPattern(std::span<std::uint8_t> bytes, std::size_t count) {
  // Each pass copies everything filled so far, so the filled part doubles: count 3 in 10 bytes
  // grows to 6, then a last copy of 4 reaches 10. n never exceeds `filled`, so source and target
  // do not overlap, and `filled` stays a multiple of count until the last copy, which keeps the
  // pattern in step. count must be above 0, or the loop would not advance.
  for (std::size_t filled = count; filled < bytes.size();) {
    const std::size_t n = std::min(filled, bytes.size() - filled);
    std::memcpy(bytes.data() + filled, bytes.data(), n);
    filled += n;
  }
}

}  // namespace

std::int16_t fillk(const char* string, std::uint32_t st_add, std::uint32_t length) {
  OpenPVN::trace("fillk", {{"string", string}, {"st_add", st_add}, {"length", length}});
  PVNTestInfo& info = t_info();
  if (string == nullptr) {
    fail("%s", "fillk() received NULL string pointer");
    return 1;
  }
  const auto bytes = fill_range(info, "fillk", st_add, length, true);
  if (!bytes) return 1;
  std::size_t count = 0;
  // Separators are optional and are skipped only between pairs: "1234" gives 12 34, but "1 2"
  // fails on its second digit. Stepping by 2 stays inside the text because both digits have been
  // checked by then.
  for (const char* at = skipSeparators(string); *at != '\0'; at = skipSeparators(at + 2)) {
    const int high = OpenPVN::hex_value(at[0]);
    if (high < 0) {
      fail_program_logic("%s", "fillk() Nonhex digit encountered");
      return 1;
    }
    // Caught before the general digit test so that an odd digit at the end, as in "123", gets its
    // own report.
    if (at[1] == '\0') {
      fail_program_logic("%s", "fillk() Nonhex or unpaired digit encountered");
      return 1;
    }
    const int low = OpenPVN::hex_value(at[1]);
    if (low < 0) {
      fail_program_logic("%s", "fillk() Second digit of byte not hex digit");
      return 1;
    }
    // Tested before the store, so nothing is written past the range. Bytes are stored as they are
    // parsed, so an error here or in a later pair leaves the earlier ones in the buffer.
    if (count == bytes->size()) {
      fail_program_logic("%s", "fillk() Fill pattern specifies more bytes than fill length");
      return 1;
    }
    (*bytes)[count++] = static_cast<std::uint8_t>((high << 4) | low);
  }
  // A pattern without a byte (empty, or only separators) has nothing to repeat.
  if (count == 0) {
    fail_program_logic("%s", "fillk() Nonhex or unpaired digit encountered");
    return 1;
  }
  repeatPattern(*bytes, count);
  return 0;
}

void fill8b(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4, std::uint8_t b5,
            std::uint8_t b6, std::uint8_t b7) {
  OpenPVN::trace("fill8b", {{"b0", b0}, {"b1", b1}, {"b2", b2}, {"b3", b3},
                            {"b4", b4}, {"b5", b5}, {"b6", b6}, {"b7", b7}});
  // Offset 0 and length 0 with `rest` set select the whole fill buffer.
  const auto bytes = fill_range(t_info(), "fill8b", 0, 0, true);
  if (!bytes) return;
  const std::uint8_t pattern[] = {b0, b1, b2, b3, b4, b5, b6, b7};
  // A buffer shorter than eight bytes takes only the start of the pattern. The range is not empty,
  // so count is at least 1, as repeatPattern needs.
  const std::size_t count = std::min(bytes->size(), sizeof pattern);
  std::memcpy(bytes->data(), pattern, count);
  repeatPattern(*bytes, count);
}

// ---------------------------------------------------------------------------------
// Read and write buffer

namespace {

// The two buffers that a two-letter text names and the range both share.
struct BufferPair {
  // The buffer of the first letter: the source for copybuf, the expected data for compwr.
  std::uint8_t* first = nullptr;
  std::uint8_t* second = nullptr;
  std::uint32_t offset = 0;
  // Above 0 in each pair bufferPair returns, since a requested 0 is replaced by the shared
  // remainder.
  std::uint32_t length = 0;
};

// Nothing after a report, and nothing (silently) when both letters name the same
// buffer.
std::optional<BufferPair> bufferPair(PVNTestInfo& info, const char* function, const char* buf,
                                     std::uint32_t offset, std::uint32_t length) {
  if (buf == nullptr) {
    fail_program_logic("%s() received NULL buf pointer", function);
    return std::nullopt;
  }
  // Shorter texts pass here and are refused by the letter test below, because their missing letter
  // reads as '\0'.
  if (std::strlen(buf) > 2) {
    fail_program_logic("%s() received invalid buf string", function);
    logp_notime("%s", "+++ buf string must be two characters in length");
    return std::nullopt;
  }
  // For an empty text this stays on the terminator instead of stepping past it.
  const char* second_letter = buf[0] == '\0' ? buf : buf + 1;
  if (!isBufferLetter(buf[0]) || !isBufferLetter(*second_letter)) {
    fail_program_logic("%s() Invalid buffer specified", function);
    return std::nullopt;
  }
  const OpenPVN::BufferView source = OpenPVN::buffer_of(info, buf[0]);
  const OpenPVN::BufferView destination = OpenPVN::buffer_of(info, *second_letter);
  if (source.data == nullptr || destination.data == nullptr) {
    fail_program_logic("%s() computed NULL pointer", function);
    return std::nullopt;
  }
  // Setting bit 0x20 lowers the case of an ASCII letter, so "Rr" counts as one buffer. This comes
  // after the null test and before the range checks, so an unbound buffer is still reported but a
  // bad offset is not.
  if ((buf[0] | 0x20) == (*second_letter | 0x20)) return std::nullopt;
  // Stricter than checked_range: an offset equal to the size is refused even with length 0, so
  // both remainders below are at least 1.
  if (offset >= source.size) {
    fail_program_logic("%s() starting offset exceeds source buffer size", function);
    return std::nullopt;
  }
  if (offset >= destination.size) {
    fail_program_logic("%s() starting offset exceeds destination buffer size", function);
    return std::nullopt;
  }
  // With sizes 512 and 96 and offset 64 the remainders are 448 and 32, so the length becomes 32.
  if (length == 0) length = std::min(source.size - offset, destination.size - offset);
  // The sum is made in 64 bits because offset 16 plus length 0xFFFFFFFF would wrap to 15 in 32
  // bits and pass both checks.
  const std::uint64_t end = std::uint64_t{offset} + length;
  if (source.size < end) {
    fail_program_logic("%s() length exceeds source buffer length", function);
    return std::nullopt;
  }
  if (destination.size < end) {
    fail_program_logic("%s() length exceeds destination buffer length", function);
    return std::nullopt;
  }
  return BufferPair{source.data, destination.data, offset, length};
}

}  // namespace

void copybuf(const char* buf, std::uint32_t start, std::uint32_t len) {
  OpenPVN::trace("copybuf", {{"buf", buf}, {"start", start}, {"len", len}});
  if (const auto pair = bufferPair(t_info(), "copybuf", buf, start, len))
    std::memmove(pair->second + pair->offset, pair->first + pair->offset, pair->length);
}

std::int16_t compwr(std::uint32_t st_add, std::uint32_t length) {
  OpenPVN::trace("compwr", {{"st_add", st_add}, {"length", length}});
  PVNTestInfo& info = t_info();
  // "WR" makes the write buffer `first` and the read buffer `second`, which fixes the expected and
  // actual roles below.
  const auto pair = bufferPair(info, "compwr", "WR", st_add, length);
  if (!pair) return 0;
  // Cleared only once the range is accepted: an equal compare leaves these three at 0, a refused
  // range leaves their earlier values.
  info.f_stats[OpenPVN::F_EA] = info.f_stats[OpenPVN::F_CE] = info.f_stats[OpenPVN::F_ED] = 0;
  const std::uint8_t* expected = pair->first + pair->offset;
  const std::uint8_t* actual = pair->second + pair->offset;
  if (std::memcmp(expected, actual, pair->length) == 0) return 0;
  report_miscompare(expected, "Write buf", actual, "Read buf", pair->length, pair->offset, expected);
  return 1;
}

// ---------------------------------------------------------------------------------
// DMA pointers and segments

namespace {

std::int16_t setDmaPointers(const char* function, const char* r_w_a, std::uint32_t value) {
  PVNTestInfo& info = t_info();
  const std::optional<char> letter = OpenPVN::one_letter(function, "r_w_a", r_w_a);
  if (!letter) return 1;
  // Setting bit 0x20 lets the tests below handle both cases of the letter at once.
  const char which = static_cast<char>(*letter | 0x20);  // lower case
  if (which != 'a' && which != 'r' && which != 'w') {
    fail_program_logic("dmarst() received invalid r_w_a string=\"%s\"", r_w_a);
    return 1;
  }
  // The pointer must lie on a byte inside the buffer, so with bufsz 0 even a reset to 0 is
  // refused.
  if (value >= info.bufsz) {
    fail_program_logic("%s() attempted to set out of range DMA ptr=0x%lx", function, static_cast<unsigned long>(value));
    return 1;
  }
  // 'a' passes both this test and the next and so sets both pointers.
  if (which != 'w') info.rd_ptr = value;
  if (which != 'r') info.wrt_ptr = value;
  return 0;
}

}  // namespace

std::int16_t dmarst(const char* r_w_a) {
  OpenPVN::trace("dmarst", {{"r_w_a", r_w_a}});
  return setDmaPointers("dmarst", r_w_a, 0);
}

std::int16_t dmaset(const char* r_w_a, std::uint32_t address) {
  OpenPVN::trace("dmaset", {{"r_w_a", r_w_a}, {"address", address}});
  return setDmaPointers("dmaset", r_w_a, address);
}

std::int16_t buffer_seg(std::int16_t segs) {
  OpenPVN::trace("buffer_seg", {{"segs", segs}});
  PVNTestInfo& info = t_info();
  // The first problem found is the one reported. The zero and sign tests come first because the
  // later ones cast segs to unsigned, where -1 would become 0xFFFFFFFF.
  const char* problem = nullptr;
  if (segs == 0)
    problem = "buffer_seg() cannot set zero segments";
  else if (segs < 0)
    problem = "buffer_seg() cannot set negative segments";
  else if (info.mt_table.activeCount() > 0)
    problem = "buffer_seg() cannot alter number of segments while commands are queued";
  else if (static_cast<std::uint32_t>(segs) > info.bufsz)
    problem = "buffer_seg() number of segments cannot exceed buffer size";
  else if (static_cast<std::uint32_t>(segs) > OpenPVN::kMaxSegments)
    problem = "buffer_seg() number of segments cannot exceed 256";
  if (problem != nullptr) {
    fail_program_logic("%s", problem);
    return -1;
  }
  info.seg_count = static_cast<std::uint32_t>(segs);
  // Going back to segment 0 keeps the selections below the new count: with segment 5 of 8
  // selected, a change to 4 segments would otherwise leave 5 out of range.
  info.rd_seg = info.wrt_seg = 0;
  return segs;
}

namespace {

bool segmentSelectable(const PVNTestInfo& info, const char* function, std::int16_t sel_seg) {
  if (sel_seg < 0) {
    fail("%s() cannot set negative segments", function);
    return false;
  }
  // Segments are numbered from 0, so a count of 4 allows 0 to 3. The sign was tested first, which
  // makes the cast exact.
  if (static_cast<std::uint32_t>(sel_seg) >= info.seg_count) {
    fail("%s() selected segment cannot exceed number of segments", function);
    return false;
  }
  return true;
}

}  // namespace

std::int16_t buffer_sel(std::int16_t sel_seg) {
  OpenPVN::trace("buffer_sel", {{"sel_seg", sel_seg}});
  PVNTestInfo& info = t_info();
  if (!segmentSelectable(info, "buffer_sel", sel_seg)) return -1;
  info.rd_seg = info.wrt_seg = sel_seg;
  return sel_seg;
}

std::int16_t buffer_sel2(std::uint16_t phase, std::int16_t sel_seg) {
  OpenPVN::trace("buffer_sel2", {{"phase", phase}, {"sel_seg", sel_seg}});
  PVNTestInfo& info = t_info();
  if (!segmentSelectable(info, "buffer_sel2", sel_seg)) return -1;
  // Phase 3 sets both. With neither bit set nothing changes, yet the segment is still checked and
  // returned.
  if ((phase & 1) != 0) info.rd_seg = sel_seg;
  if ((phase & 2) != 0) info.wrt_seg = sel_seg;
  return sel_seg;
}

namespace {

// The segment limit also keeps the index into segment_use within kMaxSegments.
bool holdsSegment(std::uint32_t region, std::uint32_t segment) {
  return (region == 1 || region == 2) && segment < OpenPVN::kMaxSegments;
}

}  // namespace

void segment_claim(std::uint32_t region, std::uint32_t segment, std::uint8_t& flag) {
  // Cleared before the test, so a claim that counts nothing leaves 0 and the matching
  // segment_release does nothing.
  flag = 0;
  if (!holdsSegment(region, segment)) return;
  // A count rather than a mark, so several holders can share a segment and each release gives back
  // one hold.
  ++t_info().segment_use[segment];
  flag = 1;
}

void segment_release(std::uint32_t region, std::uint32_t segment, std::uint8_t& flag) {
  // The flag makes a second release harmless. Region and segment must be those of the claim, on
  // the same thread's test information, or another segment's count is lowered.
  if (flag == 0 || !holdsSegment(region, segment)) return;
  std::uint32_t& held = t_info().segment_use[segment];
  // Keeps the unsigned count from wrapping below 0; the flag is cleared in that case too.
  if (held > 0) --held;
  flag = 0;
}
