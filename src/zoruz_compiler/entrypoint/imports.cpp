/*
 * Collects the names and imports that compiling one program needs, then writes the imports into
 * its AST. add_import_specifier takes a free local name from new_uid and files the binding under
 * its module and exported name; add_imports_to_program later reads that table and either extends
 * an existing declaration or puts a new one at the top. A new name avoids only what
 * uid_known_names holds, so the module's own names must be in that set before the first request.
 * Separate checks find blocklisted imports and recognise hook names and hook expressions.
 */
#include "zoruz_compiler/entrypoint/imports.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "support/digest.h"
#include "zoruz_compiler/entrypoint/ast_support.h"
#include "zoruz_compiler/hir/environment.h"

namespace zoruz_compiler::entrypoint::imports {

namespace ast = zoruz_compiler_ast;
namespace diag = zoruz_compiler_diagnostics;

// Members are initialised in the order of their declaration, and opts is declared first. The later
// initialisers therefore read opts, because the options parameter has been moved from by then.
ProgramContext::ProgramContext(PluginOptions options, std::optional<std::string> file_name,
                               std::optional<std::string> source_code,
                               std::vector<suppression::SuppressionRange> found_suppressions, bool module_opt_out,
                               TimingClock clock)
    : opts(std::move(options)),
      zoruz_runtime_module(get_zoruz_compiler_runtime_module(opts.target)),
      suppressions(std::move(found_suppressions)),
      timing(opts.enable_timing, std::move(clock)),
      filename(std::move(file_name)),
      code(std::move(source_code)),
      has_module_scope_opt_out(module_opt_out),
      debug_enabled(opts.debug_logging) {
  // An unset option counts as off; without source text or with the option off, code_digest stays
  // empty.
  if (code && opts.environment.enable_reset_cache_on_source_file_changes.value_or(false))
    code_digest = support::encode_hex(support::HmacSha256::mac(*code, ""));
}

// A hook name stays at the front of its suffixed forms, so they are still hook names: with useFoo
// taken, the results are useFoo_0, then useFoo_1. Any other name is returned unchanged while it is
// free. Once it is taken, its leading underscores are reduced to one, and a number follows if that
// form is taken too: with foo and _foo known, the results are _foo2, then _foo3.
std::string ProgramContext::new_uid(std::string_view name) {
  std::string result;
  // A search for a suffixed form resumes after the last form it handed out for the same text.
  if (is_hook_name(name)) {
    result = std::string(name);
    if (uid_known_names.contains(result)) {
      // try_emplace leaves an existing counter alone, so 0 applies to the first clash only. The
      // key is copied from result before the loop overwrites it.
      auto next = hook_uid_next_.try_emplace(result, 0u).first;
      std::uint64_t i = next->second;
      for (result = fmt::format("{}_{}", name, i); uid_known_names.contains(result);
           result = fmt::format("{}_{}", name, ++i)) {
      }
      // The loop stops with i equal to the suffix in result, so the next search starts one above
      // it.
      next->second = i + 1;
    }
  } else if (!uid_known_names.contains(name)) {
    result = std::string(name);
  } else {
    // A name made only of underscores leaves an empty base, which still works: with _ taken, the
    // result is _2.
    std::string_view base = name;
    while (!base.empty() && base.front() == '_') base.remove_prefix(1);
    result = fmt::format("_{}", base);
    if (uid_known_names.contains(result)) {
      // The counter belongs to the stripped base, so foo, _foo and __foo share one. It starts at 2
      // because the form without a number was tried just before.
      auto next = uid_next_.try_emplace(std::string(base), 2u).first;
      std::uint64_t i = next->second;
      for (result = fmt::format("_{}{}", base, i); uid_known_names.contains(result);
           result = fmt::format("_{}{}", base, ++i)) {
      }
      next->second = i + 1;
    }
  }
  // Each branch ends here, so a name that was returned unchanged is also taken for the next
  // request.
  uid_known_names.insert(result);
  return result;
}

// Brings in the names chosen while a function was compiled, so that later new_uid calls for the
// program avoid them; names already known have no effect.
void ProgramContext::merge_uid_known_names(const std::unordered_set<std::string>& names) {
  uid_known_names.insert(names.begin(), names.end());
}

ImportSpecifierBinding ProgramContext::add_import_specifier(std::string_view module, std::string_view specifier,
                                                            std::optional<std::string_view> name_hint) {
  auto module_it = imports.find(std::string(module));
  // The lookup ignores the hint: a second request with another hint still gets the local name
  // chosen first.
  if (module_it != imports.end()) {
    auto found = module_it->second.find(std::string(specifier));
    if (found != module_it->second.end()) return found->second;
  }
  // The hint shapes the local name only, and the exported name stays the specifier. A hint of _c
  // gives _c, or _c2 when _c is taken.
  ImportSpecifierBinding binding{new_uid(name_hint ? *name_hint : specifier), std::string(module),
                                 std::string(specifier)};
  imports[std::string(module)].emplace(std::string(specifier), binding);
  return binding;
}

void ProgramContext::log_event(LoggerEvent event) {
  // The copy has to come before the move: in the other order, ordered_log would receive an event
  // already moved from.
  ordered_log.push_back(event);
  events.push_back(std::move(event));
}

void ProgramContext::log_debug(DebugEvent entry) { ordered_log.emplace_back(std::move(entry)); }

DebugEvent make_debug_entry(std::string_view name, std::string value) {
  return DebugEvent{std::string(name), std::move(value), "debug"};
}

std::string get_zoruz_compiler_runtime_module(const zoruz_compiler_bridge::CompilerTarget& target) {
  if (const auto* custom = std::get_if<zoruz_compiler_bridge::CustomTarget>(&target)) return custom->runtime_module;
  const auto& version = std::get<zoruz_compiler_bridge::VersionTarget>(target).version;
  // The version is compared as whole text, so any other string takes the last return.
  if (version == "17" || version == "18") return "zoruz-compiler-runtime";
  return "zoruz/compiler-runtime";
}

namespace {

// The result points into the statement, so it must not be used after the program's body is
// changed.
const ast::ImportDeclaration* as_import(const ast::Statement& statement) {
  const auto* known = std::get_if<ast::KnownStatement>(&statement);
  return known ? ast::node_if<ast::ImportDeclaration>(known) : nullptr;
}

// Extra named specifiers may join a declaration only when it imports values and holds nothing but
// named specifiers; one default or namespace specifier rules it out. A declaration without
// specifiers passes, because all_of is true for an empty list.
bool is_reusable(const ast::ImportDeclaration& declaration) {
  if (declaration.import_kind == ast::ImportKind::Type || declaration.import_kind == ast::ImportKind::TypeOf)
    return false;
  return std::all_of(declaration.specifiers.begin(), declaration.specifiers.end(),
                     [](const ast::ImportSpecifier& s) { return std::holds_alternative<ast::ImportSpecifierData>(s); });
}

// Built nodes carry their type, so that their JSON form has one in record positions too.
ast::Identifier identifier(std::string name) {
  ast::Identifier id;
  id.base.node_type = "Identifier";
  id.name = std::move(name);
  return id;
}

ast::StringLiteral string_literal(std::string value) {
  ast::StringLiteral literal;
  literal.base.node_type = "StringLiteral";
  literal.value = std::move(value);
  return literal;
}

// Builds const { imported: name } = require("module"), with one property per binding in the order
// given.
ast::Statement require_declaration(const std::string& module,
                                   const std::vector<const ImportSpecifierBinding*>& bindings) {
  ast::ObjectPattern pattern;
  for (const auto* binding : bindings) {
    ast::ObjectPatternProp property;
    property.key = ast::NodeBox<ast::Expression>(ast::Expression(identifier(binding->imported)));
    property.value = ast::NodeBox<ast::PatternLike>(ast::PatternLike(identifier(binding->name)));
    property.computed = false;
    // Key and value are separate identifiers, since the local name may differ from the exported
    // one, as in { c: _c }.
    property.shorthand = false;
    pattern.properties.emplace_back(std::move(property));
  }
  ast::CallExpression call;
  call.callee = ast::NodeBox<ast::Expression>(ast::Expression(identifier("require")));
  call.arguments.emplace_back(string_literal(module));
  ast::VariableDeclarator declarator;
  declarator.base.node_type = "VariableDeclarator";
  declarator.id = ast::PatternLike(std::move(pattern));
  declarator.init = ast::NodeBox<ast::Expression>(ast::Expression(std::move(call)));
  ast::VariableDeclaration declaration;
  declaration.kind = ast::VariableDeclarationKind::Const;
  declaration.declarations.push_back(std::move(declarator));
  return ast::Statement(ast::KnownStatement(std::move(declaration)));
}

}  // namespace

std::optional<diag::CompilerError> validate_restricted_imports(
    const ast::Program& program, const std::optional<std::vector<std::string>>& blocklist) {
  if (!blocklist || blocklist->empty() || program.body.empty()) return std::nullopt;
  diag::CompilerError error;
  for (const auto& statement : program.body) {
    const auto* import = as_import(statement);
    if (!import) continue;
    // The whole source string has to match: an entry "m" does not cover an import from "m/sub".
    if (std::find(blocklist->begin(), blocklist->end(), import->source.value) == blocklist->end()) continue;
    diag::CompilerErrorDetail detail;
    detail.category = diag::ErrorCategory::Todo;
    detail.reason = "Bailing out due to blocklisted import";
    detail.description = "Import from module " + import->source.value;
    detail.loc = to_diagnostic_location(import->base.loc);
    error.push_error_detail(std::move(detail));
  }
  // No match gives nullopt, so an error that is returned holds at least one detail.
  if (error.details.empty()) return std::nullopt;
  return error;
}

void add_imports_to_program(ast::Program& program, const ProgramContext& context) {
  if (context.imports.empty()) return;
  // Maps a module to the index of its reusable declaration. When a module has several, the later
  // index overwrites the earlier one, so the last declaration is extended.
  std::unordered_map<std::string, std::size_t> reusable;
  for (std::size_t i = 0; i < program.body.size(); ++i) {
    const auto* import = as_import(program.body[i]);
    if (import && is_reusable(*import)) reusable[import->source.value] = i;
  }
  // The entries point into context.imports, which must stay unchanged while they are in use.
  struct ModuleEntry {
    std::string lowered;
    const std::string* module;
    std::vector<const ImportSpecifierBinding*> bindings;
  };
  std::vector<ModuleEntry> modules;
  for (const auto& [module, specifiers] : context.imports) {
    ModuleEntry entry{unicode_lowercase(module), &module, {}};
    for (const auto& [name, binding] : specifiers) entry.bindings.push_back(&binding);
    std::stable_sort(entry.bindings.begin(), entry.bindings.end(),
                     [](const auto* a, const auto* b) { return a->imported < b->imported; });
    modules.push_back(std::move(entry));
  }
  // Sorting on the lowercased name puts "apple" before "Zoo", where plain byte order would not.
  // Modules whose lowercased names are equal keep the order in which they were first requested.
  std::stable_sort(modules.begin(), modules.end(),
                   [](const ModuleEntry& a, const ModuleEntry& b) { return a.lowered < b.lowered; });
  // New statements wait here until the loop ends: inserting them at once would shift the body and
  // make the indexes in reusable wrong.
  std::vector<ast::Statement> added;
  for (const auto& entry : modules) {
    const auto add_specifiers = [&](ast::ImportDeclaration& import) {
      for (const auto* binding : entry.bindings) {
        ast::ImportSpecifierData specifier;
        specifier.local = identifier(binding->name);
        specifier.imported = ast::ModuleExportName(identifier(binding->imported));
        import.specifiers.emplace_back(std::move(specifier));
      }
    };
    if (auto found = reusable.find(*entry.module); found != reusable.end()) {
      add_specifiers(
          *std::get<ast::NodeBox<ast::ImportDeclaration>>(std::get<ast::KnownStatement>(program.body[found->second])));
    } else if (!context.is_script) {
      ast::ImportDeclaration import;
      add_specifiers(import);
      import.source = string_literal(*entry.module);
      added.emplace_back(ast::KnownStatement(std::move(import)));
    } else {
      added.push_back(require_declaration(*entry.module, entry.bindings));
    }
  }
  // One insertion at the front keeps the sorted order of the new statements.
  program.body.insert(program.body.begin(), std::make_move_iterator(added.begin()),
                      std::make_move_iterator(added.end()));
}

bool is_hook_name(std::string_view name) { return zoruz_compiler_hir::environment::is_hook_name(name); }

// The recursion tests the property's name. Foo.useBar is a hook, while foo.useBar, Foo[useBar] and
// A.B.useBar are not: the last one's object is itself a member expression, not an identifier.
bool is_hook(const ast::Expression& expression) {
  if (const auto* id = std::get_if<ast::Identifier>(&expression)) return is_hook_name(id->name);
  const auto* member = std::get_if<ast::MemberExpression>(&expression);
  if (!member || member->computed) return false;
  const auto* object = std::get_if<ast::Identifier>(member->object.get());
  return object && !object->name.empty() && object->name[0] >= 'A' && object->name[0] <= 'Z' &&
         is_hook(*member->property);
}

}  // namespace zoruz_compiler::entrypoint::imports
