// The RW status codes every RWInt device operation answers, and the status table
// that maps the native results of the three paths onto them: the QyrDIF SCSI
// results (rows 0-32), the QyrDIF ATA results (row 33 + result) and the results of
// a diagnostic packet's response-header check (row 75 + result). A row's native
// code is its row number. Reports look the other way, from an RW status back to a
// row of one path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// name, value
#define ZKV_RW_STATUS_CODES(X)                                            \
  X(RW_STATUS_NO_ERROR, 0)                                                \
  X(RW_STATUS_NOT_SUPPORTED, 1)                                           \
  X(RW_STATUS_ERROR_TARGET_NOT_OPEN, 2)                                   \
  X(RW_STATUS_INVALID_PARAMETER, 3)                                       \
  X(RW_STATUS_INVALID_HANDLE, 4)                                          \
  X(RW_STATUS_DATA_BUFFER_TOO_SMALL, 5)                                   \
  X(RW_STATUS_STATUS_BUFFER_TOO_SMALL, 6)                                 \
  X(RW_STATUS_MEMORY_ALLOCATION_FAILURE, 7)                               \
  X(RW_STATUS_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION, 8)                \
  X(RW_STATUS_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH, 9)                     \
  X(RW_STATUS_ERROR_DATA_SGL_EXCEEDS_HBA_LIMIT, 10)                       \
  X(RW_STATUS_ERROR_TARGET_WRITE_PROTECTED, 11)                           \
  X(RW_STATUS_BROKEN_INTERNAL_STATE, 12)                                  \
  X(RW_STATUS_INDETERMINATE_STATUS, 13)                                   \
  X(RW_STATUS_OPERATION_FAILURE, 14)                                      \
  X(RW_STATUS_COMMAND_FAILURE, 15)                                        \
  X(RW_STATUS_COMMAND_ABORTED, 16)                                        \
  X(RW_STATUS_COMMAND_CANCELED, 17)                                       \
  X(RW_STATUS_NOT_GOOD_STATUS, 18)                                        \
  X(RW_STATUS_NOT_SCSI_DEVICE, 19)                                        \
  X(RW_STATUS_NOT_ATA_DEVICE, 20)                                         \
  X(RW_STATUS_ERROR_DRIVER_VERSION, 21)                                   \
  X(RW_STATUS_INVALID_NAME, 22)                                           \
  X(RW_STATUS_FATAL_ERROR, 23)                                            \
  X(RW_STATUS_TIMEOUT_ERROR, 24)                                          \
  X(RW_STATUS_SELECTION_TIMEOUT, 25)                                      \
  X(RW_STATUS_MESSAGE_REJECTED, 26)                                       \
  X(RW_STATUS_BUS_RESET, 27)                                              \
  X(RW_STATUS_PARITY_ERROR, 28)                                           \
  X(RW_STATUS_REQUEST_SENSE_FAILED, 29)                                   \
  X(RW_STATUS_DATA_OVERRUN, 30)                                           \
  X(RW_STATUS_UNEXPECTED_BUS_FREE, 31)                                    \
  X(RW_STATUS_PHASE_SEQUENCE_FAILURE, 32)                                 \
  X(RW_STATUS_BUS_ERROR, 33)                                              \
  X(RW_STATUS_NOT_OPENED, 34)                                             \
  X(RW_STATUS_CANNOT_OPEN, 35)                                            \
  X(RW_STATUS_ALREADY_OPENED, 36)                                         \
  X(RW_STATUS_ALREADY_CLOSED, 37)                                         \
  X(RW_STATUS_VERSION_MISMATCH, 38)                                       \
  X(RW_STATUS_HARDWARE_ACCESS_FAILURE, 39)                                \
  X(RW_STATUS_INVALID_MODE_REQUEST, 40)                                   \
  X(RW_STATUS_ERROR_INVALID_PROTOCOL, 41)                                 \
  X(RW_STATUS_UNKNOWN, 42)                                                \
  X(RW_STATUS_COMMAND_NOT_SUPPORTED, 43)                                  \
  X(RW_STATUS_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE, 44)           \
  X(RW_STATUS_ERROR_INCONSISTENT_DATA_LEN, 45)                            \
  X(RW_STATUS_ERROR_INVALID_TIMEOUT_PARAMETER, 46)                        \
  X(RW_STATUS_UNEXPECTED_HOT_PLUG, 47)                                    \
  X(RW_STATUS_MEDIA_ERROR, 48)                                            \
  X(RW_STATUS_NO_MEDIA, 49)                                               \
  X(RW_STATUS_MEDIA_CHANGE_REQUESTED, 50)                                 \
  X(RW_STATUS_ID_NOT_FOUND, 51)                                           \
  X(RW_STATUS_MEDIA_CHANGED, 52)                                          \
  X(RW_STATUS_UNCORRECTABLE_DATA, 53)                                     \
  X(RW_STATUS_INTERFACE_CRC_ERROR, 54)                                    \
  X(RW_STATUS_DRQ_PENDING, 55)                                            \
  X(RW_STATUS_DEVICE_FAULT, 56)                                           \
  X(RW_STATUS_DEVICE_NOT_READY, 57)                                       \
  X(RW_STATUS_DEVICE_BUSY, 58)                                            \
  X(RW_STATUS_DEVICE_NO_PRESENT, 59)                                      \
  X(RW_STATUS_ERROR, 60)                                                  \
  X(RW_STATUS_VORM_START_POINT, 61)                                       \
  X(RW_STATUS_VORM_INVALID_PORT, 62)                                      \
  X(RW_STATUS_VORM_INVALID_STATUS, 63)                                    \
  X(RW_STATUS_VORM_INVALID_HEADER_LEN, 64)                                \
  X(RW_STATUS_VORM_CMD_ERROR, 65)                                         \
  X(RW_STATUS_VORM_SEND_INIT_ERROR, 66)                                   \
  X(RW_STATUS_VORM_RTRV_INIT_ERROR, 67)                                   \
  X(RW_STATUS_VORM_REVISION_NOT_SUPPORTED, 68)                            \
  X(RW_STATUS_VORM_INVALID_PARAMETER_FOR_REVISION, 69)                    \
  X(RW_STATUS_LAST_VALUE, 70)

