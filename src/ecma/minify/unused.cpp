// Unused bindings: drops side-effect-free local functions and variables nothing reads, and
// writes a binding read once (a local function, a lexical binding's initialiser) where it is
// read. Runs once per round of compress.cpp.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ecma/hygiene/atoms.h"
#include "ecma/hygiene/name_table.h"
#include "ecma/minify/compress_shared.h"
#include "ecma/minify/internal.h"

namespace ecma::minify::detail {

namespace {

struct KeyInfo {
  std::uint32_t scope = 0;
  std::uint32_t refs = 0;
  bool exported = false;
  // A function declared at the top of a function body (or of a module) whose references are all
  // made in that same scope, outside loops and parameter lists: read once, it can be written
  // where it is read.
  FnDecl* function = nullptr;
  bool moved_reference = false;  // a reference in another scope, a loop or a parameter list
  std::uint32_t declarations = 0;
  bool written = false;    // assigned, updated or a loop head's target somewhere
  bool parameter = false;  // declared in a parameter list
  bool read_in_parameters = false;
  // A `let` or `const`: read only once initialised, when every read comes after its
  // declaration in the same function and class (and not in a switch, whose cases jump).
  bool lexical = false;
  bool initialised = false;
  bool read_maybe_uninitialised = false;
  // Declared by a function declaration or a variable declarator: the only bindings the remover
  // drops or moves (a parameter, a catch or class name read once stays as it is).
  bool droppable = false;
  std::uint32_t class_depth = 0;
};

class UsageCollector final : public BindingWalker {
 public:
  // Reserves for the bindings the previous round met. The first round notes each function's
  // uses in `rounds`; with `replay`, the second takes the first's name table (a binding keeps its
  // key) and leaves out the functions unchanged since, counting the uses noted in them.
  UsageCollector(bool strict, UnusedRounds& rounds, bool replay)
      : BindingWalker(strict, true),
        rounds_(rounds),
        record_(rounds.stage == UnusedRounds::first),
        replay_(replay) {
    take_in_place();
    const std::size_t expected = rounds.bindings;
    if (replay_) {
      table = std::move(rounds.table);
      keys.assign(rounds.keys, KeyInfo{});
    }
    table.reserve(expected);
    keys.reserve(expected);
    declared.reserve(expected);
    if (record_) rounds.uses.reserve(expected * 3);
  }
  hygiene::ScopedNameTable table;
  std::vector<KeyInfo> keys;
  // Every declaration's key and scope (a key declared twice may be declared in two scopes).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> declared;
  // The functions walked (a `Function` or an `ArrowExpr`) with the scopes opened inside each,
  // [begin, end) in walk order; a function with decorators, which read from the scope around
  // it, is left out.
  struct FunctionScopes {
    const void* node;
    std::uint32_t begin, end;
  };
  std::vector<FunctionScopes> functions;

  std::uint32_t key(const Ident& id) {
    auto idx = static_cast<std::uint32_t>(keys.size());
    std::uint32_t k = table.insert(id.ctxt.id, id.sym.view(), idx);
    if (k == idx) keys.push_back({});
    return k;
  }

 protected:
  void on_declare(Ident& id, std::uint32_t scope) override {
    std::uint32_t k = key(id);
    declared.emplace_back(k, scope);
    keys[k].scope = scope;
    ++keys[k].declarations;
    if (exporting()) keys[k].exported = true;
    if (params_) keys[k].parameter = true;
    if (lexical_decl_ && !params_) {
      keys[k].lexical = true;
      keys[k].class_depth = class_depth_;
      // Read before (above) its declaration, or declared among a switch's cases.
      if (keys[k].refs || (scope < switch_scope_.size() && switch_scope_[scope]))
        keys[k].read_maybe_uninitialised = true;
      pending_.push_back(k);
    }
  }
  void on_reference(Ident& id, std::uint32_t scope) override {
    // `arguments` can alias parameters (and `var`s sharing their names) in sloppy code.
    note_reference(id, scope);
    const std::uint32_t k = key(id);
    const KeyInfo& info = keys[k];
    count_reference(k, scope, writing_, params_ != 0,
                    info.lexical && (!info.initialised || class_depth_ != info.class_depth ||
                                     crosses_function(scope, info.scope)),
                    loops_ || params_ || (info.function && scope != info.scope));
    if (record_) {
      std::uint8_t flags = (writing_ ? use_written : 0) | (params_ ? use_in_parameters : 0) |
                           (loops_ || params_ ? use_moved : 0);
      std::string_view n = id.sym.view();
      if (n == "eval") flags |= use_eval;
      if (n == "arguments") flags |= use_arguments;
      rounds_.uses.push_back({k, flags});
    }
  }

