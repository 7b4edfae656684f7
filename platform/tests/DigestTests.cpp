/*
 * Compares SHA-256 results, as lower-case hex text, with known digests, for input given whole and
 * in parts.
 */
#include "platform/Digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string hex(const platform::Sha256::Digest& digest) {
  std::string text;
  // Two hex digits and the terminating zero that snprintf adds.
  char pair[3];
  for (const std::uint8_t byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// FIPS 180 examples; the long one is fed in uneven parts, and one object digests twice.
TEST(PlatformDigest, Sha256KnownAnswers) {
  EXPECT_EQ(hex(platform::Sha256::of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(platform::Sha256::of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  platform::Sha256 parts;
  // Parts of 50, 1 and 5 characters make 56, which with the padding no longer fits one 64-byte
  // block.
  parts.update("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomn").update('o').update("pnopq");
  EXPECT_EQ(hex(parts.finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // No reset comes between: finish() has to leave the object ready for a new message.
  parts.update("abc");
  EXPECT_EQ(hex(parts.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
