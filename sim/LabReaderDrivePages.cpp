// What a drive describes beyond its identity and medium: log and mode pages,
// defects, geometry, microcode download, self test, SMART, the maker's pages, the
// background scan and the diagnostic engine. The drive's rows flag what is not built.
#include "sim/LabReaderSections.h"

namespace sim::lab {

namespace {

// Upper limit for numbers that end up in 32-bit unsigned fields. The LL suffix keeps it a positive
// 64-bit value, matching the std::int64_t arithmetic used on ranges here.
constexpr std::int64_t kU32 = 0xFFFFFFFFLL;

// Counts every character except blanks and halves the total, so "00 1A" has 4 digits and gives 2.
// It checks no digits itself, so the row's hex type must have accepted the text first; get_ref
// throws if the value is not a string.
std::int64_t hexBytes(const json& value) {
  std::int64_t pairs = 0;
  for (char c : value.get_ref<const std::string&>()) pairs += c != ' ' ? 1 : 0;
  return pairs / 2;
}

// The keys given as "hex of the same length" as `model`.
void sameLength(Here& here, std::string_view model, std::initializer_list<std::string_view> keys) {
  // at() throws when the model key is missing, so the model has to be a required row. Both callers
  // meet this, with "value" and "current".
  const std::int64_t length = hexBytes(here.object.at(std::string(model)));
  // An absent key is skipped and not counted as a mismatch. With a model of "00 01", a threshold
  // of "00" is refused at its own pointer with "must be hex of 2 bytes".
  for (std::string_view key : keys)
    if (auto it = here.object.find(key); it != here.object.end() && hexBytes(*it) != length)
      here.refuse(at(here.pointer, key), "must be hex of " + std::to_string(length) + " bytes");
}

// Builds text, not bytes, because the result takes the place of a hex string in the document. For
// a model of 3 bytes the loop runs with i = 3, 2, 1 and yields "00 00 00"; the last pair goes
// without a blank.
std::optional<json> zerosLike(Here& here, std::string_view, std::string_view model) {
  std::string zeros;
  for (std::int64_t i = hexBytes(here.object.at(std::string(model))); i > 0; --i) zeros += i > 1 ? "00 " : "00";
  return json(zeros);
}

// computed() takes a function of a Here and a key, with no room for a model name. Each of these
// wrappers therefore fixes one model, and a schema that derives from another field needs a wrapper
// of its own.
std::optional<json> zerosLikeValue(Here& here, std::string_view key) { return zerosLike(here, key, "value"); }
std::optional<json> zerosLikeCurrent(Here& here, std::string_view key) { return zerosLike(here, key, "current"); }
std::optional<json> copyOf(Here& here, std::string_view model) { return here.object.at(std::string(model)); }
std::optional<json> copyOfValue(Here& here, std::string_view) { return copyOf(here, "value"); }
std::optional<json> copyOfThreshold(Here& here, std::string_view) { return copyOf(here, "threshold"); }
std::optional<json> copyOfCurrent(Here& here, std::string_view) { return copyOf(here, "current"); }

// The schema is a function-local static, as are the others here: it is built on the first call and
// lives to the end of the program, so nested schemas can refer to each other without depending on
// initialization order. "value" is marked first because the other images derive from it: "12 34"
// alone gives threshold "00 00" and default_value "12 34". default_threshold copies threshold,
// which must be in the object by then, so keep that row ahead of it.
const Schema& logParameterSchema() {
  static const Schema schema{
      .name = "log parameter",
      .rows =
          {
              row("value", hex(1, 255)).require().first(),
              row("code", integer(0, 65535)).require().uniqueIn("log page", "parameter", "duplicate parameter"),
              row("control", byte()).def(0),
              row("threshold", hex(1, 255)).computed(zerosLikeValue, "zeros"),
              row("default_value", hex(1, 255)).computed(copyOfValue, "value"),
              row("default_threshold", hex(1, 255)).computed(copyOfThreshold, "threshold"),
          },
      .check = [](Here& here, const json&) { sameLength(here, "value", {"threshold", "default_value", "default_threshold"}); },
  };
  return schema;
}

}  // namespace

// The page number is unique within the drive, while parameter codes are unique only within their
// page, so two pages may both hold code 0. Page 0x00 is not accepted, since in SCSI it is the list
// of supported pages.
const Schema& logPageSchema() {
  static const Schema schema{
      .name = "log page",
      .rows =
          {
              row("page", byteIn(0x01, 0x3F)).require().uniqueIn("drive", "log page", "duplicate page"),
              row("hidden", boolean()).def(false),
              row("parameters", arrayOf(object(logParameterSchema()))).def(json::array()),
          },
  };
  return schema;
}

// "current" comes first because three other images derive from it: changeable falls back to zeros,
// default and saved to a copy. The range ends at 0x3E because MODE SENSE uses 0x3F to ask for all
// pages at once.
const Schema& modePageSchema() {
  static const Schema schema{
      .name = "mode page",
      .rows =
          {
              row("current", hex(1, 254)).require().first(),
              row("page", byteIn(0x00, 0x3E)).require().uniqueIn("drive", "mode page", "duplicate page"),
              row("subpage", byte()).def(0).uniqueIn("drive", "mode page", "duplicate page"),
              row("changeable", hex(1, 254)).computed(zerosLikeCurrent, "zeros"),
              row("default", hex(1, 254)).computed(copyOfCurrent, "current"),
              row("saved", hex(1, 254)).computed(copyOfCurrent, "current"),
              row("savable", boolean()).def(true),
          },
      .check =
          [](Here& here, const json&) {
            // The four images describe the same bytes of one page and are matched position by
            // position, so a 10-byte current with an 8-byte saved is refused.
            sameLength(here, "current", {"changeable", "default", "saved"});
            // Page 0x00 with subpage 0 passes; page 0x00 with subpage 1 is refused, and the
            // complaint points at the subpage, the key to change.
            if (here.object["page"] == 0 && here.object["subpage"] != 0)
              here.refuse(at(here.pointer, "subpage"), "must be 0 with page 0x00");
          },
  };
  return schema;
}

// Both lists default to empty arrays, which lets fillScsiPages walk them without testing for
// presence. Each may hold up to 1000 LBAs.
const Schema& defectsSchema() {
  static const Schema schema{
      .name = "defects",
      .rows =
          {
              row("primary", arrayOf(lba(), 0, 1000, "LBAs")).def(json::array()),
              row("grown", arrayOf(lba(), 0, 1000, "LBAs")).def(json::array()),
          },
  };
  return schema;
}

// translate_reply is a pair with two layers of limits: the array type requires exactly two numbers
// up to 65535, and the check inside it narrows the first. fillGeometry relies on both positions
// being there.
const Schema& geometrySchema() {
  static const Schema schema{
      .name = "geometry",
      .rows =
          {
              row("heads", integer(1, 255)).def(4),
              row("sectors_per_track", integer(1, 65535)).def(1000),
              row("wedges_per_track", integer(1, 65535)).def(256),
              row("alt_sector_lbas", arrayOf(lba())).def(json::array()),
              row("alt_track_lbas", arrayOf(lba())).def(json::array()),
              row("reserved_lbas", arrayOf(lba())).def(json::array()),
              row("translate_reply",
                  shaped(withProblem(checked(arrayOf(integer(0, 65535), 2, 2),
                                      [](Here& here, const std::string& pointer, json& value) {
                                        // Only the first number needs this extra test. [14, 10]
                                        // passes, while [20, 10] satisfies the array type and is
                                        // refused here. The wording equals that of withProblem, so
                                        // the reader of the message sees one rule.
                                        if (value[0] < 4 || value[0] > 16)
                                          here.refuse(pointer, "must be [bytes 4-16, page length 0-65535]");
                                      }),
                              "must be [bytes 4-16, page length 0-65535]"),
                         "[bytes 4-16, page length 0-65535]"))
                  .def(json::array({14, 10})),
          },
  };
  return schema;
}

// image_bytes stops at 16777215, which is 2^24 - 1, the largest length that fits three bytes. Null
// is the default for the size and the new revision, so "not given" stays distinct from a real
// value.
const Schema& firmwareSchema() {
  static const Schema schema{
      .name = "firmware",
      .rows =
          {
              row("image_bytes", orNull(integer(1, 16777215))).def(nullptr),
              row("revision_after", orNull(text(4))).def(nullptr),
              row("restart_seconds", integer(0, 600)).def(10),
              row("reject", boolean()).def(false),
          },
  };
  return schema;
}

// "result" has a shown text but no default, because its value depends on other fields of the
// drive. It stays absent from the object when it is not written, and fillSelfTest must cope with
// that.
const Schema& selfTestSchema() {
  static const Schema schema{
      .name = "self_test",
      .rows =
          {
              row("short_seconds", integer(1, 86400)).def(1),
              row("extended_seconds", integer(1, 86400)).def(5),
              row("result", integer(0, 15)).shown("0; 7 for an ata drive with smart_failing"),
              row("failing_lba", orNull(lba())).def(nullptr),
          },
  };
  return schema;
}

namespace {

// raw fills at most 48 bits, the six raw bytes of an ATA attribute; the shift is done on 1LL
// because a 32-bit int cannot hold it. raw has no fixed default since it follows the id: for id 9,
// 6000 power-on minutes read as 100.
const Schema& smartAttributeSchema() {
  static const Schema schema{
      .name = "smart attribute",
      .rows =
          {
              row("id", integer(1, 255)).require().uniqueIn("smart", "attribute", "duplicate attribute"),
              row("current", byte()).def(100),
              row("worst", byte()).def(100),
              row("threshold", byte()).def(0),
              row("raw", integer(0, (1LL << 48) - 1)).shown("0; for id 9 power_on_minutes / 60, for id 194 temperature"),
              row("flags", integer(0, 65535)).def(3),
          },
  };
  return schema;
}

// The three access words are repeated in the kAccess table of fillSmart. A word added here needs a
// row there too.
const Schema& smartLogSchema() {
  static const Schema schema{
      .name = "smart log",
      .rows =
          {
              row("address", byteIn(0x01, 0xFF, {0xBE, 0xBF})).require().uniqueIn("smart", "log", "duplicate log"),
              row("pages", integer(1, 255)).def(1),
              row("access", choice({{"smart"}, {"gpl"}, {"both"}})).def("both"),
              row("fill", byte()).def(0),
          },
  };
  return schema;
}

}  // namespace

// "attributes" has no default on purpose of meaning: leaving it out selects the built attributes,
// while an empty array asks for none. Giving it a default of [] would merge the two cases.
const Schema& smartSchema() {
  static const Schema schema{
      .name = "smart",
      .rows =
          {
              row("attributes", arrayOf(object(smartAttributeSchema()), 0, 30, "attributes"))
                  .shown("the five built attributes"),
              row("logs", arrayOf(object(smartLogSchema()))).def(json::array()),
          },
  };
  return schema;
}

namespace {

// Bytes `bytes` may not set: byte 5, the customer and the model name.
void checkC3Bytes(Here& here, const json& raw) {
  // "bytes" defaults to an empty object, so without it in the raw input there is nothing to test.
  if (!raw.contains("bytes")) return;
  // Behavior codes 0-15 use one layout and 16-255 the platform layout. The choice moves the
  // customer field and changes the default length.
  const bool platform = here.object["behavior_code"].get<std::int64_t>() > 15;
  // "length" has no default in the schema, so it can be read only when it was written. The 160 and
  // 96 used otherwise must match those in fillVpdC3, or offsets would be judged against a
  // different page size than the one built.
  const std::int64_t length = raw.contains("length") ? here.object["length"].get<std::int64_t>() : (platform ? 160 : 96);
  const std::int64_t customer = platform ? 26 : 25;
  for (auto it = here.object["bytes"].begin(); it != here.object["bytes"].end(); ++it) {
    // JSON keys are text, so the offset has to be parsed. stoll throws on text that does not start
    // with a number, which is why the map's key form must have been checked before.
    const std::int64_t offset = std::stoll(it.key());
    const std::string pointer = at(at(here.pointer, "bytes"), it.key());
    // Offsets count from 0, so a length of 96 allows 95 and refuses 96.
    if (offset >= length) here.refuse(pointer, "offset past length");
    // The customer field is two bytes wide and the model name takes 7-22, the 16 characters its
    // row allows. With behavior code 3, offsets 25 and 26 are refused and 27 is free; with code
    // 16, offsets 26 and 27 are refused and 25 is free.
    if (offset == 5 || offset == customer || offset == customer + 1 || (offset >= 7 && offset <= 22))
      here.refuse(pointer, "overwrites a field");
  }
}

}  // namespace

// model_name and length only show their defaults, because these come from the drive's product and
// from behavior_code; fillVpdC3 supplies them. Keys of "bytes" start at 4, past the four header
// bytes of a VPD page.
const Schema& vpdC3Schema() {
  static const Schema schema{
      .name = "vpd_c3",
      .rows =
          {
              row("behavior_code", byte()).require(),
              row("customer", integer(0, 65535)).def(0),
              row("model_name", text(16)).shown("product"),
              row("length", integer(24, 255)).shown("160 (platform), 96 (other)"),
              row("bytes", mapOf(KeyForm::Number, 4, 254, byte())).def(json::object()),
          },
      .check = checkC3Bytes,
  };
  return schema;
}

// The result words must stay in step with the kResults table in fillScsiPages, which turns them
// into the enum.
const Schema& remanSchema() {
  static const Schema schema{
      .name = "reman",
      .rows =
          {
              row("depopped", byte()).def(0),
              row("seconds", integer(1, 86400)).def(120),
              row("result", choice({{"complete"}, {"failed"}, {"download"}})).def("complete"),
              row("fru", byte()).def(0),
              row("data_lost", boolean()).def(true),
          },
  };
  return schema;
}

namespace {

// Adding 1 keeps a code from being 0, which the row's range excludes. An entry at position 4 gets
// code 5, so a code of 5 written on another entry of the list collides with it.
std::optional<json> nextCode(Here& here, std::string_view) { return here.position + 1; }

// The limits follow field widths: head takes 4 bits and cylinder 20, up to 1048575, together 24
// bits. Codes may be written or derived from the position, so the list can arrive out of code
// order; fillScsiPages sorts it.
const Schema& bmsEntrySchema() {
  static const Schema schema{
      .name = "bms entry",
      .rows =
          {
              row("lba", lba()).require(),
              row("sense_key", integer(0, 15)).def(0),
              row("asc", byte()).def(0),
              row("ascq", byte()).def(0),
              row("fru", byte()).def(0),
              row("reassign", integer(0, 15)).def(0),
              row("head", integer(0, 15)).def(0),
              row("cylinder", integer(0, (1 << 20) - 1)).def(0),
              row("sector", integer(0, 65535)).def(0),
              row("minutes", integer(0, kU32)).def(0),
              row("code", integer(1, 0x7FFF))
                  .computed(nextCode, "position + 1")
                  .uniqueIn("bms", "parameter", "duplicate parameter"),
          },
  };
  return schema;
}

const Schema& bmsRefreshSchema() {
  static const Schema schema{
      .name = "bms refresh",
      .rows = {row("last_scrub", integer(0, kU32)).def(0), row("heads", arrayOf(integer(0, kU32))).def(json::array())},
  };
  return schema;
}

}  // namespace

// refresh defaults to null, not to an empty object, so a drive without refresh data differs from
// one whose refresh values are all zero. entries may be empty while the scan itself is still
// described.
const Schema& bmsSchema() {
  static const Schema schema{
      .name = "bms",
      .rows =
          {
              row("status", integer(0, 8)).def(1),
              row("start_seconds", integer(0, 600)).def(0),
              row("scans", integer(0, 65535)).def(0),
              row("progress", integer(0, 65535)).def(0),
              row("entries", arrayOf(object(bmsEntrySchema()))).def(json::array()),
              row("refresh", orNull(object(bmsRefreshSchema()))).def(nullptr),
          },
  };
  return schema;
}

namespace {

const Schema& irawErrorSchema() {
  static const Schema schema{
      .name = "iraw error",
      .rows =
          {
              row("time_stamp", integer(0, kU32)).def(0),
              row("start_lba", integer(0, kU32)).def(0),
              row("lba", integer(0, kU32)).def(0),
              row("sense", integer(0, kU32)).def(0),
              row("sectors", integer(0, 65535)).def(0),
              row("action", byte()).def(0),
              row("temperature", byte()).def(0),
          },
  };
  return schema;
}

}  // namespace

// statistics must have exactly nine numbers when given, and its default has nine zeros, so the
// copy in fillScsiPages sees the same shape either way.
const Schema& irawSchema() {
  static const Schema schema{
      .name = "iraw",
      .rows =
          {
              row("errors", arrayOf(object(irawErrorSchema()))).def(json::array()),
              row("statistics", arrayOf(integer(0, kU32), 9, 9, "numbers")).def(json::array({0, 0, 0, 0, 0, 0, 0, 0, 0})),
          },
  };
  return schema;
}

namespace {

// Sense key 0 is not accepted, as in SCSI it means there is no error to report. The key is
// required; the remaining bytes fall back to 0.
const Schema& testServiceReplySchema() {
  static const Schema schema{
      .name = "test-service reply",
      .rows =
          {
              row("sense_key", integer(1, 15)).require(),
              row("asc", byte()).def(0),
              row("ascq", byte()).def(0),
              row("fru", byte()).def(0),
          },
  };
  return schema;
}

// fcode, byte12 and count have no defaults, because leaving them out has its own meaning: any
// function code, any byte, no limit on repeats. reply is a word or an object, and fillDiagnostic
// tells the two apart by JSON type. The words must match its kReplies table.
const Schema& vtrpFaultSchema() {
  static const Schema schema{
      .name = "vtrp fault",
      .rows =
          {
              row("fcode", integer(0, 65535)).shown("any"),
              row("byte12", byte()).shown("any"),
              row("reply", withProblem(orElse(choice({{"unsupported_ctrl"},
                                                      {"not_ready"},
                                                      {"invalid_service"},
                                                      {"incomplete_packet"},
                                                      {"baud_accepted"},
                                                      {"baud_rejected"},
                                                      {"no_baud_change"},
                                                      {"short_length"},
                                                      {"bad_type"}}),
                                               object(testServiceReplySchema())),
                                        "must be a reply word or {\"sense_key\": 1-15, ...}"))
                  .require(),
              row("count", countValue()).shown("unlimited"),
          },
  };
  return schema;
}

// Whole blocks of the drive's block size.
void wholeBlocks(Here& here, const std::string& pointer, json& value) {
  // The rule needs a field of the enclosing object, reached through here.up. block_size must
  // already be there when this section is read, since at() throws otherwise, and must not be 0, as
  // it divides below.
  const std::int64_t block = here.up->object.at("block_size").get<std::int64_t>();
  // With blocks of 512 bytes, 1024 bytes pass and 1000 are refused. Empty hex passes as zero
  // blocks.
  if (hexBytes(value) % block != 0) here.refuse(pointer, "must be hex of whole blocks of " + std::to_string(block) + " bytes");
}

}  // namespace

// Rows with a shown text and no default stay absent from the object when not written;
// fillDiagnostic builds their content, partly from other fields of the drive. Rows with def() are
// present once defaults are filled in. servo_reply and drive_limits set only an upper length,
// because shorter replies are padded later, whereas smart_thresholds must be exactly 228 bytes.
const Schema& diagnosticSchema() {
  static const Schema schema{
      .name = "diagnostic",
      .rows =
          {
              row("locked", boolean()).def(false),
              row("memory", mapOf(KeyForm::Number, 0, 6,
                                  withProblem(orElse(integer(1, 16777216), hex(1, kNoLimit)),
                                              "must be a size from 1 to 16777216 or hex")))
                  .shown("areas 0-3: 65536 zero bytes; 4-6 absent"),
              row("tables", mapOf(KeyForm::Number, 0, 255, hex(0, kNoLimit))).shown("table 8: 256 zero bytes"),
              row("system_files", mapOf(KeyForm::Number, 0, 65535, checked(hex(0, kNoLimit), wholeBlocks)))
                  .def(json::object()),
              row("servo_reply", hex(0, 70)).shown("70 zero bytes"),
              row("servo_ram", mapOf(KeyForm::Address, 0, kU32, integer(0, 65535))).def(json::object()),
              row("servo_symbols", mapOf(KeyForm::Number, 0, 65535, integer(0, kU32)))
                  .shown("151: 20001000h, 140: geometry.wedges_per_track"),
              row("drive_limits", hex(0, 76)).shown("76 zero bytes"),
              row("drive_info", hex(0, 512)).shown("serial, product, revision blank-padded to 20, 40 and 8 bytes"),
              row("read_channel", mapOf(KeyForm::Number, 0, 65535, integer(0, 65535))).def(json::object()),
              row("dravol", orNull(path(false))).def(nullptr),
              row("smart_data", hex(1, 512)).shown("512 zero bytes"),
              row("smart_sizes", arrayOf(integer(0, kU32), 9, 9, "numbers"))
                  .def(json::array({512, 64, 32768, 256, 16, 4096, 0, 0, 0})),
              row("smart_thresholds", hex(228, 228)).shown("228 zero bytes"),
              row("smart_thresholds_writable", boolean()).def(true),
              row("cold_reset_seconds", integer(0, 600)).def(8),
              row("vtrp_faults", arrayOf(object(vtrpFaultSchema()))).def(json::array()),
          },
  };
  return schema;
}

// ---- filling the model ---------------------------------------------------------------

LabGeometry fillGeometry(const json& g) {
  // Keys may be missing here: whatever is not given keeps the value LabGeometry starts with, and
  // the lists and the reply pair are looked up before use.
  LabGeometry geometry;
  take(g, "heads", geometry.heads);
  take(g, "sectors_per_track", geometry.sectorsPerTrack);
  take(g, "wedges_per_track", geometry.wedgesPerTrack);
  // Appends to the list it is given, which is empty in a fresh LabGeometry. An absent key leaves
  // it so.
  const auto lbas = [&](const char* key, std::vector<std::uint64_t>& out) {
    if (auto it = g.find(key); it != g.end())
      for (const json& lba : *it) out.push_back(lba.get<std::uint64_t>());
  };
  lbas("alt_sector_lbas", geometry.altSectorLbas);
  lbas("alt_track_lbas", geometry.altTrackLbas);
  lbas("reserved_lbas", geometry.reservedLbas);
  if (auto it = g.find("translate_reply"); it != g.end()) {
    // Position 0 is the number of reply bytes and position 1 the page length, so [14, 10] gives 14
    // and 10. The schema's limit of 65535 makes the 16-bit conversion of the second lossless.
    geometry.translateReplyBytes = (*it)[0].get<std::uint32_t>();
    geometry.translateReplyLength = (*it)[1].get<std::uint16_t>();
  }
  return geometry;
}

LabVpdC3 fillVpdC3(const json& c, const std::string& product) {
  LabVpdC3 page;
  take(c, "behavior_code", page.behaviorCode);
  take(c, "customer", page.customer);
  // The product name is set first and take then replaces it if model_name was given. Swapping the
  // two lines would discard the given name.
  page.modelName = product;
  take(c, "model_name", page.modelName);
  // platform() depends on the behavior code, so this has to come after behavior_code is taken and
  // before a given length overrides it. Code 16 starts from 160, code 15 from 96.
  page.length = page.platform() ? 160 : 96;
  take(c, "length", page.length);
  // c is const, and [] on a missing key of a const json is undefined, so "bytes" must be present;
  // its default of an empty object sees to that. Only listed offsets enter the map.
  for (auto it = c["bytes"].begin(); it != c["bytes"].end(); ++it)
    page.bytes[static_cast<std::uint32_t>(std::stoul(it.key()))] = static_cast<std::uint8_t>(it->get<std::int64_t>());
  return page;
}

namespace {

// A map of number keys, each value converted by `convert`, over the built entries.
template <class Value, class Convert>
void fillMap(const json& object, std::string_view key, std::map<std::uint32_t, Value>& out, Convert convert) {
  // Entries are assigned one by one and the map is not cleared, so callers put built entries in
  // first. With {"1": 1024} for memory, area 1 becomes 1024 bytes while areas 0, 2 and 3 keep
  // their 65536.
  const auto it = object.find(key);
  if (it == object.end()) return;
  for (auto entry = it->begin(); entry != it->end(); ++entry)
    out[static_cast<std::uint32_t>(std::stoul(entry.key()))] = convert(*entry);
}

// Returns the given bytes at their own length and pads nothing. A caller that needs a fixed size
// has to resize the result itself.
std::vector<std::uint8_t> hexOr(const json& object, std::string_view key, std::vector<std::uint8_t> otherwise) {
  const auto it = object.find(key);
  return it != object.end() ? bytesOfHex(*it) : otherwise;
}

// Appends exactly `width` bytes: "ABC" with width 8 adds the three letters and five blanks, and
// longer text is cut. The fixed width keeps the fields that follow at constant offsets.
void padded(std::vector<std::uint8_t>& out, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(i < text.size() ? text[i] : ' '));
}

}  // namespace

