// Code generation: the analysed syntax tree to instruction lists and literal
// frames, shared by both bytecode sets. Primary-set blocks are emitted inline
// in their method; alternate-set blocks become CompiledBlocks of their own.
#include <algorithm>
#include <cstring>

#include "imgbuild/code_generator.h"
#include "imgbuild/number_literal.h"

namespace imgbuild {
namespace {

using ast::Expr;
using ast::ExprKind;
using ast::Inline;

// Walks an analysed method tree and emits instructions while tracking the stack depth, then has
// them laid out as bytes. Each construct is generated either for its value, which leaves one item
// on the stack, or for its effect, which leaves none. Slots, temp vectors and inlining choices
// come from the analysis and are only read here. The current unit, frame and real scope are
// switched when a real block begins and must be switched back when it ends. Encoding runs after a
// unit's instructions are complete, since jumps need all their labels.
constexpr int kSpecialPlus = 0, kSpecialLessEqual = 4, kSpecialGreaterEqual = 5,
              kSpecialIdentical = 22;

// Operand stack use of one activation, temporaries not counted. The peak is what finish adds to
// the slot count to size the frame.
struct Frame {
  int depth = 0;
  int maxDepth = 0;
};

// One code object under construction.
struct Unit {
  std::vector<Instr> code;
  std::vector<Literal> literals;
  // Label numbers are unique within a unit, and layOut resolves them per instruction list; inline
  // block bodies share the unit of their method and so its numbering.
  int labels = 0;
  int frameNeed = 0;  // largest temporaries + stack of the frames its code runs in
};

bool endsWithReturn(const ast::BlockNode* b) {
  return !b->statements.empty() && b->statements.back().isReturn;
}

class CodeGen {
 public:
  CodeGen(const SetTraits& t, const SourceText& src, const MethodChunk& chunk, Analysis& a)
      : t_(t), src_(src), chunk_(chunk), a_(a) {}

  std::shared_ptr<CompiledCode> method(ast::MethodNode& m) {
    Unit unit;
    Frame frame;
    u_ = &unit;
    f_ = &frame;
    real_ = a_.method;
    auto code = std::make_shared<CompiledCode>();
    code->selector = m.selector;
    code->primitive = m.primitive.number;
    if (m.primitive.named) {
      Literal spec;
      spec.kind = Literal::Kind::Array;
      Literal module;
      if (!m.primitive.module.empty()) {
        module.kind = Literal::Kind::Symbol;
        module.text = m.primitive.module;
      }
      Literal name;
      name.kind = Literal::Kind::Symbol;
      name.text = m.primitive.name;
      spec.elements = {module, name, integerLiteral(0), integerLiteral(0)};
      // The unit has no literals yet, so this array gets index 0 in the literal frame.
      literal(spec);
    }
    if (code->primitive) {
      emit(Op::CallPrimitive, code->primitive, 0, m.primitive.pos);
      // The store comes directly after the primitive call, at a point where the temp vector does
      // not exist yet. A remote error variable is therefore kept in its plain slot first and moved
      // into the vector once ownVector has created it.
      if (a_.errorTemp) emit(Op::StoreTemp, a_.errorTemp->slot, 0, m.primitive.pos);
    }
    ownVector(a_.method);
    if (a_.errorTemp && a_.errorTemp->remote) {
      emit(Op::PushTemp, a_.errorTemp->slot);
      emit(Op::PopRemote, a_.errorTemp->vectorIndex, a_.errorTemp->vector->slot);
    }
    ast::BlockNode* body = m.body.get();
    for (auto& st : body->statements) statement(st, false);
    if (!endsWithReturn(body)) emit(Op::ReturnSelf, 0, 0, body->endPos);

    Literal sel;
    sel.kind = Literal::Kind::Selector;
    sel.text = m.selector;
    Literal cls;
    cls.kind = Literal::Kind::MethodClass;
    cls.text = chunk_.className;
    // finish assigns the unit's literals to the code object, so the selector and class must be
    // appended after it. They bypass literal(), which keeps them the last two entries even when an
    // equal literal is already in the frame.
    finish(*code, unit, frame, a_.method, m.selectorPos);
    code->literals.push_back(sel);
    code->literals.push_back(cls);
    checkLiteralCount(*code, m.selectorPos);
    return code;
  }

