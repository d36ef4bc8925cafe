/*
 * Turns pattern sources into compiled PCRE2 code and runs bounded searches with it. Compiling maps
 * the flag letters to PCRE2 options and stores the code, with the number of offset pairs a match
 * needs, in an Impl shared by the copies of a Regex. Searches go through find(): test() reduces
 * its result to yes or no, and is_match() also drops the error. The compiled code is not changed
 * by matching; what a match writes to lives in a per-thread state that patterns on that thread
 * reuse in turn.
 */
#include "support/regex.h"

// Must come before pcre2.h, which uses it to map the unsuffixed names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

namespace support {

// Owns the compiled code and frees it when the last Regex sharing it goes.
struct Regex::Impl {
  pcre2_code* code = nullptr;
  std::string source;
  std::string flags;
  std::uint32_t match_limit = default_match_limit;
  // Offset pairs a match fills: the whole match plus one for each capture group.
  std::uint32_t ovector_pairs = 1;
  ~Impl() { pcre2_code_free(code); }
};

namespace {

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  // PCRE2 returns a negative length for an unknown code or a full buffer, so the number is
  // reported instead.
  if (n < 0) return fmt::format("regular expression error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Per-thread match state: match data large enough for every pattern seen so far, a match
// context and a JIT stack that can grow past the 32 KiB default.
struct ThreadMatchState {
  pcre2_match_data* data = nullptr;
  std::uint32_t pairs = 0;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;

  ThreadMatchState() {
    context = pcre2_match_context_create(nullptr);
    jit_stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
    // With a null callback PCRE2 takes the last argument as the stack itself. If the stack could
    // not be created, matching goes on with PCRE2's default one.
    if (context != nullptr && jit_stack != nullptr) pcre2_jit_stack_assign(context, nullptr, jit_stack);
  }
  ~ThreadMatchState() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(jit_stack);
  }
  // Grows but never shrinks: after a pattern needing 3 pairs, one needing 1 reuses the same block.
  // A failed allocation resets `pairs` to 0 and returns null, so the next call tries again.
  pcre2_match_data* data_for(std::uint32_t needed) {
    if (data == nullptr || pairs < needed) {
      pcre2_match_data_free(data);
      data = pcre2_match_data_create(needed, nullptr);
      pairs = data != nullptr ? needed : 0;
    }
    return data;
  }
};

ThreadMatchState& thread_state() {
  thread_local ThreadMatchState state;
  return state;
}

}  // namespace

std::expected<Regex, Error> Regex::compile(std::string_view source, std::string_view flags, std::uint32_t match_limit) {
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALLOW_EMPTY_CLASS;
  std::uint32_t extra = 0;
  bool multiline = false;
  // Flags are checked before anything is allocated, so the early return has nothing to free. A
  // repeated letter has no further effect.
  for (char f : flags) {
    switch (f) {
      case 'i':
        options |= PCRE2_CASELESS;
        break;
      case 'm':
        multiline = true;
        break;
      case 's':
        options |= PCRE2_DOTALL;
        break;
      case 'u':
      case 'v':
        extra |= PCRE2_EXTRA_ALT_BSUX;
        break;  // "\u{...}" only under the unicode flag
      case 'g':
      case 'y':
      case 'd':
        break;
      default:
        return std::unexpected(Error(fmt::format("invalid regular expression flags '{}'", flags)));
    }
  }
  // Without "m", PCRE2 would by default let `a$` match before a final line feed, as in "a\n";
  // DOLLAR_ENDONLY prevents that.
  options |= multiline ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;

  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  if (cctx == nullptr) return std::unexpected(Error("out of memory compiling a regular expression"));
  pcre2_set_compile_extra_options(cctx, extra);
  pcre2_set_newline(cctx, PCRE2_NEWLINE_ANYCRLF);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options, &error_code,
                                   &error_offset, cctx);
  // Freed before the result is looked at, so both outcomes release it.
  pcre2_compile_context_free(cctx);
  if (code == nullptr) {
    return std::unexpected(Error(fmt::format("invalid regular expression /{}/: {} at offset {}", source,
                                             pcre2_message(error_code), error_offset)));
  }
  // JIT when the platform has it; the interpreter otherwise.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto impl = std::make_shared<Impl>();
  impl->code = code;
  impl->source = std::string(source);
  impl->flags = std::string(flags);
  impl->match_limit = match_limit;
  std::uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  // Group 0 is the whole match and is not in the capture count: `(a)(b)` reports 2 captures and
  // needs 3 pairs.
  impl->ovector_pairs = captures + 1;
  return Regex(std::move(impl));
}

std::expected<std::optional<RegexMatch>, Error> Regex::find(std::string_view subject, std::size_t start) const {
  // A start equal to the size is still searched, since an empty match can lie there: `$` on "abc"
  // from 3 gives {3, 3}.
  if (start > subject.size()) return std::optional<RegexMatch>{};
  ThreadMatchState& state = thread_state();
  pcre2_match_data* data = state.data_for(impl_->ovector_pairs);
  if (data == nullptr || state.context == nullptr)
    return std::unexpected(Error("out of memory matching a regular expression"));
  // The context is shared by the patterns used on this thread, so the limit is set before each
  // match; otherwise the previous pattern's limit would apply.
  pcre2_set_match_limit(state.context, impl_->match_limit);
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, data,
                       state.context);
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<RegexMatch>{};
  if (rc < 0) {
    // The codes are negative and count downwards, so ERR1 is the upper end of the range.
    if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) {
      return std::unexpected(Error("regular expression subject is not valid UTF-8"));
    }
    if (rc == PCRE2_ERROR_MATCHLIMIT) {
      return std::unexpected(Error(fmt::format("regular expression /{}/ exceeded its match limit", impl_->source)));
    }
    return std::unexpected(Error(pcre2_message(rc)));
  }
  // The offsets belong to the thread's match data and the next match overwrites them, so they are
  // copied out.
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  return std::optional<RegexMatch>{RegexMatch{ov[0], ov[1]}};
}

std::expected<bool, Error> Regex::test(std::string_view subject) const {
  auto m = find(subject, 0);
  if (!m) return std::unexpected(m.error());
  return m->has_value();
}

bool Regex::is_match(std::string_view subject) const {
  auto m = test(subject);
  return m && *m;
}

const std::string& Regex::source() const { return impl_->source; }
const std::string& Regex::flags() const { return impl_->flags; }

}  // namespace support
