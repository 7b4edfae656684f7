/*
 * Drives the digital ports of one card through the installed NI-DAQmx library, holding for each
 * port a task handle and a shadow byte of what was last written. Operations on a port's task fetch
 * the library anew and take the handle from taskOf(), which gives none when the library is not the
 * one initialize() recorded, so initialize() has to come first. Setting up a port runs
 * create_task(), then a channel call, then a first write or read. Where both locks are needed,
 * writeMutex_ is taken before mutex_.
 */
#include "instruments/ni_daq.h"

#include <array>
#include <string>

#include "OpenPVN/pvn_log.h"

namespace {

std::string portName(int port) { return "Dev1/port" + std::to_string(port); }

// Guards the indexing of tasks_ and shadows_, which hold kPorts entries, so 11 is the last valid
// port.
bool validPort(int port) { return port >= 0 && port < ni_daq::kPorts; }

}  // namespace

ni_daq& ni_daq::instance() {
  static ni_daq card;
  return card;
}

// Ports 1 and 4 to 11 come out as Input; a number outside 0 to 11 gives Unset, which config_port()
// refuses.
ni_daq::Direction ni_daq::direction(int port) {
  switch (port) {
    case 0:
    case 2:
    case 3: return Direction::Output;
    default: return validPort(port) ? Direction::Input : Direction::Unset;
  }
}

std::uint8_t ni_daq::initialOutput(int port) {
  switch (port) {
    case 0: return 0x80;
    case 3: return 0xFE;
    default: return 0x00;
  }
}

// Any status other than 0 is a failure, so a positive NI-DAQmx warning fails the operation as
// well.
bool ni_daq::check(platform::NiDaqmx& library, std::int32_t status, const char* operation) {
  if (status == 0) return true;
  fail("Failure in %s error = %d", operation, status);
  std::array<char, 242> text{};
  library.DAQmxGetExtendedErrorInfo(text);
  // Ends the text for %s even if the library filled the whole array.
  text.back() = '\0';
  logp_notime("Error Description: %s", text.data());
  return false;
}

// The handle is copied out under mutex_, so the caller can use it in a library call without
// holding that lock.
std::optional<platform::TaskHandle> ni_daq::taskOf(int port) {
  if (!validPort(port)) return std::nullopt;
  const std::shared_ptr<platform::NiDaqmx> library = platform::installedNiDaqmx();
  std::lock_guard lock(mutex_);
  if (library != owner_.lock()) return std::nullopt;  // the tasks went with their library
  return tasks_[static_cast<std::size_t>(port)];
}

bool ni_daq::initialize() {
  const std::shared_ptr<platform::NiDaqmx> library = platform::installedNiDaqmx();
  logp_notime("File %s is ", library ? library->location().c_str() : "nidaqmx");
  if (!library) {
    logn("missing");
    return false;
  }
  logn("installed");
  {
    // Tasks of a library that is gone cannot be cleared: they are forgotten.
    std::lock_guard lock(mutex_);
    // On a repeated call with the same library the handles stay, so that config_port() can clear
    // them; a different library starts with no tasks and zero shadows.
    if (owner_.lock() != library) {
      owner_ = library;
      tasks_ = {};
      shadows_ = {};
    }
  }
  // mutex_ must be released by now: taskOf() and create_task() lock it again, and it is not
  // recursive.
  if (!config_all_ports()) {
    fail("ni_daq::config_all_ports: all ports not configured");
    fail("ni_daq::initialize(): PCI-DIO-96 card did not initialize");
    return false;
  }
  logp_notime("NI: All DAQ card ports configured");
  // A failure here is reported but does not change the answer, which rests on the ports having
  // been configured.
  if (!set_all_outputs_to_default()) fail("ni_daq::set_all_outputs_to_default(): errors occured");
  return true;
}

bool ni_daq::config_all_ports() {
  bool all = true;
  // The call stands to the left of &&, so a port that fails does not keep the later ones from
  // being configured.
  for (int port = 0; port < kPorts; ++port) all = config_port(port, direction(port)) && all;
  return all;
}

bool ni_daq::set_all_outputs_to_default() {
  bool all = true;
  for (int port = 0; port < kPorts; ++port)
    if (direction(port) == Direction::Output) all = write_port(port, initialOutput(port)) && all;
  return all;
}

