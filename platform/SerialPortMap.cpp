/*
 * Builds the table that turns COM numbers into device paths and holds the one copy the process
 * shares. A file's text is read, parsed and passed as JSON to addSource, which either merges the
 * whole source or records one problem and leaves the entries alone. Later sources overwrite
 * earlier ones, so the user file has to be added before the lab's object. The shared map is
 * swapped as a whole under a mutex, and callers keep their own reference to the map they got.
 */
#include "platform/SerialPortMap.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/UserFolders.h"

namespace platform {
namespace {

using nlohmann::json;

// JSON quoting escapes control characters, and the replace handler substitutes bytes that are not
// UTF-8, where the default handler would throw while a problem is being reported.
std::string quoted(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// A decimal number of 32 bits without leading zeros.
std::optional<std::uint32_t> decimal(std::string_view digits) {
  // Ten digits are enough for any 32-bit value, and the limit keeps the 64-bit sum below from
  // overflowing. The range check then settles the rest: 4294967295 passes, 4294967296 does not.
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFULL) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// "COM" followed by a port number from 1.
std::optional<std::uint32_t> portNumber(std::string_view key) {
  if (!key.starts_with("COM")) return std::nullopt;
  const auto number = decimal(key.substr(3));
  if (!number || *number == 0) return std::nullopt;
  return number;
}

// Where a parse error stopped, as line and column of the text.
std::string syntaxError(std::string_view text, std::size_t byte) {
  const std::size_t end = std::min(byte > 0 ? byte - 1 : 0, text.size());
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return "syntax error at line " + std::to_string(line) + ", column " + std::to_string(end - lineStart + 1);
}

// The whole text of a regular file.
bool readText(const std::filesystem::path& file, std::string& text) {
  std::error_code ec;
  // Tested before the open, because opening a FIFO for reading would block until a writer came.
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return false;
  text = std::move(content).str();
  return true;
}

// Guards currentMap. A null map means that the next call of current() builds one.
std::mutex currentMutex;
std::shared_ptr<const SerialPortMap> currentMap;

}  // namespace

std::string SerialPortMap::Problem::text() const { return "Serial port map " + file + ": " + reason; }

void SerialPortMap::addSource(const json& object, const std::string& file) {
  if (!object.is_object()) {
    problems_.push_back({file, "not a JSON object"});
    return;
  }
  // Entries collect here first, so a bad key or value further on can return without having changed
  // entries_.
  std::map<std::uint32_t, std::string> found;
  for (const auto& [key, value] : object.items()) {
    const auto number = portNumber(key);
    if (!number) {
      problems_.push_back({file, "key " + quoted(key) + " is not COM and a port number from 1"});
      return;
    }
    if (!value.is_string()) {
      problems_.push_back({file, "the value of " + quoted(key) + " is not a string"});
      return;
    }
    const auto& device = value.get_ref<const std::string&>();
    // A JSON string may contain a NUL, at which system calls taking a C string would cut the path
    // short.
    if (device.empty() || device.front() != '/' || device.find('\0') != std::string::npos) {
      problems_.push_back({file, "the value of " + quoted(key) + " is not an absolute path: " + quoted(device)});
      return;
    }
    found[*number] = device;
  }
  for (auto& [number, device] : found) entries_[number] = std::move(device);
}

void SerialPortMap::addSourceText(std::string_view text, const std::string& file) {
  try {
    addSource(json::parse(text), file);
  } catch (const json::parse_error& error) {
    problems_.push_back({file, syntaxError(text, error.byte)});
  }
}

void SerialPortMap::addSourceFile(const std::filesystem::path& file) {
  std::error_code ec;
  // A missing file leaves ec clear and is passed over in silence; a failed check, such as a folder
  // that may not be searched, sets ec and becomes a problem.
  if (!std::filesystem::exists(file, ec) && !ec) return;
  std::string text;
  if (ec || !readText(file, text)) {
    problems_.push_back({file.string(), "cannot be read"});
    return;
  }
  addSourceText(text, file.string());
}

std::optional<std::string> SerialPortMap::path(std::uint32_t number) const {
  // Without this test, 0 would wrap around in the subtraction below. COM1 is /dev/ttyS0.
  if (number == 0) return std::nullopt;
  if (const auto it = entries_.find(number); it != entries_.end()) return it->second;
  return "/dev/ttyS" + std::to_string(number - 1);
}

std::vector<std::uint32_t> SerialPortMap::presentPorts(const std::filesystem::path& ttyClass) const {
  std::set<std::uint32_t> ports;
  std::error_code ec;
  for (const auto& [number, device] : entries_) {
    if (std::filesystem::exists(device, ec)) ports.insert(number);
  }
  // If the folder cannot be opened, the iterator starts at its end and just the mapped ports are
  // returned.
  for (const auto& entry : std::filesystem::directory_iterator(ttyClass, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("ttyS")) continue;
    const auto index = decimal(std::string_view(name).substr(4));
    // The highest index has no COM number, since adding 1 would wrap to 0. Otherwise ttyS4 is
    // COM5.
    if (!index || *index == 0xFFFFFFFFU) continue;
    const std::uint32_t number = *index + 1;
    // A mapped number was decided above by its own device, even when that device is absent.
    if (entries_.contains(number)) continue;
    std::string type;
    if (!readText(entry.path() / "type", type)) continue;
    // strtol stops at the newline, so "4\n" counts as present; "0\n" and text without a number
    // both give 0 and are left out.
    if (std::strtol(type.c_str(), nullptr, 10) != 0) ports.insert(number);
  }
  return {ports.begin(), ports.end()};
}

std::filesystem::path SerialPortMap::userFile() {
  return userFolder("XDG_CONFIG_HOME", ".config") / "ZKV" / "serial-ports.json";
}

SerialPortMap SerialPortMap::fromUserFile() {
  SerialPortMap map;
  map.addSourceFile(userFile());
  return map;
}

// Runs the source through addSource on a scratch map, so this check and the real loading cannot
// disagree. The file name stays empty because only the reason is returned.
std::optional<std::string> SerialPortMap::sourceProblem(const json& object) {
  SerialPortMap map;
  map.addSource(object, "");
  if (map.problems().empty()) return std::nullopt;
  return map.problems().front().reason;
}

// The new map is completed before install takes the lock, so other threads see the old map or the
// finished one. Only a null pointer or an empty array is skipped; any other value that is not an
// object ends up as a problem in the map.
void SerialPortMap::installLab(const json* labPorts, const std::string& labFile) {
  auto map = std::make_shared<SerialPortMap>(fromUserFile());
  // The empty array is the reserved form of a lab without serial ports.
  if (labPorts != nullptr && !(labPorts->is_array() && labPorts->empty())) map->addSource(*labPorts, labFile);
  install(std::move(map));
}

std::shared_ptr<const SerialPortMap> SerialPortMap::current() {
  const std::lock_guard lock(currentMutex);
  // The lock is held while the file is read, so threads that arrive together wait and share one
  // map.
  if (!currentMap) {
    currentMap = std::make_shared<SerialPortMap>(fromUserFile());
  }
  return currentMap;
}

void SerialPortMap::install(std::shared_ptr<const SerialPortMap> map) {
  const std::lock_guard lock(currentMutex);
  currentMap = std::move(map);
}

}  // namespace platform
