// The USB device access library: the requests it builds against images packed by
// an independent generator (tools/fixtures/make_usb_headers.py), the
// configuration walk, and a device on the libusb back end over a stand-in for
// libusb (tests/support/LibUsbDouble.h).
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <numeric>
#include <thread>

#include "instruments/UsbDevice.h"
#include "platform/LibUsbFixtureDriver.h"
#include "platform/VendorSettings.h"
#include "tests/support/LibUsbDouble.h"

namespace {

namespace hdr = usb_header;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened reads as no bytes, so a missing image shows up as a failed
// comparison in the test that uses it.
Bytes image(const char* name) {
  std::ifstream in(std::string(ZKV_USB_HEADER_IMAGES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps every request as it was begun and answers it unchanged at once.
class RecordingDevice final : public platform::UsbFixtureDevice {
 public:
  // Completes the request before returning, so a transfer on this device needs neither a second
  // thread nor a clock that moves. The bytes are copied before complete(), and the count answered
  // covers the whole buffer, header included.
  std::uint32_t begin(const std::shared_ptr<platform::UsbIoRequest>& request) override {
    const std::span<const std::uint8_t> bytes = request->buffer();
    requests.emplace_back(bytes.begin(), bytes.end());
    request->complete(0, static_cast<std::uint32_t>(bytes.size()));
    return 0;
  }
  std::vector<Bytes> requests;
};

TEST(UsbTransferHeader, EncodesAndDecodesEveryFieldAsTheGeneratorPacksIt) {
  const Bytes expected = image("header_fields.bin");
  // Must hold before the copy further down, which writes expected.size() bytes into the header's
  // own array.
  ASSERT_EQ(expected.size(), hdr::kBytes);
  // No multi-byte value here reads the same with its bytes reversed, so a field written in the
  // wrong byte order differs from the image.
  const std::pair<hdr::Field, std::uint32_t> fields[] = {
      {hdr::kRequestType, 0xC0},          {hdr::kRequest, 0xB7},           {hdr::kValue, 0x1234},
      {hdr::kIndex, 0x5678},              {hdr::kLength, 0x9ABC},          {hdr::kTimeout, 0x0DEF0123},
      {hdr::kReserved, 0x45},             {hdr::kEndpoint, 0x86},          {hdr::kDriverStatus, 0x11223344},
      {hdr::kUsbStatus, 0xC0000004},      {hdr::kPacketTableOffset, 0x55667788},
      {hdr::kPacketTableLength, 0x99AABBCC}, {hdr::kDataOffset, 0x0A0B0C0D}, {hdr::kDataLength, 0x10203040}};
  platform::UsbTransferHeader header;
  for (const auto& [field, value] : fields) header.write(field, value);
  EXPECT_EQ(Bytes(header.bytes.begin(), header.bytes.end()), expected);
  platform::UsbTransferHeader decoded;
  std::copy(expected.begin(), expected.end(), decoded.bytes.begin());
  for (const auto& [field, value] : fields) EXPECT_EQ(decoded.read(field), value) << field.offset;
}

TEST(UsbEndpoint, BuildsTheRequestsOfEachKindAsTheGeneratorPacksThem) {
  const auto device = std::make_shared<RecordingDevice>();

  UsbControlEndpoint control(device, 64);
  EXPECT_EQ(control.type, kUsbVendorRequest);
  EXPECT_EQ(control.timeoutMs, 10'000u);
  control.direction = kUsbFromDevice;
  control.request = 0xB7;
  control.value = 0x1234;
  control.index = 0x5678;
  control.timeoutMs = 500;  // a second in the header
  Bytes reply(68);
  std::uint32_t length = 68;
  EXPECT_TRUE(control.transfer(reply, length));

  // An endpoint descriptor: length 7, type 5, address, attributes, packet size low byte first,
  // interval. Address 02h has bit 7 clear, so it is an OUT endpoint; attributes 02h mean bulk; the
  // bytes 00 02 give 0200h, 512.
  const std::array<std::uint8_t, 7> bulkDescriptor{7, 5, 0x02, 0x02, 0x00, 0x02, 0};
  UsbEndpoint bulk(device, bulkDescriptor);
  EXPECT_EQ(bulk.kind(), UsbEndpointKind::Bulk);
  EXPECT_FALSE(bulk.isIn());
  EXPECT_EQ(bulk.maxPacketSize, 512);
  Bytes data(31);
  std::iota(data.begin(), data.end(), std::uint8_t{0});
  length = 31;
  EXPECT_TRUE(bulk.transfer(data, length));

  // Address 83h has bit 7 set: IN, endpoint 3. In 1200h the low 11 bits give 512 and bits 11-12
  // give 2 further transactions, hence 3 x 512 = 1536.
  const std::array<std::uint8_t, 7> isoDescriptor{7, 5, 0x83, 0x01, 0x00, 0x12, 1};
  UsbEndpoint iso(device, isoDescriptor);
  EXPECT_EQ(iso.kind(), UsbEndpointKind::Isochronous);
  EXPECT_EQ(iso.maxPacketSize, 1536);  // wMaxPacketSize 1200h: 512 bytes, three a frame
  iso.timeoutMs = 2500;
  Bytes samples(4000);
  length = 4000;
  EXPECT_TRUE(iso.transfer(samples, length));

  // Checked first because the lines below index the list; the requests stand in the order of the
  // three transfers.
  ASSERT_EQ(device->requests.size(), 3u);
  EXPECT_EQ(device->requests[0], image("control_in.bin"));
  EXPECT_EQ(device->requests[1], image("bulk_out.bin"));
  EXPECT_EQ(device->requests[2], image("iso_in.bin"));
}

TEST(UsbEndpoint, FinishCopiesOnlyWhatCameBackAfterTheHeaderAndFitsTheCaller) {
  const std::array<std::uint8_t, 7> descriptor{7, 5, 0x81, 0x02, 0x00, 0x02, 0};
  // No device is needed for the cases: finishTransfer() is handed a request that is already
  // complete.
  UsbEndpoint in(nullptr, descriptor);
  struct Case {
    std::uint32_t returned;  // bytes the driver answered
    std::uint32_t length;    // the caller's length
    std::size_t room;        // the caller's buffer
    std::uint32_t moved;
  };
  // The bytes moved are the smallest of returned - kBytes, length and room, and 0 when the answer
  // is shorter than the header. The last case gives min(64, 64, 16) = 16.
  const Case cases[] = {
      {hdr::kBytes + 100, 64, 64, 64},  // more came than asked
      {hdr::kBytes + 10, 64, 64, 10},   // a short answer
      {hdr::kBytes - 4, 64, 64, 0},     // not even the header: nothing
      {hdr::kBytes + 64, 64, 16, 16},   // the caller's buffer is smaller than its length
  };
  for (const Case& c : cases) {
    platform::UsbTransferHeader header;
    header.write(hdr::kDataOffset, hdr::kBytes);
    Bytes bytes(header.bytes.begin(), header.bytes.end());
    // The buffer holds 100 data bytes, as many as the largest answer in the table claims. They are
    // all 77h while the caller's buffer starts as zeros, so counting 77h afterwards counts the
    // bytes copied.
    bytes.resize(hdr::kBytes + 100, 0x77);
    const auto transfer = std::make_shared<platform::UsbIoRequest>(platform::kUsbDataTransfer, bytes);
    transfer->complete(0, c.returned);
    Bytes buffer(c.room, 0);
    std::uint32_t length = c.length;
    const bool ok = in.finishTransfer(buffer, length, transfer);
    EXPECT_EQ(ok, c.returned >= hdr::kBytes) << c.returned;
    EXPECT_EQ(length, c.moved) << c.returned;
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x77), static_cast<std::ptrdiff_t>(c.moved)) << c.returned;
  }
  // A request on no device is never made.
  Bytes buffer(8);
  std::uint32_t length = 8;
  EXPECT_FALSE(in.transfer(buffer, length));
  EXPECT_EQ(in.lastError, static_cast<std::uint32_t>(ENODEV));
}

// Descriptors, byte by byte.
Bytes configuration(std::initializer_list<Bytes> parts, std::optional<std::uint16_t> total = std::nullopt,
                    std::uint8_t interfaces = 1) {
  Bytes body;
  for (const Bytes& part : parts) body.insert(body.end(), part.begin(), part.end());
  // By default the total is the true one: an interface with two endpoints gives 9 + 9 + 7 + 7 =
  // 32. Passing `total` makes the header disagree with the bytes that follow.
  const auto length = static_cast<std::uint16_t>(total.value_or(static_cast<std::uint16_t>(9 + body.size())));
  Bytes all{9, 2, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), interfaces, 1, 0, 0x80, 50};
  all.insert(all.end(), body.begin(), body.end());
  return all;
}
// `endpoints` is only the number the descriptor claims; the cases below also pass counts that
// differ from the endpoint descriptors that follow.
Bytes interfaceDescriptor(std::uint8_t number, std::uint8_t setting, std::uint8_t endpoints) {
  return {9, 4, number, setting, endpoints, 0xFF, 0, 0, 0};
}
// The defaults make a bulk endpoint of 512 bytes. The size goes in low byte first, so 1200h
// becomes 00 12.
Bytes endpointDescriptor(std::uint8_t address, std::uint8_t attributes = 2, std::uint16_t size = 512) {
  return {7, 5, address, attributes, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), 0};
}

TEST(UsbConfig, IsBuiltOnlyFromTheBytesThereAndWithinItsLimits) {
  // Interfaces 0 to 8, one more than the limit of 8.
  Bytes nine;
  for (std::uint8_t i = 0; i < 9; ++i) {
    const Bytes one = interfaceDescriptor(i, 0, 0);
    nine.insert(nine.end(), one.begin(), one.end());
  }
  // With the control endpoint in the first place, 15 of these 20 fit under the limit of 16.
  Bytes twenty;
  for (std::uint8_t i = 0; i < 20; ++i) {
    const Bytes one = endpointDescriptor(static_cast<std::uint8_t>(0x81 + i));
    twenty.insert(twenty.end(), one.begin(), one.end());
  }
  // 9 + 9 + 7 = 25 bytes, then the first 4 of a 7-byte endpoint descriptor. The total is set to
  // the resulting 29, so it agrees with the bytes and only the last descriptor's own length runs
  // past the end.
  Bytes cutEndpoint = configuration({interfaceDescriptor(0, 0, 2), endpointDescriptor(0x81)});
  const Bytes secondEndpoint = endpointDescriptor(0x02);
  cutEndpoint.insert(cutEndpoint.end(), secondEndpoint.begin(), secondEndpoint.begin() + 4);
  cutEndpoint[2] = static_cast<std::uint8_t>(cutEndpoint.size());

  struct Case {
    const char* what;
    Bytes bytes;
    std::size_t interfaces;
    std::size_t endpointsOfFirst;  // control endpoint included
  };
  const Case cases[] = {
      {"one interface, two endpoints, a class descriptor between",
       configuration({interfaceDescriptor(0, 0, 2), {4, 0x21, 1, 2}, endpointDescriptor(0x81), endpointDescriptor(0x02)}),
       1, 3},
      {"total length past the bytes received",
       configuration({interfaceDescriptor(0, 0, 2), endpointDescriptor(0x81)}, 64), 1, 2},
      {"shorter than its header", Bytes{9, 2, 32, 0, 1}, 0, 0},
      {"total length inside the header", configuration({interfaceDescriptor(0, 0, 0)}, 5), 0, 0},
      {"a descriptor of length 0 ends the walk",
       configuration({interfaceDescriptor(0, 0, 1), {0, 5, 0x81}, endpointDescriptor(0x81)}), 1, 1},
      {"a descriptor that runs past the end is cut", cutEndpoint, 1, 2},
      {"at most 8 interfaces", configuration({nine}, std::nullopt, 9), 8, 1},
      {"at most 16 endpoints with the control endpoint", configuration({interfaceDescriptor(0, 0, 20), twenty}), 1, 16},
      {"no more endpoints than the interface says",
       configuration({interfaceDescriptor(0, 0, 1), endpointDescriptor(0x81), endpointDescriptor(0x02)}), 1, 2},
  };
  // One control endpoint is handed to every parse; the pointer comparison below checks that the
  // first interface holds this very object, not an equal one.
  const auto control = std::make_shared<UsbControlEndpoint>(nullptr, 64);
  for (const Case& c : cases) {
    const UsbConfig config = UsbConfig::parse(c.bytes, nullptr, control);
    // Stops the test on a wrong count, since interfaces[0] is read next.
    ASSERT_EQ(config.interfaces.size(), c.interfaces) << c.what;
    if (c.interfaces == 0) continue;
    EXPECT_EQ(config.interfaces[0].endpoints.size(), c.endpointsOfFirst) << c.what;
    EXPECT_EQ(config.interfaces[0].endpoints[0], control) << c.what;
  }
  // Each interface descriptor gets its own entry, alternate settings included, hence three.
  // alternateSettings tells how many entries share the interface number: two for number 0, one for
  // number 1.
  const UsbConfig settings = UsbConfig::parse(
      configuration({interfaceDescriptor(0, 0, 0), interfaceDescriptor(0, 1, 0), interfaceDescriptor(1, 0, 0)}, {}, 2),
      nullptr, control);
  ASSERT_EQ(settings.interfaces.size(), 3u);
  EXPECT_EQ(settings.interfaces[0].alternateSettings, 2);
  EXPECT_EQ(settings.interfaces[2].alternateSettings, 1);
}

// ---- on the libusb back end --------------------------------------------------------------

constexpr std::uint16_t kVendor = 0x1234, kProduct = 0x5678;

// Length, type 3, then UTF-16 with the low byte first. "ZKVSIM" has 6 characters and so takes 2 +
// 2 x 6 = 14 bytes. The length is a single byte, so the text may have at most 126 characters.
Bytes stringDescriptor(std::u16string_view text) {
  Bytes bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

// Puts the libusb back end over the double for each test. Vendor settings and driver are
// process-wide, so TearDown() resets both; otherwise a later test would find this one's driver and
// ids.
class UsbOnLibUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::VendorSettings settings;
    settings.usbFixtureIds = {{kVendor, kProduct}};
    platform::setVendorSettings(settings);
    platform::installUsbFixtureDriver(platform::makeLibUsbFixtureDriver(zkvtest::LibUsbDouble::api()));
  }
  void TearDown() override {
    platform::installUsbFixtureDriver(nullptr);
    platform::setVendorSettings(std::nullopt);
  }

