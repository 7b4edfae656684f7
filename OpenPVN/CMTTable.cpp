/*
 * Hands out reusable slots for outstanding commands and records the order in which they finish. An
 * element goes from free to new in allocate, and finish turns it into done or error, which makes
 * it free again. The searches run round the table from m_LastAllocated, while m_ActiveCount
 * follows what is outstanding. CMTTable forwards to an implementation that its first resize
 * creates, so a resize must come before the other operations.
 */
#include "OpenPVN/CMTTable.h"

#include <new>

#include "OpenPVN/pvn_log.h"

// Overwrites everything but the index, and frees the previous request with its sense area. Since
// finish does not call this, a finished command's data stays readable until its slot is taken
// again.
void MTElement::take(std::uint8_t state) {
  tag = 0xFF;
  exp_st = 0xFF;
  cmd.fill(0xFF);
  flag = state;
  IE = IO = TE = que_msg = seg = 0xFF;
  data_ptr = data_xferd_cnt = 0xFFFFFFFF;
  cc_order = 0xFFFF;
  sense_data.fill(0xFF);
  cdb_len = 0;
  xfer_len = region = rd_mode = wrt_mode = 0;
  data_addr = nullptr;
  handle = 0xFFFFFFFF;
  request.reset();
  target = nullptr;
  reset_seen = 0;
  seg_held = 0;
  redacted = 0;
}

bool CMTTableImpl::resize(std::uint32_t count) {
  const std::size_t previous = m_Elements.size();
  if (count == previous) return true;
  try {
    // Growing may move the elements, so pointers handed out earlier must not be used after a
    // resize.
    m_Elements.resize(count);
  } catch (const std::bad_alloc&) {
    fail_program_logic("%s", "CMTTableImpl::resize(): Memory allocation error resizing vector");
    return false;
  }
  for (std::size_t i = previous; i < m_Elements.size(); ++i) {
    m_Elements[i].index = static_cast<std::uint32_t>(i);
    m_Elements[i].take(MT_FLAG_AVAILABLE);
  }
  // Makes the next search start at index 0: with 8 elements, (7 + 1) % 8 = 0. The zero case avoids
  // wrapping below 0.
  m_LastAllocated = count == 0 ? 0 : count - 1;
  return true;
}

void CMTTableImpl::clear() {
  m_LastAllocated = 0;
  m_ActiveCount = 0;
  m_CompletionOrder = 0;
  m_Elements.clear();
}

namespace {

bool isFree(std::uint8_t flag) { return flag == MT_FLAG_AVAILABLE || flag == MT_FLAG_DONE || flag == MT_FLAG_ERROR; }
bool isKnown(std::uint8_t flag) { return isFree(flag) || flag == MT_FLAG_NEW || flag == MT_FLAG_ACTIVE; }

void reportInvalidFlag(const MTElement& element) {
  fail_program_logic("MT Table Entry %u has invalid flag = 0x%x", element.index, element.flag);
}

}  // namespace

MTElement* CMTTableImpl::allocate(std::uint32_t& index) {
  index = kNoMTElement;
  const std::size_t count = m_Elements.size();
  // Starts after the last taken element and ends on that element itself: with 4 elements and last
  // 2, the order is 3, 0, 1, 2. An empty table skips the loop, so there is no modulo by 0.
  for (std::size_t step = 1; step <= count; ++step) {
    MTElement& element = m_Elements[(m_LastAllocated + step) % count];
    // An unknown flag ends the whole search, even if a later element is free.
    if (!isKnown(element.flag)) {
      reportInvalidFlag(element);
      return nullptr;
    }
    if (!isFree(element.flag)) continue;
    element.take(MT_FLAG_NEW);
    ++m_ActiveCount;
    m_LastAllocated = element.index;
    index = element.index;
    return &element;
  }
  return nullptr;
}

