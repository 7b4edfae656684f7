/*
 * Exposes log-page objects to scripts as commands that take integer handles. A call enters through
 * `execute`, which notes the command's name and dispatches by row of `Rows::kTable` to a member
 * template instantiated for one kind of object. That member resolves its handles through `at`,
 * which picks the table for the type and reports a bad handle under the noted name. The library
 * work then runs inside `runLibraryCall`. The six handle tables own the objects and are the state
 * shared between calls, so a script has to create an object before another command can use it.
 */
#include "PlugIns/TestBasePlugIn/TestBaseCLogPagePlugIn.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "OpenPVN/OpenPVN.h"
#include "PlugIns/TestBasePlugIn/TestBaseStyle.h"
#include "TestBase/source/Buffer/CBufferAccessMem.h"
#include "TestBase/source/Buffer/compare.h"
#include "TestBase/source/Buffer/copy.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/logpage/LPCompare.h"
#include "TestBase/source/logpage/LPLog.h"
#include "TestBase/source/logpage/dmarstDoLogSelect.h"
#include "TestBase/source/logpage/dmarstDoLogSense.h"

using namespace CommandTable;
using TestBaseStyle::named;
using P = TestBaseCLogPagePlugIn;

namespace {

// The reports of each kind of object: its own handle, and its handle in a log command.
template <class T>
struct Names;
// The specialisations hold the report texts as data, so a single member template serves several
// kinds of object and still words its report for the kind at hand. The primary template is only
// declared, so using it with a type that has no specialisation fails to compile.
template <>
struct Names<CLogPages> {
  // `handle` is the text for `field`, `getBytes` and `setBytes`, and for the page argument of the
  // page commands. `log` is the text for `log` and `logBytes`. The %s takes the command's name.
  static constexpr const char* handle = "%s: Received invalid handle";
  static constexpr const char* log = "%s: Received invalid CLogPages handle";
};
template <>
struct Names<LogPage_s> {
  static constexpr const char* handle = "%s: Received invalid page handle";
  static constexpr const char* log = "%s: Received invalid CLogPage handle";
};
template <>
struct Names<CLogPageHeader> {
  static constexpr const char* handle = "%s: Received invalid hdr handle";
  static constexpr const char* log = "%s: Received invalid CLogPageHdr handle";
  // `part` exists just for the types that `getPart` and `setPart` move in and out of a page.
  // Instantiating those two for a member of another type stops at compile time for want of this
  // constant.
  static constexpr const char* part = "%s: Received invalid header handle";  // in a page command
};
template <>
struct Names<CLogParms> {
  static constexpr const char* handle = "%s: Received invalid parms handle";
  static constexpr const char* log = "%s: Received invalid CLogParms handle";
  // The page commands word this report like the list's own commands, so the text is shared and a
  // change to `handle` changes both.
  static constexpr const char* part = handle;
};
template <>
struct Names<CLogParm> {
  static constexpr const char* handle = "%s: Received invalid parm handle";
  static constexpr const char* log = "%s: Received invalid CLogParm handle";
};
template <>
struct Names<CPage> {
  static constexpr const char* handle = "%s: Received invalid page0 data handle";
  static constexpr const char* log = "%s: Received invalid CLogPage0Data handle";
  static constexpr const char* part = handle;
};

// Recovers the type of a data member from a pointer to it, so that `getPart` and `setPart` need
// just one template argument. Given `&LogPage_s::parms` it yields the declared type of `parms`,
// which in turn selects the handle table and the report text.
template <class M>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
  using Type = M;
};

// A buffer argument that names a variable entry without a variable; NULL (no
// entry) is a null pointer, reported by the command.
bool unusable(const Reference& buffer) { return buffer.entry != nullptr && buffer.variable() == nullptr; }

// The destination takes the item found (1), or is emptied (0).
template <class Item>
std::uint32_t takeFound(const Item* found, Item& destination) {
  // A failed lookup overwrites the destination with a default-constructed item, so a script that
  // ignores the 0 doesn't go on reading the result of an earlier lookup.
  destination = found != nullptr ? *found : Item{};
  return found != nullptr ? 1u : 0u;
}

// These three serve `copy` and `compare` for every kind of object, which is why they name the role
// of the argument and not its type.
constexpr const char* kDestination = "%s: Received invalid destination handle";
constexpr const char* kSource = "%s: Received invalid source handle";
constexpr const char* kEither = "%s: Received invalid handle";

}  // namespace

