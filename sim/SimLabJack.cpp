/*
 * Simulates the LabJack UD calls on in-memory copies of the lab's devices. An open call ties a new
 * handle to a device by index; pin directions, levels and DAC values belong to the device and are
 * shared by its handles, while queued requests and results belong to the handle. Queued, immediate
 * and batch calls meet in run, which works under mutex_ and collects the line levels to set.
 * Callers hand that collection to drive after releasing the lock, so wired inputs see new levels
 * once the whole batch has run.
 */
#include "sim/SimLabJack.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "sim/SimWiring.h"

namespace sim {

namespace lj = platform::labjack;

namespace {

// I/O types, special channels and errors the simulation answers (the library's values).
enum : std::int32_t {
  kGetAin = 10,
  kGetAinDiff = 15,
  kPutDac = 20,
  kGetBit = 30,
  kGetBitDir = 31,
  kGetBitState = 32,
  kGetPort = 35,
  kGetPortDir = 36,
  kGetPortState = 37,
  kPutBit = 40,
  kPutPort = 45,
  kPutConfig = 1000,
  kGetConfig = 1001,
  // The kCh values are channel arguments of kPutConfig and kGetConfig, not pins.
  kChLocalId = 0,
  kChProductId = 8,
  kChHardwareVersion = 10,
  kChFirmwareVersion = 11,
  kChSerialNumber = 12,
  kInvalidChannel = 2,
  kInvalidConnectionType = 1013,
};

// Timers, counters and streams.
constexpr std::int32_t kFunctionInvalid[] = {50,   60,   2004, 2005, 2006, 2007, 2008, 2009, 2010,
                                             2011, 2012, 200,  201,  202,  203,  204,  205,  206};

// The connection type is checked but does not narrow the search: a device is found under any
// accepted type.
bool validConnection(std::int32_t type) { return type == 1 || type == 2 || type == 101 || type == 102; }

// A single-ended negative channel of eAIN.
bool singleEnded(std::int32_t channelN) { return channelN == 31 || channelN == 199; }

// Cuts the text to fit and ends it with a zero byte: "12345" into four chars leaves "123". An
// empty span is left alone, since it has no room even for the zero.
void copyText(std::span<char> out, const std::string& text) {
  if (out.empty()) return;
  const std::size_t n = std::min(out.size() - 1, text.size());
  std::memcpy(out.data(), text.data(), n);
  out[n] = '\0';
}

}  // namespace

// devices_ holds its own copies, so a changed local id does not reach lab_. The vector is not
// resized and the line maps are not edited after this, which keeps the line pointers in Driven
// valid once the lock is released.
SimLabJack::SimLabJack(const LabLabJack& lab, std::shared_ptr<SimWiring> wiring) : lab_(lab), wiring_(std::move(wiring)) {
  for (const LabLabJackDevice& d : lab_.devices) devices_.push_back(Device{d, {}, {}, {}});
}

// The pointer leads into a std::map, so later inserts do not move the entry.
SimLabJack::Handle* SimLabJack::handle(std::int32_t h) {
  const auto it = handles_.find(h);
  return it == handles_.end() ? nullptr : &it->second;
}

// Takes the first device in lab order that matches and writes the handle on success only. Opening
// a device twice gives two handles with separate queues and results but common pins.
std::int32_t SimLabJack::OpenLabJack(std::int32_t deviceType, std::int32_t connectionType, const std::string& address,
                                     std::int32_t firstFound, std::int32_t& handle) {
  if (deviceType != 3 && deviceType != 9) return lj::LJE_INVALID_DEVICE_TYPE;
  if (!validConnection(connectionType)) return kInvalidConnectionType;
  std::optional<long long> wanted;
  if (firstFound == 0) {
    char* end = nullptr;
    const long long n = std::strtoll(address.c_str(), &end, 10);
    if (address.empty() || end == nullptr || *end != '\0') return lj::LJE_LABJACK_NOT_FOUND;
    wanted = n;
  }
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const LabLabJackDevice& d = devices_[i].lab;
    if (static_cast<std::int32_t>(d.type) != deviceType) continue;
    // A number below 256 is a local id, else a serial.
    if (wanted && (*wanted < 256 ? static_cast<long long>(d.localId) != *wanted : d.serial != *wanted)) continue;
    handle = nextHandle_++;
    handles_.emplace(handle, Handle{i, {}, {}, 0});
    return lj::LJE_NOERROR;
  }
  return lj::LJE_LABJACK_NOT_FOUND;
}

