/*
 * Drives fixture outputs and times LED inputs through the LabJack library. The constructor settles
 * the wiring, opens the devices and powers up configuration 0; after that the public setters act
 * on the configuration that current_ selects and end in drive(). LED timing is layered:
 * GetLEDState() takes one reading, waitLEDState() polls it, and GetLEDStateTime() and
 * GetFlashCode() are built from such waits. present_ must be tested before library_ is used, since
 * the pointer is null when no library is installed.
 */
#include "TestBase/source/CLabJackLines.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "platform/LabJackUd.h"
#include "platform/RegularFile.h"
#include "platform/UserFolders.h"

namespace {

constexpr std::int32_t kDeviceU3 = 3;
constexpr std::int32_t kConnectionUsb = 1;
// Lies above kUnwired, so drive() skips an output with this number.
constexpr std::int32_t kNotWired = 255;

const char* levelText(bool high) { return high ? "high" : "low"; }

// Tenths of a millisecond cut to whole milliseconds; callers use only differences of two readings.
std::uint64_t elapsedMs() { return get_elapsed_tenth_ms() / 10; }

// The whitespace-separated words of a file, at most `limit`; a word too long for
// any number is kept as "?", which reads as none.
std::vector<std::string> wordsOf(std::FILE* file, std::size_t limit) {
  constexpr std::size_t kLongest = 16;
  std::vector<std::string> words;
  std::string word;
  bool tooLong = false;
  const auto end = [&] {
    // The word may have been moved from here, so the clear() below is what gives it a known, empty
    // state for the next word. Runs of blanks add nothing, because an empty word is not stored.
    if (!word.empty() || tooLong) words.push_back(tooLong ? "?" : std::move(word));
    word.clear();
    tooLong = false;
  };
  for (int c = std::fgetc(file); c != EOF && words.size() < limit; c = std::fgetc(file)) {
    if (std::isspace(c)) {
      end();
    } else if (word.size() < kLongest) {
      word.push_back(static_cast<char>(c));
    } else {
      tooLong = true;
    }
  }
  // The last word may end at the end of the file with no blank after it. When the loop stopped at
  // the limit instead, nothing more may be added.
  if (words.size() < limit) end();
  return words;
}

std::optional<std::int32_t> decimal(std::string_view word) {
  // std::from_chars accepts a minus sign but no plus sign, so a leading plus is taken off first.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word has to be used up: "12x" is refused, and so is a number that does not fit 32
  // bits.
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

}  // namespace

// In field order: device id, handle, then the power, start 1, start 2, address, active LED and
// fault LED lines. All four name device 1, and the last has no line wired.
const std::array<LabJackConfig_s, CLabJackLines::kConfigs> CLabJackLines::kDefaultWiring = {{
    {1, std::nullopt, 16, 17, 18, 19, 8, 9},
    {1, std::nullopt, 10, 11, 12, 13, 14, 15},
    {1, std::nullopt, 0, 1, 2, 3, 4, 5},
    {1, std::nullopt, kNotWired, kNotWired, kNotWired, kNotWired, kNotWired, kNotWired},
}};

std::filesystem::path CLabJackLines::configFile() {
  return platform::userFolder("XDG_CONFIG_HOME", ".config") / "ZKV" / "Labjack.cfg";
}

CLabJackLines::CLabJackLines() : library_(platform::installedLabJackUd()), configs_(kDefaultWiring) {
  if (!library_) return;
  if (readConfigFile()) logp("Lab Jack I/O configuration changed by LabJack.cfg");
  // Each used configuration opens its device itself, even when several share one id. One success
  // sets present_, which has to be true before PowerUpCurrent() below, as the setters refuse to
  // work without it.
  for (LabJackConfig_s& c : configs_) {
    if (c.id == 0) continue;
    std::int32_t handle = 0;
    if (library_->OpenLabJack(kDeviceU3, kConnectionUsb, std::to_string(c.id), 0, handle) == 0) {
      c.handle = handle;
      present_ = true;
    }
  }
  current_ = 0;
  // Configuration 0 decides in the end: if its device did not open or its power line could not be
  // set, the whole object counts as not present, whatever the others did.
  if (!configs_[0].handle || !PowerUpCurrent()) present_ = false;
}

bool CLabJackLines::readConfigFile() {
  constexpr std::size_t kFields = 7;
  std::FILE* file = platform::openDataFile(configFile().string(), "r");
  if (file == nullptr) return false;
  const std::vector<std::string> words = wordsOf(file, kFields * kConfigs);
  std::fclose(file);
  // Words are taken by position, seven to a configuration, so configuration 2 starts at word 14
  // whatever the line breaks. A bad word costs only its own configuration, while a missing or
  // extra one shifts all that follow. A file that ends early leaves the remaining configurations
  // unused.
  for (std::uint16_t i = 0; i < kConfigs; ++i) {
    std::array<std::int32_t, kFields> v{};
    bool readable = true;
    for (std::size_t f = 0; f < kFields && readable; ++f) {
      const std::size_t at = i * kFields + f;
      const auto value = at < words.size() ? decimal(words[at]) : std::nullopt;
      readable = value.has_value();
      if (readable) v[f] = *value;
    }
    if (!readable) {
      // Another configuration's lines would switch the wrong fixture: unused, and
      // none of its lines wired.
      configs_[i] = LabJackConfig_s{0, std::nullopt, kNotWired, kNotWired, kNotWired, kNotWired, kNotWired, kNotWired};
      logp("Labjack.cfg: configuration %u is not seven decimal numbers and is not used", unsigned{i});
      continue;
    }
    configs_[i] = LabJackConfig_s{v[0], std::nullopt, v[1], v[2], v[3], v[4], v[5], v[6]};
  }
  return true;
}

void CLabJackLines::errorReport(std::int32_t code) {
  if (!present_ || code == 0) return;
  std::array<char, 256> text{};
  library_->ErrorToString(code, text);
  // Ends the text for the %s below even if the library filled the whole array.
  text.back() = '\0';
  logp("\tError Number = %d : %s", code, text.data());
}

// An unwired line counts as a success, so a fixture lacking an output still passes through the
// power-up sequences. Callers check present_ first, because library_ is used here without a test.
std::int32_t CLabJackLines::drive(std::uint16_t index, std::int32_t line, std::int32_t level) {
  if (line >= kUnwired) return 0;
  const LabJackConfig_s& c = configs_[index];
  return library_->eDO(c.handle.value_or(0), line, level);
}

bool CLabJackLines::setControl(std::uint16_t index, Line which, bool level) {
  if (!present_) return false;
  const LabJackConfig_s& c = configs_[index];
  const std::int32_t line = which == Line::kStart1 ? c.start1Line : which == Line::kStart2 ? c.start2Line : c.addressLine;
  // A library error gives two entries: the failure that names the signal, then the device's own
  // error text from errorReport().
  const std::int32_t code = drive(index, line, level ? 1 : 0);
  if (code == 0) return true;
  if (which == Line::kStart1) fail("SetStart1() : Failed to set start_1 %s", levelText(level));
  if (which == Line::kStart2) fail("SetStart2() : Failed to set start_2 %s", levelText(level));
  if (which == Line::kAddress) fail("SetAddress() : Failed to set address %s", levelText(level));
  errorReport(code);
  return false;
}

bool CLabJackLines::enablePower(std::uint16_t index, bool on) {
  if (!present_) return false;
  // The power line is active-low.
  const std::int32_t code = drive(index, configs_[index].powerLine, on ? 0 : 1);
  if (code == 0) return true;
  fail("EnablePower() : Failed to %s power", on ? "Enable" : "Disable");
  errorReport(code);
  return false;
}

// Only moves the selection; no output changes until a setter or a power call follows.
bool CLabJackLines::SetCurrentHBA(std::uint16_t index) {
  if (index >= kConfigs) return false;
  current_ = index;
  return true;
}

bool CLabJackLines::SetStart1(bool level) { return setControl(current_, Line::kStart1, level); }
bool CLabJackLines::SetStart2(bool level) { return setControl(current_, Line::kStart2, level); }
bool CLabJackLines::SetAddress(bool level) { return setControl(current_, Line::kAddress, level); }
bool CLabJackLines::EnablePower(bool on) { return enablePower(current_, on); }

bool CLabJackLines::CyclePower(std::int32_t milliseconds) {
  if (!present_) return false;
  if (!EnablePower(false)) return false;
  // delayms() is given a 16-bit value, so the time is limited first: 40000 becomes 32767 ms
  // instead of wrapping to a negative number.
  delayms(static_cast<std::int16_t>(milliseconds < 0 ? 0 : milliseconds > INT16_MAX ? INT16_MAX : milliseconds));
  return EnablePower(true);
}

// Walks the configurations by moving current_, since the setters act on it, and puts it back at
// the end. The first failure stops the walk, yet the answer is true if at least one was powered: a
// failure at index 2 after 0 and 1 succeeded still answers true.
bool CLabJackLines::PowerUpAll() {
  const std::uint16_t previous = current_;
  bool any = false;
  for (std::uint16_t i = 0; i < kConfigs; ++i) {
    current_ = i;
    if (!SetStart1(false) || !SetStart2(false) || !SetAddress(false)) {
      fail("PowerUpAll() : Unable to set control signals for HBA %d", int{i});
      break;
    }
    delayms(kPowerSettleMs);
    if (!EnablePower(true)) {
      fail("PowerUpAll() : Unable to power up configuration for HBA %d", int{i});
      break;
    }
    any = true;
  }
  current_ = previous;
  return any;
}

// The other fixtures go off first, then the control lines go low and settle before power is
// applied. Only the final power step decides the answer; a control line that fails is reported by
// its setter.
bool CLabJackLines::PowerUpCurrent() {
  for (std::uint16_t i = 0; i < kConfigs; ++i)
    if (i != current_) enablePower(i, false);
  SetStart1(false);
  SetStart2(false);
  SetAddress(false);
  delayms(kPowerSettleMs);
  return EnablePower(true);
}

std::int32_t CLabJackLines::GetLEDState(bool active) {
  if (!present_) return -1;
  const LabJackConfig_s& c = configs_[current_];
  std::int32_t state = 0;
  const std::int32_t code = library_->eDI(c.handle.value_or(0), active ? c.ledActiveLine : c.ledFaultLine, state);
  if (code != 0) {
    fail("GetLEDState() : LabJack error occurred");
    errorReport(code);
    return -1;
  }
  return state == 0 ? 1 : 0;  // the LED inputs read 0 while lit
}

std::uint32_t CLabJackLines::waitLEDState(std::int32_t state, bool active, std::uint32_t limitMs) {
  const std::uint64_t start = elapsedMs();
  for (;;) {
    const std::int32_t now = GetLEDState(active);
    // One more than the limit looks like a timeout to callers, which compare with the limit, so
    // they need no separate error test.
    if (now == -1) return limitMs + 1;
    const std::uint64_t elapsed = elapsedMs() - start;
    // The state is read before the time, so a match seen late still returns more than the limit
    // and counts as a timeout.
    if (now == state || elapsed > limitMs) return static_cast<std::uint32_t>(elapsed > UINT32_MAX ? UINT32_MAX : elapsed);
    delayms(1);
  }
}

// Three waits, of which only the last is the result. Waiting for the opposite state first makes
// the measurement begin at a change, so it covers a whole period of the wanted state and not the
// rest of one already running.
std::uint32_t CLabJackLines::GetLEDStateTime(bool active, std::int32_t which) {
  const std::int32_t opposite = which != 0 ? 0 : 1;
  std::uint32_t t = waitLEDState(opposite, active, kLedTimeoutMs);
  if (t > kLedTimeoutMs) {
    fail("GetLEDStateTime() : LED did not reach initial opposite logic %s state in %u milli-seconds",
         levelText(opposite == 1), kLedTimeoutMs);
    return t;
  }
  t = waitLEDState(which, active, kLedTimeoutMs);
  if (t > kLedTimeoutMs) {
    fail("GetLEDStateTime() : LED did not reach desired logic %s state in %u milli-seconds", levelText(which == 1),
         kLedTimeoutMs);
    return t;
  }
  t = waitLEDState(opposite, active, kLedTimeoutMs);
  if (t > kLedTimeoutMs)
    fail("GetLEDStateTime() : LED did not reach opposite logic %s state in %u milli-seconds", levelText(opposite == 1),
         kLedTimeoutMs);
  return t;
}

bool CLabJackLines::GetFlashCode(std::uint8_t* flashCode) {
  if (flashCode == nullptr) {
    fail("GetFlashCode() : NULL pointer passed for FlashCode variable");
    return false;
  }
  // Each attempt finds the LED lit, then dark, and measures that dark gap. A gap under 3000 ms
  // lies between two bits of a code, so the search goes on with the next one.
  for (int attempt = 0; attempt < kFlashAttempts; ++attempt) {
    if (waitLEDState(1, false, kMaxFlashMs) > kMaxFlashMs) {
      fail("GetFlashCode() : (%d) Unable to find flash code start ON state", attempt);
      return false;
    }
    if (waitLEDState(0, false, kMaxFlashMs) > kMaxFlashMs) {
      fail("GetFlashCode() : (%d) Unable to find flash code start OFF state", attempt);
      return false;
    }
    // Only the long dark gap before the first bit starts a code.
    if (waitLEDState(1, false, kFlashStartMs) < kFlashStartMs) continue;
    for (int bit = 0; bit < kFlashBits; ++bit) {
      const std::uint32_t onMs = GetLEDStateTime(false, 1);
      // Bits arrive most significant first, eight to a byte: bit 0 ends as the top bit of
      // flashCode[0], bit 39 as the lowest of flashCode[4]. Eight shifts push out whatever the
      // caller's byte held, so the array needs no clearing. After a failure it is left partly
      // changed.
      std::uint8_t& byte = flashCode[bit / 8];
      byte = static_cast<std::uint8_t>(byte << 1);
      if (onMs > kMaxFlashMs) {
        logp("GetFlashCode() : LED on timed out at %ld ms", static_cast<long>(onMs));
        return false;
      }
      // The on-time carries the bit: 1500 ms gives 1, while 400 ms or exactly 1000 ms gives 0.
      if (onMs > kFlashBitHighMs) byte |= 1;
    }
    logn("\n");
    logp("\tFlash Code = 0x%02X%02X%02X%02X%02X\n", flashCode[0], flashCode[1], flashCode[2], flashCode[3],
         flashCode[4]);
    return true;
  }
  return false;
}
