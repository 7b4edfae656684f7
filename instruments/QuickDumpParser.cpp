/*
 * Works through a drive dump in one forward walk over its parameter list. The entry points open
 * and measure the file, then a single-use Parse object checks the two leading headers and follows
 * the list, noting where SRAM and flash-controller data lie without copying them. When the SRAM
 * run ends, the trigger word inside it picks a table row, and that row decides whether flash
 * details, an error LBA or nothing more is printed. The flash-controller data must therefore come
 * before the SRAM data to be of use. Failures travel as a thrown message that becomes the returned
 * status.
 */
#include "instruments/QuickDumpParser.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "instruments/LittleEndian.h"
#include "instruments/TextFormat.h"
#include "platform/RegularFile.h"

namespace {

// Row order matters, because the first row sharing a bit with the word wins: 0x2040 gives the 0x40
// row, not the 0x2000 one. The last row must stay last, since its mask matches every nonzero word.
constexpr QuickDumpParser::TriggerRow kTriggers[] = {
    {0x4, "IOEDC Error On Read From DRAM (04/8086)"},
    {0x8, "IOEDC Error On Disk (04/8087 or 04/8089)"},
    {0x10, "IOEDC Error On XOR Cmd (04/40)"},
    {0x20, "IOEDC Error On XOR Cmd (04/40)"},
    {0x40, "Flash Code Error"},
    {0x80, "Debug Code Trap"},
    {0x100, "Manually Triggered (Serial Port)"},
    {0x200, "Unexpected Firmware Error (09/80)"},
    {0x400, "Manually Triggered (F7 Cmd)"},
    {0x800, "Manually Triggered (LIP Reset)"},
    {0x2000, "Fatal Flash Code Error"},
    {0x4000, "Watchdog Timer Trap"},
    {0xFFFFFFFF, "UNKNOWN DUMP TRIGGER"},
};
static_assert(std::size(kTriggers) == 13);

// Numbers have gaps, such as 127 to 133, so a row's position is not its number and lookups must
// compare. Two numbers may share a name, as 96 and 97 do.
constexpr QuickDumpParser::CustomerRow kCustomers[] = {
    {1, "OEM"}, {2, "APOLLO"}, {3, "APPLE"}, {4, "AT_AND_T"}, {5, "BULL"}, {6, "DG_PARALLEL"}, {7, "DEC_UNQ"},
    {8, "ECHO_BACK"}, {9, "ECHO_BACK_96"}, {10, "EMC"}, {11, "EMC_IBM"}, {12, "FACTORY_ONLY"}, {13, "FUJITSU"},
    {14, "GE_MEDICAL"}, {15, "HP"}, {16, "HP_BOISE"}, {17, "HP_ROSE"}, {18, "ICL"}, {19, "ICL_UK"},
    {20, "MICROTECH"}, {21, "MOTOROLA"}, {22, "NCR"}, {23, "NEC_PC"}, {24, "NEC_WS"}, {25, "NEC_WS2"},
    {26, "NORTH_TEL"}, {27, "NORTH_TEL_SC"}, {28, "OLIVETTI"}, {29, "OPTIMA"}, {30, "PERIPHONICS"},
    {31, "SELF_TEST"}, {32, "SGI"}, {33, "SNI_MX"}, {34, "SONY"}, {35, "STOR_DIM"}, {36, "STOR_EQU"},
    {37, "STOR_SOL"}, {38, "SUN"}, {39, "TANDEM"}, {40, "UNISYS"}, {41, "VIRTUAL_TECH"}, {42, "WANG"},
    {43, "COMPAQ_PC"}, {44, "SNI"}, {45, "DEC_SERVER"}, {46, "NEC_PC2"}, {47, "HP_WSG"}, {48, "HP_NSD"},
    {49, "SNI_PAD"}, {50, "AT_AND_T_2"}, {51, "ICL_UK_2"}, {52, "GLENAYRE"}, {53, "MACRO_UNQ"},
    {54, "MACRO_2_UNQ"}, {55, "HP_VID"}, {56, "COMPAQ_SYS"}, {57, "XEROX"}, {58, "IBM_RS6000"},
    {59, "STRATUS"}, {60, "IBM_AS400"}, {61, "IBM_RISC"}, {62, "HP_SIL"}, {63, "INTERGRAPH"}, {64, "DEC_CFG2"},
    {65, "NEC_CFG1"}, {66, "NEC_CFG2"}, {67, "BULL_CFG1"}, {68, "BULL_CFG2"}, {69, "APPLE_AUX"},
    {70, "NEC_CFG3"}, {71, "MICRONET"}, {72, "LUCENT"}, {73, "DISCREET"}, {74, "DYNAMIC_SOLUTION_INT"},
    {75, "SONY_CFG2"}, {76, "XEROX_LAKES"}, {77, "AUSPEX"}, {78, "SONY_CFG3"}, {79, "BULL_CFG3"},
    {80, "DEC_CFG5"}, {81, "DEC_CFG6"}, {82, "TENEX_DATA"}, {83, "STREAM_LOGIC"}, {84, "SYMBIOS"},
    {85, "EMC_SYM"}, {86, "CUSTOMER_86"}, {87, "AVID"}, {88, "HP_ESSD"}, {89, "IBM"}, {90, "CRAY"},
    {91, "MAXSTRAT"}, {92, "DEC_NTBU"}, {93, "SYMBIOS_HH"}, {94, "SYMBIOS_LP"}, {95, "ECCS"},
    {96, "MOTOROLA_CFG_01"}, {97, "MOTOROLA_CFG_01"}, {98, "DG_AVIION_06"}, {99, "EMC_CLARIION"},
    {100, "SGI_FC_RAID"}, {101, "DELL_FC_RAID"}, {102, "EMC_CLARIION"}, {103, "DELL_FC_JBOD"},
    {104, "SGI_FC_JBOD"}, {105, "AVIION_FC_RAID"}, {106, "AVIION_FC_JBOD"}, {107, "SONY_FARAD"},
    {108, "COMPAQ_COMMON"}, {109, "COMPAQ_UNIVERSAL_FC"}, {110, "DG_AVIION_05"}, {111, "DG_AVIION_OPEN"},
    {112, "DG_AVIION_STANDALONE"}, {113, "DG_CLARIION_OPEN"}, {114, "EMC_CFG_01_SM"}, {115, "SGI_VS"},
    {116, "DG_AVIION_04"}, {117, "TEKTRONIX"}, {118, "SNI_PUBLIC_SWITCHING"}, {119, "QUANTEL"},
    {120, "HITACHI"}, {121, "SEQUENT_FC_JBOD"}, {122, "AVID_FC_JBOD"}, {123, "NET_APP"},
    {124, "SEQUENT_FC_RAID"}, {125, "HP_FRANCE"}, {126, "MK"}, {134, "HP_WIMD"}, {138, "DELL"},
    {139, "OEM_VIDEO"}, {140, "SNI_PRIMERGY"}, {142, "SIEMENS_MEDICAL"}, {143, "HP_COMMON"}, {144, "CEREVA"},
    {145, "HP_MNS"}, {146, "DOT_HILL"}, {148, "MTI"}, {150, "SUN_PURPLE"}, {151, "LSI_LOGIC"},
    {152, "NET_APP_512_XL"}, {153, "NET_APP_520_XY"}, {154, "NET_APP_520_XY"}, {155, "STOR_TEK_512"},
    {156, "IBM_ESG"}, {157, "STOR_TEK_520"}, {159, "HP_TCD"}, {160, "IBM_SSG"}, {161, "IBM_PSGS"},
    {162, "EMC_CFG_MAT"}, {164, "COMPAQ_UNIVERSAL_U160"}, {165, "COMPAQ_UNIVERSAL_U320"}, {166, "STONEWIRE"},
    {168, "HP_LEGACY"}, {169, "HP_UNIVERSAL"}, {170, "WINCHESTER_SYSTEMS"}, {171, "XYRATEX"},
    {172, "DELL_U160"}, {173, "CORP_SYS_CENTER"}, {174, "HITACHI_RAID"}, {240, "HITACHI_RAID_FACTORY"},
};
static_assert(std::size(kCustomers) == 159);

constexpr const char* kErrorBanner = "\n\n** ERROR ** ERROR ** ERROR ** ERROR ** ERROR ** ERROR ** ERROR ** \n";
constexpr char kEndOfDump[12] = "END OF DUMP";  // with its terminator
constexpr std::size_t kGeneralInfoSize = 56;
// Used only to work out the offset reported when a parameter's data runs past the end of the file.
constexpr std::uint64_t kPieceSize = 1024;
constexpr std::uint32_t kFlashMarker = 0x5A6D7E8F;
// Counted within the SRAM part, not the dump file. The search for the flash marker starts at the
// next word, 116.
constexpr std::uint64_t kTriggerWordOffset = 112;
// These two sets are tested against the mask of the chosen table row, not against the raw trigger
// word.
constexpr std::uint32_t kFlashMasks = 0x40 | 0x2000;
constexpr std::uint32_t kErrorLbaMasks = 0x4 | 0x8 | 0x10 | 0x20;

// The dump file and its size, read at offsets: small reads straight from the file
// (pread where the stream has a descriptor), long scans through a window of a
// mebibyte.
class DumpFile {
 public:
  // A null stream must come with size 0: the bounds check in read then refuses every request of a
  // byte or more before the stream is used.
  DumpFile(std::FILE* file, std::uint64_t size)
      : file_(file), fd_(file != nullptr ? ::fileno(file) : -1), size_(size) {}
  std::uint64_t size() const { return size_; }

