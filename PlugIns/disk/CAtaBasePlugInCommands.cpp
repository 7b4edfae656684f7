// The ATA commands of the ATA plug-in base. Each takes its arguments, checks them
// (device, register form, buffer) before anything is sent, fills the record, runs
// its target operation and hands a failure to reportAtaError; its value is the
// result code.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "PlugIns/disk/CAtaBasePlugIn.h"

using namespace QyrDIF;

namespace {

constexpr const char* kInsufficient = "Insufficient buffer size for command requested!\n";
constexpr std::int32_t kArgumentFailureOfData = ATA_FATAL_ERROR;  // the value of a refused LBA data command

// These limits are exclusive: the callers refuse with lba >= limit, so the highest 28-bit LBA that
// passes is 268435455 (2^28 - 1). The 64-bit literal matters, since shifting a 32-bit 1 by 36 or
// 48 would be undefined.
constexpr std::uint64_t kLimit28 = std::uint64_t{1} << 28;
constexpr std::uint64_t kLimit36 = std::uint64_t{1} << 36;
constexpr std::uint64_t kLimit48 = std::uint64_t{1} << 48;

// Any width other than 28 or 36 is treated as 48, here and in lbaLimit. The two must keep the same
// mapping, or a refusal would name a limit other than the one that was tested.
const char* lbaMessage(int bits) {
  return bits == 28 ? "LBA exceeds 28 bit limit!\n" : bits == 36 ? "LBA exceeds 36 bit limit!\n"
                                                                 : "LBA exceeds 48 bit limit!\n";
}
std::uint64_t lbaLimit(int bits) { return bits == 28 ? kLimit28 : bits == 36 ? kLimit36 : kLimit48; }

}  // namespace

// ---- common parts --------------------------------------------------------------------------------

ePlugInError CAtaBasePlugIn::refuse(const char* message, ePlugInError code) {
  // Printing and returning the code in one call lets a check leave with a single return statement.
  // A caller that passes no code gets the default set in the declaration.
  printGlobalMessage(message);
  return code;
}

// The target list holds weak references, so a device may be gone although its index is in range;
// both cases give the same message and a null result. The returned shared_ptr keeps the target
// alive for the whole command, so callers hold it in a local variable until they have finished.
std::shared_ptr<CAta> CAtaBasePlugIn::deviceFor(std::uint32_t dev) {
  std::shared_ptr<CAta> target = dev < ataTargetList.size() ? ataTargetList[dev].lock() : nullptr;
  if (!target) {
    printGlobalMessage("Invalid device requested!\n");
    return nullptr;
  }
  // Set only once the device is known to exist, so an invalid number leaves the earlier value. It
  // is set before the caller's later checks, so a command refused for its LBA or its buffer has
  // already changed it.
  addressedDevice_ = dev;
  return target;
}

// The record owns no register memory. Both spans point into the members stfr_ and rtfr_, so all
// commands share one pair of task files, and a new command may overwrite the registers of the one
// before. readMax depends on this when it decodes its answer from rtfr_. The data fields are left
// for the caller to fill.
AtaCommandRecord CAtaBasePlugIn::newRecord(std::uint32_t timeout) const {
  AtaCommandRecord record;
  record.sentTaskFile =
      std::span<std::uint8_t>(static_cast<std::uint8_t*>(const_cast<VarBuffer<unsigned char>&>(stfr_).elementAddress(0)),
                              kTfrBytes);
  record.returnedTaskFile =
      std::span<std::uint8_t>(static_cast<std::uint8_t*>(const_cast<VarBuffer<unsigned char>&>(rtfr_).elementAddress(0)),
                              kTfrBytes);
  record.timeoutSeconds = timeout;
  return record;
}

// The data buffer of a command that moves `needed` bytes: the record takes the
// buffer's real size as its capacity. 0, or the refusal (nothing is sent then).
ePlugInError CAtaBasePlugIn::takeData(const Ref& buffer, std::uint64_t needed, std::uint32_t length,
                                      AtaCommandRecord& record) {
  // Three cases are told apart: a reference that names nothing is refused as a bad pointer, a
  // named one without memory counts as zero bytes, and a real one offers its full size. A request
  // for zero bytes therefore passes with an empty buffer.
  const ReferencedBytes bytes = buffer.bytes();
  if (!bytes.named) return refuse("Invalid buffer pointer!\n");
  const std::uint32_t available = bytes.data != nullptr ? bytes.size : 0;
  // The comparison is in 64 bits and comes before length is used. Callers may have cut the same
  // product to 32 bits for length, but a product too large for that also exceeds available and is
  // refused here, so a cut length is never stored.
  if (needed > available) return refuse(kInsufficient, PLUGIN_INSUFFICIENT_BUFFER);
  // The span covers the whole script buffer, not just the part to be moved; transferLength carries
  // the amount. The record borrows this memory, so the script's buffer must outlive the command.
  record.dataBuffer = std::span<std::uint8_t>(bytes.data, available);
  record.bufferSize = available;
  record.transferLength = length;
  return PLUGIN_NO_ERROR;
}

// Turns an ATA code into the script's result. Success is a plain 0. A failure keeps the ATA code
// as the value and adds the verdict of reportAtaError as the plug-in code, so the two answers stay
// separate. cmdType tells the report which register form the command used.
CAtaBasePlugIn::Value CAtaBasePlugIn::finish(std::uint32_t code, const AtaCommandRecord& record,
                                             std::uint32_t cmdType) {
  if (code == ATA_NO_ERROR) return Value(0);
  return Value(static_cast<std::int32_t>(code), static_cast<ePlugInError>(reportAtaError(code, record, cmdType)));
}