 public:
  void visit_mut_fn_decl(FnDecl& n) override {
    const bool top = scopes()[current_scope()].is_function;
    BindingWalker::visit_mut_fn_decl(n);
    std::uint32_t k = key(n.ident);
    keys[k].droppable = true;
    if (!top || keys[k].scope != current_scope()) return;
    keys[k].function = &n;
    // References met before the declaration (a hoisted use) are checked now.
    if (keys[k].refs && (k >= reference_scope_.size() || reference_scope_[k] != keys[k].scope))
      keys[k].moved_reference = true;
  }
  void visit_mut_function(Function& n) override {
    const bool plain = n.decorators.empty();
    if (plain && replayed(&n)) return;
    const auto begin = static_cast<std::uint32_t>(scopes().size());
    const auto uses = static_cast<std::uint32_t>(rounds_.uses.size());
    const std::uint8_t around = context();
    const std::uint32_t depth = class_depth_;
    BindingWalker::visit_mut_function(n);
    if (plain) functions.push_back({&n, begin, static_cast<std::uint32_t>(scopes().size())});
    if (record_) note_function(&n, uses, begin, around, depth, plain);
  }
  void visit_mut_arrow_expr(ArrowExpr& n) override {
    if (replayed(&n)) return;
    const auto begin = static_cast<std::uint32_t>(scopes().size());
    const auto uses = static_cast<std::uint32_t>(rounds_.uses.size());
    const std::uint8_t around = context();
    const std::uint32_t depth = class_depth_;
    BindingWalker::visit_mut_arrow_expr(n);
    functions.push_back({&n, begin, static_cast<std::uint32_t>(scopes().size())});
    if (record_) note_function(&n, uses, begin, around, depth, true);
  }
  // The functions the walk left out, for the check of what they read.
  std::vector<const UnusedRounds::FunctionNote*> replayed_functions;
  void visit_mut_var_decl(VarDecl& n) override {
    bool saved = lexical_decl_;
    std::size_t from = pending_.size();
    lexical_decl_ = n.kind != VarDeclKind::Var;
    BindingWalker::visit_mut_var_decl(n);
    lexical_decl_ = saved;
    for (std::size_t i = from; i < pending_.size(); ++i) keys[pending_[i]].initialised = true;
    pending_.resize(from);
    for (auto& d : n.decls)
      if (auto* b = d.name.get<BindingIdent>())
        if (std::uint32_t k = table.find(b->id.ctxt.id, b->id.sym.view()); k != hygiene::ScopedNameTable::absent)
          keys[k].droppable = true;
  }
  void visit_mut_class(Class& n) override {
    ++class_depth_;
    BindingWalker::visit_mut_class(n);
    --class_depth_;
  }
  void visit_mut_switch_case(SwitchCase& n) override {
    std::uint32_t s = current_scope();
    if (switch_scope_.size() <= s) switch_scope_.resize(s + 1, 0);
    switch_scope_[s] = 1;
    BindingWalker::visit_mut_switch_case(n);
  }

  // Writes: the targets of assignments and updates, and loop heads that are no declarations
  // (a computed key or default inside a target counts too, which only errs on the safe side).
  void visit_mut_assign_expr(AssignExpr& n) override {
    writing([&] { visit_mut_assign_target(n.left); });
    visit_mut_expr(n.right);
  }
  void visit_mut_update_expr(UpdateExpr& n) override {
    writing([&] { visit_mut_expr(n.arg); });
  }
  // A member target writes a property, not the names in it.
  void visit_mut_member_expr(MemberExpr& n) override {
    bool saved = writing_;
    writing_ = false;
    BindingWalker::visit_mut_member_expr(n);
    writing_ = saved;
  }
  void visit_mut_for_in_stmt(ForInStmt& n) override {
    in_loop([&] { loop_head(n.left, [&] { BindingWalker::visit_mut_for_in_stmt(n); }); });
  }
  void visit_mut_for_of_stmt(ForOfStmt& n) override {
    in_loop([&] { loop_head(n.left, [&] { BindingWalker::visit_mut_for_of_stmt(n); }); });
  }
  void visit_mut_param(Param& n) override {
    ++params_;
    BindingWalker::visit_mut_param(n);
    --params_;
  }
  void visit_mut_for_stmt(ForStmt& n) override {
    in_loop([&] { BindingWalker::visit_mut_for_stmt(n); });
  }
  void visit_mut_while_stmt(WhileStmt& n) override {
    in_loop([&] { BindingWalker::visit_mut_while_stmt(n); });
  }
  void visit_mut_do_while_stmt(DoWhileStmt& n) override {
    in_loop([&] { BindingWalker::visit_mut_do_while_stmt(n); });
  }

 public:
  // Where a key of the first round is declared from a function's view: 0 outside it (or
  // nowhere), 1 inside it, 2 both.
  static int declared_inside(const UnusedRounds& rounds, const UnusedRounds::FunctionNote& f, std::uint32_t k) {
    const std::uint32_t lo = rounds.declared_lo[k], hi = rounds.declared_hi[k];
    if (lo == no_scope || hi < f.scope_begin || lo >= f.scope_end) return 0;
    return lo >= f.scope_begin && hi < f.scope_end ? 1 : 2;
  }

