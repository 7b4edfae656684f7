// "adapters": the adapters, their channels and volumes, and the faults of their
// drivers and firmware.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "sim/LabReaderSections.h"

namespace sim::lab {

namespace {

// Describes the "adapters" part of a lab file as schemas and turns the checked JSON into
// LabAdapter values. notePciLocations must run first on the raw document, so that defaultPci knows
// the locations given further down. While the schemas are applied, adapterPlace narrows which rows
// count for an adapter, beginAdapter numbers it within its kind, and the computed defaults use
// that number or the position. fillAdapter comes last and relies on those checks: it indexes
// required and defaulted keys directly and builds the key prefix its drives are filled with.
const std::vector<Word> kAdapterKinds = {{"scsi"},   {"lsi"},    {"ata"}, {"native"},
                                         {"tarnwell"}, {"tester"}, {"usb"}};

// Pairs each word of kAdapterKinds with its enum value. A new kind has to be added to that list,
// to this table and to kBits in adapterPlace, or the schema will accept a word the later steps do
// not know.
constexpr WordOf<AdapterKind> kKinds[] = {{"scsi", AdapterKind::Scsi},         {"lsi", AdapterKind::Lsi},
                                          {"ata", AdapterKind::Ata},           {"native", AdapterKind::Native},
                                          {"tarnwell", AdapterKind::Tarnwell}, {"tester", AdapterKind::Tester},
                                          {"usb", AdapterKind::Usb}};

// Works on an adapter whose keys may still be absent, so it looks them up with find instead of
// indexing. Without a "kind", or with one that matches no word, place.on keeps the value it came
// with.
void adapterPlace(const json& adapter, Place& place) {
  static constexpr std::pair<std::string_view, std::uint32_t> kBits[] = {
      {"scsi", kOnScsi},         {"lsi", kOnLsi},       {"ata", kOnAta}, {"native", kOnNative},
      {"tarnwell", kOnTarnwell}, {"tester", kOnTester}, {"usb", kOnUsb}};
  const auto kind = adapter.find("kind");
  if (kind == adapter.end()) return;
  for (const auto& [word, bits] : kBits)
    if (*kind == word) place.on = bits;
  // A native adapter is narrowed further by its bus: "ata" gives kOnNativeAta and anything else
  // kOnNativeScsi. With no "bus" it stays kOnNative, and the schema's required row deals with the
  // gap.
  if (place.on == kOnNative)
    if (const auto bus = adapter.find("bus"); bus != adapter.end()) place.on = *bus == "ata" ? kOnNativeAta : kOnNativeScsi;
  // A missing "bus" reads as the empty string and so counts as not parallel, which agrees with the
  // schema's default of "sas".
  if (place.on == kOnTester) place.parallelTester = adapter.value("bus", "") == "parallel";
}

// Counts the adapters of each kind: default names, tester path ids and the keys of
// usb adapters ("usb/<A>") number them.
void beginAdapter(Here& here) {
  const std::string kind = here.object["kind"].get<std::string>();
  // The count is kept per kind and read before it goes up: in the list scsi, lsi, scsi the
  // ordinals are 0, 0, 1. defaultName and ordinal read it later.
  here.ordinal = here.state().counters["adapters " + kind]++;
  // Stored in the document itself, under a key that has no schema row, because fillAdapter sees
  // only the JSON and needs the number for the adapter's key.
  if (kind == "usb") here.object["#usb"] = here.ordinal;
}

// Each 'h' in the shape stands for one hex digit of either case, and every other character must
// match exactly. "0000:1F:00.2" passes; "0000:1F:00" is refused by its length alone.
bool isPci(std::string_view text) {
  static constexpr std::string_view kShape = "hhhh:hh:hh.h";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (kShape[i] == 'h' ? !std::isxdigit(static_cast<unsigned char>(text[i])) : text[i] != kShape[i]) return false;
  return true;
}

// Shared by lowerCase and notePciLocations, so that a location noted early and the same one
// checked later have the same spelling.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// PCI locations are compared without regard to case.
void lowerCase(Here&, const std::string&, json& value) { value = lower(value.get<std::string>()); }

// "0000:NN:00.0", NN the position + 1; a location another adapter gives moves it on
// to the next bus nobody gives or was given.
std::optional<json> defaultPci(Here& here, std::string_view) {
  // The search only goes upwards and does not wrap round to lower buses. If "0000:01:00.0" is
  // given elsewhere, the adapter at position 0 gets bus 02, and the one at position 1 then finds
  // 02 taken and gets 03.
  for (std::size_t bus = here.position + 1; bus <= 0xFF; ++bus) {
    char text[16];
    // The bus is written in lower-case hex, the form pciTaken holds: position 9 gives bus 10 and
    // "0000:0a:00.0". The text is 12 characters and its terminator, which fits the buffer.
    std::snprintf(text, sizeof text, "0000:%02zx:00.0", bus);
    // insert both tests and reserves: it reports false for a location already in the set, and
    // otherwise keeps this one from being handed to a later adapter.
    if (here.state().pciTaken.insert(text).second) return json(text);
  }
  // No return follows, so refuse must not come back; it ends the reading with a Refusal that
  // readLabText catches.
  here.refuse(here.pointer, "no free PCI location for a default");
}

// Uses the ordinal beginAdapter set, so the first scsi and the first lsi adapter both get number
// 0. Kinds without a "name" row, usb and tester, get no value.
std::optional<json> defaultName(Here& here, std::string_view) {
  const std::string kind = here.object["kind"].get<std::string>();
  const std::string n = std::to_string(here.ordinal);
  if (kind == "scsi") return "Simulated SCSI Adapter " + n;
  if (kind == "lsi") return "Simulated LSI Adapter " + n;
  if (kind == "ata") return "Simulated ATA Controller " + n;
  if (kind == "native") return "Native Adapter " + n;
  if (kind == "tarnwell") return "bt" + n;
  return std::nullopt;
}

// The ranges are spelled out instead of using isalnum, so upper-case letters are refused and the
// locale has no say.
bool isTarnwellName(std::string_view text) {
  return !text.empty() && text.size() <= 15 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool isDriverName(std::string_view text) {
  return !text.empty() && text.size() <= 31 && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
  });
}

// The LSI adapters' drivers are told apart from the others by "lsi" in their name.
void checkDriver(Here& here, const std::string& pointer, json& value) {
  // The search is case-sensitive, so "LSI_x" does not count as containing "lsi". Ata and tester
  // drivers pass with or without it.
  const bool lsi = value.get_ref<const std::string&>().find("lsi") != std::string::npos;
  if (here.place.on == kOnLsi && !lsi) here.refuse(pointer, "must contain \"lsi\" for an lsi adapter");
  if (here.place.on == kOnScsi && lsi) here.refuse(pointer, "must not contain \"lsi\" for a scsi adapter");
}

// The scsi and lsi defaults keep the rule in checkDriver and must go on doing so if changed. The
// default branch is for testers, the one other place whose "driver" row uses this, and it needs
// "bus" to be settled already.
std::optional<json> defaultDriver(Here& here, std::string_view) {
  switch (here.place.on) {
    case kOnScsi: return json("zkv_scsi");
    case kOnLsi: return json("lsi_sas");
    case kOnAta: return json("ahci");
    default: return json(here.object["bus"] == "fc" ? "BexilLp" : "BexilLSI");
  }
}

// Serves as the default path id of a tester: the second tester adapter gets 1 wherever it stands
// in the list.
std::optional<json> ordinal(Here& here, std::string_view) { return here.ordinal; }
// Takes the value of the same key from the enclosing object, so the key must be spelled alike in
// both schemas and be filled in there first. With "max_udma" 5 on the adapter, a channel that
// gives none gets 5; a null is passed on as well.
std::optional<json> fromAdapter(Here& here, std::string_view key) { return here.up->object[std::string(key)]; }
std::optional<json> channelName(Here& here, std::string_view) { return "ATA Channel " + std::to_string(here.position); }

// A driver function that fails, with the driver status it completes with.
Schema driverFunctions(std::string_view name, std::initializer_list<std::string_view> functions) {
  Schema schema{.name = name};
  // The rows have no default, so a function that is not listed stays out of the document and gets
  // no entry in the fault map. The range starts at 1, which makes a status of 0 a refusal.
  for (std::string_view function : functions) schema.rows.push_back(row(function, integer(1, 0xFFFFFFFFLL)));
  return schema;
}

const Schema& adapterDriverFaultsSchema() {
  static const Schema schema = driverFunctions(
      "adapter driver_faults", {"query", "open_channel", "close_channel", "name", "bridge_api", "priority", "info"});
  return schema;
}

const Schema& channelDriverFaultsSchema() {
  static const Schema schema = driverFunctions(
      "channel driver_faults", {"query", "open_device", "close_device", "queue_depth", "highest_mode", "udma_setting",
                                "soft_reset", "hard_reset", "bist", "presence", "query_mode", "set_mode"});
  return schema;
}

const Schema& prioritySchema() {
  static const Schema schema{
      .name = "priority",
      .rows = {row("major", integer(0, 15)).def(0), row("minor", integer(0, 65535)).def(0)},
  };
  return schema;
}

// Both rows have defaults, so the empty object that channelSchema supplies for "ncq" still ends up
// as latency 0 and order "fifo".
const Schema& ncqSchema() {
  static const Schema schema{
      .name = "ncq",
      .rows = {row("latency_ms", integer(0, 60000)).def(0), row("order", choice({{"fifo"}, {"reverse"}})).def("fifo")},
  };
  return schema;
}

// "drives" has two rows because the limit depends on the adapter: 2 on an ata channel, 16 on a
// native one. Both default to an empty array, which lets fillChannel read the key without a test.
// "reset_registers" must have exactly 16 bytes, since fillChannel copies whatever number is there.
const Schema& channelSchema() {
  static const Schema schema{
      .name = "channel",
      .rows =
          {
              row("name", text(63)).on(kOnAta).computed(channelName, "\"ATA Channel N\", N its position from 0"),
              row("queue_depth", orNull(integer(0, 31))).on(kOnNative).def(31),
              row("max_pio", integer(0, 4)).on(kOnNative).computed(fromAdapter, "the adapter's"),
              row("max_mwdma", orNull(integer(0, 2))).on(kOnNative).computed(fromAdapter, "the adapter's"),
              row("max_udma", orNull(integer(0, 6))).on(kOnNative).computed(fromAdapter, "the adapter's"),
              row("reset_registers", withProblem(arrayOf(byte(), 16, 16), "must be an array of 16 bytes"))
                  .on(kOnNative)
                  .def(json::array({0x50, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0})),
              row("ncq", object(ncqSchema())).on(kOnNative).def(json::object()),
              row("driver_faults", object(channelDriverFaultsSchema())).on(kOnNative).def(json::object()),
              row("drives", arrayOf(object(driveSchema()), 0, 2, "drives")).on(kOnAta).def(json::array()),
              row("drives", arrayOf(object(driveSchema()), 0, 16, "drives")).on(kOnNative).def(json::array()),
          },
  };
  return schema;
}

const Schema& volumeSchema() {
  static const Schema schema{
      .name = "volume",
      .rows = {row("disks", arrayOf(object(driveSchema()))).require()},
  };
  return schema;
}

// The words must stay in step with kWords in fillExchangeFault; onlyFor also looks its kind up in
// this list.
const std::vector<Word> kExchangeKinds = {{"refused"}, {"no_data"}, {"failing_call"}, {"oversized_count"}, {"endless"}};

// Builds the condition that ties a row to one kind of exchange fault, with the text used when the
// key stands in a fault of another kind.
Where onlyFor(std::string_view kind, std::string_view problem) {
  return {.kinds = kindsOf(kExchangeKinds, {kind}), .problem = problem};
}

// "kind" is marked first because "status", "phase" and "value" each belong to a single kind and
// can only be judged once it is known. "no_data" and "endless" have no key of their own; "count"
// goes with every kind.
const Schema& exchangeFaultSchema() {
  static const Schema schema{
      .name = "exchange fault",
      .noun = "fault",
      .rows =
          {
              row("kind", choice(kExchangeKinds)).require().first(),
              row("status", byteOf({0xA1, 0xA2})).within(onlyFor("refused", "only for a refused fault")).def(0xA1),
              row("phase", integer(0, 3)).within(onlyFor("failing_call", "only for a failing_call fault")).def(0),
              row("value", integer(28, 255)).within(onlyFor("oversized_count", "only for an oversized_count fault")).def(255),
              row("count", countValue()),
          },
  };
  return schema;
}

// Only "ioc_status" must be given. "opcodes" has no default, so leaving it out differs from
// listing some, and an empty list is refused.
const Schema& mpiFaultSchema() {
  static const Schema schema{
      .name = "mpi fault",
      .rows =
          {
              row("ioc_status", word16()).require(),
              row("scsi_status", byte()).def(0),
              row("scsi_state", byte()).def(0),
              row("transfer_count", integer(0, 0x20000)).def(0),
              row("opcodes", arrayOf(byte(), 1)),
              row("count", countValue()),
          },
  };
  return schema;
}

}  // namespace

