// Compares an inferred dependency list with a written one. The inferred list is sorted, entries
// that an earlier entry covers are dropped, written entries are matched against what is left, and
// the missing and extra entries become one diagnostic. Lookups go through hash sets of path keys,
// so no step scans one list once per entry of the other.
#include "zoruz_compiler/validation/exhaustive_dependencies_compare.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zoruz_compiler_validation::exhaustive_dependencies {

namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;

namespace {

using hir::DependencyPathEntry;
using hir::ManualMemoDependency;
using Path = std::vector<DependencyPathEntry>;

// Printed for a local whose identifier has no name, so that printing one fails only when the
// identifier itself cannot be found.
constexpr std::string_view UNNAMED = "<unnamed>";
// Ends the message for a missing dependency of a stable type. Such an entry is missing only if its
// identifier is in the reactive set: outside that set `is_optional_dependency` lets a stable value
// be left out.
constexpr std::string_view STABLE_SUFFIX =
    ". Refs, setState functions, and other \"stable\" values generally do not need to be added as dependencies, "
    "but this variable may change over time to point to different values";

// A failed lookup comes back as an error, and the helpers below hand it up unchanged, so a
// comparison ends at the first id that its arena does not hold.
CompilerResult<const hir::Identifier*> identifier_of(IdentifierId id, const ComparisonContext& context) {
  return context.identifiers.get(id);
}

CompilerResult<const hir::Type*> type_of(IdentifierId id, const ComparisonContext& context) {
  auto identifier = identifier_of(id, context);
  if (!identifier) return std::unexpected(std::move(identifier.error()));
  return context.types.get((*identifier)->type);
}

// A function type without a shape id matches no shape, and neither does a type that is not a
// function.
bool has_function_shape(const hir::Type& type, std::string_view shape) {
  const auto* fn = type.as<hir::FunctionType>();
  return fn != nullptr && fn->shape_id && *fn->shape_id == shape;
}

CompilerResult<bool> is_effect_event_function(IdentifierId id, const ComparisonContext& context) {
  auto type = type_of(id, context);
  if (!type) return std::unexpected(std::move(type.error()));
  return has_function_shape(**type, "BuiltInEffectEventFunction");
}

// The identifier's name, or none.
CompilerResult<const std::string*> name_of(IdentifierId id, const ComparisonContext& context) {
  // Three outcomes have to be told apart: an error when the lookup fails, null for an identifier
  // without a name, otherwise a pointer to the name inside the arena's identifier, which the
  // caller must not keep beyond it.
  auto identifier = identifier_of(id, context);
  if (!identifier) return std::unexpected(std::move(identifier.error()));
  const auto& name = (*identifier)->name;
  return name ? &name->value : nullptr;
}

// Takes the root's text by value and extends it: "a" with an optional step b and a plain step c
// gives "a?.b.c".
std::string print_path(std::string out, const Path& path) {
  for (const auto& step : path) {
    if (step.optional) out += '?';
    out += '.';
    out += hir::display(step.property);
  }
  return out;
}

CompilerResult<std::string> print_local(IdentifierId id, const Path& path, const ComparisonContext& context) {
  auto name = name_of(id, context);
  if (!name) return std::unexpected(std::move(name.error()));
  return print_path(*name ? **name : std::string(UNNAMED), path);
}

// Keys for the hash lookups. A step's property is written with its kind and length, so a text
// never meets a number and numbers compare by their bits; `with_flags` adds the optional flag.
void append_step_key(std::string& key, const DependencyPathEntry& step, bool with_flags) {
  // The length in front of a text keeps neighbouring steps apart: steps "a" and "b" give
  // "s1:as1:b", while the single property "as1:b" gives "s5:as1:b". With flags, an optional step
  // "ab" gives "?s2:ab".
  if (with_flags) key += step.optional ? '?' : '.';
  if (const auto* text = std::get_if<std::string>(&step.property.value)) {
    key += 's';
    key += std::to_string(text->size());
    key += ':';
    key += *text;
  } else {
    // The number's bits as 16 lowercase hex digits.
    std::uint64_t bits = std::bit_cast<std::uint64_t>(std::get<double>(step.property.value));
    char digits[16];
    // Filled from the last digit backwards, since the lowest four bits come off first; 1.0 becomes
    // "3ff0000000000000". The fixed width marks where the number ends, so it needs no length in
    // front.
    for (std::size_t i = 16; i-- > 0; bits >>= 4) digits[i] = "0123456789abcdef"[bits & 15];
    key += 'n';
    key.append(digits, sizeof digits);
  }
}

// Identifier 7 gives "l7|". The leading letter keeps locals apart from globals, whose keys start
// with "g" in the set that both share while covered entries are dropped.
std::string root_key(IdentifierId id) {
  std::string key = "l";
  key += std::to_string(id.value);
  key += '|';
  return key;
}

// The keys of the path's prefixes, the empty one first and the whole path last.
std::vector<std::string> prefix_keys(IdentifierId id, const Path& path, bool with_flags) {
  // For identifier 7 and the path .a.b without flags the keys are "l7|", "l7|s1:a" and
  // "l7|s1:as1:b": one more than there are steps, and the last is what `full_key` returns. Looking
  // all of them up in a set finds any stored path that begins this one.
  std::vector<std::string> keys;
  keys.reserve(path.size() + 1);
  std::string key = root_key(id);
  keys.push_back(key);
  for (const auto& step : path) {
    append_step_key(key, step, with_flags);
    keys.push_back(key);
  }
  return keys;
}

// Must build its text exactly as `prefix_keys` does, with the same `with_flags` on the storing and
// the searching side, or stored paths are no longer found.
std::string full_key(IdentifierId id, const Path& path, bool with_flags) {
  std::string key = root_key(id);
  for (const auto& step : path) append_step_key(key, step, with_flags);
  return key;
}

// What the sort compares of one entry.
struct SortKey {
  std::string name;
  std::size_t group = 0;           // first position of its identifier (or global name) in the input
  std::vector<std::string> steps;  // display texts of a local's steps
  const Path* path = nullptr;      // null for a global
};

// Entries of one identifier: the shorter path first, then at the first differing step the
// optional one, then the property texts.
bool path_less(const SortKey& a, const SortKey& b) {
  // Length decides first, so within one named identifier a prefix always sorts ahead of the longer
  // paths it begins. The covering pass in `validate_dependencies` depends on this, because it
  // compares an entry with earlier ones only.
  if (a.steps.size() != b.steps.size()) return a.steps.size() < b.steps.size();
  for (std::size_t i = 0; i < a.steps.size(); ++i) {
    // Both paths have the same length here and `steps` holds one text per path step, so the index
    // is valid in all four sequences. An optional step goes first: `a?.b` comes before `a.b`.
    const bool a_optional = (*a.path)[i].optional;
    const bool b_optional = (*b.path)[i].optional;
    if (a_optional != b_optional) return a_optional;
    if (a.steps[i] != b.steps[i]) return a.steps[i] < b.steps[i];
  }
  return false;
}

// Names decide; entries of the same name keep their identifiers apart, ordered by first
// appearance, which makes this a strict weak order (names alone are not one when two identifiers
// share a name and one of them has a longer path).
bool sort_less(const SortKey& a, const SortKey& b) {
  // Names compare byte by byte, so "Z" sorts before "a".
  if (a.name != b.name) return a.name < b.name;
  if (a.group != b.group) return a.group < b.group;
  // A group is an input position, which holds either a global or a local, so two entries of one
  // group are of the same kind. A null path here therefore means two globals of the same name,
  // which count as equal.
  if (a.path == nullptr || b.path == nullptr) return false;
  return path_less(a, b);
}

// A caller's fault, reported whether or not the lists differ.
std::unexpected<diag::CompilerError> unexpected_category(ErrorCategory category) {
  CompilerDiagnostic error;
  error.category = ErrorCategory::Invariant;
  error.reason = "Unexpected error category: " + std::string(diag::category_name(category));
  return std::unexpected(diag::CompilerError::from_diagnostic(std::move(error)));
}

}  // namespace