// The rows in native-code order: native name, RW status.
#define ZKV_RW_STATUS_ROWS(X)                                                                        \
  X(RW_SCSI_NO_ERROR, RW_STATUS_NO_ERROR)                                                            \
  X(RW_SCSI_ERROR_NOT_SUPPORTED, RW_STATUS_NOT_SUPPORTED)                                            \
  X(RW_SCSI_ERROR_TARGET_NOT_OPEN, RW_STATUS_ERROR_TARGET_NOT_OPEN)                                  \
  X(RW_SCSI_ERROR_INVALID_PARAMETER, RW_STATUS_INVALID_PARAMETER)                                    \
  X(RW_SCSI_ERROR_DATA_BUFFER_TOO_SMALL, RW_STATUS_DATA_BUFFER_TOO_SMALL)                            \
  X(RW_SCSI_ERROR_SENSE_BUFFER_TOO_SMALL, RW_STATUS_STATUS_BUFFER_TOO_SMALL)                         \
  X(RW_SCSI_ERROR_MEMORY_ALLOCATION_FAILURE, RW_STATUS_MEMORY_ALLOCATION_FAILURE)                    \
  X(RW_SCSI_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION, RW_STATUS_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION) \
  X(RW_SCSI_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE, RW_STATUS_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE) \
  X(RW_SCSI_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH, RW_STATUS_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH)      \
  X(RW_SCSI_ERROR_DATA_SGL_EXCEEDS_HBA_LIMIT, RW_STATUS_ERROR_DATA_SGL_EXCEEDS_HBA_LIMIT)            \
  X(RW_SCSI_ERROR_TARGET_WRITE_PROTECTED, RW_STATUS_ERROR_TARGET_WRITE_PROTECTED)                    \
  X(RW_SCSI_ERROR_BROKEN_INTERNAL_STATE, RW_STATUS_BROKEN_INTERNAL_STATE)                            \
  X(RW_SCSI_ERROR_INDETERMINATE_STATUS, RW_STATUS_INDETERMINATE_STATUS)                              \
  X(RW_SCSI_ERROR_OPERATION_FAILURE, RW_STATUS_OPERATION_FAILURE)                                    \
  X(RW_SCSI_ERROR_NOT_GOOD_STATUS, RW_STATUS_NOT_GOOD_STATUS)                                        \
  X(RW_SCSI_ERROR_NOT_SCSI_DEVICE, RW_STATUS_NOT_SCSI_DEVICE)                                        \
  X(RW_SCSI_ERROR_DRIVER_VERSION, RW_STATUS_ERROR_DRIVER_VERSION)                                    \
  X(RW_SCSI_ERROR_INVALID_NAME, RW_STATUS_INVALID_NAME)                                              \
  X(RW_SCSI_FATAL_ERROR, RW_STATUS_FATAL_ERROR)                                                      \
  X(RW_SCSI_TIMEOUT_ERROR, RW_STATUS_TIMEOUT_ERROR)                                                  \
  X(RW_SCSI_ERROR_ABORTED, RW_STATUS_COMMAND_ABORTED)                                                \
  X(RW_SCSI_ERROR_SELECTION_TIMEOUT, RW_STATUS_SELECTION_TIMEOUT)                                    \
  X(RW_SCSI_ERROR_MESSAGE_REJECTED, RW_STATUS_MESSAGE_REJECTED)                                      \
  X(RW_SCSI_ERROR_BUS_RESET, RW_STATUS_BUS_RESET)                                                    \
  X(RW_SCSI_ERROR_PARITY, RW_STATUS_PARITY_ERROR)                                                    \
  X(RW_SCSI_ERROR_REQUEST_SENSE_FAILED, RW_STATUS_REQUEST_SENSE_FAILED)                              \
  X(RW_SCSI_ERROR_DATA_OVERRUN, RW_STATUS_DATA_OVERRUN)                                              \
  X(RW_SCSI_ERROR_UNEXPECTED_BUS_FREE, RW_STATUS_UNEXPECTED_BUS_FREE)                                \
  X(RW_SCSI_ERROR_PHASE_SEQUENCE_FAILURE, RW_STATUS_PHASE_SEQUENCE_FAILURE)                          \
  X(RW_SCSI_ERROR_BUS_ERROR, RW_STATUS_BUS_ERROR)                                                    \
  X(RW_SCSI_UNEXPECTED_HOT_PLUG, RW_STATUS_UNEXPECTED_HOT_PLUG)                                      \
  X(RW_SCSI_ERROR_DEVICE_NOT_PRESENT, RW_STATUS_DEVICE_NO_PRESENT)                                   \
  X(RW_ATA_NO_ERROR, RW_STATUS_NO_ERROR)                                                             \
  X(RW_ATA_ERROR_INVALID_HANDLE, RW_STATUS_INVALID_HANDLE)                                           \
  X(RW_ATA_ERROR_INVALID_PARAMETER, RW_STATUS_INVALID_PARAMETER)                                     \
  X(RW_ATA_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE, RW_STATUS_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE) \
  X(RW_ATA_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION, RW_STATUS_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION) \
  X(RW_ATA_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH, RW_STATUS_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH)       \
  X(RW_ATA_ERROR_INCONSISTENT_DATA_LEN, RW_STATUS_ERROR_INCONSISTENT_DATA_LEN)                       \
  X(RW_ATA_ERROR_INVALID_TIMEOUT_PARAMETER, RW_STATUS_ERROR_INVALID_TIMEOUT_PARAMETER)               \
  X(RW_ATA_ERROR_MEMORY_ALLOCATION_FAILURE, RW_STATUS_MEMORY_ALLOCATION_FAILURE)                     \
  X(RW_ATA_ERROR_OPERATION_FAILURE, RW_STATUS_OPERATION_FAILURE)                                     \
  X(RW_ATA_ERROR_COMMAND_TIMEOUT, RW_STATUS_TIMEOUT_ERROR)                                           \
  X(RW_ATA_ERROR_HARDWARE_ACCESS_FAILURE, RW_STATUS_HARDWARE_ACCESS_FAILURE)                         \
  X(RW_ATA_ERROR_INVALID_MODE_REQUEST, RW_STATUS_INVALID_MODE_REQUEST)                               \
  X(RW_ATA_ERROR_INVALID_PROTOCOL, RW_STATUS_ERROR_INVALID_PROTOCOL)                                 \
  X(RW_ATA_ERROR_COMMAND_FAILURE, RW_STATUS_COMMAND_FAILURE)                                         \
  X(RW_ATA_ERROR_COMMAND_ABORTED, RW_STATUS_COMMAND_ABORTED)                                         \
  X(RW_ATA_UNEXPECTED_HOT_PLUG, RW_STATUS_UNEXPECTED_HOT_PLUG)                                       \
  X(RW_ATA_ERROR_NOT_ATA_DEVICE, RW_STATUS_NOT_ATA_DEVICE)                                           \
  X(RW_ATA_ERROR_COMMAND_CANCELED, RW_STATUS_COMMAND_CANCELED)                                       \
  X(RW_ATA_ERROR_NOT_SUPPORTED, RW_STATUS_NOT_SUPPORTED)                                             \
  X(RW_ATA_STATUS_ERROR, RW_STATUS_ERROR)                                                            \
  X(RW_ATA_MEDIA_ERROR, RW_STATUS_MEDIA_ERROR)                                                       \
  X(RW_ATA_NO_MEDIA, RW_STATUS_NO_MEDIA)                                                             \
  X(RW_ATA_ABORTED_COMMAND, RW_STATUS_COMMAND_ABORTED)                                               \
  X(RW_ATA_MEDIA_CHANGE_REQUESTED, RW_STATUS_MEDIA_CHANGE_REQUESTED)                                 \
  X(RW_ATA_ID_NOT_FOUND, RW_STATUS_ID_NOT_FOUND)                                                     \
  X(RW_ATA_MEDIA_CHANGED, RW_STATUS_MEDIA_CHANGED)                                                   \
  X(RW_ATA_UNCORRECTABLE_DATA, RW_STATUS_UNCORRECTABLE_DATA)                                         \
  X(RW_ATA_INTERFACE_CRC_ERROR, RW_STATUS_INTERFACE_CRC_ERROR)                                       \
  X(RW_ATA_WRITE_PROTECTED, RW_STATUS_ERROR_TARGET_WRITE_PROTECTED)                                  \
  X(RW_ATA_DRQ_PENDING, RW_STATUS_DRQ_PENDING)                                                       \
  X(RW_ATA_DEVICE_FAULT, RW_STATUS_DEVICE_FAULT)                                                     \
  X(RW_ATA_DEVICE_NOT_READY, RW_STATUS_DEVICE_NOT_READY)                                             \
  X(RW_ATA_DEVICE_BUSY, RW_STATUS_DEVICE_BUSY)                                                       \
  X(RW_ATA_ERROR_INVALID_NAME, RW_STATUS_INVALID_NAME)                                               \
  X(RW_ATA_ERROR_NOT_OPENED, RW_STATUS_NOT_OPENED)                                                   \
  X(RW_ATA_ERROR_CANNOT_OPEN, RW_STATUS_CANNOT_OPEN)                                                 \
  X(RW_ATA_ERROR_ALREADY_OPENED, RW_STATUS_ALREADY_OPENED)                                           \
  X(RW_ATA_ERROR_ALREADY_CLOSED, RW_STATUS_ALREADY_CLOSED)                                           \
  X(RW_ATA_ERROR_BROKEN_INTERNAL_STATE, RW_STATUS_BROKEN_INTERNAL_STATE)                             \
  X(RW_ATA_ERROR_VERSION_MISMATCH, RW_STATUS_VERSION_MISMATCH)                                       \
  X(RW_ATA_FATAL_ERROR, RW_STATUS_FATAL_ERROR)                                                       \
  X(RW_VORM_NO_ERROR, RW_STATUS_NO_ERROR)                                                            \
  X(RW_VORM_INVALID_PORT, RW_STATUS_VORM_INVALID_PORT)                                               \
  X(RW_VORM_INVALID_STATUS, RW_STATUS_VORM_INVALID_STATUS)                                           \
  X(RW_VORM_INVALID_HEADER_LEN, RW_STATUS_VORM_INVALID_HEADER_LEN)                                   \
  X(RW_VORM_CMD_ERROR, RW_STATUS_VORM_CMD_ERROR)                                                     \
  X(RW_VORM_SEND_INIT_ERROR, RW_STATUS_VORM_SEND_INIT_ERROR)                                         \
  X(RW_VORM_RTRV_INIT_ERROR, RW_STATUS_VORM_RTRV_INIT_ERROR)                                         \
  X(RW_VORM_COMMAND_NOT_SUPPORTED, RW_STATUS_COMMAND_NOT_SUPPORTED)                                  \
  X(RW_VORM_REVISION_NOT_SUPPORTED, RW_STATUS_VORM_REVISION_NOT_SUPPORTED)                           \
  X(RW_VORM_INVALID_PARAMETER_FOR_REVISION, RW_STATUS_VORM_INVALID_PARAMETER_FOR_REVISION)           \
  X(RW_NATIVE_LAST_VALUE, RW_STATUS_LAST_VALUE)

