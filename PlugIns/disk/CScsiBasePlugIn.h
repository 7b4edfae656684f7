// The base of the SCSI transport plug-ins ("disk/scsi/spti", "disk/scsi/src", ...):
// below the disk plug-in base it gives scripts a raw CDB command (`send`), the
// standard SCSI commands, the vendor diagnostic packets, and `r` and `w` as READ (10)
// and WRITE (10). Every command runs through the QyrDIF::CScsi target of its device;
// the status, the CDB sent and the sense data land in script variables; failures are
// printed with CDB and sense dumps, counted against the error threshold and offered
// to the script's EHscsi handler; the device variables are refreshed after every
// command.
//
// Script-supplied lengths, LBAs and block counts are checked against the buffers and
// against what the CDB can carry before anything is sent: nothing is ever cut to fit.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "PlugIns/disk/CDiskPlugIn.h"
#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/VarCallback.h"
#include "QyrDIF/CScsi.h"
#include "QyrDIF/ScsiRecords.h"

class CScsiBasePlugIn : public CDiskPlugIn {
 public:
  // Variable ids after the disk plug-in's 30.
  enum : std::uint32_t {
    kVarSenseBuffer = 31,
    kVarSenseBufferLength,
    kVarSenseLengthReturned,
    kVarCdb,
    kVarCdbLength,
    kVarReturnedCdb,
    kVarReturnedCdbAllocation,
    kVarReturnedCdbLength,
    kVarScsiStatus,
  };
  static constexpr ScriptTypeCode kTypeScsiError = 21;  // eScsiError
  static constexpr std::uint32_t kSenseBytes = 252;
  static constexpr std::uint32_t kCdbBytes = 32;

  // Registered as "disk/scsi/" + name.
  CScsiBasePlugIn(const std::string& name, const std::string& description, std::uint32_t version,
                  std::uint32_t interfaceFlag, std::uint32_t interfaceCode);
  ~CScsiBasePlugIn() override;

  // The disk plug-in's registrations, then the type eScsiError, the nine variables,
  // the SCSI commands, the constants and the EHscsi prototype.
  bool init(const PlugInInitRecord& record) override;
  // The SCSI commands and, for every other id, the disk commands; then the current
  // device is refreshed.
  ePlugInError execute(const PlugInCallRecord& record) override;

  // ---- the disk commands r and w: READ (10) and WRITE (10) ---------------------------
  void r(CDataPtr<unsigned char>& pBuf, std::uint64_t lba, unsigned int blocks, unsigned int BlockSize,
         unsigned int timeout, unsigned int dev) override;
  void w(CDataPtr<unsigned char>& pBuf, std::uint64_t lba, unsigned int blocks, unsigned int BlockSize,
         unsigned int timeout, unsigned int dev) override;

