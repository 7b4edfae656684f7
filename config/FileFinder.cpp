/*
 * Turns a script name into a path that can be opened, by trying candidates in a fixed order and
 * stopping at the first one checkFile accepts. buildSearchPath walks the same configured and fixed
 * directories to show that order as text, so a change of order in findScript has to be repeated
 * there. The finder holds only a pointer to its configuration, which must outlive it, and reads
 * the directories anew on each call.
 */
#include "config/FileFinder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "config/ConsoleConfig.h"

namespace {

// Script texts written on Windows may separate folders with '\'.
std::string withSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::vector<std::string> withSlashes(const std::vector<std::string>& paths) {
  std::vector<std::string> converted;
  converted.reserve(paths.size());
  for (const auto& path : paths) converted.push_back(withSlashes(path));
  return converted;
}

}  // namespace

FileFinder::FileFinder() : FileFinder(ConsoleConfig::instance()) {}

FileFinder::FileFinder(const ConsoleConfig& config) : config_(&config) {}

FileFinder::~FileFinder() = default;

int FileFinder::checkFile(const std::string& path) const {
  // Only regular files count: opening a directory "succeeds" here, and opening a
  // FIFO would block until a writer appears.
  std::error_code ec;
  // The error_code overload makes a failing status query count as not found instead of throwing.
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return 1;
  std::ifstream file(path, std::ios::in | std::ios::binary);
  return file.is_open() ? 0 : 1;
}

int FileFinder::findScript(const std::string& name, const std::vector<std::string>& extraDirs,
                           std::string& result) const {
  const std::string file = withSlashes(name);
  const std::vector<std::string> extras = withSlashes(extraDirs);

  auto accept = [&](const std::string& candidate) {
    if (checkFile(candidate) != 0) return false;
    result = candidate;
    return true;
  };

  // The configured directories are used as written; only the name and the extra folders had '\'
  // converted.
  for (const auto& dir : config_->searchPaths)
    if (accept(dir + "/" + file)) return 0;
  if (accept(file)) return 0;
  for (const auto& dir : config_->environmentPaths)
    if (accept(dir + "/" + file)) return 0;
  for (const char* folder : kFixedFolders) {
    if (accept(folder + file)) return 0;
    for (const auto& extra : extras)
      if (accept(folder + extra + "/" + file)) return 0;
  }
  // With an unknown program directory this candidate becomes relative: "TestScripts/" plus the
  // name.
  if (accept(config_->programDirectory() + kProgramFolder + "/" + file)) return 0;
  for (const auto& extra : extras)
    if (accept(extra + "/" + file)) return 0;

  // The caller's own spelling goes back, not the converted one, so "sub\none.qx" keeps its
  // backslash.
  result = name;
  return 1;
}

void FileFinder::buildSearchPath(std::string& out, const std::vector<std::string>& extraDirs) const {
  const std::vector<std::string> extras = withSlashes(extraDirs);
  out.clear();
  for (const auto& dir : config_->searchPaths) out += dir + ";";
  // Stands for the step that tries the name itself, relative to the working directory.
  out += ".;";
  for (const auto& dir : config_->environmentPaths) out += dir + ";";
  for (const char* folder : kFixedFolders) {
    out += std::string(folder) + ";";
    for (const auto& extra : extras) out += folder + extra + ";";
  }
  out += config_->programDirectory() + kProgramFolder + ";";
}

std::string FileFinder::buildSearchPath(const std::vector<std::string>& extraDirs) const {
  std::string out;
  buildSearchPath(out, extraDirs);
  return out;
}
