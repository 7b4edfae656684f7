// Scripts that ask the user: the dialog opens, the simulated user types or clicks,
// and the script prints what it got.
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <algorithm>
#include <functional>
#include <unistd.h>

#include "console/gui/ButtonDlg.h"
#include "console/gui/DriveSelectDlg.h"
#include "console/app/tests/FrameTestSupport.h"
#include "console/gui/HexTextControl.h"
#include "console/core/RequestRecord.h"
#include "console/gui/ScriptStatusPanel.h"
#include "console/gui/wxHexEntryDialog.h"

namespace {

using frame_test::MainWindowTest;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Walks the toolkit's list of top-level windows and returns the first one that is a Dialog and is
// shown, or null when there is none. A hidden dialog that has not been destroyed yet is passed
// over, so polling for null also notices a dialog that was merely hidden.
template <class Dialog>
Dialog* findDialog() {
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* dialog = dynamic_cast<Dialog*>(window); dialog != nullptr && dialog->IsShown()) return dialog;
  return nullptr;
}

// Moves the pointer onto a window and clicks it, as a user would.
void click(wxWindow* window) {
  wxUIActionSimulator simulator;
  simulator.MouseMove(window->GetScreenRect().GetPosition() + wxPoint(window->GetSize().x / 2, window->GetSize().y / 2));
  // Lets the pointer motion be handled before the button goes down. The IfNeeded form matters
  // because clicks are also sent from timer handlers, possibly inside another yield, where a plain
  // nested wxYield would be reported as an error.
  wxYieldIfNeeded();
  simulator.MouseClick();
}

// Points at a field, waits for the focus to be there and types into it.
bool typeInto(wxWindow* field, const char* text) {
  wxUIActionSimulator simulator;
  simulator.MouseMove(field->GetScreenRect().GetPosition() + wxPoint(10, field->GetSize().y / 2));
  field->SetFocus();
  // Simulated keys go to whatever window has the focus, so nothing is typed until the field has
  // it. If the focus never arrives the result is false and the text is not sent.
  if (!gui_test::pumpUntil([&] { return wxWindow::FindFocus() == field; })) return false;
  simulator.Text(text);
  return true;
}

// Gives null when the id is absent or belongs to something other than a wxButton. The callers hand
// the result straight to click, which dereferences it, so the id has to exist in the dialog.
wxButton* buttonWithId(wxWindow* parent, int id) { return dynamic_cast<wxButton*>(parent->FindWindow(id)); }

// Offers two ways to drive a script. runScriptDriving waits for the script while a timer callback
// operates its dialogs, which suits modal ones. startScript leaves the script running so that the
// test body itself can operate a dialog, as the ButtonBox tests do; such a test then follows
// progress with waitForLine or waitReady.
class DialogTest : public MainWindowTest {
 protected:
  // Runs a script while `step` is called every 100 ms, also inside the modal loops of
  // the dialogs the script opens. `step` acts once it finds what it waits for.
  bool runScriptDriving(const std::string& name, const std::string& text, std::function<void()> step) {
    wxTimer timer;
    bool busy = false;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      // A step pumps events while it waits, so the timer can fire again before the step has
      // returned. Without this guard a nested call would act on the same dialog a second time.
      if (busy) return;
      busy = true;
      step();
      busy = false;
    });
    timer.Start(100);
    // Dialogs open and close inside this call, because it pumps events until the session waits for
    // a command again. Its result says whether that happened in time, not whether the step found
    // its dialog, so the tests also check what the step recorded.
    const bool done = runScript(name, text);
    timer.Stop();
    return done;
  }
  // Starts a script and returns at once.
  void startScript(const std::string& name, const std::string& text) {
    frame->submitPromptLine("run " + writeScript(name, text));
  }
  // Returns the whole session text even when the wait of up to ten seconds runs out, so a failed
  // expectation can show what did arrive. The search covers earlier output too: a part that is
  // already there ends the wait at once.
  std::string waitForLine(const std::string& part) {
    gui_test::pumpUntil([&] { return contains(sessionText(), part); }, std::chrono::milliseconds(10000));
    return sessionText();
  }
};