 private:
  static constexpr std::uint8_t use_written = 1, use_in_parameters = 2, use_moved = 4, use_eval = 8, use_arguments = 16;
  static constexpr std::uint32_t elsewhere = no_scope - 1;  // a reference scope no binding has

  // What the walk around a function is, as far as the uses in it read it.
  std::uint8_t context() const {
    return (loops_ ? 1 : 0) | (params_ ? 2 : 0) | (writing_ ? 4 : 0) | (lexical_decl_ ? 8 : 0);
  }
  void note_function(const void* node, std::uint32_t uses, std::uint32_t scope_begin, std::uint8_t around,
                     std::uint32_t depth, bool plain) {
    UnusedRounds::FunctionNote note{uses,        static_cast<std::uint32_t>(rounds_.uses.size()),
                                    scope_begin, static_cast<std::uint32_t>(scopes().size()),
                                    depth,       around,
                                    plain};
    if (UnusedRounds::FunctionNote* met = rounds_.add_note(node, note)) met->skippable = false;  // met twice
  }
  // A function unchanged since the first round, walked in the same surroundings, is left out:
  // the uses noted in it of bindings declared outside it are counted as its walk would. A use of
  // `eval` or `arguments` marks the scopes around it.
  bool replayed(const void* node) {
    if (!replay_) return false;
    const UnusedRounds::FunctionNote* note = rounds_.note_of(node);
    if (!note) return false;
    const UnusedRounds::FunctionNote& f = *note;
    if (!f.skippable || f.context != context() || f.class_depth != class_depth_ || !rounds_.unchanged(node))
      return false;
    auto inside = [&](std::uint32_t k) { return declared_inside(rounds_, f, k); };
    if (rounds_.split_keys)
      for (std::uint32_t i = f.begin; i < f.end; ++i)
        if (inside(rounds_.uses[i].key) == 2) return false;
    for (std::uint32_t i = f.begin; i < f.end; ++i) {
      const UnusedRounds::Use use = rounds_.uses[i];
      if (use.flags & use_eval) note_name("eval", current_scope());
      if (use.flags & use_arguments) note_name("arguments", current_scope());
      if (inside(use.key)) continue;
      const KeyInfo& info = keys[use.key];
      // Read from inside another function: a lexical binding maybe before it is initialised.
      count_reference(use.key, elsewhere, use.flags & use_written, use.flags & use_in_parameters, info.lexical,
                      (use.flags & use_moved) || info.function);
    }
    const auto at = static_cast<std::uint32_t>(scopes().size());
    functions.push_back({node, at, at});
    replayed_functions.push_back(&f);
    return true;
  }

  // Counts a reference to key `k` from `scope`, with what it tells of the binding.
  void count_reference(std::uint32_t k, std::uint32_t scope, bool written, bool in_parameters,
                       bool maybe_uninitialised, bool moved) {
    KeyInfo& info = keys[k];
    ++info.refs;
    if (written) info.written = true;
    if (in_parameters) info.read_in_parameters = true;
    if (maybe_uninitialised) info.read_maybe_uninitialised = true;
    if (moved) info.moved_reference = true;
    if (reference_scope_.size() < keys.size()) reference_scope_.resize(keys.size(), 0);
    reference_scope_[k] = scope;
  }

  template <class F>
  void in_loop(F&& walk) {
    ++loops_;
    walk();
    --loops_;
  }
  template <class F>
  void writing(F&& walk) {
    bool saved = writing_;
    writing_ = true;
    walk();
    writing_ = saved;
  }
  // A loop head that is a pattern (no declaration) writes its names: the whole statement is
  // walked as writing then, the rarer case.
  template <class F>
  void loop_head(ForHead& left, F&& walk) {
    if (left.sub<Pat>())
      writing(walk);
    else
      walk();
  }
  // Whether a read from `scope` of a binding of `binding_scope` (around it) is made in another
  // function; a long way up counts as one.
  bool crosses_function(std::uint32_t scope, std::uint32_t binding_scope) const {
    const auto& sc = scopes();
    for (int steps = 0; steps < 32; ++steps) {
      if (scope == binding_scope) return false;
      if (scope == no_scope || sc[scope].is_function) return true;
      scope = sc[scope].parent;
    }
    return true;
  }
  bool writing_ = false;
  bool lexical_decl_ = false;
  std::uint32_t class_depth_ = 0;
  std::vector<std::uint32_t> pending_;  // lexical bindings being declared
  std::vector<char> switch_scope_;      // per scope: the cases of a switch
  std::uint32_t loops_ = 0;
  std::uint32_t params_ = 0;
  std::vector<std::uint32_t> reference_scope_;  // per key, the scope of its last reference
  UnusedRounds& rounds_;
  bool record_;
  bool replay_;
};

class UnusedRemover final : public ListWalker {
 public:
  // Per key, what `kinds` says of a binding.
  static constexpr char inert_read = 1, plain_binding = 2;
  UnusedRemover(const PassContext& cx, UsageCollector& u, std::vector<char>& removable, std::vector<char>& single,
                std::vector<char>& kinds, std::vector<const void*>& touched)
      : cx_(cx), u_(u), removable_(removable), single_(single), kinds_(kinds), touched_(touched) {
    note_inline_candidates();
    note_still_functions();
  }
  bool changed = false;

