// The tester's libraries as the device framework holds them, once per process:
// the communication library (loaded by whichever of the discovery and the I/O
// buffer pool needs it first, kept until process exit) with the request layout
// its version speaks, and the two sibling libraries that carry the Fibre Channel
// target reset and the parallel-SCSI transfer settings.
//
// The layout follows the version of the library actually loaded: 4.1.0.0 speaks
// layout A, 4.1.0.1 layout B, any other version neither, and every tester command
// then answers 17.
//
// The request codec turns a ScsiRequest into a tester request of either layout and
// a finished one's completion status into the request's answer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "QyrDIF/ScsiRecords.h"
#include "platform/TesterLibrary.h"
#include "platform/TesterRequest.h"

namespace QyrDIF {

enum class TesterLayout { Unknown, A, B };

// The layout's field places; null for Unknown.
const zov::Layout* layoutOf(TesterLayout layout);
// The layout a library's product version selects.
TesterLayout layoutOfVersion(const platform::TesterFileVersion& version);

// Already loaded: true. Otherwise the installed library, initialised (its
// ZOVInitLibrary answers 1) and its version probed; false when there is none or
// it does not initialise.
bool loadTesterLibrary();
// At process exit (and between tests): ZOVTermLibrary, then the libraries go.
void unloadTesterLibrary();
// The layout of the loaded library's version; Unknown before a load.
void probeTesterVersion();
// Each loads its library once and keeps it; false when the library or its
// BexilExec is missing.
bool loadBexilLp();
bool loadBexilLsi();

// The loaded libraries; null when not loaded.
std::shared_ptr<platform::TesterLibrary> testerLibrary();
std::shared_ptr<platform::TesterSiblingLibrary> bexilLp();
std::shared_ptr<platform::TesterSiblingLibrary> bexilLsi();
TesterLayout testerLayout();

// ---- the request codec ------------------------------------------------------------

// A request of the layout for the ScsiRequest: the time-out in seconds (given, so
// bit 31 set) and the handles of the registered data and status views. 3 for a CDB
// longer than the 16 bytes the ScsiRequest holds (or than the layout's field);
// nothing is written then.
std::uint32_t encodeTesterRequest(const zov::RequestView& out, const ScsiRequest& request, std::uint32_t timeoutSeconds,
                                  std::uint32_t dataHandle, std::uint32_t statusHandle);
// A target reset: function 18, the default time-out (bit 31 clear), the status view.
void encodeTesterReset(const zov::RequestView& out, std::uint32_t timeoutSeconds, std::uint32_t statusHandle);
// The answer of a finished request by its completion status (low 6 bits used).
std::uint32_t testerAnswer(std::uint32_t completionStatus, std::uint32_t scsiStatus, std::uint32_t dataAllocation,
                           std::uint32_t bytesTransferred);
// The bytes of the request's sense field the device returned: byte 7 + 8, at most
// the field's 252.
std::uint32_t testerSenseLength(const zov::RequestView& request);

// The parallel-SCSI transfer settings the LSI sibling library reads and writes.
struct TesterTransferParameters {
  std::uint8_t offset = 0;   // the request's first parameter
  std::uint8_t period = 0;   // its second
  std::uint8_t width = 0;    // 1 narrow, 2 wide
  std::uint8_t options = 0;  // bits 0-4 and 6
};

// The sibling requests: operations 26 (get) and 27 (set) on a target id, and 78 (a
// Fibre Channel target reset) on a loop id. `adapter` is the sibling library's
// handle of the adapter.
void encodeGetTransfer(std::span<std::uint8_t, zov::kTransferRequestBytes> out, std::uint32_t adapter,
                       std::uint8_t targetId);
void encodeSetTransfer(std::span<std::uint8_t, zov::kTransferRequestBytes> out, std::uint32_t adapter,
                       std::uint8_t targetId, const TesterTransferParameters& parameters);
TesterTransferParameters decodeTransfer(std::span<const std::uint8_t, zov::kTransferRequestBytes> in);
void encodeResetTarget(std::span<std::uint8_t, zov::kResetRequestBytes> out, std::uint32_t adapter, std::uint8_t loopId);

}  // namespace QyrDIF
