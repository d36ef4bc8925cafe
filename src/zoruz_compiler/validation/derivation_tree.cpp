/*
 * Joins the origins of two values and prints a tree of named sources as text, recursively: every
 * call extends the prefix it was given and hands it to its children. The two name sets are shared
 * by the whole recursion and are only added to, so a call on the root collects the sources of the
 * complete tree.
 */
#include "zoruz_compiler/validation/derivation_tree.h"

namespace zoruz_compiler_validation::derivation_tree {

SourceKind join_source_kinds(SourceKind a, SourceKind b) {
  if (a == SourceKind::NotDerived) return b;
  if (b == SourceKind::NotDerived || a == b) return a;
  return SourceKind::PropsAndState;
}

std::string render_source_tree(const SourceTreeNode& node, const std::string& indent, bool is_last,
                               tsl::ordered_set<std::string>& prop_names, tsl::ordered_set<std::string>& state_names) {
  std::string out = indent + (is_last ? "└── " : "├── ") + node.name;
  if (node.is_source) {
    const char* label = "Prop and State";
    if (node.kind == SourceKind::Props) {
      label = "Prop";
      prop_names.insert(node.name);
    } else if (node.kind == SourceKind::State) {
      label = "State";
      state_names.insert(node.name);
    } else {
      prop_names.insert(node.name);
      state_names.insert(node.name);
    }
    out += std::string(" (") + label + ")";
  }
  if (!node.children.empty()) {
    const std::string child_indent = indent + (is_last ? "    " : "│   ");
    out += "\n";
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      // Line breaks go before a child and between siblings, not after the last one, so the
      // returned text has no trailing newline.
      if (i > 0) out += "\n";
      out += render_source_tree(node.children[i], child_indent, i + 1 == node.children.size(), prop_names, state_names);
    }
  }
  return out;
}

}  // namespace zoruz_compiler_validation::derivation_tree
