// The USB device access library: the devices of one device interface class (the
// fixture's) through the installed fixture driver (platform/UsbFixtureDriver.h),
// one open at a time, its descriptors read into device, configuration, interface
// and endpoint objects, and transfers through the endpoints as asynchronous
// requests, each with its own event: begin, wait (up to the endpoint's time-out,
// then the pipe is aborted and the request awaited), finish.
//
// There are no device notifications on this system: no window is registered.
// One owner uses a device at a time; the library does not lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UsbFixtureDriver.h"

// The device interface class of the maker's USB test fixture.
inline constexpr std::string_view kTovakFixtureGuid = "{417E463C-4500-4E86-A5AE-E3AA2683A8CB}";

enum class UsbEndpointKind : std::uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

// A control endpoint's direction, type and recipient, as the request type byte
// holds them.
inline constexpr std::uint8_t kUsbToDevice = 0, kUsbFromDevice = 1;
inline constexpr std::uint8_t kUsbStandardRequest = 0, kUsbClassRequest = 1, kUsbVendorRequest = 2;
inline constexpr std::uint8_t kUsbToDeviceRecipient = 0, kUsbToInterface = 1, kUsbToEndpoint = 2;

inline constexpr std::uint32_t kUsbDefaultTimeoutMs = 10'000;

// A transfer under way: the driver's request, with its event.
using UsbTransfer = std::shared_ptr<platform::UsbIoRequest>;

class UsbEndpoint {
 public:
  // From a 7-byte endpoint descriptor.
  UsbEndpoint(std::shared_ptr<platform::UsbFixtureDevice> device, std::span<const std::uint8_t, 7> descriptor);
  virtual ~UsbEndpoint() = default;
  UsbEndpoint(const UsbEndpoint&) = delete;
  UsbEndpoint& operator=(const UsbEndpoint&) = delete;

  UsbEndpointKind kind() const { return static_cast<UsbEndpointKind>(attributes & 3); }
  virtual bool isIn() const { return in; }

  // Builds the request for `length` bytes of `buffer` and issues it; null when
  // nothing was issued (no open device, a length past the buffer, an isochronous
  // transfer of no packet). Keeps the driver's answer in lastError.
  virtual UsbTransfer beginTransfer(std::span<const std::uint8_t> buffer, std::uint32_t length);
  // Takes the outcome without waiting: the bytes moved (at most `length`, what
  // came back and the caller's buffer) into `buffer` for an IN transfer, the
  // packet table into `packets` when asked; `length` becomes the bytes moved.
  // True when the request succeeded and both statuses are 0.
  virtual bool finishTransfer(std::span<std::uint8_t> buffer, std::uint32_t& length, const UsbTransfer& transfer,
                              std::span<std::uint8_t> packets = {});

  // True when the request is done within the time-out (the endpoint's by
  // default); otherwise the pipe is aborted, the request awaited, and false.
  bool waitForTransfer(const UsbTransfer& transfer);
  bool waitForTransfer(const UsbTransfer& transfer, std::uint32_t timeoutMs);
  // Begin, wait and finish; true when all three succeeded.
  bool transfer(std::span<std::uint8_t> buffer, std::uint32_t& length);
  bool reset();  // clears the pipe's halt
  bool abort();  // ends the pipe's transfers under way

  std::uint8_t descriptorLength = 7;
  std::uint8_t descriptorType = 5;
  std::uint8_t address = 0;
  std::uint8_t attributes = 0;
  std::uint16_t maxPacketSize = 0;  // wMaxPacketSize bits 0-10 times (bits 11-12 + 1)
  std::uint8_t interval = 0;
  bool in = false;
  std::uint32_t timeoutMs = kUsbDefaultTimeoutMs;
  std::uint32_t lastError = 0;
  std::uint32_t driverStatus = 0;
  std::uint32_t usbStatus = 0;
  std::uint32_t bytesMoved = 0;

 protected:
  UsbEndpoint(std::shared_ptr<platform::UsbFixtureDevice> device, std::uint16_t maxPacket);
  // The header's time-out: whole seconds, a second for 1 to 999 ms.
  std::uint32_t headerTimeoutSeconds() const;
  UsbTransfer issue(std::uint32_t code, std::vector<std::uint8_t> bytes);
  bool pipeCall(std::uint32_t code);

  std::shared_ptr<platform::UsbFixtureDevice> device_;
};

// Endpoint 0, with the setup of its next request.
class UsbControlEndpoint final : public UsbEndpoint {
 public:
  UsbControlEndpoint(std::shared_ptr<platform::UsbFixtureDevice> device, std::uint16_t maxPacket);

