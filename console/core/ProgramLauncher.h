// Starts external programs without a shell and reaps them on waiter threads of its
// own, so the GUI thread never blocks on a program and no child is left a zombie.
//
// Each started program gets a waiter thread. A waiter reports the exit code through
// its callback (on the waiter thread: the callback must not touch the GUI). At
// destruction the waiters are told to stop waiting and are joined; a program still
// running then is left running (it is reaped by init once this process ends).
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ProgramLauncher {
 public:
  // Receives the exit code: the program's exit status, or -1 when a signal ended it.
  using ExitCallback = std::function<void(int exitCode)>;

  ProgramLauncher();
  ~ProgramLauncher();
  ProgramLauncher(const ProgramLauncher&) = delete;
  ProgramLauncher& operator=(const ProgramLauncher&) = delete;

  // Starts the command line's program (found through PATH) and forgets it. False
  // when the line is empty or the program cannot be started.
  bool start(const std::string& commandLine);
  // As start; the callback is called with the exit code once the program ended
  // (never when it did not start, or when the launcher is destroyed first).
  bool start(const std::string& commandLine, ExitCallback onExit);
  // As start, with the program and its arguments given word by word.
  bool startArguments(std::vector<std::string> arguments, ExitCallback onExit = nullptr);

  // A launcher for the whole process, for programs no window waits for (an editor).
  static ProgramLauncher& shared();

  // Waiter threads still waiting for their program.
  int runningCount();

 private:
  struct Waiter;
  void wait(Waiter& waiter, int pid, const ExitCallback& onExit);
  void joinFinished();

  std::mutex mutex_;
  std::list<std::unique_ptr<Waiter>> waiters_;
  std::atomic<bool> stopping_{false};
  int stopRead_ = -1;  // readable once the launcher is being destroyed
  int stopWrite_ = -1;
};
