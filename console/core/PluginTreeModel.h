// The plug-in browser's view of one plug-in set of its own: the plug-ins in list
// order with their commands in command-map order (sorted by lower-cased name), and
// the parameters of a command with their default expressions. The set is built
// without message manager, error handler or user callbacks and only ever listed:
// the browser's commands run in a session.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlugIns/framework/PlugInLoader.h"

class PlugInBase;

// What a tree item stands for: its depth below the root.
enum class PluginTreeItem { kRoot, kPlugIn, kCommand };

// One row of a parameter dialog: the parameter's name and its default expression
// as the command table writes it (empty when it has none).
struct PluginParameterRow {
  std::string name;
  std::string defaultText;
  bool operator==(const PluginParameterRow&) const = default;
};

class PluginTreeModel {
 public:
  // The built-in plug-ins (the loader's default list).
  PluginTreeModel();
  explicit PluginTreeModel(PlugInFactoryList factories);
  ~PluginTreeModel();
  PluginTreeModel(const PluginTreeModel&) = delete;
  PluginTreeModel& operator=(const PluginTreeModel&) = delete;

  struct PlugInRow {
    std::string shortName;
    std::vector<std::string> commands;  // descriptor names, case kept
  };
  std::vector<PlugInRow> rows() const;
  std::vector<std::string> shortNames() const;
  // The command names of the first plug-in with that short name; empty when none.
  std::vector<std::string> commandNames(std::string_view plugIn) const;
  // The parameters of the command of exactly that name in the first plug-in of that
  // short name; nothing when either is unknown.
  std::optional<std::vector<PluginParameterRow>> parameters(std::string_view plugIn,
                                                            std::string_view command) const;
  // What an Enter on a tree item opens: the parameters of a known command that
  // has some. Nothing for the root, a plug-in item, an unknown name or a command
  // without parameters.
  std::optional<std::vector<PluginParameterRow>> dialogParameters(PluginTreeItem item, std::string_view plugIn,
                                                                  std::string_view command) const;

 private:
  const PlugInList& plugIns() const;
  PlugInBase* findPlugIn(std::string_view shortName) const;

  std::unique_ptr<PlugInLoader> loader_;
};
