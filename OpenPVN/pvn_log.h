// The test log of the calling session thread: plain lines, numbered headings, time
// stamps, the three kinds of failure report counted against the failure limit,
// buffer dumps and miscompare reports, the counters, and the functions that only
// report that they are not supported.
//
// Every log call writes its line break before its text. A line reaches the logger
// in pieces (the "\n", a heading or prefix, the text, the stamp), each formatted
// alone into the thread's format buffer (cut at 9,999 bytes) or, without a logger
// or format buffer, printed to standard output.
#pragma once

#include <cstdint>

#define PVN_PRINTF(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))

// ---- lines -----------------------------------------------------------------------

// "\n", the text, a time stamp.
void logp(const char* fmt, ...) PVN_PRINTF(1, 2);
// The text, on the line opened before.
void logn(const char* fmt, ...) PVN_PRINTF(1, 2);
// "\n", the text.
void logp_notime(const char* fmt, ...) PVN_PRINTF(1, 2);
// The next test: "\n", "<test>.0 ", the text, a stamp.
void test(const char* fmt, ...) PVN_PRINTF(1, 2);
// The next group: "\n", "  <test>.<group> ", the text, a stamp.
void group(const char* fmt, ...) PVN_PRINTF(1, 2);
// The next paragraph: "\n    <test>.<group>.<paragraph> ", the text.
void paragph(const char* fmt, ...) PVN_PRINTF(1, 2);
// "\n      <test>.<group>.<paragraph><ref_str> <sp_txt> ".
void subpar(const char* sp_txt, const char* ref_str);

// ---- failure reports -------------------------------------------------------------
// Each, when its kind is logged, is written with its prefix and a stamp and counted;
// the count reaching a non-zero limit writes "Failure count exceeded, test
// terminated" and throws PVNIntern::terminate_exception.

void fail(const char* fmt, ...) PVN_PRINTF(1, 2);
void fail_implicit(const char* fmt, ...) PVN_PRINTF(1, 2);
void fail_program_logic(const char* fmt, ...) PVN_PRINTF(1, 2);
// Ends the test whatever the count.
[[noreturn]] void test_term();

// Error actions of the explicit, implicit and program-logic reports: "CONT" or
// "HALT" stop writing and counting them, "LOGC" or "LOGH" resume.
void eea(const char* action);
void iea(const char* action);
void pea(const char* action);
void set_er_limits(std::uint16_t limit);  // 0: no limit
std::uint32_t get_error_count();
void set_error_count(std::uint16_t count);

// ---- counters ----------------------------------------------------------------------

// "BR" "BW" "CK" "CE" "FC" "IE" "OP"; 0 for a null or unknown name (reported).
std::uint32_t get_g_stats(const char* counter_id);
// Clears one of those counters, or all seven for "A"; answers 0.
std::int16_t stats_reset(const char* counter_id);
// "BR" "BW" "CE" "EA" "ED"; 0 for a null or unknown name (reported).
std::uint32_t get_f_stats(const char* counter_id);
// "IE" "IO" "TE"; 0xFFFFFFFF for a null or unknown name (reported).
std::uint32_t get_f_status(const char* status_id);

// ---- dumps and compares --------------------------------------------------------------

// Dumps `length` bytes (0: to the end) of the buffer "R", "W" or "S" from `s_add`.
void rptbuf(const char* r_w_s, std::uint32_t s_add, std::uint32_t length);

namespace OpenPVN {
// Writes the dump of bytes[start, start + length) under `title`, 16 bytes a row,
// with the trace off. `bytes` is the buffer's start.
void do_rptbuf(const std::uint8_t* bytes, const char* title, std::uint32_t start, std::uint32_t length);
}  // namespace OpenPVN

// Reports "*** Data miscompare" (explicit, counted), then up to max_mis lines of the
// differing bytes of expected[0, length) and actual[0, length), and sets the compare
// values: EA = base_offset + the first differing position, ED = expected_source at
// it (when given), CE = the number of differing bytes (also added to the total).
void report_miscompare(const std::uint8_t* expected, const char* expected_label, const std::uint8_t* actual,
                       const char* actual_label, std::uint32_t length, std::uint32_t base_offset,
                       const std::uint8_t* expected_source);

// ---- not supported -----------------------------------------------------------------
// Each reports "PVNSTUB: <name>() unsupported function call" as an explicit failure
// and answers 0; the arguments are ignored.

std::int16_t autosense(...);
std::int16_t find_tid(...);
std::int16_t get_tester_count(...);
std::int16_t initialize_loop(...);
std::int16_t line_mode(...);
std::int16_t login_PLOGI(...);
std::int16_t login_PRLI(...);
std::int16_t proto_mode(...);
std::int16_t set_6160_modes(...);
std::int16_t set_ifc4_modes(...);
std::int16_t set_ppr_negotiation_mode(...);
std::int16_t set_speed(...);
std::int16_t strstop(...);
std::int16_t terminator(...);
std::int16_t tid(...);

void task_abort(std::int16_t thread_id);
// 0 TM_ABORT_TASK_SET, 1 TM_CLEAR_TASK_SET, 2 TM_RESET_TARGET: none implemented.
void task_mgmt(std::uint32_t task_type);
