#include "engine/InputEngine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/ScriptManager.h"
#include "engine/TextScrambler.h"
#include "tests/support/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

struct Read {
  int result;
  std::string line;
  bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Read& read) {
  return out << "{" << read.result << ", \"" << read.line << "\"}";
}

// Scripts in a private directory, which is the working directory while a test runs.
class InputEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(saved_);
  }

  // Writes the bytes exactly as given and returns the file's absolute path.
  std::string script(const std::string& name, const std::string& bytes) {
    const fs::path path = root_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  static Read next(InputEngine& engine) {
    Read read{-1, "junk"};
    read.result = engine.getLine(read.line);
    return read;
  }

  static std::vector<Read> next(InputEngine& engine, int count) {
    std::vector<Read> reads;
    for (int i = 0; i < count; ++i) reads.push_back(next(engine));
    return reads;
  }

  static std::pair<std::string, std::int32_t> where(InputEngine& engine) {
    std::pair<std::string, std::int32_t> position{"junk", -1};
    engine.position(position.first, position.second);
    return position;
  }

  const zkvtest::ScratchFolder scratch_{"zkv_input"};
  const fs::path root_ = scratch_.path();
  fs::path saved_;
};

TEST_F(InputEngineTest, IdleEngineRepeatsTheCommandWithExecute) {
  InputEngine engine;
  EXPECT_EQ(next(engine, 2), (std::vector<Read>{{0, ""}, {0, "execute"}}));
  engine.deliver("x = 1;");
  EXPECT_EQ(next(engine, 4), (std::vector<Read>{{0, "x = 1;"}, {0, "execute"}, {0, "x = 1;"}, {0, "execute"}}));

  std::string name = "junk";
  std::int32_t line = -1;
  EXPECT_EQ(engine.position(name, line), SCRIPT_NO_FILE);
  EXPECT_EQ(name, "Command Line");
  EXPECT_EQ(line, 0);
}

