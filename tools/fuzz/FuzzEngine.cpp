// Fuzz target for the script compiler and virtual machine: the input is delivered
// to a fresh session engine as one command, then written to a file and run as a
// script. Every run has an instruction budget, so an endless script ends with the
// engine's own error instead of a timeout, and a watchdog that stops a run still
// waiting (a long delay) after two seconds.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "tests/ScriptRunner.h"
#include "engine/Threadleton.h"
#include "engine/VirtualMachine.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"

namespace {

constexpr std::uint64_t kInstructionBudget = 200000;

// The scratch directory, removed when the process exits normally.
std::string& scratchPath() {
  static std::string path;
  return path;
}

void removeScratch() {
  std::error_code error;
  if (!scratchPath().empty()) std::filesystem::remove_all(scratchPath(), error);
}

// Scripts may create, write and remove files relative to the working directory and
// open logs there: every run happens inside a scratch directory of this process. The
// working directory is restored after each input, since the fuzzer resolves its
// corpus and artifact paths against it.
const std::filesystem::path& scratchDirectory() {
  static const std::filesystem::path directory = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zkv-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    scratchPath() = pattern;
    std::atexit(removeScratch);
    return std::filesystem::path(pattern);
  }();
  return directory;
}

// A lab without drives for the whole process, so no input (the golden scripts among
// the seeds included) ever reaches the machine's own devices.
void installEmptyLab() {
  static const bool installed = [] {
    sim::LabReadResult result = sim::readLabText(R"({"zkv_lab": 1})", "lab.json", scratchDirectory());
    if (!result.lab) std::abort();
    sim::installLab(std::make_shared<const sim::LabModel>(std::move(*result.lab)));
    return true;
  }();
  (void)installed;
}

bool verbose() {
  static const bool on = [] {
    const char* value = std::getenv("ZKV_FUZZ_VERBOSE");
    return value != nullptr && *value != '\0' && *value != '0';
  }();
  return on;
}

// A run that still goes after this long (a script that waits, not one that
// computes: the budget ends those) is stopped the way the console stops a session.
constexpr std::chrono::seconds kWatchdogLimit{2};

// Stops the engine's run once the limit has passed, unless told first that the run
// is over. Lives from the engine's completion to just before its teardown.
class Watchdog {
 public:
  void start(Threadleton& context) {
    thread_ = std::thread([this, &context] {
      std::unique_lock lock(mutex_);
      if (!over_.wait_for(lock, kWatchdogLimit, [this] { return done_; })) context.forceAbort();
    });
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    over_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable over_;
  bool done_ = false;
  std::thread thread_;
};

zkvtest::RunOptions budgetOptions(Watchdog& watchdog) {
  zkvtest::RunOptions options;
  options.engineReady = [&watchdog](Threadleton& context) {
    if (VirtualMachine* vm = context.virtualMachine()) vm->setInstructionBudget(kInstructionBudget);
    watchdog.start(context);
  };
  options.beforeTeardown = [&watchdog](Threadleton&) { watchdog.stop(); };
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& directory = scratchDirectory();
  installEmptyLab();
  const std::filesystem::path home = std::filesystem::current_path();
  std::error_code error;  // a script may have removed the scratch directory
  std::filesystem::create_directories(directory, error);
  std::filesystem::current_path(directory, error);
  const std::string text(reinterpret_cast<const char*>(data), size);
  Watchdog commandWatchdog;
  const zkvtest::RunResult command = zkvtest::runCommands({text}, budgetOptions(commandWatchdog));

  const std::filesystem::path script = directory / "input.qx";
  {
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  Watchdog fileWatchdog;
  const zkvtest::RunResult file = zkvtest::runScript(script, {}, budgetOptions(fileWatchdog));
  // ZKV_FUZZ_VERBOSE=1 shows what the engine wrote, to check a seed or reproducer.
  if (verbose()) {
    std::fprintf(stderr, "---- command\n%s%s---- script\n%s%s", command.global.c_str(), command.session.c_str(),
                 file.global.c_str(), file.session.c_str());
  }
  std::filesystem::current_path(home, error);
  return 0;
}
