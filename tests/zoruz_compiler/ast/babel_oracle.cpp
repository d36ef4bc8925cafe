/*
 * Runs a Node script over source files in batches, reads its tab-separated output line by line and
 * puts each statement's two JSON texts through the AST's reader and writer. round_trip hooks a
 * Checker into run_projection's callbacks; the checker parses both texts, compares them with
 * strict_equal and adds what it finds to the caller's RoundTripReport. Only a failing script
 * becomes a gtest failure here. Refusals, mismatches and unreadable lines just land in the report,
 * so the caller has to test it.
 */
#include "babel_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <boost/json/parse.hpp>

#include "support/json.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/ast/json.h"

namespace ast_test {

namespace {

enum class NumberClass { Unsigned, Negative, Float, None };

// Sorts numbers by value, not by storage: 7 held as int64 and 7 held as uint64 are both Unsigned,
// -7 is Negative, and 7.0 is Float and so never equals either 7.
NumberClass number_class(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::uint64:
      return NumberClass::Unsigned;
    case boost::json::kind::int64:
      return v.get_int64() < 0 ? NumberClass::Negative : NumberClass::Unsigned;
    case boost::json::kind::double_:
      return NumberClass::Float;
    default:
      return NumberClass::None;
  }
}

// The float mark tells 1 from 1.0 in a message even where their texts look alike. The cut at 300
// counts bytes, so it may fall inside a multi-byte character.
std::string shown(const boost::json::value& v) {
  std::string text = support::json::to_compact(v);
  if (v.is_double()) text += " (float)";
  if (text.size() > 300) text = text.substr(0, 300) + "...";
  return text;
}

// The result is false in every case, so that a caller can report and return in one expression.
// Both values are turned into text only when `where` is given.
bool differ(const std::string& path, const boost::json::value& a, const boost::json::value& b, std::string* where) {
  if (where) *where = path + ": " + shown(a) + " vs " + shown(b);
  return false;
}

// Goes depth first and stops at the first difference, so `where` describes that one alone. It
// recurses once per nesting level and extends the path on the way down.
bool equal_at(const std::string& path, const boost::json::value& a, const boost::json::value& b, std::string* where) {
  const NumberClass na = number_class(a), nb = number_class(b);
  // Numbers come before the test of kinds below, which would refuse an int64 against a uint64 of
  // the same value.
  if (na != NumberClass::None || nb != NumberClass::None) {
    if (na != nb) return differ(path, a, b, where);
    switch (na) {
      case NumberClass::Float: {
        const double x = a.get_double(), y = b.get_double();
        // Only a NaN differs from itself, so two NaNs count as equal here. Zero and negative zero
        // are equal too, by the plain ==.
        return x == y || (x != x && y != y) ? true : differ(path, a, b, where);
      }
      case NumberClass::Negative:
        return a.get_int64() == b.get_int64() ? true : differ(path, a, b, where);
      default: {
        // Only the Unsigned class gets here, so an int64 is not negative and the cast keeps its
        // value.
        auto u = [](const boost::json::value& v) {
          return v.is_uint64() ? v.get_uint64() : static_cast<std::uint64_t>(v.get_int64());
        };
        return u(a) == u(b) ? true : differ(path, a, b, where);
      }
    }
  }
  if (a.kind() != b.kind()) return differ(path, a, b, where);
  switch (a.kind()) {
    case boost::json::kind::array: {
      const auto& x = a.get_array();
      const auto& y = b.get_array();
      // The common elements are compared before the lengths, to name the first real change: [1,2]
      // against [1,3,4] gives "$[1]: 2 vs 3", not the element counts.
      for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i)
        if (!equal_at(path + "[" + std::to_string(i) + "]", x[i], y[i], where)) return false;
      if (x.size() != y.size()) {
        if (where) *where = path + ": " + std::to_string(x.size()) + " vs " + std::to_string(y.size()) + " elements";
        return false;
      }
      return true;
    }
    case boost::json::kind::object: {
      const auto& x = a.get_object();
      const auto& y = b.get_object();
      auto i = x.begin();
      auto j = y.begin();
      // Both objects are walked in step, which makes key order count: {"a":1,"b":2} against
      // {"b":2,"a":1} stops at "key a vs b".
      for (; i != x.end() && j != y.end(); ++i, ++j) {
        if (i->key() != j->key()) {
          if (where) *where = path + ": key " + std::string(i->key()) + " vs " + std::string(j->key());
          return false;
        }
        if (!equal_at(path + "." + std::string(i->key()), i->value(), j->value(), where)) return false;
      }
      // The loop ends once either side runs out, so at most one iterator still points at an entry,
      // and that side has the extra key.
      if (i != x.end() || j != y.end()) {
        if (where)
          *where = path + ": extra key " + std::string(i != x.end() ? i->key() : j->key()) +
                   (i != x.end() ? " on the left" : " on the right");
        return false;
      }
      return true;
    }
    default:
      // What is left is null, booleans and strings; the numbers were settled above.
      return a == b ? true : differ(path, a, b, where);
  }
}

}  // namespace

