// The debugger's watch grid and the splitter that fills the debugger window: the
// source view above, the watch below. The grid shows the rows of a WatchRowModel
// and reads and writes variables only through the main window's DebuggerCaller,
// found in the window's interface container.
#pragma once

#include <wx/grid.h>

#include <vector>

#include "console/core/DebuggerInterfaces.h"
#include "console/core/WatchRowModel.h"
#include "console/gui/SimpleGrid.h"
#include "console/gui/Splitter.h"

class CInterfaceContainerImpl;
class ScriptFileViewer;

class DebuggerWatch : public SimpleGrid, public WatchWindowInterface {
 public:
  // Registers itself in the container under (2, 1).
  DebuggerWatch(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                const std::vector<SimpleGridColumn>& columns, CInterfaceContainerImpl* container, int sessionId);

  // ---- WatchWindowInterface --------------------------------------------------------
  void release() override;
  void updateRows(const DisplayRecord& record) override;
  void refresh() override;
  void setEditable() override;
  void setReadOnly() override;
  void displayAsHex() override;
  void displayAsDec() override;

  // Reads one row again.
  void refreshRow(int row);
  // The container goes before the grid: nothing is asked from here on.
  void detach();
  const WatchRowModel& model() const { return model_; }

 private:
  void onCellChange(wxGridEvent& event);
  WatchRowModel::Reader reader();
  // The grid shows the model's rows, texts and editable cells.
  void showModel();

  CInterfaceContainerImpl* container_;
  int sessionId_;
  WatchRowModel model_;
};

class DebuggerSplitter : public Splitter {
 public:
  DebuggerSplitter(wxWindow* debugger, CInterfaceContainerImpl* container, int sessionId, wxWindowID id,
                   const wxPoint& pos, const wxSize& size);

  ScriptFileViewer* viewer() const { return viewer_; }
  DebuggerWatch* watch() const { return watch_; }

 private:
  ScriptFileViewer* viewer_ = nullptr;
  DebuggerWatch* watch_ = nullptr;
};
