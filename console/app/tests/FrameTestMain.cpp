// Runs the main-window tests inside a wxWidgets application with the built-in
// plug-ins, a settings store of its own (in the private HOME the wrapper gives) and
// a lab without drives, so no test reaches the machine's own devices.
#include <wx/app.h>
#include <wx/config.h>
#include <wx/fileconf.h>

#include <memory>

#include "PlugIns/builtins/BuiltinPlugIns.h"
#include "console/gui/tests/GuiTestRun.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"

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

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(FrameTestApp);

int main(int argc, char** argv) {
  sim::LabReadResult lab = sim::readLabText(R"({"zkv_lab": 1})", "lab.json", ".");
  if (lab.lab) sim::installLab(std::make_shared<const sim::LabModel>(std::move(*lab.lab)));
  return gui_test::runTests(
      argc, argv, [] { PlugInLoader::setDefaultPlugIns(builtinPlugIns()); }, [] { delete wxConfigBase::Set(nullptr); });
}
