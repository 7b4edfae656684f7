/*
 * Turns the CDB bytes of the io functions into SCSI commands on the current target, and their
 * outcome into a 16-bit return code and counters. The path runs from issueTraced to issue_cdb,
 * which takes an element from the MT table and computes its transfer, then to the target;
 * build_request fills the framework request and analyze_result settles the element. The state sits
 * in the PVNTestInfo from t_info, including one-shot settings for the next command. In stacked or
 * queued mode issue_cdb can return before the outcome is known. Two guards end elements that an
 * exception would leave outstanding.
 */
#include "OpenPVN/pvn_issue.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "OpenPVN/CMTTable.h"
#include "OpenPVN/pvn_buffers.h"
#include "OpenPVN/pvn_cmdtab.h"
#include "OpenPVN/pvn_info.h"
#include "OpenPVN/pvn_log.h"
#include "OpenPVN/pvn_mt.h"
#include "OpenPVN/pvn_registry.h"
#include "OpenPVN/pvn_target.h"
#include "OpenPVN/pvn_trace.h"
#include "OpenPVN/pvn_xfer.h"
#include "QyrDIF/CScsiVokhalZOV.h"

using namespace QyrDIF;

namespace {

constexpr std::uint16_t kNoFreeElement = 128;
constexpr std::uint16_t kOtherFailure = 255;

// ---- what analyze_result makes of the framework's result codes -------------------

enum class Ending : std::uint8_t {
  Error,         // the element ends in error and the result is counted
  DoneIfReset,   // done (class 0, not counted) when the element saw a reset
};

struct ResultRow {
  std::uint32_t code;
  std::int16_t ie;  // the implicit error code; -1 leaves it unchanged
  Ending ending;
  const char* message;
  std::uint8_t resultClass;
};

constexpr std::int16_t kUnchanged = -1;

// Rows with kUnchanged leave element.IE and f_status as they were. The timeout message holds a
// %lu, so analyze_result passes it as a format together with ioto; the other messages go through
// %s.
constexpr ResultRow kResultRows[] = {
    {SCSI_ERROR_NOT_SUPPORTED, kUnchanged, Ending::Error, "  QYRDIF: Unsupported operation", 255},
    {SCSI_ERROR_TARGET_NOT_OPEN, kUnchanged, Ending::Error, "  QYRDIF: Target not open", 255},
    {SCSI_ERROR_INVALID_PARAMETER, kUnchanged, Ending::Error, "  QYRDIF: Invalid parameter", 255},
    {SCSI_ERROR_DATA_BUFFER_TOO_SMALL, kUnchanged, Ending::Error, "  QYRDIF: Buffer too small", 255},
    {SCSI_ERROR_SENSE_BUFFER_TOO_SMALL, kUnchanged, Ending::Error, "  QYRDIF: Sense buffer too small", 255},
    {SCSI_ERROR_MEMORY_ALLOCATION_FAILURE, kUnchanged, Ending::Error, "  QYRDIF: memory allocation failure", 255},
    {SCSI_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION, kUnchanged, Ending::Error,
     "  QYRDIF: Data len exceeds buffer allocation", 255},
    {SCSI_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE, kUnchanged, Ending::Error,
     "  QYRDIF: Command parameter block incorrect size", 255},
    {SCSI_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH, kUnchanged, Ending::Error, "  QYRDIF: Flag and buffer mismatch", 255},
    {SCSI_ERROR_TARGET_WRITE_PROTECTED, kUnchanged, Ending::Error, "  QYRDIF: Target write protected", 255},
    {SCSI_ERROR_BROKEN_INTERNAL_STATE, kUnchanged, Ending::Error, "  QYRDIF: Broken internal state", 255},
    {SCSI_ERROR_INDETERMINATE_STATUS, kUnchanged, Ending::Error, "  QYRDIF: Indeterminate status", 255},
    {SCSI_ERROR_OPERATION_FAILURE, kUnchanged, Ending::Error, "  QYRDIF: Operation failure", 255},
    {SCSI_ERROR_NOT_SCSI_DEVICE, kUnchanged, Ending::Error, "  QYRDIF: Not SCSI device", 255},
    {SCSI_ERROR_DRIVER_VERSION, kUnchanged, Ending::Error, "  QYRDIF: Driver version", 255},
    {SCSI_ERROR_INVALID_NAME, kUnchanged, Ending::Error, "  QYRDIF: Invalid name", 255},
    {SCSI_FATAL_ERROR, kUnchanged, Ending::Error, "  QYRDIF: Fatal error", 255},
    {SCSI_TIMEOUT_ERROR, 5, Ending::Error, "  QYRDIF: Command time out (ioto=%lu)", 4},
    {SCSI_ERROR_ABORTED, 1, Ending::DoneIfReset, "  QYRDIF: Command aborted", 255},
    {SCSI_ERROR_SELECTION_TIMEOUT, 6, Ending::Error, "  QYRDIF: Selection time out", 4},
    {SCSI_ERROR_MESSAGE_REJECTED, 1, Ending::Error, "  QYRDIF: Message Rejected", 255},
    {SCSI_ERROR_BUS_RESET, 9, Ending::DoneIfReset, "  QYRDIF: Unexpected Bus Reset", 8},
    {SCSI_ERROR_PARITY, 15, Ending::Error, "  QYRDIF: Parity Error", 15},
    {SCSI_ERROR_REQUEST_SENSE_FAILED, 255, Ending::Error, "  QYRDIF: Request Sense Failed", 15},
    {SCSI_ERROR_DATA_OVERRUN, 12, Ending::Error, "  QYRDIF: Data Overrun", 32},
    {SCSI_ERROR_UNEXPECTED_BUS_FREE, 29, Ending::Error, "  QYRDIF: Unexpected Bus Free", 1},
    {SCSI_ERROR_PHASE_SEQUENCE_FAILURE, 1, Ending::Error, "  QYRDIF: Phase Sequence Failure", 1},
    {SCSI_ERROR_BUS_ERROR, 1, Ending::DoneIfReset, "  QYRDIF: Generic FC Bus Error", 1},
};

constexpr const ResultRow* resultRow(std::uint32_t code) {
  for (const ResultRow& row : kResultRows)
    if (row.code == code) return &row;
  return nullptr;  // 10, 31 and above: undefined
}

// Every code 1-30 but the two analysed by status has its row.
constexpr bool rowsCoverTheCodes() {
  for (std::uint32_t code = 1; code <= 30; ++code) {
    const bool byStatus = code == SCSI_ERROR_NOT_GOOD_STATUS;
    const bool undefined = code == SCSI_ERROR_DATA_SGL_EXCEEDS_HBA_LIMIT;
    if ((resultRow(code) != nullptr) == (byStatus || undefined)) return false;
  }
  return true;
}
static_assert(rowsCoverTheCodes());

// The element keeps the outcome of its own command while f_status holds that of the latest one
// analysed, so both are written together.
void setStatus(MTElement& element, PVNTestInfo& info, std::uint8_t ie, std::uint8_t io, std::uint8_t te) {
  element.IE = info.f_status[OpenPVN::S_IE] = ie;
  element.IO = info.f_status[OpenPVN::S_IO] = io;
  element.TE = info.f_status[OpenPVN::S_TE] = te;
}

void setIE(MTElement& element, PVNTestInfo& info, std::uint8_t ie) { element.IE = info.f_status[OpenPVN::S_IE] = ie; }

// An element still outstanding when a report ends the test in the middle of its
// analysis ends in error, so that nothing waits for it.
class AnalysisGuard {
 public:
  AnalysisGuard(MTElement& element, PVNTestInfo& info) : element_(element), info_(info) {}
  ~AnalysisGuard() {
    // The count is compared with the one at construction, so a guard made while another exception
    // already unwinds does not fire for that one. An element already done or in error is left
    // alone.
    if (std::uncaught_exceptions() > exceptions_ && element_.outstanding()) OpenPVN::abandon_element(element_, info_);
  }
  AnalysisGuard(const AnalysisGuard&) = delete;
  AnalysisGuard& operator=(const AnalysisGuard&) = delete;

