#pragma once
// The sources (parameters and bodies) of discovered functions, freed once each is lowered: the
// passes read only the HIR, and a compiled function applied in place replaces its source whole.
// The sources that stay in the written program (functions that failed, were skipped or are only
// checked) come back from one new conversion of the module, whose node of the same kind, start
// and end is the original.
//
// Nothing reads a freed source before it comes back: discovery does not enter a function it
// queues, so no other discovered function lies in one, and the program is only walked again
// when it is written.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "zoruz_compiler/entrypoint/program.h"
#include "zoruz_compiler/plugin/options.h"

namespace zoruz_compiler::entrypoint::program {

class ReleasedSources {
 public:
  explicit ReleasedSources(zoruz_compiler_bridge::ConvertAgain convert_again)
      : convert_again_(std::move(convert_again)) {}

  // Frees the function's parameters and body; its node keeps the rest (name, location, comments,
  // flags, types) and an empty body. `function` is a node of the program being compiled, which
  // the compilation owns. A function without a start and end stays (it could not be found again).
  void release(const DiscoveredFunction& function);
  // The function's compiled form replaces it in the program: its source need not come back.
  // Called right after the function's compilation, before any other function is released.
  void replaced(const DiscoveredFunction& function);
  // Puts back the source of every freed function that was not replaced, from one new conversion
  // of the module; converts nothing when there is none. The error says why the sources could not
  // come back (the conversion failed or lacks a function); the program is then not to be written.
  std::expected<void, std::string> restore();

 private:
  struct Entry {
    FunctionNode node;
    const DiscoveredFunction* function = nullptr;
    FunctionKind kind = FunctionKind::Declaration;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool restore = true;
  };
  zoruz_compiler_bridge::ConvertAgain convert_again_;
  std::vector<Entry> entries_;
};

}  // namespace zoruz_compiler::entrypoint::program
