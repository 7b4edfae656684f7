/*
 * Shows and edits a session's buffers from kept copies, which the host refreshes on request. An
 * edited byte or a loaded file goes to the host first, and the kept copy changes only when the
 * host answers Done. The buffer list, the gone flags and the shown index belong together: one
 * index serves both lists, and neither changes length after construction. Menu events arrive at
 * one handler, which calls the command methods, and these bring member state, menu marks, header
 * and editor into step. Group size, text column and sector indexing are read from the
 * configuration at opening and written back at destruction.
 */
#include "console/gui/BufferFrame.h"

#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/numdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "console/core/HexLayout.h"
#include "console/gui/MyBufferEditor.h"
#include "console/gui/WxLatin1.h"

namespace {

// A fixed-pitch family keeps the characters of the header line in even columns.
wxFont canvasFont() { return wxFont(8, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL); }

// Any other name counts as a user buffer, both when the Switch Buffer menu is built and when
// switchBuffer searches the list.
bool isStandard(const std::string& name) { return name == "rbuf" || name == "wbuf"; }

void errorBox(const std::string& text, const char* title, wxWindow* parent) {
  wxMessageBox(toWxString(text), title, wxOK | wxICON_ERROR, parent);
}

}  // namespace

// The order matters: menus, status bar, header and editor must exist before readSettings, which
// checks menu items and calls the editor.
BufferFrame::BufferFrame(BufferFrameHost* host, std::vector<BufferDescriptor> buffers)
    : wxFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(600, 590), wxDEFAULT_FRAME_STYLE, "frame"),
      host_(host),
      buffers_(std::move(buffers)) {
  // A window always has a buffer to show, if only an empty one.
  if (buffers_.empty()) buffers_.emplace_back();
  // Sized after the empty buffer may have been added, so gone_[shown_] is valid even for a window
  // opened with an empty list.
  gone_.assign(buffers_.size(), false);
  SetTitle(toWxString(buffers_[0].caption));
  buildMenus();

  CreateStatusBar(2, wxSTB_DEFAULT_STYLE, wxID_ANY, "status_line");
  // A negative width takes the room left over, so the first field stretches and the second stays
  // 100 pixels wide.
  const int widths[] = {-1, 100};
  GetStatusBar()->SetStatusWidths(2, widths);
  wxToolBar* toolBar = CreateToolBar(wxTB_HORIZONTAL, wxID_ANY, "toolbar");
  header_ = new wxStaticText(toolBar, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxST_NO_AUTORESIZE);
  header_->SetFont(canvasFont());
  // The label starts empty and does not resize itself with its text, so it needs the width of a
  // long header line from the start.
  header_->SetMinSize(wxSize(1000, -1));
  toolBar->AddControl(header_);
  toolBar->Realize();

  group_ = 1;
  updateHeader(1);
  const BufferDescriptor& first = buffers_[0];
  editor_ = new MyBufferEditor(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, first.bytes, first.blockSize,
                               std::string(HexLayout::columnHeader(1, true)), 1);
  // A typed byte takes the same path as a loaded file. The span points at the lambda's own
  // parameter, so it is valid only during the call.
  editor_->setByteWriter(
      [this](std::uint32_t index, std::uint8_t value) { return writeShown(index, std::span(&value, 1)); });
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(editor_, 1, wxEXPAND);
  SetSizer(sizer);

  // This sets the members, the menu marks and two editor options, but neither the header nor the
  // group mode. The two calls after it apply those.
  readSettings();
  updateHeader(group_);
  editor_->setMode(group_, std::string(HexLayout::columnHeader(group_, textColumn_)));
  // Only the text is set, not gone_[0]. The next refreshView still asks the host for this buffer,
  // and clears the text unless the answer is Gone.
  if (first.data == nullptr) SetStatusText(kGoneText);

  Bind(wxEVT_MENU, &BufferFrame::onMenu, this);
  Bind(wxEVT_CLOSE_WINDOW, &BufferFrame::onClose, this);
}

// Closing and discarding both end in Destroy, so saving here covers both ways. With several
// windows, the one destroyed last leaves its settings.
BufferFrame::~BufferFrame() { writeSettings(); }

