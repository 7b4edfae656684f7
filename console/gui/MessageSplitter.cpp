#include "console/gui/MessageSplitter.h"

#include <wx/app.h>
#include <wx/font.h>
#include <wx/wupdlock.h>

#include <memory>
#include <vector>

#include "console/gui/GlobalWindowDropTarget.h"
#include "console/core/MessageLineBuffer.h"
#include "console/gui/MessageSplitterHost.h"
#include "console/core/MessageWindowText.h"
#include "console/gui/ScriptStatusPanel.h"
#include "console/gui/WxLatin1.h"

namespace {

constexpr long kTextStyle = wxTE_MULTILINE | wxTE_READONLY | wxSUNKEN_BORDER;
// The repaint scrolls down by the most lines a session window can hold.
constexpr int kScrollLines = 242;

wxFont messageFont() { return wxFont(9, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL); }

// Position of the first character of the text's last line.
long lastLineStart(const wxString& value) {
  const size_t lineBreak = value.rfind('\n');
  return lineBreak == wxString::npos ? 0 : static_cast<long>(lineBreak) + 1;
}

}  // namespace

MessageSplitter::MessageSplitter(wxWindow* parent, MessageSplitterHost* mainWindow, ZKVEventRouter* router,
                                 ScriptStatusPanel* statusPanel, int orientation, wxWindowID id, const wxPoint& pos,
                                 const wxSize& size)
    : Splitter(parent, orientation, id, pos, size, wxNO_BORDER),
      mainWindow_(mainWindow),
      router_(router),
      statusPanel_(statusPanel) {
  if (router_ != nullptr) router_->addListener(this);
  buildSessionWindow();
  buildGlobalWindow();
}

MessageSplitter::~MessageSplitter() {
  if (router_ != nullptr) router_->removeListener(this);
}

void MessageSplitter::setSplitPercent(int percent) { Splitter::setSplitPercent(percent); }

void MessageSplitter::buildSessionWindow() {
  // The session window does not wrap: long lines scroll horizontally.
  sessionWindow_ = new wxTextCtrl(secondPane(), wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  kTextStyle | wxHSCROLL, wxDefaultValidator, "text");
  sessionWindow_->SetFont(messageFont());
}

void MessageSplitter::buildGlobalWindow() {
  globalWindow_ = new wxTextCtrl(firstPane(), wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 kTextStyle | wxTE_WORDWRAP, wxDefaultValidator, "text");
  globalWindow_->SetFont(messageFont());
  SetDropTarget(new GlobalWindowDropTarget(globalWindow_));
  // The text controls take drops themselves, so they list dropped names as well.
  globalWindow_->SetDropTarget(new GlobalWindowDropTarget(globalWindow_));
  sessionWindow_->SetDropTarget(new GlobalWindowDropTarget(globalWindow_));
}

int MessageSplitter::shownSession() const {
  return statusPanel_ != nullptr ? statusPanel_->selectedSession() : session_;
}

void MessageSplitter::appendSessionText(const std::string& text) {
  const wxString value = sessionWindow_->GetValue();
  const long start = lastLineStart(value);
  const std::string lastLine = toBytes(value.Mid(static_cast<size_t>(start)));
  const std::string line = MessageWindowText::overwriteLine(lastLine, text);
  if (line == lastLine) return;
  if (start < static_cast<long>(value.length())) sessionWindow_->Remove(start, static_cast<long>(value.length()));
  sessionWindow_->AppendText(toWxString(line));
}

void MessageSplitter::removeLastSessionLineIfNotEmpty() {
  const wxString value = sessionWindow_->GetValue();
  const long start = lastLineStart(value);
  if (start < static_cast<long>(value.length())) sessionWindow_->Remove(start, static_cast<long>(value.length()));
}

void MessageSplitter::removeFirstSessionLine() {
  wxWindowUpdateLocker freeze(sessionWindow_);
  const wxString value = sessionWindow_->GetValue();
  const size_t lineBreak = value.find('\n');
  const long end = lineBreak == wxString::npos ? static_cast<long>(value.length()) : static_cast<long>(lineBreak) + 1;
  if (end > 0) sessionWindow_->Remove(0, end);
}

void MessageSplitter::onGlobalMessage(const ConsoleEvent& event) {
  const std::string text = MessageWindowText::globalText(lastGlobalSender_, event.sessionId, event.text);
  globalWindow_->AppendText(toWxString(text));
}

void MessageSplitter::onSessionMessage(const ConsoleEvent& event) {
  if (event.sessionId != shownSession()) return;
  MessageLineBuffer* buffer = mainWindow_ != nullptr ? mainWindow_->messageBuffer(event.sessionId) : nullptr;
  if (buffer == nullptr) return;
  for (;;) {
    bool complete = false;
    const std::string line = buffer->nextLine(complete);
    removeLastSessionLineIfNotEmpty();  // it shows an earlier state of the same line
    appendSessionText(line);
    if (!complete) break;
    sessionWindow_->AppendText("\n");
  }
}

int MessageSplitter::OnZKVEvent(int eventId, const ConsoleEvent& event) {
  if (eventId < EVT_GLOBAL_MESSAGE || eventId > EVT_CLEAR_GLOBAL_MESSAGES) return 1;
  if (event.sessionId == kWakeUpSessionId) {
    wxWakeUpIdle();
  } else {
    switch (eventId) {
      case EVT_GLOBAL_MESSAGE:
        onGlobalMessage(event);
        break;
      case EVT_SESSION_MESSAGE:
        onSessionMessage(event);
        break;
      case EVT_TRIM_SESSION_WINDOW:
        if (event.sessionId == shownSession()) removeFirstSessionLine();
        break;
      case EVT_TRIM_SESSION_WINDOW_ALWAYS:
        removeFirstSessionLine();
        break;
      case EVT_CLEAR_SESSION_MESSAGES:
        if (event.sessionId == shownSession()) clearSessionWindow();
        break;
      case EVT_CLEAR_GLOBAL_MESSAGES:
        clearGlobalWindow();
        break;
      default:
        break;
    }
  }
  // The worker that waits for its session message goes on once the lines are taken.
  if (eventId == EVT_SESSION_MESSAGE) {
    if (const auto record = event.recordAs<SessionMessageRecord>(); record && record->wait) record->post();
  }
  return 0;
}

void MessageSplitter::showSessionBuffer(MessageLineBuffer& buffer) {
  wxWindowUpdateLocker freeze(sessionWindow_);
  std::vector<std::string> lines;
  buffer.lock();
  const std::size_t count = buffer.lineCount();
  lines.reserve(count);
  // Reading the last line leaves the read cursor on the current line, so the next
  // session message continues from there.
  for (std::size_t i = 0; i < count; ++i) lines.push_back(buffer.lineAt(i));
  sessionWindow_->ChangeValue(toWxString(MessageWindowText::sessionWindow(lines)));
  sessionWindow_->SetInsertionPointEnd();
  sessionWindow_->ShowPosition(sessionWindow_->GetLastPosition());
  sessionWindow_->ScrollLines(kScrollLines);
  buffer.unlock();
}

void MessageSplitter::clearSessionWindow() { sessionWindow_->Clear(); }

void MessageSplitter::clearGlobalWindow() { globalWindow_->Clear(); }
