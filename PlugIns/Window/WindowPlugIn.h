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

#include "PlugIns/framework/CommandTable.h"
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

  // Builds, first argument first, a blank and the text of each argument: its
  // toString, or with `numeric` its decimal toStringRadix.
  virtual void formatValues(std::string& out, CommandTable::Variadic arguments, bool numeric);

  // --- Command operations. ---
  // show, showcr, showval, gshow, gshowcr, gshowval.
  template <bool Global, bool Numeric, bool LineBreak>
  ePlugInError showValues(CommandTable::Variadic arguments);
  // printf, gprintf.
  template <bool Global>
  ePlugInError printFormatted(Reference format, CommandTable::Variadic arguments);
  // setsession, setstatus, setdetail.
  template <VariableId Which>
  ePlugInError pointStatusText(Reference text);
  ePlugInError setProgress(std::int32_t percent);
  // abortscripts, abort.
  template <bool AllSessions>
  ePlugInError abortScripts();
  ePlugInError addWatch(Reference title, Reference target, std::uint32_t column, std::uint32_t asString,
                        std::uint32_t asHex);
  ePlugInError removeWatch(Reference target, std::uint32_t column);
  ePlugInError errorTest();
  // cls, gcls.
  template <bool Global>
  ePlugInError clearMessages();
  // edit, asyncedit.
  template <bool Wait>
  ePlugInError editBuffer(Reference target, Reference title, std::uint32_t blockSize);
  CommandTable::Result<std::uint32_t> inputText(Reference target, Reference title);
  // inputhex, inputdec.
  template <bool Hex>
  CommandTable::Result<std::uint32_t> inputNumber(Reference target);
  // getfilename, getpath, and getdirectory without a filter.
  template <CommandId Which>
  ePlugInError selectPath(Reference target, Reference title, Reference filter);
  ePlugInError selectDirectory(Reference target, Reference title);
  ePlugInError selectDrives(Reference driveList, Reference fileName, std::uint32_t returnFileName,
                            Reference fileMask);
  CommandTable::Result<std::uint32_t> buttonBox(Reference buttons);
  // exec, aexec.
  template <bool Wait>
  ePlugInError runProgram(Reference command);
  ePlugInError pause();

 private:
  struct Rows;

  // The plug-in keeps its variables; the variable map only refers to them.
  std::unique_ptr<VarIndirectCallback<char>> session_;
  std::unique_ptr<VarIndirectCallback<char>> status_;
  std::unique_ptr<VarIndirectCallback<char>> detail_;
  std::unique_ptr<VarValueCallback<int>> progress_;
  std::unique_ptr<VarValueCallback<int>> testProgress_;
};
