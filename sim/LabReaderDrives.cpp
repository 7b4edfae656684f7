// A drive: its type and address, identity, medium and what it describes beyond.
#include <cstdio>
#include <filesystem>

#include "sim/LabReaderSections.h"

namespace sim::lab {

namespace {

// Reads a simulated drive in two passes. driveSchema describes its JSON row by row, fills in
// values left out, and checks fields against each other, the backing file on disk and the adapter
// or bin around the drive. fillDrive then turns the completed object into a LabDrive without
// repeating those checks. Two extra keys carry facts between the passes: beginDrive stores #number
// from a counter in the lab's state, and noteDrive stores #ppr. noteDrive also collects serials in
// that state for checkDriveSerials, which has to run after the drives are read.
constexpr std::int64_t kMaxBlocks = 1LL << 48;
// The adapters that take scsi drives. checkType asks for ata wherever the place has none of these
// bits, so a new kind of scsi adapter has to be added here as well as to the switch there.
constexpr std::uint32_t kTakesScsi = kOnScsi | kOnLsi | kOnTarnwell | kOnTester | kOnNativeScsi;

// Sets the parts of the place that the row conditions of driveSchema ask about. An absent field
// leaves its part as it was.
void drivePlace(const json& drive, Place& place) {
  // A type other than ata counts as scsi here; it is the type row's choice that turns away other
  // words.
  if (const auto type = drive.find("type"); type != drive.end()) place.drive = *type == "ata" ? kAtaDrive : kScsiDrive;
  // A null vpd_c3 makes no platform drive. With an object, behavior_code 15 still gives an
  // ordinary drive and 16 a platform drive; at throws if the code is absent.
  if (const auto c3 = drive.find("vpd_c3"); c3 != drive.end() && c3->is_object())
    place.platformDrive = c3->at("behavior_code").get<std::int64_t>() > 15;
}

// The drives whose diagnostic engine speaks VTRP: every ata drive, and a scsi drive
// that vpd_c3 makes a platform drive. The others have the legacy engine.
bool vtrpEngine(const Place& place) { return place.drive == kAtaDrive || place.platformDrive; }
// The exact opposite of vtrpEngine, so that one and only one of the two diagnostic rows in
// driveSchema fits a given drive.
bool legacyEngine(const Place& place) { return !vtrpEngine(place); }

// Drives are numbered from 1 in the order they are read: the adapters' first.
void beginDrive(Here& here) { here.object["#number"] = ++here.state().counters["drives"]; }

// The type the adapter or bin takes.
void checkType(Here& here, const std::string& pointer, json& value) {
  // The place alone decides which type is right; the drive's own word is then compared with it.
  const bool scsi = (here.place.on & kTakesScsi) != 0;
  // The value is scsi or ata by the row's choice, so one comparison covers both. On a tarnwell
  // adapter "ata" gives false against true and is refused; on a usb adapter it gives false against
  // false and passes.
  if ((value == "scsi") == scsi) return;
  std::string where;
  // This only words the message. It compares the whole of place.on, so a place that is not exactly
  // one of these adapters gets the bin's wording.
  switch (here.place.on) {
    case kOnScsi: where = "on a scsi adapter"; break;
    case kOnLsi: where = "on an lsi adapter"; break;
    case kOnAta: where = "on an ata adapter"; break;
    case kOnNativeAta: where = "on a native ata adapter"; break;
    case kOnNativeScsi: where = "on a native scsi adapter"; break;
    case kOnTarnwell: where = "on a tarnwell adapter"; break;
    case kOnTester: where = "on a tester adapter"; break;
    case kOnUsb: where = "on a usb adapter"; break;
    default: where = "in a USB fixture bin"; break;
  }
  here.refuse(pointer, std::string("must be ") + (scsi ? "\"scsi\" " : "\"ata\" ") + where);
}

// at throws when block_size is absent, so its row has to be done before backing and blocks are
// checked. Both block_size rows default to 512 and are marked first.
std::int64_t blockSize(const Here& here) { return here.object.at("block_size").get<std::int64_t>(); }

// The backing file's size in blocks (its size was checked with the backing).
std::int64_t backingBlocks(const Here& here) {
  // With an error code file_size does not throw; a file that can't be read gives 0 blocks, which
  // the blocks row would not accept from the file either, as its range starts at 1.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(here.object.at("backing").get<std::string>(), error);
  // The division leaves no remainder, because checkBacking has refused a size that is not a
  // multiple of the block size.
  return error ? 0 : static_cast<std::int64_t>(size / static_cast<std::uintmax_t>(blockSize(here)));
}

// Ties the backing file to the block size chosen for the drive, so that backingBlocks can later
// divide without losing a partial block.
void checkBacking(Here& here, const std::string& pointer, json& value) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(value.get<std::string>(), error);
  const auto block = static_cast<std::uintmax_t>(blockSize(here));
  // The error is tested first, since file_size then returns the largest unsigned value, which is
  // no size at all. A file of 1048576 bytes makes 2048 blocks of 512, but is refused with blocks
  // of 520, where 256 bytes are left over.
  if (error || size == 0 || size % block != 0)
    here.refuse(pointer, "size must be a non-zero multiple of the block size " + std::to_string(block));
  // The bound is that of the blocks row, compared unsigned like the size. Exactly 281474976710656
  // blocks still pass.
  if (size / block > static_cast<std::uintmax_t>(kMaxBlocks)) here.refuse(pointer, "holds more than 281474976710656 blocks");
}

// Lets a drive state both backing and blocks, but only when they agree. A 1048576 byte file with
// 512 byte blocks needs blocks to be 2048.
void checkBlocks(Here& here, const std::string& pointer, json& value) {
  // Without a backing file there is nothing to compare with, and the row's own range is the whole
  // check.
  if (!here.object.contains("backing")) return;
  const std::int64_t blocks = backingBlocks(here);
  if (value.get<std::int64_t>() != blocks)
    here.refuse(pointer, "must agree with the backing file's " + std::to_string(blocks) + " blocks");
}

// Supplies blocks when the file leaves it out, which is allowed only with a backing file to count
// them from.
std::optional<json> blocksOfBacking(Here& here, std::string_view) {
  // The return below depends on refuse not coming back, because backingBlocks would throw on the
  // absent backing. The pointer is built by hand to name the field that is missing.
  if (!here.object.contains("backing")) here.refuse(at(here.pointer, "blocks"), "missing");
  return backingBlocks(here);
}

// The target of a drive that names none is its place in the list. Duplicates are judged on
// channel, target and lun together, so a computed target can still collide with one written out
// for another drive.
std::optional<json> targetByPosition(Here& here, std::string_view) {
  // 255 is the highest target the row takes, so position 255 still works and 256 needs a target of
  // its own.
  if (here.position > 255) here.refuse(here.pointer, "needs a target: the position is beyond 255");
  return here.position;
}

// The counterpart of targetByPosition for native adapters, where a target is unique within a
// channel and not within an adapter.
std::optional<json> position(Here& here, std::string_view) { return here.position; }

// Depends on beginDrive having stored #number: get would throw on the null that operator[] creates
// for an absent key.
std::optional<json> defaultSerial(Here& here, std::string_view) {
  char serial[32];
  // Drive 7 becomes ZKVS00007. The width is a minimum, so drive 100000 becomes ZKVS100000 and
  // numbers never share a serial. Even the longest 64-bit number fits the 32 characters.
  std::snprintf(serial, sizeof serial, "ZKVS%05lld", static_cast<long long>(here.object["#number"].get<std::int64_t>()));
  return json(serial);
}

// Needs vendor and product in the object already. Only scsi drives have a vendor, and the name row
// is for tester adapters, which checkType limits to scsi. With both defaults the name is "ZKVSIM
// SIM SCSI DISK".
std::optional<json> vendorProduct(Here& here, std::string_view) {
  return here.object["vendor"].get<std::string>() + " " + here.object["product"].get<std::string>();
}

// Gives an ata drive one firmware text in both fields unless the file sets full_fw_version, whose
// row allows 18 characters where revision allows 8.
std::optional<json> revisionCopy(Here& here, std::string_view) { return here.object["revision"]; }

// The serials drive_serial may name, and whether the file gives a tester drive's
// transfer parameters itself (the first drive at a target that does counts).
void noteDrive(Here& here, const json& raw) {
  // The pointer goes to the serial the file wrote, or to the drive itself when the serial was
  // computed, so that a later refusal names a place that exists in the file.
  here.state().driveSerials.push_back(
      {here.object["serial"].get<std::string>(), raw.contains("serial") ? at(here.pointer, "serial") : here.pointer});
  // It has to look at raw: a parallel tester drive gets an empty ppr by default, so the filled
  // object can't tell whether the file gave one.
  if (raw.contains("ppr")) here.object["#ppr"] = true;
}

// Keeps the mode in use within the highest one the drive supports, so max_udma has to be in the
// object first; its row is marked first.
void checkUdma(Here& here, const std::string& pointer, json& value) {
  const json& max = here.object["max_udma"];
  // A null maximum allows no number at all. Leaving here also matters because reading null as an
  // integer below would throw.
  if (max.is_null()) here.refuse(pointer, "must be null when max_udma is null");
  // With max_udma 4, a udma of 4 passes and 5 is refused, though the row's own range runs to 6.
  if (value.get<std::int64_t>() > max.get<std::int64_t>())
    here.refuse(pointer, "must be an integer from 0 to " + std::to_string(max.get<std::int64_t>()) + " or null");
}

// A drive runs at its maximum unless told otherwise; a null maximum carries over as a null udma,
// which its row allows.
std::optional<json> maxUdma(Here& here, std::string_view) { return here.object["max_udma"]; }

const Schema& modesSchema() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // good for the schemas that nest it.
  static const Schema schema{
      .name = "modes",
      .rows =
          {
              row("max_udma", orNull(integer(0, 6))).def(6).first(),
              row("max_pio", integer(0, 4)).def(4),
              row("max_mwdma", orNull(integer(0, 2))).def(2),
              row("udma", orNull(checked(integer(0, 6), checkUdma))).computed(maxUdma, "max_udma"),
              row("queue_depth", integer(0, 32)).def(32),
          },
  };
  return schema;
}

