// JSX elements and fragments: the tag, the attributes in source order, then the children, with
// JSX's whitespace rule for text and the checks of fbt and fbs elements.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "zoruz_compiler/lowering/lower_support.h"

namespace zoruz_compiler_lowering::build_hir {

namespace {

namespace ast = zoruz_compiler_ast;
namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
using hir::InstructionValue;
using hir::Place;
using hir_builder::lower_value_to_temporary;
using zoruz_compiler_diagnostics::CompilerDiagnostic;
using zoruz_compiler_diagnostics::DiagnosticErrorDetail;

// JSX reads a tag as a string exactly when it starts with a lower-case ASCII letter or holds a
// dash; every other name (`Row`, `_Row`, `$row`) is a variable.
bool is_builtin_tag_name(std::string_view name) {
  // An empty name counts as built-in; returning here also keeps front() off an empty view.
  if (name.empty()) return true;
  // `div` passes on its first letter and `My-tag` on its dash, while `Row` fails both tests. The
  // range is compared by hand, so the result does not depend on a locale.
  return (name.front() >= 'a' && name.front() <= 'z') || name.find('-') != std::string_view::npos;
}

// Reads the variable a tag refers to into a temporary. The node id, and not just the name, goes
// into both lookups because two variables in different scopes can share a name. An error from
// resolving the name is handed back before any load is emitted.
CompilerResult<Place> load_jsx_identifier(ExpressionLowering& l, const ast::JSXIdentifier& id) {
  const Loc loc = convert_loc(id.base.loc);
  auto place = l.lower_identifier(id.name, loc, id.base.node_id);
  if (!place) return std::unexpected(std::move(place.error()));
  // The builder decides which variables are context identifiers. Those must be read with
  // LoadContext and the rest with LoadLocal, so the two loads are not interchangeable.
  if (l.b.is_context_identifier(id.base.node_id)) return lower_value_to_temporary(l.b, v::LoadContext{*place, loc});
  return lower_value_to_temporary(l.b, v::LoadLocal{*place, loc});
}

// The object chain from the innermost identifier outwards, one property load per member.
CompilerResult<Place> lower_jsx_member_expression(ExpressionLowering& l, const ast::JSXMemberExpression& node) {
  // For `<a.b.c>` the chain becomes [a.b.c, a.b], outermost first. Collecting it in a loop keeps a
  // long chain from using the call stack.
  std::vector<const ast::JSXMemberExpression*> chain{&node};
  while (const auto* inner = std::get_if<ast::NodeBox<ast::JSXMemberExpression>>(&chain.back()->object)) {
    chain.push_back(&**inner);
  }
  // The loop above stops at the first object that is not a member expression, which leaves the
  // identifier at the root, `a` in `<a.b.c>`.
  auto object = load_jsx_identifier(l, std::get<ast::JSXIdentifier>(chain.back()->object));
  if (!object) return object;
  Place current = *object;
  // Walking backwards emits the loads in evaluation order: `.b` on `a`, then `.c` on that result.
  // `current` carries the object from one load to the next.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    current = lower_value_to_temporary(
        l.b, v::PropertyLoad{current, hir::PropertyLiteral{(*it)->property.name}, convert_loc((*it)->base.loc)});
  }
  return current;
}

