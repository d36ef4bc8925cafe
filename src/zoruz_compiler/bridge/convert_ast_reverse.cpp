/*
 * Rebuilds a bundler module from the compiler's Babel-shaped program. `convert_program` makes one
 * `Reverse` and walks the tree from the module items down through statements, patterns,
 * expressions and JSX; the hand-written methods and the generated `gen` conversions call each
 * other through that one object. New nodes and texts go into the output's arena, and computing a
 * node's span also files its comments in the output's store. What the compiler tree holds only in
 * reduced form is cloned from the source node table, looked up by exact span. A node with no
 * bundler form records an error and leaves a placeholder, so the walk runs to its end and the
 * error is checked once, before the tree is handed out.
 */
#include "zoruz_compiler/bridge/convert_ast_reverse.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>

#include "ecma/ast/expr_index.h"
#include "ecma/transforms/fixer.h"
#include "support/overloaded.h"
#include "support/stack.h"
#include "zoruz_compiler/bridge/convert_reverse.gen.h"
#include "zoruz_compiler/bridge/literals.h"
#include "zoruz_compiler/bridge/operators.h"
#include "zoruz_compiler/bridge/positions.h"

namespace zoruz_compiler_bridge::convert_ast_reverse {
namespace {

namespace zc = zoruz_compiler_ast;
using convert_ast::SourceNodeTable;
// The conversions that copy a node field by field, generated from the two schemas and
// conversions.def; they call the hand-written ones below for what they do not pair.
namespace gen = generated::reverse;

// Calls `f` with the node a compiler-AST union holds, boxed alternatives unboxed. Every kind
// needs an overload, so a new kind fails to compile here.
template <class U, class F>
decltype(auto) dispatch(const U& u, F&& f) {
  return zc::visit_node(std::forward<F>(f), u);
}

// A JSON number that is a non-negative integer below 2^32.
std::optional<std::uint32_t> json_position(const boost::json::value* v) {
  // A null pointer counts as no number, so callers pass the result of `if_contains` straight in.
  if (!v) return std::nullopt;
  // Boost.JSON keeps signed and unsigned integers as different kinds, and its parser stores a
  // small positive number as signed. Both kinds have to be tried: testing the unsigned one alone
  // would miss an ordinary offset such as 42.
  if (v->is_uint64() && v->get_uint64() <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(v->get_uint64());
  if (v->is_int64() && v->get_int64() >= 0 && v->get_int64() <= 0xFFFFFFFF)
    return static_cast<std::uint32_t>(v->get_int64());
  // Doubles, strings and negative or too large integers end here. Callers then treat the JSON node
  // as one without a position.
  return std::nullopt;
}

// A set of expression kinds as one bit per alternative of the bundler's expression union: a kind
// test is a shift and a mask, not one index comparison per kind.
template <class... N>
constexpr std::uint64_t expr_kinds = ((std::uint64_t{1} << ecma::expr_index_v<N>) | ...);
// A kind's index is used as a shift count on a 64-bit value, and shifting by 64 or more is
// undefined. If the union grows past 64 alternatives the build stops here.
static_assert(std::variant_size_v<ecma::Expr::Base> <= 64);
bool expr_kind_in(const ecma::Expr& e, std::uint64_t kinds) { return (kinds >> e.index()) & 1; }

// Computed at compile time and used twice: by `loose_operand` as it stands, and by
// `object_position` as the base of a larger set. A kind added here is parenthesised in both
// places.
constexpr std::uint64_t loose_kinds = expr_kinds<ecma::ArrowExpr, ecma::YieldExpr, ecma::TsAsExpr,
                                                 ecma::TsSatisfiesExpr, ecma::TsTypeAssertion, ecma::TsConstAssertion>;

// Converts one module. It holds references to the output's arena, comment store and position
// origins and to the input, so all of them must outlive it. The conversion methods are public
// because the generated conversions receive `*this` and call back into them.
class Reverse {
 public:
  // `ast.origins` is dereferenced here, so the caller must have created it before constructing
  // this object.
  Reverse(ecma::Ast& ast, ecma::Comments& comments, const ReverseInput& input)
      : a_(ast.arena), origins_(*ast.origins), comments_(comments), input_(input) {}

  // Set by the first failure and read once by `convert_program` after the walk. While it is set,
  // the tree may hold placeholders.
  std::optional<std::string> error;

  // Later messages are dropped, so the one reported is the first met in walk order. Nothing is
  // thrown: each caller goes on with a placeholder node, which spares the methods above it any
  // error check.
  void fail(std::string message) {
    if (!error) error = std::move(message);
  }

  // ---- shared pieces

  // `from_loc`: without offsets, the span comes from the location. Only JSX elements and
  // fragments ask for it (the development runtime's source argument reads their position):
  // elsewhere the nodes the compiler built share their location with the value they compute,
  // and comments kept by position would move onto them. Those get a synthesized start that
  // stands for their location's start instead: no comment is filed there, and the source map
  // still maps their tokens.
  //
  // Most nodes carry no comments: their span is made inline, the comments' filing out of line.
  [[gnu::always_inline]] ecma::Span span_of(const zc::BaseNode& base, bool from_loc = false) {
    // Offsets win over the location, and they are already bundler positions, so no shift is
    // applied. The two ends are put in order: a start of 9 with an end of 4 gives {4, 9}. The call
    // has a side effect, filing the node's comments, so it should run once per node; a second call
    // would file them twice. Some callers want just that effect and ignore the result.
    ecma::Span span{};
    if (base.start && base.end)
      span = {std::min(*base.start, *base.end), std::max(*base.start, *base.end)};
    else if (from_loc && base.loc)
      span = span_of_loc(*base.loc);
    if (const zc::BaseNodeRare* rare = base.rare.get()) [[unlikely]]
      add_comments(*rare, span);
    // Only `lo` is replaced; `hi` keeps the value it had. A span that came from offsets is left
    // alone.
    if (span.is_dummy() && base.loc) span.lo = stand_in_of(base.loc->start);
    return span;
  }

  // Files the node's comments at its span.
  [[gnu::noinline]] void add_comments(const zc::BaseNodeRare& rare, ecma::Span span) {
    // Called only for a list that is there.
    auto add = [&](const zc::Opt<std::vector<zc::Comment>>& list, bool leading) {
      // The list is dereferenced unchecked; the three calls below test it first.
      for (const zc::Comment& c : *list) {
        ecma::Comment comment;
        // The kind is read from the order of the comment variant's alternatives, block first.
        // Reordering them would swap the two kinds without a compile error.
        comment.kind = c.index() == 0 ? ecma::CommentKind::Block : ecma::CommentKind::Line;
        // The store copies the text when the comment is added.
        const std::string& text = std::visit([](const zc::CommentData& d) -> const std::string& { return d.value; }, c);
        comment.text = text;
        if (leading)
          comments_.add_leading(span.lo, std::move(comment));
        else
          comments_.add_trailing(span.hi, std::move(comment));
      }
    };
    // Leading comments go to the span's start and trailing ones to its end. Inner comments have no
    // place of their own in the store, so they are filed as leading, after the real leading ones:
    // for a block at {10, 30} both lists land at 10 and the trailing list at 30.
    if (rare.leading_comments) add(rare.leading_comments, true);
    if (rare.trailing_comments) add(rare.trailing_comments, false);
    if (rare.inner_comments) add(rare.inner_comments, true);
  }

  // The stand-in position of a location's start (the dummy position when the source has none).
  // Many built nodes share a location (those of one value), so the answers are kept in a small
  // table by line and column: the lookup and the origins' map cost once per place, not per node.
  // A place met before is answered inline; the first meeting goes out of line.
  ecma::BytePos stand_in_of(const zc::Position& p) {
    // The table does not exist until the first lookup, so a module whose nodes all have offsets
    // does not pay for it.
    if (stand_ins_) [[likely]] {
      // Each place has exactly one slot. Both line and column are compared because different
      // places can share a slot; on a mismatch the slow path overwrites the older place, which is
      // looked up again if it returns.
      const StandIn& slot = stand_ins_[stand_in_slot(p)];
      if (slot.line == p.line && slot.column == p.column) return slot.pos;
    }
    return new_stand_in(p);
  }
  static std::size_t stand_in_slot(const zc::Position& p) {
    return (p.line * 0x9E3779B1u ^ p.column * 0x85EBCA77u) >> (32 - stand_in_bits);
  }
  // The caller found the place's slot holding another place, or found no table: the slot is not
  // read again (a fresh table's zeroed slot answers line 0, column 0 as the lookup below does).
  [[gnu::noinline]] ecma::BytePos new_stand_in(const zc::Position& p) {
    // The array is allocated uninitialised and then cleared in one call. The clearing is required:
    // the lookup compares a slot's line and column before anything was written to it.
    if (!stand_ins_) {
      stand_ins_ = std::make_unique_for_overwrite<StandIn[]>(std::size_t{1} << stand_in_bits);
      std::memset(stand_ins_.get(), 0, sizeof(StandIn) << stand_in_bits);
    }
    // The place is first turned into a real source position, and the origins then give the
    // position that stands for it. A place outside the source gets the dummy position and adds
    // nothing to the origins.
    const auto at = position_of_loc(p);
    const ecma::BytePos pos = at ? origins_.stand_in(*at) : ecma::dummy_pos;
    // The dummy answer is stored too, so a place the source does not have is not searched for
    // again while it keeps its slot.
    stand_ins_[stand_in_slot(p)] = StandIn{p.line, p.column, pos};
    return pos;
  }

  // The bundler position of a line and UTF-16 column, when the source has it.
  std::optional<std::uint32_t> position_of_loc(const zc::Position& p) {
    if (input_.source.empty()) return std::nullopt;
    // Line starts and UTF-16 indexes are counted as the forward conversion counts them,
    // once per module.
    if (!positions_) {
      // The caller may pass the counts the forward conversion already made. Otherwise they are
      // made here on the first lookup, so a module that needs no location skips the scan of its
      // source.
      if (input_.positions != nullptr) {
        positions_ = input_.positions;
      } else {
        // `positions_` will point into this object's own optional, so a `Reverse` must not be
        // copied or moved once this has run.
        own_positions_ = convert_ast::make_convert_context(input_.source, false);
        positions_ = &*own_positions_;
      }
    }
    // Line starts are byte offsets counted from 0. `units` gives the UTF-16 index for a byte
    // offset and is searched directly only for a line that holds multi-byte characters.
    const auto& lines = positions_->line_starts;
    const auto& units = positions_->utf16_offsets;
    if (p.line == 0 || p.line > lines.size()) return std::nullopt;
    const std::uint32_t first = lines[p.line - 1];
    // A line runs to the start of the next one, its line break included; the last line runs to the
    // end of the source.
    const std::uint32_t last = p.line < lines.size() ? lines[p.line] : static_cast<std::uint32_t>(input_.source.size());
    const std::uint32_t first_unit = positions_->utf16_at(first);
    const std::uint32_t last_unit = positions_->utf16_at(last);
    // The sum is made in 64 bits, so a huge column cannot wrap around to a small index and pass
    // the test below.
    const std::uint64_t target = std::uint64_t{first_unit} + p.column;
    // Equality is allowed because an end position is exclusive: a node that ends where its line
    // does has a column equal to the line's length.
    if (target > last_unit) return std::nullopt;
    std::uint64_t position;
    // In UTF-8 a character outside ASCII takes more bytes than UTF-16 units, so equal counts mean
    // that the whole line is ASCII and no search is needed. Bundler positions count from 1: in a
    // line that starts at byte 20, column 4 is byte 24 and position 25.
    if (last_unit - first_unit == last - first) {
      // A line of one-byte characters: the UTF-16 column is the byte column.
      position = std::uint64_t{first} + p.column + 1;
    } else {
      // The first byte of the character at that UTF-16 index.
      const auto it =
          std::lower_bound(units.begin() + first, units.begin() + last + 1, static_cast<std::uint32_t>(target));
      // The index found is a byte offset from 0, hence the added 1. The searched range includes
      // `last`, and the target is not above the index there, so the search finds an entry even for
      // a column at the very end of the line.
      position = static_cast<std::uint64_t>(it - units.begin()) + 1;
    }
    // Rejects a result that does not fit 32 bits, or that is one of the values the bundler does
    // not count as a source position.
    if (position > 0xFFFFFFFFu || !ecma::is_real_pos(static_cast<std::uint32_t>(position))) return std::nullopt;
    return static_cast<std::uint32_t>(position);
  }
  ecma::Span span_of_loc(const zc::SourceLocation& loc) {
    const auto lo = position_of_loc(loc.start);
    const auto hi = lo ? position_of_loc(loc.end) : std::nullopt;
    if (!lo || !hi) return {};
    return {std::min(*lo, *hi), std::max(*lo, *hi)};
  }

  // Whether the source text before `span` (spaces aside) ends in a colon.
  bool follows_colon(ecma::Span span) const {
    // `lo` counts from 1, so `lo - 1` is the byte offset where the span begins. Both tests come
    // before the loop because a span need not belong to this source text.
    if (!ecma::is_real_pos(span.lo) || span.lo - 1 > input_.source.size()) return false;
    // Looks at the byte before index `i` and walks left over blanks. For `(x: T)` the type has
    // position 5, so `i` starts at 4: byte 3 is a space and is skipped, byte 2 is the colon. A
    // comment between colon and type ends the walk with false.
    for (std::size_t i = span.lo - 1; i > 0; --i) {
      const char c = input_.source[i - 1];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      return c == ':';
    }
    return false;
  }

  template <class T>
  const T* stored(const zc::BaseNode& base) const {
    // A node the compiler built itself has no offsets and so no table entry.
    if (!base.start || !base.end) return nullptr;
    return stored<T>(*base.start, *base.end);
  }
  template <class T>
  const T* stored(std::uint32_t start, std::uint32_t end) const {
    // The table is null when source nodes were not kept. Position 0 and empty or reversed ranges
    // are refused before the lookup. The lookup matches the exact span and the node type `T`, so a
    // node whose offsets were changed finds nothing. The result still belongs to the table:
    // callers clone it into the output arena.
    const SourceNodeTable* table = input_.source_nodes;
    if (!table || table->size() == 0 || start == 0 || start >= end) return nullptr;
    return table->find<T>({start, end});
  }

  ecma::Arena& arena() { return a_; }

  // The text is copied into the arena, so the atom stays valid after the compiler tree, or a
  // temporary string made by a caller, is gone.
  ecma::Atom atom(std::string_view text) { return ecma::Atom(a_.copy(text)); }

  template <class T, class... A>
  ecma::ArenaBox<T> make(A&&... args) {
    // Nodes live as long as the output's arena, not as long as this object, which is why boxes can
    // be returned freely.
    return ecma::ArenaBox<T>(a_.make<T>(std::forward<A>(args)...));
  }

  ecma::Ident ident(ecma::Span span, std::string_view name) {
    ecma::Ident id;
    id.span = span;
    id.sym = atom(name);
    return id;
  }
  // Files the identifier's comments through `span_of`; calling `ident` directly with a span does
  // not.
  ecma::Ident convert_identifier(const zc::Identifier& id) { return ident(span_of(id.base), id.name); }
  ecma::IdentName ident_name(ecma::Span span, std::string_view name) {
    ecma::IdentName id;
    id.span = span;
    id.sym = atom(name);
    return id;
  }

  // `with_raw` also sets the written form, derived from the value and not from the source text,
  // when `string_literal_raw` gives one. String expressions and import attributes ask for it;
  // module sources, specifier names and property keys do not.
  ecma::ArenaBox<ecma::Str> str(const zc::StringLiteral& s, bool with_raw) {
    auto out = make<ecma::Str>();
    out->span = span_of(s.base);
    out->value = atom(s.value);
    if (with_raw)
      if (auto raw = string_literal_raw(s.value)) out->raw = atom(*raw);
    return out;
  }

  // ---- program

  ecma::Vec<ecma::ModuleItem> program_body(const zc::Program& program) {
    ecma::Vec<ecma::ModuleItem> body;
    body.reserve(a_, program.directives.size() + program.body.size());
    // The compiler tree keeps directives apart from the body. They have to be pushed first,
    // because a string statement counts as a directive only at the head of a body.
    for (const zc::Directive& d : program.directives) body.push(a_, ecma::ModuleItem(directive(d)));
    for (const zc::Statement& s : program.body) {
      // Known statements go through `module_item` and not through `known_statement`, which would
      // turn imports and exports into empty statements. An unknown one goes to
      // `convert_statement`, which records the error.
      const auto* known = std::get_if<zc::KnownStatement>(&s);
      if (!known) {
        body.push(a_, ecma::ModuleItem(convert_statement(s)));
        continue;
      }
      if (auto item = module_item(*known)) body.push(a_, std::move(*item));
    }
    return body;
  }

  // A directive has no node of its own in the bundler tree: it becomes an expression statement
  // holding a string, and its position in the body makes it a directive again. `program_body` and
  // `block` both rely on this.
  ecma::Stmt directive(const zc::Directive& d) {
    auto s = make<ecma::ExprStmt>();
    s->span = span_of(d.base);
    auto lit = make<ecma::Str>();
    lit->span = span_of(d.value.base);
    lit->value = atom(d.value.value);
    s->expr = ecma::Expr(lit);
    return ecma::Stmt(s);
  }

  // Tries the import and export kinds first, then an empty statement that marks a kept item, and
  // treats the rest as ordinary statements. This runs for the program's direct children, so kept
  // items come back at module level only.
  std::optional<ecma::ModuleItem> module_item(const zc::KnownStatement& s) {
    if (const auto* import = zc::node_if<zc::ImportDeclaration>(&s)) return ecma::ModuleItem(import_decl(*import));
    if (const auto* named = zc::node_if<zc::ExportNamedDeclaration>(&s)) return export_named(*named);
    if (const auto* def = std::get_if<zc::ExportDefaultDeclaration>(&s)) return export_default(*def);
    if (const auto* all = zc::node_if<zc::ExportAllDeclaration>(&s)) {
      auto out = make<ecma::ExportAll>();
      out->span = span_of(all->base);
      out->src = str(all->source, false);
      out->type_only = all->export_kind == zc::ExportKind::Type;
      out->with = attributes(all->attributes);
      return ecma::ModuleItem(ecma::ModuleDecl(out));
    }
    // An item the forward conversion kept whole comes back at its empty statement.
    if (const auto* empty = std::get_if<zc::EmptyStatement>(&s))
      if (const auto* kept = stored<ecma::ModuleItem>(empty->base)) {
        // Called for its side effect: comments attached to the empty statement are filed, while
        // the clone brings its own span.
        span_of(empty->base);
        // The table's node is cloned and not moved, so the table stays whole for another
        // conversion.
        return ecma::clone(a_, *kept);
      }
    return ecma::ModuleItem(known_statement(s));
  }

  // Import attributes come back: `with { type: "json" }` can decide how a module loads.
  std::optional<ecma::ArenaBox<ecma::ObjectLit>> attributes(
      const std::optional<std::vector<zc::ImportAttribute>>& list) {
    // An empty list gives the same result as no list, so `with {}` comes back without the clause.
    if (!list || list->empty()) return std::nullopt;
    auto with = make<ecma::ObjectLit>();
    for (const zc::ImportAttribute& attribute : *list) {
      auto kv = make<ecma::KeyValueProp>();
      if (const auto* quoted = std::get_if<zc::StringLiteral>(&attribute.key)) {
        kv->key = ecma::PropName(str(*quoted, true));
      } else {
        const zc::Identifier& name = std::get<zc::Identifier>(attribute.key);
        const std::string& key = name.name;
        // An identifier key that is not a plain name (`a-b`) is written as a string.
        const bool plain =
            !key.empty() && !(key[0] >= '0' && key[0] <= '9') && std::all_of(key.begin(), key.end(), [](char c) {
              return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
            });
        // The test accepts ASCII names only. `type` stays a name, while `a-b`, `1a`, `é` and the
        // empty key are written as strings; a string names the same attribute, so quoting too much
        // does no harm.
        if (plain) {
          kv->key = ecma::PropName(make<ecma::IdentName>(ident_name(span_of(name.base), key)));
        } else {
          // A temporary literal with the identifier's base lets `str` give the string the same
          // span and comments the name would have had.
          zc::StringLiteral text;
          text.base = name.base;
          text.value = key;
          kv->key = ecma::PropName(str(text, true));
        }
      }
      kv->value = ecma::Expr(str(attribute.value, true));
      with->props.push(a_, ecma::PropOrSpread(ecma::Prop(kv)));
    }
    return with;
  }

  ecma::ModuleDecl import_decl(const zc::ImportDeclaration& n) {
    auto out = make<ecma::ImportDecl>();
    out->span = span_of(n.base);
    // Specifiers keep their order. Named ones are converted here because the imported name may be
    // left out; default and namespace ones are copied field by field.
    for (const zc::ImportSpecifier& specifier : n.specifiers) {
      std::visit(support::Overloaded{
                     [&](const zc::ImportSpecifierData& s) {
                       auto spec = make<ecma::ImportNamedSpecifier>();
                       spec->span = span_of(s.base);
                       spec->local = convert_identifier(s.local);
                       // The imported name is stored only where it differs from the local one.
                       // `import { a }` leaves it unset; `import { a as b }` stores `a` with `b`
                       // as the local name. A string name, as in `import { "a-b" as c }`, is
                       // stored in any case, since it cannot be a local name.
                       if (const auto* name = std::get_if<zc::Identifier>(&s.imported)) {
                         if (name->name != s.local.name)
                           spec->imported = ecma::ModuleExportName(make<ecma::Ident>(convert_identifier(*name)));
                       } else {
                         spec->imported = ecma::ModuleExportName(str(std::get<zc::StringLiteral>(s.imported), false));
                       }
                       // These flags belong to the single specifier, as in `import { type A }`.
                       // The flags of the whole declaration are set after the loop.
                       spec->is_type_only = s.import_kind == zc::ImportKind::Type;
                       spec->is_typeof = s.import_kind == zc::ImportKind::TypeOf;
                       out->specifiers.push(a_, ecma::ImportSpecifier(spec));
                     },
                     [&](const auto& s) { out->specifiers.push(a_, ecma::ImportSpecifier(gen::boxed(*this, s))); },
                 },
                 static_cast<const zc::ImportSpecifier::variant&>(specifier));
    }
    out->src = str(n.source, false);
    out->type_only = n.import_kind == zc::ImportKind::Type;
    out->is_typeof = n.import_kind == zc::ImportKind::TypeOf;
    out->with = attributes(n.attributes);
    return ecma::ModuleDecl(out);
  }

  ecma::ModuleExportName export_name(const zc::ModuleExportName& name) {
    if (const auto* id = std::get_if<zc::Identifier>(&name))
      return ecma::ModuleExportName(make<ecma::Ident>(convert_identifier(*id)));
    return ecma::ModuleExportName(str(std::get<zc::StringLiteral>(name), false));
  }

  std::optional<ecma::ModuleItem> export_named(const zc::ExportNamedDeclaration& n) {
    if (n.declaration) {
      // Taken before the declaration is converted, so the export's own comments are filed ahead of
      // those inside it, and are filed even if the declaration turns out to be only a type.
      const ecma::Span span = span_of(n.base);
      std::optional<ecma::Decl> decl = export_declaration(**n.declaration);
      // A declaration that is only a type leaves an empty statement without a span in its place.
      if (!decl) return ecma::ModuleItem(empty_stmt({}));
      auto out = make<ecma::ExportDecl>();
      out->span = span;
      out->decl = std::move(*decl);
      return ecma::ModuleItem(ecma::ModuleDecl(out));
    }
    // No declaration: this is the form with a list, `export { a }`, with or without a source
    // module.
    auto out = make<ecma::NamedExport>();
    out->span = span_of(n.base);
    for (const zc::ExportSpecifier& specifier : n.specifiers) {
      std::visit(support::Overloaded{
                     [&](const zc::ExportSpecifierData& s) {
                       auto spec = make<ecma::ExportNamedSpecifier>();
                       spec->span = span_of(s.base);
                       spec->orig = export_name(s.local);
                       const auto* local = std::get_if<zc::Identifier>(&s.local);
                       const auto* exported = std::get_if<zc::Identifier>(&s.exported);
                       // The exported name is left unset when both sides are identifiers with the
                       // same name, as in `export { a }`. With `export { a as b }`, or a string on
                       // either side, it is stored.
                       if (!(local && exported && local->name == exported->name))
                         spec->exported = export_name(s.exported);
                       spec->is_type_only = s.export_kind == zc::ExportKind::Type;
                       out->specifiers.push(a_, ecma::ExportSpecifier(spec));
                     },
                     [&](const zc::ExportDefaultSpecifierData& s) {
                       // `export v from "m"` has no bundler form: the default export named v.
                       auto spec = make<ecma::ExportNamedSpecifier>();
                       // The result reads `export { default as v } from "m"`. The name `default`
                       // gets an empty span because that word does not stand in the source.
                       spec->span = span_of(s.base);
                       spec->orig = ecma::ModuleExportName(make<ecma::Ident>(ident({}, "default")));
                       spec->exported = ecma::ModuleExportName(make<ecma::Ident>(convert_identifier(s.exported)));
                       out->specifiers.push(a_, ecma::ExportSpecifier(spec));
                     },
                     [&](const zc::ExportNamespaceSpecifierData& s) {
                       out->specifiers.push(a_, ecma::ExportSpecifier(gen::boxed(*this, s)));
                     },
                 },
                 static_cast<const zc::ExportSpecifier::variant&>(specifier));
    }
    // Without a source the names refer to the module's own bindings. Attributes are read only
    // together with a source, as the syntax allows them only after `from`.
    if (n.source) out->src = str(*n.source, false);
    out->type_only = n.export_kind == zc::ExportKind::Type;
    if (n.source) out->with = attributes(n.attributes);
    return ecma::ModuleItem(ecma::ModuleDecl(out));
  }

  // An exported one: only an entry of its own kind. Defined before the generic lambda that calls it,
  // which clang otherwise leaves without an instantiation.
  template <class T>
  std::optional<ecma::Decl> restore_own_kind(const T& d) {
    using Stored = std::conditional_t<
        std::is_same_v<T, zc::TSTypeAliasDeclaration>, ecma::TsTypeAliasDecl,
        std::conditional_t<std::is_same_v<T, zc::TSInterfaceDeclaration>, ecma::TsInterfaceDecl,
                           std::conditional_t<std::is_same_v<T, zc::TSEnumDeclaration>, ecma::TsEnumDecl,
                                              std::conditional_t<std::is_same_v<T, zc::TSModuleDeclaration>,
                                                                 ecma::TsModuleDecl, void>>>>;
    // Any kind outside the four TypeScript ones maps to `void` and is dropped. `if constexpr` is
    // needed here: with a plain `if`, the lookup below would be compiled for `void`.
    if constexpr (std::is_void_v<Stored>) {
      return std::nullopt;
    } else {
      // The stored type must match the declaration's kind, unlike in `restore_ts_declaration`,
      // which tries all four.
      if (const auto* kept = stored<Stored>(d.base)) return ecma::Decl(make<Stored>(ecma::clone(a_, *kept)));
      return std::nullopt;
    }
  }

  // None for a declaration that is only a type (an overload signature): it comes back as nothing.
  std::optional<ecma::Decl> export_declaration(const zc::Declaration& decl) {
    // Functions, classes and variables are rebuilt, since they are values; the generic last case
    // handles what is left. An overload signature has no body and yields none.
    return dispatch(
        decl,
        support::Overloaded{
            [&](const zc::FunctionDeclaration& d) -> std::optional<ecma::Decl> { return ecma::Decl(function_decl(d)); },
            [&](const zc::ClassDeclaration& d) -> std::optional<ecma::Decl> { return ecma::Decl(class_decl(d)); },
            [&](const zc::VariableDeclaration& d) -> std::optional<ecma::Decl> { return variable_declaration(d); },
            [&](const zc::TSDeclareFunction&) -> std::optional<ecma::Decl> { return std::nullopt; },
            [&](const zc::EnumDeclaration&) -> std::optional<ecma::Decl> {
              // A Flow enum is a value the bundler AST has no node for.
              fail("the compiler returned an exported Flow enum: the bundler AST cannot be rebuilt");
              return std::nullopt;
            },
            // A type the table kept comes back; any other type-only declaration (a Flow opaque
            // type, a `declare` form) comes back as nothing, as types are stripped after this.
            [&](const auto& d) -> std::optional<ecma::Decl> { return restore_own_kind(d); },
        });
  }

  ecma::ModuleItem export_default(const zc::ExportDefaultDeclaration& n) {
    // Computed once, before the kinds are told apart, so the statement's comments are filed
    // exactly once whichever case runs.
    const ecma::Span span = span_of(n.base);
    return dispatch(*n.declaration, support::Overloaded{
                                        [&](const zc::FunctionDeclaration& d) {
                                          // A default export holds a function expression inside a
                                          // `DefaultDecl`, where the name is optional.
                                          // `function_decl` cannot be used, because it makes up a
                                          // name for a nameless function.
                                          auto out = make<ecma::ExportDefaultDecl>();
                                          out->span = span;
                                          auto fn = make<ecma::FnExpr>();
                                          // A nameless default function stays nameless: a made-up name could clash.
                                          if (d.id) fn->ident = convert_identifier(*d.id);
                                          fn->function = function(d.base, d.params, d.body, d.generator, d.is_async);
                                          out->decl = ecma::DefaultDecl(fn);
                                          return ecma::ModuleItem(ecma::ModuleDecl(out));
                                        },
                                        [&](const zc::ClassDeclaration& d) {
                                          // Same shape as for functions: a class expression whose
                                          // name may be unset. Its body comes from `class_of`, and
                                          // so from the table.
                                          auto out = make<ecma::ExportDefaultDecl>();
                                          out->span = span;
                                          auto cls = make<ecma::ClassExpr>();
                                          if (d.id) cls->ident = convert_identifier(*d.id);
                                          cls->class_ = class_of(d.base, d.super_class);
                                          out->decl = ecma::DefaultDecl(cls);
                                          return ecma::ModuleItem(ecma::ModuleDecl(out));
                                        },
                                        [&](const zc::EnumDeclaration&) {
                                          auto out = make<ecma::ExportDefaultExpr>();
                                          out->span = span;
                                          out->expr = ecma::Expr(make<ecma::Null>(span));
                                          return ecma::ModuleItem(ecma::ModuleDecl(out));
                                        },
                                        [&](const zc::Expression& e) {
                                          auto out = make<ecma::ExportDefaultExpr>();
                                          out->span = span;
                                          out->expr = convert_expression(e);
                                          return ecma::ModuleItem(ecma::ModuleDecl(out));
                                        },
                                    });
  }

  // A TypeScript declaration statement: whichever declaration the table holds at its span.
  std::optional<ecma::Decl> restore_ts_declaration(const zc::BaseNode& base) {
    // The kinds are tried in turn, and the compiler node's own kind is not compared. A Flow
    // interface or type alias therefore comes back as whatever TypeScript declaration the table
    // holds at that exact span.
    if (const auto* alias = stored<ecma::TsTypeAliasDecl>(base))
      return ecma::Decl(make<ecma::TsTypeAliasDecl>(ecma::clone(a_, *alias)));
    if (const auto* iface = stored<ecma::TsInterfaceDecl>(base))
      return ecma::Decl(make<ecma::TsInterfaceDecl>(ecma::clone(a_, *iface)));
    if (const auto* en = stored<ecma::TsEnumDecl>(base))
      return ecma::Decl(make<ecma::TsEnumDecl>(ecma::clone(a_, *en)));
    if (const auto* mod = stored<ecma::TsModuleDecl>(base))
      return ecma::Decl(make<ecma::TsModuleDecl>(ecma::clone(a_, *mod)));
    return std::nullopt;
  }

  // ---- statements

  ecma::Stmt empty_stmt(ecma::Span span) { return ecma::Stmt(make<ecma::EmptyStmt>(span)); }

  // Each recursive entry continues on a fresh stack when this one runs low.
  ecma::Stmt convert_statement(const zc::Statement& s) {
    // Deeply nested source recurses once per level. The check sits in the recursive entry points,
    // so any cycle through statements, patterns, expressions or JSX elements passes one of them.
    if (support::stack_low()) return support::deep_call([&] { return convert_statement(s); });
    if (const auto* known = std::get_if<zc::KnownStatement>(&s)) return known_statement(*known);
    const auto& unknown = std::get<zc::UnknownStatement>(s);
    // The kind is read just for the message. Raw data that is not an object, or whose `type` is
    // not a string, is reported as "Unknown".
    const auto* type = unknown.raw->is_object() ? unknown.raw->get_object().if_contains("type") : nullptr;
    fail("the compiler returned an unknown statement (" +
         std::string(type && type->is_string() ? std::string_view(type->get_string()) : "Unknown") +
         "): the bundler AST cannot be rebuilt");
    // The placeholder is not handed out, because the error recorded above makes `convert_program`
    // return the message instead of the tree.
    return empty_stmt({});
  }

  ecma::Stmt known_statement(const zc::KnownStatement& s) {
    // Overload resolution picks the `stmt_of` for the kind. The `requires` lists have to stay
    // disjoint: a kind named in two of them makes the call ambiguous, and a kind in none does not
    // compile.
    return dispatch(s, [&](const auto& n) { return stmt_of(n); });
  }

  // As at the top of the program, directives come first and then the statements, so `"use strict"`
  // in a function body stays at its head.
  ecma::BlockStmt block(const zc::BlockStatement& b) {
    ecma::BlockStmt out;
    out.span = span_of(b.base);
    out.stmts.reserve(a_, b.directives.size() + b.body.size());
    for (const zc::Directive& d : b.directives) out.stmts.push(a_, directive(d));
    for (const zc::Statement& s : b.body) out.stmts.push(a_, convert_statement(s));
    return out;
  }

  ecma::Stmt stmt_of(const zc::BlockStatement& n) { return ecma::Stmt(make<ecma::BlockStmt>(block(n))); }
  // The kinds that copy field by field.
  template <class T>
  ecma::Stmt stmt_of(const T& n) requires gen::converts<T> {
    return ecma::Stmt(gen::boxed(*this, n));
  }
  // The head of a loop: a declaration, or `rest` converted (the compiler's union holds it boxed).
  template <class Head, class Rest, class U, class F>
  Head loop_head(const U& head, F&& rest) {
    // `variable_declaration` returns either a `VarDecl` or a `UsingDecl`. When the first test
    // fails the node must be the second, so that `get` is not checked. A third declaration kind
    // there would need a case here.
    if (const auto* decl = std::get_if<zc::VariableDeclaration>(&head)) {
      ecma::Decl d = variable_declaration(*decl);
      if (auto* var = d.get<ecma::VarDecl>()) return Head(ecma::ArenaBox<ecma::VarDecl>(var));
      return Head(ecma::ArenaBox<ecma::UsingDecl>(d.get<ecma::UsingDecl>()));
    }
    return Head(rest(*std::get<zc::NodeBox<Rest>>(head)));
  }
  ecma::VarDeclOrExpr for_init(const zc::ForInit& init) {
    // The first part of a `for` holds an expression when it is not a declaration.
    return loop_head<ecma::VarDeclOrExpr, zc::Expression>(init, [&](const auto& e) { return convert_expression(e); });
  }
  ecma::ForHead for_head(const zc::ForInOfLeft& left) {
    // The left side of `for…in` and `for…of` is an assignment target and not a value, hence the
    // pattern conversion.
    return loop_head<ecma::ForHead, zc::PatternLike>(left, [&](const auto& p) { return convert_pattern(p); });
  }
  std::optional<ecma::Ident> label(const zc::Opt<zc::Identifier>& l) {
    if (!l) return std::nullopt;
    // Files the label's comments. The identifier itself is then made with an empty span, so a
    // label has no source position.
    span_of(l->base);
    return ident({}, l->name);
  }
  ecma::Stmt stmt_of(const zc::BreakStatement& n) {
    auto out = make<ecma::BreakStmt>();
    out->span = span_of(n.base);
    out->label = label(n.label);
    return ecma::Stmt(out);
  }
  ecma::Stmt stmt_of(const zc::ContinueStatement& n) {
    auto out = make<ecma::ContinueStmt>();
    out->span = span_of(n.base);
    out->label = label(n.label);
    return ecma::Stmt(out);
  }
  ecma::Stmt stmt_of(const zc::LabeledStatement& n) {
    auto out = make<ecma::LabeledStmt>();
    out->span = span_of(n.base);
    // Dereferenced unchecked: a labeled statement has to carry its label. In `break` and
    // `continue` it may be absent.
    out->label = *label(n.label);
    out->body = convert_statement(*n.body);
    return ecma::Stmt(out);
  }
  ecma::Stmt stmt_of(const zc::ExpressionStatement& n) {
    auto out = make<ecma::ExprStmt>();
    out->span = span_of(n.base);
    // Converted before the decision on parentheses, which looks at both the compiler's node and
    // the result.
    ecma::Expr e = convert_expression(*n.expression);
    bool wrap = false;
    // `({ a } = b);` needs its parentheses, because a leading `{` would start a block. The target
    // is tested on the compiler's node, where it is plainly an object pattern.
    if (const auto* assign = std::get_if<zc::AssignmentExpression>(&*n.expression))
      wrap = std::holds_alternative<zc::ObjectPattern>(*assign->left);
    // A function called on the spot gets parentheses around the whole call, in addition to those
    // `object_position` puts around the callee.
    if (const auto* call = std::get_if<zc::CallExpression>(&*n.expression))
      wrap = std::holds_alternative<zc::NodeBox<zc::FunctionExpression>>(*call->callee);
    // A statement may not begin with `{`, `function` or `class`.
    if (e.is<ecma::ObjectLit>() || e.is<ecma::FnExpr>() || e.is<ecma::ClassExpr>()) wrap = true;
    // An expression that already came back parenthesised is not wrapped again. The new parentheses
    // take the statement's span.
    out->expr = wrap && !e.is<ecma::ParenExpr>() ? ecma::Expr(make<ecma::ParenExpr>(out->span, e)) : e;
    return ecma::Stmt(out);
  }
  // For the program's direct children, `module_item` has already looked for a kept item at this
  // span, so what arrives here is an ordinary empty statement.
  ecma::Stmt stmt_of(const zc::EmptyStatement& n) { return empty_stmt(span_of(n.base)); }
  ecma::Stmt stmt_of(const zc::VariableDeclaration& n) { return ecma::Stmt(variable_declaration(n)); }
  ecma::Stmt stmt_of(const zc::FunctionDeclaration& n) { return ecma::Stmt(ecma::Decl(function_decl(n))); }
  ecma::Stmt stmt_of(const zc::ClassDeclaration& n) { return ecma::Stmt(ecma::Decl(class_decl(n))); }
  template <class T>
  ecma::Stmt stmt_of(const T& n) requires std::is_same_v<T, zc::TSTypeAliasDeclaration> ||
      std::is_same_v<T, zc::TSInterfaceDeclaration> || std::is_same_v<T, zc::TSEnumDeclaration> || std::is_same_v<
          T, zc::TSModuleDeclaration> || std::is_same_v<T, zc::TypeAlias> || std::is_same_v<T, zc::OpaqueType> ||
      std::is_same_v<T, zc::InterfaceDeclaration> || std::is_same_v<T, zc::EnumDeclaration> {
    // The clone is the source's declaration, including what the compiler's reduced form leaves
    // out. With no table entry, the declaration becomes an empty statement without a span.
    if (auto restored = restore_ts_declaration(n.base)) return ecma::Stmt(std::move(*restored));
    return empty_stmt({});
  }
  // Module items met as statements, and declarations that are only types.
  template <class T>
  ecma::Stmt stmt_of(const T&) requires std::is_same_v<T, zc::ImportDeclaration> ||
      std::is_same_v<T, zc::ExportNamedDeclaration> || std::is_same_v<T, zc::ExportDefaultDeclaration> ||
      std::is_same_v<T, zc::ExportAllDeclaration> || std::is_same_v<T, zc::TSDeclareFunction> ||
      std::is_same_v<T, zc::DeclareVariable> || std::is_same_v<T, zc::DeclareFunction> ||
      std::is_same_v<T, zc::DeclareClass> || std::is_same_v<T, zc::DeclareModule> ||
      std::is_same_v<T, zc::DeclareModuleExports> || std::is_same_v<T, zc::DeclareExportDeclaration> ||
      std::is_same_v<T, zc::DeclareExportAllDeclaration> || std::is_same_v<T, zc::DeclareInterface> ||
      std::is_same_v<T, zc::DeclareTypeAlias> || std::is_same_v<T, zc::DeclareOpaqueType> {
    // Imports and exports reach this overload only below the top level, since `module_item` takes
    // them first for the program's direct children. The other kinds have no effect at run time.
    return empty_stmt({});
  }

  ecma::Decl variable_declaration(const zc::VariableDeclaration& n) {
    // Filed before the declarators are converted, so the declaration's comments precede theirs in
    // the store.
    const ecma::Span span = span_of(n.base);
    ecma::Vec<ecma::VarDeclarator> decls;
    decls.reserve(a_, n.declarations.size());
    for (const zc::VariableDeclarator& d : n.declarations) decls.push(a_, gen::value(*this, d));
    // `using` has a node type of its own in the bundler tree, so callers have to expect either
    // type inside the returned `Decl`.
    if (n.kind == zc::VariableDeclarationKind::Using) {
      auto out = make<ecma::UsingDecl>();
      out->span = span;
      // The compiler's kind does not tell `await using` from `using`, so the exact span is looked
      // up among those recorded by the forward conversion. Without the set, or for a declaration
      // whose offsets are not in it, the result is a plain `using`.
      out->is_await = input_.await_using_spans && input_.await_using_spans->count({span.lo, span.hi});
      out->decls = decls;
      return ecma::Decl(out);
    }
    auto out = make<ecma::VarDecl>();
    out->span = span;
    // Any kind that is not `let` or `const` becomes `var`; `using` has already returned above.
    out->kind = n.kind == zc::VariableDeclarationKind::Let     ? ecma::VarDeclKind::Let
                : n.kind == zc::VariableDeclarationKind::Const ? ecma::VarDeclKind::Const
                                                               : ecma::VarDeclKind::Var;
    out->declare = n.declare.value_or(false);
    out->decls = decls;
    return ecma::Decl(out);
  }

  // Shared by function declarations, function expressions, default exports and object methods,
  // which differ only in the node built around the result. It files the comments of `base`, so
  // callers must not call `span_of` on the same base.
  ecma::ArenaBox<ecma::Function> function(const zc::BaseNode& base, const std::vector<zc::PatternLike>& params,
                                          const zc::BlockStatement& body, bool generator, bool is_async) {
    auto fn = make<ecma::Function>();
    fn->span = span_of(base);
    fn->params = convert_params(params);
    fn->body = block(body);
    fn->is_generator = generator;
    fn->is_async = is_async;
    return fn;
  }

  ecma::Vec<ecma::Param> convert_params(const std::vector<zc::PatternLike>& params) {
    ecma::Vec<ecma::Param> out;
    out.reserve(a_, params.size());
    for (const zc::PatternLike& p : params) {
      ecma::Param param;
      // Defaults, rest parameters and type annotations all arrive as patterns, so the pattern is
      // the one field to fill.
      param.pat = convert_pattern(p);
      out.push(a_, std::move(param));
    }
    return out;
  }

  ecma::ArenaBox<ecma::FnDecl> function_decl(const zc::FunctionDeclaration& n) {
    auto out = make<ecma::FnDecl>();
    // A nameless function declaration is valid only as a default export, and `export_default`
    // handles that itself. The made-up name is there because this node needs an identifier.
    out->ident = n.id ? convert_identifier(*n.id) : ident({}, "_anonymous");
    out->declare = n.declare.value_or(false);
    out->function = function(n.base, n.params, n.body, n.generator, n.is_async);
    return out;
  }

  ecma::ArenaBox<ecma::Class> class_of(const zc::BaseNode& base,
                                       const std::optional<zc::NodeBox<zc::Expression>>& super_class) {
    // The compiler tree holds a class in reduced form, so the class is cloned whole from the table
    // when it is there: members and superclass are then the source's, and `super_class` is not
    // read.
    if (const auto* kept = stored<ecma::Class>(base)) {
      // Files the comments on the compiler's class node; the clone keeps the span it had.
      span_of(base);
      return make<ecma::Class>(ecma::clone(a_, *kept));
    }
    // Built from what the compiler tree gives, the span and the superclass, with no members. Class
    // bodies therefore depend on source nodes having been kept and on the class keeping its
    // offsets.
    auto cls = make<ecma::Class>();
    cls->span = span_of(base);
    if (super_class) cls->super_class = convert_expression(**super_class);
    return cls;
  }

  ecma::ArenaBox<ecma::ClassDecl> class_decl(const zc::ClassDeclaration& n) {
    auto out = make<ecma::ClassDecl>();
    // The made-up name plays the same part as in `function_decl`: a nameless class is valid as a
    // default export, which does not come through here.
    out->ident = n.id ? convert_identifier(*n.id) : ident({}, "_anonymous");
    out->declare = n.declare.value_or(false);
    out->class_ = class_of(n.base, n.super_class);
    return out;
  }

  // ---- patterns

  std::optional<ecma::ArenaBox<ecma::TsTypeAnn>> binding_annotation(const zc::Opt<zc::Json>& annotation) {
    // Annotations are plain JSON in the compiler tree. Anything that is not an object is treated
    // as no annotation.
    if (!annotation || !annotation->get().is_object()) return std::nullopt;
    const auto& o = annotation->get().get_object();
    const auto start = json_position(o.if_contains("start"));
    const auto end = json_position(o.if_contains("end"));
    // The source's own annotation is preferred, found by the offsets inside the JSON. The
    // rebuilding below covers annotations without a table entry and knows only a few type kinds.
    if (start && end)
      if (const auto* kept = stored<ecma::TsTypeAnn>(*start, *end))
        return make<ecma::TsTypeAnn>(ecma::clone(a_, *kept));
    const auto* type = o.if_contains("type");
    const auto* inner = o.if_contains("typeAnnotation");
    if (!type || !type->is_string() || !inner) return std::nullopt;
    // Both wrappers, TypeScript's and Flow's, hold the type in `typeAnnotation`; an object of
    // another kind is dropped.
    if (type->get_string() != "TSTypeAnnotation" && type->get_string() != "TypeAnnotation") return std::nullopt;
    ecma::Span span{};
    if (start && end) span = {std::min(*start, *end), std::max(*start, *end)};
    auto out = make<ecma::TsTypeAnn>();
    out->span = span;
    // The inner type gets the span of the whole annotation, because its own offsets are not read.
    out->type_ann = ts_type(*inner, span);
    return out;
  }

  ecma::TsType keyword(ecma::TsKeywordTypeKind kind, ecma::Span span) {
    auto k = make<ecma::TsKeywordType>();
    k->span = span;
    k->kind = kind;
    return ecma::TsType(k);
  }

  // Rebuilds a type from JSON with the kinds handled below; whatever it does not recognise becomes
  // `any`, so it returns a type for malformed input as well. The given span is put on each node it
  // makes, nested ones included.
  ecma::TsType ts_type(const boost::json::value& json, ecma::Span span) {
    const auto* o = json.is_object() ? &json.get_object() : nullptr;
    const auto* type = o ? o->if_contains("type") : nullptr;
    if (!type || !type->is_string()) return keyword(ecma::TsKeywordTypeKind::Any, span);
    const std::string_view t = type->get_string();
    using K = ecma::TsKeywordTypeKind;
    if (t == "TSNumberKeyword") return keyword(K::Number, span);
    if (t == "TSStringKeyword") return keyword(K::String, span);
    if (t == "TSBooleanKeyword") return keyword(K::Boolean, span);
    if (t == "TSVoidKeyword") return keyword(K::Void, span);
    if (t == "TSNullKeyword") return keyword(K::Null, span);
    if (t == "TSUndefinedKeyword") return keyword(K::Undefined, span);
    if (t == "TSNeverKeyword") return keyword(K::Never, span);
    if (t == "TSTypeReference") {
      // The fallback for a name that is not a simple identifier. A qualified name such as `A.B`
      // has no `name` string, so the reference is made to `unknown`. Type arguments are not
      // carried over.
      std::string_view name = "unknown";
      if (const auto* tn = o->if_contains("typeName"); tn && tn->is_object())
        if (const auto* n = tn->get_object().if_contains("name"); n && n->is_string()) name = n->get_string();
      auto ref = make<ecma::TsTypeRef>();
      ref->span = span;
      ref->type_name = ecma::TsEntityName(make<ecma::Ident>(ident(span, name)));
      return ecma::TsType(ref);
    }
    if (t == "TSArrayType") {
      auto arr = make<ecma::TsArrayType>();
      arr->span = span;
      const auto* element = o->if_contains("elementType");
      // An array without an element type becomes `any[]`.
      arr->elem_type = element ? ts_type(*element, span) : keyword(K::Any, span);
      return ecma::TsType(arr);
    }
    if (t == "TSUnionType" || t == "TSIntersectionType") {
      ecma::Vec<ecma::TsType> types;
      // Member order is kept. Unions and intersections read the same `types` list and differ only
      // in the node that receives it.
      if (const auto* list = o->if_contains("types"); list && list->is_array())
        for (const auto& member : list->get_array()) types.push(a_, ts_type(member, span));
      if (t == "TSUnionType") {
        auto u = make<ecma::TsUnionType>();
        u->span = span;
        u->types = types;
        return ecma::TsType(u);
      }
      auto i = make<ecma::TsIntersectionType>();
      i->span = span;
      i->types = types;
      return ecma::TsType(i);
    }
    if (t == "TSLiteralType") {
      const auto* lit = o->if_contains("literal");
      const auto* lo = lit && lit->is_object() ? &lit->get_object() : nullptr;
      const auto* lt = lo ? lo->if_contains("type") : nullptr;
      // A literal whose kind cannot be read becomes `any`, like an unknown type.
      if (!lt || !lt->is_string()) return keyword(K::Any, span);
      const auto* value = lo->if_contains("value");
      auto out = make<ecma::TsLitType>();
      out->span = span;
      // A value that is absent or of the wrong JSON kind falls back to 0 for a number and to false
      // for a boolean, and leaves a string's value unset. Literal kinds other than these three
      // become `any`.
      if (lt->get_string() == "NumericLiteral") {
        double v = 0;
        if (value && value->is_number()) v = value->to_number<double>();
        out->lit = ecma::TsLit(make<ecma::Num>(span, v));
      } else if (lt->get_string() == "BooleanLiteral") {
        out->lit = ecma::TsLit(make<ecma::Bool>(span, value && value->is_bool() && value->get_bool()));
      } else if (lt->get_string() == "StringLiteral") {
        auto s = make<ecma::Str>();
        s->span = span;
        if (value && value->is_string()) s->value = atom(value->get_string());
        out->lit = ecma::TsLit(s);
      } else {
        return keyword(K::Any, span);
      }
      return ecma::TsType(out);
    }
    return keyword(K::Any, span);
  }

  ecma::Pat convert_pattern(const zc::PatternLike& p) {
    // Patterns nest without passing through statements or expressions, as in `[[[a]]]`, so they
    // need their own stack check.
    if (support::stack_low()) return support::deep_call([&] { return convert_pattern(p); });
    // Patterns cover bindings and assignment targets alike. A member expression such as `a.b` in
    // `[a.b] = c` is kept as an expression inside the pattern. The last case takes the type
    // wrappers around a target and keeps only the expression within.
    return dispatch(p, support::Overloaded{
                           [&](const zc::Identifier& n) {
                             auto b = make<ecma::BindingIdent>();
                             b->id = convert_identifier(n);
                             // The bundler keeps the `?` of an optional parameter on the
                             // identifier, inside the binding.
                             b->id.optional = n.rare->optional.value_or(false);
                             b->type_ann = binding_annotation(n.rare->type_annotation);
                             return ecma::Pat(b);
                           },
                           [&](const zc::ObjectPattern& n) { return ecma::Pat(gen::boxed(*this, n)); },
                           [&](const zc::ArrayPattern& n) { return ecma::Pat(gen::boxed(*this, n)); },
                           [&](const zc::AssignmentPattern& n) { return ecma::Pat(gen::boxed(*this, n)); },
                           [&](const zc::RestElement& n) {
                             auto out = make<ecma::RestPat>();
                             out->span = span_of(n.base);
                             // The compiler tree does not tell where the three dots stand, so the
                             // dots get the span of the whole rest element.
                             out->dot3_token = out->span;
                             out->arg = convert_pattern(*n.argument);
                             out->type_ann = binding_annotation(n.type_annotation);
                             return ecma::Pat(out);
                           },
                           [&](const zc::MemberExpression& n) { return ecma::Pat(ecma::Expr(member_expression(n))); },
                           [&](const auto& wrapper) { return ecma::Pat(convert_expression(*wrapper.expression)); },
                       });
  }

  ecma::ObjectPatProp object_pattern_property(const zc::ObjectPatternProperty& prop) {
    if (const auto* rest = std::get_if<zc::RestElement>(&prop)) {
      auto r = make<ecma::RestPat>();
      r->span = span_of(rest->base);
      r->dot3_token = r->span;
      // A rest inside an object pattern takes no type annotation, so none is looked for here,
      // unlike in `convert_pattern`.
      r->arg = convert_pattern(*rest->argument);
      return ecma::ObjectPatProp(r);
    }
    const auto& p = std::get<zc::ObjectPatternProp>(prop);
    const auto* key = std::get_if<zc::Identifier>(&*p.key);
    // Covers `{ a }` and `{ a = 1 }`. The name is taken from the key, and the value adds just its
    // default: for `{ a = 1 }` the value is an assignment pattern whose right side is 1. `{ a: b =
    // 1 }` is not shorthand and goes on to the key and value form below.
    if (p.shorthand && key) {
      auto s = make<ecma::AssignPatProp>();
      s->span = span_of(p.base);
      s->key.id = ident(span_of(key->base), key->name);
      if (const auto* assign = std::get_if<zc::AssignmentPattern>(&*p.value))
        s->value = convert_expression(*assign->right);
      return ecma::ObjectPatProp(s);
    }
    auto kv = make<ecma::KeyValuePatProp>();
    // `computed` has to be tested first. Both `{ [a]: b }` and `{ a: b }` have an identifier as
    // key, and only this flag tells them apart.
    kv->key = p.computed ? computed_key(*p.key) : property_key(*p.key);
    kv->value = convert_pattern(*p.value);
    return ecma::ObjectPatProp(kv);
  }

  ecma::AssignTarget assign_target(const zc::PatternLike& target) {
    const zc::PatternLike* p = &target;
    // Peels defaults and rest markers off until a plain target is left, so `a = 1` and `...a` both
    // lead to `a`.
    for (;;) {
      if (const auto* assign = std::get_if<zc::AssignmentPattern>(p))
        p = &*assign->left;
      else if (const auto* rest = std::get_if<zc::RestElement>(p))
        p = &*rest->argument;
      else
        break;
    }
    if (const auto* id = std::get_if<zc::Identifier>(p)) {
      auto b = make<ecma::BindingIdent>();
      b->id = convert_identifier(*id);
      return ecma::AssignTarget(b);
    }
    if (const auto* obj = std::get_if<zc::ObjectPattern>(p)) return ecma::AssignTarget(gen::boxed(*this, *obj));
    if (const auto* arr = std::get_if<zc::ArrayPattern>(p)) return ecma::AssignTarget(gen::boxed(*this, *arr));
    if (const auto* member = std::get_if<zc::MemberExpression>(p)) {
      ecma::Expr e = member_expression(*member);
      // `member_expression` returns either a `MemberExpr` or, for `super.x`, a `SuperPropExpr`.
      // The second `get` relies on there being no third result.
      if (auto* m = e.get<ecma::MemberExpr>()) return ecma::AssignTarget(ecma::ArenaBox<ecma::MemberExpr>(m));
      return ecma::AssignTarget(ecma::ArenaBox<ecma::SuperPropExpr>(e.get<ecma::SuperPropExpr>()));
    }
    auto b = make<ecma::BindingIdent>();
    b->id = ident({}, "__unknown__");
    return ecma::AssignTarget(b);
  }

  // ---- expressions

  ecma::Expr paren(ecma::Span span, ecma::Expr inner) { return ecma::Expr(make<ecma::ParenExpr>(span, inner)); }

  // The printer writes only the parentheses the tree holds, and compiled code nests expressions
  // that had their own statements or parentheses in the source. The conversion adds the ones
  // operator precedence needs around binary operands and in object and callee positions; the
  // parenthesis fixer, run over the whole module at the end, adds the rest (logical,
  // conditional, assignment and sequence expressions where they stand below their precedence),
  // so that only the parentheses the meaning needs are printed. The kinds below need them
  // wherever they stand as an operand, or as the object or callee of an access or call.
  static bool loose_operand(const ecma::Expr& e) { return expr_kind_in(e, loose_kinds); }
  // The parentheses take the span of the expression they enclose, so they add no source position
  // of their own.
  ecma::Expr operand(ecma::Expr e) { return loose_operand(e) ? paren(ecma::span_of(e), e) : e; }
  // The operand of a unary or await expression: a binary one is parenthesised too.
  ecma::Expr unary_operand(ecma::Expr e) { return e.is<ecma::BinExpr>() ? paren(ecma::span_of(e), e) : operand(e); }
  // Ranks run from 1, the loosest, to 11, the tightest; only their order matters. Logical
  // operators are ranked too, because they share the `BinExpr` node and can stand inside an
  // arithmetic one: in `(a || b) + c` the inner rank 1 is below 9, so the parentheses stay. With
  // no `default` in the switch, a compiler can warn about an operator left unranked.
  static int binary_precedence(ecma::BinaryOp op) {
    using B = ecma::BinaryOp;
    switch (op) {
      case B::LogicalOr:
      case B::NullishCoalescing:
        return 1;
      case B::LogicalAnd:
        return 2;
      case B::BitOr:
        return 3;
      case B::BitXor:
        return 4;
      case B::BitAnd:
        return 5;
      case B::EqEq:
      case B::NotEq:
      case B::EqEqEq:
      case B::NotEqEq:
        return 6;
      case B::Lt:
      case B::LtEq:
      case B::Gt:
      case B::GtEq:
      case B::In:
      case B::InstanceOf:
        return 7;
      case B::LShift:
      case B::RShift:
      case B::ZeroFillRShift:
        return 8;
      case B::Add:
      case B::Sub:
        return 9;
      case B::Mul:
      case B::Div:
      case B::Mod:
        return 10;
      case B::Exp:
        return 11;
    }
    // Reached only by a value outside the enumeration. Rank 0 lies below all the others, so such
    // an operand would be parenthesised.
    return 0;
  }
  // An operand of a binary `op`: a binary operand that binds more loosely, or as tightly on the
  // side that does not associate (`a - (b - c)`, `(a ** b) ** c`), is parenthesised; so is a
  // unary or await left operand of `**` (`-a ** 2` is a syntax error).
  ecma::Expr binary_operand(ecma::BinaryOp op, ecma::Expr e, bool left) {
    bool wrap = loose_operand(e);
    // For a binary operand the ranks alone decide; the kinds in the loose set do not include
    // `BinExpr`.
    if (const auto* inner = e.get<ecma::BinExpr>()) {
      const int outer_rank = binary_precedence(op);
      const int inner_rank = binary_precedence(inner->op);
      const bool right_assoc = op == ecma::BinaryOp::Exp;
      // With equal ranks the side decides. For `a - (b - c)` both ranks are 9, `left` is false and
      // so is `right_assoc`, so it wraps; `(a - b) - c` has `left` true and stays bare. For `**`
      // it is reversed: `(a ** b) ** c` wraps and `a ** (b ** c)` does not. With different ranks,
      // `(a + b) * c` compares 9 with 10 and wraps.
      wrap = inner_rank < outer_rank || (inner_rank == outer_rank && left == right_assoc);
    }
    if (op == ecma::BinaryOp::Exp && left && (e.is<ecma::UnaryExpr>() || e.is<ecma::AwaitExpr>())) wrap = true;
    return wrap ? paren(ecma::span_of(e), e) : e;
  }
  // An object or callee: also binary, unary, update and await expressions (`(a + b).c`,
  // `(await a)()`), a number (`(1).toString()`), a class, and a function (which would open a
  // statement).
  ecma::Expr object_position(ecma::Expr e) {
    // The test goes by kind and not by text, so each number is wrapped, `(1.5).toFixed()` as well,
    // even though its own dot would make that one valid without.
    constexpr std::uint64_t wrapped = loose_kinds | expr_kinds<ecma::UnaryExpr, ecma::UpdateExpr, ecma::AwaitExpr,
                                                               ecma::Num, ecma::ClassExpr, ecma::FnExpr, ecma::BinExpr>;
    return expr_kind_in(e, wrapped) ? paren(ecma::span_of(e), e) : e;
  }

  ecma::Vec<ecma::ExprOrSpread> convert_arguments(const std::vector<zc::Expression>& args) {
    ecma::Vec<ecma::ExprOrSpread> out;
    out.reserve(a_, args.size());
    for (const zc::Expression& arg : args) out.push(a_, expr_or_spread(arg));
    return out;
  }

  ecma::ExprOrSpread expr_or_spread(const zc::Expression& e) {
    ecma::ExprOrSpread out;
    // A spread has to be caught here, because `expr_of` for a spread element returns its argument
    // without the dots. The marker's span is that of the whole spread element.
    if (const auto* spread = std::get_if<zc::SpreadElement>(&e)) {
      out.spread = span_of(spread->base);
      out.expr = convert_expression(*spread->argument);
    } else {
      out.expr = convert_expression(e);
    }
    return out;
  }

  // For keys written without brackets. Names, strings and numbers stay plain; any other expression
  // is put in brackets, the one form that can hold it, even though the compiler did not flag it as
  // computed.
  ecma::PropName property_key(const zc::Expression& key) {
    if (const auto* id = std::get_if<zc::Identifier>(&key))
      return ecma::PropName(make<ecma::IdentName>(ident_name(span_of(id->base), id->name)));
    if (const auto* s = std::get_if<zc::StringLiteral>(&key)) return ecma::PropName(str(*s, false));
    if (const auto* n = std::get_if<zc::NumericLiteral>(&key))
      return ecma::PropName(make<ecma::Num>(span_of(n->base), n->value));
    return computed_key(key);
  }
  ecma::PropName computed_key(const zc::Expression& key) {
    auto c = make<ecma::ComputedPropName>();
    c->expr = convert_expression(key);
    return ecma::PropName(c);
  }

  ecma::MemberProp member_property(const zc::Expression& property, bool computed) {
    // The flag goes first: in `a[b]` the property is an identifier too, and testing the kind first
    // would turn it into `a.b`.
    if (computed) {
      auto c = make<ecma::ComputedPropName>();
      c->expr = convert_expression(property);
      return ecma::MemberProp(c);
    }
    if (const auto* id = std::get_if<zc::Identifier>(&property))
      return ecma::MemberProp(make<ecma::IdentName>(ident_name(span_of(id->base), id->name)));
    if (const auto* priv = zc::node_if<zc::PrivateName>(&property)) {
      auto p = make<ecma::PrivateName>();
      p->span = span_of(priv->base);
      p->name = atom(priv->id.name);
      return ecma::MemberProp(p);
    }
    return ecma::MemberProp(make<ecma::IdentName>(ident_name({}, "__unknown__")));
  }

  ecma::Expr member_expression(const zc::MemberExpression& n) {
    const ecma::Span span = span_of(n.base);
    // `super` is not an expression in the bundler tree, so `super.x` has its own node with a
    // marker where the object would be.
    if (const auto* s = std::get_if<zc::Super>(&*n.object)) {
      auto out = make<ecma::SuperPropExpr>();
      out->span = span;
      out->obj.span = span_of(s->base);
      ecma::MemberProp prop = member_property(*n.property, n.computed);
      // `member_property` returns the general property type, so its content is moved over to the
      // narrower one used after `super`. Private names are not part of it, as `super.#x` is not
      // valid syntax.
      if (auto* c = prop.get<ecma::ComputedPropName>())
        out->prop = ecma::SuperProp(ecma::ArenaBox<ecma::ComputedPropName>(c));
      else if (auto* i = prop.get<ecma::IdentName>())
        out->prop = ecma::SuperProp(ecma::ArenaBox<ecma::IdentName>(i));
      else
        out->prop = ecma::SuperProp(make<ecma::IdentName>(ident_name({}, "__unknown__")));
      return ecma::Expr(out);
    }
    auto out = make<ecma::MemberExpr>();
    out->span = span;
    ecma::Expr object = convert_expression(*n.object);
    // `(a?.b).c` must keep its parentheses: without them `.c` would join the chain and be skipped
    // when `a` is null, where the original throws. A true continuation of a chain arrives as an
    // optional member expression and is handled by `chain_element`.
    out->obj = object.is<ecma::OptChainExpr>() ? paren(ecma::span_of(object), object) : object_position(object);
    out->prop = member_property(*n.property, n.computed);
    return ecma::Expr(out);
  }

  // Converts a link that lies inside an optional chain. A link with its own `?.` becomes an
  // `OptChainExpr`, one without becomes a plain call or member node. In `a?.b.c.d` the `.c` is a
  // plain member whose object is the optional `a?.b`, and the caller wraps the outermost `.d`. The
  // recursion ends at the first node that is not part of the chain.
  ecma::Expr chain_element(const zc::Expression& e) {
    if (const auto* call = zc::node_if<zc::OptionalCallExpression>(&e)) {
      const ecma::Span span = span_of(call->base);
      auto c = make<ecma::OptCall>();
      c->span = span;
      // `object_position` leaves an `OptChainExpr` bare, which is what keeps the chain connected;
      // parentheses here would cut it in two.
      c->callee = object_position(chain_element(*call->callee));
      c->args = convert_arguments(call->arguments);
      if (call->optional) return ecma::Expr(make<ecma::OptChainExpr>(span, true, ecma::OptChainBase(c)));
      // A call without its own `?.`, as the last step in `a?.b()`, takes over the callee and
      // arguments already converted above, so nothing is converted twice.
      auto plain = make<ecma::CallExpr>();
      plain->span = span;
      plain->callee = ecma::Callee(c->callee);
      plain->args = c->args;
      return ecma::Expr(plain);
    }
    if (const auto* member = std::get_if<zc::OptionalMemberExpression>(&e)) {
      auto m = optional_member(*member);
      if (member->optional) return ecma::Expr(make<ecma::OptChainExpr>(m->span, true, ecma::OptChainBase(m)));
      return ecma::Expr(m);
    }
    return convert_expression(e);
  }

  ecma::ArenaBox<ecma::MemberExpr> optional_member(const zc::OptionalMemberExpression& n) {
    auto m = make<ecma::MemberExpr>();
    m->span = span_of(n.base);
    // The object is converted as a link of the same chain and not through `convert_expression`,
    // which would treat it as the end of a chain and wrap it even without a `?.` of its own.
    m->obj = object_position(chain_element(*n.object));
    m->prop = member_property(*n.property, n.computed);
    return m;
  }

  ecma::TplElement template_element(const zc::TemplateElement& q) {
    ecma::TplElement element;
    element.span = span_of(q.base);
    element.tail = q.tail;
    // The cooked text is absent when a tagged template holds an invalid escape. It is then left
    // unset, while the raw text is always present.
    if (q.value.cooked) element.cooked = atom(*q.value.cooked);
    element.raw = atom(q.value.raw);
    return element;
  }

  ecma::Expr convert_expression(const zc::Expression& e) {
    if (support::stack_low()) return support::deep_call([&] { return convert_expression(e); });
    // Works as in `known_statement`: the overload is chosen at compile time, so each expression
    // kind needs exactly one viable `expr_of`.
    return dispatch(e, [&](const auto& n) { return expr_of(n); });
  }

  // The kinds that copy field by field.
  template <class T>
  ecma::Expr expr_of(const T& n) requires gen::converts<T> {
    return ecma::Expr(gen::boxed(*this, n));
  }
  ecma::Expr expr_of(const zc::Identifier& n) { return ecma::Expr(make<ecma::Ident>(convert_identifier(n))); }
  ecma::Expr expr_of(const zc::StringLiteral& n) { return ecma::Expr(str(n, true)); }
  ecma::Expr expr_of(const zc::NumericLiteral& n) {
    // Negative zero compares equal to 0 and comes back as plain 0.0; other values pass unchanged.
    return ecma::Expr(make<ecma::Num>(span_of(n.base), n.value == 0 ? 0.0 : n.value));
  }
  ecma::Expr expr_of(const zc::BigIntLiteral& n) {
    auto out = make<ecma::BigInt>();
    out->span = span_of(n.base);
    std::string_view digits = n.value;
    // The sign is split off first, so that the digit test and the removal of leading zeros see
    // digits alone. `-5` becomes the literal 5 under a unary minus, and `-0` becomes 0, since a
    // BigInt has no negative zero.
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    const bool decimal =
        !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Drops leading zeros but keeps the last digit: `007` starts at index 2 and gives `7`. For
    // `000` no other digit is found, so the minimum with `size - 1` picks index 2 and leaves `0`.
    std::string value =
        decimal ? std::string(digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1))) : "0";
    out->value = atom(value);
    // The bundler's literal has no sign: a negative value is its negation.
    if (negative && value != "0")
      return ecma::Expr(make<ecma::UnaryExpr>(out->span, ecma::UnaryOp::Minus, ecma::Expr(out)));
    return ecma::Expr(out);
  }
  ecma::Expr expr_of(const zc::CallExpression& n) {
    auto out = make<ecma::CallExpr>();
    out->span = span_of(n.base);
    // `import(…)` and `super(…)` have callee forms of their own. They must be caught before
    // `convert_expression`, which would turn them into ordinary identifiers with those names.
    if (const auto* i = std::get_if<zc::Import>(&*n.callee)) {
      out->callee = ecma::Callee(gen::boxed(*this, *i));
    } else if (const auto* s = std::get_if<zc::Super>(&*n.callee)) {
      out->callee = ecma::Callee(make<ecma::Super>(span_of(s->base)));
    } else {
      ecma::Expr callee = convert_expression(*n.callee);
      out->callee = ecma::Callee(object_position(callee));
    }
    out->args = convert_arguments(n.arguments);
    return ecma::Expr(out);
  }
  ecma::Expr expr_of(const zc::MemberExpression& n) { return member_expression(n); }
  ecma::Expr expr_of(const zc::OptionalCallExpression& n) {
    // The outermost link of a chain is always wrapped in an `OptChainExpr`, with the flag telling
    // whether this very step has a `?.`. For `a?.b()` the outer node is not optional and the one
    // inside it is, so the short circuit covers the call as well.
    const ecma::Span span = span_of(n.base);
    auto c = make<ecma::OptCall>();
    c->span = span;
    c->callee = chain_element(*n.callee);
    c->args = convert_arguments(n.arguments);
    return ecma::Expr(make<ecma::OptChainExpr>(span, n.optional, ecma::OptChainBase(c)));
  }
  ecma::Expr expr_of(const zc::OptionalMemberExpression& n) {
    // The same wrapping for a chain that ends in a property. The span comes from the member node,
    // as calling `span_of` again would file the comments twice.
    auto m = optional_member(n);
    return ecma::Expr(make<ecma::OptChainExpr>(m->span, n.optional, ecma::OptChainBase(m)));
  }
  ecma::Expr expr_of(const zc::BinaryExpression& n) {
    const auto op = operators::reverse_binary_operator(n.operator_);
    if (!op) fail("the pipeline operator has no bundler form");
    auto out = make<ecma::BinExpr>();
    out->span = span_of(n.base);
    // The fallback operator only fills the field: the failure recorded above keeps this tree from
    // being returned. The operator has to be set before the two operands, whose parentheses depend
    // on it.
    out->op = op.value_or(ecma::BinaryOp::BitOr);
    out->left = binary_operand(out->op, convert_expression(*n.left), true);
    out->right = binary_operand(out->op, convert_expression(*n.right), false);
    return ecma::Expr(out);
  }
  ecma::Expr expr_of(const zc::LogicalExpression& n) {
    auto out = make<ecma::BinExpr>();
    out->span = span_of(n.base);
    out->op = operators::reverse_logical_operator(n.operator_);
    // Only the loose kinds are wrapped here. A logical or conditional operand that needs
    // parentheses gets them from the fixer, so they are left out when `fix_parens` is off.
    out->left = operand(convert_expression(*n.left));
    out->right = operand(convert_expression(*n.right));
    return ecma::Expr(out);
  }
  ecma::Expr expr_of(const zc::UnaryExpression& n) {
    const auto op = operators::reverse_unary_operator(n.operator_);
    if (!op) fail("unary \"throw\" has no bundler form");
    auto out = make<ecma::UnaryExpr>();
    out->span = span_of(n.base);
    // A filler in the same way as in the binary case; the recorded error decides the outcome.
    out->op = op.value_or(ecma::UnaryOp::Void);
    out->arg = unary_operand(convert_expression(*n.argument));
    return ecma::Expr(out);
  }
  ecma::Expr expr_of(const zc::ConditionalExpression& n) {
    auto out = make<ecma::CondExpr>();
    out->span = span_of(n.base);
    // Only the test can be misread: an arrow function before `?` would take the conditional into
    // its body. The two branches accept a full assignment expression, so they stay as they are.
    out->test = operand(convert_expression(*n.test));
    out->cons = convert_expression(*n.consequent);
    out->alt = convert_expression(*n.alternate);
    return ecma::Expr(out);
  }
  ecma::Expr expr_of(const zc::ArrowFunctionExpression& n) {
    auto out = make<ecma::ArrowExpr>();
    out->span = span_of(n.base);
    out->params.reserve(a_, n.params.size());
    // Arrow parameters are bare patterns, without the `Param` wrapper that `convert_params` makes
    // for ordinary functions.
    for (const zc::PatternLike& p : n.params) out->params.push(a_, convert_pattern(p));
    out->is_async = n.is_async;
    out->is_generator = n.generator;
    if (const auto* body = std::get_if<zc::BlockStatement>(&*n.body)) {
      out->body = ecma::BlockStmtOrExpr(make<ecma::BlockStmt>(block(*body)));
    } else {
      ecma::Expr e = convert_expression(*std::get<zc::NodeBox<zc::Expression>>(*n.body));
      // The flag decides the form, not the body's kind. When it is unset or false, the expression
      // is put in a block with a `return`, which gives the same result when called.
      if (n.expression.value_or(false)) {
        // `() => ({ a: 1 })` needs its parentheses, since a `{` after the arrow opens a block.
        if (e.is<ecma::ObjectLit>()) e = paren(ecma::span_of(e), e);
        out->body = ecma::BlockStmtOrExpr(e);
      } else {
        auto b = make<ecma::BlockStmt>();
        auto ret = make<ecma::ReturnStmt>();
        ret->arg = e;
        b->stmts.push(a_, ecma::Stmt(ret));
        out->body = ecma::BlockStmtOrExpr(b);
      }
    }
    return ecma::Expr(out);
  }
  ecma::Expr expr_of(const zc::FunctionExpression& n) {
    auto out = make<ecma::FnExpr>();
    if (n.id) out->ident = convert_identifier(*n.id);
    // `function` files the comments of `n.base`, so the expression node around it takes no span of
    // its own.
    out->function = function(n.base, n.params, n.body, n.generator, n.is_async);
    return ecma::Expr(out);
  }
  ecma::PropOrSpread object_member(const zc::ObjectExpressionProperty& member) {
    return dispatch(member, support::Overloaded{
                                [&](const zc::SpreadElement& s) {
                                  auto out = make<ecma::SpreadElement>();
                                  // The bundler's spread has no other span, so the position of the
                                  // dots holds that of the whole element.
                                  out->dot3_token = span_of(s.base);
                                  out->expr = convert_expression(*s.argument);
                                  return ecma::PropOrSpread(out);
                                },
                                [&](const zc::ObjectProperty& p) {
                                  // Called for the comments alone: the nodes built below take
                                  // their positions from key and value.
                                  span_of(p.base);
                                  // `{ a }` is a bare identifier in the bundler tree, made from
                                  // the key; the value is not read.
                                  if (p.shorthand) {
                                    const auto* key = std::get_if<zc::Identifier>(&*p.key);
                                    return ecma::PropOrSpread(ecma::Prop(make<ecma::Ident>(
                                        key ? ident(span_of(key->base), key->name) : ident({}, "__unknown__"))));
                                  }
                                  ecma::PropName key = p.computed ? computed_key(*p.key) : property_key(*p.key);
                                  ecma::Expr value = convert_expression(*p.value);
                                  // A property marked as a method becomes one only if its value
                                  // really is a function expression. The function is taken over
                                  // and the expression's own name is dropped, as a method has
                                  // none. Any other value falls through to a normal pair of key
                                  // and value.
                                  if (p.method.value_or(false))
                                    if (auto* fn = value.get<ecma::FnExpr>()) {
                                      auto m = make<ecma::MethodProp>();
                                      m->key = key;
                                      m->function = fn->function;
                                      return ecma::PropOrSpread(ecma::Prop(m));
                                    }
                                  auto kv = make<ecma::KeyValueProp>();
                                  kv->key = key;
                                  kv->value = value;
                                  return ecma::PropOrSpread(ecma::Prop(kv));
                                },
                                [&](const zc::ObjectMethod& m) {
                                  ecma::PropName key = m.computed ? computed_key(*m.key) : property_key(*m.key);
                                  // Getters and setters have nodes without a function inside, so
                                  // parameters and body are filled in directly, and neither
                                  // `generator` nor `is_async` is looked at.
                                  if (m.kind == zc::ObjectMethodKind::Get) {
                                    auto g = make<ecma::GetterProp>();
                                    g->span = span_of(m.base);
                                    g->key = key;
                                    g->body = block(m.body);
                                    return ecma::PropOrSpread(ecma::Prop(g));
                                  }
                                  if (m.kind == zc::ObjectMethodKind::Set) {
                                    auto s = make<ecma::SetterProp>();
                                    s->span = span_of(m.base);
                                    s->key = key;
                                    // A setter takes exactly one parameter. The first is used, and
                                    // if the list is empty a `_` binding takes its place, because
                                    // `set x() {}` is not valid.
                                    if (!m.params.empty()) {
                                      s->param = convert_pattern(m.params.front());
                                    } else {
                                      auto b = make<ecma::BindingIdent>();
                                      b->id = ident({}, "_");
                                      s->param = ecma::Pat(b);
                                    }
                                    s->body = block(m.body);
                                    return ecma::PropOrSpread(ecma::Prop(s));
                                  }
                                  auto out = make<ecma::MethodProp>();
                                  // For a plain method the span goes to the function, through
                                  // `function`; the key carries its own.
                                  out->key = key;
                                  out->function = function(m.base, m.params, m.body, m.generator, m.is_async);
                                  return ecma::PropOrSpread(ecma::Prop(out));
                                },
                            });
  }
  ecma::Expr expr_of(const zc::NewExpression& n) {
    auto out = make<ecma::NewExpr>();
    out->span = span_of(n.base);
    // A call in the callee would take the arguments: `new (f())()`.
    ecma::Expr callee = object_position(convert_expression(*n.callee));
    out->callee = callee.is<ecma::CallExpr>() ? paren(ecma::span_of(callee), callee) : callee;
    out->args = convert_arguments(n.arguments);
    return ecma::Expr(out);
  }
  ecma::Expr expr_of(const zc::AwaitExpression& n) {
    // `await` binds like a unary operator, so `await (a + b)` keeps its parentheses.
    return ecma::Expr(make<ecma::AwaitExpr>(span_of(n.base), unary_operand(convert_expression(*n.argument))));
  }
  ecma::Expr expr_of(const zc::MetaProperty& n) {
    auto out = make<ecma::MetaPropExpr>();
    out->span = span_of(n.base);
    // These are the two meta properties the bundler has; everything other than `import.meta` is
    // taken as `new.target`.
    out->kind = n.meta->name == "import" && n.property->name == "meta" ? ecma::MetaPropKind::ImportMeta
                                                                       : ecma::MetaPropKind::NewTarget;
    return ecma::Expr(out);
  }
  ecma::Expr expr_of(const zc::ClassExpression& n) {
    auto out = make<ecma::ClassExpr>();
    if (n.id) out->ident = convert_identifier(*n.id);
    out->class_ = class_of(n.base, n.super_class);
    return ecma::Expr(out);
  }
  ecma::Expr expr_of(const zc::PrivateName& n) {
    // A private name stands as an expression of its own in `#x in obj`. After a dot it goes
    // through `member_property`.
    auto out = make<ecma::PrivateName>();
    out->span = span_of(n.base);
    out->name = atom(n.id.name);
    return ecma::Expr(out);
  }
  // Reached only where the callee and member conversions did not handle the node first. There
  // `super` and `import` become identifiers spelled that way.
  ecma::Expr expr_of(const zc::Super& n) { return ecma::Expr(make<ecma::Ident>(ident(span_of(n.base), "super"))); }
  ecma::Expr expr_of(const zc::Import& n) { return ecma::Expr(make<ecma::Ident>(ident(span_of(n.base), "import"))); }
  ecma::Expr expr_of(const zc::ParenthesizedExpression& n) {
    const ecma::Span span = span_of(n.base);
    // Converted after the span is taken, so comments on the parentheses are filed before those
    // inside.
    ecma::Expr inner = convert_expression(*n.expression);
    // The inner expression may come back parenthesized already; once is enough.
    if (inner.is<ecma::ParenExpr>()) return inner;
    return paren(span, inner);
  }
  ecma::Expr expr_of(const zc::JSXElement& n) { return ecma::Expr(jsx_element(n)); }
  ecma::Expr expr_of(const zc::JSXFragment& n) { return ecma::Expr(jsx_fragment(n)); }
  // An assignment pattern met where a value is expected is read as the plain assignment `a = b`.
  ecma::Expr expr_of(const zc::AssignmentPattern& n) {
    auto out = make<ecma::AssignExpr>();
    out->span = span_of(n.base);
    out->op = ecma::AssignOp::Assign;
    out->left = assign_target(*n.left);
    out->right = convert_expression(*n.right);
    return ecma::Expr(out);
  }
  ecma::Expr expr_of(const zc::TSAsExpression& n) {
    const ecma::Span span = span_of(n.base);
    // `(() => {}) as T`: the arrow's body would otherwise end before `as`.
    ecma::Expr inner = operand(convert_expression(*n.expression));
    const auto& type = n.type_annotation.get();
    // The outcomes are tried in order: `as const`, a type kept from the source, and last a type
    // rebuilt from the JSON. `const` comes first because Babel stores it as a reference to a type
    // of that name, and it would otherwise be restored or rebuilt as one.
    if (type.is_object()) {
      const auto& o = type.get_object();
      if (const auto* tn = o.if_contains("typeName"); tn && tn->is_object())
        if (const auto* name = tn->get_object().if_contains("name");
            name && name->is_string() && name->get_string() == "const" && o.if_contains("type") &&
            o.at("type") == "TSTypeReference")
          return ecma::Expr(make<ecma::TsConstAssertion>(span, inner));
      const auto start = json_position(o.if_contains("start"));
      const auto end = json_position(o.if_contains("end"));
      // The lookup uses the offsets of the type itself, not those of the whole expression, because
      // the table files a type under its own span.
      if (start && end)
        if (const auto* kept = stored<ecma::TsType>(*start, *end)) {
          // A Flow cast `(x: T)` (its type follows a colon) stays a cast, which a
          // Flow module prints as such; the compiler reads both as `as`.
          if (follows_colon(ecma::span_of(*kept)))
            return ecma::Expr(make<ecma::TsTypeAssertion>(span, inner, ecma::clone(a_, *kept)));
          return ecma::Expr(make<ecma::TsAsExpr>(span, inner, ecma::clone(a_, *kept)));
        }
    }
    // With nothing kept, the rebuilt type gets the span of the whole expression.
    return ecma::Expr(make<ecma::TsAsExpr>(span, inner, ts_type(type, span)));
  }
  template <class T>
  ecma::Expr expr_of(
      const T& n) requires std::is_same_v<T, zc::TSSatisfiesExpression> || std::is_same_v<T, zc::TSTypeAssertion> ||
      std::is_same_v<T, zc::TSInstantiationExpression> || std::is_same_v<T, zc::TypeCastExpression> {
    // These wrappers do not change the value at run time, so `x satisfies T` comes back as `x`.
    return convert_expression(*n.expression);
  }
  // Places that can hold a spread, such as arguments and object members, test for it before they
  // call `convert_expression`.
  ecma::Expr expr_of(const zc::SpreadElement& n) { return convert_expression(*n.argument); }

