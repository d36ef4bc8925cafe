// RenameVariables: every named identifier gets its final name. Promoted temporaries become t0,
// t1, … (T0, T1, … for JSX tags); a source variable keeps its name unless another declaration in
// an open block, or a global the function reads, already has it, and then takes name$0, name$1, …
// One declaration gets one name everywhere. The names live per block: once a block is left, its
// names are free again for siblings.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace rename_variables_file {

namespace v = hir::values;
using hir::DeclarationId;
using hir::IdentifierId;
using hir::IdentifierName;

// The walk's depth inside lowered functions: a nested function value met inside a lowered
// function is walked by the lowered function's own walk, once, right after its instruction.
struct GlobalWalk {
  std::unordered_set<std::string>* names = nullptr;
  int hir_depth = 0;
};

class CollectGlobals : public visitors::ReactiveFunctionVisitor<CollectGlobals, GlobalWalk> {
 public:
  using ReactiveFunctionVisitor::ReactiveFunctionVisitor;

  void visit_value(hir::EvaluationOrder id, const ReactiveValue& value, GlobalWalk& walk) {
    walk_value(id, value, walk);
    const auto* plain = std::get_if<hir::InstructionValue>(&value);
    if (plain == nullptr) return;
    if (const auto* global = std::get_if<v::LoadGlobal>(plain)) {
      walk.names->insert(hir::binding_name(global->binding));
    } else if (walk.hir_depth == 0) {
      if (const auto* f = std::get_if<v::FunctionExpression>(plain)) {
        visit_hir_function(f->lowered_func, walk);
      } else if (const auto* m = std::get_if<v::ObjectMethod>(plain)) {
        visit_hir_function(m->lowered_func, walk);
      }
    }
  }
  void visit_hir_function(hir::FunctionId id, GlobalWalk& walk) {
    ++walk.hir_depth;
    walk_hir_function(id, walk);
    --walk.hir_depth;
  }
};

class NameScopes {
 public:
  NameScopes(const Environment& env, std::unordered_set<std::string> globals)
      : env_(env), global_names_(std::move(globals)) {}

  void push() { blocks_.emplace_back(); }
  void pop() {
    for (const auto& name : blocks_.back().names) {
      auto it = live_.find(name);
      if (--it->second == 0) live_.erase(it);
    }
    for (const auto& key : blocks_.back().hinted) {
      auto it = hints_.find(key);
      it->second.pop_back();
      if (it->second.empty()) hints_.erase(it);
    }
    blocks_.pop_back();
  }

  void visit(IdentifierId id) {
    auto found = env_.identifiers.get(id);
    if (!found) return;
    const hir::Identifier& identifier = **found;
    if (!identifier.name) return;
    if (assigned_names_.contains(identifier.declaration_id)) return;
    const auto& original = identifier.name->value;
    enum class Kind { Temporary, JsxTemporary, Plain };
    Kind kind = Kind::Plain;
    if (identifier.name->kind == IdentifierName::Kind::Promoted && original.size() >= 2 && original[0] == '#') {
      if (original[1] == 't') kind = Kind::Temporary;
      if (original[1] == 'T') kind = Kind::JsxTemporary;
    }
    // Candidate k: t{k} / T{k}; for a plain name the name itself, then name${k-1}.
    auto candidate = [&](std::uint32_t k) {
      switch (kind) {
        case Kind::Temporary:
          return "t" + std::to_string(k);
        case Kind::JsxTemporary:
          return "T" + std::to_string(k);
        case Kind::Plain:
          return k == 0 ? original : original + "$" + std::to_string(k - 1);
      }
      return original;
    };
    const std::string hint_key = kind == Kind::Temporary ? "t" : kind == Kind::JsxTemporary ? "T" : "=" + original;
    // Candidates up to the last pick for the same base of this block or of the nearest enclosing
    // block that made one are still taken while that block is open (each was live or global when
    // that block was innermost), so the search may start after it: a sibling block does not
    // search again past every name of the blocks around it.
    auto& block = blocks_.back();
    auto& picks = hints_[hint_key];
    std::uint32_t k = picks.empty() ? 0 : picks.back().second + 1;
    std::string name = candidate(k);
    while (live_.contains(name) || global_names_.contains(name)) name = candidate(++k);
    if (!picks.empty() && picks.back().first == blocks_.size()) {
      picks.back().second = k;
    } else {
      picks.emplace_back(blocks_.size(), k);
      block.hinted.push_back(hint_key);
    }
    block.names.push_back(name);
    ++live_[name];
    used_names_.insert(name);
    assigned_names_.emplace(identifier.declaration_id, IdentifierName{IdentifierName::Kind::Named, std::move(name)});
  }

