// Small readers of sysfs and procfs files shared by the device enumeration and
// the disk-in-use check.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sysfs {

// The file's text without its trailing line feed; nullopt when it cannot be read.
std::optional<std::string> readAttribute(const std::filesystem::path& file);

// The text without leading and trailing blanks (spaces, tabs, line feeds).
std::string trimmed(std::string_view text);

// N of a name "<prefix>N" (decimal digits only); nullopt for any other name.
std::optional<unsigned> numberedName(std::string_view name, std::string_view prefix);

// H, C, T, L of a name "H:C:T:L"; nullopt for any other name.
std::optional<std::array<unsigned, 4>> scsiAddress(std::string_view name);

// The names in a folder, sorted; nullopt when the folder cannot be read, an empty
// list when it does not exist.
std::optional<std::vector<std::string>> folderNames(const std::filesystem::path& folder);

// The last component of a link's target (a driver link gives the driver's name);
// empty when it is no link.
std::string linkTargetName(const std::filesystem::path& link);

// "major:minor" of a device's dev attribute; nullopt when unreadable.
std::optional<std::string> deviceNumber(const std::filesystem::path& deviceFolder);

}  // namespace platform::sysfs
