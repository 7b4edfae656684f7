/*
 * Ties the script debugger's window together: the engine reports each line through lineReached,
 * the stepper decides whether to stop there, and the viewer and the watch grid show the result. A
 * menu command goes the other way, through sendDebugCommand to the stepper and then to the main
 * window. The stepper also holds the breakpoint table, and the viewer's markers are repainted from
 * what that table returns. Other parts are reached by interface queries through the container,
 * which discard cuts off before the window is destroyed.
 */
#include "console/gui/DebuggerFrame.h"

#include <wx/accel.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include <vector>

#include "PlugIns/framework/InterfaceContainer.h"
#include "console/gui/DebuggerWatch.h"
#include "console/gui/ScriptFileViewer.h"
#include "console/gui/WxLatin1.h"

DebuggerFrame::DebuggerFrame(CInterfaceContainerImpl* container, int sessionId)
    : wxFrame(nullptr, wxID_ANY, "Debugger", wxPoint(0, 0), wxSize(600, 590), wxDEFAULT_FRAME_STYLE, "frame"),
      sessionId_(sessionId),
      container_(container) {
  // Built before anything else, since viewer() and watch() go through the splitter.
  splitter_ = new DebuggerSplitter(this, container_, sessionId_, wxID_ANY, wxDefaultPosition, GetClientSize());
  // The cast hands over the BreakpointInterface part of this object, whose address can differ from
  // the frame's own.
  if (container_ != nullptr) container_->addInterface(BreakpointInterface::kInterfaceId,
                                                      BreakpointInterface::kInterfaceVersion,
                                                      static_cast<BreakpointInterface*>(this));
  setOuterInterface(container_);
  buildMenus();
  Bind(wxEVT_CLOSE_WINDOW, &DebuggerFrame::onCloseWindow, this);
  Bind(wxEVT_IDLE, &DebuggerFrame::onIdle, this);
}

ScriptFileViewer* DebuggerFrame::viewer() const { return splitter_->viewer(); }
DebuggerWatch* DebuggerFrame::watch() const { return splitter_->watch(); }

void DebuggerFrame::buildMenus() {
  ids_.open = NewControlId();
  ids_.closeFile = NewControlId();
  ids_.exit = NewControlId();
  ids_.find = NewControlId();
  ids_.findNext = NewControlId();
  ids_.toggleBreakpoint = NewControlId();
  ids_.disableBreakpoint = NewControlId();
  ids_.clearAllBreakpoints = NewControlId();
  ids_.disableAllBreakpoints = NewControlId();
  ids_.stepOver = NewControlId();
  ids_.stepInto = NewControlId();
  ids_.stepOut = NewControlId();
  ids_.run = NewControlId();
  ids_.terminate = NewControlId();
  ids_.displayDec = NewControlId();
  ids_.displayHex = NewControlId();
  ids_.about = NewControlId();

  auto* file = new wxMenu;
  file->Append(ids_.open, "Open\tCtrl+O");
  file->Append(ids_.closeFile, "Close");
  file->Append(ids_.exit, "E&xit\tAlt-X");
  auto* edit = new wxMenu;
  edit->Append(ids_.find, "Find\tCtrl+F");
  edit->Append(ids_.findNext, "Find Next\tF3");
  auto* debug = new wxMenu;
  debug->Append(ids_.toggleBreakpoint, "Set/Clear Breakpoint\tF9");
  debug->Append(ids_.disableBreakpoint, "Disable Breakpoint");
  debug->AppendSeparator();
  debug->Append(ids_.clearAllBreakpoints, "Clear All Breakpoints\tCtrl+Shift+F9");
  debug->Append(ids_.disableAllBreakpoints, "Disable All Breakpoints");
  debug->AppendSeparator();
  debug->Append(ids_.stepOver, "Step Over\tF10");
  debug->Append(ids_.stepInto, "Step Into\tF11");
  debug->Append(ids_.stepOut, "Step Out\tShift+F11");
  debug->Append(ids_.run, "Run Script\tF5");
  debug->Append(ids_.terminate, "Terminate Script\tShift+F5");
  auto* watch = new wxMenu;
  watch->AppendRadioItem(ids_.displayDec, "Display as Dec", "Display as Dec");
  watch->AppendRadioItem(ids_.displayHex, "Display as Hex", "Display as Hex");
  auto* help = new wxMenu;
  help->Append(ids_.about, "&About...");
  auto* bar = new wxMenuBar;
  bar->Append(file, "&File");
  bar->Append(edit, "&Edit");
  bar->Append(debug, "&Debug");
  bar->Append(watch, "&Watch");
  bar->Append(help, "&Help");
  SetMenuBar(bar);
  // Adjacent radio items form one group, so checking one of the two clears the other.
  watch->Check(ids_.displayDec, true);

  // The same keys in the window's own table: the toolkit's menu bar would take F10
  // for itself otherwise.
  const std::vector<wxAcceleratorEntry> keys = {
      {wxACCEL_CTRL, 'O', ids_.open},
      {wxACCEL_ALT, 'X', ids_.exit},
      {wxACCEL_CTRL, 'F', ids_.find},
      {wxACCEL_NORMAL, WXK_F3, ids_.findNext},
      {wxACCEL_NORMAL, WXK_F9, ids_.toggleBreakpoint},
      {wxACCEL_CTRL | wxACCEL_SHIFT, WXK_F9, ids_.clearAllBreakpoints},
      {wxACCEL_NORMAL, WXK_F10, ids_.stepOver},
      {wxACCEL_NORMAL, WXK_F11, ids_.stepInto},
      {wxACCEL_SHIFT, WXK_F11, ids_.stepOut},
      {wxACCEL_NORMAL, WXK_F5, ids_.run},
      {wxACCEL_SHIFT, WXK_F5, ids_.terminate},
  };
  // A shortcut changed in a menu label has to be changed in this table too, or the old key keeps
  // working.
  SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(keys.size()), keys.data()));

  Bind(wxEVT_MENU, &DebuggerFrame::onMenu, this);
  // These ten items are enabled only while a file is open; the toolkit asks again through
  // onUpdateFileItem, so opening or closing a page needs no call here.
  for (const int id : {ids_.closeFile, ids_.toggleBreakpoint, ids_.disableBreakpoint, ids_.clearAllBreakpoints,
                       ids_.disableAllBreakpoints, ids_.stepOver, ids_.stepInto, ids_.stepOut, ids_.run,
                       ids_.terminate})
    Bind(wxEVT_UPDATE_UI, &DebuggerFrame::onUpdateFileItem, this, id);
}

