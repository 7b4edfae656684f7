// The lab file: reading it safely, its syntax, and its top level.
#include "sim/LabReader.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "platform/RegularFile.h"
#include "sim/LabReaderSections.h"

namespace sim {

namespace lab {

namespace {

// ---- the top level ---------------------------------------------------------------

constexpr const char* kClockShape = "must be a date and time \"YYYY-MM-DD HH:MM:SS\"";

bool isClockShape(std::string_view text) {
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (kShape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != kShape[i]) return false;
  return true;
}

// The local time the text names, as a time_t; refused when the calendar or a
// daylight-saving change leaves it out (30 February; 02:30 on the spring change).
void readClock(Here& here, const std::string& pointer, json& value) {
  const std::string text = value.get<std::string>();
  const auto field = [&](std::size_t at, std::size_t length) { return std::stoi(text.substr(at, length)); };
  std::tm fields{};
  fields.tm_year = field(0, 4) - 1900;
  fields.tm_mon = field(5, 2) - 1;
  fields.tm_mday = field(8, 2);
  fields.tm_hour = field(11, 2);
  fields.tm_min = field(14, 2);
  fields.tm_sec = field(17, 2);
  fields.tm_isdst = -1;
  if (fields.tm_year < 70 || fields.tm_mon > 11 || fields.tm_hour > 23 || fields.tm_min > 59 || fields.tm_sec > 59)
    here.refuse(pointer, kClockShape);
  const std::tm given = fields;
  const std::time_t time = std::mktime(&fields);
  // mktime moves a time that does not exist to one that does.
  if (time == static_cast<std::time_t>(-1) || fields.tm_year != given.tm_year || fields.tm_mon != given.tm_mon ||
      fields.tm_mday != given.tm_mday || fields.tm_hour != given.tm_hour || fields.tm_min != given.tm_min ||
      fields.tm_sec != given.tm_sec)
    here.refuse(pointer, "must be a local date and time that exists");
  value = static_cast<std::int64_t>(time);
}

// The library is there with all defaults once a tester adapter is listed.
std::optional<json> testerLibraryDefault(Here& here, std::string_view) {
  for (const json& adapter : here.object["adapters"])
    if (adapter["kind"] == "tester") return json::object();
  return json(nullptr);
}

void checkLab(Here& here, const json&) { checkDriveSerials(here); }

}  // namespace

const Schema& labSchema() {
  static const Schema schema{
      .name = "lab",
      .rows =
          {
              row("zkv_lab", integerOf({1})).require().first(),
              // Before the instruments: the adapters' drives are numbered first.
              row("adapters", arrayOf(object(adapterSchema()), 0, 255, "adapters")).def(json::array()).first(),
              row("real_devices", boolean()).def(false),
              row("clock", checked(pattern("\"YYYY-MM-DD HH:MM:SS\"", isClockShape, kClockShape), readClock)),
              row("virtual_time", boolean()).def(false),
              row("tester_library", orNull(object(testerLibrarySchema())))
                  .computed(testerLibraryDefault, "all defaults with a tester adapter, else null"),
              row("instruments", object(instrumentsSchema())).def(json::object()),
          },
      .check = checkLab,
  };
  return schema;
}

LabModel fillLab(const json& lab) {
  LabModel model;
  take(lab, "real_devices", model.realDevices);
  if (lab.contains("clock")) model.clock = static_cast<std::time_t>(lab["clock"].get<std::int64_t>());
  take(lab, "virtual_time", model.virtualTime);
  if (!lab["tester_library"].is_null()) model.testerLibrary = fillTesterLibrary(lab["tester_library"]);
  const json& adapters = lab["adapters"];
  for (std::size_t i = 0; i < adapters.size(); ++i)
    model.adapters.push_back(fillAdapter(adapters[i], static_cast<std::uint32_t>(i)));
  fillInstruments(lab["instruments"], model);
  return model;
}

namespace {

// ---- syntax ----------------------------------------------------------------------

// "line L, column C" of the byte at `byte` (1-based, the character that could not be read).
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

// One pass over the text before it is parsed: its syntax, and what a parser would
// take silently or at great cost. The first problem is kept; a syntax error anywhere
// goes before it. Only the path of open values is kept (their keys, and the keys
// seen in each open object), never a pointer text per level.
class Scan final : public nlohmann::json_sax<json> {
 public:
  explicit Scan(std::string_view text) : text_(text) {}

