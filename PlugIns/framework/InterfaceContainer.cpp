/*
 * Resolves a pair by walking the entries of one id and comparing versions exactly, so several
 * versions of one interface can stand side by side and a newer version never answers for an older
 * one.
 */
#include "PlugIns/framework/InterfaceContainer.h"

InterfaceBase* CInterfaceContainerImpl::queryInterface(std::uint32_t id, std::uint32_t version) {
  const auto [first, last] = interfaces_.equal_range(id);
  for (auto it = first; it != last; ++it)
    if (it->second.first == version) return it->second.second;
  return nullptr;
}

bool CInterfaceContainerImpl::addInterface(std::uint32_t id, std::uint32_t version,
                                           InterfaceBase* interface) {
  if (interface == nullptr || queryInterface(id, version) != nullptr) return false;
  interfaces_.emplace(id, std::make_pair(version, interface));  // after equal keys
  return true;
}
