// The simulated SCSI disk's pages: the lab's log, mode and VPD pages beside the
// built ones, LOG SELECT with hidden pages, MODE SELECT with subpages and block
// lengths, and the informational exceptions' reports.
#include <gtest/gtest.h>

#include "platform/VendorSettings.h"
#include "SimScsiTestSupport.h"

using namespace simscsi;

namespace {

// Byte 2 packs the page control into its top two bits and the page code into the low six:
// logSense(0x30, 3, 2) puts F0h there and 00 02 in the parameter pointer. The allocation length is
// fixed at 0200h, 512 bytes, enough for the longest page asked for here.
Bytes logSense(std::uint8_t code, std::uint8_t pageControl, std::uint16_t pointer = 0) {
  return {0x4D, 0, static_cast<std::uint8_t>(pageControl << 6 | code), 0, 0, static_cast<std::uint8_t>(pointer >> 8),
          static_cast<std::uint8_t>(pointer), 0x02, 0x00, 0};
}
// The page code bits stay zero, since the list sent names its own page. The length must be that of
// the list, or zero when no data goes out, as with PCR.
Bytes logSelect(std::uint8_t flags, std::uint8_t pageControl, std::size_t length) {
  return {0x4C, flags, static_cast<std::uint8_t>(pageControl << 6), 0, 0, 0, 0, static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length), 0};
}
// The allocation length is FFh, the most that fits the six-byte command's single byte. With dbd
// the block descriptor is left out, so the first page starts at byte 4 instead of 12.
Bytes modeSense6(std::uint8_t code, std::uint8_t subpage, std::uint8_t pageControl = 0, bool dbd = false) {
  return {0x1A, static_cast<std::uint8_t>(dbd ? 0x08 : 0), static_cast<std::uint8_t>(pageControl << 6 | code), subpage,
          0xFF, 0};
}
// The pages of a MODE SENSE (6) answer: page code and subpage, in order.
std::vector<std::pair<int, int>> pagesOf(const Result& r) {
  std::vector<std::pair<int, int>> pages;
  const Bytes data = r.received();
  // Byte 3 is the block descriptor length, so pages start at 12 after an eight-byte descriptor and
  // at 4 without one. The answer needs at least its four header bytes.
  for (std::size_t at = 4 + data[3]; at + 2 <= data.size();) {
    // SPF, bit 6, chooses the header form: a subpage has four header bytes and a two-byte length,
    // a plain page two and a one-byte length. Reading the wrong form would lose step with every
    // page after it.
    const bool sub = (data[at] & 0x40) != 0;
    // The mask drops PS and SPF, so savable and unsavable pages compare alike.
    pages.emplace_back(data[at] & 0x3F, sub ? data[at + 1] : 0);
    at += sub ? 4 + (data[at + 2] << 8 | data[at + 3]) : 2 + data[at + 1];
  }
  return pages;
}

TEST(SimScsiPages, BuiltLogPagesTellTheLabsTemperatureHoursAndSelfTests) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100, "temperature": 41, "power_on_minutes": 6000})");
  SimScsiDisk disk(firstDrive(lab));
  for (std::uint8_t pageControl = 0; pageControl < 4; ++pageControl) {
    // Byte 9 is the low byte of the first parameter's two-byte value, after four bytes of page
    // header and four of parameter header.
    const Result temperature = dataIn(disk, logSense(0x0D, pageControl), 256);
    ASSERT_EQ(temperature.answer.status, 0);
    EXPECT_EQ(temperature.data[9], 41) << int(pageControl);  // the same for every page control
  }
  const Bytes hours = dataIn(disk, logSense(0x3E, 1), 256).received();
  // 6000 minutes are 1770h, sent as a four-byte value; the page length 8 is the parameter's header
  // plus that value.
  EXPECT_EQ(hours, (Bytes{0x3E, 0, 0, 8, 0, 0, 0x03, 4, 0, 0, 0x17, 0x70}));
  const Bytes results = dataIn(disk, logSense(0x10, 1), 512).received();
  ASSERT_EQ(results.size(), 4u + 20 * 20);
  // Twenty parameters of 20 bytes follow the page header, so the last begins at 4 + 19 * 20 = 384
  // and its code's low byte is at 385.
  EXPECT_EQ(results[4 + 19 * 20 + 1], 20);  // parameters 0001h-0014h
  EXPECT_EQ(results[8], 0);                 // no test run yet
  expectCheck(dataIn(disk, {0x4D, 0x02, 0x4D, 0, 0, 0, 0, 1, 0, 0}, 256), 5, 0x24, 0, "PPC");
  expectCheck(dataIn(disk, {0x4D, 0, 0x4D, 1, 0, 0, 0, 1, 0, 0}, 256), 5, 0x24, 0, "subpage");
}

