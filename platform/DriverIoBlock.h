// The driver I/O block, version 53: the fixed 392-byte request and reply block of
// every transport request, little-endian and packed, exactly as the kernel driver
// reads and writes it and as the command history records it.
//
// The block is its bytes; each field is read and written at its offset. The
// buffer-address words stay 0: a request's data buffers travel beside the block,
// as checked views held by the request's context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "platform/LittleEndianBlock.h"

namespace io_block {

using Field = platform::BlockField;

// The field table, the base class's storage and the sizeof check below all meet at this number:
// the last field, CompletionTime, ends at 384 + 8 = 392.
inline constexpr std::size_t kBlockBytes = 392;
inline constexpr std::uint32_t kBlockVersion = 53;

// name, offset, size; every field in order, reserved ones included.
#define ZKV_DRIVER_IO_BLOCK_FIELDS(X)  \
  X(Size, 0, 4)                        \
  X(Version, 4, 4)                     \
  X(RequestKind, 8, 4)                 \
  X(DriverHandle, 12, 4)               \
  X(Function, 16, 4)                   \
  X(SubFunction, 20, 4)                \
  X(Option, 24, 4)                     \
  X(Command, 28, 16)                   \
  X(CommandLength, 44, 1)              \
  X(Reserved45, 45, 3)                 \
  X(Protocol, 48, 4)                   \
  X(ResultData, 52, 252)               \
  X(ScsiStatus, 304, 4)                \
  X(SenseLength, 308, 1)               \
  X(Reserved309, 309, 19)              \
  X(BytesTransferred, 328, 4)          \
  X(Reserved332, 332, 4)               \
  X(DriverStatus, 336, 4)              \
  X(Direction, 340, 4)                 \
  X(DataInBuffer, 344, 4)              \
  X(DataInLength, 348, 4)              \
  X(DataInAllocation, 352, 4)          \
  X(DataOutBuffer, 356, 4)             \
  X(DataOutLength, 360, 4)             \
  X(DataOutAllocation, 364, 4)         \
  X(TimeoutMs, 368, 4)                 \
  X(Reserved372, 372, 4)               \
  X(IssueTime, 376, 8)                 \
  X(CompletionTime, 384, 8)

// Turns each table row into a constant, so the SenseLength row yields kSenseLength{308, 1}. The
// accessors below build the same k-prefixed names, so renaming a row breaks its getter and setter
// at compile time.
#define ZKV_IO_BLOCK_FIELD(name, offset, size) inline constexpr Field k##name{offset, size};
ZKV_DRIVER_IO_BLOCK_FIELDS(ZKV_IO_BLOCK_FIELD)
#undef ZKV_IO_BLOCK_FIELD

#define ZKV_IO_BLOCK_ROW(name, offset, size) Field{offset, size},
inline constexpr Field kLayout[] = {ZKV_DRIVER_IO_BLOCK_FIELDS(ZKV_IO_BLOCK_ROW)};
#undef ZKV_IO_BLOCK_ROW

static_assert(platform::fieldsArePacked(kLayout, kBlockBytes), "the fields must cover the 392 bytes in order, without gaps");
// The packing check would still pass if bytes moved between neighbours, say Command 15 and
// CommandLength 2, so the sizes of the two byte ranges are pinned separately.
static_assert(kResultData.size == 252 && kCommand.size == 16);
// TimeoutMs ends at 372, which is no multiple of 8; the four bytes of Reserved372 push IssueTime
// to 376 = 47 * 8.
static_assert(kIssueTime.offset % 8 == 0 && kCompletionTime.offset % 8 == 0);

// Request kinds, functions and directions.
inline constexpr std::uint32_t kAdapterFunction = 0;
inline constexpr std::uint32_t kChannelFunction = 1;
inline constexpr std::uint32_t kDeviceRequest = 2;
inline constexpr std::uint32_t kFunctionAtaTaskFile = 0;
inline constexpr std::uint32_t kFunctionScsiCdb = 1;
// Directions count from 1, so a Direction word of 0 matches none of the three, while a Function
// word of 0 does equal kFunctionAtaTaskFile.
inline constexpr std::uint32_t kDirectionNone = 1;
inline constexpr std::uint32_t kDirectionIn = 2;
inline constexpr std::uint32_t kDirectionOut = 3;

}  // namespace io_block

