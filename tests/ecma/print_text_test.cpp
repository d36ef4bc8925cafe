// Literal texts and the output writer of the code generator; Node.js is the oracle for number
// text and string quoting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ecma/ast/origins.h"
#include "ecma/ast/source.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "ecma/print/text.h"
#include "ecma/print/writer.h"
#include "print_helpers.h"
#include "testlib/testlib.h"

namespace print_text_test_file {

using namespace ecma::print_detail;

namespace {

std::string run_node(const std::string& script) { return testlib::run_node(script); }

std::string quote_js(std::string_view v) {
  std::string s;
  append_quoted(s, v);
  return s;
}

}  // namespace

TEST(PrintText, QuotedStringsEvaluateToTheirValue) {
  // Values in WTF-8: "\xED\xA0\x80" is the lone surrogate U+D800.
  std::vector<std::string> values = {"",
                                     "plain",
                                     "it's",
                                     "say \"hi\"",
                                     "both ' and \"\"",
                                     "back\\slash",
                                     "nl\ncr\rtab\tbs\bff\fvt\v",
                                     std::string("nul\0digit1", 10),
                                     std::string("nul\0x", 5),
                                     "ctl\x01\x1f\x7f",
                                     "caf\xC3\xA9 \xF0\x9F\x98\x80",
                                     "sep\xE2\x80\xA8par\xE2\x80\xA9",
                                     "lone\xED\xA0\x80high \xED\xBF\xBFlow",
                                     "</script>"};
  std::string script = "const got = [";
  for (auto& v : values) script += quote_js(v) + ",\n";
  script +=
      "];\nlet out='';for (const s of got){let h='';for(let i=0;i<s.length;i++)h+=s.charCodeAt(i).toString(16)+' "
      "';out+=h+'\\n';}process.stdout.write(out);\n";
  // Expected: UTF-16 units of each value, decoded from WTF-8 here.
  std::string expected;
  for (auto& v : values) {
    std::string h;
    for (size_t i = 0; i < v.size();) {
      unsigned char c = static_cast<unsigned char>(v[i]);
      uint32_t cp;
      size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (len == 1)
        cp = c;
      else if (len == 2)
        cp = ((c & 0x1Fu) << 6) | (v[i + 1] & 0x3F);
      else if (len == 3)
        cp = ((c & 0x0Fu) << 12) | ((v[i + 1] & 0x3Fu) << 6) | (v[i + 2] & 0x3F);
      else
        cp = ((c & 0x07u) << 18) | ((v[i + 1] & 0x3Fu) << 12) | ((v[i + 2] & 0x3Fu) << 6) | (v[i + 3] & 0x3F);
      i += len;
      auto unit = [&](uint32_t u) {
        char b[8];
        std::snprintf(b, sizeof b, "%x ", u);
        h += b;
      };
      if (cp >= 0x10000) {
        unit(0xD800 + ((cp - 0x10000) >> 10));
        unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        unit(cp);
      }
    }
    expected += h + "\n";
  }
  EXPECT_EQ(run_node(script), expected);
  // The output itself never carries raw separators or surrogates, and picks the cheaper quote.
  EXPECT_EQ(quote_js("sep\xE2\x80\xA8"), "\"sep\\u2028\"");
  EXPECT_EQ(quote_js("lone\xED\xA0\x80"), "\"lone\\ud800\"");
  EXPECT_EQ(quote_js("say \"hi\""), "'say \"hi\"'");
  EXPECT_EQ(quote_js("it's"), "\"it's\"");
}

TEST(PrintText, RawTextEscapesSeparators) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"'abc'", "'abc'"},
      {"'a\xE2\x80\xA8"
       "b'",
       "'a\\u2028b'"},
      {"'a\xE2\x80\xA9'", "'a\\u2029'"},
      {"'a\\\xE2\x80\xA8"
       "b'",
       "'ab'"},                                   // line continuation
      {"'a\\\\\xE2\x80\xA8'", "'a\\\\\\u2028'"},  // escaped backslash, then a separator
      {"'caf\xC3\xA9\\\xC3\xA9'", "'caf\xC3\xA9\\\xC3\xA9'"},
  };
  for (auto& c : cases) {
    std::string out;
    append_raw_escaping_separators(out, c.raw);
    EXPECT_EQ(out, c.want) << c.raw;
  }
}

