/*
 * Produces the data that writes carry and that reads are checked against. xfermode and xfermode2
 * store a mode number in the thread's record and build the 16-row pattern it needs;
 * prepare_write_pattern and check_read_pattern later take the mode from the element and fill the
 * bytes through the shared generateMode. Generated bytes depend only on the LBA, the block size
 * and the stored pattern, so a read can be checked without a record of what was written. A pattern
 * keeps the block size it was made for, and it must exist before a command in its mode is prepared
 * or checked.
 */
#include "OpenPVN/pvn_xfer.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "OpenPVN/CMTTable.h"
#include "OpenPVN/pvn_buffers.h"
#include "OpenPVN/pvn_cmdtab.h"
#include "OpenPVN/pvn_info.h"
#include "OpenPVN/pvn_log.h"
#include "OpenPVN/pvn_registry.h"
#include "OpenPVN/pvn_trace.h"
#include "engine/Random.h"

namespace {

using OpenPVN::RandomKind;

constexpr std::uint32_t kPatternRows = 16;

// The order matters: a mode's number is its index in kModeNames, and smallestBlock takes the modes
// from CKDRW upward as those that generate data. DMARW and DMAHC stand below it and accept a block
// size of 0.
enum Mode : std::uint32_t {
  DMARW, DMAHC, CKDRW, CKDHC, RNDRW, RNDHC, RNDRSD, RNDCKDRSD, INCHC, INCRW, MODE_COUNT
};

constexpr const char* kModeNames[MODE_COUNT] = {"dmarw", "dmahc",  "ckdrw",     "ckdhc", "rndrw",
                                                "rndhc", "rndrsd", "rndckdrsd", "inchc", "incrw"};

// The mode of a name (either case); MODE_COUNT for none.
std::uint32_t modeOf(const char* name) {
  for (std::uint32_t mode = 0; mode < MODE_COUNT; ++mode)
    if (::strcasecmp(name, kModeNames[mode]) == 0) return mode;
  return MODE_COUNT;
}

// The smallest block size a mode's data need: check data and the patterns need a
// byte per block, a self-seeded row reads its seed from bytes 4-7.
std::uint32_t smallestBlock(std::uint32_t mode) {
  if (mode == RNDRSD) return 8;
  return mode >= CKDRW ? 1 : 0;
}

// Generates the pattern of a mode when the record does not hold it already: 0, or 2
// after the report of a failed allocation.
std::int16_t generateFor(PVNTestInfo& info, std::uint32_t mode, std::uint32_t parm) {
  XferPattern* pattern = nullptr;
  std::uint32_t seed = parm;
  RandomKind kind = RandomKind::Plain;
  switch (mode) {
    case RNDRW: case RNDHC: pattern = &info.rnd_pattern; break;
    case RNDRSD: pattern = &info.rsd_pattern; kind = RandomKind::SelfSeeded; break;
    // Numbered rows do not depend on parm. A fixed seed of 0 keeps the comparison below from
    // rebuilding the same pattern just because parm changed.
    case RNDCKDRSD: pattern = &info.ckdrsd_pattern; kind = RandomKind::Numbered; seed = 0; break;
    case INCHC: case INCRW: pattern = &info.inc_pattern; break;
    default: return 0;
  }
  // Modes that share a pattern share its result too: "rndrw" with parm 5 followed by "rndhc" with
  // parm 5 at the same block size returns without generating again. A changed block size or seed
  // forces a rebuild, and so does the empty data a failed allocation leaves.
  const std::uint32_t width = info.blksz;
  if (!pattern->data.empty() && pattern->width == width && pattern->count == kPatternRows && pattern->seed == seed)
    return 0;
  if (!OpenPVN::alloc_pattern(*pattern, kPatternRows, width)) return 2;
  if (mode == INCHC || mode == INCRW)
    OpenPVN::generate_inc_pattern(*pattern, seed);
  else
    OpenPVN::generate_rnd_pattern(*pattern, seed, kind);
  // alloc_pattern sets the width and count but not the seed, so the seed is recorded here for the
  // next comparison.
  pattern->seed = seed;
  return 0;
}

// The checks both functions share: the mode of the name, or MODE_COUNT after the
// report.
std::uint32_t checkedMode(const PVNTestInfo& info, const char* function, const char* xmode) {
  if (xmode == nullptr) {
    fail("%s() received NULL ptr", function);
    return MODE_COUNT;
  }
  const std::uint32_t mode = modeOf(xmode);
  if (mode == MODE_COUNT) {
    fail("%s() cannot set %s", function, xmode);
    return MODE_COUNT;
  }
  // A pattern or check data of blocks smaller than the mode needs would never end.
  if (info.blksz < smallestBlock(mode)) {
    fail("%s() cannot set %s with block size %lu", function, xmode, static_cast<unsigned long>(info.blksz));
    return MODE_COUNT;
  }
  return mode;
}

// The command's LBA when an LBA-based pattern applies: the lookups fail with the
// reports below, a command without an LBA succeeds with none.
enum class Lba { Failed, None, Found };

Lba commandLba(const MTElement& element, PVNTestInfo& info, const char* function, std::uint32_t& lba) {
  const CmdTabEntry* entry = get_cmdtab_entry(element.cmd.data(), info);
  if (entry == nullptr) {
    fail_program_logic("%s", "Error locating command table entry");
    logp("   Error detected in %s()", function);
    return Lba::Failed;
  }
  if (entry->lba_fn == nullptr) {
    fail_program_logic("%s", "OpenPVN: command table contains NULL LBA func ptr");
    logp("   Error detected in %s()", function);
    return Lba::Failed;
  }
  return entry->lba_fn(element.cmd.data(), lba) ? Lba::Found : Lba::None;
}

// The element's transfer region in the write buffer.
std::span<std::uint8_t> writeRegion(const MTElement& element, const PVNTestInfo& info) {
  // The offset is tested before the subtraction, which is unsigned and would wrap otherwise. The
  // region is cut at the buffer's end: with a size of 1000, an offset of 900 and a length of 512
  // it holds 100 bytes. An offset equal to the size gives an empty region.
  const OpenPVN::BufferView buffer = OpenPVN::buffer_of(info, 'W');
  if (buffer.data == nullptr || element.data_ptr > buffer.size) return {};
  const std::uint32_t length = std::min(element.xfer_len, buffer.size - element.data_ptr);
  return {buffer.data + element.data_ptr, length};
}

// Where a read's expected data are built: its own region of the write buffer,
// unless a write still outstanding sends from that part of it; then a scratch
// copy, so that the write's data stay as they went out.
std::span<std::uint8_t> expectedArea(const MTElement& element, PVNTestInfo& info) {
  const std::span<std::uint8_t> region = writeRegion(element, info);
  // The sums are made in 64 bits so that an offset plus a length near the 32-bit limit does not
  // wrap and hide an overlap.
  const std::uint64_t begin = element.data_ptr;
  const std::uint64_t end = begin + region.size();
  bool overlapped = false;
  for (std::uint32_t i = 0; i < info.mt_table.size() && !overlapped; ++i) {
    const MTElement* other = info.mt_table.element(i);
    if (other == nullptr || other == &element || !other->outstanding() || other->region != CMD_DIR_OUT) continue;
    const std::uint64_t otherBegin = other->data_ptr;
    const std::uint64_t otherEnd = otherBegin + other->xfer_len;
    // Both ranges exclude their end: a write over 0 to 512 and a read over 512 to 1024 touch but
    // do not overlap.
    overlapped = otherBegin < end && begin < otherEnd;
  }
  if (!overlapped) return region;
  // The region's contents are copied, not just its size, because check data set only the first
  // four bytes of a block and the comparison also covers the rest. The span returned points into
  // the record and holds until the scratch is assigned again.
  info.check_scratch.assign(region.begin(), region.end());
  return info.check_scratch;
}

// Compares the read data with the expected bytes; false after the report.
bool compare_read_data(MTElement& element, PVNTestInfo& info, std::span<const std::uint8_t> expected) {
  const OpenPVN::BufferView read = OpenPVN::buffer_of(info, 'R');
  // Compares no more than was asked for, than arrived, than is expected and than the read buffer
  // holds from the offset on. After a short read of 512 out of 2048 bytes, the 1536 that never
  // came are left out.
  std::uint32_t length = std::min(element.xfer_len, element.data_xferd_cnt);
  length = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(expected.size()));
  if (read.data == nullptr || element.data_ptr > read.size) return length == 0;
  length = std::min(length, read.size - element.data_ptr);
  const std::uint8_t* actual = read.data + element.data_ptr;
  if (length == 0 || std::memcmp(expected.data(), actual, length) == 0) return true;
  element.IO = 0x80;
  report_miscompare(expected.data(), "Expect", actual, "Actual", length, element.data_ptr, expected.data());
  return false;
}

}  // namespace

