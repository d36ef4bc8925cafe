/*
 * Prints parts of the HIR as indented text. The free functions turn one small value into a string;
 * the PrintFormatter methods append lines to `output`, and `text` joins them at the end. Larger
 * things are printed by going down: an instruction value prints its places, a place its
 * identifier, and an identifier its type and scope. Identifiers and scopes are written out in full
 * at their first mention and by id alone after that, so the text depends on the order of the calls
 * made on one formatter. `deeper` and `shallower` have to stay paired, since the indent is shared
 * by whatever prints next.
 */
#include "zoruz_compiler/hir/print.h"

#include <fmt/format.h>

#include "support/json_text.h"
#include "support/overloaded.h"
#include "support/unicode.h"
#include "zoruz_compiler/hir/environment.h"

namespace zoruz_compiler_hir::print {

namespace {

namespace diag = zoruz_compiler_diagnostics;

// Nested types deeper than this print as "..." rather than recursing without bound.
constexpr unsigned MAX_TYPE_DEPTH = 256;

const char* bool_text(bool value) { return value ? "true" : "false"; }

std::string quoted_property(const PropertyLiteral& property) { return "\"" + display(property) + "\""; }

// Only a present text gets quotes, so an absent one (null) differs from a text that reads "null".
std::string quoted_or_null(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : std::string("null");
}

// Each entry brings its own separator in front, so the result can be put straight after a root. A
// plain entry `a` followed by an optional entry `b` gives ".a?.b", and an empty path gives an
// empty string.
std::string dependency_path(const std::vector<DependencyPathEntry>& path) {
  std::string out;
  for (const auto& entry : path) {
    out += entry.optional ? "?." : ".";
    out += display(entry.property);
  }
  return out;
}

// An error without a primary location prints as "null", while an absent `Loc` prints as
// "generated".
std::string error_loc(const diag::CompilerErrorItem& item) {
  const SourceLocation* loc = diag::item_primary_location(item);
  return loc ? format_loc(*loc) : std::string("null");
}

// Returns a reference into the item, so the item must outlive the use of the result. The lambda
// spells out its reference return type because a deduced one would be a copy, and the function
// would then return a reference to a dead temporary. Every alternative of the item needs a
// `description` field of this type.
const std::optional<std::string>& item_description(const diag::CompilerErrorItem& item) {
  return std::visit([](const auto& value) -> const std::optional<std::string>& { return value.description; }, item);
}

}  // namespace

// Prints lines and columns only, such as "3:4-3:10". The `index` of each end is left out, so
// locations that differ only there print alike.
std::string format_loc(const SourceLocation& loc) {
  return fmt::format("{}:{}-{}:{}", loc.start.line, loc.start.column, loc.end.line, loc.end.column);
}

// Reading the handle looks it up in the thread's current location table, so printing has to happen
// while the table that made the handle is still current. `*loc` is a SourceLocation, so the inner
// call picks the other overload and neither recurses nor adds an entry to the table.
std::string format_loc(const Loc& loc) { return loc ? format_loc(*loc) : std::string("generated"); }

std::string format_js_string(std::string_view text) { return support::json::to_json_string(text); }

// Quotes a text for output that must stay on one line. It walks code point by code point: the
// quote, the backslash, newline, carriage return, tab and NUL get short escapes, other control
// characters become hexadecimal escapes, and the rest is copied byte for byte. JSON quoting, used
// for JavaScript strings, is the separate `format_js_string`.
std::string format_debug_string(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    // An invalid sequence decodes as U+FFFD and is escaped, so the text stays valid UTF-8.
    auto [cp, len, valid] = support::unicode::decode(text, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        // `!valid` has to be tested by itself: the U+FFFD that stands for a broken sequence lies
        // in none of the escaped ranges. A real U+FFFD in the text is valid and is copied, so the
        // two can be told apart in the output. Surrogates are escaped even if the decoder accepts
        // them.
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || !valid || (cp >= 0xD800 && cp <= 0xDFFF)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          // Copies the original bytes of the sequence instead of encoding the code point again.
          out.append(text.substr(i, len));
        }
    }
    // The loop ends only because a decode step covers at least one byte, for an invalid sequence
    // too.
    i += len;
  }
  out += "\"";
  return out;
}

// Strings are printed with JSON quotes, so the string "true" and the boolean true stay distinct.
// Each lambda names std::string as its result because std::visit needs one common return type, and
// `bool_text` alone would give a pointer.
std::string format_primitive(const PrimitiveValue& value) {
  return std::visit(support::Overloaded{
                        [](const NullValue&) -> std::string { return "null"; },
                        [](const UndefinedValue&) -> std::string { return "undefined"; },
                        [](bool b) -> std::string { return bool_text(b); },
                        [](double d) -> std::string { return format_js_number(d); },
                        [](const std::string& s) -> std::string { return format_js_string(s); },
                    },
                    value);
}