// Turns a tag into either a built-in name, which needs no instruction, or the place of a value
// computed at run time. It is called before the attributes and children are lowered, so the tag's
// loads come first in the output.
CompilerResult<hir::JsxTag> lower_jsx_element_name(ExpressionLowering& l, const ast::JSXElementName& name) {
  if (const auto* id = std::get_if<ast::JSXIdentifier>(&name)) {
    // Returning here keeps names such as `div` away from lower_identifier, which would look for a
    // variable of that name.
    if (is_builtin_tag_name(id->name)) return hir::JsxBuiltinTag{id->name};
    auto place = load_jsx_identifier(l, *id);
    if (!place) return std::unexpected(std::move(place.error()));
    return *place;
  }
  // A member tag is read from a variable whatever its case: `<a.b>` loads `a`, although `<a>`
  // alone would be a built-in tag.
  if (const auto* member = std::get_if<ast::JSXMemberExpression>(&name)) {
    auto place = lower_jsx_member_expression(l, *member);
    if (!place) return std::unexpected(std::move(place.error()));
    return *place;
  }
  const auto& namespaced = std::get<ast::JSXNamespacedName>(name);
  const Loc loc = convert_loc(namespaced.base.loc);
  const std::string& ns = namespaced.namespace_.name;
  const std::string& local = namespaced.name.name;
  // A colon inside either part would make the joined string ambiguous, as `a:b` with `c` and `a`
  // with `b:c` both give `a:b:c`. If record returns success, lowering goes on with the joined
  // name.
  if (ns.find(':') != std::string::npos || local.find(':') != std::string::npos) {
    if (auto r =
            record(l.b, ErrorCategory::Syntax, "Expected JSXNamespacedName to have no colons in the namespace or name",
                   loc, fmt::format("Got `{}` : `{}`", ns, local));
        !r)
      return std::unexpected(std::move(r.error()));
  }
  // `<svg:rect>` becomes the string "svg:rect" in a temporary. The tag is therefore a place and
  // not a JsxBuiltinTag, so `<fbt:enum>` is not taken for an fbt element in lower_jsx_element.
  return lower_value_to_temporary(l.b, v::Primitive{ns + ":" + local, loc});
}

const ast::BaseNode& element_name_base(const ast::JSXElementName& name) {
  return ast::visit_node([](const auto& n) -> const ast::BaseNode& { return n.base; }, name);
}

// The enum, plural and pronoun sub-tags of an fbt element, with the location of each occurrence.
constexpr std::array<std::string_view, 3> fbt_sub_tags{"enum", "plural", "pronoun"};

