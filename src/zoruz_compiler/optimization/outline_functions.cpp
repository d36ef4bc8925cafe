// OutlineFunctions: a function expression that captures nothing and has no name of its own moves
// out of the component or hook: a copy goes to the environment's outlined functions under a
// program-unique name, and the expression becomes a load of that global name. Inner functions are
// outlined first; object methods are only searched. Operands of fbt and macro calls stay. The
// nesting of functions is walked over an explicit stack.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zoruz_compiler/optimization/optimization.h"

namespace zoruz_compiler_optimization {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
using hir::FunctionId;
using hir::InstructionId;

namespace {

struct WorkItem {
  FunctionId function;
  std::optional<InstructionId> outline;  // the instruction holding the expression, for an outline item
};

struct Frame {
  HirFunction* fn;
  std::vector<WorkItem> items;
  std::size_t next = 0;
};

std::vector<WorkItem> collect(const HirFunction& fn, const Environment& env, const FbtOperands& fbt_operands) {
  std::vector<WorkItem> items;
  for (const auto& [id, block] : fn.body.blocks) {
    for (const InstructionId index : block.instructions) {
      if (index.value >= fn.instructions.size()) continue;
      const auto& instruction = fn.instructions[index.value];
      if (const auto* method = std::get_if<v::ObjectMethod>(&instruction.value)) {
        items.push_back({method->lowered_func, std::nullopt});
      } else if (const auto* function = std::get_if<v::FunctionExpression>(&instruction.value)) {
        auto lowered = env.functions.get(function->lowered_func);
        const bool outline = lowered && (*lowered)->context.empty() && !(*lowered)->id &&
                             !fbt_operands.contains(instruction.lvalue.identifier);
        items.push_back({function->lowered_func, outline ? std::optional(index) : std::nullopt});
      }
    }
  }
  return items;
}

}  // namespace

PassResult outline_functions(HirFunction& fn, Environment& env, const FbtOperands& fbt_operands) {
  std::vector<Frame> stack;
  stack.push_back({&fn, collect(fn, env, fbt_operands)});
  // After a work item's function has been processed, outline it when the item says so.
  const auto finish = [&](HirFunction& holder, const WorkItem& item) {
    if (!item.outline) return;
    auto lowered = env.functions.get(item.function);
    if (!lowered) return;
    HirFunction& function = **lowered;
    std::optional<std::string_view> hint;
    if (function.id) {
      hint = *function.id;
    } else if (function.name_hint) {
      hint = *function.name_hint;
    }
    std::string name = env.generate_globally_unique_identifier_name(hint);
    function.id = name;
    env.outlined_functions.emplace_back(function, std::nullopt);
    auto& instruction = holder.instructions[item.outline->value];
    const auto loc = std::get<v::FunctionExpression>(instruction.value).loc;
    instruction.value = v::LoadGlobal{hir::binding::Global{std::move(name)}, loc};
  };
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.items.size()) {
      const WorkItem item = top.items[top.next];
      auto lowered = env.functions.get(item.function);
      if (!lowered) {
        ++top.next;
        continue;
      }
      // Recurse into the item's function; the item is finished when its frame ends.
      stack.push_back({*lowered, collect(**lowered, env, fbt_operands)});
      continue;
    }
    stack.pop_back();
    if (stack.empty()) break;
    Frame& parent = stack.back();
    finish(*parent.fn, parent.items[parent.next]);
    ++parent.next;
  }
  return {};
}

}  // namespace zoruz_compiler_optimization
