/*
 * Walks a module or script and replaces its worklet functions with factory expressions built by
 * factory.h. A function qualifies by its directive, or by being passed to a listed API or to a
 * gesture callback. Children are converted before the node around them, so an outer worklet is
 * copied with its inner ones already replaced. The visitor keeps the first failure, which ends the
 * run, and remembers the declarations that took the place of function declarations. When a body is
 * done, those are moved to its start.
 */
#include "solvane/graph/worklet/worklet.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_set>

#include "solvane/graph/worklet/factory.h"

namespace solvane_graph::worklet {

namespace {

using namespace ecma;

// Positions count from 0. The list does not own its numbers; they live as long as the static table
// they are written in.
struct AutoApi {
  std::string_view name;
  std::initializer_list<std::uint32_t> positions;
  bool object_literal;  // an object literal of handlers is accepted at the positions
};

// The auto-workletizing APIs and the argument positions whose callbacks become worklets.
const AutoApi auto_apis[] = {
    {"runOnUI", {0}, false},
    {"runOnUISync", {0}, false},
    {"runOnUIAsync", {0}, false},
    {"scheduleOnUI", {0}, false},
    {"executeOnUIRuntimeSync", {0}, false},
    {"runOnRuntime", {1}, false},
    {"runOnRuntimeSync", {1}, false},
    {"runOnRuntimeAsync", {1}, false},
    {"runOnRuntimeSyncWithId", {1}, false},
    {"scheduleOnRuntime", {1}, false},
    {"scheduleOnRuntimeWithId", {1}, false},
    {"withDecay", {1}, false},
    {"withTiming", {2}, false},
    {"withSpring", {2}, false},
    {"withRepeat", {3}, false},
    {"useAnimatedStyle", {0}, false},
    {"useAnimatedProps", {0}, false},
    {"useDerivedValue", {0}, false},
    {"useFrameCallback", {0}, false},
    {"useAnimatedReaction", {0, 1}, false},
    {"createAnimatedPropAdapter", {0}, false},
    {"useAnimatedScrollHandler", {0}, true},
    {"useTapGesture", {0}, true},
    {"usePanGesture", {0}, true},
    {"usePinchGesture", {0}, true},
    {"useRotationGesture", {0}, true},
    {"useFlingGesture", {0}, true},
    {"useLongPressGesture", {0}, true},
    {"useHoverGesture", {0}, true},
    {"useNativeGesture", {0}, true},
    {"useManualGesture", {0}, true},
};

// Method names whose first argument becomes a worklet, provided the call sits on a chain that
// starts at Gesture.
constexpr std::string_view gesture_callbacks[] = {
    "onBegin",    "onStart",       "onEnd",         "onUpdate",    "onChange",
    "onFinalize", "onTouchesDown", "onTouchesMove", "onTouchesUp", "onTouchesCancelled",
};

const AutoApi* find_auto_api(std::string_view name) {
  for (const AutoApi& api : auto_apis)
    if (api.name == name) return &api;
  return nullptr;
}

bool is_gesture_callback(std::string_view name) {
  return std::find(std::begin(gesture_callbacks), std::end(gesture_callbacks), name) != std::end(gesture_callbacks);
}

// `Gesture.Pan()` followed by any number of configuration calls.
bool is_gesture_chain(const Expr& object) {
  // Walks from the outermost call inwards. For Gesture.Pan().enabled(true) the first round sees
  // enabled on another call and moves on, and the second sees Pan on Gesture and succeeds. A chain
  // that starts anywhere else runs out of calls and gives false.
  const CallExpr* call = object.get<CallExpr>();
  while (call != nullptr) {
    const Expr* callee = call->callee.sub<Expr>();
    const MemberExpr* member = callee ? callee->get<MemberExpr>() : nullptr;
    if (member == nullptr) return false;
    if (auto* root = member->obj.get<Ident>(); root && root->sym.view() == "Gesture")
      if (auto* prop = member->prop.get<IdentName>(); prop && is_gesture_builder(prop->sym.view())) return true;
    call = member->obj.get<CallExpr>();
  }
  return false;
}

// One instance serves the whole program, as the hoisted set and the error are shared by all its
// bodies. Each visit handles the children first and then tests error, so nothing more is converted
// after a failure, although the walk still finishes the current item.
class WorkletVisitor final : public VisitMut {
 public:
  explicit WorkletVisitor(Workletizer& state) : state_(state) {}