// Searches with an explicit stack instead of recursion. The search starts at the children of
// `root`, so the attributes of `root` itself are not looked at. Slot k of the result belongs to
// entry k of fbt_sub_tags, and check_fbt relies on that pairing.
std::array<std::vector<Loc>, 3> find_fbt_sub_tags(const ast::JSXElement& root, std::string_view tag) {
  std::array<std::vector<Loc>, 3> found;
  using Item = std::variant<const ast::JSXChild*, const ast::JSXElement*, const ast::Expression*>;
  // The items are plain pointers into the syntax tree, so the tree must stay in place and
  // unchanged during the walk.
  std::vector<Item> stack;
  auto push_children = [&](const std::vector<ast::JSXChild>& children) {
    // The stack hands back the last item first, so pushing in reverse makes the first child come
    // out first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(&*it);
  };
  push_children(root.children);
  while (!stack.empty()) {
    // The item is copied out because the handlers below push onto the stack, which may move its
    // storage.
    const Item item = stack.back();
    stack.pop_back();
    if (const auto* child = std::get_if<const ast::JSXChild*>(&item)) {
      ast::visit_node(support::Overloaded{
                          [&](const ast::JSXElement& e) { stack.emplace_back(&e); },
                          [&](const ast::JSXFragment& f) { push_children(f.children); },
                          [&](const ast::JSXExpressionContainer& c) {
                            // A container without an expression, such as `{}`, adds nothing to the
                            // search.
                            if (const auto* e = std::get_if<ast::NodeBox<ast::Expression>>(&c.expression))
                              stack.emplace_back(&**e);
                          },
                          [&](const auto&) {},
                      },
                      **child);
    } else if (const auto* element = std::get_if<const ast::JSXElement*>(&item)) {
      const ast::JSXElement& e = **element;
      // The namespace has to equal the tag being checked: under `<fbt>`, `<fbt:enum>` counts and
      // `<fbs:enum>` does not. A matching element is still searched further, so sub-tags nested in
      // it count as well.
      if (const auto* ns = std::get_if<ast::JSXNamespacedName>(&e.opening_element.name);
          ns && ns->namespace_.name == tag) {
        for (std::size_t k = 0; k < fbt_sub_tags.size(); ++k) {
          if (ns->name.name == fbt_sub_tags[k]) found[k].push_back(convert_loc(ns->base.loc));
        }
      }
      // Children first, then attribute values: push in reverse.
      const auto& attributes = e.opening_element.attributes;
      for (auto it = attributes.rbegin(); it != attributes.rend(); ++it) {
        const auto* attribute = std::get_if<ast::JSXAttribute>(&*it);
        // Spread attributes and attributes without a value are passed over.
        if (attribute == nullptr || !attribute->value) continue;
        ast::visit_node(support::Overloaded{
                            [&](const ast::JSXExpressionContainer& c) {
                              if (const auto* x = std::get_if<ast::NodeBox<ast::Expression>>(&c.expression))
                                stack.emplace_back(&**x);
                            },
                            [&](const ast::JSXElement& x) { stack.emplace_back(&x); },
                            [&](const ast::JSXFragment& x) { push_children(x.children); },
                            [&](const auto&) {},
                        },
                        *attribute->value);
      }
      push_children(e.children);
    } else {
      const ast::Expression& x = *std::get<const ast::Expression*>(item);
      // Expressions are followed through a fixed set of forms that can yield JSX. Any other form
      // ends the search on that path, so an element inside an object literal, for example, is not
      // found.
      ast::visit_node(support::Overloaded{
                          [&](const ast::LogicalExpression& n) {
                            stack.emplace_back(&*n.right);
                            stack.emplace_back(&*n.left);
                          },
                          [&](const ast::ConditionalExpression& n) {
                            // The two results are searched but the test is not, since its value is
                            // not what the expression yields.
                            stack.emplace_back(&*n.alternate);
                            stack.emplace_back(&*n.consequent);
                          },
                          [&](const ast::CallExpression& n) {
                            // Arguments are searched, which reaches the callback in `items.map(x
                            // => <b/>)`; the callee is not.
                            for (auto it = n.arguments.rbegin(); it != n.arguments.rend(); ++it)
                              stack.emplace_back(&*it);
                          },
                          [&](const ast::ParenthesizedExpression& n) { stack.emplace_back(&*n.expression); },
                          [&](const ast::JSXElement& n) { stack.emplace_back(&n); },
                          [&](const ast::JSXFragment& n) { push_children(n.children); },
                          [&](const ast::ArrowFunctionExpression& n) {
                            // An arrow such as `x => <b/>` has an expression as its body, while `x
                            // => { return <b/>; }` has a block and goes on below.
                            if (const auto* body = std::get_if<ast::NodeBox<ast::Expression>>(&*n.body)) {
                              stack.emplace_back(&**body);
                              return;
                            }
                            const auto& block = std::get<ast::BlockStatement>(*n.body);
                            // Just the block's own statements are looked at. A return nested in an
                            // `if` or a loop is not followed.
                            for (auto it = block.body.rbegin(); it != block.body.rend(); ++it) {
                              const auto* known = std::get_if<ast::KnownStatement>(&*it);
                              if (known == nullptr) continue;
                              if (const auto* ret = std::get_if<ast::ReturnStatement>(known); ret && ret->argument) {
                                stack.emplace_back(&**ret->argument);
                              } else if (const auto* expr = std::get_if<ast::ExpressionStatement>(known)) {
                                stack.emplace_back(&*expr->expression);
                              }
                            }
                          },
                          [&](const auto&) {},
                      },
                      x);
    }
  }
  return found;
}

