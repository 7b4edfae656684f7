// The Diag library's entry functions: one per test. Each picks the SCSI or the ATA
// form of its test by the target's class (QyrDIF::CScsi, else QyrDIF::CAta), runs
// it to its end on the calling thread and returns the test's result code; 4 when no
// test exists for the target (neither kind, a SCSI-only test on an ATA drive, or an
// LBA test without a selector). Nothing survives a call: the test, its helpers and
// any buffer an entry function made live on its stack. The caller's handlers,
// selector and buffers stay the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Diag/DataBuffer.h"
#include "Diag/LbaSelector.h"
#include "Diag/TestCallbacks.h"

namespace QyrDIF {
class CTarget;
}

namespace _Diag {

class GenericTest;

// The buffer an entry function made for a test, released when it goes.
struct BufferHolder {
  std::vector<std::uint8_t> bytes;
};

}  // namespace _Diag

namespace Diag {

// The test's Run; a _eDiagError escaping it is the result, exhausted memory 3.
std::int32_t RunTest(_Diag::GenericTest& test);

// The data of a buffer-taking LBA test: `required` bytes (the selector's block count
// times the block size). The caller's buffer when it holds that many (limited to
// them); otherwise a new array in `holder`, filled with the caller's bytes repeated
// from their start (the last copy cut to fit), or with zeros when the caller gave
// none.
DataBuffer prepareLbaBuffer(const DataBuffer& caller, std::uint32_t required, _Diag::BufferHolder& holder);

// Defect format 0 block, 1 bytes from index, 2 physical sector; list flags bit 0 the
// grown list, bit 1 the primary list; `listLength` in: the most bytes wanted, out:
// the drive's list length. ATA: the log at A8h into the list buffer.
std::int32_t RunReadDefectList(QyrDIF::CTarget* target, std::uint32_t defectFormat, std::uint32_t listFlags,
                               std::uint32_t* listLength, DataBuffer* list, const TestCallbackHandlers& handlers);
std::int32_t RunGetFirmwareRevision(QyrDIF::CTarget* target, DataBuffer* revision,
                                    const TestCallbackHandlers& handlers);
// Page control 0-3 (the LOG SENSE PC field; ATA reads SMART data whatever it is).
std::int32_t RunGetDiskTemp(QyrDIF::CTarget* target, std::int32_t* celsius, std::uint8_t pageControl,
                            const TestCallbackHandlers& handlers);
std::int32_t RunGetPoweronHours(QyrDIF::CTarget* target, double* hours, std::uint8_t pageControl,
                                const TestCallbackHandlers& handlers);
// Log page 0, asking for at most 65,535 bytes of it. SCSI only.
std::int32_t RunGetSupportedLogs(QyrDIF::CTarget* target, DataBuffer* logs, const TestCallbackHandlers& handlers);
std::int32_t RunSmartLogPull(QyrDIF::CTarget* target, const std::string& fileName,
                             const TestCallbackHandlers& handlers);
// `status` keeps its value unless the drive reports on it.
std::int32_t RunSmartStatus(QyrDIF::CTarget* target, std::uint32_t* status, const TestCallbackHandlers& handlers);
// Flags bit 0 primary list, bit 1 grown list, bit 2 certification. SCSI only.
std::int32_t RunFormat(QyrDIF::CTarget* target, std::uint32_t formatFlags, const TestCallbackHandlers& handlers);
// SCSI only.
std::int32_t RunFirmwareDownload(QyrDIF::CTarget* target, bool singleBuffer, const std::string& fileName,
                                 std::uint32_t timeoutSeconds, const TestCallbackHandlers& handlers);

// The LBA tests. The selector is started on the target with the repetitions (a
// non-zero value replaces its own); the caching flags are the test's options (bit 0
// FUA on reads, bit 1 on writes). The buffer-taking ones get their data through
// prepareLbaBuffer.
std::int32_t RunLbaReadTest(QyrDIF::CTarget* target, LbaSelector* selector, const TestCallbackHandlers& handlers,
                            std::uint64_t repetitions, std::uint32_t caching);
std::int32_t RunLbaVerifyTest(QyrDIF::CTarget* target, LbaSelector* selector, const TestCallbackHandlers& handlers,
                              std::uint64_t repetitions, std::uint32_t caching);
std::int32_t RunLbaSeekTest(QyrDIF::CTarget* target, LbaSelector* selector, const TestCallbackHandlers& handlers,
                            std::uint64_t repetitions, std::uint32_t caching);
std::int32_t RunLbaWriteTest(QyrDIF::CTarget* target, LbaSelector* selector, const DataBuffer& pattern,
                             const TestCallbackHandlers& handlers, std::uint64_t repetitions, std::uint32_t caching);
std::int32_t RunLbaReadCompareTest(QyrDIF::CTarget* target, LbaSelector* selector, const DataBuffer& expected,
                                   const TestCallbackHandlers& handlers, std::uint64_t repetitions,
                                   std::uint32_t caching);
std::int32_t RunLbaWriteReadCompareTest(QyrDIF::CTarget* target, LbaSelector* selector, const DataBuffer& pattern,
                                        const TestCallbackHandlers& handlers, std::uint64_t repetitions,
                                        std::uint32_t caching);
std::int32_t RunLbaReadWriteReadCompareTest(QyrDIF::CTarget* target, LbaSelector* selector,
                                            const DataBuffer& pattern, const TestCallbackHandlers& handlers,
                                            std::uint64_t repetitions, std::uint32_t caching);

// SCSI: READ CAPACITY (10), `capacity` the last LBA it returns (in: the LBA for
// RelAdr or PMI). ATA: no command, the identified block size and last LBA + 1;
// 2 when either pointer is missing.
std::int32_t RunReadCapacity(QyrDIF::CTarget* target, std::uint64_t* capacity, std::uint32_t* blockSize,
                             bool relativeAddress, bool partialMedium, const TestCallbackHandlers& handlers);
// 0 start, 1 stop; ATA runs `repetitions` cycles whatever the selector says.
std::int32_t RunStartStop(QyrDIF::CTarget* target, std::uint32_t startOrStop, bool waitForReady,
                          const TestCallbackHandlers& handlers, std::uint64_t repetitions);
// Type 0 short, 1 long.
std::int32_t RunSelfTest(QyrDIF::CTarget* target, std::uint32_t type, std::uint32_t maxPollInterval,
                         const TestCallbackHandlers& handlers);

}  // namespace Diag
