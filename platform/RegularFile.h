// Opening data files: files that a script or a test names for its data are regular
// files only, so that no data read or written through them can reach a device node,
// a FIFO or a folder.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Opens `path` as std::fopen does with `mode` ('r', 'w' or 'a' first, then '+' for
// update and 'x' for exclusive creation; other letters such as 'b' change nothing),
// but refuses a name that designates anything other than a regular file: the name
// is checked before the open and the descriptor again after it, in case the name
// changed in between. A FIFO never blocks the open. Null with errno set on failure
// (EINVAL for a mode it cannot read).
std::FILE* openDataFile(const std::string& path, const std::string& mode);

}  // namespace platform
