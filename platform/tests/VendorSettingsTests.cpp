/*
 * Feeds JSON text to parseVendorSettings and checks both halves of its answer, the settings and
 * the problem text. An empty problem means the text was accepted, though an absent key still
 * leaves its setting empty; a refused key leaves its setting empty too. The last test goes through
 * XDG_CONFIG_HOME, the file below it and setVendorSettings, so it has to put that shared state
 * back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/VendorSettings.h"
#include "tests/support/ScratchFolder.h"

namespace {

// A byte may be a number or a hex string in either case. 256 and "0x123", which is 291, are above
// 255 and get the same message as an array of the wrong length.
TEST(VendorSettings, ReadsTheSignaturePairAndRefusesAnythingElse) {
  // first and second count only when set is true; the other rows fill them with 0.
  struct Case {
    const char* text;
    bool set;
    std::uint8_t first, second;
    const char* problem;
  };
  const Case cases[] = {
      {R"({"vtrp_signature": ["0x5A", "0xc3"]})", true, 0x5A, 0xC3, ""},
      {R"({"vtrp_signature": [1, 255]})", true, 1, 255, ""},
      {R"({})", false, 0, 0, ""},
      {R"({"vtrp_signature": [1]})", false, 0, 0, "vtrp_signature must be two bytes"},
      {R"({"vtrp_signature": [1, 256]})", false, 0, 0, "vtrp_signature must be two bytes"},
      {R"({"vtrp_signature": ["0x123", 1]})", false, 0, 0, "vtrp_signature must be two bytes"},
      {R"({"unlock": 1})", false, 0, 0, "unknown key \"unlock\""},
      {R"([1, 2])", false, 0, 0, "must be a JSON object"},
      {R"({"vtrp_signature": )", false, 0, 0, "not valid JSON"},
  };
  for (const Case& c : cases) {
    const platform::VendorSettingsRead read = platform::parseVendorSettings(c.text);
    EXPECT_EQ(read.problem, c.problem) << c.text;
    ASSERT_EQ(read.settings.vtrpSignature.has_value(), c.set) << c.text;
    if (c.set) {
      EXPECT_EQ((*read.settings.vtrpSignature)[0], c.first);
      EXPECT_EQ((*read.settings.vtrpSignature)[1], c.second);
    }
  }
}

TEST(VendorSettings, ReadsTheAtaSignaturesAndTheHiddenLogUnlock) {
  const platform::VendorSettingsRead read =
      platform::parseVendorSettings(R"({"ata_vtrp_page": ["0x34", 18], "ata_vendor_signature": [1, "0x2", "0xFF"]})");
  EXPECT_EQ(read.problem, "");
  ASSERT_TRUE(read.settings.ataVtrpPage && read.settings.ataVendorSignature);
  EXPECT_EQ(*read.settings.ataVtrpPage, (std::array<std::uint8_t, 2>{0x34, 0x12}));
  EXPECT_EQ(*read.settings.ataVendorSignature, (std::array<std::uint8_t, 3>{1, 2, 0xFF}));
  EXPECT_FALSE(read.settings.vtrpSignature);
  const platform::VendorSettingsRead unlock =
      platform::parseVendorSettings(R"({"hidden_log_unlock": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, "0xC"]})");
  ASSERT_TRUE(unlock.settings.hiddenLogUnlock) << unlock.problem;
  // The array needs exactly twelve entries, so index 11 is the last; "0xC" shows that a single hex
  // digit will do.
  EXPECT_EQ((*unlock.settings.hiddenLogUnlock)[11], 12);
  struct Case {
    const char* text;
    const char* problem;
  };
  const Case refused[] = {
      {R"({"ata_vtrp_page": [1, 2, 3]})", "ata_vtrp_page must be two bytes"},
      {R"({"ata_vendor_signature": [1, 2]})", "ata_vendor_signature must be three bytes"},
      {R"({"ata_vendor_signature": [1, 2, 300]})", "ata_vendor_signature must be three bytes"},
      {R"({"hidden_log_unlock": [1, 2, 3]})", "hidden_log_unlock must be twelve bytes"},
  };
  for (const Case& c : refused) {
    const platform::VendorSettingsRead bad = platform::parseVendorSettings(c.text);
    EXPECT_EQ(bad.problem, c.problem) << c.text;
    EXPECT_FALSE(bad.settings.ataVtrpPage || bad.settings.ataVendorSignature) << c.text;
  }
}

TEST(VendorSettings, ReadsTheDiagnosticKeysAsWholeNumbers) {
  const platform::VendorSettingsRead read =
      platform::parseVendorSettings(R"({"diag_unlock": 4294967295, "diag_lock": 0, "vtrp_signature": [1, 2]})");
  // 4294967295 is 0xFFFFFFFF, the largest 32-bit value, and 0 at the other end is accepted as
  // well.
  EXPECT_EQ(read.problem, "");
  EXPECT_EQ(read.settings.diagUnlock, 0xFFFFFFFFu);
  EXPECT_EQ(read.settings.diagLock, 0u);
  struct Case {
    const char* text;
    const char* problem;
  };
  // The written form counts, not just the value: 1.0 is refused though it is whole, and so is a
  // hex string, which the byte arrays accept. 4294967296 is one past the range.
  const Case refused[] = {
      {R"({"diag_unlock": 4294967296})", "diag_unlock must be an integer from 0 to 4294967295"},
      {R"({"diag_unlock": -1})", "diag_unlock must be an integer from 0 to 4294967295"},
      {R"({"diag_unlock": 1.0})", "diag_unlock must be an integer from 0 to 4294967295"},
      {R"({"diag_lock": "0x10"})", "diag_lock must be an integer from 0 to 4294967295"},
      {R"({"diag_lock": [1, 2, 3, 4]})", "diag_lock must be an integer from 0 to 4294967295"},
  };
  for (const Case& c : refused) {
    const platform::VendorSettingsRead bad = platform::parseVendorSettings(c.text);
    EXPECT_EQ(bad.problem, c.problem) << c.text;
    EXPECT_FALSE(bad.settings.diagUnlock || bad.settings.diagLock) << c.text;
  }
}

TEST(VendorSettings, ReadsTheFixtureIdsInEitherCase) {
  using platform::UsbDeviceId;
  const platform::VendorSettingsRead read = platform::parseVendorSettings(R"({"usb_fixture_ids": ["04b4:1004", "ABCD:00eF"]})");
  EXPECT_EQ(read.problem, "");
  EXPECT_EQ(read.settings.usbFixtureIds, (std::vector<UsbDeviceId>{{0x04B4, 0x1004}, {0xABCD, 0x00EF}}));
  // An absent key also gives an empty list, so only the problem text tells it from a refused one.
  EXPECT_TRUE(platform::parseVendorSettings("{}").settings.usbFixtureIds.empty());
  // In order: no array, a wrong separator, three digits, five digits, a letter outside hex, and a
  // number instead of a string. One message covers them.
  for (const char* text : {R"({"usb_fixture_ids": "04b4:1004"})", R"({"usb_fixture_ids": ["04b4-1004"]})",
                           R"({"usb_fixture_ids": ["4b4:1004"]})", R"({"usb_fixture_ids": ["04b4:10045"]})",
                           R"({"usb_fixture_ids": ["04g4:1004"]})", R"({"usb_fixture_ids": [1234]})"}) {
    const platform::VendorSettingsRead bad = platform::parseVendorSettings(text);
    EXPECT_EQ(bad.problem, "usb_fixture_ids must be an array of \"VVVV:PPPP\" hex ids") << text;
    EXPECT_TRUE(bad.settings.usbFixtureIds.empty()) << text;
  }
}

TEST(VendorSettings, TheFileLivesInTheXdgConfigFolder) {
  // A folder of this test's own: test runs side by side share the temporary folder.
  const zkvtest::ScratchFolder scratch("zkv-vendor-settings-test");
  const std::filesystem::path& folder = scratch.path();
  std::filesystem::create_directories(folder / "ZKV");
  std::ofstream(folder / "ZKV" / "vendor.json") << R"({"vtrp_signature": [7, 8]})";
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the pointer that getenv gave; from then on old is only
  // compared with null.
  const std::string saved = old != nullptr ? old : "";
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  EXPECT_EQ(platform::vendorSettingsFile(), folder / "ZKV" / "vendor.json");
  // After this call vendorSettings() answers from the file, as the 8 below shows, so the variable
  // must already point at the scratch folder.
  platform::setVendorSettings(std::nullopt);
  const auto settings = platform::vendorSettings();
  ASSERT_TRUE(settings.vtrpSignature.has_value());
  EXPECT_EQ((*settings.vtrpSignature)[1], 8);
  EXPECT_FALSE(platform::readVendorSettingsFile(folder / "missing.json").settings.vtrpSignature.has_value());
  // A variable that was not set has to be removed again, because an empty value is not the same as
  // none.
  if (old != nullptr)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  // Reset once more with the old folder back, so that the scratch file's pair does not serve a
  // later test in this process.
  platform::setVendorSettings(std::nullopt);
}

}  // namespace
