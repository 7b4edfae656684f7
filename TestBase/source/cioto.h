// Scope object over the PVN command time-out: sets it when made and puts the
// previous one back when it goes.
#pragma once

#include "TestBase/source/tbtypes.h"

class cioto {
 public:
  explicit cioto(ui16 seconds);
  ~cioto();
  cioto(const cioto&) = delete;
  cioto& operator=(const cioto&) = delete;

  void set(ui16 seconds);
  void restore();

 private:
  ui16 saved_;
};
