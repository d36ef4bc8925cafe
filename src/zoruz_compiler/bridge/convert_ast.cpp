/*
 * Turns the bundler's syntax tree of one module into the compiler's own tree, and can keep copies
 * of source nodes that the compiler tree holds only in reduced form. The exported function sets up
 * the context and the output, then a single Forward object walks the module from its items down to
 * statements, patterns, expressions and JSX, handing kinds with matching fields to generated code
 * that receives the same object. Statements, patterns, expressions, elements and fragments recurse
 * through entries that check the stack and one shared depth counter, and report excess depth by a
 * flag in the output. Types and class bodies become small JSON or empty nodes. The table of kept
 * nodes must exist before the walk starts, and the context may move into the result only after it
 * ends.
 */
#include "zoruz_compiler/bridge/convert_ast.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>

#include <boost/json/object.hpp>

#include "ecma/transforms/jsx.h"
#include "support/stack.h"
#include "support/unicode.h"
#include "zoruz_compiler/ast/json.h"
#include "zoruz_compiler/bridge/convert_forward.gen.h"
#include "zoruz_compiler/bridge/operators.h"

namespace zoruz_compiler_bridge::convert_ast {
namespace {

namespace zc = zoruz_compiler_ast;
// The conversions that copy a node field by field, generated from the two schemas and
// conversions.def; they call the hand-written ones below for what they do not pair.
namespace gen = generated::forward;

// Tells dispatch whether an alternative is an ArenaBox that must be dereferenced before the
// callback sees it. The tested type is decayed first, because the visitor receives a const
// reference and the specialization below matches the bare box type.
template <class T>
struct is_ecma_box : std::false_type {};
template <class T>
struct is_ecma_box<ecma::ArenaBox<T>> : std::true_type {};

// Calls `f` with the node an ecma union holds: boxed alternatives unboxed, nested unions as they
// are. Every alternative needs an overload of `f`, so a new node kind fails to compile here.
template <class U, class F>
decltype(auto) dispatch(const U& u, F&& f) {
  return std::visit(
      [&](const auto& alt) -> decltype(auto) {
        if constexpr (is_ecma_box<std::decay_t<decltype(alt)>>::value)
          return f(*alt);
        else
          return f(alt);
      },
      u.base());
}

// A statement is wrapped twice: the node becomes an alternative of KnownStatement, and that
// becomes an alternative of Statement. Callers pass the finished node with std::move, so its
// children are not copied.
template <class T>
zc::Statement statement(T node) {
  return zc::Statement(zc::KnownStatement(std::move(node)));
}

template <class T>
zc::NodeBox<T> boxed(T node) {
  return zc::NodeBox<T>(std::move(node));
}

// Builds a JSON node of three members, the tag and the two offsets, with nothing of what the
// source node contains. The offsets are widened to 64 bits, which fixes the JSON number kind as
// unsigned. A span 10 to 16 gives start 10 and end 16.
boost::json::value reduced(std::string_view type, ecma::Span span) {
  boost::json::object o;
  o.emplace("type", type);
  o.emplace("start", std::uint64_t{span.lo});
  o.emplace("end", std::uint64_t{span.hi});
  return o;
}

// Whether WTF-8 text holds an encoded surrogate (ED A0..BF).
bool has_surrogate(std::string_view text) {
  // Two bytes decide, so the loop stops one short of the end, and empty or one-byte text gives
  // false. U+D800 is ED A0 80: A0 masked with E0 is A0, a match. U+D7FF is ED 9F BF: 9F masked
  // with E0 is 80, no match, since ordinary characters also start with ED.
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) == 0xED && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0xA0)
      return true;
  return false;
}

// Holds the state of one conversion: the context it reads, the output it writes, the table of kept
// nodes and the current depth. The methods are public because the generated field-by-field
// conversions receive this object and call back into it. Overloads named module_decl, stmt_of,
// decl_of, pattern_of, expr_of and prop_of are chosen by node type through dispatch.
class Forward {
 public:
  // Takes the address of the table inside out.source_nodes, so that optional must be filled before
  // construction and not reset or replaced while this object is in use. Without a table the
  // pointer is null.
  Forward(ConvertContext& cx, ConvertedModule& out)
      : cx_(cx), out_(out), table_(out.source_nodes ? &*out.source_nodes : nullptr) {}

  // ---- shared pieces

  zc::BaseNode base(ecma::Span span) const { return base_node(cx_, span); }
  void set_base(zc::BaseNode& out, ecma::Span span) const { assign_base_node(out, cx_, span); }

  std::string text(ecma::Atom atom) { return utf8_text(atom.view()); }

  // Returns the bytes unchanged when they are valid UTF-8, and a lossy conversion otherwise. The
  // flag is raised only when an encoded surrogate was present; other malformed bytes take the same
  // lossy path without it. The flag is never cleared here, so it speaks for the whole module.
  std::string utf8_text(std::string_view view) {
    if (is_utf8(view)) return std::string(view);
    if (has_surrogate(view)) out_.replaced_lone_surrogate = true;
    return support::unicode::to_utf8_lossy(view);
  }

  // `out = utf8_text(view)`, written in place.
  void assign_utf8(std::string& out, std::string_view view) {
    if (is_utf8(view)) {
      // Assigning from the view lets the destination string reuse its own storage, with no
      // temporary string in the usual case.
      out.assign(view);
      return;
    }
    if (has_surrogate(view)) out_.replaced_lone_surrogate = true;
    out = support::unicode::to_utf8_lossy(view);
  }

  // Most names and strings are slices of the source (those without escapes): in a source of
  // ASCII alone they need no check. The others (a source copied for its tree, decoded escapes)
  // are mostly short and ASCII too.
  bool is_utf8(std::string_view view) const {
    // The tests run from cheapest to dearest: an address comparison, then a scan for ASCII, then
    // full validation. Each later one runs only if the earlier ones could not settle the matter.
    return in_ascii_source(view) || support::unicode::is_ascii(view) || support::unicode::is_valid_utf8(view);
  }


