// Reads a session's information lists as grid rows (item names and value texts).
// The session is held meanwhile, so the worker cannot dismantle the variables; the
// texts are read without racing the script (see MySessionThread::infoRows): while
// a script runs they are those the worker published at the last refresh.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "console/core/InfoGridModel.h"

class SessionManager;

class InfoListReader {
 public:
  using Lists = std::vector<std::optional<InfoGridModel::List>>;

  // The lists in the given order; none at all when the session has no running
  // worker or cannot be held (nothing may change then). A list the session does not
  // have is none, and so is every list after it.
  static std::optional<Lists> read(SessionManager& sessions, int sessionId, std::span<const int> lists);
};
