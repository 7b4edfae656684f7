/*
 * Drives the calling thread's MT table: commands are queued on their targets or held back as
 * stacked indexes, then polled, waited for and drained. The public functions fetch the thread's
 * PVNTestInfo through t_info(), which throws when none is registered, and share its table, stacked
 * list and mode flags. flush_stacked moves stacked elements to their targets, pollElements finds
 * those that ended, and relieve_one repeats that pass between short waits. mt_term joins these
 * steps, while abandon_outstanding empties the table by force through resets.
 */
#include "OpenPVN/pvn_mt.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "OpenPVN/pvn_info.h"
#include "OpenPVN/pvn_issue.h"
#include "OpenPVN/pvn_log.h"
#include "OpenPVN/pvn_registry.h"
#include "OpenPVN/pvn_target.h"
#include "OpenPVN/pvn_trace.h"
#include "PlugIns/framework/ScriptInterrupt.h"

namespace {

// One slice of a wait for the tester's next completion (real time): how soon an
// abort of the script is noticed.
constexpr std::uint32_t kWaitSliceMs = 100;
// A reset's completions are collected for at most this many slices.
constexpr int kResetSlices = 20;

// The value that -1 takes as an unsigned id, so a command carrying this very tag cannot be counted
// by its tag.
constexpr std::uint32_t kAllTags = 0xFFFFFFFF;

// Packs a result class into the low byte and the element index into the high byte: class 0xFF at
// index 3 gives 0x03FF, and class 0 at index 3 gives 0x0300. A non-zero word is therefore no proof
// of failure; test the low byte.
std::uint16_t word(std::uint16_t result, std::uint32_t index) {
  return static_cast<std::uint16_t>((result & 0xFFu) | (index << 8));
}

// One pass polling every active element; stops at the first that left the active
// state when `untilAnyEnds`, else at the first in error. `active` tells whether any
// was active; `waitOn` and `seen` the completion signal to wait on before the next
// pass (read before its target was polled, so no completion is missed).
struct Pass {
  std::optional<std::uint16_t> ended;
  bool active = false;
  PVNIntern::CTarget* waitOn = nullptr;
  std::uint64_t seen = 0;
};

Pass pollElements(PVNTestInfo& info, bool untilAnyEnds) {
  Pass pass;
  for (std::uint32_t i = 0; i < info.mt_table.size(); ++i) {
    MTElement* element = info.mt_table.element(i);
    if (element == nullptr || element->flag != MT_FLAG_ACTIVE) continue;
    pass.active = true;
    // An element without a target can never be polled to an end, so it is abandoned and reported
    // as class 0xFF. This return leaves waitOn null, so callers must look at `ended` before they
    // wait.
    if (element->target == nullptr) {
      OpenPVN::abandon_element(*element, info);
      return Pass{word(0xFF, i), true};
    }
    // The signal comes from the first active element's target alone. A completion on another
    // target is picked up by the next pass, at the latest after one wait slice.
    if (pass.waitOn == nullptr) {
      pass.waitOn = element->target;
      pass.seen = pass.waitOn->completionCount();
    }
    const std::uint16_t result = element->target->poll(*element, info);
    // The flag decides, not the result: CQyrDIFTarget::poll answers 255 for a command that is
    // still running, which looks like a failure class.
    const bool ended = untilAnyEnds ? element->flag != MT_FLAG_ACTIVE : element->flag == MT_FLAG_ERROR;
    if (ended) {
      pass.ended = word(result, i);
      return pass;
    }
  }
  return pass;
}

MTElementPublic publicPart(const MTElement& element) { return static_cast<const MTElementPublic&>(element); }

void setQueueTag(const char* name, std::uint16_t tag, std::uint32_t message) {
  OpenPVN::trace(name, {{"tag", tag}});
  t_info().queue_tag = message;
}

}  // namespace

