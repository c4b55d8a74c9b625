// Recursive descent over the token list. Negative number literals are made
// here, not in the lexer: "-" directly before a number in the position of a
// primary is its sign, anywhere else it is the binary operator. Nesting and
// the depth of the tree are bounded, since everything after the parser
// recurses over the tree too.
#include "imgbuild/parser.h"

#include "imgbuild/lexer.h"
#include "imgbuild/number_literal.h"

namespace imgbuild {
namespace {

using namespace ast;

// Limits two separate counts: how deep the parser's own recursion goes (nesting_) and how tall the
// resulting tree is (Expr::depth).
constexpr int kMaxNesting = 1000;

// One token of lookahead beyond the current one decides every choice. Each parsing method starts
// with cur() on its first token and leaves it on the first token it did not use, so callers check
// what follows. The source is held by reference and must outlive the parser.
class Parser {
 public:
  explicit Parser(const SourceText& s) : src_(s), toks_(tokenize(s)) {}

  MethodNode method() {
    MethodNode m;
    pattern(m);
    m.body = std::make_unique<BlockNode>();
    m.body->pos = cur().pos;
    // Pragmas may stand before and after the temporaries.
    bool sawTemps = false;
    for (;;) {
      if (isBinary("<")) {
        pragma(m);
      } else if (isBinary("|") && !sawTemps) {
        temporaries(m.body->temps);
        sawTemps = true;
      } else {
        break;
      }
    }
    statements(m.body->statements, Tok::End);
    m.body->endPos = cur().pos;
    // statements() also stops at a token it cannot use, such as a stray ")", so this check is what
    // rejects trailing text.
    expect(Tok::End, "end of method expected");
    return m;
  }

  // Temporaries are checked for syntax, but only the statements are returned; their names are
  // dropped here.
  std::vector<Statement> doIt() {
    std::vector<Name> temps;
    if (isBinary("|")) temporaries(temps);
    std::vector<Statement> out;
    statements(out, Tok::End);
    expect(Tok::End, "end of expression expected");
    return out;
  }

 private:
  const Token& cur() const { return toks_[i_]; }
  const Token& next() const { return toks_[i_ + 1 < toks_.size() ? i_ + 1 : i_]; }
  bool is(Tok k) const { return cur().kind == k; }
  bool isBinary(const char* op) const { return is(Tok::Binary) && cur().text == op; }
  // The last token is returned but never passed, so cur() stays in range however often this is
  // called. The token list does not change after construction, so the returned reference stays
  // valid across later calls.
  const Token& take() { return toks_[i_ < toks_.size() - 1 ? i_++ : i_]; }
  [[noreturn]] void fail(const std::string& msg) const { src_.fail(cur().pos, msg); }
  void expect(Tok k, const char* msg) {
    if (!is(k)) fail(msg);
    take();
  }

  Name identifier(const char* what) {
    if (!is(Tok::Identifier)) fail(std::string(what) + " expected");
    const Token& t = take();
    return Name{t.text, t.pos};
  }

  void pattern(MethodNode& m) {
    m.selectorPos = cur().pos;
    if (is(Tok::Identifier)) {
      m.selector = take().text;
    } else if (is(Tok::Binary)) {
      m.selector = take().text;
      m.args.push_back(identifier("argument name"));
    } else if (is(Tok::Keyword)) {
      // Keyword parts join into one selector with one argument each: "at: i put: v" gives
      // "at:put:" and the arguments i and v.
      while (is(Tok::Keyword)) {
        m.selector += take().text;
        m.args.push_back(identifier("argument name"));
      }
    } else {
      fail("message pattern expected");
    }
  }

  void temporaries(std::vector<Name>& temps) {
    take();  // |
    while (is(Tok::Identifier)) temps.push_back(identifier("temporary name"));
    if (!isBinary("|")) fail("'|' expected after the temporaries");
    take();
  }

