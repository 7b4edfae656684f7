/*
 * Checks that COSDiskUtility passes on what the disk handle behind it answers: the bus type,
 * whether the disk is in use, and the reason text. The handle comes in three forms: one with
 * canned answers, a kernel node that is no disk, and a lab drive. In each case the handle is
 * declared before the utility built on it, so it outlives the utility.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "QyrDIF/COSDiskUtility.h"
#include "sim/LabModel.h"
#include "sim/Lab.h"

namespace {

class AnsweringHandle : public platform::DiskHandle {
 public:
  AnsweringHandle(bool inUse, std::uint32_t bus) : use_{inUse, inUse ? "mounted at /" : "blank"}, bus_(bus) {}
  platform::DiskUse diskUse() const override { return use_; }
  std::uint32_t busType() const override { return bus_; }

 private:
  platform::DiskUse use_;
  std::uint32_t bus_;
};

TEST(COSDiskUtility, AsksItsHandleAndKeepsTheReason) {
  AnsweringHandle used(true, platform::kBusUsb);
  COSDiskUtility utility(used);
  EXPECT_EQ(utility.getBusType(), 6u);
  EXPECT_TRUE(utility.hasPartitions());
  EXPECT_EQ(utility.inUseReason(), "mounted at /");
  EXPECT_FALSE(utility.reserved());
  AnsweringHandle blank(false, platform::kBusOther);
  COSDiskUtility other(blank);
  EXPECT_FALSE(other.hasPartitions());
  EXPECT_EQ(other.inUseReason(), "blank");
}

TEST(COSDiskUtility, AKernelNodeThatIsNoDiskCountsAsInUse) {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  platform::KernelDiskHandle handle(fd, "/nonexistent-root");
  COSDiskUtility utility(handle);
  EXPECT_TRUE(utility.hasPartitions());
  EXPECT_EQ(utility.getBusType(), 8u);
  ::close(fd);
}

TEST(COSDiskUtility, ALabDriveIsInUseExactlyWhenMarked) {
  sim::LabDrive drive;
  drive.type = sim::DriveType::Ata;
  drive.inUse = true;
  sim::LabDiskHandle handle(drive);
  COSDiskUtility utility(handle);
  EXPECT_TRUE(utility.hasPartitions());
  EXPECT_EQ(utility.getBusType(), 0u);
  // The same utility answers differently once the flag flips, so the answer has to be fetched on
  // each query and not kept from an earlier one.
  drive.inUse = false;
  EXPECT_FALSE(utility.hasPartitions());
}

}  // namespace
