/*
 * Gives scripts C-style file commands, a single quick log (the qlog stream) and the start and stop
 * of the session and global logs. The command table sends a call id to a member function.
 * fopenCommand puts a stream into openFiles_ and hands the script a pointer to a numeric handle;
 * later commands turn that handle back into a record through streamOf or recordOf, and
 * fcloseCommand retires it. The qlog, log and whole-file commands instead go through openFile,
 * readItems, writeItems and closeFile, which report failures to the script's EHFile function.
 */
#include "PlugIns/File/FilePlugIn.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>

#include "engine/MessageManager.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "engine/VarVariant.h"
#include "engine/VirtualMachineStack.h"
#include "platform/LocalTime.h"
#include "platform/RegularFile.h"

namespace {

using namespace CommandTable;
using FP = FilePlugIn;

// ---------------------------------------------------------------------------------
// Tables.

inline constexpr TypeTableEntry kTypes[] = {
    {"FILE", FP::kTypeFILE, kTypeWord32},
    {"EHFileErrors", FP::kTypeEHFileErrors, kTypeUInt32},
};

// The SEEK_ numbers go unchanged into std::fseek, so they must stay equal to the C library's own
// values. For the log modes, startLog tests for 0 alone: CLEAR_LOG empties the file, and a number
// other than 0 appends.
inline constexpr ConstantTableEntry kConstants[] = {
    {"SEEK_CUR", 1}, {"SEEK_END", 2}, {"SEEK_SET", 0}, {"CLEAR_LOG", 0}, {"APPEND_LOG", 1},
};
// These codes are what raiseFileError passes to EHFile as its errorcode, so a script handler can
// compare its argument with the names registered here.
inline constexpr ConstantTableEntry kConstants2[] = {
    {"FILE_OPEN_ERROR", FP::FILE_OPEN_ERROR},
    {"FILE_READ_ERROR", FP::FILE_READ_ERROR},
    {"FILE_WRITE_ERROR", FP::FILE_WRITE_ERROR},
    {"FILE_CLOSE_ERROR", FP::FILE_CLOSE_ERROR},
};

// The mode text described here reaches the platform's open call unchanged. It also decides where
// the file is looked for, see pathForMode.
constexpr const char* kFOpenHelp =
    "Description\n"
    "  The fopen function opens the file specified by the filename, and \n"
    "  uses the mode to specify how to open the file.\n"
    "\n"
    "Parameters\n"
    "  filename\n"
    "     Filename.\n"
    "  mode\n"
    "     Type of access permitted.\n"
    "\n"
    "     r\n"
    "        Open for reading.\n"
    "     w\n"
    "        Create an empty file for writing.\n"
    "     a\n"
    "        Append an existing file, or open a new one if one does not exist.\n"
    "     r+\n"
    "        Open an existing file for reading and writing.\n"
    "     w+\n"
    "        Open an existing file for reading and writing, destroy contents.\n"
    "     a+\n"
    "        Open an existing or new file for reading and writing.\n"
    "\n"
    "Return Value\n"
    "  Return a pointer to the file opened.\n"
    "  On error this function will return a NULL pointer.\n"
    "\n";

// The result is std::fclose's own answer, or -1 for a non-zero handle that no longer names an open
// file.
constexpr const char* kFCloseHelp =
    "Description\n"
    "  The fclose function closes the file specified by the handle.\n"
    "\n"
    "Parameters\n"
    "  FILEPTR\n"
    "     Pointer to the file handle.\n"
    "\n"
    "Return Value\n"
    "  Returns a 0 if the fclose was successful.\n"
    "  Any other value indicates a failure.\n"
    "\n";

// The buffer must hold size times count bytes before a read is tried, even if the file has fewer
// left.
constexpr const char* kFReadHelp =
    "Description\n"
    "  The fread function reads data from the file specified by the handle.\n"
    "\n"
    "Parameters\n"
    "  buffer\n"
    "     Buffer to read data into.\n"
    "  size\n"
    "     size of each element\n"
    "  count\n"
    "     number of elements to read\n"
    "  FILEPTR\n"
    "     Pointer to the file handle.\n"
    "\n"
    "Return Value\n"
    "  Returns the number of full items read.\n"
    "\n";

// A size of 16 reads at most 15 characters, since fgets keeps the last byte for the terminating
// null.
constexpr const char* kFGetsHelp =
    "Description\n"
    "  The fgets function reads a string from the file specified by the handle.\n"
    "\n"
    "Parameters\n"
    "  buffer\n"
    "     Buffer to read data into.\n"
    "  size\n"
    "     size of the buffer, in bytes\n"
    "  FILEPTR\n"
    "     Pointer to the file handle.\n"
    "\n"
    "Return Value\n"
    "  Returns a pointer to the buffer, or NULL on error or EOF.\n"
    "\n";

// A short write shows in the returned count; fwrite itself does not call EHFile.
constexpr const char* kFWriteHelp =
    "Description\n"
    "  The fwrite function writes data to the file specified by the handle.\n"
    "\n"
    "Parameters\n"
    "  buffer\n"
    "     Buffer holding the data to be written.\n"
    "  size\n"
    "     size of each element\n"
    "  count\n"
    "     number of elements to write\n"
    "  FILEPTR\n"
    "     Pointer to the file handle.\n"
    "\n"
    "Return Value\n"
    "  Returns the number of full items written.\n"
    "\n";

// The non-zero answer is 16, set in streamQuery. It needs an earlier read that hit the end:
// standing exactly at the end of the file still gives 0.
constexpr const char* kFEofHelp =
    "Description\n"
    "  The feof function tells whether the end of the file specified by the handle has been reached.\n"
    "\n"
    "Parameters\n"
    "  FILEPTR\n"
    "     Pointer to the file handle.\n"
    "\n"
    "Return Value\n"
    "  Returns 0 if not at the end of a file.\n"
    "  Returns a non-zero after the first read past the end of the file\n"
    "\n";

// Describes the protocol that raiseFileError carries out; kCommands attaches this text through its
// Style.
constexpr const char* kErrorHandlerHelp =
    "Error Handler Info\n"
    "  On error it will call the user defined EHFile error handler\n"
    "  if one exists.  If one does not exist, it will abort the current script.\n"
    "Error Handler Format\n"
    "  ehCode EHFile (EHFileErrors errorcode );\n"
    "Parameters\n"
    "  errorcode\n"
    "     Error passed into the error handler.\n"
    "\n"
    "     FILE_OPEN_ERROR\n"
    "        Error opening the file.\n"
    "     FILE_READ_ERROR\n"
    "        Error reading the file.\n"
    "     FILE_WRITE_ERROR\n"
    "        Error writing the file.\n"
    "     FILE_CLOSE_ERROR\n"
    "        Error closing the file.\n"
    "\n";

// Takes the table by reference so that its array size is still known, and gives the row count in
// the 32-bit type used for registration.
template <const auto& Rows>
constexpr std::uint32_t kCount = static_cast<std::uint32_t>(std::size(Rows));

// A script's FILE is a 32-bit handle word and not the C library's FILE structure, so a script can
// copy or print it without touching the stream.
constexpr ScriptType kFile{FP::kTypeFILE, kTypeWord32};
// Parameter type of EHFile, carried as an unsigned 32-bit number, the same base type
// raiseFileError uses for its argument.
constexpr ScriptType kFileErrors{FP::kTypeEHFileErrors, kTypeUInt32};

// Every command carries the EHFile help as its second help text; an id without a
// row answers 0.
constexpr auto kCommands = table<FP>(Style{.unknownId = PLUGIN_NO_ERROR, .helpText2 = kErrorHandlerHelp}, {
    handler("EHFile", {val(kFileErrors, "errorcode")}),
    command<&FP::fopenCommand>("fopen", kFile, {ptr(kTypeChar, "filename"), ptr(kTypeChar, "mode")})
        .id(FP::kFOpen)
        .help(kFOpenHelp),
    command<&FP::fcloseCommand>("fclose", kTypeInt32, {ptr(kFile, "FILEPTR")}).id(FP::kFClose).help(kFCloseHelp),
    command<&FP::transferItems<false>>("fread", kTypeCInt,
                                       {ptr(kTypeVoid, "buffer"), val(kTypeSizeT, "size"), val(kTypeSizeT, "count"),
                                        ptr(kFile, "FILEPTR")})
        .id(FP::kFRead)
        .help(kFReadHelp),
    command<&FP::fgetsCommand>("fgets", kTypeChar,
                               {ptr(kTypeVoid, "buffer"), val(kTypeSizeT, "size"), ptr(kFile, "FILEPTR")})
        .id(FP::kFGets)
        .help(kFGetsHelp),
    command<&FP::transferItems<true>>("fwrite", kTypeCInt,
                                      {ptr(kTypeVoid, "buffer"), val(kTypeSizeT, "size"), val(kTypeSizeT, "count"),
                                       ptr(kFile, "FILEPTR")})
        .id(FP::kFWrite)
        .help(kFWriteHelp),
    command<&FP::streamQuery<FP::kFEof>>("feof", kTypeInt32, {ptr(kFile, "FILEPTR")}).id(FP::kFEof).help(kFEofHelp),
    command<&FP::streamQuery<FP::kFFlush>>("fflush", kTypeInt32, {ptr(kFile, "FILEPTR")}).id(FP::kFFlush),
    command<&FP::qlogCommand>("qlog", kTypeVoid, {ptr(kTypeChar, "filename")}).id(FP::kQLog),
    command<&FP::qcloseCommand>("qclose", kTypeVoid).id(FP::kQClose),
    command<&FP::qwriteCommand>("qwrite", kTypeSizeT, {ptr(kTypeChar, "filename")}).id(FP::kQWrite),
    command<&FP::qprintfCommand>("qprintf", kTypeSizeT, {buf(kTypeChar, "String"), variadic()}).id(FP::kQPrintf),
    command<&FP::fseekCommand>("fseek", kTypeUInt32,
                               {ptr(kFile, "FILEPTR"), val(kTypeCInt, "Offset"), val(kTypeCInt, "Origin")})
        .id(FP::kFSeek),
    command<&FP::streamQuery<FP::kFTell>>("ftell", kTypeInt32, {ptr(kFile, "FILEPTR")}).id(FP::kFTell),
    command<&FP::rewindCommand>("rewind", kTypeVoid, {ptr(kFile, "FILEPTR")}).id(FP::kRewind),
    command<&FP::binaryBuffer<false>>("loadbinbuf", kTypeSizeT,
                                      {ptr(kTypeChar, "filename"), ptr(kTypeVoid, "buffer"), val(kTypeSizeT, "size")})
        .id(FP::kLoadBinBuf),
    command<&FP::binaryBuffer<true>>("savebinbuf", kTypeSizeT,
                                     {ptr(kTypeChar, "filename"), ptr(kTypeVoid, "buffer"), val(kTypeSizeT, "size")})
        .id(FP::kSaveBinBuf),
    command<&FP::filesizeCommand>("filesize", kTypeInt32, {ptr(kTypeChar, "filename")}).id(FP::kFileSize),
    command<&FP::removeCommand>("remove", kTypeInt32, {ptr(kTypeChar, "filename")}).id(FP::kRemove),
    command<&FP::chdirCommand>("chdir", kTypeInt32, {ptr(kTypeChar, "pathname")}).id(FP::kChdir),
    command<&FP::fprintfCommand>("fprintf", kTypeSizeT, {ptr(kFile, "FILEPTR"), buf(kTypeChar, "String"), variadic()})
        .id(FP::kFPrintf),
    command<&FP::startLog<true>>("StartSLog", kTypeVoid,
                                 {ptr(kTypeChar, "filename", "SerialNumber"), val(kTypeCInt, "mode", "APPEND_LOG"),
                                  val(kTypeCInt, "timestamp", "true")})
        .id(FP::kStartSLog),
    command<&FP::startLog<false>>("StartGLog", kTypeVoid,
                                  {ptr(kTypeChar, "filename", "\"GLOG\""), val(kTypeCInt, "mode", "APPEND_LOG"),
                                   val(kTypeCInt, "timestamp", "true")})
        .id(FP::kStartGLog),
    command<&FP::stopLog<true>>("StopSLog", kTypeVoid).id(FP::kStopSLog),
    command<&FP::stopLog<false>>("StopGLog", kTypeVoid).id(FP::kStopGLog),
    command<&FP::ftsCommand>("fts", kTypeVoid, {ptr(kFile, "FILEPTR")}).id(FP::kFts),
});

// ---------------------------------------------------------------------------------
// Arguments.

// The bytes of a buffer argument that must hold `required` bytes; 12 when it names
// no variable or holds fewer.
ePlugInError bufferOf(const Reference& r, std::uint64_t required, std::span<unsigned char>& out) {
  // The size test comes before the data test, so a named buffer without data can still pass and
  // yields an empty span. A caller that needs memory has to look at the span as well as the code,
  // as transferItems does.
  const ReferencedBytes view = r.bytes();
  if (!view.named || required > view.size) return PLUGIN_RUNTIME_BOUNDARY;
  out = view.data != nullptr ? std::span<unsigned char>(view.data, static_cast<std::size_t>(required))
                             : std::span<unsigned char>();
  return PLUGIN_NO_ERROR;
}

// Element 0 of what a FILE pointer designates, as a 32-bit word; 14 when it
// designates nothing readable.
ePlugInError handleValueOf(const Reference& r, std::uint32_t& out) {
  // Follows the chain that fopenCommand hands out: the entry's variable is a pointer, its target
  // is the handle's entry, and element 0 there is the handle word. A missing link gives the same
  // error. Success says only that a word was read; it may be 0 or belong to a closed file, which
  // recordOf sorts out.
  if (r.entry == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  auto* indirect = dynamic_cast<VarIndirectBase*>(r.entry->variable);
  if (indirect == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  VariableEntry* target = nullptr;
  if (indirect->getTarget(target, r.index) != VARIANT_NO_ERROR || target == nullptr || target->variable == nullptr)
    return PLUGIN_ILLEGAL_PARAMETER;
  unsigned int word = 0;
  if (target->variable->getWord32(word, 0) != VARIANT_NO_ERROR) return PLUGIN_ILLEGAL_PARAMETER;
  out = word;
  return PLUGIN_NO_ERROR;
}

// asctime's text of a broken-down time: "Fri Aug  3 11:14:55 2007\n".
std::string asctimeText(const std::tm& t) {
  // The names are indexed by tm_wday and tm_mon, both counted from 0: tm_wday 5 is "Fri" and
  // tm_mon 7 is "Aug".
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* day = t.tm_wday >= 0 && t.tm_wday < 7 ? kDays[t.tm_wday] : "???";
  const char* month = t.tm_mon >= 0 && t.tm_mon < 12 ? kMonths[t.tm_mon] : "???";
  char text[80];
  // "%3d" pads the day, so day 3 gives two spaces after the month. tm_year counts from 1900: 107
  // prints as 2007. The sum is done in long long so that a huge tm_year cannot overflow an int.
  const int n = std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %lld\n", day, month, t.tm_mday,
                              t.tm_hour, t.tm_min, t.tm_sec, static_cast<long long>(t.tm_year) + 1900);
  if (n <= 0) return "\n";
  // snprintf answers the length the full text would have had, which can exceed the array; the
  // limit of 79 keeps the copy within what was really written.
  return std::string(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1));
}

// Handle values: the slot index + 1 in the low 16 bits, a check tag above.
constexpr std::uint32_t handleValue(std::int32_t slot, std::uint32_t tag) {
  // Slot 0 with tag 1 gives 0x10001, or 65537. The added 1 keeps the low half of slot 0's handle
  // from being 0, so a valid handle differs from the null stream's 0.
  return (tag << 16) | (static_cast<std::uint32_t>(slot) + 1);
}
// Reverses the low half of handleValue: 65537 gives slot 0. A low half of 0 gives -1, which is why
// the result is signed and wider than the handle.
constexpr std::int64_t slotOf(std::uint32_t value) { return std::int64_t{value & 0xFFFF} - 1; }

}  // namespace

