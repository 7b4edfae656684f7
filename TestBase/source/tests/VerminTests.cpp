// The version registry: the library's own records in key order, the listings, and
// the registry's life from the first record to the last. Tests that need it empty
// take the library's records out and put them back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "TestBase/source/tests/TestBaseFixture.h"
#include "TestBase/source/vermin.h"

namespace {

using ::testing::ElementsAre;

// Keeps the order of the records, which is what the tests compare; each pointer is dereferenced,
// so the list must hold no null.
std::vector<std::string> namesOf(const VerminRegistry::VerminVec& records) {
  std::vector<std::string> names;
  for (const CVermin* r : records) names.emplace_back(r->name());
  return names;
}

// The registry is shared by the whole process, so a test that empties it must restore it for the
// tests that follow.
class Vermin : public tbtest::TestBaseTest {
 protected:
  // Takes the library's records out for the test and puts them back after.
  void withoutLibraryRecords() {
    // The loop walks this saved copy, because each removal changes the registry itself.
    library_ = VerminRegistry::entries();
    for (const CVermin* r : library_) VerminRegistry::removeEntry(r);
  }
  // Runs after the test body's own records are destroyed. library_ is empty unless
  // withoutLibraryRecords() was called, so other tests add nothing twice. Adding in the saved
  // order keeps records of equal rank in their old sequence.
  ~Vermin() override {
    for (const CVermin* r : library_) VerminRegistry::add(r);
  }

 private:
  VerminRegistry::VerminVec library_;
};

TEST_F(Vermin, EveryLibraryFileListsItsPathAndRevisionInKeyOrder) {
  const VerminRegistry::VerminVec records = VerminRegistry::entries();
  const std::vector<std::string> names = namesOf(records);
  EXPECT_THAT(names, ::testing::Contains("TestBase/source/vermin.cpp"));
  EXPECT_THAT(names, ::testing::Contains("TestBase/source/Buffer/CBufferAccessMem.cpp"));
  const std::regex revision(R"(\$Revision: [0-9a-f]+ \$|UndefinedVersion)");
  std::size_t previous = 0;
  for (const CVermin* r : records) {
    SCOPED_TRACE(r->name());
    const std::size_t rank = verminRank(r->name());
    // A rank equal to the size of kVerminOrder means the name is not listed, so every library
    // record must have an entry there.
    EXPECT_LT(rank, kVerminOrder.size());
    // Equal ranks are allowed; only a step back breaks the order.
    EXPECT_GE(rank, previous);
    previous = rank;
    EXPECT_TRUE(std::regex_match(r->version(), revision)) << r->version();
  }
}

TEST_F(Vermin, ListingsIndentEveryLine) {
  withoutLibraryRecords();
  const CVermin a("TestBase/source/cioto.cpp", "$Revision: 1.10 $");
  // Null name and version are replaced by the two Undefined texts, and the unlisted name sorts
  // last.
  const CVermin b(nullptr, nullptr);
  VerminRegistry::log();
  EXPECT_EQ(takeLog(), "\n$Revision: 1.10 $, TestBase/source/cioto.cpp\nUndefinedVersion, UndefinedName");
  VerminRegistry::log(4);
  EXPECT_EQ(takeLog(), "\n    $Revision: 1.10 $, TestBase/source/cioto.cpp\n    UndefinedVersion, UndefinedName");

  testing::internal::CaptureStderr();
  VerminRegistry::fprintf();
  // Here the line break ends each record, while log() puts it before each one.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "$Revision: 1.10 $, TestBase/source/cioto.cpp\nUndefinedVersion, UndefinedName\n");
}

TEST_F(Vermin, RecordsListInKeyOrderWhateverOrderTheyAreMadeIn) {
  withoutLibraryRecords();
  // The two tools records are not in the order table, so they share the last rank and stay in the
  // order they were made: second.cpp before first.cpp, not alphabetical.
  const CVermin unlisted1("tools/second.cpp", nullptr);
  const CVermin last("TestBase/source/modepage/CMPRegisterTbl.cpp", nullptr);
  const CVermin middle("TestBase/source/vermin.cpp", nullptr);
  const CVermin unlisted2("tools/first.cpp", nullptr);
  const CVermin first("PlugIns/TestBasePlugIn/dlist.cpp", nullptr);
  EXPECT_THAT(namesOf(VerminRegistry::entries()),
              ElementsAre("PlugIns/TestBasePlugIn/dlist.cpp", "TestBase/source/vermin.cpp",
                          "TestBase/source/modepage/CMPRegisterTbl.cpp", "tools/second.cpp", "tools/first.cpp"));
}

TEST_F(Vermin, TheRegistryLivesFromTheFirstRecordToTheLast) {
  withoutLibraryRecords();
  EXPECT_FALSE(VerminRegistry::exists());
  // Listing without a registry is allowed and writes nothing to either output.
  VerminRegistry::log();
  testing::internal::CaptureStderr();
  VerminRegistry::fprintf();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(takeLog(), "");
  {
    const CVermin one("TestBase/source/namemap.cpp", nullptr);
    const CVermin two("TestBase/source/cioto.cpp", nullptr);
    EXPECT_TRUE(VerminRegistry::exists());
    VerminRegistry::removeEntry(&one);
    VerminRegistry::removeEntry(&one);  // the second changes nothing
    EXPECT_THAT(namesOf(VerminRegistry::entries()), ElementsAre("TestBase/source/cioto.cpp"));
  }
  // Record two was never removed by hand, so its destruction took it out and ended the registry;
  // one was destroyed when already out.
  EXPECT_FALSE(VerminRegistry::exists());
  // A new record brings the registry back after it has ended.
  const CVermin again("TestBase/source/namemap.cpp", nullptr);
  EXPECT_THAT(namesOf(VerminRegistry::entries()), ElementsAre("TestBase/source/namemap.cpp"));
  EXPECT_TRUE(VerminRegistry::init());

  testing::internal::CaptureStderr();
  // Null is refused with a message on stderr that has no line break at its end.
  VerminRegistry::add(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "VerminRegistry::add(CVermin const *vermin): Received NULL PTR");
}

TEST(VerminRank, NamesWithoutTheirExtension) {
  EXPECT_EQ(verminRank("PlugIns/TestBasePlugIn/dlist.cpp"), 0u);
  // The extension may be left out, but the rest must be the full path: "Buffer/log.cpp" below does
  // not match the entry that ends with it and gets the unlisted rank.
  EXPECT_EQ(verminRank("TestBase/source/modepage/CMPRegisterTbl"), 108u);
  EXPECT_EQ(verminRank("TestBase/source/Buffer/log.cpp"), 20u);
  EXPECT_EQ(verminRank("Buffer/log.cpp"), kVerminOrder.size());
  EXPECT_EQ(verminRank("UndefinedName"), kVerminOrder.size());
}

}  // namespace
