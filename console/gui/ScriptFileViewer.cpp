/*
 * Shows script files as read-only text, one notebook page a file, and colours single lines as
 * marks. Opening a path asks pageOf first, so a file already open keeps its one page; otherwise a
 * new FilePanel loads the text in its constructor and addPage takes it in. Pages are found by
 * lower-cased path, so callers of pageOf and markLine have to pass one. Each text control
 * remembers the modification time taken at its last load, and checkReload compares the file with
 * it.
 */
#include "console/gui/ScriptFileViewer.h"

#include <sys/stat.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "console/gui/WxLatin1.h"

namespace {

struct SplitPath {
  std::string directory;
  std::string name;
};

// The directory and the file name (with or without its extension).
SplitPath splitPath(const std::string& path, bool withExtension) {
  // The last separator of either kind counts: "/a/b/main.qx" gives directory "/a/b" and name
  // "main.qx", or "main" without the extension. A path with no separator is all name.
  const std::size_t slash = path.find_last_of("/\\");
  SplitPath parts;
  parts.directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
  parts.name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!withExtension) {
    // Searched in the name alone, so a dot in a directory name cuts nothing off.
    const std::size_t dot = parts.name.rfind('.');
    if (dot != std::string::npos) parts.name.erase(dot);
  }
  return parts;
}

// The file's bytes with CR LF read as LF, as the engine reads its lines, so the
// control's line indices are the engine's.
bool readText(const std::string& path, std::string& text) {
  // Only regular files: a directory cannot be read, a FIFO would block.
  std::error_code error;
  // The error_code overload reports a failed lookup as false instead of throwing.
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string raw;
  // The iterators read the stream's buffer directly, so an exception from a failing read can
  // arrive here. The bytes go to `raw` first, which leaves `text` untouched in that case.
  try {
    raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return false;
  }
  text.clear();
  text.reserve(raw.size());
  // Only a CR directly before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc".
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
  return true;
}

wxColour markerText(LineMarker marker) { return marker == MARKER_BREAKPOINT ? *wxWHITE : *wxBLACK; }

