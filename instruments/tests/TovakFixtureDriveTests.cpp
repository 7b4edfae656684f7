// The fixture drive's requests, wrappers and time-outs, on the libusb back end
// over a stand-in for libusb whose devices play the fixture's bins from a script
// of replies (tests/support/LibUsbDouble.h). The simulated fixture's own tests
// (sim/tests) run the drive against real drive behaviour.
#include <gtest/gtest.h>

#include <cerrno>

#include "instruments/TovakFixtureDrive.h"
#include "platform/LibUsbFixtureDriver.h"
#include "platform/VendorSettings.h"
#include "tests/support/LibUsbDouble.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zkvtest::LibUsbDouble;

// deviceDescriptor() spells these two numbers out low byte first, 0x1234 as 0x34, 0x12, so a
// change here has to be made there too.
constexpr std::uint16_t kVendor = 0x1234, kProduct = 0x5678;
// Bit 7 of an endpoint address is the direction: 0x81 is endpoint 1 towards the host, 0x02 is
// endpoint 2 towards the device.
constexpr std::uint8_t kIn = 0x81, kOut = 0x02;

Bytes deviceDescriptor() { return {18, 1, 0x00, 0x02, 0xFF, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 0, 0, 0, 1}; }
// The total length of 32 is the sum of the parts: 9 for the configuration, 9 for the interface and
// 7 for each of the two bulk endpoints. The packet size 0x00, 0x02 is low byte first, 512.
Bytes configDescriptor() {
  return {9, 2, 32, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 2, 0xFF, 0, 0, 0,
          7, 5, kIn, 2, 0x00, 0x02, 0, 7, 5, kOut, 2, 0x00, 0x02, 0};
}

// The status is the last of the 13 bytes, at index 12. A length of 12 therefore drops the status
// byte itself and leaves the signature intact.
Bytes csw(std::uint8_t status, std::size_t length = 13) {
  Bytes bytes{'U', 'S', 'B', 'S', 0, 0, 0, 0, 0, 0, 0, 0, status};
  bytes.resize(length);
  return bytes;
}

// Lays out the 68-byte identity reply: model at 0, serial number at 40, firmware at 56 and block
// count at 64. Shorter texts stay padded with zeros. Lengths are not checked, so a model over 40
// characters would run into the serial number.
Bytes identity(std::string_view model, std::string_view serial, std::string_view firmware, std::uint32_t blocks) {
  Bytes bytes(68, 0);
  std::copy(model.begin(), model.end(), bytes.begin());
  std::copy(serial.begin(), serial.end(), bytes.begin() + 40);
  std::copy(firmware.begin(), firmware.end(), bytes.begin() + 56);
  // High byte first: 1'000'000 is 0x000F4240 and is stored as 00 0F 42 40.
  for (int i = 0; i < 4; ++i) bytes[64 + i] = static_cast<std::uint8_t>(blocks >> (24 - 8 * i));
  return bytes;
}

class TovakOnLibUsb : public ::testing::Test {
 protected:
  // The settings name the vendor and product pair that counts as a fixture, and the driver
  // supplies the devices. Both are process-wide, so TearDown() takes both back and the next test
  // starts without them.
  void SetUp() override {
    platform::VendorSettings settings;
    settings.usbFixtureIds = {{kVendor, kProduct}};
    platform::setVendorSettings(settings);
    platform::installUsbFixtureDriver(platform::makeLibUsbFixtureDriver(LibUsbDouble::api()));
  }
  void TearDown() override {
    platform::installUsbFixtureDriver(nullptr);
    platform::setVendorSettings(std::nullopt);
  }

