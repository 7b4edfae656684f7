/*
 * Fills a meta store by adding rows of field tables to it. CreateMPMetaStore() adds the common
 * rows, then single rows that depend on C3h capabilities, then the tables of the customer family,
 * and stops at the first failure. Nothing here takes back fields that were added before a failure,
 * so a false result can leave the store partly filled. The table walks end at a row whose code is
 * MP_EOT_e.
 */
#include "TestBase/source/modepage/CreateMPMetaStore.h"

#include <exception>
#include <array>
#include <new>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/cVpdC3.h"
#include "TestBase/source/is_cust.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

bool AddC3DependentMPFieldsWrapped(CMPMetaStore& meta) {
  const cVpdC3 c3;
  // A capability the drive lacks counts as success: the left side of its || is true and the lookup
  // is skipped.
  const bool ok = (!c3.c3_TARSupport() || FindAndAddField(MP0_TAR_e, MPFldTbl_C3, meta)) &&
                  (!c3.c3_ProgCmdAging() || FindAndAddField(MPA_CMD_AGING_THRESHOLD_e, MPFldTbl_C3, meta));
  if (!ok) testCodeTrace("AddC3DependentMPFieldsWrapped()");
  return ok;
}

// A customer family: the tables it adds, in order, and what a failure says.
struct Family {
  std::array<const mpField_s*, 3> tables;  // null after the last
  const char* failure;
};

// The first test that matches wins, so the order matters for an id that more than one test would
// accept. Id 138, for example, gets the Dell set only if IsCustomerEMCSym() has not taken it. An
// id that no test accepts gets the two OEM tables.
Family familyOf(ui16 c) {
  if (IsCustomerEMCSym(c)) return {{MPFldTbl_EMC}, "+++ Was trying to add EMC unique mode fields"};
  if (c == 138 || c == 172)
    return {{MPFldTbl_OEM, MPFldTbl_OEM2, MPFldTbl_Dell}, "+++ Was trying to add Dell mode fields"};
  if (IsCustomerDG(c)) return {{MPFldTbl_OEM}, "+++ Was trying to add Clariion (DG) unique mode fields"};
  if (IsCustomerIBM(c)) return {{MPFldTbl_IBM}, "+++ Was trying to add IBM unique mode fields"};
  if (IsCustomerHP(c)) return {{MPFldTbl_OEM, MPFldTbl_OEM2, MPFldTbl_HP}, "+++ Was trying to add HP mode fields"};
  if (isCustomerHitachi(c, RAID_ONLY))
    return {{MPFldTbl_OEM, MPFldTbl_OEM2, MPFldTbl_Hitachi_RAID}, "+++ Was trying to add Hitachi RAID mode fields"};
  if (IsCustomerSun(c)) return {{MPFldTbl_OEM, MPFldTbl_OEM2, MPFldTbl_SUN}, "+++ Was trying to add Sun mode fields"};
  return {{MPFldTbl_OEM, MPFldTbl_OEM2}, "+++ Was trying to add OEM mode fields"};
}

bool AddCustomerSpecificFieldsWrapped(CMPMetaStore& meta) {
  const cVpdC3 c3;
  const Family family = familyOf(c3.c3_CustomerId());
  // Entries that a family leaves out of its initializer are null and are skipped; the default OEM
  // family, for instance, has no third table.
  for (const mpField_s* table : family.tables)
    if (table != nullptr && !AddMPFields(table, meta)) {
      logp_notime("%s", family.failure);
      testCodeTrace("AddCustomerSpecificFieldsWrapped(CMPMetaStore &meta)");
      return false;
    }
  return true;
}

// Runs `body`, reporting an exception as a failure under `name`.
template <class Body>
bool guarded(const char* name, Body body) {
  // Starts false so that an exception counts as a failure and still reaches the trace below. The
  // bad_alloc handler has to come first, since the std::exception one would catch it too. Anything
  // not derived from std::exception passes through to the caller.
  bool ok = false;
  try {
    ok = body();
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error");
  } catch (const std::exception&) {
    fail("Received unexpected exception");
  }
  if (!ok) testCodeTrace(name);
  return ok;
}

}  // namespace

bool AddMPFields(const mpField_s fields[], CMPMetaStore& meta) {
  // The table must not be null and must contain an MP_EOT_e row, or the loop would run past its
  // end. A table that starts with that row adds nothing and succeeds.
  for (const mpField_s* row = fields; row->code != MP_EOT_e; ++row)
    if (!meta.add(CMPField(row))) {
      testCodeTrace("AddMPFields(mpField_s const fields[], CMPMetaStore const &meta)");
      return false;
    }
  return true;
}

bool FindAndAddField(mpFieldCode_e code, const mpField_s fields[], CMPMetaStore& meta) {
  for (const mpField_s* row = fields; row->code != MP_EOT_e; ++row)
    if (row->code == code) {
      // The first row with the code settles the result; later rows are not tried when the store
      // refuses it.
      if (meta.add(CMPField(row))) return true;
      testCodeTrace("FindAndAddField()");
      return false;
    }
  fail("%s: Field '%s' not found in MPFldTbl_C3[].", "FindAndAddField()", MPFieldName(meta, code));
  return false;
}

bool AddC3DependentMPFields(CMPMetaStore& meta) {
  return guarded("AddC3DependentMPFields()", [&] { return AddC3DependentMPFieldsWrapped(meta); });
}

bool AddCustomerSpecificFields(CMPMetaStore& meta) {
  return guarded("AddCustomerSpecificFields(CMPMetaStore &meta)", [&] { return AddCustomerSpecificFieldsWrapped(meta); });
}

bool CreateMPMetaStore(CMPMetaStore& meta) {
  if (AddMPFields(MPFldTbl_Common, meta) && AddC3DependentMPFields(meta) && AddCustomerSpecificFields(meta))
    return true;
  testCodeTrace("CreateMPMetaStore(CMPMetaStore &meta)");
  return false;
}
