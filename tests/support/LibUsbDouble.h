// A stand-in for libusb-1.0 and the devices on its buses, as a table of functions
// (platform::LibUsbApi) for the fixture driver's back end. A test describes its
// devices, what their control requests answer and what their IN endpoints hold;
// a transfer is answered as soon as it is submitted (its callback runs on the
// back end's event thread, as libusb runs it), except an IN transfer that finds
// nothing to read: it is held until the test feeds data, cancels it, or unplugs
// the device. One double at a time (its functions have no context of their own).
#pragma once

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/LibUsbApi.h"

namespace zkvtest {

// Test code sets up Device records and the back end works on the same records through api(), with
// mutex_ guarding the state both sides touch. Submitting a transfer never runs its callback:
// answerLocked() either queues the outcome in completions_ or leaves the transfer in held_, and
// handleEvents() later delivers what was queued. Device and handle pointers are the Device's own
// address cast to libusb's opaque types, so they must not be used after the double is gone.
class LibUsbDouble {
 public:
  struct Endpoint {
    // Bit 7 gives the direction, as in USB endpoint addresses: 0x81 is endpoint 1 IN, 0x02 is
    // endpoint 2 OUT. The maps and sets in Device are keyed by this full byte, direction included.
    std::uint8_t address = 0;
    std::uint8_t attributes = LIBUSB_TRANSFER_TYPE_BULK;
    std::uint16_t maxPacketSize = 512;
  };

  // Both the description of a device and the log of what was done to it. Once the back end is
  // running, alter it inside change(), which takes the lock and looks again at the held transfers.
  struct Device {
    std::uint16_t vendor = 0, product = 0;
    std::uint8_t bus = 1;
    std::vector<std::uint8_t> ports{1};
    std::uint8_t address = 5;
    // The one string index that stringAscii() answers, also reported as iProduct; a request for
    // another index fails with a pipe error.
    std::uint8_t productIndex = 2;
    std::string productName = "Fixture bin";
    std::uint8_t alternateSetting = 0;
    std::vector<Endpoint> endpoints{{0x81, LIBUSB_TRANSFER_TYPE_BULK, 512}, {0x02, LIBUSB_TRANSFER_TYPE_BULK, 512}};
    bool heldByKernelDriver = false;
    // IN answers of control requests by (request type, request, value, index);
    // a request not listed stalls. OUT data stages are kept in `written`.
    std::map<std::tuple<std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t>, std::vector<std::uint8_t>> replies;
    // What each IN endpoint hands out: one chunk per transfer, cut to its length.
    std::map<std::uint8_t, std::deque<std::vector<std::uint8_t>>> inData;
    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> written;  // endpoint 0 for control
    std::set<std::uint8_t> halted;  // their transfers stall until a clear halt
    // Gets an entry for each successful clear halt, even when the endpoint was not halted, so a
    // test can check the order and the repeats.
    std::vector<std::uint8_t> clearedHalts;
    // Marks an unplugged device. It drops out of new device lists, and open, claim, clear halt,
    // string and submit calls answer LIBUSB_ERROR_NO_DEVICE. The record itself stays, so handles
    // opened earlier still point at something valid.
    bool gone = false;
    // The interface counts as claimed while claims exceeds releases, so these two steer claim() as
    // well as serving a test's assertions.
    int opens = 0, closes = 0, claims = 0, releases = 0;
  };

  // What a transfer was submitted with.
  struct Submitted {
    std::uint8_t type = 0, endpoint = 0;
    unsigned timeout = 0;
    int length = 0;
    // The eight setup bytes as they stood at submission, copied because the transfer's buffer
    // belongs to the back end and may be reused or freed later. Empty for other transfer types.
    std::vector<std::uint8_t> setup;  // control transfers
  };

  // Makes this object the target of the table's functions, so it must exist before the back end
  // makes a call that reaches self().
  LibUsbDouble() {
    std::lock_guard lock(globalMutex());
    current() = this;
  }
  // After this self() has nothing to dereference, so the back end and its event thread must have
  // stopped using the table before the double is destroyed.
  ~LibUsbDouble() {
    std::lock_guard lock(globalMutex());
    current() = nullptr;
  }
  LibUsbDouble(const LibUsbDouble&) = delete;
  LibUsbDouble& operator=(const LibUsbDouble&) = delete;