// A collection, the items it holds and the reports of its lookups.
struct TestBaseCLogPagePlugIn::PagesLookup {
  using Collection = CLogPages;
  using Item = LogPage_s;
  using Code = std::uint8_t;
  // The four texts tell the arguments of a lookup apart: the collection, the item to continue
  // from, the item to fill and the item to add. `at` receives the one that fits the handle it
  // resolves.
  static constexpr const char* collection = "%s: Received invalid pages handle";
  static constexpr const char* reference = "%s: Received invalid reference page handle";
  static constexpr const char* dest = "%s: Received invalid destination page handle";
  static constexpr const char* item = "%s: Received invalid add page handle";
  // These forwarders give `find`, `first`, `next` and `add` one spelling for both collections. The
  // first three must answer a pointer that is null when there is no such item, because `takeFound`
  // turns that null into the 0 the script sees.
  static const Item* find(const Collection& c, Code code) { return c.find(code); }
  static const Item* first(const Collection& c) { return c.first(); }
  static const Item* next(const Collection& c, const Item& ref) { return c.next(ref); }
  static void add(Collection& c, const Item& item) { c.add(item); }
};

// Has the same member names as `PagesLookup`, which is all the lookup templates rely on. The code
// is wider here, 16 bits for a parameter against 8 for a page, and must agree with the type in the
// command's row: kTypeUInt16 for CLogParms_findParm, kTypeUInt8 for CLogPages_getPage.
struct TestBaseCLogPagePlugIn::ParmsLookup {
  using Collection = CLogParms;
  using Item = CLogParm;
  using Code = std::uint16_t;
  static constexpr const char* collection = "%s: Received invalid parms handle";
  static constexpr const char* reference = "%s: Received invalid reference handle";
  static constexpr const char* dest = "%s: Received invalid dest handle";
  static constexpr const char* item = "%s: Received invalid source handle";
  static const Item* find(const Collection& c, Code code) { return c.find(code); }
  static const Item* first(const Collection& c) { return c.first(); }
  static const Item* next(const Collection& c, const Item& ref) { return c.next(ref); }
  static void add(Collection& c, const Item& item) { c.add(item); }
};

namespace {

// Handles travel as signed 32-bit integers, matching the `i32` parameters of the members and the
// kTypeInt32 result of the create commands.
consteval Parameter handle(const char* name) { return val(kTypeInt32, name); }
// The default is kept as text and becomes a number in `pushOmitted` when the script leaves the
// argument out. It takes effect only in rows marked `required(1)`, where the handle alone must be
// given.
consteval Parameter indent() { return val(kTypeInt16, "indent", "3"); }
consteval Parameter tab() { return val(kTypeInt16, "tab", "3"); }

}  // namespace

