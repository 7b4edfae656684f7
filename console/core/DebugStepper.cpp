/*
 * Decides whether a script stops at a reported line. lineReached looks the line up in the
 * BreakpointTable first and falls back on the step mode, comparing the current call depth with
 * that of the last stop. The depth is right only if callEntered and callReturned are reported in
 * step with the lines. The table's methods lower-case the path themselves, so callers may pass it
 * in any case.
 */
#include "console/core/DebugStepper.h"

std::string lowerCasedPath(std::string_view path) {
  std::string lower(path);
  // Only A to Z change; other bytes, such as those of UTF-8 letters, stay as they are.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// The path C:\a.txt becomes run "C:\\a.txt"; with the backslash doubled.
std::string runCommandFor(std::string_view path) {
  std::string command = "run \"";
  for (const char c : path) {
    // A quote in a file name must not end the name and start a statement.
    if (c == '\\' || c == '"') command += '\\';
    command += c;
  }
  command += "\";";
  return command;
}

// ---------------------------------------------------------------------------------
// BreakpointTable

bool BreakpointTable::hasFile(std::string_view file) const { return files_.find(lowerCasedPath(file)) != files_.end(); }

bool BreakpointTable::stopsAt(std::string_view file, int line) const {
  return markerOf(file, line) == MARKER_BREAKPOINT;
}

LineMarker BreakpointTable::markerOf(std::string_view file, int line) const {
  const auto found = files_.find(lowerCasedPath(file));
  if (found == files_.end()) return MARKER_NONE;
  const auto at = found->second.find(line);
  if (at == found->second.end()) return MARKER_NONE;
  // The stored bool means disabled, so true is the inactive breakpoint.
  return at->second ? MARKER_DISABLED : MARKER_BREAKPOINT;
}

LineMarker BreakpointTable::toggle(std::string_view file, int line) {
  // operator[] creates the file's entry if there is none, and erasing its last line below leaves
  // the entry in place; hasFile relies on that.
  auto& lines = files_[lowerCasedPath(file)];
  const auto at = lines.find(line);
  if (at == lines.end()) {
    lines.emplace(line, false);
    return MARKER_BREAKPOINT;
  }
  if (at->second) {
    at->second = false;
    return MARKER_BREAKPOINT;
  }
  lines.erase(at);
  return MARKER_NONE;
}

std::optional<LineMarker> BreakpointTable::disable(std::string_view file, int line) {
  // find instead of operator[], so that a request for an unknown file does not create an entry and
  // change what hasFile says.
  const auto found = files_.find(lowerCasedPath(file));
  if (found == files_.end()) return std::nullopt;
  const auto at = found->second.find(line);
  if (at == found->second.end()) return std::nullopt;
  at->second = true;
  return MARKER_DISABLED;
}

std::vector<BreakpointTable::Paint> BreakpointTable::disableAll() {
  std::vector<Paint> paints;
  for (auto& [file, lines] : files_) {
    for (auto& [line, disabled] : lines) {
      disabled = true;
      paints.push_back({file, line, MARKER_DISABLED});
    }
  }
  return paints;
}

std::vector<BreakpointTable::Paint> BreakpointTable::clearAll() {
  std::vector<Paint> paints;
  // The files keep their (now empty) entries.
  for (auto& [file, lines] : files_) {
    for (const auto& [line, disabled] : lines) paints.push_back({file, line, MARKER_NONE});
    lines.clear();
  }
  return paints;
}

// ---------------------------------------------------------------------------------
// DebugStepper

DebugStepper::Decision DebugStepper::lineReached(std::string_view file, int line, int flag) {
  currentFile_ = lowerCasedPath(file);
  Decision decision;
  if (flag == 1) {
    // A `breakpoint` directive stops in every mode.
    decision.openFile = !breakpoints_.hasFile(currentFile_);
    decision.stop = true;
  } else if (breakpoints_.stopsAt(currentFile_, line) || flag != 0) {
    decision.stop = true;
  } else {
    switch (stepMode_) {
      case DEBUG_STEP_OVER:
        // After a stop at depth 2, lines at depth 3 inside a called function are passed over; the
        // next line at depth 2, or at 1 after a return, stops.
        decision.stop = callDepth_ <= depthAtLastStop_;
        break;
      case DEBUG_STEP_INTO:
        decision.stop = true;
        break;
      case DEBUG_STEP_OUT:
        // Strictly less: after a stop at depth 2 the script has to return to depth 1 first.
        decision.stop = callDepth_ < depthAtLastStop_;
        break;
      default:
        break;
    }
  }
  // Updated after the decision, because the step modes above compare with the previous stop.
  if (decision.stop) depthAtLastStop_ = callDepth_;
  return decision;
}
