// The text scrambler against the lines of an independent generator
// (tools/fixtures/make_rqx.py, on Python's hashlib).
#include "engine/TextScrambler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One fixture line after decoding: a valid case is checked in both directions, an invalid one only
// for being refused.
struct Case {
  bool valid = false;
  std::string key;
  std::string plain;      // valid cases
  std::string scrambled;  // or the text that must not unscramble
  std::string why;
};

// Two hex digits make one byte, so "4142" gives "AB". An odd last digit is dropped, and std::stoi
// throws on a pair that does not start with a hex digit.
std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Empty fields are kept: "ok\t\t" yields three entries, which lets a case carry an empty key or
// plain text.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    out.push_back(line.substr(start, tab - start));
  out.push_back(line.substr(start));
  return out;
}

// A missing file leaves a recorded failure and an empty list; a malformed line is reported and
// skipped, so the others still run.
std::vector<Case> generatedCases() {
  std::ifstream in(std::filesystem::path(ZKV_SOURCE_DIR) / "engine/tests/fixtures/text_scrambler.txt");
  EXPECT_TRUE(in) << "run tools/fixtures/make_rqx.py";
  std::vector<Case> cases;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = fields(line);
    if (f.size() != 4) {
      ADD_FAILURE() << "malformed case: " << line;
      continue;
    }
    Case c;
    c.valid = f[0] == "ok";
    c.key = fromHex(f[1]);
    // The first column decides what the third and fourth mean.
    if (c.valid) {
      c.plain = fromHex(f[2]);
      c.scrambled = f[3];
    } else {
      c.scrambled = f[2];
      c.why = f[3];
    }
    cases.push_back(c);
  }
  return cases;
}

TEST(TextScrambler, AgreesWithTheGeneratorLineByLine) {
  const std::vector<Case> cases = generatedCases();
  // Without a minimum, an empty list would pass through the loop unchecked.
  ASSERT_GE(cases.size(), 20u);
  for (const Case& c : cases) {
    const TextScrambler scrambler(c.key);
    // The junk proves that a refused text clears the output instead of leaving it alone.
    std::string plain = "junk";
    if (c.valid) {
      SCOPED_TRACE(c.scrambled);
      EXPECT_EQ(scrambler.scramble(c.plain), c.scrambled);
      EXPECT_TRUE(scrambler.unscramble(c.scrambled, plain));
      EXPECT_EQ(plain, c.plain);
    } else {
      SCOPED_TRACE(c.why);
      EXPECT_FALSE(scrambler.unscramble(c.scrambled, plain));
      EXPECT_EQ(plain, "");
    }
  }
}

TEST(TextScrambler, EmptyKeyIsTheDefaultKey) {
  // The empty key is replaced on construction, so key() already reports the default.
  EXPECT_EQ(TextScrambler("").key(), "ZKV scrambled script v1");
  EXPECT_EQ(TextScrambler().scramble("abc"), TextScrambler("ZKV scrambled script v1").scramble("abc"));
  EXPECT_NE(TextScrambler("other").scramble("abc"), TextScrambler().scramble("abc"));
}

}  // namespace
