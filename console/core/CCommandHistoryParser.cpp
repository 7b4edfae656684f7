/*
 * Decodes fixed-size command records into rows of text, then filters, searches and dumps those
 * rows. refresh() fills rows_ from one snapshot and rebuildIndex() lists the positions of the
 * enabled kinds; getRow, find and saveText go through that index, so a filter change shows after
 * the next rebuildIndex(). decodeRecord picks a decoder by the words at the head of a record, and
 * the decoders append cells and details through one shared HistoryText, whose number base carries
 * over between calls. fitColumnWidths sets the compact flag used by later decoding, and getColumns
 * sets the type codes that find compares by.
 */
#include "console/core/CCommandHistoryParser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <locale>
#include <optional>
#include <type_traits>
#include <utility>

#include "QyrDIF/CCdb.h"
#include "QyrDIF/DisplayNames.h"
#include "engine/NumberParsing.h"
#include "engine/Timer.h"
#include "platform/PerformanceCounterSource.h"

// The decoder reads the device framework's records as bytes at fixed offsets.
static_assert(sizeof(CommandHistoryRecord) == 344);
static_assert(offsetof(CommandHistoryRecord, requestKind) == 0);
static_assert(offsetof(CommandHistoryRecord, request) == 4);
static_assert(offsetof(CommandHistoryRecord, reply) == 44);
static_assert(offsetof(CommandHistoryRecord, elapsedTicks) == 328);
static_assert(offsetof(CommandHistoryRecord, submitTime) == 336);
// RecordBytes copies a record with memcpy, which is defined only for a trivially copyable type.
static_assert(std::is_trivially_copyable_v<CommandHistoryRecord>);

namespace {

constexpr std::size_t kRecordBytes = sizeof(CommandHistoryRecord);
// Texts end with the reply part at the latest.
constexpr std::size_t kReplyEnd = 324;

// One record's bytes, read little-endian at record offsets.
class RecordBytes {
 public:
  explicit RecordBytes(const CommandHistoryRecord& record) { std::memcpy(bytes_.data(), &record, kRecordBytes); }

  // An offset past the record reads as 0 instead of failing; read() does the same for words that
  // would cross the end.
  std::uint8_t u8(std::size_t offset) const { return offset < kRecordBytes ? bytes_[offset] : 0; }
  std::uint32_t u32(std::size_t offset) const { return static_cast<std::uint32_t>(read(offset, 4)); }
  std::int32_t i32(std::size_t offset) const { return static_cast<std::int32_t>(u32(offset)); }
  std::uint64_t u64(std::size_t offset) const { return read(offset, 8); }
  // The zero-terminated text at the offset, at most `limit` bytes and never past the
  // reply part.
  std::string text(std::size_t offset, std::size_t limit = kReplyEnd) const {
    // The text stops at the first zero byte, at the limit or at byte 324, whichever comes first.
    // text(44, 20) looks at bytes 44 to 63; text(44) would reach 368 and is cut at 324. Without a
    // zero byte the whole range is returned.
    if (offset >= kReplyEnd) return {};
    const std::size_t end = std::min(kReplyEnd, offset + limit);
    const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto last = std::find(first, bytes_.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0});
    return std::string(first, last);
  }

 private:
  // The size must be 4 or 8, because every size other than 4 copies eight bytes. A read may end
  // exactly at the record's end: 8 bytes at 336 end at 344 and are accepted.
  std::uint64_t read(std::size_t offset, std::size_t size) const {
    if (offset + size > kRecordBytes) return 0;
    std::uint64_t value = 0;
    // Four bytes go through a 32-bit word so that they land in the low half of the value on either
    // byte order.
    if (size == 4) {
      std::uint32_t word = 0;
      std::memcpy(&word, bytes_.data() + offset, 4);
      value = word;
    } else {
      std::memcpy(&value, bytes_.data() + offset, 8);
    }
    // On a big-endian host the bytes 01 02 03 04 load as 0x01020304; the loop takes the lowest
    // byte first and gives 0x04030201, the little-endian reading.
    if constexpr (std::endian::native == std::endian::big) {
      std::uint64_t swapped = 0;
      for (std::size_t i = 0; i < size; ++i) swapped = swapped << 8 | ((value >> (8 * i)) & 0xFF);
      value = swapped;
    }
    return value;
  }

  std::array<std::uint8_t, kRecordBytes> bytes_{};
};

void add(CommandHistoryRow& row, std::string name, std::string value) {
  row.details.push_back({std::move(name), std::move(value)});
}

// Asks the engine's timer first and the platform's counter source second. A result of 0 means that
// neither gave a frequency, and ticksToMilliseconds then answers 0.0.
std::uint64_t processFrequency() {
  if (const std::uint64_t frequency = PerformanceFrequency()) return frequency;
  std::uint64_t frequency = 0;
  if (!platform::performanceCounterSource().counterFrequency(frequency)) return 0;
  return frequency;
}

