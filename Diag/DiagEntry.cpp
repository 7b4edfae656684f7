/*
 * Chooses the SCSI or ATA form of a test by the target's class, runs it on this stack and hands
 * back its result code. The non-LBA functions give runOn one factory per form, and only the
 * matching one is called; RunReadCapacity answers for an ATA target itself. The LBA functions
 * differ just in the kind bits and the data they pass to runLba, which starts the selector, sizes
 * the buffer from it and then builds the test. Thrown result codes are caught in these frames as
 * well as in RunTest, because construction and selector start happen before RunTest is entered.
 */
#include "Diag/DiagEntry.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "Diag/DriveSelfTest.h"
#include "Diag/DriveStartStopTest.h"
#include "Diag/FirmwareDownload.h"
#include "Diag/FirmwareRevision.h"
#include "Diag/FormatTarget.h"
#include "Diag/LbaTest.h"
#include "Diag/LogPageTest.h"
#include "Diag/ReadCapacityTest.h"
#include "Diag/ReadDefectList.h"
#include "Diag/SmartLogPull.h"
#include "Diag/SmartStatus.h"
#include "QyrDIF/CAta.h"
#include "QyrDIF/CScsi.h"

namespace Diag {

namespace {

// The ATA column of a test that exists for SCSI only.
struct NoAtaTest {};

// The largest value a 16-bit allocation length, as LOG SENSE has, can carry.
constexpr std::uint32_t kLogPageLimit = 0xFFFF;
constexpr std::uint16_t kAtaDefectLog = 0xA8;

// The common frame: the SCSI test for a SCSI target, the ATA test for an ATA
// target, else 4; each built on this stack, run and destroyed here.
template <class MakeScsi, class MakeAta>
std::int32_t runOn(QyrDIF::CTarget* target, MakeScsi makeScsi, MakeAta makeAta) {
  // The try encloses the factories too, so a result code thrown by a test's constructor is
  // returned like one thrown by its Run.
  try {
    if (dynamic_cast<QyrDIF::CScsi*>(target) != nullptr) {
      // The factory's return value is built directly in this variable, so a test class needs no
      // copy or move constructor.
      auto test = makeScsi();
      return RunTest(test);
    }
    // NoAtaTest cannot be called, so this branch must be dropped at compile time; an ATA target
    // then falls through to kDiagNoTestForTarget.
    if constexpr (!std::is_same_v<MakeAta, NoAtaTest>) {
      if (dynamic_cast<QyrDIF::CAta*>(target) != nullptr) {
        auto test = makeAta();
        return RunTest(test);
      }
    }
    // A null target ends here as well, since dynamic_cast of a null pointer gives null.
    return kDiagNoTestForTarget;
  } catch (_eDiagError code) {
    return code;
  } catch (const std::bad_alloc&) {
    return kDiagInvalidConfiguration;
  }
}

// The shared path of the LBA tests. A null pattern means the test takes no caller data and
// receives an empty DataBuffer; otherwise the data is brought to exactly the size the selector's
// block count requires.
std::int32_t runLba(std::uint32_t kind, QyrDIF::CTarget* target, LbaSelector* selector, const DataBuffer* pattern,
                    const TestCallbackHandlers& handlers, std::uint64_t repetitions, std::uint32_t caching) {
  if (selector == nullptr) return kDiagNoTestForTarget;
  const bool scsi = dynamic_cast<QyrDIF::CScsi*>(target) != nullptr;
  // This also turns away a null target, which must happen before the selector and blockSize use
  // it.
  if (!scsi && dynamic_cast<QyrDIF::CAta*>(target) == nullptr) return kDiagNoTestForTarget;
  try {
    // Started first: the block count the buffer is sized by is the started one.
    selector->start(target, repetitions);
    // Owns the array prepareLbaBuffer may allocate. It is declared ahead of the test so that it is
    // destroyed after it, and the test's data pointer stays good throughout the run.
    _Diag::BufferHolder holder;
    DataBuffer data;
    if (pattern != nullptr) {
      // The product is formed in 64 bits because DataBuffer sizes have 32. With 512-byte blocks,
      // 256 blocks need 131,072 bytes, while 8,388,608 blocks need 4,294,967,296, one more than
      // fits, and are refused with 3.
      const std::uint64_t required = std::uint64_t{selector->blockCount()} * target->blockSize();
      if (required > UINT32_MAX) return kDiagInvalidConfiguration;
      data = prepareLbaBuffer(*pattern, static_cast<std::uint32_t>(required), holder);
    }
    if (scsi) {
      _Diag::ScsiLbaTest test(target, selector, caching, kind, data, handlers);
      return RunTest(test);
    }
    _Diag::AtaLbaTest test(target, selector, caching, kind, data, handlers);
    return RunTest(test);
  } catch (_eDiagError code) {
    return code;
  } catch (const std::bad_alloc&) {
    return kDiagInvalidConfiguration;
  }
}

}  // namespace

// Only result codes and bad_alloc are translated; an exception of another type passes on to the
// caller.
std::int32_t RunTest(_Diag::GenericTest& test) {
  try {
    return test.Run();
  } catch (_eDiagError code) {
    return code;
  } catch (const std::bad_alloc&) {
    return kDiagInvalidConfiguration;
  }
}

DataBuffer prepareLbaBuffer(const DataBuffer& caller, std::uint32_t required, _Diag::BufferHolder& holder) {
  // Size and capacity are both cut to the required length, so the test sees no more of a larger
  // caller buffer than it needs.
  if (caller.data != nullptr && caller.size >= required) return DataBuffer{caller.data, required, required};
  holder.bytes.assign(required, 0);
  if (caller.data != nullptr && caller.size != 0) {
    // With 3 caller bytes ABC and 8 required, copies start at 0, 3 and 6 and take 3, 3 and 2
    // bytes, giving ABCABCAB. The size check above matters here: a step of 0 would never end the
    // loop.
    for (std::uint32_t at = 0; at < required; at += caller.size)
      std::memcpy(holder.bytes.data() + at, caller.data, std::min(caller.size, required - at));
  }
  // When nothing is required the vector is empty, and the data pointer is null by choice rather
  // than whatever data() gives.
  return DataBuffer{holder.bytes.empty() ? nullptr : holder.bytes.data(), required, required};
}

// Format, flags and list length reach the SCSI test only; on an ATA target the value behind
// listLength is left as it was.
std::int32_t RunReadDefectList(QyrDIF::CTarget* target, std::uint32_t defectFormat, std::uint32_t listFlags,
                               std::uint32_t* listLength, DataBuffer* list, const TestCallbackHandlers& handlers) {
  return runOn(
      target,
      [&] { return _Diag::ScsiReadDefectList(target, defectFormat, listFlags, listLength, list, handlers); },
      [&] { return _Diag::AtaGetLogPageTest(target, handlers, list, kAtaDefectLog, 0); });
}

std::int32_t RunGetFirmwareRevision(QyrDIF::CTarget* target, DataBuffer* revision,
                                    const TestCallbackHandlers& handlers) {
  return runOn(
      target, [&] { return _Diag::SCSIGetFirmwareRevision(target, revision, handlers); },
      [&] { return _Diag::ATAGetFirmwareRevision(target, revision, handlers); });
}

std::int32_t RunGetDiskTemp(QyrDIF::CTarget* target, std::int32_t* celsius, std::uint8_t pageControl,
                            const TestCallbackHandlers& handlers) {
  return runOn(
      target, [&] { return _Diag::ScsiGetTemperatureTest(target, handlers, celsius, pageControl); },
      [&] { return _Diag::AtaGetTemperatureTest(target, handlers, celsius, 0); });
}

std::int32_t RunGetPoweronHours(QyrDIF::CTarget* target, double* hours, std::uint8_t pageControl,
                                const TestCallbackHandlers& handlers) {
  return runOn(
      target, [&] { return _Diag::ScsiGetPOHTest(target, handlers, hours, pageControl); },
      [&] { return _Diag::AtaGetPOHTest(target, handlers, hours, 0); });
}

std::int32_t RunGetSupportedLogs(QyrDIF::CTarget* target, DataBuffer* logs, const TestCallbackHandlers& handlers) {
  // The limit is written into the caller's own record: a size of 100,000 reads 65,535 afterwards.
  // Smaller sizes stay as they are.
  if (logs != nullptr) logs->size = std::min(logs->size, kLogPageLimit);
  return runOn(target, [&] { return _Diag::ScsiGetLogPageTest(target, handlers, logs, 0, 1, false, false, 0); },
               NoAtaTest{});
}

std::int32_t RunSmartLogPull(QyrDIF::CTarget* target, const std::string& fileName,
                             const TestCallbackHandlers& handlers) {
  return runOn(
      target, [&] { return _Diag::ScsiSmartLogPull(target, fileName, handlers); },
      [&] { return _Diag::AtaSmartLogPull(target, fileName, handlers); });
}

std::int32_t RunSmartStatus(QyrDIF::CTarget* target, std::uint32_t* status, const TestCallbackHandlers& handlers) {
  // The tests write a signed value, so a local stands in for the caller's unsigned one. It starts
  // with the caller's value, which is what makes an unreported status come back unchanged; a null
  // pointer is passed on as null.
  std::int32_t value = status != nullptr ? static_cast<std::int32_t>(*status) : 0;
  std::int32_t* into = status != nullptr ? &value : nullptr;
  const std::int32_t result = runOn(
      target, [&] { return _Diag::ScsiGetSMARTReturnStatus(target, into, handlers); },
      [&] { return _Diag::AtaGetSMARTReturnStatus(target, into, handlers); });
  if (status != nullptr) *status = static_cast<std::uint32_t>(value);
  return result;
}

std::int32_t RunFormat(QyrDIF::CTarget* target, std::uint32_t formatFlags, const TestCallbackHandlers& handlers) {
  // The flags are the format type: each one set keeps a list (DPRY, CMPLST) or
  // certifies (DCRT) where the type's bit clears the field.
  return runOn(target, [&] { return _Diag::ScsiFormatTarget(target, formatFlags, handlers); }, NoAtaTest{});
}

std::int32_t RunFirmwareDownload(QyrDIF::CTarget* target, bool singleBuffer, const std::string& fileName,
                                 std::uint32_t timeoutSeconds, const TestCallbackHandlers& handlers) {
  return runOn(
      target,
      [&] { return _Diag::ScsiFirmwareDownload(target, singleBuffer ? 1 : 0, fileName, timeoutSeconds, handlers); },
      NoAtaTest{});
}

std::int32_t RunLbaReadTest(QyrDIF::CTarget* target, LbaSelector* selector, const TestCallbackHandlers& handlers,
                            std::uint64_t repetitions, std::uint32_t caching) {
  // Read, verify and seek pass no pattern, so runLba skips the size check and allocates nothing.
  return runLba(_Diag::kLbaRead, target, selector, nullptr, handlers, repetitions, caching);
}

std::int32_t RunLbaVerifyTest(QyrDIF::CTarget* target, LbaSelector* selector, const TestCallbackHandlers& handlers,
                              std::uint64_t repetitions, std::uint32_t caching) {
  return runLba(_Diag::kLbaVerify, target, selector, nullptr, handlers, repetitions, caching);
}

std::int32_t RunLbaSeekTest(QyrDIF::CTarget* target, LbaSelector* selector, const TestCallbackHandlers& handlers,
                            std::uint64_t repetitions, std::uint32_t caching) {
  return runLba(_Diag::kLbaSeek, target, selector, nullptr, handlers, repetitions, caching);
}

std::int32_t RunLbaWriteTest(QyrDIF::CTarget* target, LbaSelector* selector, const DataBuffer& pattern,
                             const TestCallbackHandlers& handlers, std::uint64_t repetitions, std::uint32_t caching) {
  return runLba(_Diag::kLbaWrite, target, selector, &pattern, handlers, repetitions, caching);
}

std::int32_t RunLbaReadCompareTest(QyrDIF::CTarget* target, LbaSelector* selector, const DataBuffer& expected,
                                   const TestCallbackHandlers& handlers, std::uint64_t repetitions,
                                   std::uint32_t caching) {
  // Without the write bit the data is purely what the blocks are compared with; the medium is not
  // written by this kind.
  return runLba(_Diag::kLbaRead | _Diag::kLbaCompare, target, selector, &expected, handlers, repetitions, caching);
}

std::int32_t RunLbaWriteReadCompareTest(QyrDIF::CTarget* target, LbaSelector* selector, const DataBuffer& pattern,
                                        const TestCallbackHandlers& handlers, std::uint64_t repetitions,
                                        std::uint32_t caching) {
  return runLba(_Diag::kLbaWrite | _Diag::kLbaRead | _Diag::kLbaCompare, target, selector, &pattern, handlers,
                repetitions, caching);
}

std::int32_t RunLbaReadWriteReadCompareTest(QyrDIF::CTarget* target, LbaSelector* selector,
                                            const DataBuffer& pattern, const TestCallbackHandlers& handlers,
                                            std::uint64_t repetitions, std::uint32_t caching) {
  // The same kinds as the write-read-compare test plus a read ahead of the write.
  return runLba(_Diag::kLbaPreRead | _Diag::kLbaWrite | _Diag::kLbaRead | _Diag::kLbaCompare, target, selector,
                &pattern, handlers, repetitions, caching);
}

std::int32_t RunReadCapacity(QyrDIF::CTarget* target, std::uint64_t* capacity, std::uint32_t* blockSize,
                             bool relativeAddress, bool partialMedium, const TestCallbackHandlers& handlers) {
  // The SCSI cast comes first to keep the precedence runOn has. The ATA answer comes from the
  // target object alone, so no handler is called.
  if (dynamic_cast<QyrDIF::CScsi*>(target) == nullptr && dynamic_cast<QyrDIF::CAta*>(target) != nullptr) {
    if (capacity == nullptr || blockSize == nullptr) return kDiagMissingResult;
    *blockSize = target->blockSize();
    *capacity = target->maxLba() + 1;
    return kDiagSuccess;
  }
  return runOn(
      target,
      [&] {
        return _Diag::ScsiReadCapacityTest(target, capacity, blockSize, relativeAddress, partialMedium, handlers);
      },
      NoAtaTest{});
}

std::int32_t RunStartStop(QyrDIF::CTarget* target, std::uint32_t startOrStop, bool waitForReady,
                          const TestCallbackHandlers& handlers, std::uint64_t repetitions) {
  // Only the ATA form is given the repetitions; the SCSI form takes no count.
  return runOn(
      target, [&] { return _Diag::ScsiDriveStartStopTest(target, startOrStop, waitForReady, handlers); },
      [&] { return _Diag::AtaDriveStartStopTest(target, startOrStop, waitForReady, handlers, repetitions); });
}

std::int32_t RunSelfTest(QyrDIF::CTarget* target, std::uint32_t type, std::uint32_t maxPollInterval,
                         const TestCallbackHandlers& handlers) {
  // A maxPollInterval of 0 may be passed through, as the test's Begin replaces it with its
  // default.
  return runOn(
      target, [&] { return _Diag::ScsiDriveSelfTest(target, type, maxPollInterval, handlers); },
      [&] { return _Diag::AtaDriveSelfTest(target, type, maxPollInterval, handlers); });
}

}  // namespace Diag
