// The editor's argument vector: where its words come from and how the path is
// kept from being read as an option.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "console/core/EditorCommand.h"
#include "console/core/ProgramLauncher.h"

namespace {

using Argv = std::vector<std::string>;

TEST(EditorCommand, WordsOfVisualThenEditorThenTheOpener) {
  struct Case {
    const char* visual;
    const char* editor;
    std::string path;
    Argv expected;
  };
  const Case cases[] = {
      {"vim", "nano", "/s/a.qx", {"vim", "--", "/s/a.qx"}},
      {"  code  --wait\t-n ", nullptr, "/s/a.qx", {"code", "--wait", "-n", "--", "/s/a.qx"}},
      {nullptr, "emacs -nw", "/s/a.qx", {"emacs", "-nw", "--", "/s/a.qx"}},
      {"", "nano", "/s/a.qx", {"nano", "--", "/s/a.qx"}},
      {" \t ", "nano", "/s/a.qx", {"nano", "--", "/s/a.qx"}},
      {nullptr, nullptr, "/s/a b.qx", {"xdg-open", "/s/a b.qx"}},
      {"", " ", "/s/a.qx", {"xdg-open", "/s/a.qx"}},
      // A relative path (an empty script folder) that looks like an option.
      {nullptr, nullptr, "-x.qx", {"xdg-open", "./-x.qx"}},
      {"vi", nullptr, "-x.qx", {"vi", "--", "-x.qx"}},
      // The path is one argument, whatever it holds: no shell sees it.
      {"vi", nullptr, "/s/$(rm -rf ~);.qx", {"vi", "--", "/s/$(rm -rf ~);.qx"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(editorCommand(c.visual, c.editor, c.path), c.expected)
        << (c.visual ? c.visual : "(null)") << " / " << (c.editor ? c.editor : "(null)");
}

// The editor's argument vector is started as it is: no shell, one argument each.
TEST(EditorLaunch, RefusesWhatCannotStart) {
  ProgramLauncher launcher;
  EXPECT_FALSE(launcher.startArguments({}));
  EXPECT_FALSE(launcher.startArguments({""}));
  EXPECT_FALSE(launcher.startArguments({"zkv-no-such-program-anywhere", "--", "x"}));
}

TEST(EditorLaunch, RunsTheProgramWithItsArgumentsWithoutAShell) {
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("zkv_spawn_" + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(out);
  std::promise<int> ended;
  ProgramLauncher launcher;
  // sh is the program here; the ';' in the last argument reaches it as data.
  ASSERT_TRUE(launcher.startArguments({"sh", "-c", "printf '%s|' \"$@\" > \"$0\"", out.string(), "a;b", "--", "c d"},
                                      [&ended](int code) { ended.set_value(code); }));
  auto done = ended.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "a;b|--|c d|");
  std::filesystem::remove(out);
}

}  // namespace
