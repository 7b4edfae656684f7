#include "OpenPVN/pvn_registry.h"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"

namespace {

// Each map exists only while it holds an entry. One mutex serialises every map
// operation, held for that operation only, never while a caller uses the record.
template <class Value>
using Map = std::map<Threadleton*, Value*>;

struct Registry {
  std::mutex mutex;
  std::unique_ptr<Map<PVNTestInfo>> infos;
  std::unique_ptr<Map<PVNIntern::CTarget>> targets;
};

// Never destroyed: plug-ins torn down during exit still unregister.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

Threadleton* currentKey() { return RefCountPtr<Threadleton>().get(); }

template <class Value>
Value& lookup(std::unique_ptr<Map<Value>> Registry::*which, const char* noneActive) {
  Threadleton* const key = currentKey();
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    const std::unique_ptr<Map<Value>>& map = r.*which;
    if (map) {
      if (const auto it = map->find(key); it != map->end()) return *it->second;
    }
  }
  throw std::runtime_error(noneActive);
}

template <class Value>
void store(std::unique_ptr<Map<Value>> Registry::*which, Threadleton* key, Value* value) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::unique_ptr<Map<Value>>& map = r.*which;
  if (value != nullptr) {
    if (!map) map = std::make_unique<Map<Value>>();
    (*map)[key] = value;
    return;
  }
  if (!map) return;
  map->erase(key);
  if (map->empty()) map.reset();
}

}  // namespace

PVNTestInfo& t_info() { return lookup(&Registry::infos, "t_info - none active"); }

PVNIntern::CTarget& get_target() { return lookup(&Registry::targets, "get_target - none active"); }

void register_t_info(Threadleton* key, PVNTestInfo* info) { store(&Registry::infos, key, info); }

void register_target(Threadleton* key, PVNIntern::CTarget* target) { store(&Registry::targets, key, target); }
