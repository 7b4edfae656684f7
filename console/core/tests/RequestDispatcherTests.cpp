// The request dispatcher without a display: requests are handed to it directly,
// for a running session, for session -1 and for a session that cannot be held, and
// a fake host records what the window would have been asked to do.
#include "console/core/RequestDispatcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/ConsoleConfig.h"
#include "console/core/BufferViews.h"
#include "console/core/DebuggerHookup.h"
#include "console/core/SessionManager.h"
#include "console/core/StartupCommands.h"
#include "console/core/tests/SessionTestHost.h"

namespace {

using session_test::TestHost;

// Stands in for the window: an override appends a line with its arguments to calls, so a test that
// compares the whole vector checks order, arguments and the absence of further calls at once. The
// public fields preset what the dialogs and program starts give back. Only closing a session does
// real work, through the TestHost.
class FakeRequestHost : public RequestHost {
 public:
  explicit FakeRequestHost(TestHost& sessions) : sessions_(sessions) {}

  void showPause() override { calls.push_back("pause"); }
  std::optional<std::string> enterText(TextEntry kind, const std::string& prompt,
                                       const std::string& initial) override {
    // Indexed by the enumerator's number, so the order here has to follow TextEntry: 0 is string,
    // 1 hex, 2 decimal. A further enumerator needs a further name, or the index runs past the
    // array.
    const char* names[] = {"string", "hex", "decimal"};
    calls.push_back(std::string("enter ") + names[static_cast<int>(kind)] + " '" + prompt + "' '" + initial + "'");
    // Runs between the recording of the call and the answer, so a test can change state as if the
    // dialog were still open. An empty function is skipped.
    if (duringDialog) duringDialog();
    return answer;
  }
  std::optional<std::string> chooseFile(bool nameOnly, const std::string& title, const std::string& filter,
                                        const std::string& initial) override {
    calls.push_back(std::string(nameOnly ? "file name" : "file path") + " '" + title + "' '" + filter + "' '" + initial +
                    "'");
    if (duringDialog) duringDialog();
    return answer;
  }
  std::optional<std::string> chooseDirectory(const std::string& title, const std::string& initial) override {
    calls.push_back("directory '" + title + "' '" + initial + "'");
    return answer;
  }
  // The strings are both input and output. They are recorded first and overwritten afterwards, so
  // calls shows what the request brought ('1', 'old.bin') while the caller gets "0,2" and
  // "fw.bin". The file mask stays as it came.
  void selectDrives(std::string& driveList, std::string& fileName, std::int32_t returnFileName,
                    std::string& fileMask) override {
    calls.push_back("drives '" + driveList + "' '" + fileName + "' " + std::to_string(returnFileName) + " '" +
                    fileMask + "'");
    if (duringDialog) duringDialog();
    driveList = "0,2";
    fileName = "fw.bin";
  }
  // Records the button text and leaves the event's record alone. Nothing on this side posts it,
  // which is what lets a test see that the dispatcher did not answer the request either.
  void openButtonDialog(const ConsoleEvent&, const std::string& buttons) override {
    calls.push_back("buttons '" + buttons + "'");
  }
  // Each name gets a blank in front, giving for example "buffers of 0: b c, waiting". The last
  // part appears only when a record was handed over, that is, when somebody expects the window to
  // answer later.
  void showBufferWindow(std::vector<BufferDescriptor> buffers, int sessionId,
                        std::shared_ptr<ShowBufferRecord> request) override {
    std::string names;
    for (const BufferDescriptor& buffer : buffers) names += " " + buffer.name;
    calls.push_back("buffers of " + std::to_string(sessionId) + ":" + names + (request ? ", waiting" : ""));
  }
  bool startProgram(const std::string& commandLine) override {
    calls.push_back("start '" + commandLine + "'");
    return programStarts;
  }
  void showGlobalMessage(const std::string& text) override { calls.push_back("message '" + text + "'"); }
  // The callback runs before this function returns, so a waited program has already ended when
  // dispatch comes back and the test needs no event loop. When the program does not start, the
  // callback is never called and false is the sole answer.
  bool startProgram(const std::string& commandLine, std::function<void(int)> exited) override {
    calls.push_back("start and wait '" + commandLine + "'");
    if (!programStarts) return false;
    exited(programExitCode);
    return true;
  }
  void wakeUpIdle() override { calls.push_back("wake"); }
  void refreshSessionPanel() override { calls.push_back("refresh"); }
  void showHelpContents() override { calls.push_back("help"); }
  void addSessionRow(int id) override { calls.push_back("row " + std::to_string(id)); }
  int startSession(int id) override {
    calls.push_back("start session " + std::to_string(id));
    return startResult;
  }
  void selectSessionRow(int id) override { calls.push_back("select " + std::to_string(id)); }
  // Passes the real result on, so the refusal to close the last session comes from the session
  // code and not from a preset value.
  bool closeSession(int id) override {
    calls.push_back("close " + std::to_string(id));
    return sessions_.closeSession(id);
  }
  void setExitCode(std::int32_t code) override { calls.push_back("exit code " + std::to_string(code)); }
  void closeWindow() override {
    // Asks for the worker of session 0 at the moment of the call. The recorded text thereby tells
    // whether the sessions were stopped before or after the window was told to close.
    calls.push_back(sessions_.manager->hasRunningThread(0) ? "close window, sessions running"
                                                            : "close window, sessions stopped");
  }

