/*
 * Lets scripts create, drive and delete CReadyDUT objects through integer handles. A call enters
 * at execute, which notes the command's name and dispatches through the row table to the method of
 * that command. Apart from create and remove, the methods turn the handle into an object with
 * at(), which reports a bad handle under the noted name, and then forward to the object. The
 * objects live in one handle table that a clear-all event empties.
 */
#include "PlugIns/TestBasePlugIn/TestBaseCReadyDUTPlugIn.h"

#include <memory>

#include "OpenPVN/OpenPVN.h"
#include "PlugIns/TestBasePlugIn/TestBaseStyle.h"

using namespace CommandTable;
using TestBaseStyle::named;
using P = TestBaseCReadyDUTPlugIn;

namespace {

consteval Parameter handle() { return val(kTypeInt32, "creadydut"); }

}  // namespace

// Nested in the class so that the table can name its members while staying out of the header.
struct TestBaseCReadyDUTPlugIn::Rows {
  static constexpr auto kTable = table<P>(TestBaseStyle::kTable, {
      named(command<&P::create>("CReadyDUT_create", kTypeInt32, {})),
      named(command<&P::remove>("CReadyDUT_delete", kTypeVoid, {handle()})),
      named(command<&P::go>("CReadyDUT_go", kTypeUInt32, {handle(), val(kTypeUInt32, "verbose")})),
      named(command<&P::allowFmtCorrupt>("CReadyDUT_allowFmtCorrupt", kTypeVoid,
                                         {handle(), val(kTypeUInt32, "allow")})),
      named(command<&P::fmtIfCorrupt>("CReadyDUT_fmtIfCorrupt", kTypeVoid, {handle(), val(kTypeUInt32, "fmt")})),
      named(command<&P::fmtTimeOut>("CReadyDUT_fmtTimeOut", kTypeVoid, {handle(), val(kTypeUInt16, "time_out")})),
      named(command<&P::isFmtCorrupt>("CReadyDUT_isFmtCorrupt", kTypeUInt32, {handle()})),
      named(command<&P::blockSize>("CReadyDUT_blockSize", kTypeUInt32, {handle()})),
      named(command<&P::lastLBA>("CReadyDUT_lastLBA", kTypeUInt32, {handle()})),
  });
  // Stops the build when a command is added or dropped without this count being revisited.
  static_assert(kTable.rows.size() == 9);
};

TestBaseCReadyDUTPlugIn::TestBaseCReadyDUTPlugIn() : PlugInBase("TestBaseCReadyDUT", "", 0, 0) {}

TestBaseCReadyDUTPlugIn::~TestBaseCReadyDUTPlugIn() = default;

ePlugInError TestBaseCReadyDUTPlugIn::execute(const PlugInCallRecord& record) {
  // Noted before dispatch because at() prints it. The id doubles as the row index, so an id of 9
  // or more gives an empty name instead of reading past the table.
  command_ = record.commandId < Rows::kTable.rows.size() ? Rows::kTable.rows[record.commandId].name : "";
  return dispatch<Rows::kTable>(*this, record);
}

void TestBaseCReadyDUTPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

std::span<const GeneratedCommandTableEntry> TestBaseCReadyDUTPlugIn::commandRows() {
  return kCommandRows<Rows::kTable>;
}

std::uint32_t TestBaseCReadyDUTPlugIn::notify(std::uint32_t event) {
  // Handles held by a script from before this event no longer stand for its objects.
  if (event == kEventClearAll) objects_.deleteAll();
  return PLUGIN_COMMAND_NOT_FOUND;
}

CReadyDUT* TestBaseCReadyDUTPlugIn::at(i32 handle) {
  CReadyDUT* object = objects_.get(handle);
  // Relies on command_ from execute; a method called directly would report an empty or earlier
  // name.
  if (object == nullptr) runLibraryCall([&] { fail("%s() received invalid handle=%d", command_, handle); });
  return object;
}

P::i32 TestBaseCReadyDUTPlugIn::create() { return objects_.insert(std::make_unique<CReadyDUT>()); }

// Goes straight to the table without at(), so at()'s report is not made here.
void TestBaseCReadyDUTPlugIn::remove(i32 handle) { objects_.erase(handle); }

P::u32 TestBaseCReadyDUTPlugIn::go(i32 handle, u32 verbose) {
  CReadyDUT* object = at(handle);
  if (object == nullptr) return 0;
  // Any nonzero verbose counts as true, and the bool result becomes 1 or 0.
  return runLibraryCall([&] { return object->go(verbose != 0) ? 1u : 0u; });
}

void TestBaseCReadyDUTPlugIn::allowFmtCorrupt(i32 handle, u32 allow) {
  if (CReadyDUT* object = at(handle)) object->allowFmtCorrupt(allow != 0);
}

void TestBaseCReadyDUTPlugIn::fmtIfCorrupt(i32 handle, u32 fmt) {
  if (CReadyDUT* object = at(handle)) object->fmtIfCorrupt(fmt != 0);
}

void TestBaseCReadyDUTPlugIn::fmtTimeOut(i32 handle, u16 time_out) {
  if (CReadyDUT* object = at(handle)) object->fmtTimeOut(time_out);
}

P::u32 TestBaseCReadyDUTPlugIn::isFmtCorrupt(i32 handle) {
  const CReadyDUT* object = at(handle);
  // The condition groups as (null or corrupt), so a bad handle answers 1 without touching the
  // object.
  return object == nullptr || object->isFmtCorrupt() ? 1u : 0u;
}

P::u32 TestBaseCReadyDUTPlugIn::blockSize(i32 handle) {
  const CReadyDUT* object = at(handle);
  return object != nullptr ? object->blockSize() : 0u;
}

P::u32 TestBaseCReadyDUTPlugIn::lastLBA(i32 handle) {
  const CReadyDUT* object = at(handle);
  // A 0 may therefore mean a bad handle as well as the object's own answer.
  return object != nullptr ? object->lastLBA() : 0u;
}
