/*
 * Opens a USB device through the platform's fixture driver, decodes its descriptors and moves data
 * over its endpoints. `UsbDevice::open` reads the descriptors with a temporary control endpoint,
 * has `UsbConfig::parse` build interfaces and endpoints, then selects an interface. A transfer
 * goes through begin, wait and finish in that order, and `transfer` does all three. The wait
 * relies on the `lastError` that the begin left in the endpoint, so no other call may be begun on
 * that endpoint in between. Endpoints share ownership of the platform device and can keep it open
 * after `close`.
 */
#include "instruments/UsbDevice.h"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace {

namespace hdr = usb_header;

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kDeviceDescriptor = 1, kConfigDescriptor = 2, kStringDescriptor = 3;
constexpr std::uint8_t kInterfaceDescriptor = 4, kEndpointDescriptor = 5;
constexpr std::uint32_t kDescriptorTimeoutMs = 5000;
constexpr std::uint16_t kEnglishUs = 0x0409;

// Reads two bytes, low one first: 09 04 gives 0409h. There is no bounds check, so callers make
// sure that `at + 1` lies inside.
std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Bits 0-10 are the packet size, and bits 11-12 the additional packets per microframe of a
// high-bandwidth endpoint. 1400h means 1,024 bytes with 2 more packets, so the result is 3,072.
std::uint16_t packetSize(std::uint16_t wMaxPacketSize) {
  return static_cast<std::uint16_t>((wMaxPacketSize & 0x7FF) * (((wMaxPacketSize >> 11) & 3) + 1));
}

std::string text(std::span<const std::uint8_t> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), end);
}

}  // namespace

// ---- UsbEndpoint ------------------------------------------------------------------

UsbEndpoint::UsbEndpoint(std::shared_ptr<platform::UsbFixtureDevice> device, std::span<const std::uint8_t, 7> descriptor)
    : descriptorLength(descriptor[0]),
      descriptorType(descriptor[1]),
      address(descriptor[2]),
      attributes(descriptor[3]),
      maxPacketSize(packetSize(le16(descriptor, 4))),
      interval(descriptor[6]),
      in((descriptor[2] & 0x80) != 0),
      device_(std::move(device)) {}

// For the control endpoint, which has no endpoint descriptor; the descriptor fields keep their
// declared defaults.
UsbEndpoint::UsbEndpoint(std::shared_ptr<platform::UsbFixtureDevice> device, std::uint16_t maxPacket)
    : maxPacketSize(maxPacket), device_(std::move(device)) {}

// The header takes whole seconds. 1 to 999 ms become 1 second instead of being cut to 0; above
// that the fraction is dropped, so 1,500 ms also gives 1. A time-out of 0 stays 0.
std::uint32_t UsbEndpoint::headerTimeoutSeconds() const {
  if (timeoutMs > 0 && timeoutMs < 1000) return 1;
  return timeoutMs / 1000;
}

// Null is returned when there is no device. If the driver refuses the request, the caller still
// gets the object and `lastError` holds the reason: 0 means completed at once, `kUsbIoPending`
// under way, other values a failure.
UsbTransfer UsbEndpoint::issue(std::uint32_t code, std::vector<std::uint8_t> bytes) {
  if (!device_) {
    lastError = ENODEV;
    return nullptr;
  }
  auto transfer = std::make_shared<platform::UsbIoRequest>(code, std::move(bytes));
  lastError = device_->begin(transfer);
  return transfer;
}

