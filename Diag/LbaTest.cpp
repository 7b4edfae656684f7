/*
 * Runs block commands over the extents of a selector and condenses their outcome into one result
 * code. Begin checks that the selector's range and block count fit the commands and sizes the read
 * buffer; each Step then takes one extent and performs the operations set in the kind bits,
 * stopping at the first failure. The SCSI and ATA classes supply the commands behind readBlocks,
 * writeBlocks, verifyBlocks and seekBlocks. The selector has to be started beforehand, since Begin
 * reads its working range.
 */
#include "Diag/LbaTest.h"

#include <cstdint>
#include <cstring>

#include "Diag/CommandHelpers.h"
#include "QyrDIF/CAta.h"
#include "QyrDIF/CScsi.h"

namespace _Diag {

namespace {

// Set on each ATA command in transfer; the SCSI calls here set no timeout.
constexpr std::uint32_t kAtaTimeoutSeconds = 10;

}  // namespace

// A selector not derived from LbaSelectorBase casts to null, which Begin refuses. write_ is the
// test's own copy of the descriptor, so Step can change its size for each extent without touching
// the caller's.
LbaTest::LbaTest(QyrDIF::CTarget* target, Diag::LbaSelector* selector, std::uint32_t options, std::uint32_t kind,
                 const Diag::DataBuffer& write, const Diag::TestCallbackHandlers& handlers)
    : GenericTest(target, handlers, "LBA test", true),
      selector_(dynamic_cast<LbaSelectorBase*>(selector)),
      write_(write),
      kind_(kind),
      options_(options) {
  // Without data there is nothing to read from or write into.
  if (write_.data == nullptr) write_.size = write_.capacity = 0;
}

// Matches whole combinations, not single bits: 0x07 is Write/Read/Compare, but 0x03, a write and
// read without compare, is invalid. Begin uses the name as its check of the kind, so a new
// combination needs an entry here to run.
const char* LbaTest::kindName(std::uint32_t kind) {
  switch (kind) {
    case kLbaRead: return "Read";
    case kLbaWrite: return "Write";
    case kLbaRead | kLbaCompare: return "Read/Compare";
    case kLbaWrite | kLbaRead | kLbaCompare: return "Write/Read/Compare";
    case kLbaSeek: return "Structured Seek";
    case kLbaVerify: return "Verify";
    case kLbaPreRead | kLbaWrite | kLbaRead | kLbaCompare: return "Read/Write/Read/Compare";
    default: return "Invalid Test";
  }
}

bool LbaTest::Begin() {
  // Tested before the base Begin, because the code below dereferences both pointers.
  if (target_ == nullptr || selector_ == nullptr) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  if (!GenericTest::Begin()) return false;
  const std::string kind = kindName(kind_);
  // Does not return yet: the remaining checks and the starting message still run, and the result
  // test at the end refuses the run.
  if (kind == "Invalid Test") setResult(Diag::kDiagInvalidConfiguration, true);

  // Every extent must fit the commands as they are: nothing is cut or wrapped.
  const std::uint32_t blocks = selector_->blockCount();
  // prepare must come first, since it fills reach_ for the comparisons after it. A count of 0 is
  // refused because a sequential walk would never advance.
  if (!prepare(reach_) || blocks == 0 || blocks > reach_.maxBlocks || selector_->working().endLba >= reach_.lbaLimit) {
    setResult(Diag::kDiagInvalidConfiguration, true);
  } else {
    // Sized once the target is identified.
    const std::uint64_t wanted = std::uint64_t{target_->blockSize()} * blocks;
    // Multiplied in 64 bits so that a product too large for the 32-bit buffer sizes is noticed
    // instead of wrapping.
    if (wanted > UINT32_MAX) {
      setResult(Diag::kDiagInvalidConfiguration, true);
    } else {
      const auto bytes = static_cast<std::uint32_t>(wanted);
      // Kinds that read nothing leave the vector empty and read_.data null. Size and capacity
      // still carry the byte count, which lets the capacity check before a verify in Step pass.
      if ((kind_ & (kLbaRead | kLbaPreRead)) != 0) readStorage_.assign(bytes, 0);
      read_ = Diag::DataBuffer{readStorage_.empty() ? nullptr : readStorage_.data(), bytes, bytes};
      // A stated size must match a full extent exactly. Size 0 passes here; Step then judges the
      // buffer by its capacity when an operation needs it.
      if (write_.size != 0 && write_.size != bytes) setResult(Diag::kDiagInvalidConfiguration, true);
    }
  }
  message("Starting " + selector_->name() + " " + kind + " on Drive '" + serial() + "'");
  return result() == 0;
}

bool LbaTest::fits(std::uint64_t lba, std::uint32_t blocks) const {
  return lba < reach_.lbaLimit && blocks <= reach_.maxBlocks;
}

// Handles one extent; false ends the stepping. The percentage is fetched with the extent but
// reported only once all its operations have succeeded.
bool LbaTest::Step() {
  Diag::LbaExtent extent;
  const std::uint8_t percent = selector_->next(extent);
  if (!fits(extent.lba, extent.blockCount)) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  const std::uint64_t bytes = std::uint64_t{target_->blockSize()} * extent.blockCount;
  // Measured against this extent, not the configured one: at 512 bytes a block, 32 blocks need
  // 16384 bytes, a shortened last extent of 4 blocks only 2048.
  const auto tooSmall = [&](const Diag::DataBuffer& buffer) {
    if (buffer.capacity >= bytes) return false;
    setResult(Diag::kDiagBufferTooSmall, true);
    return true;
  };
  // The cast loses nothing, as Begin refused block counts whose bytes exceed 32 bits and selectors
  // only ever shorten an extent.
  const auto length = static_cast<std::uint32_t>(bytes);
  if ((kind_ & kLbaPreRead) != 0) {
    if (tooSmall(write_) || tooSmall(read_)) return false;
    write_.size = read_.size = length;
    // Reading into write_ makes the drive's present contents both the data the write step sends
    // and the data the compare step expects, so this has to precede both.
    if (!readBlocks(extent.lba, extent.blockCount, &write_)) return false;
  }
  if ((kind_ & kLbaWrite) != 0) {
    if (tooSmall(write_)) return false;
    write_.size = length;
    if (!writeBlocks(extent.lba, extent.blockCount, nullptr)) return false;
  }
  if ((kind_ & kLbaRead) != 0) {
    if (tooSmall(read_)) return false;
    read_.size = length;
    if (!readBlocks(extent.lba, extent.blockCount, nullptr)) return false;
  }
  if ((kind_ & kLbaVerify) != 0) {
    if (tooSmall(read_)) return false;
    read_.size = length;
    if (!verifyBlocks(extent.lba, extent.blockCount)) return false;
  }
  if ((kind_ & kLbaCompare) != 0) {
    if (tooSmall(write_) || tooSmall(read_)) return false;
    // The length test keeps memcmp from being called with null pointers for an empty extent.
    if (length != 0 && std::memcmp(write_.data, read_.data, length) != 0) {
      const int answer = progressHandler_->lbaCompareError(extent.lba, {write_.data, length}, {read_.data, length});
      // Answers 0 and 2 end the test with a mismatch; any other answer leaves the result as it is
      // and the test goes on.
      if (answer == 0 || answer == 2) {
        setResult(Diag::kDiagCompareMismatch, true);
        return false;
      }
    }
  }
  if ((kind_ & kLbaSeek) != 0 && !seekBlocks(extent.lba, extent.blockCount)) return false;
  setProgress(percent);
  // The 100 that comes with the selector's last extent ends the test here.
  return lastPercent() != 100;
}

// ---- SCSI -----------------------------------------------------------------------------

ScsiLbaTest::ScsiLbaTest(QyrDIF::CTarget* target, Diag::LbaSelector* selector, std::uint32_t options,
                         std::uint32_t kind, const Diag::DataBuffer& write, const Diag::TestCallbackHandlers& handlers)
    : LbaTest(target, selector, options, kind, write, handlers),
      scsi_(dynamic_cast<QyrDIF::CScsi*>(target)),
      handler_(Diag::findScsiHandler(handlers)) {}

bool ScsiLbaTest::prepare(Reach& reach) {
  // The cast in the constructor gave null because the target is not a SCSI one.
  if (scsi_ == nullptr) return false;
  // The 10-byte CDBs: a 32-bit LBA, a 16-bit block count.
  reach = Reach{std::uint64_t{1} << 32, 0xFFFF};
  return true;
}

// Uses the caller's buffer for a pre-read and read_ otherwise. The helper maps the command's
// outcome to a result code, and keeping the first code means a later success cannot hide an
// earlier failure.
bool ScsiLbaTest::readBlocks(std::uint64_t lba, std::uint32_t blocks, Diag::DataBuffer* buffer) {
  const Diag::DataBuffer& into = buffer != nullptr ? *buffer : read_;
  ScsiHelperBlk helper(*scsi_, handler_, lba, blocks);
  helper.setData(into.data, into.size, into.capacity);
  const std::uint32_t code = scsi_->read10(helper.lbaRecord(), false, (options_ & kLbaFuaRead) != 0, false);
  setResult(helper.handleResult(code, Diag::kDiagCommandFailed), true);
  return result() == 0;
}

bool ScsiLbaTest::writeBlocks(std::uint64_t lba, std::uint32_t blocks, Diag::DataBuffer* buffer) {
  // Step passes null, so the data comes from write_, with the size Step set for this extent.
  const Diag::DataBuffer& from = buffer != nullptr ? *buffer : write_;
  ScsiHelperBlk helper(*scsi_, handler_, lba, blocks);
  helper.setData(from.data, from.size, from.capacity);
  const std::uint32_t code = scsi_->write10(helper.lbaRecord(), false, (options_ & kLbaFuaWrite) != 0, false);
  setResult(helper.handleResult(code, Diag::kDiagCommandFailed), true);
  return result() == 0;
}

bool ScsiLbaTest::seekBlocks(std::uint64_t lba, std::uint32_t blocks) {
  ScsiHelperBlk helper(*scsi_, handler_, lba, blocks);
  const std::uint32_t code = scsi_->seek10(helper.lbaRecord());
  setResult(helper.handleResult(code, Diag::kDiagCommandFailed), true);
  return result() == 0;
}

// A failing block whose error a callback chose to ignore: the verify goes on after
// it, to the end of the extent, and only ever forward.
bool ScsiLbaTest::verifyBlocks(std::uint64_t lba, std::uint32_t blocks) {
  // Extent 1000 with 64 blocks ends at 1064. If block 1010 fails and the error is ignored, the
  // next round verifies 53 blocks from 1011.
  const std::uint64_t end = lba + blocks;
  std::uint64_t from = lba;
  for (;;) {
    ScsiHelperBlk helper(*scsi_, handler_, from, static_cast<std::uint32_t>(end - from));
    const std::uint32_t code = scsi_->verify10(helper.lbaRecord(), false, false, false);
    const std::int32_t mapped = helper.handleResult(code, Diag::kDiagCommandFailed);
    setResult(mapped, true);
    const QyrDIF::ScsiCommandRecord& record = helper.record();
    // Goes on only when the error was mapped to 0 and the drive answered with status 2, CHECK
    // CONDITION, which comes with sense data. A good verify leaves the loop here too.
    if (mapped != 0 || code != QyrDIF::SCSI_ERROR_NOT_GOOD_STATUS || record.scsiStatus != 2) break;
    const auto sense = helper.senseData();
    // The failing LBA is read from sense bytes 3 to 6, so seven bytes must have been returned;
    // being 32 bits wide, it cannot describe a position at or above 2^32.
    if (record.senseLengthReturned < 7 || (sense[0] & 0x70) != 0x70 || (from >> 32) != 0) break;
    const std::uint64_t next = std::uint64_t{Diag::getBE32(sense, 3)} + 1;
    // Requiring next to lie beyond from guarantees that the loop ends, even if the drive reports a
    // block before the current one.
    if (next <= from || next >= end) break;
    from = next;
  }
  return result() == 0;
}

// ---- ATA ------------------------------------------------------------------------------

AtaLbaTest::AtaLbaTest(QyrDIF::CTarget* target, Diag::LbaSelector* selector, std::uint32_t options,
                       std::uint32_t kind, const Diag::DataBuffer& write, const Diag::TestCallbackHandlers& handlers)
    : LbaTest(target, selector, options, kind, write, handlers),
      ata_(dynamic_cast<QyrDIF::CAta*>(target)),
      handler_(Diag::findAtaHandler(handlers)) {}

bool AtaLbaTest::prepare(Reach& reach) {
  if (ata_ == nullptr) return false;
  addressing_ = ata_->getTfrType();
  // A 48-bit drive that 28-bit commands reach whole gets those.
  if (addressing_ == QyrDIF::TFR48 && ata_->maxLba() <= 0x0FFFFFFF) addressing_ = QyrDIF::TFR28;
  // 256 and 65536 are the largest counts of the 28-bit and 48-bit commands. A 48-bit drive
  // switched to 28-bit above is held to 256 as well, so Begin refuses a 512-block selector on it.
  if (addressing_ == QyrDIF::TFR28) {
    reach = Reach{std::uint64_t{1} << 28, 256};
    return true;
  }
  if (addressing_ == QyrDIF::TFR48) {
    reach = Reach{std::uint64_t{1} << 48, 65536};
    return true;
  }
  return false;
}

// Common path of all ATA operations: fills one record, picks the command by operation, width and
// PIO option, and folds the outcome into the test's result.
bool AtaLbaTest::transfer(Op op, std::uint64_t lba, std::uint32_t blocks, Diag::DataBuffer* buffer) {
  const bool wide = addressing_ == QyrDIF::TFR48;
  const bool pio = (options_ & kLbaPio) != 0;
  AtaHelperBlk helper(*ata_, handler_, lba, blocks);
  QyrDIF::AtaBlockRecord& record = helper.blockRecord();
  record.timeoutSeconds = kAtaTimeoutSeconds;
  // A verify moves no data to the host, so it gets no buffer and the PIO option does not affect
  // it.
  if (op != Op::Verify) {
    const Diag::DataBuffer& data = buffer != nullptr ? *buffer : op == Op::Read ? read_ : write_;
    // The length is computed from the blocks rather than taken from data.size; Begin made sure
    // that it fits 32 bits.
    helper.setData(data.data, target_->blockSize() * blocks, data.capacity);
  }
  std::uint32_t code = 0;
  switch (op) {
    case Op::Read:
      code = wide ? (pio ? ata_->readSectorsExt(record) : ata_->readDmaExt(record))
                  : (pio ? ata_->readSectors(record, false) : ata_->readDma(record, false));
      break;
    case Op::Write:
      code = wide ? (pio ? ata_->writeSectorsExt(record) : ata_->writeDmaExt(record))
                  : (pio ? ata_->writeSectors(record, false) : ata_->writeDma(record, false));
      break;
    case Op::Verify:
      code = wide ? ata_->readVerifyExt(record) : ata_->readVerify(record, false);
      break;
  }
  setResult(helper.handleResult(code, Diag::kDiagCommandFailed), true);
  return result() == 0;
}

bool AtaLbaTest::readBlocks(std::uint64_t lba, std::uint32_t blocks, Diag::DataBuffer* buffer) {
  return transfer(Op::Read, lba, blocks, buffer);
}
bool AtaLbaTest::writeBlocks(std::uint64_t lba, std::uint32_t blocks, Diag::DataBuffer* buffer) {
  return transfer(Op::Write, lba, blocks, buffer);
}
bool AtaLbaTest::verifyBlocks(std::uint64_t lba, std::uint32_t blocks) {
  // The null buffer is never looked at for a verify.
  return transfer(Op::Verify, lba, blocks, nullptr);
}
// The ATA seek is a read verify of the extent.
bool AtaLbaTest::seekBlocks(std::uint64_t lba, std::uint32_t blocks) {
  return transfer(Op::Verify, lba, blocks, nullptr);
}

}  // namespace _Diag
