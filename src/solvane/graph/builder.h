#pragma once
// The graph build: breadth-first over the entry's dependencies, in parallel on the oneTBB pool
// (each module as soon as one names it, merged in the waves' order) or one module at a time, and
// the work step that turns one module id into a record.
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "solvane/graph/model.h"
#include "solvane/graph/scanner.h"
#include "solvane/resolver/resolver.h"

namespace solvane_graph::builder {

using ContextModules = std::unordered_map<ModuleId, ContextRequest>;

std::expected<Graph, BuildError> build_parallel(const BuildOptions& options);
std::expected<Graph, BuildError> build_sequential(const BuildOptions& options);

// The error a build of `options` would stop with because of its entry (it resolves to no
// regular file), or none; resolves the entry as a build does and reads nothing else.
std::optional<BuildError> check_build_entry(const BuildOptions& options);

// The step that turns a file module's id into a record (process_module when empty), and a
// callback that sees every processed module, in graph order, just before it joins the graph.
using FileStep = std::function<std::expected<ProcessedModule, BuildError>(const solvane_resolver::Resolver&,
                                                                          const BuildOptions&, const ModuleId&)>;
using MergeObserver = std::function<void(const ModuleId&, const ProcessedModule&)>;
// build_parallel with its file step replaced and an observer of the merge.
std::expected<Graph, BuildError> build_parallel_with(const BuildOptions& options, const FileStep& file_step,
                                                     const MergeObserver& observe);

// What a rebuild takes over unprocessed for one module id (with its version, stamp and issues),
// or none when the module is to be processed.
using KeptStep = std::function<std::optional<ProcessedModule>(const ModuleId&)>;
// build_parallel_with for a rebuild: the walk asks `kept` first, and processes only the modules
// it declines, those of one breadth-first stretch of the walk together on the pool. The graph,
// its order and its first error are those of build_parallel_with with the same steps.
// `expected_modules` sizes the graph's tables up front (the previous graph's size, say).
std::expected<Graph, BuildError> build_reusing(const BuildOptions& options, const KeptStep& kept,
                                               const FileStep& file_step, const MergeObserver& observe,
                                               std::size_t expected_modules = 0);

// The file modules `ids` processed by `file_step` outside a walk (with the resolver `options`
// give, no require.context request known): one result per id, in id order. A single id runs on
// the calling thread, more on the pool.
std::vector<std::expected<ProcessedModule, BuildError>> process_listed(const BuildOptions& options,
                                                                       std::span<const ModuleId> ids,
                                                                       const FileStep& file_step);

// The work step for one id: a registered require.context module, an external stub, another
// virtual (empty) module, or a module processed from its file (by `file_step` when given). Only
// reads its arguments.
std::expected<ProcessedModule, BuildError> process_item(const solvane_resolver::Resolver& resolver,
                                                        const BuildOptions& options,
                                                        const ContextModules& context_modules, const ModuleId& id,
                                                        const FileStep* file_step = nullptr);
// process_item over every id on the data-parallel pool; one result per id, in id order.
std::vector<std::expected<ProcessedModule, BuildError>> process_batch_parallel(
    const solvane_resolver::Resolver& resolver, const BuildOptions& options, const ContextModules& context_modules,
    std::span<const ModuleId> ids);

std::expected<ProcessedModule, BuildError> process_module(const solvane_resolver::Resolver& resolver,
                                                          const BuildOptions& options, const ModuleId& id);
ProcessedModule make_external_stub(const ModuleId& id, std::string_view name);
ProcessedModule build_context_module(const ModuleId& id, const ContextRequest& request);

// The module id of one slot; an unresolved specifier appends one issue.
ModuleId resolve_dependency(const solvane_resolver::Resolver& resolver, std::uint8_t platform, std::string_view origin,
                            const scanner::ScannedDependency& dependency, std::vector<BuildIssue>& issues);

// The code of a module that throws an Error with `message` when it runs: what a module that
// failed to build, or a dependency that did not resolve, stands for in the bundle.
std::string throwing_module_code(std::string_view message);

struct SyntaxFlags {
  bool jsx = false;
  bool typescript = false;
  bool flow = false;
  bool operator==(const SyntaxFlags&) const = default;
};
SyntaxFlags detect_syntax(std::string_view path, std::string_view source);

// For each dynamic-import specifier, the resolved id of the first slot with the same text;
// specifiers without a slot contribute nothing.
std::vector<ModuleId> map_dependency_slots(std::span<const std::string> specifiers,
                                           std::span<const scanner::ScannedDependency> slots,
                                           std::span<const ModuleId> resolved);

}  // namespace solvane_graph::builder
