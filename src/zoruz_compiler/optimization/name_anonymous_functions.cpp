// NameAnonymousFunctions: gives each anonymous function expression of a named component or hook
// a name hint saying where it is used, under the names of the functions around it, such as
// Foo[useEffect() > onClick]: the variable it is stored in, the call it is passed to, or the JSX
// attribute it is given to. Only name hints change. Bodies are collected and named over explicit
// work lists, so the nesting of functions costs no stack.
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zoruz_compiler/hir/shape_registry.h"
#include "zoruz_compiler/optimization/optimization.h"

namespace zoruz_compiler_optimization {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
using hir::FunctionId;
using hir::IdentifierId;

namespace {

// One function expression found in a body. `generated_name` is set by the first use that can name
// it and then stays; `existing_hint` is the hint its lowered function already had. A node with an
// existing hint gets no new one, but its generated name still appears in the hints of the
// functions inside it.
struct NamingNode {
  std::optional<std::string> generated_name;
  std::optional<std::string> name;
  std::optional<std::string> existing_hint;
  FunctionId id;
  std::vector<std::size_t> inner;  // indices into the node arena
};

// The function expressions of one body with the nodes of their own bodies hung below them.
class Collector {
 public:
  explicit Collector(const Environment& env) : env_(env) {}

  // Returns the nodes of `fn`'s own expressions; deeper ones are reached through `inner`. One call
  // of `collect` fills one list and queues the bodies it meets, so the order in which bodies are
  // taken does not change the order within a list.
  std::vector<std::size_t> collect_all(const HirFunction& fn) {
    std::vector<std::size_t> top;
    std::vector<std::pair<const HirFunction*, std::vector<std::size_t>*>> pending{{&fn, &top}};
    // `nodes_` is a deque: the lists the pending entries point at stay where they are.
    while (!pending.empty()) {
      // Copied out before the pop, since `collect` appends to `pending` and may reallocate it.
      auto [body, out] = pending.back();
      pending.pop_back();
      collect(*body, *out, pending);
    }
    return top;
  }

  std::deque<NamingNode>& nodes() { return nodes_; }

 private:
  const hir::Identifier* identifier(IdentifierId id) const {
    auto found = env_.identifiers.get(id);
    return found ? *found : nullptr;
  }
  bool has_source_name(IdentifierId id) const {
    const auto* found = identifier(id);
    return found != nullptr && found->name && found->name->kind == hir::IdentifierName::Kind::Named;
  }

  // A built-in hook is named from its type signature, so that name wins even when the source calls
  // it through an object or under another name. Custom hooks and plain functions use the text
  // gathered in `names`.
  std::string callee_name(const hir::Place& callee, const std::unordered_map<IdentifierId, std::string>& names) const {
    if (const auto* found = identifier(callee.identifier)) {
      if (auto type = env_.types.get(found->type); type && (*type)->is<hir::FunctionType>()) {
        const auto* signature = hir::object_shape::function_signature_of(env_.shapes, **type);
        if (signature != nullptr && signature->hook_kind &&
            *signature->hook_kind != hir::object_shape::HookKind::Custom)
          return std::string(hir::object_shape::display(*signature->hook_kind));
      }
    }
    if (auto it = names.find(callee.identifier); it != names.end()) return it->second;
    return "(anonymous)";
  }

  void name_arguments(const hir::Place& callee, const std::vector<hir::CallArgument>& args,
                      const std::unordered_map<IdentifierId, std::string>& names,
                      std::unordered_map<IdentifierId, std::size_t>& functions) {
    const std::string name = callee_name(callee, names);
    // Counted before the loop below, which erases entries as it names them. One function among the
    // arguments, foo(a, f), gives "foo()"; two, foo(a, f, g), give "foo(arg1)" and "foo(arg2)", as
    // the index counts the other arguments too.
    std::size_t count = 0;
    for (const auto& arg : args) {
      const auto* place = std::get_if<hir::Place>(&arg);
      if (place != nullptr && functions.contains(place->identifier)) ++count;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
      const auto* place = std::get_if<hir::Place>(&args[i]);
      if (place == nullptr) continue;
      auto it = functions.find(place->identifier);
      if (it == functions.end()) continue;
      NamingNode& node = nodes_[it->second];
      // A load adds a second entry for the same node, and erasing one leaves the other, so the
      // node itself must be checked to keep the first name.
      if (node.generated_name) continue;
      node.generated_name = count < 2 ? name + "()" : fmt::format("{}(arg{})", name, i);
      functions.erase(it);
    }
  }

