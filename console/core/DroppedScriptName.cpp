/*
 * Checks a text byte by byte, compared as unsigned so that bytes from 0x80 up pass.
 */
#include "console/core/DroppedScriptName.h"

bool isPlainScriptName(std::string_view text) {
  if (text.empty() || text.size() > kMaxDroppedScriptName) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\' || c == ';') return false;
  }
  return true;
}
