#pragma once
// What the compressor's walks share: compress.cpp runs the rounds, unused.cpp drops unused
// bindings, literals.cpp rewrites literal spellings. Private to src/ecma/minify.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ecma/ast/ast.h"
#include "ecma/hygiene/name_table.h"
#include "ecma/minify/internal.h"

namespace ecma::minify::detail {

Expr make_num(Arena& a, double v, Span span = {});
Expr make_void0(Arena& a, Span span = {});
// Evaluating the expression has no effect and cannot throw.
bool is_pure(const Expr& e, SyntaxContext unresolved, int depth = 0);
// The shortest source text of a non-negative finite number.
std::string shortest_number(double v);
// A plain ASCII identifier name (reserved words allowed: it is used as a property name).
bool is_ident_name(std::string_view s);
bool is_directive(const Stmt& s);

// A walk that hands every statement list (blocks, switch cases, a script's body) to `on_list`
// after walking its statements.
class ListWalker : public OperandGuard {
 public:
  void visit_mut_block_stmt(BlockStmt& b) override {
    VisitMut::visit_mut_block_stmt(b);
    on_list(b.stmts);
  }
  void visit_mut_switch_case(SwitchCase& c) override {
    VisitMut::visit_mut_switch_case(c);
    on_list(c.cons);
  }
  void visit_mut_script(Script& s) override {
    VisitMut::visit_mut_script(s);
    on_list(s.body);
  }

 protected:
  virtual void on_list(Vec<Stmt>& stmts) = 0;
};

// Records keyed by a node's address in open addressing: no allocation per node. A record's
// `node` is its key, null in a free slot; the table is kept at most half full, starting at
// `first` slots.
template <class Slot, std::size_t first>
class AddressSlots {
 public:
  bool empty() const { return slots_.empty(); }
  // Room for `n` records.
  void reserve(std::size_t n) {
    std::size_t size = first;
    while (size < n * 2) size *= 2;
    if (size > slots_.size()) rehash(size);
  }
  // Room for one record more than the `used` held.
  void make_room(std::size_t used) {
    if ((used + 1) * 2 > slots_.size()) rehash(slots_.empty() ? first : slots_.size() * 2);
  }
  // The slot of `node`: its record, or the free slot where it goes. Not on an empty table.
  Slot& probe(const void* node) { return slots_[index(node)]; }
  const Slot& probe(const void* node) const { return slots_[index(node)]; }

 private:
  std::size_t index(const void* node) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = (reinterpret_cast<std::uintptr_t>(node) >> 3) * 0x9E3779B97F4A7C15ull >> 20 & mask;
    while (slots_[i].node && slots_[i].node != node) i = (i + 1) & mask;
    return i;
  }
  void rehash(std::size_t size) {
    std::vector<Slot> old(size);
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.node) probe(s.node) = s;
  }
  std::vector<Slot> slots_;
};

// A set of nodes by address.
class NodeSet {
 public:
  void reserve(std::size_t n) { slots_.reserve(n); }
  void insert(const void* node) {
    slots_.make_room(used_);
    Slot& s = slots_.probe(node);
    if (!s.node) {
      s.node = node;
      ++used_;
    }
  }
  bool contains(const void* node) const { return !slots_.empty() && slots_.probe(node).node; }

 private:
  struct Slot {
    const void* node = nullptr;
  };
  AddressSlots<Slot, 64> slots_;
  std::size_t used_ = 0;
};

// What the first unused-binding round leaves for the second: the second walks again only the
// functions changed since (or placed otherwise), and takes the uses the first noted in each
// function it leaves out.
struct UnusedRounds {
  // The number of bindings the last round met (0 before the first), which the tables reserve.
  std::size_t bindings = 0;
  // Set by the caller before the second round: whether a function's subtree is as the first
  // round's walk met it (the remover and the compressor changed nothing in it since).
  std::function<bool(const void*)> unchanged;

  // ---- kept by unused.cpp
  enum Stage : std::uint8_t { first, second, done };
  Stage stage = first;
  hygiene::ScopedNameTable table;
  std::size_t keys = 0;
  std::vector<char> kinds;  // per key of the first round: what the remover read of it
  // Per key: the lowest and highest scope declaring it (no_scope when none).
  std::vector<std::uint32_t> declared_lo, declared_hi;
  bool split_keys = false;  // some key declared in two scopes
  // A reference as the first walk met it.
  struct Use {
    std::uint32_t key;
    std::uint8_t flags;
  };
  std::vector<Use> uses;
  // A function the first walk met: its uses [begin, end), its scopes [scope_begin, scope_end) and
  // what the walk around it was.
  struct FunctionNote {
    std::uint32_t begin, end, scope_begin, scope_end, class_depth;
    std::uint8_t context;
    bool skippable;
  };
  std::vector<FunctionNote> notes;
  // The note of a function met (an index into `notes`), or null.
  FunctionNote* note_of(const void* node) {
    if (slots_.empty()) return nullptr;
    const Slot& s = slots_.probe(node);
    return s.node ? &notes[s.note] : nullptr;
  }
  // Adds a note for a function met, or returns the one it has (met twice).
  FunctionNote* add_note(const void* node, const FunctionNote& note) {
    slots_.make_room(notes.size());
    Slot& s = slots_.probe(node);
    if (s.node) return &notes[s.note];
    s = Slot{node, static_cast<std::uint32_t>(notes.size())};
    notes.push_back(note);
    return nullptr;
  }

 private:
  struct Slot {
    const void* node = nullptr;
    std::uint32_t note = 0;
  };
  AddressSlots<Slot, 1024> slots_;
};

// Drops unused side-effect-free local functions and variables and writes bindings read once
// where they are read; true when it changed anything. Every function (a `Function` or an
// `ArrowExpr`) holding a change, or moved, is added to `touched`.
bool remove_unused(Program& program, const PassContext& cx, std::vector<const void*>& touched, UnusedRounds& rounds);

// Rewrites literals into their shortest spellings (the last walk, once the rounds are done).
void spell_literals(Program& program, const PassContext& cx);
// The same, in one walk with the parenthesis fixer (after the mangler, which reads no literal
// and makes nothing to spell or to parenthesise).
void spell_literals_and_fix_parens(Program& program, const PassContext& cx);

}  // namespace ecma::minify::detail
