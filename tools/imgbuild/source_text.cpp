// Mapping source offsets to file line and column.
#include "imgbuild/source_text.h"

#include <algorithm>

namespace imgbuild {

SourceText::SourceText(std::string_view text, SourceLocation start,
                       std::vector<size_t> escapedBangs)
    : text_(text), start_(std::move(start)), escapedBangs_(std::move(escapedBangs)) {
  std::sort(escapedBangs_.begin(), escapedBangs_.end());
}

// Lines end at "\n", "\r\n" or a lone "\r" (old file-outs use CR); a column
// counts bytes, and a "!!" escape two.
SourceLocation SourceText::locate(size_t offset) const {
  SourceLocation where = start_;
  size_t end = std::min(offset, text_.size());
  auto bang = escapedBangs_.begin();
  for (size_t i = 0; i < end; ++i) {
    char c = text_[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= text_.size() || text_[i + 1] != '\n'))) {
      ++where.line;
      where.column = 1;
      continue;
    }
    while (bang != escapedBangs_.end() && *bang < i) ++bang;
    where.column += (bang != escapedBangs_.end() && *bang == i) ? 2 : 1;
  }
  return where;
}

void SourceText::fail(size_t offset, const std::string& message) const {
  throw SourceError(locate(offset), message);
}

}  // namespace imgbuild
