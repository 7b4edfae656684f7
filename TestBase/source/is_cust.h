// The customers a drive is built for, the Hitachi configurations, the firmware
// codebases (behaviour codes) and the drive maker's model table (the vendor
// setting "models").
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "TestBase/source/tbtypes.h"

struct NamedValue {
  std::string_view name;
  ui32 value;
};

// The customer constants in their order (two names for 39, 44, 98 and 110).
extern const std::array<NamedValue, 205> kCustomerConstants;
enum HitachiConfig_e { RAID_ONLY = 0, NON_RAID_ONLY = 1, HITACHI_FACTORY_ONLY = 2, HITACHI_500_ONLY = 3, ALL_HITACHI = 4 };
extern const std::array<NamedValue, 5> kHitachiConfigs;
extern const std::array<NamedValue, 14> kCodebaseConstants;

// The name of a customer number: 0-205 from the names table, 240 "CPF", any other
// "UNKNOWN".
std::string_view customerName(ui16 customer);
// The codebase of a behaviour code; "Unknown" for one without a name.
std::string_view codebaseName(int behaviourCode);

bool IsCustomerDG(ui16 customer);
bool IsCustomerIBM(ui16 customer);
bool IsCustomerEMC(ui16 customer);
bool IsCustomerEMCSym(ui16 customer);
bool IsCustomerEMCCommon(ui16 customer);
bool IsCustomerNetApp(ui16 customer);
bool IsCustomerHP(ui16 customer);
bool IsCustomerCompaq(ui16 customer);
bool IsCustomerCpqUniversal(ui16 customer);
// Only while the session's interface type is Fibre Channel.
bool IsCustomerHPUniversalFC(ui16 customer);
bool IsCustomerHPNed(ui16 customer);
bool IsCustomerCorpSysCenter(ui16 customer);
bool IsCustomerSun(ui16 customer);
bool IsCustomerYUB(ui16 customer);
// Another configuration is an explicit error and false.
bool isCustomerHitachi(ui16 customer, ui16 configuration = ALL_HITACHI);

// A row of the model table; the end row (no model starts with its empty prefix)
// has family -1, interface -1, codebase 0 and the label "Unknown".
struct ModelRow {
  std::string prefix;
  int familyIndex = -1;
  int interfaceCode = -1;
  int codebase = 0;
  std::string label = "Unknown";
};

// The first row of the vendor setting "models" whose prefix begins the model text
// (case-sensitive), else the end row.
ModelRow findModel(std::string_view model);
int modelFamilyIndex(std::string_view model);
int modelInterfaceCode(std::string_view model);
int modelCodebase(std::string_view model);
std::string modelFamilyLabel(std::string_view model);
