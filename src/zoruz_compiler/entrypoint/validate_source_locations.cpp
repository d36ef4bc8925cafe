/*
 * Checks that the source locations of a function's important nodes are still present in the code
 * generated from it, and records a diagnostic for each loss. One Collector walks the source
 * function and keeps chosen node kinds; a second walks the generated body and the outlined
 * functions and keeps every kind it visits that has a location. Both file node types under the
 * same text key of lines and columns, and the final loop looks each source key up in the generated
 * map. The result is only seen through the diagnostics added to the environment.
 */
#include "zoruz_compiler/entrypoint/validate_source_locations.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "zoruz_compiler/ast/depth.h"

namespace zoruz_compiler::entrypoint::validate_source_locations {

namespace ast = zoruz_compiler_ast;
namespace diag = zoruz_compiler_diagnostics;

namespace {

using TypeSet = std::set<std::string>;  // byte order

// One source location with all the important types found at it. Nodes can share a span: in `let
// x;` the declarator and its identifier both cover just `x`, giving {Identifier,
// VariableDeclarator}.
struct Important {
  ast::SourceLocation loc;
  TypeSet types;
};

// The key that joins the two sides, such as "3:4-3:10". The character index is left out, so nodes
// match on line and column alone.
std::string location_key(const ast::SourceLocation& loc) {
  return fmt::format("{}:{}-{}:{}", loc.start.line, loc.start.column, loc.end.line, loc.end.column);
}

// Holds for a direct call of `useMemo` or `useCallback`, bare or as a member of `Zoruz`. An
// optional call is another node kind and does not count.
bool is_manual_memo_call(const ast::Expression& e) {
  const auto* call = std::get_if<ast::CallExpression>(&e);
  if (!call) return false;
  auto memo_name = [](std::string_view n) { return n == "useMemo" || n == "useCallback"; };
  if (const auto* id = std::get_if<ast::Identifier>(call->callee.get())) return memo_name(id->name);
  const auto* member = std::get_if<ast::MemberExpression>(call->callee.get());
  if (!member) return false;
  const auto* object = std::get_if<ast::Identifier>(member->object.get());
  const auto* property = std::get_if<ast::Identifier>(member->property.get());
  return object && property && object->name == "Zoruz" && memo_name(property->name);
}

// The AST type of a node kind: its C++ name, which the schema makes the same.
template <class T>
std::string_view kind_name() {
  // The compiler spells the type inside this text, as in `[T = a::b::Name]` or `[with T =
  // a::b::Name; ...]`. Cutting at the first ";" or "]" and then after the last ":" leaves `Name`.
  // The text has static storage, so the returned view stays valid.
  std::string_view text = __PRETTY_FUNCTION__;
  const auto at = text.find("T = ");
  if (at == std::string_view::npos) return {};
  text.remove_prefix(at + 4);
  text = text.substr(0, text.find_first_of(";]"));
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) text.remove_prefix(colon + 1);
  return text;
}

// Both sides' walks: `generated` records every node it visits; the important side records the
// chosen kinds only. Nesting past the shared limit stops the walk quietly (the check only
// reports, it never fails).
class Collector {
 public:
  explicit Collector(bool generated) : generated_(generated) {}

  std::unordered_map<std::string, Important> important;
  // Keys in the order first recorded, since iterating the unordered map would give no dependable
  // order.
  std::vector<std::string> important_order;
  std::unordered_map<std::string, TypeSet> generated_map;

  // A node without a location is ignored on both sides. On the source side the first node at a key
  // stores the location and later ones only add their type; the generated side needs no more than
  // the types.
  void record(std::string_view type, const std::optional<ast::SourceLocation>& loc) {
    if (!loc) return;
    auto key = location_key(*loc);
    if (generated_) {
      generated_map[key].emplace(type);
      return;
    }
    auto [it, added] = important.try_emplace(key, Important{*loc, {}});
    if (added) important_order.push_back(key);
    it->second.types.emplace(type);
  }
  // Recorded on the generated side only.
  void gen(std::string_view type, const ast::BaseNode& base) {
    if (generated_) record(type, base.loc);
  }

