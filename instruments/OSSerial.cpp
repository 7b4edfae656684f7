/*
 * Carries out a serial port's operations on a terminal line. open resolves the port number to a
 * device path and resets the line, copy_, timeouts_, pending_ and the error counters, so time-outs
 * and modes have to be set after it. Line settings are read from the driver, altered and written
 * back on each change, while the modes the driver does not hold live in copy_. read and write loop
 * over partial transfers and wait in short slices between them, which lets them honour the
 * time-outs and the abort check. No lock guards the shared state, so calls on one object must not
 * overlap.
 */
#include "instruments/OSSerial.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "platform/SerialPortMap.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits are cut into slices of this length so that an abort ends them promptly.
constexpr int kSliceMilliseconds = 50;

// An empty time point means "no limit", so it gives way to the other one; the result is empty only
// when both are.
std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The wait until `deadline`, in whole milliseconds rounded up (so the waiter never
// wakes just before it), at most one slice.
int sliceUntil(Clock::time_point now, std::optional<Clock::time_point> deadline) {
  // Even without a deadline the wait is cut to one slice, so that the caller gets back to its
  // abort check.
  if (!deadline) return kSliceMilliseconds;
  if (*deadline <= now) return 0;
  // With 0.3 ms left this gives 1, where truncation would give 0 and make the caller spin; with
  // 120 ms left the result is 50 and the caller comes round again.
  const auto left = std::chrono::ceil<milliseconds>(*deadline - now).count();
  return static_cast<int>(std::min<std::int64_t>(left, kSliceMilliseconds));
}

// A port time-out total: multiplier x bytes + constant.
milliseconds total(std::uint32_t multiplier, std::uint32_t constant, std::size_t count) {
  // The product is formed in 64 bits, because a 32-bit multiplier times a large byte count can
  // exceed 32 bits. Multiplier 10, constant 100 and 1000 bytes give 10100 ms.
  return milliseconds(std::uint64_t{multiplier} * count + constant);
}

// An unknown code becomes kNone without an error, so callers check the range first, as setParity
// does.
platform::LineParity lineParity(std::uint32_t code) {
  switch (code) {
    case kOddParity: return platform::LineParity::kOdd;
    case kEvenParity: return platform::LineParity::kEven;
    case kMarkParity: return platform::LineParity::kMark;
    case kSpaceParity: return platform::LineParity::kSpace;
    default: return platform::LineParity::kNone;
  }
}

std::uint32_t parityCode(platform::LineParity parity) {
  switch (parity) {
    case platform::LineParity::kOdd: return kOddParity;
    case platform::LineParity::kEven: return kEvenParity;
    case platform::LineParity::kMark: return kMarkParity;
    case platform::LineParity::kSpace: return kSpaceParity;
    case platform::LineParity::kNone: break;
  }
  return kNoParity;
}

}  // namespace

OSSerial::OSSerial(SerialInterruptCheck interrupted) : interrupted_(std::move(interrupted)) {}

OSSerial::~OSSerial() = default;

// An empty check means the port is never interrupted; testing it first keeps an empty one from
// being called.
bool OSSerial::interrupted() const { return interrupted_ && interrupted_(); }

SerialStatus OSSerial::open(std::uint32_t portNumber) {
  // The previous port is closed before the new number is looked up, so a failed open does not
  // leave the old port in use.
  close();
  const auto path = platform::SerialPortMap::current()->path(portNumber);
  if (!path || line_.open(*path) != platform::SerialLine::OpenError::kNone) return SerialStatus::kCannotOpen;
  return applyDefaults();
}