  // The functions being walked, innermost last, each with whether anything in it changed: the
  // compressor walks those again. A function that declares none of the bindings this walk
  // drops or moves has nothing to change (a binding's reads that move are in its own scope).
  void visit_mut_function(Function& f) override {
    if (still_.contains(&f)) return;
    in_function(&f, [&] { VisitMut::visit_mut_function(f); });
  }
  void visit_mut_arrow_expr(ArrowExpr& n) override {
    if (still_.contains(&n)) return;
    in_function(&n, [&] { VisitMut::visit_mut_arrow_expr(n); });
  }

  // A function read once where a value is taken (a property value, an argument or element, an
  // initialiser, a returned or assigned value) is written there, as an expression.
  void visit_mut_key_value_prop(KeyValueProp& n) override {
    visit_mut_prop_name(n.key);
    if (!inline_function(n.value)) visit_mut_expr(n.value);
  }
  void visit_mut_prop(Prop& n) override {
    if (auto* id = n.get<Ident>()) {
      Expr value(make_box<Ident>(cx_.arena, *id));
      if (inline_function(value)) {
        n = Prop(make_box<KeyValueProp>(cx_.arena, PropName(make_box<IdentName>(cx_.arena, id->span, id->sym)), value));
        return;
      }
    }
    VisitMut::visit_mut_prop(n);
  }
  void visit_mut_expr_or_spread(ExprOrSpread& n) override {
    if (n.spread || !inline_function(n.expr)) visit_mut_expr(n.expr);
  }
  void visit_mut_var_declarator(VarDeclarator& n) override {
    visit_mut_pat(n.name);
    if (n.init && !inline_function(*n.init)) visit_mut_expr(*n.init);
  }
  void visit_mut_return_stmt(ReturnStmt& n) override {
    if (n.arg && !inline_function(*n.arg)) visit_mut_expr(*n.arg);
  }
  // Called once, it is called where it is read: `(function () {...})(x)` (`this` stays
  // undefined, and nothing else sees the function).
  void visit_mut_call_expr(CallExpr& n) override {
    if (Expr* callee = n.callee.sub<Expr>(); callee && inline_function(*callee)) {
      for (auto& a : n.args) visit_mut_expr_or_spread(a);
      return;
    }
    ListWalker::visit_mut_call_expr(n);
  }
  void visit_mut_assign_expr(AssignExpr& n) override {
    visit_mut_assign_target(n.left);
    if (n.op != AssignOp::Assign || !inline_function(n.right)) visit_mut_expr(n.right);
  }

  void visit_mut_module(Module& m) override {
    VisitMut::visit_mut_module(m);
    for (std::size_t i = 0; i < m.body.size(); ++i)
      if (auto* s = m.body[i].sub<Stmt>())
        inline_single_uses(*s, i + 1 < m.body.size() ? m.body[i + 1].sub<Stmt>() : nullptr);
    std::size_t j = 0;
    for (std::size_t i = 0; i < m.body.size(); ++i) {
      if (auto* s = m.body[i].sub<Stmt>(); s && !keep_stmt(*s)) {
        note_change();
        continue;
      }
      m.body[j++] = m.body[i];
    }
    m.body.truncate(j);
  }

 private:
  bool unused(const Ident& id) const {
    std::uint32_t k = u_.table.find(id.ctxt.id, id.sym.view());
    return k != hygiene::ScopedNameTable::absent && removable_[k];
  }
  // False when the statement goes; may shrink a declaration in place.
  bool keep_stmt(Stmt& s) {
    Decl* d = s.sub<Decl>();
    if (!d) return true;
    if (auto* f = d->get<FnDecl>()) return !unused(f->ident) && !inlined_.contains(&*f);
    if (auto* v = d->get<VarDecl>()) {
      std::size_t j = 0;
      for (std::size_t i = 0; i < v->decls.size(); ++i) {
        auto& decl = v->decls[i];
        auto* b = decl.name.get<BindingIdent>();
        bool drop = b && unused(b->id) && (!decl.init || is_pure(*decl.init, cx_.unresolved));
        // A `const` needs its initialiser; a `let` without one is fine to drop too.
        if (drop) {
          note_change();
          continue;
        }
        v->decls[j++] = decl;
      }
      v->decls.truncate(j);
      return j != 0;
    }
    return true;
  }
  // Replaces `e`, a read of a function declared in its own scope and read only there, by the
  // function; its declaration then goes. The function is walked where its declaration is.
  bool inline_function(Expr& e) {
    auto* id = e.get<Ident>();
    if (!id || !may_inline(id->sym.view())) return false;
    std::uint32_t k = u_.table.find(id->ctxt.id, id->sym.view());
    if (k == hygiene::ScopedNameTable::absent || !single_[k]) return false;
    FnDecl* f = u_.keys[k].function;
    if (!f || !f->function->body || u_.keys[k].moved_reference || u_.keys[k].declarations != 1 || inlined_.contains(f))
      return false;
    e = Expr(make_box<FnExpr>(cx_.arena, std::optional<Ident>(), f->function));
    touched_.push_back(&*f->function);  // walked where it now stands
    inlined_.insert(f);
    note_change();
    return true;
  }

