/*
 * Presents the kernel's SCSI and libata folders as device nodes whose ids are their own sysfs
 * paths, so no device table is kept and the tree is read afresh for each query. Listing a class
 * finds hosts and controllers through /sys/class, and children steps down from them to ports and
 * disks. An id is turned into a folder below the root, the folder's name and contents decide its
 * kind, and folders found on the way are turned back into ids. Devices can vanish between two
 * steps, so several lookups tell a missing folder from an unreadable one.
 */
#include "platform/SysfsDeviceSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "platform/SysfsFiles.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSysPrefix = "/sys/";

enum class NodeKind { Unknown, Host, AtaPort, ScsiDevice, Controller };

// Looks at the entry itself without following a link, so a link to a folder counts as no
// directory, and neither does an entry that cannot be examined.
bool isDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error)) && !error;
}

// The first host<N> folder of a libata port folder.
std::optional<fs::path> portHost(const fs::path& ataFolder) {
  const auto names = sysfs::folderNames(ataFolder);
  if (!names) return std::nullopt;
  for (const std::string& name : *names)
    if (sysfs::numberedName(name, "host") && isDirectory(ataFolder / name)) return ataFolder / name;
  return std::nullopt;
}

bool isAtaPortFolder(const fs::path& folder) {
  return sysfs::numberedName(folder.filename().string(), "ata").has_value();
}

// A host<N> folder counts only with its scsi_host/host<N> class folder inside, and its parent's
// name then separates a libata port from a plain host. A controller has no telling name, so it is
// known by an ata<N> child that holds a host; this costs a folder read and is therefore tried
// last.
NodeKind kindOf(const fs::path& folder) {
  const std::string name = folder.filename().string();
  if (const auto host = sysfs::numberedName(name, "host")) {
    if (!isDirectory(folder / "scsi_host" / name)) return NodeKind::Unknown;
    return isAtaPortFolder(folder.parent_path()) ? NodeKind::AtaPort : NodeKind::Host;
  }
  if (sysfs::scsiAddress(name)) return NodeKind::ScsiDevice;
  const auto names = sysfs::folderNames(folder);
  if (names)
    for (const std::string& child : *names)
      if (sysfs::numberedName(child, "ata") && portHost(folder / child)) return NodeKind::Controller;
  return NodeKind::Unknown;
}

// The SCSI devices below a host folder, found through the transport folders
// between them (SAS ports, end devices, targets), in H:C:T:L order.
void collectScsiDevices(const fs::path& folder, unsigned host, int depth,
                        std::vector<std::pair<std::array<unsigned, 4>, fs::path>>& out, bool& failed) {
  // The host folder is depth 0, so seven levels are read; anything deeper is left out without
  // setting failed.
  if (depth > 6) return;
  const auto names = sysfs::folderNames(folder);
  if (!names) {
    // The flag is only ever raised here, and the walk goes on with the sibling folders; the caller
    // must clear it first and check it afterwards.
    failed = true;
    return;
  }
  for (const std::string& name : *names) {
    const fs::path child = folder / name;
    if (!isDirectory(child)) continue;  // links lead out of the host's subtree
    if (const auto address = sysfs::scsiAddress(name)) {
      // A device folder is not searched further, whether or not its first number matches the host.
      if ((*address)[0] == host) out.emplace_back(*address, child);
      continue;
    }
    collectScsiDevices(child, host, depth + 1, out, failed);
  }
}

std::string firstEntry(const fs::path& folder) {
  const auto names = sysfs::folderNames(folder);
  return names && !names->empty() ? names->front() : std::string();
}

bool isDiskType(int type) { return type == 0x00 || type == 0x0E || type == 0x14; }

}  // namespace

SysfsDeviceSource::SysfsDeviceSource(fs::path root) {
  std::error_code error;
  // Links in the root are resolved here because idOf compares canonical paths with it; a root
  // reached through a link would otherwise seem to lie elsewhere.
  root_ = fs::weakly_canonical(root, error);
  if (error) root_ = std::move(root);
}

bool SysfsDeviceSource::owns(const std::string& instanceId) const {
  return instanceId.compare(0, kSysPrefix.size(), kSysPrefix) == 0;
}

fs::path SysfsDeviceSource::folderOf(const std::string& instanceId) const {
  // The leading slash has to go: appending an absolute path would replace root_ altogether. With
  // root /tmp/tree, the id /sys/devices/x gives /tmp/tree/sys/devices/x.
  return root_ / fs::path(instanceId).relative_path();
}

// Reverses folderOf for an existing folder, after resolving links, so one device has one id
// whichever way it was reached. There is no id for a folder that is gone, lies outside the root or
// is not under its sys folder.
std::optional<std::string> SysfsDeviceSource::idOf(const fs::path& folder) const {
  std::error_code error;
  const fs::path real = fs::canonical(folder, error);
  if (error) return std::nullopt;
  const fs::path relative = real.lexically_relative(root_);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  std::string id = "/" + relative.generic_string();
  if (!owns(id)) return std::nullopt;
  return id;
}

