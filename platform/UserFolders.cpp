#include "platform/UserFolders.h"

#include <cstdlib>

namespace platform {

std::filesystem::path userFolder(const char* variable, const char* homeSubfolder) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : ".") / homeSubfolder;
}

}  // namespace platform
