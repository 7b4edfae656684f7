/*
 * Passes copies and assignments to the byte store as accessors, so each page gets bytes of its
 * own. Range checks go by those stored bytes, even if a derived class overrides size().
 */
#include "TestBase/source/CPage.h"

#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

CPage::CPage(const CPage& other) : store_(other.data()) {}

CPage::CPage(const CBufferAccess& from) : store_(from) {}

CPage& CPage::operator=(const CBufferAccess& from) {
  store_ = from;
  return *this;
}

CPage& CPage::operator=(const CPage& other) {
  if (this != &other) store_ = other.data();
  return *this;
}

CPage::~CPage() = default;

ui32 CPage::size() const { return store_.size(); }

bool CPage::checkAccess(const char* name, ui32 start, ui32 length) const {
  return data().checkRange(name, start, length);
}
