// Version records: every source file of the TestBase library carries one {file,
// revision} record, registered while the program's static objects are built and
// removed again at exit, so that a test log can list which revision of every file
// produced it.
//
// A source file declares its record with ZKV_VERMIN_RECORD() at namespace scope.
// The build gives each file its repository path (ZKV_VERMIN_FILE) and the short hash
// of its last commit when the build was configured (ZKV_VERMIN_HASH; none without
// git, and the record then lists "UndefinedVersion").
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef ZKV_VERMIN_HASH
#define ZKV_VERMIN_REVISION_TEXT "$Revision: " ZKV_VERMIN_HASH " $"
#else
#define ZKV_VERMIN_REVISION_TEXT nullptr
#endif
#ifndef ZKV_VERMIN_FILE
#define ZKV_VERMIN_FILE nullptr
#endif
#define ZKV_VERMIN_RECORD()                                                   \
  namespace {                                                                 \
  const CVermin kVerminRecord(ZKV_VERMIN_FILE, ZKV_VERMIN_REVISION_TEXT);     \
  }                                                                           \
  static_assert(true, "a record per file")

// One file's record. It registers itself when built and removes itself when
// destroyed; a record whose texts could not be copied stays unregistered.
class CVermin {
 public:
  CVermin(const char* file, const char* revision);
  ~CVermin();
  CVermin(const CVermin&) = delete;
  CVermin& operator=(const CVermin&) = delete;

  const char* name() const;     // "UndefinedName" without a file text
  const char* version() const;  // "UndefinedVersion" without a revision text

 private:
  std::optional<std::string> name_;
  std::optional<std::string> version_;
};

// The process-wide list of records, which it does not own. It exists from the first
// registration to the last removal. Its order is the order of kVerminOrder, names
// not listed there after, in registration order: the order in which static objects
// of different files are built is not fixed.
class VerminRegistry {
 public:
  using VerminVec = std::vector<const CVermin*>;

  static void add(const CVermin* vermin);
  // One test-log line per record, "<version>, <name>", each starting on a new line
  // indented by `indent` blanks.
  static void log(int indent = 0);
  // The same lines, without indentation, to the standard error stream.
  static void fprintf();
  static void removeEntry(const CVermin* vermin);
  // Creates the registry when there is none; false when that failed.
  static bool init();

  // Whether the registry exists, and a copy of its records in order.
  static bool exists();
  static VerminVec entries();
};

