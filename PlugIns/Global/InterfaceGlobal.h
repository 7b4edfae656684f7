// The Global plug-in's interface (2, 1), through which other plug-ins read the
// continue-on-error switch and learn where the session buffers got their storage.
// They find the plug-in through the mediator and ask it for this pair.
#pragma once

#include <cstdint>

#include "PlugIns/framework/InterfaceBase.h"

// Where `rbuf` or `wbuf` got its storage.
enum : std::int32_t {
  BUFFER_SOURCE_NONE = 0,       // no storage
  BUFFER_SOURCE_PHYSICAL = 1,   // DMA-capable physical memory from the process-wide pool
  BUFFER_SOURCE_POOL_HEAP = 2,  // a heap chunk handed out by that pool
  BUFFER_SOURCE_OWN_HEAP = 3,   // a heap buffer of the plug-in's own (no pool)
};

// Answers (2, 1) itself and asks the owning plug-in's interface container for every
// other pair.
class InterfaceGlobal : public InterfaceBaseTemplate<2, 1> {
 public:
  ~InterfaceGlobal() override = default;

  // The current value of the variable `coe`.
  virtual void getCoe(std::uint32_t& out) = 0;
  // The buffer source codes of `rbuf` and `wbuf`.
  virtual void getReadBufferSource(std::int32_t& out) = 0;
  virtual void getWriteBufferSource(std::int32_t& out) = 0;

 protected:
  InterfaceGlobal() = default;
};