wxColour markerBackground(LineMarker marker) {
  switch (marker) {
    case MARKER_BREAKPOINT:
      return wxColour(255, 34, 34);
    case MARKER_CURRENT:
      return wxColour(50, 255, 50);
    case MARKER_DISABLED:
      return wxColour(255, 255, 0);
    default:
      return *wxWHITE;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------
// FileTextCtrl

FileTextCtrl::FileTextCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxTextCtrl(parent, id, wxEmptyString, pos, size,
                 wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxHSCROLL | wxTE_DONTWRAP, wxDefaultValidator,
                 "text"),
      defaultStyle_(*wxBLACK, *wxWHITE) {
  SetDefaultStyle(defaultStyle_);
}

void FileTextCtrl::load(const std::string& path) {
  path_ = path;
  std::string text;
  const bool read = readText(path, text);
  // When the file can't be read, text already shown stays rather than being blanked.
  if (read || GetLastPosition() == 0) {
    SetValue(toWxString(text));
    SetStyle(0, GetLastPosition(), defaultStyle_);
  }
  // Taken after a failed read too, so checkReload stays quiet until the file's time changes again.
  modified_ = modificationTime();
}

// Nanoseconds since the epoch, so 2 s and 5 ns give 2000000005. No path or a failing stat gives 0,
// so a file deleted after loading counts as changed in checkReload.
std::int64_t FileTextCtrl::modificationTime() const {
  struct stat status {};
  if (path_.empty() || ::stat(path_.c_str(), &status) != 0) return 0;
  return std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
}

// Lines count from 0. XYToPosition gives -1 for a line past the end, which becomes the end of the
// text.
long FileTextCtrl::lineStart(int line) const {
  if (line <= 0) return 0;
  const long position = XYToPosition(0, line);
  return position < 0 ? GetLastPosition() : position;
}

int FileTextCtrl::caretLine() const {
  long column = 0;
  long line = 0;
  if (!PositionToXY(GetInsertionPoint(), &column, &line)) return 0;
  return static_cast<int>(line);
}

void FileTextCtrl::markLine(int line, LineMarker marker) {
  if (line < 0 || line >= GetNumberOfLines()) return;
  const long from = lineStart(line);
  // Up to the character before the next line's first one (its line break); the
  // last line, which has no next one, to the end of the text.
  const long to = line + 1 < GetNumberOfLines() ? lineStart(line + 1) - 1 : GetLastPosition();
  if (marker == MARKER_NONE)
    SetStyle(from, to, defaultStyle_);
  else
    SetStyle(from, to, wxTextAttr(markerText(marker), markerBackground(marker)));
  // Only the current line is scrolled into view; setting or clearing other marks leaves the scroll
  // position alone.
  if (marker == MARKER_CURRENT) ShowPosition(from);
}

// Starts at the caret. The offset found in the bytes is used as a position in the control, which
// holds only while toBytes gives one byte per character.
long FileTextCtrl::find(const std::string& text) {
  return showMatch(finder_.find(toBytes(GetValue()), text, GetInsertionPoint()));
}

// Passes neither text nor caret: finder_ goes on from what it kept of the last search.
long FileTextCtrl::findNext() { return showMatch(finder_.findNext(toBytes(GetValue()))); }

long FileTextCtrl::showMatch(long at) {
  if (at == TextFinder::kNotFound) {
    wxMessageBox("Search String Not Found.", "Message", wxOK, this);
    return -1;
  }
  // A match at 10 for a text of 4 bytes selects positions 10 to 14.
  SetSelection(at, at + static_cast<long>(finder_.searchText().size()));
  SetFocus();
  return at;
}

void FileTextCtrl::checkReload() {
  // The message box runs its own event loop, in which this method can be called again; asking_
  // keeps a second box from opening.
  if (asking_ || path_.empty()) return;
  const std::int64_t now = modificationTime();
  // Tests for a difference, not for a later time, so a file replaced by an older one is noticed
  // too.
  if (now == modified_) return;
  asking_ = true;
  const std::string name = splitPath(path_, false).name;
  const int answer = wxMessageBox(
      toWxString(name + " has changed.  Do you wish to reload?\nWARNING!!! This will NOT recompile the script."),
      "File Changed", wxYES_NO | wxICON_QUESTION, this);
  asking_ = false;
  if (answer == wxYES)
    load(path_);
  else
    modified_ = now;  // not asked again for this change
}

// ---------------------------------------------------------------------------------
// FilePanel

FilePanel::FilePanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, const std::string& path,
                     bool withExtension)
    : wxPanel(parent, id, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER, "panel") {
  const SplitPath parts = splitPath(path, withExtension);
  name_ = parts.name;
  directory_ = parts.directory;
  path_ = path;
  text_ = new FileTextCtrl(this, wxID_ANY, wxDefaultPosition, GetClientSize());
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(text_, 1, wxEXPAND | wxALL, 5);
  SetSizer(sizer);
  sizer->SetSizeHints(this);
  text_->load(path_);
}

// ---------------------------------------------------------------------------------
// ScriptFileViewer

ScriptFileViewer::ScriptFileViewer(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxNotebook(parent, id, pos, size, 0, "notebook") {}

// Null for an index out of range, including the -1 GetSelection gives when no page is selected,
// and for a page that is no FilePanel.
FilePanel* ScriptFileViewer::page(int index) const {
  if (index < 0 || index >= pageCount()) return nullptr;
  return dynamic_cast<FilePanel*>(GetPage(static_cast<size_t>(index)));
}

FilePanel* ScriptFileViewer::selectedPage() const { return page(GetSelection()); }

int ScriptFileViewer::pageOf(const std::string& lowerPath) const {
  for (int i = 0; i < pageCount(); ++i)
    if (const FilePanel* panel = page(i); panel != nullptr && panel->lowerPath() == lowerPath) return i;
  return -1;
}

void ScriptFileViewer::addPage(FilePanel* panel) {
  // A path ending in a separator has an empty name; its panel never becomes a page, so it is
  // destroyed here.
  if (panel->fileName().empty()) {
    panel->Destroy();
    return;
  }
  AddPage(panel, toWxString(panel->lowerName()), true);
}

void ScriptFileViewer::openChosenFile() {
  wxFileDialog dialog(this, "Choose a file", wxEmptyString, wxEmptyString, "QyrScript files (*.qx)|*.qx", wxFD_OPEN,
                      wxDefaultPosition, wxDefaultSize, "filedlg");
  if (dialog.ShowModal() != wxID_OK) return;
  const std::string path = toBytes(dialog.GetPath());
  if (const int existing = pageOf(lowerCasedPath(path)); existing >= 0) {
    SetSelection(static_cast<size_t>(existing));
    return;
  }
  addPage(new FilePanel(this, wxID_ANY, wxDefaultPosition, GetClientSize(), path, true));
}

void ScriptFileViewer::openFile(const std::string& path, bool select) {
  if (const int existing = pageOf(lowerCasedPath(path)); existing >= 0) {
    // `select` matters only for a page already open, since addPage selects each page it adds.
    if (select) SetSelection(static_cast<size_t>(existing));
    return;
  }
  addPage(new FilePanel(this, wxID_ANY, wxDefaultPosition, GetClientSize(), path));
}

void ScriptFileViewer::closeCurrentFile() {
  const int selected = GetSelection();
  if (selected >= 0) DeletePage(static_cast<size_t>(selected));
}

void ScriptFileViewer::currentPosition(int& line, std::string& path) const {
  const FilePanel* panel = selectedPage();
  // Without a selected page both outputs keep the caller's values.
  if (panel == nullptr) return;
  line = panel->caretLine();
  path = panel->lowerPath();
}

void ScriptFileViewer::markLine(int line, const std::string& file, LineMarker marker) {
  for (int i = 0; i < pageCount(); ++i) {
    FilePanel* panel = page(i);
    if (panel == nullptr || panel->lowerPath() != file) continue;
    // Brings the file's page to the front, also when a mark is being cleared. A file that isn't
    // open is ignored.
    if (GetSelection() != i) SetSelection(static_cast<size_t>(i));
    panel->textControl()->markLine(line, marker);
  }
}

long ScriptFileViewer::find(const std::string& text) {
  FilePanel* panel = selectedPage();
  return panel != nullptr ? panel->textControl()->find(text) : -1;
}

long ScriptFileViewer::findNext() {
  FilePanel* panel = selectedPage();
  return panel != nullptr ? panel->textControl()->findNext() : -1;
}

void ScriptFileViewer::checkReload() {
  // Goes through all pages, not just the selected one, so each changed file brings up its own
  // question.
  for (int i = 0; i < pageCount(); ++i)
    if (FilePanel* panel = page(i)) panel->textControl()->checkReload();
}
