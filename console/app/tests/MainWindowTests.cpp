// The main window in process: a command typed at the prompt runs in session 0 and
// its lines reach the message windows.
#include "console/app/tests/FrameTestSupport.h"

namespace {

using frame_test::MainWindowTest;

TEST_F(MainWindowTest, ScriptRunFromThePromptPrintsIntoTheMessageWindows) {
  ASSERT_TRUE(runScript("lines.qx", "printf(\"from the prompt %d\\n\", 42);\ngprintf(\"to everyone\\n\");\n"));
  gui_test::pumpUntil([&] { return globalText().find("to everyone") != std::string::npos; });
  EXPECT_NE(sessionText().find("from the prompt 42"), std::string::npos) << sessionText();
  EXPECT_NE(globalText().find("to everyone"), std::string::npos) << globalText();
}

}  // namespace
