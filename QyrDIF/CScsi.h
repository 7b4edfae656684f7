// The base of every SCSI target of the device tree. Each operation puts one SCSI
// command together with CCdb, wraps it with the caller's record into a request
// and hands that to execute, which each concrete target overrides to run it on
// its transport. The base execute checks the request, keeps data-out commands
// off a disk that is not safe to write and copies the CDB out.
//
// On a target that is neither safe to write nor allowed writes only the
// allow-listed commands are sent, whatever their data direction: they read the
// medium, the drive's state or its logs, or they are the security protocol
// commands; everything else answers 11 without being sent.
//
// A value a CDB field cannot carry (an LBA, a block count or a length) answers 3
// without sending: nothing is ever cut to fit. Byte counts are computed in 64 bits.
#pragma once

#include <cstdint>
#include <string>

#include "QyrDIF/CCdb.h"
#include "QyrDIF/CDevice.h"
#include "QyrDIF/ScsiRecords.h"

namespace QyrDIF {

struct FormatFlags {
  bool fmtData = false;
  bool cmplst = false;
  bool longList = false;
};

struct DefectListFlags {
  bool reqGlist = false;
  bool reqPlist = false;
};

struct DiagnosticFlags {
  bool pf = false;
  bool selfTest = false;
  bool devOffl = false;
  bool unitOffl = false;
};

struct StartStopOptions {
  bool immed = false;
  bool start = false;
  bool loej = false;
  bool noFlush = false;  // not placed in the CDB
  std::uint8_t powerCondition = 0;
};

class CScsi : public CTarget {
 public:
  explicit CScsi(CDeviceDescriptor& descriptor) : CTarget(descriptor) {}
  ~CScsi() override = 0;

