// The parameter table of the plug-in browser's dialog: one row per parameter, the
// name read-only in "Attribute", the value the user edits in "Value". Tab walks the
// values from row to row (back to the first after the last) and opens the editor;
// Return moves one row down.
#pragma once

#include <wx/grid.h>

#include <string>
#include <vector>

#include "console/core/PluginTreeModel.h"

class ParameterGrid : public wxGrid {
 public:
  static constexpr int kNameWidth = 180;
  static constexpr int kValueWidth = 140;

  ParameterGrid(wxWindow* parent, int rows);

  // One row per parameter: name (read-only, light grey when `shadeNames`) and
  // default expression. The row count follows the list.
  void fill(const std::vector<PluginParameterRow>& rows, bool shadeNames);
  // The Value column, first row first.
  std::vector<std::string> values() const;
  // Stores a value being typed and closes the editor.
  void closeEditor();

 private:
  void onCellChanged(wxGridEvent& event);
  void onKeyDown(wxKeyEvent& event);

  wxDECLARE_EVENT_TABLE();
};
