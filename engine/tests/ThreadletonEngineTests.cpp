// A session's engine as its engine context builds, steers and dismantles it: the
// fixed order of creation and teardown, and the stop, abort and debug entries that
// other threads call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ByteCodeManager.h"
#include "engine/InputEngine.h"
#include "engine/Parser.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "PlugIns/framework/PlugInManager.h"
#include "engine/RefCountPtr.h"
#include "engine/tests/SessionProbe.h"
#include "engine/Threadleton.h"
#include "engine/VirtualMachine.h"
#include "engine/ZKVPlugInErrorHandler.h"
#include "engine/ZKVUserCallbacks.h"

namespace {

using sessionprobe::CaptureMessages;
using sessionprobe::ProbePlugIn;

// Runs `body` on a thread of its own with a fresh context for session 7, the probe
// as the whole built-in list, and an engine built before and dismantled after.
class EngineThreadTest : public ::testing::Test {
 protected:
  // The built-in list is process-wide, so the old one is kept and put back afterwards. The swap
  // has to come before createEngine, which builds the plug-ins.
  EngineThreadTest() : previous_(PlugInLoader::defaultPlugIns()) {
    PlugInLoader::setDefaultPlugIns(sessionprobe::kProbeList);
  }
  ~EngineThreadTest() override {
    PlugInLoader::setDefaultPlugIns(previous_);
    // The hooks are static and capture locals of the test body by reference; left set, they would
    // point into a finished stack frame.
    ProbePlugIn::onInit = nullptr;
    ProbePlugIn::onDestroy = nullptr;
  }

  // The join before returning keeps everything the body captured by reference alive while the
  // worker uses it. The context handle is local to the worker, so it is released on that same
  // thread. An ASSERT inside the body leaves only the body, not the test around it.
  void onSessionThread(const std::function<void(Threadleton&)>& body) {
    std::thread worker([&] {
      RefCountPtr<Threadleton> context(7u);
      body(*context);
    });
    worker.join();
  }

  // Both are members of the fixture, so they outlive each context that is handed their address.
  CaptureMessages messages;
  InputEngine input;

