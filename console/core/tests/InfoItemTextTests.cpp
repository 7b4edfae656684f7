// Value texts of information items, read from real script variables.
#include "console/core/InfoItemText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/VarFactory.h"
#include "engine/VarIndirect.h"
#include "engine/VarVariant.h"

namespace {

using VarPtr = std::unique_ptr<VarVariant>;

// The unique_ptr owns the variable the factory returns; items only point to it.
VarPtr intValue(int value) {
  VarPtr v(newVarValue(kTypeInt32));
  v->setInt(value, 0);
  return v;
}

// A char buffer of `count` elements holding `bytes` from element 0 on.
VarPtr charBuffer(std::uint32_t count, const std::string& bytes) {
  // At most count bytes are copied, so "ABCDEFGH" in a buffer of 4 leaves ABCD with no terminating
  // zero, which the tests of the buffer's end rely on.
  VarPtr v(newVarBuffer(kTypeChar, count));
  std::memcpy(v->elementAddress(0), bytes.data(), std::min<std::size_t>(bytes.size(), count));
  return v;
}

// Element i holds the i-th value; the element count is fixed by the list's length.
VarPtr intBuffer(std::initializer_list<int> values) {
  VarPtr v(newVarBuffer(kTypeInt32, static_cast<std::uint32_t>(values.size())));
  std::uint32_t i = 0;
  for (int value : values) v->setInt(value, i++);
  return v;
}

// The variable is made by a function because the parameters must be copyable and a unique_ptr is
// not. Each test thus builds its own.
struct TextCase {
  const char* name;
  std::function<VarPtr()> make;
  std::uint32_t key2;
  bool asText;
  bool asHex;
  std::string expected;
};

class InfoItemTextTable : public testing::TestWithParam<TextCase> {};

// The item holds a plain pointer, so the variable must live until valueText returns. The text flag
// is looked at before the hex flag, which is why 255 with both set gives "255". Hex applies to
// scalars only. An element at or past the count gives an empty text, for a scalar from element 1
// on.
TEST_P(InfoItemTextTable, ValueText) {
  const TextCase& c = GetParam();
  VarPtr variable = c.make();
  SessionInfoItem item;
  item.text = "name";
  item.key1 = variable.get();
  item.key2 = c.key2;
  item.asText = c.asText;
  item.asHex = c.asHex;
  EXPECT_EQ(InfoItemText::valueText(item), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InfoItemTextTable,
    testing::Values(
        TextCase{"ScalarAsText", [] { return intValue(-42); }, 0, true, false, "-42"},
        TextCase{"ScalarDecimal", [] { return intValue(255); }, 0, false, false, "255"},
        TextCase{"ScalarHex", [] { return intValue(255); }, 0, false, true, "0xff"},
        TextCase{"ScalarHexIgnoresTextFlag", [] { return intValue(255); }, 0, true, true, "255"},
        TextCase{"ScalarElementBeyondItsOne", [] { return intValue(7); }, 1, false, false, ""},
        TextCase{"BufferTextUpToZero", [] { return charBuffer(16, std::string("drive\0junk", 10)); }, 0, true, false,
                 "drive"},
        TextCase{"BufferTextFromElement", [] { return charBuffer(16, std::string("drive\0junk", 10)); }, 2, true,
                 false, "ive"},
        TextCase{"BufferTextWithoutZeroStopsAtItsEnd", [] { return charBuffer(4, "ABCDEFGH"); }, 1, true, false,
                 "BCD"},
        TextCase{"BufferElementAtTheEnd", [] { return charBuffer(4, "ABCD"); }, 4, true, false, ""},
        TextCase{"BufferElementFarBeyond", [] { return charBuffer(4, "ABCD"); }, 0xFFFFFFFFu, true, false, ""},
        TextCase{"IntBufferDecimalOfElement", [] { return intBuffer({10, 20, 30}); }, 2, false, false, "30"},
        TextCase{"IntBufferIgnoresHex", [] { return intBuffer({10, 20, 30}); }, 1, false, true, "20"},
        TextCase{"IntBufferElementBeyond", [] { return intBuffer({10, 20, 30}); }, 3, false, false, ""}),
    [](const auto& info) { return info.param.name; });

// An item without a variable must be handled on both paths, as text and as number.
TEST(InfoItemText, NullVariableGivesEmptyText) {
  SessionInfoItem item;
  item.asText = true;
  EXPECT_EQ(InfoItemText::valueText(item), "");
  item.asText = false;
  EXPECT_EQ(InfoItemText::valueText(item), "");
}

// The element read is the variable's current index plus key2: 2 + 1 = 3 holds 4. The range check
// must cover the sum, since 2 alone is a valid element but 2 + 2 is not.
TEST(InfoItemText, ElementCountsFromTheVariablesCurrentIndex) {
  VarPtr buffer = intBuffer({1, 2, 3, 4});
  ASSERT_EQ(buffer->setIndex(2), VARIANT_NO_ERROR);
  SessionInfoItem item;
  item.key1 = buffer.get();
  item.key2 = 1;
  EXPECT_EQ(InfoItemText::valueText(item), "4");
  // Index and key together beyond the end: nothing is read.
  item.key2 = 2;
  EXPECT_EQ(InfoItemText::valueText(item), "");
  // The sum does not wrap around to a small element.
  item.key2 = 0xFFFFFFFFu;
  // In 32 bits 2 + 0xFFFFFFFF would come to 1, an element that exists and holds 2.
  EXPECT_EQ(InfoItemText::valueText(item), "");
}

// The viewed buffer has no zero byte, so only its size can end the text. Bound at element 5 of 8,
// the view can read 8 - 5 = 3 bytes. The target is declared before the view and so destroyed after
// it.
TEST(InfoItemText, ViewTextStopsAtTheViewedStorage) {
  VarPtr target = charBuffer(8, "12345678");
  VarPtr view(newVarIndirect(kTypeChar));
  // The factory's result is held as the base type; binding needs the concrete view type.
  auto* indirect = dynamic_cast<VarIndirect<char>*>(view.get());
  ASSERT_NE(indirect, nullptr);
  ASSERT_EQ(indirect->bindVariant(target.get(), 5), VARIANT_NO_ERROR);
  SessionInfoItem item;
  item.key1 = view.get();
  item.asText = true;
  EXPECT_EQ(InfoItemText::valueText(item), "678");
  EXPECT_EQ(InfoItemText::readableBytes(*view, 0), 3u);
  item.key2 = 3;
  // Element 3 is the first one past the 3 readable bytes.
  EXPECT_EQ(InfoItemText::valueText(item), "");
}

// A view bound to nothing has no storage, so its readable size is 0 and the text must come out
// empty without a read.
TEST(InfoItemText, UnboundViewGivesEmptyText) {
  VarPtr view(newVarIndirect(kTypeChar));
  SessionInfoItem item;
  item.key1 = view.get();
  item.asText = true;
  EXPECT_EQ(InfoItemText::valueText(item), "");
  EXPECT_EQ(InfoItemText::readableBytes(*view, 0), 0u);
}

}  // namespace
