/*
 * Offers a background media scan and IRAW library to test scripts as numbered commands, described
 * by one compile-time table that registration, dispatch and the row listing share. Drive commands
 * forward to the library function of the same name and turn its answer into a number or a status.
 * Record commands work on plain structs kept in one handle table per kind: a script creates a
 * record, has a fill command load it from an offset, then reads, changes or copies its fields and
 * deletes it. Commands that read or write a record check its handle first and end with an error
 * when it names none.
 */
#include "PlugIns/TestBasePlugIn/TestBaseBMSUtilPlugIn.h"

#include <memory>
#include <new>

#include "OpenPVN/OpenPVN.h"
#include "PlugIns/TestBasePlugIn/TestBaseStyle.h"

using namespace CommandTable;
using TestBaseStyle::named;

namespace {

// A failure of a command: its report, then 24 (or the end of the test).
template <class... Args>
ePlugInError failed(const char* format, Args... args) {
  // The arguments are captured by reference, which holds because the call finishes before this
  // function returns. The result is the same whatever the message, so a caller can report and
  // leave in one statement, as in return failed(...).
  PlugInBase::runLibraryCall([&] { fail(format, args...); });
  return PLUGIN_ERROR;
}

template <class T>
bool holdsOne(const CDataPtr<T>& view) {
  // The null test comes first so that count() is asked only of a view that names a variable. One
  // element is enough, since readInto writes element 0 and nothing else.
  return view.data != nullptr && view.count() >= 1;
}

template <class T>
std::uint32_t asBool(T value) {
  // Turns whatever counts as true into exactly 1, so that a script may compare with 1: an answer
  // of 4 would reach it as 1. Commands whose number itself matters, such as getBMSStatus, go
  // without it.
  return value ? 1u : 0u;
}

}  // namespace

