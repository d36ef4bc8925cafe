// Resolution of a call's Apply effect into concrete effects, from the first of five sources that
// fits: a directly called nested function's own effects, the default effects of an unknown
// callee, the known-incompatible library error, the callee type's configured aliasing signature,
// and its legacy signature. A nested function's signature is built once per run; configured
// temporaries once per call site, so that every visit of a call gives the same effects. An
// unknown callee's captures between its operands (every operand into every other) are pushed as
// one row per operand over a group shared by the call, not as N^2 effects.
#include <fmt/format.h>

#include "support/overloaded.h"
#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/inference/aliasing/aliasing_state.h"

namespace zoruz_compiler_inference::aliasing {

namespace {

namespace ae = zoruz_compiler_hir::aliasing;
namespace cfg = zoruz_compiler_hir::object_shape::config;
namespace diag = zoruz_compiler_diagnostics;

// A placeholder's places: an identifier for built signatures, a name for configured ones.
template <class Key>
struct Substitutions {
  std::map<Key, std::vector<Place>> table;
  const std::vector<Place>& get(const Key& key) const {
    // An unbound key gives this shared empty list, so a caller that loops over the places does
    // nothing. It is static because the function returns a reference.
    static const std::vector<Place> none;
    auto it = table.find(key);
    return it == table.end() ? none : it->second;
  }
  // Replaces whatever the key held before, while `slot` hands out the list itself so that places
  // can be added to it.
  void bind(const Key& key, std::vector<Place> places) { table[key] = std::move(places); }
  std::vector<Place>& slot(const Key& key) { return table[key]; }
};

// A configured signature's names: a handful, fixed by the configuration and not by the input, so
// a list scanned rather than a tree of nodes built at every call.
template <>
struct Substitutions<std::string> {
  std::vector<std::pair<std::string, std::vector<Place>>> table;
  const std::vector<Place>& get(const std::string& key) const {
    static const std::vector<Place> none;
    for (const auto& [name, places] : table)
      if (name == key) return places;
    return none;
  }
  // Gives the list of a name, adding an empty one when the name is new. The reference points into
  // the vector, so use it before the next `slot` or `bind`: adding a name may move the lists.
  std::vector<Place>& slot(const std::string& key) {
    for (auto& [name, places] : table)
      if (name == key) return places;
    return table.emplace_back(key, std::vector<Place>{}).second;
  }
  // Goes through `slot` so that a name bound twice keeps one entry; `get` stops at the first match
  // and would not see a second.
  void bind(const std::string& key, std::vector<Place> places) { slot(key) = std::move(places); }
};

// Takes a new identifier from the environment and records the location on the identifier, not on
// the place, whose own location stays empty. If the identifier can't be looked up, the place is
// still returned, without a recorded location.
Place fresh_place(Environment& env, const std::optional<SourceLocation>& loc) {
  const IdentifierId id = env.next_identifier_id();
  if (auto identifier = env.identifiers.get(id)) (*identifier)->loc = loc;
  return Place{id, hir::Effect::Unknown, false, std::nullopt};
}

using Outcome = std::expected<std::optional<std::vector<AliasingEffect>>, CompilerDiagnostic>;

// Rewrites the effects of a signature, the same for both placeholder kinds; `rewrite` maps one
// signature effect, appending to `out`, and gives false when the signature does not fit.
template <class Key>
bool rewrite_apply(const Substitutions<Key>& subs, const Key& receiver, const Key& function, bool mutates,
                   const std::vector<std::variant<Key, std::pair<Key, bool>>>& args, const Key& into,
                   const hir::OptionalBox<hir::object_shape::FunctionSignature>& signature,
                   const std::optional<SourceLocation>& loc, std::vector<AliasingEffect>& out) {
  // An argument key has three forms: a bare key is a plain place, a pair with true is a spread,
  // and a pair with false is a hole whose key is not read. Each placeholder gives its first place
  // alone, unlike the other effects, which go out once per bound place.
  const auto& r = subs.get(receiver);
  const auto& f = subs.get(function);
  const auto& i = subs.get(into);
  // A call can't be expressed without a receiver, a callee and a result. The false travels up as
  // an empty outcome, and `apply_call` then tries its next source.
  if (r.empty() || f.empty() || i.empty()) return false;
  ae::Apply apply{r.front(), f.front(), mutates, {}, i.front(), signature, loc};
  for (const auto& arg : args) {
    if (const auto* key = std::get_if<Key>(&arg)) {
      const auto& places = subs.get(*key);
      if (!places.empty()) apply->args.emplace_back(places.front());
      continue;
    }
    const auto& [key, is_spread] = std::get<std::pair<Key, bool>>(arg);
    if (!is_spread) {
      apply->args.emplace_back(hir::Hole{});
      continue;
    }
    const auto& places = subs.get(key);
    if (!places.empty()) apply->args.emplace_back(hir::SpreadPlace{places.front()});
  }
  out.push_back(std::move(apply));
  return true;
}

// Freezes each place bound to the value. It fails when one of them was also passed as a spread
// whose iteration may change it, and that error ends the whole resolution instead of moving on to
// another source.
template <class Key>
DiagnosticResult push_freeze(const Substitutions<Key>& subs, const Key& value, ValueReason reason,
                             const std::unordered_set<IdentifierId>& mutable_spreads,
                             std::vector<AliasingEffect>& out) {
  for (const Place& place : subs.get(value)) {
    // The test is by identifier, so a variable passed both as such a spread and as a plain
    // argument is refused in either position.
    if (mutable_spreads.contains(place.identifier)) return std::unexpected(spread_hook_argument_diagnostic(place.loc));
    out.push_back(ae::Freeze{place, reason});
  }
  return {};
}

// Pushes one effect for each pair of places. If the rest parameter holds a and b and the target is
// r, this gives a to r and b to r; if either side is unbound, it gives nothing.
template <class Effect, class Key>
void push_from_into(const Substitutions<Key>& subs, const Key& from, const Key& into,
                    std::vector<AliasingEffect>& out) {
  for (const Place& f : subs.get(from))
    for (const Place& t : subs.get(into)) out.push_back(Effect{f, t});
}

// Binds the arguments of a call; false when a surplus argument or spread has no rest.
template <class Key>
bool bind_arguments(Substitutions<Key>& subs, const Environment& env, const std::vector<Key>& params,
                    const std::optional<Key>& rest, const std::vector<hir::ArrayElement>& args,
                    std::unordered_set<IdentifierId>& mutable_spreads) {
  // Matches by position. With one parameter p and a rest, the arguments (a, b, ...c) give p = {a}
  // and rest = {b, c}. A spread goes to the rest even when a parameter stands at its index, and
  // that parameter then stays unbound.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& arg = args[i];
    // A hole still uses up its position: the parameter at that index stays unbound and the next
    // argument goes to the next parameter.
    if (std::holds_alternative<hir::Hole>(arg)) continue;
    const auto* spread = std::get_if<hir::SpreadPlace>(&arg);
    if (spread != nullptr || i >= params.size()) {
      if (!rest) return false;
      const Place& place = spread != nullptr ? spread->place : std::get<Place>(arg);
      // Adds to the list where `bind` would replace it, since several arguments can share the
      // rest.
      subs.slot(*rest).push_back(place);
      // Remembers spreads whose iteration may change the operand, so that `push_freeze` can refuse
      // to freeze them.
      if (spread != nullptr && conditionally_mutate_iterator(env, place)) mutable_spreads.insert(place.identifier);
      continue;
    }
    subs.bind(params[i], {std::get<Place>(arg)});
  }
  return true;
}

}  // namespace

