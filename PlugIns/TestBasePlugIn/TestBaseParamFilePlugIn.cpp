/*
 * Holds parsed parameter files in handle slots and copies their contents out to scripts. execute
 * notes the running command's name before it dispatches, because the shared helpers put that name
 * into their reports. PFOpen has to succeed first: it reserves a slot, fetches and reads the file
 * and answers the slot, after which the other commands only read the loaded record until PFClose
 * or the clear-all event drops it. Commands that fill a script buffer compare sizes before they
 * write. PFLogPagesRead reaches into a second plug-in, found through the mediator, and fills a
 * log-pages object held there.
 */
#include "PlugIns/TestBasePlugIn/TestBaseParamFilePlugIn.h"

#include <cstring>
#include <memory>
#include <string>

#include "OpenPVN/OpenPVN.h"
#include "PlugIns/TestBasePlugIn/TestBaseCLogPagePlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseStyle.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "TestBase/source/Pf/ParamFile.h"
#include "TestBase/source/cVpdC3.h"
#include "TestBase/source/inquiry/pagevector.h"
#include "config/ConsoleConfig.h"

using namespace CommandTable;
using TestBaseStyle::named;
using P = TestBaseParamFilePlugIn;
using ParamFile_n::ParamFile_s;

namespace {

// consteval because the command table below is built at compile time. The name is a parameter for
// PFLogPagesRead, which takes two handles and must tell them apart.
consteval Parameter handle(const char* name = "handle") { return val(kTypeInt32, name); }

// A reference that names a variable entry without a variable, or no variable at all.
bool notAVariable(const Reference& reference) { return !reference.bytes().named; }

// The one name knownConstant accepts; its value is stored in the file record as
// constants.errRecMin.
constexpr const char* kConstantName = "err_rec_min";

}  // namespace

struct TestBaseParamFilePlugIn::Rows {
  // The rows carry no explicit ids, and execute looks up a command's name by using its id as the
  // row position. Inserting a row anywhere but at the end therefore shifts the rows after it.
  static constexpr auto kTable = table<P>(TestBaseStyle::kTable, {
      named(command<&P::PFOpen>("PFOpen", kTypeInt16, {ptr(kTypeChar, "filename", "NULL")})),
      named(command<&P::PFClose>("PFClose", kTypeVoid, {handle()})),
      named(command<&P::PFChgDefGetDefaultIBMKey>("PFChgDefGetDefaultIBMKey", kTypeInt16,
                                                  {handle(), ptr(kTypeUInt8, "buffer")})),
      named(command<&P::PFChgDefGetDefaultIBMParam>("PFChgDefGetDefaultIBMParam", kTypeVoid,
                                                    {handle(), ptr(kTypeUInt8, "byte3"), ptr(kTypeUInt8, "byte4")})),
      named(command<&P::PFChgDefGetHPPassword>("PFChgDefGetHPPassword", kTypeVoid,
                                               {handle(), ptr(kTypeUInt8, "password")})),
      named(command<&P::PFChgDefGetHPPasswordSize>("PFChgDefGetHPPasswordSize", kTypeUInt32, {handle()})),
      named(command<&P::PFInquiryStandardSize>("PFInquiryStandardSize", kTypeUInt32, {handle()})),
      named(command<&P::PFInquiryStandardRead>("PFInquiryStandardRead", kTypeUInt32,
                                               {handle(), ptr(kTypeUInt8, "buffer")})),
      named(command<&P::PFInquiryVPDSize>("PFInquiryVPDSize", kTypeUInt32,
                                          {handle(), val(kTypeUInt32, "vpd_page_code")})),
      named(command<&P::PFInquiryVPDRead>("PFInquiryVPDRead", kTypeUInt32,
                                          {handle(), val(kTypeUInt32, "vpd_page_code"), ptr(kTypeUInt8, "buffer")})),
      named(command<&P::PFLogPagesRead>("PFLogPagesRead", kTypeUInt32,
                                        {handle("pf_handle"), handle("log_pages_handle")})),
      named(command<&P::PFConstantExists>("PFConstantExists", kTypeUInt32,
                                          {handle(), ptr(kTypeChar, "constant_name")})),
      named(command<&P::PFGetConstantUI32>("PFGetConstantUI32", kTypeUInt32,
                                           {handle(), ptr(kTypeChar, "constant_name")})),
  });
  static_assert(kTable.rows.size() == 13);
};

