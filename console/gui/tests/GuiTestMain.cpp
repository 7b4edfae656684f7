// Runs the widget tests inside a wxWidgets application.
#include <wx/app.h>

#include "console/gui/tests/GuiTestRun.h"

namespace {

class GuiTestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(GuiTestApp);

int main(int argc, char** argv) { return gui_test::runTests(argc, argv); }