// ---- family 1: raw task files ----------------------------------------------------------------------

CAtaBasePlugIn::Value CAtaBasePlugIn::raw(const std::uint8_t* registers, std::uint32_t tfrType, bool send48,
                                          std::int32_t dataMode, std::int32_t protocol, std::uint32_t blocks,
                                          std::uint32_t blockSize, const Ref& pBuf, std::uint32_t timeout,
                                          std::uint32_t dev) {
  // send48 asks for this treatment, where a count of 0 stands for 65536: with 512-byte blocks, a
  // data request then needs 33554432 bytes. The other callers pass false, and their count is used
  // as given. The count registers are not touched here; blocks feeds the length and reserved[0],
  // while the registers come from the caller's array.
  if (send48) {
    if (blocks == 0) blocks = 65536;
    if (blocks > 65536) return Value(0, refuse("Block count exceeds 48 bit limit!\n"));
  }
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(0, PLUGIN_ILLEGAL_PARAMETER);
  std::uint32_t protocolCode = ATA_PROTOCOL_NON_DATA;
  // The protocol argument is looked at only when data is to move. A non-data request accepts any
  // protocol value and goes out as ATA_PROTOCOL_NON_DATA. Values 2 and 3 both select DMA.
  if (dataMode != static_cast<std::int32_t>(ATA_NODATA)) {
    if (protocol == 1)
      protocolCode = ATA_PROTOCOL_PIO;
    else if (protocol == 2 || protocol == 3)
      protocolCode = ATA_PROTOCOL_DMA;
    else
      return Value(0, refuse("Illegal Protocol.  Must be set to PIO, DMA, or NODATA.\n"));
  }
  // A null buffer is no buffer here: a non-data request takes none.
  const ReferencedBytes bytes = pBuf.bytes();
  const std::uint32_t available = bytes.named && bytes.data != nullptr ? bytes.size : 0;
  // The length stays 0 unless the mode is data in or data out, so a non-data request passes
  // without a buffer whatever block count and size it was given.
  std::uint64_t length = 0;
  if (dataMode == static_cast<std::int32_t>(ATA_DATAIN) || dataMode == static_cast<std::int32_t>(ATA_DATAOUT)) {
    // Widened before multiplying: 65536 blocks of 65536 bytes make 2^32, which would wrap to 0 in
    // 32 bits and pass the size test. Once the test has passed, the length fits the 32-bit
    // transferLength below.
    length = std::uint64_t{blocks} * blockSize;
    if (length > available) return Value(0, refuse(kInsufficient, PLUGIN_INSUFFICIENT_BUFFER));
  }
  AtaRequest request;
  request.size = kAtaRequestSize;
  request.direction = static_cast<std::uint32_t>(dataMode);
  // Assigns just the AtaCommandRecord part of the request's record, so the register spans and the
  // timeout come from newRecord and anything the derived type adds stays as constructed. It must
  // come before the buffer fields are set, because it overwrites them.
  static_cast<AtaCommandRecord&>(request.record) = newRecord(timeout);
  if (bytes.named && bytes.data != nullptr) request.record.dataBuffer = std::span<std::uint8_t>(bytes.data, bytes.size);
  request.record.bufferSize = available;
  request.record.transferLength = static_cast<std::uint32_t>(length);
  // Copies exactly kTfrBytes, so registers must point to at least that many. send28 and send48
  // check the script buffer's size for this reason; cmd28 and cmd48 pass an AtaRegisters array of
  // their own.
  std::copy_n(registers, kTfrBytes, request.registers.begin());
  request.protocol = protocolCode;
  request.tfrType = tfrType;
  request.reserved[0] = blocks;
  const std::uint32_t code = target->executeAndDecode(request);
  // These never stop the script: the failure is reported, its verdict dropped.
  if (code != ATA_NO_ERROR) reportAtaError(code, request.record, tfrType);
  // The ATA code is returned without a plug-in code, unlike finish, so a script that uses these
  // commands has to look at the value itself to notice a drive error.
  return Value(static_cast<std::int32_t>(code));
}

CAtaBasePlugIn::Value CAtaBasePlugIn::send28(Ref ptfr, std::int32_t dataMode, std::int32_t protocol,
                                             std::uint32_t blocks, std::uint32_t blockSize, Ref pBuf,
                                             std::uint32_t timeout, std::uint32_t dev) {
  // The script supplies the complete register image, in the index order of the ATA_REG_ constants
  // that cmd28 uses. A longer buffer is accepted and its extra bytes are ignored.
  const ReferencedBytes task = ptfr.bytes();
  if (!task.named || task.data == nullptr) return Value(0, refuse("Invalid buffer pointer!\n"));
  if (task.size < kTfrBytes) return Value(0, refuse(kInsufficient));
  return raw(task.data, TFR28, false, dataMode, protocol, blocks, blockSize, pBuf, timeout, dev);
}

