// Hot-path throughput of the support layer against a peer measured in the same run:
// JSON string/number/document writing and parsing against Boost.JSON, the content hash against
// libstdc++'s std::hash, and our digest wrappers against OpenSSL's one-shot calls.
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSOLVANE_BENCH=ON
//   cmake --build build/release --target support_bench && build/release/bench/support/support_bench
#include <openssl/evp.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "support/digest.h"
#include "support/json.h"

namespace {

// Each timed body stores something derived from its result here. A volatile write must happen, so
// the compiler cannot drop the work being measured as unused.
volatile std::size_t sink;

// Best of five runs of `iterations` calls, in nanoseconds per call.
double time_ns(std::size_t iterations, const std::function<void()>& body) {
  // Starts above any real timing, so the first run always replaces it.
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < iterations; ++i) body();
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    // Keeps the fastest run rather than the mean, because interruptions by other work can only
    // make a run slower.
    best = std::min(best, ns / static_cast<double>(iterations));
  }
  return best;
}

// A ratio below 1 means ours is faster: 50 ns against a peer's 100 ns prints 0.50.
void report(const char* name, double ours, double peer, const char* peer_name) {
  std::printf("%-34s ours %10.1f ns   %-22s %10.1f ns   ratio %.2f\n", name, ours, peer_name, peer, ours / peer);
}

std::string sample_text(std::size_t size, std::mt19937_64& rng) {
  // Source-like text: mostly ASCII, some quotes, newlines, tabs and non-ASCII.
  const char* pieces[] = {"const x = require(\"./a\");\n", "\tif (a < b) { return 'é'; }\n", "/* \xe2\x80\x94 */ ",
                          "path/to/module/index.js", "\\n\\t"};
  std::string s;
  while (s.size() < size) s += pieces[rng() % 5];
  // The loop stops at or past the wanted size, so the last piece is cut to make the length exact.
  s.resize(size);
  return s;
}

}  // namespace

int main() {
  // The fixed seed gives the same text and numbers on every run, so results from two builds can be
  // compared. The text is drawn first, so changing its size also changes the numbers drawn later.
  std::mt19937_64 rng(1);
  std::string text = sample_text(64 * 1024, rng);
  std::string small = "/app/node_modules/zoruz-native/Libraries/Core/InitializeCore.js";

  {
    // Declared outside the timed body and only cleared between calls, so our writer appends into
    // storage it already has, while the peer call returns a new string each time. Read the ratio
    // with that in mind.
    std::string out;
    double ours = time_ns(2000, [&] {
      out.clear();
      support::json::write_json_string(out, text);
      sink = out.size();
    });
    double peer = time_ns(
        2000, [&] { sink = boost::json::serialize(boost::json::string_view(text.data(), text.size())).size(); });
    report("json string 64 KiB", ours, peer, "boost::json::serialize");
    ours = time_ns(2'000'000, [&] {
      out.clear();
      support::json::write_json_string(out, small);
      sink = out.size();
    });
    peer = time_ns(2'000'000, [&] { sink = boost::json::serialize(boost::json::string_view(small)).size(); });
    report("json string 64 B", ours, peer, "boost::json::serialize");
  }
  {
    std::vector<double> numbers(4096);
    // Gives values from 0 to 999.999 with at most three decimals: a draw of 123456 becomes
    // 123.456.
    for (double& d : numbers) d = static_cast<double>(rng() % 1000000) / 1000.0;
    std::string out;
    // One iteration writes all 4096 numbers, so the reported time is for the whole batch, not for
    // one number.
    double ours = time_ns(200, [&] {
      out.clear();
      for (double d : numbers) support::json::write_number(out, d);
      sink = out.size();
    });
    double peer = time_ns(200, [&] {
      out.clear();
      for (double d : numbers) out += boost::json::serialize(boost::json::value(d));
      sink = out.size();
    });
    report("json numbers x4096", ours, peer, "boost::json::serialize");
  }
  {
    std::string doc = "{";
    for (int i = 0; i < 2000; ++i) {
      if (i) doc += ',';
      // For i = 2 this appends "key2":{"version":"1.2.2","n":6,"list":[true,null,1.5,"x"]}, so
      // each entry mixes nesting, strings, integers, a fraction and literals.
      doc += "\"key" + std::to_string(i) + "\":{\"version\":\"1.2." + std::to_string(i) +
             "\",\"n\":" + std::to_string(i * 3) + ",\"list\":[true,null,1.5,\"x\"]}";
    }
    doc += "}";
    // Parsed once outside the timing; both compact writers below serialize this same tree.
    auto value = support::json::parse(doc).value();
    double ours = time_ns(50, [&] { sink = support::json::parse(doc)->as_object().size(); });
    double peer = time_ns(50, [&] { sink = boost::json::parse(doc).as_object().size(); });
    report("json parse 170 KiB", ours, peer, "boost::json::parse");
    std::string out;
    ours = time_ns(100, [&] {
      out.clear();
      support::json::write_compact(out, value);
      sink = out.size();
    });
    peer = time_ns(100, [&] { sink = boost::json::serialize(value).size(); });
    report("json compact 170 KiB", ours, peer, "boost::json::serialize");
  }
  {
    // A transform-cache entry: one large string full of escapes.
    std::string entry = "{\"code\":";
    // Our own writer escapes the text, so the entry is valid JSON for both parsers.
    support::json::write_json_string(entry, text);
    entry += ",\"map\":null}";
    double ours = time_ns(500, [&] { sink = support::json::parse_strict(entry)->as_object().size(); });
    double peer = time_ns(500, [&] { sink = boost::json::parse(entry).as_object().size(); });
    report("json parse cache entry 70 KiB", ours, peer, "boost::json::parse");
  }
  {
    double ours = time_ns(2000, [&] { sink = support::content_hash(text); });
    double peer = time_ns(2000, [&] { sink = std::hash<std::string_view>{}(text); });
    report("content hash 64 KiB", ours, peer, "std::hash");
    // Only ours is timed again; the std::hash time from the line above serves as the peer for both
    // hashes.
    ours = time_ns(2000, [&] { sink = support::siphash13(text); });
    report("siphash13 64 KiB", ours, peer, "std::hash");
  }
  {
    // Large enough for both digests written here: 20 bytes for SHA-1 and 16 for MD5.
    unsigned char md[32];
    unsigned int len = 0;
    double ours = time_ns(2000, [&] { sink = support::Sha1::digest(text)[0]; });
    double peer = time_ns(2000, [&] {
      EVP_Digest(text.data(), text.size(), md, &len, EVP_sha1(), nullptr);
      sink = md[0];
    });
    report("sha1 64 KiB", ours, peer, "EVP_Digest");
    ours = time_ns(200000, [&] { sink = support::Sha1::digest(small)[0]; });
    peer = time_ns(200000, [&] {
      EVP_Digest(small.data(), small.size(), md, &len, EVP_sha1(), nullptr);
      sink = md[0];
    });
    report("sha1 64 B", ours, peer, "EVP_Digest");
    ours = time_ns(200000, [&] { sink = support::Md5::digest(small)[0]; });
    peer = time_ns(200000, [&] {
      EVP_Digest(small.data(), small.size(), md, &len, EVP_md5(), nullptr);
      sink = md[0];
    });
    report("md5 64 B", ours, peer, "EVP_Digest");
  }
  return 0;
}
