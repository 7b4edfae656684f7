#include "sim/LabReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/SerialPortMap.h"

namespace sim {

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr std::uint64_t kMaxBlocks = 1ULL << 48;
constexpr std::uint64_t kMaxLba = (1ULL << 48) - 1;  // 12 hex digits
constexpr std::size_t kMaxAdapters = 255;            // the default PCI bus number has two hex digits

struct Refusal {
  std::string where;
  std::string problem;
};

[[noreturn]] void refuse(const std::string& where, std::string problem) {
  throw Refusal{where.empty() ? "/" : where, std::move(problem)};
}

std::string escapeToken(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

std::string at(const std::string& pointer, std::string_view key) { return pointer + "/" + escapeToken(key); }
std::string at(const std::string& pointer, std::size_t index) { return pointer + "/" + std::to_string(index); }

// ---- duplicate keys ---------------------------------------------------------------
// The parser keeps the last of two equal keys; a file that names a key twice is
// refused instead, at the second one.
class DuplicateKeys : public nlohmann::json_sax<json> {
 public:
  std::optional<std::string> duplicate;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    Frame& top = stack_.back();
    top.key = name;
    if (!top.keys.insert(name).second) {
      duplicate = at(top.pointer, name);
      return false;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    bool object;
    std::string pointer;
    std::set<std::string> keys;
    std::string key;
    std::size_t index = 0;
  };
  std::string nextPointer() {
    if (stack_.empty()) return {};
    Frame& top = stack_.back();
    return top.object ? at(top.pointer, top.key) : at(top.pointer, top.index++);
  }
  bool value() {
    nextPointer();
    return true;
  }
  bool open(bool object) {
    std::string pointer = nextPointer();
    stack_.push_back({object, std::move(pointer), {}, {}, 0});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  std::vector<Frame> stack_;
};

// ---- values -----------------------------------------------------------------------

const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const json& required(const json& object, const std::string& pointer, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr) refuse(at(pointer, key), "missing");
  return *value;
}

void requireObject(const json& value, const std::string& pointer) {
  if (!value.is_object()) refuse(pointer, "must be an object");
}

void requireArray(const json& value, const std::string& pointer) {
  if (!value.is_array()) refuse(pointer, "must be an array");
}

bool readBool(const json& value, const std::string& pointer) {
  if (!value.is_boolean()) refuse(pointer, "must be true or false");
  return value.get<bool>();
}

std::string rangeText(std::uint64_t low, std::uint64_t high) {
  return "must be an integer from " + std::to_string(low) + " to " + std::to_string(high);
}

std::optional<std::uint64_t> integerValue(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto signedValue = value.get<std::int64_t>();
    if (signedValue < 0) return std::nullopt;
    return static_cast<std::uint64_t>(signedValue);
  }
  return std::nullopt;
}

std::uint64_t readInteger(const json& value, const std::string& pointer, std::uint64_t low, std::uint64_t high,
                          const std::string& problem = {}) {
  const auto number = integerValue(value);
  if (!number || *number < low || *number > high) refuse(pointer, problem.empty() ? rangeText(low, high) : problem);
  return *number;
}

std::optional<std::uint32_t> readIntegerOrNull(const json& value, const std::string& pointer, std::uint32_t low,
                                               std::uint32_t high) {
  if (value.is_null()) return std::nullopt;
  const auto number = integerValue(value);
  if (!number || *number < low || *number > high) refuse(pointer, rangeText(low, high) + " or null");
  return static_cast<std::uint32_t>(*number);
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An integer or "0x" and 1 to maxDigits hex digits.
std::optional<std::uint64_t> hexOrInteger(const json& value, std::size_t maxDigits) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() < 3 || text.size() > 2 + maxDigits || text.compare(0, 2, "0x") != 0) return std::nullopt;
    if (!std::all_of(text.begin() + 2, text.end(), isHex)) return std::nullopt;
    return std::stoull(text.substr(2), nullptr, 16);
  }
  return integerValue(value);
}

std::uint8_t readByte(const json& value, const std::string& pointer) {
  const auto number = hexOrInteger(value, 2);
  if (!number || *number > 255) refuse(pointer, "must be a byte: an integer from 0 to 255 or \"0x\" and 1-2 hex digits");
  return static_cast<std::uint8_t>(*number);
}

std::uint64_t readLba(const json& value, const std::string& pointer, std::uint64_t blocks) {
  const auto number = hexOrInteger(value, 12);
  if (!number || *number > kMaxLba) refuse(pointer, "must be an LBA: an integer or \"0x\" and 1-12 hex digits");
  if (*number >= blocks) refuse(pointer, "must be below the drive's " + std::to_string(blocks) + " blocks");
  return *number;
}

bool printable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::string readText(const json& value, const std::string& pointer, std::size_t maxLength) {
  const std::string problem = "must be printable ASCII text of at most " + std::to_string(maxLength) +
                              " characters without leading or trailing blanks";
  if (!value.is_string()) refuse(pointer, problem);
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() > maxLength || !printable(text) || (!text.empty() && (text.front() == ' ' || text.back() == ' ')))
    refuse(pointer, problem);
  return text;
}

template <class E>
E readChoice(const json& value, const std::string& pointer, std::initializer_list<std::pair<const char*, E>> choices) {
  if (value.is_string()) {
    for (const auto& [word, choice] : choices)
      if (value.get_ref<const std::string&>() == word) return choice;
  }
  std::string problem = "must be ";
  std::size_t i = 0;
  for (const auto& choice : choices) {
    if (i > 0) problem += i + 1 == choices.size() ? " or " : ", ";
    problem += "\"" + std::string(choice.first) + "\"";
    ++i;
  }
  refuse(pointer, problem);
}

// The keys of an object in file order: `judge` answers nothing for a key that is
// allowed here, else the problem.
void checkKeys(const json& object, const std::string& pointer,
               const std::function<std::optional<std::string>(const std::string&)>& judge) {
  for (auto it = object.begin(); it != object.end(); ++it)
    if (auto problem = judge(it.key())) refuse(at(pointer, it.key()), *problem);
}

bool oneOf(const std::string& key, std::initializer_list<const char*> keys) {
  return std::any_of(keys.begin(), keys.end(), [&](const char* k) { return key == k; });
}

const char* kindWord(AdapterKind kind) {
  switch (kind) {
    case AdapterKind::Scsi: return "scsi";
    case AdapterKind::Lsi: return "lsi";
    case AdapterKind::Ata: return "ata";
    case AdapterKind::Native: return "native";
    case AdapterKind::Tarnwell: return "tarnwell";
    case AdapterKind::Tester: return "tester";
  }
  return "";
}

std::string onAdapter(AdapterKind kind) {
  const std::string word = kindWord(kind);
  const bool vowel = kind == AdapterKind::Lsi || kind == AdapterKind::Ata;
  return std::string(vowel ? "not allowed on an " : "not allowed on a ") + word + " adapter";
}

const char* faultWord(FaultKind kind) {
  switch (kind) {
    case FaultKind::MediumError: return "medium_error";
    case FaultKind::Timeout: return "timeout";
    case FaultKind::Slow: return "slow";
    case FaultKind::Hang: return "hang";
    case FaultKind::Busy: return "busy";
    case FaultKind::CheckCondition: return "check_condition";
    case FaultKind::NotReady: return "not_ready";
    case FaultKind::AtaError: return "ata_error";
    case FaultKind::TesterStatus: return "tester_status";
    case FaultKind::DriverStatus: return "driver_status";
    case FaultKind::NoAnswer: return "no_answer";
  }
  return "";
}

