// Test classes for the factory rows, hand-made device sources and the tree dump
// the golden files hold.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "QyrDIF/CBridge.h"
#include "QyrDIF/CDevObjectFactory.h"
#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CNativeBridge.h"
#include "QyrDIF/CScsiBridge.h"
#include "platform/DeviceEnumeration.h"

namespace devtest {

// A drive of any kind: it opens with the answer the test sets and counts identifies.
class TestTarget : public QyrDIF::CTarget {
 public:
  // Takes over the type and only the first command set; a descriptor without command sets leaves
  // the target without one.
  explicit TestTarget(QyrDIF::CDeviceDescriptor& descriptor) : CTarget(descriptor) {
    setTargetType(descriptor.targetType);
    if (!descriptor.commandSets.empty()) addCommandSet(descriptor.commandSets.front());
  }
  // Answers the shared value, so one assignment decides for all TestTargets at once; nonzero makes
  // the factory drop the target.
  std::uint32_t open(std::uint32_t) override { return openAnswer; }
  std::uint32_t identify(QyrDIF::RawDataView*, std::uint32_t) override {
    ++identified;
    return 0;
  }
  std::uint32_t priority() const { return driverPriority_; }

  // Not atomic, unlike the counter below: change it only while no other thread is building a tree.
  static inline std::uint32_t openAnswer = 0;
  // Counted from every thread that builds a tree.
  static inline std::atomic<int> identified{0};
};

// A free function, because the factory rows take its address.
inline std::shared_ptr<QyrDIF::CTarget> makeTestTarget(QyrDIF::CDeviceDescriptor& descriptor) {
  return std::make_shared<TestTarget>(descriptor);
}

// The program's rows with TestTarget for every pass-through and raw-CDB target.
inline const QyrDIF::FactoryRows& passThroughTestRows() {
  // Static, since callers receive the rows by reference and use them after this function has
  // returned.
  static const QyrDIF::TargetFactoryRow targets[] = {
      {QyrDIF::TARGET_TYPE_ATA_PASS_THROUGH, 0, &makeTestTarget},
      {QyrDIF::TARGET_TYPE_SCSI_PASS_THROUGH, 0, &makeTestTarget},
      {QyrDIF::TARGET_TYPE_SCSI_RAW_CDB, 0, &makeTestTarget},
  };
  // Bridges keep the program's own rows, so they are built by the real classes. The target list is
  // replaced as a whole: a target type other than these three finds no row.
  static const QyrDIF::FactoryRows rows{QyrDIF::defaultFactoryRows().bridges, targets};
  return rows;
}

// A device source of hand-made nodes.
class ScriptedSource : public platform::DeviceSource {
 public:
  struct Node {
    platform::DeviceNodeInfo info;
    std::vector<std::string> children;
  };
  // Ids are listed in the order given here, and that order shows in the tree.
  std::map<platform::DeviceGuid, std::vector<std::string>> classes;
  std::map<std::string, Node> nodes;
  // A class in this set answers kDeviceFailed even if it also has ids in classes.
  std::set<platform::DeviceGuid> failingClasses;
  std::vector<std::string> rescanned;

  // A node with a description and service, exposing the given interfaces.
  Node& add(const std::string& id, const std::string& description, const std::string& service = {},
            std::vector<platform::DeviceInterfaceInfo> interfaces = {}) {
    // Adding an id again overwrites the fields set here but keeps its children and friendly name.
    Node& node = nodes[id];
    node.info.instanceId = id;
    node.info.description = description;
    node.info.service = service;
    node.info.interfaces = std::move(interfaces);
    // Returned so that a test can add children or a friendly name. Entries of a std::map do not
    // move, so the reference outlasts later additions.
    return node;
  }

