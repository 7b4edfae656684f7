// The lab file as a schema: one table of rows per object of the file. A row is one
// key: its JSON type with its range or allowed values, its default, where it is
// allowed (adapter kinds, drive types, the object's own kind), the scope it is
// unique in, and whether it is required. Checking (LabSchemaEngine.cpp), defaults,
// the refusal texts and the schema dump (dumpSchema, golden in
// sim/tests/lab/schema.txt) derive from the rows; the section files (LabReader*.cpp)
// hold the tables and turn the checked document into the model (LabModel.h).
//
// Reading runs in two steps. `readLabDocument` checks a parsed file against the
// rows and answers it normalized: every allowed key present with its default, bytes,
// LBAs and 16-bit values as integers, PCI locations in lower case, paths resolved.
// The section's fill function then copies it into the model and checks nothing.
//
// A key whose behaviour is not built yet is flagged `notYet()` on its row (a form
// or a choice word can be flagged the same way); the keys inside a flagged object
// need no flag of their own. Its value is still checked, and once the whole file is
// the file is refused at the first flagged key with "not supported yet". To build one:
//   1. clear the flag: drop `.notYet()` from the row (or `.notYet = true` from the
//      word; a part of a flagged object that stays unbuilt gets the flag on its row);
//   2. add the field to the model (LabModel.h), with the row's default;
//   3. copy it in the section's fill function, e.g. in fillDrive (LabReaderDrives.cpp):
//        take(d, "temperature", drive.temperature);
//   4. update the golden dump (ZKV_UPDATE_GOLDEN=1 rewrites sim/tests/lab/schema.txt)
//      and drop the key from sim/tests/lab/example-unsupported.txt.
// A key the format gains is a new row in its section's table, then steps 2-4.
// Keys beginning with '#' are the reader's own notes in the normalized document
// (a drive's number); a file cannot give them, as they are unknown keys.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim::lab {

using json = nlohmann::ordered_json;

constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

// ---- where a key is allowed ------------------------------------------------------

// What an object hangs on: one bit per adapter kind (a native adapter by its bus),
// the USB fixture's bins, or nothing (the top of the file).
enum : std::uint32_t {
  kOnScsi = 1u << 0,
  kOnLsi = 1u << 1,
  kOnAta = 1u << 2,
  kOnNativeAta = 1u << 3,
  kOnNativeScsi = 1u << 4,
  kOnTarnwell = 1u << 5,
  kOnTester = 1u << 6,
  kOnUsb = 1u << 7,
  kInBin = 1u << 8,
  kOutside = 1u << 9,
  kOnNative = kOnNativeAta | kOnNativeScsi,
  kOnScsiPorts = kOnScsi | kOnLsi | kOnTester,  // the adapters whose drives have SCSI addresses
  kAnyPlace = 0xFFFFFFFFu,
};
// The drive an object belongs to.
enum : std::uint32_t { kScsiDrive = 1u << 0, kAtaDrive = 1u << 1, kNoDrive = 1u << 2, kAnyDrive = 0xFFFFFFFFu };
constexpr std::uint64_t kAnyKind = ~0ULL;
constexpr int kNoKind = 63;  // an object without a kind of its own

struct Place {
  std::uint32_t on = kOutside;
  std::uint32_t drive = kNoDrive;
  int kind = kNoKind;             // the index of the object's `kind` word
  std::string_view kindWord;
  bool parallelTester = false;    // below a tester adapter whose bus is parallel
  bool platformDrive = false;     // a drive whose vpd_c3 makes it a platform drive
};

struct Where {
  std::uint32_t on = kAnyPlace;
  std::uint32_t drives = kAnyDrive;
  std::uint64_t kinds = kAnyKind;       // bit i: the object's kind word i
  bool (*also)(const Place&) = nullptr;  // a further condition, refused with `problem`
  std::string_view problem{};           // the refusal elsewhere; empty: derived

  bool allows(const Place& place) const;
  // "not allowed on a usb adapter", "not allowed for an ata drive", "not allowed for a busy fault"
  std::string refusal(const Place& place, std::string_view noun) const;
};

// ---- values ------------------------------------------------------------------------

enum class Type {
  Bool,
  Integer,  // a JSON integer from low to high (or one of `only`)
  Number,   // any JSON number
  Byte,     // 0-255 or "0x" and 1-2 hex digits, from low to high (or one of `only`)
  Word,     // 0-65535 or "0x" and 1-4 hex digits
  Lba,      // an integer or "0x" and 1-12 hex digits, below 2^48
  Text,     // printable ASCII without leading or trailing blanks, at most `high` characters
  Hex,      // hex-digit pairs, blanks allowed between them, low to high of them
  Choice,   // one of `words`
  Pattern,  // a string `match` accepts
  Path,     // a regular file in the lab's folder
  Sense,    // [sense key 0-15, ASC byte, ASCQ byte]
  Object,   // an object of `object`
  Array,    // low to high `element`s
  Map,      // an object whose keys are numbers (or texts `match` accepts), each value an `element`
  Empty,    // an empty array
  Any,      // anything: a check of its own judges it
};

