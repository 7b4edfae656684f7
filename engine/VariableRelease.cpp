#include "VariableRelease.h"

namespace {
thread_local VariableReleaseHook releaseHook = nullptr;
thread_local void* releaseContext = nullptr;
}  // namespace

void setVariableReleaseHook(VariableReleaseHook hook, void* context) {
  releaseHook = hook;
  releaseContext = hook != nullptr ? context : nullptr;
}

void notifyVariableRelease(VarVariant* variable) {
  if (releaseHook != nullptr && variable != nullptr) releaseHook(releaseContext, variable);
}
