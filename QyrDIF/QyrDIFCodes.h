// The code tables the whole device framework shares: node kinds, command sets,
// bridge kinds, target kinds and the bridge result codes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace QyrDIF {

// What a node or descriptor is. Code that walks a tree tells targets from bridges
// by this, never by a type test.
enum : std::int32_t {
  NODE_KIND_DEVICE = 0,
  NODE_KIND_TARGET = 1,
  NODE_KIND_BRIDGE = 2,
};

// Command sets of a target.
enum : std::int32_t {
  COMMAND_SET_SCSI = 6,
  COMMAND_SET_ATA = 7,
};

// The kind of a bridge: the key by which the factory builds it and by which the
// transports collect their adapters.
enum : std::int32_t {
  BRIDGE_API_ROOT = 2,
  BRIDGE_API_ATA_PASS_THROUGH = 3,
  BRIDGE_API_SCSI_PASS_THROUGH = 4,
  BRIDGE_API_ATA_NATIVE_HBA = 5,
  BRIDGE_API_ATA_NATIVE_CHANNEL = 6,
  BRIDGE_API_SCSI_NATIVE_HBA = 7,
  BRIDGE_API_SCSI_NATIVE_CHANNEL = 8,
  BRIDGE_API_SCSI_TARNWELL_CHANNEL = 9,
  BRIDGE_API_SCSI_TARNWELL_HBA = 10,
  BRIDGE_API_SCSI_VOKHAL_ZOV = 11,
  BRIDGE_API_NATIVE_HBA = 12,
  BRIDGE_API_SCSI_VENDOR_API_HBA = 13,
  BRIDGE_API_SCSI_VENDOR_API_CHANNEL = 14,
  BRIDGE_API_SCSI_VENDOR_LSI_FUSION_MPI = 15,
};

// The kind of a target (a descriptor may also hold 1 for none, and 8 or 15 for
// vendor-API targets, which the factory builds as 14).
enum : std::int32_t {
  TARGET_TYPE_NONE = 1,
  TARGET_TYPE_ATA_PASS_THROUGH = 2,
  TARGET_TYPE_SCSI_PASS_THROUGH = 6,
  TARGET_TYPE_SCSI_RAW_CDB = 7,
  TARGET_TYPE_VENDOR_API_DESCRIPTOR = 8,
  TARGET_TYPE_NATIVE = 11,
  TARGET_TYPE_TARNWELL = 12,
  TARGET_TYPE_VOKHAL_ZOV = 13,
  TARGET_TYPE_VENDOR_API = 14,
  TARGET_TYPE_LSI_FUSION_MPI = 15,
};

// The answers of every bridge, descriptor, factory and discovery operation.
enum : std::uint32_t {
  BRIDGE_OK = 0,
  BRIDGE_INVALID_NAME = 1,
  BRIDGE_CLOSED = 2,
  BRIDGE_NEVER_OPENED = 3,
  BRIDGE_CANNOT_OPEN = 4,
  BRIDGE_INVALID_PARAMETER = 5,
  BRIDGE_NO_TARGETS = 6,
  BRIDGE_NO_BRIDGES = 7,
  BRIDGE_NO_DEVICES = 8,
  BRIDGE_BROKEN_STATE = 9,
  BRIDGE_UNIMPLEMENTED = 10,
  BRIDGE_INDEX_OUT_OF_RANGE = 11,
  BRIDGE_TIMEOUT = 12,
  BRIDGE_UNSUPPORTED_COMMAND = 13,
  BRIDGE_NO_MEMORY = 14,
  BRIDGE_BLOCK_SIZE = 15,
  BRIDGE_DATA_LENGTH = 16,
  BRIDGE_DATA_FLAG = 17,
  BRIDGE_VERSION_MISMATCH = 18,  // a driver I/O block of another version; its text is the fatal one
  BRIDGE_FATAL = 19,
};

// The answers of a node's open and close and of its channel's transfer modes.
enum : std::uint32_t {
  DEVICE_OK = 0,
  DEVICE_CANNOT_OPEN = 1,
  DEVICE_NO_PATH = 2,
  DEVICE_ALREADY_OPEN = 3,
  DEVICE_NOT_OPEN = 4,
  DEVICE_NO_PARENT = 5,  // also: nothing attached
  DEVICE_INVALID_PARAMETER = 6,
  DEVICE_ACCESS_DENIED = 7,
  DEVICE_NOT_SUPPORTED = 8,
  DEVICE_FAILURE = 10,
};

// Population modes of a bridge.
enum : std::int32_t {
  POPULATE_REBUILD = 0,
  POPULATE_REENUMERATE = 1,
  POPULATE_KEEP = 2,
};

// An optional list of bridge kinds that limits discovery: none lets every rule run.
using ApiFilter = std::optional<std::vector<std::int32_t>>;

inline bool apiAllowed(const ApiFilter& filter, std::int32_t code) {
  return !filter || std::find(filter->begin(), filter->end(), code) != filter->end();
}

}  // namespace QyrDIF