 private:
  // ---- emission --------------------------------------------------------

  void emit(Op op, int a = 0, int b = 0, size_t pos = 0, int label = -1) {
    Instr in;
    in.op = op;
    in.a = a;
    in.b = b;
    in.pos = pos;
    in.label = label;
    u_->code.push_back(in);
    // The depth follows emission order, not control flow, so after an unconditional jump or a
    // return it means nothing until bind resets it.
    f_->depth += stackEffect(in);
    f_->maxDepth = std::max(f_->maxDepth, f_->depth);
  }

  // The net change when the instruction falls through. A send takes its receiver and arguments and
  // leaves one result, so two arguments give -2; a directed super send also takes the class on
  // top. A closure takes its copied values, so three of them give 1 - 3 = -2; PushClosure carries
  // that count in a, PushFullClosure in b. Returns and unconditional jumps count as 0.
  static int stackEffect(const Instr& in) {
    switch (in.op) {
      case Op::PushRecvVar: case Op::PushTemp: case Op::PushLit: case Op::PushLitVar:
      case Op::PushSelf: case Op::PushTrue: case Op::PushFalse: case Op::PushNil:
      case Op::PushContext: case Op::PushInt: case Op::PushChar: case Op::PushRemote:
      case Op::Dup: case Op::PushArray:
        return 1;
      case Op::PopRecvVar: case Op::PopTemp: case Op::PopLitVar: case Op::PopRemote:
      case Op::Pop: case Op::JumpTrue: case Op::JumpFalse:
        return -1;
      case Op::Send: case Op::SuperSend:
        return -in.b;
      case Op::DirectedSuperSend:
        return -in.b - 1;
      case Op::SpecialSend:
        return -kSpecialSelectors[in.a].numArgs;
      case Op::PopIntoArray:
        return 1 - in.a;
      case Op::PushClosure:
        return 1 - in.a;
      case Op::PushFullClosure:
        return 1 - in.b;
      default:
        return 0;
    }
  }

  int newLabel() { return u_->labels++; }
  // The caller states the depth that holds on arrival at the label, because the code just before
  // it may have ended in a jump or return. For two arms yielding a value, the first leaves d0 + 1,
  // yet the second starts at d0.
  void bind(int label, int depth) {
    emit(Op::Label, 0, 0, 0, label);
    f_->depth = depth;
  }
  void jump(Op op, int label, size_t pos) { emit(op, 0, 0, pos, label); }

  int literal(const Literal& l) {
    auto& lits = u_->literals;
    if (l.kind != Literal::Kind::Block)
      for (size_t i = 0; i < lits.size(); ++i)
        if (literalsEqual(lits[i], l)) return int(i);
    lits.push_back(l);
    return int(lits.size() - 1);
  }

  int symbolLiteral(const std::string& s) {
    Literal l;
    l.kind = Literal::Kind::Symbol;
    l.text = s;
    return literal(l);
  }

  // ---- variables -------------------------------------------------------

  int bindingLiteral(const Var* v) {
    Literal l;
    l.kind = Literal::Kind::Variable;
    l.text = v->name;
    // The owner keeps a class variable apart from a global of the same name, as literalsEqual
    // compares both fields.
    if (v->kind == VarKind::ClassVar) l.owner = v->owner;
    return literal(l);
  }

