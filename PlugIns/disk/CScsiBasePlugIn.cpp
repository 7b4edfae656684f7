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
using namespace CommandTable;
using namespace scsi;

namespace {

// The id of sbufLen (32), given to that variable as its callback cookie; the other callback
// variables get their own kVar ids in the same place.
constexpr std::uint32_t kSenseCookie = CScsiBasePlugIn::kVarSenseBufferLength;

// The message and plug-in error of each eScsiError a command may answer.
struct ErrorRow {
  std::uint32_t code;
  // Appended directly to the command label, so it brings its own colon and newline. An empty
  // message makes the report print no line and dump the sense data as well.
  const char* message;
  // What the command answers for this code, unless the EHscsi handler, a failed dump, the error
  // threshold or continue-on-error changes it in handleScsiError.
  std::uint32_t plugInError;
};
// A code without a row is reported as ": Unknown error." with PLUGIN_ERROR.
// SCSI_ERROR_NOT_GOOD_STATUS has an empty message because there the sense data tells the reason,
// so CDB and sense are both dumped.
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
  // The entry keeps the address of view_, so a ByteView has to stay where it was built: a copy's
  // entry would still point at the view of the original.
  explicit ByteView(std::span<const std::uint8_t> bytes) {
    // The handler may write through the view; the bytes are the plug-in's buffers.
    view_.attach(const_cast<std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), false);
    entry_.type = kTypeUInt8;
    // Pointer kind with depth 1 over kTypeUInt8 matches the cdb and sense parameters of the EHscsi
    // prototype.
    entry_.kind = kKindPointer;
    entry_.pointerDepth = 1;
    entry_.variable = &view_;
  }
  VariableEntry* entry() { return &entry_; }

 private:
  VarBuffer<unsigned char> view_;
  VariableEntry entry_;
};

// Upper-case hex, padded with zeros to at least `digits` places and not cut when the value needs
// more: hex(0x1A, 4) gives "001A", hex(0x12345, 4) gives "12345". The 16 characters of text hold
// any 32-bit value as long as digits stays below 16.
std::string hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

}  // namespace

// The rows of the SCSI plug-ins, registered after the disk plug-in's: the type
// eScsiError, the constants, the commands, the EHscsi prototype and the nine
// variables.
struct CScsiBasePlugIn::Rows {
  static constexpr TypeTableEntry kTypes[] = {{"eScsiError", kTypeScsiError, kTypeInt32}};
  // The transfer directions and the eScsiError and status codes.
  static constexpr ConstantTableEntry kConstants[] = {
      constant("XFER_NO_DATA", SCSI_DIRECTION_NONE),
      constant("XFER_DATA_IN", SCSI_DIRECTION_IN),
      constant("XFER_DATA_OUT", SCSI_DIRECTION_OUT),
      ZKV_CONSTANTS(SCSI_NO_ERROR, SCSI_ERROR_NOT_SUPPORTED, SCSI_ERROR_DEVICE_NOT_PRESENT,
                    SCSI_ERROR_TARGET_NOT_OPEN, SCSI_ERROR_INVALID_PARAMETER,
                    SCSI_ERROR_DATA_BUFFER_TOO_SMALL, SCSI_ERROR_SENSE_BUFFER_TOO_SMALL,
                    SCSI_ERROR_MEMORY_ALLOCATION_FAILURE, SCSI_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION,
                    SCSI_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE,
                    SCSI_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH, SCSI_ERROR_TARGET_WRITE_PROTECTED,
                    SCSI_ERROR_BROKEN_INTERNAL_STATE, SCSI_ERROR_INDETERMINATE_STATUS,
                    SCSI_ERROR_OPERATION_FAILURE, SCSI_ERROR_NOT_GOOD_STATUS,
                    SCSI_ERROR_NOT_SCSI_DEVICE, SCSI_ERROR_DRIVER_VERSION, SCSI_ERROR_INVALID_NAME,
                    SCSI_FATAL_ERROR, SCSI_TIMEOUT_ERROR),
      ZKV_CONSTANTS(STATUS_GOOD, STATUS_CHECK_CONDITION, STATUS_CONDITION_MET, STATUS_BUSY,
                    STATUS_INTERMEDIATE, STATUS_INTERMEDIATE_CONDITION_MET,
                    STATUS_RESERVATION_CONFLICT, STATUS_TASK_SET_FULL, STATUS_ACA_ACTIVE,
                    STATUS_TASK_ABORTED, STATUS_INVALID_VALUE),
  };