// Queried at each use and not kept. The cast also gives null when the query does, so callers test
// the result.
DebuggerCaller* DebuggerFrame::caller() { return dynamic_cast<DebuggerCaller*>(queryInterface(0, 1)); }

WatchWindowInterface* DebuggerFrame::watchWindow() {
  return dynamic_cast<WatchWindowInterface*>(queryInterface(2, 1));
}

// ---------------------------------------------------------------------------------
// The engine's reports

void DebuggerFrame::lineReached(std::int32_t line, const std::string& file, int flag, std::int32_t* answer) {
  // Without a place for the answer the report is dropped: the stepper is not told and nothing is
  // shown.
  if (answer == nullptr) return;
  *answer = DebugStepper::kStopAnswer;
  // The answer is already set to stop and is changed to DEBUG_RUN only if the stepper decides
  // against it. The file is opened before that test, so a page can be opened even for a line where
  // the script runs on.
  const DebugStepper::Decision decision = stepper_.lineReached(file, line, flag);
  if (decision.openFile) openFile(file, true);
  if (!decision.stop) {
    *answer = DEBUG_RUN;
    return;
  }
  // The values are editable only while the script is stopped; sendDebugCommand makes them
  // read-only again.
  if (WatchWindowInterface* grid = watchWindow()) {
    grid->refresh();
    grid->setEditable();
  }
  showStopLine(line, stepper_.currentFile());
  raiseWindow();
}

void DebuggerFrame::openFile(const std::string& path, bool select) { viewer()->openFile(path, select); }

void DebuggerFrame::clearCurrentLine() {
  // -1 means that no line is marked, so a second call does nothing.
  if (markedLine_ == -1) return;
  // The line gets back the marker the breakpoint table has for it, so a breakpoint hidden by the
  // current-line marker shows again.
  viewer()->markLine(markedLine_, markedFile_, stepper_.breakpoints().markerOf(markedFile_, markedLine_));
  markedLine_ = -1;
}

void DebuggerFrame::markCurrentLine(int line, const std::string& file) {
  viewer()->markLine(line, file, MARKER_CURRENT);
  markedLine_ = line;
  markedFile_ = file;
}

void DebuggerFrame::showStopLine(int line, const std::string& file) {
  clearCurrentLine();
  markCurrentLine(line, file);
}

// ---------------------------------------------------------------------------------
// The user's commands

std::string DebuggerFrame::viewerFile() const {
  // Empty when no page is selected.
  const FilePanel* page = viewer()->selectedPage();
  return page != nullptr ? page->fullPath() : std::string();
}

void DebuggerFrame::sendDebugCommand(std::int32_t code, bool start) {
  // The stepper learns of the command before the main window does, so it is prepared when the next
  // line is reported.
  stepper_.command(code);
  // The script runs from the page's path as it was loaded (a lower-cased path
  // names no file on a case-sensitive file system).
  const std::string path = viewerFile();
  clearCurrentLine();
  if (WatchWindowInterface* grid = watchWindow()) grid->setReadOnly();
  if (DebuggerCaller* main = caller()) main->debugCommand(sessionId_, code, path, start);
}

