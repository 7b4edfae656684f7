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
// The longest the session window's control lags behind its model: about 20
// updates a second while lines arrive.
constexpr int kFlushDelayMs = 50;

wxFont messageFont() { return wxFont(9, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL); }

}  // namespace

MessageSplitter::MessageSplitter(wxWindow* parent, MessageSplitterHost* mainWindow, ZKVEventRouter* router,
                                 ScriptStatusPanel* statusPanel, int orientation, wxWindowID id, const wxPoint& pos,
                                 const wxSize& size)
    : Splitter(parent, orientation, id, pos, size, wxNO_BORDER),
      mainWindow_(mainWindow),
      router_(router),
      statusPanel_(statusPanel),
      flushTimer_(this) {
  followShownSession();
  if (router_ != nullptr) {
    router_->addListener(this);
    router_->addLineTaker(this);
  }
  buildSessionWindow();
  buildGlobalWindow();
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { flushPendingText(); }, flushTimer_.GetId());
}

MessageSplitter::~MessageSplitter() {
  // First, so that no worker is inside the model any more.
  if (router_ != nullptr) router_->removeLineTaker(this);
  flushTimer_.Stop();
  if (router_ != nullptr) router_->removeListener(this);
}

void MessageSplitter::setSplitPercent(int percent) { Splitter::setSplitPercent(percent); }

void MessageSplitter::buildSessionWindow() {
  // The session window does not wrap: long lines scroll horizontally.
  sessionWindow_ = new wxTextCtrl(secondPane(), wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  kTextStyle | wxHSCROLL, wxDefaultValidator, "text");
  sessionWindow_->SetFont(messageFont());
  // A window that comes into view or changes its size shows the model's text.
  sessionWindow_->Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
    if (event.IsShown()) flushPendingText();
    event.Skip();
  });
  sessionWindow_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    flushPendingText();
    event.Skip();
  });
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

void MessageSplitter::setSession(int id) {
  session_ = id;
  followShownSession();
}

void MessageSplitter::followShownSession() {
  const int shown = shownSession();
  const std::lock_guard lock(linesMutex_);
  owner_ = shown;
}

SessionWindowLines MessageSplitter::sessionLines() const {
  const std::lock_guard lock(linesMutex_);
  return sessionLines_;
}

void MessageSplitter::takeLinesLocked(MessageLineBuffer& buffer) {
  // Every line that is pending now, in one edit of the window.
  std::vector<std::string> complete;
  std::string open;
  for (;;) {
    bool done = false;
    std::string line = buffer.nextLine(done);
    if (!done) {
      open = std::move(line);
      break;
    }
    complete.push_back(std::move(line));
  }
  sessionLines_.takeLines(complete, open);
}

void MessageSplitter::takeSessionLines(int sessionId, MessageLineBuffer& buffer, std::size_t dropped) {
  const std::lock_guard lock(linesMutex_);
  if (sessionId != owner_) return;
  for (std::size_t i = 0; i < dropped; ++i) sessionLines_.dropFirst();
  takeLinesLocked(buffer);
}

void MessageSplitter::clearSessionLines(int sessionId) {
  const std::lock_guard lock(linesMutex_);
  if (sessionId == owner_) sessionLines_.clear();
}

void MessageSplitter::scheduleFlush() {
  if (flushTimer_.IsRunning()) return;
  bool pending = false;
  {
    const std::lock_guard lock(linesMutex_);
    pending = sessionLines_.pending();
  }
  if (pending) flushTimer_.StartOnce(kFlushDelayMs);
}

void MessageSplitter::flushPendingText() {
  flushTimer_.Stop();
  if (sessionWindow_ == nullptr) return;
  SessionWindowLines::Update update;
  {
    const std::lock_guard lock(linesMutex_);
    if (!sessionLines_.pending()) return;
    update = sessionLines_.takeUpdate();
  }
  // At most three edits, converting only the text the control lacks. No frozen
  // redrawing: freezing a GTK text view detaches its text and lays all of it out
  // again on thawing.
  if (update.replaceAll) {
    sessionWindow_->ChangeValue(wxString());
  } else {
    if (update.shown > update.keep)
      sessionWindow_->Remove(static_cast<long>(update.keep), static_cast<long>(update.shown));
    if (update.dropFront > 0) sessionWindow_->Remove(0, static_cast<long>(update.dropFront));
  }
  if (!update.text.empty()) sessionWindow_->AppendText(toWxString(update.text));
}

void MessageSplitter::appendSessionText(const std::string& text) {
  {
    const std::lock_guard lock(linesMutex_);
    sessionLines_.overwriteLast(text);
  }
  scheduleFlush();
}

void MessageSplitter::removeFirstSessionLine() {
  {
    const std::lock_guard lock(linesMutex_);
    sessionLines_.dropFirst();
  }
  scheduleFlush();
}

void MessageSplitter::onGlobalMessage(const ConsoleEvent& event) {
  const std::string text = MessageWindowText::globalText(lastGlobalSender_, event.sessionId, event.text);
  globalWindow_->AppendText(toWxString(text));
}

void MessageSplitter::onSessionMessage(const ConsoleEvent& event) {
  if (event.number == kDoneOnWorker) {
    scheduleFlush();
    return;
  }
  followShownSession();
  if (event.sessionId != shownSession()) return;
  MessageLineBuffer* buffer = mainWindow_ != nullptr ? mainWindow_->messageBuffer(event.sessionId) : nullptr;
  if (buffer == nullptr) return;
  {
    const std::lock_guard lock(linesMutex_);
    takeLinesLocked(*buffer);
  }
  scheduleFlush();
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
        if (event.number != kDoneOnWorker && event.sessionId == shownSession()) removeFirstSessionLine();
        break;
      case EVT_TRIM_SESSION_WINDOW_ALWAYS:
        removeFirstSessionLine();
        break;
      case EVT_CLEAR_SESSION_MESSAGES:
        if (event.number == kDoneOnWorker)
          scheduleFlush();
        else if (event.sessionId == shownSession())
          clearSessionWindow();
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
  SessionWindowLines::Update update;
  {
    // The model's lock first, as the worker that fills it takes them.
    const std::lock_guard lock(linesMutex_);
    const std::lock_guard bufferLock(buffer);
    std::vector<std::string> lines;
    const std::size_t count = buffer.lineCount();
    lines.reserve(count);
    // Reading the last line leaves the read cursor on the current line, so the next
    // session message continues from there.
    for (std::size_t i = 0; i < count; ++i) lines.push_back(buffer.lineAt(i));
    sessionLines_.reset(lines);
    update = sessionLines_.takeUpdate();
  }
  flushTimer_.Stop();
  sessionWindow_->ChangeValue(toWxString(update.text));
  sessionWindow_->SetInsertionPointEnd();
  sessionWindow_->ShowPosition(sessionWindow_->GetLastPosition());
  sessionWindow_->ScrollLines(kScrollLines);
}

void MessageSplitter::clearSessionWindow() {
  {
    const std::lock_guard lock(linesMutex_);
    sessionLines_.clear();
    sessionLines_.takeUpdate();
  }
  flushTimer_.Stop();
  sessionWindow_->Clear();
}

void MessageSplitter::clearGlobalWindow() { globalWindow_->Clear(); }
