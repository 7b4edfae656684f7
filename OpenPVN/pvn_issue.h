// The command path: a CDB taken byte by byte, its data placed from the opcode
// table and the buffer settings, recorded in an MT element and run at once,
// queued on the tester or only stacked; and the analysis of its result into the
// result word, the counters, the read-data check and the implicit failure reports.
//
// The result word: the low byte is the class (0 success, 1 status mismatch or a
// bus failure, 2 read data miscompared, 4 time-out, 8 bus reset, 15 parity or
// request sense failure, 32 overrun, 128 no free MT element, 255 any other), the
// high byte the element's index for a queued or stacked command.
#pragma once

#include <cstdint>
#include <span>

namespace QyrDIF {
class CScsiVokhalZOV;
}

struct MTElement;
struct PVNTestInfo;

std::uint16_t io6(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                  std::uint8_t b5);
std::uint16_t io10(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                   std::uint8_t b5, std::uint8_t b6, std::uint8_t b7, std::uint8_t b8, std::uint8_t b9);
std::uint16_t io12(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                   std::uint8_t b5, std::uint8_t b6, std::uint8_t b7, std::uint8_t b8, std::uint8_t b9,
                   std::uint8_t b10, std::uint8_t b11);
std::uint16_t io16(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                   std::uint8_t b5, std::uint8_t b6, std::uint8_t b7, std::uint8_t b8, std::uint8_t b9,
                   std::uint8_t b10, std::uint8_t b11, std::uint8_t b12, std::uint8_t b13, std::uint8_t b14,
                   std::uint8_t b15);
// A 32-byte CDB: the tester's request holds 16, so it fails as an invalid
// parameter (class 255) and nothing is sent.
std::uint16_t io32(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                   std::uint8_t b5, std::uint8_t b6, std::uint8_t b7, std::uint8_t b8, std::uint8_t b9,
                   std::uint8_t b10, std::uint8_t b11, std::uint8_t b12, std::uint8_t b13, std::uint8_t b14,
                   std::uint8_t b15, std::uint8_t b16, std::uint8_t b17, std::uint8_t b18, std::uint8_t b19,
                   std::uint8_t b20, std::uint8_t b21, std::uint8_t b22, std::uint8_t b23, std::uint8_t b24,
                   std::uint8_t b25, std::uint8_t b26, std::uint8_t b27, std::uint8_t b28, std::uint8_t b29,
                   std::uint8_t b30, std::uint8_t b31);
// io6 of six zero bytes.
std::uint16_t test_unit_ready();

// Resets the current target; the elements out then end done when they come back
// aborted or reset. 0, or 0xFFFF when the reset failed.
std::uint16_t reset();
// 2, 3 and 4 send the loop initialisation codes F7h, F8h and FFh; answers the
// previous type.
std::uint8_t set_LIP_type(std::uint8_t lip_type);
void ppr_mode(std::uint8_t offset, std::uint8_t period, std::uint8_t width, std::uint8_t ppr_parms);
// "o" offset, "p" period, "w" width, "r" options (either case); -1 on error.
std::int16_t get_sync(const char* o_p_w_r);
// 0x9001 parallel SCSI, 0x9002 Fibre Channel, 0x9003 SAS, 0x9000 none of them.
std::uint16_t test_adaptor();
// The next command moves `dl` bytes: 0 none, 1 out of the write buffer, 2 into the
// read buffer (the sense buffer for REQUEST SENSE).
void set_rw_dl(std::uint8_t wrt_rd_flg, std::uint32_t dl);
// The next command's CDB carries a key in the bytes `mask` marks (bit n: byte n,
// bytes 0-15): they reach the drive, but its trace, its CDB line, the last-CDB
// copy, the MT element and the tester's copy show them as 00. One-shot.
void redact_next_cdb(std::uint16_t mask);

namespace OpenPVN {

// One command of `cdb.size()` bytes, after its trace.
std::uint16_t issue_cdb(std::span<const std::uint8_t> cdb);

// The request of an element, in its own storage; 3 when the CDB does not fit the
// request (it is not sent then), else 0.
std::uint32_t build_request(MTElement& element, PVNTestInfo& info);
// Run synchronously (send) or hand to the tester (queue) on a tester target, null
// when its tree went: the class of the analysed result, 0 for a queued request.
std::uint16_t qyrdifsend_cmd(MTElement& element, PVNTestInfo& info, QyrDIF::CScsiVokhalZOV* tester);
std::uint16_t issue_cmd(MTElement& element, PVNTestInfo& info, QyrDIF::CScsiVokhalZOV* tester);
// The result of one element: counters, sense, read check, state, reports; the
// element's request is freed, also when a report ends the test.
std::uint16_t analyze_result(MTElement& element, PVNTestInfo& info, std::uint32_t code);
// The element's CDB line through `out` ("CDB: 28 00 ...").
void print_cdb(const MTElement& element, void (*out)(const char* fmt, ...));
// Ends an element that never reached the tester, or whose answer will not come:
// its segment and request go and it is marked error.
void abandon_element(MTElement& element, PVNTestInfo& info);

}  // namespace OpenPVN
