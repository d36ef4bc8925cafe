// OutlineJsx: a tree of JSX elements that a hook or a nested function (a callback) builds moves
// into a generated component; where it was built, one element of that component takes the tree's
// dynamic values as props. Groups are gathered walking each block backwards, from the outermost
// element through the elements that are its children. The generated components go to the
// environment's outlined functions as components. Keeps true: a component's own body is never
// outlined, and dead-code elimination runs on each function whose block was rewritten.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/id_chars.h"
#include "support/ordered_map.h"
#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/hir/taken_function.h"
#include "zoruz_compiler/optimization/optimization.h"
#include "zoruz_compiler/optimization/value_folding.h"

namespace zoruz_compiler_optimization {

namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;
namespace v = zoruz_compiler_hir::values;
using hir::IdentifierId;
using hir::Instruction;
using hir::InstructionId;
using hir::Place;
using zoruz_compiler_diagnostics::internal_failure;

namespace {

// One JSX element of a group: where its instruction sits in the function's table, the identifier
// it defines, and its evaluation order, by which finish sorts the group and keys the rewrite.
struct JsxEntry {
  InstructionId index;
  IdentifierId lvalue;
  hir::EvaluationOrder id;
};

// A value the generated component receives. source_name is the attribute's own name, or the
// identifier's name for an outside child; new_name is the prop it travels under; place is the
// value in the function that built the tree.
struct OutlinedAttribute {
  std::string source_name;
  std::string new_name;
  Place place;
};

// The same value seen from inside the generated component: place is the new local that the
// destructuring fills, not the place in the outlining function.
struct PropEntry {
  std::string source_name;
  std::string new_name;
  Place place;
};

Place place_of(IdentifierId id) { return Place{id, hir::Effect::Unknown, false, std::nullopt}; }

// Whether a prop's name can be the generated component's local for it: an identifier that is
// not a reserved word (nor a name a module may not bind).
bool is_local_name(std::string_view name) {
  return support::unicode::is_binding_identifier(name) && name != "arguments" && name != "eval";
}

// An identifier made from a prop's name that is none ("data-id" gives data_id, "class" _class).
std::string local_name_from(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Only ASCII letters, digits, underscore and dollar are kept, so a non-ASCII letter that
    // JavaScript would allow is replaced as well.
    const bool word =
        (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '_' || c == '$';
    // A non-ASCII character becomes one underscore (its continuation bytes add none).
    if (word)
      out.push_back(c);
    else if ((u & 0xC0) != 0x80)
      out.push_back('_');
  }
  // Covers a leading digit, a reserved word and an empty result: "1a" gives _1a and an empty name
  // gives _.
  if (!is_local_name(out)) out.insert(out.begin(), '_');
  return out;
}

// Holds what one run shares across nested functions: the generated components and the recursion
// depth. walk finds the groups and rebuilds the blocks; finish builds a component and only records
// the replacement, leaving the block to walk.
class Outliner {
 public:
  explicit Outliner(Environment& env) : env_(env) {}

