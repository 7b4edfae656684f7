#include "QyrDIF/RootDevice.h"

#include <atomic>

namespace QyrDIF {

namespace {

std::atomic<bool> deviceShutdown{false};

// The registry's populator as a node of the tree: the shared reference keeps the
// registry's reference, so the populator lives as long as either holds it.
std::shared_ptr<CDevice> shareRegistryPopulator(RefCountPtr<CBridgePopulator> populator) {
  CBridgePopulator* object = populator.get();
  return std::shared_ptr<CDevice>(object, [keep = std::move(populator)](CDevice*) mutable { keep.release(); });
}

}  // namespace

COSDeviceDescriptor* GetRootDeviceDescriptor() {
  RefCountPtr<COSDeviceDescriptor> root;  // the calling thread's
  COSDeviceDescriptor* descriptor = root.get();
  if (descriptor == nullptr) return nullptr;
  descriptor->name = "Root Bridge";
  descriptor->setNodeKind(NODE_KIND_BRIDGE);
  descriptor->bridgeApi = BRIDGE_API_ROOT;
  if (dynamic_cast<CBridgePopulator*>(descriptor->device().get()) == nullptr) {
    descriptor->setDevice(nullptr);
    RefCountPtr<CBridgePopulator> populator(descriptor);  // made from this descriptor on the first call
    if (populator) descriptor->setDevice(shareRegistryPopulator(std::move(populator)));
  }
  return descriptor;
}

std::shared_ptr<CBridgePopulator> GetRootBridge() {
  COSDeviceDescriptor* root = GetRootDeviceDescriptor();
  if (root == nullptr) return nullptr;
  return std::dynamic_pointer_cast<CBridgePopulator>(root->device());
}

void SetDeviceShutdownFlag() { deviceShutdown.store(true, std::memory_order_release); }

bool DeviceShutdownFlag() { return deviceShutdown.load(std::memory_order_acquire); }

}  // namespace QyrDIF
