// The SCSI plug-in base: registrations, dispatch, error reporting and the dumps, the
// disk commands r and w, and the common parameters of the SCSI commands (whose
// handlers are in CScsiBasePlugInCommands.cpp).
#include "PlugIns/disk/CScsiBasePlugIn.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iterator>
#include <limits>

#include "PlugIns/disk/ScsiCommandTable.h"
#include "engine/VarBuffer.h"
#include "engine/VariableEntry.h"

using namespace QyrDIF;

namespace {

constexpr std::uint32_t kSenseCookie = CScsiBasePlugIn::kVarSenseBufferLength;

const TypeTableEntry kScsiTypes[] = {{"eScsiError", CScsiBasePlugIn::kTypeScsiError, kTypeInt32}};

constexpr ConstantTableEntry kConstants[] = {
    {"XFER_NO_DATA", 1},
    {"XFER_DATA_IN", 2},
    {"XFER_DATA_OUT", 3},
    {"SCSI_NO_ERROR", 0},
    {"SCSI_ERROR_NOT_SUPPORTED", 1},
    {"SCSI_ERROR_DEVICE_NOT_PRESENT", 32},
    {"SCSI_ERROR_TARGET_NOT_OPEN", 2},
    {"SCSI_ERROR_INVALID_PARAMETER", 3},
    {"SCSI_ERROR_DATA_BUFFER_TOO_SMALL", 4},
    {"SCSI_ERROR_SENSE_BUFFER_TOO_SMALL", 5},
    {"SCSI_ERROR_MEMORY_ALLOCATION_FAILURE", 6},
    {"SCSI_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION", 7},
    {"SCSI_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE", 8},
    {"SCSI_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH", 9},
    {"SCSI_ERROR_TARGET_WRITE_PROTECTED", 11},
    {"SCSI_ERROR_BROKEN_INTERNAL_STATE", 12},
    {"SCSI_ERROR_INDETERMINATE_STATUS", 13},
    {"SCSI_ERROR_OPERATION_FAILURE", 14},
    {"SCSI_ERROR_NOT_GOOD_STATUS", 15},
    {"SCSI_ERROR_NOT_SCSI_DEVICE", 16},
    {"SCSI_ERROR_DRIVER_VERSION", 17},
    {"SCSI_ERROR_INVALID_NAME", 18},
    {"SCSI_FATAL_ERROR", 19},
    {"SCSI_TIMEOUT_ERROR", 20},
    {"STATUS_GOOD", 0},
    {"STATUS_CHECK_CONDITION", 2},
    {"STATUS_CONDITION_MET", 4},
    {"STATUS_BUSY", 8},
    {"STATUS_INTERMEDIATE", 16},
    {"STATUS_INTERMEDIATE_CONDITION_MET", 20},
    {"STATUS_RESERVATION_CONFLICT", 24},
    {"STATUS_TASK_SET_FULL", 40},
    {"STATUS_ACA_ACTIVE", 48},
    {"STATUS_TASK_ABORTED", 64},
    {"STATUS_INVALID_VALUE", 255},
};
static_assert(std::size(kConstants) == 35);

constexpr ParameterDescriptor kHandlerParameters[] = {
    {"errorCode", CScsiBasePlugIn::kTypeScsiError, kKindScalar, 0, nullptr},
    {"status", kTypeUInt8, kKindScalar, 0, nullptr},
    {"cdb", kTypeUInt8, kKindPointer, 1, nullptr},
    {"cdbLen", kTypeSizeT, kKindScalar, 0, nullptr},
    {"sense", kTypeUInt8, kKindPointer, 1, nullptr},
    {"senseLen", kTypeSizeT, kKindScalar, 0, nullptr},
};
constexpr GeneratedCommandTableEntry kErrorHandlers[] = {
    {"EHscsi",
     {"EHscsi", 0, scsi::kEHscsiHelp, nullptr, kTypeEhCode, kKindScalar, 0, kHandlerParameters,
      static_cast<std::uint32_t>(std::size(kHandlerParameters)), -1, "", nullptr}},
};

// The message and plug-in error of each eScsiError a command may answer.
struct ErrorRow {
  std::uint32_t code;
  const char* message;
  std::uint32_t plugInError;
};
constexpr ErrorRow kErrorRows[] = {
    {SCSI_ERROR_NOT_SUPPORTED, ": Command not supported.\n", PLUGIN_COMMAND_NOT_EXECUTED},
    {SCSI_ERROR_TARGET_NOT_OPEN, ": Target not open.\n", PLUGIN_COMMAND_NOT_EXECUTED},
    {SCSI_ERROR_INVALID_PARAMETER, ": Invalid parameter!\n", PLUGIN_ILLEGAL_PARAMETER},
    {SCSI_ERROR_DATA_BUFFER_TOO_SMALL, ": Data Buffer too small!\n", PLUGIN_ILLEGAL_PARAMETER},
    {SCSI_ERROR_SENSE_BUFFER_TOO_SMALL, ": Sense Buffer too small!\n", PLUGIN_ILLEGAL_PARAMETER},
    {SCSI_ERROR_MEMORY_ALLOCATION_FAILURE, ": Memory allocation failure!\n", PLUGIN_COMMAND_NOT_EXECUTED},
    {SCSI_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION, ": Data length > buffer allocation.\n", PLUGIN_ILLEGAL_PARAMETER},
    {SCSI_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE, ": Parameter block is wrong size.\n", PLUGIN_ILLEGAL_PARAMETER},
    {SCSI_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH, ": Data Buffer and direction illegal!\n", PLUGIN_ILLEGAL_PARAMETER},
    {SCSI_ERROR_TARGET_WRITE_PROTECTED, ": Device is write protected!\n", PLUGIN_COMMAND_NOT_EXECUTED},
    {SCSI_ERROR_BROKEN_INTERNAL_STATE, ": Fatal error( broken internal state ).\n", PLUGIN_ERROR},
    {SCSI_ERROR_INDETERMINATE_STATUS, ": Fatal error ( indeterminate status ).\n", PLUGIN_ERROR},
    {SCSI_ERROR_OPERATION_FAILURE, ": Total command delivery failure!\n", PLUGIN_ERROR},
    {SCSI_ERROR_NOT_GOOD_STATUS, "", PLUGIN_ERROR},
    {SCSI_ERROR_NOT_SCSI_DEVICE, ": Device is not a SCSI device.\n", PLUGIN_COMMAND_NOT_EXECUTED},
    {SCSI_ERROR_DRIVER_VERSION, ": Invalid driver version.\n", PLUGIN_ILLEGAL_PARAMETER},
    {SCSI_ERROR_INVALID_NAME, ": Invalid name.\n", PLUGIN_ILLEGAL_PARAMETER},
    {SCSI_FATAL_ERROR, ": Fatal error.\n", PLUGIN_ERROR},
    {SCSI_TIMEOUT_ERROR, ": Device timeout.\n", PLUGIN_ERROR},
    {SCSI_ERROR_DEVICE_NOT_PRESENT, ": Device not present.\n", PLUGIN_COMMAND_NOT_EXECUTED},
};

// A byte range handed to a script handler by reference: a view of the bytes that
// lives for the time of the call.
class ByteView {
 public:
  explicit ByteView(std::span<const std::uint8_t> bytes) {
    // The handler may write through the view; the bytes are the plug-in's buffers.
    view_.attach(const_cast<std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), false);
    entry_.type = kTypeUInt8;
    entry_.kind = kKindPointer;
    entry_.pointerDepth = 1;
    entry_.variable = &view_;
  }
  VariableEntry* entry() { return &entry_; }

