#include <string>

#include <fmt/format.h>

#include "shapes.h"

namespace growth {

namespace {

// `a.x0 OP a.x1 OP …` with n terms, in one expression.
std::string logical_chain(int n, const char* op) {
  std::string out = "export function Chain(props) {\n  const a = props.a;\n  const v = a.x0";
  for (int i = 1; i < n; ++i) out += fmt::format(" {} a.x{}", op, i);
  return out + ";\n  return <div>{v}</div>;\n}\n";
}
std::string nullish_chain(int n) { return logical_chain(n, "??"); }
std::string or_chain(int n) { return logical_chain(n, "||"); }
std::string and_chain(int n) { return logical_chain(n, "&&"); }

// n pairs `a.push({…}); f(a);`, each mutating the array the last call saw.
std::string push_pairs(int n) {
  std::string out = "export function Pushes(props) {\n  const a = [];\n";
  for (int i = 0; i < n; ++i) out += fmt::format("  a.push({{ k: props.v{0}, i: {0} }});\n  f(a);\n", i);
  return out + "  return <div>{a.length}</div>;\n}\n";
}

// One closure capturing n variables.
std::string closure_over_variables(int n) {
  std::string out = "export function Closure(props) {\n";
  for (int i = 0; i < n; ++i) out += fmt::format("  const v{0} = props.a{0};\n", i);
  out += "  const g = () => [";
  for (int i = 0; i < n; ++i) out += fmt::format("{}v{}", i == 0 ? "" : ", ", i);
  return out + "];\n  return <i onClick={g} />;\n}\n";
}

// n statements `const aI = [props.oI.v]`, each its own scope with a dependency of its own.
std::string array_statements(int n) {
  std::string out = "export function Arrays(props) {\n";
  for (int i = 0; i < n; ++i) out += fmt::format("  const a{0} = [props.o{0}.v];\n", i);
  out += "  return <List items={[";
  for (int i = 0; i < n; ++i) out += fmt::format("{}a{}", i == 0 ? "" : ", ", i);
  return out + "]} />;\n}\n";
}

// One instruction with n operands, each an object of its own.
std::string operands(int n, const char* open, const char* close, bool keyed) {
  std::string out = fmt::format("export function Operands(props) {{\n  const x = {}", open);
  for (int i = 0; i < n; ++i)
    out += keyed ? fmt::format("{}k{}: {{ v: props.a{} }}", i == 0 ? "" : ", ", i, i)
                 : fmt::format("{}{{ v: props.a{} }}", i == 0 ? "" : ", ", i);
  return out + fmt::format("{};\n  return <div value={{x}} />;\n}}\n", close);
}
std::string array_operands(int n) { return operands(n, "[", "]", false); }
std::string object_operands(int n) { return operands(n, "{", "}", true); }
std::string call_operands(int n) { return operands(n, "f(", ")", false); }
std::string new_operands(int n) { return operands(n, "new C(", ")", false); }

// A run of n scopes on one dependency, which merge into one.
std::string merging_scopes(int n) {
  std::string out = "export function Merging(props) {\n";
  for (int i = 0; i < n; ++i) out += fmt::format("  const x{0} = [props.a, {0}];\n", i);
  out += "  return <List items={x0} last={x" + std::to_string(n - 1) + "} />;\n}\n";
  return out;
}

// n memoised children whose temporaries stay live in the function's block, then n sibling
// blocks, each naming a temporary of its own (each passed to a hook at once, so that it escapes
// without being read far from its block).
std::string sibling_blocks(int n) {
  std::string out = "export function Blocks(props) {\n  const a = <div>";
  for (int i = 0; i < n; ++i) out += fmt::format("{{<b>{{props.b{}}}</b>}}", i);
  out += "</div>;\n";
  for (int i = 0; i < n; ++i)
    out += fmt::format(
        "  let x{0} = null;\n  if (props.c{0}) {{\n    x{0} = <i>{{props.d{0}}}</i>;\n  }}\n  useX(x{0});\n", i);
  return out + "  return <p>{a}</p>;\n}\n";
}

// n ordinary statements: arithmetic on earlier constants, calls, member reads.
std::string plain_statements(int n) {
  std::string out = "export function Plain(props) {\n  const v0 = props.a;\n";
  for (int i = 1; i < n; ++i) {
    switch (i % 4) {
      case 0:
        out += fmt::format("  const v{0} = v{1} + {0};\n", i, i - 1);
        break;
      case 1:
        out += fmt::format("  const v{0} = Math.max(v{1}, props.b);\n", i, i - 1);
        break;
      case 2:
        out += fmt::format("  const v{0} = props.items.length * v{1};\n", i, i - 1);
        break;
      default:
        out += fmt::format("  const v{0} = `${{v{1}}}px`;\n  log(v{0});\n", i, i - 1);
        break;
    }
  }
  return out + fmt::format("  return <div>{{v{}}}</div>;\n}}\n", n - 1);
}

// A switch of n cases.
std::string switch_cases(int n) {
  std::string out = "export function Switch(props) {\n  let x;\n  switch (props.k) {\n";
  for (int i = 0; i < n; ++i) out += fmt::format("    case {0}:\n      x = props.a + {0};\n      break;\n", i);
  return out + "    default:\n      x = null;\n  }\n  return <div>{x}</div>;\n}\n";
}

// A hook of n parameters, each read once (its call of another hook makes it one to compile).
std::string parameters(int n) {
  std::string out = "export function useParams(p0";
  for (int i = 1; i < n; ++i) out += fmt::format(", p{}", i);
  out += ") {\n  useX();\n";
  for (int i = 0; i < n; ++i) out += fmt::format("  log(p{});\n", i);
  return out + "  return p0;\n}\n";
}

// A component destructuring n fields of its props, each read once.
std::string destructured_fields(int n) {
  std::string out = "export function Fields({ f0";
  for (int i = 1; i < n; ++i) out += fmt::format(", f{}", i);
  out += " }) {\n";
  for (int i = 0; i < n; ++i) out += fmt::format("  log(f{});\n", i);
  return out + "  return <div>{f0}</div>;\n}\n";
}

}  // namespace

void add_shapes_a(std::vector<Shape>& out) {
  out.push_back({"?? chain in one expression", "InferTypes", 500, nullish_chain});
  out.push_back({"|| chain in one expression", "InferTypes", 500, or_chain});
  out.push_back({"&& chain in one expression", "InferTypes", 500, and_chain});
  out.push_back({"pairs a.push({...}); f(a);", "InferMutationAliasingRanges", 1000, push_pairs});
  out.push_back({"closure over n variables", "AnalyseFunctions", 1000, closure_over_variables});
  out.push_back({"statements const aI = [props.oI.v]", "PropagateScopeDependenciesHIR", 1250, array_statements});
  out.push_back({"array of n objects", "PruneNonEscapingScopes", 2000, array_operands});
  out.push_back({"object of n objects", "PruneNonEscapingScopes", 2000, object_operands});
  out.push_back({"call with n object arguments", "InferMutationAliasingRanges", 200, call_operands});
  out.push_back({"new with n object arguments", "InferMutationAliasingRanges", 200, new_operands});
  out.push_back({"run of scopes that merge", "MergeReactiveScopesThatInvalidateTogether", 1000, merging_scopes});
  out.push_back({"sibling blocks beside temporaries", "RenameVariables", 1000, sibling_blocks});
  out.push_back({"plain statements", "(whole pipeline)", 5000, plain_statements});
  out.push_back({"switch of n cases", "(whole pipeline)", 2000, switch_cases});
  out.push_back({"n parameters", "(whole pipeline)", 2000, parameters});
  out.push_back({"n destructured fields", "(whole pipeline)", 2000, destructured_fields});
}

}  // namespace growth
