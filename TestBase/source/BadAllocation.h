// The std::bad_alloc that TestBase collections throw when something other than
// memory exhaustion failed while they changed: callers catch one type, and its text
// reads "bad allocation".
#pragma once

#include <new>

class BadAllocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};
