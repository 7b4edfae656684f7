// The fixed-width integer names of the TestBase library.
#pragma once

#include <cstdint>

using ui8 = std::uint8_t;
using ui16 = std::uint16_t;
using ui32 = std::uint32_t;
using ui64 = std::uint64_t;
using i32 = std::int32_t;