  // One table drives both registration in init and dispatch in execute, so a command added here
  // needs no second entry elsewhere. The parameters of a row stand in the order of its handler's
  // arguments; vtrpin, for one, has mode and err after the device. Variable ids 31 to 39 also
  // occur as command ids (31 is modesense6, 39 is r6), so the two kinds are numbered
  // independently. r and w have no row because they are overrides of disk commands.
  static constexpr auto kTable = table<Plug>(
      Style{.unknownId = PLUGIN_COMMAND_NOT_FOUND, .helpText2 = kEHscsiHelp, .documentation = ""},
      {
          command<&Plug::send>("send", kTypeUInt8,
                               {ptr(kTypeVoid, "pCDB", "cdb"), val(kTypeSizeT, "cdbSize", "cdbLen"),
                                val(kTypeInt32, "dataMode", "XFER_NO_DATA"), kReadBuffer, kBufSize, kTimeout, kDev})
              .id(16)
              .help("Send a command contained in pCDB, returns SCSI status code"),
          command<&Plug::inqy>("inqy", kTypeUInt8,
                               {kByte("vpdCode"), kFalse("enableVpd"), kReadBuffer, kBufSize, kTimeout, kDev})
              .id(22)
              .help("Issue Inquiry, returns SCSI status code"),
          command<&Plug::rdcap10>("rdcap10", kTypeUInt8,
                                  {val(tLBA, "lba", "0"), kFalse("RelAddr"), kFalse("PMI"), kReadBuffer,
                                   val(kTypeSizeT, "bufSize", "8"), kTimeout, kDev})
              .id(46)
              .help("Issue Read Capacity (10), returns SCSI status code"),
          command<&Plug::vtrpout>("vtrpout", kTypeUInt8, {kWriteBuffer, kBufSize, kTimeout, kDev})
              .id(70)
              .help("Send an VTRP packet, returns SCSI status code"),
          command<&Plug::vtrpin>("vtrpin", kTypeUInt8,
                                 {kReadBuffer, kBufSize, kTimeout, kDev, kFalse("mode"), kFalse("err")})
              .id(68)
              .help("Retrieve an VTRP Packet, returns SCSI status code"),
          command<&Plug::r6>("r6", kTypeUInt8, {kReadBuffer, kLba, kBlocks, kTimeout, kDev})
              .id(39)
              .help("Issue Read (6), returns SCSI status code"),
          command<&Plug::r10>("r10", kTypeUInt8,
                              {kFalse("fua"), kFalse("relAddr"), kFalse("disablePageOut"), kReadBuffer, kLba, kBlocks,
                               kTimeout, kDev})
              .id(40)
              .help("Issue Read (10), returns SCSI status code"),
          command<&Plug::r12>("r12", kTypeUInt8, {kReadBuffer, kLba, kBlocks, kTimeout, kDev})
              .id(41)
              .help("Issue Read (12), returns SCSI status code"),
          command<&Plug::rb>("rb", kTypeUInt8,
                             {kByte("mode"), kByte("bufId"), val(kTypeSizeT, "offset", "0"), kReadBuffer, kBufSize,
                              kTimeout, kDev})
              .id(45)
              .help("Issue Read Buffer, returns SCSI status code"),
          command<&Plug::rab>("rab", kTypeUInt8, {kLba, kTimeout, kDev})
              .id(54)
              .help("Issue Reassign Blocks on one block, returns SCSI status code"),
          command<&Plug::rabs>("rabs", kTypeUInt8, {kWriteBuffer, kLba, kBlocks, kTimeout, kDev})
              .id(55)
              .help("Issue Reassign Blocks, returns SCSI status code"),
          command<&Plug::tur>("tur", kTypeUInt8, {kTimeout, kDev})
              .id(79)
              .help("Issue Test Unit Ready, returns SCSI status code"),
          command<&Plug::w6>("w6", kTypeUInt8, {kWriteBuffer, kLba, kBlocks, kTimeout, kDev})
              .id(86)
              .help("Issue Write (6), returns SCSI status code"),
          command<&Plug::w10>("w10", kTypeUInt8, {kWriteBuffer, kLba, kBlocks, kTimeout, kDev})
              .id(87)
              .help("Issue Write (10), returns SCSI status code"),
          command<&Plug::w12>("w12", kTypeUInt8, {kWriteBuffer, kLba, kBlocks, kTimeout, kDev})
              .id(88)
              .help("Issue Write (12), returns SCSI status code"),
          command<&Plug::wb>("wb", kTypeUInt8,
                             {kByte("mode"), kByte("bufId"), val(kTypeSizeT, "offset", "0"), kWriteBuffer, kBufSize,
                              kTimeout, kDev})
              .id(96)
              .help("Issue Write Buffer, returns SCSI status code"),
          command<&Plug::logsense>("logsense", kTypeUInt8,
                                   {kFalse("PPC"), kFalse("SP"), kByte("PageControl"), kByte("PageCode"),
                                    val(kTypeUInt16, "ParamPointer", "0"), kReadBuffer, kBufSize, kTimeout, kDev})
              .id(26)
              .help("Issue Log Sense, returns SCSI status code"),
          command<&Plug::logselect>("logselect", kTypeUInt8,
                                    {kFalse("PCR"), kFalse("SP"), kByte("PageControl"), kByte("ParamLength"),
                                     kWriteBuffer, kBufSize, kTimeout, kDev})
              .id(25)
              .help("Issue Log Select, returns SCSI status code"),
          command<&Plug::modesense6>("modesense6", kTypeUInt8,
                                     {kByte("PageCode"), kByte("AllocationLength", "0xFF"), kByte("SubPageCode"),
                                      kByte("DBD"), kByte("PC_PageControl"), kReadBuffer, kBufSize, kTimeout, kDev})
              .id(31)
              .help("Issue Mode Sense 6, returns SCSI status code"),
          command<&Plug::modeselect6>("modeselect6", kTypeUInt8,
                                      {kByte("ParameterListLen"), kByte("PF"), kByte("SP"), kWriteBuffer, kBufSize,
                                       kTimeout, kDev})
              .id(29)
              .help("Issue Mode Select 6, returns SCSI status code"),
          command<&Plug::modesense10>("modesense10", kTypeUInt8,
                                      {kByte("PageCode"), val(kTypeUInt16, "AllocationLength", "0"),
                                       kByte("SubPageCode"), kByte("DBD"), kByte("LLBAA"), kByte("PC_PageControl"),
                                       kReadBuffer, kBufSize, kTimeout, kDev})
              .id(32)
              .help("Issue Mode Sense 10, returns SCSI status code"),
          command<&Plug::modeselect10>("modeselect10", kTypeUInt8,
                                       {val(kTypeUInt16, "ParameterListLen", "0"), kByte("PF"), kByte("SP"),
                                        kWriteBuffer, kBufSize, kTimeout, kDev})
              .id(30)
              .help("Issue Mode Select 10, returns SCSI status code"),
          handler("EHscsi", {val(tScsiError, "errorCode"), val(kTypeUInt8, "status"), ptr(kTypeUInt8, "cdb"),
                             val(kTypeSizeT, "cdbLen"), ptr(kTypeUInt8, "sense"), val(kTypeSizeT, "senseLen")})
              .help(kEHscsiHelp),
          variable<&Plug::senseBuffer_>("sbuf", kTypeUInt8, kKindBuffer).id(Plug::kVarSenseBuffer),
          variable<&Plug::senseBufferLength_>("sbufLen", kTypeSizeT).id(Plug::kVarSenseBufferLength),
          variable<&Plug::senseLengthReturned_>("rSenseLen", kTypeSizeT).id(Plug::kVarSenseLengthReturned),
          variable<&Plug::cdb_>("cdb", kTypeUInt8, kKindBuffer).id(Plug::kVarCdb),
          variable<&Plug::cdbLength_>("cdbLen", kTypeSizeT).id(Plug::kVarCdbLength),
          variable<&Plug::returnedCdb_>("rcdb", kTypeUInt8, kKindBuffer).id(Plug::kVarReturnedCdb),
          variable<&Plug::returnedCdbAllocation_>("rCdbAlloc", kTypeSizeT).id(Plug::kVarReturnedCdbAllocation),
          variable<&Plug::returnedCdbLength_>("rCdbLen", kTypeSizeT).id(Plug::kVarReturnedCdbLength),
          variable<&Plug::scsiStatus_>("scsiStatus", kTypeUInt8).id(Plug::kVarScsiStatus),
      });
};

