/*
 * Holds the program's small pictures as XPM text and turns them into bitmaps on request. Three are
 * complete pictures handed straight to wxBitmap. The four buffer tools share one page drawing:
 * bufferPicture copies it, stamps a letter over it in the tool's colour and builds the bitmap from
 * the result. Nothing is cached, so each call makes a new bitmap.
 */
#include "console/app/ZKVIcons.h"

#include <string>
#include <vector>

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

// 16 x 16: a page of hex rows; each buffer tool marks it with its letter in a colour
// of its own, drawn over the page's lower right corner.
constexpr const char* kBufferPage[] = {
    "                ", " ..........     ", " .wwwwwwww.     ", " .w.w.w.ww.     ",
    " .wwwwwwww.     ", " .w.w.w.ww.     ", " .wwwwwwww.     ", " .w.w.w.ww.     ",
    " .wwwwwwww.     ", " .w.w.w.ww.     ", " .wwwwwwww.     ", " .w.w.w.ww.     ",
    " .wwwwwwww.     ", " ..........     ", "                ", "                "};

// A letter of 5 rows of 5 pixels ('c' set), placed at row 8, column 10.
wxBitmap bufferPicture(const char* colour, const char* const (&letter)[5]) {
  // The header gives width, height, number of colours and characters per pixel, so the four colour
  // lines after it must match the 4. The last one binds 'c' to the caller's colour.
  std::vector<std::string> rows = {"16 16 4 1", "  c None", ". c #000000", "w c #FFFFFF",
                                   std::string("c c ") + colour};
  for (int r = 0; r < 16; ++r) {
    // A copy, so the shared page stays unmarked for the next letter.
    std::string row = kBufferPage[r];
    // Letter row 0 lands on picture row 8 and row 4 on row 12, in columns 10 to 14. Blanks in the
    // letter leave the page as it is: "cccc " turns " .wwwwwwww.     " into " .wwwwwwwwcccc  ",
    // covering the page's right edge in column 10.
    if (r >= 8 && r < 13)
      for (int c = 0; c < 5; ++c)
        if (letter[r - 8][c] == 'c') row[static_cast<std::size_t>(10 + c)] = 'c';
    rows.push_back(row);
  }
  // The pointers are collected only once rows is complete, since growing it could move the strings
  // and leave earlier pointers dangling. Both vectors outlive the wxBitmap constructor, which
  // reads the text.
  std::vector<const char*> lines;
  for (const std::string& row : rows) lines.push_back(row.c_str());
  return wxBitmap(lines.data());
}

// Each string must be five characters long, because bufferPicture reads all five columns without
// checking. The number of rows is checked by the compiler through the array reference.
constexpr const char* kLetterR[5] = {"cccc ", "c   c", "cccc ", "c  c ", "c   c"};
constexpr const char* kLetterW[5] = {"c   c", "c   c", "c c c", "c c c", " c c "};
constexpr const char* kLetterS[5] = {" ccc ", "c    ", " cc  ", "   c ", "ccc  "};
constexpr const char* kLetterC[5] = {" ccc ", "c    ", "c    ", "c    ", " ccc "};

}  // namespace

wxBitmap zkvIconSmall() { return wxBitmap(kIconSmall); }
wxBitmap zkvClearScreenBitmap() { return wxBitmap(kClearScreen); }
wxBitmap zkvRescanBitmap() { return wxBitmap(kRescan); }
// The colour text goes unchanged into the XPM colour line, so it has to be in a form XPM accepts,
// such as #RRGGBB.
wxBitmap zkvReadBufferBitmap() { return bufferPicture("#2060D0", kLetterR); }
wxBitmap zkvWriteBufferBitmap() { return bufferPicture("#C03020", kLetterW); }
wxBitmap zkvSenseBufferBitmap() { return bufferPicture("#208030", kLetterS); }
wxBitmap zkvCdbBufferBitmap() { return bufferPicture("#A060C0", kLetterC); }
