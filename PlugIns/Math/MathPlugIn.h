// The "Math" plug-in: the floating-point functions of the C library and the
// absolute value of a 32-bit integer, one command each. Results follow IEEE double
// arithmetic: a domain error gives NaN or an infinity, never a command failure.
#pragma once

#include <cstdint>
#include <span>

#include "PlugIns/framework/PlugInBase.h"

class MathPlugIn : public PlugInBase {
 public:
  MathPlugIn();

  // Registers the command table after the base's initialisation.
  bool init(const PlugInInitRecord& record) override;
  // Runs the command with the record's id; an id without a command answers 10.
  ePlugInError execute(const PlugInCallRecord& record) override;

  // The command rows in table order.
  static std::span<const GeneratedCommandTableEntry> commandRows();

  // Command operations.
  double tan(double x);
  double atan(double x);
  // The angle of the point (y, x): the C library's atan2 with x first.
  double atan2(double x, double y);
  double tanh(double x);
  double sin(double x);
  double asin(double x);
  double cos(double x);
  double acos(double x);
  double log(double x);
  double pow(double x, double y);
  double log10(double x);
  double fabs(double x);
  // Two's complement: the absolute value of INT_MIN is INT_MIN.
  int abs(int x);
  double sqrt(double x);
  double ceil(double x);
  double floor(double x);
};
