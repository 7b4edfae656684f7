#include "SessionHost.h"

SessionHost::~SessionHost() = default;
