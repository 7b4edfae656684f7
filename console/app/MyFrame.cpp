/*
 * Builds the main window around one SessionManager and carries commands and display events between
 * the session threads and the GUI. A prompt line, a menu entry, a key or a tool ends in a call on
 * the selected session; the session's output comes back through the event router, which the GUI
 * thread drains. Busy and ready calls lock and unlock the prompt and the tools, and touch them
 * just for the selected session. The constructor builds the router before its users, and the
 * destructor takes things down in a fixed order, because panels, debugger and buffer windows hold
 * plain pointers or references to the sessions and the router.
 */
#include "console/app/MyFrame.h"

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/colordlg.h>
#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/stdpaths.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

#include "console/core/AcquireSessionMutex.h"
#include "PlugIns/framework/InterfaceContainer.h"
#include "QyrDIF/CCommandHistory.h"
#include "QyrDIF/CPhysicalMemory.h"
#include "platform/UserFolders.h"
#include "QyrDIF/RootDevice.h"
#include "console/core/BufferViews.h"
#include "console/core/StdoutEcho.h"
#include "console/gui/CommandHistoryFrame.h"
#include "console/gui/DebuggerFrame.h"
#include "console/gui/CmdLineToolBar.h"
#include "console/gui/CommandPromptControl.h"
#include "config/ConsoleConfig.h"
#include "config/FileFinder.h"
#include "console/app/MyInfoFrame.h"
#include "console/gui/PromptCommandCheck.h"
#include "console/core/RequestRecord.h"
#include "console/gui/ScriptStatusPanel.h"
#include "console/core/SessionManager.h"
#include "console/gui/SessionPanel.h"
#include "console/gui/SimpleGrid.h"
#include "console/core/StartupCommands.h"
#include "console/gui/UserViewPanel.h"
#include "console/gui/WxLatin1.h"
#include "console/core/ZKVEventRouter.h"
#include "console/app/ZKVIcons.h"
#include "engine/Threadleton.h"

namespace {

// Starts at 1, so a run in which nothing calls setProcessExitCode ends with a failure code, not
// success. It is atomic because a store may come from another thread than the GUI thread that
// reads it at exit.
std::atomic<int> exitCode{1};

// Command ids of the menus and the tools.
enum : int {
  // These numbers carry rules. The tools 1002 to 1007 must stay without gaps, because
  // setSessionBusy and setSessionReady loop from ID_TOOL_FIRST to ID_TOOL_RESCAN. 219 to 222 must
  // stay in the order of 1002 to 1005, because onMenu turns one range into the other by
  // subtraction.
  ID_EXIT = 1,
  ID_NEW_SESSION = 201,
  ID_TERMINATE = 202,
  ID_ALT_TERMINATE = 203,
  ID_CLOSE_SESSION = 204,
  ID_CHOOSE_STARTUP_SCRIPT = 205,
  ID_RESET_STARTUP_SCRIPT = 206,
  ID_RUN_SCRIPT = 207,
  ID_COMMAND_HISTORY = 208,
  ID_DEBUGGER_OPEN = 210,
  ID_DEBUGGER_CLOSE = 211,
  ID_COLOUR1_BACKGROUND = 213,
  ID_COLOUR1_TEXT = 214,
  ID_COLOUR2_BACKGROUND = 215,
  ID_COLOUR2_TEXT = 216,
  ID_TOGGLE_BANDING = 217,
  ID_EDIT_READ = 219,
  ID_EDIT_CDB = 222,
  ID_RESCAN = 223,
  ID_CLEAR_GLOBAL = 224,
  ID_CLEAR_SESSION = 225,
  ID_CLEAR_ALL = 226,
  ID_DEVICE_TREE_VIEW = 230,
  ID_PLUGIN_VIEW = 231,
  ID_WINDOW_VIEW = 232,
  ID_SESSION_INFO = 233,
  ID_UNCHECK_VIEWS = 234,
  ID_ABOUT = 235,
  ID_HELP_CONTENTS = 236,
  ID_FOCUS_PROMPT = 259,
  ID_TOOL_FIRST = 1002,
  ID_EDIT_READ_BUFFER = 1002,
  ID_EDIT_WRITE_BUFFER = 1003,
  ID_EDIT_SENSE_BUFFER = 1004,
  ID_EDIT_CDB_BUFFER = 1005,
  ID_TOOL_CLEAR = 1006,
  ID_TOOL_RESCAN = 1007,
};

wxString fromBytes(const std::string& text) { return toWxString(text); }

// Keys for the commands that have no menu entry: the session grid's colours and
// banding, the start-up script setting, debugging on and off, and the command
// history.
void addCommandAccelerators(std::vector<wxAcceleratorEntry>& entries) {
  // Ctrl-Alt-D opens the debugger and the same keys with Shift close it, so the two entries differ
  // in their modifiers alone.
  const int ctrlAlt = wxACCEL_CTRL | wxACCEL_ALT;
  entries.emplace_back(ctrlAlt, '1', ID_COLOUR1_BACKGROUND);
  entries.emplace_back(ctrlAlt, '2', ID_COLOUR1_TEXT);
  entries.emplace_back(ctrlAlt, '3', ID_COLOUR2_BACKGROUND);
  entries.emplace_back(ctrlAlt, '4', ID_COLOUR2_TEXT);
  entries.emplace_back(ctrlAlt, 'B', ID_TOGGLE_BANDING);
  entries.emplace_back(ctrlAlt, 'S', ID_CHOOSE_STARTUP_SCRIPT);
  entries.emplace_back(ctrlAlt, 'R', ID_RESET_STARTUP_SCRIPT);
  entries.emplace_back(ctrlAlt, 'D', ID_DEBUGGER_OPEN);
  entries.emplace_back(ctrlAlt | wxACCEL_SHIFT, 'D', ID_DEBUGGER_CLOSE);
  entries.emplace_back(ctrlAlt, 'H', ID_COMMAND_HISTORY);
}

// The settings keys of the session grid's four colours, in setter order.
constexpr const char* kColourKeys[] = {"/Color1/background/", "/Color1/text/", "/Color2/background/",
                                       "/Color2/text/"};
// One number per colour, used for red, green and blue alike, so the defaults are greys: background
// 220,220,220 with black text, and 211,211,211 with black text. The order must match kColourKeys.
constexpr int kColourDefaults[] = {220, 0, 211, 0};

// A wake-up for display events stays to deliver those that follow closely (a worker
// printing line after line, each waited for) for up to kAwakeSpan, then lets the
// event loop run again.
constexpr std::chrono::microseconds kAwakeSpan{8000};
// With these values a single wake-up keeps the GUI thread for about 8 ms at most before painting
// and input get their turn. Raising the span trades responsiveness for throughput.
constexpr std::chrono::microseconds kAwakeGap{2000};
// While events keep coming they are fetched this often, without wake-ups.
constexpr int kRouterPollMs = 2;

}  // namespace