  std::vector<std::string> calls;
  // Given back by the text, file and directory dialogs. An empty optional stands for a dialog the
  // user cancelled.
  std::optional<std::string> answer = "answer";
  std::function<void()> duringDialog;
  bool programStarts = true;
  int programExitCode = 7;
  int startResult = SESSION_STARTED;

 private:
  TestHost& sessions_;
};

class RequestDispatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    session_ = sessions_.newSession();
    // A fatal failure in SetUp keeps gtest from running the test body, so no test dispatches to a
    // session that has not come to rest.
    ASSERT_TRUE(sessions_.waitIdle(session_));
  }

  // Calls the dispatcher directly on the test's thread, so whatever it does synchronously is
  // finished on return. The caller gets the same record back and can read the answers from it. The
  // record may be null for requests that carry their data in the event's text, as the plain
  // program start does.
  template <class Record>
  std::shared_ptr<Record> dispatch(int id, int session, std::shared_ptr<Record> record, std::string text = {}) {
    ConsoleEvent event;
    event.id = id;
    event.sessionId = session;
    event.text = std::move(text);
    event.record = record;
    dispatcher_.dispatch(event);
    return record;
  }

  // Has to stay the first of these members: host_ and dispatcher_ take references to it when they
  // are initialised, in the order of declaration, and they are destroyed before it.
  TestHost sessions_;
  FakeRequestHost host_{sessions_};
  RequestDispatcher dispatcher_{*sessions_.manager, host_};
  int session_ = 0;
  static constexpr int kUnknownSession = 77;  // never held
};

// ---------------------------------------------------------------------------------
// The modal dialogs: shown only for a session that can be held (the drive dialog
// for any), answered in every case.

enum class Target { Held, WakeUp, NotHeld };

// One row of the dialog table. The record is a factory and not an object, since the dispatcher
// writes into the record and every run should start with a new one. The calls must match exactly,
// and an empty check means that being posted is all the row asks of the record.
struct DialogCase {
  const char* name;
  int request;
  Target target;
  std::function<std::shared_ptr<RequestRecord>()> record;
  std::vector<std::string> calls;
  std::function<void(RequestRecord&)> check;
};

// Lets a row state its check on the concrete record type while the table stores a single function
// type. The cast to a reference throws std::bad_cast on a mismatch, so a row that pairs a factory
// with the wrong check fails instead of reading foreign fields. The check is captured by value
// because the table outlives the argument.
template <class Record>
std::function<void(RequestRecord&)> expect(std::function<void(Record&)> check) {
  return [check](RequestRecord& record) { check(dynamic_cast<Record&>(record)); };
}

