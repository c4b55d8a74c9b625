// The special selectors, indexed as the special-selector bytecodes number
// them; the image's special-selectors Array is built from this table.
#include <cstring>

#include "imgbuild/compiler_internal.h"

namespace imgbuild {

const SpecialSelector kSpecialSelectors[32] = {
    {"+", 1},        {"-", 1},        {"<", 1},      {">", 1},       {"<=", 1},     {">=", 1},
    {"=", 1},        {"~=", 1},       {"*", 1},      {"/", 1},       {"\\\\", 1},   {"@", 1},
    {"bitShift:", 1}, {"//", 1},      {"bitAnd:", 1}, {"bitOr:", 1}, {"at:", 1},    {"at:put:", 2},
    {"size", 0},     {"next", 0},     {"nextPut:", 1}, {"atEnd", 0}, {"==", 1},     {"class", 0},
    {"~~", 1},       {"value", 0},    {"value:", 1}, {"do:", 1},     {"new", 0},    {"new:", 1},
    {"x", 0},        {"y", 0},
};

int specialSelectorIndex(const std::string& selector, int numArgs) {
  for (int i = 0; i < 32; ++i)
    if (kSpecialSelectors[i].numArgs == numArgs && selector == kSpecialSelectors[i].selector)
      return i;
  return -1;
}

}  // namespace imgbuild