// The RW status codes (the scripts' RW_STATUS_* constants).
enum : std::uint8_t {
// The value is taken from the list and not from the position, so reordering the code list changes
// nothing, while editing a number changes what callers and scripts see.
#define ZKV_RW_STATUS_ENUM(name, value) name = value,
  // The enum is unscoped, so the names are visible wherever this header is included and convert to
  // integers implicitly. The underlying type is one byte, which the values 0 to 70 fit; a new code
  // must stay at or below 255.
  ZKV_RW_STATUS_CODES(ZKV_RW_STATUS_ENUM)
#undef ZKV_RW_STATUS_ENUM
};

// The native codes: each row's number.
enum : std::uint32_t {
// The RW status column is ignored here and no value is given, so a native code is the count of
// rows before it. RW_ATA_NO_ERROR, behind 33 SCSI rows, becomes 33.
#define ZKV_RW_NATIVE_ENUM(native, status) native,
  // Row order matters within a path, because a result is used as an offset from the path's first
  // row. A row inserted in the middle would pair the later results of that path with the wrong
  // status. The first rows of the paths behind it move along by themselves, as they are referred
  // to by name.
  ZKV_RW_STATUS_ROWS(ZKV_RW_NATIVE_ENUM)
#undef ZKV_RW_NATIVE_ENUM
};

