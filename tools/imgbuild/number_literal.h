// Number literals: the digits of an integer or float literal in any radix
// turned into a Literal (integers of any size, floats correctly rounded).
#pragma once

#include <cstdint>
#include <string>

#include "imgbuild/method_model.h"

namespace imgbuild {

struct NumberSyntax {
  int radix = 10;           // 2..36
  std::string intDigits;    // digit characters, 0-9 and A-Z
  std::string fracDigits;   // after the point; empty for an integer
  bool hasFraction = false;
  int64_t exponent = 0;     // power of the radix
  bool negative = false;
};

// Fills `out` and answers "" or answers why the literal is not representable.
std::string makeNumberLiteral(const NumberSyntax& syntax, Literal& out);

Literal integerLiteral(int64_t value);

// True when an Integer literal's value fits in 63 bits; sets `value`.
bool integerValue(const Literal& literal, int64_t& value);

}  // namespace imgbuild