 private:
  MTElement& element_;
  PVNTestInfo& info_;
  const int exceptions_ = std::uncaught_exceptions();
};

// ---- the transfer of a command ---------------------------------------------------

struct BufferRegion {
  std::uint8_t* base = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;
  std::uint8_t segment = 0;
};

// The part of a buffer a region transfers in: the selected segment of the read
// or write buffer from its DMA pointer, or the sense buffer; none for region 0.
std::optional<BufferRegion> bufferRegion(const PVNTestInfo& info, std::uint32_t region) {
  // A segment count of 0 is taken as 1. With bufsz 65536, four segments, segment 2 and pointer
  // 512, a segment has 16384 bytes and the region runs from 33280 to 49152. The offset may lie
  // past the end; placeTransfer rejects that.
  const std::uint64_t segmentBytes = info.bufsz / std::max<std::uint32_t>(info.seg_count, 1);
  const auto segmentOf = [&](std::uint8_t* base, std::int32_t segment, std::uint32_t pointer) {
    const std::uint64_t first = segmentBytes * static_cast<std::uint32_t>(std::max(segment, 0));
    return BufferRegion{base, first + pointer, first + segmentBytes, static_cast<std::uint8_t>(segment)};
  };
  switch (region) {
    case CMD_DIR_NONE: return BufferRegion{};
    case CMD_DIR_IN: return segmentOf(info.rbuf, info.rd_seg, info.rd_ptr);
    case CMD_DIR_OUT: return segmentOf(info.wbuf, info.wrt_seg, info.wrt_ptr);
    case CMD_DIR_SENSE: return BufferRegion{info.sbuf, 0, info.sen_bufsz, 0};
    default: return std::nullopt;
  }
}

// The transfer of `length` bytes at the region: false after the range reports.
bool placeTransfer(MTElement& element, const BufferRegion& place, std::uint32_t length) {
  // This comes first because the unsigned subtraction below would wrap to a huge remainder when
  // the pointer is past the end.
  if (place.end < place.offset) {
    fail("%s", "PVN: Buffer DMA PTR greater than buffer size");
    return false;
  }
  if (place.end - place.offset < length) {
    fail("%s", "PVN: Specified data transfer extends beyond end of buffer");
    return false;
  }
  element.data_ptr = static_cast<std::uint32_t>(place.offset);
  element.xfer_len = length;
  element.data_addr = place.base != nullptr ? place.base + place.offset : nullptr;
  // Claimed after the range checks, so a rejected transfer holds no segment. segment_release
  // undoes the claim with the same three fields, in analyze_result or abandon_element.
  segment_claim(element.region, element.seg, element.seg_held);
  return true;
}

// The one-shot data length of set_rw_dl, in place of the opcode table.
bool use_rw_dl(MTElement& element, PVNTestInfo& info) {
  // Cleared before the checks, so a bad flag or a transfer that is too long also uses the setting
  // up, and the next command goes by the opcode table again.
  info.rw_dl_set = 0;
  switch (info.wrt_rd_flg) {
    case 0: element.region = CMD_DIR_NONE; break;
    case 1: element.region = CMD_DIR_OUT; break;
    // Opcode 0x03 is REQUEST SENSE, whose data go to the sense buffer, as in its table row.
    case 2: element.region = element.cmd[0] == 0x03 ? CMD_DIR_SENSE : CMD_DIR_IN; break;
    default:
      fail("set_rw_dl() function set invalid wrt_rd_flag=%u", info.wrt_rd_flg);
      return false;
  }
  const std::optional<BufferRegion> place = bufferRegion(info, element.region);
  if (!place) {
    fail("%s", "PVN: use_rw_dl() error computing buffer region for command");
    return false;
  }
  element.seg = place->segment;
  element.data_ptr = static_cast<std::uint32_t>(std::min<std::uint64_t>(place->offset, UINT32_MAX));
  element.data_addr = place->base != nullptr ? place->base + place->offset : nullptr;
  if (element.region == CMD_DIR_NONE) return true;
  return placeTransfer(element, *place, info.rw_dl);
}

// Fills region, segment, address and length of the element from the opcode's row, or from
// set_rw_dl when that is armed. False means that a report was made and the command must not be
// sent.
bool compute_transfer(MTElement& element, PVNTestInfo& info) {
  const std::uint8_t opcode = element.cmd[0];
  const CmdTabEntry* entry = get_cmdtab_entry(element.cmd.data(), info);
  if (entry == nullptr) {
    fail_program_logic("OpenPVN: Error searching for opcode=0x%x", opcode);
    return false;
  }
  element.data_ptr = 0;
  element.seg = 0;
  // Tested before the supported flag, so a length set by hand also lets an opcode through that the
  // table refuses.
  if (info.rw_dl_set != 0) return use_rw_dl(element, info);
  element.region = entry->direction;
  if (entry->supported == 0) {
    fail_program_logic("PVN: Unable to compute transfer parameters for CDB op-code=0x%x", opcode);
    return false;
  }
  const std::optional<BufferRegion> place = bufferRegion(info, element.region);
  if (!place) {
    fail_program_logic("PVN: Error computing buffer region CDB with op-code=0x%x", opcode);
    return false;
  }
  // The SEEK rows end here too: their length function is not called, since no data move.
  if (element.region == CMD_DIR_NONE) return true;
  element.seg = place->segment;
  if (entry->length_fn == nullptr) {
    fail_program_logic("PVN: Command table missing function pointer for CDB op-code=0x%x", opcode);
    return false;
  }
  const std::uint8_t* params = nullptr;
  std::uint32_t paramCount = 0;
  // Data-out commands alone get their parameter bytes, and only if at least one lies before the
  // segment's end. Otherwise params stays null with a count of 0, which the header readers turn
  // into a message.
  if (element.region == CMD_DIR_OUT && place->offset < place->end && place->base != nullptr) {
    params = place->base + place->offset;
    paramCount = static_cast<std::uint32_t>(place->end - place->offset);
  }
  std::uint32_t length = 0;
  const char* message = "";
  if (!entry->length_fn(element.cmd.data(), info.blksz, params, paramCount, length, message)) {
    fail_program_logic("PVN: %s", message);
    return false;
  }
  return placeTransfer(element, *place, length);
}

// An element taken for a command that a report ends before it reached the tester
// ends in error.
class IssueGuard {
 public:
  IssueGuard(MTElement& element, PVNTestInfo& info) : element_(element), info_(info) {}
  ~IssueGuard() {
    // Narrower than AnalysisGuard: a handle other than 0xFFFFFFFF means that the tester has the
    // command, and an index in mt_stacked that it still waits to be sent. Either must stay
    // outstanding.
    if (std::uncaught_exceptions() > exceptions_ && element_.outstanding() && element_.handle == 0xFFFFFFFF &&
        std::find(info_.mt_stacked.begin(), info_.mt_stacked.end(), element_.index) == info_.mt_stacked.end())
      OpenPVN::abandon_element(element_, info_);
  }
  IssueGuard(const IssueGuard&) = delete;
  IssueGuard& operator=(const IssueGuard&) = delete;

