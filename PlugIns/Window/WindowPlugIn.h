// The "Window" plug-in: the script's way to the console's windows. Every command
// becomes one or two operations of the session's MessageManager: session and global
// output, the status row's texts and gauges, watch items, buffer windows, input and
// file dialogs, external programs, the pause dialog, clearing windows and aborting
// scripts. Without a message manager (the browsing plug-in sets) every command that
// needs one does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/VarCallback.h"

class WindowPlugIn : public PlugInBase {
 public:
  // Command ids; 12 is not used.
  enum CommandId : std::uint32_t {
    kShow = 0,
    kShowCr = 1,
    kShowVal = 2,
    kGShow = 3,
    kGShowCr = 4,
    kGShowVal = 5,
    kPrintf = 6,
    kGPrintf = 7,
    kSetSession = 8,
    kSetStatus = 9,
    kSetDetail = 10,
    kSetProgress = 11,
    kAbortScripts = 13,
    kAbort = 14,
    kAddWatch = 15,
    kRemoveWatch = 16,
    kErrorTest = 17,
    kCls = 18,
    kGCls = 19,
    kEdit = 20,
    kAsyncEdit = 21,
    kInput = 22,
    kInputHex = 23,
    kInputDec = 24,
    kGetFileName = 25,
    kGetPath = 26,
    kGetDirectory = 27,
    kSelectDrivesBox = 28,
    kButtonBox = 29,
    kExec = 30,
    kAExec = 31,
    kPause = 32,
  };

  // Variable ids, also the cookies of their callbacks.
  enum VariableId : std::uint32_t {
    kVarSession = 0,
    kVarStatus = 1,
    kVarDetail = 2,
    kVarProgress = 3,
    kVarTestProgress = 4,
  };

  // What ButtonBox answers when no dialog could be asked.
  static constexpr std::uint32_t kNoButton = 0x0FFFFFFF;

  WindowPlugIn();
  ~WindowPlugIn() override;

  // The base initialisation, then the five variables and the command table.
  bool init(const PlugInInitRecord& record) override;
  // Sends the new text or gauge value of the variable to the status row.
  void applyVariable(std::int32_t cookie) override;
  // Ids without a command (12, above 32) do nothing and answer 0.
  ePlugInError execute(const PlugInCallRecord& record) override;

  // Pops `argumentCount` references and builds, first argument first, a blank and
  // the text of each: its toString, or with `numeric` its decimal toStringRadix.
  virtual void formatValues(std::string& out, std::uint32_t argumentCount, bool numeric);

 private:
  ePlugInError showValues(const PlugInCallRecord& record, bool global, bool numeric, bool lineBreak);
  ePlugInError printFormatted(const PlugInCallRecord& record, bool global);
  ePlugInError pointStatusText(const PlugInCallRecord& record, VarIndirectCallback<char>& view);
  ePlugInError setProgress(const PlugInCallRecord& record);
  ePlugInError abortScripts(const PlugInCallRecord& record, bool allSessions);
  ePlugInError addWatch(const PlugInCallRecord& record);
  ePlugInError removeWatch(const PlugInCallRecord& record);
  ePlugInError errorTest(const PlugInCallRecord& record);
  ePlugInError clearMessages(const PlugInCallRecord& record, bool global);
  ePlugInError editBuffer(const PlugInCallRecord& record, bool wait);
  ePlugInError inputText(const PlugInCallRecord& record);
  ePlugInError inputNumber(const PlugInCallRecord& record, bool hex);
  ePlugInError selectPath(const PlugInCallRecord& record, CommandId which);
  ePlugInError selectDrives(const PlugInCallRecord& record);
  ePlugInError buttonBox(const PlugInCallRecord& record);
  ePlugInError runProgram(const PlugInCallRecord& record, bool wait);
  ePlugInError pause(const PlugInCallRecord& record);

  // The plug-in keeps its variables; the variable map only refers to them.
  std::unique_ptr<VarIndirectCallback<char>> session_;
  std::unique_ptr<VarIndirectCallback<char>> status_;
  std::unique_ptr<VarIndirectCallback<char>> detail_;
  std::unique_ptr<VarValueCallback<int>> progress_;
  std::unique_ptr<VarValueCallback<int>> testProgress_;
};
