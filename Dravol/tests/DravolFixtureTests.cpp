// Every generated blob is pre-scanned, parsed, read and written back as its JSON
// expectation says.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Dravol/DravolBlob.h"
#include "Dravol/DravolData.h"
#include "Dravol/tests/DravolFixtureSupport.h"

namespace {

using nlohmann::json;

// A fixture is found by its .json file, so a .bin without an expectation is not run. Directory
// iteration has no specified order; sorting keeps the test order stable.
std::vector<std::string> fixtureNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dravolFixtureDir())) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A missing or malformed file makes json::parse throw, which ends the test that asked for it.
json readExpectation(const std::string& name) {
  std::ifstream in(dravolFixturePath(name + ".json"));
  return json::parse(in);
}

// Writes into a buffer of `capacity` bytes and cuts it to the count returned, so a write that
// yields 0 shows up as an empty vector.
std::vector<std::uint8_t> writeOut(const CDravolData& data, std::size_t capacity = 1 << 20) {
  std::vector<std::uint8_t> out(capacity, 0xCC);
  out.resize(data.writeOut(out));
  return out;
}

// A field's value as the expectation holds it, read through the container.
json readField(const CDravolData& data, const json& f) {
  // The expectation stores the type as a plain integer, so the enumerator values of
  // DravolFieldType must agree with the generated files.
  const std::string group = f["group"], name = f["field"];
  switch (static_cast<DravolFieldType>(f["type"].get<int>())) {
    case DravolFieldType::Bit:
      return data.getBit(group, name);
    case DravolFieldType::Number:
      return data.getNumber(group, name);
    case DravolFieldType::Ascii:
      return data.getAscii(group, name);
    // A type outside the three gives JSON null, which equals no boolean, number or string.
    default:
      return nullptr;
  }
}

// The value is passed apart from the field, so one function serves both writing a field's own
// value back and applying the edits.
bool writeField(CDravolData& data, const json& f, const json& value) {
  const std::string group = f["group"], name = f["field"];
  switch (static_cast<DravolFieldType>(f["type"].get<int>())) {
    case DravolFieldType::Bit:
      return data.setBit(group, name, value.get<bool>());
    case DravolFieldType::Number:
      return data.setNumber(group, name, value.get<std::uint64_t>());
    case DravolFieldType::Ascii:
      return data.setAscii(group, name, value.get<std::string>());
    default:
      return false;
  }
}

void expectGroups(const CDravolData& data, const json& groups) {
  // In a helper, ASSERT_EQ returns from the helper only: it keeps the loop from indexing groups
  // that do not match, while the calling test goes on.
  ASSERT_EQ(data.groupCount(), groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::string name = groups[g]["name"];
    EXPECT_EQ(data.groupName(g), name);
    // The member pointers let one loop check the three kinds. Each kind has its own index, counted
    // from 0 within the group.
    const struct {
      const char* kind;
      std::size_t (CDravolData::*count)(std::string_view) const;
      std::string (CDravolData::*at)(std::string_view, std::size_t) const;
    } lists[] = {{"bit", &CDravolData::bitFieldCount, &CDravolData::bitFieldName},
                 {"number", &CDravolData::numberFieldCount, &CDravolData::numberFieldName},
                 {"ascii", &CDravolData::asciiFieldCount, &CDravolData::asciiFieldName}};
    for (const auto& list : lists) {
      std::vector<std::string> got;
      for (std::size_t i = 0; i < (data.*list.count)(name); ++i) got.push_back((data.*list.at)(name, i));
      EXPECT_EQ(got, groups[g][list.kind].get<std::vector<std::string>>()) << name << ' ' << list.kind;
    }
  }
  // One index past the last group gives an empty name.
  EXPECT_EQ(data.groupName(groups.size()), "");
}

// Every access of a field that is not reachable, or does not lie inside its page,
// fails and changes nothing.
void expectRefused(CDravolData& data, const json& f, const std::vector<std::uint8_t>& before) {
  // All three getters and setters are tried whatever the field's type; the comparison at the end
  // covers the three writes together.
  const std::string group = f["group"], name = f["field"];
  EXPECT_EQ(data.getAscii(group, name), "");
  EXPECT_EQ(data.getNumber(group, name), 0u);
  EXPECT_FALSE(data.getBit(group, name));
  EXPECT_FALSE(data.setAscii(group, name, "ZZZZ"));
  EXPECT_FALSE(data.setNumber(group, name, ~0ull));
  EXPECT_FALSE(data.setBit(group, name, true));
  EXPECT_EQ(writeOut(data), before);
}

