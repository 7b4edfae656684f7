// The ATA target base and its command set, on a target that records each request
// and answers with the registers a test sets.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QyrDIF/CAta.h"
#include "TransportTestSupport.h"
#include "platform/VendorSettings.h"

using namespace QyrDIF;

namespace {

// One request that got past the checks, kept by value. The record inside still only views the
// caller's buffer, which later calls in a test reuse, so the bytes are copied separately into
// data.
struct Recorded {
  AtaRequest request;
  std::vector<std::uint8_t> data;  // the data-out bytes as they were when sent
};

// Runs the real command-building and decoding code of CAta with no device behind it: execute() is
// the single point where a built request would leave for a drive. A test sets the answer fields
// first, calls an operation, then reads sent.
class RecordingAta final : public CAta {
 public:
  // Starts writable, so the write commands in the operation table reach sent. The protection test
  // turns this off with setWritable().
  explicit RecordingAta(CDeviceDescriptor& descriptor) : CAta(descriptor) { safeToWrite_ = true; }
  std::uint32_t open(std::uint32_t) override { return 0; }
  // The steps follow a fixed order: report the registers, check, record, move data in, answer. A
  // refused request therefore leaves no entry in sent, and an entry's data shows the buffer before
  // the answer overwrites it.
  std::uint32_t execute(AtaRequest& request) override {
    AtaCommandRecord& record = request.record;
    // Done before the check, so the caller's block shows the registers that were built even when
    // the request is then refused.
    if (record.hasSentTaskFile()) std::copy_n(request.registers.begin(), 16, record.sentTaskFile.begin());
    if (const std::uint32_t checked = checkRequest(request); checked != ATA_NO_ERROR) return checked;
    Recorded entry{request, {}};
    // Copies from the start of the buffer whatever the direction, so for a data-in request this
    // holds the buffer's old contents.
    if (record.hasData()) entry.data.assign(record.dataBuffer.begin(), record.dataBuffer.begin() + record.transferLength);
    sent.push_back(entry);
    // The smaller of the two lengths is copied: a 512-byte dataIn answers a 1024-byte read with
    // 512 bytes and leaves the rest of the buffer as it was.
    if (request.direction == ATA_DATAIN && record.hasData())
      std::copy_n(dataIn.begin(), std::min<std::size_t>(dataIn.size(), record.transferLength), record.dataBuffer.begin());
    if (record.hasReturnedTaskFile()) {
      // Starts from the registers as sent, so a register the test does not set comes back
      // unchanged. The pairs in returned are applied last and win even over status and error.
      AtaRegisters answer = request.registers;
      answer[ATA_REG_STATUS] = status;
      answer[ATA_REG_ERROR] = error;
      for (const auto& [index, value] : returned) answer[index] = value;
      std::copy_n(answer.begin(), 16, record.returnedTaskFile.begin());
    }
    // The full length is reported even when status says the command failed, so the byte counters
    // cannot be used here to test partial transfers.
    record.bytesTransferred = record.transferLength;
    record.elapsedTicks = ticks;
    // Independent of the status register. A drive error is result 0 with status 0x51, which the
    // caller has to decode; a nonzero result stands for a request that failed before any drive
    // answer counts.
    return result;
  }
  void setBlockSize(std::uint32_t size) { blockSize_ = size; }
  void setWritable(bool writable) { safeToWrite_ = writable; }

  // Grows by one for each request that passes the checks. Tests clear it before asserting that a
  // refused command sent nothing.
  std::vector<Recorded> sent;
  // 0x50 with error 0 decodes to no error, so a target whose answer is left alone succeeds.
  std::uint8_t status = 0x50, error = 0x00;
  // Register index and value pairs for answers beyond status and error, such as the two LBA bytes
  // that carry the SMART verdict.
  std::vector<std::pair<std::size_t, std::uint8_t>> returned;
  std::vector<std::uint8_t> dataIn;
  std::uint32_t result = ATA_NO_ERROR;
  std::uint64_t ticks = 0;
};

// Backing store for the records a test hands in. The records view these members rather than own
// copies, so a Buffers must outlive the call, and bytes left by one call are still there for the
// next. Its 262144 bytes cover the longest transfer below, 0x0123 * 512 = 148992.
struct Buffers {
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(65536 * 4, 0);
  AtaRegisters sent{}, returned{};
  bool taskFiles = true;  // false: the records name no task-file blocks

