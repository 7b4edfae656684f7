/*
 * Checks how the loader and the manager build plug-ins from a factory list, order them, search
 * them and forward requests to the mediator and the error handler. Constant specs bound to
 * factories decide what each plug-in registers and how its init answers. Loads, notices,
 * activations and deletions land in one shared journal, which the tests clear before the step of
 * interest and compare as a sequence. Many of them rest on the interface rule: a plug-in with a
 * non-zero interface flag stays hidden from the manager's look-ups until use makes it current,
 * while the loader's own look-ups ask the whole list.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PlugIns/framework/tests/LoaderTestPlugIns.h"
#include "PlugIns/framework/PlugInManager.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "PlugIns/framework/tests/ProbePlugIn.h"
#include "engine/RefCountPtr.h"
#include "PlugIns/framework/ScriptErrorHandlers.h"
#include "engine/Threadleton.h"
#include "engine/VirtualMachineStack.h"

using namespace loadertest;

namespace {

// --- A small session: a library plug-in, three disk transports, another library. ---

constexpr ParameterDescriptor kInquiryParameters[] = {
    {"buf", kTypeUInt8, kKindPointer, 1, nullptr},
    {"len", kTypeUInt32, kKindScalar, 0, "36"},
};
// "Common" is also in the disk table below, so a look-up for it shows which plug-in was asked
// first.
constexpr CommandTableEntry kGlobalCommands[] = {
    {"Common", 1, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
    {"OnlyGlobal", 2, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
};
constexpr CommandTableEntry kDiskCommands[] = {
    {"Common", 1, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
    {"Inquiry", 2, "", nullptr, kTypeInt32, kKindScalar, 0, kInquiryParameters, 2, nullptr},
};
constexpr CommandTableEntry kDiskHandlers[] = {
    {"EHdisk", 0, "", nullptr, kTypeEhCode, kKindScalar, 0, nullptr, 0, nullptr},
};
// 17 is the first id beyond the built-in codes: getBuiltinTypeName still answers 16 and refuses
// 17.
constexpr TypeTableEntry kDiskTypes[] = {{"tTarget", 17, kTypeUInt32}};
constexpr const char* kDiskVariables[] = {"lba"};
// One name with a different value per transport, so the value found tells which plug-in answered:
// 13 for apti, 14 for anat, 16 for spti.
constexpr ConstantTableEntry kAptiConstants[] = {{"DiskId", 13}};
constexpr ConstantTableEntry kAnatConstants[] = {{"DiskId", 14}};
constexpr ConstantTableEntry kSptiConstants[] = {{"DiskId", 16}};
constexpr ConstantTableEntry kDiskConstants2[] = {{"DiskWord", 1}};

// The specs are namespace constants because make takes them as reference template arguments, which
// need static storage, and because TestPlugIn keeps only a reference.
constexpr Spec kGlobal{.commands = kGlobalCommands};
constexpr Spec kApti{.commands = kDiskCommands, .errorHandlers = kDiskHandlers, .constants = kAptiConstants,
                     .constants2 = kDiskConstants2, .types = kDiskTypes, .variables = kDiskVariables};
constexpr Spec kAnat{.commands = kDiskCommands, .errorHandlers = kDiskHandlers, .constants = kAnatConstants,
                     .constants2 = kDiskConstants2, .types = kDiskTypes, .variables = kDiskVariables};
constexpr Spec kSpti{.commands = kDiskCommands, .errorHandlers = kDiskHandlers, .constants = kSptiConstants,
                     .constants2 = kDiskConstants2, .types = kDiskTypes, .variables = kDiskVariables};

// Global and Memory have interface flag 0 and stay visible at all times; the three disk plug-ins
// share flag 1 and compete for being current. The order of the rows is the first search order.
constexpr BuiltinPlugInFactory kSession[] = {
    {"Global", 1, 0, &make<kGlobal>},     {"disk/ata/apti", 1, 1, &make<kApti>},
    {"disk/ata/anat", 1, 1, &make<kAnat>}, {"disk/scsi/spti", 1, 1, &make<kSpti>},
    {"Memory", 1, 0, &make<kPlain>},
};

// The sink and the handler belong to the fixture, so they outlive the managers that tests create
// as locals.
class ManagerTest : public ::testing::Test {
 protected:
  // The journal is one static list for the whole process and would otherwise still hold lines from
  // earlier tests.
  void SetUp() override { journal().clear(); }

  RecordingSink sink;
  probe::FakeErrorHandler handler;
};

std::string ownerOf(const CommandDescriptor& d) { return d.owner != nullptr ? d.owner->getShortName() : "-"; }

// --- Construction ---

constexpr Spec kRefuses{.errorHandlers = kDiskHandlers, .init = InitMode::Refuse};
// Both throwing modes run PlugInBase::init first, so such a plug-in has already registered its
// tables when it fails.
constexpr Spec kThrowsPlugInError{.init = InitMode::ThrowPlugInError};
constexpr Spec kThrowsMediatorError{.init = InitMode::ThrowMediatorError};
// The three ways to fail, an answer of false and two kinds of thrown error, stand between good
// rows, so the test also shows that construction goes on after each of them.
constexpr BuiltinPlugInFactory kWithRefusals[] = {
    {"A", 1, 0, &make<kPlain>}, {"R1", 1, 0, &make<kRefuses>},
    {"B", 1, 0, &make<kPlain>}, {"R2", 1, 0, &make<kThrowsPlugInError>},
    {"R3", 1, 0, &make<kThrowsMediatorError>}, {"C", 1, 0, &make<kPlain>},
};

// A plug-in is listed before its load is announced, so it hears about itself as well. A hears of
// three loads, B of two and C of one, six lines in all; refused plug-ins neither receive nor cause
// one.
TEST_F(ManagerTest, RefusedPlugInsStayUnlistedAndEachAcceptedOneHearsAboutItselfAndTheLaterOnes) {
  {
    PlugInManager manager(&sink, &handler, nullptr, kWithRefusals);
    EXPECT_EQ(shortNames(manager), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(manager.refusedCount(), 3u);
    EXPECT_EQ(journal(), (std::vector<std::string>{"loaded A A", "loaded A B", "loaded B B", "loaded A C",
                                                   "loaded B C", "loaded C C"}));
    EXPECT_TRUE(sink.session.empty());
    EXPECT_TRUE(sink.global.empty());

    // The refused plug-in announced a handler prototype naming itself: it must
    // still be alive for the error handler.
    ASSERT_EQ(handler.registered.size(), 1u);
    EXPECT_EQ(handler.registered[0].owner->getShortName(), "R1");
    // The owner is alive but not listed, so the mediator answers with the shared CInvalidPlugIn
    // object in its place.
    EXPECT_EQ(manager.getMediator()->validatePlugIn(handler.registered[0].owner), &CInvalidPlugIn::instance());
    // Leaves only the deletions at the end of the block to compare.
    journal().clear();
  }
  // Listed ones first, in list order, then the refused ones.
  EXPECT_EQ(journal(), (std::vector<std::string>{"deleted A", "deleted B", "deleted C", "deleted R1", "deleted R2",
                                                 "deleted R3"}));
}

// Fails before any plug-in exists, with an exception that is not one of the framework's own error
// codes.
std::unique_ptr<PlugInBase> failingFactory(const BuiltinPlugInFactory&) { throw std::runtime_error("no memory"); }

// Errors thrown by init count as refusals, but an exception from the factory leaves the
// constructor. The manager's destructor does not run then, so the parts already built must release
// the listed A and the refused R1 themselves.
TEST_F(ManagerTest, AFactoryThatThrowsLeavesNoPlugInBehind) {
  constexpr static BuiltinPlugInFactory kRows[] = {
      {"A", 1, 0, &make<kPlain>}, {"R1", 1, 0, &make<kRefuses>}, {"X", 1, 0, &failingFactory}};
  EXPECT_THROW(PlugInManager(&sink, &handler, nullptr, kRows), std::runtime_error);
  EXPECT_EQ(journal(), (std::vector<std::string>{"loaded A A", "deleted A", "deleted R1"}));
}

// Destruction follows the list as it stands at that time and not the factory rows: use moved spti
// to the front, so it goes first.
TEST_F(ManagerTest, DestructionFollowsTheOrderThatUseLeft) {
  {
    PlugInManager manager(&sink, &handler, nullptr, kSession);
    ASSERT_EQ(manager.use("spti"), PLUGINMANAGER_NO_ERROR);
    journal().clear();
  }
  EXPECT_EQ(journal(), (std::vector<std::string>{"deleted spti", "deleted Global", "deleted apti", "deleted anat",
                                                 "deleted Memory"}));
}

TEST_F(ManagerTest, ManagerRecordsItselfInTheThreadsContextAndWithdrawsOnDestruction) {
  // Holding this reference over the manager's whole life ensures that the same context object is
  // read before and after its destruction.
  RefCountPtr<Threadleton> context;
  {
    PlugInManager manager(&sink, &handler, nullptr, kSession);
    EXPECT_EQ(context->plugInManager(), &manager);
  }
  EXPECT_EQ(context->plugInManager(), nullptr);
}

// --- The interface rule and `use` ---

TEST_F(ManagerTest, WithoutCurrentInterfacePlugInOnlyTheLoadersLookUpsSeeTheDiskPlugIns) {
  PlugInManager manager(&sink, &handler, nullptr, kSession);
  CommandDescriptor d;
  PlugInBase* owner = nullptr;
  // The overload with an owner parameter applies the interface rule, and the one without it is the
  // loader's and asks all plug-ins. That one meets apti first among the three disk plug-ins.
  EXPECT_EQ(manager.findCommand("Inquiry", d, owner, false), PLUGINMANAGER_COMMAND_NOT_FOUND);
  ASSERT_EQ(manager.findCommand("Inquiry", d, false), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(ownerOf(d), "apti");

  // Only Global may answer here, since the disk plug-ins that also define the name are hidden.
  ASSERT_EQ(manager.findCommand("Common", d, owner, false), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(owner->getShortName(), "Global");

  VariableEntry* entry = nullptr;
  std::uint32_t value = 0;
  // Starts true to prove that a miss resets it.
  bool found = true;
  ScriptTypeCode base = 0;
  EXPECT_EQ(manager.findVariable("lba", entry, false), PLUGINMANAGER_VARIABLE_NOT_FOUND);
  EXPECT_EQ(manager.findConstant("DiskId", value, false), PLUGINMANAGER_CONSTANT_NOT_FOUND);
  EXPECT_EQ(manager.findConstant2("DiskWord", value, false), PLUGINMANAGER_CONSTANT_NOT_FOUND);
  EXPECT_EQ(manager.findType(found, base, "tTarget", false), PLUGINMANAGER_TYPE_NOT_FOUND);
  EXPECT_FALSE(found);

  // The loader's own look-ups ask every plug-in.
  PlugInBase* asked = nullptr;
  // All three disk plug-ins define the constant; the first in list order decides, which gives 13.
  ASSERT_EQ(manager.findConstantInAll("DiskId", value, asked, false), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(value, 13u);
  EXPECT_EQ(asked->getShortName(), "apti");

  // Error-handler prototypes are asked of every plug-in.
  ASSERT_EQ(manager.findErrorHandler("ehdisk", d, asked, false), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(asked->getShortName(), "apti");
  EXPECT_EQ(manager.findErrorHandler("EHnone", d, asked, false), PLUGINMANAGER_UNKNOWN_HANDLER_NAME);
}

// The chosen plug-in moves to the front and the others keep their relative order. A second use
// pushes the former choice to second place, where it stays listed but is no longer the current
// interface plug-in.
TEST_F(ManagerTest, UseMakesTheInterfacePlugInCurrentAndFirstAndSilencesThePreviousOne) {
  PlugInManager manager(&sink, &handler, nullptr, kSession);
  CommandDescriptor d;
  PlugInBase* owner = nullptr;
  std::uint32_t value = 0;
  VariableEntry* entry = nullptr;

  ASSERT_EQ(manager.use("spti"), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(shortNames(manager), (std::vector<std::string>{"spti", "Global", "apti", "anat", "Memory"}));
  EXPECT_EQ(manager.getCurrentInterfacePlugIn(), listed(manager, "spti"));
  // A name both define now resolves to the plug-in in front.
  ASSERT_EQ(manager.findCommand("Common", d, owner, false), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(owner->getShortName(), "spti");

  ASSERT_EQ(manager.use("anat"), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(shortNames(manager), (std::vector<std::string>{"anat", "spti", "Global", "apti", "Memory"}));
  EXPECT_EQ(manager.getCurrentInterfacePlugIn(), listed(manager, "anat"));
  ASSERT_EQ(manager.findCommand("Inquiry", d, owner, false), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(owner->getShortName(), "anat");
  ASSERT_EQ(manager.findConstant("DiskId", value, false), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(value, 14u);
  ASSERT_EQ(manager.findVariable("lba", entry, false), PLUGINMANAGER_NO_ERROR);
  // The result points at the entry inside anat's own map and is no copy, so it is valid only while
  // that variable stays registered.
  EXPECT_EQ(entry, &listed(manager, "anat")->getVariables().at("lba"));
  bool found = false;
  ScriptTypeCode base = 0;
  ASSERT_EQ(manager.findType(found, base, "tTarget", false), PLUGINMANAGER_NO_ERROR);
  EXPECT_TRUE(found);
  EXPECT_EQ(base, kTypeUInt32);

  // A library plug-in moves to the front; the current interface plug-in stays.
  ASSERT_EQ(manager.use("Memory"), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(shortNames(manager), (std::vector<std::string>{"Memory", "anat", "spti", "Global", "apti"}));
  EXPECT_EQ(manager.getCurrentInterfacePlugIn(), listed(manager, "anat"));
  // Using the plug-in that is already in front must succeed and leave it there.
  ASSERT_EQ(manager.use("Memory"), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(shortNames(manager).front(), "Memory");
}

// Only the text after the last slash is compared, so the full path is no match either.
TEST_F(ManagerTest, UseMatchesShortNamesCaseSensitively) {
  PlugInManager manager(&sink, &handler, nullptr, kSession);
  for (const char* name : {"SPTI", "disk/scsi/spti", "memory", ""}) {
    EXPECT_EQ(manager.use(name), PLUGINMANAGER_PLUGIN_NOT_FOUND) << name;
    EXPECT_EQ(manager.useInterface(name), PLUGINMANAGER_PLUGIN_NOT_FOUND) << name;
  }
  // Failed requests change neither the order nor the current plug-in.
  EXPECT_EQ(shortNames(manager), (std::vector<std::string>{"Global", "apti", "anat", "spti", "Memory"}));
  EXPECT_EQ(manager.getCurrentInterfacePlugIn(), nullptr);

  PlugInManager empty(&sink, &handler, nullptr, {});
  EXPECT_EQ(empty.use("spti"), PLUGINMANAGER_PLUGIN_NOT_FOUND);
  EXPECT_EQ(empty.useInterface("spti"), PLUGINMANAGER_PLUGIN_NOT_FOUND);
}

TEST_F(ManagerTest, RunTimeUseActivatesAndSelectsButLeavesTheListAlone) {
  PlugInManager manager(&sink, &handler, nullptr, kSession);
  journal().clear();

  // Global has interface flag 0, so there is nothing to activate: the call reports success without
  // a notice or a cleared list.
  EXPECT_EQ(manager.useInterface("Global"), PLUGINMANAGER_NO_ERROR);
  EXPECT_TRUE(journal().empty());
  EXPECT_TRUE(sink.clearedLists.empty());

  ASSERT_EQ(manager.useInterface("anat"), PLUGINMANAGER_NO_ERROR);
  // The three information lists are cleared in this fixed order.
  EXPECT_EQ(sink.clearedLists, (std::vector<std::int32_t>{1, 0, 2}));
  // anat is activated first; then event 0 goes to all plug-ins in list order, anat included.
  EXPECT_EQ(journal(), (std::vector<std::string>{"activate anat", "notify Global 0", "notify apti 0",
                                                 "notify anat 0", "notify spti 0", "notify Memory 0"}));
  // There are two separate notions of current. useInterface sets the mediator's current plug-in
  // and leaves the manager's current interface plug-in, which governs the look-ups, as it was.
  EXPECT_EQ(manager.getMediator()->getCurrentPlugIn(), listed(manager, "anat"));
  EXPECT_EQ(manager.getMediator()->getCurrentPlugInName(), "anat");
  EXPECT_EQ(manager.getCurrentInterfacePlugIn(), nullptr);
  EXPECT_EQ(shortNames(manager), (std::vector<std::string>{"Global", "apti", "anat", "spti", "Memory"}));
}

// An exact-case search must not stop at the first name that matches without regard to case. The
// probe's "Count" and "Read" come first in the list and hide "count" and "read" unless a hit in
// the wrong spelling is passed over.
TEST_F(ManagerTest, ExactCaseHitsWithAnotherSpellingAreSkipped) {
  constexpr static const char* kLowerCount[] = {"count"};
  constexpr static CommandTableEntry kLowerRead[] = {
      {"read", 1, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr}};
  constexpr static Spec kLower{.commands = kLowerRead, .variables = kLowerCount};

  PlugInManager manager(&sink, &handler, nullptr, {});
  // The probe is added first so that its spelling is met before the one of the lower-case plug-in.
  // Both get the manager's own init record.
  manager.addPlugIn(std::make_unique<probe::ProbePlugIn>(), manager.initRecord());
  manager.addPlugIn(std::make_unique<TestPlugIn>("lower", 1, 0, kLower), manager.initRecord());

  VariableEntry* entry = nullptr;
  ASSERT_EQ(manager.findVariable("count", entry, true), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(entry, &listed(manager, "lower")->getVariables().at("count"));
  // Without exact case the first hit wins, which is the probe's "Count".
  ASSERT_EQ(manager.findVariable("count", entry, false), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(entry->name, "Count");
  EXPECT_EQ(manager.findVariable("COUNT", entry, true), PLUGINMANAGER_VARIABLE_NOT_FOUND);

  CommandDescriptor d;
  PlugInBase* owner = nullptr;
  ASSERT_EQ(manager.findCommand("read", d, owner, true), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(owner->getShortName(), "lower");
  ASSERT_EQ(manager.findCommand("Read", d, owner, true), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(owner->getShortName(), "Probe");
  // Two plug-ins know the name in other spellings, but neither matches exactly.
  EXPECT_EQ(manager.findCommand("rEAD", d, owner, true), PLUGINMANAGER_COMMAND_NOT_FOUND);
}

// --- Result mappings ---

TEST(PlugInManagerResultTest, MappingTables) {
  // One number goes through three translations because each source numbers its errors in its own
  // way: 4 is an unknown command for plug-ins and mediator but a missing handler for the error
  // handler.
  struct Row {
    std::uint32_t code;
    PlugInManagerResult plugIn, mediator, errorHandler;
  };
  // A code without a meaning of its own in a column becomes PLUGINMANAGER_ERROR, up to the largest
  // 32-bit value.
  const Row rows[] = {
      {0, PLUGINMANAGER_NO_ERROR, PLUGINMANAGER_NO_ERROR, PLUGINMANAGER_NO_ERROR},
      {1, PLUGINMANAGER_ERROR, PLUGINMANAGER_PLUGIN_NOT_FOUND, PLUGINMANAGER_ERROR},
      {2, PLUGINMANAGER_BOUNDARY_ERROR, PLUGINMANAGER_ERROR, PLUGINMANAGER_UNKNOWN_HANDLER_NAME},
      {3, PLUGINMANAGER_INVALID_VARIABLE_LIST, PLUGINMANAGER_ERROR, PLUGINMANAGER_HANDLER_MISMATCH},
      {4, PLUGINMANAGER_COMMAND_NOT_FOUND, PLUGINMANAGER_COMMAND_NOT_FOUND, PLUGINMANAGER_NO_HANDLER},
      {5, PLUGINMANAGER_VARIABLE_NOT_FOUND, PLUGINMANAGER_VARIABLE_NOT_FOUND, PLUGINMANAGER_ERROR},
      {6, PLUGINMANAGER_ERROR, PLUGINMANAGER_ERROR, PLUGINMANAGER_ERROR},
      {7, PLUGINMANAGER_ERROR, PLUGINMANAGER_TYPE_NOT_FOUND, PLUGINMANAGER_ERROR},
      {8, PLUGINMANAGER_ERROR, PLUGINMANAGER_NO_TEST_ROUTINE_TAKERS, PLUGINMANAGER_ERROR},
      {9, PLUGINMANAGER_ERROR, PLUGINMANAGER_TEST_ROUTINE_REFUSED_21, PLUGINMANAGER_ERROR},
      {10, PLUGINMANAGER_ERROR, PLUGINMANAGER_TEST_ROUTINE_REFUSED_22, PLUGINMANAGER_ERROR},
      {11, PLUGINMANAGER_ERROR, PLUGINMANAGER_TEST_ROUTINE_REFUSED_23, PLUGINMANAGER_ERROR},
      {12, PLUGINMANAGER_ERROR, PLUGINMANAGER_ERROR, PLUGINMANAGER_ERROR},
      {13, PLUGINMANAGER_ERROR, PLUGINMANAGER_ERROR, PLUGINMANAGER_ERROR},
      {14, PLUGINMANAGER_ERROR, PLUGINMANAGER_ERROR, PLUGINMANAGER_ERROR},
      {16, PLUGINMANAGER_CONSTANT_NOT_FOUND, PLUGINMANAGER_ERROR, PLUGINMANAGER_ERROR},
      {17, PLUGINMANAGER_TYPE_NOT_FOUND, PLUGINMANAGER_ERROR, PLUGINMANAGER_ERROR},
      {24, PLUGINMANAGER_ERROR, PLUGINMANAGER_ERROR, PLUGINMANAGER_ERROR},
      {0xFFFFFFFFu, PLUGINMANAGER_ERROR, PLUGINMANAGER_ERROR, PLUGINMANAGER_ERROR},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PlugInResultToManagerResult(row.code), row.plugIn) << row.code;
    EXPECT_EQ(MediatorResultToManagerResult(row.code), row.mediator) << row.code;
    EXPECT_EQ(ErrorHandlerResultToManagerResult(row.code), row.errorHandler) << row.code;
  }
}

// --- Error-handler forwards ---

// The session's error handler: announcements as the fake, plus installed handlers.
class StackingHandler : public probe::FakeErrorHandler, public ScriptErrorHandlers {
 public:
  // Each method logs its arguments and returns the preset answer, so a test can check both what
  // the manager forwarded and how it translated the reply.
  std::uint32_t pushHandler(const std::string& name, FunctionRecord* function) override {
    calls.push_back("push " + name + (function == nullptr ? " null" : " record"));
    return answer;
  }
  std::uint32_t popHandler(const std::string& name) override {
    calls.push_back("pop " + name);
    return answer;
  }
  std::uint32_t checkHandler(const std::string& name, std::span<const TypeSpec> parameters, bool exactCase) override {
    calls.push_back("check " + name + " " + std::to_string(parameters.size()) + (exactCase ? " exact" : ""));
    return answer;
  }
  std::uint32_t clearHandlers() override {
    calls.push_back("clear");
    return answer;
  }

  // A raw error-handler code, which the manager must translate before returning it.
  std::uint32_t answer = 0;
  std::vector<std::string> calls;
};

TEST_F(ManagerTest, ErrorHandlerStatementsNeedAnErrorHandlerWithInstalledHandlers) {
  const TypeSpec parameters[] = {{kTypeInt32, kKindScalar, 0}, {kTypeUInt8, kKindPointer, 1}};
  PlugInManager none(&sink, nullptr, nullptr, kSession);
  PlugInManager plain(&sink, &handler, nullptr, kSession);
  // A handler that only takes announcements, like the plain fake, is treated like no handler at
  // all. Clearing succeeds in both cases, as there is nothing to clear.
  for (PlugInManager* manager : {&none, &plain}) {
    EXPECT_EQ(manager->checkHandlerPrototype("EHdisk", parameters, true), PLUGINMANAGER_NO_ERROR_HANDLER);
    EXPECT_EQ(manager->pushErrorHandler("EHdisk", nullptr), PLUGINMANAGER_NO_ERROR_HANDLER);
    EXPECT_EQ(manager->popErrorHandler("EHdisk"), PLUGINMANAGER_NO_ERROR_HANDLER);
    EXPECT_EQ(manager->clearErrorHandlers(), PLUGINMANAGER_NO_ERROR);
  }

  StackingHandler stacking;
  PlugInManager manager(&sink, &stacking, nullptr, kSession);
  EXPECT_EQ(manager.checkHandlerPrototype("EHdisk", parameters, true), PLUGINMANAGER_NO_ERROR);
  // The replies are translated by the error-handler column of the mapping table: 3 is a mismatch,
  // 2 an unknown name, 4 no handler, and 5, which has no entry, a general error.
  stacking.answer = 3;
  EXPECT_EQ(manager.checkHandlerPrototype("EHdisk", parameters, false), PLUGINMANAGER_HANDLER_MISMATCH);
  stacking.answer = 2;
  EXPECT_EQ(manager.pushErrorHandler("EHnone", nullptr), PLUGINMANAGER_UNKNOWN_HANDLER_NAME);
  stacking.answer = 5;  // nothing to remove
  EXPECT_EQ(manager.popErrorHandler("EHdisk"), PLUGINMANAGER_ERROR);
  stacking.answer = 4;
  EXPECT_EQ(manager.popErrorHandler("EHdisk"), PLUGINMANAGER_NO_HANDLER);
  stacking.answer = 0;
  EXPECT_EQ(manager.clearErrorHandlers(), PLUGINMANAGER_NO_ERROR);
  // The last argument of checkHandlerPrototype shows in the log: the second check was made without
  // exact case and lacks the suffix.
  EXPECT_EQ(stacking.calls, (std::vector<std::string>{"check EHdisk 2 exact", "check EHdisk 2", "push EHnone null",
                                                      "pop EHdisk", "pop EHdisk", "clear"}));
}

// --- Help, prototypes, listing ---

constexpr CommandTableEntry kReadLong[] = {
    {"ReadLong", 1, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr}};
// Uses the parameter list of Inquiry again, so the prototype test can expect the same parameter
// text with its default of 36.
constexpr CommandTableEntry kRead[] = {
    {"Read", 1, "", nullptr, kTypeInt32, kKindScalar, 0, kInquiryParameters, 2, nullptr}};
constexpr CommandTableEntry kReadHandler[] = {
    {"EHread", 0, "", nullptr, kTypeEhCode, kKindScalar, 0, nullptr, 0, nullptr}};
constexpr Spec kFirst{.commands = kReadLong};
constexpr Spec kSecond{.commands = kRead, .errorHandlers = kReadHandler};
// First holds the longer name and stands before Second, which holds "Read" itself. This order lets
// a prefix match win over an exact one.
constexpr BuiltinPlugInFactory kHelpList[] = {{"x/First", 1, 0, &make<kFirst>}, {"Second", 1, 1, &make<kSecond>}};

TEST_F(ManagerTest, ResolveNameTakesAnEarlierPrefixMatchBeforeALaterExactOne) {
  PlugInLoader loader(&sink, &handler, nullptr, kHelpList);
  struct Case {
    const char* name;
    PlugInManagerResult result;
    const char* matched;
    const char* plugIn;
  };
  // A prefix hit reports the lower-case key, whereas a full match returns the caller's own
  // spelling, as "READLONG" shows. A name with an argument list still matches and comes back
  // whole. After a miss the plug-in name is that of the last one asked, so it says nothing unless
  // the result is success.
  const Case cases[] = {
      {"Read", PLUGINMANAGER_NO_ERROR, "readlong", "First"},
      {"READLONG", PLUGINMANAGER_NO_ERROR, "READLONG", "First"},
      {"readlong(1)", PLUGINMANAGER_NO_ERROR, "readlong(1)", "First"},
      {"ehREAD", PLUGINMANAGER_NO_ERROR, "ehREAD", "Second"},
      {"Write", PLUGINMANAGER_COMMAND_NOT_FOUND, "", "Second"},
  };
  for (const Case& c : cases) {
    std::string matched;
    std::string plugIn;
    CommandDescriptor d;
    EXPECT_EQ(loader.resolveName(c.name, matched, plugIn, d), c.result) << c.name;
    EXPECT_EQ(matched, c.matched) << c.name;
    EXPECT_EQ(plugIn, c.plugIn) << c.name;
  }

  EXPECT_TRUE(loader.showHelpTopic("Read"));
  EXPECT_FALSE(loader.showHelpTopic("Write"));
  // The topic joins the plug-in's short name and the matched key with an underscore. The unknown
  // name opens no topic.
  EXPECT_EQ(sink.helpTopics, (std::vector<std::string>{"1:First_readlong"}));
  EXPECT_EQ(sink.session, "\n");

  // The old text must be gone even when the look-up fails.
  std::string text = "stale";
  EXPECT_EQ(loader.getPrototype("read", text), PLUGINMANAGER_COMMAND_NOT_FOUND);  // exact case
  EXPECT_EQ(text, "");
  ASSERT_EQ(loader.getPrototype("Read", text), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(text, "int32 Read (uint8 *buf,uint32 len=36 );");
  // getResolvedPrototype accepts prefixes: "Rea" finds readlong in First before Second is asked.
  // getPrototype above accepts only the exact spelling.
  ASSERT_EQ(loader.getResolvedPrototype("Rea", text), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(text, "void ReadLong ( );");
  EXPECT_EQ(loader.getResolvedPrototype("Write", text), PLUGINMANAGER_COMMAND_NOT_FOUND);
  EXPECT_EQ(text, "");
}

TEST_F(ManagerTest, FormatPrototype) {
  PlugInLoader loader(nullptr, nullptr, nullptr, {});
  probe::ProbePlugIn owner;
  // The owner needs the loader's mediator, because init without one skips the types hook and type
  // 17 would have no name.
  ASSERT_TRUE(owner.init(PlugInInitRecord{loader.getMediator(), nullptr, nullptr, nullptr}));

  // One type defined by the owner, one double pointer and one id that neither the built-in codes
  // nor the owner define.
  const ParameterDescriptor mixed[] = {
      {"h", 17, kKindScalar, 0, nullptr},
      {"pp", kTypeChar, kKindPointerPointer, 2, ""},
      {"n", 99, kKindScalar, 0, "1+2"},
  };
  struct Case {
    CommandDescriptor descriptor;
    const char* text;
  };
  // An unknown type leaves its name out, so only the space before n remains. Without an owner the
  // same happens to type 17, both as return type and as parameter. A default value is copied as
  // text and not evaluated, as "1+2" shows. The stars of a return type stand alone, those of a
  // parameter are joined to its name.
  const Case cases[] = {
      {{"Inquiry", 1, "", nullptr, kTypeInt32, kKindScalar, 0, kInquiryParameters, 2, -1, nullptr, nullptr},
       "int32 Inquiry (uint8 *buf,uint32 len=36 );"},
      {{"Name", 1, "", nullptr, kTypeChar, kKindPointer, 1, nullptr, 0, -1, nullptr, nullptr}, "char * Name ( );"},
      {{"Deep", 1, "", nullptr, kTypeStruct, kKindPointer, 2, nullptr, 0, -1, nullptr, nullptr}, "? ** Deep ( );"},
      {{"Own", 1, "", nullptr, 17, kKindScalar, 0, mixed, 3, -1, nullptr, &owner},
       "tHandle Own (tHandle h,char **pp, n=1+2 );"},
      {{"Orphan", 1, "", nullptr, 17, kKindScalar, 0, mixed, 1, -1, nullptr, nullptr}, " Orphan ( h );"},
  };
  for (const Case& c : cases) {
    std::string text;
    loader.formatPrototype(c.descriptor, text);
    EXPECT_EQ(text, c.text);
  }
}

// The first flag selects text in the session stream instead of a help topic, and the remaining
// ones choose the lists, the last being the error handlers.
TEST_F(ManagerTest, PrintHelpDumpsTheChosenListsOfMatchingPlugIns) {
  PlugInLoader loader(&sink, &handler, nullptr, kHelpList);
  loader.addPlugIn(std::make_unique<probe::ProbePlugIn>(), loader.initRecord());

  ASSERT_TRUE(loader.printHelp("Probe", true, true, true, true, true));
  // Commands, variables and handlers are listed by key, so they come out sorted. The constants
  // list joins both maps one after the other, which is why Flag follows Minus.
  EXPECT_EQ(sink.session,
            "Probe PlugIn\nCommand List:\n"
            "\tvoid Fill (uint8 *buffer,uint32 offset,uint32 length,uint8 value=0 );\n"
            "\tvoid Format (char *format,void ... );\n"
            "\tvoid Library ( );\n"
            "\tint32 Read ( );\n"
            "\t\n"
            "Variable List:\n\tuint8 * Buffer\n\tint32 Count\n\tuint32 Handle\n\tuint8 Odd\n\tint64 Wide\n\t\n"
            "Constants List:\n\tFoo\n\tMinus\n\tFlag\n\t\n"
            "Error Handler List:\n\tehCode EHprobe (c_int status );\n\t\n");

  sink.session.clear();
  // No name selects every plug-in, in list order. First has no error handlers, and its heading is
  // printed all the same.
  ASSERT_TRUE(loader.printHelp("", true, false, false, false, true));
  EXPECT_EQ(sink.session,
            "FirstError Handler List:\n\t\n"
            "SecondError Handler List:\n\tehCode EHread ( );\n\t\n"
            "ProbeError Handler List:\n\tehCode EHprobe (c_int status );\n\t\n");

  sink.session.clear();
  // The short name is compared with its case, so "probe" misses Probe. An unknown name fails for a
  // help topic just as it does for text.
  EXPECT_FALSE(loader.printHelp("probe", true, true, true, true, true));
  EXPECT_FALSE(loader.printHelp("Nothing", false, true, true, true, true));
  EXPECT_EQ(sink.session, "");
  EXPECT_TRUE(loader.printHelp("Second", false, false, false, false, false));
  EXPECT_TRUE(loader.printHelp("", false, false, false, false, false));
  EXPECT_EQ(sink.helpTopics, (std::vector<std::string>{"1:Second", "1:"}));

  // Without a sink there is nowhere to write or to show a topic, so the same requests report
  // failure.
  PlugInLoader silent(nullptr, nullptr, nullptr, kHelpList);
  EXPECT_FALSE(silent.printHelp("", true, true, true, true, true));
  EXPECT_FALSE(silent.printHelp("", false, true, true, true, true));
  EXPECT_FALSE(silent.showHelpTopic("Read"));
}

TEST_F(ManagerTest, ListPlugInsWritesTheShortNamesInListOrder) {
  PlugInManager manager(&sink, &handler, nullptr, kSession);
  // Moves spti to the front so that the output differs from the order of the factory rows.
  manager.use("spti");
  manager.listPlugIns();
  EXPECT_EQ(sink.session, "PlugIns available: \n\nspti\nGlobal\napti\nanat\nMemory\n");

  PlugInManager silent(nullptr, nullptr, nullptr, kSession);
  silent.listPlugIns();  // no sink: nothing, no crash
}

// Each path is followed by its parents, cut at the last slash each time: "a/b//c" gives "a/b/",
// then "a/b", then "a". "/root" has no parent, because its only slash is the first character.
// Entries the caller left in the vector are removed.
TEST_F(ManagerTest, PlugInPathsAndBuiltinTypeNames) {
  constexpr static BuiltinPlugInFactory kPaths[] = {
      {"disk/scsi/spti", 1, 1, &make<kPlain>}, {"Global", 1, 0, &make<kPlain>},
      {"a/b//c", 1, 0, &make<kPlain>},         {"/root", 1, 0, &make<kPlain>},
  };
  PlugInManager manager(&sink, &handler, nullptr, kPaths);
  std::vector<std::string> paths{"stale"};
  EXPECT_EQ(manager.getPlugInPaths(paths), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(paths, (std::vector<std::string>{"disk/scsi/spti", "disk/scsi", "disk", "Global", "a/b//c", "a/b/",
                                             "a/b", "a", "/root"}));

  std::string name = "untouched";
  // 17 is out of range: the answer is 1 and the name stays as it was.
  EXPECT_EQ(manager.getBuiltinTypeName(17, name), 1u);
  EXPECT_EQ(name, "untouched");
  // 11 and 16 lie within the built-in range but have no printable name, so they succeed with "?"
  // and do not fail like 17.
  for (const auto& [code, text] : std::vector<std::pair<ScriptTypeCode, std::string>>{
           {0, "void"}, {6, "int32"}, {11, "?"}, {12, "size_t"}, {15, "ehCode"}, {16, "?"}}) {
    EXPECT_EQ(manager.getBuiltinTypeName(code, name), 0u);
    EXPECT_EQ(name, text);
  }
}

// --- Session services through the mediator ---

TEST_F(ManagerTest, ClearAllTestRoutinesAndArgumentsGoThroughTheMediator) {
  PlugInManager manager(&sink, &handler, nullptr, kSession);
  journal().clear();
  EXPECT_EQ(manager.broadcastClearAll(), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(journal(), (std::vector<std::string>{"notify Global 2", "notify apti 2", "notify anat 2",
                                                 "notify spti 2", "notify Memory 2"}));

  bool taken = false;
  // One taker in the list is enough to set the flag.
  asTest(listed(manager, "anat")).takesRoutine = true;
  EXPECT_EQ(manager.registerTestRoutine("r", 'a', "f", taken), PLUGINMANAGER_NO_ERROR);
  EXPECT_TRUE(taken);
  // apti is asked before anat, and its refusal decides the result although anat would still take
  // the routine.
  asTest(listed(manager, "apti")).routineAnswer = PLUGIN_PROTOTYPE_MISMATCH;
  EXPECT_EQ(manager.registerTestRoutine("r", 'a', "f", taken), PLUGINMANAGER_TEST_ROUTINE_REFUSED_23);
  PlugInManager empty(&sink, &handler, nullptr, {});
  // Having nobody to ask has a result of its own, separate from a refusal.
  EXPECT_EQ(empty.registerTestRoutine("r", 'a', "f", taken), PLUGINMANAGER_NO_TEST_ROUTINE_TAKERS);

  // Compared with its earlier value because only the step matters: one new list raises the version
  // by exactly one, which lets readers notice the change.
  const std::uint32_t before = manager.getMediator()->getArgumentsVersion();
  EXPECT_EQ(manager.setArgumentList({"script.qx", "p1"}), PLUGINMANAGER_NO_ERROR);
  std::vector<std::string> arguments;
  manager.getMediator()->getArgumentList(arguments);
  EXPECT_EQ(arguments, (std::vector<std::string>{"script.qx", "p1"}));
  EXPECT_EQ(manager.getMediator()->getArgumentsVersion(), before + 1);
}

// The stack goes to all listed plug-ins, including disk plug-ins that are not current, so a later
// change of the current one needs no new call.
TEST_F(ManagerTest, SetVMStackReachesEveryPlugIn) {
  PlugInManager manager(&sink, &handler, nullptr, kSession);
  VirtualMachineStack stack;
  manager.setVMStack(&stack);
  const PlugInList* list = nullptr;
  manager.getPlugInList(list);
  for (const auto& plugIn : *list) EXPECT_EQ(plugIn->getVMStack(), &stack) << plugIn->getShortName();
}

// --- Unload requests ---

TEST_F(ManagerTest, UnloadRequestStopsAtTheFirstVeto) {
  // The request runs in two passes, first asking everyone and only then unloading. Unloading while
  // asking would already have unloaded Global and apti when anat refuses.
  PlugInManager manager(&sink, &handler, nullptr, kSession);
  asTest(listed(manager, "anat")).unloadAllowed = false;
  EXPECT_FALSE(manager.requestUnload());
  // Asked in list order up to the veto; nobody unloaded.
  for (const auto& [name, questions] : std::vector<std::pair<const char*, int>>{
           {"Global", 1}, {"apti", 1}, {"anat", 1}, {"spti", 0}, {"Memory", 0}}) {
    EXPECT_EQ(asTest(listed(manager, name)).unloadQuestions, questions) << name;
    EXPECT_EQ(asTest(listed(manager, name)).unloads, 0) << name;
  }

  asTest(listed(manager, "anat")).unloadAllowed = true;
  // Once the veto is lifted the same request goes through, and each plug-in is unloaded once.
  EXPECT_TRUE(manager.requestUnload());
  for (const char* name : {"Global", "apti", "anat", "spti", "Memory"})
    EXPECT_EQ(asTest(listed(manager, name)).unloads, 1) << name;
}

TEST_F(ManagerTest, UnloadRequestsFromAnotherThreadWhileUseReordersTheList) {
  PlugInManager manager(&sink, &handler, nullptr, kSession);
  // The list owns the plug-ins through pointers, so a reorder moves those pointers and not the
  // objects. The addresses collected here stay valid throughout the test.
  std::vector<TestPlugIn*> plugIns;
  for (const char* name : {"Global", "apti", "anat", "spti", "Memory"}) plugIns.push_back(&asTest(listed(manager, name)));

  std::atomic<bool> done{false};
  // Walks the list from a second thread as often as it can, asking and unloading, while the test
  // thread reorders it.
  std::thread aborter([&] {
    while (!done.load()) {
      manager.requestUnload();
      manager.unloadAll();
    }
  });
  // Successive names differ, so each use moves another plug-in to the front and the list changes
  // in every round.
  const std::array<const char*, 4> names{"spti", "Memory", "anat", "Global"};
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(manager.use(names[static_cast<std::size_t>(i) % names.size()]), 0u);
  done = true;
  // The counters are read only after the other thread has ended, so no walk is still half counted.
  aborter.join();

  // Every walk saw each plug-in exactly once: the list was never seen half-moved.
  const int questions = plugIns.front()->unloadQuestions;
  const int unloads = plugIns.front()->unloads;
  for (TestPlugIn* plugIn : plugIns) {
    EXPECT_EQ(plugIn->unloadQuestions, questions) << plugIn->getShortName();
    EXPECT_EQ(plugIn->unloads, unloads) << plugIn->getShortName();
  }
  // The reordering itself neither lost nor duplicated an entry.
  EXPECT_EQ(shortNames(manager).size(), 5u);
}

}  // namespace