class DravolFixture : public testing::TestWithParam<std::string> {};

// The order matters: the unedited output is captured and checked first, and the edits come last
// because they change `data` for good.
TEST_P(DravolFixture, ReadsAndRewritesAsGenerated) {
  const std::string name = GetParam();
  const json expected = readExpectation(name);
  const std::vector<std::uint8_t> blob = readDravolFixture(name + ".bin");

  // The pre-scan works on the raw blob and has an expectation of its own, separate from the parse
  // result.
  const std::optional<DravolPreScan> scan = findCompressedXmlRecord(blob);
  EXPECT_EQ(scan.has_value(), expected["prescan"].get<bool>());
  if (scan) {
    EXPECT_EQ(scan->blobLength, blob.size());
  }

  CDravolData data(blob);
  ASSERT_EQ(data.parse(), expected["parse"].get<int>());
  // A non-zero result can be the expected one. The container must then show no groups and write
  // nothing, and the remaining checks do not apply.
  if (expected["parse"] != 0) {
    EXPECT_EQ(data.groupCount(), 0u);
    EXPECT_TRUE(writeOut(data).empty());
    return;
  }
  EXPECT_EQ(data.revisionNumber(), expected["revision"].get<int>());
  if (expected.contains("groups")) expectGroups(data, expected["groups"]);

  // Taken before any setter runs, this is the reference for the refused writes, the write-backs
  // and the output check below.
  const std::vector<std::uint8_t> before = writeOut(data);
  for (const json& f : expected["fields"]) {
    SCOPED_TRACE(f.dump());
    EXPECT_EQ(static_cast<int>(data.fieldType(f["group"].get<std::string>(), f["field"].get<std::string>())),
              f["type"].get<int>());
    // An entry with a "value" must be readable; one without it must be refused. The type is
    // checked in both cases.
    if (f.contains("value")) {
      EXPECT_EQ(readField(data, f), f["value"]);
      // Writing a BIT or NUMBER field's own value back changes no byte (an ASCII
      // read stops at a zero byte, its write pads with spaces).
      if (f["type"] != static_cast<int>(DravolFieldType::Ascii)) {
        EXPECT_TRUE(writeField(data, f, f["value"]));
        EXPECT_EQ(writeOut(data), before);
      }
    } else {
      expectRefused(data, f, before);
    }
  }

  const json& out = expected["writeOut"];
  // "writeOut" takes three forms: 0 for no output, "same" for the input blob itself, or the name
  // of another fixture holding the expected bytes.
  if (out == 0) {
    EXPECT_TRUE(before.empty());
  } else {
    const std::vector<std::uint8_t> want = out == "same" ? blob : readDravolFixture(out.get<std::string>());
    EXPECT_EQ(before, want);
    // Exactly the blob's length is enough; one byte less gets nothing, and the
    // bytes after the blob stay as they were.
    std::vector<std::uint8_t> tight(want.size() - 1, 0xCC);
    EXPECT_EQ(data.writeOut(tight), 0u);
    EXPECT_TRUE(std::all_of(tight.begin(), tight.end(), [](std::uint8_t b) { return b == 0xCC; }));
    std::vector<std::uint8_t> roomy(want.size() + 3, 0xCC);
    // For a 100-byte result `roomy` has 103 bytes: the call must return 100 and leave bytes 100 to
    // 102 at 0xCC.
    ASSERT_EQ(data.writeOut(roomy), want.size());
    EXPECT_EQ(std::vector<std::uint8_t>(roomy.end() - 3, roomy.end()), std::vector<std::uint8_t>(3, 0xCC));
    // What was written parses to the same blob again.
    CDravolData again(want);
    ASSERT_EQ(again.parse(), 0);
    EXPECT_EQ(writeOut(again), want);
  }

  if (expected.contains("edits")) {
    // The edits build on one another in the listed order, and only their combined result is
    // compared with the edited blob.
    for (const json& edit : expected["edits"]) {
      SCOPED_TRACE(edit.dump());
      EXPECT_TRUE(writeField(data, edit, edit["value"]));
    }
    EXPECT_EQ(writeOut(data), readDravolFixture(expected["editedBlob"].get<std::string>()));
  }
}

// The directory is listed while googletest registers the tests, so the fixtures must exist before
// the program starts. File stems become test names and must be unique and fit googletest's rules
// for them.
INSTANTIATE_TEST_SUITE_P(Generated, DravolFixture, testing::ValuesIn(fixtureNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