  // A length of 0 leaves the data buffer unset, because validation refuses a no-data request that
  // names a buffer. Otherwise bufferSize is the size of the whole store, not the length, so a test
  // of a tight buffer has to lower it itself.
  AtaCommandRecord record(std::uint32_t length) {
    AtaCommandRecord r;
    if (length != 0) {
      r.dataBuffer = data;
      r.bufferSize = static_cast<std::uint32_t>(data.size());
    }
    r.transferLength = length;
    if (taskFiles) {
      r.sentTaskFile = sent;
      r.returnedTaskFile = returned;
    }
    return r;
  }
  // Count and length are separate on purpose: a long read moves 520 bytes for one block, and a
  // verify names blocks but moves none. The assignment through the base reference fills only the
  // common part of the record.
  AtaBlockRecord block(std::uint64_t lba, std::uint32_t count, std::uint32_t length) {
    AtaBlockRecord r;
    static_cast<AtaCommandRecord&>(r) = record(length);
    r.lba = lba;
    r.blockCount = count;
    return r;
  }
  AtaLbaRecord lbaRecord(std::uint64_t lba) {
    AtaLbaRecord r;
    static_cast<AtaCommandRecord&>(r) = record(0);
    r.lba = lba;
    return r;
  }
};

// GoogleTest builds a new fixture for each test, so recorded requests, answers and mode state do
// not carry over from one test to the next.
class AtaTarget : public ::testing::Test {
 protected:
  // Declared before target, which is constructed from it; members are destroyed in reverse order,
  // so the descriptor also outlives the target.
  std::unique_ptr<COSDeviceDescriptor> descriptor = transporttest::targetDescriptor("none");
  RecordingAta target{*descriptor};
  Buffers b;
  // Needs at least one recorded request. The reference points into a vector and dies with the next
  // send or clear, which is why tests that go on sending copy the registers out first.
  const AtaRequest& last() const { return target.sent.back().request; }
};

// One row per operation: what it sends and how its answer is decoded.
struct OperationCase {
  const char* name;
  // Takes the target and buffers as arguments, so a row can be run repeatedly with different
  // answers set in between.
  std::function<std::uint32_t(RecordingAta&, Buffers&)> call;
  std::uint8_t opcode;
  std::uint8_t features;
  std::uint32_t direction;
  std::uint32_t protocol;
  std::uint32_t tfrType;
  std::uint8_t mask;  // 0: no decode
  // Kept apart from direction because the two can differ: smartExecuteOffline sends no data, yet
  // its errors are decoded as those of a data-in command.
  std::uint32_t decodeDirection;
};

constexpr std::uint32_t IN = ATA_DATAIN, OUT = ATA_DATAOUT, NONE = ATA_NODATA;
constexpr std::uint32_t PIO = ATA_PROTOCOL_PIO, DMA = ATA_PROTOCOL_DMA, ND = ATA_PROTOCOL_NON_DATA;

// The expected values are written out by hand for each operation instead of being derived from the
// command set, so a change to an opcode, form or mask there shows up as a mismatch here. A new
// operation needs its own row.
std::vector<OperationCase> operationCases() {
  using R = RecordingAta;
  using B = Buffers;
  // Captured by copy in the rows that use it, since they run after this function has returned and
  // this vector is gone.
  const std::vector<std::uint8_t> password(8, 'p');
  return {
      {"nonData28", [](R& t, B& b) { return t.nonData28(b.record(0), 0x97); }, 0x97, 0, NONE, ND, TFR28, 0, 0},
      {"nonData48", [](R& t, B& b) { return t.nonData48(b.record(0), 0x97); }, 0x97, 0, NONE, ND, TFR48, 0, 0},
      {"pioDataIn28", [](R& t, B& b) { return t.pioDataIn28(b.block(1, 1, 512), 0x20); }, 0x20, 0, IN, PIO, TFR28, 0, 0},
      {"pioDataIn48", [](R& t, B& b) { return t.pioDataIn48(b.block(1, 1, 512), 0x24); }, 0x24, 0, IN, PIO, TFR48, 0, 0},
      {"pioDataOut28", [](R& t, B& b) { return t.pioDataOut28(b.block(1, 1, 512), 0x30); }, 0x30, 0, OUT, PIO, TFR28, 0, 0},
      {"pioDataOut48", [](R& t, B& b) { return t.pioDataOut48(b.block(1, 1, 512), 0x34); }, 0x34, 0, OUT, PIO, TFR48, 0, 0},
      {"dcoCommand C0", [](R& t, B& b) { return t.dcoCommand(b.record(0), 0xC0); }, 0xB1, 0xC0, NONE, PIO, TFR28, 0x04, NONE},
      {"dcoCommand C2", [](R& t, B& b) { return t.dcoCommand(b.record(512), 0xC2); }, 0xB1, 0xC2, IN, PIO, TFR28, 0x04, IN},
      {"dcoCommand C3", [](R& t, B& b) { return t.dcoCommand(b.record(512), 0xC3); }, 0xB1, 0xC3, OUT, PIO, TFR28, 0x04, OUT},
      {"pioDataCommand E4", [](R& t, B& b) { return t.pioDataCommand(b.record(512), 0xE4); }, 0xE4, 0, IN, PIO, TFR28, 0, 0},
      {"pioDataCommand F6", [](R& t, B& b) { return t.pioDataCommand(b.record(512), 0xF6); }, 0xF6, 0, OUT, PIO, TFR28, 0, 0},
      {"pioDataCommand E0", [](R& t, B& b) { return t.pioDataCommand(b.record(0), 0xE0); }, 0xE0, 0, NONE, PIO, TFR28, 0, 0},
      {"nonDataLba28", [](R& t, B& b) { return t.nonDataLba28(b.lbaRecord(5), 0x70); }, 0x70, 0, NONE, ND, TFR28, 0, 0},
      {"nonDataLba48", [](R& t, B& b) { return t.nonDataLba48(b.lbaRecord(5), 0x37); }, 0x37, 0, NONE, ND, TFR48, 0, 0},
      {"nonDataCount", [](R& t, B& b) { return t.nonDataCount(b.record(0), 9, 0xE2); }, 0xE2, 0, NONE, ND, TFR28, 0, 0},
      {"readDma", [](R& t, B& b) { return t.readDma(b.block(1, 1, 512), true); }, 0xC8, 0, IN, DMA, TFR28, 0xFE, IN},
      {"readDma no retry", [](R& t, B& b) { return t.readDma(b.block(1, 1, 512), false); }, 0xC9, 0, IN, DMA, TFR28, 0xFE, IN},
      {"readDmaExt", [](R& t, B& b) { return t.readDmaExt(b.block(1, 1, 512)); }, 0x25, 0, IN, DMA, TFR48, 0xFE, IN},
      {"writeDma", [](R& t, B& b) { return t.writeDma(b.block(1, 1, 512), true); }, 0xCA, 0, OUT, DMA, TFR28, 0xFE, OUT},
      {"writeDma no retry", [](R& t, B& b) { return t.writeDma(b.block(1, 1, 512), false); }, 0xCB, 0, OUT, DMA, TFR28, 0xFE, OUT},
      {"writeDmaExt", [](R& t, B& b) { return t.writeDmaExt(b.block(1, 1, 512)); }, 0x35, 0, OUT, DMA, TFR48, 0xFE, OUT},
      {"readSectors", [](R& t, B& b) { return t.readSectors(b.block(1, 1, 512), true); }, 0x20, 0, IN, PIO, TFR28, 0x7E, IN},
      {"readSectors no retry", [](R& t, B& b) { return t.readSectors(b.block(1, 1, 512), false); }, 0x21, 0, IN, PIO, TFR28, 0x7E, IN},
      {"readSectorsExt", [](R& t, B& b) { return t.readSectorsExt(b.block(1, 1, 512)); }, 0x24, 0, IN, PIO, TFR48, 0x7E, IN},
      {"writeSectors", [](R& t, B& b) { return t.writeSectors(b.block(1, 1, 512), true); }, 0x30, 0, OUT, PIO, TFR28, 0x7E, OUT},
      {"writeSectors no retry", [](R& t, B& b) { return t.writeSectors(b.block(1, 1, 512), false); }, 0x31, 0, OUT, PIO, TFR28, 0x7E, OUT},
      {"writeSectorsExt", [](R& t, B& b) { return t.writeSectorsExt(b.block(1, 1, 512)); }, 0x34, 0, OUT, PIO, TFR48, 0x7E, OUT},
      {"readMultiple", [](R& t, B& b) { return t.readMultiple(b.block(1, 1, 512)); }, 0xC4, 0, IN, PIO, TFR28, 0x7E, IN},
      {"readMultipleExt", [](R& t, B& b) { return t.readMultipleExt(b.block(1, 1, 512)); }, 0x29, 0, IN, PIO, TFR48, 0x7E, IN},
      {"writeMultiple", [](R& t, B& b) { return t.writeMultiple(b.block(1, 1, 512)); }, 0xC5, 0, OUT, PIO, TFR28, 0x7E, OUT},
      {"writeMultipleExt", [](R& t, B& b) { return t.writeMultipleExt(b.block(1, 1, 512)); }, 0x39, 0, OUT, PIO, TFR48, 0x7E, OUT},
      {"readLong", [](R& t, B& b) { return t.readLong(b.block(1, 1, 520), true); }, 0x22, 0, IN, PIO, TFR28, 0x15, IN},
      {"readLong no retry", [](R& t, B& b) { return t.readLong(b.block(1, 1, 520), false); }, 0x23, 0, IN, PIO, TFR28, 0x15, IN},
      {"writeLong", [](R& t, B& b) { return t.writeLong(b.block(1, 1, 520)); }, 0x32, 0, OUT, PIO, TFR28, 0x14, OUT},
      {"readLongWithFeature", [](R& t, B& b) { return t.readLongWithFeature(b.block(1, 1, 520), false); }, 0x23, 0, IN, PIO, TFR28, 0x15, IN},
      {"writeLongWithFeature", [](R& t, B& b) { return t.writeLongWithFeature(b.block(1, 1, 520)); }, 0x32, 0, OUT, PIO, TFR28, 0x14, OUT},
      {"readVerify", [](R& t, B& b) { return t.readVerify(b.block(1, 1, 0), true); }, 0x40, 0, NONE, ND, TFR28, 0x7E, NONE},
      {"readVerify no retry", [](R& t, B& b) { return t.readVerify(b.block(1, 1, 0), false); }, 0x41, 0, NONE, ND, TFR28, 0x7E, NONE},
      {"readVerifyExt", [](R& t, B& b) { return t.readVerifyExt(b.block(1, 1, 0)); }, 0x42, 0, NONE, ND, TFR48, 0x7E, NONE},
      {"nop", [](R& t, B& b) { return t.nop(b.record(0), 3); }, 0x00, 3, NONE, ND, TFR28, 0, 0},
      {"recalibrate", [](R& t, B& b) { return t.recalibrate(b.record(0)); }, 0x10, 0, NONE, ND, TFR28, 0, 0},
      {"seek", [](R& t, B& b) { return t.seek(b.lbaRecord(7)); }, 0x70, 0, NONE, ND, TFR28, 0x3E, NONE},
      {"setMax", [](R& t, B& b) { return t.setMax(b.lbaRecord(7)); }, 0xF9, 0, NONE, ND, TFR28, 0x14, NONE},
      {"setMaxExt", [](R& t, B& b) { return t.setMaxExt(b.lbaRecord(7)); }, 0x37, 0, NONE, ND, TFR48, 0x14, NONE},
      {"standby", [](R& t, B& b) { return t.standby(b.record(0), 4); }, 0xE2, 0, NONE, ND, TFR28, 0x04, NONE},
      {"standbyImmediate", [](R& t, B& b) { return t.standbyImmediate(b.record(0)); }, 0xE0, 0, NONE, ND, TFR28, 0x04, NONE},
      {"idle", [](R& t, B& b) { return t.idle(b.record(0), 4); }, 0xE3, 0, NONE, ND, TFR28, 0x04, NONE},
      {"idleImmediate", [](R& t, B& b) { return t.idleImmediate(b.record(0)); }, 0xE1, 0, NONE, ND, TFR28, 0x04, NONE},
      {"sleep", [](R& t, B& b) { return t.sleep(b.record(0)); }, 0xE6, 0, NONE, ND, TFR28, 0x04, NONE},
      {"setFeatures", [](R& t, B& b) { return t.setFeatures(b.record(0), 0x02, 1, 2, 3, 4); }, 0xEF, 0x02, NONE, ND, TFR28, 0x04, NONE},
      {"dcoRestore", [](R& t, B& b) { return t.dcoRestore(b.record(0)); }, 0xB1, 0xC0, NONE, ND, TFR28, 0x04, NONE},
      {"dcoFreezeLock", [](R& t, B& b) { return t.dcoFreezeLock(b.record(0)); }, 0xB1, 0xC1, NONE, ND, TFR28, 0x04, NONE},
      {"dcoIdentify", [](R& t, B& b) { return t.dcoIdentify(b.record(512)); }, 0xB1, 0xC2, IN, PIO, TFR28, 0x04, IN},
      {"dcoSet", [](R& t, B& b) { return t.dcoSet(b.record(512)); }, 0xB1, 0xC3, OUT, PIO, TFR28, 0x04, OUT},
      {"setMultipleMode", [](R& t, B& b) { return t.setMultipleMode(b.record(0), 8); }, 0xC6, 0, NONE, ND, TFR28, 0x04, NONE},
      {"checkPowerMode", [](R& t, B& b) { return t.checkPowerMode(b.record(0)); }, 0xE5, 0, NONE, ND, TFR28, 0x04, NONE},
      {"readNativeMax", [](R& t, B& b) { return t.readNativeMax(b.record(0)); }, 0xF8, 0, NONE, ND, TFR28, 0x04, NONE},
      {"readNativeMaxExt", [](R& t, B& b) { return t.readNativeMaxExt(b.record(0)); }, 0x27, 0, NONE, ND, TFR48, 0x04, NONE},
      {"executeDiagnostic", [](R& t, B& b) { return t.executeDiagnostic(b.record(0)); }, 0x90, 0, NONE, ND, TFR28, 0, 0},
      {"flushCache", [](R& t, B& b) { return t.flushCache(b.record(0)); }, 0xE7, 0, NONE, ND, TFR28, 0x04, NONE},
      {"flushCacheExt", [](R& t, B& b) { return t.flushCacheExt(b.record(0)); }, 0xEA, 0, NONE, ND, TFR28, 0x04, NONE},
      {"vendorCommand", [](R& t, B& b) { return t.vendorCommand(b.record(512)); }, 0x9A, 0, OUT, PIO, TFR28, 0, 0},
      {"identifyDevice", [](R& t, B& b) { return t.identifyDevice(b.record(512)); }, 0xEC, 0, IN, PIO, TFR28, 0, 0},
      {"readBuffer", [](R& t, B& b) { return t.readBuffer(b.record(512)); }, 0xE4, 0, IN, PIO, TFR28, 0x04, IN},
      {"writeBuffer", [](R& t, B& b) { return t.writeBuffer(b.record(512)); }, 0xE8, 0, OUT, PIO, TFR28, 0x04, OUT},
      {"securityEraseUnitRaw", [](R& t, B& b) { return t.securityEraseUnitRaw(b.record(512)); }, 0xF4, 0, OUT, PIO, TFR28, 0x04, OUT},
      {"securityUnlockRaw", [](R& t, B& b) { return t.securityUnlockRaw(b.record(512)); }, 0xF2, 0, OUT, PIO, TFR28, 0x04, OUT},
      {"securitySetPasswordRaw", [](R& t, B& b) { return t.securitySetPasswordRaw(b.record(512)); }, 0xF1, 0, OUT, PIO, TFR28, 0x04, OUT},
      {"securityDisablePasswordRaw", [](R& t, B& b) { return t.securityDisablePasswordRaw(b.record(512)); }, 0xF6, 0, OUT, PIO, TFR28, 0x04, OUT},
      {"securityDisablePassword", [password](R& t, B& b) { return t.securityDisablePassword(b.record(512), 0, password, 8); }, 0xF6, 0, OUT, PIO, TFR28, 0x04, OUT},
      {"securityErasePrepare", [](R& t, B& b) { return t.securityErasePrepare(b.record(0)); }, 0xF3, 0, NONE, ND, TFR28, 0x04, NONE},
      {"securityEraseUnit", [password](R& t, B& b) { return t.securityEraseUnit(b.record(512), 0, false, password, 8); }, 0xF4, 0, OUT, PIO, TFR28, 0x04, OUT},
      {"securityFreezeLock", [](R& t, B& b) { return t.securityFreezeLock(b.record(0)); }, 0xF5, 0, NONE, ND, TFR28, 0x04, NONE},
      {"securitySetPassword", [password](R& t, B& b) { return t.securitySetPassword(b.record(512), 0, 0, password, 8, 0); }, 0xF1, 0, OUT, PIO, TFR28, 0x04, OUT},
      {"securityUnlock", [password](R& t, B& b) { return t.securityUnlock(b.record(512), 0, password, 8); }, 0xF2, 0, OUT, PIO, TFR28, 0x04, OUT},
      {"trustedSend", [](R& t, B& b) { return t.trustedSend(b.record(1024), 1, 0x1234); }, 0x5E, 1, OUT, PIO, TFR28, 0x04, OUT},
      {"trustedReceive", [](R& t, B& b) { return t.trustedReceive(b.record(1024), 1, 0x1234); }, 0x5C, 1, IN, PIO, TFR28, 0x04, IN},
      {"trustedSendDma", [](R& t, B& b) { return t.trustedSendDma(b.record(1024), 1, 0x1234); }, 0x5F, 1, OUT, DMA, TFR28, 0x04, OUT},
      {"trustedReceiveDma", [](R& t, B& b) { return t.trustedReceiveDma(b.record(1024), 1, 0x1234); }, 0x5D, 1, IN, DMA, TFR28, 0x04, IN},
      {"smartCommand", [](R& t, B& b) { return t.smartCommand(b.record(0), 0xD3, 1, 2); }, 0xB0, 0xD3, NONE, ND, TFR28, 0, 0},
      {"smartDisable", [](R& t, B& b) { return t.smartDisable(b.record(0)); }, 0xB0, 0xD9, NONE, ND, TFR28, 0x04, NONE},
      {"smartEnable", [](R& t, B& b) { return t.smartEnable(b.record(0)); }, 0xB0, 0xD8, NONE, ND, TFR28, 0x04, NONE},
      {"smartReturnStatus", [](R& t, B& b) { bool passed = false; return t.smartReturnStatus(b.record(0), passed); }, 0xB0, 0xDA, NONE, ND, TFR28, 0x04, NONE},
      {"smartReadLog", [](R& t, B& b) { return t.smartReadLog(b.record(512), 6, 1); }, 0xB0, 0xD5, IN, PIO, TFR28, 0x54, IN},
      {"smartWriteLog", [](R& t, B& b) { return t.smartWriteLog(b.record(512), 0x80, 1); }, 0xB0, 0xD6, OUT, PIO, TFR28, 0x14, OUT},
      {"smartReadData", [](R& t, B& b) { return t.smartReadData(b.record(512)); }, 0xB0, 0xD0, IN, PIO, TFR28, 0x54, IN},
      {"smartExecuteOffline", [](R& t, B& b) { return t.smartExecuteOffline(b.record(0), 1); }, 0xB0, 0xD4, NONE, ND, TFR28, 0x14, IN},
      {"logExtCommand 2F", [](R& t, B& b) { return t.logExtCommand(b.record(512), 0x80, 1, 0, 0x2F); }, 0x2F, 0, IN, PIO, TFR48, 0, 0},
      {"logExtCommand 3F", [](R& t, B& b) { return t.logExtCommand(b.record(512), 0x80, 1, 0, 0x3F); }, 0x3F, 0, OUT, PIO, TFR48, 0, 0},
      {"logExtCommand other", [](R& t, B& b) { return t.logExtCommand(b.record(0), 0x80, 1, 0, 0x3E); }, 0x3E, 0, NONE, PIO, TFR48, 0, 0},
      {"readLogExt", [](R& t, B& b) { return t.readLogExt(b.record(512), 0x80, 1, 0); }, 0x2F, 0, IN, PIO, TFR48, 0x54, IN},
      {"writeLogExt", [](R& t, B& b) { return t.writeLogExt(b.record(512), 0x80, 1, 0); }, 0x3F, 0, OUT, PIO, TFR48, 0x14, OUT},
      {"downloadMicrocode", [](R& t, B& b) { return t.downloadMicrocode(b.record(512), 7, 1); }, 0x92, 7, OUT, PIO, TFR28, 0x04, OUT},
  };
}

}  // namespace