// The binding check and the duplicate sub-tag diagnostics of an fbt or fbs element.
CompilerResult<void> check_fbt(ExpressionLowering& l, const ast::JSXElement& node, const std::string& tag) {
  HirBuilder& b = l.b;
  const Loc tag_loc = convert_loc(element_name_base(node.opening_element.name).loc);
  // The lookup covers the component's scope and the scopes inside it. No binding, or one in the
  // program scope, passes; a local variable called `fbt` is an invariant error that ends the
  // lowering of the element.
  const auto* binding = b.scope_info.find_binding_in_descendants(tag, b.component_scope());
  if (binding != nullptr && binding->scope != b.scope_info.program_scope) {
    CompilerDiagnostic d;
    d.category = ErrorCategory::Invariant;
    d.reason = fmt::format("<{}> tags should be module-level imports", tag);
    d.details.push_back(DiagnosticErrorDetail{tag_loc, d.reason, std::nullopt});
    return std::unexpected(hir_builder::to_error(std::move(d)));
  }
  // This part reports one diagnostic per kind of sub-tag, not per occurrence. With two
  // `<fbt:enum>` and one `<fbt:plural>`, found has sizes 2, 1 and 0, so a single diagnostic with
  // two details is recorded.
  const auto found = find_fbt_sub_tags(node, tag);
  for (std::size_t k = 0; k < found.size(); ++k) {
    if (found[k].size() < 2) continue;
    CompilerDiagnostic d;
    d.category = ErrorCategory::Todo;
    d.reason = "Support duplicate fbt tags";
    d.description = fmt::format("Support `<{}>` tags with multiple `<{}:{}>` values", tag, tag, fbt_sub_tags[k]);
    for (const Loc& loc : found[k]) {
      d.details.push_back(
          DiagnosticErrorDetail{loc, fmt::format("Multiple `<{}:{}>` tags found", tag, fbt_sub_tags[k]), std::nullopt});
    }
    // Unlike the binding error above, a duplicate is recorded and the function still returns
    // success, so lowering continues.
    b.env.record_diagnostic(std::move(d));
  }
  return {};
}

// Gives a nested element or fragment a temporary, so it can be used as a child or an attribute
// value, both of which are held as places. An error in `value` passes through and emits nothing
// here.
CompilerResult<Place> lower_jsx_value(ExpressionLowering& l, CompilerResult<InstructionValue> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  return lower_value_to_temporary(l.b, std::move(*value));
}

// Three outcomes are kept apart: an error, a place, and an empty optional for a child that
// produces nothing. The last is not a failure, and lower_jsx_children leaves such a child out.
CompilerResult<std::optional<Place>> lower_jsx_child(ExpressionLowering& l, const ast::JSXChild& child) {
  using Out = CompilerResult<std::optional<Place>>;
  auto some = [](CompilerResult<Place> p) -> Out {
    if (!p) return std::unexpected(std::move(p.error()));
    return std::optional<Place>(*p);
  };
  return ast::visit_node(
      support::Overloaded{
          [&](const ast::JSXElement& e) -> Out { return some(lower_jsx_value(l, lower_jsx_element(l, e))); },
          [&](const ast::JSXFragment& f) -> Out { return some(lower_jsx_value(l, lower_jsx_fragment(l, f))); },
          [&](const ast::JSXExpressionContainer& c) -> Out {
            const auto* e = std::get_if<ast::NodeBox<ast::Expression>>(&c.expression);
            // `{}` and a container holding just a comment have no expression and yield no child.
            if (e == nullptr) return std::optional<Place>();
            return some(l.lower_expression_to_temporary(**e));
          },
          [&](const ast::JSXSpreadChild& s) -> Out { return some(l.lower_expression_to_temporary(*s.expression)); },
          [&](const ast::JSXText& text) -> Out {
            // Within fbt and fbs the text is kept exactly as written, including blanks and line
            // breaks. Elsewhere trim_jsx_text applies, and text made up of blank lines alone gives
            // no child. The depth is raised by lower_jsx_element around the children of such an
            // element.
            std::optional<std::string> value = l.fbt_depth > 0 ? std::optional(text.value) : trim_jsx_text(text.value);
            if (!value) return std::optional<Place>();
            return std::optional(
                lower_value_to_temporary(l.b, v::JSXText{std::move(*value), convert_loc(text.base.loc)}));
          },
      },
      child);
}

// Lowers the children in source order, which is also the order their instructions are emitted in.
// The first error stops the loop, and the places gathered so far are discarded.
CompilerResult<std::vector<Place>> lower_jsx_children(ExpressionLowering& l,
                                                      const std::vector<ast::JSXChild>& children) {
  std::vector<Place> out;
  for (const auto& child : children) {
    auto p = lower_jsx_child(l, child);
    if (!p) return std::unexpected(std::move(p.error()));
    if (*p) out.push_back(**p);
  }
  return out;
}