 private:
  VarBuffer<unsigned char> view_;
  VariableEntry entry_;
};

std::string hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

}  // namespace

CScsiBasePlugIn::CScsiBasePlugIn(const std::string& name, const std::string& description, std::uint32_t version,
                                 std::uint32_t interfaceFlag, std::uint32_t interfaceCode)
    : CDiskPlugIn("scsi/" + name, description, version, interfaceFlag, interfaceCode),
      scsiTargetList(20),
      senseBuffer_(kSenseBytes),
      senseBufferLength_(this, kSenseCookie),
      senseLengthReturned_(this, kVarSenseLengthReturned),
      cdb_(kCdbBytes),
      cdbLength_(this, kVarCdbLength),
      returnedCdb_(kCdbBytes),
      returnedCdbAllocation_(this, kVarReturnedCdbAllocation),
      returnedCdbLength_(this, kVarReturnedCdbLength),
      scsiStatus_(this, kVarScsiStatus) {}

CScsiBasePlugIn::~CScsiBasePlugIn() = default;

std::span<const CommandTableEntry> CScsiBasePlugIn::scsiCommandRows() {
  return CommandTable::kTableRows<scsi::kScsiCommands>;
}

std::span<const ConstantTableEntry> CScsiBasePlugIn::scsiConstantRows() { return kConstants; }

