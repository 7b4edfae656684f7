// Extraction of the SPT dumps from a raw trace segment file (QEX::extractPortDumps).
//
// 1. The segments are joined in index order into the trace content. Each segment i is
//    the first one with index i that a scan from the file start meets, skipping the
//    content of the others; one scan records the first segment of every index and
//    where the scan ended, which answers every such search. The joined content is
//    read in place from the segment file (no copy is made).
// 2. The drive and firmware information (element 32) goes into every dump file.
// 3. The trigger capture frames are collected: the volatile capture (element 80),
//    then the frames of the finished-frame ring (element 224) that the finished-frame
//    index (element 208) describes, newest first.
// 4. Each frame is converted into SPT dumps: its capture entries are appended to the
//    dump content, a trigger-information entry starts a new dump, and an
//    end-of-capture entry writes the last one.
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_map>

#include "instruments/LittleEndian.h"
#include "instruments/QEX.h"
#include "instruments/TextFormat.h"

namespace {

constexpr std::uint8_t kSegmentSignature[4] = {0x6C, 0x59, 0x1D, 0x7C};
constexpr std::uint32_t kFooterSignature = 0xC695D1C7;
constexpr std::size_t kSegmentHeader = 16;
constexpr std::size_t kSegmentFooter = 16;

constexpr std::uint16_t kDriveInfoId = 32;
constexpr std::uint16_t kVolatileCaptureId = 80;
constexpr std::uint16_t kFrameIndexId = 208;
constexpr std::uint16_t kFrameFileId = 224;
constexpr std::size_t kDriveInfoSize = 72;
constexpr std::size_t kIndexReserved = 512;
constexpr std::size_t kIndexEntrySize = 24;
constexpr std::uint16_t kIndexEntrySignature = 0xCDEF;
constexpr std::size_t kRingBlock = 512;

constexpr std::uint32_t kFrameSignature = 0x09060119;
constexpr std::size_t kFrameHeader = 24;
constexpr std::size_t kBufferHeader = 16;
constexpr std::size_t kFirstBlock = kFrameHeader + kBufferHeader;
constexpr std::size_t kDescriptorSize = 16;
constexpr std::uint32_t kTriggerInfo = 0x7E000814;
constexpr std::uint32_t kEndOfCapture = 0x7E000804;
constexpr std::size_t kCaptureEntryHeader = 24;

constexpr std::size_t kDumpHeader = 112;
constexpr std::uint32_t kDumpTrailer = 0x13F03260;

using Bytes = std::vector<std::uint8_t>;
// A step's failure text; none on success.
using Failure = std::optional<std::string>;

// The raw segment file, read through a window of up to a mebibyte.
class RawFile {
 public:
  RawFile(std::FILE* file, std::uint64_t size)
      : file_(file), size_(size), window_(static_cast<std::size_t>(std::min<std::uint64_t>(size, kWindow))) {}

  std::uint64_t size() const { return size_; }
  bool failed() const { return failed_; }

  // The bytes [at, at + n) for n up to the window's size; null when they pass the
  // end of the file or cannot be read.
  const std::uint8_t* bytes(std::uint64_t at, std::size_t n) {
    if (n > window_.size() || at > size_ || n > size_ - at) return nullptr;
    if (at < start_ || at + n > start_ + length_) {
      if (!load(at)) return nullptr;
    }
    return window_.data() + (at - start_);
  }

  // The offset of the first segment signature at or after `at`; false when there is
  // none before the end (or the file cannot be read: failed()).
  bool findSignature(std::uint64_t at, std::uint64_t& found) {
    while (at + sizeof kSegmentSignature <= size_) {
      if (at < start_ || at >= start_ + length_) {
        if (!load(at)) return false;
      }
      const std::uint8_t* base = window_.data() + (at - start_);
      const std::size_t available = static_cast<std::size_t>(start_ + length_ - at);
      const void* hit = std::memchr(base, kSegmentSignature[0], available);
      if (hit == nullptr) {
        at += available;
        continue;
      }
      const std::uint64_t candidate = at + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - base);
      const std::uint8_t* four = bytes(candidate, sizeof kSegmentSignature);
      if (four == nullptr) return false;
      if (std::memcmp(four, kSegmentSignature, sizeof kSegmentSignature) == 0) {
        found = candidate;
        return true;
      }
      at = candidate + 1;
    }
    return false;
  }

