#pragma once
// The pass pipeline: one parsed module to its module-factory body and source map.
#include <expected>
#include <string>
#include <string_view>

#include "ecma/ast/ast.h"
#include "ecma/ast/comments.h"
#include "ecma/ast/source.h"
#include "solvane/graph/transform/transform_error.h"
#include "solvane/graph/transform/transform_output.h"
#include "support/ordered_map.h"

namespace solvane_graph::transform {

// The words the cheap text tests of the transform look for (comments and strings count), found
// in one scan of the source. None of them can be written with escapes in code that uses them.
struct SourceWords {
  bool async = false;  // "async": async generators are possible
  bool await = false;  // "await": top-level await is possible
  bool meta = false;   // "meta": `import.meta` is possible
  std::size_t first_async = std::string_view::npos;
};
SourceWords scan_source_words(std::string_view source);

// What the transform entry hands to the pipeline. The pipeline owns the parsed program (with its
// arena) and borrows the rest.
struct PipelineContext {
  ecma::Ast ast;
  std::string_view source;  // as read, before any transformation
  bool jsx = false;
  bool typescript = false;
  bool flow = false;
  const support::OrderedMap<std::string, std::string>* env = nullptr;  // null: no entries
  bool source_map = false;
  bool minify = false;
  bool zoruz_refresh = false;
  const ecma::SourceRegistry* sources = nullptr;  // holds the module's one file
  const ecma::SourceFile* file = nullptr;         // that file (its name is the module's filename)
  ecma::Comments* comments = nullptr;
  SourceWords words;  // of `source`
  // Print the dependencies rewritten (see transform()); the origin is the file's directory.
  bool rewrite_dependencies = false;
};

// Runs on a thread where a fresh hygiene table and helper registry are installed. Fails only
// when a pass left a node that cannot be printed, rather than printing broken code.
std::expected<TransformOutput, TransformError> run_pass_pipeline(PipelineContext context);

// Whether the source text holds an async generator by the cheap text test (comments and
// strings count), given the source's words.
bool source_mentions_async_generator(std::string_view source, const SourceWords& words);

}  // namespace solvane_graph::transform
