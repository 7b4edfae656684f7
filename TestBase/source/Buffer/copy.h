// Copies every byte of one accessor into another of the same size.
#pragma once

#include "TestBase/source/Buffer/CBufferAccess.h"

// Sizes that differ are reported, with both sizes, and nothing is copied.
void copyBuffer(const CBufferAccess& to, const CBufferAccess& from);