  // ---- the SCSI commands: each answers its status byte (w6, w10, w12 their error code) -
  using Status = CommandTable::Result<std::uint8_t>;
  using Ref = CommandTable::Reference;
  Status send(Ref pCDB, std::uint32_t cdbSize, std::int32_t dataMode, Ref pBuf, std::uint32_t bufSize,
              std::uint32_t timeout, std::uint32_t dev);
  Status inqy(std::uint8_t vpdCode, bool enableVpd, Ref pBuf, std::uint32_t bufSize, std::uint32_t timeout,
              std::uint32_t dev);
  Status rdcap10(std::uint64_t lba, bool relAddr, bool pmi, Ref pBuf, std::uint32_t bufSize, std::uint32_t timeout,
                 std::uint32_t dev);
  Status vtrpout(Ref pBuf, std::uint32_t bufSize, std::uint32_t timeout, std::uint32_t dev);
  Status vtrpin(Ref pBuf, std::uint32_t bufSize, std::uint32_t timeout, std::uint32_t dev, bool mode, bool err);
  Status r6(Ref pBuf, std::uint64_t lba, std::uint32_t blocks, std::uint32_t timeout, std::uint32_t dev);
  Status r10(bool fua, bool relAddr, bool disablePageOut, Ref pBuf, std::uint64_t lba, std::uint32_t blocks,
             std::uint32_t timeout, std::uint32_t dev);
  Status r12(Ref pBuf, std::uint64_t lba, std::uint32_t blocks, std::uint32_t timeout, std::uint32_t dev);
  Status rb(std::uint8_t mode, std::uint8_t bufId, std::uint32_t offset, Ref pBuf, std::uint32_t bufSize,
            std::uint32_t timeout, std::uint32_t dev);
  Status rab(std::uint64_t lba, std::uint32_t timeout, std::uint32_t dev);
  Status rabs(Ref pBuf, std::uint64_t lba, std::uint32_t blocks, std::uint32_t timeout, std::uint32_t dev);
  Status tur(std::uint32_t timeout, std::uint32_t dev);
  Status w6(Ref pBuf, std::uint64_t lba, std::uint32_t blocks, std::uint32_t timeout, std::uint32_t dev);
  Status w10(Ref pBuf, std::uint64_t lba, std::uint32_t blocks, std::uint32_t timeout, std::uint32_t dev);
  Status w12(Ref pBuf, std::uint64_t lba, std::uint32_t blocks, std::uint32_t timeout, std::uint32_t dev);
  Status wb(std::uint8_t mode, std::uint8_t bufId, std::uint32_t offset, Ref pBuf, std::uint32_t bufSize,
            std::uint32_t timeout, std::uint32_t dev);
  Status logsense(bool ppc, bool sp, std::uint8_t pageControl, std::uint8_t pageCode, std::uint16_t paramPointer,
                  Ref pBuf, std::uint32_t bufSize, std::uint32_t timeout, std::uint32_t dev);
  Status logselect(bool pcr, bool sp, std::uint8_t pageControl, std::uint8_t paramLength, Ref pBuf,
                   std::uint32_t bufSize, std::uint32_t timeout, std::uint32_t dev);
  Status modesense6(std::uint8_t pageCode, std::uint8_t allocationLength, std::uint8_t subPageCode, std::uint8_t dbd,
                    std::uint8_t pageControl, Ref pBuf, std::uint32_t bufSize, std::uint32_t timeout,
                    std::uint32_t dev);
  Status modeselect6(std::uint8_t parameterListLen, std::uint8_t pf, std::uint8_t sp, Ref pBuf, std::uint32_t bufSize,
                     std::uint32_t timeout, std::uint32_t dev);
  Status modesense10(std::uint8_t pageCode, std::uint16_t allocationLength, std::uint8_t subPageCode,
                     std::uint8_t dbd, std::uint8_t llbaa, std::uint8_t pageControl, Ref pBuf, std::uint32_t bufSize,
                     std::uint32_t timeout, std::uint32_t dev);
  Status modeselect10(std::uint16_t parameterListLen, std::uint8_t pf, std::uint8_t sp, Ref pBuf,
                      std::uint32_t bufSize, std::uint32_t timeout, std::uint32_t dev);

  // The constants the SCSI plug-ins register (tests compare them with the listings).
  static std::span<const ConstantTableEntry> scsiConstantRows();

 protected:
  // One command's record with the device it goes to. `code` is the first parameter
  // fault met (0 when the parameters could be taken).
  struct Call {
    QyrDIF::ScsiLbaCommandRecord record;
    std::shared_ptr<QyrDIF::CScsi> target;
    std::uint32_t code = 0;
  };

  // The SCSI target of a device; an index beyond the list (or a dropped node) prints
  // "Device index out of range!" when asked to report and throws 14.
  std::shared_ptr<QyrDIF::CScsi> scsiTargetAt(std::uint32_t index, bool report);
  // Stores the record's status, CDB length and sense length in the variables; a
  // failure is printed, counted and offered to EHscsi. The plug-in error to answer.
  virtual std::uint32_t reportScsiError(const std::string& label, std::uint32_t code,
                                        const QyrDIF::ScsiCommandRecord& record);
  virtual std::uint32_t handleScsiError(const QyrDIF::ScsiCommandRecord& record, std::uint32_t code,
                                        std::uint32_t plugInError, const std::string& text);
  // The dumps: 0, or 14 when there is nothing to dump.
  std::uint32_t printCdbAndSense(const QyrDIF::ScsiCommandRecord& record);
  std::uint32_t printSense(const QyrDIF::ScsiCommandRecord& record);
  std::uint32_t printCdb(const QyrDIF::ScsiCommandRecord& record);
  std::uint32_t hexDump(const std::uint8_t* data, std::uint32_t length);

