/*
 * Sends an image file to a SCSI drive with WRITE BUFFER and then lets time pass while the drive
 * restarts. Begin does the whole transfer: it checks the mode, opens the file, skips a header,
 * compares the size with what the commands can carry and sends the data. Polling starts only if
 * Begin returns true, and poll merely counts up without asking the drive.
 */
#include "Diag/FirmwareDownload.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "Diag/CommandHelpers.h"
#include "Diag/DataFile.h"
#include "QyrDIF/CCdb.h"
#include "QyrDIF/CScsi.h"

namespace _Diag {

bool FirmwareDownload::hasHeader(const std::string& fileName) {
  // A name that is nothing but the ending does not count as having a header.
  if (fileName.size() <= 4) return false;
  std::string ending = fileName.substr(fileName.size() - 4);
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can hold.
  std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
  return ending == ".qyr";
}

ScsiFirmwareDownload::ScsiFirmwareDownload(QyrDIF::CTarget* target, std::uint32_t mode, std::string fileName,
                                           std::uint32_t timeoutSeconds, const Diag::TestCallbackHandlers& handlers)
    : FirmwareDownload(target, mode, std::move(fileName), timeoutSeconds, handlers),
      scsi_(dynamic_cast<QyrDIF::CScsi*>(target)),
      handler_(Diag::findScsiHandler(handlers)) {}

bool ScsiFirmwareDownload::Begin() {
  if (!GenericTest::Begin()) return false;
  startPolling();
  if (scsi_ == nullptr) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  if (mode_ != 0 && mode_ != 1) {
    setResult(Diag::kDiagUndecided, true);
    return false;
  }
  const DataFile file = openDataFile(fileName_, false);
  if (!file) {
    message("Cannot open download image: " + fileName_ + "!");
    setResult(Diag::kDiagFileError, true);
    return false;
  }
  const std::uint32_t skip = hasHeader(fileName_) ? kHeaderBytes : 0;
  if (skip != 0 && std::fseek(file.get(), skip, SEEK_SET) != 0) {
    message("Cannot seek on download image: " + fileName_ + "!");
    setResult(Diag::kDiagFileError, true);
    return false;
  }
  // An image the commands cannot carry whole is not sent at all.
  struct stat info {};
  const std::uint64_t fileBytes = ::fstat(::fileno(file.get()), &info) == 0 ? info.st_size : 0;
  // A file no longer than its header gives 0 here instead of wrapping round; the read below then
  // finds nothing and reports it as empty.
  const std::uint64_t imageBytes = fileBytes > skip ? fileBytes - skip : 0;
  if (imageBytes > (mode_ == 1 ? kSingleBytes : kOffsetLimit)) {
    setResult(Diag::kDiagInvalidConfiguration, true);
    return false;
  }
  std::vector<std::uint8_t> image(kSingleBytes, 0);
  const std::uint32_t want = mode_ == 0 ? kChunkBytes : kSingleBytes;
  std::uint32_t got = static_cast<std::uint32_t>(std::fread(image.data(), 1, want, file.get()));
  if (got == 0) {
    message("Download image file:" + fileName_ + " is empty.");
    setResult(Diag::kDiagFileError, true);
    return false;
  }

  std::uint32_t offset = 0;
  std::uint32_t status = 0;
  bool sent = false;
  std::string senseLine;
  // Mode 1 sends once; mode 0 goes on until fread returns 0. An image of 150,000 bytes goes out as
  // 65,536, 65,536 and 18,928 bytes at offsets 0, 65,536 and 131,072.
  while (status == 0 && result() == 0 && got != 0 && !(mode_ == 1 && sent)) {
    if (std::uint64_t{offset} + got > kOffsetLimit) {
      setResult(Diag::kDiagInvalidConfiguration, true);
      break;
    }
    // Only the last chunk may fail quietly: the drive may restart before it answers.
    const bool last = mode_ == 1 || got < kChunkBytes || std::uint64_t{offset} + got >= imageBytes;
    ScsiHelperStd helper(*scsi_, handler_);
    helper.setData(image.data(), got, mode_ == 0 ? kChunkBytes : got);
    helper.record().timeoutSeconds = timeout_ != 0 ? timeout_ : kDefaultTimeout;
    const QyrDIF::BufferRecord buffer{0, mode_ == 0 ? 7u : 5u, offset, got};
    const std::uint32_t code = scsi_->writeBuffer(helper.record(), buffer);
    setResult(helper.handleResult(code, last ? Diag::kDiagSuccess : Diag::kDiagCommandFailed), true);
    // Kept apart from the result, so a last chunk answered with a bad status still gets the
    // failure message and skips the wait, even if the result stays 0.
    status = helper.record().scsiStatus;
    // Saved now because the helper holding the sense data is gone after this pass of the loop.
    if (status == 2) senseLine = helper.senseLine();
    sent = true;
    offset += got;
    if (mode_ == 0) got = static_cast<std::uint32_t>(std::fread(image.data(), 1, kChunkBytes, file.get()));
  }
  if (status != 0 || result() != 0) {
    message(timeout_ != 0 || status == 2
                ? "Download failed when issued to Drive (timeout may have been too short on purpose) '" + serial() + "'"
                : "Download failed when issued to Drive '" + serial() + "'");
    if (status == 2) message(senseLine);
    return false;
  }
  // A time-out given by the caller ends the test here; only the default one (0) is followed by the
  // wait.
  return timeout_ == 0;
}

// The wait for the drive to come back: about ten polls, at least 5 seconds apart.
bool ScsiFirmwareDownload::poll(std::uint8_t& percent, std::uint32_t& interval) {
  // Counting from 0, the tenth call reaches 100 and ends the wait. The cap keeps an odd starting
  // value from passing 100.
  percent = static_cast<std::uint8_t>(std::min(percent + 10, 100));
  interval = 1;
  return percent < 100;
}

// Run aborts only after Begin has returned true, so the image has already been sent and just the
// wait is cut short.
void ScsiFirmwareDownload::Abort() {
  message("Make sure you don't power off too soon!");
  GenericTest::Abort();
}

}  // namespace _Diag