// Builds one block made of the header, a packet table for isochronous endpoints, and the data. The
// buffer is copied in for IN transfers too, where those bytes simply provide the room that the
// answer comes back in.
UsbTransfer UsbEndpoint::beginTransfer(std::span<const std::uint8_t> buffer, std::uint32_t length) {
  if (length > buffer.size()) {
    lastError = EINVAL;
    return nullptr;
  }
  platform::UsbTransferHeader header;
  header.write(hdr::kEndpoint, address);
  header.write(hdr::kTimeout, headerTimeoutSeconds());  // bounds the transfer in the driver too
  std::uint32_t tableBytes = 0;
  if (kind() == UsbEndpointKind::Isochronous) {
    // Rounded up to whole packets: 3,000 bytes at 1,024 per packet need 3. An unknown packet size
    // must not reach the division, and a transfer with no packets is refused.
    const std::uint32_t packets = maxPacketSize == 0 ? 0 : (length + maxPacketSize - 1) / maxPacketSize;
    if (packets == 0) {
      lastError = EINVAL;
      return nullptr;
    }
    tableBytes = packets * static_cast<std::uint32_t>(hdr::kPacketEntryBytes);
    header.write(hdr::kPacketTableOffset, hdr::kBytes);
    header.write(hdr::kPacketTableLength, tableBytes);
  }
  header.write(hdr::kDataOffset, hdr::kBytes + tableBytes);
  header.write(hdr::kDataLength, length);
  std::vector<std::uint8_t> bytes(header.bytes.begin(), header.bytes.end());
  // Adds the packet table as zeros between header and data, which keeps the data at the offset
  // just written to the header.
  bytes.resize(hdr::kBytes + tableBytes);
  bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + length);
  return issue(platform::kUsbDataTransfer, std::move(bytes));
}

bool UsbEndpoint::waitForTransfer(const UsbTransfer& transfer) { return waitForTransfer(transfer, timeoutMs); }

bool UsbEndpoint::waitForTransfer(const UsbTransfer& transfer, std::uint32_t timeout) {
  if (!transfer) return false;
  // Completed during the begin call, so there is nothing to wait for.
  if (lastError == 0) return true;
  if (lastError != platform::kUsbIoPending) return false;
  if (transfer->event().waitForMilliseconds(timeout)) return true;
  // Nothing is given up while the driver still holds the request: the abort
  // completes it, and it is awaited.
  abort();
  // Waits without limit, because `finishTransfer` needs a completed request. The result remains
  // false even if data arrived in the meantime, so a timed-out transfer is reported as failed.
  transfer->event().waitUntil(std::numeric_limits<std::uint64_t>::max());
  return false;
}

// `length` goes in as the most the caller accepts and comes out as the bytes moved. The request
// has to come from one of the `beginTransfer` methods, since the code below copies a full header
// from the front of its buffer.
bool UsbEndpoint::finishTransfer(std::span<std::uint8_t> buffer, std::uint32_t& length, const UsbTransfer& transfer,
                                 std::span<std::uint8_t> packets) {
  bytesMoved = 0;
  if (!transfer || !transfer->completed()) {
    length = 0;
    // With a null request the `lastError` set by the begin is kept, as it holds the actual reason.
    if (transfer) lastError = ETIMEDOUT;
    return false;
  }
  const std::span<const std::uint8_t> answer = std::span(transfer->buffer()).first(transfer->bytesReturned());
  // If the driver returned less than a header, the header bytes are still those written at the
  // start. The two status fields are then set to 0 and the missing header itself makes the result
  // false.
  const bool headed = answer.size() >= hdr::kBytes;
  platform::UsbTransferHeader header;
  std::copy_n(transfer->buffer().begin(), hdr::kBytes, header.bytes.begin());
  // A control request has its data right behind the header and never writes a data offset, so the
  // fixed header size is used for it. Other transfers may have a packet table in between and take
  // the offset from the header.
  const std::uint32_t dataOffset = transfer->code() == platform::kUsbControlTransfer
                                       ? hdr::kBytes
                                       : static_cast<std::uint32_t>(header.read(hdr::kDataOffset));
  driverStatus = headed ? static_cast<std::uint32_t>(header.read(hdr::kDriverStatus)) : 0;
  usbStatus = headed ? static_cast<std::uint32_t>(header.read(hdr::kUsbStatus)) : 0;
  // Only what came back, only after the header and table, only into the caller's room.
  const std::size_t received = answer.size() > dataOffset ? answer.size() - dataOffset : 0;
  bytesMoved = static_cast<std::uint32_t>(std::min<std::size_t>({received, length, buffer.size()}));
  // An OUT transfer leaves the caller's buffer alone and reports just the count.
  if (isIn()) std::copy_n(answer.begin() + dataOffset, bytesMoved, buffer.begin());
  if (!packets.empty() && transfer->code() == platform::kUsbDataTransfer) {
    const std::uint64_t tableOffset = header.read(hdr::kPacketTableOffset);
    const std::uint64_t tableLength = header.read(hdr::kPacketTableLength);
    // The table is copied only if it lies wholly within what the driver returned, and then no
    // further than the caller's room.
    if (tableOffset + tableLength <= answer.size())
      std::copy_n(answer.begin() + static_cast<std::ptrdiff_t>(tableOffset),
                  std::min<std::size_t>(tableLength, packets.size()), packets.begin());
  }
  length = bytesMoved;
  const std::uint32_t error = transfer->error();
  // Zero is not stored, so after a success `lastError` may still read `kUsbIoPending` from the
  // begin. The return value, not that field, tells whether the transfer worked.
  if (error != 0) lastError = error;
  return error == 0 && headed && driverStatus == 0 && usbStatus == 0;
}

