/*
 * Brings the tester and the drive to a known state and fills a TBBuiltInParms_s record about the
 * drive. initDUT runs the steps: tester reset, making the drive ready, standard INQUIRY, page C3h,
 * interface type, pages 80h and C0h, the log listing, and last the drive settings. The order
 * matters, as getInq80Info reads the customer and behavior codes taken from page C3h. A failed
 * step up to page C0h ends the run with false and leaves the fields filled so far; the settings at
 * the end have no effect on the result.
 */
#include "TestBase/source/init.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/FCmd.h"
#include "TestBase/source/cVpdC3.h"
#include "TestBase/source/info.h"
#include "TestBase/source/interface.h"
#include "TestBase/source/is_cust.h"
#include "TestBase/source/logFunc.h"
#include "TestBase/source/readydut.h"
#include "TestBase/source/smart.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

// Models of this family keep their Flash LED setting at start-up.
constexpr int kNoFlashLedFamily = 13;
constexpr ui8 kPlatformBehavior = 16;

// Copies `length` bytes of the read buffer from `offset` into the field and
// terminates it; only bytes the drive returned (`returned`) are taken, so a short
// answer leaves the rest of the field empty.
template <std::size_t N>
void copyField(char (&field)[N], ui32 offset, ui32 length, ui32 returned) {
  static_assert(N >= 1);
  // Both are unsigned, so a plain subtraction would wrap when the reply ends before offset: 10
  // returned bytes and offset 16 give 0 here.
  const ui32 available = returned > offset ? returned - offset : 0;
  // N - 1 keeps the last element zero as the terminator. For the 4-byte revision at offset 32, a
  // 34-byte reply yields 2 characters.
  const ui32 count = std::min({length, available, static_cast<ui32>(N - 1)});
  std::memset(field, 0, N);
  if (count != 0) get_obb_block(offset, count, reinterpret_cast<ui8*>(field));
}

// Unlocks the factory commands, sends one, locks them again; results not looked at.
template <class Send>
void withFactoryCommands(Send send) {
  drUnlockDiagnostics();
  send();
  drLockDiagnostics();
}

// Step 3 of initDUT: the drive brought to a ready state with the record's options;
// its format-corrupt flag, last LBA and block size taken into the record.
bool readyDriveForTest(TBBuiltInParms_s& parms) {
  CReadyDUT ready;
  ready.allowFmtCorrupt(parms.fmtDegraded);
  ready.fmtIfCorrupt(parms.fmtIfCorrupt);
  ready.clearSmartTrip(parms.clearSmart);
  if (!ready.go(true)) return false;
  parms.formatCorrupt = ready.isFmtCorrupt();
  parms.lastLba = ready.lastLBA();
  parms.blockSize = ready.blockSize();
  blk_size(parms.blockSize);
  return true;
}


}  // namespace

void getTesterInfo(TBBuiltInParms_s* parms) {
  if (parms != nullptr) parms->bufferSize = get_g_info("bufsz");
}

bool resetTester(const TBBuiltInParms_s* parms) {
  // Each path returns true, and other testers are left untouched; initDUT therefore does not look
  // at the result.
  if (!isVokhalTester()) return true;
  logp("Resetting...");
  const bool fibre = isVokhalFibre();
  // LIP type 4 and "CONT" apply just to the reset. The settings made after it are fixed values,
  // not ones saved beforehand.
  if (fibre) set_LIP_type(4);
  iea("CONT");
  reset();
  iea("LOGC");
  if (fibre) set_LIP_type(2);
  delayms(250);
  if (isVokhalParallelScsi()) {
    ui8 period = 9;
    ui8 options = 2;
    // The first flag set in the order u320, u160, u80 wins. u160 gives the same values as the
    // default and only spares the log line; u80 keeps period 9 and changes the options to 0.
    if (parms != nullptr && parms->u320) {
      period = 8;
      options = 95;
    } else if (parms != nullptr && parms->u160) {
      options = 2;
    } else if (parms != nullptr && parms->u80) {
      options = 0;
    } else {
      logp_notime("Default negotiation rate=U160");
    }
    const bool quiet = get_g_info("debug") == 0;
    // A debug level other than 0 is left alone; otherwise level 2 lasts only for ppr_mode.
    if (quiet) debug(2);
    ppr_mode(63, period, 2, options);
    if (quiet) debug(0);
    // Its result is not checked; it puts a command between the new settings and the get_sync
    // values logged below.
    drInquiry(0, 0, 255);
    logp_notime("Negotiated Bus Parameters (Width=0x01 for narrow, Width=0x02 for wide):");
    logp_notime("   Period=0x%2.2x, Offset=0x%2.2x, Width=0x%2.2x, PPR Flags=0x%2.2x",
                static_cast<unsigned>(get_sync("P")), static_cast<unsigned>(get_sync("O")),
                static_cast<unsigned>(get_sync("W")), static_cast<unsigned>(get_sync("R")));
  }
  return true;
}

bool getInqInfo(TBBuiltInParms_s* parms) {
  setfill_buf("R");
  drInquiry(0, 0, 255);
  if (commandOk()) {
    const ui32 returned = get_f_stats("BR");
    // The firmware revision ends at byte 35, so 36 bytes are the least that fill the fields read
    // here. A shorter reply falls through and logs both failure messages.
    if (returned > 35) {
      parms->ansiVersion = get_byte("R", 2);
      parms->protect = (get_byte("R", 5) & 0x01) != 0;
      copyField(parms->vendorId, 8, 8, returned);
      copyField(parms->productId, 16, 16, returned);
      copyField(parms->firmwareRevision, 32, 4, returned);
      return true;
    }
    fail("Less than 36 bytes returned in INQUIRY.");
  }
  fail("getInqInfo(): Error performing Inquiry");
  logError();
  return false;
}

