/*
 * Turns a parsed module into a compile result by finding its functions, compiling them one at a
 * time and writing the kept ones back into the same tree. A ProgramContext is shared by the steps
 * and gathers events, the ordered log, renames and taken names, which success_of or handle_error
 * then puts into the result. A function's failure stops the module only when handle_error returns
 * a result; otherwise the loop goes on to the next function. Kept entries point into the
 * discovered list, which points into the program, so both are emptied before the tree is
 * rewritten. A success carries a tree only if at least one function was kept.
 */
#include "zoruz_compiler/entrypoint/program.h"

#include <malloc.h>

#include <fmt/format.h>

#include "zoruz_compiler/diagnostics/code_frame.h"
#include "zoruz_compiler/entrypoint/ast_support.h"
#include "zoruz_compiler/entrypoint/config_json.h"
#include "zoruz_compiler/entrypoint/directives.h"
#include "zoruz_compiler/entrypoint/events.h"
#include "zoruz_compiler/entrypoint/released_sources.h"

namespace zoruz_compiler::entrypoint::program {

namespace ast = zoruz_compiler_ast;
namespace diag = zoruz_compiler_diagnostics;
namespace vis = zoruz_compiler_ast::visitor;
namespace sc = zoruz_compiler_ast::scope;
namespace br = zoruz_compiler_bridge;
namespace json = boost::json;

namespace {

// About 27 bytes of compiler AST a byte of source, and more of HIR: 64 KB of source is megabytes.
constexpr std::uint32_t large_function_source_bytes = 64 * 1024;

// Exactly one detail must match on both category and reason; the same detail beside a second one
// is treated as an ordinary error.
bool is_unexpected_error_marker(const CompilerError& error) {
  if (error.details.size() != 1) return false;
  const auto* detail = std::get_if<diag::CompilerErrorDetail>(&error.details[0]);
  return detail && detail->category == diag::ErrorCategory::Invariant && detail->reason == "unexpected error";
}

// Works by exclusion: a category not listed here counts as critical, so a newly added one stops
// the module under "critical_errors" until it is listed.
bool is_critical(diag::ErrorCategory category) {
  using C = diag::ErrorCategory;
  return category != C::PreserveManualMemo && category != C::IncompatibleLibrary && category != C::EffectDependencies &&
         category != C::Todo && category != C::UnsupportedSyntax;
}

std::optional<std::string> filename_of(const std::optional<ast::SourceLocation>& loc) {
  return loc ? loc->rare->filename : std::nullopt;
}

// Moves the lists out and leaves the context without them, so call it only when nothing more will
// be logged.
br::CompileSuccess success_of(imports::ProgramContext& context) {
  br::CompileSuccess out;
  out.events = std::move(context.events);
  out.ordered_log = std::move(context.ordered_log);
  out.renames = std::move(context.renames);
  return out;
}

// The module already holds compiled code when it imports "c" from the runtime module.
bool is_already_compiled(const ast::Program& program, const std::string& runtime_module) {
  for (const auto& statement : program.body) {
    // Statements kept as raw JSON give null here and are passed over, so an import held in that
    // form does not count.
    const auto* k = known(statement);
    const auto* import = k ? ast::node_if<ast::ImportDeclaration>(k) : nullptr;
    if (!import || import->source.value != runtime_module) continue;
    for (const auto& specifier : import->specifiers) {
      const auto* named = std::get_if<ast::ImportSpecifierData>(&specifier);
      if (!named) continue;
      // The imported name decides, not the local one: `import { c as _c }` matches, `import { x as
      // c }` does not. The name may be an identifier or a string literal, as in `import { "c" as y
      // }`.
      const auto* imported = std::get_if<ast::Identifier>(&named->imported);
      const auto* imported_text = std::get_if<ast::StringLiteral>(&named->imported);
      if ((imported && imported->name == "c") || (imported_text && imported_text->value == "c")) return true;
    }
  }
  return false;
}

// Falls back to the first statement when the program node has no filename, and then only for an
// expression statement, a variable declaration or a function declaration. A module that opens with
// an import and has no filename of its own gives nullopt.
std::optional<std::string> program_loc_filename(const ast::Program& program) {
  if (program.base.loc && program.base.loc->rare->filename) return program.base.loc->rare->filename;
  if (program.body.empty()) return std::nullopt;
  const auto* k = known(program.body.front());
  if (!k) return std::nullopt;
  return ast::visit_node(
      [](const auto& s) -> std::optional<std::string> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, ast::ExpressionStatement> || std::is_same_v<S, ast::VariableDeclaration> ||
                      std::is_same_v<S, ast::FunctionDeclaration>)
          return s.base.loc ? s.base.loc->rare->filename : std::nullopt;
        else
          return std::nullopt;
      },
      static_cast<const ast::KnownStatement::variant&>(*k));
}

