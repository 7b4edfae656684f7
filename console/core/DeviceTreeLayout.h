// What the device tree shows of a device descriptor tree: the root's children
// (first level), their children (second level), and a third level only under a
// first-level descriptor of bridge kind 2 (root) or 11 (SCSI Vokhal ZOV), whose
// second-level items are then expanded. Deeper levels are never shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A read-only view of one device descriptor, as the tree needs it.
class DeviceDescriptorView {
 public:
  virtual ~DeviceDescriptorView() = default;
  virtual std::string name() const = 0;
  virtual std::uint32_t bridgeApi() const = 0;
  virtual std::size_t childCount() const = 0;
  virtual const DeviceDescriptorView* child(std::size_t index) const = 0;
};

inline constexpr std::uint32_t kBridgeApiRoot = 2;
inline constexpr std::uint32_t kBridgeApiScsiVokhalZov = 11;

struct DeviceTreeNode {
  std::string name;
  bool expanded = false;
  std::vector<DeviceTreeNode> children;
};

// The first-level nodes under "Devices" (each expanded); none for a null root.
std::vector<DeviceTreeNode> deviceTreeLayout(const DeviceDescriptorView* root);

// The calling (GUI) thread's root device descriptor, its children discovered the
// first time only (descriptors alone: no device is opened). The view lives until
// the next call on the same thread.
const DeviceDescriptorView* guiThreadDeviceRoot();