// One row of the table, pairing a native code with its RW status and carrying the spelled names of
// both, so a report can print a row without a second lookup.
struct RwStatusEntry {
  // One of the RW_STATUS_* values, held in 32 bits so that it compares directly with the status
  // argument of the reverse lookups.
  std::uint32_t status;
  // Equal to the row's own index in the table, since both come from the position in the same list.
  std::uint32_t native;
  // A string literal made from the row's macro argument; it is static and must not be freed.
  const char* statusName;
  // Carries the path in its prefix, so two rows with the same RW status can still be told apart:
  // RW_SCSI_TIMEOUT_ERROR and RW_ATA_ERROR_COMMAND_TIMEOUT both map to RW_STATUS_TIMEOUT_ERROR.
  const char* nativeName;
};

// The size is written out and must follow the list: 33 SCSI rows, 42 ATA rows, 10 packet rows and
// the closing RW_NATIVE_LAST_VALUE row make 86. A row too many does not compile. A row too few
// does compile and leaves a zeroed entry at the end, with status 0 and null names, so change the
// number together with the list.
inline constexpr std::array<RwStatusEntry, 86> RwStatusTable{{
#define ZKV_RW_STATUS_ROW(native, status) {status, native, #status, #native},
    ZKV_RW_STATUS_ROWS(ZKV_RW_STATUS_ROW)
#undef ZKV_RW_STATUS_ROW
}};

