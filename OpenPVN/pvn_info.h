// The test information of one session thread (PVNTestInfo), the text sinks of its
// test log, and the library's settings functions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "OpenPVN/CMTTable.h"
#include "OpenPVN/pvn_cmdtab.h"

class MessageManager;
class Timer;

namespace PVNIntern {

// Where the test log goes, in pieces: the sink adds no line breaks of its own.
class CStringLogger {
 public:
  virtual ~CStringLogger() = default;
  virtual void write(const char* text) = 0;
};

// Hands every piece to the session's window (session message, flag 1).
class CZKVLogger : public CStringLogger {
 public:
  explicit CZKVLogger(MessageManager* manager) : manager_(manager) {}
  void write(const char* text) override;

 private:
  MessageManager* manager_;  // not owned
};

}  // namespace PVNIntern

// One transfer pattern: `count` rows of `width` bytes generated from `seed`. Empty:
// all zero and no data.
struct XferPattern {
  std::uint32_t width = 0;
  std::uint32_t count = 0;
  std::uint32_t seed = 0;
  std::vector<std::uint8_t> data;
};

namespace OpenPVN {

inline constexpr std::uint32_t kFmtBufSize = 10000;  // one formatted log piece and its NUL
inline constexpr std::uint32_t kMTTableSize = 128;   // elements after creation and reset
inline constexpr std::uint32_t kMaxSegments = 256;

// Positions in g_stats, f_stats and f_status.
enum GStat : std::size_t { G_BR, G_BW, G_CK, G_CE, G_FC, G_IE, G_OP, G_STAT_COUNT };
enum FStat : std::size_t { F_BR, F_BW, F_CE, F_EA, F_ED, F_STAT_COUNT };
enum FStatus : std::size_t { S_IE, S_IO, S_TE, F_STATUS_COUNT };

struct TimerRelease {
  void operator()(Timer* timer) const noexcept;
};
using TimerHandle = std::unique_ptr<Timer, TimerRelease>;
// A timer from CreateTimer, started.
TimerHandle started_timer();

using FormatBuffer = std::unique_ptr<std::array<char, kFmtBufSize>>;
using LoggerPtr = std::unique_ptr<PVNIntern::CStringLogger>;
using BytePtr = std::uint8_t*;
using CmdTabPtr = const CmdTabEntry*;
using GStats = std::array<std::uint32_t, G_STAT_COUNT>;
using FStats = std::array<std::uint32_t, F_STAT_COUNT>;
using FStatusBytes = std::array<std::uint8_t, F_STATUS_COUNT>;
using SegmentUse = std::array<std::uint32_t, kMaxSegments>;
using StackedList = std::vector<std::uint32_t>;
// Where a read check builds its expected data while a queued write still sends
// from that part of the write buffer.
using ScratchBytes = std::vector<std::uint8_t>;

}  // namespace OpenPVN

