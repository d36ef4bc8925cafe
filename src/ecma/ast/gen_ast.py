#!/usr/bin/env python3
"""Generates the ecma AST (node structs, unions, visitors, deep copy, dumper) from schema.def.

usage: gen_ast.py SCHEMA OUTDIR
Writes OUTDIR/nodes.gen.h, OUTDIR/dump.gen.h and OUTDIR/ast.gen.cpp, each only when its text
changed, so that unchanged outputs do not trigger rebuilds.
"""
import os
import re
import sys

PRIMS = {
    "Span": "Span",
    "Atom": "Atom",
    "bool": "bool",
    "f64": "double",
    "u32": "std::uint32_t",
    "SyntaxContext": "SyntaxContext",
}


def snake(name):
    s = name.replace("JSX", "Jsx")
    s = re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", s)
    return s.lower()


class Schema:
    def __init__(self):
        self.enums = {}  # name -> [(member, text)]
        self.nodes = {}  # name -> [(field, type)]
        self.unions = {}  # name -> [alt]
        self.order = []  # declaration order: (kind, name)


def parse_schema(path):
    sch = Schema()
    with open(path) as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            kind, rest = line.split(None, 1)
            name, body = rest.split(":", 1)
            name = name.strip()
            body = body.strip()
            if kind == "enum":
                members = []
                for m in re.findall(r'(\w+)(?:="([^"]*)")?', body):
                    members.append((m[0], m[1] if m[1] or '="' in body else m[0].lower()))
                sch.enums[name] = members
            elif kind == "node":
                fields = []
                for tok in body.split():
                    fname, ftype = tok.split(":", 1)
                    fields.append((fname, ftype))
                sch.nodes[name] = fields
            elif kind == "union":
                sch.unions[name] = body.split()
            else:
                raise SystemExit(f"{path}:{lineno}: unknown declaration {kind}")
            sch.order.append((kind, name))
    return sch


def parse_type(t):
    """Returns a nested tuple: ('prim', name) | ('enum', n) | ('node', n) | ('union', n) |
    ('box', inner) | ('vec', inner) | ('opt', inner)."""
    m = re.fullmatch(r"(Box|Vec|Option)<(.*)>", t)
    if m:
        return ({"Box": "box", "Vec": "vec", "Option": "opt"}[m.group(1)], parse_type(m.group(2)))
    return ("name", t)


