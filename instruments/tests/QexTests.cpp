// The Qex trace work against the generated fixtures (tools/fixtures/make_qex.py):
// every image case through the lexicon and GetToCTraceData's file arithmetic, every
// segment file through the SPT dump extraction; and the packets and status values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "instruments/QEX.h"
#include "instruments/QexLexicon.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Built from the source directory, so the tests find their fixtures wherever they are started.
const fs::path kFixtures = fs::path(ZKV_SOURCE_DIR) / "instruments" / "tests" / "fixtures" / "qex";

// A file that can't be opened gives an empty vector and no error, so a missing fixture shows only
// in the checks that follow.
Bytes readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A missing or malformed file throws here and fails the test that asked for it.
json readJson(const std::string& name) {
  std::ifstream in(kFixtures / name);
  return json::parse(in);
}

// Two lower-case digits a byte, high half first, so 0xA5 becomes "a5". This is the form the
// fixtures store, and a mismatch prints readably.
std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// unique_ptr doesn't call its deleter on null, so a failed fopen needs no extra check at the
// close.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The directory itself is the list of cases, so a new fixture is picked up without a change here.
// With the prefix "image_", image_basic.json gives the case "basic".
std::vector<std::string> casesWithPrefix(const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kFixtures)) {
    const std::string name = entry.path().filename().string();
    // Only the .json is taken, since the .bin beside it would name the same case twice.
    if (name.starts_with(prefix) && entry.path().extension() == ".json")
      names.push_back(entry.path().stem().string().substr(prefix.size()));
  }
  // Directory order is unspecified; sorting keeps the cases in the same order from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------------

class QexImage : public testing::TestWithParam<std::string> {};