std::string pciText(const json& value, const std::string& pointer) {
  static constexpr const char* kProblem = "must be a PCI location \"DDDD:BB:DD.F\" in hex";
  if (!value.is_string()) refuse(pointer, kProblem);
  std::string text = value.get<std::string>();
  static constexpr std::string_view kShape = "hhhh:hh:hh.h";
  bool ok = text.size() == kShape.size();
  for (std::size_t i = 0; ok && i < text.size(); ++i) ok = kShape[i] == 'h' ? isHex(text[i]) : text[i] == kShape[i];
  if (!ok) refuse(pointer, kProblem);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::optional<std::uint64_t> readFaultCount(const json& object, const std::string& pointer) {
  if (const json* count = member(object, "count"))
    return readInteger(*count, at(pointer, "count"), 1, 0x7FFFFFFFFFFFFFFFULL, "must be an integer of at least 1");
  return std::nullopt;
}

// A Tarnwell adapter's "exchange_faults".
std::vector<LabExchangeFault> readExchangeFaults(const json& list, const std::string& pointer) {
  requireArray(list, pointer);
  std::vector<LabExchangeFault> faults;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& value = list[i];
    const std::string faultPointer = at(pointer, i);
    requireObject(value, faultPointer);
    using E = ExchangeFaultKind;
    LabExchangeFault fault;
    fault.kind = readChoice<E>(required(value, faultPointer, "kind"), at(faultPointer, "kind"),
                               {{"refused", E::Refused},
                                {"no_data", E::NoData},
                                {"failing_call", E::FailingCall},
                                {"oversized_count", E::OversizedCount},
                                {"endless", E::Endless}});
    checkKeys(value, faultPointer, [&](const std::string& key) -> std::optional<std::string> {
      if (key == "kind" || key == "count") return std::nullopt;
      if (key == "status") return fault.kind == E::Refused ? std::nullopt : std::optional<std::string>("only for a refused fault");
      if (key == "phase") return fault.kind == E::FailingCall ? std::nullopt : std::optional<std::string>("only for a failing_call fault");
      if (key == "value")
        return fault.kind == E::OversizedCount ? std::nullopt : std::optional<std::string>("only for an oversized_count fault");
      return "unknown key";
    });
    if (const json* status = member(value, "status")) {
      fault.status = readByte(*status, at(faultPointer, "status"));
      if (fault.status != 0xA1 && fault.status != 0xA2) refuse(at(faultPointer, "status"), "must be 0xA1 or 0xA2");
    }
    if (const json* phase = member(value, "phase"))
      fault.phase = static_cast<std::uint32_t>(readInteger(*phase, at(faultPointer, "phase"), 0, 3));
    if (const json* count = member(value, "value"))
      fault.value = static_cast<std::uint8_t>(readInteger(*count, at(faultPointer, "value"), 28, 255));
    fault.count = readFaultCount(value, faultPointer);
    faults.push_back(fault);
  }
  return faults;
}

// An lsi adapter's "mpi_faults".
std::vector<LabMpiFault> readMpiFaults(const json& list, const std::string& pointer) {
  requireArray(list, pointer);
  std::vector<LabMpiFault> faults;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& value = list[i];
    const std::string faultPointer = at(pointer, i);
    requireObject(value, faultPointer);
    checkKeys(value, faultPointer, [](const std::string& key) -> std::optional<std::string> {
      if (oneOf(key, {"ioc_status", "scsi_status", "scsi_state", "transfer_count", "opcodes", "count"})) return std::nullopt;
      return "unknown key";
    });
    LabMpiFault fault;
    const std::string statusPointer = at(faultPointer, "ioc_status");
    const auto ioc = hexOrInteger(required(value, faultPointer, "ioc_status"), 4);
    if (!ioc || *ioc > 0xFFFF) refuse(statusPointer, "must be an integer from 0 to 65535 or \"0x\" and 1-4 hex digits");
    fault.iocStatus = static_cast<std::uint16_t>(*ioc);
    if (const json* status = member(value, "scsi_status")) fault.scsiStatus = readByte(*status, at(faultPointer, "scsi_status"));
    if (const json* state = member(value, "scsi_state")) fault.scsiState = readByte(*state, at(faultPointer, "scsi_state"));
    if (const json* count = member(value, "transfer_count"))
      fault.transferCount = static_cast<std::uint32_t>(readInteger(*count, at(faultPointer, "transfer_count"), 0, 0x20000));
    if (const json* opcodes = member(value, "opcodes")) {
      const std::string opcodesPointer = at(faultPointer, "opcodes");
      requireArray(*opcodes, opcodesPointer);
      if (opcodes->empty()) refuse(opcodesPointer, "must not be empty");
      for (std::size_t k = 0; k < opcodes->size(); ++k) fault.opcodes.push_back(readByte((*opcodes)[k], at(opcodesPointer, k)));
    }
    fault.count = readFaultCount(value, faultPointer);
    faults.push_back(fault);
  }
  return faults;
}

// ---- the reader ---------------------------------------------------------------------

struct DriveContext {
  AdapterKind adapter = AdapterKind::Scsi;
  DriveType type = DriveType::Scsi;  // the type the adapter or channel takes
  std::string adapterKey;
};

class Reader {
 public:
  explicit Reader(fs::path folder) : folder_(std::move(folder)) {}

  LabModel read(const json& document);

 private:
  void numberDrives(const json& document);
  LabAdapter readAdapter(const json& value, const std::string& pointer, std::uint32_t index);
  void readDrives(const json& list, const std::string& pointer, const DriveContext& context, std::size_t maxCount,
                  const char* countProblem, std::vector<LabDrive>& out);
  LabDrive readDrive(const json& value, const std::string& pointer, const DriveContext& context, std::size_t position);
  void readBacking(const json& value, const std::string& pointer, LabDrive& drive, const json* blocks,
                   const std::string& blocksPointer);
  LabAtaModes readModes(const json& value, const std::string& pointer);
  LabFault readFault(const json& value, const std::string& pointer, const LabDrive& drive, const DriveContext& context);
  std::vector<LabChannel> readChannels(const json& value, const std::string& pointer, LabAdapter& adapter);
  LabDriverFaults readDriverFaults(const json& value, const std::string& pointer,
                                   std::initializer_list<const char*> functions);
  LabTesterLibrary readTesterLibrary(const json& value, const std::string& pointer);
  std::time_t readClock(const json& value, const std::string& pointer);
  void readInstruments(const json& value, const std::string& pointer, LabModel& lab);

  fs::path folder_;
  std::map<std::string, std::uint32_t> driveNumbers_;  // a drive's pointer -> its number in the file
  std::array<std::uint32_t, 6> kindCounts_{};          // adapters of each kind so far
  std::uint32_t testerCount_ = 0;
  std::set<std::string> pciTaken_;  // the locations the file gives, and the defaults handed out
};

// The driver functions a native adapter's and a native channel's "driver_faults" name.
constexpr std::initializer_list<const char*> kAdapterDriverFunctions = {
    "query", "open_channel", "close_channel", "name", "bridge_api", "priority", "info"};
constexpr std::initializer_list<const char*> kChannelDriverFunctions = {
    "query",      "open_device", "close_device", "queue_depth", "highest_mode", "udma_setting",
    "soft_reset", "hard_reset",  "bist",         "presence",    "query_mode",   "set_mode"};

LabDriverFaults Reader::readDriverFaults(const json& value, const std::string& pointer,
                                         std::initializer_list<const char*> functions) {
  requireObject(value, pointer);
  checkKeys(value, pointer, [&](const std::string& key) -> std::optional<std::string> {
    if (oneOf(key, functions)) return std::nullopt;
    return "unknown key";
  });
  LabDriverFaults faults;
  for (const auto& [key, status] : value.items())
    faults[key] = static_cast<std::uint32_t>(readInteger(status, at(pointer, key), 1, 0xFFFFFFFFULL));
  return faults;
}

