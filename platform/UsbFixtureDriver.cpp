/*
 * Records the outcome of USB requests and holds the one driver installed for the process. A driver
 * ends a request through complete, which stores the outcome under the request's mutex before it
 * sets the event the caller waits for. Several drivers can be merged into one that asks each in
 * turn, and the result installed like a single driver.
 */
#include "platform/UsbFixtureDriver.h"

#include <cerrno>
#include <utility>

namespace platform {

std::uint32_t UsbIoRequest::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::uint32_t UsbIoRequest::bytesReturned() const {
  std::lock_guard lock(mutex_);
  return bytesReturned_;
}

void UsbIoRequest::complete(std::uint32_t error, std::uint32_t bytesReturned) {
  {
    std::lock_guard lock(mutex_);
    error_ = error;
    // Clamped so that the count can serve as a length within the buffer: 300 reported for 256
    // bytes is stored as 256.
    bytesReturned_ = bytesReturned > buffer_.size() ? static_cast<std::uint32_t>(buffer_.size()) : bytesReturned;
  }
  // Set last, so a woken caller finds both values stored and the mutex already released.
  event_.set();
}

namespace {

class CombinedDrivers final : public UsbFixtureDriver {
 public:
  explicit CombinedDrivers(std::vector<std::shared_ptr<UsbFixtureDriver>> drivers) : drivers_(std::move(drivers)) {}

  std::vector<std::string> devicePaths() override {
    std::vector<std::string> paths;
    for (const auto& driver : drivers_) {
      std::vector<std::string> more = driver->devicePaths();
      paths.insert(paths.end(), more.begin(), more.end());
    }
    return paths;
  }

  OpenedUsbFixtureDevice open(const std::string& path) override {
    // Lists the devices anew, so a path that has gone since an earlier listing gives ENOENT; one
    // listed by two drivers opens on the earlier.
    for (const auto& driver : drivers_)
      for (const std::string& listed : driver->devicePaths())
        if (listed == path) return driver->open(path);
    return {nullptr, ENOENT};
  }

 private:
  const std::vector<std::shared_ptr<UsbFixtureDriver>> drivers_;
};

std::mutex driverMutex;
std::shared_ptr<UsbFixtureDriver> installed;

}  // namespace

std::shared_ptr<UsbFixtureDriver> combineUsbFixtureDrivers(std::vector<std::shared_ptr<UsbFixtureDriver>> drivers) {
  // CombinedDrivers calls through its entries unchecked, so nulls must go before it is built.
  std::erase(drivers, nullptr);
  if (drivers.empty()) return nullptr;
  if (drivers.size() == 1) return drivers.front();
  return std::make_shared<CombinedDrivers>(std::move(drivers));
}

void installUsbFixtureDriver(std::shared_ptr<UsbFixtureDriver> driver) {
  // Declared before the lock, hence destroyed after it: a driver's destructor may use these
  // functions without deadlock.
  std::shared_ptr<UsbFixtureDriver> previous;  // released outside the lock
  std::lock_guard lock(driverMutex);
  previous = std::exchange(installed, std::move(driver));
}

// The returned reference keeps the driver alive even when another is installed meanwhile.
std::shared_ptr<UsbFixtureDriver> installedUsbFixtureDriver() {
  std::lock_guard lock(driverMutex);
  return installed;
}

}  // namespace platform