// Each row runs once with a good answer to check what was sent, then 14 more times, seven error
// bits with and without task-file blocks, to check how the answer is decoded.
TEST_F(AtaTarget, EachOperationSendsItsOpcodeFormDirectionAndProtocolAndDecodesWithItsMask) {
  for (const OperationCase& c : operationCases()) {
    // Adds the row's name to any failure below. A failing ASSERT still ends the whole test, so
    // later rows are then not run.
    SCOPED_TRACE(c.name);
    // The previous row ends with status 0x51 and error 0x02, so the good answer has to be put back
    // before this row's first call.
    target.sent.clear();
    target.status = 0x50;
    target.error = 0;
    ASSERT_EQ(c.call(target, b), ATA_NO_ERROR);
    ASSERT_EQ(target.sent.size(), 1u);
    // Valid only until the next call adds to sent, so the checks on r all come before the error
    // loop.
    const AtaRequest& r = last();
    EXPECT_EQ(r.size, kAtaRequestSize);
    EXPECT_EQ(r.registers[ATA_REG_COMMAND], c.opcode);
    EXPECT_EQ(r.registers[ATA_REG_FEATURES], c.features);
    EXPECT_EQ(r.direction, c.direction);
    EXPECT_EQ(r.protocol, c.protocol);
    EXPECT_EQ(r.tfrType, c.tfrType);
    EXPECT_EQ(b.sent, r.registers);  // the registers as sent reach the caller's block
    // The decode: each error bit through the operation's mask and direction, with
    // and without a returned block of the caller's.
    for (const bool taskFiles : {true, false}) {
      b.taskFiles = taskFiles;
      for (const std::uint8_t bit : {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02}) {
        // 0x51 is the good status 0x50 plus bit 0, the bit that makes the error register count.
        target.status = 0x51;
        target.error = bit;
        const std::uint32_t got = c.call(target, b);
        std::uint32_t want = ATA_NO_ERROR;
        // A mask of 0 marks an operation that returns its result undecoded, so a drive error in
        // the registers still gives no error.
        if (c.mask != 0) {
          want = CAta::errorToCode(static_cast<std::uint8_t>(bit & c.mask), c.decodeDirection);
          // An error the mask hides is not lost: it becomes an aborted command. For readSectors
          // with mask 0x7E and error bit 0x80, 0x80 & 0x7E is 0, which maps to no code, so the
          // answer is ATA_ABORTED_COMMAND. readDma with mask 0xFE keeps the bit and gives its own
          // code.
          if (want == ATA_NO_ERROR) want = ATA_ABORTED_COMMAND;
        }
        EXPECT_EQ(got, want) << "error bit " << int(bit) << (taskFiles ? "" : ", no task-file blocks");
      }
    }
    // The loop ends with the blocks switched off, and the next row compares b.sent with the
    // registers.
    b.taskFiles = true;
  }
}