TEST_F(DialogTest, TextEntryReturnsTheTypedText) {
  std::string caption, message;
  bool typed = false;
  ASSERT_TRUE(runScriptDriving("input.qx",
                               "char name[32];\nstrcpy(name, \"old\");\nuint32 rc = input(name, \"Your name?\");\n"
                               "printf(\"rc %d [%s]\\n\", rc, name);\n",
                               [&] {
                                 auto* dialog = findDialog<wxTextEntryDialog>();
                                 // Ticks before the dialog opens, and ticks after the text went in
                                 // while the dialog is still closing, do nothing.
                                 if (dialog == nullptr || typed) return;
                                 caption = dialog->GetTitle().ToStdString();
                                 // The labels are joined, so the later comparison with the bare
                                 // question also shows that the dialog has no further static text.
                                 for (wxWindow* child : dialog->GetChildren())
                                   if (auto* label = dynamic_cast<wxStaticText*>(child))
                                     message += label->GetLabel().ToStdString();
                                 // The script fills name with "old" before the call. Clearing the
                                 // entry makes the expected result exactly "hello", whatever the
                                 // dialog started with.
                                 dialog->SetValue("");
                                 wxWindow* field = dialog->FindWindow(3000);  // the entry field
                                 typed = typeInto(field != nullptr ? field : dialog, "hello");
                                 // Return is held back until the five letters have shown up in the
                                 // entry, so the dialog is not confirmed with part of the text.
                                 gui_test::pumpUntil([&] { return dialog->GetValue() == "hello"; });
                                 wxUIActionSimulator().Char(WXK_RETURN);
                               }));
  EXPECT_EQ(caption, "Input");
  EXPECT_EQ(message, "Your name?");
  // A confirmed dialog gives rc 1, and the script's own buffer now holds the typed text in place
  // of "old".
  EXPECT_TRUE(contains(waitForLine("rc "), "rc 1 [hello]")) << sessionText();
}

TEST_F(DialogTest, HexEntryTakesHexDigitsOnly) {
  std::string shown, prefix, afterTyping;
  bool typed = false;
  ASSERT_TRUE(runScriptDriving("hex.qx",
                               "uint32 v = 0x10;\nuint32 rc = inputhex(&v);\nprintf(\"rc %d v 0x%X\\n\", rc, v);\n",
                               [&] {
                                 auto* dialog = findDialog<wxHexEntryDialog>();
                                 if (dialog == nullptr || typed) return;
                                 HexTextControl* field = dialog->textControl();
                                 shown = field->GetValue().ToStdString();
                                 // The "0x" is a label beside the field, not part of its value,
                                 // which is why the value 0x10 shows as "10". The label is found
                                 // as the sibling just before the field, so this depends on the
                                 // order in which the dialog creates them.
                                 if (auto* label = dynamic_cast<wxStaticText*>(field->GetPrevSibling()))
                                   prefix = label->GetLabel().ToStdString();
                                 // The initial text is selected: the first accepted key replaces it.
                                 typed = typeInto(field, "Z!1a#Gb");
                                 wxUIActionSimulator simulator;
                                 // Of "Z!1a#Gb" the field keeps "1ab". Backspace removes the b,
                                 // and the F typed next gives "1aF", so editing keys work and the
                                 // case stays as typed.
                                 simulator.Char(WXK_BACK);
                                 simulator.Text("F");
                                 gui_test::pumpUntil([&] { return field->GetValue() == "1aF"; });
                                 afterTyping = field->GetValue().ToStdString();
                                 simulator.Char(WXK_RETURN);
                               }));
  EXPECT_EQ(shown, "10");
  EXPECT_EQ(prefix, "0x");
  EXPECT_EQ(afterTyping, "1aF");
  // The accepted text "1aF" is read as hexadecimal, and %X prints it in capitals as 1AF.
  EXPECT_TRUE(contains(waitForLine("rc "), "rc 1 v 0x1AF")) << sessionText() << "|" << globalText();
}

