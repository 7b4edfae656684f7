/*
 * Checks what the logging, reporting, counter and dump calls write, piece by piece, and what they
 * count. A stamped line arrives as a newline, the text and the stamp, while an error report has
 * its newline and prefix in the first piece, so several tests find the texts at every third piece.
 * Reports pass a gate for their kind, then are written and counted, and reaching the error limit
 * throws terminate_exception. Tests that provoke many errors therefore set the limit to 0 first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OpenPVN/tests/PvnTestSupport.h"

namespace {

using pvntest::concat;
using pvntest::explicitReport;
using pvntest::kStamp;
using pvntest::logicReport;
using pvntest::stampAfter;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class PvnLog : public pvntest::PvnTest {};

TEST_F(PvnLog, LinesArePiecesWithTheDateInColumn61UnlessTheTextIsLonger) {
  const std::string forty(40, 'x');
  logp("%s", forty.c_str());
  const std::vector<std::string> line = takePieces();
  // Forty characters and 19 spaces make 59, and kStamp brings one more character before the date,
  // so the date starts at offset 60, which is column 61.
  EXPECT_THAT(line, ElementsAre("\n", forty, std::string(19, ' ') + kStamp));
  EXPECT_EQ((line[1] + line[2]).find("08-03-07"), 60u);

  // At 59 characters no padding is left to add, yet one space still separates text and stamp, so
  // the date moves to offset 61. Longer text pushes it further instead of being cut.
  for (const std::size_t length : {59u, 75u}) {
    const std::string text(length, 'y');
    logp("%s", text.c_str());
    EXPECT_THAT(takePieces(), ElementsAre("\n", text, std::string(" ") + kStamp)) << length;
  }

  // logn() continues the current line, with neither newline nor stamp, and logp_notime() starts a
  // new line but leaves out the stamp.
  logn("%d more", 3);
  logp_notime("plain %s", "line");
  EXPECT_THAT(takePieces(), ElementsAre("3 more", "\n", "plain line"));
}

TEST_F(PvnLog, HeadingsAreNumberedByTestGroupAndParagraph) {
  test("t1");
  group("g1");
  group("g2");
  paragph("p1");
  paragph("p2");
  // A new test sets the group back to 0 but not the paragraph, so the next paragraph is 2.0.3 and
  // not 2.0.1. Stamp widths count the number as well: "2.0 " and "t2" make 6.
  test("t2");
  paragph("p3");
  subpar("text", "ref");
  EXPECT_THAT(takePieces(),
              ElementsAre("\n", "1.0 ", "t1", stampAfter(6),              //
                          "\n", "  1.1 ", "g1", stampAfter(8),            //
                          "\n", "  1.2 ", "g2", stampAfter(8),            //
                          "\n    1.2.1 ", "p1", "\n    1.2.2 ", "p2",     //
                          "\n", "2.0 ", "t2", stampAfter(6),              // test keeps the paragraph
                          "\n    2.0.3 ", "p3", "\n      2.0.3ref text "));
}

TEST_F(PvnLog, APieceLongerThanTheFormatBufferIsCut) {
  // Of 12000 characters 9999 remain, what a buffer of 10000 holds beside its terminating null. The
  // stamp is a piece of its own and is not lost with the cut text.
  const std::string text(12000, 'z');
  logp("%s", text.c_str());
  EXPECT_THAT(takePieces(), ElementsAre("\n", std::string(9999, 'z'), std::string(" ") + kStamp));
}

TEST_F(PvnLog, WithoutALoggerThePiecesGoToStandardOutput) {
  info->logger.reset();
  ::testing::internal::CaptureStdout();
  logp("%s", "out");
  // Reporting has to work without the format buffer too. The stamp position counts the prefix but
  // not the newline: 19 characters of prefix and 3 of text make 22.
  info->fmt_buf.reset();
  fail("%s", "bad");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\nout" + stampAfter(3) + "\n!-EXPLICIT ERROR-! bad" + stampAfter(22));
}

TEST_F(PvnLog, NoStampWhenTheLocalTimeCannotBeRead) {
  // The largest 64-bit time lies in a year that the calendar structure cannot hold, so the
  // conversion fails. The padding is then left out together with the stamp.
  platform::setWallClockSource([]() noexcept { return std::time_t{0x7FFFFFFFFFFFFFFF}; });
  logp("%s", "late");
  EXPECT_THAT(takePieces(), ElementsAre("\n", "late"));
}

// ---------------------------------------------------------------------------------
// Failure reports

TEST_F(PvnLog, TheReportReachingTheLimitIsWrittenInFullThenTheTestEnds) {
  // With the default limit of 20, nineteen reports stay just below it and must not throw.
  for (int i = 1; i < 20; ++i) fail("failure %d", i);
  EXPECT_EQ(get_error_count(), 19u);
  takePieces();
  // The twentieth report is written and counted before the exception leaves fail(), so the failure
  // that ends a test still shows in its log.
  EXPECT_THROW(fail("failure %d", 20), PVNIntern::terminate_exception);
  EXPECT_THAT(takePieces(), ElementsAre("\n!-EXPLICIT ERROR-! ", "failure 20", stampAfter(29), "\n",
                                        "Failure count exceeded, test terminated"));
  EXPECT_EQ(get_error_count(), 20u);
}

TEST_F(PvnLog, EachKindHasItsPrefixAndGate) {
  fail_implicit("%s", "cmd");
  fail_program_logic("%s", "misuse");
  EXPECT_THAT(takePieces(), ElementsAre("\n!-IMPLICIT ERROR-! ", "cmd", stampAfter(22), "\n!-PROGRAM LOGIC ERROR-! ",
                                        "misuse", stampAfter(30)));

  // Pairs the call that sets a gate with the report that the gate controls, so the same checks run
  // for the three kinds.
  struct Gate {
    void (*action)(const char*);
    void (*report)(const char*, ...);
  };
  for (const Gate gate : {Gate{eea, fail}, Gate{iea, fail_implicit}, Gate{pea, fail_program_logic}}) {
    set_error_count(0);
    // Both words close the gate, and a hidden report is not counted either, so it cannot bring the
    // test closer to its limit.
    for (const char* quiet : {"CONT", "HALT"}) {
      gate.action(quiet);
      gate.report("%s", "hidden");
      EXPECT_THAT(takePieces(), IsEmpty()) << quiet;
      EXPECT_EQ(get_error_count(), 0u);
    }
    for (const char* loud : {"LOGC", "LOGH"}) {
      // Closing the gate first makes the loud word open it by itself. Otherwise LOGH would pass
      // merely because LOGC had left the gate open.
      gate.action("CONT");
      gate.action(loud);
      gate.report("%s", "shown");
      EXPECT_EQ(takePieces().size(), 3u) << loud;
    }
    EXPECT_EQ(get_error_count(), 2u);
  }
}

TEST_F(PvnLog, ErrorActionsReportBadWordsAndKeepTheGate) {
  eea("logc");  // case-sensitive
  eea(nullptr);
  // Closes the gate, which is open by default, so the check below can tell that the bad word left
  // it alone. The complaints are program logic reports and do not pass through the gate being set.
  iea("CONT");
  iea("halt");
  EXPECT_EQ(info->implicit_log, 0);
  EXPECT_THAT(takePieces(), ElementsAreArray(concat({logicReport("eea() received invalid action string=\"logc\""),
                                                      logicReport("eea() received NULL action string pointer"),
                                                      logicReport("iea() received invalid action string=\"halt\"")})));
  EXPECT_EQ(get_error_count(), 3u);
}

TEST_F(PvnLog, LimitZeroNeverEndsTheTestAndALoweredLimitEndsItAtTheNextReport) {
  set_er_limits(0);
  // Fifty reports go well beyond the default limit of 20, so a limit of 0 means no limit rather
  // than an immediate end.
  for (int i = 0; i < 50; ++i) fail("%d", i);
  EXPECT_EQ(get_error_count(), 50u);

  set_error_count(5);
  // The count of 5 is already above the new limit, but nothing is compared until the next report.
  // That one makes it 6 and throws, so the comparison has to be "at least" and not "equal".
  set_er_limits(3);  // only stores
  EXPECT_THROW(fail("%s", "next"), PVNIntern::terminate_exception);
  EXPECT_EQ(get_error_count(), 6u);
}

TEST_F(PvnLog, TestTermEndsTheTestWhateverTheCount) {
  set_er_limits(0);
  EXPECT_THROW(test_term(), PVNIntern::terminate_exception);
  EXPECT_THAT(takePieces(), ElementsAre("\n", "test_term() called.  Terminating test..."));
}

TEST_F(PvnLog, UnsupportedFunctionsReportThemselvesAndAnswerZero) {
  EXPECT_EQ(initialize_loop(0, 0), 0);
  EXPECT_EQ(tid(126), 0);
  EXPECT_EQ(login_PLOGI(), 0);
  task_abort(3);
  // Types 0, 1 and 2 have texts of their own, and 9 gets the text for unknown types.
  for (std::uint32_t type : {0u, 1u, 2u, 9u}) task_mgmt(type);
  std::vector<std::string> texts;
  const std::vector<std::string> all = takePieces();
  // A report is three pieces, prefix, text and stamp, so the texts are at 1, 4, 7 and so on.
  for (std::size_t i = 1; i < all.size(); i += 3) texts.push_back(all[i]);
  EXPECT_THAT(texts, ElementsAre("PVNSTUB: initialize_loop() unsupported function call",
                                 "PVNSTUB: tid() unsupported function call",
                                 "PVNSTUB: login_PLOGI() unsupported function call",
                                 "task_abort() function not implemented yet.",
                                 "task_mgmt() function TM_ABORT_TASK_SET not implemented yet.",
                                 "task_mgmt() function TM_CLEAR_TASK_SET not implemented yet.",
                                 "task_mgmt() function TM_RESET_TARGET not implemented yet.",
                                 "Invalid task_mgmt() function."));
  EXPECT_EQ(get_error_count(), 8u);
}

// ---------------------------------------------------------------------------------
// Counters

TEST_F(PvnLog, CountersByName) {
  // Each counter gets its own value, and the two groups start at 100 and 200, so reading the wrong
  // slot or the wrong group shows at once.
  for (std::size_t i = 0; i < OpenPVN::G_STAT_COUNT; ++i) info->g_stats[i] = 100 + static_cast<std::uint32_t>(i);
  for (std::size_t i = 0; i < OpenPVN::F_STAT_COUNT; ++i) info->f_stats[i] = 200 + static_cast<std::uint32_t>(i);
  info->f_status = {0x0E, 0x80, 0x02};
  struct Case {
    std::uint32_t (*read)(const char*);
    const char* id;
    std::uint32_t value;
  };
  const Case cases[] = {
      {get_g_stats, "BR", 100}, {get_g_stats, "BW", 101}, {get_g_stats, "CK", 102}, {get_g_stats, "CE", 103},
      {get_g_stats, "FC", 104}, {get_g_stats, "IE", 105}, {get_g_stats, "OP", 106}, {get_f_stats, "BR", 200},
      {get_f_stats, "BW", 201}, {get_f_stats, "CE", 202}, {get_f_stats, "EA", 203}, {get_f_stats, "ED", 204},
      {get_f_status, "IE", 0x0E}, {get_f_status, "IO", 0x80}, {get_f_status, "TE", 0x02},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.id), c.value) << c.id;
  EXPECT_THAT(takePieces(), IsEmpty());

  set_er_limits(0);
  // Unknown counters answer 0 but an unknown status answers 0xFFFFFFFF, so callers cannot test
  // both in one way. stats_reset() returns 0 for good and bad names alike, and just the report
  // tells them apart.
  EXPECT_EQ(get_g_stats("br"), 0u);
  EXPECT_EQ(get_f_stats(nullptr), 0u);
  EXPECT_EQ(get_f_status("XX"), 0xFFFFFFFFu);
  EXPECT_EQ(stats_reset("Q"), 0);
  // Four bad calls of three pieces each give 12, with the texts at 1, 4, 7 and 10.
  const std::vector<std::string> reports = takePieces();
  ASSERT_EQ(reports.size(), 12u);
  EXPECT_EQ(reports[1], "Invalid counter_id=\"br\" passed to get_g_stats()");
  EXPECT_EQ(reports[4], "NULL string pointer passed to get_f_stats()");
  EXPECT_EQ(reports[7], "Invalid status_id=\"XX\" passed to get_f_status()");
  EXPECT_EQ(reports[10], "Invalid counter_id=\"Q\" passed to stats_reset()");

  EXPECT_EQ(stats_reset("CK"), 0);
  EXPECT_EQ(info->g_stats[OpenPVN::G_CK], 0u);
  EXPECT_EQ(info->g_stats[OpenPVN::G_BR], 100u);
  // "A" clears the whole set at once, where "CK" above cleared one counter and left its neighbour
  // at 100.
  stats_reset("A");
  EXPECT_EQ(info->g_stats, OpenPVN::GStats{});
}

// ---------------------------------------------------------------------------------
// Dumps and compares

TEST_F(PvnLog, DumpRowsMarkTheBytesOutsideTheRange) {
  for (std::size_t i = 0; i < sbuf.size(); ++i) sbuf[i] = static_cast<std::uint8_t>(0x40 + i);
  // A space inside the range is shown as a dot, as is 0x7F, so that blanks in the text column mark
  // just the bytes outside the range.
  sbuf[6] = ' ';
  sbuf[7] = 0x7F;
  rptbuf("s", 5, 3);
  EXPECT_THAT(takePieces(),
              ElementsAre("\n", "SENSE BUFFER", "\n",
                          "         0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F       ASCII", "\n", "", "\n",
                          "000000: __ __ __ __ __ 45 20 7F __ __ __ __ __ __ __ __       E..        "));

  // Length 0: the rest of the buffer, rows from the one holding the start.
  rptbuf("R", 0x1F0 + 0xE, 0);
  const std::vector<std::string> dump = takePieces();
  // The heading takes 6 pieces and a row takes 2. The start 0x1FE lies in the row at 0x1F0, so
  // that row is written with its first 14 bytes marked as outside, and its text is piece 7.
  ASSERT_EQ(dump.size(), 6u + 2 * ((kBufferSize - 0x1F0) / 16));
  EXPECT_EQ(dump[1], "READ BUFFER");
  EXPECT_EQ(dump[7], "0001F0: __ __ __ __ __ __ __ __ __ __ __ __ __ __ 00 00                ..");
  EXPECT_EQ(dump.back(), "000FF0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................");
}

TEST_F(PvnLog, DumpArgumentsAreChecked) {
  set_er_limits(0);
  rptbuf("RW", 0, 1);
  rptbuf(nullptr, 0, 1);
  rptbuf("x", 0, 1);
  rptbuf("w", kBufferSize, 1);
  // The start equals the buffer's size, so nothing is left to show. With length 0 this is accepted
  // and gives a bare heading, while length 1 above is refused.
  rptbuf("w", kBufferSize, 0);  // the whole rest: nothing, no rows
  std::vector<std::string> texts;
  const std::vector<std::string> all = takePieces();
  // The fifth call writes a heading instead of a report, so collecting stops after four texts,
  // before the spacing of three pieces no longer holds.
  for (std::size_t i = 1; i + 1 < all.size() && texts.size() < 4; i += 3) texts.push_back(all[i]);
  EXPECT_THAT(texts, ElementsAre("rpt_buf() expected 1 character r_w_s string, received \"RW\" instead",
                                 "rpt_buf() received NULL pointer for r_w_s string",
                                 "rptbuf() received invalid r_w_s string=x", "rptbuf() Transfer length too large"));
  EXPECT_THAT(std::vector<std::string>(all.end() - 6, all.end()),
              ElementsAre("\n", "WRITE BUFFER", "\n", ::testing::StartsWith("         0"), "\n", ""));
}

TEST_F(PvnLog, MiscompareWritesUpToMaxMisLinesAndCountsEveryByte) {
  // Offsets 1, 3 and 4 differ. With max_mis at 2 the first two get a line, and the total still
  // says 3.
  const std::uint8_t expected[] = {1, 2, 3, 4, 5, 6};
  const std::uint8_t actual[] = {1, 9, 3, 8, 7, 6};
  const std::uint8_t source[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  set_max_mis(2);
  info->g_stats[OpenPVN::G_CE] = 10;
  takePieces();
  report_miscompare(expected, "Expect", actual, "Actual", 6, 0x100, source);
  EXPECT_THAT(takePieces(), ElementsAre("\n!-EXPLICIT ERROR-! ", "*** Data miscompare", stampAfter(38),  //
                                        "\n", "*** Compare error at 0x101.  Expect->02 09<-Actual",          //
                                        "\n", "*** Compare error at 0x103.  Expect->04 08<-Actual",          //
                                        "\n", "Total of 0x3 miscompare bytes"));
  // The address and source byte belong to the first difference: 0x100 + 1 = 0x101, and source[1] =
  // 0xA1. The global count is added to, so 10 becomes 13.
  EXPECT_EQ(info->f_stats[OpenPVN::F_EA], 0x101u);
  EXPECT_EQ(info->f_stats[OpenPVN::F_ED], 0xA1u);
  EXPECT_EQ(info->f_stats[OpenPVN::F_CE], 3u);
  EXPECT_EQ(info->g_stats[OpenPVN::G_CE], 13u);

  // Explicit reports off: the values change, nothing is written or counted.
  eea("CONT");
  // The base is now 0, so the first difference is at address 1, and the global count still grows
  // by 3 to 16. The error count stays at the 1 of the first compare, which counted as one report
  // despite its three bytes.
  report_miscompare(expected, "E", actual, "A", 6, 0, nullptr);
  EXPECT_THAT(takePieces(), IsEmpty());
  EXPECT_EQ(info->f_stats[OpenPVN::F_EA], 1u);
  EXPECT_EQ(info->f_stats[OpenPVN::F_ED], 0xA1u);  // no source: left alone
  EXPECT_EQ(info->g_stats[OpenPVN::G_CE], 16u);
  EXPECT_EQ(get_error_count(), 1u);
}

}  // namespace