// Takes nothing: flags and counters stay as they are, and so does the position when no element is
// free.
void CMTTableImpl::preallocate() {
  const std::size_t count = m_Elements.size();
  for (std::size_t step = 1; step <= count; ++step) {
    const std::size_t at = (m_LastAllocated + step) % count;
    const MTElement& element = m_Elements[at];
    if (!isKnown(element.flag)) {
      reportInvalidFlag(element);
      return;
    }
    if (isFree(element.flag)) {
      // Adding count first keeps the unsigned result in range: with 4 elements and a free index 0,
      // (0 + 4 - 1) % 4 = 3, and the next allocate looks at 0 first.
      m_LastAllocated = static_cast<std::uint32_t>((at + count - 1) % count);
      return;
    }
  }
}

// `operation` only names the caller in the reports.
bool CMTTableImpl::finish(std::uint32_t index, std::uint8_t state, const char* operation) {
  if (index >= m_Elements.size()) {
    fail_program_logic("CMTTableImpl::%s(): received out of range index", operation);
    return false;
  }
  MTElement& element = m_Elements[index];
  // Kept because the flag is overwritten before the last report needs the old state.
  const std::uint8_t was = element.flag;
  switch (was) {
    case MT_FLAG_AVAILABLE: fail_program_logic("CMTTableImpl::%s(): flag=0 (available)", operation); return false;
    case MT_FLAG_DONE: fail_program_logic("CMTTableImpl::%s(): flag=0x4 (done)", operation); return false;
    case MT_FLAG_ERROR: fail_program_logic("CMTTableImpl::%s(): flag=0x10 (error)", operation); return false;
    case MT_FLAG_NEW: case MT_FLAG_ACTIVE: break;
    default: reportInvalidFlag(element); return false;
  }
  // The state changes before anything is reported, so that a report ending the
  // test leaves the element finished.
  element.flag = state;
  // The first command finished gets 0; the 16-bit counter returns to 0 after 65535.
  element.cc_order = m_CompletionOrder++;
  // Guards the unsigned count against wrapping below 0. The element is finished all the same, so
  // the result is still true.
  if (m_ActiveCount == 0) {
    fail_program_logic("CMTTableImpl::%s(): m_ActiveCount==0", operation);
    logp_notime("%s", was == MT_FLAG_NEW ? "+++ flag = 0x1 (new)" : "+++ flag = 0x2 (active)");
  } else {
    --m_ActiveCount;
  }
  return true;
}

bool CMTTable::resize(std::uint32_t count) {
  if (!m_Impl) m_Impl = std::make_unique<CMTTableImpl>();
  return m_Impl->resize(count);
}

// The implementation itself stays, so a later allocate finds no element but does not report an
// uninitialised object.
void CMTTable::clear() {
  if (m_Impl) m_Impl->clear();
}

std::uint32_t CMTTable::size() const {
  return m_Impl ? static_cast<std::uint32_t>(m_Impl->m_Elements.size()) : 0;
}

std::uint32_t CMTTable::activeCount() const { return m_Impl ? m_Impl->m_ActiveCount : 0; }

namespace {

// Without an implementation every operation reports and does nothing.
bool initialised(const std::unique_ptr<CMTTableImpl>& impl, const char* operation) {
  if (impl) return true;
  fail_program_logic("CMTTable::%s(): Improperly initialized object", operation);
  return false;
}

}  // namespace

// An index outside the table gives null without a report. The pointer holds only until the table
// is resized or cleared.
MTElement* CMTTable::element(std::uint32_t index) {
  if (!initialised(m_Impl, "element")) return nullptr;
  return index < m_Impl->m_Elements.size() ? &m_Impl->m_Elements[index] : nullptr;
}

MTElement* CMTTable::allocate(std::uint32_t& index) {
  // Set before the check, so the caller gets the marker even without an implementation.
  index = kNoMTElement;
  return initialised(m_Impl, "allocate") ? m_Impl->allocate(index) : nullptr;
}

void CMTTable::preallocate() {
  if (initialised(m_Impl, "preallocate")) m_Impl->preallocate();
}

bool CMTTable::done(std::uint32_t index) {
  return initialised(m_Impl, "done") && m_Impl->finish(index, MT_FLAG_DONE, "done");
}

bool CMTTable::error(std::uint32_t index) {
  return initialised(m_Impl, "error") && m_Impl->finish(index, MT_FLAG_ERROR, "error");
}
