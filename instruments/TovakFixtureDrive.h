// The drive in a bin of the maker's USB test fixture. Each bin is a USB device of
// the fixture's class; vendor control requests switch the bin's drive on and off,
// tell the bin a device serves and read the drive's identity, and ATA commands run
// in USB mass-storage Bulk-Only Transport: a 31-byte command block wrapper on the
// bulk OUT endpoint whose command block F0 41 carries the ATA registers, the data
// on a bulk endpoint, a 13-byte status wrapper on the bulk IN endpoint. After a
// failed command the error registers are read with the command block F1 41.
//
// Vendor requests (device to host, vendor, device; index 0):
//   B0h switch (value 1 on, 0 off)  1 byte: 0 when accepted
//   B1h bin query                   6 bytes: byte 3 the bin
//   B3h status                      4 bytes: byte 0 non-zero when not ready; the
//                                   status flags in bytes 1-3
//   B7h identity                    68 bytes: model 0-23, serial 40-55,
//                                   firmware 56-63, capacity 64-67 (BE)
//
// Time-outs count whole blocks of 512 bytes, a shorter transfer as one block, so
// no transfer is ever given none.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "instruments/UsbDevice.h"

// Asked while the drive waits after its switch-on: true ends the wait (the
// script was aborted or its session stopped).
using FixtureInterruptCheck = std::function<bool()>;

// How an ATA command moves its data (the command block's transfer mode byte).
inline constexpr std::uint8_t kTovakNoData = 0, kTovakPioIn = 1, kTovakPioOut = 2, kTovakDmaIn = 9, kTovakDmaOut = 10;

class TovakFixtureDrive {
 public:
  static constexpr std::uint32_t kCbwBytes = 31, kCswBytes = 13, kErrorRegisterBytes = 11;
  static constexpr std::uint32_t kControlWaitMs = 100;
  static constexpr std::uint32_t kSwitchOnWaitMs = 7000;
  static constexpr std::uint32_t kCbwTimeoutPerBlockMs = 10'000, kDataTimeoutPerBlockMs = 120'000;
  static constexpr std::size_t kModelLength = 24, kSerialLength = 16, kFirmwareLength = 8;
  static constexpr std::size_t kAbortTextLength = 29, kAbortLabelLength = 49;

  // Creates the USB device object of the fixture's class (it opens the first
  // device).
  TovakFixtureDrive();

  // The fixture's devices that open and have the endpoints a bin needs. The bin
  // stored in `bin` stays selected.
  std::uint8_t fixtureCount();
  // Makes the device that serves `bin` current; true when found. Not found:
  // no device stays open, so no command reaches another bin.
  bool selectBin(std::uint8_t bin);
  // B0h; switching on is true only when the request succeeded with reply 0.
  bool switchDrive(bool on);
  // Up to four reads of status and identity; true when a plausible identity
  // was read (model bytes 0 and 2 differ, and bytes 1 and 3).
  bool readIdentity();
  // The plug-in's open: the stored bin's device, switched on, the drive's
  // spin-up waited for (7 s on the I/O clock, ended early by `interrupted`), its
  // identity read; on any failure after the switch-on it is switched off again.
  bool openDrive(const FixtureInterruptCheck& interrupted = {});
  void closeDrive();
  // "Name", "Interface", "BridgeType", "Model", "SerialNumber", "FirmwareRev"
  // (any case) into `output`; an unknown item leaves it. Answers the capacity's
  // low 32 bits.
  std::uint32_t getInfo(std::string_view item, std::string& output) const;
  // Toggles the abort flag; when set, keeps the text and the label of the bin.
  bool toggleAbort(std::string_view text, std::uint8_t labelBin);