 private:
  MTElement& element_;
  PVNTestInfo& info_;
  const int exceptions_ = std::uncaught_exceptions();
};

// Stacking wins over queuing: the element is put on the list and nothing is sent yet. Stacked and
// queued commands return the element index in the high byte, so index 5 accepted without error
// gives 0x0500; a direct send returns the target's result as it is.
std::uint16_t issue_command(MTElement& element, PVNTestInfo& info) {
  if (info.mt_stack != 0) {
    element.flag = MT_FLAG_NEW;
    info.mt_stacked.push_back(element.index);
    return static_cast<std::uint16_t>(element.index << 8);
  }
  element.flag = MT_FLAG_ACTIVE;
  if (info.mt_mode != 0)
    return static_cast<std::uint16_t>((element.target->queue(element, info) & 0xFFu) | (element.index << 8));
  return element.target->send(element, info);
}

constexpr const char* kCdbLabels[32] = {"b0",  "b1",  "b2",  "b3",  "b4",  "b5",  "b6",  "b7",  "b8",  "b9",  "b10",
                                        "b11", "b12", "b13", "b14", "b15", "b16", "b17", "b18", "b19", "b20", "b21",
                                        "b22", "b23", "b24", "b25", "b26", "b27", "b28", "b29", "b30", "b31"};

// Common body of io6 to io32: the number of arguments is the CDB length. The trace masks a copy
// while the command keeps its real bytes, and redact_cdb is just read here, since issue_cdb takes
// and clears it.
template <class... Bytes>
std::uint16_t issueTraced(const char* name, Bytes... bytes) {
  const std::array<std::uint8_t, sizeof...(Bytes)> cdb{bytes...};
  if (OpenPVN::api_trace_enabled()) {
    std::array<std::uint8_t, sizeof...(Bytes)> shown = cdb;
    redactCdb(shown, t_info().redact_cdb);
    std::array<OpenPVN::TraceArg, sizeof...(Bytes)> args = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<OpenPVN::TraceArg, sizeof...(Bytes)>{OpenPVN::TraceArg(kCdbLabels[I], shown[I])...};
    }(std::make_index_sequence<sizeof...(Bytes)>{});
    OpenPVN::write_trace(name, args);
  }
  return OpenPVN::issue_cdb(cdb);
}

}  // namespace

