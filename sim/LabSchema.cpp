#include "sim/LabSchema.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

namespace sim::lab {

namespace fs = std::filesystem;

// ---- where ---------------------------------------------------------------------------

namespace {

std::string article(std::string_view word) {
  const bool vowel = !word.empty() && (std::string_view("aeio").find(word[0]) != std::string_view::npos || word == "lsi");
  return std::string(vowel ? "an " : "a ") + std::string(word);
}

// The place's phrase in "not allowed <phrase>".
std::string placePhrase(std::uint32_t on) {
  if (on & kOnScsi) return "on a scsi adapter";
  if (on & kOnLsi) return "on an lsi adapter";
  if (on & kOnAta) return "on an ata adapter";
  if (on & kOnNative) return "on a native adapter";
  if (on & kOnTarnwell) return "on a tarnwell adapter";
  if (on & kOnTester) return "on a tester adapter";
  if (on & kOnUsb) return "on a usb adapter";
  if (on & kInBin) return "in a USB fixture bin";
  return "here";
}

std::uint64_t kindBit(int kind) { return 1ULL << kind; }

}  // namespace

bool Where::allows(const Place& place) const {
  return (on & place.on) != 0 && (drives & place.drive) != 0 && (kinds & kindBit(place.kind)) != 0 &&
         (also == nullptr || also(place));
}

std::string Where::refusal(const Place& place, std::string_view noun) const {
  if (!problem.empty()) return std::string(problem);
  if ((on & place.on) == 0) return "not allowed " + placePhrase(place.on);
  if ((drives & place.drive) == 0) return "not allowed for " + article(place.drive & kAtaDrive ? "ata" : "scsi") + " drive";
  return "not allowed for " + article(place.kindWord) + " " + std::string(noun);
}

std::uint64_t kindsOf(const std::vector<Word>& words, std::initializer_list<std::string_view> kinds) {
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (std::find(kinds.begin(), kinds.end(), words[i].word) != kinds.end()) mask |= kindBit(static_cast<int>(i));
  return mask;
}

// ---- values --------------------------------------------------------------------------

namespace {

std::string hexByte(std::int64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(value >> 4) & 0xF] + kDigits[value & 0xF];
}

// "A, B or C"
template <class T, class F>
std::string listed(const std::vector<T>& items, F text, std::string_view last = " or ") {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? std::string(last) : ", ";
    out += text(items[i]);
  }
  return out;
}

std::string quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

std::string number(std::int64_t value) { return std::to_string(value); }

std::string sizeRefusal(const Value& value) {
  const std::string items = value.items.empty() ? "items" : std::string(value.items);
  if (value.low == 1 && value.high == kNoLimit) return "must not be empty";
  if (value.low == value.high) return "must hold exactly " + (value.low == 1 ? std::string("one") : number(value.low)) + " " + items;
  if (value.low == 0) return "must hold at most " + number(value.high) + " " + items;
  if (value.high == kNoLimit) return "must hold at least " + number(value.low) + " " + items;
  return "must hold " + number(value.low) + " to " + number(value.high) + " " + items;
}