// As with children, an empty optional means the attribute is left out and is not an error. Source
// order matters to the caller, because a later attribute or spread can override an earlier one.
CompilerResult<std::optional<hir::JsxAttribute>> lower_jsx_attribute(ExpressionLowering& l,
                                                                     const ast::JSXAttributeItem& item) {
  using Out = CompilerResult<std::optional<hir::JsxAttribute>>;
  if (const auto* spread = std::get_if<ast::JSXSpreadAttribute>(&item)) {
    auto p = l.lower_expression_to_temporary(*spread->argument);
    if (!p) return std::unexpected(std::move(p.error()));
    return std::optional<hir::JsxAttribute>(hir::JsxSpreadAttribute{*p});
  }
  const auto& attribute = std::get<ast::JSXAttribute>(item);
  std::string name;
  if (const auto* id = std::get_if<ast::JSXIdentifier>(&attribute.name)) {
    if (id->name.find(':') != std::string::npos) {
      if (auto r = record(l.b, ErrorCategory::Todo,
                          fmt::format("(BuildHIR::lowerExpression) Unexpected colon in attribute name `{}`", id->name),
                          convert_loc(id->base.loc));
          !r)
        return std::unexpected(std::move(r.error()));
    }
    name = id->name;
  } else {
    const auto& ns = std::get<ast::JSXNamespacedName>(attribute.name);
    name = ns.namespace_.name + ":" + ns.name.name;
  }
  // A placeholder; the branches below either assign a real place or return.
  CompilerResult<Place> place = Place{};
  // An attribute without a value means true, so `<input disabled />` lowers like
  // `disabled={true}`.
  if (!attribute.value) {
    place = lower_value_to_temporary(l.b, v::Primitive{true, convert_loc(attribute.base.loc)});
  } else if (const auto* s = std::get_if<ast::StringLiteral>(&*attribute.value)) {
    place = lower_value_to_temporary(l.b, v::Primitive{s->value, convert_loc(s->base.loc)});
  } else if (const auto* c = std::get_if<ast::JSXExpressionContainer>(&*attribute.value)) {
    const auto* e = std::get_if<ast::NodeBox<ast::Expression>>(&c->expression);
    // An attribute written with an empty expression container is dropped, name and all.
    if (e == nullptr) return Out(std::nullopt);
    place = l.lower_expression_to_temporary(**e);
  } else if (const auto* e = std::get_if<ast::NodeBox<ast::JSXElement>>(&*attribute.value)) {
    // JSX written directly as the value, as in `icon=<b/>`, is lowered like a nested child. The
    // last branch takes the remaining form, a fragment.
    place = lower_jsx_value(l, lower_jsx_element(l, **e));
  } else {
    place = lower_jsx_value(l, lower_jsx_fragment(l, *std::get<ast::NodeBox<ast::JSXFragment>>(*attribute.value)));
  }
  if (!place) return std::unexpected(std::move(place.error()));
  return std::optional<hir::JsxAttribute>(hir::JsxNamedAttribute{std::move(name), *place});
}

}  // namespace

