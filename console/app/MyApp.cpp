// The process entry and the application object: the command line, the settings
// store, the main window and the process exit code.
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
// after msgdlg.h, which it builds on
#include <wx/generic/msgdlgg.h>
#include <wx/stdpaths.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "PlugIns/builtins/BuiltinPlugIns.h"
#include "config/ConsoleConfig.h"
#include "console/app/MyFrame.h"
#include "console/core/StdoutEcho.h"
#include "console/gui/IdleSpacing.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "QyrDIF/RootDevice.h"
#include "platform/Alert.h"
#include "sim/Lab.h"

class MyApp : public wxApp {
 public:
  bool OnInit() override;
  int OnRun() override;
  bool ProcessIdle() override { return idleSpacing_.allow() && wxApp::ProcessIdle(); }
  wxAppTraits* CreateTraits() override;

 private:
  IdleSpacing idleSpacing_;
  // An unattended run's echo; it outlives the frame and with it every session.
  std::unique_ptr<StdoutEcho> echo_;
};

wxIMPLEMENT_APP_NO_MAIN(MyApp);

namespace {

// The command line as the process received it, byte for byte. The toolkit is given
// only the program's name: it would convert the arguments to its own characters,
// drop every one that is not valid text in the locale, and take out the ones it reads
// itself; all of them are the console's and the script's.
std::vector<std::string> g_arguments;
std::vector<char*> g_argumentPointers;

void keepArguments(int count, char** values) {
  g_arguments.assign(values, values + count);
  for (std::string& argument : g_arguments) g_argumentPointers.push_back(argument.data());
  g_argumentPointers.push_back(nullptr);
}

// A standard descriptor that is closed would be taken by the next file or connection
// the program opens (the display's, for one), and standard output would then be
// written into it. Closed ones are opened on /dev/null before anything else opens.
void openClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// The shell sees only the low byte of an exit code: a code it cannot carry would
// arrive as another (256 as 0, success). Such codes end the process with 255.
int shellExitCode(int code) { return code >= 0 && code <= 255 ? code : 255; }

}  // namespace

int main(int argc, char** argv) {
  openClosedStandardDescriptors();
  keepArguments(argc, argv);
  int toolkitArgc = argc > 0 ? 1 : 0;
  return wxEntry(toolkitArgc, argv);
}

