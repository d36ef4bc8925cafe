/*
 * Turns one worklet function into the expression that replaces it: a call of a generated factory
 * that builds the function and sets its closure, hash and source text on it. The parts functions
 * copy parameters and body into the scratch arena, so later rewriting does not touch the module's
 * tree. build_factory resolves the copy under private marks, collects its free names, renames
 * references to itself, prints it twice and formats the factory as text, which is parsed back and
 * cloned into the module's arena. Order matters: names are collected before the closure statement
 * is added, and the hash covers the final minified text.
 */
#include "solvane/graph/worklet/factory.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "ecma/hygiene/hygiene.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "ecma/transforms/jsx.h"
#include "ecma/transforms/span_clear.h"
#include "ecma/transforms/strip_types.h"
#include "support/json_text.h"
#include "support/unicode.h"

namespace solvane_graph::worklet {

namespace {

using namespace ecma;

// Every identifier the resolver left free, once each, in order of first occurrence.
class ClosureCollector final : public Visit {
 public:
  explicit ClosureCollector(SyntaxContext unresolved) : unresolved_(unresolved) {}
  void visit_ident(const Ident& n) override {
    // A name bound inside the function carries another context and is passed over. The collected
    // names are views, usable only while the text behind the atoms lives.
    if (n.ctxt != unresolved_) return;
    if (seen_.insert(n.sym.view()).second) names.push_back(n.sym.view());
  }
  std::vector<std::string_view> names;

 private:
  std::unordered_set<std::string_view> seen_;  // guards repeats only; order is `names`
  SyntaxContext unresolved_;
};

// Rewrites the free references (those the resolver left in the unresolved context) of the
// worklet's own name to the generated function's name, and, in the parameters, of captured names
// to reads of `this.__closure` (their defaults run before the body destructures the closure).
// Bound names that merely look the same are left alone; shorthand properties are expanded.
class FreeRefRewriter final : public VisitMut {
 public:
  FreeRefRewriter(Arena& arena, SyntaxContext free, std::optional<std::string_view> self, Atom self_to,
                  const std::vector<std::string_view>* closure)
      : arena_(arena), free_(free), self_(self), self_to_(self_to), closure_(closure) {}

  void visit_mut_expr(Expr& n) override {
    // Children come first, so a replacement put in place here is not walked in turn.
    VisitMut::visit_mut_expr(n);
    if (auto* id = n.get<Ident>())
      if (auto replacement = replace(*id)) n = *replacement;
  }
  void visit_mut_prop(Prop& n) override {
    // A shorthand has no room for a different value, so it gets an explicit key: with a captured,
    // { a } becomes { a: this.__closure.a }, and the property keeps its name.
    if (auto* id = n.get<Ident>()) {
      if (auto replacement = replace(*id))
        n = Prop(
            make_box<KeyValueProp>(arena_, PropName(make_box<IdentName>(arena_, id->span, id->sym)), *replacement));
      return;
    }
    VisitMut::visit_mut_prop(n);
  }

 private:
  std::optional<Expr> replace(const Ident& id) const {
    if (id.ctxt != free_) return std::nullopt;
    if (self_ && id.sym.view() == *self_) {
      Ident renamed = id;
      renamed.sym = self_to_;
      return Expr(make_box<Ident>(arena_, renamed));
    }
    if (closure_ && std::find(closure_->begin(), closure_->end(), id.sym.view()) != closure_->end()) {
      Expr closure(make_box<MemberExpr>(arena_, dummy_span, Expr(make_box<ThisExpr>(arena_, dummy_span)),
                                        MemberProp(make_box<IdentName>(arena_, dummy_span, Atom("__closure")))));
      return Expr(
          make_box<MemberExpr>(arena_, id.span, closure, MemberProp(make_box<IdentName>(arena_, dummy_span, id.sym))));
    }
    return std::nullopt;
  }

