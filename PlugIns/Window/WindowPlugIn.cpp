#include "PlugIns/Window/WindowPlugIn.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "PlugIns/framework/CommandArguments.h"
#include "engine/MessageManager.h"
#include "engine/NumberParsing.h"
#include "engine/PlugInErrorHandlerBase.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "engine/VarVariant.h"
#include "engine/VirtualMachineStack.h"

namespace {

using namespace CommandArguments;

// ---------------------------------------------------------------------------------
// Tables.

constexpr const char* kEmptyLiteral = "\"\"";

inline constexpr ParameterDescriptor kVariadicParameters[] = {
    {"...", kTypeVoid, kKindVariadic, 0, nullptr},
};
inline constexpr ParameterDescriptor kFormatParameters[] = {
    {"string", kTypeChar, kKindBuffer, 1, nullptr},
    {"...", kTypeVoid, kKindVariadic, 0, nullptr},
};
inline constexpr ParameterDescriptor kTextParameters[] = {
    {"String", kTypeChar, kKindBuffer, 1, nullptr},
};
inline constexpr ParameterDescriptor kProgressParameters[] = {
    {"percent", kTypeInt32, kKindScalar, 0, "0"},
};
inline constexpr ParameterDescriptor kAddWatchParameters[] = {
    {"title", kTypeChar, kKindBuffer, 1, nullptr},
    {"variableAddress", kTypeVoid, kKindPointer, 1, nullptr},
    {"column", kTypeSizeT, kKindScalar, 0, "3"},
    {"asString", kTypeUInt32, kKindScalar, 0, "true"},
    {"asHex", kTypeUInt32, kKindScalar, 0, "false"},
};
inline constexpr ParameterDescriptor kRemoveWatchParameters[] = {
    {"variableAddress", kTypeVoid, kKindPointer, 1, nullptr},
    {"column", kTypeSizeT, kKindScalar, 0, "2"},
};
inline constexpr ParameterDescriptor kEditParameters[] = {
    {"variableAddress", kTypeVoid, kKindPointer, 1, nullptr},
    {"title", kTypeChar, kKindBuffer, 1, kEmptyLiteral},
    {"BlockSize", kTypeSizeT, kKindScalar, 0, "BlockSize"},
};
inline constexpr ParameterDescriptor kInputParameters[] = {
    {"variableAddress", kTypeVoid, kKindPointer, 1, nullptr},
    {"inputTitle", kTypeChar, kKindBuffer, 1, kEmptyLiteral},
};
inline constexpr ParameterDescriptor kInputNumberParameters[] = {
    {"variableAddress", kTypeVoid, kKindPointer, 1, nullptr},
};
inline constexpr ParameterDescriptor kSelectFileParameters[] = {
    {"variableAddress", kTypeVoid, kKindPointer, 1, nullptr},
    {"inputTitle", kTypeChar, kKindBuffer, 1, kEmptyLiteral},
    {"inputFilter", kTypeChar, kKindBuffer, 1, kEmptyLiteral},
};
inline constexpr ParameterDescriptor kSelectDirectoryParameters[] = {
    {"variableAddress", kTypeVoid, kKindPointer, 1, nullptr},
    {"inputTitle", kTypeChar, kKindBuffer, 1, kEmptyLiteral},
};
inline constexpr ParameterDescriptor kSelectDrivesParameters[] = {
    {"DriveList", kTypeChar, kKindBuffer, 1, nullptr},
    {"FileName", kTypeChar, kKindBuffer, 1, kEmptyLiteral},
    {"ReturnFileName", kTypeUInt32, kKindScalar, 0, "0"},
    {"File Mask", kTypeChar, kKindBuffer, 1, "\"*.*\""},
};
inline constexpr ParameterDescriptor kButtonParameters[] = {
    {"Buttons", kTypeChar, kKindBuffer, 1, kEmptyLiteral},
};

template <const auto& Rows>
constexpr std::uint32_t kCount = static_cast<std::uint32_t>(std::size(Rows));

using W = WindowPlugIn;

inline constexpr CommandTableEntry kCommands[] = {
    {"show", W::kShow, "", nullptr, kTypeVoid, kKindScalar, 0, kVariadicParameters, 1, nullptr},
    {"showcr", W::kShowCr, "", nullptr, kTypeVoid, kKindScalar, 0, kVariadicParameters, 1, nullptr},
    {"showval", W::kShowVal, "", nullptr, kTypeVoid, kKindScalar, 0, kVariadicParameters, 1, nullptr},
    {"gshow", W::kGShow, "", nullptr, kTypeVoid, kKindScalar, 0, kVariadicParameters, 1, nullptr},
    {"gshowcr", W::kGShowCr, "", nullptr, kTypeVoid, kKindScalar, 0, kVariadicParameters, 1, nullptr},
    {"gshowval", W::kGShowVal, "", nullptr, kTypeVoid, kKindScalar, 0, kVariadicParameters, 1, nullptr},
    {"printf", W::kPrintf, "", nullptr, kTypeVoid, kKindScalar, 0, kFormatParameters, 2, "SESSION_MSG"},
    {"gprintf", W::kGPrintf, "", nullptr, kTypeVoid, kKindScalar, 0, kFormatParameters, 2, "GLOBAL_MSG"},
    {"setsession", W::kSetSession, "", nullptr, kTypeVoid, kKindScalar, 0, kTextParameters, 1, "PANEL_NAME"},
    {"setstatus", W::kSetStatus, "", nullptr, kTypeVoid, kKindScalar, 0, kTextParameters, 1, "PANEL_STATUS"},
    {"setdetail", W::kSetDetail, "", nullptr, kTypeVoid, kKindScalar, 0, kTextParameters, 1, "PANEL_DETAIL"},
    {"setprogress", W::kSetProgress, "", nullptr, kTypeVoid, kKindScalar, 0, kProgressParameters, 1,
     "PROGRESS_BAR"},
    {"abortscripts", W::kAbortScripts, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
    {"abort", W::kAbort, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
    {"addwatch", W::kAddWatch, "", nullptr, kTypeVoid, kKindScalar, 0, kAddWatchParameters,
     kCount<kAddWatchParameters>, nullptr},
    {"removewatch", W::kRemoveWatch, "", nullptr, kTypeVoid, kKindScalar, 0, kRemoveWatchParameters,
     kCount<kRemoveWatchParameters>, nullptr},
    {"errortest", W::kErrorTest, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
    {"cls", W::kCls, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
    {"gcls", W::kGCls, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
    {"edit", W::kEdit, "", nullptr, kTypeVoid, kKindScalar, 0, kEditParameters, kCount<kEditParameters>, nullptr},
    {"asyncedit", W::kAsyncEdit, "", nullptr, kTypeVoid, kKindScalar, 0, kEditParameters, kCount<kEditParameters>,
     nullptr},
    {"input", W::kInput, "", nullptr, kTypeUInt32, kKindScalar, 0, kInputParameters, kCount<kInputParameters>,
     nullptr},
    {"inputhex", W::kInputHex, "", nullptr, kTypeUInt32, kKindScalar, 0, kInputNumberParameters,
     kCount<kInputNumberParameters>, nullptr},
    {"inputdec", W::kInputDec, "", nullptr, kTypeUInt32, kKindScalar, 0, kInputNumberParameters,
     kCount<kInputNumberParameters>, nullptr},
    {"getfilename", W::kGetFileName, "", nullptr, kTypeVoid, kKindScalar, 0, kSelectFileParameters,
     kCount<kSelectFileParameters>, nullptr},
    {"getdirectory", W::kGetDirectory, "", nullptr, kTypeVoid, kKindScalar, 0, kSelectDirectoryParameters,
     kCount<kSelectDirectoryParameters>, nullptr},
    {"getpath", W::kGetPath, "", nullptr, kTypeVoid, kKindScalar, 0, kSelectFileParameters,
     kCount<kSelectFileParameters>, nullptr},
    {"SelectDrivesBox", W::kSelectDrivesBox, "", nullptr, kTypeVoid, kKindScalar, 0, kSelectDrivesParameters,
     kCount<kSelectDrivesParameters>, nullptr},
    {"ButtonBox", W::kButtonBox, "", nullptr, kTypeUInt32, kKindScalar, 0, kButtonParameters,
     kCount<kButtonParameters>, nullptr},
    {"exec", W::kExec, "", nullptr, kTypeVoid, kKindScalar, 0, kTextParameters, 1, nullptr},
    {"aexec", W::kAExec, "", nullptr, kTypeVoid, kKindScalar, 0, kTextParameters, 1, nullptr},
    {"pause", W::kPause, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------------
// Texts of arguments.

// The text of a text argument: its variable's text from element 0 (the argument's
// element index is not used); empty for a reference to nothing.
std::string textOf(const Reference& r) {
  std::string text;
  if (VarVariant* v = r.variable(); v != nullptr && v->toString(text, 0) != VARIANT_NO_ERROR) text.clear();
  return text;
}

// The text at the argument's own element.
std::string textAtElement(const Reference& r) {
  std::string text;
  if (VarVariant* v = r.variable(); v != nullptr && v->toString(text, r.index) != VARIANT_NO_ERROR) text.clear();
  return text;
}

// The code with which a command fails when a text does not go back into its variable.
ePlugInError writeBackError(eVariantErrors code) {
  if (code == VARIANT_NO_ERROR) return PLUGIN_NO_ERROR;
  return code == VARIANT_BOUNDARY ? PLUGIN_RUNTIME_BOUNDARY : PLUGIN_ILLEGAL_PARAMETER;
}

// Stores a text at element 0 of the argument's variable; a reference to nothing
// takes nothing.
ePlugInError writeBack(const Reference& r, const std::string& text) {
  VarVariant* v = r.variable();
  return v != nullptr ? writeBackError(v->fromString(text, 0)) : PLUGIN_NO_ERROR;
}

std::string lowerHex(std::uint64_t value) {
  char digits[17];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr;
  return std::string(digits, end);
}

}  // namespace

WindowPlugIn::WindowPlugIn() : PlugInBase("Window", "", 1, 0) {}

WindowPlugIn::~WindowPlugIn() {
  // The map refers to the member variables; empty it before they go.
  clearVariables();
}

bool WindowPlugIn::init(const PlugInInitRecord& record) {
  if (!PlugInBase::init(record)) return false;

  ScriptTypeCode charType = kTypeChar;
  getBaseType(kTypeChar, charType);
  session_ = std::make_unique<VarIndirectCallback<char>>(this, kVarSession, charType);
  status_ = std::make_unique<VarIndirectCallback<char>>(this, kVarStatus, charType);
  detail_ = std::make_unique<VarIndirectCallback<char>>(this, kVarDetail, charType);
  progress_ = std::make_unique<VarValueCallback<int>>(this, kVarProgress);
  testProgress_ = std::make_unique<VarValueCallback<int>>(this, kVarTestProgress);

  const VariableTableEntry rows[] = {
      {"session", kVarSession, kTypeChar, kKindPointer, 1, session_.get(), {}},
      {"status", kVarStatus, kTypeChar, kKindPointer, 1, status_.get(), {}},
      {"detail", kVarDetail, kTypeChar, kKindPointer, 1, detail_.get(), {}},
      {"progress", kVarProgress, kTypeInt32, kKindScalar, 0, progress_.get(), {}},
      {"testprogress", kVarTestProgress, kTypeInt32, kKindScalar, 0, testProgress_.get(), {}},
  };
  for (const VariableTableEntry& row : rows) registerVariable(row, false);

  getCommandsInterface().registerTable(kCommands, kCount<kCommands>);
  announceCommands();
  return true;
}

void WindowPlugIn::applyVariable(std::int32_t cookie) {
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return;
  // A view that points at nothing has no storage: its text is empty.
  auto textOfView = [](VarIndirectCallback<char>& view) {
    std::string text;
    if (view.toString(text, 0) != VARIANT_NO_ERROR) text.clear();
    return text;
  };
  int value = 0;
  switch (cookie) {
    case kVarSession:
      sink->setSessionLabel(textOfView(*session_).c_str());
      break;
    case kVarStatus:
      sink->setStatusText(textOfView(*status_).c_str());
      break;
    case kVarDetail:
      sink->setDetailText(textOfView(*detail_).c_str());
      break;
    case kVarProgress:
      progress_->quietGetInt(value, 0);
      sink->setOverallProgress(value);
      break;
    case kVarTestProgress:
      testProgress_->quietGetInt(value, 0);
      sink->setTestProgress(value);
      break;
    default:
      break;
  }
}

ePlugInError WindowPlugIn::execute(const PlugInCallRecord& record) {
  switch (record.commandId) {
    case kShow:
      return showValues(record, false, false, false);
    case kShowCr:
      return showValues(record, false, false, true);
    case kShowVal:
      return showValues(record, false, true, false);
    case kGShow:
      return showValues(record, true, false, false);
    case kGShowCr:
      return showValues(record, true, false, true);
    case kGShowVal:
      return showValues(record, true, true, false);
    case kPrintf:
      return printFormatted(record, false);
    case kGPrintf:
      return printFormatted(record, true);
    case kSetSession:
      return pointStatusText(record, *session_);
    case kSetStatus:
      return pointStatusText(record, *status_);
    case kSetDetail:
      return pointStatusText(record, *detail_);
    case kSetProgress:
      return setProgress(record);
    case kAbortScripts:
      return abortScripts(record, true);
    case kAbort:
      return abortScripts(record, false);
    case kAddWatch:
      return addWatch(record);
    case kRemoveWatch:
      return removeWatch(record);
    case kErrorTest:
      return errorTest(record);
    case kCls:
      return clearMessages(record, false);
    case kGCls:
      return clearMessages(record, true);
    case kEdit:
      return editBuffer(record, true);
    case kAsyncEdit:
      return editBuffer(record, false);
    case kInput:
      return inputText(record);
    case kInputHex:
      return inputNumber(record, true);
    case kInputDec:
      return inputNumber(record, false);
    case kGetFileName:
    case kGetPath:
    case kGetDirectory:
      return selectPath(record, static_cast<CommandId>(record.commandId));
    case kSelectDrivesBox:
      return selectDrives(record);
    case kButtonBox:
      return buttonBox(record);
    case kExec:
      return runProgram(record, true);
    case kAExec:
      return runProgram(record, false);
    case kPause:
      return pause(record);
    default:
      return PLUGIN_NO_ERROR;
  }
}

void WindowPlugIn::formatValues(std::string& out, std::uint32_t argumentCount, bool numeric) {
  // Popped one by one, last first: a count beyond the stack ends in the stack's own
  // error before anything large is allocated.
  std::vector<Reference> arguments;
  for (std::uint32_t i = 0; i < argumentCount; ++i) {
    Reference& r = arguments.emplace_back();
    r.entry = popReference(r.index);
  }
  std::reverse(arguments.begin(), arguments.end());
  out.clear();
  for (const Reference& r : arguments) {
    std::string text;
    if (VarVariant* v = r.variable(); v != nullptr) {
      const eVariantErrors rc = numeric ? v->toStringRadix(text, r.index, false) : v->toString(text, r.index);
      if (rc != VARIANT_NO_ERROR) text.clear();
    }
    out += ' ';
    out += text;
  }
}

ePlugInError WindowPlugIn::showValues(const PlugInCallRecord& record, bool global, bool numeric,
                                      bool lineBreak) {
  if (!recordFits<kVariadicParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  std::string text;
  formatValues(text, record.argumentCount, numeric);
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return PLUGIN_NO_ERROR;
  if (global) {
    sink->globalMessage(text.c_str());
    if (lineBreak) sink->globalMessage("\n");
  } else {
    sink->sessionMessage(text.c_str(), true);
    if (lineBreak) sink->sessionMessage("\n", true);
  }
  return PLUGIN_NO_ERROR;
}

ePlugInError WindowPlugIn::printFormatted(const PlugInCallRecord& record, bool global) {
  if (!recordFits<kFormatParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  std::string text;
  if (const std::uint32_t rc = formatText(text, record.argumentCount); rc != PLUGIN_NO_ERROR)
    return static_cast<ePlugInError>(rc);
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return PLUGIN_NO_ERROR;
  if (global)
    sink->globalMessage(text.c_str());
  else
    sink->sessionMessage(text.c_str(), true);
  return PLUGIN_NO_ERROR;
}

ePlugInError WindowPlugIn::pointStatusText(const PlugInCallRecord& record, VarIndirectCallback<char>& view) {
  if (!recordFits<kTextParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [text] = popArguments<kTextParameters>(*this, stack());
  // The view's own bind starts at element 0 and tells applyVariable.
  view.bind(text.entry, 0);
  return PLUGIN_NO_ERROR;
}

ePlugInError WindowPlugIn::setProgress(const PlugInCallRecord& record) {
  if (!recordFits<kProgressParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [percent] = popArguments<kProgressParameters>(*this, stack());
  progress_->setInt(percent, 0);
  return PLUGIN_NO_ERROR;
}

ePlugInError WindowPlugIn::abortScripts(const PlugInCallRecord& record, bool allSessions) {
  if (!recordIsEmpty(record)) return PLUGIN_STACK_CORRUPTED;
  if (MessageManager* sink = getMessageSink(); allSessions && sink != nullptr) sink->abortAllSessions();
  return PLUGIN_SCRIPT_ABORTED;
}

ePlugInError WindowPlugIn::addWatch(const PlugInCallRecord& record) {
  if (!recordFits<kAddWatchParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [title, target, column, asString, asHex] = popArguments<kAddWatchParameters>(*this, stack());
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return PLUGIN_NO_ERROR;
  if (target.variable() == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  sink->addInfoItem(textAtElement(title).c_str(), target.variable(), static_cast<std::int32_t>(column), target.index,
                    asString != 0, asHex != 0);
  return PLUGIN_NO_ERROR;
}

ePlugInError WindowPlugIn::removeWatch(const PlugInCallRecord& record) {
  if (!recordFits<kRemoveWatchParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [target, column] = popArguments<kRemoveWatchParameters>(*this, stack());
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return PLUGIN_NO_ERROR;
  if (target.variable() == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  sink->removeInfoItem(target.variable(), target.index, static_cast<std::int32_t>(column));
  return PLUGIN_NO_ERROR;
}

ePlugInError WindowPlugIn::errorTest(const PlugInCallRecord& record) {
  if (!recordIsEmpty(record)) return PLUGIN_STACK_CORRUPTED;
  printSessionMessage("Attempting to register an error.", 1);
  if (PlugInErrorHandlerBase* handler = getErrorHandler(); handler != nullptr) {
    // A handler that ran leaves its result on the stack; nobody wants it.
    VirtualMachineStack& values = stack();
    const std::uint32_t before = values.size();
    handler->dispatch("", true);
    while (values.size() > before) values.pop64();
  }
  return PLUGIN_NO_ERROR;
}

ePlugInError WindowPlugIn::clearMessages(const PlugInCallRecord& record, bool global) {
  if (!recordIsEmpty(record)) return PLUGIN_STACK_CORRUPTED;
  if (MessageManager* sink = getMessageSink(); sink != nullptr) {
    if (global)
      sink->clearGlobalMessages();
    else
      sink->clearSessionMessages();
  }
  return PLUGIN_NO_ERROR;
}

ePlugInError WindowPlugIn::editBuffer(const PlugInCallRecord& record, bool wait) {
  if (!recordFits<kEditParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [target, title, blockSize] = popArguments<kEditParameters>(*this, stack());
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return PLUGIN_NO_ERROR;
  VarVariant* v = target.variable();
  if (v == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  // The whole variable from element 0, but never more bytes than really lie behind
  // that element (a view's count or a pointer array's slots may promise more).
  void* data = v->elementAddress(0);
  std::uint32_t bytes = 0;
  if (data != nullptr) {
    const std::uint64_t whole = std::uint64_t{v->getElementSize()} * v->getCount();
    bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, v->bytesFromIndex(0)));
  }
  if (wait)
    sink->showBufferWait(textAtElement(title), data, bytes, blockSize);
  else
    sink->showBuffer(textAtElement(title), data, bytes, blockSize);
  return PLUGIN_NO_ERROR;
}

ePlugInError WindowPlugIn::inputText(const PlugInCallRecord& record) {
  if (!recordFits<kInputParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [target, title] = popArguments<kInputParameters>(*this, stack());
  VirtualMachineStack& values = stack();
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) {
    values.push32(0);
    return PLUGIN_NO_ERROR;
  }
  VarVariant* v = target.variable();
  if (v == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  std::string text = textAtElement(target);
  // A dialog that never answers counts as cancelled, so the variable stays as it is.
  bool cancelled = true;
  sink->inputString(text, textOf(title).c_str(), cancelled);
  // 1 only when the text really went into the variable.
  const bool stored = !cancelled && v->fromString(text, target.index) == VARIANT_NO_ERROR;
  values.push32(stored ? 1 : 0);
  return PLUGIN_NO_ERROR;
}

ePlugInError WindowPlugIn::inputNumber(const PlugInCallRecord& record, bool hex) {
  if (!recordFits<kInputNumberParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [target] = popArguments<kInputNumberParameters>(*this, stack());
  VirtualMachineStack& values = stack();
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) {
    values.push32(0);
    return PLUGIN_NO_ERROR;
  }
  VarVariant* v = target.variable();
  if (v == nullptr) return PLUGIN_ILLEGAL_PARAMETER;

  std::string text;
  if (hex) {
    std::uint64_t current = 0;
    if (v->getUInt64(current, target.index) != VARIANT_NO_ERROR) current = 0;
    text = lowerHex(current);
  } else {
    text = textAtElement(target);
  }
  bool cancelled = true;
  if (hex)
    sink->inputHex(text, cancelled);
  else
    sink->inputDecimal(text, cancelled);
  if (cancelled) {
    values.push32(0);
    return PLUGIN_NO_ERROR;
  }

  ParsedNumber number;
  const int parsed = hex ? ParseHexNumber(text, number) : ParseDecimalNumber(text, number);
  eVariantErrors rc = VARIANT_STRING_CONVERSION;  // a text that fits no type leaves the variable alone
  if (parsed == 0) {
    switch (number.type) {
      case kTypeUInt32:
        rc = v->setUInt(number.lowWord(), target.index);
        break;
      case kTypeInt32:
        // Only the low word holds the value: widen it with its sign.
        rc = v->setInt(static_cast<int>(number.lowWord()), target.index);
        break;
      default:
        rc = v->setUInt64(number.value, target.index);
        break;
    }
  }
  values.push32(rc == VARIANT_NO_ERROR ? 1 : 0);
  return PLUGIN_NO_ERROR;
}

ePlugInError WindowPlugIn::selectPath(const PlugInCallRecord& record, CommandId which) {
  Reference target;
  Reference title;
  Reference filter;
  if (which == kGetDirectory) {
    if (!recordFits<kSelectDirectoryParameters>(record)) return PLUGIN_STACK_CORRUPTED;
    std::tie(target, title) = popArguments<kSelectDirectoryParameters>(*this, stack());
  } else {
    if (!recordFits<kSelectFileParameters>(record)) return PLUGIN_STACK_CORRUPTED;
    std::tie(target, title, filter) = popArguments<kSelectFileParameters>(*this, stack());
  }
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return PLUGIN_NO_ERROR;
  if (target.variable() == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  std::string text = textAtElement(target);
  if (which == kGetFileName)
    sink->selectFileName(text, textOf(title).c_str(), textOf(filter).c_str());
  else if (which == kGetPath)
    sink->selectFilePath(text, textOf(title).c_str(), textOf(filter).c_str());
  else
    sink->selectDirectory(text, textOf(title).c_str());
  // Written back also after a cancel: the console leaves the text as it was then.
  return writeBack(target, text);
}

ePlugInError WindowPlugIn::selectDrives(const PlugInCallRecord& record) {
  if (!recordFits<kSelectDrivesParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [driveArg, fileArg, returnFileName, maskArg] = popArguments<kSelectDrivesParameters>(*this, stack());
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return PLUGIN_NO_ERROR;
  std::string drives = textOf(driveArg);
  std::string fileName = textOf(fileArg);
  std::string mask = textOf(maskArg);
  auto flag = static_cast<std::int32_t>(returnFileName);
  sink->selectDrives(drives, fileName, flag, mask);
  // Back in this order: file mask, file name, drive list; the flag is not.
  if (const ePlugInError rc = writeBack(maskArg, mask); rc != PLUGIN_NO_ERROR) return rc;
  if (const ePlugInError rc = writeBack(fileArg, fileName); rc != PLUGIN_NO_ERROR) return rc;
  return writeBack(driveArg, drives);
}

ePlugInError WindowPlugIn::buttonBox(const PlugInCallRecord& record) {
  if (!recordFits<kButtonParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [buttonsArg] = popArguments<kButtonParameters>(*this, stack());
  VirtualMachineStack& values = stack();
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) {
    values.push32(kNoButton);
    return PLUGIN_NO_ERROR;
  }
  std::string buttons = textOf(buttonsArg);
  auto chosen = static_cast<std::int32_t>(kNoButton);
  sink->buttonDialog(buttons, chosen);
  if (const ePlugInError rc = writeBack(buttonsArg, buttons); rc != PLUGIN_NO_ERROR) return rc;
  values.push32(static_cast<std::uint32_t>(chosen));
  return PLUGIN_NO_ERROR;
}

ePlugInError WindowPlugIn::runProgram(const PlugInCallRecord& record, bool wait) {
  if (!recordFits<kTextParameters>(record)) return PLUGIN_STACK_CORRUPTED;
  const auto [commandArg] = popArguments<kTextParameters>(*this, stack());
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return PLUGIN_NO_ERROR;
  // The console splits the text into an argument vector; no shell is involved.
  const std::string command = textOf(commandArg);
  if (wait)
    sink->runProgramWait(command.c_str());
  else
    sink->runProgram(command.c_str());
  return PLUGIN_NO_ERROR;
}

ePlugInError WindowPlugIn::pause(const PlugInCallRecord& record) {
  if (!recordIsEmpty(record)) return PLUGIN_STACK_CORRUPTED;
  if (MessageManager* sink = getMessageSink(); sink != nullptr) sink->pause();
  return PLUGIN_NO_ERROR;
}
