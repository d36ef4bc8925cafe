// Symbolication pieces, the asset rules and the router's peer check and log line.
#include <gtest/gtest.h>

#include "solvane/server/assets.h"
#include "solvane/server/handlers.h"
#include "solvane/server/server.h"

namespace {

using solvane_server::handlers::StackFrame;

// Covers the shift through two levels of sections, and the frames that must come back unchanged. A
// frame without a usable line and column is returned as it was, and a method name is replaced only
// if the mapping has a name.
TEST(Symbolicate, MapsFramesThroughNestedSections) {
  // Section 1 starts at line 2 column 4; its map is itself an index map with one section.
  const std::string text = R"({"version":3,"sections":[
        {"offset":{"line":0,"column":0},"map":{"version":3,"sources":["a.js"],"names":["alpha"],"mappings":"AAAAA"}},
        {"offset":{"line":2,"column":4},"map":{"version":3,"sections":[
            {"offset":{"line":0,"column":0},"map":{"version":3,"sourceRoot":"/src/","sources":["b.js"],"names":[],"mappings":"AAAA,IACE;AACA"}}]}}]})";
  auto map = sourcemap::decode_index_map(text);
  ASSERT_TRUE(map) << map.error().display();
  struct Row {
    StackFrame in, out;
  };
  const Row rows[] = {
      {{"u", 1, 0, "m"}, {"a.js", 1, 0, "alpha"}},
      {{"u", 1, 9, "m"}, {"a.js", 1, 0, "alpha"}},
      {{"u", 3, 4, "m"}, {"/src/b.js", 1, 0, "m"}},
      {{"u", 3, 9, "m"}, {"/src/b.js", 2, 2, "m"}},
      {{"u", 4, 0, "m"}, {"/src/b.js", 3, 2, "m"}},
      {{"u", 3, 2, "m"}, {"a.js", 1, 0, "alpha"}},
      {{"u", 0, 0, "m"}, {"u", 0, 0, "m"}},
      {{"u", 3, std::nullopt, "m"}, {"u", 3, std::nullopt, "m"}},
      {{"u", std::nullopt, 1, std::nullopt}, {"u", std::nullopt, 1, std::nullopt}},
  };
  for (const Row& row : rows) {
    // Names the row by its position when a check fails; a missing number shows as 0.
    SCOPED_TRACE(testing::Message() << row.in.line_number.value_or(0) << ":" << row.in.column.value_or(0));
    EXPECT_EQ(solvane_server::handlers::symbolicate_frame(*map, row.in), row.out);
  }
}

// A request and a frame can each be written as an object or as an array of values in field order.
// Unknown object keys are ignored, and missing or null fields become empty optionals.
TEST(Symbolicate, ReadsRequestsAndRefusesWrongShapes) {
  using solvane_server::handlers::read_symbolicate_request;
  auto frames = read_symbolicate_request(
      R"({"stack":[{"file":"f","lineNumber":2,"column":3,"methodName":"m","x":1},["g",4,null,null],{}],"extra":[]})");
  ASSERT_TRUE(frames);
  EXPECT_EQ(*frames, (std::vector<StackFrame>{{"f", 2, 3, "m"}, {"g", 4, std::nullopt, std::nullopt}, {}}));
  // An object without a stack and an empty array both count as a request with no frames.
  EXPECT_TRUE(read_symbolicate_request("{}")->empty());
  EXPECT_TRUE(read_symbolicate_request("[]")->empty());
  // The largest 32-bit value is still accepted; the table below refuses the next one, 4294967296.
  EXPECT_EQ(read_symbolicate_request(R"([[{"lineNumber":4294967295}]])")->at(0).line_number, 4294967295u);
  // 400 stands for text that is not one complete JSON value, 422 for valid JSON of the wrong
  // shape. The latter includes repeated keys, numbers given as strings, negative or fractional
  // numbers such as 1.0, a null stack, and arrays with too few or too many items.
  const std::pair<const char*, unsigned> refused[] = {
      {"{", 400},
      {"{} x", 400},
      {"", 400},
      {R"({"stack":[],"stack":[]})", 422},
      {R"({"stack":[{"column":1,"column":2}]})", 422},
      {R"({"stack":[{"lineNumber":"1"}]})", 422},
      {R"({"stack":[{"lineNumber":-1}]})", 422},
      {R"({"stack":[{"lineNumber":1.0}]})", 422},
      {R"({"stack":[{"lineNumber":4294967296}]})", 422},
      {R"({"stack":[{"file":3}]})", 422},
      {R"({"stack":{}})", 422},
      {R"({"stack":null})", 422},
      {R"({"stack":[["f",1,2]]})", 422},
      {"[[],[]]", 422},
      {"3", 422},
      {R"({"stack":[7]})", 422},
  };
  for (const auto& [body, status] : refused) {
    SCOPED_TRACE(body);
    auto r = read_symbolicate_request(body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, status);
    // The 400 text and the 422 text differ, so a client can tell bad JSON from a bad shape by the
    // body as well as by the status.
    const std::string prefix = status == 400 ? "Failed to parse the request body as JSON"
                                             : "Failed to deserialize the JSON body into the target type: ";
    EXPECT_TRUE(r.error().body->starts_with(prefix)) << *r.error().body;
  }
}

