// The "TestBaseCLogPage" plug-in: the log-page objects of the TestBase library
// (TestBase/source/logpage/) as script handles, with LOG SENSE and LOG SELECT.
// Each kind of object has its own table of slots; a handle is a slot index. An
// invalid handle or a null buffer (NULL included) is reported through `fail` under
// the command's name and answers 24; a buffer argument the stack cannot give
// answers 10; a script array too short for a copy answers 12 and nothing is copied.
#pragma once

#include <cstdint>
#include <span>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/HandleTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/Reference.h"
#include "TestBase/source/logpage/CLogPages.h"

class TestBaseCLogPagePlugIn : public PlugInBase {
 public:
  template <class T>
  using Result = CommandTable::Result<T>;
  using i32 = std::int32_t;
  using u32 = std::uint32_t;

  TestBaseCLogPagePlugIn();
  ~TestBaseCLogPagePlugIn() override;

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initTypes(PlugInMediator* mediator) override;
  void initCommands() override;
  std::uint32_t notify(std::uint32_t event) override;
  void pushOmitted(const CommandTable::Parameter& omitted, VirtualMachineStack& stack);

  static std::span<const GeneratedCommandTableEntry> commandRows();

  // The page collection of a CLogPages handle, for the plug-ins that fill one; null
  // for an invalid handle.
  CLogPages* logPages(i32 handle) const { return pages_.get(handle); }

  // The operations every kind of object has.
  template <class T>
  i32 create();
  template <class T>
  void remove(i32 handle);
  template <class T>
  ePlugInError copy(i32 dest, i32 src);
  template <class T>
  Result<u32> compare(i32 a, i32 b);
  // LPLog of a page, collection or parameter list; a dump of the bytes of the others.
  template <class T>
  ePlugInError log(i32 handle, short indent, short tab);
  template <class T>
  ePlugInError logBytes(i32 handle, short indent);
  template <class T, class R, auto Getter>
  Result<R> field(i32 handle);

  // The byte objects (header, parameter, raw page body).
  template <class T>
  ePlugInError getBytes(i32 handle, const Reference& dest);
  template <class T, class Size>
  ePlugInError setBytes(i32 handle, const Reference& source, Size size);

  // A page's header, parameters and raw body.
  template <auto Member>
  ePlugInError getPart(i32 page, i32 part);
  template <auto Member>
  ePlugInError setPart(i32 page, i32 part);

  // Pages of a collection, parameters of a list.
  template <class C>
  Result<u32> find(i32 collection, typename C::Code code, i32 dest);
  template <class C>
  Result<u32> first(i32 collection, i32 dest);
  template <class C>
  Result<u32> next(i32 collection, i32 reference, i32 dest);
  template <class C>
  ePlugInError add(i32 collection, i32 item);

  Result<u32> CLogPage_select(i32 page_handle, std::uint8_t pcr, std::uint8_t sp, std::uint8_t pc);
  Result<u32> CLogPage_sense(i32 page_handle, std::uint8_t ppc, std::uint8_t sp, std::uint8_t pc,
                             std::uint8_t page_code, std::uint16_t parameter_pointer,
                             std::uint16_t allocation_length);

  struct PagesLookup;
  struct ParmsLookup;

 private:
  struct Rows;

  template <class T>
  HandleTable<T>& tableOf();
  // The object at the handle; null after the report `text` (with the command's name).
  template <class T>
  T* at(i32 handle, const char* text);
  // `fail` with the command's name; answers 24.
  ePlugInError refuse(const char* text);
  // Whether the control bytes are field values; the first that is not is reported.
  bool validControls(const char* first, std::uint8_t firstValue, std::uint8_t sp, std::uint8_t pc);

  const char* command_ = "";  // the command being executed
  HandleTable<CLogPages> pages_{8};
  HandleTable<LogPage_s> page_{8};
  HandleTable<CLogPageHeader> hdr_{8};
  HandleTable<CLogParms> parms_{8};
  HandleTable<CLogParm> parm_{32};
  HandleTable<CPage> page0_{8};
};
