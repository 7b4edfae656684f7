#include "platform/VendorSettings.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/UserFolders.h"

namespace platform {

namespace {

using json = nlohmann::json;

std::optional<std::uint8_t> readByte(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= 255) return static_cast<std::uint8_t>(number);
    return std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() < 3 || text.size() > 4 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  unsigned number = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    number = number * 16 + digit;
  }
  return static_cast<std::uint8_t>(number);
}

// An array of exactly N bytes into `out`; false (out untouched) for anything else.
template <std::size_t N>
bool readBytes(const json& value, std::optional<std::array<std::uint8_t, N>>& out) {
  if (!value.is_array() || value.size() != N) return false;
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    const auto byte = readByte(value[i]);
    if (!byte) return false;
    bytes[i] = *byte;
  }
  out = bytes;
  return true;
}

// An integer 0-4294967295 into `out`; false (out untouched) for anything else.
bool readKey(const json& value, std::optional<std::uint32_t>& out) {
  if (!value.is_number_unsigned()) return false;
  const auto number = value.get<std::uint64_t>();
  if (number > 0xFFFFFFFFULL) return false;
  out = static_cast<std::uint32_t>(number);
  return true;
}

std::mutex settingsMutex;
std::optional<VendorSettings> current;

}  // namespace

std::filesystem::path vendorSettingsFile() { return userFolder("XDG_CONFIG_HOME", ".config") / "ZKV" / "vendor.json"; }

VendorSettingsRead parseVendorSettings(std::string_view text) {
  VendorSettingsRead result;
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) {
    result.problem = "not valid JSON";
    return result;
  }
  if (!document.is_object()) {
    result.problem = "must be a JSON object";
    return result;
  }
  VendorSettings settings;
  for (const auto& [key, value] : document.items()) {
    if (key == "vtrp_signature") {
      if (!readBytes(value, settings.vtrpSignature)) {
        result.problem = "vtrp_signature must be two bytes";
        return result;
      }
    } else if (key == "ata_vtrp_page") {
      if (!readBytes(value, settings.ataVtrpPage)) {
        result.problem = "ata_vtrp_page must be two bytes";
        return result;
      }
    } else if (key == "ata_vendor_signature") {
      if (!readBytes(value, settings.ataVendorSignature)) {
        result.problem = "ata_vendor_signature must be three bytes";
        return result;
      }
    } else if (key == "diag_unlock" || key == "diag_lock") {
      if (!readKey(value, key == "diag_unlock" ? settings.diagUnlock : settings.diagLock)) {
        result.problem = key + " must be an integer from 0 to 4294967295";
        return result;
      }
    } else {
      result.problem = "unknown key \"" + key + "\"";
      return result;
    }
  }
  result.settings = settings;
  return result;
}

VendorSettingsRead readVendorSettingsFile(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {{}, "cannot be read"};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parseVendorSettings(text);
}

VendorSettings vendorSettings() {
  std::lock_guard lock(settingsMutex);
  if (!current) {
    const std::filesystem::path file = vendorSettingsFile();
    VendorSettingsRead read = readVendorSettingsFile(file);
    if (!read.problem.empty())
      std::fprintf(stderr, "Invalid vendor settings file \"%s\": %s.\n", file.string().c_str(), read.problem.c_str());
    current = read.settings;
  }
  return *current;
}

void setVendorSettings(std::optional<VendorSettings> settings) {
  std::lock_guard lock(settingsMutex);
  current = std::move(settings);
}

}  // namespace platform