namespace OpenPVN {

std::optional<std::uint16_t> poll_pass(PVNTestInfo& info) {
  if (info.mt_table.activeCount() == 0) return std::nullopt;
  return pollElements(info, false).ended;
}

// Counts success as an end too, so the word may have a zero low byte. An interrupted script gives
// 0xFF, a failure class with index 0 that names no particular element.
std::optional<std::uint16_t> relieve_one(PVNTestInfo& info) {
  for (;;) {
    const Pass pass = pollElements(info, true);
    if (pass.ended) return pass.ended;
    if (!pass.active) return std::nullopt;
    // An abort of the script ends the wait; the commands stay out.
    if (scriptInterrupted()) return 0xFF;
    // waitOn is set here: an active element either had a target, which set it, or ended the pass
    // above.
    pass.waitOn->waitForCompletionSignal(pass.seen, kWaitSliceMs);
  }
}

std::uint16_t relieve(PVNTestInfo& info) { return relieve_one(info).value_or(0); }

// Does nothing while mt_stack is set, so callers that want the commands sent must clear it first.
// Queuing stops at the first failure, and commands queued before it stay out on their targets.
std::uint16_t flush_stacked(PVNTestInfo& info) {
  if (info.mt_stack != 0 || info.mt_stacked.empty()) return 0;
  // Each index leaves the list before it is queued: a command ended inside (the
  // test terminated) is never queued twice, and the rest end in error.
  std::vector<std::uint32_t> stacked = std::exchange(info.mt_stacked, {});
  std::size_t next = 0;
  struct RestInError {
    PVNTestInfo& info;
    const std::vector<std::uint32_t>& stacked;
    const std::size_t& next;
    // Compared with the count at destruction, this tells an exception leaving this function from
    // one already in flight when it was called. `next` is held by reference, so the destructor
    // starts after the element being handled at the throw.
    const int exceptions = std::uncaught_exceptions();
    ~RestInError() {
      if (std::uncaught_exceptions() <= exceptions) return;
      for (std::size_t k = next; k < stacked.size(); ++k)
        if (MTElement* element = info.mt_table.element(stacked[k])) abandon_element(*element, info);
    }
  } rest{info, stacked, next};

  std::uint16_t first = 0;
  while (next < stacked.size()) {
    const std::uint32_t index = stacked[next++];
    MTElement* element = info.mt_table.element(index);
    std::uint16_t result = 0;
    if (element == nullptr || element->target == nullptr) {
      if (element != nullptr) abandon_element(*element, info);
      fail_program_logic("%s", "OpenPVN::Error queuing command to QyrDIF");
      result = word(0xFF, index);
    } else {
      element->flag = MT_FLAG_ACTIVE;
      const std::uint16_t queued = element->target->queue(*element, info);
      if (queued != 0) result = word(queued, index);
    }
    if (result == 0) continue;
    first = result;
    break;
  }
  // With 4, 5 and 6 stacked and 5 failing with class 0xFF, the answer is 0x05FF, 4 remains queued,
  // and 6 is listed if implicit_log is set and then abandoned.
  if (first != 0 && next < stacked.size()) {
    if (info.implicit_log != 0) logp_notime("%s", "Unable to send following CDB's");
    while (next < stacked.size()) {
      MTElement* element = info.mt_table.element(stacked[next++]);
      if (element == nullptr) continue;
      if (info.implicit_log != 0) {
        logp_notime("%s", "   ");
        print_cdb(*element, &logn);
      }
      abandon_element(*element, info);
    }
  }
  return first;
}

// The stacked list is emptied first so that no later flush can queue an element ended here.
void abandon_outstanding(PVNTestInfo& info) {
  info.mt_stacked.clear();
  std::vector<PVNIntern::CTarget*> targets;
  for (std::uint32_t i = 0; i < info.mt_table.size(); ++i) {
    const MTElement* element = info.mt_table.element(i);
    if (element == nullptr || element->flag != MT_FLAG_ACTIVE || element->target == nullptr) continue;
    // Several elements may share a target; listing it once keeps it from being reset again for
    // each of them.
    if (std::find(targets.begin(), targets.end(), element->target) == targets.end())
      targets.push_back(element->target);
  }
  for (PVNIntern::CTarget* target : targets) {
    if (!target->reset()) continue;
    for (std::uint32_t i = 0; i < info.mt_table.size(); ++i)
      if (MTElement* element = info.mt_table.element(i); element != nullptr && element->target == target)
        element->reset_seen = 1;
  }
  for (int slice = 0; slice < kResetSlices; ++slice) {
    const Pass pass = pollElements(info, false);
    if (!pass.active) break;
    // A pass that found an error goes straight on to look for more, yet still uses up a slice.
    // Waiting is thus bounded by 20 slices of 100 ms, two seconds in all, and what remains is
    // abandoned below.
    if (!pass.ended) pass.waitOn->waitForCompletionSignal(pass.seen, kWaitSliceMs);
  }
  for (std::uint32_t i = 0; i < info.mt_table.size(); ++i)
    if (MTElement* element = info.mt_table.element(i); element != nullptr && element->outstanding())
      abandon_element(*element, info);
}

}  // namespace OpenPVN

