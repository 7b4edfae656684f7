// What the Diag tests share: a counter source driven by the tests' own sleeps,
// recording handlers with scripted answers, targets that record what they are
// sent and answer as a test scripts them, and lab targets.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Diag/TestCallbacks.h"
#include "QyrDIF/CAta.h"
#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/COSAtaPassThrough.h"
#include "QyrDIF/CScsi.h"
#include "QyrDIF/CScsiPassThrough.h"
#include "QyrDIF/tests/TransportTestSupport.h"
#include "platform/IoClock.h"
#include "platform/PerformanceCounterSource.h"

namespace diagtest {

using Bytes = std::vector<std::uint8_t>;

// Time that moves only by the sleeps of the code under test (and advance).
class FakeCounter {
 public:
  static constexpr std::uint64_t kFrequency = 1'000'000;
  FakeCounter() {
    ticks().store(kFrequency * 1000);
    platform::setPerformanceCounterSource(&kSource);
  }
  ~FakeCounter() { platform::setPerformanceCounterSource(nullptr); }
  FakeCounter(const FakeCounter&) = delete;
  FakeCounter& operator=(const FakeCounter&) = delete;

  static void advanceSeconds(std::uint64_t seconds) { ticks() += seconds * kFrequency; }
  static std::uint64_t sleptMilliseconds() { return slept(); }

 private:
  static std::atomic<std::uint64_t>& ticks() {
    static std::atomic<std::uint64_t> value{0};
    return value;
  }
  static std::atomic<std::uint64_t>& slept() {
    static std::atomic<std::uint64_t> value{0};
    return value;
  }
  static bool read(std::uint64_t& out) noexcept {
    out = ticks().load();
    return true;
  }
  static bool frequency(std::uint64_t& out) noexcept {
    out = kFrequency;
    return true;
  }
  static void sleep(std::uint32_t milliseconds) noexcept {
    ticks() += std::uint64_t{milliseconds} * (kFrequency / 1000);
    slept() += milliseconds;
  }
  static constexpr platform::PerformanceCounterSource kSource{&read, &frequency, &sleep};
};

// Records every callback; answers as the test sets.
class Recorder : public Diag::GenericTestCallbackHandler,
                 public Diag::SCSITestCallbackHandler,
                 public Diag::ATATestCallbackHandler {
 public:
  std::vector<int> progressSeen;
  std::vector<std::string> messages;
  int heartbeats = 0;
  int abortedCalls = 0;
  std::vector<std::uint64_t> compareLbas;
  std::vector<std::string> scsiCalls;  // "sense", "status", "transport <code>"
  std::vector<std::uint32_t> ataCodes;

  std::function<int(std::uint8_t)> progressAnswer = [](std::uint8_t) { return 0; };
  std::function<int(int)> heartbeatAnswer = [](int) { return 0; };  // the heartbeat's number from 1
  int compareAnswer = 0;
  int senseAnswer = 0, statusAnswer = 0, scsiTransportAnswer = 0, ataTransportAnswer = 0;

  int progress(std::uint8_t percent) override {
    progressSeen.push_back(percent);
    return progressAnswer(percent);
  }
  void message(const std::string& text) override { messages.push_back(text); }
  int heartbeat() override { return heartbeatAnswer(++heartbeats); }
  void aborted() override { ++abortedCalls; }
  int lbaCompareError(std::uint64_t lba, std::span<const std::uint8_t>, std::span<const std::uint8_t>) override {
    compareLbas.push_back(lba);
    return compareAnswer;
  }
  int senseError(QyrDIF::ScsiCommandRecord&, QyrDIF::CScsi&) override {
    scsiCalls.push_back("sense");
    return senseAnswer;
  }
  int statusError(QyrDIF::ScsiCommandRecord&, QyrDIF::CScsi&) override {
    scsiCalls.push_back("status");
    return statusAnswer;
  }
  int transportError(std::uint32_t& code, QyrDIF::ScsiCommandRecord&, QyrDIF::CScsi&) override {
    scsiCalls.push_back("transport " + std::to_string(code));
    return scsiTransportAnswer;
  }
  int transportError(std::uint32_t& code, QyrDIF::AtaCommandRecord&, QyrDIF::CAta&) override {
    ataCodes.push_back(code);
    return ataTransportAnswer;
  }

  Diag::TestCallbackHandlers list() { return {static_cast<Diag::GenericTestCallbackHandler*>(this)}; }
  bool said(const std::string& text) const {
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }
};

// What a fake drive answers to one command.
struct Answer {
  std::uint32_t code = 0;  // the transport's code
  std::uint8_t status = 0;
  Bytes data;    // data-in, cut to the transfer length
  Bytes sense;   // with status 2
};
inline Answer checkCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, std::uint32_t info = 0) {
  Bytes sense(18, 0);
  sense[0] = 0xF0;
  sense[2] = key;
  sense[3] = static_cast<std::uint8_t>(info >> 24);
  sense[4] = static_cast<std::uint8_t>(info >> 16);
  sense[5] = static_cast<std::uint8_t>(info >> 8);
  sense[6] = static_cast<std::uint8_t>(info);
  sense[7] = 10;
  sense[12] = asc;
  sense[13] = ascq;
  return Answer{QyrDIF::SCSI_ERROR_NOT_GOOD_STATUS, 2, {}, sense};
}