bool ni_daq::config_port(int port, Direction direction) {
  if (direction != Direction::Input && direction != Direction::Output) {
    fail("ni_daq::config_port(): test error - invalid direction");
    return false;
  }
  // A task left from an earlier set-up goes first: each port has one.
  if (taskOf(port)) clear_task(port);
  if (!create_task(port)) return false;
  if (direction == Direction::Output) {
    if (!create_output_channel(port)) return false;
    // Besides driving the port, this write sets the shadow that write_bit() starts from, for
    // example FEh for port 3.
    return write_port(port, initialOutput(port));
  }
  if (!create_input_channel(port)) return false;
  std::uint32_t value = 0;
  // The value is dropped; the read is a trial of the new channel, and its result decides whether
  // the port counts as configured.
  return read_port(port, value);
}

// An output port goes back to its initial value, whatever was written since. An invalid port has
// no task and ends in the invalid direction report.
bool ni_daq::reconfigure_port(int port) {
  if (taskOf(port)) clear_task(port);
  return config_port(port, direction(port));
}

bool ni_daq::create_task(int port) {
  const std::shared_ptr<platform::NiDaqmx> library = platform::installedNiDaqmx();
  if (!library || !validPort(port)) return false;
  platform::TaskHandle task = 0;
  if (!check(*library, library->DAQmxCreateTask("", task), "ni_daq::CreateTask()")) return false;
  std::lock_guard lock(mutex_);
  // A handle is stored only for the library that initialize() recorded, because taskOf() judges
  // all the handles by that one owner.
  if (library != owner_.lock()) return false;
  tasks_[static_cast<std::size_t>(port)] = task;
  return true;
}

bool ni_daq::create_input_channel(int port) {
  const std::shared_ptr<platform::NiDaqmx> library = platform::installedNiDaqmx();
  const std::optional<platform::TaskHandle> task = taskOf(port);
  if (!library || !task) return false;
  // One channel spans all lines of the port, so a single sample carries the whole port. The task
  // must exist already.
  return check(*library, library->DAQmxCreateDIChan(*task, portName(port), "", platform::daqmx::ChanForAllLines),
               "ni_daq::CreateDIChan()");
}

bool ni_daq::create_output_channel(int port) {
  const std::shared_ptr<platform::NiDaqmx> library = platform::installedNiDaqmx();
  const std::optional<platform::TaskHandle> task = taskOf(port);
  if (!library || !task) return false;
  return check(*library, library->DAQmxCreateDOChan(*task, portName(port), "", platform::daqmx::ChanForAllLines),
               "ni_daq::CreateDOChan()");
}

bool ni_daq::clear_task(int port) {
  const std::shared_ptr<platform::NiDaqmx> library = platform::installedNiDaqmx();
  const std::optional<platform::TaskHandle> task = taskOf(port);
  if (!library || !task) return false;
  {
    std::lock_guard lock(mutex_);
    // The handle is forgotten before the library call, so even a failed clear leaves the port free
    // for a new task.
    tasks_[static_cast<std::size_t>(port)].reset();
  }
  return check(*library, library->DAQmxClearTask(*task), "ni_daq::ClearTask()");
}

// Writes do not need this call first, as they pass true for the library's auto-start argument.
bool ni_daq::start_task(int port) {
  const std::shared_ptr<platform::NiDaqmx> library = platform::installedNiDaqmx();
  const std::optional<platform::TaskHandle> task = taskOf(port);
  return library && task && check(*library, library->DAQmxStartTask(*task), "ni_daq::StartTask()");
}

bool ni_daq::stop_task(int port) {
  const std::shared_ptr<platform::NiDaqmx> library = platform::installedNiDaqmx();
  const std::optional<platform::TaskHandle> task = taskOf(port);
  return library && task && check(*library, library->DAQmxStopTask(*task), "ni_daq::StopTask()");
}

bool ni_daq::task_control(int port, std::int32_t action) {
  const std::shared_ptr<platform::NiDaqmx> library = platform::installedNiDaqmx();
  const std::optional<platform::TaskHandle> task = taskOf(port);
  return library && task && check(*library, library->DAQmxTaskControl(*task, action), "ni_daq::DAQmxTaskControl()");
}

bool ni_daq::read_port(int port, std::uint32_t& value) {
  const std::shared_ptr<platform::NiDaqmx> library = platform::installedNiDaqmx();
  const std::optional<platform::TaskHandle> task = taskOf(port);
  if (!library || !task) return false;
  std::uint32_t sample = 0;
  std::int32_t read = 0;
  if (!check(*library,
             library->DAQmxReadDigitalU32(*task, 1, kTimeoutSeconds, platform::daqmx::GroupByChannel,
                                          std::span(&sample, 1), read),
             "ni_daq::Read()"))
    return false;
  // Reached only after a good read; on failure the caller's value stays as it was.
  value = sample;
  return true;
}

