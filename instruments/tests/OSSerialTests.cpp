// The serial back end on pseudo-terminal pairs: the test holds the master and checks
// the line independently on the slave.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "instruments/Serial.h"
#include "platform/SerialPortMap.h"
#include "tests/support/PtyPair.h"

namespace {

using namespace std::chrono_literals;
using zkvtest::PtyPair;

// This number has to match the COM7 entry the fixture maps.
constexpr std::uint32_t kPort = 7;

// Maps COM 7 to the pair's slave (and more entries when given) for the test's life.
class MappedPort {
 public:
  // The map is installed for the whole process, which is how a port opened by number finds the
  // pair without being told about it.
  explicit MappedPort(const std::map<std::string, std::string>& entries) {
    auto map = std::make_shared<platform::SerialPortMap>();
    map->addSource(entries, "test");
    EXPECT_TRUE(map->problems().empty());
    platform::SerialPortMap::install(std::move(map));
  }
  // Nothing puts an earlier map back. A test that makes its own MappedPort on top of the fixture's
  // therefore repeats the COM7 entry if it needs it, and has no map once its own is gone.
  ~MappedPort() { platform::SerialPortMap::install(nullptr); }
};

// Ports are locals of the tests, so they are destroyed before the pair, the map and the abort flag
// they depend on.
class OSSerialTest : public ::testing::Test {
 protected:
  // map_ reads the slave's path while it is being built, so pty_ must stay declared before it.
  OSSerialTest() : map_({{"COM7", pty_.slavePath()}}) {}

  SerialPtr openPort() {
    // The port asks this function whether to give up. It captures the fixture, so the port must
    // not outlive the test.
    SerialPtr port = NewOSSerial([this] { return abort_.load(); });
    // EXPECT is used because an ASSERT can't stand in a function that returns a value.
    EXPECT_NE(port, nullptr);
    EXPECT_EQ(port->open(kPort), SerialStatus::kOk);
    return port;
  }

  // The attributes are read through the test's own slave descriptor, so they show what reached the
  // driver and not what the port remembers.
  termios slaveLine() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(pty_.slave(), &t), 0);
    return t;
  }

  PtyPair pty_;
  MappedPort map_;
  // Helper threads set this while the test's thread is inside a read or write, hence the atomic.
  std::atomic<bool> abort_{false};
};

// The span only points into the string. A temporary, as in write(bytes("hello"), written), lives
// to the end of that call and no longer.
std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Built from the two ends rather than a C string, so zero bytes are kept and an untouched buffer
// compares equal to ten '\0'.
std::string text(std::span<const std::uint8_t> data) { return {data.begin(), data.end()}; }

// ---------------------------------------------------------------------------------
// Settings.

struct SettingCase {
  // One row of the settings table. Setter and getter are wrapped to take 32-bit values, so a
  // single loop can run settings of type char, uint8_t, uint16_t and uint32_t.
  const char* name;
  std::function<SerialStatus(Serial&, std::uint32_t)> set;
  std::function<SerialStatus(Serial&, std::uint32_t&)> get;
  // Values set, each followed by the value the getter must give.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> accepted;
  // Values refused with their status; the setting stays at the last accepted value.
  std::vector<std::pair<std::uint32_t, SerialStatus>> refused;
};

// Wraps a typed getter of Serial for the table.
template <typename T>
std::function<SerialStatus(Serial&, std::uint32_t&)> getter(SerialStatus (Serial::*get)(T&)) {
  return [get](Serial& port, std::uint32_t& out) {
    // Starting from the caller's value means that a getter that fails without writing leaves `out`
    // as it was, which the closed-port test relies on.
    auto value = static_cast<T>(out);
    const SerialStatus status = (port.*get)(value);
    // The detour through the unsigned type stops sign extension: a char holding 0x91 comes back as
    // 0x91, not 0xFFFFFF91.
    out = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<T>>(value));
    return status;
  };
}