  bool read(std::uint64_t at, std::uint8_t* out, std::uint64_t n) {
    // Comparing n with the space left avoids computing at + n, which could wrap for a huge offset.
    if (at > size_ || n > size_ - at) return false;
    if (n == 0) return true;
    // A stream without a descriptor, such as one over memory, is read by seeking, so its position
    // moves; pread leaves the position alone.
    if (fd_ < 0)
      return ::fseeko(file_, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(out, 1, n, file_) == n;
    // pread may deliver fewer bytes than asked, so the loop goes on until all have arrived. End of
    // file or an error fails the whole read.
    while (n > 0) {
      const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(at));
      if (got <= 0) return false;
      out += got;
      at += static_cast<std::uint64_t>(got);
      n -= static_cast<std::uint64_t>(got);
    }
    return true;
  }

  // The bytes [at, at + n) for n up to kWindow, through the window; null when they
  // pass the end or cannot be read.
  const std::uint8_t* bytes(std::uint64_t at, std::size_t n) {
    if (n > kWindow || at > size_ || n > size_ - at) return nullptr;
    // A refill starts the window at the requested offset, so a forward scan in smaller steps is
    // served from memory until it runs out. The returned pointer holds only until a later call
    // refills the window.
    if (at < windowStart_ || at + n > windowStart_ + window_.size()) {
      window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - at)));
      windowStart_ = at;
      if (!read(at, window_.data(), window_.size())) {
        // An emptied window makes the next request read again instead of handing out bytes from a
        // failed fill.
        window_.clear();
        return nullptr;
      }
    }
    return window_.data() + (at - windowStart_);
  }

  static constexpr std::size_t kWindow = 1 << 20;

 private:
  std::FILE* file_;
  int fd_;
  std::uint64_t size_;
  std::vector<std::uint8_t> window_;
  std::uint64_t windowStart_ = 0;
};

