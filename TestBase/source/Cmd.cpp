/*
 * Turns the typed dr* calls into SCSI command blocks and sends them. A compile-time table holds
 * one row per Cmd value: opcode, CDB size, buffer direction and the fields that take the
 * arguments, in argument order. A wrapper hands its arguments to issue(), which has buildCdb()
 * place them by the row, resets the row's buffer if wanted and passes the bytes through send() to
 * the io call for that size. Test Unit Ready alone leaves this path, for test_unit_ready(). A
 * wrapper's argument list and its row's field list must therefore change together.
 */
#include "TestBase/source/Cmd.h"

#include <cstdio>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/vermin.h"
#include "platform/VendorSettings.h"

ZKV_VERMIN_RECORD();

namespace scsicmd {

namespace {

// A field is described from its low end: `last` is the byte holding its least significant bits,
// `shift` the bit where it starts there, and higher bits run on into lower-numbered bytes. A
// 21-bit lba with last 3 thus fills bytes 3 and 2 and the low five bits of byte 1. Unless told
// otherwise, Fit::Cut drops the bits that are too high.
constexpr Field f(std::string_view name, std::uint8_t last, std::uint8_t shift, std::uint8_t bits,
                  Fit fit = Fit::Cut) {
  return Field{name, last, shift, bits, fit};
}

// Counts the fields and copies them in the order given, which is the order buildCdb() matches
// arguments to them. As the table is constexpr, a row with more fields than c.fields can hold does
// not compile.
constexpr Command row(std::string_view name, std::uint8_t opcode, std::uint8_t size, char buffer,
                      std::initializer_list<Field> fields, std::uint16_t service = 0) {
  // The service value matters only for 16- and 32-byte rows; buildCdb() ignores it for the other
  // sizes.
  Command c{name, opcode, size, buffer, service, static_cast<std::uint8_t>(fields.size()), {}};
  std::size_t i = 0;
  for (const Field& field : fields) c.fields[i++] = field;
  return c;
}

// The fields shared by the four 32-byte commands after their byte-10 bits.
constexpr Field kLba32 = f("lba", 19, 0, 32);
// Fills bytes 20 to 23, straight after the lba in bytes 16 to 19.
constexpr Field kRefTag = f("ref_tag", 23, 0, 32);
constexpr Field kAppTag = f("app_tag", 25, 0, 16);
constexpr Field kAppTagMask = f("app_tag_mask", 27, 0, 16);

// With Fit::NonZero a flag of 2 sets the bit, where Fit::Cut would keep only the low bit and send
// 0. The reserve and release rows share these three fields so that both encode byte 1 alike.
constexpr Field kThirdParty = f("ThirdParty", 1, 4, 1, Fit::NonZero);
constexpr Field kThirdPartyId = f("ThirdPartyID", 1, 1, 3);
constexpr Field kExtent = f("Extent", 1, 0, 1, Fit::NonZero);

// In Cmd order.
constexpr std::array<Command, kCommandCount> kScsiCommands{{
    row("drFormat", 0x04, 6, 'W',
        {f("longlist", 1, 5, 1), f("fmtdata", 1, 4, 1), f("cmplst", 1, 3, 1), f("defect_list_format", 1, 0, 3),
         f("vendor_specific", 2, 0, 8), f("interleave", 4, 0, 16), f("fmtpinfo", 1, 7, 1), f("rto_req", 1, 6, 1)}),
    row("drInquiry", 0x12, 6, 'R', {f("evpd", 1, 0, 1), f("page", 2, 0, 8), f("alloc_len", 4, 0, 8)}),
    row("drLogSelect", 0x4C, 10, 'W',
        {f("pcr", 1, 1, 1), f("sp", 1, 0, 1), f("pc", 2, 6, 2), f("parameter_list_length", 8, 0, 16)}),
    row("drLogSense", 0x4D, 10, 'R',
        {f("ppc", 1, 1, 1), f("sp", 1, 0, 1), f("pc", 2, 6, 2), f("page_code", 2, 0, 6),
         f("parameter_pointer", 6, 0, 16), f("allocation_length", 8, 0, 16)}),
    row("drModeSelect6", 0x15, 6, 'W', {f("pf", 1, 4, 1), f("sp", 1, 0, 1), f("parameter_list_length", 4, 0, 8)}),
    row("drModeSelect10", 0x55, 10, 'W',
        {f("pf", 1, 4, 1), f("sp", 1, 0, 1), f("parameter_list_length", 8, 0, 16)}),
    row("drModeSense6", 0x1A, 6, 'R',
        {f("dbd", 1, 3, 1), f("pc", 2, 6, 2), f("page_code", 2, 0, 6), f("alloc_len", 4, 0, 8),
         f("subpage", 3, 0, 8)}),
    row("drModeSense10", 0x5A, 10, 'R',
        {f("dbd", 1, 3, 1), f("pcf", 2, 6, 2), f("page_code", 2, 0, 6), f("allocation_length", 8, 0, 16),
         f("subpage", 3, 0, 8)}),
    row("drRead6", 0x08, 6, 'R', {f("lba", 3, 0, 21, Fit::Whole), f("transfer_length", 4, 0, 8)}),
    row("drRead10", 0x28, 10, 'R',
        {f("dpo", 1, 4, 1), f("fua", 1, 3, 1), f("lba", 5, 0, 32), f("transfer_length", 8, 0, 16),
         f("rdprotect", 1, 5, 3)}),
    row("drRead32", 0x7F, 32, 'R',
        {f("rdprotect", 10, 5, 3), f("dpo", 10, 4, 1), f("fua", 10, 3, 1), kLba32, kRefTag, kAppTag, kAppTagMask,
         f("transfer_length", 31, 0, 32)},
        0x0009),
    row("drReadCapacity", 0x25, 10, 'R', {f("lba", 5, 0, 32), f("pmi", 8, 0, 1)}),
    row("drReadCapacity16", 0x9E, 16, 'R',
        {f("lba", 9, 0, 32), f("allocation_length", 13, 0, 32), f("pmi", 14, 0, 1)}, 0x10),
    row("drReadDataBuffer", 0x3C, 10, 'R',
        {f("mode", 1, 0, 3), f("buffer_id", 2, 0, 8), f("buffer_offset", 5, 0, 24, Fit::Whole),
         f("allocation_length", 8, 0, 24, Fit::Whole)}),
    row("drReadDefectData10", 0x37, 10, 'R',
        {f("plist", 2, 4, 1), f("glist", 2, 3, 1), f("defect_list_format", 2, 0, 3),
         f("allocation_length", 8, 0, 16, Fit::Whole)}),
    row("drReadDefectData12", 0xB7, 12, 'R',
        {f("plist", 1, 4, 1), f("glist", 1, 3, 1), f("defect_list_format", 1, 0, 3),
         f("allocation_length", 9, 0, 32)}),
    row("drReadLong", 0x3E, 10, 'R', {f("correct", 1, 1, 1), f("lba", 5, 0, 32), f("transfer_length", 8, 0, 16)}),
    row("drReassignBlocks", 0x07, 6, 'W', {}),
    row("drReceiveDiagnostic", 0x1C, 6, 'R', {f("pcv", 1, 0, 1), f("page_code", 2, 0, 8), f("alloc_len", 4, 0, 16)}),
    row("drRelease6", 0x17, 6, 0, {kThirdParty, kThirdPartyId, kExtent, f("ReserveID", 2, 0, 8)}),
    row("drRequestSense", 0x03, 6, 'R', {f("allocation_length", 4, 0, 8)}),
    row("drReserve6", 0x16, 6, 0,
        {kThirdParty, kThirdPartyId, kExtent, f("ReserveID", 2, 0, 8), f("ExtentLen", 4, 0, 16)}),
    row("drRezeroUnit", 0x01, 6, 0, {}),
    row("drSeek6", 0x0B, 6, 0, {f("lba", 3, 0, 21, Fit::Whole)}),
    row("drSeek10", 0x2B, 10, 0, {f("lba", 5, 0, 32)}),
    row("drSendDiagnostic", 0x1D, 6, 'W',
        {f("selftest_code", 1, 5, 3), f("pf", 1, 4, 1), f("selftest", 1, 2, 1), f("devoffl", 1, 1, 1),
         f("unitoffl", 1, 0, 1), f("parm_list_len", 4, 0, 16)}),
    row("drStartStopUnit", 0x1B, 6, 0, {f("immed", 1, 0, 1), f("start", 4, 0, 1)}),
    row("drSynchronizeCache", 0x35, 10, 0, {f("immed", 1, 1, 1), f("lba", 5, 0, 32), f("number_of_blocks", 8, 0, 16)}),
    row("drTur", 0x00, 6, 0, {}),
    row("drVerify10", 0x2F, 10, 'W',
        {f("dpo", 1, 4, 1), f("bytchk", 1, 1, 1), f("lba", 5, 0, 32), f("verification_length", 8, 0, 16),
         f("vrprotect", 1, 5, 3)}),
    row("drVerify32", 0x7F, 32, 'W',
        {f("vrprotect", 10, 5, 3), f("dpo", 10, 4, 1), f("bytchk", 10, 1, 1), kLba32, kRefTag, kAppTag, kAppTagMask,
         f("verification_length", 31, 0, 32)},
        0x000A),
    row("drWrite6", 0x0A, 6, 'W', {f("lba", 3, 0, 21, Fit::Whole), f("transfer_length", 4, 0, 8)}),
    row("drWrite10", 0x2A, 10, 'W',
        {f("dpo", 1, 4, 1), f("fua", 1, 3, 1), f("lba", 5, 0, 32), f("transfer_length", 8, 0, 16),
         f("wrprotect", 1, 5, 3)}),
    row("drWrite32", 0x7F, 32, 'W',
        {f("wrprotect", 10, 5, 3), f("dpo", 10, 4, 1), f("fua", 10, 3, 1), kLba32, kRefTag, kAppTag, kAppTagMask,
         f("transfer_length", 31, 0, 32)},
        0x000B),
    row("drWriteAndVerify", 0x2E, 10, 'W',
        {f("dpo", 1, 4, 1), f("bytchk", 1, 1, 1), f("lba", 5, 0, 32), f("transfer_length", 8, 0, 16),
         f("wrprotect", 1, 5, 3)}),
    row("drWriteAndVerify32", 0x7F, 32, 'W',
        {f("wrprotect", 10, 5, 3), f("dpo", 10, 4, 1), f("bytchk", 10, 1, 1), kLba32, kRefTag, kAppTag, kAppTagMask,
         f("transfer_length", 31, 0, 32)},
        0x000C),
    row("drWriteDataBuffer", 0x3B, 10, 'W',
        {f("mode", 1, 0, 3), f("buffer_id", 2, 0, 8), f("buffer_offset", 5, 0, 24, Fit::Whole),
         f("byte_transfer_length", 8, 0, 24, Fit::Whole)}),
    row("drWriteLong", 0x3F, 10, 'W', {f("lba", 5, 0, 32), f("byte_transfer_length", 8, 0, 16)}),
    row("drWriteSame", 0x41, 10, 'W', {f("lba", 5, 0, 32), f("transfer_length", 8, 0, 16), f("wrprotect", 1, 5, 3)}),
    row("drWriteSame32", 0x7F, 32, 'W',
        {f("wrprotect", 10, 5, 3), kLba32, kRefTag, kAppTag, kAppTagMask, f("number_of_blocks", 31, 0, 32)},
        0x000D),
}};

// Every field lies inside its CDB after the opcode, short of the control byte (the
// last one, byte 1 of a 32-byte CDB), and fits a 32-bit value.
constexpr bool fieldsFit() {
  // Evaluated by the static_assert below, so a row that breaks a rule stops the build instead of
  // sending a malformed command.
  for (const Command& c : kScsiCommands) {
    // These are the sizes send() can tell apart; its default branch takes whatever is left as 32
    // bytes, so another size must not get into the table.
    if (c.size != 6 && c.size != 10 && c.size != 12 && c.size != 16 && c.size != 32) return false;
    for (std::size_t i = 0; i < c.argCount; ++i) {
      const Field& field = c.fields[i];
      // The control byte is byte 5 of a 6-byte CDB and byte 9 of a 10-byte one, but byte 1 of a
      // 32-byte one.
      const std::size_t control = c.size == 32 ? 1 : c.size - 1u;
      if (field.bits == 0 || field.bits > 32 || field.last >= c.size || field.last == control) return false;
      // The quotient is how many bytes the field reaches below `last`. For the 21-bit lba it is 20
      // / 8 = 2, less than 3, so the field starts at byte 1; with last 2 it would run into the
      // opcode and be rejected. A field with last 0 always fails here.
      if ((field.shift + field.bits - 1u) / 8 >= field.last) return false;
      // Fit::NonZero reduces the argument to 0 or 1, so a wider field would never show more than
      // its lowest bit.
      if (field.fit == Fit::NonZero && field.bits != 1) return false;
    }
  }
  return true;
}
// command() uses the Cmd value as a row index, so a new command needs its row at the same position
// as its enumerator. These checks pin the row count and two names; a row inserted or lost before
// drTur or drWriteSame32 shifts them and fails the build.
static_assert(kScsiCommands.size() == 40);
static_assert(fieldsFit());
static_assert(kScsiCommands[static_cast<std::size_t>(Cmd::WriteSame32)].name == "drWriteSame32");
static_assert(kScsiCommands[static_cast<std::size_t>(Cmd::Tur)].name == "drTur");

// The io calls take the CDB as separate bytes, one function per length, so the row's size picks
// the call. Its return value goes back to the wrapper's caller unchanged.
std::uint16_t send(const Command& c, const Cdb& b) {
  switch (c.size) {
    case 6:
      return io6(b[0], b[1], b[2], b[3], b[4], b[5]);
    case 10:
      return io10(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9]);
    case 12:
      return io12(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11]);
    case 16:
      return io16(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                  b[15]);
    default:
      return io32(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                  b[15], b[16], b[17], b[18], b[19], b[20], b[21], b[22], b[23], b[24], b[25], b[26], b[27], b[28],
                  b[29], b[30], b[31]);
  }
}

}  // namespace