// The reason and description are the same for every library; the library's own message goes into
// the detail, next to the location.
CompilerDiagnostic incompatible_library_diagnostic(const std::optional<SourceLocation>& loc,
                                                   const std::string& message) {
  CompilerDiagnostic d;
  d.category = diag::ErrorCategory::IncompatibleLibrary;
  d.reason = "Use of incompatible library";
  d.description =
      "This API returns functions which cannot be memoized without leading to stale UI. To prevent this, by "
      "default Razoz Edavadur will skip memoizing this component/hook. However, you may see issues if values from "
      "this API are passed to other components/hooks that are memoized";
  d.details.push_back(diag::DiagnosticErrorDetail{loc, message, {}});
  return d;
}

// Turns a nested function into a signature whose placeholders are the function's own identifiers:
// parameters, rest and return place. Its effects can then be used as they stand, and substitution
// swaps those identifiers for the places of a call.
std::expected<AliasingSignature, CompilerDiagnostic> signature_from_function_expression(Environment& env,
                                                                                        FunctionId function) {
  auto fn = env.functions.get(function);
  if (!fn) return std::unexpected(CompilerDiagnostic::from_error(std::move(fn.error())));
  AliasingSignature signature;
  for (const auto& param : (*fn)->params) {
    if (const auto* place = std::get_if<Place>(&param)) {
      signature.params.push_back(place->identifier);
    } else {
      signature.rest = std::get<hir::SpreadPlace>(param).place.identifier;
    }
  }
  signature.returns = (*fn)->returns.identifier;
  // A `CaptureRow` left in this list would make `substitute_aliasing_signature` give up, so the
  // list is taken in expanded form. Without known effects the signature's list keeps its default;
  // `apply_call` checks for them before it comes here.
  if ((*fn)->aliasing_effects) signature.effects = (*fn)->aliasing_effects->expanded();
  // Copied out before `fresh_place` gets the same environment to change.
  const auto loc = (*fn)->loc;
  if (!signature.rest) signature.rest = fresh_place(env, loc).identifier;
  signature.receiver = IdentifierId(0);
  return signature;
}