// The SRAM or flash-controller part: the data of consecutive parameters of its type,
// as the pieces of the dump file they lie in.
class DumpPart {
 public:
  explicit DumpPart(const char* name) : name_(name) {}

  const char* name() const { return name_; }
  bool started() const { return started_; }
  std::uint64_t size() const { return size_; }

  // Starting a run drops the earlier pieces. The part counts as started even if its parameters
  // hold no data, which errorLba tells apart from a part that never appeared.
  void restart() {
    pieces_.clear();
    size_ = 0;
    started_ = true;
  }
  void append(std::uint64_t fileOffset, std::uint64_t n) {
    // Skipping empty data keeps at least one byte in each piece, so the starts strictly ascend.
    if (n == 0) return;
    // The size so far is the new piece's start: pieces of 1000 and 500 bytes start at 0 and 1000.
    pieces_.push_back(Piece{size_, fileOffset, n});
    size_ += n;
  }

  bool read(DumpFile& file, std::uint64_t at, std::uint8_t* out, std::uint64_t n) const {
    // For n of 1 or more, passing this check also proves that a piece holds `at`, which pieceAt
    // needs.
    if (at > size_ || n > size_ - at) return false;
    for (auto piece = pieceAt(at); n > 0; ++piece) {
      const std::uint64_t within = at - piece->start;
      // Takes what this piece still holds, then moves on: 4 bytes at 998 of a part whose first
      // piece is 1000 long come as 2 bytes from each of two pieces.
      const std::uint64_t take = std::min(n, piece->length - within);
      if (!file.read(piece->file + within, out, take)) return false;
      out += take;
      at += take;
      n -= take;
    }
    return true;
  }

