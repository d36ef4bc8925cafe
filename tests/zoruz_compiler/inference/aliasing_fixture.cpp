/*
 * Builds the hand-made input of the aliasing tests and turns the effects they get back into
 * strings. Each place, type slot and nested function lives in the one environment the fixture
 * owns, so places made by one fixture are meaningful only with that fixture. The builders fill
 * that environment, and the text side reads names back from it, which lets an expected string use
 * the names a test chose. Lists of effects go through `texts`, which renders entry by entry with
 * `text`.
 */
#include "aliasing_fixture.h"
#include "support/overloaded.h"

#include <fmt/format.h>

namespace aliasing_fixture {

namespace ae = zoruz_compiler_hir::aliasing;

Fixture::Fixture() : Fixture(hir::environment::EnvironmentConfig{}) {}

// Held by pointer, the environment keeps its address even if the fixture is moved.
Fixture::Fixture(hir::environment::EnvironmentConfig config)
    : env(std::make_unique<hir::environment::Environment>(
          hir::environment::Environment::with_config(std::move(config)))) {}

hir::Place Fixture::temp() { return hir::Place{env->next_identifier_id(), hir::Effect::Unknown, false, std::nullopt}; }

hir::Place Fixture::named(const std::string& name) {
  // The name is set on the identifier, not on the place, so every copy of the place prints with
  // it.
  hir::Place place = temp();
  (*env->identifiers.get(place.identifier))->name = hir::IdentifierName{hir::IdentifierName::Kind::Named, name};
  return place;
}

// Goes from the place to its identifier, then to the type slot that identifier points at. The slot
// itself is overwritten, so any identifier sharing it changes type too.
void Fixture::type(const hir::Place& place, hir::Type type) {
  **env->types.get((*env->identifiers.get(place.identifier))->type) = std::move(type);
}

// Every instruction gets evaluation order 1; a test that puts several in a block must renumber
// them, as `function_of` in align_scopes_test.cpp does.
hir::Instruction Fixture::instr(hir::Place lvalue, hir::InstructionValue value) {
  return hir::Instruction{hir::EvaluationOrder(1), lvalue, std::move(value), std::nullopt, std::nullopt};
}

hir::FunctionId Fixture::function(std::vector<hir::Place> context, std::vector<hir::CallArgument> params) {
  hir::HirFunction fn;
  fn.context = std::move(context);
  fn.params = std::move(params);
  // The return place takes an identifier of its own, so the ids in "t{id}" names depend on when
  // this is called.
  fn.returns = temp();
  return env->functions.push(std::move(fn));
}

std::string Fixture::name(const hir::Place& place) const {
  auto identifier = env->identifiers.get(place.identifier);
  if (identifier && (*identifier)->name) return (*identifier)->name->value;
  return fmt::format("t{}", place.identifier.value);
}

std::string Fixture::text(const hir::AliasingEffect& effect) const {
  auto n = [&](const hir::Place& p) { return name(p); };
  auto two = [&](std::string_view kind, const hir::Place& from, const hir::Place& into) {
    return fmt::format("{}({} -> {})", kind, n(from), n(into));
  };
  // There is no catch-all case, so a new kind of effect fails to compile until it is given a text
  // here.
  return std::visit(
      support::Overloaded{
          [&](const ae::Freeze& e) { return fmt::format("Freeze({}, {})", n(e.value), al::variant_name(e.reason)); },
          [&](const ae::Mutate& e) {
            // Only the presence of a reason is tested; its value does not reach the text.
            return e.reason ? fmt::format("Mutate({}, AssignCurrentProperty)", n(e.value))
                            : fmt::format("Mutate({})", n(e.value));
          },
          [&](const ae::MutateConditionally& e) { return fmt::format("MutateConditionally({})", n(e.value)); },
          [&](const ae::MutateTransitive& e) { return fmt::format("MutateTransitive({})", n(e.value)); },
          [&](const ae::MutateTransitiveConditionally& e) {
            return fmt::format("MutateTransitiveConditionally({})", n(e.value));
          },
          [&](const ae::Capture& e) { return two("Capture", e.from, e.into); },
          [&](const ae::Alias& e) { return two("Alias", e.from, e.into); },
          [&](const ae::MaybeAlias& e) { return two("MaybeAlias", e.from, e.into); },
          [&](const ae::Assign& e) { return two("Assign", e.from, e.into); },
          [&](const ae::CreateFrom& e) { return two("CreateFrom", e.from, e.into); },
          [&](const ae::ImmutableCapture& e) { return two("ImmutableCapture", e.from, e.into); },
          [&](const ae::Create& e) {
            return fmt::format("Create({}, {}, {})", n(e.into), al::variant_name(e.value), al::variant_name(e.reason));
          },
          [&](const ae::Apply& apply) {
            const ae::ApplyCall& e = *apply;
            std::string args;
            for (const auto& arg : e.args) {
              if (!args.empty()) args += ", ";
              std::visit(support::Overloaded{
                             [&](const hir::Place& p) { args += n(p); },
                             [&](const hir::SpreadPlace& s) { args += "..." + n(s.place); },
                             [&](const hir::Hole&) { args += "hole"; },
                         },
                         arg);
            }
            // A mutating call of `f` on `t1` with `a` and a spread `b`, into `t4` and with a
            // signature, reads "Apply(t1.f!(a, ...b) -> t4 signed)".
            return fmt::format("Apply({}.{}{}({}) -> {}{})", n(e.receiver), n(e.function),
                               e.mutates_function ? "!" : "", args, n(e.into), e.signature ? " signed" : "");
          },
          [&](const ae::CreateFunction& creation) {
            const ae::FunctionCreation& e = *creation;
            std::string captures;
            for (const auto& c : e.captures) captures += (captures.empty() ? "" : ", ") + n(c);
            return fmt::format("CreateFunction({}, [{}])", n(e.into), captures);
          },
          [&](const ae::MutateFrozen& e) { return fmt::format("MutateFrozen({}, {})", n(e.place), e.error->reason); },
          [&](const ae::MutateGlobal& e) { return fmt::format("MutateGlobal({}, {})", n(e.place), e.error->reason); },
          [&](const ae::Impure& e) { return fmt::format("Impure({}, {})", n(e.place), e.error->reason); },
          [&](const ae::Render& e) { return fmt::format("Render({})", n(e.place)); },
          [&](const ae::CaptureRow& row) {
            std::string out;
            // A row passed directly gives one string, such as "Capture(a -> c); Capture(b -> c)",
            // while `texts` gives each of its effects an entry.
            ae::for_each_row_effect(
                row, [&](const hir::AliasingEffect& inner) { out += (out.empty() ? "" : "; ") + text(inner); });
            return out;
          },
      },
      effect);
}

std::vector<std::string> Fixture::texts(const std::vector<hir::AliasingEffect>& effects) const {
  std::vector<std::string> out;
  // A row reads as the effects it stands for.
  hir::aliasing::for_each_expanded_effect(effects, [&](const hir::AliasingEffect& e) { out.push_back(text(e)); });
  return out;
}

}  // namespace aliasing_fixture