bool ni_daq::read_port_raw(int port, std::uint8_t& value) {
  const std::shared_ptr<platform::NiDaqmx> library = platform::installedNiDaqmx();
  const std::optional<platform::TaskHandle> task = taskOf(port);
  if (!library || !task) return false;
  std::uint8_t sample = 0;
  std::int32_t read = 0, bytesPerSample = 0;
  if (!check(*library, library->DAQmxReadRaw(*task, 1, kTimeoutSeconds, std::span(&sample, 1), read, bytesPerSample),
             "ni_daq::ReadRaw()"))
    return false;
  value = sample;
  return true;
}

bool ni_daq::write_port(int port, std::uint32_t value) {
  // Held over both the driver call and the shadow update, so that two writers cannot leave the
  // shadow with the value of the earlier write.
  std::lock_guard writing(writeMutex_);
  return write(port, value);
}

bool ni_daq::write(int port, std::uint32_t value) {
  const std::shared_ptr<platform::NiDaqmx> library = platform::installedNiDaqmx();
  const std::optional<platform::TaskHandle> task = taskOf(port);
  if (!library || !task) return false;
  std::int32_t written = 0;
  if (!check(*library,
             library->DAQmxWriteDigitalU32(*task, 1, true, kTimeoutSeconds, platform::daqmx::GroupByChannel,
                                           std::span(&value, 1), written),
             "ni_daq::Write()"))
    return false;
  std::lock_guard lock(mutex_);
  // Only the low eight bits are kept, so 1FEh is shadowed as FEh. A failed write returns before
  // this and leaves the former shadow.
  shadows_[static_cast<std::size_t>(port)] = static_cast<std::uint8_t>(value);
  return true;
}

// Keeps the shadow under the same lock as write_port(), so write_bit() can follow either kind of
// write.
bool ni_daq::write_port_raw(int port, std::uint8_t value) {
  std::lock_guard writing(writeMutex_);
  const std::shared_ptr<platform::NiDaqmx> library = platform::installedNiDaqmx();
  const std::optional<platform::TaskHandle> task = taskOf(port);
  if (!library || !task) return false;
  std::int32_t written = 0;
  if (!check(*library, library->DAQmxWriteRaw(*task, 1, true, kTimeoutSeconds, std::span(&value, 1), written),
             "ni_daq::WriteRaw()"))
    return false;
  std::lock_guard lock(mutex_);
  shadows_[static_cast<std::size_t>(port)] = value;
  return true;
}

bool ni_daq::write_bit(int port, int bit, int value) {
  if (!validPort(port) || bit < 0 || bit > 7) return false;
  std::lock_guard writing(writeMutex_);
  std::uint8_t shadow = 0;
  {
    std::lock_guard lock(mutex_);
    shadow = shadows_[static_cast<std::size_t>(port)];
  }
  // Only the lowest bit of `value` counts, so 2 clears the bit. With shadow 80h, bit 0 and value
  // 1, the port gets 81h.
  shadow = static_cast<std::uint8_t>((shadow & ~(1u << bit)) | ((static_cast<unsigned>(value) & 1u) << bit));
  // Calls write() and not write_port(), which would lock writeMutex_ a second time on this thread.
  return write(port, shadow);
}

// Leaves tasks_ and shadows_ as they are; reconfigure_port() makes a port's task anew and, for an
// output, writes its initial value.
bool ni_daq::reset_card() {
  const std::shared_ptr<platform::NiDaqmx> library = platform::installedNiDaqmx();
  return library && check(*library, library->DAQmxResetDevice("Dev1"), "ni_daq::ResetDevice()");
}

// Addresses the line by a terminal name such as Dev1/port3/line5, so the port needs no task, and
// its shadow does not change.
bool ni_daq::tristate_line(int port, int line) {
  const std::shared_ptr<platform::NiDaqmx> library = platform::installedNiDaqmx();
  if (!library || !validPort(port) || line < 0 || line > 7) return false;
  return check(*library, library->DAQmxTristateOutputTerm(portName(port) + "/line" + std::to_string(line)),
               "ni_daq::TristateOutputTerm()");
}
