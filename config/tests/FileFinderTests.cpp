/*
 * Checks the script search against real files in a scratch directory tree. The fixture makes a
 * folder of that tree the working directory, because bare names and the fixed script folders are
 * resolved relative to it, and gives each test its own configuration. The program's TestScripts
 * folder lies outside the tree, so the order test uses a unique file name there and cleans up
 * after itself.
 */
#include "config/FileFinder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/ConsoleConfig.h"
#include "tests/support/ConsoleConfigOverride.h"
#include "tests/support/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// Process id, counter and random number together keep test processes that share the program folder
// from meeting each other's files.
std::string uniqueName(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  return prefix + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(random());
}

void writeFile(const fs::path& path) {
  // A bare name has an empty parent path, which is no folder to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  std::ofstream(path) << "// script\n";
}

// A private directory tree that is also the working directory while a test runs.
class FileFinderTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "cwd");
    // Must be read before the change below, or TearDown would return to the scratch tree.
    saved_ = fs::current_path();
    fs::current_path(root_ / "cwd");
  }
  void TearDown() override {
    // Runs before the members are destroyed, so the process has left the tree when scratch_ goes
    // away.
    fs::current_path(saved_);
  }

  std::string dir(const std::string& name) const { return (root_ / name).string(); }

  const zkvtest::ScratchFolder scratch_{"zkv_finder"};
  // Initialised from scratch_, so it has to be declared after it.
  const fs::path root_ = scratch_.path();
  fs::path saved_;
  ConsoleConfig config_;
};

TEST_F(FileFinderTest, SearchOrder) {
  config_.searchPaths = {dir("p1"), dir("p2")};
  config_.environmentPaths = {dir("e1")};
  const std::vector<std::string> extras = {"samples", "regression"};
  const std::string name = uniqueName("order_") + ".qx";
  const std::string programFolder = config_.programDirectory() + "TestScripts";
  ASSERT_FALSE(config_.programDirectory().empty());

  // Lists all 19 candidates in search order: two "/p" paths, the name, one environment path, three
  // for each of the four fixed folders, the program folder and the two extras.
  std::vector<std::string> expected = {dir("p1") + "/" + name, dir("p2") + "/" + name, name,
                                       dir("e1") + "/" + name};
  for (const char* folder : {"./scripts/", "./Scripts/", "./TestS~0C/", "./TestScripts/"}) {
    expected.push_back(folder + name);
    expected.push_back(std::string(folder) + "samples/" + name);
    expected.push_back(std::string(folder) + "regression/" + name);
  }
  expected.push_back(programFolder + "/" + name);
  expected.push_back("samples/" + name);
  expected.push_back("regression/" + name);

  // Recorded before the files are written, since writing creates the folder.
  const bool madeProgramFolder = !fs::exists(programFolder);
  for (const auto& candidate : expected) writeFile(candidate);

  // Each candidate wins while it exists; taking it away reveals the next one.
  FileFinder finder(config_);
  // This needs a case-sensitive file system: "./scripts/" and "./Scripts/" must hold separate
  // files, or removing one would take the other along.
  for (const auto& candidate : expected) {
    std::string found;
    EXPECT_EQ(finder.findScript(name, extras, found), 0);
    EXPECT_EQ(found, candidate);
    fs::remove(candidate);
  }
  std::string found = "stale";
  EXPECT_EQ(finder.findScript(name, extras, found), 1);
  EXPECT_EQ(found, name);

  std::error_code ec;
  // remove deletes only an empty folder; the error code lets it fail quietly when something else
  // is still inside.
  if (madeProgramFolder) fs::remove(programFolder, ec);
}

TEST_F(FileFinderTest, AbsoluteNames) {
  const fs::path absolute = root_ / "abs" / "x.qx";
  writeFile(absolute);
  config_.searchPaths = {dir("p1")};
  FileFinder finder(config_);

  std::string found;
  EXPECT_EQ(finder.findScript(absolute.string(), {}, found), 0);
  EXPECT_EQ(found, absolute.string());

  // A "/p" directory joined with the absolute name comes first when it opens.
  writeFile(root_ / "p1" / absolute.relative_path());
  EXPECT_EQ(finder.findScript(absolute.string(), {}, found), 0);
  EXPECT_EQ(found, dir("p1") + "/" + absolute.string());
}

// A hit is returned with '/', while a miss returns the name with its backslash.
TEST_F(FileFinderTest, BackslashesCountAsSlashes) {
  writeFile("sub/x.qx");
  writeFile("./scripts/lib/more/y.qx");
  FileFinder finder(config_);

  std::string found;
  EXPECT_EQ(finder.findScript("sub\\x.qx", {}, found), 0);
  EXPECT_EQ(found, "sub/x.qx");
  EXPECT_EQ(finder.findScript("y.qx", {"lib\\more"}, found), 0);
  EXPECT_EQ(found, "./scripts/lib/more/y.qx");

  EXPECT_EQ(finder.findScript("sub\\none.qx", {}, found), 1);
  EXPECT_EQ(found, "sub\\none.qx");
}

TEST_F(FileFinderTest, OnlyRegularFilesAreAccepted) {
  fs::create_directories("dir.qx");
  writeFile("./scripts/dir.qx");
  FileFinder finder(config_);

  EXPECT_EQ(finder.checkFile("dir.qx"), 1);
  EXPECT_EQ(finder.checkFile("./scripts/dir.qx"), 0);
  EXPECT_EQ(finder.checkFile("missing.qx"), 1);
  EXPECT_EQ(finder.checkFile(""), 1);
  // The owner may read and write the pipe, so its type and not its permissions must cause the
  // refusal.
  ASSERT_EQ(::mkfifo("pipe.qx", 0600), 0);
  EXPECT_EQ(finder.checkFile("pipe.qx"), 1);  // must not block waiting for a writer

  std::string found;
  // The directory of the same name comes up first, as the name itself, and must not end the
  // search.
  EXPECT_EQ(finder.findScript("dir.qx", {}, found), 0);
  EXPECT_EQ(found, "./scripts/dir.qx");
}

TEST_F(FileFinderTest, SearchPathText) {
  const std::string program = config_.programDirectory() + "TestScripts;";
  FileFinder empty(config_);
  EXPECT_EQ(empty.buildSearchPath({}), ".;./scripts/;./Scripts/;./TestS~0C/;./TestScripts/;" + program);

  config_.searchPaths = {"/p1", "/p2"};
  config_.environmentPaths = {"/env"};
  FileFinder finder(config_);
  std::string text = "stale";
  finder.buildSearchPath(text, {"samples", "a\\b"});
  // The fixed folders keep their trailing slash, while the joined extras have none.
  EXPECT_EQ(text,
            "/p1;/p2;.;/env;"
            "./scripts/;./scripts/samples;./scripts/a/b;"
            "./Scripts/;./Scripts/samples;./Scripts/a/b;"
            "./TestS~0C/;./TestS~0C/samples;./TestS~0C/a/b;"
            "./TestScripts/;./TestScripts/samples;./TestScripts/a/b;" +
                program);
}

TEST(FileFinderDefaultTest, UsesTheProcessWideConfiguration) {
  const ConsoleConfigOverride config;
  config->reset();
  config->searchPaths = {"/from-instance"};
  // rfind with position 0 can match only at the start, so the rest of the text, which depends on
  // the program's location, is left open.
  EXPECT_EQ(FileFinder().buildSearchPath({}).rfind("/from-instance;.;", 0), 0u);
}

}  // namespace
