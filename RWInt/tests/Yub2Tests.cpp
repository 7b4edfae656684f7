// The Yub2 encoder against a recording target: every diagnostic CDB of the golden
// table (typed by hand from the command set's tables), the feature switches and
// the CDB the device keeps for them, what the family leaves unsupported, and the
// unlock key that never shows in the clear.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "RWInt/CYub2.h"
#include "RWInt/tests/RwTestSupport.h"
#include "platform/VendorSettings.h"

using namespace rwtest;
using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Checks the encoder by comparing what it hands to a recording target with a JSON table of
// expected bytes. A table step names an operation and its arguments; run() finds the operation by
// name, fills its argument record through ArgReader and calls the device, and the test then reads
// the last request the target recorded. The fixture takes its unlock bytes from the same table, so
// settings and expected CDBs agree. The feature switches carry state from call to call within a
// device, so tests that need a known start build a new one.
const json& golden() {
  // Parsed on first use and kept to the end of the process, so references into the table stay
  // valid in the tests that loop over it.
  static const json table = [] {
    // The path is built from the source directory given at compile time, so the tests do not
    // depend on the working directory.
    std::ifstream in(ZKV_SOURCE_DIR "/RWInt/tests/golden/yub2_cdbs.json");
    // A missing or malformed file makes the parse throw, which fails the test that asked first.
    return json::parse(in);
  }();
  return table;
}

// Text is read as hexadecimal and a JSON number by its value, so "10" gives 16 but 10 gives 10.
// The cast keeps the low eight bits.
std::uint8_t byteOf(const json& value) {
  return static_cast<std::uint8_t>(value.is_string() ? std::stoul(value.get<std::string>(), nullptr, 16) : value.get<unsigned>());
}

// Takes a case's named arguments into a record; every name must be one of its fields.
class ArgReader {
 public:
  explicit ArgReader(const json& args) : args_(args) {}
  // Returns the reader itself so that calls can be chained, one for each field of the record.
  template <class T>
  ArgReader& operator()(const char* name, T& field) {
    // A name the case leaves out keeps the record's default, so the table needs to state just the
    // arguments that matter.
    if (args_.contains(name)) {
      // Goes through a signed 64-bit value, which holds any field up to 32 bits before it is
      // narrowed to the field's own type.
      field = static_cast<T>(args_.at(name).get<std::int64_t>());
      ++taken_;
    }
    return *this;
  }
  // Catches misspelt names: {"Head": 1, "Cyll": 2} takes one of two and gives false. The count is
  // right as long as a filler asks for a name once.
  bool allTaken() const { return taken_ == args_.size(); }

 private:
  // A reference, so the JSON object must outlive the reader; the callers hold it for the length of
  // the call.
  const json& args_;
  std::size_t taken_ = 0;
};

using Operation = std::function<std::uint8_t(CYub2&, RwCommand&, const json&)>;

// Wraps a device method and a field filler in one common signature, so operations with different
// argument records can share a map. The record type is deduced from the method pointer.
template <class Args, class Fill>
Operation operation(std::uint8_t (CYub2::*run)(RwCommand&, const Args&), Fill fill) {
  // Both are captured by value, since the wrapper lives on in a static map after this function has
  // returned.
  return [run, fill](CYub2& device, RwCommand& command, const json& args) {
    // The empty braces give each call a record with its defaults, so nothing carries over from the
    // case before.
    Args record{};
    ArgReader reader(args);
    fill(reader, record);
    // Reports the unknown argument with its JSON and still makes the call, as the lambda has a
    // status to return.
    EXPECT_TRUE(reader.allTaken()) << "an argument the record lacks: " << args.dump();
    return (device.*run)(command, record);
  };
}

