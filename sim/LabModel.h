// What a lab file describes, after it was read and checked: every value is in
// range and every default filled in, so the simulation never checks again.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class AdapterKind { Scsi, Lsi, Ata, Native, Tarnwell, Tester, Usb };
// The chip of a drive behind a USB or 1394 bridge; its value is the bridge type.
enum class BridgeChip : std::uint8_t { None = 0, OxfordSat = 1, Cypress = 2, Nec = 3, Tusb6250_35 = 4, Tusb6250_36 = 5 };
enum class DriveType { Scsi, Ata };
enum class DriveAttach { Disk, RawCdb };
enum class TesterBus { Parallel, Sas, Fc };
enum class NativeTransfer { Parallel, Sata };
enum class FaultKind { MediumError, Timeout, Slow, Hang, Busy, CheckCondition, NotReady, AtaError, TesterStatus, DriverStatus, NoAnswer, HostError };
enum class MediumAccess { Read, Write, ReadWrite };

struct LabFault {
  FaultKind kind = FaultKind::Timeout;
  std::optional<std::uint64_t> lba;  // none: every command, with or without an LBA
  std::uint64_t blocks = 1;
  MediumAccess on = MediumAccess::Read;
  std::vector<std::uint8_t> opcodes;  // empty: every command
  std::optional<std::uint64_t> count; // none: unlimited
  std::uint32_t seconds = 0;          // slow, hang
  std::optional<std::uint8_t> senseKey, asc, ascq;  // SCSI drives
  std::optional<std::uint8_t> status, error;        // ATA drives
  std::uint32_t value = 0;            // tester_status, driver_status
  std::uint8_t hostStatus = 0x07;     // host_error: what the SCSI pass-through transport reports
  bool accepted = false;              // ata_error on WRITE LOG EXT: the diagnostic engine takes the request
  bool atSubmit = false;              // tester_status: refused as it is handed over
};

// The transfer parameters a parallel tester reports for a drive's target.
struct LabTransferParameters {
  std::uint8_t offset = 127;
  std::uint8_t period = 8;
  std::uint8_t width = 2;
  std::uint8_t options = 0x47;
};

// The maker's VPD page C3h; a behaviour code above 15 makes a platform drive.
struct LabVpdC3 {
  std::uint8_t behaviorCode = 0;
  std::uint16_t customer = 0;
  std::string modelName;             // the product unless given
  std::uint32_t length = 160;        // 160 on a platform drive, 96 on another
  std::map<std::uint32_t, std::uint8_t> bytes;  // offset -> byte, set last
  bool platform() const { return behaviorCode > 15; }
};

// What a request matching a diagnostic-engine fault gets instead of its own reply:
// a protocol failure, a success reply with a bad header, or a test-service failure.
enum class VtrpFaultReply {
  UnsupportedCtrl, NotReady, InvalidService, IncompletePacket, BaudAccepted, BaudRejected, NoBaudChange,
  ShortLength,  // bytes 4-7 say 15
  BadType,      // byte 8 'x'
  TestService,  // sense key, ASC, ASCQ, FRU
};

struct LabVtrpFault {
  std::optional<std::uint16_t> fcode;   // none: any function
  std::optional<std::uint8_t> byte12;   // none: any payload byte 12
  VtrpFaultReply reply = VtrpFaultReply::NotReady;
  std::uint8_t senseKey = 0, asc = 0, ascq = 0, fru = 0;
  std::optional<std::uint64_t> count;   // none: unlimited
};

// The maker's diagnostic engine of a drive, with every default filled in.
struct LabDiagnostic {
  bool locked = false;
  std::map<std::uint32_t, std::vector<std::uint8_t>> memory;       // area -> bytes
  std::map<std::uint32_t, std::vector<std::uint8_t>> tables;       // table -> bytes
  std::map<std::uint32_t, std::vector<std::uint8_t>> systemFiles;  // file -> whole blocks
  std::vector<std::uint8_t> servoReply;                            // 70 bytes
  std::map<std::uint32_t, std::uint16_t> servoRam;                 // address -> word
  std::map<std::uint32_t, std::uint32_t> servoSymbols;             // symbol -> address
  std::vector<std::uint8_t> driveLimits;                           // 76 bytes
  std::vector<std::uint8_t> driveInfo;
  std::map<std::uint32_t, std::uint16_t> readChannel;              // bank x 256 + address -> value
  std::filesystem::path dravol;                                    // empty: an empty blob
  std::vector<std::uint8_t> smartData;                             // 1-512 bytes
  std::array<std::uint32_t, 9> smartSizes{512, 64, 32768, 256, 16, 4096, 0, 0, 0};
  std::vector<std::uint8_t> smartThresholds;                       // 228 bytes
  bool smartThresholdsWritable = true;
  std::uint32_t coldResetSeconds = 8;                              // not-ready time of a cold reset
  std::vector<LabVtrpFault> vtrpFaults;
};

