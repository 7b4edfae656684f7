/*
 * Serves the script commands for QEX packets, status blocks and traces. execute finds the call's
 * row in Rows::kTable and runs its method. traceToC sets the current trace, one for all sessions,
 * and the table-of-contents, drive-identifier and port-dump commands answer QEX_NO_TRACE until it
 * has. Trace data loaded by getToCTraceData lives in buffers_, owned by this plug-in instance and
 * viewed through script pointers, until release lets go of it. The remaining commands run programs
 * through the message sink.
 */
#include "PlugIns/instruments/CQexPlugIn.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>
#include <string>

#include "PlugIns/File/InterfaceFileStreams.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "engine/MessageManager.h"
#include "engine/VariableRelease.h"
#include "instruments/QEX.h"
#include "instruments/QexLexicon.h"
#include "platform/RegularFile.h"

using namespace CommandTable;
using QP = CQexPlugIn;

// Hand-written rows; an id without a row answers 4.
struct CQexPlugIn::Rows {
  static constexpr ScriptType kVoid = kTypeVoid;
  // extractTrace, queryStatus and getToCElement use the buffer's address without a check of their
  // own. The atLeast sizes in these rows therefore have to cover what the methods read or write,
  // and must grow with it.
  static constexpr auto kTable = table<QP>(Style{.unknownId = PLUGIN_COMMAND_NOT_FOUND}, {
      command<&QP::extractTrace>("ExtractTrace", kTypeUInt32,
                                 {ptr(kVoid, "BufferPtr").atLeast(QEX::kPacketSize), val(kTypeUInt32, "SegmentSize"),
                                  val(kTypeUInt32, "AllocationSize"), val(kTypeUInt8, "Last"), val(kTypeUInt8, "Pdr"),
                                  val(kTypeUInt8, "HS")})
          .help("Build a RetrieveTrace QEX packet. Success returns zero.  Unsuccessful returns non-zero.")
          .id(QP::kExtractTrace),
      command<&QP::extractAllTrace>("ExtractAllTrace", kTypeUInt32,
                                    {ptr(kVoid, "BufferPtr").atLeast(QEX::kPacketSize), val(kTypeUInt32, "SegmentSize")})
          .help("Build a single RetrieveTrace QEX packet. Success returns zero.  Unsuccessful returns non-zero.")
          .id(QP::kExtractAllTrace),
      command<&QP::queryStatus>("QueryStatus", kTypeInt32,
                                {ptr(kVoid, "StatusBufferPtr").atLeast(QEX::kStatusBlockSize)})
          .help("Return the PASS/FAIL of a QEX Status block.")
          .id(QP::kQueryStatus),
      command<&QP::traceToC>("TraceToC", kTypeUInt32, {ptr(kVoid, "INPUT TracePtr")})
          .help("Returns a QEX status value.")
          .id(QP::kTraceToC),
      command<&QP::getToCElement>("GetToCElement", kTypeUInt32,
                                  {val(kTypeUInt16, "Index"),
                                   ptr(kVoid, "ToCElementPtr").atLeast(QexLexicon::kEntrySize)})
          .help("Returns a ToC Element.")
          .id(QP::kGetToCElement),
      command<&QP::getToCTraceData>("GetToCTraceData", kTypeUInt32,
                                    {val(kTypeUInt16, "INPUT ToCIndex"), ptrToPtr(kVoid, "OUTPUT TraceData")})
          .help("Returns a Trace Data buffer.")
          .id(QP::kGetToCTraceData),
      command<&QP::getTraceDataSize>("GetTraceDataSize", kTypeUInt64, {ptr(kVoid, "BufferPtr")})
          .help("Return the size of the trace data")
          .id(QP::kGetTraceDataSize),
      command<&QP::releaseQexBuffer>("ReleaseQexBuffer", kTypeUInt32, {ptr(kVoid, "BufferPtr")})
          .help("Release a buffer allocated by the QEX plug in")
          .id(QP::kReleaseQexBuffer),
      command<&QP::getDriveIdentifier>("GetDriveIdentifier", kTypeUInt32)
          .help("Return the Drive identifier from the DriveInfo Table of Contents Index")
          .id(QP::kGetDriveIdentifier),
      command<&QP::extractPortDumps>("ExtractPortDumps", kTypeUInt32, {ptr(kVoid, "INPUT File handle")})
          .id(QP::kExtractPortDumps),
      command<&QP::runCommand<false>>("Command", kTypeUInt32, {ptr(kTypeChar, "CommandLine")})
          .help("Spawn off a command and terminate when done.")
          .id(QP::kCommand),
      command<&QP::runCommand<true>>("CommandAndStay", kTypeUInt32, {ptr(kTypeChar, "CommandLine")})
          .help("Spawn off a command and stay resident when done.")
          .id(QP::kCommandAndStay),
      variable<&QP::tocIndex_>("ToCIndex", kTypeInt32).id(QP::kVarToCIndex),
      variable<&QP::traceFile_>("QexTraceFile", kTypeChar, kKindBuffer).id(QP::kVarTraceFile),
      variable<&QP::driveIdentifier_>("QexDriveIdentifier", kTypeChar, kKindBuffer).id(QP::kVarDriveIdentifier),
  });
};

