#pragma once
// The source registry: the files that positions refer to. A registry made for one module holds
// one file starting at position 1; each further file starts after the previous one's end.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ecma/ast/base.h"

namespace ecma {

struct LineCol {
  std::uint32_t line = 0;          // 1-based; lines end only at LF
  std::uint32_t column = 0;        // 0-based, in Unicode scalar values
  std::uint32_t utf16_column = 0;  // 0-based, in UTF-16 code units (for source maps)
};

class SourceFile {
 public:
  SourceFile(std::string name, std::string text, BytePos start);
  // A file over text it does not copy, which must outlive the file.
  struct Borrowed {};
  SourceFile(std::string name, std::string_view text, BytePos start, Borrowed);
  // The text may be the file's own: a file stays where it was made.
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  const std::string& name() const { return name_; }
  std::string_view text() const { return text_; }
  BytePos start_pos() const { return start_; }
  BytePos end_pos() const { return start_ + static_cast<BytePos>(text_.size()); }
  bool contains(BytePos p) const { return p >= start_ && p <= end_pos(); }
  // Line and columns of a position in this file (end of text allowed). Constant time per call
  // apart from a binary search over lines.
  LineCol locate(BytePos p) const;
  std::size_t line_count() const { return line_starts_.size(); }
  // The byte offset of every line's start, in order; the first is 0.
  std::span<const std::uint32_t> line_starts() const { return line_starts_; }
  // Whether every byte of the text is ASCII (and so the text valid UTF-8), found by the line
  // table's scan.
  bool ascii() const { return ascii_; }

 private:
  struct Checkpoint {
    std::uint32_t chars;  // scalar values from the line start to the block start
    std::uint32_t utf16;  // UTF-16 units from the line start to the block start
  };
  static constexpr std::uint32_t block_bits = 7;
  void index();
  std::string name_;
  std::string owned_;      // the text, unless borrowed
  std::string_view text_;  // owned_ or the borrowed text
  BytePos start_;
  std::vector<std::uint32_t> line_starts_;  // byte offsets
  std::vector<Checkpoint> checkpoints_;     // one per 128-byte block
  bool ascii_ = false;
};

class SourceRegistry {
 public:
  // Registers a copy of the text. The file lives as long as the registry.
  const SourceFile& add_file(std::string name, std::string text);
  // Registers the text without copying it: the text must outlive the registry.
  const SourceFile& add_borrowed_file(std::string name, std::string_view text);
  const SourceFile* file_at(BytePos p) const;
  std::optional<LineCol> locate(BytePos p) const;

 private:
  std::deque<SourceFile> files_;
  BytePos next_ = 1;
};

}  // namespace ecma
