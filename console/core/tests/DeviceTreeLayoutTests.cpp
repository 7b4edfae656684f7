// What the device tree shows of a descriptor tree: two levels, three under a root
// or ZOV bridge.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/core/DeviceTreeLayout.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"

namespace {

// In-memory descriptor node. Each child sits behind its own unique_ptr, so a reference returned by
// add stays valid while its parent's vector grows.
class FakeDescriptor : public DeviceDescriptorView {
 public:
  FakeDescriptor(std::string name, std::uint32_t bridge = 0) : name_(std::move(name)), bridge_(bridge) {}
  // Returns the new child, not this node, so chained calls go down a level:
  // port.add("D").add("deep") puts deep under D.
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
    // out starts empty in each recursive call, so spaces fall only between siblings and none
    // follows an opening brace.
    if (!out.empty()) out += ' ';
    out += node.name + (node.expanded ? "+" : "");
    if (!node.children.empty()) out += "{" + render(node.children) + "}";
  }
  return out;
}

TEST(DeviceTreeLayout, ThirdLevelOnlyUnderRootAndZovBridges) {
  FakeDescriptor root("Root Bridge", kBridgeApiRoot);
  // 7 is a bridge value other than the two special ones. The value is also part of the name, which
  // gives A7, A2 and A11.
  for (const std::uint32_t bridge : {7u, kBridgeApiRoot, kBridgeApiScsiVokhalZov}) {
    FakeDescriptor& adapter = root.add("A" + std::to_string(bridge), bridge);
    FakeDescriptor& port = adapter.add("P");
    // deep lies below the third level, so it must be missing from each branch of the result.
    port.add("D").add("deep");
    adapter.add("Q");
  }
  // The root itself is not rendered. Under A7 the ports stay closed and D is absent; under A2 and
  // A11 even Q, which has no children, is marked expanded.
  EXPECT_EQ(render(deviceTreeLayout(&root)), "A7+{P Q} A2+{P+{D} Q+} A11+{P+{D} Q+}");
}

TEST(DeviceTreeLayout, NoRootOrNoChildrenShowsNothing) {
  EXPECT_TRUE(deviceTreeLayout(nullptr).empty());
  FakeDescriptor root("Root Bridge");
  EXPECT_TRUE(deviceTreeLayout(&root).empty());
}

// Installs a lab read from its text for the test's lifetime.
class ScopedLab {
 public:
  explicit ScopedLab(const char* text) {
    sim::LabReadResult read = sim::readLabText(text, "lab.json", std::filesystem::temp_directory_path());
    if (read.lab) sim::installLab(std::make_shared<const sim::LabModel>(std::move(*read.lab)));
  }
  // Clears the installed lab instead of restoring an earlier one, so after a nested ScopedLab ends
  // the outer lab is no longer installed.
  ~ScopedLab() { sim::installLab(nullptr); }
  ScopedLab(const ScopedLab&) = delete;
  ScopedLab& operator=(const ScopedLab&) = delete;
};

// The calling thread's own descriptors, discovered on the first call only.
TEST(DeviceTreeLayout, TheGuiThreadsRootIsDiscoveredOnce) {
  ScopedLab lab(R"({"zkv_lab": 1, "adapters": [
      {"kind": "scsi", "name": "Simulated SAS HBA", "drives": [{"type": "scsi", "blocks": 64}]}]})");
  // A new thread starts without a discovered tree, whatever ran on the main thread before.
  std::thread([] {
    const DeviceDescriptorView* root = guiThreadDeviceRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(render(deviceTreeLayout(root)), "Virtual SCSI HBA+{Simulated SAS HBA}");
    {
      ScopedLab empty(R"({"zkv_lab": 1, "adapters": []})");
      EXPECT_EQ(render(deviceTreeLayout(guiThreadDeviceRoot())), "Virtual SCSI HBA+{Simulated SAS HBA}")
          << "not discovered again";
    }
  }).join();
  std::thread([] {
    ScopedLab empty(R"({"zkv_lab": 1, "adapters": []})");
    EXPECT_TRUE(deviceTreeLayout(guiThreadDeviceRoot()).empty()) << "another thread's tree of its own";
  }).join();
}

}  // namespace
