// The packets of the Tesk2 and Tesk3 families, against a table typed from their
// command tables (golden/tesk_packets.json), through recording targets: what each
// operation sends and retrieves, its overheads, and what it refuses unsent. Then
// the exchanges themselves: the header check, the packet flags, the mutex, the
// trace, the key kept out of it, and the dispatch of the two Tesk3 devices.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "RWInt/CTesk2.h"
#include "RWInt/CTesk3.h"
#include "RWInt/RwUnlock.h"
#include "RWInt/tests/RwTestSupport.h"
#include "platform/VendorSettings.h"

using namespace rwtest;
using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Each of a list of names, as macro(name).
#define ZKV_PARENS ()
// Each macro level rescans its argument four times, so the nesting gives at least 64 passes. A
// list needs about one pass per name, and the longest one here, for FastIODataCollection, has 29.
// A list that outgrew the passes would leave an unexpanded ZKV_FOR_EACH_AGAIN behind and fail to
// compile.
#define ZKV_EXPAND(...) ZKV_EXPAND3(ZKV_EXPAND3(ZKV_EXPAND3(ZKV_EXPAND3(__VA_ARGS__))))
#define ZKV_EXPAND3(...) ZKV_EXPAND2(ZKV_EXPAND2(ZKV_EXPAND2(ZKV_EXPAND2(__VA_ARGS__))))
#define ZKV_EXPAND2(...) ZKV_EXPAND1(ZKV_EXPAND1(ZKV_EXPAND1(ZKV_EXPAND1(__VA_ARGS__))))
#define ZKV_EXPAND1(...) __VA_ARGS__
// __VA_OPT__ makes an empty list expand to nothing instead of calling the macro with an empty
// name.
#define ZKV_FOR_EACH(macro, ...) __VA_OPT__(ZKV_EXPAND(ZKV_FOR_EACH_NEXT(macro, __VA_ARGS__)))
// Handles one name, then leaves ZKV_FOR_EACH_AGAIN and ZKV_PARENS side by side for the rest. In
// this pass the name is not yet followed by a real parenthesis, so it stays unexpanded until the
// next rescan. __VA_OPT__ ends the chain after the last name.
#define ZKV_FOR_EACH_NEXT(macro, a1, ...) macro(a1) __VA_OPT__(ZKV_FOR_EACH_AGAIN ZKV_PARENS(macro, __VA_ARGS__))
// Gives back the name of the stepping macro without calling it. A direct call inside
// ZKV_FOR_EACH_NEXT would not expand, because the preprocessor does not expand a macro within its
// own expansion.
#define ZKV_FOR_EACH_AGAIN() ZKV_FOR_EACH_NEXT

// Reads hex digits two at a time and skips spaces between pairs, so "0A ff" becomes {0x0A, 0xFF}.
// A single digit left at the end is not read, and std::stoul throws when a pair does not begin
// with a number.
Bytes hexBytes(const std::string& text) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// The arguments of one case, taken by name into a record; what the record does not
// name is an error of the table.
struct ArgReader {
  const json& args;
  // Names found in the case so far. The packet test compares them with the keys of the case, so
  // that a key no take() asked for is reported.
  std::set<std::string> used;
  Bytes& buffer;  // a pattern or repeat buffer the case gives

  // Copies one named value into a member of the argument record. A name the case leaves out keeps
  // the zero the record was initialised with, so a case lists only what it sets. The member's type
  // picks the conversion at compile time.
  template <class T>
  void take(const char* name, T& out) {
    if (!args.contains(name)) return;
    used.insert(name);
    if constexpr (std::is_same_v<T, std::span<const std::uint8_t>>) {
      buffer = hexBytes(args[name].get<std::string>());
      // The span only points into `buffer`, which must therefore live until the operation has
      // returned. There is one buffer per reader, so a second span member in the same record would
      // overwrite the bytes of the first.
      out = buffer;
    } else if constexpr (std::is_signed_v<T>) {
      // Signed members go through a 64-bit signed value, so a negative offset such as -1 keeps its
      // sign before it is narrowed to the member's type.
      out = static_cast<T>(args[name].get<std::int64_t>());
    } else {
      out = static_cast<T>(args[name].get<std::uint64_t>());
    }
  }
};

// Relies on the local names `reader` and `args` in the lambda of ZKV_CALL. The member's name
// serves both as the JSON key and as the field, so the two cannot drift apart.
#define ZKV_TAKE(member) reader.take(#member, args.member);
// Builds one entry of the calls() table: the operation's name as text, and a lambda that zeroes
// the record, fills the listed members from the case and calls the operation on the device.
#define ZKV_CALL(Op, Args, ...)                                                 \
  {#Op, [](CRwDevice& device, RwCommand& command, ArgReader& reader) {          \
     Args args{};                                                               \
     ZKV_FOR_EACH(ZKV_TAKE, __VA_ARGS__)                                        \
     return device.Op(command, args);                                           \
   }}