CAtaBasePlugIn::Value CAtaBasePlugIn::send48(Ref ptfr, std::int32_t dataMode, std::int32_t protocol,
                                             std::uint32_t blocks, std::uint32_t blockSize, Ref pBuf,
                                             std::uint32_t timeout, std::uint32_t dev) {
  // This runs before the task file is looked at, so with both a bad count and a bad pointer the
  // count is what gets reported. The same limit in raw comes after 0 has been replaced by 65536.
  if (blocks > 65536) return Value(0, refuse("Block count exceeds 48 bit limit!\n"));
  const ReferencedBytes task = ptfr.bytes();
  if (!task.named || task.data == nullptr) return Value(0, refuse("Invalid buffer pointer!\n"));
  if (task.size < kTfrBytes) return Value(0, refuse(kInsufficient));
  return raw(task.data, TFR48, true, dataMode, protocol, blocks, blockSize, pBuf, timeout, dev);
}

CAtaBasePlugIn::Value CAtaBasePlugIn::cmd28(std::uint8_t ft, std::uint8_t sc, std::uint8_t llo, std::uint8_t lmid,
                                            std::uint8_t lhi, std::uint8_t dh, std::uint8_t command,
                                            std::int32_t dataMode, std::int32_t protocol, std::uint32_t blocks,
                                            std::uint32_t blockSize, Ref pBuf, std::uint32_t timeout,
                                            std::uint32_t dev) {
  // Zeroed first, so the registers that a 28-bit command does not name, such as the extended LBA
  // and count bytes, go out as 0 and not as stack contents.
  AtaRegisters r{};
  r[ATA_REG_COMMAND] = command;
  r[ATA_REG_FEATURES] = ft;
  r[ATA_REG_LBA_LOW] = llo;
  r[ATA_REG_LBA_MID] = lmid;
  r[ATA_REG_LBA_HIGH] = lhi;
  r[ATA_REG_DEVICE] = dh;
  r[ATA_REG_COUNT] = sc;
  Value value = raw(r.data(), TFR28, false, dataMode, protocol, blocks, blockSize, pBuf, timeout, dev);
  return value;
}

CAtaBasePlugIn::Value CAtaBasePlugIn::cmd48(std::uint8_t ft, std::uint8_t sc, std::uint8_t sce, std::uint8_t llo,
                                            std::uint8_t lmid, std::uint8_t lhi, std::uint8_t lloe,
                                            std::uint8_t lmide, std::uint8_t lhie, std::uint8_t dh,
                                            std::uint8_t command, std::int32_t dataMode, std::int32_t protocol,
                                            std::uint32_t blocks, std::uint32_t blockSize, Ref pBuf,
                                            std::uint32_t timeout, std::uint32_t dev) {
  // The extended bytes hold the upper halves of their fields. LBA 0x010203040506, for example, is
  // passed as lhie 01, lmide 02, lloe 03, lhi 04, lmid 05 and llo 06.
  AtaRegisters r{};
  r[ATA_REG_COMMAND] = command;
  r[ATA_REG_FEATURES] = ft;
  r[ATA_REG_LBA_LOW] = llo;
  r[ATA_REG_LBA_MID] = lmid;
  r[ATA_REG_LBA_HIGH] = lhi;
  r[ATA_REG_DEVICE] = dh;
  r[ATA_REG_LBA_LOW_EXT] = lloe;
  r[ATA_REG_LBA_MID_EXT] = lmide;
  r[ATA_REG_LBA_HIGH_EXT] = lhie;
  r[ATA_REG_COUNT] = sc;
  r[ATA_REG_COUNT_EXT] = sce;
  // The false leaves the block count as given, so a count of 0 asks for no buffer space here,
  // whereas send48 turns it into 65536.
  return raw(r.data(), TFR48, false, dataMode, protocol, blocks, blockSize, pBuf, timeout, dev);
}

// ---- family 2: the LBA data commands -------------------------------------------------------------

CAtaBasePlugIn::Value CAtaBasePlugIn::runLbaData(DataOperation operation, int bits, bool stamp, std::uint64_t lba,
                                                 std::uint32_t blocks, std::uint32_t blockSize, const Ref& pBuf,
                                                 std::uint32_t timeout, std::uint32_t dev) {
  // Common path of the LBA data commands; the caller supplies the target operation, the address
  // width and whether the command may stamp its buffer. All refusals come before the stamp and the
  // record, so a refused command leaves the script's buffer unchanged. Each refusal returns
  // kArgumentFailureOfData as its value, where the other families return 0.
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(kArgumentFailureOfData, PLUGIN_ILLEGAL_PARAMETER);
  // Only 48-bit commands count as wide. A 36-bit command has its own LBA limit but shares the
  // 256-block limit and the TFR28 register form with the 28-bit ones.
  const bool wide = bits == 48;
  const std::uint32_t limit = wide ? 65536 : 256;
  // A zero count means the maximum, as in the ATA count registers: 256 blocks, or 65536 when wide.
  // With 512-byte blocks, a 28-bit command with count 0 therefore needs a buffer of 131072 bytes.
  std::uint32_t count = blocks == 0 ? limit : blocks;
  if (count > limit)
    return Value(kArgumentFailureOfData,
                 refuse(wide ? "Block count exceeds 48 bit limit!\n" : "Block count exceeds 28 bit limit!\n"));
  if (lba >= lbaLimit(bits)) return Value(kArgumentFailureOfData, refuse(lbaMessage(bits)));
  const ReferencedBytes bytes = pBuf.bytes();
  if (!bytes.named) return Value(kArgumentFailureOfData, refuse("Invalid buffer pointer!\n"));
  const std::uint32_t available = bytes.data != nullptr ? bytes.size : 0;
  // In 64 bits: a count times a block size never wraps to a small length.
  const std::uint64_t needed = std::uint64_t{count} * blockSize;
  if (needed > available) return Value(kArgumentFailureOfData, refuse(kInsufficient, PLUGIN_INSUFFICIENT_BUFFER));
  const std::span<std::uint8_t> data(bytes.data, available);
  if (stamp && lbaPatternOn()) stampLbaPattern(data, blocks, blockSize, lba);
  AtaBlockRecord record;
  // The base part is assigned first because it replaces the data fields as well; the buffer,
  // length and block fields below would be lost if they were set before it.
  static_cast<AtaCommandRecord&>(record) = newRecord(timeout);
  record.dataBuffer = data;
  // The cast loses nothing: needed is no larger than available, which is a 32-bit size.
  record.transferLength = static_cast<std::uint32_t>(needed);
  record.bufferSize = available;
  record.lba = lba;
  record.blockCount = count;
  // The operation runs before finish is entered, and finish takes the record by reference, so a
  // failure is reported from the record as the target left it. The retries_ setting is read at
  // each call, so a change made by the script applies from the next command on.
  return finish(operation(*target, record, retries_.getRaw() != 0), record, wide ? TFR48 : TFR28);
}

