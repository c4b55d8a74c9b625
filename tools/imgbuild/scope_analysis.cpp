// Scope and closure analysis. Names are resolved innermost first: temporaries
// and arguments, instance variables, class variables, globals. A temporary
// read inside a real block is copied into it at creation unless it may change
// afterwards (written in a block, written after the capture in evaluation
// order, or written and captured in one loop), in which case it lives in a
// temp vector that the blocks share. Inlined blocks in a loop get fresh
// temporaries on every entry.
#include <algorithm>

#include "imgbuild/compiler_internal.h"

namespace imgbuild {
namespace {

using ast::Expr;
using ast::ExprKind;
using ast::Inline;

// Counts only arguments, so a block that declares temporaries still qualifies for inlining. A
// variable that merely holds a block does not, because the body has to be at hand in the syntax
// tree.
bool isBlockWith(const Expr* e, size_t minArgs, size_t maxArgs) {
  return e->kind == ExprKind::Block && e->block->args.size() >= minArgs &&
         e->block->args.size() <= maxArgs;
}

// An integer with an empty magnitude counts as zero. For floats the comparison with itself rejects
// NaN, which would otherwise pass the test against 0.0; -0.0 is rejected as equal to 0.0.
bool isNonZeroNumberLiteral(const Expr* e) {
  if (e->kind != ExprKind::Literal) return false;
  const Literal& l = e->literal;
  if (l.kind == Literal::Kind::Integer) return !l.magnitude.empty();
  if (l.kind == Literal::Kind::Float) return l.number != 0.0 && l.number == l.number;
  return false;
}

// Decides from the shape of the send alone whether it becomes inline code. Whatever does not match
// exactly, such as ifTrue: with a variable as its argument, stays a real send. inlined() relies on
// these checks when it takes the block out of an argument without testing its kind.
Inline inlineKind(const Expr& e) {
  // The receiver of a cascade part is shared by all the parts, so none of them is treated as an
  // inline form.
  if (e.receiver->kind == ExprKind::CascadeReceiver) return Inline::None;
  // A super send names where method lookup starts, so it must remain a real send whatever its
  // selector.
  if (e.receiver->kind == ExprKind::Variable && e.receiver->name.name == "super")
    return Inline::None;
  const std::string& s = e.selector;
  const auto& a = e.args;
  // These helpers index the arguments unchecked. They are called only after the selector has
  // matched, and its keywords fix how many arguments there are.
  auto blk0 = [&](size_t i) { return isBlockWith(a[i].get(), 0, 0); };
  auto blk01 = [&](size_t i) { return isBlockWith(a[i].get(), 0, 1); };
  auto blk1 = [&](size_t i) { return isBlockWith(a[i].get(), 1, 1); };
  bool recvBlk = isBlockWith(e.receiver.get(), 0, 0);
  if (s == "ifTrue:" && blk0(0)) return Inline::IfTrue;
  if (s == "ifFalse:" && blk0(0)) return Inline::IfFalse;
  if (s == "ifTrue:ifFalse:" && blk0(0) && blk0(1)) return Inline::IfTrueIfFalse;
  if (s == "ifFalse:ifTrue:" && blk0(0) && blk0(1)) return Inline::IfFalseIfTrue;
  if (s == "and:" && blk0(0)) return Inline::And;
  if (s == "or:" && blk0(0)) return Inline::Or;
  if (s == "ifNil:" && blk0(0)) return Inline::IfNil;
  if (s == "ifNotNil:" && blk01(0)) return Inline::IfNotNil;
  if (s == "ifNil:ifNotNil:" && blk0(0) && blk01(1)) return Inline::IfNilIfNotNil;
  if (s == "ifNotNil:ifNil:" && blk01(0) && blk0(1)) return Inline::IfNotNilIfNil;
  // The condition is evaluated again on every round, so the receiver has to be a literal block
  // too.
  if (s == "whileTrue:" && recvBlk && blk0(0)) return Inline::WhileTrue;
  if (s == "whileFalse:" && recvBlk && blk0(0)) return Inline::WhileFalse;
  if (s == "whileTrue" && recvBlk) return Inline::WhileTrueUnary;
  if (s == "whileFalse" && recvBlk) return Inline::WhileFalseUnary;
  if (s == "to:do:" && blk1(1)) return Inline::ToDo;
  // The sign of the step decides whether the loop counts up or down, so it must be known here. A
  // step that is zero or computed leaves a real send.
  if (s == "to:by:do:" && isNonZeroNumberLiteral(a[1].get()) && blk1(2)) return Inline::ToByDo;
  if (s == "timesRepeat:" && blk0(0)) return Inline::TimesRepeat;
  return Inline::None;
}

bool isReserved(const std::string& n) {
  return n == "self" || n == "super" || n == "true" || n == "false" || n == "nil" ||
         n == "thisContext";
}

// Works in two phases. A walk over the tree in evaluation order creates scopes, resolves names and
// stamps captures, writes and loops with a running sequence number; afterwards passes over those
// records choose between copying and sharing and hand out slots.
class Analyzer {
 public:
  Analyzer(const CompileScope& cs, const SourceText& src, Analysis& out)
      : cs_(cs), src_(src), a_(out) {}