  // Handles one function and, by recursion, the functions nested in it. Each call has its own
  // globals, as an instruction index means something only within one function's table.
  CompilerResult<void> walk(HirFunction& fn) {
    zoruz_compiler_ast::DepthGuard guard(depth_);
    if (!guard) {
      CompilerError error;
      error.push_error_detail({zoruz_compiler_diagnostics::ErrorCategory::Todo,
                               "[OutlineJsx] Input nests too deeply to compile", std::nullopt, std::nullopt,
                               std::nullopt});
      return std::unexpected(std::move(error));
    }
    // Identifier defined by a global load -> that load's instruction. It is kept across blocks, so
    // a tag loaded in a block visited earlier is found too.
    std::unordered_map<IdentifierId, InstructionId> globals;
    // The ids are copied because the loop rewrites blocks and runs dead-code elimination on the
    // very map it would otherwise be iterating.
    std::vector<hir::BlockId> order;
    order.reserve(fn.body.blocks.size());
    for (const auto& [id, block] : fn.body.blocks) order.push_back(id);
    for (const hir::BlockId block_id : order) {
      auto found = hir::get_block(fn.body, block_id);
      if (!found) return std::unexpected(std::move(found.error()));
      const std::vector<InstructionId> indices = (*found)->instructions;
      Group group;
      // Evaluation order of a group's outermost element -> the instructions that take its place.
      // They are applied after the backward walk, so the block stays as it was while groups are
      // gathered.
      std::unordered_map<std::uint32_t, std::vector<Instruction>> rewrites;
      for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
        auto instruction = hir::get_instruction(fn, *it);
        if (!instruction) return std::unexpected(std::move(instruction.error()));
        auto& value = (*instruction)->value;
        if (std::holds_alternative<v::LoadGlobal>(value)) {
          globals[(*instruction)->lvalue.identifier] = *it;
        } else if (const auto* function = std::get_if<v::FunctionExpression>(&value)) {
          // Nested functions are walked whatever the type of this one, so a callback inside a
          // component is outlined although the component's own body is not.
          auto nested = hir::environment::TakenFunction::take(env_.functions, function->lowered_func);
          if (!nested) return std::unexpected(std::move(nested.error()));
          if (auto r = walk(**nested); !r) return r;
        } else if (const auto* jsx = std::get_if<v::JsxExpression>(&value)) {
          const IdentifierId lvalue = (*instruction)->lvalue.identifier;
          // Operands are defined before their use, so going backwards meets a parent before its
          // children. With b = <B/>, a = <A>{b}</A>, c = <C/>, the walk sees c, then a, which is
          // no child of c and closes that group, then b, which joins a.
          if (group.children.empty() || !group.children.contains(lvalue)) {
            if (auto r = finish(fn, group, globals, rewrites); !r) return r;
            group = Group{};
          }
          group.elements.push_back({*it, lvalue, (*instruction)->id});
          if (jsx->children)
            for (const auto& child : *jsx->children) group.children.insert(child.identifier);
        }
      }
      // The group still open at the start of the block has no further element to close it.
      if (auto r = finish(fn, group, globals, rewrites); !r) return r;
      if (rewrites.empty()) continue;
      std::vector<InstructionId> rebuilt;
      rebuilt.reserve(indices.size() + rewrites.size());
      for (const InstructionId index : indices) {
        // Only the outermost element's id is a key. The inner elements keep their places in the
        // list for now.
        auto rewrite = index.value < fn.instructions.size() ? rewrites.find(fn.instructions[index.value].id.value)
                                                            : rewrites.end();
        if (rewrite == rewrites.end()) {
          rebuilt.push_back(index);
          continue;
        }
        for (const auto& replacement : rewrite->second) {
          // Replacements are appended to the table, never inserted, so the indices other blocks
          // hold stay valid.
          fn.instructions.push_back(replacement);
          rebuilt.push_back(InstructionId(static_cast<std::uint32_t>(fn.instructions.size() - 1)));
        }
      }
      auto block = hir::get_block(fn.body, block_id);
      if (!block) return std::unexpected(std::move(block.error()));
      (*block)->instructions = std::move(rebuilt);
      // Clears away the inner elements and tag loads that nothing reads once the outermost element
      // is replaced.
      if (auto r = dead_code_elimination(fn, env_); !r) return r;
    }
    return {};
  }

  std::vector<HirFunction>& results() { return results_; }

 private:
  // elements is filled from the outermost inwards. children holds the child identifiers of all
  // elements so far, JSX or not; an element joins only when its lvalue is among them.
  struct Group {
    std::vector<JsxEntry> elements;
    std::unordered_set<IdentifierId> children;
  };

  hir::Identifier* identifier(IdentifierId id) {
    auto found = env_.identifiers.get(id);
    return found ? *found : nullptr;
  }

  // Names an identifier from its declaration id, so declaration 12 with prefix "#t" becomes
  // "#t12". An identifier the environment does not have is passed over.
  void promote(IdentifierId id, const char* prefix) {
    if (auto* found = identifier(id))
      found->name = hir::IdentifierName{hir::IdentifierName::Kind::Promoted,
                                        fmt::format("{}{}", prefix, found->declaration_id.value)};
  }

