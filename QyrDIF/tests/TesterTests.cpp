// The tester: the request codec, the library load and its layout, the tester
// discovery, and the tester targets on the lab's simulated tester.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "QyrDIF/CDeviceDiscovery.h"
#include "QyrDIF/CPhysicalMemory.h"
#include "QyrDIF/CScsiVokhalZOV.h"
#include "QyrDIF/RootDevice.h"
#include "QyrDIF/TesterLibrary.h"
#include "TransportTestSupport.h"
#include "platform/IoClock.h"
#include "sim/SimTesterLibrary.h"

using namespace QyrDIF;
using transporttest::ScopedLab;
using Bytes = std::vector<std::uint8_t>;

namespace {

// ---- the codec -------------------------------------------------------------------

struct ExpectedByte {
  std::size_t offset;
  std::uint8_t value;
};

// A WRITE (10) of 4096 bytes, head of queue, 30 seconds, data view 0x11223344,
// status view 0x55667788.
ScsiRequest writeRequest(Bytes& data) {
  // The request holds a view of the caller's vector, so that vector must outlive it and keep its
  // size. The CDB asks for 8 blocks from LBA 0x1000, and 8 * 512 = 4096 matches both lengths in
  // the record.
  ScsiRequest request;
  request.size = kScsiRequestSize;
  request.direction = SCSI_DIRECTION_OUT;
  request.queueType = 2;
  request.cdbLength = 10;
  const std::uint8_t cdb[] = {0x2A, 0, 0, 0, 0x10, 0, 0, 0, 8, 0};
  std::copy(std::begin(cdb), std::end(cdb), request.cdb);
  request.record.dataBuffer = data;
  request.record.transferLength = request.record.dataAllocation = 4096;
  return request;
}

TEST(TesterCodec, BothLayoutsCarryTheFieldsAtTheirOffsets) {
  // Hand-written from the record's table: every byte that is not 0.
  const std::vector<ExpectedByte> common = {
      {2, 0xFF}, {3, 0x21}, {4, 10}, {5, 0xFF},                 // status, head of queue, CDB length, reserved
      {6, 0x82},                                                // data out, plus 2
      {11, 0x10},                                               // 4096 bytes
      {14, 30}, {17, 0x80},                                     // 30 seconds, given
      {18, 0x44}, {19, 0x33}, {20, 0x22}, {21, 0x11},           // data view
      {30, 0x2A}, {34, 0x10}, {38, 8}};                         // the CDB
  // The two layouts agree up to the CDB and part after it: the status view sits at 66 in layout A
  // and at 62 in B, and the totals differ by the same four bytes. That is why common serves both.
  for (const auto& [layout, bytes, status] :
       {std::tuple{&zov::kLayoutA, 329u, 66u}, std::tuple{&zov::kLayoutB, 325u, 62u}}) {
    Bytes data(4096);
    std::array<std::uint8_t, zov::kLargestRequest> raw{};
    // With this fill, a byte the encoder forgets to set inside the layout, or writes beyond its
    // end, differs from want.
    raw.fill(0x5A);
    const zov::RequestView view{std::span<std::uint8_t>(raw).first(bytes), *layout};
    ASSERT_EQ(encodeTesterRequest(view, writeRequest(data), 30, 0x11223344, 0x55667788), 0u);
    std::vector<ExpectedByte> expected = common;
    // The status view is stored low byte first, so 0x55667788 gives 0x88, 0x77, 0x66, 0x55. The
    // four bytes after it stay 0, which is why the filler starts at status + 8.
    for (std::uint8_t i = 0; i < 4; ++i) expected.push_back({status + i, static_cast<std::uint8_t>(0x88 - 0x11 * i)});
    for (std::size_t i = status + 8; i < bytes; ++i) expected.push_back({i, 0xCC});  // sense and tail
    std::array<std::uint8_t, zov::kLargestRequest> want{};
    want.fill(0x5A);  // beyond the layout nothing is touched
    std::fill_n(want.begin(), bytes, 0);
    for (const ExpectedByte& e : expected) want[e.offset] = e.value;
    EXPECT_EQ(raw, want) << bytes;

    // A reset: function 18, the default time-out without bit 31, nothing else but
    // the status view and the filler.
    raw.fill(0x5A);
    // The array was filled anew, so the zeros checked below are written by the reset and not left
    // over from the write request. Bytes 2 and 5 are 0xFF in that request and 0 here.
    encodeTesterReset(view, 15, 0x01020304);
    EXPECT_EQ(raw[0], 18);
    EXPECT_EQ(raw[2], 0);
    EXPECT_EQ(raw[5], 0);
    EXPECT_EQ(zov::readField(raw, zov::kTimeout), 15u);
    EXPECT_EQ(zov::readField(raw, layout->statusBuffer), 0x01020304u);
    EXPECT_EQ(raw[layout->sense.offset], 0xCC);
    EXPECT_EQ(raw[bytes - 1], 0xCC);
  }
}

TEST(TesterCodec, ACdbLongerThanTheRequestHoldsIsRefusedInBothLayouts) {
  Bytes data(4096);
  ScsiRequest request = writeRequest(data);
  request.cdbLength = 20;
  std::array<std::uint8_t, zov::kLargestRequest> raw{};
  for (const zov::Layout* layout : {&zov::kLayoutA, &zov::kLayoutB})
    EXPECT_EQ(encodeTesterRequest(zov::RequestView(std::span(raw).first(layout->bytes), *layout), request, 30, 1, 2),
              SCSI_ERROR_INVALID_PARAMETER);
  // Both encodings use the same array, so one check at the end shows that neither layout had a
  // byte changed before the refusal.
  EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(TesterCodec, TheCompletionStatusGivesTheAnswer) {
  struct Case {
    std::uint32_t completion, scsiStatus, allocation, moved, answer;
  };
  // The columns are completion, SCSI status, allocation, bytes moved and answer. Completion 18 has
  // three outcomes: 4096 bytes moved with room for 2048 gives 27, 4096 with room for 4096 gives 0,
  // and status 2 with nothing moved gives 15, as it does for completion 1.
  const Case cases[] = {
      {0, 0, 0, 0, 20},    {9, 0, 0, 0, 20},    {11, 0, 0, 0, 20},    {1, 0, 512, 512, 0},   {1, 2, 512, 0, 15},
      {2, 0, 0, 0, 21},    {3, 0, 0, 0, 14},    {35, 0, 0, 0, 14},    {4, 2, 0, 0, 15},      {7, 0, 0, 0, 2},
      {33, 0, 0, 0, 2},    {10, 0, 0, 0, 22},   {13, 0, 0, 0, 23},    {14, 0, 0, 0, 24},     {15, 0, 0, 0, 25},
      {16, 0, 0, 0, 26},   {18, 0, 2048, 4096, 27}, {18, 0, 4096, 4096, 0}, {18, 2, 4096, 0, 15}, {19, 0, 0, 0, 28},
      {20, 0, 0, 0, 29},   {21, 0, 0, 0, 8},    {63, 0, 0, 0, 30},    {12, 0, 0, 0, 19},     {0x41, 0, 0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(testerAnswer(c.completion, c.scsiStatus, c.allocation, c.moved), c.answer) << c.completion;
}

TEST(TesterCodec, SiblingRequestsLayOutTheirOperations) {
  std::array<std::uint8_t, zov::kTransferRequestBytes> transfer{};
  // Options 0x45 is 0100 0101 in binary, so bits 0, 2 and 6 are set, and each gets a word of its
  // own, at 64, 56 and 52. Width 2 becomes the flag 1 at 32.
  encodeSetTransfer(transfer, 3, 9, TesterTransferParameters{0x7F, 0x0A, 2, 0x45});
  Bytes want(68, 0);
  want[0] = 27;
  want[4] = 68;
  want[8] = 3;
  want[20] = 9;
  want[28] = 1;      // apply
  want[32] = 1;      // wide
  want[36] = 0x7F;
  want[40] = 0x0A;
  want[64] = 1;      // bit 0
  want[56] = 1;      // bit 2
  want[52] = 1;      // bit 6
  EXPECT_EQ(Bytes(transfer.begin(), transfer.end()), want);
  // Decoding reads the record just encoded, so the width flag has to come back as 2 and the three
  // option words have to fold into 0x45 again.
  const TesterTransferParameters back = decodeTransfer(transfer);
  EXPECT_EQ(back.offset, 0x7F);
  EXPECT_EQ(back.period, 0x0A);
  EXPECT_EQ(back.width, 2);
  EXPECT_EQ(back.options, 0x45);

  std::array<std::uint8_t, zov::kResetRequestBytes> reset{};
  encodeResetTarget(reset, 1, 247);
  EXPECT_EQ(Bytes(reset.begin(), reset.end()),
            (Bytes{78, 0, 0, 0, 24, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 247, 0, 0, 0}));
}

TEST(TesterDiscovery, PortKindsFollowTheDriverWithoutRegardToCase) {
  const std::vector<platform::ScsiPortInfo> ports = {{"zkv_scsi"}, {"BexilLSI"}, {"bexillp"}, {"BEXILLSI"},
                                                     {"BexilLp"},  {"lsi_sas"},  {"BexilLSI2"}};
  // Each pair is a kind and an ordinal. Ordinals count from 0 within a kind: the second LSI port
  // gets {2, 1} although an LP port stands between the two. The whole name has to match, so
  // BexilLSI2 and lsi_sas are of kind 0.
  const std::vector<std::pair<int, std::uint32_t>> expected = {{0, 0}, {2, 0}, {1, 0}, {2, 1}, {1, 1}, {0, 0}, {0, 0}};
  const std::vector<ScsiPortKind> kinds = scsiPortKinds(ports);
  ASSERT_EQ(kinds.size(), expected.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(kinds[i].kind, expected[i].first) << i;
    EXPECT_EQ(kinds[i].ordinal, expected[i].second) << i;
  }
}

// ---- the lab's tester ------------------------------------------------------------

// Port 0 a SCSI adapter; port 1 a SAS tester adapter whose drives are: 0 a drive,
// 1 the same target at LUN 1, 2 a drive in use, 3 an absent drive, 4 the Emulex
// utility device, 5 a drive with a medium error at LBA 10, 6 a drive that never
// answers a READ or WRITE; port 2 a Fibre Channel adapter, port 3 a parallel one,
// port 4 a tester adapter on another driver.
constexpr const char* kTesterLab = R"({"zkv_lab": 1, "tester_library": {VERSION},
  "adapters": [
    {"kind": "scsi", "drives": [{"type": "scsi", "blocks": 100}]},
    {"kind": "tester", "bus": "sas", "path_id": 5, "drives": [
      {"type": "scsi", "target": 0, "blocks": 4096, "name": "TESTER DRIVE A", "serial": "TST00001"},
      {"type": "scsi", "target": 0, "lun": 1, "blocks": 4096},
      {"type": "scsi", "target": 1, "blocks": 4096, "in_use": true},
      {"type": "scsi", "target": 2, "blocks": 4096, "present": false},
      {"type": "scsi", "target": 3, "blocks": 16, "name": "Emulex  Utility Ifc Dev.EMU2"},
      {"type": "scsi", "target": 4, "blocks": 4096, "faults": [{"kind": "medium_error", "lba": 10}]},
      {"type": "scsi", "target": 5, "blocks": 4096, "faults": [{"kind": "no_answer", "opcodes": [40, 42]}]}]},
    {"kind": "tester", "bus": "fc", "drives": [{"type": "scsi", "target": 7, "blocks": 100}]},
    {"kind": "tester", "bus": "parallel", "drives": [{"type": "scsi", "target": 3, "blocks": 100}]},
    {"kind": "tester", "driver": "other_drv", "drives": [{"type": "scsi", "blocks": 100}]}]})";

std::string testerLab(const std::string& library = "") {
  std::string text = kTesterLab;
  text.replace(text.find("{VERSION}"), 9, "{" + library + "}");
  return text;
}

// A fresh lab with its tester library unloaded first.
class ScopedTesterLab {
 public:
  explicit ScopedTesterLab(const std::string& text) : lab_(text) {}
  // This body runs before lab_ is destroyed, so the library is unloaded while the lab behind it
  // still exists.
  ~ScopedTesterLab() { unloadTesterLibrary(); }
  ScopedTesterLab(const ScopedTesterLab&) = delete;
  ScopedTesterLab& operator=(const ScopedTesterLab&) = delete;

  std::shared_ptr<sim::SimTesterLibrary> library() const {
    auto modules = std::dynamic_pointer_cast<sim::SimTesterModules>(platform::installedTesterModules());
    return modules ? modules->library() : nullptr;
  }
  // The adapter index counts every adapter of the lab text. The SAS tester is 1, because the plain
  // SCSI adapter in front of it is 0.
  std::shared_ptr<sim::SimScsiDisk> disk(std::size_t adapter, std::size_t index) const {
    return lab_.disk(adapter, index);
  }

 private:
  ScopedLab lab_;
};

// The discovered tree of a fresh thread, handed to the test on that thread.
template <class Body>
void onFreshTree(std::int32_t mode, Body body) {
  // The thread is joined before this returns, so the body may use the caller's locals by
  // reference. A failing ASSERT in the body leaves the body only, and the caller carries on.
  std::thread([&] {
    auto root = GetRootBridge();
    root->populate(mode, false, std::nullopt);
    body(*root);
  }).join();
}

CBridge::Targets testerTargets(CBridge& root) {
  CBridge::Targets targets;
  root.getSubtreeTargetsOfType(targets, TARGET_TYPE_VOKHAL_ZOV);
  return targets;
}

// A target made directly for a device handle (0x1000 + the drive's position among
// the tester drives of the file).
struct DirectTarget {
  // Declared before the target, which is made from a reference to it, so that it is destroyed
  // after the target.
  std::unique_ptr<CDevDescModifier> descriptor = std::make_unique<CDevDescModifier>();
  std::unique_ptr<COSScsiVokhalSAS> target;
  explicit DirectTarget(std::uint32_t index) {
    EXPECT_TRUE(loadTesterLibrary());
    descriptor->setNodeKind(NODE_KIND_TARGET);
    descriptor->isProtected = false;
    target = std::make_unique<COSScsiVokhalSAS>(*descriptor, 0x1000 + index);
    target->open(0);
  }
};

struct Transfer {
  Bytes data = Bytes(4096, 0);
  Bytes sense = Bytes(252, 0);
  Bytes cdb = Bytes(16, 0);
  // The record refers to this object's own buffers. Keep the Transfer alive while the record is in
  // use, and resize a buffer before calling this, since the views and the allocations are taken at
  // this moment.
  ScsiLbaCommandRecord record(std::uint64_t lba, std::uint32_t blocks) {
    ScsiLbaCommandRecord r;
    r.lba = lba;
    r.blockCount = blocks;
    r.dataBuffer = data;
    r.dataAllocation = static_cast<std::uint32_t>(data.size());
    r.senseBuffer = sense;
    r.senseAllocation = static_cast<std::uint32_t>(sense.size());
    r.cdbCopyOut = cdb;
    r.cdbCopyOutAllocation = static_cast<std::uint32_t>(cdb.size());
    return r;
  }
};

TEST(TesterLibraryLoad, TheVersionOfTheLoadedLibraryChoosesTheLayout) {
  for (const auto& [version, layout] : {std::pair{"4.1.0.0", TesterLayout::A}, std::pair{"4.1.0.1", TesterLayout::B},
                                        std::pair{"4.2.0.0", TesterLayout::Unknown}}) {
    ScopedTesterLab lab(testerLab(std::string(R"("version": ")") + version + "\""));
    DirectTarget direct(0);
    EXPECT_EQ(testerLayout(), layout) << version;
    Transfer t;
    ScsiLbaCommandRecord record = t.record(0, 1);
    const std::uint32_t answer = direct.target->read10(record, false, false, false);
    ScsiCommandRecord none;
    if (layout == TesterLayout::Unknown) {
      EXPECT_EQ(answer, SCSI_ERROR_DRIVER_VERSION);
      EXPECT_EQ(direct.target->testUnitReady(none), SCSI_ERROR_DRIVER_VERSION);
      EXPECT_EQ(direct.target->reset(), SCSI_ERROR_DRIVER_VERSION);
      EXPECT_EQ(lab.disk(1, 0)->commandsReceived(), 0u);
    } else {
      EXPECT_EQ(answer, 0u) << version;
      EXPECT_EQ(record.bytesTransferred, 512u);
      EXPECT_EQ(direct.target->testUnitReady(none), 0u);
    }
  }
}

TEST(TesterLibraryLoad, AFailingInitLoadsNothingAndALabWithoutTesterHasNone) {
  {
    ScopedTesterLab lab(testerLab(R"("failing": ["init"])"));
    EXPECT_FALSE(loadTesterLibrary());
    EXPECT_EQ(testerLibrary(), nullptr);
  }
  ScopedLab plain(R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [{"type": "scsi", "blocks": 8}]}]})");
  EXPECT_FALSE(loadTesterLibrary());
  EXPECT_FALSE(loadBexilLp());
  // The I/O buffer pool then works from the heap alone.
  EXPECT_FALSE(COSPhysicalMemory().libraryLoaded());
}

