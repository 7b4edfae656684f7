/*
 * Offers sixteen stateless math operations as plug-in commands. One compile-time table ties each
 * command's name, types and id to a member function, and registration, dispatch and the row
 * listing all work from that table. The base must initialise successfully before the rows are
 * registered; a later call is matched to its row by id, and the bound method computes the result
 * from its arguments alone.
 */
#include "PlugIns/Math/MathPlugIn.h"

#include <cmath>

#include "PlugIns/framework/CommandTable.h"
#include "engine/ScriptArith.h"

namespace {

using namespace CommandTable;

// Hand-written rows with empty help texts; an id without a row answers 10.
constexpr Style kMathStyle{.unknownId = PLUGIN_COMMAND_NOT_EXECUTED, .helpText2 = "", .documentation = ""};

// Ids are written out because they don't follow the row order: log10 with id 10 stands before pow
// with id 9, and sqrt (13) before abs (12). Moving a row changes what commandRows lists, not the
// id a call uses.
constexpr auto kCommands = table<MathPlugIn>(kMathStyle, {
    command<&MathPlugIn::tan>("tan", kTypeDouble, {val(kTypeDouble, "X")}).id(0),
    command<&MathPlugIn::atan>("atan", kTypeDouble, {val(kTypeDouble, "X")}).id(1),
    command<&MathPlugIn::atan2>("atan2", kTypeDouble, {val(kTypeDouble, "X"), val(kTypeDouble, "Y")}).id(2),
    command<&MathPlugIn::tanh>("tanh", kTypeDouble, {val(kTypeDouble, "X")}).id(3),
    command<&MathPlugIn::sin>("sin", kTypeDouble, {val(kTypeDouble, "X")}).id(4),
    command<&MathPlugIn::asin>("asin", kTypeDouble, {val(kTypeDouble, "X")}).id(5),
    command<&MathPlugIn::cos>("cos", kTypeDouble, {val(kTypeDouble, "X")}).id(6),
    command<&MathPlugIn::acos>("acos", kTypeDouble, {val(kTypeDouble, "X")}).id(7),
    command<&MathPlugIn::log>("log", kTypeDouble, {val(kTypeDouble, "X")}).id(8),
    command<&MathPlugIn::log10>("log10", kTypeDouble, {val(kTypeDouble, "X")}).id(10),
    command<&MathPlugIn::pow>("pow", kTypeDouble, {val(kTypeDouble, "X"), val(kTypeDouble, "Y")}).id(9),
    command<&MathPlugIn::fabs>("fabs", kTypeDouble, {val(kTypeDouble, "X")}).id(11),
    command<&MathPlugIn::sqrt>("sqrt", kTypeDouble, {val(kTypeDouble, "X")}).id(13),
    command<&MathPlugIn::abs>("abs", kTypeCInt, {val(kTypeCInt, "X")}).id(12),
    command<&MathPlugIn::ceil>("ceil", kTypeDouble, {val(kTypeDouble, "X")}).id(14),
    command<&MathPlugIn::floor>("floor", kTypeDouble, {val(kTypeDouble, "X")}).id(15),
});

}  // namespace

MathPlugIn::MathPlugIn() : PlugInBase("Math", "", 1, 0) {}

bool MathPlugIn::init(const PlugInInitRecord& record) {
  if (!PlugInBase::init(record)) return false;
  CommandTable::registerCommands<kCommands>(*this);
  return true;
}

ePlugInError MathPlugIn::execute(const PlugInCallRecord& record) {
  return CommandTable::dispatch<kCommands>(*this, record);
}

std::span<const GeneratedCommandTableEntry> MathPlugIn::commandRows() { return CommandTable::kCommandRows<kCommands>; }

// The std:: prefix matters here and below: inside the class an unqualified tan would find this
// member and call itself without end.
double MathPlugIn::tan(double x) { return std::tan(x); }
double MathPlugIn::atan(double x) { return std::atan(x); }
// The first argument takes the ordinate's place, so atan2(1, 0) gives about 1.5708 and atan2(0, 1)
// gives 0.
double MathPlugIn::atan2(double x, double y) { return std::atan2(x, y); }
double MathPlugIn::tanh(double x) { return std::tanh(x); }
double MathPlugIn::sin(double x) { return std::sin(x); }
double MathPlugIn::asin(double x) { return std::asin(x); }
double MathPlugIn::cos(double x) { return std::cos(x); }
double MathPlugIn::acos(double x) { return std::acos(x); }
double MathPlugIn::log(double x) { return std::log(x); }
double MathPlugIn::pow(double x, double y) { return std::pow(x, y); }
double MathPlugIn::log10(double x) { return std::log10(x); }
double MathPlugIn::fabs(double x) { return std::fabs(x); }
// Plain negation of INT_MIN would overflow, which is undefined for signed int, so the subtraction
// wraps: -5 gives 5, while -2147483648 comes back unchanged.
int MathPlugIn::abs(int x) { return x < 0 ? ScriptArith::wrapSub(0, x) : x; }
double MathPlugIn::sqrt(double x) { return std::sqrt(x); }
double MathPlugIn::ceil(double x) { return std::ceil(x); }
double MathPlugIn::floor(double x) { return std::floor(x); }