std::string fixedMilliseconds(double milliseconds) {
  // A stream of its own keeps the time cells free of the hex base the record's HistoryText may
  // have reached. The classic locale fixes the decimal point, so 1.5 becomes "1.500000".
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(6) << milliseconds;
  return out.str();
}

// ---- mode details -------------------------------------------------------------------

// The mode kinds the device framework sends: 1 PIO, 2 multiword DMA, 3 Ultra DMA,
// 4 READ/WRITE MULTIPLE. A kind without a name shows its number in hex.
void addModeDetail(CommandHistoryRow& row, HistoryText& text, std::uint32_t kind, std::uint32_t value) {
  // The value's meaning depends on the kind. For kind 4 just the low byte counts: 0x0110 shows 16,
  // or 10 if the record already wrote a hex number.
  switch (kind) {
    case 1: add(row, "PIO", PioModeName(value)); return;
    case 2: add(row, "MWDMA", MwdmaModeName(value)); return;
    case 3: add(row, "UDMA", UdmaModeName(value)); return;
    case 4: add(row, "Multi", text.number(value & 0xFF)); return;
    default: {
      std::string name = text.hex(kind);
      add(row, std::move(name), text.hex(value));
    }
  }
}

const char* yesNo(std::uint8_t flag) { return flag != 0 ? "Yes" : "No"; }

// ---- adapter records ----------------------------------------------------------------

void addMaxModes(CommandHistoryRow& row, const RecordBytes& r) {
  add(row, "MaxPIO", PioModeName(r.u32(72)));
  add(row, "MaxDMA", MwdmaModeName(r.u32(76)));
  add(row, "MaxUDMA", UdmaModeName(r.u32(80)));
}

// The name field takes bytes 44 to 63, so the limit of 20 keeps the text from running into the API
// word at 64.
void decodeHbaData(const RecordBytes& r, CommandHistoryRow& row) {
  add(row, "Name", r.text(44, 20));
  const std::uint32_t api = r.u32(64);
  add(row, "API", BridgeApiName(static_cast<std::int32_t>(api)));
  switch (r.u32(68)) {
    case 1:
      add(row, "API Sub", "SATA");
      addMaxModes(row, r);
      add(row, "MaxSATA", SataSpeedName(r.u32(84)));
      return;
    case 2: add(row, "API Sub", "SAS"); return;
    case 3: add(row, "API Sub", "FC"); return;
    // With sub-type 0 the family comes from the API number: 3 gives PATA with its maximum modes, 8
    // gives SCSI without modes, and 12 adds no "API Sub" detail.
    case 0:
      if (api == 3 || api == 5 || api == 6) {
        add(row, "API Sub", "PATA");
        addMaxModes(row, r);
      } else if (api == 4 || (api >= 7 && api <= 11) || (api >= 13 && api <= 15)) {
        add(row, "API Sub", "SCSI");
      }
      return;
    default: return;
  }
}

void decodeHbaCall(const RecordBytes& r, HistoryText& text, CommandHistoryRow& row) {
  // The word at 8 selects the call; arguments are read from 12 and results from 44 on. An unknown
  // call adds no cell, and decodeRecord then pads the row with empty ones.
  switch (r.u32(8)) {
    case 0:
      row.cells.emplace_back("Get Channel Count");
      add(row, "Count", text.number(r.u32(44)));
      return;
    case 1: {
      row.cells.emplace_back("Open Channel");
      // The index is formatted before the handle because hex() switches the stream for good: index
      // 10 shows as "10" here, but would show as "a" after the handle.
      std::string index = text.number(r.u32(12));
      add(row, "IndexIn", std::move(index));
      add(row, "HandleOut", text.hex(r.u32(44)));
      return;
    }
    case 2:
      row.cells.emplace_back("Close Channel");
      add(row, "Chan", text.hex(r.u32(12)));
      return;
    case 3:
      row.cells.emplace_back("Get Driver Name");
      add(row, "Name", r.text(44));
      return;
    case 4:
      row.cells.emplace_back("Get Bridge API");
      add(row, "API", BridgeApiName(static_cast<std::int32_t>(r.u32(44))));
      return;
    case 5: {
      row.cells.emplace_back("Get Driver Priority");
      // One word holds three fields: bits 16 to 19 are Major, the low 16 bits Minor and the bits
      // from 20 up Rsvd. 0x00120003 gives 2, 3 and 1.
      const std::uint32_t word = r.u32(44);
      std::string major = text.number((word >> 16) & 0xF);
      std::string minor = text.number(word & 0xFFFF);
      add(row, "Major", std::move(major));
      add(row, "Minor", std::move(minor));
      add(row, "Rsvd", text.number(word >> 20));
      return;
    }
    case 6:
      row.cells.emplace_back("Get HBA Data");
      decodeHbaData(r, row);
      return;
    default: return;
  }
}

