// The Smalltalk parser: a method's source, or a declaration expression of a
// chunk file, to a syntax tree. Throws SourceError.
#pragma once

#include <vector>

#include "imgbuild/ast.h"
#include "imgbuild/source_text.h"

namespace imgbuild {

ast::MethodNode parseMethod(const SourceText& source);

// Statements separated by periods, with optional temporaries (a "do-it").
std::vector<ast::Statement> parseStatements(const SourceText& source);

}  // namespace imgbuild
