#include "OpenPVN/CMTTable.h"

#include <new>

#include "OpenPVN/pvn_log.h"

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
}

bool CMTTableImpl::resize(std::uint32_t count) {
  const std::size_t previous = m_Elements.size();
  if (count == previous) return true;
  try {
    m_Elements.resize(count);
  } catch (const std::bad_alloc&) {
    fail_program_logic("%s", "CMTTableImpl::resize(): Memory allocation error resizing vector");
    return false;
  }
  for (std::size_t i = previous; i < m_Elements.size(); ++i) {
    m_Elements[i].index = static_cast<std::uint32_t>(i);
    m_Elements[i].take(MT_FLAG_AVAILABLE);
  }
  m_LastAllocated = count == 0 ? 0 : count - 1;
  return true;
}

void CMTTableImpl::clear() {
  m_LastAllocated = 0;
  m_ActiveCount = 0;
  m_CompletionOrder = 0;
  m_Elements.clear();
}

bool CMTTable::resize(std::uint32_t count) {
  if (!m_Impl) m_Impl = std::make_unique<CMTTableImpl>();
  return m_Impl->resize(count);
}

void CMTTable::clear() {
  if (m_Impl) m_Impl->clear();
}

std::uint32_t CMTTable::size() const {
  return m_Impl ? static_cast<std::uint32_t>(m_Impl->m_Elements.size()) : 0;
}

std::uint32_t CMTTable::activeCount() const { return m_Impl ? m_Impl->m_ActiveCount : 0; }

MTElement* CMTTable::element(std::uint32_t index) {
  if (!m_Impl) {
    fail_program_logic("%s", "CMTTable::element(): Improperly initialized object");
    return nullptr;
  }
  return index < m_Impl->m_Elements.size() ? &m_Impl->m_Elements[index] : nullptr;
}