namespace {

// The current trace of all sessions.
std::mutex currentMutex;
// Replaced as a whole under currentMutex and never changed in place. A command works on its own
// shared_ptr copy, so its trace stays alive when another session installs a new one.
std::shared_ptr<const QexLexicon> current;

// Returns the trace that was current before. The caller drops it after the lock is released, so
// freeing a large trace does not hold up other sessions.
std::shared_ptr<const QexLexicon> replaceCurrent(std::shared_ptr<const QexLexicon> trace) {
  const std::lock_guard<std::mutex> lock(currentMutex);
  std::swap(current, trace);
  return trace;
}

// The text in a plug-in text variable, up to its terminator or its end.
std::string textOf(VarBuffer<char>& variable) {
  // A variable without storage gives an empty string. strnlen stops at the variable's size, so
  // text that fills it without a terminator is not read past its end.
  const char* first = static_cast<const char*>(variable.elementAddressConst(0));
  const std::uint32_t size = variable.bytesFromIndex(0);
  return first != nullptr ? std::string(first, strnlen(first, size)) : std::string();
}

// Dump files go to the working folder under names made from drive data, which hold
// no path separators; only regular files are written.
class WorkingFolderDumps : public SptDumpSink {
 public:
  Outcome write(const std::string& name, std::span<const std::uint8_t> bytes) override {
    std::FILE* file = platform::openDataFile(name, "wb");
    if (file == nullptr) return Outcome::kNotOpened;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, because buffered bytes may fail to reach the disk only then.
    return std::fclose(file) == 0 && written ? Outcome::kWritten : Outcome::kWriteFailed;
  }
};

}  // namespace

// Links viewEntry to view, view to storage and storage to the vector's bytes, so a script pointer
// bound to viewEntry reaches the data. The links are addresses inside this object: it must not be
// moved or copied, nor bytes resized. Holding it by unique_ptr keeps the addresses stable while
// buffers_ grows.
CQexPlugIn::TraceBuffer::TraceBuffer(std::vector<std::uint8_t> data) : bytes(std::move(data)), view(kTypeUInt8) {
  storage.attach(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false);
  view.bindVariant(&storage, 0);
  viewEntry.type = kTypeUInt8;
  viewEntry.kind = kKindPointer;
  viewEntry.pointerDepth = 1;
  viewEntry.variable = &view;
}

CQexPlugIn::CQexPlugIn() : PlugInBase("QEX", "", 1, 0) {}

// The buffers go one by one through release, not with the vector, so that script pointers let go
// of the bytes first.
CQexPlugIn::~CQexPlugIn() {
  // The map's entries point at the members.
  clearVariables();
  while (!buffers_.empty()) release(buffers_.end() - 1);
}

void CQexPlugIn::initVariables(bool) { registerVariables<Rows::kTable>(*this); }

void CQexPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

ePlugInError CQexPlugIn::execute(const PlugInCallRecord& record) { return dispatch<Rows::kTable>(*this, record); }

// A clear-all event frees this instance's trace buffers, and the base class then gets every event,
// this one included. The shared trace is not touched here.
std::uint32_t CQexPlugIn::notify(std::uint32_t event) {
  if (event == kEventClearAll)
    while (!buffers_.empty()) release(buffers_.end() - 1);
  return PlugInBase::notify(event);
}

std::shared_ptr<const QexLexicon> CQexPlugIn::currentTrace() {
  const std::lock_guard<std::mutex> lock(currentMutex);
  return current;
}

// ---------------------------------------------------------------------------------
// Packets and status blocks.

