#include "engine/PlugInErrorHandlerBase.h"

#include <cstdio>

std::uint32_t PlugInErrorHandlerBase::hasHandler(const std::string& /*name*/) {
  std::fputs("Default doesn't do anything here -", stdout);
  return 0;
}

std::uint32_t PlugInErrorHandlerBase::dispatch(const std::string& /*name*/, bool /*exactCase*/) {
  std::fputs("Error registered with PlugInErrorHandlerBase", stdout);
  return 0;
}

void PlugInErrorHandlerBase::registerHandlers(const GeneratedCommandTableEntry* records, std::uint32_t count,
                                              PlugInBase* owner) {
  if (records == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    // A null key skips just that record and does not end the table, so count must match the array.
    if (records[i].key == nullptr) continue;
    descriptions_.try_emplace(records[i].key, HandlerDescription{owner, records[i].descriptor});
  }
}
