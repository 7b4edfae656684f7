// Which characters a value entry field accepts. Mode 0 takes hexadecimal digits
// (0-9, A-F, a-f), mode 1 decimal digits; any other mode takes no printable
// character. Control characters (Back, Tab, Return, the Ctrl combinations) are
// never filtered, so editing keeps working.
#pragma once

#include <string>

class HexKeyFilter {
 public:
  static constexpr int kHexMode = 0;
  static constexpr int kDecimalMode = 1;

  // A character typed into the field (a Unicode code point).
  static bool allows(int mode, char32_t character);
  // The characters of a pasted text the field takes, in order.
  static std::u32string filter(int mode, const std::u32string& text);
};
