// The only entry points to a thread's device tree, and the process-wide device
// shutdown flag.
//
// Every thread that touches devices has a tree of its own: each session worker,
// and the GUI thread for the device panel. A thread's first call creates its root
// descriptor "Root Bridge" and its root populator; they are empty until something
// populates them.
#pragma once

#include <memory>

#include "QyrDIF/CBridge.h"
#include "QyrDIF/CDeviceDescriptor.h"

namespace QyrDIF {

// The calling thread's root descriptor, named "Root Bridge", a bridge of kind 2
// (reset on every call), holding the thread's root populator.
COSDeviceDescriptor* GetRootDeviceDescriptor();
// The calling thread's root populator.
std::shared_ptr<CBridgePopulator> GetRootBridge();

// Set once when the main window goes; never cleared. A target waiting for a
// completion then resets instead of waiting on.
void SetDeviceShutdownFlag();
bool DeviceShutdownFlag();

}  // namespace QyrDIF
