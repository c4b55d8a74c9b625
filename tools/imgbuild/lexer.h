// The Smalltalk lexer: method and declaration source to tokens. It knows
// nothing of chunks; "!!" escapes are already undone in its input.
#pragma once

#include <string>
#include <vector>

#include "imgbuild/method_model.h"
#include "imgbuild/source_text.h"

namespace imgbuild {

enum class Tok {
  End,
  Identifier,         // foo
  Keyword,            // foo:
  Binary,             // + -> | ... ('|' always stands alone)
  Number,             // literal holds an Integer or a Float, unsigned
  Character,          // $a
  String,             // 'it''s'
  Symbol,             // #foo #at:put: #+ #'a b'
  LiteralArrayStart,  // #(
  ByteArrayStart,     // #[
  LParen, RParen, LBracket, RBracket, LBrace, RBrace,
  Colon,              // : before a block argument
  Assign,             // :=
  Caret, Period, Semicolon,
};

struct Token {
  Tok kind = Tok::End;
  std::string text;  // name, operator, or the decoded bytes of a string or symbol
  Literal literal;   // Number and Character
  size_t pos = 0;    // offset of the first byte
  size_t end = 0;    // offset after the last byte
};

// The whole text as tokens, ending with one Tok::End. Throws SourceError.
std::vector<Token> tokenize(const SourceText& source);

}  // namespace imgbuild