// The names carry their trailing space so that callers can join them directly; an unknown access
// adds nothing, not even a gap.
const char* accessName(std::uint32_t access) {
  switch (access) {
    case 0: return "Read ";
    case 1: return "Write ";
    default: return "";
  }
}

const char* pciSpaceName(std::uint32_t space, std::uint32_t configName) {
  switch (space) {
    case 0:
      switch (configName) {
        case 0: return "Config";
        case 1: return "ROM";
        case 2: return "PC Card";
        case 3: return "PC Card Attribute";
        case 4: return "PC Card Config";
        default: return "";
      }
    case 1: return "Byte";
    case 2: return "Word";
    case 3: return "DWord";
    default: return "";
  }
}

const char* widthName(std::uint32_t width) {
  switch (width) {
    case 0: return "Byte";
    case 1: return "Word";
    case 2: return "DWord";
    default: return "";
  }
}

void decodeHba(const RecordBytes& r, HistoryText& text, CommandHistoryRow& row) {
  switch (r.u32(4)) {
    case 0: decodeHbaCall(r, text, row); return;
    case 1: {
      // The cell is joined from three words: access 1 with space 2 gives "PCI Write Word", while
      // access 0 with space 0 and configuration name 1 gives "PCI Read ROM". The word at 16
      // matters for space 0 only.
      row.cells.push_back(std::string("PCI ") + accessName(r.u32(12)) + pciSpaceName(r.u32(8), r.u32(16)));
      std::string offset = text.number(r.u32(20));
      add(row, "Offset", std::move(offset));
      add(row, "Length", text.number(r.u32(24)));
      return;
    }
    case 2: {
      // The words keep their PCI places except the one at 16, which is a number here and is shown
      // as "BarOffset".
      row.cells.push_back(std::string("MMIO ") + accessName(r.u32(12)) + widthName(r.u32(8)));
      std::string offset = text.number(r.u32(20));
      add(row, "Offset", std::move(offset));
      std::string bar = text.number(r.u32(16));
      add(row, "BarOffset", std::move(bar));
      add(row, "Length", text.number(r.u32(24)));
      return;
    }
    case 3: row.cells.emplace_back("Port I/O"); return;
    default: return;
  }
}

// ---- channel records ----------------------------------------------------------------

const char* channelTypeName(std::uint32_t type) {
  static constexpr const char* kNames[] = {"PATA", "SATA", "SCSI", "SAS", "USB", "i1394"};
  // A type outside the table gives null, which the caller replaces with the number in hex.
  return type < std::size(kNames) ? kNames[type] : nullptr;
}

void decodeChannelCall(const RecordBytes& r, HistoryText& text, CommandHistoryRow& row) {
  const std::uint32_t op = r.u32(12);
  // The table is indexed by the operation. A null entry returns before any cell or detail is
  // added. Operations 1 and 2 share a name, but 2 gets no details beyond the handle.
  static constexpr const char* kNames[] = {"Get Max Device Count", "Open Target", "Open Target", nullptr,
                                           nullptr, "Get Channel Type", "Get Supported Command Sets",
                                           "Get Max Tag Number"};
  if (op >= std::size(kNames) || kNames[op] == nullptr) return;
  row.cells.emplace_back(kNames[op]);
  // Writing the handle in hex first puts the later numbers of this record in hex as well,
  // including those that go through number(): a count of 16 shows as "10".
  add(row, "HandleIn", text.hex(r.u32(16)));
  switch (op) {
    case 0: add(row, "CountOut", text.number(r.u32(44))); return;
    case 1: {
      std::string index = text.number(r.u32(20));
      add(row, "Index", std::move(index));
      add(row, "HandleOut", text.number(r.u32(44)));
      return;
    }
    case 5: {
      const std::uint32_t type = r.u32(44);
      const char* name = channelTypeName(type);
      add(row, "Type", name != nullptr ? std::string(name) : text.hex(type));
      return;
    }
    case 6: {
      // In this order, though USB comes before i1394 in the reply.
      static constexpr std::pair<const char*, std::size_t> kSets[] = {
          {"ATA", 44}, {"SCSI", 48}, {"i1394", 56}, {"USB", 52}, {"Flash", 60}};
      for (const auto& [name, offset] : kSets) add(row, name, text.number(r.u32(offset)));
      return;
    }
    // The stream is already in hex here, so -1 shows as "ffffffff".
    case 7: add(row, "NumberOut", text.signedNumber(r.i32(44))); return;
    default: return;
  }
}

