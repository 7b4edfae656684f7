// A GTK module for the end-to-end runs of the program (GTK_MODULES names it): the
// toolkit fails an assertion once, as the first window is shown, the way a fault of
// the toolkit would show itself to the user.
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/event.h>
#include <wx/eventfilter.h>

namespace {

class AssertWhenShown : public wxEventFilter {
 public:
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() != wxEVT_SHOW || fired_) return Event_Skip;
    fired_ = true;
    wxFAIL_MSG("assertion provoked by the test module");
    // Not from inside the filter loop that runs this.
    if (wxTheApp != nullptr) {
      wxTheApp->CallAfter([this] {
        wxEvtHandler::RemoveFilter(this);
        delete this;
      });
    }
    return Event_Skip;
  }

 private:
  bool fired_ = false;
};

}  // namespace

// GTK calls this once it has loaded the module, while the toolkit starts.
extern "C" __attribute__((visibility("default"))) void gtk_module_init(int*, char***) {
  wxEvtHandler::AddFilter(new AssertWhenShown);
}
