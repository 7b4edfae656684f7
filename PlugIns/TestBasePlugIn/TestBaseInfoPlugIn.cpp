/*
 * Gives scripts the library's sense-data, status and interface-type checks as commands, with each
 * bool answer turned into 1 or 0. The table in Rows serves both directions: initCommands registers
 * its rows, and execute dispatches a call record through the same rows to a method. The methods
 * keep no state; each calls the global library function of its own name inside runLibraryCall. The
 * two BPVFPV commands first send their three settings through bits, and an invalid one ends the
 * command before the library is reached.
 */
#include "PlugIns/TestBasePlugIn/TestBaseInfoPlugIn.h"

#include <optional>
#include <string>

#include "OpenPVN/OpenPVN.h"
#include "PlugIns/TestBasePlugIn/TestBaseStyle.h"
#include "TestBase/source/interface.h"
#include "TestBase/source/info.h"

using namespace CommandTable;
using TestBaseStyle::named;

struct TestBaseInfoPlugIn::Rows {
  using P = TestBaseInfoPlugIn;
  // The id is set on each row and does not follow the row order: isStatus stands sixth but carries
  // id 1, and matchKCQF stands second with id 2. Moving a row therefore leaves its number alone,
  // while a new row needs an id of its own.
  static constexpr auto kTable = table<P>(TestBaseStyle::kTable, {
      named(command<&P::expKCQF>("expKCQF", kTypeUInt16,
                                 {val(kTypeInt16, "key"), val(kTypeInt16, "code"), val(kTypeInt16, "qual"),
                                  val(kTypeInt16, "fru")})
                .id(0)),
      named(command<&P::matchKCQF>("matchKCQF", kTypeUInt16,
                                   {val(kTypeInt16, "key"), val(kTypeInt16, "code"), val(kTypeInt16, "qual"),
                                    val(kTypeInt16, "fru")})
                .id(2)),
      named(command<&P::matchBPVFPV>("matchBPVFPV", kTypeUInt16,
                                     {val(kTypeInt16, "SKSV"), val(kTypeInt16, "C/D"), val(kTypeInt16, "BPV"),
                                      val(kTypeInt16, "bitPtr"), val(kTypeInt16, "fieldPtr")})
                .id(3)),
      named(command<&P::verifyKCQF>("verifyKCQF", kTypeUInt16,
                                    {val(kTypeInt16, "key"), val(kTypeInt16, "code"), val(kTypeInt16, "qual"),
                                     val(kTypeInt16, "fru"), ptr(kTypeChar, "err_msg")})
                .id(4)),
      named(command<&P::verifyBPVFPV>("verifyBPVFPV", kTypeUInt16,
                                      {val(kTypeInt16, "SKSV"), val(kTypeInt16, "C/D"), val(kTypeInt16, "BPV"),
                                       val(kTypeInt16, "bitPtr"), val(kTypeInt16, "fieldPtr"),
                                       ptr(kTypeChar, "err_msg")})
                .id(5)),
      named(command<&P::isStatus>("isStatus", kTypeUInt16, {val(kTypeUInt8, "status")}).id(1)),
      named(command<&P::isFibre>("isFibre", kTypeUInt32, {}).id(6)),
      named(command<&P::isParallelScsi>("isParallelScsi", kTypeUInt32, {}).id(7)),
      named(command<&P::isSAS>("isSAS", kTypeUInt32, {}).id(8)),
  });
  // Stops the build when a row is added or dropped without this count being changed too.
  static_assert(kTable.rows.size() == 9);
};

namespace {

// The settings in the library's own enum types; bits fills it only when all three values were
// valid.
struct Bits {
  BPVFPV_SKSV_e sksv;
  BPVFPV_CD_e cd;
  BPVFPV_BPV_e bpv;
};

// 0 clear, 1 set, -1 don't care; nothing after the explicit error for another value.
std::optional<int> bitSetting(const char* command, const char* label, short value) {
  switch (value) {
    case 0:
      return 0;
    case 1:
      return 1;
    // Don't care becomes 2, not -1, because bits casts the result straight to the library's enums.
    case -1:
      return 2;
    default:
      // Going through unsigned short keeps the sign extension out of the message: -2 is shown as
      // 0xfffe, not 0xfffffffe.
      fail("%s: received invalid %s=0x%x", command, label, static_cast<unsigned>(static_cast<unsigned short>(value)));
      return std::nullopt;
  }
}

// The three settings, converted BPV first, then C/D, then SKSV.
std::optional<Bits> bits(const char* command, short sksv, short c_d, short bpv) {
  // The first invalid setting ends the conversion, so one call reports one error at most: with bpv
  // 5 and c_d 7 only bpv=0x5 is named.
  const auto b = bitSetting(command, "bpv", bpv);
  if (!b) return std::nullopt;
  const auto c = bitSetting(command, "c_d", c_d);
  if (!c) return std::nullopt;
  const auto s = bitSetting(command, "sksv", sksv);
  if (!s) return std::nullopt;
  // The casts are unchecked and rely on the enumerators having the values 0, 1 and 2 that
  // bitSetting returns.
  return Bits{static_cast<BPVFPV_SKSV_e>(*s), static_cast<BPVFPV_CD_e>(*c), static_cast<BPVFPV_BPV_e>(*b)};
}

TestBaseInfoPlugIn::u16 flag(bool value) { return value ? 1 : 0; }

}  // namespace