  void statements(const std::vector<ast::Statement>& list) {
    for (const auto& s : list) statement(s, false);
  }

  // `single` is true only for the sole statement of a nested arrow function's block body, and only
  // the return statement looks at it. The depth counter is shared with `expression` and `pattern`,
  // so mixed nesting counts against one limit.
  void statement(const ast::Statement& s, bool single) {
    ast::DepthGuard guard(depth_);
    if (!guard) return;
    const auto* known = std::get_if<ast::KnownStatement>(&s);
    if (!known) {
      // A statement of unknown kind is recorded under its own type name if it has one, and is not
      // entered.
      const auto& unknown = std::get<ast::UnknownStatement>(s);
      gen(unknown.base.node_type.value_or("UnknownStatement"), unknown.base);
      return;
    }
    ast::visit_node([&](const auto& node) { this->node(node, single); },
                    static_cast<const ast::KnownStatement::variant&>(*known));
  }

  void expression(const ast::Expression& e) {
    ast::DepthGuard guard(depth_);
    if (!guard) return;
    // Some alternatives are held in a box; `vis_unbox` passes the node itself on, so that
    // overloads of `expr` are chosen by node type.
    ast::visit_node([&](const auto& node) { this->expr(vis_unbox(node)); },
                    static_cast<const ast::Expression::variant&>(e));
  }

  void pattern(const ast::PatternLike& p) {
    ast::DepthGuard guard(depth_);
    if (!guard) return;
    ast::visit_node([&](const auto& node) { this->pat(node); }, static_cast<const ast::PatternLike::variant&>(p));
  }

 private:
  bool generated_;
  std::uint32_t depth_ = 0;

  template <class T>
  static const T& vis_unbox(const T& v) {
    return v;
  }
  template <class T>
  static const T& vis_unbox(const ast::NodeBox<T>& v) {
    return *v;
  }

