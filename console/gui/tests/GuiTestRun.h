// The body of a widget-test program's main: GoogleTest inside a wxWidgets
// application (the one wxIMPLEMENT_APP_NO_MAIN names), with a fail-fast assertion
// handler (any wxWidgets assertion ends the run at once, with its text) and the
// "C" locale that scripts run in.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace gui_test {

inline void failFast(const wxString& file, int line, const wxString& function, const wxString& condition,
                     const wxString& message) {
  std::fprintf(stderr, "wxWidgets assertion failed at %s:%d in %s: %s %s\n", file.utf8_str().data(), line,
               function.utf8_str().data(), condition.utf8_str().data(), message.utf8_str().data());
  std::fflush(stderr);
  std::abort();
}

// `beforeTests` runs once the toolkit is up, `afterTests` before it goes down.
inline int runTests(int argc, char** argv, const std::function<void()>& beforeTests = {},
                    const std::function<void()>& afterTests = {}) {
  testing::InitGoogleTest(&argc, argv);
  wxSetAssertHandler(failFast);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "cannot start wxWidgets (no display?)\n");
    return 2;
  }
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_CTYPE, "C");
  std::setlocale(LC_COLLATE, "C");
  if (beforeTests) beforeTests();
  const int result = RUN_ALL_TESTS();
  if (afterTests) afterTests();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}

}  // namespace gui_test
