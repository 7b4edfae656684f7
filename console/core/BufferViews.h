// The main window's part of the buffer windows, without a display: which buffers a
// window lists (the session's standard buffers and a script's own), their captions,
// the list of open windows with the request that opened each, the release of a
// waiting script when its window closes, the re-read after every finished command
// and every debugger stop, and the rule for when a window may read or change a
// session's bytes.
//
// A window reaches the bytes only through its buffers' leases, and only while the
// session's script waits: for a command, at a debugger stop, or on this window's
// own request. At any other time it shows the bytes it read last, and an edit is
// refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/core/BufferLease.h"

class SessionManager;
struct ShowBufferRecord;

// One buffer a window can show.
struct BufferDescriptor {
  std::string name;     // "rbuf", "wbuf", "sbuf", "cdb" or the script's own name
  std::string caption;  // the window title while it is shown
  void* data = nullptr;  // the session's address; null for a missing buffer
  std::uint32_t byteSize = 0;
  std::uint32_t blockSize = 0;
  int sessionId = -1;
  // The way to the bytes; none or invalid: the bytes below are all there is.
  std::shared_ptr<BufferLease> lease;
  // The bytes as read when the descriptor was made.
  std::vector<std::uint8_t> bytes;
};

// A buffer window as the list sees it.
class BufferView {
 public:
  virtual ~BufferView() = default;
  // Read the bytes again where allowed, and repaint at once.
  virtual void refreshView() = 0;
  // The main window goes: the window is destroyed without reporting that it closed.
  virtual void discardView() = 0;
};

enum class BufferAccess {
  Done,  // read or written
  Busy,  // the session runs a command: nothing touched
  Gone,  // the buffer no longer exists
};

class BufferViews {
 public:
  // The tool ids of the four buffer tools.
  static constexpr int kReadBufferTool = 1002;
  static constexpr int kWriteBufferTool = 1003;
  static constexpr int kSenseBufferTool = 1004;
  static constexpr int kCdbBufferTool = 1005;

  explicit BufferViews(SessionManager& sessions);
  BufferViews(const BufferViews&) = delete;
  BufferViews& operator=(const BufferViews&) = delete;

  // Whether a session's script is stopped in the debugger.
  void setStoppedCheck(std::function<bool(int sessionId)> stopped) { stopped_ = std::move(stopped); }

  // "Write Buffer (wbuf), Session # 2", ..., "Session # 2 - user buffer".
  static std::string captionFor(const std::string& name, int sessionId);
  // A standard buffer of the session with its lease; an empty descriptor (no data)
  // when it has none. Its bytes are read when the window first refreshes.
  BufferDescriptor describe(int sessionId, const std::string& name);
  // Appends "wbuf", then "rbuf"; the one named `wanted` goes to the front instead.
  // True when one of them had that name.
  bool addSessionBuffers(std::vector<BufferDescriptor>& list, int sessionId, const std::string& wanted);
  // The list of a buffer tool (1002-1005); empty for another id or a session
  // without a running worker.
  std::vector<BufferDescriptor> toolBuffers(int sessionId, int toolId);
  // The list of request 256: the standard buffers, and the script's buffer first
  // unless it is one of them. Empty for a session without a running worker.
  std::vector<BufferDescriptor> requestBuffers(int sessionId, const ShowBufferRecord& record);

  // A window opened, with the waiting request it answers when it closes (or none).
  void add(BufferView* view, int sessionId, std::shared_ptr<ShowBufferRecord> request);
  // A window closed: its waiting script goes on; it leaves the list. False for a
  // window the list does not know.
  bool closed(BufferView* view);
  // After a finished command or a debugger stop: every window reads and repaints.
  // `waitingSession` is a session whose worker is known to wait although it is not
  // marked so yet (it has just asked for its next command).
  void refreshAll(std::optional<int> waitingSession = std::nullopt);
  // The main window goes: every window is discarded and every waiting request
  // answered.
  void closeAll();
  std::size_t count() const { return views_.size(); }
  bool contains(const BufferView* view) const;

  // The window's script waits (for a command, at a debugger stop, or on the window).
  bool mayTouch(const BufferView* view, int sessionId);
  // Reads the buffer's bytes into `out` (sized to the buffer).
  BufferAccess read(const BufferView* view, const BufferDescriptor& buffer, std::vector<std::uint8_t>& out);
  // Writes bytes at an offset of the buffer.
  BufferAccess write(const BufferView* view, const BufferDescriptor& buffer, std::uint32_t offset,
                     std::span<const std::uint8_t> bytes);

 private:
  struct Entry {
    BufferView* view = nullptr;
    int sessionId = -1;
    std::shared_ptr<ShowBufferRecord> request;
  };

  const Entry* entryOf(const BufferView* view) const;
  template <class Access>
  BufferAccess access(const BufferView* view, const BufferDescriptor& buffer, Access&& action);

  SessionManager& sessions_;
  std::function<bool(int)> stopped_;
  std::vector<Entry> views_;
  std::optional<int> assumedQuiet_;
};
