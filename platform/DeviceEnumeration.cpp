/*
 * Keeps a process-wide list of device sources behind a mutex and presents a copy of it as one
 * tree. Questions about a single node go to the source that owns its instance id, while class and
 * port lists are gathered from the sources in their installed order. The copies share ownership,
 * so a tree's sources live on after others are installed.
 */
#include "platform/DeviceEnumeration.h"

#include <mutex>
#include <utility>

namespace platform {

namespace {

struct InstalledSources {
  std::mutex mutex;
  std::vector<std::shared_ptr<DeviceSource>> sources;
};

InstalledSources& installedSources() {
  static InstalledSources instance;
  return instance;
}

}  // namespace

void installDeviceSources(std::vector<std::shared_ptr<DeviceSource>> sources) {
  // Declared before the lock and so destroyed after it: a source whose destructor came back to
  // this list would otherwise block on the mutex.
  std::vector<std::shared_ptr<DeviceSource>> previous;  // released outside the lock
  InstalledSources& installed = installedSources();
  std::lock_guard lock(installed.mutex);
  previous.swap(installed.sources);
  installed.sources = std::move(sources);
}

std::vector<std::shared_ptr<DeviceSource>> installedDeviceSources() {
  InstalledSources& installed = installedSources();
  std::lock_guard lock(installed.mutex);
  return installed.sources;
}

// The old list is saved before the new one goes in. Nested scopes must end in reverse order, or an
// outer list is put back too early.
ScopedDeviceSources::ScopedDeviceSources(std::vector<std::shared_ptr<DeviceSource>> sources)
    : previous_(installedDeviceSources()) {
  installDeviceSources(std::move(sources));
}

ScopedDeviceSources::~ScopedDeviceSources() { installDeviceSources(std::move(previous_)); }

DeviceTree::DeviceTree(std::vector<std::shared_ptr<DeviceSource>> sources) : sources_(std::move(sources)) {}

DeviceTree DeviceTree::installed() { return DeviceTree(installedDeviceSources()); }

// The first source to claim the id wins. The pointer is good only while this tree holds the
// source.
DeviceSource* DeviceTree::ownerOf(const std::string& instanceId) const {
  for (const auto& source : sources_)
    if (source && source->owns(instanceId)) return source.get();
  return nullptr;
}

int DeviceTree::listClass(DeviceGuid setupClass, std::vector<std::string>& instanceIds) const {
  // As one class set: a source that cannot be read fails the whole set.
  std::vector<std::string> found;
  for (const auto& source : sources_) {
    if (!source) continue;
    if (source->listClass(setupClass, found) != kDeviceOk) return kDeviceFailed;
  }
  // Reached only when every source answered, so a failure leaves the caller's list as it was.
  instanceIds.insert(instanceIds.end(), found.begin(), found.end());
  return kDeviceOk;
}

int DeviceTree::describe(const std::string& instanceId, DeviceNodeInfo& out) const {
  DeviceSource* owner = ownerOf(instanceId);
  return owner != nullptr ? owner->describe(instanceId, out) : kDeviceGone;
}

int DeviceTree::children(const std::string& instanceId, std::vector<std::string>& out) const {
  DeviceSource* owner = ownerOf(instanceId);
  return owner != nullptr ? owner->children(instanceId, out) : kDeviceGone;
}

// An id without an owner answers 9 here, not 7 as above, since this operation reports only 0 or 9.
int DeviceTree::reenumerate(const std::string& instanceId) const {
  DeviceSource* owner = ownerOf(instanceId);
  return owner != nullptr ? owner->reenumerate(instanceId) : kDeviceFailed;
}

std::vector<ScsiPortInfo> DeviceTree::scsiPorts() const {
  std::vector<ScsiPortInfo> ports;
  for (const auto& source : sources_)
    if (source) source->scsiPorts(ports);
  return ports;
}

}  // namespace platform
