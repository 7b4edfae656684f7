// The main window after a script ran, checked by its texts, and a picture of it
// kept as a test artefact for a person to look at.
#include <dlfcn.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "console/app/tests/FrameTestSupport.h"
#include "console/gui/ScriptStatusPanel.h"
#include "console/core/StatusRowModel.h"

namespace {

using frame_test::MainWindowTest;

// Runs one script in the main window, checks the title, menus, status row and message texts, then
// saves the window as a PNG and loads it again to compare its size with the frame's. ImageMagick's
// import takes the picture when the program and an X11 window id can be had; otherwise the
// window's area of the screen is copied. The search and save helpers report failure as an empty
// path, 0 or false, which lets the test fall back to the second way. The target folder is
// ZKV_TEST_ARTIFACTS, or build/test-artifacts below the working directory when that is unset or
// empty.
std::filesystem::path artifactFolder() {
  const char* value = std::getenv("ZKV_TEST_ARTIFACTS");
  return value != nullptr && value[0] != '\0' ? std::filesystem::path(value)
                                               : std::filesystem::path("build/test-artifacts");
}

// A program on PATH, or empty.
std::filesystem::path findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string folders(path);
  std::size_t start = 0;
  // For "/bin:/usr/bin", 13 characters long, the entries span 0 to 4 and 5 to 13; start then
  // becomes 14 and the loop ends.
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
    std::error_code error;
    // An empty entry is skipped by end > start. The error_code form makes a folder that cannot be
    // read count as no match instead of throwing.
    if (end > start && std::filesystem::is_regular_file(candidate, error) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return {};
}

// The X window of a top-level window under GTK on X11; 0 elsewhere. The toolkit's
// functions are looked up in the running process, which already has them loaded.
unsigned long xWindowOf(wxWindow* window) {
  // The XID call below is meant for X11 windows, so a Wayland display has to leave here.
  if (wxGetDisplayInfo().type != wxDisplayX11) return 0;
  using WidgetWindow = void* (*)(void*);
  using WindowXid = unsigned long (*)(void*);
  auto widgetWindow = reinterpret_cast<WidgetWindow>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  auto windowXid = reinterpret_cast<WindowXid>(::dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
  if (widgetWindow == nullptr || windowXid == nullptr || window->GetHandle() == nullptr) return 0;
  void* gdkWindow = widgetWindow(window->GetHandle());
  // A widget that is not realised yet has no GDK window, and there is no id to ask for.
  return gdkWindow != nullptr ? windowXid(gdkWindow) : 0;
}

// ImageMagick's import takes the window from the X server.
bool saveWithImport(wxWindow* window, const std::filesystem::path& file) {
  const std::filesystem::path import = findProgram("import");
  const unsigned long id = xWindowOf(window);
  if (import.empty() || id == 0) return false;
  const std::string idText = wxString::Format("0x%lx", id).ToStdString();
  const std::string program = import.string();
  const std::string target = file.string();
  // The array holds bare pointers, so the strings are named locals that outlive the synchronous
  // call. The arguments go to the program one by one, and a path with spaces needs no quotes.
  const char* argv[] = {program.c_str(), "-window", idText.c_str(), target.c_str(), nullptr};
  return wxExecute(argv, wxEXEC_SYNC) == 0 && std::filesystem::exists(file);
}

// Without import: the window's area of the screen copied into a bitmap.
bool saveWithBlit(wxWindow* window, const std::filesystem::path& file) {
  const wxSize size = window->GetSize();
  const wxPoint origin = window->GetScreenPosition();
  wxBitmap bitmap(size);
  {
    // The memory DC must let go of the bitmap before it is saved, so both DCs end with this block.
    wxScreenDC screen;
    wxMemoryDC memory(bitmap);
    if (!memory.Blit(0, 0, size.GetWidth(), size.GetHeight(), &screen, origin.x, origin.y)) return false;
  }
  return bitmap.SaveFile(wxString(file.string()), wxBITMAP_TYPE_PNG);
}

TEST_F(MainWindowTest, MainWindowAfterAScriptRunShowsItsTextsAndIsPictured) {
  ASSERT_TRUE(runScript("picture.qx", "printf(\"session line for the picture\\n\");\n"
                                      "gprintf(\"global line for the picture\\n\");\n"));
  ASSERT_TRUE(gui_test::pumpUntil([&] { return globalText().find("global line for the picture") != std::string::npos; }));

  EXPECT_EQ(frame->GetTitle(), "ZKV     v012100 rev3");
  wxMenuBar* bar = frame->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  // Asserted, because the labels below are read by position.
  ASSERT_EQ(bar->GetMenuCount(), 4u);
  EXPECT_EQ(bar->GetMenuLabel(0), "&File");
  EXPECT_EQ(bar->GetMenuLabel(1), "&Session");
  EXPECT_EQ(bar->GetMenuLabel(2), "View");
  EXPECT_EQ(bar->GetMenuLabel(3), "&Help");
  wxStaticText* row = frame->statusPanel()->label(0, StatusRowModel::kSessionColumn);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->GetLabel(), "Session 0");
  EXPECT_NE(sessionText().find("session line for the picture"), std::string::npos) << sessionText();
  EXPECT_EQ(sessionText().find("global line for the picture"), std::string::npos) << sessionText();
  EXPECT_NE(globalText().find("global line for the picture"), std::string::npos) << globalText();

  // A copy from the screen takes whatever lies on top there, so the window is raised and painted
  // first.
  frame->Raise();
  frame->Update();
  gui_test::pump(5);
  const std::filesystem::path folder = artifactFolder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::filesystem::path file = folder / "main-window.png";
  // A picture left by an earlier run would pass the existence checks even if nothing were saved
  // now.
  std::filesystem::remove(file, error);
  if (!saveWithImport(frame, file)) {
    ASSERT_TRUE(saveWithBlit(frame, file)) << file;
  }

  ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
  // LoadFile needs a registered PNG handler. wxImage owns the one added here, so it is not deleted
  // by the test.
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  wxImage picture;
  ASSERT_TRUE(picture.LoadFile(wxString(file.string()), wxBITMAP_TYPE_PNG)) << file;
  EXPECT_EQ(picture.GetWidth(), frame->GetSize().GetWidth());
  EXPECT_EQ(picture.GetHeight(), frame->GetSize().GetHeight());
}

}  // namespace
