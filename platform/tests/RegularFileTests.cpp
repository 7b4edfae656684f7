#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/RegularFile.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PlatformRegularFile, OpensRegularFilesInTheModesOfFopen) {
  zkvtest::ScratchFolder folder;
  const std::string name = (folder / "data.bin").string();

  std::FILE* file = platform::openDataFile(name, "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("abcdef", file);
  std::fclose(file);

  file = platform::openDataFile(name, "r+b");  // update keeps the other bytes
  ASSERT_NE(file, nullptr);
  std::fseek(file, 2, SEEK_SET);
  std::fputs("XY", file);
  std::fclose(file);
  EXPECT_EQ(contents(name), "abXYef");

  file = platform::openDataFile(name, "a");
  ASSERT_NE(file, nullptr);
  std::fputs("!", file);
  std::fclose(file);
  EXPECT_EQ(contents(name), "abXYef!");

  // Exclusive creation never replaces an existing file.
  EXPECT_EQ(platform::openDataFile(name, "wbx"), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(contents(name), "abXYef!");

  EXPECT_EQ(platform::openDataFile((folder / "missing").string(), "r"), nullptr);
  EXPECT_EQ(platform::openDataFile(name, "q"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(platform::openDataFile(name, ""), nullptr);
}

TEST(PlatformRegularFile, RefusesDeviceNodesFifosAndFoldersWithoutBlocking) {
  zkvtest::ScratchFolder folder;
  const fs::path fifo = folder / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO without a writer would block an ordinary open for reading (and one
  // without a reader an open for writing): the test returning at all shows it does not.
  for (const std::string& name : {fifo.string(), folder.path().string(), std::string("/dev/null")}) {
    for (const char* mode : {"r", "rb", "w", "r+b", "wbx", "a+"}) {
      std::FILE* file = platform::openDataFile(name, mode);
      EXPECT_EQ(file, nullptr) << name << " " << mode;
      if (file != nullptr) std::fclose(file);
    }
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
