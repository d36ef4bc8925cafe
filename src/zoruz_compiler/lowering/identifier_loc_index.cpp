/*
 * Builds a table from node ids to source locations for the identifiers of one function, in two
 * passes. A visitor first walks parameters and body with their scopes and records names,
 * declaration names and JSX tag parts; a scan of the body's typed tree and its embedded JSON then
 * adds identifiers the table still lacks. That scan gathers into a table of its own, merged only
 * when no part nests past the depth limit. Entries sit in a vector in insertion order, and an
 * open-addressing array of positions finds them by key. The walk can feed a second collector
 * during the same traversal.
 */
#include "zoruz_compiler/lowering/identifier_loc_index.h"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <boost/pfr/core.hpp>

#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/ast/visitor.h"
#include "zoruz_compiler/lowering/find_context_identifiers.h"

namespace zoruz_compiler_lowering::identifier_loc_index {

// Returns the slot where the key is, or the empty one where it belongs: 0 means empty, any other
// value is the entry's position plus one. Growth comes before the lookup, so the reference stays
// valid until the next call that may grow the array.
std::uint32_t& IdentifierLocIndex::slot_for_insert(std::uint32_t key) {
  // At most half the slots are used, so a probe soon meets an empty one.
  if ((entries_.size() + 1) * 2 > slots_.size()) {
    // Eight entries still fit 16 slots (8 * 2 = 16); the ninth insert gives 18 and moves to 32.
    // Old slot values are dropped, since the positions are rebuilt from `entries_`.
    slots_.assign(std::max<std::size_t>(16, slots_.size() * 2), 0);
    // Sizes start at 16 and double, so they stay powers of two and the mask can stand in for a
    // modulo.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      // The product is cut to the mask's low bits. This start and the step of one must match the
      // probing in `slot_of`, or keys placed here would not be found again.
      std::size_t i = (entries_[e].first * 0x9E3779B1u) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = static_cast<std::uint32_t>(e + 1);
    }
  }
  return const_cast<std::uint32_t&>(*slot_of(key));
}

// The first entry for a key wins: on a duplicate the table stays as it was and the result is
// false. `merge` and the JSON scans rely on this to keep what the walk recorded.
bool IdentifierLocIndex::emplace(std::uint32_t key, IdentifierLocEntry entry) {
  std::uint32_t& slot = slot_for_insert(key);
  if (slot != 0) return false;
  entries_.emplace_back(key, std::move(entry));
  // Taken after the append, so the size is already position plus one: the first entry stores 1,
  // leaving 0 free to mean empty.
  slot = static_cast<std::uint32_t>(entries_.size());
  return true;
}

// The last entry for a key wins, but it keeps the position of the first, so iteration order does
// not change when a node is recorded twice.
void IdentifierLocIndex::insert_or_assign(std::uint32_t key, IdentifierLocEntry entry) {
  std::uint32_t& slot = slot_for_insert(key);
  if (slot != 0) {
    entries_[slot - 1].second = std::move(entry);
    return;
  }
  entries_.emplace_back(key, std::move(entry));
  slot = static_cast<std::uint32_t>(entries_.size());
}

// Keys already present here keep their entry; new ones are appended in the other table's order.
// Both arrays of `other` are cleared together, because slots left behind would point at entries
// that no longer exist.
void IdentifierLocIndex::merge(IdentifierLocIndex& other) {
  for (auto& [key, entry] : other.entries_) emplace(key, std::move(entry));
  other.entries_.clear();
  other.slots_.clear();
}

namespace {

namespace ast = zoruz_compiler_ast;
namespace vis = zoruz_compiler_ast::visitor;
using Loc = std::optional<SourceLocation>;
using ast::DepthGuard;

// Boost.JSON stores signed and unsigned integers as different kinds, so both are tried. A missing
// member, a negative number, a double or any non-number gives nullopt.
std::optional<std::uint32_t> json_u32(const boost::json::value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_uint64()) return static_cast<std::uint32_t>(v->as_uint64());
  if (v->is_int64() && v->as_int64() >= 0) return static_cast<std::uint32_t>(v->as_int64());
  return std::nullopt;
}

// Line and column are required and `out` is written only once both are known; the index may be
// missing and then stays unset.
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