  // ATA commands: true when the drive reported an error (errorLba then holds
  // its LBA). A data command's buffer holds at least its transfer length (a
  // shorter one is refused as an error without a transfer); an LBA from 2^28
  // (28-bit commands) or 2^32 (48-bit ones: bits 32-47 are not carried) is
  // refused the same way, never cut.
  bool ataNonData(std::uint8_t command, std::uint8_t deviceHead, std::uint8_t cylinderHigh, std::uint8_t cylinderLow,
                  std::uint8_t sectorNumber, std::uint8_t sectorCount, std::uint8_t features);
  bool ataNonDataLba(std::uint8_t command, std::uint8_t deviceHead, std::uint64_t lba, std::uint8_t sectorCount,
                     std::uint8_t features);
  bool ataNonDataExt(std::uint8_t command, std::uint8_t deviceHead, std::uint64_t lba, std::uint16_t sectorCount,
                     std::uint8_t features);
  bool ataDataIn(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command, std::uint8_t deviceHead,
                 std::uint8_t cylinderHigh, std::uint8_t cylinderLow, std::uint8_t sectorNumber, std::uint8_t sectorCount,
                 std::uint8_t features, std::uint32_t transferLength);
  bool ataDataInLba(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command, std::uint8_t deviceHead,
                    std::uint64_t lba, std::uint8_t sectorCount, std::uint8_t features, std::uint32_t transferLength);
  bool ataDataInExt(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command, std::uint8_t deviceHead,
                    std::uint64_t lba, std::uint16_t sectorCount, std::uint8_t features, std::uint32_t transferLength);
  bool ataDataOut(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command, std::uint8_t deviceHead,
                  std::uint8_t cylinderHigh, std::uint8_t cylinderLow, std::uint8_t sectorNumber,
                  std::uint8_t sectorCount, std::uint8_t features, std::uint32_t transferLength);
  bool ataDataOutLba(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command, std::uint8_t deviceHead,
                     std::uint64_t lba, std::uint8_t sectorCount, std::uint8_t features, std::uint32_t transferLength);
  bool ataDataOutExt(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command, std::uint8_t deviceHead,
                     std::uint64_t lba, std::uint16_t sectorCount, std::uint8_t features, std::uint32_t transferLength);

  std::uint64_t errorLba = 0;
  std::uint64_t capacity = 0;
  bool lba48 = false;  // the last ATA command was a 48-bit one
  std::uint32_t endpointCount = 0;  // of the current interface
  std::uint32_t cbwLength = kCbwBytes;
  std::uint32_t cswLength = kCswBytes;  // the bytes the last status read received
  std::string abortText, abortLabel;
  bool abortFlag = false;
  std::string model, serialNumber, firmware;
  std::array<bool, 4> statusFlags{};
  std::uint8_t bin = 0;

  UsbDevice& usbDevice() { return *usb_; }

 private:
  enum class Direction { None, In, Out };
  struct Registers {
    std::uint8_t command = 0, device = 0, features = 0, mode = 0;
    std::uint8_t lbaLow = 0, lbaMid = 0, lbaHigh = 0, lbaTop = 0;  // LBA bits 0-7, 8-15, 16-23, 24-31
    std::uint16_t count = 0;
    bool extended = false;
    bool outOfRange = false;  // an LBA the command block cannot hold: never cut, never sent
  };

  static Registers chs(std::uint8_t command, std::uint8_t deviceHead, std::uint8_t cylinderHigh, std::uint8_t cylinderLow,
                       std::uint8_t sectorNumber, std::uint8_t sectorCount, std::uint8_t features);
  static Registers lba28(std::uint8_t command, std::uint8_t deviceHead, std::uint64_t lba, std::uint8_t sectorCount,
                         std::uint8_t features);
  static Registers lba48Form(std::uint8_t command, std::uint8_t deviceHead, std::uint64_t lba, std::uint16_t sectorCount,
                             std::uint8_t features);

  // Lets go of the current device's endpoints (and so of the device).
  void forgetDevice();
  static void pickBulkEndpoints(const UsbInterface& interface, std::shared_ptr<UsbEndpoint>& in,
                                std::shared_ptr<UsbEndpoint>& out);
  bool controlRequest(std::uint8_t request, std::uint16_t value, std::span<std::uint8_t> reply);
  bool run(Registers registers, Direction direction, std::span<std::uint8_t> data, std::uint32_t transferLength);
  bool sendCbw(std::span<const std::uint8_t, 16> commandBlock, std::uint32_t length, bool in);
  bool readCsw(std::array<std::uint8_t, kCswBytes>& csw);
  void readErrorRegisters();
  bool waitAfterSwitchOn(const FixtureInterruptCheck& interrupted);

  std::unique_ptr<UsbDevice> usb_;
  std::shared_ptr<UsbEndpoint> bulkIn_, bulkOut_;
  std::shared_ptr<UsbControlEndpoint> control_;
};