std::string derivedRefusal(const Value& value) {
  switch (value.type) {
    case Type::Bool: return "must be true or false";
    case Type::Integer:
      if (!value.only.empty()) return "must be " + listed(value.only, number);
      if (value.high == kNoLimit) return "must be an integer of at least " + number(value.low);
      if (value.high == -1) return "must be a negative integer";
      return "must be an integer from " + number(value.low) + " to " + number(value.high);
    case Type::Number: return "must be a number";
    case Type::Byte: {
      if (!value.only.empty()) return "must be " + listed(value.only, hexByte);
      if (value.low == 0 && value.high == 255 && value.except.empty())
        return "must be a byte: an integer from 0 to 255 or \"0x\" and 1-2 hex digits";
      std::string text = "must be a byte from " + hexByte(value.low) + " to " + hexByte(value.high);
      if (!value.except.empty()) text += " other than " + listed(value.except, hexByte);
      return text;
    }
    case Type::Word: return "must be an integer from 0 to 65535 or \"0x\" and 1-4 hex digits";
    case Type::Lba: return "must be an LBA: an integer or \"0x\" and 1-12 hex digits";
    case Type::Text:
      return "must be printable ASCII text of at most " + number(value.high) +
             " characters without leading or trailing blanks";
    case Type::Hex:
      if (value.low == value.high) return "must be hex of " + number(value.high) + " bytes";
      if (value.high == kNoLimit) return "must be hex";
      if (value.low <= 1) return "must be hex of " + std::string(value.low == 1 ? "1 to " : "at most ") + number(value.high) + " bytes";
      return "must be hex of " + number(value.low) + " to " + number(value.high) + " bytes";
    case Type::Choice: return "must be " + listed(value.words, [](const Word& w) { return quoted(w.word); });
    case Type::Path: return "must be a path relative to the lab folder";
    case Type::Sense: return "must be a sense: [sense key 0-15, ASC byte, ASCQ byte]";
    case Type::Object:
    case Type::Map: return "must be an object";
    case Type::Array: return "must be an array";
    case Type::Empty: return "must be an empty array";
    case Type::Pattern:
    case Type::Any: break;
  }
  return "is not valid";
}

std::string keyRefusal(const Value& map) {
  switch (map.keys) {
    case KeyForm::Number: return "must be a number from " + number(map.keyLow) + " to " + number(map.keyHigh);
    case KeyForm::ByteText: {
      std::string text = "must be a byte from " + hexByte(map.keyLow) + " to " + hexByte(map.keyHigh);
      if (!map.except.empty()) text += " other than " + listed(map.except, hexByte);
      return text;
    }
    case KeyForm::Address: return "must be an address: a decimal number or \"0x\" and 1-8 hex digits";
    case KeyForm::Text: return "must be " + std::string(map.shape);
  }
  return {};
}

}  // namespace

std::string Value::refusal() const {
  if (!problem.empty()) return std::string(problem);
  return derivedRefusal(*this) + (orNull ? " or null" : "");
}

const Value* keep(Value value) {
  // Schemas are built once, each under its own static's lock; values are never freed.
  static std::mutex mutex;
  static std::deque<Value> values;
  std::lock_guard lock(mutex);
  values.push_back(std::move(value));
  return &values.back();
}

namespace {
Value of(Type type, std::int64_t low = 0, std::int64_t high = kNoLimit) {
  Value value;
  value.type = type;
  value.low = low;
  value.high = high;
  return value;
}
}  // namespace

Value boolean() { return of(Type::Bool); }
Value integer(std::int64_t low, std::int64_t high) { return of(Type::Integer, low, high); }
Value integerOf(std::vector<std::int64_t> only) {
  Value value = of(Type::Integer);
  value.only = std::move(only);
  return value;
}
Value countValue() { return integer(1, kNoLimit); }
Value number() { return of(Type::Number); }
Value byte() { return of(Type::Byte, 0, 255); }
Value byteIn(std::int64_t low, std::int64_t high, std::vector<std::int64_t> except) {
  Value value = of(Type::Byte, low, high);
  value.except = std::move(except);
  return value;
}
Value byteOf(std::vector<std::int64_t> only) {
  Value value = byte();
  value.only = std::move(only);
  return value;
}
Value word16() { return of(Type::Word, 0, 0xFFFF); }
Value lba() { return of(Type::Lba, 0, (1LL << 48) - 1); }
Value text(std::int64_t maxLength) { return of(Type::Text, 0, maxLength); }
Value hex(std::int64_t low, std::int64_t high) { return of(Type::Hex, low, high); }
Value choice(std::vector<Word> words) {
  Value value = of(Type::Choice);
  value.words = std::move(words);
  return value;
}
Value pattern(std::string_view shape, Match match, std::string_view problem) {
  Value value = of(Type::Pattern);
  value.shape = shape;
  value.match = match;
  value.problem = problem;
  return value;
}
Value path(bool writable) {
  Value value = of(Type::Path);
  value.writable = writable;
  return value;
}
Value sense() { return of(Type::Sense); }
Value object(const Schema& schema) {
  Value value = of(Type::Object);
  value.object = &schema;
  return value;
}
Value arrayOf(Value element, std::int64_t low, std::int64_t high, std::string_view items) {
  Value value = of(Type::Array, low, high);
  value.element = keep(std::move(element));
  value.items = items;
  return value;
}
Value mapOf(KeyForm keys, std::int64_t keyLow, std::int64_t keyHigh, Value element) {
  Value value = of(Type::Map);
  value.keys = keys;
  value.keyLow = keyLow;
  value.keyHigh = keyHigh;
  value.element = keep(std::move(element));
  return value;
}
Value mapOfText(std::string_view shape, Match match, Value element) {
  Value value = mapOf(KeyForm::Text, 0, 0, std::move(element));
  value.shape = shape;
  value.match = match;
  return value;
}
Value emptyArray() { return of(Type::Empty); }
Value anything() { return of(Type::Any); }

