#include "solvane/graph/builder.h"

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_set>

#include <boost/unordered/unordered_flat_map.hpp>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "solvane/graph/cache.h"
#include "solvane/graph/resolver_setup.h"
#include "support/paths.h"

namespace solvane_graph::builder {
namespace {

// Worker threads get large stacks: the parser and printer go deep on deeply nested input.
constexpr std::size_t worker_stack_size = 64u << 20;

ProcessedModule empty_module(const ModuleId& id) {
  ProcessedModule result;
  result.module.path = id;
  return result;
}

// A fault inside one work item (an exception from a library) ends the build with an error
// instead of the process.
std::expected<ProcessedModule, BuildError> process_guarded(const solvane_resolver::Resolver& resolver,
                                                           const BuildOptions& options,
                                                           const ContextModules& context_modules, const ModuleId& id,
                                                           const FileStep* file_step = nullptr) {
  try {
    return process_item(resolver, options, context_modules, id, file_step);
  } catch (const std::exception& e) {
    return std::unexpected(BuildError{std::make_error_code(std::errc::io_error),
                                      "internal error while processing " + id + ": " + e.what()});
  } catch (...) {
    return std::unexpected(
        BuildError{std::make_error_code(std::errc::io_error), "internal error while processing " + id});
  }
}

// The entry must be a regular file that exists: a missing one is named, and a device or a FIFO
// (which would be read for ever or block) is refused before anything reads it.
// Publishes the transform cache's new entries where a build ends, whichever way it ends: a failed
// build's transforms are as good as a finished one's.
class PublishAtEnd {
 public:
  explicit PublishAtEnd(const BuildOptions& options) : options_(options) {}
  PublishAtEnd(const PublishAtEnd&) = delete;
  PublishAtEnd& operator=(const PublishAtEnd&) = delete;
  ~PublishAtEnd() {
    if (options_.cache_dir && options_.publish_cache) cache::TransformCache(*options_.cache_dir).publish();
  }

 private:
  const BuildOptions& options_;
};

std::optional<BuildError> check_entry(const ModuleId& entry) {
  auto meta = support::paths::metadata(entry);
  if (!meta) {
    const int code = meta.error().os_code() != 0 ? meta.error().os_code() : EIO;
    return BuildError{std::error_code(code, std::system_category()),
                      "entry " + entry + ": " + support::Error::from_errno(code).message()};
  }
  if (!meta->is_file)
    return BuildError{std::make_error_code(std::errc::invalid_argument), "entry " + entry + " is not a regular file"};
  return std::nullopt;
}

}  // namespace

std::optional<BuildError> check_build_entry(const BuildOptions& options) {
  return check_entry(resolve_entry(setup_resolver(options), options));
}

namespace {

// The builder's state for one build; both builders merge results through it.
struct Walk {
  Graph graph;
  std::unordered_set<ModuleId> seen;
  ContextModules context_modules;
  const MergeObserver* observe = nullptr;

  explicit Walk(const ModuleId& entry) {
    graph.entry = entry;
    seen.insert(entry);
  }

  template <typename Schedule>
  void merge(ModuleId id, ProcessedModule result, Schedule&& schedule) {
    for (const ModuleId& dep : result.module.dependencies)
      if (seen.insert(dep).second) schedule(dep);
    add(std::move(id), std::move(result));
  }

  // Takes one module in, its dependencies scheduled by the caller: the observer is told, its
  // issues and require.context requests are kept, its record is added.
  void add(ModuleId id, ProcessedModule result) {
    if (observe != nullptr && *observe) (*observe)(id, result);
    for (BuildIssue& issue : result.issues) graph.issues.push_back(std::move(issue));
    for (auto& [context_id, request] : result.context_modules)
      context_modules.try_emplace(context_id, std::move(request));
    graph.modules.insert_or_assign(std::move(id), std::move(result.module));
  }
};

}  // namespace

std::expected<ProcessedModule, BuildError> process_item(const solvane_resolver::Resolver& resolver,
                                                        const BuildOptions& options,
                                                        const ContextModules& context_modules, const ModuleId& id,
                                                        const FileStep* file_step) {
  if (!context_modules.empty()) {
    if (auto it = context_modules.find(id); it != context_modules.end()) return build_context_module(id, it->second);
  }
  if (id.size() >= 6 && id.starts_with(std::string_view("\0node:", 6)))
    return make_external_stub(id, std::string_view(id).substr(6));
  if (constexpr std::string_view unresolved("\0unresolved:", 12); id.starts_with(unresolved)) {
    ProcessedModule result = empty_module(id);
    result.module.code = throwing_module_code("unresolved dependency `" + id.substr(unresolved.size()) +
                                              "`: the build could not resolve it");
    return result;
  }
  if ((!id.empty() && id.front() == '\0') || id.find("?ctx=") != std::string::npos) return empty_module(id);
  if (file_step != nullptr && *file_step) return (*file_step)(resolver, options, id);
  return process_module(resolver, options, id);
}

std::vector<std::expected<ProcessedModule, BuildError>> process_batch_parallel(
    const solvane_resolver::Resolver& resolver, const BuildOptions& options, const ContextModules& context_modules,
    std::span<const ModuleId> ids) {
  std::vector<std::expected<ProcessedModule, BuildError>> results(ids.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ids.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i)
                        results[i] = process_guarded(resolver, options, context_modules, ids[i]);
                    });
  return results;
}

