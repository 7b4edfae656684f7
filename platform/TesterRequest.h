// The records the tester's libraries exchange with their callers, little-endian
// and packed, read and written field by field:
//
//   the tester request   handed to ZOVExecuteIOCmd and filled in by ZOVGetCompletion;
//                        layout B (325 bytes, library 4.1.0.1) and layout A (329
//                        bytes, library 4.1.0.0) differ only from the CDB field on
//   the list records     what ZOVHaEnum and ZOVEnumerate write
//   sibling requests     the argument of BexilExec (operations 26, 27 and 78)
//
// The request's two address words (data buffer, status buffer) carry handles of
// views the caller registered with the library, never pointers: the library
// resolves a handle to {pointer, size} and moves no byte outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/LittleEndianBlock.h"

namespace zov {

using Field = platform::BlockField;

// The fields both layouts share, from offset 0.
inline constexpr Field kFunction{0, 1};
inline constexpr Field kCompletionStatus{1, 1};
inline constexpr Field kScsiStatus{2, 1};
inline constexpr Field kQueueTag{3, 1};
inline constexpr Field kCdbLength{4, 1};
inline constexpr Field kReserved5{5, 1};
inline constexpr Field kFlags{6, 4};
inline constexpr Field kTransferLength{10, 4};
inline constexpr Field kTimeout{14, 4};
inline constexpr Field kDataBuffer{18, 4};
inline constexpr Field kReserved22{22, 4};
inline constexpr Field kReserved26{26, 2};
inline constexpr Field kReserved28{28, 2};

inline constexpr std::size_t kCdbOffset = 30;
inline constexpr std::size_t kSenseBytes = 252;
inline constexpr std::size_t kStatusBufferBytes = 36;

// Where the fields after the common part lie in one layout.
struct Layout {
  std::size_t bytes;
  Field cdb;
  Field statusBuffer;
  Field reserved;
  Field sense;
  Field tail2;
  Field tail1;
};

constexpr Layout layoutWithCdbField(std::size_t cdbBytes) {
  const std::size_t status = kCdbOffset + cdbBytes;
  return Layout{status + 4 + 4 + kSenseBytes + 2 + 1,
                Field{kCdbOffset, cdbBytes},
                Field{status, 4},
                Field{status + 4, 4},
                Field{status + 8, kSenseBytes},
                Field{status + 8 + kSenseBytes, 2},
                Field{status + 8 + kSenseBytes + 2, 1}};
}

inline constexpr Layout kLayoutA = layoutWithCdbField(36);
inline constexpr Layout kLayoutB = layoutWithCdbField(32);

constexpr bool isPacked(const Layout& layout) {
  const Field fields[] = {kFunction,      kCompletionStatus, kScsiStatus, kQueueTag,         kCdbLength,
                          kReserved5,     kFlags,            kTransferLength, kTimeout,      kDataBuffer,
                          kReserved22,    kReserved26,       kReserved28, layout.cdb,        layout.statusBuffer,
                          layout.reserved, layout.sense,     layout.tail2, layout.tail1};
  return platform::fieldsArePacked(fields, layout.bytes);
}

static_assert(kLayoutA.bytes == 329 && isPacked(kLayoutA));
static_assert(kLayoutB.bytes == 325 && isPacked(kLayoutB));
static_assert(kLayoutA.statusBuffer.offset == 66 && kLayoutA.sense.offset == 74 && kLayoutA.tail2.offset == 326);
static_assert(kLayoutB.statusBuffer.offset == 62 && kLayoutB.sense.offset == 70 && kLayoutB.tail2.offset == 322);

inline constexpr std::size_t kLargestRequest = kLayoutA.bytes;

// The request's function byte.
inline constexpr std::uint8_t kFunctionExecute = 0;
inline constexpr std::uint8_t kFunctionReset = 18;

// Flags word.
inline constexpr std::uint32_t kFlagDataIn = 0x40;
inline constexpr std::uint32_t kFlagDataOut = 0x80;
inline constexpr std::uint32_t kFlagAlways = 0x02;

// Time-out word: seconds, with this bit set for a command's own time-out.
inline constexpr std::uint32_t kTimeoutGiven = 0x80000000u;

// Queue tag messages.
inline constexpr std::uint8_t kTagSimple = 0x20;
inline constexpr std::uint8_t kTagHeadOfQueue = 0x21;
inline constexpr std::uint8_t kTagOrdered = 0x22;

// An integer field of up to 4 bytes of a record; the caller keeps the field in range.
inline std::uint32_t readField(std::span<const std::uint8_t> bytes, Field field) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < field.size && i < 4; ++i) value |= std::uint32_t{bytes[field.offset + i]} << (8 * i);
  return value;
}
inline void writeField(std::span<std::uint8_t> bytes, Field field, std::uint32_t value) {
  for (std::size_t i = 0; i < field.size && i < 4; ++i) bytes[field.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A request of either layout, over the caller's bytes.
class RequestView {
 public:
  RequestView(std::span<std::uint8_t> bytes, const Layout& layout) : bytes_(bytes), layout_(&layout) {}

  const Layout& layout() const { return *layout_; }
  std::span<std::uint8_t> bytes() const { return bytes_; }

  std::uint32_t read(Field field) const { return readField(bytes_, field); }
  void write(Field field, std::uint32_t value) const { writeField(bytes_, field, value); }
  std::span<std::uint8_t> view(Field field) const { return bytes_.subspan(field.offset, field.size); }

 private:
  std::span<std::uint8_t> bytes_;
  const Layout* layout_;
};

// ---- the list records ----------------------------------------------------------

// The adapter list: a uint32 count, then 17-byte entries.
inline constexpr std::size_t kListHeaderBytes = 4;
inline constexpr std::size_t kAdapterEntryBytes = 17;
inline constexpr Field kAdapterHandle{0, 4};
inline constexpr Field kAdapterType{4, 1};  // below 16 parallel SCSI, 16 and above SAS
inline constexpr Field kAdapterReserved5{5, 6};
inline constexpr Field kAdapterPortIndex{11, 4};
inline constexpr Field kAdapterReserved15{15, 1};
inline constexpr Field kAdapterPathId{16, 1};
inline constexpr Field kAdapterEntry[] = {kAdapterHandle,    kAdapterType,       kAdapterReserved5,
                                          kAdapterPortIndex, kAdapterReserved15, kAdapterPathId};
static_assert(platform::fieldsArePacked(kAdapterEntry, kAdapterEntryBytes));

// The device list: a uint32 count, then 44-byte entries.
inline constexpr std::size_t kDeviceEntryBytes = 44;
inline constexpr std::size_t kDeviceNameBytes = 32;
inline constexpr Field kDeviceHandle{0, 4};
inline constexpr Field kDeviceName{4, kDeviceNameBytes};
inline constexpr Field kDevicePathId{36, 1};
inline constexpr Field kDeviceTargetId{37, 1};
inline constexpr Field kDeviceLun{38, 1};
inline constexpr Field kDeviceReserved39{39, 1};
inline constexpr Field kDeviceAdapter{40, 4};
inline constexpr Field kDeviceEntry[] = {kDeviceHandle,   kDeviceName, kDevicePathId,    kDeviceTargetId,
                                         kDeviceLun,      kDeviceReserved39, kDeviceAdapter};
static_assert(platform::fieldsArePacked(kDeviceEntry, kDeviceEntryBytes));

// ---- the sibling libraries' requests -----------------------------------------

inline constexpr std::uint8_t kOperationGetTransfer = 26;  // BexilLSI.DLL
inline constexpr std::uint8_t kOperationSetTransfer = 27;  // BexilLSI.DLL
inline constexpr std::uint8_t kOperationResetTarget = 78;  // BexilLP.DLL

inline constexpr std::size_t kTransferRequestBytes = 68;
inline constexpr std::size_t kResetRequestBytes = 24;

inline constexpr Field kSiblingOperation{0, 1};
inline constexpr Field kSiblingReserved1{1, 3};
inline constexpr Field kSiblingSize{4, 4};
inline constexpr Field kSiblingAdapter{8, 4};
inline constexpr Field kSiblingReserved12{12, 4};
inline constexpr Field kSiblingReserved16{16, 4};
inline constexpr Field kSiblingTarget{20, 1};  // the target id, or the loop id of a reset
inline constexpr Field kSiblingReserved21{21, 3};
// Transfer parameters (operations 26 and 27).
inline constexpr Field kTransferReserved24{24, 4};
inline constexpr Field kTransferApply{28, 4};  // 27: 1
inline constexpr Field kTransferWide{32, 4};
inline constexpr Field kTransferFirst{36, 4};   // the first parameter's byte
inline constexpr Field kTransferSecond{40, 4};  // the second parameter's byte
inline constexpr Field kTransferOption3{44, 4};
inline constexpr Field kTransferOption4{48, 4};
inline constexpr Field kTransferOption6{52, 4};
inline constexpr Field kTransferOption2{56, 4};
inline constexpr Field kTransferOption1{60, 4};
inline constexpr Field kTransferOption0{64, 4};

inline constexpr Field kTransferRequest[] = {
    kSiblingOperation, kSiblingReserved1, kSiblingSize,     kSiblingAdapter,  kSiblingReserved12, kSiblingReserved16,
    kSiblingTarget,    kSiblingReserved21, kTransferReserved24,    kTransferApply,   kTransferWide,      kTransferFirst,
    kTransferSecond,   kTransferOption3,  kTransferOption4, kTransferOption6, kTransferOption2,   kTransferOption1,
    kTransferOption0};
static_assert(platform::fieldsArePacked(kTransferRequest, kTransferRequestBytes));
inline constexpr Field kResetRequest[] = {kSiblingOperation,  kSiblingReserved1,  kSiblingSize,   kSiblingAdapter,
                                          kSiblingReserved12, kSiblingReserved16, kSiblingTarget, kSiblingReserved21};
static_assert(platform::fieldsArePacked(kResetRequest, kResetRequestBytes));

// The option bits and the words that carry them.
struct OptionWord {
  unsigned bit;
  Field word;
};
inline constexpr OptionWord kTransferOptions[] = {{0, kTransferOption0}, {1, kTransferOption1}, {2, kTransferOption2},
                                                  {3, kTransferOption3}, {4, kTransferOption4}, {6, kTransferOption6}};

}  // namespace zov
