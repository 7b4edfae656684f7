/*
 * Finds a track's sector count by bisecting sector numbers, counting a translation with any error
 * other than kSendFailed as a sector that exists; low == high ends the search.
 */
#include "TestBase/source/trksectors.h"

#include "TestBase/source/cchs.h"
#include "TestBase/source/ctrans.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

ui32 trkSectors(ui32 cylinder, ui8 head) {
  CTranslate translate;
  ui32 low = 0, high = 0xFFFFFFFF;
  while (low != high) {
    // Halved apart, so that the sum cannot overflow.
    const ui32 mid = high / 2 + low / 2 + 1;
    ui32 lba = 0;
    translate.translatePhysToLba(CCHS(cylinder, head, mid), lba);
    if (translate.error() == CTranslate::kSendFailed)
      high = mid - 1;
    else
      low = mid;
  }
  return low + 1;
}
