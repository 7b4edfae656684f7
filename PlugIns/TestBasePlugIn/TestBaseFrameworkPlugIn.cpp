/*
 * Runs a whole test session for a script and gives it helpers to look up command-line options.
 * init builds two test objects, one for the "zov" interface and one for all others, and both share
 * the four script variables and receive the same registered routines. TestBaseGo picks one of
 * them, checks buffers and target, opens the log, runs the library's testbase and turns the
 * outcome into the exit code. A terminate exception raised in a nested script call passes through
 * execute while TestBaseGo has the thread's flag set. CmdMatch and GetOptUINT32 share one search
 * over the script's argument vector.
 */
#include "PlugIns/TestBasePlugIn/TestBaseFrameworkPlugIn.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "OpenPVN/OpenPVN.h"
#include "PlugIns/Global/GlobalPlugIn.h"
#include "PlugIns/Global/InterfaceGlobal.h"
#include "PlugIns/TestBasePlugIn/TestBaseStyle.h"
#include "PlugIns/disk/DiskInterface.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "QyrDIF/CDevice.h"
#include "QyrDIF/QyrDIFCodes.h"
#include "TestBase/source/CTBToTestInt.h"
#include "TestBase/source/vermin.h"
#include "config/ConsoleConfig.h"
#include "engine/MessageManager.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "engine/Timer.h"
#include "engine/VarIndirect.h"
#include "platform/RegularFile.h"

using namespace CommandTable;
using TestBaseStyle::named;
using P = TestBaseFrameworkPlugIn;

namespace {

// The search for a target gives up when both limits are reached, not the first of them. If a try
// takes 20 seconds, a minute is over after three tries, but ten are still made; if tries are
// quick, they go on until the minute is over.
constexpr int kMinimumTries = 10;
constexpr double kMinimumSearchSeconds = 60.0;

// Sets the thread's flag for the scope, so that PVN's terminate exception travels
// through the script's callbacks back to the harness; cleared however it is left.
class RethrowScope {
 public:
  RethrowScope() { RefCountPtr<RethrowTerminateException>()->rethrow = true; }
  // Sets false instead of restoring the earlier value, so scopes must not be nested: the end of an
  // inner one would switch the flag off for the outer one too.
  ~RethrowScope() { RefCountPtr<RethrowTerminateException>()->rethrow = false; }
  // A copy would clear the flag at its own end while the original was still in force.
  RethrowScope(const RethrowScope&) = delete;
  RethrowScope& operator=(const RethrowScope&) = delete;
};

// The copies of the arguments as a C argument vector.
struct ArgumentVector {
  // The pointers lead into these strings, so texts must stay unchanged once the constructor is
  // done.
  std::vector<std::string> texts;
  std::vector<char*> pointers;

  explicit ArgumentVector(std::vector<std::string> arguments) : texts(std::move(arguments)) {
    for (std::string& text : texts) pointers.push_back(text.data());
    // C programs expect a null after the last argument. Two arguments thus give three pointers,
    // while count() still answers 2.
    pointers.push_back(nullptr);
  }
  int count() const { return static_cast<int>(texts.size()); }
  char** data() { return pointers.data(); }
};

// The text of an element: its bytes up to the first zero, never past `bytes`.
std::string_view elementText(const void* address, std::uint32_t bytes) {
  // With 8 bytes holding "-sn=1" and a zero, the result is 5 characters long; with no zero among
  // them it is all 8. The view points into the element's storage and copies nothing.
  const char* first = static_cast<const char*>(address);
  const void* zero = std::memchr(first, '\0', bytes);
  return {first, zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - first) : bytes};
}

}  // namespace

