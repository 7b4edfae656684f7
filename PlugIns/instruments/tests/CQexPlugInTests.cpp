// The QEX plug-in called directly: its table (ids, help texts, the unknown id, a
// call record that does not fit), the command lines it hands to the console, and the
// trace data buffers that clear all frees. Scripts cover the rest (tests/scripts/qex).
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "PlugIns/instruments/CQexPlugIn.h"
#include "engine/VarBuffer.h"
#include "engine/VarIndirect.h"
#include "engine/VirtualMachineStack.h"
#include "tests/support/CaptureMessages.h"
#include "tests/support/PlugInCall.h"

namespace {

namespace fs = std::filesystem;
using plugincall::ref;
using plugincall::val;

const fs::path kFixtures = fs::path(ZKV_SOURCE_DIR) / "instruments" / "tests" / "fixtures" / "qex";

// Keeps the command lines the plug-in hands to the console; each program "ends" with 7.
class RecordedPrograms : public CaptureMessages {
 public:
  // The 7 is an arbitrary exit value that tests can recognise when it comes back as the command's
  // result.
  std::int32_t runProgramWait(const char* commandLine) override {
    lines.emplace_back(commandLine);
    return 7;
  }
  std::vector<std::string> lines;
};

class CQexPlugInTest : public testing::Test {
 protected:
  // A test calls this first, as the plug-in has no stack to pop arguments from until setVMStack. A
  // null messages stands for a session without a console. The function returns void because
  // ASSERT_TRUE requires it.
  void start(MessageManager* messages) {
    PlugInInitRecord record;
    record.messageSink = messages;
    ASSERT_TRUE(plugIn.init(record));
    plugIn.setVMStack(&stack);
  }
  // A variable of the test with its entry.
  template <class V>
  VariableEntry* keep(std::unique_ptr<V> variable, ScriptTypeCode type, VariableKind kind) {
    VariableEntry& e = entries.emplace_back();
    e.type = type;
    e.kind = kind;
    // Buffers and pointers count as one level of indirection, plain scalars as none.
    e.pointerDepth = kind == kKindScalar ? 0 : 1;
    // The entry holds a bare pointer, so it is taken before the move below hands the variable to
    // owned, which keeps it alive for the rest of the test.
    e.variable = variable.get();
    owned.push_back(std::move(variable));
    return &e;
  }
  VariableEntry* bytes(const std::vector<std::uint8_t>& data) {
    auto v = std::make_unique<VarBuffer<unsigned char>>(static_cast<std::uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), static_cast<std::uint8_t*>(v->elementAddress(0)));
    return keep(std::move(v), kTypeUInt8, kKindBuffer);
  }
  VariableEntry* text(const std::string& s) {
    // One element more than the text, for its terminator.
    auto v = std::make_unique<VarBuffer<char>>(static_cast<std::uint32_t>(s.size() + 1));
    v->fromString(s, 0);
    return keep(std::move(v), kTypeChar, kKindBuffer);
  }
  // Takes the value off the stack, so it is called once after each command that returns one.
  std::uint64_t result() { return stack.pop64(); }

  CQexPlugIn plugIn;
  VirtualMachineStack stack;
  // A deque, because keep returns pointers to its elements: adding at the end of a deque leaves
  // them valid, while a growing vector would move them.
  std::deque<VariableEntry> entries;
  std::vector<std::unique_ptr<VarVariant>> owned;
};

// Pins the ids, help texts and variable sizes that scripts see.
TEST_F(CQexPlugInTest, CommandsVariablesAndTheUnknownId) {
  start(nullptr);
  struct Row {
    const char* name;
    std::uint32_t id;
    const char* help;
  };
  const Row rows[] = {
      {"ExtractTrace", 0, "Build a RetrieveTrace QEX packet. Success returns zero.  Unsuccessful returns non-zero."},
      {"ExtractAllTrace", 1,
       "Build a single RetrieveTrace QEX packet. Success returns zero.  Unsuccessful returns non-zero."},
      {"QueryStatus", 2, "Return the PASS/FAIL of a QEX Status block."},
      {"TraceToC", 3, "Returns a QEX status value."},
      {"GetToCElement", 4, "Returns a ToC Element."},
      {"GetToCTraceData", 5, "Returns a Trace Data buffer."},
      {"GetTraceDataSize", 6, "Return the size of the trace data"},
      {"ReleaseQexBuffer", 7, "Release a buffer allocated by the QEX plug in"},
      {"GetDriveIdentifier", 8, "Return the Drive identifier from the DriveInfo Table of Contents Index"},
      {"ExtractPortDumps", 9, ""},
      {"Command", 10, "Spawn off a command and terminate when done."},
      {"CommandAndStay", 11, "Spawn off a command and stay resident when done."},
  };
  // Comparing the count as well makes a command added without a row here fail the test.
  EXPECT_EQ(plugIn.getCommandsInterface().getCommands().size(), std::size(rows));
  for (const Row& row : rows) {
    CommandDescriptor d;
    // An ASSERT, so that a missing command stops the test before its unfilled descriptor is read.
    ASSERT_EQ(plugIn.getCommandsInterface().findCommand(row.name, d, true), 0u) << row.name;
    EXPECT_EQ(d.id, row.id) << row.name;
    EXPECT_STREQ(d.helpText1, row.help) << row.name;
  }
  struct Variable {
    const char* name;
    ScriptTypeCode type;
    std::uint32_t bytes;
  };
  for (const Variable& v : {Variable{"ToCIndex", kTypeInt32, 4}, Variable{"QexTraceFile", kTypeChar, 1024},
                            Variable{"QexDriveIdentifier", kTypeChar, 64}}) {
    VariableEntry* e = nullptr;
    ASSERT_EQ(plugIn.findVariable(v.name, e, true), PLUGIN_NO_ERROR) << v.name;
    EXPECT_EQ(e->type, v.type) << v.name;
    EXPECT_EQ(e->variable->bytesFromIndex(0), v.bytes) << v.name;
  }
  // 12 is the first id past the table, whose ids run from 0 to 11.
  EXPECT_EQ(plugIn.execute(PlugInCallRecord{12, 0, 0, 0}), PLUGIN_COMMAND_NOT_FOUND);
  // A record that does not describe the row: 20, nothing popped.
  stack.push32(1);
  EXPECT_EQ(plugIn.execute(PlugInCallRecord{CQexPlugIn::kExtractAllTrace, 2, 1, 1}), PLUGIN_STACK_CORRUPTED);
  // The value pushed above is still there, so the record was refused before any argument was
  // taken.
  EXPECT_EQ(stack.size(), 1u);
}

