// zkv-scramble [--key TEXT] [-u] IN OUT
//
// Scrambles a script line by line into a scrambled script (.rqx) that the console
// reads as it reads the plain one, or with -u turns one back into plain text. The
// key is --key, else the setting "/Crypt/ScrambleKey" of the console's ZKV.conf,
// else the default key. Line feeds are kept as they are; a carriage return before a
// line feed is dropped, as the console drops it when it reads a script. Nothing is
// written unless every line converts. Scrambling hides a script from casual
// reading; it is not protection.
#include <wx/fileconf.h>
#include <wx/init.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ConsoleConfig.h"
#include "engine/TextScrambler.h"

namespace {

constexpr const char* kUsage = "usage: zkv-scramble [--key TEXT] [-u] IN OUT\n";

struct Options {
  std::optional<std::string> key;
  bool unscramble = false;
  std::string in;
  std::string out;
};

std::optional<Options> parseArguments(int argc, char** argv) {
  Options options;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--key" && i + 1 < argc) {
      options.key = argv[++i];
    } else if (word == "-u") {
      options.unscramble = true;
    } else if (word.starts_with("-") && word != "-") {
      return std::nullopt;
    } else {
      files.emplace_back(word);
    }
  }
  if (files.size() != 2) return std::nullopt;
  options.in = files[0];
  options.out = files[1];
  return options;
}

// The setting of the console, or empty when there is none (or no settings file).
std::string settingKey() {
  wxInitializer initializer;
  if (!initializer.IsOk()) return {};
  const wxString path = wxString::FromUTF8(ConsoleConfig::settingsFilePath());
  wxFileConfig settings("ZKV", "Corvale", path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  wxString key;
  if (!settings.Read("/Crypt/ScrambleKey", &key)) return {};
  return key.utf8_string();
}

bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parseArguments(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  const TextScrambler scrambler(options->key ? *options->key : settingKey());

  std::string input;
  if (!readFile(options->in, input)) {
    std::cerr << "zkv-scramble: cannot read " << options->in << "\n";
    return 1;
  }

  std::string output;
  std::size_t start = 0;
  for (std::size_t number = 1; start < input.size(); ++number) {
    const std::size_t feed = input.find('\n', start);
    const bool hasFeed = feed != std::string::npos;
    std::string_view line(input.data() + start, (hasFeed ? feed : input.size()) - start);
    if (hasFeed && line.ends_with('\r')) line.remove_suffix(1);
    if (options->unscramble) {
      std::string plain;
      if (!scrambler.unscramble(line, plain)) {
        std::cerr << "zkv-scramble: " << options->in << ":" << number
                  << ": not a line scrambled with this key; nothing written\n";
        return 1;
      }
      output += plain;
    } else {
      output += scrambler.scramble(line);
    }
    if (hasFeed) output += '\n';
    start = hasFeed ? feed + 1 : input.size();
  }

  if (!writeFile(options->out, output)) {
    std::cerr << "zkv-scramble: cannot write " << options->out << "\n";
    return 1;
  }
  return 0;
}