bool CScsiBasePlugIn::init(const PlugInInitRecord& record) {
  scsiTargetList.clear();
  if (!CDiskPlugIn::init(record)) return false;
  senseBufferLength_.quietSetUInt(kSenseBytes, 0);
  senseLengthReturned_.quietSetUInt(0, 0);
  cdbLength_.quietSetUInt(kCdbBytes, 0);
  returnedCdbAllocation_.quietSetUInt(kCdbBytes, 0);
  returnedCdbLength_.quietSetUInt(0, 0);
  scsiStatus_.quietSetUChar(0, 0);

  registerTypes(kScsiTypes, static_cast<std::uint32_t>(std::size(kScsiTypes)));
  const VariableTableEntry variables[] = {
      {"sbuf", kVarSenseBuffer, kTypeUInt8, kKindBuffer, 1, &senseBuffer_, {}},
      {"sbufLen", kVarSenseBufferLength, kTypeSizeT, kKindScalar, 0, &senseBufferLength_, {}},
      {"rSenseLen", kVarSenseLengthReturned, kTypeSizeT, kKindScalar, 0, &senseLengthReturned_, {}},
      {"cdb", kVarCdb, kTypeUInt8, kKindBuffer, 1, &cdb_, {}},
      {"cdbLen", kVarCdbLength, kTypeSizeT, kKindScalar, 0, &cdbLength_, {}},
      {"rcdb", kVarReturnedCdb, kTypeUInt8, kKindBuffer, 1, &returnedCdb_, {}},
      {"rCdbAlloc", kVarReturnedCdbAllocation, kTypeSizeT, kKindScalar, 0, &returnedCdbAllocation_, {}},
      {"rCdbLen", kVarReturnedCdbLength, kTypeSizeT, kKindScalar, 0, &returnedCdbLength_, {}},
      {"scsiStatus", kVarScsiStatus, kTypeUInt8, kKindScalar, 0, &scsiStatus_, {}},
  };
  for (const VariableTableEntry& row : variables) registerVariable(row, false);
  CommandTable::registerCommands<scsi::kScsiCommands>(*this);
  registerConstants(kConstants, static_cast<std::uint32_t>(std::size(kConstants)));
  registerGeneratedErrorHandlers(kErrorHandlers, static_cast<std::uint32_t>(std::size(kErrorHandlers)));
  return true;
}

ePlugInError CScsiBasePlugIn::execute(const PlugInCallRecord& record) {
  ePlugInError result = scsi::hasScsiCommand(record.commandId)
                            ? CommandTable::dispatch<scsi::kScsiCommands>(*this, record)
                            : CDiskPlugIn::execute(record);
  return refreshAfterCommand(result, kFullRefresh);
}

// ---- lists ----------------------------------------------------------------------------

void CScsiBasePlugIn::clearDerivedLists(std::size_t room) {
  scsiTargetList.clear();
  scsiTargetList.reserve(room);
}

void CScsiBasePlugIn::appendToDerivedLists(const std::shared_ptr<CTarget>& target) {
  scsiTargetList.push_back(std::dynamic_pointer_cast<CScsi>(target));
}

std::uint64_t CScsiBasePlugIn::maxLbaOf(const CTarget& target) const {
  return std::min<std::uint64_t>(target.maxLba(), 0xFFFFFFFFull);
}