 private:
  static constexpr std::uint64_t kWindow = std::uint64_t{1} << 20;

  bool load(std::uint64_t at) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), size_ - at));
    length_ = 0;
    if (::fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0 || std::fread(window_.data(), 1, n, file_) != n) {
      failed_ = true;
      return false;
    }
    start_ = at;
    length_ = n;
    return true;
  }

  std::FILE* file_;
  std::uint64_t size_;
  Bytes window_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
  bool failed_ = false;
};

// ---------------------------------------------------------------------------------
// Step 1: the segments.

struct Segment {
  std::uint16_t session = 0;
  std::uint16_t index = 0;
  std::uint32_t total = 0;
  std::uint32_t length = 0;
  std::uint64_t content = 0;  // file offset of the content
  bool footerRead = false;
  std::uint8_t footer[kSegmentFooter] = {};
};

// What a scan from the file start for an index that no segment carries meets.
enum class ScanEnd { kEndOfFile, kShortHeader, kReadFailed };

struct SegmentScan {
  std::unordered_map<std::uint16_t, Segment> first;
  ScanEnd end = ScanEnd::kEndOfFile;
};

SegmentScan scanSegments(RawFile& raw) {
  SegmentScan scan;
  std::uint64_t at = 0;
  for (;;) {
    std::uint64_t signature = 0;
    if (!raw.findSignature(at, signature)) {
      scan.end = raw.failed() ? ScanEnd::kReadFailed : ScanEnd::kEndOfFile;
      return scan;
    }
    const std::uint8_t* h = raw.bytes(signature + sizeof kSegmentSignature, kSegmentHeader);
    if (h == nullptr) {
      scan.end = raw.failed() ? ScanEnd::kReadFailed : ScanEnd::kShortHeader;
      return scan;
    }
    Segment s;
    s.session = le::get16(h);
    s.index = le::get16(h + 2);
    s.total = le::get32(h + 8);
    s.length = le::get32(h + 12);
    s.content = signature + sizeof kSegmentSignature + kSegmentHeader;
    if (!scan.first.contains(s.index)) {
      if (const std::uint8_t* f = raw.bytes(s.content + s.length, kSegmentFooter); f != nullptr) {
        s.footerRead = true;
        std::memcpy(s.footer, f, kSegmentFooter);
      }
      scan.first.emplace(s.index, s);
    }
    at = s.content + s.length;
  }
}

// The trace content: the segments' contents in index order, read in place.
class TraceContent {
 public:
  explicit TraceContent(RawFile& raw) : raw_(raw) {}

  void add(std::uint64_t fileOffset, std::uint32_t length) {
    pieces_.push_back(Piece{size_, fileOffset, length});
    size_ += length;
  }
  std::uint64_t size() const { return size_; }

  // Copies [at, at + n); false when that passes the end or cannot be read.
  bool read(std::uint64_t at, std::uint8_t* out, std::uint64_t n) {
    if (at > size_ || n > size_ - at) return false;
    auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), at,
                                  [](std::uint64_t value, const Piece& p) { return value < p.start; });
    while (n > 0) {
      --piece;
      const std::uint64_t within = at - piece->start;
      std::uint64_t take = std::min<std::uint64_t>(n, piece->length - within);
      for (std::uint64_t done = 0; done < take;) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(take - done, kReadPart));
        const std::uint8_t* b = raw_.bytes(piece->file + within + done, part);
        if (b == nullptr) return false;
        std::memcpy(out, b, part);
        out += part;
        done += part;
      }
      at += take;
      n -= take;
      piece += 2;  // the next piece, stepped back at the loop's top
    }
    return true;
  }

 private:
  static constexpr std::uint64_t kReadPart = 64 * 1024;

  struct Piece {
    std::uint64_t start;  // in the content
    std::uint64_t file;
    std::uint32_t length;
  };

  RawFile& raw_;
  std::vector<Piece> pieces_;
  std::uint64_t size_ = 0;
};

