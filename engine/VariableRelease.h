// Tells whoever keeps the address of a script variable outside the symbol tables
// (the console's information lists, a plug-in's saved reference) that the variable
// is about to be deleted, so the address is dropped before it dangles.
//
// An observer hears of the deletions made on the thread that registered it: a
// session's engine deletes its variables on its own thread. Registering and
// removing may happen on any thread.
#pragma once

class VarVariant;

class VariableReleaseObserver {
 public:
  virtual void variableReleased(VarVariant* variable) = 0;

 protected:
  ~VariableReleaseObserver() = default;
};

// Registers the observer for the calling thread's deletions (once; a second call
// does nothing).
void addVariableReleaseObserver(VariableReleaseObserver* observer);
// Removes it, whichever thread registered it; it is not called after this returns
// unless a notification on another thread is already under way.
void removeVariableReleaseObserver(VariableReleaseObserver* observer);
// Called just before `variable` is deleted, on the deleting thread.
void notifyVariableRelease(VarVariant* variable);