TEST(PrintText, TemplateReencoding) {
  struct Case {
    std::string cooked, want;
  } cases[] = {
      {"a\nb", "a\nb"},
      {"tick ` back \\ dollar ${ $x", "tick \\` back \\\\ dollar \\${ $x"},
      {"cr\r", "cr\\r"},
      {"sep\xE2\x80\xA8", "sep\\u2028"},
      {"lone\xED\xB0\x80", "lone\\udc00"},
      {std::string("nul\0", 4), "nul\\x00"},
  };
  for (auto& c : cases) {
    std::string out;
    append_template_cooked(out, c.cooked);
    EXPECT_EQ(out, c.want);
  }
}

TEST(PrintText, NumberBeforeDot) {
  EXPECT_TRUE(number_needs_space_before_dot("1"));
  EXPECT_TRUE(number_needs_space_before_dot("1_000"));
  EXPECT_TRUE(number_needs_space_before_dot("08"));
  EXPECT_FALSE(number_needs_space_before_dot("1.5"));
  EXPECT_FALSE(number_needs_space_before_dot("1e3"));
  EXPECT_FALSE(number_needs_space_before_dot("0x10"));
  EXPECT_FALSE(number_needs_space_before_dot("1n"));
}

TEST(PrintWriter, SeparatesTokensThatWouldGlue) {
  Writer w(true, nullptr);
  w.word("return");
  w.word("x");
  w.punct("+");
  w.punct("+");
  w.word("y");
  w.punct("-");
  w.punct("--");
  w.word("z");
  w.punct("<");
  w.punct("!");
  w.punct("--");
  w.word("q");
  w.punct("/");
  w.regex("/re/g");
  w.word("in");
  w.word("o");
  w.punct("--");
  w.punct(">");
  w.word("p");
  EXPECT_EQ(w.take(), "return x+ +y- --z< !--q/ /re/g in o-- >p");
}

TEST(PrintWriter, RecordsUtf16Columns) {
  std::vector<ecma::TokenMapping> maps;
  Writer w(false, &maps);
  w.word("a");
  w.mark(1);
  w.raw("\"\xC3\xA9\xF0\x9F\x98\x80\"");  // é is one unit, the emoji two
  w.mark(2);
  w.word("b");
  w.indent();
  w.newline();
  w.mark(0);           // dummy: not recorded
  w.mark(0xFFFF0000);  // reserved: not recorded
  w.mark(3);
  w.raw("`x\ny`");
  w.mark(4);
  w.word("z");
  w.mark(5);
  w.raw("`\xC3\xA9\n\n\xF0\x9F\x98\x80`");  // lines counted in one stretch, then the last one's units
  w.mark(6);
  w.word("q");
  auto out = w.take();
  EXPECT_EQ(out, "a\"\xC3\xA9\xF0\x9F\x98\x80\"b\n    `x\ny`z`\xC3\xA9\n\n\xF0\x9F\x98\x80`q");
  ASSERT_EQ(maps.size(), 6u);
  EXPECT_EQ(maps[4].line, 2u);
  EXPECT_EQ(maps[4].column, 3u);
  EXPECT_EQ(maps[5].line, 4u);
  EXPECT_EQ(maps[5].column, 3u);
  EXPECT_EQ(maps[0].line, 0u);
  EXPECT_EQ(maps[0].column, 1u);
  EXPECT_EQ(maps[1].column, 6u);
  EXPECT_EQ(maps[2].line, 1u);
  EXPECT_EQ(maps[2].column, 4u);
  EXPECT_EQ(maps[3].line, 2u);
  EXPECT_EQ(maps[3].column, 2u);
}

