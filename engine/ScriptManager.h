// Script files for the input engine: finds a script through the FileFinder, reads it
// line by line with a line count, and keeps the files suspended by an include.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/FileFinder.h"
#include "engine/TextScrambler.h"

class ConsoleConfig;

// Read results shared by ScriptManager and InputEngine.
enum eScriptReadResult : int {
  SCRIPT_READ_OK = 0,        // success; for a read, the line is delivered
  SCRIPT_NOT_FOUND = 1,      // the script cannot be found or opened
  SCRIPT_NO_FILE = 2,        // no file is open (also the read that ends the last file)
  SCRIPT_READ_FAILED = 4,    // the stream failed while reading a line
  SCRIPT_REWIND_FAILED = 5,  // the stream failed while rewinding
  SCRIPT_INCLUDE_ENDED = 6,  // an included file ended; its includer is current again
  SCRIPT_OTHER_RESULT = 7,   // InputEngine only: any other script-manager result
};

class ScriptManager {
 public:
  // Longest absolute script path accepted.
  static constexpr std::size_t kMaxFullPath = 260;
  // Most script files open at once, the current one and those suspended by a run,
  // include or compile in it: a script that runs itself stops here with a message
  // instead of taking every descriptor of the process.
  static constexpr std::size_t kMaxOpenFiles = 64;

  // Searches through a FileFinder over ConsoleConfig::instance() and reads scrambled
  // scripts with its key.
  ScriptManager();
  explicit ScriptManager(const ConsoleConfig& config);
  virtual ~ScriptManager();

  ScriptManager(const ScriptManager&) = delete;
  ScriptManager& operator=(const ScriptManager&) = delete;

  // Finds, opens and makes current a script file; a file already current is saved on
  // the include stack. A name ending in ".qx" or ".rqx" that is not found is tried
  // once with the other extension. Returns 0 or 1; after 1, openError() may explain.
  // A file that is already open at another level (a script that runs itself) shares
  // that level's descriptor: each level keeps only its own position.
  int openFile(const std::string& name, const std::vector<std::string>& extraDirs);

  // Next line of the current file without its line break (CR LF reads as LF); a
  // scrambled script's lines come unscrambled. Returns 0, 2 (no file, or the last
  // file ended), 4 (read failure, also a line that does not unscramble: the file is
  // closed) or 6.
  int readLine(std::string& line);

  // Closes the current file; the newest saved one becomes current again. 2 when no
  // file was open, else 0.
  int closeCurrent();

  void closeAll();

  // Absolute name and line count of the current file (0), or "NO OPEN FILE" and 0 (2).
  int position(std::string& name, std::int32_t& line) const;
  // The same without a copy: the current file's name (null when none is open, line 0),
  // which holds until a file is opened or closed.
  const std::string* currentFile(std::int32_t& line) const;

  // Rewinds the current file and reads and drops the given number of lines. Returns
  // 2 with no file open, 5 when the rewind failed, else 0.
  int rewindAndSkip(std::int32_t lines);

  // Why the last openFile failed when the reason is more than "not found"; empty
  // otherwise. The text ends with a line feed.
  const std::string& openError() const { return openError_; }

  std::size_t includeDepth() const { return includeStack_.size(); }

  // Where the last read that failed (result 4) stood: the file and the number of the
  // line it could not read.
  struct ReadFailure {
    std::string fileName;
    std::int32_t line = 0;
  };
  const ReadFailure& lastReadFailure() const { return readFailure_; }

 private:
  // Records where a read failed, closes the current file and returns 4.
  int failRead(std::int32_t line);

  // Which file a stream reads, to share it between the levels that open one file.
  struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool known = false;
    bool sameAs(const FileIdentity& other) const {
      return known && other.known && device == other.device && inode == other.inode;
    }
  };
  // A suspended file and where its next line starts.
  struct SavedFile {
    std::shared_ptr<std::ifstream> stream;
    FileIdentity identity;
    std::streampos position = 0;
    bool atEnd = false;
    bool shared = false;  // a later level reads the same stream
    std::int32_t lineCount = 0;
    std::string fileName;
    bool scrambled = false;
  };

  std::vector<SavedFile> includeStack_;  // newest at the back
  std::shared_ptr<std::ifstream> current_;
  FileIdentity currentIdentity_;
  std::int32_t lineCount_ = 0;
  std::string fileName_;
  bool scrambled_ = false;
  std::string lineBuffer_;
  std::string unscrambledBuffer_;
  std::string openError_;
  ReadFailure readFailure_;
  TextScrambler scrambler_;
  FileFinder finder_;
};