TestBaseInfoPlugIn::TestBaseInfoPlugIn() : PlugInBase("TestBaseInfo", "", 0, 0) {}

TestBaseInfoPlugIn::~TestBaseInfoPlugIn() = default;

ePlugInError TestBaseInfoPlugIn::execute(const PlugInCallRecord& record) {
  return dispatch<Rows::kTable>(*this, record);
}

void TestBaseInfoPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

std::span<const GeneratedCommandTableEntry> TestBaseInfoPlugIn::commandRows() { return kCommandRows<Rows::kTable>; }

TestBaseInfoPlugIn::u16 TestBaseInfoPlugIn::expKCQF(i16 key, i16 code, i16 qual, i16 fru) {
  // The leading :: is needed here and in the methods below: inside the class the bare name finds
  // the member itself, not the library function.
  return runLibraryCall([&] { return flag(::expKCQF(key, code, qual, fru)); });
}

TestBaseInfoPlugIn::u16 TestBaseInfoPlugIn::isStatus(std::uint8_t status) {
  return runLibraryCall([&] { return flag(::isStatus(status)); });
}

TestBaseInfoPlugIn::u16 TestBaseInfoPlugIn::matchKCQF(i16 key, i16 code, i16 qual, i16 fru) {
  return runLibraryCall([&] { return flag(::matchKCQF(key, code, qual, fru)); });
}

TestBaseInfoPlugIn::u16 TestBaseInfoPlugIn::matchBPVFPV(i16 sksv, i16 c_d, i16 bpv, i16 bitPtr, i16 fieldPtr) {
  return runLibraryCall([&] {
    const auto b = bits("matchBPVFPV", sksv, c_d, bpv);
    // An invalid setting gives the same 0 as a failed match; just the explicit error tells the two
    // apart.
    return b ? flag(::matchBPVFPV(b->sksv, b->cd, b->bpv, bitPtr, fieldPtr)) : u16{0};
  });
}

CommandTable::Result<TestBaseInfoPlugIn::u16> TestBaseInfoPlugIn::verifyKCQF(i16 key, i16 code, i16 qual, i16 fru,
                                                                             const Text& err_msg) {
  // Tested ahead of runLibraryCall, so a call without a message text ends with the plug-in error
  // and makes no check at all.
  if (!err_msg.present) return PLUGIN_INVALID_VARIABLE_LIST;
  // The local copy gives the library a NUL-terminated string that lasts for the whole call.
  const std::string message(err_msg.text);
  return runLibraryCall([&] { return flag(::verifyKCQF(key, code, qual, fru, message.c_str())); });
}

CommandTable::Result<TestBaseInfoPlugIn::u16> TestBaseInfoPlugIn::verifyBPVFPV(i16 sksv, i16 c_d, i16 bpv, i16 bitPtr,
                                                                               i16 fieldPtr, const Text& err_msg) {
  if (!err_msg.present) return PLUGIN_INVALID_VARIABLE_LIST;
  const std::string message(err_msg.text);
  return runLibraryCall([&] {
    const auto b = bits("verifyBPVFPV", sksv, c_d, bpv);
    return b ? flag(::verifyBPVFPV(b->sksv, b->cd, b->bpv, bitPtr, fieldPtr, message.c_str())) : u16{0};
  });
}

std::uint32_t TestBaseInfoPlugIn::isFibre() {
  // These three interface queries answer in 32 bits, as their rows declare, so they do not use
  // flag, which yields 16.
  return runLibraryCall([] { return ::isFibre() ? 1u : 0u; });
}
std::uint32_t TestBaseInfoPlugIn::isParallelScsi() {
  return runLibraryCall([] { return ::isParallelScsi() ? 1u : 0u; });
}
std::uint32_t TestBaseInfoPlugIn::isSAS() {
  return runLibraryCall([] { return ::isSAS() ? 1u : 0u; });
}