// Where each path's rows begin.
inline constexpr std::uint32_t kRwScsiRows = RW_SCSI_NO_ERROR;   // results 0-32
// Row 33. It is also the end of the SCSI rows, so it bounds the SCSI conversions and lookups as
// well.
inline constexpr std::uint32_t kRwAtaRows = RW_ATA_NO_ERROR;     // results 0-41
// Row 75, which likewise ends the ATA rows. The packet rows themselves end at
// RW_NATIVE_LAST_VALUE, row 85.
inline constexpr std::uint32_t kRwVormRows = RW_VORM_NO_ERROR;   // results 0-9

// The RW status of a native result. A result outside its path's rows answers
// RW_STATUS_UNKNOWN: it never lands on another path's row or past the table.
namespace rwstatus_detail {
// The RW status of row first + result when that row lies before `end`.
constexpr std::uint8_t statusOfRow(std::uint32_t first, std::uint32_t end, std::uint32_t result) {
  // Comparing the result with the number of rows, instead of first + result with end, keeps a huge
  // result from wrapping around. With first 33 and result 0xFFFFFFFF the 32-bit sum would be 32,
  // which looks like a row before the end. The subtraction needs first to be no greater than end,
  // which holds for the three paths.
  if (result >= end - first) return RW_STATUS_UNKNOWN;
  // The sum is below end here, so the index stays inside the table. The narrowing to one byte
  // loses nothing, as each status in the table is at most 70.
  return static_cast<std::uint8_t>(RwStatusTable[first + result].status);
}
}  // namespace rwstatus_detail

