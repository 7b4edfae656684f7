// Test support for the Memory plug-in: a session with a real loader over the Global
// and Memory plug-ins, a recording message manager and an error handler whose
// answers the test sets, and script buffers and arguments pushed on the value stack
// as compiled calls push them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PlugIns/Global/GlobalPlugIn.h"
#include "engine/MessageManager.h"
#include "tests/support/CaptureMessages.h"
#include "tests/support/PlugInCall.h"
#include "engine/PlugInErrorHandlerBase.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "engine/RefCountPtr.h"
#include "PlugIns/Memory/StringPlugIn.h"
#include "engine/Threadleton.h"
#include "engine/VarBuffer.h"
#include "engine/VarIndirect.h"
#include "engine/VirtualMachineStack.h"

namespace memtest {

// Session and global messages as the window would show them, and the pauses, in
// session 1.
class RecordingMessages : public CaptureMessages {
 public:
  std::uint32_t sessionId() override { return 1; }
};

// The script's "EHCmp" handlers: whether one is installed (hasHandler's answer) and
// what it returns. A running handler takes its arguments off the stack (two
// references, the size and the first error offset), lets the test look at them and
// leaves its ehCode as the result.
class FakeCompareHandler : public PlugInErrorHandlerBase {
 public:
  struct Call {
    VariableEntry* buf1 = nullptr;
    std::uint32_t index1 = 0;
    VariableEntry* buf2 = nullptr;
    std::uint32_t index2 = 0;
    std::uint32_t cmpSize = 0;
    std::uint32_t firstError = 0;
  };

  std::uint32_t hasHandler(const std::string& name) override {
    asked.push_back(name);
    return installed;
  }
  std::uint32_t dispatch(const std::string& name, bool exactCase) override {
    dispatched.push_back(name);
    EXPECT_TRUE(exactCase);
    if (dispatchAnswer != 0) return dispatchAnswer;  // did not run, arguments left
    Call call;
    call.firstError = stack->pop32();
    call.cmpSize = stack->pop32();
    call.index2 = stack->pop32();
    call.buf2 = static_cast<VariableEntry*>(stack->popPointer());
    call.index1 = stack->pop32();
    call.buf1 = static_cast<VariableEntry*>(stack->popPointer());
    calls.push_back(call);
    if (onCall) onCall(call);
    stack->push32(ehCode);
    return 0;
  }
  void registerHandlers(const GeneratedCommandTableEntry* records, std::uint32_t count, PlugInBase*) override {
    for (std::uint32_t i = 0; i < count; ++i) registered.emplace_back(records[i].key);
  }

  VirtualMachineStack* stack = nullptr;
  std::uint32_t installed = 4;  // none
  std::uint32_t dispatchAnswer = 0;
  std::uint32_t ehCode = 0;
  std::function<void(const Call&)> onCall;
  std::vector<std::string> asked;
  std::vector<std::string> dispatched;
  std::vector<Call> calls;
  std::vector<std::string> registered;
};

// A script's char array.
struct ScriptBuffer {
  explicit ScriptBuffer(std::uint32_t size, unsigned char fill = 0) : variable(size) {
    if (size != 0) std::memset(data(), fill, size);
    entry.type = kTypeChar;
    entry.kind = kKindBuffer;
    entry.pointerDepth = 1;
    entry.variable = &variable;
  }
  // The text's bytes without a terminator unless the text holds one.
  explicit ScriptBuffer(std::string_view bytes) : ScriptBuffer(static_cast<std::uint32_t>(bytes.size())) {
    std::memcpy(data(), bytes.data(), bytes.size());
  }
  // The text and its terminator, in a buffer of `size` bytes.
  static std::unique_ptr<ScriptBuffer> text(std::string_view text, std::uint32_t size = 0) {
    auto b = std::make_unique<ScriptBuffer>(std::max<std::uint32_t>(size, static_cast<std::uint32_t>(text.size()) + 1));
    std::memcpy(b->data(), text.data(), text.size());
    return b;
  }