Failure joinSegments(RawFile& raw, TraceContent& content) {
  const SegmentScan scan = scanSegments(raw);
  auto missing = [&](std::uint64_t i, std::uint64_t count) -> std::string {
    switch (scan.end) {
      case ScanEnd::kShortHeader:
        return textf("Searching file for seg Index %d.\nFailed reading trace segment header after signature\n",
                     static_cast<int>(i));
      case ScanEnd::kReadFailed:
        return textf("Fast forwarding raw trace seg file searching for %d\nCall to fseek/fgetc failed!!\n",
                     static_cast<int>(i));
      case ScanEnd::kEndOfFile: break;
    }
    if (i == 0) return "No trace segments found in input file\n";
    return textf("After processing %ld trace segments, no more found!\nExpected %ld total trace segments!!\n",
                 static_cast<long>(i), static_cast<long>(count));
  };

  const auto zero = scan.first.find(0);
  if (zero == scan.first.end()) return missing(0, 0);
  const std::uint16_t session = zero->second.session;
  const std::uint32_t total = zero->second.total;
  const std::uint32_t length = zero->second.length;
  if (total == 0 || length == 0) return textf("Unexpected zeros in trace segment header (%d)\n", 0);
  if (total < length) return textf("Trace content header inconsistency 1 (%d)\n", 0);
  const std::uint64_t count = (std::uint64_t{total} + length - 1) / length;
  const std::uint32_t lastLength = total % length != 0 ? total % length : length;

  // A segment index is 16 bits wide: the loop ends at the first index no segment has.
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto found = i <= 0xFFFF ? scan.first.find(static_cast<std::uint16_t>(i)) : scan.first.end();
    if (found == scan.first.end()) return missing(i, count);
    const Segment& s = found->second;
    const int n = static_cast<int>(i);
    if (s.session != session)
      return textf("Seg index %d has session ID 0x%04X, expected 0x%04X\n", n, unsigned{s.session}, unsigned{session});
    if (s.total != total) return textf("Inconsistent total trace content size in seg %d\n", n);
    const bool last = i + 1 == count;
    if (s.length != (last ? lastLength : length))
      return last ? textf("Inconsistent size for last trace seg (%d)\n", n)
                  : textf("Inconsistent size for non-last trace seg (%d)\n", n);
    if (s.content + s.length > raw.size()) return textf("Unexpected EOF processing trace content for seg %d\n", n);
    if (!s.footerRead) return textf("Error reading trace segment footer (%d)\n", n);
    if (le::get32(s.footer) != kFooterSignature || le::get16(s.footer + 4) != session ||
        le::get16(s.footer + 6) != s.index || le::get32(s.footer + 8) != total ||
        le::get32(s.footer + 12) != s.length)
      return textf("Garbled/missing trace segment footer (%d)\n", n);
    content.add(s.content, s.length);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------
// Steps 2 and 3: elements and frames.

struct Element {
  std::uint64_t data = 0;  // content offset of its bytes
  std::uint32_t length = 0;
};
enum class Search { kFound, kNotFound, kReadFailed };

// The first element {id, version, length, bytes} with this id and version. An
// element whose length passes the end of the content ends the search.
Search findElement(TraceContent& content, std::uint16_t id, std::uint16_t version, Element& out) {
  std::uint64_t at = 0;
  while (at <= content.size() && content.size() - at >= 8) {
    std::uint8_t header[8];
    if (!content.read(at, header, sizeof header)) return Search::kReadFailed;
    const std::uint32_t length = le::get32(header + 4);
    if (le::get16(header) == id && le::get16(header + 2) == version) {
      out = Element{at + 8, length};
      return Search::kFound;
    }
    at += 8 + std::uint64_t{length};
  }
  return Search::kNotFound;
}

struct Frames {
  std::vector<Bytes> frames;
  std::string notes;
};

// The frames of the finished-frame ring, newest first. The walk steps back by each
// frame's previous-frame offset; the blocks from the oldest frame to the current one
// bound it, so it takes at most as many steps as the ring has blocks.
Failure collectRingFrames(TraceContent& content, const Element& ring, std::uint16_t newest, std::uint16_t newestSize,
                          std::uint16_t oldest, bool wrapped, Frames& out) {
  const std::uint64_t blocks = ring.length / kRingBlock;
  std::uint64_t start = newest;
  std::uint64_t size = newestSize;
  for (std::uint64_t step = 0; step <= blocks; ++step) {
    if (start >= blocks || oldest >= blocks) return "In finished frame file, next frame start LBA too large\n";
    if (wrapped && size > blocks) return "In finished frame file, frame size overwraps file\n";
    if (!wrapped && start + size > blocks) return "In finished frame file, frame size too big when not wrapped\n";
    if (size == 0) return "Frame pre-read sanity check failed\n";

    // The ring's blocks must be there before the frame's room is taken.
    const std::uint64_t before = std::min(size, blocks - start);
    if (ring.data + (start + before) * kRingBlock > content.size())
      return "Error reading char from pre-wrap frame content\n";
    if (before < size && ring.data + (size - before) * kRingBlock > content.size())
      return "Error reading char from post-wrap frame content\n";
    Bytes frame;
    try {
      frame.resize(static_cast<std::size_t>(size * kRingBlock));
    } catch (const std::bad_alloc&) {
      return "Error writing to file with frame contents\n";
    }
    if (!content.read(ring.data + start * kRingBlock, frame.data(), before * kRingBlock))
      return "Error reading char from pre-wrap frame content\n";
    if (before < size && !content.read(ring.data, frame.data() + before * kRingBlock, (size - before) * kRingBlock))
      return "Error reading char from post-wrap frame content\n";
    if (le::get32(frame.data()) != kFrameSignature) return "Improper frame signature found in finished frame file\n";
    const std::uint16_t previous = le::get16(frame.data() + 12);
    out.notes += textf("(a trigger capture (%d) frame was found)\n", static_cast<int>(out.frames.size()));
    out.frames.push_back(std::move(frame));

    // Blocks between the oldest frame's start and this frame's.
    if (!wrapped && oldest > start) return "LBAOffsetOfPrefFrame increases in non-wrapped frame file\n";
    const std::uint64_t remaining = wrapped ? (start + blocks - oldest) % blocks : start - oldest;
    if (remaining == 0) return std::nullopt;
    if (!wrapped && previous > start) return "LBAOffsetOfPrefFrame increases in non-wrapped frame file\n";
    if (previous == 0 || previous > remaining) {
      out.notes += textf("(trig capt %d finished frame contained a partial frame)\n",
                         static_cast<int>(out.frames.size()));
      return std::nullopt;
    }
    start = (start + blocks - previous) % blocks;
    size = previous;
  }
  return std::nullopt;  // not reached: every step shortens the remaining blocks
}

Failure collectFrames(TraceContent& content, Frames& out) {
  auto number = [&] { return static_cast<int>(out.frames.size()); };
  Element element;
  switch (findElement(content, kVolatileCaptureId, 1, element)) {
    case Search::kReadFailed: return textf("Fatal error searching for volatile trigger capture %d\n", number());
    case Search::kNotFound: out.notes += textf("(volatile trig capt %d not found)\n", number()); break;
    case Search::kFound: {
      out.notes += textf("(volatile trig capt %d found)\n", number());
      if (element.data + element.length > content.size())
        return textf("unexpected EOF reading vol trig capt %d\n", number());
      Bytes frame;
      try {
        frame.resize(element.length);
      } catch (const std::bad_alloc&) {
        return textf("Couldn't open temp file for vol trig capt %d\n", number());
      }
      if (!content.read(element.data, frame.data(), frame.size()))
        return textf("unexpected EOF reading vol trig capt %d\n", number());
      out.frames.push_back(std::move(frame));
      break;
    }
  }

  switch (findElement(content, kFrameIndexId, 1, element)) {
    case Search::kReadFailed: return "Fatal error searching for finished frame index file\n";
    case Search::kNotFound: out.notes += "(finished frame index file not found)\n"; return std::nullopt;
    case Search::kFound: break;
  }
  if (element.length < kIndexReserved) return "fseek() past index file reserved bytes failed\n";
  const std::uint64_t indexEnd = element.data + element.length;
  std::uint64_t at = element.data + kIndexReserved;
  std::uint8_t entry[kIndexEntrySize];
  for (;;) {
    if (indexEnd - at < kIndexEntrySize || !content.read(at, entry, kIndexEntrySize) ||
        le::get16(entry) != kIndexEntrySignature)
      return textf("Finished Frame File header not found for trig capt %d\n", number());
    at += kIndexEntrySize;
    if (le::get16(entry + 2) == kFrameFileId) break;
    const std::uint64_t records = std::uint64_t{le::get16(entry + 6)} * 16;
    if (indexEnd - at < records) return "Seeking in finished frame index file failed\n";
    at += records;
  }

  Element ring;
  switch (findElement(content, kFrameFileId, 1, ring)) {
    case Search::kReadFailed: return textf("Fatal error searching for finished frame file for trig capt %d\n", number());
    case Search::kNotFound:
      out.notes += textf("(trig capt %d finished frames not found)\n", number());
      return std::nullopt;
    case Search::kFound: break;
  }
  return collectRingFrames(content, ring, le::get16(entry + 8), le::get16(entry + 10), le::get16(entry + 12),
                           entry[14] != 0, out);
}

// ---------------------------------------------------------------------------------
// Step 4: frames into SPT dumps.

class DumpWriter {
 public:
  DumpWriter(const std::string& traceName, const std::uint8_t (&driveInfo)[kDriveInfoSize], SptDumpSink& sink)
      : traceName_(traceName), driveInfo_(driveInfo), sink_(sink) {}

  int number() const { return number_; }
  int written() const { return written_; }

  // Writes the content as dump file number() with the trigger words; false when its
  // bytes could not be written. Once a file could not be opened no more are made.
  bool write(const Bytes& content, std::uint32_t trigger0, std::uint32_t trigger1) {
    const std::uint32_t c = static_cast<std::uint32_t>(content.size());
    Bytes file(kDumpHeader + content.size() + 4);
    std::uint8_t* p = file.data();
    le::put16(p + 0, 30);
    le::put16(p + 2, 30);
    le::put32(p + 4, c + 108);
    le::put32(p + 8, 0x06230F31);
    le::put32(p + 12, 0);
    le::put32(p + 16, 2);
    le::put32(p + 20, c + 88);
    le::put16(p + 24, 32);
    le::put16(p + 26, 1);
    le::put32(p + 28, kDriveInfoSize);
    std::memcpy(p + 32, driveInfo_, kDriveInfoSize);
    le::put32(p + 32 + 14 * 4, trigger0);
    le::put32(p + 32 + 15 * 4, trigger1);
    le::put16(p + 104, 72);
    le::put16(p + 106, 1);
    le::put32(p + 108, c);
    if (!content.empty()) std::memcpy(p + kDumpHeader, content.data(), content.size());
    le::put32(p + kDumpHeader + content.size(), kDumpTrailer);

    if (!stopped_) {
      switch (sink_.write(textf("%s%d", traceName_.c_str(), number_), file)) {
        case SptDumpSink::Outcome::kWritten: ++written_; break;
        case SptDumpSink::Outcome::kNotOpened: stopped_ = true; break;
        case SptDumpSink::Outcome::kWriteFailed: return false;
      }
    }
    ++number_;
    return true;
  }

 private:
  const std::string& traceName_;
  const std::uint8_t (&driveInfo_)[kDriveInfoSize];
  SptDumpSink& sink_;
  int number_ = 0;
  int written_ = 0;
  bool stopped_ = false;
};

// Blocks an entry of w payload words spans: the payload, then its descriptor.
std::uint64_t entryBlocks(std::uint64_t n, std::uint64_t words) { return (n + 4 * words + 15) / n; }

Failure convertFrame(std::span<const std::uint8_t> frame, DumpWriter& dumps) {
  if (frame.size() < kFrameHeader) return "Couldn't read frame header in frame being converted to SPT dumps\n";
  const std::uint8_t* h = frame.data();
  const std::uint64_t n = le::get16(h + 18);
  if (le::get32(h) != kFrameSignature || le::get16(h + 8) != 1 || n < 16 || n > 511 || n % 4 != 0)
    return "Frame is supposedly a trigger capture frame.\nHowever, it doesn't look like one\n";
  if (frame.size() < kFirstBlock) return "Couldn't read buffer header after frame header\n";
  const std::uint16_t firstEntry = le::get16(h + kFrameHeader + 4);
  std::uint64_t blocks = le::get16(h + kFrameHeader + 8);
  if (blocks == 0 || firstEntry == 0xFFFF) return std::nullopt;
  if (frame.size() < kFirstBlock + blocks * n) {
    if (kFirstBlock + blocks * n - frame.size() > 16) return "Number of physical blocks indicated exceeds bytes in frame\n";
    --blocks;
  }

  Bytes content;
  std::uint32_t trigger0 = 0;
  std::uint32_t trigger1 = 0;
  std::uint32_t lastType = 0;
  std::uint64_t start = 0;
  std::uint64_t span = std::uint64_t{firstEntry} + 1;
  try {
    while (start + span <= blocks) {
      const std::uint8_t* entry = frame.data() + kFirstBlock + start * n;
      const std::uint8_t* descriptor = entry + span * n - kDescriptorSize;
      const std::uint64_t words = le::get16(descriptor + 12);
      if (span != entryBlocks(n, words))
        return textf("inconsistent information in descriptor (block 0x%08lX)\n", static_cast<unsigned long>(start));
      lastType = le::get32(descriptor + 8);
      if (lastType == kTriggerInfo) {
        if (!content.empty() && !dumps.write(content, trigger0, trigger1))
          return "Failure flushing SPT segment (saw trigger info entry)\n";
        content.clear();
        trigger0 = le::get32(descriptor);
        trigger1 = le::get32(descriptor + 4);
      }
      const std::uint64_t payload = 4 * words;
      const bool headed = words >= 6 && le::get64(entry + 16) / 4 + 6 == words;
      if (!headed) {
        std::uint8_t header[kCaptureEntryHeader] = {0, 1};
        le::put16(header + 2, 1024);
        le::put32(header + 4, le::get32(entry + 4));
        le::put32(header + 8, 0xFFFFFF00);
        le::put32(header + 12, 0);
        le::put64(header + 16, payload);
        content.insert(content.end(), header, header + kCaptureEntryHeader);
      }
      content.insert(content.end(), entry, entry + payload);
      start += span;
      span = entryBlocks(n, le::get16(descriptor + 14));
    }
  } catch (const std::bad_alloc&) {
    return "failure writing temporary trig capt trace content file\n";
  }
  if (lastType == kEndOfCapture) {
    if (!dumps.write(content, trigger0, trigger1)) return "Failure flushing SPT segment (reached end of frame)\n";
    return std::nullopt;
  }
  if (content.empty()) return std::nullopt;
  return "Failure flushing SPT segment (reached end of frame)\n";
}

std::int64_t fileSize(std::FILE* file) {
  if (::fseeko(file, 0, SEEK_END) != 0) return -1;
  return ::ftello(file);
}

}  // namespace

