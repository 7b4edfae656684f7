// Two sessions working on Dravol data at once: each session's plug-in keeps its own
// container, so one session's parse, unload or end leaves the other's data alone.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "engine/InputEngine.h"
#include "engine/Threadleton.h"
#include "tests/ScriptRunner.h"

namespace {

const std::string kBlob = std::string(ZKV_SOURCE_DIR) + "/tests/scripts/dravol/drive.bin";

// A session on a thread of its own that runs one command at a time: run() hands
// the command over and returns once the session waits for the next.
class SteppedSession {
 public:
  explicit SteppedSession(std::uint32_t id) {
    options_.sessionId = id;
    options_.waitWhenIdle = true;
    options_.idle = [this](Threadleton& context) {
      std::lock_guard lock(mutex_);
      context_ = &context;
      ++idles_;
      changed_.notify_all();
    };
    thread_ = std::thread([this] { result_ = zkvtest::runCommands({}, options_); });
    waitForIdle(1);
  }
  ~SteppedSession() { finish(); }

  void run(const std::string& command) {
    std::uint32_t before = 0;
    Threadleton* context = nullptr;
    {
      std::lock_guard lock(mutex_);
      before = idles_;
      context = context_;
    }
    context->inputEngine()->deliver(zkvtest::commandText(command));
    waitForIdle(before + 1);
  }

  // Ends the session (its plug-ins are destroyed) and gives its output.
  const zkvtest::RunResult& finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        context_->terminate();
      }
      thread_.join();
    }
    return result_;
  }

 private:
  void waitForIdle(std::uint32_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return idles_ >= count; });
  }

  zkvtest::RunOptions options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Threadleton* context_ = nullptr;
  std::uint32_t idles_ = 0;
  std::thread thread_;
  zkvtest::RunResult result_;
};

std::string loadAndParse(const char* who) {
  return "uint8 blob[2048]; loadbinbuf(\"" + kBlob + "\", blob, filesize(\"" + kBlob + "\")); printf(\"" + who +
         " parse %d\\n\", ParseDravol(blob))";
}

TEST(DravolSessions, OneSessionsUnloadAndEndLeaveTheOthersDataReadable) {
  SteppedSession a(1);
  SteppedSession b(2);
  a.run(loadAndParse("A"));
  b.run(loadAndParse("B"));
  b.run("printf(\"B set %d\\n\", SetDVNum(\"CacheSize\", 2))");
  a.run("printf(\"A %llu\\n\", GetDVNum(\"CacheSize\"))");
  b.run("printf(\"B %llu\\n\", GetDVNum(\"CacheSize\"))");
  a.run("UnloadDravol(); printf(\"A loaded %d\\n\", DVSH())");
  b.run("printf(\"B %llu\\n\", GetDVNum(\"CacheSize\"))");
  // A parses again and ends: its plug-in goes with its container.
  a.run("printf(\"A parse %d\\n\", ParseDravol(blob))");
  const zkvtest::RunResult& first = a.finish();
  b.run("printf(\"B %llu %s\\n\", GetDVNum(\"CacheSize\"), GetDVAscii(\"VendorTag\"))");
  const zkvtest::RunResult& second = b.finish();

  EXPECT_EQ(first.session, "A parse 0\nA 4660\nA loaded 0\nA parse 0\n");
  EXPECT_EQ(first.global, "Error: DVSH - No dravol data loaded\n");
  EXPECT_EQ(second.session, "B parse 0\nB set 1\nB 2\nB 2\nB 2 CACHE01\n");
  EXPECT_EQ(second.global, "");
}

TEST(DravolSessions, SessionsParseChangeAndUnloadAtTheSameTime) {
  // Each session parses its own buffer over and over, sets a value of its own and
  // reads it back, while the other does the same.
  auto loop = [](const char* who, int offset) {
    const std::string o = std::to_string(offset);
    return std::vector<std::string>{
        loadAndParse(who),
        "uint32 i; uint32 good; for (i = 0; i < 40; i++) { ParseDravol(blob); SetDVNum(\"CacheSize\", i + " + o +
            "); if (GetDVNum(\"CacheSize\") == i + " + o + ") good++; UnloadDravol(); }",
        std::string("printf(\"") + who + " %u\\n\", good)"};
  };
  zkvtest::RunOptions firstSession;
  zkvtest::RunOptions secondSession;
  secondSession.sessionId = 2;
  zkvtest::RunResult a;
  zkvtest::RunResult b;
  std::thread first([&] { a = zkvtest::runCommands(loop("A", 100), firstSession); });
  std::thread second([&] { b = zkvtest::runCommands(loop("B", 200), secondSession); });
  first.join();
  second.join();
  EXPECT_EQ(a.session, "A parse 0\nA 40\n");
  EXPECT_EQ(b.session, "B parse 0\nB 40\n");
  EXPECT_EQ(a.global + b.global, "");
}

}  // namespace
