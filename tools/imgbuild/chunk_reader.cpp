// The chunk reader. A chunk ends at a single '!'; "!!" stands for one '!'.
// "X methodsFor: 'cat'" (or "X class methodsFor:") switches to method mode:
// each following chunk is a method until an empty one. Other chunks are
// definitions, parsed as Smalltalk expressions and checked for their form.
#include "imgbuild/chunk_reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "imgbuild/lexer.h"
#include "imgbuild/parser.h"

namespace imgbuild {
namespace {

// Turns the text of a chunk file into declaration records in a single forward scan. The reader
// cuts off one chunk at a time, and its mode decides whether that chunk is stored as raw method
// source or parsed as a definition. A methodsFor: definition records the class, side and category
// and switches the mode; the method chunks after it are stamped with those until a blank chunk
// ends the mode. The file position moves in step with the scan, so each record and each thrown
// SourceError carries a location in the original text.
struct Chunk {
  std::string text;                 // escapes undone
  std::vector<size_t> escapedBangs; // offsets in text
  SourceLocation where;             // of text[0]
};

// Advances a file position over one byte of the original text.
void advance(SourceLocation& at, std::string_view text, size_t i) {
  char c = text[i];
  // A CR directly before an LF only moves the column, and the LF then starts the new line, so CR
  // LF counts as one line break. A lone CR, also at the very end of the text, counts as a break
  // itself. Callers must pass over each byte once and in order for the position to stay right.
  if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
    ++at.line;
    at.column = 1;
  } else {
    ++at.column;
  }
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool isBlank(const std::string& s) {
  for (char c : s)
    if (!isSpace(c)) return false;
  return true;
}

// True when the chunk holds nothing but whitespace and comments.
bool isEmptyChunk(const Chunk& c) {
  SourceText src(c.text, c.where, c.escapedBangs);
  std::vector<Token> toks = tokenize(src);
  // The one token left is the tokenizer's end marker, which comes even when there is nothing but
  // comments.
  return toks.size() == 1;
}

class Reader {
 public:
  Reader(std::string_view text, const std::string& file) : text_(text) {
    at_.file = file;
  }

  Declarations run() {
    Chunk c;
    while (nextChunk(c)) {
      if (methodMode_) {
        // Only a whitespace chunk ends method mode. One that holds just a comment is still stored
        // as a method, unlike in definition mode, where it is skipped.
        if (isBlank(c.text)) {
          methodMode_ = false;
          continue;
        }
        out_.methods.push_back(methodChunk(c));
        continue;
      }
      if (isBlank(c.text) || isEmptyChunk(c)) continue;
      declaration(c);
    }
    return std::move(out_);
  }

 private:
  // Reads the next chunk; false at the end of the text.
  bool nextChunk(Chunk& c) {
    if (p_ >= text_.size()) return false;
    c = Chunk{};
    c.where = at_;
    SourceLocation start = at_;  // of the first non-blank character
    bool blank = true;
    for (;;) {
      if (p_ >= text_.size()) {
        // White space after the last '!' is no error: it comes back as one more blank chunk, which
        // ends method mode or is skipped, and the next call returns false. Other text without its
        // '!' fails at its first non-blank character.
        if (!blank) throw SourceError(start, "chunk not terminated by '!'");
        return true;
      }
      if (blank) {
        start = at_;
        blank = isSpace(text_[p_]);
      }
      char ch = text_[p_];
      if (ch == '!') {
        // Pairs are taken from the left, so "a!!b!" gives the text "a!b" with offset 1 recorded,
        // and "!!!" is an escaped bang followed by the terminator. Two terminators in a row
        // therefore need something between them, as in "! !".
        if (p_ + 1 < text_.size() && text_[p_ + 1] == '!') {
          c.escapedBangs.push_back(c.text.size());
          c.text.push_back('!');
          advance(at_, text_, p_);
          advance(at_, text_, p_ + 1);
          p_ += 2;
          continue;
        }
        advance(at_, text_, p_);
        ++p_;
        return true;
      }
      c.text.push_back(ch);
      advance(at_, text_, p_);
      ++p_;
    }
  }

