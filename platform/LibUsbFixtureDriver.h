// The USB fixture driver on libusb-1.0. The fixture's devices are the USB devices
// whose ids the vendor setting usb_fixture_ids lists (none without it), named by
// their place on the bus ("usb:3-1.4": bus 3, port 1, then port 4 of the hub
// there). Opening one claims its interface 0; a device a kernel driver holds is
// refused (EBUSY), never taken from the driver. Requests map onto libusb:
//
//   control and data transfers  asynchronous transfers (isochronous ones with a
//                               packet each per table entry), each bounded by the
//                               header's time-out (at least a second: libusb
//                               reads 0 as no limit); the header's USB status
//                               tells a stall, a time-out, a cancel, a vanished
//                               device
//   alternate setting           GET_INTERFACE of interface 0
//   device address, path        what libusb reports of the device
//   product name                its product string
//   driver and stack version    libusb's version, major << 24 | minor << 16 | micro
//   reset pipe                  CLEAR_FEATURE(ENDPOINT_HALT)
//   abort pipe                  cancels the endpoint's transfers under way; each
//                               completes, cancelled, soon after
//
// A thread of the driver's handles libusb's events while the driver lives. A
// device that vanished fails every later request with ENODEV.
#pragma once

#include <memory>

#include "platform/LibUsbApi.h"
#include "platform/UsbFixtureDriver.h"

namespace platform {

std::shared_ptr<UsbFixtureDriver> makeLibUsbFixtureDriver(const LibUsbApi& api = systemLibUsb());

}  // namespace platform
