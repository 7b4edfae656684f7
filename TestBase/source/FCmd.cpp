/*
 * Each dr function here asks whether the drive is a platform drive, then takes one of two roads.
 * On the platform road it lays a packet out in the write buffer "W", header first and payload
 * fields after it, and sends it either in one combined exchange or as a send followed by a
 * retrieve. On the legacy road it packs the same arguments into a 6- or 10-byte vendor CDB, or
 * gives the fixed result its table row names. The constexpr table supplies the codes, lengths,
 * ports and failure messages that the shared helpers look up by Fc. The two buffers, their DMA
 * pointers and the selected fill buffer are state shared by all these calls, so the order of
 * buffer steps inside a function matters.
 */
#include "TestBase/source/FCmd.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/VTRPutil.h"
#include "TestBase/source/cVpdC3.h"
#include "TestBase/source/vermin.h"
#include "platform/VendorSettings.h"

ZKV_VERMIN_RECORD();

namespace fcmd {

namespace {

using E = Exchange;
using L = Legacy;

// Every row starts with port 1. The two failure messages are given only by Separate rows, which
// report the send and the retrieve on their own.
constexpr FactoryCommand row(std::string_view name, ui16 fcode, ui32 fcodeLen, Exchange exchange, Legacy legacy,
                             const char* sendFailure = nullptr, const char* retrieveFailure = nullptr) {
  return {name, fcode, fcodeLen, 1, exchange, legacy, sendFailure, retrieveFailure};
}

// Works on its own copy of the row, so it can wrap row() inside the constexpr table for a command
// that needs another port.
constexpr FactoryCommand withPort(FactoryCommand command, ui16 port) {
  command.port = port;
  return command;
}

}  // namespace

// In Fc order.
constexpr std::array<FactoryCommand, kFactoryCommandCount> kFactoryCommands{{
    row("drSetDataScrubbing", 0x101, 8, E::Combined, L::Cdb),
    row("drSetForceNextResetCold", 0x106, 8, E::Combined, L::Cdb),
    row("drProcPlist", 0x148, 8, E::Combined, L::None0),
    row("drDiagReadDriveTable", 0x14B, 16, E::Combined, L::Packet),
    withPort(row("drReinitializeQEXTrace", 0x008, 8, E::Combined, L::None255), vtrp::kQexPort),
    row("drReadDriveMemory", 0x149, 16, E::Own, L::Cdb),
    row("drResetOutofFlashLED", 0x123, 8, E::Combined, L::None255),
    row("drClearFormatCorrupt", 0x113, 8, E::Combined, L::None0),
    row("drReadETF", 0x144, 16, E::Separate, L::Cdb, "Send VTRP: Read System File failed",
        "Retreive VTRP: Read System File failed"),
    row("drSmartCommand", 0x152, 16, E::Own, L::Cdb),
    row("drClearPredictiveFailureCounters", 0x152, 16, E::Combined, L::Cdb),
    row("drForceMemoryEccErrors", 0x15D, 12, E::SendOnly, L::Refused),
    row("drSendServoCommand", 0x14F, 24, E::Separate, L::None255, "Send VTRP: Send Servo Command failed",
        "Retreive VTRP: Send Servo Command failed"),
    row("drReadLongLBA", 0x139, 24, E::Separate, L::Cdb, "Send VTRP: Read Long LBA failed",
        "Retreive VTRP: Read Long LBA failed"),
    row("drSetWaitForCRCACK", 0x115, 8, E::Combined, L::Cdb),
    row("drWritePhysicalSector", 0x136, 0, E::Separate, L::Cdb, "Send VTRP: Write Physical Sector failed",
        "Retreive VTRP: Write Physical Sector failed"),
    row("drSetStirControl", 0x110, 8, E::Combined, L::Cdb),
    row("drUnlockDiagnostics", 0xFFFF, 8, E::Combined, L::Cdb),
    row("drSetFastFormat", 0x124, 8, E::Combined, L::None0),
    row("drPhysicalSeek", 0x133, 12, E::Separate, L::Cdb, "Send VTRP: Physical Seek failed",
        "Retreive VTRP: Physical Seek failed"),
    row("drDiagReadDriveTableSize", 0x14B, 16, E::Combined, L::Packet),
    row("drWriteDriveMemory", 0x14A, 16, E::SendOnly, L::Cdb),
    row("drGetDriveLimits", 0x155, 8, E::Combined, L::None255),
    row("drReadPhysicalSector", 0x135, 0, E::Separate, L::Cdb, "Send VTRP: Read Physical Sector failed",
        "Retreive VTRP: Read Physical Sector failed"),
    row("drWriteETF", 0x145, 16, E::Separate, L::Cdb, "Send VTRP: Write ETF failed", "Retreive VTRP: Write ETF failed"),
    row("drWriteLongLBA", 0x13A, 24, E::Separate, L::Cdb, "Send VTRP: Write Long LBA failed",
        "Retreive VTRP: Write Long LBA` failed"),
    row("drSetAbortLine", 0x14A, 16, E::Combined, L::Cdb),
    row("drSetOneSectorPerPacket", 0x119, 8, E::Combined, L::Cdb),
    row("drSetFaultRegister", 0x15E, 8, E::Combined, L::Cdb),
    row("drLockDiagnostics", 0xFFFF, 8, E::Combined, L::None0),
    row("drReadCAP", 0x14B, 16, E::Separate, L::None0, "Send VTRP: Read CAP File failed",
        "Retreive VTRP: Read CAP File failed"),
    row("drRemapLIP", 0x164, 8, E::Combined, L::None0),
    row("drGetFaultRegister", 0x14B, 16, E::Own, L::Cdb),
    row("drManufactureControl", 0x163, 8, E::Combined, L::None0),
    row("drReadRAP", 0x14B, 16, E::Separate, L::None0, "Send VTRP: Read RAP File failed",
        "Retreive VTRP: Read RAP File failed"),
}};

namespace {

// Checked at compile time because separate() prints both messages without testing for null. A
// Separate row lacking either one, or another row carrying both, stops the build.
constexpr bool separateRowsHaveMessages() {
  for (const FactoryCommand& c : kFactoryCommands)
    if ((c.exchange == E::Separate) != (c.sendFailure != nullptr && c.retrieveFailure != nullptr)) return false;
  return true;
}
static_assert(separateRowsHaveMessages());
// These two spot checks tie the table to the order of Fc. ReadRAP is the last row, so a row
// dropped or added before it shows up here, but two swapped neighbours elsewhere would not.
static_assert(kFactoryCommands[static_cast<std::size_t>(Fc::ReadRAP)].name == "drReadRAP");
static_assert(kFactoryCommands[static_cast<std::size_t>(Fc::UnlockDiagnostics)].name == "drUnlockDiagnostics");

}  // namespace

// A plain index with no range check: the row order must match Fc exactly, and Fc::Count is not a
// valid argument.
const FactoryCommand& factoryCommand(Fc fc) { return kFactoryCommands[static_cast<std::size_t>(fc)]; }

}  // namespace fcmd