// Shorthand for an operation with one member whose record is named after it: ZKV_SWITCH(SetPFast,
// PF) uses SetPFastArgs. Operations that share a record, such as SetControlFlag21, have to use
// ZKV_CALL.
#define ZKV_SWITCH(Op, member) ZKV_CALL(Op, Op##Args, member)

using Call = std::function<std::uint8_t(CRwDevice&, RwCommand&, ArgReader&)>;

// Maps the operation names of the JSON cases to typed calls, built once on first use. A member
// missing from a list here shows up as "no argument" when a case sets it, and an entry added here
// needs at least one case, since the packet test ends by looking for operations without one.
const std::map<std::string, Call>& calls() {
  static const std::map<std::string, Call> table = {
      ZKV_CALL(UnlockUnit, UnlockUnitArgs, lun, key),
      ZKV_CALL(PhysicalSeek, PhysicalSeekArgs, head, cyl, offset, CYC, RD, ST_DP, DS, ANYC, MR, DCR, SAVO, Rev),
      ZKV_CALL(LogicalSeek, LogicalSeekArgs, LBA, offset, RD, ST, MR, SAVO),
      ZKV_CALL(WriteTrack, WriteTrackArgs, Head, Cyl, Offset, RepeatCnt, XFR, DC, AC, HS, C_SD, LBA),
      ZKV_CALL(ReadTrack, ReadTrackArgs, Head, Cyl, Offset, RepeatCnt, XFR, RDGT, C_SD, LBA),
      ZKV_CALL(EraseTrack, EraseTrackArgs, Cyl, Head, Seek, AC_DC),
      ZKV_SWITCH(SetDataScrubbing, DS),
      ZKV_SWITCH(SetDIIRetryControl, DII),
      ZKV_CALL(SetEccControl, SetEccControlArgs, TlevelControl, ET),
      ZKV_CALL(SetErrorRecoveryStep, SetErrorRecoveryStepArgs, ErrorRecoveryStep, ECT),
      ZKV_SWITCH(SetFactoryProcess, F),
      ZKV_SWITCH(SetForceNextResetCold, FCR),
      ZKV_SWITCH(SetFreeRetryControl, DR),
      ZKV_SWITCH(SetHiddenRetryControl, DH),
      ZKV_SWITCH(SetFullRetryControl, FR),
      ZKV_SWITCH(SetInterCommandActivity, IA),
      ZKV_SWITCH(SetPowerManagementControl, P),
      ZKV_SWITCH(SetPowerOnSelfTest, PS),
      ZKV_SWITCH(SetMapReadOffsetFlawsDFF, FMR),
      ZKV_SWITCH(SetMapWriteOffsetFlawsDFF, FMW),
      ZKV_SWITCH(SetEnableSpinup, ES),
      ZKV_SWITCH(SetReportHiddenRetryControl, RH),
      ZKV_SWITCH(SetSTIRControl, S),
      ZKV_SWITCH(SetSystemTableRecovery, L),
      ZKV_SWITCH(SetTCCControl, TCC_RM),
      ZKV_SWITCH(SetClearFormatCorruptCondition, CFC),
      ZKV_CALL(SetVoltageMargin, SetVoltageMarginArgs, Voltage, RegulatorToMargin),
      ZKV_SWITCH(SetWaitForCRCACK, A),
      ZKV_CALL(SetWriteCurrentOffset, SetWriteCurrentOffsetArgs, Offset, Direction),
      ZKV_SWITCH(SetZAPControl, ZAP),
      ZKV_SWITCH(SetOneCRCPerPacket, CPP),
      ZKV_SWITCH(SetOneSectorPerPacket, SPI),
      ZKV_SWITCH(SetContHeatToWriter, CH),
      ZKV_SWITCH(SetMRBiasChop, B),
      ZKV_SWITCH(SetPFast, PF),
      ZKV_SWITCH(SetCERTOfSysDefectTable, DC),
      ZKV_SWITCH(SetMateDetection, MDH),
      ZKV_SWITCH(SetSASTimer, ST),
      ZKV_SWITCH(SetDataECCCorrectionOTF, E),
      ZKV_CALL(SetControlFlag21, ControlFlagArgs, flag),
      ZKV_CALL(SetControlFlag22, ControlFlagArgs, flag),
      ZKV_CALL(SetControlFlag23, ControlFlagArgs, flag),
      ZKV_CALL(SetControlFlag24, ControlFlagArgs, flag),
      ZKV_CALL(TranslatePCHSToLBA, TranslatePCHSToLBAArgs, Head, Sector, Cylinder),
      ZKV_CALL(TranslateUserLBAToPCHS, TranslateLBAArgs, LBA),
      ZKV_CALL(TranslateSystemLBAToPCHS, TranslateLBAArgs, LBA),
      ZKV_CALL(ReadPhysicalSector, ReadPhysicalSectorArgs, Head, Sector, Cylinder, Sectors, NS, RAW, RDGT, UCOR, PBA),
      ZKV_CALL(WritePhysicalSector, WritePhysicalSectorArgs, Head, Sector, Cylinder, Sectors, NS, RAW, PBA),
      ZKV_CALL(ReadWedgeSuperSector, ReadWedgeSuperSectorArgs, Cylinder, Head, Options, ServoWedge, WedgeTransferSize,
               NumberOfWedgesToTransfer, TransferWedgeType, WedgesToSkip, ReadChannelAddress, ReadChannelBank, FaultMask,
               NumberOfChannelRegisters),
      ZKV_CALL(WriteWedgeSuperSector, WriteWedgeSuperSectorArgs, Cylinder, Head, Options, ServoWedge, WedgeTransferSize,
               NumberOfWedgesToTransfer, TransferWedgeType, WedgesToSkip, FaultMask, WritePatternBuf, WritePatternSize),
      ZKV_CALL(ReadLBA, ReadLBAArgs, LBA, Sectors, NS, RAW, RDGT),
      ZKV_CALL(WriteLBA, WriteLBAArgs, LBA, Sectors, NS, RAW),
      ZKV_CALL(ReadLongLBA, LongLBAArgs, LBA, TransferLen, CORR),
      ZKV_CALL(WriteLongLBA, LongLBAArgs, LBA, TransferLen, CORR),
      ZKV_CALL(ReadDriveTables, ReadDriveTablesArgs, Table, MemoryOffset, TransferLen, A, F, S, Rev),
      ZKV_CALL(WriteDriveTables, WriteDriveTablesArgs, Table, MemoryOffset, TransferLen, F, S, Rev),
      ZKV_CALL(ReadDriveMemory, DriveMemoryArgs, MemoryArea, MemoryOffset, TransferLen, RegisterSize),
      ZKV_CALL(WriteDriveMemory, DriveMemoryArgs, MemoryArea, MemoryOffset, TransferLen, RegisterSize),
      ZKV_CALL(ReadSystemFile, ReadSystemFileArgs, File, TransferLen, StartingBlock, C, SC),
      ZKV_CALL(WriteSystemFile, WriteSystemFileArgs, File, TransferLen, StartingBlock, F, SC),
      ZKV_CALL(FormatSectorGoodBad, FormatSectorGoodBadArgs, LBA, G_B, Rev),
      ZKV_CALL(FormatTrack, FormatTrackArgs, Cyl, Head, Lba, Sav, DataPattern, Rev),
      ZKV_CALL(ProcessPList, ProcessPListArgs, G, Rev),
      ZKV_CALL(HeadSpikeScreen, HeadSpikeScreenArgs, Cylinder, Head, Duration),
      ZKV_CALL(COEReadTrack, COEReadTrackArgs, Head, Cylinder, RepeatCount, COE, TLevel, TLevelDDRS, C_SD,
               EDACCounter0Config, EDACCounter1Config),
      ZKV_CALL(ReadReadChannel, ReadReadChannelArgs, BankNumber, RegisterAddress, ByteCount, DisV, Rev),
      ZKV_CALL(WriteReadChannel, WriteReadChannelArgs, BankNumber, RegisterAddress, MaskByte, RegisterValue, DisV, Rev),
      ZKV_CALL(SendServoCommand, SendServoCommandArgs, ServoCommand, Parm1, Parm2, Parm3, Parm4, Parm5, Parm6, Parm7, D,
               T, F, O, CO),
      ZKV_CALL(GetDriveLimits, GetDriveLimitsArgs, H),
      ZKV_CALL(GetDriveInfo, GetDriveInfoArgs, InfoSpecifier, RequestedLen),
      ZKV_CALL(SpinUpDown, SpinUpDownArgs, S),
      ZKV_CALL(FormatSystemArea, FormatSystemAreaArgs, Pattern),
      ZKV_CALL(SMARTCommands, SMARTCommandsArgs, Command, Arg1, Arg2, MemoryOffset, AllocationLen),
      ZKV_CALL(GetTemperature, GetTemperatureArgs, Type),
      ZKV_CALL(FastIODataCollection, FastIODataCollectionArgs, Cyl, Head, Random, Unformatted, DisableSeek,
               LimitWedgeTransferSize, LimitNumberOfTransferWedges, WriteStartingWedgeIndex, WedgeTransferSize,
               NumberOfWedgesToTransferOnWrite, NumberOfRevolutionsToTakeData, WriteDataRepeatLength,
               ReadStartingWedgeIndex, NumberOfWedgesToTransferOnRead, FaultMask, ReturnReadChanneldata, ReturnServodata,
               RetrieveDataWhileWriting, RetrieveDataWhileReading, ServoIndexsParm1, ServoIndexsParm2, ServoIndexsParm3,
               ReadChannelRegisterAdd1, ReadChannelRegisterBank1, ReadChannelRegisterAdd2, ReadChannelRegisterBank2,
               ReadChannelRegisterAdd3, ReadChannelRegisterBank3, DataBufferToRepeat),
      ZKV_CALL(ReportTrackAttributes, ReportTrackAttributesArgs, Cyl, Head),
      ZKV_CALL(ReadDravol, ReadDravolArgs, Flags, FileType),
      ZKV_CALL(WriteDravol, WriteDravolArgs, Flags, B, FileType),
      ZKV_CALL(BIPSControl, BIPSControlArgs, ET, DR),
      ZKV_CALL(ReadBIPSLBA, ReadBIPSLBAArgs, LBA),
      ZKV_CALL(WriteBIPSLBA, WriteBIPSLBAArgs, LBA, DNI),
  };
  return table;
}

