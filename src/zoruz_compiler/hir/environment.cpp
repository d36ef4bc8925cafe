/*
 * Holds the per-function compilation state that passes share: arenas hand out identifiers, types
 * and scopes, registries layer over process-wide defaults, and errors collect until a pass takes
 * them. Range identities tie the pieces together, since identifiers are filed under the identity
 * of their range so that one widening can be copied to all current holders. Generated names are
 * checked against the environment's own set and, when seeded, a fixed prefix of a program-wide
 * table. That table keeps its names in one string and finds them by linear probing. Seeding must
 * come before the first generated name if the seeds are to replace the scan of the identifiers.
 */
#include "zoruz_compiler/hir/environment.h"

#include "zoruz_compiler/hir/function_signature.h"
#include "support/digest.h"

#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace zoruz_compiler_hir {

// Builds the error only; the caller decides how to return it. With "type", 7 and 5 the text reads
// "no type with id 7 in the environment (5 in all)".
zoruz_compiler_diagnostics::CompilerError arena_id_error(std::string_view what, std::uint32_t id, std::size_t size) {
  return zoruz_compiler_diagnostics::internal_error(
      fmt::format("Internal error: no {} with id {} in the environment ({} in all)", what, id, size));
}

}  // namespace zoruz_compiler_hir

