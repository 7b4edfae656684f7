// The information grid refreshed while a script writes the variables it lists: the
// texts read are those of one moment of the script (the worker's, between two
// instructions or while it waits), and the thread sanitizer sees no race.
#include "console/core/InfoListReader.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "console/core/SessionManager.h"
#include "console/core/tests/SessionTestHost.h"

namespace {

using namespace std::chrono_literals;
using session_test::TestHost;

constexpr std::array<int, 2> kLists = {1, 3};

struct GridValues {
  std::uint32_t n = 0;
  std::uint32_t total = 0;
  std::string text;
};

// The grid's rows as the panel would get them: "total" in list 1, "n" and "text" in
// list 3 (beside the rows the current disk plug-in lists).
GridValues readGrid(SessionManager& sessions, int id) {
  const std::optional<InfoListReader::Lists> lists = InfoListReader::read(sessions, id, kLists);
  GridValues values;
  EXPECT_TRUE(lists);
  if (!lists) return values;
  auto valueOf = [&](std::size_t list, const std::string& name) -> std::optional<std::string> {
    const std::optional<InfoGridModel::List>& rows = (*lists)[list];
    if (!rows) return std::nullopt;
    for (const auto& row : *rows)
      if (row.name == name) return row.value;
    return std::nullopt;
  };
  const std::optional<std::string> total = valueOf(0, "total"), n = valueOf(1, "n"), text = valueOf(1, "text");
  if (!total || !n || !text) {
    ADD_FAILURE() << "the grid lost its rows";
    return values;
  }
  values.total = static_cast<std::uint32_t>(std::stoul(*total));
  values.n = static_cast<std::uint32_t>(std::stoul(*n));
  values.text = *text;
  return values;
}

// One moment of the loop below: n is counted first, then total, then the text.
void expectOneMoment(const GridValues& v) {
  EXPECT_TRUE(v.total == 2 * v.n || v.total + 2 == 2 * v.n) << v.n << " " << v.total;
  const bool textBehind = v.text == (v.n <= 1 ? std::string() : "t" + std::to_string(v.n - 1));
  EXPECT_TRUE(v.text == "t" + std::to_string(v.n) || textBehind) << v.n << " " << v.text;
}

TEST(InfoGridConcurrency, RefreshesWhileTheScriptWritesTheListedVariables) {
  TestHost host;
  const int id = host.newSession();
  ASSERT_TRUE(host.waitIdle(id));
  ASSERT_TRUE(host.runCommand(id, "uint32 n; uint32 total; char text[16]"));
  ASSERT_TRUE(host.runCommand(
      id, "addwatch(\"total\", &total, 1); addwatch(\"n\", &n, 3, false); addwatch(\"text\", text, 3)"));
  SessionManager& sessions = *host.manager;
  EXPECT_EQ(readGrid(sessions, id).n, 0U);  // read at once: the session waits

  // Now and then the loop waits in a delay, where the grid is read directly.
  sessions.executeCommand(
      id, "while (1) { n = n + 1; total = total + 2; sprintf(text, \"t%u\", n); if (n % 512 == 0) delaymsec(1); }",
      0, false);
  std::uint32_t last = 0;
  int changes = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (changes < 20 && std::chrono::steady_clock::now() < deadline) {
    const GridValues values = readGrid(sessions, id);
    expectOneMoment(values);
    EXPECT_GE(values.n, last);
    if (values.n > last) ++changes;
    last = values.n;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_GE(changes, 20) << "the grid did not follow the script";

  sessions.abortSession(id);
  ASSERT_TRUE(host.waitIdle(id));
  // Idle again: the grid shows the script's last values.
  const GridValues final = readGrid(sessions, id);
  expectOneMoment(final);
  VariableLocation where;
  ASSERT_EQ(sessions.queryVariable(id, "n", where), SESSION_VARIABLE_FOUND);
  EXPECT_EQ(final.n, *static_cast<const std::uint32_t*>(where.address));
  EXPECT_GE(final.n, last);
}

}  // namespace