// The count is zeroed before the checks, so it is valid on an error too. Entries stop at
// kListLimit or the shortest of the three spans, and a list cut short still returns LJE_NOERROR.
std::int32_t SimLabJack::ListAll(std::int32_t deviceType, std::int32_t connectionType, std::int32_t& numFound,
                                 std::span<std::int32_t> serialNumbers, std::span<std::int32_t> ids,
                                 std::span<double> addresses) {
  numFound = 0;
  if (deviceType != 3 && deviceType != 9) return lj::LJE_INVALID_DEVICE_TYPE;
  if (!validConnection(connectionType)) return kInvalidConnectionType;
  std::lock_guard lock(mutex_);
  for (const Device& d : devices_) {
    if (static_cast<std::int32_t>(d.lab.type) != deviceType) continue;
    const auto i = static_cast<std::size_t>(numFound);
    if (i >= kListLimit || i >= serialNumbers.size() || i >= ids.size() || i >= addresses.size()) break;
    serialNumbers[i] = static_cast<std::int32_t>(d.lab.serial);
    ids[i] = static_cast<std::int32_t>(d.lab.localId);
    addresses[i] = 0;
    ++numFound;
  }
  return lj::LJE_NOERROR;
}

// Makes the device's channels inputs again with their stored levels low, for the other handles on
// it as well. DAC values, the local id and the handle's requests and results stay, and no line is
// driven.
std::int32_t SimLabJack::ResetLabJack(std::int32_t h) {
  std::lock_guard lock(mutex_);
  Handle* opened = handle(h);
  if (opened == nullptr) return lj::LJE_INVALID_HANDLE;
  Device& d = devices_[opened->device];
  d.output = {};
  d.state = {};
  return lj::LJE_NOERROR;
}

// An output answers with the level last put, without asking the wiring; an input takes the low bit
// of its line. The channel indexes the arrays unchecked, so callers test its range first.
std::int32_t SimLabJack::readBit(Device& device, std::int32_t channel) const {
  const auto c = static_cast<std::uint32_t>(channel);
  if (device.output[c]) return device.state[c] ? 1 : 0;
  const auto it = device.lab.lines.find(c);
  if (it == device.lab.lines.end() || !wiring_) return 1;
  return static_cast<std::int32_t>(wiring_->read(it->second) & 1u);
}

