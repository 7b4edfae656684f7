// The SCSI status codes and sense keys the simulated SCSI disk answers with.
#pragma once

#include <cstdint>

namespace sim::scsi {

inline constexpr std::uint8_t kGood = 0x00;
inline constexpr std::uint8_t kCheckCondition = 0x02;
inline constexpr std::uint8_t kBusy = 0x08;

inline constexpr std::uint8_t kNoSense = 0x0, kRecoveredError = 0x1, kNotReady = 0x2, kMediumError = 0x3,
                              kHardwareError = 0x4, kIllegalRequest = 0x5, kUnitAttention = 0x6, kMiscompare = 0xE;

// Opcodes the drive's states look at.
inline constexpr std::uint8_t kTestUnitReady = 0x00, kRequestSense = 0x03, kFormatUnit = 0x04, kInquiry = 0x12,
                              kWriteBuffer = 0x3B, kReportLuns = 0xA0;

}  // namespace sim::scsi
