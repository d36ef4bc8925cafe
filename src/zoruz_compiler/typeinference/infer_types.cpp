// InferTypes: gives every identifier of a function in SSA form, and of its nested functions, a
// type. It states type equations per instruction, solves each one at once with one `Unifier`,
// and finally writes each referenced identifier's resolved type back into its type slot. On a
// failure nothing is written back.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/overloaded.h"
#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/typeinference/typeinference.h"
#include "zoruz_compiler/typeinference/unifier.h"

namespace zoruz_compiler_typeinference {

namespace hir = zoruz_compiler_hir;
using hir::BinaryOperator;
using hir::FunctionId;
using hir::IdentifierId;
using hir::InstructionId;
using hir::Place;
using hir::Type;
using hir::TypeId;

namespace infer_types_file {

// The key of the compiled function in the global-type table; nested functions use their id.
constexpr std::uint32_t compiled_function_key = 0xFFFFFFFFu;

std::uint64_t global_key(std::uint32_t function_key, InstructionId index) {
  return (std::uint64_t{function_key} << 32) | index.value;
}

CompilerDiagnostic from_error(zoruz_compiler_diagnostics::CompilerError error) {
  return CompilerDiagnostic::from_error(std::move(error));
}

CompilerDiagnostic too_deep() {
  CompilerDiagnostic diagnostic;
  diagnostic.category = zoruz_compiler_diagnostics::ErrorCategory::Todo;
  diagnostic.reason = "[InferTypes] Input nests too deeply to compile";
  return diagnostic;
}

// Operators whose operands are numbers or strings; the others leave their operands unconstrained.
bool constrains_operands(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Less:
    case BinaryOperator::LessEqual:
    case BinaryOperator::Greater:
    case BinaryOperator::GreaterEqual:
    case BinaryOperator::ShiftLeft:
    case BinaryOperator::ShiftRight:
    case BinaryOperator::Add:
    case BinaryOperator::Subtract:
    case BinaryOperator::Multiply:
    case BinaryOperator::Divide:
    case BinaryOperator::Remainder:
    case BinaryOperator::Exponent:
    case BinaryOperator::BitwiseOr:
    case BinaryOperator::BitwiseXor:
    case BinaryOperator::BitwiseAnd:
      return true;
    default:
      return false;
  }
}

// The nested functions an instruction value creates.
std::optional<FunctionId> lowered_function_of(const hir::InstructionValue& value) {
  if (const auto* function = std::get_if<hir::values::FunctionExpression>(&value)) return function->lowered_func;
  if (const auto* method = std::get_if<hir::values::ObjectMethod>(&value)) return method->lowered_func;
  return std::nullopt;
}

class Inference {
 public:
  explicit Inference(Environment& env) : env_(env), unifier_(env) {}

  DiagnosticResult run(HirFunction& fn) {
    if (auto r = parameters(fn); !r) return r;
    if (auto r = collect_globals(fn); !r) return r;
    if (auto r = generate(fn, compiled_function_key); !r) return r;
    return write_back(fn);
  }

 private:
  // The function whose equations are being generated; its entries of `names_` are its own.
  struct Names {
    std::uint32_t generation = 0;
  };
  // By temporary id: the name of the variable a `LoadLocal` loaded into it, and the generation
  // (one per function walked) that noted it, so that a function sees no other's names. The
  // names are the identifiers' own, which stay put while types are inferred.
  struct NameEntry {
    std::uint32_t generation = 0;
    const std::string* name = nullptr;
  };

  Environment& env_;
  Unifier unifier_;
  std::unordered_map<std::uint64_t, Type> global_types_;
  std::vector<NameEntry> names_;
  std::uint32_t generations_ = 0;
  std::uint32_t depth_ = 0;

  // Inlined where called (most equations read two or three slots); a failure goes out of line.
  [[gnu::always_inline]] std::expected<TypeId, CompilerDiagnostic> slot_of(const Place& place) const {
    auto identifier = env_.identifiers.get(place.identifier);
    if (!identifier) [[unlikely]]
      return slot_failure(std::move(identifier.error()));
    return (*identifier)->type;
  }
  [[gnu::noinline]] static std::expected<TypeId, CompilerDiagnostic> slot_failure(
      zoruz_compiler_diagnostics::CompilerError error) {
    return std::unexpected(from_error(std::move(error)));
  }

