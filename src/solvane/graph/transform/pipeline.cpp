#include "solvane/graph/transform/pipeline.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "ecma/hygiene/hygiene.h"
#include "ecma/minify/minify.h"
#include "ecma/print/printer.h"
#include "ecma/transforms/async_to_generator.h"
#include "ecma/transforms/block_scoping.h"
#include "ecma/transforms/commonjs.h"
#include "ecma/transforms/fixer.h"
#include "ecma/transforms/helpers.h"
#include "ecma/transforms/jsx.h"
#include "ecma/transforms/refresh.h"
#include "ecma/transforms/strip_types.h"
#include "solvane/graph/scanner.h"
#include "solvane/graph/transform/passes.h"
#include "sourcemap/mappings.h"
#include "support/json_text.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace solvane_graph::transform {

using namespace ecma;

namespace {

// White space as the text test counts it (PCRE2's `\s` for Unicode text): ASCII tab, line
// feed, vertical tab, form feed, carriage return, U+0085, U+180E and every character of
// Unicode's space separators (Zs, Zl, Zp). Returns the length of the character at `p` when it
// is one, else 0; the text is valid UTF-8.
std::size_t space_length(const char* p, const char* end) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  const std::size_t left = static_cast<std::size_t>(end - p);
  const unsigned char c = byte(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0xC2) return 0;
  if (c == 0xC2) return left >= 2 && (byte(1) == 0xA0 || byte(1) == 0x85) ? 2 : 0;  // U+00A0, U+0085
  if (left < 3) return 0;
  const unsigned char b1 = byte(1), b2 = byte(2);
  if (c == 0xE1) return (b1 == 0x9A && b2 == 0x80) || (b1 == 0xA0 && b2 == 0x8E) ? 3 : 0;  // U+1680, U+180E
  if (c == 0xE3) return b1 == 0x80 && b2 == 0x80 ? 3 : 0;                                  // U+3000
  if (c != 0xE2) return 0;
  if (b1 == 0x80) return b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;  // U+2000-200A, 2028, 2029, 202F
  return b1 == 0x81 && b2 == 0x9F ? 3 : 0;                                              // U+205F
}

const char* skip_spaces(const char* p, const char* end) {
  while (p < end)
    if (const std::size_t n = space_length(p, end))
      p += n;
    else
      break;
  return p;
}

// Whether the text at `p`, just after an "async", continues `\s+function\s*\*` or
// `\s*\*\s*[A-Za-z_$\[]`.
bool continues_async_generator(const char* p, const char* end) {
  const char* q = skip_spaces(p, end);
  if (q < end && *q == '*') {
    q = skip_spaces(q + 1, end);
    if (q == end) return false;
    const char c = *q;
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c == '[';
  }
  constexpr std::string_view function = "function";
  if (q == p || static_cast<std::size_t>(end - q) < function.size() ||
      std::memcmp(q, function.data(), function.size()) != 0)
    return false;
  q = skip_spaces(q + function.size(), end);
  return q < end && *q == '*';
}

// The roots of the classic pragmas ("Zoruz" of "Zoruz.createElement"), when the file selects
// the classic runtime: the JSX conversion refers to them after type stripping has run.
std::vector<std::string> classic_pragma_roots(const transforms::JsxPragmas& pragmas) {
  std::vector<std::string> roots;
  if (pragmas.runtime != transforms::JsxRuntime::Classic) return roots;
  // Views of the pragmas themselves or of literals: a conditional between a string and a
  // literal would make a temporary string that is gone before the loop body reads it.
  const std::string_view pragma = pragmas.pragma.empty() ? std::string_view("Zoruz.createElement") : pragmas.pragma;
  const std::string_view frag = pragmas.pragma_frag.empty() ? std::string_view("Zoruz.Fragment") : pragmas.pragma_frag;
  for (std::string_view text : {pragma, frag}) {
    std::string root(text.substr(0, text.find('.')));
    if (!root.empty() && std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(std::move(root));
  }
  return roots;
}

// The module's map as JSON, written straight from the tokens: the one source, its content as
// read, no names. The same text the document writer gives, without copying the source into a
// map and a document first, and reserved once: escaping adds a byte for each line break and
// quote, well under a quarter of code (the string grows if not), the mappings take about six
// bytes a token. Untouched room costs no pages.
std::optional<std::string> build_map(const PipelineContext& ctx, const std::vector<TokenMapping>& mappings) {
  // The parse accepted the source, so it is UTF-8 and so is its escaped form; the mappings are
  // ASCII: only the file name can make the map invalid.
  if (!support::unicode::is_valid_utf8(ctx.file->name())) return std::nullopt;
  constexpr std::string_view head = R"({"version":3,"sources":[)";
  constexpr std::string_view content = R"(],"sourcesContent":[)";
  constexpr std::string_view names = R"(],"names":[],"mappings":")";
  constexpr std::string_view tail = "\"}";
  std::string json;
  json.reserve(head.size() + support::json::json_string_size(ctx.file->name()) + content.size() + ctx.source.size() +
               ctx.source.size() / 4 + 2 + names.size() + mappings.size() * 6 + 64 + tail.size());
  json += head;
  support::json::write_json_string(json, ctx.file->name());
  json += content;
  support::json::write_json_string(json, ctx.source);
  json += names;
  append_source_map_mappings(json, mappings, *ctx.file);
  json += tail;
  return json;
}