// Quotes and the semicolon must arrive unchanged, as the plug-in does no parsing of its own.
// CommandAndStay only puts its terminal prefix in front of the script's text.
TEST_F(CQexPlugInTest, CommandLinesGoToTheConsoleAsWritten) {
  RecordedPrograms console;
  start(&console);
  ASSERT_EQ(plugincall::call(plugIn, stack, CQexPlugIn::kCommand, {ref(text("sh -c \"exit 3\" ; x"))}), 0);
  // The program's exit value is the command's result, while the call itself answers 0.
  EXPECT_EQ(result(), 7u);
  ASSERT_EQ(plugincall::call(plugIn, stack, CQexPlugIn::kCommandAndStay, {ref(text("make \"a b\""))}), 0);
  EXPECT_EQ(result(), 7u);
  EXPECT_EQ(console.lines, (std::vector<std::string>{"sh -c \"exit 3\" ; x", "xterm -hold -e make \"a b\""}));
}

// With no message sink the call still succeeds, and the script gets 0 instead of an exit value.
TEST_F(CQexPlugInTest, WithoutAConsoleNothingIsStarted) {
  start(nullptr);
  ASSERT_EQ(plugincall::call(plugIn, stack, CQexPlugIn::kCommandAndStay, {ref(text("true"))}), 0);
  EXPECT_EQ(result(), 0u);
}

// The steps build on each other: TraceToC reads the table of contents from the image, QexTraceFile
// names the file holding the data, and only then can GetToCTraceData fill a buffer. The pointer is
// checked before and after clear all, to show that it does not keep the freed memory.
TEST_F(CQexPlugInTest, ClearAllFreesTheTraceBuffersAndTheirPointersLetGo) {
  start(nullptr);
  std::ifstream in(kFixtures / "image_basic.bin", std::ios::binary);
  const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(plugincall::call(plugIn, stack, CQexPlugIn::kTraceToC, {ref(bytes(image))}), 0);
  EXPECT_EQ(result(), 0u);
  VariableEntry* traceFile = nullptr;
  ASSERT_EQ(plugIn.findVariable("QexTraceFile", traceFile, true), PLUGIN_NO_ERROR);
  traceFile->variable->fromString((kFixtures / "trace_basic.bin").string(), 0);

  // The script's `uint8 *d`, passed as &d.
  VariableEntry* pointer = keep(std::make_unique<VarIndirect<unsigned char>>(kTypeUInt8), kTypeUInt8, kKindPointer);
  ASSERT_EQ(plugincall::call(plugIn, stack, CQexPlugIn::kGetToCTraceData, {val(1), ref(pointer)}), 0);
  EXPECT_EQ(result(), 0u);
  // The plug-in owns the buffer and the script's variable only points to it, so both sides are
  // checked.
  EXPECT_EQ(plugIn.bufferCount(), 1u);
  // The pointer reports the size of the buffer behind it, here 108 bytes.
  EXPECT_EQ(pointer->variable->bytesFromIndex(0), 72u + 36);

  plugIn.notify(PlugInBase::kEventClearAll);
  EXPECT_EQ(plugIn.bufferCount(), 0u);
  // A size of 0 shows that the script's pointer was detached when the plug-in freed the buffer.
  EXPECT_EQ(pointer->variable->bytesFromIndex(0), 0u);
  ASSERT_EQ(plugincall::call(plugIn, stack, CQexPlugIn::kTraceToC, {plugincall::nothing()}), 0);
  EXPECT_EQ(result(), 0u);  // forgotten
}

}  // namespace