  unsigned char* data() { return static_cast<unsigned char*>(variable.elementAddress(0)); }
  std::uint32_t size() { return variable.getCount(); }
  std::string bytes() { return std::string(reinterpret_cast<const char*>(data()), size()); }
  // The text from element i to its first zero byte.
  std::string str(std::uint32_t i = 0) {
    const char* p = reinterpret_cast<const char*>(data()) + i;
    return std::string(p, strnlen(p, size() - i));
  }

  VarBuffer<char> variable;
  VariableEntry entry;
};

// One argument as a compiled call pushes it: a value cell or a two-cell reference.
using plugincall::Arg;
using plugincall::nothing;
using plugincall::val;
inline Arg ptr(const VariableEntry& entry, std::uint32_t index = 0) { return plugincall::ref(&entry, index); }
inline Arg ptr(ScriptBuffer& buffer, std::uint32_t index = 0) { return ptr(buffer.entry, index); }
inline Arg ptr(const std::unique_ptr<ScriptBuffer>& buffer, std::uint32_t index = 0) { return ptr(*buffer, index); }

// A pointer result: the entry (null for a null pointer) and the element index.
struct Pointer {
  VariableEntry* entry = nullptr;
  std::uint32_t index = 0;
  bool operator==(const Pointer&) const = default;
};

inline std::unique_ptr<PlugInBase> makeGlobal(const BuiltinPlugInFactory&) { return std::make_unique<GlobalPlugIn>(); }
inline std::unique_ptr<PlugInBase> makeMemory(const BuiltinPlugInFactory&) { return std::make_unique<StringPlugIn>(); }

inline constexpr BuiltinPlugInFactory kSessionPlugIns[] = {
    {"Global", 1, 0, &makeGlobal},
    {"Memory", 1, 0, &makeMemory},
};

// A session's plug-ins as a worker thread builds them.
class MemoryTest : public ::testing::Test {
 protected:
  MemoryTest() {
    handler.stack = &stack;
    loader = std::make_unique<PlugInLoader>(&messages, &handler, nullptr, PlugInFactoryList(kSessionPlugIns));
    loader->setVMStack(&stack);
    memory = dynamic_cast<StringPlugIn*>(loader->getMediator()->findPlugIn("Memory", 0));
    global = dynamic_cast<GlobalPlugIn*>(loader->getMediator()->findPlugIn("Global", 0));
    // What the plug-ins said while they were built is not the tests' business.
    messages.global.clear();
    messages.session.clear();
  }

  ePlugInError run(std::uint32_t id, std::initializer_list<Arg> args) {
    return plugincall::call(*memory, stack, id, args);
  }
  ePlugInError run(std::uint32_t id, const std::vector<Arg>& args) {
    return plugincall::call(*memory, stack, id, args);
  }

  Pointer popPointer() {
    Pointer p;
    p.index = stack.pop32();
    p.entry = static_cast<VariableEntry*>(stack.popPointer());
    return p;
  }
  std::int32_t popInt() { return static_cast<std::int32_t>(stack.pop32()); }

  VariableEntry& variable(PlugInBase& plugIn, const char* name) {
    VariableEntry* entry = nullptr;
    EXPECT_EQ(plugIn.findVariable(name, entry, true), PLUGIN_NO_ERROR) << name;
    return *entry;
  }
  unsigned int value(const char* name) {
    unsigned int v = 0;
    EXPECT_EQ(variable(*memory, name).variable->getUInt(v, 0), VARIANT_NO_ERROR) << name;
    return v;
  }
  void set(const char* name, unsigned int v) {
    EXPECT_EQ(variable(*memory, name).variable->setUInt(v, 0), VARIANT_NO_ERROR) << name;
  }
  void setCoe(unsigned int v) { EXPECT_EQ(variable(*global, "coe").variable->setUInt(v, 0), VARIANT_NO_ERROR); }

  RecordingMessages messages;
  FakeCompareHandler handler;
  VirtualMachineStack stack;
  std::unique_ptr<PlugInLoader> loader;
  StringPlugIn* memory = nullptr;
  GlobalPlugIn* global = nullptr;
};

}  // namespace memtest