// The target list starts as 20 empty weak pointers, which scsiTargetAt refuses like dropped
// targets until init clears them. The sense buffer gets 252 bytes and each CDB buffer 32; init
// later puts the same numbers into the length variables.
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

std::span<const ConstantTableEntry> CScsiBasePlugIn::scsiConstantRows() { return Rows::kConstants; }

bool CScsiBasePlugIn::init(const PlugInInitRecord& record) {
  // Cleared before the base initialises, so that targets appended through appendToDerivedLists
  // during that call would stay in the list.
  scsiTargetList.clear();
  if (!CDiskPlugIn::init(record)) return false;
  // The start values are in place before the variables are registered. The allocation lengths
  // repeat the real buffer sizes, 252 and 32, while the returned lengths and the status are 0
  // because no command has run yet.
  senseBufferLength_.quietSetUInt(kSenseBytes, 0);
  senseLengthReturned_.quietSetUInt(0, 0);
  cdbLength_.quietSetUInt(kCdbBytes, 0);
  returnedCdbAllocation_.quietSetUInt(kCdbBytes, 0);
  returnedCdbLength_.quietSetUInt(0, 0);
  scsiStatus_.quietSetUChar(0, 0);

  // The type is registered ahead of the commands, since the EHscsi prototype among them declares
  // its errorCode with it. When the base fails, none of these registrations take place.
  registerTypes(Rows::kTypes, static_cast<std::uint32_t>(std::size(Rows::kTypes)));
  registerVariables<Rows::kTable>(*this);
  registerCommands<Rows::kTable>(*this);
  registerConstants(Rows::kConstants, static_cast<std::uint32_t>(std::size(Rows::kConstants)));
  return true;
}