namespace {

using fcmd::Fc;
using fcmd::factoryCommand;

constexpr ui16 kRefused = 255;

// The common frame: VPD page C3h read anew.
bool platformDrive() { return cVpdC3().c3_isPlatform(); }

// The result of a command without a form for the drive; none when it has one.
std::optional<ui16> noForm(Fc fc) {
  // Only the two None kinds are answered here. Cdb, Packet and Refused rows fall to the default,
  // and their functions must deal with a legacy drive themselves.
  switch (factoryCommand(fc).legacy) {
    case fcmd::Legacy::None0: return 0;
    case fcmd::Legacy::None255: return kRefused;
    default: return std::nullopt;
  }
}

// The result of a command that has no legacy form, on a legacy drive.
ui16 withoutLegacyForm(Fc fc) { return noForm(fc).value_or(kRefused); }

// The packet's header, in "W" (the fill buffer from here on).
void build(Fc fc, std::optional<ui32> fcodeLen = std::nullopt) {
  const fcmd::FactoryCommand& c = factoryCommand(fc);
  // The physical sector rows hold a length of 0 and pass the drive's block size instead. Data sent
  // behind a packet start at 8 plus this length in the writers below: 24 for a length of 16, 32
  // for 24, and 520 for a 512-byte block.
  BuildCommonDFB(c.fcode, fcodeLen.value_or(c.fcodeLen), c.port);
}

// A little-endian packet field; one block copy, so that a key is never traced.
void put(ui32 at, ui64 value, unsigned width) {
  // The width may be at most 8, the size of this array. As an example, put(12, 0x0102, 2) stores
  // 02 at offset 12 and 01 at offset 13.
  std::array<ui8, 8> bytes{};
  for (unsigned i = 0; i < width; ++i) bytes[i] = static_cast<ui8>(value >> (8 * i));
  put_obb_block(at, width, bytes.data());
}

// An empty span writes nothing, so zero-length transfers need no test in the callers.
void putBytes(ui32 at, std::span<const ui8> bytes) {
  if (!bytes.empty()) put_obb_block(at, static_cast<ui32>(bytes.size()), bytes.data());
}

// Any non-zero value counts as set, not just 1: flag(2, 4) gives 0x10. The bit must be 0 to 7, or
// the cast to one byte loses it.
ui8 flag(ui32 value, unsigned bit) { return static_cast<ui8>(value != 0 ? 1u << bit : 0u); }

ui16 combined(ui32 reply, ui32 send = 0) { return SendFactoryCommand(reply, send); }

// The retrieve runs only after a send that returned 0. The first non-zero result ends the exchange
// and goes back to the caller, with the row's message for the half that failed.
ui16 separate(Fc fc, ui32 reply, ui32 send = 0) {
  const fcmd::FactoryCommand& c = factoryCommand(fc);
  if (const ui16 sent = SendVTRP(send); sent != 0) {
    fail("%s", c.sendFailure);
    return sent;
  }
  const ui16 retrieved = RetrieveVTRP(reply, 16, true);
  if (retrieved != 0) fail("%s", c.retrieveFailure);
  return retrieved;
}

// Whether `bytes` fit the PVN buffers; else the explicit error.
bool fits(Fc fc, ui64 bytes) {
  // The sum arrives in 64 bits so that a huge request cannot wrap: 0x800000 sectors of 512 bytes
  // are 0x100000000, which would be 0 in 32 bits and seem to fit.
  const ui64 buffer = get_g_info("bufsz");
  if (bytes <= buffer) return true;
  const std::string_view name = factoryCommand(fc).name;
  // The name is a string_view, so its length is passed along with the pointer rather than relying
  // on a terminator.
  fail("%.*s() needs 0x%llX bytes of a 0x%llX-byte buffer, command not sent", static_cast<int>(name.size()),
       name.data(), static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(buffer));
  return false;
}

// A legacy CDB field too narrow for its value: the explicit error.
ui16 refuseField(Fc fc, const char* field, ui64 value) {
  // Returns 255 so that a caller can report and leave in one statement. It has to run before the
  // CDB is issued, because the helpers cut values to their field without further notice.
  const std::string_view name = factoryCommand(fc).name;
  fail("%.*s() %s 0x%llX does not fit its legacy CDB field, command not sent", static_cast<int>(name.size()),
       name.data(), field, static_cast<unsigned long long>(value));
  return kRefused;
}

// The drive's block size from READ CAPACITY, or the result that ends the command.
struct BlockSize {
  // The byte count means something only while the result is 0; callers test the result first.
  ui32 bytes = 0;
  ui16 result = 0;
};
BlockSize blockSize(Fc fc) {
  // This issues a real command, resets the DMA pointer of "R" and puts the capacity data there, so
  // it has to come before anything the caller wants to keep in "R".
  const ui16 result = drReadCapacity(0, 0);
  if (result != 0) return {0, result};
  // READ CAPACITY (10) data hold the last block address in bytes 0-3 and the block length from
  // byte 4.
  const ui32 bytes = get_long("R", 4);
  // A zero size would give the sector packets a length of 0 and make every transfer look empty, so
  // the command ends here with 255.
  if (bytes == 0) {
    const std::string_view name = factoryCommand(fc).name;
    fail("%.*s() the drive reports a block size of 0, command not sent", static_cast<int>(name.size()), name.data());
    return {0, kRefused};
  }
  return {bytes, 0};
}

// The first `count` bytes of "W", where the caller placed the data to write.
std::vector<ui8> writeData(ui64 count) {
  // The copy is needed because packet and data share "W": building the packet overwrites the place
  // where the caller's data begin. Callers check the size with fits() first, and rely on "W" still
  // being the fill buffer when they put the bytes back further on.
  std::vector<ui8> data(static_cast<std::size_t>(count));
  setfill_buf("W");
  dmarst("w");
  if (!data.empty()) get_obb_block(0, static_cast<ui32>(data.size()), data.data());
  return data;
}

// Picks one byte for a big-endian CDB field: be(0x12345678, 16) is 0x34.
std::uint8_t be(ui64 value, unsigned shift) { return static_cast<std::uint8_t>(value >> shift); }

ui16 legacy6(std::array<ui8, 6> c) { return io6(c[0], c[1], c[2], c[3], c[4], c[5]); }
ui16 legacy10(std::array<ui8, 10> c) { return io10(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9]); }