std::shared_ptr<RequestRecord> inputString() {
  auto record = std::make_shared<InputStringRecord>();
  record->prompt = "Name?";
  record->text = "initial";
  // Set beforehand so that both outcomes are visible: a dialog that was answered must clear the
  // flag, and a request that was skipped must leave it set.
  record->cancelled = true;
  return record;
}
// Serves the hex and the decimal rows. The prompt is left unset, hence the '' in their expected
// calls. The text travels unparsed, so "answer" comes back although it is not a number.
std::shared_ptr<RequestRecord> inputNumber() {
  auto record = std::make_shared<InputNumberRecord>();
  record->text = "1F";
  return record;
}
std::shared_ptr<RequestRecord> selectFile() {
  auto record = std::make_shared<SelectFileRecord>();
  record->fileName = "a.qx";
  record->title = "Open";
  record->filter = "*.qx";
  return record;
}
std::shared_ptr<RequestRecord> selectDirectory() {
  auto record = std::make_shared<SelectDirectoryRecord>();
  record->path = "/tmp";
  record->title = "Folder";
  return record;
}
// The values differ from those the fake host writes, so an answer that arrived can be told from a
// record that was left alone.
std::shared_ptr<RequestRecord> selectDrives() {
  auto record = std::make_shared<SelectDrivesRecord>();
  record->driveList = "1";
  record->fileName = "old.bin";
  record->returnFileName = 1;
  record->fileMask = "*.bin";
  return record;
}

// A held session gets its dialog, -1 gives just "wake" and an unknown session gives no call at
// all. For example, HexHeld builds a record with the text "1F", expects the single call "enter hex
// '' '1F'" and then finds "answer" in the record. The drive rows at the end depart from this
// pattern.
const DialogCase kDialogCases[] = {
    {"PauseHeld", ID_REQ_PAUSE, Target::Held, [] { return std::make_shared<RequestRecord>(); }, {"pause"}, {}},
    {"PauseWakeUp", ID_REQ_PAUSE, Target::WakeUp, [] { return std::make_shared<RequestRecord>(); }, {"wake"}, {}},
    {"PauseNotHeld", ID_REQ_PAUSE, Target::NotHeld, [] { return std::make_shared<RequestRecord>(); }, {}, {}},
    {"StringHeld", ID_REQ_INPUT_STRING, Target::Held, inputString, {"enter string 'Name?' 'initial'"},
     expect<InputStringRecord>([](InputStringRecord& r) {
       EXPECT_EQ(r.text, "answer");
       EXPECT_FALSE(r.cancelled);
     })},
    // Not acted upon: the empty text, the cancel flag as it came.
    {"StringWakeUp", ID_REQ_INPUT_STRING, Target::WakeUp, inputString, {"wake"},
     expect<InputStringRecord>([](InputStringRecord& r) {
       EXPECT_EQ(r.text, "");
       EXPECT_TRUE(r.cancelled);
     })},
    {"StringNotHeld", ID_REQ_INPUT_STRING, Target::NotHeld, inputString, {},
     expect<InputStringRecord>([](InputStringRecord& r) {
       EXPECT_EQ(r.text, "");
       EXPECT_TRUE(r.cancelled);
     })},
    {"HexHeld", ID_REQ_INPUT_HEX, Target::Held, inputNumber, {"enter hex '' '1F'"},
     expect<InputNumberRecord>([](InputNumberRecord& r) { EXPECT_EQ(r.text, "answer"); })},
    {"DecimalHeld", ID_REQ_INPUT_DECIMAL, Target::Held, inputNumber, {"enter decimal '' '1F'"},
     expect<InputNumberRecord>([](InputNumberRecord& r) { EXPECT_EQ(r.text, "answer"); })},
    {"DecimalWakeUp", ID_REQ_INPUT_DECIMAL, Target::WakeUp, inputNumber, {"wake"},
     expect<InputNumberRecord>([](InputNumberRecord& r) { EXPECT_EQ(r.text, ""); })},
    {"FileNameHeld", ID_REQ_SELECT_FILE_NAME, Target::Held, selectFile, {"file name 'Open' '*.qx' 'a.qx'"},
     expect<SelectFileRecord>([](SelectFileRecord& r) { EXPECT_EQ(r.fileName, "answer"); })},
    {"FilePathHeld", ID_REQ_SELECT_FILE_PATH, Target::Held, selectFile, {"file path 'Open' '*.qx' 'a.qx'"},
     expect<SelectFileRecord>([](SelectFileRecord& r) { EXPECT_EQ(r.fileName, "answer"); })},
    {"FilePathNotHeld", ID_REQ_SELECT_FILE_PATH, Target::NotHeld, selectFile, {},
     expect<SelectFileRecord>([](SelectFileRecord& r) { EXPECT_EQ(r.fileName, ""); })},
    {"DirectoryHeld", ID_REQ_SELECT_DIRECTORY, Target::Held, selectDirectory, {"directory 'Folder' '/tmp'"},
     expect<SelectDirectoryRecord>([](SelectDirectoryRecord& r) { EXPECT_EQ(r.path, "answer"); })},
    {"DirectoryWakeUp", ID_REQ_SELECT_DIRECTORY, Target::WakeUp, selectDirectory, {"wake"},
     expect<SelectDirectoryRecord>([](SelectDirectoryRecord& r) { EXPECT_EQ(r.path, ""); })},
    // The drive dialog neither holds the session nor looks at -1.
    {"DrivesWakeUp", ID_REQ_SELECT_DRIVES, Target::WakeUp, selectDrives, {"drives '1' 'old.bin' 1 '*.bin'"},
     expect<SelectDrivesRecord>([](SelectDrivesRecord& r) {
       EXPECT_EQ(r.driveList, "0,2");
       EXPECT_EQ(r.fileName, "fw.bin");
     })},
    {"DrivesNotHeld", ID_REQ_SELECT_DRIVES, Target::NotHeld, selectDrives, {"drives '1' 'old.bin' 1 '*.bin'"}, {}},
};

