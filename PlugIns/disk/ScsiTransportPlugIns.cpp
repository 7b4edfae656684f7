/*
 * Implements several SCSI transport plug-ins on one shared class, where a constant row gives each
 * its name, codes and the filter for its targets. The shared init empties the target list and
 * starts discovery only if there is a message sink; later rescans repopulate and collect again.
 * Collecting applies the row's target type, command set and bridge API, and the clear and append
 * hooks keep transportTargets in step with the base lists. The concrete classes mostly just pick
 * their row; the raw CDB one adds an error type and handler, and the native one refreshes after a
 * command.
 */
#include "PlugIns/disk/ScsiTransportPlugIns.h"

#include <iterator>

using namespace QyrDIF;

namespace {

constexpr std::size_t kInitialListRoom = 20;

// The only row that sets a command set; the others pass 0 there.
constexpr ScsiTransportKind kNative{"snat", 0x1002, TARGET_TYPE_NATIVE, COMMAND_SET_SCSI, BRIDGE_API_SCSI_NATIVE_HBA};
constexpr ScsiTransportKind kPassThrough{"spti", 0x1001, TARGET_TYPE_SCSI_PASS_THROUGH, 0,
                                         BRIDGE_API_SCSI_PASS_THROUGH};
// Uses the same bridge API as kPassThrough, so only the target type separates the devices of these
// two plug-ins.
constexpr ScsiTransportKind kRawCdb{"src", 0x1011, TARGET_TYPE_SCSI_RAW_CDB, 0, BRIDGE_API_SCSI_PASS_THROUGH};
constexpr ScsiTransportKind kTarnwell{"ScsiTarnwell", 0x1020, TARGET_TYPE_TARNWELL, 0, BRIDGE_API_SCSI_TARNWELL_HBA};
constexpr ScsiTransportKind kTester{"zov", 0x1040, TARGET_TYPE_VOKHAL_ZOV, 0, BRIDGE_API_SCSI_VOKHAL_ZOV};

const TypeTableEntry kSrcTypes[] = {{"EHSrcError", CScsiRawCdbPlugIn::kTypeSrcError, kTypeUInt32}};

constexpr const char* kEHsrcHelp =
    "Default Error Handler Info\n"
    "  On error it will call the user defined EHsrc error handler\n"
    "  if one exists.  If one does not exist, it will abort the current script.\n"
    "Error Handler Format\n"
    "  ehCode EHsrc(EHSrcError errorcode);\n"
    "Parameters\n"
    "  errorcode\n"
    "     Error code passed into the error handler.\n"
    "     SCSI_PI_STATUS_NOT_GOOD\n"
    "        Device reported an unsuccessful status code.\n"
    "     SCSI_PI_TARGET_OR_PARAMETER_ERROR\n"
    "        Invalid target, or passed parameter invalid.\n"
    "     SCSI_PI_FATAL_ERROR\n"
    "        A fatal error occurred, including allocation\n"
    "        errors, internal errors, and unknown errors.\n"
    "     SCSI_PI_ERROR_TARGET_WRITE_PROTECTED\n"
    "        Target device is write protected.\n"
    "     SCSI_PI_TIMEOUT_ERROR\n"
    "        Timeout reported during command execution.\n"
    "     SCSI_PI_ERROR_OPERATION_FAILURE\n"
    "        Total command delivery failure\n"
    "Globals\n"
    "  EHstatus\n"
    "     SCSI command status for the error handler.\n"
    "  EHcdb\n"
    "     Copy of command CDB reserved for the error handler.\n"
    "  EHcdblen\n"
    "     Copy of command CDB length reserved for the error handler.\n"
    "  EHsbuf\n"
    "     Copy of sense data reserved for the error handler.\n"
    "  EHsbuflen\n"
    "     Copy of sense data length reserved for the error handler.\n";

constexpr CommandTable::ScriptType tSrcError{CScsiRawCdbPlugIn::kTypeSrcError, kTypeUInt32};
constexpr auto kSrcRows = CommandTable::table<CScsiRawCdbPlugIn>(
    CommandTable::Style{.documentation = ""},
    {CommandTable::handler("EHsrc", {CommandTable::val(tSrcError, "errorcode")}).help(kEHsrcHelp)});

}  // namespace

CScsiTransportPlugIn::CScsiTransportPlugIn(const ScsiTransportKind& kind)
    : CScsiBasePlugIn(kind.name, "", 1, 1, kind.interfaceCode), transportTargets(kInitialListRoom), kind_(kind) {}

CScsiTransportPlugIn::~CScsiTransportPlugIn() = default;

bool CScsiTransportPlugIn::init(const PlugInInitRecord& record) {
  if (!CScsiBasePlugIn::init(record)) return false;
  // The constructor sizes the list with kInitialListRoom, so it has to be emptied before discovery
  // appends to it.
  transportTargets.clear();
  if (getMessageSink() != nullptr) firstDiscovery();
  return true;
}

std::uint32_t CScsiTransportPlugIn::rescanDevices(bool initIdentifiers, bool forceScan, const ApiFilter& bridgeApis) {
  return populateAndCollect(initIdentifiers, forceScan, bridgeApis);
}

std::uint32_t CScsiTransportPlugIn::collectTargets() {
  return collectTargetsOf(kind_.targetType, kind_.commandSet, kind_.bridgeApi);
}

void CScsiTransportPlugIn::clearDerivedLists(std::size_t room) {
  // The base lists are cleared first, then this one, matching the order in appendToDerivedLists.
  // Reserving room spares reallocation while up to that many targets are appended.
  CScsiBasePlugIn::clearDerivedLists(room);
  transportTargets.clear();
  transportTargets.reserve(room);
}

void CScsiTransportPlugIn::appendToDerivedLists(const std::shared_ptr<CTarget>& target) {
  CScsiBasePlugIn::appendToDerivedLists(target);
  transportTargets.push_back(target);
}

CScsiNativePlugIn::CScsiNativePlugIn() : CScsiTransportPlugIn(kNative) {}

ePlugInError CScsiNativePlugIn::execute(const PlugInCallRecord& record) {
  // The command runs first, as its result is an argument of refreshAfterCommand, so the refresh
  // sees the state the command left behind.
  return refreshAfterCommand(CScsiTransportPlugIn::execute(record), kCheckIndex);
}

CQyrDIFScsiPassThruPlugIn::CQyrDIFScsiPassThruPlugIn() : CScsiTransportPlugIn(kPassThrough) {}

CScsiRawCdbPlugIn::CScsiRawCdbPlugIn() : CScsiTransportPlugIn(kRawCdb) {}

bool CScsiRawCdbPlugIn::init(const PlugInInitRecord& record) {
  // If the shared init fails, neither the type nor the handler is registered.
  if (!CScsiTransportPlugIn::init(record)) return false;
  // The type is registered ahead of the EHsrc row, whose errorcode parameter uses it.
  registerTypes(kSrcTypes, static_cast<std::uint32_t>(std::size(kSrcTypes)));
  CommandTable::registerCommands<kSrcRows>(*this);
  return true;
}

CScsiTarnwellPlugIn::CScsiTarnwellPlugIn() : CScsiTransportPlugIn(kTarnwell) {}

CScsiVokhalZOVPlugIn::CScsiVokhalZOVPlugIn() : CScsiTransportPlugIn(kTester) {}