  // Super pushes the same object as self; the difference is made in send. A remote temporary is
  // reached through its vector, whose slot is looked up for the real scope being generated, since
  // a block sees it in its own frame.
  void push(const Var* v, size_t pos) {
    switch (v->kind) {
      case VarKind::Self: case VarKind::Super: return emit(Op::PushSelf, 0, 0, pos);
      case VarKind::True: return emit(Op::PushTrue, 0, 0, pos);
      case VarKind::False: return emit(Op::PushFalse, 0, 0, pos);
      case VarKind::Nil: return emit(Op::PushNil, 0, 0, pos);
      case VarKind::ThisContext: return emit(Op::PushContext, 0, 0, pos);
      case VarKind::InstVar: return emit(Op::PushRecvVar, v->slot, 0, pos);
      case VarKind::ClassVar: case VarKind::Global:
        return emit(Op::PushLitVar, bindingLiteral(v), 0, pos);
      default:
        if (v->remote) return emit(Op::PushRemote, v->vectorIndex, slotIn(real_, v->vector), pos);
        return emit(Op::PushTemp, slotIn(real_, v), 0, pos);
    }
  }

  // Without pop the value stays on the stack for an enclosing expression. Only assignable kinds
  // belong here, as the default case treats whatever is left as a temporary.
  void store(const Var* v, bool pop, size_t pos) {
    switch (v->kind) {
      case VarKind::InstVar:
        return emit(pop ? Op::PopRecvVar : Op::StoreRecvVar, v->slot, 0, pos);
      case VarKind::ClassVar: case VarKind::Global:
        return emit(pop ? Op::PopLitVar : Op::StoreLitVar, bindingLiteral(v), 0, pos);
      default:
        if (v->remote)
          return emit(pop ? Op::PopRemote : Op::StoreRemote, v->vectorIndex,
                      slotIn(real_, v->vector), pos);
        return emit(pop ? Op::PopTemp : Op::StoreTemp, slotIn(real_, v), 0, pos);
    }
  }

  // Creates the temp vector a scope owns, on entry to it.
  void ownVector(const Scope* s) {
    if (!s->ownVector) return;
    emit(Op::PushArray, int(s->ownVector->members.size()));
    emit(Op::PopTemp, slotIn(real_, s->ownVector));
  }

  // ---- statements and expressions -----------------------------------------

  void statement(ast::Statement& st, bool value) {
    if (st.isReturn) return returnOf(st.expr.get(), st.pos);
    if (value) this->value(st.expr.get());
    else effect(st.expr.get());
  }

  void returnOf(Expr* e, size_t pos) {
    if (e->kind == ExprKind::Variable) {
      switch (e->var->kind) {
        case VarKind::Self: case VarKind::Super: return emit(Op::ReturnSelf, 0, 0, pos);
        case VarKind::True: return emit(Op::ReturnTrue, 0, 0, pos);
        case VarKind::False: return emit(Op::ReturnFalse, 0, 0, pos);
        case VarKind::Nil: return emit(Op::ReturnNil, 0, 0, pos);
        default: break;
      }
    }
    value(e);
    emit(Op::ReturnTop, 0, 0, pos);
  }

  void pushLiteral(const Literal& l, size_t pos) {
    int64_t v;
    if (l.kind == Literal::Kind::Integer && integerValue(l, v) && t_.inlineInt(v))
      return emit(Op::PushInt, int(v), 0, pos);
    if (l.kind == Literal::Kind::Character && t_.inlineChar(l.value))
      return emit(Op::PushChar, int(l.value), 0, pos);
    emit(Op::PushLit, literal(l), 0, pos);
  }

  void effect(Expr* e) {
    switch (e->kind) {
      case ExprKind::Literal:
      case ExprKind::Variable:
      case ExprKind::Block:
        return;  // nothing to do for a value nobody uses
      case ExprKind::Assign:
        value(e->value.get());
        return store(e->var, true, e->pos);
      case ExprKind::Send:
        if (e->inlined != Inline::None) return inlined(e, false);
        break;
      default:
        break;
    }
    value(e);
    emit(Op::Pop);
  }

