// Splits the bytes of a MODE SENSE reply into header, block descriptor and pages,
// checking every length on the way.
#pragma once

#include "TestBase/source/Buffer/CBufferAccess.h"
#include "TestBase/source/modepage/ModeData.h"

namespace GetModeSenseData_n {

// `reply` holds exactly the bytes the drive returned. Pages are read up to the end
// of the mode data the header announces, never past the bytes received; trailing
// bytes that cannot start a page are ignored. False, reported, on any length that
// does not fit or a page given twice; the pages are then empty.
bool GetModeSenseData(const CBufferAccess& reply, ModeCDBLength_e cdbLength, ModeData_s& md);

}  // namespace GetModeSenseData_n
