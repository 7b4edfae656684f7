/*
 * Drives the File plug-in as a script would: arguments are built as engine variables, pushed with
 * a command id, and the answers are popped from the same virtual machine stack. A fixture gives
 * each test its own temporary working directory, a fixed UTC clock, a recording message manager
 * and a scripted "EHFile" handler, so files on disk, log switches and error codes can be compared
 * exactly. The plug-in, the handler and the helpers share that one stack, so a result left
 * unpopped shows up in the later size checks. The tests cover tables, streams, stale handles,
 * bounds, whole-file transfers, logs and file search.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PlugIns/File/FilePlugIn.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "engine/MessageManager.h"
#include "tests/support/ConsoleConfigOverride.h"
#include "tests/support/CaptureMessages.h"
#include "tests/support/PlugInCall.h"
#include "engine/PlugInErrorHandlerBase.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "engine/VarBuffer.h"
#include "engine/VarIndirect.h"
#include "engine/VarValue.h"
#include "engine/VirtualMachineStack.h"
#include "platform/LocalTime.h"

namespace {

namespace fs = std::filesystem;

// 2007-08-03 11:14:55 UTC, a Friday.
constexpr std::time_t kNow = 1186139695;
// The day is padded to two columns as asctime does, hence two spaces before the 3. Of the two line
// breaks, the first ends asctime's text and the second is the one the plug-in adds.
constexpr const char* kTimestampLine = "Timestamp: Fri Aug  3 11:14:55 2007\n\n";

// Installed by SetUp as the platform's wall clock, so that timestamp lines can be compared as
// constants.
std::time_t fixedClock() noexcept { return kNow; }

// The manager's answers the plug-in can reach: messages as one text each, and the
// log switches as lines. With `realLogs` the base's own log files are used.
class RecordingMessages : public CaptureMessages {
 public:
  // Exactly one of the two bases gets the text: with realLogs it goes through the manager's own
  // path, otherwise it is captured for comparison.
  int globalMessage(const char* text) override {
    return realLogs ? MessageManager::globalMessage(text) : CaptureMessages::globalMessage(text);
  }
  int sessionMessage(const char* text, bool wait) override {
    return realLogs ? MessageManager::sessionMessage(text, wait) : CaptureMessages::sessionMessage(text, wait);
  }
  void openSessionLog(const std::string& name) override {
    // The name is recorded before any forwarding, so a test sees it exactly as the plug-in handed
    // it over.
    logs.push_back("slog:" + name);
    if (realLogs) MessageManager::openSessionLog(name);
  }
  void closeSessionLog() override {
    logs.push_back("slog closed");
    // Unlike the open, the close reaches the base whatever realLogs says, so it also runs when the
    // base was never told to open a log.
    MessageManager::closeSessionLog();
  }
  void openGlobalLog(const char* name) override {
    logs.push_back("glog:" + std::string(name));
    if (realLogs) MessageManager::openGlobalLog(name);
  }
  void closeGlobalLog() override {
    logs.push_back("glog closed");
    MessageManager::closeGlobalLog();
  }


  // Off by default: a log file found on disk was then made by the plug-in alone. Set it before the
  // log is started, since it decides whether the base hears of the open.
  bool realLogs = false;
  std::vector<std::string> logs;
};

// The script's "EHFile": when installed, it takes the error code the plug-in pushed
// and answers `answer`, as a handler that ran leaves its ehCode on the stack.
class ScriptErrorHandler : public PlugInErrorHandlerBase {
 public:
  // Answers 0 for "found" and nonzero for "none". The name is noted in both cases, so a test can
  // also prove that the plug-in never asked.
  std::uint32_t hasHandler(const std::string& name) override {
    asked.push_back(name);
    return installed ? 0 : 4;
  }
  // Takes one word and leaves one, so the stack keeps its depth: the error code goes out and the
  // handler's answer takes its place. The stack pointer must be set before a failure can be
  // dispatched.
  std::uint32_t dispatch(const std::string&, bool) override {
    codes.push_back(stack->pop32());
    stack->push32(answer);
    return 0;
  }
  // Keeps the keys as registered. These are lower case ("ehfile"), while the lookup at run time
  // asks for "EHFile".
  void registerHandlers(const GeneratedCommandTableEntry* records, std::uint32_t count, PlugInBase*) override {
    for (std::uint32_t i = 0; i < count; ++i) registered.emplace_back(records[i].key);
  }

  // Not owned. SetUp points it at the fixture's stack, which must be the one the plug-in uses, or
  // code and answer would miss each other.
  VirtualMachineStack* stack = nullptr;
  bool installed = false;
  std::uint32_t answer = IGNORE_ERROR;
  std::vector<std::string> asked;
  std::vector<std::uint32_t> codes;
  std::vector<std::string> registered;
};

using plugincall::Arg;
using plugincall::ref;
using plugincall::val;

// Reads the raw bytes. A file that cannot be opened gives an empty string too, so a test that
// expects an empty file has to check its existence separately.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces existing contents. The stream closes on return, so the bytes are in the file before the
// plug-in opens it.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Owns what a script would own: the variables and entries passed by reference live until the end
// of the test, so a command's result may designate them after the call.
class FilePlugInTest : public ::testing::Test {
 protected:
  // The time zone and clock are set before the plug-in exists, and the handler gets its stack
  // before the plug-in can report a failure.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    platform::setWallClockSource(&fixedClock);
    std::string pattern = (fs::temp_directory_path() / "zkv-file-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, which is why the pattern is a
    // modifiable string that is read back afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    // Remembered before the change, because relative file names in the tests resolve against the
    // working directory and TearDown has to go back.
    previous = fs::current_path();
    fs::current_path(dir);
    handler.stack = &stack;
    start();
  }
  void TearDown() override {
    // The plug-in goes first so that its streams are closed before their files are deleted. The
    // working directory is left before it is removed.
    plugIn.reset();
    fs::current_path(previous);
    fs::remove_all(dir);
    platform::setWallClockSource(nullptr);
  }

  // Sets no mediator in the record; the search path test builds its own plug-in for that. The
  // virtual machine stack is attached only after init has succeeded.
  void start() {
    plugIn = std::make_unique<FilePlugIn>();
    PlugInInitRecord record;
    record.messageSink = &sink;
    record.errorHandler = &handler;
    ASSERT_TRUE(plugIn->init(record));
    plugIn->setVMStack(&stack);
  }

  // Returns only the plug-in's error. Anything the command pushed stays on the stack, and the
  // caller must pop it, even after some errors.
  ePlugInError call(std::uint32_t id, std::initializer_list<Arg> args = {}) {
    return plugincall::call(*plugIn, stack, id, args);
  }

  // The reference a command left on top of the stack.
  VariableEntry* popReference(std::uint32_t* index = nullptr) {
    // A reference lies on the stack as an entry pointer with the element index above it, so the
    // index has to come off first.
    const std::uint32_t i = stack.pop32();
    if (index != nullptr) *index = i;
    return static_cast<VariableEntry*>(stack.popPointer());
  }
  // A null result is a real entry whose variable has no storage at element 0. A missing entry or
  // variable answers false, so it is not mistaken for a proper null.
  static bool designatesNothing(VariableEntry* e) {
    return e != nullptr && e->variable != nullptr && e->variable->elementAddressConst(0) == nullptr;
  }

  // Hands ownership of the variable to the fixture and returns an entry for it. The raw pointer is
  // taken before the move; the object itself stays where it is.
  VariableEntry* keep(std::unique_ptr<VarVariant> variable, ScriptTypeCode type, VariableKind kind,
                      std::int32_t depth) {
    VariableEntry& e = entries.emplace_back();
    e.type = type;
    e.kind = kind;
    e.pointerDepth = depth;
    e.variable = variable.get();
    variables.push_back(std::move(variable));
    return &e;
  }
  // A char buffer holding the text and its terminator.
  VariableEntry* text(const std::string& s) {
    // One element more than the text, for the terminator: "abc" gives a buffer of 4. The bounds
    // checks see that size, not the text length.
    auto v = std::make_unique<VarBuffer<char>>(static_cast<std::uint32_t>(s.size() + 1));
    v->fromString(s, 0);
    return keep(std::move(v), kTypeChar, kKindBuffer, 1);
  }
  // Raw bytes for transfers. The count is the capacity that the length checks are measured
  // against.
  VariableEntry* bytes(std::uint32_t count) {
    return keep(std::make_unique<VarBuffer<unsigned char>>(count), kTypeUInt8, kKindBuffer, 1);
  }
  // The address of element 0 whatever index a call used, so a test adds its own offset to look at
  // a later element.
  static unsigned char* dataOf(VariableEntry* e) { return static_cast<unsigned char*>(e->variable->elementAddress(0)); }
  // A scalar of pointer depth 0. It serves as a printf argument and also as an argument that is no
  // pointer at all.
  VariableEntry* intValue(int value) {
    auto v = std::make_unique<VarValue<int>>();
    v->setInt(value, 0);
    return keep(std::move(v), kTypeInt32, kKindScalar, 0);
  }
  // A pointer with no storage behind it, like the Global plug-in's NULL.
  VariableEntry* nullPointer() { return keep(std::make_unique<VarIndirect<char>>(kTypeInt8), kTypeInt8, kKindBuffer, 1); }
  // A script's FILE variable holding `value`, and a FILE pointer at it.
  VariableEntry* pointerToHandle(std::uint32_t value) {
    // Builds two entries, the cell with the value and the pointer bound to it. This lets a test
    // present any handle value, including a stale copy or one no fopen gave.
    auto handle = std::make_unique<VarValue<unsigned int>>();
    handle->setWord32(value, 0);
    VariableEntry* h = keep(std::move(handle), kTypeWord32, kKindScalar, 0);
    auto pointer = std::make_unique<VarIndirect<unsigned int>>(kTypeWord32);
    pointer->bind(h, 0);
    return keep(std::move(pointer), kTypeWord32, kKindPointer, 1);
  }
  // `FILE* f = fopen(...)`: a script pointer that designates what the result does.
  VariableEntry* scriptPointer(VariableEntry* result) {
    // Copies the target out of the result, so the new pointer designates the handle cell itself
    // and not the entry fopen returned. The result must be an indirect variable, because the cast
    // is unchecked.
    VariableEntry* target = nullptr;
    EXPECT_EQ(static_cast<VarIndirectBase*>(result->variable)->getTarget(target, 0), VARIANT_NO_ERROR);
    auto pointer = std::make_unique<VarIndirect<unsigned int>>(kTypeWord32);
    pointer->bind(target, 0);
    return keep(std::move(pointer), kTypeWord32, kKindPointer, 1);
  }
  // The handle value a FILE pointer designates.
  static std::uint32_t handleOf(VariableEntry* pointer) {
    // Reads through the pointer on each call, so a pointer kept past fclose shows the cell's
    // present value.
    unsigned int value = 0;
    pointer->variable->getWord32(value, 0);
    return value;
  }

  // Expects fopen to succeed as a command even when the file does not open: that case is a null
  // reference, not an error, and the caller tests for it.
  VariableEntry* open(const std::string& name, const std::string& mode) {
    EXPECT_EQ(call(FilePlugIn::kFOpen, {ref(text(name)), ref(text(mode))}), PLUGIN_NO_ERROR);
    return popReference();
  }
  // For commands that must succeed and leave one 32-bit answer. A command expected to fail goes
  // through call instead, since it may have pushed nothing to pop.
  std::uint32_t result(std::uint32_t id, std::initializer_list<Arg> args) {
    EXPECT_EQ(call(id, args), PLUGIN_NO_ERROR);
    return stack.pop32();
  }

  fs::path dir;
  fs::path previous;
  // One stack for arguments, results and the exchange with the error handler.
  VirtualMachineStack stack;
  RecordingMessages sink;
  ScriptErrorHandler handler;
  std::unique_ptr<FilePlugIn> plugIn;
  // A deque, because adding at its end leaves existing elements in place; pointers returned by
  // keep would dangle with a vector that grows.
  std::deque<VariableEntry> entries;
  std::vector<std::unique_ptr<VarVariant>> variables;
};

// A signed -1 as it looks when popped as an unsigned 32-bit word.
constexpr std::uint32_t kMinus1 = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------------
// Tables

TEST_F(FilePlugInTest, RegistersCommandsTypesConstantsAndTheHandlerPrototype) {
  // Ids and help texts; the prototypes are guarded by the golden help listing.
  struct Row {
    const char* name;
    std::uint32_t id;
  };
  const Row rows[] = {
      {"fopen", 0},       {"fclose", 1},    {"fread", 2},     {"fgets", 3},       {"fwrite", 4},
      {"feof", 5},        {"fflush", 6},    {"qlog", 7},      {"qclose", 8},      {"qwrite", 9},
      {"qprintf", 10},    {"fseek", 11},    {"ftell", 12},    {"rewind", 13},     {"loadbinbuf", 14},
      {"savebinbuf", 15}, {"filesize", 16}, {"remove", 17},   {"chdir", 18},      {"fprintf", 19},
      {"StartSLog", 21},  {"StartGLog", 20}, {"StopSLog", 23}, {"StopGLog", 22},  {"fts", 24},
  };
  // Names with a description of their own. The loop below checks both directions: these have one,
  // and the remaining commands have an empty one.
  const std::set<std::string> withHelp = {"fopen", "fclose", "fread", "fgets", "fwrite", "feof"};
  const auto& commands = plugIn->getCommandsInterface().getCommands();
  // Together with the lookups by name, the equal count means a command added to the plug-in
  // without a row here fails the test.
  EXPECT_EQ(commands.size(), std::size(rows));
  // A copy taken from one command and then expected of each row, so the handler text must be the
  // same for all commands listed.
  const std::string handlerHelp = commands.at("fopen").helpText2;
  EXPECT_TRUE(handlerHelp.starts_with("Error Handler Info\n  On error it will call the user defined EHFile"));
  EXPECT_NE(handlerHelp.find("  ehCode EHFile (EHFileErrors errorcode );\n"), std::string::npos);
  for (const Row& row : rows) {
    CommandDescriptor d;
    ASSERT_EQ(plugIn->getCommandsInterface().findCommand(row.name, d, true), 0u) << row.name;
    EXPECT_EQ(d.id, row.id) << row.name;
    EXPECT_EQ(d.helpText2, handlerHelp) << row.name;
    EXPECT_EQ(std::string(d.helpText1).empty(), withHelp.count(row.name) == 0) << row.name;
  }
  CommandDescriptor d;
  ASSERT_EQ(plugIn->getCommandsInterface().findCommand("fopen", d, true), 0u);
  EXPECT_TRUE(std::string(d.helpText1).starts_with("Description\n  The fopen function opens the file specified by "
                                                   "the filename, and \n  uses the mode"));
  ASSERT_EQ(plugIn->getCommandsInterface().findCommand("StartSLog", d, true), 0u);
  // Defaults are script expressions, not values. This one names a variable, whereas the global
  // log's default below carries its own quotes and is a text literal.
  EXPECT_STREQ(d.parameters[0].defaultExpression, "SerialNumber");
  EXPECT_STREQ(d.parameters[1].defaultExpression, "APPEND_LOG");
  EXPECT_STREQ(d.parameters[2].defaultExpression, "true");
  ASSERT_EQ(plugIn->getCommandsInterface().findCommand("StartGLog", d, true), 0u);
  EXPECT_STREQ(d.parameters[0].defaultExpression, "\"GLOG\"");

  bool found = false;
  ScriptTypeCode base = 0;
  EXPECT_EQ(plugIn->findType(found, base, "FILE", true), PLUGIN_NO_ERROR);
  // A script's FILE is a plain 32-bit word, which is what lets it hold a handle value instead of
  // an address.
  EXPECT_EQ(base, kTypeWord32);
  EXPECT_EQ(plugIn->findType(found, base, "EHFileErrors", true), PLUGIN_NO_ERROR);
  EXPECT_EQ(base, kTypeUInt32);

  const std::pair<const char*, std::uint32_t> constants[] = {
      {"SEEK_CUR", 1}, {"SEEK_END", 2}, {"SEEK_SET", 0}, {"CLEAR_LOG", 0}, {"APPEND_LOG", 1}};
  for (const auto& [name, value] : constants) {
    // 99 matches none of the expected values, so a lookup that reports success without storing
    // anything is noticed.
    std::uint32_t v = 99;
    EXPECT_EQ(plugIn->findConstant(name, v, true), PLUGIN_NO_ERROR) << name;
    EXPECT_EQ(v, value) << name;
  }
  // The error codes are looked up through findConstant2, separately from the constants above. Note
  // the order of values: write is 2 and read is 3.
  const std::pair<const char*, std::uint32_t> constants2[] = {
      {"FILE_OPEN_ERROR", 1}, {"FILE_READ_ERROR", 3}, {"FILE_WRITE_ERROR", 2}, {"FILE_CLOSE_ERROR", 4}};
  for (const auto& [name, value] : constants2) {
    std::uint32_t v = 99;
    EXPECT_EQ(plugIn->findConstant2(name, v, true), PLUGIN_NO_ERROR) << name;
    EXPECT_EQ(v, value) << name;
  }

  ASSERT_EQ(plugIn->findErrorHandler("EHFile", d, true), PLUGIN_NO_ERROR);
  EXPECT_EQ(d.returnType, kTypeEhCode);
  ASSERT_EQ(d.parameterCount, 1u);
  EXPECT_EQ(d.parameters[0].type, FilePlugIn::kTypeEHFileErrors);
  EXPECT_EQ(handler.registered, std::vector<std::string>{"ehfile"});

  // An id without a command does nothing.
  EXPECT_EQ(call(25), PLUGIN_NO_ERROR);
  // Not even a zero result is pushed for an unknown id, so a caller must not pop one.
  EXPECT_EQ(stack.size(), 0u);
}

// ---------------------------------------------------------------------------------
// Streams

TEST_F(FilePlugInTest, WriteReadAndCloseRoundTrip) {
  VariableEntry* out = scriptPointer(open("data.txt", "w"));
  VariableEntry* lines = text("first line\nsecond");
  // 10 characters, a line break and 6 more make 17 items of one byte; the terminator is not
  // written.
  EXPECT_EQ(result(FilePlugIn::kFWrite, {ref(lines), val(1), val(17), ref(out)}), 17u);
  // The answer 1 counts items, not characters: the formatted text " 42|x" is written as a single
  // item. Its 5 characters bring the position to 17 + 5 = 22.
  EXPECT_EQ(result(FilePlugIn::kFPrintf, {ref(out), ref(text(" %d|%s")), ref(intValue(42)), ref(text("x"))}), 1u);
  EXPECT_EQ(result(FilePlugIn::kFTell, {ref(out)}), 22u);
  EXPECT_EQ(result(FilePlugIn::kFFlush, {ref(out)}), 0u);
  // Read while the stream is still open, so the bytes are on disk because of the flush and not
  // because of a close.
  EXPECT_EQ(fileText("data.txt"), "first line\nsecond 42|x");
  EXPECT_EQ(result(FilePlugIn::kFClose, {ref(out)}), 0u);
  EXPECT_EQ(plugIn->openFileCount(), 0u);

  VariableEntry* in = scriptPointer(open("data.txt", "r"));
  VariableEntry* buffer = bytes(64);
  // Starting at element 2 with a limit of 62 uses the 64 bytes exactly; one more would be refused.
  EXPECT_EQ(call(FilePlugIn::kFGets, {ref(buffer, 2), val(62), ref(in)}), PLUGIN_NO_ERROR);
  std::uint32_t index = 0;
  EXPECT_EQ(popReference(&index), buffer);  // the buffer's own element back
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dataOf(buffer)) + 2), "first line\n");

  // Still clear, because the end-of-file flag is set only by a read that runs into the end.
  EXPECT_EQ(result(FilePlugIn::kFEof, {ref(in)}), 0u);
  // 11 bytes are left: two items of 8 bytes give one full item and the end of file.
  EXPECT_EQ(result(FilePlugIn::kFRead, {ref(buffer), val(8), val(2), ref(in)}), 1u);
  EXPECT_EQ(result(FilePlugIn::kFEof, {ref(in)}), 16u);
  // At the end of the file fgets succeeds as a command and answers a null reference, so a script
  // tests the result and not an error.
  EXPECT_EQ(call(FilePlugIn::kFGets, {ref(buffer), val(64), ref(in)}), PLUGIN_NO_ERROR);
  EXPECT_TRUE(designatesNothing(popReference()));

  // Also takes the stream off its end: the position is 6 from the start although the last read had
  // hit the end of the file.
  EXPECT_EQ(result(FilePlugIn::kFSeek, {ref(in), val(6), val(0)}), 0u);
  EXPECT_EQ(result(FilePlugIn::kFTell, {ref(in)}), 6u);
  EXPECT_EQ(result(FilePlugIn::kFSeek, {ref(in), val(0), val(77)}), kMinus1);  // no such origin
  EXPECT_EQ(call(FilePlugIn::kRewind, {ref(in)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(result(FilePlugIn::kFTell, {ref(in)}), 0u);
  EXPECT_EQ(result(FilePlugIn::kFClose, {ref(in)}), 0u);
  EXPECT_EQ(stack.size(), 0u);
  EXPECT_TRUE(handler.asked.empty());  // the stream commands never ask for EHFile
}

TEST_F(FilePlugInTest, FopenOfAMissingFileGivesNullAndTheScriptGoesOn) {
  // A missing file and an unknown mode look the same to the script: a null FILE pointer, with no
  // message and no call of EHFile.
  EXPECT_TRUE(designatesNothing(open("missing.txt", "r")));
  EXPECT_TRUE(designatesNothing(open("data.txt", "q")));  // no such mode
  EXPECT_TRUE(handler.asked.empty());
  EXPECT_EQ(sink.session, "");
  EXPECT_EQ(plugIn->openFileCount(), 0u);
}

TEST_F(FilePlugInTest, HandlesThatNameNoOpenStreamAreRefused) {
  VariableEntry* first = open("a.txt", "w");
  // A second pointer to the same handle cell. The close goes through the first one, so what this
  // one reads afterwards shows that the cell itself was cleared.
  VariableEntry* kept = scriptPointer(first);
  const std::uint32_t oldValue = handleOf(kept);
  ASSERT_NE(oldValue, 0u);
  EXPECT_EQ(result(FilePlugIn::kFClose, {ref(first)}), 0u);

  // The script's pointer outlived the stream: it reads a null handle.
  EXPECT_EQ(handleOf(kept), 0u);
  // These calls use call and pop nothing, because a refused handle leaves no result on the stack.
  EXPECT_EQ(call(FilePlugIn::kFWrite, {ref(text("x")), val(1), val(1), ref(kept)}), PLUGIN_INVALID_FILE_HANDLE);
  EXPECT_EQ(call(FilePlugIn::kFClose, {ref(kept)}), PLUGIN_INVALID_FILE_HANDLE);

  // The next stream takes the same slot; a copy of the old value still names nothing.
  VariableEntry* second = scriptPointer(open("b.txt", "w"));
  VariableEntry* staleCopy = pointerToHandle(oldValue);
  // fclose makes a distinction: a nonzero value that names no stream gives the answer -1 without
  // an error, while a null handle is an error. ftell treats both as errors.
  EXPECT_EQ(result(FilePlugIn::kFClose, {ref(staleCopy)}), kMinus1);
  EXPECT_EQ(call(FilePlugIn::kFTell, {ref(staleCopy)}), PLUGIN_INVALID_FILE_HANDLE);
  EXPECT_EQ(result(FilePlugIn::kFClose, {ref(pointerToHandle(12345))}), kMinus1);
  // b.txt is still open: closing through the stale value did not hit the stream now in that slot.
  EXPECT_EQ(plugIn->openFileCount(), 1u);

  // One expected error per group of commands. fclose and fread separate a pointer that cannot be
  // read from a null handle; fprintf and fts give the invalid handle error for both.
  struct Case {
    const char* what;
    VariableEntry* pointer;
    ePlugInError fclose;
    ePlugInError fread;
    ePlugInError fprintf;
  };
  const Case cases[] = {
      {"NULL", nullPointer(), PLUGIN_ILLEGAL_PARAMETER, PLUGIN_ILLEGAL_PARAMETER, PLUGIN_INVALID_FILE_HANDLE},
      {"FILE holding 0", pointerToHandle(0), PLUGIN_INVALID_FILE_HANDLE, PLUGIN_INVALID_FILE_HANDLE,
       PLUGIN_INVALID_FILE_HANDLE},
      {"reference to nothing", nullptr, PLUGIN_ILLEGAL_PARAMETER, PLUGIN_ILLEGAL_PARAMETER,
       PLUGIN_INVALID_FILE_HANDLE},
      {"not a pointer", intValue(5), PLUGIN_ILLEGAL_PARAMETER, PLUGIN_ILLEGAL_PARAMETER, PLUGIN_INVALID_FILE_HANDLE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(FilePlugIn::kFClose, {ref(c.pointer)}), c.fclose) << c.what;
    EXPECT_EQ(call(FilePlugIn::kFRead, {ref(bytes(4)), val(1), val(4), ref(c.pointer)}), c.fread) << c.what;
    EXPECT_EQ(call(FilePlugIn::kFPrintf, {ref(c.pointer), ref(text("abc"))}), c.fprintf) << c.what;
    EXPECT_EQ(call(FilePlugIn::kFts, {ref(c.pointer)}), PLUGIN_INVALID_FILE_HANDLE) << c.what;
    // fgets answers a pointer that cannot be read with NULL as well as its error.
    const ePlugInError rc = call(FilePlugIn::kFGets, {ref(bytes(4)), val(4), ref(c.pointer)});
    // Only the unreadable pointer leaves a null reference besides the error, and it has to be
    // popped here for the size check below to hold.
    EXPECT_EQ(rc, c.fread) << c.what;
    if (rc == PLUGIN_ILLEGAL_PARAMETER) {
      EXPECT_TRUE(designatesNothing(popReference())) << c.what;
    }
    EXPECT_EQ(stack.size(), 0u) << c.what;
  }
  // The live stream came through all the refusals above undisturbed.
  EXPECT_EQ(result(FilePlugIn::kFClose, {ref(second)}), 0u);
}

TEST_F(FilePlugInTest, TransferLengthsAreCheckedAgainstTheBuffer) {
  writeFile("data.bin", std::string(64, 'z'));
  // Opened for reading and writing, so neither direction can fail because of the mode and the
  // refusals come from the length check.
  VariableEntry* file = open("data.bin", "r+");
  VariableEntry* buffer = bytes(16);
  struct Case {
    const char* what;
    std::uint32_t index;
    std::uint64_t size;
    std::uint64_t count;
  };
  // The buffer has 16 bytes. The cases need 17, 10 + 7 = 17, 2^32 and 4 * 5 = 20. The third
  // product is 0 in 32 bits and would pass, so the check must multiply in a wider type.
  const Case cases[] = {
      {"one byte too many", 0, 17, 1},
      {"from an element near the end", 10, 1, 7},
      {"a product that wraps in 32 bits", 0, 0x10000, 0x10000},
      {"items times size", 0, 4, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(FilePlugIn::kFRead, {ref(buffer, c.index), val(c.size), val(c.count), ref(file)}),
              PLUGIN_RUNTIME_BOUNDARY)
        << c.what;
    EXPECT_EQ(call(FilePlugIn::kFWrite, {ref(buffer, c.index), val(c.size), val(c.count), ref(file)}),
              PLUGIN_RUNTIME_BOUNDARY)
        << c.what;
  }
  // 16 bytes would fit from element 0, but from element 1 they end at 17.
  EXPECT_EQ(call(FilePlugIn::kFGets, {ref(buffer, 1), val(16), ref(file)}), PLUGIN_RUNTIME_BOUNDARY);
  // A pointer without storage has no room for even one byte and gets the same error as an overrun.
  EXPECT_EQ(call(FilePlugIn::kFRead, {ref(nullPointer()), val(1), val(1), ref(file)}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(stack.size(), 0u);
  // The whole buffer from element 10 fits.
  EXPECT_EQ(result(FilePlugIn::kFRead, {ref(buffer, 10), val(2), val(3), ref(file)}), 3u);
  EXPECT_EQ(dataOf(buffer)[15], 'z');
  // The refused writes put nothing into the file.
  EXPECT_EQ(fileText("data.bin"), std::string(64, 'z'));
}

TEST_F(FilePlugInTest, TextArgumentsWithoutStorageAreRefused) {
  // An entry whose pointer has no storage. Calls with nullptr below pass no entry at all; both
  // must give the same error.
  VariableEntry* none = nullPointer();
  EXPECT_EQ(call(FilePlugIn::kFOpen, {ref(none), ref(text("r"))}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(call(FilePlugIn::kFOpen, {ref(text("a.txt")), ref(none)}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(call(FilePlugIn::kFOpen, {ref(nullptr), ref(text("r"))}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(call(FilePlugIn::kChdir, {ref(none)}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(call(FilePlugIn::kStartSLog, {ref(none), val(1), val(1)}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(call(FilePlugIn::kStartGLog, {ref(none), val(1), val(1)}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(call(FilePlugIn::kQLog, {ref(none)}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(call(FilePlugIn::kRemove, {ref(nullptr)}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(call(FilePlugIn::kLoadBinBuf, {ref(none), ref(bytes(4)), val(4)}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(stack.size(), 0u);
  // The log switches refuse the name before the message manager hears of it.
  EXPECT_TRUE(sink.logs.empty());

  // A text without terminator is read up to the end of its variable, no further.
  auto unterminated = std::make_unique<VarBuffer<char>>(5);
  // Fills all 5 elements with characters and leaves no room for a terminator.
  for (std::uint32_t i = 0; i < 5; ++i) unterminated->setChar("a.txt"[i], i);
  VariableEntry* name = keep(std::move(unterminated), kTypeChar, kKindBuffer, 1);
  // Creates the file first, so the read below succeeds only if the name was taken as exactly these
  // five characters.
  EXPECT_FALSE(designatesNothing(open("a.txt", "w")));
  EXPECT_EQ(call(FilePlugIn::kFOpen, {ref(name), ref(text("r"))}), PLUGIN_NO_ERROR);
  EXPECT_FALSE(designatesNothing(popReference()));
}

TEST_F(FilePlugInTest, TheOpenFileTableHasABound) {
  // The test needs 512 descriptors for the table. The other 64 leave room for those the process
  // already holds, so it is skipped when the soft limit is under 576.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < FilePlugIn::kMaxOpenFiles + 64u)
    GTEST_SKIP() << "too few file descriptors for a full table";
  writeFile("a.txt", "a");
  // The underscore keeps the local name from hiding the fixture's open, which the loop calls.
  std::vector<VariableEntry*> open_;
  for (std::int32_t i = 0; i < FilePlugIn::kMaxOpenFiles; ++i) {
    open_.push_back(open("a.txt", "r"));
    ASSERT_FALSE(designatesNothing(open_.back())) << i;
  }
  // The 513th open gives a null pointer like a missing file does, not an error.
  EXPECT_TRUE(designatesNothing(open("a.txt", "r")));
  EXPECT_EQ(plugIn->openFileCount(), static_cast<std::size_t>(FilePlugIn::kMaxOpenFiles));
  // One close is enough to make a slot available again.
  EXPECT_EQ(result(FilePlugIn::kFClose, {ref(open_.front())}), 0u);
  EXPECT_FALSE(designatesNothing(open("a.txt", "r")));
}

TEST_F(FilePlugInTest, DestroyingThePlugInClosesItsStreams) {
  VariableEntry* file = open("kept.txt", "w");
  // One item of 8 bytes. Nothing flushes or closes the stream, so the text may still sit in the C
  // library's buffer when the plug-in is destroyed.
  EXPECT_EQ(result(FilePlugIn::kFWrite, {ref(text("buffered")), val(8), val(1), ref(file)}), 1u);
  EXPECT_EQ(call(FilePlugIn::kQLog, {ref(text("q.log"))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(call(FilePlugIn::kQWrite, {ref(text("qq"))}), PLUGIN_NO_ERROR);
  // Drops qwrite's result, which is not under test here.
  stack.pop32();
  plugIn.reset();
  EXPECT_EQ(fileText("kept.txt"), "buffered");
  EXPECT_EQ(fileText("q.log"), "qq");
}

// ---------------------------------------------------------------------------------
// Data files are regular files only

TEST_F(FilePlugInTest, DeviceNodesFifosAndFoldersAreRefusedAsDataFiles) {
  // A plain open of a FIFO waits for its other end, and nobody opens it here. Such an open would
  // hang the test, so the refusal has to come without one.
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  fs::create_directory("folder");
  for (const char* name : {"/dev/null", "/dev/zero", "pipe", "folder"}) {
    // Reading, truncating and appending are all tried, since each could take its own way to the
    // open.
    for (const char* mode : {"r", "w", "a+"}) EXPECT_TRUE(designatesNothing(open(name, mode))) << name << mode;
  }
  EXPECT_EQ(plugIn->openFileCount(), 0u);

  // The EHFile path of the commands that report failures.
  EXPECT_EQ(call(FilePlugIn::kLoadBinBuf, {ref(text("/dev/zero")), ref(bytes(8)), val(8)}), PLUGIN_NO_ERROR_HANDLER);
  // The zero length is pushed even though the command fails with error 9, so it must be popped.
  EXPECT_EQ(stack.pop32(), 0u);
  EXPECT_EQ(call(FilePlugIn::kSaveBinBuf, {ref(text("pipe")), ref(bytes(8)), val(8)}), PLUGIN_NO_ERROR_HANDLER);
  EXPECT_EQ(stack.pop32(), 0u);
  // qlog reports the failure but does not pass on error 9; only the message and the missing stream
  // show it.
  EXPECT_EQ(call(FilePlugIn::kQLog, {ref(text("/dev/null"))}), PLUGIN_NO_ERROR);
  EXPECT_FALSE(plugIn->hasQLog());
  EXPECT_EQ(sink.session,
            "Error opening file:  /dev/zero\nError opening file:  pipe\nError opening file:  /dev/null\n");
  // The save neither removed the FIFO nor put a regular file in its place.
  EXPECT_TRUE(fs::is_fifo("pipe"));
}

// ---------------------------------------------------------------------------------
// The EHFile protocol

TEST_F(FilePlugInTest, FailuresGoToEHFileOrStopTheScriptWithError9) {
  struct Case {
    bool installed;
    std::uint32_t answer;
    ePlugInError expected;
    const char* message;
  };
  // Without a handler there is a message and error 9. With one the message is dropped, and of the
  // four answers only ABORT_SCRIPT changes the command's outcome; the other three let the script
  // go on.
  const Case cases[] = {
      {false, 0, PLUGIN_NO_ERROR_HANDLER, "Error opening file:  missing.bin\n"},
      {true, IGNORE_ERROR, PLUGIN_NO_ERROR, ""},
      {true, ABORT_SCRIPT, PLUGIN_SCRIPT_ABORTED, ""},
      {true, ABORT_OPERATION, PLUGIN_NO_ERROR, ""},
      {true, DEFAULT_ACTION, PLUGIN_NO_ERROR, ""},
  };
  for (const Case& c : cases) {
    handler.installed = c.installed;
    handler.answer = c.answer;
    // The recorders outlive an iteration, so they are emptied to compare this case alone.
    handler.codes.clear();
    handler.asked.clear();
    sink.session.clear();
    EXPECT_EQ(call(FilePlugIn::kLoadBinBuf, {ref(text("missing.bin")), ref(bytes(8)), val(8)}), c.expected)
        << c.answer;
    // The result is 0 and present in each case, whether or not the command returned an error.
    EXPECT_EQ(stack.pop32(), 0u);
    EXPECT_EQ(stack.size(), 0u);
    // A one-element list: the failure is raised once, not again by a later step.
    EXPECT_EQ(handler.asked, std::vector<std::string>{"EHFile"});
    EXPECT_EQ(handler.codes, c.installed ? std::vector<std::uint32_t>{FilePlugIn::FILE_OPEN_ERROR}
                                         : std::vector<std::uint32_t>{});
    EXPECT_EQ(sink.session, c.message);
  }
}

TEST_F(FilePlugInTest, AShortReadIsReportedButTheCloseDecides) {
  writeFile("short.bin", std::string(100, 'x'));
  VariableEntry* buffer = bytes(512);
  // No handler is installed yet, so the short read alone would mean error 9. The clean close that
  // follows gives 0, and that is what the command returns.
  EXPECT_EQ(call(FilePlugIn::kLoadBinBuf, {ref(text("short.bin")), ref(buffer), val(512)}), PLUGIN_NO_ERROR);
  // Items are single bytes here, so the count is the number of bytes loaded: 100 of the 512 asked
  // for.
  EXPECT_EQ(stack.pop32(), 100u);
  EXPECT_EQ(sink.session, "Error reading data.  Items Read:  100 Items Requested:  512\n");

  // Even a handler that answers ABORT_SCRIPT does not change the result.
  handler.installed = true;
  handler.answer = ABORT_SCRIPT;
  EXPECT_EQ(call(FilePlugIn::kLoadBinBuf, {ref(text("short.bin")), ref(buffer), val(512)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 100u);
  EXPECT_EQ(handler.codes, std::vector<std::uint32_t>{FilePlugIn::FILE_READ_ERROR});
  // As does qlog for its open.
  EXPECT_EQ(call(FilePlugIn::kQLog, {ref(text("missing/q.log"))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(handler.codes.back(), FilePlugIn::FILE_OPEN_ERROR);
}

// ---------------------------------------------------------------------------------
// Whole-file transfers

TEST_F(FilePlugInTest, SaveAndLoadBinaryBuffersAsRawBytes) {
  VariableEntry* source = bytes(512);
  // 7 is odd, so the products modulo 256 run through all byte values in 256 steps. Zeros, line
  // breaks and control characters are among the saved bytes, and any text handling would show.
  for (int i = 0; i < 512; ++i) dataOf(source)[i] = static_cast<unsigned char>(i * 7);
  writeFile("raw.bin", "old contents that are longer than what follows ..........................");
  // 12 + 300 = 312 lies within the 512 bytes, and the odd start shows that the transfer begins at
  // the designated element.
  EXPECT_EQ(call(FilePlugIn::kSaveBinBuf, {ref(text("raw.bin")), ref(source, 12), val(300)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 300u);
  const std::string saved = fileText("raw.bin");
  EXPECT_EQ(saved, std::string(reinterpret_cast<char*>(dataOf(source)) + 12, 300));

  VariableEntry* target = bytes(300);
  EXPECT_EQ(call(FilePlugIn::kLoadBinBuf, {ref(text("raw.bin")), ref(target), val(300)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 300u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dataOf(target)), 300), saved);
  EXPECT_EQ(result(FilePlugIn::kFileSize, {ref(text("raw.bin"))}), 300u);
  // Asking for exactly the file's size is a full read, so nothing is reported.
  EXPECT_EQ(sink.session, "");
}

TEST_F(FilePlugInTest, BinaryTransfersBeyondTheBufferAreRefusedBeforeTheFileIsTouched) {
  VariableEntry* buffer = bytes(512);
  writeFile("keep.bin", "keep");
  // The first two cases both end at byte 513, one past the buffer. The third is the largest 32-bit
  // size.
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {{0, 513}, {500, 13}, {0, 0xFFFFFFFFu}};
  for (const auto& [index, size] : cases) {
    // Saving creates or empties its file on opening, so the length must be checked first. new.bin
    // shows that nothing is created and keep.bin that nothing is emptied.
    EXPECT_EQ(call(FilePlugIn::kSaveBinBuf, {ref(text("new.bin")), ref(buffer, index), val(size)}),
              PLUGIN_RUNTIME_BOUNDARY);
    EXPECT_EQ(call(FilePlugIn::kSaveBinBuf, {ref(text("keep.bin")), ref(buffer, index), val(size)}),
              PLUGIN_RUNTIME_BOUNDARY);
    EXPECT_EQ(call(FilePlugIn::kLoadBinBuf, {ref(text("keep.bin")), ref(buffer, index), val(size)}),
              PLUGIN_RUNTIME_BOUNDARY);
  }
  // A missing buffer is refused even for zero bytes.
  EXPECT_EQ(call(FilePlugIn::kLoadBinBuf, {ref(text("keep.bin")), ref(nullptr), val(0)}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(stack.size(), 0u);
  EXPECT_FALSE(fs::exists("new.bin"));
  EXPECT_EQ(fileText("keep.bin"), "keep");
  // A bad length is the script's own error and is returned directly; EHFile hears only of failing
  // file operations.
  EXPECT_TRUE(handler.asked.empty());
}

TEST_F(FilePlugInTest, FilesizeRemoveAndChdir) {
  writeFile("five.txt", "12345");
  EXPECT_EQ(result(FilePlugIn::kFileSize, {ref(text("five.txt"))}), 5u);
  // A missing file has size 0; the open failure is reported, the script goes on.
  EXPECT_EQ(result(FilePlugIn::kFileSize, {ref(text("none.txt"))}), 0u);
  EXPECT_EQ(sink.session, "Error opening file:  none.txt\n");

  EXPECT_EQ(result(FilePlugIn::kRemove, {ref(text("five.txt"))}), 0u);
  EXPECT_FALSE(fs::exists("five.txt"));
  EXPECT_EQ(result(FilePlugIn::kRemove, {ref(text("five.txt"))}), kMinus1);

  fs::create_directory("sub");
  EXPECT_EQ(result(FilePlugIn::kChdir, {ref(text("sub"))}), 0u);
  // The temporary folder may be reached through a symbolic link, while the working directory is
  // reported resolved; canonical puts both into the same form.
  EXPECT_EQ(fs::current_path(), fs::canonical(dir / "sub"));
  EXPECT_EQ(result(FilePlugIn::kChdir, {ref(text("nowhere"))}), kMinus1);
}

// ---------------------------------------------------------------------------------
// qlog

TEST_F(FilePlugInTest, QlogAppendsScriptText) {
  // With no qlog open, the three commands fail without pushing a result, as the size check below
  // shows.
  EXPECT_EQ(call(FilePlugIn::kQWrite, {ref(text("early"))}), PLUGIN_INVALID_FILE_HANDLE);
  EXPECT_EQ(call(FilePlugIn::kQPrintf, {ref(text("early"))}), PLUGIN_INVALID_FILE_HANDLE);
  EXPECT_EQ(call(FilePlugIn::kQClose), PLUGIN_INVALID_FILE_HANDLE);
  EXPECT_EQ(stack.size(), 0u);

  writeFile("run.log", "earlier run\n");
  EXPECT_EQ(call(FilePlugIn::kQLog, {ref(text("run.log"))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(result(FilePlugIn::kQWrite, {ref(text("abc"))}), 3u);
  // qprintf answers with the number of characters, 4 for "<-7>", where fprintf would answer 1.
  EXPECT_EQ(result(FilePlugIn::kQPrintf, {ref(text("<%d>")), ref(intValue(-7))}), 4u);
  EXPECT_EQ(call(FilePlugIn::kQClose), PLUGIN_NO_ERROR);
  EXPECT_EQ(fileText("run.log"), "earlier run\nabc<-7>");
  // The close forgets the stream, so closing twice is an error.
  EXPECT_EQ(call(FilePlugIn::kQClose), PLUGIN_INVALID_FILE_HANDLE);

  // A second qlog replaces the first.
  EXPECT_EQ(call(FilePlugIn::kQLog, {ref(text("one.log"))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(result(FilePlugIn::kQWrite, {ref(text("1"))}), 1u);
  // Opened without a qclose in between. The text written next must land in two.log only.
  EXPECT_EQ(call(FilePlugIn::kQLog, {ref(text("two.log"))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(result(FilePlugIn::kQWrite, {ref(text("2"))}), 1u);
  EXPECT_EQ(call(FilePlugIn::kQClose), PLUGIN_NO_ERROR);
  EXPECT_EQ(fileText("one.log"), "1");
  EXPECT_EQ(fileText("two.log"), "2");
  EXPECT_EQ(sink.session, "");
}

// ---------------------------------------------------------------------------------
// Message logs and time stamps

TEST_F(FilePlugInTest, StartLogNamesTheSessionAndGlobalLogs) {
  struct Case {
    bool session;
    std::uint32_t sessionId;
    const char* name;
    const char* expected;
  };
  // A name without a dot gets an extension: the session id in at least three digits (7 gives 007,
  // 1234 stays whole) or "glg" for the global log. A name with a dot is kept, and an empty one
  // becomes SLOG or GLOG first.
  const Case cases[] = {
      {true, 7, "", "SLOG.007"},        {true, 2, "ABC123", "ABC123.002"}, {true, 1234, "run", "run.1234"},
      {true, 3, "my.log", "my.log"},    {false, 5, "", "GLOG.glg"},        {false, 5, "G", "G.glg"},
      {false, 5, "g.txt", "g.txt"},
  };
  for (const Case& c : cases) {
    // The session id in the file name comes from this context, so it has to exist before the
    // command runs. The global rows show that the id has no effect there.
    RefCountPtr<Threadleton> context(c.sessionId);
    sink.logs.clear();
    const std::uint32_t id = c.session ? FilePlugIn::kStartSLog : FilePlugIn::kStartGLog;
    EXPECT_EQ(call(id, {ref(text(c.name)), val(1), val(1)}), PLUGIN_NO_ERROR) << c.expected;
    const std::string told = std::string(c.session ? "slog:" : "glog:") + c.expected;
    EXPECT_EQ(sink.logs, std::vector<std::string>{told});
    // realLogs is off, so the file and its timestamp line come from the plug-in itself.
    EXPECT_EQ(fileText(c.expected), kTimestampLine) << c.expected;
  }
  EXPECT_EQ(stack.size(), 0u);
  EXPECT_EQ(call(FilePlugIn::kStopSLog), PLUGIN_NO_ERROR);
  EXPECT_EQ(call(FilePlugIn::kStopGLog), PLUGIN_NO_ERROR);
  // The list was last emptied before the final row, which is why one global open still stands
  // before the two closes.
  EXPECT_EQ(sink.logs, (std::vector<std::string>{"glog:g.txt", "slog closed", "glog closed"}));
}

TEST_F(FilePlugInTest, StartLogModesAndTheTimestampSwitch) {
  writeFile("keep.log", "before\n");
  writeFile("clear.log", "before\n");
  // Mode 1 keeps the old contents and stamps after them; mode 0 on the next line empties the file
  // first.
  EXPECT_EQ(call(FilePlugIn::kStartSLog, {ref(text("keep.log")), val(1), val(1)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(call(FilePlugIn::kStartSLog, {ref(text("clear.log")), val(0), val(1)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(call(FilePlugIn::kStartGLog, {ref(text("plain.log")), val(0), val(0)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(fileText("keep.log"), std::string("before\n") + kTimestampLine);
  EXPECT_EQ(fileText("clear.log"), kTimestampLine);
  // The file is created even without a timestamp. This check is needed because fileText gives an
  // empty text for a missing file as well.
  EXPECT_TRUE(fs::exists("plain.log"));
  EXPECT_EQ(fileText("plain.log"), "");

  // A log that cannot be opened is reported and not handed to the manager.
  sink.logs.clear();
  ASSERT_EQ(::mkfifo("pipe.log", 0600), 0);
  // Unlike qlog, a log start passes the outcome of the failure on to the script.
  EXPECT_EQ(call(FilePlugIn::kStartGLog, {ref(text("pipe.log")), val(1), val(1)}), PLUGIN_NO_ERROR_HANDLER);
  EXPECT_EQ(sink.session, "Error opening file:  pipe.log\n");
  EXPECT_TRUE(sink.logs.empty());
}

TEST_F(FilePlugInTest, TheTimestampLineComesBeforeTheSessionMessages) {
  // The manager now writes the same file the plug-in has stamped. The stamp must be in the file by
  // then, and the manager must open without emptying it, or the line would be lost or misplaced.
  sink.realLogs = true;
  RefCountPtr<Threadleton> context(4u);
  EXPECT_EQ(call(FilePlugIn::kStartSLog, {ref(text("")), val(0), val(1)}), PLUGIN_NO_ERROR);
  sink.sessionMessage("hello\n", true);
  // Closes the manager's file so that its text can be read back in full.
  EXPECT_EQ(call(FilePlugIn::kStopSLog), PLUGIN_NO_ERROR);
  EXPECT_EQ(fileText("SLOG.004"), std::string(kTimestampLine) + "hello\n");
}

TEST_F(FilePlugInTest, FtsWritesATimestampLineToAStream) {
  VariableEntry* file = open("stamped.txt", "w");
  EXPECT_EQ(call(FilePlugIn::kFts, {ref(file)}), PLUGIN_NO_ERROR);
  // Written through the same stream as the stamp, so the text follows it without a flush in
  // between.
  EXPECT_EQ(result(FilePlugIn::kFPrintf, {ref(file), ref(text("after"))}), 1u);
  // Nothing to write means no item, so the answer is 0 and not an error.
  EXPECT_EQ(result(FilePlugIn::kFPrintf, {ref(file), ref(text(""))}), 0u);
  EXPECT_EQ(result(FilePlugIn::kFClose, {ref(file)}), 0u);
  EXPECT_EQ(fileText("stamped.txt"), std::string(kTimestampLine) + "after");
  EXPECT_EQ(stack.size(), 0u);
}

}  // namespace

namespace {

// The drive chooses the default session log name: only [A-Za-z0-9_-] of its serial
// number are kept, so it cannot name a path; nothing usable falls back to SLOG.
TEST_F(FilePlugInTest, SerialNumberLogNamesCannotNameAPath) {
  struct Case {
    const char* serial;
    const char* expected;
  };
  // Dropping the dots and slashes turns "../../etc/x" into "etcx", and session 4 adds ".004". "/."
  // keeps no character, so the fallback name is used.
  const Case cases[] = {{"WD-123_abc", "WD-123_abc.004"}, {"../../etc/x", "etcx.004"}, {"/.", "SLOG.004"}};
  RefCountPtr<Threadleton> context(4);
  for (const Case& c : cases) {
    VariableEntry* serial = text(c.serial);
    // The cleaning depends on the variable's name and not on its text. Entries made by text carry
    // no such name, so other tests are unaffected.
    serial->name = "SerialNumber";
    sink.logs.clear();
    EXPECT_EQ(call(FilePlugIn::kStartSLog, {ref(serial), val(1), val(0)}), PLUGIN_NO_ERROR) << c.serial;
    EXPECT_EQ(sink.logs, std::vector<std::string>{std::string("slog:") + c.expected});
    // Looks in the working directory itself: a name that still held a path would have put the file
    // elsewhere.
    EXPECT_TRUE(fs::exists(dir / c.expected)) << c.expected;
  }
  // A name the script writes itself is its own choice and is kept.
  sink.logs.clear();
  EXPECT_EQ(call(FilePlugIn::kStartSLog, {ref(text("sub-dir.log")), val(1), val(0)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(sink.logs, std::vector<std::string>{"slog:sub-dir.log"});
}

// Only plain reads look along the script search path: a write acts on the name as given.
TEST_F(FilePlugInTest, WritesNeverReachFilesFoundAlongTheSearchPath) {
  // A folder below the working directory, so a bare "data.txt" is found there only through the
  // search path.
  const fs::path elsewhere = dir / "scripts";
  fs::create_directories(elsewhere);
  // The temporary stream closes at the end of the statement, so the contents are on disk before
  // the first read.
  std::ofstream(elsewhere / "data.txt") << "original";
  const ConsoleConfigOverride config;
  config->searchPaths = {elsewhere.string()};
  const PlugInList noPlugIns;
  // Local to this test, unlike the plug-in, which the fixture holds. The plug-in therefore has to
  // be reset before this object goes out of scope.
  PlugInMediator mediator(&noPlugIns, nullptr, &sink);
  // Replaces the plug-in that SetUp started, which was given no mediator.
  plugIn = std::make_unique<FilePlugIn>();
  PlugInInitRecord record;
  record.mediator = &mediator;
  record.messageSink = &sink;
  record.errorHandler = &handler;
  ASSERT_TRUE(plugIn->init(record));
  plugIn->setVMStack(&stack);

  VariableEntry* reader = open("data.txt", "r");  // a read finds the searched file
  EXPECT_FALSE(designatesNothing(reader));
  EXPECT_EQ(call(FilePlugIn::kFClose, {ref(scriptPointer(reader))}), PLUGIN_NO_ERROR);
  stack.pop32();
  // The order matters: "w" creates data.txt in the working directory, and "r+" needs an existing
  // file, which by then is that local one.
  for (const char* mode : {"w", "a", "r+"}) {
    VariableEntry* writer = open("data.txt", mode);
    EXPECT_EQ(call(FilePlugIn::kFClose, {ref(scriptPointer(writer))}), PLUGIN_NO_ERROR) << mode;
    stack.pop32();
  }
  // Removes the local copy made by the writes above, not the searched file.
  EXPECT_EQ(call(FilePlugIn::kRemove, {ref(text("data.txt"))}), PLUGIN_NO_ERROR);
  stack.pop32();
  std::ifstream in(elsewhere / "data.txt");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Still the first contents, so no write, append, update or remove went along the search path.
  EXPECT_EQ(content, "original");
  // Must come before the end of the scope, where the mediator dies; TearDown would be too late.
  plugIn.reset();
}

}  // namespace