// The switches name their single field differently, while the table uses "value" for them all. The
// macro joins the two and makes the map key from the method's name, so the key cannot drift from
// the method called.
#define ZKV_SWITCH(name, field) \
  {#name, operation(&CYub2::name, [](ArgReader& r, auto& a) { r("value", a.field); })}

// Maps the names used in the JSON to callable operations. An operation newly added to the golden
// table needs an entry here as well, or run() reports it as missing.
const std::map<std::string, Operation>& operations() {
  static const std::map<std::string, Operation> table{
      {"UnlockUnit", operation(&CYub2::UnlockUnit, [](ArgReader& r, UnlockUnitArgs& a) { r("lun", a.lun)("key", a.key); })},
      {"PhysicalSeek", operation(&CYub2::PhysicalSeek, [](ArgReader& r, PhysicalSeekArgs& a) {
         // The strings repeat the field names exactly, and a field left out of the chain cannot be
         // set from the table: a case using it fails in allTaken().
         r("head", a.head)("cyl", a.cyl)("offset", a.offset)("CYC", a.CYC)("RD", a.RD)("ST_DP", a.ST_DP)("DS", a.DS)(
             "ANYC", a.ANYC)("MR", a.MR)("DCR", a.DCR)("SAVO", a.SAVO)("Rev", a.Rev);
       })},
      {"WriteTrack", operation(&CYub2::WriteTrack, [](ArgReader& r, WriteTrackArgs& a) {
         r("Head", a.Head)("Cyl", a.Cyl)("Offset", a.Offset)("RepeatCnt", a.RepeatCnt)("XFR", a.XFR)("DC", a.DC)(
             "AC", a.AC)("HS", a.HS)("C_SD", a.C_SD)("LBA", a.LBA);
       })},
      {"ReadTrack", operation(&CYub2::ReadTrack, [](ArgReader& r, ReadTrackArgs& a) {
         // Reads and writes differ in what they accept: RDGT is known here but DC, AC and HS are
         // not, so a case copied from WriteTrack with one of those is reported.
         r("Head", a.Head)("Cyl", a.Cyl)("Offset", a.Offset)("RepeatCnt", a.RepeatCnt)("XFR", a.XFR)("RDGT", a.RDGT)(
             "C_SD", a.C_SD)("LBA", a.LBA);
       })},
      {"ReadPhysicalSector", operation(&CYub2::ReadPhysicalSector, [](ArgReader& r, ReadPhysicalSectorArgs& a) {
         r("Head", a.Head)("Sector", a.Sector)("Cylinder", a.Cylinder)("Sectors", a.Sectors)("NS", a.NS)("RAW", a.RAW)(
             "RDGT", a.RDGT)("UCOR", a.UCOR)("PBA", a.PBA);
       })},
      {"WritePhysicalSector", operation(&CYub2::WritePhysicalSector, [](ArgReader& r, WritePhysicalSectorArgs& a) {
         r("Head", a.Head)("Sector", a.Sector)("Cylinder", a.Cylinder)("Sectors", a.Sectors)("NS", a.NS)("RAW", a.RAW)(
             "PBA", a.PBA);
       })},
      {"RamPointers", operation(&CYub2::RamPointers, [](ArgReader& r, RamPointersArgs& a) {
         r("AM", a.AM)("AllocationLen", a.AllocationLen)("Lun", a.Lun);
       })},
      {"RWControllerAddrSpc8Bit", operation(&CYub2::RWControllerAddrSpc8Bit, [](ArgReader& r, RWControllerAddrSpc8BitArgs& a) {
         r("Address", a.Address)("Len", a.Len)("Wrt", a.Wrt)("Sft", a.Sft)("DR", a.DR)("WC", a.WC)("P", a.P)("G", a.G)(
             "Lun", a.Lun);
       })},
      {"RWControllerAddrSpc16Bit",
       operation(&CYub2::RWControllerAddrSpc16Bit, [](ArgReader& r, RWControllerAddrSpc16BitArgs& a) {
         // The names of the 8-bit form plus SM and SP.
         r("Address", a.Address)("Len", a.Len)("Wrt", a.Wrt)("Sft", a.Sft)("DR", a.DR)("WC", a.WC)("P", a.P)("G", a.G)(
             "SM", a.SM)("SP", a.SP)("Lun", a.Lun);
       })},
      {"ReadETF", operation(&CYub2::ReadETF, [](ArgReader& r, ReadETFArgs& a) {
         r("FileBlockNumber", a.FileBlockNumber)("SA", a.SA)("R", a.R)("S", a.S)("Lun", a.Lun);
       })},
      {"WriteETF", operation(&CYub2::WriteETF, [](ArgReader& r, WriteETFArgs& a) {
         r("FileBlockNumber", a.FileBlockNumber)("SA", a.SA)("S", a.S)("Lun", a.Lun);
       })},
      {"COEReadTrack", operation(&CYub2::COEReadTrack, [](ArgReader& r, COEReadTrackArgs& a) {
         r("Head", a.Head)("Cylinder", a.Cylinder)("RepeatCount", a.RepeatCount)("COE", a.COE)("TLevel", a.TLevel)(
             "TLevelDDRS", a.TLevelDDRS)("C_SD", a.C_SD)("EDACCounter0Config", a.EDACCounter0Config)(
             "EDACCounter1Config", a.EDACCounter1Config);
       })},
      {"ManufacturingTestMode", operation(&CYub2::ManufacturingTestMode, [](ArgReader& r, ManufacturingTestModeArgs& a) {
         r("DriveCommand", a.DriveCommand)("S", a.S)("Byte2", a.Byte2)("Byte3", a.Byte3)("Byte4", a.Byte4)(
             "Wreg", a.Wreg)("Rreg", a.Rreg);
       })},
      {"ReadReadChannel", operation(&CYub2::ReadReadChannel, [](ArgReader& r, ReadReadChannelArgs& a) {
         r("BankNumber", a.BankNumber)("RegisterAddress", a.RegisterAddress)("ByteCount", a.ByteCount)("DisV", a.DisV)(
             "Rev", a.Rev);
       })},
      {"WriteReadChannel", operation(&CYub2::WriteReadChannel, [](ArgReader& r, WriteReadChannelArgs& a) {
         r("BankNumber", a.BankNumber)("RegisterAddress", a.RegisterAddress)("MaskByte", a.MaskByte)(
             "RegisterValue", a.RegisterValue)("DisV", a.DisV)("Rev", a.Rev);
       })},
      {"SendServoCommand", operation(&CYub2::SendServoCommand, [](ArgReader& r, SendServoCommandArgs& a) {
         r("ServoCommand", a.ServoCommand)("Parm1", a.Parm1)("Parm2", a.Parm2)("Parm3", a.Parm3)("Parm4", a.Parm4)(
             "Parm5", a.Parm5)("Parm6", a.Parm6)("Parm7", a.Parm7)("D", a.D)("T", a.T)("F", a.F)("O", a.O)("CO", a.CO);
       })},
      {"DumpSMARTPages", operation(&CYub2::DumpSMARTPages, [](ArgReader& r, DumpSMARTPagesArgs& a) {
         r("Mode", a.Mode)("Offset", a.Offset)("TransferLen", a.TransferLen);
       })},
      {"SMARTCommands", operation(&CYub2::SMARTCommands, [](ArgReader& r, SMARTCommandsArgs& a) {
         r("Command", a.Command)("Arg1", a.Arg1)("Arg2", a.Arg2)("MemoryOffset", a.MemoryOffset)(
             "AllocationLen", a.AllocationLen);
       })},
      {"SetEccControl", operation(&CYub2::SetEccControl, [](ArgReader& r, SetEccControlArgs& a) {
         r("TlevelControl", a.TlevelControl)("ET", a.ET);
       })},
      {"SetErrorRecoveryStep", operation(&CYub2::SetErrorRecoveryStep, [](ArgReader& r, SetErrorRecoveryStepArgs& a) {
         r("ErrorRecoveryStep", a.ErrorRecoveryStep)("ECT", a.ECT);
       })},
      {"SetVoltageMargin", operation(&CYub2::SetVoltageMargin, [](ArgReader& r, SetVoltageMarginArgs& a) {
         // Not a one-bit switch, so it takes its arguments by name and stays out of the macro's
         // list, like the ECC, recovery-step and ZAP controls.
         r("Voltage", a.Voltage)("RegulatorToMargin", a.RegulatorToMargin);
       })},
      {"SetZAPControl", operation(&CYub2::SetZAPControl, [](ArgReader& r, SetZAPControlArgs& a) { r("ZAP", a.ZAP); })},
      ZKV_SWITCH(SetDataScrubbing, DS),
      ZKV_SWITCH(SetForceNextResetCold, FCR),
      ZKV_SWITCH(SetFreeRetryControl, DR),
      ZKV_SWITCH(SetHiddenRetryControl, DH),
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
      ZKV_SWITCH(SetOneCRCPerPacket, CPP),
      ZKV_SWITCH(SetOneSectorPerPacket, SPI),
      ZKV_SWITCH(SetContHeatToWriter, CH),
      ZKV_SWITCH(SetMRBiasChop, B),
      ZKV_SWITCH(SetPFast, PF),
      ZKV_SWITCH(SetDataECCCorrectionOTF, E),
      ZKV_SWITCH(SetControlFlag21, flag),
  };
  return table;
}
#undef ZKV_SWITCH

// Runs one step of the table by name and returns the device's status.
std::uint8_t run(CYub2& device, RwCommand& command, const json& step) {
  const auto it = operations().find(step.at("op").get<std::string>());
  if (it == operations().end()) {
    // Looking the name up first turns a typing error in the table into a failure that shows the
    // name, where calling through the end iterator would be undefined.
    ADD_FAILURE() << "no operation " << step.at("op");
    return 0xFF;
  }
  // A step without "args" runs with an empty object, that is with the record's defaults.
  return it->second(device, command, step.value("args", json::object()));
}

// Builds an expected feature-control CDB with at most one bit set; without arguments it is F2h and
// nine zero bytes. For example, byte 1, bit 6, set gives F2 40 followed by zeros. The byte is
// assigned and not ORed, so byte 0 would overwrite the opcode.
Bytes featureCdb(std::size_t byte = 0, unsigned bit = 0, bool set = false) {
  Bytes cdb(10, 0);
  cdb[0] = 0xF2;
  if (set) cdb[byte] = static_cast<std::uint8_t>(1u << bit);
  return cdb;
}

// The recording target keeps the requests and returns whatever result a test sets in it, so
// failures can be staged without a drive.
class Yub2Encoder : public ::testing::Test {
 protected:
  // One test also calls this by hand, to bring the unlock bytes back after it has emptied the
  // settings.
  void SetUp() override {
    platform::VendorSettings settings;
    const json& unlock = golden().at("unlock");
    settings.legacyFactoryUnlock = std::array<std::uint8_t, 2>{byteOf(unlock[0]), byteOf(unlock[1])};
    platform::setVendorSettings(settings);
  }
  void TearDown() override { platform::setVendorSettings(std::nullopt); }

  // The bytes of the last request as the target got them, cut to the CDB's length. A request must
  // have been sent before this is called.
  Bytes sentCdb() const {
    const QyrDIF::ScsiRequest& r = target->last();
    return Bytes(r.cdb, r.cdb + r.cdbLength);
  }
  // The kept CDB as a byte list.
  Bytes kept(CYub2& on) {
    // Copied into a vector so that it compares directly with hexBytes() and featureCdb() and
    // prints as bytes when a check fails.
    const CYub2::FeatureCdb cdb = on.featureControlCdb();
    return Bytes(cdb.begin(), cdb.end());
  }

  // The order matters: the target is built from the descriptor and the device from the target, and
  // they are destroyed the other way round.
  std::unique_ptr<COSDeviceDescriptor> d = descriptor();
  std::shared_ptr<RecordingScsi> target = std::make_shared<RecordingScsi>(*d);
  CYub2 device{target};
};

}  // namespace