namespace OpenPVN {

// Gives back the segment, drops the request and marks the element as in error if it is still
// outstanding. Exceptions are swallowed because the guards call this from destructors during
// unwinding, where a second one escaping would end the program.
void abandon_element(MTElement& element, PVNTestInfo& info) {
  try {
    segment_release(element.region, element.seg, element.seg_held);
    element.request.reset();
    if (element.outstanding()) info.mt_table.error(element.index);
  } catch (...) {
    // Called while a report unwinds: the element is ended quietly.
  }
}

std::uint16_t issue_cdb(std::span<const std::uint8_t> cdb) {
  PVNTestInfo& info = t_info();
  // Taken and cleared before the first return, so the mask covers this call alone, even if it
  // fails for lack of an element.
  const std::uint16_t redacted = std::exchange(info.redact_cdb, std::uint16_t{0});
  // Checked before anything is polled or flushed, so a 128 from here leaves the outstanding
  // commands as they were.
  if (info.mt_table.activeCount() >= info.mt_table.size()) return kNoFreeElement;
  info.mt_table.preallocate();
  // Earlier work comes first: a failure in polling or in flushing the stacked commands is returned
  // in place of a result for this CDB, which is then not sent.
  if (const std::optional<std::uint16_t> failed = poll_pass(info)) return *failed & 0xFFu;
  if (const std::uint16_t flushed = flush_stacked(info); flushed != 0) return flushed;

  std::uint32_t index = kNoMTElement;
  MTElement* element = info.mt_table.allocate(index);
  if (element == nullptr) {
    fail_program_logic("%s", "OpenPVN MT table count incorrect");
    return kNoFreeElement;
  }
  const IssueGuard guard(*element, info);
  // The tags 0x20 to 0x22 pass as a queue message; another value becomes 0, which build_request
  // maps to queue type 0.
  element->que_msg = info.queue_tag >= 0x20 && info.queue_tag <= 0x22 ? static_cast<std::uint8_t>(info.queue_tag) : 0;
  // Copied so that a command waiting in a queue is judged by the values in force when it was
  // issued. ioto and stat_mask are not copied and are read later.
  element->exp_st = static_cast<std::uint8_t>(info.exp_stat);
  element->rd_mode = info.rd_xfermode;
  element->wrt_mode = info.wrt_xfermode;
  element->target = &get_target();
  element->cdb_len = static_cast<std::uint8_t>(cdb.size());
  element->redacted = redacted;
  std::copy(cdb.begin(), cdb.end(), element->cmd.begin());
  // The element must be given up here, because the guard acts on exceptions only.
  if (!compute_transfer(*element, info)) {
    abandon_element(*element, info);
    return kOtherFailure;
  }
  return issue_command(*element, info);
}

// Builds a new request owned by the element. It must stay alive until analyze_result takes it,
// since the record points into its sense array. The two send functions treat the returned code
// like one from the tester.
std::uint32_t build_request(MTElement& element, PVNTestInfo& info) {
  element.request = std::make_unique<MTRequest>();
  MTRequest& request = *element.request;
  ScsiRequest& scsi = request.scsi;
  scsi.size = kScsiRequestSize;
  ScsiCommandRecord& record = scsi.record;
  if (element.xfer_len != 0 && element.data_addr != nullptr) {
    record.dataBuffer = std::span<std::uint8_t>(element.data_addr, element.xfer_len);
    record.transferLength = record.dataAllocation = element.xfer_len;
  }
  // The sense bytes land in the request itself, limited by the size of the session's sense buffer,
  // so commands in flight do not overwrite one another's.
  const std::uint32_t senseBytes = std::min(info.sen_bufsz, MTRequest::kSenseBytes);
  if (senseBytes != 0) {
    record.senseBuffer = std::span<std::uint8_t>(request.sense).first(senseBytes);
    record.senseLength = record.senseAllocation = senseBytes;
  }
  record.bytesTransferred = 0;
  record.senseLengthReturned = 0;
  // With 0xFF preset, a status that is not filled in cannot pass for 0, which is GOOD.
  record.scsiStatus = 0xFF;
  record.timeoutSeconds = info.ioto;
  // The direction follows the data, not just the opcode: a transfer of 0 bytes has no buffer and
  // goes out as no data. Read and sense regions both count as in.
  if (!record.hasData())
    scsi.direction = SCSI_DIRECTION_NONE;
  else
    scsi.direction = element.region == CMD_DIR_OUT ? SCSI_DIRECTION_OUT
                     : element.region == CMD_DIR_NONE ? SCSI_DIRECTION_NONE
                                                        : SCSI_DIRECTION_IN;
  if (scsi.direction == SCSI_DIRECTION_NONE) {
    record.dataBuffer = {};
    record.transferLength = record.dataAllocation = 0;
  }
  scsi.cdbLength = element.cdb_len;
  // The order matters: the full CDB is copied first, then the element's copy is masked, so that
  // print_cdb and cdb_buf below show the masked bytes.
  std::copy_n(element.cmd.begin(), std::min<std::size_t>(element.cdb_len, sizeof scsi.cdb), scsi.cdb);
  // From here on only the request holds the key bytes.
  scsi.redactedCdbBytes = element.redacted;
  redactCdb(element.cmd, element.redacted);
  switch (element.que_msg) {
    case 0x20: scsi.queueType = 1; break;
    case 0x21: scsi.queueType = 2; break;
    case 0x22: scsi.queueType = 3; break;
    default: scsi.queueType = 0; break;
  }
  if (info.cdb_buf != nullptr) {
    // Cleared over its full size, so that a short CDB leaves no bytes of an earlier, longer one
    // behind.
    std::memset(info.cdb_buf, 0, info.cdb_bufsz);
    std::memcpy(info.cdb_buf, element.cmd.data(), std::min<std::uint32_t>(info.cdb_bufsz, element.cdb_len));
  }
  info.LastCDBLen = element.cdb_len;
  // An oversized CDB was cut to fit above and is refused here, so the cut copy is not sent.
  return element.cdb_len > sizeof scsi.cdb ? SCSI_ERROR_INVALID_PARAMETER : SCSI_NO_ERROR;
}

// Executes the command and analyses its result at once. A failed build or a null tester skips the
// transfer but still goes through analyze_result, so that the element, its segment and the
// counters are settled in one place.
std::uint16_t qyrdifsend_cmd(MTElement& element, PVNTestInfo& info, CScsiVokhalZOV* tester) {
  std::uint32_t code = build_request(element, info);
  if (code == SCSI_NO_ERROR && tester == nullptr) code = SCSI_ERROR_DEVICE_NOT_PRESENT;
  if (code == SCSI_NO_ERROR) {
    prepare_write_pattern(element, info);
    code = tester->execute(element.request->scsi);
  }
  return analyze_result(element, info, code);
}

// Returns 0 once the tester has accepted the command; the request then stays with the element, and
// analyze_result has to be called later with the final code. A refusal is analysed here at once.
std::uint16_t issue_cmd(MTElement& element, PVNTestInfo& info, CScsiVokhalZOV* tester) {
  std::uint32_t code = build_request(element, info);
  if (code == SCSI_NO_ERROR && tester == nullptr) code = SCSI_ERROR_DEVICE_NOT_PRESENT;
  if (code == SCSI_NO_ERROR) {
    prepare_write_pattern(element, info);
    code = tester->queueCommand(element.request->scsi, element.index, element.handle);
  }
  return code == SCSI_NO_ERROR ? 0 : analyze_result(element, info, code);
}

// Settles one element: counts its bytes, releases its segment, hands over sense data and marks it
// done or in error. Returns 0 when it ended as accepted, 1 for a wrong status, 2 for read data
// that fail the check, else the class from kResultRows, which can also be 1. A second call for the
// same element finds no request and returns 255.
std::uint16_t analyze_result(MTElement& element, PVNTestInfo& info, std::uint32_t code) {
  if (!element.request) {
    fail_program_logic("%s", "OpenPVN: analyze_result() invalid scp pointer");
    return kOtherFailure;
  }
  const AnalysisGuard guard(element, info);
  const std::unique_ptr<MTRequest> request = std::move(element.request);  // freed whatever happens
  const ScsiRequest& scsi = request->scsi;
  const ScsiCommandRecord& record = scsi.record;

  element.data_xferd_cnt = record.bytesTransferred;
  const std::uint32_t in = scsi.direction == SCSI_DIRECTION_IN ? record.bytesTransferred : 0;
  const std::uint32_t out = scsi.direction == SCSI_DIRECTION_OUT ? record.bytesTransferred : 0;
  // f_stats is overwritten and describes the latest command alone; g_stats adds up.
  info.f_stats[F_BR] = in;
  info.f_stats[F_BW] = out;
  info.g_stats[G_BR] += in;
  info.g_stats[G_BW] += out;
  segment_release(element.region, element.seg, element.seg_held);
  ++info.g_stats[G_OP];

  // The request's own sense bytes go to the session's sense buffer and the element.
  std::uint32_t senseBytes = 0;
  if (record.senseLengthReturned > 0) {
    // The smallest of three limits counts: a returned length of 252 with 18 bytes allocated gives
    // 18.
    senseBytes = std::min({record.senseLengthReturned, record.senseLength,
                           static_cast<std::uint32_t>(record.senseBuffer.size())});
    if (info.sbuf != nullptr) std::memcpy(info.sbuf, request->sense.data(), std::min(senseBytes, info.sen_bufsz));
    std::copy_n(request->sense.begin(), std::min<std::size_t>(record.senseBuffer.size(), element.sense_data.size()),
                element.sense_data.begin());
  }

  if (code == SCSI_NO_ERROR || code == SCSI_ERROR_NOT_GOOD_STATUS) {
    const auto status = static_cast<std::uint8_t>(record.scsiStatus);
    setStatus(element, info, 0, 0, status);
    // Only the bits in stat_mask count. With mask 0xFF and 0 expected, status 2 fails; with mask
    // 0xFD both sides become 0 and it passes. Expecting 2 makes a check condition the successful
    // outcome.
    if ((element.exp_st & info.stat_mask) == (status & info.stat_mask)) {
      // The comparison is skipped for SCSI_ERROR_NOT_GOOD_STATUS, so an expected bad status ends
      // as done without a look at the data.
      if (code == SCSI_NO_ERROR && !check_read_pattern(element, info)) {
        setStatus(element, info, 14, 0x80, status);
        info.mt_table.error(element.index);
        return 2;
      }
      info.mt_table.done(element.index);
      return 0;
    }
    info.mt_table.error(element.index);
    ++info.g_stats[G_CK];
    // A command that went through although another status was expected also counts as an implicit
    // error.
    if (code == SCSI_NO_ERROR) ++info.g_stats[G_IE];
    if (info.implicit_log != 0) {
      print_cdb(element, &fail_implicit);
      logp("  Command status 0x%x != expected status 0x%x(stat_mask=0x%x)", status, info.exp_stat, info.stat_mask);
      // Without sense bytes there is nothing of this command to show.
      if (status == 2 && senseBytes > 0) rptbuf("S", 0, std::min(senseBytes, info.sen_bufsz));
    }
    return 1;
  }

  const ResultRow* row = resultRow(code);
  bool done = false;
  if (row == nullptr) {
    setStatus(element, info, 255, 255, 255);
  } else {
    if (row->ie != kUnchanged) setIE(element, info, static_cast<std::uint8_t>(row->ie));
    // After reset() a command in flight may come back as aborted or reset, which is then expected:
    // with reset_seen set it ends as done, returns 0 and is not counted in G_IE.
    done = row->ending == Ending::DoneIfReset && element.reset_seen != 0;
  }
  if (done) {
    info.mt_table.done(element.index);
  } else {
    info.mt_table.error(element.index);
    ++info.g_stats[G_IE];
  }
  // The element and the counters are settled before logging, because a report can end the test
  // with an exception.
  if (info.implicit_log != 0) {
    print_cdb(element, &fail_implicit);
    if (row == nullptr)
      logp("  QYRDIF: Undefined error code %d", static_cast<int>(code));
    else if (code == SCSI_TIMEOUT_ERROR)
      logp(row->message, static_cast<unsigned long>(info.ioto));
    else
      logp("%s", row->message);
  }
  if (row == nullptr) return kOtherFailure;
  return done ? 0 : row->resultClass;
}

void print_cdb(const MTElement& element, void (*out)(const char* fmt, ...)) {
  // A length outside these four prints 32 bytes of cmd. A 6-byte INQUIRY gives "CDB: 12 00 00 00
  // 24 00".
  const std::size_t count = element.cdb_len == 6 || element.cdb_len == 10 || element.cdb_len == 12 ||
                                    element.cdb_len == 16
                                ? element.cdb_len
                                : 32;
  // "CDB:" and " %2.2x" a byte; the 32-byte line runs bytes 15-16 and 23-24 together.
  char text[5 + 32 * 3 + 1];
  // at counts the characters written so far. The longest line has 4 + 32 * 3 - 2 = 98, so it fits
  // the 102 bytes with its NUL and is not cut.
  std::size_t at = static_cast<std::size_t>(std::snprintf(text, sizeof text, "CDB:"));
  for (std::size_t i = 0; i < count; ++i) {
    const bool joined = count == 32 && (i == 16 || i == 24);
    const char* format = joined ? "%2.2x" : " %2.2x";
    at += static_cast<std::size_t>(std::snprintf(text + at, sizeof text - at, format, element.cmd[i]));
  }
  out("%s", text);
}

}  // namespace OpenPVN