  std::expected<Type, CompilerDiagnostic> type_of(const Place& place) const {
    auto slot = slot_of(place);
    if (!slot) return std::unexpected(std::move(slot.error()));
    return Type::var(*slot);
  }

  Type fresh() { return Type::var(env_.make_type()); }

  DiagnosticResult equation(Type left, Type right) {
    return unifier_.unify(std::move(left), std::move(right), env_.shapes);
  }

  // T(place) = right.
  DiagnosticResult place_equation(const Place& place, Type right) {
    auto left = slot_of(place);
    if (!left) return std::unexpected(std::move(left.error()));
    if (unifier_.unify_variable(*left, right)) return {};
    return equation(Type::var(*left), std::move(right));
  }

  void note_name(const Names& names, IdentifierId id, const std::string& name) {
    if (id.value >= names_.size()) names_.resize(std::max<std::size_t>({id.value + 1, 2 * names_.size(), 64}));
    names_[id.value] = NameEntry{names.generation, &name};
  }

  const std::string& name_of(const Names& names, IdentifierId id) const {
    static const std::string empty;
    if (id.value >= names_.size()) return empty;
    const NameEntry& entry = names_[id.value];
    return entry.generation == names.generation && entry.name != nullptr ? *entry.name : empty;
  }

  // A component's props and ref parameters.
  DiagnosticResult parameters(const HirFunction& fn) {
    if (fn.fn_type != hir::ZoruzFunctionType::Component) return {};
    if (!fn.params.empty()) {
      if (const auto* first = std::get_if<Place>(&fn.params[0])) {
        if (auto r = place_equation(*first, Type::object("BuiltInProps")); !r) return r;
      }
    }
    if (fn.params.size() >= 2) {
      if (const auto* second = std::get_if<Place>(&fn.params[1])) {
        if (auto r = place_equation(*second, Type::object("BuiltInUseRefId")); !r) return r;
      }
    }
    return {};
  }

  // The declared types of every `LoadGlobal` of the function and of its nested functions, each
  // function before the ones it contains, in block and instruction order.
  DiagnosticResult collect_globals(const HirFunction& fn) {
    std::vector<std::pair<const HirFunction*, std::uint32_t>> pending{{&fn, compiled_function_key}};
    while (!pending.empty()) {
      auto [current, key] = pending.back();
      pending.pop_back();
      std::vector<std::pair<const HirFunction*, std::uint32_t>> nested;
      for (const auto& [block_id, block] : current->body.blocks) {
        for (const auto index : block.instructions) {
          auto instruction = hir::get_instruction(*current, index);
          if (!instruction) return std::unexpected(from_error(std::move(instruction.error())));
          const auto& value = (*instruction)->value;
          if (const auto* load = std::get_if<hir::values::LoadGlobal>(&value)) {
            auto declared = env_.get_global_declaration(load->binding, load->loc);
            if (declared && *declared) global_types_.insert_or_assign(global_key(key, index), std::move(**declared));
          } else if (auto id = lowered_function_of(value)) {
            auto lowered = env_.functions.get(*id);
            if (!lowered) return std::unexpected(from_error(std::move(lowered.error())));
            nested.emplace_back(*lowered, id->value);
          }
        }
      }
      for (auto it = nested.rbegin(); it != nested.rend(); ++it) pending.push_back(*it);
    }
    return {};
  }