// The feature-control CDB F2h with one byte set (none: all zero).
ui16 featureControl(unsigned byte = 0, ui8 value = 0) {
  // Byte 0 holds the opcode, so passing 0 as the byte index can stand for "set nothing", and the
  // value is then ignored.
  std::array<ui8, 10> cdb{0xF2};
  if (byte != 0) cdb[byte] = value;
  return legacy10(cdb);
}

// A feature switch: payload byte 12, the combined exchange; or its legacy form.
template <class LegacyForm>
ui16 featureSwitch(Fc fc, ui8 byte12, LegacyForm legacyForm) {
  if (!platformDrive()) {
    // The table row is asked before the legacy form, so for a None row the callable never runs and
    // nothing is sent.
    if (const std::optional<ui16> none = noForm(fc)) return *none;
    return legacyForm();
  }
  // The header has to come first: it also selects "W" as the fill buffer that put() writes into.
  build(fc);
  put(12, byte12, 1);
  return combined(0);
}

// Fills the legacy argument of featureSwitch() for commands whose rows are None0 or None255. The
// row's own result is returned before this could be called.
ui16 noLegacy() { return kRefused; }

// Both error actions quiet while it lives, then as they were.
class QuietErrors {
 public:
  // The two settings are saved in the initializer list, before the body changes them. The members
  // must stay declared with the reference first, since the saved values are read through it.
  QuietErrors() : info_(t_info()), explicit_(info_.explicit_log), implicit_(info_.implicit_log) {
    eea("CONT");
    iea("CONT");
  }
  // Covers every way out of the scope. After an early restore() it writes the same values again,
  // which changes nothing.
  ~QuietErrors() { restore(); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;
  // Called early when a function wants to report a failure itself, so that fail() runs under the
  // caller's error actions and not the quiet ones.
  void restore() {
    info_.explicit_log = explicit_;
    info_.implicit_log = implicit_;
  }

 private:
  PVNTestInfo& info_;
  const std::uint8_t explicit_, implicit_;
};

// "R" all 0xFF, its DMA pointer reset.
void clearReadBuffer() {
  // Leaves "R" selected as the fill buffer. A caller that goes on to fill "W" has to select it
  // again, either itself or through build().
  setfill_buf("R");
  fillbyte(0xFF, 0, 0);
  dmarst("r");
}

// Area 1 has a different code in the legacy CDB; the other areas pass unchanged.
ui8 legacyArea(ui8 area) { return area == 1 ? 0x21 : area; }

// A legacy physical sector CDB CAh or CBh, or the refusal of its fields; `flags`
// the bits of byte 5 above the sector's.
ui16 legacySector(Fc fc, ui8 opcode, ui32 cylinder, ui16 sector, ui8 head, ui32 raw, ui8 flags) {
  // These limits are the widths of the CDB fields: 19 bits for the cylinder, 4 for the head, 12
  // for the sector. Without them the masks below would address a different sector.
  if (cylinder >= 1u << 19) return refuseField(fc, "cylinder", cylinder);
  if (head > 15) return refuseField(fc, "head", head);
  if (sector >= 4096) return refuseField(fc, "sector", sector);
  const bool write = opcode == 0xCB;
  dmarst(write ? "w" : "r");
  // The first argument gives the direction: 1 for data to the drive, 2 for data from it. One block
  // is moved here; the legacy CDB has no place for the caller's transfer length.
  set_rw_dl(write ? 1 : 2, get_g_info("blksz"));
  // Cylinder 0x51234 with head 3 and raw set gives byte 1 = 0xA0 | 0x10 | 0x03 = 0xB3 and bytes
  // 2-3 = 12 34. Sector 0x234 gives byte 4 = 0x34 and puts 0x08 in byte 5, in bits 2-5, clear of
  // the flags in bits 6 and 7.
  return legacy6({opcode, static_cast<ui8>(((cylinder >> 16) & 7) << 5 | flag(raw, 4) | (head & 0x0F)),
                  be(cylinder, 8), be(cylinder, 0), be(sector, 0),
                  static_cast<ui8>(flags | ((sector >> 8) & 0x0F) << 2)});
}

// A legacy system-file CDB D0h or D1h.
ui16 legacyEtf(Fc fc, ui8 opcode, ui32 sector, ui32 sa, ui32 r) {
  // The CDB holds 16 bits of the sector, in bytes 2 and 3 with the high byte first.
  if (sector > 0xFFFF) return refuseField(fc, "sector", sector);
  const bool write = opcode == 0xD1;
  dmarst(write ? "w" : "r");
  set_rw_dl(write ? 1 : 2, get_g_info("blksz"));
  return legacy6({opcode, static_cast<ui8>(flag(sa, 1) | flag(r, 0)), be(sector, 8), be(sector, 0), 0, 0});
}

// A legacy long CDB 3Eh or 3Fh.
ui16 legacyLong(Fc fc, ui8 opcode, ui32 msb, ui32 lsb, ui32 length, ui8 byte1) {
  // The CDB has room for a 32-bit address and a 16-bit length. A non-zero upper half of the
  // address is refused rather than dropped, which would reach another block.
  if (msb != 0) return refuseField(fc, "MSBLBA", msb);
  if (length > 0xFFFF) return refuseField(fc, "transferLength", length);
  dmarst(opcode == 0x3F ? "w" : "r");
  return legacy10({opcode, byte1, be(lsb, 24), be(lsb, 16), be(lsb, 8), be(lsb, 0), 0, be(length, 8), be(length, 0), 0});
}

// The legacy memory CDB FAh: bytes 7-8 the length, byte 9 bit 7 a write.
ui16 legacyMemory(ui32 offset, ui16 length, ui8 byte6, ui8 byte9) {
  // The write bit in byte 9 also chooses the direction of the armed data length, so the two cannot
  // disagree. The DMA pointer is not reset here; that is up to the caller.
  const bool write = (byte9 & 0x80) != 0;
  set_rw_dl(write ? 1 : 2, length);
  return legacy10({0xFA, 0, be(offset, 24), be(offset, 16), be(offset, 8), be(offset, 0), byte6, be(length, 8),
                   be(length, 0), byte9});
}

// A key of the vendor settings, or none after the explicit error.
template <class T>
std::optional<T> vendorKey(const std::optional<T>& key, const char* command, const char* setting) {
  // The message names the setting and never its value. The optional is handed back as it came, so
  // the caller still has to test it.
  if (!key) fail("%s() not sent: the vendor setting %s is not set", command, setting);
  return key;
}

ui16 sendKey(Fc fc, const std::optional<ui32>& key, const char* setting) {
  // name.data() may serve as a C string here because the row names are string literals and so end
  // in a null character.
  const auto value = vendorKey(key, factoryCommand(fc).name.data(), setting);
  if (!value) return kRefused;
  build(fc);
  put(12, *value, 4);
  return combined(0);
}

const char* faultLabel(ui32 type) { return type != 0 ? "Status" : "Mask"; }

// An offset to be added to a base: 24 in the reply of a platform drive, or an address read from a
// legacy drive. On a platform drive FR_faultMask gives 24 + 236 = 260.
ui32 faultOffset(ui32 type) { return type == FR_faultMask ? 236 : type == FR_faultStatus ? 224 : 0; }

// Sends the packet without asking what kind of drive it is, in line with the Packet entry of its
// table rows. The reply size asked for depends on the buffer size and not on the length argument.
ui16 driveTable(ui8 byte12, ui8 table, ui32 offset, ui16 length) {
  build(Fc::DiagReadDriveTable);
  put(12, byte12, 1);
  put(13, table, 1);
  put(16, offset, 4);
  put(22, length, 2);
  return combined(get_g_info("bufsz") - 40);
}

}  // namespace

