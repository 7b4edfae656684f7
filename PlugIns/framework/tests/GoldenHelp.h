// "help <plug-in> cmds" compared line by line with the expected listing kept beside
// the plug-in: <folder>/tests/golden/help/<plug-in>.txt under PlugIns/.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PlugIns/framework/PlugInLoader.h"
#include "PlugIns/framework/tests/ProbePlugIn.h"

namespace golden {

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string helpText(const std::string& folder, const std::string& plugIn) {
  const auto path =
      std::filesystem::path(ZKV_SOURCE_DIR) / "PlugIns" / folder / "tests/golden/help" / (plugIn + ".txt");
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The command list the loader prints for the plug-in against its golden listing.
inline void expectCommandHelp(PlugInLoader& loader, probe::CaptureMessages& sink, const std::string& folder,
                              const std::string& plugIn) {
  SCOPED_TRACE(plugIn);
  sink.session.clear();
  ASSERT_TRUE(loader.printHelp(plugIn, true, true, false, false, false));
  const std::string expectedText = helpText(folder, plugIn);
  const auto expected = linesOf(expectedText);
  const auto actual = linesOf(sink.session);
  ASSERT_FALSE(expected.empty());
  for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
    EXPECT_EQ(i < actual.size() ? actual[i] : "<missing>", i < expected.size() ? expected[i] : "<extra>")
        << "line " << i + 1;
  }
  EXPECT_EQ(sink.session, expectedText);  // line endings and the trailing tab too
}

}  // namespace golden