  // The equations of one function; a nested function's are generated where its instruction is.
  DiagnosticResult generate(const HirFunction& fn, std::uint32_t key) {
    zoruz_compiler_ast::DepthGuard guard(depth_);
    if (!guard) return std::unexpected(too_deep());
    if (key != compiled_function_key) {
      if (auto r = parameters(fn); !r) return r;
    }
    const Names names{++generations_};
    std::vector<Type> returns;
    for (const auto& [block_id, block] : fn.body.blocks) {
      for (const auto& phi : block.phis) {
        hir::PhiType operands;
        operands.operands.reserve(phi.operands.size());
        for (const auto& [pred, operand] : phi.operands) {
          auto type = type_of(operand);
          if (!type) return std::unexpected(std::move(type.error()));
          operands.operands.push_back(std::move(*type));
        }
        if (auto r = place_equation(phi.place, Type(std::move(operands))); !r) return r;
      }
      for (const auto index : block.instructions) {
        auto instruction = hir::get_instruction(fn, index);
        if (!instruction) return std::unexpected(from_error(std::move(instruction.error())));
        if (auto r = instruction_equations(**instruction, index, key, names); !r) return r;
      }
      if (const auto* ret = std::get_if<hir::terminals::Return>(&block.terminal)) {
        auto type = type_of(ret->value);
        if (!type) return std::unexpected(std::move(type.error()));
        returns.push_back(std::move(*type));
      }
    }
    if (returns.size() >= 2) return place_equation(fn.returns, Type(hir::PhiType{std::move(returns)}));
    if (returns.size() == 1) return place_equation(fn.returns, std::move(returns.front()));
    return {};
  }

  DiagnosticResult nested_function(FunctionId id) {
    auto lowered = env_.functions.get(id);
    if (!lowered) return std::unexpected(from_error(std::move(lowered.error())));
    return generate(**lowered, id.value);
  }

  // T(place) = Property {T(object), names[object], name}, or with a fresh variable for T(place)
  // when `place` is null; `name` is the property's literal string, null for any other name. The
  // solver reads the property at once, so no property type is built.
  DiagnosticResult property_equation(const Place* place, const Place& object, const Names& names,
                                     const std::string* name) {
    auto object_type = slot_of(object);
    if (!object_type) return std::unexpected(std::move(object_type.error()));
    Type left;
    if (place != nullptr) {
      auto slot = slot_of(*place);
      if (!slot) return std::unexpected(std::move(slot.error()));
      left = Type::var(*slot);
    } else {
      left = fresh();
    }
    return unifier_.unify_property(std::move(left), Type::var(*object_type), name_of(names, object.identifier), name,
                                   env_.shapes);
  }
  static const std::string* literal_string(const hir::PropertyLiteral& literal) {
    return std::get_if<std::string>(&literal.value);
  }