TEST(Symbolicate, FindsTheQueryOfBundleUrls) {
  using solvane_server::handlers::bundle_url_query;
  // A match needs an http or https URL, in either case, whose path is exactly one of the bundle
  // paths. The query comes back without its fragment and still encoded, so "%20" stays. A bundle
  // URL without a query gives an empty string, which is not the same as nullopt, the answer for
  // other URLs. The last row has the bundle path inside the query, where it does not count.
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"http://127.0.0.1:8081/index.bundle?platform=ios&dev=true", "platform=ios&dev=true"},
      {"https://10.0.2.2:8081/.expo/.virtual-krova-entry.bundle?platform=android#x", "platform=android"},
      {"http://localhost/index.bundle", ""},
      {"HTTP://h/index.bundle?a=%20", "a=%20"},
      {"http://h/index.map?platform=ios", std::nullopt},
      {"http://h/other/index.bundle?platform=ios", std::nullopt},
      {"file:///index.bundle?platform=ios", std::nullopt},
      {"../../etc/passwd", std::nullopt},
      {"/index.bundle?platform=ios", std::nullopt},
      {"http://h?x=/index.bundle", std::nullopt},
  };
  for (const auto& [file, query] : rows) EXPECT_EQ(bundle_url_query(file), query) << file;
}

// Each reported frame takes one line: method, file and line number. The column is not shown.
TEST(Symbolicate, ReportsTheFirstFourFramesOutsideTheRenderer) {
  using solvane_server::handlers::symbolication_report;
  const std::string head = "[solvane] \u26A0 JS error/log \u2014 symbolicated frames:\n";
  std::vector<StackFrame> stack;
  // Three frames from the renderer package come first. None of them appears in the expected
  // report, and they do not use up any of its four places.
  for (int i = 1; i <= 3; ++i) stack.push_back({"/p/node_modules/zoruz/x.js", i, 0, "z"});
  // A frame with no method, file or line is still reported, with "?" for the texts and 0 for the
  // line.
  stack.push_back({std::nullopt, std::nullopt, 1, std::nullopt});
  for (int i = 5; i <= 6; ++i) stack.push_back({"/p/src/a.js", i, 0, "f" + std::to_string(i)});
  EXPECT_EQ(symbolication_report(stack), head +
                                             "[solvane]     ? @ ?:0\n[solvane]     f5 @ /p/src/a.js:5\n"
                                             "[solvane]     f6 @ /p/src/a.js:6\n");
  // Here every frame is in a Renderer directory. The report must not be empty then, and it stops
  // after four of the six.
  std::vector<StackFrame> renderer(6, StackFrame{"/x/Renderer/r.js", 9, 0, "r"});
  std::string four;
  for (int i = 0; i < 4; ++i) four += "[solvane]     r @ /x/Renderer/r.js:9\n";
  EXPECT_EQ(symbolication_report(renderer), head + four);
}