// ---- family 3: read verify --------------------------------------------------------------------------

CAtaBasePlugIn::Value CAtaBasePlugIn::verify(bool wide, std::uint64_t lba, std::uint32_t blocks,
                                             std::uint32_t blockSize, std::uint32_t timeout, std::uint32_t dev) {
  // Needs no data buffer, so the checks are just device, LBA and count. A refusal returns the
  // value 0 with a plug-in code, which means a caller cannot tell refusal from success by the
  // value alone.
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(0, PLUGIN_ILLEGAL_PARAMETER);
  if (lba >= (wide ? kLimit48 : kLimit28)) return Value(0, refuse(lbaMessage(wide ? 48 : 28)));
  // The count registers carry no more: a larger count is refused, never cut.
  const std::uint32_t limit = wide ? 65536 : 256;
  if (blocks > limit)
    return Value(0, refuse(wide ? "Block count exceeds 48 bit limit!\n" : "Block count exceeds 28 bit limit!\n"));
  AtaBlockRecord record;
  static_cast<AtaCommandRecord&>(record) = newRecord(timeout);
  // No data moves: the length is what the drive checks, counted as read.
  const std::uint64_t length = std::uint64_t{blocks == 0 ? limit : blocks} * blockSize;
  // Held at the 32-bit maximum, since no buffer size bounds the product here: 65536 blocks of
  // 65536 bytes would otherwise be stored as length 0. A count of 0 is measured as the full limit.
  record.transferLength = record.bufferSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 0xFFFFFFFFu));
  record.lba = lba;
  // The count goes on as the script gave it, with 0 still 0, while the length above has already
  // been worked out for the full 256 or 65536 blocks. runLbaData differs: it stores the replaced
  // count.
  record.blockCount = blocks;
  const std::uint32_t code = wide ? target->readVerifyExt(record) : target->readVerify(record, true);
  return finish(code, record, wide ? TFR48 : TFR28);
}

CAtaBasePlugIn::Value CAtaBasePlugIn::rv28(std::uint64_t lba, std::uint32_t blocks, std::uint32_t blockSize,
                                           std::uint32_t timeout, std::uint32_t dev) {
  return verify(false, lba, blocks, blockSize, timeout, dev);
}

CAtaBasePlugIn::Value CAtaBasePlugIn::rv48(std::uint64_t lba, std::uint32_t blocks, std::uint32_t blockSize,
                                           std::uint32_t timeout, std::uint32_t dev) {
  return verify(true, lba, blocks, blockSize, timeout, dev);
}

// ---- family 4: one sector -----------------------------------------------------------------------------

CAtaBasePlugIn::Value CAtaBasePlugIn::runSector(SectorOperation operation, const Ref& pBuf, std::uint32_t timeout,
                                                std::uint32_t dev) {
  // Serves the commands that move exactly one sector, in either direction; the member pointer
  // decides which one. A larger buffer is accepted, but the transfer length stays kSectorBytes.
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(0, PLUGIN_ILLEGAL_PARAMETER);
  AtaCommandRecord record = newRecord(timeout);
  if (const ePlugInError refused = takeData(pBuf, kSectorBytes, kSectorBytes, record); refused != PLUGIN_NO_ERROR)
    return Value(0, refused);
  // The raw pointer is needed because shared_ptr has no ->* operator; target still owns the object
  // during the call.
  return finish((target.get()->*operation)(record), record, TFR28);
}

// ---- family 5 and 6: non-data and the timers -------------------------------------------------------

CAtaBasePlugIn::Value CAtaBasePlugIn::runNonData(SectorOperation operation, std::uint32_t timeout, std::uint32_t dev) {
  // The record carries no data buffer, so an operation passed here must be one that moves no data.
  // Only the device is checked before it is sent.
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(0, PLUGIN_ILLEGAL_PARAMETER);
  AtaCommandRecord record = newRecord(timeout);
  return finish((target.get()->*operation)(record), record, TFR28);
}

CAtaBasePlugIn::Value CAtaBasePlugIn::recal(std::uint32_t timeout, std::uint32_t dev) {
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(0, PLUGIN_ILLEGAL_PARAMETER);
  AtaCommandRecord record = newRecord(timeout);
  const std::uint32_t code = target->recalibrate(record);
  // Done before finish, so the script's LBA variable is already 0 when a failure is reported. An
  // invalid device returns earlier and leaves the variable alone.
  varLba.setRaw(0);  // whatever the drive answered
  return finish(code, record, TFR28);
}

