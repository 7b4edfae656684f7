// The NI DAQ back end: the PCI-DIO-96 card "Dev1" through NI-DAQmx (NiDaqmx.h), its
// 12 ports with a fixed set-up (0, 2 and 3 outputs starting at 80h, 00h and FEh,
// the rest inputs). Every NI-DAQmx status goes through one check: a failure is
// written as a PVN explicit error report ("Failure in <operation> error = <status>",
// then "Error Description: <extended error text>") and the operation answers false.
// The reports count against the PVN failure limit, so any operation may end the
// running test with PVNIntern::terminate_exception.
//
// The task handles and output shadows are process-wide and sit behind a mutex; no
// lock is held while a call waits on the card.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/NiDaqmx.h"

class ni_daq {
 public:
  static constexpr int kPorts = 12;
  static constexpr double kTimeoutSeconds = 10.0;
  enum class Direction { Input, Output, Unset };

  // The one card of the process.
  static ni_daq& instance();

  // Presence ("File <where> is installed" or "... missing"), then every port
  // configured and the outputs set to their defaults; false when the card is not
  // there or did not initialise.
  bool initialize();

  bool create_task(int port);
  bool create_input_channel(int port);
  bool create_output_channel(int port);
  bool clear_task(int port);
  bool start_task(int port);
  bool stop_task(int port);
  bool task_control(int port, std::int32_t action);
  bool read_port(int port, std::uint32_t& value);
  bool read_port_raw(int port, std::uint8_t& value);
  bool write_port(int port, std::uint32_t value);
  bool write_port_raw(int port, std::uint8_t value);
  // The shadow with the bit set to `value`, written with write_port.
  bool write_bit(int port, int bit, int value);
  bool reset_card();
  bool tristate_line(int port, int line);
  // Clears the port's task, then configures it by the fixed set-up.
  bool reconfigure_port(int port);

  // The port's direction and initial output in the fixed set-up.
  static Direction direction(int port);
  static std::uint8_t initialOutput(int port);

 private:
  ni_daq() = default;
  bool config_port(int port, Direction direction);
  bool config_all_ports();
  bool set_all_outputs_to_default();
  // The error check of a status: true for 0, else the report and false.
  bool write(int port, std::uint32_t value);  // writeMutex_ held
  bool check(platform::NiDaqmx& library, std::int32_t status, const char* operation);
  // The library and the port's task, or none without either.
  std::optional<platform::TaskHandle> taskOf(int port);

  std::mutex mutex_;       // the tasks and shadows
  std::mutex writeMutex_;  // a write and its shadow, a bit write's read-modify-write
  std::weak_ptr<platform::NiDaqmx> owner_;     // the library the tasks belong to
  std::array<std::optional<platform::TaskHandle>, kPorts> tasks_{};
  std::array<std::uint8_t, kPorts> shadows_{};
};
