// Disassembling the bytecodes of a method or block object, in either set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "imgbuild/method_model.h"

namespace imgbuild {

// Disassembles raw bytecodes as they stand in a method object (so the dump can
// use it on any image): one line per instruction, "<pc> <hex bytes> <text>",
// pc 0-based from slot 0 as the VM counts it (startPc = 4 * numLiterals + 4).
// literalText names literal i (0-based) for the operands. The hex bytes are
// written without spaces; an alternate-set instruction's line starts at its
// first extension prefix and includes it.
std::string disassemble(const uint8_t* bytecodes, size_t length, int startPc, BytecodeSet set,
                        const std::function<std::string(int literalIndex)>& literalText);

}  // namespace imgbuild