  // The returned reference stays valid when more devices are added: the vector holds pointers, so
  // its growth moves those and not the Device objects.
  Device& add(Device device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::make_unique<Device>(std::move(device)));
    return *devices_.back();
  }

  // Runs `change` on the devices under the double's lock, then answers the held
  // IN transfers that now find data, stall or whose device went.
  template <class Change>
  void change(Change&& change) {
    // The mutex is not recursive and stays locked while the callable runs, so the callable must
    // edit Device fields directly and not call add(), submitted() or another locking member.
    std::lock_guard lock(mutex_);
    change();
    std::vector<libusb_transfer*> still;
    // Goes through held transfers in submission order, so when two wait on one endpoint and a
    // single chunk is added, the older one takes it and the newer stays held.
    for (libusb_transfer* transfer : held_)
      if (!answerLocked(transfer)) still.push_back(transfer);
    // Replaced only after the loop, because erasing from held_ while iterating over it would
    // invalidate the iterators.
    held_ = still;
    woken_.notify_all();
  }

  std::vector<Submitted> submitted() const {
    std::lock_guard lock(mutex_);
    return submitted_;
  }
  std::size_t heldCount() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  // Waits (real time) until `n` transfers are held.
  bool awaitHeld(std::size_t n) const {
    // Returns false if ten seconds pass first. The lock is released while waiting, so the back
    // end's threads can submit meanwhile; submit() and change() wake this wait.
    std::unique_lock lock(mutex_);
    return woken_.wait_for(lock, std::chrono::seconds(10), [&] { return held_.size() >= n; });
  }
  int inits() const {
    std::lock_guard lock(mutex_);
    return inits_;
  }
  // Config descriptors and device lists handed out and not freed.
  std::size_t outstanding() const {
    std::lock_guard lock(mutex_);
    // Transfers allocated and not yet freed count too, so zero after the back end has shut down
    // means it gave back all three kinds of object.
    return configs_.size() + lists_.size() + transfers_.size();
  }

  // The lambdas capture nothing, which lets them convert to plain function pointers. Each finds
  // the double through self() or a Device through its pointer at call time, so the one static
  // table serves successive doubles.
  static const platform::LibUsbApi& api() {
    static const platform::LibUsbApi table{
        .init = [](libusb_context** context) { return self().init(context); },
        .exit = [](libusb_context*) {},
        .getVersion = []() -> const libusb_version* {
          static const libusb_version version{1, 0, 26, 11724, "", "https://libusb.info"};
          return &version;
        },
        .getDeviceList = [](libusb_context*, libusb_device*** list) { return self().deviceList(list); },
        .freeDeviceList = [](libusb_device** list, int) { self().freeList(list); },
        .getDeviceDescriptor = [](libusb_device* device, libusb_device_descriptor* descriptor) {
          return self().deviceDescriptor(device, descriptor);
        },
        .getActiveConfigDescriptor = [](libusb_device* device, libusb_config_descriptor** config) {
          return self().activeConfig(device, config);
        },
        .freeConfigDescriptor = [](libusb_config_descriptor* config) { self().freeConfig(config); },
        .getBusNumber = [](libusb_device* device) { return of(device).bus; },
        .getPortNumbers = [](libusb_device* device, std::uint8_t* ports, int length) {
          const Device& d = of(device);
          // A path longer than the caller's array is refused whole and nothing is copied: three
          // ports against room for two gives LIBUSB_ERROR_OVERFLOW.
          if (static_cast<int>(d.ports.size()) > length) return static_cast<int>(LIBUSB_ERROR_OVERFLOW);
          std::copy(d.ports.begin(), d.ports.end(), ports);
          return static_cast<int>(d.ports.size());
        },
        .getDeviceAddress = [](libusb_device* device) { return of(device).address; },
        .open = [](libusb_device* device, libusb_device_handle** handle) { return self().open(device, handle); },
        .close = [](libusb_device_handle* handle) { self().close(handle); },
        .getDevice = [](libusb_device_handle* handle) { return reinterpret_cast<libusb_device*>(&handleOf(handle)); },
        .claimInterface = [](libusb_device_handle* handle, int number) { return self().claim(handle, number); },
        .releaseInterface = [](libusb_device_handle* handle, int) {
          std::lock_guard lock(self().mutex_);
          ++handleOf(handle).releases;
          return 0;
        },
        .clearHalt = [](libusb_device_handle* handle, unsigned char endpoint) {
          return self().clearHalt(handle, endpoint);
        },
        .getStringDescriptorAscii = [](libusb_device_handle* handle, std::uint8_t index, unsigned char* data,
                                       int length) { return self().stringAscii(handle, index, data, length); },
        .allocTransfer = [](int packets) { return self().allocTransfer(packets); },
        .freeTransfer = [](libusb_transfer* transfer) { self().freeTransfer(transfer); },
        .submitTransfer = [](libusb_transfer* transfer) { return self().submit(transfer); },
        .cancelTransfer = [](libusb_transfer* transfer) { return self().cancel(transfer); },
        .handleEventsTimeoutCompleted = [](libusb_context*, timeval* timeout, int*) {
          return self().handleEvents(*timeout);
        },
        .interruptEventHandler = [](libusb_context*) {
          LibUsbDouble& double_ = self();
          std::lock_guard lock(double_.mutex_);
          // The flag is kept until handleEvents() consumes it, so an interrupt that arrives before
          // the event thread starts waiting still ends its next wait at once.
          double_.interrupted_ = true;
          double_.woken_.notify_all();
        },
    };
    return table;
  }

