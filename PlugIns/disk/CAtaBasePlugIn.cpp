// The ATA plug-in base: registrations, dispatch and the completion of shortened
// argument lists, the refresh after every command, error reporting and the
// register displays, r and w. The command families are in CAtaBasePlugInCommands.cpp.
#include "PlugIns/disk/CAtaBasePlugIn.h"

#include <cstdio>
#include <ctime>
#include <deque>
#include <iterator>

#include "PlugIns/disk/AtaCommandTable.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "QyrDIF/DisplayNames.h"
#include "engine/MessageManager.h"
#include "platform/LocalTime.h"

using namespace QyrDIF;

namespace {

constexpr std::size_t kInitialListRoom = 20;

const TypeTableEntry kAtaTypes[] = {
    {"eAtaError", CAtaBasePlugIn::kTypeAtaError, kTypeInt32},
    {"eAtaCmdType", CAtaBasePlugIn::kTypeAtaCmdType, kTypeUInt32},
};

constexpr ConstantTableEntry kConstants[] = {
    {"DATAIN", 2}, {"DATAOUT", 3}, {"NODATA", 1}, {"TFRLEN", 16},
    {"PIO", 1}, {"DMA", 2}, {"PIO", 1}, {"DMA", 2}, {"UDMA", 3}, {"MULTI", 4},
    {"PIO_MODE_0", 0}, {"PIO_MODE_1", 1}, {"PIO_MODE_2", 2}, {"PIO_MODE_3", 3}, {"PIO_MODE_4", 4},
    {"MWDMA_MODE_0", 0}, {"MWDMA_MODE_1", 1}, {"MWDMA_MODE_2", 2},
    {"UDMA_MODE_0", 0}, {"UDMA_MODE_1", 1}, {"UDMA_MODE_2", 2}, {"UDMA_MODE_3", 3}, {"UDMA_MODE_4", 4},
    {"UDMA_MODE_5", 5}, {"UDMA_MODE_6", 6},
    {"COMMAND", 0}, {"STATUS", 0}, {"STAT", 0}, {"FEATURE", 1}, {"ERROR", 1}, {"FEATUREEXT", 9},
    {"SECTCOUNT", 10}, {"SECTCOUNTEXT", 11}, {"LBALO", 2}, {"SECTNUM", 2}, {"LBALOEXT", 6}, {"LBAMID", 3},
    {"LBAMIDEXT", 7}, {"LBAHI", 4}, {"LBAHIEXT", 8}, {"DEVHEAD", 5}, {"FEAT", 1}, {"SCNT", 10}, {"SCNTEXT", 11},
    {"SNUM", 2}, {"CYLLO", 3}, {"CYLHI", 4}, {"DH", 5}, {"CMD", 0},
    {"NONTFR", 3}, {"TFR28", 1}, {"TFR48", 2}, {"RSTATUS", 0}, {"RSTAT", 0}, {"RERROR", 1}, {"RERR", 1},
    {"ATA_NO_ERROR", 0}, {"ATA_ID_NOT_FOUND", 25}, {"ATA_INTERFACE_CRC_ERROR", 28}, {"ATA_ABORTED_COMMAND", 23},
    {"ATA_MEDIA_CHANGED", 26}, {"ATA_UNCORRECTABLE_DATA", 27}, {"ATA_ERROR_WRITE_PROTECTED", 29},
    {"ATA_MEDIA_CHANGE_REQUESTED", 24}, {"ATA_NO_MEDIA", 22}, {"ATA_ERROR_INVALID_HANDLE", 1},
    {"ATA_ERROR_INVALID_PARAMETER", 2}, {"ATA_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE", 3},
    {"ATA_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION", 4}, {"ATA_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH", 5},
    {"ATA_ERROR_INCONSISTENT_DATA_LEN", 6}, {"ATA_ERROR_COMMAND_TIMEOUT", 10},
    {"ATA_ERROR_HARDWARE_ACCESS_FAILURE", 11}, {"ATA_ERROR_INVALID_MODE_REQUEST", 12},
    {"ATA_ERROR_INVALID_PROTOCOL", 13},
    {"LBA_28", 28}, {"LBA_48", 48},
};
static_assert(std::size(kConstants) == 77);

constexpr const char* kEHataHelp =
    "Error Handler Info\n  On error, this plugin will call the user defined EHata error handler\n  if one exists.  If "
    "one does not exist, it will abort the current script.\nError Handler Format\n  ehCode EHata(eAtaError errorCode, "
    "uint8* stfr, uint8* rtfr, eAtaTfrType cmdType);\nParameters\n  errorcode\n     Error passed into the error "
    "handler.\n\n     ATA_NO_ERROR.\n        Shouldn't get into the error handler with NO_ERROR!\n     "
    "ATA_ID_NOT_FOUND\n        IDNF bit set.\n     ATA_INTERFACE_CRC_ERROR\n        ICRC bit set.\n     "
    "ATA_ABORTED_COMMAND\n        ABRT bit set.\n     ATA_MEDIA_CHANGED\n        MC bit set.\n     "
    "ATA_UNCORRECTABLE_DATA\n        UNC bit set.\n     ATA_MEDIA_CHANGE_REQUESTED\n        MCR bit set.\n     "
    "ATA_NO_MEDIA\n        NM bit set.\n     ATA_WRITE_PROTECTED\n        Write protection is on.\n     "
    "ATA_ERROR_INVALID_HANDLE\n        Device handle from the OS is bogus.\n     ATA_ERROR_INVALID_PARAMETER\n        "
    "At least one parameter is wrong.\n     ATA_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE\n        Driver version "
    "mismatch.  Need driver the same rev as this app.\n     ATA_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION\n        "
    "Buffer allocation length is smaller than the requested data length.\n        This would have caused a buffer "
    "overrun.\n     ATA_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH\n        Data direction flag doesn't match buffer.  "
    "Either a buffer with\n        NO_DATA, or DATA_IN/OUT with a NULL/zero-length buffer.\n     "
    "ATA_ERROR_INCONSISTENT_DATA_LEN\n        Data length provided doesn't match the block count * block size.\n     "
    "ATA_ERROR_COMMAND_TIMEOUT\n        Device timed out.\n     ATA_ERROR_HARDWARE_ACCESS_FAILURE\n        Serious "
    "trouble in the driver.\n     ATA_ERROR_INVALID_MODE_REQUEST\n        ATA mode requested invalid for this device, "
    "or entirely bogus.\n\n  stfr\n     Task File sent to the target as the command to execute.\n\n  rtfr\n     Task "
    "File returned from the target as the response to the command.\n\n  cmdType\n     Command type.\n        TFR28 - "
    "28 bit TFR.\n        TFR48 - 48 bit TFR.\n        NONTFR - Command didn't have a TFR.  Channel commands don't "
    "have TFRs.\n\n\n";

constexpr ParameterDescriptor kHandlerParameters[] = {
    {"errorcode", CAtaBasePlugIn::kTypeAtaError, kKindScalar, 0, "0"},
    {"ptfrSent", kTypeUInt8, kKindPointer, 1, "stfr"},
    {"ptfrResult", kTypeUInt8, kKindPointer, 1, "rtfr"},
    {"cmdType", CAtaBasePlugIn::kTypeAtaCmdType, kKindScalar, 0, "TFR48"},
};
constexpr GeneratedCommandTableEntry kErrorHandlers[] = {
    {"EHata",
     {"EHata", 0, kEHataHelp, nullptr, kTypeEhCode, kKindScalar, 0, kHandlerParameters,
      static_cast<std::uint32_t>(std::size(kHandlerParameters)), -1, "", nullptr}},
};

// The error names of the table line.
const char* errorName(std::uint32_t code) {
  switch (code) {
    case 10: return "COMMAND TIMEOUT";
    case 20: return "STATUS ERROR";
    case 21: return "MEDIA ERROR";
    case 22: return "NO MEDIA";
    case 23: return "ABORTED COMMAND";
    case 24: return "MEDIA CHG REQ";
    case 25: return "ID NOT FOUND";
    case 26: return "MEDIA CHANGED";
    case 27: return "UNCORR DATA";
    case 28: return "CRC ERROR";
    case 29: return "WRITE PROTECT";
    case 30: return "DRQ PENDING";
    case 31: return "DEVICE FAULT";
    case 32: return "DEVICE NOT READY";
    case 33: return "DEVICE BUSY";
    default: return nullptr;
  }
}

const char* typeName(std::uint32_t cmdType) {
  switch (cmdType) {
    case TFR28: return "TFR28";
    case TFR48: return "TFR48";
    case NONTFR: return "NONTFR";
    default: return "UNK";
  }
}

std::string padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string hex2(std::uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

void formatHex16(std::span<std::uint8_t> out, std::uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value);
  std::copy_n(text, 5, out.begin());
}

void formatHex8(std::span<std::uint8_t> out, std::uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value);
  std::copy_n(text, 3, out.begin());
}

}  // namespace

