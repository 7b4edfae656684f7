// Tells whoever keeps the address of a script variable outside the engine (the
// console's information lists) that the variable is about to be deleted, so the
// address is dropped before it dangles. One hook per thread: the engine of a
// session deletes its variables on its own thread.
#pragma once

class VarVariant;

using VariableReleaseHook = void (*)(void* context, VarVariant* variable);

// Installs the calling thread's hook (null removes it).
void setVariableReleaseHook(VariableReleaseHook hook, void* context);
// Called just before `variable` is deleted; does nothing without a hook.
void notifyVariableRelease(VarVariant* variable);
