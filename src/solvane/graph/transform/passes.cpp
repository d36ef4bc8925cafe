/*
 * Small syntax-tree passes plus the driver that runs a visitor over a program's items. The
 * inlining, import.meta and class-field passes walk children before looking at the node itself.
 * Factory-parameter renaming works in steps: top-level bindings are collected, a plan maps each
 * clashing name and context to a new name, and the returned visitor applies the map. The plan has
 * to be complete before the visitor runs, as references are renamed by lookup alone.
 */
#include "solvane/graph/transform/passes.h"

#include <algorithm>
#include <unordered_set>

namespace solvane_graph::transform {

using namespace ecma;

void visit_items(Program& program, VisitMut& visitor) {
  if (auto* m = program.get<Module>())
    for (auto& item : m->body) visitor.visit_mut_module_item(item);
  else if (auto* s = program.get<Script>())
    for (auto& stmt : s->body) visitor.visit_mut_stmt(stmt);
}

void visit_items(const Program& program, Visit& visitor) {
  if (auto* m = program.get<Module>())
    for (const auto& item : m->body) visitor.visit_module_item(item);
  else if (auto* s = program.get<Script>())
    for (const auto& stmt : s->body) visitor.visit_stmt(stmt);
}

// ---- environment inlining

namespace {

// A WTF-8 value holding a lone surrogate (ED A0..BF ..) is not Unicode text.
bool is_unicode_text(std::string_view s) {
  // U+D7FF is ED 9F BF and passes; U+D800 is ED A0 80 and fails, so the second byte alone decides
  // after an ED.
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0) return false;
  return true;
}

bool is_ident_named(const Expr& e, std::string_view name) {
  const Ident* id = e.get<Ident>();
  return id && id->sym.view() == name;
}

}  // namespace

void EnvInliner::visit_mut_expr(Expr& n) {
  // Children go first, so a computed name may itself be inlined: with K set to `HOME`,
  // `process.env[process.env.K]` has become `process.env["HOME"]` when the checks below run.
  VisitMut::visit_mut_expr(n);
  MemberExpr* member = n.get<MemberExpr>();
  if (!member) return;
  std::string_view name;
  if (const IdentName* prop = member->prop.get<IdentName>()) {
    name = prop->sym.view();
  } else if (const ComputedPropName* computed = member->prop.get<ComputedPropName>()) {
    const Str* str = computed->expr.get<Str>();
    if (!str || !is_unicode_text(str->value.view())) return;
    name = str->value.view();
  } else {
    return;
  }
  const MemberExpr* env = member->obj.get<MemberExpr>();
  if (!env || !is_ident_named(env->obj, "process")) return;
  const IdentName* env_prop = env->prop.get<IdentName>();
  if (!env_prop || env_prop->sym.view() != "env") return;
  auto it = env_.find(std::string(name));
  if (it == env_.end()) return;
  n = Expr(make_box<Str>(arena_, dummy_span, Atom(arena_.copy(it->second)), std::optional<Atom>{}));
}

// Calling the member hook directly skips `visit_mut_expr`, the only place that replaces; otherwise
// `process.env.X++` would become an update of a string literal. Parts inside the target are still
// read, so the key in `process.env[process.env.K]++` is inlined.
void EnvInliner::visit_target(Expr& n) {
  Expr* inner = &n;
  while (ParenExpr* paren = inner->get<ParenExpr>()) inner = &paren->expr;
  if (MemberExpr* member = inner->get<MemberExpr>())
    visit_mut_member_expr(*member);
  else
    visit_mut_expr(*inner);
}

void EnvInliner::visit_mut_update_expr(UpdateExpr& n) { visit_target(n.arg); }

void EnvInliner::visit_mut_assign_target(AssignTarget& n) {
  if (ParenExpr* paren = n.get<ParenExpr>())
    visit_target(paren->expr);
  else
    VisitMut::visit_mut_assign_target(n);
}

void EnvInliner::visit_mut_pat(Pat& n) {
  if (Expr* e = n.sub<Expr>())
    visit_target(*e);
  else
    VisitMut::visit_mut_pat(n);
}

// ---- import.meta

