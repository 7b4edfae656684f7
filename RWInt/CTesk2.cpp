#include "RWInt/CTesk2.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/VendorSettings.h"

using QyrDIF::ScsiRequest;

namespace {

constexpr std::uint8_t kSendPacket = 0xE0;
constexpr std::uint8_t kRetrievePacket = 0xE1;

void putLe(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes[at + i] |= static_cast<std::uint8_t>(value >> (8 * i));
}

// A byte of the buffer, 0 past its end.
std::uint8_t byteAt(std::span<const std::uint8_t> buffer, std::size_t at) { return at < buffer.size() ? buffer[at] : 0; }

// The 10-byte CDB of a packet transfer: opcode, length (BE), byte 5, the signature.
void packetCdb(ScsiRequest& request, std::uint8_t opcode, std::uint32_t length, std::uint8_t byte5,
               const std::array<std::uint8_t, 2>& signature) {
  std::fill(std::begin(request.cdb), std::end(request.cdb), std::uint8_t{0});
  request.cdb[0] = opcode;
  for (int i = 0; i < 4; ++i) request.cdb[1 + i] = static_cast<std::uint8_t>(length >> (8 * (3 - i)));
  request.cdb[5] = byte5;
  request.cdb[6] = signature[0];
  request.cdb[7] = signature[1];
  request.cdbLength = 10;
  request.direction = opcode == kSendPacket ? QyrDIF::SCSI_DIRECTION_OUT : QyrDIF::SCSI_DIRECTION_IN;
  request.record.transferLength = length;
}

// The request packet is the trace's first chunk (its length at byte 1, its bytes
// from byte 5): a secret in it becomes zeros.
void hideInTrace(RwCommand& command, std::size_t at, std::size_t width) {
  if (command.traceBuffer == nullptr || command.traceLength < 5) return;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= std::uint32_t{command.traceBuffer[1 + i]} << (8 * i);
  const std::uint64_t end = std::min<std::uint64_t>({std::uint64_t{5} + length, command.traceLength, command.traceBufferSize});
  for (std::size_t i = 5 + at; i < 5 + at + width && i < end; ++i) command.traceBuffer[i] = 0;
}

}  // namespace

CTesk2::CTesk2(const QyrDIF::TargetRef& target, std::uint8_t family)
    : CRwDevice(target), CRwScsi(target), family_(family) {}

std::uint64_t CTesk2::capacity(const RwCommand& command) {
  return std::min<std::uint64_t>(command.dataBufferSize, command.data().size());
}

// ---- the transport interface -------------------------------------------------------

std::uint8_t* CTesk2::buildPacketHeader(RwCommand& command, std::uint32_t payloadLength) {
  command.packetFlags = packetOption_;
  const std::uint64_t packet = std::uint64_t{payloadLength} + 8;
  if (command.dataBuffer == nullptr || command.transferLength < packet || capacity(command) < packet) return nullptr;
  std::uint8_t* header = command.dataBuffer;
  header[0] = 0x01;
  header[1] = 0x00;
  header[2] = 0x01;
  header[3] = 0x00;
  for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(payloadLength >> (8 * i));
  return header;
}

std::uint32_t CTesk2::checkResponseHeader(std::span<const std::uint8_t> buffer) {
  if (byteAt(buffer, 0) != 1 || byteAt(buffer, 1) != 0) return 1;
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) length |= std::uint32_t{byteAt(buffer, 4 + i)} << (8 * i);
  if (length < 16) return 3;
  if (byteAt(buffer, 8) != 'r' && byteAt(buffer, 8) != 's') return 2;
  if (byteAt(buffer, 9) != 0) return 4;
  return 0;
}

std::uint8_t CTesk2::exchangePacket(RwCommand& command, std::uint32_t sendLength, std::uint32_t retrieveLength) {
  // Both transfers must fit the buffer before either is sent.
  if (command.dataBuffer == nullptr || sendLength > capacity(command)) return RW_STATUS_VORM_SEND_INIT_ERROR;
  if (retrieveLength > capacity(command)) return RW_STATUS_VORM_RTRV_INIT_ERROR;
  const auto signature = platform::vendorSettings().vtrpSignature;
  if (!signature) return RW_STATUS_INVALID_PARAMETER;
  std::uint8_t status = 0;
  const std::shared_ptr<QyrDIF::CScsi> target = scsiTarget(status);
  if (!target) return status;

  ScsiRequest send;
  send.cdb[0] = kSendPacket;  // the preparation records and traces the request packet
  prepareRequest(command, send);
  packetCdb(send, kSendPacket, sendLength, 0, *signature);

  // No other session's command between the request and its response.
  std::unique_lock lock(commandMutex());
  std::uint32_t result = completeRequest(command, send, target->execute(send));
  if (result != QyrDIF::SCSI_NO_ERROR) return scsiResultStatus(result);

  buildPacketHeader(command, retrieveLength);
  ScsiRequest retrieve;
  retrieve.cdb[0] = kRetrievePacket;  // no new trace
  prepareRequest(command, retrieve);
  packetCdb(retrieve, kRetrievePacket, retrieveLength, command.packetFlags, *signature);
  result = target->execute(retrieve);
  lock.unlock();
  result = completeRequest(command, retrieve, result);
  if (result != QyrDIF::SCSI_NO_ERROR) return scsiResultStatus(result);
  return vormResultStatus(checkResponseHeader(command.data()));
}

