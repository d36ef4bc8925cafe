// BuildReactiveFunction: turns a function's block graph back into nested statements. Blocks are
// walked once from the entry: a block's instructions, its terminal as a structured statement
// whose inner blocks are built recursively, then the terminal's fallthrough in the same output
// block. The build context schedules the blocks an enclosing construct will emit itself and
// gives every goto its break or continue form; value blocks become nested values; scope
// terminals become scope statements. Keeps true: the HIR is only read (or, by the consuming build,
// only its instructions moved from, each once); each call starts fresh;
// nesting is bounded by one depth guard, past which the build ends with a diagnostic.
#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/reactive_scopes/build_context.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace zoruz_compiler_reactive_scopes {

namespace build_detail {

// Builds the first alternative of ReactiveValue, selected by position.
// value_block_result_to_sequence later asks for that same alternative through
// `get_if<hir::InstructionValue>` to tell a plain value from a structured one.
ReactiveValue plain(hir::InstructionValue value) { return ReactiveValue(std::in_place_index<0>, std::move(value)); }

// The instruction's effects come along only when something may print the tree: no later step
// reads them. A consuming build moves the value and the effects out of the instruction.
ReactiveInstruction convert(const BuildContext& cx, const hir::Instruction& instr) {
  // A non-null `owned` means the instruction may be spent. Only the value and the effects are
  // moved; id, lvalue and loc are copied. A second conversion of the same instruction would find a
  // moved-from value, so the walks must reach each one once.
  if (hir::Instruction* owned = cx.owned(instr))
    return ReactiveInstruction{instr.id, instr.lvalue, plain(std::move(owned->value)),
                               cx.keep_effects ? std::move(owned->effects) : std::nullopt, instr.loc};
  return ReactiveInstruction{instr.id, instr.lvalue, plain(instr.value), cx.keep_effects ? instr.effects : std::nullopt,
                             instr.loc};
}

// The instruction's value, moved out of a consumed function.
ReactiveValue value_of(const BuildContext& cx, const hir::Instruction& instr) {
  // Spends the instruction just as convert does, so one instruction must go through one of the two
  // and not both. extract_value_block_result keeps to this: the last instruction comes here and
  // those before it go to convert.
  if (hir::Instruction* owned = cx.owned(instr)) return plain(std::move(owned->value));
  return plain(instr.value);
}

// A value written to its place by an instruction this pass makes itself (no effects).
ReactiveInstruction store(EvaluationOrder id, const Place& place, ReactiveValue value, const Loc& loc) {
  return ReactiveInstruction{id, place, std::move(value), std::nullopt, loc};
}

// The instructions run in order and then `value` is the result. `id` is the evaluation order of
// that final value, not of the first instruction.
ReactiveValue sequence(std::vector<ReactiveInstruction> instructions, EvaluationOrder id, ReactiveValue value,
                       const Loc& loc) {
  return ReactiveValue(values::SequenceExpression{std::move(instructions), id, std::move(value), loc});
}

// What one walk of a value block gives: where the chain ended, its value, the place that
// receives it and the id it is computed under.
struct ValueBlockResult {
  // The block where the walk stopped, which can lie well past the one it started from.
  // visit_test_block reads this block's terminal to find the branch.
  BlockId block;
  ReactiveValue value;
  Place place;
  EvaluationOrder id;
};
// A walked test together with the two successors of the branch that ended it. The branch is not
// followed here: the caller decides which successors to walk and how they combine.
struct TestBlockResult {
  ValueBlockResult test;
  BlockId consequent;
  BlockId alternate;
  // Location of the branch itself, which visit_optional gives to the store of the test value; the
  // logical form uses its terminal's location for that store.
  Loc branch_loc;
};
// A value terminal folded into one value. `fallthrough` tells visit_nested_value_terminal where
// the chain goes on, and `id` is the terminal's own, not that of an arm.
struct ValueTerminalResult {
  ReactiveValue value;
  Place place;
  BlockId fallthrough;
  EvaluationOrder id;
};

// ---- value blocks ----

Result<ValueBlockResult> visit_value_block(BuildContext& cx, BlockId id, const Loc& loc, std::optional<BlockId> guard);

Result<ValueBlockResult> extract_value_block_result(BuildContext& cx,
                                                    const std::vector<const hir::Instruction*>& instrs, BlockId block,
                                                    const Loc& loc) {
  // A result needs a last instruction to take its value, place and id from. Callers that allow an
  // empty block deal with it before coming here.
  if (instrs.empty()) return invariant("Expected non-empty instructions");
  const hir::Instruction& last = *instrs.back();
  Place place = last.lvalue;
  std::optional<ReactiveValue> value;
  // A final store into a temporary is dropped and replaced by a load of what it stored, with the
  // store's target as the result place. For `t5 = StoreLocal t3 = t2` the result is place t3 with
  // value `LoadLocal t2`, so whoever uses the result can write t3 itself. A store into anything
  // else stays as the value, under the instruction's own lvalue.
  if (const auto* store_local = std::get_if<hir::values::StoreLocal>(&last.value)) {
    auto temporary = cx.is_temporary(store_local->lvalue.place);
    if (!temporary) return Fail(std::move(temporary.error()));
    if (*temporary) {
      place = store_local->lvalue.place;
      value = plain(hir::values::LoadLocal{store_local->value, store_local->value.loc});
    }
  }
  // Taken only when no load replaced the value, so in the temporary case the last instruction is
  // left unspent. `place` was copied out beforehand.
  if (!value) value = value_of(cx, last);
  // A lone instruction gives its bare value, with no sequence around it. With three instructions,
  // the first two become the leading part and the third the sequence's value.
  if (instrs.size() == 1) return ValueBlockResult{block, std::move(*value), place, last.id};
  std::vector<ReactiveInstruction> leading;
  leading.reserve(instrs.size() - 1);
  for (std::size_t i = 0; i + 1 < instrs.size(); ++i) leading.push_back(convert(cx, *instrs[i]));
  return ValueBlockResult{block, sequence(std::move(leading), last.id, std::move(*value), loc), place, last.id};
}

// Puts a block's instructions in front of a result that was computed further along the chain.
// Block, place and id stay those of the later result; only the value is wrapped, and it may itself
// be a sequence, which gives nesting rather than one flat list.
ValueBlockResult wrap_with_sequence(const BuildContext& cx, const std::vector<const hir::Instruction*>& instrs,
                                    ValueBlockResult result, const Loc& loc) {
  // No instructions means no wrapper, so empty sequences are not made.
  if (instrs.empty()) return result;
  std::vector<ReactiveInstruction> converted;
  converted.reserve(instrs.size());
  for (const auto* instr : instrs) converted.push_back(convert(cx, *instr));
  result.value = sequence(std::move(converted), result.id, std::move(result.value), loc);
  return result;
}

// A loop header's value as one flat sequence that ends with the store into the result's place.
ReactiveValue value_block_result_to_sequence(ValueBlockResult result, const Loc& loc) {
  // Flattening, by example: `[a, b; [c; v]]` with place p becomes `[a, b, c, p = v]`, whose own
  // value is undefined.
  std::vector<ReactiveInstruction> instructions;
  ReactiveValue current = std::move(result.value);
  while (auto* seq = std::get_if<values::SequenceExpression>(&current)) {
    for (auto& instr : seq->instructions) instructions.push_back(std::move(instr));
    // The inner value is first moved into a local because `current` owns it: assigning straight
    // from it would destroy the sequence while its own child is being read.
    ReactiveValue inner = std::move(*seq->value);
    current = std::move(inner);
  }
  // An empty branch block yields a load of its tested place with that same place as the result.
  // Storing it would write `p = LoadLocal p`, so the store is left out in that case.
  bool loads_own_place = false;
  if (const auto* value = std::get_if<hir::InstructionValue>(&current)) {
    if (const auto* load = std::get_if<hir::values::LoadLocal>(value))
      loads_own_place = load->place.identifier == result.place.identifier;
  }
  if (!loads_own_place) instructions.push_back(store(result.id, result.place, std::move(current), loc));
  // All the work is in the instructions, so the sequence ends in an undefined primitive under the
  // result's id.
  return sequence(std::move(instructions), result.id,
                  plain(hir::values::Primitive{hir::PrimitiveValue{hir::UndefinedValue{}}, loc}), loc);
}

// Reports the variant index of the terminal that was found. The numbers are those of the switch in
// emit_terminal, so Discriminant(4) means a goto. Kept out of line so that the formatting stays
// off the normal path.
[[gnu::noinline, gnu::cold]] Fail not_a_branch(std::string_view kind, std::size_t found) {
  return invariant(fmt::format("Expected a branch terminal for {} test block, got Discriminant({})", kind, found));
}

// An empty goto block has neither an instruction nor a tested place to give a value. The reason
// text is used twice, as the headline and as the message of the detail that points at `loc`; the
// block number goes in the description.
[[gnu::noinline, gnu::cold]] Fail empty_goto(BlockId id, const Loc& loc) {
  const std::string reason = "Unexpected empty block with `goto` terminal";
  CompilerDiagnostic diagnostic = make_invariant_error(reason, fmt::format("Block bb{} is empty", id.value));
  diagnostic.details.push_back(diag::DiagnosticErrorDetail{loc, reason, std::nullopt});
  return Fail(std::move(diagnostic));
}

// Walks the test without a guard block, then requires that the walk ended at a branch. `kind`
// serves only the error text.
[[gnu::noinline]] Result<TestBlockResult> visit_test_block(BuildContext& cx, BlockId id, const Loc& loc,
                                                           std::string_view kind) {
  zoruz_compiler_ast::DepthGuard depth(cx.depth);
  if (!depth) return too_deep();
  auto test = visit_value_block(cx, id, loc, std::nullopt);
  if (!test) return Fail(std::move(test.error()));
  // Looks up the block where the walk ended, not `id`: a test that contains a nested value
  // terminal or a maybe-throw ends in a later block, and the branch is there.
  auto end = cx.block(test->block);
  if (!end) return Fail(std::move(end.error()));
  const auto* branch = std::get_if<t::Branch>(&(*end)->terminal);
  if (branch == nullptr) return not_a_branch(kind, (*end)->terminal.index());
  // `branch` points into the HIR and not into `test`, so its fields can still be read once `test`
  // has been moved.
  return TestBlockResult{std::move(*test), branch->consequent, branch->alternate, branch->loc};
}

// The test's value stored into its place, as the first operand of a logical or optional value.
ReactiveValue stored_test(TestBlockResult& test, ValueBlockResult& walked, const Loc& store_loc, const Loc& loc) {
  // Yields `[test place = test value; walked value]`, so the walked arm can read the test's result
  // from its place. Both values are moved out, but `walked.place` stays readable and the callers
  // use it afterwards.
  std::vector<ReactiveInstruction> one;
  one.push_back(store(test.test.id, test.test.place, std::move(test.test.value), store_loc));
  return sequence(std::move(one), walked.id, std::move(walked.value), loc);
}

// The consequent always supplies the left operand and the alternate the right, whatever the
// operator is; `op` is passed through unchanged. The left operand carries the store of the test,
// so the test is evaluated once, ahead of it.
[[gnu::noinline]] Result<ValueTerminalResult> visit_logical(BuildContext& cx, const t::Logical& term) {
  auto test = visit_test_block(cx, term.test, term.loc, "logical");
  if (!test) return Fail(std::move(test.error()));
  auto left = visit_value_block(cx, test->consequent, term.loc, term.fallthrough);
  if (!left) return Fail(std::move(left.error()));
  ReactiveValue left_value = stored_test(*test, *left, term.loc, term.loc);
  auto right = visit_value_block(cx, test->alternate, term.loc, term.fallthrough);
  if (!right) return Fail(std::move(right.error()));
  // The result's place is the left arm's. The right arm's place is not consulted.
  return ValueTerminalResult{
      ReactiveValue(values::LogicalExpression{term.op, std::move(left_value), std::move(right->value), term.loc}),
      left->place, term.fallthrough, term.id};
}

// The test value becomes the condition directly, without the store into its place that the logical
// and optional forms put in front of an arm.
[[gnu::noinline]] Result<ValueTerminalResult> visit_ternary(BuildContext& cx, const t::Ternary& term) {
  auto test = visit_test_block(cx, term.test, term.loc, "ternary");
  if (!test) return Fail(std::move(test.error()));
  auto consequent = visit_value_block(cx, test->consequent, term.loc, term.fallthrough);
  if (!consequent) return Fail(std::move(consequent.error()));
  auto alternate = visit_value_block(cx, test->alternate, term.loc, term.fallthrough);
  if (!alternate) return Fail(std::move(alternate.error()));
  // The whole expression is written to the place of the consequent arm; only the alternate's value
  // is used.
  Place place = consequent->place;
  return ValueTerminalResult{
      ReactiveValue(values::ConditionalExpression{std::move(test->test.value), std::move(consequent->value),
                                                  std::move(alternate->value), term.loc}),
      place, term.fallthrough, term.id};
}

// Only the consequent is walked. The alternate from the branch is not visited, and the short
// circuit is carried by OptionalExpression together with its `optional` flag.
[[gnu::noinline]] Result<ValueTerminalResult> visit_optional(BuildContext& cx, const t::Optional& term) {
  auto test = visit_test_block(cx, term.test, term.loc, "optional");
  if (!test) return Fail(std::move(test.error()));
  auto consequent = visit_value_block(cx, test->consequent, term.loc, term.fallthrough);
  if (!consequent) return Fail(std::move(consequent.error()));
  const Loc branch_loc = test->branch_loc;
  ReactiveValue inner = stored_test(*test, *consequent, branch_loc, term.loc);
  return ValueTerminalResult{
      ReactiveValue(values::OptionalExpression{term.id, std::move(inner), term.optional, term.loc}), consequent->place,
      term.fallthrough, term.id};
}

// Shared by visit_nested_value_terminal, for values inside values, and emit_value_terminal, for
// those at statement level. The depth guard here is the middle one of the three levels a nested
// value costs.
[[gnu::noinline]] Result<ValueTerminalResult> visit_value_block_terminal(BuildContext& cx,
                                                                         const hir::Terminal& terminal) {
  zoruz_compiler_ast::DepthGuard depth(cx.depth);
  if (!depth) return too_deep();
  // A sequence terminal adds no node of its own: the inner value is passed up as it is, under the
  // terminal's id in place of the inner one.
  if (const auto* seq = std::get_if<t::Sequence>(&terminal)) {
    auto inner = visit_value_block(cx, seq->block, seq->loc, seq->fallthrough);
    if (!inner) return Fail(std::move(inner.error()));
    return ValueTerminalResult{std::move(inner->value), inner->place, seq->fallthrough, seq->id};
  }
  if (const auto* logical = std::get_if<t::Logical>(&terminal)) return visit_logical(cx, *logical);
  if (const auto* ternary = std::get_if<t::Ternary>(&terminal)) return visit_ternary(cx, *ternary);
  if (const auto* optional = std::get_if<t::Optional>(&terminal)) return visit_optional(cx, *optional);
  if (std::holds_alternative<t::Label>(terminal)) {
    CompilerDiagnostic todo;
    todo.category = diag::ErrorCategory::Todo;
    todo.reason = "Support labeled statements combined with value blocks is not yet implemented";
    return Fail(std::move(todo));
  }
  return invariant("Unsupported terminal kind in value block");
}

// A block whose terminal is itself a value-block terminal: its instructions and the terminal's
// stored value, then the chain that goes on at the terminal's fallthrough.
[[gnu::noinline]] Result<ValueBlockResult> visit_nested_value_terminal(BuildContext& cx, const BasicBlock& block,
                                                                       const Loc& loc) {
  // The terminal is walked before this block's own instructions are converted. Evaluation order is
  // restored when the sequence is put together: the block's instructions, the terminal's value,
  // then what follows.
  auto init = visit_value_block_terminal(cx, block.terminal);
  if (!init) return Fail(std::move(init.error()));
  auto after = cx.block(init->fallthrough);
  if (!after) return Fail(std::move(after.error()));
  // Walking on into such a block would end with the empty_goto diagnostic, so the chain has to
  // stop here. The result names the fallthrough as its end block.
  if ((*after)->instructions.empty() && std::holds_alternative<t::Goto>((*after)->terminal)) {
    // Nothing reads the terminal's value where the chain goes on (a loop update such as `i++, j--`
    // whose result is dropped): that value ends the chain.
    auto instrs = cx.instructions(block);
    if (!instrs) return Fail(std::move(instrs.error()));
    return wrap_with_sequence(cx, *instrs,
                              ValueBlockResult{init->fallthrough, std::move(init->value), init->place, init->id}, loc);
  }
  auto final_result = visit_value_block(cx, init->fallthrough, loc, std::nullopt);
  if (!final_result) return Fail(std::move(final_result.error()));
  auto instrs = cx.instructions(block);
  if (!instrs) return Fail(std::move(instrs.error()));
  // For a block `[i1, i2]` ending in a ternary with place t, whose fallthrough holds `[i3, i4]`,
  // the outcome is `[i1, i2, t = ternary; [i3; i4]]`. The extra slot in the reserve is for the
  // store into t.
  std::vector<ReactiveInstruction> instructions;
  instructions.reserve(instrs->size() + 1);
  for (const auto* instr : *instrs) instructions.push_back(convert(cx, *instr));
  instructions.push_back(store(init->id, init->place, std::move(init->value), loc));
  // Only the value is replaced. Block, place and id remain those of the chain's end, which is what
  // visit_test_block needs to find the branch.
  final_result->value = sequence(std::move(instructions), final_result->id, std::move(final_result->value), loc);
  return final_result;
}

// A block ending in a branch or goto: its own instructions give the value.
[[gnu::noinline]] Result<ValueBlockResult> value_of_instructions(BuildContext& cx, const BasicBlock& block,
                                                                 const Loc& loc) {
  auto instrs = cx.instructions(block);
  if (!instrs) return Fail(std::move(instrs.error()));
  return extract_value_block_result(cx, *instrs, block.id, loc);
}

// The handler edge is not modelled: the chain goes on at the continuation.
[[gnu::noinline]] Result<ValueBlockResult> value_of_maybe_throw(BuildContext& cx, const BasicBlock& block,
                                                                const t::MaybeThrow& maybe_throw, const Loc& loc,
                                                                std::optional<BlockId> guard) {
  auto continuation = cx.block(maybe_throw.continuation);
  if (!continuation) return Fail(std::move(continuation.error()));
  auto instrs = cx.instructions(block);
  if (!instrs) return Fail(std::move(instrs.error()));
  // An empty goto continuation has no value to offer, so this block's instructions give it. The
  // continuation is still recorded as the end block, because that is where the chain stopped.
  if ((*continuation)->instructions.empty() && std::holds_alternative<t::Goto>((*continuation)->terminal))
    return extract_value_block_result(cx, *instrs, maybe_throw.continuation, loc);
  // The guard goes along with the walk, so a continuation that leads onto the fallthrough is still
  // caught.
  auto rest = visit_value_block(cx, maybe_throw.continuation, loc, guard);
  if (!rest) return Fail(std::move(rest.error()));
  return wrap_with_sequence(cx, *instrs, std::move(*rest), loc);
}

// Follows one chain of blocks to the branch or goto that ends it and returns its value. Gotos and
// branches are not followed: a goto ends an arm, and a branch is left for visit_test_block to
// read. `guard` is the fallthrough of the enclosing value terminal, if there is one.
Result<ValueBlockResult> visit_value_block(BuildContext& cx, BlockId id, const Loc& loc, std::optional<BlockId> guard) {
  zoruz_compiler_ast::DepthGuard depth(cx.depth);
  if (!depth) return too_deep();
  auto found = cx.block(id);
  if (!found) return Fail(std::move(found.error()));
  const BasicBlock& block = **found;
  // With a guard of bb7, an arm that arrives at bb7 has run past its own end and would absorb code
  // that belongs after the whole expression. The build stops instead.
  if (guard && id == *guard)
    return numbered("Did not expect to reach the fallthrough of a value block (bb", id.value, ")");
  if (const auto* branch = std::get_if<t::Branch>(&block.terminal)) {
    // With nothing computed in the block, its value is the place being tested, loaded under the
    // branch's id.
    if (block.instructions.empty())
      return ValueBlockResult{id, plain(hir::values::LoadLocal{branch->test, branch->test.loc}), branch->test,
                              branch->id};
    return value_of_instructions(cx, block, loc);
  }
  if (std::holds_alternative<t::Goto>(block.terminal)) {
    if (block.instructions.empty()) return empty_goto(id, loc);
    return value_of_instructions(cx, block, loc);
  }
  if (const auto* maybe_throw = std::get_if<t::MaybeThrow>(&block.terminal))
    return value_of_maybe_throw(cx, block, *maybe_throw, loc, guard);
  // Any other terminal comes here, including kinds that cannot be part of a value;
  // visit_value_block_terminal turns those down with a diagnostic.
  return visit_nested_value_terminal(cx, block, loc);
}

// ---- statements ----

Result<void> emit_block(BuildContext& cx, BlockId id, ReactiveBlock& out);

// Builds a nested block into a vector of its own. On failure the partly filled block is dropped
// and only the diagnostic goes up.
Result<ReactiveBlock> build_block(BuildContext& cx, BlockId id) {
  ReactiveBlock block;
  if (auto r = emit_block(cx, id, block); !r) return Fail(std::move(r.error()));
  return block;
}

// Only a statement that owns its fallthrough gets a label, named after that block. Without
// ownership there is no label.
std::optional<ReactiveLabel> label_of(const std::optional<BlockId>& fallthrough) {
  if (!fallthrough) return std::nullopt;
  return ReactiveLabel{*fallthrough, false};
}

// Appended with `emplace_back`, the statement is made in its slot rather than moved there.
ReactiveTerminalStatement terminal_statement(ReactiveTerminal terminal, const std::optional<BlockId>& fallthrough) {
  return ReactiveTerminalStatement{std::move(terminal), label_of(fallthrough)};
}

// The first steps of the fallthrough pattern: the fallthrough is owned when no enclosing
// construct has it (and, with the reachability test, when it is reachable), and then scheduled.
Result<std::optional<BlockId>> own_fallthrough(BuildContext& cx, BlockId fallthrough, TargetKind kind,
                                               bool test_reachable, std::vector<std::uint32_t>& ids) {
  // An empty result is not an error. It means an enclosing construct will emit the block, or that
  // it cannot be reached. For example, an inner `if` that ends at the same block as the outer one
  // owns nothing, and the outer `if` goes on there.
  if (cx.is_scheduled(fallthrough) || (test_reachable && !cx.reachable(fallthrough))) return std::optional<BlockId>();
  // Scheduling has to come before the inner blocks are built: that is what turns their gotos to
  // this block into breaks. The id is added to `ids` so that the caller can undo it with
  // unschedule_all.
  auto id = cx.schedule(fallthrough, kind);
  if (!id) return Fail(std::move(id.error()));
  ids.push_back(*id);
  return std::optional<BlockId>(fallthrough);
}

// Loop bodies are owned unless scheduled already or equal to the fallthrough.
std::optional<BlockId> loop_body(const BuildContext& cx, BlockId loop_block, BlockId fallthrough) {
  // Has to be asked before the loop itself is scheduled, since the answer depends on what is
  // scheduled at that moment. Every loop emitter therefore calls it first and reports an empty
  // answer later.
  if (cx.is_scheduled(loop_block) || loop_block == fallthrough) return std::nullopt;
  return loop_block;
}

using Next = Result<std::optional<BlockId>>;

[[gnu::noinline]] Next emit_if(BuildContext& cx, const t::If& term, ReactiveBlock& out) {
  std::vector<std::uint32_t> ids;
  // Passes true, so an unreachable fallthrough, as when both arms return, is not owned: the `if`
  // gets no label and the chain ends with it.
  auto owned = own_fallthrough(cx, term.fallthrough, TargetKind::If, true, ids);
  if (!owned) return Fail(std::move(owned.error()));
  if (cx.is_scheduled(term.consequent))
    return numbered("Unexpected 'if' where consequent is already scheduled (bb", term.consequent.value, ")");
  auto consequent = build_block(cx, term.consequent);
  if (!consequent) return Fail(std::move(consequent.error()));
  std::optional<ReactiveBlock> alternate;
  // An alternate equal to the fallthrough means there is no else. It is left empty, and the block
  // is emitted after the statement instead of inside it.
  if (term.alternate != term.fallthrough) {
    if (cx.is_scheduled(term.alternate))
      return numbered("Unexpected 'if' where the alternate is already scheduled (bb", term.alternate.value, ")");
    auto built = build_block(cx, term.alternate);
    if (!built) return Fail(std::move(built.error()));
    alternate = std::move(*built);
  }
  // Undoes the scheduling before the chain moves on to the fallthrough. The error returns above
  // skip this step, since a failure ends the whole build.
  if (auto r = cx.unschedule_all(ids); !r) return Fail(std::move(r.error()));
  out.emplace_back(terminal_statement(
      terminals::If{term.test, std::move(*consequent), std::move(alternate), term.id, term.loc}, *owned));
  // The same value that labelled the statement tells emit_block where to go on, so the two cannot
  // disagree.
  return *owned;
}

// A branch met at statement level has no fallthrough. Both arms are built to their ends, the
// statement gets no label, and the chain stops after it.
[[gnu::noinline]] Next emit_branch(BuildContext& cx, const t::Branch& term, ReactiveBlock& out) {
  ReactiveBlock consequent;
  if (cx.is_scheduled(term.consequent)) {
    auto jump = cx.visit_break(term.consequent, term.id, term.loc);
    if (!jump) return Fail(std::move(jump.error()));
    // The outer layer is the error and the inner one an optional statement. When visit_break finds
    // no statement is needed, the consequent stays an empty block.
    if (*jump) consequent.push_back(std::move(**jump));
  } else {
    auto built = build_block(cx, term.consequent);
    if (!built) return Fail(std::move(built.error()));
    consequent = std::move(*built);
  }
  if (cx.is_scheduled(term.alternate)) return invariant("Unexpected 'branch' where the alternate is already scheduled");
  auto alternate = build_block(cx, term.alternate);
  if (!alternate) return Fail(std::move(alternate.error()));
  out.emplace_back(terminal_statement(
      terminals::If{term.test, std::move(consequent), std::move(*alternate), term.id, term.loc}, std::nullopt));
  return std::optional<BlockId>();
}

[[gnu::noinline]] Next emit_switch(BuildContext& cx, const t::Switch& term, ReactiveBlock& out) {
  std::vector<std::uint32_t> ids;
  auto owned = own_fallthrough(cx, term.fallthrough, TargetKind::Switch, true, ids);
  if (!owned) return Fail(std::move(owned.error()));
  // From the last case to the first: each stays scheduled, so a jump into a later case breaks to it.
  std::vector<ReactiveSwitchCase> cases;
  // With cases A, B and C, C is built and scheduled first, then B, then A, so by the time A is
  // built both later blocks are known jump targets.
  for (auto it = term.cases.rbegin(); it != term.cases.rend(); ++it) {
    if (cx.is_scheduled(it->block)) {
      // A case that leads straight to the fallthrough has no body, and no entry is made for it.
      // Any other block that is already scheduled, such as one shared by two cases, ends the
      // build.
      if (it->block == term.fallthrough) continue;
      return invariant("Unexpected 'switch' where a case is already scheduled and block is not the fallthrough");
    }
    auto built = build_block(cx, it->block);
    if (!built) return Fail(std::move(built.error()));
    // Scheduled only after its own body is built, so the case is a target for the cases before it
    // and not for itself.
    auto id = cx.schedule(it->block, TargetKind::Case);
    if (!id) return Fail(std::move(id.error()));
    ids.push_back(*id);
    cases.push_back(ReactiveSwitchCase{it->test, std::move(*built)});
  }
  // The cases were collected last to first; this puts them back in the terminal's order.
  std::reverse(cases.begin(), cases.end());
  if (auto r = cx.unschedule_all(ids); !r) return Fail(std::move(r.error()));
  out.emplace_back(terminal_statement(terminals::Switch{term.test, std::move(cases), term.id, term.loc}, *owned));
  return *owned;
}

// The loop pattern's scheduling: the fallthrough owned when nothing else has it, then the loop
// entry, whether or not the fallthrough is owned.
Result<std::optional<BlockId>> schedule_loop(BuildContext& cx, BlockId fallthrough, BlockId continue_block,
                                             BlockId loop_block, std::vector<std::uint32_t>& ids) {
  // Unlike own_fallthrough, this neither tests reachability nor schedules the fallthrough
  // separately: the one loop entry holds fallthrough, continue target and body, and gives a single
  // id to undo.
  std::optional<BlockId> owned;
  if (!cx.is_scheduled(fallthrough)) owned = fallthrough;
  auto id = cx.schedule_loop(fallthrough, continue_block, loop_block);
  if (!id) return Fail(std::move(id.error()));
  ids.push_back(*id);
  return owned;
}

// The common end of every loop emitter. `make` is called once, after unscheduling has succeeded;
// the lambdas passed in move out of their captured locals, so a second call would build an empty
// loop.
template <class Make>
Next finish_loop(BuildContext& cx, std::vector<std::uint32_t>& ids, const std::optional<BlockId>& owned,
                 ReactiveBlock& out, Make&& make) {
  if (auto r = cx.unschedule_all(ids); !r) return Fail(std::move(r.error()));
  out.emplace_back(terminal_statement(make(), owned));
  return owned;
}

[[gnu::noinline]] Next emit_do_while(BuildContext& cx, const t::DoWhile& term, ReactiveBlock& out) {
  const auto body_block = loop_body(cx, term.loop_block, term.fallthrough);
  std::vector<std::uint32_t> ids;
  // The test block is the continue target, since a `continue` in a do-while goes to the condition.
  auto owned = schedule_loop(cx, term.fallthrough, term.test, term.loop_block, ids);
  if (!owned) return Fail(std::move(owned.error()));
  if (!body_block) return invariant("Unexpected 'do-while' where the loop is already scheduled");
  // The body is built before the test is walked, in the order in which the two run.
  auto body = build_block(cx, *body_block);
  if (!body) return Fail(std::move(body.error()));
  auto test = visit_value_block(cx, term.test, term.loc, std::nullopt);
  if (!test) return Fail(std::move(test.error()));
  return finish_loop(cx, ids, *owned, out, [&] {
    return terminals::DoWhile{std::move(*body), std::move(test->value), term.id, term.loc};
  });
}

[[gnu::noinline]] Next emit_while(BuildContext& cx, const t::While& term, ReactiveBlock& out) {
  const auto body_block = loop_body(cx, term.loop_block, term.fallthrough);
  std::vector<std::uint32_t> ids;
  std::optional<BlockId> owned;
  // A while loop tests reachability, which the shared schedule_loop does not, so it works out
  // ownership itself. An unreachable fallthrough gives no label and no next block, yet it is still
  // handed to the loop entry.
  if (!cx.is_scheduled(term.fallthrough) && cx.reachable(term.fallthrough)) owned = term.fallthrough;
  auto id = cx.schedule_loop(term.fallthrough, term.test, term.loop_block);
  if (!id) return Fail(std::move(id.error()));
  ids.push_back(*id);
  // Here the test is walked first, as it runs before the body. Its value is used as it is, not
  // flattened with a store as loop headers are.
  auto test = visit_value_block(cx, term.test, term.loc, std::nullopt);
  if (!test) return Fail(std::move(test.error()));
  if (!body_block) return invariant("Unexpected 'while' where the loop is already scheduled");
  auto body = build_block(cx, *body_block);
  if (!body) return Fail(std::move(body.error()));
  return finish_loop(cx, ids, owned, out, [&] {
    return terminals::While{std::move(test->value), std::move(*body), term.id, term.loc};
  });
}

[[gnu::noinline]] Next emit_for(BuildContext& cx, const t::For& term, ReactiveBlock& out) {
  const auto body_block = loop_body(cx, term.loop_block, term.fallthrough);
  std::vector<std::uint32_t> ids;
  // A `continue` goes to the update block, or to the test when the loop has no update, as in `for
  // (init; test;)`.
  auto owned = schedule_loop(cx, term.fallthrough, term.update.value_or(term.test), term.loop_block, ids);
  if (!owned) return Fail(std::move(owned.error()));
  auto init = visit_value_block(cx, term.init, term.loc, std::nullopt);
  if (!init) return Fail(std::move(init.error()));
  // The initializer matters for its effects, so it becomes a flat list of instructions. The test
  // and the update keep their value form.
  ReactiveValue init_value = value_block_result_to_sequence(std::move(*init), term.loc);
  auto test = visit_value_block(cx, term.test, term.loc, std::nullopt);
  if (!test) return Fail(std::move(test.error()));
  // Stays empty when the loop has no update, which keeps that case apart from an update that has a
  // value.
  std::optional<hir::ValueBox<ReactiveValue>> update;
  if (term.update) {
    auto walked = visit_value_block(cx, *term.update, term.loc, std::nullopt);
    if (!walked) return Fail(std::move(walked.error()));
    update = std::move(walked->value);
  }
  if (!body_block) return invariant("Unexpected 'for' where the loop is already scheduled");
  auto body = build_block(cx, *body_block);
  if (!body) return Fail(std::move(body.error()));
  return finish_loop(cx, ids, *owned, out, [&] {
    return terminals::For{
        std::move(init_value), std::move(test->value), std::move(update), std::move(*body), term.id, term.loc};
  });
}

[[gnu::noinline]] Next emit_for_of(BuildContext& cx, const t::ForOf& term, ReactiveBlock& out) {
  const auto body_block = loop_body(cx, term.loop_block, term.fallthrough);
  std::vector<std::uint32_t> ids;
  // The continue target is the init block, since each new iteration starts there.
  auto owned = schedule_loop(cx, term.fallthrough, term.init, term.loop_block, ids);
  if (!owned) return Fail(std::move(owned.error()));
  auto init = visit_value_block(cx, term.init, term.loc, std::nullopt);
  if (!init) return Fail(std::move(init.error()));
  ReactiveValue init_value = value_block_result_to_sequence(std::move(*init), term.loc);
  auto test = visit_value_block(cx, term.test, term.loc, std::nullopt);
  if (!test) return Fail(std::move(test.error()));
  // The test is flattened too, unlike in the other loops, so its last instruction stores the
  // result into its place.
  ReactiveValue test_value = value_block_result_to_sequence(std::move(*test), term.loc);
  if (!body_block) return invariant("Unexpected 'for-of' where the loop is already scheduled");
  auto body = build_block(cx, *body_block);
  if (!body) return Fail(std::move(body.error()));
  return finish_loop(cx, ids, *owned, out, [&] {
    return terminals::ForOf{std::move(init_value), std::move(test_value), std::move(*body), term.id, term.loc};
  });
}

[[gnu::noinline]] Next emit_for_in(BuildContext& cx, const t::ForIn& term, ReactiveBlock& out) {
  // A for-in terminal has no test block, so only the init and the body are walked. Otherwise the
  // steps are those of for-of, with the init block as the continue target.
  const auto body_block = loop_body(cx, term.loop_block, term.fallthrough);
  std::vector<std::uint32_t> ids;
  auto owned = schedule_loop(cx, term.fallthrough, term.init, term.loop_block, ids);
  if (!owned) return Fail(std::move(owned.error()));
  auto init = visit_value_block(cx, term.init, term.loc, std::nullopt);
  if (!init) return Fail(std::move(init.error()));
  ReactiveValue init_value = value_block_result_to_sequence(std::move(*init), term.loc);
  if (!body_block) return invariant("Unexpected 'for-in' where the loop is already scheduled");
  auto body = build_block(cx, *body_block);
  if (!body) return Fail(std::move(body.error()));
  return finish_loop(cx, ids, *owned, out, [&] {
    return terminals::ForIn{std::move(init_value), std::move(*body), term.id, term.loc};
  });
}

// A logical, ternary, optional or sequence met at statement level: one instruction statement.
[[gnu::noinline]] Next emit_value_terminal(BuildContext& cx, const hir::Terminal& terminal, BlockId fallthrough,
                                           ReactiveBlock& out) {
  std::vector<std::uint32_t> ids;
  // Passes false: the fallthrough is owned even if the reachability test would turn it down,
  // unless an enclosing construct already has it.
  auto owned = own_fallthrough(cx, fallthrough, TargetKind::If, false, ids);
  if (!owned) return Fail(std::move(owned.error()));
  auto result = visit_value_block_terminal(cx, terminal);
  if (!result) return Fail(std::move(result.error()));
  if (auto r = cx.unschedule_all(ids); !r) return Fail(std::move(r.error()));
  // The terminal becomes a plain instruction, `place = value`, and not a terminal statement, so no
  // label is attached. The terminal's id orders it among its neighbours.
  out.emplace_back(ReactiveInstruction{result->id, result->place, std::move(result->value), std::nullopt,
                                       hir::terminal_loc(terminal)});
  return *owned;
}

[[gnu::noinline]] Next emit_label(BuildContext& cx, const t::Label& term, ReactiveBlock& out) {
  std::vector<std::uint32_t> ids;
  // Owning the fallthrough before the block is built is what lets a jump out of the labelled block
  // come out as a break to this statement's label.
  auto owned = own_fallthrough(cx, term.fallthrough, TargetKind::If, true, ids);
  if (!owned) return Fail(std::move(owned.error()));
  if (cx.is_scheduled(term.block)) return invariant("Unexpected 'label' where the block is already scheduled");
  auto block = build_block(cx, term.block);
  if (!block) return Fail(std::move(block.error()));
  if (auto r = cx.unschedule_all(ids); !r) return Fail(std::move(r.error()));
  out.emplace_back(terminal_statement(terminals::Label{std::move(*block), term.id, term.loc}, *owned));
  return *owned;
}

[[gnu::noinline]] Next emit_try(BuildContext& cx, const t::Try& term, ReactiveBlock& out) {
  std::vector<std::uint32_t> ids;
  auto owned = own_fallthrough(cx, term.fallthrough, TargetKind::If, true, ids);
  if (!owned) return Fail(std::move(owned.error()));
  // The handler stays scheduled for the rest of the build.
  cx.catch_handlers.insert(term.handler);
  // The handler was registered before this build, so the context already knows it while the
  // protected block is walked.
  auto block = build_block(cx, term.block);
  if (!block) return Fail(std::move(block.error()));
  // Built without the is_scheduled check the other emitters make on their inner blocks: the
  // handler counts as scheduled by now, and the check would turn it down.
  auto handler = build_block(cx, term.handler);
  if (!handler) return Fail(std::move(handler.error()));
  if (auto r = cx.unschedule_all(ids); !r) return Fail(std::move(r.error()));
  out.emplace_back(terminal_statement(
      terminals::Try{std::move(*block), term.handler_binding, std::move(*handler), term.id, term.loc}, *owned));
  return *owned;
}

// One body serves kept and pruned scopes; the two differ only in the kind of statement appended at
// the end.
template <class Scope>
[[gnu::noinline]] Next emit_scope(BuildContext& cx, const Scope& term, ReactiveBlock& out) {
  std::vector<std::uint32_t> ids;
  auto owned = own_fallthrough(cx, term.fallthrough, TargetKind::If, false, ids);
  if (!owned) return Fail(std::move(owned.error()));
  // Recorded only when this scope owns the fallthrough, and before the inner block is built, so
  // the set already holds it for the jumps met inside.
  if (*owned) cx.scope_fallthroughs.insert(**owned);
  if (cx.is_scheduled(term.block)) return invariant("Unexpected 'scope' where the block is already scheduled");
  auto block = build_block(cx, term.block);
  if (!block) return Fail(std::move(block.error()));
  if (auto r = cx.unschedule_all(ids); !r) return Fail(std::move(r.error()));
  // Scope statements take no label, even when the fallthrough is owned. The owned block is still
  // returned so that the chain goes on there.
  if constexpr (std::is_same_v<Scope, t::Scope>) {
    out.emplace_back(ReactiveScopeBlock{term.scope, std::move(*block)});
  } else {
    out.emplace_back(PrunedReactiveScopeBlock{term.scope, std::move(*block)});
  }
  return *owned;
}

// Throw and return end the chain: no label, no next block.
template <class Exit>
[[gnu::noinline]] Next emit_exit(const Exit& v, ReactiveBlock& out) {
  if constexpr (std::is_same_v<Exit, t::Throw>) {
    out.emplace_back(terminal_statement(terminals::Throw{v.value, v.id, v.loc}, std::nullopt));
  } else {
    out.emplace_back(terminal_statement(terminals::Return{v.value, v.id, v.loc}, std::nullopt));
  }
  return std::optional<BlockId>();
}

[[gnu::noinline]] Next emit_goto(BuildContext& cx, const t::Goto& v, ReactiveBlock& out) {
  if (v.variant == hir::GotoVariant::Break) {
    auto jump = cx.visit_break(v.block, v.id, v.loc);
    if (!jump) return Fail(std::move(jump.error()));
    // A break may need no statement, in which case nothing is appended. A continue either gives a
    // statement or fails, which is why the other arm has no such test.
    if (*jump) out.push_back(std::move(**jump));
  } else if (v.variant == hir::GotoVariant::Continue) {
    auto jump = cx.visit_continue(v.block, v.id, v.loc);
    if (!jump) return Fail(std::move(jump.error()));
    out.push_back(std::move(*jump));
  }
  // The target is not walked from here. It is emitted by the construct that scheduled it.
  return std::optional<BlockId>();
}

// Appends the statement of a block's terminal; gives the block to go on with, if any. With
// emit_block it counts two levels per nested statement, as the value-block walks count three
// per nested value (walk, terminal, test): the guard's limit then keeps within a worker's stack.
Next emit_terminal(BuildContext& cx, const hir::Terminal& terminal, ReactiveBlock& out) {
  zoruz_compiler_ast::DepthGuard depth(cx.depth);
  if (!depth) return too_deep();
  // The case numbers are positions in the hir::Terminal variant. If the variant is reordered, they
  // must change with it, or `std::get` throws on the mismatch.
  switch (terminal.index()) {
    case 0:  // Unsupported
      return invariant("Unexpected unsupported terminal");
    case 1:  // Unreachable
      // Nothing to emit and nowhere to go on; this is not an error.
      return std::optional<BlockId>();
    case 2:
      return emit_exit(std::get<t::Throw>(terminal), out);
    case 3:
      return emit_exit(std::get<t::Return>(terminal), out);
    case 4:
      return emit_goto(cx, std::get<t::Goto>(terminal), out);
    case 5:
      return emit_if(cx, std::get<t::If>(terminal), out);
    case 6:
      return emit_branch(cx, std::get<t::Branch>(terminal), out);
    case 7:
      return emit_switch(cx, std::get<t::Switch>(terminal), out);
    case 8:
      return emit_do_while(cx, std::get<t::DoWhile>(terminal), out);
    case 9:
      return emit_while(cx, std::get<t::While>(terminal), out);
    case 10:
      return emit_for(cx, std::get<t::For>(terminal), out);
    case 11:
      return emit_for_of(cx, std::get<t::ForOf>(terminal), out);
    case 12:
      return emit_for_in(cx, std::get<t::ForIn>(terminal), out);
    case 13:
      // The fallthrough is passed on its own because emit_value_terminal takes the whole variant
      // and does not look into it for the block.
      return emit_value_terminal(cx, terminal, std::get<t::Logical>(terminal).fallthrough, out);
    case 14:
      return emit_value_terminal(cx, terminal, std::get<t::Ternary>(terminal).fallthrough, out);
    case 15:
      return emit_value_terminal(cx, terminal, std::get<t::Optional>(terminal).fallthrough, out);
    case 16:
      return emit_label(cx, std::get<t::Label>(terminal), out);
    case 17:
      return emit_value_terminal(cx, terminal, std::get<t::Sequence>(terminal).fallthrough, out);
    case 18: {
      const auto& v = std::get<t::MaybeThrow>(terminal);
      // A maybe-throw leaves no statement. The chain simply goes on at the continuation, unless an
      // enclosing construct is going to emit that block.
      if (cx.is_scheduled(v.continuation)) return std::optional<BlockId>();
      return std::optional<BlockId>(v.continuation);
    }
    case 19:
      return emit_try(cx, std::get<t::Try>(terminal), out);
    case 20:
      return emit_scope(cx, std::get<t::Scope>(terminal), out);
    case 21:
      return emit_scope(cx, std::get<t::PrunedScope>(terminal), out);
  }
  // Reached only for an index outside the cases above.
  return invariant("Unexpected unsupported terminal");
}
// Fixes two positions of the variant at compile time: the last one handled and the first of the
// value terminals. An alternative added or removed before either of them stops the build here.
static_assert(std::is_same_v<std::variant_alternative_t<21, hir::Terminal>, t::PrunedScope>);
static_assert(std::is_same_v<std::variant_alternative_t<13, hir::Terminal>, t::Logical>);

// Follows the fallthroughs in a loop rather than by recursion, so a thousand `if` statements in a
// row cost no more depth than one. Only blocks nested inside a statement go deeper.
Result<void> emit_block(BuildContext& cx, BlockId id, ReactiveBlock& out) {
  zoruz_compiler_ast::DepthGuard depth(cx.depth);
  if (!depth) return too_deep();
  std::optional<BlockId> next = id;
  while (next) {
    const BlockId current = *next;
    auto found = cx.block(current);
    if (!found) return Fail(std::move(found.error()));
    // A block emitted twice would duplicate its statements and, in a consuming build, read
    // instructions whose values have already been moved out.
    if (!cx.emitted.insert(current)) return numbered("Block bb", current.value, " was already emitted");
    for (auto index : (*found)->instructions) {
      auto instr = cx.instruction(index);
      if (!instr) return Fail(std::move(instr.error()));
      // Made in its slot: a statement moved into the block costs a walk of its value.
      out.emplace_back(convert(cx, **instr));
    }
    // The terminal comes after the instructions, so its statement lands behind them in `out`. What
    // comes back is the next block of this chain, or nothing at its end.
    auto then = emit_terminal(cx, (*found)->terminal, out);
    if (!then) return Fail(std::move(then.error()));
    next = *then;
    // At depth 1 only the outermost emit_block is running, so no nested walk still holds a pointer
    // to an instruction that is about to be freed.
    if (cx.depth == 1) cx.free_spent_instructions();
  }
  return {};
}

// At most the number of statements `emit_block` appends for the chain from `id`: each block of
// the chain gives its instructions and at most one statement for its terminal, and the chain goes
// on only at a terminal's fallthrough or a maybe-throw's continuation. The body's vector is
// reserved with it, since doubling a body of a few hundred thousand statements left up to half
// of it unused for the rest of the compilation.
std::size_t chain_statement_bound(const BuildContext& cx, BlockId id) {
  // Two chained blocks with 3 and 5 instructions give 4 + 6 = 10. Nested blocks are not counted,
  // as they fill vectors of their own.
  std::size_t bound = 0;
  // A hash set, not flags by id: block ids run across the program, and every nested function's
  // build makes this walk.
  std::unordered_set<BlockId> seen;
  std::optional<BlockId> next = id;
  // Stops at the first block seen before, so a chain that loops back on itself still ends.
  while (next && seen.insert(*next).second) {
    auto found = cx.block(*next);
    // A block that cannot be found only cuts the estimate short. emit_block meets the same block
    // later and reports it.
    if (!found) break;
    const BasicBlock& block = **found;
    bound += block.instructions.size() + 1;
    if (const auto* maybe_throw = std::get_if<t::MaybeThrow>(&block.terminal)) {
      next = maybe_throw->continuation;
    } else if (std::holds_alternative<t::Branch>(block.terminal)) {
      // emit_branch gives no next block, so the chain ends here.
      next.reset();
    } else {
      next = hir::visitors::terminal_fallthrough(block.terminal);
    }
  }
  return bound;
}

// The tree of the function `cx` reads, its body reserved from the entry chain's bound, with a
// little room to spare: straight-line code meets the bound exactly, and a later pass that adds a
// statement (a label dissolving into two) would otherwise move the whole body to a new buffer,
// holding both at once.
std::expected<ReactiveFunction, CompilerDiagnostic> build_tree(BuildContext& cx, const HirFunction& fn,
                                                               bool keep_effects) {
  // Has to be set before the walk, because convert reads it for every instruction.
  cx.keep_effects = keep_effects;
  ReactiveBlock body;
  const std::size_t bound = chain_statement_bound(cx, fn.body.entry);
  // A bound of 640 reserves 640 + 10 + 8 = 658 slots. Below 64 the fraction is zero and the fixed
  // 8 is all the spare room.
  body.reserve(bound + bound / 64 + 8);
  if (auto r = emit_block(cx, fn.body.entry, body); !r) return std::unexpected(std::move(r.error()));
  return ReactiveFunction{fn.id,  fn.name_hint, fn.generator,  fn.is_async,
                          fn.loc, fn.params,    fn.directives, std::move(body)};
}

}  // namespace build_detail