  MethodChunk methodChunk(const Chunk& c) {
    // Trim surrounding whitespace; `where` is the first character kept.
    size_t b = 0;
    SourceLocation where = c.where;
    while (b < c.text.size() && isSpace(c.text[b])) {
      advance(where, c.text, b);
      ++b;
    }
    size_t e = c.text.size();
    while (e > b && isSpace(c.text[e - 1])) --e;
    // A method may end in the character literal `$ ` (or `$` and a tab or
    // line end): an odd run of `$` before the trimmed white space leaves its
    // last `$` without its character, which is the first of that white space.
    size_t dollars = 0;
    while (dollars < e - b && c.text[e - 1 - dollars] == '$') ++dollars;
    // In `^$ ` the run is one `$`, so the space is kept as its character; in `^$$ ` the run is
    // two, `$$` is already complete, and the space stays trimmed.
    if (dollars % 2 == 1 && e < c.text.size()) ++e;
    MethodChunk m;
    m.className = className_;
    m.classSide = classSide_;
    m.category = category_;
    m.source = c.text.substr(b, e - b);
    m.where = where;
    // Offsets are rebased from the chunk to the trimmed source: with two leading blanks cut off, a
    // bang at 7 is recorded at 5.
    for (size_t off : c.escapedBangs)
      if (off >= b && off < e) m.escapedBangs.push_back(off - b);
    return m;
  }

  // ---- definitions ------------------------------------------------------

  [[noreturn]] void bad(const SourceText& src, size_t pos, const std::string& msg) {
    src.fail(pos, msg);
  }

  void declaration(const Chunk& c) {
    SourceText src(c.text, c.where, c.escapedBangs);
    std::vector<ast::Statement> stmts = parseStatements(src);
    // The size test comes first, as the other tests read stmts[0]. A cascade or an assignment is
    // refused here too, since its kind is not Send.
    if (stmts.size() != 1 || stmts[0].isReturn || stmts[0].expr->kind != ast::ExprKind::Send)
      bad(src, stmts.empty() ? 0 : stmts[0].pos, "class definition or 'methodsFor:' expected");
    const ast::Expr& e = *stmts[0].expr;
    // The receiver: a class name, "nil", or "Name class".
    std::string receiver;
    bool meta = false;
    const ast::Expr* r = e.receiver.get();
    if (r->kind == ast::ExprKind::Send && r->selector == "class" &&
        r->receiver->kind == ast::ExprKind::Variable) {
      meta = true;
      receiver = r->receiver->name.name;
    } else if (r->kind == ast::ExprKind::Variable) {
      receiver = r->name.name;
    } else {
      bad(src, r->pos, "class name expected");
    }
    const std::string& sel = e.selector;
    if (sel == "methodsFor:" || sel == "methodsFor:stamp:") {
      if (receiver == "nil") bad(src, r->pos, "class name expected");
      // These fields stay in force for the following method chunks until the next methodsFor:
      // overwrites them. The stamp is checked to be a string and then dropped.
      className_ = receiver;
      classSide_ = meta;
      category_ = stringArg(src, e, 0, "category");
      if (sel == "methodsFor:stamp:") stringArg(src, e, 1, "stamp");
      methodMode_ = true;
      return;
    }
    if (meta) {
      if (sel != "instanceVariableNames:")
        bad(src, e.selectorPos, "'instanceVariableNames:' expected after 'class'");
      ClassSideInstVars v;
      v.className = receiver;
      v.instVarNames = names(src, e, 0, "instance variable");
      v.where = src.locate(e.pos);
      out_.classSideInstVars.push_back(std::move(v));
      return;
    }
    classDefinition(src, e, receiver);
  }

