// The script debugger window of one session: the source pages above, the watch grid
// below, menus for files, Find, breakpoints, stepping and the watch's display. The
// engine's line, call and return reports arrive through its BreakpointInterface;
// the user's commands leave through the main window's DebuggerCaller, found in the
// interface container the main window gave it. Whether the script stops at a line
// is the DebugStepper's decision.
#pragma once

#include <wx/frame.h>

#include <string>

#include "console/core/DebugStepper.h"
#include "console/core/DebuggerHookup.h"
#include "console/core/DebuggerInterfaces.h"

class CInterfaceContainerImpl;
class DebuggerSplitter;
class DebuggerWatch;
class ScriptFileViewer;

class DebuggerFrame : public wxFrame, public BreakpointInterface, public DebuggerWindow {
 public:
  // Registers its BreakpointInterface in the container under (1, 1); the watch grid
  // registers its own under (2, 1).
  DebuggerFrame(CInterfaceContainerImpl* container, int sessionId);

  // ---- BreakpointInterface --------------------------------------------------------
  void release() override;
  void lineReached(std::int32_t line, const std::string& file, int flag, std::int32_t* answer) override;
  void callEntered() override { stepper_.callEntered(); }
  void callReturned() override { stepper_.callReturned(); }

  // ---- DebuggerWindow ---------------------------------------------------------------
  void showScriptFile(const std::string& file, bool select) override { openFile(file, select); }
  void raiseWindow() override;
  void discard() override;

  // A page for the file (the viewer's openFile).
  void openFile(const std::string& path, bool select);
  // Releases a stopped script (it runs on freely), then closes.
  bool close(bool force);

  int sessionId() const { return sessionId_; }
  ScriptFileViewer* viewer() const;
  DebuggerWatch* watch() const;
  const DebugStepper& stepper() const { return stepper_; }
  // The line carrying the current-line marking; -1 when none.
  int markedLine() const { return markedLine_; }
  // The command ids of the menu items, allocated when the window is built.
  struct Commands {
    int open, closeFile, exit, find, findNext, toggleBreakpoint, disableBreakpoint, clearAllBreakpoints,
        disableAllBreakpoints, stepOver, stepInto, stepOut, run, terminate, displayDec, displayHex, about;
  };
  const Commands& commands() const { return ids_; }

 private:
  void buildMenus();
  DebuggerCaller* caller();
  WatchWindowInterface* watchWindow();

  void onCloseWindow(wxCloseEvent& event);
  void onIdle(wxIdleEvent& event);
  void onMenu(wxCommandEvent& event);
  void onUpdateFileItem(wxUpdateUIEvent& event);
  void onFind();
  void onAbout();
  void onToggleBreakpoint();
  void onDisableBreakpoint();
  void onClearAllBreakpoints();
  void onDisableAllBreakpoints();

  // The current-line marking goes; the line shows its breakpoint marker again.
  void clearCurrentLine();
  void markCurrentLine(int line, const std::string& file);
  void showStopLine(int line, const std::string& file);
  // The path of the selected page as it was loaded; empty without a page.
  std::string viewerFile() const;
  void releaseScript() { sendDebugCommand(DEBUG_RUN, false); }
  void sendDebugCommand(std::int32_t code, bool start);

  int sessionId_;
  CInterfaceContainerImpl* container_;
  DebuggerSplitter* splitter_ = nullptr;
  DebugStepper stepper_;
  int markedLine_ = -1;
  std::string markedFile_;
  bool discarded_ = false;
  Commands ids_{};
};