// Finishing follows even a timed-out wait, since the wait has seen the aborted request through to
// its completion. `length` can therefore be above 0 when the result is false.
bool UsbEndpoint::transfer(std::span<std::uint8_t> buffer, std::uint32_t& length) {
  const UsbTransfer request = beginTransfer(buffer, length);
  if (!request) {
    length = 0;
    return false;
  }
  const bool waited = waitForTransfer(request);
  const bool finished = finishTransfer(buffer, length, request);
  return waited && finished;
}

// Sends a pipe request whose whole payload is the endpoint address. It goes through `issue` and so
// overwrites `lastError`, also when the time-out path in `waitForTransfer` calls it.
bool UsbEndpoint::pipeCall(std::uint32_t code) {
  const UsbTransfer request = issue(code, {address});
  if (!request) return false;
  if (lastError == platform::kUsbIoPending) request->event().waitForMilliseconds(timeoutMs);
  return request->completed() && request->error() == 0;
}

bool UsbEndpoint::reset() { return pipeCall(platform::kUsbResetPipe); }

// Success means that the abort request itself completed. The transfers it cancels complete on
// their own events, which is why `waitForTransfer` goes on waiting afterwards.
bool UsbEndpoint::abort() { return pipeCall(platform::kUsbAbortPipe); }

// ---- UsbControlEndpoint ----------------------------------------------------------------

UsbControlEndpoint::UsbControlEndpoint(std::shared_ptr<platform::UsbFixtureDevice> device, std::uint16_t maxPacket)
    : UsbEndpoint(std::move(device), maxPacket) {}

// The setup fields `recipient`, `type`, `direction`, `request`, `value` and `index` must be set
// before this call. The length limit of FFFFh comes from the 16-bit length field of a USB setup
// packet.
UsbTransfer UsbControlEndpoint::beginTransfer(std::span<const std::uint8_t> buffer, std::uint32_t length) {
  if (length > buffer.size() || length > 0xFFFF) {
    lastError = EINVAL;
    return nullptr;
  }
  platform::UsbTransferHeader header;
  header.write(hdr::kRequestType, hdr::requestType(direction == kUsbFromDevice, type, recipient));
  header.write(hdr::kRequest, request);
  header.write(hdr::kValue, value);
  header.write(hdr::kIndex, index);
  header.write(hdr::kLength, length);
  header.write(hdr::kTimeout, headerTimeoutSeconds());
  std::vector<std::uint8_t> bytes(header.bytes.begin(), header.bytes.end());
  bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + length);
  return issue(platform::kUsbControlTransfer, std::move(bytes));
}

// ---- UsbConfig ------------------------------------------------------------------------

