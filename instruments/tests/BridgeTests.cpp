// Bridge on a scripted device: the IDENTIFY flags that pick the transfer bytes, the
// time-outs, which failures count for which commands, and what a disk in use is sent.
// The chips' forms and the log against the lab are the scripts' (tests/scripts/usb).
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "instruments/Bridge.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A device behind an Oxford SAT chip: its IDENTIFY form answers `identify`, every
// other command as `answer` says.
struct ScriptedDevice final : platform::IoHandle {
  // CheckCondition comes back as a completed request carrying sense data, while Refused makes sgIo
  // itself return EIO, so the bridge meets a device error and a failed request as two separate
  // cases.
  enum class Answer { Good, CheckCondition, Refused };
  std::array<std::uint8_t, 512> identify{};
  bool inUse = false;
  Answer answer = Answer::Good;
  std::vector<Bytes> cdbs;
  std::vector<unsigned> timeoutsMs;

  // The CDB and time-out are logged before the answer is chosen, so a refused command still counts
  // as sent and an empty log proves that the bridge held the command back.
  int sgIo(sg_io_hdr& header) override {
    const Bytes cdb(header.cmdp, header.cmdp + header.cmd_len);
    cdbs.push_back(cdb);
    timeoutsMs.push_back(header.timeout);
    header.status = 0;
    header.host_status = header.driver_status = 0;
    header.resid = 0;
    // The identify form is answered whatever `answer` says, so the scripted failure never gets in
    // the way of opening.
    const bool identifying = cdb[0] == 0xA1 && cdb[9] == 0xEC;
    if (identifying) {
      std::memcpy(header.dxferp, identify.data(), std::min<std::size_t>(header.dxfer_len, 512));
      return 0;
    }
    if (answer == Answer::Refused) return EIO;
    if (answer == Answer::CheckCondition) {
      // The sense bytes 0x34, 0x12 come back from the bridge low byte first, as errorLba 0x1234.
      const std::uint8_t sense[18] = {0x70, 0, 0x03, 0x34, 0x12, 0, 0, 0x0A};
      std::memcpy(header.sbp, sense, sizeof sense);
      header.sb_len_wr = sizeof sense;
      header.status = 0x02;
      header.driver_status = platform::kDriverSense;
    }
    return 0;
  }
  // The reason is filled in only for a disk in use.
  platform::DiskUse diskUse() const override { return {inUse, inUse ? "mounted" : ""}; }
};

// The device is shared: the bridge talks to the same object that the test scripts and inspects.
struct ScriptedProvider final : platform::DeviceProvider {
  std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
  bool owns(const std::string& path) const override { return path.starts_with("scripted:"); }
  platform::OpenedDevice open(const std::string&, bool) override { return {device, 0}; }
};

// The members depend on their order: scoped_ is given provider_, and bridge_ comes last so that it
// is destroyed before the provider it opened its device through.
class BridgeOnADevice : public ::testing::Test {
 protected:
  // Opens the bridge on the device, whose IDENTIFY has this byte 167 (the high
  // byte of word 83: bits 0-4 the UDMA flag, bit 2 the 48-bit one).
  void open(std::uint8_t byte167, bool inUse = false) {
    // The identify byte and the in-use flag must be in place before the open, because the bridge
    // derives udma, lba48 and writeProtected from them there.
    provider_->device->identify[167] = byte167;
    provider_->device->inUse = inUse;
    ASSERT_TRUE(bridge_.open("scripted:0"));
    ASSERT_EQ(bridge_.bridgeType, 1);
    // The opening's own commands are dropped, so the counts in the tests start at zero.
    device().cdbs.clear();
    device().timeoutsMs.clear();
  }
  ScriptedDevice& device() { return *provider_->device; }

  std::shared_ptr<ScriptedProvider> provider_ = std::make_shared<ScriptedProvider>();
  platform::ScopedDeviceProvider scoped_{"scripted", provider_};
  Bridge bridge_;
  // 4096 bytes is the largest transfer a test here asks for.
  Bytes buffer_ = Bytes(4096);
};

// Modes 9 and 10 ask for DMA and get the DMA bytes (0x14 0x0B in, 0x16 0x03 out) only when the
// flag is set. Without it they fall back to the bytes of modes 1 and 2, which stay the same even
// with the flag.
TEST_F(BridgeOnADevice, SatDmaUsesItsDmaBytesOnlyWithTheUdmaFlag) {
  struct Case {
    std::uint8_t byte167;
    std::uint8_t mode;
    bool in;
    std::uint8_t byte1, byte2;
  };
  // 0x01 and 0x10 are the lowest and highest bits of the UDMA flag's range, so either end alone
  // must set it.
  const Case cases[] = {
      {0x00, 9, true, 0x08, 0x0E},  {0x00, 10, false, 0x0A, 0x03}, {0x01, 9, true, 0x14, 0x0B},
      {0x10, 10, false, 0x16, 0x03}, {0x01, 1, true, 0x08, 0x0E},  {0x01, 2, false, 0x0A, 0x03},
  };
  for (const Case& c : cases) {
    open(c.byte167);
    EXPECT_EQ(bridge_.udma, c.byte167 != 0);
    if (c.in) {
      EXPECT_FALSE(bridge_.ataDataInLba(buffer_, c.mode, 0xC8, 0xE0, 0x0123456, 1, 0, 512));
    } else {
      EXPECT_FALSE(bridge_.ataDataOutLba(buffer_, c.mode, 0xCA, 0xE0, 0x0123456, 1, 0, 512));
    }
    ASSERT_EQ(device().cdbs.size(), 1u);
    // The LBA 0x0123456 goes out low byte first as 56 34 12, followed by the device byte 0xE0 and
    // then the command.
    EXPECT_EQ(device().cdbs[0], (Bytes{0xA1, c.byte1, c.byte2, 0, 1, 0x56, 0x34, 0x12, 0xE0,
                                       static_cast<std::uint8_t>(c.in ? 0xC8 : 0xCA), 0, 0}))
        << int{c.byte167} << " mode " << int{c.mode};
  }
}

