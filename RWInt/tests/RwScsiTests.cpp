// The SCSI carrier against a recording target: each standard operation's CDB,
// direction and transfer length, caller-built CDBs, the retrieve correction, the
// packet transfers and the request steps an encoder's exchange is built on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RWInt/tests/RwTestSupport.h"
#include "platform/VendorSettings.h"

using namespace rwtest;
using QyrDIF::SCSI_DIRECTION_IN;
using QyrDIF::SCSI_DIRECTION_NONE;
using QyrDIF::SCSI_DIRECTION_OUT;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The fixture joins a carrier to a target that records requests instead of running them. A test
// sets the target's result, status, sense or data, calls the carrier, then reads the request from
// the target and the outcome from the command in b. The default buffers hold 4096 data bytes and
// 32 status bytes, which many expected values below rest on.
class ScsiCarrier : public ::testing::Test {
 protected:
  // Empty settings carry no packet signature. The packet test counts on this for its first two
  // refusals.
  void SetUp() override { platform::setVendorSettings(platform::VendorSettings{}); }
  void TearDown() override { platform::setVendorSettings(std::nullopt); }

  std::unique_ptr<COSDeviceDescriptor> d = descriptor();
  // The fixture has to hold the target itself, because a carrier does not keep it alive.
  std::shared_ptr<RecordingScsi> target = std::make_shared<RecordingScsi>(*d);
  ScsiDevice device{target};
  Buffers b;

  // Exactly cdbLength bytes are copied, so comparing the result with an expected CDB checks its
  // length as well as its contents.
  Bytes sentCdb() const {
    const QyrDIF::ScsiRequest& r = target->last();
    return Bytes(r.cdb, r.cdb + r.cdbLength);
  }
};

// An encoder's view of the request steps.
class StepDevice final : public ScsiDevice {
 public:
  // CRwDevice is a virtual base, so the most derived class must initialize it itself; the call
  // made by ScsiDevice is ignored here.
  explicit StepDevice(QyrDIF::TargetRef t) : CRwDevice(t), ScsiDevice(t) {}
  using CRwScsi::completeRequest;
  using CRwScsi::prepareRequest;
};

}  // namespace