// Needs both ends: a location with a valid start but no usable end counts as none.
Loc json_loc(const boost::json::value* v) {
  if (v == nullptr || !v->is_object()) return std::nullopt;
  const auto& o = v->as_object();
  SourceLocation loc;
  if (!json_position(o.if_contains("start"), loc.start) || !json_position(o.if_contains("end"), loc.end))
    return std::nullopt;
  return loc;
}

// Tells whether an object opens a type context; `walk_json` passes the answer down to everything
// the object holds.
bool is_type_node(const boost::json::object& o) {
  const auto* type = o.if_contains("type");
  if (type == nullptr || !type->is_string()) return false;
  const std::string_view t = type->as_string();
  return t == "TypeAlias" || t == "TypeAnnotation" || t == "TSTypeAnnotation" || t == "TSTypeAliasDeclaration";
}

// Adds to `found` the identifiers of a JSON subtree that neither `known` nor `found` holds yet;
// iterative, since the value can nest as deep as the source. With `written_at`, the subtree is
// taken as written below a node at that depth, and the walk fails where the writer's copy would
// nest past the limit.
bool walk_json(const boost::json::value& root, bool in_type, const IdentifierLocIndex& known, IdentifierLocIndex& found,
               std::optional<std::uint32_t> written_at = std::nullopt) {
  struct Item {
    const boost::json::value* value;
    bool in_type;
    std::uint32_t depth;  // of the containers the value holds
  };
  // For a node at depth 5 the root container counts as level 6 and containers directly inside it
  // as 7. Without `written_at` the count is kept but not tested.
  std::vector<Item> stack{{&root, in_type, written_at.value_or(0) + 1}};
  while (!stack.empty()) {
    const auto [value, flag, depth] = stack.back();
    stack.pop_back();
    // Scalars leave before the depth test, so only objects and arrays can exceed the limit.
    if (!value->is_structured()) continue;
    // Entries added so far stay in `found`, so a caller that passes a depth has to discard that
    // table on failure.
    if (written_at && depth > ast::max_nesting_depth) return false;
    if (value->is_array()) {
      const auto& array = value->get_array();
      // Pushed backwards so that elements are popped in source order. Order matters, as the first
      // of two identifiers with the same id is the one kept.
      for (auto it = array.rbegin(); it != array.rend(); ++it) stack.push_back({&*it, flag, depth + 1});
      continue;
    }
    const auto& o = value->get_object();
    // Once set, the flag holds for the whole subtree: an identifier at any depth under a
    // TypeAnnotation is marked as inside a type.
    const bool own = flag || is_type_node(o);
    if (const auto* type = o.if_contains("type"); type && type->is_string()) {
      const std::string_view t = type->get_string();
      if (t == "Identifier" || t == "JSXIdentifier") {
        auto key = json_u32(o.if_contains("_nodeId"));
        auto start = json_u32(o.if_contains("start"));
        auto loc = json_loc(o.if_contains("loc"));
        // An identifier missing its id, start or location is passed over, but its members are
        // still walked below. `known` and `found` may be the same table, as in `enter_class`.
        if (key && start && loc && !known.contains(*key) && !found.contains(*key)) {
          found.emplace(*key, IdentifierLocEntry{*loc, std::nullopt, *start, t == "JSXIdentifier", false, own});
        }
      }
    }
    // Members in order: pushed last-first.
    for (auto it = o.rbegin(); it != o.rend(); ++it) stack.push_back({&it->value(), own, depth + 1});
  }
  return true;
}

struct IdentifierLocVisitor : vis::Visitor {
  IdentifierLocIndex& index;
  IdentifierLocIndex& closing_tags;
  // Set only while the parts of one opening tag are being recorded, then reset.
  Loc current_opening_element_loc;

  IdentifierLocVisitor(IdentifierLocIndex& i, IdentifierLocIndex& closing) : index(i), closing_tags(closing) {}