  DiagnosticResult instruction_equations(const hir::Instruction& instruction, InstructionId index, std::uint32_t key,
                                         const Names& names) {
    namespace v = hir::values;
    const Place& lvalue = instruction.lvalue;
    // L = right.
    auto result = [&](Type right) { return place_equation(lvalue, std::move(right)); };
    // T(place) = T(other).
    auto same = [&](const Place& place, const Place& other) -> DiagnosticResult {
      auto right = slot_of(other);
      if (!right) return std::unexpected(std::move(right.error()));
      return place_equation(place, Type::var(*right));
    };
    // T(callee) = Function {shape, R, constructor}; then L = R.
    auto call = [&](const Place& callee, std::optional<std::string> shape, bool constructor) -> DiagnosticResult {
      Type returned = fresh();
      if (auto r = place_equation(callee, Type::function(std::move(shape), returned, constructor)); !r) return r;
      return result(std::move(returned));
    };
    auto primitive = [&] { return result(Type::primitive()); };
    return std::visit(
        support::Overloaded{
            [&](const v::LoadLocal& value) -> DiagnosticResult {
              auto identifier = env_.identifiers.get(value.place.identifier);
              if (!identifier) return std::unexpected(from_error(std::move(identifier.error())));
              const auto& name = (*identifier)->name;
              if (name && name->kind == hir::IdentifierName::Kind::Named)
                note_name(names, lvalue.identifier, name->value);
              return same(lvalue, value.place);
            },
            [&](const v::StoreLocal& value) -> DiagnosticResult {
              if (auto r = same(lvalue, value.value); !r) return r;
              return same(value.lvalue.place, value.value);
            },
            [&](const v::StoreContext& value) -> DiagnosticResult {
              if (value.lvalue.kind != hir::InstructionKind::Const) return {};
              return same(value.lvalue.place, value.value);
            },
            [&](const v::Destructure& value) -> DiagnosticResult { return destructure(value, names); },
            [&](const v::Primitive&) { return primitive(); },
            [&](const v::JSXText&) { return primitive(); },
            [&](const v::UnaryExpression&) { return primitive(); },
            [&](const v::PropertyDelete&) { return primitive(); },
            [&](const v::ComputedDelete&) { return primitive(); },
            [&](const v::TemplateLiteral&) { return primitive(); },
            [&](const v::NextPropertyOf&) { return primitive(); },
            [&](const v::BinaryExpression& value) -> DiagnosticResult {
              if (constrains_operands(value.op)) {
                if (auto r = place_equation(value.left, Type::primitive()); !r) return r;
                if (auto r = place_equation(value.right, Type::primitive()); !r) return r;
              }
              return result(Type::primitive());
            },
            [&](const v::NewExpression& value) { return call(value.callee, std::nullopt, true); },
            [&](const v::CallExpression& value) {
              std::optional<std::string> shape;
              if (unifier_.set_state_identifiers()) {
                const auto& name = name_of(names, value.callee.identifier);
                if (name.size() >= 3 && name.starts_with("set")) shape = "BuiltInSetState";
              }
              return call(value.callee, std::move(shape), false);
            },
            [&](const v::MethodCall& value) { return call(value.property, std::nullopt, false); },
            [&](const v::TaggedTemplateExpression& value) { return call(value.tag, std::nullopt, false); },
            [&](const v::TypeCastExpression& value) { return same(lvalue, value.value); },
            [&](const v::JsxExpression& value) -> DiagnosticResult {
              if (env_.config.enable_treat_ref_like_identifiers_as_refs) {
                for (const auto& prop : value.props) {
                  const auto* attribute = std::get_if<hir::JsxNamedAttribute>(&prop);
                  if (attribute == nullptr || attribute->name != "ref") continue;
                  if (auto r = place_equation(attribute->place, Type::object("BuiltInUseRefId")); !r) return r;
                }
              }
              return result(Type::object("BuiltInJsx"));
            },
            [&](const v::JsxFragment&) { return result(Type::object("BuiltInJsx")); },
            [&](const v::ObjectExpression& value) -> DiagnosticResult {
              for (const auto& entry : value.properties) {
                const auto* property = std::get_if<hir::ObjectProperty>(&entry);
                if (property == nullptr) continue;
                const auto* computed = std::get_if<hir::ObjectPropertyKeyComputed>(&property->key);
                if (computed == nullptr) continue;
                if (auto r = place_equation(computed->place, Type::primitive()); !r) return r;
              }
              return result(Type::object("BuiltInObject"));
            },
            [&](const v::ArrayExpression&) { return result(Type::object("BuiltInArray")); },
            [&](const v::ObjectMethod& value) -> DiagnosticResult {
              if (auto r = nested_function(value.lowered_func); !r) return r;
              return result(hir::ObjectMethodType{});
            },
            [&](const v::FunctionExpression& value) -> DiagnosticResult {
              if (auto r = nested_function(value.lowered_func); !r) return r;
              auto lowered = env_.functions.get(value.lowered_func);
              if (!lowered) return std::unexpected(from_error(std::move(lowered.error())));
              auto returned = type_of((*lowered)->returns);
              if (!returned) return std::unexpected(std::move(returned.error()));
              return result(Type::function(std::string("BuiltInFunction"), std::move(*returned), false));
            },
            [&](const v::PropertyLoad& value) -> DiagnosticResult {
              return property_equation(&lvalue, value.object, names, literal_string(value.property));
            },
            [&](const v::PropertyStore& value) -> DiagnosticResult {
              // Only so that the solver sees the access: a ref's "current" makes it a ref.
              return property_equation(nullptr, value.object, names, literal_string(value.property));
            },
            [&](const v::ComputedLoad& value) -> DiagnosticResult {
              // The key's type names no property the solver looks up; its identifier is still checked.
              auto computed = slot_of(value.property);
              if (!computed) return std::unexpected(std::move(computed.error()));
              return property_equation(&lvalue, value.object, names, nullptr);
            },
            [&](const v::LoadGlobal&) -> DiagnosticResult {
              auto it = global_types_.find(global_key(key, index));
              if (it == global_types_.end()) return {};
              Type declared = it->second;
              return result(std::move(declared));
            },
            [&](const v::StoreGlobal& value) { return same(lvalue, value.value); },
            [&](const v::PrefixUpdate& value) { return update(value.value, value.lvalue, lvalue); },
            [&](const v::PostfixUpdate& value) { return update(value.value, value.lvalue, lvalue); },
            // LoadContext, DeclareLocal, DeclareContext, ComputedStore, RegExpLiteral, MetaProperty,
            // Await, GetIterator, IteratorNext, Debugger, StartMemoize, FinishMemoize and unsupported
            // nodes state nothing.
            [](const auto&) -> DiagnosticResult { return {}; },
        },
        instruction.value);
  }