// Takes the name of every Identifier or JSXIdentifier object at any depth, without asking what
// role it plays, so property keys and declared names are collected along with reads.
void collect_json_identifiers(const json::value& root, imports::KnownNames& names) {
  walk_json_objects(root, [&](const json::object& object) {
    const auto* type = support::json::find_string(object, "type");
    const auto* name = support::json::find_string(object, "name");
    if (type && name && (support::json::view(*type) == "Identifier" || support::json::view(*type) == "JSXIdentifier"))
      names.insert(support::json::view(*name));
    // Keeps going below a match, since an identifier object can itself hold nested nodes, such as
    // a type annotation.
    return JsonStep::Descend;
  });
}

// Every name the module's code reads: identifier expressions, JSX tag names, and identifiers
// inside the class bodies and statements kept as raw JSON.
struct NameCollector : vis::Visitor {
  imports::KnownNames& names;
  explicit NameCollector(imports::KnownNames& n) : names(n) {}
  void enter_identifier(const ast::Identifier& id, vis::ScopeStack) { names.insert(id.name); }
  void enter_jsx_element(const ast::JSXElement& element, vis::ScopeStack) {
    // Identifier visits do not stand in for tag names, so the root of the tag is added here; a tag
    // without a root identifier adds nothing.
    if (const auto* id = jsx_root_identifier(element.opening_element.name)) names.insert(id->name);
  }
  void enter_class_declaration(const ast::ClassDeclaration& c, vis::ScopeStack) {
    for (const auto& member : c.body.body) collect_json_identifiers(member.get(), names);
  }
  void enter_class_expression(const ast::ClassExpression& c, vis::ScopeStack) {
    for (const auto& member : c.body.body) collect_json_identifiers(member.get(), names);
  }
};

void collect_program_names(const ast::Program& program, const sc::ScopeInfo& scope_info, imports::KnownNames& names) {
  vis::AstWalker walker(scope_info);
  NameCollector collector(names);
  for (const auto& statement : program.body) {
    // A raw statement has no typed nodes for the walker to visit, so its JSON is searched instead.
    if (const auto* unknown = std::get_if<ast::UnknownStatement>(&statement)) {
      collect_json_identifiers(unknown->raw.get(), names);
      continue;
    }
    // A statement too deep to walk keeps the names collected so far; the binding names are
    // seeded regardless.
    (void)walker.walk_statement(collector, statement);
  }
}

// A malformed directive gives nullopt just as a missing one does, so callers see only whether a
// usable gate exists.
std::optional<ExternalFunction> dynamic_gating_of(const DiscoveredFunction& function, const PluginOptions& options) {
  auto found = directives::find_dynamic_gating_directive(function.directives, options.dynamic_gating);
  if (!found || !*found) return std::nullopt;
  return ExternalFunction{(*found)->source, (*found)->import_specifier_name};
}

}  // namespace