bool strict_equal(const boost::json::value& a, const boost::json::value& b, std::string* where) {
  return equal_at("$", a, b, where);
}

std::expected<boost::json::value, std::string> parse_json(std::string_view text) {
  // Our reader rounds floats correctly and keeps lone surrogates; Boost (1.81) rounds some
  // floats off by one unit but reads 1e999 as infinity and nests without our reader's limit.
  auto ours = support::json::parse(text);
  if (ours) return std::move(*ours);
  boost::json::parse_options options;
  // Boost's default limit is 32 levels, which deeply nested source would soon pass; this allows
  // 1048576.
  options.max_depth = 1u << 20;
  boost::json::error_code ec;
  boost::json::value v = boost::json::parse(text, ec, {}, options);
  if (!ec) return v;
  // Both readers refused the text, and both messages are kept, as each may object to something
  // different.
  return std::unexpected(ours.error().to_string() + " / " + ec.message());
}

std::string script_path(std::string_view name) {
  return testlib::source_dir() + "/tests/zoruz_compiler/ast/" + std::string(name);
}

// Every batch writes to the same output path, which is read to its end before the next run. When
// the script fails, the remaining batches are skipped, but the callbacks of earlier batches have
// already been made.
void run_projection(const std::string& schema_dump, const std::vector<std::string>& files, ParseMode mode,
                    const OracleCallbacks& callbacks) {
  constexpr std::uintmax_t batch_bytes = 2u << 20;
  testlib::TempDir dir;
  const std::string out_path = dir / "out.tsv";
  for (std::size_t first = 0; first < files.size();) {
    std::vector<std::string> argv{testlib::node_exe(),
                                  "--stack-size=6000",
                                  "--max-old-space-size=4096",
                                  script_path("babel_projection.js"),
                                  "--out",
                                  out_path,
                                  schema_dump,
                                  mode == ParseMode::Plain ? "plain" : "paren"};
    std::uintmax_t bytes = 0;
    std::size_t last = first;
    // The size is tested before a file is added, so a batch may pass the limit by its last file.
    // With files of 1.5, 1 and 1 MiB, the first two go together and the third starts a new batch.
    // Each batch takes at least one file, so the outer loop moves on.
    while (last < files.size() && (last == first || bytes < batch_bytes)) {
      std::error_code ec;
      bytes += std::filesystem::file_size(files[last], ec);
      argv.push_back(files[last++]);
    }
    first = last;
    testlib::RunOptions options;
    options.env.emplace_back("NODE_PATH", testlib::corpus_dir() + "/node_modules");
    options.timeout_seconds = 1200;
    testlib::CommandResult r = testlib::run(argv, options);
    if (!r.ok()) {
      ADD_FAILURE() << "babel_projection.js exited with " << r.exit_code << "\n" << r.err;
      return;
    }
    std::ifstream in(out_path, std::ios::binary);
    std::string line;
    std::string file;
    while (std::getline(in, line)) {
      std::string_view rest(line);
      // Cuts the next field off the front of `rest`. The last field has no tab after it and leaves
      // `rest` empty, so further calls give empty fields. The views point into `line` and hold
      // only until the next getline.
      auto field = [&rest]() {
        const std::size_t tab = rest.find('\t');
        std::string_view f = rest.substr(0, tab);
        rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
        return f;
      };
      const std::string_view tag = field();
      if (tag == "F") {
        // Copied out of the line, because the "S" lines that follow belong to this file and
        // overwrite the buffer.
        file = std::string(field());
        const std::string_view status = field();
        // On failure the error is all that remains of the line, with any tabs in it.
        if (callbacks.on_file) callbacks.on_file(file, status == "ok" ? std::string() : std::string(rest));
      } else if (tag == "S") {
        OracleStatement s;
        // The statement owns nothing: its file name and both JSON texts live in this loop's
        // variables, so a callback must copy what it wants to keep.
        s.file = &file;
        s.index = std::stoul(std::string(field()));
        s.babel = field();
        s.projection = field();
        if (callbacks.on_statement) callbacks.on_statement(s);
      }
    }
  }
}

