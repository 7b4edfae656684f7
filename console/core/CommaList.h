// Comma-separated lists of the script dialogs: split like strtok with "," (empty
// items are dropped) and joined back with ",".
#pragma once

#include <string>
#include <string_view>
#include <vector>

std::vector<std::string> splitCommaList(std::string_view text);

// The positions written as decimal numbers joined by ","; empty for none.
std::string joinIndices(const std::vector<int>& indices);
