// Whether a plug-in's long wait should end now.
#pragma once

// True when the calling thread's session has been stopped or its script is being
// aborted. Commands that wait (delays, serial reads and writes) ask it between
// slices of their wait so that an abort ends them at once.
bool scriptInterrupted();
