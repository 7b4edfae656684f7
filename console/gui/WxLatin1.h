// Script and engine text is bytes; the windows show it as Latin-1, so every byte
// 0x00-0xFF survives the way to a window and back.
#pragma once

#include <wx/string.h>

#include <string>
#include <string_view>

inline wxString toWxString(std::string_view bytes) {
  return bytes.empty() ? wxString() : wxString::From8BitData(bytes.data(), bytes.size());
}

// Characters the user typed beyond Latin-1 have no byte; they become '?'.
inline std::string toBytes(const wxString& text) {
  std::string bytes;
  bytes.reserve(text.length());
  for (const wxUniChar c : text) {
    const auto value = c.GetValue();
    bytes.push_back(value <= 0xFF ? static_cast<char>(static_cast<unsigned char>(value)) : '?');
  }
  return bytes;
}