  std::optional<LabError> problem;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t& text) override {
    if (text.find('\0') != string_t::npos) note(next(), "must not hold a NUL character");
    return value();
  }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    Frame& top = frames_.back();
    top.key = name;
    if (name.find('\0') != string_t::npos) note(next(), "must not hold a NUL character");
    if (!top.keys.insert(name).second) note(next(), "duplicate key");
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    // 406: a number a double cannot hold (1e400); the parser cannot go on past it.
    if (error.id == 406)
      note(next(), "number too large");
    else
      problem = LabError{linePosition(text_, position), "not valid JSON"};
    return false;
  }

 private:
  struct Frame {
    bool object;
    std::string key;
    std::size_t index = 0;
    std::set<std::string> keys;
  };
  void note(std::string where, std::string what) {
    if (!problem) problem = LabError{where.empty() ? "/" : std::move(where), std::move(what)};
  }
  // The pointer of the value that comes next.
  std::string next() const {
    std::string pointer;
    for (const Frame& frame : frames_) pointer = frame.object ? lab::at(pointer, frame.key) : lab::at(pointer, frame.index);
    return pointer;
  }
  bool value() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
    return true;
  }
  bool open(bool object) {
    if (frames_.size() >= kMaxLabDepth) {
      note(next(), "nested deeper than " + std::to_string(kMaxLabDepth) + " levels");
      return false;
    }
    frames_.push_back({object, {}, 0, {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return value();
  }

  std::string_view text_;
  std::vector<Frame> frames_;
};

LabReadResult refused(std::string where, std::string problem) {
  LabReadResult result;
  result.error = {std::move(where), std::move(problem)};
  return result;
}

}  // namespace

}  // namespace lab

LabReadResult readLabText(std::string_view text, const std::string& file, const std::filesystem::path& folder) {
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    return lab::refused(lab::linePosition(text, nul + 1), "holds a NUL byte");
  lab::Scan scan(text);
  lab::json::sax_parse(text, &scan);
  if (scan.problem) return lab::refused(scan.problem->where, scan.problem->problem);
  const lab::json document = lab::json::parse(text, nullptr, false);
  if (document.is_discarded()) return lab::refused("/", "not valid JSON");  // the scan found none

  std::error_code error;
  std::filesystem::path canonicalFolder =
      std::filesystem::canonical(folder.empty() ? std::filesystem::path(".") : folder, error);
  if (error) canonicalFolder = folder;
  lab::LabState state;
  state.folder = canonicalFolder;
  LabReadResult result;
  try {
    lab::notePciLocations(document, state);
    lab::Checked checked = lab::readLabDocument(lab::labSchema(), document, std::move(state));
    result.unsupported = std::move(checked.unbuilt);
    if (!result.unsupported.empty()) {
      result.error = {result.unsupported.front(), "not supported yet"};
      return result;
    }
    LabModel lab = lab::fillLab(checked.document);
    lab.file = file;
    lab.folder = canonicalFolder;
    result.lab = std::move(lab);
  } catch (const lab::Refusal& refusal) {
    result.error = {refusal.where, refusal.problem};
  }
  return result;
}

LabReadResult readLabFile(const std::string& file) {
  // Only a regular file is read: a FIFO would block, a device never end.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(platform::openDataFile(file, "rb"), &std::fclose);
  if (!in) return lab::refused("/", "cannot be read");
  std::string text;
  char buffer[65536];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, in.get())) {
    text.append(buffer, got);
    if (text.size() > kMaxLabFileBytes) return lab::refused("/", "too large");
  }
  if (std::ferror(in.get())) return lab::refused("/", "cannot be read");
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(file), error).parent_path();
  return readLabText(text, file, folder);
}

std::string labRefusalMessage(const std::string& file, const LabError& error) {
  // One line whatever the texts hold: a problem may quote the file's own strings.
  using lab::oneLine;
  return "Invalid lab file \"" + oneLine(file) + "\" at " + oneLine(error.where) + ": " + oneLine(error.problem) +
         ".  Exiting ZKV.";
}

std::string labSchemaText() { return lab::dumpSchema(lab::labSchema()); }

}  // namespace sim
