// The command-history decoder over records written by an independent generator:
// every kind, subkind and operation it names, the task-file and CDB forms, the
// sticky number base, the times at a fixed counter frequency, compact mode, the
// kind filter, the search and the text dump; and the real path, requests through
// the pass-through transport to a simulated disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "QyrDIF/CScsiPassThrough.h"
#include "QyrDIF/tests/TransportTestSupport.h"
#include "console/core/CCommandHistoryParser.h"
#include "console/core/CommandHistoryLayout.h"
#include "console/core/tests/HistoryFixture.h"
#include "console/core/tests/SessionTestHost.h"
#include "engine/Threadleton.h"
#include "tests/support/ScratchFolder.h"

namespace {

using Details = std::vector<CommandHistoryDetail>;
using Cells = std::vector<std::string>;

// Checks how recorded requests become table rows. The fixture loads labelled records, fills a
// history with them, takes a snapshot and refreshes the parser. Tests then go one of two ways:
// row() decodes a snapshot record by its label, while getRow, find and saveText work on the
// parser's index, which the kind filter narrows. A label's position in the loaded records doubles
// as its snapshot index and its "#" cell, so all three orders must agree. The later tests need no
// fixture: they check the window's width and search helpers, then histories filled or owned by
// other threads.
class CommandHistoryParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture = history_fixture::load();
    history_fixture::fill(history, fixture.records);
    snapshot = history.snapshot();
    parser.refresh();
  }
  // The labelled record as the parser decodes it now.
  CommandHistoryRow row(const std::string& label) const { return parser.decodeRecord(snapshot, fixture.at(label)); }
  // The "#" cell of row n of the index.
  std::string numberOfRow(std::size_t n) const {
    // The cell holds the record's snapshot number, which differs from n as soon as a kind is
    // hidden. The "no row" text makes a position past the end fail a comparison readably instead
    // of reading an empty cell list.
    CommandHistoryRow out;
    return parser.getRow(n, out) ? out.cells[0] : "no row";
  }
  // Only the kinds given are shown.
  void showOnly(std::initializer_list<HistoryRecordKind> kinds) {
    // Kinds 0 to 2 are switched off first, so a choice from an earlier call in the same test does
    // not linger.
    for (std::uint32_t k = 0; k < 3; ++k) parser.setKindEnabled(k, false);
    for (const HistoryRecordKind kind : kinds) parser.setKindEnabled(static_cast<std::uint32_t>(kind), true);
    // The index is rebuilt once, after all the flags are set; the tests read rows through it.
    parser.rebuildIndex();
  }

  history_fixture::Records fixture;
  CCommandHistory history;
  std::vector<CommandHistoryRecord> snapshot;
  // Declared after history because it keeps a pointer to it: members are built in this order and
  // destroyed in reverse, so the history exists for the parser's whole life.
  CCommandHistoryParser parser{&history, history_fixture::kFrequency};
};

// The expected text of one labelled record. The number cell and the two time cells are left out:
// the number follows from the label and the times have a test of their own.
struct DecodeCase {
  const char* label;
  Cells cells;  // cmd, stat, address, length
  // Compared in order, including repeated names: a CDB is expected as one entry per four bytes, so
  // ten bytes give three "CDB" entries, the last holding two bytes.
  Details details;
};

// This and kLongName must stay above kDecodeCases. Strings at namespace scope are constructed in
// order of definition within a file, so a table placed first would copy strings that do not exist
// yet.
const std::string kTwentyZ(20, 'Z');
// Expected in full for "hba.name.long": the driver name call is not cut at the 20 bytes that bound
// the name in the HBA data.
const std::string kLongName(280, 'N');

