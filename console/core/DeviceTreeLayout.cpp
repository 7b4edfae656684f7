/*
 * Turns a descriptor tree into at most three levels of named nodes, and wraps the calling thread's
 * root descriptor so that the same layout can read it. The layout sees only the abstract view and
 * copies the names, so its result keeps no pointer into the descriptors. The wrapper makes its
 * child views on demand and owns them, so a parent view must outlive the child pointers it hands
 * out.
 */
#include "console/core/DeviceTreeLayout.h"

#include <memory>
#include <optional>

#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/RootDevice.h"

namespace {

// A device descriptor as the tree reads it. The child views are made when first
// asked for and live as long as this view: the descriptors they show stay while the
// GUI thread's tree is not discovered again.
class DescriptorView final : public DeviceDescriptorView {
 public:
  explicit DescriptorView(QyrDIF::CDeviceDescriptor& descriptor) : descriptor_(descriptor) {}

  std::string name() const override { return descriptor_.name; }
  std::uint32_t bridgeApi() const override { return static_cast<std::uint32_t>(descriptor_.bridgeApi); }
  std::size_t childCount() const override { return descriptor_.childCount(); }
  const DeviceDescriptorView* child(std::size_t index) const override {
    QyrDIF::CDeviceDescriptor* child = nullptr;
    if (descriptor_.getChild(index, child) != QyrDIF::BRIDGE_OK || child == nullptr) return nullptr;
    if (children_.size() <= index) children_.resize(index + 1);
    // A cached view is kept only while the index yields the same descriptor; replacing it ends the
    // life of the pointer given out before.
    if (!children_[index] || &children_[index]->descriptor_ != child)
      children_[index] = std::make_unique<DescriptorView>(*child);
    return children_[index].get();
  }

 private:
  QyrDIF::CDeviceDescriptor& descriptor_;
  mutable std::vector<std::unique_ptr<DescriptorView>> children_;
};

// Children that cannot be read are skipped, so positions here need not match the child indices.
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
    // Decided once per first-level item: under kind 2 its second-level items are expanded, even
    // without children; under kind 5 they stay collapsed leaves.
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

const DeviceDescriptorView* guiThreadDeviceRoot() {
  COSDeviceDescriptor* root = QyrDIF::GetRootDeviceDescriptor();
  if (root == nullptr) return nullptr;
  // Mode 2: descriptors only, and only the first time; no device is opened here.
  root->discover(QyrDIF::POPULATE_KEEP, std::nullopt);
  thread_local std::unique_ptr<DescriptorView> view;
  // Replacing the view also frees the child views made under the former one.
  view = std::make_unique<DescriptorView>(*root);
  return view.get();
}
