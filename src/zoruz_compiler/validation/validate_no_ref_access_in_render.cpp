// ValidateNoRefAccessInRender: an abstract interpretation that tracks refs, values read from
// them, null tests of those values and the objects and functions that hold or read them, pass
// after pass over the blocks until a pass changes nothing (ten passes at most). The checks along
// the way report reads and writes of a ref's value during render; they are recorded on the
// environment in the order of the walk. A nested function is walked with its own fixpoint inside
// each pass of the enclosing walk; its findings are dropped and only mark it as reading refs.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/validation/validation.h"

namespace zoruz_compiler_validation {

namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;

namespace ref_access_detail {

using RefId = std::uint32_t;

// Shared by every function compiled in the process, never reset.
std::atomic<std::uint32_t> ref_id_counter{0};
// Relaxed order is enough because callers need ids that differ from one another and rely on no
// ordering with other memory. The value before the increment is returned, so the first id is 0.
RefId next_ref_id() { return ref_id_counter.fetch_add(1, std::memory_order_relaxed); }

// Declared early because the types are recursive: a RefAccessType can be a Structure, which holds
// a Shared, which points back to a RefAccessType.
struct RefAccessType;

// A type held inside another, shared between copies: types are never changed once made, and a
// deep one (the return type of arrows nested in each other) would otherwise be copied whole at
// every level that reads it.
class Shared {
 public:
  // Defined further down, once RefAccessType is complete, because allocating the held value needs
  // its size.
  Shared(RefAccessType value);  // NOLINT: implicit on purpose
  const RefAccessType& operator*() const { return *held_; }
  const RefAccessType* operator->() const { return held_.get(); }
  // Compares identity, not content. True proves the two types equal without walking them, while
  // false proves nothing, so callers then fall back to a full comparison or join.
  bool same_node(const Shared& other) const { return held_ == other.held_; }

 private:
  std::shared_ptr<const RefAccessType> held_;
};

// What is known of a function value: whether calling it reads a ref, and the type its call gives.
// A function whose own walk had findings gets true here with a NoneRef return type.
struct RefFnType {
  bool read_ref_effect = false;
  Shared return_type;
};

// Nothing ref-related is known. It is the neutral element of `join`, so joining it with another
// type gives that other type back.
struct NoneRef {};
// A literal null or undefined. It matters as one side of a comparison with a ref's value, which
// then gives a Guard.
struct Nullable {};
// The result of testing a ref's value against null. `ref_id` tells which ref was tested, so that a
// write in the guarded region can be matched to that same ref.
struct Guard {
  RefId ref_id = 0;
};
// The ref object itself. Holding it is allowed in many places where its value is not.
struct Ref {
  RefId ref_id = 0;
};
// A value read from a ref. `ref_id` is empty when the ref is unknown, as after joining values of
// two refs, and a null test of such a value makes no Guard. `loc` is where the read happened, so a
// finding can point there instead of at the later use.
struct RefValue {
  std::optional<RefId> ref_id;
  hir::Loc loc;
};
// `value` holds only the ref-bearing kinds (Ref, RefValue, Structure).
struct Structure {
  // The join of what an object or array holds, kept as one type for all its members. Loading a
  // member gives this type back whichever member is asked for.
  std::optional<Shared> value;
  // Set when the value is a function. Both fields can be set at once, after a join of a function
  // with an object that holds a ref.
  std::optional<RefFnType> fn_type;
};

// A default-made type is NoneRef, the first alternative.
struct RefAccessType {
  std::variant<NoneRef, Nullable, Guard, Ref, RefValue, Structure> kind;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&kind);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }
  // The kinds that `join_ref_types` accepts and that a Structure may hold. Check it before
  // wrapping a type in a Structure, or the joins further on would dereference a null pointer.
  bool ref_bearing() const { return is<Ref>() || is<RefValue>() || is<Structure>(); }
};

Shared::Shared(RefAccessType value) : held_(std::make_shared<const RefAccessType>(std::move(value))) {}

RefAccessType none() { return {NoneRef{}}; }

// Change detection: ref ids of refs and ref values are not compared.
bool equal(const RefAccessType& a, const RefAccessType& b) {
  // Ref ids are left out on purpose: joining two different refs makes a fresh id on each pass, so
  // comparing ids would report a change every time and the fixpoint would not settle.
  if (a.kind.index() != b.kind.index()) return false;
  if (const auto* g = a.as<Guard>()) return g->ref_id == b.as<Guard>()->ref_id;
  if (const auto* r = a.as<RefValue>()) return r->loc == b.as<RefValue>()->loc;
  if (const auto* s = a.as<Structure>()) {
    const auto* t = b.as<Structure>();
    if (s->value.has_value() != t->value.has_value()) return false;
    // The node check comes first so that a shared subtree is not walked again.
    if (s->value && !s->value->same_node(*t->value) && !equal(**s->value, **t->value)) return false;
    if (s->fn_type.has_value() != t->fn_type.has_value()) return false;
    if (s->fn_type) {
      return s->fn_type->read_ref_effect == t->fn_type->read_ref_effect &&
             (s->fn_type->return_type.same_node(t->fn_type->return_type) ||
              equal(*s->fn_type->return_type, *t->fn_type->return_type));
    }
  }
  // Reached by kinds with nothing further to compare, and by structures whose parts all matched.
  return true;
}

// Declared ahead because the two joins call each other: `join` hands over pairs of ref-bearing
// types, and function return types come back to `join`.
RefAccessType join_ref_types(const RefAccessType& a, const RefAccessType& b);

// Merges what two paths know about one value. A ref-bearing type wins over NoneRef, Nullable and
// Guard, so a possible ref is not lost. Guards survive only when both test the same ref: Guard 3
// with Guard 3 stays, while Guard 3 with Guard 4, or with Nullable, gives NoneRef.
RefAccessType join(const RefAccessType& a, const RefAccessType& b) {
  if (a.is<NoneRef>()) return b;
  if (b.is<NoneRef>()) return a;
  if (const auto* bg = b.as<Guard>()) {
    if (a.is<Nullable>()) return none();
    if (const auto* ag = a.as<Guard>()) return ag->ref_id == bg->ref_id ? a : none();
    return a;
  }
  if (b.is<Nullable>()) {
    if (a.is<Guard>()) return none();
    return a;
  }
  // Here `b` is ref-bearing, since its other kinds were handled above, so it outranks a null or a
  // guard on the other side.
  if (a.is<Nullable>() || a.is<Guard>()) return b;
  return join_ref_types(a, b);
}