CAtaBasePlugIn::Value CAtaBasePlugIn::stby(std::uint32_t timePeriod, std::uint32_t timeout, std::uint32_t dev) {
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(0, PLUGIN_ILLEGAL_PARAMETER);
  AtaCommandRecord record = newRecord(timeout);
  // The target takes the period as a single byte, so values from 0 to 255 arrive unchanged. The
  // number is handed on as it is, with no conversion to seconds.
  return finish(target->standby(record, static_cast<std::uint8_t>(timePeriod)), record, TFR28);
}

CAtaBasePlugIn::Value CAtaBasePlugIn::idle(std::uint32_t timePeriod, std::uint32_t timeout, std::uint32_t dev) {
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(0, PLUGIN_ILLEGAL_PARAMETER);
  AtaCommandRecord record = newRecord(timeout);
  return finish(target->idle(record, static_cast<std::uint8_t>(timePeriod)), record, TFR28);
}

// ---- family 7: LBA non-data ------------------------------------------------------------------------

CAtaBasePlugIn::Value CAtaBasePlugIn::lbaNonData(int which, std::uint64_t lba, std::uint32_t timeout,
                                                 std::uint32_t dev) {
  // The selector which is 0 for seek, 1 for setMax and 2 for setMaxExt. Only 2 uses the 48-bit
  // limit and the TFR48 report, so LBA 268435456 is refused for 0 and 1 but accepted for 2.
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(0, PLUGIN_ILLEGAL_PARAMETER);
  const bool wide = which == 2;
  if (lba >= (wide ? kLimit48 : kLimit28)) return Value(0, refuse(lbaMessage(wide ? 48 : 28)));
  AtaLbaRecord record;
  // The LBA is stored after this assignment because it belongs to the derived record, which
  // newRecord does not fill.
  static_cast<AtaCommandRecord&>(record) = newRecord(timeout);
  record.lba = lba;
  const std::uint32_t code = which == 0 ? target->seek(record) : which == 1 ? target->setMax(record)
                                                                            : target->setMaxExt(record);
  return finish(code, record, wide ? TFR48 : TFR28);
}

CAtaBasePlugIn::Value CAtaBasePlugIn::seek(std::uint64_t lba, std::uint32_t timeout, std::uint32_t dev) {
  return lbaNonData(0, lba, timeout, dev);
}
CAtaBasePlugIn::Value CAtaBasePlugIn::setmax28(std::uint64_t lba, std::uint32_t timeout, std::uint32_t dev) {
  return lbaNonData(1, lba, timeout, dev);
}
CAtaBasePlugIn::Value CAtaBasePlugIn::setmax48(std::uint64_t lba, std::uint32_t timeout, std::uint32_t dev) {
  return lbaNonData(2, lba, timeout, dev);
}

// ---- family 8: security with a password --------------------------------------------------------------

CAtaBasePlugIn::Value CAtaBasePlugIn::securityCommand(int which, std::uint8_t identifier, std::uint8_t second,
                                                      std::uint8_t third, const Ref& password,
                                                      std::uint32_t timeout, std::uint32_t dev) {
  // The meaning of second and third depends on which: erase reads second as a yes or no mode, set
  // password reads second as the level and third as the master password revision, and unlock and
  // disable use neither, so their wrappers pass 0.
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(0, PLUGIN_ILLEGAL_PARAMETER);
  AtaCommandRecord record = newRecord(timeout);
  // A whole sector of buffer is demanded although the password field is much shorter, because the
  // transfer itself is one sector. A script that passes just a 32-byte buffer is refused with
  // PLUGIN_INSUFFICIENT_BUFFER.
  if (const ePlugInError refused = takeData(password, kSectorBytes, kSectorBytes, record); refused != PLUGIN_NO_ERROR)
    return Value(0, refused);
  // The password field is 32 bytes: the buffer's first 32 go, never more.
  const std::span<const std::uint8_t> field = record.dataBuffer.first(CAta::kPasswordBytes);
  std::uint32_t code = ATA_FATAL_ERROR;
  switch (which) {
    case 0: code = target->securityEraseUnit(record, identifier, second != 0, field, CAta::kPasswordBytes); break;
    case 1: code = target->securityUnlock(record, identifier, field, CAta::kPasswordBytes); break;
    case 2: code = target->securityDisablePassword(record, identifier, field, CAta::kPasswordBytes); break;
    // Set password is the default branch, reached with 3 from secSetPassword. A new command needs
    // its own case above, or it would set a password on the drive.
    default:
      code = target->securitySetPassword(record, identifier, second, field, CAta::kPasswordBytes, third);
      break;
  }
  return finish(code, record, TFR28);
}

CAtaBasePlugIn::Value CAtaBasePlugIn::secErase(std::uint8_t compareUserOrMaster, std::uint8_t eraseMode, Ref password,
                                               std::uint32_t timeout, std::uint32_t dev) {
  return securityCommand(0, compareUserOrMaster, eraseMode, 0, password, timeout, dev);
}
CAtaBasePlugIn::Value CAtaBasePlugIn::secUnlock(std::uint8_t compareUserOrMaster, Ref password, std::uint32_t timeout,
                                                std::uint32_t dev) {
  return securityCommand(1, compareUserOrMaster, 0, 0, password, timeout, dev);
}
CAtaBasePlugIn::Value CAtaBasePlugIn::secDisablePassword(std::uint8_t compareUserOrMaster, Ref password,
                                                         std::uint32_t timeout, std::uint32_t dev) {
  return securityCommand(2, compareUserOrMaster, 0, 0, password, timeout, dev);
}
CAtaBasePlugIn::Value CAtaBasePlugIn::secSetPassword(std::uint8_t compareUserOrMaster, std::uint8_t securityLevel,
                                                     std::uint8_t masterPassRev, Ref password, std::uint32_t timeout,
                                                     std::uint32_t dev) {
  return securityCommand(3, compareUserOrMaster, securityLevel, masterPassRev, password, timeout, dev);
}