// Reads serial, product, revision and geometry from the drive, so these must be filled before the
// call. The pattern is to build the default content first and lay the given entries over it.
LabDiagnostic fillDiagnostic(const json& d, const LabDrive& drive) {
  LabDiagnostic engine;
  take(d, "locked", engine.locked);
  // A listed area, table or symbol replaces the built one of its number.
  for (std::uint32_t area = 0; area <= 3; ++area) engine.memory[area].assign(65536, 0);
  // A string is the content itself and a number is a size: "01 02" gives two bytes, 1024 gives
  // 1024 zero bytes. Areas 4-6 exist only if listed.
  fillMap(d, "memory", engine.memory, [](const json& v) {
    return v.is_string() ? bytesOfHex(v) : std::vector<std::uint8_t>(static_cast<std::size_t>(v.get<std::int64_t>()), 0);
  });
  engine.tables[8].assign(256, 0);
  fillMap(d, "tables", engine.tables, [](const json& v) { return bytesOfHex(v); });
  fillMap(d, "system_files", engine.systemFiles, [](const json& v) { return bytesOfHex(v); });
  engine.servoReply = hexOr(d, "servo_reply", {});
  // The reply has a fixed size, so two given bytes are followed by 68 zeros. Without the key, the
  // empty vector becomes 70 zeros.
  engine.servoReply.resize(70, 0);
  fillMap(d, "servo_ram", engine.servoRam, [](const json& v) { return static_cast<std::uint16_t>(v.get<std::int64_t>()); });
  engine.servoSymbols[151] = 0x20001000;  // the RRO table
  // Taken from the drive's geometry so that both agree when wedges_per_track is changed. A listed
  // symbol 140 still wins, because the map is laid over afterwards.
  engine.servoSymbols[140] = drive.geometry.wedgesPerTrack;  // its entry count
  fillMap(d, "servo_symbols", engine.servoSymbols,
          [](const json& v) { return static_cast<std::uint32_t>(v.get<std::int64_t>()); });
  engine.driveLimits = hexOr(d, "drive_limits", {});
  engine.driveLimits.resize(76, 0);
  // The built block is 20 + 40 + 8 = 68 bytes: serial at offset 0, product at 20, revision at 60.
  // A given drive_info replaces all of it, not single fields.
  std::vector<std::uint8_t> info;
  padded(info, drive.serial, 20);
  padded(info, drive.product, 40);
  padded(info, drive.revision, 8);
  engine.driveInfo = hexOr(d, "drive_info", info);
  fillMap(d, "read_channel", engine.readChannel,
          [](const json& v) { return static_cast<std::uint16_t>(v.get<std::int64_t>()); });
  // contains() has to come first, since [] on a const json needs the key to exist. Absent and null
  // both leave the path unset.
  if (d.contains("dravol") && !d["dravol"].is_null()) engine.dravol = d["dravol"].get<std::string>();
  engine.smartData = hexOr(d, "smart_data", std::vector<std::uint8_t>(512, 0));
  // The loop is bounded by the engine's array, not by the JSON, so it relies on the schema's fixed
  // count of nine numbers.
  if (d.contains("smart_sizes"))
    for (std::size_t i = 0; i < engine.smartSizes.size(); ++i)
      engine.smartSizes[i] = static_cast<std::uint32_t>(d["smart_sizes"][i].get<std::int64_t>());
  engine.smartThresholds = hexOr(d, "smart_thresholds", std::vector<std::uint8_t>(228, 0));
  take(d, "smart_thresholds_writable", engine.smartThresholdsWritable);
  take(d, "cold_reset_seconds", engine.coldResetSeconds);
  // Holds the nine words the reply row accepts. TestService has no word, because it is chosen by
  // giving an object.
  static constexpr WordOf<VtrpFaultReply> kReplies[] = {
      {"unsupported_ctrl", VtrpFaultReply::UnsupportedCtrl}, {"not_ready", VtrpFaultReply::NotReady},
      {"invalid_service", VtrpFaultReply::InvalidService},   {"incomplete_packet", VtrpFaultReply::IncompletePacket},
      {"baud_accepted", VtrpFaultReply::BaudAccepted},       {"baud_rejected", VtrpFaultReply::BaudRejected},
      {"no_baud_change", VtrpFaultReply::NoBaudChange},      {"short_length", VtrpFaultReply::ShortLength},
      {"bad_type", VtrpFaultReply::BadType}};
  // Faults keep the order in which they are written.
  for (const json& f : d["vtrp_faults"]) {
    LabVtrpFault fault;
    take(f, "fcode", fault.fcode);
    take(f, "byte12", fault.byte12);
    take(f, "count", fault.count);
    const json& reply = f["reply"];
    if (reply.is_string()) {
      fault.reply = wordOf(reply, kReplies);
    } else {
      // An object always means a sense reply. {"sense_key": 5, "asc": 36} gives key 5 and asc 36,
      // with ascq and fru 0 from their defaults.
      fault.reply = VtrpFaultReply::TestService;
      take(reply, "sense_key", fault.senseKey);
      take(reply, "asc", fault.asc);
      take(reply, "ascq", fault.ascq);
      take(reply, "fru", fault.fru);
    }
    engine.vtrpFaults.push_back(fault);
  }
  return engine;
}