  // Compares addresses, not contents, so equal text stored elsewhere gives false and falls to the
  // other tests. The addresses are compared as integers because ordering pointers into unrelated
  // arrays is not defined by the language.
  bool in_ascii_source(std::string_view view) const {
    if (!cx_.ascii) return false;
    const auto at = reinterpret_cast<std::uintptr_t>(view.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(cx_.source.data());
    // The remaining room is found by subtraction, which cannot overflow once the offset is known
    // to be within the source. With a source at 1000 of size 50, a view at 1040 has offset 40 and
    // room for 10: length 10 is inside, length 11 is not.
    return at >= begin && at - begin <= cx_.source.size() && view.size() <= cx_.source.size() - (at - begin);
  }

  // The bundler keeps JSX text and attribute strings as written; their value has the
  // character references decoded.
  std::string jsx_value(ecma::Atom atom) {
    const std::string_view view = atom.view();
    // Without an ampersand there is no character reference to decode, so the text goes straight
    // through and no decoded string is built.
    if (view.find('&') == std::string_view::npos) return utf8_text(view);
    return utf8_text(ecma::transforms::decode_jsx_entities(view));
  }

  // JSX text reads a CRLF as one LF (attribute strings keep theirs).
  std::string jsx_text_value(ecma::Atom atom) {
    const std::string_view view = atom.view();
    if (view.find("\r\n") == std::string_view::npos) return jsx_value(atom);
    std::string text;
    text.reserve(view.size());
    // Drops only a CR that stands directly before an LF: "a\r\nb" becomes "a\nb", while a lone CR
    // stays. The bound on i + 1 keeps a CR at the very end from reading past the view.
    for (std::size_t i = 0; i < view.size(); ++i)
      if (!(view[i] == '\r' && i + 1 < view.size() && view[i + 1] == '\n')) text += view[i];
    // Decoding comes after the line endings are folded, so a CR and LF that were written as
    // character references survive as two characters. In the other order they would be folded too.
    if (text.find('&') != std::string::npos) text = ecma::transforms::decode_jsx_entities(text);
    return utf8_text(text);
  }

  // Stores the name as given, with no UTF-8 check. Callers pass either a fixed ASCII name or text
  // that has already been through text().
  zc::Identifier identifier(ecma::Span span, std::string name) {
    zc::Identifier id;
    set_base(id.base, span);
    id.name = std::move(name);
    return id;
  }

  // An identifier named by a bundler name: the name is written into the node, not moved there.
  zc::Identifier identifier_of(ecma::Span span, ecma::Atom name) {
    zc::Identifier id;
    set_base(id.base, span);
    assign_utf8(id.name, name.view());
    return id;
  }

  zc::Identifier convert_identifier(const ecma::Ident& ident) {
    zc::Identifier id;
    fill_identifier(id, ident);
    return id;
  }
  // Fills an identifier that already sits in its final place, which lets import specifiers and
  // identifier expressions avoid a move. The rarely used fields are opened for editing only when
  // there is a flag to store.
  void fill_identifier(zc::Identifier& id, const ecma::Ident& ident) {
    set_base(id.base, ident.span);
    assign_utf8(id.name, ident.sym.view());
    if (ident.optional) id.rare.edit().optional = true;
  }

  zc::StringLiteral string_literal(const ecma::Str& str) { return gen::convert(*this, str); }

  // Hands a node to the table under its span, which is the key for finding it again. When the
  // caller wanted no source nodes, table_ is null and is passed on as such, so the test is not
  // repeated at each call.
  template <class T>
  void keep(ecma::Span span, const T& node) {
    keep_source_node(table_, span, node);
  }

  // Reduces a type to one of three shapes. The number keyword stays itself, an unqualified
  // reference without type arguments keeps its name, and everything else becomes the any keyword:
  // `Foo` stays a reference to Foo, while `string`, `A.B` and `Foo<T>` turn into any. The offsets
  // are always those of the original type. With keep_copy the full type also goes to the table;
  // callers that keep the enclosing node pass false.
  boost::json::value ts_type(const ecma::TsType& type, bool keep_copy) {
    if (keep_copy) keep(ecma::span_of(type), type);
    const ecma::Span span = ecma::span_of(type);
    if (const auto* keyword = type.get<ecma::TsKeywordType>()) {
      if (keyword->kind == ecma::TsKeywordTypeKind::Number) return reduced("TSNumberKeyword", span);
    } else if (const auto* ref = type.get<ecma::TsTypeRef>()) {
      const auto* name = ref->type_name.get<ecma::Ident>();
      // A qualified name is not an Ident, so name is null for `A.B`; together with references that
      // carry type arguments it falls through to the any keyword below.
      if (name && !ref->type_params) {
        boost::json::object o;
        o.emplace("type", "TSTypeReference");
        boost::json::object type_name;
        type_name.emplace("type", "Identifier");
        type_name.emplace("name", text(name->sym));
        o.emplace("typeName", std::move(type_name));
        o.emplace("start", std::uint64_t{span.lo});
        o.emplace("end", std::uint64_t{span.hi});
        return o;
      }
    }
    return reduced("TSAnyKeyword", span);
  }

  // Keeps the whole annotation under its own span and emits the reduced form. The inner type is
  // asked for without a copy, because the kept annotation already contains it.
  zc::Json type_annotation(const ecma::TsTypeAnn& annotation) {
    keep(annotation.span, annotation);
    boost::json::object o;
    o.emplace("type", "TSTypeAnnotation");
    o.emplace("typeAnnotation", ts_type(annotation.type_ann, false));
    o.emplace("start", std::uint64_t{annotation.span.lo});
    o.emplace("end", std::uint64_t{annotation.span.hi});
    return zc::Json(std::move(o));
  }

  // The type of an `as`, `satisfies` or `<T>` expression, kept whole for the way back.
  zc::Json kept_type(const ecma::TsType& type) { return zc::Json(ts_type(type, true)); }

  // The first dereference opens the optional and the second the arena box. An absent annotation
  // stays absent and does not become JSON null, which elsewhere in this class marks something that
  // is present but not described.
  template <class P>
  std::optional<zc::Json> optional_annotation(const std::optional<ecma::ArenaBox<P>>& annotation) {
    if (!annotation) return std::nullopt;
    return type_annotation(**annotation);
  }

  // Records that something was written without saying what: JSON null for present, no value for
  // absent. For type parameters, `f<T>()` gives null and `f()` gives nothing, so a reader must
  // test the optional, not the JSON inside it.
  template <class P>
  static std::optional<zc::Json> null_if_present(const std::optional<P>& present) {
    if (!present) return std::nullopt;
    return zc::Json(boost::json::value(nullptr));
  }

  // A false flag becomes an absent field, not a stored false, so output built from these nodes can
  // leave the field out.
  static std::optional<bool> true_or_absent(bool flag) { return flag ? std::optional<bool>(true) : std::nullopt; }

  // ---- module

  void convert_module(const ecma::Module& module, const ecma::Comments& comments) {
    zc::Program& program = out_.file.program;
    // The file node and the program node get the same span, that of the module.
    set_base(program.base, module.span);
    set_base(out_.file.base, module.span);
    // Directives are collected only from the start of the body, and the first item of another kind
    // ends that for good. In `"use strict"; import "a"; "x";` the first string becomes a directive
    // and the last stays an expression statement in the body.
    bool prologue = true;
    program.body.reserve(module.body.size());  // exact (less the directives): no growth slack
    for (const ecma::ModuleItem& item : module.body) {
      if (prologue) {
        if (const auto* stmt = std::get_if<ecma::Stmt>(&item.base())) {
          if (auto directive = as_directive(*stmt)) {
            program.directives.push_back(std::move(*directive));
            continue;
          }
        }
        prologue = false;
      }
      program.body.push_back(dispatch(item, [&](const auto& n) { return module_item(n); }));
    }
    out_.file.comments = file_comments(cx_, comments);
  }

  // Tests only the shape: an expression statement whose expression is itself a string literal.
  // Whether it stands early enough to count is for the caller, so call this only while still in
  // the prologue. The directive takes the statement's span and its value the string's.
  std::optional<zc::Directive> as_directive(const ecma::Stmt& stmt) {
    const auto* expr_stmt = stmt.get<ecma::ExprStmt>();
    if (!expr_stmt) return std::nullopt;
    const auto* str = expr_stmt->expr.get<ecma::Str>();
    if (!str) return std::nullopt;
    zc::Directive directive;
    set_base(directive.base, expr_stmt->span);
    set_base(directive.value.base, str->span);
    assign_utf8(directive.value.value, str->value.view());
    return directive;
  }

  zc::Statement module_item(const ecma::ModuleDecl& decl) {
    return dispatch(decl, [&](const auto& n) { return module_decl(n); });
  }
  zc::Statement module_item(const ecma::Stmt& stmt) { return convert_statement(stmt); }

  // Precondition: the union holds an identifier or a string. Anything that is not an identifier is
  // dereferenced as a string without a check.
  zc::ModuleExportName export_name(const ecma::ModuleExportName& name) {
    if (const auto* ident = name.get<ecma::Ident>()) return convert_identifier(*ident);
    return string_literal(*name.get<ecma::Str>());
  }

  // No clause gives no value, while an empty clause gives an empty list, so the two stay distinct.
  // Members that are not a plain key with a string value are skipped: spreads, shorthands, methods
  // and values of other kinds. So are those whose key is neither a name, a string nor a number.
  std::optional<std::vector<zc::ImportAttribute>> attributes(
      const std::optional<ecma::ArenaBox<ecma::ObjectLit>>& with) {
    if (!with) return std::nullopt;
    std::vector<zc::ImportAttribute> out;
    for (const ecma::PropOrSpread& member : (*with)->props) {
      const auto* prop = member.sub<ecma::Prop>();
      const auto* kv = prop ? prop->get<ecma::KeyValueProp>() : nullptr;
      if (!kv) continue;
      const auto* value = kv->value.get<ecma::Str>();
      if (!value) continue;
      // A name key is an identifier, a quoted key a string literal (a number is held as
      // the string it reads as).
      std::optional<zc::ImportAttributeKey> key;
      // At most one of the three tests below matches, since the key union holds a single
      // alternative. If none does, key stays empty and the member is skipped.
      const ecma::Span key_span = ecma::span_of(kv->key);
      if (const auto* ident = kv->key.get<ecma::IdentName>()) key = identifier_of(key_span, ident->sym);
      if (const auto* str = kv->key.get<ecma::Str>()) key = string_literal(*str);
      if (const auto* num = kv->key.get<ecma::Num>()) {
        zc::StringLiteral s;
        set_base(s.base, key_span);
        s.value = plain_decimal(num->value);
        key = std::move(s);
      }
      if (!key) continue;
      zc::ImportAttribute attribute;
      attribute.key = std::move(*key);
      attribute.value = string_literal(*value);
      // The attribute spans from the smaller start to the larger end of its key and value. A key
      // at 20 to 24 with a value at 26 to 32 gives 20 to 32.
      set_base(attribute.base, {std::min(key_span.lo, value->span.lo), std::max(key_span.hi, value->span.hi)});
      out.push_back(std::move(attribute));
    }
    return out;
  }

  static std::string plain_decimal(double value);

  zc::Statement module_decl(const ecma::ImportDecl& n) {
    zc::ImportDeclaration decl;
    set_base(decl.base, n.span);
    // Reserving for the full count matters beyond speed of growth: each named specifier is filled
    // through a reference to its slot, and no reallocation moves the finished ones.
    decl.specifiers.reserve(n.specifiers.size());
    for (const ecma::ImportSpecifier& specifier : n.specifiers) {
      // A named specifier, the common kind, is written in place.
      if (const auto* named = specifier.get<ecma::ImportNamedSpecifier>())
        fill_import_specifier(
            std::get<zc::ImportSpecifierData>(decl.specifiers.emplace_back(std::in_place_type<zc::ImportSpecifierData>)),
            *named);
      else
        decl.specifiers.push_back(dispatch(specifier, [&](const auto& s) { return import_specifier(s); }));
    }
    decl.source = string_literal(*n.src);
    // The type flag is tested before the typeof flag, and an import with neither is a value
    // import. The same order is used for a single specifier below.
    decl.import_kind = n.type_only   ? zc::ImportKind::Type
                       : n.is_typeof ? zc::ImportKind::TypeOf
                                     : zc::ImportKind::Value;
    decl.attributes = attributes(n.with);
    return statement(std::move(decl));
  }

  // The loop over specifiers handles this kind before it dispatches, yet dispatch is compiled for
  // each alternative of the union, so an overload answering for this one is still supplied.
  zc::ImportSpecifier import_specifier(const ecma::ImportNamedSpecifier& n) {
    zc::ImportSpecifierData s;
    fill_import_specifier(s, n);
    return zc::ImportSpecifier(std::move(s));
  }
  void fill_import_specifier(zc::ImportSpecifierData& s, const ecma::ImportNamedSpecifier& n) {
    set_base(s.base, n.span);
    fill_identifier(s.local, n.local);
    // Without an `as`, the imported name is a copy of the local one, span included: `import { a }`
    // gives two identifiers a at the same place. The local identifier must therefore be filled
    // first.
    if (n.imported)
      s.imported = export_name(*n.imported);
    else
      s.imported.emplace<zc::Identifier>(s.local);
    s.import_kind = n.is_type_only ? zc::ImportKind::Type
                    : n.is_typeof  ? zc::ImportKind::TypeOf
                                   : zc::ImportKind::Value;
  }
  template <class T>
  zc::ImportSpecifier import_specifier(const T& n) requires gen::converts<T> {
    return zc::ImportSpecifier(gen::convert(*this, n));
  }

  // Converting the inner declaration may yield a statement instead of a declaration. That
  // statement then stands alone, and no export node is made around it. Otherwise the declaration
  // is moved into an export that has the span of the whole item.
  zc::Statement module_decl(const ecma::ExportDecl& n) {
    DeclOut converted = declaration(n.decl);
    if (auto* s = std::get_if<zc::Statement>(&converted)) return std::move(*s);
    zc::ExportNamedDeclaration decl;
    set_base(decl.base, n.span);
    decl.declaration = boxed(std::move(std::get<zc::Declaration>(converted)));
    decl.export_kind = zc::ExportKind::Value;
    return statement(std::move(decl));
  }

  // An export list with or without a source: `export { a }` leaves the source unset, while `export
  // { a } from "b"` sets it. The two dereferences open the optional and then the box.
  zc::Statement module_decl(const ecma::NamedExport& n) {
    zc::ExportNamedDeclaration decl;
    set_base(decl.base, n.span);
    decl.specifiers.reserve(n.specifiers.size());
    for (const ecma::ExportSpecifier& specifier : n.specifiers)
      decl.specifiers.push_back(dispatch(specifier, [&](const auto& s) { return export_specifier(s); }));
    if (n.src) decl.source = string_literal(**n.src);
    decl.export_kind = n.type_only ? zc::ExportKind::Type : zc::ExportKind::Value;
    decl.attributes = attributes(n.with);
    return statement(std::move(decl));
  }

  zc::ExportSpecifier export_specifier(const ecma::ExportNamedSpecifier& n) {
    zc::ExportSpecifierData s;
    set_base(s.base, n.span);
    s.local = export_name(n.orig);
    // Without an `as`, the exported name is a copy of the local one, so local has to be assigned
    // on the line before. `export { a as b }` gives local a and exported b.
    s.exported = n.exported ? export_name(*n.exported) : s.local;
    s.export_kind = n.is_type_only ? zc::ExportKind::Type : zc::ExportKind::Value;
    return zc::ExportSpecifier(std::move(s));
  }
  zc::ExportSpecifier export_specifier(const ecma::ExportNamespaceSpecifier& n) {
    return zc::ExportSpecifier(gen::convert(*this, n));
  }

  // Three forms arrive here: a function, a class, or an interface. The first two are expressions
  // in the bundler's tree and become declarations in the compiler's, with a null name pointer when
  // they are anonymous, as in `export default function () {}`.
  zc::Statement module_decl(const ecma::ExportDefaultDecl& n) {
    if (const auto* fn = n.decl.get<ecma::FnExpr>()) {
      // A default-exported overload signature is a type: nothing runs.
      if (!fn->function->body) return empty_statement(n.span);
      zc::ExportDefaultDeclaration decl;
      set_base(decl.base, n.span);
      decl.declaration =
          boxed(zc::ExportDefaultDecl(function_declaration(fn->ident ? &*fn->ident : nullptr, *fn->function, false)));
      return statement(std::move(decl));
    }
    if (const auto* cls = n.decl.get<ecma::ClassExpr>()) {
      zc::ExportDefaultDeclaration decl;
      set_base(decl.base, n.span);
      decl.declaration =
          boxed(zc::ExportDefaultDecl(class_declaration(cls->ident ? &*cls->ident : nullptr, *cls->class_, false)));
      return statement(std::move(decl));
    }
    // `export default interface` exports no value: the item is kept whole.
    return kept_item(
        n.span, ecma::ModuleDecl(ecma::ArenaBox<ecma::ExportDefaultDecl>(const_cast<ecma::ExportDefaultDecl*>(&n))));
  }

  zc::Statement module_decl(const ecma::ExportDefaultExpr& n) {
    zc::ExportDefaultDeclaration decl;
    set_base(decl.base, n.span);
    // The inner box is the alternative of ExportDefaultDecl that holds an expression, and the
    // outer one is the box the declaration field itself takes.
    decl.declaration = boxed(zc::ExportDefaultDecl(boxed(convert_expression(n.expr))));
    return statement(std::move(decl));
  }

  zc::Statement module_decl(const ecma::ExportAll& n) {
    zc::ExportAllDeclaration decl;
    set_base(decl.base, n.span);
    decl.source = string_literal(*n.src);
    decl.export_kind = n.type_only ? zc::ExportKind::Type : zc::ExportKind::Value;
    decl.attributes = attributes(n.with);
    return statement(std::move(decl));
  }

  // Items the compiler AST has no place for: an empty statement at the item's span, and the
  // item itself in the table for the way back.
  template <class T>
  zc::Statement module_decl(const T& n) requires std::is_same_v<T, ecma::TsImportEqualsDecl> ||
      std::is_same_v<T, ecma::TsExportAssignment> || std::is_same_v<T, ecma::TsNamespaceExportDecl> {
    return kept_item(n.span, ecma::ModuleDecl(ecma::ArenaBox<T>(const_cast<T*>(&n))));
  }

  // `decl` may point at the module's own node (the union holds non-const boxes): keeping it
  // copies it deep into the table, and nothing writes through it.
  zc::Statement kept_item(ecma::Span span, const ecma::ModuleDecl& decl) {
    // The item is kept under the same span that the empty statement carries, so the statement left
    // in the body leads back to the kept copy. Passing a different span for either would break
    // that link.
    keep(span, ecma::ModuleItem(decl));
    return empty_statement(span);
  }

  zc::Statement empty_statement(ecma::Span span) {
    zc::EmptyStatement s;
    set_base(s.base, span);
    return statement(std::move(s));
  }

  // ---- statements

  // Each recursive entry continues on a fresh stack when this one runs low: the nesting
  // limit bounds the depth, not the stack a caller gives.
  zc::Statement convert_statement(const ecma::Stmt& stmt) {
    // The stack test comes before the depth guard. deep_call enters this function again, and only
    // that second entry takes the guard, so moving to a fresh stack does not count as an extra
    // level. The pattern, expression, element and fragment entries keep the same order.
    if (support::stack_low()) return support::deep_call([&] { return convert_statement(stmt); });
    zc::DepthGuard guard(depth_);
    if (!guard) {
      // Past the limit the subtree is replaced by an empty statement and the flag is set. The walk
      // goes on with the siblings, so a caller must look at too_deep before relying on the result.
      out_.too_deep = true;
      return empty_statement(ecma::span_of(stmt));
    }
    return dispatch(stmt, [&](const auto& n) { return stmt_of(n); });
  }

  // The box is given the conversion as a callable, not a finished statement. expression_boxed does
  // the same for expressions.
  zc::NodeBox<zc::Statement> statement_boxed(const ecma::Stmt& stmt) {
    return zc::NodeBox<zc::Statement>::of_result([&] { return convert_statement(stmt); });
  }

  zc::BlockStatement block(const ecma::BlockStmt& n) { return block_of(n.span, n.stmts); }

  // Splits leading string statements into directives by the same rule as the module body. block()
  // sends function bodies and plain blocks alike through here, so the rule applies to both. The
  // reserved size is an upper bound, because directives go to their own list.
  zc::BlockStatement block_of(ecma::Span span, const ecma::Vec<ecma::Stmt>& stmts) {
    zc::BlockStatement b;
    set_base(b.base, span);
    b.body.reserve(stmts.size());  // exact (less the directives): no growth slack
    bool prologue = true;
    for (const ecma::Stmt& stmt : stmts) {
      if (prologue) {
        if (auto directive = as_directive(stmt)) {
          b.directives.push_back(std::move(*directive));
          continue;
        }
        prologue = false;
      }
      b.body.push_back(convert_statement(stmt));
    }
    return b;
  }

  // Gives a body to functions and accessors that have none, since their compiler nodes take a
  // block. It carries the span its caller passes, that of the function or accessor.
  zc::BlockStatement empty_block(ecma::Span span) {
    zc::BlockStatement b;
    set_base(b.base, span);
    return b;
  }

  zc::Statement stmt_of(const ecma::BlockStmt& n) { return statement(block(n)); }
  zc::Statement stmt_of(const ecma::EmptyStmt& n) { return empty_statement(n.span); }
  // The kinds that copy field by field.
  template <class T>
  zc::Statement stmt_of(const T& n) requires gen::converts<T> {
    // Chosen for kinds the generated code can convert. Where a hand-written stmt_of fits equally
    // well, overload resolution prefers it as a non-template, so adding one overrides the
    // generated conversion.
    return statement(gen::convert(*this, n));
  }
  // The head of a loop: a declaration, or what `rest` makes of anything else.
  template <class Out, class U, class F>
  Out loop_head(const U& head, F&& rest) {
    // The branches are chosen at compile time for each alternative, so `rest` need only accept
    // what is neither a variable nor a using declaration: an expression in for_init, a pattern in
    // for_head. The explicit return type makes the branches agree on Out.
    return dispatch(head, [&](const auto& h) -> Out {
      using T = std::decay_t<decltype(h)>;
      if constexpr (std::is_same_v<T, ecma::VarDecl>)
        return gen::convert(*this, h);
      else if constexpr (std::is_same_v<T, ecma::UsingDecl>)
        return using_declaration(h);
      else
        return rest(h);
    });
  }
  zc::ForInit for_init(const ecma::VarDeclOrExpr& init) {
    return loop_head<zc::ForInit>(init, [&](const ecma::Expr& e) { return expression_boxed(e); });
  }
  zc::ForInOfLeft for_head(const ecma::ForHead& head) {
    return loop_head<zc::ForInOfLeft>(head, [&](const ecma::Pat& p) { return boxed(convert_pattern(p)); });
  }
  zc::Statement stmt_of(const ecma::Decl& n) {
    DeclOut out = declaration(n);
    // A result that is already a statement passes through. Otherwise the declaration variant is
    // opened, and the node in it becomes a statement of its own kind: a function declaration ends
    // up directly in KnownStatement, not inside a Declaration.
    if (auto* s = std::get_if<zc::Statement>(&out)) return std::move(*s);
    return std::visit([](auto&& d) { return statement(std::move(d)); }, std::move(std::get<zc::Declaration>(out)));
  }

  // ---- declarations

  using DeclOut = std::variant<zc::Declaration, zc::Statement>;
  // Some declaration kinds have only a statement form in the compiler's tree, so the result is
  // either. stmt_of and the ExportDecl overload of module_decl both test for the statement first.
  // The explicit DeclOut gives the overloads, which differ in return type, one common type.
  DeclOut declaration(const ecma::Decl& decl) {
    return dispatch(decl, [&](const auto& n) { return DeclOut(decl_of(n)); });
  }

  zc::Declaration decl_of(const ecma::ClassDecl& n) { return class_declaration(&n.ident, *n.class_, n.declare); }
  zc::Declaration decl_of(const ecma::FnDecl& n) {
    // The body alone decides: overload signatures and `declare function` have none and take the
    // type-only form, whose parameters are JSON. A function with a body becomes a full
    // declaration.
    if (!n.function->body) return declare_function(n);
    return function_declaration(&n.ident, *n.function, n.declare);
  }
  zc::Declaration decl_of(const ecma::VarDecl& n) { return gen::convert(*this, n); }
  zc::Declaration decl_of(const ecma::UsingDecl& n) { return using_declaration(n); }
  zc::Declaration decl_of(const ecma::TsInterfaceDecl& n) {
    // The interface is kept whole, and the compiler node has only its name, its flags and marks
    // for what was present. The members are found solely in the kept copy; body is JSON null here.
    keep(n.span, n);
    zc::TSInterfaceDeclaration d;
    set_base(d.base, n.span);
    d.id = convert_identifier(n.id);
    d.body = zc::Json(nullptr);
    d.type_parameters = null_if_present(n.type_params);
    // The list stays empty even when interfaces were extended: `extends A, B` gives an empty list,
    // no extends clause gives no list. Only its presence carries meaning.
    if (!n.extends.empty()) d.extends = std::vector<zc::Json>{};
    d.declare = true_or_absent(n.declare);
    return d;
  }
  zc::Declaration decl_of(const ecma::TsTypeAliasDecl& n) {
    keep(n.span, n);
    zc::TSTypeAliasDeclaration d;
    set_base(d.base, n.span);
    d.id = convert_identifier(n.id);
    // No separate copy of the aliased type is asked for, as the kept alias contains it.
    d.type_annotation = zc::Json(ts_type(n.type_ann, false));
    d.type_parameters = null_if_present(n.type_params);
    d.declare = true_or_absent(n.declare);
    return d;
  }
  zc::Declaration decl_of(const ecma::TsEnumDecl& n) {
    // Members are not converted; the node carries the name and the two flags, and the rest is in
    // the kept copy.
    keep(n.span, n);
    zc::TSEnumDeclaration d;
    set_base(d.base, n.span);
    d.id = convert_identifier(n.id);
    d.declare = true_or_absent(n.declare);
    d.is_const = true_or_absent(n.is_const);
    return d;
  }
  zc::Declaration decl_of(const ecma::TsModuleDecl& n) {
    keep(n.span, n);
    zc::TSModuleDeclaration d;
    set_base(d.base, n.span);
    // Neither the name nor the body is converted. Both are JSON null, and the kept copy has them.
    d.id = zc::Json(nullptr);
    d.body = zc::Json(nullptr);
    d.declare = true_or_absent(n.declare);
    d.global = true_or_absent(n.global);
    return d;
  }
  zc::Declaration decl_of(const ecma::FlowOpaqueType& n) {
    zc::OpaqueType d;
    set_base(d.base, n.span);
    d.id = convert_identifier(n.id);
    if (n.supertype) d.supertype = zc::Json(ts_type(*n.supertype, false));
    // The two types treat absence differently: a missing supertype leaves its field unset, while a
    // missing implementation type becomes JSON null.
    d.impltype = n.impltype ? zc::Json(ts_type(*n.impltype, false)) : zc::Json(nullptr);
    d.type_parameters = null_if_present(n.type_params);
    return d;
  }
  // Not a declaration of the compiler AST: a statement of its own, never exported.
  zc::Statement decl_of(const ecma::FlowDeclareModuleExports& n) { return statement(gen::convert(*this, n)); }

  // One pattern comes out for each parameter, in order, so positions in the result match the
  // source. Annotations and defaults travel inside the pattern.
  std::vector<zc::PatternLike> params(const ecma::Vec<ecma::Param>& list) {
    std::vector<zc::PatternLike> out;
    out.reserve(list.size());
    for (const ecma::Param& p : list) out.push_back(convert_pattern(p.pat));
    return out;
  }

  // The fields a function declaration, expression or method takes from the bundler's function.
  template <class F>
  void function_fields(F& out, const ecma::Function& fn) {
    // Base, name and key are not set here; each caller does that itself, before or after. It is a
    // template because three unrelated node types share these field names. A function without a
    // body gets an empty block at the function's own span.
    out.params = params(fn.params);
    out.body = fn.body ? block(*fn.body) : empty_block(fn.span);
    out.generator = fn.is_generator;
    out.is_async = fn.is_async;
    out.return_type = optional_annotation(fn.return_type);
    out.type_parameters = null_if_present(fn.type_params);
  }

  // The node takes the span of the function, not of the statement or export around it. A null
  // ident leaves the id unset, which is how an anonymous default export arrives.
  zc::FunctionDeclaration function_declaration(const ecma::Ident* ident, const ecma::Function& fn, bool declare) {
    zc::FunctionDeclaration d;
    set_base(d.base, fn.span);
    if (ident) d.id = convert_identifier(*ident);
    function_fields(d, fn);
    d.declare = true_or_absent(declare);
    return d;
  }

  // A function without a body (an overload signature, `declare function`) declares a type.
  zc::Declaration declare_function(const ecma::FnDecl& n) {
    const ecma::Function& fn = *n.function;
    zc::TSDeclareFunction d;
    set_base(d.base, fn.span);
    d.id = convert_identifier(n.ident);
    for (const ecma::Param& p : fn.params) {
      auto written = zc::json::write_pattern_like(convert_pattern(p.pat));
      // A pattern that cannot be written as JSON leaves a null in its place and is not dropped.
      // With three parameters of which the second fails, the list is first, null, third, so the
      // positions still hold.
      d.params.push_back(written ? zc::Json(std::move(*written)) : zc::Json(nullptr));
    }
    d.is_async = fn.is_async;
    d.declare = true_or_absent(n.declare);
    d.generator = fn.is_generator;
    d.return_type = optional_annotation(fn.return_type);
    d.type_parameters = null_if_present(fn.type_params);
    return d;
  }

  // Must be given the class's own span, because the class nodes and their empty bodies carry that
  // same span and lead back to the copy. Both declarations and expressions go through here.
  void keep_class(const ecma::Class& cls) { keep(cls.span, cls); }

  zc::ClassBody empty_class_body(ecma::Span span) {
    zc::ClassBody body;
    set_base(body.base, span);
    return body;
  }

  // Converts the name and the superclass expression but none of the members: the body is empty,
  // and the real one is in the copy kept on the first line. Code that reads this node must not
  // take the empty body to mean that the class has no members.
  zc::ClassDeclaration class_declaration(const ecma::Ident* ident, const ecma::Class& cls, bool declare) {
    keep_class(cls);
    zc::ClassDeclaration d;
    set_base(d.base, cls.span);
    if (ident) d.id = convert_identifier(*ident);
    if (cls.super_class) d.super_class = expression_boxed(*cls.super_class);
    d.body = empty_class_body(cls.span);
    d.type_parameters = null_if_present(cls.type_params);
    d.is_abstract = true_or_absent(cls.is_abstract);
    d.declare = true_or_absent(declare);
    return d;
  }

  zc::VariableDeclaration using_declaration(const ecma::UsingDecl& n) {
    zc::VariableDeclaration d;
    set_base(d.base, n.span);
    d.declarations.reserve(n.decls.size());
    for (const ecma::VarDeclarator& declarator : n.decls) d.declarations.push_back(gen::convert(*this, declarator));
    d.kind = zc::VariableDeclarationKind::Using;
    // Both `using` and `await using` get the kind Using, so the awaited ones are told apart by
    // their span alone. An `await using` at 5 to 25 records the pair 5 and 25. Changing the span
    // set on the node above would lose the match.
    if (n.is_await) out_.await_using_spans.emplace(n.span.lo, n.span.hi);
    return d;
  }

  // ---- patterns

  zc::PatternLike convert_pattern(const ecma::Pat& pat) {
    if (support::stack_low()) return support::deep_call([&] { return convert_pattern(pat); });
    zc::DepthGuard guard(depth_);
    if (!guard) {
      // A pattern is still needed past the limit, so an identifier with a reserved-looking name
      // takes the place of the subtree, and the flag tells the caller. convert_expression does the
      // same.
      out_.too_deep = true;
      return identifier(ecma::span_of(pat), "__invalid__");
    }
    return dispatch(pat, [&](const auto& n) { return pattern_of(n); });
  }

  zc::Identifier binding_identifier(const ecma::BindingIdent& n) {
    zc::Identifier id = convert_identifier(n.id);
    // The rare fields are opened only for identifiers that carry a type, so plain names do not get
    // them from here.
    if (n.type_ann) id.rare.edit().type_annotation = optional_annotation(n.type_ann);
    return id;
  }

  zc::PatternLike pattern_of(const ecma::BindingIdent& n) { return binding_identifier(n); }
  // The kinds that copy field by field.
  template <class T>
  zc::PatternLike pattern_of(const T& n) requires gen::converts<T> {
    return gen::convert(*this, n);
  }
  // The base is set last because the span may grow on the way. If `...args: T[]` has its rest
  // pattern at 1 to 8 and the annotation ends at 13, the element ends up spanning 1 to 13.
  zc::PatternLike pattern_of(const ecma::RestPat& n) {
    zc::RestElement r;
    ecma::Span span = n.span;
    r.argument = boxed(convert_pattern(n.arg));
    r.type_annotation = optional_annotation(n.type_ann);
    // An arrow's `...args: T[]` holds the annotation on its target: the rest element takes
    // it over and ends where it ends.
    const auto take_over = [&](const auto* source, zc::Opt<zc::Json>* annotation) {
      // Does nothing if the rest element has an annotation of its own, or if the target is of
      // another kind or has none. Source and converted target must agree: the former supplies the
      // end offset, the latter the JSON. After the move the target's field is reset, so the
      // annotation appears once.
      if (n.type_ann || !source || !source->type_ann || !annotation || !*annotation) return;
      r.type_annotation = std::move(*annotation);
      annotation->reset();
      span.hi = std::max(span.hi, (*source->type_ann)->span.hi);
    };
    // These pointers look into the converted argument, so r.argument must not be reassigned until
    // all three attempts are done. At most one of them can find its kind, and the others pass
    // null.
    auto* id = std::get_if<zc::Identifier>(&*r.argument);
    take_over(n.arg.get<ecma::BindingIdent>(),
              id && id->rare->type_annotation ? &id->rare.edit().type_annotation : nullptr);
    auto* array = std::get_if<zc::ArrayPattern>(&*r.argument);
    take_over(n.arg.get<ecma::ArrayPat>(), array ? &array->type_annotation : nullptr);
    auto* object = std::get_if<zc::ObjectPattern>(&*r.argument);
    take_over(n.arg.get<ecma::ObjectPat>(), object ? &object->type_annotation : nullptr);
    set_base(r.base, span);
    return r;
  }
  zc::PatternLike pattern_of(const ecma::Invalid& n) { return identifier(n.span, "__invalid__"); }
  zc::PatternLike pattern_of(const ecma::Expr& n) { return expression_target(n); }

  zc::ObjectPatternProperty object_pattern_property(const ecma::ObjectPatProp& prop) {
    if (const auto* kv = prop.get<ecma::KeyValuePatProp>()) {
      zc::ObjectPatternProp p;
      const ecma::Span key_span = ecma::span_of(kv->key);
      const ecma::Span value_span = ecma::span_of(kv->value);
      // The span is put together from the key and the value, taking the smaller start and the
      // larger end. In `{ a: b }` it runs from a to b.
      set_base(p.base, {std::min(key_span.lo, value_span.lo), std::max(key_span.hi, value_span.hi)});
      p.computed = kv->key.is<ecma::ComputedPropName>();
      p.key = boxed(prop_name(kv->key));
      p.value = boxed(convert_pattern(kv->value));
      return p;
    }
    if (const auto* assign = prop.get<ecma::AssignPatProp>()) {
      zc::ObjectPatternProp p;
      set_base(p.base, assign->span);
      // Both shorthand forms need the name twice. `{ a }` gives key a and value a; `{ a = 1 }`
      // gives key a and an assignment pattern with a on the left and 1 on the right. The value
      // gets copies and the key takes the original, so the move has to come last.
      zc::Identifier key = convert_identifier(assign->key.id);
      p.shorthand = true;
      if (assign->value) {
        zc::AssignmentPattern a;
        set_base(a.base, assign->span);
        a.left = boxed(zc::PatternLike(key));
        a.right = expression_boxed(*assign->value);
        p.value = boxed(zc::PatternLike(std::move(a)));
      } else {
        p.value = boxed(zc::PatternLike(key));
      }
      p.key = boxed(zc::Expression(std::move(key)));
      return p;
    }
    // Only a rest pattern is left once the other two kinds are ruled out, and it is dereferenced
    // on that basis. Its annotation is not carried over on this path.
    const ecma::RestPat& rest = *prop.get<ecma::RestPat>();
    zc::RestElement r;
    set_base(r.base, rest.span);
    r.argument = boxed(convert_pattern(rest.arg));
    return r;
  }

  // An expression where a pattern is expected: through parentheses and type wrappers to an
  // identifier or a member.
  zc::PatternLike expression_target(const ecma::Expr& expr) {
    // Peels one wrapper per turn until none is left: `(a.b as T)!` goes through the non-null, the
    // parentheses and the cast to the member a.b. Wrappers are not recorded in the result.
    const ecma::Expr* e = &expr;
    for (;;) {
      if (const auto* p = e->get<ecma::ParenExpr>())
        e = &p->expr;
      else if (const auto* as = e->get<ecma::TsAsExpr>())
        e = &as->expr;
      else if (const auto* sat = e->get<ecma::TsSatisfiesExpr>())
        e = &sat->expr;
      else if (const auto* nn = e->get<ecma::TsNonNullExpr>())
        e = &nn->expr;
      else if (const auto* ta = e->get<ecma::TsTypeAssertion>())
        e = &ta->expr;
      else if (const auto* inst = e->get<ecma::TsInstantiation>())
        e = &inst->expr;
      else
        break;
    }
    if (const auto* member = e->get<ecma::MemberExpr>()) return member_expression(*member);
    if (const auto* super_prop = e->get<ecma::SuperPropExpr>()) return super_member(*super_prop);
    if (const auto* ident = e->get<ecma::Ident>()) return convert_identifier(*ident);
    // Anything other than a member, a super property or a name becomes a marker identifier. It
    // takes the span of the whole original expression, not of the part reached by peeling.
    return identifier(ecma::span_of(expr), "__unknown_target__");
  }

  zc::PatternLike assign_target(const ecma::AssignTarget& target) {
    // An optional chain gets a marker name, as it is no valid assignment target. The last branch
    // covers the wrapper kinds, each of which must have an `expr` field; an alternative without
    // one would fail to compile there, not slip through.
    return dispatch(target, [&](const auto& n) -> zc::PatternLike {
      using T = std::decay_t<decltype(n)>;
      if constexpr (std::is_same_v<T, ecma::BindingIdent>)
        return binding_identifier(n);
      else if constexpr (std::is_same_v<T, ecma::MemberExpr>)
        return member_expression(n);
      else if constexpr (std::is_same_v<T, ecma::SuperPropExpr>)
        return super_member(n);
      else if constexpr (std::is_same_v<T, ecma::OptChainExpr>)
        return identifier(n.span, "__unknown_target__");
      else if constexpr (std::is_same_v<T, ecma::ArrayPat> || std::is_same_v<T, ecma::ObjectPat>)
        return gen::convert(*this, n);
      else if constexpr (std::is_same_v<T, ecma::Invalid>)
        return identifier(n.span, "__invalid__");
      else
        return expression_target(n.expr);
    });
  }

  // ---- expressions

  zc::NodeBox<zc::Expression> expression_boxed(const ecma::Expr& expr) {
    return zc::NodeBox<zc::Expression>::of_result([&] { return convert_expression(expr); });
  }

  // The kinds that copy field by field. Defined before the generic lambda that calls it, which clang
  // otherwise leaves without an instantiation.
  template <class T>
  zc::Expression expr_of(const T& n) requires gen::converts<T> {
    return gen::convert(*this, n);
  }

  zc::Expression convert_expression(const ecma::Expr& expr) {
    if (support::stack_low()) return support::deep_call([&] { return convert_expression(expr); });
    zc::DepthGuard guard(depth_);
    if (!guard) {
      out_.too_deep = true;
      return identifier(ecma::span_of(expr), "__invalid__");
    }
    return dispatch(expr, [&](const auto& n) -> zc::Expression { return expr_of(n); });
  }

  // Spreads stay in place among the plain arguments, so the order and count are those of the
  // source.
  std::vector<zc::Expression> arguments(const ecma::Vec<ecma::ExprOrSpread>& args) {
    std::vector<zc::Expression> out;
    out.reserve(args.size());
    for (const ecma::ExprOrSpread& arg : args) out.push_back(expr_or_spread(arg));
    return out;
  }

  zc::Expression expr_or_spread(const ecma::ExprOrSpread& arg) {
    if (!arg.spread) return convert_expression(arg.expr);
    return spread_element(*arg.spread, arg.expr);
  }

  zc::SpreadElement spread_element(ecma::Span dots, const ecma::Expr& argument) {
    zc::SpreadElement s;
    const ecma::Span span = ecma::span_of(argument);
    // The bundler stores the dots and the argument with separate spans, and the node covers both:
    // dots at 4 to 7 and an argument at 7 to 11 give 4 to 11.
    set_base(s.base, {std::min(dots.lo, span.lo), std::max(dots.hi, span.hi)});
    s.argument = expression_boxed(argument);
    return s;
  }

  zc::Expression expr_of(const ecma::FnExpr& n) { return zc::NodeBox<zc::FunctionExpression>(function_expression(n)); }
  zc::Expression expr_of(const ecma::UnaryExpr& n) {
    zc::UnaryExpression e;
    set_base(e.base, n.span);
    e.operator_ = operators::convert_unary_operator(n.op);
    e.prefix = true;
    e.argument = expression_boxed(n.arg);
    return e;
  }
  zc::Expression expr_of(const ecma::BinExpr& n) {
    // The bundler has one node for all binary operators, while the compiler separates logical
    // ones. The operator conversion returns one or the other kind and so picks the node: `a && b`
    // becomes a logical expression and `a + b` a binary one.
    const auto op = operators::convert_binary_operator(n.op);
    if (const auto* logical = std::get_if<zc::LogicalOperator>(&op)) {
      zc::LogicalExpression e;
      set_base(e.base, n.span);
      e.operator_ = *logical;
      e.left = expression_boxed(n.left);
      e.right = expression_boxed(n.right);
      return e;
    }
    zc::BinaryExpression e;
    set_base(e.base, n.span);
    e.operator_ = std::get<zc::BinaryOperator>(op);
    e.left = expression_boxed(n.left);
    e.right = expression_boxed(n.right);
    return e;
  }

  std::pair<zc::Expression, bool> member_property(const ecma::MemberProp& prop) {
    return {member_property_value(prop), prop.is<ecma::ComputedPropName>()};
  }
  // Three forms are possible: a name, a private name, or a computed expression, which is assumed
  // once the first two fail. The result does not show whether brackets were used, so `a.b` and
  // `a[b]` look alike here and callers must record the computed flag separately.
  zc::Expression member_property_value(const ecma::MemberProp& prop) {
    if (const auto* ident = prop.get<ecma::IdentName>()) return identifier_of(ident->span, ident->sym);
    if (const auto* priv = prop.get<ecma::PrivateName>()) return zc::NodeBox<zc::PrivateName>(private_name(*priv));
    return convert_expression(prop.get<ecma::ComputedPropName>()->expr);
  }

  zc::PrivateName private_name(const ecma::PrivateName& n) {
    zc::PrivateName p;
    set_base(p.base, n.span);
    std::string name = text(n.name);
    // The compiler's name has no leading hash: `#x` is stored as x, and a name already without one
    // is left as it is. The span is not shortened, so the inner identifier covers the same range
    // as the private name.
    if (!name.empty() && name.front() == '#') name.erase(0, 1);
    p.id = identifier(n.span, std::move(name));
    return p;
  }

  zc::MemberExpression member_expression(const ecma::MemberExpr& n) {
    zc::MemberExpression e;
    set_base(e.base, n.span);
    e.object = expression_boxed(n.obj);
    e.property = zc::NodeBox<zc::Expression>::of_result([&] { return member_property_value(n.prop); });
    e.computed = n.prop.is<ecma::ComputedPropName>();
    return e;
  }

  zc::MemberExpression super_member(const ecma::SuperPropExpr& n) {
    zc::MemberExpression e;
    set_base(e.base, n.span);
    e.object = boxed(zc::Expression(gen::convert(*this, n.obj)));
    // Only a name or a computed key can follow super. The computed flag is set in the second
    // branch alone.
    if (const auto* ident = n.prop.get<ecma::IdentName>()) {
      e.property = boxed(zc::Expression(identifier_of(ident->span, ident->sym)));
    } else {
      e.property = expression_boxed(n.prop.get<ecma::ComputedPropName>()->expr);
      e.computed = true;
    }
    return e;
  }

  zc::Expression expr_of(const ecma::MemberExpr& n) { return member_expression(n); }
  zc::Expression expr_of(const ecma::SuperPropExpr& n) { return super_member(n); }
  zc::Expression callee(const ecma::Callee& callee) {
    // `super` and `import` are callee kinds of their own in the bundler's union, not expressions,
    // so they go to the generated conversions. An ordinary callee takes the guarded expression
    // path.
    return dispatch(callee, [&](const auto& c) -> zc::Expression {
      using T = std::decay_t<decltype(c)>;
      if constexpr (std::is_same_v<T, ecma::Super> || std::is_same_v<T, ecma::Import>)
        return gen::convert(*this, c);
      else
        return convert_expression(c);
    });
  }
  zc::Expression expr_of(const ecma::NewExpr& n) {
    zc::NewExpression e;
    set_base(e.base, n.span);
    // The parser holds the type arguments of `new Map<K, V>()` as an instantiation around
    // the callee; they are the `new` expression's own, and the callee is `Map`.
    const auto* instantiation = n.callee.get<ecma::TsInstantiation>();
    e.callee = expression_boxed(instantiation ? instantiation->expr : n.callee);
    // `new A` has no argument list and leaves the field as it was built; `new A()` has an empty
    // one and assigns an empty list.
    if (n.args) e.arguments = arguments(*n.args);
    return e;
  }
  // The most common expression: made in the expression's own storage, not moved there.
  zc::Expression expr_of(const ecma::Ident& n) {
    zc::Expression e(std::in_place_type<zc::Identifier>);
    fill_identifier(*std::get_if<zc::Identifier>(&e), n);
    return e;
  }

  zc::TemplateElement template_element(const ecma::TplElement& quasi) {
    zc::TemplateElement element;
    set_base(element.base, quasi.span);
    assign_utf8(element.value.raw, quasi.raw.view());
    // The cooked text may be missing, because a tagged template can contain an escape that is not
    // valid. The raw text is present in both cases.
    if (quasi.cooked) element.value.cooked = text(*quasi.cooked);
    element.tail = quasi.tail;
    return element;
  }
  zc::Expression expr_of(const ecma::ArrowExpr& n) {
    zc::ArrowFunctionExpression e;
    set_base(e.base, n.span);
    e.params.reserve(n.params.size());
    for (const ecma::Pat& p : n.params) e.params.push_back(convert_pattern(p));
    // `x => { f() }` has a block body and `x => f()` an expression body, and the expression flag
    // records which. The two must be set together, as the body's alternative and the flag describe
    // the same fact.
    if (const auto* body = n.body.get<ecma::BlockStmt>()) {
      e.body = boxed(zc::ArrowFunctionBody(block(*body)));
      e.expression = false;
    } else {
      e.body = boxed(zc::ArrowFunctionBody(expression_boxed(*n.body.sub<ecma::Expr>())));
      e.expression = true;
    }
    e.is_async = n.is_async;
    e.generator = n.is_generator;
    e.return_type = optional_annotation(n.return_type);
    e.type_parameters = null_if_present(n.type_params);
    return e;
  }
  zc::Expression expr_of(const ecma::ClassExpr& n) {
    // Treated like a class declaration: the class is kept whole under its span, the superclass is
    // converted and the body stays empty. The finished node is boxed, as that is the form
    // Expression holds it in.
    keep_class(*n.class_);
    const ecma::Class& cls = *n.class_;
    zc::ClassExpression e;
    set_base(e.base, cls.span);
    if (n.ident) e.id = convert_identifier(*n.ident);
    if (cls.super_class) e.super_class = expression_boxed(*cls.super_class);
    e.body = empty_class_body(cls.span);
    e.type_parameters = null_if_present(cls.type_params);
    return zc::NodeBox<zc::ClassExpression>(std::move(e));
  }
  zc::Expression expr_of(const ecma::MetaPropExpr& n) {
    zc::MetaProperty e;
    set_base(e.base, n.span);
    // The compiler node is made of two identifiers, but the bundler gives just a kind. Both halves
    // therefore get the span of the whole expression, and any kind other than NewTarget is written
    // as import.meta.
    const bool new_target = n.kind == ecma::MetaPropKind::NewTarget;
    e.meta = zc::NodeBox<zc::Identifier>(identifier(n.span, new_target ? "new" : "import"));
    e.property = zc::NodeBox<zc::Identifier>(identifier(n.span, new_target ? "target" : "meta"));
    return e;
  }
  zc::Expression expr_of(const ecma::JSXElement& n) { return boxed(jsx_element(n)); }
  zc::Expression expr_of(const ecma::JSXFragment& n) { return jsx_fragment(n); }
  zc::Expression expr_of(const ecma::TsConstAssertion& n) {
    zc::TSAsExpression e;
    set_base(e.base, n.span);
    e.expression = expression_boxed(n.expr);
    // `x as const` is expressed as a cast to a reference named const. The JSON has no offsets,
    // unlike the output of ts_type, and nothing goes to the table.
    boost::json::object type;
    type.emplace("type", "TSTypeReference");
    boost::json::object name;
    name.emplace("type", "Identifier");
    name.emplace("name", "const");
    type.emplace("typeName", std::move(name));
    e.type_annotation = zc::Json(std::move(type));
    return e;
  }
  zc::Expression expr_of(const ecma::TsInstantiation& n) {
    zc::TSInstantiationExpression e;
    set_base(e.base, n.span);
    e.expression = expression_boxed(n.expr);
    // JSON null says that type arguments were written without giving them; the expression they
    // apply to is converted as usual.
    e.type_parameters = zc::Json(nullptr);
    return e;
  }
  zc::Expression expr_of(const ecma::PrivateName& n) { return zc::NodeBox<zc::PrivateName>(private_name(n)); }
  // One link of a chain is a member access or a call, and each has its own node. The optional flag
  // belongs to this link alone: in `a?.b.c` the inner link has the question mark and the outer
  // does not.
  zc::Expression expr_of(const ecma::OptChainExpr& n) {
    if (const auto* member = n.base.get<ecma::MemberExpr>()) {
      zc::OptionalMemberExpression e;
      set_base(e.base, n.span);
      e.object = expression_boxed(member->obj);
      auto [property, computed] = member_property(member->prop);
      e.property = boxed(std::move(property));
      e.computed = computed;
      e.optional = n.optional;
      return e;
    }
    const ecma::OptCall& call = *n.base.get<ecma::OptCall>();
    zc::OptionalCallExpression e;
    set_base(e.base, n.span);
    e.callee = expression_boxed(call.callee);
    e.arguments = arguments(call.args);
    e.optional = n.optional;
    return e;
  }
  zc::Expression expr_of(const ecma::Invalid& n) { return identifier(n.span, "__invalid__"); }

  // ---- object literals and functions

  zc::Expression prop_name(const ecma::PropName& key) {
    // The last branch is the computed key, whose inner expression goes through the guarded entry.
    // As with member properties, the brackets are not visible in the result, so callers set
    // computed from the key's kind.
    return dispatch(key, [&](const auto& k) -> zc::Expression {
      using T = std::decay_t<decltype(k)>;
      if constexpr (std::is_same_v<T, ecma::IdentName>) {
        return identifier_of(k.span, k.sym);
      } else if constexpr (std::is_same_v<T, ecma::Str>) {
        return string_literal(k);
      } else if constexpr (std::is_same_v<T, ecma::Num>) {
        return expr_of(k);
      } else if constexpr (std::is_same_v<T, ecma::BigInt>) {
        return expr_of(k);
      } else {
        return convert_expression(k.expr);
      }
    });
  }

  // A member that is not a spread must be a Prop, itself a union, so it is reached with sub and
  // dispatched again to the prop_of overloads.
  zc::ObjectExpressionProperty object_member(const ecma::PropOrSpread& member) {
    if (const auto* spread = member.get<ecma::SpreadElement>()) return spread_element(spread->dot3_token, spread->expr);
    return dispatch(*member.sub<ecma::Prop>(), [&](const auto& p) { return prop_of(p); });
  }

  zc::ObjectExpressionProperty prop_of(const ecma::Ident& n) {
    zc::ObjectProperty p;
    set_base(p.base, n.span);
    zc::Identifier key = convert_identifier(n);
    // The value gets a copy of the identifier and the key takes the original by move, so these two
    // lines must not be swapped. `{ a }` yields key a and value a with equal spans.
    p.value = boxed(zc::Expression(key));
    p.key = boxed(zc::Expression(std::move(key)));
    p.shorthand = true;
    return p;
  }
  zc::ObjectExpressionProperty prop_of(const ecma::KeyValueProp& n) {
    zc::ObjectProperty p;
    const ecma::Span key_span = ecma::span_of(n.key);
    // Runs from the start of the key to the end of the value, as the spans of both are known and
    // the key comes first: key 2 to 3 and value 5 to 8 give 2 to 8.
    set_base(p.base, {key_span.lo, ecma::span_of(n.value).hi});
    p.computed = n.key.is<ecma::ComputedPropName>();
    p.key = boxed(prop_name(n.key));
    p.value = expression_boxed(n.value);
    return p;
  }
  // `{ a = 1 }` is valid only where an object literal is later read as a pattern. It is held as a
  // shorthand property whose value is the assignment a = 1, with the name copied to the left side
  // before the key takes it.
  zc::ObjectExpressionProperty prop_of(const ecma::AssignProp& n) {
    zc::ObjectProperty p;
    set_base(p.base, n.span);
    zc::Identifier key = convert_identifier(n.key);
    zc::AssignmentExpression value;
    set_base(value.base, n.span);
    value.operator_ = zc::AssignmentOperator::Assign;
    value.left = boxed(zc::PatternLike(key));
    value.right = expression_boxed(n.value);
    p.value = boxed(zc::Expression(std::move(value)));
    p.key = boxed(zc::Expression(std::move(key)));
    p.shorthand = true;
    return p;
  }
  // Builds what getters and setters share. The getter adds its return type afterwards and the
  // setter its single parameter, since the bundler stores those on different node types.
  zc::ObjectMethod accessor(ecma::Span span, const ecma::PropName& key, zc::ObjectMethodKind kind,
                            const std::optional<ecma::BlockStmt>& body) {
    zc::ObjectMethod m;
    set_base(m.base, span);
    m.kind = kind;
    m.computed = key.is<ecma::ComputedPropName>();
    m.key = boxed(prop_name(key));
    m.body = body ? block(*body) : empty_block(span);
    return m;
  }
  zc::ObjectExpressionProperty prop_of(const ecma::GetterProp& n) {
    zc::ObjectMethod m = accessor(n.span, n.key, zc::ObjectMethodKind::Get, n.body);
    m.return_type = optional_annotation(n.type_ann);
    return m;
  }
  zc::ObjectExpressionProperty prop_of(const ecma::SetterProp& n) {
    zc::ObjectMethod m = accessor(n.span, n.key, zc::ObjectMethodKind::Set, n.body);
    m.params.push_back(convert_pattern(n.param));
    return m;
  }
  zc::ObjectExpressionProperty prop_of(const ecma::MethodProp& n) {
    const ecma::Function& fn = *n.function;
    zc::ObjectMethod m;
    // The span is that of the function the method holds, whereas accessors use the span of the
    // property itself.
    set_base(m.base, fn.span);
    m.method = true;
    m.kind = zc::ObjectMethodKind::Method;
    m.computed = n.key.is<ecma::ComputedPropName>();
    m.key = boxed(prop_name(n.key));
    function_fields(m, fn);
    return m;
  }

  // Function expressions are reached this way from expr_of, which boxes the result. The name is
  // optional and the span is the function's.
  zc::FunctionExpression function_expression(const ecma::FnExpr& n) {
    const ecma::Function& fn = *n.function;
    zc::FunctionExpression e;
    set_base(e.base, fn.span);
    if (n.ident) e.id = convert_identifier(*n.ident);
    function_fields(e, fn);
    return e;
  }

  // ---- JSX

  zc::JSXIdentifier jsx_identifier(ecma::Span span, ecma::Atom name) {
    zc::JSXIdentifier id;
    fill_jsx_identifier(id, span, name);
    return id;
  }
  void fill_jsx_identifier(zc::JSXIdentifier& id, ecma::Span span, ecma::Atom name) {
    set_base(id.base, span);
    assign_utf8(id.name, name.view());
  }

  zc::JSXIdentifier jsx_identifier(const ecma::IdentName& name) { return jsx_identifier(name.span, name.sym); }

  zc::JSXMemberExpression jsx_member(const ecma::JSXMemberExpr& n) {
    zc::JSXMemberExpression out;
    set_base(out.base, n.span);
    // The left side may itself be a member, so this recurses leftwards: `<a.b.c>` gives an object
    // a.b and a property c. The innermost object is an identifier, which is assumed once it is no
    // member.
    if (const auto* inner = n.obj.get<ecma::JSXMemberExpr>())
      out.object = zc::NodeBox<zc::JSXMemberExpression>(jsx_member(*inner));
    else {
      const ecma::Ident& ident = *n.obj.get<ecma::Ident>();
      out.object = jsx_identifier(ident.span, ident.sym);
    }
    out.property = jsx_identifier(n.prop);
    return out;
  }

  zc::JSXElementName jsx_name(const ecma::JSXElementName& name) {
    if (const auto* ident = name.get<ecma::Ident>()) return jsx_identifier(ident->span, ident->sym);
    if (const auto* member = name.get<ecma::JSXMemberExpr>()) return jsx_member(*member);
    // What is left is a namespaced name such as `<a:b>`, dereferenced without a further test.
    return gen::convert(*this, *name.get<ecma::JSXNamespacedName>());
  }

  zc::JSXExpressionContainer jsx_container(const ecma::JSXExprContainer& n) {
    zc::JSXExpressionContainer out;
    fill_container(out, n);
    return out;
  }
  void fill_container(zc::JSXExpressionContainer& out, const ecma::JSXExprContainer& n) {
    set_base(out.base, n.span);
    // Braces with no expression, as in `{}` or a comment alone, hold an empty node whose span is
    // separate from that of the container.
    if (const auto* empty = n.expr.get<ecma::JSXEmptyExpr>()) {
      zc::JSXEmptyExpression e;
      set_base(e.base, empty->span);
      out.expression = std::move(e);
    } else {
      out.expression = expression_boxed(*n.expr.sub<ecma::Expr>());
    }
  }

  std::vector<zc::JSXChild> jsx_children(const ecma::Vec<ecma::JSXElementChild>& children) {
    std::vector<zc::JSXChild> out;
    out.reserve(children.size());
    // Each child is made in its place in the list (reserved: filling one adds to no other).
    for (const ecma::JSXElementChild& child : children)
      dispatch(child, [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        // Text and containers are built inside the list slot, and get_if cannot fail there because
        // the alternative was just emplaced. Elements and fragments are converted by their own
        // guarded functions, so deep nesting of children is counted.
        if constexpr (std::is_same_v<T, ecma::JSXText>) {
          zc::JSXText& t = *std::get_if<zc::JSXText>(&out.emplace_back(std::in_place_type<zc::JSXText>));
          set_base(t.base, c.span);
          t.value = jsx_text_value(c.value);
        } else if constexpr (std::is_same_v<T, ecma::JSXExprContainer>) {
          fill_container(
              *std::get_if<zc::JSXExpressionContainer>(&out.emplace_back(std::in_place_type<zc::JSXExpressionContainer>)),
              c);
        } else if constexpr (std::is_same_v<T, ecma::JSXSpreadChild>) {
          out.emplace_back(gen::convert(*this, c));
        } else if constexpr (std::is_same_v<T, ecma::JSXElement>) {
          out.emplace_back(zc::NodeBox<zc::JSXElement>::of_result([&] { return jsx_element(c); }));
        } else {
          out.emplace_back(zc::NodeBox<zc::JSXFragment>::of_result([&] { return jsx_fragment(c); }));
        }
      });
    return out;
  }

  zc::JSXElement jsx_element(const ecma::JSXElement& n) {
    // Children and attribute values call this directly, without passing through
    // convert_expression, so it needs its own stack test and depth guard.
    if (support::stack_low()) return support::deep_call([&] { return jsx_element(n); });
    zc::DepthGuard guard(depth_);
    // Too deep does not return early here. The name, attribute names and closing tag are still
    // filled in, so the node is well formed, but children and attribute values are left out, which
    // stops the descent. Spread arguments still go through convert_expression, which has its own
    // guard.
    if (!guard) out_.too_deep = true;
    zc::JSXElement out;
    set_base(out.base, n.span);
    zc::JSXOpeningElement& opening = out.opening_element;
    set_base(opening.base, n.opening.span);
    // The name's default alternative is the identifier most elements are named by.
    if (const auto* ident = n.opening.name.get<ecma::Ident>())
      fill_jsx_identifier(*std::get_if<zc::JSXIdentifier>(&opening.name), ident->span, ident->sym);
    else
      opening.name = jsx_name(n.opening.name);
    // The slots are filled through references, so the list must not grow past this size while one
    // is in use. Nested elements add to their own lists, not to this one.
    opening.attributes.reserve(n.opening.attrs.size());
    for (const ecma::JSXAttrOrSpread& attr : n.opening.attrs) {
      if (const auto* spread = attr.get<ecma::SpreadElement>()) {
        zc::JSXSpreadAttribute s;
        const ecma::Span span = ecma::span_of(spread->expr);
        set_base(s.base, {std::min(spread->dot3_token.lo, span.lo), std::max(spread->dot3_token.hi, span.hi)});
        s.argument = expression_boxed(spread->expr);
        opening.attributes.emplace_back(std::move(s));
        continue;
      }
      // Made in its place in the list (reserved), as are its name and value.
      const ecma::JSXAttr& a = *attr.get<ecma::JSXAttr>();
      zc::JSXAttribute& out_attr =
          *std::get_if<zc::JSXAttribute>(&opening.attributes.emplace_back(std::in_place_type<zc::JSXAttribute>));
      set_base(out_attr.base, a.span);
      if (const auto* name = a.name.get<ecma::IdentName>())
        fill_jsx_identifier(*std::get_if<zc::JSXIdentifier>(&out_attr.name), name->span, name->sym);
      else
        out_attr.name = gen::convert(*this, *a.name.get<ecma::JSXNamespacedName>());
      // An attribute without a value, as in `<a b>`, keeps its value unset. So does one on an
      // element past the depth limit, where the flag already says that the tree is incomplete.
      if (guard && a.value)
        dispatch(*a.value, [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, ecma::Str>) {
            zc::StringLiteral& s =
                *std::get_if<zc::StringLiteral>(&out_attr.value.emplace(std::in_place_type<zc::StringLiteral>));
            set_base(s.base, v.span);
            s.value = jsx_value(v.value);
          } else if constexpr (std::is_same_v<T, ecma::JSXExprContainer>) {
            fill_container(*std::get_if<zc::JSXExpressionContainer>(
                               &out_attr.value.emplace(std::in_place_type<zc::JSXExpressionContainer>)),
                           v);
          } else if constexpr (std::is_same_v<T, ecma::JSXElement>) {
            out_attr.value.emplace(zc::NodeBox<zc::JSXElement>::of_result([&] { return jsx_element(v); }));
          } else {
            out_attr.value.emplace(zc::NodeBox<zc::JSXFragment>::of_result([&] { return jsx_fragment(v); }));
          }
        });
    }
    // The bundler marks a self-closing element by the missing closing tag. The compiler tree has
    // the flag both on the opening tag and on the element, and both are set from this one value.
    const bool self_closing = !n.closing.has_value();
    opening.self_closing = self_closing;
    opening.type_parameters = null_if_present(n.opening.type_args);
    if (n.closing) out.closing_element = gen::convert(*this, *n.closing);
    if (guard) out.children = jsx_children(n.children);
    out.self_closing = self_closing;
    return out;
  }