// ---------------------------------------------------------------------------------

FilePlugIn::HandleCells::HandleCells() : pointer(kTypeWord32) {
  // Builds the two linked variables behind one fopen result: a scalar holding the handle word, and
  // a pointer bound to that scalar's entry. The entries store addresses of their sibling members,
  // so the object has to stay where it was built; cells_ therefore holds it by unique_ptr.
  handleEntry.type = kTypeWord32;
  handleEntry.kind = kKindScalar;
  handleEntry.pointerDepth = 0;
  handleEntry.variable = &handle;
  pointerEntry.type = kTypeWord32;
  pointerEntry.kind = kKindPointer;
  pointerEntry.pointerDepth = 1;
  pointerEntry.variable = &pointer;
  pointer.bind(&handleEntry, 0);
}

// Prepares a NULL variable of the plug-in's own, which nullReference falls back on when no global
// NULL was found.
FilePlugIn::FilePlugIn() : PlugInBase("File", "", 1, 0), ownNull_(kTypeInt8) {
  ownNullEntry_.name = "NULL";
  ownNullEntry_.type = kTypeInt8;
  ownNullEntry_.kind = kKindBuffer;
  ownNullEntry_.pointerDepth = 1;
  ownNullEntry_.variable = &ownNull_;
}

FilePlugIn::~FilePlugIn() {
  clearVariables();
  // The table's and the qlog's stream handles close every stream.
  openFiles_.release();
  qlog_.reset();
}