// Nested in the class so that the tables can name its private types and members while staying out
// of the header.
struct TestBaseCLogPagePlugIn::Rows {
  using Pg = PagesLookup;
  using Pm = ParmsLookup;
  // Values for the `pc` argument of CLogPage_select and CLogPage_sense. They run from 0 to 3, the
  // same range that `validControls` lets through, so a new value here would need that limit raised
  // too.
  static constexpr ConstantTableEntry kConstants[] = {
      constant("LP_CURRENT_THRESHOLD", 0),
      constant("LP_CURRENT_CUMULATIVE", 1),
      constant("LP_DEFAULT_THRESHOLD", 2),
      constant("LP_DEFAULT_CUMULATIVE", 3),
  };
  // Ties each script name, result type and parameter list to a member function. A row's position
  // is its command id, since `execute` indexes the rows with `record.commandId`; inserting or
  // moving a row therefore renumbers those after it. The parameter lists must follow the order and
  // types of the C++ parameters of the member they are bound to.
  static constexpr auto kTable = table<P>(TestBaseStyle::kTable, {
      named(command<&P::create<CLogPages>>("CLogPages_create", kTypeInt32, {})),
      named(command<&P::remove<CLogPages>>("CLogPages_delete", kTypeVoid, {handle("pages_handle")})),
      named(command<&P::copy<CLogPages>>("CLogPages_copy", kTypeVoid,
                                         {handle("dest_pages_handle"), handle("src_pages_handle")})),
      named(command<&P::compare<CLogPages>>("CLogPages_compare", kTypeUInt32,
                                            {handle("pages_a_handle"), handle("pages_b_handle")})),
      named(command<&P::log<CLogPages>>("CLogPages_log", kTypeVoid, {handle("pages_handle"), indent(), tab()})
                .required(1)),
      named(command<&P::field<CLogPages, std::uint16_t, &CLogPages::pageCount>>("CLogPages_count", kTypeUInt16,
                                                                                {handle("pages_handle")})),
      named(command<&P::find<Pg>>("CLogPages_getPage", kTypeUInt32,
                                  {handle("pages_handle"), val(kTypeUInt8, "page_code"), handle("dest_page_handle")})),
      named(command<&P::first<Pg>>("CLogPages_getFirstPage", kTypeUInt32,
                                   {handle("pages_handle"), handle("dest_page_handle")})),
      named(command<&P::next<Pg>>("CLogPages_getNextPage", kTypeUInt32,
                                  {handle("pages_handle"), handle("reference_page_handle"), handle("dest_page_handle")})),
      named(command<&P::add<Pg>>("CLogPages_addPage", kTypeVoid, {handle("pages_handle"), handle("add_page_handle")})),

      named(command<&P::create<LogPage_s>>("CLogPage_create", kTypeInt32, {})),
      named(command<&P::remove<LogPage_s>>("CLogPage_delete", kTypeVoid, {handle("page_handle")})),
      named(command<&P::copy<LogPage_s>>("CLogPage_copy", kTypeVoid,
                                         {handle("dest_page_handle"), handle("src_page_handle")})),
      named(command<&P::compare<LogPage_s>>("CLogPage_compare", kTypeUInt32,
                                            {handle("page_a_handle"), handle("page_b_handle")})),
      named(command<&P::log<LogPage_s>>("CLogPage_log", kTypeVoid, {handle("page_handle"), indent(), tab()})
                .required(1)),
      named(command<&P::getPart<&LogPage_s::header>>("CLogPage_getHdr", kTypeVoid,
                                                     {handle("page_handle"), handle("hdr_handle")})),
      named(command<&P::setPart<&LogPage_s::header>>("CLogPage_setHdr", kTypeVoid,
                                                     {handle("page_handle"), handle("hdr_handle")})),
      named(command<&P::getPart<&LogPage_s::parms>>("CLogPage_getParms", kTypeVoid,
                                                    {handle("page_handle"), handle("parms_handle")})),
      named(command<&P::setPart<&LogPage_s::parms>>("CLogPage_setParms", kTypeVoid,
                                                    {handle("page_handle"), handle("parms_handle")})),
      named(command<&P::getPart<&LogPage_s::page0Data>>("CLogPage_getPage0Data", kTypeVoid,
                                                        {handle("page_handle"), handle("page0_data_handle")})),
      named(command<&P::setPart<&LogPage_s::page0Data>>("CLogPage_setPage0Data", kTypeVoid,
                                                        {handle("page_handle"), handle("page0_data_handle")})),

      named(command<&P::create<CLogPageHeader>>("CLogPageHdr_create", kTypeInt32, {})),
      named(command<&P::remove<CLogPageHeader>>("CLogPageHdr_delete", kTypeVoid, {handle("hdr_handle")})),
      named(command<&P::copy<CLogPageHeader>>("CLogPageHdr_copy", kTypeVoid,
                                              {handle("dest_hdr_handle"), handle("src_hdr_handle")})),
      named(command<&P::compare<CLogPageHeader>>("CLogPageHdr_compare", kTypeUInt32,
                                                 {handle("hdr_handle"), handle("hdr_handle")})),
      named(command<&P::logBytes<CLogPageHeader>>("CLogPageHdr_log", kTypeVoid, {handle("hdr_handle"), indent()})
                .required(1)),
      named(command<&P::field<CLogPageHeader, u32, &CLogPageHeader::size>>("CLogPageHdr_size", kTypeUInt32,
                                                                            {handle("hdr_handle")})),
      named(command<&P::getBytes<CLogPageHeader>>("CLogPageHdr_getBytes", kTypeVoid,
                                                  {handle("hdr_handle"), ptr(kTypeUInt8, "dest")})),
      named(command<&P::setBytes<CLogPageHeader, u32>>(
          "CLogPageHdr_setBytes", kTypeVoid,
          {handle("hdr_handle"), ptr(kTypeUInt8, "source"), val(kTypeUInt32, "size")})),
      named(command<&P::field<CLogPageHeader, std::uint8_t, &CLogPageHeader::code>>("CLogPageHdr_code", kTypeUInt8,
                                                                                    {handle("hdr_handle")})),
      named(command<&P::field<CLogPageHeader, std::uint16_t, &CLogPageHeader::length>>(
          "CLogPageHdr_length", kTypeUInt16, {handle("hdr_handle")})),

      named(command<&P::create<CLogParms>>("CLogParms_create", kTypeInt32, {})),
      named(command<&P::remove<CLogParms>>("CLogParms_delete", kTypeVoid, {handle("parms_handle")})),
      named(command<&P::copy<CLogParms>>("CLogParms_copy", kTypeVoid,
                                         {handle("dest_parms_handle"), handle("src_parms_handle")})),
      named(command<&P::compare<CLogParms>>("CLogParms_compare", kTypeUInt32,
                                            {handle("parms_handle"), handle("parms_handle")})),
      named(command<&P::log<CLogParms>>("CLogParms_log", kTypeVoid, {handle("parms_handle"), indent(), tab()})
                .required(1)),
      named(command<&P::field<CLogParms, std::uint16_t, &CLogParms::parmCount>>("CLogParms_count", kTypeUInt16,
                                                                                {handle("parms_handle")})),
      named(command<&P::find<Pm>>("CLogParms_findParm", kTypeUInt32,
                                  {handle("parms_handle"), val(kTypeUInt16, "code"), handle("dest_parm_handle")})),
      named(command<&P::first<Pm>>("CLogParms_firstParm", kTypeUInt32,
                                   {handle("parms_handle"), handle("dest_parm_handle")})),
      named(command<&P::next<Pm>>("CLogParms_nextParm", kTypeUInt32,
                                  {handle("parms_handle"), handle("reference_parm_handle"), handle("dest_parm_handle")})),
      named(command<&P::add<Pm>>("CLogParms_addParm", kTypeVoid, {handle("parms_handle"), handle("add_parm_handle")})),

      named(command<&P::create<CLogParm>>("CLogParm_create", kTypeInt32, {})),
      named(command<&P::remove<CLogParm>>("CLogParm_delete", kTypeVoid, {handle("parm_handle")})),
      named(command<&P::copy<CLogParm>>("CLogParm_copy", kTypeVoid,
                                        {handle("dest_parm_handle"), handle("src_parm_handle")})),
      named(command<&P::compare<CLogParm>>("CLogParm_compare", kTypeUInt32,
                                           {handle("parm_handle"), handle("parm_handle")})),
      named(command<&P::logBytes<CLogParm>>("CLogParm_log", kTypeVoid, {handle("parm_handle"), indent()}).required(1)),
      named(command<&P::field<CLogParm, u32, &CLogParm::size>>("CLogParm_size", kTypeUInt32, {handle("parm_handle")})),
      named(command<&P::getBytes<CLogParm>>("CLogParm_getBytes", kTypeVoid,
                                            {handle("parm_handle"), ptr(kTypeUInt8, "dest")})),
      named(command<&P::setBytes<CLogParm, std::uint16_t>>(
          "CLogParm_setBytes", kTypeVoid, {handle("parm_handle"), ptr(kTypeUInt8, "src"), val(kTypeUInt16, "size")})),
      named(command<&P::field<CLogParm, std::uint16_t, &CLogParm::code>>("CLogParm_code", kTypeUInt16,
                                                                         {handle("parm_handle")})),
      named(command<&P::field<CLogParm, std::uint8_t, &CLogParm::length>>("CLogParm_length", kTypeUInt8,
                                                                          {handle("parm_handle")})),
      named(command<&P::field<CLogParm, u32, &CLogParm::du>>("CLogParm_du", kTypeUInt32, {handle("parm_handle")})),
      named(command<&P::field<CLogParm, u32, &CLogParm::ds>>("CLogParm_ds", kTypeUInt32, {handle("parm_handle")})),
      named(command<&P::field<CLogParm, u32, &CLogParm::tsd>>("CLogParm_tsd", kTypeUInt32, {handle("parm_handle")})),
      named(command<&P::field<CLogParm, u32, &CLogParm::etc>>("CLogParm_etc", kTypeUInt32, {handle("parm_handle")})),
      named(command<&P::field<CLogParm, std::uint8_t, &CLogParm::tmc>>("CLogParm_tmc", kTypeUInt8,
                                                                       {handle("parm_handle")})),
      named(command<&P::field<CLogParm, u32, &CLogParm::lbin>>("CLogParm_lbin", kTypeUInt32, {handle("parm_handle")})),
      named(command<&P::field<CLogParm, u32, &CLogParm::lp>>("CLogParm_lp", kTypeUInt32, {handle("parm_handle")})),
      named(command<&P::field<CLogParm, u32, &CLogParm::isIncomplete>>("CLogParm_isPartial", kTypeUInt32,
                                                                       {handle("parm_handle")})),

      named(command<&P::create<CPage>>("CLogPage0Data_create", kTypeInt32, {})),
      named(command<&P::remove<CPage>>("CLogPage0Data_delete", kTypeVoid, {handle("page0_handle")})),
      named(command<&P::copy<CPage>>("CLogPage0Data_copy", kTypeVoid,
                                     {handle("dest_page0_handle"), handle("src_page0_handle")})),
      named(command<&P::compare<CPage>>("CLogPage0Data_compare", kTypeUInt32,
                                        {handle("page0_handle"), handle("page0_handle")})),
      named(command<&P::logBytes<CPage>>("CLogPage0Data_log", kTypeVoid, {handle("page0_handle"), indent()})
                .required(1)),
      named(command<&P::field<CPage, u32, &CPage::size>>("CLogPage0Data_size", kTypeUInt32, {handle("page0_handle")})),
      named(command<&P::getBytes<CPage>>("CLogPage0Data_getBytes", kTypeVoid,
                                         {handle("page0_handle"), ptr(kTypeUInt8, "dest")})),
      named(command<&P::setBytes<CPage, std::uint16_t>>(
          "CLogPage0Data_setBytes", kTypeVoid, {handle("page0_handle"), ptr(kTypeUInt8, "src"), val(kTypeUInt16, "size")})),

      named(command<&P::CLogPage_select>("CLogPage_select", kTypeUInt32,
                                         {handle("page_handle"), val(kTypeUInt8, "pcr"), val(kTypeUInt8, "sp"),
                                          val(kTypeUInt8, "pc")})),
      named(command<&P::CLogPage_sense>("CLogPage_sense", kTypeUInt32,
                                        {handle("page_handle"), val(kTypeUInt8, "ppc"), val(kTypeUInt8, "sp"),
                                         val(kTypeUInt8, "pc"), val(kTypeUInt8, "page_code"),
                                         val(kTypeUInt16, "parameter_pointer"), val(kTypeUInt16, "allocation_length")})),
  });
  // Catches a row lost or added by accident at compile time. Adding a command on purpose means
  // raising this number as well.
  static_assert(kTable.rows.size() == 69);
};