CAtaBasePlugIn::CAtaBasePlugIn(const std::string& name, const std::string& description, std::uint32_t version,
                               std::uint32_t interfaceFlag, std::uint32_t interfaceCode)
    : CDiskPlugIn("ata/" + name, description, version, interfaceFlag, interfaceCode),
      ataTargetList(kInitialListRoom),
      displays_{VarBuffer<unsigned char>(kDisplayBytes), VarBuffer<unsigned char>(kDisplayBytes),
                VarBuffer<unsigned char>(kDisplayBytes), VarBuffer<unsigned char>(kDisplayBytes),
                VarBuffer<unsigned char>(kDisplayBytes), VarBuffer<unsigned char>(kDisplayBytes),
                VarBuffer<unsigned char>(kDisplayBytes), VarBuffer<unsigned char>(kDisplayBytes)} {}

CAtaBasePlugIn::~CAtaBasePlugIn() = default;

std::span<const GeneratedCommandTableEntry> CAtaBasePlugIn::ataCommandRows() {
  return CommandTable::kGeneratedRows<ata::kAtaCommands>;
}

std::span<const ConstantTableEntry> CAtaBasePlugIn::ataConstantRows() { return kConstants; }

bool CAtaBasePlugIn::init(const PlugInInitRecord& record) {
  ataTargetList.clear();
  if (!CDiskPlugIn::init(record)) return false;
  for (VarBuffer<unsigned char>* block : {&tfr_, &rtfr_, &stfr_})
    std::fill_n(static_cast<std::uint8_t*>(block->elementAddress(0)), kTfrBytes, 0);
  const std::pair<VarValue<int>*, int> values[] = {
      {&retries_, 1},   {&ataMode_, 1},      {&lbaMode_, 48},   {&maxLbaMode_, 48},   {&pioMode_, 0},
      {&maxPioMode_, 0}, {&mwDmaMode_, 0},   {&maxMwDmaMode_, 0}, {&uDmaMode_, 0},   {&maxUDmaMode_, 0},
      {&multiCount_, 16}, {&maxMultiCount_, 16}, {&maxQueueDepth_, 0}, {&queueDepth_, 0}, {&maxQueueTag_, 0},
      {&maxChannelQueueTag_, 0},
  };
  for (const auto& [variable, value] : values) variable->setRaw(value);
  nativeMax28_.setRaw(0);
  nativeMax48_.setRaw(0);
  activeTagMap_.setRaw(0);
  setModeText("");
  setFullFwVersion("");
  for (VarBuffer<unsigned char>& display : displays_)
    std::fill_n(static_cast<std::uint8_t*>(display.elementAddress(0)), kDisplayBytes, 0);

  registerTypes(kAtaTypes, static_cast<std::uint32_t>(std::size(kAtaTypes)));
  const VariableTableEntry variables[] = {
      {"tfr", kVarTfr, kTypeUInt8, kKindBuffer, 1, &tfr_, {}},
      {"rtfr", kVarRtfr, kTypeUInt8, kKindBuffer, 1, &rtfr_, {}},
      {"stfr", kVarStfr, kTypeUInt8, kKindBuffer, 1, &stfr_, {}},
      {"Retries", kVarRetries, kTypeCInt, kKindScalar, 0, &retries_, {}},
      {"AtaMode", kVarAtaMode, kTypeCInt, kKindScalar, 0, &ataMode_, {}},
      {"LbaMode", kVarLbaMode, kTypeCInt, kKindScalar, 0, &lbaMode_, {}},
      {"MaxLbaMode", kVarMaxLbaMode, kTypeCInt, kKindScalar, 0, &maxLbaMode_, {}},
      {"PioMode", kVarPioMode, kTypeCInt, kKindScalar, 0, &pioMode_, {}},
      {"MaxPioMode", kVarMaxPioMode, kTypeCInt, kKindScalar, 0, &maxPioMode_, {}},
      {"MwDmaMode", kVarMwDmaMode, kTypeCInt, kKindScalar, 0, &mwDmaMode_, {}},
      {"MaxMwDmaMode", kVarMaxMwDmaMode, kTypeCInt, kKindScalar, 0, &maxMwDmaMode_, {}},
      {"UDmaMode", kVarUDmaMode, kTypeCInt, kKindScalar, 0, &uDmaMode_, {}},
      {"MaxUDmaMode", kVarMaxUDmaMode, kTypeCInt, kKindScalar, 0, &maxUDmaMode_, {}},
      {"MultiCount", kVarMultiCount, kTypeCInt, kKindScalar, 0, &multiCount_, {}},
      {"MaxMultiCount", kVarMaxMultiCount, kTypeCInt, kKindScalar, 0, &maxMultiCount_, {}},
      {"FullFWVersion", kVarFullFwVersion, kTypeChar, kKindBuffer, 1, &fullFwVersion_, {}},
      {"NativeMax28", kVarNativeMax28, kTypeLBA, kKindScalar, 0, &nativeMax28_, {}},
      {"NativeMax48", kVarNativeMax48, kTypeLBA, kKindScalar, 0, &nativeMax48_, {}},
      {"Mode", kVarMode, kTypeUInt8, kKindBuffer, 1, &mode_, {}},
      {"FrEr", kVarFrEr, kTypeUInt8, kKindBuffer, 1, &displays_[0], {}},
      {"SCnt", kVarSCnt, kTypeUInt8, kKindBuffer, 1, &displays_[1], {}},
      {"SNum", kVarSNum, kTypeUInt8, kKindBuffer, 1, &displays_[2], {}},
      {"CyLo", kVarCyLo, kTypeUInt8, kKindBuffer, 1, &displays_[3], {}},
      {"CyHi", kVarCyHi, kTypeUInt8, kKindBuffer, 1, &displays_[4], {}},
      {"SDH", kVarSDH, kTypeUInt8, kKindBuffer, 1, &displays_[5], {}},
      {"CMD", kVarCMD, kTypeUInt8, kKindBuffer, 1, &displays_[6], {}},
      {"Stat", kVarStat, kTypeUInt8, kKindBuffer, 1, &displays_[7], {}},
      {"MaxQueueDepth", kVarMaxQueueDepth, kTypeInt32, kKindScalar, 0, &maxQueueDepth_, {}},
      {"QueueDepth", kVarQueueDepth, kTypeInt32, kKindScalar, 0, &queueDepth_, {}},
      {"MaxQueueTag", kVarMaxQueueTag, kTypeInt32, kKindScalar, 0, &maxQueueTag_, {}},
      {"MaxChannelQueueTag", kVarMaxChannelQueueTag, kTypeInt32, kKindScalar, 0, &maxChannelQueueTag_, {}},
      {"ActiveTagMap", kVarActiveTagMap, kTypeUInt32, kKindScalar, 0, &activeTagMap_, {}},
  };
  static_assert(std::size(variables) == 32);
  for (const VariableTableEntry& row : variables) registerVariable(row, false);
  CommandTable::registerCommands<ata::kAtaCommands>(*this);
  registerConstants2(kConstants, static_cast<std::uint32_t>(std::size(kConstants)));
  registerGeneratedErrorHandlers(kErrorHandlers, static_cast<std::uint32_t>(std::size(kErrorHandlers)));
  return true;
}