UsbConfig UsbConfig::parse(std::span<const std::uint8_t> bytes, const std::shared_ptr<platform::UsbFixtureDevice>& device,
                           const std::shared_ptr<UsbEndpoint>& control) {
  UsbConfig config;
  // Nine bytes are the fixed part of a configuration descriptor; with fewer, the result has no
  // interfaces.
  if (bytes.size() < 9) return config;
  config.descriptorLength = bytes[0];
  config.descriptorType = bytes[1];
  config.totalLength = le16(bytes, 2);
  config.interfaceCount = bytes[4];
  config.value = bytes[5];
  config.stringIndex = bytes[6];
  config.attributes = bytes[7];
  config.maxPower = bytes[8];
  // Bounded by both the bytes received and the declared total, so neither a short read nor
  // trailing bytes lead the walk astray.
  const std::span<const std::uint8_t> all = bytes.first(std::min<std::size_t>(bytes.size(), config.totalLength));
  // Starts behind the configuration descriptor itself. A 9-byte one followed by an interface with
  // two endpoints is visited at offsets 9, 18 and 25, and ends at 32.
  std::size_t at = std::max<std::size_t>(config.descriptorLength, 2);
  UsbInterface* current = nullptr;
  while (at + 2 <= all.size()) {
    const std::uint8_t length = all[at], type = all[at + 1];
    // A length of 0 would keep `at` in place and loop for ever. What was parsed up to this point
    // is kept.
    if (length < 2 || at + length > all.size()) break;  // cut there, never read past
    const std::span<const std::uint8_t> descriptor = all.subspan(at, length);
    // Advanced before the type is looked at, so descriptors of other kinds are stepped over by
    // their length.
    at += length;
    if (type == kInterfaceDescriptor && length >= 9) {
      if (config.interfaces.size() == kMaxInterfaces) break;
      UsbInterface& interface = config.interfaces.emplace_back();
      interface.descriptorLength = descriptor[0];
      interface.descriptorType = descriptor[1];
      interface.number = descriptor[2];
      interface.alternateSetting = descriptor[3];
      interface.endpointCount = descriptor[4];
      interface.interfaceClass = descriptor[5];
      interface.subClass = descriptor[6];
      interface.protocol = descriptor[7];
      interface.stringIndex = descriptor[8];
      // The shared control endpoint takes slot 0, so the interface's own endpoints begin at slot
      // 1; `TovakFixtureDrive::pickBulkEndpoints` counts on this.
      interface.endpoints.push_back(control);
      // Set again after each `emplace_back`, so that it does not go on pointing at an element the
      // growing container has moved.
      current = &interface;
    } else if (type == kEndpointDescriptor && length >= 7 && current != nullptr &&
               current->endpoints.size() < std::size_t{current->endpointCount} + 1 &&
               current->endpoints.size() < UsbInterface::kMaxEndpoints) {
      // The limit of the declared count plus 1 allows for the control endpoint: an interface
      // declaring 2 endpoints ends with at most 3 entries. Endpoint descriptors ahead of the first
      // interface are passed over.
      current->endpoints.push_back(std::make_shared<UsbEndpoint>(device, descriptor.first<7>()));
    }
  }
  // Done after the walk because all entries must be known. Each alternate setting is an entry of
  // its own, so interface 0 with settings 0 and 1 gets the value 2 in both.
  for (UsbInterface& interface : config.interfaces)
    interface.alternateSettings = static_cast<std::uint8_t>(std::count_if(
        config.interfaces.begin(), config.interfaces.end(),
        [&](const UsbInterface& other) { return other.number == interface.number; }));
  return config;
}

// ---- UsbDevice ------------------------------------------------------------------------

UsbDevice::UsbDevice(std::string_view guid_) : guid(guid_) { open(0); }

UsbDevice::~UsbDevice() { close(); }

// Asks the driver anew on each call; without a driver the count is 0. It is capped at 255 to fit
// the 8-bit index that `open` takes.
std::uint8_t UsbDevice::deviceCount() {
  const std::shared_ptr<platform::UsbFixtureDriver> driver = platform::installedUsbFixtureDriver();
  const std::size_t present = driver ? driver->devicePaths().size() : 0;
  count = static_cast<std::uint8_t>(std::min<std::size_t>(present, 255));
  return count;
}

// Drops this object's references to the device. Endpoints held by others still own it, so they
// must be released as well before it really closes. The pointer into `configs` is cleared before
// the container it points into. Identity fields such as `vendorId` keep their last values.
void UsbDevice::close() {
  controlEndpoint.reset();
  currentInterface = nullptr;
  firstEndpoints_ = {};
  configs.clear();
  configDescriptors.clear();
  device_.reset();
  count = 0;
  configCount = 0;
}

