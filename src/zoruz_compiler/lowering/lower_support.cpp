/*
 * Helpers that expression lowering leans on: they turn AST locations into location handles, nodes
 * into JSON, and failures into diagnostics, and they turn expressions into places. An expression
 * goes through the virtual `lower_expression`, and the value it gives is put into a temporary
 * whose place the caller uses; an error is moved up to the caller at the first failure. The state
 * shared between calls is the environment that collects errors, a nesting counter held by
 * reference, and a per-thread cache of location handles.
 */
#include "zoruz_compiler/lowering/lower_support.h"

#include <algorithm>
#include <array>

#include "zoruz_compiler/lowering/build_hir.h"
#include "zoruz_compiler/lowering/identifier_loc_index.h"

namespace zoruz_compiler_lowering::build_hir {

namespace ast = zoruz_compiler_ast;
namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
using zoruz_compiler_diagnostics::CompilerDiagnostic;
using zoruz_compiler_diagnostics::CompilerErrorDetail;
using zoruz_compiler_diagnostics::DiagnosticErrorDetail;

namespace {

// Indexed by the position of the held alternative in the expression variant, so the order here has
// to follow the variant's order: index 0 gives "Identifier" and index 7 gives "CallExpression".
constexpr std::array<std::string_view, 44> expression_type_names{"Identifier",
                                                                 "StringLiteral",
                                                                 "NumericLiteral",
                                                                 "BooleanLiteral",
                                                                 "NullLiteral",
                                                                 "BigIntLiteral",
                                                                 "RegExpLiteral",
                                                                 "CallExpression",
                                                                 "MemberExpression",
                                                                 "OptionalCallExpression",
                                                                 "OptionalMemberExpression",
                                                                 "BinaryExpression",
                                                                 "LogicalExpression",
                                                                 "UnaryExpression",
                                                                 "UpdateExpression",
                                                                 "ConditionalExpression",
                                                                 "AssignmentExpression",
                                                                 "SequenceExpression",
                                                                 "ArrowFunctionExpression",
                                                                 "FunctionExpression",
                                                                 "ObjectExpression",
                                                                 "ArrayExpression",
                                                                 "NewExpression",
                                                                 "TemplateLiteral",
                                                                 "TaggedTemplateExpression",
                                                                 "AwaitExpression",
                                                                 "YieldExpression",
                                                                 "SpreadElement",
                                                                 "MetaProperty",
                                                                 "ClassExpression",
                                                                 "PrivateName",
                                                                 "Super",
                                                                 "Import",
                                                                 "ThisExpression",
                                                                 "ParenthesizedExpression",
                                                                 "JSXElement",
                                                                 "JSXFragment",
                                                                 "AssignmentPattern",
                                                                 "TSAsExpression",
                                                                 "TSSatisfiesExpression",
                                                                 "TSNonNullExpression",
                                                                 "TSTypeAssertion",
                                                                 "TSInstantiationExpression",
                                                                 "TypeCastExpression"};
// Stops the build when an alternative is added or removed without a change here. It checks the
// count only: two names in swapped order still compile, and an array enlarged without a new name
// ends in an empty one.
static_assert(std::variant_size_v<ast::Expression::variant> == 44);

}  // namespace

namespace {
// The handles `convert_loc` made recently, by the location they hold: a node's location is
// converted again and again as its parts are lowered (and a parent's parts share their
// locations), and the table's own search for an equal entry costs far more than this test. A slot
// is filled by the node's start and end offsets; its handle is given again only while it is in
// range of the current table (which never shrinks) and its entry holds the same location, so a
// table made later at the same address is never read out of range. Handles compare by the
// locations they hold, so it stands for what the table would give.
struct RecentLoc {
  // Null in a slot not yet filled, which equals no table's address, so such a slot is a miss
  // before its absent `loc` is looked at.
  const hir::LocationTable* table = nullptr;
  std::uint32_t size = 0;  // the table's size after the handle was made: its index is below
  Loc loc;
};
// Has to stay a power of two, because `convert_loc` uses this number less one as a bit mask.
constexpr std::size_t recent_loc_slots = 256;
// One cache per thread, so lookups need no lock. Two locations that fall on the same slot simply
// replace each other.
thread_local std::array<RecentLoc, recent_loc_slots> recent_locs;
}  // namespace

Loc convert_loc(const std::optional<ast::SourceLocation>& loc) {
  if (!loc) return std::nullopt;
  const hir::SourceLocation value{{loc->start.line, loc->start.column, loc->start.index},
                                  {loc->end.line, loc->end.column, loc->end.index}};
  const hir::LocationTable& table = hir::current_location_table();
  // An absent index reads as its marker value, so it hashes like any other.
  const std::uint32_t key = (*value.start.index * 0x9E3779B1u) ^ (*value.end.index * 0x85EBCA77u);
  // The slot number is bits 16 to 23 of the key, where the multiplications have mixed in the low
  // bits of the offsets. With start 1 and end 0 the key is 0x9E3779B1, and the slot is 0x37, or
  // 55.
  RecentLoc& slot = recent_locs[(key >> 16) & (recent_loc_slots - 1)];
  // The order of the tests matters: `*slot.loc` reads the table's entry, so the table and its size
  // are checked first.
  if (slot.table == &table && table.size() >= slot.size && *slot.loc == value) return slot.loc;
  const Loc made(value);
  // The size is read after `made` exists, since making a handle may add an entry, and the stored
  // size must lie above the handle's index.
  slot = RecentLoc{&table, table.size(), made};
  return made;
}

const ast::BaseNode& expression_base(const ast::Expression& e) {
  // The written return type keeps this a reference into the node; plain deduction would copy the
  // base and leave the caller with a dangling reference. `base_of` sees through boxed nodes.
  return ast::visit_node([](const auto& n) -> const ast::BaseNode& { return base_of(n); }, e);
}
Loc expression_loc(const ast::Expression& e) { return convert_loc(expression_base(e).loc); }

std::string_view expression_type_name(const ast::Expression& e) { return expression_type_names[e.index()]; }

// Takes the result by value so that the JSON tree can be moved out; a failed write becomes an
// absent value, and its error is dropped.
std::optional<support::json::Value> to_value(ast::json::Written<boost::json::value> written) {
  if (!written) return std::nullopt;
  return support::json::Value(std::move(*written));
}

std::optional<support::json::Value> expression_to_json(const ast::Expression& e) {
  return to_value(ast::json::write_expression(e));
}

hir::Place place_of(hir::IdentifierId id, Loc loc) { return hir::Place{id, hir::Effect::Unknown, false, loc}; }

// Success means only that the error was stored, so a caller may go on lowering and gather more
// errors. The result still has to be checked, as some errors end the lowering.
CompilerResult<void> record(HirBuilder& b, ErrorCategory category, std::string reason, Loc loc,
                            std::optional<std::string> description) {
  CompilerErrorDetail detail;
  detail.category = category;
  detail.reason = std::move(reason);
  detail.description = std::move(description);
  detail.loc = loc;
  return b.env.record_error(std::move(detail));
}

namespace {
// Also the mark by which `is_too_deep` knows this failure, so both sides use the one constant.
constexpr std::string_view too_deep_reason = "[BuildHIR] Input nests too deeply to compile";
}  // namespace

// The result converts to any `CompilerResult`, so a routine can return it directly whatever it
// yields.
std::unexpected<CompilerError> too_deep(HirBuilder& b, Loc loc) {
  CompilerDiagnostic d;
  d.category = ErrorCategory::Todo;
  d.reason = std::string(too_deep_reason);
  d.details.push_back(DiagnosticErrorDetail{loc, "nested too deeply", std::nullopt});
  // Recorded before the next line moves `d` away.
  b.env.record_diagnostic(d);
  return std::unexpected(hir_builder::to_error(std::move(d)));
}

bool is_too_deep(const CompilerError& error) {
  return std::ranges::any_of(error.details, [](const auto& item) {
    return item_category(item) == ErrorCategory::Todo && item_reason(item) == too_deep_reason;
  });
}

// Counts up even when the limit is passed, because the destructor always counts down. Entering
// with the counter at the limit gives a false guard, which the caller has to test before going
// deeper.
Depth::Depth(std::uint32_t& counter) : counter_(counter), ok_(++counter <= max_lowering_depth) {}

CompilerResult<hir::Place> ExpressionLowering::lower_expression_to_temporary(const ast::Expression& e) {
  auto value = lower_expression(e);
  if (!value) return std::unexpected(std::move(value.error()));
  return hir_builder::lower_value_to_temporary(b, std::move(*value));
}

// For `f(a, ...b)` the result is a plain place and then a spread place. The first argument that
// fails ends the loop, and no arguments give an empty vector.
CompilerResult<std::vector<hir::CallArgument>> ExpressionLowering::lower_call_arguments(
    const std::vector<ast::Expression>& args) {
  std::vector<hir::CallArgument> out;
  for (const auto& arg : args) {
    // Tested first so that the operand is lowered and the spread survives in the argument's type.
    if (const auto* spread = std::get_if<ast::SpreadElement>(&arg)) {
      auto p = lower_expression_to_temporary(*spread->argument);
      if (!p) return std::unexpected(std::move(p.error()));
      out.emplace_back(hir::SpreadPlace{*p});
    } else {
      auto p = lower_expression_to_temporary(arg);
      if (!p) return std::unexpected(std::move(p.error()));
      out.emplace_back(*p);
    }
  }
  return out;
}

CompilerResult<hir::Place> ExpressionLowering::lower_identifier(std::string_view name, Loc loc,
                                                                std::optional<std::uint32_t> node_id) {
  auto resolved = b.resolve_identifier(name, loc, node_id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  // A local needs no load instruction: the place names the binding's own identifier but carries
  // the location of this use.
  if (const auto* local = std::get_if<hir_builder::LocalBinding>(&*resolved)) return place_of(local->identifier, loc);
  auto& binding = std::get<hir::NonLocalBinding>(*resolved);
  // Tests the resolved binding, not the spelling alone: a local variable called `eval` has already
  // returned above.
  if (const auto* global = std::get_if<hir::binding::Global>(&binding); global && global->name == "eval") {
    if (auto r = record(b, ErrorCategory::UnsupportedSyntax, "The 'eval' function is not supported", loc,
                        "Eval is an anti-pattern in JavaScript, and the code executed cannot be evaluated by Razoz "
                        "Edavadur");
        !r)
      return std::unexpected(std::move(r.error()));
  }
  // Reached for `eval` as well once its error is stored, so the caller still gets a usable place.
  // `binding` is moved from here, and `global`, which points into it, must not be used afterwards.
  return hir_builder::lower_value_to_temporary(b, v::LoadGlobal{std::move(binding), loc});
}

}  // namespace zoruz_compiler_lowering::build_hir
