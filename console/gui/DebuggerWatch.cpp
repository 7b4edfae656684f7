/*
 * Shows the rows of a WatchRowModel in a grid and passes the user's edits back to it. Each command
 * changes the model first, then showModel copies names, values, types, sizes and editable state to
 * the cells, so the model decides what a row holds. Variables are read and written through a
 * DebuggerCaller looked up anew for each access. The splitter at the end builds the source viewer
 * and this grid in its two panes.
 */
#include "console/gui/DebuggerWatch.h"

#include "PlugIns/framework/InterfaceContainer.h"
#include "console/gui/ScriptFileViewer.h"
#include "console/gui/WxLatin1.h"

namespace {

// These are grid column numbers and also indexes into the texts array in showModel, so their order
// must match that array and the column list in DebuggerSplitter.
enum Column : int { kName = 0, kValue = 1, kType = 2, kSize = 3 };

}  // namespace

DebuggerWatch::DebuggerWatch(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                             const std::vector<SimpleGridColumn>& columns, CInterfaceContainerImpl* container,
                             int sessionId)
    : SimpleGrid(parent, id, pos, size, wxWANTS_CHARS, columns), container_(container), sessionId_(sessionId) {
  if (container_ != nullptr) container_->addInterface(kInterfaceId, kInterfaceVersion, this);
  setOuterInterface(container_);
  Bind(wxEVT_GRID_CELL_CHANGED, &DebuggerWatch::onCellChange, this);
  // The one empty row, its name editable and its value not.
  showModel();
}

// Clears both the grid's own pointer and the one given to setOuterInterface in the constructor;
// clearing one alone would leave a pointer to a container that may be gone.
void DebuggerWatch::detach() {
  container_ = nullptr;
  setOuterInterface(nullptr);
}

// The returned function looks the caller up when it runs, not when it is made. It captures this,
// so it must not outlive the grid. A failed cast passes a null caller on to readWatchedVariable.
WatchRowModel::Reader DebuggerWatch::reader() {
  return [this](const std::string& name, std::int32_t mode) {
    return readWatchedVariable(dynamic_cast<DebuggerCaller*>(queryInterface(0, 1)), sessionId_, name, mode);
  };
}

// Matches the row count at the bottom end first, then the cells: with 5 grid rows and 3 model rows
// it deletes 2 from row 3 on; with 2 grid rows it appends 1.
void DebuggerWatch::showModel() {
  const std::vector<WatchRow>& rows = model_.rows();
  const int wanted = static_cast<int>(rows.size());
  if (GetNumberRows() > wanted) DeleteRows(wanted, GetNumberRows() - wanted);
  if (GetNumberRows() < wanted) appendRows(wanted - GetNumberRows());
  for (int r = 0; r < wanted; ++r) {
    const WatchRow& row = rows[static_cast<std::size_t>(r)];
    const wxString texts[] = {toWxString(row.name), toWxString(row.value), toWxString(row.type),
                              toWxString(row.size)};
    // Cells that already show the right text are not written again.
    for (int c = kName; c <= kSize; ++c)
      if (GetCellValue(r, c) != texts[c]) SetCellValue(r, c, texts[c]);
    // Set on every pass, because a row can become editable or read-only while its texts stay the
    // same.
    SetReadOnly(r, kName, !row.nameEditable);
    SetReadOnly(r, kValue, !row.valueEditable);
    SetReadOnly(r, kType, true);
    SetReadOnly(r, kSize, true);
  }
  applyColours();
  ForceRefresh();
}

// Destroy deletes a child window at once, so the pointer must not be used after this call.
void DebuggerWatch::release() { Destroy(); }

void DebuggerWatch::updateRows(const DisplayRecord& record) {
  model_.updateRows(record);
  showModel();
}

void DebuggerWatch::refresh() {
  model_.refresh(reader());
  showModel();
}

void DebuggerWatch::refreshRow(int row) {
  // Tested before the cast, which would turn -1 into a huge index.
  if (row < 0) return;
  model_.refreshRow(static_cast<std::size_t>(row), reader());
  showModel();
}

void DebuggerWatch::setEditable() {
  model_.setEditable();
  showModel();
}

void DebuggerWatch::setReadOnly() {
  // An edit in progress would otherwise write after the script went on.
  if (IsCellEditControlEnabled()) DisableCellEditControl();
  // Comes after the editor is closed: closing it can raise a cell change, which onCellChange then
  // still hands to a model that is not yet read-only.
  model_.setReadOnly();
  showModel();
}

void DebuggerWatch::displayAsHex() {
  model_.setDisplayMode(WatchRowModel::kDisplayHex, reader());
  showModel();
}

void DebuggerWatch::displayAsDec() {
  model_.setDisplayMode(WatchRowModel::kDisplayDecimal, reader());
  showModel();
}

// The event comes after the change, so the cell already holds the new text. Only the name and
// value columns reach the model.
void DebuggerWatch::onCellChange(wxGridEvent& event) {
  const int row = event.GetRow();
  const std::string text = toBytes(GetCellValue(row, event.GetCol()));
  if (row >= 0) {
    const auto index = static_cast<std::size_t>(row);
    switch (event.GetCol()) {
      case kName:
        model_.nameChanged(index, text, reader());
        break;
      case kValue:
        // The model gets both directions: a writer that sends the name and new text to the
        // script's session, and a reader to fetch values. Without a DebuggerCaller the write is
        // dropped.
        model_.valueChanged(
            index, text,
            [this](const std::string& name, const std::string& value) {
              if (auto* caller = dynamic_cast<DebuggerCaller*>(queryInterface(0, 1)))
                caller->setVariableText(sessionId_, VariableText{name, value});
            },
            reader());
        break;
      default:
        break;
    }
    // The grid may still be inside its own handling of the edit: the rows follow
    // once it is done.
    CallAfter([this] { showModel(); });
  }
  event.Skip();
}

// ---------------------------------------------------------------------------------
// DebuggerSplitter

DebuggerSplitter::DebuggerSplitter(wxWindow* debugger, CInterfaceContainerImpl* container, int sessionId,
                                   wxWindowID id, const wxPoint& pos, const wxSize& size)
    : Splitter(debugger, 0, id, pos, size, wxNO_BORDER) {
  // The panes have their sizes before the views go in.
  setSplitPercent(75);
  viewer_ = new ScriptFileViewer(firstPane(), wxID_ANY, wxDefaultPosition, wxSize(100, 100));
  const std::vector<SimpleGridColumn> columns = {
      {"Name", 93, true}, {"Value", 279, false}, {"Type", 93, false}, {"Size", 93, false}};
  // Both views are children of their panes, and wxWidgets deletes them with their parents.
  watch_ = new DebuggerWatch(secondPane(), wxID_ANY, wxDefaultPosition, wxSize(100, 100), columns, container,
                             sessionId);
  setSplitPercent(75);
}