// An id with a row in kTable is handled here and does not reach the disk plug-in; any other id
// goes to the base. Both results pass through the same refresh, so a disk command run from here
// also updates the device variables.
ePlugInError CScsiBasePlugIn::execute(const PlugInCallRecord& record) {
  ePlugInError result = hasRow<Rows::kTable>(record.commandId) ? dispatch<Rows::kTable>(*this, record)
                            : CDiskPlugIn::execute(record);
  return refreshAfterCommand(result, kFullRefresh);
}

// ---- lists ----------------------------------------------------------------------------

void CScsiBasePlugIn::clearDerivedLists(std::size_t room) {
  // reserve only sets capacity aside: the size stays 0, so the range check in scsiTargetAt counts
  // just the targets appended afterwards.
  scsiTargetList.clear();
  scsiTargetList.reserve(room);
}

void CScsiBasePlugIn::appendToDerivedLists(const std::shared_ptr<CTarget>& target) {
  // A target that is not a CScsi casts to null and is still appended, which keeps the indexes in
  // step with the disk plug-in's list. Skipping it would shift every later device number; instead
  // scsiTargetAt refuses that one index.
  scsiTargetList.push_back(std::dynamic_pointer_cast<CScsi>(target));
}

std::uint64_t CScsiBasePlugIn::maxLbaOf(const CTarget& target) const {
  // A maximum of 0x123456789 is shown as 0xFFFFFFFF, while smaller values pass unchanged. This
  // limits what is displayed and does not change the target.
  return std::min<std::uint64_t>(target.maxLba(), 0xFFFFFFFFull);
}