// Has three outcomes: an error ends the analysis of the call, an empty optional means the
// signature does not fit, and a list, even an empty one, is the answer.
Outcome substitute_aliasing_signature(Environment& env, const AliasingSignature& signature, const Place& into,
                                      const Place& receiver, const std::vector<hir::ArrayElement>& args,
                                      const std::vector<Place>& context, const std::optional<SourceLocation>& loc) {
  // Too few arguments do not fit: a function with two parameters called with one is handed on to
  // the next source. A surplus argument needs a rest.
  if (signature.params.size() > args.size() || (args.size() > signature.params.size() && !signature.rest))
    return std::nullopt;
  Substitutions<IdentifierId> subs;
  std::unordered_set<IdentifierId> mutable_spreads;
  subs.bind(signature.receiver, {receiver});
  subs.bind(signature.returns, {into});
  if (!bind_arguments(subs, env, signature.params, signature.rest, args, mutable_spreads)) return std::nullopt;
  // Captured variables stand for themselves. Without these bindings, effects on them would find no
  // places and vanish from the result.
  for (const Place& place : context) subs.bind(place.identifier, {place});
  // New identifiers are made on every call of this function, unlike the configured temporaries,
  // which are looked up again by call site.
  for (const Place& temporary : signature.temporaries)
    subs.bind(temporary.identifier, {fresh_place(env, receiver.loc)});

  std::vector<AliasingEffect> out;
  // An effect that names an unbound identifier, such as a local of the callee, finds no places and
  // is dropped; a nested `Apply` without a receiver, function or result makes the whole signature
  // unfit instead.
  for (const auto& effect : signature.effects) {
    bool fits = true;
    DiagnosticResult failed;
    std::visit(
        support::Overloaded{
            [&](const ae::Freeze& e) {
              failed = push_freeze(subs, e.value.identifier, e.reason, mutable_spreads, out);
            },
            [&](const ae::Mutate& e) {
              for (const Place& p : subs.get(e.value.identifier)) out.push_back(ae::Mutate{p, e.reason});
            },
            [&](const ae::MutateConditionally& e) {
              for (const Place& p : subs.get(e.value.identifier)) out.push_back(ae::MutateConditionally{p});
            },
            [&](const ae::MutateTransitive& e) {
              for (const Place& p : subs.get(e.value.identifier)) out.push_back(ae::MutateTransitive{p});
            },
            [&](const ae::MutateTransitiveConditionally& e) {
              for (const Place& p : subs.get(e.value.identifier)) out.push_back(ae::MutateTransitiveConditionally{p});
            },
            [&](const ae::Create& e) {
              for (const Place& p : subs.get(e.into.identifier)) out.push_back(ae::Create{p, e.value, e.reason});
            },
            [&](const ae::Capture& e) { push_from_into<ae::Capture>(subs, e.from.identifier, e.into.identifier, out); },
            [&](const ae::Alias& e) { push_from_into<ae::Alias>(subs, e.from.identifier, e.into.identifier, out); },
            [&](const ae::MaybeAlias& e) {
              push_from_into<ae::MaybeAlias>(subs, e.from.identifier, e.into.identifier, out);
            },
            [&](const ae::Assign& e) { push_from_into<ae::Assign>(subs, e.from.identifier, e.into.identifier, out); },
            [&](const ae::CreateFrom& e) {
              push_from_into<ae::CreateFrom>(subs, e.from.identifier, e.into.identifier, out);
            },
            [&](const ae::ImmutableCapture& e) {
              push_from_into<ae::ImmutableCapture>(subs, e.from.identifier, e.into.identifier, out);
            },
            [&](const ae::MutateFrozen& e) {
              for (const Place& p : subs.get(e.place.identifier)) out.push_back(ae::MutateFrozen{p, e.error});
            },
            [&](const ae::MutateGlobal& e) {
              for (const Place& p : subs.get(e.place.identifier)) out.push_back(ae::MutateGlobal{p, e.error});
            },
            [&](const ae::Impure& e) {
              for (const Place& p : subs.get(e.place.identifier)) out.push_back(ae::Impure{p, e.error});
            },
            [&](const ae::Render& e) {
              for (const Place& p : subs.get(e.place.identifier)) out.push_back(ae::Render{p});
            },
            [&](const ae::Apply& apply) {
              const ae::ApplyCall& e = *apply;
              // Brings the arguments into the key form of `rewrite_apply`, in their order. A hole
              // gets a default identifier that is not looked up.
              std::vector<std::variant<IdentifierId, std::pair<IdentifierId, bool>>> keys;
              for (const auto& arg : e.args) {
                if (const auto* p = std::get_if<Place>(&arg)) {
                  keys.emplace_back(p->identifier);
                } else if (const auto* s = std::get_if<hir::SpreadPlace>(&arg)) {
                  keys.emplace_back(std::pair{s->place.identifier, true});
                } else {
                  keys.emplace_back(std::pair{IdentifierId{}, false});
                }
              }
              // The inner call keeps its own signature but takes the location of the outer call.
              fits = rewrite_apply(subs, e.receiver.identifier, e.function.identifier, e.mutates_function, keys,
                                   e.into.identifier, e.signature, loc, out);
            },
            [&](const ae::CreateFunction&) { fits = false; },
            [&](const ae::CaptureRow&) { fits = false; },
        },
        effect);
    // `failed` holds a result, not a flag: it starts as success, and a false test means that it
    // carries an error.
    if (!failed) return std::unexpected(std::move(failed.error()));
    // One effect that does not fit discards the whole list, including what was already rewritten,
    // so that no call ends up with half a signature.
    if (!fits) return std::nullopt;
  }
  return out;
}