void BufferFrame::buildMenus() {
  // Ids are allocated for each window at run time, so other code has to look them up through
  // commands().
  const auto id = [] { return NewControlId(); };
  ids_.openFile = id();
  ids_.saveFile = id();
  ids_.about = id();
  ids_.exit = id();
  ids_.mainWindow = id();
  ids_.quit = id();
  ids_.byte1 = id();
  ids_.byte2 = id();
  ids_.byte4 = id();
  ids_.byte8 = id();
  ids_.ansi = id();
  ids_.sectors = id();
  ids_.gotoOffset = id();
  ids_.compareOff = id();
  ids_.compareRead = id();
  ids_.compareWrite = id();
  ids_.firstError = id();
  ids_.nextError = id();

  auto* file = new wxMenu;
  file->Append(ids_.openFile, "&Open Binary File\tAlt-O");
  file->Append(ids_.saveFile, "&Save Binary File\tAlt-S");
  file->Append(ids_.about, "&About..");
  file->AppendSeparator();
  file->Append(ids_.exit, "E&xit\tAlt-X");
  file->Append(ids_.mainWindow, "Switch to &Main ZKV Window\tCtrl-M");
  file->Append(ids_.quit, "&Quit\tCtrl-Q");
  auto* mode = new wxMenu;
  // Neighbouring radio items form one group, which the separator ends. Checking one therefore
  // unchecks the other three.
  mode->AppendRadioItem(ids_.byte1, "1 Byte Mode");
  mode->AppendRadioItem(ids_.byte2, "2 Byte Mode");
  mode->AppendRadioItem(ids_.byte4, "4 Byte Mode");
  mode->AppendRadioItem(ids_.byte8, "8 Byte Mode");
  mode->AppendSeparator();
  mode->AppendCheckItem(ids_.ansi, "ANSI Text");
  mode->AppendSeparator();
  mode->AppendCheckItem(ids_.sectors, "Sector &Indexing\tCtrl-I");
  mode->Append(ids_.gotoOffset, "&Goto offset\tCtrl-G");
  auto* switcher = new wxMenu;
  // The standard buffers get their fixed items below, listed or not. The others add one id each to
  // switchUser, and onMenu searches that list.
  for (const BufferDescriptor& buffer : buffers_) {
    if (isStandard(buffer.name)) continue;
    ids_.switchUser.push_back(id());
    switcher->Append(ids_.switchUser.back(), "user\tCtrl-U");
  }
  ids_.switchRead = id();
  ids_.switchWrite = id();
  switcher->Append(ids_.switchRead, "rbuf\tCtrl-R");
  switcher->Append(ids_.switchWrite, "wbuf\tCtrl-W");
  auto* compare = new wxMenu;
  compare->AppendRadioItem(ids_.compareOff, "off");
  compare->AppendRadioItem(ids_.compareRead, "rbuf");
  compare->AppendRadioItem(ids_.compareWrite, "wbuf");
  compare->AppendSeparator();
  compare->Append(ids_.firstError, "&jump to first compare error\tCtrl-J");
  compare->Append(ids_.nextError, "jump to &next compare error\tCtrl-N");
  auto* bar = new wxMenuBar;
  bar->Append(file, "&File");
  bar->Append(mode, "&Mode");
  bar->Append(switcher, "&Switch Buffer");
  bar->Append(compare, "Compare");
  SetMenuBar(bar);
  // These marks match the mode the constructor first gives the editor; readSettings then moves
  // them to the stored choice.
  mode->Check(ids_.byte1, true);
  mode->Check(ids_.ansi, true);
}

// Without a configuration object the defaults hold: no sector indexing, text column on, groups of
// 1 byte.
void BufferFrame::readSettings() {
  wxConfigBase* config = wxConfigBase::Get();
  long index = 0;
  long ansi = 1;
  long bytemode = 1;
  if (config != nullptr) {
    index = config->Read("/BufferEditor/index", 0L);
    ansi = config->Read("/BufferEditor/ansi", 1L);
    bytemode = config->Read("/BufferEditor/bytemode", 1L);
  }
  wxMenuBar* bar = GetMenuBar();
  // Only a stored 1 turns the option on; a 2 or a -1 reads as off. The text column follows the
  // same rule.
  sectorIndexing_ = index == 1;
  bar->Check(ids_.sectors, sectorIndexing_);
  editor_->setSectorIndexing(sectorIndexing_);
  textColumn_ = ansi == 1;
  bar->Check(ids_.ansi, textColumn_);
  editor_->setTextColumn(textColumn_);
  // A stored group size other than 1, 2, 4 or 8 counts as 1.
  group_ = HexLayout::groupFromSetting(bytemode);
  const int item = group_ == 2 ? ids_.byte2 : group_ == 4 ? ids_.byte4 : group_ == 8 ? ids_.byte8 : ids_.byte1;
  bar->Check(item, true);
}