// The value is narrowed to the setting's own type, so the table may hold only values that fit it.
template <typename T>
std::function<SerialStatus(Serial&, std::uint32_t)> setter(SerialStatus (Serial::*set)(T)) {
  return [set](Serial& port, std::uint32_t value) { return (port.*set)(static_cast<T>(value)); };
}

// Gives the first three members of a SettingCase, so its order has to follow the struct's. The
// name is pasted onto set and get, which forces both methods to share it.
#define SETTING(name, type) #name, setter<type>(&Serial::set##name), getter<type>(&Serial::get##name)

// Only bit 0 of these settings counts: 3 reads back as 1 and 2 as 0.
const std::vector<std::pair<std::uint32_t, std::uint32_t>> kBitZero = {{1, 1}, {0, 0}, {3, 1}, {2, 0}};

// The rows run from top to bottom on one open port, so the last accepted value of a row is still
// in force for the rows after it. ByteSize ends on 7, for example, and that is the frame StopBits
// is tried with. Reordering rows or values can change what is accepted.
const SettingCase kSettings[] = {
    {SETTING(Baud, std::uint32_t), {{115200, 115200}, {250000, 250000}, {300, 300}}, {{0, SerialStatus::kSystemFailure}}},
    {SETTING(ByteSize, std::uint8_t),
     {{5, 5}, {6, 6}, {8, 8}, {7, 7}},
     {{4, SerialStatus::kBadValue}, {9, SerialStatus::kBadValue}}},
    {SETTING(Parity, std::uint32_t), {{1, 1}, {3, 3}, {4, 4}, {0, 0}, {2, 2}}, {{5, SerialStatus::kBadValue}}},
    // One and a half stop bits need 5 data bits; the port has 8.
    {SETTING(StopBits, std::uint32_t),
     {{2, 2}, {0, 0}},
     {{3, SerialStatus::kBadValue}, {1, SerialStatus::kSystemFailure}}},
    {SETTING(RtsControl, std::uint32_t), {{1, 1}, {2, 2}, {3, 3}, {0, 0}}, {{4, SerialStatus::kBadValue}}},
    {SETTING(DtrControl, std::uint32_t), {{1, 1}, {2, 2}, {0, 0}}, {{3, SerialStatus::kBadValue}}},
    {SETTING(CtsFlow, std::uint32_t), kBitZero, {}},
    {SETTING(DsrHandshake, std::uint32_t), kBitZero, {}},
    {SETTING(DsrSense, std::uint32_t), kBitZero, {}},
    {SETTING(InXonXoff, std::uint32_t), kBitZero, {}},
    {SETTING(OutXonXoff, std::uint32_t), kBitZero, {}},
    {SETTING(XonChar, char), {{0x91, 0x91}, {0x11, 0x11}}, {}},
    {SETTING(XoffChar, char), {{0x93, 0x93}, {0x13, 0x13}}, {}},
    {SETTING(XonLim, std::uint16_t), {{0x1234, 0x1234}, {0xFFFF, 0xFFFF}}, {}},
    {SETTING(XoffLim, std::uint16_t), {{0x0200, 0x0200}, {0, 0}}, {}},
};

#undef SETTING

// kBadValue answers a value outside the setting's range, kSystemFailure one that is in range but
// can't be applied, such as one and a half stop bits with the wrong data bits.
TEST_F(OSSerialTest, EverySettingRoundTripsAndRefusedValuesLeaveItAlone) {
  SerialPtr port = openPort();
  for (const SettingCase& row : kSettings) {
    SCOPED_TRACE(row.name);
    std::uint32_t last = 0;
    for (const auto& [value, expected] : row.accepted) {
      EXPECT_EQ(row.set(*port, value), SerialStatus::kOk) << value;
      // The starting value, cut to 0xAD for one-byte settings, matches no expected value, so a
      // getter that writes nothing is caught.
      std::uint32_t got = 0xDEAD;
      EXPECT_EQ(row.get(*port, got), SerialStatus::kOk);
      EXPECT_EQ(got, expected) << value;
      last = expected;
    }
    for (const auto& [value, status] : row.refused) {
      EXPECT_EQ(row.set(*port, value), status) << value;
      std::uint32_t got = 0xDEAD;
      EXPECT_EQ(row.get(*port, got), SerialStatus::kOk);
      // A refused value must not be stored even though the setter saw it; the getter still gives
      // the last accepted one.
      EXPECT_EQ(got, last) << value;
    }
  }
}