namespace {

// What the device layer must tell the user (an I/O block version mismatch): a box
// on the GUI thread; the caller waits until it is closed, or until the window goes.
void alertBox(const std::string& title, const std::string& text) {
  const wxString caption = wxString::From8BitData(title.c_str());
  const wxString message = wxString::From8BitData(text.c_str());
  if (wxIsMainThread()) {
    wxMessageBox(message, caption, wxOK | wxCENTRE);
    return;
  }
  wxApp* app = wxTheApp;
  if (app == nullptr || QyrDIF::DeviceShutdownFlag()) return;
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  app->CallAfter([closed, caption, message] {
    wxMessageBox(message, caption, wxOK | wxCENTRE);
    closed->set_value();
  });
  while (done.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
    if (QyrDIF::DeviceShutdownFlag()) return;
}

// The same in an unattended run: one line on standard error, as without a GUI.
void alertAfterEcho(const std::string& title, const std::string& text) {
  StdoutEcho::flush();
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

// An unattended run (-stdout) has nobody to answer a box: what the toolkit would show
// in one goes to standard error and the run goes on.
bool unattended() { return ConsoleConfig::instance().echoToStdout; }

void writeToStandardError(const wxString& text) {
  StdoutEcho::flush();  // the lines before it come first
  std::fprintf(stderr, "%s\n", text.utf8_str().data());
  std::fflush(stderr);
}

// A failed assertion of the toolkit.
void assertionToStandardError(const wxString& file, int line, const wxString& function, const wxString& condition,
                              const wxString& message) {
  writeToStandardError(wxString::Format("wxWidgets assertion \"%s\" failed in %s() at %s:%d: %s", condition,
                                        function, file, line, message));
}

// The toolkit's last-resort message box (wxSafeShowMessage).
class UnattendedTraits : public wxGUIAppTraits {
 public:
  bool SafeMessageBox(const wxString& text, const wxString& title) override {
    if (!unattended()) return wxGUIAppTraits::SafeMessageBox(text, title);
    writeToStandardError(title + ": " + text);
    return true;
  }
};

}  // namespace

wxAppTraits* MyApp::CreateTraits() { return new UnattendedTraits; }

bool MyApp::OnInit() {
  // Scripts behave alike in every locale: the toolkit may have set the user's.
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_CTYPE, "C");
  std::setlocale(LC_COLLATE, "C");
  // The toolkit's own messages (a settings file it cannot read or write, for one) go
  // to standard error rather than into boxes nobody may be there to answer.
  delete wxLog::SetActiveTarget(new wxLogStderr());
  // Nor may a box stand in for it later, once the toolkit lets go of this target.
  wxLog::DontCreateOnDemand();

  ConsoleConfig& config = ConsoleConfig::instance();
  config.setArguments(static_cast<int>(g_arguments.size()), g_argumentPointers.data());
  // A missing option value leaves as an exception: no box, and the entry ends
  // the process with -1.
  int result = config.readEnvironmentPath();
  try {
    if (result == 0) result = config.parseCommandLine();
  } catch (eZKVConfigErrors) {
    return false;
  }
  if (unattended()) {
    wxSetAssertHandler(&assertionToStandardError);
    echo_ = std::make_unique<StdoutEcho>();
  }
  if (result != 0) {
    constexpr const char* kInvalidOption = "Invalid command line option.  Exiting ZKV.";
    if (config.echoToStdout) {
      // An unattended run has nobody to press OK: the text goes to standard error.
      std::fprintf(stderr, "%s\n", kInvalidOption);
      return false;
    }
    // The generic box keeps its caption: the native one drops the caption "Message".
    wxGenericMessageDialog box(nullptr, kInvalidOption, "Message", wxOK | wxCENTRE);
    box.ShowModal();
    return false;
  }

  // The lab file is read once, before any session; a file that breaks its rules
  // ends the program as a bad command line does.
  if (const auto refusal = sim::startLab(std::getenv("ZKV_LAB"))) {
    std::fprintf(stderr, "%s\n", refusal->c_str());
    std::fflush(stderr);
    if (!config.echoToStdout) {
      wxGenericMessageDialog box(nullptr, wxString::From8BitData(refusal->c_str()), "Message", wxOK | wxCENTRE);
      box.ShowModal();
    }
    return false;
  }

  SetVendorName("Corvale");
  SetAppName("ZKV");
  // Settings in the XDG layout: $XDG_CONFIG_HOME/ZKV/ZKV.conf (~/.config by default).
  wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
  const std::filesystem::path settingsFile = ConsoleConfig::settingsFilePath();
  std::error_code error;
  std::filesystem::create_directories(settingsFile.parent_path(), error);
  auto* settings = new wxFileConfig("ZKV", "Corvale", wxString(settingsFile.string()), wxEmptyString,
                                    wxCONFIG_USE_LOCAL_FILE);
  settings->SetRecordDefaults(true);
  delete wxConfigBase::Set(settings);
  // The key of scrambled scripts (and of the Crypt plug-in), before any session reads one.
  config.setScrambleKey(settings->Read("/Crypt/ScrambleKey", ConsoleConfig::kDefaultScrambleKey).utf8_string());
  config.setFormatPollHours(settings->ReadLong("/TestBase/FormatPollHours", ConsoleConfig::kDefaultFormatPollHours));
  // The limit of the remanufacturing polls.
  config.setRemanPollHours(settings->ReadLong("/TestBase/RemanPollHours", ConsoleConfig::kDefaultRemanPollHours));
  // Where the TestBase parameter files missing locally are fetched from.
  config.paramFileRoot = settings->Read("/TestBase/ParamFileRoot", wxEmptyString).utf8_string();

  PlugInLoader::setDefaultPlugIns(builtinPlugIns());
  // Unattended runs (-stdout) get the device layer's alerts on standard error, after
  // the lines echoed before them.
  platform::setAlertHook(config.echoToStdout ? &alertAfterEcho : &alertBox);

  auto* frame = new MyFrame(nullptr, "ZKV     v" + wxString(versionText()), wxPoint(50, 50), wxSize(800, 600));
  frame->Show(true);
  SetTopWindow(frame);
  return true;
}

int MyApp::OnRun() {
  if (m_exitOnFrameDelete == Later) m_exitOnFrameDelete = Yes;
  wxApp::OnRun();
  platform::setAlertHook(nullptr);
  echo_.reset();  // the sessions are gone with the frame: everything echoed is out
  // The settings are written here, while their errors still reach standard error.
  delete wxConfigBase::Set(nullptr);
  return shellExitCode(processExitCode());
}