  // The offset of the first 32-bit word equal to `value` at `at`, at + 4, ... The
  // part's bytes are scanned in place in the file's window; a word that straddles
  // two pieces is put together.
  std::optional<std::uint64_t> findWord(DumpFile& file, std::uint64_t at, std::uint32_t value) const {
    // The vector comparison in scan sees words in host order while le::get32 reads little-endian,
    // so the two agree only on a little-endian machine.
    static_assert(std::endian::native == std::endian::little, "the words are compared in host order");
    // Also keeps pieceAt away from a part without pieces.
    if (at >= size_) return std::nullopt;
    std::uint8_t carry[4];
    // Up to three bytes left over from one piece wait in the carry for the next. Searching from
    // 116 with a first piece of 1002 bytes, 221 words are scanned, 2 bytes are carried, and the
    // next piece completes the word at 1000.
    std::size_t carried = 0;
    std::uint64_t word = at;  // offset of the word being looked at
    for (auto piece = pieceAt(at); at < size_; ++piece) {
      for (std::uint64_t within = at - piece->start; within < piece->length;) {
        // bytes() refuses more than a window at a time, so long pieces are scanned in window-sized
        // chunks.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece->length - within, DumpFile::kWindow));
        const std::uint8_t* p = file.bytes(piece->file + within, n);
        // An unreadable chunk ends the search just as a missing value does; the caller cannot tell
        // them apart.
        if (p == nullptr) return std::nullopt;
        std::size_t i = 0;
        // Completes a carried word before the bulk scan, so that the scan starts on a word
        // boundary of the search. A very short piece may leave the word still unfinished.
        while (carried > 0 && carried < 4 && i < n) {
          carry[carried++] = p[i++];
          if (carried == 4) {
            if (le::get32(carry) == value) return word;
            word += 4;
            carried = 0;
          }
        }
        if (const std::optional<std::size_t> hit = scan(p + i, (n - i) / 4, value)) return word + 4 * *hit;
        const std::size_t whole = (n - i) / 4 * 4;
        word += whole;
        for (i += whole; i < n && carried < 4; ++i) carry[carried++] = p[i];
        within += n;
        at += n;
      }
    }
    // One to three bytes left at the end of the part form no word and are not compared.
    return std::nullopt;
  }

 private:
  struct Piece {
    std::uint64_t start;  // in the part
    std::uint64_t file;
    std::uint64_t length;
  };

  // The first piece starting beyond `at` follows the one that holds it. Since the first piece
  // starts at 0, stepping back is valid whenever the part has a piece.
  std::vector<Piece>::const_iterator pieceAt(std::uint64_t at) const {
    return std::prev(std::upper_bound(pieces_.begin(), pieces_.end(), at,
                                      [](std::uint64_t value, const Piece& p) { return value < p.start; }));
  }

  // The index of the first of `words` words equal to `value`: blocks of 32 words
  // are compared four at a time in vector registers, a block with a hit word by word.
  static std::optional<std::size_t> scan(const std::uint8_t* p, std::size_t words, std::uint32_t value) {
    using Lanes = std::uint32_t __attribute__((vector_size(16)));
    const Lanes wanted = {value, value, value, value};
    std::size_t i = 0;
    for (; i + 32 <= words; i += 32) {
      Lanes v[8];
      // Copying avoids any demand on the alignment of p, which depends on where the piece lies in
      // the file.
      std::memcpy(v, p + 4 * i, sizeof v);
      // Each lane becomes all ones on a match and zero otherwise; OR-ing the eight results leaves
      // a nonzero value if any of the 32 words matched.
      auto equal = v[0] == wanted;
      for (int k = 1; k < 8; ++k) equal |= v[k] == wanted;
      std::uint64_t halves[2];
      std::memcpy(halves, &equal, sizeof halves);
      // Leaves i at the start of the block with the hit, so the loop below finds the exact index.
      // That loop also takes the tail: of 70 words, the last 6.
      if ((halves[0] | halves[1]) != 0) break;
    }
    for (; i < words; ++i)
      if (le::get32(p + 4 * i) == value) return i;
    return std::nullopt;
  }