CompilerResult<InstructionValue> lower_jsx_element(ExpressionLowering& l, const ast::JSXElement& node) {
  const Loc loc = convert_loc(node.base.loc);
  // Elements, fragments and optional chains count against the same `l.depth`, so mixed nesting is
  // bounded too. The check comes before anything is emitted for this element.
  Depth guard(l.depth);
  if (!guard) return too_deep(l.b, loc);
  const Loc opening_loc = convert_loc(node.opening_element.base.loc);
  // A self-closing element has no closing tag and so no location for one.
  const Loc closing_loc = node.closing_element ? convert_loc(node.closing_element->base.loc) : std::nullopt;
  auto tag = lower_jsx_element_name(l, node.opening_element.name);
  if (!tag) return std::unexpected(std::move(tag.error()));
  std::vector<hir::JsxAttribute> props;
  // The tag has been lowered by now and the children follow later. This keeps side effects in
  // JavaScript's order: tag, attributes from left to right, children.
  for (const auto& item : node.opening_element.attributes) {
    auto attribute = lower_jsx_attribute(l, item);
    if (!attribute) return std::unexpected(std::move(attribute.error()));
    if (*attribute) props.push_back(std::move(**attribute));
  }
  bool fbt = false;
  // A tag held as a place does not match here, so the check applies to the plain names `fbt` and
  // `fbs`.
  if (const auto* builtin = std::get_if<hir::JsxBuiltinTag>(&*tag);
      builtin && (*builtin->name == "fbt" || *builtin->name == "fbs")) {
    if (auto r = check_fbt(l, node, builtin->name); !r) return std::unexpected(std::move(r.error()));
    fbt = true;
  }
  // A counter and not a flag, so that leaving an inner fbt element does not end the outer one. The
  // attributes were lowered before this point and are not affected by this element's own
  // increment.
  if (fbt) ++l.fbt_depth;
  auto children = lower_jsx_children(l, node.children);
  // Lowered before the error check on purpose: a failure among the children must not leave the
  // depth raised for later elements.
  if (fbt) --l.fbt_depth;
  if (!children) return std::unexpected(std::move(children.error()));
  // An element without children stores no list at all, not an empty one, whereas
  // lower_jsx_fragment stores its list even when it is empty.
  std::optional<std::vector<Place>> kept;
  if (!children->empty()) kept = std::move(*children);
  return v::JsxExpression{std::move(*tag), std::move(props), std::move(kept), opening_loc, closing_loc, loc};
}

CompilerResult<InstructionValue> lower_jsx_fragment(ExpressionLowering& l, const ast::JSXFragment& node) {
  const Loc loc = convert_loc(node.base.loc);
  Depth guard(l.depth);
  if (!guard) return too_deep(l.b, loc);
  auto children = lower_jsx_children(l, node.children);
  if (!children) return std::unexpected(std::move(children.error()));
  return v::JsxFragment{std::move(*children), loc};
}

// Applies JSX's whitespace rule and returns nothing when no text is left. For "  a\n  b  \n" the
// lines are "  a", "  b  " and "", and the result is "  a b": the first line keeps its leading
// blanks, and no space follows the last line with content.
std::optional<std::string> trim_jsx_text(std::string_view text) {
  // A tab counts as a space: trimmed like one, and written as one.
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // One line without tabs (most texts between expressions) is kept whole.
  if (text.find_first_of("\r\n\t") == std::string_view::npos) {
    // A single line of spaces is returned as it is, since the space in `{a} {b}` is part of the
    // output.
    if (text.empty()) return std::nullopt;
    return std::string(text);
  }
  // The lines as views of the text, each ended by "\r\n", "\n" or "\r"; their count.
  auto each_line = [&](auto&& visit) {
    std::size_t start = 0;
    std::size_t index = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c != '\r' && c != '\n') continue;
      visit(index++, text.substr(start, i - start));
      // Steps over the second half of "\r\n", which would otherwise count as another, empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
    // The rest after the last line break is visited even when it is empty. The count is therefore
    // at least one, and a text ending in a line break has an empty last line.
    visit(index++, text.substr(start));
    return index;
  };
  std::size_t last_non_empty = 0;
  // A first pass is needed because the second must know which line is the last and which is the
  // last with content. If all lines are blank the index stays 0.
  const std::size_t count = each_line([&](std::size_t i, std::string_view line) {
    if (!std::all_of(line.begin(), line.end(), blank)) last_non_empty = i;
  });
  std::string out;
  each_line([&](std::size_t i, std::string_view rest) {
    // Inner lines lose their leading and trailing blanks, the first line only its trailing ones
    // and the last only its leading ones.
    if (i != 0) {
      while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    }
    if (i + 1 != count) {
      while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
    }
    // Blank lines between two lines of content vanish without adding a space: "a\n\nb" gives "a
    // b", not two spaces.
    if (rest.empty()) return;
    for (const char c : rest) out += c == '\t' ? ' ' : c;
    // The line break after a line with content becomes one space, except after the last such line.
    if (i != last_non_empty) out += ' ';
  });
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace zoruz_compiler_lowering::build_hir