  const std::unordered_map<DeclarationId, IdentifierName>& assigned() const { return assigned_names_; }
  const std::unordered_set<std::string>& globals() const { return global_names_; }

  std::unordered_set<std::string> take_used_names() {
    used_names_.insert(global_names_.begin(), global_names_.end());
    return std::move(used_names_);
  }

 private:
  struct Block {
    std::vector<std::string> names;
    std::vector<std::string> hinted;  // the bases this block made a pick for
  };
  const Environment& env_;
  std::unordered_map<DeclarationId, IdentifierName> assigned_names_;
  std::vector<Block> blocks_;
  // Per base, the last pick of each open block that made one: (block depth, candidate index),
  // innermost last.
  std::unordered_map<std::string, std::vector<std::pair<std::size_t, std::uint32_t>>> hints_;
  // How many open blocks hold each name.
  std::unordered_map<std::string, std::uint32_t> live_;
  std::unordered_set<std::string> global_names_;
  std::unordered_set<std::string> used_names_;
};

struct RenameWalk {
  NameScopes* names = nullptr;
  int hir_depth = 0;
};

class Visitor : public visitors::ReactiveFunctionVisitor<Visitor, RenameWalk> {
 public:
  Visitor(const Environment& env) : ReactiveFunctionVisitor(env.functions), env_(env) {}

  void visit_param(const hir::Place& place, RenameWalk& walk) { walk.names->visit(place.identifier); }
  void visit_lvalue(hir::EvaluationOrder, const hir::Place& place, RenameWalk& walk) {
    walk.names->visit(place.identifier);
  }
  void visit_place(hir::EvaluationOrder, const hir::Place& place, RenameWalk& walk) {
    walk.names->visit(place.identifier);
  }
  void visit_block(const ReactiveBlock& block, RenameWalk& walk) {
    walk.names->push();
    walk_block(block, walk);
    walk.names->pop();
  }
  void visit_scope(const ReactiveScopeBlock& scope, RenameWalk& walk) {
    if (auto found = env_.scopes.get(scope.scope)) {
      for (const auto& [id, declaration] : (*found)->declarations) walk.names->visit(declaration.identifier);
    }
    visit_block(scope.instructions, walk);
  }
  void visit_pruned_scope(const PrunedReactiveScopeBlock& scope, RenameWalk& walk) {
    walk_block(scope.instructions, walk);
  }
  void visit_value(hir::EvaluationOrder id, const ReactiveValue& value, RenameWalk& walk) {
    walk_value(id, value, walk);
    if (walk.hir_depth != 0) return;
    const auto* plain = std::get_if<hir::InstructionValue>(&value);
    if (plain == nullptr) return;
    if (const auto* f = std::get_if<v::FunctionExpression>(plain)) {
      visit_hir_function(f->lowered_func, walk);
    } else if (const auto* m = std::get_if<v::ObjectMethod>(plain)) {
      visit_hir_function(m->lowered_func, walk);
    }
  }
  void visit_hir_function(hir::FunctionId id, RenameWalk& walk) {
    ++walk.hir_depth;
    walk_hir_function(id, walk);
    --walk.hir_depth;
  }

 private:
  const Environment& env_;
};

}  // namespace rename_variables_file

CompilerResult<std::unordered_set<std::string>> rename_variables(ReactiveFunction& fn, Environment& env) {
  using namespace rename_variables_file;
  std::unordered_set<std::string> globals;
  {
    GlobalWalk walk{&globals};
    CollectGlobals(env.functions).visit_block(fn.body, walk);
  }
  NameScopes names(env, std::move(globals));
  RenameWalk walk{&names};
  Visitor visitor(env);
  names.push();
  for (const auto& param : fn.params) {
    if (const auto* place = std::get_if<hir::Place>(&param)) {
      names.visit(place->identifier);
    } else {
      names.visit(std::get<hir::SpreadPlace>(param).place.identifier);
    }
  }
  visitor.visit_block(fn.body, walk);
  names.pop();

  const auto& assigned = names.assigned();
  for (auto& identifier : env.identifiers) {
    if (!identifier.name) continue;
    if (auto it = assigned.find(identifier.declaration_id); it != assigned.end()) identifier.name = it->second;
  }
  return names.take_used_names();
}

}  // namespace zoruz_compiler_reactive_scopes
