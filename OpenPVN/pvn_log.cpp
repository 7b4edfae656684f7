/*
 * Formats the text of a running test, numbers its sections, counts its failures and dumps or
 * compares its buffers. Text passes in pieces through LogLine::vput, which formats into the shared
 * buffer of the test info and hands the result to the logger or to stdout. Failure reports go
 * through report(), which a gate can silence and which throws once the error limit is reached, so
 * a call that reports a failure may not return. The numbering, gates, limit and counters live in
 * the PVNTestInfo that t_info() answers, and later calls build on what earlier ones left there.
 */
#include "OpenPVN/pvn_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "OpenPVN/pvn_buffers.h"
#include "OpenPVN/pvn_info.h"
#include "OpenPVN/pvn_registry.h"
#include "OpenPVN/pvn_trace.h"
#include "engine/terminate_exception.h"
#include "platform/LocalTime.h"

namespace {

using OpenPVN::kFmtBufSize;

// Ends a va_list also when the call it was made for throws.
struct VaEnd {
  va_list& args;
  ~VaEnd() { va_end(args); }
};

// The pieces of one log call.
class LogLine {
 public:
  explicit LogLine(PVNTestInfo& info) : info_(info) {}

  // The stamp is written only when the local time could be read.
  void readClock() { hasTime_ = platform::localTime(platform::wallClockNow(), now_); }

  // One piece; answers the number of characters it holds.
  std::size_t vput(const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));
  std::size_t put(const char* fmt, ...) PVN_PRINTF(2, 3) {
    va_list args;
    va_start(args, fmt);
    VaEnd end{args};
    return vput(fmt, args);
  }

  // Pads a line of `column` characters to 59 (or one space) and appends the date.
  void stamp(std::size_t column) {
    if (!hasTime_) return;
    // The format adds one blank of its own after the padding: a 20-character line gets 39 + 1
    // blanks, so the date starts after 60 characters, and a 70-character line gets 1 + 1.
    const int pad = column < 59 ? static_cast<int>(59 - column) : 1;
    // tm_mon counts from 0 and tm_year from 1900, so a tm_year of 124 gives 2024 and prints as 24.
    put("%*s %2.2d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d", pad, "", now_.tm_mon + 1, now_.tm_mday,
        (now_.tm_year + 1900) % 100, now_.tm_hour, now_.tm_min, now_.tm_sec);
  }

 private:
  PVNTestInfo& info_;
  std::tm now_{};
  bool hasTime_ = false;
};

// Each piece overwrites the one before it in the shared buffer, so a piece must be written out
// before the next is formatted, and no argument may point into that buffer.
std::size_t LogLine::vput(const char* fmt, va_list args) {
  if (fmt == nullptr) fmt = "";
  // Without a format buffer the text goes straight to stdout, past the logger and with no length
  // limit.
  if (!info_.fmt_buf) {
    const int n = std::vprintf(fmt, args);
    return n < 0 ? 0 : static_cast<std::size_t>(n);
  }
  char* const buffer = info_.fmt_buf->data();
  const int n = std::vsnprintf(buffer, kFmtBufSize, fmt, args);
  // After a formatting error the buffer's content can't be relied on, so it is emptied and an
  // empty piece is written.
  if (n < 0) buffer[0] = '\0';
  if (info_.logger)
    info_.logger->write(buffer);
  else
    std::fputs(buffer, stdout);
  // vsnprintf answers the length the full text would have had. Text that was cut off counts only
  // as the kFmtBufSize - 1 characters that were kept, so the stamp's column matches what was
  // written.
  return n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), kFmtBufSize - 1);
}

// Writes the text before throwing, so the reason is in the log when the exception unwinds through
// the callers.
[[noreturn]] void terminateTest(const char* text) {
  logp_notime("%s", text);
  throw PVNIntern::terminate_exception();
}

// Steps of every failure report: gate, prefix and text with a stamp, count, limit.
void report(std::uint8_t PVNTestInfo::*gate, const char* prefix, const char* fmt, va_list args)
    __attribute__((format(printf, 3, 0)));