TEST(TesterDiscoveryOnTheLab, ShowsTheAdaptersOfTheMakersPortsAndTheDrivesThatAnswer) {
  ScopedTesterLab lab(testerLab());
  onFreshTree(0, [&](CBridge& root) {
    CBridge::Bridges adapters;
    ASSERT_EQ(root.getChildBridgesOfApi(adapters, BRIDGE_API_SCSI_VOKHAL_ZOV), 0u);
    ASSERT_EQ(adapters.size(), 3u);  // not the one on another driver
    EXPECT_NE(std::dynamic_pointer_cast<COSScsiVokhalSASBridge>(adapters[0]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<COSScsiVokhalFCBridge>(adapters[1]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<COSScsiVokhalParallelBridge>(adapters[2]), nullptr);
    EXPECT_EQ(adapters[0]->descriptor()->name, "Vokhal ZOV HBA");
    std::string name;
    std::int32_t code = -1;
    std::uint32_t kind = 0;
    ChannelModeRecord modes;
    ASSERT_TRUE(adapters[0]->getInfo(name, code, kind, modes));
    EXPECT_EQ(name, "SCSI Vokhal");
    EXPECT_EQ(code, 0);
    adapters[0]->getName(name);
    EXPECT_EQ(name, "Vokhal ZOV");

    // Drives 0, 2, 5, 6 of the SAS adapter, then one each of FC and parallel.
    const CBridge::Targets targets = testerTargets(root);
    // Of the seven SAS drives the one at LUN 1, the absent one and the utility device are left
    // out, which leaves four; one from each of the other two adapters makes six. The indexes below
    // count shown targets, so targets[1] is the drive in use, at position 2 of the file.
    ASSERT_EQ(targets.size(), 6u);
    EXPECT_EQ(targets[0]->descriptor()->name, "Vokhal ZOV Target");
    EXPECT_EQ(targets[0]->modelText(), "TESTER DRIVE A");
    EXPECT_EQ(targets[1]->modelText(), "ZKVSIM SIM SCSI DISK");
    EXPECT_EQ(targets[0]->getCommandSets(), std::vector<std::int32_t>{COMMAND_SET_SCSI});
    EXPECT_TRUE(targets[0]->safeToWrite());
    EXPECT_FALSE(targets[1]->safeToWrite());  // in use
    EXPECT_NE(std::dynamic_pointer_cast<COSScsiVokhalSAS>(targets[0]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<COSScsiVokhalFC>(targets[4]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<COSScsiVokhalParallel>(targets[5]), nullptr);
    EXPECT_EQ(targets[0]->identify(nullptr, 0), 0u);
    EXPECT_EQ(targets[0]->getSerialNumber(), "TST00001");
    EXPECT_EQ(targets[0]->maxLba(), 4095u);
  });
  EXPECT_EQ(lab.library()->refreshCount(), 3u);  // modes 0 and 1 refresh each adapter shown
  onFreshTree(POPULATE_KEEP, [](CBridge& root) { EXPECT_EQ(testerTargets(root).size(), 6u); });
  EXPECT_EQ(lab.library()->refreshCount(), 3u);  // mode 2 does not
}

TEST(TesterDiscoveryOnTheLab, WithoutASiblingLibraryOrAKnownLayoutNoTesterIsFound) {
  // The first two take away what the discovery needs beside the main library, and then no adapter
  // appears at all. The third keeps the libraries and changes only the version.
  for (const char* library : {R"("siblings": {"lp": false})", R"("siblings": false)", R"("version": "4.2.0.0")"}) {
    ScopedTesterLab lab(testerLab(library));
    onFreshTree(0, [&](CBridge& root) {
      CBridge::Bridges adapters;
      root.getChildBridgesOfApi(adapters, BRIDGE_API_SCSI_VOKHAL_ZOV);
      // An unknown layout still lists the adapters, but no drive answers the probe.
      EXPECT_EQ(adapters.size(), std::string(library).find("version") != std::string::npos ? 3u : 0u) << library;
      EXPECT_TRUE(testerTargets(root).empty()) << library;
    });
  }
}

TEST(TesterDiscoveryOnTheLab, AFailingLibraryCallFailsTheDiscovery) {
  for (const char* call : {"adapter_list", "device_list", "refresh"}) {
    ScopedTesterLab lab(testerLab(std::string(R"("failing": [")") + call + "\"]"));
    std::thread([&] {
      // The discovery is called directly and not through a tree, because its return code is what
      // counts: a failure of any of the three calls has to come out as 7.
      COSDeviceDiscovery discovery;
      CDevDescModifier parent;
      EXPECT_EQ(discovery.discover(parent, 0, std::vector<std::int32_t>{BRIDGE_API_SCSI_VOKHAL_ZOV}), 7) << call;
    }).join();
  }
}

// A tester library whose lists claim more entries than their bytes hold.
class OverclaimingLibrary final : public platform::TesterLibrary {
 public:
  // When this is false the adapter list claims two entries and holds one, so the discovery fails
  // there. When it is true that list is honest with one, and the discovery gets on to the device
  // list, which claims two in both cases.
  bool overclaimDevices = false;
  // This version has a known layout, so the version cannot be what fails the discovery.
  platform::TesterFileVersion productVersion() const override { return {4, 1, 0, 1}; }
  std::uint32_t ZOVInitLibrary() override { return 1; }
  void ZOVTermLibrary() override {}
  std::uint32_t ZOVHaEnum(std::span<std::uint8_t> buffer, std::uint32_t& size) override {
    return list(buffer, size, zov::kAdapterEntryBytes, overclaimDevices ? 1 : 2, [](std::span<std::uint8_t> entry) {
      zov::writeField(entry, zov::kAdapterHandle, 0x100);
      zov::writeField(entry, zov::kAdapterType, 16);
    });
  }
  std::uint32_t ZOVEnumerate(std::span<std::uint8_t> buffer, std::uint32_t& size) override {
    return list(buffer, size, zov::kDeviceEntryBytes, 2, [](std::span<std::uint8_t> entry) {
      zov::writeField(entry, zov::kDeviceAdapter, 0x100);
    });
  }
  std::uint32_t ZOVRefresh(std::uint32_t) override { return 1; }
  std::uint32_t ZOVExecuteIOCmd(std::uint32_t, std::span<std::uint8_t>) override { return platform::kZovInvalidHandle; }
  std::uint32_t ZOVGetCompletion(std::span<std::uint8_t>, std::uint32_t) override { return 1; }
  std::uint32_t ZOVBufferGet(std::uint32_t, std::uintptr_t&) override { return 0; }
  std::uint32_t ZOVBufferGetStats(platform::TesterBufferStats&) override { return 0; }
  void ZOVBufferRelease(std::uintptr_t) override {}
  void ZOVBufferReleaseAll() override {}
  std::uint32_t registerView(std::span<std::uint8_t>) override { return 1; }
  void unregisterView(std::uint32_t) override {}
  std::uint64_t completionCount() const override { return 0; }
  bool waitForCompletionSignal(std::uint64_t, std::uint32_t) override { return false; }
  platform::DiskUse deviceUse(std::uint32_t) const override { return {true, "unknown"}; }

 private:
  // One entry's bytes, with a count of `claimed` entries.
  template <class Fill>
  std::uint32_t list(std::span<std::uint8_t> buffer, std::uint32_t& size, std::size_t entryBytes,
                     std::uint32_t claimed, Fill fill) {
    const std::uint32_t needed = static_cast<std::uint32_t>(zov::kListHeaderBytes + entryBytes);
    // The lists work in two calls: an empty buffer only asks for the size, and a later call brings
    // a buffer to fill. The size given is that of the header and one entry, whatever count is
    // claimed.
    if (buffer.empty()) {
      size = needed;
      return 1;
    }
    // The count goes into the first four bytes. A reader that looped up to it unchecked would look
    // for a second entry behind the end of the buffer.
    zov::writeField(buffer, {0, 4}, claimed);
    fill(buffer.subspan(zov::kListHeaderBytes, entryBytes));
    size = needed;
    return 1;
  }
};

class OverclaimingModules final : public platform::TesterModules {
 public:
  std::shared_ptr<OverclaimingLibrary> library = std::make_shared<OverclaimingLibrary>();
  std::shared_ptr<platform::TesterLibrary> loadTesterLibrary() override { return library; }
  // The siblings have to load. Without them no adapter is shown, as a test above checks, and the
  // one expected in the second round would be missing.
  std::shared_ptr<platform::TesterSiblingLibrary> loadSibling(platform::TesterSibling) override {
    class Sibling final : public platform::TesterSiblingLibrary {
      std::uint32_t BexilExec(std::span<std::uint8_t>) override { return 1; }
    };
    return std::make_shared<Sibling>();
  }
};

TEST(TesterDiscoveryOnTheLab, AListCountPastItsSizeFails) {
  ScopedLab lab(R"({"zkv_lab": 1, "adapters": [{"kind": "tester"}]})");
  for (const bool devices : {false, true}) {
    auto modules = std::make_shared<OverclaimingModules>();
    modules->library->overclaimDevices = devices;
    platform::installTesterModules(modules);
    std::thread([&] {
      COSDeviceDiscovery discovery;
      CDevDescModifier parent;
      EXPECT_EQ(discovery.discover(parent, 2, std::vector<std::int32_t>{BRIDGE_API_SCSI_VOKHAL_ZOV}), 7) << devices;
      EXPECT_EQ(parent.childCount(), devices ? 1u : 0u);  // the adapter placed before the failure stays
    }).join();
  }
  // The library is unloaded before the lab goes at the end of the scope. ScopedTesterLab does this
  // by itself, but this test holds a plain ScopedLab and installs its own modules.
  unloadTesterLibrary();
}

// ---- the targets -----------------------------------------------------------------

TEST(TesterTargetsOnTheLab, ReadWriteAndTheSenseOfAMediumError) {
  ScopedTesterLab lab(testerLab());
  DirectTarget good(0);
  Transfer t;
  std::fill(t.data.begin(), t.data.begin() + 512, std::uint8_t{0xA5});
  ScsiLbaCommandRecord record = t.record(7, 1);
  ASSERT_EQ(good.target->write10(record, false, false, false), 0u);
  EXPECT_EQ(record.bytesTransferred, 512u);
  EXPECT_EQ(good.target->lastBytesWritten(), 512u);
  // The buffer is cleared between the write and the read, so the 0xA5 bytes found afterwards must
  // have come from the drive. The allocation is 4096 but only one block moves, so byte 512 stays
  // 0.
  std::fill(t.data.begin(), t.data.end(), std::uint8_t{0});
  record = t.record(7, 1);
  ASSERT_EQ(good.target->read10(record, false, false, false), 0u);
  EXPECT_EQ(t.data[0], 0xA5);
  EXPECT_EQ(t.data[511], 0xA5);
  EXPECT_EQ(t.data[512], 0);
  EXPECT_EQ(record.cdbBytesCopied, 10u);
  EXPECT_EQ(t.cdb[0], 0x28);

  DirectTarget faulty(5);
  Transfer f;
  // The resize comes before record(), which takes the allocation from the vector's size, so the
  // sense answer is limited to 10 bytes.
  f.sense.resize(10);
  record = f.record(10, 1);
  EXPECT_EQ(faulty.target->read10(record, false, false, false), SCSI_ERROR_NOT_GOOD_STATUS);
  EXPECT_EQ(record.scsiStatus, 2u);
  // The sense copy is capped at the allocation; count and returned length agree.
  EXPECT_EQ(record.senseLength, 10u);
  EXPECT_EQ(record.senseLengthReturned, 10u);
  // 0xF0 marks current sense data in fixed format with the valid bit set. The low half of byte 2
  // is the sense key, and 3 is a medium error.
  EXPECT_EQ(f.sense[0], 0xF0);
  EXPECT_EQ(f.sense[2], 3);
  EXPECT_EQ(record.bytesTransferred, 0u);
}

TEST(TesterTargetsOnTheLab, ADriveInUseGetsNoWriteWhateverTheDirectionUntilWritesAreAllowed) {
  ScopedTesterLab lab(testerLab());
  DirectTarget inUse(2);
  EXPECT_FALSE(inUse.target->safeToWrite());
  const auto disk = lab.disk(1, 2);
  Transfer t;
  ScsiLbaCommandRecord record = t.record(0, 1);
  EXPECT_EQ(inUse.target->write10(record, false, false, false), SCSI_ERROR_TARGET_WRITE_PROTECTED);
  // A WRITE (10) without data is refused all the same, and so is a queued one.
  ScsiRequest bare;
  // This request has neither a direction nor a buffer. A check that looked only at the data
  // direction would let it pass, so the opcode 0x2A has to decide.
  bare.size = kScsiRequestSize;
  bare.cdbLength = 10;
  bare.cdb[0] = 0x2A;
  EXPECT_EQ(inUse.target->execute(bare), SCSI_ERROR_TARGET_WRITE_PROTECTED);
  std::uint32_t id = 0;
  EXPECT_EQ(inUse.target->queueCommand(bare, 1, id), SCSI_ERROR_TARGET_WRITE_PROTECTED);
  // The id is overwritten although nothing was queued, so a caller cannot go on with the 0 it
  // started from as if that were a command.
  EXPECT_EQ(id, 0xFFFFFFFFu);
  EXPECT_EQ(disk->commandsReceived(), 0u);
  inUse.target->setAllowWrites(true);
  record = t.record(0, 1);
  EXPECT_EQ(inUse.target->write10(record, false, false, false), 0u);
  EXPECT_EQ(disk->log().back().cdb[0], 0x2A);
  // The base validation runs too: a CDB of 20 bytes is refused unsent.
  ScsiRequest longCdb = bare;
  // Writes are allowed by now, so the write protection no longer answers first, and the length is
  // what gets this WRITE refused.
  longCdb.cdbLength = 20;
  EXPECT_EQ(inUse.target->execute(longCdb), SCSI_ERROR_INVALID_PARAMETER);
}

// A READ (10) of one block for a drive that never answers one.
struct HeldRead {
  Transfer t;
  ScsiRequest request;
  // The request views this object's own buffer, and a copied HeldRead would still point at the
  // buffer of the original, so the vectors below are built at full size. Opcode 0x28 is 40, one of
  // the two the silent drive does not answer, and CDB byte 8 asks for one block.
  HeldRead() {
    request.size = kScsiRequestSize;
    request.direction = SCSI_DIRECTION_IN;
    request.cdbLength = 10;
    request.cdb[0] = 0x28;
    request.cdb[8] = 1;
    request.record.dataBuffer = t.data;
    request.record.transferLength = 512;
    request.record.dataAllocation = static_cast<std::uint32_t>(t.data.size());
  }
};

TEST(TesterTargetsOnTheLab, QueuedCommandsArePolledAndEndedByAResetOrTheirTimeOut) {
  // Time-outs run on this clock, which moves when the test advances it, so the 145 commands stay
  // pending for as long as the test needs them. It is in place before the lab is built.
  auto stepped = std::make_shared<platform::SteppedClock>();
  platform::ScopedIoClock clock(stepped);
  ScopedTesterLab lab(testerLab());
  DirectTarget silent(6);
  COSScsiVokhalZOV& target = *silent.target;
  // One more than the 144 contexts there are at first, so the last command makes their number
  // grow.
  std::vector<HeldRead> reads(145);
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    std::uint32_t id = 0;
    ASSERT_EQ(target.queueCommand(reads[i].request, static_cast<std::uint32_t>(1000 + i), id), 0u) << i;
    ids.push_back(id);
  }
  EXPECT_EQ(target.contextCount(), 160u);  // 144, grown by 16
  EXPECT_EQ(target.contextsInUse(), 145u);
  // The tag is what the caller passed, here 1000 + 144 = 1144. Later calls take the id and not the
  // tag, which is why the ids are kept.
  EXPECT_EQ(target.tagOf(ids[144]), 1144);
  bool done = true;
  // A poll with false does not wait. The 0 means only that the poll worked; done tells whether the
  // command has ended, and a command still pending keeps its context.
  EXPECT_EQ(target.waitForCompletion(false, ids[0], done), 0u);
  EXPECT_FALSE(done);
  EXPECT_EQ(target.contextsInUse(), 145u);
  EXPECT_EQ(target.waitForCompletion(false, 999, done), SCSI_FATAL_ERROR);

  // A reset ends every request of the drive.
  EXPECT_EQ(target.reset(), 0u);
  for (std::uint32_t id : ids) {
    // The reset ends the commands, but each one still has to be collected by a wait with its own
    // id. After this loop no context is in use.
    ASSERT_EQ(target.waitForCompletion(true, id, done), SCSI_ERROR_ABORTED);
    EXPECT_TRUE(done);
  }
  EXPECT_EQ(target.contextsInUse(), 0u);
  EXPECT_EQ(lab.library()->outstandingRequests(), 0u);

  // A command that ends at its time-out on the tester's clock.
  HeldRead late;
  late.request.record.timeoutSeconds = 2;
  std::uint32_t id = 0;
  ASSERT_EQ(target.queueCommand(late.request, 7, id), 0u);
  // The limit is 2 seconds, or 2000 ms. At 1999 the command is still pending and one more
  // millisecond ends it, so reaching the limit exactly already counts as timed out.
  stepped->advanceMilliseconds(1999);
  EXPECT_EQ(target.waitForCompletion(false, id, done), 0u);
  EXPECT_FALSE(done);
  stepped->advanceMilliseconds(1);
  EXPECT_EQ(target.waitForCompletion(true, id, done), SCSI_TIMEOUT_ERROR);
  EXPECT_TRUE(done);
}

// The flag is never cleared: this test needs a process of its own (as ctest runs it).
TEST(TesterTargetsOnTheLab, TheShutdownFlagDuringAWaitResetsOnceAndEndsIt) {
  // Nothing advances this clock, so the wait cannot end by a time-out and has to end by the flag.
  platform::ScopedIoClock clock(std::make_shared<platform::SteppedClock>());
  ScopedTesterLab lab(testerLab());
  DirectTarget silent(6);
  HeldRead read;
  std::uint32_t id = 0;
  ASSERT_EQ(silent.target->queueCommand(read.request, 1, id), 0u);
  std::thread flag([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetDeviceShutdownFlag();
  });
  bool done = false;
  EXPECT_EQ(silent.target->waitForCompletion(true, id, done), SCSI_ERROR_ABORTED);
  EXPECT_TRUE(done);
  flag.join();
}

TEST(TesterTargetsOnTheLab, DestroyingATargetWithCommandsInFlightCollectsThemFirst) {
  platform::ScopedIoClock clock(std::make_shared<platform::SteppedClock>());
  ScopedTesterLab lab(testerLab());
  {
    DirectTarget silent(6);
    // The buffers go before the target: the library must not touch them afterwards.
    auto reads = std::make_unique<std::vector<HeldRead>>(20);
    std::uint32_t id = 0;
    for (HeldRead& read : *reads) ASSERT_EQ(silent.target->queueCommand(read.request, 0, id), 0u);
    reads.reset();
    // Freeing the buffers has not ended the commands: all twenty are still pending. The target's
    // destructor has to end and collect them at the closing brace, while the clock stands still.
    EXPECT_EQ(lab.library()->outstandingRequests(), 20u);
  }
  EXPECT_EQ(lab.library()->outstandingRequests(), 0u);
}

TEST(TesterTargetsOnTheLab, FibreChannelResetsAndParallelSettingsGoThroughTheSiblingLibraries) {
  ScopedTesterLab lab(testerLab());
  onFreshTree(0, [&](CBridge& root) {
    const CBridge::Targets targets = testerTargets(root);
    ASSERT_EQ(targets.size(), 6u);
    auto fc = std::dynamic_pointer_cast<COSScsiVokhalFC>(targets[4]);
    ASSERT_NE(fc, nullptr);
    EXPECT_TRUE(fc->isFibreChannel());
    EXPECT_FALSE(fc->isSas());
    EXPECT_EQ(fc->loopId(), 247u);
    EXPECT_TRUE(fc->setLoopId(7));
    // The loop id 7 set just before, and not the 247 read earlier, has to show up at byte 20 of
    // the request this sends.
    EXPECT_EQ(fc->reset(), 0u);
    const auto lp = lab.library()->siblingRequests(platform::TesterSibling::Lp);
    ASSERT_EQ(lp.size(), 1u);
    EXPECT_EQ(lp[0], (Bytes{78, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0}));

    auto parallel = std::dynamic_pointer_cast<COSScsiVokhalParallel>(targets[5]);
    ASSERT_NE(parallel, nullptr);
    EXPECT_TRUE(parallel->setTransferParameters(40, 12, 1, 0x03));
    std::uint8_t first = 9, second = 9, width = 9, options = 9;
    ASSERT_EQ(parallel->getTransferParameters(first, second, width, options), 0u);
    EXPECT_EQ(first, 40);
    EXPECT_EQ(second, 12);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(options, 0x03);
    const auto lsi = lab.library()->siblingRequests(platform::TesterSibling::Lsi);
    // The set sent the request that starts with 27 and the get the one with 26, so the get asks
    // the library and does not answer from values kept by the target.
    ASSERT_EQ(lsi.size(), 2u);
    EXPECT_EQ(lsi[0][0], 27);
    EXPECT_EQ(lsi[0][20], 3);  // the drive's target id
    EXPECT_EQ(lsi[1][0], 26);

    // The SAS target has no transfer settings of its own.
    auto sas = std::dynamic_pointer_cast<COSScsiVokhalSAS>(targets[0]);
    EXPECT_FALSE(sas->setTransferParameters(1, 2, 2, 0));
    // The variables still hold the parallel drive's 40, 12, 1 and 3 before this call. They are
    // unsigned, so a sum of 0 shows that each of the four was set to 0.
    EXPECT_EQ(sas->getTransferParameters(first, second, width, options), 0u);
    EXPECT_EQ(first + second + width + options, 0);
  });
}

// ---- the I/O buffer pool on the tester's buffers -----------------------------------

TEST(TesterBuffers, ThePoolTakesTheLongestRunOfContiguousBuffers) {
  // The buffers are listed out of order. The last two touch, since 4096 + 4096 = 8192, and form
  // one run of 8192 bytes, shorter than the single buffer of 12288. So the first block is the one
  // at 32768 and the second starts at 4096.
  ScopedTesterLab lab(testerLab(R"("buffers": [{"offset": 32768, "size": 12288}, {"offset": 8192, "size": 4096},
                                               {"offset": 4096, "size": 4096}])"));
  {
    COSPhysicalMemory source;
    ASSERT_TRUE(source.libraryLoaded());
    PhysicalBlockRecord block;
    ASSERT_EQ(source.acquireBlock(block), 0u);
    const std::uintptr_t arena = lab.library()->arenaAddress();
    ASSERT_NE(arena, 0u);
    EXPECT_EQ(block.address, arena + 32768);
    EXPECT_EQ(block.size, 12288u);
    PhysicalBlockRecord second;
    ASSERT_EQ(source.acquireBlock(second), 0u);
    EXPECT_EQ(second.address, arena + 4096);
    EXPECT_EQ(second.size, 8192u);
    PhysicalBlockRecord none;
    EXPECT_EQ(source.acquireBlock(none), COSPhysicalMemory::BLOCK_NO_RUN);
    // The memory is there to be written.
    std::memset(reinterpret_cast<void*>(second.address), 0x5A, second.size);
  }
  // The source ended with the inner scope, and its end is what gives the buffers back, so this
  // count has to be taken out here.
  platform::TesterBufferStats stats;
  ASSERT_EQ(lab.library()->ZOVBufferGetStats(stats), 1u);
  EXPECT_EQ(stats.bufferCount, 3u);  // every buffer given back
  EXPECT_EQ(stats.nextBufferSize, 12288u);
}

}  // namespace
