#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PlugIns/framework/tests/ProbePlugIn.h"
#include "PlugIns/builtins/BuiltinPlugIns.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "PlugIns/framework/PlugInManager.h"
#include "PlugIns/framework/PlugInMediator.h"

namespace {

// The last path segment of each row's name, in row order: disk/ata/apti appears as apti. A row
// added, removed or moved in the table must be mirrored here, since the comparison goes by
// position.
const std::vector<std::string> kShortNames = {
    "Global",          "ctype",           "Random",         "Window",           "Math",
    "Memory",          "File",            "USBExternal",    "Timer",            "Serial",
    "Crypt",           "GPIB",            "apti",           "anat",             "snat",
    "spti",            "src",             "ScsiTarnwell",   "zov",              "QEX",
    "RWInt",           "ChannelTester",   "VEROvire",       "DiskDiag",         "Tavernock",
    "OpenSSL",         "pvn",             "TestBaseCommand", "TestBaseFramework", "TestBaseInfo",
    "TestBaseIsCust",  "TestBaseVPDC3",   "TestBaseFCmd",   "TestBaseECC",      "TestBaseCReadyDUT",
    "TestBaseBMSUtil", "TestBaseLogFunc", "TestBaseLogPage", "TestBaseSMART",    "TestBaseModePage",
    "TestBaseBitByte", "TestBaseCLogPage", "TestBaseParamFile", "TestBaseDList",  "TestBaseZAP",
    "TestBaseVTRPUtil", "TestBaseYubUtil", "TestBaseLabJack", "TestBaseMP",       "TestBaseFormat",
    "NiBase",          "LabJack",         "Dravol",
};

std::vector<std::string> shortNames(PlugInLoader& loader) {
  const PlugInList* list = nullptr;
  loader.getPlugInList(list);
  std::vector<std::string> names;
  for (const auto& plugIn : *list) names.push_back(plugIn->getShortName());
  return names;
}

TEST(BuiltinPlugInsTest, TableRowsInConstructionOrder) {
  const PlugInFactoryList rows = builtinPlugIns();
  ASSERT_EQ(rows.size(), 53u);
  std::vector<std::string> interfacePlugIns;
  for (const BuiltinPlugInFactory& row : rows) {
    EXPECT_NE(row.factory, nullptr) << row.name;
    if (row.interfaceFlag == 1) interfacePlugIns.push_back(row.name);
  }
  EXPECT_EQ(interfacePlugIns, (std::vector<std::string>{"disk/ata/apti", "disk/ata/anat", "disk/scsi/snat",
                                                        "disk/scsi/spti", "disk/scsi/src",
                                                        "disk/scsi/ScsiTarnwell", "disk/scsi/zov"}));
  const auto versionOf = [&](const std::string& name) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return name == r.name; });
    // A missing row gives -1 because 0 is a real version: pvn and NiBase have it, and a lost row
    // would otherwise pass for them.
    return row != rows.end() ? static_cast<int>(row->version) : -1;
  };
  EXPECT_EQ(versionOf("DiskDiag"), 2);
  EXPECT_EQ(versionOf("pvn"), 0);
  EXPECT_EQ(versionOf("TestBaseFCmd"), 1);
  EXPECT_EQ(versionOf("TestBaseECC"), 0);
  EXPECT_EQ(versionOf("NiBase"), 0);
  EXPECT_EQ(versionOf("Dravol"), 1);
}

TEST(BuiltinPlugInsTest, LoaderListsAllFiftyThreeAsTheirRowsSay) {
  probe::CaptureMessages sink;
  PlugInLoader loader(&sink, nullptr, nullptr, builtinPlugIns());
  EXPECT_EQ(shortNames(loader), kShortNames);
  // No refusal means the list holds one plug-in per row, which lets the loop below pair plug-in i
  // with row i.
  EXPECT_EQ(loader.refusedCount(), 0u);

  const PlugInList* list = nullptr;
  loader.getPlugInList(list);
  const PlugInFactoryList rows = builtinPlugIns();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PlugInBase& plugIn = *(*list)[i];
    EXPECT_EQ(plugIn.getName(), rows[i].name);
    EXPECT_EQ(plugIn.getVersion(), rows[i].version) << rows[i].name;
    EXPECT_EQ(plugIn.getInterfaceFlag(), rows[i].interfaceFlag) << rows[i].name;
    EXPECT_EQ(plugIn.getDescription(), "");
  }

  loader.listPlugIns();
  std::string expected = "PlugIns available: \n\n";
  for (const std::string& name : kShortNames) expected += name + "\n";
  EXPECT_EQ(sink.session, expected);
  EXPECT_TRUE(sink.session.starts_with("PlugIns available: \n\nGlobal\nctype\n"));
  EXPECT_TRUE(sink.session.ends_with("\nLabJack\nDravol\n"));
}