// The type must be application/json or an application type ending in "+json". Letter case,
// surrounding spaces and parameters such as charset make no difference. "application/jsonx" shows
// that a matching start is not enough.
TEST(Symbolicate, JsonContentTypes) {
  for (const char* yes :
       {"application/json", "Application/JSON; charset=utf-8", "application/vnd.api+json", " application/json "})
    EXPECT_TRUE(solvane_server::handlers::is_json_content_type(yes)) << yes;
  for (const char* no : {"text/plain", "application/jsonx", "json", "", "text/json", "application/"})
    EXPECT_FALSE(solvane_server::handlers::is_json_content_type(no)) << no;
}

TEST(Assets, AllowedDirectoriesAndTypes) {
  using solvane_server::assets::is_allowed_asset;
  // Allowed are the project directory and the node_modules directories beside or above it.
  // Directory names must match whole, so neither /work/app2 nor /work/node_modules2 passes for
  // having the same beginning.
  EXPECT_TRUE(is_allowed_asset("/work/app/a.png", "/work/app"));
  EXPECT_FALSE(is_allowed_asset("/work/app2/a.png", "/work/app"));
  EXPECT_TRUE(is_allowed_asset("/work/node_modules/p/a.png", "/work/app"));
  EXPECT_TRUE(is_allowed_asset("/node_modules/p/a.png", "/work/app"));
  EXPECT_FALSE(is_allowed_asset("/work/node_modules2/a.png", "/work/app"));
  EXPECT_FALSE(is_allowed_asset("/etc/passwd", "/work/app"));

  using solvane_server::assets::is_hidden_below_root;
  // A name starting with a dot hides everything under it, at any depth below the root. Names below
  // node_modules are exempt, as pnpm keeps packages in .pnpm, and so are dots in the path of the
  // root itself.
  EXPECT_TRUE(is_hidden_below_root("/r/.env", "/r"));
  EXPECT_TRUE(is_hidden_below_root("/r/.git/config", "/r"));
  EXPECT_TRUE(is_hidden_below_root("/r/a/.expo/x.json", "/r"));
  EXPECT_FALSE(is_hidden_below_root("/r/node_modules/.pnpm/p/a.png", "/r"));
  EXPECT_FALSE(is_hidden_below_root("/r/node_modules/p/.png", "/r"));
  EXPECT_FALSE(is_hidden_below_root("/.hidden/r/a.png", "/.hidden/r"));
  EXPECT_FALSE(is_hidden_below_root("/node_modules/.bin/x", "/r"));

  using solvane_server::assets::content_type_for;
  // The type depends on the text after the last dot of the file name, in either case: "a.tar.png"
  // is a PNG. A name that is only a dot and letters, such as ".png", has no extension. All that is
  // unknown gets the general binary type.
  const std::pair<const char*, const char*> types[] = {
      {"a.png", "image/png"},
      {"A.PNG", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"a.svg", "image/svg+xml"},
      {"a.woff", "font/woff"},
      {"a.woff2", "font/woff2"},
      {"a.ttf", "font/ttf"},
      {"a.otf", "font/otf"},
      {"a.mp4", "video/mp4"},
      {"a.json", "application/json"},
      {".png", "application/octet-stream"},
      {"a.bin", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"d.png/..", "application/octet-stream"},
      {"a.\xff", "application/octet-stream"},
      {"a.tar.png", "image/png"},
  };
  for (const auto& [file, type] : types) EXPECT_EQ(content_type_for(file), type) << file;

  using solvane_server::assets::percent_decode;
  EXPECT_EQ(percent_decode("a%2Fb%2e%2E"), "a/b..");
  // A zero byte is decoded like any other. The expected value is built by length, because a plain
  // literal would end at that byte and compare as empty.
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
  // A plus sign stays as it is, since it means a space only in form data and not in a path.
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  // Cut-off or non-hex escapes fail as a whole instead of being copied through. "%ff" is
  // well-formed hex, but the byte is not valid UTF-8, and it is refused too.
  for (const char* bad : {"%", "%2", "%ZZ", "%ff"}) EXPECT_EQ(percent_decode(bad), std::nullopt) << bad;
}