  // A bin's device at port `bin` + 1 of bus 1.
  LibUsbDouble::Device& addBin(std::uint8_t bin) {
    // Replies are keyed by the four leading setup fields: request type, request, value and index.
    // 0x80 with request 6 reads a standard descriptor, whose type is the value's high byte; the
    // 0xC0 keys are vendor requests.
    LibUsbDouble::Device device;
    device.vendor = kVendor;
    device.product = kProduct;
    device.ports = {static_cast<std::uint8_t>(bin + 1)};
    device.replies[{0x80, 6, 0x0100, 0}] = deviceDescriptor();
    device.replies[{0x80, 6, 0x0200, 0}] = configDescriptor();
    // The bin reports its own number in byte 3, independently of the port it sits on.
    device.replies[{0xC0, 0xB1, 0, 0}] = {0, 0, 0, bin, 0, 0};
    // The value selects on (1) or off (0), and a reply of 0 means the switch was accepted.
    device.replies[{0xC0, 0xB0, 1, 0}] = {0};
    device.replies[{0xC0, 0xB0, 0, 0}] = {0};
    device.replies[{0xC0, 0xB3, 0, 0}] = {0, 1, 0, 2};
    device.replies[{0xC0, 0xB7, 0, 0}] = identity("SIM ATA DISK", "FIX00001", "0001", 1'000'000);
    return usb_.add(device);
  }

  // The transfers on bulk endpoints since `from`, with their time-outs.
  std::vector<std::pair<std::uint8_t, unsigned>> bulkTransfers(std::size_t from = 0) const {
    std::vector<std::pair<std::uint8_t, unsigned>> out;
    // `from` is an index into the whole list of submissions, control transfers included, so
    // callers take submitted().size() before the command they measure.
    const std::vector<LibUsbDouble::Submitted> sent = usb_.submitted();
    for (std::size_t i = from; i < sent.size(); ++i)
      if (sent[i].type == LIBUSB_TRANSFER_TYPE_BULK) out.emplace_back(sent[i].endpoint, sent[i].timeout);
    return out;
  }
  // The command blocks of the CBWs a bin received.
  static std::vector<Bytes> commandBlocks(const LibUsbDouble::Device& bin) {
    std::vector<Bytes> blocks;
    // A CBW is recognised by its 31 bytes on the OUT endpoint. Dropping the 15-byte header leaves
    // the 16-byte command block. A data-out payload of 31 bytes would be mistaken for one.
    for (const auto& [endpoint, data] : bin.written)
      if (endpoint == kOut && data.size() == 31) blocks.emplace_back(data.begin() + 15, data.end());
    return blocks;
  }

  // Declared before scopedClock_, because members are initialised in order and the scoped clock is
  // built from this pointer.
  std::shared_ptr<platform::SteppedClock> clock_ = std::make_shared<platform::SteppedClock>();
  platform::ScopedIoClock scopedClock_{clock_};  // waits end only when their request does
  LibUsbDouble usb_;
};

TEST_F(TovakOnLibUsb, CountingBinsLeavesTheStoredBinSelected) {
  // The pointers are held while further bins are added, so the double has to keep its devices at
  // fixed addresses.
  LibUsbDouble::Device* bins[16];
  for (std::uint8_t i = 0; i < 16; ++i) bins[i] = &addBin(i);
  TovakFixtureDrive drive;
  drive.bin = 2;
  EXPECT_EQ(drive.fixtureCount(), 16);
  usb_.change([&] { bins[2]->inData[kIn].push_back(csw(0)); });
  // The ata calls return true on failure, so EXPECT_FALSE means the command succeeded.
  // selectBin(), switchDrive(), readIdentity() and openDrive() work the other way round.
  EXPECT_FALSE(drive.ataNonData(0xE5, 0xA0, 0, 0, 0, 0, 0));
  EXPECT_EQ(commandBlocks(*bins[2]).size(), 1u);
  // Bin 15 has the highest number of those counted; a count that left its last device selected
  // could have sent the command there.
  EXPECT_TRUE(commandBlocks(*bins[15]).empty());

  EXPECT_TRUE(drive.selectBin(9));
  // Bin 9 sits at port 10 of bus 1, since addBin() places each bin one port above its number.
  EXPECT_EQ(drive.usbDevice().busPath, "1-10");
  EXPECT_EQ(drive.endpointCount, 3u);
  EXPECT_FALSE(drive.selectBin(16));
  EXPECT_FALSE(drive.usbDevice().isOpen());  // nothing else stays selected
  EXPECT_TRUE(drive.ataNonData(0xE5, 0xA0, 0, 0, 0, 0, 0));  // and nothing is sent
}

