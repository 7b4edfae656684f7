// Registry of the interfaces an object offers, keyed by (id, version). The container
// does not own what it lists.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "PlugIns/framework/InterfaceBase.h"

class InterfaceContainer : public InterfaceBase {
 public:
  // False when the interface is null or the pair is answered already.
  virtual bool addInterface(std::uint32_t id, std::uint32_t version, InterfaceBase* interface) = 0;

 protected:
  InterfaceContainer() = default;
};

class CInterfaceContainerImpl : public InterfaceContainer {
 public:
  CInterfaceContainerImpl() = default;
  CInterfaceContainerImpl(const CInterfaceContainerImpl&) = delete;
  CInterfaceContainerImpl& operator=(const CInterfaceContainerImpl&) = delete;

  // The interface registered under exactly this id and version; null otherwise.
  InterfaceBase* queryInterface(std::uint32_t id, std::uint32_t version) override;
  ~CInterfaceContainerImpl() override = default;
  // New entries go after those with the same id.
  bool addInterface(std::uint32_t id, std::uint32_t version, InterfaceBase* interface) override;

 private:
  // id -> {version, interface}, ids ascending, one id's entries in registration order.
  std::multimap<std::uint32_t, std::pair<std::uint32_t, InterfaceBase*>> interfaces_;
};
