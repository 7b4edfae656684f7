// The lab's diagnostic engine through its drives: request packets built here by
// hand, sent with E0h (or the log BEh) and answered with E1h (or BFh).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/VendorSettings.h"
#include "sim/LabReader.h"
#include "sim/SimAtaDisk.h"
#include "sim/SimScsiDisk.h"
#include "tests/support/ScratchFolder.h"

namespace fs = std::filesystem;
using namespace sim;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Exercises a simulated drive's diagnostic engine by sending it raw request packets and reading
// the raw replies at fixed offsets. A drive is built from lab JSON, a Packet lays out the request,
// one command carries it in and a second one fetches the answer into a Reply. The engine holds a
// single pending reply, so a send has to come before its retrieve and a second send replaces the
// first one's answer. A refused request still ends its send with good status; the refusal is in
// the reply. The fixture sets process-wide vendor settings that hold the signature and the two
// keys below.
constexpr std::uint32_t kUnlock = 0x12345678, kLock = 0x0BADF00D;

// A request: the header for `fcodeLen`, the function and revision, fields put LE.
struct Packet {
  Bytes bytes;
  // The two ports, the length and the function head take 12 bytes, so a function's own fields
  // start at 12. Packet(0x0150, 8) is 16 bytes: 01 00 01 00, 08 00 00 00, 50 01, 01 00 and four
  // zeros. A length below 4 leaves no room for the revision, and one below 2 none for the
  // function.
  Packet(std::uint16_t function, std::uint32_t fcodeLen, std::uint16_t revision = 1, std::uint16_t port = 1)
      : bytes(8 + fcodeLen, 0) {
    put(0, port, 2);
    put(2, port, 2);
    put(4, fcodeLen, 4);
    if (fcodeLen >= 2) put(8, function, 2);
    if (fcodeLen >= 4) put(10, revision, 2);
  }
  // Stores the low byte first: put(12, 4000, 8) writes a0 0f and six zeros. Writing past the end
  // grows the packet but leaves the length at offset 4 as it was, so the constructor must be given
  // a length that covers the fields.
  Packet& put(std::size_t at, std::uint64_t value, std::size_t width) {
    if (bytes.size() < at + width) bytes.resize(at + width, 0);
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return *this;
  }
  // Grows the packet like put, again without touching the length field. The test of a request
  // short of its data uses this to append a block after a 504-byte function part.
  Packet& data(std::size_t at, const Bytes& data) {
    if (bytes.size() < at + data.size()) bytes.resize(at + data.size(), 0);
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return *this;
  }
};

// Uses at(), so a reply too short for the field throws and fails the test instead of reading past
// its end.
std::uint64_t le(const Bytes& bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes.at(at + i)} << (8 * i);
  return value;
}

// The sum wraps at 256. pattern(512, 1) starts 01 08 0f 16, and a different seed gives data that
// can be told apart from it.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

std::string hexOf(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// What one retrieve gave: the command's status and sense, and the reply packet itself. A failure
// of the diagnostic function shows in the packet while the command's own status can still be 0.
struct Reply {
  ScsiAnswer answer;  // of the E1h
  Bytes bytes;        // what it returned
  // 'r' is a function's result, 's' a test-service failure with sense, 'x' the type the bad_type
  // fault puts there. A reply with no byte 8 gives 0, which matches none of them.
  std::uint8_t type() const { return bytes.size() > 8 ? bytes[8] : 0; }
  // 's' with its sense, or the protocol failure's control code and info.
  std::uint32_t sense() const { return std::uint32_t{bytes.at(9)} << 16 | std::uint32_t{bytes.at(10)} << 8 | bytes.at(11); }
  // The size is tested first, so the offsets read after it are there. Byte 1, the high byte of the
  // first port, is 80h in such a reply.
  bool protocol(std::uint16_t control, std::uint16_t info) const {
    return bytes.size() == 24 && bytes[1] == 0x80 && le(bytes, 8, 2) == control && le(bytes, 10, 2) == info;
  }
  // The function number comes back at 10, so this also proves that the reply belongs to the
  // request just sent and not to an earlier one.
  bool success(std::uint16_t function) const { return type() == 'r' && bytes[9] == 0 && le(bytes, 10, 2) == function; }
  // The answer from `at` to the end, as hex.
  std::string from(std::size_t at) const { return hexOf(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end())); }
  std::string text(std::size_t at) const { return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end()); }
};

class DiagnosticEngine : public ::testing::Test {
 protected:
  // Also called in the middle of a test to put the keys back after they were taken away. The
  // signature must equal bytes 6-7 that cdb() writes, and the ATA page the two bytes that the ATA
  // test puts in its registers.
  void SetUp() override {
    platform::VendorSettings settings;
    settings.vtrpSignature = std::array<std::uint8_t, 2>{0x5A, 0xC3};
    settings.ataVtrpPage = std::array<std::uint8_t, 2>{0x34, 0x12};
    settings.diagUnlock = kUnlock;
    settings.diagLock = kLock;
    platform::setVendorSettings(settings);
  }
  // The settings outlive the fixture object, so they are cleared here or the next test in the
  // process would inherit them.
  void TearDown() override { platform::setVendorSettings(std::nullopt); }