void Reader::numberDrives(const json& document) {
  const json* adapters = document.is_object() ? member(document, "adapters") : nullptr;
  if (adapters == nullptr || !adapters->is_array()) return;
  std::uint32_t next = 0;
  auto numberList = [&](const json& list, const std::string& pointer) {
    if (!list.is_array()) return;
    for (std::size_t i = 0; i < list.size(); ++i) driveNumbers_[at(pointer, i)] = ++next;
  };
  for (std::size_t a = 0; a < adapters->size(); ++a) {
    const json& adapter = (*adapters)[a];
    if (!adapter.is_object()) continue;
    const std::string pointer = at("/adapters", a);
    for (auto it = adapter.begin(); it != adapter.end(); ++it) {
      const std::string key = it.key();
      const std::string keyPointer = at(pointer, key);
      if (key == "drives") numberList(*it, keyPointer);
      if ((key == "volumes" || key == "channels") && it->is_array()) {
        const char* inner = key == "volumes" ? "disks" : "drives";
        for (std::size_t i = 0; i < it->size(); ++i) {
          const json& group = (*it)[i];
          if (!group.is_object()) continue;
          if (const json* list = member(group, inner)) numberList(*list, at(at(keyPointer, i), inner));
        }
      }
    }
  }
}

std::time_t Reader::readClock(const json& value, const std::string& pointer) {
  static constexpr const char* kProblem = "must be a date and time \"YYYY-MM-DD HH:MM:SS\"";
  if (!value.is_string()) refuse(pointer, kProblem);
  const std::string& text = value.get_ref<const std::string&>();
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  bool ok = text.size() == kShape.size();
  for (std::size_t i = 0; ok && i < text.size(); ++i)
    ok = kShape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kShape[i];
  if (!ok) refuse(pointer, kProblem);
  std::tm fields{};
  fields.tm_year = std::stoi(text.substr(0, 4)) - 1900;
  fields.tm_mon = std::stoi(text.substr(5, 2)) - 1;
  fields.tm_mday = std::stoi(text.substr(8, 2));
  fields.tm_hour = std::stoi(text.substr(11, 2));
  fields.tm_min = std::stoi(text.substr(14, 2));
  fields.tm_sec = std::stoi(text.substr(17, 2));
  fields.tm_isdst = -1;
  const std::tm asGiven = fields;
  if (fields.tm_year < 70 || fields.tm_hour > 23 || fields.tm_min > 59 || fields.tm_sec > 59) refuse(pointer, kProblem);
  const std::time_t time = std::mktime(&fields);
  // mktime moves an impossible date (30 February) to another day: refuse it.
  if (time == static_cast<std::time_t>(-1) || fields.tm_mday != asGiven.tm_mday || fields.tm_mon != asGiven.tm_mon ||
      fields.tm_year != asGiven.tm_year)
    refuse(pointer, kProblem);
  return time;
}

LabTesterLibrary Reader::readTesterLibrary(const json& value, const std::string& pointer) {
  requireObject(value, pointer);
  checkKeys(value, pointer, [](const std::string& key) -> std::optional<std::string> {
    if (oneOf(key, {"version", "siblings", "failing", "buffer_bytes", "buffers"})) return std::nullopt;
    return "unknown key";
  });
  LabTesterLibrary library;
  if (const json* version = member(value, "version")) {
    static constexpr const char* kProblem = "must be a version \"a.b.c.d\"";
    if (!version->is_string()) refuse(at(pointer, "version"), kProblem);
    const std::string& text = version->get_ref<const std::string&>();
    std::size_t parts = 0;
    std::size_t digits = 0;
    bool ok = true;
    for (char c : text + ".") {
      if (c == '.') {
        ok = ok && digits >= 1 && digits <= 5;
        ++parts;
        digits = 0;
      } else if (c >= '0' && c <= '9') {
        ++digits;
      } else {
        ok = false;
      }
    }
    if (!ok || parts != 4) refuse(at(pointer, "version"), kProblem);
    library.version = text;
  }
  if (const json* siblings = member(value, "siblings")) {
    // true or false for both, or {"lp": bool, "lsi": bool} for each.
    const std::string siblingsPointer = at(pointer, "siblings");
    if (siblings->is_object()) {
      checkKeys(*siblings, siblingsPointer, [](const std::string& key) -> std::optional<std::string> {
        if (oneOf(key, {"lp", "lsi"})) return std::nullopt;
        return "unknown key";
      });
      if (const json* lp = member(*siblings, "lp")) library.lpLibrary = readBool(*lp, at(siblingsPointer, "lp"));
      if (const json* lsi = member(*siblings, "lsi")) library.lsiLibrary = readBool(*lsi, at(siblingsPointer, "lsi"));
    } else {
      if (!siblings->is_boolean()) refuse(siblingsPointer, "must be true, false or {\"lp\": bool, \"lsi\": bool}");
      library.lpLibrary = library.lsiLibrary = siblings->get<bool>();
    }
  }
  if (const json* failing = member(value, "failing")) {
    const std::string failingPointer = at(pointer, "failing");
    requireArray(*failing, failingPointer);
    for (std::size_t i = 0; i < failing->size(); ++i) {
      const json& call = (*failing)[i];
      readChoice<int>(call, at(failingPointer, i), {{"init", 0}, {"adapter_list", 1}, {"device_list", 2}, {"refresh", 3}});
      library.failing.push_back(call.get<std::string>());
    }
  }
  if (const json* bytes = member(value, "buffer_bytes")) {
    const std::uint64_t size =
        readInteger(*bytes, at(pointer, "buffer_bytes"), 0, 0xFFFFF000ULL, "must be a multiple of 4096 from 0 to 4294963200");
    if (size % 4096 != 0) refuse(at(pointer, "buffer_bytes"), "must be a multiple of 4096 from 0 to 4294963200");
    library.bufferBytes = size;
  }
  if (const json* buffers = member(value, "buffers")) {
    // Buffers by offset and size in one arena, in the order the library hands them out.
    const std::string buffersPointer = at(pointer, "buffers");
    if (member(value, "buffer_bytes") != nullptr) refuse(buffersPointer, "not allowed with buffer_bytes");
    requireArray(*buffers, buffersPointer);
    if (buffers->size() > 4096) refuse(buffersPointer, "must hold at most 4096 buffers");
    static constexpr const char* kMultiple = "must be a multiple of 4096 below 4294967296";
    for (std::size_t i = 0; i < buffers->size(); ++i) {
      const json& entry = (*buffers)[i];
      const std::string entryPointer = at(buffersPointer, i);
      requireObject(entry, entryPointer);
      checkKeys(entry, entryPointer, [](const std::string& key) -> std::optional<std::string> {
        if (oneOf(key, {"offset", "size"})) return std::nullopt;
        return "unknown key";
      });
      LabTesterBuffer buffer;
      buffer.offset = readInteger(required(entry, entryPointer, "offset"), at(entryPointer, "offset"), 0, 0xFFFFF000ULL, kMultiple);
      buffer.size = readInteger(required(entry, entryPointer, "size"), at(entryPointer, "size"), 4096, 0xFFFFF000ULL, kMultiple);
      if (buffer.offset % 4096 != 0) refuse(at(entryPointer, "offset"), kMultiple);
      if (buffer.size % 4096 != 0) refuse(at(entryPointer, "size"), kMultiple);
      if (buffer.offset + buffer.size > 0x100000000ULL) refuse(at(entryPointer, "size"), "ends beyond 4294967296");
      for (const LabTesterBuffer& other : library.buffers)
        if (buffer.offset < other.offset + other.size && other.offset < buffer.offset + buffer.size)
          refuse(entryPointer, "overlaps another buffer");
      library.buffers.push_back(buffer);
    }
  } else if (library.bufferBytes != 0) {
    library.buffers.push_back({0, library.bufferBytes});
  }
  return library;
}

