#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "QyrDIF/CPhysicalMemory.h"
#include "config/ConsoleConfig.h"
#include "tests/support/PlugInCall.h"
#include "tests/support/ConsoleConfigOverride.h"
#include "PlugIns/Global/GlobalPlugIn.h"
#include "PlugIns/Global/InterfaceGlobal.h"
#include "engine/MessageManager.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "engine/VarBuffer.h"
#include "engine/VarIndirect.h"
#include "engine/VirtualMachineStack.h"

namespace {

// Command ids as scripts reach them.
enum : std::uint32_t {
  // These numbers go into the call record unchanged, so they must agree with the plug-in's command
  // table. They run from 0 to 13 without a gap; the test of an unknown id relies on 14 being free,
  // so a new command there means moving that test too.
  kGetSessionID = 0,
  kSpawn = 1,
  kQrun = 2,
  kIsSessionRunning = 3,
  kFocusSession = 4,
  kGetSessionStatusCode = 5,
  kAbortSession = 6,
  kKillSession = 7,
  kQuit = 8,
  kQcmd = 9,
  kGetSessionVar = 10,
  kVerZKV = 11,
  kBuildDate = 12,
  kBuildTime = 13,
};

// A session's message manager that records every session operation and answers
// from what the test sets.
class RecordingSessions : public MessageManager {
 public:
  RecordingSessions() : MessageManager(nullptr) {}

  int globalMessage(const char* text) override {
    global += text;
    return 0;
  }
  // Stores one entry per message, so a text and the line break sent after it stay two separate
  // entries.
  int sessionMessage(const char* text, bool wait) override {
    session.emplace_back(text);
    waits.push_back(wait);
    return 0;
  }
  std::uint32_t newSession() override {
    calls.push_back("newSession");
    return spawned;
  }
  std::uint32_t sessionId() override { return ownId; }
  // The caller's own session counts as busy whatever `busy` says; for other ids the flag decides.
  bool isSessionBusy(std::uint32_t id) override {
    calls.push_back("isSessionBusy " + std::to_string(id));
    return id == ownId || busy;
  }
  void selectSessionRow(std::uint32_t id) override { calls.push_back("selectSessionRow " + std::to_string(id)); }
  // An id without an entry in `statusCodes` answers -1, which stands for a session that has ended.
  std::int32_t sessionContextValue(std::uint32_t id) override {
    calls.push_back("sessionContextValue " + std::to_string(id));
    const auto it = statusCodes.find(id);
    return it != statusCodes.end() ? it->second : -1;
  }
  void abortSession(std::uint32_t id) override { calls.push_back("abortSession " + std::to_string(id)); }
  bool closeSession(std::uint32_t id) override {
    calls.push_back("closeSession " + std::to_string(id));
    return closeAnswer;
  }
  void runScriptInSession(std::uint32_t id, std::string text) override {
    calls.push_back("runScriptInSession " + std::to_string(id) + " " + text);
  }
  void executeInSession(std::uint32_t id, std::string text) override {
    calls.push_back("executeInSession " + std::to_string(id) + " " + text);
  }
  // Answers only for an idle session other than the caller's own.
  bool queryVariable(std::uint32_t id, std::string name, std::vector<std::uint8_t>& data,
                     std::uint32_t& byteSize) override {
    // The request is logged before it is judged, and both outputs are emptied, so a refused query
    // leaves no data of an earlier one behind.
    calls.push_back("queryVariable " + std::to_string(id) + " " + name);
    data.clear();
    byteSize = 0;
    const auto it = variables.find(name);
    if (id == ownId || it == variables.end()) return false;
    data = it->second;
    byteSize = static_cast<std::uint32_t>(data.size());
    return true;
  }
  void quit(std::int32_t code) override {
    // Logged first, then passed to the base class, which keeps the code that `exitCode()` reports.
    calls.push_back("quit " + std::to_string(code));
    MessageManager::quit(code);
  }

  std::uint32_t ownId = 1;
  std::uint32_t spawned = 4;
  bool busy = false;
  bool closeAnswer = false;
  std::map<std::uint32_t, std::int32_t> statusCodes;
  std::map<std::string, std::vector<std::uint8_t>> variables;

  std::string global;
  std::vector<std::string> session;
  std::vector<bool> waits;
  std::vector<std::string> calls;
};

// A script's char array.
struct ScriptBuffer {
  // The fill shows in a comparison which bytes a command left alone. The entry points at this
  // object's own `variable`, so an instance must not be copied or moved while its entry is in use.
  explicit ScriptBuffer(std::uint32_t size, char fill = 'x') : variable(size) {
    for (std::uint32_t i = 0; i < size; ++i) variable.setChar(fill, i);
    // Type, kind and depth are the ones under which the plug-in registers `NULL` and `sessionVar`,
    // so commands see an ordinary char buffer.
    entry.type = kTypeInt8;
    entry.kind = kKindBuffer;
    entry.pointerDepth = 1;
    entry.variable = &variable;
  }
  // Takes the full element count and does not stop at a zero, so that padding and untouched bytes
  // can be compared as well.
  std::string bytes() {
    const auto* data = static_cast<const char*>(variable.elementAddressConst(0));
    return std::string(data, variable.getCount());
  }

  VarBuffer<char> variable;
  VariableEntry entry;
};

// A script's `char*` variable: a view bound to element 0 of what it is assigned.
struct ScriptPointer {
  ScriptPointer() : view(kTypeChar) {}
  std::string text() {
    std::string out;
    view.toString(out, 0);
    return out;
  }
  VarIndirect<char> view;
};

// Another plug-in of the session that publishes one buffer variable.
class BufferPlugIn : public PlugInBase {
 public:
  BufferPlugIn(const std::string& name, const char* variableName) : PlugInBase(name, "", 1, 1), name_(variableName) {}
  // Called while `buffer` still exists: members are destroyed before the base class, and the
  // registered entry holds a pointer to it.
  ~BufferPlugIn() override { clearVariables(); }
  void initVariables(bool) override {
    registerVariable(VariableTableEntry{name_, 1, kTypeUInt8, kKindBuffer, 1, &buffer, {}}, false);
  }
  VarBuffer<unsigned char> buffer{32};