TEST_F(TovakOnLibUsb, SwitchesAndReadsTheIdentityWithItsStatusFlags) {
  LibUsbDouble::Device& bin = addBin(0);
  TovakFixtureDrive drive;
  ASSERT_TRUE(drive.selectBin(0));
  EXPECT_TRUE(drive.switchDrive(true));
  EXPECT_TRUE(drive.readIdentity());
  EXPECT_EQ(drive.model, "SIM ATA DISK");
  EXPECT_EQ(drive.serialNumber, "FIX00001");
  EXPECT_EQ(drive.firmware, "0001");
  EXPECT_EQ(drive.capacity, 1'000'000u);
  // The flags come from the 0xB3 reply {0, 1, 0, 2}. They are no plain nonzero test, which would
  // give false, true, false, true.
  EXPECT_EQ(drive.statusFlags, (std::array<bool, 4>{true, false, false, true}));

  // Filled beforehand, so an item that failed to write its text would show up.
  std::string output = "untouched";
  struct Item {
    const char* item;
    const char* text;
  };
  // The odd capitals are deliberate input: items are matched without regard to case. The return
  // value is the capacity, whichever text is asked for.
  for (const Item& item : {Item{"name", "Bin 0"}, Item{"INTERFACE", "TovaK"}, Item{"BridgeType", "TOVAK"},
                           Item{"model", "SIM ATA DISK"}, Item{"SerialNumber", "FIX00001"}, Item{"firmwarerev", "0001"}}) {
    EXPECT_EQ(drive.getInfo(item.item, output), 1'000'000u);
    EXPECT_EQ(output, item.text) << item.item;
  }
  EXPECT_EQ(drive.getInfo("Capacity", output), 1'000'000u);
  // The capacity is given as the return value alone; the text still holds what the firmware item
  // wrote before it.
  EXPECT_EQ(output, "0001");

  // A refused switch, and one that gets no answer, are not taken as accepted.
  usb_.change([&] { bin.replies[{0xC0, 0xB0, 1, 0}] = {1}; });
  EXPECT_FALSE(drive.switchDrive(true));
  usb_.change([&] { bin.replies.erase({0xC0, 0xB0, 1, 0}); });
  EXPECT_FALSE(drive.switchDrive(true));
  // The off request has a reply of its own, so it still succeeds after the on request's reply was
  // erased.
  EXPECT_TRUE(drive.switchDrive(false));
}

TEST_F(TovakOnLibUsb, AGarbledIdentityIsReadFourTimesAndANotReadyOneOnce) {
  LibUsbDouble::Device& bin = addBin(0);
  bin.replies[{0xC0, 0xB7, 0, 0}] = identity("SISATA", "FIX00001", "0001", 1000);  // bytes 0 and 2 equal
  TovakFixtureDrive drive;
  ASSERT_TRUE(drive.selectBin(0));
  // Counts identity requests by their setup packet, request type 0xC0 and request 0xB7, over the
  // whole life of the double. The second check therefore compares against the same 4.
  const auto identityReads = [&] {
    int reads = 0;
    for (const auto& sent : usb_.submitted())
      if (sent.setup.size() == 8 && sent.setup[0] == 0xC0 && sent.setup[1] == 0xB7) ++reads;
    return reads;
  };
  EXPECT_FALSE(drive.readIdentity());
  EXPECT_EQ(identityReads(), 4);

  usb_.change([&] { bin.replies[{0xC0, 0xB3, 0, 0}] = {1, 0, 0, 0}; });
  EXPECT_FALSE(drive.readIdentity());
  // Still 4: the not-ready reply ends readIdentity() before it requests the identity.
  EXPECT_EQ(identityReads(), 4);
}

