/*
 * Spawns a program without a shell and watches it from a thread of its own until it ends or the
 * launcher is destroyed. Each start first joins the threads that have finished, then spawns, then
 * lists a new Waiter under the mutex. That thread alternates between a non-blocking waitpid and a
 * poll on two descriptors, one for the child and one for the stop pipe the destructor writes to.
 */
#include "console/core/ProgramLauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include "console/core/ProgramCommandLine.h"

extern char** environ;

// The thread sets done as its last act, so joining a waiter that shows it hardly blocks.
struct ProgramLauncher::Waiter {
  std::thread thread;
  std::atomic<bool> done{false};
};

namespace {

// Remembers ENOSYS so that later waiters skip the system call; another error costs only the one
// waiter its descriptor.
std::atomic<bool> noPidFd{false};

// A descriptor that becomes readable when the child ends; -1 on kernels without it.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  if (!noPidFd.load()) {
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) noPidFd.store(true);
  }
#endif
  (void)pid;
  return -1;
}

// The child starts with no blocked signals and the usual dispositions, whatever the
// starting thread had, and with none of this process's descriptors beyond 0, 1, 2.
pid_t spawnProgram(std::vector<std::string> words) {
  // A command line of just "" splits into one empty word, which is refused like an empty list.
  if (words.empty() || words.front().empty()) return -1;
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // The pointers refer to the strings' own buffers, so words must stay unchanged until the spawn
  // returns.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  sigset_t mask;
  sigemptyset(&mask);
  posix_spawnattr_setsigmask(&attributes, &mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

ProgramLauncher::ProgramLauncher() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) == 0) {
    stopRead_ = fds[0];
    stopWrite_ = fds[1];
  }
}

ProgramLauncher::~ProgramLauncher() {
  // The flag is set before the byte is written, so a waiter woken by the pipe finds it true. The
  // byte is never read, which keeps the pipe readable for every waiter.
  stopping_.store(true);
  if (stopWrite_ >= 0) {
    const char byte = 1;
    while (write(stopWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  // The joins happen outside the lock, because an exit callback still running may call
  // runningCount, which takes the mutex.
  std::list<std::unique_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters.swap(waiters_);
  }
  for (auto& waiter : waiters) waiter->thread.join();
  if (stopRead_ >= 0) close(stopRead_);
  if (stopWrite_ >= 0) close(stopWrite_);
}

bool ProgramLauncher::start(const std::string& commandLine) { return start(commandLine, nullptr); }

bool ProgramLauncher::start(const std::string& commandLine, ExitCallback onExit) {
  return startArguments(ProgramCommandLine::split(commandLine), std::move(onExit));
}

ProgramLauncher& ProgramLauncher::shared() {
  static ProgramLauncher launcher;
  return launcher;
}

bool ProgramLauncher::startArguments(std::vector<std::string> arguments, ExitCallback onExit) {
  joinFinished();
  const pid_t pid = spawnProgram(std::move(arguments));
  if (pid < 0) return false;
  // Held until the thread is assigned: a short program may set done at once, and joinFinished must
  // not see the waiter before its thread can be joined.
  std::lock_guard lock(mutex_);
  auto& waiter = *waiters_.emplace_back(std::make_unique<Waiter>());
  waiter.thread = std::thread([this, &waiter, pid, onExit = std::move(onExit)] { wait(waiter, pid, onExit); });
  return true;
}

int ProgramLauncher::runningCount() {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const auto& waiter : waiters_) count += waiter->done.load() ? 0 : 1;
  return count;
}

void ProgramLauncher::wait(Waiter& waiter, int pid, const ExitCallback& onExit) {
  const int pidFd = openPidFd(pid);
  // Without a pid descriptor or a stop pipe the waiter looks again every 50 ms.
  const int timeout = (pidFd < 0 || stopRead_ < 0) ? 50 : -1;
  for (;;) {
    int status = 0;
    // Returns 0 while the program runs. Asking before stopping_ is tested lets a program that has
    // already ended be reported even during destruction.
    const pid_t reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == pid) {
      if (onExit) onExit(exitCodeOf(status));
      break;
    }
    if (reaped < 0 && errno != EINTR) break;  // not our child any more: nothing to report
    if (stopping_.load()) break;              // the program is left running
    // poll ignores a negative descriptor, so a missing one is harmless and the 50 ms timeout takes
    // its place.
    pollfd fds[2] = {{pidFd, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    poll(fds, 2, timeout);
  }
  if (pidFd >= 0) close(pidFd);
  waiter.done.store(true);
}

void ProgramLauncher::joinFinished() {
  std::list<std::unique_ptr<Waiter>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if ((*it)->done.load()) {
        // The iterator steps on before splice moves its node, otherwise the loop would continue in
        // finished.
        finished.splice(finished.end(), waiters_, it++);
      } else {
        ++it;
      }
    }
  }
  for (auto& waiter : finished) waiter->thread.join();
}
