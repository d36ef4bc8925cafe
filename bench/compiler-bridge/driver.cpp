// Throughput of the compiler bridge's conversions on the given files, single-threaded: for each
// file, the forward conversion into the compiler AST (source nodes kept), the scope information
// and the conversion back, timed apart from the parse. Files ending in ".flow" are Flow, the
// rest TypeScript with JSX. Prints one JSON line: bytes, the median seconds of the runs for the
// conversions, and for parse plus conversions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ecma/parse/parse.h"
#include "zoruz_compiler/bridge/convert_ast.h"
#include "zoruz_compiler/bridge/convert_ast_reverse.h"
#include "zoruz_compiler/bridge/convert_scope.h"
#include "../common/read_input.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Times {
    double convert = 0;
    double total = 0;
};

Times run_once(const std::vector<std::string>& names, const std::vector<std::string>& texts, std::size_t& sink) {
    Times t;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto start = Clock::now();
        ecma::ParseOptions options;
        options.syntax = names[i].ends_with(".flow") ? ecma::Syntax::FlowJsx : ecma::Syntax::Tsx;
        options.goal = ecma::Goal::Module;
        ecma::Comments comments;
        auto ast = ecma::parse_program(texts[i], options, &comments);
        if (!ast) {
            std::fprintf(stderr, "parse error in %s: %s\n", names[i].c_str(), ast.error().display().c_str());
            std::exit(1);
        }
        const auto parsed = Clock::now();
        const auto& module = *ast->program.get<ecma::Module>();
        auto converted = zoruz_compiler_bridge::convert_ast::convert_module(module, texts[i], comments, true);
        const auto scopes = zoruz_compiler_bridge::convert_scope::build_scope_info(module);
        zoruz_compiler_bridge::convert_ast_reverse::ReverseInput input;
        input.source_nodes = &*converted.source_nodes;
        input.await_using_spans = &converted.await_using_spans;
        auto back = zoruz_compiler_bridge::convert_ast_reverse::convert_program(converted.file.program, input);
        if (!back) {
            std::fprintf(stderr, "%s does not convert back: %s\n", names[i].c_str(), back.error().c_str());
            std::exit(1);
        }
        sink += scopes.bindings.size() + back->ast.program.get<ecma::Module>()->body.size();
        const auto done = Clock::now();
        t.convert += std::chrono::duration<double>(done - parsed).count();
        t.total += std::chrono::duration<double>(done - start).count();
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    int i = 1;
    if (i + 1 < argc && std::string(argv[i]) == "--runs") {
        runs = std::max(1, std::atoi(argv[i + 1]));
        i += 2;
    }
    std::vector<std::string> names, texts;
    std::size_t bytes = 0;
    for (; i < argc; ++i) {
        names.emplace_back(argv[i]);
        texts.push_back(read_input(argv[i]));
        bytes += texts.back().size();
    }
    std::size_t sink = 0;
    std::vector<double> convert, total;
    for (int r = 0; r < runs; ++r) {
        const Times t = run_once(names, texts, sink);
        convert.push_back(t.convert);
        total.push_back(t.total);
    }
    std::sort(convert.begin(), convert.end());
    std::sort(total.begin(), total.end());
    std::printf("{\"tool\":\"bridge\",\"bytes\":%zu,\"convert\":%.6f,\"total\":%.6f,\"sink\":%zu}\n", bytes,
                convert[convert.size() / 2], total[total.size() / 2], sink);
    return 0;
}
