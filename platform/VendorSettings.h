// Vendor constants that drive firmware checks (signatures, keys) never live in the
// source: they come from the vendor settings file, a JSON object in the user's
// configuration folder, $XDG_CONFIG_HOME/ZKV/vendor.json (~/.config/ZKV/vendor.json):
//
//   { "vtrp_signature": ["0x5A", "0xC3"] }
//
//   vtrp_signature  the two signature bytes of the vendor diagnostic CDBs (SEND and
//                   RETRIEVE VTRP PACKET, bytes 6 and 7), each an integer 0-255 or
//                   "0x" and 1-2 hex digits; unset: those CDBs are not built
//
// The console and the simulated drives read the same file. A missing file sets
// nothing; a file that breaks the format sets nothing and says why once on
// standard error.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct VendorSettings {
  std::optional<std::array<std::uint8_t, 2>> vtrpSignature;
};

struct VendorSettingsRead {
  VendorSettings settings;
  std::string problem;  // empty when the text was good (or the file missing)
};

// The file's place: under $XDG_CONFIG_HOME when that is an absolute path, else
// under $HOME/.config.
std::filesystem::path vendorSettingsFile();

VendorSettingsRead parseVendorSettings(std::string_view text);
VendorSettingsRead readVendorSettingsFile(const std::filesystem::path& file);

// The process's settings, read from the file on first use.
VendorSettings vendorSettings();
// Replaces the process's settings (tests); none reads the file again on next use.
void setVendorSettings(std::optional<VendorSettings> settings);

}  // namespace platform
