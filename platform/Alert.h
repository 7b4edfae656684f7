// Messages the lower layers must show the user and wait on, such as the I/O
// version mismatch of the kernel driver: a box with an OK button in the program
// (the console installs its hook), one line on standard error without a GUI.
#pragma once

#include <string>

namespace platform {

// Shows the message and returns once the user has seen it. Called on any thread.
using AlertHook = void (*)(const std::string& title, const std::string& text);

// Installs the hook (null: standard error); answers the one it replaces.
AlertHook setAlertHook(AlertHook hook);

void showAlert(const std::string& title, const std::string& text);

}  // namespace platform
