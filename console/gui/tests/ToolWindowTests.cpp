// The debugger's source pages and the buffer window on their own: line markings
// read back from the text control, Find, pages of mixed-case paths, and a buffer
// window over a stand-in session that allows, refuses or has lost the bytes.
#include <wx/config.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "console/gui/BufferFrame.h"
#include "console/gui/MyBufferEditor.h"
#include "console/gui/ScriptFileViewer.h"
#include "console/gui/tests/DialogAnswerer.h"
#include "console/gui/tests/GuiTestSupport.h"
#include "tests/support/ScratchFolder.h"

namespace {

using gui_test::FrameTest;
using gui_test::pump;

// This process's own folder, removed at exit: test runs side by side share the
// temporary folder, and a file another run rewrites under a page asks to reload.
const std::filesystem::path& testFolder() {
  // Built on the first call and destroyed at normal exit, so all tests of the process share one
  // folder and must use file names that do not disturb each other.
  static const zkvtest::ScratchFolder folder("zkv-tool-window-tests");
  return folder.path();
}

// Binary mode keeps CR LF and zero bytes as given. The temporary stream closes at the end of its
// statement, so the file is complete before its path is returned; an existing file of that name is
// replaced.
std::string writeFile(const std::string& name, const std::string& text) {
  const std::filesystem::path path = testFolder() / name;
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

// Reads the style back from the control itself, so a marker counts only if it was really painted.
// If the control cannot report styles, the test is marked as failed here and the colour is that of
// an empty style.
wxColour backgroundAt(wxTextCtrl* text, long position) {
  wxTextAttr style;
  EXPECT_TRUE(text->GetStyle(position, style));
  return style.GetBackgroundColour();
}

wxColour textColourAt(wxTextCtrl* text, long position) {
  wxTextAttr style;
  EXPECT_TRUE(text->GetStyle(position, style));
  return style.GetTextColour();
}

// ---------------------------------------------------------------------------------
// Source pages

class SourcePages : public FrameTest {};

TEST_F(SourcePages, MarkersPaintWholeLinesAndTheLastLineToItsEnd) {
  const std::string path = writeFile("Marks.qx", "uint32 a;\r\na = 1;\r\nprintf(\"a\");");
  auto* viewer = new ScriptFileViewer(frame, wxID_ANY, wxDefaultPosition, wxSize(400, 300));
  viewer->openFile(path, false);
  ASSERT_EQ(viewer->pageCount(), 1);
  FileTextCtrl* text = viewer->selectedPage()->textControl();
  EXPECT_EQ(text->GetNumberOfLines(), 3) << "CR LF reads as one line break";
  // Pages are found by their lower-cased path, so markLine needs this key and not the path as
  // written.
  const std::string key = lowerCasedPath(path);
  const long second = text->lineStart(1);
  const long third = text->lineStart(2);
  // Lines count from 0: this is "a = 1;", the second one.
  viewer->markLine(1, key, MARKER_CURRENT);
  EXPECT_EQ(backgroundAt(text, second), wxColour(50, 255, 50));
  // Position third - 1 is the line break, so third - 2 is the semicolon, the last visible
  // character of the marked line.
  EXPECT_EQ(backgroundAt(text, third - 2), wxColour(50, 255, 50));
  EXPECT_EQ(textColourAt(text, second), *wxBLACK);
  EXPECT_NE(backgroundAt(text, 0), wxColour(50, 255, 50)) << "the line before stays as it was";
  viewer->markLine(2, key, MARKER_BREAKPOINT);
  // The last line has no line break after it; its end is the end of the text, and the marker must
  // still reach the final character.
  EXPECT_EQ(backgroundAt(text, text->GetLastPosition() - 1), wxColour(255, 34, 34));
  EXPECT_EQ(textColourAt(text, third), *wxWHITE);
  // A new marker replaces the one before it on the same line: the green of the current line gives
  // way to yellow.
  viewer->markLine(1, key, MARKER_DISABLED);
  EXPECT_EQ(backgroundAt(text, second), wxColour(255, 255, 0));
  // Taking the marker away paints the line white again.
  viewer->markLine(1, key, MARKER_NONE);
  EXPECT_EQ(backgroundAt(text, second), *wxWHITE);
  // Another file's key paints nothing here.
  viewer->markLine(0, "/no/such.qx", MARKER_CURRENT);
  EXPECT_EQ(backgroundAt(text, 0), *wxWHITE);
}

TEST_F(SourcePages, MixedCasePathsLoadAndKeyOnePageLowerCased) {
  const std::string path = writeFile("MiXed.QX", "printf(\"mixed\");\n");
  auto* viewer = new ScriptFileViewer(frame, wxID_ANY, wxDefaultPosition, wxSize(400, 300));
  viewer->openFile(path, false);
  ASSERT_EQ(viewer->pageCount(), 1);
  FilePanel* page = viewer->page(0);
  EXPECT_EQ(page->textControl()->GetValue(), "printf(\"mixed\");\n") << "read from the path as given";
  EXPECT_EQ(page->fullPath(), path);
  // The tab shows the file name in lower case and without its extension.
  EXPECT_EQ(viewer->GetPageText(0), "mixed");
  EXPECT_EQ(page->lowerPath(), lowerCasedPath(path));
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int line = -1;
  std::string file;
  viewer->currentPosition(line, file);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(file, lowerCasedPath(path));

  const std::string other = writeFile("other.qx", "x;\n");
  viewer->openFile(other, false);
  ASSERT_EQ(viewer->pageCount(), 2);
  EXPECT_EQ(viewer->GetSelection(), 1) << "a new page is selected";
  // The same file in another case: no second page; select decides the selection.
  std::string upper = path;
  // std::toupper is defined only for unsigned char values and EOF, hence the inner cast for a char
  // that may be negative.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // On a case-sensitive file system no file has this upper-case path; the call works because the
  // page is found by its key before anything is read.
  viewer->openFile(upper, false);
  EXPECT_EQ(viewer->pageCount(), 2);
  EXPECT_EQ(viewer->GetSelection(), 1);
  viewer->openFile(upper, true);
  EXPECT_EQ(viewer->GetSelection(), 0);
  // A path without a file name gives no page.
  viewer->openFile("/tmp/", false);
  EXPECT_EQ(viewer->pageCount(), 2);
  // Page 0 is selected at this point, so the mixed-case file goes and the other one moves up to
  // index 0.
  viewer->closeCurrentFile();
  EXPECT_EQ(viewer->pageCount(), 1);
  EXPECT_EQ(viewer->page(0)->fullPath(), other);
}

TEST_F(SourcePages, FindSelectsAndFindNextSkipsOverlaps) {
  const std::string path = writeFile("find.qx", "aaaa\nb aaa\n");
  auto* viewer = new ScriptFileViewer(frame, wxID_ANY, wxDefaultPosition, wxSize(400, 300));
  viewer->openFile(path, false);
  FileTextCtrl* text = viewer->selectedPage()->textControl();
  text->SetInsertionPoint(0);
  // With the caret at 0 the answer is 2, the second pair of the four letters, and the selection
  // covers 2 to 4.
  EXPECT_EQ(viewer->find("aa"), 2);
  long from = 0;
  long to = 0;
  text->GetSelection(&from, &to);
  EXPECT_EQ(from, 2);
  EXPECT_EQ(to, 4);
  // The search goes on at 4, behind the selection, passes the line break, "b" and the blank, and
  // finds the pair at 7.
  EXPECT_EQ(viewer->findNext(), 7);
  gui_test::DialogAnswerer answers;
  answers.answer(wxID_OK);
  // Continuing at 9 leaves a single "a". The overlapping pair at 8 is not reported, so the search
  // ends with -1 and one message.
  EXPECT_EQ(viewer->findNext(), -1);
  ASSERT_EQ(answers.dialogs.size(), 1U);
  EXPECT_EQ(answers.dialogs[0].title, "Message");
  EXPECT_EQ(answers.dialogs[0].message, "Search String Not Found.");
}

TEST_F(SourcePages, ChangedFileIsReloadedOnYesAndNotAskedAgainOnNo) {
  const std::string path = writeFile("reload.qx", "one\n");
  auto* viewer = new ScriptFileViewer(frame, wxID_ANY, wxDefaultPosition, wxSize(400, 300));
  viewer->openFile(path, false);
  FileTextCtrl* text = viewer->selectedPage()->textControl();
  // Dialogs are modal and would block the test; the answerer closes them and records each. An
  // answer has to be queued before the call that opens its dialog.
  gui_test::DialogAnswerer answers;
  viewer->checkReload();
  EXPECT_TRUE(answers.dialogs.empty()) << "nothing changed";
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  std::ofstream(path, std::ios::binary | std::ios::app) << "two\n";
  // Must come after the append, which sets the write time to the present. Ten seconds ahead
  // differs from the time noted at opening even where file times are coarse.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(10));
  answers.answer(wxID_NO);
  viewer->checkReload();
  ASSERT_EQ(answers.dialogs.size(), 1U);
  EXPECT_EQ(answers.dialogs[0].title, "File Changed");
  // The text names the file without its extension, as the tab does.
  EXPECT_EQ(answers.dialogs[0].message,
            "reload has changed.  Do you wish to reload?\nWARNING!!! This will NOT recompile the script.");
  EXPECT_EQ(text->GetValue(), "one\n");
  // No answer is queued here, and none is needed: the refused write time is remembered, so the
  // same change does not ask twice.
  viewer->checkReload();
  EXPECT_EQ(answers.dialogs.size(), 1U) << "No: not asked again for this change";
  // A time later than the refused one counts as a new change, although the content is the same as
  // before.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(20));
  answers.answer(wxID_YES);
  viewer->checkReload();
  EXPECT_EQ(answers.dialogs.size(), 2U);
  // The reload reads the whole file, so the line that was refused earlier appears now.
  EXPECT_EQ(text->GetValue(), "one\ntwo\n");
}

// ---------------------------------------------------------------------------------
// Buffer window over a stand-in session

class StandInSession : public BufferFrameHost {
 public:
  // The lost state is checked before access, so a lost buffer answers Gone even while the session
  // is busy. The output vector is filled only on Done; otherwise the caller keeps what it had. The
  // name must have an entry in memory, as at() throws for an unknown one.
  BufferAccess readBuffer(const BufferView*, const BufferDescriptor& buffer, std::vector<std::uint8_t>& bytes) override {
    if (gone.count(buffer.name) != 0) return BufferAccess::Gone;
    if (access != BufferAccess::Done) return access;
    bytes = memory.at(buffer.name);
    return access;
  }
  // Answers in the same order as readBuffer. The bytes overwrite the stored ones in place, and the
  // vector does not grow, so offset plus length must stay within its size.
  BufferAccess writeBuffer(const BufferView*, const BufferDescriptor& buffer, std::uint32_t offset,
                           std::span<const std::uint8_t> bytes) override {
    if (gone.count(buffer.name) != 0) return BufferAccess::Gone;
    if (access != BufferAccess::Done) return access;
    std::vector<std::uint8_t>& target = memory.at(buffer.name);
    std::copy(bytes.begin(), bytes.end(), target.begin() + offset);
    return access;
  }
  // Counts the calls, so that a test can tell that closing a window reports to its host exactly
  // once.
  void bufferViewClosed(BufferFrame*) override { ++closed; }
  void raiseMainWindow() override {}

  // One answer for all buffers that are not lost; a test changes it to put the whole session into
  // another state.
  BufferAccess access = BufferAccess::Done;
  std::set<std::string> gone;
  // The session's side of each buffer. Tests compare it with the window's own copy to tell a
  // refused edit from an applied one.
  std::map<std::string, std::vector<std::uint8_t>> memory;
  int closed = 0;
};

BufferDescriptor describe(const std::string& name, std::uint32_t size, std::uint32_t block = 512) {
  BufferDescriptor buffer;
  buffer.name = name;
  buffer.caption = name + " caption";
  buffer.byteSize = size;
  buffer.blockSize = block;
  buffer.data = reinterpret_cast<void*>(0x1000);
  return buffer;
}

class BufferWindow : public testing::Test {
 protected:
  void SetUp() override {
    // The configuration is shared by the process and a closing window writes its modes there, so
    // each test starts by storing the same ones. The L suffix selects the overload for long.
    wxConfigBase* config = wxConfigBase::Get();
    config->Write("/BufferEditor/bytemode", 1L);
    config->Write("/BufferEditor/index", 0L);
    config->Write("/BufferEditor/ansi", 1L);
    session.memory["b"] = {1, 2, 3, 4};
    session.memory["wbuf"] = {1, 2, 3, 5};
    session.memory["rbuf"] = {9, 2, 3, 4};
  }
  void TearDown() override {
    // Destroying a top-level window is put off until the event loop is idle. The pumping lets that
    // happen while session, whose address the window holds, still exists. A test that closes the
    // window itself must set the pointer to null.
    if (window != nullptr) window->Destroy();
    pump(2);
  }
  BufferFrame* open(std::vector<BufferDescriptor> list) {
    window = new BufferFrame(&session, std::move(list));
    // The bytes are read from the session here, so memory has to be filled, and the stored modes
    // written, before open is called.
    window->refreshView();
    window->Show(true);
    pump(2);
    return window;
  }
  std::string status() const { return window->GetStatusBar()->GetStatusText().ToStdString(); }
  // Clicks the canvas on a byte's first digit and types there.
  void typeAt(std::uint32_t position, const char* text) {
    // The input goes through the real pointer and keyboard, so the window must be shown and laid
    // out.
    MyBufferEditor* editor = window->editor();
    wxUIActionSimulator simulator;
    const wxPoint digit = editor->digitPoint(position, false);
    // One pixel to the right and half a character down puts the pointer inside the digit, not on
    // its edge. The simulator works in screen coordinates, hence the conversion.
    simulator.MouseMove(editor->ClientToScreen(digit + wxPoint(1, editor->charHeight() / 2)));
    pump(1);
    simulator.MouseClick();
    // Typed keys go to the window that has the focus, which the click may bring only after some
    // events.
    gui_test::pumpUntil([&] { return wxWindow::FindFocus() == editor; });
    simulator.Text(text);
    pump(3);
  }

  StandInSession session;
  BufferFrame* window = nullptr;
};

TEST_F(BufferWindow, FourByteModeTypingChangesTheByteShownFirst) {
  open({describe("b", 4), describe("wbuf", 4), describe("rbuf", 4)});
  EXPECT_EQ(window->GetTitle(), "b caption");
  window->setGroupSize(4);
  // Four bytes form one little-endian number, so 1, 2, 3, 4 are shown from the last to the first.
  EXPECT_EQ(window->editor()->layout().hexText(window->editor()->bytes(), 0), "04030201");
  typeAt(0, "9");
  // The first digit on screen is the high half of byte 3: typing 9 turns 04 into 94. Byte 0 stays
  // at 1.
  EXPECT_EQ(session.memory["b"], (std::vector<std::uint8_t>{1, 2, 3, 0x94}));
  EXPECT_EQ(window->editor()->cursor(), (HexCursor{0, true, 0})) << "the caret moves one digit right";
  EXPECT_EQ(status(), "");
}

TEST_F(BufferWindow, EditsWhileBusyAreRefusedAndALostBufferStaysReadOnly) {
  open({describe("b", 4), describe("wbuf", 4), describe("rbuf", 4)});
  // The window has already read its bytes, so only the edit that follows meets the busy session.
  session.access = BufferAccess::Busy;
  typeAt(1, "f");
  EXPECT_EQ(status(), BufferFrame::kBusyText);
  EXPECT_EQ(session.memory["b"][1], 2);
  EXPECT_EQ(window->editor()->bytes()[1], 2) << "the window keeps the bytes it read";
  // The click has moved the caret to byte 1; the refused digit does not move it on.
  EXPECT_EQ(window->editor()->cursor().position, 1U);

  // The session's bytes are changed so that a later read would show: as long as the window holds
  // 1, 2, 3, 4, it has not read again.
  session.memory["b"] = {7, 7, 7, 7};
  session.access = BufferAccess::Done;
  session.gone.insert("b");
  window->refreshView();
  EXPECT_EQ(status(), BufferFrame::kGoneText);
  EXPECT_EQ(window->editor()->bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  // The session would now deliver the buffer, yet the window keeps it as lost.
  session.gone.clear();
  window->refreshView();
  EXPECT_EQ(window->editor()->bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4})) << "a lost buffer is never read again";
  typeAt(0, "5");
  EXPECT_EQ(status(), BufferFrame::kGoneText);
  // The typed 5 would have made this 0x57; the 7 shows that nothing was sent to the session.
  EXPECT_EQ(session.memory["b"][0], 7);
  // The other buffers of the window still work.
  window->switchBuffer("wbuf");
  EXPECT_EQ(status(), "");
  EXPECT_EQ(window->editor()->bytes(), (std::vector<std::uint8_t>{1, 2, 3, 5}));
}

TEST_F(BufferWindow, StoredModesHeaderAndAnUnknownByteMode) {
  // The modes are read when the window is built, so they have to be stored before open. These
  // replace the values from SetUp.
  wxConfigBase::Get()->Write("/BufferEditor/bytemode", 3L);
  wxConfigBase::Get()->Write("/BufferEditor/index", 1L);
  wxConfigBase::Get()->Write("/BufferEditor/ansi", 0L);
  open({describe("rbuf", 4), describe("wbuf", 4)});
  wxMenuBar* bar = window->GetMenuBar();
  EXPECT_TRUE(bar->IsChecked(window->commands().byte1)) << "a stored 3 counts as 1";
  EXPECT_TRUE(bar->IsChecked(window->commands().sectors));
  EXPECT_FALSE(bar->IsChecked(window->commands().ansi));
  // Without the text column a line holds 32 bytes, numbered 0 to 1F in hexadecimal, and the stored
  // index of 1 selects the sector heading in front.
  EXPECT_EQ(window->headerText(),
            " SECT   OFF    0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D "
            "1E 1F ");
  EXPECT_EQ(window->GetSize().GetWidth(), 800);
  window->setTextColumn(true);
  window->setGroupSize(2);
  // The text column halves the line to 16 bytes. In groups of two this gives eight numbers,
  // followed by one heading digit for each character.
  EXPECT_EQ(window->headerText(), " SECT   OFF     0    1    2    3    4    5    6    7     0123456789ABCDEF");
  EXPECT_EQ(window->GetSize().GetWidth(), 600);
  // The argument forces the close, so it cannot be vetoed. The pointer is cleared at once, as
  // TearDown would otherwise destroy the same window again.
  window->Close(true);
  window = nullptr;
  pump(2);
  EXPECT_EQ(session.closed, 1);
  // What is stored is the state at closing: 2 from setGroupSize, 1 for the text column switched on
  // above, and the index unchanged.
  EXPECT_EQ(wxConfigBase::Get()->Read("/BufferEditor/bytemode", 0L), 2L);
  EXPECT_EQ(wxConfigBase::Get()->Read("/BufferEditor/ansi", 0L), 1L);
  EXPECT_EQ(wxConfigBase::Get()->Read("/BufferEditor/index", 0L), 1L);
}

TEST_F(BufferWindow, CompareMarksJumpsAndSwitchingTheComparedBuffer) {
  open({describe("b", 4), describe("wbuf", 4), describe("rbuf", 4)});
  gui_test::DialogAnswerer answers;
  answers.answer(wxID_OK);
  // Without a buffer to compare with, the jump only shows a message, which needs the answer queued
  // above.
  window->jumpToCompareError(true);
  ASSERT_EQ(answers.dialogs.size(), 1U);
  EXPECT_EQ(answers.dialogs[0].title, "No comparison buffer set");
  window->setCompare(2);  // b against wbuf: byte 3 differs
  window->jumpToCompareError(true);
  EXPECT_EQ(window->editor()->cursor().position, 3U);
  answers.answer(wxID_OK);
  // The search in the other direction starts at byte 3; bytes 0 to 2 are equal in both buffers, so
  // it ends with the message.
  window->jumpToCompareError(false);
  ASSERT_EQ(answers.dialogs.size(), 2U);
  EXPECT_EQ(answers.dialogs[1].message, "No compare error found...");
  // Showing the compared buffer compares against the other one.
  window->switchBuffer("wbuf");
  // Mode 2 compares with wbuf, which is now the one on display. The mode changes to 1, the read
  // buffer, so that a buffer is not compared with itself.
  EXPECT_EQ(window->compareMode(), 1);
  EXPECT_TRUE(window->GetMenuBar()->IsChecked(window->commands().compareRead));
  // No descriptor is called "user"; the name brings back b, the one buffer in the list that is
  // neither wbuf nor rbuf.
  window->switchBuffer("user");
  EXPECT_EQ(window->GetTitle(), "b caption");
  EXPECT_EQ(window->commands().switchUser.size(), 1U);
}

TEST_F(BufferWindow, GotoOffsetsAndTheirLimits) {
  // Has to match the size in the descriptor, and to be done before open reads the bytes.
  session.memory["wbuf"].assign(2048, 0);
  open({describe("wbuf", 2048)});
  gui_test::DialogAnswerer answers;
  answers.answer(wxID_OK, "0x1F");
  window->gotoOffset();
  // The 0x prefix makes the input hexadecimal: 0x1F is 31.
  EXPECT_EQ(window->editor()->cursor().position, 31U);
  // The highest offset is the size less one: 2048 - 1 = 0x7FF.
  EXPECT_EQ(answers.dialogs[0].message, "Enter an offset:  (0 - 0x7FF)");
  // 2048 without a prefix is decimal and one past the last byte. Two answers are queued: this one
  // for the prompt, the next for the error message.
  answers.answer(wxID_OK, "2048");
  answers.answer(wxID_OK);
  window->gotoOffset();
  // The first prompt, the second prompt and the error message.
  ASSERT_EQ(answers.dialogs.size(), 3U);
  EXPECT_EQ(answers.dialogs[2].title, "Invalid offset");
  window->gotoOffset();  // cancelled: reads as 0
  EXPECT_EQ(window->editor()->cursor().position, 0U);
}

TEST_F(BufferWindow, OpenAndSaveBinaryFiles) {
  open({describe("b", 4), describe("wbuf", 4), describe("rbuf", 4)});
  const std::string shorter = writeFile("short.bin", std::string("\xAA\xBB", 2));
  EXPECT_TRUE(window->loadFile(shorter));
  EXPECT_EQ(session.memory["b"], (std::vector<std::uint8_t>{0xAA, 0xBB, 3, 4})) << "the rest keeps its bytes";
  // The window shows the loaded bytes too, without a call to refreshView.
  EXPECT_EQ(window->editor()->bytes(), session.memory["b"]);

  gui_test::DialogAnswerer answers;
  const std::string saved = (testFolder() / "saved.bin").string();
  // Makes sure that the check for a missing file below speaks of this run of the command.
  std::filesystem::remove(saved);
  // The count, then the file dialog (cancelled here: the toolkit's chooser takes no
  // path from a test).
  answers.answer(wxID_OK, "3");
  window->saveBinaryFile();
  ASSERT_EQ(answers.dialogs.size(), 2U);
  EXPECT_EQ(answers.dialogs[0].title, "Byte count");
  EXPECT_EQ(answers.dialogs[0].message, "Enter the number of bytes to save:  \n(0 - 0x4) \n(0 - 4)");
  EXPECT_EQ(answers.dialogs[1].message, "Choose a file");
  EXPECT_FALSE(std::filesystem::exists(saved));
  // Writes the first 3 of the 4 bytes: the two loaded ones and the 3 that was there before.
  EXPECT_TRUE(window->saveFile(saved, 3));
  std::ifstream in(saved, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\xAA\xBB\x03", 3));

  // -1 ends the command; a count beyond the buffer is refused with a message.
  answers.answer(wxID_OK, "-1");
  window->saveBinaryFile();
  // Only the prompt was added to the two dialogs before; the file chooser did not open.
  EXPECT_EQ(answers.dialogs.size(), 3U);
  // The buffer has 4 bytes, so 4 would be the largest count taken. The second answer closes the
  // error message.
  answers.answer(wxID_OK, "5");
  answers.answer(wxID_OK);
  window->saveBinaryFile();
  ASSERT_EQ(answers.dialogs.size(), 5U);
  EXPECT_EQ(answers.dialogs[4].title, "Invalid byte count");
  // A count of 0 is valid and empties the file: the three bytes saved before are gone.
  EXPECT_TRUE(window->saveFile(saved, 0));
  EXPECT_EQ(std::filesystem::file_size(saved), 0U);

  // Files that cannot be opened or written are reported.
  answers.answer(wxID_OK);
  EXPECT_FALSE(window->loadFile((testFolder() / "missing.bin").string()));
  answers.answer(wxID_OK);
  EXPECT_FALSE(window->saveFile((testFolder() / "no-such-folder" / "x.bin").string(), 2));
  // The recorder keeps the dialogs of the whole test: five up to here, and one for each of the two
  // failures.
  ASSERT_EQ(answers.dialogs.size(), 7U);
  EXPECT_EQ(answers.dialogs[5].title, "Open Binary File");
  EXPECT_EQ(answers.dialogs[6].title, "Save Binary File");
  // While the session runs, a file's bytes are refused like typed ones.
  session.access = BufferAccess::Busy;
  // No answer is queued, as the refusal appears in the status bar and not in a dialog. This step
  // comes last because the session stays busy from here on.
  EXPECT_FALSE(window->loadFile(shorter));
  EXPECT_EQ(status(), BufferFrame::kBusyText);
}

TEST_F(BufferWindow, AMissingBufferOpensEmpty) {
  BufferDescriptor missing = describe("sbuf", 0);
  missing.data = nullptr;
  // The entry must exist even without bytes, because readBuffer looks the name up with at(), which
  // throws if it is absent.
  session.memory["sbuf"] = {};
  open({missing});
  EXPECT_EQ(window->editor()->layout().lineCount(), 0U);
  // There is no byte to click on or change; the caret stays where a new HexCursor starts.
  typeAt(0, "1");
  EXPECT_EQ(window->editor()->cursor(), HexCursor{});
}

}  // namespace