namespace zoruz_compiler_hir::environment {

using zoruz_compiler_diagnostics::CompilerErrorItem;
using zoruz_compiler_diagnostics::ErrorCategory;
using zoruz_compiler_diagnostics::item_category;

// The registries receive the addresses of the shared defaults, not copies of them.
Environment::Environment(EnvironmentConfig configuration, const globals::DefaultShapesAndGlobals& defaults)
    : config(std::move(configuration)), globals(&defaults.globals), shapes(&defaults.shapes) {
  // Read from the member, as the parameter has been moved from. These are copies, so a later
  // change to `config` does not reach them.
  validate_preserve_existing_memoization_guarantees = config.validate_preserve_existing_memoization_guarantees;
  validate_no_set_state_in_render = config.validate_no_set_state_in_render;
  enable_preserve_existing_memoization_guarantees = config.enable_preserve_existing_memoization_guarantees;
}

Environment Environment::with_config(EnvironmentConfig config) {
  Environment env(std::move(config), globals::DEFAULT_SHAPES_AND_GLOBALS.get());
  // Walks the configuration stored in `env`, because the parameter was moved into it above.
  for (const auto& [name, hook] : env.config.custom_hooks) {
    // A configured custom hook never replaces a built-in global.
    if (env.globals.contains_key(name)) continue;
    // The hook accepts any number of arguments, all with the configured effect, and its result is
    // either the read-only mixed-data object or a polymorphic type.
    object_shape::HookSignature signature;
    signature.rest_param = hook.effect_kind;
    signature.callee_effect = Effect::Read;
    signature.return_type = hook.transitive_mixed_data ? Type::object("BuiltInMixedReadonly") : Type::poly();
    signature.return_value_kind = hook.value_kind;
    signature.hook_kind = object_shape::HookKind::Custom;
    signature.no_alias = hook.no_alias;
    env.globals.insert(name, object_shape::add_hook(env.shapes, std::move(signature), std::nullopt));
  }
  if (env.config.enable_custom_type_definition_for_reanimated) {
    env.module_types.insert_or_assign("zoruz-native-reanimated", globals::get_reanimated_module_type(env.shapes));
  }
  return env;
}

// Every detail is recorded in `errors`, but only an invariant also stops the caller.
CompilerResult<void> Environment::record_error(CompilerErrorDetail detail) {
  if (detail.category == ErrorCategory::Invariant) {
    CompilerError error;
    // Copied here and moved on the next line, so the returned error and the recorded one each own
    // their detail.
    error.push_error_detail(detail);
    errors.push_error_detail(std::move(detail));
    return std::unexpected(std::move(error));
  }
  errors.push_error_detail(std::move(detail));
  return {};
}

void Environment::record_diagnostic(CompilerDiagnostic diagnostic) { errors.push_diagnostic(std::move(diagnostic)); }

void Environment::report_violations(CompilerError found) {
  for (auto& item : found.details) reported_violations.details.push_back(std::move(item));
}

// Splits the list in one pass that keeps the relative order on both sides, then stores the
// remainder back. A second call with nothing new recorded returns an empty error.
CompilerError Environment::take_invariant_errors() {
  CompilerError invariants;
  CompilerError rest;
  for (auto& item : errors.details) {
    (item_category(item) == ErrorCategory::Invariant ? invariants : rest).details.push_back(std::move(item));
  }
  errors = std::move(rest);
  return invariants;
}

TypeId Environment::make_type() {
  // The id is read before the slot is filled so that the type variable can name its own slot.
  TypeId id = types.next_id();
  types.emplace(TypeVar{id});
  return id;
}

Identifier& Environment::make_identifier(Loc loc) {
  const IdentifierId id = identifiers.next_id();
  const TypeId type = make_type();
  const std::uint32_t range_id = next_range_id++;
  // Made in its slot: the fields a fresh identifier does not default. (Handing every field to
  // the constructor passes them through memory, which costs more than the writes.)
  Identifier& identifier = identifiers.emplace();
  identifier.id = id;
  // A fresh identifier is its own declaration until someone assigns another.
  identifier.declaration_id = DeclarationId(id.value);
  identifier.mutable_range = MutableRange{EvaluationOrder(0), EvaluationOrder(0), range_id};
  identifier.type = type;
  identifier.loc = loc;
  // The identity is new, so nothing is filed under it yet: where its page exists (all but the
  // first identity of a page), the identifier becomes its sole member in place. Only `slot`
  // makes pages; the table's `size` is not read for range identities.
  std::uint32_t* members = range_members.find(range_id);
  // A page that exists but whose entry is already taken falls through to the general filing, as
  // does a missing page.
  if (members != nullptr && *members == no_filing) [[likely]] {
    *members = id.value | sole_member;
  } else {
    file_under_range(range_id, id);
  }
  return identifier;
}

CompilerResult<void> Environment::set_identifier_range(IdentifierId id, MutableRange range) {
  auto identifier = identifiers.get(id);
  if (!identifier) return std::unexpected(std::move(identifier.error()));
  // Compares with the old identity, so it must run before the range is overwritten. An unchanged
  // identity needs no second filing. The old identity's entry is left behind as stale, and
  // `write_shared_range` drops it later.
  if ((*identifier)->mutable_range.range_id != range.range_id) file_under_range(range.range_id, id);
  (*identifier)->mutable_range = range;
  return {};
}

// Prepends to the identity's list. Filing ids 5, 9 and 12 in turn gives first the entry 5 with
// `sole_member` set, then pool items {5, none} and {9, 0} with entry 1, then {12, 1} with entry 2.
// Duplicates are not looked for: an identifier that leaves an identity and returns may be listed
// twice, which only repeats the same write.
void Environment::file_under_range(std::uint32_t range_id, IdentifierId id) {
  std::uint32_t& members = range_members.slot(range_id);
  // Must be tested before the `sole_member` bit, because `no_filing` has that bit set too.
  if (members == no_filing) {
    members = id.value | sole_member;
    return;
  }
  if ((members & sole_member) != 0) {
    // A second member: the first moves into the pool, ahead of it.
    range_filings.push_back(RangeFiling{IdentifierId(members & ~sole_member), no_filing});
    members = static_cast<std::uint32_t>(range_filings.size() - 1);
  }
  range_filings.push_back(RangeFiling{id, members});
  members = static_cast<std::uint32_t>(range_filings.size() - 1);
}

void Environment::write_shared_range(const MutableRange& range) {
  // Filings are not removed when an identifier changes identity, so membership is confirmed
  // against the identifier's present range. Null means the filing is stale.
  auto current_member = [&](IdentifierId id) -> Identifier* {
    auto identifier = identifiers.get(id);
    if (!identifier || (*identifier)->mutable_range.range_id != range.range_id) return nullptr;
    return *identifier;
  };
  // `link` points at the index that leads to the current filing, first the table entry and later a
  // filing's `previous`, so unlinking is one assignment with no special case for the head.
  std::uint32_t* link = range_members.find(range.range_id);
  // No page exists for this identity, so nothing was ever filed under it.
  if (link == nullptr) return;
  if (*link != no_filing && (*link & sole_member) != 0) {
    if (Identifier* member = current_member(IdentifierId(*link & ~sole_member))) {
      member->mutable_range.start = range.start;
      member->mutable_range.end = range.end;
    } else {
      *link = no_filing;
    }
    return;
  }
  // Stale filings are unlinked, so repeated widenings cost only the identity's present members.
  while (*link != no_filing) {
    RangeFiling& filing = range_filings[*link];
    Identifier* member = current_member(filing.identifier);
    if (member == nullptr) {
      *link = filing.previous;
      // `*link` already holds the next index, so `link` itself stays where it is. The dropped
      // filing remains in the pool, unreferenced, because other filings are addressed by position.
      continue;
    }
    // The identity already matches, so only the bounds need writing.
    member->mutable_range.start = range.start;
    member->mutable_range.end = range.end;
    link = &filing.previous;
  }
}

// Scope ids double as arena indexes, and the counter and the arena are checked against each other
// before anything is changed.
CompilerResult<ScopeId> Environment::make_scope(Loc loc) {
  ScopeId id(next_scope_id);
  if (scopes.next_id() != id)
    return zoruz_compiler_diagnostics::internal_failure("Expected the next scope id " + std::to_string(id.value) +
                                                        " to equal the scope arena's size " +
                                                        std::to_string(scopes.size()));
  ReactiveScope scope;
  scope.id = id;
  // The identity comes from the counter identifiers also use. The scope is not filed under it, so
  // `write_shared_range` updates identifiers holding this identity but not the scope's own range.
  scope.range = MutableRange{EvaluationOrder(0), EvaluationOrder(0), new_range_identity()};
  scope.loc = std::move(loc);
  scopes.push(std::move(scope));
  // Advanced only after the push, so the failure above leaves the counter and the arena as they
  // were.
  ++next_scope_id;
  return id;
}

Type Environment::get_custom_hook_type() {
  // Each of the two defaults has its own cache, so the one returned always fits the current
  // setting.
  if (config.enable_assume_hooks_follow_rules_of_zoruz) {
    if (!default_nonmutating_hook_type) default_nonmutating_hook_type = object_shape::default_nonmutating_hook(shapes);
    return *default_nonmutating_hook_type;
  }
  if (!default_mutating_hook_type) default_mutating_hook_type = object_shape::default_mutating_hook(shapes);
  return *default_mutating_hook_type;
}

// Three outcomes: an error when the lookup fails, none when the type has no signature, otherwise
// the signature's own hook kind, which may itself be absent.
std::expected<std::optional<object_shape::HookKind>, CompilerDiagnostic> Environment::get_hook_kind_for_type(
    const Type& type) const {
  auto signature = object_shape::get_function_signature(shapes, type);
  if (!signature) return std::unexpected(std::move(signature.error()));
  if (*signature == nullptr) return std::nullopt;
  return (*signature)->hook_kind;
}

// Goes from identifier to type slot to signature and returns a copy, so the result does not depend
// on the registry staying unchanged. Arena errors are converted because this result carries a
// diagnostic.
std::expected<std::optional<object_shape::FunctionSignature>, CompilerDiagnostic> callee_function_signature(
    const Environment& env, IdentifierId id) {
  auto identifier = env.identifiers.get(id);
  if (!identifier) return std::unexpected(CompilerDiagnostic::from_error(std::move(identifier.error())));
  auto type = env.types.get((*identifier)->type);
  if (!type) return std::unexpected(CompilerDiagnostic::from_error(std::move(type.error())));
  auto signature = object_shape::get_function_signature(env.shapes, **type);
  if (!signature) return std::unexpected(std::move(signature.error()));
  if (*signature == nullptr) return std::nullopt;
  return **signature;
}

CompilerResult<bool> Environment::has_no_alias_signature(IdentifierId id) const {
  auto identifier = identifiers.get(id);
  if (!identifier) return std::unexpected(std::move(identifier.error()));
  auto type = types.get((*identifier)->type);
  if (!type) return std::unexpected(std::move(type.error()));
  const auto* signature = object_shape::function_signature_of(shapes, **type);
  // A type without a signature answers false rather than failing.
  return signature != nullptr && signature->no_alias;
}

std::optional<Type> get_property_type_from_shape(const object_shape::ShapeRegistry& shapes, const Type& type,
                                                 std::string_view property) {
  const auto* shape_id = type.shape_id();
  // Covers both a type that cannot have a shape and one whose shape id is unset.
  if (shape_id == nullptr || !*shape_id) return std::nullopt;
  const auto* shape = shapes.get(**shape_id);
  if (shape == nullptr || shape->properties.empty()) return std::nullopt;
  // The exact name wins; "*" is consulted only when it is missing.
  if (auto it = shape->properties.find(std::string(property)); it != shape->properties.end()) return it->second;
  if (auto it = shape->properties.find("*"); it != shape->properties.end()) return it->second;
  return std::nullopt;
}

std::uint64_t KnownNames::hash_of(std::string_view name) {
  // FxHash over the length and 8-byte words, then the rest byte by byte; the table reads the
  // upper bits, which the multiplication mixes best.
  std::uint64_t h = support::fx_add(0, name.size());
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + i, 8);
    h = support::fx_add(h, word);
  }
  // The last 1 to 7 bytes are copied into a zeroed word. An 11-byte name gives one full word and
  // one holding 3 bytes.
  if (i < name.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, name.data() + i, name.size() - i);
    h = support::fx_add(h, word);
  }
  return h;
}