  // Whether a function read once may be named so: a filter of their names' hashes, which spares
  // most reads a lookup in the table.
  bool may_inline(std::string_view name) const {
    if (inline_names_.empty()) return false;
    std::uint64_t h = hygiene::hash_name(name) & (inline_names_.size() * 64 - 1);
    return (inline_names_[h >> 6] >> (h & 63)) & 1;
  }
  void note_inline_candidates() {
    std::vector<std::string_view> names;
    for (std::size_t k = 0; k < u_.keys.size(); ++k) {
      const KeyInfo& info = u_.keys[k];
      if (single_[k] && info.function && !info.moved_reference && info.declarations == 1)
        names.push_back(info.function->ident.sym.view());
    }
    if (names.empty()) return;
    std::size_t words = 1;
    while (words * 64 < names.size() * 16) words *= 2;
    inline_names_.assign(words, 0);
    for (auto n : names) {
      std::uint64_t h = hygiene::hash_name(n) & (words * 64 - 1);
      inline_names_[h >> 6] |= std::uint64_t(1) << (h & 63);
    }
  }

  // The functions whose scopes declare no binding read at most once that the walk could drop
  // or move.
  void note_still_functions() {
    std::vector<std::uint32_t> active(u_.scopes().size() + 1, 0);
    for (const auto& [k, scope] : u_.declared)
      if ((removable_[k] || single_[k]) && u_.keys[k].droppable) active[scope + 1] = 1;
    for (std::size_t s = 1; s < active.size(); ++s) active[s] += active[s - 1];
    still_.reserve(u_.functions.size());
    for (const auto& f : u_.functions)
      if (active[f.end] == active[f.begin]) still_.insert(f.node);
  }

  // ---- single-use lexical bindings: `const x = a.b; return x.c;` is `return a.b.c;`

  bool single_use(const Ident& id) const {
    std::uint32_t k = u_.table.find(id.ctxt.id, id.sym.view());
    return k != hygiene::ScopedNameTable::absent && single_[k];
  }

  // Reads with no effect whose value no call can change: a parameter, a function declared at
  // the top of its scope, or a `let` or `const` read only where it is initialised, never written
  // (and not read among parameters, where a later one is in its temporal dead zone).
  bool inert(const Ident& id) const {
    std::uint32_t k = u_.table.find(id.ctxt.id, id.sym.view());
    return k != hygiene::ScopedNameTable::absent && (kinds_[k] & inert_read);
  }
  // A binding an assignment resolves the same before and after any call: declared in a scope
  // no `with` or direct `eval` reaches.
  bool plain_local(const Ident& id) const {
    std::uint32_t k = u_.table.find(id.ctxt.id, id.sym.view());
    return k != hygiene::ScopedNameTable::absent && (kinds_[k] & plain_binding);
  }