// The value must be one of the enumerators that have a row, as the index is used directly.
const Command& command(Cmd cmd) { return kScsiCommands[static_cast<std::size_t>(cmd)]; }

// Missing arguments leave their fields zero and surplus ones are ignored. On a refusal the result
// carries the field and the value, and its CDB is only partly filled, so callers must check
// `refused` before using the bytes.
Built buildCdb(Cmd cmd, std::span<const std::uint32_t> args) {
  const Command& c = command(cmd);
  Built built;
  built.cdb[0] = c.opcode;
  // In a 16-byte CDB the service action occupies byte 1: drReadCapacity16 sends 0x9E, 0x10.
  if (c.size == 16) built.cdb[1] = static_cast<std::uint8_t>(c.service);
  if (c.size == 32) {
    // Byte 7 gives the number of bytes that follow it in a 32-byte CDB: 0x18 is 24, for bytes 8 to
    // 31. The service action after it, high byte first, is what tells the rows with opcode 0x7F
    // apart.
    built.cdb[7] = 0x18;
    built.cdb[8] = static_cast<std::uint8_t>(c.service >> 8);
    built.cdb[9] = static_cast<std::uint8_t>(c.service);
  }
  for (std::size_t i = 0; i < c.argCount && i < args.size(); ++i) {
    const Field& field = c.fields[i];
    std::uint64_t value = args[i];
    // The shift is done in 64 bits because a 32-bit field would otherwise shift by the full width
    // of its type; here it gives 0xFFFFFFFF.
    const std::uint64_t mask = (std::uint64_t{1} << field.bits) - 1;
    if (field.fit == Fit::NonZero) value = value != 0 ? 1 : 0;
    // Cutting an address or length would aim the command at another place or size, so a Whole
    // field refuses instead. For the 21-bit lba 0x1FFFFF passes and 0x200000 is refused.
    if (field.fit == Fit::Whole && (value & ~mask) != 0) {
      // The pointer stays valid after the return because it points into the static table.
      built.refused = &field;
      built.value = args[i];
      return built;
    }
    // Writes from the low byte upwards: lba 0x123456 in drRead6 puts 0x56 in byte 3, 0x34 in byte
    // 2 and 0x12 in byte 1. The bytes are ORed in because fields share them: in drRead10, dpo 1,
    // fua 1 and rdprotect 1 make byte 1 0x10 | 0x08 | 0x20 = 0x38. This relies on the CDB starting
    // out as zeros.
    std::uint64_t placed = (value & mask) << field.shift;
    for (int byte = field.last; placed != 0 && byte >= 0; --byte, placed >>= 8)
      built.cdb[static_cast<std::size_t>(byte)] |= static_cast<std::uint8_t>(placed);
  }
  return built;
}

