// What the device tree shows of a descriptor tree: two levels, three under a root
// or ZOV bridge.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/core/DeviceTreeLayout.h"

namespace {

class FakeDescriptor : public DeviceDescriptorView {
 public:
  FakeDescriptor(std::string name, std::uint32_t bridge = 0) : name_(std::move(name)), bridge_(bridge) {}
  FakeDescriptor& add(std::string name, std::uint32_t bridge = 0) {
    children_.push_back(std::make_unique<FakeDescriptor>(std::move(name), bridge));
    return *children_.back();
  }
  std::string name() const override { return name_; }
  std::uint32_t bridgeApi() const override { return bridge_; }
  std::size_t childCount() const override { return children_.size(); }
  const DeviceDescriptorView* child(std::size_t index) const override {
    return index < children_.size() ? children_[index].get() : nullptr;
  }

 private:
  std::string name_;
  std::uint32_t bridge_;
  std::vector<std::unique_ptr<FakeDescriptor>> children_;
};

// "name[+]" per node (+ expanded), children in braces.
std::string render(const std::vector<DeviceTreeNode>& nodes) {
  std::string out;
  for (const DeviceTreeNode& node : nodes) {
    if (!out.empty()) out += ' ';
    out += node.name + (node.expanded ? "+" : "");
    if (!node.children.empty()) out += "{" + render(node.children) + "}";
  }
  return out;
}

TEST(DeviceTreeLayout, ThirdLevelOnlyUnderRootAndZovBridges) {
  FakeDescriptor root("Root Bridge", kBridgeApiRoot);
  for (const std::uint32_t bridge : {7u, kBridgeApiRoot, kBridgeApiScsiVokhalZov}) {
    FakeDescriptor& adapter = root.add("A" + std::to_string(bridge), bridge);
    FakeDescriptor& port = adapter.add("P");
    port.add("D").add("deep");
    adapter.add("Q");
  }
  EXPECT_EQ(render(deviceTreeLayout(&root)), "A7+{P Q} A2+{P+{D} Q+} A11+{P+{D} Q+}");
}

TEST(DeviceTreeLayout, NoRootOrNoChildrenShowsNothing) {
  EXPECT_TRUE(deviceTreeLayout(nullptr).empty());
  FakeDescriptor root("Root Bridge");
  EXPECT_TRUE(deviceTreeLayout(&root).empty());
  EXPECT_EQ(guiThreadDeviceRoot(), nullptr);
}

}  // namespace