  // Where `e` reads the bindings `targets` names, in their order, before anything it evaluates
  // could observe a call made earlier: found when only inert reads and constants are evaluated
  // before the first read and between two of them, in evaluation order (left operands, tests,
  // member objects and keys, callees, arguments, elements). Never a plain callee (it would lose
  // its `this`), nor the operand of `typeof` or `delete`.
  enum class Reach : std::uint8_t { Found, Inert, Blocked };
  struct Targets {
    static constexpr std::size_t max = 8;
    const Ident* ids[max];
    Expr* slots[max];
    bool callee_ok[max];  // the value called keeps `this` undefined and is no direct `eval`
    std::size_t size = 0, next = 0;
  };
  Reach seek(Expr& e, Targets& b, int depth) const {
    if (depth > 64) return Reach::Blocked;
    auto found_only = [](Reach r) { return r == Reach::Found ? r : Reach::Blocked; };
    if (auto* id = e.get<Ident>()) {
      for (std::size_t i = b.next; i < b.size; ++i)
        if (id->ctxt == b.ids[i]->ctxt && id->sym.view() == b.ids[i]->sym.view()) {
          if (i != b.next) return Reach::Blocked;  // out of order
          b.slots[b.next++] = &e;
          // A read found before the last is a read like an inert one: what follows may be found.
          return b.next == b.size ? Reach::Found : Reach::Inert;
        }
      return inert(*id) ? Reach::Inert : Reach::Blocked;
    }
    // Constants, and functions made (no effect, and a new value no call can reach).
    if (e.is<Num>() || e.is<Str>() || e.is<Bool>() || e.is<Null>() || e.is<FnExpr>() || e.is<ArrowExpr>())
      return Reach::Inert;
    if (auto* bin = e.get<BinExpr>()) {
      Reach r = seek(bin->left, b, depth + 1);
      if (r != Reach::Inert) return r;
      if (bin->op == BinaryOp::LogicalAnd || bin->op == BinaryOp::LogicalOr || bin->op == BinaryOp::NullishCoalescing)
        return Reach::Blocked;
      return found_only(seek(bin->right, b, depth + 1));
    }
    if (auto* c = e.get<CondExpr>()) return found_only(seek(c->test, b, depth + 1));
    if (auto* m = e.get<MemberExpr>()) {
      Reach r = seek(m->obj, b, depth + 1);
      if (r != Reach::Inert) return found_only(r);
      if (auto* cp = m->prop.get<ComputedPropName>()) return found_only(seek(cp->expr, b, depth + 1));
      return Reach::Blocked;
    }
    if (auto* call = e.get<CallExpr>()) {
      Expr* callee = call->callee.sub<Expr>();
      if (!callee) return Reach::Blocked;
      if (auto* id = callee->get<Ident>()) {
        const std::size_t i = b.next;
        if (i < b.size && b.callee_ok[i] && id->ctxt == b.ids[i]->ctxt && id->sym.view() == b.ids[i]->sym.view()) {
          if (seek(*callee, b, depth + 1) == Reach::Found) return Reach::Found;
        } else if (!inert(*id)) {
          return Reach::Blocked;
        }
      } else if (Reach r = seek(*callee, b, depth + 1); r != Reach::Inert) {
        return found_only(r);
      }
      return seek_args(call->args, b, depth);
    }
    if (auto* n = e.get<NewExpr>()) {
      Reach r = seek(n->callee, b, depth + 1);
      if (r != Reach::Inert || !n->args) return found_only(r);
      return seek_args(*n->args, b, depth);
    }
    if (auto* u = e.get<UnaryExpr>()) {
      if (u->op == UnaryOp::TypeOf || u->op == UnaryOp::Delete) return Reach::Blocked;
      return found_only(seek(u->arg, b, depth + 1));
    }
    if (auto* sq = e.get<SeqExpr>()) {
      for (auto& x : sq->exprs)
        if (Reach r = seek(x, b, depth + 1); r != Reach::Inert) return found_only(r);
      return Reach::Blocked;
    }
    if (auto* a = e.get<AssignExpr>()) {
      // `o.p = v` evaluates `o` (and a computed key) before `v`, and reads nothing before `v`
      // unless compound; `x = v` for a plain local binding reads nothing.
      if (auto* m = a->left.get<MemberExpr>()) {
        Reach r = seek(m->obj, b, depth + 1);
        if (r != Reach::Inert) return found_only(r);
        if (auto* cp = m->prop.get<ComputedPropName>())
          if (r = seek(cp->expr, b, depth + 1); r != Reach::Inert) return found_only(r);
      } else if (auto* bi = a->left.get<BindingIdent>()) {
        if (!plain_local(bi->id)) return Reach::Blocked;
      } else {
        return Reach::Blocked;
      }
      if (a->op != AssignOp::Assign) return Reach::Blocked;
      return found_only(seek(a->right, b, depth + 1));
    }
    if (auto* arr = e.get<ArrayLit>()) {
      for (auto& el : arr->elems) {
        if (!el) continue;
        if (el->spread) return Reach::Blocked;
        if (Reach r = seek(el->expr, b, depth + 1); r != Reach::Inert) return found_only(r);
      }
      return Reach::Blocked;
    }
    if (auto* o = e.get<ObjectLit>()) {
      for (auto& p : o->props) {
        Prop* prop = p.sub<Prop>();
        auto* kv = prop ? prop->get<KeyValueProp>() : nullptr;
        if (!kv || kv->key.is<ComputedPropName>()) return Reach::Blocked;
        if (Reach r = seek(kv->value, b, depth + 1); r != Reach::Inert) return found_only(r);
      }
      return Reach::Blocked;
    }
    // A template converts each value to a string as soon as it is evaluated.
    if (auto* tpl = e.get<Tpl>())
      return tpl->exprs.empty() ? Reach::Blocked : found_only(seek(tpl->exprs[0], b, depth + 1));
    if (auto* aw = e.get<AwaitExpr>()) return found_only(seek(aw->arg, b, depth + 1));
    if (auto* p = e.get<ParenExpr>()) return seek(p->expr, b, depth + 1);
    return Reach::Blocked;
  }
  Reach seek_args(Vec<ExprOrSpread>& args, Targets& b, int depth) const {
    for (auto& arg : args) {
      if (arg.spread) return Reach::Blocked;
      if (Reach r = seek(arg.expr, b, depth + 1); r != Reach::Inert) return r == Reach::Found ? r : Reach::Blocked;
    }
    return Reach::Blocked;  // the call itself
  }

