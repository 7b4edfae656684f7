/*
 * Simulates a SCSI tester's library on the simulated clock. ZOVExecuteIOCmd records a request
 * under its buffer address, schedules its due time and posts an exchange to the I/O pool. The
 * drive's answer returns through exchangeDone, and the request is done once the answer is there
 * and due, or earlier by time-out, reset or library end. ZOVGetCompletion then writes the results
 * into the caller's buffers and drops the entry. Requests need ZOVInitLibrary first, which starts
 * the timer thread. Sibling libraries work on the same core, whose mutex guards the shared state
 * and is let go before a drive executes or resets.
 */
#include "sim/SimTesterLibrary.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "platform/ClockSchedule.h"
#include "platform/IoClock.h"
#include "platform/IoPool.h"
#include "sim/Lab.h"
#include "sim/SimScsiDisk.h"

namespace sim {

namespace {

using platform::TesterSibling;

constexpr std::uint8_t kStatusDone = 1;
constexpr std::uint8_t kStatusReset = 2;  // also the library's end
constexpr std::uint8_t kStatusCheckCondition = 4;
constexpr std::uint8_t kScsiCheckCondition = 2;  // the drive's SCSI status
constexpr std::uint8_t kStatusCannotRun = 3;
constexpr std::uint8_t kStatusUnknownHandle = 7;
constexpr std::uint8_t kStatusAbsent = 8;
constexpr std::uint8_t kStatusTimeout = 9;
constexpr std::uint8_t kStatusPhase = 20;

constexpr std::uint32_t kFirstAdapterHandle = 0x100;
constexpr std::uint32_t kFirstDeviceHandle = 0x1000;

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The kind of a SCSI port's driver: 2 BexilLSI, 1 BexilLp, 0 any other.
int portKind(const std::string& driver) {
  const std::string lower = lowerCase(driver);
  return lower == "bexillsi" ? 2 : lower == "bexillp" ? 1 : 0;
}

// Missing parts stay 0, characters other than digits and dots are skipped, and reading stops at a
// fourth dot. "4.1b2" gives 4, 12, 0, 0, and a part of 70000 is held at 65535, which also keeps
// the multiplication from overflowing.
platform::TesterFileVersion parseVersion(const std::string& text) {
  std::uint32_t parts[4] = {};
  std::size_t part = 0;
  for (char c : text) {
    if (c == '.') {
      if (++part == 4) break;
    } else if (c >= '0' && c <= '9') {
      parts[part] = std::min<std::uint32_t>(parts[part] * 10 + static_cast<std::uint32_t>(c - '0'), 0xFFFF);
    }
  }
  return {static_cast<std::uint16_t>(parts[0]), static_cast<std::uint16_t>(parts[1]),
          static_cast<std::uint16_t>(parts[2]), static_cast<std::uint16_t>(parts[3])};
}

struct ArenaDeleter {
  std::size_t bytes = 0;
  void operator()(std::uint8_t* p) const noexcept {
    if (p != nullptr) ::munmap(p, bytes);
  }
};

}  // namespace

// Shared between the library, its exchanges and clock callbacks: an exchange holds the core by a
// strong reference, a scheduled callback by a weak one. Adapters and devices are filled in by the
// constructor and not changed afterwards, so pointers and indexes into them stay good. The helpers
// that touch requests expect the caller to hold the mutex, except those that take it themselves.
struct SimTesterLibrary::Core : std::enable_shared_from_this<Core> {
  struct Adapter {
    std::uint32_t handle = 0;
    std::uint8_t type = 0;
    std::uint32_t portIndex = 0;
    std::uint8_t pathId = 0;
    int portKind = 0;
    std::uint32_t ordinal = 0;  // among the ports of its kind: the sibling library's handle
  };
  struct Device {
    std::uint32_t handle = 0;
    const LabDrive* drive = nullptr;
    std::uint32_t adapter = 0;  // index into adapters
    std::shared_ptr<SimScsiDisk> disk;
  };
  // One request from its hand-over until ZOVGetCompletion() collects it. finish() sets done once,
  // for whichever of answer, time-out, reset or library end comes first; the serial tells the
  // request from a later one that uses the same buffer address.
  struct Pending {
    std::uint64_t serial = 0;
    std::size_t device = 0;
    bool done = false;
    std::optional<std::uint64_t> deadline;  // I/O clock ticks; none: no time-out
    std::uint64_t started = 0;
    DataDirection direction = DataDirection::None;
    std::uint32_t transferLength = 0;
    std::uint32_t dataHandle = 0;
    std::uint32_t statusHandle = 0;
    std::vector<std::uint8_t> data;
    std::uint8_t completionStatus = 0;
    // Stays FFh when the request ends without a SCSI status from the drive.
    std::uint8_t scsiStatus = 0xFF;
    std::uint32_t transferred = 0;
    std::array<std::uint8_t, zov::kSenseBytes> sense{};
    std::uint32_t senseLength = 0;
    std::uint64_t finished = 0;
    std::uint32_t latencyMs = 0;  // the drive's own time for the answer (a slow answer)
    // The completion falls due `latency_ms` after the hand-over (dueAt), and a slow
    // answer's seconds later still (answerDue); it is seen only from then on.
    std::uint64_t dueAt = 0;
    bool dueReached = false;
    bool answered = false;
    std::uint64_t answerDue = 0;
    std::uint8_t answerStatus = 0;
  };
  struct TransferSettings {
    std::uint8_t offset = 127, period = 8, width = 2, options = 0x47;
  };

  std::shared_ptr<const LabModel> lab;
  const LabTesterLibrary settings;
  const platform::TesterFileVersion version;
  const zov::Layout& layout;
  std::vector<Adapter> adapters;
  std::vector<Device> devices;