// Compares the sent CDB, its direction and its length with the typed table, then makes sure that
// the table and the encoder's own rows cover the same operations.
TEST_F(Yub2Encoder, EachDiagnosticOperationSendsTheCdbOfTheTable) {
  std::set<RwOperation> covered;
  for (const json& c : golden().at("cdbs")) {
    SCOPED_TRACE(c.dump());
    Buffers b(4096, 18);
    // "data" is what the caller offers, 512 when the case is silent; "transfer", checked below, is
    // what the request must carry, and the two can differ.
    b.command.transferLength = c.value("data", 512u);
    ASSERT_EQ(run(device, b.command, c), RW_STATUS_NO_ERROR);
    const Bytes cdb = hexBytes(c.at("cdb"));
    EXPECT_EQ(sentCdb(), cdb);
    const QyrDIF::ScsiRequest& r = target->last();
    EXPECT_EQ(r.direction, c.at("direction").get<std::uint32_t>());
    EXPECT_EQ(r.record.transferLength, c.at("transfer").get<std::uint32_t>());
    // A request has a data buffer exactly when it has a direction, so a command without data must
    // not pass the caller's buffer along.
    EXPECT_EQ(r.record.hasData(), r.direction != QyrDIF::SCSI_DIRECTION_NONE);
    // What the command keeps of the CDB, and what the trace shows: the secrets as 00.
    const Bytes recorded = c.contains("recorded") ? hexBytes(c.at("recorded")) : cdb;
    // The command's array is longer than most CDBs, so just the bytes the CDB occupies are
    // compared. The CDB as sent was checked above; this is the copy that may be kept.
    EXPECT_EQ(Bytes(b.command.cdb.begin(), b.command.cdb.begin() + static_cast<std::ptrdiff_t>(cdb.size())), recorded);
    EXPECT_EQ(b.protocol(), RW_TRACE_SCSI_CDB);
    // Exactly one chunk: a second one, or one holding the bytes as sent, would put a secret into
    // the trace.
    EXPECT_EQ(b.chunks(), std::vector<Bytes>{recorded});
    // Turns the operation's name back into its enumerator by searching the name table, so it can
    // be matched with the encoder's rows.
    for (std::size_t i = 0; i < static_cast<std::size_t>(RwOperation::Count); ++i)
      if (kRwOperationNames[i] == c.at("op").get<std::string>()) covered.insert(static_cast<RwOperation>(i));
  }
  for (const Yub2Row& row : CYub2::cdbRows())
    EXPECT_TRUE(covered.contains(row.operation)) << rwOperationName(row.operation) << " has no golden case";
  // The loop above shows that no row lacks a case; equal sizes then show that no case lacks a row.
  EXPECT_EQ(covered.size(), CYub2::cdbRows().size());
}

