/*
 * Lets scripts sense and select single mode-page fields through meta stores held by handle. The
 * constructor flattens the registered field tables into a name index for listing and a
 * code-ordered list for constant registration, and neither changes until destruction. A call
 * passes from execute through the static command table to a member function, which resolves the
 * handle with `at`, checks its other arguments and hands over to the library function of the same
 * name inside runLibraryCall. A script must create a store before it can use the commands that
 * take a handle; the default, look-ahead and name-listing commands work without one.
 */
#include "PlugIns/TestBasePlugIn/TestBaseModePagePlugIn.h"

#include <memory>

#include "OpenPVN/OpenPVN.h"
#include "PlugIns/TestBasePlugIn/TestBaseStyle.h"
#include "TestBase/source/modepage/CreateMPMetaStore.h"
#include "TestBase/source/modepage/MPFieldAccess.h"
#include "TestBase/source/modepage/MPTblRegistry.h"
#include "TestBase/source/modepage/SetMPDefault.h"
#include "TestBase/source/mp.h"

using namespace CommandTable;
using TestBaseStyle::named;

struct TestBaseModePagePlugIn::Rows {
  using P = TestBaseModePagePlugIn;
  static constexpr Parameter kHandle = val(kTypeInt32, "mp_meta_handle");
  // Each row fixes its id explicitly, because row order and id order differ: SetMPDefault has id 8
  // yet stands before TurnOffHitachiLA with id 7. Moving a row leaves its id alone; a new row
  // needs an unused id.
  static constexpr auto kTable = table<P>(TestBaseStyle::kTable, {
      named(command<&P::MPMeta_create>("MPMeta_create", kTypeInt32, {}).id(0)),
      named(command<&P::MPMeta_delete>("MPMeta_delete", kTypeVoid, {kHandle}).id(1)),
      named(command<&P::MPMeta_isFieldSupported>("MPMeta_isFieldSupported", kTypeUInt32,
                                                 {kHandle, val(kTypeUInt32, "field_code")})
                .id(2)),
      named(command<&P::TellMeMPFieldCodes>("TellMeMPFieldCodes", kTypeVoid,
                                            {ptr(kTypeChar, "search_string", "NULL")})
                .id(3)),
      named(command<&P::TellMeMPMetaFieldCodes>("TellMeMPMetaFieldCodes", kTypeVoid, {kHandle}).id(4)),
      named(command<&P::SelectModeField>("SelectModeField", kTypeUInt32,
                                         {kHandle, val(kTypeUInt32, "field_code"), val(kTypeUInt32, "SP"),
                                          val(kTypeUInt32, "PC"), val(kTypeUInt32, "value")})
                .id(5)),
      named(command<&P::SenseModeField>("SenseModeField", kTypeUInt32,
                                        {kHandle, val(kTypeUInt32, "field_code"), val(kTypeUInt32, "PC"),
                                         ptr(kTypeUInt32, "value")})
                .id(6)),
      named(command<&P::SetMPDefault>("SetMPDefault", kTypeUInt32,
                                      {val(kTypeUInt32, "sp"), val(kTypeUInt32, "unlock_diagnostics")})
                .id(8)),
      named(command<&P::TurnOffHitachiLA>("TurnOffHitachiLA", kTypeUInt32, {val(kTypeUInt16, "customer_id")}).id(7)),
  });
  // Nine rows carry the ids 0 to 8, each used once.
  static_assert(kTable.rows.size() == 9);
};

namespace {

// The page control of a script value; reported under the command's name when it is none.
bool pageControl(std::uint32_t value, const char* command, ModePageControl_e& pc) {
  // Page control is a two-bit field in the SCSI mode sense command, so 0 to 3 are its whole range.
  // A value of 4 is reported and `pc` keeps what the caller put there.
  if (value > 3) {
    PlugInBase::runLibraryCall([&] { fail("%s(): received invalid mode page control setting", command); });
    return false;
  }
  pc = static_cast<ModePageControl_e>(value);
  return true;
}

}  // namespace

