/*
 * Copies between equal-sized accessors piece by piece through a stack array, after a size check
 * that lets one offset and length serve both sides.
 */
#include "TestBase/source/Buffer/copy.h"

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/chunks.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

void copyBuffer(const CBufferAccess& to, const CBufferAccess& from) {
  if (to.size() != from.size()) {
    fail("%s: Buffer sizes not equal", "copyBuffer(CBufferAccess const&, CBufferAccess const&)");
    logp_notime("+++   to.size() = 0x%lx", static_cast<unsigned long>(to.size()));
    logp_notime("+++ from.size() = 0x%lx", static_cast<unsigned long>(from.size()));
    return;
  }
  forEachChunk(from.size(), [&](ui32 offset, ui32 length) {
    ui8 chunk[kBufferChunk]{};  // a failed read leaves zeros
    from.getMany(offset, length, chunk);
    to.putMany(offset, length, chunk);
    // True whatever the read or write did, so one refused piece does not stop the later ones.
    return true;
  });
}
