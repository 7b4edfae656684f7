// Byte-wise AND, OR and NOT of accessors, the result in the first operand.
#pragma once

#include "TestBase/source/Buffer/CBufferAccess.h"

// Sizes that differ are reported and change nothing (false).
bool BitwiseAndBAObjects(const CBufferAccess& a, const CBufferAccess& b);
bool BitwiseOrBAObjects(const CBufferAccess& a, const CBufferAccess& b);
void BitwiseNotBAObject(const CBufferAccess& a);
