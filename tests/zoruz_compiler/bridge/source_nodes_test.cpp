/*
 * Checks a table that keeps copies of syntax nodes under their source spans. The one test parses a
 * small module, stores two nodes, makes four more calls that must add no entry, then replaces the
 * parsed module and reads the copies back by span and node type.
 */
#include <gtest/gtest.h>

#include "ecma/print/printer.h"
#include "parse_helper.h"
#include "zoruz_compiler/bridge/source_nodes.h"

namespace source_nodes_test_file {

namespace {

using namespace zoruz_compiler_bridge::convert_ast;

TEST(SourceNodes, KeptOnlyWhenAskedAndPositioned) {
  std::optional<SourceNodeTable> table;
  table.emplace();
  {
    auto parsed = bridge_test::parse_module("interface I { a: string } import x = require('y');");
    const auto& body = parsed.module().body;
    const auto* decl = body[0].sub<ecma::Stmt>()->sub<ecma::Decl>();
    ASSERT_TRUE(decl);
    const auto* iface = decl->get<ecma::TsInterfaceDecl>();
    ASSERT_TRUE(iface);
    keep_source_node(&*table, iface->span, *iface);
    keep_source_node(&*table, ecma::span_of(body[1]), body[1]);
    keep_source_node(nullptr, iface->span, *iface);       // not asked: nothing
    keep_source_node(&*table, ecma::Span{0, 9}, *iface);  // no position
    keep_source_node(&*table, ecma::Span{9, 9}, *iface);  // empty span
    keep_source_node(&*table, ecma::Span{ecma::first_reserved_pos, ecma::first_reserved_pos + 3}, *iface);
    EXPECT_EQ(table->size(), 2u);
    // The span is in the table, but a lookup must match the node type as well.
    EXPECT_FALSE(table->find<ecma::TsTypeAliasDecl>({iface->span.lo, iface->span.hi}));
    // The copies outlive the parsed module.
    const ecma::Span item = ecma::span_of(body[1]);
    parsed = bridge_test::parse_module("");
    const auto* kept = table->find<ecma::ModuleItem>({item.lo, item.hi});
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->sub<ecma::ModuleDecl>());
    EXPECT_TRUE(kept->sub<ecma::ModuleDecl>()->is<ecma::TsImportEqualsDecl>());
  }
  // Positions start at 1: the interface text is 25 characters long, so its span is 1 to 26.
  const auto* iface = table->find<ecma::TsInterfaceDecl>({1, 26});
  ASSERT_TRUE(iface);
  EXPECT_EQ(iface->id.sym.view(), "I");
}

}  // namespace

}  // namespace source_nodes_test_file
