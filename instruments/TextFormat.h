// printf into a std::string, for the instrument back ends' fixed message formats
// (never a format that comes from a script or a device).
#pragma once

#include <string>

[[gnu::format(printf, 1, 2)]] std::string textf(const char* format, ...);
