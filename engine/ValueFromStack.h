// Value factories of the virtual machine's temporaries: pop the top stack cell as a
// value of a scalar type and hold it in a new scalar variable.
#pragma once

#include "engine/ScriptTypeCode.h"

class VarVariant;
class VirtualMachineStack;

// The variable for type codes 1 (bool) to 10 (double); the caller owns it. Codes
// outside 1..10 pop nothing and give null.
VarVariant* newValueFromStack(ScriptTypeCode code, VirtualMachineStack& stack);