void BufferFrame::writeSettings() {
  wxConfigBase* config = wxConfigBase::Get();
  if (config == nullptr) return;
  config->Write("/BufferEditor/bytemode", static_cast<long>(group_));
  config->Write("/BufferEditor/index", sectorIndexing_ ? 1L : 0L);
  config->Write("/BufferEditor/ansi", textColumn_ ? 1L : 0L);
  // Stores the values now instead of leaving them in memory until the configuration object goes
  // away.
  config->Flush();
}

wxString BufferFrame::headerText() const { return header_->GetLabel(); }

// A temporary layout works out the header line and the frame size from the group size and the two
// options. group_ is not changed, so callers set it themselves.
void BufferFrame::updateHeader(int groupSize) {
  HexLayout layout(0, 0, groupSize, textColumn_);
  layout.setSectorIndexing(sectorIndexing_);
  header_->SetLabel(toWxString(layout.headerLine()));
  const auto [width, height] = layout.frameSize();
  // A size the user dragged the window to is replaced at each change of mode.
  SetSize(width, height);
}

// ---------------------------------------------------------------------------------
// Reading and writing the session's bytes

bool BufferFrame::report(BufferAccess access, BufferDescriptor& buffer) {
  // Busy is passing: no flag is set, and the next try asks the host again. Gone is lasting: once
  // the flag is set, reads and writes of this buffer no longer reach the host.
  switch (access) {
    case BufferAccess::Done:
      SetStatusText(wxEmptyString);
      return true;
    case BufferAccess::Busy:
      wxBell();
      SetStatusText(kBusyText);
      return false;
    case BufferAccess::Gone:
      break;
  }
  wxBell();
  // The index comes from the element's address, so the argument must be an element of buffers_ and
  // not a copy. For buffers_[2] the difference is 2.
  gone_[static_cast<std::size_t>(&buffer - buffers_.data())] = true;
  SetStatusText(kGoneText);
  return false;
}

// A buffer marked gone, or a window without a host, is treated as Gone without any call. On a
// refusal the kept copy stays as it was, so the window does not show bytes the session never took.
bool BufferFrame::writeShown(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  BufferDescriptor& buffer = buffers_[shown_];
  const BufferAccess access =
      gone_[shown_] || host_ == nullptr ? BufferAccess::Gone : host_->writeBuffer(this, buffer, offset, bytes);
  if (!report(access, buffer)) return false;
  // Comparing with the room left avoids an overflow in offset plus length, and the first test
  // keeps the subtraction from wrapping. With 16 bytes kept, 4 bytes at offset 14 find room for 2,
  // so nothing is copied.
  if (offset <= buffer.bytes.size() && bytes.size() <= buffer.bytes.size() - offset)
    std::copy(bytes.begin(), bytes.end(), buffer.bytes.begin() + offset);
  return true;
}

void BufferFrame::refreshView() {
  // All buffers are read, not just the shown one, because the comparison may use another and the
  // user may switch later.
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    if (gone_[i] || host_ == nullptr) continue;
    std::vector<std::uint8_t> bytes;
    const BufferAccess access = host_->readBuffer(this, buffers_[i], bytes);
    // Reading into a temporary keeps the previous bytes when the answer is Busy or Gone. report is
    // not used here, so a refresh neither rings the bell nor shows the busy text.
    if (access == BufferAccess::Done) buffers_[i].bytes = std::move(bytes);
    if (access == BufferAccess::Gone) gone_[i] = true;
  }
  // What is kept read-only from now on, the window says.
  if (gone_[shown_])
    SetStatusText(kGoneText);
  else if (GetStatusBar()->GetStatusText() == kGoneText)
    SetStatusText(wxEmptyString);
  editor_->setBytes(buffers_[shown_].bytes);
  // The compared buffer may have new bytes as well, so the editor is given it again.
  setCompare(compareMode_);
  editor_->Refresh(true);
  // Refresh only marks the window for painting; Update paints it at once, without waiting for the
  // event loop.
  editor_->Update();
}