  // A platform scsi drive with the engine's keys, read from a lab file.
  std::unique_ptr<SimScsiDisk> scsiDisk(const std::string& diagnostic, const std::string& more = "") {
    // Written before the lab text is read, because a lab may name blob.bin relative to this
    // folder. The temporary stream closes at the end of the statement, so the six bytes are on
    // disk by then.
    std::ofstream(folder / "blob.bin", std::ios::binary) << "DRAVOL";
    const std::string text =
        R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [{"type": "scsi", "blocks": 4000, "serial": "SER9",
           "vpd_c3": {"behavior_code": 16}, "geometry": {"heads": 2, "sectors_per_track": 100},
           "diagnostic": {)" + diagnostic + "}" + more + "}]}]}";
    LabReadResult result = readLabText(text, "lab.json", folder.path());
    // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded
    // here and null is returned on the next line. A test that goes on without checking the pointer
    // would dereference it.
    EXPECT_TRUE(result.lab) << result.error.where << ": " << result.error.problem;
    if (!result.lab) return nullptr;
    return std::make_unique<SimScsiDisk>(result.lab->adapters.at(0).drives.at(0));
  }

  // The transfer length is big-endian in bytes 1-4, unlike the packet's little-endian fields:
  // 65536 gives 00 01 00 00. The signature follows in bytes 6-7.
  static Bytes cdb(std::uint8_t opcode, std::uint32_t length, std::uint8_t byte5 = 0) {
    return {opcode, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), byte5, 0x5A, 0xC3, 0, 0};
  }
  static ScsiAnswer send(SimScsiDisk& disk, const Bytes& request) {
    Bytes data = request;
    return disk.execute({cdb(0xE0, static_cast<std::uint32_t>(data.size())), DataDirection::ToDevice, data, 15000});
  }
  // The buffer starts as EEh and is cut to the count transferred, so the size of the reply is the
  // engine's and stale bytes cannot pass for data. The default length holds the longest reply
  // asked for here, a track of 51200 bytes after a 512-byte head.
  static Reply retrieve(SimScsiDisk& disk, std::uint32_t length = 65536, std::uint8_t byte5 = 0) {
    Reply reply;
    Bytes data(length, 0xEE);
    reply.answer = disk.execute({cdb(0xE1, length, byte5), DataDirection::FromDevice, data, 15000});
    reply.bytes.assign(data.begin(), data.begin() + reply.answer.transferred);
    return reply;
  }
  // Expects good status even for requests that are refused, since the refusal is reported by the
  // retrieve. Tests that need byte 5 of the CDB or a send on its own call the two steps directly.
  static Reply exchange(SimScsiDisk& disk, const Packet& request, std::uint32_t length = 65536) {
    EXPECT_EQ(send(disk, request.bytes).status, 0);
    return retrieve(disk, length);
  }

  zkvtest::ScratchFolder folder{"zkv-diagnostic-engine"};
};

}  // namespace