struct LabAtaModes {
  std::uint32_t maxPio = 4;
  std::optional<std::uint32_t> maxMwdma = 2;
  std::optional<std::uint32_t> maxUdma = 6;
  std::optional<std::uint32_t> udma = 6;  // the selected Ultra DMA mode
  std::uint32_t queueDepth = 32;          // 0: no NCQ
};

// A sense: key, ASC, ASCQ.
using LabSense = std::array<std::uint8_t, 3>;

// A log page a scsi drive has besides (or in place of) its built ones.
struct LabLogParameter {
  std::uint16_t code = 0;
  std::uint8_t control = 0;
  std::vector<std::uint8_t> value, threshold, defaultValue, defaultThreshold;  // all of one length
};
struct LabLogPage {
  std::uint8_t page = 0;
  bool hidden = false;  // listed and answered only once unlocked
  std::vector<LabLogParameter> parameters;
};

// A mode page: the bytes after its header (2 bytes, 4 with a subpage).
struct LabModePage {
  std::uint8_t page = 0, subpage = 0;
  std::vector<std::uint8_t> current, changeable, defaults, saved;  // all of one length
  bool savable = true;
};

// Physical addresses: cylinder = LBA / (heads x sectors per track), head = (LBA /
// sectors per track) mod heads, sector = LBA mod sectors per track.
struct LabGeometry {
  std::uint32_t heads = 4;
  std::uint32_t sectorsPerTrack = 1000;
  std::uint32_t wedgesPerTrack = 256;
  // The LBAs whose translation carries ALTSEC, ALTTRK or RAREA.
  std::vector<std::uint64_t> altSectorLbas, altTrackLbas, reservedLbas;
  // RECEIVE DIAGNOSTIC RESULTS of a translation: the bytes returned and the page
  // length they carry.
  std::uint32_t translateReplyBytes = 14;
  std::uint16_t translateReplyLength = 10;
};

// How a scsi drive takes a microcode download.
struct LabFirmware {
  std::optional<std::uint32_t> imageBytes;  // none: complete at the first command after the chunks
  std::optional<std::string> revisionAfter;
  std::uint32_t restartSeconds = 10;
  bool reject = false;
};

struct LabSelfTest {
  std::uint32_t shortSeconds = 1, extendedSeconds = 5;
  std::optional<std::uint8_t> result;  // none: 0, or 7 for an ata drive with smart_failing
  std::optional<std::uint64_t> failingLba;
};

// Background medium scan: the scan status while a scan runs, how long after
// EN_BMS is set it starts, the scan counters, the medium scan entries (by code)
// and the refresh counter.
struct LabBmsEntry {
  std::uint16_t code = 1;
  std::uint32_t lba = 0, minutes = 0, cylinder = 0;
  std::uint8_t senseKey = 0, asc = 0, ascq = 0, fru = 0, reassign = 0, head = 0;
  std::uint16_t sector = 0;
};
struct LabBmsRefresh {
  std::uint32_t lastScrub = 0;
  std::vector<std::uint32_t> heads;
};
struct LabBms {
  std::uint8_t status = 1;
  std::uint32_t startSeconds = 0;
  std::uint16_t scans = 0, progress = 0;
  std::vector<LabBmsEntry> entries;
  std::optional<LabBmsRefresh> refresh;
};
// Idle read after write: its error entries and nine statistics.
struct LabIrawError {
  std::uint32_t timeStamp = 0, startLba = 0, lba = 0, sense = 0;
  std::uint16_t sectors = 0;
  std::uint8_t action = 0, temperature = 0;
};
struct LabIraw {
  std::vector<LabIrawError> errors;
  std::array<std::uint32_t, 9> statistics{};
};

// Remanufacturing (diagnostic page 90h): the heads depopped at start, how long a
// remanufacturing runs, how it ends (ASC/ASCQ), the FRU code, whether a depop
// destroys the user data.
enum class RemanResult { Complete, Failed, Download };
struct LabReman {
  std::uint8_t depopped = 0;
  std::uint32_t seconds = 120;
  RemanResult result = RemanResult::Complete;
  std::uint8_t fru = 0;
  bool dataLost = true;
};

