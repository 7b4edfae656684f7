// The parameters of a CLogParms: kept sorted by the parameters' order with no two
// equal, so that at most one incomplete parameter exists and it is the last.
#pragma once

#include <vector>

#include "TestBase/source/logpage/CLogParm.h"

class CLogParmsImpl {
 public:
  CLogParmsImpl() = default;
  CLogParmsImpl(const CLogParmsImpl& other);
  CLogParmsImpl& operator=(const CLogParmsImpl& other);
  ~CLogParmsImpl();

  void add(const CLogParm& parm);
  const CLogParm* find(ui16 code) const;
  const CLogParm* first() const;
  const CLogParm* next(const CLogParm& reference) const;
  ui16 parmCount() const;
  const CLogParm* partial() const;

 private:
  std::vector<CLogParm> parms_;
};