  // Replies are keyed by request type, request, value and index of the setup packet; the value is
  // the descriptor type in its high byte and the descriptor's index in its low byte. The reference
  // returned lets a test alter the device before a UsbDevice opens it.
  zkvtest::LibUsbDouble::Device& addDevice() {
    zkvtest::LibUsbDouble::Device device;
    device.vendor = kVendor;
    device.product = kProduct;
    device.replies[{0x80, 6, 0x0100, 0}] = {18, 1, 0x00, 0x02, 0xFF, 0, 0, 64,             // class FFh, ep0 64 bytes
                                            0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 1, 2, 3, 1};  // ids, strings 1-3
    // The languages offered, low byte first: 0407h, then 0409h. The strings exist only under
    // 0409h, so taking the first language listed would find none of them.
    device.replies[{0x80, 6, 0x0300, 0}] = {6, 3, 0x07, 0x04, 0x09, 0x04};
    device.replies[{0x80, 6, 0x0301, 0x0409}] = stringDescriptor(u"ZKVSIM");
    device.replies[{0x80, 6, 0x0302, 0x0409}] = stringDescriptor(u"SIM FIXTURE BIN 0");
    // Length 7 leaves 5 bytes after the head: two whole characters, "FI", and one byte over.
    device.replies[{0x80, 6, 0x0303, 0x0409}] = {7, 3, 'F', 0, 'I', 0, 'X'};  // odd: the last byte is no character
    device.replies[{0x80, 6, 0x0200, 0}] =
        configuration({interfaceDescriptor(0, 0, 2), endpointDescriptor(0x81, 2, 0x1200), endpointDescriptor(0x02)});
    return usb_.add(device);
  }

