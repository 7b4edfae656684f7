// The memory and string functions, the conversions and sprintf; and the bounds every
// one of them keeps with unterminated and over-long arguments.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PlugIns/Memory/tests/MemoryTestSupport.h"
#include "engine/VarValue.h"

namespace {

using namespace memtest;
using S = StringPlugIn;

// A script temporary holding a value, as variadic arguments arrive.
template <class T>
struct ScriptValue {
  // The entry points at the variable inside this same object, so the object must stay in place and
  // outlive the call that receives a reference to its entry.
  ScriptValue(ScriptTypeCode type, T v) {
    variable.setRaw(v);
    entry.type = type;
    entry.variable = &variable;
  }
  // Declared before entry so that it is destroyed after the entry that points at it.
  VarValue<T> variable;
  VariableEntry entry;
};

// Fixture for the string commands. Most tests build ScriptBuffers, pass references to them with
// ptr(), and pop the result themselves, because run() leaves it on the stack; a result that is not
// popped would be read by the next check.
class MemoryStringsTest : public MemoryTest {
 protected:
  // The Global plug-in's NULL variable, which is a real entry. It differs from nothing(), and some
  // commands answer the two differently.
  VariableEntry& null() { return variable(*global, "NULL"); }
  std::string text(const Pointer& p) {
    if (p.entry == nullptr) return "(null)";
    std::string out;
    p.entry->variable->toString(out, p.index);
    return out;
  }
};

using Text = std::unique_ptr<ScriptBuffer>;

// ---------------------------------------------------------------------------------
// Conversions

TEST_F(MemoryStringsTest, Str2hexPacksDigitPairsAndCountsWholeBytes) {
  struct Case {
    const char* text;
    std::uint32_t room;
    ePlugInError result;
    std::uint32_t count;
    std::vector<unsigned char> bytes;  // the first `count` output bytes
  };
  // A blank or the end of the text closes a byte, so a lone digit becomes its low half: "2b c"
  // gives 2B 0C. A bad character drops a digit still waiting for its partner, so "1x" counts 0
  // bytes and "12x3" counts 1. With room for 2 bytes, a third is a boundary error after the first
  // two are written.
  const Case cases[] = {
      {"0x1A 2b c", 8, PLUGIN_NO_ERROR, 3, {0x1A, 0x2B, 0x0C}},
      {"A ", 8, PLUGIN_NO_ERROR, 1, {0x0A}},
      {"12345", 8, PLUGIN_NO_ERROR, 3, {0x12, 0x34, 0x05}},
      {"\t1\n2  ", 8, PLUGIN_NO_ERROR, 2, {0x01, 0x02}},
      {"0x", 8, PLUGIN_NO_ERROR, 0, {}},
      {"", 8, PLUGIN_NO_ERROR, 0, {}},
      {"1x", 8, PLUGIN_ILLEGAL_PARAMETER, 0, {}},
      {"12x3", 8, PLUGIN_ILLEGAL_PARAMETER, 1, {0x12}},
      {"12,34", 8, PLUGIN_ILLEGAL_PARAMETER, 1, {0x12}},
      {"112233", 2, PLUGIN_RUNTIME_BOUNDARY, 2, {0x11, 0x22}},
      {"1122 3", 2, PLUGIN_RUNTIME_BOUNDARY, 2, {0x11, 0x22}},
      {"1122", 2, PLUGIN_NO_ERROR, 2, {0x11, 0x22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The room is the variable's own element count; the command is passed no size.
    ScriptBuffer out(c.room, 0xEE);
    Text in = ScriptBuffer::text(c.text);
    EXPECT_EQ(run(S::kStr2hex, {ptr(out), ptr(in)}), c.result);
    EXPECT_EQ(stack.pop32(), c.count);  // pushed also after an error
    EXPECT_EQ(stack.size(), 0u);
    EXPECT_EQ(std::vector<unsigned char>(out.data(), out.data() + c.count), c.bytes);
  }
  // A text that fills its variable ends with the variable.
  ScriptBuffer out(4);
  // Four characters and no zero byte. Here the end of the variable closes the last digit, giving
  // AB 0C, where atoi and strlen refuse such a text.
  ScriptBuffer unterminated(std::string_view("ab c"));
  EXPECT_EQ(run(S::kStr2hex, {ptr(out), ptr(unterminated)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 2u);
  EXPECT_EQ(out.data()[1], 0x0C);
}

TEST_F(MemoryStringsTest, AxtoiAtoiAndAtofReadTheirNumbers) {
  // Reading stops at the first character that is no hex digit, so "1F-4" is 0x1F = 31 and "0x12"
  // is just the 0 before the x. No more than eight digits are used, and ffffffff fills all 32
  // bits, which read as signed is -1.
  const std::pair<const char*, std::int32_t> hex[] = {
      {"1F-4", 31}, {"0x12", 0}, {"123456789", 0x12345678}, {"", 0}, {"ffffffff", -1}, {"aBc", 0xABC},
  };
  for (const auto& [t, expected] : hex) {
    SCOPED_TRACE(t);
    Text s = ScriptBuffer::text(t);
    ASSERT_EQ(run(S::kAxtoi, {ptr(s)}), PLUGIN_NO_ERROR);
    EXPECT_EQ(popInt(), expected);
  }
  // Leading blanks and a sign are accepted, the number ends at the first other character, and a
  // text without digits gives 0.
  const std::pair<const char*, std::int32_t> dec[] = {{"  -42abc", -42}, {"17", 17}, {"x", 0}, {"2147483647", INT_MAX}};
  for (const auto& [t, expected] : dec) {
    SCOPED_TRACE(t);
    Text s = ScriptBuffer::text(t);
    ASSERT_EQ(run(S::kAtoi, {ptr(s)}), PLUGIN_NO_ERROR);
    EXPECT_EQ(popInt(), expected);
  }
  // The exponent counts, 2.5 x 1000, and the trailing letters are ignored.
  Text f = ScriptBuffer::text("2.5e3xyz");
  ASSERT_EQ(run(S::kAtof, {ptr(f)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.popDouble(), 2500.0);
}

TEST_F(MemoryStringsTest, ItoaWritesWithTheLibrarysRulesOrRefusesTheBuffer) {
  struct Case {
    std::int32_t value;
    std::int32_t radix;
    std::uint32_t room;
    ePlugInError result;
    const char* text;
  };
  // The room must include the terminator: "ff" needs 3 bytes and "-2147483648" needs 12. Only
  // radix 10 gives a minus sign; in radix 16 the value -1 is written as its 32-bit pattern,
  // ffffffff. Radix 36 is the largest accepted, with z as the digit 35.
  const Case cases[] = {
      {255, 16, 2, PLUGIN_INSUFFICIENT_BUFFER, ""},
      {255, 16, 3, PLUGIN_NO_ERROR, "ff"},
      {-255, 10, 5, PLUGIN_NO_ERROR, "-255"},
      {-1, 16, 9, PLUGIN_NO_ERROR, "ffffffff"},
      {INT_MIN, 10, 12, PLUGIN_NO_ERROR, "-2147483648"},
      {5, 2, 4, PLUGIN_NO_ERROR, "101"},
      {35, 36, 2, PLUGIN_NO_ERROR, "z"},
      {0, 10, 1, PLUGIN_INSUFFICIENT_BUFFER, ""},
      {7, 37, 4, PLUGIN_ILLEGAL_PARAMETER, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " radix " + std::to_string(c.radix));
    // Filled with zeros, so a refused call leaves a buffer that reads as the empty text.
    ScriptBuffer out(c.room);
    EXPECT_EQ(run(S::kItoa, {val(static_cast<std::uint32_t>(c.value)), ptr(out), val(c.radix)}), c.result);
    EXPECT_EQ(popPointer(), (Pointer{&out.entry, 0}));  // String, also on failure
    EXPECT_EQ(out.str(), c.text);
  }
  // None of the refusals in the table prints anything; the radix of 1 below is the case with a
  // message and a different error code.
  EXPECT_TRUE(messages.global.empty());

  ScriptBuffer out(8);
  EXPECT_EQ(run(S::kItoa, {val(5), ptr(out), val(1)}), PLUGIN_ERROR);
  EXPECT_EQ(popPointer(), (Pointer{&out.entry, 0}));
  EXPECT_EQ(messages.global, "ERROR - itoa(): radix must be greater than 1\n");
  // A missing destination counts as a buffer without room, and the pointer handed back is null.
  EXPECT_EQ(run(S::kItoa, {val(5), nothing(), val(10)}), PLUGIN_INSUFFICIENT_BUFFER);
  EXPECT_EQ(popPointer(), Pointer{});
}

TEST_F(MemoryStringsTest, CaseConversionInPlace) {
  Text s = ScriptBuffer::text("MiXeD 9!", 16);
  // Starts at the i; the M before it is a capital already. The returned pointer keeps the index
  // that was passed in.
  ASSERT_EQ(run(S::kStrupr, {ptr(s, 1)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(popPointer(), (Pointer{&s->entry, 1}));
  EXPECT_EQ(s->str(), "MIXED 9!");
  ASSERT_EQ(run(S::kStrlwr, {ptr(s)}), PLUGIN_NO_ERROR);
  // The result is popped though not checked, so that it does not stay on the stack.
  popPointer();
  EXPECT_EQ(s->str(), "mixed 9!");
}

// ---------------------------------------------------------------------------------
// String functions

TEST_F(MemoryStringsTest, CopyAndConcatenateFollowTheCLibrary) {
  Text dest = ScriptBuffer::text("ab", 10);
  Text src = ScriptBuffer::text("cde");
  ASSERT_EQ(run(S::kStrcat, {ptr(dest), ptr(src)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(popPointer(), (Pointer{&dest->entry, 0}));
  EXPECT_EQ(dest->str(), "abcde");

  // Two characters of "cde" are appended, followed by a terminator.
  ASSERT_EQ(run(S::kStrncat, {ptr(dest), ptr(src), val(2)}), PLUGIN_NO_ERROR);
  popPointer();
  EXPECT_EQ(dest->str(), "abcdecd");

  // Writing starts at element 1, so the a stays in front of the copied text.
  ASSERT_EQ(run(S::kStrcpy, {ptr(dest, 1), ptr(src)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(popPointer(), (Pointer{&dest->entry, 1}));
  EXPECT_EQ(dest->str(), "acde");

  // strncpy: zero fill up to count; no terminator when the source is that long.
  std::memset(dest->data(), 'x', 10);
  ASSERT_EQ(run(S::kStrncpy, {ptr(dest), ptr(src), val(6)}), PLUGIN_NO_ERROR);
  popPointer();
  // The length is given because the expected bytes contain zeros, at which a plain literal would
  // end. Three characters and three zeros make up the count of 6; the x bytes after them are
  // untouched.
  EXPECT_EQ(dest->bytes(), std::string("cde\0\0\0xxxx", 10));
  ASSERT_EQ(run(S::kStrncpy, {ptr(dest), ptr(src), val(2)}), PLUGIN_NO_ERROR);
  popPointer();
  // The two characters written equal those already there, and the e at index 2 shows that no zero
  // was added after them.
  EXPECT_EQ(dest->bytes(), std::string("cde\0\0\0xxxx", 10));
  // Overlapping copies within one buffer.
  Text self = ScriptBuffer::text("abc", 8);
  // The source's terminator is the first byte overwritten, so a plain byte-by-byte copy would
  // never find the end. The result takes 7 of the 8 bytes.
  ASSERT_EQ(run(S::kStrcat, {ptr(self), ptr(self)}), PLUGIN_NO_ERROR);
  popPointer();
  EXPECT_EQ(self->str(), "abcabc");
  // Source and destination overlap by design: "cabc" from element 2 moves down to element 0.
  ASSERT_EQ(run(S::kStrcpy, {ptr(self), ptr(self, 2)}), PLUGIN_NO_ERROR);
  popPointer();
  EXPECT_EQ(self->str(), "cabc");
}

TEST_F(MemoryStringsTest, NullCheckedCommandsPrintTheNullMessage) {
  Text s = ScriptBuffer::text("abc", 8);
  // Where a count of 0 is passed, nothing would be copied, yet the null check still comes first.
  // Null is tried in either position, as destination and as source.
  const std::pair<std::uint32_t, std::vector<Arg>> calls[] = {
      {S::kStrcat, {ptr(null()), ptr(s)}},      {S::kStrcpy, {ptr(s), ptr(null())}},
      {S::kStrncat, {ptr(s), ptr(null()), val(1)}}, {S::kStrncpy, {ptr(null()), ptr(s), val(0)}},
      {S::kStrcmp, {ptr(null()), ptr(s)}},      {S::kStrncmp, {ptr(s), ptr(null()), val(1)}},
      {S::kStrcspn, {ptr(null()), ptr(s)}},     {S::kStrlen, {ptr(null())}},
      {S::kMemmove, {ptr(null()), ptr(s), val(0)}}, {S::kMemset, {ptr(null()), val(0), val(0)}},
  };
  for (const auto& [id, args] : calls) {
    SCOPED_TRACE(id);
    messages.global.clear();
    EXPECT_EQ(run(id, args), PLUGIN_RUNTIME_BOUNDARY);
    EXPECT_EQ(messages.global, "Invalid (NULL) pointer passed to function.\n");
    // A refused call pushes no result, so there is nothing to pop.
    EXPECT_EQ(stack.size(), 0u);
  }
  // memcpy has no null check: a null pointer with a count of 0 copies nothing.
  messages.global.clear();
  // The result is the destination as it was passed, a reference to the NULL variable and not an
  // empty pointer.
  ASSERT_EQ(run(S::kMemcpy, {ptr(null()), ptr(s), val(0)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(popPointer(), (Pointer{&null(), 0}));
  EXPECT_TRUE(messages.global.empty());
}

TEST_F(MemoryStringsTest, ComparisonsAndSpans) {
  Text abc = ScriptBuffer::text("abc");
  Text abd = ScriptBuffer::text("abd");
  Text high = ScriptBuffer::text("\xE9");
  Text low = ScriptBuffer::text("e");
  // Runs a command that must succeed and pops its result, so every check below leaves the stack as
  // it found it.
  const auto intOf = [&](std::uint32_t id, std::vector<Arg> args) {
    EXPECT_EQ(run(id, args), PLUGIN_NO_ERROR);
    return popInt();
  };
  // strcmp is held to exactly -1, 0 or 1, while strncmp and strcoll are checked for the sign only.
  EXPECT_EQ(intOf(S::kStrcmp, {ptr(abc), ptr(abd)}), -1);
  EXPECT_EQ(intOf(S::kStrcmp, {ptr(abd), ptr(abc)}), 1);
  EXPECT_EQ(intOf(S::kStrcmp, {ptr(abc), ptr(abc)}), 0);
  // As a signed char 0xE9 would be negative and sort below e (0x65).
  EXPECT_EQ(intOf(S::kStrcmp, {ptr(high), ptr(low)}), 1);  // unsigned characters
  EXPECT_EQ(intOf(S::kStrcmp, {ptr(abc, 1), ptr(abc)}), 1);
  EXPECT_EQ(intOf(S::kStrncmp, {ptr(abc), ptr(abd), val(2)}), 0);
  EXPECT_LT(intOf(S::kStrncmp, {ptr(abc), ptr(abd), val(3)}), 0);
  EXPECT_GT(intOf(S::kStrncmp, {ptr(high), ptr(low), val(1)}), 0);
  EXPECT_LT(intOf(S::kStrcoll, {ptr(abc), ptr(abd)}), 0);

  Text s = ScriptBuffer::text("hello, world");
  Text letters = ScriptBuffer::text("ehlo");
  Text punct = ScriptBuffer::text(",. ");
  // Lengths come back in a 32-bit cell that intOf reads as signed, hence the cast back.
  EXPECT_EQ(static_cast<std::uint32_t>(intOf(S::kStrlen, {ptr(s)})), 12u);
  EXPECT_EQ(static_cast<std::uint32_t>(intOf(S::kStrlen, {ptr(s, 7)})), 5u);
  // All five letters of "hello" are in the set and the comma at index 5 is not. The strcspn check
  // below stops at that same comma from the other side.
  EXPECT_EQ(static_cast<std::uint32_t>(intOf(S::kStrspn, {ptr(s), ptr(letters)})), 5u);
  EXPECT_EQ(static_cast<std::uint32_t>(intOf(S::kStrcspn, {ptr(s), ptr(punct)})), 5u);

  // strxfrm in the C locale: the text itself, and its length in any case.
  ScriptBuffer out(8, 'x');
  EXPECT_EQ(static_cast<std::uint32_t>(intOf(S::kStrxfrm, {ptr(out), ptr(abc), val(8)})), 3u);
  EXPECT_EQ(out.str(), "abc");
  // With a count of 0 nothing is written, so a null destination is allowed and the call just
  // reports the length.
  EXPECT_EQ(static_cast<std::uint32_t>(intOf(S::kStrxfrm, {ptr(null()), ptr(abc), val(0)})), 3u);
}

TEST_F(MemoryStringsTest, SearchesPointIntoTheSearchedVariable) {
  Text s = ScriptBuffer::text("a,b;c,d", 12);
  Text set = ScriptBuffer::text(";,");
  Text needle = ScriptBuffer::text("c,");
  Text missing = ScriptBuffer::text("zz");
  const auto pointerOf = [&](std::uint32_t id, std::vector<Arg> args) {
    EXPECT_EQ(run(id, args), PLUGIN_NO_ERROR);
    return popPointer();
  };
  // Indexes count from the start of the variable, even when the search starts at a later element:
  // from element 2 the next comma is at 5, not 3.
  const auto in = [&](std::uint32_t index) { return Pointer{&s->entry, index}; };
  EXPECT_EQ(pointerOf(S::kStrchr, {ptr(s), val(',')}), in(1));
  EXPECT_EQ(pointerOf(S::kStrchr, {ptr(s, 2), val(',')}), in(5));
  EXPECT_EQ(pointerOf(S::kStrchr, {ptr(s), val(0)}), in(7));  // the terminator
  EXPECT_EQ(pointerOf(S::kStrchr, {ptr(s), val('z')}), Pointer{});
  EXPECT_EQ(pointerOf(S::kStrrchr, {ptr(s), val(',')}), in(5));
  EXPECT_EQ(pointerOf(S::kStrpbrk, {ptr(s, 2), ptr(set)}), in(3));
  EXPECT_EQ(pointerOf(S::kStrstr, {ptr(s), ptr(needle)}), in(4));
  EXPECT_EQ(pointerOf(S::kStrstr, {ptr(s), ptr(missing)}), Pointer{});
  // strstr answers a null string or needle with a null pointer and no error, unlike the commands
  // that print the null message.
  EXPECT_EQ(pointerOf(S::kStrstr, {ptr(null()), ptr(needle)}), Pointer{});
  EXPECT_EQ(pointerOf(S::kStrstr, {ptr(s), nothing()}), Pointer{});
  EXPECT_EQ(pointerOf(S::kMemchr, {ptr(s), val(0x100 + ';'), val(12)}), in(3));  // c as unsigned char
  // Three bytes cover indexes 0 to 2 and end just before the semicolon at 3.
  EXPECT_EQ(pointerOf(S::kMemchr, {ptr(s), val(';'), val(3)}), Pointer{});

  // In an int array the pointer designates the element that holds the byte.
  VarBuffer<int> numbers(4);
  // With the low byte first, 0xAA is byte 2 of element 2, so byte 2 x 4 + 2 = 10 of the array.
  // Divided by the element size of 4, that is index 2 again.
  numbers.setInt(0x00AA0000, 2);
  VariableEntry entry;
  entry.type = kTypeInt32;
  entry.kind = kKindBuffer;
  entry.pointerDepth = 1;
  entry.variable = &numbers;
  EXPECT_EQ(pointerOf(S::kMemchr, {ptr(entry), val(0xAA), val(16)}), (Pointer{&entry, 2}));
}

TEST_F(MemoryStringsTest, MemoryFunctionsCopyMoveAndFill) {
  ScriptBuffer b(std::string_view("0123456789"));
  // The target overlaps the source by three bytes, so copying upwards byte by byte would repeat 01
  // instead of moving 01234.
  ASSERT_EQ(run(S::kMemmove, {ptr(b, 2), ptr(b), val(5)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(popPointer(), (Pointer{&b.entry, 2}));
  EXPECT_EQ(b.bytes(), "0101234789");
  ASSERT_EQ(run(S::kMemcpy, {ptr(b), ptr(b, 3), val(5)}), PLUGIN_NO_ERROR);  // overlap-safe too
  popPointer();
  EXPECT_EQ(b.bytes(), "1234734789");
  // Only the low byte of 0x141 is used, 0x41 or A. The two bytes end exactly at the last element.
  ASSERT_EQ(run(S::kMemset, {ptr(b, 8), val(0x141), val(2)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(popPointer(), (Pointer{&b.entry, 8}));
  EXPECT_EQ(b.bytes(), "12347347AA");

  ScriptBuffer other(std::string_view("xyz"));
  // Unlike memcpy, this command returns an int of 0 and not the destination pointer.
  ASSERT_EQ(run(S::kCopy, {ptr(b), ptr(other), val(3)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop64(), 0u);  // one int cell
  EXPECT_EQ(stack.size(), 0u);
  EXPECT_EQ(b.bytes(), "xyz47347AA");

  ASSERT_EQ(run(S::kLen, {ptr(b, 7)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 10u);  // the variable's count, whatever the element
  EXPECT_EQ(run(S::kLen, {nothing()}), PLUGIN_RUNTIME_BOUNDARY);
}

TEST_F(MemoryStringsTest, SprintfFormatsIntoTheDestination) {
  ScriptBuffer dest(16, 'x');
  Text format = ScriptBuffer::text("%d-%s|%5.2f");
  ScriptValue<int> number(kTypeInt32, -7);
  Text word = ScriptBuffer::text("ok");
  ScriptValue<double> real(kTypeDouble, 2.5);
  // Variadic arguments are passed as references to entries that carry their type, numbers by
  // ScriptValue and strings by ScriptBuffer.
  ASSERT_EQ(run(S::kSprintf, {ptr(dest), ptr(format), ptr(number.entry), ptr(word), ptr(real.entry)}),
            PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.size(), 0u);
  // The width of 5 pads 2.50 with one blank.
  EXPECT_EQ(dest.str(), "-7-ok| 2.50");

  // Exactly the room for the text and its terminator, and one byte less.
  Text plain = ScriptBuffer::text("0123456789abcde");
  ASSERT_EQ(run(S::kSprintf, {ptr(dest), ptr(plain)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(dest.str(), "0123456789abcde");
  Text longer = ScriptBuffer::text("0123456789abcdef");
  // Sixteen characters need 17 bytes. The failed call must leave the text of the previous call
  // whole, not cut to fit.
  EXPECT_EQ(run(S::kSprintf, {ptr(dest), ptr(longer)}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(dest.str(), "0123456789abcde");
  EXPECT_EQ(stack.size(), 0u);

  // A missing argument gives "<?>" and a warning, not an error.
  Text two = ScriptBuffer::text("%d %d");
  ScriptValue<int> seven(kTypeInt32, 7);
  ASSERT_EQ(run(S::kSprintf, {ptr(dest), ptr(two), ptr(seven.entry)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(dest.str(), "7 <?>");
  EXPECT_EQ(messages.global, "Warning: Format argument missing.\n");
}

// ---------------------------------------------------------------------------------
// Bounds

TEST_F(MemoryStringsTest, UnterminatedAndOverLongArgumentsFailWithTwelve) {
  // The buffers are built once and shared by all cases, so each row relies on the earlier ones
  // having changed nothing.
  ScriptBuffer unterminated(std::string_view("abc"));  // no zero byte
  ScriptBuffer digits(std::string_view("1234"));       // no zero byte
  Text abc = ScriptBuffer::text("abc");
  Text ab4 = ScriptBuffer::text("ab", 4);  // room for one more character
  Text big = ScriptBuffer::text("", 64);
  ScriptBuffer four(4, 'q');
  ScriptBuffer eight(8, 'q');
  ScriptBuffer three(3, 'q');
  ScriptBuffer one(1, 'q');
  Text blank = ScriptBuffer::text(" ");
  Text fmt = ScriptBuffer::text("abcd");

  struct Case {
    const char* label;
    std::uint32_t id;
    std::vector<Arg> args;
    std::uint32_t resultCells;  // cells pushed on the failure (str2hex's count)
  };
  // Counts of 0xFFFFFFFF become 0 when 1 is added in 32 bits and would then pass a narrow check. A
  // search must also reach the terminator: strrchr fails although its a is present, since a later
  // one could follow. In strncat, 2 characters in place, 2 added and the terminator make 5 bytes
  // for a buffer of 4; the memmove row ends at 4 + 5 = 9 of 8.
  const Case cases[] = {
      {"strlen unterminated", S::kStrlen, {ptr(unterminated)}, 0},
      {"strlen element past the end", S::kStrlen, {ptr(abc, 9)}, 0},
      {"strcmp first", S::kStrcmp, {ptr(unterminated), ptr(abc)}, 0},
      {"strcmp second", S::kStrcmp, {ptr(abc), ptr(unterminated)}, 0},
      {"strncmp runs past both", S::kStrncmp, {ptr(unterminated), ptr(unterminated), val(5)}, 0},
      {"strcoll", S::kStrcoll, {ptr(abc), ptr(unterminated)}, 0},
      {"strcpy no room for the terminator", S::kStrcpy, {ptr(three), ptr(abc)}, 0},
      {"strcpy unterminated source", S::kStrcpy, {ptr(big), ptr(unterminated)}, 0},
      {"strcat no room", S::kStrcat, {ptr(ab4), ptr(abc)}, 0},
      {"strcat unterminated destination", S::kStrcat, {ptr(four), ptr(abc)}, 0},
      {"strcat unterminated source", S::kStrcat, {ptr(big), ptr(unterminated)}, 0},
      {"strncat no room", S::kStrncat, {ptr(ab4), ptr(abc), val(2)}, 0},
      {"strncat count wraps 32 bits", S::kStrncat, {ptr(ab4), ptr(abc), val(0xFFFFFFFF)}, 0},
      {"strncat source runs out", S::kStrncat, {ptr(big), ptr(unterminated), val(5)}, 0},
      {"strncpy no room for count + 1", S::kStrncpy, {ptr(four), ptr(abc), val(4)}, 0},
      {"strncpy count wraps 32 bits", S::kStrncpy, {ptr(four), ptr(abc), val(0xFFFFFFFF)}, 0},
      {"strncpy source runs out", S::kStrncpy, {ptr(big), ptr(unterminated), val(5)}, 0},
      {"strchr", S::kStrchr, {ptr(unterminated), val('z')}, 0},
      {"strrchr", S::kStrrchr, {ptr(unterminated), val('a')}, 0},
      {"strpbrk string", S::kStrpbrk, {ptr(unterminated), ptr(abc)}, 0},
      {"strpbrk set", S::kStrpbrk, {ptr(abc), ptr(unterminated)}, 0},
      {"strspn", S::kStrspn, {ptr(unterminated), ptr(abc)}, 0},
      {"strcspn", S::kStrcspn, {ptr(abc), ptr(unterminated)}, 0},
      {"strstr string", S::kStrstr, {ptr(unterminated), ptr(abc)}, 0},
      {"strstr needle", S::kStrstr, {ptr(abc), ptr(unterminated)}, 0},
      {"strtok string", S::kStrtok, {ptr(unterminated), ptr(blank)}, 0},
      {"strtok delimiters", S::kStrtok, {ptr(abc), ptr(unterminated)}, 0},
      {"strxfrm count beyond dest", S::kStrxfrm, {ptr(three), ptr(abc), val(4)}, 0},
      {"strxfrm unterminated", S::kStrxfrm, {ptr(big), ptr(unterminated), val(8)}, 0},
      {"strlwr", S::kStrlwr, {ptr(unterminated)}, 0},
      {"strupr", S::kStrupr, {ptr(unterminated)}, 0},
      {"atoi", S::kAtoi, {ptr(digits)}, 0},
      {"atof", S::kAtof, {ptr(digits)}, 0},
      {"axtoi", S::kAxtoi, {ptr(digits)}, 0},
      {"patstr", S::kPatstr, {ptr(digits), ptr(big), val(1), val(4)}, 0},
      {"sprintf", S::kSprintf, {ptr(four), ptr(fmt)}, 0},
      {"str2hex output room", S::kStr2hex, {ptr(one), ptr(digits)}, 1},
      {"memchr", S::kMemchr, {ptr(four), val('z'), val(5)}, 0},
      {"memcmp", S::kMemcmp, {ptr(eight), ptr(four), val(5)}, 0},
      {"memcpy source", S::kMemcpy, {ptr(eight), ptr(four), val(5)}, 0},
      {"memcpy destination", S::kMemcpy, {ptr(four), ptr(eight), val(5)}, 0},
      {"copy", S::kCopy, {ptr(four), ptr(eight), val(8)}, 0},
      {"memmove", S::kMemmove, {ptr(eight, 4), ptr(eight), val(5)}, 0},
      {"memset", S::kMemset, {ptr(four), val(0), val(5)}, 0},
      {"memset count wraps", S::kMemset, {ptr(four), val(0), val(0xFFFFFFFF)}, 0},
      {"len of nothing", S::kLen, {nothing()}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Taken before every call, so that a partial write made ahead of the failure is noticed and
    // not just the error code.
    const std::string before = four.bytes() + eight.bytes() + three.bytes() + big->bytes() + ab4->bytes();
    EXPECT_EQ(run(c.id, c.args), PLUGIN_RUNTIME_BOUNDARY);
    // Cells left over are popped afterwards, so one failing case does not upset the stack check of
    // the next.
    EXPECT_EQ(stack.size(), c.resultCells);
    while (stack.size() != 0) stack.pop64();
    if (c.id != S::kStr2hex) {
      EXPECT_EQ(four.bytes() + eight.bytes() + three.bytes() + big->bytes() + ab4->bytes(), before);
    }
  }
}

}  // namespace
