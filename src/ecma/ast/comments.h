#pragma once
// The comment store: leading and trailing comments keyed by position. The parser files a
// comment as trailing at the end of the token before it when no line break separates them,
// otherwise as leading at the start of the token after it. Synthesized positions (see base.h)
// may carry comments too, e.g. pure annotations.

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ecma/ast/base.h"

namespace ecma {

enum class CommentKind : std::uint8_t { Line, Block };

struct Comment {
  CommentKind kind = CommentKind::Line;
  Span span;
  std::string text;  // without the `//`, `/*` and `*/` delimiters
};

class Comments {
 public:
  void add_leading(BytePos pos, Comment c) { add(leading_, pos, std::move(c)); }
  void add_trailing(BytePos pos, Comment c) { add(trailing_, pos, std::move(c)); }
  const std::vector<Comment>* leading(BytePos pos) const { return find(leading_, pos); }
  const std::vector<Comment>* trailing(BytePos pos) const { return find(trailing_, pos); }
  // Removes and returns the comments at a position (printers take them once).
  std::vector<Comment> take_leading(BytePos pos) { return take(leading_, pos); }
  std::vector<Comment> take_trailing(BytePos pos) { return take(trailing_, pos); }
  bool has_leading(BytePos pos) const { return leading_.count(pos) != 0; }
  bool has_trailing(BytePos pos) const { return trailing_.count(pos) != 0; }
  const std::map<BytePos, std::vector<Comment>>& all_leading() const { return leading_; }
  const std::map<BytePos, std::vector<Comment>>& all_trailing() const { return trailing_; }
  bool empty() const { return leading_.empty() && trailing_.empty(); }

 private:
  using Table = std::map<BytePos, std::vector<Comment>>;
  // The parser files comments in source order, so most go at the table's end: no search then.
  static void add(Table& t, BytePos p, Comment c) {
    if (!t.empty()) {
      auto last = std::prev(t.end());
      if (last->first == p) {
        last->second.push_back(std::move(c));
        return;
      }
      if (last->first > p) {
        t[p].push_back(std::move(c));
        return;
      }
    }
    t.emplace_hint(t.end(), p, std::vector<Comment>{})->second.push_back(std::move(c));
  }
  static const std::vector<Comment>* find(const Table& t, BytePos p) {
    auto it = t.find(p);
    return it == t.end() ? nullptr : &it->second;
  }
  static std::vector<Comment> take(Table& t, BytePos p) {
    auto it = t.find(p);
    if (it == t.end()) return {};
    auto v = std::move(it->second);
    t.erase(it);
    return v;
  }
  Table leading_;
  Table trailing_;
};

}  // namespace ecma
