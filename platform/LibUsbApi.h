// The libusb-1.0 functions the fixture driver's back end calls, as one table, so
// tests stand in for libusb itself (and through it for the devices). The system's
// table points at the library the program links.
#pragma once

#include <libusb.h>

#include <cstdint>

#include <sys/types.h>

namespace platform {

struct LibUsbApi {
  int (*init)(libusb_context** context);
  void (*exit)(libusb_context* context);
  const libusb_version* (*getVersion)();

  ssize_t (*getDeviceList)(libusb_context* context, libusb_device*** list);
  void (*freeDeviceList)(libusb_device** list, int unrefDevices);
  int (*getDeviceDescriptor)(libusb_device* device, libusb_device_descriptor* descriptor);
  int (*getActiveConfigDescriptor)(libusb_device* device, libusb_config_descriptor** config);
  void (*freeConfigDescriptor)(libusb_config_descriptor* config);
  std::uint8_t (*getBusNumber)(libusb_device* device);
  int (*getPortNumbers)(libusb_device* device, std::uint8_t* ports, int length);
  std::uint8_t (*getDeviceAddress)(libusb_device* device);

  int (*open)(libusb_device* device, libusb_device_handle** handle);
  void (*close)(libusb_device_handle* handle);
  libusb_device* (*getDevice)(libusb_device_handle* handle);
  int (*claimInterface)(libusb_device_handle* handle, int interfaceNumber);
  int (*releaseInterface)(libusb_device_handle* handle, int interfaceNumber);
  int (*clearHalt)(libusb_device_handle* handle, unsigned char endpoint);
  int (*getStringDescriptorAscii)(libusb_device_handle* handle, std::uint8_t index, unsigned char* data, int length);

  libusb_transfer* (*allocTransfer)(int isoPackets);
  void (*freeTransfer)(libusb_transfer* transfer);
  int (*submitTransfer)(libusb_transfer* transfer);
  int (*cancelTransfer)(libusb_transfer* transfer);

  int (*handleEventsTimeoutCompleted)(libusb_context* context, timeval* timeout, int* completed);
  void (*interruptEventHandler)(libusb_context* context);
};

// libusb-1.0 as linked.
const LibUsbApi& systemLibUsb();

}  // namespace platform
