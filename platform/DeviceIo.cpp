#include "platform/DeviceIo.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

int IoHandle::sgIo(sg_io_hdr&) { return ENOTTY; }

int IoHandle::scsiId(sg_scsi_id&) { return ENOTTY; }

std::uint32_t IoHandle::kernelDriverControl(std::uint32_t, DriverIoBlock&, std::span<std::uint8_t>,
                                            std::span<const std::uint8_t>) {
  return kStatusInvalidDeviceRequest;
}

std::uint32_t IoHandle::rawCdbControl(std::uint32_t, RawCdbBlock&, std::span<std::uint8_t>) {
  return kErrorInvalidFunction;
}

namespace {

// A kernel device node.
class KernelIoHandle final : public IoHandle {
 public:
  explicit KernelIoHandle(int fd) : fd_(fd), disk_(fd) {}
  ~KernelIoHandle() override { ::close(fd_); }
  KernelIoHandle(const KernelIoHandle&) = delete;
  KernelIoHandle& operator=(const KernelIoHandle&) = delete;

  int sgIo(sg_io_hdr& header) override { return ::ioctl(fd_, SG_IO, &header) < 0 ? errno : 0; }
  int scsiId(sg_scsi_id& id) override { return ::ioctl(fd_, SG_GET_SCSI_ID, &id) < 0 ? errno : 0; }
  DiskUse diskUse() const override { return disk_.diskUse(); }
  std::uint32_t busType() const override { return disk_.busType(); }

 private:
  int fd_;
  KernelDiskHandle disk_;
};

OpenedDevice openKernelNode(const std::string& path, bool exclusive) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | (exclusive ? O_EXCL : 0));
  if (fd < 0) return {nullptr, errno};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))) {
    ::close(fd);
    return {nullptr, ENODEV};
  }
  return {std::make_shared<KernelIoHandle>(fd), 0};
}

std::mutex providersMutex;
std::map<std::string, std::shared_ptr<DeviceProvider>>& providers() {
  static std::map<std::string, std::shared_ptr<DeviceProvider>> map;
  return map;
}

}  // namespace

void installDeviceProvider(const std::string& name, std::shared_ptr<DeviceProvider> provider) {
  std::shared_ptr<DeviceProvider> previous;  // released outside the lock
  std::lock_guard lock(providersMutex);
  auto& map = providers();
  const auto it = map.find(name);
  if (it != map.end()) {
    previous = std::move(it->second);
    map.erase(it);
  }
  if (provider) map.emplace(name, std::move(provider));
}

OpenedDevice openDevice(const std::string& path, bool exclusive) {
  std::shared_ptr<DeviceProvider> owner;
  {
    std::lock_guard lock(providersMutex);
    for (const auto& [name, provider] : providers())
      if (provider->owns(path)) {
        owner = provider;
        break;
      }
  }
  if (owner) return owner->open(path, exclusive);
  if (path.empty()) return {nullptr, ENOENT};
  return openKernelNode(path, exclusive);
}

ScopedDeviceProvider::ScopedDeviceProvider(std::string name, std::shared_ptr<DeviceProvider> provider)
    : name_(std::move(name)) {
  installDeviceProvider(name_, std::move(provider));
}

ScopedDeviceProvider::~ScopedDeviceProvider() { installDeviceProvider(name_, nullptr); }

}  // namespace platform
