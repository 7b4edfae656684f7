// Opening a script in the user's text editor: the argument vector of the editor.
// The program is started without a shell (ProgramLauncher::startArguments).
#pragma once

#include <string>
#include <vector>

// The editor's words come from $VISUAL, else from $EDITOR (split at blanks and
// tabs; an unset or blank value counts as missing), else the desktop's opener
// "xdg-open". An editor gets "--" before the path, so a name that begins with '-'
// is never taken for an option. xdg-open takes no "--"; a relative path that
// begins with '-' is handed to it as "./" + path instead.
std::vector<std::string> editorCommand(const char* visual, const char* editor, const std::string& path);