// The parts are joined with nothing between them, so any dot or dash must be in the constants. The
// first one is made a std::string so that + joins text.
std::string versionText() {
  return std::string(kVersionMajor) + kVersionMinor + kVersionBuild + kVersionSuffix;
}

// Loading and saving both ask here, so they agree on the place. The folder need not exist yet;
// savePromptHistory creates it.
std::string promptHistoryPath() { return (platform::userFolder("XDG_DATA_HOME", ".local/share") / "ZKV" / "history.qx").string(); }

int processExitCode() { return exitCode.load(); }
void setProcessExitCode(int code) { exitCode.store(code); }

// The order of construction matters throughout: each object is built before the ones that are
// handed its pointer, and the first session is asked for when the whole window stands.
MyFrame::MyFrame(wxWindow* parent, const wxString& title, const wxPoint& pos, const wxSize& size)
    : wxFrame(parent, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE, "frame") {
  loadPromptHistory();
  // MyApp::OnInit normally has set a settings object already. This covers a frame built without
  // one, since the reads below and readSettings use the pointer without a check.
  if (wxConfigBase::Get() == nullptr) wxConfigBase::Set(wxConfigBase::Create());

  // Built first because the session manager, the status panel and the user view are all given its
  // raw pointer.
  router_ = std::make_unique<ZKVEventRouter>();
  // Workers post display events from their threads; the GUI thread delivers them.
  router_->setWakeUp([this] {
    // CallAfter may be called from any thread and queues the lambda for the GUI thread. By the
    // time it runs the router may be gone, hence the test inside. If events were delivered, the
    // one-shot timer takes over, unless it is already ticking, so that two chains of polls do not
    // run side by side.
    CallAfter([this] {
      if (router_ && router_->processEventsAwake(kAwakeSpan, kAwakeGap) > 0 && !routerPoll_.IsRunning())
        routerPoll_.StartOnce(kRouterPollMs);
    });
  });
  // SetOwner gives the timer its id, so it must come before the Bind, which filters on GetId().
  routerPoll_.SetOwner(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    // Each poll that found events starts the timer for one more round of 2 ms. The first that
    // finds none lets the chain end, and the next wake-up starts it again.
    if (router_ && router_->pollPendingEvents()) routerPoll_.StartOnce(kRouterPollMs);
  }, routerPoll_.GetId());
  sessions_ = std::make_unique<SessionManager>(this, this, router_.get());
  debugger_ = std::make_unique<DebuggerHookup>(*sessions_, *this);
  bufferViews_ = std::make_unique<BufferViews>(*sessions_);
  // The debugger and the buffer views refer to each other. Both callbacks reach the other through
  // the frame's member and test it when called, so neither depends on the other being there.
  bufferViews_->setStoppedCheck([this](int session) { return debugger_ && debugger_->stoppedAt(session); });
  // Each stop of a script shows the bytes as it left them.
  debugger_->setStopListener([this](int) {
    if (bufferViews_) bufferViews_->refreshAll();
  });
  // The dispatcher gets plain pointers to the debugger and the buffer views, so it is made after
  // both and is reset first in the destructor.
  dispatcher_ = std::make_unique<RequestDispatcher>(*sessions_, *this);
  dispatcher_->setDebugger(debugger_.get());
  dispatcher_->setBufferViews(bufferViews_.get());

  wxConfigBase* config = wxConfigBase::Get();
  startupScript_ = config->Read("StartupScript", wxString());
  if (!startupScript_.empty()) showGlobalMessage("Startup script set to:  " + toBytes(startupScript_) + "\n");

  SetMinSize(wxSize(600, 480));
  CreateStatusBar(2, wxSTB_DEFAULT_STYLE, wxID_ANY, "status_line");
  {
    wxIcon icon;
    icon.CopyFromBitmap(zkvIconSmall());
    SetIcon(icon);
  }

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // Fills toolBar_, which the sizer takes on the next line. The bar is not registered as the
  // frame's own toolbar, so it gets its place from the sizer alone.
  buildToolBar();
  sizer->Add(toolBar_, 0, wxEXPAND);
  sizer->Add(5, 5, 0, wxEXPAND);
  // Must come before the user view, which is given the pointer. Until it exists, currentSession()
  // answers 0.
  statusPanel_ = new ScriptStatusPanel(this, this, router_.get());
  sizer->Add(statusPanel_, 0, wxEXPAND);
  sessionPanel_ = new SessionPanel(this, sessions_.get(), 0, wxDefaultPosition, wxDefaultSize);
  sizer->Add(sessionPanel_, 0, wxEXPAND);
  // The message windows on the right; the left pane stays empty until a view is chosen.
  userView_ = new UserViewPanel(this, this, sessions_.get(), router_.get(), statusPanel_, 1, 0);
  sizer->Add(userView_, 1, wxEXPAND);
  prompt_ = new CmdLineToolBar(this, this);
  sizer->Add(prompt_, 0, wxEXPAND);
  userView_->setSplitPercent(0);
  prompt_->focusPrompt();

  buildMenus();
  buildAccelerators();
  // Settings are applied after the children exist: the colours go into the session panel's grid,
  // and without that grid readColourSettings would return with nothing done.
  readSettings();
  colourData_.SetChooseFull(true);
  // Fills the colour dialog's sixteen custom slots with a grey ramp, from 0,0,0 for i = 0 to
  // 240,240,240 for i = 15.
  for (int i = 0; i < 16; ++i) colourData_.SetCustomColour(i, wxColour(16 * i, 16 * i, 16 * i));
  readColourSettings();
  // The process-wide DMA buffer pool exists before any session and lives until exit.
  CPhysicalMemory::instance();
  // Each session's engine keeps its thread's command history.
  Threadleton::setCommandHistoryProvider(&QyrDIF::threadCommandHistory);
  SetSizer(sizer);

  // Comes last because starting a session reaches back into the frame: startSession uses the
  // prompt, the status panel and the start-up script read above.
  dispatcher_->newSession();
}

