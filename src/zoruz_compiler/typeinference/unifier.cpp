// The type solver. `unify` runs its chain of rewrites (bound variables replaced by their
// solutions, function types by their return types) as a loop, and `get` walks chains of
// variables and return types the same way, so a long chain costs no stack; only ref look-ups,
// phi operands and `try_resolve_type` recurse, under a depth guard, and a resolved type nests at
// most that deep. A chain of `unify` that comes back to a state it has been in stops there. A
// resolved or rewritten phi holds each distinct operand type once, with inner phis spliced in.
// Once frozen for the write-back, resolutions that met no variable twice are kept and reused
// where their variable, or a phi of the same operands, is met again, also down another walk, and
// such a walk keeps what it found for each variable along it; they fail as deep as the walk they
// stand for would have. Before a variable is kept, the joins its solution splices in are kept,
// innermost first, by a walk with a stack of its own: a chain of joins each holding the next is
// walked once, not once per slot, and each kept list is spliced in whole; a long one spliced in
// last is not copied at all, the join going on in it, so such a chain keeps each term once, not
// once per join after it. Types share their cells, so reusing one copies no tree.
#include "zoruz_compiler/typeinference/unifier.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "zoruz_compiler/ast/depth.h"

namespace zoruz_compiler_typeinference {

namespace hir = zoruz_compiler_hir;
using hir::FunctionType;
using hir::ObjectType;
using hir::PhiType;
using hir::PrimitiveType;
using hir::PropertyNameComputed;
using hir::PropertyNameLiteral;
using hir::PropertyType;
using hir::TypeVar;

namespace unifier_file {

constexpr std::string_view mixed_readonly_shape = "BuiltInMixedReadonly";
constexpr std::string_view array_shape = "BuiltInArray";

bool is_object_of(const Type& type, std::string_view shape) {
  const auto* object = type.as<ObjectType>();
  return object != nullptr && object->shape_id && *object->shape_id == shape;
}

// The merge of a newly resolved phi operand into the candidate, when one of them is the mixed
// read-only object and the other a primitive or an array.
std::optional<Type> try_union_types(const Type& resolved, const Type& candidate) {
  if (is_object_of(resolved, mixed_readonly_shape)) {
    if (candidate.is<PrimitiveType>()) return resolved;
    if (is_object_of(candidate, array_shape)) return candidate;
    return std::nullopt;
  }
  if (is_object_of(candidate, mixed_readonly_shape)) {
    if (resolved.is<PrimitiveType>()) return candidate;
    if (is_object_of(resolved, array_shape)) return resolved;
  }
  return std::nullopt;
}

// The operands of the join, last first, onto a walk's stack (so the first is taken first).
void push_operands_reversed(const PhiType& phi, std::vector<const Type*>& pending) {
  if (!phi.rest) {
    for (auto it = phi.operands.rbegin(); it != phi.operands.rend(); ++it) pending.push_back(&*it);
    return;
  }
  const auto operands = hir::joined_operands(phi);
  for (auto it = operands.rbegin(); it != operands.rend(); ++it) pending.push_back(*it);
}

CompilerDiagnostic no_operand_diagnostic() {
  CompilerDiagnostic diagnostic;
  diagnostic.category = zoruz_compiler_diagnostics::ErrorCategory::Invariant;
  diagnostic.reason = "there should be at least one operand";
  return diagnostic;
}

CompilerDiagnostic too_deep_diagnostic() {
  CompilerDiagnostic diagnostic;
  diagnostic.category = zoruz_compiler_diagnostics::ErrorCategory::Todo;
  diagnostic.reason = "[InferTypes] Input nests too deeply to compile";
  return diagnostic;
}

const std::string* literal_string(const PropertyType& property) {
  const auto* literal = std::get_if<PropertyNameLiteral>(&property.property_name);
  return literal != nullptr ? std::get_if<std::string>(&literal->literal.value) : nullptr;
}

// Remembers the states in which `unify` replaced a bound variable by its solution. A state met
// twice means the chain would go round for ever. A variable's first visit only marks it, so the
// common chain that meets each variable once copies nothing; the first few marks sit in place,
// so such a chain allocates nothing either.
class ChainStates {
 public:
  bool seen_before(TypeId variable, bool variable_first, const Type& other) {
    const std::uint64_t key = (std::uint64_t{variable.value} << 1) | (variable_first ? 1u : 0u);
    if (first_visit(key)) return false;
    auto& earlier_states = rest().states[key];
    for (const auto& earlier : earlier_states)
      if (earlier == other) return true;
    earlier_states.push_back(other);
    return false;
  }
  void clear() {
    few_count_ = 0;
    rest_.reset();
  }

 private:
  // Made only when a chain needs them: an empty hash table still clears its buckets when it goes.
  struct Rest {
    std::unordered_set<std::uint64_t> many;  // all marks, once the few are full
    std::unordered_map<std::uint64_t, std::vector<Type>> states;  // from a second visit on
  };
  Rest& rest() {
    if (!rest_) rest_.emplace();
    return *rest_;
  }
  bool first_visit(std::uint64_t key) {
    if (!rest_ || rest_->many.empty()) {
      for (std::size_t i = 0; i < few_count_; ++i)
        if (few_[i] == key) return false;
      if (few_count_ < few_.size()) {
        few_[few_count_++] = key;
        return true;
      }
      rest().many.insert(few_.begin(), few_.end());
    }
    return rest_->many.insert(key).second;
  }
  std::array<std::uint64_t, 16> few_;
  std::size_t few_count_ = 0;
  std::optional<Rest> rest_;
};

// A set of type ids in one array, probed in order: the phi lists of a long chain of joins insert
// every variable of the chain, and this costs no allocation per id.
class IdSet {
 public:
  // Room for `count` ids in all without growing.
  void reserve(std::size_t count) {
    if (2 * count <= slots_.size()) return;
    std::size_t size = std::max<std::size_t>(16, slots_.size());
    while (2 * count > size) size *= 2;
    rehash(size);
  }
  bool contains(std::uint32_t id) const {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash(id) & mask;; at = (at + 1) & mask) {
      if (slots_[at] == id) return true;
      if (slots_[at] == empty) return false;
    }
  }
  // Whether the id was new.
  bool insert(std::uint32_t id) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash(id) & mask;; at = (at + 1) & mask) {
      if (slots_[at] == id) return false;
      if (slots_[at] == empty) {
        slots_[at] = id;
        ++count_;
        return true;
      }
    }
  }

 private:
  static constexpr std::uint32_t empty = 0xFFFFFFFFu;  // no arena reaches it
  static std::size_t hash(std::uint32_t id) { return (std::uint64_t{id} * 0x9E3779B97F4A7C15ull) >> 32; }
  void grow() { rehash(std::max<std::size_t>(16, 2 * slots_.size())); }
  void rehash(std::size_t size) {
    std::vector<std::uint32_t> old(size, empty);
    old.swap(slots_);
    count_ = 0;
    for (const auto id : old)
      if (id != empty) insert(id);
  }
  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
};