// clang-format off
const DecodeCase kDecodeCases[] = {
    // Adapter driver calls.
    {"hba.count", {"Get Channel Count", "", "", ""}, {{"Count", "4"}}},
    {"hba.open", {"Open Channel", "", "", ""}, {{"IndexIn", "2"}, {"HandleOut", "1a2b"}}},
    {"hba.close", {"Close Channel", "", "", ""}, {{"Chan", "1a2b"}}},
    {"hba.name", {"Get Driver Name", "", "", ""}, {{"Name", "qyrkernel HBA"}}},
    {"hba.name.long", {"Get Driver Name", "", "", ""}, {{"Name", kLongName}}},
    {"hba.api", {"Get Bridge API", "", "", ""}, {{"API", "ATA Native"}}},
    {"hba.priority", {"Get Driver Priority", "", "", ""}, {{"Major", "4"}, {"Minor", "22136"}, {"Rsvd", "291"}}},
    {"hba.data.sata", {"Get HBA Data", "", "", ""},
     {{"Name", "SATA HBA"}, {"API", "ATA Native"}, {"API Sub", "SATA"}, {"MaxPIO", "4"}, {"MaxDMA", "2"},
      {"MaxUDMA", "6"}, {"MaxSATA", "300"}}},
    {"hba.data.sas", {"Get HBA Data", "", "", ""}, {{"Name", "SAS HBA"}, {"API", "SCSI Passthrough"}, {"API Sub", "SAS"}}},
    {"hba.data.fc", {"Get HBA Data", "", "", ""}, {{"Name", "FC HBA"}, {"API", "SCSI Passthrough"}, {"API Sub", "FC"}}},
    {"hba.data.pata3", {"Get HBA Data", "", "", ""},
     {{"Name", "PATA 3"}, {"API", "ATA Passthrough"}, {"API Sub", "PATA"}, {"MaxPIO", "3"}, {"MaxDMA", "1"},
      {"MaxUDMA", "Unknown"}}},
    {"hba.data.pata5", {"Get HBA Data", "", "", ""},
     {{"Name", "PATA 5"}, {"API", "ATA Native"}, {"API Sub", "PATA"}, {"MaxPIO", "0"}, {"MaxDMA", "2"}, {"MaxUDMA", "5"}}},
    {"hba.data.pata6", {"Get HBA Data", "", "", ""},
     {{"Name", "PATA 6"}, {"API", "Channel?"}, {"API Sub", "PATA"}, {"MaxPIO", "1"}, {"MaxDMA", "0"}, {"MaxUDMA", "0"}}},
    {"hba.data.scsi", {"Get HBA Data", "", "", ""}, {{"Name", "SCSI 7"}, {"API", "SCSI Native"}, {"API Sub", "SCSI"}}},
    {"hba.data.code12", {"Get HBA Data", "", "", ""}, {{"Name", "Code 12"}, {"API", "Unknown"}}},
    {"hba.data.kind9", {"Get HBA Data", "", "", ""}, {{"Name", "Kind 9"}, {"API", "SCSI Passthrough"}}},
    // The name stops at its 20 bytes, before the bridge API word that follows it.
    {"hba.data.longname", {"Get HBA Data", "", "", ""}, {{"Name", kTwentyZ}, {"API", "SCSI Passthrough"}, {"API Sub", "SAS"}}},
    {"hba.op9", {"", "", "", ""}, {}},
    // PCI, MMIO, port I/O.
    {"hba.pci.read", {"PCI Read ROM", "", "", ""}, {{"Offset", "64"}, {"Length", "4"}}},
    {"hba.pci.write", {"PCI Write DWord", "", "", ""}, {{"Offset", "16"}, {"Length", "4"}}},
    {"hba.pci.cardattr", {"PCI Read PC Card Attribute", "", "", ""}, {{"Offset", "8"}, {"Length", "2"}}},
    {"hba.pci.odd", {"PCI ", "", "", ""}, {{"Offset", "1"}, {"Length", "1"}}},
    {"hba.pci.unnamed", {"PCI Read ", "", "", ""}, {{"Offset", "0"}, {"Length", "0"}}},
    {"hba.mmio", {"MMIO Write Word", "", "", ""}, {{"Offset", "64"}, {"BarOffset", "8192"}, {"Length", "2"}}},
    {"hba.port", {"Port I/O", "", "", ""}, {}},
    {"hba.sub9", {"", "", "", ""}, {}},
    // Channel calls: every number hex once the handle was written.
    {"chan.maxdev", {"Get Max Device Count", "", "", ""}, {{"HandleIn", "3c"}, {"CountOut", "10"}}},
    {"chan.open", {"Open Target", "", "", ""}, {{"HandleIn", "3c"}, {"Index", "b"}, {"HandleOut", "77"}}},
    {"chan.open2", {"Open Target", "", "", ""}, {{"HandleIn", "3c"}}},
    {"chan.type", {"Get Channel Type", "", "", ""}, {{"HandleIn", "3c"}, {"Type", "SATA"}}},
    {"chan.type12", {"Get Channel Type", "", "", ""}, {{"HandleIn", "3c"}, {"Type", "c"}}},
    {"chan.sets", {"Get Supported Command Sets", "", "", ""},
     {{"HandleIn", "3c"}, {"ATA", "1"}, {"SCSI", "2"}, {"i1394", "4"}, {"USB", "3"}, {"Flash", "1f"}}},
    {"chan.tag", {"Get Max Tag Number", "", "", ""}, {{"HandleIn", "3c"}, {"NumberOut", "ffffffff"}}},
    {"chan.op3", {"", "", "", ""}, {}},
    // Channel mode calls.
    {"mode.max", {"Get Channel Max Mode", "", "", ""}, {{"HandleIn", "51"}, {"UDMA", "5"}}},
    {"mode.get", {"Get Channel Mode", "", "", ""}, {{"HandleIn", "51"}, {"PIO", "4"}}},
    {"mode.set.multi", {"Set Channel Mode", "", "", ""}, {{"HandleIn", "51"}, {"Multi", "10"}}},
    {"mode.set.mwdma", {"Set Channel Mode", "", "", ""}, {{"HandleIn", "51"}, {"MWDMA", "Unknown"}}},
    {"mode.kind0", {"Get Channel Max Mode", "", "", ""}, {{"HandleIn", "51"}, {"0", "1f"}}},
    {"mode.softreset", {"Soft Reset", "", "", ""}, {{"HandleIn", "51"}, {"AssertTime", "5"}, {"PollDly", "7d0"}, {"PollInt", "1"}}},
    {"mode.hardreset", {"Hard Reset", "", "", ""}, {{"HandleIn", "51"}, {"AssertTime", "19"}, {"PollDly", "7d0"}, {"PollInt", "1"}}},
    {"mode.satawrite", {"SATA Write Register", "", "", ""}, {{"HandleIn", "51"}, {"Reg", "fffffffe"}, {"Value", "300"}}},
    {"mode.sataread", {"SATA Read Register", "", "", ""}, {{"HandleIn", "51"}, {"Reg", "2"}, {"Value", "123"}}},
    {"mode.satamode", {"SATA Get Mode", "", "", ""}, {{"HandleIn", "51"}, {"Mode", "150"}}},
    {"mode.comreset", {"Com Reset", "", "", ""}, {{"HandleIn", "51"}}},
    {"mode.ready", {"SATA Port Ready Check", "", "", ""}, {{"HandleIn", "51"}, {"Ready?", "Yes"}}},
    {"mode.notready", {"SATA Port Ready Check", "", "", ""}, {{"HandleIn", "51"}, {"Ready?", "No"}}},
    {"mode.op12", {"", "", "", ""}, {{"HandleIn", "51"}}},
    // ATA target calls and task files.
    {"ata.lba28", {"RDMA RETRY (c8)", "50", "563412", "8"},
     {{"FeatIn", "00"}, {"SCntIn", "08"}, {"SNumIn", "12"}, {"CyLoIn", "34"}, {"CyHiIn", "56"}, {"SDHIn", "e0"},
      {"ErOut", "00"}, {"SCntOut", "00"}, {"SNumOut", "19"}, {"CyLoOut", "34"}, {"CyHiOut", "56"}, {"SDHOut", "e0"}}},
    {"ata.chs", {"READ RETRY (20)", "51", "5634 / 1 / 12", "1"},
     {{"FeatIn", "00"}, {"SCntIn", "01"}, {"SNumIn", "12"}, {"CyLoIn", "34"}, {"CyHiIn", "56"}, {"SDHIn", "a1"},
      {"ErOut", "04"}, {"SCntOut", "00"}, {"SNumOut", "00"}, {"CyLoOut", "00"}, {"CyHiOut", "00"}, {"SDHOut", "a1"}}},
    {"ata.lba48", {"RDMA EXT (25)", "50", "60504030201", "100"},
     {{"FeatIn", "0000"}, {"SCntIn", "0100"}, {"SNumIn", "0401"}, {"CyLoIn", "0502"}, {"CyHiIn", "0603"},
      {"SDHIn", "40"}, {"ErOut", "0000"}, {"SCntOut", "0000"}, {"SNumOut", "04ff"}, {"CyLoOut", "0000"},
      {"CyHiOut", "0000"}, {"SDHOut", "40"}}},
    {"ata.nontfr", {"Non TFR", "", "", ""},
     {{"FeatIn", "00"}, {"SCntIn", "00"}, {"SNumIn", "00"}, {"CyLoIn", "00"}, {"CyHiIn", "00"}, {"SDHIn", "00"},
      {"ErOut", "00"}, {"SCntOut", "00"}, {"SNumOut", "00"}, {"CyLoOut", "00"}, {"CyHiOut", "00"}, {"SDHOut", "00"}}},
    {"ata.form7", {"", "", "", ""},
     {{"FeatIn", "03"}, {"SCntIn", "00"}, {"SNumIn", "00"}, {"CyLoIn", "00"}, {"CyHiIn", "00"}, {"SDHIn", "00"},
      {"ErOut", "00"}, {"SCntOut", "00"}, {"SNumOut", "00"}, {"CyLoOut", "00"}, {"CyHiOut", "00"}, {"SDHOut", "00"}}},
    {"ata.getmode", {"Get Target Mode", "", "", ""}, {{"MWDMA", "2"}}},
    {"ata.setmode.multi", {"Set Target Mode", "", "", ""}, {{"Multi", "16"}}},
    {"ata.setmode.kind0", {"Set Target Mode", "", "", ""}, {{"0", "1f"}}},
    {"ata.gettfrs", {"GetLastTfrs", "", "", ""}, {}},
    {"ata.bist", {"SATA BIST FIS", "", "", ""}, {{"Func", "10"}, {"Pat", "aa"}}},
    {"ata.present", {"Check Device Present", "", "", ""}, {{"Ready?", "Yes"}}},
    {"ata.op9", {"Unknown command", "", "", ""}, {}},
    // SCSI CDBs of 6, 10, 12 and 16 bytes with 0, 12 and 18 sense bytes.
    {"scsi.inquiry6", {"INQUIRY (12)", "0", "0", "24"}, {{"CDB", "12 00 00 00 "}, {"CDB", "24 00 "}, {"No Sense Data", ""}}},
    {"scsi.read10", {"READ10 (28)", "2", "123456", "8"},
     {{"CDB", "28 00 00 12 "}, {"CDB", "34 56 00 00 "}, {"CDB", "08 00 "},
      {"Sense", "70 00 03 00 "}, {"Sense", "00 00 00 0a "}, {"Sense", "00 00 00 00 "}}},
    {"scsi.write12", {"WRITE12 (aa)", "0", "1000", "20"},
     {{"CDB", "aa 00 00 00 "}, {"CDB", "10 00 00 00 "}, {"CDB", "00 20 00 00 "}, {"No Sense Data", ""}}},
    {"scsi.read16", {"READ16 (88)", "2", "100000000", "80"},
     {{"CDB", "88 00 00 00 "}, {"CDB", "00 01 00 00 "}, {"CDB", "00 00 00 00 "}, {"CDB", "00 80 00 00 "},
      {"Sense", "70 00 03 00 "}, {"Sense", "00 00 00 0a "}, {"Sense", "00 00 00 00 "}}},
    {"scsi.unknownop", {"UNKNOWN CMD (02)", "0", "0", "0"}, {{"CDB", "02 00 00 00 "}, {"CDB", "00 00 "}, {"No Sense Data", ""}}},
    {"scsi.op5", {"Unknown command", "", "", ""}, {}},
    // Kinds and subkinds without a table.
    {"target.sub4", {"", "", "", ""}, {}},
    {"kind7", {"", "", "", ""}, {}},
};
// clang-format on