TEST_F(TovakOnLibUsb, ADataInRunsItsWrappersWithBlockTimeOuts) {
  LibUsbDouble::Device& bin = addBin(0);
  TovakFixtureDrive drive;
  ASSERT_TRUE(drive.selectBin(0));
  Bytes sector(512, 0x5A);
  usb_.change([&] {
    // Queued in the order the drive reads them from the one IN endpoint: first the data, then the
    // status wrapper.
    bin.inData[kIn].push_back(sector);
    bin.inData[kIn].push_back(csw(0));
  });
  Bytes buffer(512);
  const std::size_t before = usb_.submitted().size();
  EXPECT_FALSE(drive.ataDataInLba(buffer, kTovakDmaIn, 0xC8, 0xE0, 0x0ABCDEF1, 1, 0, 512));
  EXPECT_EQ(buffer, sector);
  EXPECT_FALSE(drive.lba48);
  // The CBW gets 10 s. Data and status each get 120 s per block, here for one block.
  EXPECT_EQ(bulkTransfers(before),
            (std::vector<std::pair<std::uint8_t, unsigned>>{{kOut, 10'000}, {kIn, 120'000}, {kIn, 120'000}}));
  const Bytes& cbw = bin.written.back().second;
  ASSERT_EQ(cbw.size(), 31u);
  // Bytes 8 to 11 hold the transfer length low byte first, 0x0200 for 512. Then 0x80 marks data
  // towards the host, and 16 is the length of the command block.
  EXPECT_EQ(Bytes(cbw.begin(), cbw.begin() + 15), (Bytes{'U', 'S', 'B', 'C', 0, 0, 0, 0, 0, 2, 0, 0, 0x80, 0, 16}));
  // The 28-bit form splits LBA 0x0ABCDEF1: its top four bits, 0xA, join the device byte 0xE0 to
  // give 0xEA, and BC DE F1 follow in their own bytes.
  EXPECT_EQ(Bytes(cbw.begin() + 15, cbw.end()),
            (Bytes{0xF0, 0x41, 0xC8, 0xEA, 0, 0, 0, 0xBC, 0xDE, 0xF1, 0, 1, 0, 9, 0, 0}));

  // A transfer under a block counts as one: never a time-out of nothing.
  usb_.change([&] {
    bin.inData[kIn].push_back(Bytes(4, 1));
    bin.inData[kIn].push_back(csw(0));
  });
  const std::size_t small = usb_.submitted().size();
  EXPECT_FALSE(drive.ataDataIn(buffer, kTovakPioIn, 0xEC, 0xA0, 0, 0, 0, 1, 0, 4));
  EXPECT_EQ(bulkTransfers(small),
            (std::vector<std::pair<std::uint8_t, unsigned>>{{kOut, 10'000}, {kIn, 120'000}, {kIn, 120'000}}));

  // A buffer shorter than the transfer length: nothing is sent.
  const std::size_t refused = usb_.submitted().size();
  // The buffer holds 512 bytes, so 513 is one too many. The refusal comes before the CBW, so the
  // device is not left waiting for a data phase.
  EXPECT_TRUE(drive.ataDataIn(buffer, kTovakPioIn, 0xEC, 0xA0, 0, 0, 0, 1, 0, 513));
  EXPECT_EQ(usb_.submitted().size(), refused);
}

TEST_F(TovakOnLibUsb, ANonDataCommandWaitsForItsStatusByTheSectorCount) {
  LibUsbDouble::Device& bin = addBin(0);
  TovakFixtureDrive drive;
  ASSERT_TRUE(drive.selectBin(0));
  struct Case {
    std::uint16_t count;
    // No sectors give the base 10 s; otherwise it is 120 s per sector, so 3 give 360'000 ms. 65535
    // would need 7'864'200'000 ms, more than 32 bits hold, so the result stops at the last whole
    // second that fits.
    unsigned statusMs;
  };
  // 65535 sectors: the endpoint's time-out saturates (whole seconds in the header).
  for (const Case& c : {Case{0, 10'000}, Case{3, 360'000}, Case{0xFFFF, 4'294'967'000}}) {
    usb_.change([&] { bin.inData[kIn].push_back(csw(0)); });
    const std::size_t before = usb_.submitted().size();
    EXPECT_FALSE(drive.ataNonDataExt(0x42, 0x40, 0x56789ABC, c.count, 0));
    EXPECT_EQ(bulkTransfers(before), (std::vector<std::pair<std::uint8_t, unsigned>>{{kOut, 10'000}, {kIn, c.statusMs}}))
        << c.count;
  }
  EXPECT_TRUE(drive.lba48);
  // Taken from the last case, hence the count FF FF. Unlike the 28-bit form, the device byte 0x40
  // goes out unchanged and the four LBA bytes stand together, high byte first.
  EXPECT_EQ(commandBlocks(bin).back(),
            (Bytes{0xF0, 0x41, 0x42, 0x40, 0, 0, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF, 0, 0, 0x80, 0}));
  // The block carries 32 LBA bits: a longer LBA is refused, never cut.
  const std::size_t before = usb_.submitted().size();
  EXPECT_TRUE(drive.ataNonDataExt(0x42, 0x40, 0x100000000, 1, 0));
  EXPECT_EQ(usb_.submitted().size(), before);
}

TEST_F(TovakOnLibUsb, AShortStatusFailsAndTheErrorRegistersGiveTheLba) {
  LibUsbDouble::Device& bin = addBin(0);
  TovakFixtureDrive drive;
  ASSERT_TRUE(drive.selectBin(0));
  struct Case {
    bool extended;
    Bytes registers;
    std::uint64_t lba;
  };
  // The same address bytes are read in two ways. The 28-bit form takes the low four bits of 0xE5
  // and then 78 9A BC, giving 0x05789ABC; the 48-bit form takes the six bytes from 0x12 to 0xBC.
  const Case cases[] = {
      {false, {0x51, 0xE5, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x40, 0, 0}, 0x0578'9ABC},
      {true, {0x51, 0x40, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x40, 0, 0}, 0x1234'5678'9ABC},
  };
  for (const Case& c : cases) {
    // One failing call uses three replies: its own short status, then the error registers, then
    // the status of the command that fetched them. The halts are cleared so that each case is
    // judged by its own resets.
    usb_.change([&] {
      bin.inData[kIn].push_back(csw(0, 12));  // status 0, but one byte short
      bin.inData[kIn].push_back(c.registers);
      bin.inData[kIn].push_back(csw(0));
      bin.clearedHalts.clear();
    });
    const bool failed = c.extended ? drive.ataNonDataExt(0x40, 0x40, 0, 1, 0) : drive.ataNonDataLba(0x40, 0xE0, 0, 1, 0);
    EXPECT_TRUE(failed);
    EXPECT_EQ(drive.errorLba, c.lba);
    // This is the length from the register read, the last status received; it has replaced the 12
    // of the failed command.
    EXPECT_EQ(drive.cswLength, 13u);
    EXPECT_EQ(commandBlocks(bin).back(), (Bytes{0xF1, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const Bytes& cbw = bin.written.back().second;
    // The register read asks for 11 bytes, the size of the register blocks above, with the
    // direction towards the host.
    EXPECT_EQ(cbw[8], 11);
    EXPECT_EQ(cbw[12], 0x80);
    // A failed status resets both pipes, OUT first. A stalled data phase resets the IN pipe alone.
    EXPECT_EQ(bin.clearedHalts, (Bytes{kOut, kIn}));
  }
}

TEST_F(TovakOnLibUsb, AFailedDataInResetsItsPipeAndAFailedStatusIsReadAgain) {
  LibUsbDouble::Device& bin = addBin(0);
  TovakFixtureDrive drive;
  ASSERT_TRUE(drive.selectBin(0));
  usb_.change([&] {
    bin.halted = {kIn};  // the data phase stalls; the reset clears it
    bin.inData[kIn].push_back(csw(0));
  });
  Bytes buffer(512);
  // The stalled data phase does not fail the command by itself: after the reset the queued status
  // is read, and its 0 decides. The buffer's contents are therefore no part of this check.
  EXPECT_FALSE(drive.ataDataInLba(buffer, kTovakPioIn, 0x20, 0xE0, 0, 1, 0, 512));
  EXPECT_EQ(bin.clearedHalts, (Bytes{kIn}));

  // The status stalls: the pipe is reset and the status read again.
  usb_.change([&] {
    bin.clearedHalts.clear();
    bin.halted = {kIn};
    bin.inData[kIn].push_back(csw(0));
  });
  const std::size_t before = usb_.submitted().size();
  EXPECT_FALSE(drive.ataNonData(0xE7, 0xA0, 0, 0, 0, 0, 0));
  EXPECT_EQ(bin.clearedHalts, (Bytes{kIn}));
  // Two status reads follow the CBW, the stalled one and its repeat, and the repeat gets the full
  // 10 s again.
  EXPECT_EQ(bulkTransfers(before),
            (std::vector<std::pair<std::uint8_t, unsigned>>{{kOut, 10'000}, {kIn, 10'000}, {kIn, 10'000}}));
}

}  // namespace