TEST_F(AtaTarget, BlockCommandsPlaceTheAddressAndCountInTheirForm) {
  ASSERT_EQ(target.readSectors(b.block(0x0ABCDEF1, 8, 4096), true), 0u);
  // A copy, because the next send may move the recorded entries.
  AtaRegisters r = last().registers;
  EXPECT_EQ(r[ATA_REG_LBA_LOW], 0xF1);
  EXPECT_EQ(r[ATA_REG_LBA_MID], 0xDE);
  EXPECT_EQ(r[ATA_REG_LBA_HIGH], 0xBC);
  // 0x40 selects LBA addressing and the low four bits are address bits 27:24, here 0xA from
  // 0x0ABCDEF1.
  EXPECT_EQ(r[ATA_REG_DEVICE], 0x4A);
  EXPECT_EQ(r[ATA_REG_COUNT], 8);
  EXPECT_EQ(target.bytesReadTotal(), 4096u);  // counted once

  ASSERT_EQ(target.readLong(b.block(0x0ABCDEF1, 1, 520), true), 0u);
  // Same address bits as above, but the long commands have 0xE0 as the upper half of the device
  // register instead of 0x40.
  EXPECT_EQ(last().registers[ATA_REG_DEVICE], 0xEA);

  // Bits 35:28 in the features, 27:24 in the device register.
  ASSERT_EQ(target.readLongWithFeature(b.block(0x123456789ULL, 1, 520), true), 0u);
  r = last().registers;
  // 0x123456789 >> 28 is 0x12. The next four bits, 3, go to the device register as 0xE3, and the
  // low 24 bits, 0x456789, fill the three LBA registers from the low byte up.
  EXPECT_EQ(r[ATA_REG_FEATURES], 0x12);
  EXPECT_EQ(r[ATA_REG_DEVICE], 0xE3);
  EXPECT_EQ(r[ATA_REG_LBA_LOW], 0x89);
  EXPECT_EQ(r[ATA_REG_LBA_MID], 0x67);
  EXPECT_EQ(r[ATA_REG_LBA_HIGH], 0x45);

  ASSERT_EQ(target.writeDmaExt(b.block(0x123456789ABCULL, 0x0123, 0x0123 * 512)), 0u);
  r = last().registers;
  // The low three address bytes BC 9A 78 go to the LBA registers and the upper three 56 34 12 to
  // their extended places. The device register stays 0x40 because no address bits belong there,
  // and the count 0x0123 splits into 0x23 and 0x01.
  const AtaRegisters want48{0x35, 0, 0xBC, 0x9A, 0x78, 0x40, 0x56, 0x34, 0x12, 0, 0x23, 0x01, 0, 0, 0, 0};
  EXPECT_EQ(r, want48);
  // Reads and writes are totalled separately: the reads above add nothing here, leaving 291 * 512
  // = 148992 from the one write.
  EXPECT_EQ(target.bytesWrittenTotal(), 0x0123u * 512);

  ASSERT_EQ(target.writeLong(b.block(3, 1, 520)), 0u);
  // Only the latest write, not the running total, which now also includes the 148992 bytes before
  // it.
  EXPECT_EQ(target.lastBytesWritten(), 520u);
  // 0 blocks is the form's maximum: the count registers carry 0.
  ASSERT_EQ(target.readDmaExt(b.block(0, 65536, 65536u * 2)), 0u);
  // 65536 is 0x10000, whose low 16 bits are 0. The length of two bytes per block only keeps the
  // transfer inside the test buffer.
  EXPECT_EQ(last().registers[ATA_REG_COUNT], 0);
  EXPECT_EQ(last().registers[ATA_REG_COUNT_EXT], 0);
}