// The returned shared pointer keeps the target alive for the whole command, even if the list is
// rebuilt meanwhile. Three cases are refused: an index past the end, a target already dropped, and
// an entry that was not a SCSI target. Only the first prints a text, and only with `report` set.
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
  // These three variables are set before the success test, so a script can read the status and
  // lengths of good commands too. Only the low byte of the status is kept.
  scsiStatus_.quietSetUChar(static_cast<std::uint8_t>(record.scsiStatus), 0);
  returnedCdbLength_.quietSetUInt(record.cdbBytesCopied, 0);
  senseLengthReturned_.quietSetUInt(record.senseLength, 0);
  if (code == SCSI_NO_ERROR) return PLUGIN_NO_ERROR;
  // The answer for a code that kErrorRows does not list.
  std::string text = label + ": Unknown error.\n";
  std::uint32_t plugInError = PLUGIN_ERROR;
  for (const ErrorRow& row : kErrorRows) {
    if (row.code != code) continue;
    // An empty message drops the label too, because handleScsiError takes an empty text as the
    // request for the full CDB and sense dump. The scan runs on after a match, so each code should
    // have one row: with two, the later would win.
    text = *row.message != '\0' ? label + row.message : std::string();
    plugInError = row.plugInError;
  }
  return handleScsiError(record, code, plugInError, text);
}