// An object type is settled by its shape id alone and never reaches the function shapes below;
// without a shape id it is not stable.
bool is_stable_type(const hir::Type& type) {
  if (const auto* object = type.as<hir::ObjectType>())
    return object->shape_id && *object->shape_id == "BuiltInUseRefId";
  for (std::string_view shape : {"BuiltInSetState", "BuiltInDispatch", "BuiltInSetOptimistic", "BuiltInSetActionState",
                                 "BuiltInStartTransition"}) {
    if (has_function_shape(type, shape)) return true;
  }
  return false;
}

CompilerResult<bool> is_optional_dependency(IdentifierId id, const ComparisonContext& context) {
  // Being reactive outweighs the type: a state setter in the reactive set must be listed, while
  // the same setter outside it may be left out. The type of a reactive identifier is not even
  // looked up, so it cannot cause an error here.
  if (context.reactive.contains(id)) return false;
  auto type = type_of(id, context);
  if (!type) return std::unexpected(std::move(type.error()));
  return is_stable_type(**type) || (*type)->is<hir::PrimitiveType>();
}

CompilerResult<std::string> print_inferred_dependency(const InferredDependency& dependency,
                                                      const ComparisonContext& context) {
  // A global prints as its bare name, since an inferred global carries no path that is read here;
  // a written one, printed below, can have steps after its name.
  if (const auto* global = std::get_if<GlobalBinding>(&dependency)) return hir::binding_name(global->binding);
  const auto& local = std::get<LocalPath>(dependency);
  return print_local(local.identifier, local.path, context);
}