  mutable std::mutex mutex;
  std::vector<platform::ClockEvent*> completionWaiters;  // set when any request is done
  std::condition_variable timerWake;
  platform::ClockEvent timerEvent;
  bool initialised = false;
  bool stopping = false;
  std::thread timer;
  std::uint64_t completions = 0;
  std::uint64_t nextSerial = 1;
  // Keyed by the address of the caller's request buffer, which serves for lookup and is not
  // dereferenced. An entry stays after its completion until it is collected.
  std::map<const std::uint8_t*, Pending> pending;
  // Caller memory by handle. A request keeps the handles, not the spans, and looks them up again
  // when it is collected, so a view unregistered meanwhile is skipped rather than written.
  std::map<std::uint32_t, std::span<std::uint8_t>> views;
  std::uint32_t nextView = 1;
  std::uint32_t refreshes = 0;
  std::map<std::pair<std::uint32_t, std::uint8_t>, TransferSettings> transfer;
  std::vector<std::vector<std::uint8_t>> lpRequests, lsiRequests;
  // Buffers: the arena and which of the lab's buffers are handed out.
  std::unique_ptr<std::uint8_t, ArenaDeleter> arena;
  std::vector<bool> handedOut;
  bool arenaFailed = false;

  // Members are initialised in the order of their declaration: settings needs lab, and version,
  // layout and handedOut need settings, so those fields must not be reordered. The layout goes by
  // the version's exact text, not by the parsed numbers.
  Core(std::shared_ptr<const LabModel> labModel, const std::shared_ptr<SimDevices>& simDevices)
      : lab(std::move(labModel)),
        settings(lab->testerLibrary.value_or(LabTesterLibrary{})),
        version(parseVersion(settings.version)),
        layout(settings.version == "4.1.0.0" ? zov::kLayoutA : zov::kLayoutB),
        handedOut(settings.buffers.size(), false) {
    std::uint32_t port = 0;
    std::uint32_t kindCounts[3] = {};
    for (const LabAdapter& labAdapter : lab->adapters) {
      // Port numbers and kind ordinals count SCSI and LSI ports too, though only tester adapters
      // are listed; other kinds take no number. With an Lsi adapter on driver BexilLSI first and a
      // tester adapter on BexilLSI second, the tester gets port index 1 and ordinal 1, and the
      // sibling library expects that 1 as its handle.
      if (labAdapter.kind != AdapterKind::Scsi && labAdapter.kind != AdapterKind::Lsi &&
          labAdapter.kind != AdapterKind::Tester)
        continue;
      const int kind = portKind(labAdapter.driver);
      const std::uint32_t ordinal = kind == 0 ? 0 : kindCounts[kind]++;
      if (labAdapter.kind == AdapterKind::Tester) {
        Adapter adapter;
        adapter.handle = kFirstAdapterHandle + static_cast<std::uint32_t>(adapters.size());
        adapter.type = labAdapter.testerBus == TesterBus::Parallel ? 8 : labAdapter.testerBus == TesterBus::Sas ? 16 : 24;
        adapter.portIndex = port;
        adapter.pathId = static_cast<std::uint8_t>(labAdapter.pathId);
        adapter.portKind = kind;
        adapter.ordinal = ordinal;
        for (const LabDrive& drive : labAdapter.drives) {
          // The transfer parameters of a target: those of the first drive there that
          // gives them.
          if (kind == 2 && drive.ppr)
            transfer.try_emplace({ordinal, static_cast<std::uint8_t>(drive.target)},
                                 TransferSettings{drive.ppr->offset, drive.ppr->period, drive.ppr->width,
                                                  drive.ppr->options});
          Device device;
          device.handle = kFirstDeviceHandle + static_cast<std::uint32_t>(devices.size());
          device.drive = &drive;
          device.adapter = static_cast<std::uint32_t>(adapters.size());
          if (simDevices) device.disk = simDevices->scsiDisk(drive.key);
          if (!device.disk) device.disk = std::make_shared<SimScsiDisk>(drive);
          devices.push_back(std::move(device));
        }
        adapters.push_back(adapter);
      }
      ++port;
    }
  }

  bool failing(const char* call) const {
    return std::find(settings.failing.begin(), settings.failing.end(), call) != settings.failing.end();
  }

  const Device* deviceOf(std::uint32_t handle) const {
    for (const Device& device : devices)
      if (device.handle == handle) return &device;
    return nullptr;
  }

  // Marks a request done (the lock held) and wakes the waiters.
  void finish(Pending& request, std::uint8_t completionStatus) {
    // The callers make sure that the request is not done yet: a second call would overwrite its
    // status and count one request twice.
    request.done = true;
    request.completionStatus = completionStatus;
    request.finished = platform::ioNow();
    ++completions;
    for (platform::ClockEvent* waiter : completionWaiters) waiter->set();
  }

  // Waits, the lock held on entry and on return, until `done` answers true or
  // `deadline` passes on the simulated clock (or, as a poll, `atMost` of real
  // time); answers `done`.
  template <class Done>
  bool awaitCompletion(std::unique_lock<std::mutex>& lock, Done done, std::uint64_t deadline,
                       std::optional<std::chrono::milliseconds> atMost = std::nullopt) {
    // The event lives on this stack frame. It is listed and removed with the lock held, and
    // finish() sets it under the same lock, so nobody touches it after the frame is gone. A signal
    // means that some request finished, perhaps another one, hence the loop.
    while (!done()) {
      platform::ClockEvent signal;
      completionWaiters.push_back(&signal);
      lock.unlock();
      const bool signalled = atMost ? signal.pollUntil(deadline, *atMost) : signal.waitUntil(deadline);
      lock.lock();
      std::erase(completionWaiters, &signal);
      // The request may have finished between the time-out and taking the lock again, so the
      // condition is asked once more.
      if (!signalled) return done();
    }
    return true;
  }