void decodeChannelMode(const RecordBytes& r, HistoryText& text, CommandHistoryRow& row) {
  // Added before the switch, so an unknown operation still shows its handle beside an empty cmd
  // cell. It also turns the stream to hex for the numbers that follow.
  add(row, "HandleIn", text.hex(r.u32(4)));
  const auto resetTimes = [&] {
    std::string assertTime = text.number(r.u32(16));
    add(row, "AssertTime", std::move(assertTime));
    std::string pollDelay = text.number(r.u32(20));
    add(row, "PollDly", std::move(pollDelay));
    add(row, "PollInt", text.number(r.u32(24)));
  };
  switch (r.u32(12)) {
    case 0:
      row.cells.emplace_back("Get Channel Max Mode");
      addModeDetail(row, text, r.u32(16), r.u32(44));
      return;
    case 1:
      row.cells.emplace_back("Get Channel Mode");
      addModeDetail(row, text, r.u32(16), r.u32(44));
      return;
    case 2:
      row.cells.emplace_back("Set Channel Mode");
      // A set operation takes the mode value from the request at 20; the two get operations take
      // it from the reply at 44. The mode kind is at 16 in all three.
      addModeDetail(row, text, r.u32(16), r.u32(20));
      return;
    case 3:
      row.cells.emplace_back("Soft Reset");
      resetTimes();
      return;
    case 4:
      row.cells.emplace_back("Hard Reset");
      resetTimes();
      return;
    case 5: {
      row.cells.emplace_back("SATA Write Register");
      std::string reg = text.signedNumber(r.i32(16));
      add(row, "Reg", std::move(reg));
      add(row, "Value", text.number(r.u32(20)));
      return;
    }
    case 6: {
      row.cells.emplace_back("SATA Read Register");
      std::string reg = text.signedNumber(r.i32(16));
      add(row, "Reg", std::move(reg));
      add(row, "Value", text.number(r.u32(44)));
      return;
    }
    case 7:
      row.cells.emplace_back("SATA Get Mode");
      add(row, "Mode", SataSpeedName(r.u32(44)));
      return;
    case 8: row.cells.emplace_back("Com Reset"); return;
    case 9:
      row.cells.emplace_back("SATA Port Ready Check");
      add(row, "Ready?", yesNo(r.u8(44)));
      return;
    default: return;
  }
}

void decodeChannel(const RecordBytes& r, HistoryText& text, CommandHistoryRow& row) {
  switch (r.u32(8)) {
    case 0: decodeChannelCall(r, text, row); return;
    case 1: decodeChannelMode(r, text, row); return;
    default: return;
  }
}

// ---- ATA target calls -----------------------------------------------------------------

void decodeAtaCall(const RecordBytes& r, HistoryText& text, CommandHistoryRow& row) {
  // decodeRecord comes here just for a non-zero word at 16; zero means a task file and goes to
  // decodeTaskFile.
  switch (r.u32(16)) {
    case 1:
      row.cells.emplace_back("Get Target Mode");
      addModeDetail(row, text, r.u32(20), r.u32(44));
      return;
    case 2:
      row.cells.emplace_back("Set Target Mode");
      addModeDetail(row, text, r.u32(20), r.u32(24));
      return;
    case 3: row.cells.emplace_back("GetLastTfrs"); return;
    case 4: {
      row.cells.emplace_back("SATA BIST FIS");
      std::string function = text.hex(r.u8(21));
      add(row, "Func", std::move(function));
      add(row, "Pat", text.hex(r.u8(20)));
      return;
    }
    case 5:
      row.cells.emplace_back("Check Device Present");
      add(row, "Ready?", yesNo(r.u8(44)));
      return;
    default: row.cells.emplace_back("Unknown command"); return;
  }
}

// Register offsets in a task-file set.
enum TaskFileRegister : std::size_t {
  kCommand = 0,
  kFeatures = 1,
  kLbaLow = 2,
  kLbaMid = 3,
  kLbaHigh = 4,
  kDevice = 5,
  kLbaLowExt = 6,
  kLbaMidExt = 7,
  kLbaHighExt = 8,
  kFeaturesExt = 9,
  kCount = 10,
  kCountExt = 11,
};

// Both register sets use the same offsets from these bases: 20 for the request and 44 for the
// reply. In the reply, register 0 fills the stat cell and register 1 the "ErOut" detail.
constexpr std::size_t kTaskFileIn = 20;
constexpr std::size_t kTaskFileOut = 44;
// Values of the word at 36. Forms 1 and 2 fill four cells and form 3 fills one; another value adds
// no cell, though the register details are added for any form.
constexpr std::uint32_t kForm28 = 1;
constexpr std::uint32_t kForm48 = 2;
constexpr std::uint32_t kFormNone = 3;

}  // namespace

// ---------------------------------------------------------------------------------
// HistoryText