// The out argument must survive the failure, so a caller's default stays usable.
TEST_F(OSSerialTest, ClosedPortFailsEverySettingAndLeavesTheOutArgument) {
  SerialPtr port = NewOSSerial();
  ASSERT_NE(port, nullptr);
  for (const SettingCase& row : kSettings) {
    SCOPED_TRACE(row.name);
    // A value the open port accepts is used, so the failure can only come from the port being
    // closed.
    EXPECT_EQ(row.set(*port, row.accepted.front().first), SerialStatus::kSystemFailure);
    std::uint32_t got = 0x5A;  // fits every setting's type
    EXPECT_EQ(row.get(*port, got), SerialStatus::kSystemFailure);
    EXPECT_EQ(got, 0x5AU);
  }
}

TEST_F(OSSerialTest, OpenLeavesTheLineRaw9600EightNoneOne) {
  SerialPtr port = openPort();
  const termios t = slaveLine();
  EXPECT_EQ(::cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0U);
  // CLOCAL makes the line ignore the modem's carrier and CREAD enables the receiver; without them
  // a plain three-wire device might never be heard.
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  // With these input and local flags off, bytes such as XON, carriage return or Ctrl-C pass
  // through as data instead of being acted on or changed.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INPCK), 0U);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0U);
  EXPECT_EQ(t.c_oflag & OPOST, 0U);
  // 9 is no valid control value, so the checks below fail if the getters write nothing.
  std::uint32_t rts = 9, dtr = 9;
  EXPECT_EQ(port->getRtsControl(rts), SerialStatus::kOk);
  EXPECT_EQ(port->getDtrControl(dtr), SerialStatus::kOk);
  EXPECT_EQ(rts, kRtsDisable);
  EXPECT_EQ(dtr, kDtrDisable);
}

