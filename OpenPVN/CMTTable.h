// The MT table: one element per SCSI command the library issued, outstanding or
// finished, owned by the thread's test information.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "QyrDIF/ScsiRecords.h"

namespace PVNIntern {
class CTarget;
}

// A command's request while it is out, with a sense area of its own: a queued
// command's sense bytes never land in a buffer another command is using. They are
// copied to the session's sense buffer when the result is analysed.
struct MTRequest {
  static constexpr std::uint32_t kSenseBytes = 252;

  QyrDIF::ScsiRequest scsi;
  std::array<std::uint8_t, kSenseBytes> sense{};
};

// States of an element (`flag`). New and active are outstanding; available, done
// and error are free for reuse.
enum : std::uint8_t {
  MT_FLAG_AVAILABLE = 0x00,
  MT_FLAG_NEW = 0x01,
  MT_FLAG_ACTIVE = 0x02,
  MT_FLAG_DONE = 0x04,
  MT_FLAG_ERROR = 0x10,
};

// The public part of an element: what mt_get_thread copies out. All zero when fresh.
struct MTElementPublic {
  std::uint8_t tag = 0;
  std::uint8_t exp_st = 0;
  std::array<std::uint8_t, 32> cmd{};
  std::uint8_t flag = MT_FLAG_AVAILABLE;
  std::uint8_t IE = 0;
  std::uint8_t IO = 0;
  std::uint8_t TE = 0;
  std::uint8_t que_msg = 0;
  std::uint8_t seg = 0;
  std::uint32_t data_ptr = 0;
  std::uint32_t data_xferd_cnt = 0;
  std::uint16_t cc_order = 0;
  std::array<std::uint8_t, 36> sense_data{};
};

struct MTElement : MTElementPublic {
  std::uint32_t index = 0;
  std::uint8_t cdb_len = 0;
  std::uint32_t xfer_len = 0;
  std::uint32_t region = 0;
  std::uint32_t rd_mode = 0;
  std::uint32_t wrt_mode = 0;
  std::uint8_t* data_addr = nullptr;
  std::uint32_t handle = 0xFFFFFFFF;
  std::unique_ptr<MTRequest> request;
  PVNIntern::CTarget* target = nullptr;
  std::uint8_t reset_seen = 0;
  std::uint8_t seg_held = 0;
  std::uint16_t redacted = 0;  // bit n: CDB byte n is a key (redact_next_cdb)

  // The state of an element when it is taken (or made by a resize), with `flag`;
  // the index stays.
  void take(std::uint8_t state);
  bool outstanding() const { return flag == MT_FLAG_NEW || flag == MT_FLAG_ACTIVE; }
};

// The marker index of an allocation that found no free element.
inline constexpr std::uint32_t kNoMTElement = 0xDEADDEAD;

class CMTTableImpl {
 public:
  // See CMTTable.
  bool resize(std::uint32_t count);
  void clear();
  MTElement* allocate(std::uint32_t& index);
  void preallocate();
  bool finish(std::uint32_t index, std::uint8_t state, const char* operation);

  std::vector<MTElement> m_Elements;
  std::uint32_t m_LastAllocated = 0;
  std::uint32_t m_ActiveCount = 0;
  std::uint16_t m_CompletionOrder = 0;  // wraps
};

// A handle on its implementation, which the first resize creates.
class CMTTable {
 public:
  CMTTable() = default;
  // A table of `count` available elements.
  explicit CMTTable(std::uint32_t count) { resize(count); }

  // Creates the implementation if needed. The same count changes nothing; another
  // one grows or shrinks the table (new elements available, with their index) and
  // sets the last-allocated position to count - 1. False after the reported
  // allocation failure.
  bool resize(std::uint32_t count);
  // Drops every element and sets the positions and counters to 0.
  void clear();
  std::uint32_t size() const;
  std::uint32_t activeCount() const;
  // Takes the first free element after the one taken last (cyclically, each looked
  // at once), new, and counts it active; null and kNoMTElement when none is free.
  MTElement* allocate(std::uint32_t& index);
  // Moves the last-taken position to just before the next free element.
  void preallocate();
  // New or active to done (error): one fewer outstanding, and the element gets the
  // completion order. False after the report of any other state or index.
  bool done(std::uint32_t index);
  bool error(std::uint32_t index);
  // The element at `index`; null outside the table, and after the report
  // "CMTTable::element(): Improperly initialized object" without an implementation.
  MTElement* element(std::uint32_t index);

 private:
  std::unique_ptr<CMTTableImpl> m_Impl;
};