  // ---- statements
  void node(const ast::BlockStatement& b, bool) {
    gen("BlockStatement", b.base);
    statements(b.body);
  }
  void node(const ast::ReturnStatement& s, bool single) {
    // A lone `return x;` in an arrow's block is not required, so `() => { return x; }` may come
    // out as `() => x` without a report. A lone `return;` is still required, and so are the
    // important nodes within `x`.
    if (generated_ || !(single && s.argument)) record("ReturnStatement", s.base.loc);
    if (s.argument) expression(**s.argument);
  }
  void node(const ast::IfStatement& s, bool) {
    record("IfStatement", s.base.loc);
    expression(*s.test);
    statement(*s.consequent, false);
    if (s.alternate) statement(**s.alternate, false);
  }
  void declarators(const ast::VariableDeclaration& d) {
    for (const auto& declarator : d.declarations) {
      record("VariableDeclarator", declarator.base.loc);
      pattern(declarator.id);
      if (declarator.init) expression(**declarator.init);
    }
  }
  void node(const ast::ForStatement& s, bool) {
    record("ForStatement", s.base.loc);
    if (s.init) {
      // Only the declarators of a loop's initializer are recorded, not the declaration around
      // them. This is the same on both sides, so none is found missing.
      if (const auto* d = std::get_if<ast::VariableDeclaration>(&*s.init))
        declarators(*d);
      else
        expression(*std::get<ast::NodeBox<ast::Expression>>(*s.init));
    }
    if (s.test) expression(**s.test);
    if (s.update) expression(**s.update);
    statement(*s.body, false);
  }
  void node(const ast::WhileStatement& s, bool) {
    record("WhileStatement", s.base.loc);
    expression(*s.test);
    statement(*s.body, false);
  }
  void node(const ast::DoWhileStatement& s, bool) {
    record("DoWhileStatement", s.base.loc);
    statement(*s.body, false);
    expression(*s.test);
  }
  template <class S>
  void for_in_of(const S& s, std::string_view type) {
    record(type, s.base.loc);
    // For `for (const x of xs)` the declarator and `x` are recorded on the generated side only, so
    // the source does not require them. A left side that is a plain pattern is walked on both
    // sides.
    if (const auto* p = std::get_if<ast::NodeBox<ast::PatternLike>>(&s.left))
      pattern(**p);
    else if (generated_)
      declarators(std::get<ast::VariableDeclaration>(s.left));
    expression(*s.right);
    statement(*s.body, false);
  }
  void node(const ast::ForInStatement& s, bool) { for_in_of(s, "ForInStatement"); }
  void node(const ast::ForOfStatement& s, bool) { for_in_of(s, "ForOfStatement"); }
  void node(const ast::SwitchStatement& s, bool) {
    record("SwitchStatement", s.base.loc);
    expression(*s.discriminant);
    for (const auto& c : s.cases) {
      record("SwitchCase", c.base.loc);
      if (c.test) expression(**c.test);
      statements(c.consequent);
    }
  }
  void node(const ast::ThrowStatement& s, bool) {
    record("ThrowStatement", s.base.loc);
    expression(*s.argument);
  }
  void node(const ast::TryStatement& s, bool) {
    record("TryStatement", s.base.loc);
    // The three blocks are entered through their statement lists, so neither the blocks nor the
    // catch clause are recorded themselves.
    statements(s.block.body);
    if (s.handler) {
      if (s.handler->param) pattern(*s.handler->param);
      statements(s.handler->body.body);
    }
    if (s.finalizer) statements(s.finalizer->body);
  }
  void node(const ast::BreakStatement& s, bool) { record("BreakStatement", s.base.loc); }
  void node(const ast::ContinueStatement& s, bool) { record("ContinueStatement", s.base.loc); }
  void node(const ast::LabeledStatement& s, bool) {
    record("LabeledStatement", s.base.loc);
    record("Identifier", s.label.base.loc);
    statement(*s.body, false);
  }
  void node(const ast::ExpressionStatement& s, bool) {
    // A statement that is nothing but a manual memo call is not required to keep its location, but
    // the callee and arguments are still walked.
    if (generated_ || !is_manual_memo_call(*s.expression)) record("ExpressionStatement", s.base.loc);
    expression(*s.expression);
  }
  void node(const ast::EmptyStatement& s, bool) { gen("EmptyStatement", s.base); }
  void node(const ast::DebuggerStatement& s, bool) { gen("DebuggerStatement", s.base); }
  void node(const ast::WithStatement& s, bool) {
    record("WithStatement", s.base.loc);
    expression(*s.object);
    statement(*s.body, false);
  }
  void node(const ast::VariableDeclaration& s, bool) {
    record("VariableDeclaration", s.base.loc);
    declarators(s);
  }
  void node(const ast::FunctionDeclaration& f, bool) {
    record("FunctionDeclaration", f.base.loc);
    if (f.id) record("Identifier", f.id->base.loc);
    for (const auto& p : f.params) pattern(p);
    statements(f.body.body);
  }
  void node(const ast::ClassDeclaration& c, bool) {
    // On the source side a class declaration requires nothing. On the generated side the
    // superclass is walked, but the class body is not.
    if (!generated_) return;
    gen("ClassDeclaration", c.base);
    if (c.id) gen("Identifier", c.id->base);
    if (c.super_class) expression(**c.super_class);
  }
  // Module items and type declarations: recorded on the generated side, never entered.
  template <class S>
  void node(const S& s, bool) {
    // Reached only by kinds without an overload above, because a non-template overload wins when
    // both match exactly.
    gen(kind_name<S>(), s.base);
  }