HistoryText::HistoryText() { stream_.imbue(std::locale::classic()); }

// Replacing the string empties the text but leaves the format flags alone. This is what makes the
// hex base stick from one number to the next.
std::string HistoryText::take() {
  std::string text = stream_.str();
  stream_.str(std::string());
  return text;
}

std::string HistoryText::number(std::uint64_t value) {
  stream_ << value;
  return take();
}

std::string HistoryText::signedNumber(std::int32_t value) {
  // In hex the stream writes the bits of the 32-bit word.
  stream_ << value;
  return take();
}

std::string HistoryText::hex(std::uint64_t value) {
  stream_ << std::hex << value;
  return take();
}

std::string HistoryText::hex2(std::uint8_t value) {
  // The width applies to one insertion and must be set each time, while base and fill stay. The
  // cast makes the stream write a number instead of a character: 5 gives "05".
  stream_ << std::hex << std::setfill('0') << std::setw(2) << static_cast<unsigned>(value);
  return take();
}

// ---------------------------------------------------------------------------------
// CCommandHistoryParser

CCommandHistoryParser::CCommandHistoryParser(const CCommandHistory* history, std::uint64_t frequency)
    : history_(history), frequency_(frequency != 0 ? frequency : processFrequency()) {
  // Called for its side effect: it fills typeCodes_, so find has types before a window asks for
  // the columns. In a constructor the virtual call runs this class's version, not an override.
  std::vector<CommandHistoryColumn> columns;
  getColumns(columns);
}

CCommandHistoryParser::~CCommandHistoryParser() = default;

double CCommandHistoryParser::ticksToMilliseconds(double ticks) const {
  // Without a frequency the division would give infinity or NaN. At 10,000,000 ticks per second,
  // 5000 ticks give 0.5.
  if (frequency_ == 0) return 0.0;
  return ticks / static_cast<double>(frequency_) * 1000.0;
}

void CCommandHistoryParser::refresh() {
  rows_.clear();
  if (history_ != nullptr) {
    const std::vector<CommandHistoryRecord> snapshot = history_->snapshot();
    rows_.reserve(snapshot.size());
    for (std::size_t i = 0; i < snapshot.size(); ++i) rows_.push_back(decodeRecord(snapshot, i));
  }
  // The index holds positions in the rows just replaced, so it must be rebuilt before getRow, find
  // or saveText uses it. With a null history both end up empty.
  rebuildIndex();
}

void CCommandHistoryParser::rebuildIndex() {
  index_.clear();
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (kindEnabled(rows_[i].kind)) index_.push_back(i);
}

void CCommandHistoryParser::setKindEnabled(std::uint32_t kind, bool enabled) {
  // Kinds above 2 are ignored, so the filter map keeps its three keys. The index does not change
  // here; rebuildIndex() applies the new setting.
  if (kind <= static_cast<std::uint32_t>(HistoryRecordKind::Target)) kindFilter_[kind] = enabled;
}

bool CCommandHistoryParser::kindEnabled(std::uint32_t kind) const {
  const auto it = kindFilter_.find(kind);
  return it != kindFilter_.end() && it->second;
}

CommandHistoryRow CCommandHistoryParser::decodeRecord(std::span<const CommandHistoryRecord> snapshot,
                                                      std::size_t i) const {
  CommandHistoryRow row;
  // A position past the snapshot gives a row without cells, the one case in which the row has
  // fewer than seven.
  if (i >= snapshot.size()) return row;
  const CommandHistoryRecord& record = snapshot[i];
  const RecordBytes r(record);
  HistoryText text;
  // The row number is written while the stream is still decimal: record 12 shows as "12", which
  // would be "c" after a hex number.
  row.cells.push_back(text.number(i));
  row.kind = r.u32(0);
  switch (row.kind) {
    case 0: decodeHba(r, text, row); break;
    case 1: decodeChannel(r, text, row); break;
    case 2:
      // For kind 2 the word at 8 separates ATA (0) from SCSI (1). Within ATA, a zero word at 16
      // means a task file and other values a call.
      switch (r.u32(8)) {
        case 0:
          if (r.u32(16) == 0)
            decodeTaskFile(record, text, row);
          else
            decodeAtaCall(r, text, row);
          break;
        case 1: decodeScsiCommand(record, text, row); break;
        default: break;
      }
      break;
    default: break;
  }
  // Decoders add between none and four cells after the number. Padding to five keeps the two times
  // at positions 5 and 6, where the columns and type codes expect them.
  if (row.cells.size() < 5) row.cells.resize(5);

  const std::uint64_t commandTicks = r.u64(328);
  if (i + 1 < snapshot.size()) {
    // A signed difference: requests that overlap show a negative idle time.
    const RecordBytes older(snapshot[i + 1]);
    // The unsigned subtraction wraps and the cast turns it into a signed value. Submit times 1000
    // and 700 with 100 command ticks give 200; with 400 command ticks they give -100.
    const auto idle = static_cast<std::int64_t>(r.u64(336) - older.u64(336) - commandTicks);
    row.cells.push_back(fixedMilliseconds(ticksToMilliseconds(static_cast<double>(idle))));
  } else {
    // The oldest record has no predecessor; an empty cell keeps its command time in the last
    // column.
    row.cells.emplace_back();
  }
  row.cells.push_back(fixedMilliseconds(ticksToMilliseconds(static_cast<double>(commandTicks))));
  return row;
}