  // Ends every running request of a device, with its drive's reset_status (the
  // lock held).
  void endRequestsOf(std::size_t device) {
    const auto status = static_cast<std::uint8_t>(devices[device].drive->resetStatus);
    for (auto& [key, request] : pending)
      if (!request.done && request.device == device) finish(request, status);
  }

  // The request of a key while it is the one of that serial and still running.
  Pending* running(const std::uint8_t* key, std::uint64_t serial) {
    // The serial guards against late callers: when the buffer was collected and handed over again,
    // the key is found but belongs to a newer request, and an old answer or clock callback must
    // not complete that one.
    const auto it = pending.find(key);
    if (it == pending.end() || it->second.serial != serial || it->second.done) return nullptr;
    return &it->second;
  }

  // At a time the simulated clock reached: the request completes when its answer
  // came and is due.
  void due(const std::uint8_t* key, std::uint64_t serial) {
    std::lock_guard lock(mutex);
    Pending* request = running(key, serial);
    if (request == nullptr) return;
    // Reaching the due time is remembered even without an answer, so that exchangeDone() can
    // finish the request itself when the answer arrives after this callback.
    request->dueReached = request->dueReached || platform::ioNow() >= request->dueAt;
    if (request->answered && request->dueReached && platform::ioNow() >= request->answerDue)
      finish(*request, request->answerStatus);
  }

  void scheduleDue(std::uint64_t at, const std::uint8_t* key, std::uint64_t serial) {
    // The callback holds the core weakly, so one still waiting on the clock does not keep the
    // library's state alive after its owners are gone.
    platform::scheduleAt(at, [weak = weak_from_this(), key, serial] {
      if (const auto core = weak.lock()) core->due(key, serial);
    });
  }

  // An exchange that came back: its answer, unless the request ended meanwhile. It
  // completes when it is due.
  void exchangeDone(const std::uint8_t* key, std::uint64_t serial, const ScsiAnswer& answer,
                    std::vector<std::uint8_t>& data) {
    // Only noted under the lock and scheduled after it, because the scheduled callback takes the
    // same mutex.
    std::optional<std::uint64_t> later;
    {
      std::lock_guard lock(mutex);
      Pending* found = running(key, serial);
      if (found == nullptr) return;
      Pending& request = *found;
      // The drive never answers: the request ends at its time-out or by a reset.
      if (answer.delivery == ScsiAnswer::Delivery::NoAnswer) return;
      std::uint8_t status = kStatusDone;
      switch (answer.delivery) {
        case ScsiAnswer::Delivery::Answered:
          request.scsiStatus = answer.status;
          request.transferred = answer.transferred;
          request.senseLength = std::min<std::uint32_t>(answer.senseLength, zov::kSenseBytes);
          std::copy_n(answer.sense.begin(), request.senseLength, request.sense.begin());
          // The drive worked on the exchange's own buffer. For data in, that buffer replaces the
          // zeros stored at the hand-over, and ZOVGetCompletion() copies it to the caller's view.
          if (request.direction == DataDirection::FromDevice) request.data = std::move(data);
          // The drive's SCSI status 2 turns into completion status 4. Other SCSI statuses still
          // complete as done and show only in the SCSI status byte.
          if (answer.status == kScsiCheckCondition) status = kStatusCheckCondition;
          break;
        case ScsiAnswer::Delivery::TimedOut:
          status = kStatusTimeout;
          break;
        case ScsiAnswer::Delivery::DataPhaseError:
        case ScsiAnswer::Delivery::NoAnswer:
          status = kStatusPhase;
          break;
      }
      if (answer.testerStatus) status = static_cast<std::uint8_t>(*answer.testerStatus);
      request.latencyMs = answer.durationMs;
      request.answered = true;
      request.answerStatus = status;
      // A slow answer comes its seconds late; a time-out was decided by the drive.
      const std::uint32_t lateMs = answer.delivery == ScsiAnswer::Delivery::TimedOut ? 0 : answer.durationMs;
      request.answerDue = request.dueAt + platform::millisecondsToTicks(lateMs);
      // With a latency of 10 ms and an answer that takes 3000 ms, dueAt is at 10 and answerDue at
      // 3010, so another callback is scheduled for 3010. Without lateness and with 10 not reached
      // yet, nothing happens here, because the callback set at the hand-over finishes the request
      // at 10. When both times have passed, the request finishes at once.
      if (request.dueReached && platform::ioNow() >= request.answerDue)
        finish(request, status);
      else if (request.answerDue > request.dueAt)
        later = request.answerDue;
    }
    if (later) scheduleDue(*later, key, serial);
  }

  // The timer: ends requests at their time-out on the I/O clock. It takes part in
  // the clock's time: the clock does not move on between a time-out and its end.
  void runTimer(platform::ClockHold starting) {
    // Joins the clock before it lets go of the hold; in the other order the clock could run past a
    // deadline before the timer is counted.
    const platform::ClockParticipant taking(starting.clock());
    starting.release();
    std::unique_lock lock(mutex);
    while (!stopping) {
      // Reset before the scan, with the lock held: a request added after the scan sets the event
      // again, so the wait below returns and the next round sees its deadline. A reset after the
      // unlock could lose that signal.
      timerEvent.reset();
      std::optional<std::uint64_t> next;
      const std::uint64_t now = platform::ioNow();
      for (auto& [key, request] : pending) {
        if (request.done || !request.deadline) continue;
        if (*request.deadline <= now)
          finish(request, kStatusTimeout);
        else
          next = std::min(next.value_or(*request.deadline), *request.deadline);
      }
      if (platform::ioClock()->waitsEnded()) {
        // The process ends: wait for the library's end, off the clock.
        const platform::ClockIdle idle;
        timerWake.wait(lock, [this] { return stopping || timerEvent.isSet(); });
        continue;
      }
      lock.unlock();
      // Nothing to time: wait for a request (a wait without a deadline moves no clock).
      timerEvent.waitUntil(next.value_or(~std::uint64_t{0}));
      lock.lock();
    }
  }

