/*
 * Decides whether a disk is in use and which bus it hangs on, from sysfs, the mount and swap
 * tables and the medium itself. The entry points take a block name, a SCSI device path or an open
 * descriptor, find the disk's sysfs folder and pass it to checkDiskFolder, which ends in
 * probeMedium. The first finding that speaks against the disk ends the check and gives the reason.
 * Whatever cannot be read or recognised counts as in use. The bus type comes from a separate walk
 * up the device folders.
 */
#include "platform/DiskUse.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/SysfsFiles.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

DiskUse inUse(std::string reason) { return {true, std::move(reason)}; }
DiskUse safe(std::string reason) { return {false, std::move(reason)}; }

std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Looks at the entry itself without following a link, so a dangling link exists too.
bool pathExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error)) && !error;
}

// Resolves links, because the callers read meaning from parent folders: a path through
// /sys/class/block would have the wrong parents.
std::optional<fs::path> realFolder(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::canonical(path, error);
  if (error || !fs::is_directory(real, error) || error) return std::nullopt;
  return real;
}

// Mount tables escape blanks and backslashes as octal triples ("\040").
std::string unescapeOctal(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Three characters must follow the backslash, otherwise it is copied as it is. In
    // "/mnt/my\040disk" the backslash is at 7 and "040" is 32, a blank; i moves to 10 and the loop
    // goes on at the "d" at 11.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits = text.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// blkid_probe is itself a pointer type, hence the remove_pointer in the alias below.
struct ProbeDeleter {
  void operator()(blkid_probe probe) const noexcept { blkid_free_probe(probe); }
};
using Probe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter>;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Copies the text, because the value belongs to the probe. A name the probe has no value for gives
// an empty string.
std::string probeValue(blkid_probe probe, const char* name) {
  const char* value = nullptr;
  if (blkid_probe_lookup_value(probe, name, &value, nullptr) == 0 && value != nullptr) return value;
  return {};
}

}  // namespace

DiskUseChecker::DiskUseChecker(fs::path root) : root_(std::move(root)) {}

int DiskUseChecker::openBlockNode(const fs::path& node) const {
  // On a block device O_EXCL without O_CREAT makes the open fail with EBUSY while another
  // exclusive user, such as a mount, has it.
  const int fd = ::open(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK);
  // One int carries both outcomes: a descriptor is zero or more, and an error comes back negated,
  // so probeMedium compares with -EBUSY.
  return fd >= 0 ? fd : -errno;
}

DiskUse DiskUseChecker::checkBlockDisk(const std::string& blockName) const {
  // The name becomes one part of a path, so anything that would lead to another folder is refused.
  if (blockName.empty() || blockName.find('/') != std::string::npos || blockName == "." || blockName == "..")
    return inUse("no block device name");
  const auto folder = realFolder(root_ / "sys" / "class" / "block" / blockName);
  if (!folder) return inUse("block device " + blockName + " not found");
  // Only the folder of a partition has this entry; the checks below are made for a whole disk.
  if (pathExists(*folder / "partition")) return inUse(blockName + " is a partition");
  return checkDiskFolder(*folder);
}

DiskUse DiskUseChecker::checkScsiDevice(const std::string& deviceId) const {
  // relative_path strips the leading slash. Appending an absolute path would replace root_, and a
  // fixture root would be ignored.
  const auto folder = realFolder(root_ / fs::path(deviceId).relative_path());
  if (!folder) return inUse("device " + deviceId + " not found");
  const auto names = sysfs::folderNames(*folder / "block");
  if (!names) return inUse("cannot read the block devices of " + deviceId);
  // A list that was read and is empty means no disk driver offers the device as a block device, so
  // nothing can be mounted from it. A list that could not be read was refused above.
  if (names->empty()) return safe("no block device bound");
  const auto disk = realFolder(*folder / "block" / names->front());
  if (!disk) return inUse("cannot read block device " + names->front());
  return checkDiskFolder(*disk);
}

fs::path DiskUseChecker::folderOfOpenNode(int fd, bool& isBlock) const {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return {};
  // isBlock is written only once fstat has succeeded, so callers give it a starting value and test
  // the returned path first.
  isBlock = S_ISBLK(status.st_mode);
  if (!isBlock && !S_ISCHR(status.st_mode)) return {};
  // st_rdev is the number of the device the node stands for, while st_dev would be that of the
  // file system holding the node. A block node 8:16 leads to sys/dev/block/8:16.
  const std::string number = std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
  const auto folder = realFolder(root_ / "sys" / "dev" / (isBlock ? "block" : "char") / number);
  return folder ? *folder : fs::path();
}

