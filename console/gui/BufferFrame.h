// A buffer window: the hex editor of one of a session's buffers, chosen from the
// list it was opened with, with the Mode, Goto, Compare and Switch Buffer commands
// and raw binary files. It shows the bytes it read last (at opening, after each
// finished command and at each debugger stop); its edits reach the session's
// buffer only while the session's script waits, and are refused otherwise.
#pragma once

#include <wx/frame.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "console/core/BufferViews.h"

class MyBufferEditor;
class wxStaticText;

class BufferFrame;

// What the window needs of the main window.
class BufferFrameHost {
 public:
  virtual ~BufferFrameHost() = default;
  virtual BufferAccess readBuffer(const BufferView* view, const BufferDescriptor& buffer,
                                  std::vector<std::uint8_t>& bytes) = 0;
  virtual BufferAccess writeBuffer(const BufferView* view, const BufferDescriptor& buffer, std::uint32_t offset,
                                   std::span<const std::uint8_t> bytes) = 0;
  // The window closes: a script waiting on it goes on.
  virtual void bufferViewClosed(BufferFrame* frame) = 0;
  virtual void raiseMainWindow() = 0;
};

class BufferFrame : public wxFrame, public BufferView {
 public:
  static constexpr const char* kBusyText = "Session busy";
  static constexpr const char* kGoneText = "Buffer no longer available";

  // Takes its own copy of the list; the first buffer is shown. The caller shows it.
  BufferFrame(BufferFrameHost* host, std::vector<BufferDescriptor> buffers);
  ~BufferFrame() override;

  // Chooses the header text and the frame size for a group size.
  void updateHeader(int groupSize);
  // Closes the window (the close handling runs).
  virtual bool close(bool force);

  // ---- BufferView --------------------------------------------------------------------
  void refreshView() override;
  void discardView() override;

  MyBufferEditor* editor() const { return editor_; }
  const BufferDescriptor& shownBuffer() const { return buffers_[shown_]; }
  const std::vector<BufferDescriptor>& buffers() const { return buffers_; }
  int groupSize() const { return group_; }
  int compareMode() const { return compareMode_; }
  wxString headerText() const;

  // The command ids of the menu items.
  struct Commands {
    int openFile, saveFile, about, exit, mainWindow, quit, byte1, byte2, byte4, byte8, ansi, sectors, gotoOffset,
        compareOff, compareRead, compareWrite, firstError, nextError, switchRead, switchWrite;
    std::vector<int> switchUser;
  };
  const Commands& commands() const { return ids_; }

  // ---- the menu commands, also for tests ------------------------------------------
  void setGroupSize(int groupSize);
  void setTextColumn(bool on);
  void setSectorIndexing(bool on);
  void gotoOffset();
  // 0 off, 1 against "rbuf", 2 against "wbuf".
  void setCompare(int mode);
  void jumpToCompareError(bool first);
  // "rbuf", "wbuf", or any other name for the last user buffer.
  void switchBuffer(const std::string& name);
  void openBinaryFile();
  void saveBinaryFile();
  // Reads up to the shown buffer's size from the file into it; false (with a
  // message) when the file cannot be read or the session refuses the bytes.
  bool loadFile(const std::string& path);
  // Writes the first `count` bytes of the shown buffer to the file; false (with a
  // message) when the count is out of range or the file cannot be written.
  bool saveFile(const std::string& path, std::int64_t count);

 private:
  void buildMenus();
  void readSettings();
  void writeSettings();
  void show(std::size_t index);
  // The result of an access shown in the status bar; true for a done one.
  bool report(BufferAccess access, BufferDescriptor& buffer);
  bool writeShown(std::uint32_t offset, std::span<const std::uint8_t> bytes);
  const BufferDescriptor* listed(const std::string& name) const;
  void onMenu(wxCommandEvent& event);
  void onClose(wxCloseEvent& event);

  BufferFrameHost* host_;
  std::vector<BufferDescriptor> buffers_;
  std::vector<bool> gone_;
  std::size_t shown_ = 0;
  int group_ = 1;
  int compareMode_ = 0;
  bool textColumn_ = true;
  bool sectorIndexing_ = false;
  bool discarded_ = false;
  wxStaticText* header_ = nullptr;
  MyBufferEditor* editor_ = nullptr;
  Commands ids_{};
};