  void pragma(MethodNode& m) {
    size_t start = take().pos;  // <
    if (!is(Tok::Keyword) || cur().text != "primitive:")
      src_.fail(cur().pos, "unknown pragma: only <primitive: ...> is supported");
    if (m.primitive.number != 0 || m.primitive.named)
      src_.fail(start, "more than one primitive pragma");
    Primitive& p = m.primitive;
    p.pos = start;
    take();
    if (is(Tok::Number)) {
      int64_t n = 0;
      // integerValue() refuses floats and very large integers before the range check looks at n.
      if (!integerValue(cur().literal, n) || n < 0 || n > 65535)
        fail("primitive number must be between 0 and 65535");
      p.number = int(n);
      take();
    } else if (is(Tok::String) || is(Tok::Symbol)) {
      p.named = true;
      p.number = 117;
      p.name = take().text;
      // take() has already moved on, so the error position comes from the previous token, the
      // empty name itself.
      if (p.name.empty()) src_.fail(toks_[i_ - 1].pos, "named primitive needs a function name");
      if (is(Tok::Keyword) && cur().text == "module:") {
        take();
        if (!is(Tok::String) && !is(Tok::Symbol)) fail("module name expected");
        p.module = take().text;
      }
    } else {
      fail("primitive number or name expected");
    }
    // The error temporary may follow either form, numbered or named, but must come after "module:"
    // when both are present.
    if (is(Tok::Keyword) && cur().text == "error:") {
      take();
      p.hasErrorTemp = true;
      p.errorTemp = identifier("error temporary name");
    }
    if (!isBinary(">")) fail("'>' expected to end the pragma");
    take();
  }

  // Statements up to (not including) `end`.
  void statements(std::vector<Statement>& out, Tok end) {
    for (;;) {
      while (is(Tok::Period)) take();
      // End stops the loop even when a bracket was wanted; the caller's expect() then reports the
      // missing "]". Because periods are skipped first, empty statements and a trailing period add
      // nothing.
      if (is(end) || is(Tok::End)) return;
      Statement s;
      s.pos = cur().pos;
      if (is(Tok::Caret)) {
        take();
        s.isReturn = true;
      }
      s.expr = expression();
      out.push_back(std::move(s));
      if (out.back().isReturn) {
        while (is(Tok::Period)) take();
        // A return must be the last statement of its block or method; only periods may follow it.
        if (!is(end) && !is(Tok::End)) fail("nothing more expected after a return");
        return;
      }
      // Without a period no further statement can start. The caller decides whether the token
      // found here is a proper end.
      if (!is(Tok::Period)) return;
    }
  }

  // Counts one level of syntactic nesting for the lifetime of a scope.
  struct Nest {
    Parser& p;
    explicit Nest(Parser& parser) : p(parser) {
      // This bounds recursion that may leave no trace in the tree, such as "((((1))))", where the
      // parentheses create no nodes.
      if (++p.nesting_ > kMaxNesting) p.fail("expression nested too deeply");
    }
    ~Nest() { --p.nesting_; }
  };

  // Sets a node's depth from its children's and bounds it.
  Expr* deepen(Expr* e, const Expr* child) {
    if (child && child->depth + 1 > e->depth) e->depth = child->depth + 1;
    if (e->depth > kMaxNesting) src_.fail(e->pos, "expression nested too deeply");
    return e;
  }

  ExprPtr expression() {
    Nest nest(*this);
    // The second token tells an assignment from a variable used as a receiver. The recursive call
    // for the value makes assignment group to the right: "a := b := 3" assigns 3 to b, then to a.
    if (is(Tok::Identifier) && next().kind == Tok::Assign) {
      auto e = std::make_unique<Expr>();
      e->kind = ExprKind::Assign;
      e->pos = cur().pos;
      e->name = identifier("variable");
      take();  // :=
      e->value = expression();
      deepen(e.get(), e->value.get());
      return e;
    }
    ExprPtr first = keywordExpression(primary());
    if (!is(Tok::Semicolon)) return first;
    if (first->kind != ExprKind::Send) fail("cascade needs a message before ';'");
    auto cascade = std::make_unique<Expr>();
    cascade->kind = ExprKind::Cascade;
    cascade->pos = first->pos;
    // The cascade's receiver is the receiver of the last message of the
    // first part; that message becomes the first part.
    cascade->receiver = std::move(first->receiver);
    deepen(cascade.get(), cascade->receiver.get());
    first->receiver = cascadeReceiver(cascade->pos);
    deepen(cascade.get(), first.get());
    cascade->args.push_back(std::move(first));
    while (is(Tok::Semicolon)) {
      take();
      if (!is(Tok::Identifier) && !is(Tok::Binary) && !is(Tok::Keyword))
        fail("message expected after ';'");
      // Each part is parsed as a whole message chain on the placeholder, so in "a x; y z" the
      // message z goes to the result of y, not to a.
      cascade->args.push_back(keywordExpression(cascadeReceiver(cur().pos)));
      deepen(cascade.get(), cascade->args.back().get());
    }
    return cascade;
  }

  static ExprPtr cascadeReceiver(size_t pos) {
    auto e = std::make_unique<Expr>();
    e->kind = ExprKind::CascadeReceiver;
    e->pos = pos;
    return e;
  }

