// Linux back end of SerialLine: termios for the line, the serial ioctls for the modem
// lines, RS-485 mode and the error counters, poll for the waits.
#include "platform/SerialLine.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <utility>

// The kernel's termios2 (the generic layout of x86-64 and arm64), which carries the
// speed as a number. glibc declares no such type and its <termios.h> cannot be
// combined with the kernel's <asm/termbits.h>; TCGETS2 and TCSETS2 name this struct.
struct termios2 {
  tcflag_t c_iflag;
  tcflag_t c_oflag;
  tcflag_t c_cflag;
  tcflag_t c_lflag;
  cc_t c_line;
  cc_t c_cc[19];
  speed_t c_ispeed;
  speed_t c_ospeed;
};
static_assert(sizeof(termios2) == 44);

namespace platform {
namespace {

// Device majors of the pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kPtySlaveMajors = 8;

// The speed field of c_cflag holds this code when c_ispeed and c_ospeed carry the rate.
constexpr tcflag_t kOtherSpeed = 0010000;

constexpr std::pair<std::uint32_t, speed_t> kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool standardRate(std::uint32_t baud, speed_t& code) {
  for (const auto& [rate, value] : kStandardRates) {
    if (rate == baud) {
      code = value;
      return true;
    }
  }
  return false;
}

// A device without the request answers one of these.
bool unsupported(int error) { return error == ENOTTY || error == EINVAL; }

LineResult ioctlResult(int rc) {
  if (rc == 0) return LineResult::kOk;
  return unsupported(errno) ? LineResult::kUnsupported : LineResult::kFailed;
}

// Retries a call that a signal interrupted.
template <typename F>
auto retrying(F call) {
  for (;;) {
    const auto rc = call();
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

WaitResult waitFor(int fd, short events, int milliseconds) {
  pollfd entry{fd, events, 0};
  const int rc = ::poll(&entry, 1, milliseconds < 0 ? 0 : milliseconds);
  if (rc < 0) return errno == EINTR ? WaitResult::kTimedOut : WaitResult::kFailed;
  if (rc == 0) return WaitResult::kTimedOut;
  if ((entry.revents & events) != 0) return WaitResult::kReady;
  return WaitResult::kFailed;  // hang-up, error or a closed descriptor without the event
}

tcflag_t dataBitsFlag(std::uint8_t bits) {
  switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

}  // namespace

SerialLine::~SerialLine() { close(); }

SerialLine::OpenError SerialLine::open(const std::string& path) {
  close();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return OpenError::kCannotOpen;
  if (!S_ISCHR(info.st_mode)) return OpenError::kNotTerminal;
  const int fd = retrying([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return errno == EBUSY ? OpenError::kInUse : OpenError::kCannotOpen;
  if (::isatty(fd) == 0) {
    ::close(fd);
    return OpenError::kNotTerminal;
  }
  // flock keeps out every other open of the device, this process's included (the
  // driver's exclusive mode does not hold against a privileged opener).
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    return OpenError::kInUse;
  }
  fd_ = fd;
  if (::fstat(fd, &info) != 0) info.st_rdev = 0;
  const unsigned deviceMajor = major(info.st_rdev);
  pseudoTerminal_ = deviceMajor >= kFirstPtySlaveMajor && deviceMajor < kFirstPtySlaveMajor + kPtySlaveMajors;
  pseudoFrame_ = {};
  return OpenError::kNone;
}

void SerialLine::close() noexcept {
  if (fd_ < 0) return;
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

bool SerialLine::makeRaw() {
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return false;
  ::cfmakeraw(&t);
  t.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
  t.c_cflag &= ~(CSTOPB | CRTSCTS | CMSPAR | HUPCL);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return false;
  pseudoFrame_ = {};
  return true;
}

bool SerialLine::readSettings(LineSettings& settings) const {
  termios t{};
  termios2 t2{};
  if (::tcgetattr(fd_, &t) != 0 || ::ioctl(fd_, TCGETS2, &t2) != 0) return false;
  LineSettings s;
  s.baud = t2.c_ospeed;
  switch (t.c_cflag & CSIZE) {
    case CS5: s.dataBits = 5; break;
    case CS6: s.dataBits = 6; break;
    case CS7: s.dataBits = 7; break;
    default: s.dataBits = 8; break;
  }
  if ((t.c_cflag & PARENB) == 0) {
    s.parity = LineParity::kNone;
  } else if ((t.c_cflag & CMSPAR) != 0) {
    s.parity = (t.c_cflag & PARODD) != 0 ? LineParity::kMark : LineParity::kSpace;
  } else {
    s.parity = (t.c_cflag & PARODD) != 0 ? LineParity::kOdd : LineParity::kEven;
  }
  s.twoStopBits = (t.c_cflag & CSTOPB) != 0;
  s.xonXoffInput = (t.c_iflag & IXOFF) != 0;
  s.xonXoffOutput = (t.c_iflag & IXON) != 0;
  s.xonChar = static_cast<char>(t.c_cc[VSTART]);
  s.xoffChar = static_cast<char>(t.c_cc[VSTOP]);
  s.rtsCts = (t.c_cflag & CRTSCTS) != 0;
  if (pseudoTerminal_) {
    s.dataBits = pseudoFrame_.dataBits;
    s.parity = pseudoFrame_.parity;
  }
  settings = s;
  return true;
}

bool SerialLine::applySettings(const LineSettings& settings) {
  termios before{};
  termios2 before2{};
  if (::tcgetattr(fd_, &before) != 0 || ::ioctl(fd_, TCGETS2, &before2) != 0) return false;

  termios t = before;
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= dataBitsFlag(settings.dataBits);
  switch (settings.parity) {
    case LineParity::kNone: break;
    case LineParity::kOdd: t.c_cflag |= PARENB | PARODD; break;
    case LineParity::kEven: t.c_cflag |= PARENB; break;
    case LineParity::kMark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case LineParity::kSpace: t.c_cflag |= PARENB | CMSPAR; break;
  }
  if (settings.twoStopBits) t.c_cflag |= CSTOPB;
  if (settings.rtsCts) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF);
  if (settings.xonXoffInput) t.c_iflag |= IXOFF;
  if (settings.xonXoffOutput) t.c_iflag |= IXON;
  t.c_cc[VSTART] = static_cast<cc_t>(settings.xonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(settings.xoffChar);
  // Ask a pseudo-terminal only for the frame it runs (glibc reports any other as an error).
  if (pseudoTerminal_) t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB)) | CS8;

  // Standard rates go through the speed codes; any other rate (0 would hang up the
  // line) through termios2.
  speed_t code = B0;
  const bool standard = standardRate(settings.baud, code);
  if (settings.baud == 0 || (standard && ::cfsetspeed(&t, code) != 0)) return false;

  const Frame frameBefore = pseudoFrame_;
  if (pseudoTerminal_) pseudoFrame_ = {settings.dataBits, settings.parity};
  const auto restore = [&] {
    ::ioctl(fd_, TCSETS2, &before2);
    ::tcsetattr(fd_, TCSANOW, &before);
    pseudoFrame_ = frameBefore;
  };
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
    restore();
    return false;
  }
  if (!standard) {
    termios2 t2{};
    if (::ioctl(fd_, TCGETS2, &t2) != 0) {
      restore();
      return false;
    }
    t2.c_cflag &= ~static_cast<tcflag_t>(CBAUD);
    t2.c_cflag |= kOtherSpeed;
    t2.c_ispeed = settings.baud;
    t2.c_ospeed = settings.baud;
    if (::ioctl(fd_, TCSETS2, &t2) != 0) {
      restore();
      return false;
    }
  }

  // tcsetattr succeeds when any part of the request was taken: read back what the
  // driver really runs. A UART reaches most rates only approximately.
  LineSettings now;
  if (!readSettings(now)) {
    restore();
    return false;
  }
  const auto deviation = now.baud > settings.baud ? now.baud - settings.baud : settings.baud - now.baud;
  LineSettings expected = settings;
  expected.baud = now.baud;
  if (std::uint64_t{deviation} * 50 > settings.baud || !(now == expected)) {
    restore();
    return false;
  }
  return true;
}

LineResult SerialLine::setModemLine(ModemLine line, bool raised) {
  const int bits = line == ModemLine::kDtr ? TIOCM_DTR : TIOCM_RTS;
  return ioctlResult(::ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &bits));
}

LineResult SerialLine::setRtsOnSend(bool enabled) {
  serial_rs485 rs485{};
  if (const LineResult got = ioctlResult(::ioctl(fd_, TIOCGRS485, &rs485)); got != LineResult::kOk) return got;
  const bool on = (rs485.flags & SER_RS485_ENABLED) != 0;
  if (on == enabled) return LineResult::kOk;
  if (enabled) {
    rs485.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    rs485.flags &= ~SER_RS485_RTS_AFTER_SEND;
  } else {
    rs485.flags &= ~SER_RS485_ENABLED;
  }
  return ioctlResult(::ioctl(fd_, TIOCSRS485, &rs485));
}

LineResult SerialLine::readErrorCounters(LineErrorCounters& counters) const {
  serial_icounter_struct icount{};
  if (const LineResult got = ioctlResult(::ioctl(fd_, TIOCGICOUNT, &icount)); got != LineResult::kOk) return got;
  counters.frame = static_cast<std::uint32_t>(icount.frame);
  counters.overrun = static_cast<std::uint32_t>(icount.overrun);
  counters.parity = static_cast<std::uint32_t>(icount.parity);
  counters.breaks = static_cast<std::uint32_t>(icount.brk);
  counters.bufferOverrun = static_cast<std::uint32_t>(icount.buf_overrun);
  return LineResult::kOk;
}

bool SerialLine::inputQueued(std::size_t& count) const {
  int queued = 0;
  if (::ioctl(fd_, TIOCINQ, &queued) != 0 || queued < 0) return false;
  count = static_cast<std::size_t>(queued);
  return true;
}

WaitResult SerialLine::waitReadable(int milliseconds) const { return waitFor(fd_, POLLIN, milliseconds); }

WaitResult SerialLine::waitWritable(int milliseconds) const { return waitFor(fd_, POLLOUT, milliseconds); }

std::ptrdiff_t SerialLine::readSome(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return 0;
  const ssize_t n = retrying([&] { return ::read(fd_, buffer.data(), buffer.size()); });
  if (n >= 0) return n;
  return errno == EAGAIN ? 0 : -1;
}

std::ptrdiff_t SerialLine::writeSome(std::span<const std::uint8_t> buffer) {
  if (buffer.empty()) return 0;
  const ssize_t n = retrying([&] { return ::write(fd_, buffer.data(), buffer.size()); });
  if (n >= 0) return n;
  return errno == EAGAIN ? 0 : -1;
}

}  // namespace platform
