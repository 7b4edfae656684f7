/*
 * Lists storage adapters and their drives as a snapshot that callers read by index. Initialize
 * calls the enumerate of the derived class and keeps the adapters whose interface was asked for;
 * the getters then read that list until Destroy clears it. One enumerate reads sysfs, another
 * gathers the lists of several back ends. The back end in use is a shared pointer behind a mutex,
 * set by installDiscApi and handed out by installedDiscApi.
 */
#include "platform/DiscApi.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "platform/SysfsFiles.h"

namespace platform {

namespace {

// Splits at commas and drops names that are empty once trimmed: "USB, 1394," gives "USB" and
// "1394".
std::vector<std::string> interfaceList(const std::string& interfaces) {
  std::vector<std::string> names;
  std::istringstream in(interfaces);
  for (std::string name; std::getline(in, name, ',');)
    if (const std::string trimmed = sysfs::trimmed(name); !trimmed.empty()) names.push_back(trimmed);
  return names;
}

// The names "<prefix>N" in a folder, by N.
std::vector<std::pair<unsigned, std::string>> numbered(const std::filesystem::path& folder, std::string_view prefix) {
  std::vector<std::pair<unsigned, std::string>> out;
  // A folder that cannot be listed counts as empty, and names that do not fit the prefix are left
  // out.
  for (const std::string& name : sysfs::folderNames(folder).value_or(std::vector<std::string>{}))
    if (const std::optional<unsigned> n = sysfs::numberedName(name, prefix)) out.emplace_back(*n, name);
  // Sorts by the number, not the text, so sg2 comes before sg10.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> interfaceOfDriver(const std::string& procName) {
  if (procName == "usb-storage" || procName == "uas") return "USB";
  if (procName == "sbp2") return "1394";
  return std::nullopt;
}

// Every back end's adapters in turn.
class CombinedDiscApi final : public ListedDiscApi {
 public:
  explicit CombinedDiscApi(std::vector<std::shared_ptr<DiscApi>> backEnds) : backEnds_(std::move(backEnds)) {}

 protected:
  // Uses the back ends through their public calls, which replaces and then clears the snapshot
  // they hold. The strings are copied out before Destroy.
  std::vector<DiscApiAdapter> enumerate() override {
    std::vector<DiscApiAdapter> all;
    for (const auto& backEnd : backEnds_) {
      // Asks for both interfaces whatever the caller wanted, since the Initialize of this class
      // filters the result afterwards. A back end that fails is passed over and the others still
      // count.
      if (!backEnd->Initialize("USB,1394")) continue;
      for (std::uint32_t a = 0; a < backEnd->GetAdapterCount(); ++a) {
        DiscApiAdapter adapter{backEnd->GetAdapterInfo(a, "INTERFACE"), {}};
        for (std::uint32_t d = 0; d < backEnd->GetDriveCount(a); ++d) adapter.drives.push_back(backEnd->GetDriveName(a, d));
        all.push_back(std::move(adapter));
      }
      backEnd->Destroy();
    }
    return all;
  }

 private:
  std::vector<std::shared_ptr<DiscApi>> backEnds_;
};

std::mutex installedMutex;
std::shared_ptr<DiscApi> installed;

}  // namespace

bool ListedDiscApi::Initialize(const std::string& interfaces) {
  const std::vector<std::string> wanted = interfaceList(interfaces);
  adapters_.clear();
  // The text has to match exactly. Indexes count the kept adapters only: with "1394" wanted and a
  // USB and a 1394 adapter found, the 1394 one becomes adapter 0.
  for (DiscApiAdapter& adapter : enumerate())
    if (std::find(wanted.begin(), wanted.end(), adapter.interface) != wanted.end()) adapters_.push_back(std::move(adapter));
  return true;
}

std::uint32_t ListedDiscApi::GetDriveCount(std::uint32_t adapter) {
  return adapter < adapters_.size() ? static_cast<std::uint32_t>(adapters_[adapter].drives.size()) : 0;
}

std::string ListedDiscApi::GetDriveName(std::uint32_t adapter, std::uint32_t drive) {
  // The adapter test comes first, since the drive test already indexes the list with it.
  if (adapter >= adapters_.size() || drive >= adapters_[adapter].drives.size()) return {};
  return adapters_[adapter].drives[drive];
}

std::string ListedDiscApi::GetAdapterInfo(std::uint32_t adapter, const std::string& item) {
  if (adapter >= adapters_.size() || item != "INTERFACE") return {};
  return adapters_[adapter].interface;
}

std::vector<DiscApiAdapter> SysfsDiscApi::enumerate() {
  const std::filesystem::path hosts = root_ / "sys/class/scsi_host";
  const std::filesystem::path generic = root_ / "sys/class/scsi_generic";
  // Each generic node of a disk, by its device's address.
  std::vector<std::pair<std::array<unsigned, 4>, std::string>> disks;
  for (const auto& [number, node] : numbered(generic, "sg")) {
    std::error_code error;
    // Resolves the link to the device's real folder, whose last part is the SCSI address, such as
    // "2:0:0:0". A device that vanished since the listing fails here and is skipped.
    const std::filesystem::path device = std::filesystem::canonical(generic / node / "device", error);
    if (error) continue;
    const auto address = sysfs::scsiAddress(device.filename().string());
    const auto type = sysfs::readAttribute(device / "type");
    if (address && type && sysfs::trimmed(*type) == "0") disks.emplace_back(*address, "/dev/" + node);
  }
  // Address order, compared part by part: 2:0:0:0, then 2:0:0:1, then 2:0:1:0. The drive numbers
  // of an adapter follow from it.
  std::sort(disks.begin(), disks.end());
  std::vector<DiscApiAdapter> adapters;
  for (const auto& [number, host] : numbered(hosts, "host")) {
    const auto procName = sysfs::readAttribute(hosts / host / "proc_name");
    const auto interface = procName ? interfaceOfDriver(sysfs::trimmed(*procName)) : std::nullopt;
    if (!interface) continue;
    DiscApiAdapter adapter{*interface, {}};
    for (const auto& [address, node] : disks)
      if (address[0] == number) adapter.drives.push_back(node);
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

std::shared_ptr<DiscApi> combineDiscApis(std::vector<std::shared_ptr<DiscApi>> backEnds) {
  std::erase(backEnds, nullptr);
  if (backEnds.empty()) return nullptr;
  // A single back end is returned as it is, so the caller shares that object and its snapshot.
  if (backEnds.size() == 1) return backEnds.front();
  return std::make_shared<CombinedDiscApi>(std::move(backEnds));
}

void installDiscApi(std::shared_ptr<DiscApi> backEnd) {
  // Declared before the lock, so the old back end's destructor runs after the unlock and may call
  // these functions itself.
  std::shared_ptr<DiscApi> previous;  // released outside the lock
  std::lock_guard lock(installedMutex);
  previous = std::exchange(installed, std::move(backEnd));
}

std::shared_ptr<DiscApi> installedDiscApi() {
  std::lock_guard lock(installedMutex);
  return installed;
}

}  // namespace platform