// A key may have several rows, each for other kinds of adapter: "bus" is required for native but
// defaults to "sas" for a tester, and "drives" must hold exactly one drive on tarnwell but up to
// 16 on usb. Rows marked first supply values that others need, such as the "max_" limits the
// channels inherit. A usb adapter has no "pci", "name" or "driver" row, which is why fillAdapter
// gives it a key of another form.
const Schema& adapterSchema() {
  static const Schema schema{
      .name = "adapter",
      .noun = "adapter",
      .rows =
          {
              row("kind", choice(kAdapterKinds)).require().first(),
              row("bus", choice({{"ata"}, {"scsi"}})).on(kOnNative).require().first(),
              row("bus", choice({{"parallel"}, {"sas"}, {"fc"}})).on(kOnTester).def("sas").first(),
              // The channels' defaults.
              row("max_pio", integer(0, 4)).on(kOnNative).def(4).first(),
              row("max_mwdma", orNull(integer(0, 2))).on(kOnNative).def(2).first(),
              row("max_udma", orNull(integer(0, 6))).on(kOnNative).def(6).first(),
              row("pci", checked(pattern("\"DDDD:BB:DD.F\" (hex)", isPci, "must be a PCI location \"DDDD:BB:DD.F\" in hex"),
                                 lowerCase))
                  .on(kOnScsi | kOnLsi | kOnAta | kOnNative | kOnTarnwell | kOnTester)
                  .computed(defaultPci, "\"0000:NN:00.0\", NN the position + 1, else the next bus no adapter takes")
                  .uniqueIn("lab", "pci", "duplicate PCI location"),
              row("name", text(63))
                  .on(kOnScsi | kOnLsi | kOnAta)
                  .computed(defaultName, "\"Simulated SCSI Adapter N\", \"Simulated LSI Adapter N\", "
                                         "\"Simulated ATA Controller N\" (N counts adapters of that kind from 0)"),
              row("name", text(19)).on(kOnNative).computed(defaultName, "\"Native Adapter N\""),
              row("name", pattern("[a-z0-9]{1,15}", isTarnwellName, "must be 1 to 15 lower-case letters or digits"))
                  .on(kOnTarnwell)
                  .computed(defaultName, "\"btN\"")
                  .uniqueIn("lab", "tarnwell name", "duplicate name"),
              row("driver", checked(pattern("[A-Za-z0-9_.-]{1,31}", isDriverName,
                                            "must be 1 to 31 letters, digits, \"_\", \".\" or \"-\""),
                                    checkDriver))
                  .on(kOnScsi | kOnLsi | kOnAta | kOnTester)
                  .computed(defaultDriver, "scsi \"zkv_scsi\", lsi \"lsi_sas\", ata \"ahci\", tester \"BexilLSI\" "
                                           "(bus fc: \"BexilLp\")"),
              row("drives", arrayOf(object(driveSchema()))).on(kOnScsiPorts).def(json::array()),
              row("drives", arrayOf(object(driveSchema()), 1, 1, "drive")).on(kOnTarnwell).require(),
              row("drives", arrayOf(object(driveSchema()), 0, 16, "drives")).on(kOnUsb).def(json::array()),
              row("volumes", arrayOf(object(volumeSchema()))).on(kOnLsi).def(json::array()),
              row("mpi_faults", arrayOf(object(mpiFaultSchema()))).on(kOnLsi).def(json::array()),
              row("exchange_faults", arrayOf(object(exchangeFaultSchema()))).on(kOnTarnwell).def(json::array()),
              row("channels", arrayOf(object(channelSchema()), 1, 8, "channels")).on(kOnAta | kOnNative).require(),
              row("transfer", choice({{"parallel"}, {"sata"}})).on(kOnNative).def("sata"),
              row("sata_speed", integerOf({150, 300})).on(kOnNative).def(300),
              row("priority", object(prioritySchema())).on(kOnNative).def(json::object()),
              row("io_block_version", integer(0, 0xFFFFFFFFLL)).on(kOnNative).def(53),
              row("driver_faults", object(adapterDriverFaultsSchema())).on(kOnNative).def(json::object()),
              row("path_id", integer(0, 255)).on(kOnTester).computed(ordinal, "position among the tester adapters"),
              row("interface", choice({{"USB"}, {"1394"}})).on(kOnUsb).def("USB"),
          },
      .place = adapterPlace,
      .begin = beginAdapter,
  };
  return schema;
}