// The doubled braces in these formats print as single ones. An import of `a` from module `m` under
// the name `b` prints as ImportSpecifier { name: "b", module: "m", imported: "a" }.
std::string format_non_local_binding(const NonLocalBinding& binding) {
  return std::visit(
      support::Overloaded{
          [](const binding::ImportDefault& b) {
            return fmt::format("ImportDefault {{ name: \"{}\", module: \"{}\" }}", b.name, b.module);
          },
          [](const binding::ImportSpecifier& b) {
            return fmt::format("ImportSpecifier {{ name: \"{}\", module: \"{}\", imported: \"{}\" }}", b.name, b.module,
                               b.imported);
          },
          [](const binding::ImportNamespace& b) {
            return fmt::format("ImportNamespace {{ name: \"{}\", module: \"{}\" }}", b.name, b.module);
          },
          [](const binding::ModuleLocal& b) { return fmt::format("ModuleLocal {{ name: \"{}\" }}", b.name); },
          [](const binding::Global& b) { return fmt::format("Global {{ name: \"{}\" }}", b.name); },
      },
      binding);
}

// The form of the key is part of the text, so the string key "1" and the number key 1 print
// differently, as String("1") and Number(1). A computed key shows just the id of its identifier
// and does not mark that identifier as seen; the full block is left for a later mention.
std::string format_object_property_key(const ObjectPropertyKey& key) {
  return std::visit(
      support::Overloaded{
          [](const ObjectPropertyKeyString& k) { return fmt::format("String(\"{}\")", k.name); },
          [](const ObjectPropertyKeyIdentifier& k) { return fmt::format("Identifier(\"{}\")", k.name); },
          [](const ObjectPropertyKeyComputed& k) { return fmt::format("Computed({})", k.place.identifier.value); },
          [](const ObjectPropertyKeyNumber& k) { return "Number(" + format_js_number(k.value) + ")"; },
      },
      key);
}

// Puts line breaks between lines only: there is none after the last line, and an empty `output`
// gives an empty string.
std::string PrintFormatter::text() const {
  std::string out;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (i) out += '\n';
    out += output[i];
  }
  return out;
}

// Adds one entry to `output`, with two spaces for each indent level: at indent 3 the text starts
// after six spaces. The indent is read at the time of the call, so a change to it affects later
// lines only.
void PrintFormatter::line(std::string_view text) {
  std::string out(static_cast<std::size_t>(indent) * 2, ' ');
  out += text;
  output.push_back(std::move(out));
}

// Prints a place under a field name. The first place to mention an identifier carries the
// identifier's full block; later ones take one line with its id. The effect, reactive flag and
// location belong to the place, not the identifier, so both forms show them.
void PrintFormatter::format_place_field(std::string_view name, const Place& place) {
  // An identifier that is not in the environment takes the short form as well, and it is not
  // marked as seen on this path.
  if (seen_identifiers.contains(place.identifier) || !env.identifiers.contains(place.identifier)) {
    line(fmt::format("{}: Place {{ identifier: Identifier({}), effect: {}, reactive: {}, loc: {} }}", name,
                     place.identifier.value, display(place.effect), bool_text(place.reactive), format_loc(place.loc)));
    return;
  }
  line(fmt::format("{}: Place {{", name));
  deeper();
  line("identifier:");
  deeper();
  // This call marks the identifier as seen, which is what makes the next place with the same id
  // print in short form.
  format_identifier(place.identifier);
  shallower();
  line(fmt::format("effect: {}", display(place.effect)));
  line(fmt::format("reactive: {}", bool_text(place.reactive)));
  line("loc: " + format_loc(place.loc));
  shallower();
  line("}");
}

// Prints the identifier's block without asking whether it was seen before; that check is made in
// `format_place_field`. A direct call therefore prints the full block again.
void PrintFormatter::format_identifier(IdentifierId id) {
  seen_identifiers.insert(id);
  // The lookup gives a pointer inside a result that may be empty, hence the two dereferences
  // further down.
  auto found = env.identifiers.get(id);
  if (!found) {
    // `format_place_field` has already checked that the id exists, so this branch serves callers
    // that come here directly.
    line(fmt::format("Identifier({})", id.value));
    return;
  }
  const Identifier& identifier = **found;
  line("Identifier {");
  deeper();
  line(fmt::format("id: {}", identifier.id.value));
  line(fmt::format("declarationId: {}", identifier.declaration_id.value));
  if (identifier.name) {
    line(
        fmt::format("name: {{ kind: \"{}\", value: \"{}\" }}", display(identifier.name->kind), identifier.name->value));
  } else {
    line("name: null");
  }
  line(fmt::format("mutableRange: [{}:{}]", identifier.mutable_range.start.value, identifier.mutable_range.end.value));
  if (identifier.scope) {
    // The first identifier that mentions a scope carries the scope's whole block inside its own.
    // Later identifiers of the same scope show just Scope(id).
    format_scope_field("scope", *identifier.scope);
  } else {
    line("scope: null");
  }
  auto type = env.types.get(identifier.type);
  // An identifier holds the id of a type, not the type itself. If that id has no entry, the id is
  // printed in the same form as a type variable, such as Type(12).
  line("type: " + (type ? format_type_value(**type) : fmt::format("Type({})", identifier.type.value)));
  line("loc: " + format_loc(identifier.loc));
  shallower();
  line("}");
}

