// What the kernel checks of an SG_IO header before a command goes out, and the
// header fields every answer starts from; shared by the simulated drives' SG_IO
// fronts.
#pragma once

#include <scsi/sg.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/DeviceIo.h"
#include "sim/SimScsiDisk.h"

namespace sim {

// The CDB and the host's data of a header the kernel takes.
struct SgIoRequest {
  std::span<const std::uint8_t> cdb;
  DataDirection direction = DataDirection::None;
  std::span<std::uint8_t> data;
};

// 0 and the request, or the errno the kernel answers the header with.
inline int sgIoRequest(const sg_io_hdr& header, SgIoRequest& request) {
  if (header.interface_id != 'S') return ENOSYS;
  if (header.cmdp == nullptr || header.cmd_len == 0 || header.cmd_len > 16) return EINVAL;
  if (header.iovec_count != 0) return EINVAL;
  switch (header.dxfer_direction) {
    case SG_DXFER_NONE: request.direction = DataDirection::None; break;
    case SG_DXFER_TO_DEV: request.direction = DataDirection::ToDevice; break;
    case SG_DXFER_FROM_DEV:
    case SG_DXFER_TO_FROM_DEV: request.direction = DataDirection::FromDevice; break;
    default: return EINVAL;
  }
  const std::uint32_t length = request.direction == DataDirection::None ? 0 : header.dxfer_len;
  if (length != 0 && header.dxferp == nullptr) return EFAULT;
  request.cdb = std::span<const std::uint8_t>(header.cmdp, header.cmd_len);
  request.data = std::span<std::uint8_t>(static_cast<std::uint8_t*>(header.dxferp), length);
  return 0;
}

// The answer's fields before the answer: GOOD, no sense, nothing moved.
inline void sgIoClearAnswer(sg_io_hdr& header, std::uint32_t durationMs) {
  header.status = 0;
  header.masked_status = 0;
  header.msg_status = 0;
  header.sb_len_wr = 0;
  header.host_status = platform::kDidOk;
  header.driver_status = platform::kDriverOk;
  header.resid = static_cast<int>(header.dxfer_len);
  header.duration = durationMs;
}

// CHECK CONDITION with the sense bytes, as many as the host's sense buffer holds.
inline void sgIoCheckCondition(sg_io_hdr& header, std::span<const std::uint8_t> sense) {
  header.status = 0x02;
  header.masked_status = 0x01;
  const std::size_t n = header.sbp != nullptr ? std::min<std::size_t>(sense.size(), header.mx_sb_len) : 0;
  if (n == 0) return;
  std::memcpy(header.sbp, sense.data(), n);
  header.sb_len_wr = static_cast<unsigned char>(n);
  header.driver_status = platform::kDriverSense;
}

// Fixed-format sense data (18 bytes) without INFORMATION.
inline std::array<std::uint8_t, 18> fixedSenseData(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0) {
  std::array<std::uint8_t, 18> sense{};
  sense[0] = 0x70;
  sense[2] = key;
  sense[7] = 0x0A;
  sense[12] = asc;
  sense[13] = ascq;
  return sense;
}

// The info field from the answer's fields.
inline void sgIoSetInfo(sg_io_hdr& header) {
  header.info = (header.status != 0 || header.host_status != 0 || header.driver_status != 0) ? SG_INFO_CHECK
                                                                                              : SG_INFO_OK;
}

}  // namespace sim