// True means the driver opened the device, not that its descriptors were readable: failed reads
// leave zeros, empty strings or no configurations. Callers that need endpoints therefore also
// check `currentInterface`. The steps build on each other: the descriptor supplies the string
// indexes and the number of configurations, and the language is needed before any string.
bool UsbDevice::open(std::uint8_t index) {
  close();
  const std::shared_ptr<platform::UsbFixtureDriver> driver = platform::installedUsbFixtureDriver();
  if (!driver) return false;
  const std::vector<std::string> paths = driver->devicePaths();
  count = static_cast<std::uint8_t>(std::min<std::size_t>(paths.size(), 255));
  if (index >= paths.size()) return false;
  platform::OpenedUsbFixtureDevice opened = driver->open(paths[index]);
  if (!opened.device) return false;
  device_ = std::move(opened.device);
  openIndex = index;

  // 1. The device descriptor (bytes not received read as 0).
  const std::vector<std::uint8_t> descriptor = readDescriptor(kDeviceDescriptor, 0, 0, 18);
  // Zeroed before the copy, so a short or failed read leaves 0 in the missing places and nothing
  // of the device opened before.
  deviceDescriptor = {};
  std::copy(descriptor.begin(), descriptor.end(), deviceDescriptor.begin());
  const std::span<const std::uint8_t> d = deviceDescriptor;
  bcdUsb = le16(d, 2);
  deviceClass = d[4];
  deviceSubClass = d[5];
  deviceProtocol = d[6];
  maxPacketSize0 = d[7];
  vendorId = le16(d, 8);
  productId = le16(d, 10);
  bcdDevice = le16(d, 12);
  manufacturerIndex = d[14];
  productIndex = d[15];
  serialNumberIndex = d[16];
  configCount = d[17];

  // 2. The languages: English (US) when listed, else the first.
  const std::vector<std::uint8_t> languages = readWholeDescriptor(kStringDescriptor, 0, 0);
  languageId = 0;
  // Language codes follow the two-byte descriptor head. The first is kept as a fallback: a list of
  // 0407h, 0409h gives 0409h, while 0407h, 040Ch gives 0407h. An empty list leaves 0.
  for (std::size_t at = 2; at + 2 <= languages.size(); at += 2) {
    const std::uint16_t id = le16(languages, at);
    if (at == 2 || id == kEnglishUs) languageId = id;
    if (id == kEnglishUs) break;
  }

  // 3. The strings in that language.
  manufacturer = readString(manufacturerIndex);
  product = readString(productIndex);
  serialNumber = readString(serialNumberIndex);

  // 4. What the driver tells of the device.
  const std::vector<std::uint8_t> setting = query(platform::kUsbAlternateSetting, 1);
  alternateSetting = setting.empty() ? 0 : setting[0];
  busPath = text(query(platform::kUsbDevicePath, platform::kUsbNameBytes));
  deviceName = text(query(platform::kUsbProductName, platform::kUsbNameBytes));
  const std::vector<std::uint8_t> address = query(platform::kUsbDeviceAddress, 1);
  deviceAddress = address.empty() ? 0 : address[0];
  // Four bytes, lowest first; any other answer size counts as version 0.
  const auto version = [this](std::uint32_t code) {
    const std::vector<std::uint8_t> bytes = query(code, 4);
    return bytes.size() == 4 ? static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24) : 0u;
  };
  driverVersion = version(platform::kUsbDriverVersion);
  stackVersion = version(platform::kUsbStackVersion);

  // 6. The control endpoint, made before the configurations: it is slot 0 of their interfaces.
  controlEndpoint = std::make_shared<UsbControlEndpoint>(device_, maxPacketSize0);

  // 5. Each configuration: its 9 bytes, then its whole length.
  for (std::uint8_t i = 0; i < configCount; ++i) {
    std::vector<std::uint8_t> head = readDescriptor(kConfigDescriptor, i, 0, 9);
    // The total length sits in bytes 2-3, so at least 4 bytes are needed before a second read can
    // be sized. A shorter head is parsed as it is and gives an empty configuration, which keeps
    // positions in `configs` equal to the configuration index.
    std::vector<std::uint8_t> all = head.size() >= 4 ? readDescriptor(kConfigDescriptor, i, 0, le16(head, 2)) : head;
    configs.push_back(UsbConfig::parse(all, device_, controlEndpoint));
    configDescriptors.push_back(std::move(all));
  }

  // 7. Interface 0 in the alternate setting the driver reports.
  if (!configs.empty() && !configs.front().interfaces.empty() && !selectInterface(0, alternateSetting))
    selectInterface(configs.front().interfaces.front().number, configs.front().interfaces.front().alternateSetting);
  return true;
}