SerialStatus OSSerial::applyDefaults() {
  copy_ = {};
  timeouts_ = {};
  pending_.clear();
  counters_ = {};
  // Takes the present counts as the baseline for takeErrorFlags, so errors the device counted
  // before this open are not reported as new.
  line_.readErrorCounters(counters_);
  platform::LineSettings settings;
  // The settings are read after the switch to raw mode, so that the write-back below builds on the
  // raw line and does not undo it.
  if (!line_.makeRaw() || !line_.readSettings(settings)) return SerialStatus::kSystemFailure;
  // The XON and XOFF characters stay as the driver has them.
  const platform::LineSettings defaults;
  settings.baud = defaults.baud;
  settings.dataBits = defaults.dataBits;
  settings.parity = defaults.parity;
  settings.twoStopBits = defaults.twoStopBits;
  settings.xonXoffInput = defaults.xonXoffInput;
  settings.xonXoffOutput = defaults.xonXoffOutput;
  settings.rtsCts = defaults.rtsCts;
  if (!line_.applySettings(settings)) return SerialStatus::kSystemFailure;
  // copy_ was reset above, so this drops RTS and DTR and turns RS-485 mode off.
  return applyModemLines(copy_.rtsControl, copy_.dtrControl);
}

SerialStatus OSSerial::close() {
  line_.close();
  // Bytes left over from this port must not turn up in the first read of the next one.
  pending_.clear();
  return SerialStatus::kOk;
}

// ---------------------------------------------------------------------------------
// Transfers.

SerialStatus OSSerial::write(std::span<const std::uint8_t> buffer, std::uint32_t& written) {
  // This check comes before `written` is set, so a null buffer leaves the caller's count
  // untouched. An empty span with a null pointer fails here too.
  if (buffer.data() == nullptr) return SerialStatus::kSystemFailure;
  written = 0;
  if (!line_.isOpen()) return SerialStatus::kWriteFailed;
  // With both write values 0 there is no deadline: a stalled write then ends only by progress, an
  // abort or a failure.
  std::optional<Clock::time_point> deadline;
  if (timeouts_.writeMultiplier != 0 || timeouts_.writeConstant != 0) {
    // Set once for the whole buffer; partial progress does not extend it.
    deadline = Clock::now() + total(timeouts_.writeMultiplier, timeouts_.writeConstant, buffer.size());
  }
  std::size_t done = 0;
  // Every exit from the loop goes through here, so a failed write still reports how much was
  // taken: 100 after a time-out with 100 of 300 bytes accepted.
  const auto result = [&](SerialStatus status) {
    written = static_cast<std::uint32_t>(done);
    return status;
  };
  while (done < buffer.size()) {
    const std::ptrdiff_t n = line_.writeSome(buffer.subspan(done));
    if (n < 0) return result(SerialStatus::kWriteFailed);
    done += static_cast<std::size_t>(n);
    // After progress the next piece is tried at once; the deadline and the abort are looked at
    // only when the driver takes nothing.
    if (n > 0) continue;
    // The driver's output buffer is full (a slow line, or flow control holds it).
    const auto now = Clock::now();
    // A time-out and an abort both come back as kWriteFailed, so callers cannot tell them from a
    // line error by the status.
    if ((deadline && *deadline <= now) || interrupted()) return result(SerialStatus::kWriteFailed);
    // Only kFailed ends the write. After a slice that merely ran out, the loop tries writeSome
    // again and then rechecks the deadline.
    if (line_.waitWritable(sliceUntil(now, deadline)) == platform::WaitResult::kFailed) {
      return result(SerialStatus::kWriteFailed);
    }
  }
  return result(SerialStatus::kOk);
}

// Returns true both when `count` is reached and when nothing more is there for now, so the caller
// has to look at the size of pending_. It does not wait itself; read does. On false, bytes
// gathered before the failure stay in pending_.
bool OSSerial::collectInput(std::size_t count) {
  std::array<std::uint8_t, 4096> chunk{};
  while (pending_.size() < count) {
    // Never asks for more than the read still lacks, which leaves later input in the driver's
    // queue. For 5000 bytes with pending_ empty, the requests are at most 4096 and then 904.
    const std::size_t want = std::min(chunk.size(), count - pending_.size());
    const std::ptrdiff_t n = line_.readSome(std::span(chunk).first(want));
    if (n < 0) return false;
    if (n == 0) return true;
    pending_.insert(pending_.end(), chunk.begin(), chunk.begin() + n);
  }
  return true;
}

