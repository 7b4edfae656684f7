// The built-in plug-ins of every session, in their construction order. The program
// hands this list to the plug-in loaders it creates.
#pragma once

#include "PlugIns/framework/PlugInLoader.h"

PlugInFactoryList builtinPlugIns();