std::optional<std::vector<SysfsDeviceSource::ClassEntry>> SysfsDeviceSource::classEntries(const char* className,
                                                                                          const char* prefix) const {
  const fs::path folder = root_ / "sys" / "class" / className;
  const auto names = sysfs::folderNames(folder);
  if (!names) return std::nullopt;
  std::vector<ClassEntry> entries;
  for (const std::string& name : *names) {
    const auto number = sysfs::numberedName(name, prefix);
    if (!number) continue;
    // The class device lies at <device>/<className>/<name>.
    std::error_code error;
    const fs::path real = fs::canonical(folder / name, error);
    if (error) continue;  // gone since the folder was read
    // For example, host2 resolves to .../ata3/host2/scsi_host/host2: the parent is named
    // scsi_host, and two levels up lies the device folder .../ata3/host2. An entry of another
    // shape would yield a wrong device, so it is skipped.
    if (real.parent_path().filename() != className) continue;
    entries.push_back({*number, real.parent_path().parent_path()});
  }
  // The names arrive in text order, which puts host10 before host2; sorting by number puts 2
  // first.
  std::sort(entries.begin(), entries.end(), [](const ClassEntry& a, const ClassEntry& b) { return a.number < b.number; });
  return entries;
}

// Appends to the list without clearing it. A class folder that does not exist yields no devices
// and still succeeds; an unreadable one fails before anything is added.
int SysfsDeviceSource::listClass(DeviceGuid setupClass, std::vector<std::string>& instanceIds) {
  if (setupClass == DeviceGuid::ScsiAdapterClass) {
    const auto hosts = classEntries("scsi_host", "host");
    if (!hosts) return kDeviceFailed;
    for (const ClassEntry& host : *hosts) {
      if (isAtaPortFolder(host.device.parent_path())) continue;  // a libata port: the HDC side
      if (auto id = idOf(host.device)) instanceIds.push_back(*id);
    }
    return kDeviceOk;
  }
  if (setupClass == DeviceGuid::HardDiskControllerClass) {
    const auto ports = classEntries("ata_port", "ata");
    if (!ports) return kDeviceFailed;
    std::vector<std::string> controllers;
    for (const ClassEntry& port : *ports) {
      if (!portHost(port.device)) continue;
      auto id = idOf(port.device.parent_path());
      // Several ports share one controller, so its id is taken at the first port and dropped at
      // later ones. Controllers thus come in the order of their lowest port number that has a
      // host.
      if (id && std::find(controllers.begin(), controllers.end(), *id) == controllers.end())
        controllers.push_back(*id);
    }
    instanceIds.insert(instanceIds.end(), controllers.begin(), controllers.end());
    return kDeviceOk;
  }
  return kDeviceOk;  // no native or Tarnwell adapters on the kernel's side
}

// Fills a local record and moves it to out at the end, so out is unchanged unless the result is
// kDeviceOk.
int SysfsDeviceSource::describe(const std::string& instanceId, DeviceNodeInfo& out) {
  if (!owns(instanceId)) return kDeviceGone;
  const fs::path folder = folderOf(instanceId);
  if (!isDirectory(folder)) return kDeviceGone;
  DeviceNodeInfo info;
  info.instanceId = instanceId;
  const std::string name = folder.filename().string();
  switch (kindOf(folder)) {
    case NodeKind::Host: {
      const auto procName = sysfs::readAttribute(folder / "scsi_host" / name / "proc_name");
      // A failed read may mean that the device was just removed, so the folder is checked again to
      // tell gone from failed.
      if (!procName) return isDirectory(folder) ? kDeviceFailed : kDeviceGone;
      info.service = sysfs::trimmed(*procName);
      info.description = info.service + " " + name;
      break;
    }
    case NodeKind::AtaPort: {
      const auto procName = sysfs::readAttribute(folder / "scsi_host" / name / "proc_name");
      // Unlike a plain host, a port without a readable proc_name is still described, with an empty
      // service.
      info.service = procName ? sysfs::trimmed(*procName) : std::string();
      info.description = folder.parent_path().filename().string();
      break;
    }
    case NodeKind::Controller: {
      info.service = sysfs::linkTargetName(folder / "driver");
      info.description = info.service.empty() ? name : info.service + " " + name;
      break;
    }
    case NodeKind::ScsiDevice: {
      const auto type = sysfs::readAttribute(folder / "type");
      if (!type) return isDirectory(folder) ? kDeviceFailed : kDeviceGone;
      const std::string vendor = sysfs::trimmed(sysfs::readAttribute(folder / "vendor").value_or(""));
      const std::string model = sysfs::trimmed(sysfs::readAttribute(folder / "model").value_or(""));
      info.friendlyName = vendor.empty() ? model : model.empty() ? vendor : vendor + " " + model;
      info.description = "SCSI device " + name;
      info.service = sysfs::linkTargetName(folder / "driver");
      int peripheralType = -1;
      try {
        // The attribute is read as decimal, so the text 14 means 0Eh and 20 means 14h. Text that
        // is no number throws and leaves -1, which is no disk type.
        peripheralType = std::stoi(sysfs::trimmed(*type));
      } catch (const std::exception&) {
        peripheralType = -1;
      }
      if (isDiskType(peripheralType)) {
        std::string node = firstEntry(folder / "scsi_generic");
        if (node.empty()) node = firstEntry(folder / "block");
        // An entry sg3 becomes /dev/sg3. A disk with neither kind of node is still described, but
        // without an interface.
        if (!node.empty()) info.interfaces.push_back({DeviceGuid::DiskInterface, "/dev/" + node});
      }
      break;
    }
    case NodeKind::Unknown:
      return kDeviceGone;
  }
  out = std::move(info);
  return kDeviceOk;
}

