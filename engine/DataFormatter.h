// Display text of script variables (name, value, type name, element count) and
// setting a variable from text, for the console's variable views and editing. Used
// on a variable of a session that is not executing; it keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ScriptTypeCode.h"
#include "engine/VarVariant.h"

struct VariableEntry;

// One line of a variable display.
struct DisplayRecord {
  std::string name;
  std::string value;
  std::string typeName;
  std::string count;
};

// Display formats of formatVariable, describeVariable and formatValue; every other
// code shows the value in decimal.
enum eDisplayFormat : std::int32_t {
  DISPLAY_HEX = 0,      // "0x" and lower-case hexadecimal digits
  DISPLAY_NONE = 1,     // no value text
  DISPLAY_DECIMAL = 2,
  DISPLAY_BOOLEAN = 3,  // "true" for a non-zero value, else "false"
};

class DataFormatter {
 public:
  DataFormatter() = default;
  // The virtual operations keep this order.
  virtual ~DataFormatter();

  // Empties the list; then, for an entry that exists and is no structure, appends the
  // record describeVariable fills and returns its code. 0 otherwise.
  virtual eVariantErrors formatVariable(const VariableEntry* entry, std::int32_t format, std::uint32_t maxLength,
                                        std::vector<DisplayRecord>& out);
  // Sets element 0 of the entry's variable from the text (parseValue). Always 0: the
  // outcome of the parse is not reported.
  virtual eVariantErrors assignFromText(const VariableEntry* entry, const std::string& text);
  // The text of the variable's element 0 in the given display format. No value text
  // (0, text untouched) for bool, structures and every code above 10; 5 for void; 7
  // without a variable; 3 when the variable has no storage for a value of the type.
  virtual eVariantErrors formatValue(ScriptTypeCode type, VarVariant* variable, std::int32_t format,
                                     std::string& out);
  // Name, type name, element count and (for a value that is no structure and no
  // pointer) the value text cut to maxLength characters.
  virtual eVariantErrors describeVariable(const VariableEntry* entry, std::int32_t format, std::uint32_t maxLength,
                                          DisplayRecord& out);
  // Reads a number of the variable's type from the text and stores it in element 0.
  // Blanks around the text are ignored and case does not matter; "0x" starts a
  // hexadecimal integer (a double is read in decimal all the same); a boolean word
  // counts as 1 or 0. Integers keep the low-order bits of the value read. A text that
  // is no number, or a floating number beyond the range of a double, leaves the
  // variable as it was (0). 5 for void, 7 without a
  // variable, and the variable's own code when it refuses the value.
  virtual eVariantErrors parseValue(ScriptTypeCode type, VarVariant* variable, const std::string& text);
};
