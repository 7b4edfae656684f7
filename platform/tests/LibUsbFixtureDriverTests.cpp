// The fixture driver's libusb back end against a stand-in for libusb and its
// devices (tests/support/LibUsbDouble.h).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <numeric>

#include "platform/LibUsbFixtureDriver.h"
#include "platform/VendorSettings.h"
#include "tests/support/LibUsbDouble.h"

namespace {

using platform::UsbIoRequest;
using zkvtest::LibUsbDouble;
namespace hdr = usb_header;

constexpr std::uint16_t kVendor = 0x1234, kProduct = 0x5678;

// Puts a field together from its lowest byte up: the bytes 04 03 02 01 give 0x01020304. The caller
// keeps offset plus size inside the span, and a field may have at most four bytes, since a fifth
// would be shifted by 32.
std::uint32_t field(std::span<const std::uint8_t> bytes, hdr::Field f) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < f.size; ++i) value |= std::uint32_t{bytes[f.offset + i]} << (8 * i);
  return value;
}

// Builds a header followed by length zero bytes, so length sets both the header field and the room
// behind it. With a length of 18 the buffer is hdr::kBytes + 18 bytes long. A test that needs the
// two to disagree patches the buffer afterwards.
std::shared_ptr<UsbIoRequest> controlRequest(std::uint8_t type, std::uint8_t request, std::uint16_t value,
                                             std::uint16_t index, std::uint16_t length, std::uint32_t seconds) {
  platform::UsbTransferHeader header;
  header.write(hdr::kRequestType, type);
  header.write(hdr::kRequest, request);
  header.write(hdr::kValue, value);
  header.write(hdr::kIndex, index);
  header.write(hdr::kLength, length);
  header.write(hdr::kTimeout, seconds);
  std::vector<std::uint8_t> buffer(header.bytes.begin(), header.bytes.end());
  buffer.resize(hdr::kBytes + length);
  return std::make_shared<UsbIoRequest>(platform::kUsbControlTransfer, std::move(buffer));
}

// Lays out the header, then a packet table of table bytes, then the data. Without a table its
// offset is written as 0 and the data starts right at hdr::kBytes; a table of 24 bytes moves the
// data to hdr::kBytes + 24. For a read, data gives the room to fill; for a write, the bytes to
// send.
std::shared_ptr<UsbIoRequest> dataRequest(std::uint8_t endpoint, std::vector<std::uint8_t> data, std::uint32_t table = 0) {
  platform::UsbTransferHeader header;
  header.write(hdr::kEndpoint, endpoint);
  header.write(hdr::kTimeout, 10);
  header.write(hdr::kPacketTableOffset, table == 0 ? 0 : hdr::kBytes);
  header.write(hdr::kPacketTableLength, table);
  header.write(hdr::kDataOffset, hdr::kBytes + table);
  header.write(hdr::kDataLength, data.size());
  std::vector<std::uint8_t> buffer(header.bytes.begin(), header.bytes.end());
  buffer.resize(hdr::kBytes + table);
  buffer.insert(buffer.end(), data.begin(), data.end());
  return std::make_shared<UsbIoRequest>(platform::kUsbDataTransfer, std::move(buffer));
}

// Builds a request whose buffer has no header. For the pipe requests, byte 0 carries the endpoint.
// A size of 0 is allowed, and first is then dropped because there is no byte to hold it.
std::shared_ptr<UsbIoRequest> byteRequest(std::uint32_t code, std::size_t size, std::uint8_t first = 0) {
  std::vector<std::uint8_t> buffer(size);
  if (size > 0) buffer[0] = first;
  return std::make_shared<UsbIoRequest>(code, std::move(buffer));
}