// Builds a phi's resolved operand list: an operand that is itself a phi contributes its operands
// (a join of joins is one join), and an operand of a kind that equals by kind, shape or variable id
// is dropped when an equal one is already in the list. A nested loop's variable then resolves to a
// phi of its distinct types instead of one level of phi per loop around it.
class PhiOperands {
 public:
  void add(Type operand) {
    settle();
    if (const auto* phi = operand.as<PhiType>()) {
      hir::for_each_operand(*phi, [&](const Type& inner) { add_flat(inner); });
      return;
    }
    add_flat(std::move(operand));
  }
  // `add` of a copy of the type (copies are O(1)). A kept join is spliced in whole: its list
  // holds each variable once, so its variables are only looked up among those before it, and
  // noted only when something is added after them (a join spliced last, the common case, notes
  // none of its list). A long kept join spliced last is not copied at all: the list built goes
  // on in it (see `PhiType`), and is only copied in when something is added after it.
  void add_copy(const Type& operand) {
    settle();
    if (const auto* phi = operand.as<PhiType>()) {
      if (phi->rest || phi->operands.size() >= shared_from) {
        rest_ = operand;
        return;
      }
      splice(*phi);
      return;
    }
    add_flat_copy(operand);
  }
  // The list built; a kept join spliced in with nothing before it is that join.
  Type take() {
    if (rest_ && operands_.empty()) return std::move(*rest_);
    PhiType out{std::move(operands_)};
    if (rest_) out.rest = hir::PhiRest(std::get<hir::SharedBox<PhiType>>(rest_->kind));
    return Type(std::move(out));
  }

 private:
  // Kept joins from this many operands on (or going on in another) are shared, not copied.
  static constexpr std::size_t shared_from = 16;
  // Copies in the kept join the list goes on in, before anything is added after it.
  void settle() {
    if (!rest_) return;
    const Type join = std::move(*rest_);
    rest_.reset();
    splice(*join.as<PhiType>());
  }
  // The kept join's list copied in after the operands so far.
  void splice(const PhiType& phi) {
    std::vector<const Type*> joined;
    if (phi.rest) joined = hir::joined_operands(phi);
    const std::size_t count = phi.rest ? joined.size() : phi.operands.size();
    index_variables();
    // With room for one more: a join of a kept join and one operand after it (a chain of
    // logical operators) would otherwise move the whole list to grow it for that operand.
    const std::size_t needed = operands_.size() + count + 1;
    if (needed > operands_.capacity()) operands_.reserve(std::max(needed, 2 * operands_.capacity()));
    // A short list before it (a join of one operand and the join spliced in, the common case)
    // is compared one by one instead of through the set.
    std::array<std::uint32_t, 4> few{};
    std::size_t few_count = 0;
    const bool short_list = operands_.size() <= few.size();
    if (short_list) {
      for (const auto& kept : operands_)
        if (const auto* variable = kept.as<TypeVar>()) few[few_count++] = variable->id.value;
    }
    auto seen = [&](std::uint32_t id) {
      if (!short_list) return variables_.contains(id);
      for (std::size_t i = 0; i < few_count; ++i)
        if (few[i] == id) return true;
      return false;
    };
    auto add_one = [&](const Type& inner) {
      if (const auto* variable = inner.as<TypeVar>()) {
        // The common operand, copied without visiting the variant.
        if (!seen(variable->id.value)) operands_.emplace_back(*variable);
      } else {
        add_flat_copy(inner);
      }
    };
    if (phi.rest) {
      for (const Type* inner : joined) add_one(*inner);
    } else {
      for (const auto& inner : phi.operands) add_one(inner);
    }
    tail_scanned_ = false;
  }
  // The kinds whose equality is structural and shallow.
  static bool is_flat(const Type& type) {
    return type.is<PrimitiveType>() || type.is<hir::PolyType>() || type.is<hir::ObjectMethodType>() ||
           type.is<ObjectType>() || type.is<TypeVar>();
  }
  // Whether an operand equal to this flat one is already in the list (and notes it when not): the
  // kinds without contents equal every other of their kind, objects equal by shape id and variables
  // by id, so the kept operands are looked up by those keys instead of compared one by one.
  bool seen_flat(const Type& operand) {
    if (const auto* variable = operand.as<TypeVar>()) {
      const std::uint32_t id = variable->id.value;
      // The first look-up after a join was spliced in scans its list instead of noting it: a
      // chain of joins each adding one operand after the last one's list would note every list.
      // A second look-up notes the list, so no list is scanned twice.
      if (indexed_ < operands_.size() && !tail_scanned_) {
        tail_scanned_ = true;
        if (variables_.contains(id)) return true;
        for (std::size_t i = indexed_; i < operands_.size(); ++i)
          if (const auto* kept = operands_[i].as<TypeVar>(); kept != nullptr && kept->id.value == id) return true;
        return false;  // the variable about to be added joins the list not yet noted
      }
      index_variables();
      if (!variables_.insert(id)) return true;
      ++indexed_;  // the variable about to be added
      return false;
    }
    if (const auto* object = operand.as<ObjectType>()) {
      if (!object->shape_id) return std::exchange(shapeless_object_, true);
      return !shapes_.insert(*object->shape_id).second;
    }
    const std::size_t kind = operand.kind.index();
    const bool seen = (kinds_seen_ >> kind) & 1u;
    kinds_seen_ |= 1u << kind;
    return seen;
  }
  void add_flat(Type operand) {
    if (is_flat(operand) && seen_flat(operand)) return;
    operands_.push_back(std::move(operand));
  }
  void add_flat_copy(const Type& operand) {
    if (is_flat(operand) && seen_flat(operand)) return;
    operands_.push_back(operand);
  }
  // Notes the variables of the join spliced in last.
  void index_variables() {
    if (indexed_ == operands_.size()) return;
    variables_.reserve(operands_.size());
    for (; indexed_ < operands_.size(); ++indexed_)
      if (const auto* variable = operands_[indexed_].as<TypeVar>()) variables_.insert(variable->id.value);
  }
  std::vector<Type> operands_;
  // A kept join spliced in last, whose list the one built goes on in, not yet copied in.
  std::optional<Type> rest_;
  // The variables among the first `indexed_` operands; those after come from one kept join, and
  // are neither among them nor repeated.
  IdSet variables_;
  std::size_t indexed_ = 0;
  // Whether a look-up has scanned the operands after the first `indexed_`.
  bool tail_scanned_ = false;
  std::unordered_set<std::string> shapes_;
  bool shapeless_object_ = false;
  std::uint32_t kinds_seen_ = 0;  // primitive, poly and object method operands, by kind index
};

}  // namespace unifier_file

