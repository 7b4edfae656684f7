/*
 * Exercises the mediator through a real plug-in manager built over a small fixed list, checking
 * lookup, selection, event broadcast, command dispatch, test routine offers, arguments, variables
 * and script search. The constant tables at the top describe test plug-ins, and the expected
 * values in the tests depend on their order, versions and flags. The plug-ins log notifications to
 * one shared journal, so tests compare whole journals to prove who was called and in which order.
 * One test builds a mediator from null pointers instead, to pin down what it answers with no
 * plug-ins behind it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "PlugIns/framework/tests/LoaderTestPlugIns.h"
#include "PlugIns/framework/PlugInManager.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "PlugIns/framework/tests/ProbePlugIn.h"

using namespace loadertest;

namespace {

constexpr CommandTableEntry kCommonUpper[] = {
    {"COMMON", 1, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr}};
// Differs from the entry in kCommonUpper only by case, so the two collide in the command index,
// while "Other" has no rival outside the disk plug-ins.
constexpr CommandTableEntry kCommonMixed[] = {
    {"Common", 7, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
    {"Other", 8, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr}};
constexpr const char* kLba[] = {"lba"};
constexpr ConstantTableEntry kDiskConstants[] = {{"DiskId", 16}};
// Order matters: variable ids follow table position starting at 1, so "exitcode" is id 2 in the
// buffer test.
constexpr const char* kGlobalVariables[] = {"coe", "exitcode"};

constexpr Spec kGlobal{.commands = kCommonUpper, .variables = kGlobalVariables};
constexpr Spec kDisk{.commands = kCommonMixed, .constants = kDiskConstants, .variables = kLba};
constexpr Spec kRefused{.init = InitMode::Refuse};

// Each entry gives name, version, interface flag and factory. Walks follow this order, so moving
// an entry changes the expected journals, the winner of the "common" command and who is offered a
// routine after spti. The two dup entries share a short name but differ in version, and only the
// disk entries carry flag 1.
constexpr BuiltinPlugInFactory kList[] = {
    {"Global", 1, 0, &make<kGlobal>},        {"disk/ata/apti", 1, 1, &make<kDisk>},
    {"disk/scsi/spti", 1, 1, &make<kDisk>},  {"DiskDiag", 2, 0, &make<kPlain>},
    {"dup", 1, 0, &make<kPlain>},            {"other/dup", 2, 0, &make<kPlain>},
    {"gone", 1, 0, &make<kRefused>},
};

class MediatorTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so anything the manager's start-up wrote to the shared
  // journal is dropped along with entries from earlier tests.
  void SetUp() override { journal().clear(); }

  // Declaration order is construction order: the manager takes the addresses of sink and handler,
  // and the mediator reference is obtained from the manager, so each must come after what it uses.
  RecordingSink sink;
  probe::FakeErrorHandler handler;
  PlugInManager manager{&sink, &handler, nullptr, kList};
  PlugInMediator& mediator = *manager.getMediator();
};

TEST(MediatorWithoutListTest, EveryWalkFindsNothing) {
  PlugInMediator mediator(nullptr, nullptr, nullptr);
  probe::ProbePlugIn stranger;
  // Starts false so the check below shows that a walk with no takers leaves it untouched.
  bool taken = false;
  EXPECT_EQ(mediator.findPlugIn("Global", 0), nullptr);
  EXPECT_EQ(mediator.getCurrentPlugIn(), nullptr);
  EXPECT_EQ(mediator.getCurrentPlugInName(), "");
  EXPECT_EQ(mediator.selectPlugIn("Global"), MEDIATOR_PLUGIN_NOT_FOUND);
  EXPECT_EQ(mediator.broadcastEvent(2, nullptr), MEDIATOR_NO_ERROR);
  EXPECT_EQ(mediator.registerTestRoutine("r", 'a', "f", taken), MEDIATOR_NO_TEST_ROUTINE_TAKERS);
  EXPECT_FALSE(taken);
  EXPECT_EQ(mediator.executeCommand(&stranger, PlugInCallRecord{}), MEDIATOR_PLUGIN_NOT_LISTED);
  EXPECT_EQ(mediator.findVariable("coe"), nullptr);
  std::uint32_t value = 5;
  EXPECT_EQ(mediator.findConstant("x", value, false), MEDIATOR_CONSTANT_NOT_FOUND);

  InterfaceBase* invalid = mediator.validatePlugIn(nullptr);
  EXPECT_EQ(invalid, &CInvalidPlugIn::instance());
  EXPECT_EQ(mediator.validatePlugIn(&stranger), invalid);
  for (const auto& [id, version] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {1, 3}, {2, 1}, {3, 1}})
    EXPECT_EQ(invalid->queryInterface(id, version), nullptr);

  _tDataPtr view;
  EXPECT_THROW(mediator.getVariableBuffer(&stranger, 1, view), ePlugInError);
}

TEST_F(MediatorTest, FindPlugInMatchesShortNameExactlyAndVersionWhenGiven) {
  struct Case {
    const char* name;
    std::uint32_t version;
    const char* fullName;  // null: not found
  };
  // The name is compared with the part after the last slash, so "spti" matches but the full path
  // does not. Version 0 accepts any version: "dup" with 0 yields other/dup, the later entry with
  // version 2, while asking for 1 yields the first.
  const Case cases[] = {
      {"Global", 0, "Global"},  {"global", 0, nullptr},   {"Global", 2, nullptr},
      {"Global", 1, "Global"},  {"DiskDiag", 2, "DiskDiag"}, {"spti", 0, "disk/scsi/spti"},
      {"disk/scsi/spti", 0, nullptr}, {"dup", 0, "other/dup"}, {"dup", 1, "dup"},
      {"gone", 0, nullptr},  // refused at init: not listed
  };
  for (const Case& c : cases) {
    PlugInBase* found = mediator.findPlugIn(c.name, c.version);
    if (c.fullName == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name << " " << c.version;
    } else {
      ASSERT_NE(found, nullptr) << c.name << " " << c.version;
      EXPECT_EQ(found->getName(), c.fullName);
    }
  }
}

TEST_F(MediatorTest, SelectPlugInBroadcastsEventZeroToEveryPlugInOnce) {
  ASSERT_EQ(mediator.selectPlugIn("spti"), MEDIATOR_NO_ERROR);
  EXPECT_EQ(mediator.getCurrentPlugIn(), mediator.findPlugIn("spti", 0));
  EXPECT_EQ(mediator.getCurrentPlugInName(), "spti");
  // The selected plug-in is notified too, and "gone" is absent because it was never listed. The
  // journal holds short names, so both dup entries read the same.
  EXPECT_EQ(journal(), (std::vector<std::string>{"notify Global 0", "notify apti 0", "notify spti 0",
                                                 "notify DiskDiag 0", "notify dup 0", "notify dup 0"}));

  // A failed selection must keep the previous current plug-in and send no event; clearing first
  // makes the empty journal prove the latter.
  journal().clear();
  EXPECT_EQ(mediator.selectPlugIn("SPTI"), MEDIATOR_PLUGIN_NOT_FOUND);
  EXPECT_EQ(mediator.getCurrentPlugIn(), mediator.findPlugIn("spti", 0));
  EXPECT_EQ(mediator.getCurrentPlugInName(), "spti");
  EXPECT_TRUE(journal().empty());
}

TEST_F(MediatorTest, BroadcastSkipsTheSender) {
  EXPECT_EQ(mediator.broadcastEvent(2, mediator.findPlugIn("apti", 0)), MEDIATOR_NO_ERROR);
  EXPECT_EQ(journal(), (std::vector<std::string>{"notify Global 2", "notify spti 2", "notify DiskDiag 2",
                                                 "notify dup 2", "notify dup 2"}));
}

TEST_F(MediatorTest, ValidateAndExecuteAcceptOnlyListedPlugIns) {
  PlugInBase* global = mediator.findPlugIn("Global", 0);
  EXPECT_EQ(mediator.validatePlugIn(global), global);
  EXPECT_EQ(mediator.validatePlugIn(global)->queryInterface(3, 1), global->queryInterface(3, 1));
  probe::ProbePlugIn stranger;
  EXPECT_EQ(mediator.validatePlugIn(&stranger), &CInvalidPlugIn::instance());

  struct Case {
    std::uint32_t answer;
    _ePlugInMediatorError result;
  };
  // Answers 0, 4 and 15 have results of their own; 9 and 24 stand for the rest, which collapse
  // into MEDIATOR_ERROR.
  for (const Case& c : {Case{0, MEDIATOR_NO_ERROR}, Case{4, MEDIATOR_COMMAND_NOT_FOUND},
                        Case{15, MEDIATOR_SCRIPT_ENDED}, Case{9, MEDIATOR_ERROR}, Case{24, MEDIATOR_ERROR}}) {
    PlugInCallRecord record;
    record.commandId = c.answer;  // the test plug-in answers its command id
    EXPECT_EQ(mediator.executeCommand(global, record), c.result) << c.answer;
  }
  EXPECT_EQ(mediator.executeCommand(&stranger, PlugInCallRecord{}), MEDIATOR_PLUGIN_NOT_LISTED);
  EXPECT_EQ(mediator.executeCommand(nullptr, PlugInCallRecord{}), MEDIATOR_PLUGIN_NOT_LISTED);
}

TEST_F(MediatorTest, CommandIndexKeepsTheFirstRegistrantOfEachName) {
  const PlugInMediator::CommandIndex& index = mediator.getCommandIndex();
  // Keys are lower-cased names. Global offers one command and the two disk plug-ins offer two
  // each, yet these five registrations leave two keys: Global comes first for "common", apti for
  // "other". The descriptor keeps the registrant's own spelling.
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("common").shortName, "Global");
  EXPECT_EQ(index.at("common").interfaceFlag, 0u);
  EXPECT_STREQ(index.at("common").descriptor.name, "COMMON");
  EXPECT_EQ(index.at("other").shortName, "apti");
  EXPECT_EQ(index.at("other").interfaceFlag, 1u);
  EXPECT_EQ(index.at("other").descriptor.id, 8u);
}

TEST_F(MediatorTest, TestRoutineOffersStopAtTheFirstRefusal) {
  bool taken = false;
  asTest(mediator.findPlugIn("DiskDiag", 0)).takesRoutine = true;
  EXPECT_EQ(mediator.registerTestRoutine("Seek", 's', "seekTest", taken), MEDIATOR_NO_ERROR);
  EXPECT_TRUE(taken);

  struct Case {
    std::uint32_t answer;
    _ePlugInMediatorError result;
  };
  // DiskDiag still takes routines from the step above and follows spti in the list. Its unchanged
  // offer count and the false flag therefore show that the walk ended at spti's refusal.
  for (const Case& c : {Case{21, MEDIATOR_TEST_ROUTINE_REFUSED_21}, Case{22, MEDIATOR_TEST_ROUTINE_REFUSED_22},
                        Case{23, MEDIATOR_TEST_ROUTINE_REFUSED_23}, Case{1, MEDIATOR_ERROR}}) {
    TestPlugIn& spti = asTest(mediator.findPlugIn("spti", 0));
    TestPlugIn& diskDiag = asTest(mediator.findPlugIn("DiskDiag", 0));
    spti.routineAnswer = c.answer;
    const int offersBefore = diskDiag.routineOffers;
    taken = false;
    EXPECT_EQ(mediator.registerTestRoutine("Seek", 's', "seekTest", taken), c.result) << c.answer;
    EXPECT_EQ(diskDiag.routineOffers, offersBefore) << "the walk goes on after a refusal";
    EXPECT_FALSE(taken);
  }
}

TEST_F(MediatorTest, ArgumentsAndTheirVersion) {
  const std::uint32_t start = mediator.getArgumentsVersion();
  const char* abc[] = {"a", "b", "c"};
  const char* d[] = {"d"};
  mediator.setArguments(3, abc);
  mediator.setArguments(1, d);
  // Preloaded so the comparison shows that getArgumentList replaces the contents instead of
  // appending.
  std::vector<std::string> out{"stale"};
  mediator.getArgumentList(out);
  EXPECT_EQ(out, (std::vector<std::string>{"d"}));
  EXPECT_EQ(mediator.getArgumentsVersion(), start + 2);

  // A null entry becomes an empty string, and a null array with count 2 yields two empty strings,
  // so the count alone decides the list's length.
  const char* withNull[] = {"x", nullptr};
  mediator.setArguments(2, withNull);
  mediator.getArgumentList(out);
  EXPECT_EQ(out, (std::vector<std::string>{"x", ""}));
  mediator.setArguments(2, nullptr);
  mediator.getArgumentList(out);
  EXPECT_EQ(out, (std::vector<std::string>{"", ""}));

  mediator.setArgumentList({"run.qx", "1", "2"});
  mediator.getArgumentList(out);
  EXPECT_EQ(out, (std::vector<std::string>{"run.qx", "1", "2"}));
  // Every set call raises the version by one, whichever form is used: two calls before the earlier
  // check and three since.
  EXPECT_EQ(mediator.getArgumentsVersion(), start + 5);
}

TEST_F(MediatorTest, VariablesAndConstantsFollowTheManagersInterfaceRule) {
  // Both disk plug-ins define "lba" and "DiskId", but with interface flag 1 their names stay
  // hidden until the manager is told to use one of them.
  EXPECT_EQ(mediator.findVariable("lba"), nullptr);
  std::uint32_t value = 0;
  EXPECT_EQ(mediator.findConstant("DiskId", value, false), MEDIATOR_CONSTANT_NOT_FOUND);

  ASSERT_EQ(manager.use("spti"), PLUGINMANAGER_NO_ERROR);
  // Comparing addresses shows that the result points into spti's own variable map, not at a copy
  // or at apti's variable of the same name.
  EXPECT_EQ(mediator.findVariable("lba"), &mediator.findPlugIn("spti", 0)->getVariables().at("lba"));
  EXPECT_EQ(mediator.findVariable("LBA"), nullptr);  // always the exact-case check
  ASSERT_EQ(mediator.findConstant("DiskId", value, false), MEDIATOR_NO_ERROR);
  EXPECT_EQ(value, 16u);
  // The same name and arguments that findConstant has just resolved are not found through this
  // second lookup.
  EXPECT_EQ(mediator.findConstant2("DiskId", value, false), MEDIATOR_CONSTANT_NOT_FOUND);
}

TEST_F(MediatorTest, VariableBuffersById) {
  PlugInBase* global = mediator.findPlugIn("Global", 0);
  std::int32_t in = 0x12345678;
  mediator.setVariableBuffer(global, 2, _tDataPtr{&in, 4, 4});  // "exitcode"
  _tDataPtr view;
  mediator.getVariableBuffer(global, 2, view);
  ASSERT_EQ(view.byteSize, 4u);
  std::int32_t out = 0;
  // Copied out as bytes because the view exposes raw storage, which avoids assuming its type or
  // alignment.
  std::memcpy(&out, view.data, 4);
  EXPECT_EQ(out, 0x12345678);

  probe::ProbePlugIn stranger;
  // Caught by hand rather than with EXPECT_THROW because the error value matters too; ADD_FAILURE
  // covers the case where nothing is thrown.
  try {
    mediator.getVariableBuffer(&stranger, 1, view);
    ADD_FAILURE() << "no exception";
  } catch (ePlugInError e) {
    EXPECT_EQ(e, PLUGIN_VARIABLE_NOT_FOUND);
  }
  EXPECT_THROW(mediator.setVariableBuffer(&stranger, 1, _tDataPtr{&in, 4, 4}), ePlugInError);
  // A listed plug-in with an unknown id throws as well; Global has only two variables.
  EXPECT_THROW(mediator.getVariableBuffer(global, 99, view), ePlugInError);
}

TEST_F(MediatorTest, FindFileSearchesForScripts) {
  // The process id keeps test runs in parallel from sharing a file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("zkv_mediator_" + std::to_string(::getpid()) + ".qx");
  // The temporary stream closes at the end of this statement, so the script is on disk before the
  // search starts.
  std::ofstream(file) << "quit(0);\n";
  std::string path;
  EXPECT_EQ(mediator.findFile(file.string(), path), 0);
  EXPECT_EQ(path, file.string());
  std::filesystem::remove(file);
  // Returns 1 once the file is gone, and path is still expected to hold the requested name.
  EXPECT_EQ(mediator.findFile(file.string(), path), 1);
  EXPECT_EQ(path, file.string());
}

}  // namespace
