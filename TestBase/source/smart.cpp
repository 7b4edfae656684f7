#include "TestBase/source/smart.h"

#include <algorithm>
#include <cstdint>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/FCmd.h"
#include "TestBase/source/byteman.h"
#include "TestBase/source/cVpdC3.h"
#include "TestBase/source/format.h"
#include "TestBase/source/is_cust.h"
#include "TestBase/source/mp.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

constexpr ui8 kClear = 0x00, kReadThresholds = 0x04, kThresholdsWritten = 0x06, kWriteThresholds = 0x07,
              kClearCounters = 0x08, kReadFrames = 0x0B, kSizes = 0x0F;
constexpr ui32 kSizesBytes = 40;
constexpr ui32 kReplyData = 24;     // where a reply's data begin in "R"
constexpr ui32 kReplyFraming = 32;  // what a retrieve asks for beyond the data
constexpr ui16 kRefused = 255;

// The SMART frame count as sent: an odd count rounded up to even.
std::uint64_t evenFrames(std::uint64_t frames) { return frames + (frames & 1); }

// The threshold value at `at` in a PVN buffer, in the width of T.
template <class T>
T getValue(const char* buffer, ui32 at) {
  if constexpr (sizeof(T) == 1) return get_byte(buffer, at);
  else if constexpr (sizeof(T) == 2) return get_int(buffer, at);
  else return get_long(buffer, at);
}

template <class T>
void putValue(const char* buffer, ui32 at, T value) {
  if constexpr (sizeof(T) == 1) put_byte(buffer, at, value);
  else if constexpr (sizeof(T) == 2) put_int(buffer, at, value);
  else put_long(buffer, at, value);
}

// The texts of one width: the 32-bit form ends its command failures with ".".
template <class T>
struct Texts;
template <>
struct Texts<ui8> {
  static constexpr const char* read = "SetThresholdData: SMART Command 0x04 failed";
  static constexpr const char* write = "SetThresholdData: SMART Command 0x07 failed";
  static constexpr const char* differs = "Unable to set threshold data. New value: expected 0x%02X, actual 0x%02X";
  static constexpr const char* see = "See byte 0x%02X in the read buffer below:";
};
template <>
struct Texts<ui16> {
  static constexpr const char* read = "SetThresholdData: SMART Command 0x04 failed";
  static constexpr const char* write = "SetThresholdData: SMART Command 0x07 failed";
  static constexpr const char* differs = "Unable to set threshold data. New value: expected 0x%04X, actual 0x%04X";
  static constexpr const char* see = "See 2 bytes starting at 0x%04X in the read buffer below:";
};
template <>
struct Texts<ui32> {
  static constexpr const char* read = "SetThresholdData: SMART Command 0x04 failed.";
  static constexpr const char* write = "SetThresholdData: SMART Command 0x07 failed.";
  static constexpr const char* differs = "Unable to set threshold data. New value: expected 0x%08lX, actual 0x%08lX";
  static constexpr const char* see = "See 4 bytes starting at 0x%04X in the read buffer below:";
};

ui16 readThresholds() { return drSmartCommand(kReadThresholds, 0, 0, 0, kSmartThresholdBytes); }

// Where the threshold data lie in "R" and "W": behind the packet's fields on a
// platform drive, from byte 0 with the vendor CDB of an older one.
ui32 thresholdsAt() { return cVpdC3().c3_isPlatform() ? kReplyData : 0; }

template <class T>
bool getThreshold(ui16 location, T& value, ui32 base) {
  if (readThresholds() != 0) {
    fail("GetThresholdData: SMART Command 0x04 failed.");
    return false;
  }
  value = getValue<T>("R", base + location);
  return true;
}

