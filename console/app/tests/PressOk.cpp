// Test helper: moves the pointer to a screen position and presses Return there,
// as a user confirming a message box would. Usage: zkv_press_ok <x> <y>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zkv_press_ok <x> <y>\n");
    return 2;
  }
  const int x = std::atoi(argv[1]);
  const int y = std::atoi(argv[2]);
  int wxArgc = 1;
  if (!wxEntryStart(wxArgc, argv)) {
    std::fprintf(stderr, "cannot start wxWidgets (no display?)\n");
    return 2;
  }
  {
    wxUIActionSimulator simulator;
    simulator.MouseMove(x, y);
    wxMilliSleep(300);
    simulator.Char(WXK_RETURN);
    wxMilliSleep(300);
  }
  wxEntryCleanup();
  return 0;
}