void CAtaBasePlugIn::activate() {
  CDiskPlugIn::activate();
  MessageManager* sink = getMessageSink();
  if (sink == nullptr) return;
  sink->addInfoItem("Mode", &mode_, 0, 0, true, false);
  sink->addInfoItem("IOs/s", &varIOss, 0, 0, true, false);
  static constexpr const char* kNames[] = {"FrEr", "SCnt", "SNum", "CyLo", "CyHi", "SDH", "CMD", "Stat"};
  for (std::size_t i = 0; i < displays_.size(); ++i) sink->addInfoItem(kNames[i], &displays_[i], 2, 0, true, false);
}

std::int32_t CAtaBasePlugIn::refreshKindOf(std::uint32_t commandId) {
  if (commandId == 39) return kFullRefresh;
  if ((commandId >= 20 && commandId <= 31) || (commandId >= 35 && commandId <= 38)) return kCountersAndRate;
  switch (commandId) {
    case 52: case 54: case 58: case 61: case 63: case 64: return kCountersAndRate;
    default: return kRateOnly;
  }
}

ePlugInError CAtaBasePlugIn::completeArguments(const PlugInCallRecord& record, PlugInCallRecord& completed) {
  constexpr auto& index = CommandTable::kRowOfId<ata::kAtaCommands>;
  const auto& row = ata::kAtaCommands.rows[index[record.commandId] - 1u];
  return completeFromDefaults(record, std::span(row.parameters).first(row.parameterCount), row.requiredArguments,
                              completed);
}