// Works like `substitute_aliasing_signature` with names for keys, but has no check on the number
// of arguments up front. A parameter left without an argument is simply unbound, so a `Freeze` of
// it pushes nothing and the signature still fits.
Outcome substitute_configured_signature(Environment& env, const hir::object_shape::AliasingSignatureConfig& signature,
                                        const Place& into, const Place& receiver,
                                        const std::vector<hir::ArrayElement>& args,
                                        const std::optional<SourceLocation>& loc,
                                        std::map<std::pair<IdentifierId, std::string>, Place>& configured_temporaries) {
  Substitutions<std::string> subs;
  std::unordered_set<IdentifierId> mutable_spreads;
  subs.bind(signature.receiver, {receiver});
  subs.bind(signature.returns, {into});
  if (!bind_arguments(subs, env, signature.params, signature.rest, args, mutable_spreads)) return std::nullopt;
  for (const auto& name : signature.temporaries) {
    // The identifier of the call's result stands for the call site, so two calls of the same API
    // get separate temporaries, while a second visit of one call finds the first visit's.
    auto key = std::pair{into.identifier, name};
    auto it = configured_temporaries.find(key);
    // The place is made only when the entry is missing, because `fresh_place` takes a new
    // identifier each time it runs.
    if (it == configured_temporaries.end())
      it = configured_temporaries.emplace(std::move(key), fresh_place(env, receiver.loc)).first;
    subs.bind(name, {it->second});
  }

  std::vector<AliasingEffect> out;
  for (const auto& effect : signature.effects) {
    bool fits = true;
    DiagnosticResult failed;
    std::visit(
        support::Overloaded{
            [&](const cfg::Freeze& e) { failed = push_freeze(subs, e.value, e.reason, mutable_spreads, out); },
            [&](const cfg::Create& e) {
              for (const Place& p : subs.get(e.into)) out.push_back(ae::Create{p, e.value, e.reason});
            },
            [&](const cfg::CreateFrom& e) { push_from_into<ae::CreateFrom>(subs, e.from, e.into, out); },
            [&](const cfg::Assign& e) { push_from_into<ae::Assign>(subs, e.from, e.into, out); },
            [&](const cfg::Alias& e) { push_from_into<ae::Alias>(subs, e.from, e.into, out); },
            [&](const cfg::Capture& e) { push_from_into<ae::Capture>(subs, e.from, e.into, out); },
            [&](const cfg::ImmutableCapture& e) { push_from_into<ae::ImmutableCapture>(subs, e.from, e.into, out); },
            [&](const cfg::Impure& e) {
              // The configured effect brings no diagnostic, so one with just a category and a
              // reason is built for each place.
              for (const Place& p : subs.get(e.place)) {
                CompilerDiagnostic d;
                d.category = diag::ErrorCategory::Purity;
                d.reason = "Impure function call";
                out.push_back(ae::Impure{p, std::move(d)});
              }
            },
            [&](const cfg::Mutate& e) {
              for (const Place& p : subs.get(e.value)) out.push_back(ae::Mutate{p, std::nullopt});
            },
            [&](const cfg::MutateTransitiveConditionally& e) {
              for (const Place& p : subs.get(e.value)) out.push_back(ae::MutateTransitiveConditionally{p});
            },
            [&](const cfg::Apply& e) {
              std::vector<std::variant<std::string, std::pair<std::string, bool>>> keys;
              for (const auto& arg : e.args) {
                if (const auto* name = std::get_if<std::string>(&arg)) {
                  keys.emplace_back(*name);
                } else if (const auto* s = std::get_if<cfg::ApplyArgSpread>(&arg)) {
                  keys.emplace_back(std::pair{s->place, true});
                } else {
                  keys.emplace_back(std::pair{std::string(), false});
                }
              }
              // A configured inner call passes no signature on. When such an `Apply` reaches
              // `apply_call`, it can be resolved as a nested function or as an unknown callee, but
              // not by a signature.
              fits =
                  rewrite_apply(subs, e.receiver, e.function, e.mutates_function, keys, e.into, std::nullopt, loc, out);
            },
        },
        effect);
    if (!failed) return std::unexpected(std::move(failed.error()));
    if (!fits) return std::nullopt;
  }
  return out;
}

