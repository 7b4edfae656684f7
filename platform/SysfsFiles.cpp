/*
 * Reads small kernel text files, links and folders, and parses the numbered names found there.
 * Failures come back as an empty optional or string rather than as filesystem errors, so callers
 * can treat a device that disappears as an ordinary case. The name parsers accept a whole name or
 * nothing.
 */
#include "platform/SysfsFiles.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

namespace platform::sysfs {

namespace fs = std::filesystem;

std::optional<std::string> readAttribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads until end of file instead of asking for the size, because sysfs reports sizes that do
  // not match the content.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

namespace {

std::optional<unsigned> decimal(std::string_view digits) {
  // Nine digits reach at most 999999999, which fits a 32-bit unsigned. The empty case makes a bare
  // "host" no numbered name.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<unsigned> numberedName(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  name.remove_prefix(prefix.size());
  if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return decimal(name);
}

std::optional<std::array<unsigned, 4>> scsiAddress(std::string_view name) {
  std::array<unsigned, 4> address{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t colon = name.find(':');
    // The first three parts need a colon after them and the last must have none: 2:0:0 fails at
    // the third part, 2:0:0:1:5 at the fourth.
    if ((i < 3) != (colon != std::string_view::npos)) return std::nullopt;
    const std::string_view part = name.substr(0, colon);
    if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    const auto value = decimal(part);
    if (!value) return std::nullopt;
    address[i] = *value;
    if (i < 3) name.remove_prefix(colon + 1);
  }
  return address;
}

std::optional<std::vector<std::string>> folderNames(const fs::path& folder) {
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  // Tested before the error code, which may also be set for a missing folder.
  if (status.type() == fs::file_type::not_found) return std::vector<std::string>{};
  if (error || status.type() != fs::file_type::directory) return std::nullopt;
  std::vector<std::string> names;
  fs::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    names.push_back(it->path().filename().string());
  }
  // A failed increment makes the iterator equal to the end, so the loop stops as if finished and
  // the error shows only here.
  if (error) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

std::string linkTargetName(const fs::path& link) {
  std::error_code error;
  // Reads just the link's text, so the target need not exist: ../../bus/pci/drivers/ahci gives
  // ahci.
  const fs::path target = fs::read_symlink(link, error);
  if (error) return {};
  return target.filename().string();
}

std::optional<std::string> deviceNumber(const fs::path& deviceFolder) {
  auto text = readAttribute(deviceFolder / "dev");
  if (!text) return std::nullopt;
  std::string number = trimmed(*text);
  if (number.find(':') == std::string::npos) return std::nullopt;
  return number;
}

}  // namespace platform::sysfs