  void value(Expr* e) {
    switch (e->kind) {
      case ExprKind::Literal:
        return pushLiteral(e->literal, e->pos);
      case ExprKind::Variable:
        return push(e->var, e->pos);
      case ExprKind::Assign:
        value(e->value.get());
        return store(e->var, false, e->pos);
      case ExprKind::CascadeReceiver:
        return;  // already on the stack
      case ExprKind::Send:
        return send(e);
      case ExprKind::Cascade: {
        // The receiver is evaluated once and duplicated for all parts but the last. For `x foo;
        // bar` the code is push x, dup, send foo, pop, send bar, which leaves the result of bar.
        // The super flag is set again for each part and then restored, so that nested cascades do
        // not disturb each other.
        bool outer = cascadeSuper_;
        bool isSuper = e->receiver->kind == ExprKind::Variable &&
                       e->receiver->var->kind == VarKind::Super;
        value(e->receiver.get());
        for (size_t i = 0; i < e->args.size(); ++i) {
          bool last = i + 1 == e->args.size();
          if (!last) emit(Op::Dup);
          cascadeSuper_ = isSuper;
          value(e->args[i].get());
          cascadeSuper_ = outer;
          if (!last) emit(Op::Pop);
        }
        return;
      }
      case ExprKind::Brace: {
        for (auto& el : e->args) value(el.get());
        if (e->args.empty()) return emit(Op::PushArray, 0, 0, e->pos);
        return emit(Op::PopIntoArray, int(e->args.size()), 0, e->pos);
      }
      case ExprKind::Block:
        return closure(e->block.get());
    }
  }

  void send(Expr* e) {
    if (e->inlined != Inline::None) return inlined(e, true);
    bool isSuper;
    if (e->receiver->kind == ExprKind::CascadeReceiver) {
      isSuper = cascadeSuper_;
    } else {
      isSuper = e->receiver->kind == ExprKind::Variable && e->receiver->var->kind == VarKind::Super;
      value(e->receiver.get());  // may lead down to the cascade's receiver
    }
    bool outer = cascadeSuper_;
    // Arguments are not part of the enclosing cascade's receiver chain, so the flag is cleared
    // while they are generated and restored afterwards.
    cascadeSuper_ = false;
    for (auto& arg : e->args) value(arg.get());
    cascadeSuper_ = outer;
    int n = int(e->args.size());
    if (isSuper) {
      if (real_ != a_.method && t_.fullBlocks) {
        // A CompiledBlock's last literal is its outer code, not the method
        // class, so a super send inside one names the class explicitly.
        Literal cls;
        cls.kind = Literal::Kind::MethodClass;
        cls.text = chunk_.className;
        emit(Op::PushLitVar, literal(cls), 0, e->selectorPos);
        return emit(Op::DirectedSuperSend, symbolLiteral(e->selector), n, e->selectorPos);
      }
      return emit(Op::SuperSend, symbolLiteral(e->selector), n, e->selectorPos);
    }
    int special = specialSelectorIndex(e->selector, n);
    if (special >= 0) return emit(Op::SpecialSend, special, 0, e->selectorPos);
    emit(Op::Send, symbolLiteral(e->selector), n, e->selectorPos);
  }

  // ---- inlined blocks and control structures ------------------------------

  // Entry into an inlined block: fresh temporaries when it may run again.
  void enter(const ast::BlockNode* b) {
    const Scope* s = b->scope;
    ownVector(s);
    // A loop body's code runs many times in one frame, so without the reset a later pass would see
    // the values of the pass before. The new vector likewise gives each pass its own remote
    // variables, which keeps closures from different passes apart.
    for (const Var* v : s->resetOnEntry) {
      if (v->remote) continue;  // the fresh vector holds it
      emit(Op::PushNil);
      store(v, true, b->pos);
    }
  }