std::vector<std::expected<ProcessedModule, BuildError>> process_listed(const BuildOptions& options,
                                                                       std::span<const ModuleId> ids,
                                                                       const FileStep& file_step) {
  static tbb::global_control stacks(tbb::global_control::thread_stack_size, worker_stack_size);
  const PublishAtEnd publish(options);
  const solvane_resolver::Resolver resolver = setup_resolver(options);
  const ContextModules none;
  std::vector<std::expected<ProcessedModule, BuildError>> results(ids.size());
  auto run = [&](std::size_t i) { results[i] = process_guarded(resolver, options, none, ids[i], &file_step); };
  // One file (the usual save) wakes no pool worker.
  if (ids.size() == 1) {
    run(0);
    return results;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ids.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) run(i);
                    });
  return results;
}

namespace {

// The parallel build's processing: every module is processed as soon as a processed module
// names it, with no wait for the rest of its breadth-first level, so the pool stays busy while
// a level's slowest module is still at work. Results are kept by id; the merge afterwards
// walks them in breadth-first order, which gives the graph exactly the waves' order.
class Processing {
 public:
  Processing(const solvane_resolver::Resolver& resolver, const BuildOptions& options, const FileStep* file_step)
      : resolver_(resolver), options_(options), file_step_(file_step) {}

  struct Slot {
    std::expected<ProcessedModule, BuildError> result;
    ModuleId key;
    const ModuleId* id = nullptr;     // the slot's key
    std::vector<Slot*> dependencies;  // the slots of a processed module's dependencies, in slot order
    bool queued = false;              // taken into the merge's order
  };

  // Processes everything reachable from the entry; gives the entry's slot.
  Slot& run(const ModuleId& entry) {
    Slot& root = claim(entry, nullptr);
    tasks_.wait();
    return root;
  }

  std::size_t size() const { return results_.size(); }

 private:
  // Schedules `id` unless an earlier claim did; its slot either way. A `require.context` id
  // comes with the request of the module that names it (every module naming the id names the
  // same request).
  Slot& claim(const ModuleId& id, const ContextRequest* context) {
    Slot* slot;
    {
      std::lock_guard lock(lock_);
      if (auto it = results_.find(std::string_view(id)); it != results_.end()) return *it->second;
      auto made = std::make_unique<Slot>();
      made->key = id;
      made->id = &made->key;
      slot = made.get();
      results_.emplace(std::string_view(made->key), std::move(made));
    }
    ContextModules contexts;
    if (context != nullptr) contexts.emplace(id, *context);
    tasks_.run([this, slot, contexts = std::move(contexts)] {
      slot->result = process_guarded(resolver_, options_, contexts, *slot->id, file_step_);
      if (!slot->result) return;
      const ProcessedModule& done = *slot->result;
      slot->dependencies.reserve(done.module.dependencies.size());
      for (const ModuleId& dep : done.module.dependencies) {
        const ContextRequest* request = nullptr;
        for (const auto& [context_id, context_request] : done.context_modules)
          if (context_id == dep) request = &context_request;
        slot->dependencies.push_back(&claim(dep, request));
      }
    });
    return *slot;
  }

  const solvane_resolver::Resolver& resolver_;
  const BuildOptions& options_;
  const FileStep* file_step_;
  tbb::task_group tasks_;
  std::mutex lock_;  // guards results_ (the map, not the slots: each is written by its task only)
  // Keyed by a view of the slot's own id: an open-addressing table, which moves its entries
  // as it grows, while every slot stays where it was made.
  boost::unordered_flat_map<std::string_view, std::unique_ptr<Slot>> results_;
};

// Owns a builder record; when the process ends right after the build (and no leak checker
// watches), the record is left to the process's end instead of being freed.
template <typename T>
class Owned {
 public:
  Owned(std::unique_ptr<T> held, bool keep) : held_(std::move(held)), keep_(keep) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
#if !defined(__SANITIZE_ADDRESS__)
    if (keep_) (void)held_.release();
#endif
  }
  T& operator*() const { return *held_; }

 private:
  std::unique_ptr<T> held_;
  bool keep_;
};

}  // namespace

std::expected<Graph, BuildError> build_parallel(const BuildOptions& options) {
  return build_parallel_with(options, FileStep(), MergeObserver());
}