TEST(SimScsiPages, LabLogPagesAnswerEachPageControlAndTakeLogSelect) {
  platform::VendorSettings settings;
  settings.hiddenLogUnlock = std::array<std::uint8_t, 12>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Set before the disk is built, and apart from the lab's text: the twelve bytes are what the LOG
  // SELECT further down has to send.
  platform::setVendorSettings(settings);
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100, "log_pages": [
      {"page": "0x30", "parameters": [{"code": 2, "value": "00 05", "threshold": "00 09", "default_value": "00 01",
                                       "default_threshold": "00 02"}, {"code": 1, "control": "0x03", "value": "aa"}]},
      {"page": "0x0D", "parameters": [{"code": 0, "value": "00 50"}]},
      {"page": "0x37", "hidden": true, "parameters": [{"code": 1, "value": "00 00 00 2a"}]}]})");
  SimScsiDisk disk(firstDrive(lab));
  const Bytes listed = dataIn(disk, logSense(0x00, 1), 256).received();
  // Page 37h is missing although the lab defines it, and the length 8 counts only the pages shown.
  // 30h takes its place in ascending order among the built ones.
  EXPECT_EQ(listed, (Bytes{0, 0, 0, 8, 0x00, 0x02, 0x03, 0x05, 0x0D, 0x10, 0x30, 0x3E}));
  // Parameters ascending, from the pointer on; page control 0 the thresholds, 3 the default values.
  EXPECT_EQ(dataIn(disk, logSense(0x30, 1), 256).received(),
            (Bytes{0x30, 0, 0, 11, 0, 1, 0x03, 1, 0xAA, 0, 2, 0, 2, 0, 5}));
  // Pointer 2 skips parameter 1, so the length falls from 11, which is 5 + 6, to 6.
  EXPECT_EQ(dataIn(disk, logSense(0x30, 0, 2), 256).received(), (Bytes{0x30, 0, 0, 6, 0, 2, 0, 2, 0, 9}));
  EXPECT_EQ(dataIn(disk, logSense(0x30, 3, 2), 256).received(), (Bytes{0x30, 0, 0, 6, 0, 2, 0, 2, 0, 1}));
  EXPECT_EQ(dataIn(disk, logSense(0x0D, 1), 256).data[9], 0x50);  // the lab's page replaces the built one
  expectCheck(dataIn(disk, logSense(0x37, 1), 256), 5, 0x24, 0, "hidden");

  // A value written and saved; another written only: a reset keeps the saved one.
  EXPECT_EQ(dataOut(disk, logSelect(0x01, 1, 10), {0x30, 0, 0, 6, 0, 2, 0, 2, 0x12, 0x34}).answer.status, 0);
  // SP is clear here, so 77h changes only the current value and the reset below brings back AAh.
  EXPECT_EQ(dataOut(disk, logSelect(0x00, 1, 9), {0x30, 0, 0, 5, 0, 1, 0x03, 1, 0x77}).answer.status, 0);
  disk.reset(ResetKind::Device);
  // The first command after the reset takes the unit attention. Without this TEST UNIT READY the
  // LOG SENSE below would get it in place of the page.
  noData(disk, {0x00, 0, 0, 0, 0, 0});  // the unit attention
  EXPECT_EQ(dataIn(disk, logSense(0x30, 1), 256).received(),
            (Bytes{0x30, 0, 0, 11, 0, 1, 0x03, 1, 0xAA, 0, 2, 0, 2, 0x12, 0x34}));
  struct Bad {
    const char* what;
    Bytes list;
    std::uint8_t pageControl, asc;
  };
  // Faults in the list give ASC 26h, a page control refused in the command itself 24h. The last
  // list is well formed, so only its page control can be the cause.
  const Bad bad[] = {
      {"a built page", {0x02, 0, 0, 8, 0, 0, 0, 4, 0, 0, 0, 1}, 1, 0x26},
      {"a parameter the page lacks", {0x30, 0, 0, 5, 0, 9, 0, 1, 0}, 1, 0x26},
      {"a parameter of another length", {0x30, 0, 0, 5, 0, 2, 0, 1, 0}, 1, 0x26},
      {"a page length beyond the list", {0x30, 0, 0, 9, 0, 2, 0, 2, 0, 1}, 1, 0x26},
      {"default values", {0x30, 0, 0, 6, 0, 2, 0, 2, 0, 1}, 2, 0x24},
  };
  for (const Bad& b : bad) {
    const Result r = dataOut(disk, logSelect(0, b.pageControl, b.list.size()), b.list);
    expectCheck(r, 5, b.asc, 0, b.what);
  }
  // The vendor's list shows the hidden page, until a reset.
  EXPECT_EQ(dataOut(disk, logSelect(0, 0, 12), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).answer.status, 0);
  // The value is four bytes long, so its low byte is at 4 + 4 + 3 = 11.
  EXPECT_EQ(dataIn(disk, logSense(0x37, 1), 256).data[11], 0x2A);
  EXPECT_EQ(dataIn(disk, logSense(0x00, 1), 256).data[3], 9);
  // PCR: the values back to their defaults.
  EXPECT_EQ(noData(disk, logSelect(0x02, 1, 0)).answer.status, 0);
  // The default 00 01 is back in place of 12 34, although that value had been saved.
  EXPECT_EQ(dataIn(disk, logSense(0x30, 1, 2), 256).data[9], 0x01);
  disk.reset(ResetKind::Bus);
  // The unit attention goes to the first command, whatever it asks, so the same LOG SENSE is sent
  // twice: only the second shows that the page is hidden.
  expectCheck(dataIn(disk, logSense(0x37, 1), 256), 6, 0x29, 0x02, "the reset's unit attention");
  expectCheck(dataIn(disk, logSense(0x37, 1), 256), 5, 0x24, 0, "hidden again");
  // Clears the settings again, so that the unlocking list does not carry over into later tests in
  // the same process.
  platform::setVendorSettings(std::nullopt);
}