TEST_F(ScsiCarrier, EachStandardOperationSendsItsCdbDirectionAndLength) {
  struct Case {
    const char* name;
    std::function<std::uint8_t(ScsiDevice&, RwCommand&)> call;
    Bytes cdb;
    std::uint32_t direction;
    std::uint32_t transfer;
  };
  using D = ScsiDevice;
  using C = RwCommand;
  // The transfer length comes from the arguments where they give an allocation or list length.
  // Write6, Write10 and the two long commands keep the command's own 4096 instead, whatever their
  // block or byte count. Values too wide for their field are cut: LBA 0x3ABCDE leaves 0x1A in byte
  // 1 of Read6, since only 21 bits fit. Flags are joined in byte 1, as in Read10, where DPO 0x10,
  // FUA 0x08 and RelAddr 0x01 make 0x19.
  const Case cases[] = {
      {"TestUnitReady", [](D& d, C& c) { return d.TestUnitReady(c, {}); }, {0, 0, 0, 0, 0, 0}, SCSI_DIRECTION_NONE, 0},
      {"RequestSense",
       [](D& d, C& c) { return d.RequestSense(c, {.descriptorFormat = 1, .allocationLength = 18}); },
       {0x03, 0x01, 0, 0, 18, 0},
       SCSI_DIRECTION_IN,
       18},
      {"Inquiry",
       [](D& d, C& c) { return d.Inquiry(c, {.pageCode = 0x80, .allocationLength = 0xFF, .EVPD = 1, .CmdDt = 1}); },
       {0x12, 0x03, 0x80, 0, 0xFF, 0},
       SCSI_DIRECTION_IN,
       255},
      {"Read6, 21-bit LBA",
       [](D& d, C& c) { return d.Read6(c, {.LBA = 0x3ABCDE, .Len = 4}); },
       {0x08, 0x1A, 0xBC, 0xDE, 4, 0},
       SCSI_DIRECTION_IN,
       2048},
      {"Read10",
       [](D& d, C& c) { return d.Read10(c, {.LBA = 0x01020304, .Len = 3, .DPO = 1, .FUA = 1, .RelAddr = 1}); },
       {0x28, 0x19, 1, 2, 3, 4, 0, 0, 3, 0},
       SCSI_DIRECTION_IN,
       1536},
      {"ReadLong10",
       [](D& d, C& c) { return d.ReadLong10(c, {.LBA = 7, .byteCount = 516, .correct = 1}); },
       {0x3E, 0x02, 0, 0, 0, 7, 0, 0x02, 0x04, 0},
       SCSI_DIRECTION_IN,
       4096},
      {"ReadBufferCmd",
       [](D& d, C& c) {
         // Mode bits above the field are dropped: 0x22 is sent as 0x02, and 0x17 as 0x07 in
         // WriteBufferCmd. Offset and length take three bytes each, high byte first.
         return d.ReadBufferCmd(c, {.Mode = 0x22, .BufferID = 1, .BufferOffset = 0x010203, .Length = 512});
       },
       {0x3C, 0x02, 0x01, 0x01, 0x02, 0x03, 0x00, 0x02, 0x00, 0},
       SCSI_DIRECTION_IN,
       512},
      {"Write6",
       [](D& d, C& c) { return d.Write6(c, {.LBA = 5, .Len = 1}); },
       {0x0A, 0, 0, 5, 1, 0},
       SCSI_DIRECTION_OUT,
       4096},
      {"Write10",
       [](D& d, C& c) { return d.Write10(c, {.LBA = 9, .Len = 2, .DPO = 1, .EBP = 1}); },
       {0x2A, 0x14, 0, 0, 0, 9, 0, 0, 2, 0},
       SCSI_DIRECTION_OUT,
       4096},
      {"WriteLong10",
       [](D& d, C& c) { return d.WriteLong10(c, {.LBA = 9, .byteCount = 520, .correct = 1, .RelAddr = 1}); },
       {0x3F, 0x01, 0, 0, 0, 9, 0, 0x02, 0x08, 0},
       SCSI_DIRECTION_OUT,
       4096},
      {"WriteBufferCmd",
       [](D& d, C& c) { return d.WriteBufferCmd(c, {.Mode = 0x17, .BufferOffset = 0x200, .Length = 0x400}); },
       {0x3B, 0x07, 0, 0, 0x02, 0, 0, 0x04, 0, 0},
       SCSI_DIRECTION_OUT,
       1024},
      {"StartStopUnit",
       [](D& d, C& c) { return d.StartStopUnit(c, {.immediate = 1, .start = 1}); },
       {0x1B, 0x01, 0, 0, 0x01, 0},
       SCSI_DIRECTION_NONE,
       0},
      {"ReadCapacity10",
       [](D& d, C& c) { return d.ReadCapacity10(c, {.RelAddr = 1, .LBA = 0x10, .PMI = 1}); },
       {0x25, 0x01, 0, 0, 0, 0x10, 0, 0, 0x01, 0},
       SCSI_DIRECTION_IN,
       8},
      {"ModeSense6, the length's low byte",
       [](D& d, C& c) {
         // 300 is 0x12C, so the CDB can carry only 0x2C while the transfer stays at 300. Byte 2
         // joins PC 2, shifted to 0x80, with the low six bits of page 0x48, giving 0x88. LLBAA
         // leaves no mark, as the six-byte form has no place for it.
         return d.ModeSense6(
             c, {.pageCode = 0x48, .allocationLength = 300, .subPageCode = 1, .DBD = 1, .LLBAA = 1, .PC = 2});
       },
       {0x1A, 0x08, 0x88, 0x01, 0x2C, 0},
       SCSI_DIRECTION_IN,
       300},
      {"ModeSense10",
       [](D& d, C& c) {
         // The ten-byte form does carry LLBAA: 0x10 with DBD 0x08 gives 0x18. The length 0x234
         // fits whole in bytes 7 and 8.
         return d.ModeSense10(
             c, {.pageCode = 0x3F, .allocationLength = 0x234, .subPageCode = 0xFF, .DBD = 1, .LLBAA = 1, .PC = 3});
       },
       {0x5A, 0x18, 0xFF, 0xFF, 0, 0, 0, 0x02, 0x34, 0},
       SCSI_DIRECTION_IN,
       0x234},
      {"ModeSelect6",
       [](D& d, C& c) { return d.ModeSelect6(c, {.parameterListLen = 0x118, .PF = 1, .SP = 1}); },
       {0x15, 0x11, 0, 0, 0x18, 0},
       SCSI_DIRECTION_OUT,
       0x118},
      {"ModeSelect10",
       [](D& d, C& c) { return d.ModeSelect10(c, {.parameterListLen = 0x120, .PF = 1}); },
       {0x55, 0x10, 0, 0, 0, 0, 0, 0x01, 0x20, 0},
       SCSI_DIRECTION_OUT,
       0x120},
      {"SendDiagnostic with a list",
       [](D& d, C& c) {
         // Byte 1 is the self-test code 5 shifted to 0xA0, plus PF 0x10, DevOffL 0x02 and UnitOffL
         // 0x01, which makes 0xB3. The list length decides the direction: 14 means data out, and 0
         // in the next case means no data phase.
         return d.SendDiagnostic(c, {.SelfTestCode = 5, .PF = 1, .DevOffL = 1, .UnitOffL = 1, .ParmListLen = 14});
       },
       {0x1D, 0xB3, 0, 0, 14, 0},
       SCSI_DIRECTION_OUT,
       14},
      {"SendDiagnostic without a list has no data phase",
       [](D& d, C& c) { return d.SendDiagnostic(c, {.SelfTest = 1}); },
       {0x1D, 0x04, 0, 0, 0, 0},
       SCSI_DIRECTION_NONE,
       0},
      {"ReceiveDiagnostic",
       [](D& d, C& c) { return d.ReceiveDiagnostic(c, {.PCV = 1, .PageCode = 0x40, .AllocationLen = 32}); },
       {0x1C, 0x01, 0x40, 0, 32, 0},
       SCSI_DIRECTION_IN,
       32},
  };
  for (const Case& c : cases) {
    RwCommand& command = b.reset();
    // Emptying the record first lets the size check below prove that this one call sent exactly
    // one request.
    target->sent.clear();
    ASSERT_EQ(c.call(device, command), RW_STATUS_NO_ERROR) << c.name;
    ASSERT_EQ(target->sent.size(), 1u) << c.name;
    const QyrDIF::ScsiRequest& r = target->last();
    EXPECT_EQ(sentCdb(), c.cdb) << c.name;
    EXPECT_EQ(r.direction, c.direction) << c.name;
    EXPECT_EQ(r.record.transferLength, c.transfer) << c.name;
    // The command has a data buffer in every case, so an operation without a data phase must leave
    // it out of the request.
    EXPECT_EQ(r.record.dataBuffer.data() != nullptr, c.direction != SCSI_DIRECTION_NONE) << c.name;
    // The buffers go out with their real sizes, the status buffer as sense.
    if (c.direction != SCSI_DIRECTION_NONE) {
      EXPECT_EQ(r.record.dataBuffer.size(), 4096u) << c.name;
    }
    // The pointers are compared, not the contents: sense has to land directly in the caller's
    // status buffer.
    EXPECT_EQ(r.record.senseBuffer.data(), b.status.data()) << c.name;
    EXPECT_EQ(r.record.senseAllocation, 32u) << c.name;
    // Only the CDB's own length is compared, because the command's array can be longer than a
    // six-byte CDB.
    EXPECT_EQ(Bytes(command.cdb.begin(), command.cdb.begin() + c.cdb.size()), c.cdb) << c.name;
    EXPECT_EQ(b.protocol(), RW_TRACE_SCSI_CDB) << c.name;
    EXPECT_EQ(b.chunks(), std::vector<Bytes>{c.cdb}) << c.name;
    // Only the counter that matches the direction may move; the other one stays at 0.
    EXPECT_EQ(command.bytesIn, c.direction == SCSI_DIRECTION_IN ? c.transfer : 0u) << c.name;
    EXPECT_EQ(command.bytesOut, c.direction == SCSI_DIRECTION_OUT ? c.transfer : 0u) << c.name;
  }
}