template <class T>
bool setThreshold(ui16 location, T value) {
  using Text = Texts<T>;
  const ui32 base = thresholdsAt();
  const ui32 at = base + location;
  if (readThresholds() != 0) {
    fail("%s", Text::read);
    return false;
  }
  // The drive's thresholds sent back whole, with the one value changed.
  copybuf("RW", base, kSmartThresholdBytes);
  putValue<T>("W", at, value);
  if (drSmartCommand(kWriteThresholds, 0, 0, 0, kSmartThresholdBytes) != 0) {
    fail("%s", Text::write);
    return false;
  }
  drSmartCommand(kThresholdsWritten, 1, 0, 0, 0);
  T actual{};
  if (!getThreshold(location, actual, base)) return false;  // a value not read back is not known set
  if (actual == value) return true;
  if constexpr (sizeof(T) == 4) {
    fail(Text::differs, static_cast<unsigned long>(value), static_cast<unsigned long>(actual));
  } else {
    fail(Text::differs, unsigned{value}, unsigned{actual});
  }
  logp(Text::see, at);
  rptbuf("R", base, kSmartThresholdBytes);
  return false;
}

// A legacy clear command: its failure reported with the sense bytes; the data length
// reset first on the testers that need it.
bool legacyClear(const char* failure, auto issue) {
  if (const ui16 tester = test_adaptor(); tester >= 0x9000 && tester <= 0x9003) set_rw_dl(0, 0);
  if (issue() == 0) return true;
  fail("%s", failure);
  rptbuf("S", 0, 32);
  return false;
}

}  // namespace

ui32 GetSmartSizes(ui8 n) {
  if (!cVpdC3().c3_isPlatform()) return 1024;
  if (drSmartCommand(kSizes, 0, 0, 0, kSizesBytes) != 0) {
    fail("GetSmartSizes(): Return SMART Data Size Definitions failed.");
    return 0;
  }
  return ByteSwap32(get_long("R", kReplyData + n));  // the drive's value is little-endian
}

ui16 getSmartDataFrame(ui32 start, ui16 frames) {
  drUnlockDiagnostics();
  const ui32 frameSize = GetSmartSizes(SMART_DSD_FRAME_SIZE);
  // Every request is checked against the room a reply leaves for its data, in 64
  // bits, so that no count wraps.
  const std::uint64_t buffer = get_g_info("bufsz");
  const std::uint64_t room = buffer > kReplyFraming ? buffer - kReplyFraming : 0;
  std::uint64_t bytes = std::uint64_t{frameSize} * evenFrames(frames);
  if (bytes > room) {
    fail("Number of Frames requested will cause data returned to exceed buffer size.");
    logp_notime("BufferSize= 0x%08lX, FrameSize= 0x%08lX", static_cast<unsigned long>(buffer),
                static_cast<unsigned long>(frameSize));
    // As many frames as fit, an even count (an odd one would be rounded up past the room).
    const std::uint64_t fit = std::min<std::uint64_t>(room / frameSize, 0xFFFF) & ~std::uint64_t{1};
    frames = static_cast<ui16>(fit);
    logp_notime("Current buffer can only contain = 0x%04X SMART frames.", unsigned{frames});
    if (frames == 0) return kRefused;
    bytes = std::uint64_t{frameSize} * frames;
  }
  return drSmartCommand(kReadFrames, 0, 0, start, static_cast<ui32>(bytes));
}

ui16 clearSmart() {
  drUnlockDiagnostics();
  const cVpdC3 c3;
  if (c3.c3_isPlatform()) {
    // Both clears must succeed: the first failure is the answer.
    const ui16 cleared = drSmartCommand(kClear, 0, 0, 0, 0);
    const ui16 counters = drSmartCommand(kClearCounters, 0, 0, 0, 0);
    return cleared != 0 ? cleared : counters;
  }
  dmarst("r");
  bool ok = true;
  if (c3.c3_SMART_E6_COMMAND() && IsCustomerNetApp(c3.c3_CustomerId())) {
    if (c3.c3_BehaviorCode() == 9)
      ok &= legacyClear(" E6 00 10 Factory command failed.", [] { return io10(0xE6, 0, 0x10, 0, 0, 0, 0, 0, 0, 0); });
    ok &= legacyClear(" E6 00 1F Factory command failed.", [] { return io10(0xE6, 0, 0x1F, 0, 0, 0, 0, 0, 0, 0); });
  } else {
    ok &= legacyClear(" C7 00 Factory command failed.", [] { return io6(0xC7, kClear, 0, 0, 0, 0); });
  }
  ok &= legacyClear(" C7 08 Factory command failed.", [] { return io6(0xC7, kClearCounters, 0, 0, 0, 0); });
  return ok ? 0 : 1;
}