// The method name is also turned into the command name, so renaming a method renames the command
// that scripts call. The trailing arguments describe the parameters in the order of the method's
// own; with none given the braces stay empty.
#define ZKV_BMS_ROW(op, result, ...) named(command<&P::op>(#op, result, {__VA_ARGS__}))
// Makes two rows for a record kind, with delete taking the id after create: IRAWHeader with 34
// gives IRAWHeader_create as 34 and IRAWHeader_delete as 35. The id after createId must therefore
// be left free by the other rows.
#define ZKV_BMS_KIND(K, createId) \
  named(command<&P::create<K>>(#K "_create", kTypeInt32, {})).id(createId), \
      named(command<&P::remove<K>>(#K "_delete", kTypeVoid, {val(kTypeInt32, #K "Handle")})).id((createId) + 1)
// Makes a getter row and a setter row for one field: IRAWHeader and len give IRAWHeader_len as id
// 38 and IRAWHeader_len_Set as id 41. Each name is used twice, as the row's name and as a template
// argument from which the method words its error report. The type is stated by hand while the
// method's value type is taken from the struct, so a change to a field's type has to be made in
// both places.
#define ZKV_BMS_FIELD(K, field, type, getId, setId)                                                          \
  named(command<&P::getField<&K::field, Name{#K "_" #field}>>(#K "_" #field, type,                           \
                                                                 {val(kTypeInt32, #K "Handle")}))            \
      .id(getId),                                                                                            \
      named(command<&P::setField<&K::field, Name{#K "_" #field "_Set"}>>(                                    \
                #K "_" #field "_Set", kTypeVoid, {val(kTypeInt32, #K "Handle"), val(type, #field)}))         \
          .id(setId)
// The first handle is that of the parameter record and the second that of the part, which is the
// order in which the copy methods take them. The row is void in both directions, since the result
// lands in a record.
#define ZKV_BMS_COPY(op, rowId, first, second) \
  named(command<&P::op>(#op, kTypeVoid, {val(kTypeInt32, first), val(kTypeInt32, second)})).id(rowId)

// Defined after the class rather than inside its body, because building the table at compile time
// takes the addresses of members and needs the class to be complete.
struct TestBaseBMSUtilPlugIn::Rows {
  using P = TestBaseBMSUtilPlugIn;
  // Ids are written out because they don't follow the row order: IRAWHeader_parameter_Set stands
  // right after IRAWHeader_parameter, yet has id 39 against 36. Moving a row leaves its id alone,
  // while a new row needs an id that no other row has.
  static constexpr auto kTable = table<P>(TestBaseStyle::kTable, {
      ZKV_BMS_ROW(DisplayBGMSLog, kTypeUInt32, val(kTypeUInt32, "IRAWPresent")).id(0),
      ZKV_BMS_ROW(BMSEnableAndStart, kTypeUInt32).id(1),
      ZKV_BMS_ROW(DisableBMSIfSupported, kTypeUInt32).id(2),
      ZKV_BMS_ROW(BMSDisable, kTypeUInt32).id(3),
      ZKV_BMS_ROW(PrescanDisable, kTypeUInt32).id(4),
      ZKV_BMS_ROW(BMSLogClear, kTypeUInt32).id(5),
      ZKV_BMS_ROW(getBMSStatus, kTypeUInt16).id(6),
      ZKV_BMS_ROW(DisplayBMSLog, kTypeUInt32, val(kTypeUInt32, "IRAWPresent")).id(7),
      ZKV_BMS_ROW(DisplayBMSScanEntry, kTypeVoid, val(kTypeUInt16, "CurrentParameterOffset")).id(8),
      ZKV_BMS_ROW(DisplayBMSRefresh, kTypeVoid, val(kTypeUInt16, "CurrentParameterOffset")).id(10),
      ZKV_BMS_ROW(IRAWEnable, kTypeUInt32).id(11),
      ZKV_BMS_ROW(DisableIRAWIfSupported, kTypeUInt32).id(12),
      ZKV_BMS_ROW(IRAWDisable, kTypeUInt32).id(13),
      ZKV_BMS_ROW(setIRAWDelay, kTypeUInt32, val(kTypeUInt8, "delayValue")).id(14),
      ZKV_BMS_ROW(getIRAWDelay, kTypeUInt32, ptr(kTypeUInt8, "delayValue")).id(15),
      ZKV_BMS_ROW(setIRAWPercentage, kTypeUInt32, val(kTypeUInt8, "retentionValue")).id(16),
      ZKV_BMS_ROW(getIRAWPercentage, kTypeUInt32, ptr(kTypeUInt8, "retentionValue")).id(17),
      ZKV_BMS_ROW(getIRAWMaxQDepth, kTypeUInt32, ptr(kTypeUInt8, "qDepth")).id(18),
      ZKV_BMS_ROW(findBGOffset, kTypeUInt32, val(kTypeUInt16, "parameter"), ptr(kTypeUInt32, "offset")).id(19),
      ZKV_BMS_ROW(DisplayIRAWErrorEntry, kTypeVoid, val(kTypeInt32, "IRAWErrorParameterHandle")).id(20),
      ZKV_BMS_ROW(DisplayIRAWStat, kTypeVoid, val(kTypeInt32, "IRAWStatisticsParameterHandle")).id(21),
      ZKV_BMS_ROW(GetIRAWSectorCount, kTypeUInt32, val(kTypeInt32, "IRAWStatisticsParameterHandle")).id(22),
      ZKV_BMS_ROW(fillStatistics, kTypeVoid, val(kTypeUInt32, "parameterOffset"),
                  val(kTypeInt32, "IRAWStatisticsParameterHandle")).id(23),
      ZKV_BMS_ROW(fillErrorEntry, kTypeVoid, val(kTypeUInt32, "parameterOffset"),
                  val(kTypeInt32, "IRAWErrorEntryHandle")).id(24),
      ZKV_BMS_ROW(fillParameterHeader, kTypeVoid, val(kTypeUInt32, "parameterOffset"),
                  val(kTypeInt32, "IRAWHeaderHandle")).id(25),
      ZKV_BMS_ROW(fillStatisticsParameter, kTypeVoid, val(kTypeUInt32, "parameterOffset"),
                  val(kTypeInt32, "IRAWStatisticsParameterHandle")).id(26),
      ZKV_BMS_ROW(fillErrorParameter, kTypeVoid, val(kTypeUInt32, "parameterOffset"),
                  val(kTypeInt32, "IRAWErrorParameterHandle")).id(27),
      ZKV_BMS_ROW(checkIRAWEnabled, kTypeUInt32).id(28),
      ZKV_BMS_ROW(clearLogPageData, kTypeUInt32).id(29),
      ZKV_BMS_ROW(checkIRAWReassignDisabled, kTypeUInt32).id(30),
      ZKV_BMS_ROW(IRAWReassignDisable, kTypeUInt32).id(31),
      ZKV_BMS_ROW(IRAWReassignEnable, kTypeUInt32).id(32),
      ZKV_BMS_ROW(DisplayIRAWStatistics, kTypeUInt32).id(33),
      ZKV_BMS_KIND(IRAWHeader, 34),
      ZKV_BMS_FIELD(IRAWHeader, parameter, kTypeUInt16, 36, 39),
      ZKV_BMS_FIELD(IRAWHeader, control, kTypeUInt8, 37, 40),
      ZKV_BMS_FIELD(IRAWHeader, len, kTypeUInt8, 38, 41),
      ZKV_BMS_KIND(IRAWErrorEntry, 42),
      ZKV_BMS_FIELD(IRAWErrorEntry, timeStamp, kTypeUInt32, 44, 51),
      ZKV_BMS_FIELD(IRAWErrorEntry, startLBA, kTypeUInt32, 45, 52),
      ZKV_BMS_FIELD(IRAWErrorEntry, LBAInError, kTypeUInt32, 46, 53),
      ZKV_BMS_FIELD(IRAWErrorEntry, xfrLenInSectors, kTypeUInt16, 47, 54),
      ZKV_BMS_FIELD(IRAWErrorEntry, actionTaken, kTypeUInt8, 48, 55),
      ZKV_BMS_FIELD(IRAWErrorEntry, tempInDegC, kTypeUInt8, 49, 56),
      ZKV_BMS_FIELD(IRAWErrorEntry, sense, kTypeUInt32, 50, 57),
      ZKV_BMS_KIND(IRAWStatistics, 58),
      ZKV_BMS_FIELD(IRAWStatistics, numOpportunityLBAs, kTypeUInt32, 60, 70),
      ZKV_BMS_FIELD(IRAWStatistics, numStartedLBAs, kTypeUInt32, 61, 71),
      ZKV_BMS_FIELD(IRAWStatistics, numSuspendedLBAs, kTypeUInt32, 62, 72),
      ZKV_BMS_FIELD(IRAWStatistics, numFailsMiscompare, kTypeUInt32, 63, 73),
      ZKV_BMS_FIELD(IRAWStatistics, numFailsDiscError, kTypeUInt32, 64, 74),
      ZKV_BMS_FIELD(IRAWStatistics, numRewrittenLBAs, kTypeUInt32, 65, 75),
      ZKV_BMS_FIELD(IRAWStatistics, numReallocatedLBAs, kTypeUInt32, 66, 76),
      ZKV_BMS_FIELD(IRAWStatistics, numRewrites, kTypeUInt32, 67, 77),
      ZKV_BMS_FIELD(IRAWStatistics, numHardReallocatedLBAs, kTypeUInt32, 68, 78),
      ZKV_BMS_FIELD(IRAWStatistics, reserved1, kTypeUInt32, 69, 79),
      ZKV_BMS_KIND(IRAWErrorParameter, 80),
      ZKV_BMS_COPY(IRAWErrorParameter_header_Set, 82, "IRAWErrorParameterHandle", "IRAWHeaderHandle"),
      ZKV_BMS_COPY(IRAWErrorParameter_error_Set, 83, "IRAWErrorParameterHandle", "IRAWErrorHandle"),
      ZKV_BMS_COPY(IRAWErrorParameter_header, 84, "IRAWErrorParameterHandle", "IRAWHeaderHandle"),
      ZKV_BMS_COPY(IRAWErrorParameter_error, 85, "IRAWErrorParameterHandle", "IRAWErrorHandle"),
      ZKV_BMS_KIND(IRAWStatisticsParameter, 86),
      ZKV_BMS_COPY(IRAWStatisticsParameter_header, 88, "IRAWStatisticsParameterHandle", "IRAWHeaderHandle"),
      ZKV_BMS_COPY(IRAWStatisticsParameter_statistic, 89, "IRAWStatisticsParameterHandle", "IRAWStatisticsHandle"),
      ZKV_BMS_COPY(IRAWStatisticsParameter_header_Set, 90, "IRAWStatisticsParameterHandle", "IRAWHeaderHandle"),
      ZKV_BMS_COPY(IRAWStatisticsParameter_statistic_Set, 91, "IRAWStatisticsParameterHandle",
                   "IRAWStatisticsHandle"),
  });
  // Counts the rows once the macros have expanded: ids 0 to 91 make 92 numbers, and 9 is not given
  // to a row. A new plain row or copy row raises the figure by one, a new kind or field by two.
  static_assert(kTable.rows.size() == 91);
};

#undef ZKV_BMS_ROW
#undef ZKV_BMS_KIND
#undef ZKV_BMS_FIELD
#undef ZKV_BMS_COPY

TestBaseBMSUtilPlugIn::TestBaseBMSUtilPlugIn() : PlugInBase("TestBaseBMSUtil", "", 0, 0) {}

TestBaseBMSUtilPlugIn::~TestBaseBMSUtilPlugIn() = default;

ePlugInError TestBaseBMSUtilPlugIn::execute(const PlugInCallRecord& record) {
  // Dispatch gets the same rows that initCommands registers, so adding a command to the table
  // covers both.
  return dispatch<Rows::kTable>(*this, record);
}

void TestBaseBMSUtilPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

std::span<const GeneratedCommandTableEntry> TestBaseBMSUtilPlugIn::commandRows() {
  return kCommandRows<Rows::kTable>;
}

std::uint32_t TestBaseBMSUtilPlugIn::notify(std::uint32_t event) {
  // The fold visits the tables in tuple order, so a record kind added to the tuple is cleared
  // without a change here. Handles that a script kept from before the event no longer lead to the
  // records they were given for.
  if (event == kEventClearAll) std::apply([](auto&... tables) { (tables.deleteAll(), ...); }, tables_);
  // The answer is the same for every event, so it doesn't tell the caller whether records were
  // deleted.
  return PLUGIN_COMMAND_NOT_FOUND;
}

// K alone decides which table is searched, so a handle counts only for the kind that the command
// works on. The pointer is borrowed: the table keeps the record, and the pointer must not be kept
// past a delete or a clear all.
template <class K>
K* TestBaseBMSUtilPlugIn::record(int handle, const char* command) {
  K* found = records<K>().get(handle);
  // The code from failed is dropped because a pointer is returned; callers turn the null into
  // PLUGIN_ERROR themselves and must not report again.
  if (found == nullptr) failed("%s() received invalid handle", command);
  return found;
}

// ---- drive commands ------------------------------------------------------------------

Result<std::uint32_t> TestBaseBMSUtilPlugIn::DisplayBGMSLog(unsigned int IRAWPresent) {
  // Any nonzero argument counts as true, so 2 does the same as 1. The outcome is given as a status
  // code, since nothing is taken back from the library call.
  runLibraryCall([&] { ::DisplayBGMSLog(IRAWPresent != 0); });
  return Result<std::uint32_t>(PLUGIN_NO_ERROR);
}

// The leading :: is needed here and in the methods below: without it the name would find this
// member instead of the library function it shares its name with.
std::uint32_t TestBaseBMSUtilPlugIn::BMSEnableAndStart() { return asBool(runLibraryCall(::BMSEnableAndStart)); }
std::uint32_t TestBaseBMSUtilPlugIn::DisableBMSIfSupported() {
  return asBool(runLibraryCall(::DisableBMSIfSupported));
}
std::uint32_t TestBaseBMSUtilPlugIn::BMSDisable() { return asBool(runLibraryCall(::BMSDisable)); }
std::uint32_t TestBaseBMSUtilPlugIn::PrescanDisable() { return asBool(runLibraryCall(::PrescanDisable)); }
std::uint32_t TestBaseBMSUtilPlugIn::BMSLogClear() { return asBool(runLibraryCall(::BMSLogClear)); }
// The 16-bit status goes back whole, since asBool would reduce it to 0 or 1.
std::uint16_t TestBaseBMSUtilPlugIn::getBMSStatus() { return runLibraryCall(::getBMSStatus); }

std::uint32_t TestBaseBMSUtilPlugIn::DisplayBMSLog(unsigned int IRAWPresent) {
  // A lambda is used where an argument has to be bound; library functions without parameters are
  // handed over by name, as above.
  return asBool(runLibraryCall([&] { return ::DisplayBMSLog(IRAWPresent != 0); }));
}

void TestBaseBMSUtilPlugIn::DisplayBMSScanEntry(unsigned short offset) {
  runLibraryCall([&] { ::DisplayBMSScanEntry(offset); });
}

void TestBaseBMSUtilPlugIn::DisplayBMSRefresh(unsigned short offset) {
  runLibraryCall([&] { ::DisplayBMSRefresh(offset); });
}

std::uint32_t TestBaseBMSUtilPlugIn::IRAWEnable() { return asBool(runLibraryCall(::IRAWEnable)); }
std::uint32_t TestBaseBMSUtilPlugIn::DisableIRAWIfSupported() {
  return asBool(runLibraryCall(::DisableIRAWIfSupported));
}
std::uint32_t TestBaseBMSUtilPlugIn::IRAWDisable() { return asBool(runLibraryCall(::IRAWDisable)); }

std::uint32_t TestBaseBMSUtilPlugIn::setIRAWDelay(unsigned char value) {
  // Just success or failure goes back to the script; the stored delay is read with getIRAWDelay.
  return asBool(runLibraryCall([&] { return ::setIRAWDelay(value); }));
}

std::uint32_t TestBaseBMSUtilPlugIn::setIRAWPercentage(unsigned char value) {
  return asBool(runLibraryCall([&] { return ::setIRAWPercentage(value); }));
}

namespace {

// A pointer command: the value read (0 when the read failed) into the script's
// variable, the result pushed.
template <class T, class Read>
Result<std::uint32_t> readInto(CDataPtr<T>& out, const char* command, Read read) {
  // Tested before the library is called, so a command without a place for its result does not run
  // the read at all.
  if (!holdsOne(out)) return failed("%s() received NULL pointer", command);
  // The library writes to this local, not to the script's variable, so a value left by a failed
  // read never reaches the script.
  T value = 0;
  const bool ok = PlugInBase::runLibraryCall([&] { return read(value); });
  // The variable is written on failure too, which removes an old value: if it held 12 and the read
  // fails, the script finds 0 there and 0 as the result. A 0 in the variable is thus a reading
  // only when the result is 1.
  out.ptr()[0] = ok ? value : 0;
  return asBool(ok);
}

}  // namespace

Result<std::uint32_t> TestBaseBMSUtilPlugIn::getIRAWDelay(CDataPtr<unsigned char>& delayValue) {
  // The lambda's parameter has the type of the script's variable, which fixes the width of the
  // local that the library fills. The quoted name appears in the error report and has to be kept
  // equal to the command's name by hand.
  return readInto(delayValue, "getIRAWDelay", [](unsigned char& v) { return ::getIRAWDelay(v); });
}

Result<std::uint32_t> TestBaseBMSUtilPlugIn::getIRAWPercentage(CDataPtr<unsigned char>& retentionValue) {
  return readInto(retentionValue, "getIRAWPercentage", [](unsigned char& v) { return ::getIRAWPercentage(v); });
}

Result<std::uint32_t> TestBaseBMSUtilPlugIn::getIRAWMaxQDepth(CDataPtr<unsigned char>& qDepth) {
  return readInto(qDepth, "getIRAWMaxQDepth", [](unsigned char& v) { return ::getIRAWMaxQDepth(v); });
}

Result<std::uint32_t> TestBaseBMSUtilPlugIn::findBGOffset(unsigned short parameter, CDataPtr<unsigned int>& offset) {
  // The parameter code is captured because readInto passes on only the place for the result. The
  // offset is 32 bits wide, like the one the fill commands take.
  return readInto(offset, "findBGOffset", [&](unsigned int& v) { return ::findBGOffset(parameter, v); });
}

ePlugInError TestBaseBMSUtilPlugIn::DisplayIRAWErrorEntry(int handle) {
  const auto* p = record<IRAWErrorParameter>(handle, "DisplayIRAWErrorEntry");
  // record has already reported the handle, so only the error code is left to return.
  if (p == nullptr) return PLUGIN_ERROR;
  runLibraryCall([&] { ::DisplayIRAWErrorEntry(*p); });
  return PLUGIN_NO_ERROR;
}

ePlugInError TestBaseBMSUtilPlugIn::DisplayIRAWStat(int handle) {
  // Needs a whole parameter record, so the handle has to come from IRAWStatisticsParameter_create.
  const auto* p = record<IRAWStatisticsParameter>(handle, "DisplayIRAWStat");
  if (p == nullptr) return PLUGIN_ERROR;
  runLibraryCall([&] { ::DisplayIRAWStat(*p); });
  return PLUGIN_NO_ERROR;
}

Result<std::uint32_t> TestBaseBMSUtilPlugIn::GetIRAWSectorCount(int handle) {
  // Works on an IRAWStatistics record, not on the parameter record that DisplayIRAWStat looks up,
  // so the two commands don't accept the same handle.
  const auto* s = record<IRAWStatistics>(handle, "GetIRAWSectorCount");
  if (s == nullptr) return PLUGIN_ERROR;
  return ::GetIRAWSectorCount(*s);
}

namespace {

// Common end of the five fill commands. A null target means that record has already reported the
// handle, so no second message is made. The record is filled in place, and because K comes from
// the pointer, a library function for another record kind would not compile.
template <class K, class Fill>
ePlugInError fillRecord(K* target, unsigned int offset, Fill fill) {
  if (target == nullptr) return PLUGIN_ERROR;
  PlugInBase::runLibraryCall([&] { fill(offset, *target); });
  return PLUGIN_NO_ERROR;
}

}  // namespace

ePlugInError TestBaseBMSUtilPlugIn::fillStatistics(unsigned int offset, int handle) {
  // The lookup is an argument, so it is finished before fillRecord starts and the library never
  // sees a missing record.
  return fillRecord(record<IRAWStatistics>(handle, "fillStatistics"), offset, ::fillStatistics);
}

ePlugInError TestBaseBMSUtilPlugIn::fillErrorEntry(unsigned int offset, int handle) {
  return fillRecord(record<IRAWErrorEntry>(handle, "fillErrorEntry"), offset, ::fillErrorEntry);
}

ePlugInError TestBaseBMSUtilPlugIn::fillParameterHeader(unsigned int offset, int handle) {
  return fillRecord(record<IRAWHeader>(handle, "fillParameterHeader"), offset, ::fillParameterHeader);
}

ePlugInError TestBaseBMSUtilPlugIn::fillStatisticsParameter(unsigned int offset, int handle) {
  return fillRecord(record<IRAWStatisticsParameter>(handle, "fillStatisticsParameter"), offset,
                    ::fillStatisticsParameter);
}

ePlugInError TestBaseBMSUtilPlugIn::fillErrorParameter(unsigned int offset, int handle) {
  // The filled record can then be taken apart with IRAWErrorParameter_header and
  // IRAWErrorParameter_error, which copy its parts into records whose fields have getters.
  return fillRecord(record<IRAWErrorParameter>(handle, "fillErrorParameter"), offset, ::fillErrorParameter);
}

// Returned without asBool, so the library's number isn't reduced to 0 or 1 here;
// checkIRAWReassignDisabled does the same.
std::uint32_t TestBaseBMSUtilPlugIn::checkIRAWEnabled() { return runLibraryCall(::checkIRAWEnabled); }
std::uint32_t TestBaseBMSUtilPlugIn::clearLogPageData() { return asBool(runLibraryCall(::clearLogPageData)); }
std::uint32_t TestBaseBMSUtilPlugIn::checkIRAWReassignDisabled() {
  return runLibraryCall(::checkIRAWReassignDisabled);
}
std::uint32_t TestBaseBMSUtilPlugIn::IRAWReassignDisable() { return asBool(runLibraryCall(::IRAWReassignDisable)); }
std::uint32_t TestBaseBMSUtilPlugIn::IRAWReassignEnable() { return asBool(runLibraryCall(::IRAWReassignEnable)); }
std::uint32_t TestBaseBMSUtilPlugIn::DisplayIRAWStatistics() {
  return asBool(runLibraryCall(::DisplayIRAWStatistics));
}

// ---- records -------------------------------------------------------------------------

template <class K>
int TestBaseBMSUtilPlugIn::create() {
  // The braces value-initialise the record, so fields without an initialiser of their own start at
  // zero. With nothrow, running out of memory gives insert an empty pointer instead of throwing an
  // exception through the command. The table takes ownership and its answer is what the script
  // gets as handle.
  return records<K>().insert(std::unique_ptr<K>(new (std::nothrow) K{}));
}

template <class K>
void TestBaseBMSUtilPlugIn::remove(int handle) {
  // The row is void and the outcome of erase isn't looked at, so this method makes no report about
  // the handle, unlike the field commands.
  records<K>().erase(handle);
}

// One body serves all the field getters. For IRAWHeader_len, Field is &IRAWHeader::len, from which
// RecordOf gives the table to search and FieldOf the type of the result.
template <auto Field, TestBaseBMSUtilPlugIn::Name Command>
Result<FieldOf<Field>> TestBaseBMSUtilPlugIn::getField(int handle) {
  const auto* r = record<RecordOf<Field>>(handle, Command.text);
  if (r == nullptr) return PLUGIN_ERROR;
  return r->*Field;
}

// The command name carries the _Set ending, so a bad handle is reported under the setter's name
// and not the getter's.
template <auto Field, TestBaseBMSUtilPlugIn::Name Command>
ePlugInError TestBaseBMSUtilPlugIn::setField(int handle, FieldOf<Field> value) {
  auto* r = record<RecordOf<Field>>(handle, Command.text);
  if (r == nullptr) return PLUGIN_ERROR;
  // The value already has the field's own type, so it is stored as it comes, without a check of
  // its range.
  r->*Field = value;
  return PLUGIN_NO_ERROR;
}

namespace {

// Copies a part between a parameter record and a record of the part's kind. The
// part's record is looked up first; each invalid handle is reported, then 24.
struct CopyNames {
  // Must be the name scripts use, since it is written out by hand and not taken from the table.
  const char* command;
  const char* recordKind;  // "header", "error", "statistic"
  // Picks between two message formats; it is true for the error entry copies and false for header
  // and statistic.
  bool namesHandle;        // the report gives the handle
};

// Serves all eight copy commands: the member pointer selects the part and intoParam the direction.
// Both records are found before anything is copied, so a failed command changes neither.
template <class Param, class Part>
ePlugInError copyPart(HandleTable<Param>& params, HandleTable<Part>& parts, int paramHandle, int partHandle,
                      Part Param::*member, bool intoParam, const CopyNames& names) {
  Part* part = parts.get(partHandle);
  // This returns at once, so when both handles are invalid only the part's is reported.
  if (part == nullptr)
    return names.namesHandle
               ? failed("%s() received invalid %s handle %d", names.command, names.recordKind, partHandle)
               : failed("%s() received invalid %s handle", names.command, names.recordKind);
  Param* param = params.get(paramHandle);
  if (param == nullptr)
    return names.namesHandle ? failed("%s() received invalid error parameter handle %d", names.command, paramHandle)
                             : failed("%s() received invalid error parameter handle", names.command);
  // The whole struct is copied by value. The two records stay independent afterwards, and changing
  // or deleting one leaves the other as it is.
  if (intoParam) param->*member = *part;
  else *part = param->*member;
  return PLUGIN_NO_ERROR;
}

}  // namespace

// The true makes the header record the source. The _Set commands pass true, and those without that
// ending pass false and overwrite the part's record instead.
ePlugInError TestBaseBMSUtilPlugIn::IRAWErrorParameter_header_Set(int p, int h) {
  return copyPart(records<IRAWErrorParameter>(), records<IRAWHeader>(), p, h, &IRAWErrorParameter::header, true,
                  {"IRAWErrorParameter_header_Set", "header", false});
}

// The part is an IRAWErrorEntry record, called "error" in the report. With the handle named, a bad
// handle 7 gives "IRAWErrorParameter_error_Set() received invalid error handle 7".
ePlugInError TestBaseBMSUtilPlugIn::IRAWErrorParameter_error_Set(int p, int e) {
  return copyPart(records<IRAWErrorParameter>(), records<IRAWErrorEntry>(), p, e, &IRAWErrorParameter::error, true,
                  {"IRAWErrorParameter_error_Set", "error", true});
}

// To change one header field of a parameter record, a script copies the header out with this, sets
// the field, and copies it back with the _Set command.
ePlugInError TestBaseBMSUtilPlugIn::IRAWErrorParameter_header(int p, int h) {
  return copyPart(records<IRAWErrorParameter>(), records<IRAWHeader>(), p, h, &IRAWErrorParameter::header, false,
                  {"IRAWErrorParameter_header", "header", false});
}

ePlugInError TestBaseBMSUtilPlugIn::IRAWErrorParameter_error(int p, int e) {
  return copyPart(records<IRAWErrorParameter>(), records<IRAWErrorEntry>(), p, e, &IRAWErrorParameter::error, false,
                  {"IRAWErrorParameter_error", "error", true});
}

ePlugInError TestBaseBMSUtilPlugIn::IRAWStatisticsParameter_header(int p, int h) {
  return copyPart(records<IRAWStatisticsParameter>(), records<IRAWHeader>(), p, h, &IRAWStatisticsParameter::header,
                  false, {"IRAWStatisticsParameter_header", "header", false});
}

// The counters can be read only through an IRAWStatistics record, so a filled parameter record has
// to pass through here before the field getters can reach them.
ePlugInError TestBaseBMSUtilPlugIn::IRAWStatisticsParameter_statistic(int p, int s) {
  return copyPart(records<IRAWStatisticsParameter>(), records<IRAWStatistics>(), p, s,
                  &IRAWStatisticsParameter::statistic, false, {"IRAWStatisticsParameter_statistic", "statistic", false});
}

ePlugInError TestBaseBMSUtilPlugIn::IRAWStatisticsParameter_header_Set(int p, int h) {
  return copyPart(records<IRAWStatisticsParameter>(), records<IRAWHeader>(), p, h, &IRAWStatisticsParameter::header, true,
                  {"IRAWStatisticsParameter_header_Set", "header", false});
}

ePlugInError TestBaseBMSUtilPlugIn::IRAWStatisticsParameter_statistic_Set(int p, int s) {
  return copyPart(records<IRAWStatisticsParameter>(), records<IRAWStatistics>(), p, s,
                  &IRAWStatisticsParameter::statistic, true,
                  {"IRAWStatisticsParameter_statistic_Set", "statistic", false});
}