TEST_F(DialogTest, HexEntryPastesOnlyHexDigits) {
  std::string afterPaste;
  bool pasted = false;
  ASSERT_TRUE(runScriptDriving("paste.qx",
                               "uint32 v = 5;\nuint32 rc = inputhex(&v);\nprintf(\"rc %d v 0x%X\\n\", rc, v);\n",
                               [&] {
                                 auto* dialog = findDialog<wxHexEntryDialog>();
                                 if (dialog == nullptr || pasted) return;
                                 pasted = true;
                                 if (wxTheClipboard->Open()) {
                                   // The clipboard takes ownership of the data object, so it is
                                   // not deleted here.
                                   wxTheClipboard->SetData(new wxTextDataObject("0xZZ12g!"));
                                   wxTheClipboard->Close();
                                 }
                                 HexTextControl* field = dialog->textControl();
                                 // Typing an empty text sends no keys; the call is used to give
                                 // the field the focus, which the paste shortcut needs.
                                 typeInto(field, "");
                                 wxUIActionSimulator simulator;
                                 simulator.Char('v', wxMOD_CONTROL);
                                 // Pasted text is filtered character by character: "0xZZ12g!"
                                 // leaves 0, 1 and 2. A leading 0x gets no special treatment, so
                                 // its zero stays and its x is dropped.
                                 gui_test::pumpUntil([&] { return field->GetValue() == "012"; });
                                 afterPaste = field->GetValue().ToStdString();
                                 simulator.Char(WXK_RETURN);
                               }));
  EXPECT_EQ(afterPaste, "012");
  EXPECT_TRUE(contains(waitForLine("rc "), "rc 1 v 0x12")) << sessionText();
}

TEST_F(DialogTest, DecimalEntrySwallowsLettersAndCancelLeavesTheValue) {
  std::string afterTyping, message;
  int step = 0;
  ASSERT_TRUE(runScriptDriving(
      "dec.qx",
      "uint32 v = 7;\nuint32 rc = inputdec(&v);\nprintf(\"first rc %d v %d\\n\", rc, v);\n"
      "rc = inputhex(&v);\nprintf(\"second rc %d v %d\\n\", rc, v);\n",
      [&] {
        auto* dialog = findDialog<wxHexEntryDialog>();
        if (dialog == nullptr) return;
        // Mode 1 is the decimal dialog and mode 0 the hexadecimal one. Checking the mode along
        // with the step keeps a tick from taking the first dialog, still closing, for the second.
        if (step == 0 && dialog->mode() == 1) {
          step = 1;
          // The message must be the dialog's second child and a static text, since the result of
          // the cast is used without a check. A change in the order of the controls has to be
          // followed here.
          message = dynamic_cast<wxStaticText*>(dialog->GetChildren()[1])->GetLabel().ToStdString();
          HexTextControl* field = dialog->textControl();
          typeInto(field, "4aF+2");
          // Of "4aF+2" the digits 4 and 2 remain. The letters a and F, which the hexadecimal
          // dialog would take, are dropped in this mode.
          gui_test::pumpUntil([&] { return field->GetValue() == "42"; });
          afterTyping = field->GetValue().ToStdString();
          wxUIActionSimulator().Char(WXK_RETURN);
        } else if (step == 1 && dialog->mode() == 0) {
          step = 2;
          click(buttonWithId(dialog, wxID_CANCEL));
        }
      }));
  EXPECT_EQ(message, "Input a decimal value");
  EXPECT_EQ(afterTyping, "42");
  const std::string text = waitForLine("second rc");
  EXPECT_TRUE(contains(text, "first rc 1 v 42")) << text;
  // Cancel gives rc 0 and leaves v at the 42 that the first dialog stored.
  EXPECT_TRUE(contains(text, "second rc 0 v 42")) << text;
}

TEST_F(DialogTest, PauseWaitsForOk) {
  // Has to exist before the script starts, because it learns of the box through a modal hook that
  // it registers on construction.
  frame_test::PauseBoxAnswerer pauseBox;
  bool waited = false;  // the box is up after "before" and before "after"
  // Runs inside the box's modal loop just before Return is sent, the moment at which the script
  // must be stopped between its two prints.
  pauseBox.beforePress = [&] { waited = contains(sessionText(), "before") && !contains(sessionText(), "after"); };
  ASSERT_TRUE(runScript("pause.qx", "printf(\"before\\n\");\npause();\nprintf(\"after\\n\");\n"));
  EXPECT_EQ(pauseBox.answered(), 1);
  EXPECT_TRUE(waited);
  EXPECT_TRUE(contains(waitForLine("after"), "before\nafter")) << sessionText();
}