  // Every id of a hand-made node has to start with "t:", or this source will not claim it.
  bool owns(const std::string& id) const override { return id.rfind("t:", 0) == 0; }
  int listClass(platform::DeviceGuid setupClass, std::vector<std::string>& ids) override {
    if (failingClasses.count(setupClass) != 0) return platform::kDeviceFailed;
    const auto it = classes.find(setupClass);
    // Appends, so ids already in the list are kept. A class without an entry adds nothing and
    // still answers kDeviceOk.
    if (it != classes.end()) ids.insert(ids.end(), it->second.begin(), it->second.end());
    return platform::kDeviceOk;
  }
  int describe(const std::string& id, platform::DeviceNodeInfo& out) override {
    const auto it = nodes.find(id);
    // Also the answer for an id that some list still names but whose node has been removed or was
    // never added.
    if (it == nodes.end()) return platform::kDeviceGone;
    out = it->second.info;
    return platform::kDeviceOk;
  }
  int children(const std::string& id, std::vector<std::string>& out) override {
    const auto it = nodes.find(id);
    if (it == nodes.end()) return platform::kDeviceGone;
    // The child ids are not checked against nodes; a missing one shows up only when it is
    // described.
    out.insert(out.end(), it->second.children.begin(), it->second.children.end());
    return platform::kDeviceOk;
  }
  int reenumerate(const std::string& id) override {
    // Keeps each request in call order, repeats included.
    rescanned.push_back(id);
    return platform::kDeviceOk;
  }
  void scsiPorts(std::vector<platform::ScsiPortInfo>&) override {}
};

// One line per descriptor, indented by depth: name, kind and codes, address,
// identity, and the node built for it.
inline void dumpDescriptor(const QyrDIF::CDeviceDescriptor& d, int depth, std::ostringstream& out) {
  // The golden files and the strings in the tests hold this exact format, so any change here means
  // updating them too.
  out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << d.name << " |";
  if (d.nodeKind() == QyrDIF::NODE_KIND_BRIDGE) out << " bridge " << d.bridgeApi;
  if (d.nodeKind() == QyrDIF::NODE_KIND_TARGET) {
    out << " target";
    // A target with command set 6 and type 6 reads "target set 6 type 6"; several sets are all
    // printed in order.
    for (std::int32_t set : d.commandSets) out << " set " << set;
  }
  out << " type " << d.targetType << " | " << d.portNumber << ":" << d.pathId << ":" << d.targetId << ":" << d.lun;
  if (!d.instanceId.empty()) out << " | " << d.instanceId;
  if (!d.devicePath.empty()) out << " | path " << d.devicePath;
  if (!d.extraPropertyText.empty()) out << " | service " << d.extraPropertyText;
  // Printed only when a node was built. It shows the node's own address, which can differ from the
  // descriptor's on the same line.
  if (d.device()) {
    const auto& node = *d.device();
    out << " | node " << node.portNumber() << ":" << node.pathId() << ":" << node.targetId() << ":" << node.lun();
  }
  out << "\n";
  // Children follow their parent directly and in list order, so the dump also pins the order of
  // discovery.
  for (std::size_t i = 0; i < d.childCount(); ++i) dumpDescriptor(*d.child(i), depth + 1, out);
}

inline std::string dumpTree(const QyrDIF::CDeviceDescriptor& root) {
  std::ostringstream out;
  dumpDescriptor(root, 0, out);
  return out.str();
}

inline std::string readText(const std::filesystem::path& file) {
  // A file that cannot be opened reads as empty text, so a missing golden file fails the
  // comparison with any real dump.
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Compares with a golden file; ZKV_UPDATE_GOLDEN=1 writes it instead.
inline bool matchesGolden(const std::string& text, const std::filesystem::path& file) {
  // Only the exact value "1" turns on writing. The test then passes without comparing, so the new
  // files have to be looked over by hand.
  if (const char* update = std::getenv("ZKV_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    std::ofstream(file) << text;
    return true;
  }
  return readText(file) == text;
}

}  // namespace devtest
