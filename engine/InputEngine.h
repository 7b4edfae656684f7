// The line source of a session's compiler: lines of the open script files while
// there are any (includes nest), otherwise the command the host delivered last,
// followed by the line "execute". The console derives its own engine from this one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ScriptManager.h"

class InputEngine {
 public:
  InputEngine();
  InputEngine(const InputEngine&) = delete;
  InputEngine& operator=(const InputEngine&) = delete;

  // The virtual operations keep this order; derived engines rely on it.
  virtual ~InputEngine();
  // The next line for the scanner, without its line break; returns a read result.
  virtual int getLine(std::string& line);
  // Stores the command handed out when no file is open. Returns 0.
  virtual int deliver(std::string command);
  // Opens a script file (nested in the current one, if any). Returns a read result.
  virtual int openScript(const std::string& name, const std::vector<std::string>& extraDirs);
  // Closes every open file; the next idle read returns the command, not "execute".
  virtual void closeAll();
  // The current file and the number of the line read last, or "Command Line" and 0
  // while no file is open (result 2). Right after a read that failed (result 4), until
  // the next read or closeAll, the file and line that could not be read.
  virtual int position(std::string& fileName, std::int32_t& line);
  // The same without a copy: the name holds until the input changes (a read, an open
  // or a close); `result` is what position returns.
  const std::string& positionFile(std::int32_t& line, int& result);

  // Script-manager results 0 to 6 stay; anything else becomes 7.
  static int mapReadResult(int result);

  // Why the last failed openScript failed, when there is more to say than "not found".
  const std::string& openError() const { return scriptManager_.openError(); }
  std::uint32_t openFileCount() const { return openFileCount_; }
  bool nextIsExecute() const { return nextIsExecute_; }
  // True when whoever delivers commands clears the engine's abort state at the
  // moment of delivery; the parser then keeps an abort that comes after it.
  bool clearsAbortOnDelivery() const { return clearsAbortOnDelivery_; }

 protected:
  std::string commandText_;
  bool nextIsExecute_ = false;
  ScriptManager scriptManager_;
  std::uint32_t openFileCount_ = 0;
  bool clearsAbortOnDelivery_ = false;
  bool readFailed_ = false;  // the last read of a file failed
};