// A pseudo-terminal's driver always runs 8 data bits without parity (it clears CSIZE
// and PARENB whatever is asked): those two read back from the line's own copy, and
// the rest of the frame and the flow control are checked in the driver.
TEST_F(OSSerialTest, SettingsReachTheTerminalDriver) {
  SerialPtr port = openPort();
  ASSERT_EQ(port->setByteSize(7), SerialStatus::kOk);
  ASSERT_EQ(port->setParity(kOddParity), SerialStatus::kOk);
  ASSERT_EQ(port->setInXonXoff(1), SerialStatus::kOk);
  // 0x91 and 0x93 have the high bit set, so these also show that a signed char reaches the
  // driver's control characters unharmed.
  ASSERT_EQ(port->setXonChar(static_cast<char>(0x91)), SerialStatus::kOk);
  ASSERT_EQ(port->setXoffChar(static_cast<char>(0x93)), SerialStatus::kOk);
  ASSERT_EQ(port->setBaud(115200), SerialStatus::kOk);
  ASSERT_EQ(port->setStopBits(kTwoStopBits), SerialStatus::kOk);
  termios t = slaveLine();
  EXPECT_NE(t.c_cflag & PARODD, 0U);
  // CMSPAR would turn odd parity into mark parity, so it must be clear here.
  EXPECT_EQ(t.c_cflag & CMSPAR, 0U);
  EXPECT_NE(t.c_cflag & CSTOPB, 0U);
  // Input flow control sets IXOFF alone; IXON belongs to OutXonXoff and stays off.
  EXPECT_NE(t.c_iflag & IXOFF, 0U);
  EXPECT_EQ(t.c_iflag & IXON, 0U);
  EXPECT_EQ(t.c_cc[VSTART], 0x91);
  EXPECT_EQ(t.c_cc[VSTOP], 0x93);
  EXPECT_EQ(::cfgetospeed(&t), B115200);
  std::uint8_t bits = 0;
  std::uint32_t parity = 9;
  // These come from the port's own copy, which has to keep what was asked and not what the driver
  // made of it.
  EXPECT_EQ(port->getByteSize(bits), SerialStatus::kOk);
  EXPECT_EQ(port->getParity(parity), SerialStatus::kOk);
  EXPECT_EQ(bits, 7);
  EXPECT_EQ(parity, kOddParity);

  // The two bits tell the parities apart: even has neither, odd only PARODD, space only CMSPAR and
  // mark both. Going from mark to space shows that a bit left by the previous parity is cleared.
  ASSERT_EQ(port->setParity(kEvenParity), SerialStatus::kOk);
  EXPECT_EQ(slaveLine().c_cflag & (PARODD | CMSPAR), 0U);
  ASSERT_EQ(port->setParity(kMarkParity), SerialStatus::kOk);
  EXPECT_EQ(slaveLine().c_cflag & (PARODD | CMSPAR), static_cast<tcflag_t>(PARODD | CMSPAR));
  ASSERT_EQ(port->setParity(kSpaceParity), SerialStatus::kOk);
  EXPECT_EQ(slaveLine().c_cflag & (PARODD | CMSPAR), static_cast<tcflag_t>(CMSPAR));

  // A rate without a speed code goes through the numeric speed.
  ASSERT_EQ(port->setBaud(250000), SerialStatus::kOk);
  // This is Linux's BOTHER, the marker that the speed is held as a number and not as a B code.
  EXPECT_EQ(slaveLine().c_cflag & CBAUD, static_cast<tcflag_t>(0010000));
  // Reopening starts again from the defaults.
  ASSERT_EQ(port->open(kPort), SerialStatus::kOk);
  // The size was 7 before the reopening, so 8 shows that the port's own copy is reset along with
  // the line.
  EXPECT_EQ(port->getByteSize(bits), SerialStatus::kOk);
  EXPECT_EQ(bits, 8);
  t = slaveLine();
  EXPECT_EQ(::cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR | CSTOPB), 0U);
}

// CRTSCTS is one driver flag with two owners, so it must be on while either wants it and may go
// off only when neither does. Each setter therefore has to look at the other setting before
// clearing it.
TEST_F(OSSerialTest, CtsFlowAndRtsHandshakeShareTheHardwareFlowFlag) {
  SerialPtr port = openPort();
  const auto rtsCts = [&] { return (slaveLine().c_cflag & CRTSCTS) != 0; };
  ASSERT_EQ(port->setRtsControl(kRtsHandshake), SerialStatus::kOk);
  EXPECT_TRUE(rtsCts());
  ASSERT_EQ(port->setCtsFlow(1), SerialStatus::kOk);
  ASSERT_EQ(port->setRtsControl(kRtsEnable), SerialStatus::kOk);
  EXPECT_TRUE(rtsCts());  // CTS flow still wants it
  std::uint32_t cts = 0;
  EXPECT_EQ(port->getCtsFlow(cts), SerialStatus::kOk);
  EXPECT_EQ(cts, 1U);
  // RTS is already only enabled, not handshaking, so dropping CTS flow takes away the last reason
  // for the flag.
  ASSERT_EQ(port->setCtsFlow(0), SerialStatus::kOk);
  EXPECT_FALSE(rtsCts());
}