// Runs the base class's init first and stops if that fails, before anything is registered. The
// rest publishes the stream interface, then the types, the commands whose signatures use those
// types, and the constants.
bool FilePlugIn::init(const PlugInInitRecord& record) {
  if (!PlugInBase::init(record)) return false;
  // The cast selects the InterfaceFileStreams part of this object, whose address can differ from
  // that of the plug-in itself.
  getInterfaceContainer().addInterface(InterfaceFileStreams::kInterfaceId, InterfaceFileStreams::kInterfaceVersion,
                                       static_cast<InterfaceFileStreams*>(this));
  InterfaceFileStreams::setOuterInterface(&getInterfaceContainer());
  registerTypes(kTypes, kCount<kTypes>);
  registerCommands<kCommands>(*this);
  PlugInMediator* mediator = getMediator();
  registerConstants(kConstants, kCount<kConstants>);
  registerConstants2(kConstants2, kCount<kConstants2>);
  // Looked up once and kept; it stays null without a mediator, and nullReference handles that
  // case.
  globalNull_ = mediator != nullptr ? mediator->findVariable("NULL") : nullptr;
  return true;
}

ePlugInError FilePlugIn::execute(const PlugInCallRecord& record) {
  return CommandTable::dispatch<kCommands>(*this, record);
}