// Runs a request to its end (real time: the double answers at once).
std::uint32_t run(platform::UsbFixtureDevice& device, const std::shared_ptr<UsbIoRequest>& request) {
  // begin either ends the request at once or returns kUsbIoPending and signals the event later.
  // The result is read from the request in both cases, so callers need not tell them apart.
  const std::uint32_t begun = device.begin(request);
  if (begun == platform::kUsbIoPending) {
    EXPECT_TRUE(request->event().waitForMilliseconds(10'000));
  }
  EXPECT_TRUE(request->completed());
  return request->error();
}

// Sets up the double, a driver on top of it and the settings that name the one fixture id pair.
// The driver member is made in the constructor, before SetUp stores those settings, so the tests
// rely on the driver reading the ids later than at its creation.
class LibUsbDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::VendorSettings settings;
    settings.usbFixtureIds = {{kVendor, kProduct}};
    platform::setVendorSettings(settings);
  }
  // The settings are held outside the fixture object and would otherwise carry over into the tests
  // that follow.
  void TearDown() override { platform::setVendorSettings(std::nullopt); }

  // Returns a reference into the double, through which a test scripts replies and reads counters.
  // One test keeps such a reference across a second add, so the double must not move its devices
  // when it grows.
  LibUsbDouble::Device& addBin(std::uint8_t bus, std::vector<std::uint8_t> ports) {
    LibUsbDouble::Device device;
    device.vendor = kVendor;
    device.product = kProduct;
    device.bus = bus;
    device.ports = std::move(ports);
    return usb_.add(std::move(device));
  }

  // Opens the single listed device, and returns null when there is no path. Gtest's ASSERT macros
  // cannot be used in a function that returns a value, so a failure here does not stop the test;
  // callers check the pointer before they use it.
  std::shared_ptr<platform::UsbFixtureDevice> openOnly() {
    const std::vector<std::string> paths = driver_->devicePaths();
    EXPECT_EQ(paths.size(), 1u);
    if (paths.empty()) return nullptr;
    platform::OpenedUsbFixtureDevice opened = driver_->open(paths[0]);
    EXPECT_EQ(opened.error, 0);
    return opened.device;
  }

  // Declared before driver_, so the double exists when the driver is made and is destroyed after
  // it.
  LibUsbDouble usb_;
  std::shared_ptr<platform::UsbFixtureDriver> driver_ = platform::makeLibUsbFixtureDriver(LibUsbDouble::api());
};

TEST_F(LibUsbDriver, ListsTheDevicesOfTheFixtureIdsByTheirPlaceOnTheBus) {
  addBin(2, {3});
  addBin(1, {4, 2});
  addBin(1, {4});
  LibUsbDouble::Device other;
  other.vendor = kVendor;
  other.product = 0x9999;
  usb_.add(other);
  // The devices were added as 2-3, 1-4.2 and 1-4, so this order is not that of adding: it goes by
  // bus, then by the chain of ports, with 1-4 before 1-4.2 behind it. The vendor id alone is no
  // match, which leaves out product 0x9999.
  EXPECT_EQ(driver_->devicePaths(), (std::vector<std::string>{"usb:1-4", "usb:1-4.2", "usb:2-3"}));
  EXPECT_EQ(usb_.outstanding(), 0u);  // the lists were freed

  platform::setVendorSettings(platform::VendorSettings{});
  const auto without = platform::makeLibUsbFixtureDriver(LibUsbDouble::api());
  // Read after the driver is made, so the comparison covers the listing and the open that follow.
  const int inits = usb_.inits();
  EXPECT_TRUE(without->devicePaths().empty());
  EXPECT_EQ(without->open("usb:1-4").error, ENOENT);
  EXPECT_EQ(usb_.inits(), inits);  // libusb is not started without the setting
}

TEST_F(LibUsbDriver, OpenClaimsInterfaceZeroAndLeavesADeviceAKernelDriverHolds) {
  LibUsbDouble::Device& held = addBin(1, {1});
  held.heldByKernelDriver = true;
  LibUsbDouble::Device& free = addBin(1, {2});
  EXPECT_EQ(driver_->open("usb:1-1").error, EBUSY);
  // The refusal comes after the device was opened, so the failed open has to close it again.
  EXPECT_EQ(held.closes, 1);
  EXPECT_EQ(driver_->open("usb:1-9").error, ENOENT);
  {
    // The scope drops the last reference to the device, and its destruction has to release the
    // interface and close the handle before the counts below are read.
    platform::OpenedUsbFixtureDevice opened = driver_->open("usb:1-2");
    ASSERT_TRUE(opened.device);
    EXPECT_EQ(free.claims, 1);
  }
  EXPECT_EQ(free.releases, 1);
  EXPECT_EQ(free.closes, 1);
  EXPECT_EQ(usb_.outstanding(), 0u);
}

