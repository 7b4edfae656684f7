// Host interface of the session's script error handlers. Plug-ins announce the
// error names they may raise with the prototype a handler function must have; the
// script installs functions under those names; a plug-in that meets an error asks
// whether a handler is installed and has the newest one run.
#pragma once

#include <cstdint>
#include <string>

struct GeneratedCommandTableEntry;
class PlugInBase;

class PlugInErrorHandlerBase {
 public:
  virtual ~PlugInErrorHandlerBase() = default;

  // 0 when at least one handler is installed for the name, otherwise a non-zero
  // code (2 unknown name, 3 prototype mismatch, 4 no handler installed).
  virtual std::uint32_t hasHandler(const std::string& name) = 0;
  // Runs the newest handler of the name with the arguments the caller pushed; its
  // ehCode result stays on the value stack when the answer is 0. With `exactCase`
  // the installed name must equal `name` byte for byte.
  virtual std::uint32_t dispatch(const std::string& name, bool exactCase) = 0;
  // Each record is {key, prototype}; a key registered already keeps its first
  // prototype. `owner` is the plug-in that raises the error.
  virtual void registerHandlers(const GeneratedCommandTableEntry* records, std::uint32_t count,
                                PlugInBase* owner) = 0;

 protected:
  PlugInErrorHandlerBase() = default;
  PlugInErrorHandlerBase(const PlugInErrorHandlerBase&) = default;
  PlugInErrorHandlerBase& operator=(const PlugInErrorHandlerBase&) = default;
};