// ---------------------------------------------------------------------------------
// File operations with the EHFile protocol.

std::uint32_t FilePlugIn::raiseFileError(std::uint32_t code) {
  // Calls the script's EHFile with the error code and turns its answer into a plug-in code. A
  // failing call, a missing handler among them, passes its own code on, so callers can recognise
  // PLUGIN_NO_ERROR_HANDLER and print a message instead.
  std::deque<ScriptArgument> arguments{ScriptArgument::fromInteger(kTypeUInt32, code)};
  // Starting from IGNORE_ERROR means that a handler which leaves the answer unset counts as
  // letting the error pass.
  std::uint32_t answer = IGNORE_ERROR;
  if (const std::uint32_t r = callScriptFunction("EHFile", arguments, answer); r != PLUGIN_NO_ERROR) return r;
  // ABORT_SCRIPT is the one answer that stops the script; other answers count as handled and let
  // the command go on.
  return answer == ABORT_SCRIPT ? PLUGIN_SCRIPT_ABORTED : PLUGIN_NO_ERROR;
}

// A return of PLUGIN_NO_ERROR does not prove that the file is open: a handler that ignores the
// error gives the same code with `out` empty. Callers must test the stream itself.
std::uint32_t FilePlugIn::openFile(const std::string& name, const char* mode, FileStream& out) {
  const std::string path = pathForMode(name, mode);
  // The new file is opened before reset closes a stream that `out` still held. A caller reopening
  // the same file should empty `out` first, as qlogCommand does.
  out.reset(platform::openDataFile(path, mode));
  if (out) return PLUGIN_NO_ERROR;
  const std::uint32_t r = raiseFileError(FILE_OPEN_ERROR);
  if (r == PLUGIN_NO_ERROR_HANDLER) {
    printSessionMessage("Error opening file:  ", 1);
    printSessionMessage(name, 1);
    printSessionMessage("\n", 1);
  }
  return r;
}

std::uint32_t FilePlugIn::readItems(void* buffer, std::uint32_t size, std::uint32_t count, std::FILE* stream,
                                    std::uint64_t& itemsRead) {
  // Fewer items than asked for is an error here even when the file merely ended: asking for 2048
  // bytes of a 500-byte file stores 500 in itemsRead and raises FILE_READ_ERROR.
  itemsRead = std::fread(buffer, size, count, stream);
  if (itemsRead == count) return PLUGIN_NO_ERROR;
  const std::uint32_t r = raiseFileError(FILE_READ_ERROR);
  if (r == PLUGIN_NO_ERROR_HANDLER)
    printSessionMessage("Error reading data.  Items Read:  " + std::to_string(itemsRead) +
                            " Items Requested:  " + std::to_string(count) + "\n",
                        1);
  return r;
}

