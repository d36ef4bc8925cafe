/*
 * Converts operators between the two ASTs by matching their text instead of listing pairs by hand.
 * For each pair of kinds a table is filled on first use, by searching the target kind for the text
 * of each source member; later conversions just index it. Operators that the target kind lacks
 * have to be handled before the table is consulted, which the public functions do.
 */
#include "zoruz_compiler/bridge/operators.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace zoruz_compiler_bridge::operators {
namespace {

namespace zc = zoruz_compiler_ast;

// An operator kind's members, 0 to Last, looked up by their text.
template <class E, E Last>
struct Texts {
  // Relies on the enumerators running from 0 without gaps and on `Last` being the final one: a
  // member added after it would be missed by the search and lie past the end of the tables sized
  // from it.
  static constexpr std::size_t size = static_cast<std::size_t>(Last) + 1;
  static std::optional<E> find(std::string_view text) {
    for (std::size_t i = 0; i < size; ++i)
      if (to_text(static_cast<E>(i)) == text) return static_cast<E>(i);
    return std::nullopt;
  }
};

using EcmaBinary = Texts<ecma::BinaryOp, ecma::BinaryOp::NullishCoalescing>;
using EcmaAssign = Texts<ecma::AssignOp, ecma::AssignOp::NullishAssign>;
using EcmaUnary = Texts<ecma::UnaryOp, ecma::UnaryOp::Delete>;
using EcmaUpdate = Texts<ecma::UpdateOp, ecma::UpdateOp::MinusMinus>;
using ZcBinary = Texts<zc::BinaryOperator, zc::BinaryOperator::Pipeline>;
using ZcLogical = Texts<zc::LogicalOperator, zc::LogicalOperator::NullishCoalescing>;
using ZcAssign = Texts<zc::AssignmentOperator, zc::AssignmentOperator::NullishAssign>;
using ZcUnary = Texts<zc::UnaryOperator, zc::UnaryOperator::Throw>;
using ZcUpdate = Texts<zc::UpdateOperator, zc::UpdateOperator::Decrement>;

// A fixed table from every member of `From` to the member of `To` with the same text; every
// operator of the bundler has its counterpart, which the tests check.
template <class From, class To, class Out>
[[gnu::noinline]] std::array<Out, From::size> build_table() {
  // Value-initialized, so a member with no match in `To` keeps the enumerator of value 0, which
  // looks like a real result.
  std::array<Out, From::size> out{};
  for (std::size_t i = 0; i < From::size; ++i) {
    using E = decltype(From::find(""))::value_type;
    if (auto to = To::find(to_text(static_cast<E>(i)))) out[i] = *to;
  }
  return out;
}

// Built once, out of line: a lookup is the guard's test and a load.
template <class From, class To, class Out>
const std::array<Out, From::size>& table() {
  // Each instantiation has its own table, and the language makes this initialization thread-safe.
  static const auto built = build_table<From, To, Out>();
  return built;
}

// `op` must belong to the enum `From` covers, since its bare value is the index and there is no
// bounds check.
template <class From, class To, class E>
auto lookup(E op) {
  using Out = typename decltype(To::find(""))::value_type;
  return table<From, To, Out>()[static_cast<std::size_t>(op)];
}

}  // namespace

BinaryOrLogical convert_binary_operator(ecma::BinaryOp op) {
  if (auto logical = ZcLogical::find(to_text(op))) return *logical;
  return lookup<EcmaBinary, ZcBinary>(op);
}

zc::AssignmentOperator convert_assign_operator(ecma::AssignOp op) { return lookup<EcmaAssign, ZcAssign>(op); }
zc::UnaryOperator convert_unary_operator(ecma::UnaryOp op) { return lookup<EcmaUnary, ZcUnary>(op); }
zc::UpdateOperator convert_update_operator(ecma::UpdateOp op) { return lookup<EcmaUpdate, ZcUpdate>(op); }

std::optional<ecma::BinaryOp> reverse_binary_operator(zc::BinaryOperator op) {
  // Must precede the lookup, whose entry for this member would be a default and not a match.
  if (op == zc::BinaryOperator::Pipeline) return std::nullopt;
  return lookup<ZcBinary, EcmaBinary>(op);
}

ecma::BinaryOp reverse_logical_operator(zc::LogicalOperator op) { return lookup<ZcLogical, EcmaBinary>(op); }
ecma::AssignOp reverse_assign_operator(zc::AssignmentOperator op) { return lookup<ZcAssign, EcmaAssign>(op); }

std::optional<ecma::UnaryOp> reverse_unary_operator(zc::UnaryOperator op) {
  // Kept from the table for the same reason as the pipeline operator.
  if (op == zc::UnaryOperator::Throw) return std::nullopt;
  return lookup<ZcUnary, EcmaUnary>(op);
}

ecma::UpdateOp reverse_update_operator(zc::UpdateOperator op) { return lookup<ZcUpdate, EcmaUpdate>(op); }

}  // namespace zoruz_compiler_bridge::operators
