// The external-drive listing library, in place of the outside DiscAPI library: the
// adapters of the USB and 1394 storage buses and the drives behind them, in its
// seven calls. Initialize takes the interfaces to list ("USB,1394") and takes a
// snapshot that the calls after it read, until Destroy.
//
// On Linux (SysfsDiscApi) each SCSI host whose driver (its scsi_host proc_name) is
// usb-storage or uas is a "USB" adapter, one of the FireWire SBP-2 driver (sbp2) a
// "1394" adapter, in host order; its drives are the disks (SCSI type 0) on it that
// have a generic node, in address order, named by that node ("/dev/sg2"). The
// simulated lab installs its usb adapters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class DiscApi {
 public:
  virtual ~DiscApi() = default;

  // Lists the adapters of the interfaces named (comma-separated); false when
  // nothing can be listed.
  virtual bool Initialize(const std::string& interfaces) = 0;
  virtual void Destroy() = 0;
  virtual std::uint32_t GetAdapterCount() = 0;
  virtual std::uint32_t GetDriveCount(std::uint32_t adapter) = 0;
  // The drive's device name: a path platform::openDevice opens. Empty for an
  // adapter or drive that is not listed.
  virtual std::string GetDriveName(std::uint32_t adapter, std::uint32_t drive) = 0;
  // "INTERFACE": "USB" or "1394". Empty for another item.
  virtual std::string GetAdapterInfo(std::uint32_t adapter, const std::string& item) = 0;
  // Nothing is told of a drive beyond its name: empty.
  virtual std::string GetDriveInfo(std::uint32_t adapter, std::uint32_t drive, const std::string& item) = 0;
};

// A listed adapter: its interface text and its drives' names.
struct DiscApiAdapter {
  std::string interface;
  std::vector<std::string> drives;
};

// A back end that lists adapters from one enumeration per Initialize.
class ListedDiscApi : public DiscApi {
 public:
  bool Initialize(const std::string& interfaces) override;
  void Destroy() override { adapters_.clear(); }
  std::uint32_t GetAdapterCount() override { return static_cast<std::uint32_t>(adapters_.size()); }
  std::uint32_t GetDriveCount(std::uint32_t adapter) override;
  std::string GetDriveName(std::uint32_t adapter, std::uint32_t drive) override;
  std::string GetAdapterInfo(std::uint32_t adapter, const std::string& item) override;
  std::string GetDriveInfo(std::uint32_t, std::uint32_t, const std::string&) override { return {}; }

 protected:
  // The adapters present now, of every interface.
  virtual std::vector<DiscApiAdapter> enumerate() = 0;

 private:
  std::vector<DiscApiAdapter> adapters_;
};

// The machine's USB and 1394 storage hosts, read below a root folder ("/" on a
// running system; a fixture tree in tests).
class SysfsDiscApi final : public ListedDiscApi {
 public:
  explicit SysfsDiscApi(std::filesystem::path root = "/") : root_(std::move(root)) {}

 protected:
  std::vector<DiscApiAdapter> enumerate() override;

 private:
  std::filesystem::path root_;
};

// The back ends' adapters one after another, in the order given (null entries are
// left out).
std::shared_ptr<DiscApi> combineDiscApis(std::vector<std::shared_ptr<DiscApi>> backEnds);

// Null: no listing library on this machine.
void installDiscApi(std::shared_ptr<DiscApi> backEnd);
std::shared_ptr<DiscApi> installedDiscApi();

}  // namespace platform