TEST_F(ScsiCarrier, BlockReadsTakeTheirBlocksOnlyBelowTheBufferSize) {
  struct Case {
    const char* name;
    std::size_t buffer;
    std::uint32_t claimed;  // the command's transfer length
    std::function<std::uint8_t(ScsiDevice&, RwCommand&)> call;
    std::uint32_t want;
  };
  // The block length is used only when it is strictly below the buffer size. Two blocks make 1024
  // and are taken; eight make 4096, equal to the buffer, so the claimed 1000 stays. Read6 treats 0
  // as 256 blocks, or 131072 bytes, and its buffer is one block larger than that to stay on the
  // near side of the limit.
  const Case cases[] = {
      {"Read10 below the buffer", 4096, 4096, [](ScsiDevice& d, RwCommand& c) { return d.Read10(c, {.Len = 2}); },
       1024},
      {"Read10 filling the buffer keeps the command's", 4096, 1000,
       [](ScsiDevice& d, RwCommand& c) { return d.Read10(c, {.Len = 8}); }, 1000},
      {"Read10 beyond the buffer keeps the command's", 4096, 4096,
       [](ScsiDevice& d, RwCommand& c) { return d.Read10(c, {.Len = 100}); }, 4096},
      {"Read6 of 0 is 256 blocks", 256 * 512 + 512, 256 * 512 + 512,
       [](ScsiDevice& d, RwCommand& c) { return d.Read6(c, {.Len = 0}); }, 256 * 512},
      {"Read6 of 0 in a smaller buffer keeps the command's", 4096, 4096,
       [](ScsiDevice& d, RwCommand& c) { return d.Read6(c, {.Len = 0}); }, 4096},
  };
  for (const Case& c : cases) {
    Buffers own(c.buffer);
    // The claim is set apart from the buffer's size, so the results show which of the two was
    // used.
    own.command.transferLength = c.claimed;
    target->sent.clear();
    EXPECT_EQ(c.call(device, own.command), RW_STATUS_NO_ERROR) << c.name;
    ASSERT_EQ(target->sent.size(), 1u) << c.name;
    EXPECT_EQ(target->last().record.transferLength, c.want) << c.name;
  }
}