TEST(SimScsiPages, LabModePagesWithSubpagesTheirListingsAndSelect) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 1000, "mode_pages": [
      {"page": "0x19", "subpage": 1, "current": "01 02 03 04", "changeable": "ff 00 00 00"},
      {"page": "0x00", "current": "11 22", "savable": false},
      {"page": "0x08", "current": "04 00 ff ff 00 00 ff ff ff ff 80 00 00 00 00 00 00 00",
       "changeable": "05 00 00 00 00 00 00 00 00 00 20 00 00 00 00 00 00 00"}]})");
  SimScsiDisk disk(firstDrive(lab));
  using Pages = std::vector<std::pair<int, int>>;
  // Subpage 00h lists plain pages only, so 19h/01h is absent here and appears with FFh below. Page
  // 00h comes last, after the higher codes.
  EXPECT_EQ(pagesOf(dataIn(disk, modeSense6(0x3F, 0x00), 255)), (Pages{{1, 0}, {8, 0}, {0x0A, 0}, {0x1C, 0}, {0, 0}}));
  EXPECT_EQ(pagesOf(dataIn(disk, modeSense6(0x3F, 0xFF), 255)),
            (Pages{{1, 0}, {8, 0}, {0x0A, 0}, {0x19, 1}, {0x1C, 0}, {0, 0}}));
  EXPECT_EQ(pagesOf(dataIn(disk, modeSense6(0x19, 0xFF), 255)), (Pages{{0x19, 1}}));
  const Bytes sub = dataIn(disk, modeSense6(0x19, 0x01, 1, true), 255).received();
  // The first byte, 11, leaves itself out of the twelve sent. D9h is PS 80h, SPF 40h and page 19h
  // together.
  EXPECT_EQ(sub, (Bytes{11, 0, 0x10, 0, 0xD9, 0x01, 0x00, 0x04, 0xFF, 0, 0, 0}));  // PS, SPF; changeable values
  EXPECT_EQ(dataIn(disk, modeSense6(0x00, 0), 255).received()[12], 0x00);  // not savable: PS clear
  expectCheck(dataIn(disk, modeSense6(0x19, 0x02), 255), 5, 0x24, 0, "absent subpage");

  // MODE SELECT of the subpage: its changeable byte only; SP with a page that cannot be saved.
  const Bytes select = {0x15, 0x10, 0, 0, 12, 0};
  // 59h is SPF and page 19h with PS clear, unlike the D9h that MODE SENSE returns. Only 7Fh
  // differs from the current values, and the changeable mask FFh covers that byte.
  Bytes list = {0, 0, 0, 0, 0x59, 0x01, 0x00, 0x04, 0x7F, 0x02, 0x03, 0x04};
  EXPECT_EQ(dataOut(disk, select, list).answer.status, 0);
  EXPECT_EQ(dataIn(disk, modeSense6(0x19, 0x01, 0, true), 255).received()[8], 0x7F);
  // The second value byte has the mask 00h, so changing 02h to 09h is enough to have the list
  // refused.
  list[9] = 0x09;
  expectCheck(dataOut(disk, select, list), 5, 0x26, 0, "an unchangeable byte");
  // 11 22 equals the current page, which leaves the SP bit in byte 1 as the cause; hence 24h, a
  // fault in the command, and not 26h.
  expectCheck(dataOut(disk, {0x15, 0x11, 0, 0, 8, 0}, {0, 0, 0, 0, 0x00, 0x02, 0x11, 0x22}), 5, 0x24, 0,
              "saving an unsavable page");
  expectCheck(dataOut(disk, select, {1, 0, 0, 0, 0x59, 0x01, 0x00, 0x04, 0x7F, 0x02, 0x03, 0x04}), 5, 0x26, 0,
              "a mode data length");
  // A reset: the current values become the saved ones again.
  disk.reset(ResetKind::Device);
  noData(disk, {0x00, 0, 0, 0, 0, 0});
  // The select above had SP clear, so 7Fh was never saved and the lab's 01h returns.
  EXPECT_EQ(dataIn(disk, modeSense6(0x19, 0x01, 0, true), 255).received()[8], 0x01);
}