  // Builds a READ or WRITE request (also 0x07 and 0x2F); 3 for another opcode or
  // an LBA or block count the CDB cannot carry, 4 when the data allocation is too
  // small for the blocks.
  virtual std::uint32_t buildRwRequest(ScsiRequest& request, const ScsiLbaCommandRecord& record, std::uint8_t opcode);
  // The checks every target's execute runs first; a target sends the request
  // only when this answers 0.
  virtual std::uint32_t execute(ScsiRequest& request);
  virtual std::uint32_t queueCommand(ScsiRequest& request, std::uint32_t tag, std::uint32_t& requestId);
  virtual std::uint32_t waitForCompletion(bool wait, std::uint32_t requestId, bool& done);
  // The vendor diagnostic packets; 3 while no signature pair is set.
  virtual std::uint32_t sendVtrpPacket(ScsiCommandRecord& record);
  virtual std::uint32_t receiveVtrpPacket(ScsiCommandRecord& record, bool mode, bool errorFlag);
  virtual std::uint32_t formatUnit(ScsiCommandRecord& record, std::uint8_t defectListFormat, FormatFlags flags,
                                   bool dcrt, bool dpry);
  virtual std::uint32_t inquiry(ScsiCommandRecord& record, std::uint8_t pageCode, bool evpd);
  virtual std::uint32_t seek10(ScsiLbaCommandRecord& record);
  virtual std::uint32_t logSense(ScsiCommandRecord& record, bool ppc, bool sp, std::uint8_t pageControl,
                                 std::uint8_t pageCode, std::uint16_t parameterPointer);
  virtual std::uint32_t logSelect(ScsiCommandRecord& record, bool pcr, bool sp, std::uint8_t pageControl,
                                  std::uint32_t parameterListLength);
  virtual std::uint32_t modeSelect6(ScsiCommandRecord& record, std::uint32_t parameterListLength, bool sp, bool pf);
  virtual std::uint32_t modeSelect10(ScsiCommandRecord& record, std::uint32_t parameterListLength, bool sp, bool pf);
  virtual std::uint32_t modeSense6(ScsiCommandRecord& record, std::uint8_t pageCode, std::uint8_t pageControl,
                                   std::uint32_t allocationLength, bool dbd, std::uint8_t subpageCode);
  virtual std::uint32_t modeSense10(ScsiCommandRecord& record, std::uint8_t pageCode, std::uint8_t pageControl,
                                    std::uint32_t allocationLength, bool dbd, bool llbaa, std::uint8_t subpageCode);
  virtual std::uint32_t read6(ScsiLbaCommandRecord& record);
  virtual std::uint32_t read10(ScsiLbaCommandRecord& record, bool relAdr, bool fua, bool dpo);
  virtual std::uint32_t read12(ScsiLbaCommandRecord& record);
  virtual std::uint32_t read16(ScsiLbaCommandRecord& record);
  virtual std::uint32_t readBuffer(ScsiCommandRecord& record, const BufferRecord& buffer);
  virtual std::uint32_t readCapacity10(ScsiLbaCommandRecord& record, bool relAdr, bool pmi);
  // READ CAPACITY (16): for drives beyond 2^32 blocks.
  virtual std::uint32_t readCapacity16(ScsiLbaCommandRecord& record, bool pmi);
  virtual std::uint32_t readDefectData12(ScsiCommandRecord& record, std::uint8_t defectListFormat,
                                         DefectListFlags flags, std::uint32_t allocationLength);
  virtual std::uint32_t reassignBlocks(ScsiCommandRecord& record, bool longList, bool longLba);
  virtual std::uint32_t requestSense(ScsiCommandRecord& record, bool desc);
  // 0xA2 (in) or 0xB5 (out); any other opcode answers 3.
  virtual std::uint32_t securityProtocol(ScsiCommandRecord& record, std::uint8_t opcode, std::uint8_t protocol,
                                         std::uint16_t protocolSpecific);
  virtual std::uint32_t securityProtocolIn(ScsiCommandRecord& record, std::uint8_t protocol,
                                           std::uint16_t protocolSpecific);
  virtual std::uint32_t securityProtocolOut(ScsiCommandRecord& record, std::uint8_t protocol,
                                            std::uint16_t protocolSpecific);
  virtual std::uint32_t sendDiagnostic(ScsiCommandRecord& record, std::uint8_t selfTestCode, DiagnosticFlags flags,
                                       std::uint32_t parameterListLength);
  virtual std::uint32_t startStopUnit(ScsiCommandRecord& record, StartStopOptions options);
  virtual std::uint32_t testUnitReady(ScsiCommandRecord& record);
  // With the byte check the record's buffer goes out for comparison.
  virtual std::uint32_t verify10(ScsiLbaCommandRecord& record, bool relAdr, bool byteCheck, bool dpo);
  virtual std::uint32_t write6(ScsiLbaCommandRecord& record);
  virtual std::uint32_t write10(ScsiLbaCommandRecord& record, bool relAdr, bool fua, bool dpo);
  virtual std::uint32_t write12(ScsiLbaCommandRecord& record);
  virtual std::uint32_t write16(ScsiLbaCommandRecord& record);
  virtual std::uint32_t writeBuffer(ScsiCommandRecord& record, const BufferRecord& buffer);
  // Not supported by this base (1); the tester targets reset through the tester.
  virtual std::uint32_t reset();

  // Standard INQUIRY, the unit serial number page and READ CAPACITY (10), or (16)
  // when (10) reports the largest value: the model, firmware and serial texts, the
  // maximum LBA and the block size. Texts come only from bytes the drive sent.
  std::uint32_t identify(RawDataView* rawData, std::uint32_t timeout) override;

  // The command-history window's name of an opcode.
  static const char* nameOfOpcode(std::uint8_t opcode);
  // Whether the request may reach a target that is not safe to write.
  static bool allowedWhileProtected(const ScsiRequest& request);
  static std::uint32_t validateRequest(const ScsiRequest& request);

 protected:
  // Runs one command built by an operation and copies the record back.
  std::uint32_t run(ScsiCommandRecord& record, const CCdb& cdb, std::uint32_t direction);
  std::uint32_t runLba(ScsiLbaCommandRecord& record, std::uint8_t opcode, std::uint8_t byte1Flags);
  // The time-out of a record: its own, or the target's default.
  std::uint32_t timeoutOf(const ScsiCommandRecord& record) const {
    return record.timeoutSeconds != 0 ? record.timeoutSeconds : getTimeout();
  }
  // Copies the device's answers into the record (counts, status, sense) and counts
  // the bytes of the direction.
  void takeResults(ScsiCommandRecord& record, std::uint32_t direction, std::uint32_t bytesTransferred,
                   std::uint32_t scsiStatus, std::span<const std::uint8_t> sense, std::uint32_t senseLengthReturned);
};

}  // namespace QyrDIF