// Also runs when the frame is deleted without a close event, so it repeats what onClose sets. The
// order is: save, stop the sessions, close the windows that read them, destroy the managers, then
// the router.
MyFrame::~MyFrame() {
  closing_ = true;
  // Tester targets waiting for a completion reset instead of waiting on.
  QyrDIF::SetDeviceShutdownFlag();
  answerOpenButtonDialogs();
  // Done while the children still live: the geometry comes from the frame and the colours from the
  // session panel's grid.
  writeSettings();
  // The debugger windows go with their containers; a pending line request is
  // given up by its worker when the session stops.
  debugger_->shutdown();
  if (sessionPanel_ != nullptr) sessionPanel_->stopRefreshTimer();
  // The sessions stop while the router and the dispatcher still stand, because a worker may still
  // post on its way out.
  sessions_->stopAllAndClear();
  // Every buffer window goes; a waiting script's request is answered.
  bufferViews_->closeAll();
  // The command-history windows have no parent; they go with the main window.
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* history = dynamic_cast<CommandHistoryFrame*>(window)) history->Destroy();
  // The information windows read the sessions: they go before the session manager.
  for (MyInfoFrame* info : std::exchange(infoFrames_, {})) {
    // The loop walks a list already moved out of infoFrames_. Should a window report its own end
    // through infoFrameClosed, that call erases from an empty list and cannot upset the loop.
    info->detachMainWindow();
    delete info;
  }
  // Joins every worker before the router goes, so no worker posts into it later.
  dispatcher_.reset();
  sessions_.reset();
  // The listening panels take themselves off the router when they go.
  if (userView_ != nullptr) userView_->Destroy();
  if (statusPanel_ != nullptr) statusPanel_->Destroy();
  // Cleared so that late calls take their null branches: currentSession() answers 0 and
  // reapplyUserViewSplit does nothing.
  userView_ = nullptr;
  statusPanel_ = nullptr;
  // The timer is stopped before the router goes, since its handler polls the router.
  routerPoll_.Stop();
  router_.reset();
}

void MyFrame::buildToolBar() {
  // Drops an earlier bar first, so a second call replaces the bar. The sizer entry is made by the
  // constructor, not here.
  if (toolBar_ != nullptr) toolBar_->Destroy();
  toolBar_ = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL | wxNO_BORDER,
                           "toolbar");
  toolBar_->AddTool(ID_EDIT_READ_BUFFER, "Read Buffer", zkvReadBufferBitmap(), "Edit the read buffer (rbuf)");
  toolBar_->AddTool(ID_EDIT_WRITE_BUFFER, "Write Buffer", zkvWriteBufferBitmap(), "Edit the write buffer (wbuf)");
  toolBar_->AddTool(ID_EDIT_SENSE_BUFFER, "Sense Buffer", zkvSenseBufferBitmap(), "Edit the sense buffer (sbuf)");
  toolBar_->AddTool(ID_EDIT_CDB_BUFFER, "CDB Buffer", zkvCdbBufferBitmap(), "Edit the CDB buffer (cdb)");
  toolBar_->AddSeparator();
  toolBar_->AddTool(ID_TOOL_CLEAR, "Clear", wxBitmap(zkvClearScreenBitmap()), "Clear Session Window");
  toolBar_->AddTool(ID_TOOL_RESCAN, "Rescan session drives", wxBitmap(zkvRescanBitmap()),
                    "Rescan session drives");
  // wxWidgets needs Realize after the tools are added; without it they may not be laid out or
  // shown.
  toolBar_->Realize();
}

void MyFrame::buildMenus() {
  auto* file = new wxMenu;
  // The text after the tab is the key; wxWidgets makes an accelerator of it, so these commands
  // need no entry in buildAccelerators.
  file->Append(ID_CLEAR_GLOBAL, "Clear &Global messages\tCtrl-Alt-G", "");
  file->Append(ID_CLEAR_SESSION, "Clear Session &Messages\tCtrl-Alt-M", "");
  file->Append(ID_CLEAR_ALL, "Clear &All Messages\tCtrl-Alt-A", "");
  file->Append(ID_RUN_SCRIPT, "&Run Script\tAlt-R", "");
  file->AppendSeparator();
  file->Append(ID_EXIT, "E&xit\tAlt-X", "");
  auto* session = new wxMenu;
  session->Append(ID_TERMINATE, "&Terminate active session script\tCtrl-T", "");
  session->Append(ID_ALT_TERMINATE, "Alternate terminate\tCtrl-Q", "");
  auto* view = new wxMenu;
  view->AppendCheckItem(ID_WINDOW_VIEW, "Window View", "");
  view->AppendCheckItem(ID_DEVICE_TREE_VIEW, "Device Tree View", "");
  view->Append(ID_SESSION_INFO, "Display Session &Info Panel", "");
  view->Append(ID_FOCUS_PROMPT, "Set &Focus to CMD line\tCtrl-F", "");
  auto* help = new wxMenu;
  help->Append(ID_ABOUT, "&About...", "");
  help->Append(ID_HELP_CONTENTS, "Help Contents\tF1", "");
  auto* bar = new wxMenuBar;
  bar->Append(file, "&File");
  bar->Append(session, "&Session");
  bar->Append(view, "View");
  bar->Append(help, "&Help");
  // Matches the split of 0 the constructor has set: messages alone, no left pane. onMenu keeps the
  // marks in step from here on.
  view->Check(ID_WINDOW_VIEW, true);
  SetMenuBar(bar);

  Bind(wxEVT_CLOSE_WINDOW, &MyFrame::onClose, this);
  Bind(wxEVT_IDLE, &MyFrame::onIdle, this);
  // Bound without an id, so menu entries, accelerator keys and tools all arrive in onMenu. Tool
  // clicks come too because wxEVT_TOOL is the same event type as wxEVT_MENU.
  Bind(wxEVT_MENU, &MyFrame::onMenu, this);
}

