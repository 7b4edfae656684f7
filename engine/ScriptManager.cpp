#include "engine/ScriptManager.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "config/ConsoleConfig.h"

ScriptManager::ScriptManager() : scrambler_(ConsoleConfig::instance().scrambleKey), finder_() {}

ScriptManager::ScriptManager(const ConsoleConfig& config) : scrambler_(config.scrambleKey), finder_(config) {}

ScriptManager::~ScriptManager() = default;

int ScriptManager::openFile(const std::string& name, const std::vector<std::string>& extraDirs) {
  openError_.clear();

  const std::size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos ? name : name.substr(dot + 1);
  std::string found;
  if (finder_.findScript(name, extraDirs, found) != 0) {
    // A script named with one of the two script extensions may exist under the other.
    std::string other;
    if (dot == std::string::npos) return SCRIPT_NOT_FOUND;
    if (extension == "rqx") {
      other = name.substr(0, dot) + ".qx";
      extension = "qx";
    } else if (extension == "qx") {
      other = name.substr(0, dot) + ".rqx";
      extension = "rqx";
    } else {
      return SCRIPT_NOT_FOUND;
    }
    if (finder_.findScript(other, extraDirs, found) != 0) return SCRIPT_NOT_FOUND;
  }
  const bool scrambled = extension == "rqx";

  // The absolute name is formed lexically, without resolving links, so that error
  // reports and the debugger show the path the way the script reached it.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(found, ec);
  if (ec) return SCRIPT_NOT_FOUND;
  std::string fullPath = absolute.lexically_normal().string();
  if (fullPath.size() > kMaxFullPath) {
    openError_ = "Script path is longer than " + std::to_string(kMaxFullPath) + " characters: " + fullPath + "\n";
    return SCRIPT_NOT_FOUND;
  }

  if (current_ && includeStack_.size() + 1 >= kMaxOpenFiles) {
    openError_ = "(scripts nest at most " + std::to_string(kMaxOpenFiles) + " deep)\n";
    return SCRIPT_NOT_FOUND;
  }

  FileIdentity identity;
  struct stat status {};
  if (::stat(fullPath.c_str(), &status) == 0) {
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.inode = static_cast<std::uint64_t>(status.st_ino);
    identity.known = true;
  }
  std::shared_ptr<std::ifstream> stream;
  if (identity.sameAs(currentIdentity_)) {
    stream = current_;
  } else {
    for (const SavedFile& saved : includeStack_)
      if (identity.sameAs(saved.identity)) stream = saved.stream;
  }
  if (!stream) {
    stream = std::make_shared<std::ifstream>(fullPath, std::ios::in | std::ios::binary);
    if (!stream->is_open()) return SCRIPT_NOT_FOUND;
  }

  if (current_) {
    SavedFile saved;
    saved.stream = current_;
    saved.identity = currentIdentity_;
    saved.atEnd = current_->eof();
    if (!saved.atEnd) saved.position = current_->tellg();
    saved.lineCount = lineCount_;
    saved.fileName = std::move(fileName_);
    saved.scrambled = scrambled_;
    includeStack_.push_back(std::move(saved));
  }
  bool reused = false;
  for (SavedFile& saved : includeStack_) {
    if (saved.stream != stream) continue;
    // That level reads on from its own position later; this one starts at the top.
    saved.shared = true;
    reused = true;
  }
  if (reused) {
    stream->clear();
    stream->seekg(0, std::ios::beg);
  }
  current_ = std::move(stream);
  currentIdentity_ = identity;
  lineCount_ = 0;
  fileName_ = std::move(fullPath);
  scrambled_ = scrambled;
  return SCRIPT_READ_OK;
}

int ScriptManager::readLine(std::string& line) {
  line.clear();
  if (!current_) return SCRIPT_NO_FILE;
  if (current_->eof()) {
    closeCurrent();
    return current_ ? SCRIPT_INCLUDE_ENDED : SCRIPT_NO_FILE;
  }

  std::getline(*current_, lineBuffer_);
  if (current_->bad()) {
    current_->clear();
    lineBuffer_.clear();
    return failRead(static_cast<std::int32_t>(static_cast<std::uint32_t>(lineCount_) + 1u));
  }
  // A line that ended with a line feed drops the carriage return before it, so files
  // written with CR LF read the same as LF files.
  if (!current_->eof() && !lineBuffer_.empty() && lineBuffer_.back() == '\r') lineBuffer_.pop_back();

  lineCount_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(lineCount_) + 1u);
  // The empty line after a final line feed is no scrambled line: it stays empty.
  if (scrambled_ && !(lineBuffer_.empty() && current_->eof())) {
    if (!scrambler_.decode(lineBuffer_.data(), lineBuffer_.size(), unscrambledBuffer_)) {
      lineBuffer_.clear();
      return failRead(lineCount_);
    }
    lineBuffer_.swap(unscrambledBuffer_);
  }
  line = lineBuffer_;
  return SCRIPT_READ_OK;
}

int ScriptManager::failRead(std::int32_t line) {
  readFailure_ = {fileName_, line};
  closeCurrent();
  return SCRIPT_READ_FAILED;
}

int ScriptManager::closeCurrent() {
  if (!current_) return SCRIPT_NO_FILE;
  current_.reset();
  currentIdentity_ = {};
  if (includeStack_.empty()) {
    lineCount_ = 0;
    fileName_.clear();
    scrambled_ = false;
    return SCRIPT_READ_OK;
  }
  SavedFile& saved = includeStack_.back();
  if (saved.shared) {
    // Another level read the same stream meanwhile: back to where this one stood.
    saved.stream->clear();
    if (saved.atEnd) {
      saved.stream->seekg(0, std::ios::end);
      saved.stream->clear(std::ios::eofbit);
    } else {
      saved.stream->seekg(saved.position);
    }
  }
  currentIdentity_ = saved.identity;
  current_ = std::move(saved.stream);
  lineCount_ = saved.lineCount;
  fileName_ = std::move(saved.fileName);
  scrambled_ = saved.scrambled;
  includeStack_.pop_back();
  return SCRIPT_READ_OK;
}

void ScriptManager::closeAll() {
  current_.reset();
  currentIdentity_ = {};
  includeStack_.clear();
  lineCount_ = 0;
  fileName_.clear();
  scrambled_ = false;
}

int ScriptManager::position(std::string& name, std::int32_t& line) const {
  const std::string* current = currentFile(line);
  if (current == nullptr) {
    name = "NO OPEN FILE";
    return SCRIPT_NO_FILE;
  }
  name = *current;
  return SCRIPT_READ_OK;
}

const std::string* ScriptManager::currentFile(std::int32_t& line) const {
  line = current_ ? lineCount_ : 0;
  return current_ ? &fileName_ : nullptr;
}

int ScriptManager::rewindAndSkip(std::int32_t lines) {
  if (!current_) return SCRIPT_NO_FILE;
  int result = SCRIPT_READ_OK;
  current_->clear();
  current_->seekg(0, std::ios::beg);
  if (current_->fail()) {
    current_->clear();
    result = SCRIPT_REWIND_FAILED;
  }
  // Counting starts again at the top, so the count stays the number of the line
  // read last.
  lineCount_ = 0;
  std::string skipped;
  // Stop at the end of this file: reading on would consume the includer's lines.
  for (std::int32_t i = 0; i < lines; ++i)
    if (readLine(skipped) != SCRIPT_READ_OK) break;
  return result;
}