 private:
  static std::mutex& globalMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static LibUsbDouble*& current() {
    static LibUsbDouble* double_ = nullptr;
    return double_;
  }
  // The global lock covers only the lookup and is released before the caller takes mutex_, so the
  // two are not nested here. A double must exist.
  static LibUsbDouble& self() {
    std::lock_guard lock(globalMutex());
    return *current();
  }
  static Device& of(libusb_device* device) { return *reinterpret_cast<Device*>(device); }
  // A handle is the Device's address again, so two opens of one device give equal handles and
  // share its counters and halts.
  static Device& handleOf(libusb_device_handle* handle) { return *reinterpret_cast<Device*>(handle); }

  int init(libusb_context** context) {
    std::lock_guard lock(mutex_);
    ++inits_;
    *context = reinterpret_cast<libusb_context*>(this);
    return 0;
  }

  ssize_t deviceList(libusb_device*** list) {
    std::lock_guard lock(mutex_);
    // The array handed out is this vector's storage. Keeping the vector behind a pointer in lists_
    // keeps that address fixed, and freeList() recognises the list by it.
    auto devices = std::make_unique<std::vector<libusb_device*>>();
    for (const auto& device : devices_)
      if (!device->gone) devices->push_back(reinterpret_cast<libusb_device*>(device.get()));
    // Taken before the terminating null is added, since libusb's count leaves the terminator out:
    // two present devices give a three-entry array and the result 2.
    const auto count = static_cast<ssize_t>(devices->size());
    devices->push_back(nullptr);
    *list = devices->data();
    lists_.push_back(std::move(devices));
    return count;
  }

  void freeList(libusb_device** list) {
    std::lock_guard lock(mutex_);
    std::erase_if(lists_, [list](const auto& held) { return held->data() == list; });
  }