// ---- feature switches ------------------------------------------------------------------

ui16 drSetDataScrubbing(ui32 on) {
  // The legacy switch is inverted: turning scrubbing on sends the all-zero CDB, and turning it off
  // sets 0x08 in byte 5. drSetStirControl is inverted the same way, while the other two F2h
  // switches set their bit for on.
  return featureSwitch(Fc::SetDataScrubbing, on != 0, [&] { return featureControl(on != 0 ? 0 : 5, 0x08); });
}

ui16 drSetForceNextResetCold(ui32 on) {
  return featureSwitch(Fc::SetForceNextResetCold, on != 0, [&] { return featureControl(on != 0 ? 3 : 0, 0x80); });
}

ui16 drSetStirControl(ui32 on) {
  return featureSwitch(Fc::SetStirControl, on != 0, [&] { return featureControl(on != 0 ? 0 : 1, 0x20); });
}

ui16 drSetOneSectorPerPacket(ui32 on) {
  // The payload byte is 0x11 here and not the plain 1 that the other on/off switches send.
  return featureSwitch(Fc::SetOneSectorPerPacket, on != 0 ? 0x11 : 0x00,
                       [&] { return featureControl(on != 0 ? 5 : 0, 0x10); });
}

ui16 drSetWaitForCRCACK(ui32 on) {
  return featureSwitch(Fc::SetWaitForCRCACK, on != 0, [&]() -> ui16 {
    // The legacy CDB can only switch this on, so a request to switch it off returns 255 with
    // nothing sent.
    if (on == 0) return kRefused;
    // Tells PVN that the vendor CDB that follows moves no data.
    set_rw_dl(0, 0);
    return legacy6({0xC4, 0x05, 0, 0, 0, 0});
  });
}

ui16 drResetOutofFlashLED(ui32 on) { return featureSwitch(Fc::ResetOutofFlashLED, on != 0, noLegacy); }
// This and the next three commands have None0 rows: on a legacy drive they return 0 with nothing
// sent, so a 0 alone does not show that the drive acted.
ui16 drSetFastFormat(ui32 on) { return featureSwitch(Fc::SetFastFormat, on != 0, noLegacy); }
ui16 drRemapLIP(ui32 on) { return featureSwitch(Fc::RemapLIP, on != 0, noLegacy); }
// The type goes into the payload byte as given, not reduced to 0 or 1 as the switches do.
ui16 drManufactureControl(ui8 type) { return featureSwitch(Fc::ManufactureControl, type, noLegacy); }
ui16 drClearFormatCorrupt() { return featureSwitch(Fc::ClearFormatCorrupt, 1, noLegacy); }

ui16 drProcPlist() {
  if (!platformDrive()) return withoutLegacyForm(Fc::ProcPlist);
  build(Fc::ProcPlist);
  return combined(0);
}

ui16 drReinitializeQEXTrace(ui8 k0, ui8 k1, ui8 k2, ui8 k3) {
  if (!platformDrive()) return withoutLegacyForm(Fc::ReinitializeQEXTrace);
  build(Fc::ReinitializeQEXTrace);
  // The four bytes go out in argument order at offsets 12 to 15. The port comes from the table row
  // through build().
  const ui8 keys[] = {k0, k1, k2, k3};
  putBytes(12, keys);
  return combined(32);
}

// ---- the lock ------------------------------------------------------------------------