std::uint32_t FilePlugIn::writeItems(const void* data, std::uint64_t size, std::uint64_t count, std::FILE* stream,
                                     std::uint64_t& itemsWritten) {
  // The choice of size and count decides what the caller learns. With size 1 the result counts
  // bytes; with count 1, as writeTimestamp uses it, the text is either one whole item or none. A
  // count of 0 matches the 0 items written and raises nothing.
  itemsWritten = std::fwrite(data, static_cast<std::size_t>(size), static_cast<std::size_t>(count), stream);
  if (itemsWritten == count) return PLUGIN_NO_ERROR;
  const std::uint32_t r = raiseFileError(FILE_WRITE_ERROR);
  if (r == PLUGIN_NO_ERROR_HANDLER)
    printSessionMessage("Error writing data.  Items written:  " + std::to_string(itemsWritten) +
                            " Items Requested to write:  " + std::to_string(count) + "\n",
                        1);
  return r;
}

std::uint32_t FilePlugIn::closeFile(FileStream& stream, int& result) {
  // release gives up ownership before fclose runs, so the stream cannot be closed a second time by
  // its holder, whatever fclose answers. An empty stream takes the value 1 and so follows the
  // error path.
  result = stream ? std::fclose(stream.release()) : 1;
  if (result == 0) return PLUGIN_NO_ERROR;
  const std::uint32_t r = raiseFileError(FILE_CLOSE_ERROR);
  if (r == PLUGIN_NO_ERROR_HANDLER)
    printSessionMessage("Error closing file.  Return Value from fclose: " + std::to_string(result), 1);
  return r;
}

// Writes "Timestamp: ", the local time and a blank line. asctimeText already ends in a newline,
// and the second one makes the blank line; if the local time is unavailable, the label stands
// alone.
std::uint32_t FilePlugIn::writeTimestamp(std::FILE* stream) {
  std::tm now{};
  std::string text = "Timestamp: ";
  text += platform::localTime(platform::wallClockNow(), now) ? asctimeText(now) : std::string("\n");
  text += "\n";
  std::uint64_t written = 0;
  return writeItems(text.data(), text.size(), 1, stream, written);
}

// Counts the occupied slots of the table. The qlog stream lives outside it and is not included.
std::size_t FilePlugIn::openFileCount() const {
  std::size_t n = 0;
  for (std::int32_t i = 0; i < openFiles_.slotCount(); ++i)
    if (openFiles_.get(i) != nullptr) ++n;
  return n;
}

// ---------------------------------------------------------------------------------
// The open-file table.

FilePlugIn::FileHandleRecord* FilePlugIn::recordOf(std::uint32_t value) const {
  // Finds the record of a handle, or null for 0 and for stale handles. The comparison of the whole
  // value catches a reused slot: if 65537 (slot 0, tag 1) was closed and slot 0 now holds 131073
  // (tag 2), the old handle reaches the record but does not match.
  if (value == 0) return nullptr;
  FileHandleRecord* record = openFiles_.get(slotOf(value));
  return record != nullptr && record->value == value ? record : nullptr;
}

FilePlugIn::HandleCells* FilePlugIn::takeCells() {
  // Cells are reused oldest first, and only once more than kRetiredCellsKept are waiting. A script
  // may still hold a pointer to retired cells, and reuse would make that pointer read the new
  // file's handle; the waiting queue puts this off.
  if (retiredCells_.size() > kRetiredCellsKept) {
    HandleCells* cells = retiredCells_.front();
    retiredCells_.pop_front();
    return cells;
  }
  // cells_ owns the cells, while records and the retired queue hold plain pointers to them.
  // Closing a file therefore leaves the memory behind an old script pointer in place.
  return cells_.emplace_back(std::make_unique<HandleCells>()).get();
}

// Zeroes the script-visible handle, queues the cells for reuse and erases the record. The erase
// comes last because the steps before it read the record; the caller must not use its reference
// afterwards.
void FilePlugIn::retire(FileHandleRecord& record) {
  // A pointer the script still holds now reads a null stream.
  record.cells->handle.setWord32(0, 0);
  retiredCells_.push_back(record.cells);
  openFiles_.erase(slotOf(record.value));
}

// Common entry for commands that need an open stream. It keeps two failures apart: a pointer that
// cannot be read gives the code of handleValueOf, while a readable but null or stale handle gives
// PLUGIN_INVALID_FILE_HANDLE.
ePlugInError FilePlugIn::streamOf(const Reference& argument, FileHandleRecord*& out) const {
  std::uint32_t value = 0;
  if (const ePlugInError rc = handleValueOf(argument, value); rc != PLUGIN_NO_ERROR) return rc;
  out = recordOf(value);
  return out != nullptr ? PLUGIN_NO_ERROR : PLUGIN_INVALID_FILE_HANDLE;
}

// Lends the stream out: the table still owns it, so the receiver must not close it, and the
// pointer is dead once the script closes the file. On failure `out` is null.
ePlugInError FilePlugIn::streamOfHandle(const Reference& handle, std::FILE*& out) {
  FileHandleRecord* file = nullptr;
  const ePlugInError rc = streamOf(handle, file);
  out = rc == PLUGIN_NO_ERROR ? file->stream.get() : nullptr;
  return rc;
}

// What commands return as NULL: the global variable found by init, or else the plug-in's own
// entry.
VariableEntry* FilePlugIn::nullReference() { return globalNull_ != nullptr ? globalNull_ : &ownNullEntry_; }

std::string FilePlugIn::pathForMode(const std::string& name, const char* mode) {
  // Only plain reads look along the script search path; anything that writes acts on
  // the name as given, so it cannot change a same-named file found elsewhere.
  const std::string_view m(mode != nullptr ? mode : "");
  // "r" and "rb" count as plain reads; "r+", "w" and "ab" do not. An empty or null mode is not a
  // read either, so the name is left as given.
  const bool readOnly = !m.empty() && m.front() == 'r' && m.find('+') == std::string_view::npos;
  return readOnly ? searchFile(name) : name;
}

