/*
 * Opens devices by path and carries SCSI commands to them, with refusing defaults for what a
 * handle lacks. openDevice asks the installed providers first and falls back to a kernel node. A
 * command goes from startSgCommand to the handle's sgStart, then to sgWait, and to sgAbandon if
 * the wait gives up. Where the handle has only a blocking call, a pool request runs it and ends in
 * deliver. The flags of SgCommand, under its mutex, settle whether the waiter or lateAnswer gets
 * the answer.
 */
#include "platform/DeviceIo.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/IoPool.h"
#include "platform/SgNodeQueue.h"

namespace platform {

// ---- SgCommand -------------------------------------------------------------------

bool SgCommand::deliver(int error) {
  bool late = false;
  {
    // Setting done_ and reading abandoned_ under one lock makes deliver and abandon exclude each
    // other: whichever locks first decides who takes the answer.
    std::lock_guard lock(mutex_);
    error_ = error;
    done_ = true;
    late = abandoned_;
  }
  // Outside the lock, so that lateAnswer may call answered or restart on this command, and a woken
  // waiter does not run into a held mutex.
  if (late)
    lateAnswer(error);
  else
    arrival_.set();
  return late;
}

bool SgCommand::answered(int& error) const {
  std::lock_guard lock(mutex_);
  error = error_;
  return done_;
}

bool SgCommand::abandon() {
  std::lock_guard lock(mutex_);
  // The answer won the race: the command is not marked, and the caller has to collect the answer
  // with sgWait.
  if (done_) return false;
  abandoned_ = true;
  return true;
}

void SgCommand::restart() {
  std::lock_guard lock(mutex_);
  done_ = false;
  abandoned_ = false;
  error_ = 0;
  // Without the reset, a reused command would find the event still set by its last answer and its
  // wait would end at once.
  arrival_.reset();
}

// ---- IoHandle ----------------------------------------------------------------------

int IoHandle::sgIo(sg_io_hdr&) { return ENOTTY; }

SgStart IoHandle::sgStart(const std::shared_ptr<SgCommand>&, int&) { return SgStart::Blocking; }

bool IoHandle::sgWait(SgCommand& command, std::uint64_t deadline, int& error) {
  // The outcome of the wait is not looked at: answered decides, so an answer that arrives just as
  // the deadline passes still counts.
  command.arrival().waitUntil(deadline);
  return command.answered(error);
}

bool IoHandle::sgAbandon(SgCommand& command) { return command.abandon(); }

namespace {

// SG_IO of a handle that has nothing else, on a worker of the I/O pool.
class BlockingSgIo final : public IoRequest {
 public:
  BlockingSgIo(std::shared_ptr<IoHandle> handle, std::shared_ptr<SgCommand> command)
      : handle_(std::move(handle)), command_(std::move(command)) {}
  void runExchange() override { error_ = handle_->sgIo(command_->header); }
  // Passes on the errno that runExchange stored, so it has to run after it. The references are
  // dropped here, so a request object that lives on does not hold the command or keep the device
  // open.
  void runCompletion() override {
    command_->deliver(error_);
    command_.reset();
    handle_.reset();
  }

 private:
  std::shared_ptr<IoHandle> handle_;
  std::shared_ptr<SgCommand> command_;
  int error_ = 0;
};

}  // namespace

SgStart startSgCommand(const std::shared_ptr<IoHandle>& handle, const std::shared_ptr<SgCommand>& command,
                       int& error) {
  error = 0;
  // Must come before sgStart, which may already deliver the answer; a later restart would wipe it
  // out.
  command->restart();
  const SgStart start = handle->sgStart(command, error);
  // Answered, Started and Failed go straight back to the caller. Blocking stays inside this
  // function: the request posted below shares ownership of handle and command, so both outlive a
  // caller that lets go.
  if (start != SgStart::Blocking) return start;
  IoPool::instance().post(std::make_shared<BlockingSgIo>(handle, command));
  return SgStart::Started;
}

int IoHandle::scsiId(sg_scsi_id&) { return ENOTTY; }

std::uint32_t IoHandle::kernelDriverControl(std::uint32_t, DriverIoBlock&, std::span<std::uint8_t>,
                                            std::span<const std::uint8_t>) {
  // A status code here, while rawCdbControl refuses with a system error code: the two calls answer
  // in different number spaces.
  return kStatusInvalidDeviceRequest;
}

std::uint32_t IoHandle::rawCdbControl(std::uint32_t, RawCdbBlock&, std::span<std::uint8_t>) {
  return kErrorInvalidFunction;
}

namespace {

// A kernel device node.
class KernelIoHandle final : public IoHandle {
 public:
  // An sg node's descriptor belongs to its queue: commands still in flight keep it
  // open until their answers are back.
  KernelIoHandle(int fd, bool sgNode) : fd_(fd), disk_(fd) {
    if (sgNode) queue_ = std::make_shared<SgNodeQueue>(fd);
  }
  ~KernelIoHandle() override {
    // With a queue, the descriptor is the queue's to close; closing it here too could hit an
    // unrelated file that had been given the same number.
    if (!queue_) ::close(fd_);
  }
  KernelIoHandle(const KernelIoHandle&) = delete;
  KernelIoHandle& operator=(const KernelIoHandle&) = delete;