// The commands without a menu entry get keys of their own, in one table.
void MyFrame::buildAccelerators() {
  std::vector<wxAcceleratorEntry> entries = {
      {wxACCEL_CTRL | wxACCEL_ALT, 'N', ID_NEW_SESSION},
      {wxACCEL_CTRL | wxACCEL_ALT, 'W', ID_CLOSE_SESSION},
      {wxACCEL_CTRL | wxACCEL_ALT, 'P', ID_PLUGIN_VIEW},
  };
  addCommandAccelerators(entries);
  SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));
}

// Restores what writeSettings stored. A negative position or a size of zero or less is replaced by
// its default, each value by itself: x = -5 becomes 50 while a good y is kept.
void MyFrame::readSettings() {
  wxConfigBase* config = wxConfigBase::Get();
  long x = config->Read("/MainFrame/x", 50L);
  long y = config->Read("/MainFrame/y", 50L);
  long w = config->Read("/MainFrame/w", 750L);
  long h = config->Read("/MainFrame/h", 550L);
  if (x < 0) x = 50;
  if (y < 0) y = 50;
  if (w <= 0) w = 750;
  if (h <= 0) h = 550;
  Move(static_cast<int>(x), static_cast<int>(y));
  // The client size is set because the client size is what was saved. Mixing it with the outer
  // size would change the window by its borders at each start.
  SetClientSize(static_cast<int>(w), static_cast<int>(h));
}

void MyFrame::writeSettings() {
  wxConfigBase* config = wxConfigBase::Get();
  if (config == nullptr) return;
  const wxPoint position = GetPosition();
  const wxSize client = GetClientSize();
  // The four values are written together or not at all, so a stored position always belongs to its
  // stored size. If the test fails, the earlier entries stay.
  if (position.x > 0 && position.y > 0 && client.x > 0 && client.y > 0) {
    config->Write("/MainFrame/x", static_cast<long>(position.x));
    config->Write("/MainFrame/y", static_cast<long>(position.y));
    config->Write("/MainFrame/w", static_cast<long>(client.x));
    config->Write("/MainFrame/h", static_cast<long>(client.y));
  }
  // An empty value is not written here; clearing the stored entry is left to resetStartupScript.
  if (!startupScript_.empty()) config->Write("StartupScript", startupScript_);
  writeColourSettings(*config);
  config->Flush();
}

void MyFrame::readColourSettings() {
  wxConfigBase* config = wxConfigBase::Get();
  SimpleGrid* grid = sessionPanel_ != nullptr ? sessionPanel_->grid() : nullptr;
  if (config == nullptr || grid == nullptr) return;
  // Maps an index of kColourKeys to the matching setter. The cases must follow the order of that
  // table.
  const auto setColour = [grid](std::size_t which, const wxColour& colour) {
    switch (which) {
      case 0:
        grid->setColour1Background(colour);
        break;
      case 1:
        grid->setColour1Text(colour);
        break;
      case 2:
        grid->setColour2Background(colour);
        break;
      default:
        grid->setColour2Text(colour);
        break;
    }
  };
  for (std::size_t i = 0; i < std::size(kColourKeys); ++i) {
    const wxString key(kColourKeys[i]);
    // Builds the full key from the colour and the channel: i = 2 with "red" reads
    // "/Color2/background/red", default 211. The value is clamped before it is narrowed to a byte,
    // so 300 gives 255 and -7 gives 0; a bare cast would wrap.
    const auto component = [&](const char* name) {
      const long value = config->Read(key + name, static_cast<long>(kColourDefaults[i]));
      return static_cast<unsigned char>(std::clamp(value, 0L, 255L));
    };
    setColour(i, wxColour(component("red"), component("green"), component("blue"), wxALPHA_OPAQUE));
  }
  grid->setHorizontalBanding(static_cast<int>(config->Read("/SessionColor/horizontal", 1L)));
}

void MyFrame::writeColourSettings(wxConfigBase& config) {
  SimpleGrid* grid = sessionPanel_ != nullptr ? sessionPanel_->grid() : nullptr;
  if (grid == nullptr) return;
  // Read in the order of kColourKeys, because the loop below pairs the two by index.
  const wxColour colours[] = {grid->colour1Background(), grid->colour1Text(), grid->colour2Background(),
                              grid->colour2Text()};
  for (std::size_t i = 0; i < std::size(kColourKeys); ++i) {
    const wxString key(kColourKeys[i]);
    config.Write(key + "red", static_cast<long>(colours[i].Red()));
    config.Write(key + "green", static_cast<long>(colours[i].Green()));
    config.Write(key + "blue", static_cast<long>(colours[i].Blue()));
  }
  config.Write("/SessionColor/horizontal", static_cast<long>(grid->horizontalBanding()));
}

void MyFrame::showGlobalMessage(const std::string& text) {
  // Without a router there is nowhere to post, and the text is dropped, the echo included.
  if (!router_) return;
  // An unattended run shows the console's own lines in the terminal as well, like
  // the sessions' global messages.
  if (ConsoleConfig::instance().echoToStdout) StdoutEcho::write(text);
  // Posted, not shown directly, so the line takes the same queue as the sessions' events.
  // kConsoleSessionId marks it as the console's own.
  ConsoleEvent event;
  event.id = EVT_GLOBAL_MESSAGE;
  event.sessionId = kConsoleSessionId;
  event.text = text;
  router_->post(std::move(event));
}

