// Constant propagation over SSA form: loads of known values become the values, operators over
// known primitives are folded, computed accesses with a known key become named ones, and an `If`
// with a known test becomes a `Goto`. After a walk that replaced a terminal the block graph is
// cleaned and walked again; the known values only grow, so the walks end.
#include <cmath>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/hir/cfg.h"
#include "zoruz_compiler/hir/taken_function.h"
#include "zoruz_compiler/optimization/optimization.h"
#include "zoruz_compiler/optimization/value_folding.h"
#include "zoruz_compiler/ssa/ssa.h"

namespace zoruz_compiler_optimization {

namespace {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace t = zoruz_compiler_hir::terminals;
namespace vf = value_folding;
using diag_loc = std::optional<zoruz_compiler_diagnostics::SourceLocation>;
using zoruz_compiler_diagnostics::internal_failure;

struct Walk {
  Environment& env;
  Constants& constants;
  // Places that JSX uses as a tag: a string constant must not replace their load, or the string
  // would be written back as a tag name.
  const std::unordered_set<hir::IdentifierId>& tag_places;
  std::uint32_t depth = 0;
};

// Calls a clean-up pass whether it reports failure or cannot fail.
template <class F>
CompilerResult<void> call_pass(F&& pass) {
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    pass();
    return {};
  } else {
    auto result = pass();
    if (!result) return std::unexpected(CompilerError(std::move(result.error())));
    return {};
  }
}

const Constant* find_constant(const Constants& constants, const hir::Place& place) {
  auto it = constants.find(place.identifier);
  return it == constants.end() ? nullptr : &it->second;
}

const hir::PrimitiveValue* find_primitive(const Constants& constants, const hir::Place& place) {
  const Constant* c = find_constant(constants, place);
  if (!c) return nullptr;
  const auto* p = std::get_if<PrimitiveConstant>(c);
  return p ? &p->value : nullptr;
}

hir::InstructionValue to_instruction_value(const Constant& constant) {
  if (const auto* p = std::get_if<PrimitiveConstant>(&constant)) return v::Primitive{p->value, p->loc};
  const auto& g = std::get<GlobalConstant>(constant);
  return v::LoadGlobal{g.binding, g.loc};
}

// Two primitives that a phi may merge into one: as `Object.is` compares, except that NaN never
// agrees (0 and -0 stay apart, since `1 / x` tells them apart).
bool same_phi_value(const hir::PrimitiveValue& a, const hir::PrimitiveValue& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<double>(&a)) {
    double y = std::get<double>(b);
    return *x == y && std::signbit(*x) == std::signbit(y);
  }
  return a == b;
}

std::optional<Constant> evaluate_phi(const hir::Phi& phi, const Constants& constants) {
  std::optional<Constant> value;
  for (const auto& [pred, place] : phi.operands) {
    const Constant* operand = find_constant(constants, place);
    if (!operand) return std::nullopt;
    if (!value) {
      value = *operand;
      continue;
    }
    if (const auto* first = std::get_if<PrimitiveConstant>(&*value)) {
      const auto* p = std::get_if<PrimitiveConstant>(operand);
      if (!p || !same_phi_value(first->value, p->value)) return std::nullopt;
    } else {
      const auto* g = std::get_if<GlobalConstant>(operand);
      if (!g || hir::binding_name(g->binding) != hir::binding_name(std::get<GlobalConstant>(*value).binding)) {
        return std::nullopt;
      }
    }
  }
  return value;
}

// A known key that can be written as a named property: a number, or a string that is an identifier.
std::optional<hir::PropertyLiteral> known_property_key(const Constants& constants, const hir::Place& property) {
  const auto* key = find_primitive(constants, property);
  if (!key) return std::nullopt;
  if (const auto* n = std::get_if<double>(key)) return hir::PropertyLiteral{*n};
  if (const auto* s = std::get_if<std::string>(key); s && vf::is_valid_identifier(*s)) return hir::PropertyLiteral{*s};
  return std::nullopt;
}