  void blockValue(ast::BlockNode* b, bool entered = false) {
    if (!entered) enter(b);
    // An empty block answers nil. Otherwise just the last statement leaves a value; when it is a
    // return, control does not come back and nothing needs to be left.
    if (b->statements.empty()) return emit(Op::PushNil, 0, 0, b->pos);
    for (size_t i = 0; i < b->statements.size(); ++i)
      statement(b->statements[i], i + 1 == b->statements.size());
  }

  void blockEffect(ast::BlockNode* b, bool entered = false) {
    if (!entered) enter(b);
    for (auto& st : b->statements) statement(st, false);
  }

  void blockCode(ast::BlockNode* b, bool value, bool entered = false) {
    if (value) blockValue(b, entered);
    else blockEffect(b, entered);
  }

  void inlined(Expr* e, bool value) {
    size_t pos = e->selectorPos;
    auto blk = [&](size_t i) { return e->args[i]->block.get(); };
    // The depth before the receiver is pushed. Each case must end at d0 plus one when a value is
    // wanted and at d0 otherwise; the bool value is added as 0 or 1.
    int d0 = f_->depth;
    switch (e->inlined) {
      case Inline::IfTrue:
      case Inline::IfFalse:
      case Inline::IfTrueIfFalse:
      case Inline::IfFalseIfTrue: {
        ast::BlockNode* yes = nullptr;
        ast::BlockNode* no = nullptr;
        if (e->inlined == Inline::IfTrue) yes = blk(0);
        if (e->inlined == Inline::IfFalse) no = blk(0);
        if (e->inlined == Inline::IfTrueIfFalse) yes = blk(0), no = blk(1);
        if (e->inlined == Inline::IfFalseIfTrue) no = blk(0), yes = blk(1);
        this->value(e->receiver.get());
        if (yes && no) {
          int other = newLabel(), end = newLabel();
          jump(Op::JumpFalse, other, pos);
          blockCode(yes, value);
          if (!endsWithReturn(yes)) jump(Op::Jump, end, pos);
          bind(other, d0);
          blockCode(no, value);
          bind(end, d0 + value);
          return;
        }
        ast::BlockNode* arm = yes ? yes : no;
        Op skip = yes ? Op::JumpFalse : Op::JumpTrue;
        if (!value) {
          int end = newLabel();
          jump(skip, end, pos);
          blockEffect(arm);
          bind(end, d0);
          return;
        }
        int other = newLabel(), end = newLabel();
        jump(skip, other, pos);
        blockValue(arm);
        if (!endsWithReturn(arm)) jump(Op::Jump, end, pos);
        bind(other, d0);
        emit(Op::PushNil);
        bind(end, d0 + 1);
        return;
      }
      case Inline::And:
      case Inline::Or: {
        bool isAnd = e->inlined == Inline::And;
        this->value(e->receiver.get());
        int shortcut = newLabel(), end = newLabel();
        jump(isAnd ? Op::JumpFalse : Op::JumpTrue, shortcut, pos);
        blockValue(blk(0));
        if (!endsWithReturn(blk(0))) jump(Op::Jump, end, pos);
        bind(shortcut, d0);
        // The jump has taken the receiver off the stack, so the short-circuit result is pushed
        // anew. Even for effect, both paths leave a value, and one Pop after the join removes it.
        emit(isAnd ? Op::PushFalse : Op::PushTrue);
        bind(end, d0 + 1);
        if (!value) emit(Op::Pop);
        return;
      }
      case Inline::IfNil: {
        this->value(e->receiver.get());
        int end = newLabel();
        // The comparison uses up one copy of the receiver. The other is the result when the
        // receiver is not nil, and is popped before the block supplies its own.
        if (value) emit(Op::Dup);
        emit(Op::PushNil);
        emit(Op::SpecialSend, kSpecialIdentical, 0, pos);
        jump(Op::JumpFalse, end, pos);
        if (value) emit(Op::Pop);
        blockCode(blk(0), value);
        bind(end, d0 + value);
        return;
      }
      case Inline::IfNotNil: {
        ast::BlockNode* b = blk(0);
        this->value(e->receiver.get());
        bool hasArg = !b->args.empty();
        if (hasArg) {
          // enter has to come before the store, since it may create the vector that holds the
          // argument or reset variables. The store keeps the receiver on the stack for the nil
          // test, and passing hasArg on stops blockCode from entering again and losing the
          // argument.
          enter(b);
          store(b->scope->names.at(b->args[0].name), false, b->args[0].pos);
        }
        int end = newLabel();
        if (value) emit(Op::Dup);
        emit(Op::PushNil);
        emit(Op::SpecialSend, kSpecialIdentical, 0, pos);
        jump(Op::JumpTrue, end, pos);
        if (value) emit(Op::Pop);
        blockCode(b, value, hasArg);
        bind(end, d0 + value);
        return;
      }
      case Inline::IfNilIfNotNil:
      case Inline::IfNotNilIfNil: {
        bool nilFirst = e->inlined == Inline::IfNilIfNotNil;
        ast::BlockNode* nilArm = blk(nilFirst ? 0 : 1);
        ast::BlockNode* notNilArm = blk(nilFirst ? 1 : 0);
        this->value(e->receiver.get());
        bool hasArg = !notNilArm->args.empty();
        if (hasArg) {
          enter(notNilArm);
          store(notNilArm->scope->names.at(notNilArm->args[0].name), false,
                notNilArm->args[0].pos);
        }
        int other = newLabel(), end = newLabel();
        // No copy is kept here, unlike with a single arm: either arm supplies the whole result, so
        // the test may consume the receiver.
        emit(Op::PushNil);
        emit(Op::SpecialSend, kSpecialIdentical, 0, pos);
        jump(Op::JumpFalse, other, pos);
        blockCode(nilArm, value);
        if (!endsWithReturn(nilArm)) jump(Op::Jump, end, pos);
        bind(other, d0);
        blockCode(notNilArm, value, hasArg);
        bind(end, d0 + value);
        return;
      }
      case Inline::WhileTrue:
      case Inline::WhileFalse:
      case Inline::WhileTrueUnary:
      case Inline::WhileFalseUnary: {
        bool whileTrue = e->inlined == Inline::WhileTrue || e->inlined == Inline::WhileTrueUnary;
        int loop = newLabel(), end = newLabel();
        bind(loop, d0);
        // The condition block is generated inside the loop, after the label, and so is entered
        // afresh on each pass. The unary forms do their work in it and have no body.
        blockValue(e->receiver->block.get());
        jump(whileTrue ? Op::JumpFalse : Op::JumpTrue, end, pos);
        if (!e->args.empty()) blockEffect(blk(0));
        jump(Op::Jump, loop, pos);
        bind(end, d0);
        if (value) emit(Op::PushNil);
        return;
      }
      case Inline::ToDo:
      case Inline::ToByDo: {
        const Expr* stop = e->args[0].get();
        const Literal* step = e->inlined == Inline::ToByDo ? &e->args[1]->literal : nullptr;
        // The step is a literal, so the direction is known now and one comparison is enough. For
        // `10 to: 1 by: -3` the loop tests counter >= 1 and runs with 10, 7, 4 and 1.
        bool down = step && (step->kind == Literal::Kind::Float ? step->number < 0 : step->negative);
        this->value(e->receiver.get());
        store(e->loopVar, true, pos);
        if (e->limitVar) {
          this->value(e->args[0].get());
          store(e->limitVar, true, pos);
        }
        int loop = newLabel(), end = newLabel();
        bind(loop, d0);
        push(e->loopVar, pos);
        if (e->limitVar) push(e->limitVar, pos);
        else pushLiteral(stop->literal, stop->pos);
        emit(Op::SpecialSend, down ? kSpecialGreaterEqual : kSpecialLessEqual, 0, pos);
        jump(Op::JumpFalse, end, pos);
        ast::BlockNode* body = e->args.back()->block.get();
        enter(body);
        // The counter is hidden, and the block's argument gets a copy on each pass unless the
        // analysis let both share one slot. The copy comes after enter, which may have made the
        // vector holding the argument.
        if (!e->indexVar->sharesSlotOf) {
          push(e->loopVar, pos);
          store(e->indexVar, true, pos);
        }
        blockEffect(body, true);
        push(e->loopVar, pos);
        if (step) pushLiteral(*step, pos);
        else emit(Op::PushInt, 1, 0, pos);
        emit(Op::SpecialSend, kSpecialPlus, 0, pos);
        store(e->loopVar, true, pos);
        jump(Op::Jump, loop, pos);
        bind(end, d0);
        if (value) emit(Op::PushNil);
        return;
      }
      case Inline::TimesRepeat: {
        // The counter runs from 1 up to and including the limit, so `3 timesRepeat:` runs for 1, 2
        // and 3 and stops at 4; a count of 0 fails the first test and never runs the body.
        if (e->limitVar) {
          this->value(e->receiver.get());
          store(e->limitVar, true, pos);
        }
        pushLiteral(integerLiteral(1), pos);
        store(e->loopVar, true, pos);
        int loop = newLabel(), end = newLabel();
        bind(loop, d0);
        push(e->loopVar, pos);
        if (e->limitVar) push(e->limitVar, pos);
        else pushLiteral(e->receiver->literal, e->receiver->pos);
        emit(Op::SpecialSend, kSpecialLessEqual, 0, pos);
        jump(Op::JumpFalse, end, pos);
        blockEffect(blk(0));
        push(e->loopVar, pos);
        pushLiteral(integerLiteral(1), pos);
        emit(Op::SpecialSend, kSpecialPlus, 0, pos);
        store(e->loopVar, true, pos);
        jump(Op::Jump, loop, pos);
        bind(end, d0);
        if (value) emit(Op::PushNil);
        return;
      }
      case Inline::None:
        break;
    }
  }

