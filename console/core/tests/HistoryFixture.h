// The command-history records of the fixture generator (newest first, each with a
// label), and a history filled with them the way the transports fill one: from
// driver I/O blocks, oldest first.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "QyrDIF/CCommandHistory.h"
#include "platform/DriverIoBlock.h"

namespace history_fixture {

// Counter ticks per second of the fixture's stamps.
inline constexpr std::uint64_t kFrequency = 1'000'000'000;

struct Records {
  std::vector<CommandHistoryRecord> records;  // newest first
  std::map<std::string, std::size_t> positions;

  // The snapshot position of the labelled record.
  std::size_t at(const std::string& label) const {
    const auto it = positions.find(label);
    if (it == positions.end()) throw std::out_of_range("no fixture record " + label);
    return it->second;
  }
};

inline Records load() {
  Records out;
  const std::string folder = ZKV_HISTORY_RECORDS;
  std::ifstream bin(folder + "/history_records.bin", std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>()};
  if (bytes.empty() || bytes.size() % sizeof(CommandHistoryRecord) != 0)
    throw std::runtime_error("bad fixture file " + folder + "/history_records.bin");
  out.records.resize(bytes.size() / sizeof(CommandHistoryRecord));
  std::memcpy(out.records.data(), bytes.data(), bytes.size());
  std::ifstream idx(folder + "/history_records.idx");
  std::size_t position = 0;
  std::string label;
  while (idx >> position >> label) out.positions[label] = position;
  return out;
}

// The driver I/O block the record was copied from (what the history keeps of it).
inline DriverIoBlock blockOf(const CommandHistoryRecord& record) {
  DriverIoBlock block;
  block.setSize(io_block::kBlockBytes);
  block.setVersion(io_block::kBlockVersion);
  block.setRequestKind(record.requestKind);
  std::memcpy(block.bytes.data() + 12, record.request, sizeof record.request);
  std::memcpy(block.bytes.data() + 52, record.reply, sizeof record.reply);
  block.setIssueTime(0);
  block.setCompletionTime(record.elapsedTicks);
  return block;
}

// Appends the records oldest first, so the history's snapshot lists them as given.
inline void fill(CCommandHistory& history, const std::vector<CommandHistoryRecord>& records) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) history.append(blockOf(*it).all(), it->submitTime);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string goldenPath(const std::string& name) { return std::string(ZKV_HISTORY_GOLDEN) + "/" + name; }

}  // namespace history_fixture
