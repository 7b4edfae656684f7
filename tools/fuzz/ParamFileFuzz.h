// What the parameter-file fuzz targets share: a PVN test information for the
// fuzzing thread whose log is kept as text, on a fixed clock (so that two reads log
// alike), without a failure limit, and the reader's result checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Pf/ParamFile_s.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "platform/LocalTime.h"

namespace pffuzz {

inline void check(bool condition) {
  if (!condition) std::abort();
}

class TextLogger : public PVNIntern::CStringLogger {
 public:
  explicit TextLogger(std::string& text) : text_(text) {}
  void write(const char* text) override { text_ += text; }

 private:
  std::string& text_;
};

// The thread's test information for the scope; log() is what was written.
class Session {
 public:
  Session() {
    info_.rbuf = rbuf_.data();
    info_.wbuf = wbuf_.data();
    info_.sbuf = sbuf_.data();
    info_.cdb_buf = cdb_.data();
    info_.bufsz = static_cast<std::uint32_t>(rbuf_.size());
    info_.sen_bufsz = static_cast<std::uint32_t>(sbuf_.size());
    info_.cdb_bufsz = static_cast<std::uint32_t>(cdb_.size());
    info_.logger = std::make_unique<TextLogger>(log_);
    info_.fmt_buf = std::make_unique<std::array<char, OpenPVN::kFmtBufSize>>();
    platform::setWallClockSource(&fixedClock);
    register_t_info(key(), &info_);
    set_er_limits(0);
  }
  ~Session() {
    register_t_info(key(), nullptr);
    platform::setWallClockSource(nullptr);
    info_.release();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& log() const { return log_; }

 private:
  static Threadleton* key() { return RefCountPtr<Threadleton>().get(); }
  static std::time_t fixedClock() noexcept { return 1186139695; }

  std::vector<std::uint8_t> rbuf_ = std::vector<std::uint8_t>(512);
  std::vector<std::uint8_t> wbuf_ = std::vector<std::uint8_t>(512);
  std::vector<std::uint8_t> sbuf_ = std::vector<std::uint8_t>(252);
  std::vector<std::uint8_t> cdb_ = std::vector<std::uint8_t>(32);
  std::string log_;
  PVNTestInfo info_;
};

// The bytes as a read-only text stream.
inline std::FILE* openBytes(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
  check(file != nullptr);
  return file;
}

// The change definitions of a file have the shapes the reader gives them.
inline void checkChangeDefinitions(const ParamFile_n::ParamFile_s& pf) {
  const CChgDefField& key = pf.ibmChgDef.key;
  check(key.size() == 0 ? key.type() == CHGDEF_INVALID_e
                        : key.size() >= 3 && key.size() <= 7 && key.type() == (key.size() == 3 ? CHGDEF_KEY_e : CHGDEF_PASSWORD_e));
  check(pf.hpPassword.size() == 0 ? pf.hpPassword.type() == CHGDEF_INVALID_e
                                  : pf.hpPassword.size() == 3 && pf.hpPassword.type() == CHGDEF_PASSWORD_e);
  for (const CChgDefConfig& config : pf.ibmChgDef.configs) {
    check(config.fieldCount() <= 13);
    for (ui32 i = 0; i < config.fieldCount(); ++i) check(config.field(i)->size() <= 16);
    check(config.field(config.fieldCount()) == nullptr);
    CChgDefConfig copy;
    copy = config;
    check(copy.fieldCount() == config.fieldCount());
  }
}

// Every position line written while a key or password was read shows '*' only:
// the lines of the log from `from` on.
inline void checkMasked(std::string_view log) {
  constexpr std::string_view kText = "+++ Line text            =\"";
  for (std::size_t at = log.find(kText); at != std::string_view::npos; at = log.find(kText, at + 1)) {
    const std::size_t start = at + kText.size();
    const std::size_t end = log.find('\n', start);
    const std::string_view text = log.substr(start, end == std::string_view::npos ? end : end - start);
    check(!text.empty() && text.back() == '"');
    check(text.substr(0, text.size() - 1).find_first_not_of('*') == std::string_view::npos);
  }
}

}  // namespace pffuzz
