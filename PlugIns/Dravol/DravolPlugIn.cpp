/*
 * Lets scripts read and change named fields of a Dravol blob held in one of their own buffers.
 * parseDravol() must succeed first: it binds a view to that buffer, builds the data object in
 * slot_ and maps each field name to a group. The getters and setters then resolve their field
 * through findField(), which also reports missing data, unknown names and wrong kinds. A setter
 * changes the loaded data and then has writeBack() write the whole blob into the script's buffer.
 * Text results share one storage owned by the plug-in.
 */
#include "PlugIns/Dravol/DravolPlugIn.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <span>

#include "Dravol/DravolBlob.h"
#include "engine/NumberParsing.h"

namespace {

using namespace CommandTable;
using DP = DravolPlugIn;

// Ids in table order; an id without a row answers 10.
constexpr auto kCommands = table<DP>(Style{.unknownId = PLUGIN_COMMAND_NOT_EXECUTED}, {
    command<&DP::setDVAscii>("SetDVAscii", kTypeBool, {ptr(kTypeChar, "fieldName"), ptr(kTypeChar, "newValue")}),
    command<&DP::parseDravol>("ParseDravol", kTypeInt8, {ptr(kTypeUInt8, "pBuf")}),
    command<&DP::dvsh>("DVSH", kTypeBool),
    command<&DP::dvFind>("DVFind", kTypeBool, {ptr(kTypeChar, "fieldName")}),
    command<&DP::getDVNum>("GetDVNum", kTypeUInt64, {ptr(kTypeChar, "fieldName")}),
    command<&DP::getDVBit>("GetDVBit", kTypeBool, {ptr(kTypeChar, "fieldName")}),
    command<&DP::setDVNum>("SetDVNum", kTypeBool, {ptr(kTypeChar, "fieldName"), val(kTypeUInt64, "newValue", "0")}),
    command<&DP::unloadDravol>("UnloadDravol", kTypeVoid),
    command<&DP::getDVAscii>("GetDVAscii", kTypeChar, {ptr(kTypeChar, "fieldName")}),
    command<&DP::setDVBit>("SetDVBit", kTypeBool, {ptr(kTypeChar, "fieldName"), val(kTypeBool, "newValue", "0")}),
    command<&DP::setDVVal>("SetDVVal", kTypeBool,
                           {ptr(kTypeChar, "fieldName"), ptr(kTypeChar, "newValue", "\"0\"")}),
    command<&DP::getDVVal>("GetDVVal", kTypeChar, {ptr(kTypeChar, "fieldName")}),
});

const char* kindName(DravolFieldType type) {
  switch (type) {
    case DravolFieldType::Bit:
      return "BIT";
    case DravolFieldType::Number:
      return "NUMBER";
    default:
      return "ASCII";
  }
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  // The cast keeps characters above 127 from reaching tolower() as negative values, for which its
  // behaviour is undefined.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The lowest byte comes first, so 10 01 00 00 in hexadecimal gives 272. Bytes past the end of a
// short span count as zero, and an empty span gives 0.
std::uint32_t littleEndian32(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
  return value;
}

// A number text of SetDVVal: "0x" or "0X" and hexadecimal digits, or a text of
// hexadecimal digits read as decimal (its leading decimal digits). None when a
// character is no hexadecimal digit or the engine's parsers cannot convert it (a
// bare prefix, more than 16 digits, a decimal beyond 64 bits).
std::optional<std::uint64_t> numberOfText(std::string_view text) {
  const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string_view digits = hex ? text.substr(2) : text;
  // Hexadecimal letters pass this check in both forms: "0x1F" becomes 31, while "12AB" is read as
  // decimal and gives 12. A sign, a blank or a point is refused, so "-5" has no value.
  if (digits.find_first_not_of("0123456789ABCDEFabcdef") != std::string_view::npos) return std::nullopt;
  if (hex && digits.empty()) return std::nullopt;
  ParsedNumber number;
  if ((hex ? ParseHexNumber(digits, number) : ParseDecimalNumber(digits, number)) != 0) return std::nullopt;
  // A result typed as 32 bits is taken from its low word and widened without a sign.
  return number.type == kTypeInt32 || number.type == kTypeUInt32 ? std::uint64_t{number.lowWord()} : number.value;
}

}  // namespace

DravolPlugIn::DravolPlugIn() : PlugInBase("Dravol", "", 1, 0) {}

DravolPlugIn::~DravolPlugIn() { slot_.deleteDravolData(); }

// The result record is tied to resultBuffer_ once here; later calls of resultText() only attach
// new bytes to that buffer.
bool DravolPlugIn::init(const PlugInInitRecord& record) {
  if (!PlugInBase::init(record)) return false;
  registerCommands<kCommands>(*this);
  resultEntry_.type = kTypeChar;
  resultEntry_.kind = kKindPointer;
  resultEntry_.pointerDepth = 1;
  resultEntry_.variable = &resultBuffer_;
  fieldToGroup_.clear();
  return true;
}

ePlugInError DravolPlugIn::execute(const PlugInCallRecord& record) { return dispatch<kCommands>(*this, record); }

void DravolPlugIn::printError(std::string_view command, std::string_view what) {
  printGlobalMessage("Error: " + std::string(command) + " - " + std::string(what) + "\n");
}

// Returns 0 on success, 1 for an unusable argument, a length below the root header's size or a
// blob without a compressed XML record, 3 for a length beyond the buffer, and otherwise the
// parser's own code. An argument refused by the first check leaves earlier data loaded; after that
// the old data are gone whatever the result.
signed char DravolPlugIn::parseDravol(const Reference& pBuf) {
  const ReferencedBytes given = pBuf.bytes();
  if (!given.named || given.data == nullptr || parsed_.bind(pBuf.entry, pBuf.index) != VARIANT_NO_ERROR) return 1;
  slot_.deleteDravolData();
  fieldToGroup_.clear();
  // The size at parse time is kept because writeBack() later demands a buffer at least as large.
  parsedBytes_ = parsed_.bytesFromIndex(0);
  const auto* bytes = static_cast<const std::uint8_t*>(parsed_.elementAddressConst(0));
  const std::span<const std::uint8_t> buffer(bytes, bytes != nullptr ? parsedBytes_ : 0);

  parsedLength_ = littleEndian32(buffer);
  // A null or empty buffer reads as length 0 and is refused here as well.
  if (parsedLength_ < sizeof(DravolRootHeader)) return 1;
  // A blob said to be longer than its buffer is refused before a byte past it is read.
  int result = parsedLength_ > buffer.size() ? 3 : 0;
  if (result == 0) {
    if (!findCompressedXmlRecord(buffer)) return 1;
    result = slot_.createDravolData(buffer.data(), parsedLength_).parse();
  }
  if (result != 0) {
    slot_.deleteDravolData();
    printGlobalMessage(std::string("Failed to parse dravol data - ") +
                       (result == 3 ? "Dravol data is incorrect format.\n" : "XML data could not be parsed.\n"));
    return static_cast<signed char>(result);
  }

  // The first group that has a field name keeps it.
  const CDravolData& data = *slot_.get();
  for (std::size_t g = 0; g < data.groupCount(); ++g) {
    const std::string group = data.groupName(g);
    // The member pointer lets one loop serve the three kinds of field. Since try_emplace() leaves
    // an existing entry alone, a name found in groups A and B in that order stays with A, and B's
    // field is reached only by writing "B." before the name.
    auto enter = [&](std::size_t count, std::string (CDravolData::*name)(std::string_view, std::size_t) const) {
      for (std::size_t i = 0; i < count; ++i) fieldToGroup_.try_emplace((data.*name)(group, i), group);
    };
    enter(data.asciiFieldCount(group), &CDravolData::asciiFieldName);
    enter(data.bitFieldCount(group), &CDravolData::bitFieldName);
    enter(data.numberFieldCount(group), &CDravolData::numberFieldName);
  }
  return 0;
}

// The map has to go along with the data: dvFind() searches it without looking at slot_ and would
// go on listing fields that are no longer loaded.
void DravolPlugIn::unloadDravol() {
  fieldToGroup_.clear();
  slot_.deleteDravolData();
}

bool DravolPlugIn::dvsh() {
  if (slot_.get() == nullptr) printError("DVSH", "No dravol data loaded");
  return slot_.get() != nullptr;
}

// Matches any part of a field name without regard to case, so an empty search text lists every
// mapped field. A name that occurs in several groups appears once, under the group that kept it.
// With nothing loaded the map is empty and the answer is the same as for no match.
bool DravolPlugIn::dvFind(const Text& fieldName) {
  const std::string search = lowerCase(fieldName.text);
  std::string lines;
  for (const auto& [field, group] : fieldToGroup_) {
    if (lowerCase(field).find(search) != std::string::npos) lines += group + "." + field + "\n";
  }
  const std::string quoted = "\"" + std::string(fieldName.text) + "\"";
  if (lines.empty()) {
    printSessionMessage("\nNo fields found containing " + quoted + "\n", 1);
    return false;
  }
  printSessionMessage("\nFound following fields containing " + quoted + ":\n" + lines, 1);
  return true;
}

// Fills `out` with group, name and kind. `wanted` set to NotFound accepts a field of any kind. A
// true answer also means that slot_ holds data, which is why callers use slot_.get() afterwards
// without a check of their own.
bool DravolPlugIn::findField(std::string_view command, std::string_view reference, DravolFieldType wanted,
                             Field& out) {
  const CDravolData* data = slot_.get();
  if (data == nullptr) {
    printError(command, "No dravol data loaded");
    return false;
  }
  // Only the first dot separates: "A.B.C" means field "B.C" in group "A". Such a reference
  // bypasses the map, while a bare name depends on it.
  if (const std::size_t dot = reference.find('.'); dot != std::string_view::npos) {
    out.group = reference.substr(0, dot);
    out.name = reference.substr(dot + 1);
  } else {
    out.name = reference;
    if (fieldToGroup_.empty()) printError("DVFind", "Dravol data not parsed");
    const auto found = fieldToGroup_.find(out.name);
    out.group = found != fieldToGroup_.end() ? found->second : std::string();
  }
  out.type = data->fieldType(out.group, out.name);
  if (out.type == DravolFieldType::NotFound) {
    printError(command, "Field not found");
    return false;
  }
  if (wanted != DravolFieldType::NotFound && out.type != wanted) {
    printError(command, std::string("Field type is not ") + kindName(wanted));
    return false;
  }
  return true;
}

// Call only after findField() has succeeded, since slot_ is used unchecked. The setter has already
// run by then, so a refusal here leaves the new value in the loaded data and only the script's
// buffer without it.
bool DravolPlugIn::writeBack(std::string_view command) {
  // The view is empty once the script has deleted the buffer.
  const std::uint32_t bytes = parsed_.bytesFromIndex(0);
  auto* destination = static_cast<std::uint8_t*>(parsed_.elementAddress(0));
  // If the buffer had 4096 bytes at parsing and now has 2048, nothing is written and the command
  // fails. A zero from writeOut() ends the same way.
  const std::size_t written =
      destination != nullptr && bytes >= parsedBytes_ ? slot_.get()->writeOut({destination, bytes}) : 0;
  if (written == 0) {
    printError(command, "Buffer too small to save dravol data");
    return false;
  }
  // Compares the length field just written with the one read at parsing. A difference only warns,
  // and as parsedLength_ stays as parsed, each later write with a different length warns again.
  if (littleEndian32({destination, written}) != parsedLength_) {
    printGlobalMessage(
        "Warning: Dravol length has changed from original data.\nThis may cause problems writing back to the drive.\n");
  }
  return true;
}

// The terminator counts as part of the result, so "true" takes 5 bytes. attach() must come last,
// because filling result_ can move its storage. The next text result overwrites this one, so the
// returned reference is good only until then.
Reference DravolPlugIn::resultText(std::string text) {
  result_.assign(text.begin(), text.end());
  result_.push_back('\0');
  resultBuffer_.attach(result_.data(), static_cast<std::uint32_t>(result_.size()), false);
  return Reference{&resultEntry_, 0};
}

// A failed lookup returns 0, just like a field that holds 0; only the printed error tells them
// apart.
std::uint64_t DravolPlugIn::getDVNum(const Text& fieldName) {
  Field f;
  if (!findField("GetDVNum", fieldName.text, DravolFieldType::Number, f)) return 0;
  return slot_.get()->getNumber(f.group, f.name);
}

bool DravolPlugIn::getDVBit(const Text& fieldName) {
  Field f;
  if (!findField("GetDVBit", fieldName.text, DravolFieldType::Bit, f)) return false;
  return slot_.get()->getBit(f.group, f.name);
}

Reference DravolPlugIn::getDVAscii(const Text& fieldName) {
  Field f;
  // On failure the script still gets a valid text, holding nothing but the terminator.
  if (!findField("GetDVAscii", fieldName.text, DravolFieldType::Ascii, f)) return resultText({});
  return resultText(slot_.get()->getAscii(f.group, f.name));
}

// The field's own kind decides the form: a bit reads as "true" or "false" and a number as decimal
// digits, both of which setDVVal() accepts back.
Reference DravolPlugIn::getDVVal(const Text& fieldName) {
  Field f;
  if (!findField("GetDVVal", fieldName.text, DravolFieldType::NotFound, f)) return resultText({});
  const CDravolData& data = *slot_.get();
  switch (f.type) {
    case DravolFieldType::Bit:
      return resultText(data.getBit(f.group, f.name) ? "true" : "false");
    case DravolFieldType::Number:
      return resultText(std::to_string(data.getNumber(f.group, f.name)));
    default:
      return resultText(data.getAscii(f.group, f.name));
  }
}

bool DravolPlugIn::setDVNum(const Text& fieldName, std::uint64_t newValue) {
  Field f;
  if (!findField("SetDVNum", fieldName.text, DravolFieldType::Number, f)) return false;
  // The && keeps the script's buffer untouched when the data object refuses the value; the other
  // setters rely on the same order.
  return slot_.get()->setNumber(f.group, f.name, newValue) && writeBack("SetDVNum");
}

bool DravolPlugIn::setDVBit(const Text& fieldName, bool newValue) {
  Field f;
  if (!findField("SetDVBit", fieldName.text, DravolFieldType::Bit, f)) return false;
  return slot_.get()->setBit(f.group, f.name, newValue) && writeBack("SetDVBit");
}

bool DravolPlugIn::setDVAscii(const Text& fieldName, const Text& newValue) {
  Field f;
  if (!findField("SetDVAscii", fieldName.text, DravolFieldType::Ascii, f)) return false;
  return slot_.get()->setAscii(f.group, f.name, newValue.text) && writeBack("SetDVAscii");
}

bool DravolPlugIn::setDVVal(const Text& fieldName, const Text& newValue) {
  Field f;
  if (!findField("SetDVVal", fieldName.text, DravolFieldType::NotFound, f)) return false;
  CDravolData& data = *slot_.get();
  const std::string_view text = newValue.text;
  bool set = false;
  if (f.type == DravolFieldType::Bit) {
    // Just these four spellings are taken: "True" or "1" is refused before anything changes.
    const bool on = text == "true" || text == "TRUE";
    if (!on && text != "false" && text != "FALSE") {
      printError("SetDVVal", "BIT field requires \"true\" or \"false\"");
      return false;
    }
    set = data.setBit(f.group, f.name, on);
  } else if (f.type == DravolFieldType::Number) {
    const std::optional<std::uint64_t> value = numberOfText(text);
    if (!value) {
      printError("SetDVVal", "Numeric field does not accept non-numeric values");
      return false;
    }
    set = data.setNumber(f.group, f.name, *value);
  } else {
    set = data.setAscii(f.group, f.name, text);
  }
  // `set` is false when the data object refused the value, and writeBack() is then skipped.
  return set && writeBack("SetDVVal");
}