// Both are ref-bearing.
RefAccessType join_ref_types(const RefAccessType& a, const RefAccessType& b) {
  // A ref's value outranks a ref and a structure. The id and location of `a` are kept when both
  // sides are values of the same ref. Otherwise both are dropped, and later findings point at the
  // place of use.
  if (const auto* av = a.as<RefValue>()) {
    const auto* bv = b.as<RefValue>();
    if (bv != nullptr && av->ref_id == bv->ref_id) return a;
    return {RefValue{}};
  }
  if (b.is<RefValue>()) return {RefValue{}};
  const auto* ar = a.as<Ref>();
  const auto* br = b.as<Ref>();
  if (ar != nullptr && br != nullptr && ar->ref_id == br->ref_id) return a;
  // Two different refs, or a ref and a structure, become a ref with a new id. No guard recorded
  // earlier carries that id, so none of them can permit a write through the merged ref.
  if (ar != nullptr || br != nullptr) return {Ref{next_ref_id()}};
  const auto& as = *a.as<Structure>();
  const auto& bs = *b.as<Structure>();
  Structure out;
  // The function part and the held part are merged separately. A part that only one side has is
  // taken over unchanged.
  if (!as.fn_type) {
    out.fn_type = bs.fn_type;
  } else if (!bs.fn_type) {
    out.fn_type = as.fn_type;
  } else {
    // A type joined with itself is itself: a shared return type is kept, not joined level by
    // level, as each pass would otherwise rebuild the whole depth of arrows nested in each other.
    const Shared& ar = as.fn_type->return_type;
    const Shared& br = bs.fn_type->return_type;
    // The merged function reads a ref if either one does, since the call may reach either.
    out.fn_type = RefFnType{as.fn_type->read_ref_effect || bs.fn_type->read_ref_effect,
                            ar.same_node(br) ? ar : Shared(join(*ar, *br))};
  }
  if (!as.value) {
    out.value = bs.value;
  } else if (!bs.value) {
    out.value = as.value;
  } else if (as.value->same_node(*bs.value)) {
    out.value = as.value;
  } else {
    // Calling the narrower join directly is allowed because held values are ref-bearing on both
    // sides.
    out.value = Shared(join_ref_types(**as.value, **bs.value));
  }
  return {std::move(out)};
}

// Structures give up what they hold; anything else stands for itself.
const RefAccessType& destructure(const RefAccessType& type) {
  // The result points into `type` or a node it shares, so `type` must outlive it. A structure
  // holding a structure holding Ref 4 gives Ref 4. A structure with no held value, such as a plain
  // function, is returned itself so that callers can inspect its `fn_type`.
  const RefAccessType* current = &type;
  while (const auto* s = current->as<Structure>()) {
    if (!s->value) break;
    current = &**s->value;
  }
  return *current;
}

// Shared by the walk of the outer function and the walks of all functions nested in it, which is
// how a nested function sees the types of what it captures.
struct RefTypeEnv {
  zoruz_compiler_hir::FunctionHashMap<hir::IdentifierId, RefAccessType> types;
  // Maps a temporary to the place it stands for. Filled by `collect_temporaries` before the walk,
  // and consulted on each read and write of `types`.
  zoruz_compiler_hir::FunctionHashMap<hir::IdentifierId, hir::Place> temporaries;
  // Raised by `set` and lowered at the start of each pass. Nested walks use the same flag.
  bool changed = false;
  // The last settled walk of each nested function: the types it captured and what it returned.
  struct NestedResult {
    std::vector<std::optional<RefAccessType>> captured;
    bool read_ref_effect;
    Shared return_type;
  };
  // Lets a later pass of the enclosing walk reuse a nested function's result while its captured
  // types stay equal.
  zoruz_compiler_hir::FunctionHashMap<hir::FunctionId, NestedResult> nested_results;

  // One step is enough, because `collect_temporaries` looks a place up before storing it, so
  // chains are flattened as they are built.
  hir::IdentifierId resolve(hir::IdentifierId id) const {
    auto found = temporaries.find(id);
    return found == temporaries.end() ? id : found->second.identifier;
  }
  // Nullopt means the identifier was never set, unlike NoneRef, which was stored. Callers use the
  // difference to fall back to the HIR type. The result is a copy, so it stays valid across a
  // later `set`.
  std::optional<RefAccessType> get(hir::IdentifierId id) const {
    auto found = types.find(resolve(id));
    if (found == types.end()) return std::nullopt;
    return found->second;
  }
  // Joins with the stored type instead of replacing it, so knowledge builds up across passes.
  // Setting NoneRef on an identifier that holds a Ref leaves the Ref in place.
  void set(hir::IdentifierId id, const RefAccessType& type) {
    const auto key = resolve(id);
    auto found = types.find(key);
    auto joined = join(type, found == types.end() ? none() : found->second);
    if (found == types.end()) {
      // A first entry of NoneRef is stored without raising `changed`, since it tells readers
      // nothing new and would cost an extra pass.
      if (!equal(joined, none())) changed = true;
      types.emplace(key, std::move(joined));
    } else {
      if (!equal(found->second, joined)) changed = true;
      found->second = std::move(joined);
    }
  }
  void define(hir::IdentifierId id, const hir::Place& place) { temporaries.insert_or_assign(id, place); }
  // Like `resolve`, but gives the whole place. The reference is either the argument itself or an
  // entry of the table, so copy it before changing the table.
  const hir::Place& lookup(const hir::Place& place) const {
    auto found = temporaries.find(place.identifier);
    return found == temporaries.end() ? place : found->second;
  }
};

