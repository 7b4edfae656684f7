// The process entry and the application object: the command line, the settings
// store, the main window and the process exit code.
#include <wx/app.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/msgdlg.h>
// after msgdlg.h, which it builds on
#include <wx/generic/msgdlgg.h>
#include <wx/stdpaths.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <system_error>

#include "PlugIns/builtins/BuiltinPlugIns.h"
#include "config/ConsoleConfig.h"
#include "console/app/MyFrame.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "QyrDIF/RootDevice.h"
#include "platform/Alert.h"
#include "sim/Lab.h"

class MyApp : public wxApp {
 public:
  bool OnInit() override;
  int OnRun() override;
};

wxIMPLEMENT_APP(MyApp);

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

}  // namespace

bool MyApp::OnInit() {
  // Scripts behave alike in every locale: the toolkit may have set the user's.
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_CTYPE, "C");
  std::setlocale(LC_COLLATE, "C");

  ConsoleConfig& config = ConsoleConfig::instance();
  config.setArguments(argc, argv);
  // A missing option value leaves as an exception: no box, and the entry ends
  // the process with -1.
  int result = config.readEnvironmentPath();
  try {
    if (result == 0) result = config.parseCommandLine();
  } catch (eZKVConfigErrors) {
    return false;
  }
  if (result != 0) {
    // The generic box keeps its caption: the native one drops the caption "Message".
    wxGenericMessageDialog box(nullptr, "Invalid command line option.  Exiting ZKV.", "Message", wxOK | wxCENTRE);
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
  const std::filesystem::path settingsFile = userFolder("XDG_CONFIG_HOME", ".config") / "ZKV" / "ZKV.conf";
  std::error_code error;
  std::filesystem::create_directories(settingsFile.parent_path(), error);
  auto* settings = new wxFileConfig("ZKV", "Corvale", wxString(settingsFile.string()), wxEmptyString,
                                    wxCONFIG_USE_LOCAL_FILE);
  settings->SetRecordDefaults(true);
  delete wxConfigBase::Set(settings);

  PlugInLoader::setDefaultPlugIns(builtinPlugIns());
  // Unattended runs (-stdout) get the device layer's alerts on standard error.
  if (!config.echoToStdout) platform::setAlertHook(&alertBox);

  auto* frame = new MyFrame(nullptr, "ZKV     v" + wxString(versionText()), wxPoint(50, 50), wxSize(800, 600));
  frame->Show(true);
  SetTopWindow(frame);
  return true;
}

int MyApp::OnRun() {
  if (m_exitOnFrameDelete == Later) m_exitOnFrameDelete = Yes;
  wxApp::OnRun();
  platform::setAlertHook(nullptr);
  return processExitCode();
}