// The frame is checked as a pair: one and a half stop bits go only with 5 data bits and two stop
// bits not with 5. A setter for one half refuses a value that doesn't fit the other half as it
// stands.
TEST_F(OSSerialTest, OneAndAHalfStopBitsOnlyWithFiveDataBits) {
  SerialPtr port = openPort();
  ASSERT_EQ(port->setByteSize(5), SerialStatus::kOk);
  EXPECT_EQ(port->setStopBits(kTwoStopBits), SerialStatus::kSystemFailure);
  ASSERT_EQ(port->setStopBits(kOneAndHalfStopBits), SerialStatus::kOk);
  std::uint32_t stop = 9;
  EXPECT_EQ(port->getStopBits(stop), SerialStatus::kOk);
  EXPECT_EQ(stop, kOneAndHalfStopBits);
  // The driver has the same flag for one and a half and for two stop bits, so the flag alone can't
  // say which was set; the getter's answer above does.
  EXPECT_NE(slaveLine().c_cflag & CSTOPB, 0U);
  // Leaving 5 data bits would turn them into two stop bits.
  EXPECT_EQ(port->setByteSize(8), SerialStatus::kSystemFailure);
  // The stop bits have to change first; only then is 8 data bits a valid frame.
  ASSERT_EQ(port->setStopBits(kOneStopBit), SerialStatus::kOk);
  EXPECT_EQ(port->setByteSize(8), SerialStatus::kOk);
}

// ---------------------------------------------------------------------------------
// Opening.

TEST_F(OSSerialTest, PortsThatCannotBeOpenedGiveFour) {
  // The process id keeps test runs at the same time from sharing the file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("zkv-serial-regular-file-" + std::to_string(::getpid()));
  std::ofstream(file) << "not a terminal";
  // Compared at the end: trying to open a regular file as a port must leave its contents alone.
  const std::string contents = "not a terminal";
  {
    // COM8 exists but is no terminal, COM9 has no device behind it, and port 0 below has no entry.
    MappedPort map({{"COM7", pty_.slavePath()}, {"COM8", file.string()}, {"COM9", "/nonexistent/tty"}});
    SerialPtr port = NewOSSerial();
    EXPECT_EQ(port->open(0), SerialStatus::kCannotOpen);
    EXPECT_EQ(port->open(8), SerialStatus::kCannotOpen);
    EXPECT_EQ(port->open(9), SerialStatus::kCannotOpen);
    // A second object on a port in use.
    ASSERT_EQ(port->open(7), SerialStatus::kOk);
    // Opening is exclusive even within one process, so the second object fails while the first
    // holds the port.
    SerialPtr second = NewOSSerial();
    EXPECT_EQ(second->open(7), SerialStatus::kCannotOpen);
    // Closed, the port is free again.
    port->close();
    EXPECT_EQ(second->open(7), SerialStatus::kOk);
  }
  std::ifstream in(file);
  std::string back;
  std::getline(in, back);
  EXPECT_EQ(back, contents);
  std::filesystem::remove(file);
}

// Counts the descriptors open on the slave, taking those present before the port as the base.
// Opening adds one, a second open on the same object still makes one, and destroying the object
// goes back to the base.
TEST_F(OSSerialTest, ReopeningClosesTheFirstDescriptor) {
  const std::size_t before = pty_.openSlaveDescriptors();
  SerialPtr port = openPort();
  EXPECT_EQ(pty_.openSlaveDescriptors(), before + 1);
  ASSERT_EQ(port->open(kPort), SerialStatus::kOk);
  EXPECT_EQ(pty_.openSlaveDescriptors(), before + 1);
  port.reset();
  EXPECT_EQ(pty_.openSlaveDescriptors(), before);
}

// ---------------------------------------------------------------------------------
// Transfers.