void DebuggerFrame::onMenu(wxCommandEvent& event) {
  const int id = event.GetId();
  if (id == ids_.open) {
    viewer()->openChosenFile();
  } else if (id == ids_.closeFile) {
    viewer()->closeCurrentFile();
  } else if (id == ids_.exit) {
    close(true);
  } else if (id == ids_.find) {
    onFind();
  } else if (id == ids_.findNext) {
    viewer()->findNext();
  } else if (id == ids_.toggleBreakpoint) {
    onToggleBreakpoint();
  } else if (id == ids_.disableBreakpoint) {
    onDisableBreakpoint();
  } else if (id == ids_.clearAllBreakpoints) {
    onClearAllBreakpoints();
  } else if (id == ids_.disableAllBreakpoints) {
    onDisableAllBreakpoints();
  } else if (viewer()->pageCount() > 0 && (id == ids_.stepOver || id == ids_.stepInto || id == ids_.stepOut ||
                                            id == ids_.run || id == ids_.terminate)) {
    // The keys reach here also while their menu items are disabled.
    if (id == ids_.stepOver) sendDebugCommand(DEBUG_STEP_OVER, true);
    if (id == ids_.stepInto) sendDebugCommand(DEBUG_STEP_INTO, true);
    if (id == ids_.stepOut) sendDebugCommand(DEBUG_STEP_OUT, true);
    if (id == ids_.run) sendDebugCommand(DEBUG_RUN, true);
    // Terminate is the only command sent with start false; the steps and Run pass true.
    if (id == ids_.terminate) sendDebugCommand(DEBUG_TERMINATE, false);
  } else if (id == ids_.displayHex) {
    if (WatchWindowInterface* grid = watchWindow()) grid->displayAsHex();
  } else if (id == ids_.displayDec) {
    if (WatchWindowInterface* grid = watchWindow()) grid->displayAsDec();
  } else if (id == ids_.about) {
    onAbout();
  } else {
    event.Skip();
  }
}

void DebuggerFrame::onUpdateFileItem(wxUpdateUIEvent& event) { event.Enable(viewer()->pageCount() > 0); }

void DebuggerFrame::onToggleBreakpoint() {
  const FilePanel* page = viewer()->selectedPage();
  if (page == nullptr) return;
  // Breakpoints are kept under the lower-cased path, while sendDebugCommand sends the path as
  // loaded; the two must not be mixed up.
  const int line = page->caretLine();
  const std::string file = page->lowerPath();
  viewer()->markLine(line, file, stepper_.breakpoints().toggle(file, line));
}

void DebuggerFrame::onDisableBreakpoint() {
  const FilePanel* page = viewer()->selectedPage();
  if (page == nullptr) return;
  const int line = page->caretLine();
  const std::string file = page->lowerPath();
  // An empty result means there is no marker to change, and the line is left alone.
  if (const std::optional<LineMarker> marker = stepper_.breakpoints().disable(file, line))
    viewer()->markLine(line, file, *marker);
}

void DebuggerFrame::onClearAllBreakpoints() {
  if (viewer()->pageCount() == 0) return;
  // The table is changed first and returns line, file and new marker for each repaint, which may
  // concern files other than the selected page.
  for (const BreakpointTable::Paint& paint : stepper_.breakpoints().clearAll())
    viewer()->markLine(paint.line, paint.file, paint.marker);
}

void DebuggerFrame::onDisableAllBreakpoints() {
  if (viewer()->pageCount() == 0) return;
  for (const BreakpointTable::Paint& paint : stepper_.breakpoints().disableAll())
    viewer()->markLine(paint.line, paint.file, paint.marker);
}

void DebuggerFrame::onFind() {
  wxTextEntryDialog dialog(this, "Find what", "Find", wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
  if (dialog.ShowModal() != wxID_OK) return;
  viewer()->find(toBytes(dialog.GetValue()));
}

void DebuggerFrame::onAbout() {
  wxMessageBox("Debugger\nScript debugger of the ZKV test console.\nPart of ZKV, (c) Corvale.", "About Debugger",
               wxOK | wxICON_INFORMATION, this);
}

// ---------------------------------------------------------------------------------
// Life of the window

void DebuggerFrame::raiseWindow() {
  if (!IsShown()) Show(true);
  Raise();
}

bool DebuggerFrame::close(bool force) {
  // For a frame not yet discarded, onCloseWindow calls releaseScript again, so it has to bear a
  // second call.
  releaseScript();
  return Close(force);
}

// The event is not skipped, so the toolkit's own close handler does not run; discard destroys the
// window instead.
void DebuggerFrame::onCloseWindow(wxCloseEvent& /*event*/) {
  if (!discarded_) {
    releaseScript();
    // The main window must be told before discard, which drops the outer interface that caller()
    // goes through.
    if (DebuggerCaller* main = caller()) main->debuggerClosed(sessionId_);
  }
  // The main window has deleted the container: nothing may ask it any more.
  discard();
}

// Ends the window without releasing the script or telling the main window; onCloseWindow does both
// beforehand.
void DebuggerFrame::discard() {
  discarded_ = true;
  container_ = nullptr;
  setOuterInterface(nullptr);
  // The splitter was given the container as well, so the watch grid has to let go of it too.
  if (DebuggerWatch* grid = watch()) grid->detach();
  // Destroy only queues a top-level window for deletion, so events can still arrive; discarded_
  // tells the handlers.
  Destroy();
}

void DebuggerFrame::release() { discard(); }

void DebuggerFrame::onIdle(wxIdleEvent& event) {
  if (!discarded_) viewer()->checkReload();
  // Skipped so that the toolkit's own idle work goes on.
  event.Skip();
}
