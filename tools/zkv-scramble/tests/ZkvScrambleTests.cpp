// zkv-scramble run as a program (argument vector, own environment): what it writes
// matches the independent generator's fixtures, runs like the plain script, turns
// back into it, and takes its key from --key, the settings file or the default.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/TextScrambler.h"
#include "tests/ScriptRunner.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path kScripts = fs::path(ZKV_SOURCE_DIR) / "tests/scripts/rqx";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class ZkvScramble : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zkv_scramble_" + std::to_string(::getpid()) + "_" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Runs the tool with a home of its own (no settings unless a test writes them);
  // returns its exit status, with what it wrote to standard error in `errors`.
  int run(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{ZKV_SCRAMBLE_TOOL};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    std::vector<std::string> variables{"HOME=" + (root_ / "home").string()};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v = *e;
      if (!v.starts_with("HOME=") && !v.starts_with("XDG_CONFIG_HOME=")) variables.emplace_back(v);
    }
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    const std::string errorFile = (root_ / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return -1;
    }
    int status = 0;
    waitpid(child, &status, 0);
    errors = readFile(errorFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The script's output through a headless engine, run from the fixtures' folder
  // (where the helper it includes lies).
  static std::string outputOf(const fs::path& script) {
    const fs::path previous = fs::current_path();
    fs::current_path(kScripts);
    const zkvtest::RunResult result = zkvtest::runScript(script);
    fs::current_path(previous);
    return "==== global\n" + result.global + "==== session\n" + result.session;
  }

  fs::path root_;
  std::string errors;
};

TEST_F(ZkvScramble, ScrambledScriptRunsLikeThePlainOneAndTurnsBack) {
  const fs::path scrambled = root_ / "plain.rqx";
  ASSERT_EQ(run({(kScripts / "plain.qx").string(), scrambled.string()}), 0) << errors;
  // The generator computed the same lines on its own.
  EXPECT_EQ(readFile(scrambled), readFile(kScripts / "plain_scrambled.rqx"));
  EXPECT_EQ(outputOf(scrambled), outputOf(kScripts / "plain.qx"));

  const fs::path back = root_ / "back.qx";
  ASSERT_EQ(run({"-u", scrambled.string(), back.string()}), 0) << errors;
  EXPECT_EQ(readFile(back), readFile(kScripts / "plain.qx"));
}

TEST_F(ZkvScramble, LineStructureIsKept) {
  // No final line feed, an empty line, a CR LF line (its CR goes, as on reading).
  writeFile(root_ / "in.qx", "a\r\n\nlast");
  ASSERT_EQ(run({(root_ / "in.qx").string(), (root_ / "out.rqx").string()}), 0) << errors;
  const TextScrambler scrambler;
  EXPECT_EQ(readFile(root_ / "out.rqx"),
            scrambler.scramble("a") + "\n" + scrambler.scramble("") + "\n" + scrambler.scramble("last"));
  ASSERT_EQ(run({"-u", (root_ / "out.rqx").string(), (root_ / "in.qx").string()}), 0) << errors;
  EXPECT_EQ(readFile(root_ / "in.qx"), "a\n\nlast");
}

TEST_F(ZkvScramble, KeyFromTheOptionThenTheSettingThenTheDefault) {
  const fs::path plain = kScripts / "plain.qx";
  const fs::path withOption = root_ / "option.rqx";
  ASSERT_EQ(run({"--key", "site key", plain.string(), withOption.string()}), 0) << errors;
  const std::string firstLine = readFile(withOption).substr(0, readFile(withOption).find('\n'));
  std::string unscrambled;
  EXPECT_TRUE(TextScrambler("site key").unscramble(firstLine, unscrambled));
  EXPECT_EQ(unscrambled, readFile(plain).substr(0, readFile(plain).find('\n')));

  // Without the key the lines do not unscramble, and nothing is written.
  EXPECT_EQ(run({"-u", withOption.string(), (root_ / "never.qx").string()}), 1);
  EXPECT_NE(errors.find(":1: not a line scrambled with this key"), std::string::npos) << errors;
  EXPECT_FALSE(fs::exists(root_ / "never.qx"));

  // The console's setting in $HOME/.config/ZKV/ZKV.conf.
  writeFile(root_ / "home/.config/ZKV/ZKV.conf", "[Crypt]\nScrambleKey=site key\n");
  const fs::path withSetting = root_ / "setting.rqx";
  ASSERT_EQ(run({plain.string(), withSetting.string()}), 0) << errors;
  EXPECT_EQ(readFile(withSetting), readFile(withOption));

  // An empty setting is the default key.
  writeFile(root_ / "home/.config/ZKV/ZKV.conf", "[Crypt]\nScrambleKey=\n");
  const fs::path withDefault = root_ / "default.rqx";
  ASSERT_EQ(run({plain.string(), withDefault.string()}), 0) << errors;
  EXPECT_EQ(readFile(withDefault), readFile(kScripts / "plain_scrambled.rqx"));
}

TEST_F(ZkvScramble, UsageAndFileErrors) {
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{}, {"one"}, {"a", "b", "c"}, {"-x", "a", "b"}, {"a", "b", "--key"}}) {
    EXPECT_EQ(run(bad), 2);
    EXPECT_EQ(errors, "usage: zkv-scramble [--key TEXT] [-u] IN OUT\n");
  }
  EXPECT_EQ(run({(root_ / "missing.qx").string(), (root_ / "out.rqx").string()}), 1);
  EXPECT_NE(errors.find("cannot read"), std::string::npos);
  EXPECT_EQ(run({(kScripts / "plain.qx").string(), (root_ / "no/such/folder/out.rqx").string()}), 1);
  EXPECT_NE(errors.find("cannot write"), std::string::npos);
}

}  // namespace
