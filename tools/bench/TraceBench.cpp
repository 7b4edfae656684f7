// The trace and dump parsers against reading their input once: the SPT dump
// extraction of a 64 MiB raw trace segment file and the quick parse of a 16 MiB
// drive dump, each timed beside one fread pass over the same file (the peer) in the
// same run. Prints the median times and their ratios; exits with 1 when a ratio
// passes 3.
//   zkv_trace_bench [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "instruments/LittleEndian.h"
#include "instruments/QEX.h"
#include "instruments/QuickDumpParser.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr double kLimit = 3.0;

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v));
  put16(b, static_cast<std::uint16_t>(v >> 16));
}
void element(Bytes& content, std::uint16_t id, const Bytes& body) {
  put16(content, id);
  put16(content, 1);
  put32(content, static_cast<std::uint32_t>(body.size()));
  content.insert(content.end(), body.begin(), body.end());
}

// A trigger capture frame of `entries` capture entries of 60 words in 256-byte
// blocks, the last one the end of capture, padded to whole 512-byte ring blocks.
Bytes frame(int entries, std::uint16_t previous) {
  constexpr std::uint16_t n = 256;
  constexpr std::uint16_t words = 60;
  const std::uint32_t span = (n + 4 * words + 15) / n;
  Bytes f(40 + entries * span * n);
  le::put32(&f[0], 0x09060119);
  le::put16(&f[8], 1);
  le::put16(&f[12], previous);
  le::put16(&f[18], n);
  le::put16(&f[28], static_cast<std::uint16_t>(span - 1));
  le::put16(&f[32], static_cast<std::uint16_t>(entries * span));
  for (int e = 0; e < entries; ++e) {
    std::uint8_t* entry = &f[40 + e * span * n];
    for (int w = 0; w < words; ++w) le::put32(entry + 4 * w, static_cast<std::uint32_t>(e * 1000 + w));
    std::uint8_t* d = entry + span * n - 16;
    le::put32(d + 8, e == 0 ? 0x7E000814 : e + 1 == entries ? 0x7E000804 : 0x7E000001);
    le::put16(d + 12, words);
    le::put16(d + 14, words);
  }
  f.resize((f.size() + 511) / 512 * 512);
  return f;
}

// A raw trace of 64 MiB: other elements first, then the drive information, a
// volatile capture, the finished-frame index and a ring of 8 frames; segments of
// 64 KiB.
void writeSegmentFile(const fs::path& path) {
  constexpr std::uint32_t kTotal = 64u << 20;
  constexpr std::uint32_t kSegment = 64u << 10;
  Bytes tail;
  element(tail, 32, Bytes(72, 0x5A));
  element(tail, 80, frame(40, 0));
  // Eight frames one after the other, each pointing back to the one before.
  const std::uint16_t frameBlocks = static_cast<std::uint16_t>(frame(20, 0).size() / 512);
  Bytes ring;
  for (int i = 0; i < 8; ++i) {
    const Bytes f = frame(20, frameBlocks);
    ring.insert(ring.end(), f.begin(), f.end());
  }
  Bytes index(512 + 24);
  le::put16(&index[512], 0xCDEF);
  le::put16(&index[514], 224);
  le::put16(&index[520], static_cast<std::uint16_t>(7 * frameBlocks));
  le::put16(&index[522], frameBlocks);
  le::put16(&index[524], 0);
  element(tail, 208, index);
  element(tail, 224, ring);

  Bytes content;
  content.reserve(kTotal);
  element(content, 0x63, Bytes(kTotal - 8 - tail.size(), 0x44));
  content.insert(content.end(), tail.begin(), tail.end());

  std::ofstream out(path, std::ios::binary);
  for (std::uint32_t at = 0, index = 0; at < kTotal; at += kSegment, ++index) {
    const std::uint32_t length = std::min(kSegment, kTotal - at);
    Bytes head{0x6C, 0x59, 0x1D, 0x7C};
    put16(head, 0x4242);
    put16(head, static_cast<std::uint16_t>(index));
    put32(head, 0);
    put32(head, kTotal);
    put32(head, length);
    Bytes foot;
    put32(foot, 0xC695D1C7);
    put16(foot, 0x4242);
    put16(foot, static_cast<std::uint16_t>(index));
    put32(foot, kTotal);
    put32(foot, length);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(&content[at]), length);
    out.write(reinterpret_cast<const char*>(foot.data()), static_cast<std::streamsize>(foot.size()));
  }
}

