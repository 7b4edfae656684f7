/*
 * Runs an instrument on a pseudo-terminal: one thread reads bytes from the master side, takes each
 * through the protocol state and writes back echoes and answers. That state is the registers, the
 * two RAMs, the channel registers and the pending write code, all under mutex_, which the look-up
 * methods take as well. A pipe wakes the thread when the tester is destroyed. Installing a tester
 * swaps it under a lock of its own and lays its port over a copy of the COM map.
 */
#include "sim/SimChannelTester.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/SerialPortMap.h"

namespace sim {

namespace {

// Codes of the tester's protocol.
constexpr std::uint8_t kLastWriteRegister = 0x20;
constexpr std::uint8_t kChannelDataLow = 0x0A, kChannelAddress = 0x0C, kPointerLow = 0x0E, kPointerHigh = 0x0F,
                       kChannelDataHigh = 0x10, kWriteRamLow = 0x13, kCompareRamLow = 0x14, kWriteRamHigh = 0x17,
                       kReadBack = 0x18, kCompareRamHigh = 0x19;
constexpr std::uint8_t kFirstReadOnly = 0x40, kLastReadOnly = 0x50;
constexpr std::uint8_t kReadChannel = 0x85, kWriteChannel = 0x86;

// One word for each value of the 16-bit pointer, so indexing either RAM with it cannot leave the
// vector.
constexpr std::size_t kRamWords = 0x10000;

std::uint16_t withLow(std::uint16_t word, std::uint8_t low) { return static_cast<std::uint16_t>((word & 0xFF00) | low); }
std::uint16_t withHigh(std::uint16_t word, std::uint8_t high) {
  return static_cast<std::uint16_t>((word & 0x00FF) | (high << 8));
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

SimChannelTester::SimChannelTester(const LabChannelTester& lab)
    : com_(lab.com),
      majorRev_(lab.majorRev),
      minorRev_(lab.minorRev),
      registers_(lab.registers),
      writeRam_(kRamWords),
      compareRam_(kRamWords),
      faults_(lab.faults) {
  for (const auto& [address, value] : lab.channelRegisters) channel_.at(address) = value;
  char name[128] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
  // Without the pipe the thread could not be stopped, so the terminal is given up; slavePath_
  // stays empty and thread_ unstarted, which the destructor checks with joinable().
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    closeFd(master_);
    closeFd(slave_);
    return;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  // The slave stays open here, raw, so the line outlives the port's closes and no
  // byte is echoed or translated by the terminal driver.
  termios t{};
  ::tcgetattr(slave_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave_, TCSANOW, &t);
  slavePath_ = name;
  thread_ = std::thread([this] { serve(); });
}

SimChannelTester::~SimChannelTester() {
  // One byte in the pipe ends poll() in serve() or sendAll(). The join comes before the closes, or
  // the thread could still use a descriptor number that has been closed.
  if (thread_.joinable()) {
    const char stop = 0;
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  closeFd(wake_[0]);
  closeFd(wake_[1]);
  closeFd(master_);
  closeFd(slave_);
}

void SimChannelTester::serve() {
  std::vector<std::uint8_t> out;
  for (;;) {
    pollfd entries[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[1].revents != 0) return;
    std::uint8_t chunk[256];
    const ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EINTR || errno == EIO)) {
      // EIO: no slave open for a moment; the slave kept here makes it rare.
      if (errno == EIO) ::poll(entries + 1, 1, 10);
      continue;
    }
    if (n <= 0) return;
    out.clear();
    {
      std::lock_guard lock(mutex_);
      // The whole chunk is taken under one lock, but its replies are sent after the lock is gone:
      // a host that does not read then holds up this thread and not log() or writeRam().
      for (ssize_t i = 0; i < n; ++i) receive(chunk[i], out);
    }
    sendAll(out);
  }
}

void SimChannelTester::sendAll(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    // The master is non-blocking, so a full line ends up here: wait up to 100 ms for room, then
    // try again. A stop drops the bytes left.
    pollfd entries[2] = {{master_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
    ::poll(entries, 2, 100);
    if (entries[1].revents != 0) return;
  }
}

std::optional<ChannelTesterFaultKind> SimChannelTester::fireFault() {
  for (LabChannelTesterFault& fault : faults_) {
    // received_ already counts the current byte: with `after` 3 the fourth byte is the first to
    // match. A fault without a count never runs out, and the earliest usable one in the list wins.
    if (received_ <= fault.after || (fault.count && *fault.count == 0)) continue;
    if (fault.count) --*fault.count;
    return fault.kind;
  }
  return std::nullopt;
}

// Called with mutex_ held. At most one fault is drawn per byte and it covers both echo and answer;
// the byte still changes registers and RAM when the reply is suppressed.
void SimChannelTester::receive(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  ++received_;
  logByte(true, byte);
  const std::optional<ChannelTesterFaultKind> fault = fireFault();
  auto send = [&](std::uint8_t b) {
    if (fault == ChannelTesterFaultKind::Silent) return;
    out.push_back(b);
    logByte(false, b);
  };
  if (fault != ChannelTesterFaultKind::NoEcho) send(fault == ChannelTesterFaultKind::WrongEcho ? byte + 1 : byte);

  if (awaitingValueOf_) {
    // Cleared as it is read, so this byte is a value whatever it holds (85h here latches nothing)
    // and the next one is a code again.
    const std::uint8_t code = *std::exchange(awaitingValueOf_, std::nullopt);
    registers_[code] = byte;
    // Built after the store, so a new pointer half counts at once: 34h in 0Eh and 12h in 0Fh give
    // 1234h. It does not advance after a RAM write.
    const std::uint16_t pointer =
        static_cast<std::uint16_t>(registers_[kPointerLow] | (registers_[kPointerHigh] << 8));
    switch (code) {
      case kWriteRamLow: writeRam_[pointer] = withLow(writeRam_[pointer], byte); break;
      case kWriteRamHigh: writeRam_[pointer] = withHigh(writeRam_[pointer], byte); break;
      case kCompareRamLow: compareRam_[pointer] = withLow(compareRam_[pointer], byte); break;
      case kCompareRamHigh: compareRam_[pointer] = withHigh(compareRam_[pointer], byte); break;
      default: break;
    }
    return;
  }
  if (byte <= kLastWriteRegister) {
    awaitingValueOf_ = byte;
  } else if (byte >= kFirstReadOnly && byte <= kLastReadOnly) {
    send(readOnly(byte));
  } else if (byte == kReadChannel) {
    // The shift leaves 0 to 127, which fits channel_: 2Ah in 0Ch selects register 15h.
    lastChannelAddress_ = registers_[kChannelAddress] >> 1;
    dataBack_ = channel_[lastChannelAddress_];
  } else if (byte == kWriteChannel) {
    lastChannelAddress_ = registers_[kChannelAddress] >> 1;
    channel_[lastChannelAddress_] =
        static_cast<std::uint16_t>(registers_[kChannelDataLow] | (registers_[kChannelDataHigh] << 8));
  }
}

std::uint8_t SimChannelTester::readOnly(std::uint8_t code) const {
  const std::uint16_t pointer = static_cast<std::uint16_t>(registers_[kPointerLow] | (registers_[kPointerHigh] << 8));
  switch (code) {
    case 0x44: return static_cast<std::uint8_t>(dataBack_);
    case 0x4E: return static_cast<std::uint8_t>(dataBack_ >> 8);
    case 0x45: return registers_[0x00];
    case 0x47: return static_cast<std::uint8_t>(writeRam_[pointer]);
    case 0x4B: return static_cast<std::uint8_t>(writeRam_[pointer] >> 8);
    case 0x48: return majorRev_;
    case 0x49: return minorRev_;
    case 0x4A: return lastChannelAddress_;
    case 0x50: {
      // A value above 20h names no register and reads as 0; 0Ch in 18h reads back the address
      // register.
      const std::uint8_t named = registers_[kReadBack];
      return named <= kLastWriteRegister ? registers_[named] : 0;
    }
    default: return 0;
  }
}

void SimChannelTester::logByte(bool received, std::uint8_t byte) {
  if (log_.size() == kLogLimit) log_.pop_front();
  log_.push_back({received, byte});
}

std::vector<SimChannelTester::LogEntry> SimChannelTester::log() const {
  std::lock_guard lock(mutex_);
  return {log_.begin(), log_.end()};
}

void SimChannelTester::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::uint16_t SimChannelTester::writeRam(std::uint16_t position) const {
  std::lock_guard lock(mutex_);
  return writeRam_[position];
}

std::uint16_t SimChannelTester::compareRam(std::uint16_t position) const {
  std::lock_guard lock(mutex_);
  return compareRam_[position];
}

std::uint16_t SimChannelTester::channelRegister(std::uint8_t address) const {
  std::lock_guard lock(mutex_);
  return channel_.at(address);
}

namespace {

std::mutex installMutex;
std::shared_ptr<SimChannelTester> installedTester;
// The COM map the tester's port went over, and the map with the port.
std::shared_ptr<const platform::SerialPortMap> mapBeforeTester;
std::shared_ptr<const platform::SerialPortMap> mapWithTester;

}  // namespace

void installLabChannelTester(std::shared_ptr<SimChannelTester> tester) {
  std::shared_ptr<SimChannelTester> previous;  // stopped outside the lock
  std::lock_guard lock(installMutex);
  // The old map comes back only while the tester's own is still current; a map installed since
  // then stays.
  if (mapWithTester && platform::SerialPortMap::current() == mapWithTester)
    platform::SerialPortMap::install(mapBeforeTester);
  mapBeforeTester.reset();
  mapWithTester.reset();
  previous = std::exchange(installedTester, tester);
  if (!tester || tester->portPath().empty()) return;
  mapBeforeTester = platform::SerialPortMap::current();
  // A copy, so those who hold the earlier map see no change and it can be put back later.
  auto map = std::make_shared<platform::SerialPortMap>(*mapBeforeTester);
  map->addSource(nlohmann::json{{"COM" + std::to_string(tester->com()), tester->portPath()}}, "channel_tester");
  mapWithTester = map;
  platform::SerialPortMap::install(std::move(map));
}

std::shared_ptr<SimChannelTester> labChannelTester() {
  std::lock_guard lock(installMutex);
  return installedTester;
}

}  // namespace sim