TEST_F(DialogTest, ButtonBoxAnswersTheButtonIndex) {
  // The script is only started, not waited for: runScript would not return while the script waits
  // for an answer that this test body has to give.
  startScript("buttons.qx",
              "uint32 choice = ButtonBox(\"Pick one,Alpha,Beta\");\nprintf(\"first %d\\n\", choice);\n"
              "choice = ButtonBox(\"Grid,a,b,c\");\nprintf(\"second %d\\n\", choice);\n"
              "choice = ButtonBox(\"Closed,x\");\nprintf(\"third %d\\n\", choice);\n");
  ASSERT_TRUE(gui_test::pumpUntil([] { return findDialog<ButtonDlg>() != nullptr; }, std::chrono::milliseconds(10000)));
  ButtonDlg* first = findDialog<ButtonDlg>();
  EXPECT_EQ(first->GetTitle(), "Pick one");
  EXPECT_EQ(first->GetSize(), wxSize(195, 170));
  // The text before the first comma is the title and the other items become buttons, with "Exit"
  // added at the end. "Pick one,Alpha,Beta" thus gives Alpha at 0, Beta at 1 and Exit at 2.
  ASSERT_EQ(first->buttons().size(), 3u);
  EXPECT_EQ(first->buttons()[2]->GetLabel(), "Exit");
  // The rest of the window stays usable while the dialog is open.
  EXPECT_TRUE(frame->IsEnabled());
  first->Move(300, 200);
  gui_test::pump();
  // The position is read back after events were handled because a window manager may not put the
  // window at exactly the requested point. The second dialog is compared with this actual
  // position.
  const wxPoint moved = first->GetPosition();
  click(first->buttons()[1]);  // "Beta"
  EXPECT_TRUE(contains(waitForLine("first"), "first 1")) << sessionText();

  // The script printed "first" before it asked again, so the dialog found here is the second one.
  ASSERT_TRUE(gui_test::pumpUntil([] { return findDialog<ButtonDlg>() != nullptr; }, std::chrono::milliseconds(10000)));
  ButtonDlg* second = findDialog<ButtonDlg>();
  EXPECT_EQ(second->GetSize(), wxSize(380, 130));
  EXPECT_EQ(second->columns(), 2);
  // "Grid,a,b,c" makes three buttons plus Exit, and these four fill two columns of two rows.
  EXPECT_EQ(second->rows(), 2);
  EXPECT_EQ(second->GetPosition(), moved) << "the next dialog opens where the last one was answered";
  ASSERT_EQ(second->buttons().size(), 4u);
  EXPECT_EQ(second->buttons()[3]->GetLabel(), "Exit");
  click(second->buttons()[3]);
  // Exit answers with its index like the other buttons, here 3.
  EXPECT_TRUE(contains(waitForLine("second"), "second 3")) << sessionText();

  ASSERT_TRUE(gui_test::pumpUntil([] { return findDialog<ButtonDlg>() != nullptr; }, std::chrono::milliseconds(10000)));
  findDialog<ButtonDlg>()->Close();  // as by the title bar
  // Closing without a button gives 4070, which cannot be mistaken for an index of the two buttons
  // in this dialog.
  EXPECT_TRUE(contains(waitForLine("third"), "third 4070")) << sessionText();
  // startScript did not wait for the script, so its end is awaited here.
  EXPECT_TRUE(waitReady(0));
}

TEST_F(DialogTest, ButtonBoxOfAStoppedSessionClosesItself) {
  ASSERT_TRUE(runScript("spawn.qx", "Spawn();\n"));
  ASSERT_TRUE(waitReady(1));
  const int asking = frame->currentSession();  // the new session is the current one now
  // The line goes to the prompt of the current session, so the spawned session asks while session
  // 0 stays idle. Session 0 also keeps the asking session from being the last one, which could not
  // be closed.
  startScript("stopped.qx", "uint32 choice = ButtonBox(\"Wait,a\");\nprintf(\"never %d\\n\", choice);\n");
  ASSERT_TRUE(gui_test::pumpUntil([] { return findDialog<ButtonDlg>() != nullptr; }, std::chrono::milliseconds(10000)));
  // The worker gives up its wait when its session is stopped; the dialog notices.
  ASSERT_TRUE(frame->closeSession(asking));
  EXPECT_TRUE(gui_test::pumpUntil([] { return findDialog<ButtonDlg>() == nullptr; }, std::chrono::milliseconds(10000)));
}