// Searches the first configuration and changes this object's state only; no request is sent to the
// device. If nothing matches, the earlier selection stays.
bool UsbDevice::selectInterface(std::uint8_t number, std::uint8_t setting) {
  if (configs.empty()) return false;
  for (UsbInterface& interface : configs.front().interfaces) {
    if (interface.number != number || interface.alternateSetting != setting) continue;
    currentInterface = &interface;
    firstEndpoints_ = {};
    for (const std::shared_ptr<UsbEndpoint>& endpoint : interface.endpoints) {
      // One slot per kind and direction, where the first endpoint wins.
      // `TovakFixtureDrive::pickBulkEndpoints` differs: with several it takes the last.
      std::shared_ptr<UsbEndpoint>& first = firstEndpoints_[static_cast<std::size_t>(endpoint->kind())][endpoint->isIn()];
      if (!first) first = endpoint;
    }
    return true;
  }
  return false;
}

// Null when the current interface has no such endpoint or none is selected.
std::shared_ptr<UsbEndpoint> UsbDevice::endpointOf(UsbEndpointKind kind, bool in) const {
  return firstEndpoints_[static_cast<std::size_t>(kind)][in];
}

std::vector<std::uint8_t> UsbDevice::readDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t language,
                                                    std::uint16_t length) {
  // A temporary endpoint is used because `open` reads descriptors before it creates
  // `controlEndpoint`.
  UsbControlEndpoint endpoint(device_, maxPacketSize0);
  endpoint.recipient = kUsbToDeviceRecipient;
  endpoint.type = kUsbStandardRequest;
  endpoint.direction = kUsbFromDevice;
  endpoint.request = kGetDescriptor;
  // Descriptor type in the high byte, index in the low one: configuration 1 is requested as 0201h.
  endpoint.value = static_cast<std::uint16_t>(type << 8 | index);
  endpoint.index = language;
  endpoint.timeoutMs = kDescriptorTimeoutMs;
  std::vector<std::uint8_t> bytes(length);
  std::uint32_t moved = length;
  // A failed transfer gives an empty vector even if some bytes arrived, so callers need to test
  // just the size.
  if (!endpoint.transfer(bytes, moved)) moved = 0;
  bytes.resize(moved);
  return bytes;
}

// Two reads: the first gets the length byte, the second that many bytes. It suits descriptors of
// up to 255 bytes; a configuration has a 16-bit total and is read in `open` instead.
std::vector<std::uint8_t> UsbDevice::readWholeDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t language) {
  const std::vector<std::uint8_t> head = readDescriptor(type, index, language, 2);
  if (head.size() < 2) return {};
  std::vector<std::uint8_t> all = readDescriptor(type, index, language, head[0]);
  // The descriptor is what its length byte says, within what came.
  if (!all.empty()) all.resize(std::min<std::size_t>(all.size(), all[0]));
  return all;
}

std::u16string UsbDevice::readString(std::uint8_t index) {
  // Index 0 in a descriptor means that there is no string; as a request it would fetch the
  // language list.
  if (index == 0) return {};
  const std::vector<std::uint8_t> all = readWholeDescriptor(kStringDescriptor, index, languageId);
  std::u16string text;
  // UTF-16 units, low byte first, after the two-byte head: 06 03 41 00 42 00 gives "AB". An odd
  // last byte is dropped.
  for (std::size_t at = 2; at + 2 <= all.size(); at += 2) text.push_back(static_cast<char16_t>(le16(all, at)));
  return text;
}

// Sends a driver request whose zeroed buffer of `size` bytes is the room for the answer. Failure
// and time-out both give an empty vector, and a short answer a shorter one, so callers check the
// size before indexing. A device must be open.
std::vector<std::uint8_t> UsbDevice::query(std::uint32_t code, std::size_t size) {
  auto request = std::make_shared<platform::UsbIoRequest>(code, std::vector<std::uint8_t>(size));
  const std::uint32_t begun = device_->begin(request);
  if (begun == platform::kUsbIoPending) request->event().waitForMilliseconds(kDescriptorTimeoutMs);
  if (!request->completed() || request->error() != 0) return {};
  const std::span<const std::uint8_t> answer = request->buffer();
  return {answer.begin(), answer.begin() + request->bytesReturned()};
}
