// "help <plug-in> cmds" of every generated plug-in, compared line by line with the
// expected listings kept beside the plug-ins.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/generated/GeneratedStubs.h"
#include "PlugIns/framework/tests/GoldenHelp.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "PlugIns/framework/tests/ProbePlugIn.h"

namespace {

// Loads a stub of each generated base through PlugInLoader and compares its command help with a
// stored listing. One table row drives both halves: its factory builds the stub for the loader,
// and its name selects the plug-in to ask and the folder of its listing.
template <typename Stub>
std::unique_ptr<PlugInBase> makeStub(const BuiltinPlugInFactory&) {
  return std::make_unique<Stub>();
}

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

// Where each base's golden listing lies: beside the plug-in that will own it.
const char* folderOf(const std::string& plugIn) {
  // The prefix decides first, so TestBaseLabJack goes to TestBasePlugIn while plain LabJack falls
  // through to instruments.
  if (plugIn.starts_with("TestBase")) return "TestBasePlugIn";
  if (plugIn == "ctype") return "Math";
  return "instruments";
}

TEST(GeneratedHelp, CommandListsMatchTheTablesLineByLine) {
  probe::CaptureMessages sink;
  PlugInLoader loader(&sink, nullptr, nullptr, kGenerated);
  // Stops here if the loader refused a row, since the loop below asks the loader for the help of
  // each one.
  ASSERT_EQ(loader.refusedCount(), 0u);
  for (const BuiltinPlugInFactory& row : kGenerated) golden::expectCommandHelp(loader, sink, folderOf(row.name), row.name);
}

}  // namespace