void BufferFrame::discardView() {
  // Destroy deletes a frame later, so a close event can still arrive. The flag then keeps onClose
  // from calling the host.
  discarded_ = true;
  Destroy();
}

// ---------------------------------------------------------------------------------
// Commands

void BufferFrame::setGroupSize(int groupSize) {
  // The header, the frame size and the editor's mode depend on the text column and indexing too,
  // so those two setters also end here. The Mode menu's mark is left alone, since a click moves it
  // by itself.
  group_ = HexLayout::groupFromSetting(groupSize);
  updateHeader(group_);
  editor_->setMode(group_, std::string(HexLayout::columnHeader(group_, textColumn_)));
}

void BufferFrame::setTextColumn(bool on) {
  // Must be set before setGroupSize, which reads it for the header line and the column header.
  textColumn_ = on;
  GetMenuBar()->Check(ids_.ansi, on);
  editor_->setTextColumn(on);
  setGroupSize(group_);
}

void BufferFrame::setSectorIndexing(bool on) {
  sectorIndexing_ = on;
  GetMenuBar()->Check(ids_.sectors, on);
  editor_->setSectorIndexing(on);
  // The group size stays the same; the call is made because the header line depends on the
  // indexing.
  setGroupSize(group_);
}

// The user gives a sector number or a byte offset, depending on the indexing. Both become a byte
// offset in target and pass the same range check.
void BufferFrame::gotoOffset() {
  const std::uint32_t size = static_cast<std::uint32_t>(buffers_[shown_].bytes.size());
  std::int64_t target = 0;
  if (sectorIndexing_) {
    const HexLayout& layout = editor_->layout();
    const std::uint32_t highest = layout.highestSector();
    const long sector = wxGetNumberFromUser(wxString::Format("Enter a sector number:  (0 - %u)", highest),
                                            "GOTO Sector number\n", "GOTO Sector", 0, 0, static_cast<long>(highest),
                                            this);
    if (sector < 0) return;  // cancelled
    target = static_cast<std::int64_t>(layout.sectorOffset(static_cast<std::uint32_t>(sector)));
  } else {
    wxTextEntryDialog dialog(this, wxString::Format("Enter an offset:  (0 - 0x%X)", size - 1), "GOTO offset", "0x",
                             wxOK | wxCANCEL | wxCENTRE);
    // A cancelled dialog answers empty, which reads as 0.
    const std::string text = dialog.ShowModal() == wxID_OK ? toBytes(dialog.GetValue()) : std::string();
    const std::optional<std::int64_t> number = HexLayout::parseNumber(text);
    // Text that is no number becomes -1, which the range check turns into the error message.
    target = number.value_or(-1);
  }
  // A buffer of 256 bytes accepts 0 to 255 and refuses 256; an empty one refuses everything. The
  // check is made in 64 bits, so a large number is not cut down to a valid one first.
  if (target < 0 || target >= static_cast<std::int64_t>(size)) {
    errorBox("Invalid offset value...", "Invalid offset", this);
    return;
  }
  editor_->moveCaretTo(static_cast<std::uint32_t>(target));
}

// Returns the first buffer of that name, or null. The pointer stays valid as long as the window,
// because the list is not resized after construction.
const BufferDescriptor* BufferFrame::listed(const std::string& name) const {
  for (const BufferDescriptor& buffer : buffers_)
    if (buffer.name == name) return &buffer;
  return nullptr;
}

void BufferFrame::setCompare(int mode) {
  compareMode_ = mode;
  wxMenuBar* bar = GetMenuBar();
  bar->Check(mode == 1 ? ids_.compareRead : mode == 2 ? ids_.compareWrite : ids_.compareOff, true);
  const BufferDescriptor* against = mode == 1 ? listed("rbuf") : mode == 2 ? listed("wbuf") : nullptr;
  // When the list has no such buffer the editor gets null, as with mode 0, while the chosen mode
  // and its menu mark stay.
  editor_->setComparison(against != nullptr ? &against->bytes : nullptr);
}

void BufferFrame::jumpToCompareError(bool first) {
  // This reset is the only difference between the two jump commands: without it the search goes on
  // from where it stopped.
  if (first) editor_->resetCompareErrors();
  if (!editor_->comparing()) {
    wxMessageBox("No comparison buffer set...", "No comparison buffer set", wxOK, this);
    return;
  }
  if (!editor_->nextCompareError()) wxMessageBox("No compare error found...", "No buffer mismatch", wxOK, this);
}