TEST_F(CommandHistoryParserTest, EveryRecordDecodesToItsCellsAndDetails) {
  // Stops the test before any label is used as a snapshot index, since a missing record would
  // shift the ones after it or put an index out of range.
  ASSERT_EQ(snapshot.size(), fixture.records.size());
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.label);
    const CommandHistoryRow decoded = row(c.label);
    // Has to be fatal: the iterators below reach up to begin() + 5.
    ASSERT_EQ(decoded.cells.size(), 7u);
    EXPECT_EQ(decoded.cells[0], std::to_string(fixture.at(c.label)));
    // Columns 1 to 4 only. For "ata.lba48" the address joins the high bytes 06 05 04 and the low
    // bytes 03 02 01 of the three two-byte registers, giving 60504030201 without the leading zero.
    // For "ata.chs" the same registers give cylinder 5634, head 1 from the low digit of a1, and
    // sector 12.
    EXPECT_EQ(Cells(decoded.cells.begin() + 1, decoded.cells.begin() + 5), c.cells);
    EXPECT_EQ(decoded.details, c.details);
    // The kind is passed through as recorded, even the 7 that has no table.
    EXPECT_EQ(decoded.kind, fixture.records[fixture.at(c.label)].requestKind);
  }
}

// The decode table depends on this rule: after a handle has been written, an expected "7d0" reads
// 2000 and "19" reads 25, while a number written before the handle stays decimal, as IndexIn does
// in "hba.open".
TEST(HistoryText, OnceAValueWasWrittenInHexEveryLaterNumberIsHex) {
  HistoryText text;
  EXPECT_EQ(text.number(26), "26");
  EXPECT_EQ(text.signedNumber(-2), "-2");
  // This call makes the switch, so the order of the calls is the test: 26 is "26" above it and
  // "1a" below it.
  EXPECT_EQ(text.hex2(0x0A), "0a");
  EXPECT_EQ(text.number(26), "1a");
  // A negative number turns into its 32-bit two's complement pattern once the text is in hex.
  EXPECT_EQ(text.signedNumber(-2), "fffffffe");
  // A value wider than 32 bits keeps all its digits.
  EXPECT_EQ(text.hex(0x100000000), "100000000");
  HistoryText fresh;
  EXPECT_EQ(fresh.number(26), "26") << "nothing carries over to the next record";
}