TEST_F(DialogTest, ButtonBoxOpenAtCloseIsAnswered) {
  // The test keeps its own share of the record, so the answer can still be read once the window is
  // gone.
  auto record = std::make_shared<ButtonDialogRecord>();
  record->text = "Left open,a";
  ConsoleEvent event;
  event.id = ID_REQ_BUTTON_DIALOG;
  event.record = record;
  frame->post(std::move(event));
  ASSERT_TRUE(gui_test::pumpUntil([] { return findDialog<ButtonDlg>() != nullptr; }));
  // The request stays unanswered while its dialog is open; this makes the later check on posted()
  // meaningful.
  EXPECT_FALSE(record->posted());
  frame->Close(true);
  // The window is closing for good, and a null pointer keeps TearDown from closing it again. The
  // pumping that follows gives the toolkit the chance to destroy it, as top-level windows are
  // deleted with a delay.
  frame = nullptr;
  gui_test::pump(3);
  EXPECT_TRUE(record->posted());
  EXPECT_EQ(record->choice, ButtonDlg::kGiveUpAnswer);
  EXPECT_EQ(record->text, "Left open,a");
  EXPECT_EQ(findDialog<ButtonDlg>(), nullptr);
}

// Session -1 only wakes the GUI, and a session that cannot be held gets no dialog:
// both are answered at once, their texts empty and their flags as they came.
TEST_F(DialogTest, RequestsOfNoSessionAreAnsweredWithoutADialog) {
  // Keeps the requests in the order sent, seven for each session: those of session -1 start at 0
  // and those of session 77 at 7. The checks below find each record by that offset, so a request
  // added to the loop shifts them.
  std::vector<std::shared_ptr<RequestRecord>> records;
  auto send = [&](int id, int session, std::shared_ptr<RequestRecord> record) {
    ConsoleEvent event;
    event.id = id;
    event.sessionId = session;
    event.record = record;
    frame->post(std::move(event));
    records.push_back(std::move(record));
  };
  for (int session : {-1, 77}) {
    auto text = std::make_shared<InputStringRecord>();
    text->text = "typed";
    send(ID_REQ_INPUT_STRING, session, text);
    auto hex = std::make_shared<InputNumberRecord>();
    hex->text = "1f";
    // Set to true here and left alone in the text record, so the checks can tell a flag that is
    // kept from one that is reset to either value.
    hex->cancelled = true;
    send(ID_REQ_INPUT_HEX, session, hex);
    auto file = std::make_shared<SelectFileRecord>();
    file->fileName = "name.txt";
    send(ID_REQ_SELECT_FILE_PATH, session, file);
    auto folder = std::make_shared<SelectDirectoryRecord>();
    folder->path = "/tmp";
    send(ID_REQ_SELECT_DIRECTORY, session, folder);
    send(ID_REQ_PAUSE, session, std::make_shared<RequestRecord>());
    auto buffer = std::make_shared<ShowBufferRecord>();
    buffer->wait = true;
    send(ID_REQ_SHOW_BUFFER, session, buffer);
    auto line = std::make_shared<DebugLineRecord>();
    line->action = 3;
    send(ID_REQ_DEBUG_LINE, session, line);
  }
  ASSERT_TRUE(gui_test::pumpUntil([&] {
    return std::all_of(records.begin(), records.end(), [](const auto& r) { return r->posted(); });
  }));
  // The pause and buffer records, at offsets 4 and 5, carry no result to compare; for them it is
  // enough that they were answered.
  for (std::size_t base : {0u, 7u}) {
    const auto text = std::dynamic_pointer_cast<InputStringRecord>(records[base]);
    EXPECT_EQ(text->text, "");
    EXPECT_FALSE(text->cancelled);
    const auto hex = std::dynamic_pointer_cast<InputNumberRecord>(records[base + 1]);
    EXPECT_EQ(hex->text, "");
    EXPECT_TRUE(hex->cancelled);
    EXPECT_EQ(std::dynamic_pointer_cast<SelectFileRecord>(records[base + 2])->fileName, "");
    EXPECT_EQ(std::dynamic_pointer_cast<SelectDirectoryRecord>(records[base + 3])->path, "");
    EXPECT_EQ(std::dynamic_pointer_cast<DebugLineRecord>(records[base + 6])->action, 0);
  }
}

