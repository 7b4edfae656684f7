// The HP change-definition data: a password of three bytes, held as one field of
// type Password (ParamFile_s::hpPassword).
#pragma once

#include "TestBase/source/chgdef/CChgDefField.h"

inline constexpr ui32 kHPPasswordSize = 3;