  // ---- expressions
  void expr(const ast::Identifier& id) { record("Identifier", id.base.loc); }
  template <class C>
  void call_like(const C& c, std::string_view type) {
    gen(type, c.base);
    expression(*c.callee);
    for (const auto& a : c.arguments) expression(a);
  }
  void expr(const ast::CallExpression& c) { call_like(c, "CallExpression"); }
  void expr(const ast::OptionalCallExpression& c) { call_like(c, "OptionalCallExpression"); }
  void expr(const ast::NewExpression& c) { call_like(c, "NewExpression"); }
  template <class M>
  void member(const M& m, std::string_view type) {
    gen(type, m.base);
    expression(*m.object);
    // After a dot, the source side takes an identifier directly and records nothing for other
    // kinds, such as a private name. The generated side walks any property.
    if (m.computed || generated_) {
      expression(*m.property);
    } else if (const auto* id = std::get_if<ast::Identifier>(m.property.get())) {
      record("Identifier", id->base.loc);
    }
  }
  void expr(const ast::MemberExpression& m) { member(m, "MemberExpression"); }
  void expr(const ast::OptionalMemberExpression& m) { member(m, "OptionalMemberExpression"); }
  void expr(const ast::BinaryExpression& b) {
    gen("BinaryExpression", b.base);
    expression(*b.left);
    expression(*b.right);
  }
  void expr(const ast::LogicalExpression& b) {
    // Required, unlike a binary expression: its right side may not run, so it is a branch in its
    // own right. The conditional expression below is treated alike.
    record("LogicalExpression", b.base.loc);
    expression(*b.left);
    expression(*b.right);
  }
  void expr(const ast::UnaryExpression& u) {
    gen("UnaryExpression", u.base);
    expression(*u.argument);
  }
  void expr(const ast::UpdateExpression& u) {
    gen("UpdateExpression", u.base);
    expression(*u.argument);
  }
  void expr(const ast::AwaitExpression& u) {
    gen("AwaitExpression", u.base);
    expression(*u.argument);
  }
  void expr(const ast::SpreadElement& u) {
    gen("SpreadElement", u.base);
    expression(*u.argument);
  }
  void expr(const ast::YieldExpression& y) {
    gen("YieldExpression", y.base);
    if (y.argument) expression(**y.argument);
  }
  void expr(const ast::ConditionalExpression& c) {
    record("ConditionalExpression", c.base.loc);
    expression(*c.test);
    expression(*c.consequent);
    expression(*c.alternate);
  }
  void expr(const ast::AssignmentExpression& a) {
    gen("AssignmentExpression", a.base);
    pattern(*a.left);
    expression(*a.right);
  }
  void expr(const ast::SequenceExpression& s) {
    gen("SequenceExpression", s.base);
    for (const auto& e : s.expressions) expression(e);
  }
  void expr(const ast::ArrowFunctionExpression& f) {
    record("ArrowFunctionExpression", f.base.loc);
    for (const auto& p : f.params) pattern(p);
    if (const auto* block = std::get_if<ast::BlockStatement>(&*f.body)) {
      // A directive counts against `single`: a block with one directive and one return keeps the
      // return required.
      const bool single = block->body.size() == 1 && block->directives.empty();
      for (const auto& s : block->body) statement(s, single);
    } else {
      expression(*std::get<ast::NodeBox<ast::Expression>>(*f.body));
    }
  }
  void expr(const ast::FunctionExpression& f) {
    record("FunctionExpression", f.base.loc);
    if (f.id) record("Identifier", f.id->base.loc);
    for (const auto& p : f.params) pattern(p);
    statements(f.body.body);
  }
  void expr(const ast::ObjectExpression& o) {
    gen("ObjectExpression", o.base);
    for (const auto& property : o.properties) {
      if (const auto* p = std::get_if<ast::ObjectProperty>(&property)) {
        // In the shorthand `{ a }` key and value have the same location, so they fall under one
        // key. The property node itself is not recorded on either side.
        if (p->computed || generated_) {
          expression(*p->key);
        } else if (const auto* id = std::get_if<ast::Identifier>(p->key.get())) {
          record("Identifier", id->base.loc);
        }
        expression(*p->value);
      } else if (const auto* m = ast::node_if<ast::ObjectMethod>(&property)) {
        // The method's parameters and body are walked, but its key is not.
        record("ObjectMethod", m->base.loc);
        for (const auto& param : m->params) pattern(param);
        statements(m->body.body);
      } else {
        expression(*std::get<ast::SpreadElement>(property).argument);
      }
    }
  }
  void expr(const ast::ArrayExpression& a) {
    gen("ArrayExpression", a.base);
    // Holes, as in `[a, , b]`, hold no expression and are skipped.
    for (const auto& e : a.elements)
      if (e) expression(**e);
  }
  void expr(const ast::TemplateLiteral& t) {
    gen("TemplateLiteral", t.base);
    for (const auto& e : t.expressions) expression(e);
  }
  void expr(const ast::TaggedTemplateExpression& t) {
    gen("TaggedTemplateExpression", t.base);
    expression(*t.tag);
    // The expressions are reached directly, so the template literal after the tag is not recorded,
    // only the tagged expression around it.
    for (const auto& e : t.quasi.expressions) expression(e);
  }
  void expr(const ast::ClassExpression& c) {
    gen("ClassExpression", c.base);
    if (c.super_class) expression(**c.super_class);
  }
  void expr(const ast::AssignmentPattern& a) {
    record("AssignmentPattern", a.base.loc);
    pattern(*a.left);
    expression(*a.right);
  }
  // JSX is not entered on either side: a handler or name written inside an element is not required
  // by the source.
  void expr(const ast::JSXElement& e) { gen("JSXElement", e.base); }
  void expr(const ast::JSXFragment& e) { gen("JSXFragment", e.base); }
  template <class W>
  requires requires(const W& w) { w.expression; }
  // Takes every other node that has an `expression` member. The constraint makes this template win
  // over the unconstrained one for leaves, which would not look inside.
  void expr(const W& w) {
    gen(kind_name<W>(), w.base);
    expression(*w.expression);
  }
  // Literals, meta properties, private names, super, import, this.
  template <class L>
  void expr(const L& leaf) {
    gen(kind_name<L>(), leaf.base);
  }

