// The read, write and sense buffers of the calling thread's test information:
// checked big-endian access, block copies, fills, copies and compares between the
// read and write buffers, the DMA pointers and the buffer segments.
//
// A buffer text ("r_w_s") names a buffer by its first character in either case: R
// read, W write (both `bufsz` bytes), S sense (`sen_bufsz`). Every offset and length
// is checked against the buffer before any byte moves; a bad one is reported
// (counted against the failure limit) and the function gives its error result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

struct PVNTestInfo;

// ---- single values ------------------------------------------------------------------

std::uint8_t get_byte(const char* r_w_s, std::uint32_t addr);   // 0 on error
std::uint16_t get_int(const char* r_w_s, std::uint32_t addr);   // big-endian; 0 on error
std::uint32_t get_long(const char* r_w_s, std::uint32_t addr);  // big-endian; 0 on error
std::int16_t put_byte(const char* r_w_s, std::uint32_t addr, std::uint8_t value);    // 0
std::int16_t put_int(const char* r_w_s, std::uint32_t addr, std::uint16_t value);    // 0
std::int16_t put_long(const char* r_w_s, std::uint32_t addr, std::uint32_t value);   // 0

// ---- the fill buffer (setfill_buf) ------------------------------------------------------
// A length of 0 means the rest of the fill buffer.

// Copy `count` bytes between the fill buffer at `obb_addr` and the caller's bytes
// (which must hold `count`); 0, or 0x32 on error.
std::int16_t get_obb_block(std::uint32_t obb_addr, std::uint32_t count, std::uint8_t* buf_addr);
std::int16_t put_obb_block(std::uint32_t obb_addr, std::uint32_t count, const std::uint8_t* buf_addr);
// Selects the fill buffer; answers 1.
std::int16_t setfill_buf(const char* r_w_s);
// Fills with `ch`; with ch + k, or ch - k, at byte k; with a repeated pattern of hex
// byte pairs separated by spaces or commas. 0, or 1 on error.
std::int16_t fillbyte(std::uint8_t ch, std::uint32_t st_add, std::uint32_t length);
std::int16_t filli(std::uint16_t ch, std::uint32_t st_add, std::uint32_t length);
std::int16_t filld(std::uint16_t ch, std::uint32_t st_add, std::uint32_t length);
std::int16_t fillk(const char* string, std::uint32_t st_add, std::uint32_t length);
// The whole fill buffer, with the eight bytes repeated.
void fill8b(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4, std::uint8_t b5,
            std::uint8_t b6, std::uint8_t b7);

// ---- read and write buffer ---------------------------------------------------------------

// Copies [start, start + len) of the first-named buffer to the same range of the
// second ("RW": read to write); len 0 means as far as both reach.
void copybuf(const char* buf, std::uint32_t start, std::uint32_t len);
// Compares the write buffer (expected) with the read buffer; 1 after reporting a
// miscompare, else 0.
std::int16_t compwr(std::uint32_t st_add, std::uint32_t length);

// DMA pointers: "r" read, "w" write, "a" both; 0, or 1 on error.
std::int16_t dmarst(const char* r_w_a);
std::int16_t dmaset(const char* r_w_a, std::uint32_t address);

// Segments: the read and write buffers in `segs` equal parts (at most 256).
std::int16_t buffer_seg(std::int16_t segs);  // segs, or -1
std::int16_t buffer_sel(std::int16_t sel_seg);  // both segments; sel_seg, or -1
// Bit 0 of phase selects the read segment, bit 1 the write segment.
std::int16_t buffer_sel2(std::uint16_t phase, std::int16_t sel_seg);

// A queued command's hold on a segment (regions 1 and 2 only); `flag` is the
// element's seg_held.
void segment_claim(std::uint32_t region, std::uint32_t segment, std::uint8_t& flag);
void segment_release(std::uint32_t region, std::uint32_t segment, std::uint8_t& flag);

// ---- byte order --------------------------------------------------------------------------

inline std::uint16_t get_be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t get_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void put_be16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}
inline void put_be32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}
inline std::uint32_t swap32(std::uint32_t value) { return __builtin_bswap32(value); }

// The byte at `offset`; 0 beyond the bytes.
inline std::uint8_t get_buffer_byte(std::span<const std::uint8_t> bytes, std::uint32_t offset) {
  return offset < bytes.size() ? bytes[offset] : 0;
}

// ---- what the other parts of the library share -------------------------------------------

namespace OpenPVN {

struct BufferView {
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;  // 0 when there are no data
};

// The buffer of a letter, R, W or S in either case; empty for any other.
BufferView buffer_of(const PVNTestInfo& info, char letter);

// [addr, addr + length) of the buffer that r_w_s names, after the two-step check
// ("%s() Buffer address too large", "%s() Transfer length too large"; `function`
// names the caller); nothing after the report.
std::optional<std::span<std::uint8_t>> checked_range(PVNTestInfo& info, const char* function, const char* r_w_s,
                                                     std::uint32_t addr, std::uint32_t length);

// The same on the fill buffer; with `rest` a length of 0 means the rest of it (1 when
// st_add is not below its size, which the check then reports).
std::optional<std::span<std::uint8_t>> fill_range(PVNTestInfo& info, const char* function, std::uint32_t st_add,
                                                  std::uint32_t length, bool rest);

// The value of a hex digit of either case; -1 for any other character.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The letter of a text that must be one character long; nothing after the report
// ("%s() expected 1 character %s string, ..." with the function's and the
// parameter's name).
std::optional<char> one_letter(const char* function, const char* label, const char* text);

}  // namespace OpenPVN
