// The console's embedded pictures: the window icon and the tool bar bitmaps, as XPM
// data so the program needs no resource files.
#pragma once

#include <wx/bitmap.h>

wxBitmap zkvIconSmall();
wxBitmap zkvClearScreenBitmap();
wxBitmap zkvRescanBitmap();
// The four buffer tools: a page of hex rows with a letter-coloured marker for the
// read, write, sense and CDB buffers.
wxBitmap zkvReadBufferBitmap();
wxBitmap zkvWriteBufferBitmap();
wxBitmap zkvSenseBufferBitmap();
wxBitmap zkvCdbBufferBitmap();
