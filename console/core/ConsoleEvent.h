// The command events of the engine-to-GUI protocol: display events for the event
// router and requests for the main window, posted by a session's worker and
// handled on the GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/core/RequestRecord.h"

// Display events, fanned out by the ZKVEventRouter to the message windows
// (2000-2005) and the session status panel (2006-2010).
enum RouterEventId : int {
  EVT_GLOBAL_MESSAGE = 2000,
  EVT_SESSION_MESSAGE = 2001,
  EVT_TRIM_SESSION_WINDOW = 2002,
  EVT_TRIM_SESSION_WINDOW_ALWAYS = 2003,
  EVT_CLEAR_SESSION_MESSAGES = 2004,
  EVT_CLEAR_GLOBAL_MESSAGES = 2005,
  EVT_OVERALL_PROGRESS = 2006,
  EVT_TEST_PROGRESS = 2007,
  EVT_SESSION_LABEL = 2008,
  EVT_STATUS_TEXT = 2009,
  EVT_DETAIL_TEXT = 2010,
};

inline constexpr int kFirstRouterEventId = EVT_GLOBAL_MESSAGE;
inline constexpr int kLastRouterEventId = EVT_DETAIL_TEXT;
// The number of display 2001, 2002 and 2004 when the session windows took the
// lines, dropped the line or emptied themselves on the worker's thread already
// (ConsoleEventSink::takeSessionLines, clearSessionLines): what is left is the
// redraw.
inline constexpr std::int64_t kDoneOnWorker = 1;

// Requests, handled by the main window. 247, 255, 257 and 259 are not sent by the
// engine (257 is the worker's ID_SESSION_ENDED below).
enum FrameRequestId : int {
  ID_SESSION_READY = 237,
  ID_REQ_PAUSE = 238,
  ID_REQ_INPUT_STRING = 239,
  ID_REQ_INPUT_HEX = 240,
  ID_REQ_INPUT_DECIMAL = 241,
  ID_REQ_SELECT_FILE_NAME = 242,
  ID_REQ_SELECT_DIRECTORY = 243,
  ID_REQ_SELECT_FILE_PATH = 244,
  ID_REQ_BUTTON_DIALOG = 245,
  ID_REQ_SELECT_DRIVES = 246,
  ID_REQ_RUN_PROGRAM = 248,
  ID_REQ_RUN_PROGRAM_WAIT = 249,
  ID_REQ_QUIT = 250,
  ID_REQ_ADD_INFO_ITEM = 251,
  ID_REQ_REMOVE_INFO_ITEM = 252,
  ID_REQ_CONSOLE_OUTPUT = 253,
  ID_REQ_CLEAR_INFO_LIST = 254,
  ID_REQ_SHOW_BUFFER = 256,
  ID_REQ_ABORT_ALL = 258,
  ID_REQ_SHOW_HELP = 260,
  ID_REQ_NEW_SESSION = 261,
  ID_REQ_IS_SESSION_BUSY = 262,
  ID_REQ_SELECT_SESSION_ROW = 263,
  ID_REQ_CONTEXT_VALUE = 264,
  ID_REQ_ABORT_SESSION = 265,
  ID_REQ_CLOSE_SESSION = 266,
  ID_REQ_RUN_SCRIPT_IN_SESSION = 267,
  ID_REQ_EXECUTE_IN_SESSION = 268,
  ID_REQ_QUERY_VARIABLE = 269,
  ID_REQ_DEBUG_LINE = 270,
  ID_REQ_DEBUG_CALL = 271,
  ID_REQ_DEBUG_RETURN = 272,
  ID_REQ_DEBUG_TEXT = 273,
};

// The console's own notice, not an engine request: a session's worker has left its
// loop (or never got there). The number carries the script's "exitcode" as it
// stood. No record, no answer.
inline constexpr int ID_SESSION_ENDED = 257;

inline constexpr int kFirstFrameRequestId = ID_SESSION_READY;
inline constexpr int kLastFrameRequestId = ID_REQ_DEBUG_TEXT;

// Session id of the console's own global messages.
inline constexpr std::int32_t kConsoleSessionId = -2;
// Session id of a request that only wakes the GUI's idle processing.
inline constexpr std::int32_t kWakeUpSessionId = -1;

// One posted event. The fields are those of a command event: its id, its integer
// (the sender's session id; request 260 puts its help flag there), its text, its
// extra-long number and its client data (the request record).
struct ConsoleEvent {
  int id = 0;
  std::int32_t sessionId = 0;
  std::string text;
  std::int64_t number = 0;
  std::shared_ptr<RequestRecord> record;

  // The record as the type its request uses; null when it has another type.
  template <class Record>
  std::shared_ptr<Record> recordAs() const {
    return std::dynamic_pointer_cast<Record>(record);
  }
};
