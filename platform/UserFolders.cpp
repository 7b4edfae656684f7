/*
 * Finds per-user folders from environment variables, with fallbacks when a variable is unset,
 * empty or relative. homeFolder falls back to the password database and userFolder builds on it,
 * while runtimeFolder turns to a folder under /tmp that it must check first. Nothing is cached, so
 * a changed variable counts at the next call.
 */
#include "platform/UserFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// The variable's absolute path, if it holds one.
const char* absoluteVariable(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

}  // namespace

std::filesystem::path homeFolder() {
  if (const char* home = absoluteVariable("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no limit to give; 16384 is then the starting size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // ERANGE means the entry did not fit: the buffer doubles from 16384 up to 1048576 bytes, and if
  // that is still too small, found stays null and the root folder is returned.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1U << 20))
    buffer.resize(buffer.size() * 2);
  if (found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') return found->pw_dir;
  return "/";
}

std::filesystem::path userFolder(const char* variable, const char* homeSubfolder) {
  if (const char* value = absoluteVariable(variable)) return value;
  // Keep homeSubfolder relative: the path operator drops the home folder when its right side is
  // absolute.
  return homeFolder() / homeSubfolder;
}

std::optional<std::filesystem::path> runtimeFolder(std::string* problem) {
  if (const char* value = absoluteVariable("XDG_RUNTIME_DIR")) return std::filesystem::path(value);
  const uid_t uid = ::getuid();
  const std::string folder = "/tmp/zkv-" + std::to_string(uid);
  auto refuse = [&](const std::string& why) -> std::optional<std::filesystem::path> {
    if (problem != nullptr) *problem = folder + ": " + why;
    return std::nullopt;
  };
  // An existing name is no failure, since an earlier run may have made the folder; the checks
  // below decide whether it is used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return refuse(std::strerror(errno));
  struct stat info {};
  // lstat describes a link itself, where stat would follow it, so a link to a folder fails the
  // next check.
  if (::lstat(folder.c_str(), &info) != 0) return refuse(std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return refuse("not a folder");
  if (info.st_uid != uid) return refuse("belongs to another user");
  // Any group or other permission bit refuses the folder: 0755 leaves 055, while 0700 leaves 0.
  if ((info.st_mode & 077) != 0) return refuse("open to other users");
  return std::filesystem::path(folder);
}

}  // namespace platform
