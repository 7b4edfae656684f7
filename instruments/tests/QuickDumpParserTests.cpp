// The drive dump quick parser against the generated dumps (tools/fixtures/make_dump.py):
// every case's result, status text and printed output; the tables; and that a parse
// leaves no file behind, alone or beside another.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "instruments/QuickDumpParser.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// This path has to be absolute: caseNames() runs again after the working folder has changed, where
// a relative path would no longer resolve.
const fs::path kFixtures = fs::path(ZKV_SOURCE_DIR) / "instruments" / "tests" / "fixtures" / "dump";

// Changes the current folder for one scope and puts it back on the way out, also after a failed
// ASSERT or an exception. The current folder belongs to the whole process, so threads started
// inside the scope share it and must be joined before the scope ends.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

struct Parsed {
  QuickDumpParser::Result result;
  std::string output;
};

// Passes the name on exactly as given, because the parser prints it in its output. Callers enter
// the dump's folder first and give the bare file name. The sink may be called repeatedly, so the
// pieces are appended.
Parsed parse(const std::string& name, bool quiet = false) {
  Parsed p;
  p.result = QuickDumpParser::parseFile(name, quiet, [&](const std::string& text) { p.output += text; });
  return p;
}

// A case is a pair, NAME.json with the expectations and NAME.bin with the dump, and is found by
// its JSON half. Directory order is unspecified, so the names are sorted to keep the indexes the
// same from call to call.
std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kFixtures))
    if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DumpCase : public testing::TestWithParam<std::string> {};

TEST_P(DumpCase, ResultStatusAndOutputAsGenerated) {
  std::ifstream in(kFixtures / (GetParam() + ".json"));
  const json expected = json::parse(in);
  const WorkingFolder here(kFixtures);
  // An "options" value of 1 selects the quiet parse; another number selects the full one.
  const Parsed p = parse(GetParam() + ".bin", expected["options"].get<int>() == 1);
  EXPECT_EQ(p.result.result, expected["result"].get<std::uint32_t>());
  EXPECT_EQ(p.result.status, expected["status"].get<std::string>());
  EXPECT_EQ(p.output, expected["output"].get<std::string>());
}

// Cases come from the folder's contents, so a new pair of files becomes a new test without a
// change here.
INSTANTIATE_TEST_SUITE_P(Generated, DumpCase, testing::ValuesIn(caseNames()));

TEST(QuickDumpParser, Tables) {
  // Exact sizes, so a row gained or lost in either table has to be acknowledged here.
  EXPECT_EQ(QuickDumpParser::triggers().size(), 13u);
  EXPECT_EQ(QuickDumpParser::customers().size(), 159u);
  struct Case {
    std::uint32_t word;
    const char* name;
  };
  // Zero shares no bit with a row, and 0x1000 is a bit that no row claims, so both fall through to
  // the unknown name.
  const Case triggers[] = {
      {0x4 | 0x40, "IOEDC Error On Read From DRAM (04/8086)"},  // the first row that shares a bit
      {0x20, "IOEDC Error On XOR Cmd (04/40)"},
      {0x4000, "Watchdog Timer Trap"},
      {0x1000, "UNKNOWN DUMP TRIGGER"},
      {0, "UNKNOWN DUMP TRIGGER"},
  };
  for (const Case& c : triggers) EXPECT_STREQ(QuickDumpParser::trigger(c.word).name, c.name) << c.word;
  EXPECT_STREQ(QuickDumpParser::customerName(1), "OEM");
  EXPECT_STREQ(QuickDumpParser::customerName(86), "CUSTOMER_86");
  EXPECT_STREQ(QuickDumpParser::customerName(97), "MOTOROLA_CFG_01");
  EXPECT_STREQ(QuickDumpParser::customerName(240), "HITACHI_RAID_FACTORY");
  // 127 lies between numbers that do have names, 97 and 240, so a plain range check would not find
  // this gap.
  EXPECT_STREQ(QuickDumpParser::customerName(127), "UNKNOWN CUSTOMER");
  for (const auto& row : QuickDumpParser::customers()) EXPECT_LE(std::string(row.name).size(), 40u) << row.number;
}

TEST(QuickDumpParser, OnlyRegularFilesAreOpenedAndLongNamesAreCut) {
  // A character device that exists and can be read without end: it has to be refused by its file
  // type, not by a failed open.
  Parsed p = parse("/dev/zero");
  EXPECT_EQ(p.result.result, 1u);
  EXPECT_EQ(p.result.status, "\nUnable to open input file /dev/zero\n");

  const std::string longName(2000, 'n');
  p = parse(longName);
  const std::string cut(QuickDumpParser::kMaxFileName, 'n');
  EXPECT_EQ(p.result.status, "\nUnable to open input file " + cut + "\n");
  // The failure is printed as well as returned: the output is the opening line followed by the
  // same status text, both with the cut name.
  EXPECT_EQ(p.output, "This is the file you are Quick Parsing: " + cut + "\n" + p.result.status);
}

// Parses every case, two threads at once, from a private working folder with a
// private temporary folder: both stay empty, and each thread's results are the
// same as a parse alone.
TEST(QuickDumpParser, ParsesSideBySideLeaveNoFile) {
  const zkvtest::ScratchFolder work("zkv-dump-work");
  const zkvtest::ScratchFolder temp("zkv-dump-temp");
  for (const std::string& name : caseNames()) fs::copy_file(kFixtures / (name + ".bin"), work / (name + ".bin"));
  const char* savedTemp = std::getenv("TMPDIR");
  // Copied at once, because the setenv below may invalidate the pointer getenv returned.
  const std::string saved = savedTemp != nullptr ? savedTemp : "";
  ::setenv("TMPDIR", temp.path().c_str(), 1);
  std::vector<std::string> before;
  // The work folder already holds the copied dumps, so it is checked by an unchanged list of
  // names, while the temporary folder is checked for being empty.
  for (const auto& entry : fs::directory_iterator(work.path())) before.push_back(entry.path().filename().string());
  std::sort(before.begin(), before.end());
  {
    const WorkingFolder here(work.path());
    std::vector<Parsed> alone;
    for (const std::string& name : caseNames()) alone.push_back(parse(name + ".bin"));
    // Each thread fills a vector of its own, so the results need no lock. The assertions wait
    // until both threads are joined.
    auto both = [&](std::vector<Parsed>& out) {
      for (const std::string& name : caseNames()) out.push_back(parse(name + ".bin"));
    };
    std::vector<Parsed> first, second;
    // std::thread copies its arguments; std::ref makes the thread fill this vector itself.
    std::thread a(both, std::ref(first));
    std::thread b(both, std::ref(second));
    a.join();
    b.join();
    // Index i is the same dump in the three vectors, because caseNames() returns a sorted list.
    for (std::size_t i = 0; i < alone.size(); ++i) {
      EXPECT_EQ(first[i].output, alone[i].output) << i;
      EXPECT_EQ(second[i].result.status, alone[i].result.status) << i;
    }
  }
  // A variable that was not set before is removed again, not left defined with no text.
  if (savedTemp != nullptr)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator(work.path())) after.push_back(entry.path().filename().string());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

}  // namespace
