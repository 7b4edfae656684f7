/*
 * Checks how COM numbers become device paths. A number without an entry gives /dev/ttyS and the
 * number less one; JSON sources override that, a later source wins over an earlier one, and a
 * source that breaks a rule is dropped whole with its reason kept. The file tests build their
 * settings and device folders in a scratch folder and set XDG_CONFIG_HOME before they ask for the
 * current map. That map is shared by the process and built once, so the fixture clears it after
 * each test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/SerialPortMap.h"
#include "platform/UserFolders.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

namespace fs = std::filesystem;
using platform::SerialPortMap;

// One source text with the answers the map must give after reading it. An empty list of paths
// means that the reason alone is checked.
struct MapCase {
  const char* text;
  // The ports looked up and the paths they must give.
  std::vector<std::pair<std::uint32_t, std::string>> paths;
  // The reason the source was ignored, empty when it was taken.
  std::string problem;
};

// Port numbers run from 1 to 4294967295, the largest 32-bit value, so 4294967296 is refused. A
// leading zero is refused too: "COM07" is no entry for port 7, which keeps its default ttyS6. The
// cut-off text is 24 characters long, so its error is reported at column 25, where the next
// character was expected.
const MapCase kMapCases[] = {
    {R"({"COM7": "/dev/ttyUSB0"})", {{7, "/dev/ttyUSB0"}, {1, "/dev/ttyS0"}, {8, "/dev/ttyS7"}}, ""},
    {R"({"COM12": "/dev/serial/by-id/usb-x", "COM1": "/dev/ttyACM0"})",
     {{12, "/dev/serial/by-id/usb-x"}, {1, "/dev/ttyACM0"}},
     ""},
    {R"({"COM4294967295": "/dev/ttyUSB9"})", {{4294967295U, "/dev/ttyUSB9"}}, ""},
    {"{}", {{3, "/dev/ttyS2"}}, ""},
    // A source that breaks a rule is ignored whole: its good entries too.
    {R"({"COM2": "/dev/ttyUSB0", "com7": "/dev/ttyUSB1"})", {{2, "/dev/ttyS1"}, {7, "/dev/ttyS6"}},
     R"(key "com7" is not COM and a port number from 1)"},
    {R"({"COM0": "/dev/ttyUSB0"})", {}, R"(key "COM0" is not COM and a port number from 1)"},
    {R"({"COM07": "/dev/ttyUSB0"})", {{7, "/dev/ttyS6"}}, R"(key "COM07" is not COM and a port number from 1)"},
    {R"({"COM4294967296": "/dev/x"})", {}, R"(key "COM4294967296" is not COM and a port number from 1)"},
    {R"({"COM": "/dev/x"})", {}, R"(key "COM" is not COM and a port number from 1)"},
    {R"({"COM 3": "/dev/x"})", {}, R"(key "COM 3" is not COM and a port number from 1)"},
    {R"({"COM3": "dev/ttyUSB0"})", {{3, "/dev/ttyS2"}},
     R"(the value of "COM3" is not an absolute path: "dev/ttyUSB0")"},
    {R"({"COM3": ""})", {}, R"(the value of "COM3" is not an absolute path: "")"},
    {R"({"COM3": 3})", {}, R"(the value of "COM3" is not a string)"},
    {R"({"COM3": ["/dev/ttyUSB0"]})", {}, R"(the value of "COM3" is not a string)"},
    {R"(["COM3", "/dev/ttyUSB0"])", {}, "not a JSON object"},
    {R"({"COM3": "/dev/ttyUSB0",)", {{3, "/dev/ttyS2"}}, "syntax error at line 1, column 25"},
    {"{\n  \"COM3\": /dev/ttyUSB0\n}", {}, "syntax error at line 2, column 11"},
};

TEST(SerialPortMap, SourceTextsGivePathsOrTheReasonTheyWereIgnored) {
  for (const MapCase& c : kMapCases) {
    SCOPED_TRACE(c.text);
    // A new map for each case, so that no entry or problem carries over from the one before.
    SerialPortMap map;
    map.addSourceText(c.text, "ports.json");
    for (const auto& [number, path] : c.paths) EXPECT_EQ(map.path(number), path) << number;
    if (c.problem.empty()) {
      EXPECT_TRUE(map.problems().empty());
    } else {
      // Stops the test here when the count is wrong, since the next line reads the first problem.
      ASSERT_EQ(map.problems().size(), 1u);
      EXPECT_EQ(map.problems()[0].text(), "Serial port map ports.json: " + c.problem);
    }
  }
}

TEST(SerialPortMap, ComZeroHasNoDevice) {
  const SerialPortMap map;
  // The default is the number less one, and port 0 has none, so the answer is empty. At the other
  // end, 4294967295 gives ttyS4294967294.
  EXPECT_EQ(map.path(0), std::nullopt);
  EXPECT_EQ(map.path(1), "/dev/ttyS0");
  EXPECT_EQ(map.path(4294967295U), "/dev/ttyS4294967294");
}

TEST(SerialPortMap, TheLabWinsOverTheUserFile) {
  SerialPortMap map;
  map.addSource(nlohmann::json::object({{"COM7", "/dev/ttyUSB0"}, {"COM8", "/dev/ttyUSB1"}}), "user");
  // Added second, it replaces the path of COM7. COM8 is not named in it and keeps the earlier one.
  map.addSource(nlohmann::json::object({{"COM7", "/dev/ttyACM0"}}), "lab");
  EXPECT_EQ(map.path(7), "/dev/ttyACM0");
  EXPECT_EQ(map.path(8), "/dev/ttyUSB1");
  // An ignored lab object leaves the user's entries.
  map.addSource(nlohmann::json::object({{"COM8", 8}}), "lab");
  EXPECT_EQ(map.path(8), "/dev/ttyUSB1");
  EXPECT_EQ(map.problems().size(), 1u);
}

// Gives the tests an empty folder tree, with both environment variables unset until a test sets
// them.
class SerialPortMapFiles : public ::testing::Test {
 protected:
  // A folder of each test's own: ctest runs the tests in parallel processes.
  SerialPortMapFiles()
      : folder_(fs::path(::testing::TempDir()) /
                ("zkv-serial-port-map-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "config" / "ZKV");
  }
  ~SerialPortMapFiles() override {
    // Drops the map kept for the process, which would otherwise answer the next test with paths
    // from this one's files.
    SerialPortMap::install(nullptr);
    fs::remove_all(folder_);
  }

  // Creates the file but no folders: its parent must exist, or nothing is written.
  void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

  fs::path folder_;
  zkvtest::ScopedEnvironment config_{"XDG_CONFIG_HOME", std::nullopt};
  zkvtest::ScopedEnvironment lab_{"ZKV_LAB", std::nullopt};
};

TEST_F(SerialPortMapFiles, UserFileFollowsXdgConfigHome) {
  config_.set((folder_ / "config").string());
  // The file has not been written here, so userFile gives the path without asking whether the file
  // exists.
  EXPECT_EQ(SerialPortMap::userFile(), folder_ / "config" / "ZKV" / "serial-ports.json");
  // A relative value is not an XDG folder: the home folder's .config is.
  config_.set("relative");
  EXPECT_EQ(SerialPortMap::userFile(), platform::homeFolder() / ".config" / "ZKV" / "serial-ports.json");
}

TEST_F(SerialPortMapFiles, MissingFileIsNoProblemAnUnreadableOneIs) {
  SerialPortMap map;
  map.addSourceFile(folder_ / "absent.json");
  EXPECT_TRUE(map.problems().empty());
  map.addSourceFile(folder_ / "config");  // a folder cannot be read as a file
  ASSERT_EQ(map.problems().size(), 1u);
  EXPECT_EQ(map.problems()[0].reason, "cannot be read");
}

TEST_F(SerialPortMapFiles, CurrentMapWithoutAnInstalledLabIsTheUserFile) {
  config_.set((folder_ / "config").string());
  write(folder_ / "config" / "ZKV" / "serial-ports.json", R"({"COM7": "/dev/ttyUSB0", "COM8": "/dev/ttyUSB1"})");
  // The lab reaches the map only through the lab reader, never by the environment.
  write(folder_ / "lab.json", R"({"zkv_lab": 1, "instruments": {"serial_ports": {"COM8": "/dev/ttyACM0"}}})");
  // This file would move COM8 to /dev/ttyACM0. That COM8 stays at /dev/ttyUSB1 below shows it was
  // not read.
  lab_.set((folder_ / "lab.json").string());
  // Clears any kept map, so the next call to current() builds one. The variable and the user file
  // have to be in place by then.
  SerialPortMap::install(nullptr);
  auto map = SerialPortMap::current();
  EXPECT_EQ(map->path(7), "/dev/ttyUSB0");
  EXPECT_EQ(map->path(8), "/dev/ttyUSB1");
  EXPECT_TRUE(map->problems().empty());
  EXPECT_EQ(SerialPortMap::current(), map);  // built once
}

TEST_F(SerialPortMapFiles, TheLabReaderInstallsTheLabsObjectOverTheUserFile) {
  config_.set((folder_ / "config").string());
  // Names a file that this test does not create.
  lab_.set((folder_ / "ignored-lab.json").string());  // read no more once the lab is handed over
  write(folder_ / "config" / "ZKV" / "serial-ports.json", R"({"COM7": "/dev/ttyUSB0", "COM8": "/dev/ttyUSB1"})");
  const auto ports = nlohmann::json::object({{"COM8", "/dev/ttyACM0"}});
  // sourceProblem judges an object without putting it into a map, and gives no value when the
  // object is acceptable.
  EXPECT_EQ(SerialPortMap::sourceProblem(ports), std::nullopt);
  EXPECT_EQ(SerialPortMap::sourceProblem(nlohmann::json::object({{"COM8", "tty"}})),
            R"(the value of "COM8" is not an absolute path: "tty")");
  SerialPortMap::installLab(&ports, "lab.json");
  // COM7 is not in the lab object, so this path shows that the user file was read as well and lies
  // underneath it.
  EXPECT_EQ(SerialPortMap::current()->path(7), "/dev/ttyUSB0");
  EXPECT_EQ(SerialPortMap::current()->path(8), "/dev/ttyACM0");
  EXPECT_TRUE(SerialPortMap::current()->problems().empty());
  // A null object takes the lab's entries away again, and COM8 falls back to the user file.
  SerialPortMap::installLab(nullptr, "lab.json");
  EXPECT_EQ(SerialPortMap::current()->path(8), "/dev/ttyUSB1");
  EXPECT_TRUE(SerialPortMap::current()->problems().empty());
}

TEST_F(SerialPortMapFiles, PresentPortsAreMappedDevicesThatExistAndRealUarts) {
  const fs::path ttyClass = folder_ / "class-tty";
  // Imitates one entry of the tty class folder: a folder named after the port, holding a file
  // named type.
  const auto uart = [&](const std::string& name, const char* type) {
    fs::create_directories(ttyClass / name);
    write(ttyClass / name / "type", type);
  };
  uart("ttyS0", "4\n");
  uart("ttyS1", "0\n");   // no UART behind it
  uart("ttyS6", "4\n");   // COM 7, mapped to a device that exists
  uart("ttyS10", "4\n");  // COM 11, mapped to one that does not
  uart("ttyUSB0", "4\n");  // not a ttyS port
  uart("ttySx", "4\n");
  fs::create_directories(ttyClass / "ttyS3");  // no type
  const fs::path device = folder_ / "device";
  write(device, "");

  SerialPortMap map;
  // Mapped ports are judged by whether their path exists. COM 11 is therefore left out although
  // ttyS10 has the same type as ttyS0.
  map.addSource(nlohmann::json::object({{"COM7", device.string()}, {"COM11", (folder_ / "absent").string()}}), "test");
  // COM 1 comes from ttyS0 with its type of 4, and COM 7 from the mapped device. The type 0 of
  // ttyS1, the missing type of ttyS3 and the names that are not ttyS and a number give no port.
  EXPECT_EQ(map.presentPorts(ttyClass), (std::vector<std::uint32_t>{1, 7}));
  // A class folder that does not exist gives an empty list and no error.
  EXPECT_EQ(SerialPortMap().presentPorts(folder_ / "no-such-class"), std::vector<std::uint32_t>{});
}

}  // namespace