TEST_F(DiagnosticEngine, RequestsAreCheckedInTheirOrder) {
  // Function codes in the lab text are decimal: 336 is 0150h. Requests for 0150h with a bad header
  // must still get the header's failure, which shows that the header is checked before the faults.
  auto disk = scsiDisk(R"("vtrp_faults": [{"fcode": 336, "reply": "baud_rejected"}])");
  ASSERT_TRUE(disk);
  Packet unequalPorts(0x0150, 8);
  unequalPorts.put(2, 6, 2);
  Packet shortOfItsData(0x0138, 504);
  shortOfItsData.put(12, 0, 8).put(20, 2, 4);  // two blocks named, one sent
  shortOfItsData.data(512, Bytes(512, 1));
  // The header still promises 8 bytes after itself, but 12 bytes in all leave just 4.
  Packet truncated(0x0150, 8);
  truncated.bytes.resize(12);
  struct Case {
    const char* name;
    Bytes request;
    std::uint16_t control, info;  // a protocol failure
    std::uint32_t sense;          // else a test-service failure (0: success)
  };
  // A case with control or info set expects a protocol failure, one with sense a test-service
  // failure, and one with all three at 0 a result. LBA 4000 is the first one past a drive of 4000
  // blocks. Function 8 is refused on port 1 and answered on port 6, so the port is part of the
  // lookup.
  const Case cases[] = {
      {"fewer than 8 bytes", Bytes{1, 0, 1, 0, 8, 0, 0}, 2, 0x4000, 0},
      {"unequal ports", unequalPorts.bytes, 2, 0x4000, 0},
      {"port 2", Packet(0x0150, 8, 1, 2).bytes, 2, 0x4000, 0},
      {"fewer than 8 + fcode_len", truncated.bytes, 2, 0x8000, 0},
      {"less data than the function carries", shortOfItsData.bytes, 2, 0x8000, 0},
      {"a fault of the function", Packet(0x0150, 8).bytes, 3, 0x4000, 0},
      {"a function the table lacks", Packet(0x0170, 8).bytes, 0, 0, 0x052000},
      {"function 8 on port 1", Packet(0x0008, 8).bytes, 0, 0, 0x052000},
      {"revision 2 of a function of revision 1", Packet(0x0155, 8, 2).bytes, 0, 0, 0x052000},
      {"an LBA past the medium", Packet(0x0134, 16).put(12, 4000, 8).bytes, 0, 0, 0x052100},
      {"function 8 on port 6", Packet(0x0008, 8, 1, 6).bytes, 0, 0, 0},
      {"revision 2 of a table read", Packet(0x014B, 16, 2).put(12, 2, 1).put(13, 8, 1).bytes, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(send(*disk, c.request).status, 0);
    const Reply reply = retrieve(*disk);
    if (c.control != 0 || c.info != 0) {
      EXPECT_TRUE(reply.protocol(c.control, c.info)) << hexOf(reply.bytes);
    } else if (c.sense != 0) {
      ASSERT_EQ(reply.bytes.size(), 24u);
      EXPECT_EQ(reply.type(), 's');
      EXPECT_EQ(reply.sense(), c.sense);
    } else {
      EXPECT_EQ(reply.type(), 'r');
    }
    // Bytes 0-3 are the request's (byte 1 80h in a protocol failure), 4-7 the reply's size less 8.
    Bytes ports(c.request.begin(), c.request.begin() + 4);
    // A protocol failure marks the high byte of the first port; the second port comes back
    // unchanged, even when the request's two ports differed.
    if (c.control != 0 || c.info != 0) ports[1] = 0x80;
    EXPECT_EQ(Bytes(reply.bytes.begin(), reply.bytes.begin() + 4), ports);
    EXPECT_EQ(le(reply.bytes, 4, 4), reply.bytes.size() - 8);
  }

  // The lock comes after the faults and before the table.
  auto locked = scsiDisk(R"("locked": true, "vtrp_faults": [{"fcode": 336, "reply": "bad_type"}])");
  EXPECT_EQ(exchange(*locked, Packet(0x0150, 8)).type(), 'x');
  // Without the lock the same request got 5/20/00 above. Getting 5/24/00 here shows that the lock
  // answered before the function was looked up.
  EXPECT_EQ(exchange(*locked, Packet(0x0170, 8)).sense(), 0x052400u);
}

TEST_F(DiagnosticEngine, OneReplyIsPendingAndARetrieveTakesIt) {
  auto disk = scsiDisk("");
  // Before any request: not ready, with the ports 1 and 1.
  Reply none = retrieve(*disk);
  EXPECT_TRUE(none.protocol(1, 0));
  EXPECT_EQ(hexOf(Bytes(none.bytes.begin(), none.bytes.begin() + 4)), "01 80 01 00");
  ASSERT_EQ(send(*disk, Packet(0x0150, 8).bytes).status, 0);
  ASSERT_EQ(send(*disk, Packet(0x0155, 8).bytes).status, 0);  // replaces the first
  const Reply limits = retrieve(*disk, 40);
  EXPECT_TRUE(limits.success(0x0155));
  EXPECT_EQ(limits.bytes.size(), 40u);       // cut to the transfer length
  // The length field keeps the full size, 100 - 8 = 92, so a host can tell that 40 bytes were not
  // all of it.
  EXPECT_EQ(le(limits.bytes, 4, 4), 100u - 8);  // of a 100-byte reply
  // A cut retrieve uses up the whole reply: the other 60 bytes are not kept for a second one.
  EXPECT_TRUE(retrieve(*disk).protocol(1, 0));  // taken

  // A failure reply comes with a unit attention after its data when byte 5 bit 1 asks.
  ASSERT_EQ(send(*disk, Packet(0x0170, 8).bytes).status, 0);
  const Reply flagged = retrieve(*disk, 24, 0x02);
  // Check condition and data arrive together, so the reply must be read even though the status is
  // not good.
  EXPECT_EQ(flagged.answer.status, 0x02);
  EXPECT_EQ(flagged.answer.sense[2] & 0x0F, 0x6);
  EXPECT_EQ(flagged.answer.sense[12], 0x29);
  EXPECT_EQ(flagged.answer.sense[13], 0x0B);
  EXPECT_EQ(flagged.type(), 's');
  ASSERT_EQ(send(*disk, Packet(0x0150, 8).bytes).status, 0);
  // The same bit changes nothing for a result: the status stays 0.
  const Reply good = retrieve(*disk, 64, 0x02);
  EXPECT_EQ(good.answer.status, 0);
  EXPECT_EQ(le(good.bytes, 24, 2), 34u);  // the drive's temperature
}

TEST_F(DiagnosticEngine, TheCdbsNeedTheSignatureAndAVtrpEngine) {
  auto disk = scsiDisk("");
  Bytes request = Packet(0x0150, 8).bytes;
  // 16 is the size of the request, an 8-byte header and 8 bytes of function part. Only the
  // signature is wrong, so it alone explains the refusal.
  Bytes wrong = cdb(0xE0, 16);
  wrong[7] = 0x00;
  ScsiAnswer answer = disk->execute({wrong, DataDirection::ToDevice, request, 15000});
  EXPECT_EQ(answer.status, 2);
  EXPECT_EQ(answer.sense[12], 0x24);
  platform::VendorSettings none;
  // With no signature configured even the right bytes are refused, with the same 24h, invalid
  // field in CDB.
  platform::setVendorSettings(none);
  answer = disk->execute({cdb(0xE0, 16), DataDirection::ToDevice, request, 15000});
  EXPECT_EQ(answer.sense[12], 0x24);
  // Puts the signature back, so that the refusals below come from the kind of drive and not from
  // missing settings.
  SetUp();
  EXPECT_TRUE(disk->log().back().vtrp == std::nullopt);  // nothing reached the engine

  // A drive without the engine, and the legacy engine, have no such CDBs.
  LabDrive plain = disk->drive();
  plain.diagnostic.reset();
  LabDrive legacy = disk->drive();
  // Code 15 in place of 16 is enough to select the other engine; the rest of the drive is
  // unchanged.
  legacy.vpdC3->behaviorCode = 15;
  for (const LabDrive& drive : {plain, legacy}) {
    SimScsiDisk other(drive);
    answer = other.execute({cdb(0xE0, 16), DataDirection::ToDevice, request, 15000});
    EXPECT_EQ(answer.status, 2);
    // 20h says that the opcode itself is unknown, where a wrong signature gave 24h for a bad
    // field.
    EXPECT_EQ(answer.sense[12], 0x20);
  }
}

TEST_F(DiagnosticEngine, FunctionsReachTheMediumAndThePhysicalAddresses) {
  auto disk = scsiDisk("");
  const Bytes blocks = pattern(2 * 512, 3);
  // 138h writes two blocks from 512, 137h reads them back at 512; READ (10) agrees.
  EXPECT_TRUE(exchange(*disk, Packet(0x0138, 504 + 1024).put(12, 250, 8).put(20, 2, 4).data(512, blocks)).success(0x0138));
  // A length of 504 makes the request 512 bytes, and the reply's data also starts at 512, so two
  // blocks give 1536 bytes.
  const Reply read = exchange(*disk, Packet(0x0137, 504).put(12, 250, 8).put(20, 2, 4));
  ASSERT_EQ(read.bytes.size(), 512u + 1024u);
  EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), read.bytes.begin() + 512));
  Bytes medium(1024);
  // peek reads the blocks without a command, so the write is proved by something other than the
  // engine's own read.
  ASSERT_TRUE(disk->peek(250, 2, medium));
  EXPECT_EQ(medium, blocks);

  // Two heads of 100 sectors: LBA 250 is cylinder 1, head 0, sector 50.
  const Reply pchs = exchange(*disk, Packet(0x0130, 12).put(12, 1, 4).put(16, 50, 2).put(18, 0, 1));
  // The reply holds the LBA in eight bytes at 12 (250 is fah), the cylinder at 20, the sector at
  // 24 (50 is 32h) and the head at 26. The LBA is 1 * 200 + 0 * 100 + 50.
  EXPECT_EQ(pchs.from(12), "fa 00 00 00 00 00 00 00 01 00 00 00 32 00 00");
  const Reply lba = exchange(*disk, Packet(0x0131, 12).put(12, 399, 8));
  // 399 is 1 * 200 + 1 * 100 + 99, the last sector of cylinder 1.
  EXPECT_EQ(le(lba.bytes, 20, 4), 1u);   // cylinder
  EXPECT_EQ(le(lba.bytes, 24, 2), 99u);  // sector
  EXPECT_EQ(lba.bytes[26], 1);           // head
  EXPECT_EQ(exchange(*disk, Packet(0x0130, 12).put(18, 2, 1)).sense(), 0x052100u);  // head 2 of 2
  // 135h in the 512-byte form (at 512) and in the one-block form (at 24).
  const Reply physical = exchange(*disk, Packet(0x0135, 504).put(12, 1, 4).put(16, 2, 4).put(20, 50, 2));
  EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), physical.bytes.begin() + 512));
  // The length picks the form: 504 above put the data at 512, and 512 here puts it at 24. Sector
  // 51 is LBA 251, so the second block of the pattern is expected.
  const Reply oneBlock = exchange(*disk, Packet(0x0135, 512).put(12, 1, 4).put(16, 1, 4).put(20, 51, 2));
  EXPECT_EQ(oneBlock.bytes.size(), 24u + 512u);
  EXPECT_TRUE(std::equal(blocks.begin() + 512, blocks.end(), oneBlock.bytes.begin() + 24));

  // A track: cylinder 1 head 1 is LBAs 300-399; erased it reads zeros.
  const Bytes track = pattern(100 * 512, 9);
  // A whole track is 100 * 512 = 51200 bytes, sent after the 512-byte head of the request. The
  // head number is at 18 in this function and in 013Bh.
  EXPECT_TRUE(exchange(*disk, Packet(0x013C, 504 + track.size()).put(12, 1, 4).put(18, 1, 1).data(512, track)).success(0x013C));
  const Reply trackRead = exchange(*disk, Packet(0x013B, 504).put(12, 1, 4).put(18, 1, 1));
  EXPECT_TRUE(std::equal(track.begin(), track.end(), trackRead.bytes.begin() + 512));
  // This function and 0142h take the head at 16, not at 18. Left at 0, the erase would hit the
  // other track of the cylinder.
  EXPECT_TRUE(exchange(*disk, Packet(0x013F, 12).put(12, 1, 4).put(16, 1, 1)).success(0x013F));
  const Reply erased = exchange(*disk, Packet(0x0142, 28).put(12, 1, 4).put(16, 1, 1));
  EXPECT_EQ(erased.bytes.size(), 24u + track.size());
  EXPECT_TRUE(std::all_of(erased.bytes.begin() + 24, erased.bytes.end(), [](std::uint8_t b) { return b == 0; }));

  // Long blocks of 512 + 4 check bytes; a count of bytes that is not whole ones is refused.
  const Reply longRead = exchange(*disk, Packet(0x0139, 24).put(12, 250, 8).put(20, 2 * 516, 4));
  ASSERT_EQ(longRead.bytes.size(), 24u + 2 * 516);
  // Each long block is 512 data bytes and then 4 check bytes. The second block's data would start
  // at 24 + 516 = 540, so the comparison stops after the first.
  EXPECT_TRUE(std::equal(blocks.begin(), blocks.begin() + 512, longRead.bytes.begin() + 24));
  EXPECT_EQ(exchange(*disk, Packet(0x0139, 24).put(12, 250, 8).put(20, 515, 4)).sense(), 0x052400u);
  // BIPS: one block at 512.
  EXPECT_TRUE(exchange(*disk, Packet(0x0169, 1016).put(12, 7, 4).data(512, blocks)).success(0x0169));
  // The first block alone is compared. The write was given both, but its length of 1016 covers
  // 1024 bytes, the 512-byte head and one block.
  const Reply bips = exchange(*disk, Packet(0x0168, 504).put(12, 7, 4));
  EXPECT_TRUE(std::equal(blocks.begin(), blocks.begin() + 512, bips.bytes.begin() + 512));
}