  // The expression a statement evaluates first, in the statement's own scope.
  static Expr* statement_head(Stmt& s, bool& expression_statement) {
    expression_statement = false;
    if (auto* e = s.get<ExprStmt>()) {
      expression_statement = true;
      return &e->expr;
    }
    if (auto* r = s.get<ReturnStmt>()) return r->arg ? &*r->arg : nullptr;
    if (auto* t = s.get<ThrowStmt>()) return &t->arg;
    if (auto* i = s.get<IfStmt>()) return &i->test;
    if (auto* sw = s.get<SwitchStmt>()) return &sw->discriminant;
    if (Decl* d = s.sub<Decl>())
      if (auto* v = d->get<VarDecl>(); v && !v->declare && !v->decls.empty() && v->decls[0].init)
        return &*v->decls[0].init;
    return nullptr;
  }

  // Whether the initialiser of `d` (a binding read once) may move to where it is read.
  // Functions and classes stay bound: inlined, they would lose the `.name` the binding gives
  // them. A string at the start of a statement could read as a directive.
  bool movable(const VarDeclarator& d, bool expression_statement) const {
    auto* b = d.name.get<BindingIdent>();
    if (!b || !d.init || !single_use(b->id)) return false;
    const Expr& init = *d.init;
    if (init.is<FnExpr>() || init.is<ArrowExpr>() || init.is<ClassExpr>()) return false;
    return !(expression_statement && init.is<Str>());
  }

  // Moves the initialisers of `decls[from..to)` (bindings read once) into `target` when it
  // reads them in that order before anything it evaluates could tell.
  bool inline_into(Vec<VarDeclarator>& decls, std::size_t from, std::size_t to, Expr& target,
                   bool expression_statement) {
    Targets t;
    for (std::size_t i = from; i < to; ++i) {
      if (!movable(decls[i], expression_statement)) return false;
      const Expr& init = *decls[i].init;
      const Ident* named = init.get<Ident>();
      t.callee_ok[t.size] = !init.is<MemberExpr>() && !init.is<OptChainExpr>() && !init.is<SuperPropExpr>() &&
                            !init.is<ParenExpr>() && !(named && named->sym.view() == "eval");
      t.ids[t.size++] = &decls[i].name.get<BindingIdent>()->id;
    }
    if (seek(target, t, 0) != Reach::Found) return false;
    for (std::size_t i = 0; i < t.size; ++i) *t.slots[i] = *decls[from + i].init;
    note_change();
    return true;
  }

  void inline_single_uses(Stmt& s, Stmt* next) {
    Decl* d = s.sub<Decl>();
    auto* v = d ? d->get<VarDecl>() : nullptr;
    if (!v || v->declare) return;
    // Each declarator read once by the next one's initialiser moves there and goes. Compacts in
    // one pass: `decls[0..w]` are kept, `decls[w]` the one that may still move into its successor.
    if (v->decls.empty()) return;
    std::size_t w = 0;
    for (std::size_t r = 1; r < v->decls.size(); ++r) {
      if (w + 1 != r) v->decls[w + 1] = v->decls[r];
      if (v->decls[w + 1].init && inline_into(v->decls, w, w + 1, *v->decls[w + 1].init, false))
        v->decls[w] = v->decls[w + 1];
      else
        ++w;
    }
    v->decls.truncate(w + 1);
    bool expression_statement = false;
    Expr* head = next ? statement_head(*next, expression_statement) : nullptr;
    if (!head) return;
    // The longest run of the last declarators (a few at most) the statement reads in order.
    std::size_t n = v->decls.size(), from = n;
    while (from > 0 && n - from < Targets::max && movable(v->decls[from - 1], expression_statement)) --from;
    for (; from < n; ++from)
      if (inline_into(v->decls, from, n, *head, expression_statement)) {
        v->decls.truncate(from);
        return;
      }
  }

  void on_list(Vec<Stmt>& stmts) override { prune(stmts); }
  void prune(Vec<Stmt>& stmts) {
    for (std::size_t i = 0; i < stmts.size(); ++i)
      inline_single_uses(stmts[i], i + 1 < stmts.size() ? &stmts[i + 1] : nullptr);
    std::size_t j = 0;
    for (std::size_t i = 0; i < stmts.size(); ++i) {
      if (!keep_stmt(stmts[i])) {
        note_change();
        continue;
      }
      stmts[j++] = stmts[i];
    }
    stmts.truncate(j);
  }

  void note_change() {
    changed = true;
    if (!frames_.empty()) frames_.back().second = true;
  }
  template <class F>
  void in_function(const void* node, F&& walk) {
    frames_.emplace_back(node, false);
    walk();
    auto [done, touched] = frames_.back();
    frames_.pop_back();
    if (!touched) return;
    touched_.push_back(done);
    if (!frames_.empty()) frames_.back().second = true;
  }