// `gate` selects which of the three switches in the test info governs this kind of failure, so one
// body serves all of them.
void report(std::uint8_t PVNTestInfo::*gate, const char* prefix, const char* fmt, va_list args) {
  PVNTestInfo& info = t_info();
  // A closed gate skips the counting and the limit as well as the text: a silenced failure can't
  // end the test.
  if (info.*gate == 0) return;
  LogLine line(info);
  line.readClock();
  line.put("\n%s", prefix);
  // The column starts at the prefix length, 19 for the explicit one, because the leading newline
  // takes no room on the line.
  std::size_t column = std::strlen(prefix);
  column += line.vput(fmt, args);
  line.stamp(column);
  std::uint32_t& count = info.g_stats[OpenPVN::G_FC];
  ++count;
  // A limit of 0 means no limit. With a limit of 3 the third counted failure is still written in
  // full and then ends the test; as the test is >=, later ones would end it too.
  if (info.er_limit != 0 && count >= info.er_limit) terminateTest("Failure count exceeded, test terminated");
}

}  // namespace

// ---------------------------------------------------------------------------------
// Lines

void logp(const char* fmt, ...) {
  // The newline comes before the text, not after it, so the line stays open and logn() can add to
  // it.
  va_list args;
  va_start(args, fmt);
  VaEnd end{args};
  LogLine line(t_info());
  line.readClock();
  line.put("\n");
  // vput runs first, as the argument, and its character count tells stamp how far to pad.
  line.stamp(line.vput(fmt, args));
}

// Adds to the line that is open, with neither newline nor date.
void logn(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  VaEnd end{args};
  LogLine(t_info()).vput(fmt, args);
}

void logp_notime(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  VaEnd end{args};
  LogLine line(t_info());
  line.put("\n");
  line.vput(fmt, args);
}

// Starts a new test section: the third call prints "3.0 " before its text. The number's own
// characters count towards the column, so the dates stay aligned as numbers grow.
void test(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  VaEnd end{args};
  PVNTestInfo& info = t_info();
  LogLine line(info);
  line.readClock();
  ++info.test_no;
  info.group_no = 0;
  line.put("\n");
  std::size_t column = line.put("%d.%d ", info.test_no, info.group_no);
  column += line.vput(fmt, args);
  line.stamp(column);
}

void group(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  VaEnd end{args};
  PVNTestInfo& info = t_info();
  LogLine line(info);
  line.readClock();
  ++info.group_no;
  // Paragraphs count from 1 again within each group, since paragph() increments before it prints.
  info.par_no = 0;
  line.put("\n");
  std::size_t column = line.put("  %d.%d ", info.test_no, info.group_no);
  column += line.vput(fmt, args);
  line.stamp(column);
}

// Paragraph lines carry no date, so the clock isn't read here.
void paragph(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  VaEnd end{args};
  PVNTestInfo& info = t_info();
  ++info.par_no;
  LogLine line(info);
  line.put("\n    %d.%d.%d ", info.test_no, info.group_no, info.par_no);
  line.vput(fmt, args);
}

// Repeats the current paragraph number without advancing it. `ref_str` follows the number
// directly: "a" in paragraph 1.2.3 gives "1.2.3a". Either string may be null and then prints as
// nothing.
void subpar(const char* sp_txt, const char* ref_str) {
  PVNTestInfo& info = t_info();
  LogLine(info).put("\n      %d.%d.%d%s %s ", info.test_no, info.group_no, info.par_no,
                    ref_str != nullptr ? ref_str : "", sp_txt != nullptr ? sp_txt : "");
}

// ---------------------------------------------------------------------------------
// Failure reports

void fail(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  VaEnd end{args};
  report(&PVNTestInfo::explicit_log, "!-EXPLICIT ERROR-! ", fmt, args);
}

void fail_implicit(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  VaEnd end{args};
  report(&PVNTestInfo::implicit_log, "!-IMPLICIT ERROR-! ", fmt, args);
}

void fail_program_logic(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  VaEnd end{args};
  report(&PVNTestInfo::logic_log, "!-PROGRAM LOGIC ERROR-! ", fmt, args);
}

void test_term() { terminateTest("test_term() called.  Terminating test..."); }

