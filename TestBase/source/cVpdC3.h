// The maker's vendor VPD page C3h: the drive's firmware family (behaviour code),
// customer, model name, interface chip, feature switches and limits. The page has
// two layouts, the platform one (behaviour code above 15) and the older one; each
// item of kVpdC3Items says where it lies in both. Every read outside the bytes the
// drive returned answers 0.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "TestBase/source/tbtypes.h"

// The items in table order: name, result (U8, U16, BOOL; UNH the compliance flags,
// NAME the model name), the rule of the platform layout, the rule of the other.
//   B(n) byte n; T(n, b) bit b of byte n; ANY(n, mask), ALL(n, mask) any or all of
//   the mask's bits of byte n; W(n) the big-endian u16 at n, WQ(n) the same with its
//   low 4 bits cleared; K(v) the constant; SIZE() the page size; PLATFORM() the
//   behaviour code above 15; CUSTOMER_IBM() an IBM customer; SAS_BIT(n, b) bit b of
//   byte n on a SAS drive, else 0; LIP(n, b) 1 for behaviour code 16 unless the
//   customer is 120, else bit b of byte n; UNH_FLAGS(n) bit 8 - flag of byte n;
//   MODEL() bytes 7-22.
#define ZKV_VPDC3_ITEMS(X) \
  X(AdditionalLength, U8, B(3), B(3)) \
  X(AllowU320Support, BOOL, T(60, 7), T(80, 7)) \
  X(BehaviorCode, U8, B(5), B(5)) \
  X(BgmsAnsi, BOOL, T(75, 4), SAS_BIT(92, 3)) \
  X(CapacityFeatures, U8, B(69), B(32)) \
  X(CapacityFeatures2, U8, B(81), B(81)) \
  X(ChgDef, BOOL, T(57, 5), T(27, 4)) \
  X(ChgDefIBM, BOOL, CUSTOMER_IBM(), T(81, 1)) \
  X(CmdSupportData, BOOL, T(73, 7), T(36, 5)) \
  X(ContinueDstAfterBusReset, BOOL, T(87, 5), T(87, 5)) \
  X(ContinueDstAfterPowerCycle, BOOL, T(87, 6), T(87, 6)) \
  X(CustomerId, U16, W(26), W(25)) \
  X(DefaultFormatPattern, U8, B(37), B(56)) \
  X(DellEliteDst, BOOL, T(76, 5), T(38, 3)) \
  X(DeviceIdentifier, BOOL, T(70, 4), T(34, 1)) \
  X(DeviceIdentifierPlus, BOOL, T(70, 3), K(0)) \
  X(DisableQueuing, BOOL, K(0), T(36, 7)) \
  X(DownloadFeatures, U8, B(63), B(29)) \
  X(DownloadQuickReady, BOOL, T(63, 7), T(29, 5)) \
  X(DownloadWithOffset, BOOL, T(63, 6), T(29, 4)) \
  X(DstBg, BOOL, T(76, 7), T(38, 6)) \
  X(DstestErrorProcessBefore1stWrite, BOOL, T(76, 3), K(0)) \
  X(DstFg, BOOL, T(76, 6), T(38, 5)) \
  X(DwnldDefMode, BOOL, T(63, 5), T(29, 2)) \
  X(EMCTLA, BOOL, K(0), T(36, 4)) \
  X(EMCXorCmdSupported, BOOL, T(71, 1), T(46, 1)) \
  X(ESI, BOOL, T(78, 0), T(86, 6)) \
  X(ESI_Assume_8045, BOOL, T(78, 4), T(84, 4)) \
  X(ESI_Data_Validation, BOOL, T(78, 7), T(84, 7)) \
  X(ESI_Pages_10_to_1F, BOOL, T(78, 2), T(86, 2)) \
  X(ESI_Pages_80_to_8F, BOOL, T(78, 3), T(84, 3)) \
  X(ESI_Pages_E0_to_FF, BOOL, T(78, 1), T(86, 0)) \
  X(ESI_Port_A_B, BOOL, T(78, 6), T(84, 6)) \
  X(ExtendedSelfTestCompletionTime, U16, W(40), W(73)) \
  X(FamilyId, U8, B(38), B(71)) \
  X(FmtLongDList, BOOL, T(64, 7), T(30, 4)) \
  X(Force2GbMode, BOOL, K(0), T(88, 0)) \
  X(FormatDPrySupport, BOOL, T(64, 6), T(33, 0)) \
  X(FrameValidation, BOOL, T(58, 2), K(0)) \
  X(GetUNH, UNH, UNH_FLAGS(66), UNH_FLAGS(31)) \
  X(GListToPListAddDefectCommand, BOOL, T(65, 2), K(0)) \
  X(GListToPListGToPCommand, BOOL, T(65, 3), T(92, 2)) \
  X(HiddenReportDefectSupport, BOOL, T(57, 3), K(0)) \
  X(HWSkipMask, BOOL, T(70, 7), T(34, 5)) \
  X(IBMChgDef, BOOL, T(81, 1), T(81, 1)) \
  X(IBMChgFmtBlkSize, BOOL, T(64, 5), T(83, 5)) \
  X(InterfaceChip, U8, B(30), B(66)) \
  X(InterfaceChipVersion, U8, B(31), B(44)) \
  X(Interleaves, U8, B(23), B(23)) \
  X(IsBgmsSupported, BOOL, T(79, 7), T(89, 2)) \
  X(isDARSupported, BOOL, T(60, 4), T(80, 4)) \
  X(isDICModePageSupported, BOOL, T(79, 3), T(79, 3)) \
  X(isDICSupported, BOOL, T(79, 4), T(79, 4)) \
  X(isIRAWSupported, BOOL, T(79, 5), T(79, 5)) \
  X(isPlatform, BOOL, PLATFORM(), PLATFORM()) \
  X(isPMICylLastLBASupported, BOOL, T(69, 3), T(69, 3)) \
  X(isQNRSupported, BOOL, T(57, 1), T(57, 1)) \
  X(LIPinLESB, BOOL, LIP(78, 5), T(84, 5)) \
  X(LimitNegoToUltra3, BOOL, K(0), T(62, 3)) \
  X(LimitSyncOffset, BOOL, T(89, 5), T(89, 5)) \
  X(MaxCacheSegments, U8, B(25), B(63)) \
  X(MaxDataFieldSize, U16, W(148), W(48)) \
  X(MaxReadCorrectionSpan, U8, B(150), B(59)) \
  X(MaxReadRetryCnt, U8, B(155), B(77)) \
  X(MaxTLevel, U8, B(152), B(51)) \
  X(MaxVerifyCorrectionSpan, U8, B(151), B(61)) \
  X(MaxVerifyRetryCnt, U8, B(157), B(79)) \
  X(MaxWriteRetryCnt, U8, B(156), B(78)) \
  X(ModelName, NAME, MODEL(), MODEL()) \
  X(NoPacketizedU160, BOOL, T(89, 1), T(89, 1)) \
  X(NoReadReassignSec, BOOL, T(77, 6), T(57, 6)) \
  X(NoUaAfterDownload, BOOL, T(63, 1), T(92, 1)) \
  X(NumHosts32, BOOL, T(66, 1), T(31, 1)) \
  X(OEMVideoRecov, BOOL, T(77, 7), T(39, 1)) \
  X(PacketizedSupport, BOOL, T(60, 6), T(80, 6)) \
  X(VarnelSupport, BOOL, T(59, 3), T(57, 2)) \
  X(PersistentReserve, BOOL, T(70, 6), T(34, 4)) \
  X(ProgCmdAging, BOOL, T(59, 5), T(38, 4)) \
  X(PPRMsgSupport, BOOL, T(59, 1), T(62, 7)) \
  X(PreserveResetUnitAttention, BOOL, T(59, 2), T(57, 0)) \
  X(QASSupport, BOOL, T(60, 5), T(80, 5)) \
  X(QueueDepth, U16, W(28), WQ(42)) \
  X(QuickDownload, BOOL, T(63, 4), K(0)) \
  X(QuickDownloadInProgress, BOOL, T(62, 7), K(0)) \
  X(ReadErrorProcessBefore1stWrite, BOOL, T(77, 4), K(0)) \
  X(Rebuild, BOOL, T(71, 3), T(46, 3)) \
  X(Regenerate, BOOL, T(71, 2), T(46, 2)) \
  X(RelativeOffsetCheck, BOOL, T(68, 7), K(0)) \
  X(ReportLunsSupport, BOOL, K(1), T(34, 3)) \
  X(ReverseECC, BOOL, K(1), T(83, 6)) \
  X(RTN_ZEROS_ERR_LOG, BOOL, K(0), T(87, 3)) \
  X(SaveGListForDefaultFormat, BOOL, T(65, 4), T(57, 4)) \
  X(SelectID, BOOL, T(66, 0), K(0)) \
  X(SerpentSize, U16, W(146), B(67)) \
  X(ShortIdletimeBgmsFirstRun, BOOL, T(79, 1), K(0)) \
  X(ShortStroke, BOOL, K(0), T(81, 7)) \
  X(SkipMask, BOOL, T(70, 7), ANY(34, 0xA0)) \
  X(SMART_E6_COMMAND, BOOL, T(90, 1), T(90, 1)) \
  X(SMARTEventLog, BOOL, T(90, 0), T(90, 0)) \
  X(SMARTFlashLED, BOOL, T(90, 4), K(0)) \
  X(StrictDstTime, BOOL, T(87, 4), T(87, 4)) \
  X(Quelnify, BOOL, T(72, 6), T(36, 0)) \
  X(SWSkipMask, BOOL, K(0), T(34, 7)) \
  X(TARSupport, BOOL, T(60, 3), T(80, 3)) \
  X(TargetReset2CTS, BOOL, K(0), T(88, 1)) \
  X(U320Supported, BOOL, ALL(60, 0xC0), ALL(80, 0xC0)) \
  X(Ultra3Support, BOOL, K(1), T(62, 5)) \
  X(VBARSupport, BOOL, T(131, 1), T(83, 3)) \
  X(VpdC3Size, U8, SIZE(), SIZE()) \
  X(WrtSame, BOOL, K(1), T(34, 6)) \
  X(XDRead, BOOL, T(71, 5), T(46, 5)) \
  X(XDWrite, BOOL, T(71, 7), T(46, 7)) \
  X(XDWriteExt, BOOL, T(71, 4), T(46, 4)) \
  X(XPWrite, BOOL, T(71, 6), T(46, 6)) \