namespace {

// A malformed node gets a placeholder in parentheses instead of an error, so it still shows up in
// counts and messages.
std::string type_of(const boost::json::value& v) {
  if (!v.is_object()) return "(not an object)";
  const auto* t = v.get_object().if_contains("type");
  return t && t->is_string() ? std::string(t->get_string()) : "(no type)";
}

// Made anew for each statement. It holds references to the report and the statement, so it must
// not outlive the callback that makes it.
struct Checker {
  RoundTripReport& report;
  const OracleStatement& s;

  std::string where() const { return *s.file + " #" + std::to_string(s.index); }

  void refuse(const std::string& kind, const std::string& message) {
    ++report.refusals[message];
    report.refusal_examples.push_back(where() + " (" + kind + "): " + message);
  }
  void mismatch(const std::string& what, const std::string& difference) {
    // The count goes up for every mismatch, but only the first 20 are stored as text.
    if (report.mismatch_count++ < 20) report.mismatches.push_back(where() + " " + what + ": " + difference);
  }

  // Without recursion: the corpus nests deeper than the main thread's stack is meant for.
  void count_nodes(const boost::json::value& root) {
    // Pointers into the tree wait on a heap vector. Siblings are visited last to first, which does
    // not matter for counts.
    std::vector<const boost::json::value*> pending{&root};
    while (!pending.empty()) {
      const boost::json::value* v = pending.back();
      pending.pop_back();
      if (v->is_array()) {
        for (const auto& item : v->get_array()) pending.push_back(&item);
      } else if (v->is_object()) {
        const auto* t = v->get_object().if_contains("type");
        if (t && t->is_string()) ++report.nodes[std::string(t->get_string())];
        // Nothing below a "loc" is visited, so an object with a "type" in there is not counted.
        for (const auto& entry : v->get_object())
          if (entry.key() != "loc") pending.push_back(&entry.value());
      }
    }
  }

  // read, write, compare with the projection, then write(read(w)) against w.
  template <class Read, class Write>
  void check(const std::string& kind, const boost::json::value& input, const boost::json::value& expected,
             const char* what, Read read, Write write) {
    // Only a failure of this first read is a refusal, meaning input the AST does not take. Once
    // the read succeeds, any later failure is a mismatch.
    auto node = read(input);
    if (!node) return refuse(kind, node.error().message);
    auto written = write(*node);
    if (!written) return mismatch(what, "write failed: " + written.error().message);
    std::string difference;
    if (!strict_equal(*written, expected, &difference)) return mismatch(what, "written vs projection " + difference);
    // The second pass starts from the writer's own output, to show that it can be read and no
    // longer changes.
    auto again = read(*written);
    if (!again) return mismatch(what, "second read: " + again.error().message);
    auto rewritten = write(*again);
    if (!rewritten) return mismatch(what, "second write failed: " + rewritten.error().message);
    if (!strict_equal(*rewritten, *written, &difference)) mismatch(what, "second pass " + difference);
  }

