/*
 * Builds resets and logins from steps that share the tester's state: the LIP type, the target ID,
 * the expected status and the status mask. The LIP type is set before the reset or loop
 * initialisation it is meant for, and the cold-reset switch before the reset that uses it.
 * RestoreID joins the pieces, going from ResetPorts through a target search to DoLogin and the
 * start command.
 */
#include "TestBase/source/reset.h"

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/FCmd.h"
#include "TestBase/source/cioto.h"
#include "TestBase/source/interface.h"
#include "TestBase/source/is_cust.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

constexpr std::uint8_t kLipLoopReset = 4;
constexpr std::uint8_t kLipHitachi = 5;
constexpr std::uint8_t kLipDefaultFibre = 2;
constexpr std::uint8_t kLipNone = 0;
constexpr std::uint8_t kAllStatusBits = 255;
constexpr std::uint8_t kStatusCheckCondition = 2;
constexpr std::int16_t kNoTargetId = 255;
constexpr std::int16_t kSearchTargetId = 126;

}  // namespace

ui16 resetLoop() {
  iea("CONT");
  set_LIP_type(kLipLoopReset);
  initialize_loop(0, 0);
  iea("LOGC");
  // The loop-reset type serves the initialisation only; the reset itself runs with type 2 on a
  // Vokhal Fibre Channel tester and 0 elsewhere, unlike in DoHardReset.
  set_LIP_type(isVokhalFibre() ? kLipDefaultFibre : kLipNone);
  return reset();
}

void DoHardReset(ui16 /*customer*/, bool /*login*/) {
  if (isVokhalFibre()) {
    set_LIP_type(kLipLoopReset);
    reset();
    set_LIP_type(kLipDefaultFibre);
  } else {
    reset();
  }
}

bool factoryReset(ui16 customer) {
  const cioto timeout(10);
  if (drUnlockDiagnostics() != 0) {
    fail("Error unlocking factory commands");
    return false;
  }
  if (drSetForceNextResetCold(1) != 0) {
    fail("Error setting FCR bit");
    return false;
  }
  DoHardReset(customer, false);
  delays(isSAS() && isVokhalTester() ? 10 : 2);
  return true;
}

bool ResetPorts(std::int16_t delaySeconds, ui16 customer) {
  if (!isFibre()) return true;
  set_LIP_type(isCustomerHitachi(customer, ALL_HITACHI) ? kLipHitachi : kLipLoopReset);
  exp_status(0);
  stat_mask(kAllStatusBits);
  drUnlockDiagnostics();
  // A failed switch does not stop the loop initialisation; ok carries the failure to the result.
  bool ok = true;
  if (drSetForceNextResetCold(1) != 0) {
    fail("ResetPorts() : Error setting FCR bit");
    ok = false;
  }
  if (initialize_loop(0, 0) != 0) {
    fail("ResetPorts() : Loop initialization failed");
    ok = false;
  }
  delays(delaySeconds);
  return ok;
}

bool DoLogin(bool loop, ui16 customer) {
  if (!isFibre()) return true;
  if (loop) {
    set_LIP_type(kLipLoopReset);
    if (isCustomerHitachi(customer, ALL_HITACHI)) set_LIP_type(kLipHitachi);
    if (initialize_loop(0, 0) != 0) {
      fail("DoLogin() : Loop initialization failure");
      return false;
    }
  }
  delays(3);
  if (login_PLOGI() != 0) {
    fail("DoLogin() : Port Login failure");
    return false;
  }
  if (login_PRLI() != 0) {
    fail("DoLogin() : Process Login failure");
    return false;
  }
  // The unit attention that follows a login is the status expected.
  stat_mask(kAllStatusBits);
  exp_status(kStatusCheckCondition);
  if (test_unit_ready() != 0) {
    fail("DoLogin() : Test Unit Ready failure");
    return false;
  }
  return true;
}

void RestoreID(ui16 customer, std::int16_t delaySeconds) {
  if (!isFibre() || !isCustomerHitachi(customer, ALL_HITACHI)) return;
  const cioto timeout(30);
  if (!ResetPorts(delaySeconds, customer)) return;
  set_LIP_type(kLipNone);
  if (initialize_loop(0, 0) != 0) {
    fail("RestoreID() : Loop initialization failure");
    return;
  }
  delays(delaySeconds);
  // The search starts with ID 126 set and answers 255 when it finds nothing. The ID found must be
  // set before DoLogin, whose login calls name no target.
  tid(kSearchTargetId);
  const std::int16_t found = find_tid(0);
  if (found == kNoTargetId) {
    fail("RestoreID() : Target ID not found");
    return;
  }
  tid(found);
  if (!DoLogin(true, customer)) return;
  // DoLogin leaves CHECK CONDITION as the expected status, so good status has to be set again
  // before the start.
  exp_status(0);
  if (strstop(0, 1) != 0) fail("RestoreID() : Unexpected status for Start command");
}

bool prepareSyncTransfer() {
  // The results are kept in variables so that all three commands are sent even when an earlier one
  // fails; joining the calls with && would skip the rest.
  const bool unlocked = drUnlockDiagnostics() == 0;
  const bool waitForAck = drSetWaitForCRCACK(1) == 0;
  const bool oneSector = drSetOneSectorPerPacket(1) == 0;
  return unlocked && waitForAck && oneSector;
}

bool prepareSyncTransferIfFast() {
  const std::int16_t period = get_sync("P");
  // A period of 10, for example, gives true with no command sent, and the factory commands are not
  // unlocked.
  return period == 8 || period == 9 ? prepareSyncTransfer() : true;
}
