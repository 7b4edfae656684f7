/*
 * Answers script commands from a cached copy of the drive's VPD page C3h. execute finds the row
 * for a command in Rows::kTable and calls its member function, which gets the copy through page()
 * and extracts one item. page_ is the only shared state: page() fills it on first use, while
 * notify and c3_ReRead empty it. The item commands go through page() and never touch page_
 * directly, since it may be empty at any time.
 */
#include "PlugIns/TestBasePlugIn/TestBaseVPDC3PlugIn.h"

#include <new>

#include "OpenPVN/OpenPVN.h"
#include "PlugIns/TestBasePlugIn/TestBaseStyle.h"

using namespace CommandTable;
using TestBaseStyle::named;

struct TestBaseVPDC3PlugIn::Rows {
  using P = TestBaseVPDC3PlugIn;
#define ZKV_VPDC3_COMMAND_U8(name) named(command<&P::byteItem<C3::name>>("c3_" #name, kTypeUInt8, {})),
#define ZKV_VPDC3_COMMAND_U16(name) named(command<&P::wordItem<C3::name>>("c3_" #name, kTypeUInt16, {})),
#define ZKV_VPDC3_COMMAND_BOOL(name) named(command<&P::flagItem<C3::name>>("c3_" #name, kTypeUInt32, {})),
#define ZKV_VPDC3_COMMAND_UNH(name) \
  named(command<&P::c3_GetUNH>("c3_GetUNH", kTypeUInt32, {val(kTypeUInt8, "which_unh")})),
#define ZKV_VPDC3_COMMAND_NAME(name) \
  named(command<&P::c3_ModelName>("c3_ModelName", kTypeVoid, {ptr(kTypeChar, "model_name")})),
// The item list supplies name and type; pasting the type picks one of the row macros above. An
// item Foo of type U8 becomes the command "c3_Foo" on byteItem<C3::Foo>. The UNH and NAME forms
// ignore the name and give their fixed rows.
#define ZKV_VPDC3_COMMAND(name, type, platform, other) ZKV_VPDC3_COMMAND_##type(name)
  static constexpr auto kTable = table<P>(TestBaseStyle::kTable, {
      ZKV_VPDC3_ITEMS(ZKV_VPDC3_COMMAND)
      named(command<&P::c3_ReRead>("c3_ReRead", kTypeVoid, {})),
  });
#undef ZKV_VPDC3_COMMAND
#undef ZKV_VPDC3_COMMAND_U8
#undef ZKV_VPDC3_COMMAND_U16
#undef ZKV_VPDC3_COMMAND_BOOL
#undef ZKV_VPDC3_COMMAND_UNH
#undef ZKV_VPDC3_COMMAND_NAME
  // 114 rows from the item list plus c3_ReRead.
  static_assert(kTable.rows.size() == 115);
};

TestBaseVPDC3PlugIn::TestBaseVPDC3PlugIn() : PlugInBase("TestBaseVPDC3", "", 0, 0) {}

TestBaseVPDC3PlugIn::~TestBaseVPDC3PlugIn() = default;

ePlugInError TestBaseVPDC3PlugIn::execute(const PlugInCallRecord& record) {
  return dispatch<Rows::kTable>(*this, record);
}

void TestBaseVPDC3PlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

std::span<const GeneratedCommandTableEntry> TestBaseVPDC3PlugIn::commandRows() { return kCommandRows<Rows::kTable>; }

std::uint32_t TestBaseVPDC3PlugIn::notify(std::uint32_t event) {
  // Another drive, or none: the copy would answer for the previous one.
  if (event == kEventDeviceChanged || event == kEventClearAll || event == kEventDevicesRescanned) page_.reset();
  // Returned for every event, including those that dropped the copy.
  return PLUGIN_COMMAND_NOT_FOUND;
}

const cVpdC3* TestBaseVPDC3PlugIn::page() {
  if (!page_) {
    try {
      // Assigned only once the constructor has succeeded, so an exception leaves page_ empty and
      // the next command tries again.
      page_ = runLibraryCall([] { return std::make_unique<cVpdC3>(); });
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return page_.get();
}

template <C3 Item>
CommandTable::Result<std::uint8_t> TestBaseVPDC3PlugIn::byteItem() {
  const cVpdC3* c3 = page();
  if (c3 == nullptr) return PLUGIN_COMMAND_NOT_EXECUTED;
  return runLibraryCall([&] { return static_cast<std::uint8_t>(c3->value(Item)); });
}

template <C3 Item>
CommandTable::Result<std::uint16_t> TestBaseVPDC3PlugIn::wordItem() {
  const cVpdC3* c3 = page();
  if (c3 == nullptr) return PLUGIN_COMMAND_NOT_EXECUTED;
  return runLibraryCall([&] { return static_cast<std::uint16_t>(c3->value(Item)); });
}

template <C3 Item>
CommandTable::Result<std::uint32_t> TestBaseVPDC3PlugIn::flagItem() {
  const cVpdC3* c3 = page();
  if (c3 == nullptr) return PLUGIN_COMMAND_NOT_EXECUTED;
  // Any non-zero item value is reported as exactly 1.
  return runLibraryCall([&] { return c3->value(Item) != 0 ? 1u : 0u; });
}

CommandTable::Result<std::uint32_t> TestBaseVPDC3PlugIn::c3_GetUNH(std::uint8_t which_unh) {
  const cVpdC3* c3 = page();
  if (c3 == nullptr) return PLUGIN_COMMAND_NOT_EXECUTED;
  return runLibraryCall([&] { return std::uint32_t{c3->GetUNH(which_unh)}; });
}

ePlugInError TestBaseVPDC3PlugIn::c3_ModelName(Reference model_name) {
  const cVpdC3* c3 = page();
  if (c3 == nullptr) return PLUGIN_COMMAND_NOT_EXECUTED;
  // Only a char buffer's own bytes are written, and never past its end: resizing
  // it would leave the views onto its storage pointing at freed bytes.
  const ReferencedBytes bytes = model_name.bytes();
  const VariableEntry* entry = model_name.entry;
  const bool charBuffer = entry != nullptr && entry->type == kTypeChar;
  // The size counts from the element the argument names: in a 20-byte buffer, element 3 leaves 17
  // bytes and passes, element 4 leaves 16 and is refused.
  if (!charBuffer || !bytes.named || bytes.data == nullptr || bytes.size < 17) {
    runLibraryCall([] { fail("TestBaseVpdC3 PlugIn: Bad pointer reading Model ID"); });
    return PLUGIN_COMMAND_NOT_EXECUTED;
  }
  runLibraryCall([&] { c3->c3_ModelName(reinterpret_cast<char*>(bytes.data)); });
  bytes.data[16] = 0;
  return PLUGIN_NO_ERROR;
}

void TestBaseVPDC3PlugIn::c3_ReRead() {
  // The old copy goes first, because page() reads only when there is none. If the new read fails,
  // the old values are not brought back.
  page_.reset();
  page();
}
