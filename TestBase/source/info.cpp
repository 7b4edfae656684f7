/*
 * Judges how the last command ended, from PVN's status fields and the sense bytes in "S". The
 * match forms compare sense bytes, the exp forms first ask for CHECK CONDITION, and the verify
 * forms add a log report when the check fails. They read the state as the last command left it, so
 * they have to run before the next one. The struct and the plain-argument overloads lead to the
 * same checks.
 */
#include "TestBase/source/info.h"

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/logFunc.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

ui8 senseByte(ui32 at) { return get_byte("S", at); }

// The bit's value for clear (0), set (`bit`) and don't care (-1); another value is
// reported with the texts of its enumeration and gives 0.
int convert(int value, int set, const char* what, const char* trace) {
  switch (value) {
    case 0:
      return 0;
    case 1:
      return set;
    case 2:
      return -1;
    default:
      fail("Invalid setting for %s", what);
      testCodeTrace(trace);
      return 0;
  }
}

void printValue(int value) {
  if (value < 0)
    logn("XX");
  else
    logn("0x%x", static_cast<unsigned>(value));
}

// The given values against the bytes, each only as far as the additional sense
// length reaches.
bool matchSense(int key, int code, int qual, int fru) {
  // Byte 7 counts the bytes after itself, so bytes 12, 13 and 14 need a length of at least 5, 6
  // and 7. A wanted value beyond that length is a mismatch: with length 5 the ASC is compared, but
  // an expected ASCQ fails.
  const ui8 length = senseByte(7);
  if ((code >= 0 && length <= 4) || (qual >= 0 && length <= 5) || (fru >= 0 && length <= 6)) return false;
  // The upper bits of byte 2 hold flags such as ILI, so only the low four are the key.
  if (key >= 0 && (senseByte(2) & 0x0F) != key) return false;
  if (code >= 0 && senseByte(12) != code) return false;
  if (qual >= 0 && senseByte(13) != qual) return false;
  return fru < 0 || senseByte(14) == fru;
}

}  // namespace

int enumToValue(BPVFPV_SKSV_e sksv) {
  return convert(sksv, 0x80, "SKSV", "enumToValue(BPVFPV_SKSV_e const sksv)");
}
int enumToValue(BPVFPV_CD_e cd) { return convert(cd, 0x40, "C/D", "enumToValue(BPVFPV_CD_e const c_d)"); }
int enumToValue(BPVFPV_BPV_e bpv) { return convert(bpv, 0x08, "BPV", "enumToValue(BPVFPV_BPV_e const bpv)"); }
int enumToInt(BPVFPV_SKSV_e sksv) { return convert(sksv, 1, "SKSV", "enumToInt(BPVFPV_SKSV_e const sksv)"); }
int enumToInt(BPVFPV_CD_e cd) { return convert(cd, 1, "C/D", "enumToInt(BPVFPV_CD_e const c_d)"); }
int enumToInt(BPVFPV_BPV_e bpv) { return convert(bpv, 1, "BPV", "enumToInt(BPVFPV_BPV_e const bpv)"); }

bool isStatus(ui8 status) {
  return get_f_status("IE") == 0 && get_f_status("TE") == status && get_f_status("IO") == 0;
}

bool commandOk() { return isStatus(0); }

bool matchKCQ(int key, int code, int qual) { return matchSense(key, code, qual, -1); }
bool matchKCQF(int key, int code, int qual, int fru) { return matchSense(key, code, qual, fru); }
bool matchKCQF(const KCQF_s& e) { return matchKCQF(e.key, e.code, e.qual, e.fru); }
// With the status asked first, sense bytes left in "S" by an earlier command cannot pass for the
// result of one that ended well.
bool expKCQ(int key, int code, int qual) { return isStatus(2) && matchKCQ(key, code, qual); }
bool expKCQF(int key, int code, int qual, int fru) { return isStatus(2) && matchKCQF(key, code, qual, fru); }
bool expKCQF(const KCQF_s& e) { return expKCQF(e.key, e.code, e.qual, e.fru); }