TestBaseCLogPagePlugIn::TestBaseCLogPagePlugIn() : PlugInBase("TestBaseCLogPage", "", 0, 0) {}

TestBaseCLogPagePlugIn::~TestBaseCLogPagePlugIn() = default;

// The name is stored before the dispatch because `refuse` and `validControls` print it while the
// command runs. It points into the constexpr table, so it stays valid after the call and nothing
// has to be freed. An id beyond the last row leaves the name empty, which avoids reading outside
// the table, and the record still goes to `dispatch`.
ePlugInError TestBaseCLogPagePlugIn::execute(const PlugInCallRecord& record) {
  command_ = record.commandId < Rows::kTable.rows.size() ? Rows::kTable.rows[record.commandId].name : "";
  return dispatch<Rows::kTable>(*this, record);
}

// Makes the four page-control names known to scripts; the mediator isn't needed for that, so the
// parameter stays unnamed.
void TestBaseCLogPagePlugIn::initTypes(PlugInMediator*) {
  registerConstants2(Rows::kConstants, static_cast<std::uint32_t>(std::size(Rows::kConstants)));
}

void TestBaseCLogPagePlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

// Gives a view of rows with static storage, so the span can be kept without regard to the life of
// a plug-in object.
std::span<const GeneratedCommandTableEntry> TestBaseCLogPagePlugIn::commandRows() {
  return kCommandRows<Rows::kTable>;
}