  // ---- JSX

  ecma::IdentName jsx_ident_name(const zc::JSXIdentifier& id) { return ident_name(span_of(id.base), id.name); }

  ecma::JSXElementName jsx_name(const zc::JSXElementName& name) {
    // Tag names like `div` and component names like `Foo` are both plain identifiers here; dotted
    // and namespaced names have their own nodes.
    return dispatch(name,
                    support::Overloaded{
                        [&](const zc::JSXIdentifier& id) {
                          return ecma::JSXElementName(make<ecma::Ident>(ident(span_of(id.base), id.name)));
                        },
                        [&](const zc::JSXMemberExpression& m) { return ecma::JSXElementName(jsx_member(m)); },
                        [&](const zc::JSXNamespacedName& ns) { return ecma::JSXElementName(gen::boxed(*this, ns)); },
                    });
  }
  ecma::ArenaBox<ecma::JSXMemberExpr> jsx_member(const zc::JSXMemberExpression& n) {
    auto out = make<ecma::JSXMemberExpr>();
    // Files the comments only; the member node built here is given no span.
    span_of(n.base);
    // Dotted names nest to the left: `a.b.c` is the object `a.b` with property `c`, so the
    // recursion ends at the leftmost identifier.
    if (const auto* inner = std::get_if<zc::NodeBox<zc::JSXMemberExpression>>(&n.object))
      out->obj = ecma::JSXObject(jsx_member(**inner));
    else {
      const auto& id = std::get<zc::JSXIdentifier>(n.object);
      out->obj = ecma::JSXObject(make<ecma::Ident>(ident(span_of(id.base), id.name)));
    }
    out->prop = jsx_ident_name(n.property);
    return out;
  }
  ecma::ArenaBox<ecma::JSXExprContainer> jsx_container(const zc::JSXExpressionContainer& n) {
    auto out = make<ecma::JSXExprContainer>();
    out->span = span_of(n.base);
    if (const auto* empty = std::get_if<zc::JSXEmptyExpression>(&n.expression))
      out->expr = ecma::JSXExpr(make<ecma::JSXEmptyExpr>(span_of(empty->base)));
    else
      out->expr = ecma::JSXExpr(convert_expression(*std::get<zc::NodeBox<zc::Expression>>(n.expression)));
    return out;
  }
  ecma::Vec<ecma::JSXElementChild> jsx_children(const std::vector<zc::JSXChild>& children) {
    ecma::Vec<ecma::JSXElementChild> out;
    for (const zc::JSXChild& child : children)
      out.push(
          a_, dispatch(child,
                       support::Overloaded{
                           [&](const zc::JSXElement& e) { return ecma::JSXElementChild(jsx_element(e)); },
                           [&](const zc::JSXFragment& f) { return ecma::JSXElementChild(jsx_fragment(f)); },
                           [&](const zc::JSXExpressionContainer& c) { return ecma::JSXElementChild(jsx_container(c)); },
                           [&](const zc::JSXSpreadChild& s) {
                             return ecma::JSXElementChild(
                                 make<ecma::JSXSpreadChild>(span_of(s.base), convert_expression(*s.expression)));
                           },
                           [&](const zc::JSXText& t) {
                             // The text is put back into its source form first, and that form
                             // serves as both value and raw text.
                             const ecma::Atom value = atom(jsx_text_source(t.value));
                             return ecma::JSXElementChild(make<ecma::JSXText>(span_of(t.base), value, value));
                           },
                       }));
    return out;
  }
  ecma::ArenaBox<ecma::JSXElement> jsx_element(const zc::JSXElement& n) {
    // JSX elements nest directly in each other's children without going through
    // `convert_expression`, so they carry their own stack check, as fragments do.
    if (support::stack_low()) return support::deep_call([&] { return jsx_element(n); });
    auto out = make<ecma::JSXElement>();
    out->span = span_of(n.base, true);
    const zc::JSXOpeningElement& opening = n.opening_element;
    // The opening and closing tags also ask for the location as a fallback, as the element does;
    // the attributes do not.
    out->opening.span = span_of(opening.base, true);
    out->opening.name = jsx_name(opening.name);
    out->opening.self_closing = opening.self_closing;
    for (const zc::JSXAttributeItem& item : opening.attributes) {
      // `{...props}` among the attributes. Order is kept, since a later attribute overrides an
      // earlier one.
      if (const auto* spread = std::get_if<zc::JSXSpreadAttribute>(&item)) {
        auto s = make<ecma::SpreadElement>();
        s->dot3_token = span_of(spread->base);
        s->expr = convert_expression(*spread->argument);
        out->opening.attrs.push(a_, ecma::JSXAttrOrSpread(s));
        continue;
      }
      const auto& attr = std::get<zc::JSXAttribute>(item);
      auto a = make<ecma::JSXAttr>();
      a->span = span_of(attr.base);
      if (const auto* id = std::get_if<zc::JSXIdentifier>(&attr.name))
        a->name = ecma::JSXAttrName(make<ecma::IdentName>(jsx_ident_name(*id)));
      else
        a->name = ecma::JSXAttrName(gen::boxed(*this, std::get<zc::JSXNamespacedName>(attr.name)));
      // An attribute without a value, as in `<input disabled />`, is left without one; JSX reads
      // that as true.
      if (attr.value) a->value = jsx_attr_value(*attr.value);
      out->opening.attrs.push(a_, ecma::JSXAttrOrSpread(a));
    }
    out->children = jsx_children(n.children);
    // Set exactly when the compiler gives a closing tag, while `self_closing` is copied from the
    // opening tag. The two have to agree, and nothing here checks it.
    if (n.closing_element) {
      ecma::JSXClosingElement closing;
      closing.span = span_of(n.closing_element->base, true);
      closing.name = jsx_name(n.closing_element->name);
      out->closing = closing;
    }
    return out;
  }
  ecma::JSXAttrValue jsx_attr_value(const zc::JSXAttributeValue& value) {
    return dispatch(value,
                    support::Overloaded{
                        [&](const zc::StringLiteral& s) {
                          // JSX attributes have no backslash escapes, so the value is rewritten
                          // for that syntax first. The quotes are then chosen by
                          // `jsx_attribute_raw`, which gives none if the text holds both kinds.
                          const std::string written = jsx_attribute_source(s.value);
                          auto raw = jsx_attribute_raw(written);
                          if (!raw) {
                            // Holding both quotes, the value can only be a string in braces.
                            auto c = make<ecma::JSXExprContainer>();
                            c->span = span_of(s.base);
                            // The original value is used, not the rewritten one: inside braces the
                            // text is a JavaScript string, to which the attribute syntax does not
                            // apply.
                            c->expr = ecma::JSXExpr(ecma::Expr(str(s, true)));
                            return ecma::JSXAttrValue(c);
                          }
                          auto out = make<ecma::Str>();
                          out->span = span_of(s.base);
                          // Value and raw both come from the rewritten text, so the two agree
                          // apart from the quotes.
                          out->value = atom(written);
                          out->raw = atom(*raw);
                          return ecma::JSXAttrValue(out);
                        },
                        [&](const zc::JSXExpressionContainer& c) { return ecma::JSXAttrValue(jsx_container(c)); },
                        [&](const zc::JSXElement& e) { return ecma::JSXAttrValue(jsx_element(e)); },
                        [&](const zc::JSXFragment& f) { return ecma::JSXAttrValue(jsx_fragment(f)); },
                    });
  }
  ecma::ArenaBox<ecma::JSXFragment> jsx_fragment(const zc::JSXFragment& n) {
    // Nested fragments recurse through `jsx_children` alone, so the check is needed here too.
    if (support::stack_low()) return support::deep_call([&] { return jsx_fragment(n); });
    auto out = make<ecma::JSXFragment>();
    out->span = span_of(n.base, true);
    // A fragment's tags have no names, so their spans are all there is to carry over.
    out->opening.span = span_of(n.opening_fragment->base, true);
    out->children = jsx_children(n.children);
    out->closing.span = span_of(n.closing_fragment->base, true);
    return out;
  }

