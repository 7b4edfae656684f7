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
  std::unique_ptr<QyrDIF::ScsiRequest> request;
  PVNIntern::CTarget* target = nullptr;
  std::uint8_t reset_seen = 0;
  std::uint8_t seg_held = 0;

  // The state of an element when it is taken (or made by a resize), with `flag`;
  // the index stays.
  void take(std::uint8_t state);
};

class CMTTableImpl {
 public:
  // See CMTTable::resize.
  bool resize(std::uint32_t count);
  void clear();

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
  // The element at `index`; null outside the table, and after the report
  // "CMTTable::element(): Improperly initialized object" without an implementation.
  MTElement* element(std::uint32_t index);

 private:
  std::unique_ptr<CMTTableImpl> m_Impl;
};
