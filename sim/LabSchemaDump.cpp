// The schema as text: every object of the lab file, each row one line.
#include <algorithm>
#include <functional>

#include "sim/LabSchema.h"

namespace sim::lab {

namespace {

// Masks the value to its low byte and writes two upper-case digits, so 192 gives "0xC0" and 5
// gives "0x05". Anything above 255 would lose its high bits, hence only byte forms and byte keys
// go through here.
std::string hexByte(std::int64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(value >> 4) & 0xF] + kDigits[value & 0xF];
}

// Joins with commas and a final "or": one item gives "a", two "a or b", three "a, b or c". An
// empty list gives an empty text.
template <class T, class F>
std::string listed(const std::vector<T>& items, F text) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " or " : ", ";
    out += text(items[i]);
  }
  return out;
}

std::string number(std::int64_t value) { return std::to_string(value); }

// Only the upper end can be open: 1 with kNoLimit reads "from 1", 0 with 7 reads "0-7".
std::string range(std::int64_t low, std::int64_t high) {
  if (high == kNoLimit) return "from " + number(low);
  return number(low) + "-" + number(high);
}

// The order of the table matters: kOnNative covers two bits and must come before its single bits.
// A mask with both then reads "native", while a mask with only kOnNativeAta fails the two-bit test
// and falls through to "native ata".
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
      // Clearing the matched bits keeps the rows for the single native kinds from naming the same
      // places again.
      left &= ~bits;
    }
  return listed(names, [](const std::string& s) { return s; });
}

// Each restriction becomes one part led by "; ", so the result can be appended directly to a row's
// line; a row without restrictions adds nothing. Kinds can be named only when the schema has a
// `kind` row, since bit i of the mask means word i of that row.
std::string describeWhere(const Where& where, const std::vector<Word>* kindWords, std::string_view noun) {
  std::string text;
  const auto add = [&](const std::string& part) { text += "; " + part; };
  if (where.on != kAnyPlace) add("on " + placeNames(where.on));
  if (where.drives != kAnyDrive) add(std::string("for ") + (where.drives & kAtaDrive ? "ata" : "scsi") + " drives");
  if (where.kinds != kAnyKind && kindWords != nullptr) {
    std::vector<std::string> kinds, others;
    for (std::size_t i = 0; i < kindWords->size(); ++i)
      ((where.kinds & (1ULL << i)) ? kinds : others).emplace_back((*kindWords)[i].word);
    const auto text = [](const std::string& s) { return s; };
    // The shorter list is printed. With five kind words of which four are allowed, the text names
    // the one left out ("for faults but ..."); on a tie the allowed kinds are listed.
    if (kinds.size() > others.size())
      add("for " + std::string(noun) + "s but " + listed(others, text));
    else
      add("for " + listed(kinds, text) + " " + std::string(noun) + "s");
  }
  // `also` is a function and has no text of its own, so its refusal stands for it. Without `also`,
  // a refusal text is shown only when no mask above has already described the restriction. `text`
  // here is the result string again, not the lambda of the inner block.
  if (where.also != nullptr || (!where.problem.empty() && text.empty())) add("else \"" + std::string(where.problem) + "\"");
  return text;
}

// Describes a single form; Value::describe follows the `orElse` chain. A given shape replaces the
// derived text, except for a map, where it names only the keys and the element must still be
// described.
std::string describeForm(const Value& value) {
  if (!value.shape.empty() && value.type != Type::Map) return std::string(value.shape);
  switch (value.type) {
    case Type::Bool: return "bool";
    case Type::Integer:
      if (!value.only.empty()) return "integer " + listed(value.only, number);
      // An upper limit of -1 is printed as a word, because "from low to high" with two minus signs
      // would be hard to read; the lower limit is not shown.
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
      // An exact size of 3 gives "3 ", 1 without a limit "1 or more ", 0 to 8 "at most 8 " and 2
      // to 4 "2-4 ". An array without size limits gets no size at all.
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

// Declared ahead because the two overloads call each other: a schema walks its rows' values, and a
// value leads on to further schemas.
void collect(const Schema& schema, std::vector<const Schema*>& out);

// Visits each alternative form as well as the first, and goes through array and map elements, so a
// schema reachable only through an `orElse` form still gets its section.
void collect(const Value& value, std::vector<const Schema*>& out) {
  for (const Value* form = &value; form != nullptr; form = form->orElse) {
    if (form->type == Type::Object) collect(*form->object, out);
    if (form->element != nullptr) collect(*form->element, out);
  }
}

void collect(const Schema& schema, std::vector<const Schema*>& out) {
  // Schemas are told apart by address, not by name. Testing before the descent, and adding the
  // schema before its rows are walked, ends the recursion when a schema contains itself, and puts
  // a parent ahead of the objects first found inside it.
  if (std::find(out.begin(), out.end(), &schema) != out.end()) return;
  out.push_back(&schema);
  for (const Row& row : schema.rows) collect(row.value, out);
}

}  // namespace

// The "not supported yet" mark belongs to a single form, while null is taken from the first value
// alone and closes the text, as in "text of at most 16 or object x or null".
std::string Value::describe() const {
  std::string text;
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
    // Found before any line is written, since rows ahead of the `kind` row may also be limited to
    // certain kinds. It stays null when the schema has no such choice.
    const std::vector<Word>* kindWords = nullptr;
    for (const Row& row : schema->rows)
      if (row.key == "kind" && row.value.type == Type::Choice) kindWords = &row.value.words;
    for (const Row& row : schema->rows) {
      std::string line = "  " + std::string(row.key) + ": " + row.value.describe();
      // The order decides what is shown: a required key has no use for a default, and a text given
      // for the default wins over its value. Byte defaults are stored as integers, so 192 is
      // written as 0xC0 to match the byte ranges; other values are dumped as JSON, strings with
      // their quotes.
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

}  // namespace sim::lab