ePlugInError CAtaBasePlugIn::completeFromDefaults(const PlugInCallRecord& record,
                                                  std::span<const CommandTable::Parameter> parameters,
                                                  std::int32_t requiredArguments, PlugInCallRecord& completed) {
  const auto parameterCount = static_cast<std::uint32_t>(parameters.size());
  completed = record;
  if (record.argumentCount > parameterCount) return PLUGIN_ILLEGAL_PARAMETER;
  if (record.argumentCount == parameterCount || requiredArguments < 0) return PLUGIN_NO_ERROR;
  VirtualMachineStack* stack = getVMStack();
  if (stack == nullptr) return PLUGIN_STACK_CORRUPTED;
  for (std::uint32_t i = record.argumentCount; i < parameterCount; ++i) {
    const CommandTable::Parameter& p = parameters[i];
    const std::string_view name = p.name;
    if (name == "pBuf") {
      PlugInMediator* mediator = getMediator();
      VariableEntry* entry = mediator != nullptr ? mediator->findVariable(p.defaultText) : nullptr;
      stack->pushPointer(entry);
      stack->push32(0);
      completed.argumentCells += 2;
    } else {
      std::uint64_t value = 0;
      const std::string_view text = p.defaultText != nullptr ? p.defaultText : "";
      if (name == "lba") value = varLba.getRaw();
      else if (name == "blocks") value = varBlockCount.getRaw();
      else if (name == "BlockSize") value = varBlockSize.getRaw();
      else if (name == "timeout") value = varTimeout.getRaw();
      else if (name == "dev") value = varCurDev.getRaw();
      else if (text == "-1") value = ~std::uint64_t{0};  // a literal default: -1, false, true
      else if (text == "true") value = 1;
      stack->push64(value);
      completed.argumentCells += 1;
    }
  }
  completed.argumentCount = parameterCount;
  return PLUGIN_NO_ERROR;
}