ui16 drUnlockDiagnostics() {
  const platform::VendorSettings settings = platform::vendorSettings();
  // The two kinds of drive use different settings: a 4-byte key in the packet, or two key bytes in
  // the CDB. Only the one that applies has to be set.
  if (platformDrive()) return sendKey(Fc::UnlockDiagnostics, settings.diagUnlock, "diag_unlock");
  const auto key = vendorKey(settings.legacyFactoryUnlock, "drUnlockDiagnostics", "legacy_factory_unlock");
  if (!key) return kRefused;
  // Bits 2 and 3 of the mask match CDB bytes 2 and 3, where the key goes. The call has to stay
  // directly ahead of the command it covers.
  redact_next_cdb(0x000C);
  return legacy6({0xDF, 0, (*key)[0], (*key)[1], 0, 0});
}

ui16 drLockDiagnostics() {
  // Without a legacy form this returns 0 on a legacy drive, which stays as it was.
  if (!platformDrive()) return withoutLegacyForm(Fc::LockDiagnostics);
  return sendKey(Fc::LockDiagnostics, platform::vendorSettings().diagLock, "diag_lock");
}

// ---- drive memory ----------------------------------------------------------------------

ui16 drReadDriveMemory(std::span<ui8> out, ui32 offset, ui16 length, ui8 area, ui8 tms) {
  // A bad area is reported through fail() but returns 0, while a length that is too large returns
  // 255. A caller cannot conclude from 0 alone that the output was filled.
  if (area > 3) {
    fail("Memory Area of %d not yet defined. Valid valures are 0, 1, 2, 3!", area);
    return 0;
  }
  // Tested before any command goes out, because the copy at the end writes exactly this many bytes
  // into the caller's span.
  if (length > out.size()) {
    fail("drReadDriveMemory() XferLength 0x%04X exceeds the 0x%zX bytes of ReturnBytes, command not sent", length,
         out.size());
    return kRefused;
  }
  // Decided first, so that the fresh read of page C3h cannot come between the 0xFF fill and the
  // memory read.
  const bool platform = platformDrive();
  clearReadBuffer();
  const auto copyOut = [&](ui32 from) {
    setfill_buf("R");
    if (length != 0) get_obb_block(from, length, out.data());
  };
  if (!platform) {
    // Only the lowest bit of tms is used, and only on this road; the platform packet has no field
    // for it.
    const ui16 result = legacyMemory(offset, length, tms & 1, legacyArea(area));
    if (result != 0) {
      fail("0xFA Read Drive Memory failed. MemoryOffset=0x%lX, XferLength=0x%04X, MemoryArea=0x%02X. io10 result=0x%04X",
           static_cast<unsigned long>(offset), length, area, result);
      return result;
    }
    copyOut(0);
    return 0;
  }
  build(Fc::ReadDriveMemory);
  put(12, offset, 4);
  put(18, length, 2);
  put(20, area, 1);
  // Keeps PVN quiet through both halves of the exchange, since this function judges the results
  // itself: 4 is passed on without a message.
  QuietErrors quiet;
  ui16 result = SendVTRP(0);
  if (result != 0) {
    // Restored before fail(), so that this report is handled by the caller's error actions.
    quiet.restore();
    if (result != 4)
      fail("Send VTRP: Read Drive Memory failed. MemoryOffset=0x%lX, XferLength=0x%04X, MemoryArea=0x%02X. io10 "
           "result=0x%04X",
           static_cast<unsigned long>(offset), length, area, result);
    return result;
  }
  // The data sit at reply offset 40: 8 bytes past what the status length brings.
  result = RetrieveVTRP(ui32{length} + 8, 16, true);
  quiet.restore();
  // A result of 4 from the retrieve does not stop the copy: the caller gets the data and the 4. A
  // 4 from the send returned earlier, with the output untouched.
  if (result != 0 && result != 4) {
    fail("Retreive VTRP: Read Drive Memory failed. MemoryOffset=0x%lX, XferLength=0x%04X, MemoryArea=0x%02X. io10 "
         "result=0x%04X",
         static_cast<unsigned long>(offset), length, area, result);
    return result;
  }
  copyOut(40);
  return result;
}

ui16 drWriteDriveMemory(std::span<const ui8> data, ui32 offset, ui16 length, ui8 area) {
  if (area > 1) {
    fail("Memory Area of %d not yet defined. Valid valures are 0, 1!", area);
    return 0;
  }
  if (length > data.size()) {
    fail("drWriteDriveMemory() XferLength 0x%04X exceeds the 0x%zX bytes of WriteBytes, command not sent", length,
         data.size());
    return kRefused;
  }
  // Only the first length bytes are sent, even when the caller's span is longer.
  const std::span<const ui8> bytes = data.first(length);
  const bool platform = platformDrive();
  clearReadBuffer();
  if (!platform) {
    // Needed because clearReadBuffer() has just left "R" selected; without it the data would be
    // written into the read buffer.
    setfill_buf("W");
    dmarst("w");
    putBytes(0, bytes);
    // Bit 7 of byte 9 turns the memory CDB into a write, so area 1 goes out as 0x21 | 0x80 = 0xA1.
    const ui16 result = legacyMemory(offset, length, 0, static_cast<ui8>(legacyArea(area) | 0x80));
    if (result != 0) {
      fail("0xFA Write Drive Memory failed. MemoryOffset=0x%lX, XferLength=0x%04X, MemoryArea=0x%02X. io10 "
           "result=0x%04X",
           static_cast<unsigned long>(offset), length, area, result);
      rptbuf("S", 0, 32);
    }
    return result;
  }
  // The data follow the packet at offset 24, so 0x1000 bytes need 0x1018 bytes of buffer.
  if (!fits(Fc::WriteDriveMemory, 24 + ui64{length})) return kRefused;
  build(Fc::WriteDriveMemory);
  put(12, offset, 4);
  put(18, length, 2);
  put(20, area, 1);
  putBytes(24, bytes);
  // There is no retrieve for this command, so the result covers the send alone. The argument
  // counts the data bytes behind the packet.
  const ui16 result = SendVTRP(length);
  if (result != 0)
    fail("Send VTRP: Write Drive Memory failed. MemoryOffset=0x%lX, XferLength=0x%04X, MemoryArea=0x%02X. io10 "
         "result=0x%04X",
         static_cast<unsigned long>(offset), length, area, result);
  return result;
}