// Starts the nesting count at zero. Type variables are not resolved on the way: one prints as
// Type(id), whatever it may stand for.
std::string PrintFormatter::format_type_value(const Type& type) const { return format_type_at(type, 0); }

// Recurses through function return types, phi operands and the parts of property types, adding one
// to `depth` at each step. Depth 256 still prints and depth 257 becomes "...", which bounds the
// stack used by a deeply nested type.
std::string PrintFormatter::format_type_at(const Type& type, unsigned depth) const {
  if (depth > MAX_TYPE_DEPTH) return "...";
  return std::visit(support::Overloaded{
                        [](const PrimitiveType&) -> std::string { return "Primitive"; },
                        [](const PolyType&) -> std::string { return "Poly"; },
                        [](const ObjectMethodType&) -> std::string { return "ObjectMethod"; },
                        [](const TypeVar& t) -> std::string { return fmt::format("Type({})", t.id.value); },
                        [&](const SharedBox<FunctionType>& boxed) -> std::string {
                          const FunctionType& t = *boxed;
                          return fmt::format("Function {{ shapeId: {}, return: {}, isConstructor: {} }}",
                                             quoted_or_null(t.shape_id), format_type_at(*t.return_type, depth + 1),
                                             bool_text(t.is_constructor));
                        },
                        [](const SharedBox<ObjectType>& t) -> std::string {
                          // An object type names its shape and stops there. The shape's properties
                          // are not followed, so this branch does not recurse.
                          return fmt::format("Object {{ shapeId: {} }}", quoted_or_null(t->shape_id));
                        },
                        [&](const SharedBox<PhiType>& boxed) -> std::string {
                          const PhiType& t = *boxed;
                          std::string operands;
                          // The operand callback gets no index, so this flag decides where commas
                          // go: before each operand except the first. A phi without operands
                          // prints an empty list.
                          bool first = true;
                          for_each_operand(t, [&](const Type& operand) {
                            if (!first) operands += ", ";
                            first = false;
                            operands += format_type_at(operand, depth + 1);
                          });
                          return "Phi { operands: [" + operands + "] }";
                        },
                        [&](const SharedBox<PropertyType>& boxed) -> std::string {
                          const PropertyType& t = *boxed;
                          // A literal property name prints in quotes, and a computed one prints
                          // the type of its key. That type counts as one level deeper, like the
                          // object type below, so neither route gets past the depth limit.
                          std::string property =
                              std::visit(support::Overloaded{
                                             [](const PropertyNameLiteral& p) { return quoted_property(p.literal); },
                                             [&](const PropertyNameComputed& p) {
                                               return "computed(" + format_type_at(*p.type, depth + 1) + ")";
                                             },
                                         },
                                         t.property_name);
                          return fmt::format("Property {{ objectType: {}, objectName: \"{}\", propertyName: {} }}",
                                             format_type_at(*t.object_type, depth + 1), t.object_name, property);
                        },
                    },
                    type.kind);
}

// Prints a scope in full once per formatter and by id after that. Dependencies, declarations and
// reassignments name identifiers by id only. If they printed identifier blocks, an identifier
// could lead to its scope and back again.
void PrintFormatter::format_scope_field(std::string_view name, ScopeId id) {
  // Null covers two cases that print the same short line: a scope already printed, and an id that
  // no scope in the arena has.
  const ReactiveScope* scope = nullptr;
  if (!seen_scopes.contains(id)) {
    // The id is recorded before the lookup, so an id without a scope is searched for only once.
    seen_scopes.insert(id);
    // A scope's index is its id; a scope elsewhere in the arena is still found by its id field.
    if (auto at = env.scopes.get(id); at && (*at)->id == id) {
      scope = *at;
    } else {
      // This linear search runs at most once for an id, since the id now counts as seen. If
      // several scopes had the same id field, the first in arena order would be taken.
      for (const auto& candidate : env.scopes) {
        if (candidate.id == id) {
          // The loop variable has to stay a reference: the address kept here must be that of the
          // arena's own entry, because it is read after the loop has ended.
          scope = &candidate;
          break;
        }
      }
    }
  }
  if (!scope) {
    line(fmt::format("{}: Scope({})", name, id.value));
    return;
  }
  line(fmt::format("{}: Scope {{", name));
  deeper();
  line(fmt::format("id: {}", scope->id.value));
  line(fmt::format("range: [{}:{}]", scope->range.start.value, scope->range.end.value));
  // The header is printed even for an empty list, and so are those of the declarations and
  // reassignments. A header with nothing indented below it means that the list is empty.
  line("dependencies:");
  deeper();
  for (std::size_t i = 0; i < scope->dependencies.size(); ++i) {
    const auto& dep = scope->dependencies[i];
    // The path is empty when the scope depends on the identifier itself. For a dependency on
    // `.a?.b` of identifier 7 the line begins with [0] { identifier: 7 and ends with path: ".a?.b"
    // }.
    line(fmt::format("[{}] {{ identifier: {}, reactive: {}, path: \"{}\" }}", i, dep.identifier.value,
                     bool_text(dep.reactive), dependency_path(dep.path)));
  }
  shallower();
  line("declarations:");
  deeper();
  // The map key and the identifier inside the declaration are separate values, so both are shown
  // and a difference between them is visible.
  for (const auto& [key, declaration] : scope->declarations) {
    line(fmt::format("{}: {{ identifier: {}, scope: {} }}", key.value, declaration.identifier.value,
                     declaration.scope.value));
  }
  shallower();
  line("reassignments:");
  deeper();
  for (IdentifierId reassigned : scope->reassignments) line(std::to_string(reassigned.value));
  shallower();
  // Either prints a nested group of three lines or one line with null, so the field itself appears
  // in both cases.
  if (scope->early_return_value) {
    line("earlyReturnValue:");
    deeper();
    line(fmt::format("value: {}", scope->early_return_value->value.value));
    line("loc: " + format_loc(scope->early_return_value->loc));
    line(fmt::format("label: bb{}", scope->early_return_value->label.value));
    shallower();
  } else {
    line("earlyReturnValue: null");
  }
  // Merged scopes go on one line, as in [3, 7]. With none merged the line still appears, as [].
  std::string merged;
  for (std::size_t i = 0; i < scope->merged.size(); ++i) {
    if (i) merged += ", ";
    merged += std::to_string(scope->merged[i].value);
  }
  line("merged: [" + merged + "]");
  line("loc: " + format_loc(scope->loc));
  shallower();
  line("}");
}