  std::optional<WorkletError> error;

  // Set when a default-exported function declaration became `const name = factory;`: the
  // module's default export must follow it as `export default name;`.
  std::optional<Ident> default_export;

  void visit_mut_module_item(ModuleItem& n) override {
    VisitMut::visit_mut_module_item(n);
    if (error) return;
    auto* decl = n.sub<ModuleDecl>();
    if (decl == nullptr) return;
    // The exported function is held as a declaration, not as a statement, so it is converted here
    // and keeps its export.
    if (auto* exported = decl->get<ExportDecl>()) {
      if (auto replaced = convert_declaration(exported->decl)) exported->decl = *replaced;
      return;
    }
    auto* default_decl = decl->get<ExportDefaultDecl>();
    auto* fe = default_decl ? default_decl->decl.get<FnExpr>() : nullptr;
    if (fe == nullptr) return;
    std::optional<std::string_view> name;
    if (fe->ident) name = fe->ident->sym.view();
    auto parts = function_parts(state_, *fe->function, name);
    if (!parts) return;
    // Only a named function becomes a hoisted const and needs the lazy closure. An anonymous one
    // stays where it is and reads its captured names in place.
    auto factory = build_factory(state_, std::move(*parts), name, name.has_value());
    if (!factory) {
      error = std::move(factory.error());
      return;
    }
    Arena& arena = *state_.arena;
    if (!name) {
      n = ModuleItem(ModuleDecl(make_box<ExportDefaultExpr>(arena, default_decl->span, *factory)));
      return;
    }
    // Two items are needed, but only one can be stored in n. The const goes here, and workletize
    // adds the export after it from default_export.
    Stmt declaration = const_declaration(arena, *name, *factory);
    note_hoisted(*declaration.sub<Decl>());
    n = ModuleItem(declaration);
    default_export = Ident{dummy_span, Atom(arena.copy(*name)), SyntaxContext::empty(), false};
  }

  void visit_mut_stmt(Stmt& n) override {
    VisitMut::visit_mut_stmt(n);
    if (error) return;
    if (auto* decl = n.sub<Decl>())
      if (auto replaced = convert_declaration(*decl)) n = Stmt(*replaced);
  }

  void visit_mut_block_stmt(BlockStmt& n) override {
    VisitMut::visit_mut_block_stmt(n);
    // Runs when the block is left, so an enclosing worklet copies its body with the declarations
    // already in their final order.
    hoist(n.stmts, hoist_start(n.stmts));
  }

  // Moves the declarations that replaced worklet function declarations to `from`, the start
  // of their body past its directives (and a module's leading imports), in their order: the
  // functions were hoisted, and their uses may come before them.
  template <class Item>
  void hoist(Vec<Item>& body, std::size_t from) {
    if (hoisted_.empty() || from >= body.size()) return;
    // Both groups keep their order: use, const f, x, const g becomes const f, const g, use, x. The
    // set covers the whole program, but only direct items of this body can move.
    std::stable_partition(body.begin() + from, body.end(), [&](const Item& item) { return is_hoisted(item); });
  }

  template <class Item>
  static std::size_t hoist_start(const Vec<Item>& body) {
    // The index of the first item behind the leading string statements and, in a module, the
    // imports that follow them: one directive, two imports and a call give 3.
    std::size_t at = 0;
    while (at < body.size()) {
      const Stmt* st = stmt_of(body[at]);
      auto* es = st ? st->get<ExprStmt>() : nullptr;
      if (es == nullptr || !es->expr.is<Str>()) break;
      ++at;
    }
    if constexpr (std::is_same_v<Item, ModuleItem>)
      while (at < body.size() && body[at].template sub<ModuleDecl>() &&
             body[at].template sub<ModuleDecl>()->template is<ImportDecl>())
        ++at;
    return at;
  }

