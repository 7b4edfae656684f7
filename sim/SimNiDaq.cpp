/*
 * Plays a digital I/O device behind the DAQmx calls. A task is created first, then gets one port
 * and a direction from a channel call, and its reads and writes work on that port's byte and the
 * lines wired to it. Failures scripted in the lab are looked up by call name and port and can end
 * a call with their status. `mutex_` guards the tasks, the port bytes and the failure counts;
 * helpers that take no lock expect the caller to hold it.
 */
#include "sim/SimNiDaq.h"

#include <algorithm>
#include <cstring>

#include "platform/IoClock.h"
#include "sim/SimWiring.h"

namespace sim {

namespace daqmx = platform::daqmx;

SimNiDaq::SimNiDaq(const LabDaq& lab, std::shared_ptr<SimWiring> wiring)
    : lab_(lab), wiring_(std::move(wiring)), failing_(lab.failing) {}

// The first entry that fits and is not used up gives the status; 0 means no failure. An entry
// without a port fits any port, while one with a port does not fit a call whose port is unknown.
// An entry with count 2 fails two calls and is then passed over for later entries.
std::int32_t SimNiDaq::failing(std::string_view call, std::optional<std::uint32_t> port) {
  for (LabDaqFailing& entry : failing_) {
    if (entry.call != call || (entry.port && entry.port != port)) continue;
    if (entry.count && *entry.count == 0) continue;
    if (entry.count) --*entry.count;
    return entry.status;
  }
  return 0;
}

SimNiDaq::Task* SimNiDaq::task(platform::TaskHandle handle) {
  const auto it = tasks_.find(handle);
  return it == tasks_.end() ? nullptr : &it->second;
}

// The handle is checked first, so a call with an invalid task uses up no scripted failure.
std::int32_t SimNiDaq::taskCall(std::string_view call, platform::TaskHandle handle) {
  Task* t = task(handle);
  if (t == nullptr) return daqmx::ErrorInvalidTask;
  return failing(call, t->port);
}

std::int32_t SimNiDaq::DAQmxCreateTask(const std::string&, platform::TaskHandle& task) {
  std::lock_guard lock(mutex_);
  if (const std::int32_t status = failing("DAQmxCreateTask", std::nullopt)) return status;
  // Handles count upwards, so a cleared one is not handed out again by the next create.
  task = nextTask_++;
  tasks_.emplace(task, Task{});
  return 0;
}

std::int32_t SimNiDaq::createChannel(std::string_view call, platform::TaskHandle handle, const std::string& lines,
                                     Direction direction) {
  std::lock_guard lock(mutex_);
  Task* t = task(handle);
  if (t == nullptr) return daqmx::ErrorInvalidTask;
  // "Dev1/portN", a whole port.
  const std::string prefix = lab_.device + "/port";
  std::optional<std::uint32_t> port;
  // One or two characters after the prefix, digits only, so stoul below can neither throw nor
  // overflow.
  if (lines.size() > prefix.size() && lines.size() <= prefix.size() + 2 && lines.compare(0, prefix.size(), prefix) == 0 &&
      std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(prefix.size()), lines.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::stoul(lines.substr(prefix.size())));
    if (n < kPorts && (n < 10 || lines[prefix.size()] != '0')) port = n;
  }
  // Comes before the check of the port, so an entry without a port can also fail a call that names
  // a bad channel.
  if (const std::int32_t status = failing(call, port)) return status;
  if (!port) return daqmx::ErrorPhysicalChanDoesNotExist;
  if (t->direction != Direction::None) return daqmx::ErrorInvalidAttributeValue;  // one channel a task
  // Port and direction are set together, so a task with a direction has a port; write() relies on
  // this.
  t->port = port;
  t->direction = direction;
  return 0;
}

std::int32_t SimNiDaq::DAQmxCreateDIChan(platform::TaskHandle task, const std::string& lines, const std::string&,
                                         std::int32_t) {
  return createChannel("DAQmxCreateDIChan", task, lines, Direction::Input);
}

std::int32_t SimNiDaq::DAQmxCreateDOChan(platform::TaskHandle task, const std::string& lines, const std::string&,
                                         std::int32_t) {
  return createChannel("DAQmxCreateDOChan", task, lines, Direction::Output);
}