  zc::JSXFragment jsx_fragment(const ecma::JSXFragment& n) {
    // Follows the same order as jsx_element: stack test, guard, flag. Both tags are converted in
    // any case, and only the children depend on the guard.
    if (support::stack_low()) return support::deep_call([&] { return jsx_fragment(n); });
    zc::DepthGuard guard(depth_);
    if (!guard) out_.too_deep = true;
    zc::JSXFragment out;
    set_base(out.base, n.span);
    out.opening_fragment = zc::NodeBox<zc::JSXOpeningFragment>(gen::convert(*this, n.opening));
    out.closing_fragment = zc::NodeBox<zc::JSXClosingFragment>(gen::convert(*this, n.closing));
    if (guard) out.children = jsx_children(n.children);
    return out;
  }

 private:
  // A reference to the caller's context, not a copy, so the caller must not move it away before
  // the walk is finished.
  ConvertContext& cx_;
  ConvertedModule& out_;
  // Points into out_.source_nodes and is not owned. Null means that no source nodes were asked
  // for.
  SourceNodeTable* table_;
  // Counts the open guards of statements, patterns, expressions and JSX together, so the limit
  // bounds their combined nesting and not each kind on its own.
  std::uint32_t depth_ = 0;
};

// The shortest decimal text that reads back as the value, never with an exponent.
std::string Forward::plain_decimal(double value) {
  char buffer[32];
  // Fixed format without a precision gives the shortest digits that read back exactly: 1 gives
  // "1", 0.5 gives "0.5", and 1e21 gives a one followed by 21 zeros, 22 characters that fit the
  // buffer. to_chars writes no terminator, so the string is built from the pointer range.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

}  // namespace

// Runs one whole conversion and returns the tree with its flags, comments and positions. Nesting
// past the limit and replaced surrogates are reported in the result, not thrown from here, so the
// caller has to check both flags.
ConvertedModule convert_module(const ecma::Module& module, std::string_view source, const ecma::Comments& comments,
                               bool keep_source_nodes) {
  ConvertContext context = make_convert_context(source, keep_source_nodes);
  ConvertedModule out;
  // Must come before Forward is constructed, which takes the table's address once; filled later,
  // the table would stay unused.
  if (keep_source_nodes) out.source_nodes.emplace();
  Forward forward(context, out);
  forward.convert_module(module, comments);
  // The context moves into the result only now, because Forward reads it by reference during the
  // whole walk. Forward must not be used after this line.
  out.positions = std::move(context);
  return out;
}

}  // namespace zoruz_compiler_bridge::convert_ast
