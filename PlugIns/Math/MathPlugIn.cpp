#include "PlugIns/Math/MathPlugIn.h"

#include <cmath>

#include "PlugIns/framework/HandWrittenTable.h"
#include "engine/ScriptArith.h"

namespace {

using GeneratedPlugIn::command;
using GeneratedPlugIn::val;
using HandWrittenTable::row;

constexpr HandWrittenTable::Row<MathPlugIn> kRows[] = {
    row(0, command<&MathPlugIn::tan>("tan", kTypeDouble, {val(kTypeDouble, "X")})),
    row(1, command<&MathPlugIn::atan>("atan", kTypeDouble, {val(kTypeDouble, "X")})),
    row(2, command<&MathPlugIn::atan2>("atan2", kTypeDouble, {val(kTypeDouble, "X"), val(kTypeDouble, "Y")})),
    row(3, command<&MathPlugIn::tanh>("tanh", kTypeDouble, {val(kTypeDouble, "X")})),
    row(4, command<&MathPlugIn::sin>("sin", kTypeDouble, {val(kTypeDouble, "X")})),
    row(5, command<&MathPlugIn::asin>("asin", kTypeDouble, {val(kTypeDouble, "X")})),
    row(6, command<&MathPlugIn::cos>("cos", kTypeDouble, {val(kTypeDouble, "X")})),
    row(7, command<&MathPlugIn::acos>("acos", kTypeDouble, {val(kTypeDouble, "X")})),
    row(8, command<&MathPlugIn::log>("log", kTypeDouble, {val(kTypeDouble, "X")})),
    row(10, command<&MathPlugIn::log10>("log10", kTypeDouble, {val(kTypeDouble, "X")})),
    row(9, command<&MathPlugIn::pow>("pow", kTypeDouble, {val(kTypeDouble, "X"), val(kTypeDouble, "Y")})),
    row(11, command<&MathPlugIn::fabs>("fabs", kTypeDouble, {val(kTypeDouble, "X")})),
    row(13, command<&MathPlugIn::sqrt>("sqrt", kTypeDouble, {val(kTypeDouble, "X")})),
    row(12, command<&MathPlugIn::abs>("abs", kTypeCInt, {val(kTypeCInt, "X")})),
    row(14, command<&MathPlugIn::ceil>("ceil", kTypeDouble, {val(kTypeDouble, "X")})),
    row(15, command<&MathPlugIn::floor>("floor", kTypeDouble, {val(kTypeDouble, "X")})),
};

}  // namespace

MathPlugIn::MathPlugIn() : PlugInBase("Math", "", 1, 0) {}

bool MathPlugIn::init(const PlugInInitRecord& record) {
  if (!PlugInBase::init(record)) return false;
  const auto rows = commandRows();
  getCommandsInterface().registerTable(rows.data(), static_cast<std::uint32_t>(rows.size()));
  announceCommands();
  return true;
}

ePlugInError MathPlugIn::execute(const PlugInCallRecord& record) {
  return HandWrittenTable::dispatch(*this, kRows, record);
}

std::span<const CommandTableEntry> MathPlugIn::commandRows() { return HandWrittenTable::kTableRows<kRows>; }

double MathPlugIn::tan(double x) { return std::tan(x); }
double MathPlugIn::atan(double x) { return std::atan(x); }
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
int MathPlugIn::abs(int x) { return x < 0 ? ScriptArith::wrapSub(0, x) : x; }
double MathPlugIn::sqrt(double x) { return std::sqrt(x); }
double MathPlugIn::ceil(double x) { return std::ceil(x); }
double MathPlugIn::floor(double x) { return std::floor(x); }
