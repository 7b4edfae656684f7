// What the SCSI plug-ins refuse before anything is sent: every argument fault of
// send, values a CDB cannot carry, lengths beyond the buffers. Each case runs in a
// session of its own against the lab; the drive's command log shows what arrived.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "PlugIns/disk/tests/DiskTestSupport.h"

namespace {

using disktest::ScopedLab;

// One script run and everything it may leave behind. Both outputs are compared whole, so an extra
// message fails the case as surely as a missing one.
struct Case {
  const char* name;
  std::vector<std::string> commands;
  std::string session;                // exactly
  std::string global;                 // exactly
  // An empty list means the command was stopped before the drive saw it. Order and repeats count:
  // ident is expected to send 12h, 12h, 25h.
  std::vector<std::uint8_t> received;  // opcodes drive 0 received
};

// The name spti is fixed here because each case runs after "use spti"; a case appends its function
// name and kFatal to get the full global text.
const std::string kIllegal = "Illegal parameter passed to function spti - ";
const std::string kFatal = "Fatal  runtime error.\n";

// A refused call leaves two traces: the plug-in's own message in the session output, and the
// illegal-parameter line plus the fatal error in the global output. Accepted calls sit beside the
// refusals to pin the limit from the other side, such as 256 blocks against 257 for r6. Buffers
// are sized so that only the tested limit can fail: r10 gets 33554432 bytes, which is 65536 blocks
// of 512, and wb gets exactly the 16777217 bytes it asks for.
std::vector<Case> cases() {
  // Some values are chosen for their low bits. The cdbSize 0x10A has the low byte 10, which would
  // pass if the rest were dropped. For r12, 0x800001 blocks of 512 bytes make 0x100000200, which
  // cut to 32 bits would be a harmless-looking 512. In the pattern case, block 0 fits the 516-byte
  // buffer and gets LBA 10h in byte 7, while block 1 would end at 1024, so byte 512 stays 0. A
  // capacity of 4096 blocks gives the last LBA FFFh, hence ff in small[3].
  return {
      // ---- send: each argument message, nothing sent ----
      {"send: a CDB buffer shorter than cdbSize",
       {"uint8 k[8]", "send(k, 10, XFER_NO_DATA, NULL, 0)"},
       "SCSI SendCommand NULL CDB Buffer illegal!\n", kIllegal + "send\n" + kFatal, {}},
      {"send: no CDB buffer", {"send(NULL, 10, XFER_NO_DATA, NULL, 0)"},
       "SCSI SendCommand NULL CDB Buffer illegal!\n", kIllegal + "send\n" + kFatal, {}},
      {"send: the whole cdbSize counts, not its low byte",
       {"send(cdb, 0x10A, XFER_NO_DATA, NULL, 0)"},
       "SCSI SendCommand NULL CDB Buffer illegal!\n", kIllegal + "send\n" + kFatal, {}},
      {"send: a data buffer with NO_DATA", {"uint8 k[10]", "send(k, 10, XFER_NO_DATA, rbuf, 512)"},
       "SCSI SendCommand Data Buffer non-NULL and NO_DATA illegal!\n", kIllegal + "send\n" + kFatal, {}},
      {"send: a data buffer with length 0", {"uint8 k[10]", "send(k, 10, XFER_DATA_IN, rbuf, 0)"},
       "SCSI SendCommand Data Buffer non-NULL and len=0 illegal!\n", kIllegal + "send\n" + kFatal, {}},
      {"send: DATA_IN without a buffer", {"uint8 k[10]", "send(k, 10, XFER_DATA_IN, NULL, 0)"},
       "SCSI SendCommand Data Buffer NULL and DATA_IN illegal!\n", kIllegal + "send\n" + kFatal, {}},
      {"send: DATA_OUT without a buffer", {"uint8 k[10]", "send(k, 10, XFER_DATA_OUT, NULL, 0)"},
       "SCSI SendCommand Data Buffer NULL and DATA_OUT illegal!\n", kIllegal + "send\n" + kFatal, {}},
      {"send: two faults, both told", {"send(NULL, 10, XFER_DATA_IN, NULL, 0)"},
       "SCSI SendCommand NULL CDB Buffer illegal!\nSCSI SendCommand Data Buffer NULL and DATA_IN illegal!\n",
       kIllegal + "send\n" + kFatal, {}},
      {"send: a CDB longer than 16 bytes is refused, not cut", {"uint8 k[20]", "send(k, 20, XFER_NO_DATA, NULL, 0)"},
       "send: Invalid parameter!\nCDB:\n", kIllegal + "send\n" + kFatal, {}},
      {"send: a CDB shorter than 6 bytes", {"uint8 k[5]", "send(k, 5, XFER_NO_DATA, NULL, 0)"},
       "send: Invalid parameter!\nCDB:\n", kIllegal + "send\n" + kFatal, {}},
      {"send: a data mode other than 1-3",
       {"uint8 k[6] = {0x12, 0, 0, 0, 36, 0}", "send(k, 6, 7, rbuf, 36)"},
       "send: Data Buffer and direction illegal!\nCDB:\n0000 12 00 00 00 24 00\n", kIllegal + "send\n" + kFatal, {}},
      {"send: a good INQUIRY",
       {"uint8 k[6] = {0x12, 0, 0, 0, 36, 0}", "printf(\"%u %u %s\\n\", send(k, 6, XFER_DATA_IN, rbuf, 36), rCdbLen, &rbuf[8])"},
       "0 6 ZKVSIM  SIM SAS 2TB     0001\n", "", {0x12}},

      // ---- values a CDB cannot carry ----
      {"r6: an LBA of 21 bits or more", {"r6(rbuf, 0x200000, 1)"}, "LBA exceeds 21 bit limit!\n",
       kIllegal + "r6\n" + kFatal, {}},
      {"r6: more than 256 blocks", {"r6(rbuf, 0, 257)"}, "Block count exceeds 256 block limit!\n",
       kIllegal + "r6\n" + kFatal, {}},
      {"r6: 256 blocks is the largest", {"printf(\"%u\\n\", r6(rbuf, 0, 256))"}, "0\n", "", {0x08}},
      {"w6: an LBA of 21 bits or more", {"w6(wbuf, 0x200000, 1)"}, "LBA exceeds 21 bit limit!\n",
       kIllegal + "w6\n" + kFatal, {}},
      {"r10: an LBA beyond 32 bits", {"r10(FALSE, FALSE, FALSE, rbuf, 0x100000000, 1)"}, "LBA exceeds 32 bit limit!\n",
       kIllegal + "r10\n" + kFatal, {}},
      {"r10: more than 65535 blocks",
       {"uint8 *big", "big = malloc(33554432)", "r10(FALSE, FALSE, FALSE, big, 0, 65536)"},
       "Block count exceeds 16 bit limit!\n", kIllegal + "r10\n" + kFatal, {}},
      {"w12: an LBA beyond 32 bits", {"w12(wbuf, 0x100000000, 1)"}, "LBA exceeds 32 bit limit!\n",
       kIllegal + "w12\n" + kFatal, {}},
      {"r: an LBA beyond 32 bits", {"r(rbuf, 0x100000000, 1)"}, "LBA exceeds 32 bit limit!\n",
       kIllegal + "r\n" + kFatal, {}},
      {"w: more than 65535 blocks", {"w(wbuf, 0, 65536)"}, "Block count exceeds 16 bit limit!\n",
       kIllegal + "w\n" + kFatal, {}},
      {"r12: block size times blocks in 64 bits, not wrapped to a small length",
       {"r12(rbuf, 0, 0x800001)"}, "SCSI PopParms failed!\n",
       "Script attempted illegal boundary dereference at runtime spti - r12\nUser attempted NULL pointer deref.\n" + kFatal, {}},
      {"rb: an offset beyond 24 bits", {"rb(2, 0, 0x1000000, rbuf, 16)"}, "Buffer offset exceeds 24 bit limit!\n",
       kIllegal + "rb\n" + kFatal, {}},
      {"wb: a length beyond 24 bits",
       {"uint8 *big", "big = malloc(16777217)", "wb(2, 0, 0, big, 16777217)"},
       "Buffer length exceeds 24 bit limit!\n", kIllegal + "wb\n" + kFatal, {}},

      // ---- lengths beyond the buffers ----
      {"rdcap10: a length beyond the buffer", {"uint8 small[8]", "rdcap10(0, FALSE, FALSE, small, 16)"},
       "rdcap10: Data length > buffer allocation.\nCDB:\n0000 25 00 00 00 00 00 00 00 00 00\n",
       kIllegal + "rdcap10\n" + kFatal, {}},
      {"rdcap10: the buffer's size", {"uint8 small[8]", "printf(\"%u %02x\\n\", rdcap10(0, FALSE, FALSE, small, 8), small[3])"},
       "0 ff\n", "", {0x25}},
      {"ident: the copy-out never passes the buffer",
       {"uint8 small[10]", "ident(small, 100)", "printf(\"%s %02x %02x\\n\", SerialNumber, small[2], small[9])"},
       "SAS00001 06 4b\n", "", {0x12, 0x12, 0x25}},
      {"w: the LBA pattern stamps only blocks inside the buffer",
       {"uint8 small[516]", "etc = 5", "pat(\"lba\")", "w(small, 0x10, 2, 512)",
        "printf(\"%02x %02x\\n\", small[7], small[512])"},
       "Write10: Data Buffer too small!\nCDB:\n10 00\n", "", {}},
      {"r10: a device beyond the list", {"r10(FALSE, FALSE, FALSE, rbuf, 0, 1, timeout, 7)"},
       "dev out of range!\nSCSI PopParms failed!\n", kIllegal + "r10\n" + kFatal, {}},
  };
}

// The fixture holds no state; lab and session are built inside the test body, so no case can see
// what another one left.
class ScsiParameters : public ::testing::TestWithParam<Case> {};

TEST_P(ScsiParameters, AreCheckedBeforeAnythingIsSent) {
  const Case& c = GetParam();
  ScopedLab lab(disktest::kLab);
  // The log is cleared before the session starts, not after, so a command sent to drive 0 while
  // the session comes up would also show in the final comparison.
  lab.disk(0)->clearLog();
  // The lab must already be installed here, because the session finds its devices as it starts.
  // Drive 0 of the lab is the free one and also spti's device 0, which the cases use without
  // naming a device.
  const zkvtest::RunResult result = disktest::runWithSpti(c.commands);
  EXPECT_EQ(result.session, c.session);
  EXPECT_EQ(result.global, c.global);
  // Only the first byte of each CDB is compared; the other fields are covered just where a case
  // prints the result.
  EXPECT_EQ(lab.opcodes(0), c.received);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScsiParameters, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, and the
                           // names must be unique within the suite. "r6: more than 256 blocks"
                           // becomes "r6__more_than_256_blocks", so two case names that differ
                           // only in punctuation would collide.
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