TEST_F(Yub2Encoder, EachOneBitSwitchDrivesOnlyItsBitAndSendsNoData) {
  // Names from the encoder's table and from the golden file are gathered apart and compared at the
  // end, so a switch missing on either side fails.
  std::set<std::string> tabled;
  for (const Yub2SwitchBit& row : CYub2::switchBits()) tabled.emplace(rwOperationName(row.operation));
  std::set<std::string> typed;
  for (const json& row : golden().at("switchBits")) {
    const std::string name = row.at("op");
    SCOPED_TRACE(name);
    typed.insert(name);
    const auto byte = row.at("byte").get<std::size_t>();
    const auto bit = row.at("bit").get<unsigned>();
    // Some switches work in reverse: disabling the power-on self test sets its bit.
    const bool setWhenEnabled = row.at("enabled") == "set";
    // A new device for each switch, or bits left by the switches before it would show up in the
    // expected CDB.
    CYub2 fresh{target};
    Buffers b(512, 18);
    // Enabled (1), disabled (0), and any other value counts as disabled.
    for (const std::uint32_t value : {1u, 0u, 7u, 1u}) {
      // The nested braces form a JSON object, the same as a step in the file: {"op": name, "args":
      // {"value": value}}.
      ASSERT_EQ(run(fresh, b.reset(), {{"op", name}, {"args", {{"value", value}}}}), RW_STATUS_NO_ERROR);
      // The bit is set when both sides agree. For a switch that clears its bit when enabled, value
      // 0 gives false == false and so a set bit, and value 1 gives true == false and a clear one.
      const Bytes want = featureCdb(byte, bit, (value == 1) == setWhenEnabled);
      EXPECT_EQ(sentCdb(), want) << "value " << value;
      EXPECT_EQ(kept(fresh), want);
      const QyrDIF::ScsiRequest& r = target->last();
      EXPECT_EQ(r.direction, QyrDIF::SCSI_DIRECTION_NONE);
      // The buffers offer 512 bytes, yet the request must ask for none.
      EXPECT_EQ(r.record.transferLength, 0u);
      EXPECT_FALSE(r.record.hasData());
      EXPECT_EQ(b.chunks(), std::vector<Bytes>{want});
    }
  }
  EXPECT_EQ(typed, tabled);
}