Value orNull(Value value) {
  value.orNull = true;
  return value;
}
Value orElse(Value value, Value other) {
  value.orElse = keep(value.orElse == nullptr ? std::move(other) : orElse(*value.orElse, std::move(other)));
  return value;
}
Value notYet(Value value) {
  value.notYet = true;
  return value;
}
Value checked(Value value, Check check) {
  value.check = check;
  return value;
}
Value shaped(Value value, std::string_view shape) {
  value.shape = shape;
  return value;
}
Value withProblem(Value value, std::string_view problem) {
  value.problem = problem;
  return value;
}

// ---- rows ------------------------------------------------------------------------------

Row row(std::string_view key, Value value) {
  Row r;
  r.key = key;
  r.value = std::move(value);
  return r;
}

Row Row::def(json value) const {
  Row r = *this;
  r.byDefault = std::move(value);
  return r;
}
Row Row::computed(Compute compute, std::string_view text) const {
  Row r = *this;
  r.compute = compute;
  r.defaultText = text;
  return r;
}
Row Row::shown(std::string_view text) const {
  Row r = *this;
  r.defaultText = text;
  return r;
}
Row Row::on(std::uint32_t places) const {
  Row r = *this;
  r.where.on = places;
  return r;
}
Row Row::forDrives(std::uint32_t drives) const {
  Row r = *this;
  r.where.drives = drives;
  return r;
}
Row Row::forKinds(std::uint64_t kinds) const {
  Row r = *this;
  r.where.kinds = kinds;
  return r;
}
Row Row::within(Where w) const {
  Row r = *this;
  r.where = w;
  return r;
}
Row Row::uniqueIn(std::string_view in, std::string_view group, std::string_view problem) const {
  Row r = *this;
  r.unique = {in, group, problem};
  return r;
}
Row Row::require() const {
  Row r = *this;
  r.required = true;
  return r;
}
Row Row::notYet() const {
  Row r = *this;
  r.unbuilt = true;
  return r;
}
Row Row::first() const {
  Row r = *this;
  r.early = true;
  return r;
}
Row Row::only_with(std::string_view key) const {
  Row r = *this;
  r.needs = key;
  return r;
}
Row Row::not_with(std::string_view key) const {
  Row r = *this;
  r.excludes = key;
  return r;
}

// ---- pointers ----------------------------------------------------------------------

