// The lab's LabJack devices behind the LabJack UD interface: the `labjack` section.
//
//   open        by first found, by local id or by serial as text; handles from 1
//   requests    AddRequest queues per handle; Go and GoOne run them, GetResult,
//               GetFirstResult and GetNextResult read the results
//   I/O types   analog inputs (`ain`, differential as the difference), the DAC
//               (kept), digital bits and ports with direction and state (a wired
//               channel drives and reads its line, an unwired input reads 1),
//               PUT/GET_CONFIG of the local id, serial number, firmware and
//               hardware versions and product id; timers, counters, streams and
//               thermocouples LJE_FUNCTION_INVALID; any other LJE_INVALID_PARAMETER
//
// Thread-safe.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/LabJackUd.h"
#include "sim/LabModel.h"

namespace sim {

class SimWiring;

class SimLabJack final : public platform::LabJackUd {
 public:
  static constexpr std::size_t kListLimit = 128;
  static constexpr std::uint32_t kChannels = 20;

  SimLabJack(const LabLabJack& lab, std::shared_ptr<SimWiring> wiring);

  std::int32_t OpenLabJack(std::int32_t deviceType, std::int32_t connectionType, const std::string& address,
                           std::int32_t firstFound, std::int32_t& handle) override;
  std::int32_t ListAll(std::int32_t deviceType, std::int32_t connectionType, std::int32_t& numFound,
                       std::span<std::int32_t> serialNumbers, std::span<std::int32_t> ids,
                       std::span<double> addresses) override;
  std::int32_t ResetLabJack(std::int32_t handle) override;
  std::int32_t AddRequest(std::int32_t handle, std::int32_t ioType, std::int32_t channel, double value,
                          std::int32_t x1, double userData) override;
  std::int32_t Go() override;
  std::int32_t GoOne(std::int32_t handle) override;
  std::int32_t eGet(std::int32_t handle, std::int32_t ioType, std::int32_t channel, double& value,
                    std::int32_t x1) override;
  std::int32_t ePut(std::int32_t handle, std::int32_t ioType, std::int32_t channel, double value,
                    std::int32_t x1) override;
  std::int32_t GetResult(std::int32_t handle, std::int32_t ioType, std::int32_t channel, double& value) override;
  std::int32_t GetFirstResult(std::int32_t handle, std::int32_t& ioType, std::int32_t& channel, double& value,
                              std::int32_t& x1, double& userData) override;
  std::int32_t GetNextResult(std::int32_t handle, std::int32_t& ioType, std::int32_t& channel, double& value,
                             std::int32_t& x1, double& userData) override;
  std::int32_t eAIN(std::int32_t handle, std::int32_t channelP, std::int32_t channelN, double& voltage,
                    std::int32_t range, std::int32_t resolution, std::int32_t settling, std::int32_t binary,
                    std::int32_t reserved1, std::int32_t reserved2) override;
  std::int32_t eDAC(std::int32_t handle, std::int32_t channel, double voltage, std::int32_t binary,
                    std::int32_t reserved1, std::int32_t reserved2) override;
  std::int32_t eDI(std::int32_t handle, std::int32_t channel, std::int32_t& state) override;
  std::int32_t eDO(std::int32_t handle, std::int32_t channel, std::int32_t state) override;
  std::int32_t eAddGoGet(std::int32_t handle, std::span<const std::int32_t> ioTypes,
                         std::span<const std::int32_t> channels, std::span<double> values,
                         std::span<const std::int32_t> x1s, std::span<std::int32_t> requestErrors,
                         std::int32_t& goError, std::span<std::int32_t> resultErrors) override;
  std::int32_t eTCConfig(std::int32_t handle, std::span<const std::int32_t> enableTimers,
                         std::span<const std::int32_t> enableCounters, std::int32_t tcPinOffset,
                         std::int32_t timerClockBaseIndex, std::int32_t timerClockDivisor,
                         std::span<const std::int32_t> timerModes, std::span<const double> timerValues) override;
  std::int32_t eTCValues(std::int32_t handle, std::span<const std::int32_t> readTimers,
                         std::span<const std::int32_t> updateResetTimers, std::span<const std::int32_t> readCounters,
                         std::span<const std::int32_t> resetCounters, std::span<double> timerValues,
                         std::span<double> counterValues) override;
  std::int32_t TCVoltsToTemp(std::int32_t tcType, double tcVolts, double cjTempK, double& tcTempK) override;
  double GetDriverVersion() override { return lab_.driverVersion; }
  void ErrorToString(std::int32_t errorCode, std::span<char> text) override;
  std::int32_t StringToConstant(const std::string& text) override;
  std::int32_t DoubleToStringAddress(double number, std::span<char> text, std::int32_t hexDot) override;
  std::int32_t StringToDoubleAddress(const std::string& text, double& number, std::int32_t hexDot) override;

 private:
  struct Request {
    std::int32_t ioType = 0, channel = 0;
    double value = 0;
    std::int32_t x1 = 0;
    double userData = 0;
    std::int32_t error = 0;
  };
  struct Device {
    LabLabJackDevice lab;
    std::map<std::int32_t, double> dac;
    std::array<bool, kChannels> output{};
    std::array<bool, kChannels> state{};
  };
  struct Handle {
    std::size_t device = 0;
    std::vector<Request> pending, results;
    std::size_t cursor = 0;
  };
  using Driven = std::vector<std::pair<const LabLine*, std::uint32_t>>;

  Handle* handle(std::int32_t h);  // mutex_ held; null for one never handed out
  // One request on a device (mutex_ held): its error; the lines it drives are added to `driven`.
  std::int32_t run(Device& device, std::int32_t ioType, std::int32_t channel, double& value, std::int32_t x1,
                   Driven& driven);
  std::int32_t readBit(Device& device, std::int32_t channel) const;
  void drive(const Driven& driven);
  std::int32_t goOne(Handle& h, Driven& driven);  // mutex_ held
  std::int32_t immediate(std::int32_t handle, std::int32_t ioType, std::int32_t channel, double& value,
                         std::int32_t x1);

  const LabLabJack lab_;
  std::shared_ptr<SimWiring> wiring_;
  mutable std::mutex mutex_;
  std::vector<Device> devices_;
  std::map<std::int32_t, Handle> handles_;
  std::int32_t nextHandle_ = 1;
};

}  // namespace sim
