/*
 * Lets scripts write data dumps, wrapped descriptions, error reports and sense data to the test
 * log through the library's log functions. initCommands registers the rows and execute dispatches
 * calls through them, while pushOmitted turns the default text in a row into the value for a
 * missing argument. logData and logDesc check their references first and return a plug-in error
 * without logging anything; the other commands go straight to the library.
 */
#include "PlugIns/TestBasePlugIn/TestBaseLogFuncPlugIn.h"

#include <cstdlib>
#include <cstring>

#include "PlugIns/TestBasePlugIn/TestBaseStyle.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/logFunc.h"

using namespace CommandTable;
using TestBaseStyle::named;

struct TestBaseLogFuncPlugIn::Rows {
  using P = TestBaseLogFuncPlugIn;
  // The default texts are not mere labels: pushOmitted parses them, so changing "78" here changes
  // the width used.
  static constexpr auto kTable = table<P>(TestBaseStyle::kTable, {
      named(command<&P::logData>("logData", kTypeVoid,
                                 {ptr(kTypeUInt8, "data"), val(kTypeUInt32, "length"), val(kTypeInt16, "indent", "0")})
                .required(2)),
      named(command<&P::logDesc>("logDesc", kTypeVoid,
                                 {ptr(kTypeChar, "desc"), ptr(kTypeChar, "prefix"), val(kTypeInt16, "width", "78"),
                                  val(kTypeInt16, "hang", "FALSE")})
                .required(2)),
      named(command<&P::logError>("logError", kTypeVoid, {})),
      named(command<&P::logIndent>("logIndent", kTypeVoid, {val(kTypeInt16, "length")})),
      named(command<&P::logReqSenseData>("logReqSenseData", kTypeVoid, {})),
  });
};

TestBaseLogFuncPlugIn::TestBaseLogFuncPlugIn() : PlugInBase("TestBaseLogFunc", "", 0, 0) {}

TestBaseLogFuncPlugIn::~TestBaseLogFuncPlugIn() = default;

ePlugInError TestBaseLogFuncPlugIn::execute(const PlugInCallRecord& record) {
  return dispatch<Rows::kTable>(*this, record);
}

void TestBaseLogFuncPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

std::span<const GeneratedCommandTableEntry> TestBaseLogFuncPlugIn::commandRows() {
  return kCommandRows<Rows::kTable>;
}

// The defaults: indent 0, width 78, hang FALSE.
void TestBaseLogFuncPlugIn::pushOmitted(const Parameter& omitted, VirtualMachineStack& stack) {
  // "78" is pushed as 78 and "FALSE" as 0. FALSE is the one word recognised; any other goes to
  // atoi, which gives 0 for text without leading digits.
  const bool word = std::strcmp(omitted.defaultText, "FALSE") != 0;
  stack.push32(word ? static_cast<std::uint32_t>(std::atoi(omitted.defaultText)) : 0u);
}

ePlugInError TestBaseLogFuncPlugIn::logData(const Reference& data, std::uint32_t length, short indent) {
  const ReferencedBytes bytes = data.bytes();
  if (!bytes.named) return PLUGIN_INVALID_VARIABLE_LIST;
  // The length may equal the size but not exceed it: for 16 bytes, 16 is logged and 17 is refused,
  // so the dump stays within the script's variable.
  if (length > bytes.size) return PLUGIN_RUNTIME_BOUNDARY;
  static const ui8 kNone = 0;
  // A reference can be named and still have no data pointer; the library then gets the address of
  // kNone instead of null.
  runLibraryCall([&] { ::logData(bytes.data != nullptr ? bytes.data : &kNone, length, indent); });
  return PLUGIN_NO_ERROR;
}

ePlugInError TestBaseLogFuncPlugIn::logDesc(const Reference& desc, const Reference& prefix, short width,
                                            short hang) {
  const TestBaseStyle::ScriptText prefixText = TestBaseStyle::scriptText(prefix);
  const TestBaseStyle::ScriptText descText = TestBaseStyle::scriptText(desc);
  // Both texts are fetched before either is judged, and the prefix comes first: when both are bad,
  // its code is the one returned.
  if (prefixText.code != PLUGIN_NO_ERROR) return prefixText.code;
  if (descText.code != PLUGIN_NO_ERROR) return descText.code;
  // Any nonzero hang is passed on as 1, so a script's 5 acts like TRUE.
  runLibraryCall([&] { ::logDesc(descText.text.c_str(), prefixText.text.c_str(), width, hang != 0 ? 1 : 0); });
  return PLUGIN_NO_ERROR;
}

void TestBaseLogFuncPlugIn::logError() {
  runLibraryCall([] { ::logError(); });
}

void TestBaseLogFuncPlugIn::logIndent(short length) {
  runLibraryCall([&] { ::logIndent(length); });
}

void TestBaseLogFuncPlugIn::logReqSenseData() {
  runLibraryCall([] { ::logReqSenseData(); });
}
