#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecma/ast/ast.h"
#include "ecma/ast/comments.h"
#include "ecma/ast/dump.h"
#include "ecma/ast/source.h"

namespace ecma {
namespace {

Expr ident(Arena& a, std::string_view name, BytePos lo) {
  return make_box<Ident>(a, Span{lo, BytePos(lo + name.size())}, Atom(a.copy(name)));
}

// do { a } while (b) with a class expression `class extends c { [d] = e }`
struct Fixture {
  Arena a;
  Stmt stmt;
  Fixture() {
    auto cls = make_box<Class>(a);
    cls->super_class = ident(a, "c", 30);
    auto prop = make_box<ClassProp>(a);
    prop->key = make_box<ComputedPropName>(a, Span{20, 23}, ident(a, "d", 21));
    prop->value = ident(a, "e", 26);
    prop->decorators.push(a, Decorator{Span{18, 19}, ident(a, "f", 18)});
    cls->body.push(a, ClassMember(prop));
    auto body = make_box<BlockStmt>(a, Span{3, 40});
    body->stmts.push(a, Stmt(make_box<ExprStmt>(a, Span{4, 5}, ident(a, "a", 4))));
    body->stmts.push(a, Stmt(make_box<ExprStmt>(a, Span{6, 39}, Expr(make_box<ClassExpr>(a, std::nullopt, cls)))));
    stmt = make_box<DoWhileStmt>(a, Span{1, 50}, ident(a, "b", 45), Stmt(body));
  }
};

struct Names : Visit {
  std::vector<std::string> seen;
  void visit_ident(const Ident& n) override { seen.emplace_back(n.sym.view()); }
};

// Short copies take fixed-size moves that overlap, longer ones a plain copy: every length on
// both sides of each size class comes out whole, next to its neighbours, unchanged.
TEST(Arena, CopiesEveryLengthWhole) {
  Arena a;
  std::string text;
  for (int i = 0; i < 64; ++i) text.push_back(static_cast<char>('!' + i));
  std::vector<std::string_view> copies;
  for (std::size_t n = 0; n <= 40; ++n) copies.push_back(a.copy(std::string_view(text).substr(n % 7, n)));
  for (std::size_t n = 0; n <= 40; ++n) {
    EXPECT_EQ(copies[n], std::string_view(text).substr(n % 7, n)) << n;
    if (n > 0) {
      EXPECT_NE(copies[n].data(), text.data() + n % 7) << n;
    }
  }
}

TEST(AstVisit, WalkOrderFollowsTheExceptions) {
  Fixture f;
  Names v;
  v.visit_stmt(f.stmt);
  // test before body; class members before super class; property value before decorators
  EXPECT_EQ(v.seen, (std::vector<std::string>{"b", "a", "d", "e", "f", "c"}));
}

struct Renamer : VisitMut {
  Arena& a;
  explicit Renamer(Arena& ar) : a(ar) {}
  void visit_mut_expr(Expr& e) override {
    VisitMut::visit_mut_expr(e);
    if (auto* id = e.get<Ident>(); id && id->sym == "a") e = make_box<Null>(a, id->span);
  }
};

TEST(AstVisit, MutatingVisitorReplacesInPlaceAndCloneIsDeep) {
  Fixture f;
  Arena other;
  Stmt copy = clone(other, f.stmt);
  Renamer r(f.a);
  r.visit_mut_stmt(f.stmt);
  std::string after = dump_tree(f.stmt);
  std::string before = dump_tree(copy);
  EXPECT_NE(after.find("Null"), std::string::npos);
  EXPECT_EQ(before.find("Null"), std::string::npos);
  EXPECT_NE(first_difference(before, after), "");
  // The copy's atoms live in its own arena.
  Names n;
  n.visit_stmt(copy);
  ASSERT_FALSE(n.seen.empty());
}

TEST(AstDump, IgnoresParensAndSpansOnRequest) {
  Arena a;
  Expr inner = ident(a, "x", 2);
  Expr paren = make_box<ParenExpr>(a, Span{1, 4}, inner);
  Expr bare = ident(a, "x", 1);
  EXPECT_EQ(dump_tree(paren), dump_tree(bare));
  EXPECT_NE(dump_tree(paren, {.parens = true}), dump_tree(bare, {.parens = true}));
  EXPECT_NE(dump_tree(inner, {.spans = true}), dump_tree(bare, {.spans = true}));
  EXPECT_EQ(span_of(paren), (Span{1, 4}));
}

TEST(SourceRegistry, LinesAndColumns) {
  SourceRegistry reg;
  std::string text = "ab\n\xC3\xA9\xF0\x9F\x98\x80x\n";
  text += std::string(300, 'a') + "\xE2\x82\xAC" + std::string(300, 'b');
  const SourceFile& f = reg.add_file("m.js", text);
  EXPECT_EQ(f.start_pos(), 1u);
  auto lc = reg.locate(1 + 9);  // the x after é and the emoji
  ASSERT_TRUE(lc);
  EXPECT_EQ(lc->line, 2u);
  EXPECT_EQ(lc->column, 2u);
  EXPECT_EQ(lc->utf16_column, 3u);
  LineCol far = f.locate(BytePos(1 + 11 + 300 + 3 + 200));
  EXPECT_EQ(far.line, 3u);
  EXPECT_EQ(far.column, 501u);
  EXPECT_EQ(far.utf16_column, 501u);
  EXPECT_FALSE(reg.locate(0));
  EXPECT_FALSE(reg.locate(first_reserved_pos));
}

// Every position of texts mixing long ASCII runs, line feeds at and around the 128-byte
// boundaries the line table works in, and multi-byte characters, against a count from the start.
TEST(SourceRegistry, LocateMatchesCountingFromTheStart) {
  const std::vector<std::string> pieces = {std::string(127, 'a'),
                                           std::string(128, 'b'),
                                           "\n",
                                           "\n\n",
                                           "x\n",
                                           "\xC3\xA9",
                                           "\xE2\x82\xAC",
                                           "\xF0\x9F\x98\x80",
                                           "\r\n",
                                           std::string(5, 'c')};
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 40; ++round) {
    std::string text;
    const int count = static_cast<int>(next() % 24);
    for (int i = 0; i < count; ++i) text += pieces[next() % pieces.size()];
    SourceRegistry reg;
    const SourceFile& f = reg.add_file("t.js", text);
    std::uint32_t line = 1, chars = 0, utf16 = 0;
    for (std::size_t off = 0; off <= text.size(); ++off) {
      const LineCol at = f.locate(BytePos(1 + off));
      ASSERT_EQ(at.line, line) << round << " at " << off;
      ASSERT_EQ(at.column, chars) << round << " at " << off;
      ASSERT_EQ(at.utf16_column, utf16) << round << " at " << off;
      if (off == text.size()) break;
      const auto c = static_cast<unsigned char>(text[off]);
      if (c == '\n') {
        ++line;
        chars = utf16 = 0;
      } else if ((c & 0xC0) != 0x80) {
        ++chars;
        utf16 += c >= 0xF0 ? 2 : 1;
      }
    }
    EXPECT_EQ(f.line_count(), line);
  }
}

TEST(Comments, StoreByPosition) {
  Comments c;
  c.add_leading(first_reserved_pos + 3, Comment{CommentKind::Block, {}, "#__PURE__"});
  ASSERT_FALSE(c.leading(first_reserved_pos + 3).empty());
  EXPECT_EQ(c.take_leading(first_reserved_pos + 3).size(), 1u);
  EXPECT_TRUE(c.empty());
}

// Comments filed out of position order (as a transform files them after the parse) read back in
// position order, those at one position in the order they were filed; the store keeps its own
// copy of every text, through a move of the store.
TEST(Comments, LateCommentsReadInOrder) {
  struct Add {
    BytePos pos;
    const char* text;
  } adds[] = {{10, "a"}, {30, "b"}, {20, "c"}, {10, "d"}, {40, "e"}, {5, "f"}, {30, "g"}};
  Comments c;
  for (const Add& a : adds) {
    std::string text = a.text;  // dies before the store is read
    c.add_leading(a.pos, Comment{CommentKind::Block, {}, text});
  }
  c.add_trailing(7, Comment{CommentKind::Line, {}, "t"});
  Comments moved = std::move(c);
  std::string seen;
  for (const auto& [pos, list] : moved.all_leading()) {
    seen += std::to_string(pos) + ":";
    for (const Comment& cm : list) seen += cm.text;
    seen += " ";
  }
  EXPECT_EQ(seen, "5:f 10:ad 20:c 30:bg 40:e ");
  EXPECT_EQ(moved.leading(30).size(), 2u);
  EXPECT_TRUE(moved.leading(31).empty());
  EXPECT_TRUE(moved.has_trailing(7));
  EXPECT_FALSE(moved.has_leading(7));
  EXPECT_EQ(moved.take_leading(10).size(), 2u);
  EXPECT_EQ(moved.all_leading().size(), 5u);
  EXPECT_EQ(moved.leading(20)[0].text, "c");
}

}  // namespace
}  // namespace ecma