  bool isIn() const override { return direction == kUsbFromDevice; }
  UsbTransfer beginTransfer(std::span<const std::uint8_t> buffer, std::uint32_t length) override;

  std::uint8_t recipient = kUsbToDeviceRecipient;
  std::uint8_t type = kUsbVendorRequest;
  std::uint8_t direction = kUsbToDevice;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
};

class UsbInterface {
 public:
  std::uint8_t descriptorLength = 0, descriptorType = 0;
  std::uint8_t number = 0, alternateSetting = 0, endpointCount = 0;
  std::uint8_t interfaceClass = 0, subClass = 0, protocol = 0, stringIndex = 0;
  std::uint8_t alternateSettings = 1;  // interfaces that share its number
  // Slot 0 is the device's control endpoint; at most kMaxEndpoints in all.
  static constexpr std::size_t kMaxEndpoints = 16;
  std::vector<std::shared_ptr<UsbEndpoint>> endpoints;
};

class UsbConfig {
 public:
  static constexpr std::size_t kMaxInterfaces = 8;
  std::uint8_t descriptorLength = 0, descriptorType = 0;
  std::uint16_t totalLength = 0;
  std::uint8_t interfaceCount = 0, value = 0, stringIndex = 0, attributes = 0, maxPower = 0;
  std::vector<UsbInterface> interfaces;

  // From a configuration descriptor and what follows it, within `bytes`: an
  // interface descriptor begins an interface (at most kMaxInterfaces), the
  // endpoint descriptors after it join it up to its endpoint count; other
  // descriptors are skipped. A descriptor that runs past the bytes ends the walk.
  static UsbConfig parse(std::span<const std::uint8_t> bytes, const std::shared_ptr<platform::UsbFixtureDevice>& device,
                         const std::shared_ptr<UsbEndpoint>& control);
};

class UsbDevice {
 public:
  // Stores the class and opens its device 0 (when there is one).
  explicit UsbDevice(std::string_view guid = kTovakFixtureGuid);
  ~UsbDevice();
  UsbDevice(const UsbDevice&) = delete;
  UsbDevice& operator=(const UsbDevice&) = delete;

  // The devices of the class present now.
  std::uint8_t deviceCount();
  // Closes any open device, opens device `index`, reads its descriptors and
  // builds its objects.
  bool open(std::uint8_t index);
  void close();
  bool isOpen() const { return device_ != nullptr; }

  std::string guid;
  std::uint8_t count = 0;      // devices at the last count or open
  std::uint8_t openIndex = 0;
  std::array<std::uint8_t, 18> deviceDescriptor{};
  std::uint16_t vendorId = 0, productId = 0, bcdUsb = 0, bcdDevice = 0;
  std::uint8_t deviceClass = 0, deviceSubClass = 0, deviceProtocol = 0, maxPacketSize0 = 0, configCount = 0;
  std::uint8_t manufacturerIndex = 0, productIndex = 0, serialNumberIndex = 0;
  std::uint16_t languageId = 0;
  std::u16string manufacturer, product, serialNumber;  // the strings' text after their head
  std::string busPath, deviceName;                      // the driver's two name texts
  std::uint8_t alternateSetting = 0, deviceAddress = 0;
  std::uint32_t driverVersion = 0, stackVersion = 0;
  std::vector<std::vector<std::uint8_t>> configDescriptors;  // as received
  std::vector<UsbConfig> configs;

  std::shared_ptr<UsbControlEndpoint> controlEndpoint;
  UsbInterface* currentInterface = nullptr;
  // The first IN and OUT endpoint of each kind of the current interface.
  std::shared_ptr<UsbEndpoint> endpointOf(UsbEndpointKind kind, bool in) const;
  std::shared_ptr<UsbEndpoint> bulkInEndpoint() const { return endpointOf(UsbEndpointKind::Bulk, true); }
  std::shared_ptr<UsbEndpoint> bulkOutEndpoint() const { return endpointOf(UsbEndpointKind::Bulk, false); }

  // Makes an interface of the first configuration current by its number and
  // alternate setting; false when there is none such.
  bool selectInterface(std::uint8_t number, std::uint8_t setting);

 private:
  std::vector<std::uint8_t> readDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t language,
                                           std::uint16_t length);
  std::vector<std::uint8_t> readWholeDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t language);
  std::u16string readString(std::uint8_t index);
  std::vector<std::uint8_t> query(std::uint32_t code, std::size_t size);

  std::shared_ptr<platform::UsbFixtureDevice> device_;
  std::array<std::array<std::shared_ptr<UsbEndpoint>, 2>, 4> firstEndpoints_{};
};