std::string description() {
  return "Zoruz refs are values that are not needed for rendering. Refs should only be accessed outside of render, "
         "such as in event handlers or effects. Accessing a ref value (the `current` property) during render can "
         "cause your component not to update as expected (" +
         diag::documentation_link("/reference/zoruz/useRef") + ")";
}
constexpr const char* VALUE_MESSAGE = "Cannot access ref value during render";
constexpr const char* UPDATE_MESSAGE = "Cannot update ref during render";
constexpr const char* PASSING_MESSAGE = "Passing a ref to a function may read its value during render";
constexpr const char* CALL_MESSAGE = "This function accesses a ref value";
// Attached to the finding for a `!ref.current` test, which names the comparison form that is
// accepted instead.
constexpr const char* INIT_HINT =
    "To initialize a ref only once, check that the ref is null with the pattern `if (ref.current == null) { "
    "ref.current = ... }`";

// Builds a finding with a single located detail. The caller may append more, as the unary `!` case
// does with its hint.
diag::CompilerDiagnostic refs_diagnostic(std::optional<diag::SourceLocation> loc, const char* message) {
  diag::CompilerDiagnostic d{
      diag::ErrorCategory::Refs, "Cannot access refs during render", description(), {}, std::nullopt};
  d.details.emplace_back(diag::DiagnosticErrorDetail{std::move(loc), std::string(message), std::nullopt});
  return d;
}

// Permission for one write to ref `ref_id`, valid until the walk reaches `block`, the point where
// the branches of the null test meet again.
struct SafeBlock {
  hir::BlockId block;
  RefId ref_id;
};

// Walks one function. The environment, types, depth and failure slot are shared with nested walks
// by reference, while the JSX children, safe blocks, return values and operand buffer belong to
// this function alone.
class Walk {
 public:
  Walk(Environment& env, RefTypeEnv& types, std::vector<diag::CompilerDiagnostic>& diagnostics, std::uint32_t& depth,
       std::optional<diag::CompilerDiagnostic>& failed)
      : env_(env), types_(types), diagnostics_(diagnostics), depth_(depth), failed_(failed) {}

  // Returns the join of the types the function returns, or NoneRef when the walk stopped on a
  // failure or on findings. Callers therefore check `failed_` and the diagnostics before trusting
  // the result.
  RefAccessType run(const HirFunction& fn) {
    // The depth counter is shared with nested walks, so recursion through nested functions ends in
    // a recorded failure instead of exhausting the stack.
    zoruz_compiler_ast::DepthGuard guard(depth_);
    if (!guard) {
      fail(diag::CompilerDiagnostic{diag::ErrorCategory::Invariant,
                                    "Functions nest too deeply for ref validation",
                                    std::nullopt,
                                    {},
                                    std::nullopt});
      return none();
    }
    for (const auto& param : fn.params) {
      const auto& place = std::holds_alternative<hir::Place>(param) ? std::get<hir::Place>(param)
                                                                    : std::get<hir::SpreadPlace>(param).place;
      // Parameters start from their HIR type, as no instruction in the body defines them.
      types_.set(place.identifier, ref_type_of_type(place.identifier));
    }
    for (const auto& [block_id, block] : fn.body.blocks) {
      for (const auto index : block.instructions) {
        auto instruction = hir::get_instruction(fn, index);
        if (!instruction) return fail(std::move(instruction.error()));
        const auto& value = (*instruction)->value;
        // Gathered before the passes because a call that produces a JSX child is visited before
        // the JSX that uses it, and `check_call_operands` must already know about that use.
        if (const auto* jsx = std::get_if<v::JsxExpression>(&value); jsx != nullptr && jsx->children) {
          for (const auto& child : *jsx->children) interpolated_as_jsx_.insert(child.identifier);
        } else if (const auto* fragment = std::get_if<v::JsxFragment>(&value)) {
          for (const auto& child : fragment->children) interpolated_as_jsx_.insert(child.identifier);
        }
      }
    }
    for (int pass = 0; pass < 10; ++pass) {
      // The first pass runs unconditionally. A later one runs only if the one before changed a
      // type.
      if (pass > 0 && !types_.changed) break;
      types_.changed = false;
      // These two are rebuilt on each pass, while the types carry over. Keeping them would mix in
      // return types from before the types settled and permissions from an earlier pass.
      return_values_.clear();
      safe_blocks_.clear();
      for (const auto& [block_id, block] : fn.body.blocks) {
        // Done before the block's instructions, so a write placed after the guarded `if` no longer
        // profits from the test.
        std::erase_if(safe_blocks_, [&](const SafeBlock& s) { return s.block == block_id; });
        for (const auto& phi : block.phis) {
          // An operand from a loop's back edge may have no type yet in the first pass and then
          // counts as NoneRef. The next pass sees it, which is why loops need more than one.
          auto joined = none();
          for (const auto& [pred, operand] : phi.operands)
            joined = join(joined, types_.get(operand.identifier).value_or(none()));
          types_.set(phi.place.identifier, joined);
        }
        for (const auto index : block.instructions) {
          auto instruction = hir::get_instruction(fn, index);
          if (!instruction) return fail(std::move(instruction.error()));
          // `visit` has already stored the failure in `failed_`, so the value returned here
          // carries no information.
          if (!visit(**instruction)) return none();
        }
        const auto* if_terminal = std::get_if<hir::terminals::If>(&block.terminal);
        // With `ref` as Ref 3, `if (ref.current == null) { ref.current = x; }` runs so: the load
        // gives RefValue 3, the comparison gives Guard 3, this step records the fallthrough block
        // with id 3, and the store finds that entry and is accepted.
        if (if_terminal != nullptr) {
          if (auto test = types_.get(if_terminal->test.identifier); test && test->is<Guard>()) {
            const auto ref_id = test->as<Guard>()->ref_id;
            bool present = false;
            // A ref has at most one open permission, so an inner test of the same ref does not
            // allow a second write while the first is unused.
            for (const auto& s : safe_blocks_) present = present || s.ref_id == ref_id;
            if (!present) safe_blocks_.push_back({if_terminal->fallthrough, ref_id});
          }
        }
        // Returning a function that reads a ref is accepted, since it may be called after render.
        // Returning the ref's value or the result of its null test is reported.
        const bool is_return = std::holds_alternative<hir::terminals::Return>(block.terminal);
        hir::visitors::for_each_terminal_operand(block.terminal, [&](const hir::Place& operand) {
          if (is_return) {
            validate_no_direct_ref_value_access(operand);
            guard_check(operand);
            if (auto t = types_.get(operand.identifier)) return_values_.push_back(std::move(*t));
          } else {
            validate_no_ref_value_access(operand);
            // An `if` may take a guard as its test; other terminals may not.
            if (if_terminal == nullptr) guard_check(operand);
          }
        });
      }
      if (failed_) return none();
      // Stopping after the first pass with findings keeps them from being recorded again by the
      // next pass.
      if (!diagnostics_.empty()) return none();
      // The tenth pass still changed something, so the types cannot be relied on. This is reported
      // as an internal invariant and not as a ref finding.
      if (pass == 9 && types_.changed) {
        diagnostics_.push_back(diag::CompilerDiagnostic{
            diag::ErrorCategory::Invariant, "Ref type environment did not converge", std::nullopt, {}, std::nullopt});
        return none();
      }
    }
    // Uses the return types of the last pass, in which no type changed. A function with no return
    // operands gives NoneRef.
    auto result = none();
    for (const auto& t : return_values_) result = join(result, t);
    return result;
  }