  void wakeTimer() {
    // The timer waits in one of two ways, on the event or on the condition variable, so both are
    // woken. The event comes first because the condition's predicate reads it.
    timerEvent.set();
    timerWake.notify_all();
  }

  std::uint8_t* bufferAddress(std::size_t index) const { return arena.get() + settings.buffers[index].offset; }

  bool ensureArena() {
    // One mapping reaches to the largest offset plus size: buffers of 4096 bytes at offsets 0 and
    // 8192 need 12288 bytes, the gap between them included. Without buffers there is nothing to
    // map, which counts as success; a failed mapping is remembered and not tried again.
    if (arena || settings.buffers.empty()) return true;
    if (arenaFailed) return false;
    std::uint64_t bytes = 0;
    for (const LabTesterBuffer& buffer : settings.buffers) bytes = std::max(bytes, buffer.offset + buffer.size);
    void* memory = ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
      arenaFailed = true;
      return false;
    }
    arena = std::unique_ptr<std::uint8_t, ArenaDeleter>(static_cast<std::uint8_t*>(memory),
                                                       ArenaDeleter{static_cast<std::size_t>(bytes)});
    return true;
  }
};

namespace {

// One request's exchange with its drive, on the I/O pool.
class TesterExchange final : public platform::IoRequest {
 public:
  // Owns copies of the CDB and the data and a reference on the core, so it can finish after the
  // caller's buffers and the library object are gone. The key is kept for the lookup, not to reach
  // the request.
  TesterExchange(std::shared_ptr<SimTesterLibrary::Core> core, const std::uint8_t* key, std::uint64_t serial,
                 std::shared_ptr<SimScsiDisk> disk, std::vector<std::uint8_t> cdb, DataDirection direction,
                 std::vector<std::uint8_t> data, std::uint32_t timeoutMs)
      : core_(std::move(core)), key_(key), serial_(serial), disk_(std::move(disk)), cdb_(std::move(cdb)),
        direction_(direction), data_(std::move(data)), timeoutMs_(timeoutMs) {}

  void runExchange() override {
    ScsiCommand command;
    command.cdb = cdb_;
    command.direction = direction_;
    command.data = data_;
    command.timeoutMs = timeoutMs_;
    answer_ = disk_->execute(command);
  }
  void runCompletion() override { core_->exchangeDone(key_, serial_, answer_, data_); }

 private:
  std::shared_ptr<SimTesterLibrary::Core> core_;
  const std::uint8_t* key_;
  std::uint64_t serial_;
  std::shared_ptr<SimScsiDisk> disk_;
  std::vector<std::uint8_t> cdb_;
  DataDirection direction_;
  std::vector<std::uint8_t> data_;
  std::uint32_t timeoutMs_;
  ScsiAnswer answer_;
};

// The sibling library over the tester's core.
class SimTesterSibling final : public platform::TesterSiblingLibrary {
 public:
  SimTesterSibling(std::shared_ptr<SimTesterLibrary> library, TesterSibling which)
      : library_(std::move(library)), which_(which) {}
  std::uint32_t BexilExec(std::span<std::uint8_t> request) override { return library_->siblingExec(which_, request); }

 private:
  std::shared_ptr<SimTesterLibrary> library_;
  TesterSibling which_;
};

}  // namespace

SimTesterLibrary::SimTesterLibrary(std::shared_ptr<const LabModel> lab, std::shared_ptr<SimDevices> devices)
    : core_(std::make_shared<Core>(std::move(lab), devices)) {}

// Ends the timer thread, which works on a plain pointer to the core, before the core can go away.
SimTesterLibrary::~SimTesterLibrary() { ZOVTermLibrary(); }

platform::TesterFileVersion SimTesterLibrary::productVersion() const { return core_->version; }

std::uint32_t SimTesterLibrary::ZOVInitLibrary() {
  std::lock_guard lock(core_->mutex);
  if (core_->failing("init")) return 0;
  // A repeated call while initialised answers 1 and starts nothing. After ZOVTermLibrary() a new
  // call starts another timer, so stopping has to be cleared first or that timer would leave its
  // loop at once.
  if (!core_->initialised) {
    core_->initialised = true;
    core_->stopping = false;
    // The clock waits for the timer to take part in it.
    core_->timer = std::thread([core = core_.get(), hold = platform::ClockHold(platform::ioClock())]() mutable {
      core->runTimer(std::move(hold));
    });
  }
  return 1;
}

void SimTesterLibrary::ZOVTermLibrary() {
  std::thread timer;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->initialised) return;
    core_->initialised = false;
    core_->stopping = true;
    // Requests still running end with the reset status but stay in the map, so they can still be
    // collected after this call.
    for (auto& [key, request] : core_->pending)
      if (!request.done) core_->finish(request, kStatusReset);
    timer = std::move(core_->timer);
  }
  // Outside the lock, because the timer needs the mutex to see stopping and leave its loop;
  // joining with it held would deadlock.
  core_->wakeTimer();
  if (timer.joinable()) timer.join();
}

