/*
 * Lets scripts run disk diagnostics. Static tables describe the commands, handler prototypes,
 * variables, types and constants; execute() resets the state of the previous call and dispatches
 * through the table to a method. A test method checks its options, resolves the device number to a
 * target, passes local copies of the script's data and this object's callback handlers to a Diag
 * entry, and maps the result code to a command value and a plug-in error. LBA tests take their
 * addresses from numbered selectors, which stay in the object between calls and are filled by the
 * LbaSelectorInit commands.
 */
#include "PlugIns/DiskDiag/DiskDiagPlugIn.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "Diag/DiagEntry.h"
#include "Diag/LbaTest.h"
#include "PlugIns/disk/DiskCommandTypes.h"
#include "PlugIns/disk/DiskInterface.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "QyrDIF/CAta.h"
#include "QyrDIF/CScsi.h"

using namespace CommandTable;
using Plug = DiskDiagPlugIn;

namespace {

// Each pairs a type code of its own with the plain type that carries it. Rows::kTypes registers
// the same pairs under their script names, so a change of width has to be made in both places.
constexpr ScriptType tRepetitions{Plug::kTypeRepetitions, kTypeUInt64};
constexpr ScriptType tLbaSelector{Plug::kTypeLbaSelector, kTypeUInt32};
using disk::tBlockCount;
using disk::tLBA;
using disk::tTimeout;

// Arguments shared by several commands are declared once, so that their type, name and default
// text agree in every row that uses them.
constexpr Parameter kDev = val(kTypeSizeT, "dev", "d");
constexpr Parameter kSelector = val(kTypeUInt32, "LbaSelector", "0");
constexpr Parameter kStart = val(tLBA, "startLBA", "0");
constexpr Parameter kEnd = val(tLBA, "endLBA", "MaxLba");
constexpr Parameter kBlocks = val(tBlockCount, "blockCount", "1");
constexpr Parameter kRepetitions = val(tRepetitions, "repetitions", "1000");
constexpr Parameter kCaching = buf(kTypeChar, "caching", R"("-rc -wc")");
constexpr Parameter kPattern = buf(kTypeUInt8, "buffer");
// Result arguments hold every byte a test writes there, else 14 before any command.
consteval Parameter result(ScriptType type, const char* name, std::uint32_t bytes) {
  return buf(type, name).atLeast(bytes, PLUGIN_ILLEGAL_PARAMETER);
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // Goes through unsigned char because std::tolower is undefined for negative values other than
  // EOF, which a plain char above 0x7F can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An argument's bytes as they stand (the script's handlers may change them while a
// test runs).
std::vector<std::uint8_t> bytesOf(const Reference& argument) {
  const ReferencedBytes b = argument.bytes();
  return b.data != nullptr ? std::vector<std::uint8_t>(b.data, b.data + b.size) : std::vector<std::uint8_t>();
}

// Reads through memcpy, so the argument's bytes need no alignment. An argument that is null or
// shorter than T gives zero; bytes beyond the size of T are ignored.
template <class T>
T valueOf(const Reference& argument) {
  T value{};
  const ReferencedBytes b = argument.bytes();
  if (b.data != nullptr && b.size >= sizeof value) std::memcpy(&value, b.data, sizeof value);
  return value;
}

// Back into the argument, as far as it still reaches; a value only whole.
void copyOut(const Reference& argument, const void* from, std::size_t bytes, bool whole) {
  // The bytes are looked up anew instead of being kept from before the test, because a handler may
  // have resized the argument meanwhile. With 4 bytes left for an 8-byte result, a whole value is
  // dropped, while a byte array gets its first 4.
  const ReferencedBytes b = argument.bytes();
  if (b.data == nullptr || (whole && b.size < bytes)) return;
  std::memcpy(b.data, from, std::min<std::size_t>(bytes, b.size));
}

// The result borrows the vector's storage: the vector has to outlive the test and must not be
// resized during it. An empty vector gives a null pointer with length 0.
Diag::DataBuffer bufferOf(std::vector<std::uint8_t>& bytes) {
  const auto n = static_cast<std::uint32_t>(bytes.size());
  return Diag::DataBuffer{bytes.empty() ? nullptr : bytes.data(), n, n};
}

// The LOG SENSE page control for the two flags of GetPoweronHours and GetDiskTemp.
std::uint8_t hoursPageControl(bool cumulative, bool defaults) {
  // Bit 0 is the cumulative flag and bit 1 the default flag. The script defaults, cumulative 0 and
  // default 1, give 2; both set give 3.
  return static_cast<std::uint8_t>((cumulative ? 1 : 0) | (defaults ? 2 : 0));
}
std::uint8_t temperaturePageControl(bool cumulative, bool defaults) {
  // The same two bits inverted: the script defaults give 3 - 2 = 1, both flags set give 0 and both
  // clear give 3.
  return static_cast<std::uint8_t>(3 - hoursPageControl(cumulative, defaults));
}

}  // namespace

// Nested in the plug-in so that the tables can name members that are not public, such as pointers
// to its variables.
struct DiskDiagPlugIn::Rows {
  static constexpr TypeTableEntry kTypes[] = {
      {"tRepetitions", kTypeRepetitions, kTypeUInt64}, {"tLBA", tLBA.code, kTypeUInt64},
      {"tBlockCount", tBlockCount.code, kTypeUInt32},  {"tLbaSelector", tLbaSelector.code, kTypeUInt32},
      {"tTimeout", tTimeout.code, kTypeUInt32},
  };
  static constexpr ConstantTableEntry kConstants[] = {
      ZKV_CONSTANTS(DIAG_NO_ERROR, DIAG_USER_ABORTED, DIAG_INVALID_PARAMETER, DIAG_NOT_IMPLEMENTED,
                    DIAG_TEST_REPORTED_ERROR, DIAG_UNEXPECTED_ERROR, DIAG_TRANSPORT_UNKNOWN_ERROR,
                    DIAG_TRANSPORT_DRIVE_NOT_WRITEABLE, DIAG_TRANSPORT_TIMEOUT_ERROR),
  };