TEST_F(InputEngineTest, IncludedFileNestsInTheIncludingFile) {
  const std::string a = script("a.qx", "a1\na2\n");
  const std::string b = script("b.qx", "b1\nb2\n");
  InputEngine engine;
  engine.deliver("run a.qx");

  ASSERT_EQ(engine.openScript(a, {}), 0);
  EXPECT_EQ(next(engine), (Read{0, "a1"}));
  ASSERT_EQ(engine.openScript(b, {}), 0);
  EXPECT_EQ(engine.openFileCount(), 2u);
  EXPECT_EQ(next(engine), (Read{0, "b1"}));
  EXPECT_EQ(next(engine), (Read{0, "b2"}));
  EXPECT_EQ(where(engine), std::make_pair(b, 2));
  // The final line feed of b yields one more, empty line before b ends.
  EXPECT_EQ(next(engine), (Read{0, ""}));
  EXPECT_EQ(where(engine), std::make_pair(b, 3));
  EXPECT_EQ(next(engine), (Read{SCRIPT_INCLUDE_ENDED, ""}));
  EXPECT_EQ(engine.openFileCount(), 1u);
  EXPECT_EQ(where(engine), std::make_pair(a, 1));
  EXPECT_EQ(next(engine, 4), (std::vector<Read>{{0, "a2"}, {0, ""}, {SCRIPT_NO_FILE, ""}, {0, "execute"}}));
  EXPECT_EQ(engine.openFileCount(), 0u);
  EXPECT_EQ(where(engine), std::make_pair(std::string("Command Line"), 0));
  // The base engine then hands out the delivered command again.
  EXPECT_EQ(next(engine, 2), (std::vector<Read>{{0, "run a.qx"}, {0, "execute"}}));
}

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A file open at several levels (a script that runs itself) holds one descriptor, and
// every level reads on from its own position; at most kMaxOpenFiles files are open at
// once, and the refusal says why.
TEST_F(InputEngineTest, OneFileAtManyLevelsSharesItsDescriptor) {
  const std::string self = script("self.qx", "s1\ns2\ns3");
  const std::string other = script("other.qx", "o1\n");
  InputEngine engine;
  const std::size_t before = openDescriptors();
  ASSERT_EQ(engine.openScript(self, {}), 0);
  EXPECT_EQ(next(engine), (Read{0, "s1"}));
  ASSERT_EQ(engine.openScript(self, {}), 0);
  EXPECT_EQ(next(engine), (Read{0, "s1"}));
  EXPECT_EQ(next(engine), (Read{0, "s2"}));
  ASSERT_EQ(engine.openScript(other, {}), 0);
  ASSERT_EQ(engine.openScript(self, {}), 0);
  EXPECT_EQ(engine.openFileCount(), 4u);
  EXPECT_EQ(openDescriptors(), before + 2);
  // The innermost level reads the file to its end (its last line has no line feed).
  EXPECT_EQ(next(engine, 4),
            (std::vector<Read>{{0, "s1"}, {0, "s2"}, {0, "s3"}, {SCRIPT_INCLUDE_ENDED, ""}}));
  EXPECT_EQ(next(engine, 3), (std::vector<Read>{{0, "o1"}, {0, ""}, {SCRIPT_INCLUDE_ENDED, ""}}));
  // Each outer level goes on where it stood, with its own line count.
  EXPECT_EQ(next(engine), (Read{0, "s3"}));
  EXPECT_EQ(where(engine), std::make_pair(self, 3));
  EXPECT_EQ(next(engine, 2), (std::vector<Read>{{SCRIPT_INCLUDE_ENDED, ""}, {0, "s2"}}));
  EXPECT_EQ(where(engine), std::make_pair(self, 2));
  EXPECT_EQ(next(engine, 3), (std::vector<Read>{{0, "s3"}, {SCRIPT_NO_FILE, ""}, {0, "execute"}}));
  EXPECT_EQ(openDescriptors(), before);

  for (std::size_t level = 0; level < ScriptManager::kMaxOpenFiles; ++level) {
    ASSERT_EQ(engine.openScript(level % 2 == 0 ? self : other, {}), 0) << level;
  }
  EXPECT_EQ(openDescriptors(), before + 2);
  EXPECT_EQ(engine.openScript(other, {}), SCRIPT_NOT_FOUND);
  EXPECT_EQ(engine.openError(), "(scripts nest at most 64 deep)\n");
  EXPECT_EQ(engine.openFileCount(), ScriptManager::kMaxOpenFiles);
  engine.closeAll();
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(InputEngineTest, FileEndingsAndEmptyFiles) {
  struct Case {
    const char* title;
    std::string bytes;
    std::vector<Read> reads;  // up to and including the "execute" after the file
  };
  const std::vector<Case> cases = {
      {"empty file", "", {{0, ""}, {SCRIPT_NO_FILE, ""}, {0, "execute"}}},
      {"no final line feed", "x\ny", {{0, "x"}, {0, "y"}, {SCRIPT_NO_FILE, ""}, {0, "execute"}}},
      {"LF", "l1\nl2\n", {{0, "l1"}, {0, "l2"}, {0, ""}, {SCRIPT_NO_FILE, ""}, {0, "execute"}}},
      {"CR LF", "l1\r\nl2\r\n", {{0, "l1"}, {0, "l2"}, {0, ""}, {SCRIPT_NO_FILE, ""}, {0, "execute"}}},
      {"mixed", "l1\r\n\r\nl3\n", {{0, "l1"}, {0, ""}, {0, "l3"}, {0, ""}, {SCRIPT_NO_FILE, ""}, {0, "execute"}}},
      {"inner CR stays", "a\rb\r\n", {{0, "a\rb"}, {0, ""}, {SCRIPT_NO_FILE, ""}, {0, "execute"}}},
      {"bytes above 0x7F", "s = \"\xE9\xFF\";\r\n", {{0, "s = \"\xE9\xFF\";"}, {0, ""}, {SCRIPT_NO_FILE, ""}, {0, "execute"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    InputEngine engine;
    engine.deliver("cmd");
    ASSERT_EQ(engine.openScript(script("endings.qx", c.bytes), {}), 0);
    EXPECT_EQ(next(engine, static_cast<int>(c.reads.size())), c.reads);
  }
}

TEST_F(InputEngineTest, EmptyFileCountsOneLine) {
  const std::string path = script("empty.qx", "");
  InputEngine engine;
  ASSERT_EQ(engine.openScript(path, {}), 0);
  EXPECT_EQ(next(engine), (Read{0, ""}));
  EXPECT_EQ(where(engine), std::make_pair(path, 1));
}

TEST_F(InputEngineTest, ScriptExtensionFallback) {
  const std::string plain = script("plain.qx", "plain\n");
  InputEngine engine;

  // An rqx name finds the qx file and reads it as plain text.
  ASSERT_EQ(engine.openScript((root_ / "plain.rqx").string(), {}), 0);
  EXPECT_EQ(where(engine).first, plain);
  EXPECT_EQ(next(engine), (Read{0, "plain"}));
  engine.closeAll();

  // Names with another extension, or none, get no second attempt.
  script("other.qx", "x\n");
  EXPECT_EQ(engine.openScript((root_ / "other").string(), {}), SCRIPT_NOT_FOUND);
  EXPECT_EQ(engine.openScript((root_ / "other.txt").string(), {}), SCRIPT_NOT_FOUND);
  EXPECT_EQ(engine.openScript((root_ / "other.QX").string(), {}), SCRIPT_NOT_FOUND);
  EXPECT_EQ(engine.openScript((root_ / "nowhere.qx").string(), {}), SCRIPT_NOT_FOUND);
  EXPECT_EQ(engine.openError(), "");
  EXPECT_EQ(engine.openFileCount(), 0u);
}

// A scrambled file: each line scrambled, line feeds kept as given.
std::string scrambledText(const std::vector<std::string>& lines, const std::string& key = {}) {
  const TextScrambler scrambler(key);
  std::string text;
  for (const std::string& line : lines) text += scrambler.scramble(line) + "\n";
  return text;
}

TEST_F(InputEngineTest, ScrambledScriptLinesAreUnscrambled) {
  const std::string scrambled = script("secret.rqx", scrambledText({"s1", "", "s3 \xE9"}));
  InputEngine engine;

  // Asked by its own name, and as the qx name it falls back to. CR LF reads as LF,
  // and the empty line after the last line feed stays empty.
  for (const fs::path& name : {root_ / "secret.rqx", root_ / "secret.qx"}) {
    SCOPED_TRACE(name.string());
    ASSERT_EQ(engine.openScript(name.string(), {}), 0);
    EXPECT_EQ(where(engine).first, scrambled);
    EXPECT_EQ(next(engine, 6), (std::vector<Read>{{0, "s1"}, {0, ""}, {0, "s3 \xE9"}, {0, ""}, {2, ""},
                                                  {0, "execute"}}));
  }
  script("crlf.rqx", TextScrambler().scramble("c1") + "\r\n" + TextScrambler().scramble("c2"));
  ASSERT_EQ(engine.openScript("crlf.rqx", {}), 0);
  EXPECT_EQ(next(engine, 3), (std::vector<Read>{{0, "c1"}, {0, "c2"}, {2, ""}}));
}

TEST_F(InputEngineTest, LineThatDoesNotUnscrambleFailsTheReadWhereItStands) {
  const std::string outer = script("outer.qx", "o1\no2\n");
  const std::string plainLine = script("plain.rqx", scrambledText({"p1"}) + "p2\n");
  const std::string otherKey = script("other.rqx", scrambledText({"k1"}, "another key"));
  InputEngine engine;

  // Nested in a plain file: the includer goes on after the failure.
  ASSERT_EQ(engine.openScript(outer, {}), 0);
  EXPECT_EQ(next(engine), (Read{0, "o1"}));
  ASSERT_EQ(engine.openScript(plainLine, {}), 0);
  EXPECT_EQ(next(engine), (Read{0, "p1"}));
  EXPECT_EQ(next(engine), (Read{SCRIPT_READ_FAILED, ""}));
  EXPECT_EQ(where(engine), std::make_pair(plainLine, 2));
  EXPECT_EQ(engine.openFileCount(), 1u);
  EXPECT_EQ(next(engine), (Read{0, "o2"}));
  EXPECT_EQ(where(engine), std::make_pair(outer, 2));

  // Alone: nothing stays open, yet the position names the failed line until closeAll.
  engine.closeAll();
  ASSERT_EQ(engine.openScript(otherKey, {}), 0);
  EXPECT_EQ(next(engine), (Read{SCRIPT_READ_FAILED, ""}));
  EXPECT_EQ(engine.openFileCount(), 0u);
  EXPECT_EQ(where(engine), std::make_pair(otherKey, 1));
  engine.closeAll();
  EXPECT_EQ(where(engine), std::make_pair(std::string("Command Line"), 0));
}

TEST_F(InputEngineTest, FileNamesAreLexicalAbsolutePaths) {
  script("dir/s.qx", "line\n");
  fs::create_symlink(root_ / "dir", root_ / "link");
  InputEngine engine;

  ASSERT_EQ(engine.openScript("dir/../dir/./s.qx", {}), 0);
  EXPECT_EQ(where(engine).first, (root_ / "dir" / "s.qx").string());
  // Links are not resolved: the name stays the way the script reached it.
  ASSERT_EQ(engine.openScript("link/s.qx", {}), 0);
  EXPECT_EQ(where(engine).first, (root_ / "link" / "s.qx").string());
  EXPECT_EQ(engine.openFileCount(), 2u);
}

TEST_F(InputEngineTest, FullPathsLongerThanTheLimitAreRefused) {
  // Pad the directory so that the full path is exactly at the limit, then one over.
  const std::size_t base = (root_ / "").string().size();
  const std::size_t fixed = base + std::string("/x.qx").size();
  ASSERT_LT(fixed + 2, ScriptManager::kMaxFullPath);
  const std::string fits(ScriptManager::kMaxFullPath - fixed, 'd');
  const std::string over(ScriptManager::kMaxFullPath - fixed + 1, 'e');
  const std::string atLimit = script(fits + "/x.qx", "ok\n");
  ASSERT_EQ(atLimit.size(), ScriptManager::kMaxFullPath);
  const std::string tooLong = script(over + "/x.qx", "no\n");

  InputEngine engine;
  ASSERT_EQ(engine.openScript(atLimit, {}), 0);
  EXPECT_EQ(next(engine), (Read{0, "ok"}));
  EXPECT_EQ(engine.openScript(tooLong, {}), SCRIPT_NOT_FOUND);
  EXPECT_EQ(engine.openError(), "Script path is longer than 260 characters: " + tooLong + "\n");
  EXPECT_EQ(engine.openFileCount(), 1u);
}

TEST_F(InputEngineTest, CloseAllInTheMiddleOfANestedRead) {
  InputEngine engine;
  engine.deliver("cmd");
  ASSERT_EQ(engine.openScript(script("a.qx", "a1\na2\n"), {}), 0);
  ASSERT_EQ(engine.openScript(script("b.qx", "b1\nb2\n"), {}), 0);
  EXPECT_EQ(next(engine), (Read{0, "b1"}));

  engine.closeAll();
  EXPECT_EQ(engine.openFileCount(), 0u);
  EXPECT_FALSE(engine.nextIsExecute());
  EXPECT_EQ(where(engine), std::make_pair(std::string("Command Line"), 0));
  EXPECT_EQ(next(engine, 2), (std::vector<Read>{{0, "cmd"}, {0, "execute"}}));
}

// The end of the outermost file closes through the virtual table, so a derived
// engine's own closeAll runs.
class CountingEngine : public InputEngine {
 public:
  void closeAll() override {
    ++closes;
    InputEngine::closeAll();
  }
  int closes = 0;
};

TEST_F(InputEngineTest, EndOfTheLastFileCallsTheDerivedCloseAll) {
  CountingEngine engine;
  ASSERT_EQ(engine.openScript(script("a.qx", "a"), {}), 0);
  ASSERT_EQ(engine.openScript(script("b.qx", "b"), {}), 0);
  EXPECT_EQ(next(engine, 3), (std::vector<Read>{{0, "b"}, {SCRIPT_INCLUDE_ENDED, ""}, {0, "a"}}));
  EXPECT_EQ(engine.closes, 0);
  EXPECT_EQ(next(engine), (Read{SCRIPT_NO_FILE, ""}));
  EXPECT_EQ(engine.closes, 1);
  EXPECT_TRUE(engine.nextIsExecute());
}

TEST(InputEngineMapping, ReadResults) {
  for (int code : {0, 1, 2, 3, 4, 5, 6}) EXPECT_EQ(InputEngine::mapReadResult(code), code);
  for (int code : {-1, 7, 8, 1000}) EXPECT_EQ(InputEngine::mapReadResult(code), SCRIPT_OTHER_RESULT);
}

TEST_F(InputEngineTest, RewindAndSkipFetchesOneSourceLine) {
  const std::string path = script("lines.qx", "l1\nl2\nl3\n");
  ScriptManager manager;
  std::string line = "junk";
  std::int32_t number = -1;
  EXPECT_EQ(manager.rewindAndSkip(1), SCRIPT_NO_FILE);
  EXPECT_EQ(manager.position(line, number), SCRIPT_NO_FILE);
  EXPECT_EQ(line, "NO OPEN FILE");
  EXPECT_EQ(number, 0);

  ASSERT_EQ(manager.openFile(path, {}), 0);
  // Read to the end first: the rewind must also work from there.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(manager.readLine(line), 0);
  EXPECT_EQ(manager.rewindAndSkip(1), 0);
  EXPECT_EQ(manager.readLine(line), 0);
  EXPECT_EQ(line, "l2");
  manager.position(line, number);
  EXPECT_EQ(number, 2);

  // Skipping past the end of an included file stops there and leaves the
  // including file's lines alone.
  ASSERT_EQ(manager.openFile(script("short.qx", "s1\n"), {}), 0);
  EXPECT_EQ(manager.includeDepth(), 1u);
  EXPECT_EQ(manager.rewindAndSkip(10), 0);
  EXPECT_EQ(manager.includeDepth(), 0u);
  manager.position(line, number);
  EXPECT_EQ(line, path);
  EXPECT_EQ(manager.readLine(line), 0);
  EXPECT_EQ(line, "l3");
  EXPECT_EQ(manager.closeCurrent(), 0);
  EXPECT_EQ(manager.closeCurrent(), SCRIPT_NO_FILE);
}

}  // namespace
