// Vendor constants that drive firmware checks (signatures, keys) never live in the
// source: they come from the vendor settings file, a JSON object in the user's
// configuration folder, $XDG_CONFIG_HOME/ZKV/vendor.json (~/.config/ZKV/vendor.json):
//
//   { "vtrp_signature": ["0x5A", "0xC3"],
//     "ata_vtrp_page": ["0x34", "0x12"],
//     "ata_vendor_signature": ["0x11", "0x22", "0x33"],
//     "diag_unlock": 305419896, "diag_lock": 2271560481,
//     "hidden_log_unlock": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12],
//     "usb_fixture_ids": ["1234:5678"] }
//
//   vtrp_signature        the two signature bytes of the vendor diagnostic CDBs
//                         (SEND and RETRIEVE VTRP PACKET, bytes 6 and 7); unset:
//                         those CDBs are not built
//   ata_vtrp_page         the 16-bit page (low byte, high byte) an ATA drive checks
//                         on the diagnostic packets it takes through its vendor logs
//                         BEh and BFh; unset: those packets are not sent
//   ata_vendor_signature  the LBA low, mid and high bytes that turn IDENTIFY DEVICE
//                         into the vendor identification request; unset: that
//                         request is not sent
//   diag_unlock           the key of the diagnostic engine's unlock request (function
//                         FFFFh); unset: the unlock that sends it is not sent
//   diag_lock             the key of function FFFFh that locks the engine again
//   hidden_log_unlock     the 12-byte LOG SELECT list that shows a SCSI drive's
//                         hidden log pages; unset: nothing shows them
//   usb_fixture_ids       the USB vendor and product ids ("VVVV:PPPP", hex) of the
//                         test fixture's devices; unset: no fixture device is found
//                         on the machine's buses
//
// Each byte is an integer 0-255 or "0x" and 1-2 hex digits; a key an integer from 0
// to 4294967295.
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
#include <vector>

namespace platform {

struct UsbDeviceId {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  bool operator==(const UsbDeviceId&) const = default;
};

struct VendorSettings {
  std::optional<std::array<std::uint8_t, 2>> vtrpSignature;
  std::optional<std::array<std::uint8_t, 2>> ataVtrpPage;
  std::optional<std::array<std::uint8_t, 3>> ataVendorSignature;
  std::optional<std::uint32_t> diagUnlock;
  std::optional<std::uint32_t> diagLock;
  std::optional<std::array<std::uint8_t, 12>> hiddenLogUnlock;
  std::vector<UsbDeviceId> usbFixtureIds;  // empty when unset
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
