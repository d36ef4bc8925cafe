#pragma once
// The code generator: prints a program (or one expression) as JavaScript text, plain (LF, four
// spaces per level) or minified, with comments from a comment store, and records the printed
// tokens for a source map. Printing into memory cannot fail and always yields valid UTF-8;
// a tree holding Invalid placeholders is reported on the result.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ecma/ast/ast.h"
#include "ecma/ast/comments.h"
#include "ecma/ast/source.h"
#include "ecma/print/tokens.h"
#include "sourcemap/mappings.h"

namespace ecma {

// Rewrites calls as they are printed. A call whose callee is an identifier, a non-computed
// member of one (`a.b(...)`) or `import`, and a `new` with arguments whose callee is an
// identifier, is offered by that identifier's name (or "import"); an accepted one is handed
// over as printed, and what `rewrite` gives replaces it in the output. Tokens printed inside the
// call keep the columns they had; tokens after it move with the replacement.
class CallRewriter {
 public:
  virtual ~CallRewriter() = default;
  virtual bool accepts(std::string_view root) const = 0;
  // `text`: the call as printed, from before its callee (comments printed there included)
  // through its last byte. Returns false to leave it; true with `keep` set to the bytes of
  // `text` that stay and `replacement` to the text that takes the place of the rest.
  virtual bool rewrite(std::string_view text, std::size_t& keep, std::string& replacement) = 0;
};

struct PrintOptions {
  bool minify = false;
  // The comments to print (in both modes); null prints none.
  const Comments* comments = nullptr;
  // When set, every printed token with a real source position is appended here, in output order.
  std::vector<TokenMapping>* mappings = nullptr;
  // When set, tokens at synthesized positions are recorded at the source positions these stand
  // for; without it (or without an entry) they get no mapping.
  const PositionOrigins* origins = nullptr;
  // A Flow module: types are printed in their Flow spelling (`?T`, `+T: C`, `(x: T)` casts,
  // `mixed`, `empty`, `import typeof`, `declare export`).
  bool flow = false;
  // When set, consulted at every call it may rewrite (see CallRewriter).
  CallRewriter* calls = nullptr;
};

// The printed text, and the Invalid placeholder nodes met on the way. Those print as
// `_invalid`, so the text is not the program the tree stands for: a caller must turn a result
// that is not ok() into an error of its own.
struct Printed {
  std::string code;
  std::uint32_t invalid_nodes = 0;
  Span first_invalid;  // the first one's span (the dummy span for a node built by a pass)
  bool ok() const { return invalid_nodes == 0; }
};

[[nodiscard]] Printed print_program(const Program& program, const PrintOptions& options = {});
[[nodiscard]] Printed print_expr(const Expr& expr, const PrintOptions& options = {});
[[nodiscard]] Printed print_stmt(const Stmt& stmt, const PrintOptions& options = {});

// Turns recorded tokens into source-map tokens of source 0 (source line and column 0-based, the
// column in UTF-16 code units). Tokens whose position is not in `file` are dropped.
std::vector<sourcemap::Token> to_source_map_tokens(std::span<const TokenMapping> tokens, const SourceFile& file);
// Appends the `mappings` text of those tokens to `out`: what sourcemap::append_mappings writes
// for to_source_map_tokens' result.
void append_source_map_mappings(std::string& out, std::span<const TokenMapping> tokens, const SourceFile& file);

}  // namespace ecma