CompilerResult<std::string> print_manual_dependency(const ManualMemoDependency& dependency,
                                                    const ComparisonContext& context) {
  if (const auto* global = std::get_if<hir::ManualMemoGlobal>(&dependency.root))
    return print_path(global->identifier_name, dependency.path);
  const auto& local = std::get<hir::ManualMemoNamedLocal>(dependency.root);
  return print_local(local.value.identifier, dependency.path, context);
}

CompilerResult<void> sort_inferred_dependencies(std::vector<InferredDependency>& dependencies,
                                                const ComparisonContext& context) {
  // Unnamed locals compare equal to everything: they stay where they are, and the named entries
  // are sorted among the remaining positions.
  std::unordered_map<IdentifierId, std::size_t> local_groups;
  // Globals are grouped by name and locals by identifier, so two locals that share a name still
  // get separate groups.
  std::unordered_map<std::string, std::size_t> global_groups;
  std::vector<std::size_t> positions;
  std::vector<SortKey> keys;
  for (std::size_t i = 0; i < dependencies.size(); ++i) {
    SortKey key;
    if (const auto* global = std::get_if<GlobalBinding>(&dependencies[i])) {
      key.name = hir::binding_name(global->binding);
      key.group = global_groups.try_emplace(key.name, i).first->second;
    } else {
      const auto& local = std::get<LocalPath>(dependencies[i]);
      auto name = name_of(local.identifier, context);
      // Nothing has been moved yet at this point, so a failed lookup leaves the caller's list as
      // it was.
      if (!name) return std::unexpected(std::move(name.error()));
      // Without a position and a key the entry takes no part in the sort, and its slot is not
      // written to.
      if (*name == nullptr) continue;
      key.name = **name;
      // The first entry of an identifier fixes the group and later ones read it back: x, y, x.a
      // get the groups 0, 1, 0.
      key.group = local_groups.try_emplace(local.identifier, i).first->second;
      // Borrowed from the entry still in the input. That is why indices are sorted instead of
      // entries: no entry may move until the last comparison is done.
      key.path = &local.path;
      for (const auto& step : local.path) key.steps.push_back(hir::display(step.property));
    }
    positions.push_back(i);
    keys.push_back(std::move(key));
  }
  // Stable sort of the named entries, by index: `sort_less` is a strict weak order, so equal
  // entries keep their input order.
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return sort_less(keys[a], keys[b]); });
  std::vector<InferredDependency> named;
  named.reserve(order.size());
  // Entries are moved out in sorted order first and put back afterwards; writing straight into the
  // slots would overwrite entries not yet moved. With b, an unnamed local and a, `positions` is 0,
  // 2 and `order` is 1, 0, so the result is a, the unnamed local, b.
  for (const auto index : order) named.push_back(std::move(dependencies[positions[index]]));
  for (std::size_t i = 0; i < positions.size(); ++i) dependencies[positions[i]] = std::move(named[i]);
  return {};
}