// A quit that arrives while an entry dialog shows ends the dialog first; the window
// closes once the dialog's handler has returned.
TEST_F(DialogTest, QuitDuringAnEntryDialogEndsItThenCloses) {
  auto entry = std::make_shared<InputStringRecord>();
  entry->text = "before";
  auto quit = std::make_shared<QuitRecord>();
  quit->exitCode = 5;
  bool quitSent = false;
  wxTimer timer;
  // The quit has to come from a timer: the entry dialog's modal loop runs inside the pumping
  // below, and the test body does not get control back until that dialog has ended.
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (quitSent || findDialog<wxTextEntryDialog>() == nullptr) return;
    quitSent = true;
    ConsoleEvent event;
    event.id = ID_REQ_QUIT;
    event.record = quit;
    frame->post(std::move(event));
  });
  timer.Start(50);
  // The weak reference turns null when the window is destroyed, so the wait can watch for that
  // without touching a dangling pointer.
  wxWeakRef<MyFrame> alive(frame);
  ConsoleEvent event;
  event.id = ID_REQ_INPUT_STRING;
  event.record = entry;
  frame->post(std::move(event));
  ASSERT_TRUE(gui_test::pumpUntil([&] { return !alive; }, std::chrono::milliseconds(10000)));
  timer.Stop();
  frame = nullptr;
  EXPECT_TRUE(quit->posted());
  EXPECT_EQ(processExitCode(), 5);
  // The exit code belongs to the whole process, so the 5 is replaced before other tests run.
  setProcessExitCode(1);
  EXPECT_TRUE(entry->posted());
  // An entry dialog ended by the quit counts as cancelled, and its initial text "before" is not
  // handed back.
  EXPECT_TRUE(entry->cancelled);
  EXPECT_EQ(entry->text, "");
}

constexpr const char* kDriveDeclarations = "char drives[64];\nchar file[64];\n";
// This text passes through a format call, so %d takes the mode and each %% becomes the single %
// that the script's own printf needs. Both buffers are filled anew on each call, and the
// declarations stand apart so that one script can make several calls.
constexpr const char* kDriveCall =
    "strcpy(drives, \"Drives,disk0,,disk1,disk2\");\nstrcpy(file, \"Firmware,/tmp/fw.bin\");\n"
    "SelectDrivesBox(drives, file, %d, \"*.bin\");\nprintf(\"[%%s] [%%s]\\n\", drives, file);\n";

std::string driveCall(int mode) { return wxString::Format(kDriveCall, mode).ToStdString(); }

TEST_F(DialogTest, DriveSelectionGivesTheSelectedPositionsAndThePath) {
  std::string title, label;
  unsigned count = 0;
  bool hasFileButton = false;
  bool done = false;
  ASSERT_TRUE(runScriptDriving("drives.qx", kDriveDeclarations + driveCall(1), [&] {
    auto* dialog = findDialog<DriveSelectDlg>();
    if (dialog == nullptr || done) return;
    done = true;
    title = dialog->GetTitle().ToStdString();
    // The list text holds a title, three disks and one empty item between commas. The empty item
    // gets no row, so disk1 is at position 1 and disk2 at position 2.
    count = dialog->listBox()->GetCount();
    hasFileButton = dialog->FindWindow(DriveSelectDlg::ID_SELECT_FILE) != nullptr;
    dialog->listBox()->SetSelection(0);
    // The list allows several selections, so this adds to the first one instead of replacing it.
    // The script gets the positions as "0,2", not the names.
    dialog->listBox()->SetSelection(2);
    dialog->fileField()->SetValue("/tmp/new.bin");
    click(buttonWithId(dialog, DriveSelectDlg::ID_OK));
  }));
  EXPECT_EQ(title, "Drives");
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(hasFileButton);
  EXPECT_TRUE(contains(waitForLine("["), "[0,2] [/tmp/new.bin]")) << sessionText();
}

