// The tester part of the device discovery: the tester's adapters on the SCSI
// ports whose driver is the maker's, and the drives that answer the probe, each
// with its object made at once.
#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "QyrDIF/CDeviceDiscovery.h"
#include "QyrDIF/CScsiVokhalZOV.h"
#include "QyrDIF/TesterLibrary.h"

namespace QyrDIF {

namespace {

// The size test comes first because std::equal gets no end for the second range and would read
// past it on a shorter name. The cast to unsigned char is needed because std::tolower is undefined
// for negative char values.
bool equalsIgnoringCase(const std::string& a, const char* b) {
  const std::string other(b);
  return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The utility interface of an Emulex adapter, never a drive.
constexpr char kUtilityDevice[] = "Emulex  Utility Ifc Dev.EMU2";

// One adapter as the library listed it. Adapters on other drivers' ports are kept too, with a null
// descriptor, so that their drives are recognised by handle and passed over.
struct AdapterEntry {
  std::uint32_t handle = 0;
  std::uint8_t type = 0;
  std::uint32_t portIndex = 0;
  std::uint8_t pathId = 0;
  CDevDescModifier* descriptor = nullptr;  // none: not shown
};

// A list of the library: its size, then the list into a buffer of that size, with
// the entry count checked against the bytes returned. 0 with an empty list, 1
// with a list, -1 when a call failed or the list does not add up.
template <class Call>
int fetchList(Call call, std::size_t entryBytes, std::vector<std::uint8_t>& out, std::uint32_t& count) {
  count = 0;
  std::uint32_t size = 0;
  // The empty buffer asks only for the size, which comes back through the second argument.
  if (call(std::span<std::uint8_t>(), size) != 1) return -1;
  if (size == 0) return 0;
  out.assign(size, 0);
  // Goes in as the buffer's size and comes back as the bytes filled, so it is tested against both
  // the buffer and the header before the count is read.
  std::uint32_t returned = size;
  if (call(std::span(out), returned) != 1) return -1;
  if (returned > size || returned < zov::kListHeaderBytes) return -1;
  count = zov::readField(out, {0, 4});
  // Dividing keeps a huge count from wrapping a multiplication. With 100 bytes after the header
  // and entries of 24 bytes, a count of 4 would pass and 5 would fail. Callers slice entries by
  // index and rely on this.
  if (count > (returned - zov::kListHeaderBytes) / entryBytes) return -1;
  return 1;
}

}  // namespace

// The result runs parallel to the ports, so a port index is also an index into it. Ordinals count
// separately for each kind: drivers BexilLp, another, BexilLSI, BexilLp give kinds 1, 0, 2, 1, and
// the two BexilLp ports get ordinals 0 and 1.
std::vector<ScsiPortKind> scsiPortKinds(const std::vector<platform::ScsiPortInfo>& ports) {
  std::vector<ScsiPortKind> kinds;
  std::uint32_t counts[3] = {};
  for (const platform::ScsiPortInfo& port : ports) {
    ScsiPortKind kind;
    if (equalsIgnoringCase(port.driver, "BexilLSI")) kind.kind = 2;
    if (equalsIgnoringCase(port.driver, "BexilLp")) kind.kind = 1;
    if (kind.kind != 0) kind.ordinal = counts[kind.kind]++;
    // Ports of other drivers are added as well; leaving them out would shift each later index.
    kinds.push_back(kind);
  }
  return kinds;
}

// Sends one INQUIRY and judges by the answer to the send alone: only "not present" and "invalid
// handle" rule a drive out, while a drive that completes with an error still counts. Without a
// library or a known request layout the answer is false.
bool probeTesterDevice(std::uint32_t deviceHandle) {
  const std::shared_ptr<platform::TesterLibrary> library = testerLibrary();
  const zov::Layout* layout = layoutOf(testerLayout());
  if (!library || layout == nullptr) return false;
  std::array<std::uint8_t, 36> data{};
  std::array<std::uint8_t, zov::kStatusBufferBytes> status{};
  std::array<std::uint8_t, zov::kLargestRequest> bytes{};
  // The request carries handles of registered views instead of addresses, so both buffers are
  // registered before it is encoded.
  const std::uint32_t dataView = library->registerView(data);
  const std::uint32_t statusView = library->registerView(status);
  ScsiRequest inquiry;
  inquiry.size = kScsiRequestSize;
  inquiry.direction = SCSI_DIRECTION_IN;
  inquiry.cdbLength = 6;
  inquiry.cdb[0] = 0x12;
  // Byte 4 of a six-byte INQUIRY is the allocation length, here 36, the standard inquiry data.
  inquiry.cdb[4] = static_cast<std::uint8_t>(data.size());
  inquiry.record.dataBuffer = data;
  inquiry.record.transferLength = inquiry.record.dataAllocation = static_cast<std::uint32_t>(data.size());
  // The storage fits the largest layout; the view is cut to the size of the layout in use.
  const zov::RequestView request{std::span<std::uint8_t>(bytes).first(layout->bytes), *layout};
  encodeTesterRequest(request, inquiry, 15, dataView, statusView);
  const std::uint32_t sent = library->ZOVExecuteIOCmd(deviceHandle, request.bytes());
  // The completion is collected before the views are unregistered and the local buffers go out of
  // scope. A send with another answer has none to collect.
  if (sent == 0 || sent == platform::kZovAccepted) library->ZOVGetCompletion(request.bytes(), 1);
  library->unregisterView(dataView);
  library->unregisterView(statusView);
  return sent != platform::kZovDeviceNotPresent && sent != platform::kZovInvalidHandle;
}

}  // namespace QyrDIF

using namespace QyrDIF;

// Builds two levels under the parent: a bridge for each adapter on a matching port, then a target
// under its bridge for each drive that passes the probe. Answers 0 on success, also when no tester
// is there, and 7 on failure. Bridges placed before a later step fails are not taken back here.
int COSDeviceDiscovery::discoverTesters(CDeviceDescriptor& parentDescriptor, std::int32_t mode) {
  constexpr int kFailed = 7;
  auto* parent = dynamic_cast<CDevDescModifier*>(&parentDescriptor);
  if (parent == nullptr) return kFailed;
  // Without the tester library and both sibling libraries no tester is part of the tree.
  const bool available = loadTesterLibrary();
  // All three loads run before the test, so one that fails does not keep the others from being
  // tried.
  const bool lp = loadBexilLp();
  const bool lsi = loadBexilLsi();
  if (!available || !lp || !lsi) return 0;
  // Can be null despite the load above, if other modules were installed in between. The shared
  // pointer keeps the library object alive for the whole discovery.
  const std::shared_ptr<platform::TesterLibrary> library = testerLibrary();
  if (!library) return 0;

  std::vector<std::uint8_t> adapterList;
  std::uint32_t adapterCount = 0;
  const int adapters = fetchList(
      [&](std::span<std::uint8_t> buffer, std::uint32_t& size) { return library->ZOVHaEnum(buffer, size); },
      zov::kAdapterEntryBytes, adapterList, adapterCount);
  if (adapters < 0) return kFailed;
  if (adapters == 0) return 0;

  std::vector<platform::ScsiPortInfo> ports = platform::DeviceTree::installed().scsiPorts();
  // One unreadable driver name fails everything: that port's kind would be unknown, and the
  // ordinals of the ports after it could be wrong.
  for (const platform::ScsiPortInfo& port : ports)
    if (!port.driverReadable) return kFailed;
  const std::vector<ScsiPortKind> kinds = scsiPortKinds(ports);

  std::vector<AdapterEntry> entries;
  for (std::uint32_t i = 0; i < adapterCount; ++i) {
    // In bounds because fetchList has checked the count against the bytes returned.
    const std::span<const std::uint8_t> entry =
        std::span<const std::uint8_t>(adapterList).subspan(zov::kListHeaderBytes + i * zov::kAdapterEntryBytes,
                                                            zov::kAdapterEntryBytes);
    AdapterEntry adapter;
    adapter.handle = zov::readField(entry, zov::kAdapterHandle);
    adapter.type = static_cast<std::uint8_t>(zov::readField(entry, zov::kAdapterType));
    adapter.portIndex = zov::readField(entry, zov::kAdapterPortIndex);
    adapter.pathId = static_cast<std::uint8_t>(zov::readField(entry, zov::kAdapterPathId));
    // The index comes from the library's list, so it is checked before it selects a port.
    if (adapter.portIndex >= kinds.size()) return kFailed;
    const ScsiPortKind kind = kinds[adapter.portIndex];
    if (kind.kind != 0) {
      auto descriptor = std::make_unique<CDevDescModifier>();
      descriptor->name = "Vokhal ZOV HBA";
      descriptor->setNodeKind(NODE_KIND_BRIDGE);
      descriptor->bridgeApi = BRIDGE_API_SCSI_VOKHAL_ZOV;
      descriptor->targetType = TARGET_TYPE_VOKHAL_ZOV;
      // For these bridges portNumber holds the adapter's type byte, not the index of its port.
      descriptor->portNumber = adapter.type;
      descriptor->pathId = adapter.pathId;
      descriptor->isProtected = false;
      descriptor->setParent(parent);
      // Taken before the move, since the unique_ptr is empty afterwards; the code below uses the
      // descriptor through this pointer while the parent holds it.
      CDevDescModifier* placed = descriptor.get();
      parent->addChild(std::move(descriptor));
      // The port's driver decides first, then the adapter type: kind 1 is Fibre Channel whatever
      // the type, kind 2 is SAS from type 16 up and parallel below, so type 15 gives a parallel
      // bridge.
      std::shared_ptr<CBridge> bridge;
      if (kind.kind == 1)
        bridge = std::make_shared<COSScsiVokhalFCBridge>(placed, adapter.handle, kind.ordinal);
      else if (adapter.type >= 16)
        bridge = std::make_shared<COSScsiVokhalSASBridge>(placed, adapter.handle, kind.ordinal);
      else
        bridge = std::make_shared<COSScsiVokhalParallelBridge>(placed, adapter.handle, kind.ordinal);
      placed->setDevice(std::move(bridge));
      adapter.descriptor = placed;
    }
    entries.push_back(adapter);
  }

  // Must come before the device list is read. In POPULATE_KEEP mode the list is taken without a
  // refresh.
  if (mode == POPULATE_REBUILD || mode == POPULATE_REENUMERATE)
    for (const AdapterEntry& adapter : entries)
      if (adapter.descriptor != nullptr && library->ZOVRefresh(adapter.handle) != 1) return kFailed;

  std::vector<std::uint8_t> deviceList;
  std::uint32_t deviceCount = 0;
  const int devices = fetchList(
      [&](std::span<std::uint8_t> buffer, std::uint32_t& size) {
        // fetchList calls this twice, and the first call passes an empty buffer that has no count
        // field to write.
        if (!buffer.empty()) zov::writeField(buffer, {0, 4}, 0);
        return library->ZOVEnumerate(buffer, size);
      },
      zov::kDeviceEntryBytes, deviceList, deviceCount);
  if (devices < 0) return kFailed;
  // The bridges stay in the tree without targets, and this counts as success.
  if (devices == 0) return 0;

  for (std::uint32_t i = 0; i < deviceCount; ++i) {
    const std::span<const std::uint8_t> entry = std::span<const std::uint8_t>(deviceList).subspan(
        zov::kListHeaderBytes + i * zov::kDeviceEntryBytes, zov::kDeviceEntryBytes);
    const std::span<const std::uint8_t> nameBytes = entry.subspan(zov::kDeviceName.offset, zov::kDeviceName.size);
    // The name ends at its first zero byte, or fills the whole field when there is none.
    const std::string name(nameBytes.begin(), std::find(nameBytes.begin(), nameBytes.end(), std::uint8_t{0}));
    const auto lun = static_cast<std::uint8_t>(zov::readField(entry, zov::kDeviceLun));
    // rfind from position 0 tests for a prefix, so text after the utility name does not matter.
    // Only logical unit 0 of a drive becomes a target.
    if (name.rfind(kUtilityDevice, 0) == 0 || lun != 0) continue;
    const std::uint32_t adapterHandle = zov::readField(entry, zov::kDeviceAdapter);
    const auto adapter = std::find_if(entries.begin(), entries.end(),
                                      [&](const AdapterEntry& a) { return a.handle == adapterHandle; });
    // Tested before the probe, so no command goes to a drive whose adapter is not shown.
    if (adapter == entries.end() || adapter->descriptor == nullptr) continue;
    const std::uint32_t deviceHandle = zov::readField(entry, zov::kDeviceHandle);
    if (!probeTesterDevice(deviceHandle)) continue;

    auto descriptor = std::make_unique<CDevDescModifier>();
    descriptor->name = "Vokhal ZOV Target";
    descriptor->modelText = name;
    descriptor->pathId = zov::readField(entry, zov::kDevicePathId);
    descriptor->targetId = zov::readField(entry, zov::kDeviceTargetId);
    descriptor->lun = lun;
    descriptor->setNodeKind(NODE_KIND_TARGET);
    descriptor->commandSets.push_back(COMMAND_SET_SCSI);
    descriptor->targetType = TARGET_TYPE_VOKHAL_ZOV;
    descriptor->isProtected = false;
    descriptor->setParent(adapter->descriptor);
    CDevDescModifier* placed = descriptor.get();
    adapter->descriptor->addChild(std::move(descriptor));

    // The target's class follows the bridge object made above, so drive and adapter agree on the
    // transport. The plain class is the fallback when the bridge is of none of the three kinds.
    auto* bridge = dynamic_cast<CScsiVokhalZOVBridge*>(adapter->descriptor->device().get());
    std::shared_ptr<CTarget> target;
    if (bridge != nullptr && bridge->isFibreChannel())
      target = std::make_shared<COSScsiVokhalFC>(*placed, deviceHandle);
    else if (bridge != nullptr && bridge->isParallel())
      target = std::make_shared<COSScsiVokhalParallel>(*placed, deviceHandle, static_cast<std::uint8_t>(placed->targetId));
    else if (bridge != nullptr && bridge->isSas())
      target = std::make_shared<COSScsiVokhalSAS>(*placed, deviceHandle);
    else
      target = std::make_shared<COSScsiVokhalZOV>(*placed, deviceHandle);
    placed->setDevice(std::move(target));
  }
  return 0;
}