// The clear-all event empties all six tables, which destroys the objects they own. Handles and raw
// pointers obtained earlier, including one from `logPages`, must not be used afterwards. A new
// table for a further kind of object has to be added to this list, or its objects would outlive
// the event.
std::uint32_t TestBaseCLogPagePlugIn::notify(std::uint32_t event) {
  if (event == kEventClearAll) {
    pages_.deleteAll();
    page_.deleteAll();
    hdr_.deleteAll();
    parms_.deleteAll();
    parm_.deleteAll();
    page0_.deleteAll();
  }
  return PLUGIN_COMMAND_NOT_FOUND;
}

// Every omitted argument is an indent or a tab of 3.
void TestBaseCLogPagePlugIn::pushOmitted(const Parameter& omitted, VirtualMachineStack& stack) {
  // The default text "3" becomes the number 3 and is pushed as a 32-bit stack entry, although the
  // parameter itself is declared as 16 bits.
  stack.push32(static_cast<std::uint32_t>(std::atoi(omitted.defaultText)));
}

// Maps an object type to its table at compile time. The final branch is meant for CPage alone: for
// another type the return type would not match `page0_`, so forgetting a branch for a new kind is
// a compile error and not a mix-up of tables.
template <class T>
HandleTable<T>& TestBaseCLogPagePlugIn::tableOf() {
  if constexpr (std::is_same_v<T, CLogPages>)
    return pages_;
  else if constexpr (std::is_same_v<T, LogPage_s>)
    return page_;
  else if constexpr (std::is_same_v<T, CLogPageHeader>)
    return hdr_;
  else if constexpr (std::is_same_v<T, CLogParms>)
    return parms_;
  else if constexpr (std::is_same_v<T, CLogParm>)
    return parm_;
  else
    return page0_;
}

