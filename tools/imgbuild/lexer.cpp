// Tokenizing Smalltalk source. Strings, symbols and characters are decoded
// from UTF-8: strings and symbols must fit in bytes (Latin-1), characters
// may be any code point. Bytes that are not UTF-8 stand for themselves.
#include "imgbuild/lexer.h"

#include <cstring>

#include "imgbuild/number_literal.h"

namespace imgbuild {
namespace {

// Splits Smalltalk source into tokens with one forward cursor, p_. The main loop skips blanks and
// comments, notes the start offset, lets scan set the kind and move the cursor past the token,
// then notes the end. Errors go through the source text's fail, with the offset to report. Several
// scanning loops have no bounds test of their own and rely on reads past the end yielding a
// character that matches nothing.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The test for zero comes first because strchr also finds the terminating zero of its string. '|'
// is left out since scan makes it a token by itself.
bool isBinaryChar(char c) { return c && std::strchr("%&*+,-/<=>?@\\~!", c) != nullptr; }
// Only upper-case letters count as digits, with 'A' worth 10, so 'F' passes for radix 16 but not
// for 15. Other characters become 99, above any allowed radix; this leaves a lower-case 'e' free
// to start an exponent.
bool isRadixDigit(char c, int radix) {
  int v = isDigit(c) ? c - '0' : (c >= 'A' && c <= 'Z') ? c - 'A' + 10 : 99;
  return v < radix;
}

class Lexer {
 public:
  explicit Lexer(const SourceText& s) : src_(s) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    for (;;) {
      skipSpaceAndComments();
      Token t;
      t.pos = p_;
      if (p_ >= src_.size()) {
        t.end = p_;
        out.push_back(std::move(t));
        return out;
      }
      // Must advance p_ or fail; a scan that did neither would make this loop endless.
      scan(t);
      t.end = p_;
      out.push_back(std::move(t));
    }
  }

 private:
  char peek(size_t ahead = 0) const { return src_.at(p_ + ahead); }

  void skipSpaceAndComments() {
    for (;;) {
      while (p_ < src_.size() && (peek() == ' ' || peek() == '\t' || peek() == '\n' ||
                                  peek() == '\r' || peek() == '\f'))
        ++p_;
      // Blanks and comments may alternate, so the outer loop runs until neither follows. A doubled
      // quote inside a comment needs no special case: it ends one comment and starts the next.
      if (peek() != '"' || p_ >= src_.size()) return;
      size_t start = p_++;
      while (p_ < src_.size() && peek() != '"') ++p_;
      if (p_ >= src_.size()) src_.fail(start, "unterminated comment");
      ++p_;
    }
  }

  // One code point from UTF-8, or a single byte that is not valid UTF-8.
  uint32_t codePoint() {
    auto b = [&](size_t i) { return uint8_t(src_.at(p_ + i)); };
    uint8_t c = b(0);
    // The number of continuation bytes the lead byte calls for. 0xC0 and 0xC1 give none because
    // they could only begin overlong forms; leads from 0xF8 up are reset on the next line.
    int n = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
    if (c >= 0xF8) n = 0;
    if (n && p_ + size_t(n) < src_.size()) {
      // The shifted mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or
      // three continuation bytes. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
      uint32_t cp = c & (0x3F >> n);
      bool ok = true;
      for (int i = 1; i <= n; ++i) {
        if ((b(i) & 0xC0) != 0x80) { ok = false; break; }
        cp = (cp << 6) | (b(i) & 0x3F);
      }
      // Overlong encodings, surrogates and values past 0x10FFFF are refused here and fall through
      // to the single-byte case, which consumes just the lead byte.
      bool shortest = (n == 1 && cp >= 0x80) || (n == 2 && cp >= 0x800) ||
                      (n == 3 && cp >= 0x10000 && cp <= 0x10FFFF);
      if (ok && shortest && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        p_ += size_t(n) + 1;
        return cp;
      }
    }
    ++p_;
    return c;
  }

  void appendLatin1(std::string& out, uint32_t cp, size_t where) {
    if (cp > 0xFF) src_.fail(where, "character beyond Latin-1 in a string or symbol literal");
    out.push_back(char(uint8_t(cp)));
  }

  std::string quoted(size_t start) {  // p_ at the opening quote
    std::string out;
    ++p_;
    for (;;) {
      if (p_ >= src_.size()) src_.fail(start, "unterminated string");
      if (peek() == '\'') {
        if (peek(1) != '\'') { ++p_; return out; }
        out.push_back('\'');
        p_ += 2;
        continue;
      }
      // Saved first because codePoint moves p_, and an error should point at the character itself.
      size_t at = p_;
      appendLatin1(out, codePoint(), at);
    }
  }