  const char* name_;
  std::vector<Piece> pieces_;
  std::uint64_t size_ = 0;
  bool started_ = false;
};

// The field need not be terminated: the text ends at the first zero byte or at the field's full
// size. Padding blanks are kept.
std::string fieldText(const std::uint8_t* field, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(field);
  return std::string(text, strnlen(text, size));
}

// The offset counts within the file when it comes from copyData or errorLbaData, and within the
// part for the other callers.
std::string tooShort(std::uint64_t at) {
  return textf("*** File too short when reading dump parameter data at 0x%lX ***\n", static_cast<unsigned long>(at));
}

// One parse: what it prints and its status text.
class Parse {
 public:
  Parse(DumpFile& file, bool quiet, const QuickDumpParser::Output& output)
      : file_(file), quiet_(quiet), output_(output) {}

  QuickDumpParser::Result run(const std::string& fileName);

 private:
  // kEnd finishes the parse successfully; kGoOn lets the parameter walk continue.
  enum class Next { kEnd, kGoOn };
  // Thrown from any depth of the parse and caught in run, which turns the message into the failed
  // result.
  struct Failed {
    std::string message;
  };

  void print(const std::string& text) {
    if (!quiet_ && output_) output_(text);
  }
  // Appends to the status, so a trigger line already stored there stays in front of the error.
  QuickDumpParser::Result failed(const std::string& message) {
    print(kErrorBanner);
    print(message);
    status_ += kErrorBanner;
    status_ += message;
    return {1, status_};
  }

  // The parameters after the general drive information, up to the end of the dump.
  void parameters(std::int64_t remaining);
  void copyData(DumpPart& part, bool restart, std::uint64_t at, std::uint64_t n);
  Next analysis();
  void flashCode();
  void errorLba(std::uint32_t mask);
  void errorLbaData(std::uint64_t at, std::uint64_t n);
  std::uint32_t word32(const DumpPart& part, std::uint64_t at);

  DumpFile& file_;
  bool quiet_;
  const QuickDumpParser::Output& output_;
  std::string status_;
  // Filled by run before the parameter walk and read by analysis.
  std::uint8_t general_[kGeneralInfoSize] = {};
  DumpPart sram_{"sram.tmp"};
  DumpPart fc_{"fc.tmp"};
};

QuickDumpParser::Result Parse::run(const std::string& fileName) {
  std::uint8_t header[8];
  if (!file_.read(0, header, sizeof header))
    status_ = textf("\nUnable to read input file %s\n", fileName.c_str());
  else if (header[0] != 1)
    status_ = textf("\nInvalid dump data header in input file %s\n", fileName.c_str());
  else if (header[1] != 5)
    status_ = textf("\nUnsupported dump data format revision (rev %d) \n", header[1]);
  // These opening failures are reported without the error banner, unlike those thrown below.
  if (!status_.empty()) {
    print(status_);
    return {1, status_};
  }

  try {
    std::uint8_t p[4];
    if (!file_.read(8, p, 4))
      throw Failed{textf("Invalid dump file: Unable to read General Drive Info Header at offset: %#lX \n", 8ul)};
    if (p[0] != 1 || p[1] != 1 || le::get16(p + 2) != kGeneralInfoSize)
      throw Failed{textf("Invalid dump file: Unknown General Drive Info Data at offset: %#lX \n", 8ul)};
    if (!file_.read(12, general_, kGeneralInfoSize))
      throw Failed{textf("Invalid dump file: Unable to read General Drive Info Data at offset: %#lX \n", 12ul)};
    if (std::memcmp(general_, "Dump", 4) != 0) throw Failed{"*** Dump File Signature Mistmatch ***\n"};
    // The length covers the general parameter too, so its 4-byte header and 56 data bytes come
    // off: 100 leaves 40. Signed arithmetic matters, as a length of 50 gives -10 and the walk
    // simply does not start.
    parameters(static_cast<std::int64_t>(le::get32(header + 4)) - static_cast<std::int64_t>(kGeneralInfoSize) - 4);
  } catch (const Failed& failure) {
    return failed(failure.message);
  }
  print("\n** Mission Accomplished ** \n");
  return {0, status_};
}