TEST_F(DiagnosticEngine, MemoryTablesFilesChannelServoSmartAndDravol) {
  // JSON numbers are decimal, the checks below mostly hex: 4660 is 1234h, 305419896 is 12345678h
  // and 171 is abh. Read-channel key 257 is 0101h, bank 1 and register 1.
  auto disk = scsiDisk(R"("memory": {"1": 4096, "4": "01 02 03 04 05 06 07 08"}, "tables": {"3": "0a 0b 0c 0d"},
    "system_files": {"7": ")" + hexOf(pattern(512, 1)) + R"("}, "servo_ram": {"0x10": 4660},
    "servo_symbols": {"9": 305419896}, "read_channel": {"257": 171, "258": 4660}, "smart_data": "01 02 03",
    "drive_limits": "aa bb", "dravol": "blob.bin")");
  ASSERT_TRUE(disk);
  // Memory: area 1 is 4096 bytes, area 0 still the built 65536, area 5 absent; area 4 in 2-byte registers.
  EXPECT_TRUE(exchange(*disk, Packet(0x014A, 16 + 3).put(12, 4093, 4).put(18, 3, 2).put(20, 1, 1).data(24, {7, 8, 9})).success(0x014A));
  // Memory data starts at 40. The three bytes at 4093-4095 end exactly at the area's size;
  // starting one later, as the next line does, would need address 4096.
  EXPECT_EQ(exchange(*disk, Packet(0x0149, 16).put(12, 4093, 4).put(18, 3, 2).put(20, 1, 1)).from(40), "07 08 09");
  EXPECT_EQ(exchange(*disk, Packet(0x0149, 16).put(12, 4094, 4).put(18, 3, 2).put(20, 1, 1)).sense(), 0x052100u);
  EXPECT_EQ(exchange(*disk, Packet(0x0149, 16).put(12, 65535, 4).put(18, 1, 2).put(20, 0, 1)).bytes.size(), 41u);
  EXPECT_EQ(exchange(*disk, Packet(0x0149, 16).put(18, 1, 2).put(20, 5, 1)).sense(), 0x052100u);
  // The address counts bytes and the count registers: from byte 2, three registers of two bytes
  // give the last six bytes of the area.
  const Reply registers = exchange(*disk, Packet(0x0149, 16).put(12, 2, 4).put(18, 3, 2).put(20, 4, 1).put(21, 1, 1));
  EXPECT_EQ(registers.from(40), "03 04 05 06 07 08");
  // Tables: table 3 from the lab, table 8 built; the size alone at 28.
  EXPECT_EQ(le(exchange(*disk, Packet(0x014B, 16).put(12, 2, 1).put(13, 8, 1)).bytes, 28, 4), 256u);
  // Revision 2 takes a four-byte length at 20, while the revision 1 read below takes two bytes at
  // 22. Offset 1 and length 2 replace 0b 0c and leave both ends of the table.
  EXPECT_TRUE(exchange(*disk, Packet(0x014C, 16 + 2, 2).put(13, 3, 1).put(16, 1, 4).put(20, 2, 4).data(24, {0xEE, 0xFF})).success(0x014C));
  const Reply table = exchange(*disk, Packet(0x014B, 16).put(13, 3, 1).put(16, 0, 4).put(22, 4, 2));
  EXPECT_EQ(table.from(24), "0a ee ff 0d");
  EXPECT_EQ(exchange(*disk, Packet(0x014B, 16).put(13, 4, 1).put(22, 1, 2)).sense(), 0x052100u);
  // System files: file 7 from the lab, blocks past it zeros; a write adds to it.
  const Reply file = exchange(*disk, Packet(0x0144, 16).put(12, 7, 2).put(14, 2, 2));
  ASSERT_EQ(file.bytes.size(), 24u + 1024);
  EXPECT_EQ(Bytes(file.bytes.begin() + 24, file.bytes.begin() + 536), pattern(512, 1));
  EXPECT_TRUE(std::all_of(file.bytes.begin() + 536, file.bytes.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(exchange(*disk, Packet(0x0145, 16 + 512).put(12, 9, 2).put(16, 1, 4).data(24, pattern(512, 5))).success(0x0145));
  // The count is in four bytes at 16 here, where the read of file 7 gave it in two bytes at 14.
  // File 9 is not in the lab text; the write created it.
  EXPECT_EQ(exchange(*disk, Packet(0x0144, 16).put(12, 9, 2).put(16, 1, 4)).from(24), hexOf(pattern(512, 5)));
  // Read channel: revision 1 one byte a register (bank 1, register 1), revision 2 two.
  EXPECT_EQ(exchange(*disk, Packet(0x014D, 8).put(12, 1, 1).put(13, 1, 1).put(14, 2, 1)).from(24), "ab 34");
  // Register 259 follows 258, so the revision 2 read of two registers returns the lab's 1234h and
  // then this value, low bytes first. The revision 1 read above showed just the low byte of 258,
  // 34h.
  EXPECT_TRUE(exchange(*disk, Packet(0x014E, 12, 2).put(12, 259, 2).put(16, 0xBEEF, 2)).success(0x014E));
  EXPECT_EQ(exchange(*disk, Packet(0x014D, 12, 2).put(12, 258, 2).put(16, 2, 2)).from(24), "34 12 ef be");
  // Servo: write a word, read it back at 42; a symbol's address at 46; an unknown one fails.
  EXPECT_TRUE(exchange(*disk, Packet(0x014F, 24).put(14, 0x0001, 2).put(16, 0x20, 2)).success(0x014F));
  // 0201h carries a value and no address; it goes to the address that 0001h set just before. The
  // order of the two requests therefore matters.
  EXPECT_TRUE(exchange(*disk, Packet(0x014F, 24).put(14, 0x0201, 2).put(16, 0x5555, 2)).success(0x014F));
  EXPECT_EQ(le(exchange(*disk, Packet(0x014F, 24).put(14, 0x0101, 2).put(16, 0x20, 2)).bytes, 42, 2), 0x5555u);
  EXPECT_EQ(le(exchange(*disk, Packet(0x014F, 24).put(14, 0x0101, 2).put(16, 0x10, 2)).bytes, 42, 2), 4660u);
  EXPECT_EQ(le(exchange(*disk, Packet(0x014F, 24).put(14, 0x0501, 2).put(16, 9, 2)).bytes, 46, 4), 305419896u);
  // Symbol 140 is not in the lab text, so its address of 256 comes from the engine's built-in
  // symbols.
  EXPECT_EQ(le(exchange(*disk, Packet(0x014F, 24).put(14, 0x0501, 2).put(16, 140, 2)).bytes, 46, 4), 256u);
  EXPECT_EQ(exchange(*disk, Packet(0x014F, 24).put(14, 0x0501, 2).put(16, 1, 2)).sense(), 0x052400u);
  // An unknown servo command is not refused like an unknown symbol: it gets a reply of the full 94
  // bytes.
  EXPECT_EQ(exchange(*disk, Packet(0x014F, 24).put(14, 0x0777, 2)).bytes.size(), 94u);
  // SMART: the sizes, the data repeated from an offset, the thresholds written back.
  const Reply sizes = exchange(*disk, Packet(0x0152, 16).put(12, 0x0F, 1));
  EXPECT_EQ(le(sizes.bytes, 24, 4), 512u);
  EXPECT_EQ(le(sizes.bytes, 32, 4), 32768u);
  // The three bytes of data repeat without end. Starting at offset 1, five bytes are 02 03, then
  // 01 02 03 again.
  EXPECT_EQ(exchange(*disk, Packet(0x0152, 16).put(12, 0x0B, 1).put(16, 1, 4).put(20, 5, 4)).from(24), "02 03 01 02 03");
  EXPECT_TRUE(exchange(*disk, Packet(0x0152, 16 + 2).put(12, 0x07, 1).data(24, {0x11, 0x22})).success(0x0152));
  // Eight characters of hex text are three bytes: the two written and a zero after them.
  EXPECT_EQ(exchange(*disk, Packet(0x0152, 16).put(12, 0x04, 1)).from(24).substr(0, 8), "11 22 00");
  EXPECT_EQ(exchange(*disk, Packet(0x0152, 16).put(12, 0x55, 1)).sense(), 0x052400u);
  EXPECT_TRUE(exchange(*disk, Packet(0x0152, 16).put(12, 0x08, 1)).success(0x0152));
  // Limits (padded to 76), info (the drive's identity), temperature, Dravol.
  const Reply limits = exchange(*disk, Packet(0x0155, 8));
  EXPECT_EQ(limits.bytes.size(), 100u);
  // The limits start at 24, so the second byte of the lab's aa bb is at 25; 24 + 76 gives the 100
  // bytes checked above.
  EXPECT_EQ(limits.bytes[25], 0xBB);
  // The serial number is padded with spaces to 20 characters, and the 24 bytes asked for leave
  // room for four of the next field.
  EXPECT_EQ(exchange(*disk, Packet(0x0156, 8).put(14, 24, 2)).text(24), "SER9                SIM ");
  EXPECT_EQ(exchange(*disk, Packet(0x0160, 16)).text(24), "DRAVOL");
  EXPECT_TRUE(exchange(*disk, Packet(0x0161, 16 + 3).data(24, {'N', 'E', 'W'})).success(0x0161));
  // The write replaces the whole content. Had it overwritten in place, the old tail would show as
  // NEWVOL.
  EXPECT_EQ(exchange(*disk, Packet(0x0160, 16)).text(24), "NEW");
}

TEST_F(DiagnosticEngine, TheUnlockKeysAndTheLogThatNeverShowsThem) {
  auto disk = scsiDisk(R"("locked": true)");
  EXPECT_EQ(exchange(*disk, Packet(0x0150, 8)).sense(), 0x052400u);  // locked
  EXPECT_EQ(exchange(*disk, Packet(0xFFFF, 8).put(12, kUnlock + 1, 4)).sense(), 0x052400u);
  EXPECT_TRUE(exchange(*disk, Packet(0xFFFF, 8).put(12, kUnlock, 4)).success(0xFFFF));
  EXPECT_TRUE(exchange(*disk, Packet(0x0150, 8)).success(0x0150));
  EXPECT_TRUE(exchange(*disk, Packet(0xFFFF, 8).put(12, kLock, 4)).success(0xFFFF));
  EXPECT_EQ(exchange(*disk, Packet(0x0150, 8)).sense(), 0x052400u);

  // Every packet in the log, decoded; a request's reply names it; the key never appears.
  const std::vector<CommandLogEntry> log = disk->log();
  // Six exchanges of two commands each. Requests have even indexes and their retrieves the odd
  // ones: 2 and 3 are the wrong key, 4 and 5 the right one.
  ASSERT_EQ(log.size(), 12u);
  const VtrpLog& unlock = *log[4].vtrp;
  EXPECT_TRUE(unlock.request);
  EXPECT_EQ(unlock.function, 0xFFFF);
  EXPECT_EQ(unlock.fields, "key=**");
  EXPECT_EQ(unlock.reply, "r");
  EXPECT_EQ(unlock.effect, "unlocked");
  EXPECT_FALSE(log[5].vtrp->request);
  // The shared serial ties a retrieve to the request whose reply it took.
  EXPECT_EQ(log[5].vtrp->serial, unlock.serial);
  EXPECT_EQ(log[3].vtrp->reply, "s 5/24/00");
  for (const CommandLogEntry& entry : log) {
    ASSERT_TRUE(entry.vtrp);
    EXPECT_EQ(entry.vtrp->fields.find(std::to_string(kUnlock)), std::string::npos);
    EXPECT_EQ(entry.vtrp->fields.find(std::to_string(kLock)), std::string::npos);
  }
}

TEST_F(DiagnosticEngine, EccErrorsTheFaultMaskAndWholeTables) {
  auto disk = scsiDisk(R"("tables": {"3": "01 02 03 04 05"})");
  EXPECT_TRUE(exchange(*disk, Packet(0x015D, 12).put(12, 0x10, 4).put(16, 1, 1).put(17, 2, 1)).success(0x015D));
  EXPECT_EQ(exchange(*disk, Packet(0x015D, 12).put(12, 0x10, 4).put(16, 5, 1)).sense(), 0x052100u);  // no area 5
  EXPECT_EQ(exchange(*disk, Packet(0x015D, 12).put(12, 65536, 4)).sense(), 0x052100u);
  EXPECT_TRUE(exchange(*disk, Packet(0x015E, 8).put(12, 0x1234, 2)).success(0x015E));
  // The fault mask set just before is visible in table 8 at offset 236, low byte first.
  EXPECT_EQ(exchange(*disk, Packet(0x014B, 16).put(13, 8, 1).put(16, 236, 4).put(22, 2, 2)).from(24), "34 12");
  // A length of 0 reads the table from the offset to its end.
  EXPECT_EQ(exchange(*disk, Packet(0x014B, 16).put(13, 3, 1).put(16, 1, 4)).from(24), "02 03 04 05");
  EXPECT_EQ(exchange(*disk, Packet(0x014B, 16).put(13, 3, 1).put(16, 6, 4)).sense(), 0x052100u);
}

TEST_F(DiagnosticEngine, TheNextResetAfterForceNextResetColdIsCold) {
  // Sends six zero bytes, TEST UNIT READY, and packs the sense key, ASC and ASCQ into one number:
  // 6/29/03 becomes 062903h. Good status gives 0.
  const auto tur = [](SimScsiDisk& disk) {
    Bytes none;
    const ScsiAnswer answer = disk.execute({Bytes(6, 0), DataDirection::None, none, 15000});
    return answer.status == 0 ? 0u : std::uint32_t{answer.sense[2]} << 16 | std::uint32_t{answer.sense[12]} << 8 | answer.sense[13];
  };
  auto cold = scsiDisk(R"("cold_reset_seconds": 600)");
  EXPECT_TRUE(exchange(*cold, Packet(0x0106, 8).put(12, 1, 1)).success(0x0106));
  cold->reset(ResetKind::Device);
  // The reset's unit attention is reported once and comes ahead of the state of the drive, so the
  // second command is the one that shows whether the reset was cold. Ten minutes keeps the drive
  // not ready for the rest of the test.
  EXPECT_EQ(tur(*cold), 0x062903u);
  EXPECT_EQ(tur(*cold), 0x020401u);

  // Switched off again, the reset is a warm one.
  auto warm = scsiDisk(R"("cold_reset_seconds": 600)");
  EXPECT_TRUE(exchange(*warm, Packet(0x0106, 8).put(12, 1, 1)).success(0x0106));
  // Byte 12 is 0 here, which takes back the request of the line before.
  EXPECT_TRUE(exchange(*warm, Packet(0x0106, 8)).success(0x0106));
  warm->reset(ResetKind::Device);
  EXPECT_EQ(tur(*warm), 0x062903u);
  EXPECT_EQ(tur(*warm), 0u);
}

TEST_F(DiagnosticEngine, FaultsReplaceTheRepliesOfTheRequestsTheyMatch) {
  // Both entries for 336 (0150h) match the same request. They are used up in list order, one
  // request each, and after that the function answers normally. The third entry names no function
  // and matches on byte 12 alone.
  auto disk = scsiDisk(R"("vtrp_faults": [
      {"fcode": 336, "reply": "short_length", "count": 1},
      {"fcode": 336, "reply": "bad_type", "count": 1},
      {"byte12": 7, "reply": {"sense_key": 3, "asc": "0x11", "ascq": 4, "fru": 9}},
      {"fcode": 341, "reply": "no_baud_change"}])");
  const Reply shortLength = exchange(*disk, Packet(0x0150, 8));
  EXPECT_EQ(shortLength.type(), 'r');
  // The reply has the type of a result, but its length field says 15, so a host that checks the
  // length must refuse it.
  EXPECT_EQ(le(shortLength.bytes, 4, 4), 15u);
  EXPECT_EQ(exchange(*disk, Packet(0x0150, 8)).type(), 'x');
  EXPECT_TRUE(exchange(*disk, Packet(0x0150, 8)).success(0x0150));  // both spent
  const Reply service = exchange(*disk, Packet(0x0101, 8).put(12, 7, 1));
  EXPECT_EQ(service.sense(), 0x031104u);
  EXPECT_EQ(service.bytes[19], 9);
  EXPECT_FALSE(disk->log().back().vtrp->request);
  EXPECT_TRUE(exchange(*disk, Packet(0x0155, 8)).protocol(3, 0x8000));
  // The same function with 6 in byte 12 gets its normal answer, so the value and not the function
  // set off the fault.
  EXPECT_TRUE(exchange(*disk, Packet(0x0101, 8).put(12, 6, 1)).success(0x0101));
}

TEST_F(DiagnosticEngine, AnAtaDriveTakesItsPacketsInWholeBlocks) {
  const std::string text = R"({"zkv_lab": 1, "adapters": [{"kind": "ata", "channels": [{"drives": [
      {"type": "ata", "blocks": 4000, "diagnostic": {},
       "faults": [{"kind": "ata_error", "error": "0x04", "opcodes": ["0x3F"], "count": 1, "accepted": true},
                  {"kind": "ata_error", "error": "0x04", "opcodes": ["0x3F"], "count": 1}]}]}]}]})";
  LabReadResult result = readLabText(text, "lab.json", folder.path());
  ASSERT_TRUE(result.lab) << result.error.where << ": " << result.error.problem;
  SimAtaDisk disk(result.lab->adapters.at(0).channels.at(0).drives.at(0));
  Bytes data(1024, 0);
  // Registers 3 and 7 carry the two page bytes of the vendor settings, register 2 the log address
  // and register 10 the block count. Command 3Fh writes a log, 2Fh reads one, and the data is 512
  // bytes for each block.
  auto run = [&](std::uint8_t command, std::uint8_t log, std::uint8_t count) {
    AtaCommand c;
    c.registers = {command, 0, log, 0x34, 0, 0x40, 0, 0x12, 0, 0, count};
    c.extend = true;
    c.protocol = command == 0x3F ? AtaProtocol::PioOut : AtaProtocol::PioIn;
    c.data = std::span(data).first(512u * count);
    c.timeoutMs = 15000;
    return disk.execute(c);
  };
  // Clears both blocks first, because the buffer still holds the previous reply. The packet is
  // shorter than its block, so zeros follow it and the length in its header tells where it ends.
  auto request = [&](const Packet& p) {
    std::fill(data.begin(), data.end(), 0);
    std::copy(p.bytes.begin(), p.bytes.end(), data.begin());
  };
  // An accepted error: the drive answers ABRT and still takes the request.
  request(Packet(0x0150, 8));
  EXPECT_EQ(run(0x3F, 0xBE, 1).registers[1], 0x04);
  // The result is there although the write reported an error, so a host cannot take ABRT as proof
  // that the request was lost.
  EXPECT_EQ(run(0x2F, 0xBF, 2).registers[0], 0x50);
  EXPECT_EQ(data[8], 'r');
  EXPECT_EQ(le(data, 24, 2), 36u);
  EXPECT_TRUE(std::all_of(data.begin() + 26, data.end(), [](std::uint8_t b) { return b == 0; }));  // padded
  // Without acceptance the request never reached the engine.
  request(Packet(0x0155, 8));
  EXPECT_EQ(run(0x3F, 0xBE, 1).registers[1], 0x04);
  ASSERT_EQ(run(0x2F, 0xBF, 1).registers[0], 0x50);
  EXPECT_EQ(data[1], 0x80);  // not_ready, as data
  EXPECT_EQ(le(data, 8, 2), 1u);
  const std::vector<AtaLogEntry> log = disk.log();
  // Two writes and two reads, in turn: entries 0 and 2 are the requests, 1 and 3 the retrieves.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(log[0].vtrp && log[0].vtrp->request && log[0].fault == FaultKind::AtaError);
  EXPECT_FALSE(log[2].vtrp);  // kept from the engine
  EXPECT_EQ(log[3].vtrp->reply, "not_ready");
}