std::uint16_t issue(Cmd cmd, std::initializer_list<std::uint32_t> args, bool reset) {
  const Command& c = command(cmd);
  const Built built = buildCdb(cmd, std::span<const std::uint32_t>(args.begin(), args.size()));
  // Checked ahead of the resets and the send, so a refused command leaves the buffers as they
  // were. Callers see 255, which is nonzero like a failed status.
  if (built.refused != nullptr) {
    // The names are string_views, which need not end in a null, so each is printed with its length
    // as an int precision.
    fail("%.*s() %.*s 0x%X does not fit its %u-bit CDB field, command not sent", static_cast<int>(c.name.size()),
         c.name.data(), static_cast<int>(built.refused->name.size()), built.refused->name.data(), built.value,
         unsigned{built.refused->bits});
    return 255;
  }
  // The CDB built from the drTur row is not used.
  if (cmd == Cmd::Tur) return test_unit_ready();
  // Rows with buffer 0 match neither test and get no reset, which is why drSeek6, drRelease6 and
  // the like have no NoReset form.
  if (reset && c.buffer == 'R') dmarst("r");
  if (reset && c.buffer == 'W') dmarst("w");
  // Bytes 10 to 13 are the allocation length placed by buildCdb(), read back so that the length
  // set here and the one in the CDB agree. It has to be set before the send.
  if (cmd == Cmd::ReadCapacity16) set_rw_dl(2, get_be32(&built.cdb[10]));
  return send(c, built.cdb);
}

}  // namespace scsicmd