  ExprPtr send(ExprPtr receiver, std::string selector, size_t selectorPos) {
    auto e = std::make_unique<Expr>();
    e->kind = ExprKind::Send;
    // The position must be read before the receiver is moved away on the next line.
    e->pos = receiver->pos;
    e->receiver = std::move(receiver);
    e->selector = std::move(selector);
    e->selectorPos = selectorPos;
    deepen(e.get(), e->receiver.get());
    return e;
  }

  ExprPtr unaryExpression(ExprPtr r) {
    while (is(Tok::Identifier)) {
      const Token& t = take();
      r = send(std::move(r), t.text, t.pos);
    }
    return r;
  }

  // Binary operators have no precedence among themselves and group to the left: "2 + 3 * 4"
  // becomes (2 + 3) * 4. Unary messages bind tighter, so they are consumed on both operands first.
  ExprPtr binaryExpression(ExprPtr r) {
    r = unaryExpression(std::move(r));
    while (is(Tok::Binary)) {
      const Token& t = take();
      ExprPtr e = send(std::move(r), t.text, t.pos);
      e->args.push_back(unaryExpression(primary()));
      deepen(e.get(), e->args.back().get());
      r = std::move(e);
    }
    return r;
  }

  // Loosest of the three message levels. Arguments stop at binary level, so a further keyword
  // continues the same message: "d at: 1 put: 2 + 3" is one send of "at:put:" with the arguments 1
  // and 2 + 3.
  ExprPtr keywordExpression(ExprPtr r) {
    r = binaryExpression(std::move(r));
    if (!is(Tok::Keyword)) return r;
    ExprPtr e = send(std::move(r), "", cur().pos);
    while (is(Tok::Keyword)) {
      e->selector += take().text;
      e->args.push_back(binaryExpression(primary()));
      deepen(e.get(), e->args.back().get());
    }
    return e;
  }

  ExprPtr literalExpr(Literal l, size_t pos) {
    auto e = std::make_unique<Expr>();
    e->kind = ExprKind::Literal;
    e->pos = pos;
    e->literal = std::move(l);
    return e;
  }

  ExprPtr primary() {
    size_t pos = cur().pos;
    switch (cur().kind) {
      case Tok::Identifier: {
        auto e = std::make_unique<Expr>();
        e->kind = ExprKind::Variable;
        e->pos = pos;
        e->name = identifier("variable");
        return e;
      }
      case Tok::Number:
      case Tok::Character:
      case Tok::String:
      case Tok::Symbol:
      case Tok::LiteralArrayStart:
      case Tok::ByteArrayStart:
        return literalExpr(literal(), pos);
      case Tok::Binary:
        // The sign must touch the number. In "3 -4" the minus never gets here, because
        // binaryExpression() takes it as an operator after the 3; in "3 - -4" the second minus
        // does and yields the literal -4.
        if (cur().text == "-" && next().kind == Tok::Number && next().pos == cur().end)
          return literalExpr(literal(), pos);
        break;
      case Tok::LParen: {
        take();
        // The inner expression is returned without a wrapper node, so grouping shows only in the
        // tree's shape.
        ExprPtr e = expression();
        expect(Tok::RParen, "')' expected");
        return e;
      }
      case Tok::LBracket: {
        auto e = std::make_unique<Expr>();
        e->kind = ExprKind::Block;
        e->pos = pos;
        e->block = block();
        // A block's statements live in its BlockNode, which deepen() does not look into, so their
        // depths are carried to the enclosing Expr here.
        for (const auto& st : e->block->statements) deepen(e.get(), st.expr.get());
        return e;
      }
      case Tok::LBrace: {
        take();
        auto e = std::make_unique<Expr>();
        e->kind = ExprKind::Brace;
        e->pos = pos;
        for (;;) {
          while (is(Tok::Period)) take();
          if (is(Tok::RBrace)) break;
          e->args.push_back(expression());
          deepen(e.get(), e->args.back().get());
          // Elements need a period between them, but extra or trailing periods are skipped, so
          // "{1. 2.}" has two elements and "{}" none.
          if (!is(Tok::Period) && !is(Tok::RBrace)) fail("'.' or '}' expected");
        }
        take();
        return e;
      }
      default:
        break;
    }
    fail("expression expected");
  }

  std::unique_ptr<BlockNode> block() {
    // Each nested block costs two levels, one here and one in the expression() around it.
    Nest nest(*this);
    auto b = std::make_unique<BlockNode>();
    b->pos = take().pos;  // [
    if (is(Tok::Colon)) {
      while (is(Tok::Colon)) {
        take();
        b->args.push_back(identifier("block argument name"));
      }
      // This bar ends the arguments; a following one opens the temporaries. It may be left out
      // only when the block ends at once, as in "[:x]".
      if (isBinary("|")) take();
      else if (!is(Tok::RBracket)) fail("'|' expected after the block arguments");
    }
    if (isBinary("|")) temporaries(b->temps);
    statements(b->statements, Tok::RBracket);
    b->endPos = cur().pos;
    expect(Tok::RBracket, "']' expected");
    return b;
  }

