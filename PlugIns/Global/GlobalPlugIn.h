// The "Global" plug-in, the first of every session's plug-ins. Without a `use` it
// gives every script the session-level services that belong to no device: the
// running session's id and the control of other sessions, ending the program with an
// exit code, the version and build texts, the script's arguments (`argc`, `argv`),
// the session read and write buffers `rbuf` and `wbuf`, the error actions of script
// error handlers, the bridge API codes, the `coe` switch and the `NULL` pointer.
//
// Every session operation is a request to the session's message manager; without
// one (the plug-in sets built only for listing) no command runs. The plug-in runs
// on its session's worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/FormatArgumentSource.h"
#include "PlugIns/Global/InterfaceGlobal.h"
#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "engine/VarBuffer.h"
#include "PlugIns/framework/VarCallback.h"
#include "engine/VarIndirect.h"
#include "engine/VarValue.h"

class CPhysicalMemory;

// The program's version record, shared with the test harness.
namespace ZKVVersion {
inline constexpr char kMajor[] = "01";
inline constexpr char kMinor[] = "21";
inline constexpr char kBuild[] = "00";
inline constexpr char kSuffix[] = " rev3";  // with its leading blank

// "ZKVv " major "." minor "." build " " suffix: "ZKVv 01.21.00  rev3".
std::string versionText();
// When the program was built: "Aug  3 2007" (day padded by a blank), "11:14:55".
const char* buildDate();
const char* buildTime();
}  // namespace ZKVVersion

class GlobalPlugIn : public PlugInBase, public InterfaceGlobal {
 public:
  // Variable ids; the refresh and apply cookies of the callback variables are
  // their ids.
  enum : std::uint32_t {
    kVarNull = 0,
    kVarStatusCode = 1,
    kVarSessionVar = 2,
    kVarArgv = 3,
    kVarArgc = 4,
    kVarPlatform = 5,
    kVarUserInterface = 6,
    kVarReadBuffer = 7,
    kVarWriteBuffer = 8,
    kVarBufLen = 9,
    kVarRefBuf = 10,
    kVarExitCode = 11,
    kVarCoe = 12,
  };

  // The plug-in type of session ids.
  static constexpr ScriptTypeCode kTypeSessionID = 17;

  // Takes its session buffers from the process-wide pool.
  GlobalPlugIn();
  // Takes them from `pool`; null stands for a pool that could not be created, so
  // the buffers are the plug-in's own. The pool must outlive the plug-in.
  explicit GlobalPlugIn(CPhysicalMemory* pool);
  // Gives pooled chunks back and frees every variable and argument element.
  ~GlobalPlugIn() override;

  using PlugInBase::queryInterface;

  bool init(const PlugInInitRecord& record) override;
  // `refbuf` back to `NULL`, `statuscode` to 0 (the engine context keeps its value),
  // the arguments reloaded.
  void reset() override;
  // Event 0: `refbuf` follows the current interface plug-in's "sbuf" or "rtfr";
  // answers 0. Event 2 (clear all) frees the storage kept for stale pointers. Every
  // event but 0 answers 4.
  std::uint32_t notify(std::uint32_t event) override;
  // `statuscode`: the written value becomes the session's status code.
  void applyVariable(std::int32_t cookie) override;
  // `argc`, `argv`: reload when the mediator holds newer arguments.
  void refreshVariable(std::int32_t cookie) override;
  // 10 without a message manager (nothing popped); 0 for an unknown id; 1 after
  // quit; otherwise 0 or the command's ePlugInError.
  ePlugInError execute(const PlugInCallRecord& record) override;

  // Copies the mediator's argument list, rebuilds the elements and looks up the
  // entries of `sessionVar` and `NULL`.
  virtual void reloadArguments();
  // `argc` and `argv` from the copied list: 0, or 24 without an `argv` entry.
  virtual ePlugInError rebuildArguments();

  void getCoe(std::uint32_t& out) override;
  void getReadBufferSource(std::int32_t& out) override;
  void getWriteBufferSource(std::int32_t& out) override;

