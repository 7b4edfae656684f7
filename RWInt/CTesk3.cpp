#include "RWInt/CTesk3.h"

#include <algorithm>
#include <mutex>

template <class Carrier>
CTesk3<Carrier>::CTesk3(const QyrDIF::TargetRef& target)
    : CRwDevice(target), CTesk2(target, tesk::kTesk3), CRwAta(target) {}

template <class Carrier>
std::uint8_t CTesk3<Carrier>::exchangePacket(RwCommand& command, std::uint32_t sendLength,
                                             std::uint32_t retrieveLength) {
  if constexpr (kAta)
    return ataExchange(command, sendLength, retrieveLength);
  else
    return CTesk2::exchangePacket(command, sendLength, retrieveLength);
}

template <class Carrier>
std::uint8_t CTesk3<Carrier>::ataExchange(RwCommand& command, std::uint32_t sendLength, std::uint32_t retrieveLength) {
  std::uint8_t status = 0;
  const std::shared_ptr<QyrDIF::CAta> target = ataTarget(status);
  if (!target) return status;
  QyrDIF::AtaCommandRecord send;
  AtaExchange sent;
  CRwAta::prepareRequest(command, send, sent);

  // The request in whole blocks within the buffer, and room for the response's.
  std::uint32_t padded = 0;
  if (!padPacket(command, sendLength, padded)) return RW_STATUS_VORM_SEND_INIT_ERROR;
  const std::uint64_t block = blockSize();
  const std::uint64_t retrieved = (std::uint64_t{retrieveLength} + block - 1) / block * block;
  if (retrieved > capacity(command)) return RW_STATUS_VORM_RTRV_INIT_ERROR;
  send.transferLength = padded;

  // No other session's command between the request and its response.
  std::unique_lock lock(commandMutex());
  std::uint32_t result = target->sendVtrpPacket(send);
  CRwAta::completeRequest(command, sent);
  // An aborted send may still have been taken: the retrieve's reply tells.
  if (result != QyrDIF::ATA_NO_ERROR && result != QyrDIF::ATA_ABORTED_COMMAND) return ataResultStatus(result);

  QyrDIF::AtaCommandRecord retrieve;
  AtaExchange received;
  CRwAta::prepareRequest(command, retrieve, received);
  const std::span<std::uint8_t> head = command.data().first(std::min<std::size_t>(capacity(command), 64));
  std::fill(head.begin(), head.end(), std::uint8_t{0});
  retrieve.transferLength = static_cast<std::uint32_t>(retrieved);
  result = target->receiveVtrpPacket(retrieve);
  lock.unlock();
  CRwAta::completeRequest(command, received);
  if (result != QyrDIF::ATA_NO_ERROR) return ataResultStatus(result);
  return vormResultStatus(checkResponseHeader(command.data()));
}

// ---- the operations with revisions ---------------------------------------------------

template <class Carrier>
std::uint8_t CTesk3<Carrier>::PhysicalSeek(RwCommand& command, const PhysicalSeekArgs& args) {
  return encodeRevision(command, RwOperation::PhysicalSeek, args, args.Rev);
}
template <class Carrier>
std::uint8_t CTesk3<Carrier>::ReadDriveTables(RwCommand& command, const ReadDriveTablesArgs& args) {
  return encodeRevision(command, RwOperation::ReadDriveTables, args, args.Rev);
}
template <class Carrier>
std::uint8_t CTesk3<Carrier>::WriteDriveTables(RwCommand& command, const WriteDriveTablesArgs& args) {
  return encodeRevision(command, RwOperation::WriteDriveTables, args, args.Rev);
}
template <class Carrier>
std::uint8_t CTesk3<Carrier>::ReadReadChannel(RwCommand& command, const ReadReadChannelArgs& args) {
  return encodeRevision(command, RwOperation::ReadReadChannel, args, args.Rev);
}
template <class Carrier>
std::uint8_t CTesk3<Carrier>::WriteReadChannel(RwCommand& command, const WriteReadChannelArgs& args) {
  return encodeRevision(command, RwOperation::WriteReadChannel, args, args.Rev);
}

// ---- the carrier's operations -------------------------------------------------------------

// The carrier's own operation, or, where it has none, the device's: not supported.
#define ZKV_TESK3_DEFINE(name, Args)                                                  \
  template <class Carrier>                                                            \
  std::uint8_t CTesk3<Carrier>::name(RwCommand& command, const Args& args) {          \
    return Carrier::name(command, args);                                              \
  }
ZKV_RW_SCSI_OPERATIONS(ZKV_TESK3_DEFINE)
ZKV_RW_ATA_OPERATIONS(ZKV_TESK3_DEFINE)
ZKV_RW_PACKET_OPERATIONS(ZKV_TESK3_DEFINE)
#undef ZKV_TESK3_DEFINE

template class CTesk3<CRwAta>;
template class CTesk3<CRwScsi>;