bool is_ref_like_name(std::string_view name) {
  if (name == "ref") return true;
  if (name.size() <= 3 || !name.ends_with("Ref")) return false;
  const char first = name.front();
  return (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_' || first == '$';
}

bool type_equals(const Type& a, const Type& b) {
  const Type* left = &a;
  const Type* right = &b;
  for (;;) {
    const auto* left_function = left->as<FunctionType>();
    const auto* right_function = right->as<FunctionType>();
    if (left_function != nullptr && right_function != nullptr) {
      left = &*left_function->return_type;
      right = &*right_function->return_type;
      continue;
    }
    if (left->kind.index() != right->kind.index()) return false;
    if (const auto* object = left->as<ObjectType>()) return object->shape_id == right->as<ObjectType>()->shape_id;
    if (const auto* variable = left->as<TypeVar>()) return variable->id == right->as<TypeVar>()->id;
    return left->is<PrimitiveType>() || left->is<hir::PolyType>() || left->is<hir::ObjectMethodType>();
  }
}

Unifier::Unifier(hir::environment::Environment& env)
    : env_(env),
      ref_like_identifiers_(env.config.enable_treat_ref_like_identifiers_as_refs),
      set_state_identifiers_(env.config.enable_treat_set_identifiers_as_state_setters) {}

const Type* Unifier::binding_of(TypeId id) const {
  const auto* solution = substitution_.find(id.value);
  if (solution == nullptr || !*solution) return nullptr;
  return &**solution;
}

void Unifier::bind(TypeId v, Type&& type) {
  // Solving again forgets what `get` remembered (before a freeze there is nothing to forget, and
  // most binds come before it).
  if (frozen_ || remembered_.size() != 0 || !phi_sources_.empty() || !prepared_.empty() || !prepared_joins_.empty()) {
    frozen_ = false;
    remembered_.clear();
    phi_sources_.clear();
    prepared_.clear();
    prepared_joins_.clear();
  }
  // Both flag lists grow in steps that at least double them: variables are bound in rising order.
  auto grow = [](std::vector<std::uint8_t>& flags, TypeId id) {
    if (flags.size() <= id.value) flags.resize(std::max<std::size_t>({id.value + 1, 2 * flags.size(), 64}), 0);
  };
  grow(resolving_, v);
  // Notes the variables the solution holds where `occurs_check` looks: through functions' return
  // types and phis' operands. Most solutions are a variable or a type with neither: no walk.
  auto hold = [&](TypeId id) {
    grow(held_, id);
    held_[id.value] = true;
  };
  // A chain of return types (a function's solution) is walked in place: only a join needs a stack.
  const Type* end = &type;
  while (const auto* function = end->as<FunctionType>()) end = &*function->return_type;
  if (!end->is<PhiType>()) {
    if (const auto* variable = end->as<TypeVar>()) hold(variable->id);
    substitution_.slot(v.value) = std::move(type);
    return;
  }
  std::vector<const Type*> pending{end};
  while (!pending.empty()) {
    const Type* current = pending.back();
    pending.pop_back();
    if (const auto* variable = current->as<TypeVar>()) {
      hold(variable->id);
    } else if (const auto* function = current->as<FunctionType>()) {
      pending.push_back(&*function->return_type);
    } else if (const auto* phi = current->as<PhiType>()) {
      hir::for_each_operand(*phi, [&](const Type& operand) { pending.push_back(&operand); });
    }
  }
  substitution_.slot(v.value) = std::move(type);
}

bool Unifier::unify_variable(TypeId v, Type& b) {
  // The steps `unify` takes for such an equation: equal variables need nothing, a poly type is
  // left alone, a bound variable on the right is replaced by its solution (a chain longer than a
  // few, which may come back to itself, is left to `unify`), and the rest binds `v`.
  if (depth_ != 0 || binding_of(v) != nullptr) return false;
  const Type* end = &b;
  for (int step = 0; step < 8; ++step) {
    if (const auto* variable = end->as<TypeVar>()) {
      if (variable->id == v) return true;
      if (const Type* bound = binding_of(variable->id)) {
        end = bound;
        continue;
      }
      // An unbound variable other than `v`: neither holds the other.
    } else if (end->is<hir::PolyType>()) {
      return true;
    } else if (!end->is<PrimitiveType>() && !end->is<ObjectType>() && !end->is<hir::ObjectMethodType>()) {
      return false;
    }
    if (end == &b) {
      bind(v, std::move(b));
    } else {
      bind(v, Type(*end));
    }
    return true;
  }
  return false;
}

std::expected<void, CompilerDiagnostic> Unifier::property_solution(const Type& object_type,
                                                                   std::string_view object_name,
                                                                   const std::string* name,
                                                                   const hir::object_shape::ShapeRegistry& shapes,
                                                                   std::optional<Type>& out, bool& ref) {
  if (ref_like_identifiers_ && name != nullptr && *name == "current" && is_ref_like_name(object_name)) {
    Type object = object_type;
    if (auto r = unify(std::move(object), Type::object("BuiltInUseRefId"), shapes); !r) return r;
    out = Type::object("BuiltInRefValue");
    ref = true;
    return {};
  }
  auto object = get(object_type);
  if (!object) return std::unexpected(std::move(object.error()));
  const bool hook_name = name != nullptr && hir::environment::is_hook_name(*name);
  const auto* shape_id = object->shape_id();
  if (shape_id != nullptr && shape_id->has_value()) {
    const auto* shape = shapes.get(**shape_id);
    if (shape == nullptr) return {};
    const Type* found = nullptr;
    if (name != nullptr) {
      if (auto it = shape->properties.find(*name); it != shape->properties.end()) found = &it->second;
    }
    if (found == nullptr) {
      if (auto it = shape->properties.find("*"); it != shape->properties.end()) found = &it->second;
    }
    if (found != nullptr) {
      out = *found;
      return {};
    }
  }
  if (!hook_name) return {};
  if (!custom_hook_type_) custom_hook_type_ = env_.get_custom_hook_type();
  out = *custom_hook_type_;
  return {};
}

std::expected<void, CompilerDiagnostic> Unifier::unify_property(Type a, const Type& object_type,
                                                                std::string_view object_name, const std::string* name,
                                                                const hir::object_shape::ShapeRegistry& shapes) {
  // The first step of `unify(a, property)`, at its depth; the rest is `unify` of what it found.
  std::optional<Type> solution;
  {
    zoruz_compiler_ast::DepthGuard guard(depth_);
    if (!guard) return std::unexpected(unifier_file::too_deep_diagnostic());
    bool ref = false;
    if (auto r = property_solution(object_type, object_name, name, shapes, solution, ref); !r) return r;
  }
  if (!solution) return {};
  return unify(std::move(a), std::move(*solution), shapes);
}

std::expected<void, CompilerDiagnostic> Unifier::unify(Type a, Type b, const hir::object_shape::ShapeRegistry& shapes) {
  zoruz_compiler_ast::DepthGuard guard(depth_);
  if (!guard) return std::unexpected(unifier_file::too_deep_diagnostic());
  unifier_file::ChainStates states;
  for (;;) {
    // 1. A property type on the right.
    if (const auto* property = b.as<PropertyType>()) {
      std::optional<Type> solution;
      bool ref = false;
      if (auto r = property_solution(*property->object_type, property->object_name,
                                     unifier_file::literal_string(*property), shapes, solution, ref);
          !r)
        return r;
      if (!solution) return {};
      if (ref) states.clear();
      b = std::move(*solution);
      continue;
    }
    // 2. Nothing to do for equal types.
    if (type_equals(a, b)) return {};
    // 3., 4. A variable on either side is bound to the other side, `t` (read in place).
    TypeId v;
    bool t_is_b = true;
    if (const auto* variable = a.as<TypeVar>()) {
      v = variable->id;
    } else if (const auto* variable = b.as<TypeVar>()) {
      v = variable->id;
      t_is_b = false;
    } else {
      // 5. Two functions of the same kind: their return types.
      const auto* left = a.as<FunctionType>();
      const auto* right = b.as<FunctionType>();
      if (left == nullptr || right == nullptr || left->is_constructor != right->is_constructor) return {};
      Type left_return = *left->return_type;
      Type right_return = *right->return_type;
      a = std::move(left_return);
      b = std::move(right_return);
      continue;
    }
    // bind_variable_to(v, t)
    Type& t = t_is_b ? b : a;
    if (t.is<hir::PolyType>()) return {};
    if (const Type* bound = binding_of(v)) {
      if (states.seen_before(v, true, t)) return {};
      if (!t_is_b) b = std::move(a);
      a = *bound;
      continue;
    }
    if (const auto* variable = t.as<TypeVar>()) {
      if (const Type* bound = binding_of(variable->id)) {
        if (states.seen_before(variable->id, false, Type::var(v))) return {};
        a = Type::var(v);
        b = *bound;
        continue;
      }
    }
    if (const auto* phi = t.as<PhiType>()) {
      if (phi->operands.empty() && !phi->rest) return std::unexpected(unifier_file::no_operand_diagnostic());
      std::optional<Type> candidate;
      if (auto r = bind_phi_candidate(*phi, candidate); !r) return r;
      if (candidate) {
        a = Type::var(v);
        b = std::move(*candidate);
        continue;
      }
    }
    if (occurs_check(v, t)) {
      auto resolved = try_resolve_type(v, t);
      if (!resolved) return std::unexpected(std::move(resolved.error()));
      bind(v, std::move(*resolved));
      return {};
    }
    bind(v, std::move(t));
    return {};
  }
}

bool Unifier::resolves_to_phi(const Type& type) {
  // `resolve`'s walk down bound variables, which stops at a variable met again; a function's
  // type resolves to a function.
  const std::size_t marked_from = marked_.size();
  const Type* current = &type;
  while (const auto* variable = current->as<TypeVar>()) {
    const Type* bound = binding_of(variable->id);
    if (bound == nullptr || resolving_[variable->id.value]) break;
    resolving_[variable->id.value] = true;
    marked_.push_back(variable->id);
    current = bound;
  }
  for (std::size_t i = marked_from; i < marked_.size(); ++i) resolving_[marked_[i].value] = false;
  marked_.resize(marked_from);
  return current->is<PhiType>();
}

std::expected<void, CompilerDiagnostic> Unifier::bind_phi_candidate(const PhiType& phi,
                                                                    std::optional<Type>& candidate) {
  // A resolved phi equals no other type and merges with none, so with two operands or more one
  // that resolves to a phi leaves no candidate; that is found without resolving the operands,
  // which in a chain of phis each joining the one before would copy the whole chain every time.
  std::vector<const Type*> operands;
  if (phi.rest) {
    operands = hir::joined_operands(phi);
  } else {
    for (const auto& operand : phi.operands) operands.push_back(&operand);
  }
  if (operands.size() >= 2) {
    for (const Type* operand : operands)
      if (resolves_to_phi(*operand)) return {};
  }
  for (const Type* operand : operands) {
    auto resolved = get(*operand);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (!candidate) {
      candidate = std::move(*resolved);
      continue;
    }
    if (type_equals(*resolved, *candidate)) continue;
    candidate = unifier_file::try_union_types(*resolved, *candidate);
    if (!candidate) return {};
  }
  return {};
}

bool Unifier::occurs_check(TypeId v, const Type& type) const {
  // A variable no solution holds is found in `type` itself or nowhere: the solutions need no walk.
  const bool follow = v.value < held_.size() && held_[v.value];
  // A type with no phi down its chain of return types needs a walk only through the variable
  // that chain ends at.
  const Type* end = &type;
  while (const auto* function = end->as<FunctionType>()) end = &*function->return_type;
  if (!end->is<PhiType>()) {
    const auto* variable = end->as<TypeVar>();
    if (variable == nullptr) return false;
    if (variable->id == v) return true;
    if (!follow || binding_of(variable->id) == nullptr) return false;
  }
  std::vector<const Type*> pending{&type};
  std::unordered_set<TypeId> followed;
  while (!pending.empty()) {
    const Type* current = pending.back();
    pending.pop_back();
    if (const auto* variable = current->as<TypeVar>()) {
      if (variable->id == v) return true;
      if (!follow) continue;
      if (const Type* bound = binding_of(variable->id); bound != nullptr && followed.insert(variable->id).second)
        pending.push_back(bound);
    } else if (const auto* function = current->as<FunctionType>()) {
      pending.push_back(&*function->return_type);
    } else if (const auto* phi = current->as<PhiType>()) {
      unifier_file::push_operands_reversed(*phi, pending);
    }
  }
  return false;
}

std::expected<Type, CompilerDiagnostic> Unifier::try_resolve_type(TypeId v, const Type& type) {
  zoruz_compiler_ast::DepthGuard guard(depth_);
  if (!guard) return std::unexpected(unifier_file::too_deep_diagnostic());
  // Resolves a child type, unless it is a variable this walk is already rewriting.
  auto child = [&](const Type& inner) -> std::expected<Type, CompilerDiagnostic> {
    if (const auto* variable = inner.as<TypeVar>(); variable != nullptr && rewriting_.contains(variable->id))
      return inner;
    auto resolved = get(inner);
    if (!resolved) return resolved;
    return try_resolve_type(v, *resolved);
  };
  if (const auto* phi = type.as<PhiType>()) {
    unifier_file::PhiOperands out;
    std::optional<CompilerDiagnostic> failure;
    hir::for_each_operand(*phi, [&](const Type& operand) {
      if (const auto* variable = operand.as<TypeVar>(); variable != nullptr && variable->id == v) return true;
      auto resolved = try_resolve_type(v, operand);
      if (!resolved) {
        failure = std::move(resolved.error());
        return false;
      }
      out.add(std::move(*resolved));
      return true;
    });
    if (failure) return std::unexpected(std::move(*failure));
    return out.take();
  }
  if (const auto* variable = type.as<TypeVar>()) {
    if (rewriting_.contains(variable->id)) return type;
    auto resolved = get(type);
    if (!resolved) return resolved;
    if (type_equals(*resolved, type)) return type;
    const TypeId id = variable->id;
    rewriting_.insert(id);
    auto rewritten = try_resolve_type(v, *resolved);
    rewriting_.erase(id);
    if (!rewritten) return rewritten;
    bind(id, Type(*rewritten));
    return rewritten;
  }
  if (const auto* property = type.as<PropertyType>()) {
    auto object = child(*property->object_type);
    if (!object) return object;
    if (object->same_node(*property->object_type)) return type;
    PropertyType out = *property;
    out.object_type = std::move(*object);
    return Type(std::move(out));
  }
  if (const auto* function = type.as<FunctionType>()) {
    auto returned = child(*function->return_type);
    if (!returned) return returned;
    if (returned->same_node(*function->return_type)) return type;
    return Type::function(function->shape_id, std::move(*returned), function->is_constructor);
  }
  return type;
}

std::expected<Type, CompilerDiagnostic> Unifier::get(const Type& type) {
  // A few variables bound one to the next, up to an unbound one or a type with no function or
  // join at its top, resolve to that end: `resolve`'s walk, without its marks and stacks.
  if (const auto* variable = type.as<TypeVar>();
      variable != nullptr && !frozen_ && marked_.empty() && depth_ < zoruz_compiler_ast::max_nesting_depth) {
    Chain chain;
    if (walk_chain(variable->id, chain)) {
      peak_ = std::max(peak_, depth_ + 1);
      if (chain.end != nullptr) return *chain.end;
      return Type::var(chain.last);
    }
  }
  std::optional<Type> out;
  if (auto r = resolve(type, nullptr, out); !r) return std::unexpected(std::move(r.error()));
  return std::move(*out);
}

void Unifier::freeze() {
  frozen_ = true;
  remembered_.clear();
  phi_sources_.clear();
  prepared_.assign(substitution_.size(), false);
  prepared_joins_.clear();
}

std::expected<void, CompilerDiagnostic> Unifier::resolve_and_remember(TypeId id) {
  if (remember_chain(id)) return {};
  if (frozen_) prepare_joins(id);
  return remember(id);
}

bool Unifier::remember_chain(TypeId root) {
  // Only from the top, where no walk has marked a variable.
  if (!frozen_ || depth_ != 0 || !marked_.empty()) return false;
  // A long chain, one that comes back to a variable, or one ending at a function or a join is
  // left to `remember`.
  Chain walked;
  if (!walk_chain(root, walked)) return false;
  const auto& chain = walked.ids;
  const std::size_t length = walked.length;
  const TypeId last = walked.last;
  const Type* const end = walked.end;
  auto reusable = [&](TypeId id) -> const Remembered* {
    const auto* kept = remembered_.find(id.value);
    return kept != nullptr && *kept && (*kept)->reusable ? &**kept : nullptr;
  };
  // What `remember` finds: the root's own kept type; else the walk down the chain, which ends at
  // the first kept variable after the root (as deep as that one's walk went) or at the chain's
  // end, and keeps its type for each variable it passed.
  Type out;
  std::uint32_t functions = 0;
  std::uint32_t bottom = 0;
  std::uint32_t height = 1;
  std::size_t marked = 0;
  if (const Remembered* own = reusable(root)) {
    if (own->height > zoruz_compiler_ast::max_nesting_depth) return false;
    out = own->type;
    functions = own->functions;
    bottom = own->bottom;
    height = std::max<std::uint32_t>(1, own->height);
  } else {
    const Remembered* known = nullptr;
    marked = length;
    for (std::size_t i = 1; i < length && known == nullptr; ++i) {
      if ((known = reusable(chain[i])) != nullptr) marked = i;
    }
    if (known != nullptr) {
      if (1 + known->functions > zoruz_compiler_ast::max_nesting_depth ||
          1 + known->bottom > zoruz_compiler_ast::max_nesting_depth)
        return false;
      out = known->type;
      functions = known->functions;
      bottom = known->bottom;
      height = 1 + std::max(functions, bottom);
    } else {
      out = end != nullptr ? *end : Type::var(last);
    }
  }
  mark_chain_prepared(root, walked);
  for (std::size_t i = 0; i < marked; ++i) remembered_.slot(chain[i].value) = Remembered{out, height, true, functions, bottom};
  last_functions_ = functions;
  last_bottom_ = bottom;
  peak_ = std::max(peak_, height);
  remembered_.slot(root.value) = Remembered{std::move(out), height, true, functions, bottom};
  return true;
}

bool Unifier::resolve_chain(TypeId root, std::optional<Type>& out) {
  if (!frozen_ || depth_ != 0 || !marked_.empty()) return false;
  Chain chain;
  if (!walk_chain(root, chain)) {
    // A chain ending at a function: `resolve` walks on down its return type, and rebuilds the
    // function around what that resolves to, or keeps the function's node when it is the return
    // type itself. A return chain that walks out without meeting a function holds no variable of
    // the first chain (each of those leads to the function), so it meets no variable twice.
    if (chain.function == nullptr) return false;
    const auto& function = *chain.function->as<FunctionType>();
    const Type& returned = *function.return_type;
    Chain rest;
    bool same = true;
    if (const auto* variable = returned.as<TypeVar>()) {
      if (!walk_chain(variable->id, rest)) return false;
      same = rest.length == 0;
    } else if (returned.is<FunctionType>() || returned.is<PhiType>()) {
      return false;
    }
    mark_chain_prepared(root, chain, returned.is<TypeVar>() ? &rest : nullptr);
    if (same) {
      out.emplace(*chain.function);
    } else {
      out.emplace(Type::function(function.shape_id, rest.end != nullptr ? *rest.end : Type::var(rest.last),
                                 function.is_constructor));
    }
    return true;
  }
  mark_chain_prepared(root, chain);
  if (chain.end != nullptr) {
    out.emplace(*chain.end);
  } else if (chain.last != root) {
    out.emplace(Type::var(chain.last));
  }
  return true;
}

bool Unifier::walk_chain(TypeId root, Chain& chain) const {
  chain.length = 0;
  chain.last = root;
  chain.end = nullptr;
  chain.function = nullptr;
  for (;;) {
    for (std::size_t i = 0; i < chain.length; ++i)
      if (chain.ids[i] == chain.last) return false;
    const Type* bound = binding_of(chain.last);
    if (bound == nullptr) return true;
    if (chain.length == chain.ids.size()) return false;
    chain.ids[chain.length++] = chain.last;
    if (const auto* next = bound->as<TypeVar>()) {
      chain.last = next->id;
      continue;
    }
    if (bound->is<FunctionType>()) {
      chain.function = bound;
      return false;
    }
    if (bound->is<PhiType>()) return false;
    chain.end = bound;
    return true;
  }
}

void Unifier::mark_chain_prepared(TypeId root, const Chain& chain, const Chain* returned) {
  auto first_visit = [&](TypeId id) {
    if (id.value >= prepared_.size() || prepared_[id.value]) return false;
    prepared_[id.value] = true;
    return true;
  };
  if (chain.length == 0 || !first_visit(root)) return;
  for (std::size_t i = 1; i < chain.length; ++i)
    if (!first_visit(chain.ids[i])) return;
  if (returned == nullptr) return;
  for (std::size_t i = 0; i < returned->length; ++i)
    if (!first_visit(returned->ids[i])) return;
}

void Unifier::prepare_joins(TypeId root) {
  // A join's walk resolves the joins its operands lead to inside itself, a frame deeper each, and
  // keeps none of them: a chain of joins each holding the next was walked again for every slot.
  // Kept beforehand, innermost first, each is spliced in as its kept list, and the walk above it
  // stays shallow. This walk has its own stack, and visits each variable once per freeze.
  auto first_visit = [&](TypeId id) {
    if (id.value >= prepared_.size() || prepared_[id.value]) return false;
    prepared_[id.value] = true;
    return true;
  };
  // Most slots are unbound or were walked on the way to another.
  if (root.value >= prepared_.size() || prepared_[root.value] || binding_of(root) == nullptr) return;
  auto& steps = prepare_steps_;
  auto& pending = prepare_pending_;
  steps.assign(1, PrepareStep{root, false});
  while (!steps.empty()) {
    const PrepareStep step = steps.back();
    steps.pop_back();
    if (step.expanded) {
      // A failure is left to the walk that meets the variable, which fails alike or stops short.
      if (!remember(step.id)) return;
      continue;
    }
    if (binding_of(step.id) == nullptr || !first_visit(step.id)) continue;
    if (step.id != root) steps.push_back(PrepareStep{step.id, true});
    // Where the variable's walk ends: down bound variables and return types, as `resolve` goes.
    // The variables on the way are kept by this one's walk.
    const Type* current = binding_of(step.id);
    for (;;) {
      if (const auto* variable = current->as<TypeVar>()) {
        const Type* bound = binding_of(variable->id);
        if (bound == nullptr || !first_visit(variable->id)) break;
        current = bound;
      } else if (const auto* function = current->as<FunctionType>()) {
        current = &*function->return_type;
      } else {
        break;
      }
    }
    // Copies of one solution share its join, whose operands are looked at once.
    const auto* join = current->as<PhiType>();
    if (join == nullptr || !prepared_joins_.insert(join).second) continue;
    // The first variable of each operand (inner joins' operands included), the first on top.
    const std::size_t first = steps.size();
    pending.assign(1, current);
    while (!pending.empty()) {
      const Type* operand = pending.back();
      pending.pop_back();
      if (const auto* variable = operand->as<TypeVar>()) {
        const TypeId id = variable->id;
        if (id.value < prepared_.size() && !prepared_[id.value] && binding_of(id) != nullptr)
          steps.push_back(PrepareStep{id, false});
      } else if (const auto* function = operand->as<FunctionType>()) {
        pending.push_back(&*function->return_type);
      } else if (const auto* phi = operand->as<PhiType>()) {
        unifier_file::push_operands_reversed(*phi, pending);
      }
    }
    std::reverse(steps.begin() + static_cast<std::ptrdiff_t>(first), steps.end());
  }
}

std::expected<void, CompilerDiagnostic> Unifier::remember(TypeId id) {
  const std::uint64_t stops_before = stops_;
  const std::uint32_t peak_before = peak_;
  const std::uint32_t entry = depth_;
  peak_ = depth_;
  std::optional<Type> out;
  auto r = resolve(Type::var(id), nullptr, out);
  const std::uint32_t height = peak_ - entry;
  peak_ = std::max(peak_before, peak_);
  if (!r) return r;
  const bool reusable = stops_ == stops_before;
  remembered_.slot(id.value) = Remembered{std::move(*out), height, reusable, last_functions_, last_bottom_};
  // A variable bound to a phi resolved to what the phi resolves to, one level less deep.
  const Type* bound = binding_of(id);
  const auto* phi = bound != nullptr ? bound->as<PhiType>() : nullptr;
  if (reusable && phi != nullptr) {
    if (auto key = phi_key(*phi)) phi_sources_.try_emplace(std::move(*key), id);
  }
  return {};
}

std::optional<std::vector<std::uint32_t>> Unifier::phi_key(const PhiType& phi) {
  std::vector<std::uint32_t> key;
  key.reserve(phi.operands.size());
  const bool all_variables = hir::for_each_operand(phi, [&](const Type& operand) {
    const auto* variable = operand.as<TypeVar>();
    if (variable == nullptr) return false;
    key.push_back(variable->id.value);
    return true;
  });
  if (!all_variables) return std::nullopt;
  return key;
}

const Unifier::Remembered* Unifier::remembered_phi(const PhiType& phi) {
  if (!frozen_ || phi_sources_.empty()) return nullptr;
  auto key = phi_key(phi);
  if (!key) return nullptr;
  auto found = phi_sources_.find(*key);
  if (found == phi_sources_.end()) return nullptr;
  return &**remembered_.find(found->second.value);
}

Type Unifier::take_remembered(TypeId id) { return std::move((*remembered_.find(id.value))->type); }

std::expected<void, CompilerDiagnostic> Unifier::resolve_into(const Type& type, unifier_file::PhiOperands& into) {
  std::optional<Type> out;
  if (auto r = resolve(type, &into, out); !r) return r;
  if (out) into.add(std::move(*out));
  return {};
}

std::expected<void, CompilerDiagnostic> Unifier::resolve(const Type& type, unifier_file::PhiOperands* into,
                                                         std::optional<Type>& result) {
  zoruz_compiler_ast::DepthGuard guard(depth_);
  peak_ = std::max(peak_, depth_);
  if (!guard) return std::unexpected(unifier_file::too_deep_diagnostic());
  // A variable whose whole resolution met no variable twice resolves alike wherever it is met:
  // none of the variables marked around it can be reached from it. Its remembered type is used,
  // and fails as deep as its own walk would have.
  if (const auto* variable = type.as<TypeVar>(); frozen_ && variable != nullptr) {
    if (const auto* kept = remembered_.find(variable->id.value); kept != nullptr && *kept && (*kept)->reusable) {
      const Remembered& known = **kept;
      const std::uint32_t reach = depth_ - 1 + known.height;
      peak_ = std::max(peak_, reach);
      if (reach > zoruz_compiler_ast::max_nesting_depth) return std::unexpected(unifier_file::too_deep_diagnostic());
      last_functions_ = known.functions;
      last_bottom_ = known.bottom;
      if (into != nullptr && known.type.is<PhiType>()) {
        into->add_copy(known.type);
      } else {
        result = known.type;
      }
      return {};
    }
  }
  // Walk down bound variables and function return types; each variable stays marked until the
  // whole type has resolved. Function types are rebuilt bottom-up afterwards (a return type that
  // resolved to itself keeps its function's node), so only phis recurse. A phi's operands resolve
  // straight into the list of the phi that holds it (`into`), so a chain of phis each holding the
  // last costs its length, not the sum of its lists. Once frozen, a remembered variable met on the
  // way ends the walk as it ends one that starts at it, and a walk that met no variable twice
  // remembers the rest of itself for each variable it marked: a chain of return types nested N
  // deep is walked once, not once per slot along it.
  struct Header {
    const Type* holder;  // the function type walked through
  };
  std::vector<Header> functions;
  // By mark of this walk, once frozen: how many functions were above it. A stack shared with the
  // walks nested in this one (a phi's operands), which leave it as they found it.
  const std::size_t marked_at_from = marked_at_.size();
  const std::size_t marked_from = marked_.size();
  const std::uint64_t stops_before = stops_;
  std::uint32_t virtual_functions = 0;  // those of a remembered variable the walk ended at
  std::uint32_t bottom = 0;
  std::expected<Type, CompilerDiagnostic> out = Type();
  bool spliced = false;
  const Type* current = &type;
  for (;;) {
    bool stopped = false;
    const Remembered* known = nullptr;
    while (const auto* variable = current->as<TypeVar>()) {
      // Only a bound variable is ever marked, and every bound one has a place in `resolving_`.
      const Type* bound = binding_of(variable->id);
      if (bound != nullptr && resolving_[variable->id.value]) {
        stopped = true;
        ++stops_;
        break;
      }
      if (frozen_ && current != &type) {
        if (const auto* kept = remembered_.find(variable->id.value); kept != nullptr && *kept && (*kept)->reusable) {
          known = &**kept;
          break;
        }
      }
      if (bound == nullptr) break;
      resolving_[variable->id.value] = true;
      marked_.push_back(variable->id);
      if (frozen_) marked_at_.push_back(static_cast<std::uint32_t>(functions.size()));
      current = bound;
    }
    if (known != nullptr) {
      // As the walk would have gone on: the remembered chain of return types below those above,
      // then its end, as deep as it went from here.
      const std::uint32_t below = static_cast<std::uint32_t>(depth_ + functions.size()) + known->functions;
      peak_ = std::max(peak_, below);
      const std::uint32_t end_reach = depth_ + known->bottom;
      peak_ = std::max(peak_, end_reach);
      virtual_functions = known->functions;
      bottom = known->bottom;
      if (below > zoruz_compiler_ast::max_nesting_depth || end_reach > zoruz_compiler_ast::max_nesting_depth) {
        out = std::unexpected(unifier_file::too_deep_diagnostic());
      } else if (into != nullptr && functions.empty() && known->type.is<PhiType>()) {
        spliced = true;
        into->add_copy(known->type);
      } else {
        out = known->type;
      }
      break;
    }
    const auto* function = stopped ? nullptr : current->as<FunctionType>();
    if (function != nullptr) {
      peak_ = std::max(peak_, static_cast<std::uint32_t>(depth_ + functions.size() + 1));
      if (depth_ + functions.size() >= zoruz_compiler_ast::max_nesting_depth) {
        out = std::unexpected(unifier_file::too_deep_diagnostic());
        break;
      }
      functions.push_back(Header{current});
      current = &*function->return_type;
      continue;
    }
    // The end of the walk, with how deep it goes measured on its own.
    const std::uint32_t peak_before = peak_;
    peak_ = depth_;
    const auto* phi = stopped ? nullptr : current->as<PhiType>();
    if (phi != nullptr) {
      spliced = into != nullptr && functions.empty();
      // A phi of the same operands as one a remembered variable is bound to resolves alike (see
      // the start of this function): the copies of one solution that unify binds every variable
      // of a chain of joins to are resolved once.
      if (const Remembered* same = remembered_phi(*phi)) {
        const std::uint32_t reach = depth_ + same->height - 1;
        peak_ = std::max(peak_, reach);
        if (reach > zoruz_compiler_ast::max_nesting_depth) {
          out = std::unexpected(unifier_file::too_deep_diagnostic());
        } else if (spliced) {
          into->add_copy(same->type);
        } else {
          out = same->type;
        }
      } else {
        unifier_file::PhiOperands own;
        unifier_file::PhiOperands& resolved = spliced ? *into : own;
        hir::for_each_operand(*phi, [&](const Type& operand) {
          if (auto r = resolve_into(operand, resolved); !r) {
            out = std::unexpected(std::move(r.error()));
            return false;
          }
          return true;
        });
        if (out && !spliced) out = own.take();
      }
    } else {
      out = *current;
    }
    bottom = peak_ - depth_;
    peak_ = std::max(peak_before, peak_);
    break;
  }
  const bool remember = frozen_ && out && !spliced && stops_ == stops_before;
  std::size_t mark = marked_.size();
  auto remember_marked = [&](std::size_t level) {
    if (!remember) return;
    for (; mark > marked_from && marked_at_[marked_at_from + (mark - 1 - marked_from)] == level; --mark) {
      const TypeId id = marked_[mark - 1];
      const auto walked = static_cast<std::uint32_t>(functions.size() - level) + virtual_functions;
      remembered_.slot(id.value) = Remembered{*out, 1 + std::max(walked, bottom), true, walked, bottom};
    }
  };
  if (out && !spliced) {
    remember_marked(functions.size());
    for (std::size_t level = functions.size(); level-- > 0;) {
      const Type& holder = *functions[level].holder;
      const auto& function = *holder.as<FunctionType>();
      if (out->same_node(*function.return_type)) {
        out = holder;
      } else {
        out = Type::function(function.shape_id, std::move(*out), function.is_constructor);
      }
      remember_marked(level);
    }
  }
  last_functions_ = static_cast<std::uint32_t>(functions.size()) + virtual_functions;
  last_bottom_ = bottom;
  for (std::size_t i = marked_from; i < marked_.size(); ++i) resolving_[marked_[i].value] = false;
  marked_.resize(marked_from);
  marked_at_.resize(marked_at_from);
  if (!out) return std::unexpected(std::move(out.error()));
  if (!spliced) result = std::move(*out);
  return {};
}

}  // namespace zoruz_compiler_typeinference
