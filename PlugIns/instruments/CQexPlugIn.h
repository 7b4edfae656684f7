// The "QEX" plug-in: RetrieveTrace packets for the drive's diagnostic commands,
// status blocks, the table of contents of a retrieved trace, trace elements copied
// out of a saved trace file, trace file names after the drive, the drive's
// serial-port dumps extracted from a raw trace file, and outside programs started
// for the script (the trace work is QEX's and QexLexicon's, in instruments/).
//
// The current trace is process-wide: the last TraceToC of any session replaces it.
// The plug-in keeps it as its own copy of the image, behind a mutex. The buffers of
// GetToCTraceData belong to the plug-in that made them; the script's pointer views
// one until ReleaseQexBuffer (or clear all) frees it, and then fails with the
// boundary error.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "engine/VarBuffer.h"
#include "engine/VarIndirect.h"
#include "engine/VarValue.h"
#include "engine/VariableEntry.h"

class QexLexicon;

class CQexPlugIn : public PlugInBase {
 public:
  enum CommandId : std::uint32_t {
    kExtractTrace = 0,
    kExtractAllTrace = 1,
    kQueryStatus = 2,
    kTraceToC = 3,
    kGetToCElement = 4,
    kGetToCTraceData = 5,
    kGetTraceDataSize = 6,
    kReleaseQexBuffer = 7,
    kGetDriveIdentifier = 8,
    kExtractPortDumps = 9,
    kCommand = 10,
    kCommandAndStay = 11,
  };
  enum VariableId : std::uint32_t {
    kVarToCIndex = 0,
    kVarTraceFile = 1,
    kVarDriveIdentifier = 2,
  };
  // Bytes of the two text variables.
  static constexpr std::uint32_t kTraceFileSize = 1024;
  static constexpr std::uint32_t kDriveIdentifierSize = 64;

  CQexPlugIn();
  ~CQexPlugIn() override;

  void initVariables(bool hasMessageSink) override;
  void initCommands() override;
  ePlugInError execute(const PlugInCallRecord& record) override;
  // Clear all frees the trace data buffers.
  std::uint32_t notify(std::uint32_t event) override;

  // The process-wide current trace; null when there is none.
  static std::shared_ptr<const QexLexicon> currentTrace();
  // The trace data buffers this plug-in holds.
  std::size_t bufferCount() const { return buffers_.size(); }

  // --- Command operations. ---
  template <class T>
  using Result = CommandTable::Result<T>;
  using Text = CommandTable::Text;

  std::uint32_t extractTrace(Reference buffer, std::uint32_t segmentSize, std::uint32_t allocationSize,
                             unsigned char last, unsigned char pdr, unsigned char hs);
  std::uint32_t extractAllTrace(Reference buffer, std::uint32_t segmentSize);
  int queryStatus(Reference statusBuffer);
  std::uint32_t traceToC(Reference trace);
  std::uint32_t getToCElement(unsigned short index, Reference element);
  Result<std::uint32_t> getToCTraceData(unsigned short index, Reference traceData);
  std::uint64_t getTraceDataSize(Reference buffer);
  std::uint32_t releaseQexBuffer(Reference buffer);
  std::uint32_t getDriveIdentifier();
  Result<std::uint32_t> extractPortDumps(Reference file);
  // Command, CommandAndStay: the program's exit code (0 without a message manager).
  template <bool Stay>
  std::uint32_t runCommand(Text commandLine);

 private:
  struct Rows;  // the command table, in the .cpp

  // A buffer of GetToCTraceData: its bytes, the variable that holds them and the
  // view of it that script pointers are bound to.
  struct TraceBuffer {
    explicit TraceBuffer(std::vector<std::uint8_t> data);
    std::vector<std::uint8_t> bytes;
    VarBuffer<unsigned char> storage;
    VarIndirect<unsigned char> view;
    VariableEntry viewEntry;
  };

  // The buffer whose first byte the reference designates; none for anything else.
  std::vector<std::unique_ptr<TraceBuffer>>::iterator bufferAt(const Reference& reference);
  // Unbinds every view of the buffer's bytes, then frees it.
  void release(std::vector<std::unique_ptr<TraceBuffer>>::iterator buffer);

  VarValue<int> tocIndex_;
  VarBuffer<char> traceFile_{kTraceFileSize};
  VarBuffer<char> driveIdentifier_{kDriveIdentifierSize};
  std::vector<std::unique_ptr<TraceBuffer>> buffers_;
};
