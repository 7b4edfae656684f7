// The maps between the framework's result codes: transport results, bridge codes,
// device codes, driver statuses and the SCSI and ATA errors. Rows of named codes
// and the answer for a code no row has; two rows of one code do not compile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "QyrDIF/AtaRecords.h"
#include "QyrDIF/CTransport.h"
#include "QyrDIF/QyrDIFCodes.h"
#include "QyrDIF/ScsiRecords.h"
#include "platform/QyrKernelDriver.h"

namespace QyrDIF {

struct CodeMapRow {
  std::uint32_t from;
  std::uint32_t to;
};

template <std::size_t N>
struct CodeMap {
  std::array<CodeMapRow, N> rows;
  std::uint32_t otherwise;

  constexpr std::optional<std::uint32_t> find(std::uint32_t code) const {
    for (const CodeMapRow& row : rows)
      if (row.from == code) return row.to;
    return std::nullopt;
  }
  constexpr std::uint32_t operator()(std::uint32_t code) const { return find(code).value_or(otherwise); }
};

namespace detail {
void codeMapHasTwoRowsOfOneCode();  // never defined: a duplicate row does not compile
}  // namespace detail

template <std::size_t N>
consteval CodeMap<N> codeMap(const CodeMapRow (&rows)[N], std::uint32_t otherwise) {
  CodeMap<N> map{{}, otherwise};
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = 0; j < i; ++j)
      if (rows[j].from == rows[i].from) detail::codeMapHasTwoRowsOfOneCode();
    map.rows[i] = rows[i];
  }
  return map;
}

// A node's open and close: the transport's answer as a device code. A transport
// that failed outright (no event, a failed close) did not open.
inline constexpr auto kDeviceOpenAnswers = codeMap(
    {{TRANSPORT_OPEN_FAILED, DEVICE_CANNOT_OPEN},
     {TRANSPORT_NO_PATH, DEVICE_NO_PATH},
     {TRANSPORT_ALREADY_OPEN, DEVICE_ALREADY_OPEN},
     {TRANSPORT_ACCESS_DENIED, DEVICE_ACCESS_DENIED},
     {TRANSPORT_FAILURE, DEVICE_FAILURE}},
    DEVICE_OK);

inline constexpr auto kDeviceCloseAnswers = codeMap(
    {{TRANSPORT_OK, DEVICE_OK},
     {TRANSPORT_NOT_OPEN_ON_CLOSE, DEVICE_NOT_OPEN}},
    DEVICE_FAILURE);

// The pass-through target's open and close.
inline constexpr auto kPassThroughOpenCloseAnswers = codeMap(
    {{TRANSPORT_OK, DEVICE_OK},
     {TRANSPORT_OPEN_FAILED, DEVICE_CANNOT_OPEN},
     {TRANSPORT_NO_PATH, DEVICE_NO_PATH},
     {TRANSPORT_ALREADY_OPEN, DEVICE_ALREADY_OPEN},
     {TRANSPORT_NOT_OPEN_ON_CLOSE, DEVICE_NOT_OPEN},
     {TRANSPORT_ACCESS_DENIED, DEVICE_ACCESS_DENIED}},
    DEVICE_FAILURE);

// A pass-through request's answer (through the bridge code of the result); a
// completed request, or an already open handle, answers by its status, a code
// without a row by whether a status came back (mapSubmit).
inline constexpr auto kPassThroughSubmitAnswers = codeMap(
    {{TRANSPORT_TIMED_OUT, SCSI_TIMEOUT_ERROR},
     {TRANSPORT_NOT_OPEN, SCSI_ERROR_TARGET_NOT_OPEN},
     {TRANSPORT_NO_PATH, SCSI_ERROR_INVALID_NAME},
     {TRANSPORT_INVALID_PARAMETER, SCSI_ERROR_INVALID_PARAMETER},
     {TRANSPORT_NOT_BOUND, SCSI_ERROR_BROKEN_INTERNAL_STATE},
     {TRANSPORT_ACCESS_DENIED, SCSI_ERROR_BROKEN_INTERNAL_STATE},
     {TRANSPORT_RESERVED_10, SCSI_ERROR_BROKEN_INTERNAL_STATE},
     {TRANSPORT_RESERVED_11, SCSI_ERROR_BROKEN_INTERNAL_STATE},
     {TRANSPORT_BAD_BLOCK, SCSI_ERROR_DATA_BUFFER_TOO_SMALL},
     {TRANSPORT_NOT_SUPPORTED, SCSI_ERROR_NOT_SUPPORTED},
     {TRANSPORT_OPEN_FAILED, SCSI_FATAL_ERROR},
     {TRANSPORT_NOT_OPEN_ON_CLOSE, SCSI_FATAL_ERROR},
     {TRANSPORT_VERSION_MISMATCH, SCSI_FATAL_ERROR}},
    SCSI_FATAL_ERROR);

