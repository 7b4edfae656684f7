/*
 * Keeps the settings and state of a session's tests: it sets them, gives them back by name, resets
 * them between scripts and frees what the record owns. The setters trace first and then write to
 * the record from t_info, where later commands pick the values up. reset expands the field table,
 * so a field follows the rule in its own row, while release drops the owned parts before deletion.
 * The delays wait on the platform clock, and the elapsed time comes from the record's test timer.
 */
#include "OpenPVN/pvn_info.h"

#include <algorithm>
#include <cstring>

#include "OpenPVN/pvn_log.h"
#include "OpenPVN/pvn_registry.h"
#include "OpenPVN/pvn_trace.h"
#include "PlugIns/framework/ScriptInterrupt.h"
#include "engine/MessageManager.h"
#include "engine/Timer.h"
#include "platform/PerformanceCounterSource.h"

void PVNIntern::CZKVLogger::write(const char* text) {
  if (manager_ != nullptr && text != nullptr) manager_->sessionMessage(text, true);
}

namespace OpenPVN {

void TimerRelease::operator()(Timer* timer) const noexcept { ReleaseTimer(timer); }

// The handle owns the timer before start() runs, so the timer is released even if start() throws.
TimerHandle started_timer() {
  TimerHandle timer(CreateTimer());
  timer->start();
  return timer;
}

}  // namespace OpenPVN

namespace {

// The timer is missing after release(), so a later reset has to create one.
void restart(OpenPVN::TimerHandle& timer) {
  if (timer)
    timer->restart();
  else
    timer = OpenPVN::started_timer();
}

void refill(CMTTable& table, std::uint32_t count) {
  table.clear();
  table.resize(count);
}

}  // namespace

void PVNTestInfo::reset() {
#define PVN_RESET_DEFAULT(type, name, initial) name = type{initial};
#define PVN_RESET_KEPT(type, name, initial)
#define PVN_RESET_RESTARTED(type, name, initial) restart(name);
#define PVN_RESET_REFILLED(type, name, initial) refill(name, initial);
#define PVN_RESET_FIELD(type, name, initial, reset) PVN_RESET_##reset(type, name, initial)
  // The reset column picks the macro by token pasting: blksz with DEFAULT becomes blksz =
  // std::uint32_t{512}, while KEPT expands to nothing. A new field needs one of the four words or
  // this does not compile.
  PVN_TEST_INFO_FIELDS(PVN_RESET_FIELD)
#undef PVN_RESET_FIELD
#undef PVN_RESET_REFILLED
#undef PVN_RESET_RESTARTED
#undef PVN_RESET_KEPT
#undef PVN_RESET_DEFAULT
}

// The buffers are left alone, as they belong to the session. Without its timer,
// get_elapsed_tenth_ms answers 0.
void PVNTestInfo::release() {
  mt_stacked = {};
  mt_table = CMTTable{};
  test_timer.reset();
  for (XferPattern* pattern : {&rnd_pattern, &rsd_pattern, &ckdrsd_pattern, &inc_pattern}) pattern->data = {};
  logger.reset();
  fmt_buf.reset();
}

// ---------------------------------------------------------------------------------
// Settings

std::uint32_t blk_size(std::uint32_t size) {
  OpenPVN::trace("blk_size", {{"size", size}});
  t_info().blksz = size;
  return size;
}

void ioto(std::uint16_t value) {
  OpenPVN::trace("ioto", {{"value", value}});
  t_info().ioto = value;
}

void exp_status(std::uint8_t value) {
  OpenPVN::trace("exp_status", {{"value", value}});
  // issue_cdb copies this into the element, so a change does not touch commands already issued;
  // stat_mask is read when the result is analysed.
  t_info().exp_stat = value;
}

void stat_mask(std::uint8_t mask) {
  OpenPVN::trace("stat_mask", {{"mask", mask}});
  t_info().stat_mask = mask;
}

void set_max_mis(std::uint16_t max_count) {
  OpenPVN::trace("set_max_mis", {{"max_count", max_count}});
  t_info().max_mis = max_count;
}

bool debug(std::int16_t level) {
  OpenPVN::trace("debug", {{"level", level}});
  t_info().debug = level;
  return OpenPVN::set_api_trace(level == 2);
}

namespace {

struct InfoKey {
  const char* key;
  std::uint32_t (*value)(const PVNTestInfo&);
};

constexpr InfoKey kInfoKeys[] = {
    {"blksz", [](const PVNTestInfo& t) { return t.blksz; }},
    {"bufsz", [](const PVNTestInfo& t) { return t.bufsz; }},
    {"debug", [](const PVNTestInfo& t) { return static_cast<std::uint32_t>(t.debug); }},
    {"exp_stat", [](const PVNTestInfo& t) { return t.exp_stat; }},
    {"fill_buf", [](const PVNTestInfo& t) { return t.fill_buf; }},
    {"ioto", [](const PVNTestInfo& t) { return t.ioto; }},
    {"rd_ptr", [](const PVNTestInfo& t) { return t.rd_ptr; }},
    {"stat_mask", [](const PVNTestInfo& t) { return t.stat_mask; }},
    {"wrt_ptr", [](const PVNTestInfo& t) { return t.wrt_ptr; }},
    {"LastCDBLen", [](const PVNTestInfo& t) { return t.LastCDBLen; }},
    {"sen_bufsz", [](const PVNTestInfo& t) { return t.sen_bufsz; }},
    {"mt_size", [](const PVNTestInfo& t) { return t.mt_table.size(); }},
};

// Sleeps in slices of at most 100 ms, so that an abort of the session ends the wait
// within one slice.
void sleepInterruptibly(std::int64_t milliseconds) {
  constexpr std::int64_t kSlice = 100;
  // The interrupt is checked before each slice: 250 ms become 100, 100 and 50.
  while (milliseconds > 0 && !scriptInterrupted()) {
    const std::int64_t slice = std::min(milliseconds, kSlice);
    platform::performanceCounterSource().sleepMilliseconds(static_cast<std::uint32_t>(slice));
    milliseconds -= slice;
  }
}

}  // namespace

// debug is signed, so a stored level of -1 also comes back as 0xFFFFFFFF, without a report.
std::uint32_t get_g_info(const char* info_type) {
  OpenPVN::trace("get_g_info", {{"info_type", info_type}});
  PVNTestInfo& info = t_info();
  if (info_type == nullptr) {
    fail_program_logic("%s", "NULL string pointer passed to get_g_info()");
    return 0xFFFFFFFF;
  }
  for (const InfoKey& key : kInfoKeys)
    if (std::strcmp(key.key, info_type) == 0) return key.value(info);
  fail_program_logic("Invalid string \"%s\" passed to get_g_info()", info_type);
  return 0xFFFFFFFF;
}

void delays(std::int16_t sec_delay) {
  OpenPVN::trace("delays", {{"sec_delay", sec_delay}});
  sleepInterruptibly(std::int64_t{sec_delay} * 1000);
}

void delayms(std::int16_t ms_delay) {
  OpenPVN::trace("delayms", {{"ms_delay", ms_delay}});
  sleepInterruptibly(ms_delay);
}

std::uint64_t get_elapsed_tenth_ms() {
  const PVNTestInfo& info = t_info();
  const double microseconds = info.test_timer ? info.test_timer->microsecondsSinceStart() : 0.0;
  const double tenths = microseconds / 100.0;
  if (!(tenths > 0.0)) return 0;  // also NaN
  // Converting a double outside the target range is undefined, so large values are caught first.
  // Fractions are cut: 1234 microseconds give 12.
  if (tenths >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(tenths);
}
