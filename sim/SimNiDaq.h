// The lab's digital I/O card behind the NI-DAQmx interface: the `daq` section.
//
//   tasks     DAQmxCreateTask hands out handles from 1; a task takes one channel,
//             a whole port "Dev1/portN" (N 0-11), for input or output; ClearTask
//             ends it; a call on a task never handed out or cleared answers
//             ErrorInvalidTask
//   writes    set the port's output: each wired bit drives its line (Wiring)
//   reads     answer the port's levels: a wired bit its line's, an unwired input 1,
//             an output port's unwired bit its last value; each read costs
//             `read_us` on the simulated clock
//   failing   an entry whose call (the NI-DAQmx name) and port (the task's; all
//             when absent) match answers its status, `count` times; the extended
//             error information then answers `extended_error`
//
// Thread-safe; a read's cost is waited without the lock.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/NiDaqmx.h"
#include "sim/LabModel.h"

namespace sim {

class SimWiring;

class SimNiDaq final : public platform::NiDaqmx {
 public:
  static constexpr std::uint32_t kPorts = 12;

  SimNiDaq(const LabDaq& lab, std::shared_ptr<SimWiring> wiring);

  std::string location() const override { return "sim:" + lab_.device; }
  std::int32_t DAQmxCreateTask(const std::string& taskName, platform::TaskHandle& task) override;
  std::int32_t DAQmxCreateDIChan(platform::TaskHandle task, const std::string& lines, const std::string& nameToAssign,
                                 std::int32_t lineGrouping) override;
  std::int32_t DAQmxCreateDOChan(platform::TaskHandle task, const std::string& lines, const std::string& nameToAssign,
                                 std::int32_t lineGrouping) override;
  std::int32_t DAQmxClearTask(platform::TaskHandle task) override;
  std::int32_t DAQmxStartTask(platform::TaskHandle task) override;
  std::int32_t DAQmxStopTask(platform::TaskHandle task) override;
  std::int32_t DAQmxTaskControl(platform::TaskHandle task, std::int32_t action) override;
  std::int32_t DAQmxReadDigitalU32(platform::TaskHandle task, std::int32_t numSampsPerChan, double timeout,
                                   std::int32_t fillMode, std::span<std::uint32_t> readArray,
                                   std::int32_t& sampsPerChanRead) override;
  std::int32_t DAQmxReadRaw(platform::TaskHandle task, std::int32_t numSampsPerChan, double timeout,
                            std::span<std::uint8_t> readArray, std::int32_t& sampsRead,
                            std::int32_t& numBytesPerSamp) override;
  std::int32_t DAQmxWriteDigitalU32(platform::TaskHandle task, std::int32_t numSampsPerChan, bool autoStart,
                                    double timeout, std::int32_t dataLayout, std::span<const std::uint32_t> writeArray,
                                    std::int32_t& sampsPerChanWritten) override;
  std::int32_t DAQmxWriteRaw(platform::TaskHandle task, std::int32_t numSamps, bool autoStart, double timeout,
                             std::span<const std::uint8_t> writeArray, std::int32_t& sampsPerChanWritten) override;
  std::int32_t DAQmxResetDevice(const std::string& deviceName) override;
  std::int32_t DAQmxTristateOutputTerm(const std::string& outputTerminal) override;
  std::int32_t DAQmxGetExtendedErrorInfo(std::span<char> errorString) override;

  // Tests: the port's last written value; none before a write.
  std::optional<std::uint8_t> output(std::uint32_t port) const;
  // Tests: the tasks not cleared.
  std::size_t openTasks() const;

 private:
  enum class Direction { None, Input, Output };
  struct Task {
    std::optional<std::uint32_t> port;
    Direction direction = Direction::None;
  };
  // The status a failing entry gives the call on `port` (mutex_ held); 0 when none fires.
  std::int32_t failing(std::string_view call, std::optional<std::uint32_t> port);
  // The task, or null (mutex_ held).
  Task* task(platform::TaskHandle handle);
  std::int32_t createChannel(std::string_view call, platform::TaskHandle handle, const std::string& lines,
                             Direction direction);
  // The checks of a call on a task: its status, 0 to go on (mutex_ held).
  std::int32_t taskCall(std::string_view call, platform::TaskHandle handle);
  std::int32_t write(std::string_view call, platform::TaskHandle handle, std::uint8_t value);
  std::int32_t read(std::string_view call, platform::TaskHandle handle, std::uint8_t& value);
  std::uint8_t levels(std::uint32_t port) const;  // mutex_ held

  const LabDaq lab_;
  std::shared_ptr<SimWiring> wiring_;
  mutable std::mutex mutex_;
  std::vector<LabDaqFailing> failing_;
  std::map<platform::TaskHandle, Task> tasks_;
  platform::TaskHandle nextTask_ = 1;
  std::array<std::optional<std::uint8_t>, kPorts> outputs_{};
};

}  // namespace sim
