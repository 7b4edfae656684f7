/*
 * Turns a line of text into a printable scrambled form and back, using a key and SHA-256. The
 * scrambled form is the prefix, four nonce bytes and the body, the bytes written as two hex digits
 * each: a 2-byte line gives 2 + 8 + 4 = 14 characters. The nonce is derived from the key and the
 * plain text, so equal lines scramble equally, and unscrambling can use it as a check.
 */
#include "engine/TextScrambler.h"

#include <array>
#include <cstdint>
#include <utility>

#include "platform/Digest.h"

namespace {

constexpr std::string_view kPrefix = "~1";
constexpr std::size_t kNonceSize = 4;
constexpr char kHexDigits[] = "0123456789ABCDEF";

using Nonce = std::array<std::uint8_t, kNonceSize>;

Nonce nonceOf(const std::string& key, std::string_view plain) {
  // The 0x00 after the key keeps this hash input apart from the keystream's, which has 0x01 there.
  const platform::Sha256::Digest digest = platform::Sha256().update(key).update(std::uint8_t{0x00}).update(plain).finish();
  Nonce nonce{};
  for (std::size_t i = 0; i < kNonceSize; ++i) nonce[i] = digest[i];
  return nonce;
}

// XORs the keystream of the key and the nonce over the bytes, in place.
void applyKeystream(const std::string& key, const Nonce& nonce, std::string& bytes) {
  platform::Sha256 hash;
  platform::Sha256::Digest block{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t at = i % platform::Sha256::kSize;
    if (at == 0) {
      // Each digest covers kSize (32) bytes, and the block number is hashed high byte first: byte
      // 40 uses block 1, offset 8.
      const auto j = static_cast<std::uint32_t>(i / platform::Sha256::kSize);
      hash.update(key).update(std::uint8_t{0x01}).update(nonce);
      for (int shift = 24; shift >= 0; shift -= 8) hash.update(static_cast<std::uint8_t>(j >> shift));
      block = hash.finish();
    }
    bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^ block[at]);
  }
}

void appendHex(std::string& out, std::uint8_t byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

// Upper-case hex digits only: the scrambled form has no other.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool readHex(std::string_view digits, std::string& out) {
  out.clear();
  if (digits.size() % 2 != 0) return false;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = digitValue(digits[i]);
    const int low = digitValue(digits[i + 1]);
    if (high < 0 || low < 0) return false;
    // For example, "4F" gives 4 << 4 | 15 = 79.
    out += static_cast<char>(high << 4 | low);
  }
  return true;
}

}  // namespace

TextScrambler::TextScrambler(const std::string& key) : key_(key.empty() ? ConsoleConfig::kDefaultScrambleKey : key) {}

std::string TextScrambler::scramble(std::string_view plain) const {
  const Nonce nonce = nonceOf(key_, plain);
  std::string body(plain);
  applyKeystream(key_, nonce, body);

  std::string out(kPrefix);
  out.reserve(kPrefix.size() + 2 * (kNonceSize + body.size()));
  for (const std::uint8_t byte : nonce) appendHex(out, byte);
  for (const char c : body) appendHex(out, static_cast<std::uint8_t>(c));
  return out;
}

bool TextScrambler::unscramble(std::string_view scrambled, std::string& plain) const {
  plain.clear();
  if (!scrambled.starts_with(kPrefix)) return false;
  std::string nonceBytes;
  std::string body;
  const std::string_view digits = scrambled.substr(kPrefix.size());
  // The length test must come first, as substr throws when its start lies past the end. Exactly
  // eight digits are accepted as an empty body.
  if (digits.size() < 2 * kNonceSize || !readHex(digits.substr(0, 2 * kNonceSize), nonceBytes) ||
      !readHex(digits.substr(2 * kNonceSize), body))
    return false;

  Nonce nonce{};
  for (std::size_t i = 0; i < kNonceSize; ++i) nonce[i] = static_cast<std::uint8_t>(nonceBytes[i]);
  applyKeystream(key_, nonce, body);
  // A wrong key or altered digits yield another nonce, barring a 32-bit coincidence; `plain` then
  // stays empty.
  if (nonceOf(key_, body) != nonce) return false;
  plain = std::move(body);
  return true;
}