void CCommandHistoryParser::decodeTaskFile(const CommandHistoryRecord& record, HistoryText& text,
                                           CommandHistoryRow& row) const {
  const RecordBytes r(record);
  const auto in = [&](std::size_t reg) { return r.u8(kTaskFileIn + reg); };
  const auto out = [&](std::size_t reg) { return r.u8(kTaskFileOut + reg); };
  const std::uint32_t form = r.u32(36);
  const std::uint8_t command = in(kCommand);

  if (form == kForm28 || form == kForm48) {
    // Command 0xec shows as "ec" in compact mode, otherwise as its name followed by " (ec)".
    row.cells.push_back(compact_ ? text.hex2(command)
                                 : std::string(AtaCommandName(command)) + " (" + text.hex2(command) + ")");
    row.cells.push_back(text.hex(out(kCommand)));
    if (form == kForm48) {
      // Each byte is widened to 64 bits before its shift, since shifts by 32 and 40 do not fit a
      // 32-bit integer. Low 0x56, mid 0x34, high 0x12 and low extension 0x01 give "1123456".
      const std::uint64_t lba = std::uint64_t{in(kLbaHighExt)} << 40 | std::uint64_t{in(kLbaMidExt)} << 32 |
                                std::uint64_t{in(kLbaLowExt)} << 24 | std::uint64_t{in(kLbaHigh)} << 16 |
                                std::uint64_t{in(kLbaMid)} << 8 | in(kLbaLow);
      row.cells.push_back(text.hex(lba));
      row.cells.push_back(text.hex(std::uint32_t{in(kCountExt)} << 8 | in(kCount)));
    } else {
      const std::uint8_t device = in(kDevice);
      // Bit 0x40 of the device register selects LBA addressing, with the register's low four bits
      // as address bits 24 to 27: device 0xe1 with high 2, mid 3 and low 4 gives "1020304".
      if ((device & 0x40) != 0) {
        const std::uint32_t lba = std::uint32_t{device & 0x0Fu} << 24 | std::uint32_t{in(kLbaHigh)} << 16 |
                                  std::uint32_t{in(kLbaMid)} << 8 | in(kLbaLow);
        row.cells.push_back(text.hex(lba));
      } else {
        // Without that bit the registers are cylinder, head and sector. High 1, mid 2, device 0xa3
        // and low 4 show as "102 / 3 / 4".
        std::string cylinder = text.hex(std::uint32_t{in(kLbaHigh)} << 8 | in(kLbaMid));
        std::string head = text.hex(device & 0x0Fu);
        row.cells.push_back(cylinder + " / " + head + " / " + text.hex(in(kLbaLow)));
      }
      row.cells.push_back(text.hex(in(kCount)));
    }
  } else if (form == kFormNone) {
    row.cells.emplace_back("Non TFR");
  }

  // The extension register leads in the 48-bit form; the device register has none.
  const bool extended = form == kForm48;
  // In the 48-bit form, extension 0x12 with register 0x34 gives "1234"; in other forms the result
  // is "34".
  const auto value = [&](std::uint8_t reg, std::uint8_t extension) {
    std::string lead = extended ? text.hex2(extension) : std::string();
    return lead + text.hex2(reg);
  };
  add(row, "FeatIn", value(in(kFeatures), in(kFeaturesExt)));
  add(row, "SCntIn", value(in(kCount), in(kCountExt)));
  add(row, "SNumIn", value(in(kLbaLow), in(kLbaLowExt)));
  add(row, "CyLoIn", value(in(kLbaMid), in(kLbaMidExt)));
  add(row, "CyHiIn", value(in(kLbaHigh), in(kLbaHighExt)));
  add(row, "SDHIn", text.hex2(in(kDevice)));
  add(row, "ErOut", value(out(kFeatures), out(kFeaturesExt)));
  add(row, "SCntOut", value(out(kCount), out(kCountExt)));
  add(row, "SNumOut", value(out(kLbaLow), out(kLbaLowExt)));
  add(row, "CyLoOut", value(out(kLbaMid), out(kLbaMidExt)));
  add(row, "CyHiOut", value(out(kLbaHigh), out(kLbaHighExt)));
  add(row, "SDHOut", text.hex2(out(kDevice)));
}