ePlugInError CAtaBasePlugIn::execute(const PlugInCallRecord& record) {
  ePlugInError result = PLUGIN_NO_ERROR;
  if (ata::hasAtaCommand(record.commandId)) {
    PlugInCallRecord completed;
    result = completeArguments(record, completed);
    if (result == PLUGIN_NO_ERROR) result = CommandTable::dispatch<ata::kAtaCommands>(*this, completed);
  } else {
    result = CDiskPlugIn::execute(record);
  }
  return refreshAfterCommand(result, refreshKindOf(record.commandId));
}

// ---- lists and the refresh ----------------------------------------------------------------

void CAtaBasePlugIn::clearDerivedLists(std::size_t room) {
  ataTargetList.clear();
  ataTargetList.reserve(room);
}

void CAtaBasePlugIn::appendToDerivedLists(const std::shared_ptr<CTarget>& target) {
  ataTargetList.push_back(std::dynamic_pointer_cast<CAta>(target));
}

std::shared_ptr<CAta> CAtaBasePlugIn::ataTargetAt(std::uint32_t index, bool report) {
  std::shared_ptr<CAta> target = index < ataTargetList.size() ? ataTargetList[index].lock() : nullptr;
  if (!target) {
    if (report && index >= ataTargetList.size()) sessionText("ATA Device index out of range!\n", true);
    throw PLUGIN_ILLEGAL_PARAMETER;
  }
  return target;
}

void CAtaBasePlugIn::setFullFwVersion(const std::string& text) {
  auto* out = static_cast<char*>(fullFwVersion_.elementAddress(0));
  std::fill_n(out, kFullFwVersionBytes, '\0');
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), kFullFwVersionBytes), out);
}

void CAtaBasePlugIn::setModeText(const std::string& text) {
  auto* out = static_cast<char*>(mode_.elementAddress(0));
  std::fill_n(out, kModeTextBytes, '\0');
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), kModeTextBytes - 1), out);
}

void CAtaBasePlugIn::noDeviceModes() {
  lbaMode_.setRaw(0);
  maxLbaMode_.setRaw(0);
  pioMode_.setRaw(5);
  mwDmaMode_.setRaw(3);
  uDmaMode_.setRaw(7);
  multiCount_.setRaw(0);
}

