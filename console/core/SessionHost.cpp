/*
 * Gives the interface's virtual destructor its one definition.
 */
#include "console/core/SessionHost.h"

SessionHost::~SessionHost() = default;
