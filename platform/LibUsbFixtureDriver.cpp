/*
 * Turns fixture requests into libusb calls, with one thread handling libusb's events for the
 * devices that share a context. Driver lists the devices that match the configured ids and opens
 * one by its path; the resulting Device answers simple queries within begin() and passes transfers
 * through submit() to libusb. The event thread later calls completed(), whose finish() and
 * answer() copy the outcome into the request's buffer and complete it. A Device's mutex guards its
 * transfers in flight and its record that the device has vanished, and its destructor waits until
 * no transfer is left.
 */
#include "platform/LibUsbFixtureDriver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/VendorSettings.h"

namespace platform {

namespace {

namespace hdr = usb_header;

constexpr unsigned kMinimumTimeoutMs = 1000;    // libusb reads 0 as no limit
constexpr unsigned kQueryTimeoutMs = 5000;      // GET_INTERFACE
constexpr std::uint8_t kGetInterface = 0x0A;

// Expects a failure code: 0 is not among the cases and would come out as EIO, so callers test for
// success first.
std::uint32_t errnoOf(int error) {
  switch (error) {
    case LIBUSB_ERROR_INVALID_PARAM: return EINVAL;
    case LIBUSB_ERROR_ACCESS: return EACCES;
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    case LIBUSB_ERROR_OVERFLOW: return EOVERFLOW;
    case LIBUSB_ERROR_PIPE: return EPIPE;
    case LIBUSB_ERROR_INTERRUPTED: return EINTR;
    case LIBUSB_ERROR_NO_MEM: return ENOMEM;
    case LIBUSB_ERROR_NOT_SUPPORTED: return ENOTSUP;
    default: return EIO;
  }
}

// A transfer's (or packet's) outcome as the driver and the USB status tell it.
struct Outcome {
  std::uint32_t driverStatus = 0;
  std::uint32_t usbStatus = 0;
};

// Serves whole transfers and single isochronous packets alike, since libusb reports both with the
// same status type.
Outcome outcomeOf(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return {};
    case LIBUSB_TRANSFER_STALL: return {EPIPE, hdr::kUsbStatusStall};
    case LIBUSB_TRANSFER_TIMED_OUT: return {ETIMEDOUT, hdr::kUsbStatusTimeout};
    case LIBUSB_TRANSFER_CANCELLED: return {ECANCELED, hdr::kUsbStatusCanceled};
    case LIBUSB_TRANSFER_NO_DEVICE: return {ENODEV, hdr::kUsbStatusDeviceGone};
    case LIBUSB_TRANSFER_OVERFLOW: return {EOVERFLOW, hdr::kUsbStatusBabble};
    default: return {EIO, hdr::kUsbStatusTransactionError};
  }
}

// The caller has checked that the bytes reach past the field, and a field is at most 4 bytes, or
// the shift would leave the 32-bit value. Bytes 34 12 in a 2-byte field read as 0x1234.
std::uint32_t readLe(std::span<const std::uint8_t> bytes, hdr::Field field) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < field.size; ++i) value |= std::uint32_t{bytes[field.offset + i]} << (8 * i);
  return value;
}

