// Scope object over the PVN fill-buffer selection: remembers the selection when it
// is made and puts it back when it goes.
#pragma once

class CSetFillBuf {
 public:
  CSetFillBuf();                         // remembers only
  explicit CSetFillBuf(const char* r_w_s);  // remembers, then selects "R", "W" or "S"
  ~CSetFillBuf() noexcept(false);
  CSetFillBuf(const CSetFillBuf&) = delete;
  CSetFillBuf& operator=(const CSetFillBuf&) = delete;

  void set(const char* r_w_s);

 private:
  void restore();

  unsigned long saved_;
  int unwinding_;  // exceptions in flight when made
};