 private:
  // Holds the pointer without copying the text, so the name must outlive the plug-in; the tests
  // pass literals.
  const char* name_;
};

// Loads one Global plug-in per test, with a pool of its own, so that chunk counts start from
// nothing.
class GlobalPlugInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine context is reached through separate handles and is not part of the fixture, so
    // its status code is set to a known value before the plug-in exists.
    RefCountPtr<Threadleton>()->setStatusCode(0);
    global = add(std::make_unique<GlobalPlugIn>(&pool));
  }

  template <class P>
  P* add(std::unique_ptr<P> plugIn) {
    // The plain pointer is taken before ownership moves to the loader; it can be used as long as
    // the loader lives. The stack is connected last, so a plug-in cannot run commands before this
    // returns.
    P* raw = plugIn.get();
    loader.addPlugIn(std::move(plugIn), loader.initRecord());
    raw->setVMStack(&stack);
    return raw;
  }

  PlugInMediator& mediator() { return *loader.getMediator(); }

  // The name must be one the plug-in registers, because the entry found is dereferenced for the
  // caller.
  VariableEntry& variable(const char* name) {
    VariableEntry* entry = nullptr;
    EXPECT_EQ(global->findVariable(name, entry, true), PLUGIN_NO_ERROR) << name;
    return *entry;
  }

  // Runs the command with the record of a compiled call of it.
  ePlugInError run(std::uint32_t id, std::uint32_t argumentCount = 0) {
    // The arguments must already be on the stack. `argumentCount` counts script arguments, not
    // cells: a reference is one argument but takes two cells, so VerZKV runs with 2 after three
    // pushes.
    return global->execute(compiledCallRecord(*global, id, argumentCount));
  }

  // A reference travels as the entry's address followed by the element index, so whoever pops one
  // gets the index first.
  void pushReference(const VariableEntry* entry, std::uint32_t index = 0) {
    stack.pushPointer(entry);
    stack.push32(index);
  }

  // The entry of argv[i], as a script reaches it.
  VariableEntry* argvElement(std::uint32_t i) {
    // The element's entry belongs to the plug-in. It is the same pointer a script would hold,
    // which lets tests keep it across a reload.
    auto* argv = dynamic_cast<VarIndirectBase*>(variable("argv").variable);
    VariableEntry* element = nullptr;
    EXPECT_EQ(argv->getTarget(element, i), VARIANT_NO_ERROR);
    return element;
  }

  // Gives an empty text when the element is missing, after `argvElement` has reported the failure.
  std::string argvText(std::uint32_t i) {
    std::string text;
    VariableEntry* element = argvElement(i);
    if (element != nullptr) element->variable->toString(text, 0);
    return text;
  }

  // Reading the value runs the variable's refresh, so this call is also what makes the plug-in
  // take over a newly set argument list. The start value -1 reveals a read that wrote nothing.
  int argc() {
    int value = -1;
    EXPECT_EQ(variable("argc").variable->getInt(value, 0), VARIANT_NO_ERROR);
    return value;
  }

  // The order of these members matters. They are destroyed from last to first, so the loader and
  // its plug-ins go while the stack, the manager and the pool still exist; the plug-in's
  // destructor returns its chunks to the pool.
  CPhysicalMemory pool;
  RecordingSessions sessions;
  VirtualMachineStack stack;
  PlugInLoader loader{&sessions, nullptr, nullptr, PlugInFactoryList{}};
  GlobalPlugIn* global = nullptr;
};

// ---------------------------------------------------------------------------------
// Version and build texts

TEST_F(GlobalPlugInTest, VerZKVWithoutArgumentsPrintsTheVersionLine) {
  // The compiled defaults: a reference to NULL and 0.
  pushReference(&variable("NULL"));
  stack.push32(0);
  EXPECT_EQ(run(kVerZKV, 2), PLUGIN_NO_ERROR);
  // The text and its line break are two messages. Of the two blanks before "rev3", one comes from
  // the format and one belongs to the suffix.
  EXPECT_EQ(sessions.session, (std::vector<std::string>{"ZKVv 01.21.00  rev3", "\n"}));
  // All three cells are gone: entry, index and size.
  EXPECT_EQ(stack.size(), 0u);
}