std::shared_ptr<CScsi> CScsiBasePlugIn::scsiTargetAt(std::uint32_t index, bool report) {
  std::shared_ptr<CScsi> target = index < scsiTargetList.size() ? scsiTargetList[index].lock() : nullptr;
  if (!target) {
    if (report && index >= scsiTargetList.size()) sessionText("Device index out of range!\n", true);
    throw PLUGIN_ILLEGAL_PARAMETER;
  }
  return target;
}

// ---- errors and dumps ------------------------------------------------------------------

std::uint32_t CScsiBasePlugIn::reportScsiError(const std::string& label, std::uint32_t code,
                                               const ScsiCommandRecord& record) {
  scsiStatus_.quietSetUChar(static_cast<std::uint8_t>(record.scsiStatus), 0);
  returnedCdbLength_.quietSetUInt(record.cdbBytesCopied, 0);
  senseLengthReturned_.quietSetUInt(record.senseLength, 0);
  if (code == SCSI_NO_ERROR) return PLUGIN_NO_ERROR;
  std::string text = label + ": Unknown error.\n";
  std::uint32_t plugInError = PLUGIN_ERROR;
  for (const ErrorRow& row : kErrorRows) {
    if (row.code != code) continue;
    text = *row.message != '\0' ? label + row.message : std::string();
    plugInError = row.plugInError;
  }
  return handleScsiError(record, code, plugInError, text);
}

std::uint32_t CScsiBasePlugIn::handleScsiError(const ScsiCommandRecord& record, std::uint32_t code,
                                               std::uint32_t plugInError, const std::string& text) {
  const bool escalate = errorThresholdReached();
  std::uint32_t result = plugInError;
  bool handled = false;
  if (escalate) {
    const auto cdbBytes = record.cdbCopyOut.first(std::min<std::size_t>(record.cdbBytesCopied, record.cdbCopyOut.size()));
    const auto senseBytes = record.senseBuffer.first(std::min<std::size_t>(record.senseLength, record.senseBuffer.size()));
    ByteView cdbView(cdbBytes);
    ByteView senseView(senseBytes);
    std::deque<ScriptArgument> arguments{
        ScriptArgument::fromInteger(kTypeCInt, code),
        ScriptArgument::fromInteger(kTypeUInt8, record.scsiStatus & 0xFFu),
        ScriptArgument::reference(cdbView.entry(), 0),
        ScriptArgument::fromInteger(kTypeSizeT, cdbBytes.size()),
        ScriptArgument::reference(senseView.entry(), 0),
        ScriptArgument::fromInteger(kTypeSizeT, senseBytes.size()),
    };
    std::uint32_t ehCode = DEFAULT_ACTION;
    if (callScriptFunction("EHscsi", arguments, ehCode) == PLUGIN_NO_ERROR) {
      if (ehCode == IGNORE_ERROR || ehCode == ABORT_OPERATION) {
        result = PLUGIN_NO_ERROR;
        handled = true;
      } else if (ehCode == ABORT_SCRIPT) {
        result = PLUGIN_SCRIPT_ABORTED;
        handled = true;
      }
    }
  }
  if (!handled) {
    std::uint32_t dump = 0;
    if (text.empty()) {
      dump = printCdbAndSense(record);
    } else {
      sessionText(text, true);
      dump = printCdb(record);
    }
    if (dump != 0) result = dump;
  }
  if (!escalate) result = PLUGIN_NO_ERROR;
  if (continueOnError() != 0) return PLUGIN_NO_ERROR;
  return result;
}

std::uint32_t CScsiBasePlugIn::printCdbAndSense(const ScsiCommandRecord& record) {
  const std::uint32_t cdb = printCdb(record);
  const std::uint32_t sense = printSense(record);
  return cdb != 0 ? cdb : sense;
}

std::uint32_t CScsiBasePlugIn::printSense(const ScsiCommandRecord& record) {
  sessionText("Sense Buffer:\n", true);
  return hexDump(record.senseBuffer.data(),
                 static_cast<std::uint32_t>(std::min<std::size_t>(record.senseLength, record.senseBuffer.size())));
}

std::uint32_t CScsiBasePlugIn::printCdb(const ScsiCommandRecord& record) {
  sessionText("CDB:\n", true);
  return hexDump(record.cdbCopyOut.data(),
                 static_cast<std::uint32_t>(std::min<std::size_t>(record.cdbBytesCopied, record.cdbCopyOut.size())));
}