// `value` is both input and output: puts read it, gets overwrite it. Ranges are checked before
// anything changes, so a request that returns an error leaves `value` and the device as they were.
std::int32_t SimLabJack::run(Device& device, std::int32_t ioType, std::int32_t channel, double& value,
                             std::int32_t x1, Driven& driven) {
  const auto validBit = [](std::int32_t c) { return c >= 0 && c < static_cast<std::int32_t>(kChannels); };
  // Bits [channel, channel + x1) of a port (x1 the count, 1 to 20).
  const auto portBits = [&](std::int32_t& count) {
    // A count of zero or less means one bit. Channel 16 with x1 4 ends at channel 19 and passes,
    // with x1 5 it fails. Comparing with the remaining channels, rather than adding x1 to channel,
    // cannot overflow.
    count = x1 <= 0 ? 1 : x1;
    return validBit(channel) && count <= static_cast<std::int32_t>(kChannels) - channel;
  };
  const auto put = [&](std::int32_t c, bool on) {
    const auto u = static_cast<std::uint32_t>(c);
    // Putting a level also turns the channel into an output. An unwired channel keeps the level
    // for reading back; a wired one only notes its line here, since the lock is still held.
    device.output[u] = true;
    device.state[u] = on;
    if (const auto it = device.lab.lines.find(u); it != device.lab.lines.end())
      driven.emplace_back(&it->second, on ? 1u : 0u);
  };
  std::int32_t count = 0;
  switch (ioType) {
    case kGetAin:
    case kGetAinDiff: {
      // A channel the lab does not list reads as 0 volts.
      const auto volts = [&](std::int32_t c) {
        const auto it = device.lab.ain.find(static_cast<std::uint32_t>(c));
        return it == device.lab.ain.end() ? 0.0 : it->second;
      };
      if (channel < 0 || channel > 255) return kInvalidChannel;
      // For kGetAinDiff x1 is the negative channel. With 2.5 V on channel 0 and 1.0 V on channel
      // 1, x1 1 gives 1.5, while x1 31 or 199 subtracts nothing and gives 2.5.
      value = volts(channel) - (ioType == kGetAinDiff && !singleEnded(x1) ? volts(x1) : 0.0);
      return lj::LJE_NOERROR;
    }
    case kPutDac:
      if (channel < 0 || channel > 1) return kInvalidChannel;
      device.dac[channel] = value;
      return lj::LJE_NOERROR;
    case kGetBit:
      if (!validBit(channel)) return kInvalidChannel;
      // The switch to input comes first, so that readBit reads the line and not the level last
      // put. kGetBitState leaves the direction alone and can read an output back.
      device.output[static_cast<std::size_t>(channel)] = false;
      value = readBit(device, channel);
      return lj::LJE_NOERROR;
    case kGetBitDir:
      if (!validBit(channel)) return kInvalidChannel;
      value = device.output[static_cast<std::size_t>(channel)] ? 1 : 0;
      return lj::LJE_NOERROR;
    case kGetBitState:
      if (!validBit(channel)) return kInvalidChannel;
      value = readBit(device, channel);
      return lj::LJE_NOERROR;
    case kPutBit:
      if (!validBit(channel)) return kInvalidChannel;
      put(channel, value != 0);
      return lj::LJE_NOERROR;
    case kGetPort:
    case kGetPortDir:
    case kGetPortState:
    case kPutPort: {
      if (!portBits(count)) return kInvalidChannel;
      // Bit 0 belongs to `channel` itself, the next bit to the channel after it. Putting 5 on
      // channel 4 with x1 3 sets channels 4 and 6 high and 5 low; the gets assemble their answer
      // in the same order.
      const auto bits = static_cast<std::uint32_t>(value);
      std::uint32_t read = 0;
      for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t c = channel + i;
        if (ioType == kPutPort) {
          put(c, ((bits >> i) & 1u) != 0);
          continue;
        }
        if (ioType == kGetPort) device.output[static_cast<std::size_t>(c)] = false;
        const bool bit = ioType == kGetPortDir ? device.output[static_cast<std::size_t>(c)] : readBit(device, c) != 0;
        read |= (bit ? 1u : 0u) << i;
      }
      if (ioType != kPutPort) value = read;
      return lj::LJE_NOERROR;
    }
    case kPutConfig:
      // The limit of 255 fits OpenLabJack, which takes numbers below 256 as local ids. The new id
      // counts at once for later opens and lists, and a fraction is dropped.
      if (channel != kChLocalId || value < 0 || value > 255) return lj::LJE_INVALID_PARAMETER;
      device.lab.localId = static_cast<std::uint32_t>(value);
      return lj::LJE_NOERROR;
    case kGetConfig:
      switch (channel) {
        case kChLocalId: value = device.lab.localId; return lj::LJE_NOERROR;
        case kChSerialNumber: value = static_cast<double>(device.lab.serial); return lj::LJE_NOERROR;
        case kChFirmwareVersion: value = device.lab.firmware; return lj::LJE_NOERROR;
        case kChHardwareVersion: value = device.lab.hardware; return lj::LJE_NOERROR;
        case kChProductId: value = device.lab.type; return lj::LJE_NOERROR;
        default: return lj::LJE_INVALID_PARAMETER;
      }
    default:
      if (std::find(std::begin(kFunctionInvalid), std::end(kFunctionInvalid), ioType) != std::end(kFunctionInvalid))
        return lj::LJE_FUNCTION_INVALID;
      return lj::LJE_INVALID_PARAMETER;
  }
}