  DiagnosticResult update(const Place& value, const Place& target, const Place& lvalue) {
    if (auto r = place_equation(value, Type::primitive()); !r) return r;
    if (auto r = place_equation(target, Type::primitive()); !r) return r;
    return place_equation(lvalue, Type::primitive());
  }

  DiagnosticResult destructure(const hir::values::Destructure& value, const Names& names) {
    if (const auto* object = std::get_if<hir::ObjectPattern>(&value.lvalue.pattern)) {
      for (const auto& entry : object->properties) {
        const auto* property = std::get_if<hir::ObjectProperty>(&entry);
        if (property == nullptr) continue;
        const std::string* key = nullptr;
        if (const auto* identifier = std::get_if<hir::ObjectPropertyKeyIdentifier>(&property->key)) {
          key = &identifier->name;
        } else if (const auto* string = std::get_if<hir::ObjectPropertyKeyString>(&property->key)) {
          key = &string->name;
        }
        if (key == nullptr) continue;
        if (auto r = property_equation(&property->place, value.value, names, key); !r) return r;
      }
      return {};
    }
    const auto& array = std::get<hir::ArrayPattern>(value.lvalue.pattern);
    for (std::size_t i = 0; i < array.items.size(); ++i) {
      const auto& item = array.items[i];
      if (const auto* place = std::get_if<Place>(&item)) {
        const std::string index = std::to_string(i);
        if (auto r = property_equation(place, value.value, names, &index); !r) return r;
      } else if (const auto* rest = std::get_if<hir::SpreadPlace>(&item)) {
        if (auto r = place_equation(rest->place, Type::object("BuiltInArray")); !r) return r;
      }
    }
    return {};
  }