void CCommandHistoryParser::decodeScsiCommand(const CommandHistoryRecord& record, HistoryText& text,
                                              CommandHistoryRow& row) const {
  const RecordBytes r(record);
  const std::uint32_t op = r.u32(16);
  if (op != 0 && op != 1) {
    row.cells.emplace_back("Unknown command");
    return;
  }
  std::array<std::uint8_t, 16> bytes{};
  // All 16 bytes go into the CDB object whatever the length byte at 36 says; that length limits
  // just the CDB lines in the details.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = r.u8(20 + i);
  const QyrDIF::CCdb cdb(bytes);
  const std::uint8_t opcode = cdb.opcode();
  row.cells.push_back(compact_ ? text.hex2(opcode)
                               : std::string(ScsiCommandName(opcode)) + " (" + text.hex2(opcode) + ")");
  row.cells.push_back(text.hex(r.u32(296)));
  row.cells.push_back(text.hex(cdb.lba()));
  row.cells.push_back(text.hex(cdb.transferLength()));

  // Lines of four bytes, each byte followed by a space.
  const auto addLines = [&](const char* name, std::size_t first, std::size_t count) {
    // A count of 6 gives two details of the same name, with four bytes and two; a count of 0 gives
    // none.
    for (std::size_t line = 0; line * 4 < count; ++line) {
      std::string value;
      for (std::size_t i = line * 4; i < std::min(count, line * 4 + 4); ++i) value += text.hex2(r.u8(first + i)) + " ";
      add(row, name, std::move(value));
    }
  };
  // The cap of 16 keeps the lines within bytes 20 to 35, since byte 36 is the length itself.
  addLines("CDB", 20, std::min<std::size_t>(r.u8(36), 16));
  const std::size_t senseLength = r.u8(300);
  if (senseLength == 0)
    add(row, "No Sense Data", "");
  else
    addLines("Sense", 44, std::min<std::size_t>(senseLength, 12));
}

bool CCommandHistoryParser::getColumns(std::vector<CommandHistoryColumn>& out) {
  // The "#" column is as wide as the digits of the row count: 9 rows need 1 character, 10 need 2
  // and 250 need 3.
  int digits = 1;
  for (std::size_t n = rows_.size(); n >= 10; n /= 10) ++digits;
  out = {
      {"#", digits, false, 0},   {"cmd", 3, true, 3},         {"stat", 4, false, 0},     {"address", 9, true, 2},
      {"length", 8, false, 0},   {"idle mS", 10, false, 0},   {"cmd mS", 10, false, 0},
  };
  // One code per column, in the order of the list above; find looks them up by cell position, so
  // both lists must change together.
  typeCodes_ = {kTypeUInt16, kTypeChar, kTypeUInt16, kTypeUInt64, kTypeUInt32, kTypeDouble, kTypeDouble};
  return true;
}

bool CCommandHistoryParser::getRow(std::size_t n, CommandHistoryRow& out) const {
  if (n >= index_.size()) {
    out.cells.clear();
    out.details.clear();
    return false;
  }
  // The row is copied, so the caller's version stays valid after a refresh replaces rows_.
  out = rows_[index_[n]];
  return true;
}

void CCommandHistoryParser::fitColumnWidths(const std::vector<int>& widths) {
  // A cmd width of 12 turns compact mode on and 13 turns it off; so does a list with fewer than
  // two widths.
  if (widths.size() > 1 && widths[1] < kCompactBelow) {
    compact_ = true;
    if (typeCodes_.size() > 1) typeCodes_[1] = kTypeUInt8;
  } else {
    compact_ = false;
  }
}