// A field shorter than 4 bytes takes the low bytes of the value and drops the rest.
void writeLe(std::span<std::uint8_t> bytes, hdr::Field field, std::uint32_t value) {
  for (std::size_t i = 0; i < field.size; ++i) bytes[field.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// libusb's context and the thread that handles its events while it lives.
class Context {
 public:
  explicit Context(const LibUsbApi& api) : api_(api) {
    // A null context is how Driver::context() learns that libusb did not start.
    if (api_.init(&context_) != 0) context_ = nullptr;
  }
  ~Context() {
    if (events_.joinable()) {
      // The flag is set before the interrupt, so the woken loop finds it on its next check;
      // without the interrupt the join could wait out the rest of the one-second poll.
      stop_.store(true, std::memory_order_release);
      api_.interruptEventHandler(context_);
      events_.join();
    }
    // Comes after the join, because the event loop uses the context until it ends.
    if (context_ != nullptr) api_.exit(context_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const LibUsbApi& api() const { return api_; }
  libusb_context* get() const { return context_; }

  // Transfers complete on this thread; it starts with the first open device.
  void handleEvents() {
    std::lock_guard lock(mutex_);
    // A joinable thread means an earlier open started the loop; the mutex keeps two opens at the
    // same time from both starting one.
    if (events_.joinable()) return;
    events_ = std::thread([this] {
      while (!stop_.load(std::memory_order_acquire)) {
        // The limit of one second makes the loop look at stop_ again even when no event arrives.
        timeval wait{1, 0};
        api_.handleEventsTimeoutCompleted(context_, &wait, nullptr);
      }
    });
  }

 private:
  const LibUsbApi& api_;
  libusb_context* context_ = nullptr;
  std::mutex mutex_;
  std::thread events_;
  std::atomic<bool> stop_{false};
};

// What the device's active configuration says of the endpoints of interface 0.
struct EndpointInfo {
  std::uint8_t type = LIBUSB_TRANSFER_TYPE_BULK;
  std::uint32_t maxPacket = 0;  // bytes per isochronous packet
};

// Each request is completed exactly once: by refuse() or done() before begin() returns, or by
// answer() on the event thread after begin() has returned or is about to return kUsbIoPending.
class Device final : public UsbFixtureDevice {
 public:
  Device(std::shared_ptr<Context> context, libusb_device_handle* handle, std::string busPath,
         std::map<std::uint8_t, EndpointInfo> endpoints)
      : context_(std::move(context)), api_(context_->api()), handle_(handle), busPath_(std::move(busPath)),
        endpoints_(std::move(endpoints)) {}

  ~Device() override {
    std::unique_lock lock(mutex_);
    // Cancelling only asks: each transfer still comes back through finish(), which uses this
    // object and its handle. So the handle is closed after the map has drained, and context_ keeps
    // the event thread running meanwhile.
    for (auto& [transfer, pending] : inFlight_) api_.cancelTransfer(transfer);
    drained_.wait(lock, [this] { return inFlight_.empty(); });
    lock.unlock();
    api_.releaseInterface(handle_, 0);
    api_.close(handle_);
  }

  std::uint32_t begin(const std::shared_ptr<UsbIoRequest>& request) override {
    std::span<std::uint8_t> buffer = request->buffer();
    {
      std::lock_guard lock(mutex_);
      // An early answer for a device known to be gone; submit() looks again under the lock, as the
      // device can vanish in between.
      if (gone_) return refuse(*request, ENODEV);
    }
    switch (request->code()) {
      case kUsbDriverVersion:
      case kUsbStackVersion: {
        if (buffer.size() < 4) return refuse(*request, EINVAL);
        const libusb_version* version = api_.getVersion();
        // Version 1.0.26 becomes 0x0100001A, stored as the bytes 1A 00 00 01.
        writeLe(buffer, {0, 4},
                (std::uint32_t{version->major} << 24) | (std::uint32_t{version->minor} << 16) | version->micro);
        return done(*request, 0, 4);
      }
      case kUsbDeviceAddress:
        if (buffer.empty()) return refuse(*request, EINVAL);
        buffer[0] = api_.getDeviceAddress(api_.getDevice(handle_));
        return done(*request, 0, 1);
      case kUsbDevicePath:
        return text(*request, busPath_);
      case kUsbProductName:
        return productName(*request);
      case kUsbResetPipe: {
        if (buffer.empty()) return refuse(*request, EINVAL);
        // The first byte is the whole endpoint address, direction bit included. The call blocks
        // until the device has answered.
        const int result = api_.clearHalt(handle_, buffer[0]);
        noteGone(result);
        return done(*request, result == 0 ? 0 : errnoOf(result), 0);
      }
      case kUsbAbortPipe: {
        if (buffer.empty()) return refuse(*request, EINVAL);
        std::lock_guard lock(mutex_);
        // The lock keeps finish() from freeing a transfer while the loop cancels it. Control and
        // query transfers keep endpoint 0, so a first byte of 0 cancels those.
        for (auto& [transfer, pending] : inFlight_)
          if (pending->endpoint == buffer[0]) api_.cancelTransfer(transfer);
        return done(*request, 0, 0);
      }
      case kUsbAlternateSetting: return alternateSetting(request);
      case kUsbControlTransfer: return control(request);
      case kUsbDataTransfer: return data(request);
      default: return refuse(*request, EINVAL);
    }
  }

 private:
  // Tells answer() where the received bytes lie and what to write: Control data follow the setup
  // packet, Data start at the first byte, and a Query answers a single byte without touching any
  // header fields.
  enum class Form { Control, Data, Query };

  // A transfer under way: libusb's, its own bytes, and the request it answers.
  struct Pending {
    std::shared_ptr<UsbIoRequest> request;
    Form form = Form::Data;
    std::uint8_t endpoint = 0;
    // The memory libusb works on while the transfer is under way. It must not be resized once the
    // transfer is filled, as libusb holds a pointer into it.
    std::vector<std::uint8_t> bytes;
    // These offsets count from the start of the request's buffer, not of `bytes`.
    std::uint32_t dataOffset = 0, dataLength = 0;
    // `packets` stays 0 for a transfer that is not isochronous, which is how answer() tells the
    // two apart.
    std::uint32_t tableOffset = 0, packets = 0, maxPacket = 0;
    bool in = false;
  };

  static std::uint32_t refuse(UsbIoRequest& request, std::uint32_t error) {
    request.complete(error, 0);
    return error;
  }
  static std::uint32_t done(UsbIoRequest& request, std::uint32_t error, std::uint32_t bytes) {
    request.complete(error, bytes);
    return error;
  }

  // Takes mutex_, so it must not be called with the lock held; submit() and finish() hold it and
  // set gone_ themselves.
  void noteGone(int result) {
    if (result != LIBUSB_ERROR_NO_DEVICE) return;
    std::lock_guard lock(mutex_);
    gone_ = true;
  }

  // The answer is a fixed field of kUsbNameBytes, zeroed first. A longer value is cut one byte
  // short of the field, so a terminating zero always remains.
  static std::uint32_t text(UsbIoRequest& request, std::string_view value) {
    std::span<std::uint8_t> buffer = request.buffer();
    if (buffer.size() < kUsbNameBytes) return refuse(request, EINVAL);
    std::fill(buffer.begin(), buffer.begin() + kUsbNameBytes, std::uint8_t{0});
    const std::size_t length = std::min(value.size(), kUsbNameBytes - 1);
    std::memcpy(buffer.data(), value.data(), length);
    return done(request, 0, kUsbNameBytes);
  }

  std::uint32_t productName(UsbIoRequest& request) {
    libusb_device_descriptor descriptor{};
    // String index 0 means the device has no product string, which is answered with an empty name
    // and success; a string that exists but cannot be read is an error.
    if (api_.getDeviceDescriptor(api_.getDevice(handle_), &descriptor) != 0 || descriptor.iProduct == 0)
      return text(request, "");
    unsigned char name[kUsbNameBytes] = {};
    const int length = api_.getStringDescriptorAscii(handle_, descriptor.iProduct, name, sizeof name - 1);
    if (length < 0) {
      noteGone(length);
      return refuse(request, errnoOf(length));
    }
    return text(request, std::string_view(reinterpret_cast<const char*>(name), static_cast<std::size_t>(length)));
  }

  std::uint32_t alternateSetting(const std::shared_ptr<UsbIoRequest>& request) {
    if (request->buffer().empty()) return refuse(*request, EINVAL);
    auto pending = std::make_unique<Pending>();
    pending->request = request;
    pending->form = Form::Query;
    pending->in = true;
    // Room for the 8-byte setup packet and the one byte the device answers, which arrives right
    // behind it.
    pending->bytes.resize(LIBUSB_CONTROL_SETUP_SIZE + 1);
    libusb_fill_control_setup(pending->bytes.data(), hdr::requestType(true, hdr::kTypeStandard, hdr::kRecipientInterface),
                              kGetInterface, 0, 0, 1);
    return submitControl(std::move(pending), kQueryTimeoutMs);
  }

  // Multiplies in 64 bits and then clamps: 0 s gives 1000 ms, 5 s gives 5000 ms, and 4294968 s,
  // which would overflow 32 bits, gives the largest value.
  static unsigned timeoutOf(std::span<const std::uint8_t> header) {
    const std::uint64_t ms = std::uint64_t{readLe(header, hdr::kTimeout)} * 1000;
    return static_cast<unsigned>(std::clamp<std::uint64_t>(ms, kMinimumTimeoutMs, 0xFFFFFFFFu));
  }

  std::uint32_t control(const std::shared_ptr<UsbIoRequest>& request) {
    std::span<std::uint8_t> buffer = request->buffer();
    if (buffer.size() < hdr::kBytes) return refuse(*request, EINVAL);
    const auto requestType = static_cast<std::uint8_t>(readLe(buffer, hdr::kRequestType));
    const std::uint32_t length = readLe(buffer, hdr::kLength);
    // The size check above comes first, so this subtraction cannot wrap around.
    if (length > buffer.size() - hdr::kBytes) return refuse(*request, EINVAL);
    auto pending = std::make_unique<Pending>();
    pending->request = request;
    pending->form = Form::Control;
    pending->in = (requestType & hdr::kDirectionIn) != 0;
    pending->dataOffset = hdr::kBytes;
    pending->dataLength = length;
    pending->bytes.resize(LIBUSB_CONTROL_SETUP_SIZE + length);
    libusb_fill_control_setup(pending->bytes.data(), requestType, static_cast<std::uint8_t>(readLe(buffer, hdr::kRequest)),
                              static_cast<std::uint16_t>(readLe(buffer, hdr::kValue)),
                              static_cast<std::uint16_t>(readLe(buffer, hdr::kIndex)), static_cast<std::uint16_t>(length));
    // Outgoing data must follow the setup packet directly; for an incoming transfer that space is
    // left for the device to fill.
    if (!pending->in)
      std::copy_n(buffer.begin() + hdr::kBytes, length, pending->bytes.begin() + LIBUSB_CONTROL_SETUP_SIZE);
    return submitControl(std::move(pending), timeoutOf(buffer));
  }

  // The setup packet must be in place already, because libusb_fill_control_transfer reads the
  // transfer's length from it. Moving `pending` on to submit() leaves its bytes where they are, so
  // the pointer given here stays valid.
  std::uint32_t submitControl(std::unique_ptr<Pending> pending, unsigned timeoutMs) {
    libusb_transfer* transfer = api_.allocTransfer(0);
    if (transfer == nullptr) return refuse(*pending->request, ENOMEM);
    libusb_fill_control_transfer(transfer, handle_, pending->bytes.data(), &Device::completed, this, timeoutMs);
    return submit(transfer, std::move(pending));
  }

  std::uint32_t data(const std::shared_ptr<UsbIoRequest>& request) {
    std::span<std::uint8_t> buffer = request->buffer();
    if (buffer.size() < hdr::kBytes) return refuse(*request, EINVAL);
    const auto endpoint = static_cast<std::uint8_t>(readLe(buffer, hdr::kEndpoint));
    // Held in 64 bits so that the sums checked below cannot wrap: an offset of 0xFFFFFFFF plus a
    // length of 1 stays above any real buffer size.
    const std::uint64_t dataOffset = readLe(buffer, hdr::kDataOffset), dataLength = readLe(buffer, hdr::kDataLength);
    const std::uint64_t tableOffset = readLe(buffer, hdr::kPacketTableOffset);
    const std::uint64_t tableLength = readLe(buffer, hdr::kPacketTableLength);
    const auto info = endpoints_.find(endpoint);
    // The data must lie behind the header and inside the buffer, and the length must fit the int
    // that libusb takes. An endpoint that interface 0 does not list is refused here as well.
    if (info == endpoints_.end() || dataOffset < hdr::kBytes || dataOffset + dataLength > buffer.size() ||
        dataLength > 0x7FFFFFFF)
      return refuse(*request, EINVAL);
    auto pending = std::make_unique<Pending>();
    pending->request = request;
    pending->endpoint = endpoint;
    pending->in = (endpoint & LIBUSB_ENDPOINT_IN) != 0;
    pending->dataOffset = static_cast<std::uint32_t>(dataOffset);
    pending->dataLength = static_cast<std::uint32_t>(dataLength);
    // libusb works on this copy, so the request's own buffer stays as it was until answer() writes
    // to it.
    pending->bytes.assign(buffer.begin() + dataOffset, buffer.begin() + dataOffset + dataLength);
    const int length = static_cast<int>(dataLength);
    libusb_transfer* transfer = nullptr;
    const unsigned timeoutMs = timeoutOf(buffer);
    if (info->second.type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS) {
      // One packet per table entry, each of the endpoint's packet size (the last
      // what is left), laid one after another in the data.
      const std::uint64_t packets = tableLength / hdr::kPacketEntryBytes;
      const std::uint32_t maxPacket = info->second.maxPacket;
      // The packet table must lie between the header and the data, and the packets together must
      // hold the data: 8 packets of 1024 bytes carry up to 8192, so 8193 is refused.
      if (packets == 0 || packets > 0xFFFF || maxPacket == 0 || tableOffset < hdr::kBytes ||
          tableOffset + tableLength > dataOffset || packets * maxPacket < dataLength)
        return refuse(*request, EINVAL);
      pending->tableOffset = static_cast<std::uint32_t>(tableOffset);
      pending->packets = static_cast<std::uint32_t>(packets);
      pending->maxPacket = maxPacket;
      // The descriptors are an array at the end of the transfer, so the count allocated must match
      // the count filled in below.
      transfer = api_.allocTransfer(static_cast<int>(packets));
      if (transfer == nullptr) return refuse(*request, ENOMEM);
      libusb_fill_iso_transfer(transfer, handle_, endpoint, pending->bytes.data(), length, static_cast<int>(packets),
                               &Device::completed, this, timeoutMs);
      // With 2500 bytes, 4 packets and a packet size of 1024, the lengths come out as 1024, 1024,
      // 452 and 0.
      std::uint64_t left = dataLength;
      for (std::uint64_t i = 0; i < packets; ++i) {
        const std::uint64_t size = std::min<std::uint64_t>(left, maxPacket);
        transfer->iso_packet_desc[i].length = static_cast<unsigned>(size);
        left -= size;
      }
    } else {
      transfer = api_.allocTransfer(0);
      if (transfer == nullptr) return refuse(*request, ENOMEM);
      // Whatever is neither isochronous nor interrupt goes out as a bulk transfer.
      if (info->second.type == LIBUSB_TRANSFER_TYPE_INTERRUPT)
        libusb_fill_interrupt_transfer(transfer, handle_, endpoint, pending->bytes.data(), length, &Device::completed,
                                       this, timeoutMs);
      else
        libusb_fill_bulk_transfer(transfer, handle_, endpoint, pending->bytes.data(), length, &Device::completed, this,
                                  timeoutMs);
    }
    return submit(transfer, std::move(pending));
  }

  // Hands the transfer to libusb; it is ours again in `completed`.
  std::uint32_t submit(libusb_transfer* transfer, std::unique_ptr<Pending> pending) {
    // Held from the submission until the transfer is listed. The event thread may complete it at
    // once, but finish() then waits for the mutex and finds the entry.
    std::lock_guard lock(mutex_);
    if (gone_) {
      api_.freeTransfer(transfer);
      return refuse(*pending->request, ENODEV);
    }
    const int result = api_.submitTransfer(transfer);
    // libusb makes no callback for a transfer it did not accept, so it is freed and the request
    // answered here.
    if (result != 0) {
      api_.freeTransfer(transfer);
      if (result == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
      return refuse(*pending->request, errnoOf(result));
    }
    inFlight_.emplace(transfer, std::move(pending));
    return kUsbIoPending;
  }

  // libusb wants a plain function, so the device travels in user_data, where the fill calls put
  // `this`.
  static void LIBUSB_CALL completed(libusb_transfer* transfer) {
    static_cast<Device*>(transfer->user_data)->finish(transfer);
  }

  // Runs on the event thread and holds the lock to its end, so the destructor goes on only after
  // the transfer is freed. The request completes under that lock too: nothing run inside
  // complete() may enter this device again on the same thread.
  void finish(libusb_transfer* transfer) {
    std::lock_guard lock(mutex_);
    const auto found = inFlight_.find(transfer);
    if (found == inFlight_.end()) return;  // never: every transfer submitted is listed
    // Taken out of the map before the erase, so the request and the transfer's bytes live until
    // answer() is done with them.
    const std::unique_ptr<Pending> pending = std::move(found->second);
    inFlight_.erase(found);
    if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE) gone_ = true;
    answer(*pending, *transfer);
    api_.freeTransfer(transfer);
    if (inFlight_.empty()) drained_.notify_all();
  }

  // Writes the transfer's outcome into the request's buffer and completes it.
  static void answer(Pending& pending, const libusb_transfer& transfer) {
    UsbIoRequest& request = *pending.request;
    std::span<std::uint8_t> buffer = request.buffer();
    const Outcome outcome = outcomeOf(transfer.status);
    const auto actual = static_cast<std::uint32_t>(std::max(transfer.actual_length, 0));
    if (pending.form == Form::Query) {
      // A transfer that succeeds without delivering its byte counts as EIO. alternateSetting() has
      // made sure that buffer[0] exists.
      const bool got = outcome.driverStatus == 0 && actual == 1;
      if (got) buffer[0] = pending.bytes[LIBUSB_CONTROL_SETUP_SIZE];
      request.complete(got ? 0 : (outcome.driverStatus != 0 ? outcome.driverStatus : EIO), got ? 1 : 0);
      return;
    }
    std::uint32_t moved = 0;
    if (pending.form == Form::Control) {
      // Partial data are kept on failure: a time-out after 100 of 512 bytes copies those 100 and
      // still answers ETIMEDOUT.
      moved = std::min(actual, pending.dataLength);
      if (pending.in)
        std::copy_n(pending.bytes.begin() + LIBUSB_CONTROL_SETUP_SIZE, moved, buffer.begin() + pending.dataOffset);
    } else if (pending.packets == 0) {
      moved = std::min(actual, pending.dataLength);
      if (pending.in) std::copy_n(pending.bytes.begin(), moved, buffer.begin() + pending.dataOffset);
    } else {
      // Each packet's status and length into its table entry; the data stay at
      // their packets' places, and the answer ends after the last that moved any.
      for (std::uint32_t i = 0; i < pending.packets; ++i) {
        const libusb_iso_packet_descriptor& packet = transfer.iso_packet_desc[i];
        const std::span<std::uint8_t> entry = buffer.subspan(pending.tableOffset + i * hdr::kPacketEntryBytes, 8);
        // Capped at the length asked for, so that a packet never counts past its own place.
        const std::uint32_t length = std::min(packet.actual_length, packet.length);
        writeLe(entry, hdr::kPacketStatus, outcomeOf(packet.status).usbStatus);
        writeLe(entry, hdr::kPacketLength, length);
        // Packet i starts at i * maxPacket because the packets before one that carries data are
        // full-sized. With a size of 1024 and lengths 1024, 0 and 300, the answer ends at 2 * 1024
        // + 300 = 2348.
        if (length > 0) moved = i * pending.maxPacket + length;
      }
      if (pending.in) std::copy_n(pending.bytes.begin(), moved, buffer.begin() + pending.dataOffset);
    }
    // Written before complete(), which hands the buffer back. For isochronous transfers this is
    // the status of the whole; single packets may have failed even when it is 0.
    writeLe(buffer, hdr::kDriverStatus, outcome.driverStatus);
    writeLe(buffer, hdr::kUsbStatus, outcome.usbStatus);
    // The byte count runs from the start of the buffer, so it includes the header and whatever
    // else lies before the data.
    request.complete(outcome.driverStatus, pending.dataOffset + moved);
  }

  // Declared first: api_ is initialised from it, and it is released after the other members.
  const std::shared_ptr<Context> context_;
  const LibUsbApi& api_;
  libusb_device_handle* const handle_;
  const std::string busPath_;
  const std::map<std::uint8_t, EndpointInfo> endpoints_;
  // Guards inFlight_ and gone_; the members above it do not change after construction.
  std::mutex mutex_;
  std::condition_variable drained_;
  std::unordered_map<libusb_transfer*, std::unique_ptr<Pending>> inFlight_;
  // Once true it stays true; a device plugged in again has to be opened anew.
  bool gone_ = false;
};

// The place of a device on its bus: the bus, then the port of each hub on the
// way ("3-1.4"); a device on no port (a root hub) is port 0.
struct BusPlace {
  std::uint8_t bus = 0;
  std::vector<std::uint8_t> ports;

  std::string text() const {
    std::string out = std::to_string(bus) + "-";
    if (ports.empty()) return out + "0";
    for (std::size_t i = 0; i < ports.size(); ++i) {
      if (i != 0) out += '.';
      out += std::to_string(ports[i]);
    }
    return out;
  }
  // Compares ports as numbers, so 3-2 sorts before 3-10, and a hub (3-1) before what hangs on it
  // (3-1.4).
  bool operator<(const BusPlace& other) const { return std::tie(bus, ports) < std::tie(other.bus, other.ports); }
};

constexpr const char* kPathPrefix = "usb:";

// The endpoints of interface 0 in every alternate setting of the active
// configuration.
std::map<std::uint8_t, EndpointInfo> endpointsOf(const libusb_config_descriptor& config) {
  std::map<std::uint8_t, EndpointInfo> endpoints;
  if (config.bNumInterfaces == 0 || config.interface == nullptr) return endpoints;
  const libusb_interface& interface = config.interface[0];
  for (int a = 0; a < interface.num_altsetting; ++a) {
    const libusb_interface_descriptor& setting = interface.altsetting[a];
    for (int e = 0; e < setting.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
      // The low 11 bits are the packet size, and the next two the extra packets per microframe:
      // 0x1400 gives 1024 * 3 = 3072 bytes.
      const std::uint32_t size = endpoint.wMaxPacketSize & 0x7FF;
      const std::uint32_t per = ((endpoint.wMaxPacketSize >> 11) & 3) + 1;
      endpoints[endpoint.bEndpointAddress] = {static_cast<std::uint8_t>(endpoint.bmAttributes & 3), size * per};
    }
  }
  return endpoints;
}

// Lists the bus afresh on each call, so a path from devicePaths() may no longer be found when it
// is opened. Only the context is kept.
class Driver final : public UsbFixtureDriver {
 public:
  explicit Driver(const LibUsbApi& api) : api_(api) {}

  std::vector<std::string> devicePaths() override {
    Listing listing;
    list(listing);
    std::vector<std::string> paths;
    for (const auto& [place, device] : listing.devices) paths.push_back(kPathPrefix + place.text());
    return paths;
  }

  OpenedUsbFixtureDevice open(const std::string& path) override {
    Listing listing;
    list(listing);
    for (const auto& [place, device] : listing.devices) {
      if (kPathPrefix + place.text() != path) continue;
      libusb_device_handle* handle = nullptr;
      // The open handle holds its own reference to the device, so it outlasts the listing. Each
      // failure below undoes the steps before it.
      if (const int result = api_.open(device, &handle); result != 0) return {nullptr, static_cast<int>(errnoOf(result))};
      // A kernel driver that holds the interface keeps it.
      if (const int result = api_.claimInterface(handle, 0); result != 0) {
        api_.close(handle);
        return {nullptr, static_cast<int>(errnoOf(result))};
      }
      libusb_config_descriptor* config = nullptr;
      if (const int result = api_.getActiveConfigDescriptor(device, &config); result != 0) {
        api_.releaseInterface(handle, 0);
        api_.close(handle);
        return {nullptr, static_cast<int>(errnoOf(result))};
      }
      // Copied out of the descriptor, which is freed right after.
      std::map<std::uint8_t, EndpointInfo> endpoints = endpointsOf(*config);
      api_.freeConfigDescriptor(config);
      // Must run before the device is handed out: without the event thread no transfer would ever
      // complete.
      listing.context->handleEvents();
      return {std::make_shared<Device>(listing.context, handle, place.text(), std::move(endpoints)), 0};
    }
    // Also the answer when no ids are set or libusb did not start, since the listing is then
    // empty.
    return {nullptr, ENOENT};
  }

 private:
  // The fixture's devices present now, sorted by their place; the list holds a
  // reference to each while it lives.
  struct Listing {
    const LibUsbApi* api = nullptr;
    std::shared_ptr<Context> context;
    libusb_device** all = nullptr;
    std::vector<std::pair<BusPlace, libusb_device*>> devices;

    Listing() = default;
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    // The 1 drops the list's reference to each device as well. The context member is released
    // after this body, so libusb is still up here.
    ~Listing() {
      if (all != nullptr) api->freeDeviceList(all, 1);
    }
  };

  void list(Listing& listing) {
    listing.api = &api_;
    const std::vector<UsbDeviceId> ids = vendorSettings().usbFixtureIds;
    if (ids.empty()) return;  // libusb is not even started
    listing.context = context();
    if (!listing.context) return;
    const ssize_t count = api_.getDeviceList(listing.context->get(), &listing.all);
    if (count < 0) {
      // Keeps the destructor from freeing a list that was never made.
      listing.all = nullptr;
      return;
    }
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device* device = listing.all[i];
      libusb_device_descriptor descriptor{};
      if (api_.getDeviceDescriptor(device, &descriptor) != 0) continue;
      if (std::find(ids.begin(), ids.end(), UsbDeviceId{descriptor.idVendor, descriptor.idProduct}) == ids.end())
        continue;
      BusPlace place;
      place.bus = api_.getBusNumber(device);
      std::uint8_t ports[8] = {};
      const int depth = api_.getPortNumbers(device, ports, static_cast<int>(sizeof ports));
      // A depth of 0 or an error code leaves the ports empty, which text() writes as port 0.
      if (depth > 0) place.ports.assign(ports, ports + depth);
      listing.devices.emplace_back(std::move(place), device);
    }
    std::sort(listing.devices.begin(), listing.devices.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // Made on first use, kept while the driver lives; null when libusb cannot start.
  std::shared_ptr<Context> context() {
    std::lock_guard lock(mutex_);
    if (!context_) {
      auto context = std::make_shared<Context>(api_);
      // A context that failed to start is not kept, so the next call tries again.
      if (context->get() != nullptr) context_ = std::move(context);
    }
    return context_;
  }

  // Held by reference here, in Context and in Device, so the API object must outlive them all.
  const LibUsbApi& api_;
  std::mutex mutex_;
  std::shared_ptr<Context> context_;
};

}  // namespace

std::shared_ptr<UsbFixtureDriver> makeLibUsbFixtureDriver(const LibUsbApi& api) { return std::make_shared<Driver>(api); }

}  // namespace platform