  void scan(Token& t) {
    char c = peek();
    if (isLetter(c)) {
      while (isLetter(peek()) || isDigit(peek())) ++p_;
      t.text = std::string(src_.text().substr(t.pos, p_ - t.pos));
      // The look-ahead keeps "x:=3" an identifier followed by an assignment instead of a keyword
      // "x:".
      if (peek() == ':' && peek(1) != '=') {
        ++p_;
        t.text += ':';
        t.kind = Tok::Keyword;
      } else {
        t.kind = Tok::Identifier;
      }
      return;
    }
    if (isDigit(c)) return number(t);
    switch (c) {
      case '\'': t.kind = Tok::String; t.text = quoted(t.pos); return;
      case '$': {
        ++p_;
        if (p_ >= src_.size()) src_.fail(t.pos, "character literal expected after '$'");
        t.kind = Tok::Character;
        t.literal.kind = Literal::Kind::Character;
        // Whatever follows the '$' is taken, even a space or a quote, since no blanks are skipped
        // in between.
        t.literal.value = codePoint();
        return;
      }
      case '#': return hash(t);
      case '(': ++p_; t.kind = Tok::LParen; return;
      case ')': ++p_; t.kind = Tok::RParen; return;
      case '[': ++p_; t.kind = Tok::LBracket; return;
      case ']': ++p_; t.kind = Tok::RBracket; return;
      case '{': ++p_; t.kind = Tok::LBrace; return;
      case '}': ++p_; t.kind = Tok::RBrace; return;
      case '^': ++p_; t.kind = Tok::Caret; return;
      case '.': ++p_; t.kind = Tok::Period; return;
      case ';': ++p_; t.kind = Tok::Semicolon; return;
      case '|': ++p_; t.kind = Tok::Binary; t.text = "|"; return;
      case ':':
        ++p_;
        if (peek() == '=') { ++p_; t.kind = Tok::Assign; return; }
        t.kind = Tok::Colon;
        return;
      default: break;
    }
    if (isBinaryChar(c)) {
      ++p_;
      // A '-' after the first operator character that starts a number is
      // that number's sign: "3+-4" is 3 + -4.
      while (isBinaryChar(peek()) && !(peek() == '-' && isDigit(peek(1)))) ++p_;
      t.kind = Tok::Binary;
      t.text = std::string(src_.text().substr(t.pos, p_ - t.pos));
      return;
    }
    src_.fail(t.pos, std::string("unexpected character '") + c + "'");
  }

  void hash(Token& t) {
    ++p_;
    while (peek() == '#') ++p_;
    char c = peek();
    if (c == '(') { ++p_; t.kind = Tok::LiteralArrayStart; return; }
    if (c == '[') { ++p_; t.kind = Tok::ByteArrayStart; return; }
    t.kind = Tok::Symbol;
    // The quoted form may hold spaces and doubled quotes; p_ is at its opening quote, as quoted
    // requires.
    if (c == '\'') { t.text = quoted(p_); return; }
    size_t start = p_;
    if (isLetter(c)) {
      while (isLetter(peek()) || isDigit(peek()) || peek() == ':') ++p_;
    } else if (isBinaryChar(c) || c == '|') {
      while (isBinaryChar(peek()) || peek() == '|') ++p_;
    } else {
      src_.fail(t.pos, "symbol expected after '#'");
    }
    t.text = std::string(src_.text().substr(start, p_ - start));
  }

  // digits [r digits] [. digits] [e [-] digits]
  void number(Token& t) {
    NumberSyntax s;
    while (isDigit(peek())) s.intDigits += src_.at(p_++);
    if (peek() == 'r') {
      int radix = 0;
      for (char d : s.intDigits) {
        radix = radix * 10 + (d - '0');
        // Stopping as soon as the value passes 36 keeps a long run of digits from overflowing the
        // int; the range test below then rejects it.
        if (radix > 36) break;
      }
      if (radix < 2 || radix > 36) src_.fail(t.pos, "radix must be between 2 and 36");
      s.radix = radix;
      ++p_;
      s.intDigits.clear();
      while (isDigit(peek()) || (peek() >= 'A' && peek() <= 'Z')) s.intDigits += src_.at(p_++);
      if (s.intDigits.empty()) src_.fail(p_, "digits expected after the radix");
    }
    // A period belongs to the number only when a digit of the radix follows; otherwise it is left
    // to end the statement. "2r1.1" has a fraction, but "2r1.2" stops after the first 1.
    if (peek() == '.' && isRadixDigit(peek(1), s.radix)) {
      ++p_;
      s.hasFraction = true;
      while (isDigit(peek()) || (s.radix > 10 && peek() >= 'A' && peek() <= 'Z'))
        s.fracDigits += src_.at(p_++);
    }
    if (peek() == 'e' && (isDigit(peek(1)) || (peek(1) == '-' && isDigit(peek(2))))) {
      ++p_;
      bool negative = peek() == '-';
      if (negative) ++p_;
      int64_t e = 0;
      while (isDigit(peek())) {
        // Digits beyond the cap are consumed but ignored, so the exponent stays at or below
        // 9999999 and cannot overflow.
        if (e < 1000000) e = e * 10 + (src_.at(p_) - '0');
        ++p_;
      }
      s.exponent = negative ? -e : e;
    }
    t.kind = Tok::Number;
    std::string error = makeNumberLiteral(s, t.literal);
    if (!error.empty()) src_.fail(t.pos, error);
  }

  // Held by reference, so the source text must outlive the lexer; the tokens own copies of their
  // text.
  const SourceText& src_;
  size_t p_ = 0;
};

}  // namespace

std::vector<Token> tokenize(const SourceText& source) { return Lexer(source).run(); }

}  // namespace imgbuild