ui16 drForceMemoryEccErrors(ui32 offset, ui8 area, ui8 errorType) {
  // Like the other memory commands, an undefined area is reported and returns 0 with nothing sent.
  if (area > 6) {
    fail("Memory Area of %d not yet defined. Valid valures are 0 to 6!", area);
    return 0;
  }
  const bool platform = platformDrive();
  clearReadBuffer();
  if (!platform) {
    fail("ForceMemoryEccErrors() does not apply to non-platform firmware.");
    return 0;  // the table's Refused
  }
  build(Fc::ForceMemoryEccErrors);
  put(12, offset, 4);
  put(16, area, 1);
  put(17, errorType, 1);
  ui16 result = 0;
  {
    // The inner block ends the quiet period before the failure is judged, so the message below
    // uses the caller's error actions.
    QuietErrors quiet;
    result = SendVTRP(0);
  }
  if (result != 0 && result != 4)
    fail("Send VTRP: ForceMemoryEccErrors failed. MemoryOffset=0x%lX, MemoryArea=0x%02X, ErrorType=0x%02X. io10 "
         "result=0x%04X",
         static_cast<unsigned long>(offset), area, errorType, result);
  return result;
}

ui16 drSetAbortLine() {
  struct Write {
    ui32 address;
    ui8 data[2];
    ui8 legacyRegister, legacyValue;
  };
  // The writes go out in this order. The legacy register is listed separately since it does not
  // follow from the address: the third entry pairs address 0x100700A0 with register 0x52.
  static constexpr Write kWrites[] = {
      {0x4001001A, {0x03, 0x00}, 0x1A, 0x03},
      {0x40010018, {0x04, 0x00}, 0x18, 0x84},
      {0x100700A0, {0xA5, 0x14}, 0x52, 0x00},
      {0x100700A4, {0x00, 0x00}, 0x50, 0x06},
  };
  const bool platform = platformDrive();
  for (const Write& w : kWrites) {
    ui16 result = 0;
    if (platform) {
      build(Fc::SetAbortLine);
      // The same layout as drWriteDriveMemory: address at 12, length at 18, data at 24. Here it
      // uses the combined exchange, so the drive's answer is part of the result.
      put(12, w.address, 4);
      put(18, 2, 2);
      putBytes(24, w.data);
      result = combined(0, 2);
    } else {
      set_rw_dl(1, w.legacyValue);
      result = legacy10({0xFA, 0, 0x40, 0x01, 0x00, w.legacyRegister, 0, 0, w.legacyValue, 0x80});
    }
    // Stops at the first failure. Writes already made are not undone, so a non-zero result can
    // leave the sequence partly applied.
    if (result != 0) return result;
  }
  return 0;
}

// ---- seeks and sectors ------------------------------------------------------------------

ui16 drPhysicalSeek(ui32 cylinder, ui8 head, ui32 rd, ui32 st, ui32 cyc, ui32 ds, ui32 anyc, ui16 offset, ui32 mr) {
  if (!platformDrive()) {
    // The legacy seek has 16 bits for the cylinder and 5 for the head, which differs from the 19
    // and 4 of the legacy sector commands.
    if (cylinder >= 1u << 16) return refuseField(Fc::PhysicalSeek, "cylinder", cylinder);
    if (head > 31) return refuseField(Fc::PhysicalSeek, "head", head);
    set_rw_dl(0, 0);
    // st, offset and mr have no place in this CDB and are ignored on a legacy drive without an
    // error.
    return legacy6({0xC9, static_cast<ui8>(head & 0x1F), be(cylinder, 8), be(cylinder, 0),
                    static_cast<ui8>(flag(cyc, 7) | flag(rd, 6) | flag(ds, 4)), flag(anyc, 7)});
  }
  build(Fc::PhysicalSeek);
  put(12, cylinder, 4);
  put(16, offset, 2);
  put(18, head, 1);
  // Six flags share one byte from bit 7 down to bit 2: rd and ds together give 0x80 | 0x10 = 0x90.
  put(19, flag(rd, 7) | flag(st, 6) | flag(cyc, 5) | flag(ds, 4) | flag(anyc, 3) | flag(mr, 2), 1);
  return separate(Fc::PhysicalSeek, 28);
}

ui16 drReadPhysicalSector(ui32 cylinder, ui32 transferLength, ui16 sector, ui8 head, ui32 ns, ui32 raw, ui32 rdgt,
                          ui16 /*bufIndex*/) {
  if (!platformDrive())
    return legacySector(Fc::ReadPhysicalSector, 0xCA, cylinder, sector, head, raw,
                        static_cast<ui8>(flag(ns, 7) | flag(rdgt, 6)));
  // Has to precede build(), since the block size is the packet's length and sets the size of the
  // reply.
  const BlockSize block = blockSize(Fc::ReadPhysicalSector);
  if (block.result != 0) return block.result;
  const ui64 data = ui64{transferLength} * block.bytes;
  // With 512-byte blocks and 3 sectors, 512 + 1536 + 16 = 2064 bytes must fit, while the reply
  // asked for below is 512 + 1536 - 16 = 2032.
  if (!fits(Fc::ReadPhysicalSector, block.bytes + data + 16)) return kRefused;
  build(Fc::ReadPhysicalSector, block.bytes);
  put(12, cylinder, 4);
  put(16, transferLength, 4);
  put(20, sector, 2);
  put(22, head, 1);
  put(23, flag(ns, 7) | flag(raw, 6) | flag(rdgt, 5), 1);
  return separate(Fc::ReadPhysicalSector, static_cast<ui32>(block.bytes + data - 16));
}

ui16 drWritePhysicalSector(ui32 cylinder, ui32 transferLength, ui16 sector, ui8 head, ui32 ns, ui32 raw) {
  if (!platformDrive())
    return legacySector(Fc::WritePhysicalSector, 0xCB, cylinder, sector, head, raw, flag(ns, 7));
  const BlockSize block = blockSize(Fc::WritePhysicalSector);
  if (block.result != 0) return block.result;
  const ui64 data = ui64{transferLength} * block.bytes;
  // Checked before the caller's data are copied, so an oversized transfer length never leads to a
  // huge allocation or a read past "W".
  if (!fits(Fc::WritePhysicalSector, block.bytes + 8 + data)) return kRefused;
  // The data the caller placed at "W" 0 move behind the packet.
  const std::vector<ui8> bytes = writeData(data);
  // For 512-byte blocks the data move to offset 520, just past the 8 + 512 bytes of the packet.
  // The header is written only after this, as it covers the old place of the data.
  putBytes(block.bytes + 8, bytes);
  build(Fc::WritePhysicalSector, block.bytes);
  put(12, cylinder, 4);
  put(16, transferLength, 4);
  put(20, sector, 2);
  put(22, head, 1);
  put(23, flag(ns, 7) | flag(raw, 6), 1);
  // The reply length comes first and the count of data bytes sent second; the types are alike, so
  // swapping them would compile.
  return separate(Fc::WritePhysicalSector, static_cast<ui32>(block.bytes + data - 16), static_cast<ui32>(data));
}

