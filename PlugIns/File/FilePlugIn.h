// The "File" plug-in: stream files for scripts in the manner of the C library
// (fopen, fread, fwrite, fgets, fseek, fclose, ...), whole-file transfers between a
// file and a buffer, the session's append-only qlog text file, and the switching of
// the session and global message logs. Failures of the file operations go to the
// script's "EHFile" handler; without one the plug-in prints a message and the
// command fails with plug-in error 9.
//
// A script's FILE pointer designates a handle cell owned by this plug-in. The cell
// holds a handle value (slot index and a check tag into the open-file table), never
// an address: a value that names no open stream is refused before it reaches the C
// library. Only regular files are opened; device nodes, FIFOs and directories are
// refused as data files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "PlugIns/File/InterfaceFileStreams.h"
#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/HandleTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "engine/VarIndirect.h"
#include "engine/VarValue.h"
#include "engine/VariableEntry.h"

class FilePlugIn : public PlugInBase, public InterfaceFileStreams {
 public:
  enum CommandId : std::uint32_t {
    kFOpen = 0,
    kFClose = 1,
    kFRead = 2,
    kFGets = 3,
    kFWrite = 4,
    kFEof = 5,
    kFFlush = 6,
    kQLog = 7,
    kQClose = 8,
    kQWrite = 9,
    kQPrintf = 10,
    kFSeek = 11,
    kFTell = 12,
    kRewind = 13,
    kLoadBinBuf = 14,
    kSaveBinBuf = 15,
    kFileSize = 16,
    kRemove = 17,
    kChdir = 18,
    kFPrintf = 19,
    kStartGLog = 20,
    kStartSLog = 21,
    kStopGLog = 22,
    kStopSLog = 23,
    kFts = 24,
  };

  // The codes an "EHFile" handler receives.
  enum EHFileErrors : std::uint32_t {
    FILE_OPEN_ERROR = 1,
    FILE_WRITE_ERROR = 2,
    FILE_READ_ERROR = 3,
    FILE_CLOSE_ERROR = 4,
  };

  // Type ids of the plug-in's types.
  static constexpr ScriptTypeCode kTypeFILE = 17;
  static constexpr ScriptTypeCode kTypeEHFileErrors = 18;

  // Streams open at once through fopen.
  static constexpr std::int32_t kMaxOpenFiles = 512;
  // Closed handle cells kept aside before one is used again, so that a pointer a
  // script kept past its fclose reads a null stream for a good while afterwards.
  static constexpr std::size_t kRetiredCellsKept = 64;

  struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
  };
  using FileStream = std::unique_ptr<std::FILE, FileCloser>;

  FilePlugIn();
  // Closes every open stream and the qlog stream.
  ~FilePlugIn() override;

  // The base initialisation, then types, commands, constants, the "EHFile"
  // prototype and the Global plug-in's NULL variable.
  bool init(const PlugInInitRecord& record) override;
  // Ids above 24 do nothing and answer 0.
  ePlugInError execute(const PlugInCallRecord& record) override;

  // Calls the script's "EHFile" with the code: the call's own error when it fails
  // (9 without a handler, 7 or 8 when name or prototype do not fit), 15 when the
  // handler answered ABORT_SCRIPT, otherwise 0.
  std::uint32_t raiseFileError(std::uint32_t code);
  // File search of the name, then the open. 0, or the EHFile outcome (with the
  // message "Error opening file:  " when there is no handler).
  std::uint32_t openFile(const std::string& name, const char* mode, FileStream& out);
  // fread/fwrite of `count` items of `size` bytes; 0 when all were transferred,
  // otherwise the EHFile outcome (with its message when there is no handler).
  std::uint32_t readItems(void* buffer, std::uint32_t size, std::uint32_t count, std::FILE* stream,
                          std::uint64_t& itemsRead);
  std::uint32_t writeItems(const void* data, std::uint64_t size, std::uint64_t count, std::FILE* stream,
                           std::uint64_t& itemsWritten);
  // Closes and forgets the stream; `result` is fclose's answer (1 without a
  // stream). 0 for a clean close, otherwise the EHFile outcome.
  std::uint32_t closeFile(FileStream& stream, int& result);
  // "Timestamp: ", the local time in asctime's format and a line break, written as
  // one item through writeItems.
  std::uint32_t writeTimestamp(std::FILE* stream);

  // Streams in the open-file table.
  std::size_t openFileCount() const;
  bool hasQLog() const { return qlog_ != nullptr; }

  // The interface other plug-ins read a script's stream through.
  ePlugInError streamOfHandle(const Reference& handle, std::FILE*& out) override;

  // --- Command operations. A FILE pointer argument is a reference to its handle cell. ---
  template <class T>
  using Result = CommandTable::Result<T>;
  using Text = CommandTable::Text;
  using Variadic = CommandTable::Variadic;

  Result<Reference> fopenCommand(Text filename, Text mode);
  Result<int> fcloseCommand(Reference stream);
  // fread, fwrite.
  template <bool Write>
  Result<int> transferItems(Reference buffer, std::uint32_t size, std::uint32_t count, Reference stream);
  Result<Reference> fgetsCommand(Reference buffer, std::uint32_t size, Reference stream);
  // feof, fflush, ftell.
  template <CommandId Which>
  Result<int> streamQuery(Reference stream);
  ePlugInError rewindCommand(Reference stream);
  Result<std::uint32_t> fseekCommand(Reference stream, int offset, int origin);
  ePlugInError qlogCommand(Text filename);
  ePlugInError qcloseCommand();
  Result<std::uint32_t> qwriteCommand(Text text);
  Result<std::uint32_t> qprintfCommand(Reference format, Variadic arguments);
  Result<std::uint32_t> fprintfCommand(Reference stream, Reference format, Variadic arguments);
  // loadbinbuf, savebinbuf.
  template <bool Save>
  Result<std::uint32_t> binaryBuffer(Text filename, Reference buffer, std::uint32_t size);
  Result<int> filesizeCommand(Text filename);
  Result<int> removeCommand(Text filename);
  Result<int> chdirCommand(Text pathname);
  // StartSLog, StartGLog: the name's variable decides how a default name is cleaned.
  template <bool Session>
  ePlugInError startLog(Reference filename, int mode, int timestamp);
  // StopSLog, StopGLog.
  template <bool Session>
  ePlugInError stopLog();
  ePlugInError ftsCommand(Reference stream);

 private:
  // The two cells behind a FILE pointer: the handle (what the pointer designates)
  // and the pointer entry fopen returns. They live as long as the plug-in, so a
  // pointer kept past fclose still reads valid storage: a null handle.
  struct HandleCells {
    HandleCells();
    VarValue<unsigned int> handle;
    VariableEntry handleEntry;
    VarIndirect<unsigned int> pointer;
    VariableEntry pointerEntry;
  };

  struct FileHandleRecord {
    FileStream stream;
    std::uint32_t value = 0;  // the handle value in the cell
    HandleCells* cells = nullptr;
  };

  // The record of an open stream for a handle value; null for 0, a closed stream's
  // value or any value no fopen gave.
  FileHandleRecord* recordOf(std::uint32_t value) const;
  // A handle cell for a new stream: a retired one once enough wait, else a new one.
  HandleCells* takeCells();
  void retire(FileHandleRecord& record);

  // A FILE pointer argument: 0 with the open stream, 14 when the pointer cannot be
  // read, 13 for a null, closed or unknown handle.
  ePlugInError streamOf(const Reference& argument, FileHandleRecord*& out) const;

  // What "no file" or "no text" results designate.
  VariableEntry* nullReference();
  // The place the mediator's file search finds for the name, else the name itself.
  std::string searchFile(const std::string& name);
  // The path a file is opened on in the given fopen mode.
  std::string pathForMode(const std::string& name, const char* mode);

  HandleTable<FileHandleRecord> openFiles_{kMaxOpenFiles};
  std::vector<std::unique_ptr<HandleCells>> cells_;
  std::deque<HandleCells*> retiredCells_;
  std::uint32_t nextTag_ = 1;  // check tag of the next handle value, 1..0xFFFF

  FileStream qlog_;

  // The Global plug-in's NULL, or the plug-in's own null pointer without it.
  VariableEntry* globalNull_ = nullptr;
  VarIndirect<char> ownNull_;
  VariableEntry ownNullEntry_;
};