enum class C3 : std::uint8_t {
#define ZKV_VPDC3_ENUM(name, type, platform, other) name,
  ZKV_VPDC3_ITEMS(ZKV_VPDC3_ENUM)
#undef ZKV_VPDC3_ENUM
  Count
};

namespace vpdc3 {

enum class Result : std::uint8_t { U8, U16, BOOL, UNH, NAME };
enum class Kind : std::uint8_t { B, Any, All, W, WQ, K, Size, Platform, CustomerIbm, SasBit, Lip, UnhFlags, Model };

struct Rule {
  Kind kind = Kind::K;
  std::uint8_t offset = 0;
  std::uint8_t mask = 0;  // the bits, or the constant
};

struct Item {
  std::string_view name;  // the accessor's name
  Result result = Result::BOOL;
  Rule platform;
  Rule other;
};

inline constexpr std::size_t kItemCount = static_cast<std::size_t>(C3::Count);
extern const std::array<Item, kItemCount> kVpdC3Items;

}  // namespace vpdc3

class cVpdC3 {
 public:
  // Reads the page from the drive: INQUIRY EVPD 1, page C3h, 255 bytes (with the
  // expected status set to 0, as it stays).
  cVpdC3();
  // A page given as bytes (at most 255 are kept).
  explicit cVpdC3(std::span<const ui8> page);

