/*
 * Drives a FrameMessageManager from both of its sides: a worker thread calls its operations as a
 * script session would, while a GUI thread or a bare queue receives the resulting events. For an
 * operation that waits, the event carries a shared record; the GUI side writes its answer there
 * and posts the record, which lets the worker go on. Two case tables run the waiting operations,
 * once answered and once stopped in mid-wait. The other tests cover display events, the line
 * buffer, windows that take lines on the worker, echo and log files. Data gathered on other
 * threads is read after those threads have ended.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/ConsoleConfig.h"
#include "console/core/tests/ConsoleTestSupport.h"
#include "console/core/FrameMessageManager.h"
#include "console/core/ZKVEventRouter.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "tests/support/ScratchFolder.h"

namespace fs = std::filesystem;
using console_test::CapturedOutput;
using console_test::TestGui;
using console_test::Worker;

namespace {

// Differs from each target session the request cases pass (0 to 6), so a mix-up of the calling
// session and the target session shows.
constexpr std::int32_t kSession = 7;

VarVariant* fakeVariable() {
  // Static, so each call returns the same address and the pointer sent by the worker can be
  // compared with the one the GUI side receives.
  static int storage;
  return reinterpret_cast<VarVariant*>(&storage);  // only compared, never used
}

// A request, how the GUI answers it, and what the engine must get back.
struct RequestCase {
  // Becomes part of the test's name, so it must be unique within its table and hold only letters,
  // digits or underscores.
  const char* name;
  int id;
  // Runs on the worker; checks the answers the operation returned.
  std::function<void(FrameMessageManager&)> call;
  // Runs on the GUI thread; checks the inputs and writes the answers.
  std::function<void(const ConsoleEvent&)> answer;
};

template <class Record>
std::shared_ptr<Record> recordOf(const ConsoleEvent& event) {
  // A record of another type comes back as null. That is reported without a fatal assertion, since
  // ASSERT macros cannot be used in a function that returns a value; the callers test for null
  // before they touch a field.
  std::shared_ptr<Record> record = event.recordAs<Record>();
  EXPECT_NE(record, nullptr) << "request " << event.id << " carries another record";
  return record;
}

// In each entry the first function is the script's side and the second the GUI's. Variables passed
// by reference mostly start with a value other than the expected answer, so an operation that
// forgets to write its result is noticed.
std::vector<RequestCase> requestCases() {
  return {
      {"Pause", ID_REQ_PAUSE, [](FrameMessageManager& m) { m.pause(); },
       [](const ConsoleEvent& e) { EXPECT_NE(e.record, nullptr); }},
      {"InputString", ID_REQ_INPUT_STRING,
       [](FrameMessageManager& m) {
         // The text travels both ways: its old value is the proposal the GUI finds in the record,
         // and the answer replaces it.
         std::string text = "initial";
         bool cancelled = false;
         m.inputString(text, "Prompt", cancelled);
         EXPECT_EQ(text, "typed");
         // The answer below leaves the record's cancelled field alone, so an untouched field has
         // to mean that the input was accepted.
         EXPECT_FALSE(cancelled);
       },
       [](const ConsoleEvent& e) {
         auto r = recordOf<InputStringRecord>(e);
         if (!r) return;
         EXPECT_EQ(r->text, "initial");
         EXPECT_EQ(r->prompt, "Prompt");
         r->text = "typed";
       }},
      {"InputHexCancelled", ID_REQ_INPUT_HEX,
       [](FrameMessageManager& m) {
         std::string text = "0x10";
         bool cancelled = false;
         m.inputHex(text, cancelled);
         // Cancelling hands back the record's text, here still the proposal. A stopped session
         // differs: the give-up case for the same operation ends with an empty text.
         EXPECT_EQ(text, "0x10");
         EXPECT_TRUE(cancelled);
       },
       [](const ConsoleEvent& e) {
         auto r = recordOf<InputNumberRecord>(e);
         if (!r) return;
         EXPECT_EQ(r->text, "0x10");
         EXPECT_EQ(r->secondText, "");
         r->cancelled = true;
       }},
      {"InputDecimal", ID_REQ_INPUT_DECIMAL,
       [](FrameMessageManager& m) {
         std::string text;
         // Starts as true, so the check below proves that the operation writes false and does not
         // only leave the variable alone.
         bool cancelled = true;
         m.inputDecimal(text, cancelled);
         EXPECT_EQ(text, "42");
         EXPECT_FALSE(cancelled);
       },
       [](const ConsoleEvent& e) {
         auto r = recordOf<InputNumberRecord>(e);
         if (!r) return;
         r->text = "42";
         r->cancelled = false;
       }},
      {"SelectFileName", ID_REQ_SELECT_FILE_NAME,
       [](FrameMessageManager& m) {
         std::string name = "a.txt";
         m.selectFileName(name, "Title", "*.txt");
         EXPECT_EQ(name, "b.txt");
       },
       [](const ConsoleEvent& e) {
         auto r = recordOf<SelectFileRecord>(e);
         if (!r) return;
         EXPECT_EQ(r->fileName, "a.txt");
         EXPECT_EQ(r->title, "Title");
         EXPECT_EQ(r->filter, "*.txt");
         r->fileName = "b.txt";
       }},
      {"SelectFilePath", ID_REQ_SELECT_FILE_PATH,
       [](FrameMessageManager& m) {
         std::string name;
         // Null title and filter are accepted; the record then holds an empty title.
         m.selectFilePath(name, nullptr, nullptr);
         EXPECT_EQ(name, "/tmp/c");
       },
       [](const ConsoleEvent& e) {
         auto r = recordOf<SelectFileRecord>(e);
         if (!r) return;
         EXPECT_EQ(r->title, "");
         r->fileName = "/tmp/c";
       }},
      {"SelectDirectory", ID_REQ_SELECT_DIRECTORY,
       [](FrameMessageManager& m) {
         std::string path = "/";
         m.selectDirectory(path, "Where");
         EXPECT_EQ(path, "/home");
       },
       [](const ConsoleEvent& e) {
         auto r = recordOf<SelectDirectoryRecord>(e);
         if (!r) return;
         EXPECT_EQ(r->path, "/");
         EXPECT_EQ(r->title, "Where");
         r->path = "/home";
       }},
      {"SelectDrives", ID_REQ_SELECT_DRIVES,
       [](FrameMessageManager& m) {
         std::string drives = "d", file = "f", mask = "m";
         // The flag goes in as 1 and must come back as 0, so it is an answer as well as an input.
         std::int32_t flag = 1;
         m.selectDrives(drives, file, flag, mask);
         EXPECT_EQ(drives, "0,1");
         EXPECT_EQ(file, "fw.bin");
         EXPECT_EQ(flag, 0);
         EXPECT_EQ(mask, "*.bin");
       },
       [](const ConsoleEvent& e) {
         auto r = recordOf<SelectDrivesRecord>(e);
         if (!r) return;
         // One comparison covers three fields: "d", "f" and "m" only join to "dfm" if each landed
         // in its own place.
         EXPECT_EQ(r->driveList + r->fileName + r->fileMask, "dfm");
         EXPECT_EQ(r->returnFileName, 1);
         r->driveList = "0,1";
         r->fileName = "fw.bin";
         r->returnFileName = 0;
         r->fileMask = "*.bin";
       }},
      {"ButtonDialog", ID_REQ_BUTTON_DIALOG,
       [](FrameMessageManager& m) {
         std::string buttons = "Yes|No";
         // -7 is neither the answer 1 nor the -1 of a wait that gave up, so a missing write cannot
         // pass for either.
         std::int32_t chosen = -7;
         m.buttonDialog(buttons, chosen);
         EXPECT_EQ(buttons, "No");
         EXPECT_EQ(chosen, 1);
       },
       [](const ConsoleEvent& e) {
         auto r = recordOf<ButtonDialogRecord>(e);
         if (!r) return;
         EXPECT_EQ(r->text, "Yes|No");
         r->text = "No";
         r->choice = 1;
       }},
      {"RunProgramWait", ID_REQ_RUN_PROGRAM_WAIT,
       [](FrameMessageManager& m) { EXPECT_EQ(m.runProgramWait("tool -x"), 9); },
       [](const ConsoleEvent& e) {
         auto r = recordOf<RunProgramWaitRecord>(e);
         if (!r) return;
         EXPECT_EQ(r->commandLine, "tool -x");
         r->exitCode = 9;
       }},
      {"Quit", ID_REQ_QUIT,
       [](FrameMessageManager& m) {
         m.quit(3);
         // The manager keeps the code itself; it does not come back through the record. The
         // give-up case finds it set even when the GUI never answered.
         EXPECT_EQ(m.exitCode(), 3);
       },
       [](const ConsoleEvent& e) {
         auto r = recordOf<QuitRecord>(e);
         if (r) {
           EXPECT_EQ(r->exitCode, 3);
         }
       }},
      {"AddInfoItem", ID_REQ_ADD_INFO_ITEM,
       [](FrameMessageManager& m) { m.addInfoItem("Blocks", fakeVariable(), 2, 5, true, false); },
       [](const ConsoleEvent& e) {
         auto r = recordOf<AddInfoItemRecord>(e);
         if (!r) return;
         EXPECT_EQ(r->text, "Blocks");
         EXPECT_EQ(r->key1, fakeVariable());
         // addInfoItem takes the list before the second key, so the arguments 2, 5 mean list 2 and
         // key 5. removeInfoItem takes them the other way round.
         EXPECT_EQ(r->list, 2);
         EXPECT_EQ(r->key2, 5U);
         EXPECT_TRUE(r->asText);
         EXPECT_FALSE(r->asHex);
       }},
      {"RemoveInfoItem", ID_REQ_REMOVE_INFO_ITEM,
       [](FrameMessageManager& m) { m.removeInfoItem(fakeVariable(), 4, 3); },
       [](const ConsoleEvent& e) {
         auto r = recordOf<RemoveInfoItemRecord>(e);
         if (!r) return;
         EXPECT_EQ(r->key1, fakeVariable());
         // Here the second key comes before the list: the arguments 4, 3 mean key 4 and list 3.
         EXPECT_EQ(r->key2, 4U);
         EXPECT_EQ(r->list, 3);
       }},
      {"ClearInfoList", ID_REQ_CLEAR_INFO_LIST, [](FrameMessageManager& m) { m.clearInfoList(4); },
       [](const ConsoleEvent& e) {
         auto r = recordOf<ClearInfoListRecord>(e);
         if (r) {
           EXPECT_EQ(r->list, 4);
         }
       }},
      {"ShowBufferWait", ID_REQ_SHOW_BUFFER,
       [](FrameMessageManager& m) {
         std::array<std::uint8_t, 4> bytes{1, 2, 3, 4};
         m.showBufferWait("buf", bytes.data(), 4, 512);
         EXPECT_EQ(bytes[0], 0xEE);  // the window may edit the buffer while the worker waits
       },
       [](const ConsoleEvent& e) {
         auto r = recordOf<ShowBufferRecord>(e);
         if (!r) return;
         EXPECT_TRUE(r->wait);
         EXPECT_EQ(r->name, "buf");
         EXPECT_EQ(r->byteSize, 4U);
         EXPECT_EQ(r->blockSize, 512U);
         // The record points at the caller's own array, not at a copy, so this write shows up in
         // bytes[0] on the worker. The pointer is valid only because the worker's frame stays in
         // place while it waits.
         static_cast<std::uint8_t*>(r->data)[0] = 0xEE;
       }},
      {"NewSession", ID_REQ_NEW_SESSION, [](FrameMessageManager& m) { EXPECT_EQ(m.newSession(), 4U); },
       [](const ConsoleEvent& e) {
         if (auto r = recordOf<NewSessionRecord>(e)) r->newSession = 4;
       }},
      {"IsSessionBusy", ID_REQ_IS_SESSION_BUSY, [](FrameMessageManager& m) { EXPECT_TRUE(m.isSessionBusy(2)); },
       [](const ConsoleEvent& e) {
         auto r = recordOf<SessionBusyRecord>(e);
         if (!r) return;
         EXPECT_EQ(r->session, 2U);
         r->busy = true;
       }},
      {"SelectSessionRow", ID_REQ_SELECT_SESSION_ROW, [](FrameMessageManager& m) { m.selectSessionRow(3); },
       [](const ConsoleEvent& e) {
         auto r = recordOf<SessionRecord>(e);
         if (r) {
           EXPECT_EQ(r->session, 3U);
         }
       }},
      {"ContextValue", ID_REQ_CONTEXT_VALUE, [](FrameMessageManager& m) { EXPECT_EQ(m.sessionContextValue(1), -1); },
       [](const ConsoleEvent& e) {
         auto r = recordOf<ContextValueRecord>(e);
         if (!r) return;
         // The value reads 0 before any answer, which is also what the operation returns when it
         // gives up.
         EXPECT_EQ(r->value, 0);
         r->value = -1;
       }},
      {"AbortSession", ID_REQ_ABORT_SESSION, [](FrameMessageManager& m) { m.abortSession(6); },
       [](const ConsoleEvent& e) {
         auto r = recordOf<SessionRecord>(e);
         if (r) {
           EXPECT_EQ(r->session, 6U);
         }
       }},
      {"CloseSession", ID_REQ_CLOSE_SESSION, [](FrameMessageManager& m) { EXPECT_TRUE(m.closeSession(2)); },
       [](const ConsoleEvent& e) {
         if (auto r = recordOf<CloseSessionRecord>(e)) r->removed = true;
       }},
      {"RunScriptInSession", ID_REQ_RUN_SCRIPT_IN_SESSION,
       [](FrameMessageManager& m) { m.runScriptInSession(1, "t.qx 1 2"); },
       [](const ConsoleEvent& e) {
         auto r = recordOf<SessionTextRecord>(e);
         if (!r) return;
         EXPECT_EQ(r->session, 1U);
         EXPECT_EQ(r->text, "t.qx 1 2");
       }},
      {"ExecuteInSession", ID_REQ_EXECUTE_IN_SESSION, [](FrameMessageManager& m) { m.executeInSession(0, "print(1)"); },
       [](const ConsoleEvent& e) {
         auto r = recordOf<SessionTextRecord>(e);
         if (r) {
           EXPECT_EQ(r->text, "print(1)");
         }
       }},
      {"QueryVariable", ID_REQ_QUERY_VARIABLE,
       [](FrameMessageManager& m) {
         // Both outputs start with stale content, which the call must replace and not append to.
         std::vector<std::uint8_t> data{9};
         std::uint32_t size = 99;
         EXPECT_TRUE(m.queryVariable(1, "buf", data, size));
         // The record holds four bytes but reports a size of 3, so the trailing 8 is cut off and
         // {5, 6, 7} arrives.
         EXPECT_EQ(size, 3U);
         EXPECT_EQ(data, (std::vector<std::uint8_t>{5, 6, 7}));
       },
       [](const ConsoleEvent& e) {
         auto r = recordOf<QueryVariableRecord>(e);
         if (!r) return;
         EXPECT_EQ(r->name, "buf");
         r->found = true;
         r->byteSize = 3;
         r->bytes = {5, 6, 7, 8};  // never more than the reported size
       }},
      {"QueryVariableMissing", ID_REQ_QUERY_VARIABLE,
       [](FrameMessageManager& m) {
         // The GUI side writes nothing in this case. An untouched record therefore means not
         // found, and the stale byte and the size 99 must both be cleared.
         std::vector<std::uint8_t> data{9};
         std::uint32_t size = 99;
         EXPECT_FALSE(m.queryVariable(1, "nope", data, size));
         EXPECT_EQ(size, 0U);
         EXPECT_TRUE(data.empty());
       },
       [](const ConsoleEvent&) {}},
      {"DebugLine", ID_REQ_DEBUG_LINE,
       [](FrameMessageManager& m) {
         // -1 is none of the actions expected in these tests (0, 2 and 5), so an unwritten result
         // stands out.
         std::int32_t action = -1;
         m.debugLine("s.qx", 12, action, true);
         EXPECT_EQ(action, 2);
       },
       [](const ConsoleEvent& e) {
         auto r = recordOf<DebugLineRecord>(e);
         if (!r) return;
         EXPECT_EQ(r->fileName, "s.qx");
         EXPECT_EQ(r->line, 12);
         EXPECT_TRUE(r->breakpoint);
         r->action = 2;
       }},
      {"DebugCall", ID_REQ_DEBUG_CALL, [](FrameMessageManager& m) { m.debugCall(); },
       [](const ConsoleEvent& e) { EXPECT_NE(e.record, nullptr); }},
      {"DebugReturn", ID_REQ_DEBUG_RETURN, [](FrameMessageManager& m) { m.debugReturn(); },
       [](const ConsoleEvent& e) { EXPECT_NE(e.record, nullptr); }},
      {"DebugText", ID_REQ_DEBUG_TEXT, [](FrameMessageManager& m) { m.debugText("hello"); },
       [](const ConsoleEvent& e) {
         auto r = recordOf<DebugTextRecord>(e);
         if (r) {
           EXPECT_EQ(r->text, "hello");
         }
       }},
  };
}

class FrameMessageManagerRequest : public testing::TestWithParam<RequestCase> {};

// Each request reaches the main window with its id, the session id and its record,
// and the worker gets the GUI's answer.
TEST_P(FrameMessageManagerRequest, PostsItsRecordAndReturnsTheAnswer) {
  const RequestCase& c = GetParam();
  TestGui gui;
  FrameMessageManager manager(&gui.mainWindow, kSession, &gui.router, nullptr);
  manager.setDebuggerAttached(true);  // the debugger's requests reach it only then
  gui.setRequestHandler([&](const ConsoleEvent& event) {
    // Declared before the answer is written, so it goes out of scope after it. The handler posts
    // nothing itself; the worker's release hangs on this object, and it must not happen before the
    // record is filled in.
    RequestReply reply(event.record);
    EXPECT_EQ(event.id, c.id);
    EXPECT_EQ(event.sessionId, kSession);
    // Runs on the GUI thread while the worker is blocked in its call, so the two functions of a
    // case do not touch the record at the same time.
    c.answer(event);
  });
  Worker worker(kSession, [&] { c.call(manager); });
  // The worker has to finish first, because it needs the running GUI thread for its answer.
  // Stopping the GUI before this join could leave the worker waiting.
  worker.join();
  gui.stop();
  // One call must cause exactly one request, also for operations that return nothing.
  EXPECT_EQ(gui.requests().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, FrameMessageManagerRequest, testing::ValuesIn(requestCases()),
                         [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// What the engine gets when its session is stopped while it waits.
struct GiveUpCase {
  const char* name;
  // Has no matching answer function, because the GUI side holds the event back. The checks inside
  // name the values the operation must fall back to.
  std::function<void(FrameMessageManager&)> call;
};

// The fallbacks follow a pattern: texts become empty, input counts as cancelled, and queries
// answer false or 0. Inputs start out different from the fallback where a check follows, so a
// result that was merely left alone fails.
std::vector<GiveUpCase> giveUpCases() {
  return {
      {"InputString",
       [](FrameMessageManager& m) {
         // The proposal must not survive: a stopped session gets an empty text, so a script cannot
         // take its own default for something the user entered.
         std::string text = "keep";
         bool cancelled = false;
         m.inputString(text, "p", cancelled);
         EXPECT_EQ(text, "");
         EXPECT_TRUE(cancelled);
       }},
      {"InputHex",
       [](FrameMessageManager& m) {
         std::string text = "1";
         bool cancelled = false;
         m.inputHex(text, cancelled);
         EXPECT_EQ(text, "");
         EXPECT_TRUE(cancelled);
       }},
      {"InputDecimal",
       [](FrameMessageManager& m) {
         std::string text = "1";
         bool cancelled = false;
         m.inputDecimal(text, cancelled);
         EXPECT_EQ(text, "");
         EXPECT_TRUE(cancelled);
       }},
      {"SelectFileName",
       [](FrameMessageManager& m) {
         std::string name = "x";
         m.selectFileName(name, "t", "f");
         EXPECT_EQ(name, "");
       }},
      {"SelectDirectory",
       [](FrameMessageManager& m) {
         std::string path = "x";
         m.selectDirectory(path, "t");
         EXPECT_EQ(path, "");
       }},
      {"SelectDrives",
       [](FrameMessageManager& m) {
         std::string drives = "d", file = "f", mask = "m";
         std::int32_t flag = 3;
         m.selectDrives(drives, file, flag, mask);
         EXPECT_EQ(drives + file + mask, "");
         // The flag falls back to 0 together with the three texts, although it went in as 3.
         EXPECT_EQ(flag, 0);
       }},
      {"ButtonDialog",
       [](FrameMessageManager& m) {
         std::string buttons = "A|B";
         std::int32_t chosen = 1;
         m.buttonDialog(buttons, chosen);
         EXPECT_EQ(buttons, "");
         // -1 cannot be mistaken for a button, whereas 0 could be the index of the first one.
         EXPECT_EQ(chosen, -1);
       }},
      {"RunProgramWait", [](FrameMessageManager& m) { EXPECT_EQ(m.runProgramWait("p"), 0); }},
      {"NewSession", [](FrameMessageManager& m) { EXPECT_EQ(m.newSession(), FrameMessageManager::kNoSession); }},
      {"IsSessionBusy", [](FrameMessageManager& m) { EXPECT_FALSE(m.isSessionBusy(1)); }},
      {"ContextValue", [](FrameMessageManager& m) { EXPECT_EQ(m.sessionContextValue(1), 0); }},
      {"CloseSession", [](FrameMessageManager& m) { EXPECT_FALSE(m.closeSession(1)); }},
      {"QueryVariable",
       [](FrameMessageManager& m) {
         std::vector<std::uint8_t> data{1};
         std::uint32_t size = 1;
         EXPECT_FALSE(m.queryVariable(1, "v", data, size));
         EXPECT_TRUE(data.empty());
         EXPECT_EQ(size, 0U);
       }},
      {"DebugLine",
       [](FrameMessageManager& m) {
         std::int32_t action = 0;
         m.debugLine("f", 1, action, false);
         // A stopped wait yields 5, not the 0 that means go on when no debugger is attached, so
         // the two situations stay distinct for the caller.
         EXPECT_EQ(action, 5);
       }},
      {"Quit",
       [](FrameMessageManager& m) {
         m.quit(4);
         // The exit code is kept although nobody answered the request.
         EXPECT_EQ(m.exitCode(), 4);
       }},
      {"Pause", [](FrameMessageManager& m) { m.pause(); }},
      {"ShowBufferWait",
       [](FrameMessageManager& m) {
         std::array<std::uint8_t, 8> bytes{};
         // There is no result to check; the case passes if the call returns at all after the stop.
         m.showBufferWait("b", bytes.data(), 8, 8);
       }},
  };
}

// Writes every answer field of a late answer; the worker's frame is long gone.
void answerLate(const ConsoleEvent& event) {
  // recordAs gives null for a record of another kind, so only the branch that fits the event
  // writes. A thousand characters do not fit a string's internal buffer, so the late write also
  // allocates inside the record.
  if (auto r = event.recordAs<InputStringRecord>()) r->text.assign(1000, 'L');
  if (auto r = event.recordAs<InputNumberRecord>()) r->text.assign(1000, 'L');
  if (auto r = event.recordAs<SelectFileRecord>()) r->fileName.assign(1000, 'L');
  if (auto r = event.recordAs<SelectDirectoryRecord>()) r->path.assign(1000, 'L');
  if (auto r = event.recordAs<SelectDrivesRecord>()) r->driveList.assign(1000, 'L');
  if (auto r = event.recordAs<ButtonDialogRecord>()) r->choice = 3;
  if (auto r = event.recordAs<RunProgramWaitRecord>()) r->exitCode = 1;
  if (auto r = event.recordAs<NewSessionRecord>()) r->newSession = 1;
  if (auto r = event.recordAs<SessionBusyRecord>()) r->busy = true;
  if (auto r = event.recordAs<ContextValueRecord>()) r->value = 1;
  if (auto r = event.recordAs<CloseSessionRecord>()) r->removed = true;
  if (auto r = event.recordAs<QueryVariableRecord>()) r->bytes.assign(1000, 1);
  if (auto r = event.recordAs<DebugLineRecord>()) r->action = 1;
  // Posted for each kind, also for those without an answer field above, such as Pause and Quit.
  event.record->post();
}

class FrameMessageManagerGiveUp : public testing::TestWithParam<GiveUpCase> {};

// The session is stopped while the worker waits: the wait gives up with the give-up
// answers, and the handler that answers afterwards writes into a record that is
// still alive and marked abandoned.
TEST_P(FrameMessageManagerGiveUp, StoppedSessionGivesUpAndALateAnswerIsHarmless) {
  TestGui gui;
  FrameMessageManager manager(&gui.mainWindow, kSession, &gui.router, nullptr);
  manager.setDebuggerAttached(true);
  // Holds copies of the events and with them a share in each record. This keeps the record alive
  // after the worker has left its call.
  std::vector<ConsoleEvent> held;
  Worker* workerRef = nullptr;
  std::mutex workerMutex;
  gui.setRequestHandler([&](const ConsoleEvent& event) {
    held.push_back(event);  // not answered now
    // The worker may send its request before the test has stored the pointer to it. The test holds
    // this mutex from before the thread starts until the pointer is set, so the handler blocks
    // here instead of using a null pointer.
    std::lock_guard lock(workerMutex);
    // Stopping from inside the handler guarantees that the request was delivered and is still
    // unanswered when the stop arrives.
    workerRef->stop();
  });
  // Must be taken before the Worker is constructed; taken later, it would leave a gap in which the
  // handler finds workerRef still null.
  std::unique_lock lock(workerMutex);
  Worker worker(kSession, [&] { GetParam().call(manager); });
  workerRef = &worker;
  lock.unlock();
  worker.join();
  // The handler fills held on the GUI thread, so that thread has to end before the test reads it.
  gui.stop();

  ASSERT_EQ(held.size(), 1U);
  ASSERT_NE(held[0].record, nullptr);
  // The worker marks the record when it gives up, which lets a late handler see that nobody waits
  // for the answer.
  EXPECT_TRUE(held[0].record->abandoned());
  answerLate(held[0]);
  // Posting an abandoned record is still allowed and still recorded.
  EXPECT_TRUE(held[0].record->posted());
}

INSTANTIATE_TEST_SUITE_P(WaitingKinds, FrameMessageManagerGiveUp, testing::ValuesIn(giveUpCases()),
                         [](const testing::TestParamInfo<GiveUpCase>& info) { return std::string(info.param.name); });

// Without a debugger window attached, the line, call and return notifications are
// answered at once as the main window would answer them (0: go on), without a request;
// once one is attached they reach the main window again, and after it is detached not.
TEST(FrameMessageManager, DebugNotificationsReachTheMainWindowOnlyWithADebugger) {
  TestGui gui;
  FrameMessageManager manager(&gui.mainWindow, kSession, &gui.router, nullptr);
  gui.setRequestHandler([](const ConsoleEvent& event) {
    RequestReply reply(event.record);
    // 5 differs from the 0 that the manager answers by itself, so the collected actions show which
    // calls really went to the GUI.
    if (auto r = event.recordAs<DebugLineRecord>()) r->action = 5;
  });
  std::vector<std::int32_t> answers;
  auto notify = [&] {
    std::int32_t action = -1;
    manager.debugLine("s.qx", 3, action, false);
    answers.push_back(action);
    manager.debugCall();
    manager.debugReturn();
  };
  // The flag lives outside the manager and both sides use it: setting it directly attaches the
  // debugger, and setDebuggerAttached(false) clears it again.
  std::atomic<bool> sessionFlag{false};
  manager.useDebuggerFlag(sessionFlag);
  // Each worker is joined before the next step, so answers is filled by one thread at a time and
  // needs no lock.
  Worker(kSession, notify).join();
  sessionFlag = true;
  EXPECT_TRUE(manager.debuggerAttached());
  Worker(kSession, notify).join();
  manager.setDebuggerAttached(false);
  EXPECT_FALSE(sessionFlag);
  Worker(kSession, notify).join();
  gui.stop();
  EXPECT_EQ(answers, (std::vector<std::int32_t>{0, 5, 0}));
  std::vector<int> ids;
  for (const ConsoleEvent& event : gui.requests()) ids.push_back(event.id);
  // Only the middle one of the three rounds had a debugger, so three requests are left out of nine
  // notifications, in the order they were made.
  EXPECT_EQ(ids, (std::vector<int>{ID_REQ_DEBUG_LINE, ID_REQ_DEBUG_CALL, ID_REQ_DEBUG_RETURN}));
}

// Without a main window nothing is posted; the wait lasts until the session stops.
TEST(FrameMessageManager, RequestWithoutMainWindowWaitsUntilStopped) {
  FrameMessageManager manager(nullptr, kSession, nullptr, nullptr);
  std::string text = "t";
  bool cancelled = false;
  Worker worker(kSession, [&] { manager.inputString(text, "p", cancelled); });
  // Nothing orders this against the worker's call, so the wait must end whether the stop comes
  // before it starts or while it lasts.
  worker.stop();
  worker.join();
  EXPECT_EQ(text, "");
  EXPECT_TRUE(cancelled);
}

// A request dropped undelivered releases its worker at once, with the give-up answers.
TEST(FrameMessageManager, DiscardedRequestReleasesTheWorker) {
  console_test::MainWindowQueue mainWindow;
  FrameMessageManager manager(&mainWindow, kSession, nullptr, nullptr);
  std::int32_t chosen = 0;
  std::string buttons = "A";
  Worker worker(kSession, [&] { manager.buttonDialog(buttons, chosen); });
  // Taking the event proves that the request has been posted. Discarding right after starting the
  // worker could find the queue still empty.
  std::optional<ConsoleEvent> event = mainWindow.waitAndTake(std::chrono::seconds(20));
  ASSERT_TRUE(event);
  mainWindow.post(std::move(*event));
  // Drops the test's own hold on the event, so that the queue's copy is the one that discardAll
  // gets rid of.
  event.reset();
  EXPECT_EQ(mainWindow.discardAll(), 1U);
  worker.join();
  // Same fallback as for a stopped session, yet stop was never called: the discard alone released
  // the worker.
  EXPECT_EQ(chosen, -1);
}

// A session message with the wait flag returns only after the message window took
// the pending lines and posted the record.
TEST(FrameMessageManager, WaitingSessionMessageReturnsAfterTheWindowTookTheLines) {
  TestGui gui;
  FrameMessageManager manager(&gui.mainWindow, kSession, &gui.router, nullptr);
  std::vector<std::string> taken;  // GUI thread only
  class Window : public ZKVEventParent {
   public:
    Window(MessageLineBuffer& buffer, std::vector<std::string>& taken) : buffer_(buffer), taken_(taken) {}
    int OnZKVEvent(int id, const ConsoleEvent& event) override {
      // Trim events and others are not handled here; only a session message means that there are
      // lines to fetch.
      if (id != EVT_SESSION_MESSAGE) return 1;
      bool complete = true;
      while (complete) {
        // nextLine clears complete when no whole line is left. That ends the loop, and the text
        // returned with it is not stored.
        std::string line = buffer_.nextLine(complete);
        if (complete) taken_.push_back(std::move(line));
      }
      // Has to come after the loop, because the post lets the worker return. Messages sent without
      // the wait flag carry no record, hence the test.
      if (event.record) event.record->post();
      return 0;
    }

   private:
    MessageLineBuffer& buffer_;
    std::vector<std::string>& taken_;
  } window(*manager.lineBuffer(), taken);
  // Registered before the worker starts. Without a listener nobody would post the record, and the
  // worker would wait for good.
  gui.router.addListener(&window);

  // Copied on the worker right after the call returns. Looking at taken at the end of the test
  // would not prove that the lines were there at that moment.
  std::vector<std::string> seenWhenReturned;
  Worker worker(kSession, [&] {
    EXPECT_EQ(manager.sessionMessage("one\ntwo\n", true), MESSAGE_WRITTEN);
    // The window posted after taking the lines; the mutex of the record orders it.
    seenWhenReturned = taken;
  });
  worker.join();
  gui.stop();
  EXPECT_EQ(seenWhenReturned, (std::vector<std::string>{"one", "two"}));
}

TEST(FrameMessageManager, WaitingSessionMessageGivesUpWhenStopped) {
  ConsoleEventQueue router;  // nobody takes the lines
  FrameMessageManager manager(nullptr, kSession, &router, nullptr);
  Worker worker(kSession, [&] { manager.sessionMessage("x\n", true); });
  // Waits until the message event is out, so the stop does not come before the worker has written
  // its line.
  ASSERT_TRUE(router.waitAndTake(std::chrono::seconds(20)));
  worker.stop();
  worker.join();
  // Giving up ends only the wait; the text stays in the session's buffer, without its newline.
  EXPECT_EQ(manager.lineBuffer()->lineAt(0), "x");
}

// A session window that takes its session's lines on the worker's thread.
class TakingWindow : public SessionLineTaker {
 public:
  explicit TakingWindow(int shown) : shown_(shown) {}
  void takeSessionLines(int sessionId, MessageLineBuffer& buffer, std::size_t) override {
    // Lines arrive on the worker's thread while the test's thread may call lines(), so each access
    // to lines_ takes the mutex.
    const std::lock_guard lock(mutex_);
    // Lines of a session that is not shown are left in the buffer untouched.
    if (sessionId != shown_) return;
    for (bool complete = true; complete;) {
      std::string line = buffer.nextLine(complete);
      if (complete) lines_.push_back(std::move(line));
    }
  }
  void clearSessionLines(int sessionId) override {
    const std::lock_guard lock(mutex_);
    if (sessionId == shown_) lines_.clear();
  }
  std::vector<std::string> lines() const {
    // Returns a copy made under the lock, so the caller can go through it while the worker adds
    // more.
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  const int shown_;
  std::vector<std::string> lines_;
};

// Records the display events it is handed.
class RecordingListener : public ZKVEventParent {
 public:
  // Called only while processPendingEvents runs on the test's own thread, so the list needs no
  // lock.
  int OnZKVEvent(int, const ConsoleEvent& event) override {
    events.push_back(event);
    return 0;
  }
  std::vector<ConsoleEvent> events;
};

// With a window that takes the lines on the worker's thread, a waiting session
// message returns at once, whether the window shows the session or not; the events
// still follow, and nobody has to deliver them first.
TEST(FrameMessageManager, WindowTakingOnTheWorkerLeavesNothingToWaitFor) {
  // The first round uses a window that shows session 7, the second one that shows session 8 and
  // therefore ignores these lines.
  for (const int shown : {int{kSession}, kSession + 1}) {
    ZKVEventRouter router;
    TakingWindow window(shown);
    router.addLineTaker(&window);
    // The manager has no main window and the calls run on the test's thread without a Worker. If
    // one of them waited, nothing would release it and the test would hang.
    FrameMessageManager manager(nullptr, kSession, &router, nullptr);
    EXPECT_EQ(manager.sessionMessage("one\ntwo\n", true), MESSAGE_WRITTEN);
    manager.clearSessionMessages();
    manager.sessionMessage("three\n", true);
    // The clear in between removed "one" and "two", so the window that shows the session is left
    // with "three" only.
    EXPECT_EQ(window.lines(), shown == kSession ? std::vector<std::string>{"three"} : std::vector<std::string>{});
    router.removeLineTaker(&window);

    // Added only now, after all the messages. The events were queued in the router meanwhile and
    // are delivered in one go below.
    RecordingListener listener;
    router.addListener(&listener);
    router.processPendingEvents();
    std::vector<int> ids;
    for (const ConsoleEvent& event : listener.events) {
      ids.push_back(event.id);
      // With the lines already taken there is nothing to wait for, so even a message with the wait
      // flag is sent without a record.
      EXPECT_EQ(event.record, nullptr);
      // The windows emptied themselves already; the event only tells the others.
      if (event.id == EVT_CLEAR_SESSION_MESSAGES) {
        EXPECT_EQ(event.number, kDoneOnWorker);
      }
    }
    EXPECT_EQ(ids, (std::vector<int>{EVT_SESSION_MESSAGE, EVT_CLEAR_SESSION_MESSAGES, EVT_SESSION_MESSAGE}));
    router.removeListener(&listener);
  }
}

// A flood of waiting session messages while the GUI thread handles nothing: the
// worker runs ahead only until a few thousand events wait, then waits for the GUI
// again, and a stop ends the flood.
TEST(FrameMessageManager, FloodWithAStalledGuiIsHeldUpAndEndsOnStop) {
  ZKVEventRouter router;
  TakingWindow window(kSession);
  router.addLineTaker(&window);
  FrameMessageManager manager(nullptr, kSession, &router, nullptr);
  std::atomic<int> printed{0};
  Worker worker(kSession, [&] {
    // Created on the worker, so that it refers to this thread's own state. worker.stop() sets the
    // flag that ends the loop.
    const RefCountPtr<Threadleton> context;
    while (!context->isStopped()) {
      // Nobody processes the router's events in this test, so they only pile up; at some point
      // this call has to block.
      manager.sessionMessage("line\n", true);
      ++printed;
    }
  });
  while (router.pendingCount() <= 4096 && !worker.done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Reached once more than 4096 events wait, or if the worker ended early. The worker is then
  // about to be held up, or already is, and the stop must free it.
  worker.stop();
  worker.join();
  // Held up: the count stopped growing at the bound (one message and a trim a line).
  EXPECT_LE(router.pendingCount(), 4100U);
  // A line causes at most two events, a message and a trim, so passing 4096 events takes at least
  // 2049 lines.
  EXPECT_GT(printed.load(), 2000);
  EXPECT_GE(window.lines().size(), 2000U);
  router.removeLineTaker(&window);
}

// Display events carry the session id and their payload; nothing waits for them.
TEST(FrameMessageManager, DisplayEventsAndTheLineBuffer) {
  ConsoleEventQueue router;
  FrameMessageManager manager(nullptr, kSession, &router, nullptr);
  manager.setOverallProgress(42);
  manager.setTestProgress(-3);
  // A null label is allowed and arrives as an empty text.
  manager.setSessionLabel(nullptr);
  manager.setStatusText("status");
  manager.setDetailText("detail");
  EXPECT_EQ(manager.globalMessage("global\n"), MESSAGE_WRITTEN);
  EXPECT_EQ(manager.sessionMessage("session\n", false), MESSAGE_WRITTEN);
  // The line is in the buffer at once, without anyone handling the event.
  EXPECT_EQ(manager.lineBuffer()->lineAt(0), "session");
  manager.clearSessionMessages();
  // A cleared buffer still counts one line, the empty one that the next text goes into.
  EXPECT_EQ(manager.lineBuffer()->lineCount(), 1U);
  // Has no newline, so "again" stays an open line, and the clear below must remove that too.
  manager.sessionMessage("again", false);
  manager.clearGlobalMessages();  // empties the session's buffer as well
  EXPECT_EQ(manager.lineBuffer()->lineAt(0), "");

  struct Expected {
    int id;
    std::string text;
    std::int64_t number;
  };
  // A global message carries its text in the event, but a session message has an empty one: its
  // text lies in the line buffer and the event only announces it.
  const std::vector<Expected> expected{
      {EVT_OVERALL_PROGRESS, "", 42},     {EVT_TEST_PROGRESS, "", -3},         {EVT_SESSION_LABEL, "", 0},
      {EVT_STATUS_TEXT, "status", 0},     {EVT_DETAIL_TEXT, "detail", 0},      {EVT_GLOBAL_MESSAGE, "global\n", 0},
      {EVT_SESSION_MESSAGE, "", 0},       {EVT_CLEAR_SESSION_MESSAGES, "", 0}, {EVT_SESSION_MESSAGE, "", 0},
      {EVT_CLEAR_GLOBAL_MESSAGES, "", 0},
  };
  const std::vector<ConsoleEvent> events = router.takeAll();
  // Fatal on purpose, because the loop indexes both lists with the same i.
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].id, expected[i].id) << i;
    EXPECT_EQ(events[i].text, expected[i].text) << i;
    EXPECT_EQ(events[i].number, expected[i].number) << i;
    EXPECT_EQ(events[i].sessionId, kSession) << i;
    EXPECT_EQ(events[i].record, nullptr) << i;
  }
}

TEST(FrameMessageManager, ThreeHundredLinesKeep242AndTrimTheWindowForEachDrop) {
  ConsoleEventQueue router;
  FrameMessageManager manager(nullptr, kSession, &router, nullptr);
  for (int i = 0; i < 300; ++i) manager.sessionMessage(("line " + std::to_string(i) + "\n").c_str(), false);
  std::size_t messages = 0, trims = 0;
  for (const ConsoleEvent& event : router.takeAll()) {
    // Adds the comparison's result, so each matching event counts 1.
    messages += event.id == EVT_SESSION_MESSAGE;
    trims += event.id == EVT_TRIM_SESSION_WINDOW;
  }
  EXPECT_EQ(messages, 300U);
  EXPECT_EQ(trims, 59U);
  EXPECT_EQ(manager.lineBuffer()->lineCount(), 242U);
  EXPECT_EQ(manager.lineBuffer()->lineAt(0), "line 59");
}

// Requests that do not wait carry what the GUI needs in the event itself.
TEST(FrameMessageManager, RequestsWithoutWaiting) {
  console_test::MainWindowQueue mainWindow;
  FrameMessageManager manager(&mainWindow, kSession, nullptr, nullptr);
  {
    // Without a configuration there is no echo: the text goes to the main window and standard
    // output stays empty.
    CapturedOutput output;
    manager.consoleOutput("to the console");
    EXPECT_EQ(output.take(), "");
  }
  manager.runProgram("editor s.qx");
  manager.showHelp(1, "topic");
  manager.abortAllSessions();
  {
    // Allocated on the heap and freed at the end of the block, so the event can show the right
    // bytes only if showBuffer copied them during the call.
    auto bytes = std::make_unique<std::array<std::uint8_t, 3>>(std::array<std::uint8_t, 3>{7, 8, 9});
    manager.showBuffer("b", bytes->data(), 3, 1);
  }  // the buffer is gone before the GUI looks at it

  const std::vector<ConsoleEvent> events = mainWindow.takeAll();
  ASSERT_EQ(events.size(), 5U);
  EXPECT_EQ(events[0].id, ID_REQ_CONSOLE_OUTPUT);
  EXPECT_EQ(events[0].text, "to the console");
  EXPECT_EQ(events[1].id, ID_REQ_RUN_PROGRAM);
  EXPECT_EQ(events[1].text, "editor s.qx");
  EXPECT_EQ(events[2].id, ID_REQ_SHOW_HELP);
  EXPECT_EQ(events[2].sessionId, 1);  // the flag in place of the session id
  EXPECT_EQ(events[2].text, "topic");
  EXPECT_EQ(events[3].id, ID_REQ_ABORT_ALL);
  EXPECT_EQ(events[3].sessionId, kSession);
  EXPECT_EQ(events[4].id, ID_REQ_SHOW_BUFFER);
  auto buffer = events[4].recordAs<ShowBufferRecord>();
  ASSERT_NE(buffer, nullptr);
  // Without waiting, the record brings its own copy; the waiting variant hands over the caller's
  // pointer instead.
  EXPECT_FALSE(buffer->wait);
  EXPECT_EQ(buffer->copy, (std::vector<std::uint8_t>{7, 8, 9}));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(events[i].record, nullptr) << i;
}

std::string readAll(const fs::path& path) {
  // Binary mode keeps the bytes as they are in the file. A file that cannot be opened reads as an
  // empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FrameMessageManagerOutput : public testing::Test {
 protected:
  // Must stay above root_, which is initialized from it; members are set up in the order of their
  // declaration.
  const zkvtest::ScratchFolder scratch_{"zkv_frame_msg"};
  const fs::path root_ = scratch_.path();
  // Handed to the managers by address. As a fixture member it outlives those created in the test
  // bodies.
  ConsoleConfig config_;
};

TEST_F(FrameMessageManagerOutput, EchoToStandardOutputFollowsTheConfiguration) {
  ConsoleEventQueue router;
  for (const bool echo : {false, true}) {
    // Set before the manager is constructed, and each round makes a new manager.
    config_.echoToStdout = echo;
    FrameMessageManager manager(nullptr, kSession, &router, &config_);
    EXPECT_EQ(manager.echoToStdout(), echo);
    CapturedOutput output;
    manager.globalMessage("g\n");
    manager.sessionMessage("s\n", false);
    manager.consoleOutput("c\n");
    // The console text "c\n" is missing even with the echo on: only global and session messages
    // are echoed.
    EXPECT_EQ(output.take(), echo ? "g\ns\n" : "") << echo;
  }
}

// "-fn=" empties the file, then both logs of the session append to it: each message
// exactly once, and with the echo also once on standard output.
TEST_F(FrameMessageManagerOutput, CommandLineLogReceivesEveryMessageOnce) {
  const fs::path log = root_ / "all.log";
  // Old content that must be gone at the end, which shows that the file is emptied before the
  // session's messages are appended.
  std::ofstream(log) << "old\n";
  config_.scriptMode = 2;
  config_.scriptArguments = {"t.qx", "-fn=" + log.string()};
  config_.echoToStdout = true;
  ConsoleEventQueue router;
  CapturedOutput output;
  {
    // The log name comes from the configuration alone; no open call follows, so the arguments must
    // be set before this line. The block ends the manager's life, and with it its logs, before the
    // file is read.
    FrameMessageManager manager(nullptr, kSession, &router, &config_);
    EXPECT_EQ(manager.globalMessage("g1\n"), MESSAGE_WRITTEN);
    EXPECT_EQ(manager.sessionMessage("s1\n", false), MESSAGE_WRITTEN);
    EXPECT_EQ(manager.globalMessage("g2\n"), MESSAGE_WRITTEN);
  }
  EXPECT_EQ(output.take(), "g1\ns1\ng2\n");
  // Global and session messages share this file and must appear in the order they were sent, not
  // grouped by log.
  EXPECT_EQ(readAll(log), "g1\ns1\ng2\n");
}

TEST_F(FrameMessageManagerOutput, LogFailureShowsOneMessageBoxAndDisablesTheLog) {
  console_test::MainWindowQueue mainWindow;
  ConsoleEventQueue router;
  FrameMessageManager manager(&mainWindow, kSession, &router, &config_);
  // The folders on this path are never created, so opening the file fails.
  const std::string missing = (root_ / "no" / "such" / "dir.log").string();
  testing::internal::CaptureStderr();  // the open failure is reported there
  manager.openSessionLog(missing);
  manager.openGlobalLog(missing.c_str());
  testing::internal::GetCapturedStderr();

  // The first message after the failed open reports it and switches the log off. The second finds
  // no active log and counts as written.
  EXPECT_EQ(manager.sessionMessage("s\n", false), MESSAGE_LOG_NOT_OPEN);
  EXPECT_EQ(manager.sessionMessage("s\n", false), MESSAGE_WRITTEN);
  // The global log keeps its own state: the session log's failure has not used up its one report,
  // which makes two boxes in total.
  EXPECT_EQ(manager.globalMessage("g\n"), MESSAGE_LOG_NOT_OPEN);
  EXPECT_EQ(manager.globalMessage("g\n"), MESSAGE_WRITTEN);
  const auto boxes = mainWindow.boxes();
  ASSERT_EQ(boxes.size(), 2U);
  // The first element is just the headline; the second repeats it and adds what happens to the
  // logging.
  EXPECT_EQ(boxes[0].first, "FATAL ERROR writing to session message log file!");
  EXPECT_EQ(boxes[0].second,
            "FATAL ERROR writing to session message log file!\nFile logging will be disabled until problem is "
            "corrected.");
  EXPECT_EQ(boxes[1].first, "FATAL ERROR writing to global message log file!");
  EXPECT_EQ(boxes[1].second,
            "FATAL ERROR writing to global message log file!\nFile logging will be disabled until problem is "
            "corrected.");
  // The windows still get the messages.
  EXPECT_EQ(router.size(), 4U);
}

// An unattended run shows no box: the same text goes to standard error, once, and
// the messages go on.
TEST_F(FrameMessageManagerOutput, UnattendedLogFailureGoesToStandardError) {
  // The echo setting is the only difference from the configuration of the test before, and it
  // alone moves the report from a box to standard error.
  config_.echoToStdout = true;
  console_test::MainWindowQueue mainWindow;
  ConsoleEventQueue router;
  FrameMessageManager manager(&mainWindow, kSession, &router, &config_);
  const std::string missing = (root_ / "no" / "such" / "dir.log").string();
  testing::internal::CaptureStderr();
  manager.openSessionLog(missing);
  // Throws away the report of the failed open, so that the next capture holds only what the first
  // message writes.
  testing::internal::GetCapturedStderr();

  CapturedOutput output;
  testing::internal::CaptureStderr();
  EXPECT_EQ(manager.sessionMessage("s\n", false), MESSAGE_LOG_NOT_OPEN);
  EXPECT_EQ(manager.sessionMessage("t\n", false), MESSAGE_WRITTEN);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "FATAL ERROR writing to session message log file!\nFile logging will be disabled until problem is "
            "corrected.\n");
  // Both messages are echoed, also the one whose return value reports the log failure.
  EXPECT_EQ(output.take(), "s\nt\n");
  EXPECT_TRUE(mainWindow.boxes().empty());
}

}  // namespace