TEST(BuiltinPlugInsTest, DefaultListServesTheThreePointerConstructor) {
  // The default list is shared by the whole process, so it is put back at the end. The inner block
  // destroys the manager before that happens.
  const PlugInFactoryList saved = PlugInLoader::defaultPlugIns();
  PlugInLoader::setDefaultPlugIns(builtinPlugIns());
  {
    PlugInManager manager(nullptr, nullptr, nullptr);
    EXPECT_EQ(shortNames(manager), kShortNames);
  }
  PlugInLoader::setDefaultPlugIns(saved);
}

TEST(BuiltinPlugInsTest, PlugInPathsGiveEveryNameAndItsPrefixes) {
  PlugInManager manager(nullptr, nullptr, nullptr, builtinPlugIns());
  std::vector<std::string> paths;
  ASSERT_EQ(manager.getPlugInPaths(paths), PLUGINMANAGER_NO_ERROR);
  // A path with two slashes is followed by its two prefixes, and repeats are kept: the seven disk
  // rows add 14 entries, 53 + 14 = 67 in all, with "disk" occurring seven times.
  ASSERT_EQ(paths.size(), 53u + 7u * 2u);
  EXPECT_EQ(paths.front(), "Global");
  EXPECT_EQ(paths.back(), "Dravol");
  const auto spti = std::find(paths.begin(), paths.end(), "disk/scsi/spti");
  ASSERT_NE(spti, paths.end());
  EXPECT_EQ(std::vector<std::string>(spti, spti + 3), (std::vector<std::string>{"disk/scsi/spti", "disk/scsi", "disk"}));
  const auto apti = std::find(paths.begin(), paths.end(), "disk/ata/apti");
  ASSERT_NE(apti, paths.end());
  EXPECT_EQ(std::vector<std::string>(apti, apti + 3), (std::vector<std::string>{"disk/ata/apti", "disk/ata", "disk"}));
}

TEST(BuiltinPlugInsTest, MediatorFindsBuiltinsByExactShortNameAndVersion) {
  PlugInManager manager(nullptr, nullptr, nullptr, builtinPlugIns());
  PlugInMediator& mediator = *manager.getMediator();
  // Names are matched with their case, and a version other than 0 must equal the plug-in's: Global
  // has version 1, so 2 finds nothing. ScsiTarnwell below also has version 1 and is found with 0,
  // which puts no demand on the version.
  EXPECT_EQ(mediator.findPlugIn("global", 0), nullptr);
  EXPECT_EQ(mediator.findPlugIn("Global", 2), nullptr);
  ASSERT_NE(mediator.findPlugIn("Global", 1), nullptr);
  ASSERT_NE(mediator.findPlugIn("DiskDiag", 2), nullptr);
  EXPECT_EQ(mediator.findPlugIn("DiskDiag", 2)->getName(), "DiskDiag");
  EXPECT_EQ(mediator.findPlugIn("ScsiTarnwell", 0)->getName(), "disk/scsi/ScsiTarnwell");
  EXPECT_TRUE(manager.requestUnload());
}

// --- The session's look-ups with command-carrying stand-ins for the transports. ---