// Gives no diagnostic when there is nothing to report and an error when a lookup fails or the
// category is not one of the two accepted. `inferred` is a copy because it is sorted and pruned in
// place; `written` is only read, and its entries are referred to by index throughout.
CompilerResult<std::optional<CompilerDiagnostic>> validate_dependencies(
    std::vector<InferredDependency> inferred, const std::vector<ManualMemoDependency>& written,
    const zoruz_compiler_hir::Loc& list_loc, ErrorCategory category, ReportMode mode,
    const ComparisonContext& context) {
  if (category != ErrorCategory::MemoDependencies && category != ErrorCategory::EffectExhaustiveDependencies)
    return unexpected_category(category);
  // Sorting has to come before the covering pass, which expects shorter paths first. The same
  // order later decides how missing entries are reported and how the suggested list reads.
  if (auto sorted = sort_inferred_dependencies(inferred, context); !sorted) return std::unexpected(sorted.error());

  // Drop what an earlier entry covers: the same identifier with an equal or a prefix path (steps
  // with their flags), or a global of the same name.
  {
    std::unordered_set<std::string> seen;
    std::vector<InferredDependency> kept;
    for (auto& dependency : inferred) {
      bool covered = false;
      std::string own;
      if (const auto* global = std::get_if<GlobalBinding>(&dependency)) {
        own = "g" + hir::binding_name(global->binding);
        covered = seen.contains(own);
      } else {
        const auto& local = std::get<LocalPath>(dependency);
        auto keys = prefix_keys(local.identifier, local.path, true);
        // The keys start with the empty path, so a bare `a` covers every path of that local. Flags
        // count: `a?.b` does not cover `a.b`, and both stay.
        for (const auto& key : keys) covered = covered || seen.contains(key);
        own = std::move(keys.back());
      }
      // The key of a covered entry goes in as well, without changing the outcome: whatever that
      // entry would cover is already covered by the earlier one.
      seen.insert(std::move(own));
      if (!covered) kept.push_back(std::move(dependency));
    }
    inferred = std::move(kept);
  }

  // Written entries by identifier and flagless path, and globals by name.
  std::unordered_map<std::string, std::vector<std::size_t>> written_locals;
  // Values are lists of indices because a dependency can be written twice, or twice with different
  // optional flags, under one key; every such entry has to be marked together.
  std::unordered_map<std::string, std::vector<std::size_t>> written_globals;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (const auto* global = std::get_if<hir::ManualMemoGlobal>(&written[i].root)) {
      written_globals[global->identifier_name].push_back(i);
    } else {
      const auto& local = std::get<hir::ManualMemoNamedLocal>(written[i].root);
      written_locals[full_key(local.value.identifier, written[i].path, false)].push_back(i);
    }
  }

  std::vector<bool> matched(written.size(), false);
  // These point into `inferred`, so that vector must not be changed, sorted or moved from here on.
  std::vector<const LocalPath*> missing;
  // Filled in two passes: first the written globals that were also inferred, in inferred order,
  // then the entries nothing matched, in written order. The messages follow this order and not
  // that of the source list.
  std::vector<std::size_t> extra;
  for (const auto& dependency : inferred) {
    if (const auto* global = std::get_if<GlobalBinding>(&dependency)) {
      // A global is never missing; writing it is always unnecessary.
      const auto found = written_globals.find(hir::binding_name(global->binding));
      if (found == written_globals.end()) continue;
      for (const auto index : found->second) {
        // Marking it keeps the pass over unmatched entries from adding the same index a second
        // time. The lookup goes by name alone, so written `g` and `g.x` are both found.
        matched[index] = true;
        extra.push_back(index);
      }
      continue;
    }
    const auto& local = std::get<LocalPath>(dependency);
    auto effect_event = is_effect_event_function(local.identifier, context);
    if (!effect_event) return std::unexpected(std::move(effect_event.error()));
    // An effect event is never missing. Skipping it before the match also leaves any written entry
    // for it unmatched, so that entry ends up in `extra` and can get its own message below.
    if (*effect_event) continue;
    // A written path matches when its properties begin the inferred path, flags ignored (an exact
    // match, flags included, is one case of that).
    bool any = false;
    // For inferred `a.b.c`, a written `a.b` matches, but a written `a.b.c.d` does not: then
    // `a.b.c` can be missing and the longer path is extra. The loop goes on after a hit, so that
    // if `a` and `a.b` are both written, both are marked.
    for (const auto& key : prefix_keys(local.identifier, local.path, false)) {
      const auto found = written_locals.find(key);
      if (found == written_locals.end()) continue;
      for (const auto index : found->second) matched[index] = true;
      any = true;
    }
    if (any) continue;
    auto optional = is_optional_dependency(local.identifier, context);
    if (!optional) return std::unexpected(std::move(optional.error()));
    if (!*optional) missing.push_back(&local);
  }

  for (std::size_t i = 0; i < written.size(); ++i) {
    if (matched[i]) continue;
    if (const auto* local = std::get_if<hir::ManualMemoNamedLocal>(&written[i].root)) {
      // A constant, non-reactive local of primitive type may be listed without being used and is
      // passed over silently. The type tested is that of the root identifier, whatever path
      // follows it. Unmatched globals go straight to `extra`.
      if (local->constant && !local->value.reactive) {
        auto type = type_of(local->value.identifier, context);
        if (!type) return std::unexpected(std::move(type.error()));
        if ((*type)->is<hir::PrimitiveType>()) continue;
      }
    }
    extra.push_back(i);
  }

  // The mode filters only now, after both lists are complete, so a failed lookup is reported in
  // every mode. When the filter empties the one list that had entries, there is no diagnostic.
  if (mode == ReportMode::ExtraOnly) missing.clear();
  if (mode == ReportMode::MissingOnly) extra.clear();
  if (missing.empty() && extra.empty()) return std::nullopt;

  std::optional<diag::CompilerSuggestion> suggestion;
  // A replacement needs both offsets of the written list. Without them the diagnostic is still
  // made, but with neither the suggestion nor the hint that quotes it.
  if (list_loc && list_loc->start.index && list_loc->end.index) {
    std::string text = "[";
    bool first = true;
    // Built from all remaining inferred entries, not from `missing`, because the text replaces the
    // whole list. It can therefore contain entries that `ExtraOnly` mode does not report. With
    // `a.b` and a non-reactive state setter inferred, the text is "[a.b]"; if no entry qualifies,
    // it is "[]".
    for (const auto& dependency : inferred) {
      const auto* local = std::get_if<LocalPath>(&dependency);
      if (local == nullptr) continue;
      auto optional = is_optional_dependency(local->identifier, context);
      if (!optional) return std::unexpected(std::move(optional.error()));
      auto effect_event = is_effect_event_function(local->identifier, context);
      if (!effect_event) return std::unexpected(std::move(effect_event.error()));
      if (*optional || *effect_event) continue;
      auto printed = print_inferred_dependency(dependency, context);
      if (!printed) return std::unexpected(std::move(printed.error()));
      text += (first ? "" : ", ") + *printed;
      first = false;
    }
    text += "]";
    suggestion = diag::CompilerSuggestion{diag::CompilerSuggestionOp::Replace,
                                          {*list_loc->start.index, *list_loc->end.index},
                                          "Update dependencies",
                                          std::move(text)};
  }

  std::string_view reason_format;
  std::string_view missing_sentence;
  std::string_view extra_sentence;
  switch (category) {
    case ErrorCategory::MemoDependencies:
      reason_format = "Found {} memoization dependencies";
      missing_sentence =
          "Missing dependencies can cause a value to update less often than it should, resulting in stale UI";
      extra_sentence =
          "Extra dependencies can cause a value to update more often than it should, resulting in performance "
          "problems such as excessive renders or effects firing too often";
      break;
    case ErrorCategory::EffectExhaustiveDependencies:
      reason_format = "Found {} effect dependencies";
      missing_sentence = "Missing dependencies can cause an effect to fire less often than it should";
      extra_sentence =
          "Extra dependencies can cause an effect to fire more often than it should, resulting in performance "
          "problems such as excessive renders and side effects";
      break;
    // The check at the top has already turned other categories away; a category newly accepted
    // there needs its own case here, or it ends in this error.
    default:
      return unexpected_category(category);
  }
  // At least one list has entries by now, so an empty `missing` means that `extra` is not empty.
  // With missing entries alone, the memo reason reads "Found missing memoization dependencies".
  const std::string_view kind = missing.empty() ? "extra" : extra.empty() ? "missing" : "missing/extra";
  std::string description;
  if (!missing.empty()) description += missing_sentence;
  // The separator is added only if the missing sentence is already there, and the description ends
  // without a full stop.
  if (!extra.empty()) description += std::string(description.empty() ? "" : ". ") + std::string(extra_sentence);

  CompilerDiagnostic diagnostic;
  diagnostic.category = category;
  // The format string is picked at run time, so fmt cannot check it while compiling; each reason
  // must keep exactly one placeholder for `kind`.
  diagnostic.reason = fmt::format(fmt::runtime(reason_format), kind);
  diagnostic.description = std::move(description);

  for (const auto* local : missing) {
    auto printed = print_local(local->identifier, local->path, context);
    if (!printed) return std::unexpected(std::move(printed.error()));
    auto type = type_of(local->identifier, context);
    if (!type) return std::unexpected(std::move(type.error()));
    diagnostic.details.emplace_back(diag::DiagnosticErrorDetail{
        local->loc, fmt::format("Missing dependency `{}`{}", *printed, is_stable_type(**type) ? STABLE_SUFFIX : ""),
        std::nullopt});
  }

  // The first remaining inferred local per identifier and flagless path, for overly precise entries.
  std::unordered_map<std::string, std::size_t> first_inferred;
  for (std::size_t i = 0; i < inferred.size(); ++i) {
    if (const auto* local = std::get_if<LocalPath>(&inferred[i]))
      first_inferred.try_emplace(full_key(local->identifier, local->path, false), i);
  }
  for (const auto index : extra) {
    const auto& entry = written[index];
    auto printed = print_manual_dependency(entry, context);
    if (!printed) return std::unexpected(std::move(printed.error()));
    std::string message;
    if (std::holds_alternative<hir::ManualMemoGlobal>(entry.root)) {
      message = fmt::format(
          "Unnecessary dependency `{}`. Values declared outside of a component/hook should not be listed as "
          "dependencies as the component will not re-render if they change",
          *printed);
    } else {
      const auto id = std::get<hir::ManualMemoNamedLocal>(entry.root).value.identifier;
      std::optional<std::size_t> found;
      // Looks for an inferred path that begins the written one and keeps the earliest in sorted
      // order. For a written `a.b.c` with `a.b` inferred, the key of `a.b` hits and `found`
      // becomes its index.
      for (const auto& key : prefix_keys(id, entry.path, false)) {
        const auto hit = first_inferred.find(key);
        if (hit != first_inferred.end() && (!found || hit->second < *found)) found = hit->second;
      }
      auto effect_event = is_effect_event_function(id, context);
      if (!effect_event) return std::unexpected(std::move(effect_event.error()));
      auto optional = is_optional_dependency(id, context);
      if (!optional) return std::unexpected(std::move(optional.error()));
      // Has to be tested before the next branch: an effect event has none of the stable shapes, so
      // it is not optional and would otherwise be told to use the inferred path instead.
      if (found && *effect_event) {
        message = fmt::format(
            "Functions returned from `useEffectEvent` must not be included in the dependency array. Remove `{}` "
            "from the dependencies.",
            *printed);
      } else if (found && !*optional) {
        // The inferred path is shorter than the written one here, since a written path with the
        // same properties would have been matched above and would not be extra.
        auto instead = print_inferred_dependency(inferred[*found], context);
        if (!instead) return std::unexpected(std::move(instead.error()));
        message = fmt::format("Overly precise dependency `{}`, use `{}` instead", *printed, *instead);
      } else {
        // Reached when no inferred path begins this entry, or when its local is optional and so
        // would not appear in the suggested list either.
        message = fmt::format("Unnecessary dependency `{}`", *printed);
      }
    }
    // An entry without a location of its own is reported at the location of the whole written
    // list.
    diagnostic.details.emplace_back(
        diag::DiagnosticErrorDetail{entry.loc ? entry.loc : list_loc, std::move(message), std::nullopt});
  }

  if (suggestion) {
    // The hint reads the suggestion's text, so it has to be made before the suggestion is moved
    // into the diagnostic. It comes after all missing and extra details.
    diagnostic.details.emplace_back(
        diag::DiagnosticHintDetail{fmt::format("Inferred dependencies: `{}`", *suggestion->text)});
    diagnostic.suggestions = std::vector<diag::CompilerSuggestion>{std::move(*suggestion)};
  }
  return diagnostic;
}

}  // namespace zoruz_compiler_validation::exhaustive_dependencies
