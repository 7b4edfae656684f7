// The parameter-file driver: the PFSections table walked in order, the header, the
// read of a file, its fetch from the network root and the default name.
#include "TestBase/source/Pf/ParamFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Pf/PfSections.h"
#include "TestBase/source/vermin.h"
#include "platform/RegularFile.h"

ZKV_VERMIN_RECORD();

namespace ParamFile_n {

namespace {

constexpr const char* kMarker = "CREATED BY NEW Torvan -- DO NOT DELETE THIS LINE!";
constexpr const char* kCustomer = "CUSTOMER:";

// Drops the result of fclose, which is enough for files that are read; copyFile closes its output
// itself to see that result.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Path texts name folders with '\' as well as '/'.
std::string withSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool opens(const std::string& path) { return File(platform::openDataFile(path, "r")) != nullptr; }

// A name the network is not searched for: absolute, or with a ".." part.
bool leavesTheRoot(const std::string& path) {
  // Compares whole path parts, so "a..b" is not taken for "..". The path must already have '/'
  // separators for the parts to be split.
  const std::filesystem::path p(path);
  if (p.is_absolute()) return true;
  return std::any_of(p.begin(), p.end(), [](const std::filesystem::path& part) { return part == ".."; });
}

// A folder name of its own: no separator, not "." or "..", nothing unprintable.
bool isPlainName(const std::string& name) {
  // An empty name passes, and fetchParameterFile relies on that: no folder means the network root
  // itself.
  if (name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u != 0x7F && c != '/' && c != '\\';
  });
}

// Copies `from` to `to` through a temporary file beside `to`, renamed into place:
// a failed copy leaves `to` as it was and no temporary file behind.
bool copyFile(const std::string& from, const std::string& to) {
  File in(platform::openDataFile(from, "rb"));
  if (!in) return false;
  std::string temporary;
  File out;
  // The "x" mode refuses an existing file, so a leftover temporary is never overwritten; the next
  // number is tried instead. Any other error ends the copy at once.
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    temporary = to + ".copy" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    out.reset(platform::openDataFile(temporary, "wbx"));
    if (!out && errno != EEXIST) return false;
  }
  if (!out) return false;
  std::array<char, 65536> buffer;
  bool ok = true;
  for (std::size_t n; ok && (n = std::fread(buffer.data(), 1, buffer.size(), in.get())) != 0;)
    ok = std::fwrite(buffer.data(), 1, n, out.get()) == n;
  // fread returns 0 both at the end and on an error; only ferror tells a complete copy from a cut
  // one.
  ok = ok && std::ferror(in.get()) == 0;
  // Buffered data may fail to be written only at the close, so its result counts. The call stands
  // first so that it runs even after an earlier failure, and release() keeps the deleter from
  // closing the file again.
  ok = std::fclose(out.release()) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), to.c_str()) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

// The END section: reading stops there.
bool readEnd(std::FILE*, PfLine_s&, ParamFile_s&) { return true; }

}  // namespace

// The order is the order of sections in a file, since each row is tried once and not revisited. An
// ALT_CAPACITY placed before MAX_CAPACITY therefore fails as a missing MAX_CAPACITY. The last row
// ends the walk by its null reader.
const PfSection_s PFSections[] = {
    {"DEFAULT", &readDefaultPages, false},
    {"CHANGEABLE", &readChangeablePages, false},
    {"INQUIRY", &readInquiry, false},
    {"LOG_PAGE_", &readLogPages, false},
    {"IBM_CHG_DEF_START", &readIBMChgDef, true},
    {"HP_CHG_DEF_PSWD", &readHPPassword, true},
    {"MAX_CAPACITY", &readMaxCapacity, false},
    {"ALT_CAPACITY", &readAltCapacity, true},
    {"CONSTANTS", &readConstants, false},
    {"END", &readEnd, false},
    {nullptr, nullptr, false},
};