// From 2048 bytes on the time-out is 20 seconds for each 512: 2048 / 512 = 4 gives 80 s and 4096 /
// 512 = 8 gives 160 s. Below that it is a flat 120 s, with 2047 as the last such length. The other
// arguments stay the same, so the byte count alone decides.
TEST_F(BridgeOnADevice, LongTransfersGetTwentySecondsABlock) {
  open(0x04);
  EXPECT_TRUE(bridge_.lba48);
  for (const std::uint32_t bytes : {512u, 1024u, 2047u, 2048u, 4096u})
    EXPECT_FALSE(bridge_.ataDataInExt(buffer_, 1, 0x25, 0x40, 0, 8, 0, bytes));
  EXPECT_EQ(device().timeoutsMs, (std::vector<unsigned>{120'000, 120'000, 120'000, 80'000, 160'000}));
}

// The bridge's methods return true for an error. A data-in command whose request fails with EIO
// still returns false, so its caller can't tell from the result that nothing was read.
TEST_F(BridgeOnADevice, ARefusedRequestIsAnErrorOnlyForNonDataAndDataOut) {
  open(0x00);
  device().answer = ScriptedDevice::Answer::Refused;
  EXPECT_FALSE(bridge_.ataDataInExt(buffer_, 1, 0x25, 0x40, 0, 1, 0, 512));
  EXPECT_FALSE(bridge_.ataDataIn(buffer_, 1, 0x20, 0xA0, 0, 0, 1, 1, 0, 512));
  EXPECT_TRUE(bridge_.ataDataOutExt(buffer_, 2, 0x35, 0x40, 0, 1, 0, 512));
  EXPECT_TRUE(bridge_.ataNonDataExt(0x42, 0x40, 0, 1, 0));
  EXPECT_TRUE(bridge_.ataNonData(0xE5, 0xA0, 0, 0, 0, 0, 0));

  // A check condition, unlike a refused request, does count for data-in.
  device().answer = ScriptedDevice::Answer::CheckCondition;
  EXPECT_TRUE(bridge_.ataDataInExt(buffer_, 1, 0x25, 0x40, 0, 1, 0, 512));
  EXPECT_EQ(bridge_.errorLba, 0x1234u);
}

// A command off the lists must fail without reaching the device, so both the result and the log
// are checked. The command code alone doesn't settle it: 0xB0 is sent with 0xDA as a non-data
// command and held back with 0xD6 as data-out.
TEST_F(BridgeOnADevice, ADiskInUseIsSentOnlyTheAllowLists) {
  open(0x04, true);
  EXPECT_TRUE(bridge_.writeProtected);
  struct Case {
    const char* what;
    bool sent;
    bool (*run)(Bridge&, Bytes&);
  };
  const Case cases[] = {
      {"READ (10)", true, [](Bridge& b, Bytes& d) { return b.ataDataInExt(d, 1, 0x25, 0x40, 0, 1, 0, 512); }},
      {"VERIFY (10)", true, [](Bridge& b, Bytes&) { return b.ataNonDataExt(0x42, 0x40, 0, 1, 0); }},
      {"WRITE (10)", false, [](Bridge& b, Bytes& d) { return b.ataDataOutExt(d, 2, 0x35, 0x40, 0, 1, 0, 512); }},
      {"READ SECTORS", true, [](Bridge& b, Bytes& d) { return b.ataDataInLba(d, 1, 0x20, 0xE0, 0, 1, 0, 512); }},
      {"WRITE SECTORS", false, [](Bridge& b, Bytes& d) { return b.ataDataOutLba(d, 2, 0x30, 0xE0, 0, 1, 0, 512); }},
      {"SMART RETURN STATUS", true, [](Bridge& b, Bytes&) { return b.ataNonData(0xB0, 0xA0, 0xC2, 0x4F, 0, 0, 0xDA); }},
      {"SMART WRITE LOG", false, [](Bridge& b, Bytes& d) { return b.ataDataOut(d, 2, 0xB0, 0xA0, 0xC2, 0x4F, 0, 1, 0xD6, 512); }},
      {"SECURITY ERASE UNIT", false, [](Bridge& b, Bytes&) { return b.ataNonData(0xF4, 0xA0, 0, 0, 0, 0, 0); }},
  };
  for (const Case& c : cases) {
    // The log is emptied for each row, so the count is 1 for a sent command and 0 for a blocked
    // one.
    device().cdbs.clear();
    EXPECT_EQ(c.run(bridge_, buffer_), !c.sent) << c.what;
    EXPECT_EQ(device().cdbs.size(), c.sent ? 1u : 0u) << c.what;
  }
}

}  // namespace
