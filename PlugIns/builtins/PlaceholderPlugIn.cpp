/*
 * Builds a plug-in from its table row alone; a null row name becomes empty text and the
 * description is empty.
 */
#include "PlugIns/builtins/PlaceholderPlugIn.h"

PlaceholderPlugIn::PlaceholderPlugIn(const BuiltinPlugInFactory& row)
    : PlugInBase(row.name != nullptr ? row.name : "", "", row.version, row.interfaceFlag) {}

PlaceholderPlugIn::~PlaceholderPlugIn() = default;

std::unique_ptr<PlugInBase> PlaceholderPlugIn::create(const BuiltinPlugInFactory& row) {
  return std::make_unique<PlaceholderPlugIn>(row);
}