  void run(ast::MethodNode& m) {
    Scope* s = newScope(nullptr, m.body.get(), false, false);
    s->isMethod = true;
    s->real = s;
    a_.method = s;
    s->startSeq = ++seq_;
    for (const auto& n : m.args) declare(s, n, VarKind::Arg);
    for (const auto& n : m.body->temps) declare(s, n, VarKind::Temp);
    // Declared after the arguments and temporaries, so a clash with one of them is reported at the
    // error temporary's own position.
    if (m.primitive.hasErrorTemp) a_.errorTemp = declare(s, m.primitive.errorTemp, VarKind::ErrorTemp);
    s->numArgs = int(m.args.size());
    statements(m.body->statements, s);
    s->endSeq = seq_;
    // These four passes depend on their order. Deciding needs every write, capture and loop of the
    // finished walk; vectors are made only for remote variables; copying must know whether the
    // variable or its vector travels; and slots come after the copied values are counted.
    decideRemote();
    assignVectors();
    computeCopied();
    allocateSlots();
  }

 private:
  Scope* newScope(Scope* parent, ast::BlockNode* node, bool inlined, bool loop) {
    // Scopes are held through unique_ptr, so the raw pointers kept in parents, variables and
    // syntax nodes stay valid while the vector grows.
    a_.scopes.push_back(std::make_unique<Scope>());
    Scope* s = a_.scopes.back().get();
    s->parent = parent;
    s->node = node;
    s->inlined = inlined;
    // `real` is the scope whose activation holds the variables: an inlined block borrows its
    // parent's, so two scopes with the same `real` share one frame.
    s->real = inlined ? parent->real : s;
    // An inlined block nested in a loop body, such as an ifTrue: inside whileTrue:, is in the loop
    // as well. A real block starts again at false, since each activation brings a new frame.
    s->inLoop = inlined && (loop || parent->inLoop);
    if (node) node->scope = s;
    return s;
  }

  Var* newVar(VarKind k, std::string name, Scope* decl) {
    a_.vars.push_back(std::make_unique<Var>());
    Var* v = a_.vars.back().get();
    v->kind = k;
    v->name = std::move(name);
    v->decl = decl;
    return v;
  }

  // Declares a name in `s`, visible there and inside.
  Var* declare(Scope* s, const ast::Name& n, VarKind k) {
    if (isReserved(n.name)) src_.fail(n.pos, "'" + n.name + "' cannot be used as a name");
    // Only the same scope is checked, so an inner block may shadow an outer name.
    if (s->names.count(n.name)) src_.fail(n.pos, "'" + n.name + "' is already declared");
    Var* v = newVar(k, n.name, s);
    s->names[n.name] = v;
    s->declared.push_back(v);
    return v;
  }

  // Goes into `declared`, so it receives a slot, but not into `names`, so no source name can
  // resolve to it.
  Var* hidden(Scope* s) {
    Var* v = newVar(VarKind::Hidden, "", s);
    s->declared.push_back(v);
    return v;
  }

  // One Var per pseudo-variable for the whole method. Its `decl` is null, as it is for instance
  // variables, class variables and globals, so code that follows `decl` must not be given one.
  Var* pseudo(VarKind k) {
    auto it = pseudo_.find(int(k));
    if (it != pseudo_.end()) return it->second;
    return pseudo_[int(k)] = newVar(k, "", nullptr);
  }

