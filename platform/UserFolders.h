// Per-user folders in the XDG layout.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The user's home folder: $HOME when it holds an absolute path, else the home of the
// user's entry in the password database (a service started without HOME); the root
// folder when neither names one, never a folder relative to the current one.
std::filesystem::path homeFolder();

// The folder an XDG variable names when it holds an absolute path, else the home
// folder's subfolder: userFolder("XDG_CONFIG_HOME", ".config").
std::filesystem::path userFolder(const char* variable, const char* homeSubfolder);

// The per-user runtime folder (locks): $XDG_RUNTIME_DIR when it holds an absolute
// path, else our own folder "/tmp/zkv-<uid>", made 0700 when missing. Our own
// folder is used only when it is a real folder (not a link) of this user that no
// one else may enter; otherwise none, with the reason in `problem`.
std::optional<std::filesystem::path> runtimeFolder(std::string* problem = nullptr);

}  // namespace platform
