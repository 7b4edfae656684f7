/*
 * Each object carries a single handler call: the push functions place the arguments in the frame
 * the constructor opened, call() dispatches by name and pops the answer from that same frame, and
 * the destructor undoes it all.
 */
#include "PlugIns/DiskDiag/ErrorHandlerCallbackToScript.h"

#include "engine/PlugInErrorHandlerBase.h"
#include "engine/VariableRelease.h"
#include "engine/VirtualMachineStack.h"

ErrorHandlerCallbackToScript::ErrorHandlerCallbackToScript(VirtualMachineStack& stack, std::string name)
    : stack_(stack), name_(std::move(name)) {
  stack_.pushFrame();
}

ErrorHandlerCallbackToScript::~ErrorHandlerCallbackToScript() {
  while (!stack_.isFrameEmpty()) stack_.pop();
  // Both notices pass addresses inside the View objects, so they must go out before clear() frees
  // those.
  for (const auto& v : views_) {
    notifyVariableRelease(&v->view);
    notifyVariableRelease(&v->bytes);
  }
  views_.clear();
  stack_.popFrame();
}

void ErrorHandlerCallbackToScript::push32(std::uint32_t value) { stack_.push32(value); }

void ErrorHandlerCallbackToScript::push64(std::uint64_t value) { stack_.push64(value); }

void ErrorHandlerCallbackToScript::pushBytes(std::span<const std::uint8_t> bytes) {
  auto v = std::make_unique<View>();
  // The handler may write through the view into the test's buffer, as into the
  // test's own data.
  if (!bytes.empty())
    v->bytes.attach(const_cast<std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), false);
  v->view.bindVariant(&v->bytes, 0);
  v->entry.type = kTypeUInt8;
  v->entry.kind = kKindPointer;
  v->entry.pointerDepth = 1;
  v->entry.variable = &v->view;
  stack_.pushPointer(&v->entry);
  // The element index lies above the record pointer, so a reader pops the index first.
  stack_.push32(0);
  views_.push_back(std::move(v));
}

std::uint32_t ErrorHandlerCallbackToScript::call(PlugInErrorHandlerBase* handlers) {
  failure_ = 0;
  // The tests run in order: an empty frame after dispatch() means there is no answer to pop.
  if (handlers == nullptr || handlers->hasHandler(name_) != 0 || handlers->dispatch(name_, true) != 0 ||
      stack_.isFrameEmpty()) {
    failure_ = kNotCalled;
    return kNoAnswer;
  }
  return stack_.pop32();
}