namespace {

// A list of the library: its size query, or the fetch into a buffer.
template <class Fill>
std::uint32_t writeList(std::span<std::uint8_t> buffer, std::uint32_t& size, std::size_t count, std::size_t entryBytes,
                        bool failing, Fill fill) {
  const std::size_t needed = zov::kListHeaderBytes + count * entryBytes;
  // The size query succeeds even when the lab makes the call fail, so such a failure shows only at
  // the fetch.
  if (buffer.empty()) {
    size = static_cast<std::uint32_t>(needed);
    return 1;
  }
  if (failing) return 0;
  // Both the size the caller states and the real span must suffice. For 3 entries that is the
  // header plus three entry sizes; a smaller buffer is left untouched and the needed size is
  // answered for another try.
  if (size < needed || buffer.size() < needed) {
    size = static_cast<std::uint32_t>(needed);
    return 0;
  }
  std::fill_n(buffer.begin(), needed, std::uint8_t{0});
  zov::writeField(buffer, {0, 4}, static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i)
    fill(i, buffer.subspan(zov::kListHeaderBytes + i * entryBytes, entryBytes));
  size = static_cast<std::uint32_t>(needed);
  return 1;
}

}  // namespace

std::uint32_t SimTesterLibrary::ZOVHaEnum(std::span<std::uint8_t> buffer, std::uint32_t& size) {
  std::lock_guard lock(core_->mutex);
  return writeList(buffer, size, core_->adapters.size(), zov::kAdapterEntryBytes, core_->failing("adapter_list"),
                   [this](std::size_t i, std::span<std::uint8_t> entry) {
                     const Core::Adapter& adapter = core_->adapters[i];
                     zov::writeField(entry, zov::kAdapterHandle, adapter.handle);
                     zov::writeField(entry, zov::kAdapterType, adapter.type);
                     zov::writeField(entry, zov::kAdapterPortIndex, adapter.portIndex);
                     zov::writeField(entry, zov::kAdapterPathId, adapter.pathId);
                   });
}

std::uint32_t SimTesterLibrary::ZOVEnumerate(std::span<std::uint8_t> buffer, std::uint32_t& size) {
  std::lock_guard lock(core_->mutex);
  return writeList(buffer, size, core_->devices.size(), zov::kDeviceEntryBytes, core_->failing("device_list"),
                   [this](std::size_t i, std::span<std::uint8_t> entry) {
                     const Core::Device& device = core_->devices[i];
                     const LabDrive& drive = *device.drive;
                     zov::writeField(entry, zov::kDeviceHandle, device.handle);
                     // At most one byte less than the field is copied, and writeList() zeroed the
                     // entry, so the name keeps its terminating zero however long it is.
                     const std::size_t n = std::min(drive.name.size(), zov::kDeviceNameBytes - 1);
                     std::copy_n(drive.name.begin(), n, entry.begin() + zov::kDeviceName.offset);
                     zov::writeField(entry, zov::kDevicePathId, drive.channel);
                     zov::writeField(entry, zov::kDeviceTargetId, drive.target);
                     zov::writeField(entry, zov::kDeviceLun, drive.lun);
                     zov::writeField(entry, zov::kDeviceAdapter, core_->adapters[device.adapter].handle);
                   });
}

std::uint32_t SimTesterLibrary::ZOVRefresh(std::uint32_t adapterHandle) {
  std::lock_guard lock(core_->mutex);
  // Counted even when the call fails. Nothing is rescanned: the answer only tells whether the
  // handle is that of a listed adapter.
  ++core_->refreshes;
  if (core_->failing("refresh")) return 0;
  const bool known = std::any_of(core_->adapters.begin(), core_->adapters.end(),
                                 [adapterHandle](const Core::Adapter& a) { return a.handle == adapterHandle; });
  return known ? 1 : 0;
}

