// Bridges: every node of a device tree that is not a drive (the root, adapters,
// channels, tester and vendor adapters). A populator builds its children from its
// descriptor; the per-thread root is one, and so are nearly all adapters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QyrDIF/CDevice.h"
#include "engine/RefCountPtr.h"

namespace QyrDIF {

class CBridge : public CDevice {
 public:
  using Targets = std::vector<std::shared_ptr<CTarget>>;
  using Bridges = std::vector<std::shared_ptr<CBridge>>;
  using Devices = std::vector<std::shared_ptr<CDevice>>;

  CBridge();
  explicit CBridge(CDeviceDescriptor* descriptor);
  ~CBridge() override;

  // Every node below: the child targets in list order, then each child bridge
  // followed by its own nodes. 8 when there are none.
  virtual std::uint32_t getAllDevices(Devices& out);
  virtual void setBridgeApi(std::int32_t code);
  virtual std::int32_t getBridgeApi();
  // The direct child targets in list order; 6 when none.
  virtual std::uint32_t getTargets(Targets& out);
  virtual std::uint32_t getTargetsOfType(Targets& out, std::int32_t type);
  // 6 (no targets) or 11 (index not below the count) on failure.
  virtual std::uint32_t getTargetByIndex(std::size_t index, std::shared_ptr<CTarget>& out);
  virtual std::uint32_t getTargetOfTypeByIndex(std::size_t index, std::shared_ptr<CTarget>& out, std::int32_t type);
  // The direct child bridges in list order; 7 when none.
  virtual std::uint32_t getChildBridges(Bridges& out);
  // The direct child bridges of a kind in priority order (ties in list order).
  virtual std::uint32_t getChildBridgesOfApi(Bridges& out, std::int32_t code);
  virtual std::uint32_t getChildBridgeByIndex(std::size_t index, std::shared_ptr<CBridge>& out);
  virtual std::uint32_t getChildBridgeOfApiByIndex(std::size_t index, std::shared_ptr<CBridge>& out, std::int32_t code);
  // Every target of the subtree of a type, in priority order (ties in tree order);
  // 0 even when none matched, getAllDevices' code when the subtree is empty.
  virtual std::uint32_t getSubtreeTargetsOfType(Targets& out, std::int32_t type);
  virtual std::size_t childCount() const;
  // mode: 0 rebuild, 1 rebuild after re-enumeration, 2 keep an existing tree.
  virtual std::uint32_t populate(std::int32_t mode, bool identifyTargets, const ApiFilter& apiFilter) = 0;
  virtual std::string errorText(std::uint32_t code) const;
  // The base writes "Unknown" and answers 0.
  virtual std::uint32_t getName(std::string& out);
  // The base writes "Bridge", its kind, 0 and four zeros and answers true: the
  // outputs are filled.
  virtual bool getInfo(std::string& name, std::int32_t& bridgeApi, std::uint32_t& transferKind, ChannelModeRecord& modes);

 protected:
  std::int32_t bridgeApi_ = 0;
  Targets childTargets_;
  Bridges childBridges_;
};

// The fixed text of a bridge result code.
const char* bridgeErrorText(std::uint32_t code);

class CBridgePopulator : public CBridge {
 public:
  CBridgePopulator();
  // The root's descriptor (kind 2) makes the root; any other gives the node a
  // parent: the node of the descriptor's parent.
  explicit CBridgePopulator(CDeviceDescriptor* descriptor);
  ~CBridgePopulator() override;

  std::uint32_t populate(std::int32_t mode, bool identifyTargets, const ApiFilter& apiFilter) override;
  // Drops every child (a child populator drops its own in turn).
  virtual void deleteChildren();
  // Collects the nodes built for the child descriptors; 8 when there were none.
  virtual std::uint32_t collectChildren();
};

}  // namespace QyrDIF

// The thread's root populator comes from the per-thread registry.
template <>
struct IsPerThread<QyrDIF::CBridgePopulator> : std::true_type {};
