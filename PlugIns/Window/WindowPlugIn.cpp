/*
 * Implements script commands that print text, drive status and progress displays, open dialogs and
 * start programs, by forwarding to the MessageManager that getMessageSink returns. Rows::kTable
 * binds each command and variable to a member: init creates the variables and then registers the
 * table, and execute dispatches calls through it. Arguments arrive as References, a variable plus
 * an element index. Dialog commands hand the sink local strings and store the results in the
 * variables afterwards. Status texts and progress take another path: a change to one of the five
 * member variables calls applyVariable, which pushes the new value to the sink. Without a sink the
 * commands mostly do nothing and report success.
 */
#include "PlugIns/Window/WindowPlugIn.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <vector>

#include "engine/MessageManager.h"
#include "engine/NumberParsing.h"
#include "engine/PlugInErrorHandlerBase.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "engine/VarVariant.h"
#include "engine/VirtualMachineStack.h"

using namespace CommandTable;

namespace {

// ---------------------------------------------------------------------------------
// Tables.

constexpr const char* kEmptyLiteral = "\"\"";

using W = WindowPlugIn;

// ---------------------------------------------------------------------------------
// Texts of arguments.

// The text of a text argument: its variable's text from element 0 (the argument's
// element index is not used); empty for a reference to nothing.
std::string textOf(const Reference& r) {
  std::string text;
  // A failed conversion clears the text, so nothing toString may have put there before failing
  // reaches the caller, which sees the same empty string as for a missing variable.
  if (VarVariant* v = r.variable(); v != nullptr && v->toString(text, 0) != VARIANT_NO_ERROR) text.clear();
  return text;
}

// The text at the argument's own element.
std::string textAtElement(const Reference& r) {
  // For a reference with index 2, this reads from element 2 where textOf would read from element
  // 0. Choose between the two by whether the command is meant to honour the index the script gave.
  std::string text;
  if (VarVariant* v = r.variable(); v != nullptr && v->toString(text, r.index) != VARIANT_NO_ERROR) text.clear();
  return text;
}

// The code with which a command fails when a text does not go back into its variable.
ePlugInError writeBackError(eVariantErrors code) {
  // A boundary failure keeps its own code, so a script can tell a text that does not fit from one
  // the variable refuses for another reason; the other failures merge into
  // PLUGIN_ILLEGAL_PARAMETER.
  if (code == VARIANT_NO_ERROR) return PLUGIN_NO_ERROR;
  return code == VARIANT_BOUNDARY ? PLUGIN_RUNTIME_BOUNDARY : PLUGIN_ILLEGAL_PARAMETER;
}

// Stores a text at element 0 of the argument's variable; a reference to nothing
// takes nothing.
ePlugInError writeBack(const Reference& r, const std::string& text) {
  // Success for a missing variable means that a command cannot detect a lost result here. One that
  // must have a target has to test variable() itself beforehand, as selectPath does.
  VarVariant* v = r.variable();
  return v != nullptr ? writeBackError(v->fromString(text, 0)) : PLUGIN_NO_ERROR;
}

// Sixteen hex digits hold any 64-bit value, so the 17-character buffer is always large enough and
// the error code of to_chars needs no test. No terminator is written, hence the string is built
// from the range. 255 gives "ff" and 0 gives "0".
std::string lowerHex(std::uint64_t value) {
  char digits[17];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr;
  return std::string(digits, end);
}

}  // namespace

