/*
 * Checks that lock objects of the same name exclude each other through a file in the runtime
 * folder, and how that folder is chosen. The lock tests point XDG_RUNTIME_DIR at a scratch folder
 * in SetUp, which has to happen before a lock is made because the lock file is placed there.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/NamedLock.h"
#include "platform/UserFolders.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NamedLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folder.
    folder_ = fs::temp_directory_path() / ("zkv-lock-test-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    runtime_.set(folder_.string());
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  zkvtest::ScopedEnvironment runtime_{"XDG_RUNTIME_DIR", std::nullopt};
};

TEST_F(NamedLockTest, TwoHoldersInOneProcessExcludeEachOther) {
  platform::NamedLock first("CorvaleBTMutex");
  platform::NamedLock second("CorvaleBTMutex");
  ASSERT_TRUE(first.isOpen()) << first.problem();
  ASSERT_TRUE(second.isOpen());
  EXPECT_TRUE(fs::exists(folder_ / "CorvaleBTMutex.lock"));
  ASSERT_TRUE(first.lock(0ms));
  EXPECT_FALSE(second.lock(20ms));  // held elsewhere: the wait gives up at its time-out
  first.unlock();
  EXPECT_TRUE(second.lock(0ms));
  EXPECT_TRUE(second.held());
}

TEST_F(NamedLockTest, AWaiterGetsTheLockOnceItIsReleased) {
  platform::NamedLock holder("CorvaleBTMutex");
  ASSERT_TRUE(holder.lock(0ms));
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    platform::NamedLock other("CorvaleBTMutex");
    got = other.lock(10s);
  });
  // Gives the waiter time to block. If it starts later than this, it finds the lock free and the
  // test still passes.
  std::this_thread::sleep_for(20ms);
  holder.unlock();
  waiter.join();
  EXPECT_TRUE(got);
}

TEST_F(NamedLockTest, ClosingReleasesTheLock) {
  {
    // Nothing calls unlock here, so the end of the scope has to release the lock.
    platform::NamedLock holder("CorvaleBTMutex");
    ASSERT_TRUE(holder.lock(0ms));
  }
  platform::NamedLock next("CorvaleBTMutex");
  EXPECT_TRUE(next.lock(0ms));
}

TEST_F(NamedLockTest, ALinkInPlaceOfTheFileIsRefused) {
  const fs::path target = folder_ / "elsewhere";
  std::ofstream(target) << "x";
  // The target exists and is an ordinary file, so the refusal is due to the link and not to a
  // failed open.
  fs::create_symlink(target, folder_ / "CorvaleBTMutex.lock");
  platform::NamedLock lock("CorvaleBTMutex");
  EXPECT_FALSE(lock.isOpen());
  EXPECT_FALSE(lock.lock(0ms));
  EXPECT_FALSE(lock.problem().empty());
}

TEST(RuntimeFolder, WithoutTheVariableItIsOurOwnPrivateFolderUnderTmp) {
  zkvtest::ScopedEnvironment runtime{"XDG_RUNTIME_DIR", "relative/not/used"};
  std::string problem;
  const auto folder = platform::runtimeFolder(&problem);
  ASSERT_TRUE(folder) << problem;
  EXPECT_EQ(folder->string(), "/tmp/zkv-" + std::to_string(::getuid()));
  struct stat info {};
  // lstat does not follow links, so a link in place of the folder would fail the directory check
  // below.
  ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The mask 077 covers the group and other bits; none of them may be set.
  EXPECT_EQ(info.st_mode & 077, 0u);
  EXPECT_EQ(info.st_uid, ::getuid());
}

TEST(RuntimeFolder, TheVariableWinsWhenItHoldsAnAbsolutePath) {
  zkvtest::ScopedEnvironment runtime{"XDG_RUNTIME_DIR", "/run/user/4242"};
  EXPECT_EQ(platform::runtimeFolder()->string(), "/run/user/4242");
}

}  // namespace