// The index must be valid, as it is not checked. The comparison is left as it was, and
// switchBuffer sets it afterwards.
void BufferFrame::show(std::size_t index) {
  shown_ = index;
  const BufferDescriptor& buffer = buffers_[index];
  SetTitle(toWxString(buffer.caption));
  editor_->setBuffer(buffer.bytes, buffer.blockSize);
  SetStatusText(gone_[index] ? wxString(kGoneText) : wxString());
}

void BufferFrame::switchBuffer(const std::string& name) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    const bool standard = isStandard(buffers_[i].name);
    // A standard name takes its first match and stops; any other name runs to the end and keeps
    // the last user buffer. With rbuf, wbuf, a, b in the list, "user" finds index 3, and so does
    // "a".
    if ((isStandard(name) && buffers_[i].name == name) || (!isStandard(name) && !standard)) found = i;
    if (found && isStandard(name)) break;
  }
  // Without a match the shown buffer and the comparison both stay.
  if (!found) return;
  show(*found);
  // Comparing the shown buffer with itself tells nothing: compare with the other.
  if (name == "rbuf" && compareMode_ == 1)
    setCompare(2);
  else if (name == "wbuf" && compareMode_ == 2)
    setCompare(1);
  else
    setCompare(compareMode_);
}

bool BufferFrame::loadFile(const std::string& path) {
  // Only regular files: a device node or a FIFO is no buffer file.
  std::error_code error;
  std::ifstream in;
  // With the error argument a missing path gives false instead of an exception. The stream then
  // stays closed, and the next test reports it like a failed open.
  if (std::filesystem::is_regular_file(path, error)) in.open(path, std::ios::binary);
  if (!in.is_open()) {
    errorBox("The file " + path + " cannot be opened.", "Open Binary File", this);
    return false;
  }
  const std::size_t size = buffers_[shown_].bytes.size();
  std::vector<std::uint8_t> bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // A file shorter than the buffer sets the fail and end flags, which is allowed here. Only bad()
  // means a real read error.
  if (in.bad()) {
    errorBox("The file " + path + " cannot be read.", "Open Binary File", this);
    return false;
  }
  // A shorter file fills only the start of the buffer.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // With a 512-byte buffer and a 100-byte file, 100 bytes are written at offset 0 and the other
  // 412 stay. A refusal shows in the status bar.
  if (!writeShown(0, bytes)) return false;
  editor_->setBytes(buffers_[shown_].bytes);
  setCompare(compareMode_);
  return true;
}

bool BufferFrame::saveFile(const std::string& path, std::int64_t count) {
  // The bytes as they are now, where the session allows it.
  BufferDescriptor& buffer = buffers_[shown_];
  // When the host is busy or the buffer is gone, the bytes read last are saved instead.
  if (!gone_[shown_] && host_ != nullptr) {
    std::vector<std::uint8_t> bytes;
    const BufferAccess access = host_->readBuffer(this, buffer, bytes);
    if (access == BufferAccess::Done) buffer.bytes = std::move(bytes);
    if (access == BufferAccess::Gone) gone_[shown_] = true;
  }
  // The read above may have changed the length, so the count is checked here even if the caller
  // checked it before.
  const std::size_t size = buffer.bytes.size();
  if (count < 0 || static_cast<std::uint64_t>(count) > size) {
    errorBox("Invalid byte count: enter a number from 0 to " + std::to_string(size) + ".", "Invalid byte count",
             this);
    return false;
  }
  std::error_code error;
  // A path that does not exist yet is fine; only an existing one that is not a regular file is
  // refused. It leaves the stream closed, which ends in the same error message.
  const bool other = std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error);
  std::ofstream out;
  if (!other) out.open(path, std::ios::binary | std::ios::trunc);
  bool written = out.is_open();
  if (written) written = static_cast<bool>(out.write(reinterpret_cast<const char*>(buffer.bytes.data()),
                                                     static_cast<std::streamsize>(count)));
  // Closing writes out what is still buffered and can fail itself, for instance on a full disk, so
  // fail() is tested afterwards.
  if (out.is_open()) out.close();
  if (!written || out.fail()) {
    errorBox("The file " + path + " cannot be written.", "Save Binary File", this);
    return false;
  }
  return true;
}