// Answers the error code so that a command can report and leave in one statement, as `getBytes`
// does for a null buffer. `at` drops that answer, since its own caller learns of the failure from
// the null pointer.
ePlugInError TestBaseCLogPagePlugIn::refuse(const char* text) {
  runLibraryCall([&] { fail(text, command_); });
  return PLUGIN_ERROR;
}

// A handle is meaningful only together with its type: the number 0 may stand for a page in one
// table and for a header in another. The report has already been made when this returns null, so
// callers just answer PLUGIN_ERROR and must not report again. The table keeps ownership of the
// object returned.
template <class T>
T* TestBaseCLogPagePlugIn::at(i32 handle, const char* text) {
  T* object = tableOf<T>().get(handle);
  if (object == nullptr) refuse(text);
  return object;
}

// The new object is default-constructed and its ownership passes to the table; the script gets the
// table's handle for it. It lives until `remove` or the clear-all event.
template <class T>
P::i32 TestBaseCLogPagePlugIn::create() {
  return tableOf<T>().insert(std::make_unique<T>());
}

// Goes straight to the table and not through `at`, so no report text is involved.
template <class T>
void TestBaseCLogPagePlugIn::remove(i32 handle) {
  tableOf<T>().erase(handle);
}

// Assigns into an object that must already exist; no slot is created and both handles keep their
// meaning. The destination is resolved first, so when both handles are bad only the destination is
// reported. One handle given twice leads to self-assignment, which each type used here has to
// bear.
template <class T>
ePlugInError TestBaseCLogPagePlugIn::copy(i32 dest, i32 src) {
  T* to = at<T>(dest, kDestination);
  if (to == nullptr) return PLUGIN_ERROR;
  const T* from = at<T>(src, kSource);
  if (from == nullptr) return PLUGIN_ERROR;
  runLibraryCall([&] { *to = *from; });
  return PLUGIN_NO_ERROR;
}

// Both handles are looked up in the table of the same type, so objects of different kinds can't be
// compared. The two share one report text, and the first bad one ends the command.
template <class T>
P::Result<P::u32> TestBaseCLogPagePlugIn::compare(i32 a, i32 b) {
  const T* first = at<T>(a, kEither);
  if (first == nullptr) return PLUGIN_ERROR;
  const T* second = at<T>(b, kEither);
  if (second == nullptr) return PLUGIN_ERROR;
  return runLibraryCall([&] {
    // CPage and the types derived from it are compared through their raw bytes, the others through
    // the library's LPCompare. The choice is made at compile time, so a type needs to support only
    // the branch it takes.
    if constexpr (std::is_base_of_v<CPage, T>)
      return compareBuffer(first->data(), second->data()) ? 1u : 0u;
    else
      return LPCompare(*first, *second) ? 1u : 0u;
  });
}

// For the types that have an LPLog overload taking an indent and a tab. Those logged as plain
// bytes are bound to `logBytes` in the command table.
template <class T>
ePlugInError TestBaseCLogPagePlugIn::log(i32 handle, short indent, short tab) {
  const T* object = at<T>(handle, Names<T>::log);
  if (object == nullptr) return PLUGIN_ERROR;
  runLibraryCall([&] { LPLog(*object, indent, tab); });
  return PLUGIN_NO_ERROR;
}

// Needs just `data()` from the object, and takes no tab because a flat dump has no nested levels
// to indent.
template <class T>
ePlugInError TestBaseCLogPagePlugIn::logBytes(i32 handle, short indent) {
  const T* object = at<T>(handle, Names<T>::log);
  if (object == nullptr) return PLUGIN_ERROR;
  runLibraryCall([&] { logBuffer(object->data(), indent, 16); });
  return PLUGIN_NO_ERROR;
}

// One template stands behind all the single-value commands: `Getter` is a pointer to the member
// function to call and `R` the type the script receives. The value is cast to `R`, so `R` must be
// wide enough for the getter and must agree with the result type in the command's row.
template <class T, class R, auto Getter>
P::Result<R> TestBaseCLogPagePlugIn::field(i32 handle) {
  const T* object = at<T>(handle, Names<T>::handle);
  if (object == nullptr) return PLUGIN_ERROR;
  return runLibraryCall([&] { return static_cast<R>((object->*Getter)()); });
}

