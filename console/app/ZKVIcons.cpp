#include "console/app/ZKVIcons.h"

namespace {

// 16 x 16: a drive with a green activity light.
const char* const kIconSmall[] = {
    "16 16 4 1",       "  c None",         ". c #303030",      "x c #A0A0A0",      "g c #20C020",
    "                ", "                ", "  ............  ", "  .xxxxxxxxxx.  ",
    "  .xxxxxxxxxx.  ", "  .xx......xx.  ", "  .xx.xxxx.xx.  ", "  .xx......xx.  ",
    "  .xxxxxxxxxx.  ", "  .xxxxxxxxxx.  ", "  .xxxxxxxggx.  ", "  .xxxxxxxggx.  ",
    "  ............  ", "                ", "                ", "                "};

// 16 x 16: a blank page with a broom stroke.
const char* const kClearScreen[] = {
    "16 16 3 1",        "  c None",         ". c #000000",      "w c #FFFFFF",
    " ..........     ", " .wwwwwwww.     ", " .wwwwwwww.     ", " .wwwwwwww.     ",
    " .wwwwwwww.     ", " .wwwwwwww.  .  ", " .wwwwwwww. .   ", " .wwwwwwww..    ",
    " .wwwwwww..     ", " .wwwwww...     ", " .wwwww....     ", " .wwwwwwww.     ",
    " .wwwwwwww.     ", " ..........     ", "                ", "                "};

// 16 x 16: two arrows in a circle.
const char* const kRescan[] = {
    "16 16 2 1",        "  c None",         ". c #0040C0",
    "                ", "     ......     ", "   ..      ..   ", "  .          .  ",
    " .          ... ", " .           .. ", " .            . ", "                ",
    "                ", " .            . ", " ..           . ", " ...          . ",
    "  .          .  ", "   ..      ..   ", "     ......     ", "                "};

// 16 x 16: a page of hex rows with a blue R.
const char* const kReadBuffer[] = {
    "16 16 4 1", "  c None", ". c #000000", "w c #FFFFFF", "c c #2060D0",
    "                ",
    " ..........     ",
    " .wwwwwwww.     ",
    " .w.w.w.ww.     ",
    " .wwwwwwww.     ",
    " .w.w.w.ww.     ",
    " .wwwwwwww.     ",
    " .w.w.w.ww.     ",
    " .wwwwwwww.cccc ",
    " .w.w.w.wwc   c ",
    " .wwwwwwwwcccc  ",
    " .w.w.w.wwc  c  ",
    " .wwwwwwwwc   c ",
    " ..........     ",
    "                ",
    "                ",
};

// 16 x 16: a page of hex rows with a red W.
const char* const kWriteBuffer[] = {
    "16 16 4 1", "  c None", ". c #000000", "w c #FFFFFF", "c c #C03020",
    "                ",
    " ..........     ",
    " .wwwwwwww.     ",
    " .w.w.w.ww.     ",
    " .wwwwwwww.     ",
    " .w.w.w.ww.     ",
    " .wwwwwwww.     ",
    " .w.w.w.ww.     ",
    " .wwwwwwwwc   c ",
    " .w.w.w.wwc   c ",
    " .wwwwwwwwc c c ",
    " .w.w.w.wwc c c ",
    " .wwwwwwww.c.c  ",
    " ..........     ",
    "                ",
    "                ",
};

// 16 x 16: a page of hex rows with a green S.
const char* const kSenseBuffer[] = {
    "16 16 4 1", "  c None", ". c #000000", "w c #FFFFFF", "c c #208030",
    "                ",
    " ..........     ",
    " .wwwwwwww.     ",
    " .w.w.w.ww.     ",
    " .wwwwwwww.     ",
    " .w.w.w.ww.     ",
    " .wwwwwwww.     ",
    " .w.w.w.ww.     ",
    " .wwwwwwww.ccc  ",
    " .w.w.w.wwc     ",
    " .wwwwwwww.cc   ",
    " .w.w.w.ww.  c  ",
    " .wwwwwwwwccc   ",
    " ..........     ",
    "                ",
    "                ",
};

// 16 x 16: a page of hex rows with a violet C.
const char* const kCdbBuffer[] = {
    "16 16 4 1", "  c None", ". c #000000", "w c #FFFFFF", "c c #A060C0",
    "                ",
    " ..........     ",
    " .wwwwwwww.     ",
    " .w.w.w.ww.     ",
    " .wwwwwwww.     ",
    " .w.w.w.ww.     ",
    " .wwwwwwww.     ",
    " .w.w.w.ww.     ",
    " .wwwwwwww.ccc  ",
    " .w.w.w.wwc     ",
    " .wwwwwwwwc     ",
    " .w.w.w.wwc     ",
    " .wwwwwwww.ccc  ",
    " ..........     ",
    "                ",
    "                ",
};

}  // namespace

wxBitmap zkvIconSmall() { return wxBitmap(kIconSmall); }
wxBitmap zkvClearScreenBitmap() { return wxBitmap(kClearScreen); }
wxBitmap zkvRescanBitmap() { return wxBitmap(kRescan); }
wxBitmap zkvReadBufferBitmap() { return wxBitmap(kReadBuffer); }
wxBitmap zkvWriteBufferBitmap() { return wxBitmap(kWriteBuffer); }
wxBitmap zkvSenseBufferBitmap() { return wxBitmap(kSenseBuffer); }
wxBitmap zkvCdbBufferBitmap() { return wxBitmap(kCdbBuffer); }