std::uint8_t CTesk2::updatePacketFlags() {
  packetOption_ = static_cast<std::uint8_t>((firstFlag_ & 1u) << 1 | (secondFlag_ & 1u));
  return packetOption_;
}

std::uint8_t CTesk2::setPacketFlags(std::uint8_t first, std::uint8_t second) {
  firstFlag_ = first;
  secondFlag_ = second;
  updatePacketFlags();
  return 0;
}

std::uint8_t CTesk2::spareTransport1(RwCommand&) { return RW_STATUS_COMMAND_NOT_SUPPORTED; }
std::uint8_t CTesk2::spareTransport2(RwCommand&) { return RW_STATUS_COMMAND_NOT_SUPPORTED; }

// ---- the encoder -----------------------------------------------------------------------

std::uint8_t CTesk2::encodeRow(RwCommand& command, const tesk::PacketRow& row, const tesk::EncodeContext& context,
                               tesk::Stop stop) {
  using tesk::Stop;
  if (context.tag != tesk::argumentTag(row.operation)) return RW_STATUS_BROKEN_INTERNAL_STATE;
  if (stop == Stop::BeforeBuild) return RW_STATUS_VORM_REVISION_NOT_SUPPORTED;
  if (row.before != nullptr)
    if (const std::uint8_t refused = row.before(context); refused != 0) return refused;

  // Lengths in 64 bits: the packet, and every byte the encoder writes, within the
  // transfer length and the buffer.
  const std::uint64_t payload = row.payload(context);
  const std::uint64_t packet = payload + 8;
  const std::uint64_t extent = std::max<std::uint64_t>(packet, row.fixedEnd());
  if (packet > UINT32_MAX || extent > command.transferLength || extent > capacity(command))
    return RW_STATUS_VORM_SEND_INIT_ERROR;
  std::uint8_t* header = buildPacketHeader(command, static_cast<std::uint32_t>(payload));
  if (header == nullptr) return RW_STATUS_VORM_SEND_INIT_ERROR;
  if (stop == Stop::AfterHeader) return RW_STATUS_VORM_REVISION_NOT_SUPPORTED;

  command.requestOverhead = row.requestOverhead;
  command.responseOverhead = row.responseOverhead == tesk::kBlockOverhead ? blockSize() : row.responseOverhead;
  if (stop == Stop::AfterOverheads) return RW_STATUS_VORM_REVISION_NOT_SUPPORTED;

  const std::span<std::uint8_t> bytes(header, static_cast<std::size_t>(extent));
  bytes[8] = bytes[9] = 0;
  putLe(bytes, 8, row.code, 2);
  if (stop == Stop::AfterCode) return RW_STATUS_VORM_REVISION_NOT_SUPPORTED;
  if (row.afterCode != nullptr)
    if (const std::uint8_t refused = row.afterCode(context); refused != 0) return refused;

  // The parameter bytes up to the caller's data are the encoder's.
  const std::size_t parametersEnd = row.dataAt != 0 ? row.dataAt : static_cast<std::size_t>(packet);
  std::fill(bytes.begin() + 10, bytes.begin() + static_cast<std::ptrdiff_t>(parametersEnd), std::uint8_t{0});
  putLe(bytes, 10, row.revision, 2);
  for (const tesk::PacketField& f : row.fields) {
    std::uint64_t value = f.value(context.args);
    if (f.mask != 0) value &= f.mask;
    putLe(bytes, f.at, value << f.shift, f.width);
  }
  if (row.copy != nullptr) row.copy(context, bytes.first(static_cast<std::size_t>(packet)));

  const std::uint64_t retrieve = row.retrieve(context);
  if (retrieve > UINT32_MAX) return RW_STATUS_VORM_RTRV_INIT_ERROR;
  std::array<std::uint8_t, 4> secret{};
  if (row.secretAt != 0) std::copy_n(bytes.begin() + row.secretAt, secret.size(), secret.begin());

  const std::uint8_t status = exchangePacket(command, static_cast<std::uint32_t>(packet), static_cast<std::uint32_t>(retrieve));

  if (row.secretAt != 0) {
    // Neither the trace nor a buffer the response did not overwrite keeps the key.
    if (command.traceEnabled) hideInTrace(command, row.secretAt, secret.size());
    const std::span<std::uint8_t> left = command.data().subspan(row.secretAt, secret.size());
    if (std::equal(left.begin(), left.end(), secret.begin())) std::fill(left.begin(), left.end(), std::uint8_t{0});
  }
  return status;
}

#define ZKV_TESK2_DEFINE(name, Args)                                     \
  std::uint8_t CTesk2::name(RwCommand& command, const Args& args) {      \
    return encode(command, RwOperation::name, args);                     \
  }
ZKV_RW_DIAGNOSTIC_OPERATIONS(ZKV_TESK2_DEFINE)
#undef ZKV_TESK2_DEFINE