// A native target's close: the channel's answer as a device code.
inline constexpr auto kNativeCloseAnswers = codeMap(
    {{BRIDGE_OK, DEVICE_OK},
     {BRIDGE_CLOSED, DEVICE_NOT_OPEN}},
    DEVICE_FAILURE);

// A native SCSI request's answer: a completed one by its driver status, any other
// by the transport's result.
inline constexpr auto kNativeScsiStatusAnswers = codeMap(
    {{qyrkernel::kStatusOk, SCSI_NO_ERROR},
     {qyrkernel::kStatusNotGood, SCSI_ERROR_NOT_GOOD_STATUS},
     {qyrkernel::kStatusAborted, SCSI_ERROR_ABORTED},
     {qyrkernel::kStatusCancelled, SCSI_ERROR_ABORTED},
     {qyrkernel::kStatusTimedOut, SCSI_ERROR_SELECTION_TIMEOUT},
     {qyrkernel::kStatusBadBlockSize, SCSI_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE},
     {qyrkernel::kStatusHotPlug, SCSI_UNEXPECTED_HOT_PLUG},
     {qyrkernel::kStatusDeliveryFailure, SCSI_ERROR_OPERATION_FAILURE},
     {qyrkernel::kStatusSglTooLong, SCSI_ERROR_DATA_SGL_EXCEEDS_HBA_LIMIT},
     {qyrkernel::kStatusDeviceNotPresent, SCSI_ERROR_DEVICE_NOT_PRESENT}},
    SCSI_ERROR_NOT_SUPPORTED);

inline constexpr auto kNativeScsiTransportAnswers = codeMap(
    {{TRANSPORT_TIMED_OUT, SCSI_TIMEOUT_ERROR},
     {TRANSPORT_NOT_OPEN, SCSI_ERROR_TARGET_NOT_OPEN},
     {TRANSPORT_RESERVED_10, SCSI_ERROR_TARGET_NOT_OPEN},
     {TRANSPORT_RESERVED_11, SCSI_ERROR_TARGET_NOT_OPEN},
     {TRANSPORT_NO_PATH, SCSI_ERROR_INVALID_NAME},
     {TRANSPORT_INVALID_PARAMETER, SCSI_ERROR_INVALID_PARAMETER},
     {TRANSPORT_VERSION_MISMATCH, SCSI_ERROR_DRIVER_VERSION},
     {TRANSPORT_NOT_SUPPORTED, SCSI_ERROR_NOT_SUPPORTED}},
    SCSI_FATAL_ERROR);

// A transport's result as a bridge code (transportToBridgeCode).
inline constexpr auto kTransportBridgeCodes = codeMap(
    {{TRANSPORT_OK, BRIDGE_OK},
     {TRANSPORT_ALREADY_OPEN, BRIDGE_OK},
     {TRANSPORT_TIMED_OUT, BRIDGE_TIMEOUT},
     {TRANSPORT_NOT_OPEN, BRIDGE_NEVER_OPENED},
     {TRANSPORT_OPEN_FAILED, BRIDGE_CANNOT_OPEN},
     {TRANSPORT_NO_PATH, BRIDGE_INVALID_NAME},
     {TRANSPORT_NOT_OPEN_ON_CLOSE, BRIDGE_CLOSED},
     {TRANSPORT_INVALID_PARAMETER, BRIDGE_INVALID_PARAMETER},
     {TRANSPORT_NOT_BOUND, BRIDGE_BROKEN_STATE},
     {TRANSPORT_ACCESS_DENIED, BRIDGE_BROKEN_STATE},
     {TRANSPORT_RESERVED_10, BRIDGE_BROKEN_STATE},
     {TRANSPORT_RESERVED_11, BRIDGE_BROKEN_STATE},
     {TRANSPORT_VERSION_MISMATCH, BRIDGE_VERSION_MISMATCH},
     {TRANSPORT_BAD_BLOCK, BRIDGE_BLOCK_SIZE},
     {TRANSPORT_NOT_SUPPORTED, BRIDGE_UNIMPLEMENTED}},
    BRIDGE_FATAL);

