#include "OpenPVN/pvn_buffer_files.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>

#include "OpenPVN/pvn_buffers.h"
#include "OpenPVN/pvn_info.h"
#include "OpenPVN/pvn_log.h"
#include "OpenPVN/pvn_registry.h"
#include "OpenPVN/pvn_trace.h"
#include "platform/RegularFile.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Closes the stream; false when what it still held could not be written.
bool closeFile(File& file) { return std::fclose(file.release()) == 0; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::uint32_t savebuf(const char* filename, std::uint32_t st_add, std::uint32_t length) {
  OpenPVN::trace("savebuf", {{"filename", filename}, {"st_add", st_add}, {"length", length}});
  PVNTestInfo& info = t_info();
  const auto bytes = OpenPVN::fill_range(info, "savebuf", st_add, length, true);
  if (!bytes) return 0;
  if (filename == nullptr) {
    fail_program_logic("%s: received NULL filename pointer", "savebuf");
    return 0;
  }
  File file(platform::openDataFile(filename, "w"));
  if (!file) {
    fail_program_logic("%s: unabled to open file \"%s\"", "savebuf", filename);
    return 0;
  }
  // One line of text at a time: its offset, then 16 bytes with a gap after eight.
  std::uint32_t written = 0;
  bool failed = false;
  for (std::size_t row = 0; row < bytes->size() && !failed; row += 16) {
    char line[96];
    int at = std::snprintf(line, sizeof line, row > 0 ? "\n%8.8lX: " : "%8.8lX: ",
                           static_cast<unsigned long>(st_add + row));
    const std::size_t end = std::min(bytes->size(), row + 16);
    for (std::size_t k = row; k < end; ++k) {
      if (k > row && k % 8 == 0) line[at++] = ' ';
      at += std::snprintf(line + at, sizeof line - at, " %2.2X", (*bytes)[k]);
    }
    if (std::fwrite(line, 1, static_cast<std::size_t>(at), file.get()) != static_cast<std::size_t>(at))
      failed = true;
    else
      written += static_cast<std::uint32_t>(end - row);
  }
  if (!failed && std::fputs("\n", file.get()) < 0) failed = true;
  // What the stream still held reaches the file only now: a failure here leaves
  // nothing known to be written.
  if (!closeFile(file) && !failed) {
    failed = true;
    written = 0;
  }
  if (failed) fail_program_logic("savebuf: Error writing file \"%s\"", filename);
  return written;
}

namespace {

enum class LineRead { Line, End, TooLong };

// One line without its line break and carriage returns, of at most 999 characters.
LineRead readLine(std::FILE* file, char (&line)[1000], std::size_t& length) {
  length = 0;
  int c = std::getc(file);
  if (c == EOF) return LineRead::End;
  for (; c != EOF && c != '\n'; c = std::getc(file)) {
    if (c == '\r') continue;
    if (length == sizeof line - 1) return LineRead::TooLong;
    line[length++] = static_cast<char>(c);
  }
  return LineRead::Line;
}

// Loads the fill buffer's range from a text dump, line by line.
class DumpReader {
 public:
  DumpReader(std::span<std::uint8_t> bytes, const char* filename) : bytes_(bytes), filename_(filename) {}

  std::uint32_t stored() const { return stored_; }

  // Reads the whole file, or up to the first error (reported).
  void read(std::FILE* file) {
    char line[1000];
    std::size_t length = 0;
    while (stored_ < bytes_.size()) {
      switch (readLine(file, line, length)) {
        case LineRead::TooLong:
          fail_program_logic("loadbuf: Line to long in file \"%s\"", filename_);
          return;
        case LineRead::End:
          fail_program_logic("loadbuf: File \"%s\" contains too few bytes", filename_);
          return;
        case LineRead::Line:
          if (!readDumpLine(line, line + length)) return;
          break;
      }
    }
  }

 private:
  // An offset label and 16 bytes (fewer only where the load is complete); false
  // after a report.
  bool readDumpLine(const char* at, const char* end) {
    while (at < end && isBlank(*at)) ++at;
    if (at == end) return true;  // blank
    const char* label = at;
    while (at < end && !isBlank(*at) && *at != ':') {
      if (OpenPVN::hex_value(*at) < 0) return unexpected();
      ++at;
    }
    if (at == label) return unexpected();
    if (at < end && *at == ':') ++at;
    int onLine = 0;
    while (true) {
      while (at < end && isBlank(*at)) ++at;
      if (at == end) break;
      // A token: pairs of digits, a single digit at its end a byte of its own.
      while (at < end && !isBlank(*at)) {
        const int high = OpenPVN::hex_value(*at++);
        if (high < 0) return unexpected();
        int value = high;
        if (at < end && !isBlank(*at)) {
          const int low = OpenPVN::hex_value(*at++);
          if (low < 0) return unexpected();
          value = (high << 4) | low;
        }
        if (onLine == 16) {
          fail_program_logic("loadbuf: Too many hex bytes on line in file \"%s\"", filename_);
          return false;
        }
        bytes_[stored_++] = static_cast<std::uint8_t>(value);
        ++onLine;
        if (stored_ == bytes_.size()) return true;
      }
    }
    if (onLine < 16) {
      fail_program_logic("loadbuf: Not enough hex bytes on line in file \"%s\"", filename_);
      return false;
    }
    return true;
  }

  bool unexpected() {
    fail_program_logic("loadbuf: Unexpected character in file \"%s\"", filename_);
    return false;
  }

  std::span<std::uint8_t> bytes_;
  const char* filename_;
  std::uint32_t stored_ = 0;
};

}  // namespace

std::uint32_t loadbuf(const char* filename, std::uint32_t st_add, std::uint32_t length) {
  OpenPVN::trace("loadbuf", {{"filename", filename}, {"st_add", st_add}, {"length", length}});
  PVNTestInfo& info = t_info();
  const auto bytes = OpenPVN::fill_range(info, "loadbuf", st_add, length, true);
  if (!bytes) return 0;
  if (filename == nullptr) {
    fail_program_logic("%s: received NULL filename pointer", "loadbuf");
    return 0;
  }
  File file(platform::openDataFile(filename, "r"));
  if (!file) {
    fail_program_logic("%s: unabled to open file \"%s\"", "loadbuf", filename);
    return 0;
  }
  DumpReader reader(*bytes, filename);
  reader.read(file.get());
  return reader.stored();
}

namespace {

// Positions the stream at `offset` (nothing to do for 0); false when it cannot.
bool seekTo(std::FILE* file, std::uint32_t offset) {
  return offset == 0 || std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
}

}  // namespace

std::int32_t savebinbuf(const char* file, std::uint32_t st_add, std::uint32_t length, std::uint32_t file_of) {
  OpenPVN::trace("savebinbuf", {{"file", file}, {"st_add", st_add}, {"length", length}, {"file_of", file_of}});
  PVNTestInfo& info = t_info();
  if (file == nullptr) {
    fail_program_logic("%s", "savebinbuf() received NULL filename ptr");
    return 0;
  }
  const auto bytes = OpenPVN::fill_range(info, "savebinbuf", st_add, length, true);
  if (!bytes) return 0;
  // An existing file keeps its other bytes; only a missing one is created (never
  // replaced, so a file the update could not open is not truncated either).
  bool created = false;
  File stream(platform::openDataFile(file, "r+b"));
  if (!stream) {
    stream.reset(platform::openDataFile(file, "wbx"));
    created = stream != nullptr;
  }
  if (!stream) {
    fail_program_logic("%s: Unable to open \"%s\"", "savebinbuf()", file);
    return 0;
  }
  if (!seekTo(stream.get(), file_of)) {
    stream.reset();
    if (created) std::remove(file);  // a failed seek leaves no new file behind
    fail_program_logic("%s: Error setting file position to 0x%x", file, file_of);
    return 0;
  }
  std::size_t written = std::fwrite(bytes->data(), 1, bytes->size(), stream.get());
  if (!closeFile(stream)) written = 0;
  return static_cast<std::int32_t>(written);
}

std::int32_t loadbinbuf(const char* file, std::uint32_t st_add, std::uint32_t length, std::uint32_t file_of) {
  OpenPVN::trace("loadbinbuf", {{"file", file}, {"st_add", st_add}, {"length", length}, {"file_of", file_of}});
  PVNTestInfo& info = t_info();
  if (file == nullptr) {
    fail_program_logic("%s", "loadbinbuf() received NULL filename ptr");
    return 0;
  }
  const auto bytes = OpenPVN::fill_range(info, "loadbinbuf", st_add, length, true);
  if (!bytes) return 0;
  File stream(platform::openDataFile(file, "rb"));
  if (!stream) {
    fail_program_logic("%s: Unable to open \"%s\"", "loadbinbuf()", file);
    return 0;
  }
  if (!seekTo(stream.get(), file_of)) {
    stream.reset();
    fail_program_logic("%s: Error setting file position to 0x%x", file, file_of);
    return 0;
  }
  return static_cast<std::int32_t>(std::fread(bytes->data(), 1, bytes->size(), stream.get()));
}