void Reader::readInstruments(const json& value, const std::string& pointer, LabModel& lab) {
  requireObject(value, pointer);
  checkKeys(value, pointer, [](const std::string& key) -> std::optional<std::string> {
    if (oneOf(key, {"serial_ports", "channel_tester", "gpib", "daq", "labjack", "bay_controller", "usb_fixture"}))
      return std::nullopt;
    return "unknown key";
  });
  for (auto it = value.begin(); it != value.end(); ++it) {
    // Serial ports map COM names to device paths; the other instruments are reserved.
    if (it.key() == "serial_ports" && it->is_object()) {
      if (const std::optional<std::string> problem = platform::SerialPortMap::sourceProblem(*it))
        refuse(at(pointer, it.key()), *problem);
      for (auto port = it->begin(); port != it->end(); ++port)
        lab.serialPorts.emplace(port.key(), port->get<std::string>());
      continue;
    }
    if (!it->is_array() || !it->empty())
      refuse(at(pointer, it.key()), it.key() == "serial_ports" ? "must be an object or an empty array"
                                                               : "must be an empty array");
  }
}

LabModel Reader::read(const json& document) {
  if (!document.is_object()) refuse("", "must be an object");
  numberDrives(document);
  if (const json* adapters = member(document, "adapters"); adapters != nullptr && adapters->is_array())
    for (const json& adapter : *adapters)
      if (const json* pci = adapter.is_object() ? member(adapter, "pci") : nullptr) try {
          pciTaken_.insert(pciText(*pci, ""));
        } catch (const Refusal&) {
          // refused where the adapter is read
        }
  const json& version = required(document, "", "zkv_lab");
  if (integerValue(version) != 1u) refuse("/zkv_lab", "must be 1");
  checkKeys(document, "", [](const std::string& key) -> std::optional<std::string> {
    if (oneOf(key, {"zkv_lab", "real_devices", "virtual_time", "clock", "tester_library", "adapters", "instruments"}))
      return std::nullopt;
    return "unknown key";
  });

  LabModel lab;
  lab.folder = folder_;
  if (const json* real = member(document, "real_devices")) lab.realDevices = readBool(*real, "/real_devices");
  if (const json* virtualTime = member(document, "virtual_time")) lab.virtualTime = readBool(*virtualTime, "/virtual_time");
  if (const json* clock = member(document, "clock")) lab.clock = readClock(*clock, "/clock");
  const json* library = member(document, "tester_library");
  if (library != nullptr && !library->is_null()) lab.testerLibrary = readTesterLibrary(*library, "/tester_library");
  if (const json* adapters = member(document, "adapters")) {
    requireArray(*adapters, "/adapters");
    if (adapters->size() > kMaxAdapters) refuse("/adapters", "must hold at most 255 adapters");
    std::map<std::string, std::string> pciSeen;  // location -> where it was given
    std::set<std::string> tarnwellNames;
    for (std::size_t i = 0; i < adapters->size(); ++i) {
      const std::string pointer = at("/adapters", i);
      LabAdapter adapter = readAdapter((*adapters)[i], pointer, static_cast<std::uint32_t>(i));
      const bool pciGiven = member((*adapters)[i], "pci") != nullptr;
      if (!pciSeen.emplace(adapter.pci, pointer).second)
        refuse(pciGiven ? at(pointer, "pci") : pointer, "duplicate PCI location");
      // A Tarnwell adapter's driver is opened by its name: two of one name would be one device.
      if (adapter.kind == AdapterKind::Tarnwell && !tarnwellNames.insert(adapter.name).second)
        refuse(member((*adapters)[i], "name") != nullptr ? at(pointer, "name") : pointer, "duplicate name");
      lab.adapters.push_back(std::move(adapter));
    }
  }
  if (const json* instruments = member(document, "instruments")) readInstruments(*instruments, "/instruments", lab);

  // The tester library is there by default once a tester adapter is listed.
  const bool hasTester = std::any_of(lab.adapters.begin(), lab.adapters.end(),
                                     [](const LabAdapter& a) { return a.kind == AdapterKind::Tester; });
  if (library == nullptr && hasTester) lab.testerLibrary = readTesterLibrary(json::object(), "/tester_library");
  return lab;
}