  Var* resolve(const ast::Name& n, Scope* from, bool write) {
    static const struct { const char* name; VarKind kind; } kPseudo[] = {
        {"self", VarKind::Self}, {"super", VarKind::Super}, {"true", VarKind::True},
        {"false", VarKind::False}, {"nil", VarKind::Nil}, {"thisContext", VarKind::ThisContext}};
    for (const auto& p : kPseudo) {
      if (n.name == p.name) {
        if (write) src_.fail(n.pos, "cannot assign to '" + n.name + "'");
        return pseudo(p.kind);
      }
    }
    for (Scope* s = from; s; s = s->parent) {
      auto it = s->names.find(n.name);
      if (it == s->names.end()) continue;
      Var* v = it->second;
      if (write && (v->kind == VarKind::Arg || v->readOnly))
        src_.fail(n.pos, "cannot assign to argument '" + n.name + "'");
      Scope* home = v->decl->real;
      // Crossing an inlined block is no capture, because the frame is the same; only a real block
      // in between makes one.
      if (from->real != home) {
        // The creation of the outermost block inside v's frame is the capture.
        Scope* b = from->real;
        while (b->parent->real != home) b = b->parent->real;
        // In [[t]] the capture is timed at the outer block, whose creation already takes t along,
        // while refs_ keeps the inner block so that computeCopied can serve every level between.
        v->captures.push_back(b->startSeq);
        refs_.push_back({from->real, v});
        // A block assigning to its own copy would change nothing outside it, so one such write is
        // enough to force sharing.
        if (write) v->writtenInBlock = true;
      } else if (write) {
        v->writes.push_back(seq_);
      }
      return v;
    }
    for (size_t i = 0; i < cs_.instVarNames.size(); ++i) {
      if (cs_.instVarNames[i] != n.name) continue;
      // The reference into the map lets the first use fill the entry, and later uses in the method
      // get the same Var.
      Var*& v = instVars_[n.name];
      if (!v) {
        v = newVar(VarKind::InstVar, n.name, nullptr);
        v->slot = int(i);
      }
      return v;
    }
    std::string owner = cs_.classVariableOwner ? cs_.classVariableOwner(n.name) : "";
    if (!owner.empty()) {
      Var*& v = shared_[owner + " " + n.name];
      if (!v) {
        v = newVar(VarKind::ClassVar, n.name, nullptr);
        v->owner = owner;
      }
      return v;
    }
    if (cs_.isGlobal && cs_.isGlobal(n.name)) {
      // The leading space keeps globals apart from class variables, whose keys begin with a
      // non-empty owner name.
      Var*& v = shared_[" " + n.name];
      if (!v) v = newVar(VarKind::Global, n.name, nullptr);
      return v;
    }
    src_.fail(n.pos, "undeclared variable '" + n.name + "'");
  }

  void statements(std::vector<ast::Statement>& stmts, Scope* s) {
    for (auto& st : stmts) expr(st.expr.get(), s);
  }

  void expr(Expr* e, Scope* s) {
    e->seq = ++seq_;
    switch (e->kind) {
      case ExprKind::Literal:
      case ExprKind::CascadeReceiver:
        return;
      case ExprKind::Variable:
        e->var = resolve(e->name, s, false);
        return;
      case ExprKind::Assign:
        expr(e->value.get(), s);
        // The write is stamped after the value has been walked. In `b := [:n | b value: n]` the
        // capture therefore precedes the write, and b becomes remote; otherwise the block would
        // copy b before it was assigned.
        ++seq_;
        e->var = resolve(e->name, s, true);
        return;
      case ExprKind::Send:
        e->inlined = inlineKind(*e);
        if (e->inlined != Inline::None) return inlined(e, s);
        expr(e->receiver.get(), s);
        for (auto& arg : e->args) expr(arg.get(), s);
        return;
      case ExprKind::Cascade:
        // The receiver is walked once here. Each part then meets a CascadeReceiver in its place,
        // which adds no further reference.
        expr(e->receiver.get(), s);
        for (auto& part : e->args) expr(part.get(), s);
        return;
      case ExprKind::Brace:
        for (auto& el : e->args) expr(el.get(), s);
        return;
      case ExprKind::Block: {
        ast::BlockNode* b = e->block.get();
        Scope* r = newScope(s, b, false, false);
        r->startSeq = ++seq_;
        for (const auto& n : b->args) declare(r, n, VarKind::Arg);
        for (const auto& n : b->temps) declare(r, n, VarKind::Temp);
        r->numArgs = int(b->args.size());
        statements(b->statements, r);
        r->endSeq = seq_;
        return;
      }
    }
  }