ui16 drReadLongLBA(ui32 msb, ui32 lsb, ui32 transferLength, ui32 correction, ui16 /*bufIndex*/) {
  if (!platformDrive()) return legacyLong(Fc::ReadLongLBA, 0x3E, msb, lsb, transferLength, flag(correction, 1));
  build(Fc::ReadLongLBA);
  // The lower half of the address goes before the upper half, the reverse of the parameter order.
  put(12, lsb, 4);
  put(16, msb, 4);
  put(20, transferLength, 4);
  put(24, correction != 0, 1);
  return separate(Fc::ReadLongLBA, 0);
}

ui16 drWriteLongLBA(ui32 msb, ui32 lsb, ui32 transferLength) {
  if (!platformDrive()) return legacyLong(Fc::WriteLongLBA, 0x3F, msb, lsb, transferLength, 0);
  // The transfer length counts bytes here, not blocks, so the block size is not needed.
  if (!fits(Fc::WriteLongLBA, 32 + ui64{transferLength})) return kRefused;
  const std::vector<ui8> bytes = writeData(transferLength);
  // Offset 32 lies just past the 24-byte payload, so building the packet afterwards leaves the
  // data alone.
  putBytes(32, bytes);
  build(Fc::WriteLongLBA);
  put(12, lsb, 4);
  put(16, msb, 4);
  put(20, transferLength, 4);
  return separate(Fc::WriteLongLBA, 0, transferLength);
}

// ---- system files -------------------------------------------------------------------------

ui16 drReadETF(ui32 sector, ui32 sa, ui32 r) {
  if (!platformDrive()) return legacyEtf(Fc::ReadETF, 0xD0, sector, sa, r);
  build(Fc::ReadETF);
  // The two forms lay out offset 12 differently: with sa the sector is a 32-bit field at 16,
  // without it the low 16 bits go to 12. r is used only in the legacy CDB.
  if (sa != 0) {
    put(12, 8, 2);
    put(14, 1, 2);
    put(16, sector, 4);
    return separate(Fc::ReadETF, 512);
  }
  put(12, sector & 0xFFFF, 2);
  return separate(Fc::ReadETF, get_g_info("bufsz") - 40);
}

ui16 drWriteETF(ui32 sector, ui32 sa, ui32 r) {
  // sa and r matter only on this legacy road. The platform packet always takes the layout that
  // drReadETF uses for a non-zero sa.
  if (!platformDrive()) return legacyEtf(Fc::WriteETF, 0xD1, sector, sa, r);
  const BlockSize block = blockSize(Fc::WriteETF);
  if (block.result != 0) return block.result;
  if (!fits(Fc::WriteETF, 24 + ui64{block.bytes})) return kRefused;
  // Exactly one block is written, taken from the start of "W" where the caller put it.
  const std::vector<ui8> bytes = writeData(block.bytes);
  putBytes(24, bytes);
  build(Fc::WriteETF);
  put(12, 8, 2);
  put(14, 1, 2);
  put(16, sector, 4);
  return separate(Fc::WriteETF, 0, block.bytes);
}

// ---- SMART -------------------------------------------------------------------------------

ui16 drSmartCommand(ui8 command, ui8 argument1, ui16 argument2, ui32 memoryOffset, ui32 allocationLength) {
  if (!platformDrive()) {
    // Resets both pointers at once, since the direction depends on the command and is settled only
    // below.
    dmarst("a");
    if (command > 12) {
      fail("TEST ISSUE -> Attempted unsupported SMART Command 0x%02x.", command);
      return 0;
    }
    // This first switch only declares the data phase to PVN: most listed commands read, 7 writes,
    // 12 arms nothing and the rest move no data. The second switch sends the CDB.
    switch (command) {
      case 1: case 3: case 4: case 5: case 11: set_rw_dl(2, allocationLength); break;
      case 7: set_rw_dl(1, allocationLength); break;
      case 12: break;
      default: set_rw_dl(0, 0); break;
    }
    switch (command) {
      case 6: return legacy6({0xC7, 0x06, argument1, 0, 0, 0});
      // The low byte of argument2 goes first: 0x1234 is sent as 34 12.
      case 9: return legacy6({0xC7, 0x09, be(argument2, 0), be(argument2, 8), 0, 0});
      default: return legacy6({0xC7, command, 0, 0, 0, 0});
    }
  }
  // The platform range differs from the legacy one: 14 and 15 are accepted here but not above, and
  // 13 is rejected. A rejected command is reported and returns 0.
  if (command == 13 || command > 15) {
    fail("Illegal SMART command 0x%02X", command);
    return 0;
  }
  build(Fc::SmartCommand);
  put(12, command, 1);
  put(13, argument1, 1);
  put(14, argument2, 2);
  put(16, memoryOffset, 4);
  put(20, allocationLength, 4);
  // Decides the direction: the first group moves no data beyond the packet, 7 sends data, and
  // whatever else passed the check reads allocationLength bytes.
  switch (command) {
    case 0: case 2: case 6: case 8: case 9: case 10: return combined(0);
    case 7:
      // The header's length byte carries the length of the thresholds behind the packet.
      put(4, allocationLength & 0xFF, 1);
      return combined(0, allocationLength);
    default: return combined(allocationLength);
  }
}

ui16 drClearPredictiveFailureCounters() {
  if (!platformDrive()) {
    set_rw_dl(0, 0);
    // The same CDB that drSmartCommand sends for command 0. The platform packet also shares that
    // command's code, and no payload field is set.
    return legacy6({0xC7, 0, 0, 0, 0, 0});
  }
  build(Fc::ClearPredictiveFailureCounters);
  return combined(0);
}