 private:
  Environment& env_;
  RefTypeEnv& types_;
  std::vector<diag::CompilerDiagnostic>& diagnostics_;
  std::uint32_t& depth_;
  std::optional<diag::CompilerDiagnostic>& failed_;
  zoruz_compiler_hir::FunctionHashSet<hir::IdentifierId> interpolated_as_jsx_;
  std::vector<SafeBlock> safe_blocks_;
  std::vector<RefAccessType> return_values_;
  // A nested walk has its own buffer, so the operands of a function expression are still intact
  // when the enclosing walk checks them afterwards.
  std::vector<hir::Place> operands_;

  RefAccessType fail(diag::CompilerError error) { return fail(diag::CompilerDiagnostic::from_error(std::move(error))); }
  RefAccessType fail(diag::CompilerDiagnostic diagnostic) {
    // The first failure is kept, so the one recorded is the cause and not a consequence. NoneRef
    // is returned so that callers can write `return fail(...)`.
    if (!failed_) failed_ = std::move(diagnostic);
    return none();
  }

  const hir::Type* type_of(hir::IdentifierId id) const {
    // Null when the identifier or its type slot cannot be found. Callers treat that as having no
    // special shape, not as a failure.
    auto ident = env_.identifiers.get(id);
    if (!ident) return nullptr;
    auto type = env_.types.get((*ident)->type);
    return type ? *type : nullptr;
  }
  bool has_object_shape(hir::IdentifierId id, std::string_view shape) const {
    const auto* type = type_of(id);
    if (type == nullptr) return false;
    const auto* object = type->as<hir::ObjectType>();
    return object != nullptr && object->shape_id && *object->shape_id == shape;
  }
  bool is_use_ref_type(hir::IdentifierId id) const { return has_object_shape(id, "BuiltInUseRefId"); }
  bool is_ref_value_type(hir::IdentifierId id) const { return has_object_shape(id, "BuiltInRefValue"); }
  // Each call for a ref type makes a new id, so two calls for the same identifier give different
  // ids. A ref value typed this way has no id, and a null test of it makes no Guard.
  RefAccessType ref_type_of_type(hir::IdentifierId id) const {
    if (is_ref_value_type(id)) return {RefValue{}};
    if (is_use_ref_type(id)) return {Ref{next_ref_id()}};
    return none();
  }
  // `get` of the place, else the type its own HIR type gives.
  RefAccessType get_or_typed(const hir::Place& from, hir::IdentifierId target) const {
    // The fallback looks at the type of `target`, not of `from`: it is the receiving identifier
    // that is about to be given a type.
    auto t = types_.get(from.identifier);
    return t ? std::move(*t) : ref_type_of_type(target);
  }

  void report(std::optional<diag::SourceLocation> loc, const char* message) {
    diagnostics_.push_back(refs_diagnostic(std::move(loc), message));
  }

  // Refuses a ref's value and a function that reads one, but accepts the ref itself. Used where
  // the operand is consumed during render, such as in arithmetic or as a computed store's key.
  void validate_no_ref_value_access(const hir::Place& place) {
    auto t = types_.get(place.identifier);
    if (!t) return;
    const auto& d = destructure(*t);
    if (const auto* rv = d.as<RefValue>()) return report(rv->loc ? rv->loc : place.loc, VALUE_MESSAGE);
    if (const auto* s = d.as<Structure>(); s != nullptr && s->fn_type && s->fn_type->read_ref_effect)
      report(place.loc, VALUE_MESSAGE);
  }
  // The mildest check: only a ref's value is refused. Refs and functions that read them pass, for
  // places that hand a value on without running it.
  void validate_no_direct_ref_value_access(const hir::Place& place) {
    auto t = types_.get(place.identifier);
    if (!t) return;
    if (const auto* rv = destructure(*t).as<RefValue>()) report(rv->loc ? rv->loc : place.loc, VALUE_MESSAGE);
  }
  // The strictest check: the ref itself is refused too, because the function receiving it could
  // read its value.
  void validate_no_ref_passed_to_function(hir::IdentifierId id, const hir::Loc& loc) {
    auto t = types_.get(id);
    if (!t) return;
    const auto& d = destructure(*t);
    if (d.is<Ref>()) return report(loc, PASSING_MESSAGE);
    if (const auto* rv = d.as<RefValue>()) return report(rv->loc ? rv->loc : loc, PASSING_MESSAGE);
    if (const auto* s = d.as<Structure>(); s != nullptr && s->fn_type && s->fn_type->read_ref_effect)
      report(loc, PASSING_MESSAGE);
  }
  // Tests the type itself, without looking inside structures.
  void guard_check(const hir::Place& place) {
    if (auto t = types_.get(place.identifier); t && t->is<Guard>()) report(place.loc, VALUE_MESSAGE);
  }
  // Covers writes to the ref and writes into the value read from it. Both are updates that outlive
  // the render.
  void validate_no_ref_update(const hir::Place& object, const hir::Loc& loc) {
    auto t = types_.get(object.identifier);
    if (!t) return;
    const auto& d = destructure(*t);
    if (d.is<Ref>()) return report(loc, UPDATE_MESSAGE);
    if (const auto* rv = d.as<RefValue>()) report(rv->loc ? rv->loc : loc, UPDATE_MESSAGE);
  }

