#pragma once
// The declarations a scope walk found, grouped per scope, and a replay of the walk's scope
// tree that keeps, for every name, the stack of bindings visible from the current scope: a
// reference then finds its binding in one step instead of looking the name up scope by scope.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ecma/hygiene/atoms.h"
#include "ecma/hygiene/scope_walker.h"

namespace ecma::hygiene {

struct ScopedBindings {
  static constexpr std::uint32_t none = 0xFFFFFFFFu;
  using Decl = ScopeWalker::Entry;

  std::vector<Decl> decls;  // in walk order, repeats included

  // Filled by group(): the declarations of scope s are order[begin[s] .. begin[s + 1]), in walk
  // order. With `distinct`, only the first declaration of each (name, context) in a scope is
  // kept; chain[d] links a kept declaration to the next one of the same name in the same scope
  // (with another context), and `chained` lists those links as (earlier, later).
  std::vector<std::uint32_t> order, begin, chain;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> chained;

  void clear() {
    decls.clear();
    chained.clear();
  }

  void group(std::uint32_t scope_count, std::uint32_t atom_count, bool distinct) {
    begin.assign(scope_count + 1, 0);
    for (const Decl& d : decls) ++begin[d.scope + 1];
    for (std::uint32_t s = 0; s < scope_count; ++s) begin[s + 1] += begin[s];
    order.resize(decls.size());
    fill_.assign(begin.begin(), begin.end() - 1);
    for (std::uint32_t i = 0; i < decls.size(); ++i) order[fill_[decls[i].scope]++] = i;
    if (!distinct) return;
    chain.assign(decls.size(), none);
    stamp_.assign(atom_count, none);
    head_.resize(atom_count);
    std::uint32_t out = 0;
    for (std::uint32_t s = 0; s < scope_count; ++s) {
      const std::uint32_t from = begin[s], to = begin[s + 1];
      begin[s] = out;
      for (std::uint32_t k = from; k < to; ++k) {
        const std::uint32_t d = order[k];
        const Decl& decl = decls[d];
        if (stamp_[decl.atom] != s) {
          stamp_[decl.atom] = s;
          head_[decl.atom] = d;
          order[out++] = d;
          continue;
        }
        std::uint32_t last = head_[decl.atom];
        for (;;) {
          if (decls[last].ctxt == decl.ctxt) break;
          if (chain[last] == none) {
            chain[last] = d;
            chained.emplace_back(last, d);
            break;
          }
          last = chain[last];
        }
      }
    }
    begin[scope_count] = out;
    order.resize(out);
    std::sort(chained.begin(), chained.end());
  }

 private:
  std::vector<std::uint32_t> fill_, stamp_, head_;
};

// Walks the scope tree (scopes are numbered in walk order, a parent before its children) in
// the order the references were met, entering and leaving only the scopes that declare
// something, and keeps top(name): the innermost visible declaration of that name.
class BindingReplay {
 public:
  static constexpr std::uint32_t none = ScopedBindings::none;

  void start(const std::vector<ScopeWalker::ScopeInfo>& scopes, const ScopedBindings& b, std::uint32_t atom_count) {
    b_ = &b;
    const auto n = static_cast<std::uint32_t>(scopes.size());
    end_.resize(n);
    up_.resize(n);
    for (std::uint32_t s = 0; s < n; ++s) end_[s] = s;
    for (std::uint32_t s = n; s-- > 1;) end_[scopes[s].parent] = std::max(end_[scopes[s].parent], end_[s]);
    up_[0] = none;
    for (std::uint32_t s = 1; s < n; ++s) {
      const std::uint32_t p = scopes[s].parent;
      up_[s] = (p == 0 || declares(p)) ? p : up_[p];
    }
    top_.assign(atom_count, none);
    shadowed_.resize(b.decls.size());
    path_.clear();
    at_ = none;
  }

  // Makes `scope` the current scope.
  void move_to(std::uint32_t scope) {
    if (scope == at_) return;
    at_ = scope;
    const std::uint32_t t = (scope == 0 || declares(scope)) ? scope : up_[scope];
    while (!path_.empty() && !(path_.back() <= t && t <= end_[path_.back()])) {
      leave(path_.back());
      path_.pop_back();
    }
    const std::uint32_t stop = path_.empty() ? none : path_.back();
    const std::size_t mark = path_.size();
    for (std::uint32_t u = t; u != stop; u = up_[u]) path_.push_back(u);
    std::reverse(path_.begin() + static_cast<std::ptrdiff_t>(mark), path_.end());
    for (std::size_t i = mark; i < path_.size(); ++i) enter(path_[i]);
  }

  std::uint32_t top(std::uint32_t atom) const { return top_[atom]; }
  // The declaration that `decl` hides (the next one out of the same name), or none.
  std::uint32_t shadowed(std::uint32_t decl) const { return shadowed_[decl]; }

 private:
  bool declares(std::uint32_t s) const { return b_->begin[s] != b_->begin[s + 1]; }
  void enter(std::uint32_t s) {
    for (std::uint32_t k = b_->begin[s]; k < b_->begin[s + 1]; ++k) {
      const std::uint32_t d = b_->order[k];
      std::uint32_t& t = top_[b_->decls[d].atom];
      shadowed_[d] = t;
      t = d;
    }
  }
  void leave(std::uint32_t s) {
    for (std::uint32_t k = b_->begin[s + 1]; k-- > b_->begin[s];) {
      const std::uint32_t d = b_->order[k];
      top_[b_->decls[d].atom] = shadowed_[d];
    }
  }
  const ScopedBindings* b_ = nullptr;
  std::uint32_t at_ = none;  // the scope last moved to
  std::vector<std::uint32_t> end_, up_, top_, shadowed_, path_;
};

// Buffers kept per thread and reused from one module to the next; a nested use (a walk started
// while another is running on this thread) gets its own.
template <class T>
class ThreadBuffers {
 public:
  ThreadBuffers() {
    thread_local T shared;
    thread_local bool busy = false;
    if (!busy) {
      busy_ = &busy;
      busy = true;
      value_ = &shared;
    } else {
      own_ = std::make_unique<T>();
      value_ = own_.get();
    }
    value_->clear();
  }
  ~ThreadBuffers() {
    if (busy_) *busy_ = false;
  }
  ThreadBuffers(const ThreadBuffers&) = delete;
  ThreadBuffers& operator=(const ThreadBuffers&) = delete;
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  T* value_ = nullptr;
  bool* busy_ = nullptr;
  std::unique_ptr<T> own_;
};

}  // namespace ecma::hygiene