// Call this without mutex_. Levels go out in request order, so a high and then a low put to one
// line in a batch both reach the wiring. Without wiring nothing happens.
void SimLabJack::drive(const Driven& driven) {
  if (wiring_)
    for (const auto& [line, level] : driven) wiring_->drive(*line, level);
}

// Only the handle is checked here; a bad channel or I/O type shows up as the request's error once
// it has run. Results of the previous run stay readable until then.
std::int32_t SimLabJack::AddRequest(std::int32_t h, std::int32_t ioType, std::int32_t channel, double value,
                                    std::int32_t x1, double userData) {
  std::lock_guard lock(mutex_);
  Handle* opened = handle(h);
  if (opened == nullptr) return lj::LJE_INVALID_HANDLE;
  opened->pending.push_back(Request{ioType, channel, value, x1, userData, 0});
  return lj::LJE_NOERROR;
}

// Replaces the handle's earlier results and rewinds its cursor. A failing request does not stop
// the ones after it; the first error is returned, and each request keeps its own.
std::int32_t SimLabJack::goOne(Handle& h, Driven& driven) {
  std::int32_t first = lj::LJE_NOERROR;
  h.results = std::move(h.pending);
  // A moved-from vector has no specified content, so it is emptied explicitly for the next
  // AddRequest.
  h.pending.clear();
  h.cursor = 0;
  for (Request& r : h.results) {
    r.error = run(devices_[h.device], r.ioType, r.channel, r.value, r.x1, driven);
    if (first == lj::LJE_NOERROR) first = r.error;
  }
  return first;
}

// Runs the handles in ascending order and returns the first error among them.
std::int32_t SimLabJack::Go() {
  Driven driven;
  std::int32_t first = lj::LJE_NOERROR;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, h] : handles_) {
      // Skipping idle handles preserves their last results and cursor. GoOne has no such test, so
      // calling it with an empty queue discards that handle's results.
      if (h.pending.empty()) continue;
      const std::int32_t error = goOne(h, driven);
      if (first == lj::LJE_NOERROR) first = error;
    }
  }
  drive(driven);
  return first;
}

std::int32_t SimLabJack::GoOne(std::int32_t h) {
  Driven driven;
  std::int32_t error = lj::LJE_NOERROR;
  {
    std::lock_guard lock(mutex_);
    Handle* opened = handle(h);
    if (opened == nullptr) return lj::LJE_INVALID_HANDLE;
    error = goOne(*opened, driven);
  }
  drive(driven);
  return error;
}

// Runs one request past the queue: pending requests, stored results and the cursor are untouched.
std::int32_t SimLabJack::immediate(std::int32_t h, std::int32_t ioType, std::int32_t channel, double& value,
                                   std::int32_t x1) {
  Driven driven;
  std::int32_t error = lj::LJE_NOERROR;
  {
    std::lock_guard lock(mutex_);
    Handle* opened = handle(h);
    if (opened == nullptr) return lj::LJE_INVALID_HANDLE;
    error = run(devices_[opened->device], ioType, channel, value, x1, driven);
  }
  drive(driven);
  return error;
}

std::int32_t SimLabJack::eGet(std::int32_t h, std::int32_t ioType, std::int32_t channel, double& value,
                              std::int32_t x1) {
  return immediate(h, ioType, channel, value, x1);
}

