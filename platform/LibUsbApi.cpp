/*
 * Fills one constant table with the linked libusb functions, so that callers reach libusb through
 * pointers that another table can replace.
 */
#include "platform/LibUsbApi.h"

namespace platform {

const LibUsbApi& systemLibUsb() {
  // Built once, on the first call, even when threads race for it, and valid until the process
  // ends, so callers may keep the reference. The entries must follow the order of the struct's
  // members, and one left out would be a null pointer that fails only when called.
  static const LibUsbApi api{
      .init = libusb_init,
      .exit = libusb_exit,
      .getVersion = libusb_get_version,
      .getDeviceList = libusb_get_device_list,
      .freeDeviceList = libusb_free_device_list,
      .getDeviceDescriptor = libusb_get_device_descriptor,
      .getActiveConfigDescriptor = libusb_get_active_config_descriptor,
      .freeConfigDescriptor = libusb_free_config_descriptor,
      .getBusNumber = libusb_get_bus_number,
      .getPortNumbers = libusb_get_port_numbers,
      .getDeviceAddress = libusb_get_device_address,
      .open = libusb_open,
      .close = libusb_close,
      .getDevice = libusb_get_device,
      .claimInterface = libusb_claim_interface,
      .releaseInterface = libusb_release_interface,
      .clearHalt = libusb_clear_halt,
      .getStringDescriptorAscii = libusb_get_string_descriptor_ascii,
      .allocTransfer = libusb_alloc_transfer,
      .freeTransfer = libusb_free_transfer,
      .submitTransfer = libusb_submit_transfer,
      .cancelTransfer = libusb_cancel_transfer,
      .handleEventsTimeoutCompleted = libusb_handle_events_timeout_completed,
      .interruptEventHandler = libusb_interrupt_event_handler,
  };
  return api;
}

}  // namespace platform