// Checks, records and starts one request. A refusal through refuse() writes the completion status
// into the request and leaves no pending entry. The drive's reset, the scheduling and the posting
// are only prepared under the lock and happen after it, in that order.
std::uint32_t SimTesterLibrary::ZOVExecuteIOCmd(std::uint32_t deviceHandle, std::span<std::uint8_t> request) {
  Core& core = *core_;
  // The clock does not move on while the request is handed over (whatever thread
  // hands it), so its due time and its drive's work are in place first.
  const platform::ClockHold handingOver(platform::ioClock());
  std::shared_ptr<TesterExchange> exchange;
  std::shared_ptr<SimScsiDisk> resetDisk;
  std::optional<std::pair<const std::uint8_t*, std::uint64_t>> due;
  std::uint64_t dueAt = 0;
  {
    std::lock_guard lock(core.mutex);
    if (request.size() < 2) return platform::kZovInvalidRequest;
    // A request still running is not touched.
    if (core.pending.count(request.data()) != 0) return platform::kZovInvalidRequest;
    const auto refuse = [&request](std::uint8_t status, std::uint32_t answer) {
      request[zov::kCompletionStatus.offset] = status;
      return answer;
    };
    if (!core.initialised) return refuse(kStatusUnknownHandle, platform::kZovNotInitialised);
    if (request.size() != core.layout.bytes) return refuse(kStatusCannotRun, platform::kZovInvalidRequest);
    const zov::RequestView view(request, core.layout);
    const Core::Device* device = core.deviceOf(deviceHandle);
    if (device == nullptr) return refuse(kStatusUnknownHandle, platform::kZovInvalidHandle);
    if (!device->drive->present) return refuse(kStatusAbsent, platform::kZovDeviceNotPresent);
    const std::size_t deviceIndex = static_cast<std::size_t>(device - core.devices.data());

    Core::Pending entry;
    entry.serial = core.nextSerial++;
    entry.device = deviceIndex;
    entry.started = platform::ioNow();
    const std::uint32_t seconds = view.read(zov::kTimeout) & ~zov::kTimeoutGiven;
    if (seconds != 0) entry.deadline = entry.started + platform::millisecondsToTicks(std::uint64_t{seconds} * 1000);
    entry.statusHandle = view.read(core.layout.statusBuffer);
    // The status buffer has to be registered and large enough whatever the function, a reset
    // included.
    const auto status = core.views.find(entry.statusHandle);
    if (status == core.views.end() || status->second.size() < zov::kStatusBufferBytes)
      return refuse(kStatusCannotRun, platform::kZovInvalidRequest);

    const std::uint8_t function = request[zov::kFunction.offset];
    if (function == zov::kFunctionReset) {
      // Every request of the target ends; the reset itself is done at once.
      core.endRequestsOf(deviceIndex);
      resetDisk = device->disk;
      entry.scsiStatus = 0;
      // The reset's own entry joins the map after endRequestsOf() ran and is done already, so it
      // keeps its own status instead of the drive's reset status.
      core.finish(entry, kStatusDone);
      core.pending.emplace(request.data(), std::move(entry));
    } else if (function == zov::kFunctionExecute) {
      const std::uint32_t cdbLength = request[zov::kCdbLength.offset];
      const std::uint32_t flags = view.read(zov::kFlags);
      const bool in = (flags & zov::kFlagDataIn) != 0;
      const bool out = (flags & zov::kFlagDataOut) != 0;
      if (cdbLength == 0 || cdbLength > core.layout.cdb.size || (in && out))
        return refuse(kStatusCannotRun, platform::kZovInvalidRequest);
      entry.direction = in ? DataDirection::FromDevice : out ? DataDirection::ToDevice : DataDirection::None;
      if (entry.direction != DataDirection::None) {
        entry.transferLength = view.read(zov::kTransferLength);
        entry.dataHandle = view.read(zov::kDataBuffer);
        const auto data = core.views.find(entry.dataHandle);
        if (data == core.views.end() || data->second.size() < entry.transferLength)
          return refuse(kStatusCannotRun, platform::kZovInvalidRequest);
        // Data out are copied at the hand-over, so later changes of the caller's view do not reach
        // the drive. For data in, the exchange gets a zeroed buffer of the transfer length.
        if (entry.direction == DataDirection::ToDevice)
          entry.data.assign(data->second.begin(), data->second.begin() + entry.transferLength);
        else
          entry.data.assign(entry.transferLength, 0);
      }
      const std::span<const std::uint8_t> cdb = view.view(core.layout.cdb).first(cdbLength);
      // Refused as it is handed over: the completion status at once, and nothing
      // reaches the drive.
      if (const std::optional<std::uint32_t> refused = device->disk->refusedAtSubmit(cdb))
        return refuse(static_cast<std::uint8_t>(*refused), platform::kZovInvalidRequest);
      entry.dueAt = entry.started + platform::millisecondsToTicks(device->drive->latencyMs);
      due = std::pair{request.data(), entry.serial};
      dueAt = entry.dueAt;
      // The drive takes a 32-bit time. Without a time-out it gets the largest value, and 5,000,000
      // seconds, which are 5,000,000,000 ms, are cut to 4,294,967,295, while the deadline above
      // keeps the full time.
      const std::uint64_t timeoutMs = entry.deadline ? std::uint64_t{seconds} * 1000 : std::numeric_limits<std::uint32_t>::max();
      exchange = std::make_shared<TesterExchange>(
          core_, request.data(), entry.serial, device->disk, std::vector<std::uint8_t>(cdb.begin(), cdb.end()),
          entry.direction, entry.data,
          static_cast<std::uint32_t>(std::min<std::uint64_t>(timeoutMs, std::numeric_limits<std::uint32_t>::max())));
      // The entry has to be in the map before the exchange is posted, since exchangeDone() drops
      // an answer whose key it does not find. The move comes after the exchange took its copy of
      // the data.
      core.pending.emplace(request.data(), std::move(entry));
      // The timer scans again, since the new deadline may be earlier than the one it waits for.
      core.wakeTimer();
    } else {
      return refuse(kStatusCannotRun, platform::kZovInvalidRequest);
    }
  }
  if (resetDisk) resetDisk->reset(ResetKind::Device);
  // Scheduled in hand-over order, so that completions due at one time come in it.
  if (due) core.scheduleDue(dueAt, due->first, due->second);
  if (exchange) platform::IoPool::instance().post(std::move(exchange));
  return platform::kZovAccepted;
}