  // Declared before scopedClock_, which is initialized from it.
  std::shared_ptr<platform::SteppedClock> clock_ = std::make_shared<platform::SteppedClock>();
  platform::ScopedIoClock scopedClock_{clock_};  // nothing times out unless the test moves the clock
  zkvtest::LibUsbDouble usb_;
};

TEST_F(UsbOnLibUsb, OpenReadsTheDescriptorsInEnglishAndPicksTheEndpoints) {
  // The name and ports are set before the UsbDevice is made, because its constructor already opens
  // the device.
  zkvtest::LibUsbDouble::Device& bin = addDevice();
  bin.productName = "SIM FIXTURE BIN 0";
  bin.ports = {4, 2};
  UsbDevice device;
  ASSERT_TRUE(device.isOpen());
  EXPECT_EQ(device.deviceCount(), 1);
  EXPECT_EQ(device.vendorId, kVendor);
  EXPECT_EQ(device.productId, kProduct);
  EXPECT_EQ(device.deviceClass, 0xFF);
  EXPECT_EQ(device.maxPacketSize0, 64);
  EXPECT_EQ(device.languageId, 0x0409);  // listed second, after 0407h
  EXPECT_EQ(device.manufacturer, u"ZKVSIM");
  EXPECT_EQ(device.product, u"SIM FIXTURE BIN 0");
  EXPECT_EQ(device.serialNumber, u"FI");
  EXPECT_EQ(device.busPath, "1-4.2");
  EXPECT_EQ(device.deviceName, "SIM FIXTURE BIN 0");
  EXPECT_EQ(device.deviceAddress, 5);
  EXPECT_EQ(device.driverVersion, 0x0100001Au);
  ASSERT_EQ(device.configs.size(), 1u);
  ASSERT_NE(device.currentInterface, nullptr);
  // The control endpoint and the two bulk ones.
  EXPECT_EQ(device.currentInterface->endpoints.size(), 3u);
  ASSERT_TRUE(device.bulkInEndpoint() && device.bulkOutEndpoint());
  EXPECT_EQ(device.bulkInEndpoint()->address, 0x81);
  EXPECT_EQ(device.bulkInEndpoint()->maxPacketSize, 1536);
  EXPECT_EQ(device.bulkOutEndpoint()->address, 0x02);
  EXPECT_EQ(device.endpointOf(UsbEndpointKind::Control, false), device.controlEndpoint);

  // Every descriptor read is a standard request with a 5-second time-out; the
  // strings are asked in the language chosen, each head first.
  std::vector<Bytes> strings;
  // Picks the GET_DESCRIPTOR requests (6) by their setup packet; transfers without one are passed
  // over. Byte 3 is the descriptor type and byte 2 its index; string 0 is left out because it is
  // the language list.
  for (const auto& sent : usb_.submitted()) {
    if (sent.setup.empty() || sent.setup[1] != 6) continue;
    EXPECT_EQ(sent.timeout, 5000u);
    if (sent.setup[3] == 3 && sent.setup[2] != 0) strings.push_back(sent.setup);
  }
  // Three strings, two reads each: 2 bytes for the head, which holds the length, then the whole.
  // For "ZKVSIM" the second read asks for 14.
  ASSERT_EQ(strings.size(), 6u);
  EXPECT_EQ(strings[0], (Bytes{0x80, 6, 1, 3, 0x09, 0x04, 2, 0}));
  EXPECT_EQ(strings[1], (Bytes{0x80, 6, 1, 3, 0x09, 0x04, 14, 0}));
}