// A fixture of its own because TEST_P needs the parameter interface, while the remaining tests use
// the base fixture with TEST_F.
class DialogRequests : public RequestDispatcherTest, public testing::WithParamInterface<DialogCase> {};

TEST_P(DialogRequests, ShowOrSkipAndAlwaysAnswer) {
  const DialogCase& c = GetParam();
  const int session = c.target == Target::Held ? session_ : c.target == Target::WakeUp ? -1 : kUnknownSession;
  const auto record = dispatch(c.request, session, c.record());
  EXPECT_EQ(host_.calls, c.calls);
  // Checked for skipped requests too: a worker waits for its record, so a request that shows
  // nothing still has to be posted.
  EXPECT_TRUE(record->posted());
  if (c.check) c.check(*record);
}

// The row's name becomes part of the test's name, so gtest requires it to be unique in the table
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, DialogRequests, testing::ValuesIn(kDialogCases),
                         [](const testing::TestParamInfo<DialogCase>& info) { return info.param.name; });

TEST_F(RequestDispatcherTest, CancelledDialogsGiveTheEmptyTextAndTheCancelFlag) {
  host_.answer = std::nullopt;
  auto text = std::static_pointer_cast<InputStringRecord>(inputString());
  // Cleared against the factory's preset, so the true expected below can only have been written by
  // the dispatcher.
  text->cancelled = false;
  dispatch(ID_REQ_INPUT_STRING, session_, text);
  EXPECT_EQ(text->text, "");
  EXPECT_TRUE(text->cancelled);
  auto file = std::static_pointer_cast<SelectFileRecord>(selectFile());
  dispatch(ID_REQ_SELECT_FILE_NAME, session_, file);
  EXPECT_EQ(file->fileName, "");
}

// A worker that gave up while the dialog showed (its session stopped) finds its
// record as it left it.
TEST_F(RequestDispatcherTest, NoAnswerIsWrittenForAWorkerThatGaveUp) {
  std::shared_ptr<RequestRecord> current;
  // Captures current by reference, so one hook serves both dialogs: it abandons whichever record
  // was assigned last. The failure of an ASSERT inside the lambda leaves only the lambda, not the
  // test.
  host_.duringDialog = [&] { ASSERT_TRUE(current->abandon()); };
  auto text = std::static_pointer_cast<InputStringRecord>(inputString());
  current = text;
  dispatch(ID_REQ_INPUT_STRING, session_, text);
  EXPECT_EQ(text->text, "initial");
  EXPECT_TRUE(text->cancelled);
  auto drives = std::static_pointer_cast<SelectDrivesRecord>(selectDrives());
  current = drives;
  dispatch(ID_REQ_SELECT_DRIVES, session_, drives);
  // The fake wrote "0,2" through its reference parameter, yet the record still says "1". The
  // dialog therefore has to work on copies that are stored only if the worker is still waiting.
  EXPECT_EQ(drives->driveList, "1");
}