// Besides commands this table holds variables, each tied to a member of the plug-in and given a
// fixed id.
struct TestBaseFrameworkPlugIn::Rows {
  // The default "zov" for the interface is matched by the fallback in TestBaseGo, so the two
  // should be changed together.
  static constexpr auto kTable = table<P>(TestBaseStyle::kTable, {
      named(command<&P::TestBaseGo>("TestBaseGo", kTypeVoid,
                                    {ptr(kTypeChar, "interface", "\"zov\""),
                                     val(kTypeUInt32, "rescan_bridge_api", "BRIDGE_API_SCSI_VOKHAL_ZOV")})),
      named(command<&P::CmdMatch>("CmdMatch", kTypeChar,
                                  {ptr(kTypeChar, "opt_name"), val(kTypeInt32, "argc"), ptrToPtr(kTypeChar, "argv")})),
      named(command<&P::GetOptUINT32>("GetOptUINT32", kTypeUInt32,
                                      {ptr(kTypeChar, "opt_name"), val(kTypeInt32, "argc"),
                                       ptrToPtr(kTypeChar, "argv"), val(kTypeUInt32, "def_val")})),
      named(command<&P::TBLogVersions>("TBLogVersions", kTypeVoid, {val(kTypeInt32, "indent")})),
      variable<&P::testName_>("TestName", kTypeChar, kKindPointer).id(kVarTestName),
      variable<&P::testRev_>("TestRev", kTypeChar, kKindPointer).id(kVarTestRev),
      variable<&P::testRevDate_>("TestRevDate", kTypeChar, kKindPointer).id(kVarTestRevDate),
      variable<&P::defaultRoutines_>("DefaultRoutines", kTypeChar, kKindPointer).id(kVarDefaultRoutines),
  });
};

TestBaseFrameworkPlugIn::TestBaseFrameworkPlugIn() : PlugInBase("TestBaseFramework", "", 0, 0) {}

TestBaseFrameworkPlugIn::~TestBaseFrameworkPlugIn() = default;

// The pointers are borrowed and are null until init has built the tests, which is why notify and
// registerTestRoutine check them.
std::array<CTBToTestIntZKV*, 2> TestBaseFrameworkPlugIn::tests() { return {scriptTest_.get(), scsiTest_.get()}; }

bool TestBaseFrameworkPlugIn::init(const PlugInInitRecord& record) {
  if (!PlugInBase::init(record)) return false;
  scriptTest_ = std::make_unique<CTBToTestIntZKV>(getUserCallbacks(), getMediator());
  scsiTest_ = std::make_unique<CTBToTestIntZKVSCSI>(getUserCallbacks(), getMediator());
  for (CTBToTestIntZKV* test : tests()) {
    // initVariables must have made the variables by now. It replaces them on each run, so calling
    // it after this point would leave the tests holding pointers to the old ones.
    test->setTestNameVar(testName_.get());
    test->setTestRevVar(testRev_.get());
    test->setTestRevDateVar(testRevDate_.get());
    test->setDefaultRoutinesVar(defaultRoutines_.get());
  }
  // Serves as the script's NULL when an option is not found. Its absence does not fail init;
  // findOptArg throws once it needs it.
  nullVariable_ = getMediator() != nullptr ? getMediator()->findVariable("NULL") : nullptr;
  return true;
}

ePlugInError TestBaseFrameworkPlugIn::execute(const PlugInCallRecord& record) {
  try {
    return dispatch<Rows::kTable>(*this, record);
  } catch (const PVNIntern::terminate_exception&) {
    // With the flag set, this call came from a script routine inside a running TestBaseGo, and the
    // exception has to unwind to the handler there. Otherwise nobody further out expects it, so it
    // ends as an error code.
    if (RefCountPtr<RethrowTerminateException>()->rethrow) throw;
    return PLUGIN_ERROR;
  }
}

void TestBaseFrameworkPlugIn::initVariables(bool) {
  for (auto* variable : {&testName_, &testRev_, &testRevDate_, &defaultRoutines_})
    *variable = std::make_unique<VarIndirect<char>>(kTypeChar);
  // Follows the loop because the rows refer to these members, which have to exist when they are
  // registered.
  registerVariables<Rows::kTable>(*this);
}

void TestBaseFrameworkPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