void mt_mode() {
  OpenPVN::trace("mt_mode");
  PVNTestInfo& info = t_info();
  info.mt_mode = 1;
  // Stacked commands are not sent here; clearing the flag only lets the next flush_stacked
  // through.
  info.mt_stack = 0;
}

void mt_auto() {
  OpenPVN::trace("mt_auto");
  PVNTestInfo& info = t_info();
  info.mt_mode = 1;
  info.mt_stack = 0;
}

void mt_stack() {
  OpenPVN::trace("mt_stack");
  PVNTestInfo& info = t_info();
  info.mt_mode = 1;
  info.mt_stack = 1;
}

// Clears mt_stack before flushing, because flush_stacked refuses to work while it is set. The
// drain then takes one ended element at a time and stops at the first non-zero class, which can
// leave other commands outstanding for a later call.
std::uint16_t mt_term() {
  OpenPVN::trace("mt_term");
  PVNTestInfo& info = t_info();
  info.mt_stack = 0;
  std::uint16_t result = OpenPVN::flush_stacked(info);
  if ((result & 0xFF) == 0) {
    while (info.mt_table.activeCount() > 0) {
      // Nothing active although some are counted outstanding: nothing would end them.
      const std::optional<std::uint16_t> ended = OpenPVN::relieve_one(info);
      if (!ended) break;
      result = *ended;
      if ((result & 0xFF) != 0) break;
    }
  }
  // After a failure with commands still out, mt_mode stays set.
  if (mt_queued(kAllTags) == 0) info.mt_mode = 0;
  // Drops the index of a last success, so 0x0300 becomes 0 and callers may compare the answer with
  // zero.
  return (result & 0xFF) != 0 ? result : 0;
}

std::uint16_t mt_poll() {
  OpenPVN::trace("mt_poll");
  return OpenPVN::poll_pass(t_info()).value_or(0);
}

std::uint16_t mt_relieve() {
  OpenPVN::trace("mt_relieve");
  return OpenPVN::relieve(t_info());
}

std::int16_t mt_queued(std::uint32_t id) {
  OpenPVN::trace("mt_queued", {{"id", id}});
  PVNTestInfo& info = t_info();
  if (id == kAllTags) return static_cast<std::int16_t>(info.mt_table.activeCount());
  std::int16_t count = 0;
  for (std::uint32_t i = 0; i < info.mt_table.size(); ++i)
    if (const MTElement* element = info.mt_table.element(i);
        element != nullptr && element->outstanding() && element->tag == id)
      ++count;
  return count;
}

std::uint16_t mt_resize(std::uint16_t table_size) {
  OpenPVN::trace("mt_resize", {{"table_size", table_size}});
  PVNTestInfo& info = t_info();
  const auto current = static_cast<std::uint16_t>(info.mt_table.size());
  if (info.mt_table.activeCount() != 0) {
    fail_program_logic("%s", "mt_resize() called with outstanding commands");
    return current;
  }
  if (table_size == 0) {
    fail_program_logic("%s", "mt_resize() called with zero table size");
    return current;
  }
  // Keeps the highest index at 254, which fits the high byte of the result word. As with the other
  // refusals, the report may throw at the failure limit instead of returning the current size.
  if (table_size >= 256) {
    fail_program_logic("%s", "mt_resize() table size cannot exceed 255");
    return current;
  }
  return info.mt_table.resize(table_size) ? table_size : current;
}

