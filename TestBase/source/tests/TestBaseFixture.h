// The fixture of every TestBase test: the test's thread holds PVN test information
// registered as the pvn plug-in registers a session's (64 KiB read and write
// buffers, a 252-byte sense buffer, a 32-byte CDB buffer), its test log captured
// piece by piece through the PVN string logger, a fixed wall clock in UTC, and on
// request a lab read from text whose drives' command logs a test reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "OpenPVN/tests/PvnTestSupport.h"
#include "QyrDIF/tests/TransportTestSupport.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "platform/LocalTime.h"
#include "sim/SimScsiDisk.h"
#include "tests/support/ScopedEnvironment.h"

namespace tbtest {

// The time stamp every stamped log line ends with (2007-08-03 11:14:55 UTC).
inline constexpr const char* kStamp = pvntest::kStamp;

class TestBaseTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kBufferSize = 65536;
  static constexpr std::uint32_t kSenseSize = 252;
  static constexpr std::uint32_t kCdbSize = 32;

  TestBaseTest() : timeZone_("TZ", "UTC") {
    ::tzset();
    platform::setWallClockSource(&pvntest::fixedClock);
    RefCountPtr<RethrowTerminateException>()->rethrow = false;
    info_ = std::make_unique<PVNTestInfo>();
    info_->rbuf = rbuf.data();
    info_->wbuf = wbuf.data();
    info_->sbuf = sbuf.data();
    info_->cdb_buf = cdb.data();
    info_->bufsz = kBufferSize;
    info_->sen_bufsz = kSenseSize;
    info_->cdb_bufsz = kCdbSize;
    info_->logger = std::make_unique<pvntest::CaptureLogger>(pieces_);
    info_->fmt_buf = std::make_unique<std::array<char, OpenPVN::kFmtBufSize>>();
    register_t_info(key(), info_.get());
  }

  ~TestBaseTest() override {
    OpenPVN::set_api_trace(false);
    register_t_info(key(), nullptr);
    info_->release();
    platform::setWallClockSource(nullptr);
  }

  static Threadleton* key() { return RefCountPtr<Threadleton>().get(); }
  PVNTestInfo& info() { return *info_; }

  // The log text written since the last take.
  std::string takeLog() {
    std::string text;
    for (const std::string& piece : std::exchange(pieces_, {})) text += piece;
    return text;
  }

  // The same, one element per line (every log call starts its line with its line
  // break), each line's time stamp and the padding before it left out.
  std::vector<std::string> takeLines() {
    const std::string text = takeLog();
    std::vector<std::string> lines;
    std::size_t from = text.starts_with('\n') ? 1 : 0;
    if (text.empty()) return lines;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
      lines.push_back(withoutStamp(text.substr(from, at - from)));
    lines.push_back(withoutStamp(text.substr(from)));
    return lines;
  }

  // Installs the lab of `text` for the rest of the test.
  void useLab(const std::string& text) { lab_.emplace(text); }
  const transporttest::ScopedLab& lab() const { return *lab_; }
  // The commands drive `index` of adapter `adapter` of the lab has received.
  std::vector<sim::CommandLogEntry> commandLog(std::size_t adapter, std::size_t index) const {
    return lab_->disk(adapter, index)->log();
  }

  std::vector<std::uint8_t> rbuf = std::vector<std::uint8_t>(kBufferSize);
  std::vector<std::uint8_t> wbuf = std::vector<std::uint8_t>(kBufferSize);
  std::vector<std::uint8_t> sbuf = std::vector<std::uint8_t>(kSenseSize);
  std::vector<std::uint8_t> cdb = std::vector<std::uint8_t>(kCdbSize);

 private:
  static std::string withoutStamp(std::string line) {
    if (!line.ends_with(kStamp)) return line;
    line.erase(line.size() - std::string(kStamp).size());
    while (line.ends_with(' ')) line.pop_back();
    return line;
  }

  zkvtest::ScopedEnvironment timeZone_;
  std::vector<std::string> pieces_;
  std::unique_ptr<PVNTestInfo> info_;
  std::optional<transporttest::ScopedLab> lab_;
};

}  // namespace tbtest
