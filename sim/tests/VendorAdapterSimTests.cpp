// The lab's Tarnwell and LSI adapters: their lab keys and what their drivers
// answer when called directly.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "platform/LsiMiniport.h"
#include "platform/TarnwellDriver.h"
#include "sim/LabReader.h"
#include "sim/SimLsiMiniport.h"
#include "sim/SimTarnwellDriver.h"

using namespace sim;

namespace {

// Checks how vendor adapters are read from lab text and how their simulated drivers answer direct
// calls. The lab tests compare the place and wording of a refusal, or the values and defaults of
// accepted faults. The driver tests read a valid lab, hand it to a simulated driver, open a handle
// by path or by adapter key, and pass raw buffers to that handle. A null lab means the text was
// refused and the failure is already recorded.
std::shared_ptr<const LabModel> readLab(const std::string& text) {
  LabReadResult result = readLabText(text, "lab.json", ".");
  EXPECT_TRUE(result.lab) << result.error.where << ": " << result.error.problem;
  if (!result.lab) return nullptr;
  return std::make_shared<const LabModel>(std::move(*result.lab));
}

// The text is one adapter object without the lab around it. The other two fields are the exact
// location and message expected.
struct RefusedCase {
  const char* text;
  const char* where;
  const char* problem;
};

TEST(VendorAdapterLab, FaultKeysAreCheckedWhereTheyBelong) {
  // Several values sit just outside a limit: 27 where 28 is the least allowed, and 0x10000 where
  // four hex digits, or 65535, are the most. The others use a key on the wrong kind of adapter or
  // fault, or leave out a required one.
  const RefusedCase cases[] = {
      {R"({"kind": "scsi", "exchange_faults": []})", "/adapters/0/exchange_faults", "not allowed on a scsi adapter"},
      {R"({"kind": "tarnwell", "mpi_faults": [], "drives": [{"type": "scsi", "blocks": 8}]})", "/adapters/0/mpi_faults",
       "not allowed on a tarnwell adapter"},
      {R"({"kind": "tarnwell", "exchange_faults": [{"kind": "refused", "status": "0xA3"}], "drives": [{"type": "scsi", "blocks": 8}]})",
       "/adapters/0/exchange_faults/0/status", "must be 0xA1 or 0xA2"},
      {R"({"kind": "tarnwell", "exchange_faults": [{"kind": "endless", "phase": 1}], "drives": [{"type": "scsi", "blocks": 8}]})",
       "/adapters/0/exchange_faults/0/phase", "only for a failing_call fault"},
      {R"({"kind": "tarnwell", "exchange_faults": [{"kind": "oversized_count", "value": 27}], "drives": [{"type": "scsi", "blocks": 8}]})",
       "/adapters/0/exchange_faults/0/value", "must be an integer from 28 to 255"},
      {R"({"kind": "lsi", "mpi_faults": [{"scsi_status": 2}]})", "/adapters/0/mpi_faults/0/ioc_status", "missing"},
      {R"({"kind": "lsi", "mpi_faults": [{"ioc_status": "0x10000"}]})", "/adapters/0/mpi_faults/0/ioc_status",
       "must be an integer from 0 to 65535 or \"0x\" and 1-4 hex digits"},
  };
  for (const RefusedCase& c : cases) {
    // The wrapper makes the case the first adapter, which is why the expected locations begin with
    // /adapters/0.
    const LabReadResult result = readLabText(std::string(R"({"zkv_lab": 1, "adapters": [)") + c.text + "]}", "lab.json", ".");
    EXPECT_FALSE(result.lab) << c.text;
    EXPECT_EQ(result.error.where, c.where) << c.text;
    EXPECT_EQ(result.error.problem, c.problem) << c.text;
  }
}

TEST(VendorAdapterLab, FaultsAreReadWithTheirDefaults) {
  const auto lab = readLab(R"({"zkv_lab": 1, "adapters": [
      {"kind": "tarnwell", "drives": [{"type": "scsi", "blocks": 8}],
       "exchange_faults": [{"kind": "refused"}, {"kind": "failing_call", "phase": 3, "count": 2}]},
      {"kind": "lsi", "mpi_faults": [{"ioc_status": "0x45", "transfer_count": 512, "opcodes": ["0x28"]}]}]})");
  ASSERT_TRUE(lab);
  const auto& exchange = lab->adapters[0].exchangeFaults;
  ASSERT_EQ(exchange.size(), 2u);
  EXPECT_EQ(exchange[0].kind, ExchangeFaultKind::Refused);
  // The lab gives no status for this fault, so 0xA1 is the default.
  EXPECT_EQ(exchange[0].status, 0xA1);
  // A missing count stays empty, which the model keeps apart from a number.
  EXPECT_FALSE(exchange[0].count);
  EXPECT_EQ(exchange[1].phase, 3u);
  EXPECT_EQ(exchange[1].count, 2u);
  const auto& mpi = lab->adapters[1].mpiFaults;
  ASSERT_EQ(mpi.size(), 1u);
  // The lab writes this value as a hex string, while transfer_count is a plain number. Both arrive
  // as integers.
  EXPECT_EQ(mpi[0].iocStatus, 0x45);
  EXPECT_EQ(mpi[0].transferCount, 512u);
  EXPECT_EQ(mpi[0].opcodes, std::vector<std::uint8_t>{0x28});
}

