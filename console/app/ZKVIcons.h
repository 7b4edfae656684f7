// The console's embedded pictures: the window icon and the two tool bar bitmaps,
// as XPM data so the program needs no resource files.
#pragma once

#include <wx/bitmap.h>

wxBitmap zkvIconSmall();
wxBitmap zkvClearScreenBitmap();
wxBitmap zkvRescanBitmap();