std::optional<std::string> fold_template(const v::TemplateLiteral& tpl, const Constants& constants) {
  if (tpl.quasis.size() != tpl.subexprs.size() + 1) return std::nullopt;
  for (const auto& quasi : tpl.quasis) {
    if (!quasi.cooked) return std::nullopt;
  }
  std::string text = *tpl.quasis[0].cooked;
  for (std::size_t i = 0; i < tpl.subexprs.size(); ++i) {
    const auto* value = find_primitive(constants, tpl.subexprs[i]);
    if (!value) return std::nullopt;
    auto part = vf::template_text(*value);
    if (!part) return std::nullopt;
    text += *part;
    text += *tpl.quasis[i + 1].cooked;
  }
  return text;
}

CompilerResult<void> propagate(HirFunction& fn, Walk& walk);

CompilerResult<void> propagate_nested(hir::FunctionId id, Walk& walk) {
  auto nested = hir::environment::TakenFunction::take(walk.env.functions, id);
  if (!nested) return std::unexpected(std::move(nested.error()));
  return propagate(**nested, walk);
}

CompilerResult<void> evaluate_instruction(hir::Instruction& instr, Walk& walk) {
  Constants& constants = walk.constants;
  const hir::IdentifierId lvalue = instr.lvalue.identifier;
  auto record = [&](hir::IdentifierId id, Constant c) { constants.insert_or_assign(id, std::move(c)); };
  auto& value = instr.value;
  if (auto* p = std::get_if<v::Primitive>(&value)) {
    record(lvalue, PrimitiveConstant{p->value, p->loc});
  } else if (auto* g = std::get_if<v::LoadGlobal>(&value)) {
    record(lvalue, GlobalConstant{g->binding, g->loc});
  } else if (auto* load = std::get_if<v::LoadLocal>(&value)) {
    if (const Constant* c = find_constant(constants, load->place)) {
      Constant known = *c;
      const auto* p = std::get_if<PrimitiveConstant>(&known);
      bool keep_tag = p && std::holds_alternative<std::string>(p->value) && walk.tag_places.contains(lvalue);
      if (!keep_tag) value = to_instruction_value(known);
      record(lvalue, std::move(known));
    }
  } else if (auto* store = std::get_if<v::StoreLocal>(&value)) {
    if (const Constant* c = find_constant(constants, store->value)) {
      Constant known = *c;
      record(store->lvalue.place.identifier, known);
      record(lvalue, std::move(known));
    }
  } else if (auto* bin = std::get_if<v::BinaryExpression>(&value)) {
    const auto* l = find_primitive(constants, bin->left);
    const auto* r = find_primitive(constants, bin->right);
    if (l && r) {
      if (auto folded = vf::fold_binary(bin->op, *l, *r)) {
        diag_loc loc = bin->loc;
        record(lvalue, PrimitiveConstant{*folded, loc});
        value = v::Primitive{std::move(*folded), loc};
      }
    }
  } else if (auto* un = std::get_if<v::UnaryExpression>(&value)) {
    if (const auto* operand = find_primitive(constants, un->value)) {
      if (auto folded = vf::fold_unary(un->op, *operand)) {
        diag_loc loc = un->loc;
        record(lvalue, PrimitiveConstant{*folded, loc});
        value = v::Primitive{std::move(*folded), loc};
      }
    }
  } else if (auto* pre = std::get_if<v::PrefixUpdate>(&value)) {
    if (const auto* operand = find_primitive(constants, pre->value); operand && std::holds_alternative<double>(*operand)) {
      double n = std::get<double>(*operand) + (pre->operation == hir::UpdateOperator::Increment ? 1 : -1);
      PrimitiveConstant updated{hir::PrimitiveValue{n}, pre->loc};
      record(pre->lvalue.identifier, updated);
      record(lvalue, std::move(updated));
    }
  } else if (auto* post = std::get_if<v::PostfixUpdate>(&value)) {
    if (const auto* operand = find_primitive(constants, post->value); operand && std::holds_alternative<double>(*operand)) {
      Constant old = *find_constant(constants, post->value);
      double n = std::get<double>(*operand) + (post->operation == hir::UpdateOperator::Increment ? 1 : -1);
      record(post->lvalue.identifier, PrimitiveConstant{hir::PrimitiveValue{n}, post->loc});
      record(lvalue, std::move(old));
    }
  } else if (auto* prop = std::get_if<v::PropertyLoad>(&value)) {
    const auto* object = find_primitive(constants, prop->object);
    const auto* name = std::get_if<std::string>(&prop->property.value);
    if (object && std::holds_alternative<std::string>(*object) && name && *name == "length") {
      hir::PrimitiveValue length{static_cast<double>(vf::utf16_length(std::get<std::string>(*object)))};
      diag_loc loc = prop->loc;
      record(lvalue, PrimitiveConstant{length, loc});
      value = v::Primitive{std::move(length), loc};
    }
  } else if (auto* load = std::get_if<v::ComputedLoad>(&value)) {
    if (auto key = known_property_key(constants, load->property)) {
      value = v::PropertyLoad{load->object, std::move(*key), load->loc};
    }
  } else if (auto* cstore = std::get_if<v::ComputedStore>(&value)) {
    if (auto key = known_property_key(constants, cstore->property)) {
      value = v::PropertyStore{cstore->object, std::move(*key), cstore->value, cstore->loc};
    }
  } else if (auto* tpl = std::get_if<v::TemplateLiteral>(&value)) {
    if (auto text = fold_template(*tpl, constants)) {
      diag_loc loc = tpl->loc;
      hir::PrimitiveValue folded{std::move(*text)};
      record(lvalue, PrimitiveConstant{folded, loc});
      value = v::Primitive{std::move(folded), loc};
    }
  } else if (auto* fe = std::get_if<v::FunctionExpression>(&value)) {
    return propagate_nested(fe->lowered_func, walk);
  } else if (auto* om = std::get_if<v::ObjectMethod>(&value)) {
    return propagate_nested(om->lowered_func, walk);
  } else if (auto* memo = std::get_if<v::StartMemoize>(&value)) {
    if (memo->deps) {
      for (auto& dep : *memo->deps) {
        if (auto* local = std::get_if<hir::ManualMemoNamedLocal>(&dep.root)) {
          if (find_primitive(constants, local->value)) local->constant = true;
        }
      }
    }
  }
  return {};
}

