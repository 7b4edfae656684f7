// A joinable thread whose stack size is chosen by its creator. std::thread takes the
// process default (the stack limit of the shell that started the program, 8 MiB on
// most systems, less under some service managers), which is no basis for a thread
// whose depth of recursion is bounded by design: such a thread gets a stack sized to
// its bound instead.
#pragma once

#include <cstddef>
#include <functional>
#include <pthread.h>

namespace platform {

class SizedThread {
 public:
  SizedThread() noexcept = default;
  // Starts `body` on a new thread with a stack of at least `stackBytes` (rounded up
  // to whole pages, never below the system minimum). Throws std::system_error when
  // the thread cannot be created. An exception leaving `body` ends the process, as
  // with std::thread.
  SizedThread(std::size_t stackBytes, std::function<void()> body);
  SizedThread(SizedThread&& other) noexcept;
  SizedThread& operator=(SizedThread&& other) noexcept;
  SizedThread(const SizedThread&) = delete;
  SizedThread& operator=(const SizedThread&) = delete;
  // Joins a thread that was not joined yet (on the thread itself: detaches it).
  ~SizedThread();

  bool joinable() const noexcept { return joinable_; }
  // Waits for the thread to end. Does nothing when it is not joinable or when called
  // on the thread itself.
  void join();
  // Whether the calling thread is this thread.
  bool isCurrentThread() const noexcept;
  // The stack size the thread was created with (0 when none was created).
  std::size_t stackBytes() const noexcept { return stackBytes_; }

 private:
  pthread_t handle_{};
  bool joinable_ = false;
  std::size_t stackBytes_ = 0;
};

}  // namespace platform