// ---------------------------------------------------------------------------------
// Requests answered later or in their own order

TEST_F(RequestDispatcherTest, ButtonDialogIsLeftToAnswerItself) {
  auto record = std::make_shared<ButtonDialogRecord>();
  record->text = "Title,Yes,No";
  dispatch(ID_REQ_BUTTON_DIALOG, session_, record);
  EXPECT_EQ(host_.calls, std::vector<std::string>{"buttons 'Title,Yes,No'"});
  // Not posted after dispatch returned: the answer is left to the dialog, and the fake host gives
  // none.
  EXPECT_FALSE(record->posted());
  // Without its record it is answered as it came.
  const auto plain = dispatch(ID_REQ_BUTTON_DIALOG, session_, std::make_shared<RequestRecord>());
  EXPECT_TRUE(plain->posted());
}

// The plain start has no record, as nobody waits for it: the command line comes in the event's
// text and a failure shows as a global message. The waited start carries its command line in the
// record and reports back through the exit code.
TEST_F(RequestDispatcherTest, ProgramsStartUnlessSessionMinusOneAndTheWaitedOneAnswersItsExitCode) {
  dispatch(ID_REQ_RUN_PROGRAM, session_, std::shared_ptr<RequestRecord>(), "ls -l");
  dispatch(ID_REQ_RUN_PROGRAM, -1, std::shared_ptr<RequestRecord>(), "ls");
  host_.programStarts = false;
  dispatch(ID_REQ_RUN_PROGRAM, session_, std::shared_ptr<RequestRecord>(), "missing");
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"start 'ls -l'", "wake", "start 'missing'",
                                                   "message 'Can't start program: missing\n'"}));

  struct Case {
    int session;
    bool starts;
    std::int32_t exitCode;
    std::size_t calls;
  };
  // The host's program ends with 7. A start that succeeds gives 7 after one host call, a failed
  // one gives -1 after two calls, session -1 gives 0 with one call, and an unknown session gives 0
  // without any call.
  for (const Case c : {Case{session_, true, 7, 1}, Case{session_, false, -1, 2}, Case{-1, true, 0, 1},
                       Case{kUnknownSession, true, 0, 0}}) {
    // All rows run in the same fixture, so the calls of the previous row must go before the size
    // is compared.
    host_.calls.clear();
    host_.programStarts = c.starts;
    auto record = std::make_shared<RunProgramWaitRecord>();
    record->commandLine = "make";
    dispatch(ID_REQ_RUN_PROGRAM_WAIT, c.session, record);
    EXPECT_TRUE(record->posted());
    EXPECT_EQ(record->exitCode, c.exitCode) << c.session;
    EXPECT_EQ(host_.calls.size(), c.calls) << c.session;
  }
}

TEST_F(RequestDispatcherTest, QuitStoresTheCodeAnswersThenStopsTheSessionsAndClosesTheWindow) {
  auto record = std::make_shared<QuitRecord>();
  record->exitCode = 3;
  dispatch(ID_REQ_QUIT, session_, record);
  EXPECT_TRUE(record->posted());
  // The list fixes the order: the exit code is stored before the window closes, and the text of
  // the last entry shows that session 0 no longer had a running worker at that moment.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"exit code 3", "close window, sessions stopped"}));
}