TEST_F(Yub2Encoder, SwitchSequencesLeaveEachChangeForTheNext) {
  for (const json& sequence : golden().at("switchSequences")) {
    SCOPED_TRACE(sequence.at("name").get<std::string>());
    // Sequences are independent of each other; within one, the device carries the bits from step
    // to step.
    CYub2 fresh{target};
    EXPECT_EQ(kept(fresh), featureCdb());  // F2h and nine zero bytes
    Buffers b(512, 18);
    for (const json& step : sequence.at("steps")) {
      SCOPED_TRACE(step.dump());
      ASSERT_EQ(run(fresh, b.reset(), step), RW_STATUS_NO_ERROR);
      EXPECT_EQ(sentCdb(), hexBytes(step.at("cdb")));
      // The kept CDB must equal the sent one after each step, as the next change is made on top of
      // it.
      EXPECT_EQ(kept(fresh), hexBytes(step.at("cdb")));
    }
  }
}

// Follows one device through a success, a check condition and a time-out, and shows that its kept
// CDB gathers the changes of all three.
TEST_F(Yub2Encoder, AFailedSendKeepsTheChangeAndTheStatusBufferIsNotCleared) {
  Buffers b(512, 18);
  std::fill(b.status.begin(), b.status.end(), std::uint8_t{0xAA});
  ASSERT_EQ(device.SetPFast(b.reset(), {.PF = 1}), RW_STATUS_NO_ERROR);
  // A success brings no sense data, so the caller's bytes stay as they were; a clear buffer is no
  // sign of success.
  EXPECT_EQ(b.status, Bytes(18, 0xAA));

  // A check condition: its sense in the status buffer.
  target->result = QyrDIF::SCSI_ERROR_NOT_GOOD_STATUS;
  target->scsiStatus = QyrDIF::STATUS_CHECK_CONDITION;
  // Fixed-format sense: the key 5h in byte 2, ten more bytes announced in byte 7, and the code
  // 24h/00h in bytes 12 and 13.
  target->sense = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(device.SetMRBiasChop(b.reset(), {.B = 0}), RW_STATUS_NOT_GOOD_STATUS);
  EXPECT_EQ(b.status[2], 0x05);
  EXPECT_EQ(b.status[12], 0x24);
  // 40h from PFast plus 04h from this switch, which sets its bit when disabled: 44h in byte 1,
  // although the drive refused the command.
  EXPECT_EQ(kept(device), hexBytes("F2 44 00 00 00 00 00 00 00 00"));
  target->result = QyrDIF::SCSI_TIMEOUT_ERROR;
  EXPECT_EQ(device.SetEnableSpinup(b.reset(), {.ES = 1}), RW_STATUS_TIMEOUT_ERROR);
  // Byte 8 gains 02h while byte 1 keeps 44h, so neither failure rolled anything back.
  EXPECT_EQ(kept(device), hexBytes("F2 44 00 00 00 00 00 00 02 00"));
}