  void visit_mut_expr(Expr& n) override {
    VisitMut::visit_mut_expr(n);
    if (error) return;
    // A call is changed in its arguments and itself stays. The function branches replace n as a
    // whole and, being evaluated in place, use the eager closure.
    if (auto* call = n.get<CallExpr>()) {
      convert_call(*call);
    } else if (auto* fe = n.get<FnExpr>()) {
      std::optional<std::string_view> name;
      if (fe->ident) name = fe->ident->sym.view();
      if (auto parts = function_parts(state_, *fe->function, name)) replace(n, std::move(*parts), name);
    } else if (auto* arrow = n.get<ArrowExpr>()) {
      if (auto parts = arrow_parts(state_, *arrow)) replace(n, std::move(*parts), std::nullopt);
    } else if (auto* object = n.get<ObjectLit>()) {
      convert_directive_methods(*object);
    }
  }

 private:
  // On failure the target keeps its value and error is set, so a caller that passes a fresh Expr
  // must test error before using it.
  void replace(Expr& target, WorkletParts parts, std::optional<std::string_view> name) {
    if (error) return;
    auto factory = build_factory(state_, std::move(parts), name);
    if (!factory) {
      error = std::move(factory.error());
      return;
    }
    target = *factory;
  }

  // A function declaration with the directive, as `const name = factory;`, to be hoisted with
  // a closure read when the runtime asks for it.
  std::optional<Decl> convert_declaration(Decl& decl) {
    auto* fn = decl.get<FnDecl>();
    if (fn == nullptr) return std::nullopt;
    std::string_view name = fn->ident.sym.view();
    auto parts = function_parts(state_, *fn->function, name);
    if (!parts) return std::nullopt;
    // The last argument asks for getters, since this declaration will run ahead of the names it
    // may capture.
    auto factory = build_factory(state_, std::move(*parts), name, true);
    if (!factory) {
      error = std::move(factory.error());
      return std::nullopt;
    }
    Stmt replaced = const_declaration(*state_.arena, name, *factory);
    note_hoisted(*replaced.sub<Decl>());
    return *replaced.sub<Decl>();
  }

  // Declarations are known by the address of their node. One that is cloned after this call would
  // no longer be recognised and would stay in place.
  void note_hoisted(const Decl& decl) { hoisted_.insert(&*decl.get<VarDecl>()); }
  static const Stmt* stmt_of(const Stmt& s) { return &s; }
  static const Stmt* stmt_of(const ModuleItem& m) { return m.sub<Stmt>(); }
  bool is_hoisted(const Decl& d) const {
    auto* var = d.get<VarDecl>();
    return var && hoisted_.contains(&*var);
  }
  bool is_hoisted(const Stmt& s) const {
    auto* d = s.sub<Decl>();
    return d && is_hoisted(*d);
  }
  bool is_hoisted(const ModuleItem& m) const {
    // An item that is not a statement is a module declaration, so the next access needs no null
    // test. An exported const moves together with its export.
    if (auto* s = m.sub<Stmt>()) return is_hoisted(*s);
    auto* exported = m.sub<ModuleDecl>()->get<ExportDecl>();
    return exported && is_hoisted(exported->decl);
  }

  std::unordered_set<const VarDecl*> hoisted_;

  void convert_call(CallExpr& call) {
    const Expr* callee = call.callee.sub<Expr>();
    if (callee == nullptr) return;
    // The listed APIs are recognised as plain identifiers by name alone, without looking at where
    // the name comes from. A member call is tried as a gesture callback instead.
    if (auto* id = callee->get<Ident>()) {
      const AutoApi* api = find_auto_api(id->sym.view());
      if (api == nullptr) return;
      for (std::uint32_t pos : api->positions) convert_argument(call, pos, api->object_literal);
    } else if (auto* member = callee->get<MemberExpr>()) {
      auto* prop = member->prop.get<IdentName>();
      if (prop && is_gesture_callback(prop->sym.view()) && is_gesture_chain(member->obj))
        convert_argument(call, 0, false);
    }
  }

