// The "TestBaseBMSUtil" plug-in: background media scan and IRAW control and reports
// (TestBase/source/bmsutil.h), and five kinds of IRAW records, four of each at most,
// addressed by handle, with which scripts parse the background scan results page
// themselves. The plug-in owns the records; a clear all deletes them.
#pragma once

#include <cstdint>
#include <span>
#include <tuple>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/HandleTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "TestBase/source/bmsutil.h"

namespace bmsutil_detail {
// Left without a definition, so using it with anything but a pointer to a data member or function
// member stops the build.
template <class M>
struct MemberOf;
// Matching splits the pointer's type: for &IRAWHeader::len, C is IRAWHeader and T is the declared
// type of len.
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};
}  // namespace bmsutil_detail

// The record kind and the type of a record field.
template <auto Field>
using RecordOf = typename bmsutil_detail::MemberOf<decltype(Field)>::Class;
// Because the type follows the struct, a setter's parameter and a getter's result change with the
// field without an edit here.
template <auto Field>
using FieldOf = typename bmsutil_detail::MemberOf<decltype(Field)>::Type;

class TestBaseBMSUtilPlugIn : public PlugInBase {
 public:
  // The limit holds for each kind separately, so four headers and four error entries can exist at
  // the same time.
  static constexpr std::int32_t kSlots = 4;

  // A command name as a template argument.
  template <std::size_t N>
  struct Name {
    // Public because a class type used as a template argument may not have private data. N counts
    // the closing zero, so "IRAWHeader_len" takes 15 characters.
    char text[N];
    // Runs only at compile time, and N is deduced from the literal. Two names with equal text are
    // the same template argument.
    consteval Name(const char (&s)[N]) {  // NOLINT: implicit by design
      // Going up to N copies the closing zero as well, which lets text be printed with %s.
      for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
  };

  TestBaseBMSUtilPlugIn();
  ~TestBaseBMSUtilPlugIn() override;

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initCommands() override;
  std::uint32_t notify(std::uint32_t event) override;

  // Static, so the rows can be listed without creating the plug-in.
  static std::span<const GeneratedCommandTableEntry> commandRows();

  // Drive commands.
  CommandTable::Result<std::uint32_t> DisplayBGMSLog(unsigned int IRAWPresent);
  // Here and in the other 32-bit drive commands that return a plain number, 1 means success and 0
  // failure, apart from the two check commands, which pass on the library's number.
  std::uint32_t BMSEnableAndStart();
  std::uint32_t DisableBMSIfSupported();
  std::uint32_t BMSDisable();
  std::uint32_t PrescanDisable();
  std::uint32_t BMSLogClear();
  std::uint16_t getBMSStatus();
  std::uint32_t DisplayBMSLog(unsigned int IRAWPresent);
  void DisplayBMSScanEntry(unsigned short CurrentParameterOffset);
  void DisplayBMSRefresh(unsigned short CurrentParameterOffset);
  std::uint32_t IRAWEnable();
  std::uint32_t DisableIRAWIfSupported();
  std::uint32_t IRAWDisable();
  std::uint32_t setIRAWDelay(unsigned char delayValue);
  // The view is taken by reference and written to. A missing variable is an error of the command,
  // while a failed read is a result of 0.
  CommandTable::Result<std::uint32_t> getIRAWDelay(CDataPtr<unsigned char>& delayValue);
  std::uint32_t setIRAWPercentage(unsigned char retentionValue);
  CommandTable::Result<std::uint32_t> getIRAWPercentage(CDataPtr<unsigned char>& retentionValue);
  CommandTable::Result<std::uint32_t> getIRAWMaxQDepth(CDataPtr<unsigned char>& qDepth);
  CommandTable::Result<std::uint32_t> findBGOffset(unsigned short parameter, CDataPtr<unsigned int>& offset);
  // Returns only a status: the script gets no value, and an invalid handle ends in PLUGIN_ERROR.
  ePlugInError DisplayIRAWErrorEntry(int handle);
  ePlugInError DisplayIRAWStat(int handle);
  CommandTable::Result<std::uint32_t> GetIRAWSectorCount(int handle);
  ePlugInError fillStatistics(unsigned int parameterOffset, int handle);
  ePlugInError fillErrorEntry(unsigned int parameterOffset, int handle);
  ePlugInError fillParameterHeader(unsigned int parameterOffset, int handle);
  ePlugInError fillStatisticsParameter(unsigned int parameterOffset, int handle);
  ePlugInError fillErrorParameter(unsigned int parameterOffset, int handle);
  std::uint32_t checkIRAWEnabled();
  std::uint32_t clearLogPageData();
  std::uint32_t checkIRAWReassignDisabled();
  std::uint32_t IRAWReassignDisable();
  std::uint32_t IRAWReassignEnable();
  std::uint32_t DisplayIRAWStatistics();

  // Record commands.
  template <class K>
  int create();
  template <class K>
  void remove(int handle);
  // Command plays no part in finding the field; it only supplies the name for the error report.
  template <auto Field, Name Command>
  CommandTable::Result<FieldOf<Field>> getField(int handle);
  template <auto Field, Name Command>
  ePlugInError setField(int handle, FieldOf<Field> value);

  // In these eight commands the _Set ending means copying the part into the parameter record, and
  // its absence means copying out of it.
  ePlugInError IRAWErrorParameter_header_Set(int parameterHandle, int headerHandle);
  ePlugInError IRAWErrorParameter_error_Set(int parameterHandle, int errorHandle);
  ePlugInError IRAWErrorParameter_header(int parameterHandle, int headerHandle);
  ePlugInError IRAWErrorParameter_error(int parameterHandle, int errorHandle);
  ePlugInError IRAWStatisticsParameter_header(int parameterHandle, int headerHandle);
  ePlugInError IRAWStatisticsParameter_statistic(int parameterHandle, int statisticsHandle);
  ePlugInError IRAWStatisticsParameter_header_Set(int parameterHandle, int headerHandle);
  ePlugInError IRAWStatisticsParameter_statistic_Set(int parameterHandle, int statisticsHandle);

 private:
  struct Rows;
  template <class K>
  HandleTable<K>& records() {
    // Lookup by type needs each table type exactly once in the tuple, and a kind that isn't listed
    // fails to compile.
    return std::get<HandleTable<K>>(tables_);
  }
  // The record of a handle; null after reporting "<command>() received invalid handle".
  template <class K>
  K* record(int handle, const char* command);

  // A new kind needs both an entry here and one more kSlots among the initialisers, which match
  // the tables by position.
  std::tuple<HandleTable<IRAWHeader>, HandleTable<IRAWErrorEntry>, HandleTable<IRAWStatistics>,
             HandleTable<IRAWErrorParameter>, HandleTable<IRAWStatisticsParameter>>
      tables_{kSlots, kSlots, kSlots, kSlots, kSlots};
};
