// The echo of an unattended run (-stdout): every session and global message also
// goes to standard output. A flushed write for each line costs more than the rest
// of the line's way, so the lines gather in the stream's own buffer (stdio keeps
// them in order with anything else written there) and go out together: within
// kFlushDelay of the first one pending, when the stream's buffer fills, when
// flush() is called (before the run waits for an answer or writes to standard
// error), at exit, and before a signal that ends the program (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) takes effect. On a terminal the stream writes each line as usual.
//
// While no echo object lives, write() flushes each line itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

class StdoutEcho {
 public:
  static constexpr std::chrono::milliseconds kFlushDelay{50};

  // Echoes to `out` (standard output in the program) from now on; with
  // `flushOnSignals` the ending signals flush it first (one echo at a time).
  explicit StdoutEcho(std::FILE* out = stdout, bool flushOnSignals = true);
  // Flushes what is pending and puts the signals' previous handling back.
  ~StdoutEcho();
  StdoutEcho(const StdoutEcho&) = delete;
  StdoutEcho& operator=(const StdoutEcho&) = delete;

  // Writes the text to the echo's stream (standard output without one): false when
  // the stream failed.
  static bool write(std::string_view text);
  // Writes out what is pending now.
  static void flush();

 private:
  // The flusher: waits for a pending line, then for the delay, then flushes; ends
  // the program for a signal after flushing.
  void run();
  void wake();
  // Waits until woken or `timeoutMs` passes (-1: no limit).
  void waitForWake(int timeoutMs);

  std::FILE* out_;
  bool handlesSignals_;
  int wakeFd_ = -1;  // an eventfd: a line pending, a signal, the end
  std::atomic<bool> pending_{false};
  std::atomic<bool> stopping_{false};
  std::thread flusher_;
};