// Synthesized positions that stand for source positions: one per origin, none for a position
// that is not real or once the reserved range is used up. The writer records a token at one at
// its origin; one that stands for nothing (or printing without the table) leaves the pending mark.
TEST(PrintWriter, SynthesizedPositionsMapToTheirOrigins) {
  ecma::PositionOrigins origins;
  const ecma::BytePos seven = origins.stand_in(7);
  const ecma::BytePos nine = origins.stand_in(9);
  EXPECT_GE(seven, ecma::first_reserved_pos);
  EXPECT_EQ(origins.stand_in(7), seven);
  EXPECT_NE(nine, seven);
  EXPECT_EQ(origins.stand_in(ecma::dummy_pos), ecma::dummy_pos);
  EXPECT_EQ(origins.stand_in(seven), ecma::dummy_pos);
  EXPECT_EQ(origins.origin_of(7), ecma::dummy_pos);
  EXPECT_EQ(origins.origin_of(nine + 1), ecma::dummy_pos);

  auto print = [&](const ecma::PositionOrigins* table) {
    std::vector<ecma::TokenMapping> maps;
    Writer w(false, &maps, table);
    w.mark(seven);
    w.word("a");
    w.mark(3);
    w.mark(nine + 1);
    w.word("b");
    w.mark(nine);
    w.word("c");
    std::vector<std::uint32_t> positions;
    for (const auto& m : maps) positions.push_back(m.pos);
    return positions;
  };
  EXPECT_EQ(print(&origins), (std::vector<std::uint32_t>{7, 3, 9}));
  EXPECT_EQ(print(nullptr), (std::vector<std::uint32_t>{3}));

  ecma::PositionOrigins full;
  const auto capacity = static_cast<ecma::BytePos>(ecma::PositionOrigins::capacity);
  for (ecma::BytePos p = 1; p <= capacity; ++p) ASSERT_NE(full.stand_in(p), ecma::dummy_pos) << p;
  EXPECT_EQ(full.stand_in(capacity + 1), ecma::dummy_pos);
  EXPECT_EQ(full.stand_in(1), ecma::first_reserved_pos);
  EXPECT_EQ(full.origin_of(ecma::first_reserved_pos + capacity - 1), capacity);
  EXPECT_EQ(full.origin_of(0xFFFFFFFFu), ecma::dummy_pos);
}

// The table of origins is open-addressed and grows: origins that share low or high bits (and so
// probe the same slots), met again across several growths and in another order, keep the
// position they got first, and each position still leads back to its origin.
TEST(PrintWriter, SynthesizedPositionsStayThroughGrowth) {
  struct Case {
    const char* name;
    ecma::BytePos first;
    ecma::BytePos step;
    std::size_t count;
  };
  const Case cases[] = {
      {"consecutive", 1, 1, 3000},
      {"one apart in high bits", 1, ecma::BytePos{1} << 20, 2000},
      {"same low bits", 5, 4096, 3000},
      {"near the reserved range", ecma::first_reserved_pos - 5000, 1, 4999},
  };
  for (const Case& c : cases) {
    ecma::PositionOrigins origins;
    std::vector<ecma::BytePos> given;
    for (std::size_t k = 0; k < c.count; ++k) {
      const auto origin = static_cast<ecma::BytePos>(c.first + k * c.step);
      given.push_back(origins.stand_in(origin));
      // Every third one is asked again at once.
      if (k % 3 == 0) {
        ASSERT_EQ(origins.stand_in(origin), given.back()) << c.name << " " << k;
      }
    }
    for (std::size_t k = c.count; k-- > 0;) {
      const auto origin = static_cast<ecma::BytePos>(c.first + k * c.step);
      ASSERT_EQ(given[k], ecma::first_reserved_pos + k) << c.name << " " << k;
      ASSERT_EQ(origins.stand_in(origin), given[k]) << c.name << " " << k;
      ASSERT_EQ(origins.origin_of(given[k]), origin) << c.name << " " << k;
    }
  }
}

// Source positions of tokens printed in any order (hoisted code, far jumps both ways) come out
// as SourceFile::locate finds them one by one, in the token list and in the mappings text.
TEST(PrintMappings, SourcePositionsInAnyOrderMatchLocate) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += i % 7 == 0 ? "let \xC3\xA9 = '\xF0\x9F\x98\x80';\n" : "x = y + z; // a line\n";
  ecma::SourceFile file("t.js", text, 1);
  std::vector<std::uint32_t> order;
  const std::uint32_t n = static_cast<std::uint32_t>(text.size());
  for (std::uint32_t k = 0; k < n / 2; k += 3) {
    order.push_back(1 + k);          // near the start, going forwards
    order.push_back(1 + n - 1 - k);  // near the end, going backwards
    order.push_back(1 + n / 2 + k);  // the middle, going forwards
  }
  std::vector<ecma::TokenMapping> tokens;
  for (std::uint32_t i = 0; i < order.size(); ++i) tokens.push_back({order[i], i, 0});
  tokens.push_back({n + 5, 0, 0});  // outside the file: dropped
  auto out = ecma::to_source_map_tokens(tokens, file);
  std::string text_map;
  ecma::append_source_map_mappings(text_map, tokens, file);
  const auto decoded = sourcemap::decode_mappings(text_map);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(out.size(), order.size());
  ASSERT_EQ(decoded->size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    ecma::LineCol lc = file.locate(order[i]);
    for (const sourcemap::Token& t : {out[i], (*decoded)[i]}) {
      ASSERT_EQ(t.generated_line, i);
      ASSERT_EQ(t.original_line, lc.line - 1) << "position " << order[i];
      ASSERT_EQ(t.original_column, lc.utf16_column) << "position " << order[i];
    }
  }
}