// Runs before any rule is checked, so it tests every type itself and passes over what does not
// fit, leaving the refusal to the schema. It makes defaults independent of order: if the second
// adapter gives "0000:01:00.0", the first, which gives none, is moved to bus 02.
void notePciLocations(const json& document, LabState& state) {
  const auto adapters = document.find("adapters");
  if (adapters == document.end() || !adapters->is_array()) return;
  for (const json& adapter : *adapters) {
    if (!adapter.is_object()) continue;
    const auto pci = adapter.find("pci");
    // Two adapters giving the same location leave one entry in the set and no complaint here; the
    // uniqueIn rule of the "pci" row reports the duplicate.
    if (pci != adapter.end() && pci->is_string() && isPci(pci->get_ref<const std::string&>()))
      state.pciTaken.insert(lower(pci->get<std::string>()));
  }
}

namespace {

// Keeps the function names of driverFunctions as the map's keys. The schema's upper limit of
// 0xFFFFFFFF means that no status is cut off by the 32-bit type.
LabDriverFaults fillDriverFaults(const json& faults) {
  LabDriverFaults out;
  for (auto it = faults.begin(); it != faults.end(); ++it) out[it.key()] = it->get<std::uint32_t>();
  return out;
}

// The index starts from 0 for every list, so each caller has to pass a prefix of its own or drives
// of different lists would share prefix and index.
void fillDrives(const json& drives, const std::string& keyPrefix, std::vector<LabDrive>& out) {
  for (std::size_t i = 0; i < drives.size(); ++i) out.push_back(fillDrive(drives[i], keyPrefix, i));
}

LabChannel fillChannel(const json& c, const std::string& key) {
  LabChannel channel;
  take(c, "name", channel.name);
  take(c, "queue_depth", channel.queueDepth);
  take(c, "max_pio", channel.maxPio);
  take(c, "max_mwdma", channel.maxMwdma);
  take(c, "max_udma", channel.maxUdma);
  // Only native channels have this key and the next two. On a const json, indexing a key that is
  // absent is undefined, hence the tests.
  if (c.contains("reset_registers")) {
    const std::vector<std::uint8_t> registers = bytesOf(c["reset_registers"]);
    std::copy(registers.begin(), registers.end(), channel.resetRegisters.begin());
  }
  if (c.contains("ncq")) {
    take(c["ncq"], "latency_ms", channel.queuedLatencyMs);
    // The schema admits just "fifo" and "reverse", so whatever is not "reverse" is Fifo.
    channel.queuedOrder = c["ncq"]["order"] == "reverse" ? QueuedOrder::Reverse : QueuedOrder::Fifo;
  }
  if (c.contains("driver_faults")) channel.driverFaults = fillDriverFaults(c["driver_faults"]);
  fillDrives(c["drives"], key, channel.drives);
  return channel;
}

// "status", "phase" and "value" are each present for one kind only, while "kind" is required and
// can be indexed directly.
LabExchangeFault fillExchangeFault(const json& f) {
  static constexpr WordOf<ExchangeFaultKind> kWords[] = {{"refused", ExchangeFaultKind::Refused},
                                                         {"no_data", ExchangeFaultKind::NoData},
                                                         {"failing_call", ExchangeFaultKind::FailingCall},
                                                         {"oversized_count", ExchangeFaultKind::OversizedCount},
                                                         {"endless", ExchangeFaultKind::Endless}};
  LabExchangeFault fault;
  fault.kind = wordOf(f["kind"], kWords);
  take(f, "status", fault.status);
  take(f, "phase", fault.phase);
  take(f, "value", fault.value);
  take(f, "count", fault.count);
  return fault;
}

LabMpiFault fillMpiFault(const json& f) {
  LabMpiFault fault;
  take(f, "ioc_status", fault.iocStatus);
  take(f, "scsi_status", fault.scsiStatus);
  take(f, "scsi_state", fault.scsiState);
  take(f, "transfer_count", fault.transferCount);
  // Without the key, the fault keeps the opcodes a new LabMpiFault starts with.
  if (f.contains("opcodes")) fault.opcodes = bytesOf(f["opcodes"]);
  take(f, "count", fault.count);
  return fault;
}

}  // namespace

