// Transfer patterns: data the library writes on its own and checks when it comes
// back. A mode names what a write puts into its transfer region and what a read
// is compared with, from two ingredients: check data (each block's LBA in its first
// four bytes) and 16-row patterns picked by LBA modulo 16.
//
//   0 "dmarw"  nothing                   5 "rndhc"      random pattern, checked
//   1 "dmahc"  reads compared only       6 "rndrsd"     self-seeded pattern, checked
//   2 "ckdrw"  check data                7 "rndckdrsd"  numbered pattern and check data, checked
//   3 "ckdhc"  check data, checked       8 "inchc"      incrementing pattern, checked
//   4 "rndrw"  random pattern            9 "incrw"      incrementing pattern
#pragma once

#include <cstdint>
#include <span>

struct MTElement;
struct PVNTestInfo;
struct XferPattern;

// Both modes; generates the mode's pattern. 0, or 2 for an unknown name, a block
// size the mode cannot use, or a pattern that cannot be allocated.
std::int16_t xfermode(const char* xmode, std::uint32_t parm);
// Bit 0 of phase sets the read mode, bit 1 the write mode.
std::int16_t xfermode2(std::uint16_t phase, const char* xmode, std::uint32_t parm);

namespace OpenPVN {

enum class RandomKind { Plain, SelfSeeded, Numbered };

// 16 rows of `width` bytes; false after the report of a failed allocation.
bool alloc_pattern(XferPattern& pattern, std::uint32_t rows, std::uint32_t width);
void generate_inc_pattern(XferPattern& pattern, std::uint32_t start);
void generate_rnd_pattern(XferPattern& pattern, std::uint32_t seed, RandomKind kind);

// Into `out` (the element's transfer region or a scratch copy of it): each block's
// LBA big-endian in its first bytes; each block the pattern row of its LBA.
bool generateCKD(const MTElement& element, PVNTestInfo& info, std::span<std::uint8_t> out);
bool generateREP(const MTElement& element, PVNTestInfo& info, const XferPattern& pattern,
                 std::span<std::uint8_t> out);
// Before a write goes out: its data by its write mode (the outcome does not stop it).
bool prepare_write_pattern(MTElement& element, PVNTestInfo& info);
// After a read came back with the expected status: false when the data differ from
// what its read mode expects (reported).
bool check_read_pattern(MTElement& element, PVNTestInfo& info);

}  // namespace OpenPVN
