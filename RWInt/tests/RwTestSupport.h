// Recording targets that keep every request they are handed and answer as a test
// sets them, the smallest concrete devices over the two carriers, and a command
// with buffers of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QyrDIF/CAta.h"
#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/CScsi.h"
#include "RWInt/CRwAta.h"
#include "RWInt/CRwScsi.h"

namespace rwtest {

inline std::unique_ptr<COSDeviceDescriptor> descriptor() {
  auto d = std::make_unique<COSDeviceDescriptor>();
  d->setNodeKind(QyrDIF::NODE_KIND_TARGET);
  d->devicePath = "none";
  return d;
}

// A SCSI target that runs the base checks, then keeps the request (and the data
// it sent) and answers with the data, status, sense and result a test sets.
class RecordingScsi final : public QyrDIF::CScsi {
 public:
  struct Sent {
    QyrDIF::ScsiRequest request;
    std::vector<std::uint8_t> dataOut;
  };
  explicit RecordingScsi(QyrDIF::CDeviceDescriptor& d) : CScsi(d) { safeToWrite_ = true; }
  std::uint32_t open(std::uint32_t) override { return 0; }
  std::uint32_t execute(QyrDIF::ScsiRequest& request) override {
    if (const std::uint32_t checked = CScsi::execute(request); checked != 0) return checked;
    QyrDIF::ScsiCommandRecord& record = request.record;
    Sent entry{request, {}};
    if (request.direction == QyrDIF::SCSI_DIRECTION_OUT)
      entry.dataOut.assign(record.dataBuffer.begin(), record.dataBuffer.begin() + record.transferLength);
    sent.push_back(entry);
    if (request.direction == QyrDIF::SCSI_DIRECTION_IN)
      std::copy_n(dataIn.begin(), std::min<std::size_t>(dataIn.size(), record.transferLength),
                  record.dataBuffer.begin());
    const std::uint32_t moved = transferred.value_or(record.transferLength);
    takeResults(record, request.direction, moved, scsiStatus, sense, static_cast<std::uint32_t>(sense.size()));
    request.elapsedMicroseconds = microseconds;
    return result;
  }
  void setBlockSize(std::uint32_t size) { blockSize_ = size; }
  void setWritable(bool writable) { safeToWrite_ = writable; }
  const QyrDIF::ScsiRequest& last() const { return sent.back().request; }

  std::vector<Sent> sent;
  std::vector<std::uint8_t> dataIn;
  std::vector<std::uint8_t> sense;
  std::optional<std::uint32_t> transferred;
  std::uint32_t scsiStatus = 0;
  std::uint32_t result = QyrDIF::SCSI_NO_ERROR;
  double microseconds = 0;
};

// An ATA target that runs the base checks, then keeps the request and answers with
// the data, registers and result a test sets.
class RecordingAta final : public QyrDIF::CAta {
 public:
  struct Sent {
    QyrDIF::AtaRequest request;
    std::vector<std::uint8_t> dataOut;
  };
  explicit RecordingAta(QyrDIF::CDeviceDescriptor& d) : CAta(d) { safeToWrite_ = true; }
  std::uint32_t open(std::uint32_t) override { return 0; }
  std::uint32_t execute(QyrDIF::AtaRequest& request) override {
    QyrDIF::AtaCommandRecord& record = request.record;
    if (record.hasSentTaskFile()) std::copy_n(request.registers.begin(), 16, record.sentTaskFile.begin());
    if (const std::uint32_t checked = checkRequest(request); checked != QyrDIF::ATA_NO_ERROR) return checked;
    Sent entry{request, {}};
    if (request.direction == QyrDIF::ATA_DATAOUT)
      entry.dataOut.assign(record.dataBuffer.begin(), record.dataBuffer.begin() + record.transferLength);
    sent.push_back(entry);
    if (request.direction == QyrDIF::ATA_DATAIN)
      std::copy_n(dataIn.begin(), std::min<std::size_t>(dataIn.size(), record.transferLength), record.dataBuffer.begin());
    if (record.hasReturnedTaskFile()) {
      QyrDIF::AtaRegisters answer = request.registers;
      answer[QyrDIF::ATA_REG_STATUS] = status;
      answer[QyrDIF::ATA_REG_ERROR] = error;
      std::copy_n(answer.begin(), 16, record.returnedTaskFile.begin());
    }
    record.bytesTransferred = record.transferLength;
    record.elapsedTicks = ticks;
    return result;
  }
  void setBlockSize(std::uint32_t size) { blockSize_ = size; }
  const QyrDIF::AtaRequest& last() const { return sent.back().request; }