// The mappings text written straight from the recorded tokens is the text the general encoder
// writes for the list of source-map tokens (which it sorts and frees of repeats), for token lists
// the printer rarely or never records: repeated places, generated positions out of order, tokens
// outside the file, long lines with non-ASCII text before their tokens, deltas past two digits.
TEST(PrintMappings, MappingsTextMatchesTheGeneralEncoder) {
  const std::string long_line = std::string(3000, 'b');
  const std::string text = "let a = 1;\nconst \xC3\xA9t\xC3\xA9 = 'x'; let b = 2;\n" + long_line + "\n\xF0\x9F\x98\x80 c" +
                           long_line + "\n\n";
  const std::uint32_t n = static_cast<std::uint32_t>(text.size());
  const std::uint32_t third_line = 1 + static_cast<std::uint32_t>(text.find("bbb"));
  const std::uint32_t fourth_line = 1 + static_cast<std::uint32_t>(text.find("\xF0"));
  // Tokens along the fourth line (its first character takes two UTF-16 units), forwards from
  // `from` in steps of `step`, and then some backwards.
  const auto along = [&](std::uint32_t from, std::uint32_t step) {
    std::vector<ecma::TokenMapping> tokens;
    std::uint32_t column = 0;
    for (std::uint32_t pos = from; pos < fourth_line + 3000; pos += step) tokens.push_back({pos, 2, column += 3});
    for (std::uint32_t k = 0; k < 20; ++k) tokens.push_back({fourth_line + 2900 - 97 * k, 2, column += 3});
    return tokens;
  };
  struct Case {
    const char* what;
    std::vector<ecma::TokenMapping> tokens;
  };
  const std::vector<Case> cases = {
      {"first token on line 0 at column 0", {{1, 0, 0}, {5, 0, 4}}},
      {"first token on a later line", {{1, 3, 0}, {5, 3, 4}, {9, 7, 2}}},
      {"a place repeated with its source", {{1, 0, 0}, {1, 0, 0}, {5, 0, 3}, {5, 0, 3}}},
      {"a place repeated with another source", {{1, 0, 0}, {5, 0, 0}, {9, 0, 2}, {14, 0, 2}}},
      {"generated columns out of order", {{1, 0, 5}, {5, 0, 2}, {9, 1, 0}}},
      {"a generated line past the last token's", {{1, 0, 0}, {5, 90, 0}, {9, 2, 0}}},
      {"positions outside the file",
       {{0, 0, 0}, {1, 0, 1}, {n + 5, 0, 2}, {0xFFFF0000u, 0, 3}, {5, 0, 4}, {n + 1, 1, 0}, {0, 1, 2}}},
      {"no position in the file", {{0, 0, 0}, {n + 5, 1, 0}}},
      {"non-ASCII text on the line before the token", {{18, 1, 0}, {22, 1, 4}, {27, 1, 9}, {40, 1, 20}}},
      {"a long ASCII line", along(third_line, 37)},
      {"a long line after a non-ASCII character, dense", along(fourth_line + 4, 7)},
      {"a long line after a non-ASCII character, sparse", along(fourth_line + 4, 601)},
      {"deltas past two digits",
       {{1, 0, 0}, {third_line + 2000, 0, 900}, {third_line + 10, 400, 5000}, {n, 401, 3}, {2, 402, 0}}},
      {"the end of the text and past it", {{n - 1, 0, 0}, {n, 0, 1}, {n + 1, 0, 2}, {n + 5, 0, 3}, {n + 9, 1, 0}}},
  };
  // The text as it is, and with its non-ASCII bytes made ASCII: the same lines, all of it ASCII.
  std::string ascii_text = text;
  for (char& ch : ascii_text)
    if (static_cast<unsigned char>(ch) >= 0x80) ch = 'x';
  for (const std::string* t : {&text, static_cast<const std::string*>(&ascii_text)}) {
    ecma::SourceFile file("t.js", *t, 1);
    ASSERT_EQ(file.ascii(), t == &ascii_text);
    for (const Case& c : cases) {
      std::string written = "prefix;";
      ecma::append_source_map_mappings(written, c.tokens, file);
      EXPECT_EQ(written, "prefix;" + sourcemap::encode_mappings(ecma::to_source_map_tokens(c.tokens, file)))
          << c.what << (t == &ascii_text ? " (all ASCII)" : "");
    }
  }
}

