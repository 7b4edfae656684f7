// The "TestBaseIsCust" plug-in: the customer predicates of the TestBase library
// (TestBase/source/is_cust.h) for scripts, the Hitachi configuration, customer and
// codebase constants, and their listings in the test log.
#pragma once

#include <cstdint>
#include <span>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"

class VirtualMachineStack;

class TestBaseIsCustPlugIn : public PlugInBase {
 public:
  using u16 = std::uint16_t;

  TestBaseIsCustPlugIn();
  ~TestBaseIsCustPlugIn() override;

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initTypes(PlugInMediator* mediator) override;
  void initCommands() override;
  // IsCustomerHitachi without its configuration: ALL_HITACHI.
  void pushOmitted(const CommandTable::Parameter& omitted, VirtualMachineStack& stack);

  static std::span<const GeneratedCommandTableEntry> commandRows();

  template <bool (*Predicate)(std::uint16_t)>
  u16 is(u16 customer_id);
  u16 IsCustomerHitachi(u16 customer_id, u16 customer_config);
  u16 TellMeCustomers();
  u16 TellMeHitachiConfigs();
  u16 TellMeCodeBases();

 private:
  struct Rows;
};
