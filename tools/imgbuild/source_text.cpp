// Mapping source offsets to file line and column.
#include "imgbuild/source_text.h"

#include <algorithm>

namespace imgbuild {

// Lines end at "\n", "\r\n" or a lone "\r" (old file-outs use CR); a column
// counts bytes, and a "!!" escape two.
SourceText::SourceText(std::string_view text, SourceLocation start,
                       std::vector<size_t> escapedBangs)
    : text_(text), start_(std::move(start)), escapedBangs_(std::move(escapedBangs)) {
  std::sort(escapedBangs_.begin(), escapedBangs_.end());
  lineStarts_.push_back(0);
  for (size_t i = 0; i < text_.size(); ++i) {
    char c = text_[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= text_.size() || text_[i + 1] != '\n')))
      lineStarts_.push_back(i + 1);
  }
}

SourceLocation SourceText::locate(size_t offset) const {
  offset = std::min(offset, text_.size());
  size_t line = size_t(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) -
                       lineStarts_.begin()) - 1;
  SourceLocation where = start_;
  if (line > 0) where.column = 1;
  where.line += int(line);
  size_t from = lineStarts_[line];
  auto first = std::lower_bound(escapedBangs_.begin(), escapedBangs_.end(), from);
  auto last = std::lower_bound(escapedBangs_.begin(), escapedBangs_.end(), offset);
  where.column += int(offset - from) + int(last - first);
  return where;
}

void SourceText::fail(size_t offset, const std::string& message) const {
  throw SourceError(locate(offset), message);
}

}  // namespace imgbuild