std::uint32_t TestBaseFrameworkPlugIn::notify(std::uint32_t event) {
  if (event == kEventClearAll)
    for (CTBToTestIntZKV* test : tests())
      if (auto* list = test != nullptr ? dynamic_cast<CTBRoutinesZKV*>(test->routines()) : nullptr) list->clear();
  return PlugInBase::notify(event);
}

std::uint32_t TestBaseFrameworkPlugIn::registerTestRoutine(const std::string& routineName, char code,
                                                           const std::string& functionName, bool& taken) {
  // The routine goes into both lists since the interface, and with it the test to run, is chosen
  // later in TestBaseGo. If a list is missing, the error returns at once with taken untouched, and
  // an entry already added to the first list stays there.
  for (CTBToTestIntZKV* test : tests()) {
    auto* list = test != nullptr ? dynamic_cast<CTBRoutinesZKV*>(test->routines()) : nullptr;
    if (list == nullptr) return PLUGIN_ERROR;
    list->add(routineName, code, functionName);
  }
  taken = true;
  return 0;
}

// ---- TestBaseGo ------------------------------------------------------------------------

void TestBaseFrameworkPlugIn::setExitCode(std::int32_t value) {
  // The exit code is a variable of the Global plug-in, so without a mediator there is no way to
  // reach it and the call does nothing.
  PlugInMediator* mediator = getMediator();
  if (mediator == nullptr) return;
  try {
    PlugInBase* global = mediator->findPlugIn("Global", 0);
    // The view points at the parameter itself and is valid until this function returns.
    _tDataPtr view{&value, sizeof value, sizeof value};
    mediator->setVariableBuffer(global, GlobalPlugIn::kVarExitCode, view);
  } catch (ePlugInError) {
    // The exit code stays as it was.
  }
}

bool TestBaseFrameworkPlugIn::requirePhysicalBuffers() {
  PlugInMediator* mediator = getMediator();
  if (mediator == nullptr) {
    fail("Missing PlugIn Mediator, fatal");
    return false;
  }
  // Each step may yield null, and every such case ends in the same report below: buffers that
  // cannot be checked count as unfit.
  InterfaceBase* global = mediator->validatePlugIn(mediator->findPlugIn("Global", 0));
  auto* buffers = global != nullptr ? dynamic_cast<InterfaceGlobal*>(global->queryInterface(2, 1)) : nullptr;
  if (buffers == nullptr) {
    fail("Unable to check memory buffer type, fatal");
    return false;
  }
  // Start values in case a getter leaves its argument alone.
  std::int32_t readSource = 0;
  std::int32_t writeSource = 0;
  buffers->getReadBufferSource(readSource);
  buffers->getWriteBufferSource(writeSource);
  // One physical buffer is not enough; a physical read buffer with another kind of write buffer
  // still fails.
  if (readSource == BUFFER_SOURCE_PHYSICAL && writeSource == BUFFER_SOURCE_PHYSICAL) return true;
  fail("Unable to allocate physical memory buffers");
  logp_notime("+++ Both read and write buffers must be physical");
  return false;
}