TEST_F(ScsiCarrier, CallerBuiltCdbsTakeTheirDirectionFromTheOpcode) {
  struct Case {
    std::uint8_t opcode;
    std::uint32_t direction;
  };
  // The opcode alone decides. 0x1D goes out as a write even though its list length is 0 here,
  // unlike SendDiagnostic, which drops the data phase for an empty list.
  const Case cases[] = {{0x28, SCSI_DIRECTION_IN},   {0x2A, SCSI_DIRECTION_OUT},  {0x35, SCSI_DIRECTION_NONE},
                        {0x00, SCSI_DIRECTION_NONE}, {0x1B, SCSI_DIRECTION_NONE}, {0x1D, SCSI_DIRECTION_OUT},
                        {0xE1, SCSI_DIRECTION_IN},   {0xFA, SCSI_DIRECTION_OUT}};
  for (const Case& c : cases) {
    target->sent.clear();
    ExecuteCdbArgs args{};
    // The two 0xEE bytes lie past the tenth and would show up in the request if too much were
    // copied.
    args.cdb = {c.opcode, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0xEE, 0xEE};
    ASSERT_EQ(device.ExecuteCdb10(b.reset(), args), RW_STATUS_NO_ERROR) << int{c.opcode};
    EXPECT_EQ(target->last().direction, c.direction) << int{c.opcode};
    EXPECT_EQ(target->last().cdbLength, 10) << int{c.opcode};
    EXPECT_EQ(target->last().cdb[10], 0) << "only ten bytes are taken";
  }
  ExecuteCdbArgs six{};
  six.cdb = {0x12, 0, 0, 0, 36, 0, 0xEE};
  ASSERT_EQ(device.ExecuteCdb6(b.reset(), six), RW_STATUS_NO_ERROR);
  EXPECT_EQ(sentCdb(), (Bytes{0x12, 0, 0, 0, 36, 0}));

  // The override's buffer replaces the command's, with its own size; a pointer
  // with length 0 is ignored.
  std::vector<std::uint8_t> own(600, 0x5A);
  ExecuteCdbArgs write{};
  write.cdb = {0x2A, 0, 0, 0, 0, 1, 0, 0, 1};
  write.data = own;
  // The override has 600 bytes but sends 512, so the allocation and the transfer length can be
  // told apart.
  write.dataLength = 512;
  ASSERT_EQ(device.ExecuteCdb10(b.reset(), write), RW_STATUS_NO_ERROR);
  EXPECT_EQ(target->last().record.dataBuffer.data(), own.data());
  EXPECT_EQ(target->last().record.dataAllocation, 600u);
  EXPECT_EQ(target->sent.back().dataOut, Bytes(512, 0x5A));
  write.dataLength = 0;
  ASSERT_EQ(device.ExecuteCdb10(b.reset(), write), RW_STATUS_NO_ERROR);
  EXPECT_EQ(target->last().record.dataBuffer.data(), b.data.data());
  EXPECT_EQ(target->last().record.transferLength, 4096u);
  // A length beyond the override's buffer never reaches the target.
  target->sent.clear();
  // One byte more than the override's 600 is the smallest length that must be refused.
  write.dataLength = 601;
  EXPECT_EQ(device.ExecuteCdb10(b.reset(), write), RW_STATUS_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION);
  EXPECT_TRUE(target->sent.empty());
}