std::int32_t SimNiDaq::DAQmxClearTask(platform::TaskHandle task) {
  std::lock_guard lock(mutex_);
  // A scripted failure leaves the task in place, and the caller can clear it again.
  if (const std::int32_t status = taskCall("DAQmxClearTask", task)) return status;
  tasks_.erase(task);
  return 0;
}

// Starting leaves no mark on the task: reads and writes do not ask whether it was started.
std::int32_t SimNiDaq::DAQmxStartTask(platform::TaskHandle task) {
  std::lock_guard lock(mutex_);
  return taskCall("DAQmxStartTask", task);
}

std::int32_t SimNiDaq::DAQmxStopTask(platform::TaskHandle task) {
  std::lock_guard lock(mutex_);
  return taskCall("DAQmxStopTask", task);
}

std::int32_t SimNiDaq::DAQmxTaskControl(platform::TaskHandle task, std::int32_t action) {
  std::lock_guard lock(mutex_);
  if (const std::int32_t status = taskCall("DAQmxTaskControl", task)) return status;
  return action >= daqmx::TaskStart && action <= daqmx::TaskAbort ? 0 : daqmx::ErrorInvalidAttributeValue;
}

// Begins with the byte last written to the port, or all ones when there was none, and then
// replaces the bits of wired lines with the level on the wire. Without a wiring, the written bits
// stand.
std::uint8_t SimNiDaq::levels(std::uint32_t port) const {
  std::uint8_t value = outputs_[port].value_or(0xFF);
  for (int bit = 0; bit < 8; ++bit) {
    const auto it = lab_.lines.find({port, static_cast<std::uint32_t>(bit)});
    if (it == lab_.lines.end() || !wiring_) continue;
    // With value 0xFF and a 0 read on bit 3, the result is 0xF7. Only the lowest bit of what the
    // wiring gives counts.
    value = static_cast<std::uint8_t>((value & ~(1u << bit)) | ((wiring_->read(it->second) & 1u) << bit));
  }
  return value;
}

std::int32_t SimNiDaq::read(std::string_view call, platform::TaskHandle handle, std::uint8_t& value) {
  {
    std::lock_guard lock(mutex_);
    if (const std::int32_t status = taskCall(call, handle)) return status;
  }
  // What the read costs, on the simulated clock.
  platform::ClockEvent never;
  // Nothing signals this event, so the wait ends at the deadline. The mutex is free meanwhile, so
  // other calls can go on. The time is widened to 64 bits before it is turned from microseconds
  // into nanoseconds.
  never.waitUntil(platform::ioDeadlineAfter(std::uint64_t{lab_.readUs} * 1000));
  std::lock_guard lock(mutex_);
  // Looked up anew, since the task may have been cleared during the wait.
  const Task* t = task(handle);
  if (t == nullptr) return daqmx::ErrorInvalidTask;
  value = levels(*t->port);
  return 0;
}

std::int32_t SimNiDaq::write(std::string_view call, platform::TaskHandle handle, std::uint8_t value) {
  // Collected under the mutex but driven after its release, so the wiring's work does not hold up
  // other calls on the device.
  std::vector<std::pair<const LabLine*, std::uint32_t>> driven;
  {
    std::lock_guard lock(mutex_);
    if (const std::int32_t status = taskCall(call, handle)) return status;
    const Task* t = task(handle);
    if (t->direction != Direction::Output) return daqmx::ErrorInvalidAttributeValue;
    // The whole byte is kept, including bits without a wired line, so that later reads and
    // output() show it.
    outputs_[*t->port] = value;
    for (int bit = 0; bit < 8; ++bit)
      if (const auto it = lab_.lines.find({*t->port, static_cast<std::uint32_t>(bit)}); it != lab_.lines.end())
        driven.emplace_back(&it->second, (value >> bit) & 1u);
  }
  if (wiring_)
    for (const auto& [line, level] : driven) wiring_->drive(*line, level);
  return 0;
}

std::int32_t SimNiDaq::DAQmxReadDigitalU32(platform::TaskHandle task, std::int32_t numSampsPerChan, double,
                                           std::int32_t, std::span<std::uint32_t> readArray,
                                           std::int32_t& sampsPerChanRead) {
  // Set before anything can fail, so the caller does not see an old count. When the third of four
  // samples fails, it says 2.
  sampsPerChanRead = 0;
  if (numSampsPerChan < 1 || readArray.size() < static_cast<std::size_t>(numSampsPerChan)) return daqmx::ErrorBufferTooSmall;
  std::uint8_t value = 0;
  for (std::int32_t i = 0; i < numSampsPerChan; ++i) {
    // Each sample is a read of its own, with its own wait and its own chance of a scripted
    // failure.
    if (const std::int32_t status = read("DAQmxReadDigitalU32", task, value)) return status;
    readArray[static_cast<std::size_t>(i)] = value;
    sampsPerChanRead = i + 1;
  }
  return 0;
}

