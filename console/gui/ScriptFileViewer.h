// The debugger's source view: a notebook with one page per script file, each page a
// read-only rich text control that carries the line markings of breakpoints and of
// the current line. Pages are keyed by their file's lower-cased full path and their
// tabs show the lower-cased file name; the file itself is always read from the path
// as given, so a path with capitals loads on a case-sensitive file system.
#pragma once

#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <cstdint>
#include <string>

#include "console/core/DebugStepper.h"
#include "console/core/TextFinder.h"

class FileTextCtrl : public wxTextCtrl {
 public:
  FileTextCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);

  // Loads the file (replacing text and markings) and notes its modification time.
  // A file that cannot be read leaves the control empty.
  void load(const std::string& path);
  // The line painted with a marker; the current-line marker also scrolls it into
  // view. The last line is painted to the end of the text.
  void markLine(int line, LineMarker marker);
  // A new search from the caret, and the next match of the last search text; the
  // match is selected, else "Search String Not Found." is shown. The position or -1.
  long find(const std::string& text);
  long findNext();
  // Asks whether to reload when the file's modification time changed.
  void checkReload();

  const std::string& path() const { return path_; }
  // Line of the insertion point.
  int caretLine() const;
  // Characters from the start of the text to the start of a line (the text's end
  // for a line past the last).
  long lineStart(int line) const;

 private:
  // Selects a match, or tells that there is none; the position or -1.
  long showMatch(long at);
  // The file's modification time in nanoseconds; 0 when it cannot be read.
  std::int64_t modificationTime() const;

  wxTextAttr defaultStyle_;
  std::string path_;
  std::int64_t modified_ = 0;
  TextFinder finder_;
  bool asking_ = false;
};

class FilePanel : public wxPanel {
 public:
  // `withExtension`: the file name keeps its extension (a file chosen in the dialog).
  FilePanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, const std::string& path,
            bool withExtension = false);

  FileTextCtrl* textControl() const { return text_; }
  const std::string& fileName() const { return name_; }
  const std::string& directory() const { return directory_; }
  // The path the file was loaded from.
  const std::string& fullPath() const { return path_; }
  // The tab title and the page key.
  std::string lowerName() const { return lowerCasedPath(name_); }
  std::string lowerPath() const { return lowerCasedPath(path_); }
  int caretLine() const { return text_ != nullptr ? text_->caretLine() : 0; }

 private:
  FileTextCtrl* text_ = nullptr;
  std::string name_;
  std::string directory_;
  std::string path_;
};

class ScriptFileViewer : public wxNotebook {
 public:
  ScriptFileViewer(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);

  // The file dialog; a file a page already shows selects that page.
  void openChosenFile();
  // A page for the file unless one shows it already (then select picks it).
  void openFile(const std::string& path, bool select);
  void closeCurrentFile();
  // The caret line and the lower-cased path of the selected page; unchanged when
  // there is no page.
  void currentPosition(int& line, std::string& path) const;
  // Every page of the (lower-cased) file is selected and its line painted.
  void markLine(int line, const std::string& file, LineMarker marker);
  long find(const std::string& text);
  long findNext();
  // The reload check of every page.
  void checkReload();
  int pageCount() const { return static_cast<int>(GetPageCount()); }

  FilePanel* page(int index) const;
  FilePanel* selectedPage() const;
  // The page of a (lower-cased) path; -1 when none shows it.
  int pageOf(const std::string& lowerPath) const;

 private:
  void addPage(FilePanel* page);
};
