// The lab reader as a schema: its dump, the format's own example, and one refused
// file for each kind of refusal the rows give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/LabReader.h"
#include "sim/LabSchema.h"
#include "tests/support/ScratchFolder.h"

namespace fs = std::filesystem;
using namespace sim;

namespace {

// Built from the source directory macro, so the fixtures are found whatever directory the test
// binary is started in, as long as that macro holds an absolute path.
const fs::path kFixtures = fs::path(ZKV_SOURCE_DIR) / "sim" / "tests" / "lab";

// Binary mode keeps line endings as they are, so the comparisons with golden and example files are
// byte for byte. A file that cannot be opened yields an empty string, the same as an empty file;
// the caller sees no error.
std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Drops empty lines, so the final newline or a blank line in a list file does not become an
// expected entry. An empty file gives an empty vector, which expectExampleReads takes to mean that
// nothing is unsupported.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// ZKV_UPDATE_GOLDEN=1 rewrites a golden file from what the code gives.
void expectGolden(const fs::path& file, const std::string& actual) {
  // Looks at the first character alone, so "1" and "10" both switch to rewriting, while "0" or an
  // empty value still compares. In rewriting mode nothing is checked and the calling test passes,
  // so the changed file has to be read through before it is kept.
  if (const char* update = std::getenv("ZKV_UPDATE_GOLDEN"); update != nullptr && *update == '1') {
    // The temporary stream is flushed and closed at the end of this statement. Binary mode matches
    // readText, so a later run compares the very bytes written here.
    std::ofstream(file, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(readText(file), actual) << "golden file " << file << " (ZKV_UPDATE_GOLDEN=1 rewrites it)";
}

// Any change to the text of the dump, such as a new key, fails here until schema.txt is rewritten,
// which makes each schema change show up as a difference in that file.
TEST(LabSchema, TheDumpListsEveryObjectAndKey) { expectGolden(kFixtures / "schema.txt", labSchemaText()); }

// The lab format's description, when this checkout has it beside it.
std::optional<fs::path> formatDescription() {
  // The places are tried in order: the environment variable, a shared folder next to the source
  // directory, then a fixed path. A variable that names no regular file does not stop the search;
  // the next place is tried. The null check is needed because a path must not be built from a null
  // pointer.
  const char* given = std::getenv("ZKV_LAB_FORMAT");
  for (const fs::path& candidate : {given != nullptr ? fs::path(given) : fs::path(),
                                    fs::path(ZKV_SOURCE_DIR) / ".." / "shared" / "LAB.md", fs::path("/work/shared/LAB.md")})
    if (!candidate.empty() && fs::is_regular_file(candidate)) return candidate;
  return std::nullopt;
}

// The first JSON block after the heading "## Example".
std::string exampleOf(const std::string& description) {
  // The leading newline ties the match to the start of a line. When the heading is missing, the
  // search for the fence starts at npos and finds nothing. The check after the three searches must
  // stay ahead of substr, since the offsets mean nothing unless all three were found.
  const std::size_t heading = description.find("\n## Example");
  const std::size_t open = description.find("```json\n", heading);
  const std::size_t close = description.find("\n```", open + 8);
  if (heading == std::string::npos || open == std::string::npos || close == std::string::npos) return {};
  // 8 is the length of the opening fence with its newline, and the final + 1 keeps the newline
  // before the closing fence, so the text ends as a file would. With open at 100 and close at 150,
  // this takes 43 characters from 108, the last being the newline at 150.
  return description.substr(open + 8, close - open - 8 + 1);
}

// The example reads with no refusal but the keys not built yet, and those are
// exactly the ones listed.
void expectExampleReads(const std::string& example) {
  // Holds the one image made for the example. Its path goes to readLabText as the folder of the
  // lab file, so a relative backing name in the example can be found without touching the
  // fixtures.
  zkvtest::ScratchFolder folder("zkv-lab-example");
  // Writes 64 blocks of 512 zero bytes, 32768 in all. The stream is a temporary, so the image is
  // complete on disk before the read on the next line.
  std::ofstream(folder / "boot.img", std::ios::binary) << std::string(512 * 64, '\0');
  const LabReadResult result = readLabText(example, "example.json", folder.path());
  const std::vector<std::string> expected = lines(readText(kFixtures / "example-unsupported.txt"));
  // Compares order as well as content: example-unsupported.txt must list the paths in the order
  // the reader reports them. ZKV_UPDATE_GOLDEN does not rewrite that list; it is edited by hand
  // when a key gets built.
  EXPECT_EQ(result.unsupported, expected);
  if (expected.empty()) {
    EXPECT_TRUE(result.lab) << result.error.where << ": " << result.error.problem;
  } else {
    // One unsupported key is enough to withhold the lab, and the error then carries the first path
    // of the list. The assertion leaves this helper, not the calling test, when a lab came back
    // after all.
    ASSERT_FALSE(result.lab);
    EXPECT_EQ(result.error.where, expected.front());
    EXPECT_EQ(result.error.problem, "not supported yet");
  }
}

TEST(LabSchema, TheFormatsExampleReadsButForKeysNotBuiltYet) {
  // Uses the committed copy, so this check runs even where formatDescription finds nothing.
  expectExampleReads(readText(kFixtures / "example.json"));
}

TEST(LabSchema, TheFormatsExampleIsTheCommittedOne) {
  const std::optional<fs::path> description = formatDescription();
  // A missing description skips the test instead of failing it. Once a description is found, a
  // missing example block is a failure, because exampleOf returns an empty string for it.
  if (!description) GTEST_SKIP() << "no lab format description beside this checkout (set ZKV_LAB_FORMAT to name it)";
  const std::string example = exampleOf(readText(*description));
  ASSERT_FALSE(example.empty()) << "no example in " << *description;
  EXPECT_EQ(example, readText(kFixtures / "example.json")) << "the example of " << *description << " changed";
  // Reads the description's own text too, so when it differs from the committed copy the output
  // also shows whether the reader copes with the new example.
  expectExampleReads(example);
}

// One row of the refusal table. The text is a complete lab document and a std::string because
// helpers assemble it at run time; where is the slash-separated path to the offending value, with
// array positions counted from 0, and problem is the full message.
struct Refused {
  const char* name;
  std::string text;
  const char* where;
  const char* problem;
};

// Takes the members of the top-level object without their braces. The body must not be empty,
// since the comma before it would then leave invalid JSON and the case would test the parser
// instead of a rule.
std::string lab(const std::string& body) { return R"({"zkv_lab": 1, )" + body + "}"; }
// The keys land in the first drive of the first adapter, so paths in the expected refusals start
// with /adapters/0/drives/0. As with lab, at least one key is needed after the comma.
std::string scsiDrive(const std::string& keys) {
  return lab(R"("adapters": [{"kind": "scsi", "drives": [{"type": "scsi", "blocks": 100, )" + keys + "}]}]");
}
// Drives of an ata adapter sit one level deeper, under a channel, so the expected paths start with
// /adapters/0/channels/0/drives/0.
std::string ataDrive(const std::string& keys) {
  return lab(R"("adapters": [{"kind": "ata", "channels": [{"drives": [{"type": "ata", "blocks": 100, )" + keys + "}]}]}]");
}

// A key not built yet is reported where the file uses it, after every other rule
// of the document holds, and its value is checked all the same.
TEST(LabSchema, AKeyNotBuiltYetIsReportedAfterTheRules) {
  using namespace sim::lab;
  // A small schema of its own keeps this test valid when the real lab schema gains or builds keys.
  static const Schema inner{.name = "later", .rows = {row("seconds", integer(1, 10)).def(1)}};
  // The unbuilt row stands before the name row on purpose: a refusal at /name then shows that
  // reading went on past the unbuilt key. The null default lets a document leave the key out
  // without counting as using it.
  static const Schema root{.name = "lab",
                           .rows = {row("later", orNull(object(inner))).def(nullptr).notYet(),
                                    row("name", text(4)).def("x")}};
  const auto read = [](const char* text) { return readLabDocument(root, json::parse(text), LabState{}); };
  // The empty object is valid because seconds has a default, so the use is reported and nothing is
  // thrown. The next line leaves the key out, and the default null is not reported.
  EXPECT_EQ(read(R"({"later": {}})").unbuilt, std::vector<std::string>{"/later"});
  EXPECT_TRUE(read(R"({"name": "ab"})").unbuilt.empty());
  // In the first document the unbuilt key is fine, but the 8 characters of the name exceed its
  // limit of 4. In the second, 0 lies below the range 1 to 10 inside the unbuilt object. Both must
  // throw, which shows that ordinary refusals win over the unbuilt report.
  for (const auto& [text, where] : {std::pair{R"({"later": {}, "name": "TOO LONG"})", "/name"},
                                    std::pair{R"({"later": {"seconds": 0}})", "/later/seconds"}}) {
    SCOPED_TRACE(text);
    try {
      // readLabDocument signals a refusal by throwing, unlike readLabText, which returns it in its
      // result. Reaching the next line therefore means the document was accepted.
      read(text);
      ADD_FAILURE() << "not refused";
    } catch (const Refusal& refusal) {
      EXPECT_EQ(refusal.where, where);
    }
  }
}

// One file for each refusal the rows give that the older table does not show.
TEST(LabSchema, EachKindOfRefusal) {
  zkvtest::ScratchFolder folder("zkv-lab-refusals");
  std::ofstream(folder / "ro.img", std::ios::binary) << std::string(512, '\0');
  // Replaces the whole mode, leaving the owner read permission alone, so opening the image for
  // writing fails for an ordinary user.
  fs::permissions(folder / "ro.img", fs::perms::owner_read);
  // Left open inside a drive of a sas tester; the case that uses it must close the drive, the
  // adapter and both lists itself.
  const std::string tester = R"("adapters": [{"kind": "tester", "bus": "sas", "drives": [{"type": "scsi", "blocks": 10, )";
  // Messages are compared word for word, so rewording one in the reader means changing it here.
  // Several rows rest on values that look different but are equal: the keys "192" and "0xC0" are
  // one page number, log address 160 is "0xA0", and a mode page 8 without a subpage collides with
  // subpage 0. Limits are tested just outside, such as 17 characters where 16 fit.
  const Refused cases[] = {
      // a usb adapter's rules
      {"usb adapter key", lab(R"("adapters": [{"kind": "usb", "name": "bridges"}])"), "/adapters/0/name",
       "not allowed on a usb adapter"},
      {"usb adapter drive type", lab(R"("adapters": [{"kind": "usb", "drives": [{"type": "scsi", "blocks": 8}]}])"),
       "/adapters/0/drives/0/type", "must be \"ata\" on a usb adapter"},
      {"bridge elsewhere", lab(R"("adapters": [{"kind": "ata", "channels": [{"drives": [{"type": "ata", "blocks": 8, "bridge": "nec"}]}]}])"),
       "/adapters/0/channels/0/drives/0/bridge", "not allowed on an ata adapter"},
      {"reman value checked", scsiDrive(R"("reman": {"seconds": 0})"), "/adapters/0/drives/0/reman/seconds",
       "must be an integer from 1 to 86400"},
      // where a key is allowed
      {"usb adapter", lab(R"("adapters": [{"kind": "usb", "name": "x"}])"), "/adapters/0/name",
       "not allowed on a usb adapter"},
      {"fixture bin", lab(R"("instruments": {"usb_fixture": {"bins": [{"bin": 0, "drive": {"type": "ata", "blocks": 8, "bridge": "nec"}}]}})"),
       "/instruments/usb_fixture/bins/0/drive/bridge", "not allowed in a USB fixture bin"},
      {"fixture drive type", lab(R"("instruments": {"usb_fixture": {"bins": [{"bin": 0, "drive": {"type": "scsi", "blocks": 8}}]}})"),
       "/instruments/usb_fixture/bins/0/drive/type", "must be \"ata\" in a USB fixture bin"},
      {"ppr off a parallel bus", lab(tester + R"("ppr": {}}]}])"), "/adapters/0/drives/0/ppr",
       "only for drives on a parallel tester adapter"},
      {"exchange fault key", lab(R"("adapters": [{"kind": "tarnwell", "drives": [{"type": "scsi", "blocks": 1}], "exchange_faults": [{"kind": "endless", "phase": 1}]}])"),
       "/adapters/0/exchange_faults/0/phase", "only for a failing_call fault"},
      {"host error elsewhere", lab(R"("adapters": [{"kind": "tarnwell", "drives": [{"type": "scsi", "blocks": 1, "faults": [{"kind": "host_error"}]}]}])"),
       "/adapters/0/drives/0/faults/0/kind", "only for drives on scsi and lsi adapters"},
      {"driver status elsewhere", scsiDrive(R"("faults": [{"kind": "driver_status", "value": 1}])"),
       "/adapters/0/drives/0/faults/0/kind", "only for native drives"},
      // the two rules the reader now follows
      {"lsi drive and member disk", lab(R"("adapters": [{"kind": "lsi", "drives": [{"type": "scsi", "blocks": 8}], "volumes": [{"disks": [{"type": "scsi", "blocks": 8}]}]}])"),
       "/adapters/0/volumes/0/disks/0", "duplicate address"},
      // values
      {"sense", scsiDrive(R"("smart_trip_sense": [1, 2])"), "/adapters/0/drives/0/smart_trip_sense",
       "must be a sense: [sense key 0-15, ASC byte, ASCQ byte]"},
      {"bool or sense", scsiDrive(R"("format_corrupt": "yes")"), "/adapters/0/drives/0/format_corrupt",
       "must be true, false or a sense"},
      {"byte range", scsiDrive(R"("log_pages": [{"page": "0x40"}])"), "/adapters/0/drives/0/log_pages/0/page",
       "must be a byte from 0x01 to 0x3F"},
      {"byte exceptions", ataDrive(R"("smart": {"logs": [{"address": "0xBE"}]})"),
       "/adapters/0/channels/0/drives/0/smart/logs/0/address", "must be a byte from 0x01 to 0xFF other than 0xBE or 0xBF"},
      {"hex length", ataDrive(R"("diagnostic": {"smart_thresholds": "00 01"})"),
       "/adapters/0/channels/0/drives/0/diagnostic/smart_thresholds", "must be hex of 228 bytes"},
      {"hex form", scsiDrive(R"("mode_pages": [{"page": 8, "current": "0 0"}])"),
       "/adapters/0/drives/0/mode_pages/0/current", "must be hex of 1 to 254 bytes"},
      {"hex of the same length", scsiDrive(R"("mode_pages": [{"page": 8, "current": "00 00", "changeable": "00"}])"),
       "/adapters/0/drives/0/mode_pages/0/changeable", "must be hex of 2 bytes"},
      {"hex of whole blocks", ataDrive(R"("diagnostic": {"system_files": {"7": "00"}})"),
       "/adapters/0/channels/0/drives/0/diagnostic/system_files/7", "must be hex of whole blocks of 512 bytes"},
      {"number key", ataDrive(R"("diagnostic": {"memory": {"7": 16}})"),
       "/adapters/0/channels/0/drives/0/diagnostic/memory/7", "must be a number from 0 to 6"},
      {"number key with a leading zero", ataDrive(R"("diagnostic": {"tables": {"08": "00"}})"),
       "/adapters/0/channels/0/drives/0/diagnostic/tables/08", "must be a number from 0 to 255"},
      {"byte key", scsiDrive(R"("vpd_pages": {"0x80": "00"})"), "/adapters/0/drives/0/vpd_pages/0x80",
       "must be a byte from 0x01 to 0xFF other than 0x80, 0x83 or 0xC3"},
      {"one number twice", scsiDrive(R"("vpd_pages": {"192": "00", "0xC0": "01"})"),
       "/adapters/0/drives/0/vpd_pages/0xC0", "duplicate key"},
      {"size or hex", ataDrive(R"("diagnostic": {"memory": {"1": "x"}})"),
       "/adapters/0/channels/0/drives/0/diagnostic/memory/1", "must be a size from 1 to 16777216 or hex"},
      {"negative integer", lab(R"("instruments": {"daq": {"failing": [{"call": "DAQmxReadDigitalU8", "status": 1}]}})"),
       "/instruments/daq/failing/0/status", "must be a negative integer"},
      {"map key pattern", lab(R"("instruments": {"daq": {"lines": {"12.0": {"drive_serial": "x", "signal": "power"}}}})"),
       "/instruments/daq/lines/12.0", "must be \"port.bit\" (port 0-11, bit 0-7)"},
      {"not empty", lab(R"("adapters": [{"kind": "lsi", "mpi_faults": [{"ioc_status": 1, "opcodes": []}]}])"),
       "/adapters/0/mpi_faults/0/opcodes", "must not be empty"},
      {"gpib secondary address", lab(R"("instruments": {"gpib": {"devices": [{"pad": 1, "sad": 5}]}})"),
       "/instruments/gpib/devices/0/sad", "must be 0 or an integer from 96 to 126"},
      {"too many adapters", lab(R"("adapters": [)" + [] {
         // 256 adapters, one more than the limit. The refusal names the list and not its last
         // element.
         std::string list;
         for (int i = 0; i < 256; ++i) list += std::string(i > 0 ? ", " : "") + R"({"kind": "tester"})";
         return list;
       }() + "]"),
       "/adapters", "must hold at most 255 adapters"},
      {"target past 255", lab(R"("adapters": [{"kind": "scsi", "drives": [)" + [] {
         // A drive without a target takes its position as target. 257 drives have positions 0 to
         // 256, so the last one is the first that cannot get a default.
         std::string list;
         for (int i = 0; i < 257; ++i) list += std::string(i > 0 ? ", " : "") + R"({"type": "scsi", "blocks": 1})";
         return list;
       }() + "]}]"),
       "/adapters/0/drives/256", "needs a target: the position is beyond 255"},
      {"no free pci location", lab(R"("adapters": [{"kind": "tester", "pci": "0000:FF:00.0"})" + [] {
         // The loop adds 254 adapters to the one with a fixed location, 255 in all, so the limit
         // on adapters is not what refuses the file. Those at positions 1 to 253 get a default
         // location and the last, at 254, finds none left.
         std::string list;
         for (int i = 1; i < 255; ++i) list += R"(, {"kind": "tester"})";
         return list;
       }() + "]"),
       "/adapters/254", "no free PCI location for a default"},
      // between keys and objects
      {"duplicate page", scsiDrive(R"("mode_pages": [{"page": 8, "current": "00"}, {"page": 8, "subpage": 0, "current": "00"}])"),
       "/adapters/0/drives/0/mode_pages/1", "duplicate page"},
      {"subpage of page 0", scsiDrive(R"("mode_pages": [{"page": 0, "subpage": 1, "current": "00"}])"),
       "/adapters/0/drives/0/mode_pages/0/subpage", "must be 0 with page 0x00"},
      {"duplicate parameter", scsiDrive(R"("log_pages": [{"page": 55, "parameters": [{"code": 1, "value": "00"}, {"code": 1, "value": "01"}]}])"),
       "/adapters/0/drives/0/log_pages/0/parameters/1/code", "duplicate parameter"},
      {"duplicate entry code", scsiDrive(R"("bms": {"entries": [{"lba": 1, "code": 2}, {"lba": 2}]})"),
       "/adapters/0/drives/0/bms/entries/1", "duplicate parameter"},
      {"duplicate attribute", ataDrive(R"("smart": {"attributes": [{"id": 5}, {"id": 5}]})"),
       "/adapters/0/channels/0/drives/0/smart/attributes/1/id", "duplicate attribute"},
      {"duplicate log", ataDrive(R"("smart": {"logs": [{"address": 160}, {"address": "0xA0"}]})"),
       "/adapters/0/channels/0/drives/0/smart/logs/1/address", "duplicate log"},
      {"offset past length", scsiDrive(R"("vpd_c3": {"behavior_code": 1, "bytes": {"96": 1}})"),
       "/adapters/0/drives/0/vpd_c3/bytes/96", "offset past length"},
      {"overwrites a field", scsiDrive(R"("vpd_c3": {"behavior_code": 16, "bytes": {"27": 1}})"),
       "/adapters/0/drives/0/vpd_c3/bytes/27", "overwrites a field"},
      {"unknown drive serial", lab(R"("instruments": {"bay_controller": {"bins": [{"bin": 0, "drive_serial": "NOBODY"}]}})"),
       "/instruments/bay_controller/bins/0/drive_serial", "unknown drive serial"},
      {"duplicate serial", lab(R"("adapters": [{"kind": "scsi", "drives": [{"type": "scsi", "blocks": 1, "serial": "S1"}, {"type": "scsi", "blocks": 1, "serial": "S1"}]}],
           "instruments": {"bay_controller": {"bins": [{"bin": 0, "drive_serial": "S1"}]}})"),
       "/adapters/0/drives/1/serial", "duplicate serial"},
      {"duplicate bin", lab(R"("instruments": {"bay_controller": {"bins": [{"bin": 1}, {"bin": 1}]}})"),
       "/instruments/bay_controller/bins/1/bin", "duplicate bin"},
      {"duplicate fixture bin",
       lab(R"("instruments": {"usb_fixture": {"bins": [{"bin": 3, "drive": {"type": "ata", "blocks": 8}}, {"bin": 3, "drive": {"type": "ata", "blocks": 8}}]}})"),
       "/instruments/usb_fixture/bins/1/bin", "duplicate bin"},
      {"fixture fault kind", lab(R"("instruments": {"usb_fixture": {"faults": [{"bin": 0, "kind": "timeout"}]}})"),
       "/instruments/usb_fixture/faults/0/kind", "must be \"short_csw\", \"stall\", \"not_ready\" or \"identity_garbled\""},
      {"fixture identity too long",
       lab(R"("instruments": {"usb_fixture": {"bins": [{"bin": 0, "drive": {"type": "ata", "blocks": 8}, "identity": {"serial": "SEVENTEEN CHARS.."}}]}})"),
       "/instruments/usb_fixture/bins/0/identity/serial",
       "must be printable ASCII text of at most 16 characters without leading or trailing blanks"},
      {"duplicate COM port", lab(R"("instruments": {"serial_ports": {"COM3": "/dev/ttyS0"}, "channel_tester": {"com": 3}})"),
       "/instruments/channel_tester/com", "duplicate COM port"},
      {"gpib address", lab(R"("instruments": {"gpib": {"devices": [{"pad": 1, "sad": 96}, {"pad": 1, "sad": 96}]}})"),
       "/instruments/gpib/devices/1", "duplicate address"},
      {"read-only backing", scsiDrive(R"("backing": "ro.img")"), "/adapters/0/drives/0/backing",
       "must be readable and writable"},
      {"missing in a nested object", scsiDrive(R"("vpd_c3": {})"), "/adapters/0/drives/0/vpd_c3/behavior_code", "missing"},
  };
  const bool root = ::geteuid() == 0;  // root reads and writes whatever the mode says
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    // Finds the case by its name, so renaming it in the table without changing this line would
    // make the test fail for root.
    if (root && std::string(c.name) == "read-only backing") continue;
    const LabReadResult result = readLabText(c.text, "lab.json", folder.path());
    // Stops at the first case that is accepted, since its error would mean nothing. A wrong path
    // or message lets the loop go on, and the trace tells which case it was.
    ASSERT_FALSE(result.lab.has_value());
    EXPECT_EQ(result.error.where, c.where);
    EXPECT_EQ(result.error.problem, c.problem);
  }
}

TEST(LabSchema, AClockTimeADaylightSavingChangeSkipsIsRefused) {
  const char* saved = std::getenv("TZ");
  // Copied before setenv, which may overwrite or free the text that getenv pointed to. Afterwards
  // the old pointer serves just to tell whether the variable was set.
  const std::string previous = saved != nullptr ? saved : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // the spring change skips 02:00-03:00 on 29 March 2026
  ::tzset();
  // 02:30 falls inside the skipped hour, and the other two times are its neighbours: the last
  // second before the gap and the first one after it. Both must be accepted, so the refusal cannot
  // be widened to the whole day.
  const LabReadResult skipped = readLabText(R"({"zkv_lab": 1, "clock": "2026-03-29 02:30:00"})", "lab.json", ".");
  const LabReadResult before = readLabText(R"({"zkv_lab": 1, "clock": "2026-03-29 01:59:59"})", "lab.json", ".");
  const LabReadResult after = readLabText(R"({"zkv_lab": 1, "clock": "2026-03-29 03:00:00"})", "lab.json", ".");
  // The zone is put back before the first assertion, because a failed ASSERT returns at once and
  // would leave later tests in the wrong zone. A variable that was unset is removed again, as an
  // empty TZ is not the same as none.
  if (saved != nullptr)
    ::setenv("TZ", previous.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  ASSERT_FALSE(skipped.lab);
  EXPECT_EQ(skipped.error.where, "/clock");
  EXPECT_EQ(skipped.error.problem, "must be a local date and time that exists");
  ASSERT_TRUE(before.lab && after.lab);
  // 01:59:59 is still at UTC+1, which is 00:59:59 UTC, and 03:00:00 is already at UTC+2, which is
  // 01:00:00 UTC. Ignoring the change of offset would give 3601 instead.
  EXPECT_EQ(*after.lab->clock - *before.lab->clock, 1);  // one second apart on the clock
}

TEST(LabSchema, VirtualTimeIsRead) {
  const LabReadResult on = readLabText(R"({"zkv_lab": 1, "virtual_time": true})", "lab.json", ".");
  ASSERT_TRUE(on.lab);
  EXPECT_TRUE(on.lab->virtualTime);
  // Leaving the key out means real time, so existing lab files keep their behaviour.
  EXPECT_FALSE(readLabText(R"({"zkv_lab": 1})", "lab.json", ".").lab->virtualTime);
  // The number 1 is not taken as true; the key accepts JSON booleans alone.
  const LabReadResult bad = readLabText(R"({"zkv_lab": 1, "virtual_time": 1})", "lab.json", ".");
  ASSERT_FALSE(bad.lab);
  EXPECT_EQ(bad.error.problem, "must be true or false");
}

TEST(LabSchema, LsiDrivesAndMemberDisksShareOneAddressSpace) {
  // All four targets differ: the two disks of the first volume take 0 and 1 from their positions,
  // the disk of the second has 2 and the drive 3. Disks in different volumes must differ too,
  // since the whole adapter is one address space.
  const LabReadResult apart = readLabText(
      R"({"zkv_lab": 1, "adapters": [{"kind": "lsi", "drives": [{"type": "scsi", "blocks": 8, "target": 3}],
          "volumes": [{"disks": [{"type": "scsi", "blocks": 8}, {"type": "scsi", "blocks": 8}]},
                      {"disks": [{"type": "scsi", "blocks": 8, "target": 2}]}]}]})",
      "lab.json", ".");
  ASSERT_TRUE(apart.lab) << apart.error.where << ": " << apart.error.problem;
  // The key of a member disk extends the adapter's key with the volume's position and an address
  // whose middle number is the target, here 2.
  EXPECT_EQ(apart.lab->adapters[0].volumes[1].disks[0].key, apart.lab->adapters[0].key + "/volume1/0:2:0");
  // Both ask for target 3, and the volumes are written ahead of the drives on purpose.
  const LabReadResult shared = readLabText(
      R"({"zkv_lab": 1, "adapters": [{"kind": "lsi", "volumes": [{"disks": [{"type": "scsi", "blocks": 8, "target": 3}]}],
          "drives": [{"type": "scsi", "blocks": 8, "target": 3}]}]})",
      "lab.json", ".");
  ASSERT_FALSE(shared.lab);
  // The refusal falls on whichever comes second in the text. Here that is the drive; in the table
  // of refusals, where the drives come first, it is the member disk.
  EXPECT_EQ(shared.error.where, "/adapters/0/drives/0");
  EXPECT_EQ(shared.error.problem, "duplicate address");
}

}  // namespace