  void record(const ast::BaseNode& base, bool is_jsx, bool is_declaration_name, Loc opening) {
    record_in(index, base, is_jsx, is_declaration_name, std::move(opening));
  }
  static void record_in(IdentifierLocIndex& into, const ast::BaseNode& base, bool is_jsx, bool is_declaration_name,
                        Loc opening) {
    // All three are needed: the id is the key, and start and location fill the entry. Nodes
    // without them are silently left out.
    if (!base.node_id || !base.start || !base.loc) return;
    // Overwrites, so when a node is reached through two hooks the later one decides its flags.
    into.insert_or_assign(*base.node_id, IdentifierLocEntry{*to_hir_loc(base.loc), std::move(opening), *base.start,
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
    // Class members are held as JSON, so they are searched as such. Passing the index as both
    // tables keeps entries already there, and without a depth the walk cannot fail, so its result
    // is not needed.
    for (const auto& member : c.body.body) walk_json(member.get(), false, index, index);
  }
  void enter_class_declaration(const ast::ClassDeclaration& c, vis::ScopeStack) { enter_class(c); }
  void enter_class_expression(const ast::ClassExpression& c, vis::ScopeStack) { enter_class(c); }

  void enter_jsx_element(const ast::JSXElement& e, vis::ScopeStack) {
    current_opening_element_loc = to_hir_loc(e.opening_element.base.loc);
    // Each part of `<a.b>` gets the location of the whole opening element, not just its own.
    for (const ast::JSXIdentifier* part : tag_name_parts(e.opening_element.name)) {
      record(part->base, true, false, current_opening_element_loc);
    }
    current_opening_element_loc.reset();
    // As the JSON-only scan records them: no opening tag location.
    if (e.closing_element)
      for (const ast::JSXIdentifier* part : tag_name_parts(e.closing_element->name))
        record_in(closing_tags, part->base, true, false, std::nullopt);
  }

  // The identifiers of a tag name, object side first; a namespaced name has none.
  static std::vector<const ast::JSXIdentifier*> tag_name_parts(const ast::JSXElementName& name) {
    std::vector<const ast::JSXIdentifier*> parts;
    if (const auto* id = std::get_if<ast::JSXIdentifier>(&name)) {
      parts.push_back(id);
    } else if (const auto* member = std::get_if<ast::JSXMemberExpression>(&name)) {
      // For `a.b.c` the outer node holds `c` and its object is `a.b`, so the loop collects c, b, a
      // and the reversal gives a, b, c. The pointers refer into the tree and live no longer than
      // it does.
      const ast::JSXMemberExpression* m = member;
      while (m != nullptr) {
        parts.push_back(&m->property);
        if (const auto* object = std::get_if<ast::JSXIdentifier>(&m->object)) {
          parts.push_back(object);
          m = nullptr;
        } else {
          m = &*std::get<ast::NodeBox<ast::JSXMemberExpression>>(m->object);
        }
      }
      std::reverse(parts.begin(), parts.end());
    }
    return parts;
  }
};

// The location visitor that also passes each hook to the context identifier search.
struct SharedWalkVisitor : IdentifierLocVisitor {
  // Held by reference, so the collector must outlive the walk. The class hooks are not overridden
  // here and reach only the location table.
  find_context_identifiers::ContextCollector& also;

  SharedWalkVisitor(IdentifierLocIndex& i, IdentifierLocIndex& closing, find_context_identifiers::ContextCollector& c)
      : IdentifierLocVisitor(i, closing), also(c) {}

  void enter_identifier(const ast::Identifier& id, vis::ScopeStack stack) {
    // Hooks needed by both sides record the location first and then call the collector with the
    // same scope stack.
    IdentifierLocVisitor::enter_identifier(id, stack);
    also.enter_identifier(id, stack);
  }
  void enter_function_declaration(const ast::FunctionDeclaration& f, vis::ScopeStack stack) {
    IdentifierLocVisitor::enter_function_declaration(f, stack);
    also.enter_function_declaration(f, stack);
  }
  // The location table needs nothing on leaving a function, but the collector gets each leave hook
  // to match the enter hook it was given.
  void leave_function_declaration(const ast::FunctionDeclaration& f, vis::ScopeStack stack) {
    also.leave_function_declaration(f, stack);
  }
  void enter_function_expression(const ast::FunctionExpression& f, vis::ScopeStack stack) {
    IdentifierLocVisitor::enter_function_expression(f, stack);
    also.enter_function_expression(f, stack);
  }
  void leave_function_expression(const ast::FunctionExpression& f, vis::ScopeStack stack) {
    also.leave_function_expression(f, stack);
  }
  void enter_arrow_function_expression(const ast::ArrowFunctionExpression& f, vis::ScopeStack stack) {
    also.enter_arrow_function_expression(f, stack);
  }
  void leave_arrow_function_expression(const ast::ArrowFunctionExpression& f, vis::ScopeStack stack) {
    also.leave_arrow_function_expression(f, stack);
  }
  void enter_object_method(const ast::ObjectMethod& f, vis::ScopeStack stack) { also.enter_object_method(f, stack); }
  void leave_object_method(const ast::ObjectMethod& f, vis::ScopeStack stack) { also.leave_object_method(f, stack); }
  void enter_jsx_element(const ast::JSXElement& e, vis::ScopeStack stack) {
    IdentifierLocVisitor::enter_jsx_element(e, stack);
    also.enter_jsx_element(e, stack);
  }
  void enter_update_expression(const ast::UpdateExpression& u, vis::ScopeStack stack) {
    also.enter_update_expression(u, stack);
  }
  void enter_assignment_expression(const ast::AssignmentExpression& a, vis::ScopeStack stack) {
    also.enter_assignment_expression(a, stack);
  }
  void enter_for_in_of_left(const ast::ForInOfLeft& left, vis::ScopeStack stack) {
    also.enter_for_in_of_left(left, stack);
  }
};

// The identifiers that only the node's JSON form would show (type annotations, class members and
// other parts kept as JSON, labels, JSX attribute and closing tag names...), found on the typed
// tree itself: every node in the order of its JSON form's keys, the raw JSON parts by `walk_json`.
// An identifier is an object whose type, as that form writes it, is Identifier or JSXIdentifier:
// the base's node type when set, else the tag of the union holding the node. A part whose form
// would nest past the writer's limit leaves the whole scan out, as the writer would fail on it.
class TypedIdentifierScan {
 public:
  // `found` should be separate from `known`, so that a scan that fails can be dropped without
  // touching the main table.
  TypedIdentifierScan(const IdentifierLocIndex& known, IdentifierLocIndex& found) : known_(known), found_(found) {}

  // Once false it stays false: `restart` resets only the depth, and `field` then returns at once
  // for later parts.
  bool ok() const { return ok_; }
  // Each part is written on its own, from depth zero.
  void restart() { depth_ = 0; }

  // The block's own fields without its statements.
  void shell(const ast::BlockStatement& block) {
    // The block itself takes one level, so its directives are measured from inside it.
    const DepthGuard guard(depth_);
    if (!guard) return fail();
    const bool own = base(block.base, block.base.node_type ? std::string_view(*block.base.node_type) : "", false);
    field(block.directives, own);
  }

  template <class T>
  void field(const T& value, bool flag) {
    // The type decides the branch at compile time, and the order of tests matters: strings and
    // base nodes must be caught before the general class case. Base nodes are skipped because
    // `node` handles them before the other fields. Numbers, flags and enums match no branch and
    // hold nothing to scan.
    if (!ok_) return;
    if constexpr (std::is_same_v<T, ast::Json>) {
      raw(value.get(), flag);
    } else if constexpr (std::is_same_v<T, ast::BaseNode> || std::is_same_v<T, std::string>) {
    } else if constexpr (is_box<T>) {
      if (value) field(*value, flag);
    } else if constexpr (is_optional<T>) {
      if (value) field(*value, flag);
    } else if constexpr (is_vector<T>) {
      for (const auto& element : value) field(element, flag);
    } else if constexpr (is_rare_cell<T>) {
      // A node's rarely set fields, the last of its fields in its JSON form's order.
      boost::pfr::for_each_field(*value, [&](const auto& f) { field(f, flag); });
    } else if constexpr (ast_union<T>) {
      // Goes through `member` so that a node lacking its own type name can take the tag of its
      // alternative.
      std::visit([&](const auto& alternative) { member(alternative, flag); }, as_variant(value));
    } else if constexpr (ast_node<T>) {
      // A node held directly by a field has no union tag to fall back on, so an Identifier without
      // a node type is not recorded on this path.
      node(value, false, flag);
    } else if constexpr (std::is_class_v<T>) {
      // A record without base fields (the literals' extras): one level, no identifiers.
      reach(1);
    }
  }

 private:
  // Whether T is an instance of the template Of.
  template <class T, template <class...> class Of>
  struct instance_of : std::false_type {};
  // Matches only templates whose parameters are all types, which covers the containers tested
  // below.
  template <template <class...> class Of, class... A>
  struct instance_of<Of<A...>, Of> : std::true_type {};
  template <class T>
  static constexpr bool is_box = instance_of<T, ast::NodeBox>::value;
  template <class T>
  static constexpr bool is_optional = instance_of<T, std::optional>::value || instance_of<T, ast::Opt>::value;
  template <class T>
  static constexpr bool is_vector = instance_of<T, std::vector>::value;
  template <class T>
  static constexpr bool is_rare_cell = instance_of<T, ast::RareCell>::value;

  // Deduction also accepts a class derived from a std::variant and yields its variant base, so
  // such unions pass the `ast_union` test and can be visited.
  template <class... A>
  static const std::variant<A...>& as_variant(const std::variant<A...>& v) {
    return v;
  }
  template <class T>
  static constexpr bool ast_union = requires(const T& t) {
    as_variant(t);
  };
  template <class T>
  static constexpr bool ast_node = requires(const T& t) {
    { t.base } -> std::convertible_to<const ast::BaseNode&>;
  };

  // A union's alternative: a node written under its kind's tag, a nested union under its own, or
  // a statement of unknown kind written as the JSON it came as.
  template <class T>
  void member(const T& value, bool flag) {
    if constexpr (std::is_same_v<T, ast::UnknownStatement>) {
      raw(value.raw.get(), flag);
    } else if constexpr (is_box<T>) {
      // Unlike `field`, this dereferences without a null test: a box inside a union must hold a
      // node.
      member(*value, flag);
    } else if constexpr (ast_node<T>) {
      node(value, true, flag);
    } else {
      field(value, flag);
    }
  }

  template <class T>
  static constexpr std::string_view tag_of() {
    // Only kinds that are recorded or that open a type context need a name; others give an empty
    // view that matches no comparison in `base`.
    if constexpr (std::is_same_v<T, ast::Identifier>) return "Identifier";
    if constexpr (std::is_same_v<T, ast::JSXIdentifier>) return "JSXIdentifier";
    if constexpr (std::is_same_v<T, ast::TypeAlias>) return "TypeAlias";
    if constexpr (std::is_same_v<T, ast::TSTypeAliasDeclaration>) return "TSTypeAliasDeclaration";
    return {};  // no kind the scan looks for
  }

  template <class T>
  void node(const T& n, bool tagged, bool flag) {
    const DepthGuard guard(depth_);
    if (!guard) return fail();
    const std::string_view type =
        n.base.node_type ? std::string_view(*n.base.node_type) : (tagged ? tag_of<T>() : std::string_view());
    bool skip_extra = false;
    // A numeric literal has a typed `extra` of its own. When that is set it takes the place of the
    // raw one in the base, which must then not be scanned or counted.
    if constexpr (std::is_same_v<T, ast::NumericLiteral>) skip_extra = n.extra.has_value();  // same key
    // The base goes first, so an identifier is recorded before those nested in it, such as names
    // in its type annotation, and the fields inherit the resulting flag.
    const bool own = base(n.base, type, flag, skip_extra);
    boost::pfr::for_each_field(n, [&](const auto& f) { field(f, own); });
  }

  // The base fields: records the node when it is an identifier; answers whether what it holds is
  // inside a type.
  bool base(const ast::BaseNode& b, std::string_view type, bool flag, bool skip_extra = false) {
    const bool own = flag || type == "TypeAlias" || type == "TSTypeAliasDeclaration";
    // Same conditions as in `walk_json`: complete data, not known from the walk, and not found
    // earlier in this scan.
    if ((type == "Identifier" || type == "JSXIdentifier") && b.node_id && b.start && b.loc &&
        !known_.contains(*b.node_id) && !found_.contains(*b.node_id)) {
      found_.emplace(*b.node_id, IdentifierLocEntry{*to_hir_loc(b.loc), std::nullopt, *b.start, type == "JSXIdentifier",
                                                    false, own});
    }
    // The location object is one level down and its start and end objects two: for a node at depth
    // 10 they reach 12.
    if (b.loc) reach(2);
    const ast::BaseNodeRare* rare = b.rare.get();
    if (rare == nullptr) [[likely]]
      return own;
    if (rare->extra && !skip_extra) raw(rare->extra->get(), own);
    for (const auto* comments :
         {rare->leading_comments.operator->(), rare->inner_comments.operator->(), rare->trailing_comments.operator->()}) {
      if (comments == nullptr) continue;
      for (const auto& comment : *comments) {
        // The comment is one level down, its location two, the start and end objects three. The
        // list around it is not counted, as vectors add no level in the typed scan.
        std::visit([&](const ast::CommentData& c) { reach(c.loc ? 3 : 1); }, comment);
      }
    }
    return own;
  }

  void raw(const boost::json::value& value, bool flag) {
    // The current depth goes along so that embedded JSON is measured as a continuation of the node
    // holding it.
    if (!walk_json(value, flag, known_, found_, depth_)) fail();
  }
  // Fails when records `levels` below the current node would pass the limit.
  void reach(std::uint32_t levels) {
    if (depth_ + levels > ast::max_nesting_depth) fail();
  }
  void fail() { ok_ = false; }

  const IdentifierLocIndex& known_;
  IdentifierLocIndex& found_;
  // Nesting level of the node being scanned, counted from the start of the current part rather
  // than from the function.
  std::uint32_t depth_ = 0;
  bool ok_ = true;
};

// Scans the block's own fields and then each statement as a separate part. It is all or nothing:
// one statement that nests too deep keeps back the identifiers found in all the others.
void scan_block(const ast::BlockStatement& block, IdentifierLocIndex& index) {
  IdentifierLocIndex found;
  TypedIdentifierScan scan(index, found);
  scan.shell(block);
  for (const auto& statement : block.body) {
    scan.restart();
    scan.field(statement, false);
  }
  if (scan.ok()) index.merge(found);
}

}  // namespace

// Copies line, column and index of both ends. The result is empty only for an empty input, so
// callers that tested the location may dereference it.
std::optional<SourceLocation> to_hir_loc(const std::optional<zoruz_compiler_ast::SourceLocation>& loc) {
  if (!loc) return std::nullopt;
  SourceLocation out;
  out.start = {loc->start.line, loc->start.column, loc->start.index};
  out.end = {loc->end.line, loc->end.column, loc->end.index};
  return out;
}

ast::AstScopeId scope_of_function(FunctionNode function, const ast::scope::ScopeInfo& scope_info) {
  // The lambda names a reference as its return type so that the node's own base is used, not a
  // copy that would be gone after the visit.
  const ast::BaseNode& base = std::visit([](const auto* f) -> const ast::BaseNode& { return f->base; }, function);
  // A function with no scope registered for its node id is walked from the program scope.
  return scope_info.resolve_scope_for_node(base.node_id).value_or(scope_info.program_scope);
}

namespace {

// Walks parameters before the body, starting in the function's own scope. The enter and leave
// hooks are not called for this outermost function, only for what the walker meets inside it.
template <class V>
void walk_function(FunctionNode function, const ast::scope::ScopeInfo& scope_info, V& visitor) {
  vis::AstWalker walker(scope_info, {scope_of_function(function, scope_info)});
  auto walk_params = [&](const std::vector<ast::PatternLike>& params) {
    for (const auto& p : params) (void)walker.walk_pattern(visitor, p);
  };
  if (const auto* const* decl = std::get_if<const ast::FunctionDeclaration*>(&function)) {
    // Recorded by hand, since no hook runs for this function. Unlike the names of nested
    // functions, it is not marked as a declaration name.
    if ((*decl)->id) visitor.record((*decl)->id->base, false, false, std::nullopt);
    walk_params((*decl)->params);
    (void)walker.walk_block_statement(visitor, (*decl)->body);
  } else if (const auto* const* expr = std::get_if<const ast::FunctionExpression*>(&function)) {
    if ((*expr)->id) visitor.record((*expr)->id->base, false, false, std::nullopt);
    walk_params((*expr)->params);
    (void)walker.walk_block_statement(visitor, (*expr)->body);
  } else {
    const auto* arrow = std::get<const ast::ArrowFunctionExpression*>(function);
    walk_params(arrow->params);
    // An arrow body is either a block or a boxed expression, as in `x => x + 1`, and each has its
    // own walker call.
    if (const auto* block = std::get_if<ast::BlockStatement>(&*arrow->body)) {
      (void)walker.walk_block_statement(visitor, *block);
    } else {
      (void)walker.walk_expression(visitor, *std::get<ast::NodeBox<ast::Expression>>(*arrow->body));
    }
  }
}

}  // namespace

// A null `also` fills only the two location tables; otherwise the collector is fed in the same
// pass, which saves a second traversal.
WalkedIdentifiers walk_identifier_locs(FunctionNode function, const ast::scope::ScopeInfo& scope_info,
                                       find_context_identifiers::ContextCollector* also) {
  WalkedIdentifiers walked;
  if (also != nullptr) {
    SharedWalkVisitor visitor(walked.index, walked.closing_tags, *also);
    walk_function(function, scope_info, visitor);
  } else {
    IdentifierLocVisitor visitor(walked.index, walked.closing_tags);
    walk_function(function, scope_info, visitor);
  }
  return walked;
}

// Expects the table filled by the walk: its entries, with their opening tag locations and
// declaration marks, are left as they are. Only the body is scanned, not the parameters.
void add_json_only_identifiers(FunctionNode function, IdentifierLocIndex& index) {
  if (const auto* const* decl = std::get_if<const ast::FunctionDeclaration*>(&function)) {
    scan_block((*decl)->body, index);
  } else if (const auto* const* expr = std::get_if<const ast::FunctionExpression*>(&function)) {
    scan_block((*expr)->body, index);
  } else {
    const auto* arrow = std::get<const ast::ArrowFunctionExpression*>(function);
    if (const auto* block = std::get_if<ast::BlockStatement>(&*arrow->body)) {
      scan_block(*block, index);
    } else {
      // An expression body is a single part, so the new scan starts at depth zero without a
      // restart, and its finds are merged under the same condition as for a block.
      IdentifierLocIndex found;
      TypedIdentifierScan scan(index, found);
      scan.field(*std::get<ast::NodeBox<ast::Expression>>(*arrow->body), false);
      if (scan.ok()) index.merge(found);
    }
  }
}

// Gives the start and end of the same body that `add_json_only_identifiers` scans. The result is
// nullopt when either end is unset or they are reversed; equal ends give an empty range.
std::optional<std::pair<std::uint32_t, std::uint32_t>> json_scan_range(FunctionNode function) {
  const ast::BaseNode* body = nullptr;
  if (const auto* const* decl = std::get_if<const ast::FunctionDeclaration*>(&function)) {
    body = &(*decl)->body.base;
  } else if (const auto* const* expr = std::get_if<const ast::FunctionExpression*>(&function)) {
    body = &(*expr)->body.base;
  } else {
    const auto* arrow = std::get<const ast::ArrowFunctionExpression*>(function);
    if (const auto* block = std::get_if<ast::BlockStatement>(&*arrow->body)) {
      body = &block->base;
    } else {
      // Whatever kind the expression is, this takes the address of the base inside the tree, so
      // the pointer stays valid after the visit.
      body = &ast::visit_node([](const auto& n) -> const ast::BaseNode& { return n.base; },
                              *std::get<ast::NodeBox<ast::Expression>>(*arrow->body));
    }
  }
  if (!body->start || !body->end || *body->end < *body->start) return std::nullopt;
  return std::pair{*body->start, *body->end};
}

IdentifierLocIndex build_identifier_loc_index(FunctionNode function, const ast::scope::ScopeInfo& scope_info) {
  // The separate table of closing tag names is dropped here, because the scan on the next line
  // finds those names itself.
  IdentifierLocIndex index = walk_identifier_locs(function, scope_info).index;
  add_json_only_identifiers(function, index);
  return index;
}

}  // namespace zoruz_compiler_lowering::identifier_loc_index