bool getInq80Info(TBBuiltInParms_s* parms) {
  std::strcpy(parms->serialNumber, "00000000");
  drInquiry(1, 0x80, 255);
  if (!commandOk()) {
    fail("getInq80Info(): Error performing Inquiry of VPD Page 0x80");
    logError();
    return false;
  }
  setfill_buf("R");
  const ui32 returned = get_f_stats("BR");
  // A page length of 16 means a 16-character serial number, of which the last 8 (bytes 12 to 19)
  // are taken; otherwise the text starts right after the 4-byte header.
  ui32 offset = get_byte("R", 3) == 16 ? 12 : 4;
  if (IsCustomerSun(parms->customerId) && parms->behaviorCode > 8) offset = 24;
  copyField(parms->serialNumber, offset, 8, returned);
  return true;
}

bool getInqC0Info(TBBuiltInParms_s* parms) {
  drInquiry(1, 0xC0, 255);
  if (!commandOk()) {
    fail("getInqC0Info(): Error performing Inquiry");
    logError();
    return false;
  }
  setfill_buf("R");
  const ui32 returned = get_f_stats("BR");
  // The five fields lie end to end from byte 4 to 35. A shorter reply still succeeds, with the
  // fields past its end empty.
  copyField(parms->controllerFirmware, 4, 8, returned);
  copyField(parms->servoFirmware, 12, 8, returned);
  copyField(parms->servoAdaptiveMajor, 20, 4, returned);
  copyField(parms->servoAdaptiveMinor, 24, 4, returned);
  copyField(parms->servoFirmwareDate, 28, 8, returned);
  return true;
}

void logDriveInfo(const TBBuiltInParms_s* parms) {
  const std::string codebase(codebaseName(parms->behaviorCode));
  const std::string label = modelFamilyLabel(parms->modelId);
  const std::string customer(customerName(parms->customerId));
  logp_notime("Firmware codebase: %s", codebase.c_str());
  logp_notime("Behavior code:     %u", static_cast<unsigned>(parms->behaviorCode));
  logp_notime("Drive model:       %s", parms->modelId);
  logp_notime("Drive model name:  %s", label.c_str());
  logp_notime("Customer number:   0x%4.4x", static_cast<unsigned>(parms->customerId));
  logp_notime("Customer name:     %s", customer.c_str());
  logp_notime("ANSI version:      %u", static_cast<unsigned>(parms->ansiVersion));
  logp_notime("Target vendor ID:  [%s]", parms->vendorId);
  logp_notime("Target prod ID:    [%s]", parms->productId);
  logp_notime("Drive serial num:  [%s]", parms->serialNumber);
  logp_notime("FW revision level: [%s]", parms->firmwareRevision);
  logp_notime("Family Member Id:  %u", static_cast<unsigned>(parms->familyId));
  logp_notime(" ");
  logp_notime("Controller Firmware Number:       %8s", parms->controllerFirmware);
  logp_notime("Servo Firmware Release Number:    %8s", parms->servoFirmware);
  logp_notime("Servo Adaptive Params. Major Rev: %4s", parms->servoAdaptiveMajor);
  logp_notime("Servo Adaptive Params. Minor Rev: %4s", parms->servoAdaptiveMinor);
  logp_notime("Servo Firmware Release Date:      %8s", parms->servoFirmwareDate);
}

bool initDUT(TBBuiltInParms_s* parms) {
  if (parms == nullptr) return false;
  logp("Preparing Drive for testing...");
  resetTester(parms);

  if (!readyDriveForTest(*parms)) {
    fail("Unable to prepare device for testing");
    return false;
  }

  if (!getInqInfo(parms)) return false;

  const cVpdC3 c3;
  parms->behaviorCode = c3.c3_BehaviorCode();
  // Positions that c3_ModelName leaves alone stay '0'. This memcpy copies no terminator, so
  // element 16 is set afterwards, and the field needs at least 17 elements.
  std::memcpy(parms->modelId, "0000000000000000", 16);
  c3.c3_ModelName(parms->modelId);
  parms->modelId[16] = '\0';
  parms->customerId = c3.c3_CustomerId();
  parms->downloadFeatures = c3.c3_DownloadFeatures();
  parms->capacityFeatures = c3.c3_CapacityFeatures();
  parms->familyId = c3.c3_FamilyId();
  if (!determineInterfaceType(parms->interfaceOverride, c3)) return false;

  if (!getInq80Info(parms)) return false;
  if (!getInqC0Info(parms)) return false;

  logDriveInfo(parms);
  logp_notime(" ");
  // The capacity logged is the last LBA, one less than the number of blocks.
  logp_notime("   Capacity is 0x%lx, blocksize is 0x%lx.", static_cast<unsigned long>(parms->lastLba),
              static_cast<unsigned long>(parms->blockSize));
  logp_notime(" ");

  const bool platform = parms->behaviorCode >= kPlatformBehavior;
  if (platform) EnableSmart();
  if (platform && modelFamilyIndex(parms->modelId) != kNoFlashLedFamily) {
    logp_notime(parms->enRstFlash ? "Enable Manual Reset out of Flash LED" : "Disable Manual Reset out of Flash LED");
    withFactoryCommands([&] { drResetOutofFlashLED(parms->enRstFlash ? 1 : 0); });
  }
  // Unlike the Flash LED setting, which is sent as 1 or 0, this one is only switched on; with
  // remapLip false nothing is sent.
  if (isVokhalFibre() && isCustomerHitachi(parms->customerId, ALL_HITACHI) && platform && parms->remapLip)
    withFactoryCommands([] { drRemapLIP(1); });
  return true;
}