std::uint32_t CScsiBasePlugIn::hexDump(const std::uint8_t* data, std::uint32_t length) {
  if (data == nullptr || length == 0) return PLUGIN_ILLEGAL_PARAMETER;
  std::string text;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (i % 16 == 0) text += hex(i, 4);
    text += ' ';
    text += hex(data[i], 2);
    if (i % 16 == 15) text += "\n";
  }
  if (length % 16 != 0) text += "\n";
  sessionText(text, true);
  return PLUGIN_NO_ERROR;
}

// ---- common parameters -------------------------------------------------------------------

ScsiLbaCommandRecord CScsiBasePlugIn::newRecord(std::uint32_t timeout) {
  ScsiLbaCommandRecord record;
  record.cdbCopyOut = std::span<std::uint8_t>(static_cast<std::uint8_t*>(returnedCdb_.elementAddress(0)),
                                              returnedCdb_.bytesFromIndex(0));
  record.cdbCopyOutAllocation = kCdbBytes;
  record.senseBuffer = std::span<std::uint8_t>(static_cast<std::uint8_t*>(senseBuffer_.elementAddress(0)),
                                               senseBuffer_.bytesFromIndex(0));
  record.senseAllocation = kSenseBytes;
  record.scsiStatus = 0;
  record.timeoutSeconds = timeout;
  return record;
}

void CScsiBasePlugIn::takeDevice(Call& call, std::uint32_t dev) {
  try {
    call.target = scsiTargetAt(dev, false);
  } catch (ePlugInError) {
    sessionText("dev out of range!\n", true);
    if (call.code == 0) call.code = PLUGIN_ILLEGAL_PARAMETER;
  }
}

std::span<std::uint8_t> CScsiBasePlugIn::takeBuffer(const Ref& buffer, std::uint64_t wanted, std::uint32_t& stackError) {
  const ReferencedBytes bytes = buffer.bytes();
  if (!bytes.named) {
    stackError = VARIANT_INDIRECT_REFERENCE;
    return {};
  }
  if (wanted > bytes.size) {
    stackError = VARIANT_BOUNDARY;
    return {};
  }
  stackError = VARIANT_NO_ERROR;
  return std::span<std::uint8_t>(bytes.data, bytes.data != nullptr ? bytes.size : 0);
}

CScsiBasePlugIn::Call CScsiBasePlugIn::blockParameters(const Ref& buffer, std::uint64_t lba, std::uint32_t blocks,
                                                       std::uint32_t timeout, std::uint32_t dev) {
  Call call;
  call.record = newRecord(timeout);
  takeDevice(call, dev);
  call.record.lba = lba;
  call.record.blockCount = blocks;
  const std::uint64_t blockSize = call.target ? call.target->blockSize() : 512;
  // In 64 bits: a block count times a block size never wraps to a small length.
  const std::uint64_t bytes = blockSize * blocks;
  const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::uint32_t>::max()));
  call.record.transferLength = call.record.dataAllocation = length;
  std::uint32_t stackError = 0;
  call.record.dataBuffer = takeBuffer(buffer, bytes, stackError);
  if (call.record.dataBuffer.data() == nullptr && blocks > 0 && call.code == 0) {
    if (stackError != 0) {
      call.code = mapVMError(static_cast<eVMError>(stackError));
    } else {
      sessionText("SCSI NULL Data Buffer & Blocks > 0 is illegal!\n", true);
      call.code = PLUGIN_ILLEGAL_PARAMETER;
    }
  }
  return call;
}

CScsiBasePlugIn::Call CScsiBasePlugIn::deviceParameters(std::uint64_t lba, std::uint32_t timeout, std::uint32_t dev) {
  Call call;
  call.record = newRecord(timeout);
  takeDevice(call, dev);
  call.record.lba = lba;
  return call;
}