LabAdapter Reader::readAdapter(const json& value, const std::string& pointer, std::uint32_t index) {
  requireObject(value, pointer);
  LabAdapter adapter;
  adapter.index = index;
  adapter.kind = readChoice<AdapterKind>(required(value, pointer, "kind"), at(pointer, "kind"),
                                         {{"scsi", AdapterKind::Scsi},
                                          {"lsi", AdapterKind::Lsi},
                                          {"ata", AdapterKind::Ata},
                                          {"native", AdapterKind::Native},
                                          {"tarnwell", AdapterKind::Tarnwell},
                                          {"tester", AdapterKind::Tester}});
  const AdapterKind kind = adapter.kind;
  const auto is = [kind](std::initializer_list<AdapterKind> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  };
  using K = AdapterKind;
  checkKeys(value, pointer, [&](const std::string& key) -> std::optional<std::string> {
    bool allowed = false;
    if (oneOf(key, {"kind", "pci"}))
      allowed = true;
    else if (key == "name")
      allowed = is({K::Scsi, K::Lsi, K::Ata, K::Native, K::Tarnwell});
    else if (key == "driver")
      allowed = is({K::Scsi, K::Lsi, K::Ata, K::Tester});
    else if (key == "drives")
      allowed = is({K::Scsi, K::Lsi, K::Tarnwell, K::Tester});
    else if (key == "volumes" || key == "mpi_faults")
      allowed = is({K::Lsi});
    else if (key == "exchange_faults")
      allowed = is({K::Tarnwell});
    else if (key == "channels")
      allowed = is({K::Ata, K::Native});
    else if (key == "bus")
      allowed = is({K::Native, K::Tester});
    else if (oneOf(key, {"transfer", "sata_speed", "max_pio", "max_mwdma", "max_udma", "priority", "io_block_version",
                         "driver_faults"}))
      allowed = is({K::Native});
    else if (key == "path_id")
      allowed = is({K::Tester});
    else
      return "unknown key";
    if (allowed) return std::nullopt;
    return onAdapter(kind);
  });

  const std::uint32_t ordinal = kindCounts_[static_cast<std::size_t>(kind)]++;
  if (const json* pci = member(value, "pci")) {
    adapter.pci = pciText(*pci, at(pointer, "pci"));
  } else {
    // "0000:NN:00.0" with NN the position + 1; a location the file gives another
    // adapter moves the default on to the next free bus.
    for (unsigned bus = index + 1;; ++bus) {
      if (bus > 0xFF) refuse(pointer, "no free PCI location for a default");
      char text[16];
      std::snprintf(text, sizeof text, "0000:%02x:00.0", bus);
      if (pciTaken_.insert(text).second) {
        adapter.pci = text;
        break;
      }
    }
  }

  // name
  const json* name = member(value, "name");
  switch (kind) {
    case K::Scsi:
    case K::Lsi:
    case K::Ata: {
      const char* base = kind == K::Scsi ? "Simulated SCSI Adapter " : kind == K::Lsi ? "Simulated LSI Adapter "
                                                                                       : "Simulated ATA Controller ";
      adapter.name = name ? readText(*name, at(pointer, "name"), 63) : base + std::to_string(ordinal);
      break;
    }
    case K::Native:
      adapter.name = name ? readText(*name, at(pointer, "name"), 19) : "Native Adapter " + std::to_string(ordinal);
      break;
    case K::Tarnwell:
      if (name) {
        static constexpr const char* kProblem = "must be 1 to 15 lower-case letters or digits";
        if (!name->is_string()) refuse(at(pointer, "name"), kProblem);
        const std::string& text = name->get_ref<const std::string&>();
        if (text.empty() || text.size() > 15 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }))
          refuse(at(pointer, "name"), kProblem);
        adapter.name = text;
      } else {
        adapter.name = "bt" + std::to_string(ordinal);
      }
      break;
    case K::Tester:
      adapter.name = "Vokhal ZOV HBA";
      break;
  }
  adapter.key = adapter.name + "@" + adapter.pci;

  // tester bus first: it decides the tester's default driver
  if (kind == K::Tester) {
    if (const json* bus = member(value, "bus"))
      adapter.testerBus = readChoice<TesterBus>(*bus, at(pointer, "bus"),
                                                {{"parallel", TesterBus::Parallel}, {"sas", TesterBus::Sas}, {"fc", TesterBus::Fc}});
    adapter.pathId = testerCount_++;
    if (const json* pathId = member(value, "path_id"))
      adapter.pathId = static_cast<std::uint32_t>(readInteger(*pathId, at(pointer, "path_id"), 0, 255));
  }

  // driver
  if (is({K::Scsi, K::Lsi, K::Ata, K::Tester})) {
    if (const json* driver = member(value, "driver")) {
      static constexpr const char* kProblem = "must be 1 to 31 letters, digits, \"_\", \".\" or \"-\"";
      const std::string driverPointer = at(pointer, "driver");
      if (!driver->is_string()) refuse(driverPointer, kProblem);
      const std::string& text = driver->get_ref<const std::string&>();
      if (text.empty() || text.size() > 31 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
          }))
        refuse(driverPointer, kProblem);
      if (kind == K::Lsi && text.find("lsi") == std::string::npos)
        refuse(driverPointer, "must contain \"lsi\" for an lsi adapter");
      if (kind == K::Scsi && text.find("lsi") != std::string::npos)
        refuse(driverPointer, "must not contain \"lsi\" for a scsi adapter");
      adapter.driver = text;
    } else {
      adapter.driver = kind == K::Scsi  ? "zkv_scsi"
                       : kind == K::Lsi ? "lsi_sas"
                       : kind == K::Ata ? "ahci"
                                        : (adapter.testerBus == TesterBus::Fc ? "BexilLp" : "BexilLSI");
    }
  }

  // native settings
  if (kind == K::Native) {
    adapter.nativeBus = readChoice<DriveType>(required(value, pointer, "bus"), at(pointer, "bus"),
                                              {{"ata", DriveType::Ata}, {"scsi", DriveType::Scsi}});
    if (const json* transfer = member(value, "transfer"))
      adapter.transfer = readChoice<NativeTransfer>(*transfer, at(pointer, "transfer"),
                                                    {{"parallel", NativeTransfer::Parallel}, {"sata", NativeTransfer::Sata}});
    if (const json* speed = member(value, "sata_speed")) {
      const auto number = integerValue(*speed);
      if (number != 150u && number != 300u) refuse(at(pointer, "sata_speed"), "must be 150 or 300");
      adapter.sataSpeed = static_cast<std::uint32_t>(*number);
    }
    if (const json* pio = member(value, "max_pio"))
      adapter.maxPio = static_cast<std::uint32_t>(readInteger(*pio, at(pointer, "max_pio"), 0, 4));
    if (const json* mwdma = member(value, "max_mwdma")) adapter.maxMwdma = readIntegerOrNull(*mwdma, at(pointer, "max_mwdma"), 0, 2);
    if (const json* udma = member(value, "max_udma")) adapter.maxUdma = readIntegerOrNull(*udma, at(pointer, "max_udma"), 0, 6);
    if (const json* priority = member(value, "priority")) {
      const std::string priorityPointer = at(pointer, "priority");
      requireObject(*priority, priorityPointer);
      checkKeys(*priority, priorityPointer, [](const std::string& key) -> std::optional<std::string> {
        if (oneOf(key, {"major", "minor"})) return std::nullopt;
        return "unknown key";
      });
      if (const json* major = member(*priority, "major"))
        adapter.priorityMajor = static_cast<std::uint32_t>(readInteger(*major, at(priorityPointer, "major"), 0, 15));
      if (const json* minor = member(*priority, "minor"))
        adapter.priorityMinor = static_cast<std::uint32_t>(readInteger(*minor, at(priorityPointer, "minor"), 0, 65535));
    }
    if (const json* version = member(value, "io_block_version"))
      adapter.ioBlockVersion = static_cast<std::uint32_t>(readInteger(*version, at(pointer, "io_block_version"), 0, 0xFFFFFFFFULL));
    if (const json* faults = member(value, "driver_faults"))
      adapter.driverFaults = readDriverFaults(*faults, at(pointer, "driver_faults"), kAdapterDriverFunctions);
  }

  // what hangs below
  DriveContext context{kind, DriveType::Scsi, adapter.key};
  switch (kind) {
    case K::Scsi:
    case K::Lsi:
    case K::Tester:
      if (const json* drives = member(value, "drives"))
        readDrives(*drives, at(pointer, "drives"), context, SIZE_MAX, nullptr, adapter.drives);
      break;
    case K::Tarnwell: {
      const json& drives = required(value, pointer, "drives");
      requireArray(drives, at(pointer, "drives"));
      if (drives.size() != 1) refuse(at(pointer, "drives"), "must hold exactly one drive");
      readDrives(drives, at(pointer, "drives"), context, 1, "must hold exactly one drive", adapter.drives);
      break;
    }
    case K::Ata:
    case K::Native:
      adapter.channels = readChannels(required(value, pointer, "channels"), at(pointer, "channels"), adapter);
      break;
  }
  if (kind == K::Lsi) {
    if (const json* volumes = member(value, "volumes")) {
      const std::string volumesPointer = at(pointer, "volumes");
      requireArray(*volumes, volumesPointer);
      std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> addresses;
      for (std::size_t v = 0; v < volumes->size(); ++v) {
        const json& volume = (*volumes)[v];
        const std::string volumePointer = at(volumesPointer, v);
        requireObject(volume, volumePointer);
        checkKeys(volume, volumePointer, [](const std::string& key) -> std::optional<std::string> {
          if (key == "disks") return std::nullopt;
          return "unknown key";
        });
        LabVolume disks;
        DriveContext volumeContext = context;
        volumeContext.adapterKey = adapter.key + "/volume" + std::to_string(v);
        readDrives(required(volume, volumePointer, "disks"), at(volumePointer, "disks"), volumeContext, SIZE_MAX, nullptr,
                   disks.disks);
        // Physical disks are numbered across the adapter's volumes.
        for (std::size_t d = 0; d < disks.disks.size(); ++d)
          if (!addresses.insert({disks.disks[d].channel, disks.disks[d].target, disks.disks[d].lun}).second)
            refuse(at(at(volumePointer, "disks"), d), "duplicate address");
        adapter.volumes.push_back(std::move(disks));
      }
    }
    if (const json* faults = member(value, "mpi_faults")) adapter.mpiFaults = readMpiFaults(*faults, at(pointer, "mpi_faults"));
  }
  if (kind == K::Tarnwell)
    if (const json* faults = member(value, "exchange_faults"))
      adapter.exchangeFaults = readExchangeFaults(*faults, at(pointer, "exchange_faults"));
  return adapter;
}

