#include "console/core/StdoutEcho.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

// The echo's stream is the writing end of a pipe; the test reads the other end.
class StdoutEchoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    reader_ = fds[0];
    ::fcntl(reader_, F_SETFL, O_NONBLOCK);
    out_ = ::fdopen(fds[1], "w");
    ASSERT_NE(out_, nullptr);
    ASSERT_EQ(std::setvbuf(out_, nullptr, _IOFBF, 1 << 16), 0);  // as standard output on a pipe
  }
  void TearDown() override {
    if (out_ != nullptr) std::fclose(out_);
    ::close(reader_);
  }
  // What the pipe holds now.
  std::string readNow() {
    std::string got;
    char chunk[4096];
    for (ssize_t n; (n = ::read(reader_, chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
    return got;
  }
  // Reads until `want` bytes came (or the pipe stays empty for a minute).
  std::string readUntil(std::size_t want) {
    std::string got;
    pollfd wait{reader_, POLLIN, 0};
    while (got.size() < want && ::poll(&wait, 1, 60'000) > 0) got += readNow();
    return got;
  }

  int reader_ = -1;
  std::FILE* out_ = nullptr;
};

std::string lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "step " + std::to_string(i) + " of the test block\n";
  return text;
}

TEST_F(StdoutEchoTest, LinesGoOutWithoutAFlushAndFlushWritesThemAtOnce) {
  StdoutEcho echo(out_, false);
  const std::string first = lines(50);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(StdoutEcho::write("step " + std::to_string(i) + " of the test block\n"));
  EXPECT_EQ(readUntil(first.size()), first);  // the flusher wrote them

  EXPECT_TRUE(StdoutEcho::write("before a wait\n"));
  StdoutEcho::flush();
  EXPECT_EQ(readNow(), "before a wait\n");
}

TEST_F(StdoutEchoTest, TheEndOfTheEchoWritesWhatIsPending) {
  {
    StdoutEcho echo(out_, false);
    EXPECT_TRUE(StdoutEcho::write("last line\n"));
  }
  EXPECT_EQ(readNow(), "last line\n");
}

// A signal that ends the program (here SIGTERM) first writes out what is pending,
// then ends it as it would have.
TEST_F(StdoutEchoTest, AnEndingSignalWritesWhatIsPendingFirst) {
  EXPECT_EXIT(
      {
        StdoutEcho echo(out_, true);
        StdoutEcho::write("last words\n");
        std::raise(SIGTERM);
        for (;;) ::pause();
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(readNow(), "last words\n");
}

}  // namespace