const Schema& pprSchema() {
  static const Schema schema{
      .name = "ppr",
      .rows =
          {
              row("offset", byte()).def(127),
              row("period", byte()).def(8),
              row("width", integerOf({1, 2})).def(2),
              row("options", byte()).def(0x47),
          },
  };
  return schema;
}

// ---- the model ---------------------------------------------------------------------

LabSmart fillSmart(const json& smart) {
  LabSmart out;
  if (smart.contains("attributes")) {
    // Engages the optional before the loop, so that an empty array yields an empty list and not
    // the unset state that stands for the built attributes.
    out.attributes.emplace();
    for (const json& a : smart["attributes"]) {
      LabSmartAttribute attribute;
      take(a, "id", attribute.id);
      take(a, "current", attribute.current);
      take(a, "worst", attribute.worst);
      take(a, "threshold", attribute.threshold);
      take(a, "raw", attribute.raw);
      take(a, "flags", attribute.flags);
      out.attributes->push_back(attribute);
    }
  }
  static constexpr WordOf<LogAccess> kAccess[] = {{"both", LogAccess::Both}, {"smart", LogAccess::Smart},
                                                  {"gpl", LogAccess::Gpl}};
  // Needs no presence test, as "logs" defaults to an empty array.
  for (const json& l : smart["logs"]) {
    LabSmartLog log;
    take(l, "address", log.address);
    take(l, "pages", log.pages);
    log.access = wordOf(l["access"], kAccess);
    take(l, "fill", log.fill);
    out.logs.push_back(log);
  }
  return out;
}