// Assumes the worst of a callee: it may change its operands, return something that aliases them,
// and store each in the others. For r.m(a) with distinct operands and `mutates_function` false,
// this gives 1 create, 2 mutations (not of m), 3 aliases and 6 captures.
std::vector<AliasingEffect> unknown_callee_effects(const Environment& env, const ae::ApplyCall& apply) {
  std::vector<AliasingEffect> out;
  out.push_back(ae::Create{apply.into, ValueKind::Mutable, ValueReason::Other});
  struct Operand {
    Place place;
    bool spread;
  };
  // The receiver and the function are operands too; in a plain call f(a) they are the same place,
  // so f is listed twice. Holes are not operands.
  std::vector<Operand> operands{{apply.receiver, false}, {apply.function, false}};
  for (const auto& arg : apply.args) {
    if (const auto* p = std::get_if<Place>(&arg)) {
      operands.push_back({*p, false});
    } else if (const auto* s = std::get_if<hir::SpreadPlace>(&arg)) {
      operands.push_back({s->place, true});
    }
  }
  for (const auto& o : operands) {
    // The comparison is by identifier, so for a plain call or a `new` expression the flag decides
    // for the receiver entry as well as for the function entry.
    if (o.place.identifier != apply.function.identifier || apply.mutates_function)
      out.push_back(ae::MutateTransitiveConditionally{o.place});
    // Spreading runs the operand's iterator, which may change the operand in addition to whatever
    // the callee does.
    if (o.spread)
      if (auto mutate = conditionally_mutate_iterator(env, o.place)) out.push_back(std::move(*mutate));
    out.push_back(ae::MaybeAlias{o.place, apply.into});
    for (const auto& o2 : operands) {
      // A plain operand is not captured into itself, nor into another entry with the same
      // identifier. A spread is, since it stands for several values that may end up in one
      // another.
      if (!o.spread && o2.place.identifier == o.place.identifier) continue;
      out.push_back(ae::Capture{o.place, o2.place});
    }
  }
  return out;
}

