// A tester target of the test's own, behind the library's QyrDIF target: a drive of
// 512-byte blocks that answers READ (10) and WRITE (10) from its medium and GOOD to
// anything else, unless the test scripted an answer. Queued requests are due on the
// I/O clock (a SteppedClock the fixture installs) or when another thread completes
// them; they run, and touch their buffers, only on the polling thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "PvnTestSupport.h"
#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CScsiVokhalZOV.h"
#include "platform/IoClock.h"

namespace pvntest {

// What the drive answers to one command: the framework's code, the SCSI status
// and the sense bytes; `latencyMs` for a queued one; `atSubmit` refuses it as it is
// queued; `data` the bytes a command other than READ or WRITE (10) returns.
struct Answer {
  std::uint32_t code = 0;
  std::uint8_t status = 0;
  std::vector<std::uint8_t> sense{};
  std::uint32_t latencyMs = 0;
  bool atSubmit = false;
  std::vector<std::uint8_t> data{};
};

class FakeTester : public QyrDIF::CScsiVokhalZOV {
 public:
  static constexpr std::uint32_t kBlock = 512;

  FakeTester(QyrDIF::CDeviceDescriptor& descriptor, std::string serial, std::uint32_t blocks = 64)
      : CScsiVokhalZOV(descriptor), medium(std::size_t{blocks} * kBlock) {
    serialNumber_ = std::move(serial);
  }

  // Scripted answers, taken in order by the commands that reach the drive.
  std::deque<Answer> script;
  std::vector<std::uint8_t> medium;
  // The CDBs that reached the drive, in order, and each one's data buffer and
  // direction.
  std::vector<std::vector<std::uint8_t>> sent;
  std::vector<std::span<std::uint8_t>> buffers;
  std::vector<std::uint32_t> directions;
  std::uint32_t resets = 0;
  std::uint32_t resetAnswer = 0;
  bool present = true;
  bool parallel = false, fibreChannel = false, sas = true;
  std::uint32_t loopId = 0;
  std::uint8_t transfer[4] = {127, 8, 2, 0x47};

  bool isPresent() override { return present; }
  bool isParallel() override { return parallel; }
  bool isFibreChannel() override { return fibreChannel; }
  bool isSas() override { return sas; }
  bool setLoopId(std::uint32_t id) override {
    loopId = id;
    return true;
  }
  std::uint32_t getTransferParameters(std::uint8_t& a, std::uint8_t& b, std::uint8_t& c, std::uint8_t& d) override {
    a = transfer[0], b = transfer[1], c = transfer[2], d = transfer[3];
    return 0;
  }
  bool setTransferParameters(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) override {
    transfer[0] = a, transfer[1] = b, transfer[2] = c, transfer[3] = d;
    return true;
  }

  std::uint32_t execute(QyrDIF::ScsiRequest& request) override {
    const Answer answer = take(request);
    return run(request, answer);
  }

  std::uint32_t queueCommand(QyrDIF::ScsiRequest& request, std::uint32_t, std::uint32_t& requestId) override {
    requestId = 0xFFFFFFFF;
    const Answer answer = take(request);
    if (answer.atSubmit) return answer.code;
    std::lock_guard lock(mutex_);
    requestId = nextId_++;
    const std::uint64_t due = platform::ioNow() + platform::millisecondsToTicks(answer.latencyMs);
    pending_[requestId] = Pending{&request, due, answer};
    return 0;
  }

  std::uint32_t waitForCompletion(bool, std::uint32_t requestId, bool& done) override {
    done = false;
    Pending entry;
    {
      std::lock_guard lock(mutex_);
      const auto it = pending_.find(requestId);
      if (it == pending_.end()) return QyrDIF::SCSI_FATAL_ERROR;
      if (!it->second.completed && platform::ioNow() < it->second.due) return 0;
      entry = it->second;
      pending_.erase(it);
    }
    done = true;
    return run(*entry.request, entry.answer);
  }

  // Every request out ends: aborted, unless its answer was scripted.
  std::uint32_t reset() override {
    ++resets;
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : pending_) {
      if (entry.answer.code == 0) entry.answer = Answer{.code = QyrDIF::SCSI_ERROR_ABORTED};
      entry.completed = true;
    }
    ++completions_;
    signal_.notify_all();
    return resetAnswer;
  }