// The checks run in a fixed order that decides which answer a doubly wrong call gets: unusable
// buffer, bad handle, null pointer, short array. The object is written to the script's array only
// after all four have passed.
template <class T>
ePlugInError TestBaseCLogPagePlugIn::getBytes(i32 handle, const Reference& dest) {
  const ReferencedBytes bytes = dest.bytes();
  if (unusable(dest)) return PLUGIN_COMMAND_NOT_EXECUTED;
  const T* object = at<T>(handle, Names<T>::handle);
  if (object == nullptr) return PLUGIN_ERROR;
  // NULL arrives here because `unusable` lets an argument without an entry through; unlike the
  // unusable buffer, it gets a report.
  if (bytes.data == nullptr) return refuse("%s: Received NULL dest pointer");
  const u32 size = object->size();
  // The whole object has to fit, with no partial copy: 20 bytes into an array with 16 left answers
  // PLUGIN_RUNTIME_BOUNDARY. With 32 left the copy goes ahead through a view of exactly 20 bytes,
  // and the other 12 stay as they were.
  if (size > bytes.size) return PLUGIN_RUNTIME_BOUNDARY;  // nothing past the script's array
  runLibraryCall([&] { copyBuffer(CBufferAccessMem(size, bytes.data, ACCESS_READ_WRITE_e), object->data()); });
  return PLUGIN_NO_ERROR;
}

// Replaces the object's whole content with `size` bytes of the script's array. `Size` follows the
// command's row: 32 bits for a header, 16 bits for a parameter or a raw page body.
template <class T, class Size>
ePlugInError TestBaseCLogPagePlugIn::setBytes(i32 handle, const Reference& source, Size size) {
  const ReferencedBytes bytes = source.bytes();
  if (unusable(source)) return PLUGIN_COMMAND_NOT_EXECUTED;
  T* object = at<T>(handle, Names<T>::handle);
  if (object == nullptr) return PLUGIN_ERROR;
  if (bytes.data == nullptr) return refuse("%s: Received NULL source pointer");
  // The size comes from the script and is checked against what the array really holds. Asking for
  // 300 bytes of a 256-byte array ends here, with the object unchanged.
  if (size > bytes.size) return PLUGIN_RUNTIME_BOUNDARY;
  runLibraryCall([&] {
    // A size of 0 resets the object to its default state without building a view of no bytes. The
    // null check above still applies, so a reset needs a real buffer argument even though nothing
    // is read from it.
    if (size == 0)
      *object = T{};
    else
      *object = CBufferAccessMem(size, bytes.data, ACCESS_READ_WRITE_e);
  });
  return PLUGIN_NO_ERROR;
}

// Copies one member of a page into a separate object of the member's type, which the script must
// have created beforehand. `Member` fixes the type, and with it the table in which the `part`
// handle is looked up. The page is resolved first, so its report wins when both handles are bad.
template <auto Member>
ePlugInError TestBaseCLogPagePlugIn::getPart(i32 page, i32 part) {
  using Part = typename MemberOf<decltype(Member)>::Type;
  const LogPage_s* from = at<LogPage_s>(page, Names<LogPage_s>::handle);
  if (from == nullptr) return PLUGIN_ERROR;
  Part* to = at<Part>(part, Names<Part>::part);
  if (to == nullptr) return PLUGIN_ERROR;
  runLibraryCall([&] { *to = from->*Member; });
  return PLUGIN_NO_ERROR;
}

// The reverse of `getPart`: the page's member is overwritten by assignment. The part is only read
// and stays in its own slot, so the script still has to delete it.
template <auto Member>
ePlugInError TestBaseCLogPagePlugIn::setPart(i32 page, i32 part) {
  using Part = typename MemberOf<decltype(Member)>::Type;
  LogPage_s* to = at<LogPage_s>(page, Names<LogPage_s>::handle);
  if (to == nullptr) return PLUGIN_ERROR;
  const Part* from = at<Part>(part, Names<Part>::part);
  if (from == nullptr) return PLUGIN_ERROR;
  runLibraryCall([&] { to->*Member = *from; });
  return PLUGIN_NO_ERROR;
}

// The destination is resolved before the search, so a bad destination handle is an error even when
// the code isn't in the collection. A code that is not found is no error: the command succeeds
// with 0 and the destination is emptied.
template <class C>
P::Result<P::u32> TestBaseCLogPagePlugIn::find(i32 collection, typename C::Code code, i32 dest) {
  const auto* from = at<typename C::Collection>(collection, C::collection);
  if (from == nullptr) return PLUGIN_ERROR;
  auto* to = at<typename C::Item>(dest, C::dest);
  if (to == nullptr) return PLUGIN_ERROR;
  return runLibraryCall([&] { return takeFound(C::find(*from, code), *to); });
}

// Starts a walk over the collection, which the script continues with `next` until it gets 0. An
// empty collection should give a null item here, and thus 0 at once.
template <class C>
P::Result<P::u32> TestBaseCLogPagePlugIn::first(i32 collection, i32 dest) {
  const auto* from = at<typename C::Collection>(collection, C::collection);
  if (from == nullptr) return PLUGIN_ERROR;
  auto* to = at<typename C::Item>(dest, C::dest);
  if (to == nullptr) return PLUGIN_ERROR;
  return runLibraryCall([&] { return takeFound(C::first(*from), *to); });
}