  // An inlined block. Its arguments, if any, are read-only temporaries
  // written on entry (ifNotNil:, to:do:).
  Scope* inlinedBlock(ast::BlockNode* b, Scope* s, bool loop) {
    Scope* i = newScope(s, b, true, loop);
    i->startSeq = ++seq_;
    for (const auto& n : b->args) {
      Var* v = declare(i, n, VarKind::Temp);
      v->readOnly = true;
      // The entry write carries the scope's startSeq, earlier than any capture in the body, so by
      // itself it never makes the argument remote.
      v->writes.push_back(seq_);
    }
    for (const auto& n : b->temps) {
      Var* v = declare(i, n, VarKind::Temp);
      // Outside a loop the block is entered at most once per activation. In a loop the slot would
      // still hold the previous round's value.
      if (i->inLoop) i->resetOnEntry.push_back(v);
    }
    statements(b->statements, i);
    i->endSeq = seq_;
    return i;
  }

  void inlined(Expr* e, Scope* s) {
    auto block = [&](Expr* x) { return x->block.get(); };
    switch (e->inlined) {
      case Inline::WhileTrue:
      case Inline::WhileFalse:
      case Inline::WhileTrueUnary:
      case Inline::WhileFalseUnary: {
        // The range starts before the condition, because the condition runs again each round and
        // its captures and writes count as part of the loop.
        int start = e->seq;
        inlinedBlock(block(e->receiver.get()), s, true);
        if (!e->args.empty()) inlinedBlock(block(e->args[0].get()), s, true);
        loops_.push_back({start, seq_});
        return;
      }
      case Inline::ToDo:
      case Inline::ToByDo: {
        // The loop runs on a hidden counter. The block's argument is a fresh
        // variable each time round, as it is when the block is really sent
        // value:; unless a block captures it, it simply is the counter.
        expr(e->receiver.get(), s);
        expr(e->args[0].get(), s);
        if (e->inlined == Inline::ToByDo) expr(e->args[1].get(), s);
        // The counter and limit belong to the enclosing scope, since they must survive from one
        // round to the next. A literal limit needs no variable, and limitVar is then left unset.
        e->loopVar = hidden(s);
        if (e->args[0]->kind != ExprKind::Literal) e->limitVar = hidden(s);
        // Receiver, limit and step are evaluated once, before this point, so they stay outside the
        // loop's range.
        int start = seq_ + 1;
        ast::BlockNode* body = block(e->args.back().get());
        Scope* i = inlinedBlock(body, s, true);
        e->indexVar = i->names.at(body->args[0].name);
        counters_.push_back({e->indexVar, e->loopVar});
        loops_.push_back({start, seq_});
        return;
      }
      case Inline::TimesRepeat: {
        expr(e->receiver.get(), s);
        if (e->receiver->kind != ExprKind::Literal) e->limitVar = hidden(s);
        e->loopVar = hidden(s);
        int start = seq_ + 1;
        inlinedBlock(block(e->args[0].get()), s, true);
        loops_.push_back({start, seq_});
        return;
      }
      default:
        // The conditional forms remain here: the receiver is an ordinary expression, and all
        // arguments are blocks entered at most once per evaluation.
        expr(e->receiver.get(), s);
        for (auto& arg : e->args) inlinedBlock(block(arg.get()), s, false);
        return;
    }
  }

  // ---- closure analysis ------------------------------------------------

  bool mayChangeAfterCapture(const Var* v) const {
    // A variable no block captures keeps its plain slot, however often it is written.
    if (v->captures.empty()) return false;
    if (v->writtenInBlock) return true;
    for (int w : v->writes) {
      for (int c : v->captures) {
        // In `t := 1. b := [t]. t := 2` in a method with temporaries t and b, the writes to t are
        // stamped 4 and 12 and the capture 7. Since 7 < 12, t is remote; without the last
        // statement it would be copied.
        if (c < w) return true;
        // A write earlier in the text can still follow the capture on the next round. Only loops
        // inside the variable's scope matter: one declared in the body is new each round. The
        // comparison with startSeq must be strict, because a to:do: range starts at exactly the
        // body's startSeq.
        for (const auto& l : loops_)
          if (l.start > v->decl->startSeq && l.end <= v->decl->endSeq &&
              l.start <= std::min(c, w) && std::max(c, w) <= l.end)
            return true;
      }
    }
    return false;
  }

  // Arguments cannot be assigned and hidden variables cannot be named by a block, so neither needs
  // sharing.
  void decideRemote() {
    for (auto& v : a_.vars)
      if (v->kind == VarKind::Temp || v->kind == VarKind::ErrorTemp)
        v->remote = mayChangeAfterCapture(v.get());
  }