bool TestBaseFrameworkPlugIn::selectTarget(int argc, char** argv, const std::string& interfaceName,
                                           std::uint32_t rescanBridgeApi) {
  const ConsoleConfig* config = getConfig();
  PlugInMediator* mediator = getMediator();
  // In script mode 0, or without a mediator, the search is skipped and counts as success. A
  // missing configuration does not skip it.
  if ((config != nullptr && config->scriptMode == 0) || mediator == nullptr) return true;

  InterfaceBase* plugIn = mediator->validatePlugIn(mediator->findPlugIn(interfaceName, 0));
  auto* targets = plugIn != nullptr ? dynamic_cast<DiskInterface::Targets*>(plugIn->queryInterface(1, 3)) : nullptr;
  Timer* timer = CreateTimer();
  timer->start();

  std::string serial;
  const char* sn = findArg("-sn=", argc, argv);
  if (sn != nullptr) {
    // Skips the four characters of the prefix, so "-sn=AB12" leaves "AB12".
    serial = sn + 4;
    logp_notime("detected -sn=%s", serial.c_str());
  }
  const bool rescan = findArg("-norescan", argc, argv) == nullptr;
  if (rescan) logp_notime("Rescan...");

  bool found = false;
  try {
    // If the plug-in does not offer the target interface, the body never runs and found stays
    // false.
    for (int tries = 1; targets != nullptr; ++tries) {
      // A nonzero answer ends the search at once, without further tries.
      if (rescan && targets->rescan(true, true, QyrDIF::ApiFilter{{static_cast<std::int32_t>(rescanBridgeApi)}}) != 0)
        break;
      if (sn != nullptr) {
        // First looked up with false to see whether the drive is present; the call with true,
        // whose result decides, is made for a present one alone.
        const auto target = targets->findTargetBySerial(serial, false);
        if (target != nullptr && target->isPresent()) found = targets->findTargetBySerial(serial, true) != nullptr;
      } else {
        std::vector<QyrDIF::TargetRef> list;
        targets->getTargets(list);
        // The position in the list is also the number given to getTarget, so the list must not be
        // filtered or sorted in between. The first present target that getTarget accepts wins.
        for (std::size_t i = 0; i < list.size() && !found; ++i) {
          const auto target = list[i].lock();
          if (target != nullptr && target->isPresent())
            found = targets->getTarget(static_cast<std::int32_t>(i), true) != nullptr;
        }
      }
      // Without a rescan another look would be at the same list, so -norescan means a single pass.
      if (found || !rescan) break;
      if (tries >= kMinimumTries && timer->secondsSinceStart() >= kMinimumSearchSeconds) break;
      // The drive may need time to come up: one second between tries.
      SleepSeconds(1);
    }
  } catch (ePlugInError) {
    // A thrown plug-in error is treated like an empty search, so the timer is still released and
    // the usual failure reported.
    found = false;
  }
  ReleaseTimer(timer);
  if (!found) fail("Could not find any targets for testing");
  return found;
}

bool TestBaseFrameworkPlugIn::openLogFile(int argc, char** argv, bool& opened) {
  opened = false;
  MessageManager* sink = getMessageSink();
  const ConsoleConfig* config = getConfig();
  // The reverse of selectTarget's test: a nonzero script mode searches for a target but opens no
  // log here. With no configuration both are done.
  if (sink == nullptr || (config != nullptr && config->scriptMode != 0)) return true;
  const char* fn = findArg("-fn=", argc, argv);
  // -fn= wins when both options are given. It empties the file first, whereas -fo= leaves the
  // contents alone. Both prefixes have four characters, so one offset serves for either.
  const char* option = fn != nullptr ? fn : findArg("-fo=", argc, argv);
  if (option == nullptr) return true;
  const std::string name(option + 4);
  if (fn != nullptr) {
    // Emptied first; only a regular file is, never a device or a FIFO.
    if (std::FILE* file = platform::openDataFile(name, "w")) std::fclose(file);
  }
  sink->openSessionLog(name);
  sink->openGlobalLog(name.c_str());
  // The caller closes the logs by this flag; the return value is true on every path and tells
  // nothing about a log.
  opened = true;
  return true;
}

