// The console's main window: owner of the event router, the session manager and
// the panels. It answers the workers' requests on the GUI thread, queues each
// session's start-up commands and keeps the settings and the prompt history.
#pragma once

#include <wx/cmdproc.h>
#include <wx/colourdata.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/core/ConsoleEventSink.h"
#include "console/core/DebuggerHookup.h"
#include "console/core/ProgramLauncher.h"
#include "console/core/PromptHistory.h"
#include "console/core/RequestDispatcher.h"
#include "console/core/SessionHost.h"
#include "console/gui/BufferFrame.h"
#include "console/gui/CommandPromptHost.h"
#include "console/gui/MessageSplitterHost.h"
#include "console/gui/ScriptStatusPanelHost.h"

class BufferViews;
class CmdLineToolBar;
class MyInfoFrame;
class UserViewPanel;
class ScriptStatusPanel;
class SessionPanel;
class SessionManager;
class ZKVEventRouter;
class wxConfigBase;
class wxToolBar;
class wxDialog;

// The four version parts; the version text is their concatenation.
inline constexpr const char* kVersionMajor = "01";
inline constexpr const char* kVersionMinor = "21";
inline constexpr const char* kVersionBuild = "00";
inline constexpr const char* kVersionSuffix = " rev3";

std::string versionText();
// Where the prompt history lives: the per-user data folder,
// $XDG_DATA_HOME/ZKV/history.qx (~/.local/share by default).
std::string promptHistoryPath();

// The process exit code: 1 until a quit request stores the script's.
int processExitCode();
void setProcessExitCode(int code);