// Calls the operations one by one with default arguments and sorts them by the status that comes
// back. That status, supports() and the typed list must agree.
TEST_F(Yub2Encoder, EveryOperationTheFamilyLacksAnswersNotSupportedUnsentAndKeepsTheCdb) {
  std::set<std::string> want;
  for (const json& name : golden().at("unsupported")) want.insert(name.get<std::string>());
  // The file stands for the whole ATA group with this one phrase; it is taken out and replaced by
  // the real names, so a new Ata operation is expected without editing the list.
  ASSERT_TRUE(want.erase("every Ata operation"));
  for (std::string_view name : kRwOperationNames)
    if (name.starts_with("Ata")) want.emplace(name);

  Buffers b(4096, 18);
  // Gives the kept CDB a bit to lose; with the starting CDB, an operation that reset it would go
  // unnoticed.
  ASSERT_EQ(device.SetPFast(b.reset(), {.PF = 1}), RW_STATUS_NO_ERROR);
  std::set<std::string> got;
  for (std::size_t i = 0; i < static_cast<std::size_t>(RwOperation::Count); ++i) {
    const auto operation = static_cast<RwOperation>(i);
    // Taken anew for each operation, as the supported ones in between do send and may change the
    // kept CDB.
    const std::size_t sent = target->sent.size();
    const Bytes before = kept(device);
    RwCommand& command = b.reset();
    const std::uint8_t status = callWithDefaults(device, operation, command);
    const std::string name(kRwOperationNames[i]);
    // Checks both directions: no unsupported operation gets another status, and no supported one
    // claims to be unsupported.
    EXPECT_EQ(status == RW_STATUS_COMMAND_NOT_SUPPORTED, !CYub2::supports(operation)) << name;
    if (status != RW_STATUS_COMMAND_NOT_SUPPORTED) continue;
    got.insert(name);
    EXPECT_EQ(target->sent.size(), sent) << name;
    EXPECT_EQ(command.traceLength, 0u) << name;
    // Refused before encoding began, so the command holds no half-built CDB that a caller could
    // take for a sent one.
    EXPECT_EQ(command.cdb, (std::array<std::uint8_t, 16>{})) << name;
    EXPECT_EQ(kept(device), before) << name;
  }
  // Equal sets, so an operation that gains or loses support fails here until the typed list is
  // changed.
  EXPECT_EQ(got, want);

  // The own interface, and what stays the carrier's.
  EXPECT_EQ(device.IsScsiDevice(), 1);
  // This family puts its commands straight into CDBs, so there is no packet header to build and no
  // reply header to judge.
  EXPECT_EQ(device.buildPacketHeader(b.reset(), 8), nullptr);
  EXPECT_EQ(device.checkResponseHeader({}), 0u);
  EXPECT_EQ(device.executeTaskFile(b.reset(), {}), RW_STATUS_COMMAND_NOT_SUPPORTED);
  EXPECT_EQ(device.reservedOperation1(b.reset()), RW_STATUS_COMMAND_NOT_SUPPORTED);
  EXPECT_EQ(device.reservedOperation2(b.reset()), RW_STATUS_COMMAND_NOT_SUPPORTED);
  ExecuteCdbArgs read{};
  // READ (10) of one block at LBA 1: the address is in bytes 2 to 5 and the count in bytes 7 and
  // 8.
  read.cdb = {0x28, 0, 0, 0, 0, 1, 0, 0, 1, 0};
  ASSERT_EQ(device.ExecuteCdb10(b.reset(), read), RW_STATUS_NO_ERROR);
  EXPECT_EQ(target->last().direction, QyrDIF::SCSI_DIRECTION_IN);
  ASSERT_EQ(device.DownloadFirmware(b.reset(), {.Mode = 7, .Length = 512}), RW_STATUS_NO_ERROR);
  // WRITE BUFFER in mode 7; the length 512 is 000200h in bytes 6 to 8.
  EXPECT_EQ(sentCdb(), hexBytes("3B 07 00 00 00 00 00 02 00 00"));
}