// Whether the names the passes added keep apart from the module's own: each variable they
// declare is named like nothing of the module's and like nothing else they declare, and no free
// name they refer to is declared by the module or by them (a binding of that name could stand
// between the reference and the global). Sorts the declared names.
bool added_names_stay_apart(const hygiene::ResolvedNames& names, transforms::AddedNames& added) {
  if (added.other) return false;
  std::vector<std::string_view>& declared = added.declared;
  std::sort(declared.begin(), declared.end());
  if (std::adjacent_find(declared.begin(), declared.end()) != declared.end()) return false;
  for (std::string_view n : declared)
    if (names.mentions(n)) return false;
  for (std::string_view n : added.free)
    if (names.declares(n) || std::binary_search(declared.begin(), declared.end(), n)) return false;
  return true;
}

}  // namespace

namespace {

// The word test over the text [begin, end): the words found so far.
struct WordScan {
  SourceWords words;
  const char* begin;
  const char* end;
  // Looks around the "a" at `p`; true once every word is found.
  bool at_a(const char* p) {
    const std::size_t rest = static_cast<std::size_t>(end - p);
    if (rest >= 5) {
      if (!words.async && std::memcmp(p, "async", 5) == 0) {
        words.async = true;
        words.first_async = static_cast<std::size_t>(p - begin);
      } else if (!words.await && std::memcmp(p, "await", 5) == 0) {
        words.await = true;
      }
    }
    if (!words.meta && p - begin >= 3 && std::memcmp(p - 3, "met", 3) == 0) words.meta = true;
    return words.async && words.await && words.meta;
  }
};

#if defined(__x86_64__)
// The sixteen-byte loop below, thirty-two bytes at a time where the processor has AVX2: returns
// where it stopped, or null once every word is found. `p` has a byte before it.
__attribute__((target("avx2"))) const char* scan_words_avx2(WordScan& scan, const char* p) {
  const __m256i a = _mm256_set1_epi8('a'), s = _mm256_set1_epi8('s'), w = _mm256_set1_epi8('w'),
                t = _mm256_set1_epi8('t');
  for (; scan.end - p >= 33; p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
    const __m256i around = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(next, s), _mm256_cmpeq_epi8(next, w)),
                                           _mm256_cmpeq_epi8(prev, t));
    for (unsigned m = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(v, a), around))); m;
         m &= m - 1)
      if (scan.at_a(p + std::countr_zero(m))) return nullptr;
  }
  return p;
}

bool have_avx2() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}
#endif

}  // namespace

SourceWords scan_source_words(std::string_view source) {
  // Every word holds an "a": step from one "a" to the next and look around it.
  WordScan scan{SourceWords{}, source.data(), source.data() + source.size()};
  const char* const end = scan.end;
  const char* p = scan.begin;
#if defined(__SSE2__)
  // Sixteen bytes at a time, with the bytes before and after each: only an "a" before an "s" or
  // a "w", or after a "t", can be part of a word (an "a" is one byte in twelve of code).
  if (p < end && *p == 'a' && scan.at_a(p)) return scan.words;
  if (p < end) ++p;
#if defined(__x86_64__)
  if (have_avx2() && !(p = scan_words_avx2(scan, p))) return scan.words;
#endif
  const __m128i a = _mm_set1_epi8('a'), s = _mm_set1_epi8('s'), w = _mm_set1_epi8('w'), t = _mm_set1_epi8('t');
  for (; end - p >= 17; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    const __m128i around =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(next, s), _mm_cmpeq_epi8(next, w)), _mm_cmpeq_epi8(prev, t));
    for (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(v, a), around))); m;
         m &= m - 1)
      if (scan.at_a(p + std::countr_zero(m))) return scan.words;
  }
#endif
  for (; p < end; ++p)
    if (*p == 'a' && scan.at_a(p)) return scan.words;
  return scan.words;
}