// One walk over the blocks; true when an `If` was replaced.
CompilerResult<bool> walk_blocks(HirFunction& fn, Walk& walk) {
  std::vector<hir::BlockId> ids;
  ids.reserve(fn.body.blocks.size());
  for (const auto& [id, block] : fn.body.blocks) ids.push_back(id);
  bool replaced = false;
  for (hir::BlockId id : ids) {
    auto found = hir::get_block(fn.body, id);
    if (!found) return std::unexpected(found.error());
    hir::BasicBlock& block = **found;
    // The phis of one block do not see each other's new values.
    std::vector<std::pair<hir::IdentifierId, Constant>> phi_values;
    for (const auto& phi : block.phis) {
      if (auto value = evaluate_phi(phi, walk.constants)) phi_values.emplace_back(phi.place.identifier, std::move(*value));
    }
    for (auto& [identifier, value] : phi_values) walk.constants.insert_or_assign(identifier, std::move(value));

    std::size_t count = block.instructions.size();
    // The last instruction of a sequence block gives the sequence's value and keeps its form.
    if (block.kind == hir::BlockKind::Sequence && count > 0) --count;
    for (std::size_t i = 0; i < count; ++i) {
      auto instr = hir::get_instruction(fn, block.instructions[i]);
      if (!instr) return std::unexpected(instr.error());
      if (auto r = evaluate_instruction(**instr, walk); !r) return std::unexpected(r.error());
    }
    if (const auto* branch = std::get_if<t::If>(&block.terminal)) {
      if (const auto* test = find_primitive(walk.constants, branch->test)) {
        hir::BlockId target = vf::is_truthy(*test) ? branch->consequent : branch->alternate;
        block.terminal = t::Goto{target, hir::GotoVariant::Break, branch->id, branch->loc};
        replaced = true;
      }
    }
  }
  return replaced;
}

