// The pages of a CLogPages: kept sorted by header code, one page a code.
#pragma once

#include <vector>

#include "TestBase/source/logpage/LogPage_s.h"

class CLogPagesImpl {
 public:
  CLogPagesImpl() = default;
  CLogPagesImpl(const CLogPagesImpl& other);
  CLogPagesImpl& operator=(const CLogPagesImpl& other);
  ~CLogPagesImpl();

  void add(const LogPage_s& page);
  const LogPage_s* find(ui8 code) const;
  const LogPage_s* first() const;
  const LogPage_s* next(const LogPage_s& reference) const;
  ui16 pageCount() const;

 private:
  std::vector<LogPage_s> pages_;
};