// How a map names its keys.
enum class KeyForm {
  Number,    // decimal digits without leading zeros, from keyLow to keyHigh
  ByteText,  // a byte written as a key ("192" or "0xC0"), from keyLow to keyHigh
  Address,   // decimal or "0x" and 1-8 hex digits
  Text,      // a string `match` accepts
};

struct Here;
struct Schema;
struct Value;

// A rule beyond the type: refuses with here.refuse(pointer, ...) and may normalize.
using Check = void (*)(Here& here, const std::string& pointer, json& value);
using Match = bool (*)(std::string_view text);
// A default that depends on the place or on other keys; nothing: no default.
using Compute = std::optional<json> (*)(Here& here, std::string_view key);

struct Word {
  std::string_view word{};
  Where where{};
  bool notYet = false;
};

struct Value {
  Type type = Type::Any;
  std::int64_t low = 0, high = kNoLimit;
  std::vector<std::int64_t> only{};    // Integer, Byte: the allowed values
  std::vector<std::int64_t> except{};  // Byte, map byte keys: values refused in the range
  std::vector<Word> words{};           // Choice
  const Schema* object = nullptr;    // Object
  const Value* element = nullptr;    // Array, Map
  const Value* orElse = nullptr;     // another form, of another JSON type
  bool orNull = false;
  bool notYet = false;               // this form is not built yet
  bool writable = false;             // Path: readable and writable
  KeyForm keys = KeyForm::Number;    // Map
  std::int64_t keyLow = 0, keyHigh = kNoLimit;
  Match match = nullptr;             // Pattern, Map with KeyForm::Text
  Check check = nullptr;
  std::string_view problem{};        // the refusal when the value does not fit; empty: derived
  std::string_view shape{};          // how the dump names the type (a map: its keys)
  std::string_view items{};          // Array: what it holds ("adapters"), for its size refusal

  // The refusal when the value does not fit (without a nested object's own).
  std::string refusal() const;
  std::string sizeRefusal() const;  // Array: too few or too many items
  std::string keyRefusal() const;   // Map: a key of another form
  // How the dump names the type.
  std::string describe() const;
};

// ---- value builders ----------------------------------------------------------------

const Value* keep(Value value);  // a value with the lifetime of the schema

Value boolean();
Value integer(std::int64_t low, std::int64_t high);
Value integerOf(std::vector<std::int64_t> only);
Value countValue();  // an integer of at least 1: how often a fault fires
Value number();
Value byte();
Value byteIn(std::int64_t low, std::int64_t high, std::vector<std::int64_t> except = {});
Value byteOf(std::vector<std::int64_t> only);
Value word16();
Value lba();
Value text(std::int64_t maxLength);
Value hex(std::int64_t low, std::int64_t high);
Value choice(std::vector<Word> words);
Value pattern(std::string_view shape, Match match, std::string_view problem);
Value path(bool writable);
Value sense();
Value object(const Schema& schema);
Value arrayOf(Value element, std::int64_t low = 0, std::int64_t high = kNoLimit, std::string_view items = {});
Value mapOf(KeyForm keys, std::int64_t keyLow, std::int64_t keyHigh, Value element);
Value mapOfText(std::string_view shape, Match match, Value element);
Value emptyArray();
Value anything();

// Modifiers.
Value orNull(Value value);
Value orElse(Value value, Value other);
Value notYet(Value value);
Value checked(Value value, Check check);
Value withProblem(Value value, std::string_view problem);
Value shaped(Value value, std::string_view shape);  // how the dump names the type

// ---- rows and schemas --------------------------------------------------------------

struct Unique {
  std::string_view in{};       // the schema whose object is the scope ("adapter", "lab")
  std::string_view group{};    // the keys of one group are unique together
  std::string_view problem{};  // "duplicate address"
};

struct Row {
  std::string_view key;
  Value value;
  std::optional<json> byDefault;
  Compute compute = nullptr;
  std::string_view defaultText;  // the dump's text of a computed default
  Where where{};
  Unique unique{};
  bool required = false;
  bool unbuilt = false;
  bool early = false;
  std::string_view needs, excludes;