  // ---- literals --------------------------------------------------------

  Literal symbol(std::string text) {
    Literal l;
    l.kind = Literal::Kind::Symbol;
    l.text = std::move(text);
    return l;
  }

  Literal literal() {
    const Token& t = cur();
    switch (t.kind) {
      case Tok::Number:
      case Tok::Character:
        return take().literal;
      case Tok::Binary:  // '-' before a number
        if (t.text == "-" && next().kind == Tok::Number && next().pos == t.end) {
          take();
          // The number token holds an unsigned-looking literal, so the sign is applied here. An
          // integer zero stays unsigned, matching makeNumberLiteral(), while a float zero changes
          // sign.
          Literal l = take().literal;
          if (l.kind == Literal::Kind::Float) l.number = -l.number;
          else l.negative = !l.magnitude.empty();
          return l;
        }
        break;
      case Tok::String: {
        Literal l;
        l.kind = Literal::Kind::String;
        l.text = take().text;
        return l;
      }
      case Tok::Symbol:
        return symbol(take().text);
      case Tok::LiteralArrayStart:
        take();
        return arrayBody();
      case Tok::ByteArrayStart:
        take();
        return byteArrayBody();
      default:
        break;
    }
    fail("literal expected");
  }

  // After "#(" or a nested "(": elements up to ")".
  Literal arrayBody() {
    // Literals carry no depth of their own, so this count is the only bound on nested arrays such
    // as "#((((1))))".
    Nest nest(*this);
    Literal a;
    a.kind = Literal::Kind::Array;
    for (;;) {
      const Token& t = cur();
      switch (t.kind) {
        case Tok::RParen:
          take();
          return a;
        case Tok::End:
          // Without this case the end of input would reach literal() and give a less helpful
          // message.
          fail("')' expected to end the literal array");
        case Tok::LParen:
          take();
          // Inside an array a bare "(" or "[" opens a nested array or byte array without its own
          // "#".
          a.elements.push_back(arrayBody());
          break;
        case Tok::LBracket:
          take();
          a.elements.push_back(byteArrayBody());
          break;
        case Tok::Identifier: {
          Literal l;
          // These three words become constants; other identifiers become symbols, so #(true foo)
          // holds the constant true and the symbol foo.
          if (t.text == "true") l.kind = Literal::Kind::True;
          else if (t.text == "false") l.kind = Literal::Kind::False;
          else if (t.text == "nil") l.kind = Literal::Kind::Nil;
          else l = symbol(t.text);
          take();
          a.elements.push_back(std::move(l));
          break;
        }
        case Tok::Keyword: {
          // Adjacent keywords are one selector: #(at:put:).
          std::string sel = take().text;
          while (is(Tok::Keyword) && cur().pos == toks_[i_ - 1].end) sel += take().text;
          // Adjacency decides the count: #(at:put:) has one element, while #(at: put:), with a
          // space, has two.
          a.elements.push_back(symbol(sel));
          break;
        }
        case Tok::Binary:
          if (t.text == "-" && next().kind == Tok::Number && next().pos == t.end) {
            a.elements.push_back(literal());
          } else {
            // A minus not touching a number is an ordinary operator symbol, so #(- 4) has two
            // elements and #(-4) one.
            a.elements.push_back(symbol(take().text));
          }
          break;
        default:
          a.elements.push_back(literal());
          break;
      }
    }
  }

  // After "#[" or a nested "[": integers 0-255 up to "]".
  Literal byteArrayBody() {
    Literal a;
    a.kind = Literal::Kind::ByteArray;
    for (;;) {
      if (is(Tok::RBracket)) {
        take();
        return a;
      }
      int64_t v = -1;
      // The end of input is not a number either, so an unclosed array fails here instead of
      // looping. The integers must be plain tokens; a leading minus is refused.
      if (!is(Tok::Number) || !integerValue(cur().literal, v) || v < 0 || v > 255)
        fail("byte array element must be an integer between 0 and 255");
      a.bytes.push_back(uint8_t(v));
      take();
    }
  }

  const SourceText& src_;
  std::vector<Token> toks_;
  size_t i_ = 0;
  // Changed only by Nest, whose destructor gives the level back on each way out of a scope.
  int nesting_ = 0;
};

}  // namespace

MethodNode parseMethod(const SourceText& source) { return Parser(source).method(); }

std::vector<Statement> parseStatements(const SourceText& source) { return Parser(source).doIt(); }

}  // namespace imgbuild
