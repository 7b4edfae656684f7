// The records that carry an engine request's inputs to the GUI thread and its
// answer back. A record is shared between the waiting worker and the event that
// carries it (std::shared_ptr), so an answer that arrives after the worker gave up
// writes into a record that is still alive and that nobody reads any more.
//
// Protocol: the worker fills the inputs, posts the event and waits. The GUI handler
// reads the inputs, writes the answers and calls post() exactly once, on every path
// (RequestReply does it on scope exit). A handler may test abandoned() to skip work
// for a worker that no longer waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class BufferLease;
class VarVariant;

class RequestRecord {
 public:
  enum class WaitResult {
    Answered,  // the handler posted the answer
    TimedOut,  // the step passed without an answer
    Declined,  // the event was dropped undelivered: no answer will come
  };

  RequestRecord() = default;
  RequestRecord(const RequestRecord&) = delete;
  RequestRecord& operator=(const RequestRecord&) = delete;
  virtual ~RequestRecord();

  // GUI side: the answer fields are final; wakes the worker. Later calls do nothing.
  void post();
  // Whoever drops the event without handling it: wakes the worker, which then
  // returns its give-up answers. Does nothing once the record is posted.
  void decline();
  // True once the worker stopped waiting without reading an answer.
  bool abandoned() const;
  bool posted() const;

  // Worker side: waits up to one step for the answer.
  WaitResult waitFor(std::chrono::milliseconds step);
  // Worker side: stops waiting. False when the answer was posted first; the worker
  // then reads it as usual.
  bool abandon();

 private:
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  bool posted_ = false;
  bool declined_ = false;
  bool abandoned_ = false;
};

// Posts a record when the handler's scope ends, so that every path answers.
class RequestReply {
 public:
  explicit RequestReply(std::shared_ptr<RequestRecord> record) : record_(std::move(record)) {}
  RequestReply(const RequestReply&) = delete;
  RequestReply& operator=(const RequestReply&) = delete;
  ~RequestReply() {
    if (record_) record_->post();
  }

 private:
  std::shared_ptr<RequestRecord> record_;
};

// Display 2001 when the worker waits until the message window took the lines.
struct SessionMessageRecord : RequestRecord {
  bool wait = true;
};

// 239: text in: initial, out: entered; the cancel flag is set when not confirmed.
struct InputStringRecord : RequestRecord {
  std::string text;
  std::string prompt;
  bool cancelled = false;
};

// 240 and 241: hexadecimal and decimal input.
struct InputNumberRecord : RequestRecord {
  std::string text;
  std::string secondText;  // left empty
  bool cancelled = false;
};

// 242 and 244: file name (in/out) with the dialog's two texts.
struct SelectFileRecord : RequestRecord {
  std::string fileName;
  std::string title;
  std::string filter;
};

// 243: directory path (in/out) with the dialog's text.
struct SelectDirectoryRecord : RequestRecord {
  std::string path;
  std::string title;
};

// 245: the button texts (in/out) and the index of the button chosen.
struct ButtonDialogRecord : RequestRecord {
  std::string text;
  std::int32_t choice = -1;
};

// 246: the drive and firmware selection; the handler gives the fields their meaning.
struct SelectDrivesRecord : RequestRecord {
  std::string driveList;
  std::string fileName;
  std::int32_t returnFileName = 0;
  std::string fileMask;
};

// 249: the command line and the program's exit code.
struct RunProgramWaitRecord : RequestRecord {
  std::string commandLine;
  std::int32_t exitCode = 0;
};

// 250: the exit code given to quit.
struct QuitRecord : RequestRecord {
  std::int32_t exitCode = 0;
};

// 251: an item of one of the session's information lists. The first key is the
// script variable shown, the second its element index.
struct AddInfoItemRecord : RequestRecord {
  VarVariant* key1 = nullptr;
  std::int32_t list = 0;
  std::string text;
  std::uint32_t key2 = 0;
  bool asText = false;
  bool asHex = false;
};

// 252: the key pair of the item to remove and its list.
struct RemoveInfoItemRecord : RequestRecord {
  VarVariant* key1 = nullptr;
  std::int32_t list = 0;
  std::uint32_t key2 = 0;
};

// 254: the list to empty.
struct ClearInfoListRecord : RequestRecord {
  std::int32_t list = 0;
};

// 256: a buffer window. The window reaches the bytes only through the lease, which
// the session invalidates before the memory can go. Without waiting the worker
// runs on while the handler is still to come, so the bytes as they were also
// travel as a copy.
struct ShowBufferRecord : RequestRecord {
  std::string name;
  void* data = nullptr;
  std::uint32_t byteSize = 0;
  std::uint32_t blockSize = 0;
  bool wait = false;
  std::shared_ptr<BufferLease> lease;
  std::vector<std::uint8_t> copy;  // the bytes at data, when wait is clear
};

// 261: the id of the new session.
struct NewSessionRecord : RequestRecord {
  std::uint32_t newSession = 0;
};

// 263 and 265: the session acted on.
struct SessionRecord : RequestRecord {
  std::uint32_t session = 0;
};

// 262: whether the session is busy.
struct SessionBusyRecord : RequestRecord {
  std::uint32_t session = 0;
  bool busy = false;
};

// 264: the session's status value.
struct ContextValueRecord : RequestRecord {
  std::uint32_t session = 0;
  std::int32_t value = 0;
};

// 266: whether the session was removed.
struct CloseSessionRecord : RequestRecord {
  std::uint32_t session = 0;
  bool removed = false;
};

// 267 and 268: a script to run or a command to execute in the session.
struct SessionTextRecord : RequestRecord {
  std::uint32_t session = 0;
  std::string text;
};

// 269: another session's variable. The handler copies the bytes into `bytes` while
// it holds that session, since the session may end as soon as the handler returns;
// address and size are reported as well.
struct QueryVariableRecord : RequestRecord {
  std::uint32_t session = 0;
  std::string name;
  const void* address = nullptr;
  std::uint32_t spare = 0;
  std::int32_t byteSize = 0;
  bool found = false;
  std::vector<std::uint8_t> bytes;
};

// 270's answers.
enum eDebugLineAction : std::int32_t {
  DEBUG_LINE_RUN_ON = 0,  // the line runs (also what a session without a debugger gets)
  DEBUG_LINE_STOP = 5,    // the script stops
};

// 270: the debugger's line notification and its answer (an eDebugLineAction).
struct DebugLineRecord : RequestRecord {
  std::string fileName;
  std::int32_t line = 0;
  std::uint32_t spare = 0;
  bool breakpoint = false;
  std::int32_t action = DEBUG_LINE_RUN_ON;
};

// 273: a debugger text.
struct DebugTextRecord : RequestRecord {
  std::string text;
};
