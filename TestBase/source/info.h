// Whether the last command ended as a test expects: its status, and the sense key,
// ASC, ASCQ and FRU code, or the sense-key-specific bits and pointers, of the fixed
// format sense data in the sense buffer "S". A negative value (don't care enum
// value 2 for the three bits) matches anything. The verify forms report what was
// expected and what happened when the check fails.
#pragma once

#include "TestBase/source/tbtypes.h"

struct KCQF_s {
  int key = -1;
  int code = -1;
  int qual = -1;
  int fru = -1;
};

enum BPVFPV_SKSV_e { SKSV_CLEAR_e = 0, SKSV_SET_e = 1, SKSV_DONT_CARE_e = 2 };
enum BPVFPV_CD_e { CD_CLEAR_e = 0, CD_SET_e = 1, CD_DONT_CARE_e = 2 };
enum BPVFPV_BPV_e { BPV_CLEAR_e = 0, BPV_SET_e = 1, BPV_DONT_CARE_e = 2 };

struct BPVFPV_s {
  BPVFPV_SKSV_e sksv = SKSV_DONT_CARE_e;
  BPVFPV_CD_e cd = CD_DONT_CARE_e;
  BPVFPV_BPV_e bpv = BPV_DONT_CARE_e;
  int bitPtr = -1;
  int fieldPtr = -1;
};

// PVN's "IE" and "IO" are 0 and "TE" is the status.
bool isStatus(ui8 status);
bool commandOk();

bool matchKCQ(int key, int code, int qual);
bool matchKCQF(int key, int code, int qual, int fru);
bool matchKCQF(const KCQF_s& expected);
// CHECK CONDITION with matching sense data.
bool expKCQ(int key, int code, int qual);
bool expKCQF(int key, int code, int qual, int fru);
bool expKCQF(const KCQF_s& expected);
// The sense-key-specific bytes match; the status is not looked at.
bool matchBPVFPV(BPVFPV_SKSV_e sksv, BPVFPV_CD_e cd, BPVFPV_BPV_e bpv, int bitPtr, int fieldPtr);
bool matchBPVFPV(const BPVFPV_s& expected);

bool verifyKCQ(int key, int code, int qual, const char* message);
bool verifyKCQF(int key, int code, int qual, int fru, const char* message);
bool verifyKCQF(const KCQF_s& expected, const char* message);
bool verifyBPVFPV(BPVFPV_SKSV_e sksv, BPVFPV_CD_e cd, BPVFPV_BPV_e bpv, int bitPtr, int fieldPtr,
                  const char* message);
bool verifyBPVFPV(const BPVFPV_s& expected, const char* message);

void printKCQ(int key, int code, int qual);
void printKCQF(int key, int code, int qual, int fru);
void printKCQF(const KCQF_s& expected);
void printBPVFPV(const BPVFPV_s& expected);

// Clear 0, set the bit's value (80h, 40h, 08h), don't care -1; enumToInt gives 0, 1
// and -1. Another value is reported and gives 0.
int enumToValue(BPVFPV_SKSV_e sksv);
int enumToValue(BPVFPV_CD_e cd);
int enumToValue(BPVFPV_BPV_e bpv);
int enumToInt(BPVFPV_SKSV_e sksv);
int enumToInt(BPVFPV_CD_e cd);
int enumToInt(BPVFPV_BPV_e bpv);
