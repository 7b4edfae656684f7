/*
 * Without a virtual machine the thread has no script to abort, so only the session's stop flag
 * counts.
 */
#include "PlugIns/framework/ScriptInterrupt.h"

#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "engine/VirtualMachine.h"

bool scriptInterrupted() {
  RefCountPtr<Threadleton> context;
  if (context->isStopped()) return true;
  const VirtualMachine* vm = context->virtualMachine();
  return vm != nullptr && (vm->abortFlag() || vm->isAborting());
}