// A good 'r' response for the recording targets to answer with.
Bytes goodResponse() { return {0x01, 0x00, 0x01, 0x00, 0x10, 0, 0, 0, 'r', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

// Reads four bytes with the most significant first, so 00 00 02 00 gives 512. The tests pass cdb +
// 1, where the packet length follows the opcode. The first byte is widened before its shift by 24
// so that a set top bit does not land in a signed int.
std::uint32_t be32(const std::uint8_t* cdb) {
  return std::uint32_t{cdb[0]} << 24 | std::uint32_t{cdb[1]} << 16 | std::uint32_t{cdb[2]} << 8 | cdb[3];
}

class TeskPackets : public ::testing::Test {
 protected:
  // The settings are process-wide, so they are installed before each test. Their bytes all differ,
  // which makes a swapped order visible: 0x5A and 0xC3 are expected in CDB bytes 6 and 7, and
  // 0x12345678 as 78 56 34 12 in the unlock packet.
  void SetUp() override {
    platform::VendorSettings settings;
    settings.vtrpSignature = std::array<std::uint8_t, 2>{0x5A, 0xC3};
    settings.ataVtrpPage = std::array<std::uint8_t, 2>{0x34, 0x12};
    settings.diagUnlock = 0x12345678;
    platform::setVendorSettings(settings);
  }
  // Replaces the fixture's settings with none, so that tests run later in the same process do not
  // depend on them.
  void TearDown() override { platform::setVendorSettings(std::nullopt); }

  // The recording targets are constructed from a reference to this descriptor. As a member of the
  // fixture it outlives the targets made in a test body.
  std::unique_ptr<COSDeviceDescriptor> descriptor_ = descriptor();
};

}  // namespace

// Each JSON case is run on a new device with new targets: the arguments are read by name, the
// operation is called, and what the target recorded is compared with the table. The checks go from
// status to overheads, then the two transfers, then the packet byte by byte.
TEST_F(TeskPackets, EachOperationSendsThePacketOfItsTable) {
  std::ifstream in(std::string(ZKV_SOURCE_DIR) + "/RWInt/tests/golden/tesk_packets.json");
  ASSERT_TRUE(in);
  const json golden = json::parse(in);
  std::set<std::string> covered;
  for (const json& c : golden["cases"]) {
    const std::string op = c["op"];
    const std::string deviceName = c.value("device", "tesk2");
    SCOPED_TRACE(deviceName + " " + op + " " + c["args"].dump());
    covered.insert(op);
    const std::uint32_t blockSize = c.value("block_size", 512u);
    // Both targets are made for each case, whichever device it names. Their records start empty,
    // so a refused case can check that neither carrier received anything.
    auto scsi = std::make_shared<RecordingScsi>(*descriptor_);
    auto ata = std::make_shared<RecordingAta>(*descriptor_);
    scsi->setBlockSize(blockSize);
    ata->setBlockSize(blockSize);
    scsi->dataIn = ata->dataIn = goodResponse();
    std::unique_ptr<CRwDevice> device;
    // A device name that matches none of the three leaves the pointer null, and the assertion
    // below stops the test.
    if (deviceName == "tesk2") device = std::make_unique<CTesk2>(scsi);
    if (deviceName == "tesk3scsi") device = std::make_unique<CTesk3<CRwScsi>>(scsi);
    if (deviceName == "tesk3ata") device = std::make_unique<CTesk3<CRwAta>>(ata);
    ASSERT_TRUE(device);

    const std::uint32_t bufferBytes = c.value("buffer", 4096u);
    Buffers b(bufferBytes, 32, 1280);
    // The sequence 3, 10, 17 and so on repeats only after 256 bytes, because 7 is odd. Caller's
    // data that was shifted by a few bytes or zeroed therefore shows up in the comparison.
    for (std::size_t i = 0; i < b.data.size(); ++i) b.data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // A copy from before the call, because the retrieve writes the response into the same buffer
    // and the caller's bytes are compared afterwards.
    const Bytes placed = b.data;
    RwCommand& command = b.command;
    // A case may claim a size other than that of the buffer it gets, to try the size checks.
    // Unless it sets "transfer", the transfer length follows the claim: a claim of 100 on a
    // 4096-byte buffer makes both fields 100.
    command.dataBufferSize = c.value("claim", bufferBytes);
    command.transferLength = c.value("transfer", command.dataBufferSize);

    const auto call = calls().find(op);
    ASSERT_NE(call, calls().end());
    Bytes pattern;
    ArgReader reader{c["args"], {}, pattern};
    const std::uint8_t status = call->second(*device, command, reader);
    // A misspelt key in the table would otherwise leave its member at zero and pass unnoticed.
    for (const auto& [key, value] : c["args"].items()) EXPECT_TRUE(reader.used.count(key)) << "no argument " << key;
    EXPECT_EQ(status, c.value("status", 0)) << rwStatusName(status);

    // A case without "send" expects a refusal: the status was checked above, and no request may
    // have reached either target.
    if (!c.contains("send")) {
      EXPECT_TRUE(scsi->sent.empty() && ata->sent.empty()) << "sent although refused";
      continue;
    }
    const std::uint32_t send = c["send"], retrieve = c["retrieve"];
    EXPECT_EQ(command.requestOverhead, c["overheads"][0].get<std::uint32_t>());
    EXPECT_EQ(command.responseOverhead, c["overheads"][1].get<std::uint32_t>());
    Bytes sent;
    if (deviceName == "tesk3ata") {
      // Whole blocks out through log BEh and in from BFh.
      ASSERT_EQ(ata->sent.size(), 2u);
      const auto& out = ata->sent[0].request;
      const auto& back = ata->sent[1].request;
      EXPECT_EQ(out.registers[QyrDIF::ATA_REG_COMMAND], 0x3F);
      EXPECT_EQ(out.registers[QyrDIF::ATA_REG_LBA_LOW], 0xBE);
      // The length is rounded up to whole blocks. With 512-byte blocks, 24 bytes go out as 512,
      // 512 stay 512, and 513 become 1024. The retrieve is rounded in the same way.
      EXPECT_EQ(out.record.transferLength, (send + blockSize - 1) / blockSize * blockSize);
      EXPECT_EQ(back.registers[QyrDIF::ATA_REG_LBA_LOW], 0xBF);
      EXPECT_EQ(back.record.transferLength, (retrieve + blockSize - 1) / blockSize * blockSize);
      sent = ata->sent[0].dataOut;
      // The bytes between the packet's own length and the end of the last block must be zero, so
      // nothing of the caller's buffer goes out as padding.
      EXPECT_TRUE(std::all_of(sent.begin() + send, sent.end(), [](std::uint8_t x) { return x == 0; })) << "padding";
    } else {
      ASSERT_EQ(scsi->sent.size(), 2u);
      const auto& out = scsi->sent[0].request;
      const auto& back = scsi->sent[1].request;
      EXPECT_EQ(out.cdb[0], 0xE0);
      EXPECT_EQ(be32(out.cdb + 1), send);
      // The two signature bytes come from the settings installed in SetUp, in the same order.
      EXPECT_EQ(out.cdb[6], 0x5A);
      EXPECT_EQ(out.cdb[7], 0xC3);
      EXPECT_EQ(back.cdb[0], 0xE1);
      EXPECT_EQ(be32(back.cdb + 1), retrieve);
      // The option byte is zero because no case sets packet flags on its device.
      EXPECT_EQ(back.cdb[5], 0);
      sent = scsi->sent[0].dataOut;
      EXPECT_EQ(sent.size(), send);
    }
    // Guards the iterator arithmetic and indexing below, which run up to `send`.
    ASSERT_GE(sent.size(), send);
    const Bytes packet = hexBytes(c["packet"]);
    ASSERT_LE(packet.size(), send);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(packet.size())), packet);
    // Without "data_from" the packet carries no caller's data, and everything after the typed
    // bytes must be zero. With a 16-byte packet, data_from 24 and send 536, bytes 16 to 23 must be
    // zero and bytes 24 to 535 must equal the same positions of the caller's buffer, so the data
    // is expected in place and not moved.
    const std::size_t dataFrom = c.value("data_from", send);
    for (std::size_t i = packet.size(); i < dataFrom; ++i) EXPECT_EQ(sent[i], 0) << "byte " << i;
    for (std::size_t i = dataFrom; i < send; ++i) EXPECT_EQ(sent[i], placed[i]) << "caller's byte " << i;
  }
  // Every diagnostic operation the families have is in the table.
  for (const auto& [name, call] : calls()) EXPECT_TRUE(covered.count(name)) << name << " has no case";
}