// ---- family 9: single commands --------------------------------------------------------------------------

CAtaBasePlugIn::Value CAtaBasePlugIn::setf(std::uint8_t ft, std::uint8_t sc, std::uint8_t llo, std::uint8_t lmid,
                                           std::uint8_t lhi, std::uint32_t timeout, std::uint32_t dev) {
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(0, PLUGIN_ILLEGAL_PARAMETER);
  AtaCommandRecord record = newRecord(timeout);
  // The target takes the LBA bytes from high to low, the reverse of the script's order. All three
  // are std::uint8_t, so the compiler would not notice a swap.
  return finish(target->setFeatures(record, ft, sc, lhi, lmid, llo), record, TFR28);
}

CAtaBasePlugIn::Value CAtaBasePlugIn::dcoactive(std::uint32_t timeout, std::uint32_t dev) {
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(0, PLUGIN_ILLEGAL_PARAMETER);
  // The identify data goes to a local sector, so the script needs no buffer. The record's span
  // points to this array, which must stay in scope until a failure has been reported.
  std::array<std::uint8_t, kSectorBytes> id{};
  AtaCommandRecord record = newRecord(timeout);
  record.dataBuffer = id;
  record.bufferSize = record.transferLength = kSectorBytes;
  const std::uint32_t code = target->identifyDevice(record);
  // Failed: the code, not a word of a buffer the drive never filled.
  if (code != ATA_NO_ERROR) return finish(code, record, TFR28);
  // Bytes 272 and 273 form a little-endian word, and the mask keeps its bit 14. The value is
  // therefore 0 or 16384, not 0 or 1: bytes 00 and 40 give 0x4000, while 00 and 80 give 0.
  return Value(static_cast<std::int32_t>((id[272] | id[273] << 8) & 0x4000));
}

CAtaBasePlugIn::Value CAtaBasePlugIn::getChannelUdmaMode(std::uint32_t dev) {
  if (!deviceFor(dev)) return Value(0, PLUGIN_ILLEGAL_PARAMETER);
  return Value(0);
}

CAtaBasePlugIn::Value CAtaBasePlugIn::download(std::uint32_t subcommand, std::uint32_t blocks, std::uint32_t blockSize,
                                               Ref pBuf, std::uint32_t timeout, std::uint32_t dev) {
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(0, PLUGIN_ILLEGAL_PARAMETER);
  // The buffer must hold blocks times blockSize bytes, worked out in 64 bits. The count is not
  // replaced when it is 0, so 0 asks for no data at all.
  const std::uint64_t needed = std::uint64_t{blocks} * blockSize;
  AtaCommandRecord record = newRecord(timeout);
  if (const ePlugInError refused = takeData(pBuf, needed, static_cast<std::uint32_t>(needed), record);
      refused != PLUGIN_NO_ERROR)
    return Value(0, refused);
  // A count beyond 16 bits no longer matches the length: the target refuses it (6).
  return finish(target->downloadMicrocode(record, static_cast<std::uint8_t>(subcommand),
                                          static_cast<std::uint16_t>(blocks)),
                record, TFR28);
}

CAtaBasePlugIn::Value CAtaBasePlugIn::readMax(bool wide, const Ref& lba, std::uint32_t timeout, std::uint32_t dev) {
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(0, PLUGIN_ILLEGAL_PARAMETER);
  // The script's variable is checked before the command is sent, so the drive is not asked when
  // there is nowhere to put the answer. The result takes 8 bytes for both widths.
  const ReferencedBytes bytes = lba.bytes();
  if (!bytes.named) return Value(0, refuse("Invalid buffer pointer!\n"));
  if (bytes.data == nullptr || bytes.size < 8) return Value(0, refuse(kInsufficient, PLUGIN_INSUFFICIENT_BUFFER));
  AtaCommandRecord record = newRecord(timeout);
  const std::uint32_t code = wide ? target->readNativeMaxExt(record) : target->readNativeMax(record);
  Value value = finish(code, record, wide ? TFR48 : TFR28);
  if (value.code() != PLUGIN_NO_ERROR) return value;
  // The answer is in the registers, not in a data buffer. rtfr_ is the memory that newRecord gave
  // the record as returnedTaskFile, so it must be read before another command reuses it.
  const auto* r = static_cast<const std::uint8_t*>(rtfr_.elementAddressConst(0));
  std::uint64_t max = 0;
  if (wide)
    max = std::uint64_t{r[8]} << 40 | std::uint64_t{r[7]} << 32 | std::uint64_t{r[6]} << 24 |
          std::uint64_t{r[4]} << 16 | std::uint64_t{r[3]} << 8 | r[2];
  else
    max = std::uint64_t{r[5] & 0x0Fu} << 24 | std::uint64_t{r[4]} << 16 | std::uint64_t{r[3]} << 8 | r[2];
  // Copied bytewise because the script's buffer need not be aligned for a 64-bit access. The value
  // is stored in the byte order of the host.
  std::memcpy(bytes.data, &max, sizeof max);
  return value;
}

