// Assignment and destructuring: stores to identifiers, members and patterns, object keys,
// and the left side of for-in and for-of.
#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "zoruz_compiler/ast/json.h"
#include "zoruz_compiler/lowering/lowerer.h"

namespace zoruz_compiler_lowering::build_hir::detail {

namespace {

// The name of the type node inside an identifier's annotation (`x: Foo` gives "TSTypeReference").
std::optional<std::string> type_annotation_name(const ast::Opt<ast::Json>& annotation) {
  // The annotation is a wrapper object, so the name sits one level down: `{typeAnnotation: {type:
  // "TSStringKeyword"}}` gives "TSStringKeyword". A missing key or a value of the wrong JSON type
  // gives nullopt, and the store then carries no type name.
  if (!annotation || !annotation->get().is_object()) return std::nullopt;
  const auto* inner = annotation->get().as_object().if_contains("typeAnnotation");
  if (inner == nullptr || !inner->is_object()) return std::nullopt;
  const auto* type = inner->as_object().if_contains("type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  return std::string(type->as_string());
}

// `lower_assignment` asks this before it falls through to `lower_destructure`, which takes a
// target that is no array pattern to be an object pattern. A cast that got that far would make
// `std::get` throw, so a new wrapper in `PatternLike` belongs in this list too.
bool is_cast_pattern(const ast::PatternLike& p) {
  return std::holds_alternative<ast::TSAsExpression>(p) || std::holds_alternative<ast::TSSatisfiesExpression>(p) ||
         std::holds_alternative<ast::TSNonNullExpression>(p) || std::holds_alternative<ast::TSTypeAssertion>(p) ||
         std::holds_alternative<ast::TypeCastExpression>(p);
}

// Where a store goes: a local identifier, a global by name, or nowhere (a diagnostic was recorded).
struct TargetGlobal {
  std::string name;
};
// The diagnostic is already recorded when this is returned, so a caller emits no store and goes
// on: an array pattern puts a hole in its place, an object pattern leaves the property out.
struct TargetNone {};
using AssignmentTarget = std::variant<Place, TargetGlobal, TargetNone>;

// Turns a name into a target without emitting an instruction. With `Reassign` an unresolved name
// is a global; with the other kinds the name must have a binding in the function, and a missing
// one is an invariant failure. An error result stops the lowering, while `TargetNone` lets it go
// on.
CompilerResult<AssignmentTarget> lower_assignment_identifier(HirBuilder& b, Loc loc, Loc identifier_loc,
                                                             InstructionKind kind, const std::string& name,
                                                             std::optional<std::uint32_t> reference_key) {
  auto resolved = b.resolve_identifier(name, identifier_loc, reference_key);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  std::optional<LocalBinding> local;
  if (const auto* l = std::get_if<LocalBinding>(&*resolved)) local = *l;
  if (!local && kind != InstructionKind::Reassign) {
    // A declaration in a nested block of the function finds its own binding by name.
    if (auto found = b.scope_info.find_binding_id_in_descendants(name, b.function_scope())) {
      auto r = b.resolve_binding_with_loc(name, found->id, identifier_loc);
      if (!r) return std::unexpected(std::move(r.error()));
      local = LocalBinding{*r, found->data->kind};
    }
  }
  if (!local) {
    if (kind == InstructionKind::Reassign) return AssignmentTarget(TargetGlobal{name});
    return fail_invariant(b, "Could not find binding for declaration", loc);
  }
  // `lower_block` resolves a hoisted binding with no location, so the declaration writes the
  // position of the declared name into the identifier record. A reassignment must leave it alone,
  // or the record would point at a later store.
  if (kind != InstructionKind::Reassign && identifier_loc) {
    if (auto rec = b.env.identifiers.get(local->identifier)) (*rec)->loc = identifier_loc;
  }
  // For `const c = 1; c = 2` the error is recorded and the store is dropped. Declarations skip
  // this test, because their own first store is legal.
  if (kind == InstructionKind::Reassign && local->binding_kind == BindingKind::Const) {
    if (auto r = record(b, ErrorCategory::Syntax, "Cannot reassign a `const` variable", loc,
                        fmt::format("`{}` is declared as const", name));
        !r)
      return std::unexpected(std::move(r.error()));
    return AssignmentTarget(TargetNone{});
  }
  return AssignmentTarget(place_of(local->identifier, loc));
}

}  // namespace

// Dispatches on the shape of the target and returns the place of the emitted instruction, or an
// empty optional when a diagnostic was recorded and nothing was stored. `value` is already
// evaluated. Rest and default patterns unwrap themselves and call this again; arrays and objects
// go to `lower_destructure`, which calls back for its nested parts.
CompilerResult<std::optional<Place>> Lowerer::lower_assignment(Loc loc, InstructionKind kind,
                                                               const ast::PatternLike& target, Place value,
                                                               AssignmentKind assignment_kind) {
  using Stored = std::optional<Place>;
  // Patterns can nest deeply and each level recurses through this function, so the guard turns too
  // deep a pattern into an error before the stack runs out.
  Depth guard(depth);
  if (!guard) return too_deep(b, loc);
  if (const auto* id = std::get_if<ast::Identifier>(&target)) {
    auto resolved = lower_assignment_identifier(b, loc, convert_loc(id->base.loc), kind, id->name, id->base.node_id);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (std::holds_alternative<TargetNone>(*resolved)) return Stored();
    if (const auto* global = std::get_if<TargetGlobal>(&*resolved)) {
      return lower_value_to_temporary(b, v::StoreGlobal{global->name, value, loc});
    }
    const Place place = std::get<Place>(*resolved);
    // The choice is made per reference node: context variables are written with `StoreContext`,
    // others with `StoreLocal`, which also carries the name of the type annotation.
    if (!b.is_context_identifier(id->base.node_id)) {
      return lower_value_to_temporary(
          b, v::StoreLocal{hir::LValue{place, kind}, value, type_annotation_name(id->rare->type_annotation), loc});
    }
    if (kind == InstructionKind::Const) {
      const auto* data = b.reference_data(id->base.node_id);
      // Hoisting in `lower_block` makes a `const` a context variable before its declaration is
      // lowered, so for such a binding this store is the expected first one. Another context
      // `const` gets an error, yet the `StoreContext` below is still emitted.
      if (data == nullptr || !b.env.is_hoisted_identifier(data->id)) {
        if (auto r = record(b, ErrorCategory::Syntax, "Expected `const` declaration not to be reassigned", loc); !r)
          return std::unexpected(std::move(r.error()));
      }
    } else if (kind == InstructionKind::Catch) {
      if (auto r = record(b, ErrorCategory::Syntax, "Unexpected context variable kind", loc); !r)
        return std::unexpected(std::move(r.error()));
      return lower_value_to_temporary(
          b, v::UnsupportedNode{"Identifier", to_value(ast::json::write_pattern_like(target)), loc});
    }
    return lower_value_to_temporary(b, v::StoreContext{hir::LValue{place, kind}, value, loc});
  }
  if (const auto* member = std::get_if<ast::MemberExpression>(&target)) {
    // Declarations and catch clauses bind names, so a member target is accepted just for a
    // reassignment such as `a.b = v` or `for (a.b of xs)`.
    if (kind != InstructionKind::Reassign) {
      return fail_invariant(b, "MemberExpression may only appear in an assignment expression", loc);
    }
    // The object is evaluated before a computed key, which keeps the left-to-right order of
    // `f()[g()] = v`.
    auto object = lower_expression_to_temporary(*member->object);
    if (!object) return std::unexpected(std::move(object.error()));
    const ast::Expression& property = *member->property;
    auto unsupported = [&](std::string reason) -> CompilerResult<Stored> {
      if (auto r = record(b, ErrorCategory::Todo, std::move(reason), expression_loc(property)); !r)
        return std::unexpected(std::move(r.error()));
      return lower_value_to_temporary(
          b, v::UnsupportedNode{"MemberExpression", to_value(ast::json::write_pattern_like(target)), loc});
    };
    // Tested before `computed`, so `a[0] = v` becomes a `PropertyStore` with the literal 0 and
    // needs no temporary for the key. A string key such as `a["x"]` gets no such treatment and
    // ends as a `ComputedStore`.
    if (const auto* num = std::get_if<ast::NumericLiteral>(&property)) {
      return lower_value_to_temporary(
          b, v::PropertyStore{*object, hir::PropertyLiteral{num->precise_value()}, value, loc});
    }
    if (!member->computed) {
      if (const auto* name = std::get_if<ast::Identifier>(&property)) {
        return lower_value_to_temporary(b, v::PropertyStore{*object, hir::PropertyLiteral{name->name}, value, loc});
      }
      return unsupported(fmt::format("(BuildHIR::lowerAssignment) Handle {} properties in MemberExpression",
                                     expression_type_name(property)));
    }
    if (std::holds_alternative<ast::NodeBox<ast::PrivateName>>(property)) {
      return unsupported("(BuildHIR::lowerAssignment) Expected private name to appear as a non-computed property");
    }
    auto key = lower_expression_to_temporary(property);
    if (!key) return std::unexpected(std::move(key.error()));
    return lower_value_to_temporary(b, v::ComputedStore{*object, *key, value, loc});
  }
  if (is_cast_pattern(target)) {
    // Storing through a cast would silently drop the store.
    if (auto r = record(b, ErrorCategory::Todo, "(BuildHIR::lowerAssignment) Handle type-cast assignment targets", loc);
        !r)
      return std::unexpected(std::move(r.error()));
    // The empty result tells the caller that no store took place; `assign_loop_left` then falls
    // back to the incoming value.
    return Stored();
  }
  if (const auto* rest = std::get_if<ast::RestElement>(&target)) {
    return lower_assignment(loc, kind, *rest->argument, value, assignment_kind);
  }
  // A default becomes a ternary over one temporary: for `a = 1`, `temp` gets the default if `value
  // === undefined` and `value` otherwise, and is then assigned to `a`. With value 5 the alternate
  // runs and `a` gets 5; with undefined the consequent runs and `a` gets 1.
  if (const auto* pattern = std::get_if<ast::AssignmentPattern>(&target)) {
    const Loc pattern_at = convert_loc(pattern->base.loc);
    const Place temp = place_of(b.make_temporary(pattern_at), pattern_at);
    const WipBlock test_block = b.reserve(BlockKind::Value);
    // The continuation takes the kind of the block being built, so the code after the default goes
    // on in the same kind of block as before it.
    const WipBlock continuation = b.reserve(b.current_kind());
    auto consequent = b.enter(BlockKind::Value, [&]() -> CompilerResult<Terminal> {
      // Lowered inside the consequent block, so the default's instructions run just when the value
      // is undefined.
      auto default_value = lower_reorderable_expression(*pattern->right);
      if (!default_value) return std::unexpected(std::move(default_value.error()));
      lower_value_to_temporary(
          b, v::StoreLocal{hir::LValue{temp, InstructionKind::Const}, *default_value, std::nullopt, pattern_at});
      return t::Goto{continuation.id, hir::GotoVariant::Break, {}, pattern_at};
    });
    auto alternate = b.enter(BlockKind::Value, [&]() -> CompilerResult<Terminal> {
      lower_value_to_temporary(
          b, v::StoreLocal{hir::LValue{temp, InstructionKind::Const}, value, std::nullopt, pattern_at});
      return t::Goto{continuation.id, hir::GotoVariant::Break, {}, pattern_at};
    });
    // Ends the current block and makes `test_block` current, so the two instructions that follow
    // land in the test block. Moved above this line, they would end up in the block before the
    // ternary.
    b.terminate_with_continuation(t::Ternary{test_block.id, continuation.id, {}, pattern_at}, test_block);
    const Place undefined = lower_value_to_temporary(b, v::Primitive{hir::UndefinedValue{}, pattern_at});
    // Strict equality matters: `null` is not `undefined`, so a null value is kept and does not
    // take the default.
    const Place test = lower_value_to_temporary(
        b, v::BinaryExpression{hir::BinaryOperator::StrictEqual, value, undefined, pattern_at});
    if (!consequent) return std::unexpected(std::move(consequent.error()));
    if (!alternate) return std::unexpected(std::move(alternate.error()));
    b.terminate_with_continuation(t::Branch{test, *consequent, *alternate, continuation.id, {}, pattern_at},
                                  continuation);
    // The left side may itself be a pattern, as in `{b} = {}`, so it is lowered as a target of its
    // own with the temporary as its value.
    return lower_assignment(pattern_at, kind, *pattern->left, temp, assignment_kind);
  }
  return lower_destructure(loc, kind, target, value, assignment_kind);
}

// One level of an array or object pattern into a `Destructure`; nested levels through promoted
// temporaries, assigned after it.
CompilerResult<std::optional<Place>> Lowerer::lower_destructure(Loc loc, InstructionKind kind,
                                                                const ast::PatternLike& target, Place value,
                                                                AssignmentKind assignment_kind) {
  struct FollowUp {
    Place temporary;
    const ast::PatternLike* pattern;
  };
  // Filled in source order while the pattern is built. For `const [a, {b}] = xs` with `a` a plain
  // local, the pattern is `[a, t0]`, and the one follow-up then destructures `{b}` from `t0`. The
  // entries point into the tree, which must outlive them.
  std::vector<FollowUp> follow_ups;
  auto promoted = [&](Loc at) {
    const IdentifierId id = b.make_temporary(at);
    hir::promote_temporary(b.env, id);
    return place_of(id, at);
  };
  // Only a reassignment can meet a global or mixed targets: then every element goes through a
  // temporary when one is no plain identifier (null here), a context variable (counted for arrays
  // only) or no local.
  auto forced = [&](const std::vector<const ast::Identifier*>& ids, bool context_forces) -> CompilerResult<bool> {
    if (kind != InstructionKind::Reassign) return false;
    for (const ast::Identifier* id : ids) {
      // Holes, rest elements, defaults, members and nested patterns arrive as null. `[a, , b] =
      // xs` is therefore forced by its hole, and `({a, ...r} = o)` by its rest, even when each
      // name is a local.
      if (id == nullptr || (context_forces && b.is_context_identifier(id->base.node_id))) return true;
      auto r = b.resolve_identifier(id->name, convert_loc(id->base.loc), id->base.node_id);
      if (!r) return std::unexpected(std::move(r.error()));
      // A global has no place that a `Destructure` could write to; through a temporary it gets a
      // `StoreGlobal` of its own.
      if (!std::holds_alternative<LocalBinding>(*r)) return true;
    }
    return false;
  };
  // An identifier element is stored by the Destructure itself unless forced through a temporary.
  auto direct = [&](const ast::Identifier& id, bool force) {
    // With `AssignmentKind::Destructure` a context variable also takes the temporary, because the
    // follow-up assignment can then choose `StoreContext` for it.
    return !force && (assignment_kind == AssignmentKind::Assignment || !b.is_context_identifier(id.base.node_id));
  };
  hir::Pattern pattern;
  const Loc pattern_at = pattern_loc(target);
  if (const auto* array = std::get_if<ast::ArrayPattern>(&target)) {
    std::vector<const ast::Identifier*> ids;
    for (const auto& element : array->elements)
      ids.push_back(element ? std::get_if<ast::Identifier>(&**element) : nullptr);
    auto force_result = forced(ids, true);
    if (!force_result) return std::unexpected(std::move(force_result.error()));
    const bool force = *force_result;
    hir::ArrayPattern items;
    items.loc = pattern_at;
    for (const auto& element : array->elements) {
      if (!element) {
        // The hole holds the position: in `[, b]` the name `b` must stay at index 1.
        items.items.emplace_back(hir::Hole{});
        continue;
      }
      const ast::PatternLike& e = **element;
      const auto* rest = std::get_if<ast::RestElement>(&e);
      const ast::Identifier* id = std::get_if<ast::Identifier>(&e);
      if (rest != nullptr) id = std::get_if<ast::Identifier>(&*rest->argument);
      if (id != nullptr && direct(*id, force)) {
        const Loc at = rest != nullptr ? convert_loc(rest->base.loc) : pattern_loc(e);
        auto resolved = lower_assignment_identifier(b, at, convert_loc(id->base.loc), kind, id->name, id->base.node_id);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        if (const auto* place = std::get_if<Place>(&*resolved)) {
          if (rest != nullptr) {
            items.items.emplace_back(hir::SpreadPlace{*place});
          } else {
            items.items.emplace_back(*place);
          }
        } else if (rest == nullptr) {
          // A target without a place still uses up its index. If `c` is const, `[c, d] = xs`
          // becomes a hole and `d`, so `d` still reads index 1. A rest comes last and can just be
          // left out.
          items.items.emplace_back(hir::Hole{});
        }
        continue;
      }
      const Loc at = rest != nullptr ? convert_loc(rest->base.loc) : pattern_loc(e);
      const Place temp = promoted(at);
      if (rest != nullptr) {
        items.items.emplace_back(hir::SpreadPlace{temp});
        follow_ups.push_back({temp, &*rest->argument});
      } else {
        items.items.emplace_back(temp);
        follow_ups.push_back({temp, &e});
      }
    }
    pattern = std::move(items);
  } else {
    const auto& object = std::get<ast::ObjectPattern>(target);
    std::vector<const ast::Identifier*> ids;
    for (const auto& property : object.properties) {
      const auto* prop = std::get_if<ast::ObjectPatternProp>(&property);
      ids.push_back(prop ? std::get_if<ast::Identifier>(&*prop->value) : nullptr);
    }
    // Context variables do not force the whole pattern here; under `AssignmentKind::Destructure`
    // they are sent through a temporary one by one, by `direct` and by the rest branch.
    auto force_result = forced(ids, false);
    if (!force_result) return std::unexpected(std::move(force_result.error()));
    const bool force = *force_result;
    hir::ObjectPattern properties;
    properties.loc = pattern_at;
    auto global_skipped = [&](Loc at) -> Result {
      return record(b, ErrorCategory::Todo, "Expected reassignment of globals to enable forceTemporaries", at);
    };
    for (const auto& property : object.properties) {
      if (const auto* rest = std::get_if<ast::RestElement>(&property)) {
        const Loc at = convert_loc(rest->base.loc);
        const auto* id = std::get_if<ast::Identifier>(&*rest->argument);
        if (id == nullptr) {
          // Indexed by the position of the alternative in `PatternLike`, so it must keep that
          // variant's order and length. An identifier has been handled above, so its entry is not
          // reached.
          static constexpr std::array<std::string_view, 11> names{
              "unknown", "ObjectPattern", "ArrayPattern", "AssignmentPattern", "unknown", "MemberExpression",
              "unknown", "unknown",       "unknown",      "unknown",           "unknown"};
          if (auto r = record(b, ErrorCategory::Todo,
                              fmt::format("(BuildHIR::lowerAssignment) Handle {} rest element in ObjectPattern",
                                          names[rest->argument->index()]),
                              at);
              !r)
            return std::unexpected(std::move(r.error()));
          continue;
        }
        if (force || (assignment_kind == AssignmentKind::Destructure && b.is_context_identifier(id->base.node_id))) {
          const Place temp = promoted(at);
          properties.properties.emplace_back(hir::SpreadPlace{temp});
          follow_ups.push_back({temp, &*rest->argument});
          continue;
        }
        auto resolved = lower_assignment_identifier(b, at, convert_loc(id->base.loc), kind, id->name, id->base.node_id);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        if (const auto* place = std::get_if<Place>(&*resolved)) {
          properties.properties.emplace_back(hir::SpreadPlace{*place});
        } else if (std::holds_alternative<TargetGlobal>(*resolved)) {
          if (auto r = global_skipped(at); !r) return std::unexpected(std::move(r.error()));
        }
        continue;
      }
      const auto& prop = std::get<ast::ObjectPatternProp>(property);
      // A computed key is reported and its property skipped, while the remaining properties are
      // still lowered.
      if (prop.computed) {
        if (auto r = record(b, ErrorCategory::Todo,
                            "(BuildHIR::lowerAssignment) Handle computed properties in ObjectPattern",
                            convert_loc(prop.base.loc));
            !r)
          return std::unexpected(std::move(r.error()));
        continue;
      }
      auto key = lower_property_key(*prop.key, false);
      if (!key) return std::unexpected(std::move(key.error()));
      // An empty key means `lower_property_key` has recorded a diagnostic, so the property is
      // skipped and lowering goes on.
      if (!*key) continue;
      const ast::PatternLike& value_pattern = *prop.value;
      const Loc at = pattern_loc(value_pattern);
      const auto* id = std::get_if<ast::Identifier>(&value_pattern);
      if (id != nullptr && direct(*id, force)) {
        auto resolved = lower_assignment_identifier(b, at, convert_loc(id->base.loc), kind, id->name, id->base.node_id);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        if (const auto* place = std::get_if<Place>(&*resolved)) {
          properties.properties.emplace_back(
              hir::ObjectProperty{std::move(**key), hir::ObjectPropertyType::Property, *place});
        } else if (std::holds_alternative<TargetGlobal>(*resolved)) {
          if (auto r = global_skipped(at); !r) return std::unexpected(std::move(r.error()));
        }
        continue;
      }
      const Place temp = promoted(at);
      properties.properties.emplace_back(
          hir::ObjectProperty{std::move(**key), hir::ObjectPropertyType::Property, temp});
      follow_ups.push_back({temp, &value_pattern});
    }
    pattern = std::move(properties);
  }
  // Has to come before the follow-ups, since it is what fills their temporaries. They then run in
  // source order, so when two of them store to the same target the later one wins.
  const Place destructured =
      lower_value_to_temporary(b, v::Destructure{hir::LValuePattern{std::move(pattern), kind}, value, loc});
  for (const FollowUp& f : follow_ups) {
    const Loc at = pattern_loc(*f.pattern);
    auto r = lower_assignment(at ? at : loc, kind, *f.pattern, f.temporary, assignment_kind);
    if (!r) return std::unexpected(std::move(r.error()));
  }
  return std::optional<Place>(destructured);
}

// Has three outcomes: a key, an empty optional after a recorded diagnostic (the caller skips the
// property), or an error that ends the lowering.
CompilerResult<std::optional<hir::ObjectPropertyKey>> Lowerer::lower_property_key(const ast::Expression& key,
                                                                                  bool computed) {
  using Key = std::optional<hir::ObjectPropertyKey>;
  // Comes before the `computed` test, so `{"a": x}` and `{["a"]: x}` give the same string key.
  if (const auto* s = std::get_if<ast::StringLiteral>(&key)) return Key(hir::ObjectPropertyKeyString{s->value});
  if (!computed) {
    // Without brackets the identifier is the name itself; with them, `[a]` reads the variable `a`
    // and goes through the temporary at the end.
    if (const auto* id = std::get_if<ast::Identifier>(&key)) return Key(hir::ObjectPropertyKeyIdentifier{id->name});
    // The property name JavaScript itself gives the number (1e21 is "1e+21").
    if (const auto* n = std::get_if<ast::NumericLiteral>(&key)) {
      return Key(hir::ObjectPropertyKeyIdentifier{hir::format_js_number(n->precise_value())});
    }
    if (auto r = record(b, ErrorCategory::Todo, "Unsupported key type in ObjectExpression", std::nullopt); !r)
      return std::unexpected(std::move(r.error()));
    return Key();
  }
  auto place = lower_expression_to_temporary(key);
  if (!place) return std::unexpected(std::move(place.error()));
  return Key(hir::ObjectPropertyKeyComputed{*place});
}

// Stores the next value of a for-in or for-of loop and returns the place that the caller branches
// on. With `item` set, the value goes into that temporary alone, and the real left side is left to
// the prologue of the loop body; without it, the left side is assigned directly.
PlaceResult Lowerer::assign_loop_left(const ast::ForInOfLeft& left, Place value, Loc left_loc,
                                      std::string_view statement, const std::optional<Place>& item) {
  CompilerResult<std::optional<Place>> stored = std::optional<Place>();
  if (item) {
    // Stored as a declared loop variable is: a `let` read through the store's own result.
    const Place read = lower_value_to_temporary(
        b, v::StoreLocal{hir::LValue{*item, InstructionKind::Let}, value, std::nullopt, left_loc});
    return lower_value_to_temporary(b, v::LoadLocal{read, left_loc});
  }
  if (const auto* decl = std::get_if<ast::VariableDeclaration>(&left)) {
    if (decl->declarations.size() != 1) {
      return fail_invariant(
          b, fmt::format("Expected only one declaration in {} init, got {}", statement, decl->declarations.size()),
          left_loc);
    }
    // A `var` head is a function-scoped binding like every other `var`.
    if (decl->kind == ast::VariableDeclarationKind::Var) {
      // After the diagnostic the head is still lowered, as a `let`, so the rest of the loop can be
      // lowered too.
      if (auto r = record(b, ErrorCategory::Todo, "(BuildHIR::lowerStatement) Handle var kinds in VariableDeclaration",
                          convert_loc(decl->base.loc));
          !r)
        return std::unexpected(std::move(r.error()));
    }
    // The kind is `Let` for a `const` head as well: `for (const x of xs)` stores `x` as a `let`.
    stored = lower_assignment(left_loc, InstructionKind::Let, decl->declarations.front().id, value,
                              AssignmentKind::Assignment);
  } else {
    stored = lower_assignment(left_loc, InstructionKind::Reassign, *std::get<ast::NodeBox<ast::PatternLike>>(left),
                              value, AssignmentKind::Assignment);
  }
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Without a store there is no result to read, so the incoming value stands in and the loop still
  // gets a test.
  const Place read = *stored ? **stored : value;
  return lower_value_to_temporary(b, v::LoadLocal{read, left_loc});
}

}  // namespace zoruz_compiler_lowering::build_hir::detail