namespace {

// CONT and HALT both close the gate, LOGC and LOGH both open it; the last letter makes no
// difference here. The comparison is case-sensitive, and a null or unknown action leaves the gate
// as it was. The complaint about it passes through the logic_log gate, so after pea("CONT") a bad
// action goes unreported.
void setAction(const char* name, std::uint8_t PVNTestInfo::*gate, const char* action) {
  OpenPVN::trace(name, {{"action", action}});
  PVNTestInfo& info = t_info();
  if (action == nullptr) {
    fail_program_logic("%s() received NULL action string pointer", name);
  } else if (std::strcmp(action, "CONT") == 0 || std::strcmp(action, "HALT") == 0) {
    info.*gate = 0;
  } else if (std::strcmp(action, "LOGC") == 0 || std::strcmp(action, "LOGH") == 0) {
    info.*gate = 1;
  } else {
    fail_program_logic("%s() received invalid action string=\"%s\"", name, action);
  }
}

}  // namespace

void eea(const char* action) { setAction("eea", &PVNTestInfo::explicit_log, action); }
void iea(const char* action) { setAction("iea", &PVNTestInfo::implicit_log, action); }
void pea(const char* action) { setAction("pea", &PVNTestInfo::logic_log, action); }

void set_er_limits(std::uint16_t limit) {
  OpenPVN::trace("set_er_limits", {{"limit", limit}});
  // The new limit is compared only at the next counted failure. If the count is already at or
  // above it, that failure ends the test.
  t_info().er_limit = limit;
}

std::uint32_t get_error_count() {
  OpenPVN::trace("get_error_count");
  return t_info().g_stats[OpenPVN::G_FC];
}

void set_error_count(std::uint16_t count) {
  OpenPVN::trace("set_error_count", {{"count", count}});
  // This is the count that report() compares with the limit, so setting it moves the point where
  // the test ends.
  t_info().g_stats[OpenPVN::G_FC] = count;
}

// ---------------------------------------------------------------------------------
// Counters

namespace {

// Pairs a counter's two-letter name with its slot. The index is valid only for the array its table
// was written for: g_stats, f_stats or f_status.
struct CounterName {
  const char* id;
  std::size_t index;
};

constexpr CounterName kGStats[] = {
    {"BR", OpenPVN::G_BR}, {"BW", OpenPVN::G_BW}, {"CK", OpenPVN::G_CK}, {"CE", OpenPVN::G_CE},
    {"FC", OpenPVN::G_FC}, {"IE", OpenPVN::G_IE}, {"OP", OpenPVN::G_OP},
};
constexpr CounterName kFStats[] = {
    {"BR", OpenPVN::F_BR}, {"BW", OpenPVN::F_BW}, {"CE", OpenPVN::F_CE}, {"EA", OpenPVN::F_EA}, {"ED", OpenPVN::F_ED},
};
constexpr CounterName kFStatus[] = {{"IE", OpenPVN::S_IE}, {"IO", OpenPVN::S_IO}, {"TE", OpenPVN::S_TE}};

// The position that `id` names in `names`; reported (with the function's name and
// the kind of name it expected) when there is none.
template <std::size_t N>
const CounterName* findName(const CounterName (&names)[N], const char* id, const char* function, const char* kind) {
  // strcmp can't take a null pointer, so null is reported before the search. Names must match
  // exactly, including case.
  if (id == nullptr) {
    fail_program_logic("NULL string pointer passed to %s()", function);
    return nullptr;
  }
  for (const CounterName& name : names)
    if (std::strcmp(name.id, id) == 0) return &name;
  fail_program_logic("Invalid %s=\"%s\" passed to %s()", kind, id, function);
  return nullptr;
}

}  // namespace

std::uint32_t get_g_stats(const char* counter_id) {
  OpenPVN::trace("get_g_stats", {{"counter_id", counter_id}});
  PVNTestInfo& info = t_info();
  const CounterName* name = findName(kGStats, counter_id, "get_g_stats", "counter_id");
  // An unknown name answers 0, which a caller can't tell from a counter at zero except by the
  // logic error it reports.
  return name != nullptr ? info.g_stats[name->index] : 0;
}

std::int16_t stats_reset(const char* counter_id) {
  OpenPVN::trace("stats_reset", {{"counter_id", counter_id}});
  PVNTestInfo& info = t_info();
  // "A" clears the whole array, the failure count included, so counting towards the error limit
  // starts over. A null name falls through to findName, which reports it.
  if (counter_id != nullptr && std::strcmp(counter_id, "A") == 0) {
    info.g_stats.fill(0);
  } else if (const CounterName* name = findName(kGStats, counter_id, "stats_reset", "counter_id")) {
    info.g_stats[name->index] = 0;
  }
  return 0;
}

