/*
 * Runs the script commands that build and use lists of drive locations. execute finds the
 * command's row in Rows::kTable and calls the matching member; a script first gets a handle from
 * DList_create and passes it to the others. Commands that work on a list's contents resolve the
 * handle through list(), which reports a bad one, and those taking an index then check it with
 * inRange. The lists live in lists_ and last until they are deleted by handle or a clear all
 * arrives.
 */
#include "PlugIns/TestBasePlugIn/dlist.h"

#include <algorithm>
#include <memory>
#include <new>

#include "OpenPVN/OpenPVN.h"
#include "PlugIns/TestBasePlugIn/TestBaseStyle.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

using namespace CommandTable;
using TestBaseStyle::named;

struct TestBaseDListPlugIn::Rows {
  using P = TestBaseDListPlugIn;
  // The parameters of a row stand in the order of the member function's arguments. A val parameter
  // arrives as a plain value and a ptr parameter as a CDataPtr view of the script's variable.
  static constexpr auto kTable = table<P>(TestBaseStyle::kTable, {
      named(command<&P::DList_append>("DList_append", kTypeVoid,
                                      {val(kTypeInt32, "dlist_handle"), val(kTypeUInt32, "cylinder"),
                                       val(kTypeUInt8, "head"), val(kTypeUInt32, "x")})),
      named(command<&P::DList_create>("DList_create", kTypeInt32, {})),
      named(command<&P::DList_delete>("DList_delete", kTypeVoid, {val(kTypeInt32, "dlist_handle")})),
      named(command<&P::DList_elementCount>("DList_elementCount", kTypeUInt32, {val(kTypeInt32, "dlist_handle")})),
      named(command<&P::DList_getCHX>("DList_getCHX", kTypeVoid,
                                      {val(kTypeInt32, "dlist_handle"), val(kTypeUInt32, "index"),
                                       ptr(kTypeUInt32, "cylinder"), ptr(kTypeUInt8, "head"),
                                       ptr(kTypeUInt32, "x")})),
      named(command<&P::DList_setCHX>("DList_setCHX", kTypeVoid,
                                      {val(kTypeInt32, "dlist_handle"), val(kTypeUInt32, "index"),
                                       val(kTypeUInt32, "cylinder"), val(kTypeUInt8, "head"),
                                       val(kTypeUInt32, "x")})),
      named(command<&P::DList_sort>("DList_sort", kTypeVoid, {val(kTypeInt32, "dlist_handle")})),
  });
  static_assert(kTable.rows.size() == 7);
};

namespace {

// A failure of a command: its report, then 24 (or the end of the test).
ePlugInError failed(const char* format, const char* command) {
  // The format must hold exactly one %s, which takes the command name.
  PlugInBase::runLibraryCall([&] { fail(format, command); });
  return PLUGIN_ERROR;
}

// Whether a pointer argument names a script variable with room for one element.
template <class T>
bool holdsOne(const CDataPtr<T>& view) {
  // Both tests are needed: a view may have a pointer and still lack room for a whole T, and the
  // callers write element 0.
  return view.data != nullptr && view.count() >= 1;
}

}  // namespace

TestBaseDListPlugIn::TestBaseDListPlugIn() : PlugInBase("TestBaseDList", "", 0, 0) {}

TestBaseDListPlugIn::~TestBaseDListPlugIn() = default;

ePlugInError TestBaseDListPlugIn::execute(const PlugInCallRecord& record) {
  return dispatch<Rows::kTable>(*this, record);
}

void TestBaseDListPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

std::span<const GeneratedCommandTableEntry> TestBaseDListPlugIn::commandRows() { return kCommandRows<Rows::kTable>; }

std::uint32_t TestBaseDListPlugIn::notify(std::uint32_t event) {
  // After this, handles a script still holds from before the clear no longer name its lists.
  if (event == kEventClearAll) lists_.deleteAll();
  return PLUGIN_COMMAND_NOT_FOUND;
}

TestBaseDListPlugIn::DList* TestBaseDListPlugIn::list(int handle, const char* command) {
  DList* found = lists_.get(handle);
  if (found == nullptr) runLibraryCall([&] { fail("%s: Received invalid dlist handle", command); });
  return found;
}