CScsiBasePlugIn::Call CScsiBasePlugIn::bufferParameters(const Ref& buffer, std::uint32_t bufSize, std::uint32_t timeout,
                                                        std::uint32_t dev) {
  Call call;
  call.record = newRecord(timeout);
  takeDevice(call, dev);
  call.record.transferLength = call.record.dataAllocation = bufSize;
  std::uint32_t stackError = 0;
  call.record.dataBuffer = takeBuffer(buffer, bufSize, stackError);
  if (call.record.dataBuffer.data() == nullptr && bufSize > 0) {
    if (stackError != 0) {
      if (call.code == 0) call.code = mapVMError(static_cast<eVMError>(stackError));
    } else {
      sessionText("SCSI NULL Data Buffer & DataLen > 0 is illegal!\n", true);
    }
  }
  return call;
}

std::uint32_t CScsiBasePlugIn::paramsFailed(std::uint32_t code) {
  sessionText("SCSI PopParms failed!\n", true);
  return code;
}

std::uint32_t CScsiBasePlugIn::refuse(const std::string& message) {
  sessionText(message, true);
  return PLUGIN_ILLEGAL_PARAMETER;
}

std::uint32_t CScsiBasePlugIn::checkBlockRange(std::uint32_t cdbLength, std::uint64_t lba, std::uint32_t blocks) {
  switch (cdbLength) {
    case 6:
      if (lba >= (1ull << 21)) return refuse("LBA exceeds 21 bit limit!\n");
      if (blocks > 256) return refuse("Block count exceeds 256 block limit!\n");
      return 0;
    case 10:
      if (lba > 0xFFFFFFFFull) return refuse("LBA exceeds 32 bit limit!\n");
      if (blocks > 0xFFFF) return refuse("Block count exceeds 16 bit limit!\n");
      return 0;
    default:
      if (lba > 0xFFFFFFFFull) return refuse("LBA exceeds 32 bit limit!\n");
      return 0;
  }
}

CScsiBasePlugIn::Status CScsiBasePlugIn::finish(const std::string& label, std::uint32_t code,
                                                const ScsiCommandRecord& record) {
  const std::uint32_t error = reportScsiError(label, code, record);
  return Status(static_cast<std::uint8_t>(record.scsiStatus), static_cast<ePlugInError>(error));
}

// ---- r and w ------------------------------------------------------------------------------

void CScsiBasePlugIn::transferBlocks(bool write, CDataPtr<unsigned char>& pBuf, std::uint64_t lba,
                                     unsigned int blocks, unsigned int blockSize, unsigned int timeout,
                                     unsigned int dev) {
  const std::shared_ptr<CScsi> target = scsiTargetAt(dev, true);
  if (blocks > 0 && (pBuf.data == nullptr || pBuf.byteSize == 0)) throw PLUGIN_ILLEGAL_PARAMETER;
  if (const std::uint32_t refused = checkBlockRange(10, lba, blocks); refused != 0)
    throw static_cast<ePlugInError>(refused);
  ScsiLbaCommandRecord record = newRecord(timeout);
  const std::span<std::uint8_t> data(pBuf.ptr(), pBuf.data != nullptr ? pBuf.byteSize : 0);
  record.dataBuffer = data;
  record.transferLength =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(pBuf.byteSize, std::uint64_t{blocks} * blockSize));
  record.dataAllocation = pBuf.byteCapacity;
  record.lba = lba;
  record.blockCount = blocks;
  if (write && lbaPatternOn()) stampLbaPattern(data, blocks, target->blockSize(), lba);
  const std::uint32_t code =
      write ? target->write10(record, false, false, false) : target->read10(record, false, false, false);
  if (const std::uint32_t error = reportScsiError(write ? "Write10" : "Read10", code, record); error != 0)
    throw static_cast<ePlugInError>(error);
}

void CScsiBasePlugIn::r(CDataPtr<unsigned char>& pBuf, std::uint64_t lba, unsigned int blocks, unsigned int BlockSize,
                        unsigned int timeout, unsigned int dev) {
  transferBlocks(false, pBuf, lba, blocks, BlockSize, timeout, dev);
}

void CScsiBasePlugIn::w(CDataPtr<unsigned char>& pBuf, std::uint64_t lba, unsigned int blocks, unsigned int BlockSize,
                        unsigned int timeout, unsigned int dev) {
  transferBlocks(true, pBuf, lba, blocks, BlockSize, timeout, dev);
}
