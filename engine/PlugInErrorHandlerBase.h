// Host interface of the session's script error handlers. Plug-ins announce the
// error names they may raise with the prototype a handler function must have; the
// script installs functions under those names; a plug-in that meets an error asks
// whether a handler is installed and has the newest one run.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "PlugIns/framework/PlugInTables.h"

class PlugInBase;

class PlugInErrorHandlerBase {
 public:
  // One registered error name: the plug-in that raises it and the prototype of the
  // script function that may handle it.
  struct HandlerDescription {
    PlugInBase* owner = nullptr;
    CommandDescriptor prototype;
  };
  // Keyed by the lower-cased error-handler name.
  using HandlerDescriptions = std::map<std::string, HandlerDescription>;

  virtual ~PlugInErrorHandlerBase() = default;

  // 0 when at least one handler is installed for the name, otherwise a non-zero
  // code (2 unknown name, 3 prototype mismatch, 4 no handler installed). The base
  // has none: it says so on standard output and answers 0.
  virtual std::uint32_t hasHandler(const std::string& name);
  // Runs the newest handler of the name with the arguments the caller pushed; its
  // ehCode result stays on the value stack when the answer is 0. With `exactCase`
  // the installed name must equal `name` byte for byte. The base says so on
  // standard output and answers 0.
  virtual std::uint32_t dispatch(const std::string& name, bool exactCase);
  // Each record is {key, prototype}; a key registered already keeps its first
  // prototype. `owner` is the plug-in that raises the error.
  virtual void registerHandlers(const GeneratedCommandTableEntry* records, std::uint32_t count,
                                PlugInBase* owner);

  const HandlerDescriptions& handlerDescriptions() const { return descriptions_; }

 protected:
  PlugInErrorHandlerBase() = default;
  PlugInErrorHandlerBase(const PlugInErrorHandlerBase&) = default;
  PlugInErrorHandlerBase& operator=(const PlugInErrorHandlerBase&) = default;

  HandlerDescriptions descriptions_;
};