TEST(SimScsiPages, ABlockLengthSelectedTakesEffectWithTheNextFormat) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 8000, "format_seconds": 1})");
  SimScsiDisk disk(firstDrive(lab));
  // A header announcing an eight-byte descriptor and no page after it. The descriptor's last three
  // bytes are the block length, 001000h or 4096.
  const Bytes descriptor = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x10, 0x00};
  EXPECT_EQ(dataOut(disk, {0x15, 0x10, 0, 0, 12, 0}, descriptor).answer.status, 0);
  Bytes odd = descriptor;
  odd[10] = 0x03;  // 768
  expectCheck(dataOut(disk, {0x15, 0x10, 0, 0, 12, 0}, odd), 5, 0x26, 0, "a block length the drive lacks");
  // The accepted 4096 is only pending: until the FORMAT UNIT below, the drive still works with
  // 512-byte blocks.
  EXPECT_EQ(disk.blockSize(), 512u);
  ASSERT_EQ(noData(disk, {0x04, 0, 0, 0, 0, 0}, 60000).answer.status, 0);
  EXPECT_EQ(disk.blockSize(), 4096u);
  // The size in bytes is kept: 8000 * 512 = 4096000 = 1000 * 4096.
  EXPECT_EQ(disk.blocks(), 1000u);
  const Bytes capacity = dataIn(disk, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).received();
  // READ CAPACITY gives the last block's address, not the count: 999 is 03E7h.
  EXPECT_EQ(capacity, (Bytes{0, 0, 0x03, 0xE7, 0, 0, 0x10, 0}));
  // Without a block descriptor in MODE SENSE.
  const auto none = labOf(R"({"type": "scsi", "blocks": 100, "mode_block_descriptor": "none"})");
  SimScsiDisk bare(firstDrive(none));
  EXPECT_EQ(dataIn(bare, modeSense6(0x1C, 0), 255).received()[3], 0);
}

TEST(SimScsiPages, VitalProductPagesOfTheLab) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100, "vpd_pages": {"0xC0": "46 57 30 31", "0x01": ""}})");
  SimScsiDisk disk(firstDrive(lab));
  // The lab's pages are merged with the built ones in ascending order, and the length 5 counts the
  // codes listed.
  EXPECT_EQ(dataIn(disk, {0x12, 1, 0x00, 0, 0xFF, 0}, 255).received(), (Bytes{0, 0, 0, 5, 0x00, 0x01, 0x80, 0x83, 0xC0}));
  EXPECT_EQ(dataIn(disk, {0x12, 1, 0xC0, 0, 0xFF, 0}, 255).received(), (Bytes{0, 0xC0, 0, 4, 0x46, 0x57, 0x30, 0x31}));
  EXPECT_EQ(dataIn(disk, {0x12, 1, 0x01, 0, 0xFF, 0}, 255).received(), (Bytes{0, 0x01, 0, 0}));
  expectCheck(dataIn(disk, {0x12, 1, 0xC1, 0, 0xFF, 0}, 255), 5, 0x24, 0, "unlisted");
}