  // The value's operands, in `operands_` (one buffer for the walk's instructions, refilled
  // per instruction); null on an internal failure.
  const std::vector<hir::Place>* operands_of(const hir::InstructionValue& value) {
    // Refilling the buffer changes what an earlier returned pointer shows, so use the operands
    // before visiting the next instruction.
    operands_.clear();
    auto r = hir::visitors::for_each_instruction_value_operand(
        value, env_.functions, [&](const hir::Place& place) { operands_.push_back(place); });
    if (!r) {
      fail(std::move(r.error()));
      return nullptr;
    }
    return &operands_;
  }

  // The hook kind of the callee's HIR type; a shape the registry lacks counts as none.
  std::optional<hir::object_shape::HookKind> hook_kind_of(hir::IdentifierId id) const {
    const auto* type = type_of(id);
    if (type == nullptr) return std::nullopt;
    auto kind = env_.get_hook_kind_for_type(*type);
    return kind ? *kind : std::nullopt;
  }

  bool check_call_operands(const hir::Instruction& instruction, const hir::Place& callee,
                           std::span<const hir::Place> operands) {
    using hir::object_shape::HookKind;
    // The branches run from a special callee to an unknown one, and the first match decides. An
    // ordinary function with known effects is judged by those effects; without them, each operand
    // gets the strictest check.
    const auto hook = hook_kind_of(callee.identifier);
    // Most hooks, and the call that creates a ref, may be given refs and functions that read them.
    // `UseState` and `UseReducer` are excluded here and, having a hook kind, also skip the effects
    // branch, so refs passed to them are reported unless the result is a JSX child.
    if (is_use_ref_type(instruction.lvalue.identifier) ||
        (hook && *hook != HookKind::UseState && *hook != HookKind::UseReducer)) {
      for (const auto& operand : operands) validate_no_direct_ref_value_access(operand);
    } else if (interpolated_as_jsx_.contains(instruction.lvalue.identifier)) {
      for (const auto& operand : operands) validate_no_ref_value_access(operand);
    } else if (!hook && instruction.effects) {
      check_by_effects(*instruction.effects);
    } else {
      for (const auto& operand : operands) validate_no_ref_passed_to_function(operand.identifier, operand.loc);
    }
    return true;
  }