bool source_mentions_async_generator(std::string_view source, const SourceWords& words) {
  // Every match begins with "async": the scan starts at its first occurrence and looks at
  // what follows each one. The next is found by its "y", a rare letter in code, which memchr
  // finds many bytes at a time.
  if (!words.async) return false;
  const char* const begin = source.data();
  const char* const end = begin + source.size();
  constexpr std::string_view async = "async";
  for (const char* p = begin + words.first_async;;) {
    if (continues_async_generator(p + async.size(), end)) return true;
    const char* y = p + 2;  // the "y" of this one
    for (;;) {
      y = static_cast<const char*>(std::memchr(y + 1, 'y', static_cast<std::size_t>(end - y - 1)));
      if (!y || end - y < 3) return false;
      if (std::memcmp(y - 2, async.data(), async.size()) == 0) break;
    }
    p = y - 2;
  }
}

std::expected<TransformOutput, TransformError> run_pass_pipeline(PipelineContext ctx) {
  Program& program = ctx.ast.program;
  Arena& arena = ctx.ast.arena;
  const bool module = is_module(program);

  // 1. Marks.
  const Mark unresolved_mark = Mark::fresh();
  const Mark top_level_mark = Mark::fresh();
  const SyntaxContext unresolved = hygiene::context_of(unresolved_mark);

  // 2. Scope resolution, keeping the module's names for the test whether the hygiene renamer can
  // have work (step 12). Values alone: type stripping compares value bindings only (and names
  // that only types use go with the types), so the walk passes over types; a type parameter or
  // a type declared in an inner scope then hides no value of its name, as in TypeScript.
  hygiene::ResolvedNames names;
  std::vector<const Ident*> ambient_reads;
  hygiene::resolve(program, hygiene::ResolverOptions{unresolved_mark, top_level_mark, false, &names, nullptr,
                                                     ctx.typescript ? &ambient_reads : nullptr});

  transforms::JsxPragmas pragmas;
  if (ctx.jsx && ctx.comments) pragmas = transforms::read_jsx_pragmas(program, *ctx.comments);

  // 3. Type stripping; its walk gathers the uses of imports and runs the loop-closure scan too.
  transforms::LoopClosureScan scan;
  bool scanned = false;
  // Whether a pass made scopes or bindings of its own that reuse the module's names, or moved
  // the module's code into new scopes: the hygiene renamer then always runs.
  bool rescoped = false;
  bool lowered = false;
  if (ctx.typescript || ctx.flow) {
    transforms::StripTypesOptions options;
    options.unresolved_mark = unresolved_mark;
    options.top_level_mark = top_level_mark;
    options.flow = ctx.flow;
    if (ctx.jsx) options.jsx_pragma_roots = classic_pragma_roots(pragmas);
    options.closure_scan = &scan;
    options.lowered = &lowered;
    options.ambient_reads = &ambient_reads;
    scanned = transforms::strip_types(program, arena, options);
  }

  // 4. Loop closures: block scoping only when a function sits inside a `for` loop. A module that
  // is not stripped gets the scan's own walk, a read-only one: riding on the resolver's walk
  // would take a hook on every function and loop. Block scoping's own walks stay apart: they run
  // only for the few modules with a closure in a loop.
  if (!scanned) visit_items(std::as_const(program), scan);
  if (scan.found) {
    transforms::block_scoping(program, arena, unresolved_mark);
    rescoped = true;
  }

  // 5. Async generators: the text test, or an async generator the loop-closure scan saw (the
  // text test misses `async *#m(){}`, `async /* c */ function*` and string or numeric method
  // keys). Block scoping makes only plain arrows, so what the scan found before it still holds.
  // Its walk stays apart: it runs only where an async generator was found.
  if (ctx.words.async && (scan.async_generator || source_mentions_async_generator(ctx.source, ctx.words))) {
    transforms::async_to_generator(program, arena, unresolved);
    rescoped = true;
  }

  // 6. Environment inlining; its walk stays apart: it runs only when the build defines values.
  if (ctx.env && !ctx.env->empty()) {
    EnvInliner inliner(arena, *ctx.env);
    visit_items(program, inliner);
  }

  // The names the passes from here on add, for the test whether the renamer can have work.
  transforms::AddedNames added;

  // 7. import.meta (`meta` cannot be written with escapes, so text without it has none). The
  // rewritten `import.meta` reads the global object. Its walk stays apart: it runs only for text
  // that holds the word.
  if (ctx.words.meta) {
    ImportMetaRewriter rewriter(arena);
    visit_items(program, rewriter);
    added.free.push_back("globalThis");
  }

  // 8. Zoruz: refresh registration, then JSX conversion, only for JSX modules. Their walks stay
  // apart: refresh reads every function's hook calls before it signs any, and the conversion
  // rewrites the elements refresh reads the component types from.
  if (ctx.jsx) {
    if (module && ctx.zoruz_refresh) {
      transforms::RefreshOptions options;
      options.unresolved_mark = unresolved_mark;
      options.top_level_mark = top_level_mark;
      options.comments = ctx.comments;
      options.source = ctx.source;
      options.names = &added;
      transforms::refresh(program, arena, options);
    }
    transforms::JsxOptions options;
    options.filename = ctx.file->name();
    options.sources = ctx.sources;
    options.comments = ctx.comments;
    options.unresolved_mark = unresolved_mark;
    options.top_level_mark = top_level_mark;
    options.module = module;
    options.pragmas = std::move(pragmas);
    options.names = &added;
    transforms::jsx(program, arena, options);
  }

  // 9. CommonJS; a script's `import()` calls are rewritten too (a keyword holds no escapes, so
  // a script without the word has none). Its walk stays apart: it rewrites the references to
  // imports in the tree the passes before it leave (JSX conversion and refresh add some) and
  // fixes the parentheses of what they built.
  // Without minification the passes after it only rename (and write renamed shorthands out),
  // so its walk fixes the parentheses too and the fixer needs no walk of its own; the helpers'
  // declarations are fixed as they are added. The minifier reshapes the tree: the fixer then
  // keeps its own walk after it.
  const bool cjs = module || ctx.source.find("import") != std::string_view::npos;
  const bool fixed_in_cjs = cjs && !ctx.minify;
  if (cjs)
    transforms::common_js(program, arena,
                          transforms::CommonJsOptions{unresolved_mark, top_level_mark, fixed_in_cjs, &added});

  // 10. Factory-parameter renaming, whose walk runs only when a top-level binding is named like
  // a parameter (of the module's own bindings: the helpers, added after it,
  // are named like no factory parameter).
  {
    std::vector<TopLevelBinding> bindings;
    if (const Module* m = program.get<Module>()) {
      bindings.reserve(m->body.size());
      for (const auto& item : m->body)
        if (const Stmt* stmt = item.sub<Stmt>()) collect_top_level_bindings(*stmt, bindings);
    } else if (const Script* s = program.get<Script>()) {
      for (const auto& stmt : s->body) collect_top_level_bindings(stmt, bindings);
    }
    FactoryParamRenamer renamer = plan_factory_param_renames(bindings, unresolved, arena);
    if (!renamer.renames.empty()) {
      visit_items(program, renamer);
      rescoped = true;
    }
  }

  // 11. Helpers, inline. Without minification the renamer's walk may be skipped (step 12): the
  // test reads the helpers' names before they are added, and the helpers need contexts only
  // for the walk.
  bool rename = false;
  if (!ctx.minify) {
    transforms::recorded_helper_names(added);
    // Elsewhere the renamer's walk could find no name to change: the passes before it left
    // every name of the module's code in the scopes the resolver saw, and the names the other
    // passes added meet none of the module's.
    rename = rescoped || lowered || ctx.flow || !added_names_stay_apart(names, added);
  }
  // Unless minified or renamed, the tree is only printed after this: the helpers are shared.
  transforms::inject_helpers(program, arena, unresolved_mark, fixed_in_cjs, ctx.minify || rename, true);

  // 12. Minify or hygiene, then parentheses.
  if (ctx.minify) {
    minify::MinifyOptions options;
    options.unresolved_mark = unresolved_mark;
    options.top_level_mark = top_level_mark;
    options.comments = ctx.comments;
    options.sources = ctx.sources;
    options.fix_parens = true;  // in the minifier's last walk
    minify::minify(program, arena, options);
  } else if (rename) {
    hygiene::rename_hygienic(program, arena);
  }
  // The printer reads no syntax context and the tree is dropped after printing: the contexts
  // the renamer leaves need no clearing.
  if (!fixed_in_cjs && !ctx.minify) transforms::fix_parens(program, arena, ctx.comments);

  // 13. Code generation.
  std::vector<TokenMapping> mappings;
  PrintOptions print;
  print.minify = ctx.minify;
  print.comments = ctx.comments;
  print.mappings = ctx.source_map ? &mappings : nullptr;
  // A compiled function's nodes stand for source places by synthesized positions.
  if (ctx.ast.origins && !ctx.ast.origins->empty()) print.origins = ctx.ast.origins.get();
  std::optional<scanner::DependencyRewriter> rewriter;
  if (ctx.rewrite_dependencies) {
    rewriter.emplace(support::paths::parent(ctx.file->name()), true);
    print.calls = &*rewriter;
  }
  TransformOutput output;
  Printed printed = print_program(program, print);
  if (!printed.ok())
    return std::unexpected(TransformError{
        "transform of " + std::string(ctx.file->name()) + ": a pass produced code that cannot be printed",
        std::nullopt});
  output.code = std::move(printed.code);
  if (rewriter)
    output.dependencies =
        RewrittenDependencies{std::move(rewriter->slots.dependencies), std::move(rewriter->slots.uses)};

  // 14. Source map.
  if (ctx.source_map) output.map = build_map(ctx, mappings);
  output.map_canonical = output.map.has_value();
  return output;
}

}  // namespace solvane_graph::transform