void log_error(const CompilerError& error, const std::optional<ast::SourceLocation>& fn_loc,
               imports::ProgramContext& context) {
  if (error.details.empty()) return;
  // The marker becomes one pipeline event with fixed text in place of the per-detail events below.
  if (is_unexpected_error_marker(error)) {
    context.log_event(br::PipelineErrorEvent{fn_loc, "Error: unexpected error"});
    return;
  }
  // The form holds a pointer to this local, so the local has to outlive the loop that uses it.
  const auto filename = filename_of(fn_loc);
  const events::DetailForm form{&filename, false, true, true};
  for (const auto& item : error.details) {
    auto detail = events::make_event_detail(item, form);
    if (fn_loc)
      context.log_event(br::CompileErrorInFunctionEvent{fn_loc, std::move(detail)});
    else
      context.log_event(br::CompileErrorEvent{std::nullopt, std::move(detail)});
  }
}

std::optional<CompileResult> handle_error(const CompilerError& error, const std::optional<ast::SourceLocation>& fn_loc,
                                          imports::ProgramContext& context) {
  log_error(error, fn_loc, context);
  const auto& threshold = context.opts.panic_threshold;
  bool stop = threshold == "all_errors";
  for (const auto& item : error.details) {
    const auto category = diag::item_category(item);
    if (threshold == "critical_errors" && is_critical(category)) stop = true;
    // A Config item stops the module whatever the threshold says.
    if (category == diag::ErrorCategory::Config) stop = true;
  }
  if (!stop) return std::nullopt;
  br::CompileFailure failure;
  const events::DetailForm form{&context.loc_filename, true, true, true};
  for (const auto& item : error.details) failure.details.push_back(events::make_event_detail(item, form));
  // Reached under "all_errors" with an error that has no details; log_error has logged nothing for
  // it, so the failure needs a reason of its own.
  if (failure.details.empty()) {
    failure.reason = "Unknown error";
  } else {
    failure.reason = failure.details.front().reason;
    failure.description = failure.details.front().description;
  }
  // The marker carries plain text and skips the code frame, which in other cases is built only
  // when the source text is available.
  if (is_unexpected_error_marker(error)) {
    failure.raw_message = "unexpected error";
  } else if (context.code) {
    failure.formatted_message = diag::format_compiler_error(error, *context.code, context.loc_filename);
  }
  // Copied, not moved, so the context stays intact for the caller.
  failure.events = context.events;
  failure.ordered_log = context.ordered_log;
  return CompileResult(std::move(failure));
}

CompileResult compile_program(ast::File file, const sc::ScopeInfo& scope_info, PluginOptions options) {
  return compile_program_with(
      std::move(file), scope_info, std::move(options),
      [](const DiscoveredFunction& function, const sc::ScopeInfo& scopes, CompilerOutputMode mode,
         const EnvironmentConfig& config, imports::ProgramContext& context) {
        return pipeline::compile_fn(function.node, function.name, scopes, function.fn_type, mode, config, context);
      });
}

