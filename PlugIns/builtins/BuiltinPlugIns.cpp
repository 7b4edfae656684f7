/*
 * Keeps one compile-time table of 53 rows and returns it as the list from which a loader builds
 * its plug-ins. A row joins a registered name, a version and an interface flag to a pointer to
 * make, instantiated for the class to build. Nothing is constructed here: a plug-in comes into
 * being when a factory is called with its row. Row order is behaviour, because loaders list the
 * plug-ins in it and the first transport row, disk/ata/apti, answers a search made while no
 * transport is current. The seven disk rows carry flag 1, the other 46 carry 0.
 */
#include "PlugIns/builtins/BuiltinPlugIns.h"

#include <array>

#include "PlugIns/DiskDiag/DiskDiagPlugIn.h"
#include "PlugIns/Dravol/DravolPlugIn.h"
#include "PlugIns/disk/AtaTransportPlugIns.h"
#include "PlugIns/disk/CAtaNativePlugIn.h"
#include "PlugIns/disk/ScsiTransportPlugIns.h"
#include "PlugIns/File/FilePlugIn.h"
#include "PlugIns/Global/GlobalPlugIn.h"
#include "PlugIns/Math/MathPlugIn.h"
#include "PlugIns/Math/RandomPlugIn.h"
#include "PlugIns/Memory/StringPlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseBMSUtilPlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseBitBytePlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseCReadyDUTPlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseCLogPagePlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseCommandPlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseECCPlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseFCmdPlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseFormatPlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseFrameworkPlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseInfoPlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseIsCustPlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseLabJackPlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseLogFuncPlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseLogPagePlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseMPPlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseModePagePlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseParamFilePlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseSmartPlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseVPDC3PlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseVTRPUtilPlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseYubUtilPlugIn.h"
#include "PlugIns/TestBasePlugIn/TestBaseZAPPlugIn.h"
#include "PlugIns/TestBasePlugIn/dlist.h"
#include "PlugIns/Timer/TimerPlugIn.h"
#include "PlugIns/Window/WindowPlugIn.h"
#include "PlugIns/instruments/CChannelTesterPlugIn.h"
#include "PlugIns/instruments/CQexPlugIn.h"
#include "PlugIns/instruments/CryptPlugIn.h"
#include "PlugIns/instruments/GPIBPlugIn.h"
#include "PlugIns/instruments/LabJackPlugIn.h"
#include "PlugIns/instruments/NIBASEPlugIn.h"
#include "PlugIns/instruments/OpenSSLPlugIn.h"
#include "PlugIns/instruments/SerialPlugIn.h"
#include "PlugIns/instruments/TavernockPlugIn.h"
#include "PlugIns/instruments/USBExternalPlugIn.h"
#include "PlugIns/instruments/VEROvirePlugIn.h"
#include "PlugIns/pvn/PVNPlugIn.h"
#include "PlugIns/RWInt/CRWIntPlugIn.h"
#include "PlugIns/Math/ctypePlugIn.h"

