// What the session status panel needs of the main window: the session switch that
// follows a selection in the panel.
#pragma once

class ScriptStatusPanelHost {
 public:
  virtual ~ScriptStatusPanelHost() = default;
  virtual void selectSession(int sessionId) = 0;
};