TEST_F(CommandHistoryParserTest, TimesAtAFixedFrequencyWithASignedIdleTimeAndNoneForTheOldest) {
  EXPECT_EQ(row("scsi.read10").cells[6], "0.052300");
  // The idle time is the gap between the end of the next older record and the submission of this
  // one, so it needs the neighbour in the snapshot and not just the record itself.
  EXPECT_EQ(row("scsi.read10").cells[5], "0.400000");
  EXPECT_EQ(row("scsi.inquiry6").cells[6], "1.250000");
  EXPECT_EQ(row("hba.data.sata").cells[5], "3.000000");
  EXPECT_EQ(row("hba.count").cells[6], "0.020000");
  // Submitted before the older request's command time had passed.
  EXPECT_EQ(row("ata.chs").cells[5], "-0.010000");
  // No older record exists to measure from, so the cell is blank rather than zero; a search can
  // then tell it from a real idle time of 0.
  EXPECT_EQ(row("hba.oldest").cells[5], "");
  // Ties the label to the last position, because the snapshot runs from newest to oldest.
  EXPECT_EQ(fixture.at("hba.oldest"), fixture.records.size() - 1);
  // Written as i + 1 < size so that the oldest record is left out and an empty snapshot does not
  // wrap below zero.
  for (std::size_t i = 0; i + 1 < snapshot.size(); ++i)
    EXPECT_FALSE(parser.decodeRecord(snapshot, i).cells[5].empty()) << "record " << i;
  const CCommandHistoryParser slow(&history, history_fixture::kFrequency / 1000);
  // The same tick count over a thousandth of the frequency is a thousand times longer: 0.0523
  // becomes 52.3.
  EXPECT_EQ(slow.decodeRecord(snapshot, fixture.at("scsi.read10")).cells[6], "52.300000") << "the frequency decides";
}

TEST_F(CommandHistoryParserTest, ColumnsAndCompactMode) {
  std::vector<CommandHistoryColumn> columns;
  ASSERT_TRUE(parser.getColumns(columns));
  ASSERT_EQ(columns.size(), 7u);
  // Title, width in characters, whether the column stretches, and its weight. The weight of a
  // fixed column is not compared, so the zeros there are only fillers.
  const std::vector<std::tuple<std::string, int, bool, int>> expected = {
      {"#", 2, false, 0},       {"cmd", 3, true, 3},       {"stat", 4, false, 0}, {"address", 9, true, 2},
      {"length", 8, false, 0},  {"idle mS", 10, false, 0}, {"cmd mS", 10, false, 0}};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(columns[i].title, std::get<0>(expected[i]));
    EXPECT_EQ(columns[i].width, std::get<1>(expected[i])) << columns[i].title;
    EXPECT_EQ(columns[i].stretch, std::get<2>(expected[i])) << columns[i].title;
    if (columns[i].stretch) {
      EXPECT_EQ(columns[i].weight, std::get<3>(expected[i]));
    }
  }
  EXPECT_EQ(parser.typeCodes(), (std::vector<ScriptTypeCode>{5, 14, 5, 9, 7, 10, 10}));

  // Only the second width, that of cmd, differs between the two calls: 13 characters keep the full
  // names and 12 switch to compact mode.
  parser.fitColumnWidths({2, 13, 4, 9, 8, 10, 10});
  EXPECT_FALSE(parser.compact());
  parser.fitColumnWidths({2, 12, 4, 9, 8, 10, 10});
  EXPECT_TRUE(parser.compact());
  // The code for cmd changes from 14 to 3 with the mode, and at once, unlike the decoded rows. The
  // search at the end of this test relies on the new code.
  EXPECT_EQ(parser.typeCodes()[1], 3u);
  CommandHistoryRow first;
  ASSERT_TRUE(parser.getRow(0, first));
  EXPECT_EQ(first.cells[1], "READ10 (28)") << "rows decoded before keep their names until the next refresh";
  // Decodes the rows again, now with bare opcodes.
  parser.refresh();
  ASSERT_TRUE(parser.getRow(0, first));
  EXPECT_EQ(first.cells[1], "28");
  EXPECT_EQ(row("ata.lba28").cells[1], "c8");
  // Names that carry no opcode, such as those of adapter calls, stay whole even in compact mode.
  EXPECT_EQ(row("hba.count").cells[1], "Get Channel Count") << "only opcodes become bare";
  std::size_t found = 99;
  ASSERT_TRUE(parser.find(0, 1, SearchMode::Is, "c8", found));
  EXPECT_EQ(numberOfRow(found), std::to_string(fixture.at("ata.lba28"))) << "compared as a number now";
}

