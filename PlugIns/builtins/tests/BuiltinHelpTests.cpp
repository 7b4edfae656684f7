// "help <plug-in> cmds" of every built plug-in, compared line by line with the
// expected listing kept beside the plug-in; the listings guard the command tables.
#include <gtest/gtest.h>

#include "PlugIns/builtins/BuiltinPlugIns.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "PlugIns/framework/tests/GoldenHelp.h"
#include "PlugIns/framework/tests/ProbePlugIn.h"

namespace {

struct Built {
  const char* name;
  const char* folder;
};
constexpr Built kBuilt[] = {
    {"Global", "Global"}, {"ctype", "Math"},  {"Random", "Math"}, {"Window", "Window"},
    {"Math", "Math"},     {"Memory", "Memory"}, {"File", "File"},  {"Timer", "Timer"},
    {"Serial", "instruments"}, {"Crypt", "instruments"}, {"OpenSSL", "instruments"},
    {"GPIB", "instruments"}, {"ChannelTester", "instruments"}, {"NiBase", "instruments"},
    {"Tavernock", "instruments"}, {"LabJack", "instruments"},
    {"QEX", "instruments"}, {"VEROvire", "instruments"}, {"USBExternal", "instruments"},
    {"spti", "disk"},     {"src", "disk"},    {"apti", "disk"},     {"pvn", "pvn"},
    {"RWInt", "RWInt"}, {"DiskDiag", "DiskDiag"}, {"Dravol", "Dravol"},
};

TEST(BuiltinHelp, CommandListsOfTheBuiltPlugInsMatchTheirListings) {
  probe::CaptureMessages sink;
  PlugInLoader loader(&sink, nullptr, nullptr, builtinPlugIns());
  ASSERT_EQ(loader.refusedCount(), 0u);
  for (const Built& b : kBuilt) golden::expectCommandHelp(loader, sink, b.folder, b.name);
}

}  // namespace