  const PassContext& cx_;
  UsageCollector& u_;
  std::vector<char>& removable_;
  std::vector<char>& single_;  // bindings read exactly once, never written after their declaration
  std::vector<char>& kinds_;   // inert_read, plain_binding
  std::unordered_set<const FnDecl*> inlined_;
  NodeSet still_;                            // functions with nothing to change
  std::vector<std::uint64_t> inline_names_;  // bits by name hash; empty when no function qualifies
  std::vector<const void*>& touched_;
  std::vector<std::pair<const void*, bool>> frames_;
};

}  // namespace

namespace {

// One round; false, having changed nothing, when a function the replaying walk left out reads a
// binding whose kind changed since the first round (its walk could then change it): the round
// is then walked whole.
bool unused_round(Program& program, const PassContext& cx, std::vector<const void*>& touched, UnusedRounds& rounds,
                  bool replay, bool& changed) {
  // Before the first round, about one binding per 64 bytes of source is reserved (typescript.js
  // has one per 90), which spares the tables their growth.
  if (rounds.bindings == 0) rounds.bindings = cx.text.size() / 64;
  UsageCollector u(cx.module, rounds, replay);
  u.visit_mut_program(program);
  rounds.bindings = u.keys.size();
  std::vector<char> opaque = u.opaque_flags();
  std::vector<char> removable(u.keys.size(), 0), single(u.keys.size(), 0);
  bool any = false;
  for (std::size_t k = 0; k < u.keys.size(); ++k) {
    const KeyInfo& info = u.keys[k];
    if (info.refs > 1 || info.exported || opaque[info.scope]) continue;
    // Top-level bindings of a script are globals others may read; a module's are its own.
    if (info.scope == 0 && !cx.module) continue;
    // A key of the first round's table this walk did not meet.
    if (info.refs == 0 && info.declarations == 0) continue;
    (info.refs == 0 ? removable : single)[k] = 1;
    any = true;
  }
  // A use of `arguments` can write its own function's parameters, never a function declared
  // around it; a `with` or a direct `eval` can write both.
  std::vector<char> eval_opaque = u.opaque_flags(false);
  std::vector<char> kinds(u.keys.size(), 0);
  for (std::size_t k = 0; k < u.keys.size(); ++k) {
    const KeyInfo& info = u.keys[k];
    if (eval_opaque[info.scope] || (info.scope == 0 && !cx.module)) continue;
    kinds[k] = UnusedRemover::plain_binding;
    if (info.written || info.declarations != 1 || info.read_in_parameters) continue;
    if (info.function || (info.parameter && !opaque[info.scope]) || (info.lexical && !info.read_maybe_uninitialised))
      kinds[k] |= UnusedRemover::inert_read;
  }
  if (replay)
    for (const UnusedRounds::FunctionNote* f : u.replayed_functions)
      for (std::uint32_t i = f->begin; i < f->end; ++i)
        if (const std::uint32_t k = rounds.uses[i].key;
            rounds.kinds[k] != kinds[k] && UsageCollector::declared_inside(rounds, *f, k) == 0)
          return false;
  if (any) {
    UnusedRemover r(cx, u, removable, single, kinds, touched);
    r.visit_mut_program(program);
    changed = r.changed;
  }
  if (rounds.stage == UnusedRounds::first) {
    // What the second round reads: the keys, their kinds and where they are declared.
    rounds.keys = u.keys.size();
    rounds.kinds = std::move(kinds);
    rounds.declared_lo.assign(rounds.keys, hygiene::ScopeWalker::no_scope);
    rounds.declared_hi.assign(rounds.keys, 0);
    for (const auto& [k, scope] : u.declared) {
      rounds.declared_lo[k] = std::min(rounds.declared_lo[k], scope);
      rounds.declared_hi[k] = std::max(rounds.declared_hi[k], scope);
    }
    for (std::size_t k = 0; k < rounds.keys && !rounds.split_keys; ++k)
      rounds.split_keys = rounds.declared_lo[k] != hygiene::ScopeWalker::no_scope &&
                          rounds.declared_lo[k] != rounds.declared_hi[k];
    rounds.table = std::move(u.table);
  }
  return true;
}

}  // namespace

bool remove_unused(Program& program, const PassContext& cx, std::vector<const void*>& touched, UnusedRounds& rounds) {
  bool changed = false;
  const bool replay = rounds.stage == UnusedRounds::second && rounds.unchanged;
  if (!replay || !unused_round(program, cx, touched, rounds, true, changed))
    unused_round(program, cx, touched, rounds, false, changed);
  rounds.stage = rounds.stage == UnusedRounds::first ? UnusedRounds::second : UnusedRounds::done;
  return changed;
}

}  // namespace ecma::minify::detail