void ImportMetaRewriter::visit_mut_expr(Expr& n) {
  VisitMut::visit_mut_expr(n);
  const MetaPropExpr* meta = n.get<MetaPropExpr>();
  // `new.target` is a meta property too and is left alone. In `import.meta.url` only the inner
  // object is replaced, giving `globalThis.__ExpoImportMetaRegistry.url`.
  if (!meta || meta->kind != MetaPropKind::ImportMeta) return;
  Expr object(make_box<Ident>(arena_, dummy_span, Atom("globalThis"), SyntaxContext::empty(), false));
  MemberProp prop(make_box<IdentName>(arena_, dummy_span, Atom("__ExpoImportMetaRegistry")));
  n = Expr(make_box<MemberExpr>(arena_, dummy_span, std::move(object), std::move(prop)));
}

// ---- factory parameters

namespace {

bool is_factory_param(std::string_view name) {
  return std::find(std::begin(FACTORY_PARAM_NAMES), std::end(FACTORY_PARAM_NAMES), name) !=
         std::end(FACTORY_PARAM_NAMES);
}

void add_ident(const Ident& id, std::vector<TopLevelBinding>& out) {
  out.push_back(TopLevelBinding{id.sym.view(), id.ctxt});
}

}  // namespace

void collect_pattern_bindings(const Pat& pat, std::vector<TopLevelBinding>& out) {
  // Most declarations bind a plain name.
  if (const BindingIdent* b = pat.get<BindingIdent>()) return add_ident(b->id, out);
  // Patterns nest as deep as the source does: walk them with an explicit stack whose entries
  // are patterns still to open or shorthand names already reached, in source order.
  struct Work {
    const Pat* pat = nullptr;
    const Ident* ident = nullptr;
  };
  std::vector<Work> stack{Work{&pat, nullptr}};
  std::vector<Work> children;
  while (!stack.empty()) {
    const Work w = stack.back();
    stack.pop_back();
    if (w.ident) {
      add_ident(*w.ident, out);
      continue;
    }
    const Pat* p = w.pat;
    children.clear();
    if (const BindingIdent* b = p->get<BindingIdent>()) {
      add_ident(b->id, out);
    } else if (const ArrayPat* a = p->get<ArrayPat>()) {
      for (const auto& elem : a->elems)
        if (elem) children.push_back(Work{&*elem, nullptr});
    } else if (const RestPat* r = p->get<RestPat>()) {
      children.push_back(Work{&r->arg, nullptr});
    } else if (const AssignPat* ap = p->get<AssignPat>()) {
      children.push_back(Work{&ap->left, nullptr});
    } else if (const ObjectPat* o = p->get<ObjectPat>()) {
      for (const auto& prop : o->props) {
        if (const KeyValuePatProp* kv = prop.get<KeyValuePatProp>())
          children.push_back(Work{&kv->value, nullptr});
        else if (const AssignPatProp* sh = prop.get<AssignPatProp>())
          children.push_back(Work{nullptr, &sh->key.id});
        else if (const RestPat* rest = prop.get<RestPat>())
          children.push_back(Work{&rest->arg, nullptr});
      }
    }
    // Pushed in reverse so that the first child is popped first: `{a, b: [c, ...d]}` yields a, c,
    // d.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

void collect_top_level_bindings(const Stmt& stmt, std::vector<TopLevelBinding>& out) {
  const Decl* decl = stmt.sub<Decl>();
  if (!decl) return;
  if (const ClassDecl* c = decl->get<ClassDecl>())
    add_ident(c->ident, out);
  else if (const FnDecl* f = decl->get<FnDecl>())
    add_ident(f->ident, out);
  else if (const VarDecl* v = decl->get<VarDecl>())
    for (const auto& d : v->decls) collect_pattern_bindings(d.name, out);
}

FactoryParamRenamer plan_factory_param_renames(const std::vector<TopLevelBinding>& bindings, SyntaxContext unresolved,
                                               Arena& arena) {
  FactoryParamRenamer renamer(arena);
  // Most modules bind no factory parameter name at the top level: no name set for them.
  if (std::none_of(bindings.begin(), bindings.end(),
                   [&](const TopLevelBinding& b) { return b.context != unresolved && is_factory_param(b.name); }))
    return renamer;
  std::unordered_set<std::string> used_names;
  for (const auto& b : bindings) used_names.emplace(b.name);
  for (const auto& b : bindings) {
    if (b.context == unresolved || !is_factory_param(b.name)) continue;
    // `module` becomes `_module`, or `__module` when another listed binding already has that name.
    std::string candidate = "_" + std::string(b.name);
    while (used_names.contains(candidate) || is_factory_param(candidate)) candidate.insert(0, 1, '_');
    // Reserving the name keeps two clashing bindings with different contexts apart. The same name
    // and context listed twice is planned twice; the last candidate stays in the map, and as
    // references are looked up there, they still agree.
    used_names.insert(candidate);
    renamer.renames[FactoryParamRenamer::Key{std::string(b.name), b.context.id}] = std::move(candidate);
  }
  return renamer;
}

const std::string* FactoryParamRenamer::lookup(const Ident& id) const {
  // The context is part of the key, so an inner `module` that shadows the top-level one under
  // another context is not renamed.
  auto it = renames.find(Key{std::string(id.sym.view()), id.ctxt.id});
  return it == renames.end() ? nullptr : &it->second;
}

void FactoryParamRenamer::visit_mut_ident(Ident& n) {
  if (const std::string* to = lookup(n)) n.sym = Atom(arena_->copy(*to));
}

void FactoryParamRenamer::visit_mut_prop(Prop& n) {
  if (Ident* shorthand = n.get<Ident>()) {
    if (const std::string* to = lookup(*shorthand)) {
      // The property name must survive the renaming: `{module}` becomes `{module: _module}`. The
      // new value already has its new name, so the default walk is skipped.
      PropName key(make_box<IdentName>(*arena_, shorthand->span, shorthand->sym));
      Expr value(
          make_box<Ident>(*arena_, shorthand->span, Atom(arena_->copy(*to)), shorthand->ctxt, shorthand->optional));
      n = Prop(make_box<KeyValueProp>(*arena_, std::move(key), std::move(value)));
      return;
    }
  }
  VisitMut::visit_mut_prop(n);
}

void FactoryParamRenamer::visit_mut_object_pat_prop(ObjectPatProp& n) {
  if (AssignPatProp* shorthand = n.get<AssignPatProp>()) {
    if (const std::string* to = lookup(shorthand->key.id)) {
      const Ident& id = shorthand->key.id;
      PropName key(make_box<IdentName>(*arena_, id.span, id.sym));
      BindingIdent binding = shorthand->key;
      binding.id.sym = Atom(arena_->copy(*to));
      Pat value(make_box<BindingIdent>(*arena_, std::move(binding)));
      if (shorthand->value) {
        // The return below bypasses the default walk, so the default value is visited by hand, and
        // before it is moved away. With both names planned, `{exports = module}` becomes
        // `{exports: _exports = _module}`.
        visit_mut_expr(*shorthand->value);
        value = Pat(make_box<AssignPat>(*arena_, shorthand->span, std::move(value), std::move(*shorthand->value)));
      }
      // `id` refers into the node replaced here, so its name and span have to be read earlier.
      n = ObjectPatProp(make_box<KeyValuePatProp>(*arena_, std::move(key), std::move(value)));
      return;
    }
  }
  VisitMut::visit_mut_object_pat_prop(n);
}

// ---- Flow class fields

void FlowTypeOnlyClassFieldStripper::visit_mut_class(Class& n) {
  VisitMut::visit_mut_class(n);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n.body.size(); ++i) {
    const ClassProp* prop = n.body[i].get<ClassProp>();
    // `x: number;` goes, while `x;`, `x: number = 1` and `declare x: number` stay. Stripped of its
    // type alone, the first would be a bare field, which sets the property to undefined on
    // construction.
    const bool type_only = prop && !prop->value && prop->type_ann && !prop->declare;
    if (type_only) continue;
    // Kept members slide down over the removed ones in their old order; the leftover tail is cut
    // off after the loop.
    if (kept != i) n.body[kept] = std::move(n.body[i]);
    ++kept;
  }
  n.body.truncate(kept);
}

}  // namespace solvane_graph::transform
