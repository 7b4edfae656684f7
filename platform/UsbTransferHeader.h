// The 38-byte transfer header of the USB fixture driver's data requests,
// little-endian, followed in the same buffer by the data (or by the packet table
// of an isochronous request, then the data). Bytes 0-11 describe a control
// request's setup stage and its time-out; a data request names its endpoint and
// where its packet table and data lie. The driver answers the whole buffer back
// with its two statuses filled in and the data received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/LittleEndianBlock.h"

namespace usb_header {

using Field = platform::BlockField;

inline constexpr std::size_t kBytes = 38;

inline constexpr Field kRequestType{0, 1};  // bit 7 direction (1 in), bits 5-6 type, bits 0-4 recipient
inline constexpr Field kRequest{1, 1};
inline constexpr Field kValue{2, 2};
inline constexpr Field kIndex{4, 2};
inline constexpr Field kLength{6, 2};        // of the data stage
inline constexpr Field kTimeout{8, 4};       // seconds
inline constexpr Field kReserved{12, 1};
inline constexpr Field kEndpoint{13, 1};     // data requests: the endpoint address
inline constexpr Field kDriverStatus{14, 4};  // 0 success, else the errno of the failure
inline constexpr Field kUsbStatus{18, 4};     // 0 success, else one of kUsbStatus* below
inline constexpr Field kPacketTableOffset{22, 4};
inline constexpr Field kPacketTableLength{26, 4};
inline constexpr Field kDataOffset{30, 4};
inline constexpr Field kDataLength{34, 4};

inline constexpr Field kLayout[] = {kRequestType,  kRequest,          kValue,             kIndex,
                                    kLength,       kTimeout,          kReserved,          kEndpoint,
                                    kDriverStatus, kUsbStatus,        kPacketTableOffset, kPacketTableLength,
                                    kDataOffset,   kDataLength};
static_assert(platform::fieldsArePacked(kLayout, kBytes));

// Bits of the request type.
inline constexpr std::uint8_t kDirectionIn = 0x80;
inline constexpr std::uint8_t kTypeStandard = 0, kTypeClass = 1, kTypeVendor = 2;
inline constexpr std::uint8_t kRecipientDevice = 0, kRecipientInterface = 1, kRecipientEndpoint = 2;

constexpr std::uint8_t requestType(bool in, std::uint8_t type, std::uint8_t recipient) {
  return static_cast<std::uint8_t>((in ? kDirectionIn : 0) | ((type & 3) << 5) | (recipient & 0x1F));
}

// One entry of an isochronous request's packet table: status (0 success) and the
// bytes the packet moved, 4 bytes each. The data of packet n lie at n times the
// endpoint's maximum packet size from the data offset.
inline constexpr std::size_t kPacketEntryBytes = 8;
inline constexpr Field kPacketStatus{0, 4};
inline constexpr Field kPacketLength{4, 4};

// USB statuses (the host controller's view of a transfer).
inline constexpr std::uint32_t kUsbStatusStall = 0xC0000004;
inline constexpr std::uint32_t kUsbStatusNotResponding = 0xC0000005;
inline constexpr std::uint32_t kUsbStatusBabble = 0xC0000012;
inline constexpr std::uint32_t kUsbStatusTransactionError = 0xC0000011;
inline constexpr std::uint32_t kUsbStatusTimeout = 0xC0006000;
inline constexpr std::uint32_t kUsbStatusDeviceGone = 0xC0007000;
inline constexpr std::uint32_t kUsbStatusCanceled = 0xC0010000;

}  // namespace usb_header

namespace platform {

struct UsbTransferHeader : LittleEndianBlock<usb_header::kBytes> {};
static_assert(sizeof(UsbTransferHeader) == usb_header::kBytes);
static_assert(std::is_standard_layout_v<UsbTransferHeader> && std::is_trivially_copyable_v<UsbTransferHeader>);

}  // namespace platform
