// The check of a text dropped onto the device tree. The text becomes part of a
// run command, and any program can drop text there, so only a plain script file
// name is taken: no quote or backslash (they would end or bend the command's
// string), no ';' (a second command), no control characters (line breaks
// included), and at most kMaxDroppedScriptName bytes.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr std::size_t kMaxDroppedScriptName = 255;

bool isPlainScriptName(std::string_view text);