// The field has no braces; the indent alone shows that `kind` and `place` belong to it.
void PrintFormatter::format_lvalue(std::string_view name, const LValue& lvalue) {
  line(fmt::format("{}:", name));
  deeper();
  line(fmt::format("kind: {}", display(lvalue.kind)));
  format_place_field("place", lvalue.place);
  shallower();
}

// Takes the place inside the spread rather than the spread itself. That lets array items, object
// entries and call arguments share it.
void PrintFormatter::format_spread(std::size_t index, const Place& place) {
  line(fmt::format("[{}] Spread:", index));
  deeper();
  format_place_field("place", place);
  shallower();
}

// Used by array expressions and array patterns. Holes keep their position in the count: for [a, ,
// b] the entries are [0] for `a`, [1] Hole, and [2] for `b`.
void PrintFormatter::format_array_items(const std::vector<ArrayElement>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::visit(support::Overloaded{
                   [&](const Place& p) { format_place_field(fmt::format("[{}]", i), p); },
                   [&](const SpreadPlace& s) { format_spread(i, s.place); },
                   [&](const Hole&) { line(fmt::format("[{}] Hole", i)); },
               },
               items[i]);
  }
}

// Used by object expressions and object patterns. Properties and spreads share one count, so {a,
// ...b} prints [0] ObjectProperty and then [1] Spread.
void PrintFormatter::format_object_entries(const std::vector<ObjectPropertyOrSpread>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::visit(support::Overloaded{
                   [&](const ObjectProperty& p) {
                     line(fmt::format("[{}] ObjectProperty {{", i));
                     deeper();
                     line("key: " + format_object_property_key(p.key));
                     line(fmt::format("type: \"{}\"", display(p.type)));
                     format_place_field("place", p.place);
                     shallower();
                     line("}");
                   },
                   [&](const SpreadPlace& s) { format_spread(i, s.place); },
               },
               entries[i]);
  }
}

// The items of a pattern are places, spreads or holes, and not further patterns, so this does not
// recurse. The location of the pattern comes after its items and is separate from the one printed
// at the end of the instruction value.
void PrintFormatter::format_pattern(const Pattern& pattern) {
  std::visit(support::Overloaded{
                 [&](const ArrayPattern& p) {
                   line("pattern: ArrayPattern {");
                   deeper();
                   line("items:");
                   deeper();
                   format_array_items(p.items);
                   shallower();
                   line("loc: " + format_loc(p.loc));
                   shallower();
                   line("}");
                 },
                 [&](const ObjectPattern& p) {
                   line("pattern: ObjectPattern {");
                   deeper();
                   line("properties:");
                   deeper();
                   format_object_entries(p.properties);
                   shallower();
                   line("loc: " + format_loc(p.loc));
                   shallower();
                   line("}");
                 },
             },
             pattern);
}

// The index is the second parameter here but the first one in `format_spread`.
void PrintFormatter::format_argument(const CallArgument& argument, std::size_t index) {
  std::visit(support::Overloaded{
                 [&](const Place& p) { format_place_field(fmt::format("[{}]", index), p); },
                 [&](const SpreadPlace& s) { format_spread(index, s.place); },
             },
             argument);
}

