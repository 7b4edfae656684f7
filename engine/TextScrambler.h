// The text cipher of scrambled scripts (".rqx"), of the Crypt plug-in and of the
// zkv-scramble tool, which must all agree (tools/fixtures/make_rqx.py computes the
// same lines independently for the tests).
//
// For a key K and a plain line P (any bytes, no line feed):
//   N   = the first 4 bytes of SHA-256(K, 0x00, P)
//   S_j = SHA-256(K, 0x01, N, j as 4 bytes big-endian), j = 0, 1, ...: the keystream
//   the scrambled line is "~1", hex(N), hex(P xor S_0 S_1 ...), in upper-case hex.
// Unscrambling checks the prefix and the digits and recomputes N from the recovered
// line, so a wrong key or a damaged line is refused instead of read as garbage.
// Scrambling hides a script from casual reading; it is not protection: the default
// key is public, and equal lines scramble alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "config/ConsoleConfig.h"

class TextScrambler {
 public:
  // An empty key stands for the default key.
  explicit TextScrambler(const std::string& key = ConsoleConfig::kDefaultScrambleKey);

  const std::string& key() const { return key_; }

  std::string scramble(std::string_view plain) const;
  // The plain text of a scrambled text; false, with `plain` empty, when the text is
  // not one scrambled with this key.
  bool unscramble(std::string_view scrambled, std::string& plain) const;

  // A line of a scrambled script (without its line feed) as the script manager reads
  // it: unscramble under another name.
  bool decode(const char* line, std::size_t length, std::string& out) const {
    return unscramble(std::string_view(line, length), out);
  }

 private:
  std::string key_;
};
