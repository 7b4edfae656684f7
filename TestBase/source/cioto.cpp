#include "TestBase/source/cioto.h"

#include "OpenPVN/pvn_info.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

// The time-out is set through ioto, which takes 16 bits, so the saved value fits.
cioto::cioto(ui16 seconds) : saved_(static_cast<ui16>(get_g_info("ioto"))) { set(seconds); }

cioto::~cioto() { restore(); }

void cioto::set(ui16 seconds) { ioto(seconds); }

void cioto::restore() { ioto(saved_); }
