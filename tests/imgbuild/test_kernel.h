// A small hand-made kernel for testing the layout, writer, reader and check
// without the compiler: class declarations and compiled code built in C++.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imgbuild/class_model.h"
#include "imgbuild/image_layout.h"
#include "imgbuild/method_model.h"

namespace imgbuild::testing {

ClassDefinition defineClass(const std::string& name, const std::string& superclass,
                            ClassShape shape = ClassShape::Fixed, std::vector<std::string> ivars = {},
                            std::vector<std::string> classVars = {});

// Every class the layout requires, with the layouts it checks.
std::vector<ClassDefinition> kernelClasses();

Literal symbolLiteral(const std::string& text);
Literal integerLiteral(int64_t value);

// A method whose literal frame is `literals` followed by its selector and
// method class; the bytecodes are not interpreted by anything under test.
std::shared_ptr<CompiledCode> method(const std::string& className, const std::string& selector,
                                     std::vector<Literal> literals = {}, bool classSide = false,
                                     BytecodeSet set = BytecodeSet::Primary);

// A kernel, some methods (one of them the scheduler's idle loop), and a boot method.
struct TestProgram {
  std::unique_ptr<ClassModel> classes;
  ImageProgram program;
};
TestProgram testProgram(BytecodeSet set = BytecodeSet::Primary);

}  // namespace imgbuild::testing
