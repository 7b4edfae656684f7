/*
 * Typed characters and pasted text share one rule per mode, except that the control characters
 * typing lets through are dropped from a paste.
 */
#include "console/core/HexKeyFilter.h"

namespace {

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }
bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isHexLetter(char32_t c) { return (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F'); }

}  // namespace

bool HexKeyFilter::allows(int mode, char32_t character) {
  if (isControl(character)) return true;
  switch (mode) {
    case kHexMode:
      return isDigit(character) || isHexLetter(character);
    case kDecimalMode:
      return isDigit(character);
    default:
      return false;
  }
}

std::u32string HexKeyFilter::filter(int mode, const std::u32string& text) {
  std::u32string kept;
  // In mode 0 a pasted "1F", a tab and "g2" become "1F2".
  for (char32_t c : text)
    if (!isControl(c) && allows(mode, c)) kept += c;
  return kept;
}
