// Resetting a drive and bringing a Fibre Channel drive back onto its loop: a plain
// hard reset, a reset made cold by the factory switch, port reset with loop
// initialisation, port and process login, and the restoring of a Hitachi customer
// drive's target ID, built from PVN's target controls and the factory commands.
// Each reports its own failures as explicit errors.
#pragma once

#include <cstdint>

#include "TestBase/source/tbtypes.h"

// Loop initialisation then a reset, with the implicit error action "CONT" around
// the initialisation: the reset's result.
ui16 resetLoop();
// A reset, on the Fibre Channel tester with the LIP type of a loop reset around it.
// The login flag changes nothing on this system's testers.
void DoHardReset(ui16 customer, bool login);
// Unlocks the factory commands, sets ForceNextResetCold and resets the drive, then
// waits for it (10 s for a SAS drive on a Vokhal tester, 2 s otherwise). The
// factory commands stay unlocked.
bool factoryReset(ui16 customer);
// On a Fibre Channel drive: the cold-reset switch and loop initialisation, then a
// wait of `delaySeconds`; true at once on any other drive.
bool ResetPorts(std::int16_t delaySeconds, ui16 customer);
// On a Fibre Channel drive: optionally loop initialisation, then port and process
// login and a TEST UNIT READY that takes the login's unit attention; true at once
// on any other drive.
bool DoLogin(bool loop, ui16 customer);
// For a Hitachi customer's Fibre Channel drive: resets the ports, finds the drive's
// target ID anew, logs in and starts the drive; nothing otherwise.
void RestoreID(ui16 customer, std::int16_t delaySeconds);
// Unlocks the factory commands, then waits for CRC ACK and one sector per packet.
bool prepareSyncTransfer();
// prepareSyncTransfer when the negotiated transfer period is 8 or 9; else true.
bool prepareSyncTransferIfFast();