 private:
  ecma::Arena& a_;
  ecma::PositionOrigins& origins_;
  ecma::Comments& comments_;
  const ReverseInput& input_;
  // Null until the first lookup of a location. It then points either to the caller's counts or to
  // `own_positions_`.
  const convert_ast::ConvertContext* positions_ = nullptr;
  // Filled only if the caller gave no counts. `positions_` points into it, which ties it to this
  // object's address.
  std::optional<convert_ast::ConvertContext> own_positions_;
  // A zeroed entry holds the right answer for line 0, column 0 (no position: line 0 is no line).
  struct StandIn {
    std::uint32_t line;
    std::uint32_t column;
    ecma::BytePos pos;
  };
  // Gives 512 slots. Table size, clearing and hash shift all derive from this number, so it can be
  // changed alone.
  static constexpr unsigned stand_in_bits = 9;
  std::unique_ptr<StandIn[]> stand_ins_;  // made, zeroed, on the first lookup
};

}  // namespace

std::expected<ReversedModule, std::string> convert_program(const zoruz_compiler_ast::Program& program,
                                                           const ReverseInput& input) {
  ReversedModule out;
  // Must exist before the `Reverse` is built, whose constructor takes a reference to it.
  out.ast.origins = std::make_unique<ecma::PositionOrigins>();
  Reverse reverse(out.ast, out.comments, input);
  // The module node lies in the output's arena, like everything below it, so moving `out` to the
  // caller takes the whole tree along.
  auto* module = out.ast.arena.make<ecma::Module>();
  // Taken before the body, so comments on the program come first in the store.
  module->span = reverse.span_of(program.base);
  module->body = reverse.program_body(program);
  // The one check for failures of the whole walk. It has to come before the tree is used, because
  // placeholders may be in it; on an error the half-made module is dropped with `out`.
  if (reverse.error) return std::unexpected(std::move(*reverse.error));
  out.ast.program = ecma::Program(ecma::ArenaBox<ecma::Module>(module));
  // The parentheses precedence needs that the conversion left out, and no others.
  if (input.fix_parens) ecma::transforms::fix_parens(out.ast.program, out.ast.arena);
  if (out.ast.origins->empty()) out.ast.origins.reset();
  return out;
}

}  // namespace zoruz_compiler_bridge::convert_ast_reverse
