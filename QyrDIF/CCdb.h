// A SCSI command descriptor block held as 16 bytes, with the knowledge of where
// the standard command groups keep their LBA and transfer length. The SCSI targets
// build every command through it; the command-history window decodes recorded
// CDBs with it.
//
// Field placement by length (multi-byte fields big-endian):
//   6   LBA 21 bits (low 5 bits of byte 1, bytes 2-3); length byte 4 (INQUIRY bytes 3-4)
//   10  LBA bytes 2-5; length bytes 7-8 (0xE0 and 0xE1: bytes 1-4)
//   12  LBA bytes 2-5; length bytes 6-9
//   16  LBA bytes 2-9; length bytes 10-13
// Values wider than their field are cut to it; callers that must not lose bits
// check first (fitsLba, fitsTransferLength).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace QyrDIF {

// READ BUFFER and WRITE BUFFER fields.
struct BufferRecord {
  std::uint32_t bufferId = 0;
  std::uint32_t mode = 0;
  std::uint32_t offset = 0;  // 24 bits
  std::uint32_t length = 0;  // 24 bits
};

class CCdb {
 public:
  // 6, 10, 12 or 16 by the opcode's group; 0 for group 3; 10 for 0xE0 and 0xE1;
  // 255 for groups 6 and 7 otherwise and for values above a byte.
  virtual std::uint32_t lengthForOpcode(std::uint32_t opcode) const;
  virtual ~CCdb() = default;

  explicit CCdb(std::uint8_t opcode = 0) { bytes_[0] = opcode; }
  explicit CCdb(std::span<const std::uint8_t, 16> bytes);

  virtual const std::array<std::uint8_t, 16>& getBytes() const { return bytes_; }
  // Indexes past byte 15 are ignored (read as 0).
  virtual void setByte(std::uint32_t index, std::uint8_t value);
  virtual std::uint8_t getByte(std::uint32_t index) const;
  virtual std::uint32_t length() const { return lengthForOpcode(opcode()); }
  virtual void setOpcode(std::uint8_t value) { bytes_[0] = value; }
  virtual std::uint8_t opcode() const { return bytes_[0]; }
  // Bytes the command moves: the transfer length itself, or for block transfers
  // blocks × block size (a 6-byte length of 0 means 256 blocks).
  virtual std::uint64_t transferBytes(std::uint32_t blockSize) const;
  virtual void setTransferLength(std::uint32_t value);
  virtual std::uint32_t transferLength() const;
  virtual std::uint64_t lba() const;
  virtual void setLba(std::uint64_t lba);
  virtual bool hasStandardLayout() const;
  virtual bool isBlockTransferOpcode(std::uint8_t opcode) const;
  virtual bool isBlockTransfer() const { return isBlockTransferOpcode(opcode()); }
  // Low 5 bits of byte 1 the mode, byte 2 the buffer id, bytes 3-5 the offset,
  // bytes 6-8 the length.
  virtual void setBufferFields(const BufferRecord& record);
  virtual void setBufferFieldsAgain(const BufferRecord& record) { setBufferFields(record); }

  // Whether the CDB's fields can carry the value without cutting it.
  bool fitsLba(std::uint64_t lba) const;
  bool fitsTransferLength(std::uint64_t value) const;

  // The field that the length places a value in, for decoders: {first byte, size};
  // size 0 when the length places none.
  struct Place {
    std::uint32_t first = 0;
    std::uint32_t size = 0;
  };
  Place lbaPlace() const;
  Place transferLengthPlace() const;

 private:
  std::uint64_t readField(Place place) const;
  void writeField(Place place, std::uint64_t value);

  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace QyrDIF
