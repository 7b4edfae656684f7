// Controlled media errors: a recoverable or an unrecoverable ECC error planted at an
// LBA with READ LONG and WRITE LONG, by inverting data bits from the start of the
// block (within or beyond the drive's read correction span), and the read that
// must report it. The functions keep no state.
#pragma once

#include "TestBase/source/tbtypes.h"

// Writes the incrementing pattern to the block, plants the error and verifies it.
// The bits flipped are span x 0.7 x 10 (recoverable) or span x 1.25 x 10, in double
// precision, truncated.
bool createAndVerifyECCError(ui32 lba, bool recoverable, ui16 long_xfer_len, ui16 rw_correction_span,
                             ui32 block_size);
// READ LONG (corrected) of the block, its first `span` bits inverted, WRITE LONG.
bool createECCError(ui32 lba, ui16 span, ui16 xfer_len);
// The bytes a READ LONG returns beyond a block of `block_size`, from the drive's
// refusal of a 2-byte READ LONG; 0 on failure.
ui16 getLongXferLen(ui16 block_size);
// The maximum read correction span of the drive's page C3h.
ui16 getRWCorrectionSpan();
// A READ of the block reports 1h/18h (recoverable) or 3h/11h/00h.
bool verifyECCError(ui32 lba, bool recoverable);

// The number of bits createAndVerifyECCError flips.
ui16 eccErrorBits(ui16 rw_correction_span, bool recoverable);