 private:
  PlugInFactoryList previous_;
};

// Null while the context has no plug-in manager, which is the case before createEngine and after
// destroyEngine.
ProbePlugIn* probeOf(Threadleton& context) {
  return context.plugInManager() != nullptr ? sessionprobe::probeOf(*context.plugInManager()) : nullptr;
}

TEST_F(EngineThreadTest, EngineIsBuiltAndDismantledInItsFixedOrder) {
  std::vector<std::string> seen;
  onSessionThread([&](Threadleton& context) {
    // While the plug-ins are built, the host pieces exist and the parser, code
    // manager and virtual machine are not yet stored.
    ProbePlugIn::onInit = [&](ProbePlugIn& probe) {
      // Each part is added only when its condition holds, so the one string compared at the end
      // shows exactly which pieces existed at that moment.
      seen.push_back(std::string("init:") + (context.errorHandler() != nullptr ? "handler," : "") +
                     (context.userCallbacks() != nullptr ? "callbacks," : "") +
                     (context.parser() == nullptr ? "no parser," : "") +
                     (context.virtualMachine() == nullptr ? "no vm" : ""));
      EXPECT_EQ(probe.initRecord.messageSink, &messages);
    };
    ProbePlugIn::onDestroy = [&] {
      // By now the parser is already gone from the context, while the callbacks and the error
      // handler must still be there for the plug-in to use.
      seen.push_back(std::string("destroy:") + (context.parser() == nullptr ? "no parser," : "") +
                     (context.userCallbacks() != nullptr ? "callbacks," : "") +
                     (context.errorHandler() != nullptr ? "handler" : ""));
    };
    context.createEngine(&messages, &input);
    ASSERT_NE(context.parser(), nullptr);
    ASSERT_NE(context.virtualMachine(), nullptr);
    ASSERT_NE(context.byteCodeManager(), nullptr);
    // The context, the parser and the code manager must hand out the very same objects; a second
    // copy anywhere would split the session's state.
    EXPECT_EQ(context.byteCodeManager(), &context.parser()->codeManager());
    EXPECT_EQ(context.virtualMachine(), context.byteCodeManager()->virtualMachine());
    EXPECT_EQ(context.plugInManager(), context.byteCodeManager()->plugInManager());
    EXPECT_EQ(context.errorHandler()->virtualMachine(), context.virtualMachine());
    EXPECT_EQ(context.messageManager(), &messages);
    EXPECT_EQ(context.inputEngine(), &input);
    ASSERT_NE(probeOf(context), nullptr);
    EXPECT_EQ(probeOf(context)->initRecord.userCallbacks, context.userCallbacks());

    // Built once per context.
    Parser* parser = context.parser();
    // Different arguments make a second build visible: had it taken effect, the message manager
    // would now be `other`.
    CaptureMessages other;
    context.createEngine(&other, nullptr);
    EXPECT_EQ(context.parser(), parser);
    EXPECT_EQ(context.messageManager(), &messages);

    context.destroyEngine();
    EXPECT_EQ(context.parser(), nullptr);
    EXPECT_EQ(context.virtualMachine(), nullptr);
    EXPECT_EQ(context.byteCodeManager(), nullptr);
    EXPECT_EQ(context.plugInManager(), nullptr);
    EXPECT_EQ(context.userCallbacks(), nullptr);
    EXPECT_EQ(context.errorHandler(), nullptr);
    EXPECT_EQ(context.messageManager(), &messages);  // its owner deletes it
    EXPECT_EQ(context.inputEngine(), &input);

    // A dismantled context answers without an engine.
    EXPECT_TRUE(context.requestAbort());
    // With no engine there is no plug-in to refuse, so the request is granted, while the forced
    // stop answers false, as it also does for an idle engine.
    EXPECT_FALSE(context.forceAbort());
    EXPECT_EQ(context.prototypeText("Ping"), "");
    EXPECT_EQ(context.completeName("Pi"), "");
    // These only have to return; the last one repeats a teardown that has already been done.
    context.setDebugging(true);
    context.clearAbort();
    context.destroyEngine();
  });
  // Comparing the whole list also proves that each hook ran exactly once, and creation before
  // destruction.
  EXPECT_EQ(seen, (std::vector<std::string>{"init:handler,callbacks,no parser,no vm",
                                            "destroy:no parser,callbacks,handler"}));
}

TEST_F(EngineThreadTest, AbortsWhileIdleStopTheCompileLoop) {
  onSessionThread([&](Threadleton& context) {
    context.createEngine(&messages, &input);
    Parser& parser = *context.parser();
    ProbePlugIn& probe = *probeOf(context);

    // Nothing is running, so the abort shows up in the parser's flag, where the compile loop can
    // see it.
    EXPECT_TRUE(context.requestAbort());
    EXPECT_TRUE(parser.abortFlag());
    // The probe's counters are never reset in this test: questions go 1, 2, 2 and unloads 1, 2, 3
    // over the three aborts.
    EXPECT_EQ(probe.unloadQuestions.load(), 1);
    EXPECT_EQ(probe.unloads.load(), 1);
    context.clearAbort();
    EXPECT_FALSE(parser.abortFlag());
    // clearAbort has to leave both flags down, or the next compile or run could end at once.
    EXPECT_FALSE(context.virtualMachine()->abortFlag());

    // A plug-in that refuses keeps everything going, but is told to unload.
    probe.unloadAllowed = false;
    EXPECT_FALSE(context.requestAbort());
    EXPECT_FALSE(parser.abortFlag());
    EXPECT_EQ(probe.unloads.load(), 2);

    // A forced stop asks nobody.
    EXPECT_FALSE(context.forceAbort());
    EXPECT_TRUE(parser.abortFlag());
    EXPECT_EQ(probe.unloadQuestions.load(), 2);
    EXPECT_EQ(probe.unloads.load(), 3);
    context.clearAbort();

    context.setDebugging(true);
    EXPECT_TRUE(parser.debugFlag());
    EXPECT_TRUE(context.virtualMachine()->debugFlag());
    context.setDebugging(false);
    EXPECT_FALSE(parser.debugFlag());
    EXPECT_FALSE(context.virtualMachine()->debugFlag());

    EXPECT_EQ(context.prototypeText("Twice"), "int32 Twice (int32 value );");
    context.destroyEngine();
  });
}

// An endless loop compiled straight into the top level; another thread stops it.
TEST_F(EngineThreadTest, AbortsOfARunningScriptStopTheRunNotTheCompiler) {
  for (const bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "forceAbort" : "requestAbort");
    // Published only after the jump has been emitted, so the main thread never sees a context
    // whose engine is still being built.
    std::atomic<Threadleton*> running{nullptr};
    std::promise<void> stopped;  // the worker dismantles only after the stop returned
    // Both start at values the final checks reject, so a worker that never reached the assignments
    // cannot pass.
    int result = -1;
    bool parserFlag = true;
    std::thread worker([&] {
      RefCountPtr<Threadleton> context(7u);
      context->createEngine(&messages, &input);
      ByteCodeManager& code = *context->byteCodeManager();
      ASSERT_EQ(code.emitJump(0, "loop.qx", 1), 0);
      running = context.get();
      // Blocks in the endless loop until the main thread's abort arrives; the lines below
      // therefore run only after a stop that worked.
      result = code.compileAndRun();
      parserFlag = context->parser()->abortFlag();
      stopped.get_future().wait();
      context->destroyEngine();
    });
    // An abort sent before the virtual machine runs would be treated as an idle one and set the
    // parser flag, so the test waits for isRunning first.
    while (running.load() == nullptr || !running.load()->virtualMachine()->isRunning())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (forced)
      EXPECT_TRUE(running.load()->forceAbort());
    else
      EXPECT_TRUE(running.load()->requestAbort());
    // Up to here the main thread was using the worker's context through a plain pointer; only now
    // may the worker tear the engine down.
    stopped.set_value();
    // The join also makes the worker's writes to result and parserFlag visible to this thread.
    worker.join();
    EXPECT_EQ(result, CM_RUN_ABORTED);
    // The stop was spent on the run, so the compiler is not left with a pending abort.
    EXPECT_FALSE(parserFlag);
  }
}