// The library's files in their listing order (the TestBase DList plug-in first),
// each as its repository path without the extension.
inline constexpr std::array<std::string_view, 109> kVerminOrder = {
    "PlugIns/TestBasePlugIn/dlist",
    "TestBase/source/format",
    "TestBase/source/trksectors",
    "TestBase/source/mp",
    "TestBase/source/Yubutil",
    "TestBase/source/VTRPutil",
    "TestBase/source/zap",
    "TestBase/source/chgdef/CChgDefField",
    "TestBase/source/inquiry/pagevector",
    "TestBase/source/Buffer/CBufferAccessMem",
    "TestBase/source/Buffer/copy",
    "TestBase/source/chgdef/ChgDefIBM_s",
    "TestBase/source/chgdef/ChgDefHP_s",
    "TestBase/source/modepage/CModePages",
    "TestBase/source/logpage/CLogPages",
    "TestBase/source/Pf/Constants",
    "TestBase/source/Pf/AltCapacity",
    "TestBase/source/cVpdC3",
    "TestBase/source/PF",
    "TestBase/source/logpage/CLogParms",
    "TestBase/source/Buffer/log",
    "TestBase/source/logpage/dmarstDoLogSense",
    "TestBase/source/logpage/dmarstDoLogSelect",
    "TestBase/source/CPage",
    "TestBase/source/logpage/CLogParm",
    "TestBase/source/logpage/LPLog",
    "TestBase/source/logpage/LPCompare",
    "TestBase/source/logpage/CLogPageHeader",
    "TestBase/source/Buffer/compare",
    "TestBase/source/logpage/LogPage_s",
    "TestBase/source/byteman",
    "TestBase/source/modepage/CMPMetaStore",
    "TestBase/source/modepage/MPTblRegistry",
    "TestBase/source/modepage/SetMPDefault",
    "TestBase/source/modepage/SenseModeField",
    "TestBase/source/modepage/SelectModeField",
    "TestBase/source/modepage/CMPField",
    "TestBase/source/modepage/CreateMPMetaStore",
    "TestBase/source/smart",
    "TestBase/source/cLogPage",
    "TestBase/source/logFunc",
    "TestBase/source/bmsutil",
    "TestBase/source/readydut",
    "TestBase/source/eccerr",
    "TestBase/source/FCmd",
    "TestBase/source/is_cust",
    "TestBase/source/info",
    "TestBase/source/init",
    "TestBase/source/vermin",
    "TestBase/source/Cmd",
    "TestBase/source/CTBToTestInt",
    "TestBase/source/CTBRoutines",
    "TestBase/source/ctrans",
    "TestBase/source/cchs",
    "TestBase/source/buffer",
    "TestBase/source/servo",
    "TestBase/source/CPageData",
    "TestBase/source/inquiry/CInquiryPage",
    "TestBase/source/Buffer/CBufferAccess",
    "TestBase/source/chgdef/CChgDefConfig",
    "TestBase/source/modepage/CModePage",
    "TestBase/source/logpage/CLogPagesImpl",
    "TestBase/source/Pf/ParseConst",
    "TestBase/source/Pf/ParseCap",
    "TestBase/source/Pf/ParseHPPassword",
    "TestBase/source/Pf/ParseIBMCD",
    "TestBase/source/Pf/ParseLP",
    "TestBase/source/Pf/ParseInq",
    "TestBase/source/Pf/ParseMP",
    "TestBase/source/Pf/ParseTxt",
    "TestBase/source/logpage/CLogParmsImpl",
    "TestBase/source/Buffer/CBufferAccessOBB",
    "TestBase/source/logpage/GetLogPageData",
    "TestBase/source/logpage/LogSenSel",
    "TestBase/source/Buffer/operators",
    "TestBase/source/modepage/CMPMetaStoreImpl",
    "TestBase/source/modepage/ModeData",
    "TestBase/source/modepage/ModeCmds",
    "TestBase/source/modepage/ModeSenSel",
    "TestBase/source/modepage/PutMPField",
    "TestBase/source/modepage/MPLog",
    "TestBase/source/modepage/GetMPField",
    "TestBase/source/Buffer/CBufferAccessLimit",
    "TestBase/source/Buffer/BitwiseOps",
    "TestBase/source/Buffer/bufman",
    "TestBase/source/modepage/MPFldTbl_Common",
    "TestBase/source/modepage/MPFldTbl_C3",
    "TestBase/source/modepage/MPFldTbl_SUN",
    "TestBase/source/modepage/MPFldTbl_Hitachi_RAID",
    "TestBase/source/modepage/MPFldTbl_HP",
    "TestBase/source/modepage/MPFldTbl_IBM",
    "TestBase/source/modepage/MPFldTbl_Dell",
    "TestBase/source/modepage/MPFldTbl_OEM2",
    "TestBase/source/modepage/MPFldTbl_OEM",
    "TestBase/source/modepage/MPFldTbl_EMC",
    "TestBase/source/LogPageInfo",
    "TestBase/source/namemap",
    "TestBase/source/cioto",
    "TestBase/source/interface",
    "TestBase/source/cmod",
    "TestBase/source/reset",
    "TestBase/source/chgdef/ChgDefParms_s",
    "TestBase/source/chgdef/ChgDefField",
    "TestBase/source/CSetFillBuf",
    "TestBase/source/modepage/CModeBlkDesc",
    "TestBase/source/modepage/CModeHdr",
    "TestBase/source/modepage/GetModeSenseData",
    "TestBase/source/modepage/MPFldChecks",
    "TestBase/source/modepage/CMPRegisterTbl",
};

// The position of a record's name in kVerminOrder, its extension ignored;
// kVerminOrder.size() for a name not listed.
std::size_t verminRank(std::string_view name);
