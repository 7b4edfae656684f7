// The three interfaces through which the main window and a session's debugger
// window reach each other, all registered in one interface container per debugger
// window: the main window's DebuggerCaller under (0, 1), the window's
// BreakpointInterface under (1, 1) and its watch grid's WatchWindowInterface under
// (2, 1). Each answers its own pair and asks its container for the others.
// Everything here runs on the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PlugIns/framework/InterfaceBase.h"
#include "engine/DataFormatter.h"

// What the watch asks the engine to format: a variable by name, its value text cut
// to a length, integers in hexadecimal (0) or decimal (4).
struct VariableQuery {
  std::string name;
  std::uint32_t maxLength = 256;
  std::int32_t displayMode = 4;
};

// A variable and the text to assign to it.
struct VariableText {
  std::string name;
  std::string text;
};

// The main window's side; the operations keep this slot order after query and the
// destructor.
class DebuggerCaller : public InterfaceBaseTemplate<0, 1> {
 public:
  // While the session may be touched and its script waits (at a stop, or for a
  // command): the engine's records of the variable, and found when there is one.
  // Returns whether the session was reached; nothing is read otherwise.
  virtual bool formatVariable(int sessionId, const VariableQuery& query, bool& found,
                              std::vector<DisplayRecord>& records) = 0;
  // Under the same conditions: assigns the text to the variable.
  virtual void setVariableText(int sessionId, const VariableText& assignment) = 0;
  // The user's command: answers the pending line request with the code, or, with
  // none pending, the run flag and a file, runs that file in the session.
  virtual void debugCommand(int sessionId, std::int32_t code, const std::string& file, bool run) = 0;
  // The session's debugger window closed.
  virtual void debuggerClosed(int sessionId) = 0;
  // The session runs a command: its variables are not read now.
  virtual bool runsCommand(int sessionId) = 0;
};

// The debugger window's side.
class BreakpointInterface : public InterfaceBaseTemplate<1, 1> {
 public:
  // Destroys the window.
  virtual void release() = 0;
  // Decides whether the script stops at the line: writes 0 into the answer when it
  // goes on; otherwise shows the line and leaves the answer non-zero until the
  // user's command goes out through DebuggerCaller::debugCommand.
  virtual void lineReached(std::int32_t line, const std::string& file, int flag, std::int32_t* answer) = 0;
  virtual void callEntered() = 0;
  virtual void callReturned() = 0;
};

// The watch grid's side.
class WatchWindowInterface : public InterfaceBaseTemplate<2, 1> {
 public:
  // Destroys the grid.
  virtual void release() = 0;
  // Every row of the record's name gets its texts.
  virtual void updateRows(const DisplayRecord& record) = 0;
  // Every row is read again.
  virtual void refresh() = 0;
  // Names and values become editable, but the last row's value.
  virtual void setEditable() = 0;
  virtual void setReadOnly() = 0;
  virtual void displayAsHex() = 0;
  virtual void displayAsDec() = 0;
};
