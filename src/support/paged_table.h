#pragma once
// A table indexed by a number, held in pages of 2^PageBits slots made on first write, each slot
// starting as a blank value. For ids handed out with gaps: passes skip runs of identifier and
// type ids so that later ids keep their numbers, and in a large function the ids taken can
// outnumber the things that exist many times over. A slot per id then grows with the ids taken,
// a page per run of ids in use with the things; only the page list (a pointer per page) grows
// with the ids. Slots never move once made.
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace support {

template <class T, int PageBits = 5>
class PagedTable {
  static_assert(0 < PageBits && PageBits < 20);

 public:
  // Blank slots are value-initialised: a new page is made as such, with no pass copying a blank
  // into each slot (most pages are made for a few slots, so that pass was most of their cost).
  PagedTable() = default;
  explicit PagedTable(T blank) : blank_(std::move(blank)), value_blank_(false) {}
  PagedTable(const PagedTable& other) : blank_(other.blank_), value_blank_(other.value_blank_), size_(other.size_) {
    copy_pages(other);
  }
  PagedTable& operator=(const PagedTable& other) {
    if (this == &other) return *this;
    blank_ = other.blank_;
    value_blank_ = other.value_blank_;
    size_ = other.size_;
    copy_pages(other);
    return *this;
  }
  PagedTable(PagedTable&&) noexcept = default;
  PagedTable& operator=(PagedTable&&) noexcept = default;

  // The slot at `index`, or null where no page holds it (a blank slot then).
  const T* find(std::size_t index) const {
    const std::size_t page = index >> PageBits;
    if (page >= pages_.size() || !pages_[page]) return nullptr;
    return &pages_[page][index & mask];
  }
  T* find(std::size_t index) { return const_cast<T*>(std::as_const(*this).find(index)); }
  // The slot at `index`, its page made if need be.
  T& slot(std::size_t index) {
    const std::size_t page = index >> PageBits;
    if (page >= pages_.size() || !pages_[page]) [[unlikely]]
      make_page(page);
    if (index >= size_) size_ = index + 1;
    return pages_[page][index & mask];
  }
  // One more than the greatest index `slot` was called with.
  std::size_t size() const { return size_; }
  // Every slot blank again, the pages given back.
  void clear() {
    std::vector<std::unique_ptr<T[]>>().swap(pages_);
    size_ = 0;
  }

 private:
  static constexpr std::size_t page_size = std::size_t{1} << PageBits;
  static constexpr std::size_t mask = page_size - 1;
  // Out of line, so that `slot` stays small enough to inline where its page exists.
  [[gnu::noinline]] void make_page(std::size_t page) {
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (pages_[page]) return;
    pages_[page] = std::make_unique<T[]>(page_size);
    if (!value_blank_)
      for (std::size_t i = 0; i < page_size; ++i) pages_[page][i] = blank_;
  }
  void copy_pages(const PagedTable& other) {
    pages_.clear();
    pages_.resize(other.pages_.size());
    for (std::size_t p = 0; p < other.pages_.size(); ++p) {
      if (!other.pages_[p]) continue;
      pages_[p] = std::make_unique<T[]>(page_size);
      for (std::size_t i = 0; i < page_size; ++i) pages_[p][i] = other.pages_[p][i];
    }
  }
  T blank_{};
  bool value_blank_ = true;  // `blank_` is a value-initialised T
  std::vector<std::unique_ptr<T[]>> pages_;
  std::size_t size_ = 0;
};

}  // namespace support