void CAtaBasePlugIn::refreshDisplays() {
  const auto* r = static_cast<const std::uint8_t*>(rtfr_.elementAddress(0));
  const auto* s = static_cast<const std::uint8_t*>(stfr_.elementAddress(0));
  shownWords_ = {static_cast<std::uint16_t>(r[9] << 8 | r[1]), static_cast<std::uint16_t>(r[11] << 8 | r[10]),
                 static_cast<std::uint16_t>(r[6] << 8 | r[2]), static_cast<std::uint16_t>(r[7] << 8 | r[3]),
                 static_cast<std::uint16_t>(r[8] << 8 | r[4])};
  shownBytes_ = {r[5], s[0], r[0]};
  for (std::size_t i = 0; i < shownWords_.size(); ++i)
    formatHex16(std::span(static_cast<std::uint8_t*>(displays_[i].elementAddress(0)), kDisplayBytes), shownWords_[i]);
  for (std::size_t i = 0; i < shownBytes_.size(); ++i)
    formatHex8(std::span(static_cast<std::uint8_t*>(displays_[5 + i].elementAddress(0)), kDisplayBytes),
               shownBytes_[i]);
}

void CAtaBasePlugIn::selectDevice(std::uint32_t index, bool report, std::int32_t refreshKind) {
  std::shared_ptr<CAta> target;
  try {
    CDiskPlugIn::selectDevice(index, report, refreshKind);
    target = ataTargetAt(index, report);
  } catch (ePlugInError code) {
    if (code != PLUGIN_ILLEGAL_PARAMETER) throw;
    noDeviceModes();
    return;
  }
  if (refreshKind == kFullRefresh) {
    pioMode_.setRaw(static_cast<int>(target->getPioMode()));
    maxPioMode_.setRaw(static_cast<int>(target->getMaxPioMode()));
    mwDmaMode_.setRaw(static_cast<int>(target->getMwdmaMode()));
    maxMwDmaMode_.setRaw(static_cast<int>(target->getMaxMwdmaMode()));
    uDmaMode_.setRaw(static_cast<int>(target->getUdmaMode()));
    maxUDmaMode_.setRaw(static_cast<int>(target->getMaxUdmaMode()));
    multiCount_.setRaw(target->getMultipleCount());
    maxMultiCount_.setRaw(target->getMaxMultipleCount());
    lbaMode_.setRaw(static_cast<int>(target->getLbaBits()));
    maxLbaMode_.setRaw(static_cast<int>(target->getLbaBits()));
    const auto channelTag = static_cast<int>(target->getChannelProperty());
    const auto queueTag = static_cast<int>(target->getQueueDepth());
    maxChannelQueueTag_.setRaw(channelTag);
    maxQueueTag_.setRaw(queueTag);
    maxQueueDepth_.setRaw(std::min(channelTag, queueTag) + 1);
    setFullFwVersion(target->getVendorIdText());
  }
  if (refreshKind == kFullRefresh || refreshKind == kRateOnly || refreshKind == kCountersAndRate) {
    refreshDisplays();
    queueDepth_.setRaw(static_cast<int>(target->getOutstandingCount()));
    activeTagMap_.setRaw(target->getActiveTagMap());
  }
}

// ---- error reporting ------------------------------------------------------------------------

const char* CAtaBasePlugIn::defaultText(std::uint32_t code) {
  switch (code) {
    case 0: return "No error.  This path should not have been called.  Contact the developer of ZKV for assistance.\n";
    case 1:
      return "ERROR!  Invalid driver handle response from OS.  Contact the developer of ZKV for assistance.\n";
    case 2: return "ERROR!  Invalid parameter response from OS.  Contact the developer of ZKV for assistance.\n";
    case 3: return "ERROR!  Driver version mismatch!\n";
    case 4: return "ERROR!  Data Buffer too small for transfer.  Transfer aborted.\n";
    case 6:
      return "ERROR!  Inconsistent data length requested.\nTypically caused by passing a non-NULL buffer with a zero "
             "length, or vice versa.\n";
    case 7: return "ERROR!  Invalid (probably zero) timeout value!\n";
    case 8:
      return "ERROR!  ZKV Could not allocate enough memory for command.  Contact the developer of ZKV for "
             "assistance.\n";
    case 9: return "ATA Error:\n";
    case 13: return "ERROR!  Invalid protocol requested!\n";
    case 15: return "ERROR!  Command Aborted.\n";
    case 16: return "ERROR!  Unexpected hot plug event.\n";
    case 17:
      return "ERROR!  Attempted to send ATA command to non-ATA device.  Contact the developer of ZKV for "
             "assistance.\n";
    case 18: return "ERROR!  Command canceled before completion!\n";
    case 19: return "ERROR!  Command Not supported.  Contact the developer of ZKV for assistance.\n";
    case 41: return "ERROR!  OS rejected request.\n";
    default: return "ERROR!  Unknown error.  Contact the developer of ZKV for assistance.\n";
  }
}