// Pairs the largest value a form can carry with the first it cannot. Without the refusal an
// address or count would lose its top bits and the command would reach other blocks: 2^28 cut to
// 28 bits is block 0.
TEST_F(AtaTarget, AnAddressOrCountTheFormCannotCarryIsRefusedUnsent) {
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint32_t want;
  };
  const Case cases[] = {
      {"28-bit LBA 2^28 - 1", [&] { return target.readDma(b.block((1ULL << 28) - 1, 1, 512), true); }, 0},
      {"28-bit LBA 2^28", [&] { return target.readDma(b.block(1ULL << 28, 1, 512), true); }, 2},
      {"28-bit 256 blocks", [&] { return target.readSectors(b.block(0, 256, 256 * 512), true); }, 0},
      {"28-bit 257 blocks", [&] { return target.readSectors(b.block(0, 257, 257 * 512), true); }, 2},
      {"36-bit LBA 2^36 - 1", [&] { return target.readLongWithFeature(b.block((1ULL << 36) - 1, 1, 520), true); }, 0},
      {"36-bit LBA 2^36", [&] { return target.readLongWithFeature(b.block(1ULL << 36, 1, 520), true); }, 2},
      {"48-bit LBA 2^48 - 1", [&] { return target.readMultipleExt(b.block((1ULL << 48) - 1, 1, 512)); }, 0},
      {"48-bit LBA 2^48", [&] { return target.readMultipleExt(b.block(1ULL << 48, 1, 512)); }, 2},
      {"48-bit 65537 blocks", [&] { return target.readVerifyExt(b.block(0, 65537, 0)); }, 2},
      {"seek 2^28", [&] { return target.seek(b.lbaRecord(1ULL << 28)); }, 2},
      {"setMaxExt 2^48", [&] { return target.setMaxExt(b.lbaRecord(1ULL << 48)); }, 2},
  };
  for (const Case& c : cases) {
    target.sent.clear();
    EXPECT_EQ(c.call(), c.want) << c.name;
    // Answer 2 must come from the check before sending, so nothing may have been recorded; an
    // accepted case sends exactly one request.
    EXPECT_EQ(target.sent.size(), c.want == 0 ? 1u : 0u) << c.name;
  }
}

// Calls the static decoder directly. Together the rows fix the order in which status bits, then
// error bits, are looked at, so reordering the decoder breaks the rows that set several bits.
TEST(AtaDecode, StatusAndErrorRegistersGiveTheDeviceCodes) {
  struct Case {
    // The mask is applied to the error register only; the status register is judged whole.
    std::uint8_t status, error, mask;
    std::uint32_t direction, want;
  };
  // Status comes first: busy 0x80 gives 33, a missing ready bit 0x40 gives 32, fault 0x20 gives 31
  // and data request 0x08 gives 30. Error bits count only when status bit 0 is set, so 0x50 with
  // error 0x04 is 0. Of two error bits one wins: 0x48 gives 27 for bit 0x40, 0x14 gives 23 for bit
  // 0x04, 0x90 gives 25 for bit 0x10. Bit 0x40 means 27 on directions 1 and 2 but 29 on direction
  // 3.
  const Case cases[] = {
      {0x51, 0x04, 0xFE, 2, 23}, {0x51, 0x00, 0xFE, 2, 23}, {0x50, 0x04, 0xFE, 2, 0},  {0xD0, 0x00, 0xFE, 2, 33},
      {0x10, 0x00, 0xFE, 2, 32}, {0x70, 0x00, 0xFE, 2, 31}, {0x58, 0x00, 0xFE, 2, 30}, {0x51, 0x40, 0xFE, 1, 27},
      {0x51, 0x40, 0xFE, 2, 27}, {0x51, 0x40, 0xFE, 3, 29}, {0x51, 0x48, 0xFE, 2, 27}, {0x51, 0x14, 0xFE, 2, 23},
      {0x51, 0x90, 0xFE, 2, 25}, {0x51, 0x10, 0x04, 2, 23}, {0x51, 0x20, 0xFE, 2, 26}, {0x51, 0x08, 0xFE, 2, 24},
      {0x51, 0x02, 0xFE, 2, 22}, {0x51, 0x80, 0xFE, 2, 28}, {0x51, 0x80, 0x7E, 2, 23},
      // A direction outside 1-3 skips UNC/WP, MCR and NM.
      {0x51, 0x4A, 0xFE, 7, 23}, {0x51, 0x50, 0xFE, 0, 25},
  };
  for (const Case& c : cases) {
    AtaRegisters returned{};
    // The returned block has the status at index 0 and the error at index 1, the places the
    // command and features hold in a sent block.
    returned[0] = c.status;
    returned[1] = c.error;
    EXPECT_EQ(CAta::decodeStatus(0, returned, c.mask, c.direction), c.want)
        << std::hex << int(c.status) << " " << int(c.error) << " " << int(c.mask) << " dir " << c.direction;
  }
  AtaRegisters busy{};
  busy[0] = 0xD0;
  // The registers say busy, which alone would give 33, but the earlier failure 10 is kept.
  EXPECT_EQ(CAta::decodeStatus(10, busy, 0xFE, 2), 10u);  // never overrides a failure
  // With no registers to read there is nothing to decode, so the result passed in comes back
  // unchanged.
  EXPECT_EQ(CAta::decodeStatus(0, std::span<const std::uint8_t>(), 0xFE, 2), 0u);
}

// Each case breaks one good data-in request; where a change violates two rules at once, the
// expected code shows which is checked first.
TEST(AtaValidation, TheFirstFailingCheckWins) {
  // Twice the 512 bytes the good request declares, so the declared buffer size and the real one
  // can be tested apart.
  std::vector<std::uint8_t> data(1024);
  AtaRegisters shortBlock{};
  struct Case {
    const char* name;
    std::function<void(AtaRequest&)> change;
    std::uint32_t want;
  };
  // With a buffer size of 0 the length 512 is also too long, which would be 4, yet 6 is expected:
  // the zero check comes before the length check.
  const Case cases[] = {
      {"good", [](AtaRequest&) {}, 0},
      {"size", [](AtaRequest& r) { r.size = 79; }, 3},
      {"data in without buffer", [](AtaRequest& r) { r.record.dataBuffer = {}; }, 5},
      {"no data with a buffer", [](AtaRequest& r) { r.direction = ATA_NODATA; }, 5},
      {"direction 4", [](AtaRequest& r) { r.direction = 4; }, 5},
      {"direction 0", [](AtaRequest& r) { r.direction = 0; }, 5},
      {"buffer size 0 before length", [](AtaRequest& r) { r.record.bufferSize = 0; }, 6},
      {"data out of length 0", [](AtaRequest& r) {
         r.direction = ATA_DATAOUT;
         r.record.transferLength = 0;
       }, 6},
      {"length beyond buffer size", [](AtaRequest& r) { r.record.transferLength = 1000; }, 4},
      {"buffer size beyond the buffer", [](AtaRequest& r) {
         // Length and declared size agree at 2048, so only a comparison with the real 1024-byte
         // buffer can catch this one.
         r.record.bufferSize = 2048;
         r.record.transferLength = 2048;
       }, 4},
      {"short task-file block", [&](AtaRequest& r) { r.record.returnedTaskFile = std::span(shortBlock).first(8); }, 2},
  };
  for (const Case& c : cases) {
    // A fresh request for each case, so that changes do not add up.
    AtaRequest request;
    request.size = kAtaRequestSize;
    request.direction = ATA_DATAIN;
    request.record.dataBuffer = data;
    request.record.bufferSize = 512;
    request.record.transferLength = 512;
    c.change(request);
    EXPECT_EQ(CAta::validateRequest(request), c.want) << c.name;
  }
}