TestBaseModePagePlugIn::TestBaseModePagePlugIn() : PlugInBase("TestBaseModePage", "", 0, 0) {
  // Each code under the name of its first row, over the tables in registration order.
  std::map<u32, const char*> byCode;
  // The walk stops at the MP_EOT_e row, so every registered table must end with one. try_emplace
  // keeps the first name seen for a code: if two rows share a code, the later name becomes neither
  // a constant nor a listed name.
  for (const mpField_s* t : MPTblRegistry::tables())
    for (const mpField_s* row = t; row->code != MP_EOT_e; ++row) byCode.try_emplace(row->code, row->name);
  // Iterating the map by key is what puts constants_ in ascending code order.
  for (const auto& [code, name] : byCode) {
    // The entry keeps the table's own name pointer, not a copy, so the registered tables must
    // outlive this plug-in; names_ makes its own strings.
    constants_.push_back(ConstantTableEntry{name, code});
    names_.emplace(name, code);
  }
}

TestBaseModePagePlugIn::~TestBaseModePagePlugIn() {
  names_.clear();
  stores_.deleteAll();
}

ePlugInError TestBaseModePagePlugIn::execute(const PlugInCallRecord& record) {
  return dispatch<Rows::kTable>(*this, record);
}

void TestBaseModePagePlugIn::initTypes(PlugInMediator*) {
  // The pointer leads into the vector's buffer. It stays valid because constants_ is filled in the
  // constructor and not touched again.
  registerConstants2(constants_.data(), static_cast<std::uint32_t>(constants_.size()));
}

void TestBaseModePagePlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

std::span<const GeneratedCommandTableEntry> TestBaseModePagePlugIn::commandRows() {
  return kCommandRows<Rows::kTable>;
}

std::uint32_t TestBaseModePagePlugIn::notify(std::uint32_t event) {
  // Only the stores belong to the scripts and go; the name index and the constants come from the
  // registered tables and stay.
  if (event == kEventClearAll) stores_.deleteAll();
  return PLUGIN_COMMAND_NOT_FOUND;
}

// `text` is itself the format and must hold exactly one %s for the command's name. The store comes
// back const, so commands using this lookup can read it but not alter it.
const CMPMetaStore* TestBaseModePagePlugIn::at(i32 handle, const char* text, const char* command) {
  const CMPMetaStore* store = stores_.get(handle);
  if (store == nullptr) runLibraryCall([&] { fail(text, command); });
  return store;
}

TestBaseModePagePlugIn::i32 TestBaseModePagePlugIn::MPMeta_create() {
  // The empty store takes its slot before it is filled, so a full table of four ends the command
  // without running the library.
  const i32 handle = stores_.insert(std::make_unique<CMPMetaStore>());
  if (handle < 0) return -1;
  CMPMetaStore& store = *stores_.get(handle);
  bool filled = false;
  try {
    filled = runLibraryCall([&] { return CreateMPMetaStore(store); });
  } catch (...) {
    // The script never learns this handle when an exception passes through, so without the erase
    // the slot would stay occupied until the clear-all event.
    stores_.erase(handle);
    throw;
  }
  if (filled) return handle;
  // A failure to fill gives back the slot and answers -1, the same as a full table.
  stores_.erase(handle);
  return -1;
}

void TestBaseModePagePlugIn::MPMeta_delete(i32 mp_meta_handle) { stores_.erase(mp_meta_handle); }

TestBaseModePagePlugIn::u32 TestBaseModePagePlugIn::MPMeta_isFieldSupported(i32 mp_meta_handle, u32 field_code) {
  const CMPMetaStore* store =
      at(mp_meta_handle, "%s() received invalid meta store handle", "MPMeta_isFieldSupported");
  if (store == nullptr) return 0;
  // An unsupported field and an invalid handle both answer 0; only the invalid handle also leaves
  // a report.
  return store->find(static_cast<mpFieldCode_e>(field_code)) != nullptr ? 1u : 0u;
}

void TestBaseModePagePlugIn::TellMeMPFieldCodes(Text search_string) {
  runLibraryCall([&] {
    // The map is keyed by name, so the list comes out sorted by name, not by code. The search is a
    // case-sensitive match anywhere in the name, and an absent search text lists them all.
    for (const auto& [name, code] : names_)
      if (!search_string.present || name.find(search_string.text) != std::string::npos)
        logp_notime("   %s", name.c_str());
  });
}

