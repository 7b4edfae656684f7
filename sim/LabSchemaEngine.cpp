// The engine that reads a document against the schema's rows.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "sim/LabSchema.h"

namespace sim::lab {

namespace fs = std::filesystem;

// ---- reading ---------------------------------------------------------------------------

class Engine {
 public:
  explicit Engine(LabState state) : state(std::move(state)) {}

  json readObject(const Schema& schema, const json& raw, Here* up, const std::string& pointer, Place place,
                  std::size_t position);
  json readValue(const Value& value, const json& raw, Here& here, const std::string& pointer, std::size_t position);

  // Here::state() hands this out by reference, so what one object's hook notes is visible to the
  // objects read after it.
  LabState state;
  // JSON Pointers of the flagged keys, forms and words met so far; reading goes on after each, so
  // a later refusal still takes precedence.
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

// The search starts with the object itself, so a caller that wants only outer objects must start
// at `up`, as uniqueness() does. The result is null when no object on the way up has that schema.
Here* Here::enclosing(std::string_view schemaName) {
  for (Here* here = this; here != nullptr; here = here->up)
    if (here->schema.name == schemaName) return here;
  return nullptr;
}

// The document root has an empty pointer and is shown as "/". The exception unwinds the whole
// read, so the first problem ends it and no partly normalized document gets out.
void Here::refuse(const std::string& where, std::string problem) const {
  throw Refusal{where.empty() ? "/" : where, std::move(problem)};
}

namespace {

std::optional<std::int64_t> integerValue(const json& value) {
  // Tested before the signed case, as large unsigned numbers would wrap to negative ones when read
  // as int64. A number with a fraction part, even 5.0, is a float in JSON terms and gives nothing.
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
  // The prefix must be a lower-case "0x" with at least one digit after it. "0xC0" becomes 12 * 16
  // + 0 = 192. Callers ask for at most 12 digits, which cannot overflow the 64-bit result.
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
  // The digit limit applies only to the text form. A JSON integer such as 70000 passes even with
  // maxDigits 2, so the caller must still check the upper bound.
  std::optional<std::int64_t> number =
      value.is_string() ? hexNumber(value.get_ref<const std::string&>(), maxDigits) : integerValue(value);
  if (number && *number < 0) return std::nullopt;
  return number;
}

// Decimal digits without leading zeros.
std::optional<std::int64_t> decimalKey(std::string_view text) {
  // Eighteen digits stay below the int64 maximum of about 9.2e18, so the loop cannot overflow. "0"
  // is accepted, "07" is not, which leaves one decimal spelling for each number.
  if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::int64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

// The length is counted in bytes. Bytes above 0x7E fail whether char is signed or not, so UTF-8
// text beyond ASCII is refused; an empty text is accepted.
bool isText(std::string_view text, std::int64_t maxLength) {
  if (static_cast<std::int64_t>(text.size()) > maxLength) return false;
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// The number of hex-digit pairs, blanks allowed between pairs; nothing when it is not hex.
std::optional<std::int64_t> hexLength(std::string_view text) {
  // Blanks are skipped only once a pair has been read. "12 34" gives 2 and an empty text 0, while
  // a leading blank, a trailing blank or a split pair such as "1 2" gives nothing.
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
  // A list of allowed values replaces the range altogether: low, high and `except` are then not
  // consulted.
  if (!form.only.empty()) return std::find(form.only.begin(), form.only.end(), number) != form.only.end();
  if (number < form.low || number > form.high) return false;
  return std::find(form.except.begin(), form.except.end(), number) == form.except.end();
}

// Whether the JSON type of `raw` is one this form reads.
bool fits(const Value& form, const json& raw) {
  // This picks the form by JSON type alone, before the content is looked at. A fraction therefore
  // selects an Integer form and is refused there, and a string that fails one form is not tried
  // against a later string form.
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

// Reads in a fixed order: early rows, the `begin` hook, the remaining given keys, defaults for
// missing keys, uniqueness, then the schema's own check. Each stage relies on the ones before it.
// `place` is taken by value, so what this object learns about itself reaches the objects inside it
// but not its parent.
json Engine::readObject(const Schema& schema, const json& raw, Here* up, const std::string& pointer, Place place,
                        std::size_t position) {
  Here here{*this, up, schema, pointer};
  here.place = place;
  // Adapter and drive are inherited from the enclosing object, but the kind is not: a parent's
  // kind index would otherwise be matched against this schema's own kind masks.
  here.place.kind = kNoKind;
  here.place.kindWord = {};
  here.position = position;

  if (schema.place != nullptr) schema.place(here.object, here.place);
  // Early rows in row order: the kind first, then what other keys depend on.
  std::set<std::string_view> early;
  for (const Row& row : schema.rows) {
    // Several rows may share a key for different places. The first one allowed here handles the
    // key, and the set stops a later row from reading it twice.
    if (!row.early || !row.where.allows(here.place) || early.count(row.key) != 0) continue;
    early.insert(row.key);
    if (auto it = raw.find(row.key); it != raw.end())
      readKey(here, row, raw, *it);
    else
      absent(here, row);
    // Looks at the normalized object, not the file, so a kind filled in by default sets the place
    // as well. The index is what Where::kinds tests: word 2 is checked against bit 2.
    if (row.key == "kind" && row.value.type == Type::Choice && here.object.contains("kind")) {
      const std::string& word = here.object["kind"].get_ref<const std::string&>();
      for (std::size_t i = 0; i < row.value.words.size(); ++i)
        if (row.value.words[i].word == word) {
          here.place.kind = static_cast<int>(i);
          here.place.kindWord = row.value.words[i].word;
        }
    }
    // Repeated after each early row, because the next row's `where` may depend on the value just
    // read.
    if (schema.place != nullptr) schema.place(here.object, here.place);
  }
  if (schema.begin != nullptr) schema.begin(here);
  // The ordered JSON type keeps the keys as the file has them, so among these keys the first bad
  // one in the file is the one refused. An early row's key that was not allowed here is not in the
  // set and gets its refusal from findRow.
  for (auto it = raw.begin(); it != raw.end(); ++it) {
    if (early.count(it.key()) != 0) continue;
    readKey(here, findRow(here, it.key()), raw, it.value());
  }
  for (const Row& row : schema.rows)
    if (!row.early && row.where.allows(here.place) && !raw.contains(row.key) && !here.object.contains(row.key))
      absent(here, row);
  // Runs after the defaults are in, so a defaulted value can collide with a given one.
  uniqueness(here, raw);
  // The check sees normalized values in `here.object`; `raw` lets it tell a given key from a
  // defaulted one.
  if (schema.check != nullptr) schema.check(here, raw);
  // The explicit move is needed because a member of a local is not moved on return by itself; it
  // avoids copying the whole subtree.
  return std::move(here.object);
}

// A key may have several rows with different places, and the one allowed here wins. If none is,
// the refusal comes from the first row with that key, so row order decides the wording. Both
// refusals throw, which is why no return follows.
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
  // Both rules look at the file, not at the normalized object: a companion key present only
  // through its default neither satisfies `needs` nor triggers `excludes`.
  if (!row.needs.empty() && !raw.contains(row.needs)) here.refuse(pointer, "only with " + std::string(row.needs));
  if (!row.excludes.empty() && raw.contains(row.excludes))
    here.refuse(pointer, "not allowed with " + std::string(row.excludes));
  // Decided before the counter goes up, or the flagged key would silence itself. With one flagged
  // key inside another, the outer sees 0 and is listed, the inner sees 1 and is not; both values
  // are still checked.
  const bool report = row.unbuilt && quiet_ == 0;
  if (row.unbuilt) ++quiet_;
  json normalized = readValue(row.value, value, here, pointer, 0);
  if (row.unbuilt) --quiet_;
  if (report) unbuilt.push_back(pointer);
  here.object[std::string(row.key)] = std::move(normalized);
}

void Engine::absent(Here& here, const Row& row) {
  // Comes before the unbuilt test, so a required key is refused when missing even if it is
  // flagged.
  if (row.required) here.refuse(at(here.pointer, row.key), "missing");
  if (row.unbuilt) return;  // nothing reads it yet
  // A computed default takes the place of a fixed one, and when it yields nothing the key stays
  // out of the normalized object.
  std::optional<json> value = row.compute != nullptr ? row.compute(here, row.key) : row.byDefault;
  if (!value) return;
  // An object's default ({}: all defaults) is read as if it were given.
  if (row.value.type == Type::Object && value->is_object())
    value = readValue(row.value, *value, here, at(here.pointer, row.key), 0);
  // Defaults other than objects are stored without passing readValue, so rows must give them
  // already normalized, a byte as 192 and not "0xC0". Checks on the value do not run for them.
  here.object[std::string(row.key)] = std::move(*value);
}

// Rows of one group are compared as a single combined value, so two objects clash only when all
// keys of the group agree. Only rows allowed at this place take part.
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
      // A key left out counts as "-", which differs from the string "-" because dump() keeps the
      // quotes. The values 0 and 3 plus a missing key become 0, 3 and -, each followed by the
      // separator. JSON escapes control characters, so the separator cannot occur inside a value.
      key += (it != here.object.end() ? it->dump() : std::string("-")) + '\x1f';
    }
    // The search starts at the parent, so an object is never its own scope, and the root takes
    // part in no group. The first row speaks for its group's scope and refusal text.
    Here* scope = here.up != nullptr ? here.up->enclosing(rows.front()->unique.in) : nullptr;
    if (!present || scope == nullptr) continue;
    // The values seen live in the scope's Here and vanish with it, so the same address may return
    // under another scope object.
    if (scope->taken[std::string(group)].insert(key).second) continue;
    // The refusal points at the key only if it alone forms the group and the file gives it; a
    // combined or defaulted value has no single place in the file, so the object is named.
    const bool oneGiven = rows.size() == 1 && raw.contains(rows.front()->key);
    here.refuse(oneGiven ? at(here.pointer, rows.front()->key) : here.pointer, std::string(rows.front()->unique.problem));
  }
}

json Engine::readValue(const Value& value, const json& raw, Here& here, const std::string& pointer,
                       std::size_t position) {
  if (raw.is_null() && value.orNull) return nullptr;
  // The first form of a fitting JSON type is final. If its content is then wrong the value is
  // refused, without going back to try the others.
  const Value* form = &value;
  while (form != nullptr && !fits(*form, raw)) form = form->orElse;
  if (form == nullptr) here.refuse(pointer, value.refusal());
  const bool report = form->notYet && quiet_ == 0;
  if (form->notYet) ++quiet_;
  json normalized = readForm(*form, value, raw, here, pointer, position);
  // Runs on the normalized value, so a byte arrives as an integer, and may change it in place. An
  // unbuilt form is still counted as quiet at this point.
  if (form->check != nullptr) form->check(here, pointer, normalized);
  if (form->notYet) --quiet_;
  if (report) unbuilt.push_back(pointer);
  return normalized;
}

json Engine::readForm(const Value& form, const Value& value, const json& raw, Here& here, const std::string& pointer,
                      std::size_t position) {
  // An alternative form with a problem text of its own uses it; otherwise the refusal is that of
  // the whole value, which covers the other forms too. It always throws, so the dereferences after
  // each call see a value.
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
      // Twelve digits reach at most 2^48 - 1. The digit count bounds only the text form; integers
      // are held to the limits by inRange.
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
      // The text is kept as written, blanks included; bytesOfHex turns it into bytes when the
      // model is filled.
      return raw;
    }
    case Type::Choice: {
      const std::string& text = raw.get_ref<const std::string&>();
      const auto word = std::find_if(form.words.begin(), form.words.end(), [&](const Word& w) { return w.word == text; });
      if (word == form.words.end()) fail();
      // A known word in the wrong place gets a refusal that names the place, distinct from that of
      // an unknown word.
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
      // The sense key must be a JSON integer, the other two may be hex text: [3, "0x11", 0]
      // becomes [3, 17, 0]. The tests against 255 are needed because plain integers are not
      // limited by the digit count.
      if (!key || *key > 15 || *key < 0 || !asc || *asc > 255 || !ascq || *ascq > 255) fail();
      return json::array({*key, *asc, *ascq});
    }
    case Type::Object: return readObject(*form.object, raw, &here, pointer, here.place, position);
    case Type::Array: {
      const auto size = static_cast<std::int64_t>(raw.size());
      if (size < form.low || size > form.high)
        here.refuse(pointer, !value.problem.empty() ? std::string(value.problem) : form.sizeRefusal());
      json out = json::array();
      // Elements get their index as `position`, and an object among them keeps it in its Here;
      // values outside arrays get 0.
      for (std::size_t i = 0; i < raw.size(); ++i) out.push_back(readValue(*form.element, raw[i], here, at(pointer, i), i));
      return out;
    }
    case Type::Map: return readMap(form, raw, here, pointer);
    case Type::Empty:
      if (!raw.empty()) fail();
      // An empty array is normalized to null, which the optional overload of take() turns into an
      // unset field.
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
      if (!form.match(key)) here.refuse(keyPointer, form.keyRefusal());
    } else {
      const bool excluded = std::find(form.except.begin(), form.except.end(), number.value_or(-1)) != form.except.end();
      if (!number || *number < form.keyLow || *number > form.keyHigh || excluded) here.refuse(keyPointer, form.keyRefusal());
      // Keys are rewritten in decimal, so "0xC0" and "192" both become "192" and the second is
      // refused as a duplicate below. Text keys stay as they are.
      name = std::to_string(*number);
    }
    if (out.contains(name)) here.refuse(keyPointer, "duplicate key");
    // Elements are read in the context of the object that holds the map, as a map opens no Here of
    // its own.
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
  // Compares whole path components: a file named "a..b" passes, while "x/../y" is refused although
  // it would end up inside the folder.
  for (const fs::path& part : given)
    if (part == "..") here.refuse(pointer, "must not leave the lab folder");
  const fs::path& folder = state.folder;
  std::error_code error;
  // canonical() resolves links and fails when a part does not exist, so the tests that follow
  // concern the file really reached.
  const fs::path real = fs::canonical(folder / given, error);
  if (error) here.refuse(pointer, kNotFound);
  // Links are followed: the file they reach must lie in the lab folder too.
  const fs::path inside = real.lexically_relative(folder);
  // lexically_relative compares the parts as text, so the folder in LabState must already be
  // canonical, or files inside it would seem to lie outside. With folder /lab, a link to /data/x
  // gives "../data/x" and is refused with the same text as a missing file.
  if (inside.empty() || *inside.begin() == "..") here.refuse(pointer, kNotFound);
  struct stat status {};
  if (::stat(real.c_str(), &status) != 0) here.refuse(pointer, kNotFound);
  // canonical() accepts directories and devices too, so the file type needs its own test.
  if (!S_ISREG(status.st_mode)) here.refuse(pointer, "must be a regular file");
  if (form.writable && ::access(real.c_str(), R_OK | W_OK) != 0) here.refuse(pointer, "must be readable and writable");
  if (!form.writable && ::access(real.c_str(), R_OK) != 0) here.refuse(pointer, "must be readable");
  return real.string();
}

Checked readLabDocument(const Schema& root, const json& document, LabState state) {
  // The root does not pass through readValue, which would match its JSON type, and readObject
  // relies on having an object.
  if (!document.is_object()) throw Refusal{"/", "must be an object"};
  Engine engine(std::move(state));
  Checked checked;
  checked.document = engine.readObject(root, document, nullptr, "", Place{}, 0);
  // Flagged keys are handed back, not thrown, so the caller learns of them only once the whole
  // document has passed. The state ends with the engine.
  checked.unbuilt = std::move(engine.unbuilt);
  return checked;
}

}  // namespace sim::lab
