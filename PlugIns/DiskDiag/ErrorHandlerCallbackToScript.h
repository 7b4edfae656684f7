// One call of a script error handler from inside a running Diag test: a call frame
// on the session's value stack holding the handler's arguments, and the views
// through which the handler sees the test's bytes. The views alias the test's own
// buffers only for the time of the call: when the object goes, each view is
// announced as released before it is freed, so an array the handler kept (a script
// pointer set to it) fails the bounds check afterwards instead of reaching the
// test's freed buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/VarBuffer.h"
#include "engine/VarIndirect.h"
#include "engine/VariableEntry.h"

class PlugInErrorHandlerBase;
class VirtualMachineStack;

class ErrorHandlerCallbackToScript {
 public:
  // The handler could not be called: none is installed, or it did not run.
  static constexpr std::uint32_t kNotCalled = 9;
  // What call() answers then.
  static constexpr std::uint32_t kNoAnswer = 4;

  // Opens a frame on the stack for the handler `name`.
  ErrorHandlerCallbackToScript(VirtualMachineStack& stack, std::string name);
  // Drops what is left in the frame, announces and frees the views, closes the
  // frame.
  ~ErrorHandlerCallbackToScript();
  ErrorHandlerCallbackToScript(const ErrorHandlerCallbackToScript&) = delete;
  ErrorHandlerCallbackToScript& operator=(const ErrorHandlerCallbackToScript&) = delete;

  void push32(std::uint32_t value);
  void push64(std::uint64_t value);
  // A uint8 array of exactly these bytes (the record and element index 0).
  void pushBytes(std::span<const std::uint8_t> bytes);

  // Runs the newest handler of the name with the pushed arguments: its ehCode, or
  // kNoAnswer with failure() kNotCalled.
  std::uint32_t call(PlugInErrorHandlerBase* handlers);
  std::uint32_t failure() const { return failure_; }

 private:
  // The bytes as a borrowed buffer, the view bound to it, the view's record. The
  // buffer is what is announced: every view or pointer reaching into its bytes
  // lets go of them.
  struct View {
    VarBuffer<unsigned char> bytes;
    VarIndirect<unsigned char> view{kTypeUInt8};
    VariableEntry entry;
  };

  VirtualMachineStack& stack_;
  std::string name_;
  std::uint32_t failure_ = 0;
  std::vector<std::unique_ptr<View>> views_;
};