TEST_F(DialogTest, DriveSelectionSelectAllAndCancel) {
  int step = 0;
  bool hasField = true;
  // One script opens two dialogs: mode 0 has no file field, and mode 2 has the field but no button
  // for choosing a file. Mode 1, in the test above, has both.
  ASSERT_TRUE(runScriptDriving("drives0.qx", kDriveDeclarations + driveCall(0) + driveCall(2), [&] {
    auto* dialog = findDialog<DriveSelectDlg>();
    if (dialog == nullptr) return;
    if (step == 0) {
      step = 1;
      hasField = dialog->fileField() != nullptr;
      click(buttonWithId(dialog, DriveSelectDlg::ID_SELECT_ALL));
      // OK is pressed only after the last row shows as selected, so the click on the select-all
      // button has taken effect by then.
      gui_test::pumpUntil([&] { return dialog->listBox()->IsSelected(2); });
      click(buttonWithId(dialog, DriveSelectDlg::ID_OK));
    } else if (step == 1 && dialog->fileField() != nullptr) {
      step = 2;
      EXPECT_EQ(dialog->FindWindow(DriveSelectDlg::ID_SELECT_FILE), nullptr);
      dialog->listBox()->SetSelection(1);
      click(buttonWithId(dialog, DriveSelectDlg::ID_CANCEL));
    }
  }));
  EXPECT_FALSE(hasField);
  // "[Drives" can appear only in the second result, where Cancel leaves the original text in
  // place, so both lines are there once it is found.
  const std::string text = waitForLine("[Drives");
  // Without a file field the file buffer comes back as it went in, still with its "Firmware,"
  // part.
  EXPECT_TRUE(contains(text, "[0,1,2] [Firmware,/tmp/fw.bin]")) << text;
  EXPECT_TRUE(contains(text, "[Drives,disk0,,disk1,disk2] [Firmware,/tmp/fw.bin]")) << text;
}

// The toolkit's own choosers are no top-level windows of the list; the hook sees
// every modal dialog.
class ModalCatcher : public wxModalDialogHook {
 public:
  ModalCatcher() { Register(); }
  ~ModalCatcher() override { Unregister(); }
  int Enter(wxDialog* dialog) override {
    current = dialog;
    // wxID_NONE lets the dialog open normally. Another value would be taken as the dialog's result
    // and it would not be shown.
    return wxID_NONE;
  }
  void Exit(wxDialog* /*dialog*/) override { current = nullptr; }
  // Not owned; set while a dialog is modal, and cleared by the test's step as well once it has
  // dealt with the dialog.
  wxDialog* current = nullptr;
};

TEST_F(DialogTest, CancelledChoosersGiveTheEmptyText) {
  ModalCatcher catcher;
  std::vector<std::string> seen;
  ASSERT_TRUE(runScriptDriving("file.qx",
                               "char name[64];\nstrcpy(name, \"preset.txt\");\n"
                               "getfilename(name, \"Pick a file\", \"*.txt\");\nprintf(\"name [%s]\\n\", name);\n"
                               "strcpy(name, \"/tmp/preset.txt\");\n"
                               "getpath(name, \"Pick a path\");\nprintf(\"path [%s]\\n\", name);\n"
                               "strcpy(name, \"/tmp\");\n"
                               "getdirectory(name, \"Pick a folder\");\nprintf(\"folder [%s]\\n\", name);\n",
                               [&] {
                                 wxDialog* dialog = catcher.current;
                                 // The hook is called before the dialog's modal loop begins, so a
                                 // tick may see a dialog that EndModal cannot end yet. It is left
                                 // for a later tick.
                                 if (dialog == nullptr || !dialog->IsModal()) return;
                                 if (auto* file = dynamic_cast<wxFileDialog*>(dialog))
                                   seen.push_back(file->GetMessage().ToStdString());
                                 else if (auto* folder = dynamic_cast<wxDirDialog*>(dialog))
                                   seen.push_back(folder->GetMessage().ToStdString());
                                 // Cleared before the dialog ends, so a tick that comes while it
                                 // is closing does not record or end it twice.
                                 catcher.current = nullptr;
                                 dialog->EndModal(wxID_CANCEL);
                               }));
  EXPECT_EQ(seen, (std::vector<std::string>{"Pick a file", "Pick a path", "Pick a folder"}));
  const std::string text = waitForLine("folder [");
  // A cancelled chooser empties the buffer, so each preset name is gone. This differs from a
  // cancelled number entry, which keeps the old value.
  EXPECT_TRUE(contains(text, "name []\npath []\nfolder []")) << text;
}