std::uint32_t CScsiBasePlugIn::handleScsiError(const ScsiCommandRecord& record, std::uint32_t code,
                                               std::uint32_t plugInError, const std::string& text) {
  // Decides the whole course of the report. Below the threshold EHscsi is not called, the failure
  // is printed and dumped, and the answer becomes PLUGIN_NO_ERROR; once it is reached, the
  // script's handler is asked first and the error can get through.
  const bool escalate = errorThresholdReached();
  std::uint32_t result = plugInError;
  bool handled = false;
  if (escalate) {
    // The reported counts are held to the buffers, since span::first with a count beyond the size
    // is undefined. A senseLength of 300 over a 252-byte buffer hands 252 bytes to the handler,
    // and senseLen says 252 as well.
    const auto cdbBytes = record.cdbCopyOut.first(std::min<std::size_t>(record.cdbBytesCopied, record.cdbCopyOut.size()));
    const auto senseBytes = record.senseBuffer.first(std::min<std::size_t>(record.senseLength, record.senseBuffer.size()));
    // Both views are named locals because the arguments below carry pointers to their entries,
    // which have to stay valid until callScriptFunction returns.
    ByteView cdbView(cdbBytes);
    ByteView senseView(senseBytes);
    // The order is that of the EHscsi prototype: errorCode, status, cdb, cdbLen, sense, senseLen.
    std::deque<ScriptArgument> arguments{
        ScriptArgument::fromInteger(kTypeCInt, code),
        ScriptArgument::fromInteger(kTypeUInt8, record.scsiStatus & 0xFFu),
        ScriptArgument::reference(cdbView.entry(), 0),
        ScriptArgument::fromInteger(kTypeSizeT, cdbBytes.size()),
        ScriptArgument::reference(senseView.entry(), 0),
        ScriptArgument::fromInteger(kTypeSizeT, senseBytes.size()),
    };
    // Preset so that a handler that leaves no decision counts as the default action. If the call
    // itself fails, ehCode is not looked at and the normal printing follows.
    std::uint32_t ehCode = DEFAULT_ACTION;
    if (callScriptFunction("EHscsi", arguments, ehCode) == PLUGIN_NO_ERROR) {
      // Both answers settle the failure silently: no text, no dump and PLUGIN_NO_ERROR.
      // ABORT_SCRIPT is silent as well but answers PLUGIN_SCRIPT_ABORTED. Any other value,
      // DEFAULT_ACTION included, leaves `handled` false and the error is printed as usual.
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
    // A failure with its own text is followed by the CDB alone; the sense buffer is dumped only
    // for the empty text, that is for a status other than good.
    if (text.empty()) {
      dump = printCdbAndSense(record);
    } else {
      sessionText(text, true);
      dump = printCdb(record);
    }
    // A dump that had nothing to show replaces the row's error: with cdbBytesCopied 0, printCdb
    // answers PLUGIN_ILLEGAL_PARAMETER and that becomes the result.
    if (dump != 0) result = dump;
  }
  // These two lines come last so that they override everything above. Continue-on-error is the
  // stronger one: it turns even the PLUGIN_SCRIPT_ABORTED chosen by a handler into
  // PLUGIN_NO_ERROR.
  if (!escalate) result = PLUGIN_NO_ERROR;
  if (continueOnError() != 0) return PLUGIN_NO_ERROR;
  return result;
}

std::uint32_t CScsiBasePlugIn::printCdbAndSense(const ScsiCommandRecord& record) {
  // Both dumps run before either result is examined, so an empty CDB does not suppress the sense
  // data. If both fail, the CDB's error is the one answered.
  const std::uint32_t cdb = printCdb(record);
  const std::uint32_t sense = printSense(record);
  return cdb != 0 ? cdb : sense;
}

std::uint32_t CScsiBasePlugIn::printSense(const ScsiCommandRecord& record) {
  // The heading is printed even when no sense bytes came back; hexDump then adds nothing and its
  // error is returned.
  sessionText("Sense Buffer:\n", true);
  return hexDump(record.senseBuffer.data(),
                 static_cast<std::uint32_t>(std::min<std::size_t>(record.senseLength, record.senseBuffer.size())));
}

std::uint32_t CScsiBasePlugIn::printCdb(const ScsiCommandRecord& record) {
  sessionText("CDB:\n", true);
  return hexDump(record.cdbCopyOut.data(),
                 static_cast<std::uint32_t>(std::min<std::size_t>(record.cdbBytesCopied, record.cdbCopyOut.size())));
}

// Sixteen bytes to a line, each line led by its offset in hex. For 18 bytes the first line starts
// with 0000 and holds 16 values, the second starts with 0010 and holds two. A null pointer or zero
// length prints nothing.
std::uint32_t CScsiBasePlugIn::hexDump(const std::uint8_t* data, std::uint32_t length) {
  if (data == nullptr || length == 0) return PLUGIN_ILLEGAL_PARAMETER;
  std::string text;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (i % 16 == 0) text += hex(i, 4);
    text += ' ';
    text += hex(data[i], 2);
    if (i % 16 == 15) text += "\n";
  }
  // Closes a partly filled last line. A length such as 32 has had its newline from the loop
  // already, and a second one would leave a blank line.
  if (length % 16 != 0) text += "\n";
  // The dump goes out as one text, not line by line.
  sessionText(text, true);
  return PLUGIN_NO_ERROR;
}

// ---- common parameters -------------------------------------------------------------------

ScsiLbaCommandRecord CScsiBasePlugIn::newRecord(std::uint32_t timeout) {
  ScsiLbaCommandRecord record;
  // The record writes straight into the plug-in's own buffers, the ones scripts see as rcdb and
  // sbuf. Each new command therefore reuses them, and a script has to read the bytes of one
  // command before it sends the next.
  record.cdbCopyOut = std::span<std::uint8_t>(static_cast<std::uint8_t*>(returnedCdb_.elementAddress(0)),
                                              returnedCdb_.bytesFromIndex(0));
  // The allocations come from the constants that sized the buffers, not from the script variables
  // rCdbAlloc and sbufLen, so they agree with the memory behind the spans.
  record.cdbCopyOutAllocation = kCdbBytes;
  record.senseBuffer = std::span<std::uint8_t>(static_cast<std::uint8_t*>(senseBuffer_.elementAddress(0)),
                                               senseBuffer_.bytesFromIndex(0));
  record.senseAllocation = kSenseBytes;
  record.scsiStatus = 0;
  record.timeoutSeconds = timeout;
  return record;
}