// `value` is a copy here, so anything a get type writes into it is lost to the caller.
std::int32_t SimLabJack::ePut(std::int32_t h, std::int32_t ioType, std::int32_t channel, double value,
                              std::int32_t x1) {
  return immediate(h, ioType, channel, value, x1);
}

// Returns the first match, so when a channel was requested twice the second result is reachable
// only through GetNextResult. The cursor does not move. For a failed request `value` receives what
// was queued.
std::int32_t SimLabJack::GetResult(std::int32_t h, std::int32_t ioType, std::int32_t channel, double& value) {
  std::lock_guard lock(mutex_);
  Handle* opened = handle(h);
  if (opened == nullptr) return lj::LJE_INVALID_HANDLE;
  for (const Request& r : opened->results)
    if (r.ioType == ioType && r.channel == channel) {
      value = r.value;
      return r.error;
    }
  return lj::LJE_NO_DATA_AVAILABLE;
}

// The inner block releases mutex_ before GetNextResult locks it again; std::mutex is not
// recursive, so holding it across the call would deadlock.
std::int32_t SimLabJack::GetFirstResult(std::int32_t h, std::int32_t& ioType, std::int32_t& channel, double& value,
                                        std::int32_t& x1, double& userData) {
  {
    std::lock_guard lock(mutex_);
    Handle* opened = handle(h);
    if (opened == nullptr) return lj::LJE_INVALID_HANDLE;
    opened->cursor = 0;
  }
  return GetNextResult(h, ioType, channel, value, x1, userData);
}

// The return value is either the request's own error or LJE_NO_MORE_DATA_AVAILABLE at the end. A
// loop over the results should stop on that code, as failed requests may have others behind them.
std::int32_t SimLabJack::GetNextResult(std::int32_t h, std::int32_t& ioType, std::int32_t& channel, double& value,
                                       std::int32_t& x1, double& userData) {
  std::lock_guard lock(mutex_);
  Handle* opened = handle(h);
  if (opened == nullptr) return lj::LJE_INVALID_HANDLE;
  if (opened->cursor >= opened->results.size()) return lj::LJE_NO_MORE_DATA_AVAILABLE;
  const Request& r = opened->results[opened->cursor++];
  ioType = r.ioType;
  channel = r.channel;
  value = r.value;
  x1 = r.x1;
  userData = r.userData;
  return r.error;
}

// The negative channel travels as x1; range, resolution, settling and binary have no effect on the
// voltage.
std::int32_t SimLabJack::eAIN(std::int32_t h, std::int32_t channelP, std::int32_t channelN, double& voltage,
                              std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  return immediate(h, kGetAinDiff, channelP, voltage, channelN);
}

std::int32_t SimLabJack::eDAC(std::int32_t h, std::int32_t channel, double voltage, std::int32_t, std::int32_t,
                              std::int32_t) {
  return immediate(h, kPutDac, channel, voltage, 0);
}

// Reading turns the channel into an input, and `state` is written only on success.
std::int32_t SimLabJack::eDI(std::int32_t h, std::int32_t channel, std::int32_t& state) {
  double value = 0;
  const std::int32_t error = immediate(h, kGetBit, channel, value, 0);
  if (error == lj::LJE_NOERROR) state = static_cast<std::int32_t>(value);
  return error;
}

std::int32_t SimLabJack::eDO(std::int32_t h, std::int32_t channel, std::int32_t state) {
  double value = state;
  return immediate(h, kPutBit, channel, value, 0);
}