// A SCSI target that records each CDB it is sent (with any data out) and answers
// through `drive`; GOOD without data otherwise.
class FakeScsi : public QyrDIF::CScsi {
 public:
  struct Sent {
    Bytes cdb;
    Bytes dataOut;
    std::uint32_t timeout = 0;
  };

  explicit FakeScsi(QyrDIF::CDeviceDescriptor& descriptor, std::string serial = "FAKE0001",
                    std::uint64_t maxLba = 999)
      : CScsi(descriptor), serial_(std::move(serial)), lastLba_(maxLba) {
    safeToWrite_ = true;
    setTargetType(QyrDIF::TARGET_TYPE_SCSI_RAW_CDB);
  }

  std::uint32_t identify(QyrDIF::RawDataView*, std::uint32_t) override {
    ++identifies;
    serialNumber_ = serial_;
    maxLba_ = lastLba_;
    return identifyAnswer;
  }
  std::uint32_t execute(QyrDIF::ScsiRequest& request) override {
    if (const std::uint32_t checked = CScsi::execute(request); checked != 0) return checked;
    Sent seen{Bytes(request.cdb, request.cdb + request.cdbLength), {}, request.record.timeoutSeconds};
    QyrDIF::ScsiCommandRecord& r = request.record;
    if (request.direction == QyrDIF::SCSI_DIRECTION_OUT)
      seen.dataOut.assign(r.dataBuffer.begin(), r.dataBuffer.begin() + r.transferLength);
    sent.push_back(seen);
    timeouts.push_back(request.record.timeoutSeconds != 0 ? request.record.timeoutSeconds : getTimeout());
    const Answer answer = drive ? drive(seen) : Answer{};
    r.scsiStatus = answer.status;
    r.bytesTransferred = 0;
    if (request.direction == QyrDIF::SCSI_DIRECTION_IN) {
      const std::size_t n = std::min<std::size_t>(answer.data.size(), r.transferLength);
      std::copy_n(answer.data.begin(), n, r.dataBuffer.begin());
      r.bytesTransferred = static_cast<std::uint32_t>(n);
    } else if (request.direction == QyrDIF::SCSI_DIRECTION_OUT) {
      r.bytesTransferred = r.transferLength;
    }
    r.senseLengthReturned = static_cast<std::uint32_t>(answer.sense.size());
    if (!answer.sense.empty() && r.hasSense()) {
      const std::size_t n = std::min<std::size_t>({answer.sense.size(), r.senseAllocation, r.senseBuffer.size()});
      std::copy_n(answer.sense.begin(), n, r.senseBuffer.begin());
      r.senseLength = static_cast<std::uint32_t>(n);
    }
    return answer.code;
  }
  // The opcodes sent, in order.
  Bytes opcodes() const {
    Bytes out;
    for (const Sent& s : sent) out.push_back(s.cdb[0]);
    return out;
  }

