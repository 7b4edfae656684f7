/*
 * Turns a JSON object of vendor constants into typed settings and keeps one copy for the whole
 * process. Small readers each convert one JSON value (a byte, a byte array, a USB id, a 32-bit
 * key), and the parser stops at the first value or key it cannot accept, handing back a message
 * and settings with nothing set. The process-wide copy is guarded by a mutex: the first request
 * fills it from the file, unless a caller has put settings in place before that.
 */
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

std::optional<unsigned> hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// Takes an unsigned JSON number or "0x" text. For "0x5A" the loop makes 0 * 16 + 5 = 5, then 5 *
// 16 + 10 = 90.
std::optional<std::uint8_t> readByte(const json& value) {
  // The parser stores an integer as unsigned only when it has no minus sign, so -1 and 1.5 fall
  // through to the string test and are refused there.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= 255) return static_cast<std::uint8_t>(number);
    return std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  // The length is tested first, so text[0] and text[1] exist when they are read. At most two
  // digits follow the prefix, which keeps the value within 255 and the final cast lossless.
  if (text.size() < 3 || text.size() > 4 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  unsigned number = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const std::optional<unsigned> digit = hexDigit(text[i]);
    if (!digit) return std::nullopt;
    number = number * 16 + *digit;
  }
  return static_cast<std::uint8_t>(number);
}

// An array of exactly N bytes into `out`; false (out untouched) for anything else.
template <std::size_t N>
bool readBytes(const json& value, std::optional<std::array<std::uint8_t, N>>& out) {
  if (!value.is_array() || value.size() != N) return false;
  // Filled apart from `out`, so a bad last element cannot leave the earlier ones behind in it.
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    const auto byte = readByte(value[i]);
    if (!byte) return false;
    bytes[i] = *byte;
  }
  out = bytes;
  return true;
}

// "VVVV:PPPP": four hex digits each.
std::optional<UsbDeviceId> readUsbId(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() != 9 || text[4] != ':') return std::nullopt;
  unsigned halves[2] = {0, 0};
  for (std::size_t i = 0; i < 9; ++i) {
    // Index 4 is the colon. Indexes 0-3 build the vendor half and 5-8 the product half, so
    // "1234:5678" gives 0x1234 and 0x5678; four digits cannot exceed 16 bits.
    if (i == 4) continue;
    const std::optional<unsigned> digit = hexDigit(text[i]);
    if (!digit) return std::nullopt;
    unsigned& half = halves[i < 4 ? 0 : 1];
    half = half * 16 + *digit;
  }
  return UsbDeviceId{static_cast<std::uint16_t>(halves[0]), static_cast<std::uint16_t>(halves[1])};
}

// One bad id rejects the whole list and leaves `out` as it was. An empty array is accepted and
// ends in the same state as an absent key.
bool readUsbIds(const json& value, std::vector<UsbDeviceId>& out) {
  if (!value.is_array()) return false;
  std::vector<UsbDeviceId> ids;
  for (const json& item : value) {
    const std::optional<UsbDeviceId> id = readUsbId(item);
    if (!id) return false;
    ids.push_back(*id);
  }
  out = std::move(ids);
  return true;
}

// An integer 0-4294967295 into `out`; false (out untouched) for anything else.
bool readKey(const json& value, std::optional<std::uint32_t>& out) {
  if (!value.is_number_unsigned()) return false;
  const auto number = value.get<std::uint64_t>();
  // Compared while still 64 bits wide: 4294967296 is refused here, where the cast alone would turn
  // it into 0.
  if (number > 0xFFFFFFFFULL) return false;
  out = static_cast<std::uint32_t>(number);
  return true;
}

std::mutex settingsMutex;
// Guarded by settingsMutex. Without a value, the next vendorSettings() call reads the file.
std::optional<VendorSettings> current;

}  // namespace

std::filesystem::path vendorSettingsFile() { return userFolder("XDG_CONFIG_HOME", ".config") / "ZKV" / "vendor.json"; }

VendorSettingsRead parseVendorSettings(std::string_view text) {
  VendorSettingsRead result;
  // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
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
  // Values collect in a local that reaches the result only after the loop, so an early return
  // carries no half-read settings. The library iterates the keys in sorted order, not file order:
  // with several bad entries, the first by name is the one reported.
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
      // The key picks the field to fill and also starts the message, so both keys share one
      // branch.
      if (!readKey(value, key == "diag_unlock" ? settings.diagUnlock : settings.diagLock)) {
        result.problem = key + " must be an integer from 0 to 4294967295";
        return result;
      }
    } else if (key == "hidden_log_unlock") {
      if (!readBytes(value, settings.hiddenLogUnlock)) {
        result.problem = "hidden_log_unlock must be twelve bytes";
        return result;
      }
    } else if (key == "usb_fixture_ids") {
      if (!readUsbIds(value, settings.usbFixtureIds)) {
        result.problem = "usb_fixture_ids must be an array of \"VVVV:PPPP\" hex ids";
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
  // A missing file is a normal case and gives no problem text. The error-code form keeps exists()
  // from throwing.
  if (!std::filesystem::exists(file, error)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {{}, "cannot be read"};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parseVendorSettings(text);
}

// The lock is held through the read, so threads that ask at the same time cause one read between
// them. The caller gets its own copy, which a later setVendorSettings() does not change.
VendorSettings vendorSettings() {
  std::lock_guard lock(settingsMutex);
  if (!current) {
    const std::filesystem::path file = vendorSettingsFile();
    VendorSettingsRead read = readVendorSettingsFile(file);
    if (!read.problem.empty())
      std::fprintf(stderr, "Invalid vendor settings file \"%s\": %s.\n", file.string().c_str(), read.problem.c_str());
    // Stored after a failed read too, as settings with nothing set; otherwise each call would read
    // the file and print the message again.
    current = read.settings;
  }
  return *current;
}

void setVendorSettings(std::optional<VendorSettings> settings) {
  std::lock_guard lock(settingsMutex);
  current = std::move(settings);
}

}  // namespace platform