// The informational exceptions page: MRIE 6 reports a predicted failure on the
// (smart_report_after + 1)-th REQUEST SENSE after it was set; MRIE 2-5 on every
// command but four.
TEST(SimScsiPages, APredictedFailureIsReportedAsTheMrieSays) {
  const auto lab = labOf(R"({"type": "scsi", "blocks": 100, "smart_failing": true, "smart_report_after": 2,
                             "smart_trip_sense": [3, "0x5D", "0x10"]})");
  SimScsiDisk disk(firstDrive(lab));
  // Byte 12 of the fixed-format sense data is the ASC. Each call is itself a REQUEST SENSE and
  // moves the count on, so the number of calls below matters.
  const auto senseAsc = [&] { return dataIn(disk, {0x03, 0, 0, 0, 18, 0}, 18).data[12]; };
  const Bytes selectMrie = {0x15, 0x10, 0, 0, 16, 0};
  // A four-byte header without a block descriptor, then page 1Ch with its length 0Ah: 16 bytes, as
  // selectMrie announces.
  const auto page = [](std::uint8_t flags, std::uint8_t mrie) {
    return Bytes{0, 0, 0, 0, 0x1C, 0x0A, flags, mrie, 0, 0, 0, 0, 0, 0, 0, 0};
  };
  // No select has been sent yet, so the drive starts out reporting in this way by itself. With
  // smart_report_after 2, two requests pass and the third reports.
  EXPECT_EQ(senseAsc(), 0x00);
  EXPECT_EQ(senseAsc(), 0x00);
  EXPECT_EQ(senseAsc(), 0x5D);
  // Setting MRIE 6 again starts the count anew.
  ASSERT_EQ(dataOut(disk, selectMrie, page(0, 6)).answer.status, 0);
  EXPECT_EQ(senseAsc(), 0x00);
  EXPECT_EQ(senseAsc(), 0x00);
  const Result report = dataIn(disk, {0x03, 0, 0, 0, 18, 0}, 18);
  // The sense key stays 0: the prediction is told through the ASC alone, and the TEST UNIT READY
  // after it still ends with good status.
  EXPECT_EQ(report.data[2] & 0x0F, 0);
  EXPECT_EQ(report.data[12], 0x5D);
  EXPECT_EQ(noData(disk, {0x00, 0, 0, 0, 0, 0}).answer.status, 0);

  struct Case {
    std::uint8_t flags, mrie, key;
  };
  // The key depends on the MRIE: 6 for 2, 0 for 5, and for 3 and 4 the 3 that smart_trip_sense
  // also names. ASC and ASCQ are the lab's 5Dh and 10h in all four cases.
  for (const Case& c : {Case{0, 2, 6}, Case{0, 3, 3}, Case{0, 4, 3}, Case{0, 5, 0}}) {
    // Taken, though the select reports what the page said before it.
    dataOut(disk, selectMrie, page(c.flags, c.mrie));
    const Result read = dataIn(disk, read10(0, 1), 512);
    expectCheck(read, c.key, 0x5D, 0x10, "MRIE");
    EXPECT_EQ(read.answer.transferred, 512u);  // the command ran
    // TEST UNIT READY is one of the commands left out of the reporting, so it passes while the
    // prediction still stands.
    EXPECT_EQ(noData(disk, {0x00, 0, 0, 0, 0, 0}).answer.status, 0);
  }
  // DEXCPT: nothing reported.
  dataOut(disk, selectMrie, page(0x08, 4));
  // MRIE 4 made the same read end in a check condition above; here the flag 08h alone keeps it
  // quiet.
  EXPECT_EQ(dataIn(disk, read10(0, 1), 512).answer.status, 0);

  // TEST on a drive predicting nothing: ASCQ FFh.
  const auto healthy = labOf(R"({"type": "scsi", "blocks": 100})");
  SimScsiDisk good(firstDrive(healthy));
  EXPECT_EQ(dataIn(good, {0x03, 0, 0, 0, 18, 0}, 18).data[12], 0x00);
  // Flag 04h is TEST. The request before this select answered 00h, so the report that follows
  // comes from the flag and not from a prediction.
  ASSERT_EQ(dataOut(good, selectMrie, page(0x04, 6)).answer.status, 0);
  const Result test = dataIn(good, {0x03, 0, 0, 0, 18, 0}, 18);
  EXPECT_EQ(test.data[12], 0x5D);
  EXPECT_EQ(test.data[13], 0xFF);
}

}  // namespace
