#include "zoruz_compiler/lowering/identifier_loc_index.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "zoruz_compiler/ast/json.h"
#include "zoruz_compiler/ast/visitor.h"

namespace zoruz_compiler_lowering::identifier_loc_index {

namespace {

namespace ast = zoruz_compiler_ast;
namespace vis = zoruz_compiler_ast::visitor;
using Loc = std::optional<SourceLocation>;

std::optional<std::uint32_t> json_u32(const boost::json::value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_uint64()) return static_cast<std::uint32_t>(v->as_uint64());
  if (v->is_int64() && v->as_int64() >= 0) return static_cast<std::uint32_t>(v->as_int64());
  return std::nullopt;
}

bool json_position(const boost::json::value* v, zoruz_compiler_diagnostics::Position& out) {
  if (v == nullptr || !v->is_object()) return false;
  const auto& o = v->as_object();
  auto line = json_u32(o.if_contains("line"));
  auto column = json_u32(o.if_contains("column"));
  if (!line || !column) return false;
  out.line = *line;
  out.column = *column;
  out.index = json_u32(o.if_contains("index"));
  return true;
}

Loc json_loc(const boost::json::value* v) {
  if (v == nullptr || !v->is_object()) return std::nullopt;
  const auto& o = v->as_object();
  SourceLocation loc;
  if (!json_position(o.if_contains("start"), loc.start) || !json_position(o.if_contains("end"), loc.end))
    return std::nullopt;
  return loc;
}

bool is_type_node(const boost::json::object& o) {
  const auto* type = o.if_contains("type");
  if (type == nullptr || !type->is_string()) return false;
  const std::string_view t = type->as_string();
  return t == "TypeAlias" || t == "TypeAnnotation" || t == "TSTypeAnnotation" || t == "TSTypeAliasDeclaration";
}

// Adds to `found` the identifiers of a JSON subtree that neither `known` nor `found` holds yet;
// iterative, since the value can nest as deep as the source.
void walk_json(const boost::json::value& root, bool in_type, const IdentifierLocIndex& known,
               IdentifierLocIndex& found) {
  std::vector<std::pair<const boost::json::value*, bool>> stack{{&root, in_type}};
  while (!stack.empty()) {
    auto [value, flag] = stack.back();
    stack.pop_back();
    if (value->is_array()) {
      const auto& array = value->as_array();
      for (auto it = array.rbegin(); it != array.rend(); ++it) stack.emplace_back(&*it, flag);
      continue;
    }
    if (!value->is_object()) continue;
    const auto& o = value->as_object();
    const bool own = flag || is_type_node(o);
    if (const auto* type = o.if_contains("type"); type && type->is_string()) {
      const std::string_view t = type->as_string();
      if (t == "Identifier" || t == "JSXIdentifier") {
        auto key = json_u32(o.if_contains("_nodeId"));
        auto start = json_u32(o.if_contains("start"));
        auto loc = json_loc(o.if_contains("loc"));
        if (key && start && loc && !known.contains(*key) && !found.contains(*key)) {
          found.emplace(*key, IdentifierLocEntry{*loc, std::nullopt, *start, t == "JSXIdentifier", false, own});
        }
      }
    }
    // Members in order: pushed last-first.
    std::vector<const boost::json::value*> members;
    members.reserve(o.size());
    for (const auto& member : o) members.push_back(&member.value());
    for (auto it = members.rbegin(); it != members.rend(); ++it) stack.emplace_back(*it, own);
  }
}

struct IdentifierLocVisitor : vis::Visitor {
  IdentifierLocIndex& index;
  Loc current_opening_element_loc;

  explicit IdentifierLocVisitor(IdentifierLocIndex& i) : index(i) {}

  void record(const ast::BaseNode& base, bool is_jsx, bool is_declaration_name, Loc opening) {
    if (!base.node_id || !base.start || !base.loc) return;
    index.insert_or_assign(*base.node_id, IdentifierLocEntry{*to_hir_loc(base.loc), std::move(opening), *base.start,
                                                             is_jsx, is_declaration_name, false});
  }

  void enter_identifier(const ast::Identifier& id, vis::ScopeStack) { record(id.base, false, false, std::nullopt); }
  void enter_function_declaration(const ast::FunctionDeclaration& f, vis::ScopeStack) {
    if (f.id) record(f.id->base, false, true, std::nullopt);
  }
  void enter_function_expression(const ast::FunctionExpression& f, vis::ScopeStack) {
    if (f.id) record(f.id->base, false, true, std::nullopt);
  }
  template <class C>
  void enter_class(const C& c) {
    if (c.id) record(c.id->base, false, true, std::nullopt);
    for (const auto& member : c.body.body) walk_json(member.get(), false, index, index);
  }
  void enter_class_declaration(const ast::ClassDeclaration& c, vis::ScopeStack) { enter_class(c); }
  void enter_class_expression(const ast::ClassExpression& c, vis::ScopeStack) { enter_class(c); }

