// The script debugger's decisions, without a window: the breakpoint table and the
// rule that says whether a script stops at a reported line. The debugger window
// passes every line, call and return its session's engine reports, paints what the
// table says and sends the user's commands; the engine's answer follows from here.
//
// Files are keyed by their lower-cased path everywhere: a breakpoint set on a page
// whose path has capitals stops a script the engine reports in another case.
// Line indices count from 0, as the engine reports them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A debugger command, and the answer to a line request: the engine stops the
// script on 5 and goes on at every other value.
enum DebugCommand : std::int32_t {
  DEBUG_RUN = 0,
  DEBUG_STEP_OVER = 1,
  DEBUG_STEP_INTO = 2,
  DEBUG_STEP_OUT = 3,
  DEBUG_TERMINATE = 5,
};

// How a source line is painted.
enum LineMarker : int {
  MARKER_BREAKPOINT = 0,  // enabled breakpoint: white on red
  MARKER_NONE = 1,        // the control's default style
  MARKER_CURRENT = 2,     // current line of a stopped script: black on green
  MARKER_DISABLED = 3,    // disabled breakpoint: black on yellow
};

// Each character through the single-byte lower-case mapping of the "C" locale.
std::string lowerCasedPath(std::string_view path);

// The text of a run command for a script file: "run " and the path between double
// quotes with every backslash and double quote escaped, then ";".
std::string runCommandFor(std::string_view path);

class BreakpointTable {
 public:
  // One line to paint after a command changed the table.
  struct Paint {
    std::string file;  // lower-cased
    int line = 0;
    LineMarker marker = MARKER_NONE;
    bool operator==(const Paint&) const = default;
  };

  // The table has an entry for the file (it had a breakpoint once).
  bool hasFile(std::string_view file) const;
  // An enabled breakpoint stands on the line.
  bool stopsAt(std::string_view file, int line) const;
  // The marker the line shows while it is not the current line.
  LineMarker markerOf(std::string_view file, int line) const;

  // Set/Clear Breakpoint: a new breakpoint is enabled, a disabled one is enabled
  // again, an enabled one is removed. The marker the line gets.
  LineMarker toggle(std::string_view file, int line);
  // Disable Breakpoint: the marker for a line that holds a breakpoint; none (and
  // nothing changed) for a line without one.
  std::optional<LineMarker> disable(std::string_view file, int line);
  // Every breakpoint of every file disabled, or removed; the lines to paint.
  std::vector<Paint> disableAll();
  std::vector<Paint> clearAll();

 private:
  // file -> line -> disabled
  std::map<std::string, std::map<int, bool>, std::less<>> files_;
};

class DebugStepper {
 public:
  // The answer a line request gets when the script stops there: it stays pending
  // until the user's command replaces it.
  static constexpr std::int32_t kStopAnswer = 5;

  struct Decision {
    bool stop = false;
    // A `breakpoint` directive in a file the table has no entry for: its page is
    // opened and selected.
    bool openFile = false;
  };

  // A reported line: `flag` 1 for a `breakpoint` directive, 0 for an ordinary line.
  // Remembers the file as the current one; on a stop, the call depth as the depth
  // at the last stop.
  Decision lineReached(std::string_view file, int line, int flag);
  void callEntered() { ++callDepth_; }
  void callReturned() { --callDepth_; }
  // The user's command becomes the step mode.
  void command(std::int32_t code) { stepMode_ = code; }

  std::int32_t stepMode() const { return stepMode_; }
  int callDepth() const { return callDepth_; }
  int depthAtLastStop() const { return depthAtLastStop_; }
  const std::string& currentFile() const { return currentFile_; }

  BreakpointTable& breakpoints() { return breakpoints_; }
  const BreakpointTable& breakpoints() const { return breakpoints_; }

 private:
  BreakpointTable breakpoints_;
  std::int32_t stepMode_ = DEBUG_RUN;
  int callDepth_ = 0;
  int depthAtLastStop_ = 0;
  std::string currentFile_;
};
