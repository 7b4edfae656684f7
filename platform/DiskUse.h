// Whether a disk is in use on this machine, so that nothing the console sends can
// write over what the system keeps on it, and on which bus it sits.
//
// A disk is in use when any of these holds: it has a partition; it or a partition
// has a holder (device mapper, RAID, LVM); it or a partition is mounted
// (/proc/self/mountinfo) or a swap area (/proc/swaps); its medium carries a
// filesystem, RAID, LVM, crypto or swap signature or a partition table with
// partitions; an exclusive open of its block node fails with EBUSY; anything of
// this cannot be read. It is safe when it is blank (an empty partition table is
// blank), when it has no medium, and when no block device is bound to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

struct DiskUse {
  bool inUse = true;
  std::string reason;  // why, in a few words
};

// Bus-type codes of a disk.
enum : std::uint32_t {
  kBusAta = 0,
  kBusAtapi = 1,
  kBusScsi = 2,
  kBus1394 = 3,
  kBusFibre = 4,
  kBusUsb = 6,
  kBusRaid = 7,
  kBusOther = 8,
};

// The kernel's answers, read below a root folder ("/" on a running system): sysfs
// under <root>/sys, the mount and swap tables under <root>/proc, block nodes under
// <root>/dev.
class DiskUseChecker {
 public:
  explicit DiskUseChecker(std::filesystem::path root = "/");
  virtual ~DiskUseChecker() = default;

  // A whole disk by its block device name ("sdb").
  DiskUse checkBlockDisk(const std::string& blockName) const;
  // A SCSI device by its sysfs folder's instance id ("/sys/devices/.../2:0:0:0"):
  // the disk bound to it, or safe when none is.
  DiskUse checkScsiDevice(const std::string& deviceId) const;
  // The device behind an open /dev/sgN or /dev/sdX descriptor.
  DiskUse checkOpenNode(int fd) const;

  // The bus of a SCSI device by its sysfs instance id; kBusOther when unknown.
  std::uint32_t busTypeOfScsiDevice(const std::string& deviceId) const;
  std::uint32_t busTypeOfOpenNode(int fd) const;

 protected:
  // Opens a block node read-only and exclusively: a descriptor, or -errno.
  virtual int openBlockNode(const std::filesystem::path& node) const;

 private:
  DiskUse checkDiskFolder(const std::filesystem::path& diskFolder) const;
  DiskUse probeMedium(const std::filesystem::path& node) const;
  // The sysfs folder of a device node's major:minor; empty when unknown.
  std::filesystem::path folderOfOpenNode(int fd, bool& isBlock) const;

  std::filesystem::path root_;
};

// An open device as the disk utility asks about it: a kernel node, or a simulated
// drive that answers from the lab file.
class DiskHandle {
 public:
  virtual ~DiskHandle() = default;
  virtual DiskUse diskUse() const = 0;
  virtual std::uint32_t busType() const = 0;
};

// A kernel device node the caller keeps open.
class KernelDiskHandle final : public DiskHandle {
 public:
  explicit KernelDiskHandle(int fd, std::filesystem::path root = "/") : fd_(fd), checker_(std::move(root)) {}
  DiskUse diskUse() const override { return checker_.checkOpenNode(fd_); }
  std::uint32_t busType() const override { return checker_.busTypeOfOpenNode(fd_); }

 private:
  int fd_;
  DiskUseChecker checker_;
};

}  // namespace platform
