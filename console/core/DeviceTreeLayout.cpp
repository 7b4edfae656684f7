#include "console/core/DeviceTreeLayout.h"

namespace {

std::vector<const DeviceDescriptorView*> childrenOf(const DeviceDescriptorView& parent) {
  std::vector<const DeviceDescriptorView*> out;
  const std::size_t count = parent.childCount();
  for (std::size_t i = 0; i < count; ++i)
    if (const DeviceDescriptorView* child = parent.child(i)) out.push_back(child);
  return out;
}

}  // namespace

std::vector<DeviceTreeNode> deviceTreeLayout(const DeviceDescriptorView* root) {
  std::vector<DeviceTreeNode> first;
  if (root == nullptr) return first;
  for (const DeviceDescriptorView* level1 : childrenOf(*root)) {
    DeviceTreeNode node{level1->name(), true, {}};
    const std::uint32_t bridge = level1->bridgeApi();
    const bool third = bridge == kBridgeApiRoot || bridge == kBridgeApiScsiVokhalZov;
    for (const DeviceDescriptorView* level2 : childrenOf(*level1)) {
      DeviceTreeNode second{level2->name(), false, {}};
      if (third) {
        for (const DeviceDescriptorView* level3 : childrenOf(*level2))
          second.children.push_back({level3->name(), false, {}});
        second.expanded = true;
      }
      node.children.push_back(std::move(second));
    }
    first.push_back(std::move(node));
  }
  return first;
}

const DeviceDescriptorView* guiThreadDeviceRoot() { return nullptr; }