  void check_by_effects(const std::vector<hir::AliasingEffect>& effects) {
    namespace a = hir::aliasing;
    // Several effects can name the same place. A place is checked once in each mode, so one
    // argument does not produce the same finding repeatedly.
    zoruz_compiler_hir::FunctionHashSet<std::string> seen;
    // The identifiers the effects freeze, gathered at the first read capture that asks.
    std::optional<zoruz_compiler_hir::FunctionHashSet<hir::IdentifierId>> frozen_ids;
    // Gathering is delayed because many effect lists contain no read capture, and scanning the
    // list for each capture would be quadratic.
    auto frozen = [&](hir::IdentifierId id) {
      if (!frozen_ids) {
        frozen_ids.emplace();
        for (const auto& other : effects)
          if (const auto* freeze = std::get_if<a::Freeze>(&other)) frozen_ids->insert(freeze->value.identifier);
      }
      return frozen_ids->contains(id);
    };
    for (const auto& effect : effects) {
      const hir::Place* place = nullptr;
      // Chooses the check: true refuses only a ref's value, false also refuses the ref and
      // functions that read one.
      bool direct = false;
      std::visit(
          [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, a::Freeze>) {
              // Freezing does not read through the value, so a ref may be passed where the callee
              // merely freezes it.
              place = &e.value;
              direct = true;
            } else if constexpr (std::is_same_v<E, a::Mutate> || std::is_same_v<E, a::MutateConditionally> ||
                                 std::is_same_v<E, a::MutateTransitive> ||
                                 std::is_same_v<E, a::MutateTransitiveConditionally>) {
              place = &e.value;
            } else if constexpr (std::is_same_v<E, a::Render>) {
              place = &e.place;
            } else if constexpr (std::is_same_v<E, a::Capture> || std::is_same_v<E, a::Alias> ||
                                 std::is_same_v<E, a::MaybeAlias> || std::is_same_v<E, a::Assign> ||
                                 std::is_same_v<E, a::CreateFrom>) {
              place = &e.from;
            } else if constexpr (std::is_same_v<E, a::ImmutableCapture>) {
              // A read capture alone may read the ref. It gets the mild check only if the same
              // call also freezes that identifier.
              place = &e.from;
              direct = frozen(e.from.identifier);
            } else if constexpr (std::is_same_v<E, a::CaptureRow>) {
              // The effects a row stands for all come from its member, and are read captures
              // (from a frozen member) or captures; the first of them is what counts here.
              const auto& from = e.group->members[e.from];
              const bool reads = from.kind == hir::ValueKind::Frozen || from.kind == hir::ValueKind::MaybeFrozen;
              const bool captures = from.kind == hir::ValueKind::Mutable || from.kind == hir::ValueKind::Context;
              if (reads || captures) place = &from.place;
              if (reads) direct = frozen(from.place.identifier);
            }
          },
          effect);
      // Other effect kinds name no source place and need no check.
      if (place == nullptr) continue;
      // Identifier 12 gives "12:direct-ref" or "12:ref-passed", so the mild check having run does
      // not suppress the strict one.
      auto key = std::to_string(place->identifier.value) + (direct ? ":direct-ref" : ":ref-passed");
      if (!seen.insert(std::move(key)).second) continue;
      if (direct)
        validate_no_direct_ref_value_access(*place);
      else
        validate_no_ref_passed_to_function(place->identifier, place->loc);
    }
  }

  // The write checks of the stores and deletes, given the object's type before them.
  void write_checks(const hir::Instruction& instruction, const hir::Place& object,
                    const std::optional<RefAccessType>& target, const hir::Place* property, const hir::Place* stored,
                    bool property_store) {
    // `target` must be read before the store changes the object's type, so that its id is the one
    // the guard was recorded with.
    bool safe = false;
    // Only a named property store can use up a permission, and only on the ref itself. Computed
    // stores and deletes pass false and are refused even under a null test.
    if (property_store && target && target->is<Ref>()) {
      const auto ref_id = target->as<Ref>()->ref_id;
      for (auto it = safe_blocks_.begin(); it != safe_blocks_.end(); ++it) {
        if (it->ref_id == ref_id) {
          // A permission is used up by its first write, so a second `ref.current = ...` in the
          // same guarded block is reported.
          safe_blocks_.erase(it);
          safe = true;
          break;
        }
      }
    }
    if (!safe) validate_no_ref_update(object, instruction.loc);
    if (property != nullptr) validate_no_ref_value_access(*property);
    // A function that reads refs may be stored, since storing does not run it.
    if (stored != nullptr) validate_no_direct_ref_value_access(*stored);
  }
  void store_structure(const hir::Place& object, const std::optional<RefAccessType>& target, const hir::Place& stored) {
    // Only structures spread to the object. A bare ref stored in a property leaves the object's
    // type unchanged. An object with no type yet takes over the stored structure's type.
    auto value = types_.get(stored.identifier);
    if (!value || !value->is<Structure>()) return;
    types_.set(object.identifier, target ? join(*target, *value) : *value);
  }

  RefAccessType walk_nested(hir::FunctionId id) {
    auto nested = env_.functions.get(id);
    if (!nested) return fail(std::move(nested.error()));
    // Its walk reads only its own identifiers and the ones it captures. Walking it again while the
    // captured types are those of its last settled walk repeats that walk's last pass and gives the
    // same result, with `changed` false; the saved result stands in for it. Without this, each level of nesting would
    // multiply the walks of the levels inside it.
    std::vector<std::optional<RefAccessType>> captured;
    // Read before the walk, for comparison with the types at the end of the last settled one.
    // Nullopt and NoneRef count as different here.
    for (const auto& place : (*nested)->context) captured.push_back(types_.get(place.identifier));
    auto same = [](const std::vector<std::optional<RefAccessType>>& a,
                   const std::vector<std::optional<RefAccessType>>& b) {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].has_value() != b[i].has_value() || (a[i] && !equal(*a[i], *b[i]))) return false;
      return true;
    };
    if (auto saved = types_.nested_results.find(id);
        saved != types_.nested_results.end() && same(saved->second.captured, captured)) {
      types_.changed = false;
      return {Structure{std::nullopt, RefFnType{saved->second.read_ref_effect, saved->second.return_type}}};
    }
    // A separate list keeps nested findings away from the enclosing function: reading a ref in an
    // event handler is fine until something calls the handler during render.
    std::vector<diag::CompilerDiagnostic> nested_diagnostics;
    auto result = Walk(env_, types_, nested_diagnostics, depth_, failed_).run(**nested);
    Structure s;
    // With findings, the walk's return type is dropped, because a walk that stops early has not
    // settled it.
    if (!nested_diagnostics.empty())
      s.fn_type = RefFnType{true, none()};
    else
      s.fn_type = RefFnType{false, std::move(result)};
    // Only a walk that settled is saved: one that stopped on a finding may go on differently.
    captured.clear();
    for (const auto& place : (*nested)->context) captured.push_back(types_.get(place.identifier));
    if (nested_diagnostics.empty())
      types_.nested_results.insert_or_assign(
          id, RefTypeEnv::NestedResult{std::move(captured), false, s.fn_type->return_type});
    return {std::move(s)};
  }

  // One instruction: its kind's step, the guard check of its operands, then the ref lvalue step.
  // False when the walk has to stop on an internal failure.
  bool visit(const hir::Instruction& instruction) {
    const auto& value = instruction.value;
    const auto lvalue = instruction.lvalue.identifier;
    // Collected once, up front, because several kinds below use them and the guard check at the
    // end covers every kind.
    const auto* operands = operands_of(value);
    if (operands == nullptr) return false;
    // For results with no tracked type, falls back to what the HIR type says.
    auto set_lvalue = [&](const std::optional<RefAccessType>& t) {
      types_.set(lvalue, t ? *t : ref_type_of_type(lvalue));
    };

    // `collect_temporaries` has usually made this result an alias of its source, so the set joins
    // a type with itself and changes nothing.
    if (const auto* load = std::get_if<v::LoadLocal>(&value)) {
      types_.set(lvalue, get_or_typed(load->place, lvalue));
    } else if (const auto* load_context = std::get_if<v::LoadContext>(&value)) {
      types_.set(lvalue, get_or_typed(load_context->place, lvalue));
    } else if (std::holds_alternative<v::StoreLocal>(value) || std::holds_alternative<v::StoreContext>(value)) {
      // A store gives its type to two identifiers: the variable written and the result of the
      // store expression.
      const auto* sl = std::get_if<v::StoreLocal>(&value);
      const auto* sc = std::get_if<v::StoreContext>(&value);
      const auto& target = sl ? sl->lvalue.place : sc->lvalue.place;
      const auto& stored = sl ? sl->value : sc->value;
      types_.set(target.identifier, get_or_typed(stored, target.identifier));
      types_.set(lvalue, get_or_typed(stored, lvalue));
    } else if (const auto* destructure_value = std::get_if<v::Destructure>(&value)) {
      // A structure has one type for all its members, so each name in the pattern receives it
      // regardless of position. Without one, each name uses its own HIR type.
      std::optional<RefAccessType> looked_up;
      if (auto t = types_.get(destructure_value->value.identifier)) {
        if (const auto* s = t->as<Structure>(); s != nullptr && s->value) looked_up = **s->value;
      }
      set_lvalue(looked_up);
      hir::visitors::for_each_pattern_operand(destructure_value->lvalue.pattern, [&](const hir::Place& place) {
        types_.set(place.identifier, looked_up ? *looked_up : ref_type_of_type(place.identifier));
      });
    } else if (const auto* cast = std::get_if<v::TypeCastExpression>(&value)) {
      types_.set(lvalue, get_or_typed(cast->value, lvalue));
    } else if (std::holds_alternative<v::PropertyLoad>(value) || std::holds_alternative<v::ComputedLoad>(value)) {
      const auto* computed = std::get_if<v::ComputedLoad>(&value);
      // Indexing with a ref's value makes the result depend on that value, so the key is checked
      // although the object is not.
      if (computed != nullptr) validate_no_direct_ref_value_access(computed->property);
      const auto& object = computed ? computed->object : std::get<v::PropertyLoad>(value).object;
      std::optional<RefAccessType> looked_up;
      // A structure gives what it holds. A ref gives its value, tagged with the ref's id and the
      // location of this read: Ref 3 becomes RefValue 3, which a later null test can turn into
      // Guard 3.
      if (auto t = types_.get(object.identifier)) {
        if (const auto* s = t->as<Structure>(); s != nullptr && s->value) {
          looked_up = **s->value;
        } else if (const auto* r = t->as<Ref>()) {
          looked_up = RefAccessType{RefValue{r->ref_id, instruction.loc}};
        }
      }
      set_lvalue(looked_up);
    } else if (const auto* primitive = std::get_if<v::Primitive>(&value)) {
      // Other literals set nothing. `ref.current == 0` therefore makes no Guard and is reported as
      // a read.
      if (std::holds_alternative<hir::NullValue>(primitive->value) ||
          std::holds_alternative<hir::UndefinedValue>(primitive->value))
        types_.set(lvalue, {Nullable{}});
    } else if (const auto* global = std::get_if<v::LoadGlobal>(&value)) {
      if (hir::binding_name(global->binding) == "undefined") types_.set(lvalue, {Nullable{}});
    } else if (const auto* binary = std::get_if<v::BinaryExpression>(&value)) {
      auto left = types_.get(binary->left.identifier);
      auto right = types_.get(binary->right.identifier);
      const auto* lv = left ? left->as<RefValue>() : nullptr;
      const auto* rv = right ? right->as<RefValue>() : nullptr;
      // The null may be on either side. The ref's id must be known, since a Guard without one
      // could not be matched to a write; otherwise the comparison counts as an ordinary read and
      // is reported.
      if (lv != nullptr && lv->ref_id && right && right->is<Nullable>()) {
        types_.set(lvalue, {Guard{*lv->ref_id}});
      } else if (left && left->is<Nullable>() && rv != nullptr && rv->ref_id) {
        types_.set(lvalue, {Guard{*rv->ref_id}});
      } else {
        validate_no_ref_value_access(binary->left);
        validate_no_ref_value_access(binary->right);
      }
    } else if (const auto* unary = std::get_if<v::UnaryExpression>(&value)) {
      auto operand = types_.get(unary->value.identifier);
      const auto* rv = operand ? operand->as<RefValue>() : nullptr;
      // The result still becomes a Guard, but the test is reported with a hint, so `if
      // (!ref.current)` is not accepted as an initialization pattern.
      if (unary->op == hir::UnaryOperator::Not && rv != nullptr && rv->ref_id) {
        types_.set(lvalue, {Guard{*rv->ref_id}});
        auto d = refs_diagnostic(unary->value.loc, VALUE_MESSAGE);
        d.details.emplace_back(diag::DiagnosticHintDetail{INIT_HINT});
        diagnostics_.push_back(std::move(d));
      } else {
        validate_no_ref_value_access(unary->value);
      }
    } else if (std::holds_alternative<v::ObjectExpression>(value) ||
               std::holds_alternative<v::ArrayExpression>(value)) {
      // Refs may be placed in an object or array, but not their values. The operands' types are
      // joined into one, so `[refA, refB]` holds a ref with a fresh id that matches neither.
      auto joined = none();
      for (const auto& operand : *operands) {
        validate_no_direct_ref_value_access(operand);
        joined = join(joined, types_.get(operand.identifier).value_or(none()));
      }
      // Nullable and Guard are dropped here to keep the rule that a structure holds ref-bearing
      // kinds only.
      if (joined.ref_bearing()) {
        types_.set(lvalue, {Structure{Shared(std::move(joined)), std::nullopt}});
      } else {
        types_.set(lvalue, none());
      }
    } else if (const auto* function = std::get_if<v::FunctionExpression>(&value)) {
      auto t = walk_nested(function->lowered_func);
      // `walk_nested` returns NoneRef on failure, which is also a valid type, so the failure slot
      // has to be asked.
      if (failed_) return false;
      types_.set(lvalue, t);
    } else if (const auto* method = std::get_if<v::ObjectMethod>(&value)) {
      auto t = walk_nested(method->lowered_func);
      if (failed_) return false;
      types_.set(lvalue, t);
    } else if (std::holds_alternative<v::CallExpression>(value) || std::holds_alternative<v::MethodCall>(value)) {
      const auto* call = std::get_if<v::CallExpression>(&value);
      const auto& callee = call ? call->callee : std::get<v::MethodCall>(value).property;
      // For a method call the callee is the loaded property, so a method that reads a ref is
      // recognized the same way as a plain function.
      auto callee_type = types_.get(callee.identifier);
      const auto* s = callee_type ? callee_type->as<Structure>() : nullptr;
      auto result = s != nullptr && s->fn_type ? *s->fn_type->return_type : none();
      // The call itself is the finding, so the operands are not checked as well. A function merely
      // defined in render goes unreported until a call like this one.
      if (s != nullptr && s->fn_type && s->fn_type->read_ref_effect)
        report(callee.loc, CALL_MESSAGE);
      else
        check_call_operands(instruction, callee, *operands);
      types_.set(lvalue, result);
    } else if (const auto* store = std::get_if<v::PropertyStore>(&value)) {
      // The type before the store serves both the guard match and the join that follows.
      auto target = types_.get(store->object.identifier);
      write_checks(instruction, store->object, target, nullptr, &store->value, true);
      store_structure(store->object, target, store->value);
    } else if (const auto* cstore = std::get_if<v::ComputedStore>(&value)) {
      auto target = types_.get(cstore->object.identifier);
      write_checks(instruction, cstore->object, target, &cstore->property, &cstore->value, false);
      store_structure(cstore->object, target, cstore->value);
    } else if (const auto* del = std::get_if<v::PropertyDelete>(&value)) {
      write_checks(instruction, del->object, types_.get(del->object.identifier), nullptr, nullptr, false);
    } else if (const auto* cdel = std::get_if<v::ComputedDelete>(&value)) {
      write_checks(instruction, cdel->object, types_.get(cdel->object.identifier), &cdel->property, nullptr, false);
    } else if (std::holds_alternative<v::JsxExpression>(value) || std::holds_alternative<v::JsxFragment>(value)) {
      // Refs and functions that read them may be props, as with a `ref` attribute or an event
      // handler. A ref's value may not.
      for (const auto& operand : *operands) validate_no_direct_ref_value_access(operand);
    } else if (std::holds_alternative<v::StartMemoize>(value) || std::holds_alternative<v::FinishMemoize>(value)) {
      // Memo markers carry nothing ref-related.
    } else {
      // Kinds with no rule of their own are assumed to use their operands during render.
      for (const auto& operand : *operands) validate_no_ref_value_access(operand);
    }

    // A null-test result may go straight into an `if` and nowhere else: storing, negating or
    // passing it makes it an operand here and is reported.
    for (const auto& operand : *operands) guard_check(operand);

    // An existing Ref is left alone so that its id survives and guards recorded for it still
    // match.
    if (is_use_ref_type(lvalue)) {
      if (auto t = types_.get(lvalue); !t || !t->is<Ref>())
        types_.set(lvalue, join(t.value_or(none()), RefAccessType{Ref{next_ref_id()}}));
    }
    // No ref is known for such a value, so the id stays empty, but the location lets findings
    // point at this instruction.
    if (is_ref_value_type(lvalue)) {
      if (auto t = types_.get(lvalue); !t || !t->is<RefValue>())
        types_.set(lvalue, join(t.value_or(none()), RefAccessType{RefValue{std::nullopt, instruction.loc}}));
    }
    return true;
  }
};

