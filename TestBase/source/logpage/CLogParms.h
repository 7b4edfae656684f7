// An ordered collection of log parameters, a value: copies are deep. Its storage
// comes into being with the first parameter added (or a non-empty collection
// assigned). Parameters returned point into it and stay valid until it changes.
#pragma once

#include <memory>

#include "TestBase/source/logpage/CLogParmsImpl.h"

class CLogParms {
 public:
  CLogParms() = default;
  CLogParms(const CLogParms& other);
  CLogParms& operator=(const CLogParms& other);
  ~CLogParms();

  // An empty parameter is reported and not added. A new one first ends an
  // incomplete one the collection holds, then takes its place in the order,
  // replacing the parameter of its code.
  void add(const CLogParm& parm);
  // The first parameter of the code; null when there is none.
  const CLogParm* find(ui16 code) const;
  const CLogParm* first() const;
  // The parameter after `reference` in the order; null at the end.
  const CLogParm* next(const CLogParm& reference) const;
  ui16 parmCount() const;
  // The last parameter when it is incomplete.
  const CLogParm* partial() const;

 private:
  std::unique_ptr<CLogParmsImpl> impl_;
};