  void classDefinition(const SourceText& src, const ast::Expr& e, const std::string& superclass) {
    static const struct { const char* keyword; ClassShape shape; } kShapes[] = {
        {"subclass:", ClassShape::Fixed},
        {"variableSubclass:", ClassShape::Variable},
        {"variableByteSubclass:", ClassShape::VariableByte},
        {"variableWordSubclass:", ClassShape::VariableWord},
        {"weakSubclass:", ClassShape::Weak},
        {"ephemeronSubclass:", ClassShape::Ephemeron},
        {"compiledMethodSubclass:", ClassShape::CompiledMethod},
    };
    const std::string& sel = e.selector;
    ClassDefinition d;
    bool found = false;
    std::string rest;
    // No keyword here is a prefix of another, so at most one can match. For
    // subclass:instanceVariableNames:classVariableNames:package: the shape is Fixed and rest
    // starts at instanceVariableNames:.
    for (const auto& s : kShapes) {
      size_t n = std::strlen(s.keyword);
      if (sel.compare(0, n, s.keyword) == 0) {
        d.shape = s.shape;
        rest = sel.substr(n);
        found = true;
        break;
      }
    }
    // The accepted keyword tails after the shape keyword.
    bool package = rest == "instanceVariableNames:classVariableNames:package:";
    bool category = rest == "instanceVariableNames:classVariableNames:category:";
    bool pools = rest == "instanceVariableNames:classVariableNames:poolDictionaries:category:";
    // An exact match of the tail also fixes the argument count, which makes the indexes below
    // valid: 0 is the name, 1 and 2 the variable lists, 3 the package or category, or with pools 3
    // is the pool list and 4 the category.
    if (!found || !(package || category || pools))
      bad(src, e.selectorPos,
          "unrecognised definition: expected 'subclass: #Name instanceVariableNames: '...' "
          "classVariableNames: '...' package: '...'' (or category:) or 'methodsFor:'");
    const ast::Expr& nameArg = *e.args[0];
    if (nameArg.kind != ast::ExprKind::Literal || nameArg.literal.kind != Literal::Kind::Symbol)
      bad(src, nameArg.pos, "class name must be a symbol such as #Point");
    d.name = nameArg.literal.text;
    if (!isIdentifier(d.name) || !(d.name[0] >= 'A' && d.name[0] <= 'Z'))
      bad(src, nameArg.pos, "class name must be a capitalised identifier");
    d.superclass = superclass;
    d.instVarNames = names(src, e, 1, "instance variable");
    d.classVarNames = names(src, e, 2, "class variable");
    if (pools) {
      if (!names(src, e, 3, "pool dictionary").empty())
        bad(src, e.args[3]->pos, "pool dictionaries are not supported");
      d.package = stringArg(src, e, 4, "category");
    } else {
      d.package = stringArg(src, e, 3, package ? "package" : "category");
    }
    d.where = src.locate(e.pos);
    out_.classes.push_back(std::move(d));
  }

  static bool isIdentifier(const std::string& s) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
      if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
  }

  std::string stringArg(const SourceText& src, const ast::Expr& e, size_t i, const char* what) {
    const ast::Expr& a = *e.args[i];
    if (a.kind != ast::ExprKind::Literal ||
        (a.literal.kind != Literal::Kind::String && a.literal.kind != Literal::Kind::Symbol))
      bad(src, a.pos, std::string(what) + " must be a string");
    return a.literal.text;
  }

  // A string of names separated by whitespace, each an identifier, no repeats.
  std::vector<std::string> names(const SourceText& src, const ast::Expr& e, size_t i,
                                 const char* what) {
    std::string text = stringArg(src, e, i, (std::string(what) + " names").c_str());
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::istringstream in(text);
    std::string n;
    static const std::set<std::string> kReserved = {"self", "super", "true", "false", "nil",
                                                    "thisContext"};
    // Extraction splits on any run of white space, so an empty string gives an empty list. Repeats
    // are looked for within this one string only, and errors point at the string argument, not at
    // the name inside it.
    while (in >> n) {
      if (!isIdentifier(n)) bad(src, e.args[i]->pos, std::string("bad ") + what + " name '" + n + "'");
      if (kReserved.count(n)) bad(src, e.args[i]->pos, "'" + n + "' cannot be a variable name");
      if (!seen.insert(n).second)
        bad(src, e.args[i]->pos, std::string(what) + " '" + n + "' is declared twice");
      out.push_back(n);
    }
    return out;
  }

  // Only a view: the caller's text must outlive the reader.
  std::string_view text_;
  size_t p_ = 0;
  SourceLocation at_;
  Declarations out_;
  bool methodMode_ = false;
  std::string className_, category_;
  bool classSide_ = false;
};

}  // namespace

Declarations readChunkText(std::string_view text, const std::string& fileName) {
  return Reader(text, fileName).run();
}

Declarations readChunkFile(const std::string& path) {
  // Binary mode keeps CR bytes as they are in the file, so the line and column counting sees the
  // same bytes on every platform.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SourceError(SourceLocation{path, 1, 1},
                             std::string("cannot open file: ") + std::strerror(errno));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) throw SourceError(SourceLocation{path, 1, 1}, "cannot read file");
  std::string text = buf.str();
  return readChunkText(text, path);
}

}  // namespace imgbuild