int MyFrame::currentSession() const { return statusPanel_ != nullptr ? statusPanel_->selectedSession() : 0; }

// Starts the worker, works out the start-up commands, then queues them. The prompt is disabled
// beforehand, so no typed line can come ahead of them.
int MyFrame::startSession(int id) {
  if (prompt_ != nullptr) prompt_->prompt()->Disable();
  SetCursor(wxCursor(wxCURSOR_ARROWWAIT));
  const int result = sessions_->startSession(id);

  const ConsoleConfig& config = ConsoleConfig::instance();
  commandLineStartupScript_ = fromBytes(config.startupScript);
  StartupSettings settings;
  settings.sessionId = id;
  // The script from the command line and the one from the settings are both handed over;
  // startupCommands decides between them, and may return a message to show. That message appears
  // even if the start failed.
  settings.commandLineStartupScript = config.startupScript;
  settings.startupScriptSetting = toBytes(startupScript_);
  settings.scriptArguments = config.scriptArguments;
  settings.scriptMode = config.scriptMode;
  const StartupCommandList list = startupCommands(settings);
  if (!list.globalMessage.empty()) showGlobalMessage(list.globalMessage);

  // A failed session is removed only while others remain. With a count of 1 it stays, in line with
  // closeSession, which also refuses to remove the last one.
  if (result != SESSION_STARTED && sessions_->sessionCount() > 1) {
    // A worker that could not build its engine leaves no session behind.
    if (sessions_->removeSession(id)) statusPanel_->removeSession(id);
    return result;
  }
  // Queued in list order, each with its own keepOnAbort mark.
  for (const StartupCommand& command : list.commands) {
    QueuedCommand queued;
    queued.text = command.text;
    queued.keepOnAbort = command.keepOnAbort;
    sessions_->executeCommand(id, queued);
  }
  return result;
}

// The debugger hears of every session, the window shows just the selected one. restartTimer is
// true when selectSession finds a command already running and the grid should keep refreshing;
// false stops the timer.
void MyFrame::setSessionBusy(int sessionId, bool restartTimer) {
  // The watch reads nothing while a command runs.
  if (debugger_) debugger_->sessionBusy(sessionId);
  if (sessionId != currentSession() || prompt_ == nullptr) return;
  if (sessionPanel_ != nullptr) {
    if (restartTimer)
      sessionPanel_->startRefreshTimer();
    else
      sessionPanel_->stopRefreshTimer();
  }
  SetCursor(wxCursor(wxCURSOR_ARROWWAIT));
  prompt_->prompt()->Disable();
  if (toolBar_ != nullptr)
    for (int tool = ID_TOOL_FIRST; tool <= ID_TOOL_RESCAN; ++tool) toolBar_->EnableTool(tool, false);
}

// The reverse of setSessionBusy. For a session that is not selected the debugger is told, with
// false, and prompt, cursor and tools are left alone.
void MyFrame::setSessionReady(int sessionId) {
  if (sessionId != currentSession() || prompt_ == nullptr) {
    if (debugger_) debugger_->sessionReady(sessionId, false);
    return;
  }
  if (sessionPanel_ != nullptr) sessionPanel_->stopRefreshTimer();
  prompt_->prompt()->Clear();
  if (sessionPanel_ != nullptr) sessionPanel_->refresh();
  for (MyInfoFrame* info : infoFrames_) info->refresh();
  // Enabled before the focus is set further down, because a disabled control cannot take it.
  prompt_->prompt()->Enable();
  SetCursor(wxCursor(wxCURSOR_ARROW));
  // While debugging, the session's debugger window comes up with its watch read;
  // otherwise the prompt takes the focus.
  if (!debugger_ || !debugger_->sessionReady(sessionId, true)) prompt_->focusPrompt();
  if (toolBar_ != nullptr)
    for (int tool = ID_TOOL_FIRST; tool <= ID_TOOL_RESCAN; ++tool) toolBar_->EnableTool(tool, true);
}

// Switches the panels to a session and puts the prompt in one of three states: ready when its
// worker waits; locked, with the running command shown and the timer on, when it works; locked and
// empty when it has no running thread.
void MyFrame::selectSession(int sessionId) {
  if (!sessions_) return;
  if (sessionPanel_ != nullptr) {
    sessionPanel_->stopRefreshTimer();
    sessionPanel_->setSession(sessionId);
  }
  userView_->setSession(sessionId);
  if (sessions_->hasRunningThread(sessionId)) {
    if (sessions_->isWaiting(sessionId)) {
      setSessionReady(sessionId);
    } else {
      prompt_->setText(sessions_->currentCommand(sessionId));
      setSessionBusy(sessionId, true);
      prompt_->focusPrompt();
    }
    // The worker creates its message buffer right after its engine; give up once
    // the worker is gone rather than wait without bound.
    for (int tries = 0; tries < 100; ++tries) {
      // Tried up to 100 times with 100 ms between, about ten seconds in all. The buffer is looked
      // for before the thread is checked, so a buffer that is already there is used even if the
      // worker has just ended.
      if (MessageLineBuffer* buffer = sessions_->messageBuffer(sessionId)) {
        userView_->passToMessagePanel(*buffer);
        break;
      }
      if (!sessions_->hasRunningThread(sessionId)) break;
      wxMilliSleep(100);
    }
  } else {
    prompt_->prompt()->Clear();
    setSessionBusy(sessionId, false);
    prompt_->focusPrompt();
  }
  if (sessionPanel_ != nullptr) sessionPanel_->refresh();
}

// Returns false for the last session, which must stay. The prompt and tools are locked before the
// removal, so no new command can be sent to a session on its way out. The status panel drops its
// entry after the manager has let go.
bool MyFrame::closeSession(int id) {
  if (sessions_->sessionCount() == 1) return false;
  setSessionBusy(id, false);
  if (!sessions_->removeSession(id)) return false;
  statusPanel_->removeSession(id);
  return true;
}