TEST_F(EngineThreadTest, TerminateHandsTheWordToTheInputEngine) {
  onSessionThread([&](Threadleton& context) {
    context.createEngine(&messages, &input);
    EXPECT_FALSE(context.isStopped());
    context.terminate();
    EXPECT_TRUE(context.isStopped());
    std::string line;
    // The word arrives as an ordinary input line, so a reader waiting for input gets something to
    // act on.
    EXPECT_EQ(input.getLine(line), 0);
    EXPECT_EQ(line, "terminate");
    context.destroyEngine();
  });
  // A context without an engine is only marked.
  onSessionThread([&](Threadleton& context) {
    context.terminate();
    EXPECT_TRUE(context.isStopped());
  });
}

TEST_F(EngineThreadTest, TheCommandHistoryComesFromItsProvider) {
  // Stands in for the device framework's per-thread history.
  struct History {
    int id = 0;
  };
  // The provider and the check below both run on the session thread, whose own counter starts at
  // 0; a 1 therefore means it was asked once for this engine.
  static thread_local int calls = 0;
  Threadleton::setCommandHistoryProvider([]() -> RefCountPtrVoid {
    ++calls;
    return RefCountPtrVoid(RefCountPtr<History>(new History{7}));
  });
  // Declared outside the session so that this reference is still held when the context and its
  // thread are gone.
  RefCountPtrVoid kept;
  onSessionThread([&](Threadleton& context) {
    // The provider is asked while the engine is built, not when the context comes into being.
    EXPECT_EQ(context.commandHistory(), nullptr);
    context.createEngine(&messages, &input);
    EXPECT_EQ(calls, 1);
    ASSERT_NE(context.commandHistory(), nullptr);
    EXPECT_EQ(context.commandHistoryReference().get(), static_cast<void*>(context.commandHistory()));
    kept = context.commandHistoryReference();
    context.destroyEngine();
  });
  // Cleared before the second session, which shows that an engine can be built without a history,
  // and so that later tests do not inherit the provider.
  Threadleton::setCommandHistoryProvider(nullptr);
  // A reader keeps the history past the context.
  ASSERT_TRUE(kept);
  // The handle is untyped, so the reader has to cast back to the type the provider created; the 7
  // shows the object is still alive.
  EXPECT_EQ(static_cast<History*>(kept.get())->id, 7);
  onSessionThread([&](Threadleton& context) {
    context.createEngine(&messages, &input);
    EXPECT_EQ(context.commandHistory(), nullptr);
    context.destroyEngine();
  });
}

}  // namespace
