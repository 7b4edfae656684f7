// The LBA tests: read, write, verify, compare or seek over the extents of an LBA
// selector, on a SCSI target (READ, WRITE, VERIFY and SEEK (10)) or an ATA target
// (the DMA or PIO commands in their 28- or 48-bit form, retries off). The selector
// must have been started on the target before the test is built.
//
// Kind: a bit set, its operations done on every extent in this order: 0x20
// pre-read (the drive's data becomes the data to write back), 0x02 write, 0x01
// read, 0x10 verify, 0x04 compare, 0x08 seek.
#pragma once

#include <cstdint>
#include <vector>

#include "Diag/GenericTest.h"
#include "Diag/LbaSelector.h"

namespace QyrDIF {
class CScsi;
class CAta;
}  // namespace QyrDIF

namespace _Diag {

enum : std::uint32_t {
  kLbaRead = 0x01,
  kLbaWrite = 0x02,
  kLbaCompare = 0x04,
  kLbaSeek = 0x08,
  kLbaVerify = 0x10,
  kLbaPreRead = 0x20,
};

// Options: SCSI bit 0 FUA on reads, bit 1 FUA on writes; ATA bit 2 PIO commands.
enum : std::uint32_t {
  kLbaFuaRead = 0x01,
  kLbaFuaWrite = 0x02,
  kLbaPio = 0x04,
};

class LbaTest : public GenericTest {
 public:
  // `write` holds the data to write and the expected data of a compare (the
  // caller's, borrowed); the read buffer is the test's own.
  LbaTest(QyrDIF::CTarget* target, Diag::LbaSelector* selector, std::uint32_t options, std::uint32_t kind,
          const Diag::DataBuffer& write, const Diag::TestCallbackHandlers& handlers);

  bool Begin() override;
  bool Step() override;

  // True while the test's result is 0. A null buffer means the test's own.
  virtual bool readBlocks(std::uint64_t lba, std::uint32_t blocks, Diag::DataBuffer* buffer) = 0;
  virtual bool verifyBlocks(std::uint64_t lba, std::uint32_t blocks) = 0;
  virtual bool writeBlocks(std::uint64_t lba, std::uint32_t blocks, Diag::DataBuffer* buffer) = 0;
  virtual bool seekBlocks(std::uint64_t lba, std::uint32_t blocks) = 0;

  // The announced name of a kind, or "Invalid Test".
  static const char* kindName(std::uint32_t kind);

 protected:
  // What the commands can carry: LBAs below the limit, at most so many blocks.
  struct Reach {
    std::uint64_t lbaLimit = 0;
    std::uint32_t maxBlocks = 0;
  };
  // The target-specific preparation at Begin; its reach, or none to refuse (3).
  virtual bool prepare(Reach& reach) = 0;

  LbaSelectorBase* selector_;
  Diag::DataBuffer write_;
  std::vector<std::uint8_t> readStorage_;
  Diag::DataBuffer read_;
  std::uint32_t kind_;
  std::uint32_t options_;

 private:
  bool fits(std::uint64_t lba, std::uint32_t blocks) const;

  Reach reach_;
};

class ScsiLbaTest : public LbaTest {
 public:
  ScsiLbaTest(QyrDIF::CTarget* target, Diag::LbaSelector* selector, std::uint32_t options, std::uint32_t kind,
              const Diag::DataBuffer& write, const Diag::TestCallbackHandlers& handlers);

  bool readBlocks(std::uint64_t lba, std::uint32_t blocks, Diag::DataBuffer* buffer) override;
  bool verifyBlocks(std::uint64_t lba, std::uint32_t blocks) override;
  bool writeBlocks(std::uint64_t lba, std::uint32_t blocks, Diag::DataBuffer* buffer) override;
  bool seekBlocks(std::uint64_t lba, std::uint32_t blocks) override;

 protected:
  bool prepare(Reach& reach) override;

 private:
  QyrDIF::CScsi* scsi_;
  Diag::SCSITestCallbackHandler* handler_;
};

class AtaLbaTest : public LbaTest {
 public:
  AtaLbaTest(QyrDIF::CTarget* target, Diag::LbaSelector* selector, std::uint32_t options, std::uint32_t kind,
             const Diag::DataBuffer& write, const Diag::TestCallbackHandlers& handlers);

  bool readBlocks(std::uint64_t lba, std::uint32_t blocks, Diag::DataBuffer* buffer) override;
  bool verifyBlocks(std::uint64_t lba, std::uint32_t blocks) override;
  bool writeBlocks(std::uint64_t lba, std::uint32_t blocks, Diag::DataBuffer* buffer) override;
  bool seekBlocks(std::uint64_t lba, std::uint32_t blocks) override;

  // 1 (TFR28) or 2 (TFR48) once begun.
  std::uint32_t addressing() const { return addressing_; }

 protected:
  bool prepare(Reach& reach) override;

 private:
  enum class Op { Read, Write, Verify };
  bool transfer(Op op, std::uint64_t lba, std::uint32_t blocks, Diag::DataBuffer* buffer);

  QyrDIF::CAta* ata_;
  Diag::ATATestCallbackHandler* handler_;
  std::uint32_t addressing_ = 0;
};

}  // namespace _Diag
