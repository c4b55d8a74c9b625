// A piece of Smalltalk source and the map from its byte offsets back to the
// file positions they came from; every compile-time error is located by it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "imgbuild/method_model.h"

namespace imgbuild {

class SourceText {
 public:
  // `start` is the file position of text[0]. `escapedBangs` lists the
  // offsets of every '!' that stood doubled in the chunk file, so columns
  // after it still match the file.
  SourceText(std::string_view text, SourceLocation start,
             std::vector<size_t> escapedBangs = {});

  std::string_view text() const { return text_; }
  size_t size() const { return text_.size(); }
  char at(size_t offset) const { return offset < text_.size() ? text_[offset] : '\0'; }

  SourceLocation locate(size_t offset) const;
  [[noreturn]] void fail(size_t offset, const std::string& message) const;

 private:
  std::string_view text_;
  SourceLocation start_;
  std::vector<size_t> escapedBangs_;  // ascending
  std::vector<size_t> lineStarts_;    // offset of each line's first byte
};

}  // namespace imgbuild