void Parse::parameters(std::int64_t remaining) {
  // The file header and the general parameter end at 68, where the next parameter begins.
  std::uint64_t at = 12 + kGeneralInfoSize;
  int previousType = 1;
  bool analysed = false;
  // A parameter may claim more than what remains; the count then turns negative and the walk ends.
  // An end parameter is thus not required for success.
  while (remaining > 0) {
    std::uint8_t h[4];
    if (!file_.read(at, h, sizeof h))
      throw Failed{textf("*** Failed reading dump parameter header at offset %#lX ***\n", static_cast<unsigned long>(at))};
    const int type = h[0];
    const std::uint64_t n = le::get16(h + 2);
    const auto where = static_cast<unsigned long>(at + 1);
    if (!((type >= 2 && type <= 14) || type == 255))
      throw Failed{textf("*** Unsupported/Invalid dump parameter type at offset %#lX ***\n", where)};
    if (h[1] != 2)
      throw Failed{type == 255 ? textf("*** Unsupported/Invalid end dump parameter revision at offset %#lX ***\n", where)
                               : textf("*** Unsupported/Invalid dump parameter revision at offset %#lX ***\n", where)};
    // Position and count move past the parameter before it is handled, so every way on to the next
    // round is already correct.
    const std::uint64_t data = at + 4;
    at = data + n;
    remaining -= static_cast<std::int64_t>(4 + n);

    // The first parameter of another type after the SRAM starts the analysis; on
    // the error-LBA path the parse goes on with the next parameter.
    const int before = previousType;
    previousType = type;
    // Only a change away from type 4 shows that the SRAM part is complete. The flag keeps a later
    // SRAM run from starting a second analysis.
    const bool analyse = !analysed && before == 4 && type != 4;
    if (analyse) {
      analysed = true;
      if (analysis() == Next::kEnd) return;
      continue;
    }
    switch (type) {
      // Consecutive parameters of one type extend the part; a new run after another type replaces
      // it.
      case 4: copyData(sram_, before != 4, data, n); break;
      case 2: copyData(fc_, before != 2, data, n); break;
      case 9: errorLbaData(data, n); return;
      case 255: {
        std::uint8_t text[sizeof kEndOfDump];
        // The data may be longer than the 12-byte signature, but not shorter; bytes beyond it are
        // ignored.
        if (n < sizeof text || !file_.read(data, text, sizeof text))
          throw Failed{textf("*** Invalid end dump data length 0x%lX ***\n", static_cast<unsigned long>(n))};
        if (std::memcmp(text, kEndOfDump, sizeof text) != 0)
          throw Failed{textf("*** Invalid end dump signature %lX ***\n", static_cast<unsigned long>(le::get32(text)))};
        return;
      }
      default: break;  // skipped
    }
  }
}

// The data of an SRAM or flash-controller parameter joins its part, as it would be
// copied in pieces of at most 1,024 bytes: a piece the file does not hold whole is
// where the file is too short.
void Parse::copyData(DumpPart& part, bool restart, std::uint64_t at, std::uint64_t n) {
  if (at > file_.size() || n > file_.size() - at)
    throw Failed{tooShort(at + (file_.size() - std::min(at, file_.size())) / kPieceSize * kPieceSize)};
  if (restart) part.restart();
  part.append(at, n);
}

std::uint32_t Parse::word32(const DumpPart& part, std::uint64_t at) {
  std::uint8_t b[4];
  if (!part.read(file_, at, b, sizeof b)) throw Failed{tooShort(at)};
  return le::get32(b);
}

