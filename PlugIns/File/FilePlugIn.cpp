#include "PlugIns/File/FilePlugIn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "engine/MessageManager.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "engine/VarVariant.h"
#include "engine/VirtualMachineStack.h"
#include "platform/LocalTime.h"

namespace {

using namespace CommandArguments;
using FP = FilePlugIn;

// ---------------------------------------------------------------------------------
// Tables.

inline constexpr TypeTableEntry kTypes[] = {
    {"FILE", FP::kTypeFILE, kTypeWord32},
    {"EHFileErrors", FP::kTypeEHFileErrors, kTypeUInt32},
};

inline constexpr ConstantTableEntry kConstants[] = {
    {"SEEK_CUR", 1}, {"SEEK_END", 2}, {"SEEK_SET", 0}, {"CLEAR_LOG", 0}, {"APPEND_LOG", 1},
};
inline constexpr ConstantTableEntry kConstants2[] = {
    {"FILE_OPEN_ERROR", FP::FILE_OPEN_ERROR},
    {"FILE_READ_ERROR", FP::FILE_READ_ERROR},
    {"FILE_WRITE_ERROR", FP::FILE_WRITE_ERROR},
    {"FILE_CLOSE_ERROR", FP::FILE_CLOSE_ERROR},
};

inline constexpr ParameterDescriptor kHandlerParameters[] = {
    {"errorcode", FP::kTypeEHFileErrors, kKindScalar, 0, nullptr},
};
inline constexpr CommandTableEntry kErrorHandlers[] = {
    {"EHFile", 0, "", nullptr, kTypeEhCode, kKindScalar, 0, kHandlerParameters, 1, nullptr},
};

inline constexpr ParameterDescriptor kOpenParameters[] = {
    {"filename", kTypeChar, kKindPointer, 1, nullptr},
    {"mode", kTypeChar, kKindPointer, 1, nullptr},
};
inline constexpr ParameterDescriptor kStreamParameters[] = {
    {"FILEPTR", FP::kTypeFILE, kKindPointer, 1, nullptr},
};
inline constexpr ParameterDescriptor kTransferParameters[] = {
    {"buffer", kTypeVoid, kKindPointer, 1, nullptr},
    {"size", kTypeSizeT, kKindScalar, 0, nullptr},
    {"count", kTypeSizeT, kKindScalar, 0, nullptr},
    {"FILEPTR", FP::kTypeFILE, kKindPointer, 1, nullptr},
};
inline constexpr ParameterDescriptor kGetsParameters[] = {
    {"buffer", kTypeVoid, kKindPointer, 1, nullptr},
    {"size", kTypeSizeT, kKindScalar, 0, nullptr},
    {"FILEPTR", FP::kTypeFILE, kKindPointer, 1, nullptr},
};
inline constexpr ParameterDescriptor kFileNameParameters[] = {
    {"filename", kTypeChar, kKindPointer, 1, nullptr},
};
inline constexpr ParameterDescriptor kFormatParameters[] = {
    {"String", kTypeChar, kKindBuffer, 1, nullptr},
    {"...", kTypeVoid, kKindVariadic, 0, nullptr},
};
inline constexpr ParameterDescriptor kSeekParameters[] = {
    {"FILEPTR", FP::kTypeFILE, kKindPointer, 1, nullptr},
    {"Offset", kTypeCInt, kKindScalar, 0, nullptr},
    {"Origin", kTypeCInt, kKindScalar, 0, nullptr},
};
inline constexpr ParameterDescriptor kBinaryParameters[] = {
    {"filename", kTypeChar, kKindPointer, 1, nullptr},
    {"buffer", kTypeVoid, kKindPointer, 1, nullptr},
    {"size", kTypeSizeT, kKindScalar, 0, nullptr},
};
inline constexpr ParameterDescriptor kPathParameters[] = {
    {"pathname", kTypeChar, kKindPointer, 1, nullptr},
};
inline constexpr ParameterDescriptor kPrintParameters[] = {
    {"FILEPTR", FP::kTypeFILE, kKindPointer, 1, nullptr},
    {"String", kTypeChar, kKindBuffer, 1, nullptr},
    {"...", kTypeVoid, kKindVariadic, 0, nullptr},
};
inline constexpr ParameterDescriptor kSessionLogParameters[] = {
    {"filename", kTypeChar, kKindPointer, 1, "SerialNumber"},
    {"mode", kTypeCInt, kKindScalar, 0, "APPEND_LOG"},
    {"timestamp", kTypeCInt, kKindScalar, 0, "true"},
};
inline constexpr ParameterDescriptor kGlobalLogParameters[] = {
    {"filename", kTypeChar, kKindPointer, 1, "\"GLOG\""},
    {"mode", kTypeCInt, kKindScalar, 0, "APPEND_LOG"},
    {"timestamp", kTypeCInt, kKindScalar, 0, "true"},
};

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

template <const auto& Rows>
constexpr std::uint32_t kCount = static_cast<std::uint32_t>(std::size(Rows));

constexpr const char* H = kErrorHandlerHelp;

inline constexpr CommandTableEntry kCommands[] = {
    {"fopen", FP::kFOpen, kFOpenHelp, H, FP::kTypeFILE, kKindPointer, 1, kOpenParameters, kCount<kOpenParameters>,
     nullptr},
    {"fclose", FP::kFClose, kFCloseHelp, H, kTypeInt32, kKindScalar, 0, kStreamParameters, 1, nullptr},
    {"fread", FP::kFRead, kFReadHelp, H, kTypeCInt, kKindScalar, 0, kTransferParameters,
     kCount<kTransferParameters>, nullptr},
    {"fgets", FP::kFGets, kFGetsHelp, H, kTypeChar, kKindPointer, 1, kGetsParameters, kCount<kGetsParameters>,
     nullptr},
    {"fwrite", FP::kFWrite, kFWriteHelp, H, kTypeCInt, kKindScalar, 0, kTransferParameters,
     kCount<kTransferParameters>, nullptr},
    {"feof", FP::kFEof, kFEofHelp, H, kTypeInt32, kKindScalar, 0, kStreamParameters, 1, nullptr},
    {"fflush", FP::kFFlush, "", H, kTypeInt32, kKindScalar, 0, kStreamParameters, 1, nullptr},
    {"qlog", FP::kQLog, "", H, kTypeVoid, kKindScalar, 0, kFileNameParameters, 1, nullptr},
    {"qclose", FP::kQClose, "", H, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
    {"qwrite", FP::kQWrite, "", H, kTypeSizeT, kKindScalar, 0, kFileNameParameters, 1, nullptr},
    {"qprintf", FP::kQPrintf, "", H, kTypeSizeT, kKindScalar, 0, kFormatParameters, kCount<kFormatParameters>,
     nullptr},
    {"fseek", FP::kFSeek, "", H, kTypeUInt32, kKindScalar, 0, kSeekParameters, kCount<kSeekParameters>, nullptr},
    {"ftell", FP::kFTell, "", H, kTypeInt32, kKindScalar, 0, kStreamParameters, 1, nullptr},
    {"rewind", FP::kRewind, "", H, kTypeVoid, kKindScalar, 0, kStreamParameters, 1, nullptr},
    {"loadbinbuf", FP::kLoadBinBuf, "", H, kTypeSizeT, kKindScalar, 0, kBinaryParameters,
     kCount<kBinaryParameters>, nullptr},
    {"savebinbuf", FP::kSaveBinBuf, "", H, kTypeSizeT, kKindScalar, 0, kBinaryParameters,
     kCount<kBinaryParameters>, nullptr},
    {"filesize", FP::kFileSize, "", H, kTypeInt32, kKindScalar, 0, kFileNameParameters, 1, nullptr},
    {"remove", FP::kRemove, "", H, kTypeInt32, kKindScalar, 0, kFileNameParameters, 1, nullptr},
    {"chdir", FP::kChdir, "", H, kTypeInt32, kKindScalar, 0, kPathParameters, 1, nullptr},
    {"fprintf", FP::kFPrintf, "", H, kTypeSizeT, kKindScalar, 0, kPrintParameters, kCount<kPrintParameters>,
     nullptr},
    {"StartSLog", FP::kStartSLog, "", H, kTypeVoid, kKindScalar, 0, kSessionLogParameters,
     kCount<kSessionLogParameters>, nullptr},
    {"StartGLog", FP::kStartGLog, "", H, kTypeVoid, kKindScalar, 0, kGlobalLogParameters,
     kCount<kGlobalLogParameters>, nullptr},
    {"StopSLog", FP::kStopSLog, "", H, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
    {"StopGLog", FP::kStopGLog, "", H, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
    {"fts", FP::kFts, "", H, kTypeVoid, kKindScalar, 0, kStreamParameters, 1, nullptr},
};

// ---------------------------------------------------------------------------------
// Arguments.

// The bytes that really lie behind the argument's element: never more than its
// variable's count covers from there, nor than the storage holds. Nothing when the
// argument names no variable.
std::optional<_tDataPtr> bytesOf(const Reference& r) {
  VarVariant* v = r.variable();
  if (v == nullptr) return std::nullopt;
  _tDataPtr view;
  const void* address = v->elementAddressConst(r.index);
  if (address == nullptr) return view;
  const std::uint32_t count = v->getCount();
  std::uint64_t bytes = r.index < count ? std::uint64_t{count - r.index} * v->getElementSize() : 0;
  bytes = std::min<std::uint64_t>(bytes, v->bytesFromIndex(r.index));
  // Commands write through the element's address; the read-only address is the one
  // without side effects on the variable.
  view.data = const_cast<void*>(address);
  view.byteSize = static_cast<std::uint32_t>(bytes);  // at most bytesFromIndex, a 32-bit value
  view.byteCapacity = view.byteSize;
  return view;
}

// The bytes of a buffer argument that must hold `required` bytes; 12 when it names
// no variable or holds fewer.
ePlugInError bufferOf(const Reference& r, std::uint64_t required, std::span<unsigned char>& out) {
  const std::optional<_tDataPtr> view = bytesOf(r);
  if (!view) return PLUGIN_RUNTIME_BOUNDARY;
  const auto bytes = PlugInBase::viewBytes(*view, 0, required);
  if (!bytes) return PLUGIN_RUNTIME_BOUNDARY;
  out = *bytes;
  return PLUGIN_NO_ERROR;
}

// A text argument: the zero-terminated text at the element, never read past the
// bytes that lie behind it. 12 when it names no variable or one without storage.
ePlugInError textOf(const Reference& r, std::string& out) {
  const std::optional<_tDataPtr> view = bytesOf(r);
  if (!view || view->data == nullptr) return PLUGIN_RUNTIME_BOUNDARY;
  const char* text = static_cast<const char*>(view->data);
  const void* end = std::memchr(text, '\0', view->byteSize);
  out.assign(text, end != nullptr ? static_cast<const char*>(end) : text + view->byteSize);
  return PLUGIN_NO_ERROR;
}

// Element 0 of what a FILE pointer designates, as a 32-bit word; 14 when it
// designates nothing readable.
ePlugInError handleValueOf(const Reference& r, std::uint32_t& out) {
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

// ---------------------------------------------------------------------------------
// Opening data files.

struct OpenMode {
  int flags = 0;
  const char* streamMode = nullptr;  // what fdopen is given
};

// The C library's reading of an fopen mode: 'r', 'w' or 'a' first, then '+' for
// reading and writing and 'x' for exclusive creation; other letters ('b', 't', ...)
// change nothing.
std::optional<OpenMode> parseMode(const std::string& mode) {
  if (mode.empty()) return std::nullopt;
  const bool update = mode.find('+', 1) != std::string::npos;
  const bool exclusive = mode.find('x', 1) != std::string::npos;
  switch (mode[0]) {
    case 'r':
      return OpenMode{update ? O_RDWR : O_RDONLY, update ? "r+" : "r"};
    case 'w':
      return OpenMode{(update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | (exclusive ? O_EXCL : 0),
                      update ? "w+" : "w"};
    case 'a':
      return OpenMode{(update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND, update ? "a+" : "a"};
    default:
      return std::nullopt;
  }
}

// Opens a regular file only: an existing name that is anything else (a device
// node, a FIFO, a directory) is refused before it is opened, and the descriptor is
// checked again in case the name changed in between. O_NONBLOCK keeps a FIFO from
// blocking the open; it is cleared before the stream is used.
std::FILE* openDataFile(const std::string& path, const std::string& mode) {
  const std::optional<OpenMode> parsed = parseMode(mode);
  if (!parsed) {
    errno = EINVAL;
    return nullptr;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return nullptr;
  const int fd = ::open(path.c_str(), parsed->flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  if (const int status = ::fcntl(fd, F_GETFL); status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  std::FILE* stream = ::fdopen(fd, parsed->streamMode);
  if (stream == nullptr) ::close(fd);
  return stream;
}

// asctime's text of a broken-down time: "Fri Aug  3 11:14:55 2007\n".
std::string asctimeText(const std::tm& t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* day = t.tm_wday >= 0 && t.tm_wday < 7 ? kDays[t.tm_wday] : "???";
  const char* month = t.tm_mon >= 0 && t.tm_mon < 12 ? kMonths[t.tm_mon] : "???";
  char text[80];
  const int n = std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %lld\n", day, month, t.tm_mday,
                              t.tm_hour, t.tm_min, t.tm_sec, static_cast<long long>(t.tm_year) + 1900);
  if (n <= 0) return "\n";
  return std::string(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1));
}

// Handle values: the slot index + 1 in the low 16 bits, a check tag above.
constexpr std::uint32_t handleValue(std::int32_t slot, std::uint32_t tag) {
  return (tag << 16) | (static_cast<std::uint32_t>(slot) + 1);
}
constexpr std::int64_t slotOf(std::uint32_t value) { return std::int64_t{value & 0xFFFF} - 1; }

}  // namespace

// ---------------------------------------------------------------------------------

FilePlugIn::HandleCells::HandleCells() : pointer(kTypeWord32) {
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

bool FilePlugIn::init(const PlugInInitRecord& record) {
  if (!PlugInBase::init(record)) return false;
  registerTypes(kTypes, kCount<kTypes>);
  getCommandsInterface().registerTable(kCommands, kCount<kCommands>);
  PlugInMediator* mediator = getMediator();
  if (mediator != nullptr)
    mediator->registerCommandNames(getShortName(), getInterfaceFlag(), getCommandsInterface().getCommands());
  registerConstants(kConstants, kCount<kConstants>);
  registerConstants2(kConstants2, kCount<kConstants2>);
  registerErrorHandlers(kErrorHandlers, kCount<kErrorHandlers>);
  globalNull_ = mediator != nullptr ? mediator->findVariable("NULL") : nullptr;
  return true;
}

ePlugInError FilePlugIn::execute(const PlugInCallRecord& record) {
  switch (record.commandId) {
    case kFOpen:
      return fopenCommand(record);
    case kFClose:
      return fcloseCommand(record);
    case kFRead:
      return transferItems(record, false);
    case kFWrite:
      return transferItems(record, true);
    case kFGets:
      return fgetsCommand(record);
    case kFEof:
    case kFFlush:
    case kFTell:
    case kRewind:
      return streamQuery(record, static_cast<CommandId>(record.commandId));
    case kQLog:
      return qlogCommand(record);
    case kQClose:
      return qcloseCommand(record);
    case kQWrite:
      return qwriteCommand(record);
    case kQPrintf:
      return qprintfCommand(record);
    case kFSeek:
      return fseekCommand(record);
    case kLoadBinBuf:
      return binaryBuffer(record, false);
    case kSaveBinBuf:
      return binaryBuffer(record, true);
    case kFileSize:
      return filesizeCommand(record);
    case kRemove:
      return removeCommand(record);
    case kChdir:
      return chdirCommand(record);
    case kFPrintf:
      return fprintfCommand(record);
    case kStartGLog:
      return startLog(record, false);
    case kStartSLog:
      return startLog(record, true);
    case kStopGLog:
      return stopLog(record, false);
    case kStopSLog:
      return stopLog(record, true);
    case kFts:
      return ftsCommand(record);
    default:
      return PLUGIN_NO_ERROR;
  }
}

// ---------------------------------------------------------------------------------
// File operations with the EHFile protocol.

std::uint32_t FilePlugIn::raiseFileError(std::uint32_t code) {
  std::deque<ScriptArgument> arguments{ScriptArgument::fromInteger(kTypeUInt32, code)};
  std::uint32_t answer = IGNORE_ERROR;
  if (const std::uint32_t r = callScriptFunction("EHFile", arguments, answer); r != PLUGIN_NO_ERROR) return r;
  return answer == ABORT_SCRIPT ? PLUGIN_SCRIPT_ABORTED : PLUGIN_NO_ERROR;
}

std::uint32_t FilePlugIn::openFile(const std::string& name, const char* mode, FileStream& out) {
  const std::string path = pathForMode(name, mode);
  out.reset(openDataFile(path, mode));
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
  result = stream ? std::fclose(stream.release()) : 1;
  if (result == 0) return PLUGIN_NO_ERROR;
  const std::uint32_t r = raiseFileError(FILE_CLOSE_ERROR);
  if (r == PLUGIN_NO_ERROR_HANDLER)
    printSessionMessage("Error closing file.  Return Value from fclose: " + std::to_string(result), 1);
  return r;
}

std::uint32_t FilePlugIn::writeTimestamp(std::FILE* stream) {
  std::tm now{};
  std::string text = "Timestamp: ";
  text += platform::localTime(platform::wallClockNow(), now) ? asctimeText(now) : std::string("\n");
  text += "\n";
  std::uint64_t written = 0;
  return writeItems(text.data(), text.size(), 1, stream, written);
}

std::size_t FilePlugIn::openFileCount() const {
  std::size_t n = 0;
  for (std::int32_t i = 0; i < openFiles_.slotCount(); ++i)
    if (openFiles_.get(i) != nullptr) ++n;
  return n;
}

// ---------------------------------------------------------------------------------
// The open-file table.

FilePlugIn::FileHandleRecord* FilePlugIn::recordOf(std::uint32_t value) const {
  if (value == 0) return nullptr;
  FileHandleRecord* record = openFiles_.get(slotOf(value));
  return record != nullptr && record->value == value ? record : nullptr;
}

FilePlugIn::HandleCells* FilePlugIn::takeCells() {
  if (retiredCells_.size() > kRetiredCellsKept) {
    HandleCells* cells = retiredCells_.front();
    retiredCells_.pop_front();
    return cells;
  }
  return cells_.emplace_back(std::make_unique<HandleCells>()).get();
}

void FilePlugIn::retire(FileHandleRecord& record) {
  // A pointer the script still holds now reads a null stream.
  record.cells->handle.setWord32(0, 0);
  retiredCells_.push_back(record.cells);
  openFiles_.erase(slotOf(record.value));
}

ePlugInError FilePlugIn::streamOf(const Reference& argument, FileHandleRecord*& out) const {
  std::uint32_t value = 0;
  if (const ePlugInError rc = handleValueOf(argument, value); rc != PLUGIN_NO_ERROR) return rc;
  out = recordOf(value);
  return out != nullptr ? PLUGIN_NO_ERROR : PLUGIN_INVALID_FILE_HANDLE;
}

VariableEntry* FilePlugIn::nullReference() { return globalNull_ != nullptr ? globalNull_ : &ownNullEntry_; }

std::string FilePlugIn::pathForMode(const std::string& name, const char* mode) {
  // Only plain reads look along the script search path; anything that writes acts on
  // the name as given, so it cannot change a same-named file found elsewhere.
  const std::string_view m(mode != nullptr ? mode : "");
  const bool readOnly = !m.empty() && m.front() == 'r' && m.find('+') == std::string_view::npos;
  return readOnly ? searchFile(name) : name;
}

std::string FilePlugIn::searchFile(const std::string& name) {
  std::string found;
  PlugInMediator* mediator = getMediator();
  return mediator != nullptr && mediator->findFile(name, found) == 0 ? found : name;
}

// ---------------------------------------------------------------------------------
// Commands.

ePlugInError FilePlugIn::fopenCommand(const PlugInCallRecord& record) {
  if (!recordFits<kOpenParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [nameArg, modeArg] = popArguments<kOpenParameters>(*this, stack());
  std::string name;
  std::string mode;
  if (const ePlugInError rc = textOf(modeArg, mode); rc != PLUGIN_NO_ERROR) return rc;
  if (const ePlugInError rc = textOf(nameArg, name); rc != PLUGIN_NO_ERROR) return rc;

  const std::string path = pathForMode(name, mode.c_str());
  auto file = std::make_unique<FileHandleRecord>();
  file->stream.reset(openDataFile(path, mode));
  if (!file->stream) {
    pushReference(nullReference(), 0);
    return PLUGIN_NO_ERROR;
  }
  FileHandleRecord* held = file.get();
  const std::int32_t slot = openFiles_.insert(std::move(file));
  if (slot < 0) {
    // Every slot is in use: the stream is closed again and fopen fails.
    pushReference(nullReference(), 0);
    return PLUGIN_NO_ERROR;
  }
  held->value = handleValue(slot, nextTag_);
  nextTag_ = nextTag_ == 0xFFFF ? 1 : nextTag_ + 1;
  held->cells = takeCells();
  held->cells->handle.setWord32(held->value, 0);
  pushReference(&held->cells->pointerEntry, 0);
  return PLUGIN_NO_ERROR;
}

ePlugInError FilePlugIn::fcloseCommand(const PlugInCallRecord& record) {
  if (!recordFits<kStreamParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [streamArg] = popArguments<kStreamParameters>(*this, stack());
  std::uint32_t value = 0;
  if (const ePlugInError rc = handleValueOf(streamArg, value); rc != PLUGIN_NO_ERROR) return rc;
  if (value == 0) return PLUGIN_INVALID_FILE_HANDLE;
  FileHandleRecord* file = recordOf(value);
  std::int32_t result = -1;
  if (file != nullptr) {
    // fclose leaves the stream unusable whatever it answers, so the record goes too.
    result = std::fclose(file->stream.release());
    retire(*file);
  }
  stack().push32(static_cast<std::uint32_t>(result));
  return PLUGIN_NO_ERROR;
}

ePlugInError FilePlugIn::transferItems(const PlugInCallRecord& record, bool write) {
  if (!recordFits<kTransferParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [bufferArg, size, count, streamArg] = popArguments<kTransferParameters>(*this, stack());
  FileHandleRecord* file = nullptr;
  if (const ePlugInError rc = streamOf(streamArg, file); rc != PLUGIN_NO_ERROR) return rc;
  std::span<unsigned char> bytes;
  if (const ePlugInError rc = bufferOf(bufferArg, std::uint64_t{size} * count, bytes); rc != PLUGIN_NO_ERROR)
    return rc;
  std::size_t items = 0;
  if (!bytes.empty())
    items = write ? std::fwrite(bytes.data(), size, count, file->stream.get())
                  : std::fread(bytes.data(), size, count, file->stream.get());
  stack().push32(static_cast<std::uint32_t>(items));
  return PLUGIN_NO_ERROR;
}

ePlugInError FilePlugIn::fgetsCommand(const PlugInCallRecord& record) {
  if (!recordFits<kGetsParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [bufferArg, size, streamArg] = popArguments<kGetsParameters>(*this, stack());
  std::uint32_t value = 0;
  if (const ePlugInError rc = handleValueOf(streamArg, value); rc != PLUGIN_NO_ERROR) {
    pushReference(nullReference(), 0);
    return rc;
  }
  FileHandleRecord* file = recordOf(value);
  if (file == nullptr) return PLUGIN_INVALID_FILE_HANDLE;
  std::span<unsigned char> bytes;
  if (const ePlugInError rc = bufferOf(bufferArg, size, bytes); rc != PLUGIN_NO_ERROR) return rc;
  // fgets takes an int count; the buffer holds at least that many bytes.
  const int n = static_cast<int>(std::min<std::uint32_t>(size, INT_MAX));
  char* text = n > 0 ? std::fgets(reinterpret_cast<char*>(bytes.data()), n, file->stream.get()) : nullptr;
  if (text == nullptr)
    pushReference(nullReference(), 0);
  else
    pushReference(bufferArg.entry, bufferArg.index);
  return PLUGIN_NO_ERROR;
}

ePlugInError FilePlugIn::streamQuery(const PlugInCallRecord& record, CommandId which) {
  if (!recordFits<kStreamParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [streamArg] = popArguments<kStreamParameters>(*this, stack());
  FileHandleRecord* file = nullptr;
  if (const ePlugInError rc = streamOf(streamArg, file); rc != PLUGIN_NO_ERROR) return rc;
  std::FILE* stream = file->stream.get();
  switch (which) {
    case kFEof:
      stack().push32(std::feof(stream) != 0 ? 16 : 0);
      break;
    case kFFlush:
      stack().push32(static_cast<std::uint32_t>(std::fflush(stream)));
      break;
    case kFTell:
      // The position's low 32 bits, as the int32 result.
      stack().push32(static_cast<std::uint32_t>(std::ftell(stream)));
      break;
    default:
      std::rewind(stream);
      break;
  }
  return PLUGIN_NO_ERROR;
}

ePlugInError FilePlugIn::fseekCommand(const PlugInCallRecord& record) {
  if (!recordFits<kSeekParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [streamArg, offset, origin] = popArguments<kSeekParameters>(*this, stack());
  FileHandleRecord* file = nullptr;
  if (const ePlugInError rc = streamOf(streamArg, file); rc != PLUGIN_NO_ERROR) return rc;
  stack().push32(static_cast<std::uint32_t>(std::fseek(file->stream.get(), offset, origin)));
  return PLUGIN_NO_ERROR;
}

ePlugInError FilePlugIn::qlogCommand(const PlugInCallRecord& record) {
  if (!recordFits<kFileNameParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [nameArg] = popArguments<kFileNameParameters>(*this, stack());
  std::string name;
  if (const ePlugInError rc = textOf(nameArg, name); rc != PLUGIN_NO_ERROR) return rc;
  // The earlier qlog stream would be unreachable: it is closed first.
  qlog_.reset();
  // A failed open has called EHFile or printed its message; the command goes on.
  openFile(name, "at", qlog_);
  return PLUGIN_NO_ERROR;
}

ePlugInError FilePlugIn::qcloseCommand(const PlugInCallRecord& record) {
  if (!recordIsEmpty(record)) return PLUGIN_STACK_CORRUPTED;
  if (!qlog_) return PLUGIN_INVALID_FILE_HANDLE;
  int result = 0;
  return static_cast<ePlugInError>(closeFile(qlog_, result));
}

ePlugInError FilePlugIn::qwriteCommand(const PlugInCallRecord& record) {
  if (!recordFits<kFileNameParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [textArg] = popArguments<kFileNameParameters>(*this, stack());
  std::string text;
  if (const ePlugInError rc = textOf(textArg, text); rc != PLUGIN_NO_ERROR) return rc;
  if (!qlog_) return PLUGIN_INVALID_FILE_HANDLE;
  std::uint64_t written = 0;
  const std::uint32_t r = writeItems(text.data(), 1, text.size(), qlog_.get(), written);
  stack().push32(static_cast<std::uint32_t>(written));
  return static_cast<ePlugInError>(r);
}

ePlugInError FilePlugIn::qprintfCommand(const PlugInCallRecord& record) {
  if (!recordFits<kFormatParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  std::string text;
  if (const std::uint32_t rc = formatText(text, record.argumentCount); rc != PLUGIN_NO_ERROR)
    return static_cast<ePlugInError>(rc);
  if (!qlog_) return PLUGIN_INVALID_FILE_HANDLE;
  std::uint64_t written = 0;
  const std::uint32_t r = writeItems(text.data(), 1, text.size(), qlog_.get(), written);
  stack().push32(static_cast<std::uint32_t>(written));
  return static_cast<ePlugInError>(r);
}

ePlugInError FilePlugIn::fprintfCommand(const PlugInCallRecord& record) {
  if (!recordFits<kPrintParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  std::string text;
  if (const std::uint32_t rc = formatText(text, record.argumentCount - 1); rc != PLUGIN_NO_ERROR)
    return static_cast<ePlugInError>(rc);
  const Reference streamArg = popArgument<Reference>(*this, stack());
  FileHandleRecord* file = nullptr;
  // A pointer that cannot be read counts as a null stream here.
  if (streamOf(streamArg, file) != PLUGIN_NO_ERROR) return PLUGIN_INVALID_FILE_HANDLE;
  const std::size_t items = text.empty() ? 0 : std::fwrite(text.data(), text.size(), 1, file->stream.get());
  stack().push32(static_cast<std::uint32_t>(items));
  return PLUGIN_NO_ERROR;
}

ePlugInError FilePlugIn::binaryBuffer(const PlugInCallRecord& record, bool save) {
  if (!recordFits<kBinaryParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [nameArg, bufferArg, size] = popArguments<kBinaryParameters>(*this, stack());
  std::string name;
  if (const ePlugInError rc = textOf(nameArg, name); rc != PLUGIN_NO_ERROR) return rc;
  std::span<unsigned char> bytes;
  if (const ePlugInError rc = bufferOf(bufferArg, size, bytes); rc != PLUGIN_NO_ERROR) return rc;

  // A failed open that the handler let pass still leaves no stream.
  FileStream file;
  if (const std::uint32_t rc = openFile(name, save ? "w+b" : "rb", file); !file) {
    stack().push32(0);
    return static_cast<ePlugInError>(rc);
  }
  // A short transfer has called EHFile or printed its message; the close decides.
  std::uint64_t transferred = 0;
  if (save)
    writeItems(bytes.data(), 1, size, file.get(), transferred);
  else
    readItems(bytes.data(), 1, size, file.get(), transferred);
  int result = 0;
  const std::uint32_t rc = closeFile(file, result);
  stack().push32(static_cast<std::uint32_t>(transferred));
  return static_cast<ePlugInError>(rc);
}

ePlugInError FilePlugIn::filesizeCommand(const PlugInCallRecord& record) {
  if (!recordFits<kFileNameParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [nameArg] = popArguments<kFileNameParameters>(*this, stack());
  std::string name;
  if (const ePlugInError rc = textOf(nameArg, name); rc != PLUGIN_NO_ERROR) return rc;
  FileStream file;
  // A failed open has called EHFile or printed its message; the size is then 0.
  openFile(name, "rb", file);
  if (!file) {
    stack().push32(0);
    return PLUGIN_NO_ERROR;
  }
  long size = 0;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
  int result = 0;
  const std::uint32_t rc = closeFile(file, result);
  stack().push32(static_cast<std::uint32_t>(size));
  return static_cast<ePlugInError>(rc);
}

ePlugInError FilePlugIn::removeCommand(const PlugInCallRecord& record) {
  if (!recordFits<kFileNameParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [nameArg] = popArguments<kFileNameParameters>(*this, stack());
  std::string name;
  if (const ePlugInError rc = textOf(nameArg, name); rc != PLUGIN_NO_ERROR) return rc;
  // Removing acts on the name as given, never on a same-named file along the search path.
  const std::string& path = name;
  // Device nodes are never removed by a script.
  struct stat info {};
  int result = -1;
  if (::lstat(path.c_str(), &info) != 0 || (!S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode)))
    result = std::remove(path.c_str());
  stack().push32(static_cast<std::uint32_t>(result));
  return PLUGIN_NO_ERROR;
}

ePlugInError FilePlugIn::chdirCommand(const PlugInCallRecord& record) {
  if (!recordFits<kPathParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [pathArg] = popArguments<kPathParameters>(*this, stack());
  std::string path;
  if (const ePlugInError rc = textOf(pathArg, path); rc != PLUGIN_NO_ERROR) return rc;
  stack().push32(static_cast<std::uint32_t>(::chdir(path.c_str())));
  return PLUGIN_NO_ERROR;
}

ePlugInError FilePlugIn::startLog(const PlugInCallRecord& record, bool session) {
  Reference nameArg;
  std::int32_t mode = 0;
  std::int32_t timestamp = 0;
  if (session) {
    if (!recordFits<kSessionLogParameters>(record)) return PLUGIN_STACK_CORRUPTED;
    std::tie(nameArg, mode, timestamp) = popArguments<kSessionLogParameters>(*this, stack());
  } else {
    if (!recordFits<kGlobalLogParameters>(record)) return PLUGIN_STACK_CORRUPTED;
    std::tie(nameArg, mode, timestamp) = popArguments<kGlobalLogParameters>(*this, stack());
  }
  std::string name;
  if (const ePlugInError rc = textOf(nameArg, name); rc != PLUGIN_NO_ERROR) return rc;
  // The default name is the drive's serial number: a drive must not choose a path,
  // so only letters, digits, '_' and '-' of it are kept.
  if (session && nameArg.entry != nullptr && PlugInKey(nameArg.entry->name.c_str()) == "serialnumber") {
    std::erase_if(name, [](unsigned char c) { return !(std::isalnum(c) || c == '_' || c == '-'); });
  }
  if (name.empty()) name = session ? "SLOG" : "GLOG";
  if (name.find('.') == std::string::npos) {
    if (session) {
      char extension[16];
      std::snprintf(extension, sizeof extension, ".%03u", RefCountPtr<Threadleton>()->sessionId());
      name += extension;
    } else {
      name += ".glg";
    }
  }

  FileStream file;
  if (const std::uint32_t rc = openFile(name, mode == 0 ? "w" : "a+", file); !file)
    return static_cast<ePlugInError>(rc);
  // A failed time stamp has called EHFile or printed its message; the log starts.
  if (timestamp != 0) writeTimestamp(file.get());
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

ePlugInError FilePlugIn::stopLog(const PlugInCallRecord& record, bool session) {
  if (!recordIsEmpty(record)) return PLUGIN_STACK_CORRUPTED;
  if (MessageManager* sink = getMessageSink(); sink != nullptr) {
    if (session)
      sink->closeSessionLog();
    else
      sink->closeGlobalLog();
  }
  return PLUGIN_NO_ERROR;
}

ePlugInError FilePlugIn::ftsCommand(const PlugInCallRecord& record) {
  if (!recordFits<kStreamParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [streamArg] = popArguments<kStreamParameters>(*this, stack());
  FileHandleRecord* file = nullptr;
  if (streamOf(streamArg, file) != PLUGIN_NO_ERROR) return PLUGIN_INVALID_FILE_HANDLE;
  // A failed write has called EHFile or printed its message; the command succeeds.
  writeTimestamp(file->stream.get());
  return PLUGIN_NO_ERROR;
}
