// The File plug-in's interface (4, 1): the stream behind a script's FILE pointer,
// for plug-ins that read a file the script opened with fopen. Other plug-ins find
// the File plug-in through the mediator and ask it for this pair.
#pragma once

#include <cstdio>

#include "PlugIns/framework/InterfaceBase.h"
#include "PlugIns/framework/Reference.h"
#include "PlugIns/framework/ePlugInError.h"

class InterfaceFileStreams : public InterfaceBaseTemplate<4, 1> {
 public:
  ~InterfaceFileStreams() override = default;

  // The open stream of the FILE pointer argument `handle`: 0 and the stream (owned
  // by the File plug-in); 14 when the pointer cannot be read, 13 for a null, closed
  // or unknown handle.
  virtual ePlugInError streamOfHandle(const Reference& handle, std::FILE*& out) = 0;

 protected:
  InterfaceFileStreams() = default;
};