// The read completes, with status 0, when `count` bytes have come, or short when the
// port's total time-out runs out or the gap after a byte exceeds the read interval.
// Until then the bytes wait in pending_, so a read that the call's own time-out or an
// abort ends delivers nothing and loses nothing: the next read begins with them.
SerialStatus OSSerial::read(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead, std::uint32_t timeoutMs) {
  bytesRead = 0;
  if (buffer.data() == nullptr || !line_.isOpen()) return SerialStatus::kSystemFailure;
  const std::size_t count = buffer.size();
  // pending_ can hold more than this read wants, after a longer read timed out: with 10 bytes
  // waiting and a request for 4, the first 4 go out and 6 stay for the next read.
  const auto deliver = [&] {
    const std::size_t n = std::min(pending_.size(), count);
    std::copy_n(pending_.begin(), n, buffer.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    bytesRead = static_cast<std::uint32_t>(n);
    return SerialStatus::kOk;
  };
  // A request for no bytes succeeds at once, without touching the line or pending_.
  if (count == 0) return SerialStatus::kOk;

  const Timeouts& t = timeouts_;
  const auto start = Clock::now();
  // Interval "no limit" with both totals 0: at once with what has arrived. With the
  // multiplier also "no limit" and a constant: as soon as any byte is there, else
  // after the constant.
  const bool atOnce = t.readInterval == kSerialNoLimit && t.readMultiplier == 0 && t.readConstant == 0;
  // A constant of 0 or "no limit" does not select this mode; the ordinary total below applies
  // then.
  const bool anyByte = t.readInterval == kSerialNoLimit && t.readMultiplier == kSerialNoLimit &&
                       t.readConstant != 0 && t.readConstant != kSerialNoLimit;
  std::optional<Clock::time_point> portDeadline;
  // The multiplier is only a marker in this mode, so it must not enter the sum.
  if (anyByte) {
    portDeadline = start + milliseconds(t.readConstant);
  } else if (t.readMultiplier != 0 || t.readConstant != 0) {
    // The total covers the whole request, including bytes already in pending_. Multiplier 2,
    // constant 100 and 50 bytes give 200 ms from the start. With both 0 there is no total limit.
    portDeadline = start + total(t.readMultiplier, t.readConstant, count);
  }
  // An interval of 0 means gaps are not limited. The two special modes use the interval as a
  // marker, so they have no gap limit either.
  const bool gapLimit = !atOnce && !anyByte && t.readInterval != 0;
  std::optional<Clock::time_point> callDeadline;
  if (timeoutMs != kSerialNoLimit) callDeadline = start + milliseconds(timeoutMs);

  // Bytes left by an earlier read have no known arrival time, so their gap is measured from the
  // start of this call: with an interval of 20 ms and no new input they are delivered after 20 ms.
  auto lastArrival = start;
  for (;;) {
    const std::size_t before = pending_.size();
    if (!collectInput(count)) return SerialStatus::kReadFailed;
    // The time is taken after collecting, so lastArrival is the moment the bytes were picked up
    // here, and bytes that came during the last wait are seen before any deadline is judged.
    const auto now = Clock::now();
    if (pending_.size() != before) lastArrival = now;
    // Completion is tested before the deadlines, so a full read succeeds even when its time has
    // run out. In the at-once mode this can deliver 0 bytes with kOk.
    if (pending_.size() >= count || atOnce || (anyByte && !pending_.empty())) return deliver();

    // Worked out anew on each pass, since every arrival moves the gap's end. The gap limit starts
    // only once a byte is there; until then the total alone applies.
    auto portEnd = portDeadline;
    if (gapLimit && !pending_.empty()) portEnd = earliest(portEnd, lastArrival + milliseconds(t.readInterval));
    // A tie goes to the call.
    if (callDeadline && *callDeadline <= now && (!portEnd || *callDeadline <= *portEnd)) {
      return SerialStatus::kReadTimedOut;
    }
    // The port's own limit is a normal end: with the default constant of 100 ms and a silent line,
    // a read with a longer call time-out returns kOk and 0 bytes. If both limits passed during one
    // wait, the earlier one decides.
    if (portEnd && *portEnd <= now) return deliver();
    // An abort looks to the caller like the call's own time-out, and the bytes stay in pending_ in
    // the same way.
    if (interrupted()) return SerialStatus::kReadTimedOut;
    if (line_.waitReadable(sliceUntil(now, earliest(portEnd, callDeadline))) == platform::WaitResult::kFailed) {
      return SerialStatus::kReadFailed;
    }
  }
}

SerialStatus OSSerial::getInQueueCount(std::uint32_t& count) {
  if (!line_.isOpen()) return SerialStatus::kSystemFailure;
  // The flags are taken and dropped here, so errors counted before this call do not appear in a
  // later clearErrors.
  takeErrorFlags();
  std::size_t queued = 0;
  if (!line_.inputQueued(queued)) return SerialStatus::kSystemFailure;
  // Bytes already moved to pending_ are no longer in the driver's queue but are still unread: 5 in
  // the driver and 3 here make 8.
  count = static_cast<std::uint32_t>(queued + pending_.size());
  return SerialStatus::kOk;
}

// Needs no open port; the previous contents of `list` are replaced.
std::uint32_t OSSerial::enumeratePorts(std::vector<std::uint32_t>& list) {
  list = platform::SerialPortMap::current()->presentPorts();
  return static_cast<std::uint32_t>(list.size());
}

std::uint32_t OSSerial::takeErrorFlags() {
  platform::LineErrorCounters now;
  // When the counters cannot be read the old snapshot stays, so errors are still found by a later
  // call that succeeds.
  if (line_.readErrorCounters(now) != platform::LineResult::kOk) return 0;
  std::uint32_t flags = 0;
  // The counts are only compared for a difference: a counter going from 7 to 9 sets its flag once,
  // and one that wraps round still shows.
  if (now.bufferOverrun != counters_.bufferOverrun) flags |= kErrorInputOverflow;
  if (now.overrun != counters_.overrun) flags |= kErrorOverrun;
  if (now.parity != counters_.parity) flags |= kErrorParity;
  if (now.frame != counters_.frame) flags |= kErrorFrame;
  if (now.breaks != counters_.breaks) flags |= kErrorBreak;
  // Moving the snapshot forward is what makes each error show up in one call only.
  counters_ = now;
  return flags;
}

SerialStatus OSSerial::clearErrors(std::uint32_t& errors) {
  if (!line_.isOpen()) return SerialStatus::kSystemFailure;
  errors = takeErrorFlags();
  return SerialStatus::kOk;
}

// The terminal driver sizes its own queues.
SerialStatus OSSerial::setQueueSizes(std::uint32_t, std::uint32_t) {
  return line_.isOpen() ? SerialStatus::kOk : SerialStatus::kSystemFailure;
}

SerialStatus OSSerial::setTimeouts(std::uint32_t readInterval, std::uint32_t readMultiplier,
                                   std::uint32_t readConstant, std::uint32_t writeMultiplier,
                                   std::uint32_t writeConstant) {
  if (!line_.isOpen()) return SerialStatus::kSystemFailure;
  // The order must match the members of Timeouts; they share one type, so a swap would still
  // compile. The values are only stored, and take effect from the next read or write.
  timeouts_ = {readInterval, readMultiplier, readConstant, writeMultiplier, writeConstant};
  return SerialStatus::kOk;
}

// ---------------------------------------------------------------------------------
// Line settings.

template <typename Change>
SerialStatus OSSerial::changeLine(Change change) {
  // The change works on a local copy read fresh from the driver, so a refusal by `change` leaves
  // the line as it was and fields it does not touch keep their current values.
  platform::LineSettings settings;
  if (const SerialStatus got = lineSettings(settings); got != SerialStatus::kOk) return got;
  if (const SerialStatus changed = change(settings); changed != SerialStatus::kOk) return changed;
  return line_.applySettings(settings) ? SerialStatus::kOk : SerialStatus::kSystemFailure;
}

SerialStatus OSSerial::lineSettings(platform::LineSettings& settings) const {
  if (!line_.isOpen() || !line_.readSettings(settings)) return SerialStatus::kSystemFailure;
  return SerialStatus::kOk;
}

// Both arguments deduce T, so the value must have exactly the field's type; that is why the flag
// setters pass a bool expression.
template <typename T>
SerialStatus OSSerial::setLineField(T platform::LineSettings::*field, T value) {
  return changeLine([&](platform::LineSettings& s) {
    s.*field = value;
    return SerialStatus::kOk;
  });
}

// Out is separate from T so that a bool field can be returned as 0 or 1 in a 32-bit value. On
// failure the caller's variable is not written.
template <typename T, typename Out>
SerialStatus OSSerial::getLineField(T platform::LineSettings::*field, Out& value) const {
  platform::LineSettings s;
  const SerialStatus status = lineSettings(s);
  if (status == SerialStatus::kOk) value = static_cast<Out>(s.*field);
  return status;
}

// No range check here: whether a rate can be set is left to applySettings, whose failure comes
// back as kSystemFailure.
SerialStatus OSSerial::setBaud(std::uint32_t baud) { return setLineField(&platform::LineSettings::baud, baud); }
SerialStatus OSSerial::getBaud(std::uint32_t& baud) { return getLineField(&platform::LineSettings::baud, baud); }

// Two stop bits are one and a half with 5 data bits, so a change into or out of 5
// data bits while they are set would change the stop bits too: refused, as the port
// refuses 5 data bits with two stop bits and 6 to 8 with one and a half.
SerialStatus OSSerial::setByteSize(std::uint8_t bits) {
  if (bits < 5 || bits > 8) return SerialStatus::kBadValue;
  return changeLine([&](platform::LineSettings& s) {
    // With two stop bits set, going from 8 to 5 data bits is refused, while 8 to 7 passes because
    // neither is 5.
    if (s.twoStopBits && (bits == 5) != (s.dataBits == 5)) return SerialStatus::kSystemFailure;
    s.dataBits = bits;
    return SerialStatus::kOk;
  });
}

SerialStatus OSSerial::getByteSize(std::uint8_t& bits) { return getLineField(&platform::LineSettings::dataBits, bits); }

SerialStatus OSSerial::setParity(std::uint32_t parity) {
  // Without this check lineParity would turn an unknown code into no parity and the call would
  // report success.
  if (parity > kSpaceParity) return SerialStatus::kBadValue;
  return setLineField(&platform::LineSettings::parity, lineParity(parity));
}

SerialStatus OSSerial::getParity(std::uint32_t& parity) {
  platform::LineParity value{};
  const SerialStatus status = getLineField(&platform::LineSettings::parity, value);
  if (status == SerialStatus::kOk) parity = parityCode(value);
  return status;
}

SerialStatus OSSerial::setStopBits(std::uint32_t stopBits) {
  if (stopBits > kTwoStopBits) return SerialStatus::kBadValue;
  return changeLine([&](platform::LineSettings& s) {
    const bool fiveBits = s.dataBits == 5;
    // One stop bit goes with every data size, so it passes both tests. The data bits must
    // therefore be set before one and a half or two stop bits are asked for.
    if ((stopBits == kOneAndHalfStopBits && !fiveBits) || (stopBits == kTwoStopBits && fiveBits)) {
      return SerialStatus::kSystemFailure;
    }
    // One and a half and two share this flag; getStopBits tells them apart by the data bits.
    s.twoStopBits = stopBits != kOneStopBit;
    return SerialStatus::kOk;
  });
}

SerialStatus OSSerial::getStopBits(std::uint32_t& stopBits) {
  platform::LineSettings s;
  const SerialStatus status = lineSettings(s);
  if (status != SerialStatus::kOk) return status;
  if (!s.twoStopBits) {
    stopBits = kOneStopBit;
  } else {
    stopBits = s.dataBits == 5 ? kOneAndHalfStopBits : kTwoStopBits;
  }
  return status;
}

SerialStatus OSSerial::setInXonXoff(std::uint32_t on) {
  // Only bit 0 counts: 2 turns it off, 3 turns it on.
  return setLineField(&platform::LineSettings::xonXoffInput, (on & 1) != 0);
}
SerialStatus OSSerial::getInXonXoff(std::uint32_t& on) {
  return getLineField(&platform::LineSettings::xonXoffInput, on);
}
SerialStatus OSSerial::setOutXonXoff(std::uint32_t on) {
  return setLineField(&platform::LineSettings::xonXoffOutput, (on & 1) != 0);
}
SerialStatus OSSerial::getOutXonXoff(std::uint32_t& on) {
  return getLineField(&platform::LineSettings::xonXoffOutput, on);
}
SerialStatus OSSerial::setXonChar(char c) { return setLineField(&platform::LineSettings::xonChar, c); }
SerialStatus OSSerial::getXonChar(char& c) { return getLineField(&platform::LineSettings::xonChar, c); }
SerialStatus OSSerial::setXoffChar(char c) { return setLineField(&platform::LineSettings::xoffChar, c); }
SerialStatus OSSerial::getXoffChar(char& c) { return getLineField(&platform::LineSettings::xoffChar, c); }

// ---------------------------------------------------------------------------------
// The control block's own copy: flow control and modem line modes, limits.

SerialStatus OSSerial::applyModemLines(std::uint32_t rtsControl, std::uint32_t dtrControl) {
  using platform::LineResult;
  using platform::ModemLine;
  // Called for every mode, so that leaving toggle switches RS-485 mode off before RTS is set by
  // hand. Only kFailed counts as an error; a device that lacks the feature is let through.
  bool failed = line_.setRtsOnSend(rtsControl == kRtsToggle) == LineResult::kFailed;
  // With the handshake the driver drives RTS itself; with toggle RS-485 mode does.
  if (rtsControl == kRtsDisable || rtsControl == kRtsEnable) {
    failed |= line_.setModemLine(ModemLine::kRts, rtsControl == kRtsEnable) == LineResult::kFailed;
  }
  // Modes other than kDtrDisable, kDtrHandshake included, simply raise the line. The |= does not
  // short-circuit, so DTR is driven even after an RTS failure.
  failed |= line_.setModemLine(ModemLine::kDtr, dtrControl != kDtrDisable) == LineResult::kFailed;
  return failed ? SerialStatus::kSystemFailure : SerialStatus::kOk;
}

SerialStatus OSSerial::applyFlowControl(const ControlCopy& wanted) {
  const SerialStatus changed = changeLine([&](platform::LineSettings& s) {
    // One driver setting serves both directions, so switching CTS flow off leaves it on while RTS
    // is in handshake mode.
    s.rtsCts = wanted.ctsFlow || wanted.rtsControl == kRtsHandshake;
    return SerialStatus::kOk;
  });
  if (changed != SerialStatus::kOk) return changed;
  // The order matters when leaving the handshake: the driver has to let go of RTS before the line
  // is set by hand.
  if (const SerialStatus lines = applyModemLines(wanted.rtsControl, wanted.dtrControl); lines != SerialStatus::kOk) {
    return lines;
  }
  copy_ = wanted;
  return SerialStatus::kOk;
}

SerialStatus OSSerial::setRtsControl(std::uint32_t mode) {
  if (mode > kRtsToggle) return SerialStatus::kBadValue;
  // Starts from copy_ because applyFlowControl drives both modem lines and needs the DTR mode and
  // CTS flow as they stand.
  ControlCopy wanted = copy_;
  wanted.rtsControl = mode;
  return applyFlowControl(wanted);
}

SerialStatus OSSerial::setDtrControl(std::uint32_t mode) {
  if (mode > kDtrHandshake) return SerialStatus::kBadValue;
  ControlCopy wanted = copy_;
  wanted.dtrControl = mode;
  return applyFlowControl(wanted);
}

SerialStatus OSSerial::setCtsFlow(std::uint32_t on) {
  ControlCopy wanted = copy_;
  wanted.ctsFlow = (on & 1) != 0;
  return applyFlowControl(wanted);
}

// Reports what was asked for, from copy_; the line's rtsCts would also be on for an RTS handshake.
SerialStatus OSSerial::getCtsFlow(std::uint32_t& on) { return getFlag(&ControlCopy::ctsFlow, on); }

// Only stores the value, with no driver call. Fields the line has to follow, such as the RTS and
// DTR modes, go through applyFlowControl instead.
template <typename T>
SerialStatus OSSerial::setCopy(T ControlCopy::*field, T value) {
  if (!line_.isOpen()) return SerialStatus::kSystemFailure;
  copy_.*field = value;
  return SerialStatus::kOk;
}

template <typename T>
SerialStatus OSSerial::getCopy(T ControlCopy::*field, T& value) const {
  if (!line_.isOpen()) return SerialStatus::kSystemFailure;
  value = copy_.*field;
  return SerialStatus::kOk;
}

// Goes through a local bool, so `on` becomes exactly 0 or 1 and is left alone when the port is
// closed.
SerialStatus OSSerial::getFlag(bool ControlCopy::*flag, std::uint32_t& on) const {
  bool value = false;
  const SerialStatus status = getCopy(flag, value);
  if (status == SerialStatus::kOk) on = value ? 1 : 0;
  return status;
}

// Linux drivers have no DSR flow control or sensitivity: the settings are kept.
SerialStatus OSSerial::setDsrHandshake(std::uint32_t on) { return setCopy(&ControlCopy::dsrHandshake, (on & 1) != 0); }
SerialStatus OSSerial::getDsrHandshake(std::uint32_t& on) { return getFlag(&ControlCopy::dsrHandshake, on); }
SerialStatus OSSerial::setDsrSense(std::uint32_t on) { return setCopy(&ControlCopy::dsrSense, (on & 1) != 0); }
SerialStatus OSSerial::getDsrSense(std::uint32_t& on) { return getFlag(&ControlCopy::dsrSense, on); }

// The terminal driver has its own input thresholds for XON and XOFF: the limits are kept.
SerialStatus OSSerial::setXonLim(std::uint16_t limit) { return setCopy(&ControlCopy::xonLim, limit); }
SerialStatus OSSerial::getXonLim(std::uint16_t& limit) { return getCopy(&ControlCopy::xonLim, limit); }
SerialStatus OSSerial::setXoffLim(std::uint16_t limit) { return setCopy(&ControlCopy::xoffLim, limit); }
SerialStatus OSSerial::getXoffLim(std::uint16_t& limit) { return getCopy(&ControlCopy::xoffLim, limit); }

// These return the stored modes, not the present level of the lines.
SerialStatus OSSerial::getRtsControl(std::uint32_t& mode) { return getCopy(&ControlCopy::rtsControl, mode); }
SerialStatus OSSerial::getDtrControl(std::uint32_t& mode) { return getCopy(&ControlCopy::dtrControl, mode); }

// ---------------------------------------------------------------------------------
// Factory.

SerialPtr NewOSSerial(SerialInterruptCheck interrupted) noexcept {
  // An exception leaving a noexcept function would end the process, so a failed allocation becomes
  // a null result. The new port is not open yet.
  try {
    return SerialPtr(std::make_unique<OSSerial>(std::move(interrupted)).release());
  } catch (...) {
    return nullptr;
  }
}

int DeleteOSSerial(Serial* port) noexcept {
  try {
    // Deletes the port at the end of the block through the virtual destructor. Null is accepted
    // and gives 0.
    std::unique_ptr<Serial> owned(port);
  } catch (...) {
    return 1;
  }
  return 0;
}
