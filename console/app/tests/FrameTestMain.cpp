// Runs the main-window tests inside a wxWidgets application with the built-in
// plug-ins and a settings store of its own (in the private HOME the wrapper gives).
// Any wxWidgets assertion ends the run at once, with its text.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/init.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "BuiltinPlugIns.h"
#include "PlugInLoader.h"

namespace {

class FrameTestApp : public wxApp {
 public:
  bool OnInit() override {
    SetVendorName("Corvale");
    SetAppName("ZKV");
    delete wxConfigBase::Set(new wxFileConfig("ZKV", "Corvale", wxEmptyString, wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
    return true;
  }
};

void failFast(const wxString& file, int line, const wxString& function, const wxString& condition,
              const wxString& message) {
  std::fprintf(stderr, "wxWidgets assertion failed at %s:%d in %s: %s %s\n", file.utf8_str().data(), line,
               function.utf8_str().data(), condition.utf8_str().data(), message.utf8_str().data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(FrameTestApp);

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  wxSetAssertHandler(failFast);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "cannot start wxWidgets (no display?)\n");
    return 2;
  }
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_CTYPE, "C");
  std::setlocale(LC_COLLATE, "C");
  PlugInLoader::setDefaultPlugIns(builtinPlugIns());
  const int result = RUN_ALL_TESTS();
  delete wxConfigBase::Set(nullptr);
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
