// The MT table's functions: the modes in which commands are queued on the tester
// or only stacked, polling, waiting for completions, draining the table, and
// looking at its elements.
//
//   neither mode   every command runs at once
//   mt_mode        commands are queued on the tester; the caller polls or waits
//   mt_stack       commands are only recorded until mt_term, or the first command
//                  after mt_mode or mt_auto, sends them in order
#pragma once

#include <cstdint>
#include <optional>

#include "OpenPVN/CMTTable.h"

struct PVNTestInfo;

void mt_mode();
void mt_auto();
void mt_stack();
// Sends what is stacked and waits for every command out; the first failure's word
// (class and index), or 0 with mt_mode cleared once nothing is outstanding.
std::uint16_t mt_term();
// One pass over the active elements: the word of the first found in error, else 0.
std::uint16_t mt_poll();
// Waits until one active element completes: its word; 0 when none is active.
std::uint16_t mt_relieve();
// Outstanding elements; with -1 all of them, else those of that tag.
std::int16_t mt_queued(std::uint32_t id);
// 1 to 255 elements while nothing is outstanding; answers the size in effect.
std::uint16_t mt_resize(std::uint16_t table_size);
// A copy of an element's public part, valid until the next call; null (and `ent`
// null) for an index out of range.
MTElementPublic* mt_get_thread(std::int16_t ent_num, MTElementPublic** ent);
// The first segment in [min_seg, max_seg] that no command holds; -1 for none.
std::int16_t mt_find_free_seg(std::int16_t min_seg, std::int16_t max_seg);
// Lists the elements from `start` to `end` (0: the last).
void mt_disp(std::int16_t start, std::int16_t end);
// The queue message of the commands that follow (the tag is not used).
void queue_simple(std::uint16_t tag);
void queue_head(std::uint16_t tag);
void queue_ordered(std::uint16_t tag);
void queue_term();

namespace OpenPVN {

// mt_poll without its trace: the word of an element the pass found in error.
std::optional<std::uint16_t> poll_pass(PVNTestInfo& info);
// Queues the stacked elements in order, unless stacking goes on: 0, or the first
// failure's word (the elements after it end in error).
std::uint16_t flush_stacked(PVNTestInfo& info);
// mt_relieve without its trace; relieve_one gives none when nothing is active.
std::uint16_t relieve(PVNTestInfo& info);
std::optional<std::uint16_t> relieve_one(PVNTestInfo& info);
// Resets the targets of the elements still outstanding, collects what the resets
// end, and ends the rest in error with their segments and requests freed: after
// it nothing is outstanding.
void abandon_outstanding(PVNTestInfo& info);

}  // namespace OpenPVN