TestBaseParamFilePlugIn::TestBaseParamFilePlugIn() : PlugInBase("TestBaseParamFile", "", 0, 0) {}

TestBaseParamFilePlugIn::~TestBaseParamFilePlugIn() { files_.deleteAll(); }

ePlugInError TestBaseParamFilePlugIn::execute(const PlugInCallRecord& record) {
  // Must run before dispatch, since refuse reads command_. The bound check keeps an unknown id
  // from indexing past the rows; such an id gets an empty name and is left to dispatch.
  command_ = record.commandId < Rows::kTable.rows.size() ? Rows::kTable.rows[record.commandId].name : "";
  return dispatch<Rows::kTable>(*this, record);
}

void TestBaseParamFilePlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

std::uint32_t TestBaseParamFilePlugIn::notify(std::uint32_t event) {
  if (event == kEventClearAll) files_.deleteAll();
  return PLUGIN_COMMAND_NOT_FOUND;
}

// `text` is the format and must contain exactly one %s, so "%s: received invalid handle" during
// PFInquiryVPDSize reads "PFInquiryVPDSize: received invalid handle". Handing the code back lets a
// caller report and leave in one return statement.
ePlugInError TestBaseParamFilePlugIn::refuse(const char* text, ePlugInError code) {
  runLibraryCall([&] { fail(text, command_); });
  return code;
}

const ParamFile_s* TestBaseParamFilePlugIn::at(i32 handle, const char* text) {
  const ParamFile_s* file = files_.get(handle);
  // The code refuse answers is dropped here; the caller sees null and chooses its own.
  if (file == nullptr) refuse(text);
  return file;
}

P::Result<std::int16_t> TestBaseParamFilePlugIn::PFOpen(const Reference& filename) {
  // Only an entry that has no variable is refused. A reference without any entry passes on and
  // leads to the default file name below.
  if (filename.entry != nullptr && filename.variable() == nullptr) return refuse("%s: Received NULL filename ptr");
  const Text text = textAt(filename);
  // An owned copy, because the library call below may replace it with the default name.
  std::string name(text.present ? text.text : std::string_view());
  // The slot is taken before anything is fetched, so a full table answers -1 without touching the
  // drive or the network.
  const i32 slot = files_.insert(std::make_unique<ParamFile_s>());
  if (slot < 0) return std::int16_t{-1};
  // Without a configuration the root stays empty and is passed on that way.
  const std::string root = getConfig() != nullptr ? getConfig()->paramFileRoot : std::string();
  bool opened = false;
  try {
    // Everything that can throw runs inside this call, so each such exit passes the cleanup in the
    // catch block.
    opened = runLibraryCall([&] {
      const cVpdC3 c3;
      char model[16];
      c3.c3_ModelName(model);
      // The default name depends on the customer id, so it can only be formed once the c3 object
      // exists.
      if (name.empty()) name = ParamFile_n::defaultParameterFileName(c3.c3_CustomerId());
      // The view is given all 16 characters of the model explicitly, so no terminating zero is
      // needed. The && makes the order binding: the file is read into the slot's record only after
      // the fetch has succeeded.
      return ParamFile_n::fetchParameterFile(name, std::string_view(model, sizeof model), root) &&
             ParamFile_n::readParameterFile(name, *files_.get(slot));
    });
  } catch (...) {
    files_.erase(slot);  // the end of the test leaves no half-read file behind
    throw;
  }
  if (!opened) {
    // A failed fetch or read answers -1 like a full table, and the slot is free for the next
    // PFOpen.
    files_.erase(slot);
    return std::int16_t{-1};
  }
  // The table has only kSlots entries, so a slot number fits the 16-bit result.
  return static_cast<std::int16_t>(slot);
}

void TestBaseParamFilePlugIn::PFClose(i32 handle) { files_.erase(handle); }

// Shared by the IBM key and the HP password. The three refusals go from no variable, to no
// storage, to too little room, and each happens before a byte is written.
ePlugInError TestBaseParamFilePlugIn::copySecret(const CChgDefField& secret, const Reference& buffer) {
  const ReferencedBytes bytes = buffer.bytes();
  if (!bytes.named) return refuse("%s: received invalid buffer");
  if (bytes.data == nullptr) return refuse("%s received NULL buffer ptr");
  // The secret is copied whole or not at all: a 32-byte key offered a 20-byte buffer is refused. A
  // larger buffer keeps its remaining bytes unchanged.
  if (bytes.size < secret.size()) return refuse("%s buffer not large enough to contain password");
  // An empty secret is a success that leaves the buffer as it was.
  if (secret.size() != 0) runLibraryCall([&] { secret.value().getMany(0, secret.size(), bytes.data); });
  return PLUGIN_NO_ERROR;
}

