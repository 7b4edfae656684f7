// Runs the main-window tests inside a wxWidgets application with the built-in
// plug-ins and a settings store of its own (in the private HOME the wrapper gives).
#include <wx/app.h>
#include <wx/config.h>
#include <wx/fileconf.h>

#include "PlugIns/builtins/BuiltinPlugIns.h"
#include "console/gui/IdleSpacing.h"
#include "console/gui/tests/GuiTestRun.h"
#include "PlugIns/framework/PlugInLoader.h"

namespace {

class FrameTestApp : public wxApp {
 public:
  bool OnInit() override {
    SetVendorName("Corvale");
    SetAppName("ZKV");
    delete wxConfigBase::Set(new wxFileConfig("ZKV", "Corvale", wxEmptyString, wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
    return true;
  }
  // Idle passes spaced as in the program.
  bool ProcessIdle() override { return idleSpacing_.allow() && wxApp::ProcessIdle(); }

 private:
  IdleSpacing idleSpacing_;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(FrameTestApp);

int main(int argc, char** argv) {
  return gui_test::runTests(
      argc, argv, [] { PlugInLoader::setDefaultPlugIns(builtinPlugIns()); }, [] { delete wxConfigBase::Set(nullptr); });
}