std::uint32_t CQexPlugIn::extractTrace(Reference buffer, std::uint32_t segmentSize, std::uint32_t allocationSize,
                                       unsigned char last, unsigned char pdr, unsigned char hs) {
  QEX::buildRetrieveTrace(std::span<std::uint8_t, QEX::kPacketSize>(buffer.bytes().data, QEX::kPacketSize),
                          segmentSize, allocationSize, last != 0, pdr != 0, hs != 0);
  return 0;
}

std::uint32_t CQexPlugIn::extractAllTrace(Reference buffer, std::uint32_t segmentSize) {
  // The same packet as extractTrace builds, with a fixed allocation size and all three flags off.
  return extractTrace(buffer, segmentSize, QEX::kAllTraceAllocation, 0, 0, 0);
}

int CQexPlugIn::queryStatus(Reference statusBuffer) {
  // The span has a fixed length of 12, so kStatusBlockSize has to be 12 as well.
  return static_cast<int>(
      QexLexicon::statusValue(std::span<const std::uint8_t, 12>(statusBuffer.bytes().data, QEX::kStatusBlockSize)));
}

// ---------------------------------------------------------------------------------
// The trace and its table of contents.

std::uint32_t CQexPlugIn::traceToC(Reference trace) {
  const ReferencedBytes b = trace.bytes();
  // A null pointer or a buffer that names no variable clears the current trace. The answer is
  // QEX_OK if there was one to clear and QEX_NO_TRACE if not.
  if (!b.named || b.data == nullptr) return replaceCurrent(nullptr) != nullptr ? QEX_OK : QEX_NO_TRACE;
  auto lexicon = std::make_shared<const QexLexicon>(std::span<const std::uint8_t>(b.data, b.size));
  // Read before the move below, which leaves lexicon empty. The trace becomes current whatever its
  // validity, so a script that ignores the answer goes on working with it.
  const std::uint32_t validity = lexicon->validity();
  replaceCurrent(std::move(lexicon));
  return validity;
}

std::uint32_t CQexPlugIn::getToCElement(unsigned short index, Reference element) {
  const std::shared_ptr<const QexLexicon> trace = currentTrace();
  if (!trace) return QEX_NO_TRACE;
  const auto bytes = trace->entryBytes(index);
  if (!bytes) return QEX_INVALID_IMAGE;
  std::memcpy(element.bytes().data, bytes->data(), bytes->size());
  return QEX_OK;
}

Result<std::uint32_t> CQexPlugIn::getToCTraceData(unsigned short index, Reference traceData) {
  const std::shared_ptr<const QexLexicon> trace = currentTrace();
  if (!trace) return QEX_NO_TRACE;
  // The script's pointer, which will view the buffer.
  auto* pointer = dynamic_cast<VarIndirectBase*>(traceData.variable());
  // Refused before the file is opened, because the result can be handed over only by binding a
  // script pointer.
  if (pointer == nullptr || pointer->getKind() != 1) return PLUGIN_ILLEGAL_PARAMETER;

  std::FILE* file = platform::openDataFile(textOf(traceFile_), "rb");
  // A file that did not open is passed on as null, and the outcome comes back in data.status.
  QEX::TraceData data = QEX::readTraceData(*trace, index, file);
  if (file != nullptr) std::fclose(file);
  if (data.status != QEX_OK) return data.status;

  auto buffer = std::make_unique<TraceBuffer>(std::move(data.buffer));
  // Bound before it is stored, so a failed bind frees the new buffer on return. Loading again
  // through the same pointer does not release the earlier buffer; it stays in buffers_ until the
  // clear-all event or the destructor.
  if (pointer->bind(&buffer->viewEntry, 0) != VARIANT_NO_ERROR) return PLUGIN_ILLEGAL_PARAMETER;
  buffers_.push_back(std::move(buffer));
  return QEX_OK;
}

// Matches the start address only, so a pointer advanced into the data finds nothing. The null test
// keeps a null reference from matching a buffer whose empty vector has a null address.
std::vector<std::unique_ptr<CQexPlugIn::TraceBuffer>>::iterator CQexPlugIn::bufferAt(const Reference& reference) {
  const ReferencedBytes b = reference.bytes();
  return std::find_if(buffers_.begin(), buffers_.end(), [&](const std::unique_ptr<TraceBuffer>& buffer) {
    return b.data != nullptr && b.data == buffer->bytes.data();
  });
}