std::expected<Graph, BuildError> build_parallel_with(const BuildOptions& options, const FileStep& file_step,
                                                     const MergeObserver& observe) {
  // Set before the pool's first use and kept for the process, so every worker has it.
  static tbb::global_control stacks(tbb::global_control::thread_stack_size, worker_stack_size);
  const PublishAtEnd publish(options);
  const Owned<solvane_resolver::Resolver> resolver_held(
      std::make_unique<solvane_resolver::Resolver>(setup_resolver(options)), options.process_ends_after);
  solvane_resolver::Resolver& resolver = *resolver_held;
  const ModuleId entry = resolve_entry(resolver, options);
  if (auto refused = check_entry(entry)) return std::unexpected(std::move(*refused));
  const Owned<Processing> processing_held(std::make_unique<Processing>(resolver, options, &file_step),
                                          options.process_ends_after);
  Processing& processing = *processing_held;
  Processing::Slot& root = processing.run(entry);
  // The merge of the waves, in their order; the first error in that order ends the build. The
  // order follows the slots each module's dependencies were claimed into, so no id is looked
  // up or copied again on the way.
  Walk walk(entry);
  walk.observe = &observe;
  walk.graph.modules.reserve(processing.size());
  std::vector<Processing::Slot*> order{&root};
  order.reserve(processing.size());
  root.queued = true;
  for (std::size_t next = 0; next < order.size(); ++next) {
    Processing::Slot& slot = *order[next];
    if (!slot.result) return std::unexpected(std::move(slot.result.error()));
    for (Processing::Slot* dep : slot.dependencies) {
      if (dep->queued) continue;
      dep->queued = true;
      order.push_back(dep);
    }
    walk.add(*slot.id, std::move(*slot.result));
  }
  return std::move(walk.graph);
}

std::expected<Graph, BuildError> build_reusing(const BuildOptions& options, const KeptStep& kept,
                                               const FileStep& file_step, const MergeObserver& observe,
                                               std::size_t expected_modules) {
  static tbb::global_control stacks(tbb::global_control::thread_stack_size, worker_stack_size);
  const PublishAtEnd publish(options);
  solvane_resolver::Resolver resolver = setup_resolver(options);
  const ModuleId entry = resolve_entry(resolver, options);
  if (auto refused = check_entry(entry)) return std::unexpected(std::move(*refused));
  struct Item {
    ModuleId id;
    std::optional<std::expected<ProcessedModule, BuildError>> result;
  };
  Walk walk(entry);
  walk.observe = &observe;
  walk.graph.modules.reserve(expected_modules);
  walk.seen.reserve(expected_modules);
  std::deque<Item> queue;
  queue.push_back(Item{entry, std::nullopt});
  // The leading items of the queue that already have their result. When none is left, every
  // item queued so far gets one: kept, or processed in one parallel batch. Each item is looked
  // at once; a require.context id finds its request, since the module naming it was merged
  // before the id was queued.
  std::size_t ready = 0;
  std::vector<Item*> batch;
  while (!queue.empty()) {
    if (ready == 0) {
      batch.clear();
      for (Item& item : queue) {
        if (auto taken = kept(item.id))
          item.result.emplace(std::move(*taken));
        else
          batch.push_back(&item);
      }
      ready = queue.size();
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, batch.size(), 1),
                        [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i)
                            batch[i]->result.emplace(
                                process_guarded(resolver, options, walk.context_modules, batch[i]->id, &file_step));
                        });
    }
    Item item = std::move(queue.front());
    queue.pop_front();
    --ready;
    auto& result = *item.result;
    if (!result) return std::unexpected(std::move(result.error()));
    walk.merge(std::move(item.id), std::move(*result), [&](const ModuleId& dep) {
      queue.push_back(Item{dep, std::nullopt});
    });
  }
  return std::move(walk.graph);
}

std::expected<Graph, BuildError> build_sequential(const BuildOptions& options) {
  const PublishAtEnd publish(options);
  solvane_resolver::Resolver resolver = setup_resolver(options);
  const ModuleId entry = resolve_entry(resolver, options);
  if (auto refused = check_entry(entry)) return std::unexpected(std::move(*refused));
  Walk walk(entry);
  std::deque<ModuleId> queue{entry};
  while (!queue.empty()) {
    ModuleId id = std::move(queue.front());
    queue.pop_front();
    auto result = process_guarded(resolver, options, walk.context_modules, id);
    if (!result) return std::unexpected(std::move(result.error()));
    walk.merge(std::move(id), std::move(*result), [&](const ModuleId& dep) { queue.push_back(dep); });
  }
  return std::move(walk.graph);
}

std::vector<ModuleId> map_dependency_slots(std::span<const std::string> specifiers,
                                           std::span<const scanner::ScannedDependency> slots,
                                           std::span<const ModuleId> resolved) {
  std::vector<ModuleId> out;
  if (slots.empty()) return out;
  for (const std::string& specifier : specifiers) {
    for (std::size_t i = 0; i < slots.size() && i < resolved.size(); ++i) {
      if (slots[i].specifier == specifier) {
        out.push_back(resolved[i]);
        break;
      }
    }
  }
  return out;
}

}  // namespace solvane_graph::builder
