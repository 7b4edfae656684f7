/*
 * Answers diagnostic commands for a simulated drive from state copied out of its lab description,
 * while block reads and writes go to the media the caller passes in. take checks a request's
 * frame, looks its function up in a sorted compile-time table, runs the data rule, scripted faults
 * and the lock, and then the handler. The finished reply waits in pending_ until retrieve hands it
 * over, so a request and its reply are two calls in that order. legacy serves vendor CDBs from a
 * second table and answers at once. Both entry points set the media pointers that the block
 * handlers use.
 */
#include "sim/SimDiagnosticEngine.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/VendorSettings.h"

namespace sim {

namespace {

// Bits of a row's port mask, not port numbers: port 6 is bit value 2. take maps the number in the
// request to its bit before it tests the row.
constexpr std::uint8_t kPort1 = 1, kPort6 = 2;
// Bit n stands for revision n, so revision 1 alone is 2 and revisions 1 and 2 together are 6.
constexpr std::uint8_t kRevision1 = 1u << 1, kRevisions12 = kRevision1 | 1u << 2;
// The one function take lets through while the drive is locked.
constexpr std::uint16_t kUnlockFunction = 0xFFFF;
constexpr std::uint64_t kMaxDravolBytes = 16u << 20;

// Writes the low width bytes of value, least significant first. The vector grows with zeros when
// it is too short and never shrinks, so handlers can build answers from an empty one: putLe(out,
// 4, 0x1234, 2) on an empty vector gives 00 00 00 00 34 12.
void putLe(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, std::size_t width) {
  if (out.size() < at + width) out.resize(at + width, 0);
  for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Log form of a sense triple: key 5, ASC 24h, ASCQ 0 gives "s 5/24/00". The longest result is 10
// characters, well inside the buffer.
std::string senseText(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  char text[24];
  std::snprintf(text, sizeof text, "s %X/%02X/%02X", key, asc, ascq);
  return text;
}

// The Dravol blob of the lab's file, read once; the file is never written.
std::vector<std::uint8_t> readBlob(const std::filesystem::path& file) {
  // No path gives an empty blob. A file that cannot be opened gives the same, because the failed
  // stream never enters the loop.
  if (file.empty()) return {};
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> blob;
  char buffer[65536];
  // The last read usually comes up short and sets the stream's fail state, yet gcount still tells
  // how many bytes arrived. They are therefore appended before the state is tested again. A long
  // file stops the loop after 256 full buffers, which is exactly 16 MiB.
  while (in && blob.size() < kMaxDravolBytes) {
    in.read(buffer, sizeof buffer);
    blob.insert(blob.end(), buffer, buffer + in.gcount());
  }
  if (blob.size() > kMaxDravolBytes) blob.resize(kMaxDravolBytes);
  return blob;
}

}  // namespace

// ---- the function table ------------------------------------------------------------

namespace {

// One function's row; its port is 1.
template <class Row>
constexpr Row functionRow(std::uint16_t code, decltype(Row::handler) handler, decltype(Row::fields) fields = {},
                          decltype(Row::data) data = nullptr, std::uint16_t answerAt = 24,
                          std::uint8_t revisions = kRevision1) {
  // The row's members stand in another order than the parameters, which put the often defaulted
  // ones last. A change to the order in FunctionRow has to be followed here and in the port 6 row
  // of allRows.
  return {code, kPort1, revisions, data, answerAt, handler, fields};
}

// Every row in code order: the explicit ones, the feature switches 101h-124h and
// 163h-165h, function 8 of port 6, and the functions that are only acknowledged.
template <class Row, std::size_t N, std::size_t M, std::size_t A>
consteval std::array<Row, N> allRows(const Row (&explicitRows)[M], decltype(Row::handler) featureSwitch,
                                     decltype(Row::fields) switchFields, decltype(Row::handler) acknowledge,
                                     const std::uint16_t (&acknowledged)[A]) {
  // N has to equal the number of rows added below. Too small an N writes past the array, which
  // fails to compile in a consteval function; an N too large by two or more leaves several rows of
  // code 0, which the duplicate check in rowOf rejects.
  std::array<Row, N> rows{};
  std::size_t n = 0;
  for (const Row& r : explicitRows) rows[n++] = r;
  // Both ends are included, so this adds 36 rows; kCount repeats the same bounds and has to change
  // with them.
  for (std::uint16_t code = 0x101; code <= 0x124; ++code) rows[n++] = functionRow<Row>(code, featureSwitch, switchFields);
  for (std::uint16_t code = 0x163; code <= 0x165; ++code) rows[n++] = functionRow<Row>(code, featureSwitch, switchFields);
  // Written out in full because functionRow gives port 1. Its handler is the one of the port 1
  // switches, and the code 0008h keeps its value apart from theirs.
  rows[n++] = {0x0008, kPort6, kRevision1, nullptr, 24, featureSwitch, switchFields};
  for (std::uint16_t code : acknowledged) rows[n++] = functionRow<Row>(code, acknowledge);
  // rowOf searches by halves, so the order by code is a requirement and not just tidiness. It also
  // puts equal codes side by side for oneRowPerCode.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.code < b.code; });
  return rows;
}

}  // namespace

// A member of the class it serves: the rows name its private handlers.
struct SimDiagnosticEngine::FunctionTable {
  using E = SimDiagnosticEngine;
  using Fields = std::array<LogField, 6>;
  using R = FunctionRow;

  // A log field is a name, an offset from the start of the request and a width in bytes. The
  // entries not given have no name, and describe stops at the first such entry.
  static constexpr Fields kSwitch = {{{"value", 12, 1}}};
  // Here the head follows the sector at byte 18. The other layouts with a head keep it at 16 or
  // 22, so a handler has to read the offsets of its own function.
  static constexpr Fields kChs = {{{"cylinder", 12, 4}, {"sector", 16, 2}, {"head", 18, 1}}};
  static constexpr Fields kLba = {{{"lba", 12, 8}}};
  static constexpr Fields kPhysical = {{{"cylinder", 12, 4}, {"count", 16, 4}, {"sector", 20, 2}, {"head", 22, 1}}};
  static constexpr Fields kLbaCount = {{{"lba", 12, 8}, {"count", 20, 4}}};
  static constexpr Fields kLong = {{{"lba", 12, 8}, {"bytes", 20, 4}, {"flags", 24, 1}}};
  static constexpr Fields kTrack = {{{"cylinder", 12, 4}, {"head", 18, 1}}};
  static constexpr Fields kTrack16 = {{{"cylinder", 12, 4}, {"head", 16, 1}}};
  static constexpr Fields kFile = {{{"file", 12, 2}, {"blocks", 14, 2}, {"first", 16, 4}, {"flags", 20, 1}}};
  // The length is logged as sent, in units of the area, so for area 4 it can be smaller than the
  // number of bytes moved.
  static constexpr Fields kMemory = {{{"offset", 12, 4}, {"length", 18, 2}, {"area", 20, 1}, {"register_size", 21, 1}}};
  static constexpr Fields kTable = {{{"flags", 12, 1}, {"table", 13, 1}, {"offset", 16, 4}, {"length", 20, 4}}};
  // The four bytes from 14 take in both revisions: revision 1 has its count or value in byte 14,
  // revision 2 in bytes 16-17. The log shows them as one number.
  static constexpr Fields kChannel = {{{"register", 12, 2}, {"count_or_value", 14, 4}}};
  static constexpr Fields kServo = {{{"flags", 12, 1}, {"command", 14, 2}, {"parm1", 16, 2}, {"parm3", 20, 2}}};
  static constexpr Fields kSmart = {{{"command", 12, 1}, {"arg1", 13, 1}, {"offset", 16, 4}, {"length", 20, 4}}};
  static constexpr Fields kInfo = {{{"specifier", 12, 1}, {"length", 14, 2}}};
  static constexpr Fields kBips = {{{"lba", 12, 4}}};
  // The last member marks the field as secret, so describe logs "**" in place of the key.
  static constexpr Fields kKey = {{{"key", 12, 4, true}}};
  static constexpr Fields kEcc = {{{"offset", 12, 4}, {"area", 16, 1}, {"type", 17, 1}}};
  static constexpr Fields kMask = {{{"mask", 12, 2}}};

