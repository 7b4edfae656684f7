#include "EditorCommand.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

std::vector<std::string> words(const char* value) {
  std::vector<std::string> out;
  if (value == nullptr) return out;
  std::string word;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p == ' ' || *p == '\t') {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word += *p;
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace

std::vector<std::string> editorCommand(const char* visual, const char* editor, const std::string& path) {
  std::vector<std::string> argv = words(visual);
  if (argv.empty()) argv = words(editor);
  if (argv.empty()) {
    argv.emplace_back("xdg-open");
    argv.push_back(!path.empty() && path.front() == '-' ? "./" + path : path);
    return argv;
  }
  argv.emplace_back("--");
  argv.push_back(path);
  return argv;
}

bool spawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args.front(), nullptr, nullptr, args.data(), environ) != 0) return false;
  // The editor lives as long as the user keeps it open, possibly beyond this
  // window; a waiter of its own collects its exit status so it leaves no zombie.
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait with: the child is collected when the program ends.
  }
  return true;
}
