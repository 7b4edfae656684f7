// "instruments": the COM map's lab entries and the simulated lab instruments.
#include <algorithm>
#include <iterator>

#include "platform/SerialPortMap.h"
#include "sim/LabReaderSections.h"

namespace sim::lab {

namespace {

// Describes the simulated instruments and the lab's serial ports, then copies the checked JSON
// into the LabModel. Each instrument has a schema that nests smaller ones and a fill function that
// trusts its ranges and defaults; fillInstruments calls it only when the instrument is given as an
// object. Drives in a USB fixture go through the same driveSchema and fillDrive as drives on
// adapters. Lines and bays name drives by serial: nameDriveSerial collects those names in the
// lab's state, and checkDriveSerials compares them with the drives once both lists are complete.
constexpr std::int64_t kU32 = 0xFFFFFFFFLL;

// An instrument: an object, or null or [] for none; flagged until its simulation is
// built.
Value instrument(const Schema& schema, bool built = false) {
  // The outer problem text stands for all the alternatives, so a value of the wrong kind gets one
  // message naming the three forms allowed. Code that reads an instrument must accept null and an
  // empty array as none.
  return withProblem(orNull(orElse(built ? object(schema) : notYet(object(schema)), emptyArray())),
                     "must be an object, null or an empty array");
}

void checkSerialPorts(Here& here, const std::string& pointer, json& ports) {
  // The whole map is judged by the platform's own port map code, so the lab's entries follow the
  // rule used there; the text it returns becomes the refusal.
  if (const std::optional<std::string> problem = platform::SerialPortMap::sourceProblem(ports)) here.refuse(pointer, *problem);
}

// Lets each key of serial_ports through, because checkSerialPorts judges the names together with
// their values.
bool anyText(std::string_view) { return true; }

// A wired line of a daq or labjack device.
const Schema& lineSchema() {
  // The serial is only noted here by nameDriveSerial. Whether such a drive exists is settled later
  // by checkDriveSerials.
  static const Schema schema{
      .name = "line",
      .rows =
          {
              row("drive_serial", checked(text(20), nameDriveSerial)).require(),
              row("signal", choice({{"power"}, {"led_active"}, {"led_fault"}, {"start1"}, {"start2"}, {"address"}}))
                  .require(),
              row("on_level", integer(0, 1)).def(0),
          },
  };
  return schema;
}

// The rows have no defaults, as the fallback lies in the bin's drive: fillUsbFixture copies the
// drive's texts first, cut to the same 24, 16 and 8 characters. A change of a length has to be
// made in both places.
const Schema& fixtureIdentitySchema() {
  static const Schema schema{
      .name = "fixture identity",
      .rows =
          {
              row("model", text(24)).shown("the drive's product"),
              row("serial", text(16)).shown("the drive's serial"),
              row("firmware", text(8)).shown("the drive's revision"),
          },
  };
  return schema;
}

// The place hook puts the nested drive in a bin, which leads checkType to demand an ata drive and
// lets the conditions in driveSchema drop rows meant for adapters. The bin number also serves as
// the drive's position in fillUsbFixture.
const Schema& fixtureBinSchema() {
  static const Schema schema{
      .name = "fixture bin",
      .rows =
          {
              row("bin", integer(0, 15)).require().uniqueIn("usb_fixture", "bin", "duplicate bin"),
              row("drive", object(driveSchema())).require(),
              row("identity", object(fixtureIdentitySchema())).shown("the drive's"),
          },
      .place = [](const json&, Place& place) { place.on = kInBin; },
  };
  return schema;
}

// The bin has no uniqueness rule here, so several faults may name the same one.
const Schema& fixtureFaultSchema() {
  static const Schema schema{
      .name = "fixture fault",
      .rows =
          {
              row("bin", integer(0, 15)).require(),
              row("kind", choice({{"short_csw"}, {"stall"}, {"not_ready"}, {"identity_garbled"}})).require(),
              row("count", countValue()).shown("unlimited"),
          },
  };
  return schema;
}

// Both lists default to empty, which lets fillUsbFixture loop over them without asking whether
// they are there.
const Schema& usbFixtureSchema() {
  static const Schema schema{
      .name = "usb_fixture",
      .rows =
          {
              row("bins", arrayOf(object(fixtureBinSchema()))).def(json::array()),
              row("faults", arrayOf(object(fixtureFaultSchema()))).def(json::array()),
          },
  };
  return schema;
}

const Schema& channelTesterFaultSchema() {
  static const Schema schema{
      .name = "channel_tester fault",
      .rows =
          {
              row("kind", choice({{"no_echo"}, {"wrong_echo"}, {"silent"}})).require(),
              row("after", integer(0, kNoLimit)).def(0),
              row("count", countValue()).shown("unlimited"),
          },
  };
  return schema;
}

// The two register maps have no default, and fillChannelTester skips a map that is absent. The com
// number is compared with the serial ports in checkInstruments, since this schema sees only the
// tester.
const Schema& channelTesterSchema() {
  static const Schema schema{
      .name = "channel_tester",
      .rows =
          {
              row("com", integer(1, 255)).def(1),
              row("major_rev", byte()).def(1),
              row("minor_rev", byte()).def(7),
              row("registers", mapOf(KeyForm::ByteText, 0x00, 0x20, byte())).shown("all 0"),
              row("channel_registers", mapOf(KeyForm::Number, 0, 127, integer(0, 65535))).shown("all 0"),
              row("faults", arrayOf(object(channelTesterFaultSchema()))).def(json::array()),
          },
  };
  return schema;
}

// "port.bit": port 0-11, bit 0-7.
bool isPortBit(std::string_view text) {
  // The texts that pass are split and converted by fillDaq without another check, so this has to
  // be strict.
  const std::size_t dot = text.find('.');
  // The port has one or two characters and exactly one follows the dot: "11.7" has its dot at 2
  // and a length of 4. ".7", "3." and "3.10" fail here.
  if (dot == std::string_view::npos || dot == 0 || dot > 2 || text.size() != dot + 2) return false;
  const std::string_view port = text.substr(0, dot);
  // Two digits can only be 10 or 11. Refusing "05.1" leaves each line a single spelling, so two
  // keys can't mean the same port and bit.
  if (port.size() == 2 && (port[0] != '1' || port[1] < '0' || port[1] > '1')) return false;
  if (port.size() == 1 && (port[0] < '0' || port[0] > '9')) return false;
  // The last character has to be a digit up to 7, which turns away "3.8" and also a second dot, as
  // in "3..".
  return text[dot + 1] >= '0' && text[dot + 1] <= '7';
}

// Only negative codes are taken, as NI-DAQmx reports errors below zero and warnings above it. An
// entry without a port covers all ports.
const Schema& daqFailingSchema() {
  static const Schema schema{
      .name = "daq failing",
      .rows =
          {
              row("call", text(63)).require(),
              row("port", integer(0, 11)).shown("all"),
              row("status", integer(std::numeric_limits<std::int64_t>::min(), -1)).def(-200220),
              row("count", countValue()).shown("unlimited"),
          },
  };
  return schema;
}

// Line keys are checked by isPortBit, and each line is an object of the same schema that labjack
// devices use. Only one device name is accepted.
const Schema& daqSchema() {
  static const Schema schema{
      .name = "daq",
      .rows =
          {
              row("device", choice({{"Dev1"}})).def("Dev1"),
              row("lines", mapOfText("\"port.bit\" (port 0-11, bit 0-7)", isPortBit, object(lineSchema()))).def(json::object()),
              row("read_us", integer(1, 1000000)).def(100),
              row("failing", arrayOf(object(daqFailingSchema()))).def(json::array()),
              row("extended_error", text(241)).def("Simulated NI-DAQmx error"),
          },
  };
  return schema;
}

// The serial has no fixed default because it depends on the device's place in the list;
// fillLabJack works it out. The keys of ain and lines are limited to 0-255 and 0-19, so their
// conversion there stays small.
const Schema& labjackDeviceSchema() {
  static const Schema schema{
      .name = "labjack device",
      .rows =
          {
              row("type", integerOf({3, 9})).def(3),
              row("serial", integer(0, kNoLimit)).shown("320000001 + position"),
              row("local_id", integer(0, 255)).def(1),
              row("firmware", number()).def(1.46),
              row("hardware", number()).def(1.30),
              row("ain", mapOf(KeyForm::Number, 0, 255, number())).def(json::object()),
              row("lines", mapOf(KeyForm::Number, 0, 19, object(lineSchema()))).def(json::object()),
          },
  };
  return schema;
}

const Schema& labjackSchema() {
  static const Schema schema{
      .name = "labjack",
      .rows =
          {
              row("devices", arrayOf(object(labjackDeviceSchema()))).def(json::array()),
              row("driver_version", number()).def(3.15),
          },
  };
  return schema;
}

// The length limit matches that of a reply, but an empty query is refused while an empty reply is
// not.
bool isQuery(std::string_view text) { return !text.empty() && text.size() <= 255; }

void checkSad(Here& here, const std::string& pointer, json& value) {
  const std::int64_t sad = value.get<std::int64_t>();
  // NI-488.2 uses 0 for no secondary address and 96 to 126 for real ones. The row's range already
  // stops at 126, so only the gap from 1 to 95 is left to refuse: 95 fails and 96 passes.
  if (sad != 0 && sad < 96) here.refuse(pointer, "must be 0 or an integer from 96 to 126");
}

// pad and sad share one group, so it is the pair that must be unique. Pad 5 with sad 0 and pad 5
// with sad 96 can stand side by side, but a second pad 5 without a sad repeats the default 0 and
// is a duplicate.
const Schema& gpibDeviceSchema() {
  static const Schema schema{
      .name = "gpib device",
      .rows =
          {
              row("pad", integer(0, 30)).require().uniqueIn("gpib", "address", "duplicate address"),
              row("sad", shaped(withProblem(checked(integer(0, 126), checkSad), "must be 0 or an integer from 96 to 126"),
                                "integer 0 or 96-126"))
                  .def(0)
                  .uniqueIn("gpib", "address", "duplicate address"),
              row("replies", mapOfText("query text of 1-255 characters", isQuery, text(255))).def(json::object()),
              row("default_reply", orNull(text(255))).def(nullptr),
              row("silent", boolean()).def(false),
          },
  };
  return schema;
}

// The NI-488.2 calls the simulated driver answers.
constexpr std::string_view kGpibCalls[] = {
    "ibdev",        "ibask",         "ibcac",       "ibgts",          "ibist",        "ibdma",      "ibeos",
    "ibeot",        "ibonl",         "ibpad",       "ibsad",          "ibppc",        "ibrsc",      "ibrsv",
    "ibsre",        "ibtmo",         "ibclr",       "ibloc",          "ibpct",        "ibsic",      "ibtrg",
    "ibcmd",        "ibcmda",        "ibconfig",    "iblines",        "ibln",         "ibrd",       "ibrda",
    "ibrdf",        "ibrpp",         "ibrsp",       "ibwait",         "ibwrt",        "ibwrta",     "ibwrtf",
    "ibstop",       "ibnotify",      "AllSpoll",    "DevClear",       "DevClearList", "EnableLocal", "EnableRemote",
    "FindLstn",     "FindRQS",       "PassControl", "PPoll",          "PPollConfig",  "PPollUnconfig",
    "RcvRespMsg",   "ReadStatusByte", "Receive",    "ReceiveSetup",   "ResetSys",     "Send",       "SendCmds",
    "SendDataBytes", "SendIFC",      "SendList",    "SendLLO",        "SendSetup",    "SetRWLS",    "TestSRQ",
    "TestSys",      "Trigger",       "TriggerList", "WaitSRQ",
};

void checkGpibCall(Here& here, const std::string& pointer, json& value) {
  // Taken by reference to avoid a copy; the text check wrapped around this one has made sure that
  // it is a string.
  const std::string& call = value.get_ref<const std::string&>();
  // The match is exact and respects case, so "ibrd" passes and "IBRD" does not. A misspelled name
  // is reported at once and doesn't become a failure that no call ever meets.
  if (std::find(std::begin(kGpibCalls), std::end(kGpibCalls), call) == std::end(kGpibCalls))
    here.refuse(pointer, "must be the name of an NI-488.2 call");
}

// An entry picks its device by pad alone, with no sad. iberr is required, as there is no default
// error to fall back on.
const Schema& gpibFailingSchema() {
  static const Schema schema{
      .name = "gpib failing",
      .rows =
          {
              row("pad", integer(0, 30)).require(),
              row("call", shaped(checked(text(63), checkGpibCall), "NI-488.2 call name")).require(),
              row("iberr", integer(0, 20)).require(),
              row("count", countValue()).shown("unlimited"),
          },
  };
  return schema;
}

const Schema& gpibSchema() {
  static const Schema schema{
      .name = "gpib",
      .rows =
          {
              row("devices", arrayOf(object(gpibDeviceSchema()))).def(json::array()),
              row("failing", arrayOf(object(gpibFailingSchema()))).def(json::array()),
          },
  };
  return schema;
}

// A bin may stand empty: drive_serial is then null, and since the null case lies outside the
// check, nameDriveSerial is not asked to note it.
const Schema& bayBinSchema() {
  static const Schema schema{
      .name = "bay bin",
      .rows =
          {
              row("bin", integer(0, 7)).require().uniqueIn("bay_controller", "bin", "duplicate bin"),
              row("drive_serial", orNull(checked(text(20), nameDriveSerial))).def(nullptr),
          },
  };
  return schema;
}

// The names in missing come from a fixed choice, so fillBayController can copy them as they are.
const Schema& bayControllerSchema() {
  static const Schema schema{
      .name = "bay_controller",
      .rows =
          {
              row("bins", arrayOf(object(bayBinSchema()))).def(json::array()),
              row("missing", arrayOf(choice({{"_bTavPower"}, {"_bTavLED"}, {"_bTavSwitch"}}))).def(json::array()),
          },
  };
  return schema;
}

// The channel tester's port is not also a port of the COM map.
void checkInstruments(Here& here, const json&) {
  // Reads the completed object, where the row's default makes the tester null if the file has
  // none.
  const json& tester = here.object["channel_tester"];
  const json& ports = here.object["serial_ports"];
  // Both are tested for being objects first, since either may be given as an empty array and the
  // tester may be null. The tester's com defaults to 1, so a serial_ports entry "COM1" clashes
  // even with a tester that names no port.
  if (tester.is_object() && ports.is_object() && ports.contains("COM" + std::to_string(tester["com"].get<std::int64_t>())))
    here.refuse(at(at(here.pointer, "channel_tester"), "com"), "duplicate COM port");
}

}  // namespace

// The check hook compares two of the rows, so it needs both of them filled. The instruments
// default to null, while serial_ports defaults to an empty object, and both forms mean that there
// are none.
const Schema& instrumentsSchema() {
  static const Schema schema{
      .name = "instruments",
      .rows =
          {
              row("serial_ports", withProblem(orElse(checked(mapOfText("\"COMn\"", anyText, anything()), checkSerialPorts),
                                                     emptyArray()),
                                              "must be an object or an empty array"))
                  .def(json::object()),
              row("usb_fixture", instrument(usbFixtureSchema(), true)).def(nullptr),
              row("channel_tester", instrument(channelTesterSchema(), true)).def(nullptr),
              row("daq", instrument(daqSchema(), true)).def(nullptr),
              row("labjack", instrument(labjackSchema(), true)).def(nullptr),
              row("gpib", instrument(gpibSchema(), true)).def(nullptr),
              row("bay_controller", instrument(bayControllerSchema(), true)).def(nullptr),
          },
      .check = checkInstruments,
  };
  return schema;
}

void nameDriveSerial(Here& here, const std::string& pointer, json& value) {
  // Nothing is compared yet, because the drive may be read after the line or bay that names it.
  // The pointer is kept so that a later refusal can show where the name stands.
  here.state().namedSerials.push_back({value.get<std::string>(), pointer});
}

// Has to run after the whole lab is read, when noteDrive and nameDriveSerial have filled their
// lists; earlier, a good name could be refused as unknown.
void checkDriveSerials(Here& here) {
  const LabState& state = here.state();
  // Only serials that are named get this check. Two drives may share a serial as long as no line
  // or bay refers to it, since nothing is then ambiguous.
  for (const LabState::Serial& named : state.namedSerials) {
    const LabState::Serial* first = nullptr;
    for (const LabState::Serial& drive : state.driveSerials) {
      if (drive.serial != named.serial) continue;
      // The search goes on after a match in order to find a second one. If drives 1 and 3 both
      // have a named serial, the refusal points at drive 3, the later in reading order.
      if (first != nullptr) here.refuse(drive.pointer, "duplicate serial");
      first = &drive;
    }
    // No drive matched, so the fault lies with the name and its own pointer is used.
    if (first == nullptr) here.refuse(named.pointer, "unknown drive serial");
  }
}

namespace {

// A text of the drive's, as long as the identity's field.
std::string cut(const std::string& text, std::size_t length) { return text.substr(0, length); }

// Bins are filled first, each with its drive, and the faults stay in a list of their own that
// refers to bins by number.
LabUsbFixture fillUsbFixture(const json& fixture) {
  LabUsbFixture out;
  for (const json& b : fixture["bins"]) {
    LabFixtureBin bin;
    take(b, "bin", bin.bin);
    // The bin number stands in for the list position, so the drive's key follows the bin even when
    // bins are listed out of order.
    bin.drive = fillDrive(b["drive"], "usb_fixture", bin.bin);
    // An ata product may have 40 characters and a serial 20, more than the identity holds, so both
    // are cut; a revision of 8 fits whole. This must come after fillDrive, which supplies the
    // texts.
    bin.model = cut(bin.drive.product, 24);
    bin.serial = cut(bin.drive.serial, 16);
    bin.firmware = cut(bin.drive.revision, 8);
    // Each field given replaces the drive's text on its own. An identity with only a model keeps
    // the drive's serial and firmware.
    if (const auto identity = b.find("identity"); identity != b.end()) {
      take(*identity, "model", bin.model);
      take(*identity, "serial", bin.serial);
      take(*identity, "firmware", bin.firmware);
    }
    out.bins.push_back(std::move(bin));
  }
  for (const json& f : fixture["faults"]) {
    LabFixtureFault fault;
    take(f, "bin", fault.bin);
    // These words must match the choice in fixtureFaultSchema.
    static constexpr WordOf<FixtureFaultKind> kinds[] = {{"short_csw", FixtureFaultKind::ShortCsw},
                                                         {"stall", FixtureFaultKind::Stall},
                                                         {"not_ready", FixtureFaultKind::NotReady},
                                                         {"identity_garbled", FixtureFaultKind::IdentityGarbled}};
    fault.kind = wordOf(f["kind"], kinds);
    take(f, "count", fault.count);
    out.faults.push_back(fault);
  }
  return out;
}

// Needs the completed object: faults is read without a test and exists because the schema defaults
// it to an empty list.
LabChannelTester fillChannelTester(const json& t) {
  constexpr WordOf<ChannelTesterFaultKind> kKinds[] = {{"no_echo", ChannelTesterFaultKind::NoEcho},
                                                       {"wrong_echo", ChannelTesterFaultKind::WrongEcho},
                                                       {"silent", ChannelTesterFaultKind::Silent}};
  LabChannelTester tester;
  take(t, "com", tester.com);
  take(t, "major_rev", tester.majorRev);
  take(t, "minor_rev", tester.minorRev);
  if (const auto it = t.find("registers"); it != t.end())
    for (const auto& [code, value] : it->items()) tester.registers.at(std::stoul(code)) = value.get<std::uint8_t>();
  // An absent map leaves the registers as the new tester has them. Values fit 16 bits because the
  // schema stops them at 65535.
  if (const auto it = t.find("channel_registers"); it != t.end())
    for (const auto& [address, value] : it->items())
      tester.channelRegisters[static_cast<std::uint32_t>(std::stoul(address))] = value.get<std::uint16_t>();
  for (const json& f : t["faults"]) {
    LabChannelTesterFault fault;
    fault.kind = wordOf(f["kind"], kKinds);
    take(f, "after", fault.after);
    take(f, "count", fault.count);
    tester.faults.push_back(fault);
  }
  return tester;
}

// Copies the devices and then the failing calls, both in file order. Nothing links an entry of
// failing to a device here beyond the pad they both carry.
LabGpib fillGpib(const json& g) {
  LabGpib gpib;
  for (const json& d : g["devices"]) {
    LabGpibDevice device;
    take(d, "pad", device.pad);
    take(d, "sad", device.sad);
    // The query text itself is the key, so an answer is stored for that exact text.
    for (const auto& [query, reply] : d["replies"].items()) device.replies.emplace(query, reply.get<std::string>());
    take(d, "default_reply", device.defaultReply);
    take(d, "silent", device.silent);
    gpib.devices.push_back(std::move(device));
  }
  for (const json& f : g["failing"]) {
    LabGpibFailing failing;
    take(f, "pad", failing.pad);
    take(f, "call", failing.call);
    take(f, "iberr", failing.iberr);
    take(f, "count", failing.count);
    gpib.failing.push_back(std::move(failing));
  }
  return gpib;
}

// Used for both daq and labjack lines, which differ only in how the caller builds the key.
LabLine fillLine(const json& l) {
  static constexpr WordOf<LineSignal> kSignals[] = {
      {"power", LineSignal::Power},   {"led_active", LineSignal::LedActive}, {"led_fault", LineSignal::LedFault},
      {"start1", LineSignal::Start1}, {"start2", LineSignal::Start2},        {"address", LineSignal::Address}};
  LabLine line;
  take(l, "drive_serial", line.driveSerial);
  line.signal = wordOf(l["signal"], kSignals);
  take(l, "on_level", line.onLevel);
  return line;
}

LabDaq fillDaq(const json& d) {
  LabDaq daq;
  take(d, "device", daq.device);
  for (const auto& [portBit, line] : d["lines"].items()) {
    // isPortBit has made sure of the dot and of digits on both sides, so neither find nor stoul
    // can fail. "11.7" is stored under the pair 11 and 7.
    const std::size_t dot = portBit.find('.');
    daq.lines.emplace(std::pair{static_cast<std::uint32_t>(std::stoul(portBit.substr(0, dot))),
                                static_cast<std::uint32_t>(std::stoul(portBit.substr(dot + 1)))},
                      fillLine(line));
  }
  take(d, "read_us", daq.readUs);
  for (const json& f : d["failing"]) {
    LabDaqFailing failing;
    take(f, "call", failing.call);
    // An absent port leaves the field at its initial value, which has to stand for all ports.
    take(f, "port", failing.port);
    take(f, "status", failing.status);
    take(f, "count", failing.count);
    daq.failing.push_back(std::move(failing));
  }
  take(d, "extended_error", daq.extendedError);
  return daq;
}

LabLabJack fillLabJack(const json& l) {
  LabLabJack labjack;
  std::int64_t position = 0;
  for (const json& d : l["devices"]) {
    LabLabJackDevice device;
    // The default goes in first and a serial from the file replaces it. The position advances for
    // each device, even one with its own serial, so the third device gets 320000003 whatever the
    // first two say.
    device.serial = 320000001 + position++;
    take(d, "type", device.type);
    take(d, "serial", device.serial);
    take(d, "local_id", device.localId);
    if (const auto it = d.find("firmware"); it != d.end()) device.firmware = it->get<double>();
    if (const auto it = d.find("hardware"); it != d.end()) device.hardware = it->get<double>();
    for (const auto& [channel, volts] : d["ain"].items())
      device.ain[static_cast<std::uint32_t>(std::stoul(channel))] = volts.get<double>();
    // The keys are plain numbers by the schema's key form, so they convert directly, unlike the
    // daq's, which have to be split.
    for (const auto& [channel, line] : d["lines"].items())
      device.lines.emplace(static_cast<std::uint32_t>(std::stoul(channel)), fillLine(line));
    labjack.devices.push_back(std::move(device));
  }
  if (const auto it = l.find("driver_version"); it != l.end()) labjack.driverVersion = it->get<double>();
  return labjack;
}

LabBayController fillBayController(const json& b) {
  LabBayController bay;
  for (const json& entry : b["bins"]) {
    LabBayBin bin;
    take(entry, "bin", bin.bin);
    // A bin without a drive has null here, and its driveSerial is then left unset.
    if (entry["drive_serial"].is_string()) bin.driveSerial = entry["drive_serial"].get<std::string>();
    bay.bins.push_back(std::move(bin));
  }
  for (const json& name : b["missing"]) bay.missing.push_back(name.get<std::string>());
  return bay;
}

}  // namespace

// Expects the object completed by instrumentsSchema, which puts a value in place for each
// instrument read here.
void fillInstruments(const json& instruments, LabModel& lab) {
  const json& ports = instruments["serial_ports"];
  // An empty array is also allowed for no ports, and has no keys to walk through.
  if (ports.is_object())
    for (auto it = ports.begin(); it != ports.end(); ++it) lab.serialPorts.emplace(it.key(), it->get<std::string>());
  // Null and an empty array both fail this test and leave the model without the instrument; the
  // same test guards each one below. An empty object passes and gives an instrument made of
  // defaults.
  if (instruments["usb_fixture"].is_object()) lab.usbFixture = fillUsbFixture(instruments["usb_fixture"]);
  if (const json& tester = instruments["channel_tester"]; tester.is_object()) lab.channelTester = fillChannelTester(tester);
  if (const json& gpib = instruments["gpib"]; gpib.is_object()) lab.gpib = fillGpib(gpib);
  if (const json& daq = instruments["daq"]; daq.is_object()) lab.daq = fillDaq(daq);
  if (const json& labjack = instruments["labjack"]; labjack.is_object()) lab.labjack = fillLabJack(labjack);
  if (const json& bay = instruments["bay_controller"]; bay.is_object()) lab.bayController = fillBayController(bay);
}

}  // namespace sim::lab