// Tries each opcode and subcommand value against a target that is not safe to write. The check is
// an allow list, so an opcode nobody thought of is refused; adding one to the command set's list
// means adding it here too.
TEST_F(AtaTarget, AProtectedTargetSendsOnlyTheAllowList) {
  target.setWritable(false);
  const std::vector<std::uint8_t> allowed = {0x00, 0x10, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x27, 0x29, 0x2F,
                                             0x40, 0x41, 0x42, 0x47, 0x5C, 0x5D, 0x60, 0x70, 0xA1, 0xC4, 0xC8,
                                             0xC9, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE7, 0xEA, 0xEC, 0xF2,
                                             0xF5, 0xF8};
  for (int opcode = 0; opcode < 256; ++opcode) {
    // For these two the opcode does not decide: the features register tells a read from a write,
    // so they get a loop of their own below.
    if (opcode == 0xB0 || opcode == 0xB1) continue;
    target.sent.clear();
    const bool listed = std::find(allowed.begin(), allowed.end(), opcode) != allowed.end();
    // nonData28 sends any opcode with no data, so the opcode alone decides the answer.
    EXPECT_EQ(target.nonData28(b.record(0), static_cast<std::uint8_t>(opcode)), listed ? 0u : 29u) << opcode;
    // Code 29 can also come from decoding a drive's answer to a write; the empty list shows that
    // here the request never went out.
    EXPECT_EQ(target.sent.size(), listed ? 1u : 0u) << opcode;
  }
  for (int feature = 0; feature < 256; ++feature) {
    // The refused remainder includes 0xD6, the subcommand smartWriteLog sends.
    const bool smartListed = feature == 0xD0 || feature == 0xD1 || feature == 0xD4 || feature == 0xD5 || feature == 0xDA;
    EXPECT_EQ(target.smartCommand(b.record(0), static_cast<std::uint8_t>(feature), 0, 0), smartListed ? 0u : 29u);
    // 0xC2 and 0xC3 move 512 bytes and the others none. Giving each a record of the right shape
    // keeps the buffer checks from answering in place of the write protection.
    EXPECT_EQ(target.dcoCommand(b.record(feature == 0xC2 || feature == 0xC3 ? 512 : 0), static_cast<std::uint8_t>(feature)),
              feature == 0xC2 ? 0u : 29u);
  }
  EXPECT_EQ(target.downloadMicrocode(b.record(512), 7, 1), 29u);
  EXPECT_EQ(target.smartWriteLog(b.record(512), 0x80, 1), 29u);
  // Lifts the protection although the target itself still counts as not safe to write.
  target.setAllowWrites(true);
  EXPECT_EQ(target.downloadMicrocode(b.record(512), 7, 1), 0u);
}

// The commands write the password into a 512-byte block in the caller's buffer. A password cut to
// fit would lock a drive with one the user does not know, so lengths that do not fit are refused
// before sending.
TEST_F(AtaTarget, SecurityCommandsBuildTheirBlockAndNeverCutAPassword) {
  std::vector<std::uint8_t> password(40);
  // Neighbouring bytes differ, so a shifted or wrongly cut copy shows up in the comparison.
  for (std::size_t i = 0; i < password.size(); ++i) password[i] = static_cast<std::uint8_t>('A' + i % 26);
  // Longer than the 32-byte field: refused unsent.
  EXPECT_EQ(target.securityUnlock(b.record(512), 1, password, 40), 2u);
  // The length fits the 32-byte field but the span holds only 8 bytes, so 9 would read past its
  // end.
  EXPECT_EQ(target.securityUnlock(b.record(512), 1, std::span(password).first(8), 9), 2u);
  EXPECT_TRUE(target.sent.empty());

  // Exactly the field's size: the password fills bytes 2 to 33 with no terminator.
  ASSERT_EQ(target.securityUnlock(b.record(512), 1, password, 32), 0u);
  const Recorded& unlock = target.sent.back();
  ASSERT_EQ(unlock.data.size(), 512u);
  EXPECT_EQ(unlock.data[0], 0x01);  // master
  EXPECT_TRUE(std::equal(password.begin(), password.begin() + 32, unlock.data.begin() + 2));
  // First byte after the field. Had a 33rd password byte been copied, this would be 'G'.
  EXPECT_EQ(unlock.data[34], 0);
  EXPECT_EQ(unlock.request.record.transferLength, 512u);
  EXPECT_EQ(unlock.request.registers[ATA_REG_COUNT], 0);

  ASSERT_EQ(target.securitySetPassword(b.record(512), 0, 1, password, 4, 0xABCD), 0u);
  EXPECT_EQ(target.sent.back().data[1], 0x01);  // maximum level: word 0 bit 8
  // The last argument, 0xABCD, is stored low byte first in word 17, which is bytes 34 and 35.
  EXPECT_EQ(target.sent.back().data[34], 0xCD);
  EXPECT_EQ(target.sent.back().data[35], 0xAB);
  ASSERT_EQ(target.securityEraseUnit(b.record(512), 1, true, password, 4), 0u);
  // Bit 0 is the master password and bit 1 the enhanced erase, so 1 and true together give 3.
  EXPECT_EQ(target.sent.back().data[0], 0x03);
  // The caller's buffer must still hold the block.
  AtaCommandRecord small = b.record(0);
  // The record asks for no length at all, but the command always moves 512 bytes, and these do not
  // fit in 100.
  small.dataBuffer = std::span(b.data).first(100);
  small.bufferSize = 100;
  EXPECT_EQ(target.securityDisablePassword(small, 0, password, 4), 4u);
}

TEST_F(AtaTarget, DownloadTrustedVtrpAndDcoLayouts) {
  ASSERT_EQ(target.downloadMicrocode(b.record(65536), 7, 0), 0u);
  // 65536 / 512 is 128 blocks, or 0x0080: the low byte goes to the count register and the high
  // byte to LBA low.
  EXPECT_EQ(last().registers[ATA_REG_COUNT], 0x80);
  EXPECT_EQ(last().registers[ATA_REG_LBA_LOW], 0x00);
  target.sent.clear();
  // 1000 is not a multiple of 512. In the next call 1024 is, so the refusal there comes from the
  // last argument, 3.
  EXPECT_EQ(target.downloadMicrocode(b.record(1000), 7, 0), 6u);
  EXPECT_EQ(target.downloadMicrocode(b.record(1024), 7, 3), 6u);
  EXPECT_TRUE(target.sent.empty());

  ASSERT_EQ(target.trustedReceive(b.record(3 * 512), 0xEF, 0xBEEF), 0u);
  AtaRegisters r = last().registers;
  EXPECT_EQ(r[ATA_REG_COUNT], 3);
  EXPECT_EQ(r[ATA_REG_LBA_LOW], 0);
  // The value 0xBEEF is sent low byte first: 0xEF in LBA mid, 0xBE in LBA high.
  EXPECT_EQ(r[ATA_REG_LBA_MID], 0xEF);
  EXPECT_EQ(r[ATA_REG_LBA_HIGH], 0xBE);
  EXPECT_EQ(r[ATA_REG_DEVICE], 0x40);

  // These settings are process-wide, not part of the fixture, so the test has to put them back at
  // its end or later tests would see the page.
  platform::VendorSettings settings;
  settings.ataVtrpPage = std::array<std::uint8_t, 2>{0x34, 0x12};
  platform::setVendorSettings(settings);
  // 513 bytes round up to two blocks, so the count is 2 and the length becomes 1024.
  ASSERT_EQ(target.sendVtrpPacket(b.record(513)), 0u);
  r = last().registers;
  EXPECT_EQ(r[ATA_REG_COMMAND], 0x3F);
  EXPECT_EQ(r[ATA_REG_LBA_LOW], 0xBE);
  EXPECT_EQ(r[ATA_REG_COUNT], 2);
  // The first byte of the configured page goes to LBA mid and the second to its extended place.
  // LBA low holds the log address, 0xBE for sending and 0xBF for receiving.
  EXPECT_EQ(r[ATA_REG_LBA_MID], 0x34);
  EXPECT_EQ(r[ATA_REG_LBA_MID_EXT], 0x12);
  EXPECT_EQ(last().record.transferLength, 1024u);  // whole blocks move
  ASSERT_EQ(target.receiveVtrpPacket(b.record(512)), 0u);
  EXPECT_EQ(last().registers[ATA_REG_COMMAND], 0x2F);
  EXPECT_EQ(last().registers[ATA_REG_LBA_LOW], 0xBF);
  // The rounded length must fit the buffer.
  AtaCommandRecord tight = b.record(513);
  // 600 bytes would hold the 513 asked for but not the 1024 that would move, so the check has to
  // use the rounded length.
  tight.bufferSize = 600;
  EXPECT_EQ(target.sendVtrpPacket(tight), 4u);
  platform::setVendorSettings(platform::VendorSettings{});
  EXPECT_EQ(target.sendVtrpPacket(b.record(512)), 2u);  // no page signature: not sent
  platform::setVendorSettings(std::nullopt);
}

