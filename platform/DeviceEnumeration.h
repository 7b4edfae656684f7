// The machine's device nodes as the device framework's discovery walks them, in
// place of the Windows setup classes, device interfaces and the configuration
// manager's child walk.
//
// A device source answers for the nodes it owns: the kernel's (sysfs) or the
// simulated lab's. The installed sources are asked in order, the lab's first, so
// the lab's adapters come first within each class. Nothing is installed at start:
// the program installs the sources its lab file asks for, tests install fixtures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The classes a discovery rule names: device setup classes (whose present devices
// are listed) and device interface classes (a path through which a node is opened).
enum class DeviceGuid : std::uint8_t {
  None,
  // setup classes
  ScsiAdapterClass,        // SCSI hosts that are not libata ports
  HardDiskControllerClass, // libata controllers
  NativeAdapterClass,      // the maker's native host adapters
  TarnwellAdapterClass,    // the maker's Tarnwell host adapters
  // interface classes
  StoragePortInterface,
  DiskInterface,           // a disk's pass-through node (/dev/sgN, /dev/sdX, "sim:...")
  RawCdbInterface,         // a raw-CDB driver's device
  NativeAdapterInterface,
  TarnwellAdapterInterface,
};

// Registry properties a discovery rule may read into a descriptor.
enum class DeviceProperty : std::int32_t {
  DeviceDesc = 0,
  Service = 4,
  FriendlyName = 12,
  None = 36,
};

// Answers of the source operations (the bridge error codes the enumerator uses).
inline constexpr int kDeviceOk = 0;
inline constexpr int kDeviceGone = 7;    // no such node (any longer)
inline constexpr int kDeviceFailed = 9;  // the system could not be read

struct DeviceInterfaceInfo {
  DeviceGuid interfaceClass = DeviceGuid::None;
  std::string path;
};

// One device node.
struct DeviceNodeInfo {
  std::string instanceId;    // unique: a canonical sysfs path, or "lab:" + names
  std::string friendlyName;  // empty when the node has none
  std::string description;   // empty when the node has none
  std::string service;       // the driver's name; empty when none is bound
  std::vector<DeviceInterfaceInfo> interfaces;
};

// A SCSI port, as the ports are numbered for the tester's adapter list.
struct ScsiPortInfo {
  std::string driver;
  bool driverReadable = true;  // false: the port's driver name could not be read
};

class DeviceSource {
 public:
  virtual ~DeviceSource() = default;

  // True when the instance id is one of this source's.
  virtual bool owns(const std::string& instanceId) const = 0;
  // Appends the present devices of a setup class in order. 0, or 9 when the class
  // cannot be read (what was appended is then not to be used).
  virtual int listClass(DeviceGuid setupClass, std::vector<std::string>& instanceIds) = 0;
  // 0; 7 when the node is gone; 9 when it cannot be read.
  virtual int describe(const std::string& instanceId, DeviceNodeInfo& out) = 0;
  // Appends the node's child nodes in order (none for a leaf). 0, 7 or 9.
  virtual int children(const std::string& instanceId, std::vector<std::string>& out) = 0;
  // Asks the node to look for new devices before its children are read. 0 or 9.
  virtual int reenumerate(const std::string& instanceId) = 0;
  // Appends the SCSI ports in port order.
  virtual void scsiPorts(std::vector<ScsiPortInfo>& out) = 0;
};

// The installed sources seen as one tree.
class DeviceTree {
 public:
  explicit DeviceTree(std::vector<std::shared_ptr<DeviceSource>> sources);
  // The sources installed now (a snapshot: installing others later does not change it).
  static DeviceTree installed();

  int listClass(DeviceGuid setupClass, std::vector<std::string>& instanceIds) const;
  int describe(const std::string& instanceId, DeviceNodeInfo& out) const;
  int children(const std::string& instanceId, std::vector<std::string>& out) const;
  int reenumerate(const std::string& instanceId) const;
  std::vector<ScsiPortInfo> scsiPorts() const;

 private:
  DeviceSource* ownerOf(const std::string& instanceId) const;
  std::vector<std::shared_ptr<DeviceSource>> sources_;
};

// Replaces the process-wide sources; the lab's go first.
void installDeviceSources(std::vector<std::shared_ptr<DeviceSource>> sources);
std::vector<std::shared_ptr<DeviceSource>> installedDeviceSources();

// Installs sources for its lifetime and puts the previous ones back (tests).
class ScopedDeviceSources {
 public:
  explicit ScopedDeviceSources(std::vector<std::shared_ptr<DeviceSource>> sources);
  ~ScopedDeviceSources();
  ScopedDeviceSources(const ScopedDeviceSources&) = delete;
  ScopedDeviceSources& operator=(const ScopedDeviceSources&) = delete;

 private:
  std::vector<std::shared_ptr<DeviceSource>> previous_;
};

}  // namespace platform