// Works on checkResponseHeader alone first, then sends the same kinds of header through a whole
// exchange to see how each result becomes a status.
TEST_F(TeskPackets, TheResponseHeaderIsCheckedInItsOrder) {
  auto scsi = std::make_shared<RecordingScsi>(*descriptor_);
  CTesk2 device{scsi};
  struct Case {
    const char* name;
    Bytes header;
    std::uint32_t result;
  };
  // The results are 1 for the port bytes, 2 for the type, 3 for the length and 4 for the error
  // flag. The row with length 15 also has a bad type and still gives 3, which fixes the order of
  // those two checks. The 's' row shows that bytes 2 and 3 may differ from 1 and 0 for that type.
  // A header cut to three bytes counts as a length error.
  const Case cases[] = {
      {"good 'r'", {1, 0, 1, 0, 16, 0, 0, 0, 'r', 0}, 0},
      {"good 's'", {1, 0, 9, 9, 16, 0, 0, 0, 's', 0}, 0},
      {"port byte 0", {2, 0, 1, 0, 16, 0, 0, 0, 'r', 0}, 1},
      {"port byte 1", {1, 0x80, 1, 0, 16, 0, 0, 0, 'r', 0}, 1},
      {"length 15 before the type", {1, 0, 1, 0, 15, 0, 0, 0, 'x', 0}, 3},
      {"type", {1, 0, 1, 0, 16, 0, 0, 0, 'x', 0}, 2},
      {"error flag", {1, 0, 1, 0, 16, 0, 0, 0, 's', 5}, 4},
      {"cut short", {1, 0, 1}, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(device.checkResponseHeader(c.header), c.result) << c.name;
  Buffers spare;
  EXPECT_EQ(device.spareTransport1(spare.command), RW_STATUS_COMMAND_NOT_SUPPORTED);
  EXPECT_EQ(device.spareTransport2(spare.command), RW_STATUS_COMMAND_NOT_SUPPORTED);
  EXPECT_EQ(device.executeTaskFile(spare.command, {}), RW_STATUS_COMMAND_NOT_SUPPORTED);
  EXPECT_TRUE(scsi->sent.empty());

  // Each failed check is its packet status.
  const std::pair<Bytes, std::uint8_t> responses[] = {
      {{1, 0x80, 1, 0, 16, 0, 0, 0, 1, 0}, RW_STATUS_VORM_INVALID_PORT},
      {{1, 0, 1, 0, 16, 0, 0, 0, 'x', 0}, RW_STATUS_VORM_INVALID_STATUS},
      {{1, 0, 1, 0, 15, 0, 0, 0, 'r', 0}, RW_STATUS_VORM_INVALID_HEADER_LEN},
      {{1, 0, 1, 0, 16, 0, 0, 0, 's', 5}, RW_STATUS_VORM_CMD_ERROR},
  };
  // The target copies these ten bytes over the start of the buffer and reports success, so the
  // status can only come from the header check. The port row also has a type that is neither 'r'
  // nor 's', and the port is still what gets reported.
  for (const auto& [response, status] : responses) {
    scsi->dataIn = response;
    Buffers b(64);
    EXPECT_EQ(device.GetTemperature(b.command, {}), status);
  }
}

TEST_F(TeskPackets, ThePacketFlagsTravelInTheRetrieveOnly) {
  auto scsi = std::make_shared<RecordingScsi>(*descriptor_);
  scsi->dataIn = goodResponse();
  CTesk2 device{scsi};
  // Each row is the two flags and the option byte they make. Only the lowest bit of each counts:
  // the first adds 2 and the second adds 1, so 0xFE and 0xFF give 0 + 1 = 1.
  const std::pair<std::pair<std::uint8_t, std::uint8_t>, std::uint8_t> cases[] = {
      {{0, 0}, 0}, {{1, 0}, 2}, {{0, 1}, 1}, {{1, 1}, 3}, {{0xFE, 0xFF}, 1}};
  for (const auto& [flags, option] : cases) {
    EXPECT_EQ(device.setPacketFlags(flags.first, flags.second), 0);
    EXPECT_EQ(device.updatePacketFlags(), option);
    // The command is new in each round while the device stays, so the option byte seen below comes
    // from the flags held by the device.
    Buffers b(64);
    ASSERT_EQ(device.SetPFast(b.command, {.PF = 1}), RW_STATUS_NO_ERROR);
    EXPECT_EQ(b.command.packetFlags, option);
    EXPECT_EQ(scsi->sent.back().request.cdb[5], option);
    // Each operation records two requests, the send and then the retrieve, so the send is the last
    // but one.
    EXPECT_EQ(scsi->sent[scsi->sent.size() - 2].request.cdb[5], 0);
  }
}

TEST_F(TeskPackets, TheTraceHoldsBothPacketsAndNeverTheKey) {
  auto scsi = std::make_shared<RecordingScsi>(*descriptor_);
  Bytes response = goodResponse();
  response[4] = 70;  // a longer response: the trace keeps its first 64 bytes
  // The length field counts what follows the first 8 bytes, so 70 needs 78 bytes in all, just as
  // 16 goes with the 24 bytes of goodResponse().
  response.resize(78, 0x11);
  scsi->dataIn = response;
  CTesk2 device{scsi};
  Buffers b(128);
  ASSERT_EQ(device.SendServoCommand(b.command, {.ServoCommand = 0x0101}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(b.protocol(), RW_TRACE_PACKET_OVER_SCSI);
  const auto chunks = b.chunks();
  // The chunks are the request, the send CDB, the retrieve CDB and the start of the response, in
  // the order of the exchange.
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0], scsi->sent[0].dataOut);  // the 32-byte request
  EXPECT_EQ(chunks[1][0], 0xE0);
  EXPECT_EQ(chunks[2][0], 0xE1);
  EXPECT_EQ(chunks[3], Bytes(response.begin(), response.begin() + 64));
  // The packet lengths leave out the first 8 bytes while the byte counts include them: 24 + 8 = 32
  // out and 70 + 8 = 78 in.
  EXPECT_EQ(b.command.requestPacketLength, 24u);
  EXPECT_EQ(b.command.responsePacketLength, 70u);
  EXPECT_EQ(b.command.bytesOut, 32u);
  EXPECT_EQ(b.command.bytesIn, 78u);
  EXPECT_EQ(b.command.cdb[0], 0xE1);

  // The unlock key goes to the drive, and nowhere else: not the trace, not a
  // buffer the response did not overwrite.
  scsi->dataIn = goodResponse();
  ASSERT_EQ(unlockWithSettingKey(device, b.reset(), 0), RW_STATUS_NO_ERROR);
  EXPECT_EQ(Bytes(scsi->sent.back().request.cdb, scsi->sent.back().request.cdb + 1), Bytes{0xE1});
  const Bytes& sent = scsi->sent[scsi->sent.size() - 2].dataOut;
  // The key 0x12345678 from the settings travels with its lowest byte first, in bytes 12 to 15 of
  // the request.
  EXPECT_EQ(Bytes(sent.begin() + 12, sent.begin() + 16), (Bytes{0x78, 0x56, 0x34, 0x12}));
  // The same four bytes are zero in the trace, although the target recorded them with the key in
  // place.
  const Bytes traced = b.chunks().at(0);
  EXPECT_EQ(Bytes(traced.begin() + 12, traced.begin() + 16), Bytes(4, 0));
  scsi->result = QyrDIF::SCSI_TIMEOUT_ERROR;  // the send fails: the request stays in the buffer
  ASSERT_EQ(device.UnlockUnit(b.reset(), {.key = 0xA1B2C3D4}), RW_STATUS_TIMEOUT_ERROR);
  // No response came to overwrite the request, so the buffer still shows it. Its last four bytes
  // would read D4 C3 B2 A1 if the key had been left there.
  EXPECT_EQ(Bytes(b.data.begin() + 8, b.data.begin() + 16), (Bytes{0xFF, 0xFF, 0x01, 0x00, 0, 0, 0, 0}));
  const Bytes tracedAgain = b.chunks().at(0);
  EXPECT_EQ(Bytes(tracedAgain.begin() + 12, tracedAgain.end()), Bytes(4, 0));
  EXPECT_EQ(b.command.bytesIn, 0u);  // no retrieve
  EXPECT_EQ(scsi->sent.back().request.cdb[0], 0xE0);

  // Without the setting nothing is sent.
  platform::VendorSettings noKey;
  // The signature stays set, so the missing key is the only difference from the unlock that
  // succeeded above.
  noKey.vtrpSignature = std::array<std::uint8_t, 2>{0x5A, 0xC3};
  platform::setVendorSettings(noKey);
  const std::size_t before = scsi->sent.size();
  EXPECT_EQ(unlockWithSettingKey(device, b.reset(), 0), RW_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(scsi->sent.size(), before);
}

// On the ATA carrier an aborted send does not end the exchange: the retrieve still runs and its
// result becomes the status. Any other failure tried here, a timeout, stops after the send.
TEST_F(TeskPackets, TheAtaExchangeGoesOnAfterAnAbortedSend) {
  auto ata = std::make_shared<RecordingAta>(*descriptor_);
  ata->dataIn = goodResponse();
  CTesk3<CRwAta> device{ata};
  Buffers b(1024, 16);
  ata->result = QyrDIF::ATA_ABORTED_COMMAND;  // both transfers answer aborted
  EXPECT_EQ(device.GetTemperature(b.command, {}), RW_STATUS_COMMAND_ABORTED);
  // The target records a request before it answers with the set result, so aborted transfers are
  // counted as well.
  EXPECT_EQ(ata->sent.size(), 2u);  // the retrieve ran and decided
  ata->result = QyrDIF::ATA_ERROR_COMMAND_TIMEOUT;
  EXPECT_EQ(device.GetTemperature(b.reset(), {}), RW_STATUS_TIMEOUT_ERROR);
  // The record is not cleared between calls, so the count goes from 2 to 3: one send and nothing
  // after it.
  EXPECT_EQ(ata->sent.size(), 3u);  // no retrieve after another failure
  EXPECT_EQ(b.protocol(), RW_TRACE_PACKET_OVER_ATA);
  ata->result = QyrDIF::ATA_NO_ERROR;
  ASSERT_EQ(device.GetTemperature(b.reset(), {}), RW_STATUS_NO_ERROR);
  const auto chunks = b.chunks();
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].size(), 16u);  // the request from its header on
  // 0x3F is WRITE LOG EXT and 0x2F is READ LOG EXT, the commands that carry the packet out and the
  // response back.
  EXPECT_EQ(chunks[1][0], 0x3F);
  EXPECT_EQ(chunks[2][0], 0x2F);
  // A whole 512-byte block moves each way, although the traced request is only 16 bytes long.
  EXPECT_EQ(b.command.bytesOut, 512u);
  EXPECT_EQ(b.command.bytesIn, 512u);
}

// Compares exact sets, so the test fails both when an operation stops being supported and when one
// starts to be. An operation counts as present if it answers anything but
// RW_STATUS_COMMAND_NOT_SUPPORTED, even if it refuses the zeroed record.
TEST_F(TeskPackets, EachDeviceAnswersWhatItsFamilyAndCarrierHave) {
  auto scsi = std::make_shared<RecordingScsi>(*descriptor_);
  auto ata = std::make_shared<RecordingAta>(*descriptor_);
  scsi->dataIn = ata->dataIn = goodResponse();
  Buffers b;
  // Operations that none of the three devices answers.
  const std::set<std::string> missing = {"RamPointers", "RWControllerAddrSpc8Bit", "RWControllerAddrSpc16Bit",
                                         "ReadETF", "WriteETF", "ManufacturingTestMode", "DumpSMARTPages"};
  // Missing on the Tesk2 device only; both Tesk3 devices answer them.
  const std::set<std::string> bips = {"BIPSControl", "ReadBIPSLBA", "WriteBIPSLBA"};
  // The range follows the slot order of RwOperation, so an operation inserted between these two
  // ends joins the set without a change here.
  const std::set<std::string> scsiOps = namesBetween(RwOperation::ExecuteCdb6, RwOperation::ReceiveDiagnostic);
  const std::set<std::string> ataOps = namesBetween(RwOperation::AtaIdentifyDevice, RwOperation::AtaSmart);

  CTesk2 tesk2{scsi};
  std::set<std::string> want = missing;
  want.insert(bips.begin(), bips.end());
  want.insert(ataOps.begin(), ataOps.end());
  EXPECT_EQ(unsupported(tesk2, b), want);
  EXPECT_EQ(tesk2.IsScsiDevice(), 1);

  CTesk3<CRwScsi> overScsi{scsi};
  want = missing;
  want.insert(ataOps.begin(), ataOps.end());
  EXPECT_EQ(unsupported(overScsi, b), want);
  EXPECT_EQ(overScsi.IsScsiDevice(), 1);

  CTesk3<CRwAta> overAta{ata};
  want = missing;
  want.insert(scsiOps.begin(), scsiOps.end());
  // These two lie in the SCSI range of slots, but the ATA device answers them too, so they leave
  // the expected set.
  want.erase("ReadBufferCmd");
  want.erase("WriteBufferCmd");
  EXPECT_EQ(unsupported(overAta, b), want);
  EXPECT_EQ(overAta.IsScsiDevice(), 0);
  // The carrier's own: READ SECTORS EXT on the ATA device, READ (10) on the SCSI one.
  ata->sent.clear();
  EXPECT_EQ(overAta.AtaReadSectorsExt(b.reset(), {.lba = 7, .blockCount = 1}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(ata->last().registers[QyrDIF::ATA_REG_COMMAND], 0x24);
  EXPECT_EQ(overScsi.Read10(b.reset(), {.LBA = 7, .Len = 1}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(scsi->last().cdb[0], 0x28);
  // DownloadFirmware of the SCSI device runs its WRITE BUFFER.
  EXPECT_EQ(overScsi.DownloadFirmware(b.reset(), {.Mode = 7, .Length = 512}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(scsi->last().cdb[0], 0x3B);
}