int SysfsDeviceSource::children(const std::string& instanceId, std::vector<std::string>& out) {
  if (!owns(instanceId)) return kDeviceGone;
  const fs::path folder = folderOf(instanceId);
  if (!isDirectory(folder)) return kDeviceGone;
  switch (kindOf(folder)) {
    case NodeKind::Controller: {
      const auto names = sysfs::folderNames(folder);
      if (!names) return kDeviceFailed;
      // Port numbers are kept beside the ids so that ata2 sorts before ata10; each id names the
      // host folder inside the port, not the ata folder.
      std::vector<std::pair<unsigned, std::string>> ports;
      for (const std::string& name : *names) {
        const auto number = sysfs::numberedName(name, "ata");
        if (!number) continue;
        const auto host = portHost(folder / name);
        if (!host) continue;
        if (auto id = idOf(*host)) ports.emplace_back(*number, *id);
      }
      std::sort(ports.begin(), ports.end());
      for (auto& port : ports) out.push_back(std::move(port.second));
      return kDeviceOk;
    }
    case NodeKind::Host:
    case NodeKind::AtaPort: {
      // The optional holds a value here, since kindOf answers Host or AtaPort only after parsing
      // this same name.
      const unsigned host = *sysfs::numberedName(folder.filename().string(), "host");
      std::vector<std::pair<std::array<unsigned, 4>, fs::path>> devices;
      bool failed = false;
      collectScsiDevices(folder, host, 0, devices, failed);
      // One unreadable folder fails the whole call before out is touched, so a partial list is not
      // taken for the full one.
      if (failed) return kDeviceFailed;
      // Arrays compare number by number, so 2:0:0:2 comes before 2:0:0:10.
      std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& device : devices)
        if (auto id = idOf(device.second)) out.push_back(*id);
      return kDeviceOk;
    }
    case NodeKind::ScsiDevice:
    case NodeKind::Unknown:
      return kDeviceOk;
  }
  return kDeviceOk;
}

int SysfsDeviceSource::reenumerate(const std::string& instanceId) {
  if (!owns(instanceId)) return kDeviceFailed;
  const fs::path folder = folderOf(instanceId);
  const NodeKind kind = kindOf(folder);
  // Only hosts and ports have a scan file. Other kinds, including a folder that has vanished,
  // succeed with nothing done.
  if (kind != NodeKind::Host && kind != NodeKind::AtaPort) return kDeviceOk;
  const std::string name = folder.filename().string();
  const int error = writeAttribute(folder / "scsi_host" / name / "scan", "- - -");
  // Without the right to rescan, the tree is read as it stands.
  if (error == 0 || error == EACCES || error == EPERM || error == EROFS) return kDeviceOk;
  return kDeviceFailed;
}

// Reports libata ports too, which the adapter class leaves out. A host with an unreadable
// proc_name keeps its place with an empty name and false; an unreadable class folder adds nothing.
void SysfsDeviceSource::scsiPorts(std::vector<ScsiPortInfo>& out) {
  const auto hosts = classEntries("scsi_host", "host");
  if (!hosts) return;
  for (const ClassEntry& host : *hosts) {
    const std::string name = "host" + std::to_string(host.number);
    const auto procName = sysfs::readAttribute(host.device / "scsi_host" / name / "proc_name");
    out.push_back({procName ? sysfs::trimmed(*procName) : std::string(), procName.has_value()});
  }
}

int SysfsDeviceSource::writeAttribute(const fs::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  const ssize_t written = ::write(fd, text.data(), text.size());
  // errno is saved before close can overwrite it. A write that took only part of the text sets no
  // errno, so it is reported as EIO.
  const int error = written < 0 ? errno : written != static_cast<ssize_t>(text.size()) ? EIO : 0;
  ::close(fd);
  return error;
}

}  // namespace platform
