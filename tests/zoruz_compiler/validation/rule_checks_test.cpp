// The render-rule checks on HIR, one table per pass: each row is a small function compiled through
// the compile harness up to the step before the pass, the pass called on a copy of the function
// and its environment, and the pass's findings written one line each:
//   Category | reason | description | details | hints | suggestions
// with line feeds as "\n", a detail as "line:column-line:column[ `name`][ "message"]" and "-" for
// an empty field.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "compile_harness.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/validation/validation.h"

namespace rule_checks_test_file {

namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;
namespace val = zoruz_compiler_validation;

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string span(const std::optional<diag::SourceLocation>& loc) {
  if (!loc) return "no location";
  return fmt::format("{}:{}-{}:{}", loc->start.line, loc->start.column, loc->end.line, loc->end.column);
}

std::string or_dash(const std::vector<std::string>& parts) {
  if (parts.empty()) return "-";
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "; ") + part;
  return out;
}

std::string suggestions(const std::optional<std::vector<diag::CompilerSuggestion>>& list) {
  std::vector<std::string> parts;
  static constexpr const char* ops[] = {"InsertBefore", "InsertAfter", "Remove", "Replace"};
  if (list)
    for (const auto& s : *list)
      parts.push_back(fmt::format("{} [{},{}] {}{}", ops[static_cast<int>(s.op)], s.range.first, s.range.second,
                                  s.description, s.text ? " \"" + escaped(*s.text) + "\"" : ""));
  return or_dash(parts);
}

// One item in the one-line form of the file comment.
std::string row(const diag::CompilerErrorItem& item) {
  std::string head =
      fmt::format("{} | {} | {}", diag::category_name(diag::item_category(item)), escaped(diag::item_reason(item)),
                  diag::description_of(item) ? escaped(*diag::description_of(item)) : "-");
  if (const auto* detail = std::get_if<diag::CompilerErrorDetail>(&item))
    return fmt::format("{} | {} | - | {}", head, span(detail->loc), suggestions(detail->suggestions));
  const auto& diagnostic = std::get<diag::CompilerDiagnostic>(item);
  std::vector<std::string> details;
  std::vector<std::string> hints;
  for (const auto& d : diagnostic.details) {
    if (const auto* hint = std::get_if<diag::DiagnosticHintDetail>(&d)) {
      hints.push_back(escaped(hint->message));
      continue;
    }
    const auto& error = std::get<diag::DiagnosticErrorDetail>(d);
    details.push_back(span(error.loc) + (error.identifier_name ? " `" + *error.identifier_name + "`" : "") +
                      (error.message ? " \"" + escaped(*error.message) + "\"" : ""));
  }
  return fmt::format("{} | {} | {} | {}", head, or_dash(details), or_dash(hints), suggestions(diagnostic.suggestions));
}

std::vector<std::string> rows(const diag::CompilerError& error) {
  std::vector<std::string> out;
  for (const auto& item : error.details) out.push_back(row(item));
  return out;
}

// The first function of the source as the step left it, with a copy of its environment whose
// recorded errors are cleared, so that only the pass's own findings remain.
struct Before {
  std::unique_ptr<hir::environment::Environment> env;
  hir::HirFunction fn;
};

Before before(const std::string& source, std::string_view step, zoruz_compiler_bridge::PluginOptions options) {
  Before out;
  compiler_test::observe(
      source, step,
      [&](const compiler_test::StepView& view) {
        if (out.env || view.hir == nullptr) return;
        out.env = std::make_unique<hir::environment::Environment>(view.env);
        out.env->errors = {};
        out.fn = *view.hir;
      },
      std::move(options));
  EXPECT_TRUE(out.env) << "no function reached " << step << ": " << source;
  return out;
}

struct Row {
  std::string name;
  std::string source;
  std::vector<std::string> expected;
};

// Runs `check` on the copy of each row's function before `step` and compares its findings.
template <class Check>
void expect_rows(const std::vector<Row>& table, std::string_view step, Check check,
                 zoruz_compiler_bridge::PluginOptions options = compiler_test::default_options()) {
  for (const auto& r : table) {
    SCOPED_TRACE(r.name + ": " + r.source);
    auto b = before(r.source, step, options);
    if (!b.env) continue;
    EXPECT_EQ(rows(check(b)), r.expected);
  }
}

std::string link(std::string_view path) { return diag::documentation_link(path); }

// ---- setState in render

const std::string kRenderReason = "Cannot call setState during render";
const std::string kRenderFirst = "Calling setState during render may trigger an infinite loop.";
const std::string kRenderThird =
    "* To derive data from other state/props, compute the derived data during render without using state";

std::string render_row(const std::string& span_text, bool keyed) {
  const std::string second =
      keyed ? "* To reset state when other state/props change, use `const [state, setState] = useKeyedState(initialState, "
              "key)` to reset `state` when `key` changes."
            : "* To reset state when other state/props change, store the previous value in state and update "
              "conditionally: " +
                  link("/reference/zoruz/useState#storing-information-from-previous-renders");
  return "RenderSetState | " + kRenderReason + " | " + kRenderFirst + "\\n" + second + "\\n" + kRenderThird + " | " +
         span_text + " \"Found setState() in render\" | - | -";
}

std::string memo_row(const std::string& span_text) {
  return "RenderSetState | Calling setState from useMemo may trigger an infinite loop | Each time the memo callback is "
         "evaluated it will change state. This can cause a memoization dependency to change, running the memo "
         "function again and causing an infinite loop. Instead of setting state in useMemo(), prefer deriving the "
         "value during render. (" +
         link("/reference/zoruz/useState") + ") | " + span_text + " \"Found setState() within useMemo()\" | - | -";
}

diag::CompilerError recorded_set_state(Before& b) {
  auto result = val::validate_no_set_state_in_render(b.fn, *b.env);
  EXPECT_TRUE(result.has_value());
  return b.env->errors;
}

const std::string kState = "function C(p) { const [s, setS] = useState(0); ";

TEST(ValidateNoSetStateInRender, Table) {
  //                          0         1         2         3         4         5         6         7
  //                          0123456789012345678901234567890123456789012345678901234567890123456789012345678
  expect_rows(
      {
          {"top_level", kState + "setS(1); return s; }", {render_row("1:47-1:51", false)}},
          {"inside_if", kState + "if (p.a) { setS(1); } return s; }", {}},
          {"arrow_called_at_top_level", kState + "const f = () => { setS(1); }; f(); return s; }",
           {render_row("1:77-1:78", false)}},
          {"arrow_as_handler", kState + "const f = () => { setS(1); }; return <div onClick={f}>{s}</div>; }", {}},
          {"inside_memo_in_if",
           kState + "const x = useMemo(() => { if (p.a) { setS(1); } return p.b; }, [p.a, p.b]); return x; }",
           {memo_row("1:84-1:88")}},
      },
      "InferMutationAliasingRanges", recorded_set_state);
}

TEST(ValidateNoSetStateInRender, KeyedStateDescription) {
  auto options = compiler_test::default_options();
  options.environment.enable_use_keyed_state = true;
  expect_rows({{"top_level_keyed", kState + "setS(1); return s; }", {render_row("1:47-1:51", true)}}},
              "InferMutationAliasingRanges", recorded_set_state, options);
}

}  // namespace rule_checks_test_file