// Adds accessors but no data members, so the object stays exactly the base's bytes.
struct DriverIoBlock : platform::LittleEndianBlock<io_block::kBlockBytes> {
// The accessors use 32 bits whatever the field's width. CommandLength and SenseLength are one byte
// wide, so only 0 to 255 fit them. The 8-byte times have their own accessors, because this cast
// would drop their upper half.
#define ZKV_IO_BLOCK_U32(name)                                                           \
  std::uint32_t get##name() const { return static_cast<std::uint32_t>(read(io_block::k##name)); } \
  void set##name(std::uint32_t value) { write(io_block::k##name, value); }
  // A new 4-byte field needs a line here as well as its table row; the row alone gives only the
  // constant.
  ZKV_IO_BLOCK_U32(Size)
  ZKV_IO_BLOCK_U32(Version)
  ZKV_IO_BLOCK_U32(RequestKind)
  ZKV_IO_BLOCK_U32(DriverHandle)
  ZKV_IO_BLOCK_U32(Function)
  ZKV_IO_BLOCK_U32(SubFunction)
  ZKV_IO_BLOCK_U32(Option)
  ZKV_IO_BLOCK_U32(CommandLength)
  ZKV_IO_BLOCK_U32(Protocol)
  ZKV_IO_BLOCK_U32(ScsiStatus)
  ZKV_IO_BLOCK_U32(SenseLength)
  ZKV_IO_BLOCK_U32(BytesTransferred)
  ZKV_IO_BLOCK_U32(DriverStatus)
  ZKV_IO_BLOCK_U32(Direction)
  ZKV_IO_BLOCK_U32(DataInBuffer)
  ZKV_IO_BLOCK_U32(DataInLength)
  ZKV_IO_BLOCK_U32(DataInAllocation)
  ZKV_IO_BLOCK_U32(DataOutBuffer)
  ZKV_IO_BLOCK_U32(DataOutLength)
  ZKV_IO_BLOCK_U32(DataOutAllocation)
  ZKV_IO_BLOCK_U32(TimeoutMs)
#undef ZKV_IO_BLOCK_U32

  std::int64_t getIssueTime() const { return static_cast<std::int64_t>(read(io_block::kIssueTime)); }
  // The cast keeps the bit pattern: -1 is handed on as all ones, and the getter's cast turns that
  // back into -1.
  void setIssueTime(std::int64_t ticks) { write(io_block::kIssueTime, static_cast<std::uint64_t>(ticks)); }
  std::int64_t getCompletionTime() const { return static_cast<std::int64_t>(read(io_block::kCompletionTime)); }
  void setCompletionTime(std::int64_t ticks) { write(io_block::kCompletionTime, static_cast<std::uint64_t>(ticks)); }

  // The span covers the whole 16-byte field, not just the bytes counted by CommandLength, and it
  // owns nothing, so it must not outlive the block.
  std::span<std::uint8_t> command() { return view(io_block::kCommand); }
  std::span<const std::uint8_t> command() const { return view(io_block::kCommand); }
  std::span<std::uint8_t> resultData() { return view(io_block::kResultData); }
  std::span<const std::uint8_t> resultData() const { return view(io_block::kResultData); }
};

// Fails as soon as a data member or virtual function is added to the struct.
static_assert(sizeof(DriverIoBlock) == io_block::kBlockBytes);
// Trivially copyable means the block may be copied to and from raw buffers with memcpy.
static_assert(std::is_standard_layout_v<DriverIoBlock> && std::is_trivially_copyable_v<DriverIoBlock>);