DiskUse DiskUseChecker::checkOpenNode(int fd) const {
  bool isBlock = false;
  const fs::path folder = folderOfOpenNode(fd, isBlock);
  if (folder.empty()) return inUse("not a known device node");
  if (isBlock) {
    if (pathExists(folder / "partition")) return inUse(folder.filename().string() + " is a partition");
    return checkDiskFolder(folder);
  }
  // A SCSI generic node: <device>/scsi_generic/sgN.
  if (folder.parent_path().filename() != "scsi_generic") return inUse("not a SCSI device node");
  // Two levels up from .../2:0:0:0/scsi_generic/sg2 is the SCSI device, and the block folder there
  // names the disk that shares it.
  const fs::path device = folder.parent_path().parent_path();
  const auto names = sysfs::folderNames(device / "block");
  if (!names) return inUse("cannot read the block devices of " + folder.filename().string());
  if (names->empty()) return safe("no block device bound");
  const auto disk = realFolder(device / "block" / names->front());
  if (!disk) return inUse("cannot read block device " + names->front());
  return checkDiskFolder(*disk);
}

// Goes from the sysfs entries to the system tables and opens the medium last, so a disk already
// known to be in use is not opened.
DiskUse DiskUseChecker::checkDiskFolder(const fs::path& diskFolder) const {
  const std::string name = diskFolder.filename().string();
  const auto number = sysfs::deviceNumber(diskFolder);
  if (!number) return inUse("cannot read the device number of " + name);

  // Partitions and holders, as sysfs shows them.
  const auto names = sysfs::folderNames(diskFolder);
  if (!names) return inUse("cannot read " + name + " in sysfs");
  for (const std::string& child : *names)
    if (pathExists(diskFolder / child / "partition")) return inUse("has partition " + child);
  // Holders are block devices stacked on this one, such as device mapper or RAID volumes. They
  // need not show up as mounts of this disk.
  const auto holders = sysfs::folderNames(diskFolder / "holders");
  if (!holders) return inUse("cannot read the holders of " + name);
  if (!holders->empty()) return inUse("held by " + holders->front());

  // Mounted or swapped on.
  {
    std::ifstream mounts(root_ / "proc" / "self" / "mountinfo");
    if (!mounts) return inUse("cannot read the mount table");
    std::string line;
    while (std::getline(mounts, line)) {
      std::istringstream fields(line);
      std::string id, parent, device, source, mountPoint;
      // In "36 35 8:16 / /mnt/a rw" the third field is the device number and the fifth the mount
      // point. A line with fewer than five fields is skipped.
      if (!(fields >> id >> parent >> device >> source >> mountPoint)) continue;
      if (device == *number) return inUse("mounted at " + unescapeOctal(mountPoint));
    }
    // getline also stops on a read error, and half a table must not pass for a complete one.
    if (mounts.bad()) return inUse("cannot read the mount table");
  }
  {
    std::ifstream swaps(root_ / "proc" / "swaps");
    if (!swaps) return inUse("cannot read the swap table");
    std::string line;
    // Without this the word "Filename" of the heading would be taken for a swap file.
    std::getline(swaps, line);  // the heading
    while (std::getline(swaps, line)) {
      std::istringstream fields(line);
      std::string file;
      if (!(fields >> file)) continue;
      file = unescapeOctal(file);
      // Matches by name first: "/dev/sdb" ends in "sdb". This also works below a fixture root.
      bool same = fs::path(file).filename() == name;
      struct stat status {};
      // Catches a swap area listed under another path, since stat follows links to the node. Only
      // done for the real root, because the listed paths would otherwise name nodes of the running
      // system.
      if (!same && root_ == "/" && ::stat(file.c_str(), &status) == 0 && S_ISBLK(status.st_mode))
        same = std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev)) == *number;
      if (same) return inUse("swap area " + file);
    }
    if (swaps.bad()) return inUse("cannot read the swap table");
  }
  return probeMedium(root_ / "dev" / name);
}

