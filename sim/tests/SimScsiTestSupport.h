// What the simulated SCSI disk's tests share: a lab of scsi drives and commands
// sent straight to a drive.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/LabReader.h"
#include "sim/SimScsiDisk.h"

namespace simscsi {

namespace fs = std::filesystem;
using namespace sim;
using Bytes = std::vector<std::uint8_t>;

// Runs raw command blocks against a simulated disk and keeps each answer together with its data
// buffer, so a test can check status, sense and bytes directly. A drive list in JSON becomes a lab
// with one adapter, a drive of that lab makes the disk, and the three senders differ in data
// direction. The sense readers work on the answer of the command just sent, and expectCheck goes
// through them.
inline std::shared_ptr<const LabModel> labOf(const std::string& drives) {
  const std::string text = R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "name": "HBA", "drives": [)" + drives + "]}]}";
  LabReadResult result = readLabText(text, "lab.json", fs::temp_directory_path());
  EXPECT_TRUE(result.lab) << result.error.where << ": " << result.error.problem;
  return result.lab ? std::make_shared<const LabModel>(std::move(*result.lab)) : nullptr;
}

// The reference points into the lab, so the lab must not be null and must stay alive while the
// reference is used.
inline const LabDrive& firstDrive(const std::shared_ptr<const LabModel>& lab) { return lab->adapters.at(0).drives.at(0); }

struct Result {
  ScsiAnswer answer;
  Bytes data;
  // The mask drops bit 0 (current or deferred) and bit 7, so 0x72 and 0x73 count as descriptor
  // format and 0xF0 as fixed.
  bool descriptor() const { return (answer.sense[0] & 0x7E) == 0x72; }
  std::uint8_t key() const { return answer.senseLength != 0 ? answer.sense[descriptor() ? 1 : 2] & 0x0F : 0; }
  std::uint8_t asc() const { return answer.sense[descriptor() ? 2 : 12]; }
  std::uint8_t ascq() const { return answer.sense[descriptor() ? 3 : 13]; }
  Bytes received() const { return Bytes(data.begin(), data.begin() + answer.transferred); }
};

inline Result dataIn(SimScsiDisk& disk, const Bytes& cdb, std::size_t length, std::uint32_t timeoutMs = 15000) {
  Result result;
  // The filler makes bytes the disk did not write differ from zeros it did write.
  result.data.assign(length, 0xEE);
  ScsiCommand command{cdb, DataDirection::FromDevice, result.data, timeoutMs};
  result.answer = disk.execute(command);
  return result;
}

inline Result dataOut(SimScsiDisk& disk, const Bytes& cdb, Bytes data) {
  Result result;
  result.data = std::move(data);
  ScsiCommand command{cdb, DataDirection::ToDevice, result.data, 15000};
  result.answer = disk.execute(command);
  return result;
}

inline Result noData(SimScsiDisk& disk, const Bytes& cdb, std::uint32_t timeoutMs = 15000) {
  Result result;
  ScsiCommand command{cdb, DataDirection::None, {}, timeoutMs};
  result.answer = disk.execute(command);
  return result;
}

inline void expectCheck(const Result& r, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, const char* what) {
  EXPECT_EQ(r.answer.status, 0x02) << what;
  EXPECT_EQ(r.key(), key) << what;
  EXPECT_EQ(r.asc(), asc) << what;
  EXPECT_EQ(r.ascq(), ascq) << what;
}

// Block address and count go in big-endian: LBA 250 gives 0, 0, 0, 250 in bytes 2 to 5.
inline Bytes read10(std::uint32_t lba, std::uint16_t blocks) {
  return {0x28, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
          static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
          static_cast<std::uint8_t>(blocks >> 8), static_cast<std::uint8_t>(blocks), 0};
}

inline Bytes write10(std::uint32_t lba, std::uint16_t blocks) {
  Bytes cdb = read10(lba, blocks);
  cdb[0] = 0x2A;
  return cdb;
}

// 13 is odd, so the bytes repeat after 256 places; seed 3 starts 3, 16, 29.
inline Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
  return bytes;
}

}  // namespace simscsi