std::uint32_t get_f_stats(const char* counter_id) {
  OpenPVN::trace("get_f_stats", {{"counter_id", counter_id}});
  PVNTestInfo& info = t_info();
  const CounterName* name = findName(kFStats, counter_id, "get_f_stats", "counter_id");
  return name != nullptr ? info.f_stats[name->index] : 0;
}

std::uint32_t get_f_status(const char* status_id) {
  OpenPVN::trace("get_f_status", {{"status_id", status_id}});
  PVNTestInfo& info = t_info();
  const CounterName* name = findName(kFStatus, status_id, "get_f_status", "status_id");
  // All bits set marks an unknown name, unlike the counter queries, which answer 0.
  return name != nullptr ? info.f_status[name->index] : 0xFFFFFFFF;
}

// ---------------------------------------------------------------------------------
// Dumps and compares

void rptbuf(const char* r_w_s, std::uint32_t s_add, std::uint32_t length) {
  PVNTestInfo& info = t_info();
  const std::optional<char> letter = OpenPVN::one_letter("rpt_buf", "r_w_s", r_w_s);
  if (!letter) return;
  const char* title = nullptr;
  switch (*letter) {
    case 'r': case 'R': title = "READ BUFFER"; break;
    case 's': case 'S': title = "SENSE BUFFER"; break;
    case 'w': case 'W': title = "WRITE BUFFER"; break;
    default:
      fail("rptbuf() received invalid r_w_s string=%s", r_w_s);
      return;
  }
  const OpenPVN::BufferView buffer = OpenPVN::buffer_of(info, *letter);
  // A length of 0 means up to the end of the buffer: offset 0x1F0 in a 0x200-byte buffer dumps 16
  // bytes. The test on `s_add` keeps the unsigned subtraction from wrapping; an offset past the
  // end goes on to checked_range with length 0.
  if (length == 0 && s_add <= buffer.size) length = buffer.size - s_add;
  if (!OpenPVN::checked_range(info, "rptbuf", r_w_s, s_add, length)) return;
  OpenPVN::do_rptbuf(buffer.data, title, s_add, length);
}

// `bytes` is the start of the buffer, not of the range: it is indexed with the same absolute
// offsets that the rows print.
void OpenPVN::do_rptbuf(const std::uint8_t* bytes, const char* title, std::uint32_t start, std::uint32_t length) {
  // The trace stays off while the dump is written, also when it throws.
  struct TraceOff {
    bool was = set_api_trace(false);
    ~TraceOff() { set_api_trace(was); }
  } traceOff;

  logp_notime("%s", title);
  logp_notime("%s", "         0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F       ASCII");
  logp_notime("%s", "");
  // The sum is kept in 64 bits so that a range ending near 4 GiB doesn't wrap to a small end.
  const std::uint64_t end = std::uint64_t{start} + length;
  // Rows start on multiples of 16. For start 0x25 and length 4 the one row is 0x20, with bytes in
  // cells 5 to 8 and "__" in the others.
  for (std::uint64_t row = start & ~std::uint64_t{0xF}; row < end; row += 16) {
    // The longest row has nine offset digits and a colon, 48 characters of cells, 2 blanks, 16
    // characters of text and the terminator: 77 bytes.
    char text[96];
    int at = std::snprintf(text, sizeof text, "%6.6llX:", static_cast<unsigned long long>(row));
    for (std::uint64_t offset = row; offset < row + 16; ++offset) {
      if (offset >= start && offset < end)
        at += std::snprintf(text + at, sizeof text - at, " %2.2X", bytes[offset]);
      else
        at += std::snprintf(text + at, sizeof text - at, " __");
    }
    text[at++] = ' ';
    text[at++] = ' ';
    for (std::uint64_t offset = row; offset < row + 16; ++offset) {
      char shown = ' ';
      if (offset >= start && offset < end) {
        const std::uint8_t byte = bytes[offset];
        // A space byte shows as a dot too, so a blank in the text column marks only a cell outside
        // the range.
        shown = byte > 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
      }
      text[at++] = shown;
    }
    text[at] = '\0';
    // The row goes through "%s" because its text column may hold a percent sign.
    logp_notime("%s", text);
  }
}