TEST_F(AtaTarget, TheOutcomeTellsTheExecutedDirectionBytesAndTicks) {
  AtaOutcome outcome;
  AtaBlockRecord read = b.block(1, 2, 1024);
  // The record keeps a pointer, so the outcome has to live until the call returns.
  read.outcome = &outcome;
  target.ticks = 77;
  ASSERT_EQ(target.readSectorsExt(read), 0u);
  EXPECT_EQ(outcome.direction, ATA_DATAIN);
  EXPECT_EQ(outcome.bytesTransferred, 1024u);
  EXPECT_EQ(outcome.elapsedTicks, 77u);
  // Refused before anything was executed: the outcome stays as it was.
  AtaOutcome untouched;
  AtaBlockRecord wide = b.block(1ULL << 48, 1, 512);
  // 2^48 does not fit the form, so the command answers 2 before execute() runs and nothing is
  // written through this pointer.
  wide.outcome = &untouched;
  EXPECT_EQ(target.writeSectorsExt(wide), 2u);
  EXPECT_EQ(untouched.direction, 0u);
  EXPECT_EQ(untouched.bytesTransferred, 0u);
}

TEST_F(AtaTarget, ResetVerdictAndSmartStatusComeFromTheReturnedRegisters) {
  struct Case {
    std::uint8_t code;
    std::uint32_t verdict;
  };
  // The rows sit at the edges of each range: 0x01 gives 0 and 0x81 gives 3, each on its own; other
  // codes from 0x80 to 0x8F give 1, codes below 0x80 give 2, and 0x90 upwards give 5.
  for (const Case& c : {Case{0x01, 0}, Case{0x81, 3}, Case{0x80, 1}, Case{0x8F, 1}, Case{0x00, 2}, Case{0x7F, 2},
                        Case{0x90, 5}, Case{0xFF, 5}}) {
    target.error = c.code;
    // No row expects 99, so a verdict that is never written fails the comparison.
    std::uint32_t verdict = 99;
    AtaCommandRecord none;  // no returned block: the verdict still reads the drive's answer
    // The status is still 0x50, so the value in the error register is a diagnostic code and not an
    // error of the command; the call itself succeeds.
    EXPECT_EQ(target.deviceReset(none, verdict), 0u);
    EXPECT_EQ(verdict, c.verdict) << int(c.code);
  }
  target.error = 0;
  bool passed = false;
  // 0x4F and 0xC2 are the values ATA defines for a healthy drive; the swapped pair 0xF4 and 0x2C
  // below means a threshold was exceeded.
  target.returned = {{ATA_REG_LBA_MID, 0x4F}, {ATA_REG_LBA_HIGH, 0xC2}};
  AtaCommandRecord none;
  EXPECT_EQ(target.smartReturnStatus(none, passed), 0u);
  EXPECT_TRUE(passed);
  target.returned = {{ATA_REG_LBA_MID, 0xF4}, {ATA_REG_LBA_HIGH, 0x2C}};
  EXPECT_EQ(target.smartReturnStatus(b.record(0), passed), 0u);
  EXPECT_FALSE(passed);
  // The last answer left this false and the registers still say failed, so only a call that does
  // not touch it leaves it true.
  passed = true;
  target.status = 0x51;
  target.error = 0x04;
  EXPECT_EQ(target.smartReturnStatus(b.record(0), passed), 23u);
  EXPECT_TRUE(passed);  // untouched on failure
}

TEST_F(AtaTarget, TransferModesAreSetThroughSetFeaturesAndSetMultiple) {
  struct Case {
    std::uint32_t kind, value;
    std::uint8_t opcode, count;
  };
  // The count register combines the kind's base with the mode: PIO 3 is 0x08 + 3 = 0x0B, multiword
  // DMA 2 is 0x20 + 2 = 0x22, Ultra DMA 5 is 0x40 + 5 = 0x45. Kind 4 is the block count of SET
  // MULTIPLE MODE, sent as it is under another opcode.
  for (const Case& c : {Case{1, 3, 0xEF, 0x0B}, Case{2, 2, 0xEF, 0x22}, Case{3, 5, 0xEF, 0x45}, Case{4, 8, 0xC6, 8}}) {
    ASSERT_EQ(target.setTransferMode(b.record(0), {c.kind, c.value}), 0u);
    EXPECT_EQ(last().registers[ATA_REG_COMMAND], c.opcode);
    EXPECT_EQ(last().registers[ATA_REG_COUNT], c.count);
    if (c.opcode == 0xEF) {
      EXPECT_EQ(last().registers[ATA_REG_FEATURES], 0x03);
    }
    // The kind follows the latest successful change, while the checks after the loop show that
    // each kind keeps its own value.
    EXPECT_EQ(target.getModeKind(), c.kind);
  }
  EXPECT_EQ(target.getPioMode(), 3u);
  EXPECT_EQ(target.getMwdmaMode(), 2u);
  EXPECT_EQ(target.getUdmaMode(), 5u);
  EXPECT_EQ(target.getMultipleCount(), 8);
  target.sent.clear();
  // An unknown kind is refused before anything is sent.
  EXPECT_EQ(target.setTransferMode(b.record(0), {5, 0}), 12u);
  EXPECT_TRUE(target.sent.empty());
  target.status = 0x51;
  target.error = 0x04;
  EXPECT_EQ(target.setTransferMode(b.record(0), {3, 6}), 23u);
  // The drive refused mode 6, so the remembered mode and kind stay as the last accepted changes
  // left them.
  EXPECT_EQ(target.getUdmaMode(), 5u);
  EXPECT_EQ(target.getModeKind(), 4u);
  AtaTransferMode mode;
  // The target still answers with an aborted command, which would decode to 23, so 19 is not the
  // drive's error.
  EXPECT_EQ(target.queryTransferMode(b.record(0), mode), 19u);
}

namespace {

// IDENTIFY data is an array of 16-bit words stored low byte first, so word n starts at byte 2n.
void putWord(std::vector<std::uint8_t>& id, std::size_t word, std::uint16_t value) {
  id[2 * word] = static_cast<std::uint8_t>(value);
  id[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
}
// ATA texts have the first character of each pair in the word's high byte, which i ^ 1 produces:
// "FW01" at word 23 puts 'F' in byte 47 and 'W' in byte 46.
void putText(std::vector<std::uint8_t>& id, std::size_t word, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) id[2 * word + (i ^ 1)] = static_cast<std::uint8_t>(text[i]);
}

}  // namespace