void disable_smart(bool flag) {
  if (!flag) {
    logp("SMART mode state will NOT be changed after the reset.");
    return;
  }
  logp("SMART logging will be disabled.");
  constexpr ui8 kIePage = 0x1C, kModeData = 16;
  if (drModeSense6(1, 0, kIePage, 64, 0) != 0) {
    fail("Error performing MODE SENSE 10 in disable_smart()");
    return;
  }
  // The header's length, medium type and device-specific bytes zero for the select,
  // the page's PS bit cleared, DEXCPT set.
  copybuf("RW", 0, kModeData);
  for (ui32 i = 0; i < 3; ++i) put_byte("W", i, 0);
  put_byte("W", 4, kIePage);
  put_byte("W", 6, get_byte("W", 6) | 0x08);
  if (drModeSelect6(0, 0, kModeData) != 0) {
    logp_notime("  Cannot write mode page 1C");
    fail("Error performing Mode Select 10 command in disable_smart()");
    logp("Mode Select Data:");
    rptbuf("W", 0, kModeData);
  }
}

// DEXCPT is page 1Ch byte 2 bit 3, MRIE the low four bits of byte 3.
bool EnableSmart() {
  constexpr ui8 kIePage = 0x1C, kFlags = 2, kDexcpt = 3, kMrieByte = 3, kMrie4 = 4;
  constexpr ui8 kCurrent = 0, kChangeable = 1;
  bool ok = true;
  const ui8 dexcpt = mp_get_mode_page_bit(kIePage, kFlags, kDexcpt, kCurrent);
  const ui8 changeable = mp_get_mode_page_bit(kIePage, kFlags, kDexcpt, kChangeable);
  const ui8 mrieByte = mp_get_mode_page_byte(kIePage, kMrieByte, kCurrent);
  logp("Enable SMART (ensure DExcpt=0 and MRIE = 4).");
  if (dexcpt == 1) {
    if (changeable == 1) {
      logp_notime("EnableSmart(): Set DExcpt = 0.");
      mp_set_mode_page_bit(kIePage, kFlags, kDexcpt, 0);
      if (mp_get_mode_page_bit(kIePage, kFlags, kDexcpt, kCurrent) == 1) {
        logp("First attempt to clear DExcpt failed. Format drive and retry.");
        formatDrive(true, false);
        mp_set_mode_page_bit(kIePage, kFlags, kDexcpt, 0);
        if (mp_get_mode_page_bit(kIePage, kFlags, kDexcpt, kCurrent) == 1) {
          fail("EnableSmart(): Unable to set DExcpt=0 even though it is changeable.");
          ok = false;
        }
      }
    } else {
      fail("EnableSmart(): DExcpt=1 and unchangeable.  Unable to enable SMART.");
      ok = false;
    }
  }
  if ((mrieByte & 0x0F) != kMrie4 && ok) {
    logp_notime("EnableSmart(): Set MRIE = 4.");
    mp_set_mode_page_byte(kIePage, kMrieByte, static_cast<ui8>((mrieByte & 0xF0) | kMrie4));
    if ((mp_get_mode_page_byte(kIePage, kMrieByte, kCurrent) & 0x0F) != kMrie4) {
      fail("EnableSmart(): Unable to set MRIE = 4.");
      ok = false;
    }
  }
  if (!ok) mp_mode_page_display(kIePage, 0);
  return ok;
}

bool SetThresholdData(ui16 location, ui8 value) { return setThreshold(location, value); }
bool SetThresholdData(ui16 location, ui16 value) { return setThreshold(location, value); }
bool SetThresholdData(ui16 location, ui32 value) { return setThreshold(location, value); }
bool GetThresholdData(ui16 location, ui8& value) { return getThreshold(location, value, thresholdsAt()); }
bool GetThresholdData(ui16 location, ui16& value) { return getThreshold(location, value, thresholdsAt()); }
bool GetThresholdData(ui16 location, ui32& value) { return getThreshold(location, value, thresholdsAt()); }
