#pragma once
// The comment store: leading and trailing comments keyed by position. The parser files a
// comment as trailing at the end of the token before it when no line break separates them,
// otherwise as leading at the start of the token after it. Synthesized positions (see base.h)
// may carry comments too, e.g. pure annotations.
//
// Each side is one flat list sorted by position (comments at one position in the order they
// were added), and the texts live in the store's own arena: filing a comment allocates no heap
// cell of its own, and the printer walks the list in source order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ecma/ast/base.h"

namespace ecma {

enum class CommentKind : std::uint8_t { Line, Block };

struct Comment {
  CommentKind kind = CommentKind::Line;
  Span span;
  // Without the `//`, `/*` and `*/` delimiters. In a store, the bytes are the store's own copy.
  std::string_view text;
};

// The comments filed at one position, in the order they were added.
using CommentSpan = std::span<const Comment>;

class Comments {
 public:
  // One side's comments. Iterating yields (position, comments there) in position order.
  class Table {
   public:
    struct Group {
      BytePos first;
      CommentSpan second;
    };
    class iterator {
     public:
      using value_type = Group;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(const Table* t, std::size_t i) : t_(t), i_(i), j_(t->group_end(i)) {}
      Group operator*() const { return {t_->keys_[i_], CommentSpan(t_->items_.data() + i_, j_ - i_)}; }
      iterator& operator++() {
        i_ = j_;
        j_ = t_->group_end(i_);
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++*this;
        return old;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }

     private:
      const Table* t_ = nullptr;
      std::size_t i_ = 0, j_ = 0;
    };
    iterator begin() const {
      settle();
      return {this, 0};
    }
    iterator end() const {
      settle();
      return {this, keys_.size()};
    }
    bool empty() const { return keys_.empty(); }
    // The number of comments (not positions).
    std::size_t size() const { return keys_.size(); }
    // The highest position that carries a comment (the table must not be empty).
    BytePos last_pos() const {
      settle();
      return keys_.back();
    }
    // The highest position below the synthesized ones that carries a comment; 0 when none does.
    BytePos last_real_pos() const {
      settle();
      auto it = std::lower_bound(keys_.begin(), keys_.end(), first_reserved_pos);
      return it == keys_.begin() ? 0 : *std::prev(it);
    }
    CommentSpan at(BytePos p) const {
      settle();
      const auto [lo, hi] = std::equal_range(keys_.begin(), keys_.end(), p);
      return {items_.data() + (lo - keys_.begin()), static_cast<std::size_t>(hi - lo)};
    }

   private:
    friend class Comments;
    std::size_t group_end(std::size_t i) const {
      std::size_t j = i;
      while (j < keys_.size() && keys_[j] == keys_[i]) ++j;
      return j;
    }
    void add(BytePos p, const Comment& c) {
      if (!keys_.empty() && p < keys_.back()) unsorted_ = true;
      keys_.push_back(p);
      items_.push_back(c);
    }
    // Comments filed out of position order are appended and put in place at the next read, all
    // at once (a transform may file many, each before comments already filed).
    void settle() const {
      if (!unsorted_) return;
      unsorted_ = false;
      std::vector<std::uint32_t> order(keys_.size());
      for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return keys_[a] < keys_[b]; });
      std::vector<BytePos> keys(keys_.size());
      std::vector<Comment> items(items_.size());
      for (std::size_t i = 0; i < order.size(); ++i) {
        keys[i] = keys_[order[i]];
        items[i] = items_[order[i]];
      }
      keys_ = std::move(keys);
      items_ = std::move(items);
    }
    std::vector<Comment> take(BytePos p) {
      settle();
      const auto [lo, hi] = std::equal_range(keys_.begin(), keys_.end(), p);
      const auto from = lo - keys_.begin(), to = hi - keys_.begin();
      std::vector<Comment> out(items_.begin() + from, items_.begin() + to);
      keys_.erase(lo, hi);
      items_.erase(items_.begin() + from, items_.begin() + to);
      return out;
    }
    void reserve(std::size_t n) {
      keys_.reserve(keys_.size() + n);
      items_.reserve(items_.size() + n);
    }
    // A store is used by one thread at a time; its reads may put late comments in place.
    mutable std::vector<BytePos> keys_;
    mutable std::vector<Comment> items_;
    mutable bool unsorted_ = false;
  };

  Comments() = default;
  Comments(Comments&&) noexcept = default;
  Comments& operator=(Comments&&) noexcept = default;

  void add_leading(BytePos pos, Comment c) { leading_.add(pos, own(c)); }
  void add_trailing(BytePos pos, Comment c) { trailing_.add(pos, own(c)); }
  // The comments at a position; empty when there are none.
  CommentSpan leading(BytePos pos) const { return leading_.at(pos); }
  CommentSpan trailing(BytePos pos) const { return trailing_.at(pos); }
  // Removes and returns the comments at a position (their texts stay valid with the store).
  std::vector<Comment> take_leading(BytePos pos) { return leading_.take(pos); }
  std::vector<Comment> take_trailing(BytePos pos) { return trailing_.take(pos); }
  bool has_leading(BytePos pos) const { return !leading(pos).empty(); }
  bool has_trailing(BytePos pos) const { return !trailing(pos).empty(); }
  const Table& all_leading() const { return leading_; }
  const Table& all_trailing() const { return trailing_; }
  bool empty() const { return leading_.empty() && trailing_.empty(); }
  // Room for that many more comments on each side.
  void reserve(std::size_t leading, std::size_t trailing) {
    leading_.reserve(leading);
    trailing_.reserve(trailing);
  }

 private:
  Comment own(Comment c) {
    c.text = text_.copy(c.text);
    return c;
  }
  Arena text_;
  Table leading_;
  Table trailing_;
};

}  // namespace ecma