  int sgIo(sg_io_hdr& header) override { return ::ioctl(fd_, SG_IO, &header) < 0 ? errno : 0; }
  int scsiId(sg_scsi_id& id) override { return ::ioctl(fd_, SG_GET_SCSI_ID, &id) < 0 ? errno : 0; }
  DiskUse diskUse() const override { return disk_.diskUse(); }
  std::uint32_t busType() const override { return disk_.busType(); }

  // An sg node has the asynchronous interface; a block device only SG_IO.
  SgStart sgStart(const std::shared_ptr<SgCommand>& command, int& error) override {
    return queue_ ? queue_->start(command, error) : SgStart::Blocking;
  }
  bool sgWait(SgCommand& command, std::uint64_t deadline, int& error) override {
    return queue_ ? queue_->wait(command, deadline, error) : IoHandle::sgWait(command, deadline, error);
  }
  bool sgAbandon(SgCommand& command) override {
    // The queue is also passed as a shared pointer, so it can be kept alive for the abandoned
    // command after this handle is gone.
    return queue_ ? queue_->abandon(queue_, command) : IoHandle::sgAbandon(command);
  }

 private:
  int fd_;
  KernelDiskHandle disk_;
  std::shared_ptr<SgNodeQueue> queue_;
};

OpenedDevice openKernelNode(const std::string& path, bool exclusive) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | (exclusive ? O_EXCL : 0));
  if (fd < 0) return {nullptr, errno};
  struct stat info {};
  // Regular files and folders open without complaint too, so the type is checked on the open
  // descriptor rather than on the path, which could change in between.
  if (::fstat(fd, &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))) {
    ::close(fd);
    return {nullptr, ENODEV};
  }
  int version = 0;
  // The character device test is needed because block disks can answer this ioctl as well. The sg
  // driver counts 3.0.0 as 30000, and the sg_io_hdr interface begins there.
  const bool sgNode = S_ISCHR(info.st_mode) && ::ioctl(fd, SG_GET_VERSION_NUM, &version) == 0 && version >= 30000;
  return {std::make_shared<KernelIoHandle>(fd, sgNode), 0};
}

std::mutex providersMutex;
// Callers hold providersMutex. The map is built on first use, so a provider can be installed while
// static objects are still being constructed.
std::map<std::string, std::shared_ptr<DeviceProvider>>& providers() {
  static std::map<std::string, std::shared_ptr<DeviceProvider>> map;
  return map;
}

}  // namespace

void installDeviceProvider(const std::string& name, std::shared_ptr<DeviceProvider> provider) {
  // Declared before the lock and so destroyed after it: a provider whose destructor comes back to
  // this function does not deadlock.
  std::shared_ptr<DeviceProvider> previous;  // released outside the lock
  std::lock_guard lock(providersMutex);
  auto& map = providers();
  const auto it = map.find(name);
  if (it != map.end()) {
    previous = std::move(it->second);
    // emplace keeps an existing entry, so the old one has to go first. With a null provider the
    // function ends with the removal.
    map.erase(it);
  }
  if (provider) map.emplace(name, std::move(provider));
}

OpenedDevice openDevice(const std::string& path, bool exclusive) {
  std::shared_ptr<DeviceProvider> owner;
  {
    std::lock_guard lock(providersMutex);
    // Asked in name order, and the first owner wins. owns runs under the lock, so it must not
    // install providers or open devices.
    for (const auto& [name, provider] : providers())
      if (provider->owns(path)) {
        owner = provider;
        break;
      }
  }
  // Opened without the lock, which a slow open would otherwise hold; the copied pointer keeps the
  // provider alive if it is replaced meanwhile.
  if (owner) return owner->open(path, exclusive);
  if (path.empty()) return {nullptr, ENOENT};
  return openKernelNode(path, exclusive);
}

ScopedDeviceProvider::ScopedDeviceProvider(std::string name, std::shared_ptr<DeviceProvider> provider)
    : name_(std::move(name)) {
  installDeviceProvider(name_, std::move(provider));
}

// Frees the name; a provider that the constructor replaced does not come back.
ScopedDeviceProvider::~ScopedDeviceProvider() { installDeviceProvider(name_, nullptr); }

}  // namespace platform
