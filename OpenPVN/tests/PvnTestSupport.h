// A registered test information for the calling thread over buffers of the test's
// own, with a logger that keeps every piece and a fixed clock and time zone, so
// that log lines compare as text.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <initializer_list>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "platform/LocalTime.h"
#include "tests/support/ScopedEnvironment.h"

namespace pvntest {

// 2007-08-03 11:14:55 UTC.
inline std::time_t fixedClock() noexcept { return 1186139695; }
inline constexpr const char* kStamp = " 08-03-07 11:14:55";

class CaptureLogger : public PVNIntern::CStringLogger {
 public:
  explicit CaptureLogger(std::vector<std::string>& pieces) : pieces_(pieces) {}
  void write(const char* text) override { pieces_.emplace_back(text); }

 private:
  std::vector<std::string>& pieces_;
};

class PvnTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kBufferSize = 4096;
  static constexpr std::uint32_t kSenseSize = 252;

  PvnTest() : timeZone_("TZ", "UTC") {
    ::tzset();
    platform::setWallClockSource(&fixedClock);
    info = std::make_unique<PVNTestInfo>();
    info->rbuf = rbuf.data();
    info->wbuf = wbuf.data();
    info->sbuf = sbuf.data();
    info->cdb_buf = cdb.data();
    info->bufsz = kBufferSize;
    info->sen_bufsz = kSenseSize;
    info->cdb_bufsz = 32;
    info->logger = std::make_unique<CaptureLogger>(pieces);
    info->fmt_buf = std::make_unique<std::array<char, OpenPVN::kFmtBufSize>>();
    register_t_info(key(), info.get());
  }

  ~PvnTest() override {
    OpenPVN::set_api_trace(false);
    register_t_info(key(), nullptr);
    info->release();
    platform::setWallClockSource(nullptr);
  }

  static Threadleton* key() { return RefCountPtr<Threadleton>().get(); }

  // The pieces written since the last call, and their text joined.
  std::vector<std::string> takePieces() { return std::exchange(pieces, {}); }
  std::string takeText() {
    std::string text;
    for (const std::string& piece : takePieces()) text += piece;
    return text;
  }

  std::vector<std::uint8_t> rbuf = std::vector<std::uint8_t>(kBufferSize);
  std::vector<std::uint8_t> wbuf = std::vector<std::uint8_t>(kBufferSize);
  std::vector<std::uint8_t> sbuf = std::vector<std::uint8_t>(kSenseSize);
  std::vector<std::uint8_t> cdb = std::vector<std::uint8_t>(32);
  std::vector<std::string> pieces;
  std::unique_ptr<PVNTestInfo> info;

 private:
  zkvtest::ScopedEnvironment timeZone_;
};

// The stamp piece of a line of `column` characters.
inline std::string stampAfter(std::size_t column) { return std::string(column < 59 ? 59 - column : 1, ' ') + kStamp; }

// The three pieces of a failure report.
inline std::vector<std::string> report(const std::string& prefix, const std::string& text) {
  return {"\n" + prefix, text, stampAfter(prefix.size() + text.size())};
}
inline std::vector<std::string> explicitReport(const std::string& text) { return report("!-EXPLICIT ERROR-! ", text); }
inline std::vector<std::string> logicReport(const std::string& text) {
  return report("!-PROGRAM LOGIC ERROR-! ", text);
}

// Pieces of several lines in a row.
inline std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace pvntest