  // ---- real blocks -------------------------------------------------------

  void blockBody(ast::BlockNode* b) {
    if (b->statements.empty()) return emit(Op::BlockReturnNil, 0, 0, b->endPos);
    for (size_t i = 0; i < b->statements.size(); ++i) {
      bool last = i + 1 == b->statements.size();
      statement(b->statements[i], last);
    }
    if (!endsWithReturn(b)) emit(Op::BlockReturnTop, 0, 0, b->endPos);
  }

  void closure(ast::BlockNode* b) {
    Scope* s = b->scope;
    // Copied values are pushed in the order of s->copied using the slots of the enclosing real
    // scope, so this must come before real_ changes. The closure instruction then takes them off
    // the stack.
    for (Var* v : s->copied) emit(Op::PushTemp, slotIn(real_, v), 0, b->pos);
    int nCopied = int(s->copied.size());
    Scope* outerReal = real_;
    Frame* outerFrame = f_;
    Frame frame;
    if (!t_.fullBlocks) {
      int end = newLabel();
      emit(Op::PushClosure, nCopied, s->numArgs, b->pos, end);
      f_ = &frame;
      real_ = s;
      // The block's own temporaries are pushed by its first bytecodes; its
      // temp vector comes after the plain ones.
      for (Var* v : s->locals) {
        if (v == s->ownVector) emit(Op::PushArray, int(v->members.size()), 0, b->pos);
        else emit(Op::PushNil, 0, 0, b->pos);
      }
      // The pushes above were counted as stack, but numSlots already covers these variables, so
      // the count starts again at zero. With 3 slots and a peak of 4 the block asks for 7.
      frame = Frame{};
      blockBody(b);
      u_->frameNeed = std::max(u_->frameNeed, s->numSlots + frame.maxDepth);
      f_ = outerFrame;
      real_ = outerReal;
      bind(end, f_->depth);
      return;
    }
    Unit* outerUnit = u_;
    Unit unit;
    u_ = &unit;
    f_ = &frame;
    real_ = s;
    ownVector(s);
    blockBody(b);
    auto code = std::make_shared<CompiledCode>();
    code->isBlock = true;
    // finish fills numArgs for methods only, yet checks its limit for both, so a block must set it
    // first.
    code->numArgs = s->numArgs;
    finish(*code, unit, frame, s, b->pos);
    Literal outer;
    outer.kind = Literal::Kind::OuterCode;
    code->literals.push_back(outer);
    checkLiteralCount(*code, b->pos);
    // The outer unit has to be current again before literal and emit, so that the block literal
    // and its closure instruction land in the enclosing code.
    u_ = outerUnit;
    f_ = outerFrame;
    real_ = outerReal;
    Literal lit;
    lit.kind = Literal::Kind::Block;
    lit.block = code;
    emit(Op::PushFullClosure, literal(lit), nCopied, b->pos);
  }