TEST(SimTarnwellDriver, OpensOnlyByItsPathOrByItsName) {
  const auto lab = readLab(R"({"zkv_lab": 1, "adapters": [{"kind": "tarnwell", "name": "bt7", "drives": [{"type": "scsi", "blocks": 8}]}]})");
  auto driver = std::make_shared<SimTarnwellDriver>(lab);
  // With the C++ escapes removed this is \\.\bt7, the device path form of the adapter's name. The
  // bare name and a /dev path are refused below.
  EXPECT_TRUE(driver->open("\\\\.\\bt7", false).handle);
  EXPECT_TRUE(driver->open("sim:" + lab->adapters[0].key, false).handle);
  EXPECT_FALSE(driver->open("bt7", false).handle);
  EXPECT_FALSE(driver->open("\\\\.\\bt8", false).handle);
  EXPECT_FALSE(driver->open("/dev/bt7", false).handle);
  // An exclusive open is refused while another is open.
  auto shared = driver->open("\\\\.\\bt7", false);
  // shared must still be in scope here, because it holds the open that makes the exclusive request
  // fail.
  EXPECT_EQ(driver->open("\\\\.\\bt7", true).error, EBUSY);
}

TEST(SimTarnwellDriver, AnEchoAnswersItsDataInTheStatusPacket) {
  const auto lab = readLab(R"({"zkv_lab": 1, "adapters": [{"kind": "tarnwell", "drives": [{"type": "scsi", "blocks": 8}]}]})");
  auto driver = std::make_shared<SimTarnwellDriver>(lab);
  // The lab gives the adapter no name, and it opens as bt0.
  auto handle = driver->open("\\\\.\\bt0", false).handle;
  ASSERT_TRUE(handle);
  // Byte 3 holds the number of data bytes that follow it. In the answer the count is in byte 4 and
  // the data starts at byte 5, one place later. The rest of the array is zero.
  std::array<std::uint8_t, 32> packet{0x10, 0x02, 0x00, 0x03, 'a', 'b', 'c'};
  const std::array<std::uint8_t, 4> write{0}, read{1};
  // The write begins the exchange and must come first, since the read below collects its answer.
  EXPECT_EQ(handle->control(platform::kTarnwellWritePacket, write, packet), 0u);
  std::array<std::uint8_t, 32> status{};
  EXPECT_EQ(handle->control(platform::kTarnwellReadPacket, read, status), 0u);
  EXPECT_EQ(status[0], 0x80);
  EXPECT_EQ(status[1], 0x80);
  EXPECT_EQ(status[4], 3);
  EXPECT_EQ(std::memcmp(status.data() + 5, "abc", 3), 0);
  // The exchange is over: another status read fails.
  EXPECT_NE(handle->control(platform::kTarnwellReadPacket, read, status), 0u);
}

TEST(SimLsiMiniport, RefusesABufferWithoutItsHeader) {
  const auto lab = readLab(R"({"zkv_lab": 1, "adapters": [{"kind": "lsi", "volumes": [{"disks": [{"type": "scsi", "blocks": 8}]}]}]})");
  auto miniport = std::make_shared<SimLsiMiniport>(lab);
  auto handle = miniport->open("sim:" + lab->adapters[0].key, false).handle;
  ASSERT_TRUE(handle);
  // 20 bytes are less than the 28-byte control header, so the size is refused before the contents
  // matter.
  std::array<std::uint8_t, 20> tooSmall{};
  EXPECT_EQ(handle->miniportControl(tooSmall), platform::kErrorInsufficientBuffer);
  // Only the first byte is set, giving a header length of 28. The buffer is large enough, so the
  // missing signature is what causes the refusal.
  std::array<std::uint8_t, 708> noSignature{28};
  // The test asks for a failure but does not fix which error code it is.
  EXPECT_NE(handle->miniportControl(noSignature), 0u);
  EXPECT_FALSE(miniport->open("/dev/mptctl", false).handle);
}

}  // namespace