  // The common parameters of the block, device and buffer commands.
  Call blockParameters(const Ref& buffer, std::uint64_t lba, std::uint32_t blocks, std::uint32_t timeout,
                       std::uint32_t dev);
  Call deviceParameters(std::uint64_t lba, std::uint32_t timeout, std::uint32_t dev);
  Call bufferParameters(const Ref& buffer, std::uint32_t bufSize, std::uint32_t timeout, std::uint32_t dev);

  // The SCSI list, kept beside the disk plug-in's.
  void clearDerivedLists(std::size_t room) override;
  void appendToDerivedLists(const std::shared_ptr<QyrDIF::CTarget>& target) override;
  // SCSI drives show at most FFFFFFFFh, as READ CAPACITY (10) reports them.
  std::uint64_t maxLbaOf(const QyrDIF::CTarget& target) const override;

  std::vector<std::weak_ptr<QyrDIF::CScsi>> scsiTargetList;

 private:
  struct Rows;

  // A fresh record of a device command: no data, the CDB and sense buffers, the
  // time-out, status 0 until something is sent.
  QyrDIF::ScsiLbaCommandRecord newRecord(std::uint32_t timeout);
  // Takes the target of `dev` into the call, or "dev out of range!" and 14.
  void takeDevice(Call& call, std::uint32_t dev);
  // The bytes a buffer argument offers when they hold `wanted`: the value stack's
  // checked buffer pop (error 3 too small, 4 no variable).
  static std::span<std::uint8_t> takeBuffer(const Ref& buffer, std::uint64_t wanted, std::uint32_t& stackError);
  // After a parameter fault: "SCSI PopParms failed!" and the fault.
  std::uint32_t paramsFailed(std::uint32_t code);
  // A value the CDB cannot carry: the message and 14, nothing sent.
  std::uint32_t refuse(const std::string& message);
  // Checks what a READ or WRITE of that CDB length carries: 0, or the refusal.
  std::uint32_t checkBlockRange(std::uint32_t cdbLength, std::uint64_t lba, std::uint32_t blocks);
  // The status cell and the plug-in error of a command the target ran.
  Status finish(const std::string& label, std::uint32_t code, const QyrDIF::ScsiCommandRecord& record);
  Status blockRead(std::uint32_t cdbLength, const Ref& buffer, std::uint64_t lba, std::uint32_t blocks,
                   std::uint32_t timeout, std::uint32_t dev, const char* label, bool fua = false, bool relAddr = false,
                   bool dpo = false);
  Status blockWrite(std::uint32_t cdbLength, const Ref& buffer, std::uint64_t lba, std::uint32_t blocks,
                    std::uint32_t timeout, std::uint32_t dev, const char* label);
  Status bufferTransfer(bool write, std::uint8_t mode, std::uint8_t bufId, std::uint32_t offset, const Ref& buffer,
                        std::uint32_t bufSize, std::uint32_t timeout, std::uint32_t dev, const char* label);
  void transferBlocks(bool write, CDataPtr<unsigned char>& pBuf, std::uint64_t lba, unsigned int blocks,
                      unsigned int blockSize, unsigned int timeout, unsigned int dev);

  VarBuffer<unsigned char> senseBuffer_;
  VarValueCallback<unsigned int> senseBufferLength_;
  VarValueCallback<unsigned int> senseLengthReturned_;
  VarBuffer<unsigned char> cdb_;
  VarValueCallback<unsigned int> cdbLength_;
  VarBuffer<unsigned char> returnedCdb_;
  VarValueCallback<unsigned int> returnedCdbAllocation_;
  VarValueCallback<unsigned int> returnedCdbLength_;
  VarValueCallback<unsigned char> scsiStatus_;
};
