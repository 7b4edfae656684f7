// Test stand-ins for the GUI side of the console: a "GUI" thread that delivers the
// router's queued display events and handles the requests posted to a main window
// queue, and a worker thread with its own engine context.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/core/ConsoleEventQueue.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "console/core/ZKVEventRouter.h"

namespace console_test {

// The main window's queue; message boxes are recorded instead of shown.
class MainWindowQueue : public ConsoleEventQueue {
 public:
  void showErrorBox(std::string caption, std::string text) override {
    std::lock_guard lock(mutex_);
    boxes_.emplace_back(std::move(caption), std::move(text));
  }
  std::vector<std::pair<std::string, std::string>> boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> boxes_;
};

// Runs the GUI side on its own thread: every request posted to `mainWindow` goes to
// the request handler, every display event posted to `router` to its listeners.
class TestGui {
 public:
  using Handler = std::function<void(const ConsoleEvent&)>;

  TestGui() {
    mainWindow.setWakeUp([this] { wake(); });
    router.setWakeUp([this] { wake(); });
    thread_ = std::thread([this] { loop(); });
  }
  ~TestGui() { stop(); }

  void setRequestHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  // Ends the GUI thread after it has handled what is queued.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wakeUp_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Every request the handler saw, in order.
  std::vector<ConsoleEvent> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Waits until the handler has seen `count` requests; false after a generous limit.
  bool waitForRequests(std::size_t count) {
    std::unique_lock lock(mutex_);
    return handled_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= count; });
  }

  MainWindowQueue mainWindow;
  ZKVEventRouter router;

 private:
  void wake() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
    }
    wakeUp_.notify_all();
  }

  void loop() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wakeUp_.wait(lock, [this] { return pending_ || stopping_; });
        if (!pending_ && stopping_) return;
        pending_ = false;
      }
      router.processPendingEvents();
      while (std::optional<ConsoleEvent> event = mainWindow.take()) {
        Handler handler;
        {
          std::lock_guard lock(mutex_);
          handler = handler_;
        }
        if (handler) handler(*event);
        {
          std::lock_guard lock(mutex_);
          seen_.push_back(*event);
        }
        handled_.notify_all();
      }
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable wakeUp_;
  std::condition_variable handled_;
  bool pending_ = false;
  bool stopping_ = false;
  Handler handler_;
  std::vector<ConsoleEvent> seen_;
  std::thread thread_;
};

// A session worker: runs the body on a thread that has a fresh engine context for
// the session id. stop() marks that context stopped, as stopping the session does.
class Worker {
 public:
  Worker(std::uint32_t sessionId, std::function<void()> body)
      : thread_([this, sessionId, body = std::move(body)] {
          RefCountPtr<Threadleton> context(sessionId);
          {
            std::lock_guard lock(mutex_);
            context_ = context.get();
          }
          started_.notify_all();
          body();
          done_.store(true);
        }) {}
  ~Worker() { join(); }

  void stop() {
    std::unique_lock lock(mutex_);
    started_.wait(lock, [this] { return context_ != nullptr; });
    context_->setStopped(true);
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable started_;
  Threadleton* context_ = nullptr;  // stays registered after the thread ends
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Standard output captured for one test, with its state restored afterwards.
class CapturedOutput {
 public:
  CapturedOutput() { testing::internal::CaptureStdout(); }
  ~CapturedOutput() {
    if (!taken_) testing::internal::GetCapturedStdout();
    std::cout.clear();
  }
  std::string take() {
    std::cout.flush();
    taken_ = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

}  // namespace console_test
