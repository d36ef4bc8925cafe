#include <string>

#include "shapes.h"

namespace growth {

namespace {

std::string num(int i) { return std::to_string(i); }

// `x` known at each `if`, but only once the previous `if` is folded and its join cleaned up.
std::string constant_ifs(int n) {
  std::string out = "export function C(props) {\n  let x = 0;\n";
  for (int i = 0; i < n; ++i)
    out += "  if (x === " + num(i) + ") { x = " + num(i + 1) + "; } else { x = props.a" + num(i) + "; }\n";
  return out + "  return <div>{x}</div>;\n}\n";
}

// Statements whose second read reaches halfway back to the start, across the joins of the
// conditionals between.
std::string far_reads(int n) {
  std::string out =
      "import { useState } from 'zoruz';\n\nexport function Big(props) {\n  const [count, setCount] = useState(0);\n"
      "  const v0 = props.a + count;\n";
  for (int i = 1; i < n; ++i) {
    const std::string v = "v" + num(i), a = "v" + num(i - 1), b = "v" + num(i / 2);
    switch (i % 8) {
      case 0:
        out += "  const " + v + " = " + a + " + " + b + " * " + num(i) + ";\n";
        break;
      case 1:
        out += "  const " + v + " = Math.max(" + a + ", " + b + ") - 1;\n";
        break;
      case 2:
        out += "  const " + v + " = props.items.length + " + a + ";\n";
        break;
      case 3:
        out += "  const " + v + " = format(" + a + ", props.label);\n";
        break;
      case 4:
        out += "  const " + v + " = (" + a + " - " + b + ") / 2;\n";
        break;
      case 5:
        out += "  const " + v + " = props.style.width * " + a + ";\n";
        break;
      case 6:
        if (i % 64 == 6)
          out += "  let " + v + " = " + a + ";\n  if (" + v + " > " + num(i) + ") {\n    " + v + " = " + b +
                 " + 1;\n  }\n";
        else
          out += "  const " + v + " = " + a + " > " + b + " ? " + a + " : " + b + ";\n";
        break;
      default:
        out += "  const " + v + " = `${" + a + "}px`;\n  log(" + v + ");\n";
        break;
    }
  }
  return out + "  return <div title={props.title} onClick={() => setCount(count + 1)}>{v" + num(n - 1) +
         "}</div>;\n}\n";
}

std::string iifes(int n) {
  std::string out = "export function C(props) {\n";
  for (int i = 0; i < n; ++i) out += "  const r" + num(i) + " = (() => props.a" + num(i) + " + 1)();\n";
  out += "  return <div>{[";
  for (int i = 0; i < n; i += 1 + n / 8) out += "r" + num(i) + ", ";
  return out + "]}</div>;\n}\n";
}

std::string nested_arrows(int n) {
  std::string out = "export function App(props) { const f = ";
  for (int i = 0; i < n; ++i) out += "() => ";
  return out + "<div><span value={props.a} /></div>; return <i onClick={f} />; }\n";
}

// Each copy's source is written by the next copy, so liveness reaches one copy further back per
// trip around the loop.
std::string loop_copies(int n, const char* loop) {
  std::string out = "export function C(props) {\n";
  for (int i = 0; i < n; ++i) out += "  let a" + num(i) + " = props.a" + num(i) + ";\n";
  out += std::string("  ") + loop + " {\n";
  for (int i = 0; i + 1 < n; ++i) out += "    a" + num(i) + " = a" + num(i + 1) + ";\n";
  return out + "  }\n  return <div>{a0}</div>;\n}\n";
}
std::string copies_in_for(int n) { return loop_copies(n, "for (let i = 0; i < props.n; i++)"); }
// Copies of arrays: each trip around the loop hands one more array to the copy before, so the
// aliasing fixpoint's states grow one link per trip.
std::string array_copies_in_while(int n) {
  std::string out = "export function C(props) {\n";
  for (int i = 0; i < n; ++i) out += "  let a" + num(i) + " = [props.a" + num(i) + "];\n";
  out += "  while (props.c) {\n";
  for (int i = 0; i + 1 < n; ++i) out += "    a" + num(i) + " = a" + num(i + 1) + ";\n";
  return out + "  }\n  a0.push(1);\n  return <div>{a0}</div>;\n}\n";
}
std::string copies_in_while(int n) { return loop_copies(n, "while (props.c)"); }

std::string padded(int i) {
  std::string text = num(i);
  return std::string(text.size() < 6 ? 6 - text.size() : 0, '0') + text;
}

std::string reverse_property_reads(int n) {
  std::string out = "import { useMemo } from 'zoruz';\nexport function C(props) {\n  const v = useMemo(() => [";
  for (int i = n - 1; i >= 0; --i) out += "props.p" + padded(i) + ", ";
  return out + "], [props]);\n  return <div>{v}</div>;\n}\n";
}

std::string written_dependencies(int n) {
  std::string reads;
  for (int i = 0; i < n; ++i) reads += "props.p" + num(i) + ", ";
  return "import { useMemo } from 'zoruz';\nexport function C(props) {\n  const v = useMemo(() => [" + reads + "], [" +
         reads + "]);\n  return <div>{v}</div>;\n}\n";
}

// Each level reads the one before twice, so the sources of the last one form a tree of 2^n paths.
std::string shared_sources(int n) {
  std::string out =
      "import { useState, useEffect } from 'zoruz';\nexport function C({ x, y }) {\n"
      "  const [s, setS] = useState(null);\n  const d0 = x + y;\n";
  for (int i = 1; i <= n; ++i) out += "  const d" + num(i) + " = d" + num(i - 1) + " + d" + num(i - 1) + ";\n";
  return out + "  useEffect(() => { setS(d" + num(n) + "); }, [d" + num(n) + "]);\n  return <div>{s}</div>;\n}\n";
}

// Two named values per level, each reading both of the level before: 2^n paths reach the props,
// through 2n values. The check that draws the tree runs with the experimental derived-computation
// option in lint output.
std::string crossed_sources(int n) {
  std::string out =
      "import { useState, useEffect } from 'zoruz';\nexport function C({ x, y }) {\n"
      "  const [s, setS] = useState(null);\n  const d0 = x + y;\n  const e0 = x - y;\n";
  for (int i = 1; i <= n; ++i) {
    out += "  const d" + num(i) + " = d" + num(i - 1) + " + e" + num(i - 1) + ";\n";
    out += "  const e" + num(i) + " = d" + num(i - 1) + " * e" + num(i - 1) + ";\n";
  }
  return out + "  useEffect(() => { setS(d" + num(n) + "); }, [d" + num(n) + "]);\n  return <div>{s}</div>;\n}\n";
}

}  // namespace

void add_shapes_b(std::vector<Shape>& out) {
  out.push_back({"chained constant ifs", "ConstantPropagation", 500, constant_ifs});
  out.push_back({"reads far from their definitions", "EnterSSA, EliminateRedundantPhi", 2000, far_reads});
  out.push_back(
      {"immediately invoked arrows in one block", "InlineImmediatelyInvokedFunctionExpressions", 2000, iifes});
  out.push_back({"arrows nested in each other", "code generation, ValidateNoRefAccessInRender", 500, nested_arrows});
  out.push_back({"a chain of copies in a for loop", "DeadCodeElimination", 500, copies_in_for});
  out.push_back({"property reads in reverse name order in one memo", "ValidateExhaustiveDependencies", 4000,
                 reverse_property_reads});
  out.push_back(
      {"scope dependencies against written ones", "ValidatePreservedManualMemoization", 4000, written_dependencies});
  out.push_back(
      {"named intermediates sharing their sources", "ValidateNoDerivedComputationsInEffects", 12, shared_sources});
  out.push_back({"named intermediates reading both of the level before", "ValidateNoDerivedComputationsInEffects", 12,
                 crossed_sources});
  out.push_back({"a flat loop of copies", "InferMutationAliasingEffects", 25, copies_in_while});
  out.push_back({"a flat loop of copies of arrays", "InferMutationAliasingEffects", 25, array_copies_in_while});
}

}  // namespace growth
