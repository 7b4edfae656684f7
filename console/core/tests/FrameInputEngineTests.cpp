#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console/core/BinarySemaphore.h"
#include "console/core/ConsoleEventQueue.h"
#include "console/core/tests/ConsoleTestSupport.h"
#include "console/core/FrameInputEngine.h"

namespace fs = std::filesystem;

namespace {

struct Read {
  int result;
  std::string line;
  bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Read& read) {
  return out << "{" << read.result << ", \"" << read.line << "\"}";
}

Read next(FrameInputEngine& engine) {
  Read read{-1, "junk"};
  read.result = engine.getLine(read.line);
  return read;
}

TEST(BinarySemaphore, CountNeverRisesAboveOne) {
  BinarySemaphore semaphore;
  EXPECT_FALSE(semaphore.tryWait());
  semaphore.post();
  semaphore.post();
  EXPECT_TRUE(semaphore.tryWait());
  EXPECT_FALSE(semaphore.tryWait());
  EXPECT_FALSE(semaphore.waitFor(std::chrono::milliseconds(0)));
}

// The GUI side answers every "session ready" with the next command of a list, as
// the main window hands over the session's queue.
TEST(FrameInputEngine, CommandsThenExecuteThenReadyUntilTerminate) {
  console_test::TestGui gui;
  FrameInputEngine engine(&gui.mainWindow, 5);
  std::deque<std::string> commands{"run a.qx;", "x = 1;", "terminate"};
  gui.setRequestHandler([&](const ConsoleEvent& event) {
    ASSERT_EQ(event.id, ID_SESSION_READY);
    ASSERT_FALSE(commands.empty());
    engine.deliver(commands.front());
    commands.pop_front();
  });

  std::vector<Read> reads;
  console_test::Worker worker(5, [&] {
    for (;;) {
      reads.push_back(next(engine));
      if (reads.back().line == "terminate") break;
    }
  });
  worker.join();
  gui.stop();

  EXPECT_EQ(reads,
            (std::vector<Read>{{0, "run a.qx;"}, {0, "execute"}, {0, "x = 1;"}, {0, "execute"}, {0, "terminate"}}));
  const std::vector<ConsoleEvent> requests = gui.requests();
  ASSERT_EQ(requests.size(), 3U);
  for (const ConsoleEvent& request : requests) {
    EXPECT_EQ(request.sessionId, 5);
    EXPECT_EQ(request.record, nullptr);
  }
}

TEST(FrameInputEngine, TwoDeliveriesBeforeTheWaitGiveTheSecondOnce) {
  ConsoleEventQueue mainWindow;
  FrameInputEngine engine(&mainWindow, 1);
  engine.deliver("first;");
  engine.deliver("second;");
  EXPECT_EQ(next(engine), (Read{0, "second;"}));
  EXPECT_EQ(next(engine), (Read{0, "execute"}));
  EXPECT_EQ(mainWindow.size(), 1U);

  // The second post did not leave a second count behind: the next read asks the GUI
  // again and waits for a new delivery.
  std::future<Read> read = std::async(std::launch::async, [&] { return next(engine); });
  ASSERT_TRUE(mainWindow.waitAndTake(std::chrono::seconds(20)));  // the first request
  ASSERT_TRUE(mainWindow.waitAndTake(std::chrono::seconds(20)));  // asked again
  engine.deliver("third;");
  EXPECT_EQ(read.get(), (Read{0, "third;"}));
}

TEST(FrameInputEngine, TerminateIsNotFollowedByExecute) {
  ConsoleEventQueue mainWindow;
  FrameInputEngine engine(&mainWindow, 1);
  engine.deliver("terminate");
  EXPECT_EQ(next(engine), (Read{0, "terminate"}));
  EXPECT_FALSE(engine.nextIsExecute());
  std::future<Read> read = std::async(std::launch::async, [&] { return next(engine); });
  ASSERT_TRUE(mainWindow.waitAndTake(std::chrono::seconds(20)));
  ASSERT_TRUE(mainWindow.waitAndTake(std::chrono::seconds(20)));  // asks for a command, no "execute"
  engine.deliver("y;");
  EXPECT_EQ(read.get(), (Read{0, "y;"}));
}

// Without a main window nothing is posted, and a delivery still wakes the worker.
TEST(FrameInputEngine, WaitsForADeliveryWithoutAMainWindow) {
  FrameInputEngine engine(nullptr, 1);
  std::future<Read> read = std::async(std::launch::async, [&] { return next(engine); });
  engine.deliver("z;");
  EXPECT_EQ(read.get(), (Read{0, "z;"}));
}

class FrameInputEngineScript : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ =
        fs::temp_directory_path() / ("zkv_frame_input_" + std::to_string(::getpid()) + "_" + std::to_string(random()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string script(const std::string& name, const std::string& bytes) {
    const fs::path path = root_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  fs::path root_;
};

// A run opens a file: its lines come first, then the end of the file, then
// "execute"; only then is the GUI asked for the next command.
TEST_F(FrameInputEngineScript, FileLinesThenEndThenExecuteThenReady) {
  ConsoleEventQueue mainWindow;
  FrameInputEngine engine(&mainWindow, 2);
  engine.deliver("run s.qx;");
  EXPECT_EQ(next(engine), (Read{0, "run s.qx;"}));
  EXPECT_EQ(mainWindow.size(), 1U);
  ASSERT_EQ(engine.openScript(script("s.qx", "int a;\na = 2;"), {}), 0);
  EXPECT_EQ(next(engine), (Read{0, "int a;"}));
  EXPECT_EQ(next(engine), (Read{0, "a = 2;"}));
  const Read end = next(engine);
  EXPECT_EQ(end.result, SCRIPT_NO_FILE);
  EXPECT_EQ(engine.openFileCount(), 0U);
  EXPECT_EQ(next(engine), (Read{0, "execute"}));
  EXPECT_EQ(mainWindow.size(), 1U);  // no request while lines were pending

  engine.deliver("terminate");
  EXPECT_EQ(next(engine), (Read{0, "terminate"}));
  EXPECT_EQ(mainWindow.size(), 2U);
}

}  // namespace