  void assignVectors() {
    // Index loop: creating a vector adds to a_.vars.
    for (size_t i = 0, n = a_.vars.size(); i < n; ++i) {
      Var* v = a_.vars[i].get();
      if (!v->remote) continue;
      // A temporary of a loop body needs a vector of that scope, or blocks made in different
      // rounds would share one variable. Elsewhere the frame's single vector serves: a captured
      // temporary of the method and one of an ifTrue: block can become its members 0 and 1.
      Scope* owner = (v->decl->real == v->decl || v->decl->inLoop) ? v->decl : v->decl->real;
      if (!owner->ownVector) owner->ownVector = newVar(VarKind::Vector, "", owner);
      v->vector = owner->ownVector;
      v->vectorIndex = int(owner->ownVector->members.size());
      owner->ownVector->members.push_back(v);
    }
  }

  void computeCopied() {
    for (const auto& r : refs_) {
      Var* target = r.var->remote ? r.var->vector : r.var;
      // Every real block between the use and the owning frame takes a copy, because an inner block
      // can only be given what its creator holds. For t used in [[t]] both blocks list it, once
      // each.
      for (Scope* b = r.from; b != target->decl->real; b = b->parent->real)
        if (std::find(b->copied.begin(), b->copied.end(), target) == b->copied.end())
          b->copied.push_back(target);
    }
  }

  // A frame is laid out as arguments, copied values, temporaries and hidden variables, vectors,
  // and last the method's error temporary. With 2 arguments and 2 copied values, the locals start
  // at slot 4.
  void allocateSlots() {
    // A captured index keeps a slot of its own; an uncaptured one takes the counter's and is
    // skipped below.
    for (const auto& c : counters_)
      if (c.index->captures.empty()) c.index->sharesSlotOf = c.counter;
    for (auto& up : a_.scopes) {
      Scope* r = up.get();
      if (r->real != r) continue;
      int slot = 0;
      for (Var* v : r->declared)
        if (v->kind == VarKind::Arg) v->slot = slot++;
      // Only room is reserved here. A copied variable may sit at a different position in each
      // block, so slotIn works it out per block.
      slot += int(r->copied.size());
      std::vector<Var*> vectors;
      for (auto& inner : a_.scopes) {
        Scope* i = inner.get();
        if (i->real != r) continue;
        for (Var* v : i->declared)
          if ((v->kind == VarKind::Temp || v->kind == VarKind::Hidden) && !v->remote &&
              !v->sharesSlotOf) {
            v->slot = slot++;
            r->locals.push_back(v);
          }
        if (i->ownVector) vectors.push_back(i->ownVector);
      }
      for (Var* v : vectors) {
        v->slot = slot++;
        r->locals.push_back(v);
      }
      if (r->isMethod && a_.errorTemp) {
        // Gets its slot even when it is remote, unlike other temporaries, which then live only in
        // their vector.
        a_.errorTemp->slot = slot++;
        r->locals.push_back(a_.errorTemp);
      }
      r->numSlots = slot;
    }
    // Has to follow the main loop, which assigns the counters' slots.
    for (const auto& c : counters_)
      if (c.index->sharesSlotOf) c.index->slot = c.counter->slot;
  }

  struct Ref {
    Scope* from;
    Var* var;
  };
  // Both ends are sequence numbers and inclusive.
  struct Loop {
    int start, end;
  };
  struct Counter {
    Var* index;
    Var* counter;
  };

  const CompileScope& cs_;
  const SourceText& src_;
  Analysis& a_;
  // The evaluation-order clock: captures, writes, scopes and loops are all stamped from it, which
  // is what makes them comparable.
  int seq_ = 0;
  std::vector<Ref> refs_;
  std::vector<Loop> loops_;
  std::vector<Counter> counters_;
  std::unordered_map<int, Var*> pseudo_;
  std::unordered_map<std::string, Var*> instVars_, shared_;
};

}  // namespace

// Annotates `method` in place with pointers to scopes and variables that `out` owns, so `out` must
// outlive their use. Give each method a fresh Analysis, since the passes go through everything in
// it.
void analyzeMethod(ast::MethodNode& method, const CompileScope& scope, const SourceText& src,
                   Analysis& out) {
  Analyzer(scope, src, out).run(method);
}

// `from` must be a real scope, and `v` must belong to its frame or be among its copied values. For
// a remote variable pass its vector. With 1 argument and copied values x and y, y is at 1 + 1 = 2.
int slotIn(const Scope* from, const Var* v) {
  if (v->decl->real == from) return v->slot;
  auto it = std::find(from->copied.begin(), from->copied.end(), v);
  return from->numArgs + int(it - from->copied.begin());
}

}  // namespace imgbuild
