/*
 * Parses the suite's files from disk and gathers what went wrong as text in a SuiteResult, so
 * failing is left to the calling tests. Both runners take bare file names from list, count each
 * one before parsing it, and parse it under the goal that its name implies. run_pass goes on to
 * parse the twin of the same name and compares normalized dumps, while run_rejects records what
 * parsed. The two tables of names exempt single files, one from the tree comparison and one from
 * being reported when accepted.
 */
#include "test262_suite.h"

#include "testlib/testlib.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "ecma/ast/dump.h"
#include "ecma/parse/parse.h"

namespace ecma_test {

namespace fs = std::filesystem;

namespace {

fs::path suite_root(const std::string& corpus) { return fs::path(corpus) / "node_modules" / "test262-parser-tests"; }

// Binary mode hands the parser the bytes as stored, with no line-end translation on platforms that
// do one.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A sample above 0 wins and stride is then ignored. Otherwise stride must be at least 1, or the
// loop would not advance: with 20 names and stride 7 it takes indexes 0, 7 and 14.
std::vector<std::string> list(const fs::path& root, const std::string& dir, std::size_t stride, std::size_t sample) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root / dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no specified order, so without the sort the same stride could pick
  // other files on another machine.
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  if (sample > 0) {
    std::vector<std::string> paths;
    for (const auto& name : names) paths.push_back((root / dir / name).string());
    for (const auto& path : testlib::sample_files("test262 " + dir, std::move(paths), sample).files) {
      // The sampler works on full paths, but the runners need the bare name back: run_pass joins
      // it to two different directories.
      out.push_back(fs::path(path).filename().string());
    }
    return out;
  }
  for (std::size_t i = 0; i < names.size(); i += stride) out.push_back(names[i]);
  return out;
}

ecma::ParseOptions options_for(const std::string& name) {
  ecma::ParseOptions o;
  // The goal decides whether import and export may appear and whether the code is strict, so
  // `x.module.js` parsed as a script could be rejected or accepted wrongly.
  o.goal = name.find(".module.js") != std::string::npos ? ecma::Goal::Module : ecma::Goal::Script;
  return o;
}

}  // namespace

bool twin_differs_in_content(const std::string& file) {
  static const std::set<std::string> files = {
      "0339fa95c78c11bd.js", "0426f15dac46e92d.js", "0b4d61559ccce0f9.js", "0f88c334715d2489.js", "1093d98f5fc0758d.js",
      "15d9592709b947a0.js", "2179895ec5cc6276.js", "247a3a57e8176ebd.js", "441a92357939904a.js", "47f974d6fc52e3e4.js",
      "4e1a0da46ca45afe.js", "5829d742ab805866.js", "589dc8ad3b9aa28f.js", "598a5cedba92154d.js", "72d79750e81ef03d.js",
      "7788d3c1e1247da9.js", "7b72d7b43bedc895.js", "7dab6e55461806c9.js", "82c827ccaecbe22b.js", "87a9b0d1d80812cc.js",
      "8c80f7ee04352eba.js", "96f5d93be9a54573.js", "988e362ed9ddcac5.js", "9bcae7c7f00b4e3c.js", "a8a03a88237c4e8f.js",
      "ad06370e34811a6a.js", "afffb6d317e53b92.js", "b0fdc038ee292aba.js", "b62c6dd890bef675.js", "cb211fadccb029c7.js",
      "ce968fcdf3a1987c.js", "db3c01738aaf0b92.js", "dc3afa2f13259ae0.js", "e1387fe892984e2b.js", "e71c1d5f0b6b833c.js",
      "e8ea384458526db0.js",
  };
  return files.count(file) != 0;
}

bool known_accepted(const std::string& dir, const std::string& file) {
  static const std::set<std::string> fail_files = {
      // \8 \9 escapes and U+2028/U+2029 in sloppy strings are valid today
      "0d5e450f1da8a92a.js",
      "748656edbfb2d0bb.js",
      "79f882da06f88c9f.js",
      "92b6af54adef3624.js",
      "647e21f8f157c338.js",
      "8af69d8f15295ed2.js",
      // class fields
      "98204d734f8c72b3.js",
      "ef81b93cf9bdb4ec.js",
      // Annex B: `for (var x = 1 in o)` in sloppy code
      "e3fbcf63d7e43ead.js",
  };
  static const std::set<std::string> early_files = {
      // Annex B: duplicate plain function declarations in sloppy blocks
      "12a74c60f52a60de.js",
      "1aff49273f3e3a98.js",
      "be7329119eaa3d47.js",
      "ec31fa5e521c5df4.js",
      // a simple catch parameter redeclared by a for-of `var`: allowed since ES2021 (engines agree)
      "0f5f47108da5c34e.js",
  };
  // Any directory other than "fail" is looked up in the early table.
  return (dir == "fail" ? fail_files : early_files).count(file) != 0;
}

SuiteResult run_pass(const std::string& corpus, std::size_t stride, std::size_t sample) {
  SuiteResult r;
  const fs::path root = suite_root(corpus);
  ecma::DumpOptions dump_opts;
  dump_opts.normalize = true;
  for (const auto& name : list(root, "pass", stride, sample)) {
    ++r.files;
    auto opts = options_for(name);
    auto a = ecma::parse_program(read_file(root / "pass" / name), opts);
    if (!a) {
      r.problems.push_back("pass/" + name + ": " + a.error().display());
      // A file that does not parse adds one problem and its twin is not tried, so each name yields
      // at most one entry.
      continue;
    }
    auto b = ecma::parse_program(read_file(root / "pass-explicit" / name), opts);
    if (!b) {
      r.problems.push_back("pass-explicit/" + name + ": " + b.error().display());
      continue;
    }
    // Checked after both parses, so a listed file is still required to parse in both directories.
    if (twin_differs_in_content(name)) continue;
    std::string da = ecma::dump_tree(a->program, dump_opts), db = ecma::dump_tree(b->program, dump_opts);
    if (da != db) r.problems.push_back("pass/" + name + " differs from its twin at " + ecma::first_difference(da, db));
  }
  return r;
}

SuiteResult run_rejects(const std::string& corpus, const std::string& dir, std::size_t stride, std::size_t sample) {
  SuiteResult r;
  const fs::path root = suite_root(corpus);
  for (const auto& name : list(root, dir, stride, sample)) {
    ++r.files;
    auto a = ecma::parse_program(read_file(root / dir / name), options_for(name));
    if (a) {
      // Known files are recorded too, since the sweep computes its rejection rate from this list.
      // With 100 early files and 5 known ones accepted, problems stays empty and the rate is 95 of
      // 100.
      r.accepted.push_back(name);
      if (!known_accepted(dir, name)) r.problems.push_back(dir + "/" + name + " was accepted");
    }
  }
  return r;
}

}  // namespace ecma_test