class MyFrame : public wxFrame,
                public SessionHost,
                public ConsoleEventSink,
                public ScriptStatusPanelHost,
                public MessageSplitterHost,
                public CommandPromptHost,
                public RequestHost,
                public DebuggerHost,
                public BufferFrameHost {
 public:
  MyFrame(wxWindow* parent, const wxString& title, const wxPoint& pos, const wxSize& size);
  ~MyFrame() override;

  // Posts a console line to the global message window.
  void showGlobalMessage(const std::string& text) override;
  int currentSession() const;
  // The worker and the start-up commands of a session in the manager.
  int startSession(int id) override;
  void setSessionBusy(int sessionId, bool restartTimer) override;
  void setSessionReady(int sessionId) override;
  void selectSession(int sessionId) override;
  bool closeSession(int id) override;
  MessageLineBuffer* messageBuffer(int sessionId) override;

  // Any thread: the request is handled on the GUI thread.
  void post(ConsoleEvent event) override;
  void showErrorBox(std::string caption, std::string text) override;

  void addPromptHistory(const std::string& line) override;
  void resetPromptHistory() override;
  PromptHistoryStep previousPromptHistory() override;
  PromptHistoryStep nextPromptHistory() override;
  std::string completePromptWord(const std::string& word) override;
  void submitPromptLine(const std::string& line) override;
  // Checks a line for a session; a refused line is reported and never queued.
  void checkPromptCommand(int sessionId, const std::string& line);

  void savePromptHistory();
  void loadPromptHistory();

  // An information window closed: it leaves the list of open ones.
  void infoFrameClosed(MyInfoFrame* frame);
  // Opens an information window for the current session when it has a running
  // worker (the id -1 only wakes the idle processing); the new window or none.
  MyInfoFrame* openInfoFrame(int sessionId);
  // The session grid follows a change of the current session's information lists.
  void refreshSessionPanel() override;
  // The user view applies its stored split again (after a file or folder chooser).
  void reapplyUserViewSplit();
  // Opens the help file in the default browser; nothing when there is none.
  void showHelpContents() override;
  // Where the help file is: beside the program, in the working directory or along
  // the script search; empty when it is nowhere.
  std::string helpContentsPath() const;
  // The start-up script setting, shown and stored at once.
  void setStartupScript(const wxString& path);
  void resetStartupScript();
  const wxString& startupScript() const { return startupScript_; }

  // ---- debugger and buffer windows ----------------------------------------------
  DebuggerWindow* openDebuggerWindow(CInterfaceContainerImpl& container, int sessionId) override;
  BufferAccess readBuffer(const BufferView* view, const BufferDescriptor& buffer,
                          std::vector<std::uint8_t>& bytes) override;
  BufferAccess writeBuffer(const BufferView* view, const BufferDescriptor& buffer, std::uint32_t offset,
                           std::span<const std::uint8_t> bytes) override;
  void bufferViewClosed(BufferFrame* frame) override;
  void raiseMainWindow() override;
  // Opens a buffer window on the list, for a session, with the waiting request it
  // answers when it closes (or none); none when the list is empty.
  BufferFrame* openBufferWindow(std::vector<BufferDescriptor> buffers, int sessionId,
                                std::shared_ptr<ShowBufferRecord> request);
  // The buffer list of a request 256 or of the tools: the standard buffers, the
  // wanted one first.
  bool addSessionBuffers(std::vector<BufferDescriptor>& list, int sessionId, const std::string& wanted);
  DebuggerHookup* debugger() const { return debugger_.get(); }
  BufferViews* bufferViews() const { return bufferViews_.get(); }

  SessionManager* sessionManager() const { return sessions_.get(); }
  SessionPanel* sessionPanel() const { return sessionPanel_; }
  const std::vector<MyInfoFrame*>& infoFrames() const { return infoFrames_; }
  wxColourData& colourData() { return colourData_; }
  CmdLineToolBar* promptBar() const { return prompt_; }
  UserViewPanel* userView() const { return userView_; }
  ScriptStatusPanel* statusPanel() const { return statusPanel_; }

 private:
  void buildToolBar();
  void buildMenus();
  void readSettings();
  void writeSettings();
  void readColourSettings();
  void writeColourSettings(wxConfigBase& config);
  // One of the four colours of the session grid, chosen in the colour dialog.
  void chooseGridColour(int command);
  void newSession();

  void handleRequest(const ConsoleEvent& event);
  // The request dispatcher's host.
  void showPause() override;
  std::optional<std::string> enterText(TextEntry kind, const std::string& prompt, const std::string& initial) override;
  std::optional<std::string> chooseFile(bool nameOnly, const std::string& title, const std::string& filter,
                                        const std::string& initial) override;
  std::optional<std::string> chooseDirectory(const std::string& title, const std::string& initial) override;
  void selectDrives(std::string& driveList, std::string& fileName, std::int32_t returnFileName,
                    std::string& fileMask) override;
  void openButtonDialog(const ConsoleEvent& event, const std::string& buttons) override;
  bool startProgram(const std::string& commandLine) override;
  bool startProgram(const std::string& commandLine, std::function<void(int)> exited) override;
  void wakeUpIdle() override;
  void addSessionRow(int id) override;
  void selectSessionRow(int id) override;
  void setExitCode(std::int32_t code) override;
  void closeWindow() override;
  void showBufferWindow(std::vector<BufferDescriptor> buffers, int sessionId,
                        std::shared_ptr<ShowBufferRecord> request) override;
  class ModalScope;
  // Shows a request dialog modally (a quit meanwhile ends it); true for OK.
  bool showModalDialog(wxDialog& dialog);
  // The same for a file or folder chooser, after which the user view's split is
  // applied again.
  bool showChooser(wxDialog& dialog);
  // Answers every open button dialog with its give-up value.
  void answerOpenButtonDialogs();

  void onClose(wxCloseEvent& event);
  void onIdle(wxIdleEvent& event);
  void onMenu(wxCommandEvent& event);
  void onToolCommand(wxCommandEvent& event);
  void showAbout();
  void buildAccelerators();

  PromptHistory history_;
  std::unique_ptr<ZKVEventRouter> router_;
  // While display events keep coming, the GUI thread fetches them on this timer
  // instead of being woken for each.
  wxTimer routerPoll_;
  std::unique_ptr<SessionManager> sessions_;
  std::unique_ptr<RequestDispatcher> dispatcher_;
  // One debugger window per session, and the open buffer windows.
  std::unique_ptr<DebuggerHookup> debugger_;
  std::unique_ptr<BufferViews> bufferViews_;
  wxToolBar* toolBar_ = nullptr;
  CmdLineToolBar* prompt_ = nullptr;
  ScriptStatusPanel* statusPanel_ = nullptr;
  SessionPanel* sessionPanel_ = nullptr;
  // The message windows, with the device or plug-in panel beside them on demand.
  UserViewPanel* userView_ = nullptr;
  // The plug-in view has no menu item to hold its check mark.
  bool pluginViewChecked_ = false;
  wxString startupScript_;
  wxString commandLineStartupScript_;
  std::vector<MyInfoFrame*> infoFrames_;
  wxColourData colourData_;
  bool closing_ = false;
  // The programs scripts started; their waiters are joined when the window goes.
  std::unique_ptr<ProgramLauncher> launcher_;
  // The modal request dialogs showing, innermost last (null for a message box). A
  // quit that arrives meanwhile ends them and closes the window once they are gone.
  std::vector<wxDialog*> modalDialogs_;
  bool closeAfterModal_ = false;
};