  // ---- patterns
  void pat(const ast::Identifier& id) { record("Identifier", id.base.loc); }
  void pat(const ast::RestElement& r) {
    gen("RestElement", r.base);
    pattern(*r.argument);
  }
  void pat(const ast::ObjectPattern& o) {
    gen("ObjectPattern", o.base);
    for (const auto& property : o.properties) {
      if (const auto* p = std::get_if<ast::ObjectPatternProp>(&property)) {
        // Recorded under the AST's name for the node, which differs from its C++ name here;
        // `kind_name` would give the latter.
        gen("ObjectProperty", p->base);
        if (p->computed || generated_) {
          expression(*p->key);
        } else if (const auto* id = std::get_if<ast::Identifier>(p->key.get())) {
          record("Identifier", id->base.loc);
        }
        pattern(*p->value);
      } else {
        const auto& rest = std::get<ast::RestElement>(property);
        gen("RestElement", rest.base);
        pattern(*rest.argument);
      }
    }
  }
  void pat(const ast::ArrayPattern& a) {
    gen("ArrayPattern", a.base);
    for (const auto& e : a.elements)
      if (e) pattern(**e);
  }
  void pat(const ast::AssignmentPattern& a) {
    // Required like the other branches, since the default on the right runs only when the value is
    // undefined.
    record("AssignmentPattern", a.base.loc);
    pattern(*a.left);
    expression(*a.right);
  }
  void pat(const ast::MemberExpression& m) {
    gen("MemberExpression", m.base);
    expression(*m.object);
    // For a target such as `a.b = 1` the source requires `a` but not `b`, while reading `a.b`
    // requires both.
    if (m.computed || generated_) expression(*m.property);
  }
  // Pattern kinds without an overload above add nothing on either side.
  template <class W>
  void pat(const W&) {}
};

// A TypeSet is sorted, so the text does not depend on the order of the walk, for example
// "Identifier, VariableDeclarator".
template <class Node>
std::string joined(const Node& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// The AST and the diagnostics have separate location types, so the fields are copied one by one.
// The detail carries only the location; the wording is in the reason and description.
diag::CompilerDiagnostic report(std::string reason, std::string description, const ast::SourceLocation& loc) {
  diag::CompilerDiagnostic d;
  d.category = diag::ErrorCategory::Todo;
  d.reason = std::move(reason);
  d.description = std::move(description);
  diag::DiagnosticErrorDetail detail;
  detail.loc = diag::SourceLocation{{loc.start.line, loc.start.column, loc.start.index},
                                    {loc.end.line, loc.end.column, loc.end.index}};
  d.details.emplace_back(std::move(detail));
  return d;
}

constexpr const char* COVERAGE =
    "This can cause coverage instrumentation to fail to track this code properly, "
    "resulting in inaccurate coverage reports.";

}  // namespace

void validate_source_locations(zoruz_compiler_lowering::build_hir::FunctionNode function,
                               const zoruz_compiler_reactive_scopes::CodegenFunction& generated,
                               zoruz_compiler_hir::environment::Environment& env) {
  Collector important(false);
  ast::visit_node(
      [&](const auto* f) {
        using F = std::decay_t<decltype(*f)>;
        // The branch is chosen at compile time because an arrow function has no `id` and its body
        // may be a bare expression. The function's own location is not recorded in either branch,
        // only what lies within it.
        if constexpr (std::is_same_v<F, ast::ArrowFunctionExpression>) {
          for (const auto& p : f->params) important.pattern(p);
          if (const auto* block = std::get_if<ast::BlockStatement>(&*f->body))
            important.statements(block->body);
          else
            important.expression(*std::get<ast::NodeBox<ast::Expression>>(*f->body));
        } else {
          if (f->id) important.record("Identifier", f->id->base.loc);
          for (const auto& p : f->params) important.pattern(p);
          important.statements(f->body.body);
        }
      },
      function);
  Collector output(true);
  output.statements(generated.body.body);
  // Code moved out of the function keeps its locations in the outlined bodies; without this walk
  // they would be reported as missing.
  for (const auto& outlined : generated.outlined) output.statements(outlined.fn.body.body);
  if (important.important.empty()) return;

  std::vector<const Important*> entries;
  for (const auto& key : important.important_order) entries.push_back(&important.important.at(key));
  // Puts diagnostics in source order, and an enclosing span before one that starts at the same
  // place: 3:2-3:20 comes before 3:2-3:7. Keys are unique, so no two entries tie.
  std::stable_sort(entries.begin(), entries.end(), [](const Important* a, const Important* b) {
    const auto& x = a->loc;
    const auto& y = b->loc;
    if (x.start.line != y.start.line) return x.start.line < y.start.line;
    if (x.start.column != y.start.column) return x.start.column < y.start.column;
    if (x.end.line != y.end.line) return x.end.line > y.end.line;
    return x.end.column > y.end.column;
  });
  // These types must be found at their location under the same type. For the others it is enough
  // that the location exists, so a return statement's location may now belong to another kind of
  // node.
  static const std::set<std::string> strict = {"VariableDeclaration", "VariableDeclarator", "Identifier"};
  auto missing = [&](const std::string& subject, const ast::SourceLocation& loc) {
    env.record_diagnostic(
        report("Important source location missing in generated code",
               fmt::format("Source location for {} is missing in the generated output. {}", subject, COVERAGE), loc));
  };
  for (const auto* entry : entries) {
    auto found = output.generated_map.find(location_key(entry->loc));
    if (found == output.generated_map.end()) {
      // A location that is gone altogether gives one diagnostic naming all its types, not one for
      // each.
      missing(joined(entry->types), entry->loc);
      continue;
    }
    const auto& present = found->second;
    for (const auto& type : entry->types) {
      if (!strict.contains(type) || present.contains(type)) continue;
      // Tells the two messages apart. If the source has {Identifier, VariableDeclarator} and the
      // output only {Identifier}, the declarator is reported as missing. If the output has only
      // {CallExpression}, nothing is shared and both types are reported as having the wrong node
      // type.
      const bool shares = std::any_of(entry->types.begin(), entry->types.end(),
                                      [&](const std::string& t) { return present.contains(t); });
      if (shares) {
        missing(type, entry->loc);
      } else {
        env.record_diagnostic(report(
            "Important source location has wrong node type in generated code",
            fmt::format("Source location for {} exists in the generated output but with wrong node type(s): {}. {}",
                        type, joined(present), COVERAGE),
            entry->loc));
      }
    }
  }
}

}  // namespace zoruz_compiler::entrypoint::validate_source_locations
