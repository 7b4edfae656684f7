// NI-DAQmx, the digital I/O library of the NI DAQ card, as the ni_daq back end calls
// it, in place of loading nicaiu.dll. Each call answers the library's status: 0
// success, a negative error code, a positive warning. Nothing is loaded from a path:
// the lab installs the card it simulates, and with none installed the library counts
// as missing (installedNiDaqmx() is null).
//
//   platform::TaskHandle task = 0;
//   std::int32_t status = daq->DAQmxCreateTask("", task);
//   if (status == 0) status = daq->DAQmxCreateDOChan(task, "Dev1/port2", "", platform::daqmx::ChanForAllLines);
//
// A task handle is a number the back end hands out, never an address. Buffers are
// views the call reads or fills before it returns. Every call may come from any
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

using TaskHandle = std::uint32_t;

namespace daqmx {

// Line grouping of the digital channels.
constexpr std::int32_t ChanPerLine = 0;
constexpr std::int32_t ChanForAllLines = 1;
// Fill mode of the reads, layout of the writes.
constexpr std::int32_t GroupByChannel = 0;
constexpr std::int32_t GroupByScanNumber = 1;
// DAQmxTaskControl actions.
constexpr std::int32_t TaskStart = 0;
constexpr std::int32_t TaskStop = 1;
constexpr std::int32_t TaskVerify = 2;
constexpr std::int32_t TaskCommit = 3;
constexpr std::int32_t TaskReserve = 4;
constexpr std::int32_t TaskUnreserve = 5;
constexpr std::int32_t TaskAbort = 6;

// Errors the back ends answer.
constexpr std::int32_t ErrorInvalidTask = -200088;
constexpr std::int32_t ErrorPhysicalChanDoesNotExist = -200170;
constexpr std::int32_t ErrorInvalidAttributeValue = -200077;
constexpr std::int32_t ErrorDeviceDoesNotExist = -200220;
constexpr std::int32_t ErrorBufferTooSmall = -200229;

}  // namespace daqmx

class NiDaqmx {
 public:
  virtual ~NiDaqmx() = default;

  // Where the library is found, as the presence check names it ("sim:Dev1").
  virtual std::string location() const = 0;

  virtual std::int32_t DAQmxCreateTask(const std::string& taskName, TaskHandle& task) = 0;
  virtual std::int32_t DAQmxCreateDIChan(TaskHandle task, const std::string& lines, const std::string& nameToAssign,
                                         std::int32_t lineGrouping) = 0;
  virtual std::int32_t DAQmxCreateDOChan(TaskHandle task, const std::string& lines, const std::string& nameToAssign,
                                         std::int32_t lineGrouping) = 0;
  virtual std::int32_t DAQmxClearTask(TaskHandle task) = 0;
  virtual std::int32_t DAQmxStartTask(TaskHandle task) = 0;
  virtual std::int32_t DAQmxStopTask(TaskHandle task) = 0;
  virtual std::int32_t DAQmxTaskControl(TaskHandle task, std::int32_t action) = 0;
  virtual std::int32_t DAQmxReadDigitalU32(TaskHandle task, std::int32_t numSampsPerChan, double timeout,
                                           std::int32_t fillMode, std::span<std::uint32_t> readArray,
                                           std::int32_t& sampsPerChanRead) = 0;
  virtual std::int32_t DAQmxReadRaw(TaskHandle task, std::int32_t numSampsPerChan, double timeout,
                                    std::span<std::uint8_t> readArray, std::int32_t& sampsRead,
                                    std::int32_t& numBytesPerSamp) = 0;
  virtual std::int32_t DAQmxWriteDigitalU32(TaskHandle task, std::int32_t numSampsPerChan, bool autoStart,
                                            double timeout, std::int32_t dataLayout,
                                            std::span<const std::uint32_t> writeArray,
                                            std::int32_t& sampsPerChanWritten) = 0;
  virtual std::int32_t DAQmxWriteRaw(TaskHandle task, std::int32_t numSamps, bool autoStart, double timeout,
                                     std::span<const std::uint8_t> writeArray, std::int32_t& sampsPerChanWritten) = 0;
  virtual std::int32_t DAQmxResetDevice(const std::string& deviceName) = 0;
  virtual std::int32_t DAQmxTristateOutputTerm(const std::string& outputTerminal) = 0;
  // The text of the last error, zero-terminated within the buffer.
  virtual std::int32_t DAQmxGetExtendedErrorInfo(std::span<char> errorString) = 0;
};

// Null: NI-DAQmx is not installed on this machine.
void installNiDaqmx(std::shared_ptr<NiDaqmx> library);
std::shared_ptr<NiDaqmx> installedNiDaqmx();

}  // namespace platform
