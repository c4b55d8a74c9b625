// The syntax tree of a method or of a declaration expression, as the parser
// builds it. The compiler's analysis annotates it in place.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imgbuild/method_model.h"

namespace imgbuild {

struct Scope;  // compiler analysis
struct Var;

namespace ast {

struct Expr;
struct BlockNode;
using ExprPtr = std::unique_ptr<Expr>;

struct Name {
  std::string name;
  size_t pos = 0;
};

struct Statement {
  bool isReturn = false;
  size_t pos = 0;  // of the '^' or the expression
  ExprPtr expr;
};

enum class ExprKind {
  Literal,          // literal
  Variable,         // name (also self, super, true, false, nil, thisContext)
  Assign,           // name := value
  Send,             // receiver selector args
  Cascade,          // receiver, then parts: Sends whose innermost receiver is CascadeReceiver
  CascadeReceiver,  // stands for the cascade's receiver inside a part
  Block,            // block
  Brace,            // { args }
};

// How the analysis decided a send compiles.
enum class Inline {
  None,
  IfTrue, IfFalse, IfTrueIfFalse, IfFalseIfTrue,
  And, Or,
  IfNil, IfNotNil, IfNilIfNotNil, IfNotNilIfNil,
  WhileTrue, WhileFalse, WhileTrueUnary, WhileFalseUnary,
  ToDo, ToByDo, TimesRepeat,
};

struct BlockNode {
  size_t pos = 0;     // the '['
  size_t endPos = 0;  // the ']'
  std::vector<Name> args;
  std::vector<Name> temps;
  std::vector<Statement> statements;
  Scope* scope = nullptr;  // set by the analysis
};

struct Expr {
  ExprKind kind = ExprKind::Literal;
  size_t pos = 0;
  int depth = 1;                      // of the tree below, this node included
  Literal literal;                    // Literal
  Name name;                          // Variable; Assign target
  ExprPtr value;                      // Assign
  ExprPtr receiver;                   // Send, Cascade
  std::string selector;               // Send
  size_t selectorPos = 0;             // Send
  std::vector<ExprPtr> args;          // Send arguments, Brace elements, Cascade parts
  std::unique_ptr<BlockNode> block;   // Block
  // Set by the analysis.
  Var* var = nullptr;                 // Variable, Assign: the binding
  Var* loopVar = nullptr;             // to:do:, timesRepeat: the hidden counter
  Var* indexVar = nullptr;            // to:do: the block's argument
  Var* limitVar = nullptr;            // their hidden limit, when not a literal
  Inline inlined = Inline::None;      // Send
  int seq = 0;                        // evaluation-order number
};

struct Primitive {
  int number = 0;               // 117 for a named primitive
  bool named = false;
  std::string name, module;     // named: function and module ("" for none)
  bool hasErrorTemp = false;
  Name errorTemp;
  size_t pos = 0;
};

struct MethodNode {
  std::string selector;
  size_t selectorPos = 0;
  std::vector<Name> args;
  std::unique_ptr<BlockNode> body;  // the method's temporaries and statements
  Primitive primitive;
};

}  // namespace ast
}  // namespace imgbuild
