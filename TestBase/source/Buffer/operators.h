// Equality of two accessors: the same size and the same bytes.
#pragma once

#include "TestBase/source/Buffer/CBufferAccess.h"

bool operator==(const CBufferAccess& a, const CBufferAccess& b);
bool operator!=(const CBufferAccess& a, const CBufferAccess& b);
