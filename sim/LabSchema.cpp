/*
 * Builds the descriptions that the lab file's schema tables are made of, and turns them into text.
 * A table is put together from Values (what a key may hold), wrapped in Rows (when the key is
 * allowed, required or defaulted), which a Schema lists. Element and alternative Values are moved
 * into a pool by keep(), so a Value can point to them for the life of the program. From the same
 * fields come the refusals shown for a bad file and the lines of dumpSchema, so a new Type or
 * KeyForm needs a case in both. The functions at the end copy checked JSON into plain model
 * fields.
 */
#include "sim/LabSchema.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

namespace sim::lab {

// ---- where ---------------------------------------------------------------------------

namespace {

std::string article(std::string_view word) {
  // The article goes by sound: "lsi" is spelled out when spoken, so it takes "an" although it
  // begins with a consonant. An empty word gets "a ".
  const bool vowel = !word.empty() && (std::string_view("aeio").find(word[0]) != std::string_view::npos || word == "lsi");
  return std::string(vowel ? "an " : "a ") + std::string(word);
}

// The place's phrase in "not allowed <phrase>".
std::string placePhrase(std::uint32_t on) {
  // The first matching bit decides, so a place with several bits set is named by the earliest test
  // here.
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

// A kind is numbered by its position in the list of kind words, and kindsOf, allows and
// describeWhere rely on that same numbering. It must lie in 0 to 63 to fit the mask.
std::uint64_t kindBit(int kind) { return 1ULL << kind; }

}  // namespace

// The place must pass the adapter, drive and kind masks, and then the extra predicate if there is
// one. `also` runs last, so it may count on the masks having matched.
bool Where::allows(const Place& place) const {
  return (on & place.on) != 0 && (drives & place.drive) != 0 && (kinds & kindBit(place.kind)) != 0 &&
         (also == nullptr || also(place));
}

// Meant for a place that allows() turned down. The masks are tried in the same order as there, so
// the first one that failed gives the reason; what is left is put down to the kind. A problem text
// of its own replaces all of this.
std::string Where::refusal(const Place& place, std::string_view noun) const {
  if (!problem.empty()) return std::string(problem);
  if ((on & place.on) == 0) return "not allowed " + placePhrase(place.on);
  if ((drives & place.drive) == 0) return "not allowed for " + article(place.drive & kAtaDrive ? "ata" : "scsi") + " drive";
  return "not allowed for " + article(place.kindWord) + " " + std::string(noun);
}

// Builds the mask for forKinds from names: the word at position 3 contributes bit 3, value 8.
// Reordering the word list therefore changes the masks, which must be computed from that same
// list. A name that is not in the list adds no bit.
std::uint64_t kindsOf(const std::vector<Word>& words, std::initializer_list<std::string_view> kinds) {
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (std::find(kinds.begin(), kinds.end(), words[i].word) != kinds.end()) mask |= kindBit(static_cast<int>(i));
  return mask;
}

// ---- values --------------------------------------------------------------------------

namespace {

// Shows the low eight bits only, as two digits: 31 gives 0x1F and 5 gives 0x05.
std::string hexByte(std::int64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(value >> 4) & 0xF] + kDigits[value & 0xF];
}

// "A, B or C"
template <class T, class F>
std::string listed(const std::vector<T>& items, F text, std::string_view last = " or ") {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator before the final item is `last`, before the others a comma. One item stands
    // alone and no items give an empty text.
    if (i > 0) out += i + 1 == items.size() ? std::string(last) : ", ";
    out += text(items[i]);
  }
  return out;
}

std::string quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

std::string number(std::int64_t value) { return std::to_string(value); }

}  // namespace

std::string Value::sizeRefusal() const {
  const std::string what = items.empty() ? "items" : std::string(items);
  // The special ranges come before the general wording. The tester's buffers, with 0 to 4096, read
  // "must hold at most 4096 buffers".
  if (low == 1 && high == kNoLimit) return "must not be empty";
  if (low == high) return "must hold exactly " + (low == 1 ? std::string("one") : number(low)) + " " + what;
  if (low == 0) return "must hold at most " + number(high) + " " + what;
  if (high == kNoLimit) return "must hold at least " + number(low) + " " + what;
  return "must hold " + number(low) + " to " + number(high) + " " + what;
}