  void convert_argument(CallExpr& call, std::uint32_t pos, bool object_literal) {
    // A missing argument is normal: withTiming called with two arguments has nothing at position
    // 2. A spread has no single callback to convert.
    if (error || pos >= call.args.size() || call.args[pos].spread) return;
    Expr& arg = call.args[pos].expr;
    // A callback that carried the directive is already a factory call by now, so it gives no parts
    // and is not converted twice.
    if (auto parts = callback_parts(state_, arg)) {
      replace(arg, std::move(*parts), std::nullopt);
      return;
    }
    auto* object = arg.get<ObjectLit>();
    if (!object_literal || object == nullptr) return;
    for (PropOrSpread& item : object->props) {
      if (error) return;
      Prop* prop = item.sub<Prop>();
      // Spread entries have no handler of their own and are passed over, as are properties whose
      // value is not a function.
      if (prop == nullptr) continue;
      if (auto* kv = prop->get<KeyValueProp>()) {
        if (auto parts = callback_parts(state_, kv->value)) replace(kv->value, std::move(*parts), std::nullopt);
      } else if (auto* method = prop->get<MethodProp>()) {
        // A method is not an expression, so its function is wrapped in one for callback_parts to
        // copy. The wrapper is temporary and lives in the scratch arena; the property that
        // replaces the method goes to the module's arena.
        Expr fn(make_box<FnExpr>(*state_.scratch, std::optional<Ident>(), method->function));
        auto parts = callback_parts(state_, fn);
        if (!parts) continue;
        Expr value;
        replace(value, std::move(*parts), std::nullopt);
        if (!error) *prop = Prop(make_box<KeyValueProp>(*state_.arena, method->key, value));
      }
    }
  }

  // Object-literal methods that carry the directive; named by a plain identifier key.
  void convert_directive_methods(ObjectLit& object) {
    for (PropOrSpread& item : object.props) {
      if (error) return;
      Prop* prop = item.sub<Prop>();
      auto* method = prop ? prop->get<MethodProp>() : nullptr;
      if (method == nullptr) continue;
      std::optional<std::string_view> name;
      // A string or computed key gives no name, and the generated function is then called worklet
      // plus its counter.
      if (auto* key = method->key.get<IdentName>()) name = key->sym.view();
      auto parts = function_parts(state_, *method->function, name);
      if (!parts) continue;
      Expr value;
      replace(value, std::move(*parts), name);
      // The method becomes a plain property under the same key: onScroll() { ... } turns into
      // onScroll: factory.
      if (!error) *prop = Prop(make_box<KeyValueProp>(*state_.arena, method->key, value));
    }
  }

  Workletizer& state_;
};

}  // namespace

std::expected<void, WorkletError> workletize(Program& program, Arena& arena, const WorkletizeOptions& options) {
  // Holds the copied parts and goes away on return, so whatever ends up in the program has to be
  // allocated in the caller's arena. On failure the items already converted stay converted.
  Arena scratch;
  Workletizer state;
  state.location = std::string(options.filename);
  state.plugin_version = std::string(options.plugin_version);
  state.typescript = options.typescript;
  state.jsx = options.jsx;
  state.flow = options.flow;
  state.jsx_pragmas = options.jsx_pragmas;
  state.arena = &arena;
  state.scratch = &scratch;
  WorkletVisitor visitor(state);
  if (auto* m = program.get<Module>()) {
    // An index is used because the body can grow inside the loop.
    for (std::size_t i = 0; i < m->body.size(); ++i) {
      visitor.visit_mut_module_item(m->body[i]);
      if (visitor.error) return std::unexpected(std::move(*visitor.error));
      if (visitor.default_export) {
        Expr local(make_box<Ident>(arena, *visitor.default_export));
        // Raising i first puts the export right after its declaration and makes the loop step over
        // it: for item 2 it lands at 3 and the walk goes on at 4.
        m->body.insert(arena, ++i, ModuleItem(ModuleDecl(make_box<ExportDefaultExpr>(arena, dummy_span, local))));
        visitor.default_export.reset();
      }
    }
    // The top level is not a block statement, so visit_mut_block_stmt does not hoist it. This
    // waits for the last item, because a move during the loop would shift items not yet visited.
    visitor.hoist(m->body, WorkletVisitor::hoist_start(m->body));
  } else if (auto* s = program.get<Script>()) {
    for (Stmt& stmt : s->body) {
      visitor.visit_mut_stmt(stmt);
      if (visitor.error) return std::unexpected(std::move(*visitor.error));
    }
    visitor.hoist(s->body, WorkletVisitor::hoist_start(s->body));
  }
  return {};
}

}  // namespace solvane_graph::worklet