// Turns the exception of scsiTargetAt into a code in the call, so the remaining parameters are
// still examined. On failure call.target stays null, so a caller has to check the code before
// using it. The lookup is told not to report because this method prints its own text.
void CScsiBasePlugIn::takeDevice(Call& call, std::uint32_t dev) {
  try {
    call.target = scsiTargetAt(dev, false);
  } catch (ePlugInError) {
    sessionText("dev out of range!\n", true);
    // The first fault is the one answered; a later one does not replace it.
    if (call.code == 0) call.code = PLUGIN_ILLEGAL_PARAMETER;
  }
}

// Tells three cases apart: no variable behind the argument, a variable smaller than `wanted`, and
// success. A buffer of exactly `wanted` bytes passes; 4096 wanted from 512 gives VARIANT_BOUNDARY.
// On success the span covers the whole variable, not just the wanted part, so the transfer length
// must come from the record.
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
  // A named variable without memory gives a null, empty span and no stack error. The callers
  // recognise this by testing data() for null together with stackError.
  return std::span<std::uint8_t>(bytes.data, bytes.data != nullptr ? bytes.size : 0);
}

// Collects everything a block command needs without throwing for a bad device or buffer; the fault
// is left in `code`. The order matters: the device comes first because its block size decides how
// large the buffer must be.
CScsiBasePlugIn::Call CScsiBasePlugIn::blockParameters(const Ref& buffer, std::uint64_t lba, std::uint32_t blocks,
                                                       std::uint32_t timeout, std::uint32_t dev) {
  Call call;
  call.record = newRecord(timeout);
  takeDevice(call, dev);
  call.record.lba = lba;
  call.record.blockCount = blocks;
  // Without a target, 512 stands in so that the buffer can still be measured; the call already
  // carries the device fault by then.
  const std::uint64_t blockSize = call.target ? call.target->blockSize() : 512;
  // In 64 bits: a block count times a block size never wraps to a small length.
  const std::uint64_t bytes = blockSize * blocks;
  // Only the record's 32-bit length is limited; takeBuffer below compares the full product. For
  // 0x1000000 blocks of 512 bytes the product is 0x200000000, so the length becomes 0xFFFFFFFF but
  // the buffer is still measured against 8 GiB.
  const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::uint32_t>::max()));
  call.record.transferLength = call.record.dataAllocation = length;
  std::uint32_t stackError = 0;
  call.record.dataBuffer = takeBuffer(buffer, bytes, stackError);
  // With zero blocks a missing buffer is accepted, as no data moves. Otherwise a nonzero
  // stackError means takeBuffer refused the argument and is translated by mapVMError; zero means
  // the variable exists but has no memory.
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

// For commands that move no data: the data buffer, transfer length and block count stay as
// newRecord left them, and the device is the only parameter that can set `code`.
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
  // The length is the script's own byte count, so unlike blockParameters no block size is
  // involved. With bufSize 0, a missing or unnamed buffer is no fault.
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

// Only the first limit broken is reported. The check concerns the widths of the CDB fields;
// whether the blocks lie within the device is not examined here.
std::uint32_t CScsiBasePlugIn::checkBlockRange(std::uint32_t cdbLength, std::uint64_t lba, std::uint32_t blocks) {
  switch (cdbLength) {
    case 6:
      // The largest address accepted is 0x1FFFFF.
      if (lba >= (1ull << 21)) return refuse("LBA exceeds 21 bit limit!\n");
      // 256 is allowed although the field has one byte, because in the 6-byte READ and WRITE a
      // transfer length of 0 stands for 256 blocks.
      if (blocks > 256) return refuse("Block count exceeds 256 block limit!\n");
      return 0;
    case 10:
      if (lba > 0xFFFFFFFFull) return refuse("LBA exceeds 32 bit limit!\n");
      // The 10-byte CDB has a 16-bit count: 65535 blocks pass, 65536 are refused.
      if (blocks > 0xFFFF) return refuse("Block count exceeds 16 bit limit!\n");
      return 0;
    // The 12-byte form carries a 32-bit count, which `blocks` cannot exceed, so only the address
    // needs a test.
    default:
      if (lba > 0xFFFFFFFFull) return refuse("LBA exceeds 32 bit limit!\n");
      return 0;
  }
}