constexpr CommandTableEntry kCommands[] = {
    {"Common", 1, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
    {"Inquiry", 2, "", nullptr, kTypeInt32, kKindScalar, 0, nullptr, 0, nullptr},
};

// The row's identity, like a placeholder, plus a command table: the Global row
// answers "Common", every transport "Common" and "Inquiry".
class CommandStandIn : public PlugInBase {
 public:
  explicit CommandStandIn(const BuiltinPlugInFactory& row) : PlugInBase(row.name, "", row.version, row.interfaceFlag) {}
  // The count takes the start of kCommands: 2 registers both entries, 1 registers Common alone.
  // Common must therefore stay first in the array.
  void initCommands() override { getCommandsInterface().registerTable(kCommands, getInterfaceFlag() == 1 ? 2 : 1); }

  static std::unique_ptr<PlugInBase> create(const BuiltinPlugInFactory& row) {
    return std::make_unique<CommandStandIn>(row);
  }
};

class SessionLookUpTest : public ::testing::Test {
 protected:
  SessionLookUpTest() {
    const PlugInFactoryList builtins = builtinPlugIns();
    rows.assign(builtins.begin(), builtins.end());
    for (BuiltinPlugInFactory& row : rows)
      if (row.interfaceFlag == 1 || std::string(row.name) == "Global") row.factory = &CommandStandIn::create;
    manager = std::make_unique<PlugInManager>(&sink, nullptr, nullptr, rows);
  }

  // The short name of the plug-in that answers the manager's look-up, or "-".
  std::string answering(const std::string& command) {
    CommandDescriptor d;
    PlugInBase* owner = nullptr;
    if (manager->findCommand(command, d, owner, false) != PLUGINMANAGER_NO_ERROR) return "-";
    return owner->getShortName();
  }

  // Members are destroyed in reverse order, so the manager goes before the sink it points to and
  // the rows it was built from.
  std::vector<BuiltinPlugInFactory> rows;
  probe::CaptureMessages sink;
  std::unique_ptr<PlugInManager> manager;
};

TEST_F(SessionLookUpTest, OnlyTheCurrentTransportAnswers) {
  EXPECT_EQ(answering("Inquiry"), "-");
  EXPECT_EQ(answering("Common"), "Global");
  CommandDescriptor d;
  // This overload takes no owner and also reaches transports that are not current; apti answers
  // because its row is the first transport.
  ASSERT_EQ(manager->findCommand("Inquiry", d, false), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(d.owner->getShortName(), "apti");

  // use() moves the plug-in to the front of the list and, for a transport, makes it current, so
  // that it answers Common ahead of Global.
  ASSERT_EQ(manager->use("spti"), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(shortNames(*manager).front(), "spti");
  EXPECT_EQ(answering("Inquiry"), "spti");
  EXPECT_EQ(answering("Common"), "spti");

  ASSERT_EQ(manager->use("anat"), PLUGINMANAGER_NO_ERROR);
  const std::vector<std::string> names = shortNames(*manager);
  EXPECT_EQ(names[0], "anat");
  EXPECT_EQ(names[1], "spti");
  EXPECT_EQ(answering("Inquiry"), "anat");
  EXPECT_EQ(answering("Common"), "anat");

  EXPECT_EQ(manager->use("SPTI"), PLUGINMANAGER_PLUGIN_NOT_FOUND);
  // Memory has interface flag 0: it moves to the front, but anat remains the current transport and
  // keeps answering.
  ASSERT_EQ(manager->use("Memory"), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(shortNames(*manager).front(), "Memory");
  EXPECT_EQ(manager->getCurrentInterfacePlugIn()->getShortName(), "anat");
  EXPECT_EQ(answering("Inquiry"), "anat");
  // Naming a plug-in with flag 0 here is not an error; afterwards the mediator has no current
  // plug-in.
  EXPECT_EQ(manager->useInterface("Global"), PLUGINMANAGER_NO_ERROR);
  EXPECT_EQ(manager->getMediator()->getCurrentPlugIn(), nullptr);

  sink.session.clear();
  manager->listPlugIns();
  EXPECT_TRUE(sink.session.starts_with("PlugIns available: \n\nMemory\nanat\nspti\nGlobal\nctype\n"))
      << sink.session;
}

}  // namespace

namespace {

// Rows whose plug-in class is built construct it; they answer their commands.
TEST(BuiltinPlugInsTest, BuiltRowsAnswerTheirCommands) {
  probe::CaptureMessages sink;
  PlugInLoader loader(&sink, nullptr, nullptr, builtinPlugIns());
  for (const char* command : {"toupper", "isspace", "printf", "showval", "new_timer", "strdate", "pow", "abs", "rand1", "random32", "VerZKV", "quit", "qrun", "fopen", "StartSLog", "cmp", "str2hex"}) {
    CommandDescriptor descriptor;
    EXPECT_EQ(loader.findCommand(command, descriptor, false), PLUGINMANAGER_NO_ERROR) << command;
    // Each built plug-in announced its names, keyed lower-cased, to the mediator.
    std::string key = command;
    // The index key is lower case, VerZKV becoming verzkv, while findCommand above takes the name
    // as written. The lambda takes an unsigned char because std::tolower is undefined for most
    // negative values.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_TRUE(loader.getMediator()->getCommandIndex().contains(key)) << command;
  }
}

}  // namespace