void BufferFrame::openBinaryFile() {
  wxFileDialog dialog(this, "Choose a file", wxEmptyString, wxEmptyString, "*.bin", wxFD_OPEN, wxDefaultPosition,
                      wxDefaultSize, "filedlg");
  if (dialog.ShowModal() != wxID_OK) return;
  loadFile(toBytes(dialog.GetPath()));
}

void BufferFrame::saveBinaryFile() {
  const std::size_t size = buffers_[shown_].bytes.size();
  wxTextEntryDialog count(this,
                          wxString::Format("Enter the number of bytes to save:  \n(0 - 0x%X) \n(0 - %d)",
                                           static_cast<unsigned>(size), static_cast<int>(size)),
                          "Byte count", wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
  const std::string text = count.ShowModal() == wxID_OK ? toBytes(count.GetValue()) : std::string();
  const std::optional<std::int64_t> number = HexLayout::parseNumber(text);
  // A result of -1 ends the command without a message. Unreadable text gives no value, which does
  // not equal -1, and so reaches the error below.
  if (number == -1) return;
  if (!number || *number < 0 || static_cast<std::uint64_t>(*number) > size) {
    errorBox("Invalid byte count: enter a number from 0 to " + std::to_string(size) + ".", "Invalid byte count",
             this);
    return;
  }
  wxFileDialog dialog(this, "Choose a file", wxEmptyString, wxEmptyString, "*.bin", wxFD_SAVE | wxFD_OVERWRITE_PROMPT,
                      wxDefaultPosition, wxDefaultSize, "filedlg");
  if (dialog.ShowModal() != wxID_OK) return;
  saveFile(toBytes(dialog.GetPath()), *number);
}

// The ids are known only at run time, so they are compared one by one and cannot be case labels.
void BufferFrame::onMenu(wxCommandEvent& event) {
  const int id = event.GetId();
  wxMenuBar* bar = GetMenuBar();
  if (id == ids_.openFile) {
    openBinaryFile();
  } else if (id == ids_.saveFile) {
    saveBinaryFile();
  } else if (id == ids_.about) {
    wxMessageBox("BufferEditor\nHex editor of the ZKV test console's buffers.", "About BufferEditor Demo",
                 wxOK | wxICON_INFORMATION, this);
  } else if (id == ids_.exit || id == ids_.quit) {
    close(true);
  } else if (id == ids_.mainWindow) {
    if (host_ != nullptr) host_->raiseMainWindow();
  } else if (id == ids_.byte1 || id == ids_.byte2 || id == ids_.byte4 || id == ids_.byte8) {
    setGroupSize(id == ids_.byte2 ? 2 : id == ids_.byte4 ? 4 : id == ids_.byte8 ? 8 : 1);
  } else if (id == ids_.ansi) {
    // A check item has already changed when its event arrives, so IsChecked gives the new state.
    setTextColumn(bar->IsChecked(ids_.ansi));
  } else if (id == ids_.sectors) {
    setSectorIndexing(bar->IsChecked(ids_.sectors));
  } else if (id == ids_.gotoOffset) {
    gotoOffset();
  } else if (id == ids_.compareOff || id == ids_.compareRead || id == ids_.compareWrite) {
    setCompare(id == ids_.compareRead ? 1 : id == ids_.compareWrite ? 2 : 0);
  } else if (id == ids_.firstError || id == ids_.nextError) {
    jumpToCompareError(id == ids_.firstError);
  } else if (id == ids_.switchRead) {
    switchBuffer("rbuf");
  } else if (id == ids_.switchWrite) {
    switchBuffer("wbuf");
  } else if (std::find(ids_.switchUser.begin(), ids_.switchUser.end(), id) != ids_.switchUser.end()) {
    switchBuffer("user");
  } else {
    // Leaves ids that are not this window's to other handlers.
    event.Skip();
  }
}

bool BufferFrame::close(bool force) { return Close(force); }

void BufferFrame::onClose(wxCloseEvent& /*event*/) {
  // The host is told at most once, and before Destroy, while the window is still whole. The close
  // is never vetoed, so it goes through with or without force.
  if (!discarded_ && host_ != nullptr) host_->bufferViewClosed(this);
  discarded_ = true;
  Destroy();
}