std::string CAtaBasePlugIn::errorLine(std::uint32_t code, std::span<const std::uint8_t> sent,
                                      std::span<const std::uint8_t> returned, std::uint32_t cmdType,
                                      std::uint32_t count, std::uint32_t device, const std::tm& time) {
  const char* name = errorName(code);
  if (name == nullptr) return "ATA error not recognized by ZKV.  Contact developer for assistance.\n";
  std::array<std::uint8_t, 16> s{}, r{};
  std::copy_n(sent.begin(), std::min<std::size_t>(sent.size(), 16), s.begin());
  std::copy_n(returned.begin(), std::min<std::size_t>(returned.size(), 16), r.begin());
  std::string text;
  if (count == 1) text = "\nCount   Error             Dev  Command         Type   Time     Cmd Sta Err LBA\n";
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", time.tm_hour, time.tm_min, time.tm_sec);
  text += padded(std::to_string(count), 7) + " " + padded(name, 17) + " " + padded(std::to_string(device), 3) + "  " +
          padded(AtaCommandName(s[0]), 16) + padded(typeName(cmdType), 7) + padded(clock, 9) + hex2(s[0]) + "  " +
          hex2(r[0]) + "  " + hex2(r[1]) + "  ";
  if (cmdType == TFR28) {
    char nibble[2];
    std::snprintf(nibble, sizeof nibble, "%X", r[5] & 0x0F);
    text += std::string(nibble) + hex2(r[4]) + hex2(r[3]) + hex2(r[2]);
  } else {
    text += hex2(r[8]) + hex2(r[7]) + hex2(r[6]) + hex2(r[4]) + hex2(r[3]) + hex2(r[2]);
  }
  return text + "\n";
}

void CAtaBasePlugIn::printAtaErrorLine(std::uint32_t code, const AtaCommandRecord& record, std::uint32_t cmdType) {
  std::tm time{};
  platform::localTime(platform::wallClockNow(), time);
  sessionText(errorLine(code, record.sentTaskFile, record.returnedTaskFile, cmdType, varErrorCount.getRaw(),
                        addressedDevice_, time),
              true);
}

std::uint32_t CAtaBasePlugIn::ehCodeToPlugInError(std::uint32_t ehCode) {
  return ehCode == ABORT_SCRIPT ? PLUGIN_SCRIPT_ABORTED : PLUGIN_NO_ERROR;
}

std::uint32_t CAtaBasePlugIn::callAtaErrorHandler(std::uint32_t code, std::uint32_t cmdType) {
  if (code == 0) return 0;
  PlugInMediator* mediator = getMediator();
  VariableEntry* sent = mediator != nullptr ? mediator->findVariable("stfr") : nullptr;
  VariableEntry* returned = mediator != nullptr ? mediator->findVariable("rtfr") : nullptr;
  std::deque<ScriptArgument> arguments{
      ScriptArgument::fromInteger(kTypeAtaError, code),
      ScriptArgument::reference(sent, 0),
      ScriptArgument::reference(returned, 0),
      ScriptArgument::fromInteger(kTypeAtaCmdType, cmdType),
  };
  std::uint32_t ehCode = DEFAULT_ACTION;
  if (const std::uint32_t called = callScriptFunction("EHata", arguments, ehCode); called != PLUGIN_NO_ERROR)
    return called;
  return ehCodeToPlugInError(ehCode);
}