TEST(CommandHistoryParser, AnEmptyHistoryHasNoRowsAndANarrowNumberColumn) {
  CCommandHistory history;
  CCommandHistoryParser parser(&history, history_fixture::kFrequency);
  parser.refresh();
  EXPECT_EQ(parser.rowCount(), 0u);
  std::vector<CommandHistoryColumn> columns;
  parser.getColumns(columns);
  // Zero rows still leave the number column one character wide.
  EXPECT_EQ(columns[0].width, 1);
  // Filled with old content on purpose, to show that a failed getRow empties the row instead of
  // leaving the last one in it.
  CommandHistoryRow row{{"stale"}, {{"a", "b"}}, 2};
  EXPECT_FALSE(parser.getRow(0, row));
  EXPECT_TRUE(row.cells.empty());
  EXPECT_TRUE(row.details.empty());
  std::size_t found = 7;
  // An empty text is contained in every cell, so only the lack of rows can make this search fail.
  EXPECT_FALSE(parser.find(0, -1, SearchMode::Contains, "", found));
  EXPECT_EQ(found, 7u);

  // Ten rows need two digits.
  const history_fixture::Records fixture = history_fixture::load();
  // The one record of kind 7 sits at position 22, so all ten of these become rows.
  history_fixture::fill(history, {fixture.records.begin(), fixture.records.begin() + 10});
  parser.refresh();
  parser.getColumns(columns);
  // The width follows the count, not the highest number shown: rows 0 to 9 alone would fit in one
  // digit.
  EXPECT_EQ(columns[0].width, 2);
  // A history of its own, since the first one already holds ten records.
  CCommandHistory nine;
  history_fixture::fill(nine, {fixture.records.begin(), fixture.records.begin() + 9});
  CCommandHistoryParser small(&nine, history_fixture::kFrequency);
  small.refresh();
  small.getColumns(columns);
  EXPECT_EQ(columns[0].width, 1);
}

TEST_F(CommandHistoryParserTest, TheKindFilterKeepsSnapshotNumbersAndNeverShowsOtherKinds) {
  showOnly({HistoryRecordKind::Target});
  std::vector<std::string> numbers;
  CommandHistoryRow r;
  // getRow's false past the last row ends the loop, so it visits exactly the rows of the filtered
  // index.
  for (std::size_t n = 0; parser.getRow(n, r); ++n) {
    EXPECT_EQ(r.kind, 2u);
    numbers.push_back(r.cells[0]);
  }
  // Fatal, because the four lines below index into the list.
  ASSERT_GE(numbers.size(), 4u);
  EXPECT_EQ(numbers[0], "0");
  EXPECT_EQ(numbers[1], "2") << "the HBA row 1 is hidden, its number is not reused";
  EXPECT_EQ(numbers[2], "3");
  EXPECT_EQ(numbers[3], "6");
  showOnly({HistoryRecordKind::Hba, HistoryRecordKind::Channel, HistoryRecordKind::Target});
  EXPECT_EQ(parser.rowCount(), fixture.records.size() - 1) << "kind 7 is never shown";
  // From this row on, positions trail the record numbers by one, because the hidden record still
  // uses up its number.
  EXPECT_EQ(numberOfRow(22), "23") << "record 22 is of kind 7";
  // Kind 7 lies outside the three known kinds; enabling it changes nothing, even after a rebuild.
  parser.setKindEnabled(7, true);
  parser.rebuildIndex();
  EXPECT_EQ(parser.rowCount(), fixture.records.size() - 1);
}

// One search and its outcome. The row is named by label instead of by position, which keeps the
// table readable when records move; the numeric starts still depend on the number of rows.
struct FindCase {
  const char* what;
  // The first row examined, counted in the index: a start of 67 can still find the last of 68
  // rows, while 68 finds nothing.
  std::size_t start;
  // -1 searches all columns. A column beyond the seven cells matches nothing, even for an empty
  // text.
  int column;
  SearchMode mode;
  const char* text;
  const char* foundLabel;  // null: not found
};

