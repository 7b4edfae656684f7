// The "TestBaseModePage" plug-in: mode-page fields by name. Scripts hold meta
// stores (TestBase/source/modepage/CMPMetaStore.h) by handle, a slot index of 4,
// sense and select single fields by code, and see every field code of the
// registered tables as a constant under its enumerator name.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/HandleTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/Reference.h"
#include "TestBase/source/modepage/CMPMetaStore.h"

class TestBaseModePagePlugIn : public PlugInBase {
 public:
  template <class T>
  using Result = CommandTable::Result<T>;
  using i32 = std::int32_t;
  using u32 = std::uint32_t;

  TestBaseModePagePlugIn();
  ~TestBaseModePagePlugIn() override;

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initTypes(PlugInMediator* mediator) override;
  void initCommands() override;
  std::uint32_t notify(std::uint32_t event) override;

  static std::span<const GeneratedCommandTableEntry> commandRows();

  i32 MPMeta_create();
  void MPMeta_delete(i32 mp_meta_handle);
  u32 MPMeta_isFieldSupported(i32 mp_meta_handle, u32 field_code);
  void TellMeMPFieldCodes(CommandTable::Text search_string);
  void TellMeMPMetaFieldCodes(i32 mp_meta_handle);
  u32 SelectModeField(i32 mp_meta_handle, u32 field_code, u32 SP, u32 PC, u32 value);
  Result<u32> SenseModeField(i32 mp_meta_handle, u32 field_code, u32 PC, const Reference& value);
  u32 SetMPDefault(u32 sp, u32 unlock_diagnostics);
  u32 TurnOffHitachiLA(std::uint16_t customer_id);

 private:
  struct Rows;
  // The store of the handle; null after `fail` of the text with the command's name.
  const CMPMetaStore* at(i32 handle, const char* text, const char* command);

  HandleTable<CMPMetaStore> stores_{4};
  std::map<std::string, u32> names_;              // enumerator name to field code
  std::vector<ConstantTableEntry> constants_;     // in ascending code order
};