// Runs the requests in order under one lock, so no other call changes the device between them. The
// shortest span sets the count, and entries beyond it are not written. The return value reports
// only a bad handle; failures of requests appear in resultErrors, the first of them in goError.
std::int32_t SimLabJack::eAddGoGet(std::int32_t h, std::span<const std::int32_t> ioTypes,
                                   std::span<const std::int32_t> channels, std::span<double> values,
                                   std::span<const std::int32_t> x1s, std::span<std::int32_t> requestErrors,
                                   std::int32_t& goError, std::span<std::int32_t> resultErrors) {
  const std::size_t n = std::min({ioTypes.size(), channels.size(), values.size(), x1s.size(), requestErrors.size(),
                                  resultErrors.size()});
  Driven driven;
  goError = lj::LJE_NOERROR;
  {
    std::lock_guard lock(mutex_);
    Handle* opened = handle(h);
    if (opened == nullptr) return lj::LJE_INVALID_HANDLE;
    for (std::size_t i = 0; i < n; ++i) {
      requestErrors[i] = lj::LJE_NOERROR;
      resultErrors[i] = run(devices_[opened->device], ioTypes[i], channels[i], values[i], x1s[i], driven);
      if (goError == lj::LJE_NOERROR) goError = resultErrors[i];
    }
  }
  drive(driven);
  return lj::LJE_NOERROR;
}

// Answers without looking at the handle, so an unknown one gets the same code.
std::int32_t SimLabJack::eTCConfig(std::int32_t, std::span<const std::int32_t>, std::span<const std::int32_t>,
                                   std::int32_t, std::int32_t, std::int32_t, std::span<const std::int32_t>,
                                   std::span<const double>) {
  return lj::LJE_FUNCTION_INVALID;
}

std::int32_t SimLabJack::eTCValues(std::int32_t, std::span<const std::int32_t>, std::span<const std::int32_t>,
                                   std::span<const std::int32_t>, std::span<const std::int32_t>, std::span<double>,
                                   std::span<double>) {
  return lj::LJE_FUNCTION_INVALID;
}

std::int32_t SimLabJack::TCVoltsToTemp(std::int32_t, double, double, double&) { return lj::LJE_FUNCTION_INVALID; }

// A code without a name gives an empty text.
void SimLabJack::ErrorToString(std::int32_t errorCode, std::span<char> text) {
  const std::optional<std::string_view> name = platform::labJackErrorName(errorCode);
  copyText(text, name ? std::string(*name) : std::string());
}

std::int32_t SimLabJack::StringToConstant(const std::string& text) {
  return platform::labJackConstant(text).value_or(lj::LJ_INVALID_CONSTANT);
}

std::int32_t SimLabJack::DoubleToStringAddress(double number, std::span<char> text, std::int32_t hexDot) {
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
  if (!(number >= 0 && number <= 4294967295.0)) return lj::LJE_INVALID_PARAMETER;
  const auto a = static_cast<std::uint32_t>(number);
  char out[24];
  std::snprintf(out, sizeof out, hexDot != 0 ? "%X.%X.%X.%X" : "%u.%u.%u.%u", (a >> 24) & 0xFFu, (a >> 16) & 0xFFu,
                (a >> 8) & 0xFFu, a & 0xFFu);
  copyText(text, out);
  return lj::LJE_NOERROR;
}

// Needs exactly four parts of one to three digits, separated by dots, and writes `number` only
// when the whole text fits.
std::int32_t SimLabJack::StringToDoubleAddress(const std::string& text, double& number, std::int32_t hexDot) {
  std::uint32_t address = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return lj::LJE_INVALID_PARAMETER;
      ++at;
    }
    const std::size_t start = at;
    std::uint32_t value = 0;
    // Three digits at most keep `value` small, 4095 for "FFF", so it cannot overflow before the
    // test against 255. A fourth digit stays unread and fails as a missing dot or as trailing
    // text.
    while (at < text.size() && at - start < 3 && std::isxdigit(static_cast<unsigned char>(text[at])) &&
           (hexDot != 0 || std::isdigit(static_cast<unsigned char>(text[at])))) {
      const char c = text[at++];
      value = value * (hexDot != 0 ? 16 : 10) +
              static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    if (at == start || value > 255) return lj::LJE_INVALID_PARAMETER;
    address = (address << 8) | value;
  }
  if (at != text.size()) return lj::LJE_INVALID_PARAMETER;
  number = address;
  return lj::LJE_NOERROR;
}

}  // namespace sim