TEST(Router, PeerCheckAndLogLine) {
  // Uses insert so that a header can occur twice, which one of the Accept checks below needs.
  auto fields = [](std::vector<std::pair<const char*, const char*>> list) {
    solvane_server::http::Fields f;
    for (auto [name, value] : list) f.insert(name, value);
    return f;
  };
  using solvane_server::peer_allowed;
  const std::pair<std::vector<std::pair<const char*, const char*>>, bool> rows[] = {
      {{}, true},
      {{{"Host", "127.0.0.1:8081"}}, true},
      {{{"Host", "LOCALHOST:8081"}}, true},
      {{{"Host", "10.0.2.2:8081"}}, true},
      {{{"Host", "[::1]:8081"}}, true},
      {{{"Host", "[fe80::1]"}}, true},
      {{{"Host", "evil.example:8081"}}, false},
      {{{"Host", "127.0.0.1.evil.example"}}, false},
      {{{"Host", ""}}, false},
      // An Origin must name the host the client reached; the port does not matter.
      {{{"Origin", "http://localhost:19006"}}, false},
      {{{"Host", "localhost:8081"}, {"Origin", "http://localhost:19006"}}, true},
      {{{"Host", "LocalHost:8081"}, {"Origin", "http://localhost"}}, true},
      {{{"Host", "127.0.0.1:8081"}, {"Origin", "http://localhost:19006"}}, false},
      {{{"Host", "localhost:8081"}, {"Origin", "http://127.0.0.1:19006"}}, false},
      {{{"Host", "127.0.0.1:8081"}, {"Origin", "http://127.0.0.2:8081"}}, false},
      {{{"Host", "127.0.0.1:8081"}, {"Origin", "http://127.0.0.1:3000"}}, true},
      {{{"Origin", "http://127.1.2.3"}}, false},
      {{{"Host", "[::1]:8081"}, {"Origin", "http://[::1]:3000"}}, true},
      {{{"Host", "127.0.0.1:8081"}, {"Origin", "http://[::1]:3000"}}, false},
      {{{"Host", "127.0.0.1:8081"}, {"Origin", "http://127.0.0.1@evil.example"}}, false},
      {{{"Host", "127.0.0.1:8081"}, {"Origin", "null"}}, false},
      {{{"Origin", "https://evil.example"}}, false},
      {{{"Origin", "null"}}, false},
      {{{"Host", "192.168.0.9:8081"}, {"Origin", "http://192.168.0.9:8081"}}, true},
      {{{"Host", "192.168.0.9:8081"}, {"Origin", "http://192.168.0.8:8081"}}, false},
      {{{"Host", "localhost:8081"}, {"Origin", "http://evil.example"}}, false},
  };
  for (const auto& [list, allowed] : rows) {
    // Joins the row's headers into one text, so a failure shows which request it was.
    std::string text;
    for (auto [n, v] : list) text += std::string(n) + "=" + v + " ";
    EXPECT_EQ(peer_allowed(fields(list)), allowed) << text;
  }

  // What a browser says of the page that asks for a bundle, a map or an asset.
  const std::pair<std::vector<std::pair<const char*, const char*>>, bool> sites[] = {
      {{}, true},
      {{{"Sec-Fetch-Site", "none"}}, true},
      {{{"Sec-Fetch-Site", "same-origin"}}, true},
      {{{"Sec-Fetch-Site", "cross-site"}}, false},
      {{{"Sec-Fetch-Site", "Cross-Site"}, {"Referer", "http://127.0.0.1:8000/"}}, false},
      // Same site: the page must name the host the client reached.
      {{{"Sec-Fetch-Site", "same-site"}}, false},
      {{{"Host", "127.0.0.1:8081"}, {"Sec-Fetch-Site", "same-site"}}, false},
      {{{"Host", "127.0.0.1:8081"}, {"Sec-Fetch-Site", "same-site"}, {"Referer", "http://127.0.0.1:8000/page?x=1"}},
       true},
      {{{"Host", "localhost:8081"}, {"Sec-Fetch-Site", "same-site"}, {"Referer", "http://127.0.0.1:8000/"}}, false},
      {{{"Host", "127.0.0.1:8081"}, {"Sec-Fetch-Site", "same-site"}, {"Referer", "http://127.0.0.2:8000/"}}, false},
      {{{"Host", "[::1]:8081"}, {"Sec-Fetch-Site", "same-site"}, {"Origin", "http://[::1]:3000"}}, true},
      {{{"Sec-Fetch-Site", "same-site"}, {"Referer", "http://192.168.0.8:8000/"}}, false},
      {{{"Sec-Fetch-Site", "same-site"}, {"Origin", "http://127.0.0.1:8000"}, {"Referer", "https://evil.example/"}},
       false},
      {{{"Sec-Fetch-Site", "same-site"}, {"Referer", "no-url"}}, false},
  };
  for (const auto& [list, allowed] : sites) {
    std::string text;
    for (auto [n, v] : list) text += std::string(n) + "=" + v + " ";
    EXPECT_EQ(solvane_server::fetch_site_allowed(fields(list)), allowed) << text;
  }

  // Request texts on the terminal: control characters and stray bytes escaped, long ones cut.
  const std::pair<std::string_view, std::string_view> printed[] = {
      {"/status?x=1", "/status?x=1"},
      {"a\x1b[31mb\r\nc\x7f", "a\\x1b[31mb\\x0d\\x0ac\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xc2\x9b"
       "1m",
       "\\xc2\\x9b1m"},                                         // a C1 control
      {"\xff\xc3(\xe0\x80\xaf", "\\xff\\xc3(\\xe0\\x80\\xaf"},  // not UTF-8, overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                      // a surrogate
  };
  // Valid printable UTF-8 passes unchanged and other bytes are escaped one by one. In "\xc3(" the
  // first byte lacks its continuation, so it alone is escaped and the bracket stays. The C1
  // control is valid UTF-8 but still escaped, as some terminals act on it like an escape sequence.
  for (const auto& [raw, want] : printed) EXPECT_EQ(solvane_server::http::terminal_text(raw), want) << raw;
  // With a limit of 4, four characters are kept and the note gives the full length of the input,
  // 1000, not the number left out.
  EXPECT_EQ(solvane_server::http::terminal_text(std::string(1000, 'q'), 4), "qqqq...[cut, 1000 bytes]");
  // Two characters of two bytes each pass a limit of 3 uncut, so the limit is not a plain count of
  // bytes.
  EXPECT_EQ(solvane_server::http::terminal_text("\xc3\xa9\xc3\xa9", 3), "\xc3\xa9\xc3\xa9");

  // A dash stands for a missing Accept header, while an empty one stays empty, so the log can tell
  // them apart.
  EXPECT_EQ(solvane_server::log_accept(fields({})), "-");
  EXPECT_EQ(solvane_server::log_accept(fields({{"Accept", ""}})), "");
  // The first of several Accept headers is used, and a tab inside the value is kept.
  EXPECT_EQ(solvane_server::log_accept(fields({{"Accept", "a\tb"}, {"Accept", "second"}})), "a\tb");
  // A value with bytes outside ASCII is logged like a missing one.
  EXPECT_EQ(solvane_server::log_accept(fields({{"Accept", "caf\xc3\xa9"}})), "-");
  // The line ends with the status code, its standard reason phrase and a line break. In the second
  // case the empty Accept value leaves "accept=" with nothing after it.
  EXPECT_EQ(solvane_server::log_line("GET", "/x?a=1", "-", 500),
            "[solvane] GET /x?a=1 accept=- -> 500 Internal Server Error\n");
  EXPECT_EQ(solvane_server::log_line("POST", "/s", "", 431),
            "[solvane] POST /s accept= -> 431 Request Header Fields Too Large\n");
}

}  // namespace
