/*
 * Builds small reactive trees by hand, together with the text their dumps are expected to match.
 * Places and scopes take their ids from the environment a Tree owns, so a place belongs with the
 * Tree that made it. The free functions wrap values into instructions and statements, while Lines
 * collects the expected dump: single tree lines come in through add, the printer's multi-line
 * texts through raw.
 */
#include "tree_fixture.h"

#include "zoruz_compiler/hir/print.h"

namespace tree_fixture {

using hir::print::PrintFormatter;

Tree::Tree()
    : env(std::make_unique<hir::environment::Environment>(
          hir::environment::Environment::with_config(hir::environment::EnvironmentConfig{}))) {}

hir::Place Tree::temp() { return hir::Place{env->next_identifier_id(), hir::Effect::Read, false, std::nullopt}; }

hir::Place Tree::named(const std::string& name) {
  // The name goes into the environment's record, which the place refers to only by id, so another
  // place with the same identifier shows it too.
  hir::Place place = temp();
  (*env->identifiers.get(place.identifier))->name = hir::IdentifierName{hir::IdentifierName::Kind::Named, name};
  return place;
}

hir::ScopeId Tree::scope() { return *env->make_scope(std::nullopt); }

rs::ReactiveValue plain(hir::InstructionValue value) {
  return rs::ReactiveValue(std::in_place_index<0>, std::move(value));
}
rs::ReactiveValue load(const hir::Place& place) { return plain(hir::values::LoadLocal{place, std::nullopt}); }
hir::EvaluationOrder at(std::uint32_t id) { return hir::EvaluationOrder(id); }

rs::ReactiveInstruction instruction(std::uint32_t id, const hir::Place& lvalue, rs::ReactiveValue value) {
  return rs::ReactiveInstruction{at(id), lvalue, std::move(value), std::nullopt, std::nullopt};
}

rs::ReactiveStatement statement(rs::ReactiveTerminal terminal, std::optional<rs::ReactiveLabel> label) {
  return rs::ReactiveStatement(rs::ReactiveTerminalStatement{std::move(terminal), label});
}

rs::ReactiveStatement i(std::uint32_t id, const hir::Place& lvalue, rs::ReactiveValue value) {
  return instruction(id, lvalue, std::move(value));
}

rs::ReactiveStatement ret(std::uint32_t id, const hir::Place& value) {
  return statement(rs::terminals::Return{value, at(id), std::nullopt});
}

hir::Identifier& ident(Tree& tree, const hir::Place& place) { return **tree.env->identifiers.get(place.identifier); }

Lines& Lines::add(std::uint32_t depth, const std::string& text) {
  lines_.push_back(std::string(depth * 2, ' ') + text);
  return *this;
}

Lines& Lines::raw(const std::string& text) {
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    // A newline ends a line, and what follows the last one is a line as well: "a\nb" adds two
    // lines, "a\n" adds "a" and an empty line, and an empty text adds one empty line.
    lines_.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return *this;
}

std::string Lines::text() const {
  std::string out;
  // The newline goes before each line but the first, so the text never gains a trailing one:
  // add(0, "a") and add(1, "b") give "a\n  b".
  for (std::size_t i = 0; i < lines_.size(); ++i) out += (i ? "\n" : "") + lines_[i];
  return out;
}

std::string place_full(const hir::environment::Environment& env, const std::string& name, const hir::Place& place,
                       std::uint32_t depth) {
  PrintFormatter p(env);
  p.indent = depth;
  p.format_place_field(name, place);
  return p.text();
}

std::string place_line(const hir::environment::Environment& env, const std::string& name, const hir::Place& place,
                       std::uint32_t depth) {
  PrintFormatter p(env);
  // Marking the identifier as seen before printing is what keeps the field to one line; place_full
  // starts with nothing marked. The formatter is local, so marks don't carry over to the next
  // call.
  p.seen_identifiers.insert(place.identifier);
  p.indent = depth;
  p.format_place_field(name, place);
  return p.text();
}

std::string scope_full(const hir::environment::Environment& env, hir::ScopeId scope, std::uint32_t depth) {
  PrintFormatter p(env);
  p.indent = depth;
  p.format_scope_field("scope", scope);
  return p.text();
}

std::string value_text(const hir::environment::Environment& env, const hir::InstructionValue& value,
                       std::uint32_t depth) {
  PrintFormatter p(env);
  // Every identifier counts as seen: the trees of these tests show each in full elsewhere first.
  for (std::uint32_t i = 0; i < env.identifiers.size(); ++i) p.seen_identifiers.insert(hir::IdentifierId(i));
  p.indent = depth;
  p.format_instruction_value(value);
  return p.text();
}

}  // namespace tree_fixture