std::vector<LabChannel> Reader::readChannels(const json& value, const std::string& pointer, LabAdapter& adapter) {
  requireArray(value, pointer);
  if (value.empty() || value.size() > 8) refuse(pointer, "must hold 1 to 8 channels");
  const bool native = adapter.kind == AdapterKind::Native;
  std::vector<LabChannel> channels;
  for (std::size_t c = 0; c < value.size(); ++c) {
    const json& entry = value[c];
    const std::string channelPointer = at(pointer, c);
    requireObject(entry, channelPointer);
    checkKeys(entry, channelPointer, [&](const std::string& key) -> std::optional<std::string> {
      if (key == "drives") return std::nullopt;
      if (key == "name") return native ? std::optional<std::string>(onAdapter(adapter.kind)) : std::nullopt;
      if (oneOf(key, {"queue_depth", "max_pio", "max_mwdma", "max_udma", "reset_registers", "ncq", "driver_faults"}))
        return native ? std::nullopt : std::optional<std::string>(onAdapter(adapter.kind));
      return "unknown key";
    });
    LabChannel channel;
    channel.maxPio = adapter.maxPio;
    channel.maxMwdma = adapter.maxMwdma;
    channel.maxUdma = adapter.maxUdma;
    if (native) {
      if (const json* depth = member(entry, "queue_depth"))
        channel.queueDepth = readIntegerOrNull(*depth, at(channelPointer, "queue_depth"), 0, 31);
      if (const json* pio = member(entry, "max_pio"))
        channel.maxPio = static_cast<std::uint32_t>(readInteger(*pio, at(channelPointer, "max_pio"), 0, 4));
      if (const json* mwdma = member(entry, "max_mwdma"))
        channel.maxMwdma = readIntegerOrNull(*mwdma, at(channelPointer, "max_mwdma"), 0, 2);
      if (const json* udma = member(entry, "max_udma"))
        channel.maxUdma = readIntegerOrNull(*udma, at(channelPointer, "max_udma"), 0, 6);
      if (const json* registers = member(entry, "reset_registers")) {
        const std::string registersPointer = at(channelPointer, "reset_registers");
        if (!registers->is_array() || registers->size() != 16) refuse(registersPointer, "must be an array of 16 bytes");
        for (std::size_t i = 0; i < 16; ++i) channel.resetRegisters[i] = readByte((*registers)[i], at(registersPointer, i));
      }
      if (const json* ncq = member(entry, "ncq")) {
        const std::string ncqPointer = at(channelPointer, "ncq");
        requireObject(*ncq, ncqPointer);
        checkKeys(*ncq, ncqPointer, [](const std::string& key) -> std::optional<std::string> {
          if (oneOf(key, {"latency_ms", "order"})) return std::nullopt;
          return "unknown key";
        });
        if (const json* latency = member(*ncq, "latency_ms"))
          channel.queuedLatencyMs = static_cast<std::uint32_t>(readInteger(*latency, at(ncqPointer, "latency_ms"), 0, 60000));
        if (const json* order = member(*ncq, "order"))
          channel.queuedOrder = readChoice<QueuedOrder>(*order, at(ncqPointer, "order"),
                                                        {{"fifo", QueuedOrder::Fifo}, {"reverse", QueuedOrder::Reverse}});
      }
      if (const json* faults = member(entry, "driver_faults"))
        channel.driverFaults = readDriverFaults(*faults, at(channelPointer, "driver_faults"), kChannelDriverFunctions);
    } else {
      const json* name = member(entry, "name");
      channel.name = name ? readText(*name, at(channelPointer, "name"), 63) : "ATA Channel " + std::to_string(c);
    }
    DriveContext context{adapter.kind, native ? adapter.nativeBus : DriveType::Ata,
                         adapter.key + "/channel" + std::to_string(c)};
    if (const json* drives = member(entry, "drives")) {
      readDrives(*drives, at(channelPointer, "drives"), context, native ? 16 : 2,
                 native ? "must hold at most 16 drives" : "must hold at most 2 drives", channel.drives);
    }
    channels.push_back(std::move(channel));
  }
  return channels;
}

void Reader::readDrives(const json& list, const std::string& pointer, const DriveContext& context, std::size_t maxCount,
                        const char* countProblem, std::vector<LabDrive>& out) {
  requireArray(list, pointer);
  if (list.size() > maxCount) refuse(pointer, countProblem);
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> addresses;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string drivePointer = at(pointer, i);
    LabDrive drive = readDrive(list[i], drivePointer, context, i);
    // Addresses are unique per adapter (per channel on a native adapter).
    if (context.adapter != AdapterKind::Ata && context.adapter != AdapterKind::Tarnwell &&
        !addresses.insert({drive.channel, drive.target, drive.lun}).second)
      refuse(drivePointer, "duplicate address");
    out.push_back(std::move(drive));
  }
}