P::Result<std::int16_t> TestBaseParamFilePlugIn::PFChgDefGetDefaultIBMKey(i32 handle, const Reference& buffer) {
  const ParamFile_s* file = at(handle);
  if (file == nullptr) return PLUGIN_ERROR;
  const ePlugInError copied = copySecret(file->ibmChgDef.key, buffer);
  if (copied != PLUGIN_NO_ERROR) return copied;
  // The length tells the script how much of its buffer is key; 0 means the file holds an empty
  // one.
  return static_cast<std::int16_t>(file->ibmChgDef.key.size());
}

ePlugInError TestBaseParamFilePlugIn::PFChgDefGetDefaultIBMParam(i32 handle, const Reference& byte3,
                                                                const Reference& byte4) {
  const ParamFile_s* file = at(handle);
  if (file == nullptr) return PLUGIN_ERROR;
  const ReferencedBytes to3 = byte3.bytes();
  const ReferencedBytes to4 = byte4.bytes();
  // Both destinations are checked before either is written, so a refusal leaves both variables
  // unchanged.
  if (to3.data == nullptr || to3.size == 0 || to4.data == nullptr || to4.size == 0)
    return refuse("%s received NULL buffer ptr");
  *to3.data = file->ibmChgDef.cdbByte3;
  *to4.data = file->ibmChgDef.cdbByte4;
  return PLUGIN_NO_ERROR;
}

ePlugInError TestBaseParamFilePlugIn::PFChgDefGetHPPassword(i32 handle, const Reference& password) {
  const ParamFile_s* file = at(handle);
  if (file == nullptr) return PLUGIN_ERROR;
  // Answers only a status, so a script sizes its buffer with PFChgDefGetHPPasswordSize beforehand.
  return copySecret(file->hpPassword, password);
}

P::Result<P::u32> TestBaseParamFilePlugIn::PFChgDefGetHPPasswordSize(i32 handle) {
  const ParamFile_s* file = at(handle);
  if (file == nullptr) return PLUGIN_ERROR;
  return file->hpPassword.size();
}

namespace {

const CInquiryPage* pageOf(const ParamFile_s& file, VPD_e kind, std::uint32_t code) {
  // The page code is cut to 8 bits, so 0x183 finds the same page as 0x83.
  const auto found = findSamePage(file.inquiryPages, kind, static_cast<ui8>(code));
  // The pointer leads into the file's own page list, so it holds only while that file stays open
  // and unchanged.
  return found != file.inquiryPages.end() ? &*found : nullptr;
}

}  // namespace

P::Result<P::u32> TestBaseParamFilePlugIn::PFInquiryStandardSize(i32 handle) {
  const ParamFile_s* file = at(handle);
  if (file == nullptr) return PLUGIN_ERROR;
  // Standard inquiry data is kept in the same list as the VPD pages and is found by kind VPD_NO_e
  // with code 0.
  const CInquiryPage* page = runLibraryCall([&] { return pageOf(*file, VPD_NO_e, 0); });
  // A page the file does not have is no error; its size is 0.
  return page != nullptr ? page->size() : 0u;
}

P::Result<P::u32> TestBaseParamFilePlugIn::PFInquiryVPDSize(i32 handle, u32 vpd_page_code) {
  const ParamFile_s* file = at(handle);
  if (file == nullptr) return PLUGIN_ERROR;
  const CInquiryPage* page = runLibraryCall([&] { return pageOf(*file, VPD_YES_e, vpd_page_code); });
  return page != nullptr ? page->size() : 0u;
}

P::Result<P::u32> TestBaseParamFilePlugIn::readPage(const CInquiryPage* page, const Reference& buffer) {
  // A missing page answers 0 before the buffer's storage or size is looked at.
  if (page == nullptr) return 0u;
  const ReferencedBytes bytes = buffer.bytes();
  // This refusal and the next answer PLUGIN_COMMAND_NOT_EXECUTED, whereas a buffer that names no
  // variable was already turned away by the caller with PLUGIN_ERROR.
  if (bytes.data == nullptr) return refuse("%s received NULL buffer ptr", PLUGIN_COMMAND_NOT_EXECUTED);
  // The page has to fit completely: 96 bytes into a 36-byte array is refused and nothing is
  // copied.
  if (bytes.size < page->size()) return refuse("Buffer received by %s too small", PLUGIN_COMMAND_NOT_EXECUTED);
  runLibraryCall([&] { page->data().getMany(0, page->size(), bytes.data); });
  return page->size();
}

