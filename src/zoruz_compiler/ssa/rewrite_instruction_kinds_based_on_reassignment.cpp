// Sets the kinds of `DeclareLocal`, `StoreLocal` and `Destructure` lvalues from how each source
// variable (known by its `DeclarationId` across SSA versions) is assigned in the whole function:
// assigned once is `Const`, assigned again makes the declaration `Let` and every later
// assignment `Reassign`. A scan collects four lists and the kinds change only after it, so a
// failure leaves every kind as it was. Nested functions are not entered.
#include <fmt/format.h>

#include <unordered_map>
#include <utility>
#include <variant>

#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/ssa/ssa.h"

namespace zoruz_compiler_ssa {

namespace {

namespace hir = zoruz_compiler_hir;
namespace vis = zoruz_compiler_hir::visitors;
namespace diag = zoruz_compiler_diagnostics;
using hir::DeclarationId;
using hir::InstructionKind;
using hir::Place;

// Where an instruction sits: the block's position in block order, the instruction's in its block.
struct Position {
  // Index into `blocks_`, which `scan` fills in the same order as it counts blocks.
  std::size_t block = 0;
  std::size_t instruction = 0;
};
// Marks a variable that exists before the first instruction, a parameter or a context place, so
// there is no instruction whose kind could become `Let`.
struct DeclaredByParam {};
using Declaration = std::variant<DeclaredByParam, Position>;

// Returns the `unexpected` wrapper itself, so a caller with any `CompilerResult<T>` can return it
// directly. With no `loc`, the single detail has no location.
std::unexpected<CompilerError> make_invariant_error(std::string reason, std::optional<std::string> description,
                                                    std::optional<hir::SourceLocation> loc) {
  CompilerDiagnostic diagnostic;
  diagnostic.category = diag::ErrorCategory::Invariant;
  // Copied here because the detail below moves `reason` away; swapping the two uses would leave
  // this field with a moved-from string.
  diagnostic.reason = reason;
  diagnostic.description = std::move(description);
  diagnostic.details.push_back(diag::DiagnosticErrorDetail{std::move(loc), std::move(reason), std::nullopt});
  CompilerError error;
  error.push_diagnostic(std::move(diagnostic));
  return std::unexpected(std::move(error));
}

std::string_view kind_text(std::optional<InstructionKind> kind) { return kind ? hir::display(*kind) : "null"; }

// Serves one `run` only: the lists and `declarations_` are never cleared, so a second run would
// find the first run's declarations and take first assignments for repeated ones.
class KindRewriter {
 public:
  KindRewriter(HirFunction& fn, Environment& env) : fn_(fn), env_(env) {}

  CompilerResult<void> run() {
    // Parameters and context places must be entered before the scan, so that even the first store
    // to one of them finds a declaration and becomes `Reassign`.
    for (const auto& param : fn_.params) {
      declare_param(std::holds_alternative<Place>(param) ? std::get<Place>(param)
                                                         : std::get<hir::SpreadPlace>(param).place);
    }
    for (const auto& place : fn_.context) declare_param(place);
    if (auto r = scan(); !r) return r;
    return apply();
  }

 private:
  // Turns a failed lookup into null, so `has_name` reads an unknown identifier as unnamed;
  // `declaration_of` passes the error on instead.
  const hir::Identifier* identifier(const Place& place) const {
    auto found = env_.identifiers.get(place.identifier);
    return found ? *found : nullptr;
  }
  bool has_name(const Place& place) const {
    const auto* id = identifier(place);
    return id && id->name.has_value();
  }
  CompilerResult<DeclarationId> declaration_of(const Place& place) const {
    auto found = env_.identifiers.get(place.identifier);
    if (!found) return std::unexpected(std::move(found.error()));
    return (*found)->declaration_id;
  }
  void declare_param(const Place& place) {
    const auto* id = identifier(place);
    // An unnamed parameter is left out, and `emplace` keeps the first entry if two places share a
    // declaration.
    if (id && id->name) declarations_.emplace(id->declaration_id, DeclaredByParam{});
  }
  void add_let(const Declaration& declaration) {
    // A variable assigned three times adds its declaration's position twice; that is harmless,
    // since `apply` just sets the same kind again.
    if (const auto* position = std::get_if<Position>(&declaration)) let_.push_back(*position);
  }