  // Replaces the type slot of every identifier the function and its nested functions refer to
  // by its resolved form. Each slot is resolved once, so the order of the walk does not matter.
  // A slot of a short chain of variables is written as soon as it resolves (nothing reads a slot
  // after its own resolution), the others when every one has resolved; a failure puts the early
  // ones back, so that then no slot changes.
  DiagnosticResult write_back(const HirFunction& fn) {
    // The flag tables are bytes, not bits: each place tests and sets them, and a byte costs no
    // shift or mask to reach.
    std::vector<std::uint8_t> done(env_.types.size());  // by type id: slots are the environment's types
    // By identifier id: the identifiers met already, whose slots are done (most places repeat one).
    std::vector<std::uint8_t> seen(env_.identifiers.size());
    // A slot that holds its variable is resolved by the solver, which keeps the type so that the
    // slots resolved later reuse it: each slot of a chain of joins costs its own list once.
    unifier_.freeze();
    std::vector<std::pair<Type*, std::optional<Type>>> resolved_slots;
    // The slots written at once, each holding its variable before: a failure puts those back.
    std::vector<std::pair<Type*, TypeId>> written;
    std::vector<TypeId> remembered;
    std::vector<std::uint8_t> variable_remembered(env_.types.size());  // a variable two slots hold is taken once
    // Most places repeat an identifier met already: the callers skip those before the call.
    auto met = [&](const Place& place) {
      return place.identifier.value < seen.size() && seen[place.identifier.value] != 0;
    };
    auto resolve = [&](const Place& place) -> DiagnosticResult {
      if (place.identifier.value < seen.size()) seen[place.identifier.value] = 1;
      auto identifier = env_.identifiers.get(place.identifier);
      if (!identifier) return std::unexpected(from_error(std::move(identifier.error())));
      const TypeId slot_id = (*identifier)->type;
      auto slot = env_.types.get(slot_id);
      if (!slot) return std::unexpected(from_error(std::move(slot.error())));
      if (done[slot_id.value] != 0) return {};
      done[slot_id.value] = 1;
      if (const auto* variable = (*slot)->as<hir::TypeVar>(); variable != nullptr &&
                                                              variable->id.value < variable_remembered.size() &&
                                                              variable_remembered[variable->id.value] == 0) {
        variable_remembered[variable->id.value] = 1;
        std::optional<Type> chain_end;
        if (unifier_.resolve_chain(variable->id, chain_end)) {
          // A slot whose variable resolves to itself keeps what it holds. The others are written
          // now: no resolution reads the slots, and each slot is read before it is written.
          if (chain_end) {
            const TypeId held = variable->id;
            **slot = std::move(*chain_end);
            written.emplace_back(*slot, held);
          }
          return {};
        }
        if (auto r = unifier_.resolve_and_remember(variable->id); !r) return r;
        resolved_slots.emplace_back(*slot, std::nullopt);
        remembered.push_back(variable->id);
        return {};
      }
      auto resolved = unifier_.get(**slot);
      if (!resolved) return std::unexpected(std::move(resolved.error()));
      resolved_slots.emplace_back(*slot, std::move(*resolved));
      return {};
    };
    auto walk = [&]() -> DiagnosticResult {
      // The walk stops at the first failure, so between instructions this holds a success: one
      // result for all of them, not one made and dropped per instruction.
      DiagnosticResult resolved;
      auto resolve_each = [&](const Place& place) {
        if (resolved && !met(place)) resolved = resolve(place);
      };
      std::vector<const HirFunction*> pending{&fn};
      while (!pending.empty()) {
        const HirFunction* current = pending.back();
        pending.pop_back();
        for (const auto& [block_id, block] : current->body.blocks) {
          for (const auto& phi : block.phis) {
            if (met(phi.place)) continue;
            if (auto r = resolve(phi.place); !r) return r;
          }
          for (const auto index : block.instructions) {
            auto instruction = hir::get_instruction(*current, index);
            if (!instruction) return std::unexpected(from_error(std::move(instruction.error())));
            const auto& value = (*instruction)->value;
            if (!met((*instruction)->lvalue)) {
              if (auto r = resolve((*instruction)->lvalue); !r) return r;
            }
            hir::visitors::for_each_instruction_value_lvalue(value, resolve_each);
            if (!resolved) return resolved;
            if (auto r = hir::visitors::for_each_instruction_value_operand(value, env_.functions, resolve_each); !r)
              return std::unexpected(from_error(std::move(r.error())));
            if (!resolved) return resolved;
            if (auto id = lowered_function_of(value)) {
              auto lowered = env_.functions.get(*id);
              if (!lowered) return std::unexpected(from_error(std::move(lowered.error())));
              pending.push_back(*lowered);
            }
          }
        }
        if (!met(current->returns)) {
          if (auto r = resolve(current->returns); !r) return r;
        }
      }
      return {};
    };
    if (auto r = walk(); !r) {
      for (const auto& [slot, held] : written) *slot = Type::var(held);
      return r;
    }
    std::size_t next_remembered = 0;
    for (auto& [slot, type] : resolved_slots)
      *slot = type ? std::move(*type) : unifier_.take_remembered(remembered[next_remembered++]);
    return {};
  }
};

}  // namespace infer_types_file

PassResult infer_types(HirFunction& fn, Environment& env) {
  infer_types_file::Inference inference(env);
  return pass_result(inference.run(fn));
}

}  // namespace zoruz_compiler_typeinference
