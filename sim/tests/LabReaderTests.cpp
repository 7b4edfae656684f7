/*
 * Tests the reader of lab files from both sides: texts it must refuse, with the exact place and
 * problem it reports, and texts it must accept, with the values it fills into the model. Most
 * tests pass a JSON text straight to the reader, with a temporary folder standing as the lab
 * folder; that folder matters only where a drive has a backing file. The refusals are tables of
 * cases run by one loop, so a new rule of the format usually needs just a new row. Expected
 * messages are compared word for word, which makes their wording part of what is tested.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sim/LabReader.h"

namespace fs = std::filesystem;
using namespace sim;

namespace {

// A folder of its own for lab files and their backing files.
class LabFolder : public ::testing::Test {
 protected:
  // The process id and the test's name keep test processes that run side by side, and the tests
  // within one process, out of each other's folders. A folder left by an earlier process that had
  // the same id is removed first, so that stale backing files can't change a result.
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("zkv-lab-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  // Runs after a failed ASSERT as well, so a failing test leaves no folder behind. Symbolic links
  // in the folder are removed themselves, not what they point to.
  void TearDown() override { fs::remove_all(folder_); }

  // The name "lab.json" is only a label here, as no such file is written. The folder is what
  // backing paths are resolved against and must not leave.
  LabReadResult read(const std::string& text) { return readLabText(text, "lab.json", folder_); }
  // Makes a file of `size` zero bytes. The stream is closed on return, so the full size can be
  // seen by a read() that follows; a drive's block count may be taken from it, 1024 bytes giving 2
  // blocks of 512.
  void writeFile(const std::string& name, std::size_t size) {
    std::ofstream out(folder_ / name, std::ios::binary);
    out << std::string(size, '\0');
  }

  fs::path folder_;
};

// The document for one SCSI adapter holding the given drive.
std::string withScsiDrive(const std::string& drive) {
  // The drive's text is pasted in as it is, so it may be malformed on purpose, or hold several
  // drives separated by "}, {" or a comma. The first one is then found at /adapters/0/drives/0,
  // the prefix of the places expected in the cases.
  return R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [)" + drive + "]}]}";
}
// Like withScsiDrive, but an ata adapter keeps its drives in channels, so the first one is at
// /adapters/0/channels/0/drives/0.
std::string withAtaDrive(const std::string& drive) {
  return R"({"zkv_lab": 1, "adapters": [{"kind": "ata", "channels": [{"drives": [)" + drive + "]}]}]}";
}

// A text that must be refused and the one error expected for it. `where` is a line and column when
// the text isn't JSON, otherwise a JSON Pointer to the value at fault, or to the place where a
// missing key belongs. A null `problem` is allowed only in the table whose loop checks for it.
struct RefusedCase {
  const char* name;
  std::string text;
  const char* where;
  const char* problem;
};

TEST_F(LabFolder, RefusedFilesNameThePlaceAndTheProblem) {
  // Left without its closing brace, so that a case can add the key under test and close the object
  // itself. The 100 blocks are the bound for the fault cases: "0x64" is 100, the first LBA past
  // the end, and a fault from LBA 90 has room for 10 blocks, so 11 are refused.
  const std::string disk = R"({"type": "scsi", "blocks": 100)";
  // Numbers behind some rows. In the syntax case the third line has two blanks, the 10 characters
  // of the quoted key, a colon, a blank and a bracket, which puts the stray comma in column 16.
  // The most blocks allowed are 2 to the power 48, and the row beyond has one more. In the
  // duplicate address row the first drive asks for target 1 and the second, giving none, takes its
  // position, also 1. PCI locations are compared without regard to case, so 0A and 0a collide. In
  // a pointer "/" is written ~1 and "~" is written ~0.
  const RefusedCase cases[] = {
      {"syntax", "{\n  \"zkv_lab\": 1,\n  \"adapters\": [,]\n}", "line 3, column 16", "not valid JSON"},
      {"empty file", "", "line 1, column 1", "not valid JSON"},
      {"not an object", "[1]", "/", "must be an object"},
      {"no version", "{}", "/zkv_lab", "missing"},
      {"version 2", R"({"zkv_lab": 2})", "/zkv_lab", "must be 1"},
      {"version as text", R"({"zkv_lab": "1"})", "/zkv_lab", "must be 1"},
      {"unknown key", R"({"zkv_lab": 1, "adaptors": []})", "/adaptors", "unknown key"},
      {"duplicate key", R"({"zkv_lab": 1, "real_devices": true, "real_devices": false})", "/real_devices",
       "duplicate key"},
      {"real_devices", R"({"zkv_lab": 1, "real_devices": 1})", "/real_devices", "must be true or false"},
      {"clock shape", R"({"zkv_lab": 1, "clock": "2026-05-04T10:15:00"})", "/clock",
       "must be a date and time \"YYYY-MM-DD HH:MM:SS\""},
      {"clock date", R"({"zkv_lab": 1, "clock": "2026-02-30 10:15:00"})", "/clock",
       "must be a local date and time that exists"},
      {"adapters", R"({"zkv_lab": 1, "adapters": {}})", "/adapters", "must be an array"},
      {"no kind", R"({"zkv_lab": 1, "adapters": [{}]})", "/adapters/0/kind", "missing"},
      {"bad kind", R"({"zkv_lab": 1, "adapters": [{"kind": "sas"}]})", "/adapters/0/kind",
       "must be \"scsi\", \"lsi\", \"ata\", \"native\", \"tarnwell\", \"tester\" or \"usb\""},
      {"adapter key of another kind", R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "channels": []}]})",
       "/adapters/0/channels", "not allowed on a scsi adapter"},
      {"tester name", R"({"zkv_lab": 1, "adapters": [{"kind": "tester", "name": "x"}]})", "/adapters/0/name",
       "not allowed on a tester adapter"},
      {"pci shape", R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "pci": "0000:03:00"}]})", "/adapters/0/pci",
       "must be a PCI location \"DDDD:BB:DD.F\" in hex"},
      {"pci twice", R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "pci": "0000:02:00.0"}, {"kind": "scsi", "pci": "0000:02:00.0"}]})",
       "/adapters/1/pci", "duplicate PCI location"},
      {"pci case", R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "pci": "0000:0A:00.0"}, {"kind": "ata", "pci": "0000:0a:00.0", "channels": [{}]}]})",
       "/adapters/1/pci", "duplicate PCI location"},
      {"name too long", R"({"zkv_lab": 1, "adapters": [{"kind": "native", "bus": "ata", "name": "12345678901234567890", "channels": [{}]}]})",
       "/adapters/0/name", "must be printable ASCII text of at most 19 characters without leading or trailing blanks"},
      {"name blank", R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "name": " HBA"}]})", "/adapters/0/name",
       "must be printable ASCII text of at most 63 characters without leading or trailing blanks"},
      {"tarnwell name", R"({"zkv_lab": 1, "adapters": [{"kind": "tarnwell", "name": "BT0", "drives": [)" + disk + "}]}]}",
       "/adapters/0/name", "must be 1 to 15 lower-case letters or digits"},
      {"tarnwell drives", R"({"zkv_lab": 1, "adapters": [{"kind": "tarnwell", "drives": []}]})", "/adapters/0/drives",
       "must hold exactly one drive"},
      {"tarnwell without drives", R"({"zkv_lab": 1, "adapters": [{"kind": "tarnwell"}]})", "/adapters/0/drives",
       "missing"},
      {"driver chars", R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "driver": "my driver"}]})", "/adapters/0/driver",
       "must be 1 to 31 letters, digits, \"_\", \".\" or \"-\""},
      {"lsi driver", R"({"zkv_lab": 1, "adapters": [{"kind": "lsi", "driver": "LSI_SAS"}]})", "/adapters/0/driver",
       "must contain \"lsi\" for an lsi adapter"},
      {"scsi driver", R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "driver": "lsi_sas"}]})", "/adapters/0/driver",
       "must not contain \"lsi\" for a scsi adapter"},
      {"ata channels", R"({"zkv_lab": 1, "adapters": [{"kind": "ata"}]})", "/adapters/0/channels", "missing"},
      {"nine channels", R"({"zkv_lab": 1, "adapters": [{"kind": "ata", "channels": [{},{},{},{},{},{},{},{},{}]}]})",
       "/adapters/0/channels", "must hold 1 to 8 channels"},
      {"three ata drives", withAtaDrive(R"({"type": "ata", "blocks": 1}, {"type": "ata", "blocks": 1}, {"type": "ata", "blocks": 1})"),
       "/adapters/0/channels/0/drives", "must hold at most 2 drives"},
      {"ata channel depth", R"({"zkv_lab": 1, "adapters": [{"kind": "ata", "channels": [{"queue_depth": 4}]}]})",
       "/adapters/0/channels/0/queue_depth", "not allowed on an ata adapter"},
      {"native bus", R"({"zkv_lab": 1, "adapters": [{"kind": "native", "channels": [{}]}]})", "/adapters/0/bus", "missing"},
      {"native channel name", R"({"zkv_lab": 1, "adapters": [{"kind": "native", "bus": "ata", "channels": [{"name": "c"}]}]})",
       "/adapters/0/channels/0/name", "not allowed on a native adapter"},
      {"native depth", R"({"zkv_lab": 1, "adapters": [{"kind": "native", "bus": "ata", "channels": [{"queue_depth": 32}]}]})",
       "/adapters/0/channels/0/queue_depth", "must be an integer from 0 to 31 or null"},
      {"sata speed", R"({"zkv_lab": 1, "adapters": [{"kind": "native", "bus": "ata", "sata_speed": 600, "channels": [{}]}]})",
       "/adapters/0/sata_speed", "must be 150 or 300"},
      {"priority", R"({"zkv_lab": 1, "adapters": [{"kind": "native", "bus": "scsi", "priority": {"major": 16}, "channels": [{}]}]})",
       "/adapters/0/priority/major", "must be an integer from 0 to 15"},
      {"tester path id", R"({"zkv_lab": 1, "adapters": [{"kind": "tester", "path_id": 256}]})", "/adapters/0/path_id",
       "must be an integer from 0 to 255"},
      {"drive type", withScsiDrive(R"({"blocks": 100})"), "/adapters/0/drives/0/type", "missing"},
      {"ata drive on scsi", withScsiDrive(R"({"type": "ata", "blocks": 100})"), "/adapters/0/drives/0/type",
       "must be \"scsi\" on a scsi adapter"},
      {"scsi drive on native ata", R"({"zkv_lab": 1, "adapters": [{"kind": "native", "bus": "ata", "channels": [{"drives": [)" + disk + "}]}]}]}",
       "/adapters/0/channels/0/drives/0/type", "must be \"ata\" on a native ata adapter"},
      {"blocks missing", withScsiDrive(R"({"type": "scsi"})"), "/adapters/0/drives/0/blocks", "missing"},
      {"blocks zero", withScsiDrive(R"({"type": "scsi", "blocks": 0})"), "/adapters/0/drives/0/blocks",
       "must be an integer from 1 to 281474976710656"},
      {"blocks float", withScsiDrive(R"({"type": "scsi", "blocks": 1.5})"), "/adapters/0/drives/0/blocks",
       "must be an integer from 1 to 281474976710656"},
      {"blocks beyond", withScsiDrive(R"({"type": "scsi", "blocks": 281474976710657})"), "/adapters/0/drives/0/blocks",
       "must be an integer from 1 to 281474976710656"},
      {"scsi block size", withScsiDrive(disk + R"(, "block_size": 1024})"), "/adapters/0/drives/0/block_size",
       "must be 512, 520, 528, 4096 or 4160"},
      {"ata block size", withAtaDrive(R"({"type": "ata", "blocks": 8, "block_size": 520})"),
       "/adapters/0/channels/0/drives/0/block_size", "must be 512 or 4096"},
      {"vendor on ata", withAtaDrive(R"({"type": "ata", "blocks": 8, "vendor": "X"})"),
       "/adapters/0/channels/0/drives/0/vendor", "not allowed for an ata drive"},
      {"modes on scsi", withScsiDrive(disk + R"(, "modes": {}})"), "/adapters/0/drives/0/modes",
       "not allowed for a scsi drive"},
      {"present on scsi adapter", withScsiDrive(disk + R"(, "present": false})"), "/adapters/0/drives/0/present",
       "not allowed on a scsi adapter"},
      {"target on ata", withAtaDrive(R"({"type": "ata", "blocks": 8, "target": 1})"),
       "/adapters/0/channels/0/drives/0/target", "not allowed on an ata adapter"},
      {"unknown drive key", withScsiDrive(disk + R"(, "size": 1})"), "/adapters/0/drives/0/size", "unknown key"},
      {"product length", withScsiDrive(disk + R"(, "product": "12345678901234567"})"), "/adapters/0/drives/0/product",
       "must be printable ASCII text of at most 16 characters without leading or trailing blanks"},
      {"serial control", withScsiDrive(disk + R"(, "serial": "A\tB"})"), "/adapters/0/drives/0/serial",
       "must be printable ASCII text of at most 20 characters without leading or trailing blanks"},
      {"duplicate address", withScsiDrive(disk + R"(, "target": 1}, {"type": "scsi", "blocks": 9})"),
       "/adapters/0/drives/1", "duplicate address"},
      {"target range", withScsiDrive(disk + R"(, "target": 256})"), "/adapters/0/drives/0/target",
       "must be an integer from 0 to 255"},
      {"attach", withScsiDrive(disk + R"(, "attach": "raw"})"), "/adapters/0/drives/0/attach",
       "must be \"disk\" or \"raw_cdb\""},
      {"udma above max", withAtaDrive(R"({"type": "ata", "blocks": 8, "modes": {"max_udma": 4, "udma": 5}})"),
       "/adapters/0/channels/0/drives/0/modes/udma", "must be an integer from 0 to 4 or null"},
      {"udma without max", withAtaDrive(R"({"type": "ata", "blocks": 8, "modes": {"max_udma": null, "udma": 2}})"),
       "/adapters/0/channels/0/drives/0/modes/udma", "must be null when max_udma is null"},
      {"fault kind", withScsiDrive(disk + R"(, "faults": [{"kind": "crash"}]})"), "/adapters/0/drives/0/faults/0/kind",
       "must be \"medium_error\", \"timeout\", \"slow\", \"hang\", \"busy\", \"check_condition\", \"not_ready\", \"ata_error\", \"tester_status\", \"driver_status\", \"no_answer\" or \"host_error\""},
      {"medium error lba", withScsiDrive(disk + R"(, "faults": [{"kind": "medium_error"}]})"),
       "/adapters/0/drives/0/faults/0/lba", "missing"},
      {"lba beyond", withScsiDrive(disk + R"(, "faults": [{"kind": "medium_error", "lba": "0x64"}]})"),
       "/adapters/0/drives/0/faults/0/lba", "must be below the drive's 100 blocks"},
      {"lba digits", withScsiDrive(disk + R"(, "faults": [{"kind": "timeout", "lba": "0x1234567890abc"}]})"),
       "/adapters/0/drives/0/faults/0/lba", "must be an LBA: an integer or \"0x\" and 1-12 hex digits"},
      {"fault blocks", withScsiDrive(disk + R"(, "faults": [{"kind": "medium_error", "lba": 90, "blocks": 11}]})"),
       "/adapters/0/drives/0/faults/0/blocks", "must be an integer from 1 to 10"},
      {"blocks without lba", withScsiDrive(disk + R"(, "faults": [{"kind": "timeout", "blocks": 2}]})"),
       "/adapters/0/drives/0/faults/0/blocks", "only with lba"},
      {"on for busy", withScsiDrive(disk + R"(, "faults": [{"kind": "busy", "on": "read"}]})"),
       "/adapters/0/drives/0/faults/0/on", "not allowed for a busy fault"},
      {"slow seconds", withScsiDrive(disk + R"(, "faults": [{"kind": "slow"}]})"), "/adapters/0/drives/0/faults/0/seconds",
       "missing"},
      {"slow seconds range", withScsiDrive(disk + R"(, "faults": [{"kind": "slow", "seconds": 86401}]})"),
       "/adapters/0/drives/0/faults/0/seconds", "must be an integer from 1 to 86400"},
      {"hang seconds", withScsiDrive(disk + R"(, "faults": [{"kind": "hang"}]})"), "/adapters/0/drives/0/faults/0/seconds",
       "missing"},
      {"seconds for busy", withScsiDrive(disk + R"(, "faults": [{"kind": "busy", "seconds": 5}]})"),
       "/adapters/0/drives/0/faults/0/seconds", "not allowed for a busy fault"},
      {"check condition sense", withScsiDrive(disk + R"(, "faults": [{"kind": "check_condition", "sense_key": 6}]})"),
       "/adapters/0/drives/0/faults/0/asc", "missing"},
      {"check condition on ata", withAtaDrive(R"({"type": "ata", "blocks": 8, "faults": [{"kind": "check_condition"}]})"),
       "/adapters/0/channels/0/drives/0/faults/0/kind", "not allowed for an ata drive"},
      {"sense on ata", withAtaDrive(R"({"type": "ata", "blocks": 8, "faults": [{"kind": "not_ready", "sense_key": 2}]})"),
       "/adapters/0/channels/0/drives/0/faults/0/sense_key", "not allowed for an ata drive"},
      {"status on scsi", withScsiDrive(disk + R"(, "faults": [{"kind": "busy", "status": 80}]})"),
       "/adapters/0/drives/0/faults/0/status", "not allowed for a scsi drive"},
      {"ata error empty", withAtaDrive(R"({"type": "ata", "blocks": 8, "faults": [{"kind": "ata_error"}]})"),
       "/adapters/0/channels/0/drives/0/faults/0", "needs status or error"},
      {"byte", withAtaDrive(R"({"type": "ata", "blocks": 8, "faults": [{"kind": "ata_error", "error": "0x104"}]})"),
       "/adapters/0/channels/0/drives/0/faults/0/error", "must be a byte: an integer from 0 to 255 or \"0x\" and 1-2 hex digits"},
      {"opcodes empty", withScsiDrive(disk + R"(, "faults": [{"kind": "busy", "opcodes": []}]})"),
       "/adapters/0/drives/0/faults/0/opcodes", "must be a non-empty array of bytes"},
      {"count", withScsiDrive(disk + R"(, "faults": [{"kind": "busy", "count": 0}]})"),
       "/adapters/0/drives/0/faults/0/count", "must be an integer of at least 1"},
      {"tester status elsewhere", withScsiDrive(disk + R"(, "faults": [{"kind": "tester_status", "value": 1}]})"),
       "/adapters/0/drives/0/faults/0/kind", "only for tester drives"},
      {"tester status value", R"({"zkv_lab": 1, "adapters": [{"kind": "tester", "drives": [)" + disk + R"(, "faults": [{"kind": "tester_status", "value": 64}]}]}]})",
       "/adapters/0/drives/0/faults/0/value", "must be an integer from 0 to 63"},
      {"library version", R"({"zkv_lab": 1, "tester_library": {"version": "4.1.0"}})", "/tester_library/version",
       "must be a version \"a.b.c.d\""},
      {"library failing", R"({"zkv_lab": 1, "tester_library": {"failing": ["open"]}})", "/tester_library/failing/0",
       "must be \"init\", \"adapter_list\", \"device_list\" or \"refresh\""},
      {"library buffer", R"({"zkv_lab": 1, "tester_library": {"buffer_bytes": 1000}})", "/tester_library/buffer_bytes",
       "must be a multiple of 4096 from 0 to 4294963200"},
      {"no answer elsewhere", withScsiDrive(disk + R"(, "faults": [{"kind": "no_answer"}]})"),
       "/adapters/0/drives/0/faults/0/kind", "only for tester drives"},
      {"siblings form", R"({"zkv_lab": 1, "tester_library": {"siblings": 1}})", "/tester_library/siblings",
       "must be true, false or {\"lp\": bool, \"lsi\": bool}"},
      {"siblings key", R"({"zkv_lab": 1, "tester_library": {"siblings": {"fc": false}}})", "/tester_library/siblings/fc",
       "unknown key"},
      {"buffers with bytes", R"({"zkv_lab": 1, "tester_library": {"buffer_bytes": 4096, "buffers": []}})",
       "/tester_library/buffers", "not allowed with buffer_bytes"},
      {"buffer size", R"({"zkv_lab": 1, "tester_library": {"buffers": [{"offset": 0, "size": 100}]}})",
       "/tester_library/buffers/0/size", "must be a multiple of 4096 below 4294967296"},
      {"buffers overlap", R"({"zkv_lab": 1, "tester_library": {"buffers": [{"offset": 0, "size": 8192}, {"offset": 4096, "size": 4096}]}})",
       "/tester_library/buffers/1", "overlaps another buffer"},
      {"instruments", R"({"zkv_lab": 1, "instruments": {"gpib": [{}]}})", "/instruments/gpib",
       "must be an object, null or an empty array"},
      {"instrument name", R"({"zkv_lab": 1, "instruments": {"scope": []}})", "/instruments/scope", "unknown key"},
      {"gpib call", R"({"zkv_lab": 1, "instruments": {"gpib": {"failing": [{"pad": 1, "call": "ibread", "iberr": 6}]}}})",
       "/instruments/gpib/failing/0/call", "must be the name of an NI-488.2 call"},
      {"tester register", R"({"zkv_lab": 1, "instruments": {"channel_tester": {"registers": {"0x40": 1}}}})",
       "/instruments/channel_tester/registers/0x40", "must be a byte from 0x00 to 0x20"},
      {"serial ports form", R"({"zkv_lab": 1, "instruments": {"serial_ports": [1]}})", "/instruments/serial_ports",
       "must be an object or an empty array"},
      {"serial port name", R"({"zkv_lab": 1, "instruments": {"serial_ports": {"COM0": "/dev/ttyS0"}}})",
       "/instruments/serial_ports", "key \"COM0\" is not COM and a port number from 1"},
      {"serial port path", R"({"zkv_lab": 1, "instruments": {"serial_ports": {"COM2": "tty"}}})",
       "/instruments/serial_ports", "the value of \"COM2\" is not an absolute path: \"tty\""},
      {"pointer escapes", R"({"zkv_lab": 1, "a/b~c": 1})", "/a~1b~0c", "unknown key"},
      {"volume disks", R"({"zkv_lab": 1, "adapters": [{"kind": "lsi", "volumes": [{}]}]})", "/adapters/0/volumes/0/disks",
       "missing"},
      {"volume disk addresses", R"({"zkv_lab": 1, "adapters": [{"kind": "lsi", "volumes": [{"disks": [)" + disk +
           R"(}]}, {"disks": [)" + disk + "}]}]}]}",
       "/adapters/0/volumes/1/disks/0", "duplicate address"},
      {"tarnwell names", R"({"zkv_lab": 1, "adapters": [{"kind": "tarnwell", "name": "bt", "drives": [)" + disk +
           R"(}]}, {"kind": "tarnwell", "name": "bt", "drives": [)" + disk + "}]}]}",
       "/adapters/1/name", "duplicate name"},
  };
  for (const RefusedCase& c : cases) {
    // The cases share the lines below, so without the name a failure would not tell which row it
    // came from.
    SCOPED_TRACE(c.name);
    const LabReadResult result = read(c.text);
    // An accepted text has no error to compare, so the test ends here. A wrong place or message is
    // only noted, and the remaining rows still run.
    ASSERT_FALSE(result.lab.has_value());
    EXPECT_EQ(result.error.where, c.where);
    EXPECT_EQ(result.error.problem, c.problem);
  }
}

TEST_F(LabFolder, TheRefusalLine) {
  EXPECT_EQ(labRefusalMessage("labs/x.json", {"/adapters/0/drives/1/blocks", "missing"}),
            "Invalid lab file \"labs/x.json\" at /adapters/0/drives/1/blocks: missing.  Exiting ZKV.");
  // Control characters are shown, so that the refusal stays one line.
  EXPECT_EQ(labRefusalMessage("a\nb.json", {"/x", "bad\tvalue"}),
            "Invalid lab file \"a\\x0ab.json\" at /x: bad\\x09value.  Exiting ZKV.");
  // The folder is fresh, so this file doesn't exist. The failure comes back as an ordinary
  // refusal, and with no text to point into, the place is the root of the document.
  const LabReadResult missing = readLabFile((folder_ / "none.json").string());
  ASSERT_FALSE(missing.lab);
  EXPECT_EQ(missing.error.where, "/");
  EXPECT_EQ(missing.error.problem, "cannot be read");
}

// The text gives COM7 before COM1 and the map compares by key, so the order in the file doesn't
// matter. The paths must come back just as written.
TEST_F(LabFolder, SerialPortsAreKeptForTheComMap) {
  const LabReadResult result =
      read(R"({"zkv_lab": 1, "instruments": {"serial_ports": {"COM7": "/dev/ttyUSB0", "COM1": "/dev/pts/3"}}})");
  ASSERT_TRUE(result.lab.has_value()) << result.error.where << ": " << result.error.problem;
  EXPECT_EQ(result.lab->serialPorts,
            (std::map<std::string, std::string>{{"COM1", "/dev/pts/3"}, {"COM7", "/dev/ttyUSB0"}}));
  // The empty array is the second accepted form, beside an object, and stands for no ports.
  EXPECT_TRUE(read(R"({"zkv_lab": 1, "instruments": {"serial_ports": []}})").lab->serialPorts.empty());
}

// One text fills both instruments, giving some keys and leaving out others, so that the values
// given and the defaults are checked side by side. A second text checks the two ways to ask for no
// instrument at all.
TEST_F(LabFolder, InstrumentsAreFilledIn) {
  const LabReadResult result = read(R"({"zkv_lab": 1, "instruments": {
      "channel_tester": {"com": 5, "minor_rev": "0x09", "registers": {"0x18": 3, "12": 10},
                         "channel_registers": {"5": 2736}, "faults": [{"kind": "wrong_echo", "after": 2}]},
      "gpib": {"devices": [{"pad": 5, "replies": {"*IDN?": "SIM"}}, {"pad": 7, "sad": 96, "default_reply": "OK",
                                                                    "silent": true}],
               "failing": [{"pad": 7, "call": "ibrd", "iberr": 6, "count": 2}]}}})");
  ASSERT_TRUE(result.lab) << result.error.where << ": " << result.error.problem;
  const LabModel& lab = *result.lab;
  ASSERT_TRUE(lab.channelTester);
  const LabChannelTester& tester = *lab.channelTester;
  EXPECT_EQ(tester.com, 5u);
  // Not in the text, so this is the default; the minor revision below comes from the text "0x09".
  EXPECT_EQ(tester.majorRev, 1);
  EXPECT_EQ(tester.minorRev, 9);
  // Register keys may be hex or decimal: "0x18" is register 24, and "12" is register 12, which is
  // 0Ch below. A register that isn't named holds 0.
  EXPECT_EQ(tester.registers[0x18], 3);
  EXPECT_EQ(tester.registers[0x0C], 10);
  EXPECT_EQ(tester.registers[0x00], 0);
  // Channel registers are 16 bits wide, unlike the byte registers above: 2736 is 0AB0h and would
  // not fit in a byte.
  EXPECT_EQ(tester.channelRegisters, (std::map<std::uint32_t, std::uint16_t>{{5, 2736}}));
  ASSERT_EQ(tester.faults.size(), 1u);
  EXPECT_EQ(tester.faults[0].kind, ChannelTesterFaultKind::WrongEcho);
  // The fault gives `after` but no `count`, and the missing count must stay empty rather than
  // become 0 or 1.
  EXPECT_EQ(tester.faults[0].after, 2u);
  EXPECT_FALSE(tester.faults[0].count);  // unlimited

  ASSERT_TRUE(lab.gpib);
  ASSERT_EQ(lab.gpib->devices.size(), 2u);
  const LabGpibDevice& first = lab.gpib->devices[0];
  EXPECT_EQ(first.pad, 5u);
  // Without a "sad" key the secondary address is 0; the second device of the text gives 96.
  EXPECT_EQ(first.sad, 0u);
  EXPECT_EQ(first.replies.at("*IDN?"), "SIM");
  // No default reply is kept as absent, which is not the same as a default reply of empty text.
  EXPECT_FALSE(first.defaultReply);
  EXPECT_FALSE(first.silent);
  EXPECT_EQ(lab.gpib->devices[1].defaultReply, "OK");
  EXPECT_TRUE(lab.gpib->devices[1].silent);
  ASSERT_EQ(lab.gpib->failing.size(), 1u);
  EXPECT_EQ(lab.gpib->failing[0].call, "ibrd");
  EXPECT_EQ(lab.gpib->failing[0].iberr, 6);
  // Here the count is given, so it must hold 2, in contrast to the unlimited fault of the channel
  // tester.
  EXPECT_EQ(lab.gpib->failing[0].count, 2u);

  // Null and [] install neither.
  const LabReadResult none = read(R"({"zkv_lab": 1, "instruments": {"channel_tester": null, "gpib": []}})");
  // Accepted, not refused: null and the empty array are valid values, though an array with an
  // entry is an error, as the refused "instruments" row shows.
  ASSERT_TRUE(none.lab);
  EXPECT_FALSE(none.lab->channelTester);
  EXPECT_FALSE(none.lab->gpib);
}

// Seven adapters with as few keys as each kind allows, so almost all values checked here were
// chosen by the reader. The defaults depend on position: the place in the file gives the PCI bus,
// the count within a kind gives the name, and a count over all drives of the lab gives the serial.
// Adding an adapter or a drive in the middle of the text therefore shifts the expectations of
// those after it.
TEST_F(LabFolder, DefaultsAreFilledIn) {
  const LabReadResult result = read(R"({"zkv_lab": 1, "adapters": [
      {"kind": "scsi", "drives": [{"type": "scsi", "blocks": 10}, {"type": "scsi", "blocks": 20, "attach": "raw_cdb"}]},
      {"kind": "ata", "channels": [{"drives": [{"type": "ata", "blocks": 30, "modes": {"max_udma": 5}}]}, {}]},
      {"kind": "lsi", "volumes": [{"disks": [{"type": "scsi", "blocks": 40, "channel": 1, "target": 5}]}]},
      {"kind": "native", "bus": "ata", "max_udma": 4, "channels": [{"queue_depth": null, "drives": [{"type": "ata", "blocks": 1}]}]},
      {"kind": "tarnwell", "drives": [{"type": "scsi", "blocks": 5}]},
      {"kind": "tester", "bus": "fc", "drives": [{"type": "scsi", "blocks": 6, "vendor": "V", "product": "P"}]},
      {"kind": "scsi", "drives": []}]})");
  ASSERT_TRUE(result.lab) << result.error.where << ": " << result.error.problem;
  const LabModel& lab = *result.lab;
  EXPECT_FALSE(lab.realDevices);
  EXPECT_FALSE(lab.clock);
  ASSERT_TRUE(lab.testerLibrary);  // a tester adapter brings the library
  EXPECT_EQ(lab.testerLibrary->version, "4.1.0.1");
  // 16 MiB, which is 4096 pages of 4096 bytes and so meets the rule that the size is a multiple of
  // 4096.
  EXPECT_EQ(lab.testerLibrary->bufferBytes, 16777216u);
  EXPECT_TRUE(lab.testerLibrary->lpLibrary && lab.testerLibrary->lsiLibrary);
  ASSERT_EQ(lab.testerLibrary->buffers.size(), 1u);  // one buffer of buffer_bytes
  EXPECT_EQ(lab.testerLibrary->buffers[0].size, 16777216u);
  ASSERT_EQ(lab.adapters.size(), 7u);

  const LabAdapter& scsi = lab.adapters[0];
  // The number counts adapters of the same kind from 0, not places in the file. The other scsi
  // adapter is the seventh in the file and yet is number 1.
  EXPECT_EQ(scsi.name, "Simulated SCSI Adapter 0");
  // The bus is the place in the file counted from 1, so the sixth adapter gets 06 and the seventh
  // 07, whatever their kinds.
  EXPECT_EQ(scsi.pci, "0000:01:00.0");
  EXPECT_EQ(scsi.driver, "zkv_scsi");
  // The key joins the name and the PCI location with "@". Drive keys are built on it, so a change
  // to either default changes the drives' paths too.
  EXPECT_EQ(scsi.key, "Simulated SCSI Adapter 0@0000:01:00.0");
  ASSERT_EQ(scsi.drives.size(), 2u);
  const LabDrive& first = scsi.drives[0];
  // Drives are numbered from 1 through the whole lab, and the default serial is that number in
  // five digits. With two drives on this adapter, the ata drive that follows is ZKVS00003 and the
  // lsi disk after it ZKVS00004.
  EXPECT_EQ(first.number, 1u);
  EXPECT_EQ(first.serial, "ZKVS00001");
  EXPECT_EQ(first.vendor, "ZKVSIM");
  EXPECT_EQ(first.product, "SIM SCSI DISK");
  EXPECT_EQ(first.revision, "0001");
  EXPECT_EQ(first.blockSize, 512u);
  EXPECT_EQ(first.target, 0u);
  // The last number but one is the target; the drive below, at position 1, gets target 1.
  EXPECT_EQ(first.key, scsi.key + "/0:0:0");
  EXPECT_EQ(scsi.drives[1].target, 1u);  // its position
  EXPECT_EQ(scsi.drives[1].attach, DriveAttach::RawCdb);

  const LabAdapter& ata = lab.adapters[1];
  EXPECT_EQ(ata.name, "Simulated ATA Controller 0");
  EXPECT_EQ(ata.driver, "ahci");
  ASSERT_EQ(ata.channels.size(), 2u);
  // The second channel is an empty object, which is valid: it has no drives and is named by its
  // index.
  EXPECT_EQ(ata.channels[1].name, "ATA Channel 1");
  const LabDrive& ataDrive = ata.channels[0].drives[0];
  EXPECT_EQ(ataDrive.product, "SIM ATA DISK");
  EXPECT_EQ(ataDrive.serial, "ZKVS00003");
  EXPECT_EQ(ataDrive.fullFwVersion, "0001");
  // Only max_udma is in the text. The selected mode follows it, and the queue depth, also left
  // out, is 32.
  EXPECT_EQ(ataDrive.modes.maxUdma, 5u);
  EXPECT_EQ(ataDrive.modes.udma, 5u);  // the highest allowed
  EXPECT_EQ(ataDrive.modes.queueDepth, 32u);
  EXPECT_EQ(ataDrive.key, ata.key + "/channel0/0");

  const LabAdapter& lsi = lab.adapters[2];
  EXPECT_EQ(lsi.name, "Simulated LSI Adapter 0");
  EXPECT_EQ(lsi.driver, "lsi_sas");
  // The disk sits inside a volume but takes its number from the same count as the drives directly
  // on an adapter.
  EXPECT_EQ(lsi.volumes[0].disks[0].serial, "ZKVS00004");

  const LabAdapter& native = lab.adapters[3];
  EXPECT_EQ(native.name, "Native Adapter 0");
  // The channel gives no mode of its own and so takes the 4 set on its adapter.
  EXPECT_EQ(native.channels[0].maxUdma, 4u);  // the adapter's
  // The text says null outright, and that must survive as an absent depth instead of being
  // replaced by a default.
  EXPECT_FALSE(native.channels[0].queueDepth);
  EXPECT_EQ(native.ioBlockVersion, 53u);

  // The default name of a tarnwell adapter also keeps to the rule for names of that kind:
  // lower-case letters or digits only.
  EXPECT_EQ(lab.adapters[4].name, "bt0");
  const LabAdapter& tester = lab.adapters[5];
  // The driver follows the bus of the tester: "fc" selects this one.
  EXPECT_EQ(tester.driver, "BexilLp");  // Fibre Channel
  EXPECT_EQ(tester.pathId, 0u);
  // Without a name of its own, a tester drive is called by its vendor and product joined by one
  // blank.
  EXPECT_EQ(tester.drives[0].name, "V P");
  EXPECT_EQ(tester.pci, "0000:06:00.0");
  EXPECT_EQ(lab.adapters[6].name, "Simulated SCSI Adapter 1");
  EXPECT_EQ(lab.adapters[6].pci, "0000:07:00.0");
}

// A larger text that mixes three kinds of adapters, faults, a fixed clock and a backing file, to
// show that the rules also hold together. Only values that need some conversion or derivation are
// checked.
TEST_F(LabFolder, TheExampleOfTheFormatIsAccepted) {
  // Must exist before the text is read, as the reader looks at the file's size. The 32768 bytes
  // are 64 blocks of 512, and the drive in the text gives no count of its own.
  writeFile("boot.img", 512 * 64);
  const LabReadResult result = read(R"({
  "zkv_lab": 1,
  "clock": "2026-05-04 10:15:00",
  "adapters": [
    { "kind": "scsi", "name": "Simulated SAS HBA", "driver": "zkv_sas", "pci": "0000:03:00.0",
      "drives": [
        { "type": "scsi", "target": 0, "vendor": "ZKVSIM", "product": "SIM SAS 2TB", "revision": "A001",
          "serial": "SAS00001", "blocks": 3907029168,
          "faults": [ { "kind": "medium_error", "lba": 5000, "blocks": 8, "on": "read_write" },
                      { "kind": "check_condition", "sense_key": 6, "asc": "0x29", "count": 1 } ] },
        { "type": "scsi", "target": 1, "product": "SIM BOOT", "in_use": true, "backing": "boot.img" },
        { "type": "scsi", "target": 4, "attach": "raw_cdb", "product": "SIM RAW", "blocks": 1024 } ] },
    { "kind": "ata", "name": "Simulated AHCI Controller", "pci": "0000:00:1f.2",
      "channels": [
        { "drives": [ { "type": "ata", "product": "SIM SATA 500", "serial": "ATA00001", "revision": "FW01",
                        "blocks": 976773168, "modes": { "max_udma": 5 },
                        "faults": [ { "kind": "ata_error", "error": "0x04", "opcodes": ["0xEF"], "count": 2 } ] } ] },
        { "drives": [] } ] },
    { "kind": "tester", "bus": "sas",
      "drives": [ { "type": "scsi", "target": 2, "name": "ZKVSIM SIM TESTER", "blocks": 1000000 } ] }
  ]
})");
  ASSERT_TRUE(result.lab) << result.error.where << ": " << result.error.problem;
  const LabModel& lab = *result.lab;
  ASSERT_TRUE(lab.clock);
  std::tm local{};
  // The clock was written as local time and is broken down as local time again, so the expected
  // hour doesn't depend on the machine's time zone. tm_year counts from 1900, so 126 is 2026.
  ASSERT_NE(localtime_r(&*lab.clock, &local), nullptr);
  EXPECT_EQ(local.tm_year, 126);
  EXPECT_EQ(local.tm_hour, 10);
  EXPECT_EQ(local.tm_min, 15);
  // The tester's default location is the SAS adapter's: it moves on to the next bus.
  EXPECT_EQ(lab.adapters[2].pci, "0000:04:00.0");
  const LabDrive& boot = lab.adapters[0].drives[1];
  EXPECT_EQ(boot.blocks, 64u);  // from the backing file
  EXPECT_TRUE(boot.inUse);
  // The model holds the resolved path, so the expected one is resolved too; the temporary folder
  // may itself be reached through a symbolic link.
  EXPECT_EQ(boot.backing, fs::canonical(folder_ / "boot.img"));
  const LabFault& check = lab.adapters[0].drives[0].faults[1];
  EXPECT_EQ(check.kind, FaultKind::CheckCondition);
  // Written as the text "0x29" in the file, while the sense key beside it is a plain number; a
  // byte may be given either way.
  EXPECT_EQ(check.asc, 0x29);
  EXPECT_EQ(check.count, 1u);
  const LabFault& ataError = lab.adapters[1].channels[0].drives[0].faults[0];
  EXPECT_EQ(ataError.opcodes, std::vector<std::uint8_t>{0xEF});
  EXPECT_EQ(ataError.error, 0x04);
  // An ata_error fault needs a status or an error. This one gives only the error, and the status
  // must stay absent rather than become 0.
  EXPECT_FALSE(ataError.status);
}

// A lab file may only name files within its own folder, and the reader must notice a path that
// leaves it openly, by "..", or through a symbolic link. The same table holds the rules on the
// file's kind and size.
TEST_F(LabFolder, BackingFilesStayInTheLabFolder) {
  // 1024 bytes are exactly 2 blocks of 512, while 1000 bytes are one block and 488 bytes over,
  // which no block count can describe.
  writeFile("ok.img", 1024);
  writeFile("odd.img", 1000);
  fs::create_directories(folder_ / "sub");
  // The path of the link looks harmless, so checking its text isn't enough: only resolving it
  // shows that it ends outside the folder. The expected answer is the same as for a file that
  // isn't there.
  fs::create_symlink("/etc/hostname", folder_ / "sub" / "outside.img");
  const fs::path other = folder_.parent_path() / ("zkv-outside-" + std::to_string(::getpid()) + ".img");
  { std::ofstream(other) << std::string(512, '\0'); }
  // `backing` is JSON text with its own quotes. `extra` is pasted after it and must therefore
  // begin with a comma when it isn't empty.
  struct Case {
    std::string backing;
    std::string extra;
    const char* where;
    const char* problem;
  };
  // The last row has a good file: "ok.img" holds 2 blocks, so the stated 3 contradict it, and the
  // error is placed at the block count instead of at the backing path.
  const Case cases[] = {
      {"\"/etc/passwd\"", "", "/adapters/0/drives/0/backing", "must be a path relative to the lab folder"},
      {"\"../x.img\"", "", "/adapters/0/drives/0/backing", "must not leave the lab folder"},
      {"\"none.img\"", "", "/adapters/0/drives/0/backing", "file not found in the lab folder"},
      {"\"sub/outside.img\"", "", "/adapters/0/drives/0/backing", "file not found in the lab folder"},
      {"\"sub\"", "", "/adapters/0/drives/0/backing", "must be a regular file"},
      {"\"odd.img\"", "", "/adapters/0/drives/0/backing", "size must be a non-zero multiple of the block size 512"},
      {"\"ok.img\"", ", \"blocks\": 3", "/adapters/0/drives/0/blocks", "must agree with the backing file's 2 blocks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backing);
    // The drive gives no other keys, so apart from `extra` the backing file is the only thing that
    // can be refused.
    const LabReadResult result = read(withScsiDrive(R"({"type": "scsi", "backing": )" + c.backing + c.extra + "}"));
    ASSERT_FALSE(result.lab);
    EXPECT_EQ(result.error.where, c.where);
    EXPECT_EQ(result.error.problem, c.problem);
  }
  fs::remove(other);
  // The counterpart of the last row: a stated block count is allowed beside a backing file as long
  // as both agree.
  const LabReadResult ok = read(withScsiDrive(R"({"type": "scsi", "backing": "ok.img", "blocks": 2})"));
  ASSERT_TRUE(ok.lab) << ok.error.problem;
}

// A pipe is inside the folder and has a valid name, so only its type rules it out. Opening a pipe
// for reading waits until some process opens it for writing, and none does here, so the type has
// to be checked before any open, or this test would hang.
TEST_F(LabFolder, OnlyARegularFileBacksADrive) {
  ASSERT_EQ(::mkfifo((folder_ / "pipe.img").c_str(), 0600), 0);
  const LabReadResult result = read(withScsiDrive(R"({"type": "scsi", "backing": "pipe.img"})"));
  ASSERT_FALSE(result.lab);
  EXPECT_EQ(result.error.problem, "must be a regular file");
}

}  // namespace

namespace {

// Wraps one channel's text in a native ata adapter, so its place is /adapters/0/channels/0.
// `adapterExtra` adds keys to the adapter itself and must begin with a comma, because it follows
// the "bus" key directly.
std::string nativeChannel(const std::string& channel, const std::string& adapterExtra = "") {
  return R"({"zkv_lab": 1, "adapters": [{"kind": "native", "bus": "ata")" + adapterExtra + R"(, "channels": [)" + channel +
         "]}]}";
}

// Covers the keys that shape how a native channel behaves: the registers after a reset, the delay
// and order of queued commands, and driver functions that fail with a given status. One text sets
// all of them, an empty channel shows the defaults, and a table holds the refusals.
TEST_F(LabFolder, NativeChannelsTellResetRegistersQueuedTimingAndFailingFunctions) {
  // The result is named like the fixture's read() and hides it from here on, so the calls in this
  // test go through `this`.
  LabReadResult read = this->read(nativeChannel(
      R"({"reset_registers": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16], "ncq": {"latency_ms": 5, "order": "reverse"},
          "driver_faults": {"soft_reset": 24, "bist": 4}})",
      R"(, "driver_faults": {"open_channel": 23})"));
  ASSERT_TRUE(read.lab) << read.error.where << ": " << read.error.problem;
  const LabChannel& channel = read.lab->adapters[0].channels[0];
  // The 16 values are all different, so checking the first and the last shows both the length and
  // the order of the array.
  EXPECT_EQ(channel.resetRegisters[0], 1);
  EXPECT_EQ(channel.resetRegisters[15], 16);
  EXPECT_EQ(channel.queuedLatencyMs, 5u);
  EXPECT_EQ(channel.queuedOrder, QueuedOrder::Reverse);
  // The channel and its adapter have separate sets of failing functions, each with its own names:
  // soft_reset belongs to a channel and open_channel to the adapter.
  EXPECT_EQ(channel.driverFaults.at("soft_reset"), 24u);
  EXPECT_EQ(read.lab->adapters[0].driverFaults.at("open_channel"), 23u);

  // An empty channel object is valid and takes the defaults throughout.
  LabReadResult defaults = this->read(nativeChannel("{}"));
  ASSERT_TRUE(defaults.lab);
  EXPECT_EQ(defaults.lab->adapters[0].channels[0].resetRegisters[0], 0x50);  // the device signature
  EXPECT_EQ(defaults.lab->adapters[0].channels[0].queuedOrder, QueuedOrder::Fifo);

  // Rows with a null problem fix only the place of the error and leave its wording open. The
  // "adapter function" row uses soft_reset, which is a known name on a channel but not on the
  // adapter. A status of 0 is refused, while the text above has 4, 23 and 24 accepted. The last
  // row puts the "ncq" key on an ata adapter, where even an empty object is refused.
  const RefusedCase cases[] = {
      {"short registers", nativeChannel(R"({"reset_registers": [1, 2]})"), "/adapters/0/channels/0/reset_registers",
       "must be an array of 16 bytes"},
      {"latency", nativeChannel(R"({"ncq": {"latency_ms": 60001}})"), "/adapters/0/channels/0/ncq/latency_ms", nullptr},
      {"order", nativeChannel(R"({"ncq": {"order": "random"}})"), "/adapters/0/channels/0/ncq/order", nullptr},
      {"ncq key", nativeChannel(R"({"ncq": {"depth": 1}})"), "/adapters/0/channels/0/ncq/depth", "unknown key"},
      {"function", nativeChannel(R"({"driver_faults": {"format": 1}})"), "/adapters/0/channels/0/driver_faults/format",
       "unknown key"},
      {"adapter function", nativeChannel("{}", R"(, "driver_faults": {"soft_reset": 1})"),
       "/adapters/0/driver_faults/soft_reset", "unknown key"},
      {"status 0", nativeChannel(R"({"driver_faults": {"bist": 0}})"), "/adapters/0/channels/0/driver_faults/bist",
       nullptr},
      {"on an ata controller", R"({"zkv_lab": 1, "adapters": [{"kind": "ata", "channels": [{"ncq": {}}]}]})",
       "/adapters/0/channels/0/ncq", nullptr},
  };
  for (const RefusedCase& c : cases) {
    const LabReadResult refused = this->read(c.text);
    // The name is added to each message by hand, as no trace is set in this loop.
    ASSERT_FALSE(refused.lab) << c.name;
    EXPECT_EQ(refused.error.where, c.where) << c.name;
    // A null pointer can't be compared as text, so rows without a message must skip this check.
    if (c.problem != nullptr) {
      EXPECT_EQ(refused.error.problem, c.problem) << c.name;
    }
  }
}

}  // namespace