// Continues from the item in `reference`, which is an object of its own in the item table and not
// a position inside the collection; no cursor is kept between calls. The search finishes before
// `takeFound` writes, so a script may pass the same handle as reference and destination and step
// through a collection with one item.
template <class C>
P::Result<P::u32> TestBaseCLogPagePlugIn::next(i32 collection, i32 reference, i32 dest) {
  const auto* from = at<typename C::Collection>(collection, C::collection);
  if (from == nullptr) return PLUGIN_ERROR;
  const auto* ref = at<typename C::Item>(reference, C::reference);
  if (ref == nullptr) return PLUGIN_ERROR;
  auto* to = at<typename C::Item>(dest, C::dest);
  if (to == nullptr) return PLUGIN_ERROR;
  return runLibraryCall([&] { return takeFound(C::next(*from, *ref), *to); });
}

// The collection receives the item by const reference, so the script's own item keeps its slot and
// its handle.
template <class C>
ePlugInError TestBaseCLogPagePlugIn::add(i32 collection, i32 item) {
  auto* to = at<typename C::Collection>(collection, C::collection);
  if (to == nullptr) return PLUGIN_ERROR;
  const auto* added = at<typename C::Item>(item, C::item);
  if (added == nullptr) return PLUGIN_ERROR;
  runLibraryCall([&] { C::add(*to, *added); });
  return PLUGIN_NO_ERROR;
}

// Checks run in the order first, sp, pc and stop at the first bad value: with first 1, sp 2 and pc
// 5 only sp=0x2 is reported. `first` is the name printed for the leading control, which differs
// between the two commands. The values are widened to unsigned to match %x.
bool TestBaseCLogPagePlugIn::validControls(const char* first, std::uint8_t firstValue, std::uint8_t sp,
                                           std::uint8_t pc) {
  return runLibraryCall([&] {
    if (firstValue > 1) {
      fail("%s: received invalid %s=0x%x", command_, first, unsigned{firstValue});
    } else if (sp > 1) {
      fail("%s: received invalid sp=0x%x", command_, unsigned{sp});
    } else if (pc > 3) {
      fail("%s: received invalid pc=0x%x", command_, unsigned{pc});
    } else {
      return true;
    }
    return false;
  });
}

// A bad control value answers 0 as a normal result, while a bad page handle fails the command with
// PLUGIN_ERROR. A script therefore sees the same 0 for a refused value and for a select that the
// library reports as false; the printed text tells them apart.
P::Result<P::u32> TestBaseCLogPagePlugIn::CLogPage_select(i32 page_handle, std::uint8_t pcr, std::uint8_t sp,
                                                         std::uint8_t pc) {
  const LogPage_s* page = at<LogPage_s>(page_handle, Names<LogPage_s>::handle);
  if (page == nullptr) return PLUGIN_ERROR;
  if (!validControls("pcr", pcr, sp, pc)) return 0u;
  // The casts to the library's enumerations come after `validControls`, so they see only 0 or 1
  // for `pcr` and `sp`, and 0 to 3 for `pc`.
  return runLibraryCall([&] {
    return dmarstDoLogSelect(static_cast<LP_PARM_CODE_RESET_e>(pcr), static_cast<LP_SAVE_PARMS_e>(sp),
                             static_cast<LP_PAGE_CONTROL_e>(pc), *page)
               ? 1u
               : 0u;
  });
}

// Follows the same pattern as `CLogPage_select`, but the page is passed as a mutable object,
// because it is the destination of the command and not its source. It must exist beforehand, and
// its handle stays the same.
P::Result<P::u32> TestBaseCLogPagePlugIn::CLogPage_sense(i32 page_handle, std::uint8_t ppc, std::uint8_t sp,
                                                        std::uint8_t pc, std::uint8_t page_code,
                                                        std::uint16_t parameter_pointer,
                                                        std::uint16_t allocation_length) {
  LogPage_s* page = at<LogPage_s>(page_handle, Names<LogPage_s>::handle);
  if (page == nullptr) return PLUGIN_ERROR;
  if (!validControls("ppc", ppc, sp, pc)) return 0u;
  // Just the three control fields have been range-checked. `page_code`, `parameter_pointer` and
  // `allocation_length` are handed on as the script gave them, since their full 8-bit and 16-bit
  // ranges are accepted here.
  return runLibraryCall([&] {
    return dmarstDoLogSense(static_cast<LP_PARM_PTR_CONTROL_e>(ppc), static_cast<LP_SAVE_PARMS_e>(sp),
                            static_cast<LP_PAGE_CONTROL_e>(pc), page_code, parameter_pointer, allocation_length,
                            *page)
               ? 1u
               : 0u;
  });
}