void TestBaseModePagePlugIn::TellMeMPMetaFieldCodes(i32 mp_meta_handle) {
  const CMPMetaStore* store =
      at(mp_meta_handle, "%s() received invalid meta store handle", "TellMeMPMetaFieldCodes");
  if (store == nullptr) return;
  // The walk steps by code: each turn asks the store for the field that follows the current one's
  // code, until it answers null.
  runLibraryCall([&] {
    for (const CMPField* f = store->first(); f != nullptr; f = store->next(f->code()))
      logp_notime("   %s", f->fieldPtr()->name);
  });
}

TestBaseModePagePlugIn::u32 TestBaseModePagePlugIn::SelectModeField(i32 mp_meta_handle, u32 field_code, u32 SP,
                                                                    u32 PC, u32 value) {
  ModePageControl_e pc{};
  // The page control is checked before the handle, so with both wrong only the page control is
  // reported.
  if (!pageControl(PC, "SelectModeField", pc)) return 0;
  const CMPMetaStore* store = at(mp_meta_handle, "%s: received invalid MPMeta handle", "SelectModeField");
  if (store == nullptr) return 0;
  const SP_e sp = SP != 0 ? SAVE_PAGES_YES_e : SAVE_PAGES_NO_e;
  // The leading :: reaches the library function; without it the name would mean this member, which
  // takes other arguments. The value goes first there, and DBD_YES_e and MS10_e are fixed rather
  // than offered to the script.
  return runLibraryCall([&] {
    return ::SelectModeField(value, static_cast<mpFieldCode_e>(field_code), *store, sp, pc, DBD_YES_e, MS10_e);
  }) ? 1u : 0u;
}

TestBaseModePagePlugIn::Result<TestBaseModePagePlugIn::u32> TestBaseModePagePlugIn::SenseModeField(
    i32 mp_meta_handle, u32 field_code, u32 PC, const Reference& value) {
  VarVariant* variable = value.bytes().data != nullptr ? value.variable() : nullptr;
  if (variable == nullptr) {
    runLibraryCall([] { fail("%s(): received NULL pointer", "SenseModeField"); });
    return PLUGIN_ERROR;
  }
  const CMPMetaStore* store = at(mp_meta_handle, "%s: received invalid MP Meta handle", "SenseModeField");
  // An invalid handle answers another code than the missing variable above, so the two failures
  // can be told apart.
  if (store == nullptr) return PLUGIN_COMMAND_NOT_EXECUTED;
  ModePageControl_e pc{};
  // A bad page control counts as a normal result of 0, and the script's variable keeps its old
  // value.
  if (!pageControl(PC, "SenseModeField", pc)) return 0u;
  ui32 read = 0;
  const bool ok = runLibraryCall(
      [&] { return ::SenseModeField(read, static_cast<mpFieldCode_e>(field_code), *store, pc, DBD_YES_e, MS10_e); });
  // From here on the variable is written even on failure: a failed sense leaves 0 in it and
  // answers 0, while a field that reads 0 answers 1.
  if (!ok) read = 0;
  if (const eVariantErrors e = variable->setUInt(read, value.index)) throw e;
  return ok ? 1u : 0u;
}

TestBaseModePagePlugIn::u32 TestBaseModePagePlugIn::SetMPDefault(u32 sp, u32 unlock_diagnostics) {
  // Any nonzero number counts as yes, for saving as for the diagnostics flag below.
  const SP_e save = sp != 0 ? SAVE_PAGES_YES_e : SAVE_PAGES_NO_e;
  return runLibraryCall([&] { return ::SetMPDefault(save, unlock_diagnostics != 0); }) ? 1u : 0u;
}

TestBaseModePagePlugIn::u32 TestBaseModePagePlugIn::TurnOffHitachiLA(std::uint16_t customer_id) {
  return runLibraryCall([&] { return ::TurnOffHitachiLA(customer_id); }) ? 1u : 0u;
}
