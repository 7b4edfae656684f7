// Parameter files: every file that tools/fixtures/make_paramfile.py writes is read,
// and the reader's log lines and the contents it read must be those the generator
// gives; the change-definition value types; fetching a file from the network root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "TestBase/source/Pf/ParamFile.h"
#include "TestBase/source/chgdef/CChgDefConfig.h"
#include "TestBase/source/chgdef/ChgDefIBM_s.h"
#include "TestBase/source/tests/TestBaseFixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const fs::path kFixtures = fs::path(ZKV_SOURCE_DIR) / "TestBase/source/tests/paramfiles";

// Two lower-case digits per byte, so 0xAB gives "ab". An empty accessor gives an empty string
// without being read, which matters for fields that a file leaves unset.
std::string hexOf(const CBufferAccess& bytes) {
  std::vector<ui8> out(bytes.size());
  if (!out.empty()) bytes.getMany(0, bytes.size(), out.data());
  std::string text;
  static const char* const kDigits = "0123456789abcdef";
  for (ui8 b : out) text += {kDigits[b >> 4], kDigits[b & 15]};
  return text;
}

// Follows the chain from first() until next() answers null, so the pages are compared in chain
// order as well as by content.
std::vector<std::string> pagesOf(const CModePages& pages) {
  std::vector<std::string> out;
  for (const CModePage* p = pages.first(); p != nullptr; p = pages.next(*p)) out.push_back(hexOf(p->data()));
  return out;
}

// What was read, in the generator's form.
json contentsOf(const ParamFile_n::ParamFile_s& pf) {
  // The json type sorts object keys, so the order of the assignments below has no effect on the
  // dump; the key names and value types do, and must match the generator's.
  json out;
  out["customer"] = pf.customer;
  out["default"] = pagesOf(pf.defaultPages);
  out["changeable"] = pagesOf(pf.changeablePages);
  // Both keys are set up front so that a file without inquiry pages still yields an empty string
  // and an empty object rather than missing keys.
  out["standard"] = "";
  out["vpd"] = json::object();
  for (const CInquiryPage& page : pf.inquiryPages) {
    if (page.vpdKind() == VPD_NO_e) {
      out["standard"] = hexOf(page.data());
    } else {
      // Room for two hex digits and the terminating zero; page code 0x80 becomes the key "80". Two
      // VPD pages with the same code would share a key, and the later one would replace the
      // earlier.
      char code[3];
      std::snprintf(code, sizeof code, "%02x", page.vpdPageCode());
      out["vpd"][code] = hexOf(page.data());
    }
  }
  out["log_pages"] = json::array();
  for (const LogPage_s* p = pf.logPages.first(); p != nullptr; p = pf.logPages.next(*p))
    out["log_pages"].push_back(p->header.code());
  out["ibm_key"] = hexOf(pf.ibmChgDef.key.value());
  out["ibm_key_type"] = static_cast<int>(pf.ibmChgDef.key.type());
  // The accessor's constructor takes a non-const pointer, hence the cast below; the read-only mode
  // keeps the array from being written through it.
  const ui8 cdb[2] = {pf.ibmChgDef.cdbByte3, pf.ibmChgDef.cdbByte4};
  out["ibm_cdb"] = hexOf(CBufferAccessMem(2, const_cast<ui8*>(cdb), ACCESS_READ_ONLY_e));
  out["ibm_configs"] = json::array();
  for (const CChgDefConfig& config : pf.ibmChgDef.configs) {
    const ChgDefParms_s parms = config.parms();
    json fields = json::array();
    for (ui32 i = 0; i < config.fieldCount(); ++i)
      fields.push_back({static_cast<int>(config.field(i)->type()), hexOf(config.field(i)->value())});
    out["ibm_configs"].push_back({{"parms", {parms.dp, parms.vs1, parms.vs2, parms.vs3}}, {"fields", fields}});
  }
  out["hp_password"] = hexOf(pf.hpPassword.value());
  out["max_capacity"] = pf.maxCapacity;
  out["alt_capacity"] = json::array();
  // Block sizes and capacities are parallel arrays, and only their first count entries are
  // compared.
  for (ui32 i = 0; i < pf.altCapacity.count; ++i)
    out["alt_capacity"].push_back({pf.altCapacity.blockSize[i], pf.altCapacity.capacity[i]});
  out["err_rec_min"] = pf.constants.errRecMin;
  out["err_rec_min_present"] = pf.constants.present;
  return out;
}

