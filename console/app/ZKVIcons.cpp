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

}  // namespace

wxBitmap zkvIconSmall() { return wxBitmap(kIconSmall); }
wxBitmap zkvClearScreenBitmap() { return wxBitmap(kClearScreen); }
wxBitmap zkvRescanBitmap() { return wxBitmap(kRescan); }