  // Having a row is what makes these succeed; a function without one is answered with sense
  // 5/20/00.
  static constexpr std::uint16_t kAcknowledged[] = {0x0140, 0x0143, 0x0146, 0x0147, 0x0148, 0x0157,
                                                    0x0159, 0x015C, 0x015F, 0x0167};

  // {code, handler, log fields, data rule, answer offset, revisions}
  static constexpr FunctionRow kExplicit[] = {
      functionRow<R>(0x0130, &E::translatePhysical, kChs, nullptr, 12),
      functionRow<R>(0x0131, &E::translateLba, kLba, nullptr, 12),
      functionRow<R>(0x0132, &E::translateLba, kLba, nullptr, 12),
      functionRow<R>(0x0133, &E::physicalSeek, kTrack),
      functionRow<R>(0x0134, &E::logicalSeek, kLba),
      functionRow<R>(0x0135, &E::readPhysical, kPhysical),
      functionRow<R>(0x0136, &E::writePhysical, kPhysical, &E::physicalData),
      functionRow<R>(0x0137, &E::readLba, kLbaCount, nullptr, 512),
      functionRow<R>(0x0138, &E::writeLba, kLbaCount, &E::lbaData),
      functionRow<R>(0x0139, &E::readLong, kLong),
      functionRow<R>(0x013A, &E::writeLong, kLong, &E::longData),
      functionRow<R>(0x013B, &E::readTrack, kTrack, nullptr, 512),
      functionRow<R>(0x013C, &E::writeTrack, kTrack, &E::trackData),
      functionRow<R>(0x013F, &E::eraseTrack, kTrack16),
      functionRow<R>(0x0141, &E::readTrack, kTrack16),
      functionRow<R>(0x0142, &E::readTrack, kTrack16),
      functionRow<R>(0x0144, &E::readSystemFile, kFile),
      functionRow<R>(0x0145, &E::writeSystemFile, kFile, &E::fileData),
      functionRow<R>(0x0149, &E::readMemory, kMemory, nullptr, 40),
      functionRow<R>(0x014A, &E::writeMemory, kMemory, &E::memoryData),
      functionRow<R>(0x014B, &E::readTable, kTable, nullptr, 24, kRevisions12),
      functionRow<R>(0x014C, &E::writeTable, kTable, &E::tableData, 24, kRevisions12),
      functionRow<R>(0x014D, &E::readChannel, kChannel, nullptr, 24, kRevisions12),
      functionRow<R>(0x014E, &E::writeChannel, kChannel, nullptr, 24, kRevisions12),
      functionRow<R>(0x014F, &E::servo, kServo),
      functionRow<R>(0x0150, &E::temperature),
      functionRow<R>(0x0152, &E::smart, kSmart),
      functionRow<R>(0x0155, &E::driveLimits),
      functionRow<R>(0x0156, &E::driveInfo, kInfo),
      functionRow<R>(0x015D, &E::forceMemoryEcc, kEcc),
      functionRow<R>(0x015E, &E::faultMask, kMask),
      functionRow<R>(0x0160, &E::readDravol),
      functionRow<R>(0x0161, &E::writeDravol),
      functionRow<R>(0x0168, &E::readBips, kBips, nullptr, 512),
      functionRow<R>(0x0169, &E::writeBips, kBips, &E::blockData),
      functionRow<R>(kUnlockFunction, &E::unlock, kKey),
  };