// No help texts; an id without a row (12, above 32) answers 0. The variables are the
// members', which init makes.
struct WindowPlugIn::Rows {
  // Several rows share one member template, whose arguments select the variant. For showValues
  // they are Global, Numeric and LineBreak, so gshowcr is <true, false, true>. Defaults are
  // written as script text, which is why an empty string needs its own quotes in kEmptyLiteral.
  // The kVar ids serve twice: as row ids here and as the cookies that applyVariable switches on,
  // so both places must agree.
  static constexpr auto kTable = table<W>(Style{.unknownId = PLUGIN_NO_ERROR}, {
      command<&W::showValues<false, false, false>>("show", kTypeVoid, {variadic()}).id(W::kShow),
      command<&W::showValues<false, false, true>>("showcr", kTypeVoid, {variadic()}).id(W::kShowCr),
      command<&W::showValues<false, true, false>>("showval", kTypeVoid, {variadic()}).id(W::kShowVal),
      command<&W::showValues<true, false, false>>("gshow", kTypeVoid, {variadic()}).id(W::kGShow),
      command<&W::showValues<true, false, true>>("gshowcr", kTypeVoid, {variadic()}).id(W::kGShowCr),
      command<&W::showValues<true, true, false>>("gshowval", kTypeVoid, {variadic()}).id(W::kGShowVal),
      command<&W::printFormatted<false>>("printf", kTypeVoid, {buf(kTypeChar, "string"), variadic()})
          .id(W::kPrintf)
          .doc("SESSION_MSG"),
      command<&W::printFormatted<true>>("gprintf", kTypeVoid, {buf(kTypeChar, "string"), variadic()})
          .id(W::kGPrintf)
          .doc("GLOBAL_MSG"),
      command<&W::pointStatusText<W::kVarSession>>("setsession", kTypeVoid, {buf(kTypeChar, "String")})
          .id(W::kSetSession)
          .doc("PANEL_NAME"),
      command<&W::pointStatusText<W::kVarStatus>>("setstatus", kTypeVoid, {buf(kTypeChar, "String")})
          .id(W::kSetStatus)
          .doc("PANEL_STATUS"),
      command<&W::pointStatusText<W::kVarDetail>>("setdetail", kTypeVoid, {buf(kTypeChar, "String")})
          .id(W::kSetDetail)
          .doc("PANEL_DETAIL"),
      command<&W::setProgress>("setprogress", kTypeVoid, {val(kTypeInt32, "percent", "0")})
          .id(W::kSetProgress)
          .doc("PROGRESS_BAR"),
      command<&W::abortScripts<true>>("abortscripts", kTypeVoid).id(W::kAbortScripts),
      command<&W::abortScripts<false>>("abort", kTypeVoid).id(W::kAbort),
      command<&W::addWatch>("addwatch", kTypeVoid,
                            {buf(kTypeChar, "title"), ptr(kTypeVoid, "variableAddress"), val(kTypeSizeT, "column", "3"),
                             val(kTypeUInt32, "asString", "true"), val(kTypeUInt32, "asHex", "false")})
          .id(W::kAddWatch),
      command<&W::removeWatch>("removewatch", kTypeVoid,
                               {ptr(kTypeVoid, "variableAddress"), val(kTypeSizeT, "column", "2")})
          .id(W::kRemoveWatch),
      command<&W::errorTest>("errortest", kTypeVoid).id(W::kErrorTest),
      command<&W::clearMessages<false>>("cls", kTypeVoid).id(W::kCls),
      command<&W::clearMessages<true>>("gcls", kTypeVoid).id(W::kGCls),
      command<&W::editBuffer<true>>("edit", kTypeVoid,
                                    {ptr(kTypeVoid, "variableAddress"), buf(kTypeChar, "title", kEmptyLiteral),
                                     val(kTypeSizeT, "BlockSize", "BlockSize")})
          .id(W::kEdit),
      command<&W::editBuffer<false>>("asyncedit", kTypeVoid,
                                     {ptr(kTypeVoid, "variableAddress"), buf(kTypeChar, "title", kEmptyLiteral),
                                      val(kTypeSizeT, "BlockSize", "BlockSize")})
          .id(W::kAsyncEdit),
      command<&W::inputText>("input", kTypeUInt32,
                             {ptr(kTypeVoid, "variableAddress"), buf(kTypeChar, "inputTitle", kEmptyLiteral)})
          .id(W::kInput),
      command<&W::inputNumber<true>>("inputhex", kTypeUInt32, {ptr(kTypeVoid, "variableAddress")}).id(W::kInputHex),
      command<&W::inputNumber<false>>("inputdec", kTypeUInt32, {ptr(kTypeVoid, "variableAddress")}).id(W::kInputDec),
      command<&W::selectPath<W::kGetFileName>>("getfilename", kTypeVoid,
                                                {ptr(kTypeVoid, "variableAddress"),
                                                 buf(kTypeChar, "inputTitle", kEmptyLiteral),
                                                 buf(kTypeChar, "inputFilter", kEmptyLiteral)})
          .id(W::kGetFileName),
      command<&W::selectDirectory>("getdirectory", kTypeVoid,
                                   {ptr(kTypeVoid, "variableAddress"), buf(kTypeChar, "inputTitle", kEmptyLiteral)})
          .id(W::kGetDirectory),
      command<&W::selectPath<W::kGetPath>>("getpath", kTypeVoid,
                                            {ptr(kTypeVoid, "variableAddress"),
                                             buf(kTypeChar, "inputTitle", kEmptyLiteral),
                                             buf(kTypeChar, "inputFilter", kEmptyLiteral)})
          .id(W::kGetPath),
      command<&W::selectDrives>("SelectDrivesBox", kTypeVoid,
                                {buf(kTypeChar, "DriveList"), buf(kTypeChar, "FileName", kEmptyLiteral),
                                 val(kTypeUInt32, "ReturnFileName", "0"), buf(kTypeChar, "File Mask", "\"*.*\"")})
          .id(W::kSelectDrivesBox),
      command<&W::buttonBox>("ButtonBox", kTypeUInt32, {buf(kTypeChar, "Buttons", kEmptyLiteral)}).id(W::kButtonBox),
      command<&W::runProgram<true>>("exec", kTypeVoid, {buf(kTypeChar, "String")}).id(W::kExec),
      command<&W::runProgram<false>>("aexec", kTypeVoid, {buf(kTypeChar, "String")}).id(W::kAExec),
      command<&W::pause>("pause", kTypeVoid).id(W::kPause),
      variable<&W::session_>("session", kTypeChar, kKindPointer).id(W::kVarSession),
      variable<&W::status_>("status", kTypeChar, kKindPointer).id(W::kVarStatus),
      variable<&W::detail_>("detail", kTypeChar, kKindPointer).id(W::kVarDetail),
      variable<&W::progress_>("progress", kTypeInt32).id(W::kVarProgress),
      variable<&W::testProgress_>("testprogress", kTypeInt32).id(W::kVarTestProgress),
  });
};