TEST_F(GlobalPlugInTest, VerZKVIntoABufferFollowsStrncpyAndChecksTheSize) {
  struct Case {
    const char* label;
    std::uint32_t bufferSize;
    std::uint32_t element;
    std::uint32_t bufSize;
    ePlugInError result;
    std::string expected;  // the whole buffer afterwards
  };
  // The text has 19 characters. A bufSize of 30 therefore ends in 30 - 19 = 11 zeros, while 19
  // leaves no room for a terminator. From element 6 of 10, four bytes just fit, as 6 + 4 = 10;
  // from element 8 they would end at 12, so the call is refused and no byte changes.
  const Case cases[] = {
      {"short copy, no terminator", 10, 0, 4, PLUGIN_NO_ERROR, "ZKVvxxxxxx"},
      {"room to spare, zero filled", 30, 0, 30, PLUGIN_NO_ERROR,
       std::string("ZKVv 01.21.00  rev3") + std::string(11, '\0')},
      {"exactly the text, no terminator", 19, 0, 19, PLUGIN_NO_ERROR, "ZKVv 01.21.00  rev3"},
      {"from an element", 10, 6, 4, PLUGIN_NO_ERROR, "xxxxxxZKVv"},
      {"bufSize past the end", 10, 8, 4, PLUGIN_RUNTIME_BOUNDARY, "xxxxxxxxxx"},
      {"element past the end", 10, 12, 1, PLUGIN_RUNTIME_BOUNDARY, "xxxxxxxxxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sessions.session.clear();
    ScriptBuffer buffer(c.bufferSize);
    pushReference(&buffer.entry, c.element);
    stack.push32(c.bufSize);
    EXPECT_EQ(run(kVerZKV, 2), c.result);
    EXPECT_EQ(buffer.bytes(), c.expected);
    // Neither a copy nor a refusal prints anything.
    EXPECT_TRUE(sessions.session.empty());
    // A refused call has taken its arguments off the stack too.
    EXPECT_EQ(stack.size(), 0u);
  }
}

TEST_F(GlobalPlugInTest, VerZKVRefusesANullOrMissingBuffer) {
  pushReference(&variable("NULL"));
  stack.push32(10);
  // `NULL` is a real variable with no storage behind it, so a request for 10 bytes fails the
  // bounds check; with size 0 the same reference means printing.
  EXPECT_EQ(run(kVerZKV, 2), PLUGIN_RUNTIME_BOUNDARY);

  // Here the entry address itself is null, so no variable is named at all, and this gets a
  // different error from the `NULL` variable.
  pushReference(nullptr);
  stack.push32(1);
  EXPECT_EQ(run(kVerZKV, 2), PLUGIN_INVALID_VARIABLE_LIST);

  // A real buffer with bufSize 0 prints instead of copying.
  ScriptBuffer buffer(4);
  pushReference(&buffer.entry);
  stack.push32(0);
  EXPECT_EQ(run(kVerZKV, 2), PLUGIN_NO_ERROR);
  EXPECT_EQ(buffer.bytes(), "xxxx");
  // One printed line in the whole test, so the two refused calls above printed nothing.
  EXPECT_EQ(sessions.session, (std::vector<std::string>{"ZKVv 01.21.00  rev3", "\n"}));
  EXPECT_TRUE(sessions.global.empty());
}

TEST_F(GlobalPlugInTest, BuildDateAndTimeHaveTheCompilersForms) {
  // The pattern's `[ 123]` accepts the blank that pads a day below 10, as in "Aug  3 2007".
  EXPECT_TRUE(std::regex_match(ZKVVersion::buildDate(), std::regex("[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}")))
      << ZKVVersion::buildDate();
  EXPECT_TRUE(std::regex_match(ZKVVersion::buildTime(), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
      << ZKVVersion::buildTime();

  const std::pair<std::uint32_t, const char*> commands[] = {{kBuildDate, ZKVVersion::buildDate()},
                                                            {kBuildTime, ZKVVersion::buildTime()}};
  for (const auto& [id, text] : commands) {
    // Twelve bytes hold the 11 characters of the date and a zero. The time has 8 characters and is
    // followed by four zeros, so the comparison as a C string works for both.
    ScriptBuffer buffer(12);
    pushReference(&buffer.entry);
    stack.push32(12);
    EXPECT_EQ(run(id, 2), PLUGIN_NO_ERROR);
    EXPECT_STREQ(buffer.bytes().c_str(), text);

    // Drops what the previous round printed, since the check below compares the whole list.
    sessions.session.clear();
    pushReference(&variable("NULL"));
    stack.push32(0);
    EXPECT_EQ(run(id, 2), PLUGIN_NO_ERROR);
    EXPECT_EQ(sessions.session, (std::vector<std::string>{text, "\n"}));
  }
}

// ---------------------------------------------------------------------------------
// Script arguments

TEST_F(GlobalPlugInTest, ArgcAndArgvFollowTheLatestRun) {
  // Entry 0 is the script's own name, so three arguments give an `argc` of 4.
  mediator().setArgumentList({"args.qx", "a", "b", "c"});
  EXPECT_EQ(argc(), 4);
  EXPECT_EQ(argvText(0), "args.qx");
  EXPECT_EQ(argvText(3), "c");
  // The dimension counts the characters without the terminating zero: 1 for "a", where the element
  // count below is 2.
  EXPECT_EQ(argvElement(1)->dimensions, (std::vector<std::uint32_t>{1}));
  // The element covers the text and its terminating zero, for the string commands.
  EXPECT_EQ(argvElement(1)->variable->getCount(), 2u);

  mediator().setArgumentList({"x.qx", "d"});
  // Reading argv alone refreshes too.
  EXPECT_EQ(variable("argv").variable->getCount(), 2u);
  EXPECT_EQ(argc(), 2);
  EXPECT_EQ(argvText(1), "d");
  // Index 2 was "b" in the longer list. After the reload the array has two elements, so the index
  // is out of range and does not reach the old text.
  VariableEntry* missing = nullptr;
  EXPECT_EQ(dynamic_cast<VarIndirectBase*>(variable("argv").variable)->getTarget(missing, 2), VARIANT_BOUNDARY);
}

TEST_F(GlobalPlugInTest, OldArgumentsStaySafeUnderScriptPointers) {
  mediator().setArgumentList({"one.qx", "first"});
  ASSERT_EQ(argc(), 2);
  // char* p = argv[1]; and a pointer array slot holding the same element.
  ScriptPointer p;
  // The raw entry is kept on purpose. It belongs to the first argument set, which the plug-in
  // retires but does not free at the next reload.
  VariableEntry* stale = argvElement(1);
  ASSERT_EQ(p.view.bind(stale, 0), VARIANT_NO_ERROR);

  mediator().setArgumentList({"two.qx", "second", "third"});
  // This read triggers the reload; setting the list alone would leave the first set current.
  ASSERT_EQ(argc(), 3);
  EXPECT_EQ(argvText(1), "second");
  // The pointer still reads storage that is alive; the stale element fails the
  // bounds check instead of reaching freed memory.
  EXPECT_EQ(p.text(), "first");
  char c = 0;
  // Retiring a set empties its elements, so even index 0 is out of bounds, although the characters
  // that `p` borrowed are still there.
  EXPECT_EQ(stale->variable->getChar(c, 0), VARIANT_BOUNDARY);
  std::string text;
  EXPECT_EQ(stale->variable->toString(text, 0), VARIANT_BOUNDARY);

  // Clear all drops what the script could still point at; the current arguments stay.
  EXPECT_EQ(global->notify(PlugInBase::kEventClearAll), PLUGIN_COMMAND_NOT_FOUND);
  EXPECT_EQ(argc(), 3);
  EXPECT_EQ(argvText(2), "third");
}

TEST_F(GlobalPlugInTest, TheSameArgumentsKeepTheirElements) {
  mediator().setArgumentList({"s.qx", "p"});
  ASSERT_EQ(argc(), 2);
  VariableEntry* before = argvElement(1);
  mediator().setArgumentList({"s.qx", "p"});
  ASSERT_EQ(argc(), 2);
  // Comparing addresses proves that setting an equal list did not rebuild the elements, so
  // pointers a script took earlier stay current.
  EXPECT_EQ(argvElement(1), before);
  EXPECT_EQ(argvText(1), "p");
}

// ---------------------------------------------------------------------------------
// Session operations

TEST_F(GlobalPlugInTest, QuitPassesTheExitCodeAndEndsTheSession) {
  stack.push32(3);
  // Compared as a number because the 1 is the signal that ends the script, not a failure of the
  // command.
  EXPECT_EQ(static_cast<std::uint32_t>(run(kQuit, 1)), 1u);
  EXPECT_EQ(sessions.calls, (std::vector<std::string>{"quit 3"}));
  EXPECT_EQ(sessions.exitCode(), 3);
  EXPECT_EQ(stack.size(), 0u);

  // The cell holds 0xFFFFFFFE; the exit code must come back signed, as -2.
  stack.push32(static_cast<std::uint32_t>(-2));
  EXPECT_EQ(static_cast<std::uint32_t>(run(kQuit, 1)), 1u);
  EXPECT_EQ(sessions.exitCode(), -2);
}

TEST_F(GlobalPlugInTest, SessionCommandsForwardToTheMessageManager) {
  sessions.statusCodes[7] = 5;
  sessions.busy = true;
  sessions.closeAnswer = false;
  struct Case {
    std::uint32_t id;
    bool takesSession;
    // Empty for the commands that return nothing, which must leave no cell behind.
    std::optional<std::uint64_t> pushed;  // the result cell
    // Empty for GetSessionID, whose request the recording manager answers without logging.
    std::string call;
  };
  // The expected cells come from the recording manager: 1 is `ownId`, 4 is `spawned`, 5 is the
  // status code set for session 7. KillSession must push its false as a 0 cell, not leave the
  // stack empty.
  const Case cases[] = {
      {kGetSessionID, false, 1u, ""},
      {kSpawn, false, 4u, "newSession"},
      {kIsSessionRunning, true, 1u, "isSessionBusy 7"},
      {kFocusSession, true, std::nullopt, "selectSessionRow 7"},
      {kGetSessionStatusCode, true, 5u, "sessionContextValue 7"},
      {kAbortSession, true, std::nullopt, "abortSession 7"},
      {kKillSession, true, 0u, "closeSession 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    sessions.calls.clear();
    // A session id is the low 32 bits of its cell.
    if (c.takesSession) stack.push64(0xABCD000000000007ull);
    ASSERT_EQ(run(c.id, c.takesSession ? 1 : 0), PLUGIN_NO_ERROR);
    EXPECT_EQ(sessions.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    if (c.pushed) {
      // Asserted, so that the pop below never runs on an empty stack.
      ASSERT_EQ(stack.size(), 1u);
      EXPECT_EQ(stack.pop64(), *c.pushed);
    }
    EXPECT_EQ(stack.size(), 0u);
  }

  // An ended session's status code is -1; a session that waits is not running.
  sessions.busy = false;
  stack.push32(9);
  ASSERT_EQ(run(kGetSessionStatusCode, 1), PLUGIN_NO_ERROR);
  // The signed -1 fills the low 32 bits and is not extended, so the upper half of the cell stays
  // zero.
  EXPECT_EQ(stack.pop64(), 0xFFFFFFFFull);
  stack.push32(9);
  ASSERT_EQ(run(kIsSessionRunning, 1), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop64(), 0u);
}

// The words a run statement "run <text>;" hands to the session, by the rules of the
// run statement: the text ends at the first ';' outside double quotes, and a quoted
// word takes a backslash pair as its second character. Nothing when the split fails.
std::optional<std::vector<std::string>> runStatementWords(const std::string& command) {
  // Scanning starts at index 4, just behind "run ". Quoted text is handled before the other rules,
  // so a ';' or a blank inside quotes is plain text.
  if (command.rfind("run ", 0) != 0) return std::nullopt;
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  // Stays set after a closing quote until the next blank, so a second quoted part joined to the
  // first is rejected.
  bool inWord = false;
  for (std::size_t i = 4; i < command.size(); ++i) {
    const char c = command[i];
    if (quoted) {
      if (c == '\\') {
        // Inside quotes a backslash must be followed by '"' or another backslash. The pair adds
        // its second character and cannot close the word.
        if (i + 1 >= command.size() || (command[i + 1] != '"' && command[i + 1] != '\\')) return std::nullopt;
        word += command[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
      continue;
    }
    if (c == ';') {
      // A ';' outside quotes has to be the last character, which is how a name that broke out of
      // its quotes would be noticed.
      if (i + 1 != command.size()) return std::nullopt;  // more statements follow
      if (inWord && !word.empty()) words.push_back(word);
      return words;
    }
    if (c == ' ') {
      if (inWord && !word.empty()) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '"') {
      if (inWord) return std::nullopt;
      quoted = inWord = true;
    } else {
      inWord = true;
      word += c;
    }
  }
  // Reached when no ending ';' was found, for instance because a quote was left open.
  return std::nullopt;
}

TEST_F(GlobalPlugInTest, QrunQuotesTheScriptNameSoItNamesOneScript) {
  // The names try to leave the quotes. `x"; quit(0); "` goes in as `"x\"; quit(0); \""`, so both
  // ';' stay inside one word. `trail\` goes in as `"trail\\"`: with a single backslash the closing
  // quote would be taken as the second half of a pair, and the word would never end.
  const std::string names[] = {
      "tests/basic.qx", "a.qx; quit(0)", "x\"; quit(0); \"", "C:\\scripts\\run me.qx", "trail\\", "\"",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    sessions.calls.clear();
    // One element more than the name, so the zero fill provides the terminator.
    ScriptBuffer script(static_cast<std::uint32_t>(name.size() + 1), '\0');
    for (std::size_t i = 0; i < name.size(); ++i) script.variable.setChar(name[i], static_cast<std::uint32_t>(i));
    stack.push32(2);
    pushReference(&script.entry);
    ASSERT_EQ(run(kQrun, 2), PLUGIN_NO_ERROR);
    ASSERT_EQ(sessions.calls.size(), 1u);
    const std::string prefix = "runScriptInSession 2 ";
    ASSERT_EQ(sessions.calls[0].rfind(prefix, 0), 0u);
    // The console queues "run " + text + ";".
    const auto words = runStatementWords("run " + sessions.calls[0].substr(prefix.size()) + ";");
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(*words, std::vector<std::string>{name});
  }
}

TEST_F(GlobalPlugInTest, QrunAndQcmdRefuseTextsTheyCannotPass) {
  ScriptBuffer twoLines(8, '\0');
  // Writes six characters, the second a line break, and leaves two zeros at the end. The line
  // break is what makes qrun refuse the name.
  for (std::uint32_t i = 0; i < 6; ++i) twoLines.variable.setChar("a\nb();"[i], i);
  stack.push32(2);
  pushReference(&twoLines.entry);
  EXPECT_EQ(run(kQrun, 2), PLUGIN_ILLEGAL_PARAMETER);

  // `NULL` supplies no text, so both commands refuse it before a request is made.
  for (const std::uint32_t id : {kQrun, kQcmd}) {
    stack.push32(2);
    pushReference(&variable("NULL"));
    EXPECT_EQ(run(id, 2), PLUGIN_ILLEGAL_PARAMETER);
  }
  // The refusals reached no session, and their arguments were still popped.
  EXPECT_TRUE(sessions.calls.empty());
  EXPECT_EQ(stack.size(), 0u);
}

TEST_F(GlobalPlugInTest, QcmdPassesTheTextAndTextsEndAtTheirBuffer) {
  // No terminating zero: the text is what the buffer holds, and no more.
  ScriptBuffer unterminated(6);
  // The six characters fill the buffer exactly. Their ';' must arrive unchanged, because qcmd
  // passes statements where qrun passes a quoted name.
  for (std::uint32_t i = 0; i < 6; ++i) unterminated.variable.setChar("x=1; y"[i], i);
  stack.push32(3);
  pushReference(&unterminated.entry);
  ASSERT_EQ(run(kQcmd, 2), PLUGIN_NO_ERROR);
  ScriptBuffer terminated(8, '\0');
  for (std::uint32_t i = 0; i < 3; ++i) terminated.variable.setChar("abc"[i], i);
  stack.push32(3);
  // The reference points at element 1, so the text starts there and "abc" arrives as "bc".
  pushReference(&terminated.entry, 1);
  ASSERT_EQ(run(kQcmd, 2), PLUGIN_NO_ERROR);
  EXPECT_EQ(sessions.calls, (std::vector<std::string>{"executeInSession 3 x=1; y", "executeInSession 3 bc"}));
}

TEST_F(GlobalPlugInTest, GetSessionVarCopiesIntoSessionVar) {
  sessions.variables["count"] = {1, 2, 3, 4};
  // Twelve characters and a zero make 13 bytes, more than the 4 of `count`, so the second copy
  // cannot reuse the first block.
  sessions.variables["name"] = {'l', 'o', 'n', 'g', 'e', 'r', ' ', 'v', 'a', 'l', 'u', 'e', 0};
  ScriptBuffer name(8, '\0');
  const auto setName = [&](const std::string& text) {
    // Rewrites all eight bytes. Without the zeros, "name" written over "count" would leave
    // "namet".
    for (std::uint32_t i = 0; i < 8; ++i) name.variable.setChar(i < text.size() ? text[i] : '\0', i);
  };
  const auto fetch = [&](std::uint32_t session) -> VariableEntry* {
    stack.push32(session);
    pushReference(&name.entry);
    EXPECT_EQ(run(kGetSessionVar, 2), PLUGIN_NO_ERROR);
    // The index comes off first and is 0, since the answer refers to the start of the copy.
    EXPECT_EQ(stack.pop32(), 0u);
    auto* entry = static_cast<VariableEntry*>(stack.popPointer());
    EXPECT_EQ(stack.size(), 0u);
    return entry;
  };

  setName("count");
  VariableEntry* copy = fetch(2);
  ASSERT_EQ(copy, &variable("sessionVar"));
  ASSERT_EQ(copy->variable->getCount(), 4u);
  char c = 0;
  copy->variable->getChar(c, 3);
  EXPECT_EQ(c, 4);

  // char* p = GetSessionVar(...); a larger copy must not free what p borrows.
  ScriptPointer p;
  ASSERT_EQ(p.view.bind(copy, 0), VARIANT_NO_ERROR);
  setName("name");
  // The same entry is returned again although its storage has been replaced, so `sessionVar`
  // itself now shows the new data.
  ASSERT_EQ(fetch(2), copy);
  std::string text;
  copy->variable->toString(text, 0);
  EXPECT_EQ(text, "longer value");
  // The view still covers the 4 bytes of the first copy, whose first byte is 1; the earlier block
  // was set aside, not freed.
  EXPECT_EQ(p.view.getCount(), 4u);
  p.view.getChar(c, 0);
  EXPECT_EQ(c, 1);

  // The caller's own session, an unknown name or no name give NULL.
  EXPECT_EQ(fetch(1), &variable("NULL"));
  setName("none");
  EXPECT_EQ(fetch(2), &variable("NULL"));
  stack.push32(2);
  pushReference(&variable("NULL"));
  ASSERT_EQ(run(kGetSessionVar, 2), PLUGIN_NO_ERROR);
  stack.pop32();
  EXPECT_EQ(stack.popPointer(), &variable("NULL"));
  EXPECT_EQ(copy->variable->getCount(), 13u);  // the last copy stays
}

TEST_F(GlobalPlugInTest, StatusCodeWritesReachTheEngineContext) {
  RefCountPtr<Threadleton> context;
  VarVariant* statuscode = variable("statuscode").variable;
  // Writing through the variable runs its apply callback, which passes the value on to the engine
  // context.
  ASSERT_EQ(statuscode->setInt(5, 0), VARIANT_NO_ERROR);
  EXPECT_EQ(context->statusCode(), 5);

  // reset clears the variable only.
  global->reset();
  int value = -1;
  statuscode->getInt(value, 0);
  EXPECT_EQ(value, 0);
  // Had reset gone through the apply callback, the context would read 0 here.
  EXPECT_EQ(context->statusCode(), 5);
}

TEST_F(GlobalPlugInTest, NothingRunsWithoutAMessageManager) {
  // A loader without a message manager, as used when plug-ins are merely listed.
  PlugInLoader browsing(nullptr, nullptr, nullptr, PlugInFactoryList{});
  auto plugIn = std::make_unique<GlobalPlugIn>(&pool);
  GlobalPlugIn* bare = plugIn.get();
  browsing.addPlugIn(std::move(plugIn), browsing.initRecord());
  // The plug-in must still be accepted in this setting, so that its tables can be read.
  ASSERT_EQ(browsing.refusedCount(), 0u);
  bare->setVMStack(&stack);
  stack.push32(3);
  EXPECT_EQ(bare->execute(PlugInCallRecord{kQuit, 1, 1, 1}), PLUGIN_COMMAND_NOT_EXECUTED);
  // The missing manager is noticed before any argument is popped, so the caller's cell is still
  // there and is removed by hand.
  EXPECT_EQ(stack.size(), 1u);
  stack.pop32();

  // With a manager, an id past the table does nothing.
  stack.push32(3);
  EXPECT_EQ(run(14, 1), PLUGIN_NO_ERROR);
  // An unknown id answers no error but pops nothing either, because the plug-in does not know its
  // parameters.
  EXPECT_EQ(stack.size(), 1u);
  EXPECT_TRUE(sessions.calls.empty());
}

// ---------------------------------------------------------------------------------
// Interface, buffers and registration

TEST_F(GlobalPlugInTest, OtherPlugInsReadCoeAndTheBufferSourcesThroughInterfaceGlobal) {
  // The route another plug-in takes: find by name through the mediator, have the result validated,
  // then ask for the pair (2, 1).
  InterfaceBase* base = mediator().validatePlugIn(mediator().findPlugIn("Global", 0));
  auto* global2 = dynamic_cast<InterfaceGlobal*>(base->queryInterface(2, 1));
  ASSERT_NE(global2, nullptr);
  // Starts at 7, a value the switch does not have here, so a getter that wrote nothing would be
  // noticed.
  std::uint32_t coe = 7;
  global2->getCoe(coe);
  EXPECT_EQ(coe, 0u);
  variable("coe").variable->setUInt(1, 0);
  global2->getCoe(coe);
  EXPECT_EQ(coe, 1u);

  // Other pairs are answered by the plug-in's container.
  EXPECT_EQ(global2->queryInterface(0, 1), static_cast<InterfaceBase*>(static_cast<PlugInBase*>(global)));
  EXPECT_NE(global2->queryInterface(3, 1), nullptr);
  // Both numbers of a pair must match; sharing the 2 is not enough.
  EXPECT_EQ(global2->queryInterface(2, 2), nullptr);

  std::int32_t read = -1;
  std::int32_t write = -1;
  global2->getReadBufferSource(read);
  global2->getWriteBufferSource(write);
  // The fixture's pool hands out heap chunks here, which differs from a buffer the plug-in
  // allocates itself without a pool.
  EXPECT_EQ(read, BUFFER_SOURCE_POOL_HEAP);
  EXPECT_EQ(write, BUFFER_SOURCE_POOL_HEAP);
}

TEST_F(GlobalPlugInTest, SessionBuffersComeFromThePoolAndGoBack) {
  // This one setting determines the length of both buffers, the value of `bufLen` and the pool's
  // chunk size.
  const auto transferSize = static_cast<std::uint32_t>(ConsoleConfig::instance().transferSize);
  VarVariant* rbuf = variable("rbuf").variable;
  VarVariant* wbuf = variable("wbuf").variable;
  EXPECT_EQ(rbuf->getCount(), transferSize);
  EXPECT_EQ(wbuf->getCount(), transferSize);
  EXPECT_NE(rbuf->elementAddressConst(0), wbuf->elementAddressConst(0));
  unsigned int bufLen = 0;
  variable("bufLen").variable->getUInt(bufLen, 0);
  EXPECT_EQ(bufLen, transferSize);
  EXPECT_EQ(pool.chunkSize(), transferSize);
  // One chunk for `rbuf` and one for `wbuf`.
  EXPECT_EQ(pool.chunkCount(), 2u);

  // Disk plug-ins fetch the buffers by id.
  _tDataPtr view;
  mediator().getVariableBuffer(global, GlobalPlugIn::kVarReadBuffer, view);
  EXPECT_EQ(view.data, rbuf->elementAddressConst(0));
  EXPECT_EQ(view.byteSize, transferSize);

  // A second session's plug-in gets other chunks; chunks given back are reused.
  auto second = std::make_unique<GlobalPlugIn>(&pool);
  // Initialised directly, not through the loader, so the test keeps ownership and can destroy it
  // at a chosen moment.
  ASSERT_TRUE(second->init(PlugInInitRecord{nullptr, &sessions, nullptr, nullptr}));
  EXPECT_EQ(pool.chunkCount(), 4u);
  // The destructor returns both chunks to the pool; the next request is then served from those
  // instead of a new allocation.
  second.reset();
  void* address = nullptr;
  std::uint32_t size = 0;
  std::uint32_t kind = 0;
  EXPECT_EQ(pool.takeChunk(address, size, kind), CPhysicalMemory::CHUNK_FROM_POOL);
  // The test took this chunk itself, so it has to return it.
  pool.giveBackChunk(address);
  EXPECT_TRUE(sessions.session.empty());  // no physical memory, no message
}

TEST_F(GlobalPlugInTest, BufferSourcesWithoutAPoolOrWithoutAChunkSize) {
  {
    // A null pool stands for one that could not be created; the buffers then keep their full size
    // but belong to the plug-in.
    auto own = std::make_unique<GlobalPlugIn>(nullptr);
    ASSERT_TRUE(own->init(PlugInInitRecord{nullptr, &sessions, nullptr, nullptr}));
    std::int32_t source = -1;
    own->getReadBufferSource(source);
    EXPECT_EQ(source, BUFFER_SOURCE_OWN_HEAP);
    VariableEntry* wbuf = nullptr;
    ASSERT_EQ(own->findVariable("wbuf", wbuf, true), PLUGIN_NO_ERROR);
    EXPECT_EQ(wbuf->variable->getCount(), static_cast<std::uint32_t>(ConsoleConfig::instance().transferSize));
  }
  {
    bool accepted = false;
    // Declared before the plug-in and so destroyed after it, as the pool must outlive its user.
    CPhysicalMemory unsized;
    auto none = std::make_unique<GlobalPlugIn>(&unsized);
    {
      // The override lasts to the end of this block, so the changed size is in force during init
      // alone. The result is kept in `accepted` and checked once the setting is restored.
      const ConsoleConfigOverride config;
      config->transferSize = 0;
      accepted = none->init(PlugInInitRecord{nullptr, &sessions, nullptr, nullptr});
    }
    ASSERT_TRUE(accepted);
    std::int32_t source = -1;
    none->getWriteBufferSource(source);
    EXPECT_EQ(source, BUFFER_SOURCE_NONE);
    VariableEntry* rbuf = nullptr;
    ASSERT_EQ(none->findVariable("rbuf", rbuf, true), PLUGIN_NO_ERROR);
    // Without a chunk size the variables are still registered, but they are empty and have no
    // address.
    EXPECT_EQ(rbuf->variable->getCount(), 0u);
    EXPECT_EQ(rbuf->variable->elementAddressConst(0), nullptr);
  }
}

TEST_F(GlobalPlugInTest, RefbufFollowsTheCurrentInterfacePlugIn) {
  auto* refbuf = variable("refbuf").variable;
  EXPECT_EQ(refbuf->elementAddressConst(0), nullptr);  // bound to NULL

  auto* ata = add(std::make_unique<BufferPlugIn>("disk/ata/apti", "rtfr"));
  // Selecting the plug-in is what moves `refbuf`: the variable then leads to the storage of the
  // selected plug-in's "rtfr", or of "sbuf" in the second case.
  ASSERT_EQ(mediator().selectPlugIn("apti"), MEDIATOR_NO_ERROR);
  EXPECT_EQ(refbuf->elementAddressConst(0), ata->buffer.elementAddressConst(0));

  auto* scsi = add(std::make_unique<BufferPlugIn>("disk/scsi/spti", "sbuf"));
  ASSERT_EQ(mediator().selectPlugIn("spti"), MEDIATOR_NO_ERROR);
  EXPECT_EQ(refbuf->elementAddressConst(0), scsi->buffer.elementAddressConst(0));
  EXPECT_EQ(refbuf->getCount(), 32u);

  global->reset();
  // Reset goes back to `NULL` even though the second plug-in is still the selected one.
  EXPECT_EQ(refbuf->elementAddressConst(0), nullptr);
}

TEST_F(GlobalPlugInTest, RegistersItsVariablesTypeConstantsAndPrototype) {
  struct Row {
    const char* name;
    std::uint32_t id;
    ScriptTypeCode type;
    VariableKind kind;
    std::int32_t depth;
  };
  const Row rows[] = {
      {"NULL", 0, kTypeInt8, kKindBuffer, 1},       {"statuscode", 1, kTypeInt32, kKindScalar, 0},
      {"sessionVar", 2, kTypeInt8, kKindBuffer, 1}, {"argv", 3, kTypeChar, kKindPointerArray, 2},
      {"argc", 4, kTypeInt32, kKindScalar, 0},      {"platform", 5, kTypeUInt32, kKindScalar, 0},
      {"userinterface", 6, kTypeUInt32, kKindScalar, 0}, {"rbuf", 7, kTypeUInt8, kKindBuffer, 1},
      {"wbuf", 8, kTypeUInt8, kKindBuffer, 1},      {"bufLen", 9, kTypeSizeT, kKindScalar, 0},
      {"refbuf", 10, kTypeChar, kKindPointer, 1},   {"exitcode", 11, kTypeInt32, kKindScalar, 0},
      {"coe", 12, kTypeUInt32, kKindScalar, 0},
  };
  // With the count fixed, a variable added to the plug-in but not to these rows makes the test
  // fail.
  EXPECT_EQ(global->getVariables().size(), std::size(rows));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const VariableEntry& e = variable(r.name);
    EXPECT_EQ(e.id, r.id);
    EXPECT_EQ(e.type, r.type);
    EXPECT_EQ(e.kind, r.kind);
    EXPECT_EQ(e.pointerDepth, r.depth);
  }
  unsigned int value = 0;
  variable("platform").variable->getUInt(value, 0);
  EXPECT_EQ(value, 1u);
  int exitcode = 0;
  variable("exitcode").variable->getInt(exitcode, 0);
  EXPECT_EQ(exitcode, 1);

  bool found = false;
  ScriptTypeCode base = 0;
  EXPECT_EQ(global->findType(found, base, "tSessionID", true), PLUGIN_NO_ERROR);
  // A session id is an unsigned 32-bit value underneath, in line with the commands reading just
  // the low half of its cell.
  EXPECT_EQ(base, kTypeUInt32);

  EXPECT_TRUE(global->getConstants().empty());
  // The total covers constants the loop below does not name, so adding or dropping one shows up
  // here.
  EXPECT_EQ(global->getConstants2().size(), 21u);
  for (const auto& [name, expected] : {std::pair{"IGNORE_ERROR", 0u}, {"ABORT_SCRIPT", 1u}, {"ABORT_OPERATION", 2u},
                                       {"DEFAULT_ACTION", 3u}, {"LINUX", 2u}, {"BRIDGE_API_ROOT", 2u},
                                       {"BRIDGE_API_SCSI_VENDOR_LSI_FUSION_MPI", 15u}}) {
    // 99 is none of the expected values, so a lookup that leaves it unset fails the comparison.
    std::uint32_t v = 99;
    EXPECT_EQ(global->findConstant2(name, v, true), PLUGIN_NO_ERROR) << name;
    EXPECT_EQ(v, expected) << name;
  }

  CommandDescriptor handler;
  // Error actions are found by a lookup of their own, apart from the commands.
  ASSERT_EQ(global->findErrorHandler("EHAbort", handler, true), PLUGIN_NO_ERROR);
  EXPECT_EQ(handler.returnType, kTypeEhCode);
  EXPECT_EQ(handler.parameterCount, 0u);
}

TEST_F(GlobalPlugInTest, CommandPrototypes) {
  const std::pair<const char*, const char*> prototypes[] = {
      {"GetSessionID", "tSessionID GetSessionID ( );"},
      {"Spawn", "tSessionID Spawn ( );"},
      {"GetSessionVar", "int8 * GetSessionVar (tSessionID SessionID,int8 *VariableName );"},
      {"IsSessionRunning", "uint32 IsSessionRunning (tSessionID SessionID );"},
      {"FocusSession", "void FocusSession (tSessionID SessionID );"},
      {"GetSessionStatusCode", "int32 GetSessionStatusCode (tSessionID SessionID );"},
      {"AbortSession", "void AbortSession (tSessionID SessionID );"},
      {"KillSession", "bool KillSession (tSessionID SessionID );"},
      {"quit", "void quit (c_int exitcode );"},
      {"qrun", "void qrun (tSessionID SessionID,char *Script );"},
      {"qcmd", "void qcmd (tSessionID SessionID,char *ZKVCmds );"},
      {"VerZKV", "void VerZKV (void *pBuf=NULL,size_t bufSize=0 );"},
      {"BuildDate", "void BuildDate (void *pBuf=NULL,size_t bufSize=0 );"},
      {"BuildTime", "void BuildTime (void *pBuf=NULL,size_t bufSize=0 );"},
  };
  // Fixes the number of commands, so a new one also needs its prototype in this table.
  EXPECT_EQ(global->getCommandsInterface().getCommands().size(), std::size(prototypes));
  // The texts include default arguments. The `pBuf=NULL,bufSize=0` of the three text commands is
  // what a call without arguments pushes, and it selects printing.
  for (const auto& [name, expected] : prototypes) {
    std::string text;
    EXPECT_EQ(loader.getPrototype(name, text), PLUGINMANAGER_NO_ERROR) << name;
    EXPECT_EQ(text, expected);
  }
  // The mediator's command index knows them as Global's.
  const auto& index = mediator().getCommandIndex();
  // The index keys are in lower case although the commands are declared in mixed case. Asserted,
  // because `at` throws for a missing key.
  ASSERT_TRUE(index.contains("verzkv"));
  EXPECT_EQ(index.at("verzkv").shortName, "Global");
  // The descriptor's id is the number execute expects, here the 10 of `kGetSessionVar`.
  EXPECT_EQ(index.at("getsessionvar").descriptor.id, 10u);
}

}  // namespace