Parse::Next Parse::analysis() {
  std::uint8_t trigger[4];
  if (!sram_.read(file_, kTriggerWordOffset, trigger, sizeof trigger))
    throw Failed{textf("*** Unable to open/read %s file ***\n", sram_.name())};
  // The lookup yields one row even if the word has several bits set, and the rest of the analysis
  // depends on that row alone.
  const QuickDumpParser::TriggerRow& row = QuickDumpParser::trigger(le::get32(trigger));

  // Offsets used in the general data: vendor 6, model 14, firmware 30, serial 38, world wide name
  // 46, customer number 54. The last two bytes close the 56-byte block.
  const std::uint8_t* g = general_;
  std::string wwn;
  // The name is printed in stored byte order, not as a little-endian number.
  for (std::size_t i = 0; i < 8; ++i) wwn += textf("%02X", g[46 + i]);
  print("VEROvire Quick Dump Parser v01.00\n");
  print("Drive dump trigger analysis\n");
  print("--------------------------------- \n");
  print("This is a drive dump file from:\n");
  print(textf("Drive Model:             %s\n", fieldText(g + 14, 16).c_str()));
  print(textf("Drive Serial Number:     %s\n", fieldText(g + 38, 8).c_str()));
  print(textf("Target Vendor ID:        %s\n", fieldText(g + 6, 8).c_str()));
  print(textf("Controller Firmware Rev: %s\n", fieldText(g + 30, 8).c_str()));
  print(textf("World Wide Name:         0x%s\n", wwn.c_str()));
  print(textf("Customer Name:           %s\n", QuickDumpParser::customerName(le::get16(g + 54))));
  print("------------------------------------\n");
  status_ = textf("Dump Trigger:            %s\n", row.name);
  print(status_);

  // The last table row has all bits, so it takes this branch as well, ahead of the error-LBA test.
  if ((row.mask & kFlashMasks) != 0) {
    flashCode();
    return Next::kEnd;
  }
  if ((row.mask & kErrorLbaMasks) != 0) {
    errorLba(row.mask);
    return Next::kGoOn;
  }
  return Next::kEnd;
}

void Parse::flashCode() {
  const std::optional<std::uint64_t> marker = sram_.findWord(file_, kTriggerWordOffset + 4, kFlashMarker);
  // The reported offset is the part's size rounded down to a whole word: 1003 gives 1000.
  if (!marker) throw Failed{tooShort(sram_.size() & ~std::uint64_t{3})};
  // The marker is followed by two words, and this is the offset just behind them. With the marker
  // at 200 they lie at 204 and 208, and `after` is 212.
  const std::uint64_t after = *marker + 12;
  // The low 26 bits serve as an offset into the SRAM part.
  std::uint64_t a = word32(sram_, *marker + 4) & 0x3FFFFFF;
  const std::uint64_t b = word32(sram_, *marker + 8) & 0x3FFFFFF;
  // When the first word points just behind the pair, the second is used instead.
  if (a == after) a = b;
  std::uint8_t sizeByte = 0;
  // Offset 0 has no byte before it, and a - 1 would wrap, so it is refused first.
  if (a == 0 || !sram_.read(file_, a - 1, &sizeByte, 1)) throw Failed{tooShort(a == 0 ? 0 : a - 1)};
  // The high four bits of the byte before `a` tell how far back the values start: 0x35 gives 2 * 3
  // + 2 = 8, so with `a` at 1000 they start at 992.
  const std::uint64_t back = 2 * static_cast<std::uint64_t>(sizeByte >> 4) + 2;
  std::uint8_t values[6];
  if (a < back || !sram_.read(file_, a - back, values, sizeof values)) throw Failed{tooShort(a < back ? 0 : a - back)};
  // The address is two little-endian halves, the high one first: bytes 34 12 78 56 give
  // 0x12345678.
  const std::uint32_t address = (std::uint32_t{le::get16(values + 2)} << 16) | le::get16(values + 4);
  const std::string code = textf("Flash Code:              0x%X\n", unsigned{le::get16(values)});
  const std::string place = textf("Flash Address:           0x%08lX\n", static_cast<unsigned long>(address));
  // Replaces the trigger line in the status; the printed output has both.
  status_ = code + place;
  print(code);
  print(place);
}