// The five script variables do not exist yet after construction. setProgress, the status commands
// and applyVariable dereference them, so init must have succeeded before any of these run.
WindowPlugIn::WindowPlugIn() : PlugInBase("Window", "", 1, 0) {}

WindowPlugIn::~WindowPlugIn() {
  // The map refers to the member variables; empty it before they go.
  clearVariables();
}

// The order matters: the base class first, then the variables, then the registration, because the
// table's variable rows refer to the members made here. If the base refuses, the function stops
// before creating or registering anything.
bool WindowPlugIn::init(const PlugInInitRecord& record) {
  if (!PlugInBase::init(record)) return false;

  ScriptTypeCode charType = kTypeChar;
  // The result of the lookup is not examined. Because charType already holds kTypeChar, the views
  // get a defined type code even if the lookup stores nothing.
  getBaseType(kTypeChar, charType);
  // Each variable gets this object and its own cookie, so one applyVariable can serve all five and
  // still tell which of them changed.
  session_ = std::make_unique<VarIndirectCallback<char>>(this, kVarSession, charType);
  status_ = std::make_unique<VarIndirectCallback<char>>(this, kVarStatus, charType);
  detail_ = std::make_unique<VarIndirectCallback<char>>(this, kVarDetail, charType);
  progress_ = std::make_unique<VarValueCallback<int>>(this, kVarProgress);
  testProgress_ = std::make_unique<VarValueCallback<int>>(this, kVarTestProgress);

  registerVariables<Rows::kTable>(*this);
  registerCommands<Rows::kTable>(*this);
  return true;
}