MessageLineBuffer* MyFrame::messageBuffer(int sessionId) {
  return sessions_ ? sessions_->messageBuffer(sessionId) : nullptr;
}

void MyFrame::newSession() { dispatcher_->newSession(); }

// ---- prompt ----------------------------------------------------------------------------

void MyFrame::addPromptHistory(const std::string& line) { history_.add(line); }
void MyFrame::resetPromptHistory() { history_.reset(); }
PromptHistoryStep MyFrame::previousPromptHistory() { return history_.previous(); }
PromptHistoryStep MyFrame::nextPromptHistory() { return history_.next(); }

// Completes against the selected session's names; an empty string comes back when there is no
// session manager.
std::string MyFrame::completePromptWord(const std::string& word) {
  return sessions_ ? sessions_->completeName(currentSession(), word) : std::string();
}

void MyFrame::submitPromptLine(const std::string& line) { checkPromptCommand(currentSession(), line); }

// The way for typed lines, Run Script and the rescan tool. A refused line goes through
// setSessionReady, which clears the prompt and unlocks it; an accepted one locks the window first
// and is then handed to the session, so the controls are already off when the worker takes it.
void MyFrame::checkPromptCommand(int sessionId, const std::string& line) {
  if (!PromptCommandCheck::accept(this, line)) {
    setSessionReady(sessionId);
    return;
  }
  setSessionBusy(sessionId, false);
  sessions_->executeCommand(sessionId, line, 0, true);
}

void MyFrame::savePromptHistory() {
  const std::filesystem::path path = promptHistoryPath();
  std::error_code error;
  // The error code form does not throw, and a folder that already exists is not an error. Saving
  // is tried whatever the outcome.
  std::filesystem::create_directories(path.parent_path(), error);
  history_.save(path);
}

void MyFrame::loadPromptHistory() { history_.load(promptHistoryPath()); }

// ---- commands ----------------------------------------------------------------------------

void MyFrame::onClose(wxCloseEvent& /*event*/) {
  // Requests still queued for the window are declined from here on.
  closing_ = true;
  savePromptHistory();
  if (sessionPanel_ != nullptr) sessionPanel_->stopRefreshTimer();
  // For a top-level window Destroy only schedules the deletion, so events can still arrive before
  // the destructor runs. That is why closing_ is set and the refresh timer stopped first. The
  // event is not vetoed, so a close always goes through.
  Destroy();
}

void MyFrame::onIdle(wxIdleEvent& event) {
  if (sessions_ && GetStatusBar() != nullptr)
    SetStatusText(wxString::Format("%u sessions total", static_cast<unsigned>(sessions_->sessionCount())), 0);
  // Idle time is when the GUI thread collects workers that have ended.
  if (sessions_) sessions_->reapWorkers();
  // Lets the other idle handlers, wxWidgets' own among them, see the event as well.
  event.Skip();
}