namespace {

// The members of a group: the first identifier among them and whether another one is there, so
// that "a member of another identifier than x" is a test, not a scan.
struct IdentifiersSeen {
  std::optional<IdentifierId> first;
  bool another = false;
  // After adding 4, 4 and 7, `first` is 4 and `another` is true, so `other_than` holds for 4 and
  // for 7. After 4 and 4 alone it is false for 4. Two fields are enough, however long the group
  // is.
  void add(IdentifierId id) {
    if (!first)
      first = id;
    else if (*first != id)
      another = true;
  }
  bool other_than(IdentifierId id) const { return first && (*first != id || another); }
};

}  // namespace

// The effects of `unknown_callee_effects` applied in order, each operand's captures of the others
// pushed as one row of a group that holds the operands and their kinds (applying a capture only
// reads the state, so the kinds are those every one of them would have met). None when an
// operand is a spread or has no value yet: those take the effects one by one.
std::optional<DiagnosticResult> unknown_callee_rows(InferenceContext& context, InferenceState& state,
                                                    const ae::ApplyCall& apply, InitializedSet& initialized,
                                                    std::vector<AliasingEffect>& effects, Environment& env) {
  // Every way to return nothing comes before the first applied effect. The caller then applies the
  // full list from the start, so a later exit of this kind would apply the `Create` twice.
  for (const auto& arg : apply.args)
    if (std::holds_alternative<hir::SpreadPlace>(arg)) return std::nullopt;
  std::vector<Place> operands;
  operands.reserve(2 + apply.args.size());
  operands.push_back(apply.receiver);
  operands.push_back(apply.function);
  for (const auto& arg : apply.args)
    if (const auto* p = std::get_if<Place>(&arg)) operands.push_back(*p);
  for (const Place& place : operands)
    if (!state.is_defined(place.identifier)) return std::nullopt;
  // The result must exist before the operands are aliased into it, as in the flat list.
  if (auto r = apply_effect(context, state, ae::Create{apply.into, ValueKind::Mutable, ValueReason::Other}, initialized,
                            effects, env);
      !r)
    return r;
  auto group = std::make_shared<ae::CaptureGroup>();
  group->members.reserve(operands.size());
  IdentifiersSeen all;
  IdentifiersSeen destinations;  // mutable, maybe-frozen and context members
  for (const Place& place : operands) {
    // Read after the `Create`, which is the state that the one-by-one effects would have met.
    const ValueKind kind = state.kind(place.identifier).kind;
    group->members.push_back({place, kind});
    all.add(place.identifier);
    if (kind == ValueKind::Mutable || kind == ValueKind::MaybeFrozen || kind == ValueKind::Context)
      destinations.add(place.identifier);
  }
  // From here on the group is const: the rows share it, so a change to a member would change all
  // of them.
  std::shared_ptr<const ae::CaptureGroup> shared = std::move(group);
  const auto too_deep = [] { return invariant("[InferMutationAliasingEffects] Effects nest too deeply"); };
  for (std::uint32_t i = 0; i < operands.size(); ++i) {
    const Place& place = operands[i];
    const ValueKind kind = shared->members[i].kind;
    // The operand's MutateTransitiveConditionally and its MaybeAlias into the result, applied as
    // `apply_effect` applies them: neither changes the state, so the operand's kind is still its
    // member's, and what survives follows from that kind without a look-up. Both are interned
    // as there, and what survives is the interned effect.
    if (place.identifier != apply.function.identifier || apply.mutates_function) {
      // The guard ends with its block, so the mutation and the alias each count one level of
      // nesting instead of adding up.
      zoruz_compiler_ast::DepthGuard guard(context.apply_depth);
      if (!guard) return std::unexpected(too_deep());
      const AliasingEffect& mutation = intern_effect(context, ae::MutateTransitiveConditionally{place});
      // A conditional mutation of a value neither mutable nor a context is dropped, as is any of a ref.
      if ((kind == ValueKind::Mutable || kind == ValueKind::Context) &&
          !is_ref_type(env, std::get<ae::MutateTransitiveConditionally>(mutation).value.identifier))
        effects.push_back(mutation);
    }
    {
      zoruz_compiler_ast::DepthGuard guard(context.apply_depth);
      if (!guard) return std::unexpected(too_deep());
      const AliasingEffect& alias = intern_effect(context, ae::MaybeAlias{place, apply.into});
      if (kind == ValueKind::Frozen || kind == ValueKind::MaybeFrozen) {
        // A frozen source only reads: the derived ImmutableCapture stands in its place.
        if (context.apply_depth >= zoruz_compiler_ast::max_nesting_depth) return std::unexpected(too_deep());
        // This would be a second application nested in the first, hence the extra depth check
        // above. It is built from the places of the interned alias, not from `place`.
        const auto& e = std::get<ae::MaybeAlias>(alias);
        effects.push_back(intern_effect(context, ae::ImmutableCapture{e.from, e.into}));
      } else {
        effects.push_back(alias);
      }
    }
    // A row that stands for no effect is left out.
    bool any = false;
    // A frozen or maybe-frozen source can be captured by any other member, a mutable or context
    // one only by a member that can hold it, and other kinds get no row. For f(a) with f global
    // and a mutable, the destinations are just a, so neither f nor a gets a row.
    if (kind == ValueKind::Frozen || kind == ValueKind::MaybeFrozen)
      any = all.other_than(place.identifier);
    else if (kind == ValueKind::Mutable || kind == ValueKind::Context)
      any = destinations.other_than(place.identifier);
    // The row names its source by index in the shared group: 0 is the receiver, 1 the function,
    // and the arguments follow from 2.
    if (any) effects.push_back(ae::CaptureRow{shared, i});
  }
  return DiagnosticResult{};
}