// Runs after a variable has changed and reads the value back from the member, so a script's own
// assignment and a command such as setprogress update the display by the same route. Without a
// sink the variable keeps its new value and only the display update is skipped.
void WindowPlugIn::applyVariable(std::int32_t cookie) {
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return;
  // A view that points at nothing has no storage: its text is empty.
  auto textOfView = [](VarIndirectCallback<char>& view) {
    std::string text;
    if (view.toString(text, 0) != VARIANT_NO_ERROR) text.clear();
    return text;
  };
  // The results of the quietGetInt calls are ignored; starting at 0 means that a read which stores
  // nothing shows as 0 and not as an undefined number.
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

// Dispatch picks the row by the id in the record and calls its member with typed parameters, so
// the members never see the raw call record. Adding a command therefore takes a table row and a
// member, with no change here.
ePlugInError WindowPlugIn::execute(const PlugInCallRecord& record) {
  return CommandTable::dispatch<Rows::kTable>(*this, record);
}

// Puts one space before each value, the first included: the values 5 and abc give " 5 abc", and an
// empty argument list gives an empty string. A value that is missing or cannot be converted still
// adds its space, and the remaining ones are still formatted.
void WindowPlugIn::formatValues(std::string& out, Variadic arguments, bool numeric) {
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

// Conversion trouble never fails the command, because formatValues turns it into empty text.
// Global chooses between the global and the session output, and Numeric is handed on to
// formatValues.
template <bool Global, bool Numeric, bool LineBreak>
ePlugInError WindowPlugIn::showValues(Variadic arguments) {
  std::string text;
  formatValues(text, arguments, Numeric);
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return PLUGIN_NO_ERROR;
  if (Global) {
    sink->globalMessage(text.c_str());
    // The line break goes out as a message of its own, so the sink receives two calls for one
    // showcr or gshowcr.
    if (LineBreak) sink->globalMessage("\n");
  } else {
    sink->sessionMessage(text.c_str(), true);
    if (LineBreak) sink->sessionMessage("\n", true);
  }
  return PLUGIN_NO_ERROR;
}

template <bool Global>
ePlugInError WindowPlugIn::printFormatted(Reference format, Variadic arguments) {
  std::string text;
  // Formatting comes before the sink lookup, so a format that does not suit its arguments is
  // reported even when there is no output to print to. On failure nothing is printed and the
  // formatter's code becomes the command's result.
  if (const std::uint32_t rc = formatReferences(text, format, arguments); rc != PLUGIN_NO_ERROR)
    return static_cast<ePlugInError>(rc);
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return PLUGIN_NO_ERROR;
  if (Global)
    sink->globalMessage(text.c_str());
  else
    sink->sessionMessage(text.c_str(), true);
  return PLUGIN_NO_ERROR;
}

// Points the view at the script's variable instead of copying its text, and leaves the display to
// the callback that bind triggers. That is why no sink is looked up here: the binding is made even
// without one. Any Which other than kVarSession and kVarStatus selects the detail view, so a
// further view needs its own branch.
template <WindowPlugIn::VariableId Which>
ePlugInError WindowPlugIn::pointStatusText(Reference text) {
  VarIndirectCallback<char>& view = Which == kVarSession ? *session_ : Which == kVarStatus ? *status_ : *detail_;
  // The view's own bind starts at element 0 and tells applyVariable.
  view.bind(text.entry, 0);
  return PLUGIN_NO_ERROR;
}

ePlugInError WindowPlugIn::setProgress(std::int32_t percent) {
  // Going through the variable instead of calling the sink keeps the script's "progress" and the
  // display in step: setInt stores the number and its callback runs applyVariable, which passes it
  // on.
  progress_->setInt(percent, 0);
  return PLUGIN_NO_ERROR;
}

// The returned code is what ends the calling script, so it is the same for both variants and does
// not depend on a sink. The AllSessions variant additionally asks the sink to abort every session
// before returning.
template <bool AllSessions>
ePlugInError WindowPlugIn::abortScripts() {
  if (MessageManager* sink = getMessageSink(); AllSessions && sink != nullptr) sink->abortAllSessions();
  return PLUGIN_SCRIPT_ABORTED;
}

// Gives the sink the variable itself together with the element index, not a text made now, and
// leaves the display form to the two flags, where any nonzero number counts as true. The sink is
// tested before the target, so without a sink even a reference to nothing reports success.
ePlugInError WindowPlugIn::addWatch(Reference title, Reference target, std::uint32_t column, std::uint32_t asString,
                                    std::uint32_t asHex) {
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return PLUGIN_NO_ERROR;
  if (target.variable() == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  sink->addInfoItem(textAtElement(title).c_str(), target.variable(), static_cast<std::int32_t>(column), target.index,
                    asString != 0, asHex != 0);
  return PLUGIN_NO_ERROR;
}

// Names the entry by variable, element index and column; the title given to addWatch plays no part
// in finding it.
ePlugInError WindowPlugIn::removeWatch(Reference target, std::uint32_t column) {
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return PLUGIN_NO_ERROR;
  if (target.variable() == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  sink->removeInfoItem(target.variable(), target.index, static_cast<std::int32_t>(column));
  return PLUGIN_NO_ERROR;
}

ePlugInError WindowPlugIn::errorTest() {
  printSessionMessage("Attempting to register an error.", 1);
  if (PlugInErrorHandlerBase* handler = getErrorHandler(); handler != nullptr) {
    // A handler that ran leaves its result on the stack; nobody wants it.
    VirtualMachineStack& values = stack();
    // The size noted before the call separates the handler's results from values that were already
    // there. Popping stops once the size is no longer above this mark, so a handler that leaves
    // nothing causes no pop. Without this cleanup each errortest could leave the stack larger than
    // it found it.
    const std::uint32_t before = values.size();
    handler->dispatch("", true);
    while (values.size() > before) values.pop64();
  }
  return PLUGIN_NO_ERROR;
}

template <bool Global>
ePlugInError WindowPlugIn::clearMessages() {
  // Having no sink means there is nothing to clear, which counts as success.
  if (MessageManager* sink = getMessageSink(); sink != nullptr) {
    if (Global)
      sink->clearGlobalMessages();
    else
      sink->clearSessionMessages();
  }
  return PLUGIN_NO_ERROR;
}

// Passes the address of the variable's own storage, not a copy, so there is no write-back step as
// in the dialog commands. Wait selects the sink's waiting call for edit and the other one for
// asyncedit.
template <bool Wait>
ePlugInError WindowPlugIn::editBuffer(Reference target, Reference title, std::uint32_t blockSize) {
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return PLUGIN_NO_ERROR;
  VarVariant* v = target.variable();
  if (v == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  // The whole variable from element 0, but never more bytes than really lie behind
  // that element (a view's count or a pointer array's slots may promise more).
  void* data = v->elementAddress(0);
  // Stays 0 when the variable has no storage. The sink is still called then, with a null pointer
  // and a length of 0.
  std::uint32_t bytes = 0;
  if (data != nullptr) {
    // The element size is widened to 64 bits before multiplying, so a large count cannot wrap the
    // product to a small number. With 4-byte elements, a count of 10 and 24 bytes really present,
    // whole is 40 and the sink gets 24.
    const std::uint64_t whole = std::uint64_t{v->getElementSize()} * v->getCount();
    bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, v->bytesFromIndex(0)));
  }
  if (Wait)
    sink->showBufferWait(textAtElement(title), data, bytes, blockSize);
  else
    sink->showBuffer(textAtElement(title), data, bytes, blockSize);
  return PLUGIN_NO_ERROR;
}

// The Result carries either a number for the script or an error code. Only a missing target
// variable is an error; no sink, a cancelled dialog and a refused text all give the number 0.
CommandTable::Result<std::uint32_t> WindowPlugIn::inputText(Reference target, Reference title) {
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return 0u;
  VarVariant* v = target.variable();
  if (v == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  // The dialog starts with the element's current text, and the same string brings the answer back.
  std::string text = textAtElement(target);
  // A dialog that never answers counts as cancelled, so the variable stays as it is.
  bool cancelled = true;
  sink->inputString(text, textOf(title).c_str(), cancelled);
  // 1 only when the text really went into the variable.
  const bool stored = !cancelled && v->fromString(text, target.index) == VARIANT_NO_ERROR;
  return stored ? 1u : 0u;
}

// Shows the current value in the chosen base, parses the answer and stores it with the setter that
// matches the parsed type. As in inputText, 1 means stored and 0 means that nothing was.
template <bool Hex>
CommandTable::Result<std::uint32_t> WindowPlugIn::inputNumber(Reference target) {
  constexpr bool hex = Hex;
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return 0u;
  VarVariant* v = target.variable();
  if (v == nullptr) return PLUGIN_ILLEGAL_PARAMETER;

  std::string text;
  if (hex) {
    std::uint64_t current = 0;
    // An element that cannot be read as a number is offered as "0". The decimal variant instead
    // offers the element's own text, whatever it holds.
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
  // Leaves before parsing, because text still holds the value offered to the user and would
  // otherwise be parsed and stored again.
  if (cancelled) return 0u;

  ParsedNumber number;
  const int parsed = hex ? ParseHexNumber(text, number) : ParseDecimalNumber(text, number);
  eVariantErrors rc = VARIANT_STRING_CONVERSION;  // a text that fits no type leaves the variable alone
  if (parsed == 0) {
    // The parser's type decides how the bits are read. For a kTypeInt32 result with the low word
    // 0xFFFFFFFF, the cast yields -1 and setInt stores -1, whereas setUInt would be given
    // 4294967295. Types other than the two 32-bit ones pass all 64 bits.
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
  // A text the parser rejects arrives here with VARIANT_STRING_CONVERSION still in rc, so it gives
  // 0 just like a setter that refuses the value.
  return rc == VARIANT_NO_ERROR ? 1u : 0u;
}

ePlugInError WindowPlugIn::selectDirectory(Reference target, Reference title) {
  // getdirectory has no filter parameter, so an empty Reference fills the place. The directory
  // branch of selectPath never reads it.
  return selectPath<kGetDirectory>(target, title, Reference{});
}

// Which selects the dialog at compile time. Any id other than kGetFileName and kGetPath ends in
// the directory dialog, so another kind of dialog needs its own branch.
template <WindowPlugIn::CommandId Which>
ePlugInError WindowPlugIn::selectPath(Reference target, Reference title, Reference filter) {
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return PLUGIN_NO_ERROR;
  // Needed before the dialog opens: writeBack treats a missing variable as success, so the user's
  // choice would otherwise vanish without an error.
  if (target.variable() == nullptr) return PLUGIN_ILLEGAL_PARAMETER;
  std::string text = textAtElement(target);
  if (Which == kGetFileName)
    sink->selectFileName(text, textOf(title).c_str(), textOf(filter).c_str());
  else if (Which == kGetPath)
    sink->selectFilePath(text, textOf(title).c_str(), textOf(filter).c_str());
  else
    sink->selectDirectory(text, textOf(title).c_str());
  // Written back also after a cancel: the console leaves the text as it was then.
  return writeBack(target, text);
}

// The sink works on local strings, and the script's variables change only after the dialog
// returns. A mask, file name or drive list that refers to nothing is passed as empty text and
// skipped when storing.
ePlugInError WindowPlugIn::selectDrives(Reference driveArg, Reference fileArg, std::uint32_t returnFileName,
                                        Reference maskArg) {
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return PLUGIN_NO_ERROR;
  std::string drives = textOf(driveArg);
  std::string fileName = textOf(fileArg);
  std::string mask = textOf(maskArg);
  // A local copy for the dialog; whatever value it has after the call is dropped.
  auto flag = static_cast<std::int32_t>(returnFileName);
  sink->selectDrives(drives, fileName, flag, mask);
  // Back in this order: file mask, file name, drive list; the flag is not.
  if (const ePlugInError rc = writeBack(maskArg, mask); rc != PLUGIN_NO_ERROR) return rc;
  // The first failure ends the sequence, and what is already stored stays. If the file name is
  // refused, the mask has its new text while the drive list keeps its old one.
  if (const ePlugInError rc = writeBack(fileArg, fileName); rc != PLUGIN_NO_ERROR) return rc;
  return writeBack(driveArg, drives);
}

// Gives the script the number the dialog chose, or kNoButton when there is no sink. An error while
// storing the button text replaces the choice, so the script then gets the error code and no
// number.
CommandTable::Result<std::uint32_t> WindowPlugIn::buttonBox(Reference buttonsArg) {
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return kNoButton;
  std::string buttons = textOf(buttonsArg);
  // Set beforehand so that a dialog which picks nothing reports kNoButton. The dialog works with a
  // signed number; converting back to unsigned on return restores the same bits.
  auto chosen = static_cast<std::int32_t>(kNoButton);
  sink->buttonDialog(buttons, chosen);
  if (const ePlugInError rc = writeBack(buttonsArg, buttons); rc != PLUGIN_NO_ERROR) return rc;
  return static_cast<std::uint32_t>(chosen);
}

// Wait selects between exec, which uses the sink's waiting call, and aexec. Neither call's outcome
// is passed on: the script gets PLUGIN_NO_ERROR in both cases.
template <bool Wait>
ePlugInError WindowPlugIn::runProgram(Reference commandArg) {
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return PLUGIN_NO_ERROR;
  // The console splits the text into an argument vector; no shell is involved.
  const std::string command = textOf(commandArg);
  if (Wait)
    sink->runProgramWait(command.c_str());
  else
    sink->runProgram(command.c_str());
  return PLUGIN_NO_ERROR;
}

ePlugInError WindowPlugIn::pause() {
  // Without a sink there is nobody to wait for, so the script simply continues.
  if (MessageManager* sink = getMessageSink(); sink != nullptr) sink->pause();
  return PLUGIN_NO_ERROR;
}