TEST_F(ScsiCarrier, ARetrieveTheTransportFailedIsTakenWhenItsResponseArrivedWhole) {
  // A response header: ports 1 and 1, 16 bytes of payload, type 'r'.
  Bytes response(64, 0);
  // Ports and length are stored low byte first, and the length counts only what follows the 8-byte
  // header. The whole response is thus 8 + 16 = 24 bytes, and the type letter is the first byte of
  // the payload.
  response[0] = 1;
  response[2] = 1;
  response[4] = 16;
  response[8] = 'r';
  struct Case {
    const char* name;
    std::uint32_t result, scsiStatus;
    std::uint32_t transfer;
    std::uint8_t responseLengthHigh;  // byte 7 of the header
    char type;
    std::uint8_t want;
    std::uint32_t wantIn;
  };
  // A failed retrieve is accepted when three things hold: the result is 30 or 19 with status 0, or
  // 14 with status 0xFF; the type is 'r'; and header plus payload fit in the transfer. With a
  // transfer of 20, the 24 bytes do not fit, so the bus error stands.
  const Case cases[] = {
      {"bus error, status 0", 30, 0, 64, 0, 'r', RW_STATUS_NO_ERROR, 24},
      {"fatal error, status 0", 19, 0, 64, 0, 'r', RW_STATUS_NO_ERROR, 24},
      {"operation failure without status", 14, 0xFF, 64, 0, 'r', RW_STATUS_NO_ERROR, 24},
      {"operation failure with a status", 14, 0, 64, 0, 'r', RW_STATUS_OPERATION_FAILURE, 0},
      {"bus error with a status", 30, 2, 64, 0, 'r', RW_STATUS_BUS_ERROR, 0},
      {"no 'r' header", 30, 0, 64, 0, 's', RW_STATUS_BUS_ERROR, 0},
      {"a response longer than the transfer", 30, 0, 20, 0, 'r', RW_STATUS_BUS_ERROR, 0},
      {"a length that wraps in 32 bits", 30, 0, 64, 0xFF, 'r', RW_STATUS_BUS_ERROR, 0},
  };
  for (const Case& c : cases) {
    Bytes answer = response;
    answer[8] = static_cast<std::uint8_t>(c.type);
    // Added in 32 bits, 0xFFFFFFFF + 8 wraps to 7, which would seem to fit in 64 bytes. The sum
    // has to be made in a wider type or checked another way.
    if (c.responseLengthHigh != 0) answer[4] = answer[5] = answer[6] = answer[7] = 0xFF;  // 0xFFFFFFFF + 8
    target->dataIn = answer;
    target->result = c.result;
    target->scsiStatus = c.scsiStatus;
    // The target reports no bytes moved, so the 24 expected in bytesIn can come only from the
    // response header.
    target->transferred = 0;
    RwCommand& command = b.reset();
    ExecuteCdbArgs args{};
    args.cdb = {0xE1, 0, 0, 0, 0, 0, 0, 0, 0};
    args.cdb[4] = static_cast<std::uint8_t>(c.transfer);
    command.transferLength = c.transfer;
    EXPECT_EQ(device.ExecuteCdb10(command, args), c.want) << c.name;
    EXPECT_EQ(command.bytesIn, c.wantIn) << c.name;
    // The payload length is recorded whether or not the response is accepted, even for the wrong
    // type letter.
    EXPECT_EQ(command.responsePacketLength, c.responseLengthHigh != 0 ? 0xFFFFFFFFu : 16u) << c.name;
    // The CDB, then the response as far as its length says, at most 64 bytes.
    const std::vector<Bytes> chunks = b.chunks();
    ASSERT_EQ(chunks.size(), 2u) << c.name;
    EXPECT_EQ(chunks[0].size(), 10u) << c.name;
    // The trace is not bound by the transfer: the case with a transfer of 20 still records 24
    // bytes.
    EXPECT_EQ(chunks[1].size(), c.responseLengthHigh != 0 ? 64u : 24u) << c.name;
  }
}

