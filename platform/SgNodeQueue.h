// The asynchronous interface of an sg node: writing a header to the node starts its
// command, reading a header back takes the answer of one that finished (whichever
// came first; the header's usr_ptr names it). The commands in flight are kept here
// until their answers are read back, by a waiter or, for commands whose wait gave
// up, by a reader on the I/O pool, so a late answer finds its command's header and
// buffers alive and reaches its late answer. The queue owns the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/DeviceIo.h"

namespace platform {

class SgNodeQueue {
 public:
  explicit SgNodeQueue(int fd) : fd_(fd) {}
  ~SgNodeQueue();
  SgNodeQueue(const SgNodeQueue&) = delete;
  SgNodeQueue& operator=(const SgNodeQueue&) = delete;

  // Writes the command's header to the node: Started, or Failed with the errno.
  SgStart start(const std::shared_ptr<SgCommand>& command, int& error);
  // Reads answers back until the command's is there (true, its errno in `error`),
  // the deadline passes on the I/O clock or the clock's waits end.
  bool wait(SgCommand& command, std::uint64_t deadline, int& error);
  // The command's wait gave up; a reader on the I/O pool, which keeps `self`, takes
  // its answer back. False when the answer came first.
  bool abandon(const std::shared_ptr<SgNodeQueue>& self, SgCommand& command);

  std::size_t inFlight() const;

 private:
  // Reads the answers there are and hands each to its command: all of them, or up
  // to the answer of `until` (the waiter's own; the others' waiters read theirs).
  void readAnswers(const SgCommand* until = nullptr);
  // The reader of late answers: until none is awaited any more, or the clock's
  // waits end.
  void readLateAnswers();
  friend class LateAnswerReader;

  int fd_;
  mutable std::mutex mutex_;
  std::unordered_map<const void*, std::shared_ptr<SgCommand>> inFlight_;  // by usr_ptr
  std::size_t abandoned_ = 0;  // of those, the commands whose wait gave up
  bool lateReader_ = false;    // a reader of late answers runs
};

}  // namespace platform