// Takes the raw SCSI result, not a table row, though for this path the two are equal because its
// rows start at 0. Result 20 is RW_SCSI_TIMEOUT_ERROR and answers RW_STATUS_TIMEOUT_ERROR (24).
constexpr std::uint8_t scsiResultStatus(std::uint32_t result) {
  // The end is the first ATA row, so result 33 answers RW_STATUS_UNKNOWN and not the ATA path's
  // no-error row.
  return rwstatus_detail::statusOfRow(kRwScsiRows, kRwAtaRows, result);
}
// Takes the result counted from 0 within the ATA path. Passing an RW_ATA_* constant would add the
// offset of 33 twice, since those constants already are row numbers.
constexpr std::uint8_t ataResultStatus(std::uint32_t result) {
  // Result 10 reads row 33 + 10 = 43, RW_ATA_ERROR_COMMAND_TIMEOUT, and answers
  // RW_STATUS_TIMEOUT_ERROR (24). Result 42 would be row 75, the first packet row, and answers
  // RW_STATUS_UNKNOWN.
  return rwstatus_detail::statusOfRow(kRwAtaRows, kRwVormRows, result);
}
// A response header that passed its check (0) is row 0.
constexpr std::uint8_t vormResultStatus(std::uint32_t result) {
  // Row 75 holds the same status, so zero means no error by either route. Other results count from
  // row 75: 4 reads row 79 and answers RW_STATUS_VORM_CMD_ERROR (65). The end is exclusive, so
  // result 10 answers RW_STATUS_UNKNOWN and never RW_STATUS_LAST_VALUE from the closing row.
  return result == 0 ? std::uint8_t{RW_STATUS_NO_ERROR}
                     : rwstatus_detail::statusOfRow(kRwVormRows, RW_NATIVE_LAST_VALUE, result);
}

namespace rwstatus_detail {
// The first row of [first, last) whose RW status is `status`, else RW_NATIVE_LAST_VALUE.
constexpr std::uint32_t firstRow(std::uint32_t status, std::uint32_t first, std::uint32_t last) {
  // Several native codes of one path may share an RW status, and the lowest row wins, so the way
  // back is not exact. ATA rows 48 and 56 both map to RW_STATUS_COMMAND_ABORTED; a result that
  // came from row 56 is reported as row 48, RW_ATA_ERROR_COMMAND_ABORTED.
  for (std::uint32_t row = first; row < last; ++row)
    if (RwStatusTable[row].status == status) return row;
  // The not-found answer is 85, itself a row of the table, so a caller may index the table with it
  // and gets the closing entry with its names.
  return RW_NATIVE_LAST_VALUE;
}
}  // namespace rwstatus_detail

// The row a report names for an RW status: of its own path first, then of the
// packet service, else RW_NATIVE_LAST_VALUE.
constexpr std::uint32_t lookupVormNative(std::uint32_t status) {
  // Searches rows 75 to 84 and is also the second step of the other two lookups. The closing row
  // is left out of the range, yet it is the answer when nothing matches, as for RW_STATUS_UNKNOWN,
  // which no row carries.
  return rwstatus_detail::firstRow(status, kRwVormRows, RW_NATIVE_LAST_VALUE);
}
// Returns a row number for indexing the table, not an RW status. A status that belongs only to the
// ATA rows is not found: RW_STATUS_MEDIA_ERROR gives RW_NATIVE_LAST_VALUE here.
constexpr std::uint32_t lookupScsiNative(std::uint32_t status) {
  // Searching the path's own rows first matters for a status that several paths share.
  // RW_STATUS_NO_ERROR stops at row 0 and never reaches row 75.
  const std::uint32_t row = rwstatus_detail::firstRow(status, kRwScsiRows, kRwAtaRows);
  // A SCSI device can also answer a status from a packet's header check, which has no SCSI row.
  // RW_STATUS_VORM_CMD_ERROR misses rows 0 to 32 and is then found at row 79.
  return row != RW_NATIVE_LAST_VALUE ? row : lookupVormNative(status);
}
// The ATA counterpart returns an absolute row as well; subtract kRwAtaRows from a row of the ATA
// range to get the path's own result.
constexpr std::uint32_t lookupAtaNative(std::uint32_t status) {
  // Starts at row 33, so RW_STATUS_TIMEOUT_ERROR gives row 43 here, where the SCSI lookup gives
  // row 20.
  const std::uint32_t row = rwstatus_detail::firstRow(status, kRwAtaRows, kRwVormRows);
  // The sentinel can be tested this way because row 85 lies outside the searched range and so is
  // never a real match. The packet rows are the last resort; SCSI rows are not tried, so
  // RW_STATUS_BUS_RESET, which only the SCSI path has, gives RW_NATIVE_LAST_VALUE.
  return row != RW_NATIVE_LAST_VALUE ? row : lookupVormNative(status);
}

// The name of an RW status value; empty for a value without one.
std::string_view rwStatusName(std::uint32_t status);