std::string FilePlugIn::searchFile(const std::string& name) {
  std::string found;
  PlugInMediator* mediator = getMediator();
  // findFile answers 0 when it has filled `found`. Otherwise the plain name goes on, and the open
  // that follows decides whether it exists.
  return mediator != nullptr && mediator->findFile(name, found) == 0 ? found : name;
}

// ---------------------------------------------------------------------------------
// Commands.

CommandTable::Result<Reference> FilePlugIn::fopenCommand(Text filename, Text mode) {
  // Opens a file and returns a pointer to its handle. A file that cannot be opened gives NULL with
  // no error code and without calling EHFile, so the script has to test the result.
  if (!mode.present || !filename.present) return PLUGIN_RUNTIME_BOUNDARY;
  const std::string name(filename.text);
  const std::string openMode(mode.text);

  const std::string path = pathForMode(name, openMode.c_str());
  auto file = std::make_unique<FileHandleRecord>();
  file->stream.reset(platform::openDataFile(path, openMode));
  if (!file->stream) return Reference{nullReference(), 0};
  // The record lives on the heap, so this pointer stays good after ownership moves into the table.
  FileHandleRecord* held = file.get();
  const std::int32_t slot = openFiles_.insert(std::move(file));
  // Every slot in use: the stream is closed again and fopen fails.
  if (slot < 0) return Reference{nullReference(), 0};
  // The tag becomes part of the handle only after a slot has been found, so a full table uses up
  // neither a tag nor cells.
  held->value = handleValue(slot, nextTag_);
  // Tags run from 1 to 0xFFFF and then start again at 1, leaving out 0.
  nextTag_ = nextTag_ == 0xFFFF ? 1 : nextTag_ + 1;
  held->cells = takeCells();
  held->cells->handle.setWord32(held->value, 0);
  // The script receives the pointer entry, not the handle word; handleValueOf later walks from
  // this entry to the word set just above.
  return Reference{&held->cells->pointerEntry, 0};
}

// Reads the handle directly instead of through streamOf, because the two bad cases differ here: a
// null handle is a command error, while a stale one, such as a second close through a copied
// handle, gives the result -1 and the script runs on.
CommandTable::Result<int> FilePlugIn::fcloseCommand(Reference stream) {
  std::uint32_t value = 0;
  if (const ePlugInError rc = handleValueOf(stream, value); rc != PLUGIN_NO_ERROR) return rc;
  if (value == 0) return PLUGIN_INVALID_FILE_HANDLE;
  FileHandleRecord* file = recordOf(value);
  std::int32_t result = -1;
  if (file != nullptr) {
    // fclose leaves the stream unusable whatever it answers, so the record goes too.
    result = std::fclose(file->stream.release());
    // The stream was already released, so erasing the record does not close it again. `file`
    // dangles from here on.
    retire(*file);
  }
  return result;
}

// Shared body of fread and fwrite. The result counts whole items: with size 4 and 22 bytes left in
// the file, a read of 10 items gives 5. A short transfer shows in that count and does not call
// EHFile.
template <bool Write>
CommandTable::Result<int> FilePlugIn::transferItems(Reference buffer, std::uint32_t size, std::uint32_t count,
                                                    Reference stream) {
  FileHandleRecord* file = nullptr;
  if (const ePlugInError rc = streamOf(stream, file); rc != PLUGIN_NO_ERROR) return rc;
  std::span<unsigned char> bytes;
  // The product is taken in 64 bits. With size and count both 65536 it is 4294967296, which a
  // 32-bit product would wrap to 0 and so let a small buffer pass.
  if (const ePlugInError rc = bufferOf(buffer, std::uint64_t{size} * count, bytes); rc != PLUGIN_NO_ERROR)
    return rc;
  std::size_t items = 0;
  // Without bytes to move, because size or count is 0 or the buffer has no data, the stream is
  // left alone and the answer is 0.
  if (!bytes.empty())
    items = Write ? std::fwrite(bytes.data(), size, count, file->stream.get())
                  : std::fread(bytes.data(), size, count, file->stream.get());
  return static_cast<int>(items);
}

// Returns the script's own buffer argument on success and NULL at the end of the file, on a read
// error or for size 0. A stream pointer that cannot be read gives both NULL and the error code.
CommandTable::Result<Reference> FilePlugIn::fgetsCommand(Reference buffer, std::uint32_t size, Reference stream) {
  std::uint32_t value = 0;
  if (const ePlugInError rc = handleValueOf(stream, value); rc != PLUGIN_NO_ERROR)
    return {Reference{nullReference(), 0}, rc};
  FileHandleRecord* file = recordOf(value);
  if (file == nullptr) return PLUGIN_INVALID_FILE_HANDLE;
  std::span<unsigned char> bytes;
  if (const ePlugInError rc = bufferOf(buffer, size, bytes); rc != PLUGIN_NO_ERROR) return rc;
  // fgets takes an int count; the buffer holds at least that many bytes.
  const int n = static_cast<int>(std::min<std::uint32_t>(size, INT_MAX));
  char* text = n > 0 ? std::fgets(reinterpret_cast<char*>(bytes.data()), n, file->stream.get()) : nullptr;
  if (text == nullptr) return Reference{nullReference(), 0};
  return buffer;
}