  // Encodes a unit and fills the code object's header fields.
  void finish(CompiledCode& code, Unit& unit, const Frame& frame, const Scope* s, size_t pos) {
    code.set = t_.set;
    code.className = chunk_.className;
    code.classSide = chunk_.classSide;
    code.where = src_.locate(pos);
    code.numTemps = s->numSlots;
    if (s->isMethod) code.numArgs = s->numArgs;
    if (code.numArgs > 15) src_.fail(pos, "too many arguments (at most 15)");
    if (code.numTemps > 63) src_.fail(pos, "too many temporaries (at most 63, arguments included)");
    // Inline blocks run in frames of their own but share this code object's frame size flag, so
    // the largest need counts, not the sum.
    int need = std::max(unit.frameNeed, s->numSlots + frame.maxDepth);
    if (need > kLargeFrameSlots)
      src_.fail(pos, "method needs " + std::to_string(need) +
                         " frame slots for temporaries and stack (at most " +
                         std::to_string(kLargeFrameSlots) + ")");
    code.largeFrame = need > kSmallFrameSlots;
    code.bytecodes = layOut(unit.code, t_, src_);
    code.literals = std::move(unit.literals);
  }

  void checkLiteralCount(const CompiledCode& code, size_t pos) {
    if (code.literals.size() > 32767) src_.fail(pos, "too many literals (at most 32767)");
  }