  std::string place_text(const Place& place) const {
    std::string out = fmt::format("{} ", hir::display(place.effect));
    const auto* id = identifier(place);
    if (id && id->name) out += id->name->value;
    out += fmt::format("${}", place.identifier.value);
    if (id && id->scope) out += fmt::format("_@{}", id->scope->value);
    // The range is printed only when it spans more than one step: 3 to 4 prints nothing, 3 to 5
    // prints `[3:5]`.
    if (id && id->mutable_range.start.value + 1 < id->mutable_range.end.value) {
      out += fmt::format("[{}:{}]", id->mutable_range.start.value, id->mutable_range.end.value);
    }
    if (place.reactive) out += "{reactive}";
    return out;
  }

  CompilerResult<void> scan() {
    std::size_t block_position = 0;
    for (const auto& [block_id, block] : fn_.body.blocks) {
      // Pushed once per block, so that `blocks_[block_position]` is this block. The pointers hold
      // only while the function's block list is left unchanged, which is so through `apply`.
      blocks_.push_back(&block);
      for (std::size_t i = 0; i < block.instructions.size(); ++i) {
        auto instruction = hir::get_instruction(std::as_const(fn_), block.instructions[i]);
        if (!instruction) return std::unexpected(std::move(instruction.error()));
        const Position here{block_position, i};
        const auto& value = (*instruction)->value;
        if (const auto* declare = std::get_if<hir::values::DeclareLocal>(&value)) {
          auto d = declaration_of(declare->lvalue.place);
          if (!d) return std::unexpected(std::move(d.error()));
          // A `DeclareLocal` must be the first sight of its variable; a parameter, an earlier
          // store or another declaration of it fails here.
          if (declarations_.contains(*d)) {
            return make_invariant_error("Expected variable not to be defined prior to declaration",
                                        fmt::format("{} was already defined", place_text(declare->lvalue.place)),
                                        declare->lvalue.place.loc);
          }
          // No kind is queued yet: a variable that is declared and never assigned keeps the kind
          // its `DeclareLocal` already has.
          declarations_.emplace(*d, here);
        } else if (const auto* store = std::get_if<hir::values::StoreLocal>(&value)) {
          // A store to an unnamed temporary keeps its kind and is not entered in `declarations_`.
          if (!has_name(store->lvalue.place)) continue;
          auto d = declaration_of(store->lvalue.place);
          if (!d) return std::unexpected(std::move(d.error()));
          // Block order decides which assignment is first, not the path taken at run time. With a
          // `DeclareLocal` of x and a store in each branch of an `if`, both stores become
          // `Reassign` and the declaration `Let`, though only one store runs.
          if (auto it = declarations_.find(*d); it != declarations_.end()) {
            add_let(it->second);
            reassign_.push_back(here);
          } else {
            declarations_.emplace(*d, here);
            const_.push_back(here);
          }
        } else if (const auto* destructure = std::get_if<hir::values::Destructure>(&value)) {
          if (auto r = scan_destructure(*destructure, block.kind, here); !r) return r;
        } else if (const auto* prefix = std::get_if<hir::values::PrefixUpdate>(&value)) {
          if (auto r = scan_update(prefix->lvalue); !r) return r;
        } else if (const auto* postfix = std::get_if<hir::values::PostfixUpdate>(&value)) {
          if (auto r = scan_update(postfix->lvalue); !r) return r;
        }
      }
      ++block_position;
    }
    return {};
  }

  // A pattern has a single kind for all its places, so they must agree. With a already declared
  // and b new, `[a, b]` sets `Reassign` at a and fails at b; `[b, a]` sets `Const` at b and fails
  // at a.
  CompilerResult<void> scan_destructure(const hir::values::Destructure& destructure, hir::BlockKind block_kind,
                                        Position here) {
    std::optional<InstructionKind> kind;
    bool any = false;
    for (const Place& place : vis::each_pattern_operand(destructure.lvalue.pattern)) {
      any = true;
      // An unnamed place counts as `Const`, so it cannot share a pattern with a reassigned
      // variable, whichever comes first.
      if (!has_name(place)) {
        if (kind && *kind != InstructionKind::Const) {
          return make_invariant_error(
              "Expected consistent kind for destructuring",
              fmt::format("other places were `{}` but '{}' is const", kind_text(kind), place_text(place)), place.loc);
        }
        kind = InstructionKind::Const;
        continue;
      }
      auto d = declaration_of(place);
      if (!d) return std::unexpected(std::move(d.error()));
      // This also finds a name entered by an earlier place of the same pattern, so a pattern that
      // binds one new variable twice fails on the second.
      if (auto it = declarations_.find(*d); it != declarations_.end()) {
        if (kind && *kind != InstructionKind::Reassign) {
          return make_invariant_error(
              "Expected consistent kind for destructuring",
              fmt::format("Other places were `{}` but '{}' is reassigned", kind_text(kind), place_text(place)),
              place.loc);
        }
        add_let(it->second);
        kind = InstructionKind::Reassign;
        continue;
      }
      // Only a variable not seen before gets this far, so a pattern in a value block may still
      // reassign variables that are already declared.
      if (block_kind == hir::BlockKind::Value) {
        return make_invariant_error(
            "TODO: Handle reassignment in a value block where the original declaration was removed by dead code "
            "elimination (DCE)",
            std::nullopt, place.loc);
      }
      declarations_.emplace(*d, here);
      if (kind && *kind != InstructionKind::Const) {
        return make_invariant_error(
            "Expected consistent kind for destructuring",
            fmt::format("Other places were `{}` but '{}' is const", kind_text(kind), place_text(place)), place.loc);
      }
      kind = InstructionKind::Const;
    }
    // An empty pattern gives no place to take a kind from. The check also guards the dereference
    // below, since each place that passes the loop sets `kind`.
    if (!any) return make_invariant_error("Expected at least one operand", std::nullopt, std::nullopt);
    destructure_.emplace_back(here, *kind);
    return {};
  }

