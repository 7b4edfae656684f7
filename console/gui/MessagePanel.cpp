/*
 * Wraps the splitter so that callers deal with one panel: the session and window calls go straight
 * through to it, while a size change of the panel resizes the splitter and re-applies its stored
 * split.
 */
#include "console/gui/MessagePanel.h"

#include "console/gui/MessageSplitter.h"

MessagePanel::MessagePanel(wxWindow* parent, MessageSplitterHost* mainWindow, ZKVEventRouter* router,
                           ScriptStatusPanel* statusPanel, int orientation, wxWindowID id, const wxPoint& pos,
                           const wxSize& size)
    : wxPanel(parent, id, pos, size, wxNO_BORDER, "panel") {
  splitter_ = new MessageSplitter(this, mainWindow, router, statusPanel, orientation, wxID_ANY, wxDefaultPosition,
                                  GetClientSize());
  // Bound only after splitter_ is set, because onSize() uses it without a null check.
  Bind(wxEVT_SIZE, &MessagePanel::onSize, this);
}

void MessagePanel::clearSessionWindow() { splitter_->clearSessionWindow(); }

void MessagePanel::clearGlobalWindow() { splitter_->clearGlobalWindow(); }

void MessagePanel::showSessionBuffer(MessageLineBuffer& buffer) { splitter_->showSessionBuffer(buffer); }

void MessagePanel::flushPendingText() { splitter_->flushPendingText(); }

void MessagePanel::setSession(int id) { splitter_->setSession(id); }

void MessagePanel::setSplitPercent(int percent) {
  splitter_->SetSize(GetClientSize());
  splitter_->setSplitPercent(percent);
}

void MessagePanel::onSize(wxSizeEvent& event) {
  // Passing -1 keeps the chosen percentage while the panel changes size.
  setSplitPercent(-1);
  event.Skip();
}