namespace OpenPVN {

bool alloc_pattern(XferPattern& pattern, std::uint32_t rows, std::uint32_t width) {
  // Emptied before the allocation, so that a failure leaves a pattern with no data and no width:
  // generateFor then rebuilds it on the next call, and generateREP refuses it instead of copying
  // rows of an old size.
  pattern.data = {};
  pattern.width = pattern.count = 0;
  try {
    pattern.data.assign(std::size_t{rows} * width, 0);
  } catch (const std::bad_alloc&) {
    fail("%s", "Memory allocation error setting xfermode pattern");
    return false;
  }
  pattern.width = width;
  pattern.count = rows;
  return true;
}

void generate_inc_pattern(XferPattern& pattern, std::uint32_t start) {
  // The counter runs on from row to row. With width 6 and start 0x01020304, row 0 is 01 02 03 04
  // and then 03 02 from the counter 0x01020305; row 1 begins with 0x01020306. With width 512 each
  // row uses 128 values.
  std::uint32_t counter = start;
  const std::uint32_t width = pattern.width;
  for (std::uint32_t row = 0; row < pattern.count; ++row) {
    std::uint8_t* bytes = pattern.data.data() + std::size_t{row} * width;
    std::uint32_t at = 0;
    for (; at + 3 < width; at += 4) put_be32(bytes + at, counter++);
    if (at < width) {
      // The last 1-3 bytes: bits 8-15 first, then 16-23, then 24-31.
      for (std::uint32_t k = 0; at + k < width; ++k)
        bytes[at + k] = static_cast<std::uint8_t>(counter >> (8 * (k + 1)));
      ++counter;
    }
  }
}

void generate_rnd_pattern(XferPattern& pattern, std::uint32_t seed, RandomKind kind) {
  // A Plain pattern is one random stream running through all the rows. The other two kinds restart
  // the generator for each row, so a row follows from its own seed alone: SelfSeeded stores that
  // seed in the row's first four bytes, while Numbered uses the row number.
  std::uint32_t s = kind == RandomKind::Numbered ? 0 : seed;
  MersenneTwister twister;
  twister.seed(s);
  const std::uint32_t width = pattern.width;
  for (std::uint32_t row = 0; row < pattern.count; ++row) {
    std::uint8_t* bytes = pattern.data.data() + std::size_t{row} * width;
    std::uint32_t at = 0;
    if (kind != RandomKind::Plain) {
      std::uint8_t header[4];
      // Numbered rows keep zeros here; in mode RNDCKDRSD the check data later put the LBA into
      // these bytes.
      put_be32(header, kind == RandomKind::SelfSeeded ? s : 0);
      std::memcpy(bytes, header, std::min<std::uint32_t>(4, width));
      // Row 0 already has its seed from before the loop.
      if (row > 0) twister.seed(s);
      // For a width of 4 or less neither part below runs, and the row is just the header, cut to
      // the width.
      at = 4;
    }
    for (; at + 3 < width; at += 4) {
      const std::uint32_t word = twister.nextUInt32();
      for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    if (at < width) {
      // A whole word is drawn even when one byte is left, so with width 6 a Plain row uses two
      // words and drops two bytes of the second.
      const std::uint32_t word = twister.nextUInt32();
      for (std::uint32_t k = 0; at + k < width; ++k) bytes[at + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    // The next seed is the row's first random word read back in the other byte order: 0x11223344
    // was stored as 44 33 22 11 and becomes the seed 0x44332211.
    if (kind == RandomKind::SelfSeeded && width >= 8) s = get_be32(bytes + 4);
    if (kind == RandomKind::Numbered) ++s;
  }
}

bool generateCKD(const MTElement& element, PVNTestInfo& info, std::span<std::uint8_t> out) {
  std::uint32_t lba = 0;
  const Lba found = commandLba(element, info, "generateCKD", lba);
  // A command without an LBA counts as success and leaves the output as it was.
  if (found != Lba::Found) return found == Lba::None;
  // A block size of 0 makes the whole transfer one block.
  const std::size_t block = info.blksz != 0 ? info.blksz : std::max<std::size_t>(out.size(), 1);
  const std::size_t length = out.size();
  std::size_t at = 0;
  // With blocks of 512 bytes and LBA 100, offset 0 gets 00 00 00 64, offset 512 gets 00 00 00 65,
  // and so on; the bytes between are not touched.
  for (; at + 3 < length; at += block) put_be32(out.data() + at, lba++);
  // Reached when the last block has only 1 to 3 bytes inside the region: it gets the leading bytes
  // of its LBA and nothing is written past the end.
  if (at < length) {
    std::uint8_t value[4];
    put_be32(value, lba);
    std::memcpy(out.data() + at, value, length - at);
  }
  return true;
}

bool generateREP(const MTElement& element, PVNTestInfo& info, const XferPattern& pattern,
                 std::span<std::uint8_t> out) {
  std::uint32_t lba = 0;
  const Lba found = commandLba(element, info, "generateREP", lba);
  if (found != Lba::Found) return found == Lba::None;
  const std::size_t patternBytes = std::size_t{kPatternRows} * pattern.width;
  // The copy below indexes rows 0 to 15 without further tests, and a width of 0 would keep its
  // loop from advancing.
  if (pattern.width == 0 || pattern.count != kPatternRows || pattern.data.size() < patternBytes) {
    logp("%s", "   Error detected in generateREP()");
    return false;
  }
  std::size_t at = 0;
  while (at < out.size()) {
    const std::uint32_t row = lba % kPatternRows;
    // Copies from the current row to the pattern's end in one go. For 8 blocks from LBA 13 the
    // first pass takes rows 13 to 15 and the second rows 0 to 4.
    const std::size_t bytes = std::min<std::size_t>(std::size_t{kPatternRows - row} * pattern.width, out.size() - at);
    std::memcpy(out.data() + at, pattern.data.data() + std::size_t{row} * pattern.width, bytes);
    at += bytes;
    // From here on the LBA is a multiple of 16, so later passes start at row 0. A wrap at 32 bits
    // keeps the rows right, as 16 divides that range.
    lba += kPatternRows - row;
  }
  return true;
}

namespace {

// The data of a mode into `out`; false when a generation failed.
bool generateMode(const MTElement& element, PVNTestInfo& info, std::uint32_t mode, std::span<std::uint8_t> out) {
  switch (mode) {
    case CKDRW: case CKDHC: return generateCKD(element, info, out);
    case RNDRW: case RNDHC: return generateREP(element, info, info.rnd_pattern, out);
    case RNDRSD: return generateREP(element, info, info.rsd_pattern, out);
    // The pattern has to go first: it covers whole blocks and would erase the LBAs if it came
    // second.
    case RNDCKDRSD:
      return generateREP(element, info, info.ckdrsd_pattern, out) && generateCKD(element, info, out);
    case INCHC: case INCRW: return generateREP(element, info, info.inc_pattern, out);
    default: return true;
  }
}

}  // namespace

bool prepare_write_pattern(MTElement& element, PVNTestInfo& info) {
  if (element.region != CMD_DIR_OUT) return true;
  if (element.wrt_mode >= MODE_COUNT) {
    fail_program_logic("%s", "Unsupported xfermode");
    return false;
  }
  return generateMode(element, info, element.wrt_mode, writeRegion(element, info));
}

bool check_read_pattern(MTElement& element, PVNTestInfo& info) {
  if (element.region != CMD_DIR_IN) return true;
  // Cleared ahead of the returns below, so a read in a mode that compares nothing does not keep
  // the values of an earlier one.
  info.f_stats[F_EA] = info.f_stats[F_CE] = info.f_stats[F_ED] = 0;
  const std::uint32_t mode = element.rd_mode;
  if (mode >= MODE_COUNT) {
    fail_program_logic("%s", "Unsupported xfermode");
    return false;
  }
  if (mode == DMARW || mode == CKDRW || mode == RNDRW || mode == INCRW) return true;
  // Nothing is generated in this mode: the write buffer is compared as it stands, so no scratch
  // copy is needed even while a write is outstanding.
  if (mode == DMAHC) return compare_read_data(element, info, writeRegion(element, info));
  // Building the expected data overwrites its target, hence the search for a free area. If the
  // generation fails, the read fails without a comparison.
  const std::span<std::uint8_t> expected = expectedArea(element, info);
  return generateMode(element, info, mode, expected) && compare_read_data(element, info, expected);
}

}  // namespace OpenPVN

std::int16_t xfermode(const char* xmode, std::uint32_t parm) {
  OpenPVN::trace("xfermode", {{"xmode", xmode}, {"parm", parm}});
  PVNTestInfo& info = t_info();
  const std::uint32_t mode = checkedMode(info, "xfermode", xmode);
  // A refused name or block size leaves the earlier modes and patterns in force.
  if (mode == MODE_COUNT) return 2;
  info.rd_xfermode = info.wrt_xfermode = mode;
  return generateFor(info, mode, parm);
}

std::int16_t xfermode2(std::uint16_t phase, const char* xmode, std::uint32_t parm) {
  OpenPVN::trace("xfermode2", {{"phase", phase}, {"xmode", xmode}, {"parm", parm}});
  PVNTestInfo& info = t_info();
  const std::uint32_t mode = checkedMode(info, "xfermode2", xmode);
  if (mode == MODE_COUNT) return 2;
  // A phase of 3 sets both modes, and higher bits are ignored. With neither bit set no mode
  // changes, though a checked pattern such as that of "rndhc" is still made.
  const bool read = (phase & 1) != 0;
  const bool write = (phase & 2) != 0;
  if (read) info.rd_xfermode = mode;
  if (write) info.wrt_xfermode = mode;
  // Patterns a read never checks are made only for a write.
  if ((mode == RNDRW || mode == INCRW) && !write) return 0;
  return generateFor(info, mode, parm);
}