std::int32_t SimNiDaq::DAQmxReadRaw(platform::TaskHandle task, std::int32_t numSampsPerChan, double,
                                    std::span<std::uint8_t> readArray, std::int32_t& sampsRead,
                                    std::int32_t& numBytesPerSamp) {
  sampsRead = 0;
  numBytesPerSamp = 1;
  if (numSampsPerChan < 1 || readArray.size() < static_cast<std::size_t>(numSampsPerChan)) return daqmx::ErrorBufferTooSmall;
  for (std::int32_t i = 0; i < numSampsPerChan; ++i) {
    // A failed read leaves its array element as it was, because the value is stored only at the
    // end.
    if (const std::int32_t status = read("DAQmxReadRaw", task, readArray[static_cast<std::size_t>(i)])) return status;
    sampsRead = i + 1;
  }
  return 0;
}

std::int32_t SimNiDaq::DAQmxWriteDigitalU32(platform::TaskHandle task, std::int32_t numSampsPerChan, bool, double,
                                            std::int32_t, std::span<const std::uint32_t> writeArray,
                                            std::int32_t& sampsPerChanWritten) {
  sampsPerChanWritten = 0;
  if (numSampsPerChan < 1 || writeArray.size() < static_cast<std::size_t>(numSampsPerChan)) return daqmx::ErrorBufferTooSmall;
  for (std::int32_t i = 0; i < numSampsPerChan; ++i) {
    // Only the low eight bits reach the port: 0x1A5 is written as 0xA5.
    const auto value = static_cast<std::uint8_t>(writeArray[static_cast<std::size_t>(i)]);
    if (const std::int32_t status = write("DAQmxWriteDigitalU32", task, value)) return status;
    sampsPerChanWritten = i + 1;
  }
  return 0;
}

std::int32_t SimNiDaq::DAQmxWriteRaw(platform::TaskHandle task, std::int32_t numSamps, bool, double,
                                     std::span<const std::uint8_t> writeArray, std::int32_t& sampsPerChanWritten) {
  sampsPerChanWritten = 0;
  if (numSamps < 1 || writeArray.size() < static_cast<std::size_t>(numSamps)) return daqmx::ErrorBufferTooSmall;
  for (std::int32_t i = 0; i < numSamps; ++i) {
    // The samples go out one after another, so the port ends up holding the last one.
    if (const std::int32_t status = write("DAQmxWriteRaw", task, writeArray[static_cast<std::size_t>(i)])) return status;
    sampsPerChanWritten = i + 1;
  }
  return 0;
}

std::int32_t SimNiDaq::DAQmxResetDevice(const std::string& deviceName) {
  std::lock_guard lock(mutex_);
  if (const std::int32_t status = failing("DAQmxResetDevice", std::nullopt)) return status;
  if (deviceName != lab_.device) return daqmx::ErrorDeviceDoesNotExist;
  // Every handle is invalid from here on; the bytes last written to the ports stay.
  tasks_.clear();
  return 0;
}

std::int32_t SimNiDaq::DAQmxTristateOutputTerm(const std::string&) {
  std::lock_guard lock(mutex_);
  return failing("DAQmxTristateOutputTerm", std::nullopt);
}

std::int32_t SimNiDaq::DAQmxGetExtendedErrorInfo(std::span<char> errorString) {
  if (errorString.empty()) return daqmx::ErrorBufferTooSmall;
  // Leaves room for the NUL: a buffer of 8 takes at most 7 characters of the text.
  const std::size_t n = std::min(errorString.size() - 1, lab_.extendedError.size());
  std::memcpy(errorString.data(), lab_.extendedError.data(), n);
  errorString[n] = '\0';
  return 0;
}

std::optional<std::uint8_t> SimNiDaq::output(std::uint32_t port) const {
  std::lock_guard lock(mutex_);
  // A port out of range gives the same empty answer as one that was not written.
  return port < kPorts ? outputs_[port] : std::nullopt;
}

std::size_t SimNiDaq::openTasks() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace sim