// Source positions reached forwards by steps of every length the walk treats apart (within one
// block, within four, past four, up to and past the far-jump limit), over texts of long ASCII
// lines, dense line feeds and multi-byte characters at block edges, up to the file's last bytes:
// both the token list and the mappings text written straight from the recorded tokens give what
// SourceFile::locate finds for each position.
TEST(PrintMappings, ForwardStepsOfEveryLengthMatchLocate) {
  const std::string long_ascii(700, 'a');
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"long ascii lines", long_ascii + "\n" + long_ascii + "\n" + long_ascii},
      {"dense line feeds", std::string(300, '\n') + "x\n\n\ny" + std::string(300, '\n')},
      {"indented lines",
       [] {
         std::string t;
         for (int i = 0; i < 200; ++i) t += std::string(i % 40, ' ') + "call(a, b);\n";
         return t;
       }()},
      {"multi-byte characters",
       [] {
         std::string t;
         for (int i = 0; i < 120; ++i) {
           t += std::string(i % 70, '-');
           t += i % 3 == 0 ? "\xC3\xA9" : i % 3 == 1 ? "\xE2\x82\xAC" : "\xF0\x9F\x98\x80";
           if (i % 5 == 0) t += "\n";
         }
         return t;
       }()},
  };
  const std::uint32_t steps[] = {1, 2, 15, 16, 17, 31, 47, 63, 64, 65, 100, 127, 128, 129, 200, 300, 511, 512, 513};
  for (const auto& [what, text] : texts) {
    ecma::SourceFile file("t.js", text, 1);
    const std::uint32_t n = static_cast<std::uint32_t>(text.size());
    std::vector<std::uint32_t> positions;
    for (std::uint32_t off = 0, i = 0; off <= n; off += steps[i++ % std::size(steps)]) positions.push_back(1 + off);
    if (positions.back() != 1 + n) positions.push_back(1 + n);  // the end of the text
    std::vector<ecma::TokenMapping> tokens;
    for (std::uint32_t i = 0; i < positions.size(); ++i) tokens.push_back({positions[i], i, 0});
    const auto listed = ecma::to_source_map_tokens(tokens, file);
    std::string text_map;
    ecma::append_source_map_mappings(text_map, tokens, file);
    const auto decoded = sourcemap::decode_mappings(text_map);
    ASSERT_TRUE(decoded) << what;
    ASSERT_EQ(listed.size(), positions.size()) << what;
    ASSERT_EQ(decoded->size(), positions.size()) << what;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const ecma::LineCol lc = file.locate(positions[i]);
      for (const sourcemap::Token& t : {listed[i], (*decoded)[i]}) {
        ASSERT_EQ(t.generated_line, i) << what;
        ASSERT_EQ(t.original_line, lc.line - 1) << what << ", position " << positions[i];
        ASSERT_EQ(t.original_column, lc.utf16_column) << what << ", position " << positions[i];
      }
    }
  }
}

// One step from the start to every position of short texts: the walk's long strides end at
// the token, also where no block is left before the text's end.
TEST(PrintMappings, OneStepToEveryPositionOfShortTextsMatchesLocate) {
  for (std::uint32_t n = 60; n <= 200; ++n) {
    std::string text;
    for (std::uint32_t i = 0; i < n; ++i) text += i % 23 == 22 ? '\n' : 'a';
    ecma::SourceFile file("t.js", text, 1);
    for (std::uint32_t t = 0; t <= n; ++t) {
      const std::vector<ecma::TokenMapping> tokens = {{1, 0, 0}, {1 + t, 1, 0}};
      std::string text_map;
      ecma::append_source_map_mappings(text_map, tokens, file);
      const auto decoded = sourcemap::decode_mappings(text_map);
      ASSERT_TRUE(decoded && decoded->size() == 2) << n << " " << t;
      const ecma::LineCol lc = file.locate(1 + t);
      ASSERT_EQ((*decoded)[1].original_line, lc.line - 1) << "text of " << n << ", step " << t;
      ASSERT_EQ((*decoded)[1].original_column, lc.utf16_column) << "text of " << n << ", step " << t;
    }
  }
}

