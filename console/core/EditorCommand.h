// Opening a script in the user's text editor: the argument vector of the editor
// and a launcher that starts it without a shell and without waiting for it.
#pragma once

#include <string>
#include <vector>

// The editor's words come from $VISUAL, else from $EDITOR (split at blanks and
// tabs; an unset or blank value counts as missing), else the desktop's opener
// "xdg-open". An editor gets "--" before the path, so a name that begins with '-'
// is never taken for an option. xdg-open takes no "--"; a relative path that
// begins with '-' is handed to it as "./" + path instead.
std::vector<std::string> editorCommand(const char* visual, const char* editor, const std::string& path);

// Starts the program of argv[0] (searched in PATH) with the given arguments and
// returns at once; the child is reaped when it ends. False when it cannot start.
bool spawnDetached(const std::vector<std::string>& argv);