TEST_F(CommandHistoryParserTest, FindComparesEachColumnByItsType) {
  // Each expected label is the first match at or after the start. Read as hex, the number cell
  // "10" is 16 and so already lies above "a". Blank cells depend on the column's type: the empty
  // cmd of "ata.form7" sorts below "B" as text, while the oldest row's blank idle time is no
  // number and is not below 1000.
  const FindCase cases[] = {
      // "#" is read as hex: "a" is ten, and "10" is sixteen.
      {"# above a", 0, 0, SearchMode::GreaterThan, "a", "ata.form7"},
      {"# is 0x", 0, 0, SearchMode::Is, "0x3", "ata.lba28"},
      {"# no number", 0, 0, SearchMode::GreaterThan, "zz", nullptr},
      // cmd as text.
      {"cmd is", 0, 1, SearchMode::Is, "INQUIRY (12)", "scsi.inquiry6"},
      {"cmd contains", 1, 1, SearchMode::Contains, "READ", "scsi.read16"},
      {"cmd below B", 0, 1, SearchMode::LessThan, "B", "ata.form7"},
      {"cmd above Un", 0, 1, SearchMode::GreaterThan, "Un", "ata.op9"},
      {"stat is 50", 0, 2, SearchMode::Is, "50", "ata.lba28"},
      {"address is", 0, 3, SearchMode::Is, "60504030201", "ata.lba48"},
      {"address 64-bit above", 0, 3, SearchMode::GreaterThan, "ffffffff", "scsi.read16"},
      {"length above ff", 0, 4, SearchMode::GreaterThan, "ff", "ata.lba48"},
      // idle mS as a real number.
      {"idle above 1.5", 0, 5, SearchMode::GreaterThan, "1.5", "hba.data.sata"},
      {"idle above 1.5 later", 5, 5, SearchMode::GreaterThan, "1.5", "scsi.read16"},
      {"idle below 0", 0, 5, SearchMode::LessThan, "0", "ata.chs"},
      {"idle is", 0, 5, SearchMode::Is, "0.4", "scsi.read10"},
      {"empty idle is no number", 67, 5, SearchMode::LessThan, "1000", nullptr},
      {"idle no number", 0, 5, SearchMode::GreaterThan, "x", nullptr},
      {"cmd mS contains", 0, 6, SearchMode::Contains, "052", "scsi.read10"},
      // All columns; details are not searched.
      {"all is", 0, -1, SearchMode::Is, "Port I/O", "hba.port"},
      {"all contains detail only", 0, -1, SearchMode::Contains, "qyrkernel", nullptr},
      {"start at the last row", 67, -1, SearchMode::Contains, "", "hba.oldest"},
      {"start past the end", 68, -1, SearchMode::Contains, "", nullptr},
      {"start far past the end", 1000, -1, SearchMode::Contains, "", nullptr},
      {"column past the cells", 0, 9, SearchMode::Contains, "", nullptr},
  };
  // The starts 67 and 68 in the table mean "last row" and "one past it" only while this count
  // holds, so adding a record to the fixture means changing them too.
  ASSERT_EQ(parser.rowCount(), 68u) << "every record but the one of kind 7";
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A value no search over 68 rows can return, so an untouched result can be told from a match.
    std::size_t found = 4242;
    const bool result = parser.find(c.start, c.column, c.mode, c.text, found);
    if (c.foundLabel == nullptr) {
      EXPECT_FALSE(result);
      EXPECT_EQ(found, 4242u) << "the found row is not set";
    } else {
      EXPECT_TRUE(result);
      EXPECT_EQ(numberOfRow(found), std::to_string(fixture.at(c.foundLabel)));
    }
  }
}

TEST_F(CommandHistoryParserTest, FindAnswersPositionsInTheIndex) {
  showOnly({HistoryRecordKind::Target});
  std::size_t found = 0;
  ASSERT_TRUE(parser.find(0, 5, SearchMode::GreaterThan, "1.5", found));
  EXPECT_EQ(numberOfRow(found), std::to_string(fixture.at("scsi.read16"))) << "the hidden HBA row is skipped";
  // The position in the filtered index, not the record number: the target records begin 0, 2, 3,
  // 6, so the record numbered 6 is row 3.
  EXPECT_EQ(found, 3u);
}

TEST_F(CommandHistoryParserTest, SaveTextWritesTheIndexAsTabbedLines) {
  const zkvtest::ScratchFolder folder("zkv-history-save");
  const std::filesystem::path file = folder / "history.txt";
  std::string reason;
  ASSERT_TRUE(parser.saveText(file.string(), 0, &reason)) << reason;
  // The whole dump is compared byte for byte, so a change to any cell or detail format also
  // changes the stored file.
  EXPECT_EQ(history_fixture::readFile(file.string()), history_fixture::readFile(history_fixture::goldenPath("history_all.txt")));

  showOnly({HistoryRecordKind::Channel});
  // Written over the longer dump from above; finding the channel row on the first line shows that
  // the old content is replaced and not appended to.
  ASSERT_TRUE(parser.saveText(file.string(), 0));
  const std::string channels = history_fixture::readFile(file.string());
  // Blank cells keep their tabs: four in a row after the name stand for empty stat, address and
  // length, so the times stay in their columns. Details follow as "name: value", one tab before
  // each.
  EXPECT_EQ(channels.substr(0, channels.find('\n')),
            "5\tGet Max Device Count\t\t\t\t0.100000\t0.020000\tHandleIn: 3c\tCountOut: 10");
  // Removed first, so that the file's absence after the refused save proves that nothing was
  // written.
  std::filesystem::remove(file);

  EXPECT_FALSE(parser.saveText(file.string(), 1, &reason));
  EXPECT_FALSE(std::filesystem::exists(file)) << "any other flag writes nothing";
}