// The end of the command-line script's session ends an unattended run, with the
// exit code the script left, even when the auto-exit quit never ran.
TEST_F(RequestDispatcherTest, EndOfTheCommandLineSessionEndsOnlyAnUnattendedRun) {
  ConsoleConfig unattended;
  unattended.scriptMode = 2;
  // A second dispatcher on the same manager and host, this time with a configuration. dispatcher_
  // was built without one, so the two differ in nothing but whether the run counts as unattended.
  RequestDispatcher dispatcher(*sessions_.manager, host_, &unattended);
  ConsoleEvent ended;
  ended.id = ID_SESSION_ENDED;
  ended.number = 4;
  // Other session ids go to the dispatcher that has the configuration, so the id alone keeps it
  // from acting. The step after the loop is the reverse: the right id, but no configuration. None
  // of the three events may reach the host.
  for (const std::int32_t session : {kCommandLineSession + 1, kWakeUpSessionId}) {
    ended.sessionId = session;
    dispatcher.dispatch(ended);
  }
  ended.sessionId = kCommandLineSession;
  dispatcher_.dispatch(ended);  // not unattended
  EXPECT_TRUE(host_.calls.empty());
  dispatcher.dispatch(ended);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"exit code 4", "close window, sessions stopped"}));
}

TEST_F(RequestDispatcherTest, NewSessionIsSelectedOnlyWhenItStarted) {
  auto record = std::make_shared<NewSessionRecord>();
  dispatch(ID_REQ_NEW_SESSION, session_, record);
  // Copied out before the same record is dispatched again and receives the second id. The ids are
  // read from the record because the expected calls are built from them.
  const int first = static_cast<int>(record->newSession);
  EXPECT_NE(first, session_);
  host_.startResult = SESSION_START_FAILED;
  dispatch(ID_REQ_NEW_SESSION, session_, record);
  const int second = static_cast<int>(record->newSession);
  EXPECT_TRUE(record->posted());
  const std::string a = std::to_string(first);
  const std::string b = std::to_string(second);
  // The failed start still leaves a row and a reported id for the second session. What is missing
  // is its "select" entry, so the selection stays with the first.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"row " + a, "start session " + a, "select " + a, "row " + b,
                                                   "start session " + b}));
}

// ---------------------------------------------------------------------------------
// Information lists, other sessions, the answers of windows this build lacks

TEST_F(RequestDispatcherTest, InformationListsChangeWhileHeldAndTheGridFollows) {
  auto add = std::make_shared<AddInfoItemRecord>();
  add->text = "count";
  add->list = 2;
  dispatch(ID_REQ_ADD_INFO_ITEM, session_, add);
  ASSERT_EQ(sessions_.manager->infoList(session_, 2)->size(), 1U);
  dispatch(ID_REQ_ADD_INFO_ITEM, kUnknownSession, add);
  dispatch(ID_REQ_ADD_INFO_ITEM, -1, add);
  // One entry for three requests: the unknown session and -1 change no list, so the grid is not
  // refreshed for them, and unlike the dialogs -1 does not give a "wake" here.
  EXPECT_EQ(host_.calls, std::vector<std::string>{"refresh"});

  auto remove = std::make_shared<RemoveInfoItemRecord>();
  remove->list = 2;
  // Neither record sets a key, and the defaults match each other, so the removal finds the item
  // added above.
  dispatch(ID_REQ_REMOVE_INFO_ITEM, session_, remove);
  EXPECT_TRUE(sessions_.manager->infoList(session_, 2)->empty());

  // The grid follows a clear in every case.
  host_.calls.clear();
  dispatch(ID_REQ_ADD_INFO_ITEM, session_, add);
  auto clear = std::make_shared<ClearInfoListRecord>();
  clear->list = 2;
  for (int session : {kUnknownSession, -1, session_}) dispatch(ID_REQ_CLEAR_INFO_LIST, session, clear);
  EXPECT_TRUE(sessions_.manager->infoList(session_, 2)->empty());
  // In order: the new add refreshes, the clear for the unknown session refreshes, the clear for -1
  // gives "wake" and then "refresh", and the clear for session_ refreshes. Only the last of them
  // emptied the list.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"refresh", "refresh", "wake", "refresh", "refresh"}));
  // The element type is spelled out because the three pointers have different types, from which a
  // plain braced list could not deduce a common one.
  for (const auto& record : std::initializer_list<std::shared_ptr<RequestRecord>>{add, remove, clear})
    EXPECT_TRUE(record->posted());
}