class Gen:
    def __init__(self, sch):
        self.s = sch
        for n, fields in sch.nodes.items():
            for fname, ftype in fields:
                self.resolve(parse_type(ftype), n)
        for u, alts in sch.unions.items():
            for a in alts:
                if a not in sch.nodes and a not in sch.unions:
                    raise SystemExit(f"union {u}: unknown alternative {a}")

    def resolve(self, t, ctx):
        if t[0] == "name":
            n = t[1]
            if n in PRIMS:
                return ("prim", n)
            if n in self.s.enums:
                return ("enum", n)
            if n in self.s.nodes:
                return ("node", n)
            if n in self.s.unions:
                return ("union", n)
            raise SystemExit(f"node {ctx}: unknown type {n}")
        return (t[0], self.resolve(t[1], ctx))

    def rt(self, ftype, ctx=""):
        return self.resolve(parse_type(ftype), ctx)

    def cpp(self, t):
        k = t[0]
        if k == "prim":
            return PRIMS[t[1]]
        if k in ("enum", "node", "union"):
            return t[1]
        if k == "box":
            return f"Box<{self.cpp(t[1])}>"
        if k == "vec":
            return f"Vec<{self.cpp(t[1])}>"
        if k == "opt":
            return f"std::optional<{self.cpp(t[1])}>"

    def inline_deps(self, t):
        """Types whose full definition t needs."""
        k = t[0]
        if k in ("node", "union"):
            return [t[1]]
        if k == "opt":
            return self.inline_deps(t[1])
        return []

    def alt_type(self, a):
        return a if a in self.s.unions else f"Box<{a}>"

    def topo(self):
        deps = {}
        for n, fields in self.s.nodes.items():
            d = []
            for _, ft in fields:
                d += self.inline_deps(self.rt(ft, n))
            deps[n] = d
        for u, alts in self.s.unions.items():
            deps[u] = [a for a in alts if a in self.s.unions]
        out, state = [], {}

        def visit(n):
            if state.get(n) == 2:
                return
            if state.get(n) == 1:
                raise SystemExit(f"inline containment cycle through {n}")
            state[n] = 1
            for d in deps[n]:
                visit(d)
            state[n] = 2
            out.append(n)

        for kind, n in self.s.order:
            if kind != "enum":
                visit(n)
        return out

    # ---- walking helpers
    def walk_code(self, t, expr, mut, indent):
        k = t[0]
        pre = "visit_mut_" if mut else "visit_"
        if k in ("prim", "enum"):
            return []
        if k in ("node", "union"):
            return [f"{indent}{pre}{snake(t[1])}({expr});"]
        if k == "box":
            return self.walk_code(t[1], f"*{expr}", mut, indent)
        if k == "vec":
            inner = self.walk_code(t[1], "e", mut, indent + "  ")
            if not inner:
                return []
            amp = "auto&" if mut else "const auto&"
            return [f"{indent}for ({amp} e : {expr}) {{"] + inner + [f"{indent}}}"]
        if k == "opt":
            inner = self.walk_code(t[1], f"*{expr}", mut, indent + "  ")
            if not inner:
                return []
            return [f"{indent}if ({expr}) {{"] + inner + [f"{indent}}}"]

    def clone_expr(self, t, expr):
        k = t[0]
        if k == "prim":
            if t[1] == "Atom":
                return f"Atom(a.copy({expr}.view()))"
            return expr
        if k == "enum":
            return expr
        if k in ("node", "union"):
            return f"clone(a, {expr})"
        if k == "box":
            return f"Box<{self.cpp(t[1])}>(a.make<{self.cpp(t[1])}>({self.clone_expr(t[1], '(*' + expr + ')')}))"
        if k == "vec":
            return f"clone_vec(a, {expr}, [&](const auto& e) {{ return {self.clone_expr(t[1], 'e')}; }})"
        if k == "opt":
            return f"({expr} ? std::optional<{self.cpp(t[1])}>({self.clone_expr(t[1], '(*' + expr + ')')}) : std::nullopt)"

    def dump_code(self, t, expr, fname, indent):
        """Returns (scalar_code, child_code) lines."""
        k = t[0]
        if k == "prim":
            p = t[1]
            if p == "Span":
                return ([f'{indent}if (d.opts.spans) d.scalar("{fname}", {expr});'], [])
            if p == "SyntaxContext":
                return ([f'{indent}if (!{expr}.is_empty()) d.scalar("{fname}", {expr}.id);'], [])
            if p == "bool":
                return ([f'{indent}if ({expr}) d.flag("{fname}");'], [])
            if p == "Atom":
                if fname == "raw":
                    return ([f'{indent}if (d.opts.raw) d.scalar("{fname}", {expr});'], [])
                return ([f'{indent}d.scalar("{fname}", {expr});'], [])
            return ([f'{indent}d.scalar("{fname}", {expr});'], [])
        if k == "enum":
            return ([f'{indent}d.scalar("{fname}", to_text({expr}));'], [])
        if k in ("node", "union"):
            return ([], [f'{indent}d.child("{fname}", [&] {{ dump(d, {expr}); }});'])
        if k == "box":
            return self.dump_code(t[1], f"(*{expr})", fname, indent)
        if k == "opt":
            inner = t[1]
            if inner[0] == "prim":
                s, c = self.dump_code(inner, f"(*{expr})", fname, indent + "  ")
                if fname == "raw":
                    return ([f"{indent}if ({expr} && d.opts.raw) {{"] + s + [f"{indent}}}"], [])
                if inner[1] == "Span":
                    return ([f"{indent}if ({expr}) d.flag(\"{fname}\");"], [])
                return ([f"{indent}if ({expr}) {{"] + s + [f"{indent}}}"], [])
            s, c = self.dump_code(inner, f"(*{expr})", fname, indent + "  ")
            if s:  # an optional enum: its scalar only when present
                s = [f"{indent}if ({expr}) {{"] + s + [f"{indent}}}"]
            return (s, [f"{indent}if ({expr}) {{"] + c + [f"{indent}}}"])
        if k == "vec":
            inner = t[1]
            lines = [f'{indent}d.list("{fname}", {expr}.size(), [&](std::size_t i) {{']
            e = f"{expr}[i]"
            if inner[0] == "opt":
                lines += [f"{indent}  if (!{e}) {{ d.hole(); return; }}"]
                e = f"(*{expr}[i])"
                inner = inner[1]
            if inner[0] == "box":
                e = f"(*{e})"
                inner = inner[1]
            if inner[0] in ("node", "union"):
                lines += [f"{indent}  dump(d, {e});"]
            elif inner[0] == "prim" and inner[1] == "Atom":
                lines += [f"{indent}  d.atom_item({e});"]
            else:
                lines += [f"{indent}  d.hole();"]
            lines += [f"{indent}}});"]
            return ([], lines)

    # ---- outputs
    def header(self):
        s = self.s
        L = []
        L.append("// Generated by gen_ast.py from schema.def; do not edit.")
        L.append("#pragma once")
        L.append("#include <optional>")
        L.append("#include <string_view>")
        L.append("#include <variant>")
        L.append('#include "ecma/ast/base.h"')
        L.append("")
        L.append("namespace ecma {")
        L.append("")
        for e, members in s.enums.items():
            L.append(f"enum class {e} : std::uint8_t {{ {', '.join(m for m, _ in members)} }};")
            L.append(f"std::string_view to_text({e} v);")
        L.append("")
        for n in s.nodes:
            L.append(f"struct {n};")
        for u in s.unions:
            L.append(f"struct {u};")
        L.append("")
        L.append("enum class NodeKind : std::uint16_t {")
        for n in s.nodes:
            L.append(f"  {n},")
        L.append("};")
        L.append("std::string_view to_text(NodeKind k);")
        L.append("")
        for name in self.topo():
            if name in s.unions:
                alts = s.unions[name]
                base = f"std::variant<{', '.join(self.alt_type(a) for a in alts)}>"
                L.append(f"struct {name} : {base} {{")
                L.append(f"  using Base = {base};")
                L.append("  using Base::Base;")
                L.append("  using Base::operator=;")
                L.append("  Base& base() { return *this; }")
                L.append("  const Base& base() const { return *this; }")
                L.append("  // The node when this union holds a Box<N> alternative, else null.")
                L.append("  template <class N> N* get() const {")
                L.append("    if (auto p = std::get_if<Box<N>>(static_cast<const Base*>(this))) return p->get();")
                L.append("    return nullptr;")
                L.append("  }")
                L.append("  template <class N> bool is() const { return std::holds_alternative<Box<N>>(base()); }")
                L.append("  // A nested union alternative, else null.")
                L.append("  template <class U> const U* sub() const { return std::get_if<U>(static_cast<const Base*>(this)); }")
                L.append("  template <class U> U* sub() { return std::get_if<U>(static_cast<Base*>(this)); }")
                L.append("};")
                L.append("")
            else:
                fields = s.nodes[name]
                L.append(f"struct {name} {{")
                L.append(f"  static constexpr NodeKind node_kind = NodeKind::{name};")
                for fname, ftype in fields:
                    t = self.rt(ftype, name)
                    init = ""
                    if t[0] == "prim" and t[1] == "bool":
                        init = " = false"
                    elif t[0] == "prim" and t[1] in ("f64", "u32"):
                        init = " = 0"
                    elif t[0] == "enum":
                        init = "{}"
                    L.append(f"  {self.cpp(t)} {fname}{init};")
                L.append("};")
                L.append("")
        for n in s.nodes:
            L.append(f"static_assert(std::is_trivially_destructible_v<{n}>);")
        L.append("")
        L.append("// The span of a node or of whatever a union holds.")
        for n in s.nodes:
            L.append(f"Span span_of(const {n}& n);")
        for u in s.unions:
            L.append(f"Span span_of(const {u}& n);")
        L.append("")
        L.append("// Deep copy into an arena (atoms included).")
        for n in list(s.nodes) + list(s.unions):
            L.append(f"{n} clone(Arena& a, const {n}& n);")
        L.append("")
        for mut in (False, True):
            cls = "VisitMut" if mut else "Visit"
            pre = "visit_mut_" if mut else "visit_"
            cst = "" if mut else "const "
            L.append("// One overridable operation per node kind and union; each default walks every child")
            L.append("// in field order. An override may walk the children itself (calling the base) and")
            L.append("// then replace the node in place." if mut else "// in field order.")
            L.append(f"class {cls} {{")
            L.append(" public:")
            L.append(f"  virtual ~{cls}() = default;")
            for n in list(s.nodes) + list(s.unions):
                L.append(f"  virtual void {pre}{snake(n)}({cst}{n}& n);")
            L.append("};")
            L.append("")
        L.append("}  // namespace ecma")
        return "\n".join(L) + "\n"

    def dump_header(self):
        L = ["// Generated by gen_ast.py from schema.def; do not edit.", "#pragma once",
             '#include "ecma/ast/nodes.gen.h"', "", "namespace ecma {", "class Dumper;"]
        for n in list(self.s.nodes) + list(self.s.unions):
            L.append(f"void dump(Dumper& d, const {n}& n);")
        L.append("}  // namespace ecma")
        return "\n".join(L) + "\n"

    SPAN_RULES = {
        "BindingIdent": "n.id.span",
        "FnDecl": "n.function->span",
        "FnExpr": "n.function->span",
        "ClassDecl": "n.class_->span",
        "ClassExpr": "n.class_->span",
        "MethodProp": "Span{span_of(n.key).lo, n.function->span.hi}",
        "KeyValueProp": "Span{span_of(n.key).lo, span_of(n.value).hi}",
        "KeyValuePatProp": "Span{span_of(n.key).lo, span_of(n.value).hi}",
        "SpreadElement": "Span{n.dot3_token.lo, span_of(n.expr).hi}",
        "ExprOrSpread": "n.spread ? Span{n.spread->lo, span_of(n.expr).hi} : span_of(n.expr)",
    }

    def source(self):
        s = self.s
        L = ["// Generated by gen_ast.py from schema.def; do not edit.",
             '#include "ecma/ast/ast.h"', '#include "ecma/ast/dump.h"', "", "namespace ecma {", ""]
        L.append("namespace {")
        L.append("template <class T, class F> Vec<T> clone_vec(Arena& a, const Vec<T>& v, F&& f) {")
        L.append("  Vec<T> out;")
        L.append("  out.reserve(a, v.size());")
        L.append("  for (const auto& e : v) out.push(a, f(e));")
        L.append("  return out;")
        L.append("}")
        L.append("}  // namespace")
        L.append("")
        for e, members in s.enums.items():
            L.append(f"std::string_view to_text({e} v) {{")
            L.append("  switch (v) {")
            for m, text in members:
                esc = text.replace("??", "?\\?")  # no trigraphs
                L.append(f'    case {e}::{m}: return "{esc}";')
            L.append("  }")
            L.append('  return "";')
            L.append("}")
        L.append("std::string_view to_text(NodeKind k) {")
        L.append("  switch (k) {")
        for n in s.nodes:
            L.append(f'    case NodeKind::{n}: return "{n}";')
        L.append("  }")
        L.append('  return "";')
        L.append("}")
        L.append("")
        # spans
        for n, fields in s.nodes.items():
            names = [f for f, _ in fields]
            if "span" in names:
                body = "n.span"
            elif n in self.SPAN_RULES:
                body = self.SPAN_RULES[n]
            else:
                raise SystemExit(f"node {n} has no span rule")
            L.append(f"Span span_of(const {n}& n) {{ return {body}; }}")
        for u, alts in s.unions.items():
            L.append(f"Span span_of(const {u}& n) {{")
            L.append("  return std::visit([](const auto& x) -> Span {")
            L.append("    if constexpr (requires { x.ptr; }) return span_of(*x); else return span_of(x);")
            L.append("  }, n.base());")
            L.append("}")
        L.append("")
        # clone
        for n, fields in s.nodes.items():
            L.append(f"{n} clone([[maybe_unused]] Arena& a, const {n}& n) {{")
            L.append(f"  {n} r;")
            for fname, ftype in fields:
                t = self.rt(ftype, n)
                L.append(f"  r.{fname} = {self.clone_expr(t, 'n.' + fname)};")
            L.append("  return r;")
            L.append("}")
        for u, alts in s.unions.items():
            L.append(f"{u} clone(Arena& a, const {u}& n) {{")
            L.append(f"  return std::visit([&](const auto& x) -> {u} {{")
            L.append("    if constexpr (requires { x.ptr; }) {")
            L.append("      using N = std::remove_cvref_t<decltype(*x)>;")
            L.append(f"      return {u}(Box<N>(a.make<N>(clone(a, *x))));")
            L.append(f"    }} else return {u}(clone(a, x));")
            L.append("  }, n.base());")
            L.append("}")
        L.append("")
        # visitors
        for mut in (False, True):
            cls = "VisitMut" if mut else "Visit"
            pre = "visit_mut_" if mut else "visit_"
            cst = "" if mut else "const "
            for n, fields in s.nodes.items():
                body = []
                for fname, ftype in fields:
                    body += self.walk_code(self.rt(ftype, n), "n." + fname, mut, "  ")
                attr = "" if body else "[[maybe_unused]] "
                L.append(f"void {cls}::{pre}{snake(n)}({attr}{cst}{n}& n) {{")
                L += body
                L.append("}")
            for u, alts in s.unions.items():
                L.append(f"void {cls}::{pre}{snake(u)}({cst}{u}& n) {{")
                L.append("  switch (n.index()) {")
                for i, a in enumerate(alts):
                    if a in s.unions:
                        L.append(f"    case {i}: {pre}{snake(a)}(std::get<{i}>(n.base())); break;")
                    else:
                        L.append(f"    case {i}: {pre}{snake(a)}(*std::get<{i}>(n.base())); break;")
                L.append("    default: break;")
                L.append("  }")
                L.append("}")
        L.append("")
        # dump
        for n, fields in s.nodes.items():
            L.append(f"void dump(Dumper& d, const {n}& n) {{")
            if n == "ParenExpr":
                L.append("  if (!d.opts.parens) { dump(d, n.expr); return; }")
            if n == "BindingIdent":
                L.append("  if (!d.opts.parens && !n.type_ann) { dump(d, n.id); return; }")
            if n == "SeqExpr":
                L.append("  if (d.opts.normalize) { dump_flat_seq(d, n); return; }")
            L.append(f'  d.open("{n}");')
            scal, kids = [], []
            for fname, ftype in fields:
                sc, kc = self.dump_code(self.rt(ftype, n), "n." + fname, fname.rstrip("_"), "  ")
                scal += sc
                kids += kc
            L += scal
            L += kids
            L.append("  d.close();")
            L.append("}")
        for u, alts in s.unions.items():
            L.append(f"void dump(Dumper& d, const {u}& n) {{")
            if u == "PropName":
                L.append("  if (d.opts.normalize && dump_static_key(d, n)) return;")
            L.append("  std::visit([&](const auto& x) {")
            L.append("    if constexpr (requires { x.ptr; }) dump(d, *x); else dump(d, x);")
            L.append("  }, n.base());")
            L.append("}")
        L.append("")
        L.append("}  // namespace ecma")
        return "\n".join(L) + "\n"


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w") as f:
        f.write(text)


def main():
    schema, outdir = sys.argv[1], sys.argv[2]
    g = Gen(parse_schema(schema))
    os.makedirs(outdir, exist_ok=True)
    write_if_changed(os.path.join(outdir, "nodes.gen.h"), g.header())
    write_if_changed(os.path.join(outdir, "dump.gen.h"), g.dump_header())
    write_if_changed(os.path.join(outdir, "ast.gen.cpp"), g.source())


if __name__ == "__main__":
    main()
