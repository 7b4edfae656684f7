#include "TestBase/source/CSetFillBuf.h"

#include <exception>

#include "OpenPVN/pvn_buffers.h"
#include "OpenPVN/pvn_info.h"
#include "OpenPVN/pvn_log.h"
#include "TestBase/source/vermin.h"
#include "engine/terminate_exception.h"

ZKV_VERMIN_RECORD();

CSetFillBuf::CSetFillBuf() : saved_(get_g_info("fill_buf")), unwinding_(std::uncaught_exceptions()) {}

CSetFillBuf::CSetFillBuf(const char* r_w_s) : CSetFillBuf() { set(r_w_s); }

CSetFillBuf::~CSetFillBuf() noexcept(false) {
  if (std::uncaught_exceptions() == unwinding_) {
    restore();
    return;
  }
  // Left by an exception: a report reaching the failure limit here must not throw
  // a second exception, and the test is ending anyway.
  try {
    restore();
  } catch (const PVNIntern::terminate_exception&) {
  }
}

void CSetFillBuf::set(const char* r_w_s) { setfill_buf(r_w_s); }

void CSetFillBuf::restore() {
  if (get_g_info("fill_buf") == saved_) return;
  static constexpr const char* kLetters[] = {"R", "W", "S"};
  if (saved_ < 3) {
    setfill_buf(kLetters[saved_]);
    return;
  }
  fail("%s: Unable to restore fill buffer", "CSetFillBuf::~CSetFillBuf()");
  logp_notime("+++Previous setting returned by get_g_info(\"fill_buf\")=%lu", saved_);
}