  // Each command row ties a script name to a method, with the parameters in the order of the
  // method's arguments. Handler rows have no method: they are prototypes of script functions,
  // which the test hooks call by these names and with values pushed in this order, so a row and
  // its hook have to change together.
  static constexpr auto kTable = table<Plug>(
      Style{.unknownId = PLUGIN_NO_ERROR},
      {
          command<&Plug::LbaSelectorInitRandom>(
              "LbaSelectorInitRandom", kTypeUInt32,
              {kSelector, kStart, kEnd, kBlocks, kRepetitions, val(kTypeUInt32, "seed", "0")}),
          command<&Plug::LbaSelectorInitSequential>("LbaSelectorInitSequential", kTypeUInt32,
                                                    {kSelector, kStart, kEnd, kBlocks, kRepetitions}),
          command<&Plug::LbaSelectorInitButterfly>(
              "LbaSelectorInitButterfly", kTypeUInt32,
              {kSelector, val(tLBA, "spacing", "MaxLba/1000"), kStart, kEnd, kBlocks, kRepetitions}),
          command<&Plug::LbaSelectorInitLadder>("LbaSelectorInitLadder", kTypeUInt32,
                                                {kSelector, kStart, kEnd, kBlocks, kRepetitions}),
          command<&Plug::LbaSelectorInitPingPong>("LbaSelectorInitPingPong", kTypeUInt32,
                                                  {kSelector, kStart, kEnd, kBlocks, kRepetitions}),
          command<&Plug::LbaSelectorInitThirdStroke>(
              "LbaSelectorInitThirdStroke", kTypeUInt32,
              {kSelector, val(kTypeUInt8, "stroke", "0"), kBlocks, kRepetitions}),
          command<&Plug::LbaSelectorInitMinMax>("LbaSelectorInitMinMax", kTypeUInt32,
                                                {kSelector, kBlocks, kRepetitions}),
          command<&Plug::SMARTLogPull>("SMARTLogPull", kTypeUInt32, {buf(kTypeChar, "logFileName"), kDev}),
          command<&Plug::SMARTStatus>("SMARTStatus", kTypeUInt32, {result(kTypeUInt32, "smartStatus", 4), kDev}),
          command<&Plug::DriveSelfTest>(
              "DriveSelfTest", kTypeUInt32,
              {buf(kTypeChar, "testType", R"("short")"), val(tTimeout, "maxPollInterval", "0"), kDev}),
          command<&Plug::DiagFormat>("DiagFormat", kTypeUInt32,
                                     {buf(kTypeChar, "options", R"("plist glist -cert")"), kDev}),
          command<&Plug::FirmwareDownload>("FirmwareDownload", kTypeUInt32,
                                           {buf(kTypeChar, "fileName"), val(kTypeBool, "singleBuffer", "false"),
                                            val(tTimeout, "timeout", "0"), kDev}),
          command<&Plug::LbaReadTest>("LbaReadTest", kTypeUInt32, {kSelector, kCaching, kRepetitions, kDev}),
          command<&Plug::LbaVerifyTest>("LbaVerifyTest", kTypeUInt32, {kSelector, kCaching, kRepetitions, kDev}),
          command<&Plug::LbaWriteTest>("LbaWriteTest", kTypeUInt32,
                                       {kPattern, kSelector, kCaching, kRepetitions, kDev}),
          command<&Plug::LbaReadCompareTest>("LbaReadCompareTest", kTypeUInt32,
                                             {kPattern, kSelector, kCaching, kRepetitions, kDev}),
          command<&Plug::LbaWriteReadCompareTest>("LbaWriteReadCompareTest", kTypeUInt32,
                                                  {kPattern, kSelector, kCaching, kRepetitions, kDev}),
          command<&Plug::LbaReadWriteReadCompareTest>("LbaReadWriteReadCompareTest", kTypeUInt32,
                                                      {kPattern, kSelector, kCaching, kRepetitions, kDev}),
          command<&Plug::LbaSeekTest>("LbaSeekTest", kTypeUInt32, {kSelector, kCaching, kRepetitions, kDev}),
          command<&Plug::StartStopTest>(
              "StartStopTest", kTypeUInt32,
              {buf(kTypeChar, "startOrStop", R"("start")"), val(kTypeBool, "waitForDriveReady", "1"), kDev}),
          command<&Plug::GetDriveCapacityTest>(
              "GetDriveCapacityTest", kTypeUInt32,
              {result(tLBA, "LBA", 8), result(tBlockCount, "BlockSize", 4), val(kTypeBool, "RelativeAddress", "0"),
               val(kTypeBool, "PartialMediumIndicator", "0"), kDev}),
          command<&Plug::GetFirmwareRevision>("GetFirmwareRevision", kTypeUInt32,
                                              {buf(kTypeUInt8, "FirmwareList"), kDev}),
          command<&Plug::GetPoweronHours>(
              "GetPoweronHours", kTypeUInt32,
              {result(kTypeDouble, "hours", 8), val(kTypeBool, "cumulative", "0"), val(kTypeBool, "default", "1"),
               kDev}),
          command<&Plug::GetSupportedLogs>("GetSupportedLogs", kTypeUInt32, {buf(kTypeUInt8, "data"), kDev}),
          command<&Plug::GetDiskTemp>(
              "GetDiskTemp", kTypeUInt32,
              {result(kTypeUInt32, "temp", 4), val(kTypeBool, "cumulative", "0"), val(kTypeBool, "default", "1"),
               kDev}),
          command<&Plug::ReadDefectList>(
              "ReadDefectList", kTypeUInt32,
              {result(kTypeUInt8, "defectList", 8), result(kTypeUInt32, "listLength", 4),
               buf(kTypeChar, "listTypes", R"("+plist +glist")"), buf(kTypeChar, "defectType", R"("physical")"), kDev}),
          command<&Plug::SupportsSCSICommands>("SupportsSCSICommands", kTypeUInt32, {kDev}),
          command<&Plug::SupportsATACommands>("SupportsATACommands", kTypeUInt32, {kDev}),
          // A script function's array parameters are pointers (kind 1): so are the
          // prototypes', or no function would fit them.
          handler("DiagScsiSenseErrorHandler",
                  {ptr(kTypeUInt8, "cdb"), ptr(kTypeUInt8, "sense"), ptr(kTypeUInt8, "data")}),
          handler("LbaCompareErrorHandler",
                  {val(tLBA, "lba"), ptr(kTypeUInt8, "expectedData"), ptr(kTypeUInt8, "comparedData")}),
          handler("DiagScsiTransportErrorHandler",
                  {val(kTypeUInt32, "transportError", "0"), ptr(kTypeUInt8, "cdb"), ptr(kTypeUInt8, "data")}),
          handler("DiagAtaTransportErrorHandler", {val(kTypeUInt32, "transportError", "0")}),
          handler("DiagScsiStatusErrorHandler", {val(kTypeUInt32, "reserved", "0")}),
          handler("DiagHeartbeatErrorHandler", {val(kTypeUInt32, "diagPercentComplete", "0")}),
          variable<&Plug::verbosity_>("DiskDiagVerbosity", kTypeInt32),
          variable<&Plug::errorCount_>("DiskDiagErrorCount", kTypeInt32),
      });
};

// The casts pick the three base parts of this object, which can lie at different addresses.
// handlers_ therefore points into this very object and is valid only as long as it lives.
DiskDiagPlugIn::DiskDiagPlugIn()
    : PlugInBase("DiskDiag", "", 2, 0),
      handlers_{static_cast<Diag::GenericTestCallbackHandler*>(this), static_cast<Diag::SCSITestCallbackHandler*>(this),
                static_cast<Diag::ATATestCallbackHandler*>(this)},
      verbosity_(this, 0),
      errorCount_(this, 1) {}

// The body of a destructor runs before the members are destroyed, so the list is emptied while the
// variables it names still exist.
DiskDiagPlugIn::~DiskDiagPlugIn() {
  // The map only lists the members' variables.
  clearVariables();
}

void DiskDiagPlugIn::initTypes(PlugInMediator*) {
  registerTypes(Rows::kTypes, std::size(Rows::kTypes));
  registerConstants2(Rows::kConstants, std::size(Rows::kConstants));
}

// Sets the starting values before the script can see the variables. Verbosity starts at 1, so
// messages are printed until a script sets it to 0.
void DiskDiagPlugIn::initVariables(bool) {
  verbosity_.VarValue<int>::setRaw(1);
  errorCount_.VarValue<int>::setRaw(0);
  registerVariables<Rows::kTable>(*this);
}

void DiskDiagPlugIn::initCommands() {
  // Counts the command rows alone, not handlers or variables. Adding or removing a command stops
  // the build until this number is changed too.
  static_assert(rowCount<Rows::kTable>(RowKind::kCommand) == 28);
  registerCommands<Rows::kTable>(*this);
}

// State is reset for every command, also for those that run no test, so after a call
// DiskDiagErrorCount tells the errors of that command alone. A percentage, stop or abort left by
// an earlier call does not reach the new one.
ePlugInError DiskDiagPlugIn::execute(const PlugInCallRecord& record) {
  errorCount_.VarValue<int>::setRaw(0);
  abort_.store(false);
  stop_ = false;
  lastPercent_ = 0;
  ePlugInError result = dispatch<Rows::kTable>(*this, record);
  // Both conditions matter. A handler's ABORT_OPERATION has set stop_, and the test then ends as
  // aborted, which pushDiagResult() pairs with PLUGIN_SCRIPT_ABORTED. Replacing that error lets
  // the script go on; any other error passes unchanged, and without stop_ the abort ends the
  // script.
  if (result == PLUGIN_SCRIPT_ABORTED && stop_) {
    stop_ = false;
    result = PLUGIN_NO_ERROR;
  }
  return result;
}

// Only raises the flag and does not wait. A running test learns of it at its next hook, where
// aborting() makes the answer a stop.
void DiskDiagPlugIn::unload() { abort_.store(true); }

// The first half of the pair is the command's own value, the second decides whether the script
// goes on. A compare mismatch, for example, gives DIAG_TEST_REPORTED_ERROR with
// PLUGIN_SCRIPT_ABORTED, so it ends the script unless execute() finds that a handler asked only
// for the operation to stop.
DiskDiagPlugIn::Outcome DiskDiagPlugIn::pushDiagResult(std::int32_t code) {
  switch (code) {
    case Diag::kDiagSuccess: return {DIAG_NO_ERROR, PLUGIN_NO_ERROR};
    case Diag::kDiagAborted: return {DIAG_USER_ABORTED, PLUGIN_SCRIPT_ABORTED};
    case Diag::kDiagMissingResult:
    case Diag::kDiagInvalidConfiguration:
    case Diag::kDiagFileError: return {DIAG_INVALID_PARAMETER, PLUGIN_SCRIPT_ABORTED};
    case Diag::kDiagNoTestForTarget: return {DIAG_NOT_IMPLEMENTED, PLUGIN_SCRIPT_ABORTED};
    case Diag::kDiagCommandFailed:
    case Diag::kDiagCompareMismatch: return {DIAG_TEST_REPORTED_ERROR, PLUGIN_SCRIPT_ABORTED};
    // A code not listed above is reported in the value alone, and the script goes on.
    default: return {DIAG_UNEXPECTED_ERROR, PLUGIN_NO_ERROR};
  }
}

// ---- devices and selectors ------------------------------------------------------------

std::shared_ptr<QyrDIF::CTarget> DiskDiagPlugIn::targetForDevice(unsigned int dev) {
  // Failures are thrown as plug-in errors, so callers need no check: what they get is not null.
  // They have to keep the returned shared_ptr for the whole test, because the Diag entries are
  // given only the raw pointer.
  PlugInMediator* mediator = getMediator();
  if (mediator == nullptr) throw PLUGIN_ILLEGAL_PARAMETER;
  // Device numbers belong to the plug-in that is current in the session, not to this one, so the
  // same number can mean another disk after the script changes plug-ins.
  InterfaceBase* current = mediator->validatePlugIn(mediator->getCurrentPlugIn());
  auto* targets = dynamic_cast<DiskInterface::Targets*>(current->queryInterface(1, 3));
  // The current plug-in's interface need not offer a target list; the cast then gives null.
  if (targets == nullptr) throw PLUGIN_ILLEGAL_PARAMETER;
  // -1 is the current device; an index beyond the list throws 14.
  std::shared_ptr<QyrDIF::CTarget> target = targets->getTarget(static_cast<std::int32_t>(dev), true);
  if (!target) throw PLUGIN_ILLEGAL_PARAMETER;
  return target;
}

// Grows the list on demand: number 5 in a list of 2 makes it 6 long, with 2 to 5 empty. Numbers
// from kSelectorCount up give null, which bounds the growth. The pointer holds only until the list
// is resized again.
std::unique_ptr<Diag::LbaSelector>* DiskDiagPlugIn::selectorSlot(unsigned int selector) {
  if (selector >= kSelectorCount) return nullptr;
  if (selector >= selectors_.size()) selectors_.resize(selector + 1);
  return &selectors_[selector];
}

// Looks up without growing the list. A number beyond its end and a slot that was never filled both
// give null. The list keeps ownership, so the result is only borrowed for the test.
Diag::LbaSelector* DiskDiagPlugIn::selectorAt(unsigned int selector) const {
  return selector < selectors_.size() ? selectors_[selector].get() : nullptr;
}

// Takes ownership of a new selector and destroys the one that held the number before.
DiskDiagPlugIn::Outcome DiskDiagPlugIn::storeSelector(unsigned int selector, std::unique_ptr<Diag::LbaSelector> made) {
  std::unique_ptr<Diag::LbaSelector>* slot = selectorSlot(selector);
  if (slot == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  *slot = std::move(made);
  // A null from the factory has by now emptied the slot, so the former selector is gone too. The
  // script sees DIAG_UNEXPECTED_ERROR as the value and goes on.
  return {*slot ? DIAG_NO_ERROR : DIAG_UNEXPECTED_ERROR, PLUGIN_NO_ERROR};
}

// As in the other selector commands, the range and counts are handed to the factory unchecked. The
// selector is made before its number is tested, and one made for a number out of range is
// destroyed again.
DiskDiagPlugIn::Outcome DiskDiagPlugIn::LbaSelectorInitRandom(unsigned int selector, std::uint64_t startLba,
                                                              std::uint64_t endLba, unsigned int blockCount,
                                                              std::uint64_t repetitions, unsigned int seed) {
  return storeSelector(selector, Diag::CreateRandomSelector(startLba, endLba, blockCount, repetitions, seed));
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::LbaSelectorInitSequential(unsigned int selector, std::uint64_t startLba,
                                                                  std::uint64_t endLba, unsigned int blockCount,
                                                                  std::uint64_t repetitions) {
  return storeSelector(selector, Diag::CreateSequentialSelector(startLba, endLba, blockCount, repetitions));
}

// The spacing stands before the range here, in the table row and in the factory call. All three
// are 64-bit numbers, so the compiler would not notice a swap.
DiskDiagPlugIn::Outcome DiskDiagPlugIn::LbaSelectorInitButterfly(unsigned int selector, std::uint64_t spacing,
                                                                 std::uint64_t startLba, std::uint64_t endLba,
                                                                 unsigned int blockCount, std::uint64_t repetitions) {
  return storeSelector(selector, Diag::CreateButterflySelector(spacing, startLba, endLba, blockCount, repetitions));
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::LbaSelectorInitLadder(unsigned int selector, std::uint64_t startLba,
                                                              std::uint64_t endLba, unsigned int blockCount,
                                                              std::uint64_t repetitions) {
  return storeSelector(selector, Diag::CreateLadderSelector(startLba, endLba, blockCount, repetitions));
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::LbaSelectorInitPingPong(unsigned int selector, std::uint64_t startLba,
                                                                std::uint64_t endLba, unsigned int blockCount,
                                                                std::uint64_t repetitions) {
  return storeSelector(selector, Diag::CreatePingPongSelector(startLba, endLba, blockCount, repetitions));
}

// Takes no start or end address from the script, and neither does the MinMax command: these
// factories get only the block count and repetitions, here with the stroke in front.
DiskDiagPlugIn::Outcome DiskDiagPlugIn::LbaSelectorInitThirdStroke(unsigned int selector, unsigned char stroke,
                                                                   unsigned int blockCount,
                                                                   std::uint64_t repetitions) {
  return storeSelector(selector, Diag::CreateThirdStrokeSelector(stroke, blockCount, repetitions));
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::LbaSelectorInitMinMax(unsigned int selector, unsigned int blockCount,
                                                              std::uint64_t repetitions) {
  return storeSelector(selector, Diag::CreateMinMaxSelector(blockCount, repetitions));
}

// ---- option words ----------------------------------------------------------------------

std::vector<DiskDiagPlugIn::OptionWord> DiskDiagPlugIn::splitOptions(std::string_view text) {
  // Splits at blanks, commas and line ends, and a run of separators makes no empty word. "
  // +plist,-Cert " gives plist switched on and cert switched off. A word without a sign keeps the
  // on value that OptionWord starts with.
  std::vector<OptionWord> words;
  constexpr std::string_view kSeparators = " ,\t\r\n";
  std::size_t at = 0;
  while ((at = text.find_first_not_of(kSeparators, at)) != std::string_view::npos) {
    // For the last word find_first_of() gives npos, the largest size_t, which min() brings down to
    // the end of the text.
    const std::size_t end = std::min(text.find_first_of(kSeparators, at), text.size());
    std::string_view word = text.substr(at, end - at);
    at = end;
    OptionWord option;
    // front() is valid because the search above stopped at a character that is no separator. A
    // lone "+" leaves an empty word, which the format and list parsers reject and the caching
    // parser passes over.
    if (word.front() == '+' || word.front() == '-') {
      option.on = word.front() == '+';
      word.remove_prefix(1);
    }
    option.word = lowered(word);
    words.push_back(std::move(option));
  }
  return words;
}

// The flags are inverse to the words: "-rc -wc" sets both FUA bits and an empty text sets none.
// Words apply in turn, so the last one for a bit wins: "-rc +rc" ends with 0.
std::uint32_t DiskDiagPlugIn::parseCachingOptions(std::string_view text) {
  std::uint32_t flags = 0;
  for (const OptionWord& o : splitOptions(text)) {
    // Stays 0 for an unknown word, which then changes no flag. The parsers below refuse such words
    // instead.
    std::uint32_t bit = 0;
    if (o.word == "rc") bit = _Diag::kLbaFuaRead;
    if (o.word == "wc") bit = _Diag::kLbaFuaWrite;
    // Caching on: no FUA.
    flags = o.on ? flags & ~bit : flags | bit;
  }
  return flags;
}

std::optional<std::uint32_t> DiskDiagPlugIn::parseFormatOptions(std::string_view text) {
  // Starts with plist and glist on, so an empty text means 3. From there "-glist +cert" goes to 1
  // and then to 5.
  std::uint32_t flags = 3;
  for (const OptionWord& o : splitOptions(text)) {
    std::uint32_t bit = 0;
    if (o.word == "plist") {
      bit = 1;
    } else if (o.word == "glist") {
      bit = 2;
    } else if (o.word == "cert") {
      bit = 4;
    } else if (o.word == "default") {
      // Drops whatever earlier words did: "+cert +default" ends with 3, "+default +cert" with 7.
      // Switched off, the word has no effect.
      if (o.on) flags = 3;
      continue;
    } else {
      return std::nullopt;
    }
    flags = o.on ? flags | bit : flags & ~bit;
  }
  return flags;
}

// Starts from nothing, so an empty text gives 0 and "+plist +glist" gives 3. The bits are the
// reverse of those in parseFormatOptions(): here glist is 1 and plist 2, so the two results cannot
// be exchanged.
std::optional<std::uint32_t> DiskDiagPlugIn::parseListTypes(std::string_view text) {
  std::uint32_t flags = 0;
  for (const OptionWord& o : splitOptions(text)) {
    const std::uint32_t bit = o.word == "glist" ? 1 : o.word == "plist" ? 2 : 0;
    if (bit == 0) return std::nullopt;
    flags = o.on ? flags | bit : flags & ~bit;
  }
  return flags;
}

// Compares the whole text without splitting it, so case does not matter but a blank or sign around
// the word makes it unknown.
std::optional<std::uint32_t> DiskDiagPlugIn::parseDefectType(std::string_view text) {
  const std::string type = lowered(text);
  if (type == "block") return 0;
  if (type == "bfi") return 1;
  if (type == "physical") return 2;
  return std::nullopt;
}

// ---- the test commands -----------------------------------------------------------------

DiskDiagPlugIn::Outcome DiskDiagPlugIn::SMARTLogPull(const Text& logFileName, unsigned int dev) {
  // Arguments are checked before the device is looked up, so with both wrong the script gets the
  // argument's error.
  if (!logFileName.present || logFileName.text.empty()) return PLUGIN_ILLEGAL_PARAMETER;
  // A copy of its own, as script handlers can run while the test still uses the name.
  const std::string name(logFileName.text);
  const auto target = targetForDevice(dev);
  return pushDiagResult(Diag::RunSmartLogPull(target.get(), name, handlers_));
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::SMARTStatus(const Reference& smartStatus, unsigned int dev) {
  const auto target = targetForDevice(dev);
  // Starts from the script's own value, so if the test writes nothing, that value goes back as it
  // was.
  auto status = valueOf<std::uint32_t>(smartStatus);
  const Outcome outcome = pushDiagResult(Diag::RunSmartStatus(target.get(), &status, handlers_));
  // Done whatever the outcome, so a result obtained before a failure still reaches the script. It
  // overwrites what a handler stored in the argument during the test.
  copyOut(smartStatus, &status, sizeof status, true);
  return outcome;
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::DriveSelfTest(const Text& testType, unsigned int maxPollInterval,
                                                      unsigned int dev) {
  if (!testType.present) return PLUGIN_ILLEGAL_PARAMETER;
  // Only "long", in any case, selects 1. Every other text, an empty one included, selects 0 and is
  // not refused.
  const std::uint32_t type = lowered(testType.text) == "long" ? 1 : 0;
  const auto target = targetForDevice(dev);
  return pushDiagResult(Diag::RunSelfTest(target.get(), type, maxPollInterval, handlers_));
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::DiagFormat(const Text& options, unsigned int dev) {
  // An absent text and an unknown word both end as no value, so a mistyped option is refused
  // before formatting, which destroys the disk's data, can begin.
  const std::optional<std::uint32_t> flags = options.present ? parseFormatOptions(options.text) : std::nullopt;
  if (!flags) return PLUGIN_ILLEGAL_PARAMETER;
  const auto target = targetForDevice(dev);
  return pushDiagResult(Diag::RunFormat(target.get(), *flags, handlers_));
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::FirmwareDownload(const Text& fileName, bool singleBuffer,
                                                         unsigned int timeout, unsigned int dev) {
  if (!fileName.present || fileName.text.empty()) return PLUGIN_ILLEGAL_PARAMETER;
  // Copied for the same reason as the log file's name: the test may call back into the script
  // before it has finished with it.
  const std::string name(fileName.text);
  const auto target = targetForDevice(dev);
  return pushDiagResult(Diag::RunFirmwareDownload(target.get(), singleBuffer, name, timeout, handlers_));
}

// Common path of the tests without a pattern. The Diag entry comes in as a function pointer, so
// read, verify and seek share the same checks and order of steps.
DiskDiagPlugIn::Outcome DiskDiagPlugIn::lbaTest(LbaEntry run, unsigned int selector, const Text& caching,
                                                std::uint64_t repetitions, unsigned int dev) {
  if (!caching.present) return PLUGIN_ILLEGAL_PARAMETER;
  const std::uint32_t options = parseCachingOptions(caching.text);
  const auto target = targetForDevice(dev);
  // An unfilled selector number is not refused here: the entry gets null, and the code it returns
  // decides the outcome.
  return pushDiagResult(run(target.get(), selectorAt(selector), handlers_, repetitions, options));
}

// The counterpart of lbaTest() for entries that also take a data pattern, which goes between the
// selector and the handlers.
DiskDiagPlugIn::Outcome DiskDiagPlugIn::patternTest(PatternEntry run, const CDataPtr<unsigned char>& pattern,
                                                    unsigned int selector, const Text& caching,
                                                    std::uint64_t repetitions, unsigned int dev) {
  if (!caching.present) return PLUGIN_ILLEGAL_PARAMETER;
  const std::uint32_t options = parseCachingOptions(caching.text);
  const auto target = targetForDevice(dev);
  // The test writes or compares a copy of the pattern.
  std::vector<std::uint8_t> data;
  // A null pattern leaves data empty, and bufferOf() then passes a null pointer with length 0. The
  // copy keeps the pattern the same for the whole test, even if an error handler changes the
  // script's array.
  if (pattern.data != nullptr) data.assign(pattern.ptr(), pattern.ptr() + pattern.byteSize);
  return pushDiagResult(run(target.get(), selectorAt(selector), bufferOf(data), handlers_, repetitions, options));
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::LbaReadTest(unsigned int selector, const Text& caching,
                                                    std::uint64_t repetitions, unsigned int dev) {
  return lbaTest(&Diag::RunLbaReadTest, selector, caching, repetitions, dev);
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::LbaVerifyTest(unsigned int selector, const Text& caching,
                                                      std::uint64_t repetitions, unsigned int dev) {
  return lbaTest(&Diag::RunLbaVerifyTest, selector, caching, repetitions, dev);
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::LbaSeekTest(unsigned int selector, const Text& caching,
                                                    std::uint64_t repetitions, unsigned int dev) {
  return lbaTest(&Diag::RunLbaSeekTest, selector, caching, repetitions, dev);
}

// The script gives the pattern first and the selector second, whereas patternTest() passes the
// target and selector ahead of the pattern.
DiskDiagPlugIn::Outcome DiskDiagPlugIn::LbaWriteTest(CDataPtr<unsigned char>& buffer, unsigned int selector,
                                                     const Text& caching, std::uint64_t repetitions,
                                                     unsigned int dev) {
  return patternTest(&Diag::RunLbaWriteTest, buffer, selector, caching, repetitions, dev);
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::LbaReadCompareTest(CDataPtr<unsigned char>& buffer, unsigned int selector,
                                                           const Text& caching, std::uint64_t repetitions,
                                                           unsigned int dev) {
  return patternTest(&Diag::RunLbaReadCompareTest, buffer, selector, caching, repetitions, dev);
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::LbaWriteReadCompareTest(CDataPtr<unsigned char>& buffer,
                                                                unsigned int selector, const Text& caching,
                                                                std::uint64_t repetitions, unsigned int dev) {
  return patternTest(&Diag::RunLbaWriteReadCompareTest, buffer, selector, caching, repetitions, dev);
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::LbaReadWriteReadCompareTest(CDataPtr<unsigned char>& buffer,
                                                                    unsigned int selector, const Text& caching,
                                                                    std::uint64_t repetitions, unsigned int dev) {
  return patternTest(&Diag::RunLbaReadWriteReadCompareTest, buffer, selector, caching, repetitions, dev);
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::StartStopTest(const Text& startOrStop, bool waitForDriveReady,
                                                      unsigned int dev) {
  // An absent argument becomes an empty word, which the next check refuses together with unknown
  // ones, so a typing error cannot start or stop the drive.
  const std::string word = startOrStop.present ? lowered(startOrStop.text) : std::string();
  if (word != "start" && word != "stop") return PLUGIN_ILLEGAL_PARAMETER;
  const auto target = targetForDevice(dev);
  // Past the check the word is one of two, so whatever is not "stop" is "start" and gives 0.
  return pushDiagResult(Diag::RunStartStop(target.get(), word == "stop" ? 1 : 0, waitForDriveReady, handlers_, 1));
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::GetDriveCapacityTest(const Reference& lba, const Reference& blockSize,
                                                             bool relativeAddress, bool partialMediumIndicator,
                                                             unsigned int dev) {
  const auto target = targetForDevice(dev);
  // The table demands at least 8 and 4 bytes for these arguments before the command runs, so both
  // values can be read in full here.
  auto capacity = valueOf<std::uint64_t>(lba);
  auto size = valueOf<std::uint32_t>(blockSize);
  const Outcome outcome = pushDiagResult(
      Diag::RunReadCapacity(target.get(), &capacity, &size, relativeAddress, partialMediumIndicator, handlers_));
  // Each result is written on its own: if a handler has shortened one argument below its size,
  // that one is left alone and the other still arrives.
  copyOut(lba, &capacity, sizeof capacity, true);
  copyOut(blockSize, &size, sizeof size, true);
  return outcome;
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::GetFirmwareRevision(const Reference& firmwareList, unsigned int dev) {
  const auto target = targetForDevice(dev);
  // The script's array sets how much the test can return, since the copy has its size. Bytes the
  // test does not touch go back with their old content.
  std::vector<std::uint8_t> data = bytesOf(firmwareList);
  Diag::DataBuffer buffer = bufferOf(data);
  const Outcome outcome = pushDiagResult(Diag::RunGetFirmwareRevision(target.get(), &buffer, handlers_));
  // Copies as many bytes as both sides hold, so an array a handler has made shorter gets the
  // beginning of the data.
  copyOut(firmwareList, data.data(), data.size(), false);
  return outcome;
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::GetPoweronHours(const Reference& hours, bool cumulative, bool defaults,
                                                        unsigned int dev) {
  const auto target = targetForDevice(dev);
  // Moved as the 8 raw bytes of a double, the size the table demands for this argument.
  auto value = valueOf<double>(hours);
  const Outcome outcome = pushDiagResult(
      Diag::RunGetPoweronHours(target.get(), &value, hoursPageControl(cumulative, defaults), handlers_));
  copyOut(hours, &value, sizeof value, true);
  return outcome;
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::GetSupportedLogs(const Reference& data, unsigned int dev) {
  const auto target = targetForDevice(dev);
  std::vector<std::uint8_t> logs = bytesOf(data);
  // Points into logs, so logs must keep its size until the copy back below.
  Diag::DataBuffer buffer = bufferOf(logs);
  const Outcome outcome = pushDiagResult(Diag::RunGetSupportedLogs(target.get(), &buffer, handlers_));
  copyOut(data, logs.data(), logs.size(), false);
  return outcome;
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::GetDiskTemp(const Reference& temp, bool cumulative, bool defaults,
                                                    unsigned int dev) {
  const auto target = targetForDevice(dev);
  // Signed here while the table declares kTypeUInt32. Both are 4 bytes wide and are copied bit for
  // bit.
  auto celsius = valueOf<std::int32_t>(temp);
  const Outcome outcome = pushDiagResult(
      Diag::RunGetDiskTemp(target.get(), &celsius, temperaturePageControl(cumulative, defaults), handlers_));
  copyOut(temp, &celsius, sizeof celsius, true);
  return outcome;
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::ReadDefectList(const Reference& defectList, const Reference& listLength,
                                                       const Text& listTypes, const Text& defectType,
                                                       unsigned int dev) {
  const std::optional<std::uint32_t> flags = listTypes.present ? parseListTypes(listTypes.text) : std::nullopt;
  const std::optional<std::uint32_t> format = defectType.present ? parseDefectType(defectType.text) : std::nullopt;
  // Both texts have been parsed by now, and a fault in either gives the same error before a
  // command is sent.
  if (!flags || !format) return PLUGIN_ILLEGAL_PARAMETER;
  const auto target = targetForDevice(dev);
  std::vector<std::uint8_t> list = bytesOf(defectList);
  Diag::DataBuffer buffer = bufferOf(list);
  // Passed both ways: the test starts from the script's number, and what it leaves there is copied
  // back.
  auto length = valueOf<std::uint32_t>(listLength);
  const Outcome outcome =
      pushDiagResult(Diag::RunReadDefectList(target.get(), *format, *flags, &length, &buffer, handlers_));
  copyOut(defectList, list.data(), list.size(), false);
  copyOut(listLength, &length, sizeof length, true);
  return outcome;
}

// Answers from the class of the target object and sends no command here. A wrong device number
// throws in targetForDevice() and does not come back as 0.
DiskDiagPlugIn::Outcome DiskDiagPlugIn::SupportsSCSICommands(unsigned int dev) {
  const auto target = targetForDevice(dev);
  // Spelled as std::uint32_t so that the answer becomes the command's value; a plug-in error is
  // returned as its own enum type.
  return std::uint32_t{dynamic_cast<QyrDIF::CScsi*>(target.get()) != nullptr ? 1u : 0u};
}

DiskDiagPlugIn::Outcome DiskDiagPlugIn::SupportsATACommands(unsigned int dev) {
  const auto target = targetForDevice(dev);
  // Tested apart from the SCSI question, so a target that is neither class gives 0 to both
  // commands.
  return std::uint32_t{dynamic_cast<QyrDIF::CAta*>(target.get()) != nullptr ? 1u : 0u};
}