std::uint32_t CAtaBasePlugIn::reportAtaError(std::uint32_t code, const AtaCommandRecord& record,
                                             std::uint32_t cmdType) {
  auto print = [&] {
    if (errorName(code) != nullptr)
      printAtaErrorLine(code, record, cmdType);
    else
      sessionText(defaultText(code), true);
  };
  std::uint32_t verdict = PLUGIN_NO_ERROR;
  if (errorThresholdReached()) {
    const std::uint32_t answer = callAtaErrorHandler(code, cmdType);
    if (answer != PLUGIN_NO_ERROR_HANDLER) {
      verdict = answer;
    } else {
      print();
      verdict = PLUGIN_SCRIPT_ABORTED;
    }
  } else {
    print();
  }
  if (continueOnError() != 0) verdict = PLUGIN_NO_ERROR;
  return verdict;
}

// ---- r and w ---------------------------------------------------------------------------------

void CAtaBasePlugIn::transferBlocks(bool write, CDataPtr<unsigned char>& pBuf, std::uint64_t lba, unsigned int blocks,
                                    unsigned int blockSize, unsigned int timeout, unsigned int dev) {
  const std::shared_ptr<CAta> target = ataTargetAt(dev, true);
  addressedDevice_ = dev;
  if (blocks > 0 && (pBuf.data == nullptr || pBuf.byteSize == 0)) throw PLUGIN_ILLEGAL_PARAMETER;
  const int ataMode = ataMode_.getRaw();
  const int lbaMode = lbaMode_.getRaw();
  if (ataMode < 1 || ataMode > 4) throw PLUGIN_COMMAND_NOT_EXECUTED;
  AtaBlockRecord record;
  static_cast<AtaCommandRecord&>(record) = newRecord(timeout);
  if (lbaMode != 28 && lbaMode != 48) {
    if (const std::uint32_t verdict = reportAtaError(ATA_FATAL_ERROR, record, NONTFR); verdict != 0)
      throw static_cast<ePlugInError>(verdict);
    return;
  }
  // The checks of the LBA data commands: nothing is cut to fit.
  const bool wide = lbaMode == 48;
  std::uint32_t count = blocks;
  const std::uint32_t limit = wide ? 65536 : 256;
  if (count == 0) count = limit;
  if (count > limit) throw refuse(wide ? "Block count exceeds 48 bit limit!\n" : "Block count exceeds 28 bit limit!\n");
  if (lba >= (std::uint64_t{1} << lbaMode))
    throw refuse(wide ? "LBA exceeds 48 bit limit!\n" : "LBA exceeds 28 bit limit!\n");
  const std::uint32_t available = pBuf.data != nullptr ? pBuf.byteSize : 0;
  const std::uint64_t needed = std::uint64_t{count} * blockSize;
  if (needed > available) throw refuse("Insufficient buffer size for command requested!\n", PLUGIN_INSUFFICIENT_BUFFER);
  const std::span<std::uint8_t> data(pBuf.ptr(), available);
  record.dataBuffer = data;
  record.transferLength = static_cast<std::uint32_t>(needed);
  record.bufferSize = available;
  record.lba = lba;
  record.blockCount = count;
  if (write && lbaPatternOn()) stampLbaPattern(data, blocks, blockSize, lba);
  const bool retry = retries_.getRaw() != 0;
  std::uint32_t code = 0;
  switch (ataMode) {
    case 1:
      code = write ? (wide ? target->writeSectorsExt(record) : target->writeSectors(record, retry))
                   : (wide ? target->readSectorsExt(record) : target->readSectors(record, retry));
      break;
    case 4:
      code = write ? (wide ? target->writeMultipleExt(record) : target->writeMultiple(record))
                   : (wide ? target->readMultipleExt(record) : target->readMultiple(record));
      break;
    default:
      code = write ? (wide ? target->writeDmaExt(record) : target->writeDma(record, retry))
                   : (wide ? target->readDmaExt(record) : target->readDma(record, retry));
      break;
  }
  if (code == 0) return;
  if (const std::uint32_t verdict = reportAtaError(code, record, wide ? TFR48 : TFR28); verdict != 0)
    throw static_cast<ePlugInError>(verdict);
}

void CAtaBasePlugIn::r(CDataPtr<unsigned char>& pBuf, std::uint64_t lba, unsigned int blocks, unsigned int BlockSize,
                       unsigned int timeout, unsigned int dev) {
  transferBlocks(false, pBuf, lba, blocks, BlockSize, timeout, dev);
}

void CAtaBasePlugIn::w(CDataPtr<unsigned char>& pBuf, std::uint64_t lba, unsigned int blocks, unsigned int BlockSize,
                       unsigned int timeout, unsigned int dev) {
  transferBlocks(true, pBuf, lba, blocks, BlockSize, timeout, dev);
}