// The steps depend on their order: the name is needed for the key, and the key has to be final
// before drives, channels and volumes are filled, because their prefixes are built from it.
LabAdapter fillAdapter(const json& a, std::uint32_t index) {
  LabAdapter adapter;
  // The position in the whole list, counting all kinds together, unlike the ordinal from
  // beginAdapter.
  adapter.index = index;
  adapter.kind = wordOf(a["kind"], kKinds);
  take(a, "pci", adapter.pci);
  take(a, "name", adapter.name);
  // Testers have no "name" row, so the name is set here, before the key is built. As all testers
  // share it, the PCI location is what tells their keys apart.
  if (adapter.kind == AdapterKind::Tester) adapter.name = "Vokhal ZOV HBA";
  // For example "Simulated LSI Adapter 0@0000:01:00.0". Names given in the file may repeat for
  // most kinds, but the location is unique within the lab.
  adapter.key = adapter.name + "@" + adapter.pci;
  // With neither name nor location the key above would say nothing about which adapter it is, so
  // it is replaced by "usb/0", "usb/1" and so on.
  if (adapter.kind == AdapterKind::Usb) {
    adapter.key = "usb/" + std::to_string(a["#usb"].get<std::uint32_t>());
    take(a, "interface", adapter.usbInterface);
  }
  take(a, "driver", adapter.driver);
  // Every key read in this block is required or has a default for native adapters, so nothing is
  // tested for presence.
  if (adapter.kind == AdapterKind::Native) {
    adapter.nativeBus = a["bus"] == "ata" ? DriveType::Ata : DriveType::Scsi;
    adapter.transfer = a["transfer"] == "parallel" ? NativeTransfer::Parallel : NativeTransfer::Sata;
    take(a, "sata_speed", adapter.sataSpeed);
    take(a, "max_pio", adapter.maxPio);
    take(a, "max_mwdma", adapter.maxMwdma);
    take(a, "max_udma", adapter.maxUdma);
    take(a["priority"], "major", adapter.priorityMajor);
    take(a["priority"], "minor", adapter.priorityMinor);
    take(a, "io_block_version", adapter.ioBlockVersion);
    adapter.driverFaults = fillDriverFaults(a["driver_faults"]);
  }
  if (adapter.kind == AdapterKind::Tester) {
    static constexpr WordOf<TesterBus> kBuses[] = {
        {"sas", TesterBus::Sas}, {"parallel", TesterBus::Parallel}, {"fc", TesterBus::Fc}};
    adapter.testerBus = wordOf(a["bus"], kBuses);
    take(a, "path_id", adapter.pathId);
  }
  if (a.contains("drives")) fillDrives(a["drives"], adapter.key, adapter.drives);
  if (a.contains("channels")) {
    const json& channels = a["channels"];
    // The channel's position becomes part of the prefix, as in "Native Adapter
    // 0@0000:01:00.0/channel1", because drive indexes start again in each channel.
    for (std::size_t c = 0; c < channels.size(); ++c)
      adapter.channels.push_back(fillChannel(channels[c], adapter.key + "/channel" + std::to_string(c)));
  }
  if (a.contains("volumes")) {
    const json& volumes = a["volumes"];
    for (std::size_t v = 0; v < volumes.size(); ++v) {
      LabVolume volume;
      // "disks" is required in a volume and can be indexed directly. The volume number keeps these
      // disks apart from the adapter's own drives, whose prefix is the bare key.
      fillDrives(volumes[v]["disks"], adapter.key + "/volume" + std::to_string(v), volume.disks);
      adapter.volumes.push_back(std::move(volume));
    }
  }
  // The faults are added in file order, here and for the exchange faults below.
  if (a.contains("mpi_faults"))
    for (const json& fault : a["mpi_faults"]) adapter.mpiFaults.push_back(fillMpiFault(fault));
  if (a.contains("exchange_faults"))
    for (const json& fault : a["exchange_faults"]) adapter.exchangeFaults.push_back(fillExchangeFault(fault));
  return adapter;
}

}  // namespace sim::lab
