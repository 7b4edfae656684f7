// The raw-CDB driver's request block: 76 bytes, little-endian, a SCSI pass-through
// style header with an 18-byte sense area, exchanged in and out on each of the
// driver's control calls. Its data-buffer word stays 0: the data travel beside it
// as a checked view.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/LittleEndianBlock.h"

namespace raw_cdb {

using Field = platform::BlockField;

inline constexpr std::size_t kBlockBytes = 76;
inline constexpr std::size_t kSenseBytes = 18;

inline constexpr Field kLength{0, 2};
inline constexpr Field kScsiStatus{2, 1};
inline constexpr Field kPathId{3, 1};
inline constexpr Field kTargetId{4, 1};
inline constexpr Field kLun{5, 1};
inline constexpr Field kCdbLength{6, 1};
inline constexpr Field kSenseLength{7, 1};
inline constexpr Field kReserved8{8, 4};
inline constexpr Field kTransferLength{12, 4};
inline constexpr Field kTimeout{16, 4};  // seconds
inline constexpr Field kDataBuffer{20, 4};
inline constexpr Field kSenseOffset{24, 4};
inline constexpr Field kCdb{28, 16};
inline constexpr Field kSense{44, kSenseBytes};
inline constexpr Field kReserved62{62, 2};
inline constexpr Field kRequestFlags{64, 4};
inline constexpr Field kReserved68{68, 4};
inline constexpr Field kQueueWord{72, 4};

inline constexpr Field kLayout[] = {kLength,         kScsiStatus, kPathId,  kTargetId,     kLun,         kCdbLength,
                                    kSenseLength,    kReserved8,  kTransferLength, kTimeout, kDataBuffer, kSenseOffset,
                                    kCdb,            kSense,      kReserved62, kRequestFlags, kReserved68, kQueueWord};
static_assert(platform::fieldsArePacked(kLayout, kBlockBytes));

// Control codes.
inline constexpr std::uint32_t kExecute = 0x802D6050;
inline constexpr std::uint32_t kResetDevice = 0x802D6054;
inline constexpr std::uint32_t kResetBus = 0x802D6058;

// Request flags by direction.
inline constexpr std::uint32_t kFlagsDataIn = 0x148;
inline constexpr std::uint32_t kFlagsDataOut = 0x188;
inline constexpr std::uint32_t kFlagsNoData = 0x1C8;

inline constexpr std::uint32_t kSenseOffsetValue = 44;
inline constexpr std::uint32_t kQueueWordValue = 32;

}  // namespace raw_cdb

struct RawCdbBlock : platform::LittleEndianBlock<raw_cdb::kBlockBytes> {};
static_assert(sizeof(RawCdbBlock) == raw_cdb::kBlockBytes);
static_assert(std::is_standard_layout_v<RawCdbBlock> && std::is_trivially_copyable_v<RawCdbBlock>);