// Looks only at the skip lines ahead of the first section, and wants the marker on an earlier '*'
// line than the customer. The number is hexadecimal: "CUSTOMER: 0059" gives 89. On success `line`
// still holds the customer line, which the caller then skips.
bool readHeader(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  bool marked = false;
  while (readLine(file, line) && isSkipLine(line)) {
    if (line.text[0] != '*') continue;
    if (!marked) {
      marked = std::strstr(line.text, kMarker) != nullptr;
    } else if (const char* at = std::strstr(line.text, kCustomer)) {
      pf.customer = static_cast<ui16>(std::strtoul(at + std::strlen(kCustomer), nullptr, 16));
      return true;
    }
  }
  return atEnd(line, [] { fail("Parameter file not created by New Torvan"); });
}

// `line` is the one-line lookahead shared by this loop and the section readers. It is examined
// before anything new is read, so a reader must leave in it either a skip line or the heading of
// the next section.
bool parseParameterFile(std::FILE* file, ParamFile_s& pf) {
  PfLine_s line;
  if (!readHeader(file, line, pf)) return false;
  for (const PfSection_s* row = PFSections; row->reader != nullptr; ++row) {
    if (row->name == nullptr) {
      fail("PROGRAM ERROR - PFSections array error");
      return false;
    }
    while (isSkipLine(line))
      if (!readLine(file, line))
        return atEnd(line, [] { fail("Unexpected end of file encountered"); });
    if (!startsWith(line, row->name)) {
      // The unmatched line is kept and tried against the next row: without IBM and HP sections,
      // the line MAX_CAPACITY is compared with three rows before it is accepted.
      if (row->optional) continue;
      fail("Did not find required section \"%s\"", row->name);
      return false;
    }
    if (!row->reader(file, line, pf)) {
      logp_notime("+++ Was processing section \"%s\"", row->name);
      return false;
    }
  }
  return true;
}

bool readParameterFile(const std::string& path, ParamFile_s& pf) {
  File file(platform::openDataFile(withSlashes(path), "r"));
  if (!file) {
    fail("Error opening parameter file \"%s\"", path.c_str());
    return false;
  }
  return parseParameterFile(file.get(), pf);
}

// The letter found is kept: "XX1234FC" loses "XX" and is cut after 'F', giving "1234F". The size
// test also keeps substr from throwing on a name shorter than two characters.
std::string networkFolder(std::string_view modelName) {
  if (modelName.size() <= 2) return {};
  const std::string_view rest = modelName.substr(2);
  const std::size_t at = rest.find_first_of("LFS");
  return at == std::string_view::npos ? std::string() : std::string(rest.substr(0, at + 1));
}

bool fetchParameterFile(const std::string& path, std::string_view modelName, const std::string& networkRoot) {
  const std::string local = withSlashes(path);
  if (opens(local)) return true;
  // What is not looked for on the network is left to the read, which reports it.
  struct stat info {};
  // The order matters: a local file that opens has already returned, so a successful stat here
  // means something exists at the path that could not be opened, and it must not be replaced by a
  // copy.
  if (networkRoot.empty() || leavesTheRoot(local) || ::stat(local.c_str(), &info) == 0) return true;
  std::string network = withSlashes(networkRoot);
  if (!network.ends_with('/')) network += '/';
  const std::string folder = networkFolder(modelName);
  if (!folder.empty()) network += folder + '/';
  network += local;
  // The folder comes from the model name, so a separator or control character in it counts as not
  // found. Root "/net/pf", folder "1234F" and file "0059.P01" give "/net/pf/1234F/0059.P01".
  if (!isPlainName(folder) || !opens(network)) {
    fail("Could not find parameter file %s on network.", network.c_str());
    return false;
  }
  logp("Copying file %s to local.", network.c_str());
  // No folders are created here, so the folder part of the local path must already exist.
  if (!copyFile(network, local)) {
    fail("Could not copy parameter file %s to %s.", network.c_str(), local.c_str());
    return false;
  }
  return true;
}

// Four lower-case hexadecimal digits, padded with zeros: customer 161 gives "00a1.P01". A ui16
// needs at most nine bytes with the terminator, so the buffer suffices.
std::string defaultParameterFileName(ui16 customer) {
  char name[16];
  std::snprintf(name, sizeof name, "%4.4x.P01", static_cast<unsigned>(customer));
  return name;
}

}  // namespace ParamFile_n