  std::function<Answer(const Sent&)> drive;
  std::vector<Sent> sent;
  std::vector<std::uint32_t> timeouts;  // the time-out each command went out with
  int identifies = 0;
  std::uint32_t identifyAnswer = 0;

 private:
  std::string serial_;
  std::uint64_t lastLba_;
};

// An ATA target that records each task file and answers through `drive`, which
// may fill the returned registers (status 50h by default) and data in.
class FakeAta : public QyrDIF::CAta {
 public:
  explicit FakeAta(QyrDIF::CDeviceDescriptor& descriptor, std::uint64_t maxLba = 999, std::uint32_t blockSize = 512)
      : CAta(descriptor), lastLba_(maxLba), size_(blockSize) {
    safeToWrite_ = true;
  }
  std::uint32_t identify(QyrDIF::RawDataView*, std::uint32_t) override {
    serialNumber_ = "FAKEATA1";
    maxLba_ = lastLba_;
    blockSize_ = size_;
    tfrType_ = lastLba_ >= 0x0FFFFFFF ? QyrDIF::TFR48 : QyrDIF::TFR28;
    return 0;
  }
  std::uint32_t execute(QyrDIF::AtaRequest& request) override {
    if (const std::uint32_t checked = checkRequest(request); checked != 0) return checked;
    sent.push_back(request.registers);
    QyrDIF::AtaRegisters returned = request.registers;
    returned[QyrDIF::ATA_REG_STATUS] = 0x50;
    returned[QyrDIF::ATA_REG_ERROR] = 0;
    std::uint32_t code = 0;
    if (drive) code = drive(request, returned);
    std::copy(returned.begin(), returned.end(), request.record.returnedTaskFile.begin());
    return code;
  }

  std::function<std::uint32_t(QyrDIF::AtaRequest&, QyrDIF::AtaRegisters&)> drive;
  std::vector<QyrDIF::AtaRegisters> sent;

 private:
  std::uint64_t lastLba_;
  std::uint32_t size_;
};

// A lab on the virtual clock, the test's thread taking part in its time (so that
// the clock moves only while the test sleeps or waits).
class VirtualLab {
 public:
  explicit VirtualLab(const std::string& adapters)
      : lab_(R"({"zkv_lab": 1, "virtual_time": true, "adapters": [)" + adapters + "]}") {}

  std::string scsiPath(std::size_t adapter, std::size_t drive) const { return lab_.path(adapter, drive); }
  std::shared_ptr<sim::SimScsiDisk> scsiDisk(std::size_t adapter, std::size_t drive) const {
    return lab_.disk(adapter, drive);
  }
  const sim::LabDrive& ataDrive(std::size_t adapter, std::size_t channel, std::size_t drive) const {
    return sim::currentLab()->adapters.at(adapter).channels.at(channel).drives.at(drive);
  }
  std::string ataPath(std::size_t adapter, std::size_t channel, std::size_t drive) const {
    return "sim:" + ataDrive(adapter, channel, drive).key;
  }
  std::shared_ptr<sim::SimAtaDisk> ataDisk(std::size_t adapter, std::size_t channel, std::size_t drive) const {
    return sim::labDevices()->ataDisk(ataDrive(adapter, channel, drive).key);
  }
  // Seconds on the lab's clock.
  static double now() { return static_cast<double>(platform::ioNow()) / 1e9; }

 private:
  transporttest::ScopedLab lab_;
  platform::ClockParticipant participant_;
};

// The CDBs of an opcode a lab drive received, in order.
inline std::vector<Bytes> cdbsOf(const sim::SimScsiDisk& disk, std::uint8_t opcode) {
  std::vector<Bytes> out;
  for (const auto& entry : disk.log())
    if (!entry.cdb.empty() && entry.cdb[0] == opcode) out.push_back(entry.cdb);
  return out;
}

// A lab target, opened.
template <class Target>
struct LabTarget {
  explicit LabTarget(const std::string& path) : descriptor(transporttest::targetDescriptor(path)), target(*descriptor) {
    opened = target.open(0);
  }
  std::unique_ptr<COSDeviceDescriptor> descriptor;
  Target target;
  std::uint32_t opened = 0;
};

}  // namespace diagtest
