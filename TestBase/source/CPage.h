// The base of every SCSI page object: it owns a copy of the page's bytes and gives
// range-checked access to them. Copies are deep.
#pragma once

#include "TestBase/source/CPageData.h"

class CPage {
 public:
  CPage() = default;
  CPage(const CPage& other);
  explicit CPage(const CBufferAccess& from);
  CPage& operator=(const CBufferAccess& from);
  CPage& operator=(const CPage& other);

  virtual ~CPage();
  virtual ui32 size() const;

  // The page's bytes, read-only: how a page is copied, compared, dumped and handed on.
  const CBufferAccess& data() const { return store_.readAccess(); }

  // Reports under `name` when [start, start + length) is not within the page; the
  // field getters of derived pages call it before they read.
  bool checkAccess(const char* name, ui32 start, ui32 length) const;

 protected:
  const CPageData& store() const { return store_; }
  CPageData& store() { return store_; }

 private:
  CPageData store_;
};
