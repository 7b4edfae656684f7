// The lab's LSI Fusion-MPT adapters behind platform/LsiMiniport: each "lsi"
// adapter of the lab file, opened by its enumerated path ("sim:" + its key), with
// the member disks of its RAID volumes (SimScsiDisks) behind it.
//
// One call carries an SRB_IO_CONTROL buffer (28-byte header, signature "4.00    ")
// in and out:
//   8043494Dh  driver information: the driver's name from +32, NUL-terminated.
//   806D7069h  an MPI message: a direction word at +28 (0 none, 4000h in, 4001h
//              out), 8 (configuration) or 12 (I/O) at +30, the data size at +32
//              (at most 20000h), the request from +36 and its data from +100.
//     CONFIG (04h) of IOC pages 2 and 3: action 0 writes the page's header into
//              the request, action 1 the page (at most the length asked) at +100.
//     RAID SCSI I/O pass-through (16h): the CDB runs on the disk with the bus in
//              LUN byte 1 and the number in PhysDiskNum (a disk's lab `channel`
//              and `target`); its data in or out at +100, its sense behind the
//              data (what fits).
//   A request that succeeds fully leaves the buffer's request in place; any other
//   answer is a reply frame written from +28 (the request's MsgContext word is
//   then gone): IOCStatus at +42, SCSI status +40, SCSI state +41 (1: sense
//   valid), transfer count +48.
//
// The lab's "mpi_faults" answer SCSI I/O requests in place of the disk.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/LsiMiniport.h"
#include "sim/LabModel.h"
#include "sim/SimScsiDisk.h"

namespace sim {

class SimLsiMiniport final : public platform::LsiMiniportProvider {
 public:
  static constexpr std::uint32_t kControlDriverInfo = 0x8043494D;
  static constexpr std::uint32_t kControlMpiMessage = 0x806D7069;
  static constexpr std::size_t kRequestOffset = 36;
  static constexpr std::size_t kDataOffset = 100;
  static constexpr std::uint32_t kMaxData = 0x20000;

  explicit SimLsiMiniport(std::shared_ptr<const LabModel> lab);
  ~SimLsiMiniport() override;

  platform::OpenedLsiMiniport open(const std::string& path, bool exclusive) override;

  // Tests: a member disk by its adapter's name, bus and number; the calls so far.
  std::shared_ptr<SimScsiDisk> disk(const std::string& adapterName, std::uint32_t bus, std::uint32_t number);
  std::uint64_t calls(const std::string& adapterName);

  struct Adapter;

 private:
  std::shared_ptr<Adapter> adapter(const std::string& pathOrName);

  std::shared_ptr<const LabModel> lab_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Adapter>> adapters_;  // by adapter key
};

std::shared_ptr<SimLsiMiniport> labLsiMiniport();
void installLabLsiMiniport(std::shared_ptr<SimLsiMiniport> miniport);

}  // namespace sim
