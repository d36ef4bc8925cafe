#!/usr/bin/env python3
"""The AST generator: the ecma AST (node structs, unions, visitors, deep copy, dumper) from
src/ecma/ast/schema.def, and with --compiler the compiler's AST from its schema.

usage: gen_ast.py SCHEMA OUTDIR
Writes OUTDIR/nodes.gen.h, OUTDIR/dump.gen.h and OUTDIR/ast.gen.cpp, each only when its text
changed, so that unchanged outputs do not trigger rebuilds.

usage: gen_ast.py --compiler SCHEMA OUTDIR
The compiler's AST (src/zoruz_compiler/ast/schema.def): OUTDIR/nodes.gen.h (types), json.gen.h,
nodes.gen.cpp (tag tables, schema dump), unions_1..3.gen.cpp (the unions' copy, move, destruction
and equality), write.gen.cpp, read.gen.cpp, codecs.gen.cpp
(a read-copy-write round trip per type, for the tests) and schema.json.

usage: gen_ast.py --bridge ECMA_SCHEMA COMPILER_SCHEMA PAIRING OUTDIR
The bridge's field-by-field conversions between the two ASTs (bridge.py beside this file):
OUTDIR/convert_forward.gen.h and OUTDIR/convert_reverse.gen.h.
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
        # Only the compiler schema uses these: records without base fields, the base record,
        # declaration options (name=value after the name), per-field JSON key and rules, and
        # the namespace each declaration was made in.
        self.records = set()
        self.base = None
        self.options = {}  # name -> {option: value}
        self.field_attrs = {}  # (name, field) -> (json key or None, rules text)
        self.namespace = {}  # name -> namespace


def parse_schema(path):
    sch = Schema()
    current_ns = None
    with open(path) as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            kind, rest = line.split(None, 1)
            if kind == "namespace":
                current_ns = rest.strip()
                continue
            name, body = rest.split(":", 1)
            name, *opts = name.split()
            body = body.strip()
            if opts:
                sch.options[name] = dict(o.split("=", 1) for o in opts)
            if current_ns:
                sch.namespace[name] = current_ns
            if kind in ("record", "base"):
                if kind == "base":
                    sch.base = name
                sch.records.add(name)
                kind = "node"
            if kind == "enum":
                members = []
                for m in re.findall(r'(\w+)(?:="([^"]*)")?', body):
                    members.append((m[0], m[1] if m[1] or '="' in body else m[0].lower()))
                sch.enums[name] = members
            elif kind == "node":
                fields = []
                for tok in body.split():
                    fname, ftype = tok.split(":", 1)
                    m = re.fullmatch(r"([^=/]*)(?:=([^/]*))?(?:/(\w*))?", ftype)
                    if m.group(2) is not None or m.group(3) is not None:
                        ftype = m.group(1)
                        sch.field_attrs[(name, fname)] = (m.group(2), m.group(3) or "")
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


def enum_and_forward_lines(sch, param):
    """The enum declarations with their text functions, then a forward declaration per type."""
    L = []
    for e, members in sch.enums.items():
        L.append(f"enum class {e} : std::uint8_t {{ {', '.join(m for m, _ in members)} }};")
        L.append(f"std::string_view to_text({e} {param});")
    L.append("")
    for n in sch.nodes:
        L.append(f"struct {n};")
    for u in sch.unions:
        L.append(f"struct {u};")
    return L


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
            return f"ArenaBox<{self.cpp(t[1])}>"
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
        return a if a in self.s.unions else f"ArenaBox<{a}>"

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
            return f"clone_{t[1]}(a, {expr})"
        if k == "box":
            return f"ArenaBox<{self.cpp(t[1])}>(a.make<{self.cpp(t[1])}>({self.clone_expr(t[1], '(*' + expr + ')')}))"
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
            return ([], [f'{indent}d.child("{fname}", [&] {{ dump_{t[1]}(d, {expr}); }});'])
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
                lines += [f"{indent}  dump_{inner[1]}(d, {e});"]
            elif inner[0] == "prim" and inner[1] == "Atom":
                lines += [f"{indent}  d.atom_item({e});"]
            else:
                lines += [f"{indent}  d.hole();"]
            lines += [f"{indent}}});"]
            return ([], lines)

    def union_switch(self, u, alts, case):
        """A switch over what union U holds; case(alt, expr) is the statement for one alternative.
        The last alternative is the default, so a valueless union throws from std::get as
        std::visit would."""
        L = ["  switch (n.index()) {"]
        for i, a in enumerate(alts):
            x = f"std::get<{i}>(n.base())" if a in self.s.unions else f"*std::get<{i}>(n.base())"
            label = "default" if i == len(alts) - 1 else f"case {i}"
            L.append(f"    {label}: {case(a, x)}")
        L.append("  }")
        return L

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
        L += enum_and_forward_lines(s, "v")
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
                L.append("  // The node when this union holds an ArenaBox<N> alternative, else null.")
                L.append("  template <class N> N* get() const {")
                L.append("    if (auto p = std::get_if<ArenaBox<N>>(static_cast<const Base*>(this))) return p->get();")
                L.append("    return nullptr;")
                L.append("  }")
                L.append("  template <class N> bool is() const { return std::holds_alternative<ArenaBox<N>>(base()); }")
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
            L.append("// A union's walk continues on a fresh stack when the current one runs low (stack.h).")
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
             '#include "ecma/ast/ast.h"', '#include "ecma/ast/dump.h"', '#include "support/stack.h"', "",
             "namespace ecma {", ""]
        L.append("namespace {")
        L.append("template <class T, class F> Vec<T> clone_vec(Arena& a, const Vec<T>& v, F&& f) {")
        L.append("  Vec<T> out;")
        L.append("  out.reserve(a, v.size());")
        L.append("  for (const auto& e : v) out.push(a, f(e));")
        L.append("  return out;")
        L.append("}")
        L.append("")
        # The generated code calls the operations by a name per type (span_of_X, clone_X, dump_X)
        # rather than through the overload sets, which hold hundreds of candidates each; the
        # public overloads below forward to them.
        for n in list(s.nodes) + list(s.unions):
            L.append(f"Span span_of_{n}(const {n}& n);")
            L.append(f"{n} clone_{n}(Arena& a, const {n}& n);")
            L.append(f"void dump_{n}(Dumper& d, const {n}& n);")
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
        L.append("namespace {")
        for n, fields in s.nodes.items():
            names = [f for f, _ in fields]
            if "span" in names:
                body = "n.span"
            elif n in self.SPAN_RULES:
                body = self.SPAN_RULES[n]
            else:
                raise SystemExit(f"node {n} has no span rule")
            L.append(f"Span span_of_{n}(const {n}& n) {{ return {body}; }}")
        for u, alts in s.unions.items():
            L.append(f"Span span_of_{u}(const {u}& n) {{")
            L += self.union_switch(u, alts, lambda a, x: f"return span_of_{a}({x});")
            L.append("}")
        L.append("")
        # clone
        for n, fields in s.nodes.items():
            L.append(f"{n} clone_{n}([[maybe_unused]] Arena& a, const {n}& n) {{")
            L.append(f"  {n} r;")
            for fname, ftype in fields:
                t = self.rt(ftype, n)
                L.append(f"  r.{fname} = {self.clone_expr(t, 'n.' + fname)};")
            L.append("  return r;")
            L.append("}")
        for u, alts in s.unions.items():
            L.append(f"{u} clone_{u}(Arena& a, const {u}& n) {{")
            L.append(f"  if (support::stack_low()) return support::deep_call([&] {{ return clone_{u}(a, n); }});")
            L += self.union_switch(u, alts, lambda a, x: (
                f"return {u}(clone_{a}(a, {x}));" if a in s.unions else
                f"return {u}(ArenaBox<{a}>(a.make<{a}>(clone_{a}(a, {x}))));"))
            L.append("}")
        L.append("}  // namespace")
        L.append("")
        for n in list(s.nodes) + list(s.unions):
            L.append(f"Span span_of(const {n}& n) {{ return span_of_{n}(n); }}")
            L.append(f"{n} clone(Arena& a, const {n}& n) {{ return clone_{n}(a, n); }}")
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
                L.append(f"  if (support::stack_maybe_low()) [[unlikely]] return support::on_low_stack([&] {{ {pre}{snake(u)}(n); }});")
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
        L.append("namespace {")
        for n, fields in s.nodes.items():
            L.append(f"void dump_{n}(Dumper& d, const {n}& n) {{")
            if n == "ParenExpr":
                L.append("  if (!d.opts.parens) { dump_Expr(d, n.expr); return; }")
            if n == "BindingIdent":
                L.append("  if (!d.opts.parens && !n.type_ann) { dump_Ident(d, n.id); return; }")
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
            L.append(f"void dump_{u}(Dumper& d, const {u}& n) {{")
            if u == "PropName":
                L.append("  if (d.opts.normalize && dump_static_key(d, n)) return;")
            L += self.union_switch(u, alts, lambda a, x: f"return dump_{a}(d, {x});")
            L.append("}")
        L.append("}  // namespace")
        L.append("")
        for n in list(s.nodes) + list(s.unions):
            L.append(f"void dump(Dumper& d, const {n}& n) {{ dump_{n}(d, n); }}")
        L.append("")
        L.append("}  // namespace ecma")
        return "\n".join(L) + "\n"



# ---------------------------------------------------------------------------------------------
# Target "compiler": the Razoz Edavadur's AST (zoruz_compiler_ast) and its JSON form.

C_PRIMS = {"str": "std::string", "u32": "std::uint32_t", "bool": "bool", "f64": "double",
           "json": "Json", "Range": "Range"}
C_EXTERN = {"Statement"}
# Members that the types keep beside their fields (defined by hand in nodes.cpp).
C_MEMBERS = {
    "BaseNode": ["static BaseNode typed(TypeName type);"],
    "NumericLiteral": ["// The value read from the source text when it is a decimal number, else `value`.",
                       "double precise_value() const;"],
}


def camel(name):
    parts = name.rstrip("_").split("_")
    return parts[0] + "".join(p[:1].upper() + p[1:] for p in parts[1:])


class CompilerGen:
    def __init__(self, sch):
        self.s = sch
        self.alts = {}  # union -> [(tag, type, boxed)]
        for u, toks in sch.unions.items():
            alts = []
            for tok in toks:
                boxed = tok.startswith("*")
                tok = tok.lstrip("*")
                tag, _, typ = tok.partition("=")
                alts.append((tag, typ or tag, boxed))
            self.alts[u] = alts
        self.fields = {}  # record -> [(cname, type tuple, key, write, read)]
        self.rare = set()  # (record, field) held in the record's cell of rarely set fields
        for n, fields in sch.nodes.items():
            out = []
            for fname, ftype in fields:
                key, rules = sch.field_attrs.get((n, fname), (None, ""))
                t = parse_type(ftype)
                opt = t[0] == "opt"
                write = next((c for c in rules if c in "ANOT"), "O" if opt else "A")
                read = next((c for c in rules if c in "rodk"), "o" if opt else "r")
                if "R" in rules:
                    if not opt:
                        raise SystemExit(f"schema: a rarely set field is an Option ({n}.{fname})")
                    self.rare.add((n, fname))
                out.append((fname, t, key or camel(fname), write, read))
                self.check(t, n)
            self.fields[n] = out

    def fallback(self, u):
        return self.s.options.get(u, {}).get("fallback")

    def check(self, t, ctx):
        if t[0] != "name":
            return self.check(t[1], ctx)
        n = t[1]
        if n not in C_PRIMS and n not in C_EXTERN and n not in self.s.nodes \
                and n not in self.s.unions and n not in self.s.enums:
            raise SystemExit(f"schema: unknown type {n} in {ctx}")

    def expect(self, n):
        return self.s.options.get(n, {}).get("expect", "struct " + n)

    def cpp(self, t):
        k = t[0]
        if k == "name":
            return C_PRIMS.get(t[1], t[1])
        inner = self.cpp(t[1])
        return {"box": f"NodeBox<{inner}>", "vec": f"std::vector<{inner}>",
                "opt": f"std::optional<{inner}>"}[k]

    # An Option field held in its own allocation (`Opt<T>`, one pointer wide): a JSON value, a
    # list, a string, or a node, record or union. Most nodes leave these out, so the node stays
    # small; the base record keeps its location inline, as nearly every node has one (its type
    # string is set only on nodes read from JSON or made by the compiler).
    def compact(self, owner, cname, t):
        if t[0] != "opt" or (owner == self.s.base and cname == "loc"):
            return False
        inner = t[1]
        if inner[0] == "vec":
            return True
        return inner[0] == "name" and (inner[1] in ("json", "str") or inner[1] in self.s.nodes
                                        or inner[1] in self.s.unions)

    # The base record's type string is a TypeName: a literal's text in place, so the nodes the
    # compiler makes allocate nothing for it.
    def type_name_field(self, owner, cname):
        return owner == self.s.base and cname == "node_type"

    def field_cpp(self, owner, cname, t):
        if self.type_name_field(owner, cname):
            return "TypeName"
        if self.is_index(t):
            return "OptionalIndex"
        return f"Opt<{self.cpp(t[1])}>" if self.compact(owner, cname, t) else self.cpp(t)

    # An optional u32 (an offset or index) is an OptionalIndex: four bytes, no flag.
    @staticmethod
    def is_index(t):
        return t == ("opt", ("name", "u32"))

    # The fields a record keeps inline, and its rarely set ones (in one cell, `rare`, of type
    # NAMERare). The base record puts its four-byte fields first, so they pack without padding.
    def inline_fields(self, n):
        fs = [f for f in self.fields[n] if (n, f[0]) not in self.rare]
        if n == self.s.base:
            fs.sort(key=lambda f: 0 if self.type_name_field(n, f[0]) else 1 if self.is_index(f[1]) else 2)
        return fs

    def rare_fields(self, n):
        return [f for f in self.fields[n] if (n, f[0]) in self.rare]

    # How generated code names field `cname` of the record `var` for reading and for writing.
    def field_ref(self, n, var, cname, edit):
        if (n, cname) not in self.rare:
            return f"{var}.{cname}"
        return f"{var}.rare.edit().{cname}" if edit else f"{var}.rare->{cname}"

    def alt_cpp(self, tag, typ, boxed):
        return f"NodeBox<{typ}>" if boxed else typ

    def union_alts_cpp(self, u):
        alts = [self.alt_cpp(*a) for a in self.alts[u]]
        fb = self.fallback(u)
        if fb:
            alts.append(f"NodeBox<{fb}>")
        return alts

    def inline_deps(self, t):
        if t[0] == "name":
            return [] if t[1] in C_PRIMS or t[1] in self.s.enums else [t[1]]
        if t[0] == "opt":
            return self.inline_deps(t[1])
        return []

    def order(self):
        deps = {}
        for n in self.s.nodes:
            d = [] if n == self.s.base else [self.s.base] if n not in self.s.records else []
            for f in self.fields[n]:
                d += self.inline_deps(f[1])
            deps[n] = d
        for u in self.s.unions:
            deps[u] = [typ for _, typ, boxed in self.alts[u] if not boxed]
        deps["Statement"] = ["KnownStatement", self.s.base]
        done, out = set(), []

        def visit(n):
            if n in done:
                return
            done.add(n)
            for d in deps[n]:
                visit(d)
            out.append(n)
        for _, n in self.s.order:
            if n in deps:
                visit(n)
        visit("Statement")
        return out

    # ---- nodes.gen.h
    def header(self):
        s = self.s
        L = ["// Generated by tools/astgen/gen_ast.py from src/zoruz_compiler/ast/schema.def. Do not edit.",
             "#pragma once", "#include <cstdint>", "#include <expected>", "#include <optional>",
             "#include <string>", "#include <string_view>", "#include <variant>", "#include <vector>", "",
             '#include "zoruz_compiler/ast/box.h"', "", "namespace zoruz_compiler_ast {", ""]
        L += enum_and_forward_lines(s, "value")
        L += ["struct Statement;", ""]
        for n in self.order():
            if n == "Statement":
                L += self.statement_decl()
            elif n in s.unions:
                alts = ", ".join(self.union_alts_cpp(n))
                L.append(f"struct {n} : std::variant<{alts}> {{")
                L.append(f"  using std::variant<{alts}>::variant;")
                # A boxed alternative is also made from its node, boxing it, as an inline one is.
                for _, typ, boxed in self.alts[n]:
                    if boxed:
                        L.append(f"  {n}({typ} node);  // NOLINT: implicit like the inline alternatives")
                L += self.special_members(n)
                L.append(f"  friend bool operator==(const {n}& a, const {n}& b);")
                L.append("};")
            else:
                rare = self.rare_fields(n)
                if rare:
                    L.append(f"// The rarely set fields of {n}, held together in one allocation.")
                    L.append(f"struct {n}Rare {{")
                    for cname, t, _, _, _ in rare:
                        L.append(f"  {self.field_cpp(n, cname, t)} {cname};")
                    L.append(f"  friend bool operator==(const {n}Rare&, const {n}Rare&) = default;")
                    L.append("};")
                    L.append("")
                L.append(f"struct {n} {{")
                if n != s.base and n not in s.records:
                    L.append("  BaseNode base;")
                for cname, t, _, _, _ in self.inline_fields(n):
                    init = ""
                    if t[0] == "name" and t[1] in ("bool",):
                        init = " = false"
                    elif t[0] == "name" and t[1] in ("u32", "f64"):
                        init = " = 0"
                    elif t[0] == "name" and t[1] in s.enums:
                        init = "{}"
                    L.append(f"  {self.field_cpp(n, cname, t)} {cname}{init};")
                if rare:
                    L.append(f"  RareCell<{n}Rare> rare;")
                for m in C_MEMBERS.get(n, []):
                    L.append("  " + m)
                L.append(f"  friend bool operator==(const {n}&, const {n}&) = default;")
                L.append("};")
            L.append("")
        L.append("// The schema as JSON: records, unions and enums with their fields, keys and rules.")
        L.append("std::string_view schema_json();")
        L.append("")
        L.append("}  // namespace zoruz_compiler_ast")
        L.append("")
        spaces = {}
        for n, ns in s.namespace.items():
            spaces.setdefault(ns, []).append(n)
        for ns, names in spaces.items():
            L.append(f"namespace zoruz_compiler_ast::{ns} {{")
            for n in names:
                L.append(f"using ::zoruz_compiler_ast::{n};")
            if ns == "statements":
                L += ["using ::zoruz_compiler_ast::Statement;", "using ::zoruz_compiler_ast::UnknownStatement;",
                      "using ::zoruz_compiler_ast::is_known_statement_type;"]
            L.append(f"}}  // namespace zoruz_compiler_ast::{ns}")
        return "\n".join(L) + "\n"

    # The unions' copy, move and destruction are defined once, in nodes.gen.cpp: instantiating
    # std::variant's machinery in every translation unit is most of the build's cost.
    def special_members(self, n):
        return [f"  {n}();", f"  {n}(const {n}&);", f"  {n}({n}&&) noexcept;", f"  {n}& operator=(const {n}&);",
                f"  {n}& operator=({n}&&) noexcept;", f"  ~{n}();"]

    def statement_decl(self):
        return [
            "// A statement of a kind the AST does not model: the whole JSON value as received and the",
            "// base fields read from it.",
            "struct UnknownStatement {",
            "  BaseNode base;",
            "  Json raw;",
            "  // Keeps `raw` whole; fails when it is not an object with a string \"type\" or when a base",
            "  // field does not read.",
            "  static std::expected<UnknownStatement, std::string> from_raw(boost::json::value raw);",
            "  friend bool operator==(const UnknownStatement&, const UnknownStatement&) = default;",
            "};",
            "",
            "struct Statement : std::variant<KnownStatement, UnknownStatement> {",
            "  using std::variant<KnownStatement, UnknownStatement>::variant;",
            ] + self.special_members("Statement") + [
            "  static Statement from_known(KnownStatement known) { return Statement(std::move(known)); }",
            "  friend bool operator==(const Statement& a, const Statement& b);",
            "};",
            "",
            "// True exactly for the 44 kind names of KnownStatement.",
            "bool is_known_statement_type(std::string_view type);",
        ]

    # ---- json.gen.h: the generated readers and writers, for the hand-written JSON code
    def json_header(self):
        s = self.s
        L = ["// Generated by tools/astgen/gen_ast.py from src/zoruz_compiler/ast/schema.def. Do not edit.",
             "#pragma once", '#include "zoruz_compiler/ast/json_detail.h"', "",
             "namespace zoruz_compiler_ast::json::detail {", ""]
        for u in s.unions:
            L.append(f"extern const TagTable {u}_tags;")
        for e in s.enums:
            L.append(f"extern const TagTable {e}_texts;")
        for n in s.nodes:
            if n == s.base:
                continue
            L.append(f"bool write_{n}(const {n}& n, boost::json::object& o, WriteCtx& w);")
            L.append(f"bool read_{n}(In in, {n}& r, ReadCtx& x);")
        L.append("bool write_BaseNode(const BaseNode& n, boost::json::object& o, WriteCtx& w);")
        L.append("bool read_BaseNode(const boost::json::object& o, bool skip_type, std::span<const std::string_view> own, BaseNode& r, ReadCtx& x);")
        for u in s.unions:
            L.append(f"bool write_{u}(const {u}& u, boost::json::value& out, WriteCtx& w);")
            L.append(f"bool read_{u}(In in, {u}& u, ReadCtx& x, bool from_value);")
        L += ["", "}  // namespace zoruz_compiler_ast::json::detail"]
        return "\n".join(L) + "\n"

    # ---- nodes.gen.cpp: enum texts, tag tables, union equality, the schema dump
    def tables(self):
        s = self.s
        L = ["// Generated by tools/astgen/gen_ast.py from src/zoruz_compiler/ast/schema.def. Do not edit.",
             '#include "zoruz_compiler/ast/ast.h"', '#include "zoruz_compiler/ast/json.gen.h"', "",
             "namespace zoruz_compiler_ast {", ""]
        L.append("namespace json::detail {")
        for u in s.unions:
            tags = ", ".join(f'"{t}"' for t, _, _ in self.alts[u])
            L.append(f"static constexpr std::string_view {u}_tag_texts[] = {{{tags}}};")
            L.append(f'const TagTable {u}_tags{{{u}_tag_texts, "internally tagged enum {u}"}};')
        for e, members in s.enums.items():
            texts = ", ".join('"' + t.replace("??", "?\\?") + '"' for _, t in members)
            L.append(f"static constexpr std::string_view {e}_text_list[] = {{{texts}}};")
            L.append(f'const TagTable {e}_texts{{{e}_text_list, ""}};')
        L.append("}  // namespace json::detail")
        L.append("")
        for e in s.enums:
            L.append(f"std::string_view to_text({e} value) {{ return json::detail::{e}_text_list[static_cast<std::size_t>(value)]; }}")
        L.append("bool is_known_statement_type(std::string_view type) {")
        L.append("  for (std::string_view t : json::detail::KnownStatement_tag_texts)")
        L.append("    if (t == type) return true;")
        L.append("  return false;")
        L.append("}")
        L.append("")
        dump = self.schema_json()
        L.append("std::string_view schema_json() {")
        L.append(f'  static constexpr std::string_view text = R"schema({dump})schema";')
        L.append("  return text;")
        L.append("}")
        L.append("")
        L.append("}  // namespace zoruz_compiler_ast")
        return "\n".join(L) + "\n"

    # ---- unions_N.gen.cpp: special members and equality of the unions, in `parts` pieces
    def union_members(self, part, parts):
        s = self.s
        # Balanced by alternative count (the big unions cost the most to instantiate).
        names = sorted(list(s.unions) + ["Statement"], key=lambda u: -len(self.alts.get(u, [0, 0])))
        bins, load = [[] for _ in range(parts)], [0] * parts
        for u in names:
            i = load.index(min(load))
            bins[i].append(u)
            load[i] += len(self.alts.get(u, [0, 0]))
        L = ["// Generated by tools/astgen/gen_ast.py from src/zoruz_compiler/ast/schema.def. Do not edit.",
             '#include "zoruz_compiler/ast/ast.h"', "", "namespace zoruz_compiler_ast {", ""]
        for u in bins[part]:
            L += [f"{u}::{u}() = default;", f"{u}::{u}(const {u}&) = default;", f"{u}::{u}({u}&&) noexcept = default;",
                  f"{u}& {u}::operator=(const {u}&) = default;", f"{u}& {u}::operator=({u}&&) noexcept = default;",
                  f"{u}::~{u}() = default;"]
            for _, typ, boxed in self.alts.get(u, []):
                if boxed:
                    L.append(f"{u}::{u}({typ} node) : variant(NodeBox<{typ}>(std::move(node))) {{}}")
            # A switch: far cheaper to compile than std::variant's visiting comparison.
            n = len(self.union_alts_cpp(u)) if u != "Statement" else 2
            L.append(f"bool operator==(const {u}& a, const {u}& b) {{")
            L.append("  if (a.index() != b.index()) return false;")
            L.append("  switch (a.index()) {")
            for i in range(n):
                L.append(f"    case {i}: return std::get<{i}>(a) == std::get<{i}>(b);")
            L.append("  }")
            L.append("  return true;")
            L.append("}")
            L.append("")
        L.append("}  // namespace zoruz_compiler_ast")
        return "\n".join(L) + "\n"

    def type_text(self, t):
        if t[0] == "name":
            return t[1]
        return {"box": "Box", "vec": "Vec", "opt": "Option"}[t[0]] + "<" + self.type_text(t[1]) + ">"

    def schema_json(self):
        import json as _json
        s = self.s
        rec = []
        for n in s.nodes:
            kind = "base" if n == s.base else "record" if n in s.records else "node"
            rec.append({"name": n, "kind": kind, "namespace": s.namespace.get(n), "expect": self.expect(n),
                        "fields": [{"name": c, "key": k, "type": self.type_text(t),
                                    "write": {"A": "always", "N": "null", "O": "omit", "T": "true"}[w],
                                    "read": {"r": "required", "o": "optional", "d": "defaulted", "k": "keep_null"}[r]}
                                   for c, t, k, w, r in self.fields[n]]})
        uni = [{"name": u, "namespace": s.namespace.get(u), "fallback": self.fallback(u),
                "alternatives": [{"tag": t, "type": ty, "boxed": b} for t, ty, b in self.alts[u]]}
               for u in s.unions]
        en = [{"name": e, "namespace": s.namespace.get(e), "texts": [t for _, t in m]} for e, m in s.enums.items()]
        return _json.dumps({"records": rec, "unions": uni, "enums": en}, indent=1)

    # ---- write.gen.cpp
    def wcode(self, t, expr, slot, ind, lvl=0):
        s = self.s
        k = t[0]
        if k == "box":
            return self.wcode(t[1], f"(*{expr})", slot, ind, lvl)
        if k == "opt":
            L = [f"{ind}if (!{expr}) {slot} = nullptr;", f"{ind}else {{"]
            L += self.wcode(t[1], f"(*{expr})", slot, ind + "  ", lvl)
            return L + [f"{ind}}}"]
        if k == "vec":
            a, e, sl = f"a{lvl}", f"e{lvl}", f"s{lvl}"
            L = [f"{ind}{{", f"{ind}  auto& {a} = {slot}.emplace_array();", f"{ind}  {a}.reserve({expr}.size());",
                 f"{ind}  for (const auto& {e} : {expr}) {{", f"{ind}    auto& {sl} = {a}.emplace_back(nullptr);"]
            L += self.wcode(t[1], e, sl, ind + "    ", lvl + 1)
            return L + [f"{ind}  }}", f"{ind}}}"]
        n = t[1]
        if n == "str":
            return [f"{ind}{slot}.emplace_string().assign({expr}.data(), {expr}.size());"]
        if n == "u32":
            return [f"{ind}{slot}.emplace_uint64() = {expr};"]
        if n == "bool":
            return [f"{ind}{slot}.emplace_bool() = {expr};"]
        if n == "f64":
            return [f"{ind}{slot}.emplace_double() = {expr};"]
        if n == "json":
            return [f"{ind}if (!w.copy({expr}.get(), {slot})) return false;"]
        if n == "Range":
            return [f"{ind}write_range({expr}, {slot});"]
        if n == "Statement":
            return [f"{ind}if (!write_statement_value({expr}, {slot}, w)) return false;"]
        if n in s.enums:
            return [f"{ind}{slot}.emplace_string().assign(to_text({expr}));"]
        if n in s.unions:
            return [f"{ind}if (!write_{n}({expr}, {slot}, w)) return false;"]
        return [f"{ind}if (!write_{n}({expr}, {slot}.emplace_object(), w)) return false;"]

    def writer(self):
        s = self.s
        L = ["// Generated by tools/astgen/gen_ast.py from src/zoruz_compiler/ast/schema.def. Do not edit.",
             '#include "zoruz_compiler/ast/json.gen.h"', "", "namespace zoruz_compiler_ast::json::detail {", ""]
        for n in s.nodes:
            attr = "" if self.fields[n] or (n not in s.records) else "[[maybe_unused]] "
            L.append(f"bool write_{n}({attr}const {n}& n, [[maybe_unused]] boost::json::object& o, [[maybe_unused]] WriteCtx& w) {{")
            if n != s.base:
                L.append("  const DepthGuard guard(w.depth);")
                L.append("  if (!guard) return w.too_deep();")
                if n not in s.records:
                    L.append("  if (!write_BaseNode(n.base, o, w)) return false;")
            for cname, t, key, wr, rd in self.fields[n]:
                f = self.field_ref(n, "n", cname, False)
                if wr == "A":
                    L.append(f'  {{')
                    L.append(f'    auto& s = o["{key}"];')
                    L += self.wcode(t, f, "s", "    ")
                    L.append("  }")
                elif wr == "T":
                    L.append(f'  if ({f}) o["{key}"] = true;')
                elif wr == "N":
                    L.append(f'  {{')
                    L.append(f'    auto& s = o["{key}"];')
                    L += self.wcode(t, f, "s", "    ")
                    L.append("  }")
                else:
                    L.append(f"  if ({f}) {{")
                    L.append(f'    auto& s = o["{key}"];')
                    L += self.wcode(t[1], f"(*{f})", "s", "    ")
                    L.append("  }")
            L.append("  return true;")
            L.append("}")
            L.append("")
        for u in s.unions:
            L.append(f"bool write_{u}(const {u}& u, boost::json::value& out, WriteCtx& w) {{")
            L.append("  switch (u.index()) {")
            for i, (tag, typ, boxed) in enumerate(self.alts[u]):
                get = f"*std::get<{i}>(u)" if boxed else f"std::get<{i}>(u)"
                L.append(f"    case {i}: {{")
                L.append("      auto& o = out.emplace_object();")
                L.append(f'      o.emplace("type", "{tag}");')
                L.append(f"      return write_{typ}({get}, o, w);")
                L.append("    }")
            fb = self.fallback(u)
            if fb:
                L.append(f"    case {len(self.alts[u])}: return write_{fb}(*std::get<{len(self.alts[u])}>(u), out, w);")
            L.append("  }")
            L.append("  return false;")
            L.append("}")
            L.append("")
        L.append("}  // namespace zoruz_compiler_ast::json::detail")
        return "\n".join(L) + "\n"

    # ---- read.gen.cpp
    def rcode(self, t, v, target, ind, lvl=0):
        s = self.s
        k = t[0]
        if k == "box":
            inner = self.cpp(t[1])
            return [f"{ind}{target} = NodeBox<{inner}>::make();"] + self.rcode(t[1], v, f"(*{target})", ind, lvl)
        if k == "opt":
            L = [f"{ind}if (!{v}.is_null()) {{", f"{ind}  {target}.emplace();"]
            L += self.rcode(t[1], v, f"(*{target})", ind + "  ", lvl)
            return L + [f"{ind}}}"]
        if k == "vec":
            a, e = f"a{lvl}", f"e{lvl}"
            L = [f'{ind}if (!{v}.is_array()) return x.invalid_type({v}, "a sequence");',
                 f"{ind}{{", f"{ind}  const auto& {a} = {v}.get_array();", f"{ind}  {target}.reserve({a}.size());",
                 f"{ind}  for (const auto& {e} : {a}) {{", f"{ind}    {target}.emplace_back();"]
            L += self.rcode(t[1], e, f"{target}.back()", ind + "    ", lvl + 1)
            return L + [f"{ind}  }}", f"{ind}}}"]
        n = t[1]
        simple = {"str": "read_string", "u32": "read_u32", "bool": "read_bool", "f64": "read_f64",
                  "json": "read_raw", "Range": "read_range"}
        if n in simple:
            return [f"{ind}if (!x.{simple[n]}({v}, {target})) return false;"]
        if n == "Statement":
            return [f"{ind}if (!read_statement_in({v}, {target}, x)) return false;"]
        if n in s.enums:
            return [f"{ind}{{", f"{ind}  std::size_t i = 0;", f"{ind}  if (!x.read_enum({v}, {n}_texts, i)) return false;",
                    f"{ind}  {target} = static_cast<{n}>(i);", f"{ind}}}"]
        if n in s.unions:
            return [f"{ind}if (!read_{n}(In{{&{v}, 0}}, {target}, x, false)) return false;"]
        return [f"{ind}if (!read_{n}(In{{&{v}, 0}}, {target}, x)) return false;"]

    def read_field(self, f, target, ind):
        cname, t, key, wr, rd = f
        if rd in ("r", "d"):
            return self.rcode(t, "v", target, ind)
        inner = t[1] if t[0] == "opt" else t
        if self.is_index(t):
            if rd != "o":
                raise SystemExit("schema: an Option<u32> is read as optional")
            return [f"{ind}if (!v.is_null() && !x.read_index(v, {target})) return false;"]
        if rd == "o":
            L = [f"{ind}if (!v.is_null()) {{", f"{ind}  {target}.emplace();"]
            L += self.rcode(inner, "v", f"(*{target})", ind + "  ")
            return L + [f"{ind}}}"]
        return [f"{ind}{target}.emplace();"] + self.rcode(inner, "v", f"(*{target})", ind)

    def reader(self):
        s = self.s
        L = ["// Generated by tools/astgen/gen_ast.py from src/zoruz_compiler/ast/schema.def. Do not edit.",
             '#include "zoruz_compiler/ast/json.gen.h"', "", "namespace zoruz_compiler_ast::json::detail {", ""]
        for n in s.nodes:
            fields = self.fields[n]
            keys = ", ".join(f'"{f[2]}"' for f in fields)
            if n == s.base:
                L.append("bool read_BaseNode(const boost::json::object& o, bool skip_type, std::span<const std::string_view> own, BaseNode& r, ReadCtx& x) {")
                L.append("  for (const auto& kv : o) {")
                L.append("    const std::string_view k = kv.key();")
                L.append("    const boost::json::value& v = kv.value();")
                L.append('    if (skip_type && k == "type") continue;')
                L.append("    if (v.is_null() || is_one_of(k, own)) continue;")
                for f in fields:
                    L.append(f'    if (k == "{f[2]}") {{')
                    target = self.field_ref(n, "r", f[0], True)
                    if self.type_name_field(n, f[0]):
                        L.append("      std::string text;")
                        L += self.rcode(f[1][1], "v", "text", "      ")
                        L.append("      if (text.find('\\0') != std::string::npos) return x.fail(\"invalid value: a type string with a NUL character\");")
                        L.append(f"      r.{f[0]} = TypeName::copy(text);")
                    elif self.is_index(f[1]):
                        L.append(f"      if (!x.read_index(v, {target})) return false;")
                    else:
                        L.append(f"      {target}.emplace();")
                        L += self.rcode(f[1][1], "v", f"(*{target})", "      ")
                    L.append("      continue;")
                    L.append("    }")
                L.append("  }")
                L.append("  return true;")
                L.append("}")
                L.append("")
                continue
            if fields:
                L.append(f"static constexpr std::string_view {n}_keys[] = {{{keys}}};")
            own = f"{n}_keys" if fields else "std::span<const std::string_view>{}"
            L.append(f"bool read_{n}(In in, {n}& r, ReadCtx& x) {{")
            L.append("  const DepthGuard guard(x.depth);")
            L.append("  if (!guard) return x.too_deep();")
            req = [(i, f) for i, f in enumerate(fields) if f[4] == "r"]
            if n in s.records:
                L.append("  const boost::json::value& value = *in.v;")
                L.append("  if (value.is_array()) {")
                L.append("    const auto& a = value.get_array();")
                L.append("    const std::size_t n = a.size() - in.skip;")
                for i, f in enumerate(fields):
                    L.append(f"    if (n > {i}) {{")
                    L.append(f"      const boost::json::value& v = a[in.skip + {i}];")
                    L += self.read_field(f, self.field_ref(n, "r", f[0], True), "      ")
                    if f[4] == "r":
                        L.append("    } else {")
                        L.append(f'      return x.invalid_length(n, "{self.expect(n)} with {len(fields)} elements");')
                    L.append("    }")
                L.append(f"    if (n > {len(fields)}) return x.too_long(n, {len(fields)});")
                L.append("    return true;")
                L.append("  }")
                L.append(f'  if (!value.is_object()) return x.invalid_type(value, "{self.expect(n)}");')
                L.append("  const boost::json::object& o = value.get_object();")
            else:
                L.append(f'  const boost::json::object* object = x.node_object(in, "{self.expect(n)}");')
                L.append("  if (!object) return false;")
                L.append("  const boost::json::object& o = *object;")
            if req:
                L.append("  std::uint32_t seen = 0;")
            if fields:
                L.append("  for (const auto& kv : o) {")
                L.append("    const std::string_view k = kv.key();")
                L.append("    const boost::json::value& v = kv.value();")
                for i, f in enumerate(fields):
                    L.append(f'    if (k == "{f[2]}") {{')
                    if f[4] == "r":
                        L.append(f"      seen |= {1 << i}u;")
                    L += self.read_field(f, self.field_ref(n, "r", f[0], True), "      ")
                    L.append("      continue;")
                    L.append("    }")
                L.append("  }")
            for i, f in req:
                L.append(f'  if (!(seen & {1 << i}u)) return x.missing("{f[2]}");')
            if n in s.records:
                L.append("  return true;")
            else:
                L.append(f"  return read_BaseNode(o, in.skip != 0, {own}, r.base, x);")
            L.append("}")
            L.append("")
        for u in s.unions:
            fb = self.fallback(u)
            L.append(f"bool read_{u}(In in, {u}& u, ReadCtx& x, [[maybe_unused]] bool from_value) {{")
            L.append("  std::size_t i = 0;")
            L.append("  In rest{};")
            arms = []
            for i, (tag, typ, boxed) in enumerate(self.alts[u]):
                if boxed:
                    arms.append((i, [f"      auto& b = u.template emplace<{i}>(NodeBox<{typ}>::make());",
                                     f"      ok = read_{typ}(rest, *b, x);"]))
                else:
                    arms.append((i, [f"      ok = read_{typ}(rest, u.template emplace<{i}>(), x);"]))
            if not fb:
                L.append(f"  if (!x.union_tag(in, {u}_tags, from_value, i, rest)) return false;")
                L.append("  bool ok = false;")
            else:
                L.append(f"  if (x.union_tag(in, {u}_tags, false, i, rest)) {{")
                L.append("    bool ok = false;")
            ind = "  " if not fb else "    "
            L.append(f"{ind}switch (i) {{")
            for i, body in arms:
                L.append(f"{ind}  case {i}: {{")
                L += [ind + "  " + b[4:] for b in body]
                L.append(f"{ind}    break;")
                L.append(f"{ind}  }}")
            L.append(f"{ind}}}")
            if not fb:
                L.append("  return ok;")
            else:
                L.append("    if (ok) return true;")
                L.append("  }")
                L.append("  if (x.depth_failed) return false;")
                nf = len(self.alts[u])
                L.append(f"  auto& b = u.template emplace<{nf}>(NodeBox<{fb}>::make());")
                L.append(f"  if (read_{fb}(In{{in.v, 0}}, *b, x, false)) return true;")
                L.append("  if (x.depth_failed) return false;")
                L.append(f'  return x.fail("data did not match any variant of untagged enum {u}");')
            L.append("}")
            L.append("")
        L.append("}  // namespace zoruz_compiler_ast::json::detail")
        return "\n".join(L) + "\n"


    # ---- codecs.gen.cpp: read, copy, compare and write back one value of each type (for tests)
    def codecs(self):
        s = self.s
        L = ["// Generated by tools/astgen/gen_ast.py from src/zoruz_compiler/ast/schema.def. Do not edit.",
             '#include "zoruz_compiler/ast/json.gen.h"', "", "namespace zoruz_compiler_ast::json::detail {",
             "namespace {", ""]
        names = [n for n in s.nodes if n != s.base] + list(s.unions)
        for n in names:
            is_union = n in s.unions
            L.append(f"bool round_trip_{n}(const boost::json::value& in, boost::json::value& out, std::size_t& index, std::string& error) {{")
            L.append("  ReadCtx x;")
            L.append(f"  {n} r;")
            if is_union:
                L.append(f"  if (!read_{n}(In{{&in, 0}}, r, x, false)) return error = x.error, false;")
                L.append("  index = r.index();")
            else:
                L.append(f"  if (!read_{n}(In{{&in, 0}}, r, x)) return error = x.error, false;")
                L.append("  index = 0;")
            L.append(f"  const {n} copy = r;")
            L.append('  if (!(copy == r)) return error = "the copy differs", false;')
            L.append("  WriteCtx w;")
            if is_union:
                L.append(f'  if (!write_{n}(copy, out, w)) return error = "write failed", false;')
            else:
                L.append(f'  if (!write_{n}(copy, out.emplace_object(), w)) return error = "write failed", false;')
            L.append("  return true;")
            L.append("}")
            L.append("")
        L.append("const Codec all_codecs[] = {")
        for n in names:
            L.append(f'  {{"{n}", {"true" if n in s.unions else "false"}, round_trip_{n}}},')
        L.append("};")
        L.append("")
        L.append("}  // namespace")
        L.append("")
        L.append("std::span<const Codec> codecs() { return all_codecs; }")
        L.append("")
        L.append("}  // namespace zoruz_compiler_ast::json::detail")
        return "\n".join(L) + "\n"


def compiler_main(schema, outdir):
    g = CompilerGen(parse_schema(schema))
    os.makedirs(outdir, exist_ok=True)
    write_if_changed(os.path.join(outdir, "nodes.gen.h"), g.header())
    write_if_changed(os.path.join(outdir, "json.gen.h"), g.json_header())
    write_if_changed(os.path.join(outdir, "nodes.gen.cpp"), g.tables())
    write_if_changed(os.path.join(outdir, "write.gen.cpp"), g.writer())
    write_if_changed(os.path.join(outdir, "read.gen.cpp"), g.reader())
    write_if_changed(os.path.join(outdir, "codecs.gen.cpp"), g.codecs())
    for part in range(3):
        write_if_changed(os.path.join(outdir, f"unions_{part + 1}.gen.cpp"), g.union_members(part, 3))
    write_if_changed(os.path.join(outdir, "schema.json"), g.schema_json() + "\n")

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
    if len(sys.argv) == 4 and sys.argv[1] == "--compiler":
        compiler_main(sys.argv[2], sys.argv[3])
        return
    if len(sys.argv) == 6 and sys.argv[1] == "--bridge":
        sys.dont_write_bytecode = True  # no cache files in the source tree
        from bridge import bridge_main
        bridge_main(*sys.argv[2:6], write_if_changed)
        return
    schema, outdir = sys.argv[1], sys.argv[2]
    g = Gen(parse_schema(schema))
    os.makedirs(outdir, exist_ok=True)
    write_if_changed(os.path.join(outdir, "nodes.gen.h"), g.header())
    write_if_changed(os.path.join(outdir, "dump.gen.h"), g.dump_header())
    write_if_changed(os.path.join(outdir, "ast.gen.cpp"), g.source())


if __name__ == "__main__":
    main()
