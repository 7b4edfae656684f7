// The IBM_CHG_DEF_START section: the key, the CDB bytes and the configurations.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/Pf/PfSections.h"
#include "TestBase/source/vermin.h"
#include "engine/terminate_exception.h"

// Fills pf.ibmChgDef from a key block, a block of two CDB bytes, and then a run of configurations
// up to IBM_CHG_DEF_END. readIBMChgDef drives the section; for a line with the configuration
// prefix it calls readConfig, which takes the four parameters from that line through configParms
// and then calls readField once per entry of kConfigFields. The key and CDB blocks may span lines
// and need a blank or '*' line after them, while a configuration field takes exactly one data
// line. A failed read returns false at once and leaves in pf what was stored so far.
ZKV_VERMIN_RECORD();

namespace ParamFile_n {

namespace {

constexpr ui32 kMaxFieldBytes = 128;
constexpr const char* kConfigPrefix = "DP_VS1_VS2_VS3_";

struct FieldSpec {
  ChgDefFieldType_e type;
  ui32 bytes;
};

// The fields of a configuration, in file order.
constexpr FieldSpec kConfigFields[] = {
    {CHGDEF_CAPACITY_e, 4},
    {CHGDEF_INQ_STD_PRODUCT_ID_e, 16},
    {CHGDEF_INQ_STD_BYTE56_e, 1},
    {CHGDEF_INQ_STD_IBM_FRU_e, 12},
    {CHGDEF_INQ_STD_EC_LEVEL_e, 10},
    {CHGDEF_INQ_STD_IBM_PN_e, 12},
    {CHGDEF_INQ_VPD3_LID_e, 4},
    {CHGDEF_INQ_VPDC7_CAP_e, 4},
    {CHGDEF_INQ_VPDC7_LED_e, 3},
    {CHGDEF_INQ_VPDC7_CCIN_e, 4},
    {CHGDEF_INQ_VPDC8_TOTAL_BLOCKS_e, 4},
    {CHGDEF_MP19_MIN_XFER_PER_e, 4},
    {CHGDEF_BLOCK_SIZE_e, 2},
};

bool readField(std::FILE* file, PfLine_s& line, CChgDefConfig& config, const FieldSpec& spec) {
  const char* name = chgDefFieldName(spec.type);
  if (spec.bytes > kMaxFieldBytes) {
    fail("IBM Change Def Field \"%s\" larger than max", name);
    logp_notime("+++ Max   =%d", static_cast<int>(kMaxFieldBytes));
    logp_notime("+++ Actual=%d", static_cast<int>(spec.bytes));
    testCodeTrace("readField");
    return false;
  }
  if (!nextDataLine(file, line)) {
    atEnd(line, [] {
      fail("Error reading parameter file");
      logp_notime("+++ Unexpected EOF reading DP_VS1_VS2_VS3 section");
    });
    testCodeTrace("readField");
    return false;
  }
  ui8 buffer[kMaxFieldBytes];
  ui32 count = 0;
  // spec.bytes is the capacity, so a surplus byte fails here and a missing one in the check below.
  // For the two-byte CHGDEF_BLOCK_SIZE_e, "02 00" passes, "02 00 00" fails here, and "02" gives
  // count 1 and fails below.
  if (!readHexLine(line, buffer, spec.bytes, count)) {
    logp_notime("+++ Was reading IBM Change Def DP_VS1_VS2_VS3 section");
    testCodeTrace("readField");
    return false;
  }
  if (count < spec.bytes) {
    fail("Not enough DP_VS1_VS2_VS3 hex bytes for field %s", name);
    testCodeTrace("readField");
    return false;
  }
  try {
    config.addField(CChgDefField(spec.type, CBufferAccessMem(count, buffer, ACCESS_READ_ONLY_e)));
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error adding IBM Change Def config field");
    testCodeTrace("readField");
    return false;
  } catch (const PVNIntern::terminate_exception&) {
    // Rethrown here because the catch (...) below would turn it into an ordinary failed read.
    throw;
} catch (...) {
    fail("Error adding IBM Change Def config field");
    testCodeTrace("readField");
    return false;
  }
  return true;
}

// "DP_VS1_VS2_VS3_" and four hex numbers, each one character after the last.
ChgDefParms_s configParms(const PfLine_s& line) {
  ui8 values[4] = {};
  const char* p = line.text + std::strlen(kConfigPrefix);
  // For "DP_VS1_VS2_VS3_0A_1" the loop reads 0x0A, steps over the '_', reads 1 and then stands on
  // the terminator, where strtoul gives 0 for the last two values.
  for (ui8& value : values) {
    char* end = nullptr;
    value = static_cast<ui8>(std::strtoul(p, &end, 16));
    p = end;
    if (*p != '\0') ++p;
  }
  return ChgDefParms_s(values[0], values[1], values[2], values[3]);
}

bool readConfig(std::FILE* file, PfLine_s& line, ChgDefIBM_s& set) {
  try {
    // The new configuration goes into the set first and its fields are added in place through
    // back(), so a field that fails leaves it there partly filled.
    set.configs.emplace_back(configParms(line));
  } catch (const std::bad_alloc&) {
    fail("Memory allocaiton error adding IBM Change Def config");
    testCodeTrace("readConfig");
    return false;
  } catch (const PVNIntern::terminate_exception&) {
    throw;
} catch (...) {
    fail("Error adding IBM Change Def config");
    testCodeTrace("readConfig");
    return false;
  }
  for (const FieldSpec& spec : kConfigFields)
    if (!readField(file, line, set.configs.back(), spec)) return false;
  return true;
}

}  // namespace

bool readIBMChgDef(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  ChgDefIBM_s& set = pf.ibmChgDef;
  try {
    set = ChgDefIBM_s();
  } catch (const PVNIntern::terminate_exception&) {
    throw;
} catch (...) {
    fail("Error clearing ChgDefIBM_s");
    testCodeTrace("ParamFile_n::readIBMChgDef");
  }
  ui8 key[7];
  ui32 count = 0;
  {
    // The flag covers the key lines only; it is cleared before the CDB bytes are read, so later
    // messages show their line text.
    SecretLines secret(line);
    if (!nextDataLine(file, line))
      return atEnd(line, [] {
        fail("Unexpected EOF parsing IBM_CHG_DEF section");
        logp_notime("+++ Was looking for password / key");
      });
    if (!readHexBlock(file, line, key, sizeof key, count)) {
      if (!line.tooLong) logp_notime("+++ Was reading IBM Change Def Password / Key");
      return false;
    }
    if (count < 3) {
      fail("IBM Change Def password must be at least 3 bytes in length");
      logPosition(line);
      return false;
    }
  }
  try {
    // Three bytes make a key, four to seven a password; fewer were refused above and more do not
    // fit the array.
    set.key = CChgDefField(count == 3 ? CHGDEF_KEY_e : CHGDEF_PASSWORD_e,
                           CBufferAccessMem(count, key, ACCESS_READ_ONLY_e));
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error copying IBM Change Def password");
    return false;
  }
  ui8 cdb[2];
  // readHexBlock appends at count, so the count left from the key would already exceed the two
  // bytes of cdb.
  count = 0;
  if (!nextDataLine(file, line))
    return atEnd(line, [] { fail("Unexpected EOF looking for IBM Change Def CDB bytes 3 and 4"); });
  if (!readHexBlock(file, line, cdb, sizeof cdb, count)) {
    if (!line.tooLong) logp_notime("+++ Was reading IBM Change Def CDB bytes 3 and 4");
    return false;
  }
  if (count != 2) {
    fail("Expected 2 bytes reading IBM Change Def CDB byts 3 and 4");
    logPosition(line);
    return false;
  }
  set.cdbByte3 = cdb[0];
  set.cdbByte4 = cdb[1];
  for (;;) {
    if (!nextDataLine(file, line))
      return atEnd(line, [] {
        fail("Error reading parameter file");
        logp_notime("+++ Unexpected EOF reading IBM Change Def section");
      });
    if (startsWith(line, kConfigPrefix)) {
      if (!readConfig(file, line, set)) return false;
    } else if (startsWith(line, "IBM_CHG_DEF_END")) {
      // Moves past the end keyword so that the driver resumes on a line of its own.
      if (!readLine(file, line)) return atEnd(line, [] { fail("Error after %s", "IBM_CHG_DEF_END"); });
      return true;
    } else {
      fail("Unrecognized input reading parameter file");
      logPosition(line);
      return false;
    }
  }
}

}  // namespace ParamFile_n