  Row def(json value) const;
  Row computed(Compute compute, std::string_view text) const;
  Row shown(std::string_view text) const;  // the dump's text of the default
  Row on(std::uint32_t places) const;
  Row forDrives(std::uint32_t drives) const;
  Row forKinds(std::uint64_t kinds) const;
  Row within(Where where) const;
  Row uniqueIn(std::string_view in, std::string_view group, std::string_view problem) const;
  Row require() const;
  Row notYet() const;
  // Read before the other keys, in row order: others depend on it.
  Row first() const;
  Row only_with(std::string_view key) const;
  Row not_with(std::string_view key) const;
};

Row row(std::string_view key, Value value);

struct Schema {
  std::string_view name{};  // the dump's name, and the scope name of `Unique::in`
  std::string_view noun{};  // what its kind words name in refusals ("fault")
  std::vector<Row> rows{};
  // Sets the place from the keys read so far: at the start and after each early row.
  void (*place)(const json& object, Place& place) = nullptr;
  // Called once the early rows are read (counts, numbers).
  void (*begin)(Here& here) = nullptr;
  // The rules between keys, once every key is read and every default filled.
  void (*check)(Here& here, const json& raw) = nullptr;
};

// The word list of a schema's `kind` row, as a mask for Where::kinds.
std::uint64_t kindsOf(const std::vector<Word>& words, std::initializer_list<std::string_view> kinds);

// ---- reading -----------------------------------------------------------------------

// What the checks of one file share: the lab's folder and the section's notes.
struct LabState {
  std::filesystem::path folder;
  std::set<std::string> pciTaken;                // locations the file gives, and defaults handed out
  std::map<std::string, std::int64_t> counters;  // adapters of each kind, drives
  struct Serial {
    std::string serial;
    std::string pointer;  // where to refuse it
  };
  std::vector<Serial> driveSerials;  // every drive's serial, in drive order
  std::vector<Serial> namedSerials;  // every drive_serial naming a drive
};

class Engine;

// One object while it is read.
struct Here {
  Engine& engine;
  Here* up;  // the enclosing object
  const Schema& schema;
  std::string pointer;
  json object = json::object();  // normalized so far
  Place place{};
  std::size_t position = 0;      // its index in the enclosing array
  std::int64_t ordinal = 0;      // for `begin` hooks: the object's count among its kind
  std::map<std::string, std::set<std::string>, std::less<>> taken{};  // uniqueness scope

  LabState& state() const;
  // The nearest enclosing object of that schema (the top for "lab").
  Here* enclosing(std::string_view schemaName);
  [[noreturn]] void refuse(const std::string& where, std::string problem) const;
};

struct Refusal {
  std::string where;
  std::string problem;
};

struct Checked {
  json document;                     // normalized
  std::vector<std::string> unbuilt;  // where the file uses keys not built yet, in file order
};

// Checks a document against the schema; throws Refusal for the first problem.
Checked readLabDocument(const Schema& root, const json& document, LabState state);

// Control characters shown as \xNN, so that a text stays on one line.
std::string oneLine(std::string_view text);
// A JSON Pointer token, "~" and "/" escaped, on one line.
std::string escapeToken(std::string_view key);
std::string at(const std::string& pointer, std::string_view key);
std::string at(const std::string& pointer, std::size_t index);

// Every schema reached from the root, each once: its rows, one line each.
std::string dumpSchema(const Schema& root);

// ---- filling the model -------------------------------------------------------------

// Copies a normalized value into a model field when the key is there.
void take(const json& object, std::string_view key, bool& out);
void take(const json& object, std::string_view key, std::string& out);
template <class T>
  requires std::is_integral_v<T>
void take(const json& object, std::string_view key, T& out) {
  if (auto it = object.find(key); it != object.end()) out = static_cast<T>(it->template get<std::int64_t>());
}
template <class T>
void take(const json& object, std::string_view key, std::optional<T>& out) {
  auto it = object.find(key);
  if (it == object.end()) return;
  if (it->is_null()) {
    out.reset();
    return;
  }
  T value{};
  take(object, key, value);
  out = value;
}
// The bytes of a byte array.
std::vector<std::uint8_t> bytesOf(const json& array);
// The bytes of a hex text (pairs of hex digits, blanks between them).
std::vector<std::uint8_t> bytesOfHex(const json& text);

template <class E>
struct WordOf {
  std::string_view word;
  E value;
};
// The enum value of a choice word.
template <class E, std::size_t N>
E wordOf(const json& value, const WordOf<E> (&words)[N]) {
  for (const WordOf<E>& w : words)
    if (value.get_ref<const std::string&>() == w.word) return w.value;
  return words[0].value;  // the schema admits only these words
}

}  // namespace sim::lab