TEST_F(CommandHistoryParserTest, SaveTextReportsFilesThatCannotBeOpenedOrWritten) {
  std::string reason;
  EXPECT_FALSE(parser.saveText(std::filesystem::temp_directory_path().string(), 0, &reason));
  // The texts are the system's own error messages as Linux words them; another C library may
  // phrase them differently.
  EXPECT_EQ(reason, "Is a directory");
  EXPECT_FALSE(parser.saveText("/nonexistent-folder/history.txt", 0, &reason));
  EXPECT_EQ(reason, "No such file or directory");
  // This device opens normally and fails when data is written, which covers errors after a
  // successful open, including those a buffered stream reports only on flushing. Systems without
  // it skip the check.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_FALSE(parser.saveText("/dev/full", 0, &reason));
    EXPECT_EQ(reason, "No space left on device");
  }
}

// ---- the window's plain arithmetic ---------------------------------------------------

TEST(CommandHistoryLayout, TheStretchColumnsShareTheRoomByWeight) {
  // Having no rows makes the number column one character wide, which gives the 9 pixels (6 + 3) at
  // the front of the expected lists.
  CCommandHistory empty;
  CCommandHistoryParser parser(&empty);
  std::vector<CommandHistoryColumn> columns;
  parser.getColumns(columns);  // 1, 3, 4, 9, 8, 10, 10 characters
  // 45 characters of 6 pixels + 3 each: 291; 520 - 291 = 229 to share, 3/5 and 2/5.
  EXPECT_EQ(command_history::shareColumnWidths(columns, 6, 600),
            (std::vector<int>{9, 21 + 137, 27, 57 + 91, 51, 63, 63}));
  // The 3 extra pixels per column do not add a character: 9 pixels are 1 character, 158 are 26 and
  // 148 are 24.
  EXPECT_EQ(command_history::widthsInCharacters({9, 158, 27, 148, 51, 63, 63}, 6),
            (std::vector<int>{1, 26, 4, 24, 8, 10, 10}));
  // No room to share: the widths stay.
  EXPECT_EQ(command_history::shareColumnWidths(columns, 6, 300), (std::vector<int>{9, 21, 27, 57, 51, 63, 63}));
  // The exact limit: 371 - 80 = 291, just what the columns take, leaving 0 to share.
  EXPECT_EQ(command_history::shareColumnWidths(columns, 6, 371), (std::vector<int>{9, 21, 27, 57, 51, 63, 63}));
  // A small window leaves cmd narrow enough for compact mode.
  const std::vector<int> narrow =
      command_history::widthsInCharacters(command_history::shareColumnWidths(columns, 6, 400), 6);
  // At 400 there are 320 - 291 = 29 pixels to share. cmd gets 17 of them, which makes 38 pixels or
  // 6 characters.
  EXPECT_LT(narrow[1], CCommandHistoryParser::kCompactBelow);
  EXPECT_EQ(command_history::widthsInCharacters({10}, 0), std::vector<int>{10}) << "no division by zero";
}

TEST(CommandHistoryLayout, SearchModesChoicesAndDetailPlaces) {
  using command_history::searchModeOf;
  EXPECT_EQ(searchModeOf("is greater than"), SearchMode::GreaterThan);
  EXPECT_EQ(searchModeOf("is less than"), SearchMode::LessThan);
  EXPECT_EQ(searchModeOf("is"), SearchMode::Is);
  EXPECT_EQ(searchModeOf("contains"), SearchMode::Contains);
  EXPECT_EQ(searchModeOf(""), SearchMode::Contains);
  // The match is exact and case-sensitive; any text that is not one of the known phrases falls
  // back to Contains.
  EXPECT_EQ(searchModeOf("Is"), SearchMode::Contains);

  const std::vector<std::string> choices = {"ALL", "#", "cmd", "stat", "address", "length", "idle mS", "cmd mS"};
  // The answer is the position in the list less one, so it can be passed to find as its column:
  // "ALL" becomes the -1 that searches all columns.
  EXPECT_EQ(command_history::columnChoiceIndex(choices, "ALL"), -1);
  EXPECT_EQ(command_history::columnChoiceIndex(choices, "#"), 0);
  EXPECT_EQ(command_history::columnChoiceIndex(choices, "cmd mS"), 6);
  EXPECT_EQ(command_history::columnChoiceIndex(choices, ""), -1);
  // An unknown choice widens the search to all columns instead of failing.
  EXPECT_EQ(command_history::columnChoiceIndex(choices, "nothing"), -1);

  // Four name and value pairs share a grid row. Detail 6 is in row 6 / 4 = 1 as pair 6 % 4 = 2, so
  // its name is in column 4 and its value in column 5.
  const auto place = [](std::size_t k) {
    const command_history::DetailPlace p = command_history::detailPlace(k);
    return std::tuple(p.row, p.nameColumn, p.valueColumn);
  };
  EXPECT_EQ(place(0), std::tuple(0, 0, 1));
  EXPECT_EQ(place(3), std::tuple(0, 6, 7));
  EXPECT_EQ(place(4), std::tuple(1, 0, 1));
  EXPECT_EQ(place(6), std::tuple(1, 4, 5));
  EXPECT_EQ(place(12), std::tuple(3, 0, 1));
}

// ---- the real path -----------------------------------------------------------------

