/*
 * Lets scripts call the SMART functions of the TestBase library as commands. A call record enters
 * through execute, is matched against the one compile-time table in Rows and lands in the member
 * function its row names; that function makes the library call inside runLibraryCall and turns the
 * answer into the script's result. Registration and commandRows use the same table as execute, so
 * the commands announced and the commands run cannot drift apart. The class adds no data members,
 * so nothing is remembered here between commands.
 */
#include "PlugIns/TestBasePlugIn/TestBaseSmartPlugIn.h"

#include "OpenPVN/OpenPVN.h"
#include "PlugIns/TestBasePlugIn/TestBaseStyle.h"
#include "TestBase/source/smart.h"

using namespace CommandTable;
using TestBaseStyle::named;

namespace {

// What a threshold read of each width is called in its report, and how its value
// reaches the script's variable.
template <class T>
struct Width;
// The primary template has no definition, so a threshold read of any other width does not compile.
// A new width needs a specialization here as well as its row in kTable.
template <>
struct Width<std::uint8_t> {
  static constexpr const char* nullReport = "GetSMARTThresholdDataU8() received NULL pointer";
  static eVariantErrors store(VarVariant& v, std::uint8_t value, std::uint32_t i) { return v.setUChar(value, i); }
};
template <>
struct Width<std::uint16_t> {
  static constexpr const char* nullReport = "GetSMARTThresholdDataU16() received NULL pointer";
  static eVariantErrors store(VarVariant& v, std::uint16_t value, std::uint32_t i) { return v.setUShort(value, i); }
};
template <>
struct Width<std::uint32_t> {
  static constexpr const char* nullReport = "GetSMARTThresholdDataU32() received NULL pointer";
  static eVariantErrors store(VarVariant& v, std::uint32_t value, std::uint32_t i) { return v.setUInt(value, i); }
};

}  // namespace

struct TestBaseSmartPlugIn::Rows {
  using P = TestBaseSmartPlugIn;
  // Serves twice: initTypes registers these entries for scripts, and TellMeSMARTDataSizeDefintions
  // prints them. An entry added here therefore shows up in both.
  static constexpr ConstantTableEntry kConstants[] = {ZKV_CONSTANTS(
      SMART_DSD_FRAME_SIZE, SMART_DSD_AVAILABLE_FRAMES, SMART_DSD_MAX_STORAGE_FOR_FRAMES, SMART_DSD_EVENT_LOG_SIZE,
      SMART_DSD_AVAILABLE_EVENT_LOGS, SMART_DSD_MAX_STORAGE_FOR_EVENT_LOGS, SMART_DSD_PES_DATA_SIZE,
      SMART_DSD_AVAILABLE_PES_DATA, SMART_DSD_MAX_STORAGE_FOR_PES_DATA)};
  // Three definitions (size, available count, maximum storage) for each of frames, event logs and
  // PES data: 3 x 3 = 9. A dropped or extra entry stops the build.
  static_assert(std::size(kConstants) == 9);
  static constexpr Parameter kLocation = val(kTypeUInt16, "location");
  // The widths of a threshold command share one member template, so the type inside command<> and
  // the type code of the value parameter must change together: std::uint16_t goes with
  // kTypeUInt16.
  static constexpr auto kTable = table<P>(TestBaseStyle::kTable, {
      named(command<&P::GetSMARTDataFrame>("GetSMARTDataFrame", kTypeUInt16,
                                           {val(kTypeUInt32, "starting_buffer_pos"),
                                            val(kTypeUInt16, "number_of_frames")})),
      named(command<&P::GetSMARTSizes>("GetSMARTSizes", kTypeUInt32, {val(kTypeUInt32, "smart_data_size_definition")})),
      named(command<&P::ClearSMART>("ClearSMART", kTypeUInt16, {})),
      named(command<&P::DisableSMART>("DisableSMART", kTypeUInt32, {val(kTypeUInt32, "sm_switch")})),
      named(command<&P::EnableSMART>("EnableSMART", kTypeUInt32, {})),
      named(command<&P::GetSMARTThresholdData<std::uint8_t>>("GetSMARTThresholdDataU8", kTypeUInt32,
                                                              {kLocation, ptr(kTypeUInt8, "current_value")})),
      named(command<&P::GetSMARTThresholdData<std::uint16_t>>("GetSMARTThresholdDataU16", kTypeUInt32,
                                                               {kLocation, ptr(kTypeUInt16, "current_value")})),
      named(command<&P::GetSMARTThresholdData<std::uint32_t>>("GetSMARTThresholdDataU32", kTypeUInt32,
                                                               {kLocation, ptr(kTypeUInt32, "current_value")})),
      named(command<&P::SetSMARTThresholdData<std::uint8_t>>("SetSMARTThresholdDataU8", kTypeUInt32,
                                                              {kLocation, val(kTypeUInt8, "new_value")})),
      named(command<&P::SetSMARTThresholdData<std::uint16_t>>("SetSMARTThresholdDataU16", kTypeUInt32,
                                                               {kLocation, val(kTypeUInt16, "new_value")})),
      named(command<&P::SetSMARTThresholdData<std::uint32_t>>("SetSMARTThresholdDataU32", kTypeUInt32,
                                                               {kLocation, val(kTypeUInt32, "new_value")})),
      named(command<&P::TellMeSMARTDataSizeDefintions>("TellMeSMARTDataSizeDefintions", kTypeVoid, {})),
  });
  // Five general commands, three threshold reads, three threshold writes and the listing make 12.
  static_assert(kTable.rows.size() == 12);
};