TEST_F(RequestDispatcherTest, OperationsOnOtherSessionsNameTheirTargetInTheRecord) {
  const int other = sessions_.newSession();
  ASSERT_TRUE(sessions_.waitIdle(other));
  ASSERT_TRUE(sessions_.runCommand(other, "int32 v[2]"));
  ASSERT_TRUE(sessions_.runCommand(other, "v[1] = 9; statuscode = 4"));

  auto busy = std::make_shared<SessionBusyRecord>();
  busy->session = static_cast<std::uint32_t>(other);
  // Preset to the opposite of the expected answer, so the false below must have been written by
  // the dispatcher.
  busy->busy = true;
  dispatch(ID_REQ_IS_SESSION_BUSY, -1, busy);  // the requesting session does not matter
  EXPECT_FALSE(busy->busy);

  auto context = std::make_shared<ContextValueRecord>();
  context->session = static_cast<std::uint32_t>(other);
  dispatch(ID_REQ_CONTEXT_VALUE, session_, context);
  EXPECT_EQ(context->value, 4);

  auto query = std::make_shared<QueryVariableRecord>();
  query->session = static_cast<std::uint32_t>(other);
  query->name = "v";
  dispatch(ID_REQ_QUERY_VARIABLE, session_, query);
  ASSERT_TRUE(query->found);
  EXPECT_EQ(query->byteSize, 8);
  ASSERT_EQ(query->bytes.size(), 8U);
  // Two int32 elements take 8 bytes, and v[1] begins at offset 4. Its lowest byte comes first in
  // memory, so the 9 is found at index 4.
  EXPECT_EQ(query->bytes[4], 9);
  // The record is used again with found still true from the first query, so a name that does not
  // exist has to reset the flag.
  query->name = "missing";
  dispatch(ID_REQ_QUERY_VARIABLE, session_, query);
  EXPECT_FALSE(query->found);

  auto row = std::make_shared<SessionRecord>();
  row->session = static_cast<std::uint32_t>(other);
  dispatch(ID_REQ_SELECT_SESSION_ROW, session_, row);

  // Queued in the target: it runs there later.
  auto execute = std::make_shared<SessionTextRecord>();
  execute->session = static_cast<std::uint32_t>(other);
  execute->text = "statuscode = 5";
  dispatch(ID_REQ_EXECUTE_IN_SESSION, session_, execute);
  // Read before the wait, while the queued text is still the target's current command. It has
  // gained a semicolon on the way. Only after waitIdle has the command run and statuscode become
  // 5.
  EXPECT_EQ(sessions_.manager->currentCommand(other), "statuscode = 5;");
  ASSERT_TRUE(sessions_.waitIdle(other));
  EXPECT_EQ(sessions_.manager->contextValue(other), 5);
  execute->text = "nothing.qx";
  dispatch(ID_REQ_RUN_SCRIPT_IN_SESSION, session_, execute);
  EXPECT_EQ(sessions_.manager->currentCommand(other), "run nothing.qx;");
  ASSERT_TRUE(sessions_.waitIdle(other));

  auto close = std::make_shared<CloseSessionRecord>();
  close->session = static_cast<std::uint32_t>(other);
  dispatch(ID_REQ_CLOSE_SESSION, session_, close);
  EXPECT_TRUE(close->removed);
  close->session = static_cast<std::uint32_t>(session_);  // the last one stays
  dispatch(ID_REQ_CLOSE_SESSION, session_, close);
  EXPECT_FALSE(close->removed);
  // Selecting a row and closing are the only operations here that involve the window. The refused
  // close of the last session is listed as well, since the host is asked and answers false.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"select " + std::to_string(other), "close " + std::to_string(other),
                                                   "close " + std::to_string(session_)}));
  for (const auto& record : std::initializer_list<std::shared_ptr<RequestRecord>>{busy, context, query, row, execute,
                                                                                  close})
    EXPECT_TRUE(record->posted());
}