  void run() {
    auto babel = parse_json(s.babel);
    auto projection = parse_json(s.projection);
    if (!babel || !projection) {
      // If Babel's text parsed, the projection is the one that failed, so its error is there to
      // take.
      report.file_errors.push_back(where() +
                                   ": unreadable oracle line: " + (babel ? projection.error() : babel.error()));
      return;
    }
    const std::string kind = type_of(*babel);
    ++report.statements[kind];
    count_nodes(*projection);
    // A default export names what it exports, so that refusals tell the AST's gaps apart.
    std::string refused_kind = kind;
    // type_of gives this kind only for an object, so get_object fits. The label becomes, for
    // example, "ExportDefaultDeclaration of TSInterfaceDeclaration"; the statement counts keep the
    // plain kind.
    if (const auto* d = kind == "ExportDefaultDeclaration" ? babel->get_object().if_contains("declaration") : nullptr)
      refused_kind += " of " + type_of(*d);
    check(
        refused_kind, *babel, *projection, "statement",
        [](const boost::json::value& v) { return zoruz_compiler_ast::json::read_statement(v); },
        [](const zoruz_compiler_ast::Statement& st) { return zoruz_compiler_ast::json::write_statement(st); });
    // Reached whatever the statement check found, so one statement can add two refusals or two
    // mismatches.
    if (kind != "ExpressionStatement") return;
    const auto* expression = babel->get_object().if_contains("expression");
    const auto* projected = projection->get_object().if_contains("expression");
    if (!expression || !projected) return mismatch("expression", "missing");
    const std::string expression_kind = type_of(*expression);
    ++report.expressions[expression_kind];
    check(
        expression_kind, *expression, *projected, "expression",
        [](const boost::json::value& v) { return zoruz_compiler_ast::json::read_expression_from_value(v); },
        [](const zoruz_compiler_ast::Expression& e) { return zoruz_compiler_ast::json::write_expression(e); });
  }
};

}  // namespace

// Adds to the report without clearing it, so a fresh one is needed for separate totals.
void round_trip(const std::string& schema_dump, const std::vector<std::string>& files, ParseMode mode,
                RoundTripReport& report) {
  OracleCallbacks callbacks;
  callbacks.on_file = [&report](const std::string& file, const std::string& error) {
    ++report.files;
    if (!error.empty()) report.file_errors.push_back(file + ": " + error);
  };
  callbacks.on_statement = [&report](const OracleStatement& s) { Checker{report, s}.run(); };
  run_projection(schema_dump, files, mode, callbacks);
}

std::string RoundTripReport::summary() const {
  std::string out = std::to_string(files) + " files\nstatements by kind:\n";
  std::size_t total = 0;
  for (const auto& [kind, n] : statements) {
    out += "  " + kind + " " + std::to_string(n) + "\n";
    total += n;
  }
  out += "  (all) " + std::to_string(total) + "\nexpression statements' expressions by kind:\n";
  for (const auto& [kind, n] : expressions) out += "  " + kind + " " + std::to_string(n) + "\n";
  out += "nodes (objects with a \"type\") by kind:\n";
  for (const auto& [kind, n] : nodes) out += "  " + kind + " " + std::to_string(n) + "\n";
  out += "refusals:\n";
  for (const auto& [message, n] : refusals) out += "  " + std::to_string(n) + " x " + message + "\n";
  for (const auto& e : refusal_examples) out += "  at " + e + "\n";
  out += "mismatches: " + std::to_string(mismatch_count) + "\n";
  for (const auto& m : mismatches) out += "  " + m + "\n";
  for (const auto& e : file_errors) out += "file error: " + e + "\n";
  return out;
}

std::vector<std::string> list_files(const std::string& dir, const std::vector<std::string>& suffixes) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code forms do not throw: a missing directory gives an empty list, and an error on
  // the way ends the walk with the files found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string p = it->path().string();
    if (std::any_of(suffixes.begin(), suffixes.end(), [&p](const std::string& s) { return p.ends_with(s); }))
      out.push_back(p);
  }
  // Directory order is unspecified; sorting gives every run the same order, and with it the same
  // batches.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace ast_test