// Lies outside build_detail but serves it too: empty_goto starts from this diagnostic and adds its
// detail.
CompilerDiagnostic make_invariant_error(std::string reason, std::optional<std::string> description) {
  CompilerDiagnostic diagnostic;
  diagnostic.category = zoruz_compiler_diagnostics::ErrorCategory::Invariant;
  diagnostic.reason = std::move(reason);
  diagnostic.description = std::move(description);
  return diagnostic;
}

std::expected<ReactiveFunction, CompilerDiagnostic> build_reactive_function(const HirFunction& fn,
                                                                            const Environment& env, bool keep_effects) {
  // `fn` is const and this context does not consume it, so values are copied into the tree and the
  // caller can go on using the function.
  build_detail::BuildContext cx(fn, env);
  return build_detail::build_tree(cx, fn, keep_effects);
}

CompilerResult<ReactiveFunction> build_reactive_function_consuming(HirFunction& fn, const Environment& env,
                                                                   bool keep_effects) {
  // Declared outside the inner scope so that the result outlives the context. The context reads
  // the function's tables and has to be gone before they are released.
  std::expected<ReactiveFunction, CompilerDiagnostic> built;
  {
    build_detail::BuildContext cx(fn, env, true);
    built = build_detail::build_tree(cx, fn, keep_effects);
  }
  // Assigning `{}` would keep the table's allocation (the initializer-list assignment).
  fn.body.blocks = decltype(fn.body.blocks){};
  // Both tables are released even when the build failed, so after this call `fn` has no blocks or
  // instructions left and cannot be built again.
  fn.instructions = decltype(fn.instructions){};
  // Callers of the consuming form get a CompilerError, so the single diagnostic is wrapped here.
  if (!built) return std::unexpected(CompilerError::from_diagnostic(std::move(built.error())));
  return std::move(*built);
}

}  // namespace zoruz_compiler_reactive_scopes