SptExtraction QEX::extractPortDumps(std::FILE* segments, const std::string& traceName, SptDumpSink& sink) {
  SptExtraction result;
  const std::int64_t size = segments != nullptr ? fileSize(segments) : -1;
  if (size < 0) {
    result.failure = "Serial Port Dump Extraction: Couldn't create TmpFile 1\n";
    return result;
  }
  RawFile raw(segments, static_cast<std::uint64_t>(size));
  TraceContent content(raw);
  if (Failure f = joinSegments(raw, content)) {
    result.failure = "Serial Port Dump Extraction Error Removing Seg Hdrs/Footers:\n" + *f;
    return result;
  }

  Element info;
  std::uint8_t driveInfo[kDriveInfoSize] = {};
  if (findElement(content, kDriveInfoId, 1, info) != Search::kFound || info.length < kDriveInfoSize ||
      !content.read(info.data, driveInfo, kDriveInfoSize)) {
    result.failure = "Serial Port Dump Extraction:  No drive/fw info in retrieved trace\n";
    return result;
  }

  Frames frames;
  const Failure collected = collectFrames(content, frames);
  result.notes = "Notes on search for trigger captures:\n" + frames.notes + "Notes on trigger capture trace frames:\n";
  if (collected) {
    result.failure = "Serial Port Dump Extraction:  Finding Trigger Captures:\n" + *collected;
    return result;
  }

  DumpWriter dumps(traceName, driveInfo, sink);
  for (std::size_t i = 0; i < frames.frames.size(); ++i) {
    if (Failure f = convertFrame(frames.frames[i], dumps)) {
      result.failure = textf("Serial Port Dump Extraction: Trig Capt %d Dump Number %d:\n%s", static_cast<int>(i),
                             dumps.number(), f->c_str());
      result.dumpCount = dumps.written();
      return result;
    }
  }
  result.ok = true;
  result.dumpCount = dumps.written();
  return result;
}
