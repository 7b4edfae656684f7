/*
 * Keeps size_, bytes_ and the two accessors in step: allocate() and release() set them together,
 * and the other methods build on those two or swap all four.
 */
#include "TestBase/source/CPageData.h"

#include <utility>

#include "TestBase/source/Buffer/copy.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

CPageData::CPageData(ui32 size) { allocate(size); }

CPageData::CPageData(const CBufferAccess& from) {
  allocate(from.size());
  copyBuffer(writeAccess_, from);
}

CPageData::CPageData(const CPageData& other) : CPageData(other.readAccess_) {}

CPageData& CPageData::operator=(const CPageData& other) {
  if (this != &other) *this = other.readAccess_;
  return *this;
}

CPageData& CPageData::operator=(const CBufferAccess& from) {
  // Equal sizes keep the array, so accessors handed out earlier still view live bytes.
  if (from.size() == size_) {
    copyBuffer(writeAccess_, from);
    return *this;
  }
  // Copied before these bytes go: `from` may be a view of them.
  CPageData copy(from);
  // The accessors point at heap arrays that stay put in a swap. The old array leaves with `copy`.
  std::swap(size_, copy.size_);
  std::swap(bytes_, copy.bytes_);
  std::swap(readAccess_, copy.readAccess_);
  std::swap(writeAccess_, copy.writeAccess_);
  return *this;
}

CPageData::~CPageData() { release(); }

void CPageData::resize(ui32 n) {
  if (n == size_) return;
  release();
  allocate(n);
}

// Expects an empty store: with 0 it changes nothing, which is why resize() releases first.
void CPageData::allocate(ui32 n) {
  if (n == 0) return;
  bytes_ = std::make_unique<ui8[]>(n);
  size_ = n;
  readAccess_ = CBufferAccessMem(n, bytes_.get(), ACCESS_READ_ONLY_e);
  writeAccess_ = CBufferAccessMem(n, bytes_.get(), ACCESS_READ_WRITE_e);
}

void CPageData::release() {
  bytes_.reset();
  size_ = 0;
  readAccess_ = CBufferAccessMem();
  writeAccess_ = CBufferAccessMem();
}
