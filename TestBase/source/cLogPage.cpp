/*
 * Copies one log page out of a PVN buffer and finds its parameters by code. getFromBuf fills data_
 * and length_, which the other methods read, so it comes first; until then the length is 0 and
 * every lookup fails. get and get64 turn a parameter name into a code and length through the
 * customer's tables, and scan walks the page for that code.
 */
#include "TestBase/source/cLogPage.h"

#include <algorithm>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

void LogPageC::getFromBuf(const char* buffer, ui8 offset) {
  // The length byte does not count the 4 header bytes: 0x20 means 36 bytes in all, while 0xFF
  // would mean 259 and is cut to 258.
  length_ = static_cast<ui16>(std::min<ui32>(get_byte(buffer, offset) + 4u, kMaxBytes));
  // get_obb_block takes no buffer name, so the buffer is selected first.
  setfill_buf(buffer);
  get_obb_block(0, length_, data_.data());
}

ui64 LogPageC::scan(ui16 code, ui32 bytes) const {
  // The marker has the width asked for, so get can still compare it after narrowing to 32 bits.
  const ui64 none = bytes == 8 ? ~ui64{0} : 0xFFFFFFFFu;
  // Each parameter: its code, control byte, length byte, then the value; any
  // length steps to the next.
  for (ui32 at = 4; at + 4 <= length_; at += 4u + data_[at + 3]) {
    // With a length byte of 4, a parameter at 4 is followed by the next one at 12.
    if ((data_[at] << 8 | data_[at + 1]) != code) continue;
    // A value shorter than asked for is not read on into the next parameter.
    if (data_[at + 3] < bytes || at + 4 + bytes > length_) return none;
    ui64 value = 0;
    for (ui32 i = 0; i < bytes; ++i) value = value << 8 | data_[at + 4 + i];
    return value;
  }
  return none;
}

bool LogPageC::get(LogParm_e parm, ui32& value) const {
  value = 0;
  const LogParmInfo_s* row = LPMgr(custId_).fieldFind(parm, pageCode());
  if (row == nullptr) {
    logp("   --> %s", "LogPageC::get(LogParm_e log_parm, ui32 &value)");
    return false;
  }
  if (row->length != 4) return false;
  value = static_cast<ui32>(scan(row->code, 4));
  return value != 0xFFFFFFFFu;
}

bool LogPageC::get64(LogParm_e parm, ui64& value) const {
  value = 0;
  const LogParmInfo_s* row = LPMgr(custId_).fieldFind(parm, pageCode());
  if (row == nullptr) {
    logp("   --> %s", "LogPageC::get64(LogParm_e log_parm, ui64 &value) const");
    return false;
  }
  bool scanned = false;
  // Rows of one parm must be adjacent and followed by a row with another parm, which ends the
  // walk. The last 8-byte row decides the result.
  for (; row->parm == parm; ++row) {
    if (row->length != 8) continue;
    value = scan(row->code, 8);
    scanned = true;
  }
  return scanned && value != ~ui64{0};
}

void LogPageC::printLogParm(short indent) const {
  for (const LogParmInfo_s* row : LPMgr(custId_).rowsOf(pageCode())) {
    if (row->length == 4) {
      ui32 value = 0;
      if (!get(row->parm, value)) continue;
      logIndent(indent);
      logn("%s = %#x", row->text, value);
    } else if (row->length == 8) {
      ui64 value = 0;
      if (!get64(row->parm, value)) continue;
      logIndent(indent);
      logn("%s = %#llx", row->text, static_cast<unsigned long long>(value));
    }
  }
}

void LogPageC::printPage() const {
  logp("Log Page Length is %#x", length_);
  logp_notime(" ");
  for (ui16 i = 0; i < length_; ++i) logn(" %#x", data_[i]);
}