// ---- the command functions -------------------------------------------------------

std::uint16_t io6(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                  std::uint8_t b5) {
  // The io functions differ in name and byte count alone; the opcode in b0 is not checked against
  // that count.
  return issueTraced("io6", b0, b1, b2, b3, b4, b5);
}

std::uint16_t io10(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                   std::uint8_t b5, std::uint8_t b6, std::uint8_t b7, std::uint8_t b8, std::uint8_t b9) {
  return issueTraced("io10", b0, b1, b2, b3, b4, b5, b6, b7, b8, b9);
}

std::uint16_t io12(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                   std::uint8_t b5, std::uint8_t b6, std::uint8_t b7, std::uint8_t b8, std::uint8_t b9,
                   std::uint8_t b10, std::uint8_t b11) {
  return issueTraced("io12", b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11);
}

std::uint16_t io16(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                   std::uint8_t b5, std::uint8_t b6, std::uint8_t b7, std::uint8_t b8, std::uint8_t b9,
                   std::uint8_t b10, std::uint8_t b11, std::uint8_t b12, std::uint8_t b13, std::uint8_t b14,
                   std::uint8_t b15) {
  return issueTraced("io16", b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
}

std::uint16_t io32(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                   std::uint8_t b5, std::uint8_t b6, std::uint8_t b7, std::uint8_t b8, std::uint8_t b9,
                   std::uint8_t b10, std::uint8_t b11, std::uint8_t b12, std::uint8_t b13, std::uint8_t b14,
                   std::uint8_t b15, std::uint8_t b16, std::uint8_t b17, std::uint8_t b18, std::uint8_t b19,
                   std::uint8_t b20, std::uint8_t b21, std::uint8_t b22, std::uint8_t b23, std::uint8_t b24,
                   std::uint8_t b25, std::uint8_t b26, std::uint8_t b27, std::uint8_t b28, std::uint8_t b29,
                   std::uint8_t b30, std::uint8_t b31) {
  return issueTraced("io32", b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15, b16, b17, b18,
                     b19, b20, b21, b22, b23, b24, b25, b26, b27, b28, b29, b30, b31);
}

std::uint16_t test_unit_ready() { return io6(0, 0, 0, 0, 0, 0); }

std::uint16_t reset() {
  OpenPVN::trace("reset");
  PVNTestInfo& info = t_info();
  if (!get_target().reset()) return 0xFFFF;
  // Reached only when the target's reset succeeded, so after a failed one later aborts still count
  // as errors. Each index below the table size is marked, in use or not, and analyze_result reads
  // the mark.
  for (std::uint32_t i = 0; i < info.mt_table.size(); ++i) {
    MTElement* element = info.mt_table.element(i);
    if (element == nullptr) {
      fail_program_logic("%s", "OpenPVN reset(): MT Table element NULL");
      return 0xFFFF;
    }
    element->reset_seen = 1;
  }
  return 0;
}

// Translates types 2, 3 and 4 into the code for the target and returns the type in force before.
// An unsupported type is reported and changes neither the target nor lip_type.
std::uint8_t set_LIP_type(std::uint8_t lip_type) {
  OpenPVN::trace("set_LIP_type", {{"lip_type", lip_type}});
  PVNTestInfo& info = t_info();
  const std::uint8_t previous = info.lip_type;
  std::uint8_t code = 0;
  switch (lip_type) {
    case 2: code = 0xF7; break;
    case 3: code = 0xF8; break;
    case 4: code = 0xFF; break;
    default:
      fail_program_logic("%s: Caller specified unsupported LIP TYPE=%u", "set_LIP_type", lip_type);
      return previous;
  }
  get_target().setLip(code);
  info.lip_type = lip_type;
  return previous;
}

void ppr_mode(std::uint8_t offset, std::uint8_t period, std::uint8_t width, std::uint8_t ppr_parms) {
  OpenPVN::trace("ppr_mode", {{"offset", offset}, {"period", period}, {"width", width}, {"ppr_parms", ppr_parms}});
  t_info();
  if (!get_target().setPprParams(offset, period, width, ppr_parms))
    fail_program_logic("%s: Error setting PPR parameters", "ppr_mode");
}

// Picks one of four transfer parameters by letter, in either case: o offset, p period, w width, r
// options. The values are bytes, 0 to 255, so -1 cannot be confused with one.
std::int16_t get_sync(const char* o_p_w_r) {
  OpenPVN::trace("get_sync", {{"o_p_w_r", o_p_w_r}});
  t_info();
  if (o_p_w_r == nullptr) {
    fail_program_logic("%s: Received NULL ptr", "get_sync");
    return -1;
  }
  std::uint8_t offset = 0, period = 0, width = 0, options = 0;
  if (!get_target().getPprParams(offset, period, width, options)) {
    fail_program_logic("%s: Error getting PPR parameters", "get_sync");
    return -1;
  }
  if (std::strlen(o_p_w_r) != 1) {
    fail_program_logic("%s: Invalid input string %s", "get_sync", o_p_w_r);
    return -1;
  }
  switch (o_p_w_r[0]) {
    case 'o': case 'O': return offset;
    case 'p': case 'P': return period;
    case 'w': case 'W': return width;
    case 'r': case 'R': return options;
    default:
      fail_program_logic("%s: Invalid input string s", "get_sync");
      return -1;
  }
}

// The checks run in order and stop at the first that answers true, whose number is the last digit:
// 0x9002 for the second. 0x9000 means that none did.
std::uint16_t test_adaptor() {
  OpenPVN::trace("test_adaptor");
  t_info();
  PVNIntern::CTarget& target = get_target();
  if (target.checkAdapter1()) return 0x9001;
  if (target.checkAdapter2()) return 0x9002;
  if (target.checkAdapter3()) return 0x9003;
  return 0x9000;
}

// Writes no trace, unlike its neighbours. The mask waits for the next issue_cdb, which clears it;
// PVNTestInfo::reset drops it too.
void redact_next_cdb(std::uint16_t mask) { t_info().redact_cdb = mask; }

// Arms a length for the next command in place of the one its opcode row gives: after (2, 36) an
// INQUIRY reads 36 bytes whatever its byte 4 says. The flag is not checked until use_rw_dl, which
// accepts 0, 1 and 2. A command turned away before compute_transfer, say for lack of an element,
// leaves the setting armed.
void set_rw_dl(std::uint8_t wrt_rd_flg, std::uint32_t dl) {
  OpenPVN::trace("set_rw_dl", {{"wrt_rd_flg", wrt_rd_flg}, {"dl", dl}});
  PVNTestInfo& info = t_info();
  info.rw_dl = dl;
  info.wrt_rd_flg = wrt_rd_flg;
  info.rw_dl_set = 1;
}