TEST_F(DialogTest, ExecWaitsForTheProgramAndAexecDoesNot) {
  // The empty file serves to give a full path in the tests' own folder, from which the three
  // marker names are made.
  const std::string folder = writeScript("marker-dir.txt", "");
  const std::string waited = folder + ".waited";
  const std::string gate = folder + ".gate";
  const std::string async = folder + ".async";
  // A marker left from an earlier run would make the checks succeed, or open the gate, before the
  // programs have done anything.
  std::remove(waited.c_str());
  std::remove(gate.c_str());
  std::remove(async.c_str());
  // aexec's program waits for a gate the script opens after aexec returned.
  ASSERT_TRUE(runScript("exec.qx", "aexec(\"sh -c \\\"i=0; while [ ! -e " + gate + " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; touch " +
                                       async + "\\\"\");\nprintf(\"after aexec\\n\");\n"
                                       "exec(\"sh -c \\\"touch " + waited + "\\\"\");\n"
                                       "exec(\"touch " + gate + "\");\nprintf(\"after exec\\n\");\n"));
  // The gate opens only after the first print. If aexec waited for its program, the script would
  // be held for at least 600 turns of 0.05 s, or 30 s, and runScript would give up after ten.
  EXPECT_TRUE(contains(sessionText(), "after aexec\nafter exec")) << sessionText();
  EXPECT_EQ(access(waited.c_str(), F_OK), 0) << "exec returned before its program ended";
  // Nothing in the script waits for this program, so its marker may appear after the script has
  // ended and has to be polled for.
  EXPECT_TRUE(gui_test::pumpUntil([&] { return access(async.c_str(), F_OK) == 0; }, std::chrono::milliseconds(10000)));
  std::remove(waited.c_str());
  std::remove(gate.c_str());
  std::remove(async.c_str());
}

// The exit code comes back through the record while the GUI thread goes on.
TEST_F(DialogTest, RunProgramWaitAnswersTheExitCode) {
  const std::string gate = writeScript("gate-base.txt", "") + ".open";
  std::remove(gate.c_str());
  // Posts the request and returns the record at once; the caller watches posted() to learn when
  // the exit code is there.
  auto ask = [&](const std::string& line, int session = 0) {
    auto record = std::make_shared<RunProgramWaitRecord>();
    record->commandLine = line;
    ConsoleEvent event;
    event.id = ID_REQ_RUN_PROGRAM_WAIT;
    event.sessionId = session;
    event.record = record;
    frame->post(std::move(event));
    return record;
  };
  // Ends with 7 once the gate file exists. The limit of 600 turns makes the program end by itself
  // if the test stops before opening the gate.
  const auto gated = ask("sh -c \"i=0; while [ ! -e " + gate + " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; exit 7\"");
  const auto missing = ask("zkv-no-such-program-here");
  const auto wakeUp = ask("sh -c \"exit 9\"", -1);
  // Two later requests are answered while the first program is still held at its gate, which shows
  // that waiting for a program does not block the window's thread.
  ASSERT_TRUE(gui_test::pumpUntil([&] { return missing->posted() && wakeUp->posted(); }));
  // A program that cannot be started answers -1.
  EXPECT_EQ(missing->exitCode, -1);
  EXPECT_EQ(wakeUp->exitCode, 0) << "session -1 is not acted upon";
  EXPECT_FALSE(gated->posted()) << "answered before its program ended";
  { std::ofstream open(gate); }
  ASSERT_TRUE(gui_test::pumpUntil([&] { return gated->posted(); }, std::chrono::milliseconds(10000)));
  EXPECT_EQ(gated->exitCode, 7);
  std::remove(gate.c_str());
}

TEST_F(DialogTest, SpawnAddsASessionRowAndTheLastSessionCannotClose) {
  ASSERT_TRUE(runScript("kill.qx", "printf(\"kill %d\\n\", KillSession(GetSessionID()));\n"));
  // Session 0 is the only one at this point, so KillSession refuses with 0 and the session goes on
  // to print it.
  EXPECT_TRUE(contains(sessionText(), "kill 0")) << sessionText();
  ASSERT_TRUE(runScript("spawn.qx", "uint32 spawned = Spawn();\ngprintf(\"spawned %d\\n\", spawned);\n"));
  // The new session is the current one now.
  EXPECT_TRUE(gui_test::pumpUntil([&] { return contains(globalText(), "spawned 1"); })) << globalText();
  EXPECT_EQ(frame->currentSession(), 1);
  ASSERT_TRUE(waitReady(1));
  EXPECT_EQ(frame->sessionManager()->sessionCount(), 2);
  wxStaticText* row = frame->statusPanel()->label(1, StatusRowModel::kSessionColumn);
  // Stops here if the new session got no row, since the label is dereferenced next.
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->GetLabel(), "Session 1");
}

}  // namespace
