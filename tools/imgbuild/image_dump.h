// Printing a read image: header, objects, classes, methods with their
// bytecodes disassembled, special objects, processes, and a canonical form in
// which addresses are replaced by object numbers (for comparing images).
#pragma once

#include <ostream>
#include <string>

#include "imgbuild/image_reader.h"

namespace imgbuild {

void dumpHeader(const Image& image, std::ostream& out);
void dumpSummary(const Image& image, std::ostream& out);
void dumpObjects(const Image& image, std::ostream& out);
// One object by address; throws ImageError when no object stands there.
void dumpObject(const Image& image, uint32_t address, std::ostream& out);
void dumpClasses(const Image& image, std::ostream& out);
// Methods of the classes whose name matches `pattern`: "" for all, "Foo" (both
// sides), "Foo class", or "Foo>>bar" / "Foo class>>bar" for one method.
void dumpMethods(const Image& image, const std::string& pattern, std::ostream& out);
void dumpSpecialObjects(const Image& image, std::ostream& out);
void dumpProcesses(const Image& image, std::ostream& out);
// Every object (free chunks left out) with pointers as object numbers; the same
// heap written at another address, in other segments, byte order or with free
// chunks prints the same.
void dumpCanonical(const Image& image, std::ostream& out);

}  // namespace imgbuild