std::uint32_t SimTesterLibrary::ZOVGetCompletion(std::span<std::uint8_t> request, std::uint32_t wait) {
  Core& core = *core_;
  std::unique_lock lock(core.mutex);
  auto it = core.pending.find(request.data());
  if (it == core.pending.end() || request.size() != core.layout.bytes) return 0;
  if (!it->second.done) {
    if (wait == 0) return 0;
    const std::uint64_t serial = it->second.serial;
    core.awaitCompletion(lock, [&] {
      // Looked up afresh on each check, because the lock was given up during the wait and another
      // thread may have collected the entry or reused its buffer; in both cases the answer is 0.
      it = core.pending.find(request.data());
      return it == core.pending.end() || it->second.serial != serial || it->second.done;
    }, ~std::uint64_t{0});
    if (it == core.pending.end() || it->second.serial != serial || !it->second.done) return 0;
  }
  Core::Pending& done = it->second;
  const zov::RequestView view(request, core.layout);
  view.write(zov::kCompletionStatus, done.completionStatus);
  view.write(zov::kScsiStatus, done.scsiStatus);
  // The field that carried the requested length now gets the bytes moved, so a caller that reuses
  // the request has to set it again.
  view.write(zov::kTransferLength, done.transferred);
  const std::span<std::uint8_t> sense = view.view(core.layout.sense);
  std::copy_n(done.sense.begin(), done.senseLength, sense.begin());
  if (done.direction == DataDirection::FromDevice) {
    const auto data = core.views.find(done.dataHandle);
    if (data != core.views.end()) {
      // The smallest of three lengths: with 512 bytes asked for, 36 moved and a view of 4096, 36
      // are copied and the rest of the view is left as it was.
      const std::size_t n = std::min({done.data.size(), std::size_t{done.transferred}, data->second.size()});
      std::copy_n(done.data.begin(), n, data->second.begin());
    }
  }
  const auto status = core.views.find(done.statusHandle);
  if (status != core.views.end() && status->second.size() >= zov::kStatusBufferBytes) {
    // The tester's status record: completion status, bytes moved, sense bytes and
    // the milliseconds the request took.
    const std::span<std::uint8_t> record = status->second.first(zov::kStatusBufferBytes);
    std::fill(record.begin(), record.end(), std::uint8_t{0});
    zov::writeField(record, {0, 4}, done.completionStatus);
    zov::writeField(record, {4, 4}, done.transferred);
    zov::writeField(record, {8, 4}, done.senseLength);
    // A time-out decided by the drive completes without waiting for the duration it reports. With
    // 10 ms on the clock and 3000 ms reported, the record shows 3000.
    const std::uint64_t ms =
        std::max<std::uint64_t>((done.finished - done.started) / platform::millisecondsToTicks(1), done.latencyMs);
    zov::writeField(record, {12, 4}, static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, 0xFFFFFFFFu)));
  }
  core.pending.erase(it);
  return 1;
}

std::uint32_t SimTesterLibrary::ZOVBufferGetStats(platform::TesterBufferStats& stats) {
  std::lock_guard lock(core_->mutex);
  stats = platform::TesterBufferStats{};
  if (!core_->ensureArena()) return 0;
  for (std::size_t i = 0; i < core_->handedOut.size(); ++i) {
    if (core_->handedOut[i]) continue;
    // The first free buffer in the lab's order gives the next size, which is the one size
    // ZOVBufferGet() accepts at that moment.
    if (stats.bufferCount++ == 0) stats.nextBufferSize = static_cast<std::uint32_t>(core_->settings.buffers[i].size);
  }
  return 1;
}

std::uint32_t SimTesterLibrary::ZOVBufferGet(std::uint32_t size, std::uintptr_t& address) {
  std::lock_guard lock(core_->mutex);
  if (!core_->ensureArena()) return 0;
  for (std::size_t i = 0; i < core_->handedOut.size(); ++i) {
    if (core_->handedOut[i]) continue;
    // Buffers go out in the lab's order and the size must be exact. With free sizes 64 and 128, a
    // request for 128 answers 0 until the 64 is taken.
    if (core_->settings.buffers[i].size != size) return 0;
    core_->handedOut[i] = true;
    address = reinterpret_cast<std::uintptr_t>(core_->bufferAddress(i));
    return 1;
  }
  return 0;
}

void SimTesterLibrary::ZOVBufferRelease(std::uintptr_t address) {
  std::lock_guard lock(core_->mutex);
  if (!core_->arena) return;
  for (std::size_t i = 0; i < core_->handedOut.size(); ++i)
    if (reinterpret_cast<std::uintptr_t>(core_->bufferAddress(i)) == address) core_->handedOut[i] = false;
}

void SimTesterLibrary::ZOVBufferReleaseAll() {
  std::lock_guard lock(core_->mutex);
  std::fill(core_->handedOut.begin(), core_->handedOut.end(), false);
}

std::uint32_t SimTesterLibrary::registerView(std::span<std::uint8_t> view) {
  std::lock_guard lock(core_->mutex);
  if (core_->views.size() >= 0x10000) return 0;
  // The search goes on from the last handle given, so a freed handle is not reused soon, and 0 is
  // skipped because it is the failure answer. The limit of 65536 views makes sure that a free
  // number exists.
  std::uint32_t handle = core_->nextView;
  while (handle == 0 || core_->views.count(handle) != 0) ++handle;
  core_->nextView = handle + 1;
  core_->views.emplace(handle, view);
  return handle;
}

void SimTesterLibrary::unregisterView(std::uint32_t handle) {
  std::lock_guard lock(core_->mutex);
  core_->views.erase(handle);
}

std::uint64_t SimTesterLibrary::completionCount() const {
  std::lock_guard lock(core_->mutex);
  return core_->completions;
}

bool SimTesterLibrary::waitForCompletionSignal(std::uint64_t seen, std::uint32_t milliseconds) {
  // The caller passes a count read earlier as seen. A completion in between makes the numbers
  // differ and the call returns at once, so none is missed.
  std::unique_lock lock(core_->mutex);
  // A poll: it also lets the caller look at its shutdown flag.
  return core_->awaitCompletion(lock, [&] { return core_->completions != seen; },
                                platform::ioDeadlineAfter(platform::millisecondsToTicks(milliseconds)),
                                std::chrono::milliseconds(milliseconds));
}

platform::DiskUse SimTesterLibrary::deviceUse(std::uint32_t deviceHandle) const {
  // No lock is taken: the device list does not change after the core is built.
  const Core::Device* device = core_->deviceOf(deviceHandle);
  if (device == nullptr) return {true, "no such tester drive"};
  return LabDiskHandle(*device->drive).diskUse();
}