// A named predicate for the ppr row's condition, which needs this fact about the adapter besides
// its kind.
bool parallelTester(const Place& place) { return place.parallelTester; }

}  // namespace

// A field with different limits or defaults by drive type or adapter has one row for each case,
// and their conditions must not overlap. Rows marked first hold what others lean on, such as type,
// block_size and blocks. The three address rows share one group, so lun 0 may repeat across
// targets while the same channel, target and lun may not. fillDrive reads several fields without
// testing for them, so dropping a default here can break it.
const Schema& driveSchema() {
  static const Schema schema{
      .name = "drive",
      .noun = "drive",
      .rows =
          {
              row("type", checked(choice({{"scsi"}, {"ata"}}), checkType)).require().first(),
              row("block_size", integerOf({512, 520, 528, 4096, 4160})).forDrives(kScsiDrive).def(512).first(),
              row("block_size", integerOf({512, 4096})).forDrives(kAtaDrive).def(512).first(),
              row("backing", checked(path(true), checkBacking)).first(),
              row("blocks", checked(integer(1, kMaxBlocks), checkBlocks))
                  .computed(blocksOfBacking, "required unless backing: the backing file's")
                  .first(),
              row("channel", integer(0, 255)).on(kOnScsiPorts).def(0).uniqueIn("adapter", "address", "duplicate address"),
              row("target", integer(0, 255))
                  .on(kOnScsiPorts)
                  .computed(targetByPosition, "position in the list; required past 255")
                  .uniqueIn("adapter", "address", "duplicate address"),
              row("lun", integer(0, 255)).on(kOnScsiPorts).def(0).uniqueIn("adapter", "address", "duplicate address"),
              row("target", integer(0, 15))
                  .on(kOnNative)
                  .computed(position, "position in the list")
                  .uniqueIn("channel", "target", "duplicate address"),
              row("attach", choice({{"disk"}, {"raw_cdb"}})).on(kOnScsi | kOnLsi).def("disk"),
              row("vendor", text(8)).forDrives(kScsiDrive).def("ZKVSIM"),
              row("product", text(16)).forDrives(kScsiDrive).def("SIM SCSI DISK"),
              row("product", text(40)).forDrives(kAtaDrive).def("SIM ATA DISK"),
              row("revision", text(4)).forDrives(kScsiDrive).def("0001"),
              row("revision", text(8)).forDrives(kAtaDrive).def("0001"),
              row("serial", text(20)).computed(defaultSerial, "\"ZKVS\" + the drive's number from 00001"),
              row("in_use", boolean()).def(false),
              row("present", boolean()).on(kOnTester | kOnNative).def(true),
              row("name", text(31)).on(kOnTester).computed(vendorProduct, "vendor + \" \" + product"),
              row("modes", object(modesSchema())).forDrives(kAtaDrive).def(json::object()),
              row("full_fw_version", text(18)).forDrives(kAtaDrive).computed(revisionCopy, "revision"),
              row("smart_failing", boolean()).forDrives(kAtaDrive).def(false),
              row("smart_failing", boolean()).forDrives(kScsiDrive).def(false),
              row("smart_report_after", integer(0, 255)).forDrives(kScsiDrive).def(0),
              row("smart_trip_sense", sense()).forDrives(kScsiDrive).def(json::array({1, 0x5D, 0})),
              row("temperature", integer(0, 255)).forDrives(kScsiDrive).def(34),
              row("temperature", integer(0, 255)).forDrives(kAtaDrive).def(36),
              row("power_on_minutes", integer(0, 0xFFFFFFFFLL)).def(74040),
              row("log_pages", arrayOf(object(logPageSchema()))).forDrives(kScsiDrive).def(json::array()),
              row("mode_pages", arrayOf(object(modePageSchema()))).forDrives(kScsiDrive).def(json::array()),
              row("mode_block_descriptor", choice({{"short"}, {"none"}})).forDrives(kScsiDrive).def("short"),
              row("vpd_pages", [] {
                // The map is built in a lambda called on the spot because except is set on the
                // finished Value, which can't be done inside the row list.
                Value pages = mapOf(KeyForm::ByteText, 0x01, 0xFF, hex(0, 252));
                // Page 0xC3 has its own vpd_c3 row, and keeping it out of this map leaves one way
                // to describe it.
                pages.except = {0x80, 0x83, 0xC3};
                return pages;
              }())
                  .forDrives(kScsiDrive)
                  .def(json::object()),
              row("vpd_c3", orNull(object(vpdC3Schema()))).forDrives(kScsiDrive).def(nullptr).first(),
              row("format_seconds", orNull(integer(1, 86400)))
                  .forDrives(kScsiDrive)
                  .def(nullptr)
                  .shown("null: the medium's bytes at 200 MB/s, at least 10 seconds"),
              row("format_corrupt", withProblem(orElse(boolean(), sense()), "must be true, false or a sense"))
                  .forDrives(kScsiDrive)
                  .def(false),
              row("defects", object(defectsSchema())).forDrives(kScsiDrive).def(json::object()),
              row("geometry", object(geometrySchema())).def(json::object()),
              row("ecc_bytes", integer(0, 255)).forDrives(kScsiDrive).def(4),
              row("ecc_bytes", integer(0, 255)).forDrives(kAtaDrive).def(8),
              row("firmware", object(firmwareSchema())).forDrives(kScsiDrive).def(json::object()),
              row("stopped", boolean()).forDrives(kScsiDrive).def(false),
              row("spin_up_seconds", integer(0, 600)).def(0),
              row("self_test", object(selfTestSchema())).def(json::object()),
              row("smart", object(smartSchema())).forDrives(kAtaDrive).def(json::object()),
              row("reman", orNull(object(remanSchema()))).forDrives(kScsiDrive).def(nullptr),
              row("bms", orNull(object(bmsSchema()))).forDrives(kScsiDrive).def(nullptr),
              row("iraw", orNull(object(irawSchema()))).forDrives(kScsiDrive).def(nullptr),
              row("diagnostic", orNull(object(diagnosticSchema())))
                  .within({.also = vtrpEngine, .problem = "only for ata drives and platform scsi drives"})
                  .def(nullptr),
              row("diagnostic", orNull(object(diagnosticSchema())))
                  .within({.also = legacyEngine, .problem = "only for scsi drives that are no platform drive"})
                  .def(nullptr),
              row("flash_code", orNull(arrayOf(byte(), 1, 5, "bytes"))).def(nullptr),
              row("bridge", choice({{"oxford_sat"}, {"cypress"}, {"nec"}, {"tusb6250_35"}, {"tusb6250_36"}, {"none"}}))
                  .on(kOnUsb)
                  .def("oxford_sat"),
              row("latency_ms", integer(0, 60000)).on(kOnTester).def(0),
              row("reset_status", integer(0, 63)).on(kOnTester).def(2),
              row("ppr", object(pprSchema()))
                  .within({.on = kOnTester, .also = parallelTester, .problem = "only for drives on a parallel tester adapter"})
                  .def(json::object()),
              row("faults", arrayOf(object(faultSchema()))).def(json::array()),
          },
      .place = drivePlace,
      .begin = beginDrive,
      .check = noteDrive,
  };
  return schema;
}

