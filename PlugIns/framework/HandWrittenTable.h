// Hand-written command tables built from typed rows. A row gives the command's id,
// which need not follow the row's position, its documentation text, and the
// command itself as the generated bases declare one (GeneratedPlugIn::command), so
// the declared script types are checked against the operation at compile time and
// the arguments are popped and the result pushed by the same typed helpers. The
// CommandTableEntry rows a plug-in registers and its dispatch by id follow from the
// rows by template.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "PlugIns/framework/GeneratedPlugIn.h"
#include "PlugIns/framework/PlugInTables.h"
#include "PlugIns/framework/ePlugInError.h"

namespace HandWrittenTable {

template <class Base>
struct Row {
  std::uint32_t id = 0;
  GeneratedPlugIn::Command<Base> command;
  const char* documentation = "";
};

template <class Base>
consteval Row<Base> row(std::uint32_t id, GeneratedPlugIn::Command<Base> command, const char* documentation = "") {
  return Row<Base>{id, command, documentation};
}

namespace detail {

// Never defined: a table with two rows of one id fails to compile.
void twoRowsHaveTheSameId();

template <const auto& Rows>
consteval std::size_t parameterTotal() {
  std::size_t total = 0;
  for (const auto& r : Rows) total += r.command.parameterCount;
  return total;
}

template <const auto& Rows>
consteval bool idsAreUnique() {
  for (std::size_t i = 0; i < std::size(Rows); ++i)
    for (std::size_t j = i + 1; j < std::size(Rows); ++j)
      if (Rows[i].id == Rows[j].id) return false;
  return true;
}

}  // namespace detail

// The parameter descriptors of every row, row after row.
template <const auto& Rows>
inline constexpr auto kParameterRows = [] {
  std::array<ParameterDescriptor, detail::parameterTotal<Rows>()> parameters{};
  std::size_t k = 0;
  for (const auto& r : Rows) {
    for (std::uint32_t i = 0; i < r.command.parameterCount; ++i) {
      const GeneratedPlugIn::Parameter& p = r.command.parameters[i];
      parameters[k++] = ParameterDescriptor{p.name, p.type.code, p.kind, p.pointerDepth, p.defaultText};
    }
  }
  return parameters;
}();

// The registered rows in table order: empty help texts, a value result.
template <const auto& Rows>
inline constexpr auto kTableRows = [] {
  if (!detail::idsAreUnique<Rows>()) detail::twoRowsHaveTheSameId();
  std::array<CommandTableEntry, std::size(Rows)> table{};
  std::size_t first = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& c = Rows[i].command;
    table[i] = CommandTableEntry{c.name,
                                 Rows[i].id,
                                 "",
                                 "",
                                 c.result.code,
                                 kKindScalar,
                                 0,
                                 c.parameterCount != 0 ? kParameterRows<Rows>.data() + first : nullptr,
                                 c.parameterCount,
                                 Rows[i].documentation};
    first += c.parameterCount;
  }
  return table;
}();

// Runs the row with the record's command id. An id without a row answers
// PLUGIN_COMMAND_NOT_EXECUTED with nothing popped or pushed. As in the generated
// bases, an ePlugInError from the operation becomes its code and an eVariantErrors
// PLUGIN_ERROR, with no result pushed; other exceptions pass through.
template <class Base, std::size_t N>
ePlugInError dispatch(Base& plugIn, const Row<Base> (&rows)[N], const PlugInCallRecord& record) {
  const Row<Base>* found = nullptr;
  for (const Row<Base>& r : rows) {
    if (r.id == record.commandId) {
      found = &r;
      break;
    }
  }
  if (found == nullptr) return PLUGIN_COMMAND_NOT_EXECUTED;
  VirtualMachineStack* stack = plugIn.getVMStack();
  if (stack == nullptr) return PLUGIN_STACK_CORRUPTED;
  try {
    found->command.invoke(plugIn, *stack);
  } catch (ePlugInError code) {
    return code;
  } catch (eVariantErrors) {
    return PLUGIN_ERROR;
  }
  return PLUGIN_NO_ERROR;
}

}  // namespace HandWrittenTable