  // 36 explicit rows, 36 and 3 feature switches, one row for port 6 and 10 acknowledged functions
  // make 86. The ranges have to match the loops in allRows.
  static constexpr std::size_t kCount =
      std::size(kExplicit) + (0x124 - 0x101 + 1) + 3 + 1 + std::size(kAcknowledged);
  static constexpr std::array<FunctionRow, kCount> kRows =
      allRows<R, kCount>(kExplicit, &E::featureSwitch, kSwitch, &E::acknowledge, kAcknowledged);
};

namespace {

// Comparing neighbours is enough because the rows are sorted. The port is not part of the
// comparison, so a function served on two ports needs one row with both port bits set.
template <class Rows>
consteval bool oneRowPerCode(const Rows& rows) {
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (rows[i].code == rows[i - 1].code) return false;
  return true;
}

}  // namespace

// Finds a function's row by binary search; null when there is none. Port and revision are not
// looked at here, take checks them against the row it gets.
const SimDiagnosticEngine::FunctionRow* SimDiagnosticEngine::rowOf(std::uint16_t function) {
  const auto& rows = FunctionTable::kRows;
  static_assert(oneRowPerCode(FunctionTable::kRows), "one row per function code");
  const auto it = std::lower_bound(rows.begin(), rows.end(), function,
                                   [](const FunctionRow& r, std::uint16_t code) { return r.code < code; });
  // The search stops at the first code not below the one asked, so the code must be compared
  // again: 125h stops at the row of 130h and has to give null.
  return it != rows.end() && it->code == function ? &*it : nullptr;
}

// The legacy drive's vendor CDBs (their handlers in SimDiagnosticLegacy.cpp).
struct SimDiagnosticEngine::LegacyTable {
  using E = SimDiagnosticEngine;
  // legacy searches this list from the front, so its order does not matter. Opcodes that share a
  // handler can be told apart there, since the handler receives the whole command.
  static constexpr LegacyRow kRows[] = {
      {0xC4, &E::legacyGood},        {0xC7, &E::legacySmart},      {0xC9, &E::legacySeek},
      {0xCA, &E::legacySector},      {0xCB, &E::legacySector},     {0xCE, &E::legacyTrack},
      {0xCF, &E::legacyTrack},       {0xD0, &E::legacyEtf},        {0xD1, &E::legacyEtf},
      {0xD4, &E::legacyMemory8},     {0xDE, &E::legacyRamPointers}, {0xDF, &E::legacyUnlock},
      {0xE6, &E::legacySmartDump},   {0xF1, &E::legacyTrack},      {0xF2, &E::legacyFeature},
      {0xF6, &E::legacyServo},       {0xF9, &E::legacyServoBlock}, {0xFA, &E::legacyMemory16},
      {0xFC, &E::legacyChannel},
  };
};

// ---- construction ------------------------------------------------------------------

SimDiagnosticEngine::SimDiagnosticEngine(const LabDrive& drive, std::uint32_t correctionSpan)
    : kind_(drive.type == DriveType::Ata || (drive.vpdC3 && drive.vpdC3->platform()) ? Kind::Vtrp : Kind::Legacy),
      geometry_(drive.geometry),
      temperature_(drive.temperature),
      correctionSpan_(correctionSpan) {
  // A drive without a diagnostic section gets default values from a temporary, which the reference
  // keeps alive to the end of the constructor. What follows is copied into the engine, so later
  // writes change the engine and not the lab model.
  const LabDiagnostic& lab = drive.diagnostic ? *drive.diagnostic : LabDiagnostic{};
  locked_ = lab.locked;
  memory_ = lab.memory;
  tables_ = lab.tables;
  systemFiles_ = lab.systemFiles;
  servoReply_ = lab.servoReply;
  // Brings the reply to the 70 bytes that the other servo answers have, by padding with zeros or
  // cutting.
  servoReply_.resize(70, 0);
  servoRam_ = lab.servoRam;
  servoSymbols_ = lab.servoSymbols;
  driveLimits_ = lab.driveLimits;
  driveInfo_ = lab.driveInfo;
  readChannel_ = lab.readChannel;
  dravol_ = readBlob(lab.dravol);
  // The data must not be empty, because smartCommand takes positions modulo its size; 512 zeros
  // stand in when the lab gives none.
  smartData_ = lab.smartData.empty() ? std::vector<std::uint8_t>(512, 0) : lab.smartData;
  smartSizes_ = lab.smartSizes;
  smartThresholds_ = lab.smartThresholds;
  // A fixed size of 228 bytes lets sub-command 04h return the thresholds whole and bounds what 07h
  // can overwrite.
  smartThresholds_.resize(228, 0);
  smartThresholdsWritable_ = lab.smartThresholdsWritable;
  faults_ = lab.vtrpFaults;
  // One counter for each fault, at the same index; firedFault compares it with the fault's count.
  faultsFired_.assign(faults_.size(), 0);
}

// No value means the switch has not been set since construction, which is different from a switch
// set to 0.
std::optional<std::uint8_t> SimDiagnosticEngine::switchValue(std::uint16_t function) const {
  const auto it = switches_.find(function);
  if (it == switches_.end()) return std::nullopt;
  return it->second;
}

// A word neither given by the lab nor written since reads as 0.
std::uint16_t SimDiagnosticEngine::servoWord(std::uint32_t address) const {
  const auto it = servoRam_.find(address);
  return it != servoRam_.end() ? it->second : 0;
}

// Null for a table the drive does not have. The bytes are the engine's own, so a later table write
// or fault mask shows through the pointer.
const std::vector<std::uint8_t>* SimDiagnosticEngine::table(std::uint32_t number) const {
  const auto it = tables_.find(number);
  return it != tables_.end() ? &it->second : nullptr;
}

// ---- requests and replies ------------------------------------------------------------

std::uint64_t SimDiagnosticEngine::Request::get(std::size_t at, std::size_t width) const {
  // Reads a little-endian field: bytes 34 12 at offset 12 give 1234h. Bytes beyond limit or beyond
  // what was received count as zero, so handlers can read fields of a short request without a
  // length check of their own.
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i)
    if (at + i < limit && at + i < bytes.size()) value |= std::uint64_t{bytes[at + i]} << (8 * i);
  return value;
}

// Builds text such as "lba=100 count=8" from the row's log fields. Without a row it is empty, and
// fields beyond the request's stated length show as 0.
std::string SimDiagnosticEngine::describe(const FunctionRow* row, const Request& request) {
  std::string text;
  if (row == nullptr) return text;
  for (const LogField& f : row->fields) {
    if (f.name == nullptr) break;
    if (!text.empty()) text += ' ';
    text += f.name;
    text += '=';
    text += f.secret ? "**" : std::to_string(request.get(f.at, f.width));
  }
  return text;
}

// A zeroed reply with the request's four port bytes echoed and, at byte 4, the length that follows
// the 8-byte header: 24 bytes give a length of 16. The size must be at least 8, or the subtraction
// wraps.
std::vector<std::uint8_t> SimDiagnosticEngine::header(std::size_t size) const {
  std::vector<std::uint8_t> reply(size, 0);
  std::copy(ports_.begin(), ports_.end(), reply.begin());
  putLe(reply, 4, size - 8, 4);
  return reply;
}

SimDiagnosticEngine::Pending SimDiagnosticEngine::success(const Request& request, const FunctionRow& row,
                                                         Answer answer) const {
  // An offset set by the handler goes before the row's. With one 512-byte block at offset 512 the
  // reply is 1024 bytes long and states a length of 1016. An empty answer at offset 24 or below
  // leaves the minimum of 24 bytes.
  const std::size_t at = answer.at.value_or(row.answerAt);
  Pending pending;
  pending.reply = header(std::max<std::size_t>(24, at + answer.bytes.size()));
  pending.reply[8] = 'r';
  putLe(pending.reply, 10, request.function, 2);
  std::copy(answer.bytes.begin(), answer.bytes.end(), pending.reply.begin() + static_cast<std::ptrdiff_t>(at));
  pending.text = "r";
  return pending;
}

SimDiagnosticEngine::Pending SimDiagnosticEngine::protocolFailure(std::uint16_t control, std::uint16_t info,
                                                                 const char* name) const {
  Pending pending;
  pending.reply = header(24);
  // Replaces the high byte of the echoed port, so a request to port 1 is answered with 8001h in
  // the first two bytes. That, and no letter in byte 8, sets this reply apart from those of
  // success and testService.
  pending.reply[1] = 0x80;
  putLe(pending.reply, 8, control, 2);
  putLe(pending.reply, 10, info, 2);
  pending.failure = true;
  pending.text = name;
  return pending;
}

// Reports a sense code inside a well-formed reply: 's' in byte 8, then key, ASC and ASCQ in bytes
// 9-11 and the FRU in byte 19. The frame was understood and the function failed or was refused.
SimDiagnosticEngine::Pending SimDiagnosticEngine::testService(const Failure& failure) const {
  Pending pending;
  pending.reply = header(24);
  pending.reply[8] = 's';
  pending.reply[9] = failure.key;
  pending.reply[10] = failure.asc;
  pending.reply[11] = failure.ascq;
  pending.reply[19] = failure.fru;
  pending.failure = true;
  pending.text = senseText(failure.key, failure.asc, failure.ascq);
  return pending;
}

// Turns a scripted fault into the reply it asks for. The request's handler does not run, so a
// faulted write leaves the medium and the engine's tables as they were.
SimDiagnosticEngine::Pending SimDiagnosticEngine::faultReply(const Request& request, const LabVtrpFault& fault) const {
  switch (fault.reply) {
    case VtrpFaultReply::UnsupportedCtrl: return protocolFailure(0, 0x8000, "unsupported_ctrl");
    case VtrpFaultReply::NotReady: return protocolFailure(1, 0x0000, "not_ready");
    case VtrpFaultReply::InvalidService: return protocolFailure(2, 0x4000, "invalid_service");
    case VtrpFaultReply::IncompletePacket: return protocolFailure(2, 0x8000, "incomplete_packet");
    case VtrpFaultReply::BaudAccepted: return protocolFailure(3, 0x2000, "baud_accepted");
    case VtrpFaultReply::BaudRejected: return protocolFailure(3, 0x4000, "baud_rejected");
    case VtrpFaultReply::NoBaudChange: return protocolFailure(3, 0x8000, "no_baud_change");
    case VtrpFaultReply::TestService: return testService({fault.senseKey, fault.asc, fault.ascq, fault.fru});
    case VtrpFaultReply::ShortLength:
    case VtrpFaultReply::BadType: {
      // A success reply whose header breaks a rule.
      Pending pending;
      // The rest of the reply is a proper 24-byte success. One rule is broken at a time: an
      // unknown letter in byte 8, or a stated length of 15 where 16 bytes follow. The failure mark
      // is not set.
      pending.reply = header(24);
      pending.reply[8] = fault.reply == VtrpFaultReply::BadType ? 'x' : 'r';
      putLe(pending.reply, 10, request.function, 2);
      if (fault.reply == VtrpFaultReply::ShortLength) putLe(pending.reply, 4, 15, 4);
      pending.text = fault.reply == VtrpFaultReply::BadType ? "bad_type" : "short_length";
      return pending;
    }
  }
  // Reached by a value that is none of the cases above.
  return protocolFailure(1, 0x0000, "not_ready");
}

// The first fault that matches and has firings left is used, and only its counter goes up. With
// two faults for function 137h, the first with a count of 1, the first request gets the first
// fault and the next one the second. A fault without a count hides later ones with the same
// conditions for good.
const LabVtrpFault* SimDiagnosticEngine::firedFault(const Request& request) {
  for (std::size_t i = 0; i < faults_.size(); ++i) {
    const LabVtrpFault& fault = faults_[i];
    if (fault.count && faultsFired_[i] >= *fault.count) continue;
    if (fault.fcode && *fault.fcode != request.function) continue;
    if (fault.byte12 && *fault.byte12 != request.get(12, 1)) continue;
    ++faultsFired_[i];
    return &fault;
  }
  return nullptr;
}

// Takes in one request, carries it out and keeps the reply for retrieve. Writes have therefore
// happened by the time this returns, whether or not the reply is fetched. The log entry returned
// covers refused requests too.
VtrpLog SimDiagnosticEngine::take(std::span<const std::uint8_t> received, const Media& media) {
  // The pointers refer to the caller's media and are set again at each entry, so a handler must be
  // reached through take or legacy and not called on its own.
  medium_ = &media.medium;
  longBlocks_ = &media.longBlocks;
  VtrpLog log;
  // Refused requests are numbered too. The pending reply carries the same number, which lets the
  // log pair a request with its retrieval.
  log.serial = ++serial_;
  // Cleared first, so a request of fewer than four bytes is answered with zeros for the missing
  // ones and not with the ports of the request before.
  ports_ = {0, 0, 0, 0};
  std::copy_n(received.begin(), std::min<std::size_t>(received.size(), 4), ports_.begin());
  Request request;
  request.bytes = received;
  // The limit is everything received until the stated length has been read, as the length itself
  // comes through get.
  request.limit = received.size();
  request.port = static_cast<std::uint16_t>(request.get(0, 2));
  const auto otherPort = static_cast<std::uint16_t>(request.get(2, 2));
  request.fcodeLen = static_cast<std::uint32_t>(request.get(4, 4));
  // From here on, fields beyond the stated length read as zero even if their bytes arrived: a
  // length of 8 gives a limit of 16, so a field at 16 is 0. The sum is formed in 64 bits because
  // the length may be near the 32-bit maximum.
  request.limit = std::min<std::uint64_t>(received.size(), std::uint64_t{8} + request.fcodeLen);
  request.function = static_cast<std::uint16_t>(request.get(8, 2));
  request.revision = static_cast<std::uint16_t>(request.get(10, 2));
  log.port = request.port;
  log.function = request.function;
  log.revision = request.revision;
  log.length = request.fcodeLen;

  const FunctionRow* row = received.size() >= 8 ? rowOf(request.function) : nullptr;
  // Otherwise the effect of an earlier request would be logged for this one.
  effect_.clear();
  // The order of these checks decides the answer to a request with several defects: frame, then
  // data, scripted fault, lock, and last whether the function exists for this port and revision.
  Pending pending = [&]() -> Pending {
    // The port is sent twice, in bytes 0-1 and 2-3, and both must agree. Under 8 bytes there is no
    // complete header to judge.
    if (received.size() < 8 || request.port != otherPort || (request.port != 1 && request.port != 6))
      return protocolFailure(2, 0x4000, "invalid_service");
    if (received.size() < std::uint64_t{8} + request.fcodeLen) return protocolFailure(2, 0x8000, "incomplete_packet");
    // The data rule runs before port and revision are checked, so a request with a wrong revision
    // and missing data is answered as incomplete_packet.
    const Extent data = row != nullptr && row->data != nullptr ? row->data(*this, request) : Extent{};
    // The offset is compared first so that the subtraction cannot wrap. The data is measured
    // against what was received, not the stated length, since it may follow the part that length
    // covers: two 512-byte sectors at offset 512 need 1536 bytes received.
    if (data.length != 0 && (data.at > received.size() || data.length > received.size() - data.at))
      return protocolFailure(2, 0x8000, "incomplete_packet");
    // Handlers rely on this having exactly the length their data rule computed; it stays empty for
    // a length of 0.
    if (data.length != 0) request.data = received.subspan(data.at, data.length);
    // Ahead of the lock check, so scripted faults also strike a locked drive and the unlock
    // function itself.
    if (const LabVtrpFault* fault = firedFault(request)) return faultReply(request, *fault);
    // Without the exception for the unlock function, a locked drive could not be unlocked through
    // this path.
    if (locked_ && request.function != kUnlockFunction) return testService({0x05, 0x24, 0x00, 0});
    const std::uint8_t port = request.port == 6 ? kPort6 : kPort1;
    // The mask has eight bits, so revisions above 7 are refused before the shift, which would be
    // undefined for large values. Revision 2 tests bit value 4: present in a mask of 6, absent in
    // a mask of 2.
    if (row == nullptr || (row->ports & port) == 0 || request.revision > 7 ||
        (row->revisions & (1u << request.revision)) == 0)
      return testService({0x05, 0x20, 0x00, 0});
    Answer answer = (this->*row->handler)(request);
    if (answer.failure) return testService(*answer.failure);
    return success(request, *row, std::move(answer));
  }();
  pending.serial = log.serial;
  pending.function = request.function;
  log.fields = describe(row, request);
  log.reply = pending.text;
  log.effect = effect_;
  // A reply not yet retrieved is replaced, so just the last request can be answered.
  pending_ = std::move(pending);
  return log;
}

// Hands over the waiting reply once. With none waiting, before the first request or on a second
// call, the answer is not_ready with the ports of the last request echoed.
SimDiagnosticEngine::Retrieved SimDiagnosticEngine::retrieve() {
  Retrieved out;
  out.log.request = false;
  Pending pending = pending_ ? std::move(*pending_) : protocolFailure(1, 0x0000, "not_ready");
  // Moving the content out leaves the optional filled, so it must be emptied here for the next
  // call to find nothing waiting.
  pending_.reset();
  out.reply = std::move(pending.reply);
  out.failure = pending.failure;
  out.log.serial = pending.serial;
  out.log.function = pending.function;
  out.log.reply = pending.text;
  return out;
}

// Runs one vendor CDB and answers directly; pending_ is not touched, so a reply waiting for
// retrieve survives. It shares the lock and the media pointers with take.
SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacy(const LegacyCommand& command, const Media& media) {
  medium_ = &media.medium;
  longBlocks_ = &media.longBlocks;
  LegacyAnswer answer;
  // An empty CDB counts as opcode 0, which has no row and is answered with 5/20/00.
  const std::uint8_t opcode = command.cdb.empty() ? 0 : command.cdb[0];
  const auto& rows = LegacyTable::kRows;
  const auto it = std::find_if(std::begin(rows), std::end(rows), [&](const LegacyRow& r) { return r.opcode == opcode; });
  // Unknown opcodes are refused before the lock is looked at, so they give 5/20/00 on a locked
  // drive as well, where take would report the lock with 5/24/00. Opcode DFh passes the lock, as
  // it is the one that unlocks.
  if (it == std::end(rows)) {
    answer.check = std::array<std::uint8_t, 3>{0x05, 0x20, 0x00};
  } else if (locked_ && opcode != 0xDF) {
    answer.check = std::array<std::uint8_t, 3>{0x05, 0x24, 0x00};
  } else {
    answer = (this->*it->handler)(command);
  }
  return answer;
}

// ---- physical addresses and the medium ----------------------------------------------------

std::optional<std::uint64_t> SimDiagnosticEngine::lbaOf(std::uint64_t cylinder, std::uint64_t head,
                                                        std::uint64_t sector) const {
  // Heads and sectors count from 0. Without this check, head 4 of a 4-head drive would quietly
  // become head 0 of the next cylinder. With 4 heads and 100 sectors a track, cylinder 2, head 1,
  // sector 5 is (2*4+1)*100+5 = 905.
  if (head >= geometry_.heads || sector >= geometry_.sectorsPerTrack) return std::nullopt;
  const std::uint64_t lba = (cylinder * geometry_.heads + head) * geometry_.sectorsPerTrack + sector;
  // The cylinder has no check of its own; one that is too high shows up as a block past the end.
  if (lba >= blocks()) return std::nullopt;
  return lba;
}

// Written as a subtraction so that a huge count cannot overflow the sum. A count of 0 passes on a
// valid block, but the block just past the end is refused even then.
bool SimDiagnosticEngine::onMedium(std::uint64_t lba, std::uint64_t count) const {
  return lba < blocks() && count <= blocks() - lba;
}

// First block of a track, given only if the whole track fits. On 1050 blocks with 100 a track, the
// track at 1000 is refused although its first 50 sectors exist.
std::optional<std::uint64_t> SimDiagnosticEngine::trackOf(std::uint64_t cylinder, std::uint64_t head) const {
  const std::optional<std::uint64_t> lba = lbaOf(cylinder, head, 0);
  if (!lba || !onMedium(*lba, geometry_.sectorsPerTrack)) return std::nullopt;
  return lba;
}

// LBA, cylinder, sector and head of a block.
std::vector<std::uint8_t> SimDiagnosticEngine::translation(std::uint64_t lba) const {
  // The reverse of lbaOf. Block 905 with 4 heads and 100 sectors has 400 blocks a cylinder:
  // cylinder 905/400 = 2, sector 905%100 = 5, head (905/100)%4 = 1. The 15 bytes go out at the
  // row's offset 12, which puts the LBA at reply byte 12 and the cylinder at 20.
  const std::uint64_t perCylinder = std::uint64_t{geometry_.heads} * geometry_.sectorsPerTrack;
  std::vector<std::uint8_t> out;
  putLe(out, 0, lba, 8);
  putLe(out, 8, lba / perCylinder, 4);
  putLe(out, 12, lba % geometry_.sectorsPerTrack, 2);
  putLe(out, 14, (lba / geometry_.sectorsPerTrack) % geometry_.heads, 1);
  return out;
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::readBlocks(std::uint64_t lba, std::uint64_t count,
                                                            std::optional<std::uint16_t> at) {
  // The range check comes first and keeps the count within the medium; the size limit then stops
  // an oversized read before its buffer is allocated.
  if (!onMedium(lba, count) || count * blockSize() > kMaxAnswerBytes) return outside();
  Answer answer;
  answer.at = at;
  answer.bytes.resize(count * blockSize());
  // A count of 0 succeeds with an empty answer and does not touch the medium. A failed read gives
  // sense 4/44/00 and none of the data.
  if (count != 0 && !medium_->read(lba, count, answer.bytes)) return fail(0x04, 0x44, 0x00);
  return answer;
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::writeBlocks(std::uint64_t lba, std::uint64_t count,
                                                             std::span<const std::uint8_t> data) {
  // The data must hold count whole blocks; the data rules see to that for requests, and eraseTrack
  // builds a buffer of the right size.
  if (!onMedium(lba, count)) return outside();
  if (count == 0) return none();
  if (!medium_->write(lba, count, data)) return fail(0x04, 0x44, 0x00);
  // Comes after the medium has accepted the write, so the long-block record is not told of blocks
  // that failed.
  longBlocks_->written(lba, count);
  return none();
}

// ---- the data rules ------------------------------------------------------------------------

// 136h: the sectors after the 512-byte request, or after a request of one block.
SimDiagnosticEngine::Extent SimDiagnosticEngine::physicalData(const SimDiagnosticEngine& e, const Request& r) {
  // With 512-byte blocks, a stated length of 512 puts the sectors at 8 + 512 = 520. Other lengths
  // put them at 512. readPhysical uses the same test to place its answer.
  const std::uint64_t at = r.fcodeLen == e.blockSize() ? 8 + std::uint64_t{e.blockSize()} : 512;
  return {at, r.get(16, 4) * e.blockSize()};
}
SimDiagnosticEngine::Extent SimDiagnosticEngine::lbaData(const SimDiagnosticEngine& e, const Request& r) {
  // The count is widened to 64 bits by get, so the largest 32-bit count times the block size does
  // not wrap and is simply found missing by take.
  return {512, r.get(20, 4) * e.blockSize()};
}
SimDiagnosticEngine::Extent SimDiagnosticEngine::longData(const SimDiagnosticEngine&, const Request& r) {
  // The length field is already in bytes here, unlike the block counts of the neighbouring rules.
  return {32, r.get(20, 4)};
}
SimDiagnosticEngine::Extent SimDiagnosticEngine::trackData(const SimDiagnosticEngine& e, const Request&) {
  return {512, std::uint64_t{e.geometry_.sectorsPerTrack} * e.blockSize()};
}
SimDiagnosticEngine::Extent SimDiagnosticEngine::fileData(const SimDiagnosticEngine& e, const Request& r) {
  // A count of 0 means one block, as it does in readSystemFile.
  return {24, std::max<std::uint64_t>(1, r.get(14, 2)) * e.blockSize()};
}
SimDiagnosticEngine::Extent SimDiagnosticEngine::memoryData(const SimDiagnosticEngine&, const Request& r) {
  const std::uint64_t size = r.get(21, 1);
  // Must agree with the unit in memoryArea, since writeMemory takes its length from the data cut
  // here. In area 4 with size code 2, a length of 3 means 12 bytes; size codes above 2 fall back
  // to single bytes.
  const std::uint64_t unit = r.get(20, 1) == 4 && size <= 2 ? 1u << size : 1u;
  return {24, r.get(18, 2) * unit};
}
SimDiagnosticEngine::Extent SimDiagnosticEngine::tableData(const SimDiagnosticEngine&, const Request& r) {
  // Revision 2 has a 32-bit length at 20, revision 1 a 16-bit one at 22. A length of 0 yields no
  // data, so writeTable then changes nothing, whereas readTable takes 0 as the rest of the table.
  return {24, r.revision == 2 ? r.get(20, 4) : r.get(22, 2)};
}
SimDiagnosticEngine::Extent SimDiagnosticEngine::blockData(const SimDiagnosticEngine& e, const Request&) {
  return {512, e.blockSize()};
}

// ---- the functions ---------------------------------------------------------------------------

SimDiagnosticEngine::Answer SimDiagnosticEngine::featureSwitch(const Request& request) {
  const auto value = static_cast<std::uint8_t>(request.get(12, 1));
  // Stored under the function code, so each switch keeps its last value for switchValue to report.
  switches_[request.function] = value;
  // Function 106h has a state of its own besides the stored value: nonzero arms the cold reset,
  // zero disarms it.
  if (request.function == 0x106) {
    coldReset_ = value != 0;
    effect_ = coldReset_ ? "cold reset armed" : "cold reset disarmed";
  }
  return none();
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::acknowledge(const Request&) { return none(); }

SimDiagnosticEngine::Answer SimDiagnosticEngine::translatePhysical(const Request& request) {
  // The request holds the sector before the head, while lbaOf takes the head first.
  const std::optional<std::uint64_t> lba = lbaOf(request.get(12, 4), request.get(18, 1), request.get(16, 2));
  if (!lba) return outside();
  return bytes(translation(*lba));
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::translateLba(const Request& request) {
  const std::uint64_t lba = request.get(12, 8);
  if (lba >= blocks()) return outside();
  return bytes(translation(lba));
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::physicalSeek(const Request& request) {
  // A seek moves nothing: it checks that sector 0 of the track exists. trackOf is not used, so a
  // track that is only partly on the medium is accepted.
  return lbaOf(request.get(12, 4), request.get(18, 1), 0) ? none() : outside();
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::logicalSeek(const Request& request) {
  return request.get(12, 8) < blocks() ? none() : outside();
}

// 135h: the sectors at 512 after the 512-byte request, at 24 after a one-block one.
SimDiagnosticEngine::Answer SimDiagnosticEngine::readPhysical(const Request& request) {
  const std::optional<std::uint64_t> lba = lbaOf(request.get(12, 4), request.get(22, 1), request.get(20, 2));
  if (!lba) return outside();
  return readBlocks(*lba, request.get(16, 4), request.fcodeLen == blockSize() ? 24 : 512);
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::writePhysical(const Request& request) {
  const std::optional<std::uint64_t> lba = lbaOf(request.get(12, 4), request.get(22, 1), request.get(20, 2));
  if (!lba) return outside();
  // The data was cut to the sector count by physicalData, with the same count field as here.
  return writeBlocks(*lba, request.get(16, 4), request.data);
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::readLba(const Request& request) {
  return readBlocks(request.get(12, 8), request.get(20, 4));
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::writeLba(const Request& request) {
  return writeBlocks(request.get(12, 8), request.get(20, 4), request.data);
}

// 139h, 13Ah: whole long blocks (data and check bytes).
SimDiagnosticEngine::Answer SimDiagnosticEngine::readLong(const Request& request) {
  const std::uint64_t lba = request.get(12, 8);
  const std::uint64_t total = request.get(20, 4);
  const std::uint32_t size = longBlocks_->longBlockSize();
  // Just whole long blocks are served. With long blocks of 528 bytes, a length of 1056 reads two
  // and 1000 is refused. A length of 0 passes as zero blocks.
  if (total % size != 0) return invalid();
  const std::uint64_t count = total / size;
  if (!onMedium(lba, count) || total > kMaxAnswerBytes) return outside();
  // Bit 1 of byte 24 asks for corrected data. A stated length of 16 ends before that byte, so it
  // reads as 0 and the blocks are read uncorrected.
  const bool correct = (request.get(24, 1) & 0x02) != 0;
  Answer answer;
  answer.bytes.resize(total);
  // One unreadable block fails the whole request; the blocks read before it are dropped.
  for (std::uint64_t i = 0; i < count; ++i)
    if (!longBlocks_->read(*medium_, lba + i, std::span(answer.bytes).subspan(i * size, size), correct, correctionSpan_))
      return fail(0x04, 0x44, 0x00);
  return answer;
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::writeLong(const Request& request) {
  const std::uint64_t lba = request.get(12, 8);
  const std::uint64_t total = request.get(20, 4);
  const std::uint32_t size = longBlocks_->longBlockSize();
  if (total % size != 0) return invalid();
  const std::uint64_t count = total / size;
  // The whole range is checked before the first block is written, so an address error leaves the
  // medium unchanged.
  if (!onMedium(lba, count)) return outside();
  // Blocks are written one at a time, and a failure midway leaves the earlier ones written.
  // longData supplied exactly total bytes, which keeps each subspan within the data.
  for (std::uint64_t i = 0; i < count; ++i)
    if (!longBlocks_->write(*medium_, lba + i, request.data.subspan(i * size, size))) return fail(0x04, 0x44, 0x00);
  return none();
}

// 13Bh (head at 18), 141h and 142h (head at 16, the track at 24).
SimDiagnosticEngine::Answer SimDiagnosticEngine::readTrack(const Request& request) {
  const bool at18 = request.function == 0x013B;
  const std::optional<std::uint64_t> lba = trackOf(request.get(12, 4), request.get(at18 ? 18 : 16, 1));
  if (!lba) return outside();
  return readBlocks(*lba, geometry_.sectorsPerTrack);
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::writeTrack(const Request& request) {
  const std::optional<std::uint64_t> lba = trackOf(request.get(12, 4), request.get(18, 1));
  if (!lba) return outside();
  return writeBlocks(*lba, geometry_.sectorsPerTrack, request.data);
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::eraseTrack(const Request& request) {
  const std::optional<std::uint64_t> lba = trackOf(request.get(12, 4), request.get(16, 1));
  if (!lba) return outside();
  // Erasing is a write of zeros through writeBlocks, so the long-block record hears of it as of an
  // ordinary write.
  const std::vector<std::uint8_t> zeros(std::uint64_t{geometry_.sectorsPerTrack} * blockSize(), 0);
  return writeBlocks(*lba, geometry_.sectorsPerTrack, zeros);
}

// 144h, 145h: blocks of a system file; blocks never given read as zeros.
SimDiagnosticEngine::Answer SimDiagnosticEngine::readSystemFile(const Request& request) {
  const std::uint64_t count = std::max<std::uint64_t>(1, request.get(14, 2));
  const std::uint64_t from = request.get(16, 4) * blockSize();
  const std::uint64_t length = count * blockSize();
  // The limit covers the offset as well as the length, so blocks far into a file are refused even
  // when few are asked for.
  if (from + length > kMaxAnswerBytes) return outside();
  Answer answer;
  answer.bytes.assign(length, 0);
  // find is used so that reading an absent file does not create it; the zeros filled in above
  // remain wherever the file is missing or too short.
  if (const auto file = systemFiles_.find(static_cast<std::uint32_t>(request.get(12, 2))); file != systemFiles_.end())
    for (std::uint64_t i = 0; i < length && from + i < file->second.size(); ++i) answer.bytes[i] = file->second[from + i];
  return answer;
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::writeSystemFile(const Request& request) {
  const std::uint64_t from = request.get(16, 4) * blockSize();
  // The first block is a 32-bit number taken from the request, so this is what limits how far a
  // single write can grow a file.
  if (from + request.data.size() > kMaxAnswerBytes) return outside();
  std::vector<std::uint8_t>& file = systemFiles_[static_cast<std::uint32_t>(request.get(12, 2))];
  // A file is created on its first write, and a gap before the new blocks is filled with zeros:
  // one 512-byte block at block 4 of an empty file makes it 2560 bytes long.
  if (file.size() < from + request.data.size()) file.resize(from + request.data.size(), 0);
  std::copy(request.data.begin(), request.data.end(), file.begin() + static_cast<std::ptrdiff_t>(from));
  return none();
}

// Gives the bytes of the area named in byte 20, or null if the drive has none, and sets unit in
// both cases.
std::vector<std::uint8_t>* SimDiagnosticEngine::memoryArea(const Request& request, std::uint64_t& unit) {
  const std::uint64_t area = request.get(20, 1);
  const std::uint64_t size = request.get(21, 1);
  unit = area == 4 && size <= 2 ? 1u << size : 1u;
  const auto it = memory_.find(static_cast<std::uint32_t>(area));
  return it != memory_.end() ? &it->second : nullptr;
}

// 149h, 14Ah: length units of the area (area 4: registers of 1, 2 or 4 bytes).
SimDiagnosticEngine::Answer SimDiagnosticEngine::readMemory(const Request& request) {
  std::uint64_t unit = 1;
  const std::vector<std::uint8_t>* area = memoryArea(request, unit);
  const std::uint64_t offset = request.get(12, 4);
  const std::uint64_t length = request.get(18, 2) * unit;
  // The offset counts bytes even where the length counts registers: area 4, size code 2, offset 8
  // and length 3 read bytes 8-19. It is checked first so that the subtraction cannot wrap; a
  // length of 0 right at the end is allowed.
  if (area == nullptr || offset > area->size() || length > area->size() - offset) return outside();
  const auto first = area->begin() + static_cast<std::ptrdiff_t>(offset);
  return bytes({first, first + static_cast<std::ptrdiff_t>(length)});
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::writeMemory(const Request& request) {
  std::uint64_t unit = 1;
  std::vector<std::uint8_t>* area = memoryArea(request, unit);
  const std::uint64_t offset = request.get(12, 4);
  // memoryData has already turned the length into bytes. An area keeps its size, so a write
  // running past the end is refused whole.
  if (area == nullptr || offset > area->size() || request.data.size() > area->size() - offset) return outside();
  std::copy(request.data.begin(), request.data.end(), area->begin() + static_cast<std::ptrdiff_t>(offset));
  return none();
}

// 15Dh: an ECC error forced at an offset of an area; nothing else changes.
SimDiagnosticEngine::Answer SimDiagnosticEngine::forceMemoryEcc(const Request& request) {
  const auto it = memory_.find(static_cast<std::uint32_t>(request.get(16, 1)));
  if (it == memory_.end() || request.get(12, 4) >= it->second.size()) return outside();
  return none();
}

// 15Eh: the active servo fault mask, kept at table 8 byte 236 (u16 LE).
SimDiagnosticEngine::Answer SimDiagnosticEngine::faultMask(const Request& request) {
  // Creates table 8 if the drive has none. A table too short for bytes 236-237 grows to 256; one
  // of 238 or more keeps its size.
  std::vector<std::uint8_t>& table = tables_[8];
  if (table.size() < 238) table.resize(256, 0);
  putLe(table, 236, request.get(12, 2), 2);
  return none();
}

// 14Bh, 14Ch: byte 12 bit 1 asks for the table's size alone (u32 at 28).
SimDiagnosticEngine::Answer SimDiagnosticEngine::readTable(const Request& request) {
  const auto it = tables_.find(static_cast<std::uint32_t>(request.get(13, 1)));
  if (it == tables_.end()) return outside();
  const std::vector<std::uint8_t>& table = it->second;
  if ((request.get(12, 1) & 0x02) != 0) {
    std::vector<std::uint8_t> size;
    // Offset 4 leaves four zero bytes in front, which brings the size to reply byte 28 as the
    // answer starts at 24.
    putLe(size, 4, table.size(), 4);
    return bytes(std::move(size));
  }
  const std::uint64_t offset = request.get(16, 4);
  std::uint64_t length = request.revision == 2 ? request.get(20, 4) : request.get(22, 2);
  // Must come before the subtractions below. For a table of 256 bytes, offset 100 and length 0
  // give the remaining 156 bytes.
  if (offset > table.size()) return outside();
  if (length == 0) length = table.size() - offset;  // the rest of the table
  if (length > table.size() - offset) return outside();
  const auto first = table.begin() + static_cast<std::ptrdiff_t>(offset);
  return bytes({first, first + static_cast<std::ptrdiff_t>(length)});
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::writeTable(const Request& request) {
  // Writes go to tables that already exist and stay within their size; unlike system files, tables
  // are neither created nor extended here.
  const auto it = tables_.find(static_cast<std::uint32_t>(request.get(13, 1)));
  if (it == tables_.end()) return outside();
  std::vector<std::uint8_t>& table = it->second;
  const std::uint64_t offset = request.get(16, 4);
  if (offset > table.size() || request.data.size() > table.size() - offset) return outside();
  std::copy(request.data.begin(), request.data.end(), table.begin() + static_cast<std::ptrdiff_t>(offset));
  return none();
}

// 14Dh, 14Eh. Revision 1: register and bank in bytes 12-13, count or value in 14,
// one byte a register; revision 2: the 16-bit register in 12-13, count or value in
// 16-17, two bytes a register.
SimDiagnosticEngine::Answer SimDiagnosticEngine::readChannel(const Request& request) {
  const bool wide = request.revision == 2;
  // In revision 1 the bank is the high byte: bank 2, register 5 is register 517. Both revisions
  // thus address the same map.
  const std::uint64_t first = wide ? request.get(12, 2) : request.get(13, 1) * 256 + request.get(12, 1);
  const std::uint64_t count = wide ? request.get(16, 2) : request.get(14, 1);
  // Keeps the range within 16-bit register numbers; one that would run past 65535 is refused and
  // does not wrap.
  if (first + count > 65536) return outside();
  std::vector<std::uint8_t> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto it = readChannel_.find(static_cast<std::uint32_t>(first + i));
    const std::uint16_t value = it != readChannel_.end() ? it->second : 0;
    // Appends at the current end. Revision 1 sends the low byte alone, so a stored 1234h reads as
    // 34h there and in full through revision 2.
    putLe(out, out.size(), value, wide ? 2 : 1);
  }
  return bytes(std::move(out));
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::writeChannel(const Request& request) {
  // The stored value is replaced as a whole: a revision 1 write carries one byte and leaves the
  // high byte 0.
  if (request.revision == 2)
    readChannel_[static_cast<std::uint32_t>(request.get(12, 2))] = static_cast<std::uint16_t>(request.get(16, 2));
  else
    readChannel_[static_cast<std::uint32_t>(request.get(13, 1) * 256 + request.get(12, 1))] =
        static_cast<std::uint16_t>(request.get(14, 1));
  return none();
}

// 14Fh: the servo command in bytes 14-15, its parameters from 16 (16-bit each).
SimDiagnosticEngine::Answer SimDiagnosticEngine::servo(const Request& request) {
  const auto command = static_cast<std::uint16_t>(request.get(14, 2));
  const std::uint64_t parm1 = request.get(16, 2);
  // parm1 is the low half of the address and bytes 20-21 the high half: 1234h and 0001h make
  // 11234h.
  const auto address = static_cast<std::uint32_t>(parm1 | request.get(20, 2) << 16);
  std::vector<std::uint8_t> reply(70, 0);
  switch (command) {
    case 0x0101: {  // read a word: its value at reply byte 42
      // Offsets within the answer are reply offsets less 24, where the answer begins.
      putLe(reply, 42 - 24, servoWord(address), 2);
      return bytes(std::move(reply));
    }
    case 0x0001:  // the address the next 0201h writes
      // Writing a servo word takes two requests. This one stores the address, and 0201h then
      // brings the value in parm1, the field that held the low half of the address here.
      servoWriteAddress_ = address;
      effect_ = "servo write address " + std::to_string(address);
      return bytes(std::move(reply));
    case 0x0201:
      // A value with no address set before it has nowhere to go and is refused.
      if (!servoWriteAddress_) return invalid();
      servoRam_[*servoWriteAddress_] = static_cast<std::uint16_t>(parm1);
      effect_ = "servo word " + std::to_string(*servoWriteAddress_) + "=" + std::to_string(parm1);
      // Used up by the write, so the next 0201h needs a new 0001h first and cannot overwrite the
      // same word by accident.
      servoWriteAddress_.reset();
      return bytes(std::move(reply));
    case 0x0501: {  // a symbol's address at reply byte 46
      const auto it = servoSymbols_.find(static_cast<std::uint32_t>(parm1));
      if (it == servoSymbols_.end()) return invalid();
      putLe(reply, 46 - 24, it->second, 4);
      return bytes(std::move(reply));
    }
    case 0x00FF:
      effect_ = "servo control " + std::to_string(parm1);
      return bytes(std::move(reply));
    case 0x1C01:
      effect_ = "ZAP value " + std::to_string(parm1);
      return bytes(std::move(reply));
    default:
      // Commands not handled above are answered with the lab's prepared reply and do not fail.
      return bytes(servoReply_);
  }
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::temperature(const Request&) {
  std::vector<std::uint8_t> out;
  putLe(out, 0, temperature_, 2);
  return bytes(std::move(out));
}

// 152h: the sub-command in byte 12, offset 16-19, length 20-23; 07h's thresholds
// in the data after the fields.
SimDiagnosticEngine::Answer SimDiagnosticEngine::smart(const Request& request) {
  // There is no data rule for this function, so take has not checked this part. It ends at the
  // stated length and is empty when the request stops at byte 24 or before, which also keeps the
  // subtraction from wrapping.
  const std::span<const std::uint8_t> data =
      request.limit > 24 ? request.bytes.subspan(24, static_cast<std::size_t>(request.limit - 24))
                         : std::span<const std::uint8_t>{};
  return smartCommand(static_cast<std::uint8_t>(request.get(12, 1)), request.get(16, 4), request.get(20, 4), data);
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::smartCommand(std::uint8_t command, std::uint64_t offset,
                                                              std::uint64_t length, std::span<const std::uint8_t> data) {
  // The drive's SMART data repeated to the length asked, from `from`.
  auto repeated = [&](std::uint64_t from) -> Answer {
    // Checked before the buffer is allocated, since the length comes straight from the request.
    if (length > kMaxAnswerBytes) return outside();
    std::vector<std::uint8_t> out(length);
    // With 512 bytes of data, 20 bytes from position 500 are bytes 500-511 followed by 0-7.
    for (std::uint64_t i = 0; i < length; ++i) out[i] = smartData_[(from + i) % smartData_.size()];
    return bytes(std::move(out));
  };
  switch (command) {
    case 0x00:
    case 0x08:
      predictionCleared_ = true;
      effect_ = "prediction cleared";
      return none();
    case 0x0F: {
      std::vector<std::uint8_t> out;
      for (std::size_t i = 0; i < smartSizes_.size(); ++i) putLe(out, 4 * i, smartSizes_[i], 4);
      return bytes(std::move(out));
    }
    case 0x04: return bytes(smartThresholds_);
    // Succeeds even when the thresholds are not writable, and then changes nothing. Short data
    // replaces just the beginning: 10 bytes change positions 0-9.
    case 0x07:
      // The thresholds from the data, as far as it goes.
      if (smartThresholdsWritable_)
        std::copy_n(data.begin(), std::min(smartThresholds_.size(), data.size()), smartThresholds_.begin());
      return none();
    // These sub-commands start at the beginning of the data whatever offset was sent; 0Bh below is
    // the one that honours it.
    case 0x01:
    case 0x03:
    case 0x05:
    case 0x0C:
    case 0x0E: return repeated(0);
    case 0x0B: return repeated(offset);
    // Accepted without any effect on the engine.
    case 0x02:
    case 0x06:
    case 0x09:
    case 0x0A: return none();
    default: return invalid();
  }
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::driveLimits(const Request&) { return bytes(driveLimits_); }

SimDiagnosticEngine::Answer SimDiagnosticEngine::driveInfo(const Request& request) {
  std::vector<std::uint8_t> out = driveInfo_;
  // The length asked decides the size of the answer: the lab's bytes are cut or padded with zeros
  // to fit, and a length of 0 gives none. The specifier in byte 12 is logged but makes no
  // difference here.
  out.resize(request.get(14, 2), 0);
  return bytes(std::move(out));
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::readDravol(const Request&) { return bytes(dravol_); }

SimDiagnosticEngine::Answer SimDiagnosticEngine::writeDravol(const Request& request) {
  // The fcode_len - 16 bytes from 24 replace the blob.
  const std::uint64_t end = request.limit;
  // A stated length of 116 gives a limit of 124 and so a blob of 100 bytes. The minimum keeps the
  // range valid for a request that ends before byte 24, which empties the blob. The engine's copy
  // changes, and readDravol returns it from then on.
  dravol_.assign(request.bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(24, end)),
                 request.bytes.begin() + static_cast<std::ptrdiff_t>(end));
  effect_ = "dravol " + std::to_string(dravol_.size()) + " bytes";
  return none();
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::readBips(const Request& request) {
  // The block number is 32 bits wide here and the length is fixed at one block.
  return readBlocks(request.get(12, 4), 1);
}

SimDiagnosticEngine::Answer SimDiagnosticEngine::writeBips(const Request& request) {
  return writeBlocks(request.get(12, 4), 1, request.data);
}

// FFFFh: the unlock key unlocks, the lock key locks (the unlock is tried first).
SimDiagnosticEngine::Answer SimDiagnosticEngine::unlock(const Request& request) {
  const auto key = static_cast<std::uint32_t>(request.get(12, 4));
  // Read anew at each attempt, so the keys in force are the current ones. A key that is not
  // configured matches nothing.
  const platform::VendorSettings settings = platform::vendorSettings();
  if (settings.diagUnlock && key == *settings.diagUnlock) {
    locked_ = false;
    effect_ = "unlocked";
    return none();
  }
  if (settings.diagLock && key == *settings.diagLock) {
    // Takes hold with the next request, which is refused unless it is the unlock function.
    locked_ = true;
    effect_ = "locked";
    return none();
  }
  // A wrong key leaves the lock as it was.
  return invalid();
}

}  // namespace sim