TEST_F(OSSerialTest, NullBuffersGiveOneAndLeaveTheCounts) {
  SerialPtr port = openPort();
  std::uint32_t count = 77;
  // The span claims 4 bytes at a null address, so the pointer has to be checked as well as the
  // length.
  EXPECT_EQ(port->write({static_cast<const std::uint8_t*>(nullptr), 4}, count), SerialStatus::kSystemFailure);
  EXPECT_EQ(count, 77U);
  EXPECT_EQ(port->read({static_cast<std::uint8_t*>(nullptr), 4}, count, 10), SerialStatus::kSystemFailure);
}

// The read returns once the buffer is full, so 2000 ms is only its upper limit.
TEST_F(OSSerialTest, WriteReachesThePeerAndReadTakesWhatItSent) {
  SerialPtr port = openPort();
  std::uint32_t written = 0;
  ASSERT_EQ(port->write(bytes("hello"), written), SerialStatus::kOk);
  EXPECT_EQ(written, 5U);
  EXPECT_EQ(pty_.receive(5), "hello");

  pty_.send("12345");
  std::array<std::uint8_t, 5> buffer{};
  std::uint32_t got = 0;
  ASSERT_EQ(port->read(buffer, got, 2000), SerialStatus::kOk);
  EXPECT_EQ(got, 5U);
  EXPECT_EQ(text(buffer), "12345");
}

// Two limits act on a read: the port's own time-outs, which end it with kOk and what has come, and
// the call's, which ends it with kReadTimedOut and hands over nothing. This test switches the
// first off to see the second alone.
TEST_F(OSSerialTest, ReadThatTheCallEndsLeavesItsBytesForTheNextRead) {
  SerialPtr port = openPort();
  ASSERT_EQ(port->setTimeouts(0, 0, 0, 0, 0), SerialStatus::kOk);  // until all bytes have come
  std::array<std::uint8_t, 10> buffer{};
  // Starting from 99 shows that the count is set to 0 even on a time-out.
  std::uint32_t got = 99;
  EXPECT_EQ(port->read(buffer, got, 50), SerialStatus::kReadTimedOut);
  EXPECT_EQ(got, 0U);

  // Part of the bytes come during the next call, which also times out: none reaches
  // the buffer and none is lost.
  pty_.send("abcd");
  EXPECT_EQ(port->read(buffer, got, 50), SerialStatus::kReadTimedOut);
  EXPECT_EQ(got, 0U);
  EXPECT_EQ(text(buffer), std::string(10, '\0'));
  std::uint32_t queued = 0;
  EXPECT_EQ(port->getInQueueCount(queued), SerialStatus::kOk);
  // Bytes the failed read had already collected must be counted as waiting too, or a caller
  // polling the queue would miss them.
  EXPECT_EQ(queued, 4U);

  pty_.send("efghij");
  // The 4 bytes kept back come first, then the 6 new ones; together they fill the 10-byte buffer
  // and end the read.
  ASSERT_EQ(port->read(buffer, got, 2000), SerialStatus::kOk);
  EXPECT_EQ(got, 10U);
  EXPECT_EQ(text(buffer), "abcdefghij");
}

// Here the port's limit of 100 ms comes before the call's 2000 ms, so the read succeeds with
// whatever is there, even nothing. A caller must look at the count, as kOk doesn't mean a full
// buffer.
TEST_F(OSSerialTest, PortTotalTimeOutEndsTheReadShortWithStatusZero) {
  SerialPtr port = openPort();  // the defaults: a total of 100 ms
  std::array<std::uint8_t, 8> buffer{};
  // The filling shows that a read of 0 bytes writes nothing to the buffer.
  buffer.fill('x');
  std::uint32_t got = 99;
  EXPECT_EQ(port->read(buffer, got, 2000), SerialStatus::kOk);
  EXPECT_EQ(got, 0U);
  EXPECT_EQ(text(buffer), std::string(8, 'x'));

  // A tie goes to the call.
  EXPECT_EQ(port->read(buffer, got, 100), SerialStatus::kReadTimedOut);

  pty_.send("abc");
  std::this_thread::sleep_for(20ms);
  // 3 of the 8 bytes are there when the 100 ms run out, and they are handed over.
  EXPECT_EQ(port->read(buffer, got, 2000), SerialStatus::kOk);
  EXPECT_EQ(got, 3U);
  EXPECT_EQ(text(std::span(buffer).first(3)), "abc");
}