TEST_F(DiagnosticEngine, PageC3hNamesTheKindOfDrive) {
  const std::string text = R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [
      {"type": "scsi", "blocks": 100, "product": "SIM MODEL",
       "vpd_c3": {"behavior_code": 16, "customer": 258, "length": 40, "bytes": {"30": 7}}},
      {"type": "scsi", "blocks": 100, "vpd_c3": {"behavior_code": 3, "model_name": "OTHER"}}]}]})";
  LabReadResult result = readLabText(text, "lab.json", folder.path());
  ASSERT_TRUE(result.lab) << result.error.where << ": " << result.error.problem;
  SimScsiDisk platformDrive(result.lab->adapters.at(0).drives.at(0));
  SimScsiDisk other(result.lab->adapters.at(0).drives.at(1));
  // The buffer is filled with EEh and cut to the count transferred, so the page sizes checked
  // below are the ones that the drive returned.
  auto inquiry = [](SimScsiDisk& disk, std::uint8_t page) {
    Bytes data(255, 0xEE);
    const ScsiAnswer answer = disk.execute({Bytes{0x12, 0x01, page, 0, 255, 0}, DataDirection::FromDevice, data, 15000});
    data.resize(answer.transferred);
    return data;
  };
  EXPECT_EQ(hexOf(inquiry(platformDrive, 0x00)), "00 00 00 04 00 80 83 c3");
  const Bytes page = inquiry(platformDrive, 0xC3);
  ASSERT_EQ(page.size(), 40u);
  EXPECT_EQ(page[1], 0xC3);
  // The length byte leaves out the 4-byte header: 40 - 4 = 36.
  EXPECT_EQ(page[3], 36);
  EXPECT_EQ(page[5], 16);
  // With no model_name in the lab the product name is used, padded with spaces to 16 characters.
  EXPECT_EQ(std::string(page.begin() + 7, page.begin() + 23), "SIM MODEL       ");
  // Customer 258 is 0102h, stored high byte first. The last byte shown is byte 30, set to 7 by the
  // lab's own byte override.
  EXPECT_EQ(hexOf(Bytes(page.begin() + 25, page.begin() + 31)), "00 01 02 00 00 07");  // customer at 26-27
  const Bytes otherPage = inquiry(other, 0xC3);
  // No length is given for this drive, so the page has its default size of 96 bytes.
  ASSERT_EQ(otherPage.size(), 96u);
  EXPECT_EQ(std::string(otherPage.begin() + 7, otherPage.begin() + 12), "OTHER");
}