// Aliases of loads and stores, so that a temporary and the place it was read from share a type.
// A ref's `current` read is kept apart: it stands for the ref's value, not the ref.
CompilerResult<void> collect_temporaries(const HirFunction& fn, Environment& env, RefTypeEnv& types) {
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (const auto index : block.instructions) {
      auto instruction = hir::get_instruction(fn, index);
      if (!instruction) return std::unexpected(std::move(instruction.error()));
      const auto lvalue = (*instruction)->lvalue.identifier;
      const auto& value = (*instruction)->value;
      if (const auto* load = std::get_if<v::LoadLocal>(&value)) {
        // Looking the source up first flattens chains: if t1 loads x and t2 loads t1, both map to
        // x.
        types.define(lvalue, types.lookup(load->place));
      } else if (const auto* store = std::get_if<v::StoreLocal>(&value)) {
        // A copy, because the lookup can refer to an entry of the very table the next line
        // changes.
        const auto stored = types.lookup(store->value);
        types.define(lvalue, stored);
        types.define(store->lvalue.place.identifier, stored);
      } else if (const auto* property = std::get_if<v::PropertyLoad>(&value)) {
        // Other property loads share the type of their object. If `current` did too, the type of
        // the value read would be joined into the type of the ref itself.
        bool ref_current = false;
        if (auto ident = env.identifiers.get(property->object.identifier)) {
          if (auto type = env.types.get((*ident)->type)) {
            const auto* object = (*type)->as<hir::ObjectType>();
            const auto* name = std::get_if<std::string>(&property->property.value);
            ref_current = object != nullptr && object->shape_id && *object->shape_id == "BuiltInUseRefId" &&
                          name != nullptr && *name == "current";
          }
        }
        if (!ref_current) types.define(lvalue, types.lookup(property->object));
      }
    }
  }
  return {};
}

}  // namespace ref_access_detail