  std::uint64_t completionCount() override {
    std::lock_guard lock(mutex_);
    return completions_;
  }
  bool waitForCompletionSignal(std::uint64_t seen, std::uint32_t milliseconds) override {
    std::unique_lock lock(mutex_);
    return signal_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return completions_ != seen; });
  }

  // From any thread: the oldest request out completes.
  bool completeOne() {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : pending_) {
      if (entry.completed) continue;
      entry.completed = true;
      ++completions_;
      signal_.notify_all();
      return true;
    }
    return false;
  }
  std::size_t outstanding() {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

 private:
  struct Pending {
    QyrDIF::ScsiRequest* request = nullptr;
    std::uint64_t due = 0;
    Answer answer;
    bool completed = false;
  };

  Answer take(const QyrDIF::ScsiRequest& request) {
    sent.emplace_back(request.cdb, request.cdb + request.cdbLength);
    buffers.push_back(request.record.dataBuffer);
    directions.push_back(request.direction);
    if (script.empty()) return Answer{};
    Answer answer = script.front();
    script.pop_front();
    return answer;
  }

  // The drive's answer to a READ (10) or WRITE (10), or the scripted one.
  std::uint32_t run(QyrDIF::ScsiRequest& request, const Answer& answer) {
    QyrDIF::ScsiCommandRecord& record = request.record;
    std::uint32_t moved = 0;
    const std::uint8_t* cdb = request.cdb;
    const std::uint64_t at = std::uint64_t{get_be32(cdb + 2)} * kBlock;
    const std::uint32_t length = get_be16(cdb + 7) * kBlock;
    if (answer.code == 0 && answer.status == 0 && (cdb[0] == 0x28 || cdb[0] == 0x2A) &&
        at + length <= medium.size() && length <= record.dataBuffer.size()) {
      if (cdb[0] == 0x28)
        std::memcpy(record.dataBuffer.data(), medium.data() + at, length);
      else
        std::memcpy(medium.data() + at, record.dataBuffer.data(), length);
      moved = length;
    } else if (!answer.data.empty()) {
      moved = static_cast<std::uint32_t>(std::min(answer.data.size(), record.dataBuffer.size()));
      std::copy_n(answer.data.begin(), moved, record.dataBuffer.begin());
    }
    record.bytesTransferred = moved;
    record.scsiStatus = answer.status;
    record.senseLengthReturned = static_cast<std::uint32_t>(answer.sense.size());
    const std::size_t n = std::min(answer.sense.size(), record.senseBuffer.size());
    std::copy_n(answer.sense.begin(), n, record.senseBuffer.begin());
    if (!answer.sense.empty()) record.senseLength = static_cast<std::uint32_t>(n);
    return answer.code;
  }

  std::mutex mutex_;
  std::condition_variable signal_;
  std::map<std::uint32_t, Pending> pending_;
  std::uint32_t nextId_ = 0;
  std::uint64_t completions_ = 0;
};

// A test information over the fixture's buffers with a fake tester as the current
// PVN target, on a stepped I/O clock.
class PvnTesterTest : public PvnTest {
 protected:
  PvnTesterTest()
      : clock(std::make_shared<platform::SteppedClock>()),
        scopedClock_(clock),
        tester(std::make_shared<FakeTester>(descriptor_, "FAKE0001")),
        target(tester) {
    register_target(key(), &target);
  }
  ~PvnTesterTest() override { register_target(key(), nullptr); }

  // The element of an index.
  MTElement& element(std::uint32_t index) { return *info->mt_table.element(index); }
  std::uint32_t segmentsHeld() const {
    std::uint32_t held = 0;
    for (std::uint32_t use : info->segment_use) held += use;
    return held;
  }

  std::uint16_t read10(std::uint32_t lba, std::uint16_t blocks) {
    return io10(0x28, 0, lba >> 24, lba >> 16, lba >> 8, lba, 0, blocks >> 8, blocks & 0xFF, 0);
  }
  std::uint16_t write10(std::uint32_t lba, std::uint16_t blocks) {
    return io10(0x2A, 0, lba >> 24, lba >> 16, lba >> 8, lba, 0, blocks >> 8, blocks & 0xFF, 0);
  }

  std::shared_ptr<platform::SteppedClock> clock;

 private:
  platform::ScopedIoClock scopedClock_;
  QyrDIF::CDevDescModifier descriptor_;

 protected:
  std::shared_ptr<FakeTester> tester;
  PVNIntern::CQyrDIFTarget target;
};

}  // namespace pvntest
