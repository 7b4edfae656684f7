// The drive's servo memory and servo commands: through the factory servo command
// (drSendServoCommand) on a platform drive, through the vendor CDBs F9h (a 16-byte
// block from "W") and F6h on the others. Each helper answers 0 or the result of the
// command that failed, and stores a value only after every command succeeded.
#pragma once

#include "TestBase/source/tbtypes.h"

ui16 readServoRam(ui32 address, ui16& value);
ui16 writeServoRam(ui32 address, ui16 value);
ui16 sendServoControl(ui8 a, ui8 b);
// The address the drive's symbol table holds for the symbol.
ui16 getServoSymbolAddress(ui16 symbol, ui32& address);
// Platform drives only: other drives get the factory command's refusal (255).
ui16 sendServoZapCommand(ui8 value);
// The word at a symbol's address.
ui16 readServoSymbol(ui16 symbol, ui16& value);
ui16 writeServoSymbol(ui16 symbol, ui16 value);
ui16 unlockDiagnostics();
// A physical seek with every flag set and no offset.
ui16 servoSeek(ui8 head, ui32 cylinder);
// A percentage of a track as servo units (4096 a track), truncated.
ui16 percentToServoUnits(ui16 percent);
