// Reads a lab file and checks every rule of its format: a file that breaks one is
// refused as a whole, with the place and the problem.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/LabModel.h"

namespace sim {

// A lab file is at most this long, and its values nest at most this deep.
constexpr std::size_t kMaxLabFileBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxLabDepth = 64;

struct LabReadResult {
  std::optional<LabModel> lab;  // empty when refused
  LabError error;
  // Where the file uses keys whose behaviour is not built yet, in file order; the
  // file is refused at the first ("not supported yet") once every rule is checked.
  std::vector<std::string> unsupported;
};

// The file as the environment names it (relative to the working folder).
LabReadResult readLabFile(const std::string& file);
// The text of a lab file; `file` names it, paths in it are relative to `folder`.
LabReadResult readLabText(std::string_view text, const std::string& file, const std::filesystem::path& folder);

// The one line written when a file is refused (without its line feed).
std::string labRefusalMessage(const std::string& file, const LabError& error);

// The schema of the lab file, every object and key, one line each.
std::string labSchemaText();

}  // namespace sim
