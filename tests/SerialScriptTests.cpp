// Serial scripts end to end: the headless engine with the built-in plug-ins runs each
// script of tests/serial/ while the test plays the peer on the master side of the
// pseudo-terminals that COM 7 and COM 1 are mapped to.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <atomic>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/Threadleton.h"
#include "platform/SerialPortMap.h"
#include "sim/Lab.h"
#include "tests/ScriptRunner.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

namespace fs = std::filesystem;
using zkvtest::ScopedEnvironment;
using namespace std::chrono_literals;

const fs::path kScripts = ZKV_SERIAL_SCRIPT_DIR;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

class SerialScript : public ::testing::Test {
 protected:
  ~SerialScript() override { platform::SerialPortMap::install(nullptr); }

  void mapPorts() {
    auto map = std::make_shared<platform::SerialPortMap>();
    map->addSource(nlohmann::json::object({{"COM7", com7_.slavePath()}, {"COM1", com1_.slavePath()}}), "test");
    platform::SerialPortMap::install(std::move(map));
  }

  // Runs tests/serial/<name>.qx and compares its output with <name>.expected, after
  // `folder` (when given) has become "<config>".
  void expectOutput(const std::string& name, const fs::path& folder = {}) {
    zkvtest::ExpectedOutput expected;
    std::string error;
    ASSERT_TRUE(zkvtest::parseExpected(readFile(kScripts / (name + ".expected")), expected, error)) << error;
    zkvtest::RunResult result = zkvtest::runScript(kScripts / (name + ".qx"));
    replaceAll(result.global, kScripts.string(), "<scripts>");
    replaceAll(result.global, folder.string(), "<config>");
    EXPECT_TRUE(result.loopEnded);
    EXPECT_EQ(result.global, expected.global) << "global output of " << name;
    EXPECT_EQ(result.session, expected.session) << "session output of " << name;
    if (HasFailure()) {
      std::cout << "---- actual output of " << name << " ----\n"
                << zkvtest::formatExpected({result.global, result.session}) << "---- end ----\n";
    }
  }

  zkvtest::PtyPair com7_;
  zkvtest::PtyPair com1_;
};

TEST_F(SerialScript, SessionTalksToThePeerAndReadsBackItsSettings) {
  mapPorts();
  std::string heard;
  std::thread peer([&] {
    heard = com7_.receive(5);
    if (heard == "hello") com7_.send("ping");
  });
  expectOutput("serial_session");
  peer.join();
  EXPECT_EQ(heard, "hello");
  // The closed port sent nothing more.
  EXPECT_EQ(com7_.receive(1, 50ms), "");
}

TEST_F(SerialScript, OpenWithoutArgumentOpensComOneAfterAReset) {
  mapPorts();
  expectOutput("serial_default_port");
  EXPECT_EQ(com1_.receive(3), "one");
  EXPECT_EQ(com7_.receive(1, 50ms), "");
}

TEST_F(SerialScript, SizesBeyondTheBufferStopTheScript) {
  mapPorts();
  expectOutput("serial_send_beyond");
  EXPECT_EQ(com7_.receive(1, 50ms), "");
  com7_.send("queued");
  expectOutput("serial_receive_beyond");
}

// A send held by flow control waits for no time-out of its own, but an abort ends it.
TEST_F(SerialScript, AbortEndsASendHeldByFlowControl) {
  mapPorts();
  std::promise<Threadleton*> ready;
  std::promise<void> aborted;
  zkvtest::RunOptions options;
  options.engineReady = [&](Threadleton& context) { ready.set_value(&context); };
  // The engine stays until the abort has returned, as the console's engine gate
  // keeps it.
  options.beforeTeardown = [&](Threadleton&) { aborted.get_future().wait(); };
  zkvtest::RunResult result;
  std::thread session([&] { result = zkvtest::runScript(kScripts / "serial_held_write.qx", {}, options); });
  Threadleton* context = ready.get_future().get();
  // Once the script has turned on XON/XOFF, XOFF and then "go".
  const auto slaveLine = [&] {
    termios t{};
    ::tcgetattr(com7_.slave(), &t);
    return t;
  };
  while ((slaveLine().c_iflag & IXON) == 0) std::this_thread::sleep_for(1ms);
  com7_.send("\x13go");
  // The script has read "go" when the slave's input is empty again; then it sends.
  const auto queued = [&] {
    int count = 0;
    ::ioctl(com7_.slave(), TIOCINQ, &count);
    return count;
  };
  while (queued() != 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(200ms);
  context->forceAbort();
  aborted.set_value();
  // Should the abort go unnoticed, XON releases the send so the test fails instead of hanging.
  std::atomic<bool> ended{false};
  std::thread guard([&] {
    for (int i = 0; i < 300 && !ended; ++i) std::this_thread::sleep_for(100ms);
    if (!ended) com7_.send("\x11");
  });
  session.join();
  ended = true;
  guard.join();
  EXPECT_TRUE(result.loopEnded);
  EXPECT_EQ(result.session, "open=0\nxonxoff=0\ngo=0\n") << result.global;
  EXPECT_EQ(com7_.receive(1, 50ms), "");  // still held: nothing reached the peer
  EXPECT_EQ(result.global, "Script terminated by user or other session.\n");
}

TEST_F(SerialScript, MalformedMapFileIsReportedOnceAndTheLabStillMaps) {
  const fs::path folder = fs::path(::testing::TempDir()) / ("zkv-serial-map-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "ZKV");
  std::ofstream(folder / "ZKV" / "serial-ports.json") << R"({"COM1": "/dev/null", "COM0": "/dev/ttyS0"})";
  const nlohmann::json ports = nlohmann::json::object({{"COM7", com7_.slavePath()}});
  const nlohmann::json instruments = nlohmann::json::object({{"serial_ports", ports}});
  std::ofstream(folder / "lab.json") << nlohmann::json::object({{"zkv_lab", 1}, {"instruments", instruments}}).dump();
  ScopedEnvironment config("XDG_CONFIG_HOME", folder.string());
  ASSERT_EQ(sim::startLab((folder / "lab.json").string().c_str()), std::nullopt);
  expectOutput("serial_map_problem", folder);
  sim::startLab(nullptr);
  fs::remove_all(folder);
}

}  // namespace
