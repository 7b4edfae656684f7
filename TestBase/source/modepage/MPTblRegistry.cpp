/*
 * Keeps the list of field tables behind one mutex, which each public function takes for its whole
 * run. Registering creates the list when needed and inserts by fixed rank; unregistering the last
 * table drops the list again.
 */
#include "TestBase/source/modepage/MPTblRegistry.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

// The tables in their listing order. Their addresses are constants, usable before
// any table's own file has been initialised.
const mpField_s* const kTableOrder[] = {MPFldTbl_Common, MPFldTbl_C3,  MPFldTbl_SUN,  MPFldTbl_Hitachi_RAID,
                                        MPFldTbl_HP,     MPFldTbl_IBM, MPFldTbl_Dell, MPFldTbl_OEM2,
                                        MPFldTbl_OEM,    MPFldTbl_EMC};

// The position in kTableOrder, from 0 for Common to 9 for EMC. A table not found there gets 10,
// which sorts it behind the listed ones.
std::size_t rank(const mpField_s* table) {
  return static_cast<std::size_t>(std::find(std::begin(kTableOrder), std::end(kTableOrder), table) -
                                  std::begin(kTableOrder));
}

// Built on first use, so that it outlives every registrar; the lock covers tables
// registered while another thread reads the list.
struct Process {
  std::mutex lock;
  std::optional<std::vector<const mpField_s*>> list;
};

Process& process() {
  static Process p;
  return p;
}

// The caller must hold the lock. Register calls this and not Create(), because locking a
// std::mutex again on the same thread is undefined.
bool createLocked(Process& p) {
  if (p.list) return true;
  try {
    p.list.emplace();
    return true;
  } catch (const std::exception&) {
    fail("Error allocating list for mpField_s tables");
    testCodeTrace("MPTblRegistry::Create()");
    return false;
  }
}

}  // namespace

bool MPTblRegistry::Create() {
  Process& p = process();
  std::lock_guard lock(p.lock);
  return createLocked(p);
}

void MPTblRegistry::Register(const mpField_s* table) {
  constexpr const char* kName = "MPTblRegistry::Register()";
  if (table == nullptr) {
    fail("Attempted add of NULL table pointer");
    testCodeTrace(kName);
    return;
  }
  Process& p = process();
  std::lock_guard lock(p.lock);
  if (!createLocked(p)) {
    testCodeTrace(kName);
    return;
  }
  try {
    const std::size_t r = rank(table);
    // Inserts before the first table of higher rank, so equal ranks keep their order of arrival.
    // With SUN (2) and OEM (8) listed, HP (4) goes between them.
    const auto at = std::find_if(p.list->begin(), p.list->end(), [&](const mpField_s* t) { return rank(t) > r; });
    p.list->insert(at, table);
  } catch (const std::exception&) {
    fail("Error adding table");
    testCodeTrace(kName);
  }
}

void MPTblRegistry::Unregister(const mpField_s* table) {
  constexpr const char* kName = "MPTblRegistry::Unregister()";
  if (table == nullptr) {
    fail("Attempted to remove NULL table from registry");
    testCodeTrace(kName);
    return;
  }
  Process& p = process();
  std::lock_guard lock(p.lock);
  if (!p.list) {
    fail("Unable to remove table from empty registry");
    testCodeTrace(kName);
    return;
  }
  // Removes one entry; a table that is not listed is passed over without a report.
  const auto at = std::find(p.list->begin(), p.list->end(), table);
  if (at != p.list->end()) p.list->erase(at);
  if (p.list->empty()) p.list.reset();
}

const char* MPTblRegistry::FindName(mpFieldCode_e code, const char* defaultName) {
  Process& p = process();
  std::lock_guard lock(p.lock);
  // No list gives the default silently, while a search that finds nothing also leaves a trace
  // line.
  if (!p.list) return defaultName;
  // Each table must end in an MP_EOT_e row, the sole stop of the inner loop. The label returned is
  // the table's own string, not a copy.
  for (const mpField_s* table : *p.list)
    for (const mpField_s* row = table; row->code != MP_EOT_e; ++row)
      if (row->code == code && row->label != nullptr) return row->label;
  testCodeTrace("MPTblRegistry::FindName()");
  return defaultName;
}

bool MPTblRegistry::exists() {
  Process& p = process();
  std::lock_guard lock(p.lock);
  return p.list.has_value();
}

std::vector<const mpField_s*> MPTblRegistry::tables() {
  Process& p = process();
  std::lock_guard lock(p.lock);
  // Returns a copy, so the caller can walk it without the lock while tables come and go.
  return p.list ? *p.list : std::vector<const mpField_s*>{};
}