MTElementPublic* mt_get_thread(std::int16_t ent_num, MTElementPublic** ent) {
  OpenPVN::trace("mt_get_thread", {{"ent_num", ent_num}, {"ent", static_cast<const void*>(ent)}});
  PVNTestInfo& info = t_info();
  // Cleared before the checks, so the caller's pointer is null even when a failure report throws.
  if (ent != nullptr) *ent = nullptr;
  if (ent_num < 0 || static_cast<std::uint32_t>(ent_num) >= info.mt_table.size()) {
    info.mt_copy = MTElementPublic{};
    fail_program_logic("%s", "mt_get_thread() received out of range ent_num");
    return nullptr;
  }
  const MTElement* element = info.mt_table.element(static_cast<std::uint32_t>(ent_num));
  if (element == nullptr) {
    info.mt_copy = MTElementPublic{};
    fail_program_logic("%s", "mt_get_thread(): CMMTable failed to return valid MT Element");
    return nullptr;
  }
  // The caller gets the thread's copy, so changing it does not alter the table, and the next call
  // overwrites it.
  info.mt_copy = publicPart(*element);
  if (ent != nullptr) *ent = &info.mt_copy;
  return &info.mt_copy;
}

// Both bounds are inclusive and negative ones count as 0. With seg_count 8 and max_seg 20, `last`
// drops to 7 and is then also held below kMaxSegments; a min_seg above it gives -1. The segment
// found is not reserved.
std::int16_t mt_find_free_seg(std::int16_t min_seg, std::int16_t max_seg) {
  OpenPVN::trace("mt_find_free_seg");
  const PVNTestInfo& info = t_info();
  std::int32_t last = max_seg < 0 ? 0 : max_seg;
  if (info.seg_count == 0) return -1;
  if (last >= static_cast<std::int32_t>(info.seg_count)) last = static_cast<std::int32_t>(info.seg_count) - 1;
  last = std::min<std::int32_t>(last, static_cast<std::int32_t>(OpenPVN::kMaxSegments) - 1);
  for (std::int32_t segment = min_seg < 0 ? 0 : min_seg; segment <= last; ++segment)
    if (info.segment_use[static_cast<std::size_t>(segment)] == 0) return static_cast<std::int16_t>(segment);
  return -1;
}

void mt_disp(std::int16_t start, std::int16_t end) {
  PVNTestInfo& info = t_info();
  const std::int32_t size = static_cast<std::int32_t>(info.mt_table.size());
  // Since 0 stands for the whole table, element 0 cannot be listed alone. The loop's own test
  // against `size` stops an `end` that is too large.
  const std::int32_t last = end == 0 ? size : end;
  logp_notime("%s", "      Status              CDB BYTE                                Cmp");
  logp_notime("%s", "index exp act c0 c1 c2 c3 c4 c5 c6 c7 c8 c9 10 11 12 13 14 15 flg Order");
  for (std::int32_t i = std::max<std::int32_t>(start, 0); i <= last && i < size; ++i) {
    const MTElement* element = info.mt_table.element(static_cast<std::uint32_t>(i));
    if (element == nullptr) {
      fail_program_logic("%s", "mt_disp() Unable to find mt element");
      return;
    }
    const auto& c = element->cmd;
    logp_notime("%4x  %2.2x  %2.2x  %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x "
                "%2.2x %2.2x %2.2x %2x  %4x",
                static_cast<unsigned>(i), element->exp_st, element->TE, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7],
                c[8], c[9], c[10], c[11], c[12], c[13], c[14], c[15], element->flag, element->cc_order);
  }
}

void queue_simple(std::uint16_t tag) { setQueueTag("queue_simple", tag, 0x20); }
void queue_head(std::uint16_t tag) { setQueueTag("queue_head", tag, 0x21); }
void queue_ordered(std::uint16_t tag) { setQueueTag("queue_ordered", tag, 0x22); }

// The message set by the other queue functions stays in force until one of them replaces it or
// this clears it.
void queue_term() {
  OpenPVN::trace("queue_term");
  t_info().queue_tag = 0;
}
