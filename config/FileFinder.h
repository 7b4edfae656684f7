// Locates script files through a fixed sequence of directories: the "/p" paths,
// the name itself, the ZKV_SCRIPT_PATH paths, the fixed script folders (each also
// joined with the caller's extra folders), the program's TestScripts folder and
// last the extra folders themselves.
#pragma once

#include <string>
#include <vector>

class ConsoleConfig;

class FileFinder {
 public:
  // The fixed script folders, in search order, and the program-directory folder.
  static constexpr const char* kFixedFolders[] = {"./scripts/", "./Scripts/", "./TestS~0C/", "./TestScripts/"};
  static constexpr const char* kProgramFolder = "TestScripts";

  // Takes its search paths from ConsoleConfig::instance().
  FileFinder();
  explicit FileFinder(const ConsoleConfig& config);
  virtual ~FileFinder();

  // 0 when path names a regular file that can be opened for reading, 1 otherwise.
  virtual int checkFile(const std::string& path) const;

  // 0 with the first candidate that checkFile accepts in result, or 1 with result set
  // to the unchanged name. '\' in the name and in the extra folders counts as '/'.
  virtual int findScript(const std::string& name, const std::vector<std::string>& extraDirs,
                         std::string& result) const;

  // The ';'-terminated list of the directories that findScript searches, for display
  // (the plain extra folders of its last step are not listed).
  virtual void buildSearchPath(std::string& out, const std::vector<std::string>& extraDirs) const;
  std::string buildSearchPath(const std::vector<std::string>& extraDirs) const;

 private:
  const ConsoleConfig* config_;
};