// Phi operands along edges that are gone are dropped; the others keep their order.
void remove_stale_phi_operands(HirFunction& fn) {
  for (auto it = fn.body.blocks.begin(); it != fn.body.blocks.end(); ++it) {
    hir::BasicBlock& block = it.value();
    for (auto& phi : block.phis) {
      bool stale = false;
      for (const auto& [pred, place] : phi.operands) stale = stale || block.preds.count(pred) == 0;
      if (!stale) continue;
      support::OrderedMap<hir::BlockId, hir::Place> kept;
      for (const auto& [pred, place] : phi.operands) {
        if (block.preds.count(pred) > 0) kept.emplace(pred, place);
      }
      phi.operands = std::move(kept);
    }
  }
}

CompilerResult<void> clean_up_graph(HirFunction& fn, Environment& env) {
  auto ordered = hir::take_reverse_postordered_blocks(fn.body);
  if (!ordered) return std::unexpected(ordered.error());
  fn.body.blocks = std::move(*ordered);
  hir::remove_unreachable_for_updates(fn.body);
  hir::remove_dead_do_while_statements(fn.body);
  hir::remove_unnecessary_try_catch(fn.body);
  hir::renumber_instructions(fn.body, fn.instructions);
  hir::mark_predecessors(fn.body);
  remove_stale_phi_operands(fn);
  if (auto r = call_pass([&] { return zoruz_compiler_ssa::eliminate_redundant_phi(fn, env); }); !r) return r;
  return call_pass([&] { return merge_consecutive_blocks(fn, env.functions); });
}

CompilerResult<void> propagate(HirFunction& fn, Walk& walk) {
  zoruz_compiler_ast::DepthGuard guard(walk.depth);
  if (!guard) return internal_failure("Functions nest too deeply for constant propagation", fn.loc);
  while (true) {
    auto replaced = walk_blocks(fn, walk);
    if (!replaced) return std::unexpected(replaced.error());
    if (!*replaced) return {};
    if (auto r = clean_up_graph(fn, walk.env); !r) return r;
  }
}

// The identifiers that JSX elements of the function and of every function nested in it use as tags.
CompilerResult<std::unordered_set<hir::IdentifierId>> collect_tag_places(const HirFunction& fn, const Environment& env) {
  std::unordered_set<hir::IdentifierId> tags;
  std::unordered_set<hir::FunctionId> seen;
  std::vector<const HirFunction*> pending = {&fn};
  while (!pending.empty()) {
    const HirFunction* current = pending.back();
    pending.pop_back();
    for (const auto& instr : current->instructions) {
      std::optional<hir::FunctionId> nested;
      if (const auto* jsx = std::get_if<v::JsxExpression>(&instr.value)) {
        if (const auto* place = std::get_if<hir::Place>(&jsx->tag)) tags.insert(place->identifier);
      } else if (const auto* fe = std::get_if<v::FunctionExpression>(&instr.value)) {
        nested = fe->lowered_func;
      } else if (const auto* om = std::get_if<v::ObjectMethod>(&instr.value)) {
        nested = om->lowered_func;
      }
      if (nested && seen.insert(*nested).second) {
        auto found = env.functions.get(*nested);
        if (!found) return std::unexpected(found.error());
        pending.push_back(*found);
      }
    }
  }
  return tags;
}

}  // namespace

CompilerResult<void> constant_propagation_impl(HirFunction& fn, Environment& env, Constants& constants) {
  auto tags = collect_tag_places(fn, env);
  if (!tags) return std::unexpected(tags.error());
  Walk walk{env, constants, *tags};
  return propagate(fn, walk);
}

CompilerResult<void> constant_propagation(HirFunction& fn, Environment& env) {
  Constants constants;
  return constant_propagation_impl(fn, env, constants);
}

}  // namespace zoruz_compiler_optimization