// A 16 MiB dump: the general drive information, the SRAM in parameters of 65,532
// bytes with a flash-code trigger and its record near the end, the end of dump.
void writeDumpFile(const fs::path& path) {
  constexpr std::uint32_t kSram = 16u << 20;
  Bytes sram(kSram);
  for (std::uint32_t i = 0; i < kSram; ++i) sram[i] = static_cast<std::uint8_t>(i * 37);
  le::put32(&sram[112], 0x40);
  const std::uint32_t marker = kSram - 4096;
  le::put32(&sram[marker], 0x5A6D7E8F);
  le::put32(&sram[marker + 4], kSram - 64);
  le::put32(&sram[marker + 8], 0);
  sram[kSram - 65] = 0x20;

  Bytes params;
  Bytes general(56);
  std::memcpy(general.data(), "Dump", 4);
  auto param = [&](std::uint8_t type, std::uint8_t revision, const std::uint8_t* data, std::uint16_t n) {
    params.push_back(type);
    params.push_back(revision);
    put16(params, n);
    params.insert(params.end(), data, data + n);
  };
  param(1, 1, general.data(), 56);
  for (std::uint32_t at = 0; at < kSram; at += 65532)
    param(4, 2, &sram[at], static_cast<std::uint16_t>(std::min<std::uint32_t>(65532, kSram - at)));
  param(3, 2, sram.data(), 4);
  const char end[16] = "END OF DUMP";
  param(255, 2, reinterpret_cast<const std::uint8_t*>(end), 16);
  Bytes file{1, 5, 0, 0};
  put32(file, static_cast<std::uint32_t>(params.size()));
  file.insert(file.end(), params.begin(), params.end());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
}

// The peer: one pass over the file with fread.
void readOnce(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  static std::vector<char> buffer(1 << 20);
  std::uint64_t sum = 0;
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) sum += static_cast<unsigned char>(buffer[n - 1]);
  std::fclose(f);
  if (sum == 1) std::puts("");  // keeps the loop
}

// Writes the dump files into the folder, as the plug-in does into the working folder.
class FolderDumps : public SptDumpSink {
 public:
  explicit FolderDumps(fs::path folder) : folder_(std::move(folder)) {}
  Outcome write(const std::string& name, std::span<const std::uint8_t> bytes) override {
    std::FILE* f = std::fopen((folder_ / name).c_str(), "wb");
    if (f == nullptr) return Outcome::kNotOpened;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written ? Outcome::kWritten : Outcome::kWriteFailed;
  }
  int files = 0;

 private:
  fs::path folder_;
};

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const zkvtest::ScratchFolder scratch("zkv-trace-bench");
  const fs::path segments = scratch / "segments.bin";
  const fs::path dump = scratch / "dump.bin";
  writeSegmentFile(segments);
  writeDumpFile(dump);

  int failures = 0;
  // The peer and the parser take turns, so that a busy machine slows both alike. The
  // dump files of each run go to a folder of their own, as new files: replacing a
  // file makes the file system write it out at once, which is not the parser's time.
  int runNumber = 0;
  fs::path out;
  auto compare = [&](const char* what, const fs::path& file, const std::function<bool()>& run) {
    readOnce(file);  // both from the page cache
    bool ok = true;
    std::vector<double> peer, own;
    for (int i = 0; i < repetitions; ++i) {
      out = scratch / ("out" + std::to_string(runNumber++));
      fs::create_directory(out);
      peer.push_back(seconds([&] { readOnce(file); }));
      own.push_back(seconds([&] { ok = run() && ok; }));
    }
    const double ratio = median(own) / median(peer);
    std::printf("%-32s %8.2f ms   fread once %8.2f ms   ratio %.2f (limit %.1f)%s\n", what, median(own) * 1e3,
                median(peer) * 1e3, ratio, kLimit, ok ? "" : "   FAILED RUN");
    if (ratio > kLimit || !ok) ++failures;
  };

  compare("ExtractPortDumps, 64 MiB", segments, [&] {
    FolderDumps sink(out);
    std::FILE* f = std::fopen(segments.c_str(), "rb");
    const SptExtraction result = QEX::extractPortDumps(f, "QEX_BENCH.qex", sink);
    std::fclose(f);
    return result.ok && result.dumpCount == 9;
  });
  compare("ESG_QParseDump, 16 MiB", dump, [&] {
    const QuickDumpParser::Result result = QuickDumpParser::parseFile(dump.string(), true, nullptr);
    return result.result == 0 && result.status.starts_with("Flash Code:");
  });
  return failures == 0 ? 0 : 1;
}