TEST_F(LibUsbDriver, AControlRequestSendsItsSetupAndAnswersOnlyTheBytesReceived) {
  LibUsbDouble::Device& bin = addBin(1, {1});
  // Keyed by type, request, value and index, in the order controlRequest takes them. The reply has
  // 4 bytes where the request leaves room for 18, which makes the answer a short one.
  bin.replies[{0xC0, 0xB1, 0, 0}] = {9, 8, 7, 6};
  const auto device = openOnly();
  ASSERT_TRUE(device);
  const auto request = controlRequest(0xC0, 0xB1, 0, 0, 18, 5);
  // Marks the data area, so a byte the driver did not write can be told from a received zero.
  // After the four reply bytes the fifth must still be 0xEE.
  std::fill(request->buffer().begin() + hdr::kBytes, request->buffer().end(), std::uint8_t{0xEE});
  EXPECT_EQ(run(*device, request), 0u);
  // The count includes the header, so four received bytes give hdr::kBytes + 4 and not 4.
  EXPECT_EQ(request->bytesReturned(), hdr::kBytes + 4);
  const std::span<const std::uint8_t> answer = request->buffer();
  EXPECT_EQ(std::vector<std::uint8_t>(answer.begin() + hdr::kBytes, answer.begin() + hdr::kBytes + 5),
            (std::vector<std::uint8_t>{9, 8, 7, 6, 0xEE}));
  EXPECT_EQ(field(answer, hdr::kDriverStatus), 0u);
  EXPECT_EQ(field(answer, hdr::kUsbStatus), 0u);

  // A request the device does not know stalls; an OUT data stage reaches it.
  const auto unknown = controlRequest(0xC0, 0xB9, 0, 0, 4, 0);
  EXPECT_EQ(run(*device, unknown), static_cast<std::uint32_t>(EPIPE));
  EXPECT_EQ(field(unknown->buffer(), hdr::kUsbStatus), hdr::kUsbStatusStall);
  const auto out = controlRequest(0x40, 0xB0, 1, 0, 2, 1);
  // Sets the first of the two data bytes; the second keeps the zero from controlRequest, which
  // gives the pair 0x5A, 0 expected in the double.
  out->buffer()[hdr::kBytes] = 0x5A;
  EXPECT_EQ(run(*device, out), 0u);
  EXPECT_EQ(bin.written.back().second, (std::vector<std::uint8_t>{0x5A, 0}));

  const std::vector<LibUsbDouble::Submitted> sent = usb_.submitted();
  ASSERT_EQ(sent.size(), 3u);
  // The eight setup bytes are type and request, then value, index and length with the low byte
  // first, so the length 18 ends up as 18, 0.
  EXPECT_EQ(sent[0].setup, (std::vector<std::uint8_t>{0xC0, 0xB1, 0, 0, 0, 0, 18, 0}));
  // The header counts in seconds and libusb in milliseconds, so 5 becomes 5000.
  EXPECT_EQ(sent[0].timeout, 5000u);
  EXPECT_EQ(sent[1].timeout, 1000u);  // a header's 0 seconds never reaches libusb as "no limit"
  EXPECT_EQ(sent[2].setup, (std::vector<std::uint8_t>{0x40, 0xB0, 1, 0, 0, 0, 2, 0}));
}

