// The factory commands on the lab's two kinds of drive: what each sends (the
// engine's decoded packet, or the legacy CDB) and answers, the writes read back
// from the drive, the lock, the keys that never show, and what a legacy CDB
// cannot carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "OpenPVN/pvn_trace.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/FCmd.h"
#include "TestBase/source/tests/FactoryLabFixture.h"

namespace {

using tbtest::FactoryLabTest;

// The text stands for n bytes in hex, so it is 2n characters long.
std::string zeros(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "00";
  return text;
}

// Table 0 has 64 bytes and table 1 has 256. The second size is the answer the
// drDiagReadDriveTableSize row expects on the platform drive, so the two must change together.
std::string diagnostic() { return R"({"tables": {"0": ")" + zeros(64) + R"(", "1": ")" + zeros(256) + R"("}})"; }

// What a command sent after its VPD page read: the first command as commandText
// gives it, the block size's READ CAPACITY left out; "-" for nothing.
std::string sent(const std::vector<sim::CommandLogEntry>& log) {
  // Only the first entry that is not READ CAPACITY (10), operation code 0x25, is reported. A
  // command that sends several is therefore judged by its first one.
  for (const sim::CommandLogEntry& e : log)
    if (e.cdb[0] != 0x25) return tbtest::commandText(e);
  return "-";
}

// One command with its expected traffic and answer on each kind of drive. The flag passed to call
// matters just to the two fault register rows, which hand it on as an argument; the others ignore
// it.
struct Row {
  const char* name;
  std::function<ui32(bool platform)> call;
  const char* platformSent;
  ui32 platformResult;
  const char* legacySent;
  ui32 legacyResult;
};

std::vector<Row> rows() {
  // The calls run after this function has returned, so what they write to must outlive it. These
  // are static for that reason, while the bytes of three are captured by copy.
  static std::vector<ui8> memory(16);
  static ui32 address = 0, offset = 0;
  static ui16 value = 0;
  const std::vector<ui8> three = {1, 2, 3};
  // A "-" does not settle the answer: on the legacy drive some commands that send nothing return
  // 0, such as drProcPlist, and others 255, such as drReinitializeQEXTrace. A new row must state
  // both. The order also counts, because all rows of a drive run against the same lab and the lock
  // has to stay at the end.
  return {
      {"drSetDataScrubbing", [](bool) { return drSetDataScrubbing(0); }, "101h value=0", 0,
       "F2 00 00 00 00 08 00 00 00 00", 0},
      {"drSetForceNextResetCold", [](bool) { return drSetForceNextResetCold(1); }, "106h value=1", 0,
       "F2 00 00 80 00 00 00 00 00 00", 0},
      {"drProcPlist", [](bool) { return drProcPlist(); }, "148h", 0, "-", 0},
      {"drDiagReadDriveTable", [](bool) { return drDiagReadDriveTable(8, 4, 16); },
       "14Bh flags=0 table=8 offset=4 length=1048576", 1, "E0 00 00 00 18 00 5A C3 00 00", 0},
      {"drReinitializeQEXTrace", [](bool) { return drReinitializeQEXTrace(9, 2, 3, 4); }, "8h value=9", 0, "-", 255},
      {"drReadDriveMemory", [](bool) { return drReadDriveMemory(memory, 0x10, 4, 1); },
       "149h offset=16 length=4 area=1 register_size=0", 0, "FA 00 00 00 00 10 00 00 04 21", 0},
      {"drResetOutofFlashLED", [](bool) { return drResetOutofFlashLED(1); }, "123h value=1", 0, "-", 255},
      {"drClearFormatCorrupt", [](bool) { return drClearFormatCorrupt(); }, "113h value=1", 0, "-", 0},
      {"drReadETF", [](bool) { return drReadETF(5, 1, 0); }, "144h file=8 blocks=1 first=5 flags=0", 0,
       "D0 02 00 05 00 00", 0},
      {"drSmartCommand", [](bool) { return drSmartCommand(5, 0, 0, 0, 16); },
       "152h command=5 arg1=0 offset=0 length=16", 0, "C7 05 00 00 00 00", 0},
      {"drClearPredictiveFailureCounters", [](bool) { return drClearPredictiveFailureCounters(); },
       "152h command=0 arg1=0 offset=0 length=0", 0, "C7 00 00 00 00 00", 0},
      {"drForceMemoryEccErrors", [](bool) { return drForceMemoryEccErrors(0x20, 1, 2); },
       "15Dh offset=32 area=1 type=2", 0, "-", 0},
      {"drSendServoCommand",
       [](bool) { return drSendServoCommand(1, 0, 1, 1, 0x0101, 0x10, 0, 0, 0, 0, 0, 7); },
       "14Fh flags=21 command=257 parm1=16 parm3=0", 0, "-", 255},
      {"drReadLongLBA", [](bool) { return drReadLongLBA(0, 7, 516, 1, 0); }, "139h lba=7 bytes=516 flags=1", 0,
       "3E 02 00 00 00 07 00 02 04 00", 0},
      {"drSetWaitForCRCACK", [](bool) { return drSetWaitForCRCACK(1); }, "115h value=1", 0, "C4 05 00 00 00 00", 0},
      {"drWritePhysicalSector", [](bool) { return drWritePhysicalSector(1, 1, 3, 1, 1, 0); },
       "136h cylinder=1 count=1 sector=3 head=1", 0, "CB 01 00 01 03 80", 0},
      {"drSetStirControl", [](bool) { return drSetStirControl(0); }, "110h value=0", 0,
       "F2 20 00 00 00 00 00 00 00 00", 0},
      {"drUnlockDiagnostics", [](bool) { return drUnlockDiagnostics(); }, "FFFFh key=**", 0, "DF 00 ** ** 00 00", 0},
      {"drSetFastFormat", [](bool) { return drSetFastFormat(1); }, "124h value=1", 0, "-", 0},
      {"drPhysicalSeek", [](bool) { return drPhysicalSeek(2, 1, 1, 0, 1, 0, 1, 0, 0); }, "133h cylinder=2 head=1", 0,
       "C9 01 00 02 C0 80", 0},
      {"drDiagReadDriveTableSize", [](bool) { return drDiagReadDriveTableSize(1); },
       "14Bh flags=2 table=1 offset=0 length=0", 256, "E0 00 00 00 18 00 5A C3 00 00", 0},
      {"drWriteDriveMemory", [three](bool) { return drWriteDriveMemory(three, 0x40, 3, 0); },
       "14Ah offset=64 length=3 area=0 register_size=0", 0, "FA 00 00 00 00 40 00 00 03 80", 0},
      {"drGetDriveLimits", [](bool) { return drGetDriveLimits(1, &offset); }, "155h", 0, "-", 255},
      {"drReadPhysicalSector", [](bool) { return drReadPhysicalSector(1, 1, 3, 1, 0, 1, 1, 0); },
       "135h cylinder=1 count=1 sector=3 head=1", 0, "CA 11 00 01 03 40", 0},
      {"drWriteETF", [](bool) { return drWriteETF(5, 1, 0); }, "145h file=8 blocks=1 first=5 flags=0", 0,
       "D1 02 00 05 00 00", 0},
      {"drWriteLongLBA", [](bool) { return drWriteLongLBA(0, 9, 516); }, "13Ah lba=9 bytes=516 flags=0", 0,
       "3F 00 00 00 00 09 00 02 04 00", 0},
      // The abort line's addresses lie outside the lab's memory areas: the first write fails.
      {"drSetAbortLine", [](bool) { return drSetAbortLine(); }, "14Ah offset=1073807386 length=2 area=0 register_size=0",
       1, "FA 00 40 01 00 1A 00 00 03 80", 1},
      {"drSetOneSectorPerPacket", [](bool) { return drSetOneSectorPerPacket(1); }, "119h value=17", 0,
       "F2 00 00 00 00 10 00 00 00 00", 0},
      {"drSetFaultRegister", [](bool platform) { return drSetFaultRegister(platform, 0x30, 0x0004, FR_faultMask); },
       "15Eh mask=4", 1, "FA 00 00 00 00 30 00 00 04 80", 1},
      {"drReadCAP", [](bool) { return drReadCAP(16, 0); }, "14Bh flags=0 table=1 offset=0 length=1048576", 0, "-", 0},
      {"drRemapLIP", [](bool) { return drRemapLIP(0); }, "164h value=0", 0, "-", 0},
      {"drGetFaultRegister",
       [](bool platform) { return drGetFaultRegister(platform, address, value, FR_faultStatus); },
       "14Bh flags=0 table=8 offset=0 length=0", 1, "DE 00 00 00 54 00", 1},
      {"drManufactureControl", [](bool) { return drManufactureControl(3); }, "163h value=3", 0, "-", 0},
      {"drReadRAP", [](bool) { return drReadRAP(16, 0); }, "14Bh flags=2 table=0 offset=0 length=1048576", 0, "-", 0},
      // Last: it locks the engine.
      {"drLockDiagnostics", [](bool) { return drLockDiagnostics(); }, "FFFFh key=**", 0, "-", 0},
  };
}

class FactoryCommands : public FactoryLabTest {};

TEST_F(FactoryCommands, EachCommandOnBothKindsOfDrive) {
  const std::vector<Row> table = rows();
  // The equal count and the search by name at the end work together. A command added to the list
  // without a row fails here, and a row with a misspelt name leaves its command unfound there.
  ASSERT_EQ(table.size(), fcmd::kFactoryCommandCount);
  for (const std::size_t drive : {kPlatform, kLegacy}) {
    // Each kind of drive gets a fresh lab, so state left by the rows of the first, including its
    // lock, does not reach the second.
    attach(drive, tbtest::factoryLab(diagnostic(), diagnostic()));
    const bool platform = drive == kPlatform;
    for (const Row& row : table) {
      // The log is emptied before each call so that the first entry found afterwards belongs to
      // this row.
      disk()->clearLog();
      const ui32 result = row.call(platform);
      EXPECT_EQ(result, platform ? row.platformResult : row.legacyResult) << row.name << " on drive " << drive;
      EXPECT_EQ(sent(sinceInquiry()), platform ? row.platformSent : row.legacySent) << row.name << " on drive " << drive;
      // Rows that are expected to fail may leave reports. They are taken and dropped, since this
      // test judges the result and the traffic alone.
      takeLog();
    }
  }
  for (const fcmd::FactoryCommand& c : fcmd::kFactoryCommands)
    EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const Row& r) { return c.name == r.name; })) << c.name;
}