DiskUse DiskUseChecker::probeMedium(const fs::path& node) const {
  const int opened = openBlockNode(node);
  // A missing medium may show up at the open, when the probe is attached or during the probing, so
  // it is tested in all three places.
  if (opened == -ENOMEDIUM) return safe("no medium");
  if (opened == -EBUSY) return inUse("busy: " + node.filename().string() + " is open exclusively");
  if (opened < 0) return inUse("cannot open " + node.filename().string() + ": " + errnoText(-opened));
  // Declared before the probe, so the probe is freed first and the descriptor it reads from is
  // closed afterwards.
  const FileDescriptor fd(opened);

  Probe probe(blkid_new_probe());
  if (!probe) return inUse("cannot probe " + node.filename().string());
  // Offset 0 and size 0 stand for the whole device.
  if (blkid_probe_set_device(probe.get(), fd.get(), 0, 0) != 0) {
    if (errno == ENOMEDIUM) return safe("no medium");
    return inUse("cannot read " + node.filename().string());
  }
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_USAGE);
  blkid_probe_enable_partitions(probe.get(), 1);
  // Cleared so that an ENOMEDIUM left by an earlier call is not taken for the outcome of the
  // probing.
  errno = 0;
  const int found = blkid_do_safeprobe(probe.get());
  // The result is 0 for a signature, 1 for nothing found, -2 for conflicting signatures and
  // another negative value for an error. The -2 has to be tested before the general negative case.
  if (found == -2) return inUse("more than one signature");
  if (found < 0) {
    if (errno == ENOMEDIUM) return safe("no medium");
    return inUse("cannot read the medium of " + node.filename().string());
  }
  if (found == 1) return safe("blank");

  const std::string type = probeValue(probe.get(), "TYPE");
  if (!type.empty()) {
    const std::string usage = probeValue(probe.get(), "USAGE");
    // With type "ext4" and usage "filesystem" the reason reads "filesystem signature ext4".
    return inUse(usage.empty() ? type + " signature" : usage + " signature " + type);
  }
  // Reached only without a superblock type. A table alone does not count as use, its partitions
  // do: "gpt" with 2 entries is in use, with 0 it is not.
  const std::string table = probeValue(probe.get(), "PTTYPE");
  if (!table.empty()) {
    blkid_partlist partitions = blkid_probe_get_partitions(probe.get());
    if (partitions == nullptr) return inUse("cannot read the " + table + " partition table");
    const int count = blkid_partlist_numof_partitions(partitions);
    if (count < 0) return inUse("cannot read the " + table + " partition table");
    if (count > 0) return inUse(table + " partition table with " + std::to_string(count) + " partition" + (count > 1 ? "s" : ""));
    return safe("empty " + table + " partition table");
  }
  // The probe reported a signature but gave neither a type nor a table name, so the disk is
  // treated as in use.
  return inUse("unrecognised signature");
}

namespace {

std::uint32_t busTypeOfFolder(const fs::path& device) {
  fs::path hostFolder;
  // Climbs from the device towards the root, and the nearest folder that names a bus decides. In
  // .../ata1/host0/target0:0:0/0:0:0:0 the walk notes host0 and then ends at ata1.
  for (fs::path at = device; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    const std::string part = at.filename().string();
    if (sysfs::numberedName(part, "ata")) {
      // The type is read from the device where the walk began, not from the ata folder. SCSI type
      // 5 is a CD or DVD drive, which makes the bus ATAPI.
      const auto type = sysfs::readAttribute(device / "type");
      return type && sysfs::trimmed(*type) == "5" ? kBusAtapi : kBusAta;
    }
    if (sysfs::numberedName(part, "usb")) return kBusUsb;
    if (part.rfind("rport-", 0) == 0) return kBusFibre;
    // Tests just the third character for a digit, so a name with more behind the number, such as
    // "fw1.0", fits as well.
    if (part.rfind("fw", 0) == 0 && part.size() > 2 && part[2] >= '0' && part[2] <= '9') return kBus1394;
    if (hostFolder.empty() && sysfs::numberedName(part, "host")) hostFolder = at;
  }
  // Consulted only after the whole climb, because USB and ATA devices have a SCSI host folder too
  // and their own bus lies further up.
  if (!hostFolder.empty()) {
    if (pathExists(hostFolder / "fc_host")) return kBusFibre;
    if (pathExists(hostFolder / "spi_host")) return kBusScsi;
  }
  return kBusOther;
}

}  // namespace

std::uint32_t DiskUseChecker::busTypeOfScsiDevice(const std::string& deviceId) const {
  const auto folder = realFolder(root_ / fs::path(deviceId).relative_path());
  // A device that cannot be found answers kBusOther, the same as one whose bus is not recognised.
  return folder ? busTypeOfFolder(*folder) : kBusOther;
}

std::uint32_t DiskUseChecker::busTypeOfOpenNode(int fd) const {
  bool isBlock = false;
  const fs::path folder = folderOfOpenNode(fd, isBlock);
  if (folder.empty()) return kBusOther;
  // <device>/block/sdX or <device>/scsi_generic/sgN
  return busTypeOfFolder(folder.parent_path().parent_path());
}

}  // namespace platform