  int deviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor) {
    std::lock_guard lock(mutex_);
    const Device& d = of(device);
    *descriptor = {};
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->bDeviceClass = 0xFF;
    descriptor->idVendor = d.vendor;
    descriptor->idProduct = d.product;
    descriptor->iProduct = d.productIndex;
    descriptor->bNumConfigurations = 1;
    return 0;
  }

  // Holds a whole descriptor tree in one allocation, because libusb's structures refer to each
  // other by pointer. It must not be moved or copied once those pointers are set.
  struct Config {
    libusb_config_descriptor config{};
    libusb_interface interface{};
    libusb_interface_descriptor setting{};
    std::vector<libusb_endpoint_descriptor> endpoints;
  };

  int activeConfig(libusb_device* device, libusb_config_descriptor** out) {
    std::lock_guard lock(mutex_);
    const Device& d = of(device);
    auto config = std::make_unique<Config>();
    for (const Endpoint& e : d.endpoints) {
      libusb_endpoint_descriptor endpoint{};
      endpoint.bLength = LIBUSB_DT_ENDPOINT_SIZE;
      endpoint.bDescriptorType = LIBUSB_DT_ENDPOINT;
      endpoint.bEndpointAddress = e.address;
      endpoint.bmAttributes = e.attributes;
      endpoint.wMaxPacketSize = e.maxPacketSize;
      config->endpoints.push_back(endpoint);
    }
    config->setting.bNumEndpoints = static_cast<std::uint8_t>(config->endpoints.size());
    // Set only after the loop, since each push_back may reallocate the vector and leave an earlier
    // pointer dangling.
    config->setting.endpoint = config->endpoints.data();
    config->interface.altsetting = &config->setting;
    config->interface.num_altsetting = 1;
    config->config.bNumInterfaces = 1;
    config->config.interface = &config->interface;
    *out = &config->config;
    // Moving the unique_ptr leaves the Config where it is, so the address already given to the
    // caller stays good until freeConfig() matches it and erases the entry.
    configs_.push_back(std::move(config));
    return 0;
  }

  void freeConfig(libusb_config_descriptor* config) {
    std::lock_guard lock(mutex_);
    std::erase_if(configs_, [config](const auto& held) { return &held->config == config; });
  }

  int open(libusb_device* device, libusb_device_handle** handle) {
    std::lock_guard lock(mutex_);
    Device& d = of(device);
    if (d.gone) return LIBUSB_ERROR_NO_DEVICE;
    ++d.opens;
    *handle = reinterpret_cast<libusb_device_handle*>(&d);
    return 0;
  }

  void close(libusb_device_handle* handle) {
    std::lock_guard lock(mutex_);
    ++handleOf(handle).closes;
  }

  int claim(libusb_device_handle* handle, int number) {
    std::lock_guard lock(mutex_);
    Device& d = handleOf(handle);
    if (d.gone) return LIBUSB_ERROR_NO_DEVICE;
    // With one claim and no release, 1 > 0 makes the next claim busy; after a release, 1 > 1 is
    // false and it can succeed again.
    if (d.heldByKernelDriver || d.claims > d.releases) return LIBUSB_ERROR_BUSY;  // held by a driver or another handle
    if (number != 0) return LIBUSB_ERROR_NOT_FOUND;
    ++d.claims;
    return 0;
  }

  int clearHalt(libusb_device_handle* handle, unsigned char endpoint) {
    std::lock_guard lock(mutex_);
    Device& d = handleOf(handle);
    if (d.gone) return LIBUSB_ERROR_NO_DEVICE;
    d.halted.erase(endpoint);
    d.clearedHalts.push_back(endpoint);
    return 0;
  }

  int stringAscii(libusb_device_handle* handle, std::uint8_t index, unsigned char* data, int length) {
    std::lock_guard lock(mutex_);
    const Device& d = handleOf(handle);
    if (d.gone) return LIBUSB_ERROR_NO_DEVICE;
    if (index != d.productIndex) return LIBUSB_ERROR_PIPE;
    // One byte is kept for the terminator, which the result does not count. With length 8,
    // "Fixture bin" is cut to "Fixture", data[7] becomes 0 and the result is 7.
    const int n = std::min<int>(length - 1, static_cast<int>(d.productName.size()));
    std::memcpy(data, d.productName.data(), static_cast<std::size_t>(n));
    data[n] = 0;
    return n;
  }

  libusb_transfer* allocTransfer(int packets) {
    const std::size_t bytes =
        sizeof(libusb_transfer) + static_cast<std::size_t>(packets) * sizeof(libusb_iso_packet_descriptor);
    // Packet descriptors trail the structure, as libusb lays them out, hence the size computed by
    // hand. Zeroing gives fields the back end leaves alone a defined value.
    auto* transfer = static_cast<libusb_transfer*>(std::calloc(1, bytes));
    transfer->num_iso_packets = packets;
    std::lock_guard lock(mutex_);
    transfers_.insert(transfer);
    return transfer;
  }

  // Removes the transfer from the outstanding set only, not from held_ or completions_, so it may
  // be freed only once its callback has begun or if it was never submitted.
  void freeTransfer(libusb_transfer* transfer) {
    {
      std::lock_guard lock(mutex_);
      transfers_.erase(transfer);
    }
    std::free(transfer);
  }

  int submit(libusb_transfer* transfer) {
    std::lock_guard lock(mutex_);
    Device& d = handleOf(transfer->dev_handle);
    if (d.gone) return LIBUSB_ERROR_NO_DEVICE;
    Submitted record{transfer->type, transfer->endpoint, transfer->timeout, transfer->length, {}};
    if (transfer->type == LIBUSB_TRANSFER_TYPE_CONTROL)
      record.setup.assign(transfer->buffer, transfer->buffer + LIBUSB_CONTROL_SETUP_SIZE);
    // Recorded before answering, so transfers that stall or stay held appear too; those refused
    // because the device is gone do not.
    submitted_.push_back(record);
    if (!answerLocked(transfer)) held_.push_back(transfer);
    woken_.notify_all();
    // Success means only that the transfer was accepted. A stall or a lack of data is not an error
    // here: the first arrives as a status in the callback, the second leaves the transfer held.
    return 0;
  }

  int cancel(libusb_transfer* transfer) {
    std::lock_guard lock(mutex_);
    const auto it = std::find(held_.begin(), held_.end(), transfer);
    // A transfer already answered is no longer in held_, so cancelling it reports not found and
    // its callback still comes with the original status. One that was held gets its callback too,
    // with the cancelled status.
    if (it == held_.end()) return LIBUSB_ERROR_NOT_FOUND;
    held_.erase(it);
    completeLocked(transfer, LIBUSB_TRANSFER_CANCELLED, 0);
    return 0;
  }

  // The caller must hold mutex_. The callback is left to handleEvents() because it may submit or
  // free a transfer, which would lock the same mutex again and deadlock.
  void completeLocked(libusb_transfer* transfer, libusb_transfer_status status, int actual) {
    transfer->status = status;
    transfer->actual_length = actual;
    completions_.push_back(transfer);
    woken_.notify_all();
  }

  // Answers a transfer if it can be answered now; false: it stays held.
  bool answerLocked(libusb_transfer* transfer) {
    Device& d = handleOf(transfer->dev_handle);
    if (d.gone) {
      completeLocked(transfer, LIBUSB_TRANSFER_NO_DEVICE, 0);
      return true;
    }
    const bool in = (transfer->endpoint & LIBUSB_ENDPOINT_IN) != 0;
    if (transfer->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
      const std::uint8_t* setup = transfer->buffer;
      const std::uint8_t type = setup[0], request = setup[1];
      // Setup fields are little-endian: bytes 0x34, 0x12 give 0x1234. The same holds for the index
      // and the length.
      const auto value = static_cast<std::uint16_t>(setup[2] | setup[3] << 8);
      const auto index = static_cast<std::uint16_t>(setup[4] | setup[5] << 8);
      const int length = setup[6] | setup[7] << 8;
      std::uint8_t* data = transfer->buffer + LIBUSB_CONTROL_SETUP_SIZE;
      // The standard GET_INTERFACE request is answered from alternateSetting before `replies` is
      // searched, so an entry listed there for it has no effect.
      if (type == 0x81 && request == 0x0A) {
        data[0] = d.alternateSetting;
        completeLocked(transfer, LIBUSB_TRANSFER_COMPLETED, 1);
      } else if ((type & 0x80) == 0) {
        d.written.emplace_back(0, std::vector<std::uint8_t>(data, data + length));
        completeLocked(transfer, LIBUSB_TRANSFER_COMPLETED, length);
      } else if (const auto reply = d.replies.find({type, request, value, index}); reply != d.replies.end()) {
        // A reply is cut to the length asked for, and a shorter one is reported by its own size:
        // 18 bytes asked with 4 listed completes with 4. The entry stays, so repeated requests get
        // the same answer.
        const int n = std::min<int>(length, static_cast<int>(reply->second.size()));
        std::copy_n(reply->second.begin(), n, data);
        completeLocked(transfer, LIBUSB_TRANSFER_COMPLETED, n);
      } else {
        completeLocked(transfer, LIBUSB_TRANSFER_STALL, 0);
      }
      return true;
    }
    // Tested before the queue is touched, so a stalled IN transfer consumes no chunk and the data
    // is still there after the halt is cleared. Control transfers have returned by now and are
    // unaffected.
    if (d.halted.contains(transfer->endpoint)) {
      completeLocked(transfer, LIBUSB_TRANSFER_STALL, 0);
      return true;
    }
    if (!in) {
      d.written.emplace_back(transfer->endpoint,
                             std::vector<std::uint8_t>(transfer->buffer, transfer->buffer + transfer->length));
      if (transfer->type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS)
        for (int i = 0; i < transfer->num_iso_packets; ++i)
          transfer->iso_packet_desc[i].actual_length = transfer->iso_packet_desc[i].length;
      completeLocked(transfer, LIBUSB_TRANSFER_COMPLETED, transfer->length);
      return true;
    }
    auto& queue = d.inData[transfer->endpoint];
    // Looking up an endpoint with no entry creates an empty queue, so an endpoint the test never
    // fed holds its transfers just like one that has run dry.
    if (queue.empty()) return false;
    const std::vector<std::uint8_t> chunk = std::move(queue.front());
    queue.pop_front();
    if (transfer->type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS) {
      // The chunk fills the packets in turn, each at its place in the buffer.
      std::size_t taken = 0, offset = 0;
      for (int i = 0; i < transfer->num_iso_packets; ++i) {
        libusb_iso_packet_descriptor& packet = transfer->iso_packet_desc[i];
        // With three packets of 192 bytes and a chunk of 500, the packets get 192, 192 and 116.
        // Once the chunk is used up, later packets complete with length 0; bytes beyond the last
        // packet are dropped.
        const std::size_t n = std::min<std::size_t>(packet.length, chunk.size() - taken);
        std::copy_n(chunk.begin() + static_cast<std::ptrdiff_t>(taken), n, transfer->buffer + offset);
        packet.actual_length = static_cast<unsigned>(n);
        packet.status = LIBUSB_TRANSFER_COMPLETED;
        taken += n;
        // Advances by the packet's full length, not by what was copied, because the reader finds
        // packet i at the sum of the lengths before it.
        offset += packet.length;
      }
      // The total stays 0 because isochronous results are read from each packet's own
      // actual_length.
      completeLocked(transfer, LIBUSB_TRANSFER_COMPLETED, 0);
      return true;
    }
    // What does not fit is discarded with the chunk, not kept for the next transfer: a 64-byte
    // chunk read with length 16 loses 48 bytes.
    const int n = std::min<int>(transfer->length, static_cast<int>(chunk.size()));
    std::copy_n(chunk.begin(), n, transfer->buffer);
    completeLocked(transfer, LIBUSB_TRANSFER_COMPLETED, n);
    return true;
  }

  int handleEvents(const timeval& timeout) {
    std::deque<libusb_transfer*> ready;
    {
      std::unique_lock lock(mutex_);
      // Waits at most the sum of both parts: 1 s and 500000 µs make 1.5 s. Completions queued
      // earlier satisfy the condition at once, so none is missed between calls.
      woken_.wait_for(lock, std::chrono::seconds(timeout.tv_sec) + std::chrono::microseconds(timeout.tv_usec),
                      [this] { return interrupted_ || !completions_.empty(); });
      interrupted_ = false;
      // Takes the whole batch and empties the queue, so a transfer completed by a callback below
      // waits for the next call.
      ready.swap(completions_);
    }
    // Runs without mutex_, so callbacks may submit, cancel or free. The loop does not touch a
    // transfer after its callback, which may have freed it.
    for (libusb_transfer* transfer : ready) transfer->callback(transfer);
    return 0;
  }

  mutable std::mutex mutex_;
  // Shared by handleEvents(), waiting for completions or an interrupt, and awaitHeld(), waiting
  // for held transfers. Both can wait at once, hence notify_all: notify_one could wake the wrong
  // one.
  mutable std::condition_variable woken_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<std::unique_ptr<std::vector<libusb_device*>>> lists_;
  std::vector<std::unique_ptr<Config>> configs_;
  std::set<libusb_transfer*> transfers_;
  std::vector<libusb_transfer*> held_;
  std::deque<libusb_transfer*> completions_;
  std::vector<Submitted> submitted_;
  bool interrupted_ = false;
  int inits_ = 0;
};

}  // namespace zkvtest