namespace {

// Factory of a built plug-in class: constructed without arguments, as every
// built-in is.
template <typename P>
std::unique_ptr<PlugInBase> make(const BuiltinPlugInFactory&) {
  // The row goes unused because a built class passes its own name, version and flag to its base
  // constructor. The two sets must therefore agree: for apti the class gives "apti", 1 and 1, its
  // bases add the path, and the row says disk/ata/apti, 1, 1; the tests compare them for each row.
  // P needs a default constructor and must derive from PlugInBase, or the returned pointer does
  // not convert. The signature is that of PlaceholderPlugIn::create, so either function fits a
  // row.
  return std::make_unique<P>();
}

// {registered name, version, interface flag, factory}, in construction order.
constexpr std::array<BuiltinPlugInFactory, 53> kBuiltinPlugIns{{
    {"Global", 1, 0, &make<GlobalPlugIn>},
    {"ctype", 1, 0, &make<ctypePlugIn>},
    {"Random", 1, 0, &make<RandomPlugIn>},
    {"Window", 1, 0, &make<WindowPlugIn>},
    {"Math", 1, 0, &make<MathPlugIn>},
    {"Memory", 1, 0, &make<StringPlugIn>},
    {"File", 1, 0, &make<FilePlugIn>},
    {"USBExternal", 1, 0, &make<USBExternalPlugIn>},
    {"Timer", 1, 0, &make<TimerPlugIn>},
    {"Serial", 1, 0, &make<SerialPlugIn>},
    {"Crypt", 1, 0, &make<CryptPlugIn>},
    {"GPIB", 1, 0, &make<GPIBPlugIn>},
    {"disk/ata/apti", 1, 1, &make<CQyrDIFAtaPassThruPlugIn>},
    {"disk/ata/anat", 1, 1, &make<CAtaNativePlugIn>},
    {"disk/scsi/snat", 1, 1, &make<CScsiNativePlugIn>},
    {"disk/scsi/spti", 1, 1, &make<CQyrDIFScsiPassThruPlugIn>},
    {"disk/scsi/src", 1, 1, &make<CScsiRawCdbPlugIn>},
    {"disk/scsi/ScsiTarnwell", 1, 1, &make<CScsiTarnwellPlugIn>},
    {"disk/scsi/zov", 1, 1, &make<CScsiVokhalZOVPlugIn>},
    {"QEX", 1, 0, &make<CQexPlugIn>},
    {"RWInt", 1, 0, &make<CRWIntPlugIn>},
    {"ChannelTester", 1, 0, &make<CChannelTesterPlugIn>},
    {"VEROvire", 1, 0, &make<VEROvirePlugIn>},
    {"DiskDiag", 2, 0, &make<DiskDiagPlugIn>},
    {"Tavernock", 1, 0, &make<TavernockPlugIn>},
    {"OpenSSL", 1, 0, &make<OpenSSLPlugIn>},
    {"pvn", 0, 0, &make<PVNPlugIn>},
    {"TestBaseCommand", 0, 0, &make<TestBaseCommandPlugIn>},
    {"TestBaseFramework", 0, 0, &make<TestBaseFrameworkPlugIn>},
    {"TestBaseInfo", 0, 0, &make<TestBaseInfoPlugIn>},
    {"TestBaseIsCust", 0, 0, &make<TestBaseIsCustPlugIn>},
    {"TestBaseVPDC3", 0, 0, &make<TestBaseVPDC3PlugIn>},
    {"TestBaseFCmd", 1, 0, &make<TestBaseFCmdPlugIn>},
    {"TestBaseECC", 0, 0, &make<TestBaseECCPlugIn>},
    {"TestBaseCReadyDUT", 0, 0, &make<TestBaseCReadyDUTPlugIn>},
    {"TestBaseBMSUtil", 0, 0, &make<TestBaseBMSUtilPlugIn>},
    {"TestBaseLogFunc", 0, 0, &make<TestBaseLogFuncPlugIn>},
    {"TestBaseLogPage", 0, 0, &make<TestBaseLogPagePlugIn>},
    {"TestBaseSMART", 0, 0, &make<TestBaseSmartPlugIn>},
    {"TestBaseModePage", 0, 0, &make<TestBaseModePagePlugIn>},
    {"TestBaseBitByte", 0, 0, &make<TestBaseBitBytePlugIn>},
    {"TestBaseCLogPage", 0, 0, &make<TestBaseCLogPagePlugIn>},
    {"TestBaseParamFile", 0, 0, &make<TestBaseParamFilePlugIn>},
    {"TestBaseDList", 0, 0, &make<TestBaseDListPlugIn>},
    {"TestBaseZAP", 1, 0, &make<TestBaseZAPPlugIn>},
    {"TestBaseVTRPUtil", 1, 0, &make<TestBaseVTRPUtilPlugIn>},
    {"TestBaseYubUtil", 1, 0, &make<TestBaseYubUtilPlugIn>},
    {"TestBaseLabJack", 1, 0, &make<TestBaseLabJackPlugIn>},
    {"TestBaseMP", 1, 0, &make<TestBaseMPPlugIn>},
    {"TestBaseFormat", 1, 0, &make<TestBaseFormatPlugIn>},
    {"NiBase", 0, 0, &make<NIBASEPlugIn>},
    {"LabJack", 1, 0, &make<LabJackPlugIn>},
    {"Dravol", 1, 0, &make<DravolPlugIn>},
}};

}  // namespace

// The table has static storage, so its rows and their name literals last as long as the program,
// even for a list that merely refers to them. The rows are constant; a caller that wants other
// factories copies them first, as SessionLookUpTest does. When a row is added, the array size of
// 53 must grow with it or the code does not compile. When one is removed and the size stays, the
// code still compiles and the array ends in a value-initialized row, which the tests' check for
// null factories meets.
PlugInFactoryList builtinPlugIns() { return kBuiltinPlugIns; }