  void collect(const HirFunction& fn, std::vector<std::size_t>& out,
               std::vector<std::pair<const HirFunction*, std::vector<std::size_t>*>>& pending) {
    // `names` maps a temporary to the source text it stands for; `functions` maps it to a node
    // that may still need a name. Both start empty for each body, so a nested body sees neither
    // the text nor the functions of the one around it.
    std::unordered_map<IdentifierId, std::string> names;
    std::unordered_map<IdentifierId, std::size_t> functions;
    for (const auto& [block_id, block] : fn.body.blocks) {
      for (const auto index : block.instructions) {
        if (index.value >= fn.instructions.size()) continue;
        const auto& instruction = fn.instructions[index.value];
        const IdentifierId lvalue = instruction.lvalue.identifier;
        const auto& value = instruction.value;
        if (const auto* load = std::get_if<v::LoadGlobal>(&value)) {
          names[lvalue] = hir::binding_name(load->binding);
        } else if (std::holds_alternative<v::LoadLocal>(value) || std::holds_alternative<v::LoadContext>(value)) {
          const hir::Place& place = std::holds_alternative<v::LoadLocal>(value) ? std::get<v::LoadLocal>(value).place
                                                                                : std::get<v::LoadContext>(value).place;
          if (has_source_name(place.identifier)) names[lvalue] = identifier(place.identifier)->name->value;
          if (auto it = functions.find(place.identifier); it != functions.end()) functions[lvalue] = it->second;
        } else if (const auto* property = std::get_if<v::PropertyLoad>(&value)) {
          // Builds dotted text step by step: a load of `React` and then of its property `useMemo`
          // gives "React.useMemo". An object without known text gives its property none.
          if (auto it = names.find(property->object.identifier); it != names.end())
            names[lvalue] = it->second + "." + hir::display(property->property);
        } else if (const auto* function = std::get_if<v::FunctionExpression>(&value)) {
          auto lowered = env_.functions.get(function->lowered_func);
          if (!lowered) continue;
          nodes_.push_back(NamingNode{std::nullopt, function->name, (*lowered)->name_hint, function->lowered_func, {}});
          const std::size_t node = nodes_.size() - 1;
          out.push_back(node);
          pending.emplace_back(*lowered, &nodes_[node].inner);
          // A function with its own name never enters `functions` and so gets no generated name.
          // It still has a node, because its name is part of the path to the functions inside it.
          if (!function->name) functions[lvalue] = node;
        } else if (std::holds_alternative<v::StoreLocal>(value) || std::holds_alternative<v::StoreContext>(value)) {
          const auto& [target, stored] =
              std::holds_alternative<v::StoreLocal>(value)
                  ? std::pair<const hir::Place&, const hir::Place&>(std::get<v::StoreLocal>(value).lvalue.place,
                                                                    std::get<v::StoreLocal>(value).value)
                  : std::pair<const hir::Place&, const hir::Place&>(std::get<v::StoreContext>(value).lvalue.place,
                                                                    std::get<v::StoreContext>(value).value);
          // For `const onClick = () => {}` the node becomes "onClick" and its entry goes, so a
          // later attribute that loads the variable cannot rename it. A target without a source
          // name leaves the entry for a later use.
          auto it = functions.find(stored.identifier);
          if (it == functions.end() || !has_source_name(target.identifier)) continue;
          NamingNode& node = nodes_[it->second];
          if (node.generated_name) continue;
          node.generated_name = identifier(target.identifier)->name->value;
          functions.erase(it);
        } else if (const auto* call = std::get_if<v::CallExpression>(&value)) {
          name_arguments(call->callee, call->args, names, functions);
        } else if (const auto* method = std::get_if<v::MethodCall>(&value)) {
          name_arguments(method->property, method->args, names, functions);
        } else if (const auto* jsx = std::get_if<v::JsxExpression>(&value)) {
          // Stays empty when a component tag has no known text; the attribute name then stands
          // alone.
          std::optional<std::string> element;
          if (const auto* builtin = std::get_if<hir::JsxBuiltinTag>(&jsx->tag)) {
            element = builtin->name;
          } else if (auto it = names.find(std::get<hir::Place>(jsx->tag).identifier); it != names.end()) {
            element = it->second;
          }
          for (const auto& attribute : jsx->props) {
            const auto* named = std::get_if<hir::JsxNamedAttribute>(&attribute);
            if (named == nullptr) continue;
            auto it = functions.find(named->place.identifier);
            if (it == functions.end()) continue;
            NamingNode& node = nodes_[it->second];
            if (node.generated_name) continue;
            node.generated_name = element ? fmt::format("<{}>.{}", *element, named->name) : named->name;
            functions.erase(it);
          }
        }
      }
    }
  }