  std::vector<Sent> sent;
  std::vector<std::uint8_t> dataIn;
  std::uint8_t status = 0x50, error = 0x00;
  std::uint32_t result = QyrDIF::ATA_NO_ERROR;
  std::uint64_t ticks = 0;
};

// The carriers with the two operations an encoder would add.
class ScsiDevice : public CRwScsi {
 public:
  explicit ScsiDevice(QyrDIF::TargetRef target) : CRwDevice(target), CRwScsi(target) {}
  std::uint8_t IsScsiDevice() const override { return 1; }
  std::uint8_t* buildPacketHeader(RwCommand&, std::uint32_t) override { return nullptr; }
};

class AtaDevice : public CRwAta {
 public:
  explicit AtaDevice(QyrDIF::TargetRef target) : CRwDevice(target), CRwAta(target) {}
  std::uint8_t IsScsiDevice() const override { return 0; }
  std::uint8_t* buildPacketHeader(RwCommand&, std::uint32_t) override { return nullptr; }
};

// A command over buffers of its own, with the trace on.
struct Buffers {
  std::vector<std::uint8_t> data, status, trace;
  RwCommand command;

  explicit Buffers(std::size_t dataBytes = 4096, std::size_t statusBytes = 32, std::size_t traceBytes = 1280)
      : data(dataBytes), status(statusBytes), trace(traceBytes) {
    command.setData(data);
    command.setStatus(status);
    command.setTrace(trace);
  }
  // A fresh command over the same buffers.
  RwCommand& reset() {
    command = RwCommand{};
    command.setData(data);
    command.setStatus(status);
    std::fill(trace.begin(), trace.end(), std::uint8_t{0});
    command.setTrace(trace);
    return command;
  }
  // The trace's chunks, in order.
  std::vector<std::vector<std::uint8_t>> chunks() const {
    std::vector<std::vector<std::uint8_t>> out;
    std::size_t at = 1;
    while (at + 4 <= command.traceLength) {
      const std::uint32_t n = trace[at] | trace[at + 1] << 8 | trace[at + 2] << 16 | std::uint32_t{trace[at + 3]} << 24;
      at += 4;
      out.emplace_back(trace.begin() + static_cast<std::ptrdiff_t>(at),
                       trace.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    }
    return out;
  }
  std::uint8_t protocol() const { return command.traceLength == 0 ? 0 : trace[0]; }
};

// Every drive operation called once with a zeroed record; the names of those
// that answered RW_STATUS_COMMAND_NOT_SUPPORTED.
inline std::set<std::string> unsupported(CRwDevice& device, Buffers& b) {
  std::set<std::string> names;
#define ZKV_RW_CALL(name, Args) \
  if (device.name(b.reset(), Args{}) == RW_STATUS_COMMAND_NOT_SUPPORTED) names.insert(#name);
  ZKV_RW_OPERATIONS(ZKV_RW_CALL)
#undef ZKV_RW_CALL
  return names;
}

// The names of the operations from `first` to `last` in slot order.
inline std::set<std::string> namesBetween(RwOperation first, RwOperation last) {
  std::set<std::string> names;
  for (auto i = static_cast<std::size_t>(first); i <= static_cast<std::size_t>(last); ++i)
    names.emplace(kRwOperationNames[i]);
  return names;
}

}  // namespace rwtest