// Nesting past the indentation cap keeps the cap's indentation: the output grows with the input,
// not with the square of its depth, and the map still leads every identifier to its source.
TEST(PrintWriter, DeepNestingKeepsTheCapsIndentation) {
  const int depth = 200;
  std::string source;
  for (int i = 0; i < depth; ++i) source += "function f" + std::to_string(i) + "(a" + std::to_string(i) + ") {\n";
  for (int i = depth - 1; i >= 0; --i)
    source += "return {k: a" + std::to_string(i) + ", v: [a" + std::to_string(i) + "]};\n}\n";
  testlib::TempDir dir;
  const std::string file = dir.write("deep.js", source);
  ecma::SourceFile input(file, source, 1);
  auto ast = ecma::parse_program(input, ecma::ParseOptions{});
  ASSERT_TRUE(ast);
  const std::string code = ecma::print_program(ast->program, ecma::PrintOptions{}).code;
  std::size_t widest = 0, deepest_line = 0;
  for (std::size_t start = 0, line = 0; start < code.size(); ++line) {
    const std::size_t end = std::min(code.find('\n', start), code.size());
    const std::size_t spaces = code.find_first_not_of(' ', start) - start;
    if (spaces > widest) widest = spaces, deepest_line = line;
    start = end + 1;
  }
  const std::size_t cap = ecma::print_detail::Writer::max_indent_levels * 4;
  EXPECT_EQ(widest, cap) << "line " << deepest_line;
  EXPECT_LT(code.size(), 2 * (source.size() + depth * 3 * cap));
  // The printed program prints again to itself, and its map holds.
  ecma::SourceFile again(file, code, 1);
  auto reparsed = ecma::parse_program(again, ecma::ParseOptions{});
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(ecma::print_program(reparsed->program, ecma::PrintOptions{}).code, code);
  const std::string summary = print_test::check_maps({file}, 1);
  EXPECT_NE(summary.find("\"unmapped\":0,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"mismatched\":0,"), std::string::npos) << summary;
}

// The lexer's pending comments and the printer's comment tables keep their storage on the thread
// from one module to the next: a module printed after others (with more comments, at other
// places, one of them a large output) prints, maps included, as it does on a thread of its own.
TEST(PrintComments, ModulesPrintedInTurnOnOneThreadPrintAsAlone) {
  std::string large;
  for (int i = 0; i < 60000; ++i) large += "/* c" + std::to_string(i) + " */ a.b(c, d); // t\n";
  const std::vector<std::string> modules = {
      "// lead\nf(/* a */ 1, 2 /* b */);\n/* c */ g();\n",
      large,
      "x = 1; y = 2;\n",
      "z(); // only this one\n",
      "/** doc */\nfunction q() { return /* r */ 3; }\n",
  };
  const auto print = [](const std::string& text) {
    ecma::SourceFile file("t.js", text, 1);
    ecma::Comments comments;
    auto ast = ecma::parse_program(file, {}, &comments);
    EXPECT_TRUE(ast) << text.substr(0, 80);
    if (!ast) return std::string();
    ecma::PrintOptions po;
    po.comments = &comments;
    std::vector<ecma::TokenMapping> tokens;
    po.mappings = &tokens;
    std::string out = ecma::print_program(ast->program, po).code;
    for (const ecma::TokenMapping& t : tokens)
      out += "\n" + std::to_string(t.pos) + ":" + std::to_string(t.line) + ":" + std::to_string(t.column);
    return out;
  };
  std::vector<std::string> alone;
  for (const std::string& m : modules) std::thread([&] { alone.push_back(print(m)); }).join();
  for (std::size_t i = 0; i < modules.size(); ++i) EXPECT_EQ(print(modules[i]), alone[i]) << "module " << i;
}

}  // namespace print_text_test_file