LabDrive Reader::readDrive(const json& value, const std::string& pointer, const DriveContext& context,
                           std::size_t position) {
  requireObject(value, pointer);
  using K = AdapterKind;
  const K adapter = context.adapter;
  LabDrive drive;
  drive.type = readChoice<DriveType>(required(value, pointer, "type"), at(pointer, "type"),
                                     {{"scsi", DriveType::Scsi}, {"ata", DriveType::Ata}});
  if (drive.type != context.type) {
    const char* word = context.type == DriveType::Ata ? "\"ata\"" : "\"scsi\"";
    const std::string where = adapter == K::Native ? std::string("a native ") + (context.type == DriveType::Ata ? "ata" : "scsi")
                                                   : std::string(adapter == K::Ata || adapter == K::Lsi ? "an " : "a ") +
                                                         kindWord(adapter);
    refuse(at(pointer, "type"), std::string("must be ") + word + " on " + where + " adapter");
  }
  const bool ata = drive.type == DriveType::Ata;
  const auto on = [adapter](std::initializer_list<K> kinds) {
    return std::find(kinds.begin(), kinds.end(), adapter) != kinds.end();
  };
  checkKeys(value, pointer, [&](const std::string& key) -> std::optional<std::string> {
    if (oneOf(key, {"type", "product", "revision", "serial", "blocks", "block_size", "in_use", "backing", "faults"}))
      return std::nullopt;
    bool allowed = false;
    if (oneOf(key, {"channel", "lun"}))
      allowed = on({K::Scsi, K::Lsi, K::Tester});
    else if (key == "target")
      allowed = on({K::Scsi, K::Lsi, K::Tester, K::Native});
    else if (key == "attach")
      allowed = on({K::Scsi, K::Lsi});
    else if (key == "present")
      allowed = on({K::Tester, K::Native});
    else if (key == "name")
      allowed = on({K::Tester});
    else if (key == "vendor")
      return ata ? std::optional<std::string>("not allowed for an ata drive") : std::nullopt;
    else if (oneOf(key, {"modes", "full_fw_version", "smart_failing"}))
      return ata ? std::nullopt : std::optional<std::string>("not allowed for a scsi drive");
    else
      return "unknown key";
    if (allowed) return std::nullopt;
    return onAdapter(adapter);
  });

  const auto numberIt = driveNumbers_.find(pointer);
  drive.number = numberIt != driveNumbers_.end() ? numberIt->second : 0;

  // address
  if (on({K::Scsi, K::Lsi, K::Tester})) {
    drive.target = static_cast<std::uint32_t>(position);
    if (const json* channel = member(value, "channel"))
      drive.channel = static_cast<std::uint32_t>(readInteger(*channel, at(pointer, "channel"), 0, 255));
    if (const json* target = member(value, "target"))
      drive.target = static_cast<std::uint32_t>(readInteger(*target, at(pointer, "target"), 0, 255));
    else if (position > 255)
      refuse(pointer, "needs a target: the position is beyond 255");
    if (const json* lun = member(value, "lun"))
      drive.lun = static_cast<std::uint32_t>(readInteger(*lun, at(pointer, "lun"), 0, 255));
  } else if (adapter == K::Native) {
    drive.target = static_cast<std::uint32_t>(position);
    if (const json* target = member(value, "target"))
      drive.target = static_cast<std::uint32_t>(readInteger(*target, at(pointer, "target"), 0, 15));
  } else if (adapter == K::Ata) {
    drive.target = static_cast<std::uint32_t>(position);  // device 0 or 1
  }
  if (on({K::Scsi, K::Lsi, K::Tester}))
    drive.key = context.adapterKey + "/" + std::to_string(drive.channel) + ":" + std::to_string(drive.target) + ":" +
                std::to_string(drive.lun);
  else
    drive.key = context.adapterKey + "/" + std::to_string(drive.target);

  if (const json* attach = member(value, "attach"))
    drive.attach = readChoice<DriveAttach>(*attach, at(pointer, "attach"),
                                           {{"disk", DriveAttach::Disk}, {"raw_cdb", DriveAttach::RawCdb}});

  // identity
  drive.vendor = ata ? std::string() : "ZKVSIM";
  if (const json* vendor = member(value, "vendor")) drive.vendor = readText(*vendor, at(pointer, "vendor"), 8);
  drive.product = ata ? "SIM ATA DISK" : "SIM SCSI DISK";
  if (const json* product = member(value, "product")) drive.product = readText(*product, at(pointer, "product"), ata ? 40 : 16);
  drive.revision = "0001";
  if (const json* revision = member(value, "revision"))
    drive.revision = readText(*revision, at(pointer, "revision"), ata ? 8 : 4);
  char serial[24];
  std::snprintf(serial, sizeof serial, "ZKVS%05u", static_cast<unsigned>(drive.number));
  drive.serial = serial;
  if (const json* text = member(value, "serial")) drive.serial = readText(*text, at(pointer, "serial"), 20);

  // medium
  if (const json* size = member(value, "block_size")) {
    const auto number = integerValue(*size);
    static constexpr std::uint64_t kScsiSizes[] = {512, 520, 528, 4096, 4160};
    static constexpr std::uint64_t kAtaSizes[] = {512, 4096};
    const bool ok = number && (ata ? std::find(std::begin(kAtaSizes), std::end(kAtaSizes), *number) != std::end(kAtaSizes)
                                   : std::find(std::begin(kScsiSizes), std::end(kScsiSizes), *number) != std::end(kScsiSizes));
    if (!ok) refuse(at(pointer, "block_size"), ata ? "must be 512 or 4096" : "must be 512, 520, 528, 4096 or 4160");
    drive.blockSize = static_cast<std::uint32_t>(*number);
  }
  const json* blocks = member(value, "blocks");
  if (blocks != nullptr) drive.blocks = readInteger(*blocks, at(pointer, "blocks"), 1, kMaxBlocks);
  if (const json* backing = member(value, "backing")) {
    readBacking(*backing, at(pointer, "backing"), drive, blocks, at(pointer, "blocks"));
  } else if (blocks == nullptr) {
    refuse(at(pointer, "blocks"), "missing");
  }
  if (const json* inUse = member(value, "in_use")) drive.inUse = readBool(*inUse, at(pointer, "in_use"));
  if (const json* present = member(value, "present")) drive.present = readBool(*present, at(pointer, "present"));

  if (adapter == K::Tester) {
    drive.name = drive.vendor + " " + drive.product;
    if (const json* name = member(value, "name")) drive.name = readText(*name, at(pointer, "name"), 31);
  }
  if (ata) {
    if (const json* modes = member(value, "modes")) drive.modes = readModes(*modes, at(pointer, "modes"));
    drive.fullFwVersion = drive.revision;
    if (const json* full = member(value, "full_fw_version"))
      drive.fullFwVersion = readText(*full, at(pointer, "full_fw_version"), 18);
    if (const json* failing = member(value, "smart_failing"))
      drive.smartFailing = readBool(*failing, at(pointer, "smart_failing"));
  }

  if (const json* faults = member(value, "faults")) {
    const std::string faultsPointer = at(pointer, "faults");
    requireArray(*faults, faultsPointer);
    for (std::size_t i = 0; i < faults->size(); ++i)
      drive.faults.push_back(readFault((*faults)[i], at(faultsPointer, i), drive, context));
  }
  return drive;
}

void Reader::readBacking(const json& value, const std::string& pointer, LabDrive& drive, const json* blocks,
                         const std::string& blocksPointer) {
  static constexpr const char* kNotFound = "file not found in the lab folder";
  if (!value.is_string() || value.get_ref<const std::string&>().empty())
    refuse(pointer, "must be a path relative to the lab folder");
  const fs::path given(value.get<std::string>());
  if (given.is_absolute()) refuse(pointer, "must be a path relative to the lab folder");
  for (const fs::path& part : given)
    if (part == "..") refuse(pointer, "must not leave the lab folder");
  std::error_code error;
  const fs::path real = fs::canonical(folder_ / given, error);
  if (error) refuse(pointer, kNotFound);
  // Links are followed: the file they reach must lie in the lab folder too.
  const fs::path inside = real.lexically_relative(folder_);
  if (inside.empty() || *inside.begin() == "..") refuse(pointer, kNotFound);
  struct stat status {};
  if (::stat(real.c_str(), &status) != 0) refuse(pointer, kNotFound);
  if (!S_ISREG(status.st_mode)) refuse(pointer, "must be a regular file");
  if (::access(real.c_str(), R_OK | W_OK) != 0) refuse(pointer, "must be readable and writable");
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size == 0 || size % drive.blockSize != 0)
    refuse(pointer, "size must be a non-zero multiple of the block size " + std::to_string(drive.blockSize));
  const std::uint64_t fileBlocks = size / drive.blockSize;
  if (fileBlocks > kMaxBlocks) refuse(pointer, "holds more than 281474976710656 blocks");
  if (blocks != nullptr && drive.blocks != fileBlocks)
    refuse(blocksPointer, "must agree with the backing file's " + std::to_string(fileBlocks) + " blocks");
  drive.blocks = fileBlocks;
  drive.backing = real;
}

LabAtaModes Reader::readModes(const json& value, const std::string& pointer) {
  requireObject(value, pointer);
  checkKeys(value, pointer, [](const std::string& key) -> std::optional<std::string> {
    if (oneOf(key, {"max_pio", "max_mwdma", "max_udma", "udma", "queue_depth"})) return std::nullopt;
    return "unknown key";
  });
  LabAtaModes modes;
  if (const json* pio = member(value, "max_pio"))
    modes.maxPio = static_cast<std::uint32_t>(readInteger(*pio, at(pointer, "max_pio"), 0, 4));
  if (const json* mwdma = member(value, "max_mwdma")) modes.maxMwdma = readIntegerOrNull(*mwdma, at(pointer, "max_mwdma"), 0, 2);
  if (const json* udma = member(value, "max_udma")) modes.maxUdma = readIntegerOrNull(*udma, at(pointer, "max_udma"), 0, 6);
  modes.udma = modes.maxUdma;
  if (const json* udma = member(value, "udma")) {
    const std::string udmaPointer = at(pointer, "udma");
    if (!modes.maxUdma) {
      if (!udma->is_null()) refuse(udmaPointer, "must be null when max_udma is null");
      modes.udma = std::nullopt;
    } else {
      modes.udma = readIntegerOrNull(*udma, udmaPointer, 0, *modes.maxUdma);
    }
  }
  if (const json* depth = member(value, "queue_depth"))
    modes.queueDepth = static_cast<std::uint32_t>(readInteger(*depth, at(pointer, "queue_depth"), 0, 32));
  return modes;
}

