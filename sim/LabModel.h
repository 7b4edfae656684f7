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

enum class AdapterKind { Scsi, Lsi, Ata, Native, Tarnwell, Tester };
enum class DriveType { Scsi, Ata };
enum class DriveAttach { Disk, RawCdb };
enum class TesterBus { Parallel, Sas, Fc };
enum class NativeTransfer { Parallel, Sata };
enum class FaultKind { MediumError, Timeout, Slow, Hang, Busy, CheckCondition, NotReady, AtaError, TesterStatus, DriverStatus, NoAnswer };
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
};

struct LabAtaModes {
  std::uint32_t maxPio = 4;
  std::optional<std::uint32_t> maxMwdma = 2;
  std::optional<std::uint32_t> maxUdma = 6;
  std::optional<std::uint32_t> udma = 6;  // the selected Ultra DMA mode
  std::uint32_t queueDepth = 32;          // 0: no NCQ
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
  bool inUse = false;
  std::filesystem::path backing;  // the resolved file, empty for a sparse medium
  bool present = true;            // tester and native drives
  std::string name;               // tester drives: the name the tester reports
  LabAtaModes modes;              // ATA drives
  std::string fullFwVersion;      // ATA drives
  bool smartFailing = false;      // ATA drives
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
  std::string key;          // unique in the lab: "<name>@<pci>"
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
};

// Where a refused file breaks the rules: a JSON Pointer ("/" the whole document)
// or "line L, column C" for a syntax error, and what is wrong in a few words.
struct LabError {
  std::string where;
  std::string problem;
};

}  // namespace sim
