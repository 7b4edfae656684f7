// The native stack of a session's worker thread.
//
// The compiler and the virtual machine recurse, each within a fixed bound:
// statements nest at most Parser::kMaxStatementNesting deep, expressions
// ParseMathExpressions::kMaxNesting deep within a statement, and script calls
// VirtualMachine::kMaxCallDepth deep. A session's worker therefore gets a stack of
// its own size, large enough for the deepest of these with room for the plug-ins'
// own calls, also in a sanitizer build (whose frames are several times larger),
// instead of whatever default the environment happens to give threads. The memory is
// reserved, not committed: only the pages a session really uses cost memory.
#pragma once

#include <cstddef>

inline constexpr std::size_t kSessionStackBytes = std::size_t{16} << 20;