// Returns the effect as text and leaves adding it to the output to the caller. Places appear by
// identifier id alone, so printing an effect marks nothing as seen and does not change how later
// places print.
std::string PrintFormatter::format_effect(const AliasingEffect& effect) const {
  auto id = [](const Place& p) { return p.identifier.value; };
  // Both parameters are places, so swapping them would compile and print the flow backwards. The
  // target comes first, in the calls and in the text: a capture of 3 into 5 prints as Capture {
  // into: 5, from: 3 }.
  auto from_into = [&](std::string_view kind, const Place& into, const Place& from) {
    return fmt::format("{} {{ into: {}, from: {} }}", kind, id(into), id(from));
  };
  return std::visit(
      support::Overloaded{
          [&](const aliasing::Freeze& e) {
            return fmt::format("Freeze {{ value: {}, reason: {} }}", id(e.value), display(e.reason));
          },
          [&](const aliasing::Mutate& e) {
            // Only the presence of a reason is tested and its value is not read, so any reason
            // prints as AssignCurrentProperty.
            return e.reason ? fmt::format("Mutate {{ value: {}, reason: AssignCurrentProperty }}", id(e.value))
                            : fmt::format("Mutate {{ value: {} }}", id(e.value));
          },
          [&](const aliasing::MutateConditionally& e) {
            return fmt::format("MutateConditionally {{ value: {} }}", id(e.value));
          },
          [&](const aliasing::MutateTransitive& e) {
            return fmt::format("MutateTransitive {{ value: {} }}", id(e.value));
          },
          [&](const aliasing::MutateTransitiveConditionally& e) {
            return fmt::format("MutateTransitiveConditionally {{ value: {} }}", id(e.value));
          },
          [&](const aliasing::Capture& e) { return from_into("Capture", e.into, e.from); },
          [&](const aliasing::Alias& e) { return from_into("Alias", e.into, e.from); },
          [&](const aliasing::MaybeAlias& e) { return from_into("MaybeAlias", e.into, e.from); },
          [&](const aliasing::Assign& e) { return from_into("Assign", e.into, e.from); },
          [&](const aliasing::CreateFrom& e) { return from_into("CreateFrom", e.into, e.from); },
          [&](const aliasing::ImmutableCapture& e) { return from_into("ImmutableCapture", e.into, e.from); },
          [&](const aliasing::Create& e) {
            return fmt::format("Create {{ into: {}, value: {}, reason: {} }}", id(e.into), display(e.value),
                               display(e.reason));
          },
          [&](const aliasing::Apply& apply) {
            const aliasing::ApplyCall& e = *apply;
            std::string args;
            // Arguments keep their order and their form: place 4, a spread of place 7 and a hole
            // print as args: [4, ...7, hole].
            for (std::size_t i = 0; i < e.args.size(); ++i) {
              if (i) args += ", ";
              std::visit(support::Overloaded{
                             [&](const Place& p) { args += std::to_string(id(p)); },
                             [&](const SpreadPlace& s) { args += "..." + std::to_string(id(s.place)); },
                             [&](const Hole&) { args += "hole"; },
                         },
                         e.args[i]);
            }
            return fmt::format("Apply {{ into: {}, receiver: {}, function: {}, mutatesFunction: {}, args: [{}] }}",
                               id(e.into), id(e.receiver), id(e.function), bool_text(e.mutates_function), args);
          },
          [&](const aliasing::CreateFunction& creation) {
            // Shows the target and the captured places. The function being created is not named in
            // the text.
            const aliasing::FunctionCreation& e = *creation;
            std::string captures;
            for (std::size_t i = 0; i < e.captures.size(); ++i) {
              if (i) captures += ", ";
              captures += std::to_string(id(e.captures[i]));
            }
            return fmt::format("CreateFunction {{ into: {}, captures: [{}] }}", id(e.into), captures);
          },
          [&](const aliasing::MutateFrozen& e) {
            // Only the reason is taken from the error, which must be present because it is read
            // without a check. Escaping keeps a reason that contains quotes or line breaks on one
            // line.
            return fmt::format("MutateFrozen {{ place: {}, reason: {} }}", id(e.place),
                               format_debug_string(e.error->reason));
          },
          [&](const aliasing::MutateGlobal& e) {
            return fmt::format("MutateGlobal {{ place: {}, reason: {} }}", id(e.place),
                               format_debug_string(e.error->reason));
          },
          [&](const aliasing::Impure& e) {
            return fmt::format("Impure {{ place: {}, reason: {} }}", id(e.place), format_debug_string(e.error->reason));
          },
          [&](const aliasing::Render& e) { return fmt::format("Render {{ place: {} }}", id(e.place)); },
          // Lists print a row as the effects it stands for; alone it is all of them on one line.
          [&](const aliasing::CaptureRow& row) {
            // A row is printed by formatting each effect it stands for through this same method.
            // The text being non-empty shows that an effect came before, which is when "; " is
            // needed. A row without effects gives an empty string.
            std::string text;
            aliasing::for_each_row_effect(row, [&](const AliasingEffect& inner) {
              if (!text.empty()) text += "; ";
              text += format_effect(inner);
            });
            return text;
          },
      },
      effect);
}

// An empty list takes one line; otherwise each error gets a block numbered from zero, in stored
// order.
void PrintFormatter::format_errors(const diag::CompilerError& errors) {
  if (errors.details.empty()) {
    line("Errors: []");
    return;
  }
  line("Errors:");
  deeper();
  for (std::size_t i = 0; i < errors.details.size(); ++i) {
    const auto& item = errors.details[i];
    // The severity line below is worked out from this category and not read from the item.
    diag::ErrorCategory category = diag::item_category(item);
    const auto& description = item_description(item);
    line(fmt::format("[{}] {{", i));
    deeper();
    line(fmt::format("severity: {}", diag::severity_name(diag::severity(category))));
    line("reason: " + format_debug_string(diag::item_reason(item)));
    // A missing description prints as null without quotes, while an empty one prints as a pair of
    // quotes.
    line("description: " + (description ? format_debug_string(*description) : std::string("null")));
    line(fmt::format("category: {}", diag::category_name(category)));
    line("loc: " + error_loc(item));
    shallower();
    line("}");
  }
  shallower();
}