  ui8 byte(ui8 offset) const;
  ui8 bit(ui8 offset, ui8 bitNumber) const;
  ui16 GetInt(ui8 offset) const;
  ui8 GetUNH(ui8 which) const;
  // The 16 characters of bytes 7-22, no terminator.
  void c3_ModelName(char* out) const;
  // An item of the table as a number (bool 0 or 1); 0 for UNH and NAME.
  ui32 value(C3 item) const;

#define ZKV_VPDC3_ACCESSOR_U8(name) ui8 c3_##name() const { return static_cast<ui8>(value(C3::name)); }
#define ZKV_VPDC3_ACCESSOR_U16(name) ui16 c3_##name() const { return static_cast<ui16>(value(C3::name)); }
#define ZKV_VPDC3_ACCESSOR_BOOL(name) bool c3_##name() const { return value(C3::name) != 0; }
#define ZKV_VPDC3_ACCESSOR_UNH(name)
#define ZKV_VPDC3_ACCESSOR_NAME(name)
#define ZKV_VPDC3_ACCESSOR(name, type, platform, other) ZKV_VPDC3_ACCESSOR_##type(name)
  ZKV_VPDC3_ITEMS(ZKV_VPDC3_ACCESSOR)
#undef ZKV_VPDC3_ACCESSOR

 private:
  ui32 apply(const vpdc3::Rule& rule) const;

  std::vector<ui8> data_;
  ui8 size_ = 0;
  bool read_ = false;  // the page was read (data exists)
};