TEST_F(RequestDispatcherTest, RequestsWithoutAWindowInThisBuildAreAnsweredAsTheyCame) {
  auto line = std::make_shared<DebugLineRecord>();
  line->action = DEBUG_LINE_STOP;
  dispatch(ID_REQ_DEBUG_LINE, session_, line);
  EXPECT_EQ(line->action, DEBUG_LINE_RUN_ON);  // no debugger: the line runs on
  auto buffer = std::make_shared<ShowBufferRecord>();
  // Answered at once even though the record asks to wait: with no buffer views attached, no window
  // exists that could post it later.
  buffer->wait = true;
  dispatch(ID_REQ_SHOW_BUFFER, session_, buffer);
  std::vector<std::shared_ptr<RequestRecord>> others;
  // The braces turn the enumerators into int, so the list has one element type together with the
  // plain numbers. Ids that the dispatcher has no handling for must be posted too, or their
  // workers would wait on.
  for (const int id : {int{ID_REQ_DEBUG_CALL}, int{ID_REQ_DEBUG_RETURN}, int{ID_REQ_DEBUG_TEXT}, 247, 1000})
    others.push_back(dispatch(id, session_, std::make_shared<RequestRecord>()));
  // A record of another type than the request's is answered untouched.
  auto wrong = std::make_shared<SessionRecord>();
  others.push_back(dispatch(ID_REQ_CONTEXT_VALUE, session_, wrong));
  others.push_back(dispatch(ID_REQ_SHOW_HELP, 1, std::make_shared<RequestRecord>()));
  EXPECT_TRUE(line->posted());
  EXPECT_TRUE(buffer->posted());
  for (const auto& record : others) EXPECT_TRUE(record->posted());
  EXPECT_EQ(host_.calls, std::vector<std::string>{"help"});
}

// With the debugger and buffer windows of the program attached: a session without a
// debugger window has its lines run on at once, and a buffer request opens a window
// on the script's buffer and the session's own, which answers the waiting form.
TEST_F(RequestDispatcherTest, DebuggerAndBufferWindowsTakeTheirRequests) {
  // Refuses to open a window, which makes the session one without a debugger window although a
  // debugger is attached.
  struct NoWindows : DebuggerHost {
    DebuggerWindow* openDebuggerWindow(CInterfaceContainerImpl&, int) override { return nullptr; }
  } noWindows;
  DebuggerHookup debugger(*sessions_.manager, noWindows);
  BufferViews views(*sessions_.manager);
  dispatcher_.setDebugger(&debugger);
  dispatcher_.setBufferViews(&views);
  ASSERT_TRUE(sessions_.runCommand(session_, "uint8 b[16]"));

  auto line = std::make_shared<DebugLineRecord>();
  line->action = DEBUG_LINE_STOP;
  dispatch(ID_REQ_DEBUG_LINE, session_, line);
  EXPECT_TRUE(line->posted());
  EXPECT_EQ(line->action, DEBUG_LINE_RUN_ON);

  auto buffer = std::make_shared<ShowBufferRecord>();
  buffer->name = "b";
  buffer->wait = true;
  dispatch(ID_REQ_SHOW_BUFFER, session_, buffer);
  EXPECT_FALSE(buffer->posted());  // the window answers when it closes
  auto noWait = std::make_shared<ShowBufferRecord>();
  noWait->name = "b";
  dispatch(ID_REQ_SHOW_BUFFER, -1, noWait);
  EXPECT_TRUE(noWait->posted());
  ASSERT_EQ(host_.calls.size(), 2U);
  // Searching backwards from position 0 is a test for the beginning of the text. The blank after
  // "b" demands a second buffer name: with b alone the text would read ": b, waiting" and not
  // match.
  EXPECT_EQ(host_.calls[0].rfind("buffers of " + std::to_string(session_) + ": b ", 0), 0U) << host_.calls[0];
  EXPECT_NE(host_.calls[0].find(", waiting"), std::string::npos);
  EXPECT_EQ(host_.calls[1], "wake");
  // Posts the waiting record in place of the window, which the fake host only recorded and never
  // opened.
  buffer->post();
  // dispatcher_ belongs to the fixture and outlives the two local objects, so it must let go of
  // their addresses before they are destroyed at the end of the test.
  dispatcher_.setDebugger(nullptr);
  dispatcher_.setBufferViews(nullptr);
}

}  // namespace