  // Turns a closed group into a component and a replacement for its outermost element. Success
  // without a recorded rewrite means the group stays where it is: a lone element, a component's
  // own body, a spread attribute, or a tag that is a place with no global load found yet.
  CompilerResult<void> finish(HirFunction& fn, Group& group,
                              const std::unordered_map<IdentifierId, InstructionId>& globals,
                              std::unordered_map<std::uint32_t, std::vector<Instruction>>& rewrites) {
    if (group.elements.size() < 2) return {};
    // Gathering pushed the outermost element first. Sorting puts children before the elements that
    // use them and the outermost one last, where root and the return below expect it.
    std::stable_sort(group.elements.begin(), group.elements.end(),
                     [](const JsxEntry& a, const JsxEntry& b) { return a.id.value < b.id.value; });
    if (fn.fn_type == hir::ZoruzFunctionType::Component) return {};

    // Children in this set move along with the group; only the others need a prop.
    std::unordered_set<IdentifierId> members;
    for (const auto& element : group.elements) members.insert(element.lvalue);
    // The group's attributes and outside children, each under a name unique in the group.
    std::unordered_set<std::string> seen;
    // One counter serves all names of the group, so three id attributes followed by two x
    // attributes become id, id1, id2, x, x3.
    std::uint32_t counter = 1;
    const auto unique = [&](const std::string& base) {
      std::string candidate = base;
      while (seen.contains(candidate)) candidate = fmt::format("{}{}", base, counter++);
      seen.insert(candidate);
      return candidate;
    };
    std::vector<OutlinedAttribute> attributes;
    for (const auto& element : group.elements) {
      const auto& jsx = std::get<v::JsxExpression>(fn.instructions[element.index.value].value);
      for (const auto& attribute : jsx.props) {
        const auto* named = std::get_if<hir::JsxNamedAttribute>(&attribute);
        if (named == nullptr) return {};
        attributes.push_back({named->name, unique(named->name), named->place});
      }
      if (!jsx.children) continue;
      for (const auto& child : *jsx.children) {
        if (members.contains(child.identifier)) continue;
        auto* child_identifier = identifier(child.identifier);
        if (child_identifier == nullptr) return internal_failure("Expected a new prop for child identifier");
        // The name is read just below as the source name, so an unnamed temporary must get one
        // first.
        if (!child_identifier->name) promote(child.identifier, "#t");
        attributes.push_back({child_identifier->name->value, unique("t"), child});
      }
    }

    const std::string name = env_.generate_globally_unique_identifier_name(std::nullopt);
    const JsxEntry& root = group.elements.back();

    // The call site: a load of the generated component and one element of it.
    const IdentifierId tag = env_.next_identifier_id();
    promote(tag, "#T");
    Instruction load;
    load.lvalue = place_of(tag);
    load.value = v::LoadGlobal{hir::binding::ModuleLocal{name}, std::nullopt};
    Instruction call;
    // Keeping the outermost element's lvalue lets the code that read the tree read the new element
    // without any change.
    call.lvalue = fn.instructions[root.index.value].lvalue;
    v::JsxExpression element;
    element.tag = place_of(tag);
    for (const auto& attribute : attributes)
      element.props.push_back(hir::JsxNamedAttribute{attribute.new_name, attribute.place});
    call.value = std::move(element);

    // The generated component: its props, destructured, then the tag loads and the elements.
    // Each prop is read into a local named as the prop where that name is an identifier and
    // names no tag the component loads; other props get a local made from their name that no
    // prop nor tag uses.
    std::unordered_set<std::string> taken;
    // Tags with no recorded load are passed over here; the loop that copies the loads decides what
    // becomes of them.
    for (const auto& member : group.elements) {
      const auto& jsx = std::get<v::JsxExpression>(fn.instructions[member.index.value].value);
      const auto* tag_place = std::get_if<Place>(&jsx.tag);
      auto global = tag_place ? globals.find(tag_place->identifier) : globals.end();
      if (global == globals.end()) continue;
      taken.insert(hir::binding_name(std::get<v::LoadGlobal>(fn.instructions[global->second.value].value).binding));
    }
    // Names that can be kept are claimed before any is made up. With props data-id and data_id,
    // data_id keeps its name and data-id gets data_id1, whichever comes first.
    std::unordered_set<std::string> own_names;
    for (const auto& attribute : attributes)
      if (is_local_name(attribute.new_name) && !taken.contains(attribute.new_name))
        own_names.insert(attribute.new_name);
    taken.insert(own_names.begin(), own_names.end());
    const auto local_name = [&](const std::string& prop) {
      if (own_names.contains(prop)) return prop;
      const std::string base = local_name_from(prop);
      std::string candidate = base;
      for (std::uint32_t n = 1; taken.contains(candidate); ++n) candidate = fmt::format("{}{}", base, n);
      taken.insert(candidate);
      return candidate;
    };
    support::OrderedMap<IdentifierId, PropEntry> props;
    for (const auto& attribute : attributes) {
      // A key belongs to the element at the call site, which still carries it; the component
      // neither reads it nor sets it on its copies.
      if (attribute.source_name == "key") continue;
      const IdentifierId id = env_.next_identifier_id();
      if (auto* created = identifier(id))
        created->name = hir::IdentifierName{hir::IdentifierName::Kind::Named, local_name(attribute.new_name)};
      // Keyed by the value's identifier, so when two attributes read the same one, the later entry
      // replaces the earlier and both uses read a single local.
      props.insert_or_assign(attribute.place.identifier,
                             PropEntry{attribute.source_name, attribute.new_name, place_of(id)});
    }
    const IdentifierId props_param = env_.next_identifier_id();
    promote(props_param, "#t");
    hir::InstructionTable body;
    Instruction destructure;
    destructure.lvalue = place_of(env_.next_identifier_id());
    // The keys are the prop names used at the call site and the values are the new locals. String
    // keys allow names such as data-id that are no identifier.
    hir::ObjectPattern pattern;
    for (const auto& [id, entry] : props)
      pattern.properties.push_back(hir::ObjectProperty{hir::ObjectPropertyKeyString{entry.new_name},
                                                       hir::ObjectPropertyType::Property, entry.place});
    destructure.value = v::Destructure{hir::LValuePattern{std::move(pattern), hir::InstructionKind::Let},
                                       place_of(props_param), std::nullopt};
    body.push_back(std::move(destructure));
    for (const auto& member : group.elements) {
      const auto& jsx = std::get<v::JsxExpression>(fn.instructions[member.index.value].value);
      const auto* tag_place = std::get_if<Place>(&jsx.tag);
      if (tag_place == nullptr) continue;
      auto global = globals.find(tag_place->identifier);
      // Neither results_ nor rewrites has been written yet, so giving up here leaves the block's
      // instructions in place.
      if (global == globals.end()) return {};
      body.push_back(fn.instructions[global->second.value]);
    }
    for (const auto& member : group.elements) {
      // A copy, with its lvalue unchanged: the elements of the group go on finding each other by
      // the same identifiers inside the component.
      Instruction updated = fn.instructions[member.index.value];
      auto& jsx = std::get<v::JsxExpression>(updated.value);
      std::vector<hir::JsxAttribute> kept;
      for (const auto& attribute : jsx.props) {
        const auto* named = std::get_if<hir::JsxNamedAttribute>(&attribute);
        if (named == nullptr)
          return internal_failure("internal error: entered unreachable code: Expected only JsxAttribute, not spread");
        if (named->name == "key") continue;
        auto entry = props.find(named->place.identifier);
        if (entry == props.end()) return internal_failure("Expected a new property for identifier");
        // The element keeps the attribute's own name and only the value changes: an id passed as
        // the prop id1 is still set as id.
        kept.push_back(hir::JsxNamedAttribute{named->name, entry->second.place});
      }
      jsx.props = std::move(kept);
      if (jsx.children) {
        for (auto& child : *jsx.children) {
          if (members.contains(child.identifier)) continue;
          auto entry = props.find(child.identifier);
          if (entry == props.end()) return internal_failure("Expected a new prop for child identifier");
          child = entry->second.place;
        }
      }
      body.push_back(std::move(updated));
    }

    HirFunction component;
    component.id = name;
    // The function itself says Other; outline_jsx supplies the Component type when it hands the
    // function over.
    component.fn_type = hir::ZoruzFunctionType::Other;
    component.params.push_back(place_of(props_param));
    component.returns = place_of(env_.next_identifier_id());
    hir::BasicBlock block;
    block.id = hir::BlockId(0);
    block.kind = hir::BlockKind::Block;
    // The table and the block share one order, so position i is instruction i. The last is the
    // outermost element, whose value is returned; body must be read for both before it is moved
    // out below.
    for (std::size_t i = 0; i < body.size(); ++i)
      block.instructions.push_back(InstructionId(static_cast<std::uint32_t>(i)));
    block.terminal = t::Return{hir::ReturnVariant::Explicit, body.back().lvalue, std::nullopt, hir::EvaluationOrder(0),
                               std::nullopt};
    component.instructions = std::move(body);
    component.body.entry = hir::BlockId(0);
    component.body.blocks.insert({hir::BlockId(0), std::move(block)});
    results_.push_back(std::move(component));
    // The load precedes the element because the element's tag reads the load's lvalue.
    rewrites[root.id.value] = {std::move(load), std::move(call)};
    return {};
  }

  Environment& env_;
  std::vector<HirFunction> results_;
  std::uint32_t depth_ = 0;
};

}  // namespace

// Runs the walk from the outermost function. The generated components move to the environment only
// once the whole walk has succeeded, so a failed one adds none.
CompilerResult<void> outline_jsx(HirFunction& fn, Environment& env) {
  Outliner outliner(env);
  if (auto r = outliner.walk(fn); !r) return r;
  for (auto& generated : outliner.results())
    env.outlined_functions.emplace_back(std::move(generated), hir::ZoruzFunctionType::Component);
  return {};
}

}  // namespace zoruz_compiler_optimization
