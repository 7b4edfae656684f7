// The simulated kernel driver of the native adapters, spoken to as the transport
// does: a 392-byte block through the control code, data beside it.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "platform/IoClock.h"
#include "platform/QyrKernelDriver.h"
#include "sim/LabReader.h"
#include "sim/SimQyrKernel.h"

using namespace sim;
using namespace qyrkernel;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Parses lab JSON into the shared, read-only model that the simulated driver is built from. A text
// the reader rejects throws with its place and problem, so a slip in the JSON shows up as a setup
// failure and not as a wrong answer later in a test.
std::shared_ptr<const LabModel> labOf(const std::string& text) {
  LabReadResult result = readLabText(text, "lab.json", std::filesystem::temp_directory_path());
  if (!result.lab) throw std::runtime_error(result.error.where + ": " + result.error.problem);
  return std::make_shared<const LabModel>(std::move(*result.lab));
}

// Adapter 0 serves most tests: channel 0 has a null queue depth, target 2 present and target 5
// absent, and channel 1 answers a soft reset with status 24. Adapter 1 exists for its block
// version of 52, against the 53 that block() writes. Changing a number here changes the values the
// tests expect.
const char* kLab = R"({"zkv_lab": 1, "adapters": [
  {"kind": "native", "bus": "scsi", "name": "Native SCSI 19 char", "priority": {"major": 3, "minor": 7},
   "channels": [{"queue_depth": null,
                 "drives": [{"type": "scsi", "target": 2, "blocks": 1000},
                            {"type": "scsi", "target": 5, "blocks": 1000, "present": false}]},
                {"drives": [], "driver_faults": {"soft_reset": 24}}]},
  {"kind": "native", "bus": "ata", "transfer": "parallel", "max_udma": null, "io_block_version": 52,
   "channels": [{"drives": []}]}
]})";

// Gives each test its own simulated driver with adapter 0 already opened. The helpers chain:
// block() fills a request, call() sends it through handle_, and word() picks a number out of the
// result area. openChannel() returns the handle that openDevice() needs, and the device handle
// from there addresses SCSI commands.
class Kernel : public ::testing::Test {
 protected:
  Kernel() : lab_(labOf(kLab)), kernel_(std::make_shared<SimQyrKernel>(lab_)) {
    auto opened = kernel_->open(lab_->adapters[0].key);
    handle_ = opened.handle;
  }

  // Fills the fields that the requests here share. The direction starts at 1, which suits requests
  // without data; a test that moves data sets 2 for in or 3 for out and adds its lengths and
  // allocations.
  static DriverIoBlock block(std::uint32_t kind, std::uint32_t handle, std::uint32_t function, std::uint32_t sub = 0,
                             std::uint32_t option = 0) {
    DriverIoBlock b;
    b.clear();
    b.setSize(392);
    b.setVersion(53);
    b.setRequestKind(kind);
    b.setDriverHandle(handle);
    b.setFunction(function);
    b.setSubFunction(sub);
    b.setOption(option);
    b.setDirection(1);
    b.setTimeoutMs(15000);
    return b;
  }
  // Two results are kept apart: the control call itself must return 0, and the driver's own
  // verdict comes back inside the block. A version mismatch is reported by the control call, so
  // the test for it goes to the handle directly instead of through here.
  std::uint32_t call(DriverIoBlock& b, std::span<std::uint8_t> in = {}, std::span<const std::uint8_t> out = {}) {
    EXPECT_EQ(handle_->kernelDriverControl(platform::kKernelDriverIoControl, b, in, out), 0u);
    return b.getDriverStatus();
  }
  // Assembles four result bytes, lowest first, whatever the host's byte order: 07 00 03 00 gives
  // 0x30007.
  static std::uint32_t word(const DriverIoBlock& b, std::size_t at = 0) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{b.resultData()[at + i]} << (8 * i);
    return value;
  }
  // The channel number travels as the sub-function, and the new handle is the first word of the
  // result.
  std::uint32_t openChannel(std::uint32_t number) {
    DriverIoBlock b = block(0, 0, kAdapterOpenChannel, number);
    EXPECT_EQ(call(b), kStatusOk);
    return word(b);
  }
  // The channel handle goes in twice, as driver handle and as option, while the target is the
  // first command byte. The returned word is a device handle only if the status is kStatusOk, so
  // callers that expect a refusal pass a status pointer and ignore the return value.
  std::uint32_t openDevice(std::uint32_t channel, std::uint32_t target, std::uint32_t* status = nullptr) {
    DriverIoBlock b = block(1, channel, kChannelGroupCommon, kChannelOpenDevice, channel);
    b.command()[0] = static_cast<std::uint8_t>(target);
    const std::uint32_t answered = call(b);
    if (status != nullptr) *status = answered;
    return word(b);
  }

  // Declared before kernel_ because members are initialised in this order and kernel_ is
  // constructed from it.
  std::shared_ptr<const LabModel> lab_;
  std::shared_ptr<SimQyrKernel> kernel_;
  std::shared_ptr<platform::IoHandle> handle_;
};

