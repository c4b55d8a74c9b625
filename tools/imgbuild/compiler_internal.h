// Shared between the compiler's front end (scope and closure analysis, code
// generation) and its two encoders: the variable model, the instruction list
// the front end emits, and the per-set encoding interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "imgbuild/ast.h"
#include "imgbuild/compiler.h"
#include "imgbuild/source_text.h"

namespace imgbuild {

// ---- Variables and scopes ------------------------------------------------------

enum class VarKind {
  Self, Super, True, False, Nil, ThisContext,  // pseudo-variables
  InstVar,      // slot = instance variable index
  ClassVar,     // owner = declaring class
  Global,
  Arg,          // method or block argument (read-only)
  Temp,         // declared temporary, or an inlined block's argument
  ErrorTemp,    // the primitive error temporary: always the method's last slot
  Hidden,       // loop limit or counter of an inlined loop
  Vector,       // a temp vector holding the remote temporaries of one scope
};

// A scope is a method, a real block (its own frame), or an inlined block
// (its variables live in the frame of the nearest real scope).
struct Scope;

struct Var {
  std::string name;
  VarKind kind = VarKind::Temp;
  Scope* decl = nullptr;
  std::string owner;         // ClassVar
  int slot = -1;             // InstVar index, or frame slot in decl->real
  // Closure analysis.
  std::vector<int> writes;   // evaluation-order numbers of writes in decl's frame
  std::vector<int> captures; // numbers of the block creations that capture it
  bool writtenInBlock = false;
  bool readOnly = false;     // an inlined block's argument
  Var* sharesSlotOf = nullptr;  // to:do: index that is the counter itself
  bool remote = false;       // lives in a temp vector
  Var* vector = nullptr;     // that vector
  int vectorIndex = -1;
  std::vector<Var*> members; // Vector: the remote temporaries it holds
  bool isFrameVar() const {
    return kind == VarKind::Arg || kind == VarKind::Temp || kind == VarKind::ErrorTemp ||
           kind == VarKind::Hidden || kind == VarKind::Vector;
  }
};

struct Scope {
  Scope* parent = nullptr;
  Scope* real = nullptr;           // itself for a method or real block
  ast::BlockNode* node = nullptr;
  bool isMethod = false;
  bool inlined = false;
  bool inLoop = false;             // an inlined block that may run more than once per frame
  int startSeq = 0, endSeq = 0;
  std::unordered_map<std::string, Var*> names;
  std::vector<Var*> declared;      // frame variables declared here, in order
  std::vector<Var*> resetOnEntry;  // inlined in a loop: temporaries made nil at each entry
  Var* ownVector = nullptr;        // created on entry to this scope
  // Real scopes only.
  int numArgs = 0;
  std::vector<Var*> copied;        // copied values, in slot order after the arguments
  std::vector<Var*> locals;        // frame slots after arguments and copied values
  int numSlots = 0;
};

struct Analysis {
  std::vector<std::unique_ptr<Scope>> scopes;  // in pre-order
  std::vector<std::unique_ptr<Var>> vars;
  Scope* method = nullptr;
  Var* errorTemp = nullptr;
};

// Resolves every name, decides inlining, and performs the closure analysis:
// which temporaries are copied into blocks and which live in temp vectors,
// and the frame slot of every variable.
void analyzeMethod(ast::MethodNode& method, const CompileScope& scope, const SourceText& src,
                   Analysis& out);

// Frame slot of `v` as seen from the real scope `from` (its own slot, or the
// slot of the copied value that brings it there).
int slotIn(const Scope* from, const Var* v);

// ---- Instructions ------------------------------------------------------------

enum class Op : uint8_t {
  PushRecvVar, PushTemp, PushLit, PushLitVar,            // a = index
  PushSelf, PushTrue, PushFalse, PushNil, PushContext,
  PushInt, PushChar,                                     // a = value (the set inlines it)
  StoreRecvVar, StoreTemp, StoreLitVar,                  // a = index; no pop
  PopRecvVar, PopTemp, PopLitVar,                        // a = index
  PushRemote, StoreRemote, PopRemote,                    // a = index in vector, b = vector's temp
  Send, SuperSend, DirectedSuperSend,                    // a = selector literal, b = arguments
  SpecialSend,                                           // a = special selector index
  Pop, Dup,
  ReturnTop, ReturnSelf, ReturnTrue, ReturnFalse, ReturnNil,
  BlockReturnTop, BlockReturnNil,
  Jump, JumpTrue, JumpFalse,                             // label = target
  Label,                                                 // label = its number
  PushArray, PopIntoArray,                               // a = size
  PushClosure,      // a = copied, b = arguments, label = end of the inline body
  PushFullClosure,  // a = block literal, b = copied
  CallPrimitive,    // a = primitive number
};

struct Instr {
  Op op = Op::Pop;
  int a = 0, b = 0;
  int label = -1;
  size_t pos = 0;  // source offset, for errors
};

// Encodes one instruction. `distance` is, for jumps, the target's offset
// minus the offset after the instruction and, for PushClosure, the body
// size. The encoding must be at least `minSize` bytes (jumps only; it keeps
// the layout's sizes from shrinking). Answers nullptr or why it cannot.
using EncodeFn = const char* (*)(const Instr& in, int distance, size_t minSize,
                                 std::vector<uint8_t>& out);

struct SetTraits {
  BytecodeSet set;
  EncodeFn encode;
  bool (*inlineInt)(int64_t value);      // pushed without a literal
  bool (*inlineChar)(int64_t codePoint);
  bool fullBlocks;                       // blocks are CompiledBlocks
};

extern const SetTraits kPrimaryTraits;
// The value extension B accumulates from one more prefix byte (alternate set);
// extension A is plain unsigned, a * 256 + byte.
int64_t extendB(int64_t b, int byte);
extern const SetTraits kAlternateTraits;

// Encodes an instruction list, choosing jump widths; throws SourceError.
std::vector<uint8_t> layOut(const std::vector<Instr>& code, const SetTraits& traits,
                            const SourceText& src);

// Frame-size limits of a context: 16 slots for temporaries and stack in a
// small one, 56 in a large one.
constexpr int kSmallFrameSlots = 16;
constexpr int kLargeFrameSlots = 56;

int specialSelectorIndex(const std::string& selector, int numArgs);  // -1 if none

bool literalsEqual(const Literal& a, const Literal& b);

}  // namespace imgbuild