// Tries the sources in order and stops at the first that fits. A source that does not fit leaves
// the state and `effects` alone, so the next one starts clean, while an error ends the call at
// once.
DiagnosticResult apply_call(InferenceContext& context, InferenceState& state, const ae::ApplyCall& apply,
                            InitializedSet& initialized, std::vector<AliasingEffect>& effects, Environment& env) {
  // Applies the list in order, since later effects may rely on values created by earlier ones. It
  // stops at the first failure, with what was already applied still in `effects`.
  auto apply_all = [&](std::vector<AliasingEffect> list) -> DiagnosticResult {
    for (auto& effect : list)
      if (auto r = apply_effect(context, state, std::move(effect), initialized, effects, env); !r) return r;
    return {};
  };

  // 1. A nested function called directly, when its effects are known.
  // The callee's one value, read in place (most calls have an unknown or configured callee).
  const ValueSet* callee_values = state.variables.find(apply.function.identifier);
  // With two or more possible values the callee could be any of them, so no single function's
  // effects would describe the call.
  if (callee_values != nullptr && callee_values->size() == 1) {
    auto fn_it = context.function_values.find(*callee_values->items().begin());
    if (fn_it != context.function_values.end()) {
      const FunctionId function = fn_it->second;
      auto fn = env.functions.get(function);
      if (fn && (*fn)->aliasing_effects) {
        // Copied because the environment is handed on to calls that may change it before the list
        // is used.
        const std::vector<Place> captured = (*fn)->context;
        auto cached = context.function_signature_cache.find(function);
        // The key is the function, not the call: all direct calls of one function share its
        // signature, and substitution fills in the places of each call.
        if (cached == context.function_signature_cache.end()) {
          auto built = signature_from_function_expression(env, function);
          if (!built) return std::unexpected(std::move(built.error()));
          cached = context.function_signature_cache.emplace(function, std::move(*built)).first;
        }
        auto substituted = substitute_aliasing_signature(env, cached->second, apply.into, apply.receiver, apply.args,
                                                         captured, apply.loc);
        if (!substituted) return std::unexpected(std::move(substituted.error()));
        if (*substituted) {
          // Calling the function may change what it has captured, so the function value itself is
          // conditionally mutated before the effects of its body.
          if (auto r = apply_effect(context, state, ae::MutateTransitiveConditionally{apply.function}, initialized,
                                    effects, env);
              !r)
            return r;
          return apply_all(std::move(**substituted));
        }
      }
    }
  }
  // 2. No signature.
  if (!apply.signature) {
    // The grouped form is tried first. An empty answer means that nothing has been applied yet, so
    // the flat list below can take over completely.
    if (auto grouped = unknown_callee_rows(context, state, apply, initialized, effects, env))
      return std::move(*grouped);
    return apply_all(unknown_callee_effects(env, apply));
  }
  const auto& signature = *apply.signature;
  // 3. A library known not to work with memoisation.
  if (signature.known_incompatible)
    return std::unexpected(incompatible_library_diagnostic(apply.receiver.loc, *signature.known_incompatible));
  // 4. The configured aliasing signature.
  if (signature.aliasing) {
    // If the configured signature does not fit, for example because of a surplus argument without
    // a rest, control falls through to the legacy one.
    auto substituted = substitute_configured_signature(env, *signature.aliasing, apply.into, apply.receiver, apply.args,
                                                       apply.loc, context.configured_temporaries);
    if (!substituted) return std::unexpected(std::move(substituted.error()));
    if (*substituted) return apply_all(std::move(**substituted));
  }
  // 5. The legacy signature.
  std::vector<CompilerErrorDetail> errors;
  // Problems come back through `errors` instead of the return value. If there are any, the list is
  // dropped before any of it is applied, and the first one's location is reported.
  auto list = legacy_signature_effects(signature, apply.into, apply.receiver, apply.args, apply.loc, env, state,
                                       context.function_values, errors);
  if (!errors.empty()) return std::unexpected(spread_hook_argument_diagnostic(errors.front().loc));
  return apply_all(std::move(list));
}

}  // namespace zoruz_compiler_inference::aliasing
