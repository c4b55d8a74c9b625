// The hand-made test kernel.
#include "test_kernel.h"

#include <cctype>

namespace imgbuild::testing {

// Gives all test classes one package and one source position, so a position taken from a
// definition here does not tell which class it came from. The two vectors are taken by value and
// moved into the result, which lets callers pass braced lists.
ClassDefinition defineClass(const std::string& name, const std::string& superclass, ClassShape shape,
                            std::vector<std::string> ivars, std::vector<std::string> classVars) {
  ClassDefinition d;
  d.name = name;
  d.superclass = superclass;
  d.shape = shape;
  d.instVarNames = std::move(ivars);
  d.classVarNames = std::move(classVars);
  d.package = "Kernel-Test";
  d.where = {"test.st", 1, 1};
  return d;
}

// Each superclass stands before its subclasses, and the order should be kept when adding a class.
// A class lists only the variables it adds. Their order fixes slot indexes after the inherited
// ones: Process inherits nextLink in slot 0, so suspendedContext is slot 1. Reordering names in
// classes such as Process, Context or ProcessorScheduler would move fields that are fetched by
// index.
std::vector<ClassDefinition> kernelClasses() {
  using S = ClassShape;
  return {
      defineClass("Object", "nil"),
      defineClass("Behavior", "Object", S::Fixed, {"superclass", "methodDict", "format"}),
      defineClass("ClassDescription", "Behavior", S::Fixed, {"instanceVariables", "organization"}),
      defineClass("Class", "ClassDescription", S::Fixed,
                  {"subclasses", "name", "classPool", "sharedPools", "environment", "category"}),
      defineClass("Metaclass", "ClassDescription", S::Fixed, {"thisClass"}),
      defineClass("UndefinedObject", "Object"),
      defineClass("Boolean", "Object"),
      defineClass("True", "Boolean"),
      defineClass("False", "Boolean"),
      defineClass("Magnitude", "Object"),
      defineClass("Number", "Magnitude"),
      defineClass("Integer", "Number"),
      defineClass("SmallInteger", "Integer"),
      defineClass("LargePositiveInteger", "Integer", S::VariableByte),
      defineClass("LargeNegativeInteger", "LargePositiveInteger"),
      defineClass("Float", "Number", S::VariableWord),
      defineClass("Character", "Magnitude"),
      defineClass("Collection", "Object"),
      defineClass("ArrayedCollection", "Collection"),
      defineClass("Array", "ArrayedCollection", S::Variable),
      defineClass("String", "ArrayedCollection", S::VariableByte),
      defineClass("Symbol", "String", S::VariableByte, {}, {"SymbolTable", "SymbolTally"}),
      defineClass("ByteArray", "ArrayedCollection", S::VariableByte),
      defineClass("Bitmap", "ArrayedCollection", S::VariableWord),
      defineClass("Message", "Object", S::Fixed, {"selector", "args", "lookupClass"}),
      defineClass("Context", "Object", S::Variable, {"sender", "pc", "stackp", "method", "closureOrNil", "receiver"}),
      defineClass("BlockClosure", "Object", S::Variable, {"outerContext", "startpcOrMethod", "numArgs"}),
      defineClass("FullBlockClosure", "BlockClosure", S::Variable, {"receiver"}),
      defineClass("CompiledCode", "ArrayedCollection", S::CompiledMethod),
      defineClass("CompiledMethod", "CompiledCode"),
      defineClass("CompiledBlock", "CompiledCode"),
      defineClass("LookupKey", "Magnitude", S::Fixed, {"key"}),
      defineClass("Association", "LookupKey", S::Fixed, {"value"}),
      defineClass("HashedCollection", "Collection", S::Fixed, {"tally", "array"}),
      defineClass("Dictionary", "HashedCollection"),
      defineClass("SystemDictionary", "Dictionary"),
      defineClass("MethodDictionary", "Object", S::Variable, {"tally", "array"}),
      defineClass("Link", "Object", S::Fixed, {"nextLink"}),
      defineClass("Process", "Link", S::Fixed, {"suspendedContext", "priority", "myList", "name"}),
      defineClass("LinkedList", "Collection", S::Fixed, {"firstLink", "lastLink"}),
      defineClass("Semaphore", "LinkedList", S::Fixed, {"excessSignals"}),
      defineClass("Mutex", "LinkedList", S::Fixed, {"owner"}),
      defineClass("ProcessorScheduler", "Object", S::Fixed, {"quiescentProcessLists", "activeProcess"}),
      defineClass("Point", "Object", S::Fixed, {"x", "y"}),
      defineClass("Tests", "Object", S::Fixed, {}, {"Counter"}),
  };
}

Literal symbolLiteral(const std::string& text) {
  Literal l;
  l.kind = Literal::Kind::Symbol;
  l.text = text;
  return l;
}

// Stores sign and magnitude apart, with the magnitude as bytes, least significant first and
// without leading zeros. For -1073741825 the sign is negative and the bytes are 01 00 00 40. Zero
// leaves the magnitude empty.
Literal integerLiteral(int64_t value) {
  Literal l;
  l.kind = Literal::Kind::Integer;
  l.negative = value < 0;
  // Negating after the cast to unsigned keeps the smallest int64_t defined, where negating the
  // signed value would overflow.
  uint64_t m = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  while (m) {
    l.magnitude.push_back(static_cast<uint8_t>(m));
    m >>= 8;
  }
  return l;
}

// Builds a method that only returns self, around whatever literals the caller supplies. A caller
// that needs other code replaces bytecodes afterwards, as testProgram does for the primitive.
std::shared_ptr<CompiledCode> method(const std::string& className, const std::string& selector,
                                     std::vector<Literal> literals, bool classSide, BytecodeSet set) {
  auto c = std::make_shared<CompiledCode>();
  c->set = set;
  c->className = className;
  c->selector = selector;
  c->classSide = classSide;
  // A keyword selector takes one argument per colon, so "at:put:" gives 2 and "main" gives 0.
  for (char ch : selector) c->numArgs += ch == ':';
  // A selector that does not start with a letter counts as binary and takes one argument, as "+"
  // does. The cast matters because isalpha is undefined for negative char values.
  if (!selector.empty() && !std::isalpha(static_cast<unsigned char>(selector[0]))) c->numArgs = 1;
  // The count includes the arguments, leaving one temporary of the method's own.
  c->numTemps = c->numArgs + 1;
  c->literals = std::move(literals);
  Literal sel;
  sel.kind = Literal::Kind::Selector;
  sel.text = selector;
  Literal cls;
  cls.kind = Literal::Kind::MethodClass;
  // The selector and then the method class must stay the last two literals, so they are appended
  // after the caller's.
  c->literals.push_back(sel);
  c->literals.push_back(cls);
  // "^ self": a plain return in either set.
  c->bytecodes = {set == BytecodeSet::Primary ? uint8_t(120) : uint8_t(88)};
  c->where = {"test.st", 10, 1};
  return c;
}

// Builds the same classes, literals and methods for either set; only the set tag and the bytecodes
// differ. That lets a test run both sets against the same expectations.
TestProgram testProgram(BytecodeSet set) {
  TestProgram t;
  // Besides the class variable Counter, Tests gets an instance variable on its class side.
  t.classes = std::make_unique<ClassModel>(kernelClasses(), std::vector<ClassSideInstVars>{
                                                               {"Tests", {"instances"}, {"test.st", 2, 1}}});
  auto& methods = t.program.methods;
  // Literals of every kind, a block with its outer code, a global and a class variable.
  Literal f;
  f.kind = Literal::Kind::Float;
  f.number = 0.1;
  Literal s;
  s.kind = Literal::Kind::String;
  s.text = "hello";
  Literal ch;
  ch.kind = Literal::Kind::Character;
  ch.value = 'a';
  Literal arr;
  arr.kind = Literal::Kind::Array;
  arr.elements = {integerLiteral(1), symbolLiteral("two"), s};
  Literal bytes;
  bytes.kind = Literal::Kind::ByteArray;
  bytes.bytes = {1, 2, 255};
  Literal global;
  global.kind = Literal::Kind::Variable;
  global.text = "Smalltalk";
  Literal classVar;
  classVar.kind = Literal::Kind::Variable;
  // A class variable names its owning class, and Counter must be one that kernelClasses declares
  // for Tests. The global above leaves owner unset.
  classVar.text = "Counter";
  classVar.owner = "Tests";
  auto block = std::make_shared<CompiledCode>();
  block->isBlock = true;
  block->set = set;
  block->numArgs = 1;
  block->numTemps = 1;
  Literal outer;
  outer.kind = Literal::Kind::OuterCode;
  // The outer-code marker comes last in a block, where a method has its selector and class. It
  // carries only its kind, with no reference to the enclosing method.
  block->literals = {symbolLiteral("inBlock"), outer};
  block->bytecodes = {set == BytecodeSet::Primary ? uint8_t(125) : uint8_t(94)};
  Literal blockLit;
  blockLit.kind = Literal::Kind::Block;
  blockLit.block = block;
  // The first two integers lie just outside the 31-bit small integer range of a 32-bit image,
  // -1073741824 to 1073741823, one at each end. 2^40 needs six magnitude bytes, and -5 fits as a
  // small integer.
  methods.push_back(method("Tests", "literals",
                           {integerLiteral(1 << 30), integerLiteral(-(int64_t(1) << 30) - 1),
                            integerLiteral(int64_t(1) << 40), integerLiteral(-5), f, s, ch, arr, bytes, global,
                            classVar, blockLit},
                           false, set));
  methods.push_back(method("Tests", "main", {}, true, set));
  // Enough selectors on one class for its dictionary to be searched by hash.
  for (int i = 0; i < 40; ++i) methods.push_back(method("Object", "selector" + std::to_string(i), {}, false, set));
  methods.push_back(method("ProcessorScheduler", "idleProcess", {}, false, set));
  auto prim = method("SmallInteger", "+", {}, false, set);
  prim->primitive = 1;
  // The bytes 1, 0 after the first hold the primitive number, low byte first, and must agree with
  // prim->primitive. The last byte is the same return that method() emits.
  prim->bytecodes = {set == BytecodeSet::Primary ? uint8_t(139) : uint8_t(248), 1, 0,
                     set == BytecodeSet::Primary ? uint8_t(120) : uint8_t(88)};
  methods.push_back(prim);
  // The boot method is held apart from the methods list, so code that walks the list does not meet
  // it.
  t.program.boot = method("UndefinedObject", "bootImage", {}, false, set);
  // A plain pointer to the model that t.classes owns. Moving the TestProgram keeps it valid, since
  // the model itself stays in place on the heap, but the program must not be used after its
  // TestProgram is gone.
  t.program.classes = t.classes.get();
  return t;
}

}  // namespace imgbuild::testing
