// Turns discovery rules into device descriptors by walking the machine's device
// nodes (platform/DeviceEnumeration.h). Below the root or a virtual adapter it
// lists every present device of a rule's setup class; below a device node it walks
// the node's child nodes. Each node found is described by the first matching
// record (interface records first, class records as fallback) and becomes a
// descriptor that discovers its own children in turn.
//
// Result codes (bridge codes): 0 done; 1 no instance id; 3 the node is already in
// the tree; 4 the record's text was not found; 5 no records loaded; 6 no record
// describes the node; 7 no more items (or no such node); 8 the node has no
// children; 9 the system could not be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/DiscoveryRecord.h"
#include "platform/DeviceEnumeration.h"

class COSDeviceDescriptorEnum {
 public:
  // Over the installed device sources.
  COSDeviceDescriptorEnum();
  explicit COSDeviceDescriptorEnum(platform::DeviceTree tree);
  COSDeviceDescriptorEnum(const COSDeviceDescriptorEnum&) = delete;
  COSDeviceDescriptorEnum& operator=(const COSDeviceDescriptorEnum&) = delete;

  // The set of the current record of a mode: the class's present devices, or the
  // interfaces of the current interface class that the device `enumerator` exposes.
  virtual int openSet(bool interfaceMode, const std::string& enumerator);
  virtual int openDeviceByInstance(QyrDIF::DevInfoData& out, const std::string& devInst);
  virtual int enumDevice(QyrDIF::DevInfoData& out, std::size_t index, bool interfaceMode);
  virtual int enumInterface(platform::DeviceInterfaceInfo& out, std::size_t index);
  virtual int getInstanceId(std::string& out, const std::string& devInst);
  virtual int fillFromRecords(QyrDIF::CDeviceDescriptor& descriptor, const QyrDIF::DevInfoData& data);
  virtual int fillFromInterfaceRecord(QyrDIF::CDeviceDescriptor& descriptor, const QyrDIF::DevInfoData& data);
  virtual int fillFromClassRecord(QyrDIF::CDeviceDescriptor& descriptor, const QyrDIF::DevInfoData& data);
  virtual int readProperties(QyrDIF::CDeviceDescriptor& descriptor, const QyrDIF::DevInfoData& data, bool interfaceMode);
  virtual int walkChildren(QyrDIF::CDevDescModifier& descriptor, const QyrDIF::DevInfoData& data);
  virtual int enumerateClasses(QyrDIF::CDevDescModifier& parent);
  virtual void firstClassRecord();
  virtual int nextClassRecord();
  virtual void firstInterfaceRecord();
  virtual int nextInterfaceRecord();
  virtual ~COSDeviceDescriptorEnum() = default;
  // Walks a device node's children, or enumerates the classes below anything else.
  virtual int run(QyrDIF::CDevDescModifier& descriptor);
  virtual int getInterfacePath(const std::string& instanceId, std::string& path);
  virtual void setClassRecords(const std::vector<QyrDIF::DiscoveryRecord>& records);
  virtual void setInterfaceRecords(const std::vector<QyrDIF::DiscoveryRecord>& records);
  virtual void setMode(std::int32_t mode);

 private:
  struct DeviceSet {
    bool open = false;
    std::vector<QyrDIF::DevInfoData> devices;
    std::vector<platform::DeviceInterfaceInfo> interfaces;  // interface sets
    platform::DeviceNodeInfo node;                          // the one device's facts
  };
  void prepareChild(QyrDIF::CDeviceDescriptor& child, const QyrDIF::DevInfoData& data) const;

  platform::DeviceTree tree_;
  std::int32_t mode_ = 0;
  QyrDIF::DiscoveryRecord currentClassRecord_{};
  QyrDIF::DiscoveryRecord currentInterfaceRecord_{};
  DeviceSet classSet_;
  DeviceSet interfaceSet_;
  DeviceSet singleDeviceSet_;
  std::vector<QyrDIF::DiscoveryRecord> classRecords_;
  std::vector<QyrDIF::DiscoveryRecord> interfaceRecords_;
  std::size_t classIndex_ = 0;
  std::size_t interfaceIndex_ = 0;
};