// Aliases are collected before the walk because they decide under which identifier each type is
// stored. Findings and failures go to the environment, so the returned result is empty in each
// case.
PassResult validate_no_ref_access_in_render(HirFunction& fn, Environment& env) {
  // The pass's tables live in memory of its own, given back when it returns.
  const zoruz_compiler_hir::FunctionMemoryScope memory;
  using namespace ref_access_detail;
  // Every ref the walk tracks starts at an identifier typed as a ref or a ref's value: without
  // one, no check can fire. Most functions hold no such type at all, which one pass over the
  // type slots (denser than the identifiers) shows; only where one exists are the identifiers
  // asked.
  const auto is_ref = [](const hir::Type& type) {
    const auto* object = type.as<hir::ObjectType>();
    return object != nullptr && object->shape_id &&
           (*object->shape_id == "BuiltInUseRefId" || *object->shape_id == "BuiltInRefValue");
  };
  if (!std::ranges::any_of(env.types, is_ref)) return {};
  // A type slot can exist without an identifier that uses it, so a match among the types is
  // confirmed here before the costly walk starts.
  const bool any_ref = std::ranges::any_of(env.identifiers, [&](const hir::Identifier& identifier) {
    auto type = env.types.get(identifier.type);
    return type && is_ref(**type);
  });
  if (!any_ref) return {};
  RefTypeEnv types;
  if (auto r = collect_temporaries(fn, env, types); !r) {
    env.record_diagnostic(diag::CompilerDiagnostic::from_error(std::move(r.error())));
    return {};
  }
  std::vector<diag::CompilerDiagnostic> diagnostics;
  std::uint32_t depth = 0;
  std::optional<diag::CompilerDiagnostic> failed;
  // The outermost function's return type has no caller to use it and is dropped.
  Walk(env, types, diagnostics, depth, failed).run(fn);
  // An internal failure replaces the findings, since the walk that produced them did not finish.
  if (failed) {
    env.record_diagnostic(std::move(*failed));
    return {};
  }
  for (auto& d : diagnostics) env.record_diagnostic(std::move(d));
  return {};
}

}  // namespace zoruz_compiler_validation