namespace {

std::string derivedRefusal(const Value& value) {
  switch (value.type) {
    case Type::Bool: return "must be true or false";
    case Type::Integer:
      // A list of allowed values takes precedence over the range. The open end must be tested
      // before the general case, or kNoLimit would be printed as a number; a high of -1 stands for
      // "negative".
      if (!value.only.empty()) return "must be " + listed(value.only, number);
      if (value.high == kNoLimit) return "must be an integer of at least " + number(value.low);
      if (value.high == -1) return "must be a negative integer";
      return "must be an integer from " + number(value.low) + " to " + number(value.high);
    case Type::Number: return "must be a number";
    case Type::Byte: {
      if (!value.only.empty()) return "must be " + listed(value.only, hexByte);
      // Only the unrestricted byte explains the notation. A narrowed one names its bounds instead:
      // 1 to 63 without 2 gives "must be a byte from 0x01 to 0x3F other than 0x02".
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
      // A low of 0 reads "at most N bytes" and a low of 1 reads "1 to N bytes"; larger lows go
      // through number() below.
      if (value.low <= 1) return "must be hex of " + std::string(value.low == 1 ? "1 to " : "at most ") + number(value.high) + " bytes";
      return "must be hex of " + number(value.low) + " to " + number(value.high) + " bytes";
    case Type::Choice: return "must be " + listed(value.words, [](const Word& w) { return quoted(w.word); });
    case Type::Path: return "must be a path relative to the lab folder";
    case Type::Sense: return "must be a sense: [sense key 0-15, ASC byte, ASCQ byte]";
    case Type::Object:
    case Type::Map: return "must be an object";
    case Type::Array: return "must be an array";
    case Type::Empty: return "must be an empty array";
    // These two have no wording of their own and fall through to the general text. pattern() takes
    // a problem text, which refusal() uses before it gets here.
    case Type::Pattern:
    case Type::Any: break;
  }
  return "is not valid";
}

}  // namespace

// Words the refusal of a map's key, not of its value. `except` here belongs to the map and lists
// excluded keys; the element carries its own limits.
std::string Value::keyRefusal() const {
  switch (keys) {
    case KeyForm::Number: return "must be a number from " + number(keyLow) + " to " + number(keyHigh);
    case KeyForm::ByteText: {
      std::string text = "must be a byte from " + hexByte(keyLow) + " to " + hexByte(keyHigh);
      if (!except.empty()) text += " other than " + listed(except, hexByte);
      return text;
    }
    case KeyForm::Address: return "must be an address: a decimal number or \"0x\" and 1-8 hex digits";
    case KeyForm::Text: return "must be " + std::string(shape);
  }
  return {};
}

std::string Value::refusal() const {
  // A given problem text is used as it stands, without " or null", so it has to mention null
  // itself. The derived text covers this form only and not its orElse alternatives, so a value
  // with alternatives needs withProblem to name them, as the tester's siblings row does.
  if (!problem.empty()) return std::string(problem);
  return derivedRefusal(*this) + (orNull ? " or null" : "");
}

const Value* keep(Value value) {
  // Schemas are built once, each under its own static's lock; values are never freed.
  static std::mutex mutex;
  // A deque leaves its elements in place when it grows at the end, so pointers handed out earlier
  // stay valid. A vector would move them.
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
// Starts from byte(), so the range stays 0 to 255 and the list narrows it.
Value byteOf(std::vector<std::int64_t> only) {
  Value value = byte();
  value.only = std::move(only);
  return value;
}
Value word16() { return of(Type::Word, 0, 0xFFFF); }
// The upper bound is 2^48 - 1, which is what 12 hex digits can hold.
Value lba() { return of(Type::Lba, 0, (1LL << 48) - 1); }
Value text(std::int64_t maxLength) { return of(Type::Text, 0, maxLength); }
Value hex(std::int64_t low, std::int64_t high) { return of(Type::Hex, low, high); }
Value choice(std::vector<Word> words) {
  Value value = of(Type::Choice);
  value.words = std::move(words);
  return value;
}
// `shape` describes the value in the dump and `problem` is the refusal; both are needed because a
// match function cannot be put into words.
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
  // Keeps the address only, so the schema must outlive the Value. The schema functions return
  // function-local statics, which do.
  value.object = &schema;
  return value;
}
Value arrayOf(Value element, std::int64_t low, std::int64_t high, std::string_view items) {
  Value value = of(Type::Array, low, high);
  // The element goes to the pool because a Value refers to another by pointer. The size limits and
  // `items` belong to the array itself.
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
  // The key limits are 0 because text keys are judged by `match`; the shape stands for the keys in
  // both the refusal and the dump.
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
  // Adds `other` at the end of the chain, so alternatives keep the order in which they were given:
  // A with B, then C, reads "A or B or C". The chain behind the head is copied and kept anew,
  // leaving pooled values untouched. The inner call has finished before keep() takes its lock, so
  // the mutex is not locked twice.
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

// Like the other Row methods, this changes a copy and returns it, so calls can be chained on a
// temporary and the result must be used. Ignoring the returned Row loses the setting.
Row Row::def(json value) const {
  Row r = *this;
  r.byDefault = std::move(value);
  return r;
}
// A computed default is a function and cannot be printed, so `text` describes it in the dump.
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
// Sets one field of `where`, so on, forDrives and forKinds can be combined in any order.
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
// Replaces the whole condition. Calls to on, forDrives or forKinds made earlier in the chain are
// lost; those made after it adjust the new one.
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
// Holds a single key, so a second call replaces the first. The same goes for not_with.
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
    // The cast matters where char is signed: bytes from 0x80 up would be negative and be taken for
    // control characters. They pass unchanged, so UTF-8 text survives, while a line feed becomes
    // \x0a.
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

// Applies the JSON Pointer escapes in one pass, so the tilde of an inserted "~1" is not escaped
// again: "a/~b" becomes "a~1~0b". Control characters are then made visible, so a key from the file
// cannot break a message into several lines.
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

// ---- the dump ----------------------------------------------------------------------------

namespace {

std::string range(std::int64_t low, std::int64_t high) {
  if (high == kNoLimit) return "from " + number(low);
  return number(low) + "-" + number(high);
}

std::string placeNames(std::uint32_t on) {
  static constexpr std::pair<std::uint32_t, const char*> kNames[] = {
      {kOnScsi, "scsi"},     {kOnLsi, "lsi"},       {kOnAta, "ata"},  {kOnNative, "native"},
      {kOnNativeAta, "native ata"}, {kOnNativeScsi, "native scsi"}, {kOnTarnwell, "tarnwell"},
      {kOnTester, "tester"}, {kOnUsb, "usb"},       {kInBin, "fixture bin"}, {kOutside, "top"}};
  std::vector<std::string> names;
  std::uint32_t left = on;
  for (const auto& [bits, name] : kNames)
    if ((left & bits) == bits) {
      names.emplace_back(name);
      left &= ~bits;
    }
  return listed(names, [](const std::string& s) { return s; });
}

std::string describeWhere(const Where& where, const std::vector<Word>* kindWords, std::string_view noun) {
  std::string text;
  const auto add = [&](const std::string& part) { text += "; " + part; };
  if (where.on != kAnyPlace) add("on " + placeNames(where.on));
  if (where.drives != kAnyDrive) add(std::string("for ") + (where.drives & kAtaDrive ? "ata" : "scsi") + " drives");
  // The mask holds positions, which mean nothing without the schema's list of kind words, so it is
  // left out when there is none.
  if (where.kinds != kAnyKind && kindWords != nullptr) {
    std::vector<std::string> kinds, others;
    for (std::size_t i = 0; i < kindWords->size(); ++i)
      ((where.kinds & (1ULL << i)) ? kinds : others).emplace_back((*kindWords)[i].word);
    const auto text = [](const std::string& s) { return s; };
    // Names whichever side is shorter: with four of five kinds allowed, the text is the noun's
    // plural "but" the fifth.
    if (kinds.size() > others.size())
      add("for " + std::string(noun) + "s but " + listed(others, text));
    else
      add("for " + listed(kinds, text) + " " + std::string(noun) + "s");
  }
  // The extra predicate cannot be printed, so its problem text stands in for it. Without a
  // predicate, the problem is shown only if no mask has said anything.
  if (where.also != nullptr || (!where.problem.empty() && text.empty())) add("else \"" + std::string(where.problem) + "\"");
  return text;
}

std::string describeForm(const Value& value) {
  // A shape replaces the generated description, except for a map, where it describes the keys and
  // is used further down.
  if (!value.shape.empty() && value.type != Type::Map) return std::string(value.shape);
  switch (value.type) {
    case Type::Bool: return "bool";
    case Type::Integer:
      if (!value.only.empty()) return "integer " + listed(value.only, number);
      if (value.high == -1) return "negative integer";
      return "integer " + range(value.low, value.high);
    case Type::Number: return "number";
    case Type::Byte: {
      if (!value.only.empty()) return "byte " + listed(value.only, hexByte);
      if (value.low == 0 && value.high == 255 && value.except.empty()) return "byte";
      std::string text = "byte " + hexByte(value.low) + "-" + hexByte(value.high);
      if (!value.except.empty()) text += " but " + listed(value.except, hexByte);
      return text;
    }
    case Type::Word: return "16-bit value";
    case Type::Lba: return "LBA";
    case Type::Text: return "text of at most " + number(value.high);
    case Type::Hex:
      if (value.high == kNoLimit) return "hex";
      if (value.low == value.high) return "hex of " + number(value.high) + " bytes";
      return "hex of " + range(value.low, value.high) + " bytes";
    case Type::Choice:
      return listed(value.words, [](const Word& word) {
        std::string text = "\"" + std::string(word.word) + "\"";
        // A word's own problem text is preferred to the note about its drives; the two are not
        // shown together.
        if (!word.where.problem.empty()) text += " (else \"" + std::string(word.where.problem) + "\")";
        else if (word.where.drives != kAnyDrive) text += std::string(" (") + (word.where.drives & kAtaDrive ? "ata" : "scsi") + " drives)";
        if (word.notYet) text += " (not supported yet)";
        return text;
      });
    case Type::Pattern: return std::string(value.shape);
    case Type::Path: return value.writable ? "path, readable and writable" : "path";
    case Type::Sense: return "sense";
    case Type::Object: return "object " + std::string(value.object->name);
    case Type::Array: {
      std::string size;
      // Exact, non-empty and bounded sizes each have a wording; an array without limits gets none.
      // 0 to 4096 gives "array of at most 4096 " and then the element.
      if (value.low == value.high) size = number(value.low) + " ";
      else if (value.low == 1 && value.high == kNoLimit) size = "1 or more ";
      else if (value.low > 0 || value.high != kNoLimit) size = (value.low == 0 ? "at most " + number(value.high) : range(value.low, value.high)) + " ";
      return "array of " + size + value.element->describe();
    }
    case Type::Map: {
      std::string keys;
      switch (value.keys) {
        case KeyForm::Number: keys = "number " + range(value.keyLow, value.keyHigh); break;
        case KeyForm::ByteText:
          keys = "byte text " + hexByte(value.keyLow) + "-" + hexByte(value.keyHigh);
          if (!value.except.empty()) keys += " but " + listed(value.except, hexByte);
          break;
        case KeyForm::Address: keys = "address"; break;
        case KeyForm::Text: keys = std::string(value.shape); break;
      }
      return "object: " + keys + " -> " + value.element->describe();
    }
    case Type::Empty: return "[]";
    case Type::Any: return "any";
  }
  return {};
}

// Declared ahead because the two overloads call each other.
void collect(const Schema& schema, std::vector<const Schema*>& out);

void collect(const Value& value, std::vector<const Schema*>& out) {
  // Follows the alternatives as well, so a schema reachable only through orElse, such as the
  // tester's siblings, is still dumped.
  for (const Value* form = &value; form != nullptr; form = form->orElse) {
    if (form->type == Type::Object) collect(*form->object, out);
    if (form->element != nullptr) collect(*form->element, out);
  }
}

void collect(const Schema& schema, std::vector<const Schema*>& out) {
  // A schema is entered once, and is added before its rows are visited, so shared schemas are not
  // repeated and one that contains itself does not recurse without end.
  if (std::find(out.begin(), out.end(), &schema) != out.end()) return;
  out.push_back(&schema);
  for (const Row& row : schema.rows) collect(row.value, out);
}

}  // namespace

std::string Value::describe() const {
  std::string text;
  // Alternatives are joined with "or" and carry their own "not supported yet" marks. Null is
  // mentioned once at the end, from the flag of the first form only.
  for (const Value* form = this; form != nullptr; form = form->orElse) {
    if (form != this) text += " or ";
    text += describeForm(*form);
    if (form->notYet) text += " (not supported yet)";
  }
  if (orNull) text += " or null";
  return text;
}

std::string dumpSchema(const Schema& root) {
  std::vector<const Schema*> schemas;
  collect(root, schemas);
  std::string out;
  for (const Schema* schema : schemas) {
    out += "[" + std::string(schema->name) + "]\n";
    const std::vector<Word>* kindWords = nullptr;
    for (const Row& row : schema->rows)
      if (row.key == "kind" && row.value.type == Type::Choice) kindWords = &row.value.words;
    for (const Row& row : schema->rows) {
      std::string line = "  " + std::string(row.key) + ": " + row.value.describe();
      // One note at most: required, then the descriptive text, then the default itself, with a
      // byte in hex so that 31 shows as 0x1F. The tester's buffers line begins "buffers: array of
      // at most 4096 object buffer; default one of buffer_bytes".
      if (row.required) line += "; required";
      else if (!row.defaultText.empty()) line += "; default " + std::string(row.defaultText);
      else if (row.byDefault && row.value.type == Type::Byte && row.byDefault->is_number_integer())
        line += "; default " + hexByte(row.byDefault->get<std::int64_t>());
      else if (row.byDefault) line += "; default " + row.byDefault->dump();
      line += describeWhere(row.where, kindWords, schema->noun);
      if (!row.needs.empty()) line += "; only with " + std::string(row.needs);
      if (!row.excludes.empty()) line += "; not with " + std::string(row.excludes);
      if (!row.unique.in.empty())
        line += "; unique in " + std::string(row.unique.in) + " (" + std::string(row.unique.group) + ": \"" +
                std::string(row.unique.problem) + "\")";
      if (row.early) line += "; read first";
      if (row.unbuilt) line += "; not supported yet";
      out += line + "\n";
    }
  }
  return out;
}

// ---- filling -----------------------------------------------------------------------------

void take(const json& object, std::string_view key, bool& out) {
  // A missing key leaves `out` as it was, so the model's own initial value stands.
  if (auto it = object.find(key); it != object.end()) out = it->get<bool>();
}

void take(const json& object, std::string_view key, std::string& out) {
  if (auto it = object.find(key); it != object.end()) out = it->get<std::string>();
}

std::vector<std::uint8_t> bytesOf(const json& array) {
  std::vector<std::uint8_t> bytes;
  // The elements must already be integers from 0 to 255; the cast keeps only the low eight bits of
  // anything larger.
  for (const json& value : array) bytes.push_back(static_cast<std::uint8_t>(value.get<std::int64_t>()));
  return bytes;
}

std::vector<std::uint8_t> bytesOfHex(const json& text) {
  // Setting bit 0x20 turns an upper-case letter into lower case, so 'F' and 'f' both give 15.
  // Other characters are not detected here.
  const auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::vector<std::uint8_t> bytes;
  const std::string& hex = text.get_ref<const std::string&>();
  for (std::size_t i = 0; i < hex.size(); ++i) {
    // Blanks may stand between pairs but not inside one, because the next character is taken as
    // the second digit unseen. "4F 0a" gives 0x4F and 0x0A.
    if (hex[i] == ' ') continue;
    // A checked text: digits come in pairs.
    bytes.push_back(static_cast<std::uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
    // Steps over the second digit; the loop's own increment then moves on to the next pair.
    ++i;
  }
  return bytes;
}

}  // namespace sim::lab
