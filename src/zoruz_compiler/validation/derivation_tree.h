#pragma once
// What a value derives from (props, state or both) and the data-flow tree of named sources that
// the derived-computation check prints with its findings.
#include <cstdint>
#include <string>
#include <vector>

#include <tsl/ordered_set.h>

namespace zoruz_compiler_validation::derivation_tree {

enum class SourceKind : std::uint8_t { NotDerived = 0, Props = 1, State = 2, PropsAndState = 3 };

// NotDerived is neutral, equal kinds stay, any other pair is PropsAndState.
SourceKind join_source_kinds(SourceKind a, SourceKind b);

struct SourceTreeNode {
  std::string name;
  std::vector<SourceTreeNode> children;
  bool is_source = false;
  SourceKind kind = SourceKind::NotDerived;
};

// The node's lines: "├── " or (last) "└── " after `indent`, the name, for a source its label
// ("Prop", "State", "Prop and State") in parentheses, then the children one line each below it,
// indented by four more columns ("│   " when the node is not last). The names of sources go into
// `prop_names` and `state_names` by their kind.
std::string render_source_tree(const SourceTreeNode& node, const std::string& indent, bool is_last,
                               tsl::ordered_set<std::string>& prop_names, tsl::ordered_set<std::string>& state_names);

}  // namespace zoruz_compiler_validation::derivation_tree