// The fixture says what is checked: a key that is absent skips its part, so an invalid image need
// give no more than its status.
TEST_P(QexImage, LexiconAndTraceDataAsGenerated) {
  const json expected = readJson("image_" + GetParam() + ".json");
  const QexLexicon lexicon(readBytes(kFixtures / ("image_" + GetParam() + ".bin")));
  EXPECT_EQ(lexicon.validity(), expected["status"].get<std::uint32_t>());
  if (expected.contains("entries")) {
    EXPECT_EQ(lexicon.entryCount(), expected["entries"].get<std::uint32_t>());
  }
  if (expected.contains("toc")) {
    for (std::uint32_t i = 0; i < expected["toc"].size(); ++i) {
      const auto entry = lexicon.entryBytes(i);
      ASSERT_TRUE(entry) << i;
      EXPECT_EQ(hex(Bytes(entry->begin(), entry->end())), expected["toc"][i].get<std::string>()) << i;
    }
    // The index just past the last entry must give nothing, not bytes from beyond the table.
    EXPECT_FALSE(lexicon.entryBytes(static_cast<std::uint32_t>(expected["toc"].size())));
  }
  if (expected.contains("identifier")) {
    const auto identifier = lexicon.driveIdentifier();
    // A null in the fixture isn't the same as a missing key: it requires that the lexicon finds no
    // identifier.
    if (expected["identifier"].is_null()) {
      EXPECT_FALSE(identifier);
    } else {
      ASSERT_TRUE(identifier);
      EXPECT_EQ(*identifier, expected["identifier"].get<std::string>());
      EXPECT_EQ(QEX::traceFileName(*identifier), expected["fileName"].get<std::string>());
    }
  }
  if (!expected.contains("reads")) return;
  // Without a trace file the reads still run with a null stream, and the fixture holds the status
  // expected then.
  File trace(expected.contains("trace") ? std::fopen((kFixtures / expected["trace"].get<std::string>()).c_str(), "rb")
                                        : nullptr);
  // The keys are the table indices as text. One stream serves them in turn, so its position
  // carries over from read to read.
  for (const auto& [index, read] : expected["reads"].items()) {
    const QEX::TraceData data = QEX::readTraceData(lexicon, static_cast<std::uint32_t>(std::stoul(index)), trace.get());
    EXPECT_EQ(data.status, read["status"].get<std::uint32_t>()) << "index " << index;
    // A failed read must hand back no partial data, and the fixture needs no size or bytes for it.
    if (data.status != QEX_OK) {
      EXPECT_TRUE(data.buffer.empty());
      continue;
    }
    EXPECT_EQ(data.buffer.size(), read["size"].get<std::size_t>()) << "index " << index;
    EXPECT_EQ(hex(data.buffer), read["bytes"].get<std::string>()) << "index " << index;
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, QexImage, testing::ValuesIn(casesWithPrefix("image_")));

// The caller's buffer is overwritten and then given up before the lexicon is asked, so a lexicon
// that only pointed into it would give wrong answers.
TEST(QexLexicon, AnImageIsItsOwnCopy) {
  Bytes buffer = readBytes(kFixtures / "image_basic.bin");
  const QexLexicon lexicon(buffer);
  std::fill(buffer.begin(), buffer.end(), 0);
  buffer.clear();
  buffer.shrink_to_fit();
  EXPECT_EQ(lexicon.validity(), QEX_OK);
  EXPECT_TRUE(lexicon.driveIdentifier());
}

TEST(QexLexicon, BuffersTooShortForTheSizeFieldAreInvalid) {
  // The image is filled with 0xFF, so its length and not a zero content is what makes it invalid.
  for (std::size_t n : {0, 1, 11}) EXPECT_EQ(QexLexicon(Bytes(n, 0xFF)).validity(), QEX_INVALID_IMAGE) << n;
}

// The value is (byte 8 & 0x7F) in bits 0-7, (byte 9 & 0x0F) in bits 8-15, and bytes 10 and 11 in
// bits 16-31. So 0x34, 0x12 gives 0x1234 << 16, and of 0x80, 0xF0, 0x01, 0x00 only the 0x01
// remains, as 0x00010000.
TEST(QexLexicon, StatusValueTakesItsBits) {
  struct Case {
    std::uint8_t b8, b9, b10, b11;
    std::uint32_t value;
  };
  const Case cases[] = {
      {0x7F, 0x0F, 0x00, 0x00, 0x0F7F},
      {0xFF, 0xFF, 0x00, 0x00, 0x0F7F},  // bit 7 of byte 8, bits 4-7 of byte 9 are not part of it
      {0x00, 0x00, 0x34, 0x12, 0x12340000},
      {0x80, 0xF0, 0x01, 0x00, 0x00010000},
  };
  for (const Case& c : cases) {
    std::uint8_t block[12] = {};
    block[8] = c.b8;
    block[9] = c.b9;
    block[10] = c.b10;
    block[11] = c.b11;
    EXPECT_EQ(QexLexicon::statusValue(std::span<const std::uint8_t, 12>(block)), c.value);
  }
}

// Byte 12 takes `last` as 0x20, `hs` as 0x40 and `pdr` as 0x80, and keeps its low five bits: 0x0A
// with `hs` becomes 0x4A. The top three are cleared first, so flags from an earlier use of the
// packet don't linger.
TEST(QexPacket, RetrieveTraceFieldsAndFlags) {
  struct Case {
    bool last, pdr, hs;
    std::uint8_t before, after;
  };
  const Case cases[] = {
      {false, false, false, 0xFF, 0x1F},  // bits 5-7 cleared, 0-4 kept
      {true, false, false, 0x00, 0x20},
      {false, false, true, 0x0A, 0x4A},
      {false, true, false, 0x00, 0x80},
      {true, true, true, 0x1F, 0xFF},
  };
  for (const Case& c : cases) {
    std::uint8_t packet[QEX::kPacketSize];
    // The filling shows which bytes the builder leaves alone: 13 to 15 must still be 0xEE
    // afterwards.
    std::fill(std::begin(packet), std::end(packet), 0xEE);
    packet[12] = c.before;
    QEX::buildRetrieveTrace(packet, 4096, QEX::kAllTraceAllocation, c.last, c.pdr, c.hs);
    // The two numbers are stored low byte first: 4096 is 0x1000 and becomes 00 10 00 00 at byte
    // 16, and the allocation 0x00500000 becomes 00 00 50 00 at byte 20.
    const Bytes expected = {6, 0, 6, 0, 24, 0, 0, 0, 2, 0, 1, 0, c.after, 0xEE, 0xEE, 0xEE,
                            0x00, 0x10, 0, 0, 0x00, 0x00, 0x50, 0x00};
    EXPECT_EQ(Bytes(std::begin(packet), std::end(packet)), expected);
  }
}

// ---------------------------------------------------------------------------------

// Keeps what the extraction writes; refuses to open after `openLimit` files, or
// fails the write of file number `failAt`.
class KeptDumps : public SptDumpSink {
 public:
  // Calls are counted from 1 and before the outcome is chosen, so a refused or failed file counts
  // too but isn't kept in `files`.
  Outcome write(const std::string& name, std::span<const std::uint8_t> bytes) override {
    ++calls;
    if (calls > openLimit) return Outcome::kNotOpened;
    if (calls == failAt) return Outcome::kWriteFailed;
    files.emplace_back(name, Bytes(bytes.begin(), bytes.end()));
    return Outcome::kWritten;
  }
  std::vector<std::pair<std::string, Bytes>> files;
  int calls = 0;
  // By default neither limit acts: the first is too high to be reached, and 0 in failAt matches no
  // call because the count starts at 1.
  int openLimit = 1 << 30;
  int failAt = 0;
};

const std::string kTraceName = "QEX_ZKV-DRV1SN_00042.qex";

// The stream is closed on return, so the result and the sink must hold their own data. A fixture
// that can't be opened arrives as a null stream and comes back as a failure.
SptExtraction extract(const std::string& file, KeptDumps& sink) {
  File in(std::fopen((kFixtures / file).c_str(), "rb"));
  return QEX::extractPortDumps(in.get(), kTraceName, sink);
}

class QexSegments : public testing::TestWithParam<std::string> {};

// The bytes and names given to the sink are compared, not only the result, so a dump cut at the
// wrong place is caught even when the counts agree.
TEST_P(QexSegments, ExtractionAsGenerated) {
  const json expected = readJson("seg_" + GetParam() + ".json");
  KeptDumps sink;
  const SptExtraction result = extract("seg_" + GetParam() + ".bin", sink);
  EXPECT_EQ(result.ok, expected["ok"].get<bool>());
  EXPECT_EQ(result.failure, expected["failure"].get<std::string>());
  // A null leaves the notes unchecked for that case.
  if (!expected["notes"].is_null()) {
    EXPECT_EQ(result.notes, expected["notes"].get<std::string>());
  }
  EXPECT_EQ(result.dumpCount, expected["dumpCount"].get<int>());
  // This has to stop the test on a mismatch, since the loop uses the same index for both lists.
  ASSERT_EQ(sink.files.size(), expected["dumps"].size());
  for (std::size_t i = 0; i < sink.files.size(); ++i) {
    // The dump's number from 0 is put straight after the trace's full name, so the first is
    // QEX_ZKV-DRV1SN_00042.qex0.
    EXPECT_EQ(sink.files[i].first, kTraceName + std::to_string(i));
    EXPECT_EQ(hex(sink.files[i].second), hex(readBytes(kFixtures / expected["dumps"][i].get<std::string>())))
        << "dump " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, QexSegments, testing::ValuesIn(casesWithPrefix("seg_")));

// Checks the fixture itself: 10,000 bytes in segments of 4096 leave 10,000 - 2 * 4096 = 1808 for
// the last, so the extraction is known to meet a short one.
TEST(QexExtraction, ThreeSegmentsTheLastOf1808Bytes) {
  const Bytes file = readBytes(kFixtures / "seg_basic.bin");
  // The generator wrote segments 1, 0, 2 of a 10,000-byte content; the lengths are
  // in each header at offset 16 after the signature.
  std::map<int, std::uint32_t> lengths;
  // The bound keeps the length field, bytes 16 to 19 from the signature, inside the file.
  for (std::size_t at = 0; at + 20 <= file.size(); ++at) {
    if (file[at] != 0x6C || file[at + 1] != 0x59 || file[at + 2] != 0x1D || file[at + 3] != 0x7C) continue;
    const int index = file[at + 6] | (file[at + 7] << 8);
    // The first header found for an index counts; later ones with the same index are passed over.
    if (!lengths.contains(index))
      lengths[index] = file[at + 16] | (file[at + 17] << 8) | (file[at + 18] << 16) | (file[at + 19] << 24);
  }
  // The map sorts by index, so the order of the segments in the file doesn't matter here.
  EXPECT_EQ(lengths, (std::map<int, std::uint32_t>{{0, 4096}, {1, 4096}, {2, 1808}}));
  KeptDumps sink;
  EXPECT_TRUE(extract("seg_basic.bin", sink).ok);
}

// The first two dumps are kept and counted, and the third is refused. That is no failure of the
// extraction, so a caller learns of it from the dump count and not from `ok`.
TEST(QexExtraction, AFileThatCannotBeOpenedStopsTheDumpsButNotTheExtraction) {
  KeptDumps sink;
  sink.openLimit = 2;
  const SptExtraction result = extract("seg_basic.bin", sink);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.dumpCount, 2);
  EXPECT_EQ(sink.files.size(), 2u);
  EXPECT_EQ(sink.calls, 3);  // no further file is tried
}

// Unlike a file that can't be opened, a failed write ends the extraction with an error. The second
// write fails and the text calls it Dump Number 1, as dumps are numbered from 0; only the first
// one counts as made.
TEST(QexExtraction, AFailedWriteIsTheFailureOfItsFrame) {
  KeptDumps sink;
  sink.failAt = 2;  // the volatile capture's end-of-capture dump
  const SptExtraction result = extract("seg_basic.bin", sink);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure,
            "Serial Port Dump Extraction: Trig Capt 0 Dump Number 1:\n"
            "Failure flushing SPT segment (reached end of frame)\n");
  EXPECT_EQ(result.dumpCount, 1);
}

// A null stream has to be caught before anything is read from it, and it comes back as a failure
// text rather than a crash.
TEST(QexExtraction, NoStreamIsAFailure) {
  KeptDumps sink;
  EXPECT_EQ(QEX::extractPortDumps(nullptr, kTraceName, sink).failure,
            "Serial Port Dump Extraction: Couldn't create TmpFile 1\n");
}

}  // namespace
