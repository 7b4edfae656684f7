// Hand-made devices for the transport and target tests: an SG_IO seam that answers
// as a test scripts it (filling the header as the kernel does), a kernel-driver
// double, a provider of "test:" paths, and a scoped lab.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QyrDIF/CDeviceDescriptor.h"
#include "platform/DeviceIo.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"
#include "sim/SimDevices.h"

namespace transporttest {

// Waits (ten seconds at most) for what another thread does on its own time.
template <class Predicate>
bool eventually(Predicate predicate) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the seam saw of one SG_IO.
struct SeenHeader {
  int direction = 0;
  unsigned length = 0;
  unsigned timeout = 0;
  unsigned char mxSbLen = 0;
  std::vector<std::uint8_t> cdb;
  std::vector<std::uint8_t> dataOut;
};

// The kernel's side of SG_IO, as a test scripts it.
class ScriptedHandle : public platform::IoHandle {
 public:
  // Fills the answer fields; the return value is the ioctl's errno (0 success).
  std::function<int(sg_io_hdr&)> answer = [](sg_io_hdr& h) {
    h.status = 0;
    h.resid = 0;
    return 0;
  };
  std::function<std::uint32_t(DriverIoBlock&, std::span<std::uint8_t>, std::span<const std::uint8_t>)> driver;
  platform::DiskUse use{false, "blank"};
  int idError = 0;
  sg_scsi_id id{};

  int sgIo(sg_io_hdr& header) override {
    SeenHeader seen;
    seen.direction = header.dxfer_direction;
    seen.length = header.dxfer_len;
    seen.timeout = header.timeout;
    seen.mxSbLen = header.mx_sb_len;
    seen.cdb.assign(header.cmdp, header.cmdp + header.cmd_len);
    if (header.dxfer_direction == SG_DXFER_TO_DEV && header.dxferp != nullptr)
      seen.dataOut.assign(static_cast<std::uint8_t*>(header.dxferp),
                          static_cast<std::uint8_t*>(header.dxferp) + header.dxfer_len);
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(seen);
    }
    return answer(header);
  }
  int scsiId(sg_scsi_id& out) override {
    out = id;
    return idError;
  }
  std::uint32_t kernelDriverControl(std::uint32_t code, DriverIoBlock& block, std::span<std::uint8_t> in,
                                    std::span<const std::uint8_t> out) override {
    if (code != platform::kKernelDriverIoControl || !driver) return platform::kStatusInvalidDeviceRequest;
    return driver(block, in, out);
  }
  platform::DiskUse diskUse() const override { return use; }

  std::vector<SeenHeader> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SeenHeader> seen_;
};

// "test:<name>" opens the handle registered under the name.
class TestDevices : public platform::DeviceProvider {
 public:
  std::map<std::string, std::shared_ptr<ScriptedHandle>> handles;
  int error = 0;  // answered for a name without a handle

  bool owns(const std::string& path) const override { return path.rfind("test:", 0) == 0; }
  platform::OpenedDevice open(const std::string& path, bool) override {
    const auto it = handles.find(path.substr(5));
    if (it == handles.end()) return {nullptr, error != 0 ? error : ENOENT};
    return {it->second, 0};
  }
};

// Installs a lab read from its text for the test's lifetime.
class ScopedLab {
 public:
  explicit ScopedLab(const std::string& text) {
    sim::LabReadResult result = sim::readLabText(text, "lab.json", std::filesystem::temp_directory_path());
    if (!result.lab) throw std::runtime_error(result.error.where + ": " + result.error.problem);
    lab_ = std::make_shared<const sim::LabModel>(std::move(*result.lab));
    sim::installLab(lab_);
  }
  ~ScopedLab() { sim::installLab(nullptr); }
  ScopedLab(const ScopedLab&) = delete;
  ScopedLab& operator=(const ScopedLab&) = delete;

  const sim::LabDrive& drive(std::size_t adapter, std::size_t index) const {
    return lab_->adapters.at(adapter).drives.at(index);
  }
  std::string path(std::size_t adapter, std::size_t index) const { return "sim:" + drive(adapter, index).key; }
  std::shared_ptr<sim::SimScsiDisk> disk(std::size_t adapter, std::size_t index) const {
    return sim::labDevices()->scsiDisk(drive(adapter, index).key);
  }

 private:
  std::shared_ptr<const sim::LabModel> lab_;
};

// A target descriptor for a device path.
inline std::unique_ptr<COSDeviceDescriptor> targetDescriptor(const std::string& path) {
  auto descriptor = std::make_unique<COSDeviceDescriptor>();
  descriptor->setNodeKind(QyrDIF::NODE_KIND_TARGET);
  descriptor->devicePath = path;
  return descriptor;
}

}  // namespace transporttest
