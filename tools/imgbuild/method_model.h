// The image builder's model of source declarations and compiled code: what the
// reader and compiler produce and the image writer lays out as objects.
// This header is the contract between the two halves; keep it small.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace imgbuild {

enum class BytecodeSet { Primary, Alternate };

struct SourceLocation {
  std::string file;
  int line = 1;    // 1-based
  int column = 1;  // 1-based
};

// Every bad-input error carries where it happened; what() is
// "file:line:column: message".
class SourceError : public std::runtime_error {
 public:
  SourceError(SourceLocation where, const std::string& message)
      : std::runtime_error(where.file + ":" + std::to_string(where.line) + ":" +
                           std::to_string(where.column) + ": " + message),
        location(std::move(where)) {}
  SourceLocation location;
};

// ---- Declarations read from a chunk file ------------------------------------

enum class ClassShape {
  Fixed,          // subclass:
  Variable,       // variableSubclass:        (indexable pointers)
  VariableByte,   // variableByteSubclass:
  VariableWord,   // variableWordSubclass:
  Weak,           // weakSubclass:
  Ephemeron,      // ephemeronSubclass:
  CompiledMethod, // compiledMethodSubclass:  (bytes with a literal frame)
};

struct ClassDefinition {
  std::string name;
  std::string superclass;  // "nil" for a root class
  ClassShape shape = ClassShape::Fixed;
  std::vector<std::string> instVarNames;   // this class's own, in order
  std::vector<std::string> classVarNames;
  std::string package;
  SourceLocation where;
};

struct ClassSideInstVars {  // "Point class instanceVariableNames: 'a b'"
  std::string className;
  std::vector<std::string> instVarNames;
  SourceLocation where;
};

struct MethodChunk {
  std::string className;
  bool classSide = false;
  std::string category;
  std::string source;      // the method's text, chunk escapes ("!!") undone
  SourceLocation where;    // position of the first character of source
  std::vector<size_t> escapedBangs;  // offsets in source of each '!' written "!!"
};

// ---- Compiled code ------------------------------------------------------------

struct CompiledCode;

// One literal of a literal frame, or one element of a literal array.
struct Literal {
  enum class Kind {
    Nil, True, False,
    Integer,        // any size: small ones become SmallIntegers, others Large*Integers
    Float,
    Character,      // value = code point
    String, Symbol,
    Array,          // elements
    ByteArray,      // bytes
    Variable,       // binding of a global (owner empty) or of a class variable of `owner`
    MethodClass,    // the method-class association (last literal of a method)
    Selector,       // the method's own selector (penultimate literal of a method)
    Block,          // a CompiledBlock (full block closures)
    OuterCode,      // a CompiledBlock's last literal: the code it is nested in
  };
  Kind kind = Kind::Nil;
  // Integer: sign and magnitude, magnitude least significant byte first (no
  // trailing zero bytes; zero is an empty magnitude).
  bool negative = false;
  std::vector<uint8_t> magnitude;
  int64_t value = 0;                  // Character code point
  double number = 0.0;                // Float
  std::string text;                   // String, Symbol, Variable name
  std::string owner;                  // Variable: class that declares it, or empty for a global
  std::vector<Literal> elements;      // Array
  std::vector<uint8_t> bytes;         // ByteArray
  std::shared_ptr<CompiledCode> block;  // Block
};

// A compiled method or compiled block, ready to become an object.
// `literals` is the whole literal frame in slot order (slots 1..L); the header
// the writer forms from the fields below, and the bytecodes follow the frame.
struct CompiledCode {
  bool isBlock = false;
  BytecodeSet set = BytecodeSet::Primary;
  int numArgs = 0;
  int numTemps = 0;        // arguments included
  bool largeFrame = false;
  int primitive = 0;       // 0 for none; also encoded as the leading callPrimitive
  std::vector<Literal> literals;
  std::vector<uint8_t> bytecodes;
  std::string selector;    // methods only
  std::string className;   // the class the method is installed in
  bool classSide = false;
  SourceLocation where;
};

}  // namespace imgbuild
