// The walk of the whole-buffer operations: 256-byte pieces, the last one shorter,
// through stack arrays of that size (no allocation).
#pragma once

#include <algorithm>

#include "TestBase/source/tbtypes.h"

inline constexpr ui32 kBufferChunk = 256;

// Calls step(offset, length) for each piece of [0, size) until it answers false;
// answers whether every step answered true.
template <class Step>
bool forEachChunk(ui32 size, Step step) {
  for (ui32 offset = 0; offset < size; offset += std::min(kBufferChunk, size - offset))
    if (!step(offset, std::min(kBufferChunk, size - offset))) return false;
  return true;
}
