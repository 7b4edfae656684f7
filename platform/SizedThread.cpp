/*
 * Runs a function on a POSIX thread whose stack size the caller chooses. The function travels to
 * the new thread as a heap object, which that thread frees when it ends. joinable_ marks the one
 * object responsible for the thread: moving hands it over, and joining or detaching clears it.
 */
#include "platform/SizedThread.h"

#include <exception>
#include <limits.h>
#include <memory>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

void* runBody(void* argument) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  try {
    (*body)();
  } catch (...) {
    std::terminate();
  }
  return nullptr;
}

// Raises the size to the system minimum, then rounds up to whole pages: with 4096-byte pages and a
// lower minimum, 20000 becomes 20480.
std::size_t roundedStack(std::size_t bytes) {
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t unit = page > 0 ? static_cast<std::size_t>(page) : 4096;
  std::size_t size = bytes < static_cast<std::size_t>(PTHREAD_STACK_MIN) ? PTHREAD_STACK_MIN : bytes;
  return (size + unit - 1) / unit * unit;
}

}  // namespace

SizedThread::SizedThread(std::size_t stackBytes, std::function<void()> body) {
  pthread_attr_t attributes;
  if (const int rc = pthread_attr_init(&attributes); rc != 0) throw std::system_error(rc, std::generic_category());
  const std::size_t size = roundedStack(stackBytes);
  int rc = pthread_attr_setstacksize(&attributes, size);
  auto argument = std::make_unique<std::function<void()>>(std::move(body));
  if (rc == 0) rc = pthread_create(&handle_, &attributes, &runBody, argument.get());
  pthread_attr_destroy(&attributes);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "thread creation");
  // Released only after creation succeeded; on the throw above, the function is still freed here.
  // The thread may already have deleted it, but release does not touch the object.
  argument.release();  // the thread owns it now
  joinable_ = true;
  stackBytes_ = size;
}

SizedThread::SizedThread(SizedThread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)), stackBytes_(other.stackBytes_) {}

SizedThread& SizedThread::operator=(SizedThread&& other) noexcept {
  if (this != &other) {
    // The thread held so far must be joined before its handle is overwritten.
    join();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
    stackBytes_ = other.stackBytes_;
  }
  return *this;
}

SizedThread::~SizedThread() {
  // A thread that owns its own handle cannot wait for itself: it is let go instead.
  if (joinable_ && isCurrentThread()) {
    // A detached thread gives back its resources when it ends, and the cleared flag turns the join
    // below into a no-op.
    pthread_detach(handle_);
    joinable_ = false;
  }
  join();
}

void SizedThread::join() {
  // Joining a handle twice is undefined, so repeated calls return here.
  if (!joinable_ || isCurrentThread()) return;
  pthread_join(handle_, nullptr);
  joinable_ = false;
}

bool SizedThread::isCurrentThread() const noexcept {
  // joinable_ comes first because handle_ names no thread of this object without it.
  return joinable_ && pthread_equal(handle_, pthread_self()) != 0;
}

}  // namespace platform