// One body for three commands, chosen at compile time by id; the static_assert stops a further id
// from silently being treated as ftell.
template <FilePlugIn::CommandId Which>
CommandTable::Result<int> FilePlugIn::streamQuery(Reference stream) {
  FileHandleRecord* file = nullptr;
  if (const ePlugInError rc = streamOf(stream, file); rc != PLUGIN_NO_ERROR) return rc;
  std::FILE* opened = file->stream.get();
  if constexpr (Which == kFEof) {
    // The C library promises merely some non-zero value, so it is fixed to 16 for scripts.
    return std::feof(opened) != 0 ? 16 : 0;
  } else if constexpr (Which == kFFlush) {
    return std::fflush(opened);
  } else {
    // The position's low 32 bits, as the int32 result.
    static_assert(Which == kFTell);
    return static_cast<int>(static_cast<std::uint32_t>(std::ftell(opened)));
  }
}

ePlugInError FilePlugIn::rewindCommand(Reference stream) {
  FileHandleRecord* file = nullptr;
  if (const ePlugInError rc = streamOf(stream, file); rc != PLUGIN_NO_ERROR) return rc;
  // Besides moving to the start, std::rewind clears the end-of-file and error marks, so feof
  // answers 0 afterwards.
  std::rewind(file->stream.get());
  return PLUGIN_NO_ERROR;
}

CommandTable::Result<std::uint32_t> FilePlugIn::fseekCommand(Reference stream, int offset, int origin) {
  FileHandleRecord* file = nullptr;
  if (const ePlugInError rc = streamOf(stream, file); rc != PLUGIN_NO_ERROR) return rc;
  // The result is fseek's status and not a position: 0 means success, and a -1 reaches the script
  // as 4294967295.
  return static_cast<std::uint32_t>(std::fseek(file->stream.get(), offset, origin));
}

ePlugInError FilePlugIn::qlogCommand(Text filename) {
  if (!filename.present) return PLUGIN_RUNTIME_BOUNDARY;
  const std::string name(filename.text);
  // The earlier qlog stream would be unreachable: it is closed first.
  qlog_.reset();
  // A failed open has called EHFile or printed its message; the command goes on.
  openFile(name, "at", qlog_);
  return PLUGIN_NO_ERROR;
}

ePlugInError FilePlugIn::qcloseCommand() {
  // closeFile empties qlog_ even if fclose fails, so a second qclose ends here with an invalid
  // handle.
  if (!qlog_) return PLUGIN_INVALID_FILE_HANDLE;
  int result = 0;
  return static_cast<ePlugInError>(closeFile(qlog_, result));
}

// Writes its argument's text unchanged to the qlog stream, without a line end of its own, and
// returns the number of bytes written along with the code of the EHFile step.
CommandTable::Result<std::uint32_t> FilePlugIn::qwriteCommand(Text textArg) {
  if (!textArg.present) return PLUGIN_RUNTIME_BOUNDARY;
  const std::string text(textArg.text);
  if (!qlog_) return PLUGIN_INVALID_FILE_HANDLE;
  std::uint64_t written = 0;
  const std::uint32_t r = writeItems(text.data(), 1, text.size(), qlog_.get(), written);
  return {static_cast<std::uint32_t>(written), static_cast<ePlugInError>(r)};
}

CommandTable::Result<std::uint32_t> FilePlugIn::qprintfCommand(Reference format, Variadic arguments) {
  std::string text;
  // Formatting comes first, so a bad format is reported even when no qlog is open.
  if (const std::uint32_t rc = formatReferences(text, format, arguments); rc != PLUGIN_NO_ERROR)
    return static_cast<ePlugInError>(rc);
  if (!qlog_) return PLUGIN_INVALID_FILE_HANDLE;
  std::uint64_t written = 0;
  const std::uint32_t r = writeItems(text.data(), 1, text.size(), qlog_.get(), written);
  return {static_cast<std::uint32_t>(written), static_cast<ePlugInError>(r)};
}

CommandTable::Result<std::uint32_t> FilePlugIn::fprintfCommand(Reference stream, Reference format,
                                                               Variadic arguments) {
  std::string text;
  if (const std::uint32_t rc = formatReferences(text, format, arguments); rc != PLUGIN_NO_ERROR)
    return static_cast<ePlugInError>(rc);
  FileHandleRecord* file = nullptr;
  // A pointer that cannot be read counts as a null stream here.
  if (streamOf(stream, file) != PLUGIN_NO_ERROR) return PLUGIN_INVALID_FILE_HANDLE;
  // The whole text is one item, so the result is 1 for a written text and 0 for an empty or failed
  // one. "abc" gives 1 here but 3 from qprintf, which counts bytes.
  const std::size_t items = text.empty() ? 0 : std::fwrite(text.data(), text.size(), 1, file->stream.get());
  return static_cast<std::uint32_t>(items);
}

// Moves a whole buffer to or from a file in one command: open, transfer, close. The buffer is
// checked before the open, so a buffer that is too small leaves an existing file unchanged when
// saving.
template <bool Save>
CommandTable::Result<std::uint32_t> FilePlugIn::binaryBuffer(Text filename, Reference buffer, std::uint32_t size) {
  if (!filename.present) return PLUGIN_RUNTIME_BOUNDARY;
  const std::string name(filename.text);
  std::span<unsigned char> bytes;
  if (const ePlugInError rc = bufferOf(buffer, size, bytes); rc != PLUGIN_NO_ERROR) return rc;

  // A failed open that the handler let pass still leaves no stream.
  FileStream file;
  // "w+b" empties the file and takes the name as given, while "rb" also looks along the search
  // path. The stream is tested rather than the code, so an ignored open error ends here with 0
  // bytes and no error.
  if (const std::uint32_t rc = openFile(name, Save ? "w+b" : "rb", file); !file)
    return {0u, static_cast<ePlugInError>(rc)};
  // A short transfer has called EHFile or printed its message; the close decides.
  std::uint64_t transferred = 0;
  if (Save)
    writeItems(bytes.data(), 1, size, file.get(), transferred);
  else
    readItems(bytes.data(), 1, size, file.get(), transferred);
  int result = 0;
  const std::uint32_t rc = closeFile(file, result);
  return {static_cast<std::uint32_t>(transferred), static_cast<ePlugInError>(rc)};
}