using scsicmd::Cmd;
using scsicmd::issue;

// clang-format off
ui16 drFormat(ui8 a, ui8 b, ui8 c, ui8 d, ui8 e, ui16 g, ui8 h, ui8 i) { return issue(Cmd::Format, {a, b, c, d, e, g, h, i}); }
// The NoReset forms send the same CDB but skip dmarst(), leaving the buffer position to the
// caller.
ui16 drFormatNoReset(ui8 a, ui8 b, ui8 c, ui8 d, ui8 e, ui16 g, ui8 h, ui8 i) { return issue(Cmd::Format, {a, b, c, d, e, g, h, i}, false); }
ui16 drInquiry(ui8 a, ui8 b, ui8 c) { return issue(Cmd::Inquiry, {a, b, c}); }
ui16 drInquiryNoReset(ui8 a, ui8 b, ui8 c) { return issue(Cmd::Inquiry, {a, b, c}, false); }
ui16 drLogSelect(ui8 a, ui8 b, ui8 c, ui16 d) { return issue(Cmd::LogSelect, {a, b, c, d}); }
ui16 drLogSelectNoReset(ui8 a, ui8 b, ui8 c, ui16 d) { return issue(Cmd::LogSelect, {a, b, c, d}, false); }
// The third and fourth arguments share byte 2: pc 1 with page code 0x0D gives 0x40 | 0x0D = 0x4D.
ui16 drLogSense(ui8 a, ui8 b, ui8 c, ui8 d, ui16 e, ui16 g) { return issue(Cmd::LogSense, {a, b, c, d, e, g}); }
ui16 drLogSenseNoReset(ui8 a, ui8 b, ui8 c, ui8 d, ui16 e, ui16 g) { return issue(Cmd::LogSense, {a, b, c, d, e, g}, false); }
ui16 drModeSelect6(ui8 a, ui8 b, ui8 c) { return issue(Cmd::ModeSelect6, {a, b, c}); }
ui16 drModeSelect6NoReset(ui8 a, ui8 b, ui8 c) { return issue(Cmd::ModeSelect6, {a, b, c}, false); }
ui16 drModeSelect10(ui8 a, ui8 b, ui16 c) { return issue(Cmd::ModeSelect10, {a, b, c}); }
ui16 drModeSelect10NoReset(ui8 a, ui8 b, ui16 c) { return issue(Cmd::ModeSelect10, {a, b, c}, false); }
// The allocation length (byte 4) comes before the subpage (byte 3): arguments follow the row's
// order, not the byte order.
ui16 drModeSense6(ui8 a, ui8 b, ui8 c, ui8 d, ui8 e) { return issue(Cmd::ModeSense6, {a, b, c, d, e}); }
ui16 drModeSense6NoReset(ui8 a, ui8 b, ui8 c, ui8 d, ui8 e) { return issue(Cmd::ModeSense6, {a, b, c, d, e}, false); }
ui16 drModeSense10(ui8 a, ui8 b, ui8 c, ui16 d, ui8 e) { return issue(Cmd::ModeSense10, {a, b, c, d, e}); }
ui16 drModeSense10NoReset(ui8 a, ui8 b, ui8 c, ui16 d, ui8 e) { return issue(Cmd::ModeSense10, {a, b, c, d, e}, false); }
ui16 drRead6(ui32 a, ui8 b) { return issue(Cmd::Read6, {a, b}); }
ui16 drRead6NoReset(ui32 a, ui8 b) { return issue(Cmd::Read6, {a, b}, false); }
ui16 drRead10(ui8 a, ui8 b, ui32 c, ui16 d, ui8 e) { return issue(Cmd::Read10, {a, b, c, d, e}); }
ui16 drRead10NoReset(ui8 a, ui8 b, ui32 c, ui16 d, ui8 e) { return issue(Cmd::Read10, {a, b, c, d, e}, false); }
// The protection field comes first here but last in drRead10; the verify and write pairs differ in
// the same way. Swapping the 10- and 32-byte calls needs the arguments reordered.
ui16 drRead32(ui8 a, ui8 b, ui8 c, ui32 d, ui32 e, ui16 g, ui16 h, ui32 i) { return issue(Cmd::Read32, {a, b, c, d, e, g, h, i}); }
ui16 drRead32NoReset(ui8 a, ui8 b, ui8 c, ui32 d, ui32 e, ui16 g, ui16 h, ui32 i) { return issue(Cmd::Read32, {a, b, c, d, e, g, h, i}, false); }
ui16 drReadCapacity(ui32 a, ui8 b) { return issue(Cmd::ReadCapacity, {a, b}); }
ui16 drReadCapacityNoReset(ui32 a, ui8 b) { return issue(Cmd::ReadCapacity, {a, b}, false); }
ui16 drReadCapacity16(ui32 a, ui32 b, ui8 c) { return issue(Cmd::ReadCapacity16, {a, b, c}); }
ui16 drReadCapacity16NoReset(ui32 a, ui32 b, ui8 c) { return issue(Cmd::ReadCapacity16, {a, b, c}, false); }
ui16 drReadDataBuffer(ui8 a, ui8 b, ui32 c, ui32 d) { return issue(Cmd::ReadDataBuffer, {a, b, c, d}); }
ui16 drReadDataBufferNoReset(ui8 a, ui8 b, ui32 c, ui32 d) { return issue(Cmd::ReadDataBuffer, {a, b, c, d}, false); }
// The length is wider than its 16-bit field so that 0x10000 is refused and reported, not silently
// cut to 0. The 12-byte form takes the full 32 bits.
ui16 drReadDefectData10(ui8 a, ui8 b, ui8 c, ui32 d) { return issue(Cmd::ReadDefectData10, {a, b, c, d}); }
ui16 drReadDefectData10NoReset(ui8 a, ui8 b, ui8 c, ui32 d) { return issue(Cmd::ReadDefectData10, {a, b, c, d}, false); }
ui16 drReadDefectData12(ui8 a, ui8 b, ui8 c, ui32 d) { return issue(Cmd::ReadDefectData12, {a, b, c, d}); }
ui16 drReadDefectData12NoReset(ui8 a, ui8 b, ui8 c, ui32 d) { return issue(Cmd::ReadDefectData12, {a, b, c, d}, false); }
ui16 drReadLong(ui8 a, ui32 b, ui16 c) { return issue(Cmd::ReadLong, {a, b, c}); }
ui16 drReadLongNoReset(ui8 a, ui32 b, ui16 c) { return issue(Cmd::ReadLong, {a, b, c}, false); }
ui16 drReassignBlocks() { return issue(Cmd::ReassignBlocks, {}); }
ui16 drReassignBlocksNoReset() { return issue(Cmd::ReassignBlocks, {}, false); }
ui16 drReceiveDiagnostic(ui8 a, ui8 b, ui16 c) { return issue(Cmd::ReceiveDiagnostic, {a, b, c}); }
ui16 drReceiveDiagnosticNoReset(ui8 a, ui8 b, ui16 c) { return issue(Cmd::ReceiveDiagnostic, {a, b, c}, false); }
ui16 drRelease6(ui8 a, ui8 b, ui8 c, ui8 d) { return issue(Cmd::Release6, {a, b, c, d}); }
ui16 drRequestSense(ui8 a) { return issue(Cmd::RequestSense, {a}); }
ui16 drRequestSenseNoReset(ui8 a) { return issue(Cmd::RequestSense, {a}, false); }
ui16 drReserve6(ui8 a, ui8 b, ui8 c, ui8 d, ui16 e) { return issue(Cmd::Reserve6, {a, b, c, d, e}); }
ui16 drRezeroUnit() { return issue(Cmd::RezeroUnit, {}); }
ui16 drSeek6(ui32 a) { return issue(Cmd::Seek6, {a}); }
ui16 drSeek10(ui32 a) { return issue(Cmd::Seek10, {a}); }
ui16 drSendDiagnostic(ui8 a, ui8 b, ui8 c, ui8 d, ui8 e, ui16 g) { return issue(Cmd::SendDiagnostic, {a, b, c, d, e, g}); }
ui16 drSendDiagnosticNoReset(ui8 a, ui8 b, ui8 c, ui8 d, ui8 e, ui16 g) { return issue(Cmd::SendDiagnostic, {a, b, c, d, e, g}, false); }
ui16 drStartStopUnit(ui8 a, ui8 b) { return issue(Cmd::StartStopUnit, {a, b}); }
ui16 drSynchronizeCache(ui8 a, ui32 b, ui16 c) { return issue(Cmd::SynchronizeCache, {a, b, c}); }
ui16 drTur() { return issue(Cmd::Tur, {}); }
// The row's buffer is 'W', so the write buffer is reset even when bytchk is 0.
ui16 drVerify10(ui8 a, ui8 b, ui32 c, ui16 d, ui8 e) { return issue(Cmd::Verify10, {a, b, c, d, e}); }
ui16 drVerify10NoReset(ui8 a, ui8 b, ui32 c, ui16 d, ui8 e) { return issue(Cmd::Verify10, {a, b, c, d, e}, false); }
ui16 drVerify32(ui8 a, ui8 b, ui8 c, ui32 d, ui32 e, ui16 g, ui16 h, ui32 i) { return issue(Cmd::Verify32, {a, b, c, d, e, g, h, i}); }
ui16 drVerify32NoReset(ui8 a, ui8 b, ui8 c, ui32 d, ui32 e, ui16 g, ui16 h, ui32 i) { return issue(Cmd::Verify32, {a, b, c, d, e, g, h, i}, false); }
ui16 drWrite6(ui32 a, ui8 b) { return issue(Cmd::Write6, {a, b}); }
ui16 drWrite6NoReset(ui32 a, ui8 b) { return issue(Cmd::Write6, {a, b}, false); }
ui16 drWrite10(ui8 a, ui8 b, ui32 c, ui16 d, ui8 e) { return issue(Cmd::Write10, {a, b, c, d, e}); }
ui16 drWrite10NoReset(ui8 a, ui8 b, ui32 c, ui16 d, ui8 e) { return issue(Cmd::Write10, {a, b, c, d, e}, false); }
ui16 drWrite32(ui8 a, ui8 b, ui8 c, ui32 d, ui32 e, ui16 g, ui16 h, ui32 i) { return issue(Cmd::Write32, {a, b, c, d, e, g, h, i}); }
ui16 drWrite32NoReset(ui8 a, ui8 b, ui8 c, ui32 d, ui32 e, ui16 g, ui16 h, ui32 i) { return issue(Cmd::Write32, {a, b, c, d, e, g, h, i}, false); }
ui16 drWriteAndVerify(ui8 a, ui8 b, ui32 c, ui16 d, ui8 e) { return issue(Cmd::WriteAndVerify, {a, b, c, d, e}); }
ui16 drWriteAndVerifyNoReset(ui8 a, ui8 b, ui32 c, ui16 d, ui8 e) { return issue(Cmd::WriteAndVerify, {a, b, c, d, e}, false); }
ui16 drWriteAndVerify32(ui8 a, ui8 b, ui8 c, ui32 d, ui32 e, ui16 g, ui16 h, ui32 i) { return issue(Cmd::WriteAndVerify32, {a, b, c, d, e, g, h, i}); }
ui16 drWriteAndVerify32NoReset(ui8 a, ui8 b, ui8 c, ui32 d, ui32 e, ui16 g, ui16 h, ui32 i) { return issue(Cmd::WriteAndVerify32, {a, b, c, d, e, g, h, i}, false); }
ui16 drWriteDataBuffer(ui8 a, ui8 b, ui32 c, ui32 d) { return issue(Cmd::WriteDataBuffer, {a, b, c, d}); }
ui16 drWriteDataBufferNoReset(ui8 a, ui8 b, ui32 c, ui32 d) { return issue(Cmd::WriteDataBuffer, {a, b, c, d}, false); }
ui16 drWriteLong(ui32 a, ui16 b) { return issue(Cmd::WriteLong, {a, b}); }
ui16 drWriteLongNoReset(ui32 a, ui16 b) { return issue(Cmd::WriteLong, {a, b}, false); }
ui16 drWriteSame(ui32 a, ui16 b, ui8 c) { return issue(Cmd::WriteSame, {a, b, c}); }
ui16 drWriteSameNoReset(ui32 a, ui16 b, ui8 c) { return issue(Cmd::WriteSame, {a, b, c}, false); }
// Takes wrprotect first and the block count last, whereas drWriteSame has the lba first and
// wrprotect last.
ui16 drWriteSame32(ui8 a, ui32 b, ui32 c, ui16 d, ui16 e, ui32 g) { return issue(Cmd::WriteSame32, {a, b, c, d, e, g}); }
ui16 drWriteSame32NoReset(ui8 a, ui32 b, ui32 c, ui16 d, ui16 e, ui32 g) { return issue(Cmd::WriteSame32, {a, b, c, d, e, g}, false); }
// clang-format on

bool drUnlockHiddenLogPages() {
  // True means failure here: a missing setting and a nonzero LOG SELECT status both return true,
  // and false means the drive accepted the command.
  const auto unlock = platform::vendorSettings().hiddenLogUnlock;
  if (!unlock) {
    fail("drUnlockHiddenLogPages() needs the vendor setting hidden_log_unlock, LOG SELECT not sent");
    return true;
  }
  // The setting's bytes must be in the buffer before the LOG SELECT goes out, and their count is
  // sent as its parameter list length.
  setfill_buf("W");
  put_obb_block(0, static_cast<std::uint32_t>(unlock->size()), unlock->data());
  if (drLogSelect(0, 0, 0, static_cast<ui16>(unlock->size())) == 0) return false;
  fail(" LOG SELECT with Unlock Hidden data failed.");
  rptbuf("S", 0, 32);
  return true;
}