bool TestBaseDListPlugIn::inRange(const DList& list, unsigned int index, const char* command) {
  // Valid indexes run from 0 to size() - 1, so an empty list refuses every index. With three
  // entries, index 3 is refused and both logged values read 0x3, as the second is the count.
  if (index < list.size()) return true;
  runLibraryCall([&] {
    fail("%s: Received out of range index", command);
    logp_notime("+++ Index value=0x%lx", static_cast<unsigned long>(index));
    logp_notime("+++ Max value  =0x%lx", static_cast<unsigned long>(list.size()));
  });
  return false;
}

ePlugInError TestBaseDListPlugIn::DList_append(int dlist_handle, unsigned int cylinder, unsigned char head,
                                               unsigned int x) {
  DList* l = list(dlist_handle, "DList_append");
  if (l == nullptr) return PLUGIN_ERROR;
  // Entries go to the end even if the list was sorted before; a script that needs order must sort
  // again.
  l->push_back(CHXEntry{cylinder, head, x});
  return PLUGIN_NO_ERROR;
}

int TestBaseDListPlugIn::DList_create() {
  std::unique_ptr<DList> fresh(new (std::nothrow) DList);
  return lists_.insert(std::move(fresh));
}

// Passes the handle straight to the table instead of through list(), so the "invalid dlist handle"
// report is not made here.
void TestBaseDListPlugIn::DList_delete(int dlist_handle) { lists_.erase(dlist_handle); }

CommandTable::Result<std::uint32_t> TestBaseDListPlugIn::DList_elementCount(int dlist_handle) {
  const DList* l = list(dlist_handle, "DList_elementCount");
  if (l == nullptr) return PLUGIN_ERROR;
  return static_cast<std::uint32_t>(l->size());
}

ePlugInError TestBaseDListPlugIn::DList_getCHX(int dlist_handle, unsigned int index, CDataPtr<unsigned int>& cylinder,
                                               CDataPtr<unsigned char>& head, CDataPtr<unsigned int>& x) {
  static constexpr const char* kName = "DList_getCHX";
  const DList* l = list(dlist_handle, kName);
  if (l == nullptr) return PLUGIN_ERROR;
  if (!inRange(*l, index, kName)) return PLUGIN_ERROR;
  // All three targets are checked before the first write, so a refused call leaves every script
  // variable as it was.
  if (!holdsOne(cylinder)) return failed("%s: Received NULL cylinder pointer", kName);
  if (!holdsOne(head)) return failed("%s: Received NULL head pointer", kName);
  if (!holdsOne(x)) return failed("%s: Received NULL x pointer", kName);
  const CHXEntry& e = (*l)[index];
  // Written in the order cylinder, head, x: if a script passes one variable for both cylinder and
  // x, it ends up holding x.
  cylinder.ptr()[0] = e.cylinder;
  head.ptr()[0] = e.head;
  x.ptr()[0] = e.x;
  return PLUGIN_NO_ERROR;
}

ePlugInError TestBaseDListPlugIn::DList_setCHX(int dlist_handle, unsigned int index, unsigned int cylinder,
                                               unsigned char head, unsigned int x) {
  static constexpr const char* kName = "DList_setCHX";
  DList* l = list(dlist_handle, kName);
  if (l == nullptr) return PLUGIN_ERROR;
  // The index must name an existing entry; this command replaces one whole and never lengthens the
  // list.
  if (!inRange(*l, index, kName)) return PLUGIN_ERROR;
  (*l)[index] = CHXEntry{cylinder, head, x};
  return PLUGIN_NO_ERROR;
}

ePlugInError TestBaseDListPlugIn::DList_sort(int dlist_handle) {
  DList* l = list(dlist_handle, "DList_sort");
  if (l == nullptr) return PLUGIN_ERROR;
  // Uses CHXEntry's operator<: (5,1,9), (5,0,20), (2,3,0) become (2,3,0), (5,0,20), (5,1,9). Equal
  // entries match in all three fields, so their relative order cannot be noticed. An index taken
  // before the sort may name another entry afterwards.
  std::sort(l->begin(), l->end());
  return PLUGIN_NO_ERROR;
}
