// Stands in for a built-in plug-in whose library is not built yet: it carries the
// registered name, version and interface flag of its row, so the list's order,
// names and help listing are right, and registers nothing.
#pragma once

#include <memory>

#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/PlugInLoader.h"

class PlaceholderPlugIn : public PlugInBase {
 public:
  explicit PlaceholderPlugIn(const BuiltinPlugInFactory& row);
  ~PlaceholderPlugIn() override;

  // The factory of every row that has no plug-in class yet.
  static std::unique_ptr<PlugInBase> create(const BuiltinPlugInFactory& row);
};
