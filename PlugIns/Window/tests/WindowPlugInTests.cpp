/*
 * Runs the plug-in's commands the way a script would and checks three outcomes: the operations
 * that reach the console, the cells left on the stack and the contents of the script's variables.
 * The fixture initialises a plug-in with a recording message manager and a recording error
 * handler, then hands it the virtual machine stack. A call pushes its arguments and executes one
 * command id; the recorder turns the resulting operations into log lines that the test compares as
 * text. Dialog answers have to be set on the recorder before the call. Variables are owned by the
 * fixture, so the plug-in can keep pointing at them after a call returns.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/MessageManager.h"
#include "tests/support/PlugInCall.h"
#include "tests/support/StandaloneMessageManager.h"
#include "engine/PlugInErrorHandlerBase.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "engine/VarBuffer.h"
#include "engine/VarIndirect.h"
#include "engine/VarValue.h"
#include "engine/VirtualMachineStack.h"
#include "PlugIns/Window/WindowPlugIn.h"

namespace {

// Records every operation the plug-in asks of the console, one line each, and
// answers the dialogs as the test sets.
class RecordingMessages : public StandaloneMessageManager {
 public:

  int globalMessage(const char* text) override {
    log.push_back("global:" + std::string(text));
    return 0;
  }
  // The wait flag is folded into the prefix, so an expected line starting with "session:" also
  // proves that the message was sent with wait set.
  int sessionMessage(const char* text, bool wait) override {
    log.push_back(std::string(wait ? "session:" : "session(nowait):") + text);
    return 0;
  }
  void setSessionLabel(const char* text) override { log.push_back("label:" + std::string(text)); }
  void setStatusText(const char* text) override { log.push_back("status:" + std::string(text)); }
  void setDetailText(const char* text) override { log.push_back("detail:" + std::string(text)); }
  void setOverallProgress(std::int32_t v) override { log.push_back("overall:" + std::to_string(v)); }
  void setTestProgress(std::int32_t v) override { log.push_back("test:" + std::to_string(v)); }
  void abortAllSessions() override { log.push_back("abortAll"); }
  void clearSessionMessages() override { log.push_back("cls"); }
  void clearGlobalMessages() override { log.push_back("gcls"); }
  void pause() override { log.push_back("pause"); }
  void runProgram(const char* command) override { log.push_back("run:" + std::string(command)); }
  // The nonzero return value must not leak out: the test of exec expects PLUGIN_NO_ERROR and an
  // empty stack although this answers 3.
  std::int32_t runProgramWait(const char* command) override {
    log.push_back("runWait:" + std::string(command));
    return 3;
  }
  // The line gives title, list and element, then both flags as adjoining digits.
  // "addInfo:LBA,1,3,10" is list 1, element 3, shown as text and not as hex.
  void addInfoItem(const char* title, VarVariant* variable, std::int32_t list, std::uint32_t element, bool asText,
                   bool asHex) override {
    log.push_back("addInfo:" + std::string(title) + "," + std::to_string(list) + "," + std::to_string(element) + "," +
                  std::to_string(asText) + std::to_string(asHex));
    // A pointer cannot be written into an expected string, so it is kept apart and compared with
    // the variable of the entry.
    watched = variable;
  }
  // Element comes before list here, the reverse of the addInfo line: "removeInfo:3,2" is element 3
  // in list 2.
  void removeInfoItem(VarVariant* variable, std::uint32_t element, std::int32_t list) override {
    log.push_back("removeInfo:" + std::to_string(element) + "," + std::to_string(list));
    watched = variable;
  }
  // The address is stored without being read, so a null address with 0 bytes can be recorded like
  // any other.
  void showBufferWait(std::string title, void* data, std::uint32_t bytes, std::uint32_t block) override {
    log.push_back("bufferWait:" + title + "," + std::to_string(bytes) + "," + std::to_string(block));
    shownData = data;
  }
  void showBuffer(std::string title, void* data, std::uint32_t bytes, std::uint32_t block) override {
    log.push_back("buffer:" + title + "," + std::to_string(bytes) + "," + std::to_string(block));
    shownData = data;
  }
  // The text is logged before answerDialog replaces it, so the line shows what the plug-in offered
  // to the user, not what came back.
  void inputString(std::string& text, const char* title, bool& cancelled) override {
    log.push_back("input:" + text + "," + title);
    answerDialog(text, cancelled);
  }
  void inputHex(std::string& text, bool& cancelled) override {
    log.push_back("inputHex:" + text);
    answerDialog(text, cancelled);
  }
  void inputDecimal(std::string& text, bool& cancelled) override {
    log.push_back("inputDec:" + text);
    answerDialog(text, cancelled);
  }
  // The path dialogs have no cancel flag; whatever the answer holds is handed back as the choice.
  void selectFileName(std::string& text, const char* title, const char* filter) override {
    log.push_back("file:" + text + "," + title + "," + filter);
    text = answer;
  }
  void selectFilePath(std::string& text, const char* title, const char* filter) override {
    log.push_back("path:" + text + "," + title + "," + filter);
    text = answer;
  }
  void selectDirectory(std::string& text, const char* title) override {
    log.push_back("dir:" + text + "," + title);
    text = answer;
  }
  // Ignores the common answer and gives a different text for each string, so a write-back into the
  // wrong script variable shows up. The flag is changed as well, although the command takes it
  // from the script as a plain value.
  void selectDrives(std::string& drives, std::string& fileName, std::int32_t& returnFileName,
                    std::string& mask) override {
    log.push_back("drives:" + drives + "," + fileName + "," + std::to_string(returnFileName) + "," + mask);
    drives = "d1";
    fileName = "f1";
    mask = "*.bin";
    returnFileName = 77;
  }
  void buttonDialog(std::string& buttons, std::int32_t& chosen) override {
    log.push_back("buttons:" + buttons);
    buttons = answer;
    chosen = 2;
  }


  // Comparing the whole vector also catches extra and reordered operations. Tests with several
  // phases clear it between them.
  std::vector<std::string> log;
  std::string answer;       // what a dialog returns
  bool confirm = true;      // OK (true) or Cancel for the input dialogs
  bool leaveFlag = false;   // the dialog never answers: the flag stays as it came
  VarVariant* watched = nullptr;
  // Holds the address from the latest buffer window, waiting or not.
  void* shownData = nullptr;

 private:
  // With leaveFlag set, neither reference is touched and the plug-in sees its own starting values
  // again. On Cancel the text is emptied, so code that ignored the flag would go on with an empty
  // text instead of the old one.
  void answerDialog(std::string& text, bool& cancelled) {
    if (leaveFlag) return;
    cancelled = !confirm;
    text = confirm ? answer : "";
  }
};

// Error handler that records what it is asked to run and, like a handler that ran,
// leaves one result cell on the stack.
class RecordingErrorHandler : public PlugInErrorHandlerBase {
 public:
  std::uint32_t hasHandler(const std::string&) override { return 0; }
  // The name is recorded first, then a cell is pushed on the shared stack; whoever dispatches has
  // to remove that cell. The stack pointer must be set before this runs, which start() does.
  std::uint32_t dispatch(const std::string& name, bool) override {
    dispatched.push_back(name);
    stack->push32(3);
    return 0;
  }
  void registerHandlers(const GeneratedCommandTableEntry*, std::uint32_t, PlugInBase*) override {}

  // Not owned; it refers to the fixture's stack.
  VirtualMachineStack* stack = nullptr;
  std::vector<std::string> dispatched;
};

using plugincall::Arg;
using plugincall::ref;

// A value argument: its 32 bits in the cell.
Arg val(std::uint32_t value) { return plugincall::val(value); }

// Supplies script variables, a stack and an initialised plug-in. Tests build arguments with ref
// and val, run a command through call, and pop a result cell themselves when the command answers a
// value.
class WindowPlugInTest : public ::testing::Test {
 protected:
  void SetUp() override { start(&sink); }

  // Builds a fresh plug-in each time, so a test may call it again to replace the one from SetUp,
  // for example with null to run without a message manager. The handler gets its stack before
  // init, and the plug-in gets the same stack afterwards. If init fails, the assertion leaves this
  // method before setVMStack.
  void start(MessageManager* messages) {
    plugIn = std::make_unique<WindowPlugIn>();
    PlugInInitRecord record;
    record.messageSink = messages;
    record.errorHandler = &handler;
    handler.stack = &stack;
    ASSERT_TRUE(plugIn->init(record));
    plugIn->setVMStack(&stack);
  }

  // Returns the error code; a command's own answer stays on the stack and must be popped before
  // the stack is checked for being empty.
  ePlugInError call(std::uint32_t id, std::initializer_list<Arg> args) {
    return plugincall::call(*plugIn, stack, id, args);
  }

  // Takes ownership of the variable and returns an entry describing it, which ref turns into an
  // argument. Scalars get pointer depth 0, other kinds depth 1.
  template <class V>
  VariableEntry* keep(std::unique_ptr<V> variable, ScriptTypeCode type, VariableKind kind) {
    VariableEntry& e = entries.emplace_back();
    e.type = type;
    e.kind = kind;
    e.pointerDepth = kind == kKindScalar ? 0 : 1;
    // The raw pointer must be taken before the move on the next line, which leaves the parameter
    // null.
    e.variable = variable.get();
    variables.push_back(std::move(variable));
    return &e;
  }
  VariableEntry* intVar(int value) {
    auto v = std::make_unique<VarValue<int>>();
    v->setInt(value, 0);
    return keep(std::move(v), kTypeInt32, kKindScalar);
  }
  VariableEntry* int64Var(std::int64_t value) {
    auto v = std::make_unique<VarValue<std::int64_t>>();
    v->setInt64(value, 0);
    return keep(std::move(v), kTypeInt64, kKindScalar);
  }
  // A char buffer holding the text and a terminator, with `spare` more elements.
  VariableEntry* text(const std::string& s, std::uint32_t spare = 0) {
    // Without spare elements the buffer takes no text longer than its first one: "ab" gets 3
    // elements, while "abcdef" with 4 spare gets 11. Tests of oversized answers rely on this.
    auto v = std::make_unique<VarBuffer<char>>(static_cast<std::uint32_t>(s.size() + 1 + spare));
    v->fromString(s, 0);
    return keep(std::move(v), kTypeChar, kKindBuffer);
  }
  // Reads from the given element to the end of the text, so index 0 gives the whole of it.
  static std::string textIn(VariableEntry* e, std::uint32_t index = 0) {
    std::string out;
    e->variable->toString(out, index);
    return out;
  }
  static int intIn(VariableEntry* e) {
    int out = 0;
    e->variable->getInt(out, 0);
    return out;
  }
  // Gives null when the lookup fails. The registration test checks for that; the other tests
  // dereference the result directly and so depend on the variable being registered.
  VariableEntry* variable(const char* name) {
    VariableEntry* e = nullptr;
    return plugIn->findVariable(name, e, true) == PLUGIN_NO_ERROR ? e : nullptr;
  }

  VirtualMachineStack stack;
  RecordingMessages sink;
  RecordingErrorHandler handler;
  // Declared after the stack, the sink and the handler, so it is destroyed before them and its
  // pointers to them stay valid throughout its life.
  std::unique_ptr<WindowPlugIn> plugIn;
  // A deque keeps references to its elements valid while it grows at the end. With a vector, a
  // later keep() could move the entries and leave earlier VariableEntry pointers dangling.
  std::deque<VariableEntry> entries;
  // Owns the variables that the entries point to. Growth moves the unique_ptrs but not the objects
  // behind them.
  std::vector<std::unique_ptr<VarVariant>> variables;
};

using Log = std::vector<std::string>;

// ---------------------------------------------------------------------------------
// Tables

TEST_F(WindowPlugInTest, RegistersItsCommandsUnderTheirIds) {
  // Ids; the prototypes are guarded by the golden help listing.
  const std::pair<const char*, std::uint32_t> rows[] = {
      {"show", 0},         {"showcr", 1},      {"showval", 2},      {"gshow", 3},        {"gshowcr", 4},
      {"gshowval", 5},     {"printf", 6},      {"gprintf", 7},      {"setsession", 8},   {"setstatus", 9},
      {"setdetail", 10},   {"setprogress", 11}, {"abortscripts", 13}, {"abort", 14},     {"addwatch", 15},
      {"removewatch", 16}, {"errortest", 17},  {"cls", 18},         {"gcls", 19},        {"edit", 20},
      {"asyncedit", 21},   {"input", 22},      {"inputhex", 23},    {"inputdec", 24},    {"getfilename", 25},
      {"getpath", 26},     {"getdirectory", 27}, {"SelectDrivesBox", 28}, {"ButtonBox", 29}, {"exec", 30},
      {"aexec", 31},       {"pause", 32},
  };
  const CommandMap& commands = plugIn->getCommandsInterface().getCommands();
  // Together with the loop this rules out extra commands: the loop finds the 32 expected names,
  // and the equal count leaves no room for another.
  EXPECT_EQ(commands.size(), std::size(rows));
  for (const auto& [name, id] : rows) {
    CommandDescriptor d;
    ASSERT_EQ(plugIn->getCommandsInterface().findCommand(name, d, true), 0u) << name;
    EXPECT_EQ(d.id, id) << name;
    EXPECT_EQ(d.owner, plugIn.get());
  }
  EXPECT_EQ(plugIn->getShortName(), "Window");
  EXPECT_EQ(plugIn->getVersion(), 1u);
  EXPECT_EQ(plugIn->getInterfaceFlag(), 0u);

  CommandDescriptor d;
  ASSERT_EQ(plugIn->getCommandsInterface().findCommand("printf", d, true), 0u);
  EXPECT_STREQ(d.documentation, "SESSION_MSG");
  EXPECT_EQ(d.parameters[0].kind, kKindBuffer);
  EXPECT_EQ(d.parameters[1].kind, kKindVariadic);
  ASSERT_EQ(plugIn->getCommandsInterface().findCommand("SelectDrivesBox", d, true), 0u);
  EXPECT_STREQ(d.parameters[3].name, "File Mask");
  // A default is an expression in script source, so the quotation marks are part of the stored
  // text.
  EXPECT_STREQ(d.parameters[3].defaultExpression, "\"*.*\"");
  ASSERT_EQ(plugIn->getCommandsInterface().findCommand("addwatch", d, true), 0u);
  EXPECT_STREQ(d.parameters[2].defaultExpression, "3");
  EXPECT_STREQ(d.parameters[3].defaultExpression, "true");
  EXPECT_EQ(d.parameters[1].type, kTypeVoid);
  EXPECT_EQ(d.parameters[1].kind, kKindPointer);
}

// Uses a second plug-in because the fixture's was initialised without a mediator. The record
// carries neither message sink nor error handler, and init must succeed all the same. The index is
// keyed by lower-case names, so SelectDrivesBox is found as "selectdrivesbox".
TEST_F(WindowPlugInTest, AnnouncesItsCommandNamesToTheMediator) {
  PlugInMediator mediator(nullptr, nullptr, nullptr);
  WindowPlugIn other;
  PlugInInitRecord record;
  record.mediator = &mediator;
  ASSERT_TRUE(other.init(record));
  const PlugInMediator::CommandIndex& index = mediator.getCommandIndex();
  // Ids 0 to 32 are 33 numbers, less the unused 12.
  EXPECT_EQ(index.size(), 32u);
  ASSERT_EQ(index.count("selectdrivesbox"), 1u);
  EXPECT_EQ(index.at("selectdrivesbox").shortName, "Window");
  EXPECT_EQ(index.at("selectdrivesbox").descriptor.id, WindowPlugIn::kSelectDrivesBox);
}

TEST_F(WindowPlugInTest, RegistersTheFiveStatusVariablesAndSendsNothingAtStart) {
  struct Row {
    const char* name;
    std::uint32_t id;
    ScriptTypeCode type;
    VariableKind kind;
    std::int32_t depth;
  };
  const Row rows[] = {{"session", 0, kTypeChar, kKindPointer, 1},
                      {"status", 1, kTypeChar, kKindPointer, 1},
                      {"detail", 2, kTypeChar, kKindPointer, 1},
                      {"progress", 3, kTypeInt32, kKindScalar, 0},
                      {"testprogress", 4, kTypeInt32, kKindScalar, 0}};
  // The three texts are pointers, because the set commands make them point at a script's buffer;
  // the two gauges are plain integers holding their own value.
  EXPECT_EQ(plugIn->getVariables().size(), std::size(rows));
  for (const Row& row : rows) {
    VariableEntry* e = variable(row.name);
    ASSERT_NE(e, nullptr) << row.name;
    EXPECT_EQ(e->id, row.id);
    EXPECT_EQ(e->type, row.type);
    EXPECT_EQ(e->kind, row.kind);
    EXPECT_EQ(e->pointerDepth, row.depth);
  }
  EXPECT_EQ(intIn(variable("progress")), 0);
  // The gauge already reads 0 here, but giving it that value must not have sent an update to the
  // status row.
  EXPECT_TRUE(sink.log.empty());
}

// ---------------------------------------------------------------------------------
// Output

TEST_F(WindowPlugInTest, ShowFormsOneMessageOfBlankSeparatedValues) {
  struct Case {
    std::uint32_t id;
    Log expected;
  };
  const Case cases[] = {
      {WindowPlugIn::kShow, {"session: 5 abc"}},
      {WindowPlugIn::kShowCr, {"session: 5 abc", "session:\n"}},
      {WindowPlugIn::kShowVal, {"session: 5 97"}},  // element 0 of the text, as a number
      {WindowPlugIn::kGShow, {"global: 5 abc"}},
      {WindowPlugIn::kGShowCr, {"global: 5 abc", "global:\n"}},
      {WindowPlugIn::kGShowVal, {"global: 5 97"}},
  };
  for (const Case& c : cases) {
    sink.log.clear();
    // A blank goes in front of each value, also the first: 5 and "abc" become " 5 abc". The cr
    // variants send the line break as a second message instead of appending it to the first.
    EXPECT_EQ(call(c.id, {ref(intVar(5)), ref(text("abc"))}), PLUGIN_NO_ERROR);
    EXPECT_EQ(sink.log, c.expected) << c.id;
    EXPECT_EQ(stack.size(), 0u);
  }
}

// Numeric output reads one element of the buffer as a number instead of the text that starts
// there; the letter A has code 65.
TEST_F(WindowPlugInTest, ShowValOfACharGivesItsCode) {
  EXPECT_EQ(call(WindowPlugIn::kShowVal, {ref(text("A"))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(sink.log, Log{"session: 65"});
}

TEST_F(WindowPlugInTest, ShowUsesEachArgumentsOwnElementAndToleratesAReferenceToNothing) {
  // From element 2, "abcdef" gives " cdef". The null reference still adds its blank but no text,
  // which explains the blank at the end of the expected line.
  EXPECT_EQ(call(WindowPlugIn::kShow, {ref(text("abcdef"), 2), ref(nullptr)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(sink.log, Log{"session: cdef "});
  sink.log.clear();
  // With no arguments an empty message is still sent.
  EXPECT_EQ(call(WindowPlugIn::kShow, {}), PLUGIN_NO_ERROR);
  EXPECT_EQ(sink.log, Log{"session:"});
}

TEST_F(WindowPlugInTest, PrintfFormatsThroughTheScriptPrintfEngine) {
  EXPECT_EQ(call(WindowPlugIn::kPrintf, {ref(text("text\n"))}), PLUGIN_NO_ERROR);
  // Unlike show, printf puts no blank in front. The width 4 pads -3 with two blanks, giving "
  // -3".
  EXPECT_EQ(call(WindowPlugIn::kPrintf, {ref(text("%d-%s|%4d")), ref(intVar(7)), ref(text("xy")), ref(intVar(-3))}),
            PLUGIN_NO_ERROR);
  EXPECT_EQ(call(WindowPlugIn::kGPrintf, {ref(text("%x")), ref(intVar(255))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(sink.log, (Log{"session:text\n", "session:7-xy|  -3", "global:ff"}));
  EXPECT_EQ(stack.size(), 0u);
}

// The warning goes to the global output even though printf writes to the session, and it comes
// before the message. The missing value is printed as <?>, so "%d %d" with 7 alone gives "7 <?>".
TEST_F(WindowPlugInTest, PrintfWithAMissingArgumentWarnsAndStillPrints) {
  EXPECT_EQ(call(WindowPlugIn::kPrintf, {ref(text("%d %d")), ref(intVar(7))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(sink.log, (Log{"global:Warning: Format argument missing.\n", "session:7 <?>"}));
}

TEST_F(WindowPlugInTest, ARecordThatDoesNotDescribeReferencesIsRefused) {
  // Two arguments in two cells: values where references belong, never read as addresses.
  stack.push32(1);
  // The cells and the record are made by hand, because the test needs a record that disagrees with
  // the command's signature.
  stack.push32(2);
  PlugInCallRecord record{WindowPlugIn::kShow, 1, 2, 2};
  EXPECT_EQ(plugIn->execute(record), PLUGIN_STACK_CORRUPTED);
  record = {WindowPlugIn::kSetProgress, 1, 1, 2};
  EXPECT_EQ(plugIn->execute(record), PLUGIN_STACK_CORRUPTED);
  // The refusal has to come before any console operation, not after a partial one.
  EXPECT_TRUE(sink.log.empty());
}

// Tries the gap in the id range and the first id past kPause. Both count as success, so a caller
// cannot tell them from a command that ran.
TEST_F(WindowPlugInTest, UnknownIdsDoNothing) {
  EXPECT_EQ(call(12, {}), PLUGIN_NO_ERROR);
  EXPECT_EQ(call(33, {}), PLUGIN_NO_ERROR);
  EXPECT_TRUE(sink.log.empty());
}

// ---------------------------------------------------------------------------------
// Status row

TEST_F(WindowPlugInTest, StatusTextsFollowWhatTheirVariablesPointAt) {
  // The entry stays alive in the fixture, which matters because the status variable goes on
  // pointing at it after the call.
  VariableEntry* busy = text("Busy");
  EXPECT_EQ(call(WindowPlugIn::kSetSession, {ref(text("Drive 1"))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(call(WindowPlugIn::kSetStatus, {ref(busy, 2)}), PLUGIN_NO_ERROR);  // always from element 0
  EXPECT_EQ(call(WindowPlugIn::kSetDetail, {ref(text("step 3"))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(sink.log, (Log{"label:Drive 1", "status:Busy", "detail:step 3"}));
  // Shows that setstatus works by pointing the script-visible variable at the argument, not just
  // by sending the text.
  EXPECT_EQ(textIn(variable("status")), "Busy");

  // A script pointer assignment to the variable itself, and one to NULL.
  sink.log.clear();
  // The cast relies on the variable being registered as a pointer. Binding it directly sends the
  // text just as the command does, so scripts may use either way.
  auto* status = static_cast<VarIndirectBase*>(variable("status")->variable);
  status->bind(text("Idle"), 0);
  // Pointing at nothing sends an empty text, which blanks the field instead of leaving "Idle" on
  // display.
  status->bind(nullptr, 0);
  EXPECT_EQ(sink.log, (Log{"status:Idle", "status:"}));
}

TEST_F(WindowPlugInTest, GaugesFollowTheirVariables) {
  EXPECT_EQ(call(WindowPlugIn::kSetProgress, {val(40)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(intIn(variable("progress")), 40);
  EXPECT_EQ(call(WindowPlugIn::kSetProgress, {val(0)}), PLUGIN_NO_ERROR);  // the default argument
  // No command sets this gauge; assigning the variable is the script's way to it.
  variable("testprogress")->variable->setInt(50, 0);
  // The value goes through without clamping, so -1 arrives at the console as -1. Four assignments
  // give exactly four lines, so setprogress does not send its value a second time besides the
  // variable's own update.
  variable("progress")->variable->setInt(-1, 0);
  EXPECT_EQ(sink.log, (Log{"overall:40", "overall:0", "test:50", "overall:-1"}));
}

// ---------------------------------------------------------------------------------
// Aborts, watches, windows, programs

TEST_F(WindowPlugInTest, AbortsEndTheCallingScriptWith15) {
  // Abort affects the calling script through the returned code alone; the console is not told.
  EXPECT_EQ(call(WindowPlugIn::kAbort, {}), PLUGIN_SCRIPT_ABORTED);
  EXPECT_TRUE(sink.log.empty());
  // The other sessions are aborted through the console, and the caller still gets the abort code
  // so that its own script ends too.
  EXPECT_EQ(call(WindowPlugIn::kAbortScripts, {}), PLUGIN_SCRIPT_ABORTED);
  EXPECT_EQ(sink.log, Log{"abortAll"});
}

TEST_F(WindowPlugInTest, WatchesNameTheVariableElementAndColumn) {
  VariableEntry* counts = keep(std::make_unique<VarBuffer<int>>(4), kTypeInt32, kKindBuffer);
  // Element 2 of "xxLBA" is where the title starts, giving "LBA". Element 3 is the last of the
  // four counts, and column 1 arrives as the list number.
  EXPECT_EQ(call(WindowPlugIn::kAddWatch, {ref(text("xxLBA"), 2), ref(counts, 3), val(1), val(1), val(0)}),
            PLUGIN_NO_ERROR);
  EXPECT_EQ(sink.watched, counts->variable);
  EXPECT_EQ(call(WindowPlugIn::kRemoveWatch, {ref(counts, 3), val(2)}), PLUGIN_NO_ERROR);
  // The title is taken at its own element.
  EXPECT_EQ(sink.log, (Log{"addInfo:LBA,1,3,10", "removeInfo:3,2"}));

  sink.log.clear();
  // A watch needs a variable, so a null target is an error here, whereas show accepts one.
  EXPECT_EQ(call(WindowPlugIn::kAddWatch, {ref(text("t")), ref(nullptr), val(3), val(1), val(0)}),
            PLUGIN_ILLEGAL_PARAMETER);
  EXPECT_TRUE(sink.log.empty());
}

TEST_F(WindowPlugInTest, BufferWindowsShowTheWholeVariableFromElement0) {
  auto owned = std::make_unique<VarBuffer<unsigned char>>(16);
  // Taken before ownership moves into the fixture; the object itself stays where it is, so the
  // pointer remains usable.
  VarBuffer<unsigned char>* bytes = owned.get();
  VariableEntry* buffer = keep(std::move(owned), kTypeUInt8, kKindBuffer);
  // The argument designates element 5, but the window must get the address of element 0 and the
  // full 16 bytes. Starting at 5 with 16 bytes would run past the end.
  EXPECT_EQ(call(WindowPlugIn::kEdit, {ref(buffer, 5), ref(text("Data")), val(512)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(sink.shownData, bytes->elementAddress(0));
  // A block size of 0 is handed on unchanged.
  EXPECT_EQ(call(WindowPlugIn::kAsyncEdit, {ref(buffer), ref(text("")), val(0)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(sink.log, (Log{"bufferWait:Data,16,512", "buffer:,16,0"}));
  EXPECT_EQ(stack.size(), 0u);
}

TEST_F(WindowPlugInTest, BufferWindowsNeverOfferMoreBytesThanLieBehindElement0) {
  // A pointer array counts its slots, but element 0 is a single int.
  VariableEntry* one = intVar(9);
  auto slots = std::make_unique<VarIndirectPtrVector<int>>(8, 2, kTypeInt32);
  // The first slot now points at one int, so 4 bytes lie behind element 0. Multiplying the number
  // of slots by the element size would offer memory beyond that int.
  slots->bind(one, 0);
  VariableEntry* array = keep(std::move(slots), kTypeInt32, kKindPointerArray);
  EXPECT_EQ(call(WindowPlugIn::kEdit, {ref(array), ref(text("p")), val(512)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(sink.log, Log{"bufferWait:p,4,512"});
  // The address is that of the int itself, not of the slot that points to it.
  EXPECT_EQ(sink.shownData, one->variable->elementAddress(0));

  // Nothing behind element 0: no address and no bytes.
  sink.log.clear();
  VariableEntry* empty = keep(std::make_unique<VarBuffer<char>>(), kTypeChar, kKindBuffer);
  EXPECT_EQ(call(WindowPlugIn::kEdit, {ref(empty), ref(text("e")), val(1)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(sink.log, Log{"bufferWait:e,0,1"});
  // The first half left a real address in shownData, so null here proves that the second window
  // was given one.
  EXPECT_EQ(sink.shownData, nullptr);
}

TEST_F(WindowPlugInTest, ProgramsAndClearsPassStraightToTheConsole) {
  // The inner quotation marks must reach the console untouched; the plug-in does not split or
  // unquote the command.
  EXPECT_EQ(call(WindowPlugIn::kExec, {ref(text("tool -x \"a b\""))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(call(WindowPlugIn::kAExec, {ref(text("viewer log.txt"))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(call(WindowPlugIn::kCls, {}), PLUGIN_NO_ERROR);
  EXPECT_EQ(call(WindowPlugIn::kGCls, {}), PLUGIN_NO_ERROR);
  EXPECT_EQ(call(WindowPlugIn::kPause, {}), PLUGIN_NO_ERROR);
  EXPECT_EQ(sink.log, (Log{"runWait:tool -x \"a b\"", "run:viewer log.txt", "cls", "gcls", "pause"}));
  EXPECT_EQ(stack.size(), 0u);
}

// The stack goes from 99 to 99, 3 while the handler runs. The command must remove the 3 and
// nothing below it, or the caller's cells would shift.
TEST_F(WindowPlugInTest, ErrorTestAnnouncesAndDropsWhatTheHandlerLeft) {
  stack.push32(99);  // a cell of the caller's that must survive
  EXPECT_EQ(call(WindowPlugIn::kErrorTest, {}), PLUGIN_NO_ERROR);
  EXPECT_EQ(sink.log, Log{"session:Attempting to register an error."});
  EXPECT_EQ(handler.dispatched, std::vector<std::string>{""});
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack.pop32(), 99u);
}

// ---------------------------------------------------------------------------------
// Dialogs

TEST_F(WindowPlugInTest, InputWritesTheConfirmedTextIntoTheDesignatedElement) {
  VariableEntry* n = intVar(4);
  sink.answer = "12";
  // The current value 4 is offered as text, and the confirmed "12" is converted back to the
  // variable's type. The answer 1 means that the value was stored.
  EXPECT_EQ(call(WindowPlugIn::kInput, {ref(n), ref(text("Count?"))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 1u);
  EXPECT_EQ(intIn(n), 12);

  sink.confirm = false;
  EXPECT_EQ(call(WindowPlugIn::kInput, {ref(n), ref(text("Again?"))}), PLUGIN_NO_ERROR);
  // Cancel answers 0 and leaves the 12 in place, even though the recorder empties the dialog's
  // text.
  EXPECT_EQ(stack.pop32(), 0u);
  EXPECT_EQ(intIn(n), 12);
  EXPECT_EQ(sink.log, (Log{"input:4,Count?", "input:12,Again?"}));

  VariableEntry* name = text("abcdef", 4);
  sink.confirm = true;
  sink.answer = "XY";
  // From element 3 the dialog is offered "def". "XY" and its terminator go to elements 3 to 5, so
  // the text becomes "abcXY" and the first three letters survive.
  EXPECT_EQ(call(WindowPlugIn::kInput, {ref(name, 3), ref(text(""))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 1u);
  EXPECT_EQ(textIn(name), "abcXY");
  EXPECT_EQ(sink.log.back(), "input:def,");
}

// The answer tells whether the variable was changed, not whether the user pressed OK, so a
// confirmed text that cannot be stored gives 0 as well.
TEST_F(WindowPlugInTest, InputReportsATextThatDidNotGoIntoTheVariable) {
  VariableEntry* n = intVar(4);
  sink.answer = "many";  // no number
  EXPECT_EQ(call(WindowPlugIn::kInput, {ref(n), ref(text(""))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 0u);
  EXPECT_EQ(intIn(n), 4);

  VariableEntry* small = text("ab");
  sink.answer = "far too long";
  // The buffer has 3 elements and the answer 12 characters. It is refused as a whole; nothing is
  // cut to fit.
  EXPECT_EQ(call(WindowPlugIn::kInput, {ref(small), ref(text(""))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 0u);
  EXPECT_EQ(textIn(small), "ab");

  // A dialog that never answered is no confirmation.
  sink.leaveFlag = true;
  EXPECT_EQ(call(WindowPlugIn::kInput, {ref(n), ref(text(""))}), PLUGIN_NO_ERROR);
  // This is the telling check: the plug-in's flag must start out as cancelled. Otherwise the
  // offered "4" would be stored again, the variable would look unchanged, and the answer would be
  // 1.
  EXPECT_EQ(stack.pop32(), 0u);
  EXPECT_EQ(intIn(n), 4);
}

TEST_F(WindowPlugInTest, InputHexOffersLowerCaseDigitsAndStoresByTheParsedType) {
  VariableEntry* n = intVar(255);
  sink.answer = "1f";
  EXPECT_EQ(call(WindowPlugIn::kInputHex, {ref(n)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 1u);
  // The digits carry no prefix in either direction: 255 is offered as "ff", and "1f" is read as
  // 31.
  EXPECT_EQ(intIn(n), 31);
  EXPECT_EQ(sink.log, Log{"inputHex:ff"});

  VariableEntry* wide = int64Var(0);
  // Eight hex digits fill 32 bits. These ten need the 64-bit type, and reading them as 32 bits
  // would lose the leading "12".
  sink.answer = "123456789a";  // more than 8 digits: a 64-bit value
  EXPECT_EQ(call(WindowPlugIn::kInputHex, {ref(wide)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 1u);
  std::int64_t out = 0;
  wide->variable->getInt64(out, 0);
  EXPECT_EQ(out, 0x123456789a);

  // 64 bits hold 16 hex digits, so this input is refused and the earlier value stays.
  sink.answer = "12345678901234567";  // 17 digits fit no type
  EXPECT_EQ(call(WindowPlugIn::kInputHex, {ref(wide)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 0u);
  wide->variable->getInt64(out, 0);
  EXPECT_EQ(out, 0x123456789a);
}

TEST_F(WindowPlugInTest, InputDecKeepsTheSignOfANegativeNumber) {
  VariableEntry* wide = int64Var(7);
  sink.answer = "-5";
  EXPECT_EQ(call(WindowPlugIn::kInputDec, {ref(wide)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 1u);
  std::int64_t out = 0;
  wide->variable->getInt64(out, 0);
  // A 32-bit -5 must be widened with its sign; without it the 64-bit variable would hold
  // 4294967291.
  EXPECT_EQ(out, -5);
  EXPECT_EQ(sink.log, Log{"inputDec:7"});

  sink.answer = "4294967295";  // uint32
  EXPECT_EQ(call(WindowPlugIn::kInputDec, {ref(wide)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 1u);
  wide->variable->getInt64(out, 0);
  // The opposite case: all 32 bits are set, and widening with a sign would turn the number into
  // -1.
  EXPECT_EQ(out, 4294967295);
}

TEST_F(WindowPlugInTest, FileDialogsWriteTheirTextBackAtElement0) {
  VariableEntry* name = text("old.txt", 20);
  sink.answer = "/data/new.txt";
  EXPECT_EQ(call(WindowPlugIn::kGetFileName, {ref(name), ref(text("Open")), ref(text("*.txt"))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(textIn(name), "/data/new.txt");
  sink.answer = "/data/p";
  // The offered text starts at element 6 of "/data/new.txt", which is "new.txt", but the answer is
  // written from element 0. Writing it at element 6 would give "/data//data/p".
  EXPECT_EQ(call(WindowPlugIn::kGetPath, {ref(name, 6), ref(text("Path")), ref(text(""))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(textIn(name), "/data/p");
  sink.answer = "/tmp";
  EXPECT_EQ(call(WindowPlugIn::kGetDirectory, {ref(name), ref(text("Dir"))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(textIn(name), "/tmp");
  EXPECT_EQ(sink.log, (Log{"file:old.txt,Open,*.txt", "path:new.txt,Path,", "dir:/data/p,Dir"}));

  // A choice that does not fit the variable fails instead of going missing.
  VariableEntry* small = text("a.b");
  sink.answer = "/a/much/longer/name";
  // The answer needs 20 elements with its terminator and the buffer has 4. These commands push no
  // result that could report it, so the error code does, and the old text stays.
  EXPECT_EQ(call(WindowPlugIn::kGetFileName, {ref(small), ref(text("")), ref(text(""))}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(textIn(small), "a.b");
}

TEST_F(WindowPlugInTest, SelectDrivesWritesMaskFileAndDrivesBack) {
  VariableEntry* drives = text("all", 8);
  VariableEntry* file = text("", 8);
  VariableEntry* mask = text("*.*", 8);
  // The file name starts empty, hence the two adjoining commas in the expected line. The spare
  // elements leave room for the longer mask "*.bin" to be written back.
  EXPECT_EQ(call(WindowPlugIn::kSelectDrivesBox, {ref(drives), ref(file), val(1), ref(mask)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(sink.log, Log{"drives:all,,1,*.*"});
  EXPECT_EQ(textIn(drives), "d1");
  EXPECT_EQ(textIn(file), "f1");
  EXPECT_EQ(textIn(mask), "*.bin");
  EXPECT_EQ(stack.size(), 0u);
}

TEST_F(WindowPlugInTest, ButtonBoxPushesTheChoiceAndWritesTheTextBack) {
  // The answer "Yes|No|" is one character longer than the original, so it needs 8 elements where
  // the bare text would have only 7.
  VariableEntry* buttons = text("Yes|No", 4);
  sink.answer = "Yes|No|";
  EXPECT_EQ(call(WindowPlugIn::kButtonBox, {ref(buttons)}), PLUGIN_NO_ERROR);
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack.pop32(), 2u);
  EXPECT_EQ(textIn(buttons), "Yes|No|");
  EXPECT_EQ(sink.log, Log{"buttons:Yes|No"});
}

// ---------------------------------------------------------------------------------
// Without a message manager

TEST_F(WindowPlugInTest, WithoutAMessageManagerCommandsPopTheirArgumentsAndDoNothing) {
  // Replaces the plug-in that SetUp connected to the recorder. The arguments still have to be
  // popped, or they would pile up under the cells of later calls.
  start(nullptr);
  VariableEntry* n = intVar(4);
  VariableEntry* name = text("keep", 8);
  EXPECT_EQ(call(WindowPlugIn::kShowCr, {ref(n), ref(name)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(call(WindowPlugIn::kPrintf, {ref(text("%d")), ref(n)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(call(WindowPlugIn::kSetStatus, {ref(name)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(call(WindowPlugIn::kSetProgress, {val(30)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(call(WindowPlugIn::kGetFileName, {ref(name), ref(text("")), ref(text(""))}), PLUGIN_NO_ERROR);
  // The null target goes unnoticed here, since there is no window to open for it.
  EXPECT_EQ(call(WindowPlugIn::kEdit, {ref(nullptr), ref(text("")), val(512)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(call(WindowPlugIn::kExec, {ref(text("tool"))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(call(WindowPlugIn::kPause, {}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.size(), 0u);

  EXPECT_EQ(call(WindowPlugIn::kInput, {ref(n), ref(text(""))}), PLUGIN_NO_ERROR);
  // Commands that answer a value must push one even when no dialog could be shown, because the
  // caller pops it regardless. For the input commands this is 0, nothing stored.
  EXPECT_EQ(stack.pop32(), 0u);
  EXPECT_EQ(call(WindowPlugIn::kInputHex, {ref(n)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 0u);
  EXPECT_EQ(call(WindowPlugIn::kButtonBox, {ref(name)}), PLUGIN_NO_ERROR);
  // The decimal form of kNoButton, 0x0FFFFFFF. It differs from 0, so a script can tell it from a
  // button numbered 0.
  EXPECT_EQ(stack.pop32(), 268435455u);
  // Ending the calling script needs no message manager, so the abort code is returned here too.
  EXPECT_EQ(call(WindowPlugIn::kAbortScripts, {}), PLUGIN_SCRIPT_ABORTED);

  EXPECT_EQ(intIn(n), 4);
  EXPECT_EQ(textIn(name), "keep");
  // The variable took the value although no gauge could be updated, so a script reads back what it
  // set.
  EXPECT_EQ(intIn(variable("progress")), 30);
  EXPECT_TRUE(sink.log.empty());
}

}  // namespace
