// The providers of the vendor adapter drivers that the simulated lab stands in for.
#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/LsiMiniport.h"
#include "platform/TarnwellDriver.h"

namespace platform {

namespace {

// One provider slot of a driver kind.
template <class Provider>
class ProviderSlot {
 public:
  void install(std::shared_ptr<Provider> provider) {
    // Its place before the lock makes it the last to be destroyed, so a provider whose last
    // reference ends here runs its destructor with the mutex free.
    std::shared_ptr<Provider> previous;  // released outside the lock
    std::lock_guard lock(mutex_);
    previous = std::exchange(provider_, std::move(provider));
  }
  // Hands out a shared reference, so a provider replaced during an open lives until that open
  // returns.
  std::shared_ptr<Provider> get() const {
    std::lock_guard lock(mutex_);
    return provider_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Provider> provider_;
};

// Built at first use, so an install made during another file's static initialization still finds a
// constructed slot.
ProviderSlot<TarnwellDriverProvider>& tarnwellSlot() {
  static ProviderSlot<TarnwellDriverProvider> slot;
  return slot;
}

ProviderSlot<LsiMiniportProvider>& lsiSlot() {
  static ProviderSlot<LsiMiniportProvider> slot;
  return slot;
}

}  // namespace

// Installing null empties the slot, and later opens answer ENOENT.
void installTarnwellDriver(std::shared_ptr<TarnwellDriverProvider> provider) { tarnwellSlot().install(std::move(provider)); }

OpenedTarnwell openTarnwellDriver(const std::string& path, bool exclusive) {
  // The slot's lock is held only for this copy, so a slow open blocks neither an install nor other
  // opens.
  const std::shared_ptr<TarnwellDriverProvider> provider = tarnwellSlot().get();
  if (!provider || path.empty()) return {nullptr, ENOENT};
  return provider->open(path, exclusive);
}

void installLsiMiniport(std::shared_ptr<LsiMiniportProvider> provider) { lsiSlot().install(std::move(provider)); }

// Follows the same steps on a slot of its own, so replacing one kind's provider leaves the other
// kind untouched.
OpenedLsiMiniport openLsiMiniport(const std::string& path, bool exclusive) {
  const std::shared_ptr<LsiMiniportProvider> provider = lsiSlot().get();
  if (!provider || path.empty()) return {nullptr, ENOENT};
  return provider->open(path, exclusive);
}

}  // namespace platform