  const SetTraits& t_;
  const SourceText& src_;
  const MethodChunk& chunk_;
  Analysis& a_;
  Unit* u_ = nullptr;
  Frame* f_ = nullptr;
  // The method or real block whose frame the code runs in; inlined blocks do not change it,
  // because they use the slots of the code around them.
  Scope* real_ = nullptr;
  bool cascadeSuper_ = false;
};

}  // namespace

bool literalsEqual(const Literal& a, const Literal& b) {
  using K = Literal::Kind;
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case K::Integer: return a.negative == b.negative && a.magnitude == b.magnitude;
    // Comparing bits keeps 0.0 and -0.0 apart, which == would merge, and lets a NaN match an
    // identical one.
    case K::Float: return std::memcmp(&a.number, &b.number, sizeof a.number) == 0;
    case K::Character: return a.value == b.value;
    case K::String: case K::Symbol: case K::Selector: case K::MethodClass:
      return a.text == b.text;
    case K::Variable: return a.text == b.text && a.owner == b.owner;
    case K::ByteArray: return a.bytes == b.bytes;
    case K::Array:
      if (a.elements.size() != b.elements.size()) return false;
      for (size_t i = 0; i < a.elements.size(); ++i)
        if (!literalsEqual(a.elements[i], b.elements[i])) return false;
      return true;
    case K::Block: return a.block == b.block;
    default: return true;  // nil, true, false, outer code
  }
}

std::shared_ptr<CompiledCode> generateMethod(ast::MethodNode& m, Analysis& a,
                                             const SetTraits& traits, const SourceText& src,
                                             const MethodChunk& chunk) {
  return CodeGen(traits, src, chunk, a).method(m);
}

}  // namespace imgbuild
