// The COM port numbers that scripts use, mapped to terminal devices. COM n is
// /dev/ttyS(n-1) unless a map source names another device for it. The sources are
// the user's file $XDG_CONFIG_HOME/ZKV/serial-ports.json and the lab file's
// "serial_ports" object under "instruments"; both are JSON objects such as
// {"COM7": "/dev/ttyUSB0"}, and the lab's entries win. A source that breaks the rules
// is ignored whole and kept as a problem for the sessions to report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platform {

class SerialPortMap {
 public:
  struct Problem {
    std::string file;
    std::string reason;
    // "Serial port map <file>: <reason>"
    std::string text() const;
  };

  // Adds the entries of one source; entries already there for the same ports are
  // replaced. Keys are "COM" and a decimal number from 1 (no leading zero), values
  // absolute paths.
  void addSource(const nlohmann::json& object, const std::string& file);
  void addSourceText(std::string_view text, const std::string& file);
  // A missing file adds nothing and is no problem.
  void addSourceFile(const std::filesystem::path& file);

  // The device of COM `number`; none for 0.
  std::optional<std::string> path(std::uint32_t number) const;
  const std::map<std::uint32_t, std::string>& entries() const { return entries_; }
  const std::vector<Problem>& problems() const { return problems_; }

  // The ports present, ascending: the mapped ones whose device exists and the ttyS
  // ports, not mapped elsewhere, whose UART is real (sysfs type not 0).
  std::vector<std::uint32_t> presentPorts(const std::filesystem::path& ttyClass = "/sys/class/tty") const;

  // $XDG_CONFIG_HOME/ZKV/serial-ports.json (~/.config by default).
  static std::filesystem::path userFile();
  // A map of the user file alone.
  static SerialPortMap fromUserFile();
  // Why a source breaks the rules (the text of its problem); none when it is sound.
  static std::optional<std::string> sourceProblem(const nlohmann::json& object);
  // For the lab reader once it has checked the lab: installs the user file's map with
  // the lab's "serial_ports" object over it (null or the reserved empty array: none).
  static void installLab(const nlohmann::json* labPorts, const std::string& labFile);

  // The process's map: the one the lab reader installed when it read the lab, else
  // built on first use from the user file. `install` replaces it (null: build it
  // again on next use).
  static std::shared_ptr<const SerialPortMap> current();
  static void install(std::shared_ptr<const SerialPortMap> map);

 private:
  std::map<std::uint32_t, std::string> entries_;
  std::vector<Problem> problems_;
};

}  // namespace platform
