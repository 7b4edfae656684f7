// The TestBase plug-ins on the library's commands: their places in the built-in
// list, their listings, their ids, and what an id without a row answers. The golden
// scripts under tests/scripts/testbase/ run their commands from scripts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "PlugIns/builtins/BuiltinPlugIns.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "PlugIns/framework/tests/GoldenHelp.h"
#include "PlugIns/framework/tests/ProbePlugIn.h"
#include "TestBase/source/vermin.h"
#include "engine/VirtualMachineStack.h"

namespace {

// One plug-in's expectations for the parameterised test below: a command that must be found under
// a given id, and an id that must be refused. In many rows the refused id directly follows the
// checked one, as 35 after 34 for TestBaseCommand, so a row added at the end of that table fails
// the test until the numbers here are raised.
struct Listed {
  const char* name;
  std::uint32_t unknownId;  // an id no row has
  const char* someCommand;
  std::uint32_t itsId;
  // The defaults stand for a plug-in of version 0 whose commands carry their name as help text;
  // the instances ending in "1, false" override both.
  std::uint32_t version = 0;
  bool named = true;  // the command name is the row's first help text
};

class TestBasePlugInListing : public ::testing::TestWithParam<Listed> {};

TEST_P(TestBasePlugInListing, TheBuiltInRowBuildsThePlugInWithItsListingAndIds) {
  const Listed& listed = GetParam();
  const BuiltinPlugInFactory* row = nullptr;
  // The built-in list is searched by text, and a plug-in missing from it stops the test at the
  // assertion instead of dereferencing null.
  for (const BuiltinPlugInFactory& r : builtinPlugIns())
    if (std::string(r.name) == listed.name) row = &r;
  ASSERT_NE(row, nullptr);
  const auto plugIn = row->factory(*row);
  EXPECT_EQ(plugIn->getVersion(), listed.version);
  EXPECT_EQ(plugIn->getInterfaceFlag(), 0u);

  probe::CaptureMessages sink;
  // With a single copied row the loader lists this plug-in alone, so its output can be held
  // against the golden listing of that name.
  const BuiltinPlugInFactory only[] = {*row};
  PlugInLoader loader(&sink, nullptr, nullptr, only);
  golden::expectCommandHelp(loader, sink, "TestBasePlugIn", listed.name);

  // This instance came straight from the factory, so the test itself has to initialise it and give
  // it a stack before looking up and executing commands.
  plugIn->init(PlugInInitRecord{});
  VirtualMachineStack stack;
  plugIn->setVMStack(&stack);
  CommandDescriptor d;
  ASSERT_EQ(plugIn->getCommandsInterface().findCommand(listed.someCommand, d, false), 0u);
  EXPECT_EQ(d.id, listed.itsId);
  // Without a name as help text the field must be an empty string, not null: EXPECT_STREQ tells
  // the two apart.
  EXPECT_STREQ(d.helpText1, listed.named ? listed.someCommand : "");
  // The pushed word is a marker. It must still be the sole cell after the refusal, which shows
  // that an unknown id leaves the caller's arguments alone.
  stack.push32(7);
  EXPECT_EQ(plugIn->execute(PlugInCallRecord{listed.unknownId, 0, 0, 0}), PLUGIN_COMMAND_NOT_EXECUTED);
  EXPECT_EQ(stack.size(), 1u);
}

// The last argument names each instance after its plug-in, so a failure reads "TestBaseZAP"
// instead of an index. The names must therefore be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(PlugIns, TestBasePlugInListing,
                         ::testing::Values(Listed{"TestBaseCommand", 35, "drUnlockHiddenLogPages", 34},
                                           Listed{"TestBaseInfo", 9, "isStatus", 1},
                                           Listed{"TestBaseIsCust", 16, "TellMeCodeBases", 15},
                                           Listed{"TestBaseVPDC3", 115, "c3_ReRead", 114},
                                           Listed{"TestBaseCLogPage", 69, "CLogPage_sense", 68},
                                           Listed{"TestBaseParamFile", 13, "PFConstantExists", 11},
                                           Listed{"TestBaseLogPage", 10, "LogPage_tellMeParms", 9},
                                           Listed{"TestBaseLogFunc", 5, "logReqSenseData", 4},
                                           Listed{"TestBaseDList", 7, "DList_sort", 6},
                                           Listed{"TestBaseModePage", 9, "SetMPDefault", 8},
                                           Listed{"TestBaseBMSUtil", 9, "DisplayIRAWStatistics", 33},
                                           Listed{"TestBaseSMART", 12, "TellMeSMARTDataSizeDefintions", 11},
                                           Listed{"TestBaseMP", 19, "mp_PageLength", 18, 1, false},
                                           Listed{"TestBaseFCmd", 35, "drReadRAP", 34, 1, false},
                                           Listed{"TestBaseVTRPUtil", 4, "BuildCommonDFB", 3, 1, false},
                                           Listed{"TestBaseFormat", 6, "trkSectors", 5, 1, false},
                                           Listed{"TestBaseYubUtil", 9, "IsHeadDepopped", 8, 1, false},
                                           Listed{"TestBaseZAP", 12, "ZAP_create", 11, 1, false},
                                           Listed{"TestBaseECC", 5, "verifyECCError", 4},
                                           Listed{"TestBaseCReadyDUT", 9, "CReadyDUT_lastLBA", 8},
                                           Listed{"TestBaseFramework", 4, "TBLogVersions", 3}),
                         [](const ::testing::TestParamInfo<Listed>& info) { return std::string(info.param.name); });

// The list plug-in's source carries a version record, listed before the library's.
TEST(TestBaseDListVersion, ItsRecordComesFirst) {
  // The emptiness check has to come first, since front() on an empty container is undefined. The
  // test depends on the order of the registry: a record entered ahead of this one would fail it.
  const auto entries = VerminRegistry::entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_STREQ(entries.front()->name(), "PlugIns/TestBasePlugIn/dlist.cpp");
}

}  // namespace
