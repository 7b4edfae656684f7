// Runs the widget tests inside a wxWidgets application. Any wxWidgets assertion
// ends the run at once, with its text, so a misuse of the toolkit fails the tests.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace {

class GuiTestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

void failFast(const wxString& file, int line, const wxString& function, const wxString& condition,
              const wxString& message) {
  std::fprintf(stderr, "wxWidgets assertion failed at %s:%d in %s: %s %s\n", file.utf8_str().data(), line,
               function.utf8_str().data(), condition.utf8_str().data(), message.utf8_str().data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(GuiTestApp);

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  wxSetAssertHandler(failFast);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "cannot start wxWidgets (no display?)\n");
    return 2;
  }
  // Scripts behave alike in every locale.
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_CTYPE, "C");
  std::setlocale(LC_COLLATE, "C");
  const int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
