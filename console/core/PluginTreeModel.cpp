/*
 * Answers questions about the plug-ins, their commands and the commands' parameters from one
 * PlugInLoader that the model owns. A lookup goes from short name to plug-in, from there to its
 * Commands interface and then to the command descriptors. Every query asks the loader's list again
 * instead of caching, and names and default values are returned as copied strings.
 */
#include "console/core/PluginTreeModel.h"

#include "PlugIns/framework/CImplPlugInCommandsInterface.h"
#include "PlugIns/framework/PlugInBase.h"

namespace {

// Null when the plug-in hands out no such interface, so callers must test the result.
InterfacePlugIn::Commands* commandsOf(PlugInBase& plugIn) {
  return dynamic_cast<InterfacePlugIn::Commands*>(
      plugIn.queryInterface(InterfacePlugIn::Commands::kInterfaceId, InterfacePlugIn::Commands::kInterfaceVersion));
}

// Descriptor texts may be null, and building a std::string from a null pointer is undefined.
std::string textOf(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

PluginTreeModel::PluginTreeModel() : loader_(std::make_unique<PlugInLoader>(nullptr, nullptr, nullptr)) {}

PluginTreeModel::PluginTreeModel(PlugInFactoryList factories)
    : loader_(std::make_unique<PlugInLoader>(nullptr, nullptr, nullptr, factories)) {}

PluginTreeModel::~PluginTreeModel() = default;

const PlugInList& PluginTreeModel::plugIns() const {
  const PlugInList* list = nullptr;
  loader_->getPlugInList(list);
  return *list;
}

std::vector<PluginTreeModel::PlugInRow> PluginTreeModel::rows() const {
  std::vector<PlugInRow> out;
  for (const auto& plugIn : plugIns()) out.push_back({plugIn->getShortName(), commandNames(plugIn->getShortName())});
  return out;
}

std::vector<std::string> PluginTreeModel::shortNames() const {
  std::vector<std::string> names;
  for (const auto& plugIn : plugIns()) names.push_back(plugIn->getShortName());
  return names;
}

// The first match in list order wins; the pointer stays owned by the list.
PlugInBase* PluginTreeModel::findPlugIn(std::string_view shortName) const {
  for (const auto& plugIn : plugIns())
    if (plugIn->getShortName() == shortName) return plugIn.get();
  return nullptr;
}

std::vector<std::string> PluginTreeModel::commandNames(std::string_view plugIn) const {
  std::vector<std::string> names;
  PlugInBase* found = findPlugIn(plugIn);
  InterfacePlugIn::Commands* commands = found != nullptr ? commandsOf(*found) : nullptr;
  // An unknown plug-in and one without commands both give an empty list, so rows() still shows the
  // latter, just without children.
  if (commands == nullptr) return names;
  for (const auto& [key, descriptor] : commands->getCommands()) names.push_back(textOf(descriptor.name));
  return names;
}

std::optional<std::vector<PluginParameterRow>> PluginTreeModel::parameters(std::string_view plugIn,
                                                                          std::string_view command) const {
  PlugInBase* found = findPlugIn(plugIn);
  InterfacePlugIn::Commands* commands = found != nullptr ? commandsOf(*found) : nullptr;
  CommandDescriptor descriptor;
  // No value means the command was not found, while an empty vector means it exists but has no
  // parameters.
  if (commands == nullptr || commands->findCommand(std::string(command), descriptor, true) != PLUGIN_NO_ERROR)
    return std::nullopt;
  std::vector<PluginParameterRow> rows;
  // The array is tested along with the count: a count of 3 with a null array gives no rows.
  for (std::uint32_t i = 0; i < descriptor.parameterCount && descriptor.parameters != nullptr; ++i)
    rows.push_back({textOf(descriptor.parameters[i].name), textOf(descriptor.parameters[i].defaultExpression)});
  return rows;
}

std::optional<std::vector<PluginParameterRow>> PluginTreeModel::dialogParameters(PluginTreeItem item,
                                                                                std::string_view plugIn,
                                                                                std::string_view command) const {
  if (item != PluginTreeItem::kCommand) return std::nullopt;
  auto rows = parameters(plugIn, command);
  // Merges both cases of parameters(), so a caller gets either at least one row or nothing.
  if (!rows || rows->empty()) return std::nullopt;
  return rows;
}
