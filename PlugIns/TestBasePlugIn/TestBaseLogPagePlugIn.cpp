/*
 * Puts log-page records at a script's disposal as numbered handles. A call enters through execute,
 * which dispatches over one static command table to a member function; that function resolves its
 * handle through `at` and does its library work inside runLibraryCall. The same table drives
 * command registration and the exported rows, so a command is declared in one place. Values reach
 * the script as a result or through a referenced variable, and a failed store into that variable
 * is thrown as an eVariantErrors. Records stay in the handle table until a script deletes them,
 * the clear-all event arrives or the plug-in goes away.
 */
#include "PlugIns/TestBasePlugIn/TestBaseLogPagePlugIn.h"

#include <memory>
#include <string>

#include "OpenPVN/OpenPVN.h"
#include "PlugIns/TestBasePlugIn/TestBaseStyle.h"
#include "TestBase/source/LogPageInfo.h"

using namespace CommandTable;
using TestBaseStyle::named;

struct TestBaseLogPagePlugIn::Rows {
  using P = TestBaseLogPagePlugIn;
  // The list serves twice: initTypes registers it as script constants and LogPage_tellMeParms
  // prints its names, so an entry added here shows up in both.
  static constexpr ConstantTableEntry kConstants[] = {ZKV_CONSTANTS(
      LP_ErrCorNoDelay_e, LP_ErrCorPossibleDelays_e, LP_TotalReWrRead_e, LP_TotalErrCorrected_e,
      LP_TotalTimesCorAlgorithm_e, LP_TotalBytes_e, LP_TotalUnCorrected_e, LP_WriteFaultErr_e, LP_WriteReadFaultErr_e,
      LP_NumWriteReadCmd_e, LP_NumTACorrections_e, LP_TlevCorrCntrCfg_e, LP_CorrCntEDACCorrCntr0_e,
      LP_CorrCntEDACCorrCntr1_e, LP_NumTGT12Encountered_e, LP_NumTGT14Encountered_e, LP_NumTGT16Encountered_e,
      LP_NumTGT18Encountered_e, LP_NumTGT20Encountered_e, LP_NumTGT22Encountered_e, LP_NumTGT24Encountered_e,
      LP_EOT_e)};
  // Stops the build when an enumerator is added or dropped without this count being changed as
  // well.
  static_assert(std::size(kConstants) == 22);
  static constexpr Parameter kHandle = val(kTypeInt32, "log_page_obj_handle");
  // LogPage_get and LogPage_get64 take the same arguments except for the width of the variable
  // behind `value`, which must match the setUInt or setUInt64 call in the member.
  static constexpr auto kTable = table<P>(TestBaseStyle::kTable, {
      named(command<&P::LogPage_create>("LogPage_create", kTypeInt32, {})),
      named(command<&P::LogPage_createForCustId>("LogPage_createForCustId", kTypeInt32, {val(kTypeUInt16, "custId")})),
      named(command<&P::LogPage_delete>("LogPage_delete", kTypeVoid, {kHandle})),
      named(command<&P::LogPage_getFromBuf>("LogPage_getFromBuf", kTypeVoid,
                                            {kHandle, ptr(kTypeChar, "buffer"), val(kTypeUInt8, "buffer_offset")})),
      named(command<&P::LogPage_get>("LogPage_get", kTypeUInt32,
                                     {kHandle, val(kTypeUInt32, "log_parm"), ptr(kTypeUInt32, "value")})),
      named(command<&P::LogPage_get64>("LogPage_get64", kTypeUInt32,
                                       {kHandle, val(kTypeUInt32, "log_parm"), ptr(kTypeUInt64, "value")})),
      named(command<&P::LogPage_pageCode>("LogPage_pageCode", kTypeUInt8, {kHandle})),
      named(command<&P::LogPage_printLogParm>("LogPage_printLogParm", kTypeVoid,
                                              {kHandle, val(kTypeInt32, "indent")})),
      named(command<&P::LogPage_printPage>("LogPage_printPage", kTypeVoid, {kHandle})),
      named(command<&P::LogPage_tellMeParms>("LogPage_tellMeParms", kTypeVoid, {})),
  });
  static_assert(kTable.rows.size() == 10);
};

TestBaseLogPagePlugIn::TestBaseLogPagePlugIn() : PlugInBase("TestBaseLogPage", "", 0, 0) {}

TestBaseLogPagePlugIn::~TestBaseLogPagePlugIn() = default;

ePlugInError TestBaseLogPagePlugIn::execute(const PlugInCallRecord& record) {
  return dispatch<Rows::kTable>(*this, record);
}

void TestBaseLogPagePlugIn::initTypes(PlugInMediator*) {
  // The array has static storage, so the pointer handed over stays valid however long it is kept.
  registerConstants2(Rows::kConstants, static_cast<std::uint32_t>(std::size(Rows::kConstants)));
}

void TestBaseLogPagePlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

std::span<const GeneratedCommandTableEntry> TestBaseLogPagePlugIn::commandRows() {
  return kCommandRows<Rows::kTable>;
}

// The answer is the same whether or not the event was acted on; only the clear-all event touches
// the records.
std::uint32_t TestBaseLogPagePlugIn::notify(std::uint32_t event) {
  if (event == kEventClearAll) pages_.deleteAll();
  return PLUGIN_COMMAND_NOT_FOUND;
}

// The text goes through "%s" rather than serving as the format itself, so a percent sign in it
// would print as is. Callers must test for null before using the record.
LogPageC* TestBaseLogPagePlugIn::at(i32 handle, const char* text) {
  LogPageC* page = pages_.get(handle);
  if (page == nullptr) runLibraryCall([&] { fail("%s", text); });
  return page;
}