TEST_F(ScsiCarrier, ThePacketTransfersCarryTheSignatureOrAreNotSent) {
  RwCommand& command = b.reset();
  // The flags appear in byte 5 of the retrieve's CDB, while the send leaves that byte 0.
  command.packetFlags = 3;
  EXPECT_EQ(device.SendPacket(command, {.byteCount = 24}), RW_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(device.RetrievePacket(command, {.byteCount = 24}), RW_STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(target->sent.empty());
  // The refusal comes before tracing starts, so a command that was not sent leaves no trace.
  EXPECT_EQ(command.traceLength, 0u);

  platform::VendorSettings settings;
  settings.vtrpSignature = std::array<std::uint8_t, 2>{0x5A, 0xC3};
  platform::setVendorSettings(settings);
  ASSERT_EQ(device.SendPacket(command, {.byteCount = 0x0124}), RW_STATUS_NO_ERROR);
  // The byte count is big-endian in bytes 3 and 4, and the signature follows in bytes 6 and 7.
  EXPECT_EQ(sentCdb(), (Bytes{0xE0, 0, 0, 0x01, 0x24, 0, 0x5A, 0xC3, 0, 0}));
  EXPECT_EQ(target->last().direction, SCSI_DIRECTION_OUT);
  EXPECT_EQ(target->last().record.transferLength, 0x124u);
  ASSERT_EQ(device.RetrievePacket(command, {.byteCount = 512}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(sentCdb(), (Bytes{0xE1, 0, 0, 0x02, 0, 3, 0x5A, 0xC3, 0, 0}));
  EXPECT_EQ(target->last().direction, SCSI_DIRECTION_IN);
  // The single transfers are not completed: the exchange that uses them counts.
  EXPECT_EQ(command.bytesIn, 0u);
  EXPECT_EQ(command.bytesOut, 0u);
}

TEST_F(ScsiCarrier, DownloadFirmwareRunsTheDevicesOwnWriteBuffer) {
  class Overriding final : public ScsiDevice {
   public:
    explicit Overriding(QyrDIF::TargetRef t) : CRwDevice(t), ScsiDevice(t) {}
    // The override sends nothing and returns a code of its own. Getting that code back from
    // DownloadFirmware proves that the call went through the virtual method and that its result
    // was passed on unchanged.
    std::uint8_t WriteBufferCmd(RwCommand&, const BufferArgs& args) override {
      seenMode = args.Mode;
      return RW_STATUS_VORM_CMD_ERROR;
    }
    int seenMode = -1;
  };
  Overriding encoder{target};
  EXPECT_EQ(encoder.DownloadFirmware(b.reset(), {.Mode = 7, .Length = 512}), RW_STATUS_VORM_CMD_ERROR);
  EXPECT_EQ(encoder.seenMode, 7);
  EXPECT_TRUE(target->sent.empty());
  // Without an override the same call reaches the target as WRITE BUFFER, with the mode in byte 1
  // and 1024 as 0x000400 in bytes 6 to 8.
  ASSERT_EQ(device.DownloadFirmware(b.reset(), {.Mode = 5, .Length = 1024}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(sentCdb(), (Bytes{0x3B, 0x05, 0, 0, 0, 0, 0, 0x04, 0, 0}));
}

TEST_F(ScsiCarrier, SenseAndResultsComeBackThroughTheScsiRows) {
  target->result = QyrDIF::SCSI_ERROR_NOT_GOOD_STATUS;
  target->scsiStatus = 2;
  // This is fixed-format sense: key 3 in byte 2 and the additional code 0x11 in byte 12, 14 bytes
  // in all.
  target->sense = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0};
  target->microseconds = 12.5;
  b.status.assign(b.status.size(), 0xAA);
  RwCommand& command = b.reset();
  // Byte 20, checked below, lies beyond both the 18 bytes claimed here and the 14 bytes of sense,
  // so a 0 there can only come from clearing the whole buffer.
  command.statusLength = 18;
  EXPECT_EQ(device.Read10(command, {.LBA = 5, .Len = 1}), RW_STATUS_NOT_GOOD_STATUS);
  EXPECT_EQ(b.status[2], 0x03);
  EXPECT_EQ(b.status[12], 0x11);
  EXPECT_EQ(b.status[20], 0) << "the status buffer is cleared before the command";
  EXPECT_EQ(command.cdb[0], 0x28);
  EXPECT_DOUBLE_EQ(command.commandTime, 12.5);
  // A result without a row of its own must turn into the unknown status, not pass through as a raw
  // number.
  target->result = 33;  // beyond the SCSI rows
  EXPECT_EQ(device.TestUnitReady(b.reset(), {}), RW_STATUS_UNKNOWN);
}

TEST_F(ScsiCarrier, TheRequestStepsReadPacketHeadersOnlyFromBytesTheBufferHolds) {
  StepDevice steps{target};
  // A send prepared with E0h already in the CDB: the header's length, a packet trace.
  Bytes packet(40, 0);
  packet[0] = packet[2] = 1;
  packet[4] = 100;  // more than the buffer holds
  Buffers own(40);
  std::copy(packet.begin(), packet.end(), own.data.begin());
  QyrDIF::ScsiRequest send;
  // The opcode has to be in the request before prepareRequest runs, because that is how the step
  // recognizes a packet transfer.
  send.cdb[0] = 0xE0;
  steps.prepareRequest(own.command, send);
  // The length is recorded as the header states it, although only 40 bytes are there. What is
  // traced is the smallest of 108 (header and payload), the limit of 64 and the buffer's 40.
  EXPECT_EQ(own.command.requestPacketLength, 100u);
  EXPECT_EQ(own.protocol(), RW_TRACE_PACKET_OVER_SCSI);
  ASSERT_EQ(own.chunks().size(), 1u);
  EXPECT_EQ(own.chunks()[0].size(), 40u);  // the buffer's 40 bytes, not 108 or 64
  EXPECT_EQ(send.record.dataBuffer.size(), 40u);
  EXPECT_EQ(send.record.cdbCopyOut.data(), own.command.cdb.data());

  // A buffer too short for a header: no length is read, no packet bytes traced.
  Buffers tiny(6);
  // The 7 is a marker: finding it unchanged shows that no length was taken from a buffer shorter
  // than the 8-byte header.
  tiny.command.requestPacketLength = 7;
  QyrDIF::ScsiRequest shortSend;
  shortSend.cdb[0] = 0xE0;
  steps.prepareRequest(tiny.command, shortSend);
  EXPECT_EQ(tiny.command.requestPacketLength, 7u);
  ASSERT_EQ(tiny.chunks().size(), 1u);
  EXPECT_EQ(tiny.chunks()[0].size(), 6u);
  // Nor without any buffer.
  Buffers none(0);
  QyrDIF::ScsiRequest retrieve;
  retrieve.cdb[0] = 0xE1;
  steps.prepareRequest(none.command, retrieve);
  EXPECT_EQ(none.command.traceLength, 0u) << "a retrieve begins no trace";
  // With no buffer there is no response to judge, so the transport's result 30 comes back as it
  // was and the response length stays 0.
  EXPECT_EQ(steps.completeRequest(none.command, retrieve, 30), 30u);
  EXPECT_EQ(none.command.responsePacketLength, 0u);
}