void MyFrame::onMenu(wxCommandEvent& event) {
  wxMenuBar* bar = GetMenuBar();
  switch (event.GetId()) {
    case ID_CLEAR_GLOBAL:
      userView_->clearSecondMessages();
      return;
    case ID_CLEAR_ALL:
      userView_->clearSecondMessages();
      [[fallthrough]];
    case ID_CLEAR_SESSION: {
      userView_->clearFirstMessages();
      // The message panel is emptied in any case, but the buffer behind it only if the session's
      // mutex was obtained, since the worker may be writing there.
      AcquireSessionMutex hold(sessions_.get(), currentSession());
      if (hold.ok()) sessions_->clearMessageBuffer(currentSession());
      return;
    }
    case ID_RUN_SCRIPT: {
      wxFileDialog dialog(this, "Run Script", wxEmptyString, wxEmptyString, "*.qx;*.rqx", wxFD_OPEN,
                          wxDefaultPosition, wxDefaultSize, "filedlg");
      // The name only: the script search finds it.
      if (dialog.ShowModal() == wxID_OK) submitPromptLine("run " + toBytes(dialog.GetFilename()));
      return;
    }
    case ID_EXIT:
      // The forced close still sends the close event, so onClose runs and the prompt history is
      // saved.
      Close(true);
      return;
    // Ctrl-T and Ctrl-Q do the same thing.
    case ID_TERMINATE:
    case ID_ALT_TERMINATE:
      sessions_->abortSession(currentSession());
      return;
    case ID_NEW_SESSION:
      newSession();
      return;
    case ID_CLOSE_SESSION:
      closeSession(currentSession());
      return;
    // The window, device and plug-in views exclude one another, though the menu items are plain
    // check items. Each case therefore sets the other marks itself. Check() sends no event, so
    // this does not come back into onMenu.
    case ID_WINDOW_VIEW:
      // Messages only; a click on the checked item keeps it checked.
      if (!bar->IsChecked(ID_WINDOW_VIEW)) bar->Check(ID_WINDOW_VIEW, true);
      bar->Check(ID_DEVICE_TREE_VIEW, false);
      pluginViewChecked_ = false;
      userView_->closeDevicePanel();
      userView_->closePluginPanel();
      userView_->setSplitPercent(0);
      return;
    case ID_DEVICE_TREE_VIEW:
      pluginViewChecked_ = false;
      userView_->closePluginPanel();
      // wxWidgets flips a check item before it sends the event, so IsChecked tells the state the
      // user wants, not the old one.
      if (bar->IsChecked(ID_DEVICE_TREE_VIEW)) {
        bar->Check(ID_WINDOW_VIEW, false);
        userView_->setSplitPercent(50);
        userView_->showDevicePanel();
      } else {
        bar->Check(ID_WINDOW_VIEW, true);
        userView_->closeDevicePanel();
        userView_->setSplitPercent(0);
      }
      return;
    case ID_PLUGIN_VIEW:
      // Raised by its key only: the check mark is the frame's own.
      pluginViewChecked_ = !pluginViewChecked_;
      bar->Check(ID_DEVICE_TREE_VIEW, false);
      userView_->closeDevicePanel();
      if (pluginViewChecked_) {
        bar->Check(ID_WINDOW_VIEW, false);
        // The plug-in view asks for a split of 30, the device view for 50; going back to messages
        // alone sets 0 after the panel is closed.
        userView_->setSplitPercent(30);
        userView_->showPluginPanel();
      } else {
        bar->Check(ID_WINDOW_VIEW, true);
        userView_->closePluginPanel();
        userView_->setSplitPercent(0);
      }
      return;
    case ID_UNCHECK_VIEWS:
      bar->Check(ID_WINDOW_VIEW, false);
      bar->Check(ID_DEVICE_TREE_VIEW, false);
      pluginViewChecked_ = false;
      return;
    case ID_FOCUS_PROMPT:
      prompt_->focusPrompt();
      return;
    case ID_ABOUT:
      showAbout();
      return;
    case ID_HELP_CONTENTS:
      showHelpContents();
      return;
    case ID_SESSION_INFO:
      openInfoFrame(event.GetInt());
      return;
    // Keeps the full path, unlike Run Script, which passes on the bare name.
    case ID_CHOOSE_STARTUP_SCRIPT: {
      wxFileDialog dialog(this, "Choose a file", wxEmptyString, wxEmptyString, "*.rqx", wxFD_OPEN, wxDefaultPosition,
                          wxDefaultSize, "filedlg");
      if (dialog.ShowModal() == wxID_OK) setStartupScript(dialog.GetPath());
      return;
    }
    case ID_RESET_STARTUP_SCRIPT:
      resetStartupScript();
      return;
    case ID_COLOUR1_BACKGROUND:
    case ID_COLOUR1_TEXT:
    case ID_COLOUR2_BACKGROUND:
    case ID_COLOUR2_TEXT:
      chooseGridColour(event.GetId());
      return;
    case ID_TOGGLE_BANDING:
      // Any value other than 1 counts as off and turns to 1.
      if (SimpleGrid* grid = sessionPanel_->grid()) grid->setHorizontalBanding(grid->horizontalBanding() == 1 ? 0 : 1);
      return;
    // Sent on under the tool's id, so key and tool share the check for a running thread.
    case ID_RESCAN: {
      wxCommandEvent rescan(wxEVT_MENU, ID_TOOL_RESCAN);
      onToolCommand(rescan);
      return;
    }
    case ID_DEBUGGER_OPEN:
      debugger_->open(currentSession());
      return;
    case ID_DEBUGGER_CLOSE:
      debugger_->close();
      return;
    case ID_COMMAND_HISTORY:
      // A window of its own per opening, over the history as it is now.
      (new CommandHistoryFrame(sessions_.get(), currentSession()))->Show();
      return;
    // Turns the menu ids into the tool ids by their distance: 220 gives 1002 + 220 - 219 = 1003,
    // the write buffer, and 222 gives 1005, the CDB buffer.
    case ID_EDIT_READ:
    case ID_EDIT_READ + 1:
    case ID_EDIT_READ + 2:
    case ID_EDIT_CDB: {
      // As the buffer tools.
      wxCommandEvent tool(wxEVT_MENU, ID_EDIT_READ_BUFFER + event.GetId() - ID_EDIT_READ);
      onToolCommand(tool);
      return;
    }
    // Real tool clicks come this way; an id unknown to both switches is ignored.
    default:
      onToolCommand(event);
      return;
  }
}

void MyFrame::onToolCommand(wxCommandEvent& event) {
  const int session = currentSession();
  // A session without a running thread has nothing to clear, rescan or show, so the tools do
  // nothing then.
  if (!sessions_->hasRunningThread(session)) return;
  switch (event.GetId()) {
    case ID_TOOL_CLEAR:
      sessions_->clearMessageBuffer(session);
      userView_->clearFirstMessages();
      return;
    case ID_TOOL_RESCAN:
      // Runs as a prompt command, so it is checked and locks the window like a typed line.
      checkPromptCommand(session, "rescan ()");
      return;
    case ID_EDIT_READ_BUFFER:
    case ID_EDIT_WRITE_BUFFER:
    case ID_EDIT_SENSE_BUFFER:
    case ID_EDIT_CDB_BUFFER:
      // No script waits on a window opened by a tool, so there is no request to answer.
      openBufferWindow(bufferViews_->toolBuffers(session, event.GetId()), session, nullptr);
      return;
    default:
      return;
  }
}

// ---- debugger and buffer windows ---------------------------------------------------

DebuggerWindow* MyFrame::openDebuggerWindow(CInterfaceContainerImpl& container, int sessionId) {
  auto* window = new DebuggerFrame(&container, sessionId);
  window->Show(true);
  return window;
}

BufferFrame* MyFrame::openBufferWindow(std::vector<BufferDescriptor> buffers, int sessionId,
                                       std::shared_ptr<ShowBufferRecord> request) {
  if (buffers.empty()) {
    // A script may be waiting on this request. With nothing to show, no window would ever answer
    // it, so it is answered at once.
    if (request) request->post();
    return nullptr;
  }
  auto* window = new BufferFrame(this, std::move(buffers));
  // From here the views hold the request and answer it; the local pointer is empty after the move.
  bufferViews_->add(window, sessionId, std::move(request));
  // The first read follows the entry: a script waiting on this window allows it.
  window->refreshView();
  window->Show(true);
  return window;
}

bool MyFrame::addSessionBuffers(std::vector<BufferDescriptor>& list, int sessionId, const std::string& wanted) {
  return bufferViews_->addSessionBuffers(list, sessionId, wanted);
}

BufferAccess MyFrame::readBuffer(const BufferView* view, const BufferDescriptor& buffer,
                                 std::vector<std::uint8_t>& bytes) {
  // A window that outlasts the views is told its buffer is gone instead of touching session
  // memory. writeBuffer answers the same way.
  return bufferViews_ ? bufferViews_->read(view, buffer, bytes) : BufferAccess::Gone;
}