// Compares `length` bytes and records the result even when explicit errors are silenced; only the
// lines depend on the gate. The failure is reported first, so if it reaches the error limit the
// exception leaves before any compare counter changes.
void report_miscompare(const std::uint8_t* expected, const char* expected_label, const std::uint8_t* actual,
                       const char* actual_label, std::uint32_t length, std::uint32_t base_offset,
                       const std::uint8_t* expected_source) {
  PVNTestInfo& info = t_info();
  fail("%s", "*** Data miscompare");
  std::uint32_t differing = 0;
  std::uint32_t lines = 0;
  for (std::uint32_t j = 0; j < length; ++j) {
    if (expected[j] == actual[j]) continue;
    // Only the first difference sets the address and the expected data: base 0x200 with j = 4
    // records 0x204. Without `expected_source` F_ED keeps its earlier value.
    if (differing == 0) {
      info.f_stats[OpenPVN::F_EA] = base_offset + j;
      if (expected_source != nullptr) info.f_stats[OpenPVN::F_ED] = expected_source[j];
    }
    ++differing;
    // max_mis limits the printed lines, not the count, so the total below can exceed the number of
    // lines shown.
    if (lines < info.max_mis && info.explicit_log != 0) {
      logp_notime("*** Compare error at 0x%lx.  %s->%2.2x %2.2x<-%s", static_cast<unsigned long>(base_offset + j),
                  expected_label, expected[j], actual[j], actual_label);
      ++lines;
    }
  }
  // F_CE holds this compare alone, while G_CE adds up over compares until it is reset.
  info.f_stats[OpenPVN::F_CE] = differing;
  info.g_stats[OpenPVN::G_CE] += differing;
  if (info.explicit_log != 0) logp_notime("Total of 0x%lx miscompare bytes", static_cast<unsigned long>(differing));
}

// ---------------------------------------------------------------------------------
// Not supported

namespace {

// Reports through fail(), so calling an unsupported function counts as an explicit error and can
// end the test at the limit.
std::int16_t unsupported(const char* name) {
  fail("PVNSTUB: %s() unsupported function call", name);
  return 0;
}

}  // namespace

// The bare ellipsis lets calls with differing argument lists compile; the arguments are never
// read.
std::int16_t autosense(...) { return unsupported("autosense"); }
std::int16_t find_tid(...) { return unsupported("find_tid"); }
std::int16_t get_tester_count(...) { return unsupported("get_tester_count"); }
std::int16_t initialize_loop(...) { return unsupported("initialize_loop"); }
std::int16_t line_mode(...) { return unsupported("line_mode"); }
std::int16_t login_PLOGI(...) { return unsupported("login_PLOGI"); }
std::int16_t login_PRLI(...) { return unsupported("login_PRLI"); }
std::int16_t proto_mode(...) { return unsupported("proto_mode"); }
std::int16_t set_6160_modes(...) { return unsupported("set_6160_modes"); }
std::int16_t set_ifc4_modes(...) { return unsupported("set_ifc4_modes"); }
std::int16_t set_ppr_negotiation_mode(...) { return unsupported("set_ppr_negotiation_mode"); }
std::int16_t set_speed(...) { return unsupported("set_speed"); }
std::int16_t strstop(...) { return unsupported("strstop"); }
std::int16_t terminator(...) { return unsupported("terminator"); }
std::int16_t tid(...) { return unsupported("tid"); }

void task_abort(std::int16_t) { fail("%s", "task_abort() function not implemented yet."); }

// The task type only chooses the message: each value, known or not, ends in an explicit failure
// and nothing is sent.
void task_mgmt(std::uint32_t task_type) {
  switch (task_type) {
    case 0: fail("%s", "task_mgmt() function TM_ABORT_TASK_SET not implemented yet."); break;
    case 1: fail("%s", "task_mgmt() function TM_CLEAR_TASK_SET not implemented yet."); break;
    case 2: fail("%s", "task_mgmt() function TM_RESET_TARGET not implemented yet."); break;
    default: fail("%s", "Invalid task_mgmt() function."); break;
  }
}