void TestBaseFrameworkPlugIn::TestBaseGo(const Reference& interfaceName, std::uint32_t rescanBridgeApi) {
  // Set to failure first, so that leaving early or by an exception does not look like a passed
  // run. The last line replaces it.
  setExitCode(1);
  const Text text = textAt(interfaceName);
  // A null interface pointer is read as "zov".
  const std::string name = text.present ? std::string(text.text) : std::string("zov");
  const bool zov = name == "zov";
  CTBToTestIntZKV* test = zov ? scsiTest_.get() : scriptTest_.get();
  if (test == nullptr) return;
  test->setStack(getVMStack());

  logp_notime("ZKV Version [%s.%s.%s.%s]", ZKVVersion::kMajor, ZKVVersion::kMinor, ZKVVersion::kBuild,
              ZKVVersion::kSuffix);
  logp_notime("ZKV Build Date [%s]", ZKVVersion::buildDate());
  logp_notime("ZKV Build Time [%s]", ZKVVersion::buildTime());

  std::vector<std::string> arguments;
  if (getMediator() != nullptr) getMediator()->getArgumentList(arguments);
  // Must live until testbase returns, since argc and argv refer to its strings.
  ArgumentVector argv(std::move(arguments));
  const int argc = argv.count();
  const char* pcNum = std::getenv("PC_NUM");
  std::string pcNumEntry = pcNum != nullptr ? std::string("PC_NUM=") + pcNum : std::string();
  std::string empty;
  // Built by hand: an empty first entry, then PC_NUM if it is set, then the closing null. Without
  // PC_NUM the list ends at the second entry. The strings behind it are locals that outlast the
  // call to testbase.
  char* envp[] = {empty.data(), pcNum != nullptr ? pcNumEntry.data() : nullptr, nullptr};

  bool aborted = false;
  // The order matters: buffers are checked before any search for a drive, and for "zov" alone. If
  // either check fails, no log is opened and no test is run, and the exit code rests on the
  // failure count.
  if ((!zov || requirePhysicalBuffers()) && selectTarget(argc, argv.data(), name, rescanBridgeApi)) {
    // Asked first so that the debug setting stays as it is when the option is missing.
    if (findArg("-db=", argc, argv.data()) != nullptr)
      debug(static_cast<std::int16_t>(getOptValue("-db=", argc, argv.data(), 0)));
    bool opened = false;
    // Comes before testbase so that the output of the run reaches the log.
    openLogFile(argc, argv.data(), opened);
    try {
      // Declared inside the try block, so the flag is already cleared when the handler runs. After
      // such an exception aborted is still false.
      const RethrowScope rethrow;
      aborted = testbase(test, argc, argv.data(), envp);
    } catch (const PVNIntern::terminate_exception&) {
      // The failure limit was reached or the test ended itself.
    }
    // Written before the logs are closed, so the count is part of them.
    logp("--Failures %lu", static_cast<unsigned long>(get_error_count()));
    if (opened) {
      // The sink cannot be null here, because openLogFile sets opened after checking it.
      getMessageSink()->closeSessionLog();
      getMessageSink()->closeGlobalLog();
    }
  }
  // One counted failure or an aborted run is enough for exit code 1.
  setExitCode(get_g_stats("FC") != 0 || aborted ? 1 : 0);
}

// ---- CmdMatch and GetOptUINT32 ---------------------------------------------------------

std::string TestBaseFrameworkPlugIn::optionText(const char* command, const Reference& optName) {
  // Three cases are told apart for the script's author: no reference at all, a reference without
  // storage, and a pointer that is NULL. Each is reported under the calling command's name and
  // then ends the command by a throw, so a returned text is always real.
  if (optName.entry == nullptr) {
    fail("%s(): Unable to retrieve char_ptr", command);
    throw PLUGIN_COMMAND_NOT_EXECUTED;
  }
  if (optName.variable() == nullptr) {
    fail("%s(): char_ptr missing storage", command);
    throw PLUGIN_COMMAND_NOT_EXECUTED;
  }
  const Text text = textAt(optName);
  if (!text.present) {
    fail("%s(): opt_name is NULL", command);
    throw PLUGIN_COMMAND_NOT_EXECUTED;
  }
  return std::string(text.text);
}