struct LabSmartAttribute {
  std::uint8_t id = 0, current = 100, worst = 100, threshold = 0;
  std::optional<std::uint64_t> raw;  // none: 0; for id 9 power_on_minutes / 60, for 194 temperature
  std::uint16_t flags = 0x0003;
};
enum class LogAccess { Smart, Gpl, Both };
struct LabSmartLog {
  std::uint8_t address = 0;
  std::uint32_t pages = 1;
  LogAccess access = LogAccess::Both;
  std::uint8_t fill = 0;
};
struct LabSmart {
  std::optional<std::vector<LabSmartAttribute>> attributes;  // none: the five built ones
  std::vector<LabSmartLog> logs;
};

struct LabDrive {
  DriveType type = DriveType::Scsi;
  std::uint32_t number = 0;  // the drive's position in the file, from 1
  std::string key;           // unique in the lab: "<adapter key>/<address>"
  std::uint32_t channel = 0, target = 0, lun = 0;
  DriveAttach attach = DriveAttach::Disk;
  std::string vendor;        // SCSI drives
  std::string product, revision, serial;
  std::uint64_t blocks = 0;
  std::uint32_t blockSize = 512;
  std::uint32_t eccBytes = 4;  // check bytes of a long block (the reader's default for ata drives: 8)
  bool inUse = false;
  std::filesystem::path backing;  // the resolved file, empty for a sparse medium
  bool present = true;            // tester and native drives
  std::string name;               // tester drives: the name the tester reports
  LabAtaModes modes;              // ATA drives
  std::string fullFwVersion;      // ATA drives
  BridgeChip bridge = BridgeChip::OxfordSat;  // drives of usb adapters
  bool smartFailing = false;      // a failure is predicted (ATA: a threshold exceeded)
  std::uint8_t temperature = 34;  // 36 for ATA drives
  std::uint32_t powerOnMinutes = 74040;
  std::uint32_t spinUpSeconds = 0;
  std::vector<std::uint8_t> flashCode;  // what the fault LED blinks while powered; empty: dark
  LabSelfTest selfTest;
  std::optional<LabDiagnostic> diagnostic;  // the maker's engine
  // SCSI drives.
  std::uint8_t smartReportAfter = 0;  // REQUEST SENSE commands without the MRIE-6 report first
  LabSense smartTripSense{1, 0x5D, 0};
  std::vector<LabLogPage> logPages;
  std::vector<LabModePage> modePages;
  bool modeBlockDescriptor = true;  // MODE SENSE with DBD 0 returns one ("short"), or none
  std::map<std::uint8_t, std::vector<std::uint8_t>> vpdPages;  // the bytes after each page's header
  std::optional<std::uint32_t> formatSeconds;  // none: by the medium's size
  std::optional<LabSense> formatCorrupt;       // the sense while the medium format is corrupted
  std::vector<std::uint64_t> primaryDefects, grownDefects;
  LabGeometry geometry;
  LabFirmware firmware;
  bool stopped = false;
  std::optional<LabVpdC3> vpdC3;
  std::optional<LabBms> bms;
  std::optional<LabIraw> iraw;
  std::optional<LabReman> reman;
  // ATA drives.
  LabSmart smart;
  // Tester drives: how long each command takes before its completion is due, the
  // completion status of the commands a target reset ends, and the transfer
  // parameters when the file gives them.
  std::uint32_t latencyMs = 0;
  std::uint32_t resetStatus = 2;
  std::optional<LabTransferParameters> ppr;
  std::vector<LabFault> faults;
};

// How a native channel completes its queued (NCQ) commands: each answer comes
// `latencyMs` after the command on the I/O clock; "reverse" also holds it while a
// command queued after it on the channel has not completed.
enum class QueuedOrder { Fifo, Reverse };

// A native adapter's or channel's driver functions that fail, by function name,
// with the driver status they complete with.
using LabDriverFaults = std::map<std::string, std::uint32_t>;

