// The process entry and the application object: the command line, the settings
// store, the main window and the process exit code.
#include <wx/app.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/msgdlg.h>
// after msgdlg.h, which it builds on
#include <wx/generic/msgdlgg.h>
#include <wx/stdpaths.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "PlugIns/builtins/BuiltinPlugIns.h"
#include "config/ConsoleConfig.h"
#include "console/app/MyFrame.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "sim/Lab.h"

class MyApp : public wxApp {
 public:
  bool OnInit() override;
  int OnRun() override;
};

wxIMPLEMENT_APP(MyApp);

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

  auto* frame = new MyFrame(nullptr, "ZKV     v" + wxString(versionText()), wxPoint(50, 50), wxSize(800, 600));
  frame->Show(true);
  SetTopWindow(frame);
  return true;
}

int MyApp::OnRun() {
  if (m_exitOnFrameDelete == Later) m_exitOnFrameDelete = Yes;
  wxApp::OnRun();
  return processExitCode();
}
