// The per-thread hygiene table: marks (each with its parent) and interned syntax contexts.

#include <unordered_map>
#include <vector>

#include "ecma/hygiene/hygiene.h"
#include "support/stack.h"

namespace ecma::hygiene {

struct HygieneData {
  std::vector<std::uint32_t> mark_parents{0};  // index 0: the root mark
  struct Ctxt {
    std::uint32_t parent;
    std::uint32_t mark;
  };
  std::vector<Ctxt> contexts{{0, 0}};  // index 0: the empty context
  // The empty context with mark i applied (0: not made yet). Nearly every application is to
  // the empty context (the resolver makes one per declaring scope), so it is kept in an array.
  std::vector<std::uint32_t> empty_applied{0};
  std::unordered_map<std::uint64_t, std::uint32_t> applied;  // every other (context, mark)
};

namespace {
thread_local HygieneData* current = nullptr;

// Used only when a caller makes marks without having installed a table.
HygieneData& data() {
  if (current == nullptr) {
    thread_local HygieneData fallback;
    current = &fallback;
  }
  return *current;
}

// A walk moved to a fresh stack keeps making its marks in this thread's table.
[[maybe_unused]] const bool carried = support::carry_to_fresh_stacks(
    {[]() -> void* { return &data(); }, [](void* table) { current = static_cast<HygieneData*>(table); }});
}  // namespace

HygieneScope::HygieneScope() : data_(std::make_unique<HygieneData>()), previous_(current) {
  // Room for the marks and contexts of a typical module, so the tables do not grow step by step.
  data_->mark_parents.reserve(64);
  data_->contexts.reserve(64);
  data_->empty_applied.reserve(64);
  current = data_.get();
}
HygieneScope::~HygieneScope() { current = previous_; }

}  // namespace ecma::hygiene

namespace ecma {

Mark Mark::fresh(Mark parent) {
  auto& d = hygiene::data();
  d.mark_parents.push_back(parent.id);
  d.empty_applied.push_back(0);
  return Mark{static_cast<std::uint32_t>(d.mark_parents.size() - 1)};
}

Mark Mark::parent() const {
  auto& d = hygiene::data();
  return id < d.mark_parents.size() ? Mark{d.mark_parents[id]} : Mark::root();
}

SyntaxContext SyntaxContext::apply_mark(Mark m) const {
  auto& d = hygiene::data();
  if (id == 0 && m.id < d.empty_applied.size()) {
    std::uint32_t& slot = d.empty_applied[m.id];
    if (slot == 0) {
      d.contexts.push_back({0, m.id});
      slot = static_cast<std::uint32_t>(d.contexts.size() - 1);
    }
    return SyntaxContext{slot};
  }
  std::uint64_t key = (std::uint64_t(id) << 32) | m.id;
  auto [it, inserted] = d.applied.try_emplace(key, 0);
  if (inserted) {
    d.contexts.push_back({id, m.id});
    it->second = static_cast<std::uint32_t>(d.contexts.size() - 1);
  }
  return SyntaxContext{it->second};
}

Mark SyntaxContext::outer() const {
  auto& d = hygiene::data();
  return id < d.contexts.size() ? Mark{d.contexts[id].mark} : Mark::root();
}

SyntaxContext SyntaxContext::remove_mark() const {
  auto& d = hygiene::data();
  return id < d.contexts.size() ? SyntaxContext{d.contexts[id].parent} : SyntaxContext::empty();
}

}  // namespace ecma