CompileResult compile_program_with(ast::File file, const sc::ScopeInfo& scope_info, PluginOptions options,
                                   const CompileFunction& compile, TimingClock clock) {
  // An explicit output_mode overrides no_emit: no_emit together with "ssr" gives Ssr, and no_emit
  // alone gives Lint.
  CompilerOutputMode mode = options.no_emit ? CompilerOutputMode::Lint : CompilerOutputMode::Client;
  if (options.output_mode == "ssr") mode = CompilerOutputMode::Ssr;
  if (options.output_mode == "lint") mode = CompilerOutputMode::Lint;

  // Holds entries made before the context exists; they are moved into its ordered log further
  // down, or into the result by gone_early.
  std::vector<br::LoggerEvent> early_log;
  if (options.debug_logging) {
    auto dumped = write_environment_config_json(options.environment);
    early_log.emplace_back(imports::make_debug_entry("EnvironmentConfig", dumped ? std::move(*dumped) : std::string()));
  }
  // Gives a success without a tree, meaning the module stays as it was. It moves early_log away,
  // so it may run once and must be returned at once.
  const auto gone_early = [&] {
    br::CompileSuccess out;
    out.ordered_log = std::move(early_log);
    return CompileResult(std::move(out));
  };
  if (!options.compile_enabled) return gone_early();
  auto& program = file.program;
  if (is_already_compiled(program, imports::get_zoruz_compiler_runtime_module(options.target))) return gone_early();

  std::optional<std::vector<std::string>> eslint_rules;
  const auto& env = options.environment;
  // The lint rules are left unset only when both validations are on. With either one off,
  // suppression comments for the configured rules, or for the two defaults, are looked for.
  if (!(env.validate_exhaustive_memoization_dependencies && env.validate_hooks_usage))
    eslint_rules = options.eslint_suppression_rules.value_or(
        std::vector<std::string>{"zoruz-hooks/exhaustive-deps", "zoruz-hooks/rules-of-hooks"});
  auto suppressions = suppression::find_program_suppressions(file.comments, eslint_rules, options.flow_suppressions);
  const auto blocklist = env.validate_blocklisted_imports;
  const bool module_opt_out =
      directives::find_opt_out_directive(program.directives, options.custom_opt_out_directives) != nullptr;

  auto filename = options.filename;
  auto code = options.source_code;
  // The options are passed as an lvalue because env still refers into them and is read until the
  // end of the setup.
  imports::ProgramContext context(options, std::move(filename), std::move(code), std::move(suppressions),
                                  module_opt_out, std::move(clock));
  context.loc_filename = program_loc_filename(program);
  if (program.base.rare->extra)
    if (const auto* extra = program.base.rare->extra->get().if_object())
      if (const auto* source_type = support::json::find_string(*extra, "sourceType"))
        context.is_script = support::json::view(*source_type) == "script";
  // Names are seeded ahead of the add_import_specifier calls below, so that the taken names are
  // already known when imports are added.
  for (const auto& binding : scope_info.bindings) context.uid_known_names.insert(binding.name);
  // Names the module reads without declaring them (globals) are taken too.
  collect_program_names(program, scope_info, context.uid_known_names);
  for (auto& entry : early_log) context.ordered_log.push_back(std::move(entry));

  // Checked before any import is added or function compiled. When the threshold lets the error
  // pass, the module still ends here, as a success without a tree.
  if (auto restricted = imports::validate_restricted_imports(program, blocklist)) {
    if (auto failed = handle_error(*restricted, std::nullopt, context)) return std::move(*failed);
    return success_of(context);
  }

  if (const auto& instrument = env.enable_emit_instrument_rizize) {
    context.instrument_fn_name =
        context.add_import_specifier(instrument->fn.source, instrument->fn.import_specifier_name, std::nullopt).name;
    if (instrument->gating)
      context.instrument_gating_name =
          context
              .add_import_specifier(instrument->gating->source, instrument->gating->import_specifier_name, std::nullopt)
              .name;
  }
  if (const auto& guard = env.enable_emit_hook_guards)
    context.hook_guard_name =
        context.add_import_specifier(guard->source, guard->import_specifier_name, std::nullopt).name;

  // Each entry points into the program, so the tree's nodes must stay where they are until the
  // compiled functions are applied.
  auto discovered = discover_functions(program, scope_info, context);
  if (!discovered) {
    CompilerError error = diag::internal_error("The module nests too deeply to be compiled");
    if (auto failed = handle_error(error, std::nullopt, context)) return std::move(*failed);
    return success_of(context);
  }
  const EnvironmentConfig config = env;

  // With the bridge's means to convert the module again, each function gives up its source once
  // lowered, unless the written program would hold it whatever the function's compilation gives
  // (gated: beside its compiled form; only checked: in place). Lint mode and a module-level
  // opt-out write no program.
  std::optional<ReleasedSources> released;
  if (context.opts.convert_again) released.emplace(context.opts.convert_again);
  // When this holds, even gated and only-checked functions may give up their source, because no
  // output will contain it.
  const bool writes_no_program = context.has_module_scope_opt_out || mode == CompilerOutputMode::Lint;

  struct Kept {
    CodegenFunction compiled;
    const DiscoveredFunction* function;
  };
  std::vector<Kept> kept;
  // Only the functions whose compiled form is applied rename: compiling a function appends its
  // renames, and each function that is not kept takes its own back out.
  std::vector<br::RenameRecord> applied_renames;
  for (const auto& function : *discovered) {
    // Marks where this function's renames begin. With 2 records before and 3 appended by the
    // compilation, drop_renames cuts the list from 5 back to 2.
    const std::size_t renames_before = context.renames.size();
    const auto drop_renames = [&] {
      context.renames.erase(context.renames.begin() + static_cast<std::ptrdiff_t>(renames_before),
                            context.renames.end());
    };
    // There are two levels of result here: an error means a bad directive and the function is
    // skipped, while an empty value means there is no opt-in.
    auto opt_in = directives::find_opt_in_directive(function.directives, context.opts.dynamic_gating);
    if (!opt_in) {
      if (auto failed = handle_error(opt_in.error(), function.loc, context)) return std::move(*failed);
      continue;
    }
    const auto* opt_out =
        directives::find_opt_out_directive(function.directives, context.opts.custom_opt_out_directives);

    std::optional<CompilerError> failure;
    std::optional<CodegenFunction> compiled;
    std::vector<const suppression::SuppressionRange*> affecting;
    // Without both offsets there is no range to compare, so the function is treated as unaffected
    // by suppressions.
    if (function.start && function.end)
      affecting =
          suppression::filter_suppressions_that_affect_function(context.suppressions, *function.start, *function.end);
    if (!affecting.empty()) {
      failure = suppression::suppressions_to_compiler_error(affecting);
      // Marks the error as reported, not thrown, which keeps it from also being logged as an
      // unexpected error below.
      failure->is_thrown = false;
    } else {
      // Such a function is compiled for its events and errors, but its original text stays in the
      // written program.
      const bool only_checked = (opt_out && !context.opts.ignore_use_no_rizize) ||
                                (context.opts.compilation_mode == "annotation" && !*opt_in);
      const bool gated = context.opts.gating || dynamic_gating_of(function, context.opts);
      // For example, an ungated function in Client mode without an opt-out gives up its source,
      // while the same function with gating keeps it, because the gated output holds the original
      // too.
      if (released && (writes_no_program || (!only_checked && !gated)))
        context.on_lowered = [&released, &function] { released->release(function); };
      auto result = compile(function, scope_info, mode, config, context);
      // The hook refers to this iteration's function. Left set, it would fire during a later
      // compilation that sets no hook of its own and release this function again.
      context.on_lowered = nullptr;
      // A large function's tables are gone now: glibc would keep their pages resident, and what
      // comes next (the program written back, the bundler's tree) allocates other sizes.
      if (function.start && function.end && *function.end - *function.start >= large_function_source_bytes)
        malloc_trim(0);
      if (result)
        compiled = std::move(*result);
      else
        failure = std::move(result.error());
    }

    if (failure) {
      // Done before any path out of this block, so that neither a failed result nor the next
      // function sees renames from a failed compilation.
      drop_renames();
      // Logged in addition to the error's own events, which follow from log_error or handle_error.
      if (failure->is_thrown && !failure->has_category(diag::ErrorCategory::Invariant))
        context.log_event(br::UnexpectedErrorEvent{function.loc, failure->to_string_for_event()});
      // With an opt-out directive the error is only logged and cannot stop the module, not even
      // under "all_errors" or for a Config item. This holds even when ignore_use_no_rizize is set.
      if (opt_out) {
        log_error(*failure, function.loc, context);
      } else if (auto failed = handle_error(*failure, function.loc, context)) {
        return std::move(*failed);
      }
      continue;
    }
    // The opt-out takes effect only after a successful compilation, so a function that opted out
    // still has its errors reported.
    if (opt_out && !context.opts.ignore_use_no_rizize) {
      drop_renames();
      context.log_event(br::CompileSkipEvent{function.loc, opt_out->base.loc,
                                             fmt::format("Skipped due to '{}' directive.", opt_out->value.value)});
      continue;
    }
    std::optional<std::string> fn_name;
    if (compiled->id) fn_name = compiled->id->name;
    // Logged before the decision to apply, so lint mode and functions that are only checked report
    // success as well.
    context.log_event(br::CompileSuccessEvent{compiled->memo_slots_used, compiled->memo_blocks, compiled->memo_values,
                                              compiled->pruned_memo_blocks, compiled->pruned_memo_values, function.loc,
                                              fn_name});
    if (context.has_module_scope_opt_out || mode == CompilerOutputMode::Lint ||
        (context.opts.compilation_mode == "annotation" && !*opt_in)) {
      drop_renames();
      continue;
    }
    // Stores a pointer into the discovered list, which must not grow or shrink while kept is in
    // use.
    kept.push_back({std::move(*compiled), &function});
    // Has to come before the next function is compiled: it looks only at the entry released last.
    // It clears that entry's restore mark, so the old source is not fetched for a node about to be
    // overwritten.
    if (released) released->replaced(function);
    // Moves this function's records to the applied list; drop_renames then erases the emptied
    // originals, so the next function starts from the same count.
    for (std::size_t i = renames_before; i < context.renames.size(); ++i)
      applied_renames.push_back(std::move(context.renames[i]));
    drop_renames();
  }
  context.renames = std::move(applied_renames);

  for (const auto& entry : kept) {
    for (const auto& outlined : entry.compiled.outlined) {
      // Only outlined functions that have a function type of their own get a success event. It
      // carries no location, and it comes after the events of all discovered functions.
      if (!outlined.type) continue;
      std::optional<std::string> name;
      if (outlined.fn.id) name = outlined.fn.id->name;
      context.log_event(br::CompileSuccessEvent{outlined.fn.memo_slots_used, outlined.fn.memo_blocks,
                                                outlined.fn.memo_values, outlined.fn.pruned_memo_blocks,
                                                outlined.fn.pruned_memo_values, std::nullopt, name});
    }
  }
  // No tree is returned here, so released sources need not be restored, which saves converting the
  // module again.
  if (kept.empty()) return success_of(context);
  // The program is written: the functions that stay as they were get their sources back.
  if (released)
    if (auto restored = released->restore(); !restored) {
      // Returned whatever the threshold: functions that gave up their source have empty bodies at
      // this point, and writing the program would put those in the output.
      br::CompileFailure failure;
      failure.reason = "Unexpected error: the functions left as they were could not get their sources back";
      failure.description = std::move(restored.error());
      failure.events = std::move(context.events);
      failure.ordered_log = std::move(context.ordered_log);
      return CompileResult(std::move(failure));
    }

  std::vector<CompiledFunctionToApply> to_apply;
  for (auto& entry : kept) {
    std::optional<ExternalFunction> gating = dynamic_gating_of(*entry.function, context.opts);
    // A function's own dynamic gate takes precedence, and the module-wide gating option fills in
    // when there is none.
    if (!gating) gating = context.opts.gating;
    to_apply.push_back({std::move(entry.compiled), entry.function->name, std::move(gating), entry.function->start,
                        entry.function->node_id, entry.function->kind});
  }
  // The discovered nodes point into the program, which the apply step rewrites.
  kept.clear();
  discovered->clear();
  apply_compiled_functions(to_apply, program, context);

  // The moved lists are separate from context.timing, so the timings can still be read below. Of
  // all the ways out, only this one adds them.
  auto out = success_of(context);
  for (auto& entry : std::move(context.timing).into_entries())
    out.timings.push_back({std::move(entry.name), std::chrono::microseconds(entry.duration_us)});
  // Program is a reference into file, so the file is moved out only after the compiled functions
  // have been applied through it.
  out.ast = std::move(file);
  return out;
}

}  // namespace zoruz_compiler::entrypoint::program