CAtaBasePlugIn::Value CAtaBasePlugIn::readmax28(Ref lba, std::uint32_t timeout, std::uint32_t dev) {
  return readMax(false, lba, timeout, dev);
}
CAtaBasePlugIn::Value CAtaBasePlugIn::readmax48(Ref lba, std::uint32_t timeout, std::uint32_t dev) {
  return readMax(true, lba, timeout, dev);
}

CAtaBasePlugIn::Value CAtaBasePlugIn::logExt(bool write, std::uint16_t logAddress, std::uint16_t logoffset,
                                             std::uint16_t logsc, std::uint32_t blocks, std::uint32_t blockSize,
                                             const Ref& pBuf, std::uint32_t timeout, std::uint32_t dev) {
  // The read and write forms differ only in the final call; the buffer rules are the same. The
  // buffer is sized from blocks and blockSize, while logsc goes to the target separately, so the
  // script has to keep the two in agreement.
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(0, PLUGIN_ILLEGAL_PARAMETER);
  const std::uint64_t needed = std::uint64_t{blocks} * blockSize;
  AtaCommandRecord record = newRecord(timeout);
  if (const ePlugInError refused = takeData(pBuf, needed, static_cast<std::uint32_t>(needed), record);
      refused != PLUGIN_NO_ERROR)
    return Value(0, refused);
  // The target takes the sector count before the offset, while the script's order is offset and
  // then count. Both are std::uint16_t, so a swap would compile without a warning.
  const std::uint32_t code = write ? target->writeLogExt(record, logAddress, logsc, logoffset)
                                   : target->readLogExt(record, logAddress, logsc, logoffset);
  return finish(code, record, TFR28);
}

CAtaBasePlugIn::Value CAtaBasePlugIn::readlogext(std::uint16_t logAddress, std::uint16_t logoffset, std::uint16_t logsc,
                                                 std::uint32_t blocks, std::uint32_t blockSize, Ref pBuf,
                                                 std::uint32_t timeout, std::uint32_t dev) {
  return logExt(false, logAddress, logoffset, logsc, blocks, blockSize, pBuf, timeout, dev);
}
CAtaBasePlugIn::Value CAtaBasePlugIn::writelogext(std::uint16_t logAddress, std::uint16_t logoffset,
                                                  std::uint16_t logsc, std::uint32_t blocks, std::uint32_t blockSize,
                                                  Ref pBuf, std::uint32_t timeout, std::uint32_t dev) {
  return logExt(true, logAddress, logoffset, logsc, blocks, blockSize, pBuf, timeout, dev);
}

CAtaBasePlugIn::Value CAtaBasePlugIn::showmode(std::uint32_t timeout, std::uint32_t dev) {
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(PLUGIN_ILLEGAL_PARAMETER);
  // One record serves all four queries. The first one that fails ends the command, so either the
  // complete line is printed or none of it.
  AtaCommandRecord record = newRecord(timeout);
  std::array<std::uint32_t, 4> values{};
  // The order must match the text below, which picks the values by index: 0 UDMA, 1 MWDMA, 2
  // MULTI, 3 PIO.
  const std::uint32_t kinds[] = {ATA_MODE_UDMA, ATA_MODE_MWDMA, ATA_MODE_MULTI, ATA_MODE_PIO};
  for (std::size_t i = 0; i < 4; ++i) {
    AtaTransferMode mode{kinds[i], 0};
    if (const std::uint32_t code = target->queryTransferMode(record, mode); code != ATA_NO_ERROR)
      return finish(code, record, NONTFR);
    values[i] = mode.value;
  }
  // The four modes come from the queries, but the BIT figure is the plug-in's own lbaMode_
  // setting. The cast keeps the low byte of the MULTI answer, as getmode does, so 0x0110 is shown
  // as 16. No stored mode is updated here.
  sessionText("\n UDMA = " + std::to_string(values[0]) + ", DMA = " + std::to_string(values[1]) +
                  ", MULTI = " + std::to_string(static_cast<std::uint8_t>(values[2])) +
                  ", PIO = " + std::to_string(values[3]) + " " + std::to_string(lbaMode_.getRaw()) + " BIT mode.\n",
              true);
  return Value(0);
}

ePlugInError CAtaBasePlugIn::setmode(std::uint32_t mode, std::uint8_t value, std::uint32_t timeout, std::uint32_t dev) {
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return PLUGIN_ILLEGAL_PARAMETER;
  // The highest values accepted are PIO 5, MWDMA 2 and UDMA 6. A MULTI count or another mode has
  // no limit here and is left for the target to judge.
  if ((mode == ATA_MODE_PIO && value > 5) || (mode == ATA_MODE_MWDMA && value > 2) ||
      (mode == ATA_MODE_UDMA && value > 6))
    return refuse("Invalid mode value requested!\n");
  AtaCommandRecord record = newRecord(timeout);
  if (const std::uint32_t code = target->setTransferMode(record, {mode, value}); code != ATA_NO_ERROR)
    return static_cast<ePlugInError>(reportAtaError(code, record, NONTFR));
  // Reached only when the target has accepted the mode, so after a failure the stored modes and
  // the mode text still show the previous setting.
  ataMode_.setRaw(static_cast<int>(mode));
  const std::string number = std::to_string(value);
  switch (mode) {
    case ATA_MODE_PIO: pioMode_.setRaw(value); setModeText("PIO   " + number); break;
    case ATA_MODE_MWDMA: mwDmaMode_.setRaw(value); setModeText("MWDMA " + number); break;
    case ATA_MODE_UDMA: uDmaMode_.setRaw(value); setModeText("UDMA  " + number); break;
    case ATA_MODE_MULTI: multiCount_.setRaw(value); setModeText("MULTI " + number); break;
    // A mode without a case still becomes the current ataMode_, but its text is cleared and none
    // of the per-mode variables changes.
    default: setModeText(""); break;
  }
  return PLUGIN_NO_ERROR;
}