TEST_F(Yub2Encoder, UnlockWithoutItsSettingAndOnAProtectedDriveIsNotSent) {
  Buffers b(512, 18);
  // Settings that are present but empty, so the missing unlock bytes are the single reason for the
  // refusal.
  platform::setVendorSettings(platform::VendorSettings{});
  EXPECT_EQ(device.UnlockUnit(b.reset(), {.lun = 1}), RW_STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(target->sent.empty());
  EXPECT_EQ(b.command.traceLength, 0u);

  // No vendor CDB is on a protected drive's allow-list; a switch's change stays.
  SetUp();
  target->setWritable(false);
  // The unlock bytes are back by now, so this status comes from the write protection and not from
  // the missing setting.
  EXPECT_EQ(device.UnlockUnit(b.reset(), {.lun = 1}), RW_STATUS_ERROR_TARGET_WRITE_PROTECTED);
  EXPECT_EQ(device.ReadETF(b.reset(), {}), RW_STATUS_ERROR_TARGET_WRITE_PROTECTED);
  EXPECT_EQ(device.PhysicalSeek(b.reset(), {}), RW_STATUS_ERROR_TARGET_WRITE_PROTECTED);
  EXPECT_EQ(device.SetPFast(b.reset(), {.PF = 1}), RW_STATUS_ERROR_TARGET_WRITE_PROTECTED);
  EXPECT_TRUE(target->sent.empty());
  // The switch was refused unsent, yet its bit is kept and will go out with the next switch that
  // is allowed.
  EXPECT_EQ(kept(device), hexBytes("F2 40 00 00 00 00 00 00 00 00"));
}

// Two sessions sharing one device switch different features at once: every CDB
// the drive gets holds the sender's change and the other session's last one.
TEST(Yub2Sharing, TwoSessionsTogglingDifferentSwitchesLoseNoChange) {
  auto d = descriptor();
  auto target = std::make_shared<RecordingScsi>(*d);
  CYub2 device{target};
  ASSERT_EQ(device.acquire(), 2);
  constexpr std::uint32_t kToggles = 200;
  // The time-out tells the sessions' requests apart; value i of each is i % 2.
  std::thread pfast([&] {
    // No data buffer, as switches transfer nothing.
    Buffers b(0, 18, 0);
    for (std::uint32_t i = 0; i < kToggles; ++i) {
      // Set after reset() and on the command it returns, so that the mark is in place for this
      // request.
      b.reset().timeout = 1;
      device.SetPFast(b.command, {.PF = i % 2});
    }
  });
  std::thread spinup([&] {
    Buffers b(0, 18, 0);
    for (std::uint32_t i = 0; i < kToggles; ++i) {
      b.reset().timeout = 2;
      device.SetEnableSpinup(b.command, {.ES = i % 2});
    }
  });
  pfast.join();
  spinup.join();
  // Two sessions of 200 switches; a lost or repeated request would also upset the count of values
  // below.
  ASSERT_EQ(target->sent.size(), 2u * kToggles);
  // Indexed by the session number 1 or 2, so the first element stays unused.
  std::uint32_t sentBy[3] = {0, 0, 0};
  bool pfastOn = false, spinupOn = false;
  for (const RecordingScsi::Sent& sent : target->sent) {
    const std::uint32_t session = sent.request.record.timeoutSeconds;
    // Stops before an unknown number could index past the array.
    ASSERT_TRUE(session == 1 || session == 2);
    // The count before the increment is the sender's loop index: its first request carried 0, its
    // second 1, and so on.
    const bool value = sentBy[session]++ % 2 == 1;
    (session == 1 ? pfastOn : spinupOn) = value;
    const std::uint8_t* cdb = sent.request.cdb;
    // Both bits are checked on each request, whoever sent it, so a change overwritten by the other
    // session shows at the first CDB that lacks it.
    EXPECT_EQ((cdb[1] & 0x40) != 0, pfastOn);
    EXPECT_EQ((cdb[8] & 0x02) != 0, spinupOn);
  }
  // Each session's last value was 1: both bits set.
  EXPECT_EQ(device.featureControlCdb(), (CYub2::FeatureCdb{0xF2, 0x40, 0, 0, 0, 0, 0, 0, 0x02, 0}));
  // The second user has left and the one from construction remains.
  EXPECT_EQ(device.release(), 1);
}