  Arena& arena_;
  SyntaxContext free_;
  std::optional<std::string_view> self_;
  Atom self_to_;
  const std::vector<std::string_view>* closure_;
};

// Whether a tree holds JSX.
class JsxFinder final : public Visit {
 public:
  bool found = false;
  // No descent into the element: one hit settles the answer.
  void visit_jsx_element(const JSXElement&) override { found = true; }
  void visit_jsx_fragment(const JSXFragment&) override { found = true; }
};

// Whether a function body itself (not a nested function) awaits or yields.
class SuspendFinder final : public Visit {
 public:
  bool awaits = false;
  bool yields = false;
  // The operand is walked too, since an await can hold a yield, as in await (yield x).
  void visit_await_expr(const AwaitExpr& n) override {
    awaits = true;
    Visit::visit_await_expr(n);
  }
  void visit_yield_expr(const YieldExpr& n) override {
    yields = true;
    Visit::visit_yield_expr(n);
  }
  void visit_for_of_stmt(const ForOfStmt& n) override {
    // This loop form suspends without an await expression in the tree.
    if (n.is_await) awaits = true;
    Visit::visit_for_of_stmt(n);
  }
  // Nested function bodies suspend their own function.
  void visit_function(const Function&) override {}
  void visit_arrow_expr(const ArrowExpr&) override {}
  void visit_constructor(const Constructor&) override {}
  void visit_getter_prop(const GetterProp&) override {}
  void visit_setter_prop(const SetterProp&) override {}
  void visit_class_prop(const ClassProp&) override {}
  void visit_private_prop(const PrivateProp&) override {}
  void visit_static_block(const StaticBlock&) override {}
};

// Needs parts.body in place, because the flags are checked against it. An async function whose
// body has no await ends with is_async false and is printed as a plain function. When neither flag
// was set, the false defaults stand.
void keep_needed_flags(WorkletParts& parts, bool is_async, bool is_generator) {
  if (!is_async && !is_generator) return;
  SuspendFinder finder;
  finder.visit_block_stmt(parts.body);
  parts.is_async = is_async && finder.awaits;
  parts.is_generator = is_generator && finder.yields;
}

Vec<Param> to_params(Arena& arena, const Vec<Pat>& pats) {
  Vec<Param> params;
  params.reserve(arena, pats.size());
  for (const Pat& p : pats) params.push(arena, Param{dummy_span, {}, p});
  return params;
}

// Serves both the resolving and the printing. The two flags are plain booleans side by side,
// generator before async, so a swap would still compile.
ArenaBox<Function> make_function(Arena& arena, const WorkletParts& parts, Vec<Param> params, BlockStmt body) {
  return make_box<Function>(arena, parts.body.span, SyntaxContext::empty(), Vec<Decorator>{}, std::nullopt,
                            std::move(params), std::nullopt, std::optional<BlockStmt>(body), parts.is_generator,
                            parts.is_async);
}

// Prints the parts as a named function expression. build_factory calls it twice with the same
// parts and name, once minified for the stored code and once readable for the factory.
std::string emit_function(Arena& arena, const WorkletParts& parts, std::string_view name, bool minify) {
  Ident id{dummy_span, Atom(arena.copy(name)), SyntaxContext::empty(), false};
  Expr fn(make_box<FnExpr>(arena, std::optional<Ident>(id),
                           make_function(arena, parts, to_params(arena, parts.params), parts.body)));
  PrintOptions options;
  options.minify = minify;
  return print_expr(fn, options).code;
}

// `const { a, b } = this.__closure;`
Stmt closure_statement(Arena& arena, const std::vector<std::string_view>& names) {
  Vec<ObjectPatProp> props;
  props.reserve(arena, names.size());
  for (std::string_view n : names) {
    BindingIdent key{Ident{dummy_span, Atom(n), SyntaxContext::empty(), false}, std::nullopt};
    // With no default value, each entry prints as a bare name in the pattern.
    props.push(arena, ObjectPatProp(make_box<AssignPatProp>(arena, dummy_span, key, std::optional<Expr>())));
  }
  Pat pattern(make_box<ObjectPat>(arena, dummy_span, props, false, std::nullopt));
  Expr closure(make_box<MemberExpr>(arena, dummy_span, Expr(make_box<ThisExpr>(arena, dummy_span)),
                                    MemberProp(make_box<IdentName>(arena, dummy_span, Atom("__closure")))));
  Vec<VarDeclarator> decls;
  decls.push(arena, VarDeclarator{dummy_span, pattern, std::optional<Expr>(closure), false});
  return Stmt(Decl(make_box<VarDecl>(arena, dummy_span, SyntaxContext::empty(), VarDeclKind::Const, false, decls)));
}

Syntax syntax_of(const Workletizer& state) {
  // Flow wins when both language flags are set.
  if (state.flow) return state.jsx ? Syntax::FlowJsx : Syntax::Flow;
  if (state.typescript) return state.jsx ? Syntax::Tsx : Syntax::Ts;
  return state.jsx ? Syntax::EsJsx : Syntax::Es;
}

// Resolves the function in a script of its own with private marks, strips its types, and
// returns the free names it uses (none filtered yet). Runs inside the caller's private
// hygiene table.
std::expected<std::vector<std::string_view>, WorkletError> resolve_and_collect(Workletizer& state, WorkletParts& parts,
                                                                               SyntaxContext& free) {
  Arena& arena = *state.scratch;
  // The function stands alone and without a name in the script, so what it reads from the module,
  // its own name included, is left free by the resolver.
  Vec<Stmt> body;
  body.push(arena,
            Stmt(make_box<ExprStmt>(
                arena, dummy_span,
                Expr(make_box<FnExpr>(arena, std::optional<Ident>(),
                                      make_function(arena, parts, to_params(arena, parts.params), parts.body))))));
  Program script(make_box<Script>(arena, dummy_span, body, std::optional<Atom>()));
  Mark unresolved = Mark::fresh();
  Mark top_level = Mark::fresh();
  // Values alone: type stripping compares value bindings only, and a type parameter or a type
  // declared in the function, named like a value it reads, must not hide that value from the
  // closure (it would be undefined on the UI runtime).
  hygiene::resolve(script, hygiene::ResolverOptions{unresolved, top_level, false});
  if (state.typescript || state.flow) {
    transforms::StripTypesOptions options;
    options.unresolved_mark = unresolved;
    options.top_level_mark = top_level;
    options.flow = state.flow;
    transforms::strip_types(script, arena, options);
  }
  // JSX becomes calls, as in the module, so that the code text is plain JavaScript. Run on a
  // script, the conversion reaches its runtime through `require` (a global of the UI runtime
  // too), in statements before the function: they move to the start of its body.
  bool jsx = false;
  // The flag only says that the syntax allows JSX. The tree is searched so that a function without
  // any skips the conversion and keeps its one-statement script.
  if (state.jsx) {
    JsxFinder finder;
    finder.visit_program(script);
    jsx = finder.found;
  }
  if (jsx) {
    transforms::JsxOptions options;
    options.filename = state.location;
    options.unresolved_mark = unresolved;
    options.top_level_mark = top_level;
    options.module = false;
    options.pragmas = state.jsx_pragmas;
    transforms::jsx(script, arena, options);
  }
  // Take the function back out of the script.
  Function* function = nullptr;
  // Statements added by the JSX conversion come before the function, so it is looked for at the
  // end.
  auto* s = script.get<Script>();
  if (s && !s->body.empty())
    if (auto* es = s->body[s->body.size() - 1].get<ExprStmt>())
      if (auto* fe = es->expr.get<FnExpr>()) function = fe->function.get();
  // A function is found only through s, so s is not null once the first test has passed. Extra
  // statements are accepted from the JSX conversion alone.
  if (function == nullptr || !function->body || (!jsx && s->body.size() != 1))
    return std::unexpected(WorkletError{"the worklet function was lost while its types were stripped"});
  // Inserting at i keeps the order: of three statements, the first two land at 0 and 1, ahead of
  // the old body, and the third is the function itself, which the bound leaves out.
  for (std::size_t i = 0; i + 1 < s->body.size(); ++i) function->body->stmts.insert(arena, i, s->body[i]);
  // build_factory prints from parts, so the stripped and converted trees replace the ones handed
  // in.
  parts.params.clear();
  for (Param& p : function->params) parts.params.push(arena, p.pat);
  parts.body = *function->body;

  // Collected after type stripping and the JSX conversion, so that names the conversion brings in
  // are seen as well.
  free = hygiene::context_of(unresolved);
  ClosureCollector collector(free);
  collector.visit_function(*function);
  return std::move(collector.names);
}

void write_signed(std::string& out, std::int64_t v) { support::json::write_number(out, v); }

}  // namespace

bool is_worklet_global(std::string_view name) {
  return std::find(std::begin(WORKLET_GLOBALS), std::end(WORKLET_GLOBALS), name) != std::end(WORKLET_GLOBALS);
}

// Exact, case-sensitive match: Pan counts, pan does not.
bool is_gesture_builder(std::string_view name) {
  static constexpr std::string_view names[] = {"Tap",          "Pan",        "Pinch",  "Rotation", "Fling",
                                               "LongPress",    "ForceTouch", "Native", "Manual",   "Race",
                                               "Simultaneous", "Exclusive",  "Hover"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Two 32-bit accumulators with different seeds run over the same units and wrap on overflow. The
// result is h1 * 4096 + h2: an empty text gives 5381 * 4096 + 52711 = 22093287, and the one letter
// a (unit 97) gives 177604 * 4096 + 1739430 = 729205414.
std::uint64_t worklet_hash(std::string_view code) {
  // UTF-16 units of the text, visited from the last to the first.
  std::vector<std::uint16_t> units;
  // UTF-8 takes at least as many bytes as UTF-16 takes units, so one reservation is enough.
  units.reserve(code.size());
  for (std::size_t pos = 0; pos < code.size();) {
    auto d = support::unicode::decode(code, pos);
    // A decode of length 0 still moves one byte on; otherwise the loop would not end.
    pos += d.length ? d.length : 1;
    char32_t c = d.code_point;
    if (c >= 0x10000) {
      // A code point from 0x10000 up becomes two units: U+1F600 less 0x10000 is 0xF600, which
      // gives 0xD83D and 0xDE00.
      c -= 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(c));
    }
  }
  std::uint32_t h1 = 5381;
  std::uint32_t h2 = 52711;
  for (auto it = units.rbegin(); it != units.rend(); ++it) {
    h1 = (h1 * 33u) ^ *it;
    h2 = (h2 * 33u) ^ *it;
  }
  // The largest result is just over 2^44, below 2^53, so it stays exact as the JavaScript number
  // literal the factory prints.
  return std::uint64_t(h1) * 4096u + h2;
}

// Each code point outside the allowed set becomes one underscore, so 1a-b with counter 3 gives
// _a_b_w3, and an empty base gives __w3. Different bases can end up as the same text; the counter
// keeps the generated names apart.
std::string worklet_name(std::string_view base, std::uint32_t counter) {
  std::string out;
  bool first = true;
  for (std::size_t pos = 0; pos < base.size();) {
    auto d = support::unicode::decode(base, pos);
    pos += d.length ? d.length : 1;
    char32_t c = d.code_point;
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // A leading digit is replaced because an identifier cannot start with one.
    bool keep = first ? (letter || c == '$') : (letter || (c >= '0' && c <= '9') || c == '_' || c == '$');
    // Kept characters are ASCII, so the narrowing cast loses nothing.
    out += keep ? static_cast<char>(c) : '_';
    first = false;
  }
  if (out.empty()) out.push_back('_');
  return fmt::format("{}_w{}", out, counter);
}

bool take_worklet_directive(BlockStmt& body) {
  if (body.stmts.empty()) return false;
  // Looks at the first statement only: the string after another directive is not found, and the
  // block is then left as it was.
  auto* es = body.stmts[0].get<ExprStmt>();
  if (es == nullptr) return false;
  auto* s = es->expr.get<Str>();
  if (s == nullptr || s->value.view() != "worklet") return false;
  body.stmts.erase(0);
  return true;
}

std::optional<WorkletParts> function_parts(Workletizer& state, Function& function,
                                           std::optional<std::string_view> name) {
  // A function without a body gives none before a directive is looked for. The directive comes off
  // the function itself, so the clone below is made without it.
  if (!function.body || !take_worklet_directive(*function.body)) return std::nullopt;
  Arena& arena = *state.scratch;
  WorkletParts parts;
  for (const Param& p : function.params) parts.params.push(arena, clone(arena, p.pat));
  parts.body = clone(arena, *function.body);
  if (name) parts.name = std::string(*name);
  keep_needed_flags(parts, function.is_async, function.is_generator);
  return parts;
}

std::optional<WorkletParts> arrow_parts(Workletizer& state, ArrowExpr& arrow) {
  // An expression body has no place for a directive, so such an arrow gives none.
  auto* block = arrow.body.get<BlockStmt>();
  if (block == nullptr || !take_worklet_directive(*block)) return std::nullopt;
  Arena& arena = *state.scratch;
  WorkletParts parts;
  for (const Pat& p : arrow.params) parts.params.push(arena, clone(arena, p));
  parts.body = clone(arena, *block);
  keep_needed_flags(parts, arrow.is_async, false);
  return parts;
}

std::optional<WorkletParts> callback_parts(Workletizer& state, const Expr& expr) {
  Arena& arena = *state.scratch;
  WorkletParts parts;
  if (auto* fe = expr.get<FnExpr>()) {
    const Function& f = *fe->function;
    if (!f.body) return std::nullopt;
    for (const Param& p : f.params) parts.params.push(arena, clone(arena, p.pat));
    parts.body = clone(arena, *f.body);
    // Taken off the copy, which keeps the source untouched. The result is ignored, because a
    // callback becomes a worklet here with or without the directive.
    take_worklet_directive(parts.body);
    keep_needed_flags(parts, f.is_async, f.is_generator);
    return parts;
  }
  if (auto* arrow = expr.get<ArrowExpr>()) {
    for (const Pat& p : arrow->params) parts.params.push(arena, clone(arena, p));
    if (auto* block = arrow->body.get<BlockStmt>()) {
      parts.body = clone(arena, *block);
      take_worklet_directive(parts.body);
    } else {
      // The parts hold a block, so an expression body is wrapped: x => x * 2 gets the body {
      // return x * 2; }.
      Vec<Stmt> stmts;
      const Expr* body = arrow->body.sub<Expr>();
      stmts.push(arena, Stmt(make_box<ReturnStmt>(arena, dummy_span, std::optional<Expr>(clone(arena, *body)))));
      parts.body = BlockStmt{dummy_span, SyntaxContext::empty(), stmts};
    }
    keep_needed_flags(parts, arrow->is_async, false);
    return parts;
  }
  return std::nullopt;
}

// The name is copied into the arena, so the declaration does not depend on how long the caller's
// text lives.
Stmt const_declaration(Arena& arena, std::string_view name, Expr value) {
  Pat binding(make_box<BindingIdent>(arena, Ident{dummy_span, Atom(arena.copy(name)), SyntaxContext::empty(), false},
                                     std::nullopt));
  Vec<VarDeclarator> decls;
  decls.push(arena, VarDeclarator{dummy_span, binding, std::optional<Expr>(value), false});
  return Stmt(Decl(make_box<VarDecl>(arena, dummy_span, SyntaxContext::empty(), VarDeclKind::Const, false, decls)));
}

std::expected<Expr, WorkletError> build_factory(Workletizer& state, WorkletParts parts,
                                                std::optional<std::string_view> name, bool lazy_closure) {
  // Raised before the name is made, so the first worklet built for a module ends in _w1.
  ++state.counter;  // unsigned: wraps
  const std::string fn_name = worklet_name(name.value_or("worklet"), state.counter);
  auto fail = [&](std::string_view why) {
    return std::unexpected(
        WorkletError{fmt::format("cannot generate worklet {} in {}: {}", fn_name, state.location, why)});
  };
  Arena& arena = *state.scratch;

  std::vector<std::string_view> captured;
  {
    // The marks made for this worklet and the free context belong to this scope, so both rewriters
    // have to finish before it closes.
    hygiene::HygieneScope private_hygiene;
    SyntaxContext free;
    auto names = resolve_and_collect(state, parts, free);
    if (!names) return fail(names.error().message);
    captured = std::move(*names);
    // Names the UI runtime has itself are dropped, which also covers the require that the JSX
    // conversion brings in.
    std::erase_if(captured, [](std::string_view n) { return is_worklet_global(n); });
    std::optional<std::string_view> self;
    // A recursive call shows up as a free name. It is renamed instead of captured: a worklet fact
    // that calls fact(n - 1) prints as fact_w1 calling fact_w1(n - 1), a name its own function
    // expression binds.
    if (name) {
      if (auto it = std::find(captured.begin(), captured.end(), *name); it != captured.end()) {
        self = *name;
        captured.erase(it);
      }
    }
    const Atom self_to(arena.copy(fn_name));
    // Parameters get both rewrites. The rewriter keeps a pointer to the captured list, which must
    // not change while it runs.
    FreeRefRewriter in_params(arena, free, self, self_to, captured.empty() ? nullptr : &captured);
    for (Pat& p : parts.params) in_params.visit_mut_pat(p);
    if (self) {
      // No closure list here: in the body, the statement inserted below binds the captured names.
      FreeRefRewriter in_body(arena, free, self, self_to, nullptr);
      for (Stmt& s : parts.body.stmts) in_body.visit_mut_stmt(s);
    }
  }
  // Added after collecting and rewriting, so its own bindings are not taken for uses, and before
  // printing, so both texts and the hash include it. It goes first because the statements after it
  // may read these names.
  if (!captured.empty()) parts.body.stmts.insert(arena, 0, closure_statement(arena, captured));

  // The hash covers the exact string stored as code in __initData, so a change in how this text is
  // printed changes the hash.
  const std::string code = emit_function(arena, parts, fn_name, true);
  const std::uint64_t hash = worklet_hash(code);
  const std::string readable = emit_function(arena, parts, fn_name, false);
  std::string closure = "{}";
  // For a and b this gives { a, b }, or with getters { get a() { return a; }, get b() { return b;
  // } }.
  if (!captured.empty()) {
    closure = "{ ";
    for (std::size_t i = 0; i < captured.size(); ++i) {
      if (i) closure += ", ";
      if (lazy_closure)
        closure += fmt::format("get {0}() {{ return {0}; }}", captured[i]);
      else
        closure += captured[i];
    }
    closure += " }";
  }
  // The factory's own view of the closure: the names themselves, or the getters' object.
  const std::string own_closure = lazy_closure && !captured.empty() ? "__closure" : closure;
  std::string marker;
  // No captures give 1, two captures give -(2 + 1) = -3. The cast to a signed type comes before
  // the minus, as negating the unsigned size would wrap.
  write_signed(marker, captured.empty() ? 1 : -(static_cast<std::int64_t>(captured.size()) + 1));

  // The numbers follow the argument list, so an argument added in the middle shifts those after
  // it. Doubled braces print as single ones, while braces inside the inserted code stay as they
  // are. JSON quoting turns the texts into string literals.
  const std::string text = fmt::format(
      "(function {0}Factory({8}) {{\n"
      "  const _e = [new global.Error(), {2}, -27];\n"
      "  const {0} = {3};\n"
      "  {0}.__closure = {8};\n"
      "  {0}.__workletHash = {4};\n"
      "  {0}.__pluginVersion = {5};\n"
      "  {0}.__initData = {{ code: {6}, location: {7} }};\n"
      "  {0}.__stackDetails = _e;\n"
      "  return {0};\n"
      "}})({1})",
      fn_name, closure, marker, readable, hash, support::json::to_json_string(state.plugin_version),
      support::json::to_json_string(code), support::json::to_json_string(state.location), own_closure);

  ParseOptions options;
  options.syntax = syntax_of(state);
  // Parsing the text back gives the tree and catches a body that cannot stand inside the factory.
  auto parsed = parse_expression(text, options);
  if (!parsed) return fail(fmt::format("its factory does not parse: {}", parsed.error().reason));
  // The spans count from the start of the generated text and would point at unrelated places in
  // the module.
  ecma::transforms::clear_spans(parsed->expr);
  // The parse result ends with this call, hence the clone into the module's arena.
  return clone(*state.arena, parsed->expr);
}

}  // namespace solvane_graph::worklet