namespace {

// None means that one side could not be read as a number; such a cell fails Is, LessThan and
// GreaterThan alike.
enum class Order { Below, Equal, Above, None };

template <class T>
Order orderOf(T cell, T text) {
  if (cell < text) return Order::Below;
  if (text < cell) return Order::Above;
  return Order::Equal;
}

// The hexadecimal number a text holds, read as ParseHexNumber reads it (up to 8
// characters fill the low word, up to 16 all 64 bits); none for a text without a
// hex digit or longer than 16 characters.
std::optional<std::uint64_t> hexValue(std::string_view text) {
  // ParseHexNumber leaves the value alone when it reads no digit: two readings
  // from different starting values tell whether it read one.
  ParsedNumber zeros;
  if (ParseHexNumber(text, zeros) != 0) return std::nullopt;
  ParsedNumber ones;
  ones.value = ~std::uint64_t{0};
  ParseHexNumber(text, ones);
  // For a short text the parser fills just the low word, so the high halves still hold their
  // different starting values and must be left out of the comparison.
  const bool read = zeros.type == kTypeUInt32 ? zeros.lowWord() == ones.lowWord() : zeros.value == ones.value;
  if (!read) return std::nullopt;
  return zeros.value;
}

std::optional<double> realValue(std::string_view text) {
  // strtod needs a terminating zero, which a string_view does not promise.
  const std::string terminated(text);
  char* end = nullptr;
  const double value = std::strtod(terminated.c_str(), &end);
  // No character consumed means no number, as with the empty idle cell of the oldest record. Text
  // after a number is ignored: "1.5 ms" reads as 1.5.
  if (end == terminated.c_str()) return std::nullopt;
  return value;
}

Order compare(std::string_view cell, std::string_view text, ScriptTypeCode type) {
  switch (type) {
    case kTypeInt8:
    case kTypeInt16:
    case kTypeInt32:
    case kTypeInt64:
    case kTypeUInt8:
    case kTypeUInt16:
    case kTypeUInt32:
    case kTypeUInt64: {
      // Both sides are read as hex, even the decimal "#" cells. Their order survives, because 9
      // and 10 become 0x9 and 0x10.
      const std::optional<std::uint64_t> a = hexValue(cell);
      const std::optional<std::uint64_t> b = hexValue(text);
      if (!a || !b) return Order::None;
      const bool isSigned = type == kTypeInt8 || type == kTypeInt16 || type == kTypeInt32 || type == kTypeInt64;
      return isSigned ? orderOf(static_cast<std::int64_t>(*a), static_cast<std::int64_t>(*b)) : orderOf(*a, *b);
    }
    case kTypeDouble: {
      const std::optional<double> a = realValue(cell);
      const std::optional<double> b = realValue(text);
      if (!a || !b) return Order::None;
      return orderOf(*a, *b);
    }
    default: {
      const int c = cell.compare(text);
      return c < 0 ? Order::Below : c > 0 ? Order::Above : Order::Equal;
    }
  }
}

bool matches(std::string_view cell, std::string_view text, ScriptTypeCode type, SearchMode mode) {
  switch (mode) {
    // Contains works on the text whatever the column's type. It is case-sensitive, and an empty
    // search text is found in every cell.
    case SearchMode::Contains: return cell.find(text) != std::string_view::npos;
    case SearchMode::Is: return compare(cell, text, type) == Order::Equal;
    case SearchMode::LessThan: return compare(cell, text, type) == Order::Below;
    case SearchMode::GreaterThan: return compare(cell, text, type) == Order::Above;
  }
  return false;
}

}  // namespace

bool CCommandHistoryParser::find(std::size_t start, int column, SearchMode mode, std::string_view text,
                                 std::size_t& found) const {
  // Rows are searched in index order and cells from left to right. A caller continues from found +
  // 1; a start past the end answers false and leaves found unchanged.
  for (std::size_t n = start; n < index_.size(); ++n) {
    const std::vector<std::string>& cells = rows_[index_[n]].cells;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (column != -1 && c != static_cast<std::size_t>(column)) continue;
      // A cell beyond the type codes is compared as plain text.
      const ScriptTypeCode type = c < typeCodes_.size() ? typeCodes_[c] : kTypeChar;
      if (matches(cells[c], text, type, mode)) {
        found = n;
        return true;
      }
    }
  }
  return false;
}

bool CCommandHistoryParser::saveText(const std::string& file, int flag, std::string* reason) const {
  const auto fail = [&](int error) {
    if (reason != nullptr) *reason = std::strerror(error);
    return false;
  };
  if (flag != 0) {
    if (reason != nullptr) *reason = "nothing written";
    return false;
  }
  // Mode "w" empties an existing file at once, so a later write error leaves a partial file
  // behind.
  std::FILE* out = std::fopen(file.c_str(), "w");
  if (out == nullptr) return fail(errno);
  std::string line;
  bool written = true;
  for (const std::size_t i : index_) {
    const CommandHistoryRow& row = rows_[i];
    line.clear();
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      if (c != 0) line += '\t';
      line += row.cells[c];
    }
    // Details follow the cells on the same line, each after a tab as "name: value", so the number
    // of fields differs from row to row.
    for (const CommandHistoryDetail& detail : row.details) line += '\t' + detail.name + ": " + detail.value;
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
      written = false;
      break;
    }
  }
  // errno is saved before fflush and fclose, which could overwrite it.
  int error = written ? 0 : errno;
  if (written && std::fflush(out) != 0) error = errno;
  // The file is closed on the error path too. Closing can report a delayed write error, but the
  // first error found is the one kept.
  if (std::fclose(out) != 0 && error == 0) error = errno;
  // A short write may leave errno at 0; EIO keeps it from being reported as success.
  if (!written && error == 0) error = EIO;
  if (error != 0) return fail(error);
  return true;
}