// ---- servo, limits, tables ------------------------------------------------------------------

ui16 drSendServoCommand(ui32 d, ui32 t, ui32 f, ui32 c0, ui16 servoCmd, ui16 p1, ui16 p2, ui16 p3, ui16 p4, ui16 p5,
                        ui16 p6, ui16 p7) {
  if (!platformDrive()) {
    logp_notime("FCmd::SendServoCommand does not support non-Platform drives.");
    return withoutLegacyForm(Fc::SendServoCommand);
  }
  build(Fc::SendServoCommand);
  // The flags share one byte with gaps between them: d and c0 together give 0x10 | 0x01 = 0x11.
  put(12, flag(d, 4) | flag(t, 3) | flag(f, 2) | flag(c0, 0), 1);
  put(14, servoCmd, 2);
  const ui16 parms[] = {p1, p2, p3, p4, p5, p6, p7};
  // Seven 16-bit words at offsets 16 to 28, ending at 30, inside the 8 + 24 bytes of the packet.
  for (ui32 i = 0; i < 7; ++i) put(16 + 2 * i, parms[i], 2);
  return separate(Fc::SendServoCommand, vtrp::constant("VTRP_SEND_SERVO_RETURN_DATA_LEN"));
}

ui16 drGetDriveLimits(ui32 h, ui32* returnedDataOffset) {
  if (!platformDrive()) return withoutLegacyForm(Fc::GetDriveLimits);
  build(Fc::GetDriveLimits);
  put(12, h != 0, 1);
  // The pointer may be null. The offset is stored before the command runs, so it is set even if
  // the command fails, but not on a legacy drive.
  if (returnedDataOffset != nullptr) *returnedDataOffset = 8;
  return combined(h != 0 ? 76 : 16);
}

ui32 drDiagReadDriveTable(ui8 value, ui32 offset, ui16 length) {
  // Turns PVN's convention around: 1 means success here, where the ui16 functions return 0 for it.
  return driveTable(0, value, offset, length) == 0 ? 1 : 0;
}

ui32 drDiagReadDriveTableSize(ui8 value) {
  // A failed command also returns 0, so a caller cannot tell it from a table of size 0.
  if (driveTable(2, value, 0, 0) != 0) return 0;
  // Little-endian: bytes 78 56 34 12 give 0x12345678. The top byte is widened to unsigned before
  // the shift, so a value of 0x80 or more does not reach the sign bit of an int.
  return static_cast<ui32>(get_byte("R", 28) | get_byte("R", 29) << 8 | get_byte("R", 30) << 16 |
                           static_cast<ui32>(get_byte("R", 31)) << 24);
}

ui16 drReadCAP(ui16 transferLength, ui32 memoryOffset) {
  if (!platformDrive()) return withoutLegacyForm(Fc::ReadCAP);
  build(Fc::ReadCAP);
  // The code is the same as for the drive tables; this selector at offset 13 is what makes it the
  // CAP read. drReadRAP sets offset 12 instead.
  put(13, 1, 1);
  put(16, memoryOffset, 4);
  put(22, transferLength, 2);
  // The reply size is fixed and does not follow transferLength, which only travels inside the
  // packet.
  return separate(Fc::ReadCAP, 256);
}

ui16 drReadRAP(ui16 transferLength, ui32 memoryOffset) {
  if (!platformDrive()) return withoutLegacyForm(Fc::ReadRAP);
  build(Fc::ReadRAP);
  put(12, 2, 1);
  put(16, memoryOffset, 4);
  put(22, transferLength, 2);
  // Logs the whole packet, 8 header bytes and 16 of payload, once its fields are complete and
  // before it is sent.
  rptbuf("W", 0, 24);
  return separate(Fc::ReadRAP, 0x7FFF);
}

// ---- fault registers ------------------------------------------------------------------------

ui32 drGetFaultRegister(ui32 isPlatform, ui32& address, ui16& value, ui32 type) {
  bool found = false;
  if (isPlatform != 0) {
    // The caller says which kind of drive it is; no inquiry is made. This helper returns 1 on
    // success, hence the comparison with 1.
    found = drDiagReadDriveTable(8, 0, 0) == 1;
    // On a platform drive the address is an offset into "R", not a location in the drive. With a
    // legacy drive it is a memory address.
    if (found) address = 24 + faultOffset(type);
    if (found) value = static_cast<ui16>(get_byte("R", address) | get_byte("R", address + 1) << 8);
  } else {
    dmarst("r");
    set_rw_dl(2, 84);
    found = legacy6({0xDE, 0, 0, 0, 0x54, 0}) == 0;
    if (found) {
      // The first reply only gives a base address, little-endian from byte 24. The register itself
      // takes a second read at that base plus the offset.
      address = static_cast<ui32>(get_byte("R", 24) | get_byte("R", 25) << 8 | get_byte("R", 26) << 16 |
                                  static_cast<ui32>(get_byte("R", 27)) << 24) +
                faultOffset(type);
      // Reset again so that the two register bytes land at the start of "R" and not behind the 84
      // bytes just read.
      dmarst("r");
      found = legacyMemory(address, 2, 0, 0) == 0;
      if (found) value = static_cast<ui16>(get_byte("R", 0) | get_byte("R", 1) << 8);
    }
  }
  // Logged on failure too, when the value is still what the caller passed in. Only the return
  // value tells whether it was read.
  logp_notime("Fault %s Register = 0x%04X", faultLabel(type), value);
  return found ? 1 : 0;
}

ui32 drSetFaultRegister(ui32 isPlatform, ui32 address, ui16 value, ui32 type) {
  ui16 result = 0;
  if (isPlatform != 0) {
    // The address is not used on this road: the packet carries only the 16-bit value.
    build(Fc::SetFaultRegister);
    put(12, value, 2);
    result = combined(0);
  } else {
    dmarst("r");
    result = legacyMemory(address, value, 0, 0x80);
  }
  // Success is 1 and failure 0, as in drGetFaultRegister, and the change is logged only when the
  // command succeeded.
  if (result != 0) return 0;
  logp_notime("Fault %s Register changed to 0x%04X", faultLabel(type), value);
  return 1;
}