TEST_F(Kernel, AdapterFunctionsAnswerWhatTheLabSays) {
  DriverIoBlock query = block(0, 0, kAdapterQuery);
  ASSERT_EQ(call(query), kStatusOk);
  // The adapter's two channels; numbers 0 and 1 are therefore valid, and opening number 2 below is
  // refused.
  EXPECT_EQ(word(query), 2u);

  DriverIoBlock name = block(0, 0, kAdapterName);
  ASSERT_EQ(call(name), kStatusOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.resultData().data())), "Native SCSI 19 char");
  EXPECT_EQ(name.resultData()[19], 0);  // 19 bytes and the NUL

  DriverIoBlock api = block(0, 0, kAdapterBridgeApi);
  ASSERT_EQ(call(api), kStatusOk);
  EXPECT_EQ(word(api), 7u);
  DriverIoBlock priority = block(0, 0, kAdapterPriority);
  ASSERT_EQ(call(priority), kStatusOk);
  // The major number sits in the upper half and the minor in the lower: 3 << 16 | 7.
  EXPECT_EQ(word(priority), 0x30007u);

  DriverIoBlock info = block(0, 0, kAdapterInfo);
  ASSERT_EQ(call(info), kStatusOk);
  EXPECT_EQ(word(info, kInfoBridgeApiOffset), 7u);
  // The lab gives this adapter no transfer kind and no modes, so these values are what it reports
  // when the lab is silent.
  EXPECT_EQ(word(info, kInfoTransferKindOffset), kTransferSata);
  EXPECT_EQ(word(info, kInfoModesOffset), 4u);
  EXPECT_EQ(word(info, kInfoModesOffset + 8), 6u);
  EXPECT_EQ(word(info, kInfoModesOffset + 12), kSataSpeed300);

  DriverIoBlock badChannel = block(0, 0, kAdapterOpenChannel, 2);
  EXPECT_EQ(call(badChannel), kStatusBadChannelNumber);
  // No channel has been opened in this test, so the driver knows no such handle.
  DriverIoBlock badClose = block(0, 0, kAdapterCloseChannel, 0x9999);
  EXPECT_EQ(call(badClose), kStatusBadChannelHandle);
}

TEST_F(Kernel, ChannelsCountTargetsAndOpenOnlyPresentDrives) {
  const std::uint32_t channel = openChannel(0);
  DriverIoBlock query = block(1, channel, kChannelGroupCommon, kChannelQuery, channel);
  ASSERT_EQ(call(query), kStatusOk);
  EXPECT_EQ(word(query), 3u);  // targets 0-2: only 2 is there (5 is not present)
  DriverIoBlock depth = block(1, channel, kChannelGroupCommon, kChannelQueueDepth, channel);
  EXPECT_EQ(call(depth), kStatusNotSupported);  // the channel cannot tell

  std::uint32_t status = 0;
  openDevice(channel, 0, &status);
  EXPECT_EQ(status, kStatusNoDevice);
  openDevice(channel, 5, &status);
  EXPECT_EQ(status, kStatusNoDevice);
  const std::uint32_t device = openDevice(channel, 2, &status);
  ASSERT_EQ(status, kStatusOk);

  // The device to close is named by the option, while the driver handle stays that of its channel.
  DriverIoBlock close = block(1, channel, kChannelGroupCommon, kChannelCloseDevice, device);
  EXPECT_EQ(call(close), kStatusOk);
  // A device handle dies with its close, so the same request a second time is refused.
  DriverIoBlock again = block(1, channel, kChannelGroupCommon, kChannelCloseDevice, device);
  EXPECT_EQ(call(again), kStatusBadDeviceHandle);

  // A closed channel's handle is refused.
  DriverIoBlock closeChannel = block(0, 0, kAdapterCloseChannel, channel);
  ASSERT_EQ(call(closeChannel), kStatusOk);
  DriverIoBlock stale = block(1, channel, kChannelGroupCommon, kChannelQuery, channel);
  EXPECT_EQ(call(stale), kStatusBadChannelHandle);
}

