// The nodes of a thread's device tree: CDevice is the root class of every node,
// CTarget the base of every drive.
//
// A node is shared-owned by its descriptor and by the parent bridge that collected
// it; a rebuild (population in modes 0 and 1) drops both references. Whatever
// keeps a node past one command (plug-in device lists, other plug-ins, the GUI)
// keeps a weak reference and locks it for each command: a reference from before a
// rebuild no longer locks, and a node locked across a rebuild lives until it is
// released. A node whose descriptor or parent went finds them empty, never freed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "QyrDIF/CTransport.h"
#include "QyrDIF/QyrDIFCodes.h"
#include "engine/ByteOrder.h"

namespace QyrDIF {

class CDeviceDescriptor;
class CBridge;
class CBridgePopulator;

// The transfer modes a channel allows: PIO, multiword DMA, Ultra DMA, SATA speed.
struct ChannelModeRecord {
  std::uint32_t pioMode = 0;
  std::uint32_t mwdmaMode = 0;
  std::uint32_t udmaMode = 0;
  std::uint32_t sataSpeed = 0;
};

class CDevice {
 public:
  CDevice();
  // The address words come from the descriptor.
  explicit CDevice(CDeviceDescriptor* descriptor);
  virtual ~CDevice();
  CDevice(const CDevice&) = delete;
  CDevice& operator=(const CDevice&) = delete;

  // mode 1: exclusive, 0: shared. Without a transport 0; otherwise the transport's
  // answer as a device code (a transport that failed outright did not open).
  virtual std::uint32_t open(std::uint32_t mode);
  // Without a transport 10; otherwise the transport's answer as a device code.
  virtual std::uint32_t close();
  // The parent node, locked; code 5 and none when there is no (longer a) parent.
  virtual std::shared_ptr<CDevice> getParentDevice(std::uint32_t& code) const;
  // 0 is ignored.
  virtual void setTimeout(std::uint32_t seconds);
  virtual std::uint32_t getTimeout() const;
  // Hands a driver I/O block to the transport; 2 without one.
  virtual std::uint32_t submitIoBlock(DriverIoBlock& block);
  // The parent's answer when there is a parent, else the node's own priority
  // (bits 0-15 minor, 16-19 major).
  virtual std::uint32_t getDriverPriority();
  // The base has no channel: 8 and four zero words.
  virtual std::uint32_t getChannelTransferModes(ChannelModeRecord& modes, std::uint32_t timeout);

  std::int32_t nodeKind() const { return nodeKind_; }
  // The descriptor the node was built from; null once that descriptor went.
  CDeviceDescriptor* descriptor() const { return descriptor_; }
  CTransport* transport() const { return transport_.get(); }

  std::uint32_t portNumber() const { return portNumber_; }
  std::uint32_t pathId() const { return pathId_; }
  std::uint32_t targetId() const { return targetId_; }
  std::uint32_t lun() const { return lun_; }
  bool safeToWrite() const { return safeToWrite_; }
  std::uint64_t bytesReadTotal() const { return bytesReadTotal_; }
  std::uint64_t bytesWrittenTotal() const { return bytesWrittenTotal_; }
  std::uint64_t lastBytesRead() const { return lastBytesRead_; }
  std::uint64_t lastBytesWritten() const { return lastBytesWritten_; }

 protected:
  void setTransport(std::unique_ptr<CTransport> transport) { transport_ = std::move(transport); }
  // The parent is the node built for the descriptor's parent descriptor.
  void adoptParentOf(const CDeviceDescriptor& descriptor);
  void setNodeKind(std::int32_t kind) { nodeKind_ = kind; }
  // A data-in (data-out) command's bytes: the last count is replaced, the total grows.
  void countRead(std::uint64_t bytes);
  void countWritten(std::uint64_t bytes);
  void clearLastTransfer() { lastBytesRead_ = lastBytesWritten_ = 0; }

  std::int32_t nodeKind_ = NODE_KIND_DEVICE;
  std::uint32_t portNumber_ = 0;
  std::uint32_t pathId_ = 0;
  std::uint32_t targetId_ = 0;
  std::uint32_t lun_ = 0;
  bool safeToWrite_ = false;
  std::uint64_t bytesReadTotal_ = 0;
  std::uint64_t bytesWrittenTotal_ = 0;
  std::uint64_t lastBytesRead_ = 0;
  std::uint64_t lastBytesWritten_ = 0;
  std::uint32_t timeoutSeconds_ = 15;
  std::uint32_t driverPriority_ = 0;

 private:
  friend class CDeviceDescriptor;
  friend class CBridgePopulator;

  CDeviceDescriptor* descriptor_ = nullptr;  // not owned; cleared when it goes
  std::weak_ptr<CDevice> parentDevice_;
  std::unique_ptr<CTransport> transport_;
};

// A caller's buffer for the raw identification data: identify copies at most its
// size and sets used.
struct RawDataView {
  std::span<std::uint8_t> buffer;
  std::uint32_t used = 0;
};

class CTarget : public CDevice {
 public:
  // From descriptor D: D's address words, D's parent's node as parent, not safe to
  // write unless D is unprotected, D's model text.
  explicit CTarget(CDeviceDescriptor& descriptor);
  ~CTarget() override;

  virtual void addCommandSet(std::int32_t code);
  virtual void setTargetType(std::int32_t code);
  virtual std::vector<std::int32_t> getCommandSets() const;
  virtual std::int32_t getTargetType() const;
  // Reads the drive's identity into the model, serial and firmware texts, the
  // block size and the maximum LBA.
  virtual std::uint32_t identify(RawDataView* rawData, std::uint32_t timeout) = 0;
  // The queue depth of a native channel above the target, else 0.
  virtual std::uint32_t getChannelProperty();
  virtual bool isPresent();

  std::string getSerialNumber() const { return serialNumber_; }
  std::uint32_t blockSize() const { return blockSize_; }
  std::uint64_t maxLba() const { return maxLba_; }
  const std::string& modelText() const { return modelText_; }
  const std::string& firmwareRevision() const { return firmwareRevision_; }
  bool allowWrites() const { return allowWrites_; }
  void setAllowWrites(bool allowed) { allowWrites_ = allowed; }
  bool vendorFeature() const { return vendorFeature_; }
  // A data-out command reaches the drive only while this holds.
  bool writesPermitted() const { return safeToWrite_ || allowWrites_; }

 protected:
  std::vector<std::int32_t> commandSets_;
  std::int32_t targetType_ = 0;
  std::uint32_t blockSize_ = 512;
  std::uint64_t maxLba_ = 0;
  bool allowWrites_ = false;
  bool vendorFeature_ = false;
  CByteOrder byteOrder_;
  std::string modelText_;
  std::string serialNumber_;
  std::string firmwareRevision_;
};

// What a target or bridge of the tree may be asked as a weak reference: it locks
// for one command and fails to once its tree was rebuilt.
using TargetRef = std::weak_ptr<CTarget>;
using BridgeRef = std::weak_ptr<CBridge>;

}  // namespace QyrDIF