  void enter_jsx_element(const ast::JSXElement& e, vis::ScopeStack) {
    current_opening_element_loc = to_hir_loc(e.opening_element.base.loc);
    for (const ast::JSXIdentifier* part : tag_name_parts(e.opening_element.name)) {
      record(part->base, true, false, current_opening_element_loc);
    }
    current_opening_element_loc.reset();
  }

  // The identifiers of a tag name, object side first; a namespaced name has none.
  static std::vector<const ast::JSXIdentifier*> tag_name_parts(const ast::JSXElementName& name) {
    std::vector<const ast::JSXIdentifier*> parts;
    if (const auto* id = std::get_if<ast::JSXIdentifier>(&name)) {
      parts.push_back(id);
    } else if (const auto* member = std::get_if<ast::JSXMemberExpression>(&name)) {
      const ast::JSXMemberExpression* m = member;
      while (m != nullptr) {
        parts.push_back(&m->property);
        if (const auto* object = std::get_if<ast::JSXIdentifier>(&m->object)) {
          parts.push_back(object);
          m = nullptr;
        } else {
          m = &*std::get<ast::Box<ast::JSXMemberExpression>>(m->object);
        }
      }
      std::reverse(parts.begin(), parts.end());
    }
    return parts;
  }
};

// Walks the JSON form of a block for the identifiers only it shows (type annotations, class
// members and other parts kept as JSON), written one statement at a time so that the form of a
// large body never exists whole: first the block without its statements, then each statement.
// A part that cannot be written (past the nesting limit) leaves the whole walk out.
void walk_block_json(const ast::BlockStatement& block, IdentifierLocIndex& index) {
  IdentifierLocIndex found;
  auto walk = [&](ast::json::Written<boost::json::value> written) {
    if (!written) return false;
    walk_json(*written, false, index, found);
    ast::dispose_json(std::move(*written));
    return true;
  };
  ast::BlockStatement shell;
  shell.base = block.base;
  shell.directives = block.directives;
  if (!walk(ast::json::write_block_statement_tagged(shell))) return;
  for (const auto& statement : block.body) {
    if (!walk(ast::json::write_statement(statement))) return;
  }
  index.merge(found);
}

}  // namespace

std::optional<SourceLocation> to_hir_loc(const std::optional<zoruz_compiler_ast::SourceLocation>& loc) {
  if (!loc) return std::nullopt;
  SourceLocation out;
  out.start = {loc->start.line, loc->start.column, loc->start.index};
  out.end = {loc->end.line, loc->end.column, loc->end.index};
  return out;
}

ast::AstScopeId scope_of_function(FunctionNode function, const ast::scope::ScopeInfo& scope_info) {
  const ast::BaseNode& base = std::visit([](const auto* f) -> const ast::BaseNode& { return f->base; }, function);
  return scope_info.resolve_scope_for_node(base.node_id).value_or(scope_info.program_scope);
}

IdentifierLocIndex build_identifier_loc_index(FunctionNode function, const ast::scope::ScopeInfo& scope_info) {
  IdentifierLocIndex index;
  vis::AstWalker walker(scope_info, {scope_of_function(function, scope_info)});
  IdentifierLocVisitor visitor(index);
  auto walk_params = [&](const std::vector<ast::PatternLike>& params) {
    for (const auto& p : params) (void)walker.walk_pattern(visitor, p);
  };
  if (const auto* const* decl = std::get_if<const ast::FunctionDeclaration*>(&function)) {
    if ((*decl)->id) visitor.record((*decl)->id->base, false, false, std::nullopt);
    walk_params((*decl)->params);
    (void)walker.walk_block_statement(visitor, (*decl)->body);
    walk_block_json((*decl)->body, index);
  } else if (const auto* const* expr = std::get_if<const ast::FunctionExpression*>(&function)) {
    if ((*expr)->id) visitor.record((*expr)->id->base, false, false, std::nullopt);
    walk_params((*expr)->params);
    (void)walker.walk_block_statement(visitor, (*expr)->body);
    walk_block_json((*expr)->body, index);
  } else {
    const auto* arrow = std::get<const ast::ArrowFunctionExpression*>(function);
    walk_params(arrow->params);
    if (const auto* block = std::get_if<ast::BlockStatement>(&*arrow->body)) {
      (void)walker.walk_block_statement(visitor, *block);
      walk_block_json(*block, index);
    } else {
      const auto& e = *std::get<ast::Box<ast::Expression>>(*arrow->body);
      (void)walker.walk_expression(visitor, e);
      if (auto w = ast::json::write_expression(e)) {
        IdentifierLocIndex found;
        walk_json(*w, false, index, found);
        ast::dispose_json(std::move(*w));
        index.merge(found);
      }
    }
  }
  return index;
}

}  // namespace zoruz_compiler_lowering::identifier_loc_index