std::uint32_t KnownNames::find(std::string_view name, std::uint64_t hash) const {
  // Before the first insertion `shift_` is 64, and shifting a 64-bit value by that much is
  // undefined, so the empty table must return here.
  if (slots_.empty()) return absent;
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  // Starts at the slot given by the hash's top bits and wraps with the mask. The loop has no bound
  // of its own: it ends because the table is at most half full and so always has an empty slot.
  for (std::size_t i = static_cast<std::size_t>(hash >> shift_);; i = (i + 1) & mask) {
    const Slot slot = slots_[i];
    if (slot.index_plus_one == 0) return absent;
    if (slot.tag == tag && name_at(slot.index_plus_one - 1) == name) return slot.index_plus_one - 1;
  }
}

// Doubles the table and refills it from the stored names. Indexes do not change, so the order in
// which names were taken survives.
void KnownNames::grow() {
  const std::size_t size = slots_.empty() ? 64 : slots_.size() * 2;
  slots_.assign(size, Slot{});
  // For 64 slots this is 64 - 6 = 58, leaving the top 6 bits as a slot number from 0 to 63.
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
  const std::size_t mask = size - 1;
  for (std::uint32_t index = 0; index < ends_.size(); ++index) {
    // Slots keep only half of the hash, so it is computed again. The names are known to be
    // distinct, so the first empty slot will do without comparing.
    const std::uint64_t hash = hash_of(name_at(index));
    std::size_t i = static_cast<std::size_t>(hash >> shift_);
    while (slots_[i].index_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = Slot{index + 1, static_cast<std::uint32_t>(hash >> 32)};
  }
}

bool KnownNames::insert(std::string_view name) {
  const std::uint64_t hash = hash_of(name);
  if (find(name, hash) != absent) return false;
  // Keeps the table at most half full, counting the name about to be added: 64 slots take 32
  // names, and the 33rd makes 66 > 64 and doubles them.
  if ((ends_.size() + 1) * 2 > slots_.size()) grow();
  const auto index = static_cast<std::uint32_t>(ends_.size());
  text_.append(name);
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  const std::size_t mask = slots_.size() - 1;
  // Computed after any growth, which changes both `shift_` and the mask.
  std::size_t i = static_cast<std::size_t>(hash >> shift_);
  while (slots_[i].index_plus_one != 0) i = (i + 1) & mask;
  slots_[i] = Slot{index + 1, static_cast<std::uint32_t>(hash >> 32)};
  return true;
}

// Merges into what is already known, so repeated calls accumulate.
void Environment::seed_uid_known_names(const std::unordered_set<std::string>& names) {
  if (!known_names) {
    known_names = names;
    return;
  }
  known_names->insert(names.begin(), names.end());
}

void Environment::seed_uid_known_names(const KnownNames& names) {
  program_names_ = &names;
  // Fixes the cut-off at the present size; names appended later get higher indexes and are
  // ignored.
  program_names_count_ = names.size();
  // Even an empty set counts as seeded, which keeps `generate_globally_unique_identifier_name`
  // from collecting the identifiers' names.
  if (!known_names) known_names.emplace();
}

bool Environment::is_known_name(const std::string& name) const {
  if (known_names && known_names->contains(name)) return true;
  return program_names_ != nullptr && program_names_->contains_among_first(name, program_names_count_);
}

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The base of a generated name: the hint's identifier characters, camel-cased where others stood.
std::string unique_name_base(std::string_view hint) {
  // Every other character, multi-byte ones too, becomes "-"; adjacent ones collapse below, so
  // replacing byte by byte gives the same result as character by character.
  std::string cleaned;
  cleaned.reserve(hint.size());
  for (char c : hint) cleaned.push_back(is_ascii_alnum(c) || c == '_' || c == '$' ? c : '-');
  // An identifier cannot start with a digit, so leading digits go together with leading
  // separators.
  std::size_t start = 0;
  while (start < cleaned.size() && (cleaned[start] == '-' || is_ascii_digit(cleaned[start]))) ++start;
  // The hint "my-prop 2" becomes "my-prop-2", then "myProp2", and finally "myProp" once trailing
  // digits are cut.
  std::string camel;
  bool upper_next = false;
  for (std::size_t i = start; i < cleaned.size(); ++i) {
    char c = cleaned[i];
    if (c == '-') {
      upper_next = true;
      continue;
    }
    // Only ASCII remains after cleaning, so ASCII upper-casing is the full one here.
    camel.push_back(upper_next && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper_next = false;
  }
  if (camel.empty()) camel = "temp";
  std::string_view base = camel;
  while (!base.empty() && base.front() == '_') base.remove_prefix(1);
  while (!base.empty() && is_ascii_digit(base.back())) base.remove_suffix(1);
  // Trimming can use up everything, as with "_1", so the fallback is needed a second time. Leading
  // underscores go because the caller adds one, trailing digits because it appends a counter.
  return base.empty() ? std::string("temp") : std::string(base);
}

}  // namespace

// With "temp" as base, successive calls give "_temp", "_temp2" and "_temp3", skipping names
// already known.
std::string Environment::generate_globally_unique_identifier_name(std::optional<std::string_view> hint) {
  auto base = unique_name_base(hint.value_or("temp"));
  // Runs only when nothing was seeded. Identifiers named after this scan are not picked up by
  // later calls.
  if (!known_names) {
    known_names.emplace();
    for (const auto& identifier : identifiers) {
      if (identifier.name) known_names->insert(identifier.name->value);
    }
  }
  std::string candidate = "_" + base;
  if (is_known_name(candidate)) {
    // The search starts at 2, the plain form counting as the first, and resumes where the last one
    // for this base stopped.
    auto next = unique_name_next_.try_emplace(base, 2u).first;
    std::uint64_t i = next->second;
    for (candidate = fmt::format("_{}{}", base, i); is_known_name(candidate);
         candidate = fmt::format("_{}{}", base, ++i)) {
    }
    next->second = i + 1;
  }
  // Reserved in the environment's own set only; the program's table is read here, not written.
  known_names->insert(candidate);
  return candidate;
}

bool is_hook_name(std::string_view name) {
  // The length test guarantees that `name[3]` exists and rejects a bare "use".
  if (name.size() < 4 || name.substr(0, 3) != "use") return false;
  char c = name[3];
  // "useState" and "use3D" pass, while "useful" fails on its lower-case "f".
  return (c >= 'A' && c <= 'Z') || is_ascii_digit(c);
}

bool is_zoruz_like_name(std::string_view name) {
  // The emptiness test comes first so that `name[0]` is valid.
  return !name.empty() && ((name[0] >= 'A' && name[0] <= 'Z') || is_hook_name(name));
}

}  // namespace zoruz_compiler_hir::environment