TEST_F(UsbOnLibUsb, ATransferThatTimesOutIsCancelledAndAwaitedThenFails) {
  addDevice();
  UsbDevice device;
  ASSERT_TRUE(device.isOpen());
  const std::shared_ptr<UsbEndpoint> in = device.bulkInEndpoint();
  ASSERT_TRUE(in);
  in->timeoutMs = 2000;
  Bytes buffer(512, 0xAA);
  std::uint32_t length = 512;
  bool ok = true;
  // transfer() blocks until the time-out, and only this thread moves the clock, so the read needs
  // a thread of its own.
  std::thread reader([&] { ok = in->transfer(buffer, length); });
  // The clock may move only once the reader waits on it; moved earlier, the deadline would be
  // counted from the later time and never be reached.
  clock_->awaitWaiters(1);
  ASSERT_TRUE(usb_.awaitHeld(1));
  // One millisecond past the 2000 set above.
  clock_->advanceMilliseconds(2001);
  reader.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(in->lastError, static_cast<std::uint32_t>(ECANCELED));
  EXPECT_EQ(in->usbStatus, hdr::kUsbStatusCanceled);
  // The double holds no transfer any more: the cancelled one was finished, not left behind when
  // transfer() returned.
  EXPECT_EQ(usb_.heldCount(), 0u);
  // All 512 bytes keep their fill, so a cancelled read leaves the caller's buffer alone.
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAA), 512);
}

TEST_F(UsbOnLibUsb, NoDeviceOfTheClassLeavesItClosed) {
  UsbDevice device;
  EXPECT_FALSE(device.isOpen());
  EXPECT_EQ(device.deviceCount(), 0);
  EXPECT_FALSE(device.open(0));
  // Added after the UsbDevice was made: open() must find it without a new object. With one device,
  // 0 is the only valid index.
  addDevice();
  EXPECT_FALSE(device.open(1));  // past the last
  EXPECT_TRUE(device.open(0));
}

}  // namespace
