// The process-wide registry of test information and current PVN targets, keyed by
// the engine context of the session thread that registered them. The registry owns
// nothing; the pvn plug-in owns what it registers.
#pragma once

struct PVNTestInfo;
class Threadleton;

namespace PVNIntern {
class CTarget;
}

// The calling thread's test information; std::runtime_error "t_info - none active"
// when it has none. A lookup never registers anything.
PVNTestInfo& t_info();
// The calling thread's current target; std::runtime_error "get_target - none active".
PVNIntern::CTarget& get_target();

// Stores `info` under `key`, replacing any; null removes the key's entry.
void register_t_info(Threadleton* key, PVNTestInfo* info);
void register_target(Threadleton* key, PVNIntern::CTarget* target);