CAtaBasePlugIn::Value CAtaBasePlugIn::getmode(std::uint32_t mode, std::uint32_t timeout, std::uint32_t dev) {
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(PLUGIN_ILLEGAL_PARAMETER);
  AtaCommandRecord record = newRecord(timeout);
  AtaTransferMode answer{mode, 0};
  if (const std::uint32_t code = target->queryTransferMode(record, answer); code != ATA_NO_ERROR)
    return finish(code, record, NONTFR);
  // Unlike setmode, a query refreshes just the variable of the mode asked for; ataMode_ and the
  // mode text stay as they were. A failed query returned above and changed nothing.
  const auto value = static_cast<int>(answer.value);
  switch (mode) {
    case ATA_MODE_PIO: pioMode_.setRaw(value); return Value(value);
    case ATA_MODE_MWDMA: mwDmaMode_.setRaw(value); return Value(value);
    case ATA_MODE_UDMA: uDmaMode_.setRaw(value); return Value(value);
    // Only the low byte is the count, so the stored value and the returned one are both masked: an
    // answer of 0x0110 gives 16.
    case ATA_MODE_MULTI: multiCount_.setRaw(value & 0xFF); return Value(value & 0xFF);
    default: return Value(value);
  }
}

CAtaBasePlugIn::Value CAtaBasePlugIn::vtrp(bool send, const Ref& pBuf, std::uint32_t bufSize, std::uint32_t timeout,
                                           std::uint32_t dev) {
  const std::shared_ptr<CAta> target = deviceFor(dev);
  if (!target) return Value(0, PLUGIN_ILLEGAL_PARAMETER);
  // takeData is not used here, because it would refuse a buffer shorter than the request. In this
  // command a short or null buffer still reaches the target, with its real size or 0 as the
  // capacity.
  const ReferencedBytes bytes = pBuf.bytes();
  if (!bytes.named) return Value(0, refuse("Invalid buffer pointer!\n"));
  AtaCommandRecord record = newRecord(timeout);
  if (bytes.data != nullptr) record.dataBuffer = std::span<std::uint8_t>(bytes.data, bytes.size);
  // The script's length as asked; the buffer's real size as its capacity, which the
  // target holds the (rounded) length against.
  record.bufferSize = bytes.data != nullptr ? bytes.size : 0;
  record.transferLength = bufSize;
  const std::uint32_t code = send ? target->sendVtrpPacket(record) : target->receiveVtrpPacket(record);
  return finish(code, record, TFR48);
}

CAtaBasePlugIn::Value CAtaBasePlugIn::vtrpout(Ref pBuf, std::uint32_t bufSize, std::uint32_t timeout,
                                              std::uint32_t dev) {
  return vtrp(true, pBuf, bufSize, timeout, dev);
}
CAtaBasePlugIn::Value CAtaBasePlugIn::vtrpin(Ref pBuf, std::uint32_t bufSize, std::uint32_t timeout,
                                             std::uint32_t dev) {
  return vtrp(false, pBuf, bufSize, timeout, dev);
}

ePlugInError CAtaBasePlugIn::dumptfr(Ref ptfrResult, std::uint32_t cmdType) {
  // Works purely on the script's buffer: no device is addressed and nothing is sent, so any saved
  // task file can be shown.
  const ReferencedBytes bytes = ptfrResult.bytes();
  if (!bytes.named || bytes.data == nullptr) return refuse("Invalid return tfr buffer!\n");
  // Bytes 0-11 are shown: a shorter buffer is refused, never read past.
  if (bytes.size < 12) return refuse(kInsufficient);
  const std::uint8_t* t = bytes.data;
  auto h = [](std::uint8_t b) {
    // Two hex digits and the terminating zero fill the three bytes exactly; a byte is never wider
    // than FF.
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b);
    return std::string(text);
  };
  if (cmdType == TFR28) {
    sessionText("\nST  ER  SC  LBA     DH\n", true);
    // The LBA is printed with its high byte first, so bytes 2 to 4 appear in reverse: 56, 34, 12
    // is shown as 123456. The device register has its own column, so LBA bits 24 to 27 are found
    // in DH.
    sessionText(h(t[0]) + "  " + h(t[1]) + "  " + h(t[10]) + "  " + h(t[4]) + h(t[3]) + h(t[2]) + "  " + h(t[5]) + "\n",
                true);
  } else if (cmdType == TFR48) {
    sessionText("\nST  ER  SC    LBA           DH\n", true);
    // The extended count byte 11 goes before byte 10. The LBA takes 8, 7, 6 and then 4, 3, 2, the
    // same order in which readMax puts its 48-bit result together.
    sessionText(h(t[0]) + "  " + h(t[1]) + "  " + h(t[11]) + h(t[10]) + "  " + h(t[8]) + h(t[7]) + h(t[6]) + h(t[4]) +
                    h(t[3]) + h(t[2]) + "  " + h(t[5]) + "\n",
                true);
  } else {
    sessionText("Cmd type not supported", true);
  }
  return PLUGIN_NO_ERROR;
}