TEST(CommandHistoryRealPath, RequestsToTheSimulatedDiskDecodeNewestFirst) {
  transporttest::ScopedLab lab(R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "name": "HBA", "drives": [
      {"type": "scsi", "target": 3, "product": "DISK", "blocks": 65536}]}]})");
  // Declared outside the worker so that this reference keeps the history alive after the thread
  // has ended.
  RefCountPtrNoCreate<CCommandHistory> threadHistory;
  // Neither result starts at 0, so a worker that returns early because open failed is caught by
  // the checks after the join.
  std::uint32_t readResult = 99;
  std::uint32_t inquiryResult = 99;
  std::thread worker([&] {
    // The transport records into the history of the thread that made it.
    threadHistory = RefCountPtr<CCommandHistory>();
    auto descriptor = transporttest::targetDescriptor(lab.path(0, 0));
    QyrDIF::CScsiPassThrough target(*descriptor);
    if (target.open(0) != 0) return;
    std::vector<std::uint8_t> data(4096), sense(252), cdb(32);
    QyrDIF::ScsiLbaCommandRecord read;
    read.dataBuffer = data;
    read.dataAllocation = static_cast<std::uint32_t>(data.size());
    read.senseBuffer = sense;
    read.senseAllocation = static_cast<std::uint32_t>(sense.size());
    read.cdbCopyOut = cdb;
    read.cdbCopyOutAllocation = static_cast<std::uint32_t>(cdb.size());
    read.lba = 0x1234;
    read.blockCount = 3;
    read.transferLength = 3 * 512;
    readResult = target.read10(read, false, false, false);
    // Takes over the buffers set for the read; only the transfer length changes. Its 36 bytes
    // appear as "24" in the length cell, which is in hex.
    QyrDIF::ScsiCommandRecord inquiry = read;
    inquiry.transferLength = 36;
    inquiryResult = target.inquiry(inquiry, 0, false);
  });
  // Must come before the results and the history are read: the join is what makes the worker's
  // writes visible to this thread.
  worker.join();
  ASSERT_EQ(readResult, 0u);
  ASSERT_EQ(inquiryResult, 0u);
  // Fatal, because the parser is given the raw pointer next.
  ASSERT_TRUE(threadHistory);

  CCommandHistoryParser parser(threadHistory.get(), history_fixture::kFrequency);
  parser.refresh();
  ASSERT_GE(parser.rowCount(), 2u);
  CommandHistoryRow newest;
  CommandHistoryRow before;
  ASSERT_TRUE(parser.getRow(0, newest));
  ASSERT_TRUE(parser.getRow(1, before));
  EXPECT_EQ(newest.kind, 2u);
  // The inquiry was sent last and therefore has number 0; the read before it is number 1.
  EXPECT_EQ(Cells(newest.cells.begin(), newest.cells.begin() + 5), (Cells{"0", "INQUIRY (12)", "0", "0", "24"}));
  EXPECT_EQ(Cells(before.cells.begin(), before.cells.begin() + 5), (Cells{"1", "READ10 (28)", "0", "1234", "3"}));
  ASSERT_FALSE(before.details.empty());
  // The first four CDB bytes hold only the upper, zero half of the address; the 12 34 of block
  // 0x1234 falls into the next entry.
  EXPECT_EQ(before.details[0], (CommandHistoryDetail{"CDB", "28 00 00 00 "}));
  EXPECT_EQ(before.details.back(), (CommandHistoryDetail{"No Sense Data", ""}));
  EXPECT_EQ(parser.rowCount(), 2u) << "opening sends nothing";
  // The fixture's frequency is not tied to the real counter, so the time cells are checked for
  // presence only.
  EXPECT_FALSE(newest.cells[5].empty()) << "an older request follows, so it has an idle time";
  EXPECT_TRUE(before.cells[5].empty());
  EXPECT_FALSE(before.cells[6].empty());
}

// ---- the session's history -------------------------------------------------------

TEST(SessionCommandHistory, TheWindowGetsASharedReferenceThatOutlivesTheSession) {
  // Sets the provider before any session starts and clears it on every way out, including a failed
  // ASSERT. Being declared first, it is destroyed after the host.
  struct Provider {
    Provider() { Threadleton::setCommandHistoryProvider(&QyrDIF::threadCommandHistory); }
    ~Provider() { Threadleton::setCommandHistoryProvider(nullptr); }
  } provider;
  // Lives outside the block below, so it still holds its reference when the host is gone.
  RefCountPtrNoCreate<CCommandHistory> history;
  {
    session_test::TestHost host;
    const int id = host.manager->createSession();
    ASSERT_EQ(host.startSession(id), 0);
    ASSERT_TRUE(host.waitIdle(id));
    EXPECT_FALSE(host.manager->commandHistory(id + 1)) << "no such session";
    history = host.manager->commandHistory(id);
    ASSERT_TRUE(history);
    // The default-made pointer on the right yields the history of the calling thread, which must
    // be a different object.
    EXPECT_NE(history.get(), RefCountPtr<CCommandHistory>().get()) << "the worker's own, not this thread's";
    EXPECT_GE(history.useCount(), 3u) << "the thread's registry, the engine and this copy";
    host.manager->stopAllAndClear();
    EXPECT_FALSE(host.manager->commandHistory(id)) << "none once the worker stopped";
  }
  // The workers are joined and their engines gone; the ring is still there to read.
  EXPECT_EQ(history->capacity(), CCommandHistory::kDefaultCapacity);
  // The session ran no requests, so an empty snapshot is the right content and not a sign of a
  // cleared ring.
  EXPECT_TRUE(history->snapshot().empty());
}

}  // namespace
