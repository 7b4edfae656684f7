// A drive's faults: what it answers in place of a command's own answer.
#include "sim/LabReaderSections.h"

namespace sim::lab {

namespace {

// Describes the faults a drive can be given and turns each one into a LabFault. The words in this
// table carry the drives and adapters they are allowed for, and faultSchema selects its rows by
// sets of these words, so that a fault takes only the fields its kind uses. Block ranges are
// checked against the drive around the fault, whose blocks must be known by then. fillFault reads
// the checked object, with a word table of its own that has to match this one.
const std::vector<Word> kFaultKinds = {
    {"medium_error"},
    {"timeout"},
    {"slow"},
    {"hang"},
    {"busy"},
    {.word = "check_condition", .where = {.drives = kScsiDrive}},
    {"not_ready"},
    {.word = "ata_error", .where = {.drives = kAtaDrive}},
    {.word = "tester_status", .where = {.on = kOnTester, .problem = "only for tester drives"}},
    {.word = "driver_status", .where = {.on = kOnNative, .problem = "only for native drives"}},
    {.word = "no_answer", .where = {.on = kOnTester, .problem = "only for tester drives"}},
    {.word = "host_error",
     .where = {.on = kOnScsi | kOnLsi, .drives = kScsiDrive, .problem = "only for drives on scsi and lsi adapters"}},
};

// Turns words into a 64-bit set, so that faultSchema can give a row several kinds or, with the
// complement, all but some.
std::uint64_t kinds(std::initializer_list<std::string_view> words) { return kindsOf(kFaultKinds, words); }

// Looks one level up, to the drive that holds the fault. at throws if blocks is not there yet;
// driveSchema marks that row first and lists faults last.
std::int64_t driveBlocks(const Here& here) { return here.up->object.at("blocks").get<std::int64_t>(); }

// Blocks are counted from 0, so a drive of 1000 blocks takes lba 999 and refuses 1000.
void checkLba(Here& here, const std::string& pointer, json& value) {
  if (value.get<std::int64_t>() >= driveBlocks(here))
    here.refuse(pointer, "must be below the drive's " + std::to_string(driveBlocks(here)) + " blocks");
}

void checkBlocks(Here& here, const std::string& pointer, json& value) {
  // Counts what is left from lba to the drive's end: with 1000 blocks and lba 990, 10 blocks pass
  // and 11 are refused. checkLba keeps the result at 1 or more, so the default of 1 fits too.
  const std::int64_t most = driveBlocks(here) - here.object.at("lba").get<std::int64_t>();
  if (value.get<std::int64_t>() > most) here.refuse(pointer, "must be an integer from 1 to " + std::to_string(most));
}

// A rule across two fields that no single row can hold. The other kinds that take status and error
// may leave out both.
void checkFault(Here& here, const json& raw) {
  if (raw["kind"] == "ata_error" && !raw.contains("status") && !raw.contains("error"))
    here.refuse(here.pointer, "needs status or error");
}

}  // namespace

const Schema& faultSchema() {
  // medium_error is split off because it needs an lba, while for the other kinds an lba is
  // optional; the complement in the second lba row covers them without a list.
  const std::uint64_t medium = kinds({"medium_error"});
  // These kinds may carry sense data. sense_key and asc have two rows each, because
  // check_condition requires them and the other two kinds do not; ascq is optional for all three,
  // so it has one.
  const std::uint64_t senseKinds = kinds({"medium_error", "check_condition", "not_ready"});
  // The kinds an ata drive may answer with status and error values of the file's choosing.
  const std::uint64_t registerKinds = kinds({"medium_error", "busy", "not_ready", "ata_error"});
  static const Schema schema{
      .name = "fault",
      .noun = "fault",
      .rows =
          {
              row("kind", choice(kFaultKinds)).require().first(),
              row("lba", checked(lba(), checkLba)).forKinds(medium).require().first(),
              row("lba", checked(lba(), checkLba)).forKinds(~medium).first(),
              row("blocks", checked(integer(1, 1LL << 48), checkBlocks)).only_with("lba").def(1),
              row("on", choice({{"read"}, {"write"}, {"read_write"}})).forKinds(medium).def("read"),
              row("opcodes", withProblem(arrayOf(byte(), 1), "must be a non-empty array of bytes")).shown("all commands"),
              row("count", countValue()).shown("unlimited"),
              row("seconds", integer(1, 86400)).forKinds(kinds({"slow", "hang"})).require(),
              row("sense_key", integer(0, 15)).forDrives(kScsiDrive).forKinds(kinds({"check_condition"})).require(),
              row("sense_key", integer(0, 15)).forDrives(kScsiDrive).forKinds(kinds({"medium_error", "not_ready"})),
              row("asc", byte()).forDrives(kScsiDrive).forKinds(kinds({"check_condition"})).require(),
              row("asc", byte()).forDrives(kScsiDrive).forKinds(kinds({"medium_error", "not_ready"})),
              row("ascq", byte()).forDrives(kScsiDrive).forKinds(senseKinds),
              row("status", byte()).forDrives(kAtaDrive).forKinds(registerKinds),
              row("error", byte()).forDrives(kAtaDrive).forKinds(registerKinds),
              row("value", integer(0, 63)).forKinds(kinds({"tester_status"})).require(),
              row("value", integer(0, 0xFFFFFFFFLL)).forKinds(kinds({"driver_status"})).require(),
              row("at", choice({{"completion"}, {"submit"}})).forKinds(kinds({"tester_status"})).def("completion"),
              row("host_status", byte()).forKinds(kinds({"host_error"})).def(0x07),
              row("accepted", boolean()).forKinds(kinds({"ata_error"})).def(false),
          },
      .check = checkFault,
  };
  return schema;
}

// Fields the kind does not use are absent from the object and leave the LabFault at its initial
// values.
LabFault fillFault(const json& f) {
  // Each word of kFaultKinds has its pair here; a new kind has to be added to both tables.
  static constexpr WordOf<FaultKind> kWords[] = {
      {"medium_error", FaultKind::MediumError},   {"timeout", FaultKind::Timeout},
      {"slow", FaultKind::Slow},                  {"hang", FaultKind::Hang},
      {"busy", FaultKind::Busy},                  {"check_condition", FaultKind::CheckCondition},
      {"not_ready", FaultKind::NotReady},         {"ata_error", FaultKind::AtaError},
      {"tester_status", FaultKind::TesterStatus}, {"driver_status", FaultKind::DriverStatus},
      {"no_answer", FaultKind::NoAnswer},         {"host_error", FaultKind::HostError}};
  LabFault fault;
  fault.kind = wordOf(f["kind"], kWords);
  take(f, "lba", fault.lba);
  take(f, "blocks", fault.blocks);
  // on exists only for medium_error, where it defaults to read. The word read falls through both
  // comparisons.
  if (f.contains("on"))
    fault.on = f["on"] == "write" ? MediumAccess::Write : f["on"] == "read_write" ? MediumAccess::ReadWrite : MediumAccess::Read;
  // Leaving opcodes out means all commands. An empty list can't stand for that, as the row refuses
  // one.
  if (f.contains("opcodes")) fault.opcodes = bytesOf(f["opcodes"]);
  take(f, "count", fault.count);
  take(f, "seconds", fault.seconds);
  take(f, "sense_key", fault.senseKey);
  take(f, "asc", fault.asc);
  take(f, "ascq", fault.ascq);
  take(f, "status", fault.status);
  take(f, "error", fault.error);
  // One field serves two kinds: a tester_status from 0 to 63 and a driver_status of up to 32 bits.
  // Its reader has to look at the kind first.
  take(f, "value", fault.value);
  take(f, "host_status", fault.hostStatus);
  take(f, "accepted", fault.accepted);
  // Only tester_status has at, so the other kinds, like "completion", give false.
  fault.atSubmit = f.contains("at") && f["at"] == "submit";
  return fault;
}

}  // namespace sim::lab