TestBaseSmartPlugIn::TestBaseSmartPlugIn() : PlugInBase("TestBaseSMART", "", 0, 0) {}

TestBaseSmartPlugIn::~TestBaseSmartPlugIn() = default;

ePlugInError TestBaseSmartPlugIn::execute(const PlugInCallRecord& record) {
  return dispatch<Rows::kTable>(*this, record);
}

void TestBaseSmartPlugIn::initTypes(PlugInMediator*) {
  registerConstants2(Rows::kConstants, static_cast<std::uint32_t>(std::size(Rows::kConstants)));
}

void TestBaseSmartPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

std::span<const GeneratedCommandTableEntry> TestBaseSmartPlugIn::commandRows() { return kCommandRows<Rows::kTable>; }

std::uint16_t TestBaseSmartPlugIn::GetSMARTDataFrame(u32 starting_buffer_pos, std::uint16_t number_of_frames) {
  return runLibraryCall([&] { return getSmartDataFrame(starting_buffer_pos, number_of_frames); });
}

TestBaseSmartPlugIn::u32 TestBaseSmartPlugIn::GetSMARTSizes(u32 smart_data_size_definition) {
  // Only the low eight bits of the script's 32-bit argument reach the library: 0x102 arrives as 2.
  return runLibraryCall([&] { return GetSmartSizes(static_cast<std::uint8_t>(smart_data_size_definition)); });
}

std::uint16_t TestBaseSmartPlugIn::ClearSMART() {
  return runLibraryCall([] { return clearSmart(); });
}

TestBaseSmartPlugIn::Result<TestBaseSmartPlugIn::u32> TestBaseSmartPlugIn::DisableSMART(u32 sm_switch) {
  // Any non-zero switch becomes true, so 2 has the same effect as 1.
  runLibraryCall([&] { disable_smart(sm_switch != 0); });
  // Built from the code alone, without a value, which is how the declared uint32 result stays
  // unpushed.
  return Result<u32>(PLUGIN_NO_ERROR);
}

TestBaseSmartPlugIn::u32 TestBaseSmartPlugIn::EnableSMART() {
  return runLibraryCall([] { return EnableSmart(); }) ? 1u : 0u;
}

template <class T>
TestBaseSmartPlugIn::Result<TestBaseSmartPlugIn::u32> TestBaseSmartPlugIn::GetSMARTThresholdData(
    std::uint16_t location, const Reference& current_value) {
  // The storage is checked before the variable is asked for, so an argument without bytes and one
  // without a variable end in the same report below, and the drive is not read for either.
  VarVariant* variable = current_value.bytes().data != nullptr ? current_value.variable() : nullptr;
  if (variable == nullptr) {
    runLibraryCall([] { fail("%s", Width<T>::nullReport); });
    return PLUGIN_ERROR;
  }
  T value = 0;  // stored as 0 when the read fails
  // The lambda captures value by reference, so the library fills the local first and the script's
  // variable is touched only in the store that follows.
  const bool read = runLibraryCall([&] { return GetThresholdData(location, value); });
  // Runs before the result is looked at, so a script must test the returned 1 or 0 and not the
  // variable to learn whether the read worked. The index lets the argument reach one element of an
  // array. A store error is thrown outside runLibraryCall and replaces the result.
  if (const eVariantErrors e = Width<T>::store(*variable, value, current_value.index)) throw e;
  return read ? 1u : 0u;
}

template <class T>
TestBaseSmartPlugIn::u32 TestBaseSmartPlugIn::SetSMARTThresholdData(std::uint16_t location, T new_value) {
  return runLibraryCall([&] { return SetThresholdData(location, new_value); }) ? 1u : 0u;
}

void TestBaseSmartPlugIn::TellMeSMARTDataSizeDefintions() {
  runLibraryCall([] {
    // Walks the registered constants in table order, one line each. The cast makes the argument
    // match %lu whatever integer type the entry holds.
    for (const ConstantTableEntry& c : Rows::kConstants)
      logp_notime("    %s=%lu", c.name, static_cast<unsigned long>(c.value));
  });
}