// Answers two things at once: the raw status byte for the script and the plug-in error for the
// framework. They can differ: a check condition below the error threshold gives status 02h
// together with PLUGIN_NO_ERROR.
CScsiBasePlugIn::Status CScsiBasePlugIn::finish(const std::string& label, std::uint32_t code,
                                                const ScsiCommandRecord& record) {
  const std::uint32_t error = reportScsiError(label, code, record);
  return Status(static_cast<std::uint8_t>(record.scsiStatus), static_cast<ePlugInError>(error));
}

// ---- r and w ------------------------------------------------------------------------------

void CScsiBasePlugIn::transferBlocks(bool write, CDataPtr<unsigned char>& pBuf, std::uint64_t lba,
                                     unsigned int blocks, unsigned int blockSize, unsigned int timeout,
                                     unsigned int dev) {
  // Unlike the SCSI commands, r and w have no status to return, so every refusal here leaves as a
  // thrown ePlugInError.
  const std::shared_ptr<CScsi> target = scsiTargetAt(dev, true);
  // Zero blocks may come with an empty buffer; any other count needs memory with at least one byte
  // in it. This and the range check stand before the record is built, so a refused call leaves the
  // status variables untouched.
  if (blocks > 0 && (pBuf.data == nullptr || pBuf.byteSize == 0)) throw PLUGIN_ILLEGAL_PARAMETER;
  if (const std::uint32_t refused = checkBlockRange(10, lba, blocks); refused != 0)
    throw static_cast<ePlugInError>(refused);
  ScsiLbaCommandRecord record = newRecord(timeout);
  const std::span<std::uint8_t> data(pBuf.ptr(), pBuf.data != nullptr ? pBuf.byteSize : 0);
  record.dataBuffer = data;
  // The product is formed in 64 bits so that it cannot wrap before the comparison. With 8 blocks
  // of 512 bytes and an 8192-byte buffer, 4096 bytes are transferred.
  record.transferLength =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(pBuf.byteSize, std::uint64_t{blocks} * blockSize));
  record.dataAllocation = pBuf.byteCapacity;
  record.lba = lba;
  record.blockCount = blocks;
  // Stamped after all checks, so a refused write leaves the data alone, and before write10, so the
  // pattern is part of what is sent. The spacing follows the block size of the target, not the
  // BlockSize argument.
  if (write && lbaPatternOn()) stampLbaPattern(data, blocks, target->blockSize(), lba);
  const std::uint32_t code =
      write ? target->write10(record, false, false, false) : target->read10(record, false, false, false);
  // reportScsiError also answers 0 for failures below the threshold or with continue-on-error set.
  // r and w then return normally, and a script learns of the failure from scsiStatus or the
  // printed dump.
  if (const std::uint32_t error = reportScsiError(write ? "Write10" : "Read10", code, record); error != 0)
    throw static_cast<ePlugInError>(error);
}

// BlockSize serves only to work out the transfer length; the CDB itself counts in blocks.
void CScsiBasePlugIn::r(CDataPtr<unsigned char>& pBuf, std::uint64_t lba, unsigned int blocks, unsigned int BlockSize,
                        unsigned int timeout, unsigned int dev) {
  transferBlocks(false, pBuf, lba, blocks, BlockSize, timeout, dev);
}

// Same path as r, with the LBA pattern stamped into the caller's buffer when that option is on.
void CScsiBasePlugIn::w(CDataPtr<unsigned char>& pBuf, std::uint64_t lba, unsigned int blocks, unsigned int BlockSize,
                        unsigned int timeout, unsigned int dev) {
  transferBlocks(true, pBuf, lba, blocks, BlockSize, timeout, dev);
}