void CQexPlugIn::release(std::vector<std::unique_ptr<TraceBuffer>>::iterator buffer) {
  // Every view of the bytes, the script's pointers and the buffer's own, lets go of
  // them before they are freed.
  notifyVariableRelease(&(*buffer)->storage);
  (*buffer)->view.bindVariant(nullptr, 0);
  // Destroys the buffer and invalidates iterators from this position on, so callers must not use
  // theirs again.
  buffers_.erase(buffer);
}

std::uint64_t CQexPlugIn::getTraceDataSize(Reference buffer) {
  const auto found = bufferAt(buffer);
  if (found == buffers_.end()) return 0;
  std::uint32_t size = 0;
  // Takes the size stored in the trace data itself, not the length of the vector. memcpy is used
  // because the field need not be aligned for a 32-bit read; the bytes are taken in the host's
  // order.
  std::memcpy(&size, (*found)->bytes.data() + QEX::kTraceDataSizeOffset, sizeof size);
  return size;
}

std::uint32_t CQexPlugIn::releaseQexBuffer(Reference buffer) {
  const auto found = bufferAt(buffer);
  if (found == buffers_.end()) return QEX_INVALID_IMAGE;
  release(found);
  return QEX_OK;
}

std::uint32_t CQexPlugIn::getDriveIdentifier() {
  const std::shared_ptr<const QexLexicon> trace = currentTrace();
  if (!trace) return QEX_NO_TRACE;
  const std::optional<std::string> identifier = trace->driveIdentifier();
  if (!identifier) return QEX_INVALID_IMAGE;
  const std::string name = QEX::traceFileName(*identifier);
  char* text = static_cast<char*>(driveIdentifier_.elementAddress(0));
  // Clearing the whole text first removes the rest of a longer earlier name. At most
  // kDriveIdentifierSize - 1 bytes are then copied, so the last byte stays 0 as the terminator.
  std::memset(text, 0, kDriveIdentifierSize);
  std::memcpy(text, name.data(), std::min<std::size_t>(name.size(), kDriveIdentifierSize - 1));
  return QEX_OK;
}

// ---------------------------------------------------------------------------------
// Serial-port dumps and programs.

Result<std::uint32_t> CQexPlugIn::extractPortDumps(Reference file) {
  PlugInMediator* mediator = getMediator();
  PlugInBase* filePlugIn = mediator != nullptr ? mediator->findPlugIn("File", 0) : nullptr;
  auto* streams = filePlugIn != nullptr
                      ? dynamic_cast<InterfaceFileStreams*>(filePlugIn->queryInterface(
                            InterfaceFileStreams::kInterfaceId, InterfaceFileStreams::kInterfaceVersion))
                      : nullptr;
  if (streams == nullptr) return PLUGIN_INVALID_FILE_HANDLE;
  std::FILE* stream = nullptr;
  // The File plug-in turns the script's handle into a stream, and its error is passed on
  // unchanged. This comes before the trace is looked at, so a bad handle is reported even when no
  // trace is set. The stream is not closed here.
  if (const ePlugInError rc = streams->streamOfHandle(file, stream); rc != PLUGIN_NO_ERROR) return rc;

  const std::shared_ptr<const QexLexicon> trace = currentTrace();
  if (!trace) return QEX_NO_TRACE;
  const std::optional<std::string> identifier = trace->driveIdentifier();
  if (!identifier) return QEX_INVALID_IMAGE;
  WorkingFolderDumps dumps;
  const SptExtraction result = QEX::extractPortDumps(stream, QEX::traceFileName(*identifier), dumps);
  if (result.ok) return QEX_OK;
  printSessionMessage(result.failure, 1);
  return QEX_UNREADABLE;
}

template <bool Stay>
std::uint32_t CQexPlugIn::runCommand(Text commandLine) {
  MessageManager* sink = getMessageSink();
  // Without a message sink no program is started and the answer is 0.
  if (sink == nullptr) return 0;
  // The console splits the line into words and starts the program without a shell;
  // an xterm that stays open runs the words of CommandAndStay.
  std::string line(commandLine.text);
  // For the line "make test" this gives "xterm -hold -e make test".
  if constexpr (Stay) line = "xterm -hold -e " + line;
  return static_cast<std::uint32_t>(sink->runProgramWait(line.c_str()));
}

// The template's body is in this source file, so both forms are instantiated here for other
// translation units to link against.
template std::uint32_t CQexPlugIn::runCommand<false>(Text);
template std::uint32_t CQexPlugIn::runCommand<true>(Text);
