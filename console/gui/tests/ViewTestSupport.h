// Stand-ins the view tests share: a session manager with a fixed list of running
// sessions that records the commands handed to it, a log target that collects
// what is logged, a catcher of message boxes and the texts of a tree item's
// children.
#pragma once

#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/treectrl.h>

#include <string>
#include <utility>
#include <vector>

#include "console/core/SessionManager.h"

namespace gui_test {

// A session manager whose running sessions are a fixed list; commands are recorded.
class FakeSessions : public SessionManager {
 public:
  explicit FakeSessions(std::vector<int> ids) : SessionManager(nullptr, nullptr, nullptr), running(std::move(ids)) {}
  void listSessions(std::vector<int>& ids) override { ids.insert(ids.end(), running.begin(), running.end()); }
  int executeCommand(int id, const std::string& text, int argument, bool flag) override {
    commands.push_back({id, text, argument, flag});
    return 3;
  }
  struct Command {
    int id;
    std::string text;
    int argument;
    bool flag;
  };
  std::vector<Command> commands;
  std::vector<int> running;
};

// Collects what is logged while it is the active target.
class LogCapture : public wxLog {
 public:
  LogCapture() : previous_(wxLog::SetActiveTarget(this)) {}
  ~LogCapture() override { wxLog::SetActiveTarget(previous_); }
  std::vector<std::string> lines;

 protected:
  void DoLogRecord(wxLogLevel, const wxString& text, const wxLogRecordInfo&) override {
    lines.push_back(text.ToStdString());
  }

 private:
  wxLog* previous_;
};

inline std::vector<std::string> childTexts(wxTreeCtrl* tree, const wxTreeItemId& parent) {
  std::vector<std::string> texts;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree->GetFirstChild(parent, cookie); child.IsOk();
       child = tree->GetNextChild(parent, cookie))
    texts.push_back(tree->GetItemText(child).ToStdString());
  return texts;
}

// Answers every message box with OK and records it, so no dialog waits for a user.
class MessageBoxCatcher : public wxModalDialogHook {
 public:
  struct Box {
    std::string message;
    long style = 0;
    std::string caption;
  };
  MessageBoxCatcher() { Register(); }
  ~MessageBoxCatcher() override { Unregister(); }

  std::vector<Box> boxes;

 protected:
  int Enter(wxDialog* dialog) override {
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
      boxes.push_back({box->GetMessage().ToStdString(), box->GetMessageDialogStyle(), box->GetCaption().ToStdString()});
      return wxID_OK;
    }
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}
};

}  // namespace gui_test