  const Environment& env_;
  std::deque<NamingNode> nodes_;
};

}  // namespace

PassResult name_anonymous_functions(HirFunction& fn, Environment& env) {
  // Without a name for the outer function there is no prefix to build on.
  if (!fn.id) return {};
  Collector collector(env);
  const auto top = collector.collect_all(fn);
  auto& nodes = collector.nodes();

  // Visit the nodes depth first, in order, each with the prefix of the functions around it.
  std::vector<std::pair<FunctionId, std::string>> recorded;
  std::vector<std::pair<std::size_t, std::string>> stack;
  const std::string prefix = *fn.id + "[";
  // Pushed in reverse, so the first function is on top and is visited first.
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.emplace_back(*it, prefix);
  while (!stack.empty()) {
    auto [index, at] = std::move(stack.back());
    stack.pop_back();
    const NamingNode& node = nodes[index];
    // For Foo, a node "useEffect()" at "Foo[" records "Foo[useEffect()]" and hands
    // "Foo[useEffect() > " to its children, where "onClick" records "Foo[useEffect() > onClick]".
    if (node.generated_name && !node.existing_hint) recorded.emplace_back(node.id, at + *node.generated_name + "]");
    // The literal makes the whole conditional a temporary string, which the const reference keeps
    // alive. A node with neither name still takes a place in the path, so the nesting stays
    // visible.
    const std::string& part = node.generated_name ? *node.generated_name : node.name ? *node.name : "<anonymous>";
    const std::string inner = at + part + " > ";
    for (auto it = node.inner.rbegin(); it != node.inner.rend(); ++it) stack.emplace_back(*it, inner);
  }
  if (recorded.empty()) return {};

  std::unordered_map<FunctionId, std::string> hints;
  for (auto& [id, name] : recorded) {
    // A hint is held both on the lowered function and on the expressions that refer to it. This
    // sets the first, and must come before the move below empties `name`.
    if (auto lowered = env.functions.get(id)) (*lowered)->name_hint = name;
    hints[id] = std::move(name);
  }
  const auto set_hints = [&](HirFunction& target) {
    for (auto& instruction : target.instructions) {
      auto* function = std::get_if<v::FunctionExpression>(&instruction.value);
      if (function == nullptr) continue;
      if (auto it = hints.find(function->lowered_func); it != hints.end()) function->name_hint = it->second;
    }
  };
  set_hints(fn);
  // Nested expressions sit in the instruction lists of lowered functions, so walking `fn` alone
  // would leave their hints unset.
  for (auto& lowered : env.functions) set_hints(lowered);
  return {};
}

}  // namespace zoruz_compiler_optimization