// Prints the body of a function held by an instruction, if the caller supplied a printer for it.
// Without one, a short placeholder with the function's id is printed.
void PrintFormatter::format_nested_function(FunctionId id, const NestedPrinter* nested) {
  line("loweredFunc:");
  auto fn = env.functions.get(id);
  // The order of the tests matters: the pointer may be null, and only then may the callable behind
  // it be asked whether it is set. The callable gets this same formatter, so the nested function's
  // lines join this output at the current indent, and what was seen outside prints in short form
  // inside.
  if (nested && *nested && fn) {
    (*nested)(*this, **fn);
  } else {
    // The two leading spaces stand in for one `deeper` level.
    line(fmt::format("  <function {}>", id.value));
  }
}

// Works in two visits. The first returns the whole text for the kinds that fit on one line and
// nothing for the rest. The second prints the fields of the other kinds between a shared header
// and a shared tail. `nested` is used just by object methods and function expressions.
void PrintFormatter::format_instruction_value(const InstructionValue& value, const NestedPrinter* nested) {
  using namespace values;
  // The kinds that print as one line.
  std::optional<std::string> one_line = std::visit(
      support::Overloaded{
          [](const Primitive& v) -> std::optional<std::string> {
            return fmt::format("Primitive {{ value: {}, loc: {} }}", format_primitive(v.value), format_loc(v.loc));
          },
          [](const JSXText& v) -> std::optional<std::string> {
            return fmt::format("JSXText {{ value: {}, loc: {} }}", format_js_string(v.value), format_loc(v.loc));
          },
          [](const RegExpLiteral& v) -> std::optional<std::string> {
            return fmt::format("RegExpLiteral {{ pattern: \"{}\", flags: \"{}\", loc: {} }}", v.pattern, *v.flags,
                               format_loc(v.loc));
          },
          [](const MetaProperty& v) -> std::optional<std::string> {
            return fmt::format("MetaProperty {{ meta: \"{}\", property: \"{}\", loc: {} }}", v.meta, *v.property,
                               format_loc(v.loc));
          },
          [](const Debugger& v) -> std::optional<std::string> {
            return fmt::format("Debugger {{ loc: {} }}", format_loc(v.loc));
          },
          [](const UnsupportedNode& v) -> std::optional<std::string> {
            // Without a node type the field is left out altogether, not printed as null.
            if (!v.node_type) return fmt::format("UnsupportedNode {{ loc: {} }}", format_loc(v.loc));
            return fmt::format("UnsupportedNode {{ type: {}, loc: {} }}", format_debug_string(*v.node_type),
                               format_loc(v.loc));
          },
          [](const auto&) -> std::optional<std::string> { return std::nullopt; },
      },
      value);
  // Returning here means that the empty handlers in the second visit are not run; they are there
  // because that visit has to list every kind. The first visit has a catch-all, so a new kind is
  // treated as a block until it gets a handler there.
  if (one_line) {
    line(*one_line);
    return;
  }

  line(std::string(kind_name(value)) + " {");
  deeper();
  // Prints its own header, unlike `children` below, which leaves the header to the caller because
  // fragments and templates use different names for it.
  auto args = [&](const std::vector<CallArgument>& list) {
    line("args:");
    deeper();
    for (std::size_t i = 0; i < list.size(); ++i) format_argument(list[i], i);
    shallower();
  };
  auto children = [&](const std::vector<Place>& list) {
    deeper();
    for (std::size_t i = 0; i < list.size(); ++i) format_place_field(fmt::format("[{}]", i), list[i]);
    shallower();
  };
  // The annotation text is printed without quotes, and a missing one still gets its line, as null.
  auto annotation = [&](const std::optional<std::string>& text) { line("type: " + (text ? *text : "null")); };
  // Writes the same lines as `format_lvalue` does for the name "lvalue", so a change to that
  // layout has to be made in both places.
  auto context_lvalue = [&](const LValue& lvalue) {
    line("lvalue:");
    deeper();
    line(fmt::format("kind: {}", display(lvalue.kind)));
    format_place_field("place", lvalue.place);
    shallower();
  };
  // Gives the raw text first and the cooked text second. In JavaScript the cooked text is
  // undefined when a tagged template contains an invalid escape, so a missing one prints as that
  // word without quotes. JSON quoting keeps a template that spans lines on one output line.
  auto quasi = [](const TemplateQuasi& q) {
    return std::pair(format_js_string(q.raw), q.cooked ? format_js_string(*q.cooked) : std::string("undefined"));
  };
  // Every kind is listed, so a kind added to the union fails to compile here until it prints.
  std::visit(support::Overloaded{
                 [&](const LoadLocal& v) { format_place_field("place", v.place); },
                 [&](const LoadContext& v) { format_place_field("place", v.place); },
                 [&](const DeclareLocal& v) {
                   format_lvalue("lvalue", v.lvalue);
                   annotation(v.type_annotation);
                 },
                 [&](const DeclareContext& v) { context_lvalue(v.lvalue); },
                 [&](const StoreLocal& v) {
                   // The order of these calls shows in the output: whichever place mentions an
                   // identifier first gets the full block. Swapping target and value would move
                   // the block whenever both name the same identifier.
                   format_lvalue("lvalue", v.lvalue);
                   format_place_field("value", v.value);
                   annotation(v.type_annotation);
                 },
                 [&](const StoreContext& v) {
                   context_lvalue(v.lvalue);
                   format_place_field("value", v.value);
                 },
                 [&](const Destructure& v) {
                   line("lvalue:");
                   deeper();
                   line(fmt::format("kind: {}", display(v.lvalue.kind)));
                   // The pattern sits inside the lvalue, so the places it assigns to are printed
                   // before the value that is taken apart.
                   format_pattern(v.lvalue.pattern);
                   shallower();
                   format_place_field("value", v.value);
                 },
                 [&](const Primitive&) {},
                 [&](const JSXText&) {},
                 [&](const BinaryExpression& v) {
                   line(fmt::format("operator: \"{}\"", display(v.op)));
                   format_place_field("left", v.left);
                   format_place_field("right", v.right);
                 },
                 [&](const NewExpression& v) {
                   format_place_field("callee", v.callee);
                   args(v.args);
                 },
                 [&](const CallExpression& v) {
                   format_place_field("callee", v.callee);
                   args(v.args);
                 },
                 [&](const MethodCall& v) {
                   format_place_field("receiver", v.receiver);
                   format_place_field("property", v.property);
                   args(v.args);
                 },
                 [&](const UnaryExpression& v) {
                   line(fmt::format("operator: \"{}\"", display(v.op)));
                   format_place_field("value", v.value);
                 },
                 [&](const TypeCastExpression& v) {
                   format_place_field("value", v.value);
                   line("type: " + format_type_value(v.type));
                   // These two lines are left out when their values are absent, whereas the
                   // annotation of a local declaration or store is printed as null.
                   if (v.type_annotation_name) line("typeAnnotation: " + *v.type_annotation_name);
                   if (v.type_annotation_kind) line(fmt::format("typeAnnotationKind: \"{}\"", *v.type_annotation_kind));
                 },
                 [&](const JsxExpression& v) {
                   // The tag is either a place, printed like any operand, or a built-in name,
                   // printed as text such as BuiltinTag("div").
                   std::visit(
                       support::Overloaded{
                           [&](const Place& p) { format_place_field("tag", p); },
                           [&](const JsxBuiltinTag& t) { line(fmt::format("tag: BuiltinTag(\"{}\")", *t.name)); },
                       },
                       v.tag);
                   line("props:");
                   deeper();
                   // Named and spread attributes share one count, which keeps their relative order
                   // visible. In JSX that order matters, as a later attribute can override an
                   // earlier one.
                   for (std::size_t i = 0; i < v.props.size(); ++i) {
                     std::visit(support::Overloaded{
                                    [&](const JsxSpreadAttribute& a) {
                                      line(fmt::format("[{}] JsxSpreadAttribute:", i));
                                      deeper();
                                      format_place_field("argument", a.argument);
                                      shallower();
                                    },
                                    [&](const JsxNamedAttribute& a) {
                                      line(fmt::format("[{}] JsxAttribute {{", i));
                                      deeper();
                                      line(fmt::format("name: \"{}\"", a.name));
                                      format_place_field("place", a.place);
                                      shallower();
                                      line("}");
                                    },
                                },
                                v.props[i]);
                   }
                   shallower();
                   // No child list and an empty child list are different: the first prints
                   // "children: null", the second a header with nothing below it.
                   if (v.children) {
                     line("children:");
                     children(*v.children);
                   } else {
                     line("children: null");
                   }
                   line("openingLoc: " + format_loc(v.opening_loc));
                   line("closingLoc: " + format_loc(v.closing_loc));
                 },
                 [&](const ObjectExpression& v) {
                   line("properties:");
                   deeper();
                   format_object_entries(v.properties);
                   shallower();
                 },
                 [&](const ObjectMethod& v) { format_nested_function(v.lowered_func, nested); },
                 [&](const ArrayExpression& v) {
                   line("elements:");
                   deeper();
                   format_array_items(v.elements);
                   shallower();
                 },
                 [&](const JsxFragment& v) {
                   line("children:");
                   children(v.children);
                 },
                 [&](const RegExpLiteral&) {},
                 [&](const MetaProperty&) {},
                 [&](const PropertyStore& v) {
                   format_place_field("object", v.object);
                   // The property is a literal here, so it prints as quoted text. The computed
                   // kinds below hold it as a place and print it as one.
                   line("property: " + quoted_property(v.property));
                   format_place_field("value", v.value);
                 },
                 [&](const PropertyLoad& v) {
                   format_place_field("object", v.object);
                   line("property: " + quoted_property(v.property));
                 },
                 [&](const PropertyDelete& v) {
                   format_place_field("object", v.object);
                   line("property: " + quoted_property(v.property));
                 },
                 [&](const ComputedStore& v) {
                   format_place_field("object", v.object);
                   format_place_field("property", v.property);
                   format_place_field("value", v.value);
                 },
                 [&](const ComputedLoad& v) {
                   format_place_field("object", v.object);
                   format_place_field("property", v.property);
                 },
                 [&](const ComputedDelete& v) {
                   format_place_field("object", v.object);
                   format_place_field("property", v.property);
                 },
                 [&](const LoadGlobal& v) { line("binding: " + format_non_local_binding(v.binding)); },
                 [&](const StoreGlobal& v) {
                   line(fmt::format("name: \"{}\"", v.name));
                   format_place_field("value", v.value);
                 },
                 [&](const FunctionExpression& v) {
                   // The name and the hint are printed separately, each as null when absent, so a
                   // function that has only a hint can be recognised.
                   line("name: " + quoted_or_null(v.name));
                   line("nameHint: " + quoted_or_null(v.name_hint));
                   line(fmt::format("type: \"{}\"", display(v.expr_type)));
                   format_nested_function(v.lowered_func, nested);
                 },
                 [&](const TaggedTemplateExpression& v) {
                   format_place_field("tag", v.tag);
                   // A tagged template holds a single quasi here, so its two texts go on lines of
                   // their own and not in a numbered list.
                   auto [raw, cooked] = quasi(v.value);
                   line("raw: " + raw);
                   line("cooked: " + cooked);
                 },
                 [&](const TemplateLiteral& v) {
                   line("subexprs:");
                   // `children` indents by itself, so the header above is printed at the level of
                   // the other fields.
                   children(v.subexprs);
                   line("quasis:");
                   deeper();
                   // Quasis are numbered apart from the subexpressions. A JavaScript template has
                   // one more text part than it has expressions: `a${x}b` has the quasis "a" and
                   // "b" around one subexpression.
                   for (std::size_t i = 0; i < v.quasis.size(); ++i) {
                     auto [raw, cooked] = quasi(v.quasis[i]);
                     line(fmt::format("[{}] {{ raw: {}, cooked: {} }}", i, raw, cooked));
                   }
                   shallower();
                 },
                 [&](const Await& v) { format_place_field("value", v.value); },
                 [&](const GetIterator& v) { format_place_field("collection", v.collection); },
                 [&](const IteratorNext& v) {
                   format_place_field("iterator", v.iterator);
                   format_place_field("collection", v.collection);
                 },
                 [&](const NextPropertyOf& v) { format_place_field("value", v.value); },
                 [&](const PrefixUpdate& v) {
                   format_place_field("lvalue", v.lvalue);
                   line(fmt::format("operation: \"{}\"", display(v.operation)));
                   format_place_field("value", v.value);
                 },
                 [&](const PostfixUpdate& v) {
                   format_place_field("lvalue", v.lvalue);
                   line(fmt::format("operation: \"{}\"", display(v.operation)));
                   format_place_field("value", v.value);
                 },
                 [&](const Debugger&) {},
                 [&](const StartMemoize& v) {
                   // The closing kind, FinishMemoize, prints the same field, so the two ends of a
                   // memoized region can be matched in the text.
                   line(fmt::format("manualMemoId: {}", v.manual_memo_id));
                   // Absent dependencies print as null, while an empty list prints just the
                   // header.
                   if (!v.deps) {
                     line("deps: null");
                     // This leaves the lambda only; the location and the closing brace after the
                     // visit are still printed.
                     return;
                   }
                   line("deps:");
                   deeper();
                   for (std::size_t i = 0; i < v.deps->size(); ++i) {
                     const auto& dep = (*v.deps)[i];
                     // A global root is shown by name and a local one by identifier id. The
                     // local's place is not printed in full, so it is not marked as seen.
                     std::string root = std::visit(
                         support::Overloaded{
                             [](const ManualMemoGlobal& g) { return fmt::format("Global(\"{}\")", g.identifier_name); },
                             [](const ManualMemoNamedLocal& n) {
                               return fmt::format("NamedLocal({}, constant={})", n.value.identifier.value,
                                                  bool_text(n.constant));
                             },
                         },
                         dep.root);
                     // The path follows the root directly because it brings its own separators, as
                     // in [0] NamedLocal(12, constant=false).a?.b.
                     line(fmt::format("[{}] {}{}", i, root, dependency_path(dep.path)));
                   }
                   shallower();
                 },
                 [&](const FinishMemoize& v) {
                   line(fmt::format("manualMemoId: {}", v.manual_memo_id));
                   format_place_field("decl", v.decl);
                   line(fmt::format("pruned: {}", bool_text(v.pruned)));
                 },
                 [&](const UnsupportedNode&) {},
             },
             value);
  // The shared tail of the block kinds; those on one line have already included their location.
  // `shallower` undoes the `deeper` after the header, so the closing brace lines up with the
  // kind's name.
  line("loc: " + format_loc(value_loc(value)));
  shallower();
  line("}");
}

}  // namespace zoruz_compiler_hir::print