// Pattern bytes at "W" 0.
std::vector<ui8> placePattern(std::vector<ui8>& wbuf, std::size_t n, ui8 seed) {
  std::vector<ui8> bytes(n);
  // The step of 3 has no common factor with 256, so the values repeat only after 256 bytes and
  // data shifted by a few bytes do not match. The seed differs between the steps of a test, which
  // makes bytes left over from an earlier step show as well.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<ui8>(seed + 3 * i);
  std::copy(bytes.begin(), bytes.end(), wbuf.begin());
  return bytes;
}

// Copies n bytes starting at from. Nothing checks the range, so from + n must stay within the
// buffer.
std::vector<ui8> slice(const std::vector<ui8>& buffer, std::size_t from, std::size_t n) {
  return {buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

TEST_F(FactoryCommands, WritesReachTheDriveAndReadBack) {
  for (const std::size_t drive : {kPlatform, kLegacy}) {
    attach(drive);
    const bool platform = drive == kPlatform;
    // The platform reply puts 24 bytes in front of the data, while a legacy read starts at the
    // beginning. A comparison at the wrong place would see the reply's leading bytes.
    const std::size_t at = platform ? 24 : 0;  // where a read's data lie in "R"
    SCOPED_TRACE(platform ? "platform" : "legacy");

    // A physical sector: cylinder 2, head 0, sector 7 is LBA 407.
    const std::vector<ui8> sector = placePattern(wbuf, 512, 0x11);
    ASSERT_EQ(drWritePhysicalSector(2, 1, 7, 0, 0, 0), 0);
    std::vector<ui8> medium(512);
    // peek looks at the medium without going through a command. Without it, a write and a read
    // that both used the same wrong address would still agree. The address is 2 * 200 + 7, so a
    // cylinder of this lab counts 200 sectors over all its heads.
    ASSERT_TRUE(disk()->peek(407, 1, medium));
    EXPECT_EQ(medium, sector);
    ASSERT_EQ(drReadPhysicalSector(2, 1, 7, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(slice(rbuf, at, 512), sector);

    // A long block (512 data bytes and 4 check bytes).
    const std::vector<ui8> longBlock = placePattern(wbuf, 516, 0x22);
    ASSERT_EQ(drWriteLongLBA(0, 30, 516), 0);
    ASSERT_EQ(drReadLongLBA(0, 30, 516, 0, 0), 0);
    // The platform read fetches the reply's first 32 bytes: 8 of the block.
    EXPECT_EQ(slice(rbuf, at, platform ? 8 : 516), slice(longBlock, 0, platform ? 8 : 516));

    // A system-file block.
    const std::vector<ui8> file = placePattern(wbuf, 512, 0x33);
    // The block is written and read with the same arguments, first block 3 and a count of 1, so
    // the reply must hold the third pattern and not the long block read before it.
    ASSERT_EQ(drWriteETF(3, 1, 0), 0);
    ASSERT_EQ(drReadETF(3, 1, 0), 0);
    EXPECT_EQ(slice(rbuf, at, 512), file);

    // Drive memory, every byte asked for.
    const std::vector<ui8> bytes = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    // These two commands take the caller's own vector instead of the shared buffers, so the result
    // is compared without the 24-byte offset.
    ASSERT_EQ(drWriteDriveMemory(bytes, 0x100, 5, 1), 0);
    std::vector<ui8> back(5);
    ASSERT_EQ(drReadDriveMemory(back, 0x100, 5, 1), 0);
    EXPECT_EQ(back, bytes);
    // A command can answer 0 and still report something, so the text gathered over all the steps
    // is searched too.
    EXPECT_EQ(takeLog().find("ERROR"), std::string::npos);
  }
}

TEST_F(FactoryCommands, ALockedDriveRefusesUntilUnlocked) {
  for (const std::size_t drive : {kPlatform, kLegacy}) {
    attach(drive, tbtest::factoryLab(R"({"locked": true})", R"({"locked": true})"));
    SCOPED_TRACE(drive);
    // The same seek is tried before and after the unlock, so the lock is the only thing that can
    // account for the different answers.
    EXPECT_NE(drPhysicalSeek(1, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(drUnlockDiagnostics(), 0);
    EXPECT_EQ(drPhysicalSeek(1, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    takeLog();
  }
  // The platform drive locks again with the lock key.
  attach(kPlatform);
  // This runs on the platform drive alone, because the lock command sends nothing to a legacy one.
  // The drive is attached anew and starts unlocked; the fast format that answers 0 in the table
  // above must fail after the lock.
  EXPECT_EQ(drLockDiagnostics(), 0);
  EXPECT_NE(drSetFastFormat(1), 0);
}

TEST_F(FactoryCommands, TheKeysShowInNoLog) {
  // With the API trace on, the calls themselves are logged too, which gives a key more places
  // where it could appear.
  OpenPVN::set_api_trace(true);
  // The hex text has no prefix and no padding, so the search finds the digits wherever they stand
  // in a longer piece of text.
  const auto keyText = [](std::uint32_t key) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", key);
    return std::string(text);
  };
  attach(kPlatform);
  EXPECT_EQ(drUnlockDiagnostics(), 0);
  EXPECT_EQ(drLockDiagnostics(), 0);
  const std::string log = takeLog();
  for (const std::uint32_t key : {tbtest::kUnlockKey, tbtest::kLockKey}) {
    EXPECT_EQ(log.find(keyText(key)), std::string::npos) << log;
    // The decimal form is searched for as well, since a traced argument could be printed either
    // way.
    EXPECT_EQ(log.find(std::to_string(key)), std::string::npos);
  }
  for (const sim::CommandLogEntry& e : disk()->log()) {
    // Entries without a decoded packet have a null vtrp, which must be tested before its members
    // are read. Just the requests to the key function, 0xFFFF, carry the key field.
    if (e.vtrp && e.vtrp->request && e.vtrp->function == 0xFFFF) {
      EXPECT_EQ(e.vtrp->fields, "key=**");
    }
  }
}

TEST_F(FactoryCommands, AFailingLegacyUnlockShowsZerosInItsKeyBytes) {
  OpenPVN::set_api_trace(true);
  // Operation code 223 is 0xDF, the legacy unlock. Sense key 5 with code 0x24 is an illegal
  // request for an invalid field in the CDB, and the count of 1 lets the later command in this
  // test succeed.
  attach(kLegacy, tbtest::factoryLab("{}", "{}", "", R"(, "faults": [{"kind": "check_condition", "opcodes": [223],
      "sense_key": 5, "asc": "0x24", "ascq": 0, "count": 1}])"));
  EXPECT_NE(drUnlockDiagnostics(), 0);
  const std::string log = takeLog();
  EXPECT_NE(log.find("CDB: df 00 00 00 00 00"), std::string::npos) << log;
  EXPECT_EQ(log.find("b2=0x4b"), std::string::npos) << log;
  EXPECT_NE(log.find("b2=0x0, b3=0x0"), std::string::npos) << log;
  // The global cdb outlives the call and a script can read it, so the two key bytes must be gone
  // from it as well as from the report.
  EXPECT_EQ(cdb[2], 0);
  EXPECT_EQ(cdb[3], 0);
  const auto entries = disk()->log();
  // The simulated drive's own log masks the two bytes with asterisks, whereas the report and the
  // global cdb show zeros.
  EXPECT_EQ(entries.back().cdbText(), "DF 00 ** ** 00 00");

  // The redaction is one-shot: the next CDB shows whole.
  EXPECT_EQ(drSetWaitForCRCACK(1), 0);
  EXPECT_EQ(cdb[1], 0x05);
}

TEST_F(FactoryCommands, ForceNextResetColdMakesTheNextResetCold) {
  for (const std::size_t drive : {kPlatform, kLegacy}) {
    attach(drive);
    SCOPED_TRACE(drive);
    ASSERT_EQ(drSetForceNextResetCold(1), 0);
    disk()->reset(sim::ResetKind::Device);
    // The unit attention is reported first and would hide the state looked for, so one command is
    // spent on it and the second brings the sense data checked below.
    EXPECT_NE(drTur(), 0);  // the reset's unit attention
    EXPECT_NE(drTur(), 0);
    // The sense key is the low half of byte 2; the upper bits are flags and are masked off. Bytes
    // 12 and 13 hold the additional code and its qualifier.
    EXPECT_EQ(sbuf[2] & 0x0F, 2);  // NOT READY, becoming ready: the cold reset
    EXPECT_EQ(sbuf[12], 0x04);
    EXPECT_EQ(sbuf[13], 0x01);
    takeLog();
  }
}

TEST_F(FactoryCommands, WhatALegacyCdbCannotCarryIsRefusedUnsent) {
  attach(kLegacy);
  struct Refusal {
    const char* what;
    std::function<ui16()> call;
  };
  // Each number is the first its field cannot hold: 2^4 for the head and 2^12 for the sector of a
  // physical sector command, 2^5 for the head of a seek, 2^16 for a length or a file sector. The
  // last row is different: the CDB could carry 3 bytes, but the array passed has 2.
  const std::vector<Refusal> refusals = {
      {"head 16", [] { return drWritePhysicalSector(0, 1, 0, 16, 0, 0); }},
      {"cylinder 2^19", [] { return drReadPhysicalSector(1u << 19, 1, 0, 0, 0, 0, 0, 0); }},
      {"sector 4096", [] { return drReadPhysicalSector(0, 1, 4096, 0, 0, 0, 0, 0); }},
      {"seek cylinder 2^16", [] { return drPhysicalSeek(1u << 16, 0, 0, 0, 0, 0, 0, 0, 0); }},
      {"seek head 32", [] { return drPhysicalSeek(0, 32, 0, 0, 0, 0, 0, 0, 0); }},
      {"MSBLBA", [] { return drReadLongLBA(1, 0, 516, 0, 0); }},
      {"long length", [] { return drWriteLongLBA(0, 0, 0x10000); }},
      {"file sector", [] { return drReadETF(0x10000, 0, 0); }},
      {"memory longer than the array", [] { return drWriteDriveMemory(std::vector<ui8>(2), 0, 3, 0); }},
  };
  for (const Refusal& r : refusals) {
    disk()->clearLog();
    EXPECT_EQ(r.call(), 255) << r.what;
    // The answer alone is not enough, since a drive's error also makes a call fail. The empty
    // traffic and the message together show that the value was stopped before sending.
    EXPECT_EQ(sent(sinceInquiry()), "-") << r.what;
    EXPECT_NE(takeLog().find("command not sent"), std::string::npos) << r.what;
  }
}

TEST_F(FactoryCommands, PlatformEdgesOfTheAlgorithms) {
  attach(kPlatform);
  // A memory area the command does not know: its message, nothing sent.
  std::vector<ui8> out(4);
  disk()->clearLog();
  // The call answers 0 although it did nothing, so the message is the one sign a script gets. The
  // log was cleared just before, so an empty log speaks for this call.
  EXPECT_EQ(drReadDriveMemory(out, 0, 4, 4), 0);
  EXPECT_NE(takeLog().find("Memory Area of 4 not yet defined. Valid valures are 0, 1, 2, 3!"), std::string::npos);
  EXPECT_TRUE(disk()->log().empty());
  // SMART sub-command 13: its message, nothing sent.
  EXPECT_EQ(drSmartCommand(13, 0, 0), 0);
  EXPECT_NE(takeLog().find("Illegal SMART command 0x0D"), std::string::npos);
  // The transfer length's bytes, least significant first, and the flags at 23.
  EXPECT_NE(drReadPhysicalSector(0, 0x01020304, 0, 0, 1, 0, 1, 0), 0);  // refused: far beyond the buffer
  EXPECT_NE(takeLog().find("command not sent"), std::string::npos);
  ASSERT_EQ(drReadPhysicalSector(0, 2, 0, 1, 1, 0, 1, 0), 0);
  // The platform form of a read builds its request in the write buffer, so it overwrites what the
  // caller had placed there. The count of 2 appears at offset 16 as 2, 0, 0, 0.
  EXPECT_EQ(slice(wbuf, 16, 4), (std::vector<ui8>{2, 0, 0, 0}));
  EXPECT_EQ(wbuf[23], 0xA0);
  // The error actions the memory read found stay.
  eea("CONT");
  EXPECT_EQ(drReadDriveMemory(out, 0, 4, 0), 0);
  // The value is still the one that CONT set, so the read either left the error actions alone or
  // put them back when it was done.
  EXPECT_EQ(info().explicit_log, 0u);
  eea("LOGC");
  // The ECC command on a legacy drive only says it does not apply.
  attach(kLegacy);
  // The answer is 0, not an error, so a script that runs on both kinds of drive carries on past
  // this call.
  EXPECT_EQ(drForceMemoryEccErrors(0, 0, 0), 0);
  EXPECT_NE(takeLog().find("ForceMemoryEccErrors() does not apply to non-platform firmware."), std::string::npos);
  // The legacy drive accepts only the setting form: the value 1 is sent as C4 05 in the table
  // above, and 0 is answered with 255.
  EXPECT_EQ(drSetWaitForCRCACK(0), 255);
}

}  // namespace