BufferAccess MyFrame::writeBuffer(const BufferView* view, const BufferDescriptor& buffer, std::uint32_t offset,
                                  std::span<const std::uint8_t> bytes) {
  return bufferViews_ ? bufferViews_->write(view, buffer, offset, bytes) : BufferAccess::Gone;
}

void MyFrame::bufferViewClosed(BufferFrame* frame) {
  if (bufferViews_) bufferViews_->closed(frame);
}

void MyFrame::raiseMainWindow() { Raise(); }

void MyFrame::showAbout() {
  const wxString text = "ZKV v" + wxString(versionText()) +
                        "\n(c) Corvale. All rights reserved.\n\n"
                        "Script-driven test console for disk drives.\n"
                        "Built with wxWidgets.\n";
  wxMessageDialog dialog(this, text, "About ZKV", wxOK | wxICON_INFORMATION);
  dialog.ShowModal();
}

// Seeds the dialog with the colour in use, then applies the choice to the same slot. The two
// switches must agree; default stands for the second text colour, as onMenu sends just the four
// colour ids. The settings get the new colour later, from writeSettings.
void MyFrame::chooseGridColour(int command) {
  SimpleGrid* grid = sessionPanel_ != nullptr ? sessionPanel_->grid() : nullptr;
  if (grid == nullptr) return;
  switch (command) {
    case ID_COLOUR1_BACKGROUND:
      colourData_.SetColour(grid->colour1Background());
      break;
    case ID_COLOUR1_TEXT:
      colourData_.SetColour(grid->colour1Text());
      break;
    case ID_COLOUR2_BACKGROUND:
      colourData_.SetColour(grid->colour2Background());
      break;
    default:
      colourData_.SetColour(grid->colour2Text());
      break;
  }
  wxColourDialog dialog(this, &colourData_);
  if (dialog.ShowModal() != wxID_OK) return;
  // Taking back the whole data keeps custom colours the user mixed, ready for the next time the
  // dialog opens. After a cancel the grid is unchanged.
  colourData_ = dialog.GetColourData();
  const wxColour chosen = colourData_.GetColour();
  switch (command) {
    case ID_COLOUR1_BACKGROUND:
      grid->setColour1Background(chosen);
      break;
    case ID_COLOUR1_TEXT:
      grid->setColour1Text(chosen);
      break;
    case ID_COLOUR2_BACKGROUND:
      grid->setColour2Background(chosen);
      break;
    default:
      grid->setColour2Text(chosen);
      break;
  }
}

// Takes effect for sessions started from now on, because startSession reads startupScript_;
// running ones are not touched. It is flushed at once, so the choice does not depend on a normal
// exit.
void MyFrame::setStartupScript(const wxString& path) {
  startupScript_ = path;
  showGlobalMessage("Updating startup script to:  " + toBytes(path));
  if (wxConfigBase* config = wxConfigBase::Get()) {
    config->Write("StartupScript", startupScript_);
    config->Flush();
  }
}

void MyFrame::resetStartupScript() {
  startupScript_.clear();
  showGlobalMessage("Resetting startup script.");
  if (wxConfigBase* config = wxConfigBase::Get()) {
    // The empty value has to be written here: writeSettings skips an empty script, so the old path
    // would otherwise return at the next start.
    config->Write("StartupScript", wxString());
    config->Flush();
  }
}

// ---- information windows --------------------------------------------------------------

MyInfoFrame* MyFrame::openInfoFrame(int sessionId) {
  if (sessionId == -1) {
    wxWakeUpIdle();
    return nullptr;
  }
  const int session = currentSession();
  if (!sessions_ || !sessions_->hasRunningThread(session)) return nullptr;
  auto* info = new MyInfoFrame(this, sessions_.get(), session);
  // Listed so that setSessionReady can refresh the window and the destructor can delete it. A
  // window that closes by itself must report to infoFrameClosed, or a dangling pointer would stay
  // in the list.
  infoFrames_.push_back(info);
  info->Show(true);
  return info;
}

void MyFrame::infoFrameClosed(MyInfoFrame* frame) { std::erase(infoFrames_, frame); }

void MyFrame::reapplyUserViewSplit() {
  // Left alone while closing, when the layout no longer matters and the panels are about to go.
  if (userView_ != nullptr && !closing_) userView_->setSplitPercent(-1);
}

void MyFrame::refreshSessionPanel() {
  if (sessionPanel_ != nullptr) sessionPanel_->refresh();
}

// ---- help -----------------------------------------------------------------------------

std::string MyFrame::helpContentsPath() const {
  static constexpr const char* kHelpFile = "zkvhelp.html";
  const FileFinder finder;
  // The pieces are joined as plain text, so programDirectory() has to end with a separator. This
  // place is tried first, then the working directory, then the script search; checkFile and
  // findScript both answer 0 for a hit.
  const std::string besideProgram = ConsoleConfig::instance().programDirectory() + "help/" + kHelpFile;
  if (finder.checkFile(besideProgram) == 0) return besideProgram;
  if (finder.checkFile(kHelpFile) == 0) {
    std::error_code error;
    // The path ends up in a file URL, which needs an absolute one. If it cannot be made absolute,
    // the name is returned as found.
    const std::filesystem::path absolute = std::filesystem::absolute(kHelpFile, error);
    return error ? std::string(kHelpFile) : absolute.string();
  }
  std::string found;
  if (finder.findScript(kHelpFile, {"help"}, found) == 0) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(found, error);
    return error ? found : absolute.string();
  }
  return {};
}

void MyFrame::showHelpContents() {
  const std::string path = helpContentsPath();
  // No help file in any of the three places: the command does nothing.
  if (path.empty()) return;
  wxLaunchDefaultBrowser(wxFileName::FileNameToURL(wxFileName(wxString::FromUTF8(path))), wxBROWSER_NEW_WINDOW);
}