CommandTable::Result<int> FilePlugIn::filesizeCommand(Text filename) {
  if (!filename.present) return PLUGIN_RUNTIME_BOUNDARY;
  const std::string name(filename.text);
  FileStream file;
  // A failed open has called EHFile or printed its message; the size is then 0.
  openFile(name, "rb", file);
  if (!file) return 0;
  long size = 0;
  // The size is the position after seeking to the end. If the seek fails, for example on a pipe,
  // it stays 0.
  if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
  int result = 0;
  const std::uint32_t rc = closeFile(file, result);
  // Narrowed to the low 32 bits, as in ftell. The code returned is that of the close.
  return {static_cast<int>(static_cast<std::uint32_t>(size)), static_cast<ePlugInError>(rc)};
}

CommandTable::Result<int> FilePlugIn::removeCommand(Text filename) {
  if (!filename.present) return PLUGIN_RUNTIME_BOUNDARY;
  const std::string name(filename.text);
  // Removing acts on the name as given, never on a same-named file along the search path.
  const std::string& path = name;
  // Device nodes are never removed by a script.
  struct stat info {};
  int result = -1;
  // lstat looks at the name itself and does not follow a symbolic link, so a link to a device can
  // be removed while the device node cannot. If lstat fails, std::remove still runs and supplies
  // the failing result.
  if (::lstat(path.c_str(), &info) != 0 || (!S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode)))
    result = std::remove(path.c_str());
  return result;
}

CommandTable::Result<int> FilePlugIn::chdirCommand(Text pathname) {
  if (!pathname.present) return PLUGIN_RUNTIME_BOUNDARY;
  const std::string path(pathname.text);
  // Changes the directory of the whole process, so relative names used by other sessions are
  // affected too.
  return ::chdir(path.c_str());
}

// Works out the log's file name, opens that file once to empty or create it and to write the time
// stamp, then gives the name to the message manager. An open that fails ends the command before
// the manager is told.
template <bool Session>
ePlugInError FilePlugIn::startLog(Reference nameArg, int mode, int timestamp) {
  constexpr bool session = Session;
  const Text nameText = CommandTable::textAt(nameArg);
  if (!nameText.present) return PLUGIN_RUNTIME_BOUNDARY;
  std::string name(nameText.text);
  // The default name is the drive's serial number: a drive must not choose a path,
  // so only letters, digits, '_' and '-' of it are kept.
  if (session && nameArg.entry != nullptr && PlugInKey(nameArg.entry->name.c_str()) == "serialnumber") {
    std::erase_if(name, [](unsigned char c) { return !(std::isalnum(c) || c == '_' || c == '-'); });
  }
  // Runs after the filter, so a serial number with no usable character also gets the default name.
  if (name.empty()) name = session ? "SLOG" : "GLOG";
  // A dot in the name counts as an extension already given. Otherwise session 1 turns "AB123" into
  // "AB123.001", which keeps sessions on the same drive in separate files, and a global "GLOG"
  // becomes "GLOG.glg".
  if (name.find('.') == std::string::npos) {
    if (session) {
      char extension[16];
      // "%03u" sets a minimum width, so a large id prints in full; a dot, ten digits and the null
      // still fit into 16 bytes.
      std::snprintf(extension, sizeof extension, ".%03u", RefCountPtr<Threadleton>()->sessionId());
      name += extension;
    } else {
      name += ".glg";
    }
  }

  FileStream file;
  // Neither mode is a plain read, so the log is made under the name as given and not along the
  // search path. The stream is tested because an ignored open error returns no error code.
  if (const std::uint32_t rc = openFile(name, mode == 0 ? "w" : "a+", file); !file)
    return static_cast<ePlugInError>(rc);
  // A failed time stamp has called EHFile or printed its message; the log starts.
  if (timestamp != 0) writeTimestamp(file.get());
  // Without a message sink the file is still created and stamped, and the command succeeds.
  if (MessageManager* sink = getMessageSink(); sink != nullptr) {
    if (session)
      sink->openSessionLog(name);
    else
      sink->openGlobalLog(name.c_str());
  }
  // Closed only now: the close writes out the buffered time stamp line.
  file.reset();
  return PLUGIN_NO_ERROR;
}

template <bool Session>
ePlugInError FilePlugIn::stopLog() {
  // Without a message sink there is no log to close, and the command still succeeds.
  if (MessageManager* sink = getMessageSink(); sink != nullptr) {
    if (Session)
      sink->closeSessionLog();
    else
      sink->closeGlobalLog();
  }
  return PLUGIN_NO_ERROR;
}

ePlugInError FilePlugIn::ftsCommand(Reference stream) {
  FileHandleRecord* file = nullptr;
  // An unreadable pointer and a stale handle give the same code here, as in fprintfCommand.
  if (streamOf(stream, file) != PLUGIN_NO_ERROR) return PLUGIN_INVALID_FILE_HANDLE;
  // A failed write has called EHFile or printed its message; the command succeeds.
  writeTimestamp(file->stream.get());
  return PLUGIN_NO_ERROR;
}
