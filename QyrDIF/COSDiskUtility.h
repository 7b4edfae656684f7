// Two questions about an open disk: on which kind of bus it sits, and whether the
// system uses it. A disk in use (partitions, mounts, swap, holders, signatures on
// its medium; any doubt) is not safe to write: data-out commands reach it only
// when the script allows writes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/DiskUse.h"

class COSDiskUtility {
 public:
  // The handle is not owned.
  explicit COSDiskUtility(const platform::DiskHandle& handle) : handle_(handle) {}
  virtual ~COSDiskUtility() = default;
  COSDiskUtility(const COSDiskUtility&) = delete;
  COSDiskUtility& operator=(const COSDiskUtility&) = delete;

  // 0 ATA, 1 ATAPI, 2 SCSI, 3 1394, 4 Fibre Channel, 6 USB, 7 RAID, 8 any other.
  virtual std::uint32_t getBusType();
  // True when the disk is in use, or when that cannot be told.
  virtual bool hasPartitions();
  // A query without a meaning of its own, kept in its place; it answers false.
  virtual bool reserved() { return false; }

  // Why hasPartitions answered as it did.
  const std::string& inUseReason() const { return reason_; }

 private:
  const platform::DiskHandle& handle_;
  std::string reason_;
};