TestBaseLogPagePlugIn::i32 TestBaseLogPagePlugIn::LogPage_create() {
  // The explicit ui16 selects the same kind of construction as LogPage_createForCustId, so this
  // record equals one created for customer id 0.
  return pages_.insert(std::make_unique<LogPageC>(ui16{0}));
}

TestBaseLogPagePlugIn::i32 TestBaseLogPagePlugIn::LogPage_createForCustId(std::uint16_t custId) {
  return pages_.insert(std::make_unique<LogPageC>(custId));
}

void TestBaseLogPagePlugIn::LogPage_delete(i32 log_page_obj_handle) { pages_.erase(log_page_obj_handle); }

ePlugInError TestBaseLogPagePlugIn::LogPage_getFromBuf(i32 log_page_obj_handle, const Reference& buffer,
                                                       std::uint8_t buffer_offset) {
  // The buffer is judged before the handle: with both unusable, the script gets the text's error
  // code and no handle report.
  const TestBaseStyle::ScriptText letter = TestBaseStyle::scriptText(buffer);
  if (letter.code != PLUGIN_NO_ERROR) return letter.code;
  LogPageC* page = at(log_page_obj_handle, "LogPage_getFromBuf() received invalid log page handle");
  if (page == nullptr) return PLUGIN_ERROR;
  // The pointer from c_str() stays good during the call because `letter` lives to the end of the
  // function.
  runLibraryCall([&] { page->getFromBuf(letter.text.c_str(), buffer_offset); });
  return PLUGIN_NO_ERROR;
}

namespace {

// The value variable's element; null when the reference names none.
VarVariant* valueVariable(const Reference& value) {
  // The data test comes first, so variable() is asked only of a reference that has bytes behind
  // it.
  return value.bytes().data != nullptr ? value.variable() : nullptr;
}

}  // namespace

TestBaseLogPagePlugIn::Result<TestBaseLogPagePlugIn::u32> TestBaseLogPagePlugIn::LogPage_get(
    i32 log_page_obj_handle, u32 log_parm, const Reference& value) {
  VarVariant* variable = valueVariable(value);
  if (variable == nullptr) {
    runLibraryCall([] { fail("LogPage_get() received NULL pointer"); });
    return PLUGIN_ERROR;
  }
  const LogPageC* page = at(log_page_obj_handle, "LogPage_get() received invalid log page handle");
  if (page == nullptr) return PLUGIN_ERROR;
  ui32 result = 0;
  // The script's number is cast unchecked; an unusable parameter shows up as a false return from
  // get.
  const bool found = runLibraryCall([&] { return page->get(static_cast<LogParm_e>(log_parm), result); });
  // A failed read stores 0 instead of whatever the library left in `result`. The return value
  // tells the cases apart: a parameter holding 0 gives variable 0 and answer 1, a failed read
  // gives variable 0 and answer 0.
  if (!found) result = 0;
  // Zero from setUInt means success, any other code is thrown. The index picks the element when
  // the variable is an array.
  if (const eVariantErrors e = variable->setUInt(result, value.index)) throw e;
  return found ? 1u : 0u;
}

TestBaseLogPagePlugIn::Result<TestBaseLogPagePlugIn::u32> TestBaseLogPagePlugIn::LogPage_get64(
    i32 log_page_obj_handle, u32 log_parm, const Reference& value) {
  VarVariant* variable = valueVariable(value);
  if (variable == nullptr) {
    runLibraryCall([] { fail("LogPage_get64() received NULL pointer"); });
    return PLUGIN_ERROR;
  }
  const LogPageC* page = at(log_page_obj_handle, "LogPage_get64() received invalid log page handle");
  if (page == nullptr) return PLUGIN_ERROR;
  ui64 result = 0;
  // Follows the same steps as LogPage_get with a 64-bit result, for counters above 4,294,967,295,
  // such as a byte total of 5,000,000,000.
  const bool found = runLibraryCall([&] { return page->get64(static_cast<LogParm_e>(log_parm), result); });
  if (!found) result = 0;
  if (const eVariantErrors e = variable->setUInt64(result, value.index)) throw e;
  return found ? 1u : 0u;
}

TestBaseLogPagePlugIn::Result<std::uint8_t> TestBaseLogPagePlugIn::LogPage_pageCode(i32 log_page_obj_handle) {
  const LogPageC* page = at(log_page_obj_handle, "LogPage_pageCode() received invalid log page handle");
  // Result keeps an error code apart from a value, so this failure cannot be mistaken for a page
  // whose code happens to be the same number.
  if (page == nullptr) return PLUGIN_ERROR;
  return page->pageCode();
}

ePlugInError TestBaseLogPagePlugIn::LogPage_printLogParm(i32 log_page_obj_handle, i32 indent) {
  const LogPageC* page = at(log_page_obj_handle, "LogPage_logParm() received invalid log page handle");
  if (page == nullptr) return PLUGIN_ERROR;
  // The script passes 32 bits but the library takes a short, so the indent should stay within
  // -32768 to 32767; 65540 would arrive as 4.
  runLibraryCall([&] { page->printLogParm(static_cast<short>(indent)); });
  return PLUGIN_NO_ERROR;
}

ePlugInError TestBaseLogPagePlugIn::LogPage_printPage(i32 log_page_obj_handle) {
  const LogPageC* page = at(log_page_obj_handle, "LogPage_printPage() received invalid log page handle");
  if (page == nullptr) return PLUGIN_ERROR;
  runLibraryCall([&] { page->printPage(); });
  return PLUGIN_NO_ERROR;
}

void TestBaseLogPagePlugIn::LogPage_tellMeParms() {
  runLibraryCall([] {
    // Needs no handle: the names come from the static list, in the order it is written.
    for (const ConstantTableEntry& c : Rows::kConstants) logp_notime("   %s", c.name);
  });
}