struct LabChannel {
  std::string name;                              // ATA controllers
  std::optional<std::uint32_t> queueDepth = 31;  // native adapters; none: cannot tell
  std::uint32_t maxPio = 4;
  std::optional<std::uint32_t> maxMwdma = 2, maxUdma = 6;
  std::vector<LabDrive> drives;
  // Native channels: the registers a reset reads back (the ATA device signature
  // by default), queued completions, failing driver functions.
  std::array<std::uint8_t, 16> resetRegisters{0x50, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::uint32_t queuedLatencyMs = 0;
  QueuedOrder queuedOrder = QueuedOrder::Fifo;
  LabDriverFaults driverFaults;
};

// An answer a Tarnwell adapter's driver gives in place of the normal one, for one
// exchange each time it fires.
enum class ExchangeFaultKind {
  Refused,         // the first status packet refuses the command: `status`, next phase 1, no data
  NoData,          // the command ends without data: status 81h, next phase 80h, no data
  FailingCall,     // the control call of phase `phase` fails
  OversizedCount,  // the last status packet claims `value` data bytes (more than a packet holds)
  Endless,         // the driver keeps asking for continuation phases
};

struct LabExchangeFault {
  ExchangeFaultKind kind = ExchangeFaultKind::Refused;
  std::uint8_t status = 0xA1;          // Refused: A1h or A2h
  std::uint32_t phase = 0;             // FailingCall: 0-3
  std::uint8_t value = 255;            // OversizedCount: 28-255
  std::optional<std::uint64_t> count;  // none: unlimited
};

// A reply an LSI adapter's firmware gives to a SCSI I/O pass-through request in
// place of running it.
struct LabMpiFault {
  std::uint16_t iocStatus = 0;
  std::uint8_t scsiStatus = 0;
  std::uint8_t scsiState = 0;
  std::uint32_t transferCount = 0;
  std::vector<std::uint8_t> opcodes;   // empty: every command
  std::optional<std::uint64_t> count;  // none: unlimited
};

struct LabVolume {
  std::vector<LabDrive> disks;
};

struct LabAdapter {
  AdapterKind kind = AdapterKind::Scsi;
  std::uint32_t index = 0;  // position in "adapters"
  std::string key;          // unique in the lab: "<name>@<pci>"; a usb adapter's "usb/<A>"
  std::string pci;          // lower-case hex
  std::string name;
  std::string driver;
  std::vector<LabDrive> drives;
  std::vector<LabVolume> volumes;    // lsi
  std::vector<LabMpiFault> mpiFaults;            // lsi
  std::vector<LabExchangeFault> exchangeFaults;  // tarnwell
  std::vector<LabChannel> channels;  // ata, native
  DriveType nativeBus = DriveType::Ata;
  NativeTransfer transfer = NativeTransfer::Sata;
  std::uint32_t sataSpeed = 300;
  std::uint32_t maxPio = 4;
  std::optional<std::uint32_t> maxMwdma = 2, maxUdma = 6;
  std::uint32_t priorityMajor = 0, priorityMinor = 0;
  std::uint32_t ioBlockVersion = 53;
  LabDriverFaults driverFaults;  // native adapters
  TesterBus testerBus = TesterBus::Sas;
  std::uint32_t pathId = 0;
  std::string usbInterface = "USB";  // usb adapters: "USB" or "1394"
};

// One physical buffer of the tester library, at its offset in the library's arena.
struct LabTesterBuffer {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct LabTesterLibrary {
  std::string version = "4.1.0.1";
  bool lpLibrary = true;   // BexilLP.DLL with its BexilExec
  bool lsiLibrary = true;  // BexilLSI.DLL with its BexilExec
  std::vector<std::string> failing;  // "init", "adapter_list", "device_list", "refresh"
  std::uint64_t bufferBytes = 16777216;
  // In the order the library hands them out; by default one of bufferBytes (none for 0).
  std::vector<LabTesterBuffer> buffers;
};

// The USB test fixture: one simulated USB device per bin, each with its drive.
enum class FixtureFaultKind { ShortCsw, Stall, NotReady, IdentityGarbled };

struct LabFixtureFault {
  std::uint32_t bin = 0;
  FixtureFaultKind kind = FixtureFaultKind::Stall;
  std::optional<std::uint64_t> count;  // none: unlimited
};

struct LabFixtureBin {
  std::uint32_t bin = 0;
  LabDrive drive;  // an ATA drive; its key "usb_fixture/<bin>"
  std::string model, serial, firmware;  // what the identity request answers
};

struct LabUsbFixture {
  std::vector<LabFixtureBin> bins;  // in the file's order
  std::vector<LabFixtureFault> faults;
};

// The read-channel tester on a COM port.
enum class ChannelTesterFaultKind { NoEcho, WrongEcho, Silent };

struct LabChannelTesterFault {
  ChannelTesterFaultKind kind = ChannelTesterFaultKind::NoEcho;
  std::uint64_t after = 0;             // bytes received before it first fires
  std::optional<std::uint64_t> count;  // bytes it fires on; none: unlimited
};

struct LabChannelTester {
  std::uint32_t com = 1;
  std::uint8_t majorRev = 1, minorRev = 7;
  std::array<std::uint8_t, 0x21> registers{};         // the write registers 00h-20h
  std::map<std::uint32_t, std::uint16_t> channelRegisters;  // address 0-127; absent: 0
  std::vector<LabChannelTesterFault> faults;
};

// The GPIB instruments on board 0.
struct LabGpibDevice {
  std::uint32_t pad = 0, sad = 0;
  std::map<std::string, std::string> replies;  // query text -> reply text
  std::optional<std::string> defaultReply;
  bool silent = false;
};

// An NI-488.2 call that ends with ERR and `iberr` for the device at `pad`.
struct LabGpibFailing {
  std::uint32_t pad = 0;
  std::string call;
  int iberr = 0;
  std::optional<std::uint64_t> count;  // none: unlimited
};

struct LabGpib {
  std::vector<LabGpibDevice> devices;
  std::vector<LabGpibFailing> failing;
};

// A wired line of an instrument (Wiring): a drive's power or LED, or an output
// that is only recorded.
enum class LineSignal { Power, LedActive, LedFault, Start1, Start2, Address };

struct LabLine {
  std::string driveSerial;
  LineSignal signal = LineSignal::Power;
  std::uint32_t onLevel = 0;  // the level that means power on or LED lit
};

// An NI-DAQmx call that fails with `status`, on one port or all.
struct LabDaqFailing {
  std::string call;
  std::optional<std::uint32_t> port;  // none: every port
  std::int32_t status = -200220;
  std::optional<std::uint64_t> count;  // none: unlimited
};

// The digital I/O card "Dev1".
struct LabDaq {
  std::string device = "Dev1";
  std::map<std::pair<std::uint32_t, std::uint32_t>, LabLine> lines;  // {port, bit}
  std::uint32_t readUs = 100;  // simulated time one port read costs
  std::vector<LabDaqFailing> failing;
  std::string extendedError = "Simulated NI-DAQmx error";
};

// A LabJack U3 or UE9 device.
struct LabLabJackDevice {
  std::uint32_t type = 3;
  std::int64_t serial = 0;  // the reader's default: 320000001 + position
  std::uint32_t localId = 1;
  double firmware = 1.46, hardware = 1.30;
  std::map<std::uint32_t, double> ain;      // channel -> volts
  std::map<std::uint32_t, LabLine> lines;   // channel 0-19 (FIO0-7, EIO0-7, CIO0-3)
};

struct LabLabJack {
  std::vector<LabLabJackDevice> devices;
  double driverVersion = 3.15;
};

// A bin of the Tavernock drive-bay controller.
struct LabBayBin {
  std::uint32_t bin = 0;
  std::optional<std::string> driveSerial;  // power-wired with on level 1
};

struct LabBayController {
  std::vector<LabBayBin> bins;
  std::vector<std::string> missing;  // entry points the library lacks
};

struct LabModel {
  std::string file;              // as the environment named it
  std::filesystem::path folder;  // the folder holding it; relative paths start here
  bool realDevices = false;
  std::optional<std::time_t> clock;  // the fixed local time, none: the real one
  bool virtualTime = false;          // the simulated clock is virtual: waits cost no real time
  std::optional<LabTesterLibrary> testerLibrary;
  std::vector<LabAdapter> adapters;
  // "instruments"/"serial_ports": COM names ("COM7") to absolute device paths.
  std::map<std::string, std::string> serialPorts;
  std::optional<LabUsbFixture> usbFixture;
  std::optional<LabChannelTester> channelTester;  // none: not installed
  std::optional<LabGpib> gpib;                    // none: no NI-488.2 driver
  std::optional<LabDaq> daq;                      // none: no NI-DAQmx back end
  std::optional<LabLabJack> labjack;              // none: no LabJack library
  std::optional<LabBayController> bayController;  // none: the library cannot be loaded
};

// Where a refused file breaks the rules: a JSON Pointer ("/" the whole document)
// or "line L, column C" for a syntax error, and what is wrong in a few words.
struct LabError {
  std::string where;
  std::string problem;
};

}  // namespace sim