bool matchBPVFPV(BPVFPV_SKSV_e sksv, BPVFPV_CD_e cd, BPVFPV_BPV_e bpv, int bitPtr, int fieldPtr) {
  // The flag byte 15 needs a length of 8, and the field pointer in bytes 16 and 17 a length of 10.
  const ui8 length = senseByte(7);
  if (sksv != SKSV_DONT_CARE_e && length <= 7) return false;
  if ((cd != CD_DONT_CARE_e || bpv != BPV_DONT_CARE_e || bitPtr >= 0) && length < 8) return false;
  if (fieldPtr >= 0 && length < 10) return false;
  const ui8 flags = senseByte(15);
  const int bits[] = {enumToValue(sksv), enumToValue(cd), enumToValue(bpv)};
  // Same order as bits. The expected values stand at their own bit positions, so flags of C8h
  // against C/D set compare as C8h & 40h = 40h.
  const int masks[] = {0x80, 0x40, 0x08};
  for (int i = 0; i < 3; ++i)
    if (bits[i] >= 0 && (flags & masks[i]) != bits[i]) return false;
  // Only three bits are compared, so an expected pointer above 7 never matches.
  if (bitPtr >= 0 && (flags & 0x07) != bitPtr) return false;
  return fieldPtr < 0 || get_int("S", 16) == fieldPtr;
}

bool matchBPVFPV(const BPVFPV_s& e) { return matchBPVFPV(e.sksv, e.cd, e.bpv, e.bitPtr, e.fieldPtr); }

void printKCQ(int key, int code, int qual) {
  printValue(key);
  logn("/");
  printValue(code);
  logn("/");
  printValue(qual);
}

void printKCQF(int key, int code, int qual, int fru) {
  printKCQ(key, code, qual);
  logn("/");
  printValue(fru);
}

void printKCQF(const KCQF_s& e) { printKCQF(e.key, e.code, e.qual, e.fru); }

void printBPVFPV(const BPVFPV_s& e) {
  logp_notime("SKSV:          %d", enumToInt(e.sksv));
  logp_notime("C/D:           %d", enumToInt(e.cd));
  logp_notime("BPV:           %d", enumToInt(e.bpv));
  logp_notime("Bit Pointer:   %d", e.bitPtr);
  logp_notime("Field Pointer: %d", e.fieldPtr);
  logn("\n 3 bytes (don't cares shown here as 0's): ");
  int flags = 0;
  // A don't care is -1, all ones in binary, and would set every flag if it were merged in. SKSV
  // and C/D set with field pointer 102h and the rest don't care print as c0 01 02.
  for (const int bit : {enumToValue(e.sksv), enumToValue(e.cd), enumToValue(e.bpv)})
    if (bit > 0) flags |= bit;
  const int bitPtr = e.bitPtr < 0 ? 0 : e.bitPtr & 0xFF;
  const int fieldPtr = e.fieldPtr < 0 ? 0 : e.fieldPtr;
  logn("%.2x %.2x %.2x", flags | bitPtr, (fieldPtr >> 8) & 0xFF, fieldPtr & 0xFF);
}

namespace {

// The report of a failed sense-code check, after the expected values.
void reportInstead() {
  if (commandOk()) {
    logn(", GOOD status returned instead");
  } else {
    logn(", Following error occurred instead");
    logError();
  }
}

}  // namespace

bool verifyKCQ(int key, int code, int qual, const char* message) {
  if (expKCQ(key, code, qual)) return true;
  fail("%s", message != nullptr ? message : "");
  logp_notime("   Expect: ");
  printKCQ(key, code, qual);
  reportInstead();
  return false;
}

bool verifyKCQF(int key, int code, int qual, int fru, const char* message) {
  if (expKCQF(key, code, qual, fru)) return true;
  fail("%s", message != nullptr ? message : "");
  logp_notime("   Expect: ");
  printKCQF(key, code, qual, fru);
  reportInstead();
  return false;
}

bool verifyKCQF(const KCQF_s& e, const char* message) { return verifyKCQF(e.key, e.code, e.qual, e.fru, message); }

bool verifyBPVFPV(const BPVFPV_s& e, const char* message) {
  // Unlike the KCQ forms, this does not ask for CHECK CONDITION first, so the caller has to know
  // that "S" is current.
  if (matchBPVFPV(e)) return true;
  fail("%s", message != nullptr ? message : "");
  logp_notime("   Expected SKSV data: ");
  printBPVFPV(e);
  logp_notime("   Following sense data occurred instead:");
  logReqSenseData();
  return false;
}

bool verifyBPVFPV(BPVFPV_SKSV_e sksv, BPVFPV_CD_e cd, BPVFPV_BPV_e bpv, int bitPtr, int fieldPtr,
                  const char* message) {
  // Positional: bitPtr and fieldPtr are both int, so swapping them in BPVFPV_s would still
  // compile.
  return verifyBPVFPV(BPVFPV_s{sksv, cd, bpv, bitPtr, fieldPtr}, message);
}