// Feeds hand-built IDENTIFY blocks through one target in turn. The order matters: the later steps
// check which values survive from the step before.
TEST_F(AtaTarget, IdentifyReadsIdentityCapacityBlockSizeAndModes) {
  std::vector<std::uint8_t> id(512, 0);
  putText(id, 10, "  SER123            ");
  putText(id, 27, " MODEL X" + std::string(32, ' '));
  putText(id, 23, "FW01    ");
  // The maximum blocks per READ MULTIPLE is the low byte, 0x10 = 16; the 0x80 above it must be
  // masked off.
  putWord(id, 47, 0x8010);
  // Bits 1 and 2 declare words 64 to 70 and word 88 valid, which the PIO and Ultra DMA results
  // below rely on.
  putWord(id, 53, 0x0006);
  // Bit 8 says the current multiple setting is valid, and the low byte gives it as 8.
  putWord(id, 59, 0x0108);
  putWord(id, 60, 0xFFFF);
  putWord(id, 61, 0x0FFF);
  // The low bits list modes 0 to 2 as supported, and bit 10 marks mode 2 as selected.
  putWord(id, 63, 0x0407);
  // A PIO cycle time of 180 ns, which is mode 3.
  putWord(id, 68, 180);
  putWord(id, 75, 31);
  putWord(id, 76, 0x0100);
  putWord(id, 83, 0x0400);
  // The low byte 0x7F supports modes 0 to 6; in the high byte 0x20 marks mode 5 as selected. The
  // maximum and the current mode therefore differ.
  putWord(id, 88, 0x207F);
  putWord(id, 100, 0x0000);
  putWord(id, 101, 0x1000);  // 2^28 blocks
  // Bit 14 set with bit 15 clear makes the word valid, and bit 12 says words 117 and 118 hold the
  // logical block size.
  putWord(id, 106, 0x5000);
  // Counted in 16-bit words: 2048 words are 4096 bytes.
  putWord(id, 117, 2048);
  putWord(id, 150, 0x0010);
  target.dataIn = id;
  // Smaller than the 512-byte answer on purpose: the copy has to stop at the view's size and
  // report 100 bytes used.
  std::vector<std::uint8_t> raw(100);
  RawDataView view{raw};
  ASSERT_EQ(target.identify(&view, 7), 0u);
  EXPECT_EQ(view.used, 100u);
  EXPECT_EQ(raw[20], id[20]);
  EXPECT_EQ(target.sent.front().request.record.timeoutSeconds, 7u);
  EXPECT_EQ(target.getSerialNumber(), "SER123");
  EXPECT_EQ(target.modelText(), "MODEL X");
  EXPECT_EQ(target.firmwareRevision(), "FW01");
  EXPECT_EQ(target.getMaxMultipleCount(), 16);
  EXPECT_EQ(target.getMultipleCount(), 8);
  // 2^28 blocks from words 100 and 101, less one. Words 60 and 61 hold 2^28 - 1 blocks and would
  // have given one less.
  EXPECT_EQ(target.maxLba(), (1ULL << 28) - 1);
  EXPECT_EQ(target.getTfrType(), TFR48);
  EXPECT_EQ(target.getLbaBits(), 48u);
  EXPECT_EQ(target.blockSize(), 4096u);
  EXPECT_TRUE(target.vendorFeature());
  EXPECT_EQ(target.getMaxPioMode(), 3u);
  EXPECT_EQ(target.getMwdmaMode(), 2u);
  EXPECT_EQ(target.getMaxMwdmaMode(), 2u);
  EXPECT_EQ(target.getUdmaMode(), 5u);
  EXPECT_EQ(target.getMaxUdmaMode(), 6u);
  EXPECT_EQ(target.getQueueDepth(), 31u);

  // 2^28 - 1 blocks keep the 28-bit form; words 117-118 of 0 keep 512.
  putWord(id, 100, 0xFFFF);
  // The drive still claims 48-bit support in word 83, but 0x0FFFFFFF blocks can all be reached
  // with 28 bits, so the capacity decides the form.
  putWord(id, 101, 0x0FFF);
  putWord(id, 117, 0);
  target.dataIn = id;
  ASSERT_EQ(target.identify(nullptr, 0), 0u);
  EXPECT_EQ(target.getTfrType(), TFR28);
  EXPECT_EQ(target.getLbaBits(), 28u);
  EXPECT_EQ(target.maxLba(), 0x0FFFFFFEu);
  EXPECT_EQ(target.blockSize(), 512u);

  // All zeros: empty texts, no capacity, PIO 4, no multiword DMA, Ultra DMA unchanged.
  target.dataIn.assign(512, 0);
  ASSERT_EQ(target.identify(nullptr, 0), 0u);
  EXPECT_EQ(target.modelText(), "");
  EXPECT_EQ(target.maxLba(), 0u);
  EXPECT_EQ(target.getMaxPioMode(), 4u);
  EXPECT_EQ(target.getMwdmaMode(), 3u);
  EXPECT_EQ(target.getMaxMwdmaMode(), 3u);
  // Nothing in an all-zero block speaks of Ultra DMA, so this is still the mode read from the
  // previous block.
  EXPECT_EQ(target.getUdmaMode(), 5u);

  // A failure changes nothing: 1 for a time-out, 8 for anything else.
  target.dataIn = id;
  // Decides the first answer: identify() gives its own codes, 1 and 8, instead of passing on the
  // ATA code.
  target.result = ATA_ERROR_COMMAND_TIMEOUT;
  EXPECT_EQ(target.identify(nullptr, 0), 1u);
  target.result = ATA_FATAL_ERROR;
  EXPECT_EQ(target.identify(nullptr, 0), 8u);
  target.result = 0;
  target.status = 0x51;
  target.error = 0x04;
  EXPECT_EQ(target.identify(nullptr, 0), 8u);  // the drive refused it
  // dataIn holds the full block with its model text again, so an empty text shows that none of the
  // three failed calls stored anything.
  EXPECT_EQ(target.modelText(), "");
}

TEST_F(AtaTarget, IdentifyTakesTheVendorTextWhenASignatureIsSet) {
  platform::VendorSettings settings;
  settings.ataVendorSignature = std::array<std::uint8_t, 3>{1, 2, 3};
  platform::setVendorSettings(settings);
  std::vector<std::uint8_t> answer(512, 0);
  const std::string text = " FULL-FW-1.2.3    ";
  std::copy(text.begin(), text.end(), answer.begin());
  // The target gives the same bytes to both requests, so the first also reads them as ordinary
  // IDENTIFY data; only the vendor text is checked here.
  target.dataIn = answer;
  ASSERT_EQ(target.identify(nullptr, 0), 0u);
  // The plain IDENTIFY DEVICE goes first, then the same opcode again with the three signature
  // bytes in the LBA registers.
  ASSERT_EQ(target.sent.size(), 2u);
  const AtaRegisters& vendor = target.sent[1].request.registers;
  EXPECT_EQ(vendor[ATA_REG_COMMAND], 0xEC);
  EXPECT_EQ(vendor[ATA_REG_LBA_LOW], 1);
  EXPECT_EQ(vendor[ATA_REG_LBA_MID], 2);
  EXPECT_EQ(vendor[ATA_REG_LBA_HIGH], 3);
  // Taken in plain byte order, without the pair swap of the standard texts, and with the
  // surrounding spaces removed.
  EXPECT_EQ(target.getVendorIdText(), "FULL-FW-1.2.3");
  platform::setVendorSettings(std::nullopt);
}

TEST(AtaTaskFile, FormsAddressesAndCounts) {
  EXPECT_EQ(AtaTaskFile::selectTfrType(0x25), TFR48);
  // This is the form the opcode selects; flushCacheExt() sends the same opcode in the 28-bit form,
  // as its row in the operation table expects.
  EXPECT_EQ(AtaTaskFile::selectTfrType(0xEA), TFR48);
  EXPECT_EQ(AtaTaskFile::selectTfrType(0x60), TFR28);
  EXPECT_EQ(AtaTaskFile::selectTfrType(0x5C), TFR28);
  AtaRegisters block{};
  block[ATA_REG_COMMAND] = 0x20;
  block[ATA_REG_DEVICE] = 0xE0;
  AtaTaskFile file;
  // Attaching makes the file work on the caller's block directly, as the writes seen through block
  // show. The command is set beforehand because it selects the form.
  file.attach(block);
  file.setLba(0x0ABCDEF1);
  // Only the low half of the device register is replaced: 0xE0 keeps its upper bits and takes 0xA
  // from address bits 27:24.
  EXPECT_EQ(block[ATA_REG_DEVICE], 0xEA);
  EXPECT_EQ(file.lba28(), 0x0ABCDEF1u);
  // The count register is 0, which stands for the form's maximum: 256 blocks here and 65536 in the
  // 48-bit form below.
  EXPECT_EQ(file.blockCount(), 256u);
  block[ATA_REG_COMMAND] = 0x24;
  AtaTaskFile wide;
  wide.attach(block);
  wide.setLba(0x123456789ABCULL);
  EXPECT_EQ(wide.lba48(), 0x123456789ABCULL);
  EXPECT_EQ(wide.blockCount(), 65536u);
  AtaTaskFile copy;
  // Unlike attach(), this copies the bytes, so the change to block on the next line reaches wide
  // but not copy.
  copy.assign(wide);
  block[ATA_REG_LBA_LOW] = 0;
  EXPECT_EQ(copy.lba48(), 0x123456789ABCULL);  // its own bytes
  EXPECT_EQ(copy.tfrType(), TFR48);
}