P::Result<P::u32> TestBaseParamFilePlugIn::PFInquiryStandardRead(i32 handle, const Reference& buffer) {
  const ParamFile_s* file = at(handle);
  if (file == nullptr) return PLUGIN_ERROR;
  // Tested ahead of the lookup, so an unusable buffer argument is reported even when the file has
  // no such page.
  if (notAVariable(buffer)) return refuse("%s: received invalid buffer");
  return readPage(runLibraryCall([&] { return pageOf(*file, VPD_NO_e, 0); }), buffer);
}

P::Result<P::u32> TestBaseParamFilePlugIn::PFInquiryVPDRead(i32 handle, u32 vpd_page_code, const Reference& buffer) {
  const ParamFile_s* file = at(handle);
  if (file == nullptr) return PLUGIN_ERROR;
  if (notAVariable(buffer)) return refuse("%s: received invalid buffer");
  return readPage(runLibraryCall([&] { return pageOf(*file, VPD_YES_e, vpd_page_code); }), buffer);
}

// Pushes nothing although the row declares a result: a script calls it as a statement.
P::Result<P::u32> TestBaseParamFilePlugIn::PFLogPagesRead(i32 pf_handle, i32 log_pages_handle) {
  PlugInMediator* mediator = getMediator();
  // A missing mediator, an unknown plug-in name and a plug-in of another type all end as null
  // here, so the single test below covers the three.
  auto* logPlugIn =
      dynamic_cast<TestBaseCLogPagePlugIn*>(mediator != nullptr ? mediator->findPlugIn("TestBaseCLogPage", 0) : nullptr);
  if (logPlugIn == nullptr) return refuse("%s: Could not find CLogPage PlugIn");
  const ParamFile_s* file = at(pf_handle);
  if (file == nullptr) return PLUGIN_ERROR;
  // This handle belongs to the other plug-in's table, not to files_, so the same number can stand
  // for unrelated objects in the two.
  CLogPages* pages = logPlugIn->logPages(log_pages_handle);
  if (pages == nullptr) return refuse("%s: CLogPages handle invalid");
  // The assignment replaces what the script's log-pages object held before; nothing is merged.
  runLibraryCall([&] { *pages = file->logPages; });
  return Result<u32>(PLUGIN_NO_ERROR);
}

ePlugInError TestBaseParamFilePlugIn::knownConstant(const Reference& name, bool& known) {
  const Text text = textAt(name);
  if (!text.present) return refuse("%s: Received NULL constant name");
  // The comparison is exact and case-sensitive, so "ERR_REC_MIN" counts as unknown. `known` is
  // written only when the name could be read.
  known = text.text == kConstantName;
  return PLUGIN_NO_ERROR;
}

P::Result<P::u32> TestBaseParamFilePlugIn::PFConstantExists(i32 handle, const Reference& constant_name) {
  const ParamFile_s* file = at(handle, "%s: Received invalid parameter file handle");
  if (file == nullptr) return PLUGIN_ERROR;
  bool known = false;
  // Only an unreadable name is an error here; an unknown one goes on and answers 0.
  if (const ePlugInError code = knownConstant(constant_name, known); code != PLUGIN_NO_ERROR) return code;
  // Answers 1 only when the name is the known one and the file supplied its constants.
  return known && file->constants.present ? 1u : 0u;
}

P::Result<P::u32> TestBaseParamFilePlugIn::PFGetConstantUI32(i32 handle, const Reference& constant_name) {
  const ParamFile_s* file = at(handle, "%s: Received invalid parameter file handle");
  if (file == nullptr) return PLUGIN_ERROR;
  bool known = false;
  if (const ePlugInError code = knownConstant(constant_name, known); code != PLUGIN_NO_ERROR) return code;
  // Unlike PFConstantExists, asking for the value of an unknown name is an error.
  if (!known) return refuse("%s: Received invalid constant name");
  // The presence flag plays no part in this answer; a script learns from PFConstantExists whether
  // the file supplied the value.
  return file->constants.errRecMin;
}
