// "help <plug-in> cmds" of every generated plug-in, compared line by line with the
// expected listings in golden/help/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PlugIns/framework/tests/GeneratedStubs.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "PlugIns/framework/tests/ProbePlugIn.h"

namespace {

// Turns a stub type into a plain function whose address fits the factory table. The factory row
// passed in is not needed.
template <typename Stub>
std::unique_ptr<PlugInBase> makeStub(const BuiltinPlugInFactory&) {
  return std::make_unique<Stub>();
}

// The name in each row is used to ask for the help and also to find the golden file, so it must
// equal that file's name without ".txt".
const BuiltinPlugInFactory kGenerated[] = {
    {"LabJack", 1, 0, &makeStub<stubs::LabJackStub>},
    {"TestBaseFormat", 1, 0, &makeStub<stubs::TestBaseFormatStub>},
    {"TestBaseMP", 1, 0, &makeStub<stubs::TestBaseMPStub>},
    {"TestBaseLabJack", 1, 0, &makeStub<stubs::TestBaseLabJackStub>},
    {"TestBaseYubUtil", 1, 0, &makeStub<stubs::TestBaseYubUtilStub>},
    {"TestBaseVTRPUtil", 1, 0, &makeStub<stubs::TestBaseVTRPUtilStub>},
    {"TestBaseZAP", 1, 0, &makeStub<stubs::TestBaseZAPStub>},
    {"TestBaseFCmd", 1, 0, &makeStub<stubs::TestBaseFCmdStub>},
    {"OpenSSL", 1, 0, &makeStub<stubs::OpenSSLStub>},
    {"Serial", 1, 0, &makeStub<stubs::SerialStub>},
    {"USBExternal", 1, 0, &makeStub<stubs::USBExternalStub>},
    {"ctype", 1, 0, &makeStub<stubs::ctypeStub>},
};

// Drops the newline of each line but keeps a carriage return, and a newline at the very end adds
// no empty line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reads in binary mode so that line endings survive for the exact comparison. A missing file is
// reported here and gives an empty text, which the caller's assertion then stops on.
std::string goldenText(const std::string& plugIn) {
  const auto path = std::filesystem::path(ZKV_SOURCE_DIR) / "PlugIns/framework/tests/golden" / "help" / (plugIn + ".txt");
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(GeneratedHelp, CommandListsMatchTheTablesLineByLine) {
  probe::CaptureMessages sink;
  // Declared before the loader that is given its address, so it outlives it.
  PlugInLoader loader(&sink, nullptr, nullptr, kGenerated);
  ASSERT_EQ(loader.refusedCount(), 0u);
  for (const BuiltinPlugInFactory& row : kGenerated) {
    SCOPED_TRACE(row.name);
    // The sink collects text across calls, so the previous plug-in's listing has to go first.
    sink.session.clear();
    ASSERT_TRUE(loader.printHelp(row.name, true, true, false, false, false));
    const auto expected = linesOf(goldenText(row.name));
    const auto actual = linesOf(sink.session);
    ASSERT_FALSE(expected.empty());
    // Runs to the longer of the two lists, so missing and surplus lines are both reported with
    // their number.
    for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
      EXPECT_EQ(i < actual.size() ? actual[i] : "<missing>", i < expected.size() ? expected[i] : "<extra>")
          << "line " << i + 1;
    }
    EXPECT_EQ(sink.session, goldenText(row.name));  // line endings and the trailing tab too
  }
}

}  // namespace