  // An update assigns again but has no kind of its own to set, so only the declaration is queued.
  // Unlike a store, it cannot introduce a variable and fails when none is known.
  CompilerResult<void> scan_update(const Place& lvalue) {
    auto d = declaration_of(lvalue);
    if (!d) return std::unexpected(std::move(d.error()));
    auto it = declarations_.find(*d);
    if (it == declarations_.end()) {
      return make_invariant_error("Expected variable to have been defined",
                                  fmt::format("No declaration for {}", place_text(lvalue)), lvalue.loc);
    }
    add_let(it->second);
    return {};
  }

  // Gives null for a position that leads to no instruction; `std::get_if` accepts null and returns
  // null, so the loops in `apply` skip such an entry.
  hir::InstructionValue* value_at(Position position) {
    if (position.block >= blocks_.size()) return nullptr;
    const auto& instructions = blocks_[position.block]->instructions;
    if (position.instruction >= instructions.size()) return nullptr;
    auto instruction = hir::get_instruction(fn_, instructions[position.instruction]);
    return instruction ? &(*instruction)->value : nullptr;
  }

  CompilerResult<void> apply() {
    for (Position position : const_) {
      if (auto* store = std::get_if<hir::values::StoreLocal>(value_at(position)))
        store->lvalue.kind = InstructionKind::Const;
    }
    for (Position position : reassign_) {
      if (auto* store = std::get_if<hir::values::StoreLocal>(value_at(position))) {
        store->lvalue.kind = InstructionKind::Reassign;
      }
    }
    // The kind here is the one the pattern had when scanned; a later assignment to one of its
    // variables shows up only in `let_`.
    for (const auto& [position, kind] : destructure_) {
      if (auto* destructure = std::get_if<hir::values::Destructure>(value_at(position)))
        destructure->lvalue.kind = kind;
    }
    // Must run last, because a first assignment is in `const_` or `destructure_` and, once
    // reassigned, in `let_` too. A store at block 0, instruction 2 with a second at block 1,
    // instruction 0 is first set to `Const`, then to `Let` here. For `[a, b]`, reassigning a alone
    // makes the whole pattern `Let`.
    for (Position position : let_) {
      auto* value = value_at(position);
      if (auto* declare = std::get_if<hir::values::DeclareLocal>(value)) {
        declare->lvalue.kind = InstructionKind::Let;
      } else if (auto* store = std::get_if<hir::values::StoreLocal>(value)) {
        store->lvalue.kind = InstructionKind::Let;
      } else if (auto* destructure = std::get_if<hir::values::Destructure>(value)) {
        destructure->lvalue.kind = InstructionKind::Let;
      }
    }
    return {};
  }

  HirFunction& fn_;
  Environment& env_;
  // Holds the place of the first declaration or assignment; later assignments look it up and never
  // replace it.
  std::unordered_map<DeclarationId, Declaration> declarations_;
  std::vector<const hir::BasicBlock*> blocks_;
  std::vector<Position> const_;
  std::vector<Position> reassign_;
  std::vector<Position> let_;
  std::vector<std::pair<Position, InstructionKind>> destructure_;
};

}  // namespace

CompilerResult<void> rewrite_instruction_kinds_based_on_reassignment(HirFunction& fn, Environment& env) {
  return KindRewriter(fn, env).run();
}

}  // namespace zoruz_compiler_ssa
