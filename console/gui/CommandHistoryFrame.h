// The command-history window of one session: a top-level window of its own over
// the snapshot of the session's history taken when it opened, with Save Text, Find
// and Find Next, and the View flags for the three kinds of requests.
#pragma once

#include <wx/frame.h>

#include <cstdint>
#include <string>
#include <vector>

class CmdHistoryPanel;
class SessionManager;

class CommandHistoryFrame : public wxFrame {
 public:
  // `frequency` converts the times (0: the process's counter frequency).
  CommandHistoryFrame(SessionManager* sessions, int sessionId, std::uint64_t frequency = 0);

  // The command ids of the menu items, allocated when the window is built.
  struct Commands {
    int saveText, exit, find, findNext, hbaCommands, channelCommands, targetCommands;
  };
  const Commands& commands() const { return ids_; }
  CmdHistoryPanel* panel() const { return panel_; }
  // "ALL", then the column titles.
  const std::vector<std::string>& columnChoices() const { return columnChoices_; }
  // Save Text after the file dialog: writes the rows shown, or tells in a message
  // box why the file could not be written. False then.
  bool saveTextTo(const std::string& path);
  int lastColumn() const { return lastColumn_; }
  const std::string& lastComparison() const { return lastComparison_; }
  const std::string& lastText() const { return lastText_; }

 private:
  void buildMenus();
  void onMenu(wxCommandEvent& event);
  void onFind();
  void onSaveText();

  Commands ids_{};
  CmdHistoryPanel* panel_ = nullptr;
  std::vector<std::string> columnChoices_;
  int lastColumn_ = -1;
  std::string lastComparison_;
  std::string lastText_;
};