// Directory order is unspecified, so the names are sorted to keep the test order stable. Each stem
// becomes a test name and also selects the matching .P01 file, so it may hold only letters, digits
// and underscores.
std::vector<std::string> fixtureNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kFixtures))
    if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ParamFileFixture : public tbtest::TestBaseTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ParamFileFixture, ReadsAsTheGeneratorSays) {
  std::ifstream in(kFixtures / (GetParam() + ".json"));
  const json expected = json::parse(in);
  set_er_limits(0);
  ParamFile_n::ParamFile_s pf;
  const bool ok = ParamFile_n::readParameterFile((kFixtures / (GetParam() + ".P01")).string(), pf);
  std::vector<std::string> lines = takeLines();
  // One leading blank line is dropped, because the expected lines do not include it; a blank line
  // anywhere else still counts.
  if (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
  EXPECT_EQ(ok, expected["ok"].get<bool>());
  EXPECT_EQ(lines, expected["lines"].get<std::vector<std::string>>());
  // Contents are compared only after a successful read; for a refused file, the result and the log
  // lines are the whole check. Dumping with an indent puts values on separate lines, which makes a
  // mismatch easier to find.
  if (ok) {
    EXPECT_EQ(contentsOf(pf).dump(1), expected["contents"].dump(1));
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, ParamFileFixture, ::testing::ValuesIn(fixtureNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// ---- the change-definition types ----------------------------------------------

CChgDefField field(ChgDefFieldType_e type, std::vector<ui8> bytes) {
  // The bytes belong to this function's parameter and vanish on return, so the field has to copy
  // them during construction.
  return CChgDefField(type, CBufferAccessMem(static_cast<ui32>(bytes.size()), bytes.data(), ACCESS_READ_ONLY_e));
}

class ChangeDefinitions : public tbtest::TestBaseTest {};

TEST_F(ChangeDefinitions, CopiesOwnTheirBytesAndAssignmentFollowsTheSourcesStorage) {
  CChgDefConfig source(ChgDefParms_s(1, 2, 3, 4));
  EXPECT_EQ(source.fieldCount(), 0u);
  source.addField(field(CHGDEF_CAPACITY_e, {1, 2, 3, 4}));
  source.addField(field(CHGDEF_BLOCK_SIZE_e, {2, 0}));

  CChgDefConfig copy(source);
  // Writes through the copy's first field; the source must still read 1 there, which a shared
  // buffer would not give.
  copy.field(0)->value().putUI8(0, 0xEE);
  EXPECT_EQ(source.field(0)->value().getUI8(0), 1);
  EXPECT_EQ(copy.field(0)->value().getUI8(0), 0xEE);
  EXPECT_EQ(copy.parms().vs3, 4);

  CChgDefConfig empty;  // no field storage
  // With no storage even index 0 answers null, and the first addField() then has to create the
  // storage.
  EXPECT_EQ(empty.field(0), nullptr);
  empty.addField(field(CHGDEF_KEY_e, {9}));
  EXPECT_EQ(empty.fieldCount(), 1u);
  copy = CChgDefConfig();
  EXPECT_EQ(copy.fieldCount(), 0u);
  EXPECT_EQ(copy.field(0), nullptr);
  copy = source;  // from no storage to a copy of the source's
  EXPECT_EQ(copy.fieldCount(), 2u);
  // Self-assignment must keep both fields; releasing the old storage before copying would lose
  // them.
  copy = copy;
  EXPECT_EQ(copy.fieldCount(), 2u);

  // The index one past the last field answers null, so callers can test the pointer instead of the
  // count.
  EXPECT_EQ(source.field(source.fieldCount()), nullptr);
  ASSERT_NE(source.fieldByType(CHGDEF_BLOCK_SIZE_e), nullptr);
  EXPECT_EQ(source.fieldByType(CHGDEF_BLOCK_SIZE_e)->size(), 2u);
  EXPECT_EQ(source.fieldByType(CHGDEF_PASSWORD_e), nullptr);

  ChgDefIBM_s set;
  EXPECT_EQ(set.key.type(), CHGDEF_INVALID_e);
  set.key = field(CHGDEF_KEY_e, {1, 2, 3});
  set.configs.push_back(source);
  const ChgDefIBM_s other = set;
  // The set was copied before this write, so the copy's block size field must keep its first byte
  // of 2. This covers copying through the vector of configurations.
  set.configs[0].field(1)->value().putUI8(0, 7);
  EXPECT_EQ(other.configs[0].field(1)->value().getUI8(0), 2);
  EXPECT_EQ(hexOf(other.key.value()), "010203");
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(ChangeDefinitions, FieldNames) {
  EXPECT_STREQ(chgDefFieldName(CHGDEF_PASSWORD_e), "Password");
  EXPECT_STREQ(chgDefFieldName(CHGDEF_INQ_STD_EC_LEVEL_e), "InqStdECLeve");
  EXPECT_STREQ(chgDefFieldName(CHGDEF_INQ_VPDC8_TOTAL_BLOCKS_e), "INQVPDC8TotalBLocks");
  EXPECT_STREQ(chgDefFieldName(CHGDEF_INVALID_e), "Invalid");
  // A value without a name gets its own text, distinct from the "Invalid" that belongs to
  // CHGDEF_INVALID_e.
  EXPECT_STREQ(chgDefFieldName(static_cast<ChgDefFieldType_e>(16)), "Invalid Field Type");
}

// ---- fetching from the network root --------------------------------------------

class FetchParamFile : public tbtest::TestBaseTest {
 protected:
  // The process id and test name keep parallel runs apart, and leftovers under the same name are
  // removed first. The working directory moves to "local" because parameter files are fetched to a
  // path relative to it.
  FetchParamFile() {
    root_ = fs::temp_directory_path() / ("zkv-pf-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "local");
    fs::create_directories(root_ / "net/1200S");
    previous_ = fs::current_path();
    fs::current_path(root_ / "local");
    set_er_limits(0);
  }
  // The working directory is restored before the tree that contains it is deleted. The error_code
  // overloads report failures without throwing, as an exception leaving a destructor would end the
  // program.
  ~FetchParamFile() override {
    std::error_code error;
    fs::current_path(previous_, error);
    fs::remove_all(root_, error);
  }

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next call reads it. An existing file is overwritten.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The root ends in a backslash, while the paths expected in the log use forward slashes
  // throughout, so the fetch has to convert the separator.
  std::string root() const { return (root_ / "net").string() + "\\"; }
  std::vector<std::string> localFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / "local")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  fs::path previous_;
};

TEST_F(FetchParamFile, CopiesAMissingFileFromTheModelsFolderOrTheRoot) {
  write(root_ / "net/1200S/1234.P01", "model folder\n");
  write(root_ / "net/0002.P01", "root\n");
  ASSERT_TRUE(ParamFile_n::fetchParameterFile("1234.P01", "ZK1200SAS FC    ", root()));
  EXPECT_EQ(read("1234.P01"), "model folder\n");
  const std::string net = (root_ / "net").string();
  EXPECT_THAT(takeLines(), ElementsAre("Copying file " + net + "/1200S/1234.P01 to local."));
  // A local file is read as it is; a model name without L, F or S past its first
  // two characters looks directly under the root.
  write("1234.P01", "local\n");
  ASSERT_TRUE(ParamFile_n::fetchParameterFile("1234.P01", "ZK1200SAS FC    ", root()));
  EXPECT_EQ(read("1234.P01"), "local\n");
  ASSERT_TRUE(ParamFile_n::fetchParameterFile("0002.P01", "LS1200AAA       ", root()));
  EXPECT_EQ(read("0002.P01"), "root\n");
  // The folder starts after the first two characters and runs through the first L, F or S:
  // "ZK1200SAS" gives "1200S" and "ST3146FC" gives "3146F". In "LS1200AAA" the only such letters
  // are the two skipped ones, so the result is empty.
  EXPECT_EQ(ParamFile_n::networkFolder("ZK1200SAS FC    "), "1200S");
  EXPECT_EQ(ParamFile_n::networkFolder("ST3146FC"), "3146F");
  EXPECT_EQ(ParamFile_n::networkFolder("LS1200AAA       "), "");
  EXPECT_EQ(ParamFile_n::defaultParameterFileName(0x1234), "1234.P01");
  // The number is written as at least four lower-case hex digits, padded with zeros.
  EXPECT_EQ(ParamFile_n::defaultParameterFileName(0xAB), "00ab.P01");
  takeLines();

  EXPECT_FALSE(ParamFile_n::fetchParameterFile("9999.P01", "ZK1200SAS FC    ", root()));
  EXPECT_THAT(takeLines(),
              ElementsAre("!-EXPLICIT ERROR-! Could not find parameter file " + net + "/1200S/9999.P01 on network."));
  EXPECT_THAT(localFiles(), ElementsAre("0002.P01", "1234.P01"));
}

// Names that would leave the root, names that are no regular file and model
// folders that are no plain name are not looked for on the network: nothing is
// copied, and the read reports the name.
TEST_F(FetchParamFile, NamesOutsideTheRootAndOtherKindsOfFileAreNotFetched) {
  // Where each name would lead under the model's folder.
  for (const char* name : {"net/missing", "net/x2", "net/1200S/zkv-pf-absent", "net/1200S/fifo.P01", "net/1200S/dir.P01"})
    write(root_ / name, "network\n");
  // Opening a FIFO for reading normally blocks until a writer appears, so the reader must turn it
  // down without waiting, or this test would hang.
  ASSERT_EQ(::mkfifo("fifo.P01", 0600), 0);
  fs::create_directory("dir.P01");
  // Joined to net/1200S, "../missing" leads to net/missing and the backslash name to net/x2. Files
  // were written at both places, so these names go uncopied because they are refused, not because
  // the source is absent. The fetch still answers true, and the error comes from the read that
  // follows.
  for (const char* name : {"../missing", "sub\\..\\..\\x2", "/zkv-pf-absent", "fifo.P01", "dir.P01"}) {
    SCOPED_TRACE(name);
    ParamFile_n::ParamFile_s pf;
    EXPECT_TRUE(ParamFile_n::fetchParameterFile(name, "ZK1200SAS FC    ", root()));
    EXPECT_FALSE(ParamFile_n::readParameterFile(name, pf));
    EXPECT_THAT(takeLines(), ElementsAre(std::string("!-EXPLICIT ERROR-! Error opening parameter file \"") + name + "\""));
  }
  // Seen from the local folder, the first two names would land directly in root_, which
  // localFiles() does not list, so they are checked separately.
  EXPECT_FALSE(fs::exists(root_ / "missing"));
  EXPECT_FALSE(fs::exists(root_ / "x2"));
  EXPECT_THAT(localFiles(), ElementsAre("dir.P01", "fifo.P01"));
  // A model folder that is no plain name is not searched, nor is an unset root.
  EXPECT_FALSE(ParamFile_n::fetchParameterFile("1234.P01", "ZK../S          ", root()));
  // An empty root counts as nothing to fetch and answers true, whereas the unusable model folder
  // above answers false.
  EXPECT_TRUE(ParamFile_n::fetchParameterFile("1234.P01", "ZK1200SAS FC    ", ""));
  EXPECT_THAT(localFiles(), ElementsAre("dir.P01", "fifo.P01"));
}

// A copy that cannot be written (its folder is missing here) leaves nothing behind
// and answers false.
TEST_F(FetchParamFile, AFailedCopyLeavesNothing) {
  // The folder "sub" exists only on the network side. The source is therefore found and the
  // copying line logged before opening the local target fails, and the empty listing shows that no
  // local "sub" was created either.
  fs::create_directories(root_ / "net/1200S/sub");
  write(root_ / "net/1200S/sub/1234.P01", "network\n");
  EXPECT_FALSE(ParamFile_n::fetchParameterFile("sub/1234.P01", "ZK1200SAS FC    ", root()));
  const std::string net = (root_ / "net").string();
  EXPECT_THAT(takeLines(), ElementsAre("Copying file " + net + "/1200S/sub/1234.P01 to local.",
                                       "!-EXPLICIT ERROR-! Could not copy parameter file " + net +
                                           "/1200S/sub/1234.P01 to sub/1234.P01."));
  EXPECT_THAT(localFiles(), IsEmpty());
}

}  // namespace
