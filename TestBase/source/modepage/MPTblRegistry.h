// The process-wide list of the registered field tables. Tables register while
// static objects are built and leave at exit; the list exists only while at least
// one table is registered. Its order is the tables' fixed order (Common, C3, SUN,
// Hitachi RAID, HP, IBM, Dell, OEM2, OEM, EMC), whatever order the objects were
// built in; a table not among them follows in registration order.
#pragma once

#include <vector>

#include "TestBase/source/modepage/mpField.h"

class MPTblRegistry {
 public:
  static bool Create();
  static void Register(const mpField_s* table);
  static void Unregister(const mpField_s* table);
  // The label of the first row with the code and a label, over the tables in order;
  // `defaultName` when there is none.
  static const char* FindName(mpFieldCode_e code, const char* defaultName);

  static bool exists();
  static std::vector<const mpField_s*> tables();
};
