/*
 * Builds small control-flow graphs by hand, so that a pass can be tested without parsing or
 * lowering. Places come first, then instructions that use them, then blocks that list the
 * instructions by index. Finishing comes last, since it derives predecessors and evaluation order
 * from the complete set of blocks; until then those orders are 0.
 */
#include "graph_fixture.h"

#include <utility>

#include "zoruz_compiler/hir/cfg.h"

namespace graph_fixture {

namespace t = hir::terminals;

Graph::Graph()
    : env(std::make_unique<hir::environment::Environment>(
          hir::environment::Environment::with_config(hir::environment::EnvironmentConfig{}))) {}

hir::Place Graph::temp() { return hir::Place{env->next_identifier_id(), hir::Effect::Unknown, false, std::nullopt}; }

hir::Place Graph::named(const std::string& name) {
  hir::Place place = temp();
  (*env->identifiers.get(place.identifier))->name = hir::IdentifierName{hir::IdentifierName::Kind::Named, name};
  return place;
}

hir::Place Graph::version(const hir::Place& of) {
  hir::Place place = temp();
  const hir::Identifier& original = **env->identifiers.get(of.identifier);
  hir::Identifier& copy = **env->identifiers.get(place.identifier);
  copy.name = original.name;
  copy.declaration_id = original.declaration_id;
  return place;
}

hir::InstructionId Graph::add(hir::Place lvalue, hir::InstructionValue value) {
  // The id is the index in the function's flat instruction table, so entries must not be moved. An
  // instruction runs only if a block lists its id.
  const hir::InstructionId id(static_cast<std::uint32_t>(fn.instructions.size()));
  fn.instructions.push_back(
      hir::Instruction{hir::EvaluationOrder(0), lvalue, std::move(value), std::nullopt, std::nullopt});
  return id;
}

hir::Place Graph::number(double value, std::vector<hir::InstructionId>& into) {
  hir::Place out = temp();
  into.push_back(add(out, hir::values::Primitive{hir::PrimitiveValue{value}, std::nullopt}));
  return out;
}

hir::BasicBlock& Graph::block(std::uint32_t id, hir::BlockKind kind, std::vector<hir::InstructionId> instructions,
                              hir::Terminal terminal) {
  hir::BasicBlock block;
  block.id = bb(id);
  block.kind = kind;
  block.instructions = std::move(instructions);
  block.terminal = std::move(terminal);
  // Inserting does not replace: for a repeated id the first block stays and is the one returned.
  auto [it, inserted] = fn.body.blocks.insert({bb(id), std::move(block)});
  return it.value();
}

void Graph::finish() {
  fn.body.entry = bb(0);
  zoruz_compiler_hir::mark_predecessors(fn.body);
  // One counter runs through all blocks, with each terminal numbered after its instructions: two
  // instructions and a goto get 1, 2 and 3, and the next block starts at 4.
  std::uint32_t counter = 0;
  for (auto it = fn.body.blocks.begin(); it != fn.body.blocks.end(); ++it) {
    for (auto index : it->second.instructions) fn.instructions[index.value].id = hir::EvaluationOrder(++counter);
    hir::set_terminal_id(it.value().terminal, hir::EvaluationOrder(++counter));
  }
  // Block ids are chosen by the caller and bypass the environment's counter. With blocks 0 to 3 it
  // is raised to 4, so a newly requested id does not collide.
  if (env->next_block_id <= fn.body.blocks.size())
    env->next_block_id = static_cast<std::uint32_t>(fn.body.blocks.size());
}

hir::BlockId bb(std::uint32_t id) { return hir::BlockId(id); }
t::Goto go(std::uint32_t id) { return t::Goto{bb(id), hir::GotoVariant::Break, hir::EvaluationOrder(0), std::nullopt}; }
t::Return ret(const hir::Place& value) {
  return t::Return{hir::ReturnVariant::Explicit, value, std::nullopt, hir::EvaluationOrder(0), std::nullopt};
}

}  // namespace graph_fixture
