// The number of sectors of one physical track, found by bisection over the sector
// number of Translate Address requests (about 32 of them): a sector the drive
// refuses to translate lies past the track's end.
#pragma once

#include "TestBase/source/tbtypes.h"

// The sectors of (cylinder, head): the highest sector the drive translates, plus
// one. 1 when the drive refuses every sector, 0 (wrapped) when it refuses none.
ui32 trkSectors(ui32 cylinder, ui8 head);
