// Byte order and bit fields over raw byte arrays, for the command builders and
// decoders of TestBase. The caller answers for the bytes being there: the routines
// check nothing but the limits of their field arguments. Bit fields are laid out as
// in Buffer/bufman.h.
#pragma once

#include "TestBase/source/tbtypes.h"

ui16 ByteSwap16(ui16 value);
ui32 ByteSwap32(ui32 value);
// 0 for 0, 2^bit_count - 1 for 1 to 31, 0xFFFFFFFF from 32.
ui32 computeMaxUI32Value(ui32 bit_count);
// The 1 bits among the lowest min(bit_count, 32) bits of val.
ui32 countOnes(ui32 val, ui32 bit_count);

// The PVN get_int and get_long values of a buffer with their bytes reversed: a
// little-endian read.
ui16 get_int_le(const char* r_w_s, ui32 addr);
ui32 get_long_le(const char* r_w_s, ui32 addr);

ui16 getBE16(const ui8* p);
ui32 getBE32(const ui8* p);
ui16 getLE16(const ui8* p);
ui32 getLE32(const ui8* p);
void putBE16(ui8* p, ui16 value);
void putBE32(ui8* p, ui32 value);
void putLE16(ui8* p, ui16 value);
void putLE32(ui8* p, ui32 value);

// Bits hi_bit down to hi_bit - bit_count + 1 of value; 0 unless hi_bit is 0 to 7
// and bit_count 1 to hi_bit + 1.
ui8 getBits(ui8 value, ui8 hi_bit, ui8 bit_count);
// Replaces those bits of p[0] by the low bit_count bits of value; with limits as
// getBits', otherwise nothing is written.
void putBits(ui8 value, ui8 hi_bit, ui8 bit_count, ui8* p);
// The field from p[0]; 0 for a bit offset outside 0 to 7, a bit count outside 1 to
// 32 or a null pointer.
ui32 getBEVal(const ui8* p, int bit_offset, int bit_count);
// Writes the field from p[0]; with those limits, otherwise nothing is written.
void putBEVal(ui32 val, int bit_offset, int bit_count, ui8* p);

// The bytes a field from p[0] touches: 0 for limits the routines refuse.
ui32 fieldBytes(int bit_offset, int bit_count);
ui32 bitsBytes(ui8 hi_bit, ui8 bit_count);