// A channel's transfer modes: the bridge code as a device code.
inline constexpr auto kChannelModeAnswers = codeMap(
    {{BRIDGE_OK, DEVICE_OK},
     {BRIDGE_INVALID_NAME, DEVICE_NO_PATH},
     {BRIDGE_CLOSED, DEVICE_NOT_OPEN},
     {BRIDGE_NEVER_OPENED, DEVICE_CANNOT_OPEN},
     {BRIDGE_CANNOT_OPEN, DEVICE_CANNOT_OPEN},
     {BRIDGE_INVALID_PARAMETER, DEVICE_INVALID_PARAMETER},
     {BRIDGE_INDEX_OUT_OF_RANGE, DEVICE_INVALID_PARAMETER},
     {BRIDGE_BLOCK_SIZE, DEVICE_INVALID_PARAMETER},
     {BRIDGE_DATA_LENGTH, DEVICE_INVALID_PARAMETER},
     {BRIDGE_DATA_FLAG, DEVICE_INVALID_PARAMETER},
     {BRIDGE_VERSION_MISMATCH, DEVICE_INVALID_PARAMETER},
     {BRIDGE_NO_TARGETS, DEVICE_NO_PARENT},
     {BRIDGE_NO_BRIDGES, DEVICE_NO_PARENT},
     {BRIDGE_NO_DEVICES, DEVICE_NO_PARENT},
     {BRIDGE_UNIMPLEMENTED, DEVICE_NOT_SUPPORTED},
     {BRIDGE_UNSUPPORTED_COMMAND, DEVICE_NOT_SUPPORTED}},
    DEVICE_FAILURE);

// A native ATA request's transport result, and a queued command's completion, as
// eAtaError (driverStatusToAtaError).
inline constexpr auto kNativeAtaTransportAnswers = codeMap(
    {{TRANSPORT_OK, ATA_NO_ERROR},
     {TRANSPORT_TIMED_OUT, ATA_ERROR_COMMAND_TIMEOUT},
     {TRANSPORT_NOT_OPEN, ATA_ERROR_NOT_OPENED},
     {TRANSPORT_OPEN_FAILED, ATA_ERROR_CANNOT_OPEN},
     {TRANSPORT_NO_PATH, ATA_ERROR_INVALID_NAME},
     {TRANSPORT_ALREADY_OPEN, ATA_ERROR_ALREADY_OPENED},
     {TRANSPORT_NOT_OPEN_ON_CLOSE, ATA_ERROR_ALREADY_CLOSED},
     {TRANSPORT_INVALID_PARAMETER, ATA_ERROR_INVALID_PARAMETER},
     {TRANSPORT_NOT_BOUND, ATA_ERROR_BROKEN_INTERNAL_STATE},
     {TRANSPORT_ACCESS_DENIED, ATA_ERROR_BROKEN_INTERNAL_STATE},
     {TRANSPORT_RESERVED_10, ATA_ERROR_BROKEN_INTERNAL_STATE},
     {TRANSPORT_RESERVED_11, ATA_ERROR_BROKEN_INTERNAL_STATE},
     {TRANSPORT_VERSION_MISMATCH, ATA_ERROR_VERSION_MISMATCH},
     {TRANSPORT_BAD_BLOCK, ATA_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE},
     {TRANSPORT_NOT_SUPPORTED, ATA_ERROR_NOT_SUPPORTED}},
    ATA_FATAL_ERROR);

// A native ATA request's answer when its bridge code is not 0 (0: by its driver
// status).
inline constexpr auto kNativeAtaBridgeAnswers = codeMap(
    {{BRIDGE_INVALID_NAME, ATA_ERROR_INVALID_NAME},
     {BRIDGE_NEVER_OPENED, ATA_ERROR_NOT_OPENED},
     {BRIDGE_INVALID_PARAMETER, ATA_ERROR_INVALID_PARAMETER},
     {BRIDGE_BROKEN_STATE, ATA_ERROR_BROKEN_INTERNAL_STATE},
     {BRIDGE_UNIMPLEMENTED, ATA_ERROR_NOT_SUPPORTED},
     {BRIDGE_UNSUPPORTED_COMMAND, ATA_ERROR_NOT_SUPPORTED},
     {BRIDGE_TIMEOUT, ATA_ERROR_COMMAND_TIMEOUT},
     {BRIDGE_NO_MEMORY, ATA_ERROR_MEMORY_ALLOCATION_FAILURE},
     {BRIDGE_BLOCK_SIZE, ATA_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE},
     {BRIDGE_DATA_LENGTH, ATA_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION},
     {BRIDGE_DATA_FLAG, ATA_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH}},
    ATA_FATAL_ERROR);

}  // namespace QyrDIF
