// Reads a lab file and checks every rule of its format: a file that breaks one is
// refused as a whole, with the place and the problem.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sim/LabModel.h"

namespace sim {

struct LabReadResult {
  std::optional<LabModel> lab;  // empty when refused
  LabError error;
};

// The file as the environment names it (relative to the working folder).
LabReadResult readLabFile(const std::string& file);
// The text of a lab file; `file` names it, paths in it are relative to `folder`.
LabReadResult readLabText(std::string_view text, const std::string& file, const std::filesystem::path& folder);

// The one line written when a file is refused (without its line feed).
std::string labRefusalMessage(const std::string& file, const LabError& error);

}  // namespace sim