// Expects an object that driveSchema has completed. On a const object operator[] requires the key
// to exist, so the fields read that way depend on the schema's defaults.
LabDrive fillDrive(const json& d, const std::string& keyPrefix, std::size_t position) {
  LabDrive drive;
  drive.type = d["type"] == "ata" ? DriveType::Ata : DriveType::Scsi;
  take(d, "#number", drive.number);
  // The position goes in first and a target in the object then replaces it, so the order of these
  // lines matters. A drive without a target keeps the position.
  drive.target = static_cast<std::uint32_t>(position);
  take(d, "channel", drive.channel);
  take(d, "target", drive.target);
  take(d, "lun", drive.lun);
  // The key is built after the address fields are taken. Target 5 on channel 0 with lun 0 gives
  // the prefix and "/0:5:0"; a bin's drive without a lun gives, for bin 3, "usb_fixture/3".
  drive.key = keyPrefix + "/" +
              (d.contains("lun") ? std::to_string(drive.channel) + ":" + std::to_string(drive.target) + ":" +
                                       std::to_string(drive.lun)
                                 : std::to_string(drive.target));
  if (d.contains("attach")) drive.attach = d["attach"] == "raw_cdb" ? DriveAttach::RawCdb : DriveAttach::Disk;
  take(d, "vendor", drive.vendor);
  take(d, "product", drive.product);
  take(d, "revision", drive.revision);
  take(d, "serial", drive.serial);
  take(d, "blocks", drive.blocks);
  take(d, "block_size", drive.blockSize);
  take(d, "ecc_bytes", drive.eccBytes);
  take(d, "in_use", drive.inUse);
  if (d.contains("backing")) drive.backing = d["backing"].get<std::string>();
  take(d, "present", drive.present);
  take(d, "name", drive.name);
  // modes, full_fw_version and smart have rows for ata drives only, so reading them for a scsi
  // drive would reach for absent keys.
  if (drive.type == DriveType::Ata) {
    const json& modes = d["modes"];
    take(modes, "max_pio", drive.modes.maxPio);
    take(modes, "max_mwdma", drive.modes.maxMwdma);
    take(modes, "max_udma", drive.modes.maxUdma);
    take(modes, "udma", drive.modes.udma);
    take(modes, "queue_depth", drive.modes.queueDepth);
    take(d, "full_fw_version", drive.fullFwVersion);
    if (d.contains("bridge")) {
      static constexpr WordOf<BridgeChip> kChips[] = {
          {"none", BridgeChip::None},         {"oxford_sat", BridgeChip::OxfordSat},
          {"cypress", BridgeChip::Cypress},   {"nec", BridgeChip::Nec},
          {"tusb6250_35", BridgeChip::Tusb6250_35}, {"tusb6250_36", BridgeChip::Tusb6250_36}};
      drive.bridge = wordOf(d["bridge"], kChips);
    }
    drive.smart = fillSmart(d["smart"]);
  }
  take(d, "latency_ms", drive.latencyMs);
  take(d, "reset_status", drive.resetStatus);
  // Tests the marker and not ppr itself, which is also present as a default. Parameters therefore
  // exist only for a drive whose file gave them.
  if (d.contains("#ppr")) {
    const json& ppr = d["ppr"];
    LabTransferParameters& parameters = drive.ppr.emplace();
    take(ppr, "offset", parameters.offset);
    take(ppr, "period", parameters.period);
    take(ppr, "width", parameters.width);
    take(ppr, "options", parameters.options);
  }
  take(d, "smart_failing", drive.smartFailing);
  take(d, "temperature", drive.temperature);
  take(d, "power_on_minutes", drive.powerOnMinutes);
  take(d, "spin_up_seconds", drive.spinUpSeconds);
  // flash_code is null by default; only an array has bytes to copy.
  if (const auto code = d.find("flash_code"); code != d.end() && code->is_array()) drive.flashCode = bytesOf(*code);
  drive.selfTest = fillSelfTest(d["self_test"]);
  drive.geometry = fillGeometry(d["geometry"]);
  // The order from here on counts: fillVpdC3 is handed the product taken above, and fillDiagnostic
  // gets the drive with its pages, vpdC3, geometry and self test in place but its faults not yet
  // added.
  if (drive.type == DriveType::Scsi) fillScsiPages(d, drive);
  if (d.contains("vpd_c3") && !d["vpd_c3"].is_null()) drive.vpdC3 = fillVpdC3(d["vpd_c3"], drive.product);
  if (d.contains("diagnostic") && !d["diagnostic"].is_null()) drive.diagnostic = fillDiagnostic(d["diagnostic"], drive);
  for (const json& fault : d["faults"]) drive.faults.push_back(fillFault(fault));
  return drive;
}

}  // namespace sim::lab