std::uint32_t SimTesterLibrary::siblingExec(TesterSibling which, std::span<std::uint8_t> request) {
  Core& core = *core_;
  std::vector<std::shared_ptr<SimScsiDisk>> resets;
  std::uint32_t answer = 0;
  {
    // The request is recorded before it is checked, so siblingRequests() also returns those
    // refused below.
    std::lock_guard lock(core.mutex);
    (which == TesterSibling::Lp ? core.lpRequests : core.lsiRequests).emplace_back(request.begin(), request.end());
    if (request.size() < zov::kResetRequestBytes) return 0;
    const std::uint32_t operation = zov::readField(request, zov::kSiblingOperation);
    const std::uint32_t handle = zov::readField(request, zov::kSiblingAdapter);
    const auto target = static_cast<std::uint8_t>(zov::readField(request, zov::kSiblingTarget));
    const int kind = which == TesterSibling::Lp ? 1 : 2;
    const Core::Adapter* adapter = nullptr;
    // The handle is the ordinal among ports of that kind, not the tester library's own adapter
    // handle. A port that is no tester adapter has an ordinal but no entry here, so its number
    // answers 0.
    for (const Core::Adapter& candidate : core.adapters)
      if (candidate.portKind == kind && candidate.ordinal == handle) adapter = &candidate;
    if (adapter == nullptr) return 0;
    const std::size_t adapterIndex = static_cast<std::size_t>(adapter - core.adapters.data());
    if (which == TesterSibling::Lp) {
      if (operation != zov::kOperationResetTarget || zov::readField(request, zov::kSiblingSize) != zov::kResetRequestBytes)
        return 0;
      // A target reset by loop id: the drives at that target id end their requests.
      for (std::size_t i = 0; i < core.devices.size(); ++i) {
        const Core::Device& device = core.devices[i];
        if (device.adapter != adapterIndex || device.drive->target != target) continue;
        core.endRequestsOf(i);
        resets.push_back(device.disk);
      }
      answer = 1;
    } else {
      if (request.size() < zov::kTransferRequestBytes ||
          zov::readField(request, zov::kSiblingSize) != zov::kTransferRequestBytes)
        return 0;
      // A target seen for the first time gets the default settings here; the constructor has
      // already put in those that the lab gives.
      Core::TransferSettings& settings = core.transfer[{handle, target}];
      if (operation == zov::kOperationGetTransfer) {
        zov::writeField(request, zov::kTransferWide, settings.width == 2 ? 1 : 0);
        zov::writeField(request, zov::kTransferFirst, settings.offset);
        zov::writeField(request, zov::kTransferSecond, settings.period);
        // One word for each listed option bit: with options 47h, an entry for bit 6 reads 1 and
        // one for bit 3 reads 0.
        for (const zov::OptionWord& option : zov::kTransferOptions)
          zov::writeField(request, option.word, (settings.options >> option.bit) & 1u);
        answer = 1;
      } else if (operation == zov::kOperationSetTransfer) {
        settings.width = zov::readField(request, zov::kTransferWide) != 0 ? 2 : 1;
        settings.offset = static_cast<std::uint8_t>(zov::readField(request, zov::kTransferFirst));
        settings.period = static_cast<std::uint8_t>(zov::readField(request, zov::kTransferSecond));
        // Cleared first, so the new value is built from the request's words alone and a bit
        // without a word in the table ends up 0.
        settings.options = 0;
        for (const zov::OptionWord& option : zov::kTransferOptions)
          if (zov::readField(request, option.word) != 0) settings.options = static_cast<std::uint8_t>(settings.options | 1u << option.bit);
        answer = 1;
      }
    }
  }
  for (const auto& disk : resets) disk->reset(ResetKind::Device);
  return answer;
}

std::uint32_t SimTesterLibrary::refreshCount() const {
  std::lock_guard lock(core_->mutex);
  return core_->refreshes;
}

std::size_t SimTesterLibrary::outstandingRequests() const {
  std::lock_guard lock(core_->mutex);
  // Counts finished requests too, until they are collected.
  return core_->pending.size();
}

std::uintptr_t SimTesterLibrary::arenaAddress() const {
  std::lock_guard lock(core_->mutex);
  // 0 until a buffer call has made the mapping.
  return reinterpret_cast<std::uintptr_t>(core_->arena.get());
}

std::vector<std::vector<std::uint8_t>> SimTesterLibrary::siblingRequests(TesterSibling which) const {
  std::lock_guard lock(core_->mutex);
  return which == TesterSibling::Lp ? core_->lpRequests : core_->lsiRequests;
}

// ---- the modules ---------------------------------------------------------------

SimTesterModules::SimTesterModules(std::shared_ptr<const LabModel> lab, std::shared_ptr<SimDevices> devices)
    : lab_(std::move(lab)), devices_(std::move(devices)) {}

// The caller holds mutex_. The library is made once and then shared, so the siblings and the
// tester work on one core.
std::shared_ptr<SimTesterLibrary> SimTesterModules::libraryLocked() {
  if (!library_) library_ = std::make_shared<SimTesterLibrary>(lab_, devices_);
  return library_;
}

std::shared_ptr<platform::TesterLibrary> SimTesterModules::loadTesterLibrary() {
  std::lock_guard lock(mutex_);
  if (!lab_ || !lab_->testerLibrary) return nullptr;
  return libraryLocked();
}

std::shared_ptr<platform::TesterSiblingLibrary> SimTesterModules::loadSibling(TesterSibling which) {
  std::lock_guard lock(mutex_);
  if (!lab_ || !lab_->testerLibrary) return nullptr;
  const bool present = which == TesterSibling::Lp ? lab_->testerLibrary->lpLibrary : lab_->testerLibrary->lsiLibrary;
  if (!present) return nullptr;
  // A sibling may be loaded before the tester library itself, which is then made here. Each call
  // gives a new wrapper around the same library.
  return std::make_shared<SimTesterSibling>(libraryLocked(), which);
}

std::shared_ptr<SimTesterLibrary> SimTesterModules::library() const {
  std::lock_guard lock(mutex_);
  // Null until one of the two load calls has made the library; this call does not make one.
  return library_;
}

}  // namespace sim