void Parse::errorLba(std::uint32_t mask) {
  if (!fc_.started()) throw Failed{textf("*** Unable to open/read %s file ***\n", fc_.name())};
  std::uint32_t lba = 0;
  if ((mask & 0x4) != 0) {
    std::uint8_t select[2];
    if (!fc_.read(file_, 5376, select, sizeof select)) throw Failed{tooShort(5376)};
    // Bit 0x200 of the 16-bit value at 5376 chooses the block, so the LBA word is read at 5568 or
    // at 5824.
    const std::uint64_t base = (le::get16(select) & 0x200) != 0 ? 5376 : 5632;
    // The stored value is one above the LBA shown. The subtraction is unsigned, so a stored 0
    // shows as 0xFFFFFFFF.
    lba = word32(fc_, base + 192) - 1;
  } else if ((mask & 0x8) != 0) {
    lba = word32(fc_, 8276);
  } else {
    lba = word32(fc_, 8780);
  }
  // Only printed: the status keeps the trigger line.
  print(textf("Error LBA:               0x%08lX\n", static_cast<unsigned long>(lba)));
}

// The error LBA data: a fifth of the parameter after the first two fifths, printed
// but for its last 8 bytes.
void Parse::errorLbaData(std::uint64_t at, std::uint64_t n) {
  // For 1000 bytes a fifth is 200: bytes 400 to 599 are read and the first 192 printed, as 12 rows
  // of 16.
  const std::uint64_t fifth = n / 5;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fifth));
  if (!file_.read(at + 2 * fifth, bytes.data(), fifth)) throw Failed{tooShort(at + 2 * fifth)};
  status_ = "Error LBA Data:";
  print(status_);
  std::string text = "\n*** --------------------------------------- ***";
  // Adding 8 to i rather than subtracting it from the size avoids unsigned wrap when a fifth is
  // under 8 bytes; nothing is printed then.
  for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
    if (i % 16 == 0) text += "\n";
    text += textf("%02X ", bytes[i]);
  }
  text += "\n*** --------------------------------------- ***\n";
  print(text);
}

}  // namespace

std::span<const QuickDumpParser::TriggerRow> QuickDumpParser::triggers() { return kTriggers; }
std::span<const QuickDumpParser::CustomerRow> QuickDumpParser::customers() { return kCustomers; }

const QuickDumpParser::TriggerRow& QuickDumpParser::trigger(std::uint32_t word) {
  for (const TriggerRow& row : kTriggers)
    if ((row.mask & word) != 0) return row;
  // Reached only for a word of 0, which shares no bit with any mask.
  return kTriggers[std::size(kTriggers) - 1];
}

const char* QuickDumpParser::customerName(std::uint16_t number) {
  for (const CustomerRow& row : kCustomers)
    if (row.number == number) return row.name;
  // Unlisted numbers, such as 127, get this text, so the result is never null.
  return "UNKNOWN CUSTOMER";
}

QuickDumpParser::Result QuickDumpParser::parse(std::FILE* file, const std::string& fileName, bool quiet,
                                               const Output& output) {
  // A null stream or one that cannot be measured counts as size 0, and run then reports the file
  // as unreadable. The stream stays open for the caller to close.
  std::int64_t size = -1;
  if (file != nullptr && ::fseeko(file, 0, SEEK_END) == 0) size = ::ftello(file);
  DumpFile dump(file, size < 0 ? 0 : static_cast<std::uint64_t>(size));
  return Parse(dump, quiet, output).run(fileName);
}

QuickDumpParser::Result QuickDumpParser::parseFile(std::string fileName, bool quiet, const Output& output) {
  // Cut before its first use, so the printed name, the opened name and the name in messages are
  // the same.
  if (fileName.size() > kMaxFileName) fileName.resize(kMaxFileName);
  if (!quiet && output) output("This is the file you are Quick Parsing: " + fileName + "\n");
  std::FILE* file = platform::openDataFile(fileName, "rb");
  if (file == nullptr) {
    Result failed{1, textf("\nUnable to open input file %s\n", fileName.c_str())};
    if (!quiet && output) output(failed.status);
    return failed;
  }
  Result result = parse(file, fileName, quiet, output);
  std::fclose(file);
  return result;
}