std::string oneLine(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

std::string escapeToken(std::string_view key) {
  std::string out;
  for (const char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return oneLine(out);
}

std::string at(const std::string& pointer, std::string_view key) { return pointer + "/" + escapeToken(key); }
std::string at(const std::string& pointer, std::size_t index) { return pointer + "/" + std::to_string(index); }

// ---- reading ---------------------------------------------------------------------------

class Engine {
 public:
  explicit Engine(LabState state) : state(std::move(state)) {}

  json readObject(const Schema& schema, const json& raw, Here* up, const std::string& pointer, Place place,
                  std::size_t position);
  json readValue(const Value& value, const json& raw, Here& here, const std::string& pointer, std::size_t position);

  LabState state;
  std::vector<std::string> unbuilt;

 private:
  const Row& findRow(Here& here, const std::string& key);
  void readKey(Here& here, const Row& row, const json& raw, const json& value);
  void absent(Here& here, const Row& row);
  void uniqueness(Here& here, const json& raw);
  json readForm(const Value& form, const Value& value, const json& raw, Here& here, const std::string& pointer,
                std::size_t position);
  json readMap(const Value& form, const json& raw, Here& here, const std::string& pointer);
  json readPath(const Value& form, const json& raw, Here& here, const std::string& pointer);

  int quiet_ = 0;  // inside an unbuilt key: what is inside it is not listed again
};

LabState& Here::state() const { return engine.state; }

Here* Here::enclosing(std::string_view schemaName) {
  for (Here* here = this; here != nullptr; here = here->up)
    if (here->schema.name == schemaName) return here;
  return nullptr;
}

void Here::refuse(const std::string& where, std::string problem) const {
  throw Refusal{where.empty() ? "/" : where, std::move(problem)};
}

namespace {

std::optional<std::int64_t> integerValue(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(kNoLimit)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// "0x" and 1 to maxDigits hex digits.
std::optional<std::int64_t> hexNumber(std::string_view text, std::size_t maxDigits) {
  if (text.size() < 3 || text.size() > 2 + maxDigits || text.substr(0, 2) != "0x") return std::nullopt;
  std::int64_t number = 0;
  for (char c : text.substr(2)) {
    if (!isHex(c)) return std::nullopt;
    number = number * 16 + hexDigit(c);
  }
  return number;
}

// An integer, or "0x" and 1 to maxDigits hex digits; never negative.
std::optional<std::int64_t> hexOrInteger(const json& value, std::size_t maxDigits) {
  std::optional<std::int64_t> number =
      value.is_string() ? hexNumber(value.get_ref<const std::string&>(), maxDigits) : integerValue(value);
  if (number && *number < 0) return std::nullopt;
  return number;
}

// Decimal digits without leading zeros.
std::optional<std::int64_t> decimalKey(std::string_view text) {
  if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::int64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

bool isText(std::string_view text, std::int64_t maxLength) {
  if (static_cast<std::int64_t>(text.size()) > maxLength) return false;
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// The number of hex-digit pairs, blanks allowed between pairs; nothing when it is not hex.
std::optional<std::int64_t> hexLength(std::string_view text) {
  std::int64_t pairs = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (pairs > 0)
      while (i < text.size() && text[i] == ' ') ++i;
    if (i + 2 > text.size() || !isHex(text[i]) || !isHex(text[i + 1])) return std::nullopt;
    i += 2;
    ++pairs;
  }
  return pairs;
}

bool inRange(const Value& form, std::int64_t number) {
  if (!form.only.empty()) return std::find(form.only.begin(), form.only.end(), number) != form.only.end();
  if (number < form.low || number > form.high) return false;
  return std::find(form.except.begin(), form.except.end(), number) == form.except.end();
}

// Whether the JSON type of `raw` is one this form reads.
bool fits(const Value& form, const json& raw) {
  switch (form.type) {
    case Type::Bool: return raw.is_boolean();
    case Type::Integer:
    case Type::Number: return raw.is_number();
    case Type::Byte:
    case Type::Word:
    case Type::Lba: return raw.is_number() || raw.is_string();
    case Type::Text:
    case Type::Hex:
    case Type::Choice:
    case Type::Pattern:
    case Type::Path: return raw.is_string();
    case Type::Sense:
    case Type::Array:
    case Type::Empty: return raw.is_array();
    case Type::Object:
    case Type::Map: return raw.is_object();
    case Type::Any: return true;
  }
  return false;
}

}  // namespace

json Engine::readObject(const Schema& schema, const json& raw, Here* up, const std::string& pointer, Place place,
                        std::size_t position) {
  Here here{*this, up, schema, pointer};
  here.place = place;
  here.place.kind = kNoKind;
  here.place.kindWord = {};
  here.position = position;

  if (schema.place != nullptr) schema.place(here.object, here.place);
  // Early rows in row order: the kind first, then what other keys depend on.
  std::set<std::string_view> early;
  for (const Row& row : schema.rows) {
    if (!row.early || !row.where.allows(here.place) || early.count(row.key) != 0) continue;
    early.insert(row.key);
    if (auto it = raw.find(row.key); it != raw.end())
      readKey(here, row, raw, *it);
    else
      absent(here, row);
    if (row.key == "kind" && row.value.type == Type::Choice && here.object.contains("kind")) {
      const std::string& word = here.object["kind"].get_ref<const std::string&>();
      for (std::size_t i = 0; i < row.value.words.size(); ++i)
        if (row.value.words[i].word == word) {
          here.place.kind = static_cast<int>(i);
          here.place.kindWord = row.value.words[i].word;
        }
    }
    if (schema.place != nullptr) schema.place(here.object, here.place);
  }
  if (schema.begin != nullptr) schema.begin(here);
  for (auto it = raw.begin(); it != raw.end(); ++it) {
    if (early.count(it.key()) != 0) continue;
    readKey(here, findRow(here, it.key()), raw, it.value());
  }
  for (const Row& row : schema.rows)
    if (!row.early && row.where.allows(here.place) && !raw.contains(row.key) && !here.object.contains(row.key))
      absent(here, row);
  uniqueness(here, raw);
  if (schema.check != nullptr) schema.check(here, raw);
  return std::move(here.object);
}

const Row& Engine::findRow(Here& here, const std::string& key) {
  const Row* other = nullptr;
  for (const Row& row : here.schema.rows) {
    if (row.key != key) continue;
    if (row.where.allows(here.place)) return row;
    if (other == nullptr) other = &row;
  }
  if (other == nullptr) here.refuse(at(here.pointer, key), "unknown key");
  here.refuse(at(here.pointer, key), other->where.refusal(here.place, here.schema.noun));
}

void Engine::readKey(Here& here, const Row& row, const json& raw, const json& value) {
  const std::string pointer = at(here.pointer, row.key);
  if (!row.needs.empty() && !raw.contains(row.needs)) here.refuse(pointer, "only with " + std::string(row.needs));
  if (!row.excludes.empty() && raw.contains(row.excludes))
    here.refuse(pointer, "not allowed with " + std::string(row.excludes));
  const bool report = row.unbuilt && quiet_ == 0;
  if (row.unbuilt) ++quiet_;
  json normalized = readValue(row.value, value, here, pointer, 0);
  if (row.unbuilt) --quiet_;
  if (report) unbuilt.push_back(pointer);
  here.object[std::string(row.key)] = std::move(normalized);
}

void Engine::absent(Here& here, const Row& row) {
  if (row.required) here.refuse(at(here.pointer, row.key), "missing");
  if (row.unbuilt) return;  // nothing reads it yet
  std::optional<json> value = row.compute != nullptr ? row.compute(here, row.key) : row.byDefault;
  if (!value) return;
  // An object's default ({}: all defaults) is read as if it were given.
  if (row.value.type == Type::Object && value->is_object())
    value = readValue(row.value, *value, here, at(here.pointer, row.key), 0);
  here.object[std::string(row.key)] = std::move(*value);
}

void Engine::uniqueness(Here& here, const json& raw) {
  std::vector<std::pair<std::string_view, std::vector<const Row*>>> groups;
  for (const Row& row : here.schema.rows) {
    if (row.unique.in.empty() || !row.where.allows(here.place)) continue;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == row.unique.group; });
    if (group == groups.end()) group = groups.insert(groups.end(), {row.unique.group, {}});
    group->second.push_back(&row);
  }
  for (const auto& [group, rows] : groups) {
    std::string key;
    bool present = false;
    for (const Row* row : rows) {
      auto it = here.object.find(row->key);
      present = present || it != here.object.end();
      key += (it != here.object.end() ? it->dump() : std::string("-")) + '\x1f';
    }
    Here* scope = here.up != nullptr ? here.up->enclosing(rows.front()->unique.in) : nullptr;
    if (!present || scope == nullptr) continue;
    if (scope->taken[std::string(group)].insert(key).second) continue;
    const bool oneGiven = rows.size() == 1 && raw.contains(rows.front()->key);
    here.refuse(oneGiven ? at(here.pointer, rows.front()->key) : here.pointer, std::string(rows.front()->unique.problem));
  }
}

json Engine::readValue(const Value& value, const json& raw, Here& here, const std::string& pointer,
                       std::size_t position) {
  if (raw.is_null() && value.orNull) return nullptr;
  const Value* form = &value;
  while (form != nullptr && !fits(*form, raw)) form = form->orElse;
  if (form == nullptr) here.refuse(pointer, value.refusal());
  const bool report = form->notYet && quiet_ == 0;
  if (form->notYet) ++quiet_;
  json normalized = readForm(*form, value, raw, here, pointer, position);
  if (form->check != nullptr) form->check(here, pointer, normalized);
  if (form->notYet) --quiet_;
  if (report) unbuilt.push_back(pointer);
  return normalized;
}

json Engine::readForm(const Value& form, const Value& value, const json& raw, Here& here, const std::string& pointer,
                      std::size_t position) {
  const auto fail = [&]() {
    here.refuse(pointer, &form == &value || form.problem.empty() ? value.refusal() : std::string(form.problem));
  };
  switch (form.type) {
    case Type::Bool:
    case Type::Number:
    case Type::Any: return raw;
    case Type::Integer: {
      const auto number = integerValue(raw);
      if (!number || !inRange(form, *number)) fail();
      return *number;
    }
    case Type::Byte:
    case Type::Word:
    case Type::Lba: {
      const std::size_t digits = form.type == Type::Byte ? 2 : form.type == Type::Word ? 4 : 12;
      const auto number = hexOrInteger(raw, digits);
      if (!number || !inRange(form, *number)) fail();
      return *number;
    }
    case Type::Text:
      if (!isText(raw.get_ref<const std::string&>(), form.high)) fail();
      return raw;
    case Type::Hex: {
      const auto length = hexLength(raw.get_ref<const std::string&>());
      if (!length || *length < form.low || *length > form.high) fail();
      return raw;
    }
    case Type::Choice: {
      const std::string& text = raw.get_ref<const std::string&>();
      const auto word = std::find_if(form.words.begin(), form.words.end(), [&](const Word& w) { return w.word == text; });
      if (word == form.words.end()) fail();
      if (!word->where.allows(here.place)) here.refuse(pointer, word->where.refusal(here.place, here.schema.noun));
      if (word->notYet && quiet_ == 0) unbuilt.push_back(pointer);
      return raw;
    }
    case Type::Pattern:
      if (!form.match(raw.get_ref<const std::string&>())) fail();
      return raw;
    case Type::Path: return readPath(form, raw, here, pointer);
    case Type::Sense: {
      if (raw.size() != 3) fail();
      const auto key = integerValue(raw[0]);
      const auto asc = hexOrInteger(raw[1], 2);
      const auto ascq = hexOrInteger(raw[2], 2);
      if (!key || *key > 15 || *key < 0 || !asc || *asc > 255 || !ascq || *ascq > 255) fail();
      return json::array({*key, *asc, *ascq});
    }
    case Type::Object: return readObject(*form.object, raw, &here, pointer, here.place, position);
    case Type::Array: {
      const auto size = static_cast<std::int64_t>(raw.size());
      if (size < form.low || size > form.high)
        here.refuse(pointer, !value.problem.empty() ? std::string(value.problem) : sizeRefusal(form));
      json out = json::array();
      for (std::size_t i = 0; i < raw.size(); ++i) out.push_back(readValue(*form.element, raw[i], here, at(pointer, i), i));
      return out;
    }
    case Type::Map: return readMap(form, raw, here, pointer);
    case Type::Empty:
      if (!raw.empty()) fail();
      return nullptr;
  }
  return raw;
}

json Engine::readMap(const Value& form, const json& raw, Here& here, const std::string& pointer) {
  json out = json::object();
  for (auto it = raw.begin(); it != raw.end(); ++it) {
    const std::string& key = it.key();
    const std::string keyPointer = at(pointer, key);
    std::optional<std::int64_t> number;
    switch (form.keys) {
      case KeyForm::Number: number = decimalKey(key); break;
      case KeyForm::ByteText: number = key.compare(0, 2, "0x") == 0 ? hexNumber(key, 2) : decimalKey(key); break;
      case KeyForm::Address: number = key.compare(0, 2, "0x") == 0 ? hexNumber(key, 8) : decimalKey(key); break;
      case KeyForm::Text: break;
    }
    std::string name = key;
    if (form.keys == KeyForm::Text) {
      if (!form.match(key)) here.refuse(keyPointer, keyRefusal(form));
    } else {
      const std::int64_t high = form.keys == KeyForm::Address ? 0xFFFFFFFFLL : form.keyHigh;
      const bool excluded = std::find(form.except.begin(), form.except.end(), number.value_or(-1)) != form.except.end();
      if (!number || *number < form.keyLow || *number > high || excluded) here.refuse(keyPointer, keyRefusal(form));
      name = std::to_string(*number);
    }
    if (out.contains(name)) here.refuse(keyPointer, "duplicate key");
    out[name] = readValue(*form.element, it.value(), here, keyPointer, 0);
  }
  return out;
}

json Engine::readPath(const Value& form, const json& raw, Here& here, const std::string& pointer) {
  static constexpr const char* kNotFound = "file not found in the lab folder";
  const std::string& text = raw.get_ref<const std::string&>();
  if (text.empty()) here.refuse(pointer, "must be a path relative to the lab folder");
  const fs::path given(text);
  if (given.is_absolute()) here.refuse(pointer, "must be a path relative to the lab folder");
  for (const fs::path& part : given)
    if (part == "..") here.refuse(pointer, "must not leave the lab folder");
  const fs::path& folder = state.folder;
  std::error_code error;
  const fs::path real = fs::canonical(folder / given, error);
  if (error) here.refuse(pointer, kNotFound);
  // Links are followed: the file they reach must lie in the lab folder too.
  const fs::path inside = real.lexically_relative(folder);
  if (inside.empty() || *inside.begin() == "..") here.refuse(pointer, kNotFound);
  struct stat status {};
  if (::stat(real.c_str(), &status) != 0) here.refuse(pointer, kNotFound);
  if (!S_ISREG(status.st_mode)) here.refuse(pointer, "must be a regular file");
  if (form.writable && ::access(real.c_str(), R_OK | W_OK) != 0) here.refuse(pointer, "must be readable and writable");
  if (!form.writable && ::access(real.c_str(), R_OK) != 0) here.refuse(pointer, "must be readable");
  return real.string();
}

Checked readLabDocument(const Schema& root, const json& document, LabState state) {
  if (!document.is_object()) throw Refusal{"/", "must be an object"};
  Engine engine(std::move(state));
  Checked checked;
  checked.document = engine.readObject(root, document, nullptr, "", Place{}, 0);
  checked.unbuilt = std::move(engine.unbuilt);
  return checked;
}

// ---- filling -----------------------------------------------------------------------------

void take(const json& object, std::string_view key, bool& out) {
  if (auto it = object.find(key); it != object.end()) out = it->get<bool>();
}

void take(const json& object, std::string_view key, std::string& out) {
  if (auto it = object.find(key); it != object.end()) out = it->get<std::string>();
}

std::vector<std::uint8_t> bytesOf(const json& array) {
  std::vector<std::uint8_t> bytes;
  for (const json& value : array) bytes.push_back(static_cast<std::uint8_t>(value.get<std::int64_t>()));
  return bytes;
}

}  // namespace sim::lab