// When "result" is not written, out.result keeps the value LabSelfTest starts with. The drive's
// type and smart_failing are not consulted here, so the dependent default has to be settled with
// the drive at hand.
LabSelfTest fillSelfTest(const json& selfTest) {
  LabSelfTest out;
  take(selfTest, "short_seconds", out.shortSeconds);
  take(selfTest, "extended_seconds", out.extendedSeconds);
  take(selfTest, "result", out.result);
  take(selfTest, "failing_lba", out.failingLba);
  return out;
}

// Expects the drive's object with its defaults in place: d is const, so each key read with [] must
// exist, if only as null. Pages and defects are appended to `out`, so a second call on the same
// drive would list them twice.
void fillScsiPages(const json& d, LabDrive& out) {
  // Null means the drive has no such data and leaves the optional unset; iraw and reman below
  // follow the same rule.
  if (const json& b = d["bms"]; b.is_object()) {
    LabBms& bms = out.bms.emplace();
    take(b, "status", bms.status);
    take(b, "start_seconds", bms.startSeconds);
    take(b, "scans", bms.scans);
    take(b, "progress", bms.progress);
    for (const json& e : b["entries"]) {
      LabBmsEntry entry;
      take(e, "code", entry.code);
      take(e, "lba", entry.lba);
      take(e, "minutes", entry.minutes);
      take(e, "cylinder", entry.cylinder);
      take(e, "sense_key", entry.senseKey);
      take(e, "asc", entry.asc);
      take(e, "ascq", entry.ascq);
      take(e, "fru", entry.fru);
      take(e, "reassign", entry.reassign);
      take(e, "head", entry.head);
      take(e, "sector", entry.sector);
      bms.entries.push_back(entry);
    }
    // Puts parameters in ascending code order whatever the order in the document: codes 10, 2, 3
    // become 2, 3, 10. Codes are unique within the list, so it does not matter that std::sort is
    // not stable.
    std::sort(bms.entries.begin(), bms.entries.end(),
              [](const LabBmsEntry& a, const LabBmsEntry& c) { return a.code < c.code; });
    if (const json& r = b["refresh"]; r.is_object()) {
      LabBmsRefresh& refresh = bms.refresh.emplace();
      take(r, "last_scrub", refresh.lastScrub);
      for (const json& h : r["heads"]) refresh.heads.push_back(h.get<std::uint32_t>());
    }
  }
  if (const json& i = d["iraw"]; i.is_object()) {
    LabIraw& iraw = out.iraw.emplace();
    for (const json& e : i["errors"]) {
      LabIrawError error;
      take(e, "time_stamp", error.timeStamp);
      take(e, "start_lba", error.startLba);
      take(e, "lba", error.lba);
      take(e, "sense", error.sense);
      take(e, "sectors", error.sectors);
      take(e, "action", error.action);
      take(e, "temperature", error.temperature);
      iraw.errors.push_back(error);
    }
    // Stops at the shorter of the two, so neither the array nor the JSON list is read past its
    // end.
    for (std::size_t k = 0; k < iraw.statistics.size() && k < i["statistics"].size(); ++k)
      iraw.statistics[k] = i["statistics"][k].get<std::uint32_t>();
  }
  if (const json& r = d["reman"]; r.is_object()) {
    LabReman& reman = out.reman.emplace();
    take(r, "depopped", reman.depopped);
    take(r, "seconds", reman.seconds);
    static constexpr WordOf<RemanResult> kResults[] = {
        {"complete", RemanResult::Complete}, {"failed", RemanResult::Failed}, {"download", RemanResult::Download}};
    reman.result = wordOf(r["result"], kResults);
    take(r, "fru", reman.fru);
    take(r, "data_lost", reman.dataLost);
  }
  take(d, "smart_report_after", out.smartReportAfter);
  // Exactly three bytes are copied, so smart_trip_sense must supply at least three: sense key, asc
  // and ascq.
  const std::vector<std::uint8_t> trip = bytesOf(d["smart_trip_sense"]);
  std::copy_n(trip.begin(), 3, out.smartTripSense.begin());
  for (const json& p : d["log_pages"]) {
    LabLogPage page;
    take(p, "page", page.page);
    take(p, "hidden", page.hidden);
    for (const json& q : p["parameters"]) {
      LabLogParameter parameter;
      take(q, "code", parameter.code);
      take(q, "control", parameter.control);
      // All four images can be read directly because the schema computes those not written. Their
      // equal length was settled there too, and nothing is padded here.
      parameter.value = bytesOfHex(q["value"]);
      parameter.threshold = bytesOfHex(q["threshold"]);
      parameter.defaultValue = bytesOfHex(q["default_value"]);
      parameter.defaultThreshold = bytesOfHex(q["default_threshold"]);
      page.parameters.push_back(std::move(parameter));
    }
    // The page is a new local on each turn, so moving it out leaves nothing stale for the next
    // one. Pages keep their written order.
    out.logPages.push_back(std::move(page));
  }
  for (const json& p : d["mode_pages"]) {
    LabModePage page;
    take(p, "page", page.page);
    take(p, "subpage", page.subpage);
    // As with log parameters, the schema has filled the images not written, so a page given only
    // "current" arrives with zeros for changeable and copies for the other two.
    page.current = bytesOfHex(p["current"]);
    page.changeable = bytesOfHex(p["changeable"]);
    page.defaults = bytesOfHex(p["default"]);
    page.saved = bytesOfHex(p["saved"]);
    take(p, "savable", page.savable);
    out.modePages.push_back(std::move(page));
  }
  // The model keeps only a flag: the word "short" sets it, and any other value clears it.
  out.modeBlockDescriptor = d["mode_block_descriptor"] == "short";
  // The key is read as a number and narrowed to 8 bits, so it must lie in 0-255; 256 would wrap to
  // page 0.
  for (auto it = d["vpd_pages"].begin(); it != d["vpd_pages"].end(); ++it)
    out.vpdPages[static_cast<std::uint8_t>(std::stoi(it.key()))] = bytesOfHex(it.value());
  take(d, "format_seconds", out.formatSeconds);
  // Three forms are told apart: an array gives its own sense, true selects the built one, and
  // anything else leaves formatCorrupt unset. The array must hold three bytes, as they are read by
  // index.
  const json& corrupt = d["format_corrupt"];
  if (corrupt.is_array()) {
    const std::vector<std::uint8_t> sense = bytesOf(corrupt);
    out.formatCorrupt = LabSense{sense[0], sense[1], sense[2]};
  } else if (corrupt == true) {
    // Key 3 with 31h/00h is the SCSI medium error for a corrupted medium format.
    out.formatCorrupt = LabSense{0x03, 0x31, 0x00};
  }
  for (const json& lba : d["defects"]["primary"]) out.primaryDefects.push_back(lba.get<std::uint64_t>());
  for (const json& lba : d["defects"]["grown"]) out.grownDefects.push_back(lba.get<std::uint64_t>());
  // The section is read without a null test, so the drive's object must hold it as an object. Its
  // null defaults for image_bytes and revision_after are passed on to take like any other value.
  const json& firmware = d["firmware"];
  take(firmware, "image_bytes", out.firmware.imageBytes);
  take(firmware, "revision_after", out.firmware.revisionAfter);
  take(firmware, "restart_seconds", out.firmware.restartSeconds);
  take(firmware, "reject", out.firmware.reject);
  take(d, "stopped", out.stopped);
}

}  // namespace sim::lab