  // --- Command operations, called by the dispatcher with the popped arguments. ---
  std::uint32_t GetSessionID();
  std::uint32_t Spawn();
  // A reference to element 0 of `sessionVar` holding a copy of that session's
  // variable, or to `NULL` when the copy cannot be had.
  Reference GetSessionVar(std::uint32_t session, CommandTable::Text variableName);
  std::uint32_t IsSessionRunning(std::uint32_t session);
  void FocusSession(std::uint32_t session);
  std::int32_t GetSessionStatusCode(std::uint32_t session);
  void AbortSession(std::uint32_t session);
  bool KillSession(std::uint32_t session);
  // Answers 1, on which the virtual machine ends the script quietly.
  ePlugInError quit(std::int32_t exitCode);
  // Queues a run of the named script in that session; the name goes in quoted, so
  // it is always one script name and never further statements.
  void qrun(std::uint32_t session, CommandTable::Text script);
  void qcmd(std::uint32_t session, CommandTable::Text commands);
  void VerZKV(Reference buffer, std::uint32_t bufSize);
  void BuildDate(Reference buffer, std::uint32_t bufSize);
  void BuildTime(Reference buffer, std::uint32_t bufSize);

  // The text of a run statement's one word: in double quotes, with '\' and '"'
  // escaped by a backslash.
  static std::string quoteRunWord(const std::string& word);

 private:
  // One reading of the argument list: the texts and, per text, an element entry whose
  // buffer borrows the text's characters. Nothing is resized after construction, so
  // the borrowed characters and the entries stay where they are.
  struct ArgumentSet {
    explicit ArgumentSet(const std::vector<std::string>& list);
    // Empties every element, so that a stale reference to one fails its bounds
    // check; the characters stay for views that borrowed them.
    void retire();

    std::vector<std::string> texts;
    // Each text's characters and terminating zero, borrowed by its element.
    std::vector<std::unique_ptr<char[]>> storage;
    std::vector<std::unique_ptr<VarBuffer<char>>> buffers;
    std::vector<VariableEntry> elements;
  };

  // A session buffer and where its storage came from.
  struct SessionBuffer {
    std::unique_ptr<VarBuffer<unsigned char>> variable;
    std::int32_t source = BUFFER_SOURCE_NONE;
    void* chunk = nullptr;  // the pool's chunk for sources 1 and 2
  };

  struct Rows;

  void createVariables();
  void provideStorage(SessionBuffer& buffer, const char* physicalMessage);
  void giveBackStorage(SessionBuffer& buffer);
  // Stores the copy as `sessionVar`'s storage, reusing the current block when it
  // fits; false when memory is short.
  bool keepSessionCopy(const std::vector<std::uint8_t>& data, std::uint32_t byteSize);
  // The text into the buffer with strncpy's rules, or printed when the buffer
  // pointer is null or bufSize is 0.
  void deliverText(const std::string& text, const Reference& buffer, std::uint32_t bufSize);
  VariableEntry* ownEntry(const char* name);
  Reference nullReference() const { return Reference{nullEntry_, 0}; }

  bool usePoolInstance_ = true;
  CPhysicalMemory* pool_ = nullptr;
  RefCountPtrNoCreate<Threadleton> context_;  // empty without a message manager

  std::unique_ptr<VarIndirect<char>> null_;
  std::unique_ptr<VarValueCallback<int>> statusCode_;
  std::unique_ptr<VarValueCallback<unsigned int>> argc_;
  std::unique_ptr<VarIndirectPtrVectorCallback<char>> argv_;
  std::unique_ptr<VarIndirect<char>> refBuf_;
  std::unique_ptr<VarValue<unsigned int>> platform_;
  std::unique_ptr<VarValue<unsigned int>> userInterface_;
  SessionBuffer readBuffer_;
  SessionBuffer writeBuffer_;
  std::unique_ptr<VarValueCallback<unsigned int>> bufLen_;
  std::unique_ptr<VarValue<int>> exitCode_;
  std::unique_ptr<VarBuffer<char>> sessionVar_;
  std::unique_ptr<VarValue<unsigned int>> coe_;

  std::vector<std::string> argumentList_;  // copied from the mediator
  std::unique_ptr<ArgumentSet> arguments_;
  // Earlier readings, kept until clear all: script views may still borrow their texts.
  std::vector<std::unique_ptr<ArgumentSet>> retiredArguments_;
  std::uint32_t argumentsVersion_ = 0;

  // `sessionVar`'s storage; earlier blocks are kept until clear all for the same reason.
  std::unique_ptr<char[]> sessionCopy_;
  std::uint32_t sessionCopyCapacity_ = 0;
  std::vector<std::unique_ptr<char[]>> retiredSessionCopies_;

  VariableEntry* sessionVarEntry_ = nullptr;
  VariableEntry* nullEntry_ = nullptr;
};