TEST_F(LibUsbDriver, AShortBulkReadReportsTheBytesMoved) {
  LibUsbDouble::Device& bin = addBin(1, {1});
  // The double has 13 bytes to give and the request has room for 512. Such a short read counts as
  // a success, and bytesReturned tells how much arrived.
  bin.inData[0x81].push_back(std::vector<std::uint8_t>(13, 0x42));
  const auto device = openOnly();
  ASSERT_TRUE(device);
  const auto request = dataRequest(0x81, std::vector<std::uint8_t>(512));
  EXPECT_EQ(run(*device, request), 0u);
  EXPECT_EQ(request->bytesReturned(), hdr::kBytes + 13);
  // Index 12 is the last byte received. Index 13 is the first one beyond it and keeps the zero the
  // buffer was built with.
  EXPECT_EQ(request->buffer()[hdr::kBytes + 12], 0x42);
  EXPECT_EQ(request->buffer()[hdr::kBytes + 13], 0);
  EXPECT_EQ(usb_.submitted().back().type, LIBUSB_TRANSFER_TYPE_BULK);
  EXPECT_EQ(usb_.submitted().back().timeout, 10'000u);
}

TEST_F(LibUsbDriver, AStalledPipeFailsUntilItsHaltIsCleared) {
  LibUsbDouble::Device& bin = addBin(1, {1});
  bin.halted = {0x02};
  const auto device = openOnly();
  ASSERT_TRUE(device);
  const auto first = dataRequest(0x02, std::vector<std::uint8_t>(31, 1));
  EXPECT_EQ(run(*device, first), static_cast<std::uint32_t>(EPIPE));
  EXPECT_EQ(field(first->buffer(), hdr::kUsbStatus), hdr::kUsbStatusStall);
  // The header alone is counted when no data has moved.
  EXPECT_EQ(first->bytesReturned(), hdr::kBytes);
  // A second write has to fail as well, which shows that the driver does not clear the halt on its
  // own after an error.
  EXPECT_EQ(run(*device, dataRequest(0x02, std::vector<std::uint8_t>(31, 1))), static_cast<std::uint32_t>(EPIPE));
  EXPECT_EQ(run(*device, byteRequest(platform::kUsbResetPipe, 1, 0x02)), 0u);
  // Exactly one entry: the reset request cleared the halt, and neither of the two failed writes
  // did.
  EXPECT_EQ(bin.clearedHalts, (std::vector<std::uint8_t>{0x02}));
  const auto after = dataRequest(0x02, std::vector<std::uint8_t>(31, 1));
  EXPECT_EQ(run(*device, after), 0u);
  EXPECT_EQ(after->bytesReturned(), hdr::kBytes + 31);
}

TEST_F(LibUsbDriver, AnAbortCancelsThePipesTransfersAndTheirCompletionsArriveAfter) {
  LibUsbDouble::Device& bin = addBin(1, {1});
  // The type given here decides which kind of transfer the driver has to submit for endpoint 0x83,
  // as checked further down.
  bin.endpoints.push_back({0x83, LIBUSB_TRANSFER_TYPE_INTERRUPT, 64});
  auto device = openOnly();
  ASSERT_TRUE(device);
  const auto bulk = dataRequest(0x81, std::vector<std::uint8_t>(512));
  const auto interrupt = dataRequest(0x83, std::vector<std::uint8_t>(64));
  ASSERT_EQ(device->begin(bulk), platform::kUsbIoPending);
  ASSERT_EQ(device->begin(interrupt), platform::kUsbIoPending);
  // A pending result does not show that the transfer has reached the double. With both held there,
  // the abort meets transfers that are really under way.
  ASSERT_TRUE(usb_.awaitHeld(2));
  EXPECT_FALSE(bulk->completed());

  EXPECT_EQ(run(*device, byteRequest(platform::kUsbAbortPipe, 1, 0x81)), 0u);
  // The abort request can end before the cancelled transfer has reported back, so the test waits
  // for the bulk request's own event before it reads the result.
  ASSERT_TRUE(bulk->event().waitForMilliseconds(10'000));
  EXPECT_EQ(bulk->error(), static_cast<std::uint32_t>(ECANCELED));
  EXPECT_EQ(field(bulk->buffer(), hdr::kUsbStatus), hdr::kUsbStatusCanceled);
  // The abort named endpoint 0x81, so the transfer on 0x83 must still be under way.
  EXPECT_FALSE(interrupt->completed());
  EXPECT_EQ(usb_.submitted()[1].type, LIBUSB_TRANSFER_TYPE_INTERRUPT);

  // Closing cancels what is still under way and waits for it.
  device.reset();
  // Read without waiting on the event, because the completion has to be delivered before reset()
  // returns. The request itself outlives the device through the test's own pointer.
  EXPECT_TRUE(interrupt->completed());
  EXPECT_EQ(interrupt->error(), static_cast<std::uint32_t>(ECANCELED));
  EXPECT_EQ(usb_.outstanding(), 0u);
}

TEST_F(LibUsbDriver, AVanishedDeviceFailsEveryRequestWithoutCallingLibusb) {
  LibUsbDouble::Device& bin = addBin(1, {1});
  const auto device = openOnly();
  ASSERT_TRUE(device);
  const auto waiting = dataRequest(0x81, std::vector<std::uint8_t>(512));
  ASSERT_EQ(device->begin(waiting), platform::kUsbIoPending);
  ASSERT_TRUE(usb_.awaitHeld(1));
  // The device vanishes while its transfer is held, so the waiting request must end with ENODEV,
  // and not as a cancelled or timed-out one.
  usb_.change([&] { bin.gone = true; });
  ASSERT_TRUE(waiting->event().waitForMilliseconds(10'000));
  EXPECT_EQ(waiting->error(), static_cast<std::uint32_t>(ENODEV));
  EXPECT_EQ(field(waiting->buffer(), hdr::kUsbStatus), hdr::kUsbStatusDeviceGone);

  // Taken after the first failure, so any transfer submitted by the later requests would raise the
  // count.
  const std::size_t submitted = usb_.submitted().size();
  const std::shared_ptr<UsbIoRequest> later[] = {
      controlRequest(0x80, 6, 0x0100, 0, 18, 5), dataRequest(0x02, std::vector<std::uint8_t>(31)),
      byteRequest(platform::kUsbResetPipe, 1, 0x81), byteRequest(platform::kUsbAlternateSetting, 1),
      byteRequest(platform::kUsbDeviceAddress, 1), byteRequest(platform::kUsbProductName, 256)};
  for (const auto& request : later) {
    // Calls begin directly and not through run, since the error has to be its own return value,
    // with nothing left pending.
    EXPECT_EQ(device->begin(request), static_cast<std::uint32_t>(ENODEV)) << std::hex << request->code();
    EXPECT_TRUE(request->completed());
  }
  EXPECT_EQ(usb_.submitted().size(), submitted);
  // A pipe reset submits no transfer, so the count above would not reveal one that got through;
  // the list of cleared halts would.
  EXPECT_TRUE(bin.clearedHalts.empty());
}

TEST_F(LibUsbDriver, AnswersTheQueriesOfVersionAddressNamesAndAlternateSetting) {
  LibUsbDouble::Device& bin = addBin(3, {4, 2});
  bin.address = 17;
  bin.alternateSetting = 1;
  bin.productName = "SIM FIXTURE BIN 2";
  const auto device = openOnly();
  ASSERT_TRUE(device);

  const auto version = byteRequest(platform::kUsbDriverVersion, 4);
  EXPECT_EQ(run(*device, version), 0u);
  // The field literal reads four bytes from offset 0. The top byte 0x01 is the major version, and
  // 0x1A at the bottom is 26.
  EXPECT_EQ(field(version->buffer(), {0, 4}), 0x0100001Au);  // 1.0.26
  const auto address = byteRequest(platform::kUsbDeviceAddress, 1);
  EXPECT_EQ(run(*device, address), 0u);
  EXPECT_EQ(address->buffer()[0], 17);
  const auto path = byteRequest(platform::kUsbDevicePath, 256);
  EXPECT_EQ(run(*device, path), 0u);
  // The answer is the bus and the port chain without the "usb:" that devicePaths puts in front.
  // Comparing it as a C string needs a terminating zero inside the 256 bytes.
  EXPECT_STREQ(reinterpret_cast<const char*>(path->buffer().data()), "3-4.2");
  const auto product = byteRequest(platform::kUsbProductName, 256);
  EXPECT_EQ(run(*device, product), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(product->buffer().data()), "SIM FIXTURE BIN 2");
  const auto setting = byteRequest(platform::kUsbAlternateSetting, 1);
  EXPECT_EQ(run(*device, setting), 0u);
  EXPECT_EQ(setting->buffer()[0], 1);
  // The alternate setting is asked of the device itself: 0x81, 0x0A is the standard GET_INTERFACE
  // request, here for interface 0 and one byte of answer.
  EXPECT_EQ(usb_.submitted().back().setup, (std::vector<std::uint8_t>{0x81, 0x0A, 0, 0, 0, 0, 1, 0}));
}

TEST_F(LibUsbDriver, AnIsochronousReadFillsThePacketTable) {
  LibUsbDouble::Device& bin = addBin(1, {1});
  // The low eleven bits of 0x1200 give 0x200 = 512 bytes, and the two bits above them give 2
  // further transactions, so a packet carries 3 x 512 = 1536 bytes.
  bin.endpoints.push_back({0x83, LIBUSB_TRANSFER_TYPE_ISOCHRONOUS, 0x1200});  // 3 x 512 bytes a packet
  std::vector<std::uint8_t> chunk(3500);
  std::iota(chunk.begin(), chunk.end(), std::uint8_t{0});
  bin.inData[0x83].push_back(chunk);
  const auto device = openOnly();
  ASSERT_TRUE(device);
  const auto request = dataRequest(0x83, std::vector<std::uint8_t>(4000), 3 * hdr::kPacketEntryBytes);
  EXPECT_EQ(run(*device, request), 0u);
  const std::uint32_t dataOffset = hdr::kBytes + 3 * hdr::kPacketEntryBytes;
  EXPECT_EQ(request->bytesReturned(), dataOffset + 3500);
  const std::span<const std::uint8_t> table = request->buffer().subspan(hdr::kBytes);
  // The 3500 bytes fill two packets of 1536, and 3500 - 3072 = 428 are left for the third. That
  // fits, since the data area of 4000 bytes leaves it 928.
  const std::uint32_t lengths[] = {1536, 1536, 428};
  for (std::size_t i = 0; i < 3; ++i) {
    // Table entries are 8 bytes apart, and the offsets of the status and length fields count from
    // the start of an entry.
    EXPECT_EQ(field(table.subspan(i * 8), hdr::kPacketStatus), 0u);
    EXPECT_EQ(field(table.subspan(i * 8), hdr::kPacketLength), lengths[i]);
  }
  // The first two packets are full, so the received bytes lie behind the table without a gap and
  // can be compared in one piece.
  EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), request->buffer().begin() + dataOffset));
  EXPECT_EQ(usb_.submitted().back().type, LIBUSB_TRANSFER_TYPE_ISOCHRONOUS);
}

TEST_F(LibUsbDriver, RefusesARequestWhoseHeaderPointsOutsideItsBuffer) {
  addBin(1, {1});
  const auto device = openOnly();
  ASSERT_TRUE(device);
  auto pastTheEnd = dataRequest(0x81, std::vector<std::uint8_t>(16));
  // Raises the low byte of the data length from 16 to 17, which makes the data end one byte past
  // the buffer.
  pastTheEnd->buffer()[hdr::kDataLength.offset] = 17;
  auto beforeTheData = dataRequest(0x81, std::vector<std::uint8_t>(16));
  // An offset of 37 would let the data begin inside the header.
  beforeTheData->buffer()[hdr::kDataOffset.offset] = 37;
  auto longControl = controlRequest(0xC0, 0xB7, 0, 0, 68, 1);
  // The buffer has room for 68 data bytes and the header now claims 69. Both values fit in one
  // byte, so changing the low byte is enough.
  longControl->buffer()[hdr::kLength.offset] = 69;
  // Among these, the two transfer requests of 37 bytes are too short to hold a header, the empty
  // pipe reset has no byte to name an endpoint, and the path buffer is one byte short of the 256
  // used by the query test.
  const std::shared_ptr<UsbIoRequest> refused[] = {
      std::make_shared<UsbIoRequest>(platform::kUsbControlTransfer, std::vector<std::uint8_t>(37)),
      std::make_shared<UsbIoRequest>(platform::kUsbDataTransfer, std::vector<std::uint8_t>(37)),
      pastTheEnd,
      beforeTheData,
      longControl,
      dataRequest(0x85, std::vector<std::uint8_t>(16)),  // no such endpoint
      byteRequest(platform::kUsbResetPipe, 0),
      byteRequest(platform::kUsbDevicePath, 255),
      byteRequest(0x220030, 4),
  };
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    // The refusal comes from begin itself, and the request must still be marked as completed, so
    // that nobody waits for it.
    EXPECT_EQ(device->begin(refused[i]), static_cast<std::uint32_t>(EINVAL)) << i;
    EXPECT_TRUE(refused[i]->completed());
  }
  EXPECT_TRUE(usb_.submitted().empty());
}

}  // namespace