LabFault Reader::readFault(const json& value, const std::string& pointer, const LabDrive& drive,
                           const DriveContext& context) {
  requireObject(value, pointer);
  using F = FaultKind;
  LabFault fault;
  const std::string kindPointer = at(pointer, "kind");
  fault.kind = readChoice<F>(required(value, pointer, "kind"), kindPointer,
                             {{"medium_error", F::MediumError},
                              {"timeout", F::Timeout},
                              {"slow", F::Slow},
                              {"hang", F::Hang},
                              {"busy", F::Busy},
                              {"check_condition", F::CheckCondition},
                              {"not_ready", F::NotReady},
                              {"ata_error", F::AtaError},
                              {"tester_status", F::TesterStatus},
                              {"driver_status", F::DriverStatus},
                              {"no_answer", F::NoAnswer}});
  const bool ata = drive.type == DriveType::Ata;
  const F kind = fault.kind;
  if (kind == F::CheckCondition && ata) refuse(kindPointer, "not allowed for an ata drive");
  if (kind == F::AtaError && !ata) refuse(kindPointer, "not allowed for a scsi drive");
  if ((kind == F::TesterStatus || kind == F::NoAnswer) && context.adapter != AdapterKind::Tester)
    refuse(kindPointer, "only for tester drives");
  if (kind == F::DriverStatus && context.adapter != AdapterKind::Native) refuse(kindPointer, "only for native drives");

  const auto kindIs = [kind](std::initializer_list<F> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  };
  const std::string forKind = std::string("not allowed for a ") + faultWord(kind) + " fault";
  checkKeys(value, pointer, [&](const std::string& key) -> std::optional<std::string> {
    if (oneOf(key, {"kind", "lba", "blocks", "opcodes", "count"})) return std::nullopt;
    bool allowed = false;
    if (key == "on")
      allowed = kind == F::MediumError;
    else if (key == "seconds")
      allowed = kind == F::Slow || kind == F::Hang;
    else if (key == "value")
      allowed = kindIs({F::TesterStatus, F::DriverStatus});
    else if (oneOf(key, {"sense_key", "asc", "ascq"})) {
      if (ata) return "not allowed for an ata drive";
      allowed = kindIs({F::MediumError, F::CheckCondition, F::NotReady});
    } else if (oneOf(key, {"status", "error"})) {
      if (!ata) return "not allowed for a scsi drive";
      allowed = kindIs({F::MediumError, F::Busy, F::NotReady, F::AtaError});
    } else {
      return "unknown key";
    }
    if (allowed) return std::nullopt;
    return forKind;
  });

  const json* lba = member(value, "lba");
  if (lba != nullptr)
    fault.lba = readLba(*lba, at(pointer, "lba"), drive.blocks);
  else if (kind == F::MediumError)
    refuse(at(pointer, "lba"), "missing");
  if (const json* blocks = member(value, "blocks")) {
    if (!fault.lba) refuse(at(pointer, "blocks"), "only with lba");
    fault.blocks = readInteger(*blocks, at(pointer, "blocks"), 1, drive.blocks - *fault.lba);
  }
  if (const json* on = member(value, "on"))
    fault.on = readChoice<MediumAccess>(*on, at(pointer, "on"),
                                        {{"read", MediumAccess::Read}, {"write", MediumAccess::Write}, {"read_write", MediumAccess::ReadWrite}});
  if (const json* opcodes = member(value, "opcodes")) {
    const std::string opcodesPointer = at(pointer, "opcodes");
    if (!opcodes->is_array() || opcodes->empty()) refuse(opcodesPointer, "must be a non-empty array of bytes");
    for (std::size_t i = 0; i < opcodes->size(); ++i) fault.opcodes.push_back(readByte((*opcodes)[i], at(opcodesPointer, i)));
  }
  if (const json* count = member(value, "count"))
    fault.count = readInteger(*count, at(pointer, "count"), 1, 0x7FFFFFFFFFFFFFFFULL, "must be an integer of at least 1");
  if (kind == F::Slow || kind == F::Hang)
    fault.seconds = static_cast<std::uint32_t>(readInteger(required(value, pointer, "seconds"), at(pointer, "seconds"), 1, 86400));
  if (const json* senseKey = member(value, "sense_key"))
    fault.senseKey = static_cast<std::uint8_t>(readInteger(*senseKey, at(pointer, "sense_key"), 0, 15));
  if (const json* asc = member(value, "asc")) fault.asc = readByte(*asc, at(pointer, "asc"));
  if (const json* ascq = member(value, "ascq")) fault.ascq = readByte(*ascq, at(pointer, "ascq"));
  if (kind == F::CheckCondition) {
    required(value, pointer, "sense_key");
    required(value, pointer, "asc");
  }
  if (const json* status = member(value, "status")) fault.status = readByte(*status, at(pointer, "status"));
  if (const json* error = member(value, "error")) fault.error = readByte(*error, at(pointer, "error"));
  if (kind == F::AtaError && !fault.status && !fault.error) refuse(pointer, "needs status or error");
  if (kindIs({F::TesterStatus, F::DriverStatus})) {
    const std::uint64_t high = kind == F::TesterStatus ? 63 : 0xFFFFFFFFULL;
    fault.value = static_cast<std::uint32_t>(readInteger(required(value, pointer, "value"), at(pointer, "value"), 0, high));
  }
  return fault;
}

// The line and column of a parse error at byte position `byte` (1-based, the
// character that could not be read).
std::string linePosition(std::string_view text, std::size_t byte) {
  const std::size_t index = byte == 0 ? 0 : std::min(byte - 1, text.size());
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < index && i < text.size(); ++i)
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  return "line " + std::to_string(line) + ", column " + std::to_string(index - lineStart + 1);
}

}  // namespace

LabReadResult readLabText(std::string_view text, const std::string& file, const fs::path& folder) {
  LabReadResult result;
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& error) {
    result.error = {linePosition(text, error.byte), "not valid JSON"};
    return result;
  }
  DuplicateKeys duplicates;
  json::sax_parse(text, &duplicates);
  if (duplicates.duplicate) {
    result.error = {*duplicates.duplicate, "duplicate key"};
    return result;
  }
  try {
    std::error_code error;
    fs::path canonicalFolder = fs::canonical(folder.empty() ? fs::path(".") : folder, error);
    if (error) canonicalFolder = folder;
    Reader reader(canonicalFolder);
    LabModel lab = reader.read(document);
    lab.file = file;
    result.lab = std::move(lab);
  } catch (const Refusal& refusal) {
    result.error = {refusal.where, refusal.problem};
  }
  return result;
}

LabReadResult readLabFile(const std::string& file) {
  LabReadResult result;
  std::error_code error;
  if (fs::is_directory(file, error)) {
    result.error = {"/", "cannot be read"};
    return result;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    result.error = {"/", "cannot be read"};
    return result;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    result.error = {"/", "cannot be read"};
    return result;
  }
  const fs::path folder = fs::absolute(fs::path(file), error).parent_path();
  return readLabText(text.str(), file, folder);
}

std::string labRefusalMessage(const std::string& file, const LabError& error) {
  return "Invalid lab file \"" + file + "\" at " + error.where + ": " + error.problem + ".  Exiting ZKV.";
}

}  // namespace sim
