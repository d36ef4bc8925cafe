/*
 * Sends batches of source items to Node scripts and turns the scripts' verdicts into reply structs
 * for tests. Each batch is written as one JSON array, handled by a single Node process, and read
 * back as one JSON array of replies. Problems along the way are recorded as non-fatal gtest
 * failures, so a caller still receives a vector, which may be empty or differ in length from its
 * items. Two further helpers gather test material by splitting marked text into snippets and by
 * finding files by suffix.
 */
#include "oracle_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/json.h"
#include "support/json_text.h"
#include "testlib/testlib.h"

namespace ecma_test {

std::vector<Snippet> read_snippets(const std::string& path, bool with_kind) {
  std::vector<Snippet> out;
  std::istringstream in(testlib::read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    // Searching backwards from position 0 can only match at the start, so this is a plain prefix
    // test.
    if (line.rfind("### ", 0) == 0) {
      Snippet s;
      std::string head = line.substr(4);
      if (with_kind) {
        const size_t sp = head.find(' ');
        // "stmt for loop" gives kind "stmt" and name "for loop"; with no space, the whole heading
        // becomes the kind.
        s.kind = head.substr(0, sp);
        s.name = sp == std::string::npos ? "" : head.substr(sp + 1);
      } else {
        s.name = head;
      }
      out.push_back(std::move(s));
    } else if (!out.empty()) {
      // Lines before the first heading are dropped. getline strips the newline, so it is put back,
      // even after an unterminated last line.
      out.back().text += line;
      out.back().text += '\n';
    }
  }
  return out;
}

std::vector<std::string> list_files(const std::string& dir, const std::vector<std::string>& suffixes) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string p = e.path().string();
    for (const std::string& s : suffixes) {
      // The size check comes first because the unsigned subtraction would wrap for a path shorter
      // than the suffix.
      if (p.size() >= s.size() && p.compare(p.size() - s.size(), s.size(), s) == 0) {
        out.push_back(p);
        // Stopping here lists a path once even when several suffixes match.
        break;
      }
    }
  }
  // Directory iteration order is unspecified, so sorting keeps runs repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

std::string request_json(const std::vector<OracleItem>& items) {
  std::string out = "[";
  for (const OracleItem& it : items) {
    // Length 1 means only the opening bracket is there, so the first item gets no comma.
    if (out.size() > 1) out += ',';
    out += "{\"id\":";
    support::json::write_json_string(out, it.id);
    out += ",\"kind\":";
    support::json::write_json_string(out, it.kind);
    if (it.text) {
      out += ",\"text\":";
      support::json::write_json_string(out, *it.text);
    }
    if (it.file) {
      out += ",\"file\":";
      support::json::write_json_string(out, *it.file);
    }
    if (it.printed) {
      out += ",\"printed\":";
      support::json::write_json_string(out, *it.printed);
    }
    if (it.shape) out += ",\"shape\":true";
    out += '}';
  }
  out += ']';
  return out;
}

std::vector<OracleReply> run_oracle(const char* script, const std::vector<OracleItem>& items) {
  testlib::RunOptions opts;
  opts.input = request_json(items);
  // The limit covers the whole batch, not one item.
  opts.timeout_seconds = 1200;
  const testlib::CommandResult run = testlib::run(
      {testlib::node_exe(), testlib::source_dir() + "/tests/ecma/oracle/" + script, testlib::corpus_dir()}, opts);
  if (!run.ok()) {
    ADD_FAILURE() << script << " failed: " << run.err;
    return {};
  }
  auto parsed = support::json::parse(run.out);
  if (!parsed || !parsed->is_array()) {
    ADD_FAILURE() << script << " gave no JSON array";
    return {};
  }
  std::vector<OracleReply> out;
  for (const auto& v : parsed->as_array()) {
    const auto& o = v.as_object();
    OracleReply r;
    if (auto* s = support::json::find_string(o, "id")) r.id = std::string(support::json::view(*s));
    if (auto* a = support::json::find(o, "accepted")) r.accepted = a->is_bool() && a->as_bool();
    // All three lists land in messages in this order, without a mark of which list each came from.
    for (const char* key : {"diagnostics", "errors", "printed_errors"}) {
      if (auto* arr = support::json::find_array(o, key)) {
        for (const auto& m : *arr)
          if (m.is_string()) r.messages.emplace_back(support::json::view(m.as_string()));
      }
    }
    if (auto* s = support::json::find_string(o, "shape")) r.shape = std::string(support::json::view(*s));
    // A non-boolean value leaves the field's default, whereas a non-boolean "accepted" is stored
    // as false.
    if (auto* b = support::json::find(o, "printed_accepted"); b && b->is_bool()) r.printed_accepted = b->as_bool();
    if (auto* b = support::json::find(o, "same_tree"); b && b->is_bool()) r.same_tree = b->as_bool();
    if (auto* s = support::json::find_string(o, "difference")) r.difference = std::string(support::json::view(*s));
    out.push_back(std::move(r));
  }
  // Only the counts are compared; ids are not matched to items, and the replies are still
  // returned.
  if (out.size() != items.size()) ADD_FAILURE() << script << " answered " << out.size() << " of " << items.size();
  return out;
}

}  // namespace

std::vector<OracleReply> run_ts_oracle(const std::vector<OracleItem>& items) {
  return run_oracle("ts_oracle.js", items);
}
std::vector<OracleReply> run_flow_oracle(const std::vector<OracleItem>& items) {
  return run_oracle("flow_oracle.js", items);
}

}  // namespace ecma_test