Reference TestBaseFrameworkPlugIn::findOptArg(const char* command, const std::string& option, std::int32_t argc,
                                              const Reference& argv) {
  // Not finding an option is a normal answer and not an error; it throws if init found no NULL
  // variable to point at.
  const auto nullResult = [&] {
    if (nullVariable_ == nullptr) throw PLUGIN_COMMAND_NOT_EXECUTED;
    return Reference{nullVariable_, 0};
  };
  // Tested before argv is looked at, so an empty argument list is accepted even with no usable
  // vector.
  if (argc == 0) return nullResult();
  if (argv.entry == nullptr) {
    fail("%s() : Unable to retrieve argv", command);
    throw PLUGIN_COMMAND_NOT_EXECUTED;
  }
  VariableEntry* vectorEntry = argv.entry;
  std::uint32_t first = argv.index;
  // A pointer to the argument vector (the script's `char *argv[]` parameter) is
  // followed to the vector.
  for (int depth = 0; depth < 4; ++depth) {
    // Follows at most four pointers, so a pointer that leads back to itself cannot loop forever.
    auto* pointer = dynamic_cast<VarIndirectPtr<char>*>(vectorEntry->variable);
    if (pointer == nullptr) break;
    VariableEntry* target = nullptr;
    pointer->getTarget(target, 0);
    if (target == nullptr || target->variable == nullptr) {
      fail("%s() : argv missing storage", command);
      throw PLUGIN_COMMAND_NOT_EXECUTED;
    }
    vectorEntry = target;
    // The old index belonged to the pointer and means nothing in its target, so the search starts
    // at the first element.
    first = 0;
  }
  auto* vector = dynamic_cast<VarIndirectPtrVector<char>*>(vectorEntry->variable);
  if (vector == nullptr) {
    fail("%s() : argv missing storage", command);
    throw PLUGIN_COMMAND_NOT_EXECUTED;
  }
  // The order protects the arithmetic: a negative argc would become huge when cast, and count
  // minus first would wrap if first were larger. With 5 elements and first at 2, an argc of 3
  // passes and 4 is refused.
  if (argc < 0 || vector->getCount() < first || vector->getCount() - first < static_cast<std::uint32_t>(argc)) {
    fail("%s() : argv contains less than argc elements", command);
    throw PLUGIN_COMMAND_NOT_EXECUTED;
  }
  for (std::uint32_t i = first; i < first + static_cast<std::uint32_t>(argc); ++i) {
    const void* address = vector->elementAddressConst(i);
    // NULL elements are noticed as the search reaches them; one behind the match is never seen.
    if (address == nullptr) {
      fail("%s(): argv contains one or more NULL pointers", command);
      throw PLUGIN_COMMAND_NOT_EXECUTED;
    }
    // Compares the beginning only, so "-n" also matches "-name". The first match wins, and an
    // empty option matches the first element.
    if (!elementText(address, vector->bytesFromIndex(i)).starts_with(option)) continue;
    VariableEntry* element = nullptr;
    vector->getTarget(element, i);
    // Refers to the script's own element and not to a copy, which lets CmdMatch return it as a
    // pointer.
    return Reference{element, 0};
  }
  return nullResult();
}

Reference TestBaseFrameworkPlugIn::CmdMatch(const Reference& optName, std::int32_t argc, const Reference& argv) {
  // The name is passed twice so that both helpers report under the command the script called.
  return findOptArg("CmdMatch", optionText("CmdMatch", optName), argc, argv);
}

std::uint32_t TestBaseFrameworkPlugIn::GetOptUINT32(const Reference& optName, std::int32_t argc,
                                                    const Reference& argv, std::uint32_t defVal) {
  const std::string option = optionText("GetOptUINT32", optName);
  const Reference found = findOptArg("GetOptUINT32", option, argc, argv);
  const Text text = textAt(found);
  // The NULL variable is how findOptArg says that nothing matched.
  if (found.entry == nullVariable_ || !text.present) return defVal;
  const std::string argument(text.text);
  // Skips the option's own characters and reads the rest with base 0, so for option "-n=" the
  // argument "-n=0x20" gives 32 and "-n=010" gives 8. Text without digits gives 0 and not defVal.
  return static_cast<std::uint32_t>(std::strtoul(argument.c_str() + option.size(), nullptr, 0));
}

void TestBaseFrameworkPlugIn::TBLogVersions(std::int32_t indent) { VerminRegistry::log(indent); }
