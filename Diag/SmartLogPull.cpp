/*
 * Copies a drive's log directory and the logs it lists into one file, one directory entry per
 * Step. Begin opens the file and lets openLogs load the directory and set the page count; each
 * Step then asks fetchLog for the entry at the current index, appends the bytes and advances.
 * Index 0 stands for the directory itself, which is written from memory without a second read.
 * Finish flushes and releases the file.
 */
#include "Diag/SmartLogPull.h"

#include <algorithm>
#include <cstring>

#include "Diag/LogPageTest.h"
#include "QyrDIF/CAta.h"
#include "QyrDIF/CScsi.h"

namespace _Diag {

namespace {

constexpr std::uint32_t kAtaLogTimeout = 10;
constexpr std::uint32_t kAtaDirectoryEntries = 256;

}  // namespace

SmartLogPull::SmartLogPull(QyrDIF::CTarget* target, std::string fileName, const Diag::TestCallbackHandlers& handlers)
    : GenericTest(target, handlers, "SMART log pull", true), fileName_(std::move(fileName)), handlers_(handlers) {}

bool SmartLogPull::Begin() {
  if (!GenericTest::Begin()) return false;
  message("Starting Smart Log Pull on Drive '" + serial() + "'");
  file_ = openDataFile(fileName_, true);
  if (!file_) {
    message("Cannot open file: " + fileName_ + "!");
    setResult(Diag::kDiagFileError, true);
    return false;
  }
  // A failing openLogs has already put the read's outcome in the result, so only the file is left
  // to release.
  if (openLogs()) return true;
  file_.reset();
  return false;
}

bool SmartLogPull::Step() {
  if (const std::uint32_t bytes = chunkSize(); bytes > 0) {
    std::vector<std::uint8_t> page(bytes, 0);
    Diag::DataBuffer buffer{page.data(), bytes, bytes};
    // The return value is not consulted: the size fetchLog leaves decides what is written. After a
    // failed ATA read that size is still the requested one, so the page goes out at full length
    // and the logs behind it keep their place in the file.
    fetchLog(buffer);
    const std::size_t keep = std::min(buffer.size, bytes);
    if (keep != 0 && std::fwrite(page.data(), 1, keep, file_.get()) != keep) {
      setResult(Diag::kDiagFileError, true);
      return false;
    }
  }
  ++pageIndex_;
  setProgress(percentDone());
  return lastPercent() != 100;
}

void SmartLogPull::Finish() {
  GenericTest::Finish();
  message("Smart Log Pull Complete on Drive '" + serial() + "'");
  // A successful fwrite may only have reached the stdio buffer, so a full disk can first show up
  // in this flush. The file is null when Begin could not open it or read the directory.
  if (file_ && std::fflush(file_.get()) != 0) setResult(Diag::kDiagFileError, true);
  file_.reset();
}

// A directory that lists no page is done at once.
std::uint8_t SmartLogPull::percentDone() {
  if (pageCount_ == 0 || pageIndex_ >= pageCount_) return 100;
  // Rounds down, so 100 appears only once the index reaches the count: 255 of 256 gives 99. Step
  // stops at 100, and rounding up would drop the last entries.
  return static_cast<std::uint8_t>(static_cast<double>(pageIndex_) * 100.0 / pageCount_);
}

// ---- SCSI -----------------------------------------------------------------------------

ScsiSmartLogPull::ScsiSmartLogPull(QyrDIF::CTarget* target, std::string fileName,
                                   const Diag::TestCallbackHandlers& handlers)
    : SmartLogPull(target, std::move(fileName), handlers), directory_(65536, 0) {
  record_ = Diag::DataBuffer{directory_.data(), 0xFFFF, 0xFFFF};
}

bool ScsiSmartLogPull::openLogs() {
  ScsiGetSetLogPage page(target_, handlers_);
  const bool read = page.readLogPage(0x00, record_, 1, false, false, 0, true);
  setResult(page.result(), true);
  if (!read) return false;
  // The codes listed, as far as the bytes returned reach.
  const std::uint32_t listed = Diag::getBE16(directory_, 2);
  // The 4 header bytes are not codes. If the header claims 20 codes but only 10 bytes came back,
  // the count is 6.
  pageCount_ = record_.size < 4 ? 0 : std::min(listed, record_.size - 4);
  return true;
}

bool ScsiSmartLogPull::fetchLog(Diag::DataBuffer& buffer) {
  if (pageIndex_ >= pageCount_) {
    buffer.size = 0;
    return false;
  }
  if (pageIndex_ == 0) {
    const std::uint32_t bytes = std::min(record_.size, buffer.capacity);
    std::memcpy(buffer.data, directory_.data(), bytes);
    buffer.size = bytes;
    return true;
  }
  // Each page in a test of its own: its failure is reported, not kept.
  ScsiGetSetLogPage page(target_, handlers_);
  // The index is below the page count here, which keeps 4 + index inside the bytes the directory
  // read returned.
  return page.readLogPage(directory_[4 + pageIndex_], buffer, 1, false, false, 0, true);
}

// ---- ATA ------------------------------------------------------------------------------

AtaSmartLogPull::AtaSmartLogPull(QyrDIF::CTarget* target, std::string fileName,
                                 const Diag::TestCallbackHandlers& handlers)
    : SmartLogPull(target, std::move(fileName), handlers), directory_(kAtaLogPageBytes, 0) {
  record_ = Diag::DataBuffer{directory_.data(), kAtaLogPageBytes, kAtaLogPageBytes};
}

std::uint32_t AtaSmartLogPull::chunkSize() {
  if (pageIndex_ >= kAtaDirectoryEntries) return 0;
  // Log 6 with 3 in byte 12 needs 3 * 512 = 1536 bytes. A count of 0 gives 0, and Step then skips
  // both the fetch and the write.
  return std::uint32_t{directory_[2 * pageIndex_]} * kAtaLogPageBytes;
}

bool AtaSmartLogPull::openLogs() {
  AtaGetSetLogPage page(target_, handlers_);
  const bool read = page.readAtaLog(0, 1, record_, kAtaLogTimeout);
  setResult(page.result(), true);
  if (!read) return false;
  // Every address is walked, listed or not, so progress counts directory entries rather than logs
  // present.
  pageCount_ = kAtaDirectoryEntries;
  return true;
}

bool AtaSmartLogPull::fetchLog(Diag::DataBuffer& buffer) {
  if (pageIndex_ >= kAtaDirectoryEntries) {
    buffer.size = 0;
    return false;
  }
  if (pageIndex_ == 0) {
    std::memcpy(buffer.data, directory_.data(), std::min(buffer.capacity, kAtaLogPageBytes));
    buffer.size = std::min(buffer.capacity, kAtaLogPageBytes);
    return true;
  }
  const std::uint8_t pages = directory_[2 * pageIndex_];
  if (pages == 0) {
    buffer.size = 0;
    return false;
  }
  // A fresh object for each log keeps a failed read out of the pull's own result, so the remaining
  // logs are still fetched.
  AtaGetSetLogPage page(target_, handlers_);
  return page.readAtaLog(static_cast<std::uint16_t>(pageIndex_), pages, buffer, kAtaLogTimeout);
}

}  // namespace _Diag