// The first argument of setTimeouts is the longest gap between bytes. kSerialNoLimit there, with
// the totals at zero, has a meaning of its own: don't wait.
TEST_F(OSSerialTest, IntervalAndImmediateReads) {
  SerialPtr port = openPort();
  std::array<std::uint8_t, 16> buffer{};
  std::uint32_t got = 0;

  // The gap after the last byte ends the read, however long the call may wait.
  ASSERT_EQ(port->setTimeouts(30, 0, 0, 0, 0), SerialStatus::kOk);
  pty_.send("xyz");
  // Only 3 of 16 bytes come and neither total nor call has a limit, so the 30 ms gap is the one
  // thing that can end this read.
  EXPECT_EQ(port->read(buffer, got, kSerialNoLimit), SerialStatus::kOk);
  EXPECT_EQ(got, 3U);

  // At once with what has arrived, nothing included.
  ASSERT_EQ(port->setTimeouts(kSerialNoLimit, 0, 0, 0, 0), SerialStatus::kOk);
  // A call limit of 0 doesn't turn an immediate read into a time-out, even with nothing received.
  EXPECT_EQ(port->read(buffer, got, 0), SerialStatus::kOk);
  EXPECT_EQ(got, 0U);
  pty_.send("pq");
  // An immediate read won't wait for bytes still on their way, so they get time to arrive.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(port->read(buffer, got, 0), SerialStatus::kOk);
  EXPECT_EQ(got, 2U);
  EXPECT_EQ(text(std::span(buffer).first(2)), "pq");
}

// 64 KiB is far more than a pseudo-terminal buffers, so the driver takes the data in pieces and
// the write has to carry on from where each piece ended.
TEST_F(OSSerialTest, LargeWriteCompletesWhileThePeerDrainsSlowly) {
  SerialPtr port = openPort();
  std::string data(64 * 1024, '\0');
  // The pattern repeats every 23 bytes, which doesn't divide the chunk size: a lost chunk of 1024
  // shifts the rest by 1024 % 23 = 12 letters and shows up in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('A' + i % 23);
  std::string received;
  std::thread peer([&] {
    while (received.size() < data.size()) {
      const std::string chunk = pty_.receive(std::min<std::size_t>(1024, data.size() - received.size()), 10s);
      // An empty chunk means nothing came for 10 seconds; leaving the loop lets the join below
      // return.
      if (chunk.empty()) break;
      received += chunk;
      std::this_thread::sleep_for(1ms);
    }
  });
  std::uint32_t written = 0;
  EXPECT_EQ(port->write(bytes(data), written), SerialStatus::kOk);
  EXPECT_EQ(written, data.size());
  // The peer's thread writes `received`, so it may be read only after the join.
  peer.join();
  EXPECT_EQ(received, data);
}

// Output held by the peer's XOFF no longer waits without limit.
TEST_F(OSSerialTest, WriteHeldByFlowControlEndsOnItsTimeOutOrAnAbort) {
  SerialPtr port = openPort();
  // This has to come before the XOFF is sent; otherwise 0x13 would arrive as ordinary data and
  // hold nothing.
  ASSERT_EQ(port->setOutXonXoff(1), SerialStatus::kOk);
  pty_.send("\x13");  // XOFF
  std::this_thread::sleep_for(20ms);
  // 1 MiB can't fit in the terminal's buffers, so the write is bound to get stuck.
  const std::string data(1024 * 1024, 'w');
  std::uint32_t written = 0;

  // The last argument limits the whole write, here to 150 ms. It is 0, no limit, in the second
  // half, where only the abort can end the write.
  ASSERT_EQ(port->setTimeouts(0, 0, 100, 0, 150), SerialStatus::kOk);
  EXPECT_EQ(port->write(bytes(data), written), SerialStatus::kWriteFailed);
  // The count says how much was taken before the limit, so it stays short of the full length.
  EXPECT_LT(written, data.size());

  ASSERT_EQ(port->setTimeouts(0, 0, 100, 0, 0), SerialStatus::kOk);
  std::thread aborter([&] {
    std::this_thread::sleep_for(100ms);
    abort_ = true;
  });
  EXPECT_EQ(port->write(bytes(data), written), SerialStatus::kWriteFailed);
  aborter.join();
}