// The fields of PVNTestInfo in order: type, name, value after creation, and what
// PVNTestInfo::reset does to it:
//   DEFAULT    the value after creation again
//   KEPT       left as it is
//   RESTARTED  the timer is restarted
//   REFILLED   the table is emptied, then given its available elements again
#define PVN_TEST_INFO_FIELDS(X)                                               \
  X(std::uint8_t, explicit_log, 1, DEFAULT)                                   \
  X(std::uint8_t, implicit_log, 1, DEFAULT)                                   \
  X(std::uint8_t, logic_log, 1, DEFAULT)                                      \
  X(std::uint16_t, er_limit, 20, DEFAULT)                                     \
  X(std::uint32_t, blksz, 512, DEFAULT)                                       \
  X(std::uint32_t, bufsz, 0, KEPT)                                            \
  X(std::int32_t, debug, 0, DEFAULT)                                          \
  X(std::uint32_t, exp_stat, 0, DEFAULT)                                      \
  X(std::uint32_t, fill_buf, 0, DEFAULT)                                      \
  X(std::uint32_t, ioto, 10, DEFAULT)                                         \
  X(std::uint32_t, rd_ptr, 0, DEFAULT)                                        \
  X(std::uint32_t, stat_mask, 0xFF, DEFAULT)                                  \
  X(std::uint32_t, wrt_ptr, 0, DEFAULT)                                       \
  X(std::uint32_t, sen_bufsz, 0, KEPT)                                        \
  X(std::uint32_t, cdb_bufsz, 0, KEPT)                                        \
  X(std::uint8_t, mt_mode, 0, DEFAULT)                                        \
  X(std::uint8_t, lip_type, 2, KEPT)                                          \
  X(std::uint32_t, LastCDBLen, 0, DEFAULT)                                    \
  X(std::uint32_t, queue_tag, 0, DEFAULT)                                     \
  X(OpenPVN::GStats, g_stats, , DEFAULT)                                      \
  X(OpenPVN::FStats, f_stats, , DEFAULT)                                      \
  X(OpenPVN::FStatusBytes, f_status, , DEFAULT)                               \
  X(std::int32_t, test_no, 0, DEFAULT)                                        \
  X(std::int32_t, group_no, 0, DEFAULT)                                       \
  X(std::int32_t, par_no, 0, DEFAULT)                                         \
  X(OpenPVN::LoggerPtr, logger, nullptr, KEPT)                                \
  X(OpenPVN::FormatBuffer, fmt_buf, nullptr, KEPT)                            \
  X(OpenPVN::BytePtr, rbuf, nullptr, KEPT)                                    \
  X(OpenPVN::BytePtr, wbuf, nullptr, KEPT)                                    \
  X(OpenPVN::BytePtr, sbuf, nullptr, KEPT)                                    \
  X(OpenPVN::BytePtr, cdb_buf, nullptr, KEPT)                                 \
  X(XferPattern, rnd_pattern, , KEPT)                                         \
  X(XferPattern, rsd_pattern, , KEPT)                                         \
  X(XferPattern, ckdrsd_pattern, , KEPT)                                      \
  X(XferPattern, inc_pattern, , KEPT)                                         \
  X(std::uint32_t, seg_count, 1, DEFAULT)                                     \
  X(std::int32_t, rd_seg, 0, DEFAULT)                                         \
  X(std::int32_t, wrt_seg, 0, DEFAULT)                                        \
  X(OpenPVN::SegmentUse, segment_use, , DEFAULT)                              \
  X(std::uint8_t, rw_dl_set, 0, DEFAULT)                                      \
  X(std::uint8_t, wrt_rd_flg, 0, DEFAULT)                                     \
  X(std::uint32_t, rw_dl, 0, DEFAULT)                                         \
  X(std::uint16_t, redact_cdb, 0, DEFAULT)                                    \
  X(std::uint32_t, rd_xfermode, 0, DEFAULT)                                   \
  X(std::uint32_t, wrt_xfermode, 0, DEFAULT)                                  \
  X(std::uint16_t, max_mis, 1, DEFAULT)                                       \
  X(OpenPVN::TimerHandle, test_timer, OpenPVN::started_timer(), RESTARTED)    \
  X(CMTTable, mt_table, OpenPVN::kMTTableSize, REFILLED)                      \
  X(OpenPVN::StackedList, mt_stacked, , DEFAULT)                              \
  X(std::uint8_t, mt_stack, 0, DEFAULT)                                       \
  X(MTElementPublic, mt_copy, , DEFAULT)                                      \
  X(OpenPVN::CmdTabPtr, cmdtab, OpenPVN::kCmdTab.data(), DEFAULT)              \
  X(OpenPVN::ScratchBytes, check_scratch, , KEPT)

// A plain record owned by the plug-in that creates it; the buffers are the
// session's (not owned), the logger, format buffer, timer and tables are its own.
struct PVNTestInfo {
#define PVN_DECLARE_FIELD(type, name, initial, reset) type name = type{initial};
  PVN_TEST_INFO_FIELDS(PVN_DECLARE_FIELD)
#undef PVN_DECLARE_FIELD

  PVNTestInfo() = default;
  PVNTestInfo(const PVNTestInfo&) = delete;
  PVNTestInfo& operator=(const PVNTestInfo&) = delete;

  // The state between scripts: the reset column of the field table.
  void reset();
  // Frees what the record owns (stacked list, MT table, timer, patterns, logger,
  // format buffer); the owner then deletes it.
  void release();
};

// ---- settings (each traces first) ------------------------------------------------

std::uint32_t blk_size(std::uint32_t size);
void ioto(std::uint16_t value);
void exp_status(std::uint8_t value);
void stat_mask(std::uint8_t mask);
void set_max_mis(std::uint16_t max_count);
// Stores the level; the process-wide trace is on for level 2 only. Answers whether
// it was on before.
bool debug(std::int16_t level);
// A value of the test information by name (exact, case-sensitive); 0xFFFFFFFF after
// a program-logic report for a null or unknown name.
std::uint32_t get_g_info(const char* info_type);
// Sleep the session thread; an abort of the session ends them early. No sleep for 0
// or less.
void delays(std::int16_t sec_delay);
void delayms(std::int16_t ms_delay);
// Tenths of a millisecond since the test timer was started or restarted (no trace).
std::uint64_t get_elapsed_tenth_ms();