TEST_F(Kernel, ScsiResetsRunOrFailAsTheLabSays) {
  const std::uint32_t first = openChannel(0);
  const std::uint32_t second = openChannel(1);
  // A reset names its channel in the sub-function and leaves the driver handle 0; option 0 is the
  // soft reset and 1 the hard one.
  DriverIoBlock soft = block(1, 0, kChannelGroupScsiReset, first, 0);
  EXPECT_EQ(call(soft), kStatusOk);
  DriverIoBlock hard = block(1, 0, kChannelGroupScsiReset, first, 1);
  EXPECT_EQ(call(hard), kStatusOk);
  // Soft and hard resets add to the same count.
  EXPECT_EQ(kernel_->resetsSeen(0, 0), 2u);
  DriverIoBlock failing = block(1, 0, kChannelGroupScsiReset, second, 0);
  EXPECT_EQ(call(failing), kStatusBadChannelHandle + 0);  // the lab's status 24
}

TEST_F(Kernel, ScsiCommandsMoveNoMoreThanTheBlockAllows) {
  const std::uint32_t channel = openChannel(0);
  const std::uint32_t device = openDevice(channel, 2);
  // WRITE (10) of one block, then READ (10) of it.
  Bytes data(512, 0x5A);
  // Request kind 2 is addressed by the device handle, not by the channel's.
  DriverIoBlock write = block(2, device, io_block::kFunctionScsiCdb);
  // Bytes 2 to 5 hold LBA 7 and bytes 7 and 8 a count of 1, big-endian, so 512 bytes must move.
  const std::uint8_t write10[10] = {0x2A, 0, 0, 0, 0, 7, 0, 0, 1, 0};
  std::copy(std::begin(write10), std::end(write10), write.command().begin());
  write.setCommandLength(10);
  write.setDirection(3);
  write.setDataOutLength(512);
  write.setDataOutAllocation(512);
  ASSERT_EQ(call(write, {}, data), kStatusOk);
  EXPECT_EQ(write.getScsiStatus(), 0u);
  EXPECT_EQ(write.getBytesTransferred(), 512u);

  Bytes back(512);
  DriverIoBlock read = block(2, device, io_block::kFunctionScsiCdb);
  const std::uint8_t read10[10] = {0x28, 0, 0, 0, 0, 7, 0, 0, 1, 0};
  std::copy(std::begin(read10), std::end(read10), read.command().begin());
  read.setCommandLength(10);
  read.setDirection(2);
  read.setDataInLength(512);
  read.setDataInAllocation(512);
  ASSERT_EQ(call(read, back), kStatusOk);
  EXPECT_EQ(back, data);

  // A length beyond the allocation or the buffer moves nothing.
  Bytes small(256, 0xEE);
  // The length is still 512, so the allocation of 256 alone causes this refusal. The next call
  // restores the allocation, which leaves the 256-byte buffer as the reason.
  read.setDataInAllocation(256);
  EXPECT_EQ(call(read, small), kStatusRequestRefused);
  read.setDataInAllocation(512);
  EXPECT_EQ(call(read, small), kStatusRequestRefused);
  // The 0xEE fill would show even a partial transfer.
  EXPECT_EQ(small, Bytes(256, 0xEE));

  // Past the last block: CHECK CONDITION with its sense in the result area.
  const std::uint8_t beyond[10] = {0x28, 0, 0, 0, 0x03, 0xE8, 0, 0, 1, 0};
  // 0x03E8 is LBA 1000, the first one past a drive of 1000 blocks. The rest of the block is
  // reused, with its allocation back at 512.
  std::copy(std::begin(beyond), std::end(beyond), read.command().begin());
  ASSERT_EQ(call(read, back), kStatusNotGood);
  EXPECT_EQ(read.getScsiStatus(), 2u);
  EXPECT_EQ(read.getSenseLength(), 18u);
  // The low four bits of byte 2 in fixed-format sense are the sense key; 5 is ILLEGAL REQUEST.
  EXPECT_EQ(read.resultData()[2] & 0x0F, 5);
}

TEST_F(Kernel, AnotherBlockVersionIsAMismatchOnEveryRequest) {
  auto opened = kernel_->open(lab_->adapters[1].key);
  ASSERT_TRUE(opened.handle);
  DriverIoBlock query = block(0, 0, kAdapterQuery);
  // The block says 53 and this adapter's driver speaks 52, so the call itself fails and no driver
  // status is consulted.
  EXPECT_EQ(opened.handle->kernelDriverControl(platform::kKernelDriverIoControl, query, {}, {}),
            platform::kStatusIoBlockVersionMismatch);
  // And the driver of version 53 refuses a block of another version.
  DriverIoBlock old = block(0, 0, kAdapterQuery);
  old.setVersion(52);
  EXPECT_EQ(handle_->kernelDriverControl(platform::kKernelDriverIoControl, old, {}, {}),
            platform::kStatusIoBlockVersionMismatch);
  EXPECT_EQ(kernel_->open("no such adapter").error, ENXIO);
}

}  // namespace