// Neither the port nor the call has a limit here, so only the abort can end the read; it reports
// this as a time-out.
TEST_F(OSSerialTest, AbortEndsALongRead) {
  SerialPtr port = openPort();
  ASSERT_EQ(port->setTimeouts(0, 0, 0, 0, 0), SerialStatus::kOk);
  std::atomic<bool> done{false};
  std::thread aborter([&] {
    std::this_thread::sleep_for(100ms);
    abort_ = true;
    // Should the abort go unnoticed, bytes end the read so the test fails instead of hanging.
    for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(100ms);
    // Ten bytes fill the buffer exactly, which would end the read with kOk after about 30 seconds.
    if (!done) pty_.send("0123456789");
  });
  std::array<std::uint8_t, 10> buffer{};
  std::uint32_t got = 0;
  EXPECT_EQ(port->read(buffer, got, kSerialNoLimit), SerialStatus::kReadTimedOut);
  // Set before the join, so the helper leaves its loop within 100 ms.
  done = true;
  aborter.join();
  EXPECT_EQ(got, 0U);
}

TEST_F(OSSerialTest, QueueCountErrorsAndQueueSizesOnAPseudoTerminal) {
  SerialPtr port = openPort();
  pty_.send("four");
  std::this_thread::sleep_for(20ms);
  std::uint32_t value = 0;
  EXPECT_EQ(port->getInQueueCount(value), SerialStatus::kOk);
  EXPECT_EQ(value, 4U);
  // A non-zero start shows that clearErrors writes the flags even when there are none.
  value = 99;
  EXPECT_EQ(port->clearErrors(value), SerialStatus::kOk);  // no counters: no flags
  EXPECT_EQ(value, 0U);
  EXPECT_EQ(port->setQueueSizes(1024, 1024), SerialStatus::kOk);
  // The same calls on the closed port must fail rather than give old values.
  port->close();
  EXPECT_EQ(port->getInQueueCount(value), SerialStatus::kSystemFailure);
  EXPECT_EQ(port->setQueueSizes(1024, 1024), SerialStatus::kSystemFailure);
}

// No port has to be open for the listing. 7 is mapped to a device that exists, 250 to one that
// doesn't, and 42 was in the list before and must be gone. The list is searched rather than
// compared whole, so further ports on the machine do no harm.
TEST_F(OSSerialTest, EnumerationListsMappedDevicesThatExist) {
  MappedPort map({{"COM7", pty_.slavePath()}, {"COM250", "/nonexistent/tty"}});
  SerialPtr port = NewOSSerial();
  std::vector<std::uint32_t> list{42};
  const std::uint32_t count = port->enumeratePorts(list);
  EXPECT_EQ(count, list.size());
  EXPECT_TRUE(std::find(list.begin(), list.end(), 7U) != list.end());
  EXPECT_TRUE(std::find(list.begin(), list.end(), 250U) == list.end());
  EXPECT_TRUE(std::find(list.begin(), list.end(), 42U) == list.end());
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
}

TEST(OSSerialFactory, DeleteOfNullDoesNothing) { EXPECT_EQ(DeleteOSSerial(nullptr), 0); }

}  // namespace
