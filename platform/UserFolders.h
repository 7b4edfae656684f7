// Per-user folders in the XDG layout.
#pragma once

#include <filesystem>

namespace platform {

// The folder an XDG variable names when it holds an absolute path, else the home
// folder's subfolder: userFolder("XDG_CONFIG_HOME", ".config").
std::filesystem::path userFolder(const char* variable, const char* homeSubfolder);

}  // namespace platform
