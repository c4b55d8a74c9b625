// Fixtures of the JIT's method-level tests: methods compiled by the image
// builder from Smalltalk source, in either bytecode set, and installed as
// CompiledMethod objects in a test heap's old space; and the native thunk
// through which a test calls a compiled entry as a send does.
#pragma once

#include <memory>
#include <string>

#include "imgbuild/compiler.h"
#include "tests/unit/test_heap.h"
#include "vm/vltypes.h"

// Compiles one method of a class with instance variables a, b and c (and the
// global Array) in the given set.
std::shared_ptr<imgbuild::CompiledCode> compiledByBuilder(const std::string& source, imgbuild::BytecodeSet set);

// The code as a CompiledMethod in old space (or in eden when young): its
// header, literals that are all nil (but for small integers and Characters),
// and its bytecodes.
vlInt installedMethod(const imgbuild::CompiledCode& code, bool young = false);

// Installs outer (the code whose full-closure bytecode makes block) with
// block as its block literal and as block's outer code: the engine compiles
// a full block only for the copied values that bytecode gives it.
void linkToOuterCode(vlInt block, const imgbuild::CompiledCode& outer);

// Writes at code (executable, 4 KB) a cdecl function
// vlInt f(entry, receiver, arg0, arg1, arg2, arg3, numArgs) that calls entry
// as a send does (up to two arguments in registers, more on the stack under
// the return address) and answers ReceiverResultReg.
void writeSendThunkAt(void* code);
