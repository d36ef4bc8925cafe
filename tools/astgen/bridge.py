"""The bridge's field-by-field conversions between the ecma AST and the compiler AST (gen_ast.py
--bridge): reads both schemas and the pairing file (src/zoruz_compiler/bridge/conversions.def,
whose header says what it holds) and writes convert_forward.gen.h (ecma to compiler) and
convert_reverse.gen.h (back). Each conversion is a function template over the hand-written
converter it calls for whatever it does not pair itself.
"""
import re

from gen_ast import CompilerGen, Gen, parse_schema, parse_type

# The primitives both ASTs hold alike (copied as they are).
COPIED = {"bool", "f64", "u32"}


class PairingError(SystemExit):
    pass


class Pair:
    def __init__(self, ecma, zc, fields, lineno):
        self.ecma = ecma
        self.zc = zc
        self.fields = fields  # [(ecma field or None, compiler field or None)]
        self.lineno = lineno


def parse_pairing(path):
    """Returns (pairs forward, pairs back, hooks forward, hooks back, includes)."""
    forward, back, hooks_forward, hooks_back, includes = [], [], {}, {}, []
    with open(path) as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            where = f"{path}:{lineno}"
            kind, rest = line.split(None, 1)
            if kind == "include":
                includes.append(rest.strip())
                continue
            head, _, body = rest.partition(":")
            m = re.fullmatch(r"\s*(\w+)\s*(<->|->|<-)\s*(\w+)\s*", head)
            if not m:
                raise PairingError(f"{where}: expected NAME -> NAME")
            left, arrow, right = m.groups()
            if kind in ("forward", "back"):
                if arrow != "->":
                    raise PairingError(f"{where}: a hook converts one way (->)")
                table = hooks_forward if kind == "forward" else hooks_back
                fn = body.strip()
                if not re.fullmatch(r"[A-Za-z_][\w:]*", fn):
                    raise PairingError(f"{where}: a hook names one function")
                if (left, right) in table:
                    raise PairingError(f"{where}: {left} -> {right} has a hook already")
                table[(left, right)] = fn
                continue
            if kind != "pair":
                raise PairingError(f"{where}: unknown declaration {kind}")
            fields = []
            for tok in body.split():
                a, eq, b = tok.partition("=")
                if not eq:
                    b = a
                if not a and not b:
                    raise PairingError(f"{where}: an empty field")
                fields.append((a or None, b or None))
            pair = Pair(left, right, fields, lineno)
            if arrow in ("->", "<->"):
                forward.append(pair)
            if arrow in ("<-", "<->"):
                back.append(pair)
    return forward, back, hooks_forward, hooks_back, includes


class Bridge:
    def __init__(self, ecma_schema, zc_schema, pairing):
        self.ecma = Gen(parse_schema(ecma_schema))
        self.zc = CompilerGen(parse_schema(zc_schema))
        self.pairing = pairing
        (self.pairs_forward, self.pairs_back, self.hooks_forward, self.hooks_back,
         self.includes) = parse_pairing(pairing)
        self.by_forward = self.index(self.pairs_forward, "forward")
        self.by_back = self.index(self.pairs_back, "back")
        for table, pairs in ((self.hooks_forward, self.by_forward), (self.hooks_back, self.by_back)):
            for key in table:
                if key in pairs:
                    raise PairingError(f"{pairing}: {key[0]} -> {key[1]} is both paired and hooked")
        # Filled while the bodies are made: which generated conversion calls which, and the
        # hooks they use.
        self.calls = {}
        self.hooks_used = set()

    def where(self, pair):
        return f"{self.pairing}:{pair.lineno}"

    def index(self, pairs, direction):
        out = {}
        seen_source = set()
        for p in pairs:
            if p.ecma not in self.ecma.s.nodes:
                raise PairingError(f"{self.where(p)}: no ecma node {p.ecma}")
            if p.zc not in self.zc.s.nodes or p.zc in self.zc.s.records:
                raise PairingError(f"{self.where(p)}: no compiler node {p.zc}")
            source = p.ecma if direction == "forward" else p.zc
            if source in seen_source:
                raise PairingError(f"{self.where(p)}: {source} is converted {direction} twice")
            seen_source.add(source)
            key = (p.ecma, p.zc) if direction == "forward" else (p.zc, p.ecma)
            out[key] = p
        return out

    # ---- the fields of a pair

    def ecma_fields(self, n):
        return [(f, self.ecma.rt(t, n)) for f, t in self.ecma.s.nodes[n]]

    def zc_fields(self, n):
        return [(f[0], f[1]) for f in self.zc.fields[n]]

    def matched(self, p):
        """[(ecma field, ecma type, compiler field, compiler type)] for the paired fields, after
        checking that every field is placed once."""
        ef = dict(self.ecma_fields(p.ecma))
        zf = dict(self.zc_fields(p.zc))
        placed_e, placed_z, out = set(), set(), []
        for a, b in p.fields:
            if a is not None:
                if a not in ef:
                    raise PairingError(f"{self.where(p)}: {p.ecma} has no field {a}")
                if a in placed_e:
                    raise PairingError(f"{self.where(p)}: {p.ecma}.{a} is placed twice")
                placed_e.add(a)
            if b is not None:
                if b not in zf:
                    raise PairingError(f"{self.where(p)}: {p.zc} has no field {b}")
                if b in placed_z:
                    raise PairingError(f"{self.where(p)}: {p.zc}.{b} is placed twice")
                # A rarely set field lives in a cell of its own (set through `rare.edit()`); left
                # out, it stays unset.
                if a is not None and (p.zc, b) in self.zc.rare:
                    raise PairingError(f"{self.where(p)}: {p.zc}.{b} is a rarely set field: convert it by hand")
                placed_z.add(b)
            if a is not None and b is not None:
                out.append((a, ef[a], b, zf[b]))
        if ef.get("span") != ("prim", "Span"):
            raise PairingError(f"{self.where(p)}: {p.ecma} has no span for the compiler base")
        for f, t in ef.items():
            if f not in placed_e and f != "span" and t != ("prim", "SyntaxContext"):
                raise PairingError(f"{self.where(p)}: {p.ecma}.{f} is not placed (f= leaves it out)")
        for f in zf:
            if f not in placed_z:
                raise PairingError(f"{self.where(p)}: {p.zc}.{f} is not placed (=f leaves it out)")
        return out

    # ---- type names

    @staticmethod
    def ecma_name(t):
        return t[1] if t[0] in ("prim", "enum", "node", "union") else None

    @staticmethod
    def zc_name(t):
        return t[1] if t[0] == "name" else None

    def ecma_cpp(self, t):
        k = t[0]
        if k == "prim":
            return {"Span": "ecma::Span", "Atom": "ecma::Atom", "bool": "bool", "f64": "double",
                    "u32": "std::uint32_t", "SyntaxContext": "ecma::SyntaxContext"}[t[1]]
        if k in ("enum", "node", "union"):
            return f"ecma::{t[1]}"
        inner = self.ecma_cpp(t[1])
        return {"box": f"ecma::ArenaBox<{inner}>", "vec": f"ecma::Vec<{inner}>", "opt": f"std::optional<{inner}>"}[k]

    def zc_cpp(self, t):
        if t[0] == "name":
            return {"str": "std::string", "u32": "std::uint32_t", "bool": "bool", "f64": "double",
                    "json": "zc::Json"}.get(t[1], f"zc::{t[1]}")
        inner = self.zc_cpp(t[1])
        return {"box": f"zc::NodeBox<{inner}>", "vec": f"std::vector<{inner}>", "opt": f"std::optional<{inner}>"}[t[0]]

    def enum_members(self, schema, name):
        return [m for m, _ in schema.enums[name]]

    def enums_map(self, source_schema, source, target_schema, target):
        """Whether every member of the source enum has a target member of its name."""
        if source not in source_schema.enums or target not in target_schema.enums:
            return False
        return set(self.enum_members(source_schema, source)) <= set(self.enum_members(target_schema, target))

    # ---- one field, either way

    def call(self, fn, arg):
        return f"{fn}({arg})" if "::" in fn else f"cx.{fn}({arg})"

    def way(self, forward):
        """What differs between the two ways: the source's and the target's schema and names,
        the hooks and pairs, and how a pair, a box and a list element are made."""
        if forward:
            return {"name": "forward", "src": ("ecma", self.ecma_name, self.ecma.s),
                    "dst": ("compiler", self.zc_name, self.zc.s), "hooks": self.hooks_forward,
                    "pairs": self.by_forward, "owner": lambda p: p.ecma}
        return {"name": "back", "src": ("compiler", self.zc_name, self.zc.s),
                "dst": ("ecma", self.ecma_name, self.ecma.s), "hooks": self.hooks_back,
                "pairs": self.by_back, "owner": lambda p: p.zc}

    def value(self, w, p, src, s, t, what):
        """The C++ expression that converts `src` (source type s) to a value of target type t."""
        if s[0] == "box":
            return self.value(w, p, f"*{src}", s[1], t, what)
        forward = w["name"] == "forward"
        boxed = t[0] == "box"
        inner = t[1] if boxed else t
        (slabel, sname, sschema), (tlabel, tname, tschema) = w["src"], w["dst"]
        sn, tn = sname(s), tname(inner)
        if sn is None or tn is None:
            raise PairingError(f"{self.where(p)}: {what}: a list or option where the other side has none")
        # Forward, a compiler box holds the converted value, made in the box's own cell; back, an
        # ecma box is made in the arena by the conversion itself.
        wrap = ((lambda v: f"zc::NodeBox<{self.zc_cpp(inner)}>::of_result([&] {{ return {v}; }})")
                if forward and boxed else (lambda v: v))
        if (sn, tn) in w["hooks"]:
            self.hooks_used.add((w["name"], sn, tn))
            return wrap(self.call(w["hooks"][(sn, tn)], src))
        if (sn, tn) in w["pairs"]:
            self.calls.setdefault((w["name"], w["owner"](p)), set()).add(sn)
            if forward:
                return wrap(f"convert(cx, {src})")
            return f"boxed(cx, {src})" if boxed else f"value(cx, {src})"
        if not boxed and sn in COPIED and sn == tn:
            return src
        if not boxed and self.enums_map(sschema, sn, tschema, tn):
            return f"convert({src})"
        raise PairingError(f"{self.where(p)}: {what}: no conversion from {slabel} {sn} to {tlabel} {tn} "
                           f"(pair the nodes or name a hand-written one with `{w['name']} {sn} -> {tn}: FN`)")

    def assign(self, w, p, lhs, src, s, t, what, ind):
        """The lines that set the target field `lhs` from the source field `src`."""
        forward = w["name"] == "forward"
        bool_e, bool_z = ("prim", "bool"), ("name", "bool")
        if t[0] == "opt":
            if s[0] == "opt":
                return [f"{ind}if ({src}) {lhs} = {self.value(w, p, f'*{src}', s[1], t[1], what)};"]
            if forward and s == bool_e and t[1] == bool_z:
                return [f"{ind}if ({src}) {lhs} = true;"]
            return [f"{ind}{lhs} = {self.value(w, p, src, s, t[1], what)};"]
        if not forward and s == ("opt", bool_z) and t == bool_e:
            return [f"{ind}{lhs} = {src}.value_or(false);"]
        if t[0] == "vec":
            if s[0] != "vec":
                raise PairingError(f"{self.where(p)}: {what}: a list from a single value")
            if forward:
                L = [f"{ind}{lhs}.reserve({src}.size());"]
                push, some, none = f"{lhs}.push_back", f"{lhs}.emplace_back", "std::nullopt"
            else:
                element = self.ecma_cpp(t[1])
                L, push = [], f"{lhs}.push"
                some, none = f"{lhs}.push", f"{element}()"
            L.append(f"{ind}for (const auto& x : {src}) {{")
            arena = "" if forward else "cx.arena(), "
            if t[1][0] == "opt" and s[1][0] == "opt":
                v = self.value(w, p, "*x", s[1][1], t[1][1], what)
                v = v if forward else f"{self.ecma_cpp(t[1])}({v})"
                L += [f"{ind}  if (x)", f"{ind}    {some}({arena}{v});", f"{ind}  else", f"{ind}    {some}({arena}{none});"]
            else:
                L.append(f"{ind}  {push}({arena}{self.value(w, p, 'x', s[1], t[1], what)});")
            L.append(f"{ind}}}")
            return L
        if s[0] in ("opt", "vec"):
            raise PairingError(f"{self.where(p)}: {what}: an option or list into a single value")
        return [f"{ind}{lhs} = {self.value(w, p, src, s, t, what)};"]

    # ---- forward: ecma -> compiler

    def forward_body(self, p):
        fields = {b: (a, s) for a, s, b, _ in self.matched(p)}
        L = [f"template <class Cx>", f"zc::{p.zc} convert(Cx& cx, const ecma::{p.ecma}& n) {{",
             f"  zc::{p.zc} out;", "  cx.set_base(out.base, n.span);"]
        # In the compiler node's field order, as the hand-written conversions go.
        for b, t in self.zc_fields(p.zc):
            if b not in fields:
                continue
            a, s = fields[b]
            L += self.assign(self.way(True), p, f"out.{b}", f"n.{a}", s, t, f"{p.ecma}.{a}", "  ")
        L += ["  return out;", "}"]
        return L

    # ---- back: compiler -> ecma

    def back_body(self, p):
        fields = {a: (b, t) for a, _, b, t in self.matched(p)}
        L = [f"template <class Cx>", f"void fill(Cx& cx, ecma::{p.ecma}& out, const zc::{p.zc}& n) {{"]
        # In the ecma node's field order, as the hand-written conversions go: the span first, so
        # that the node's comments are filed before its children's.
        for a, t in self.ecma_fields(p.ecma):
            if a == "span":
                L.append("  out.span = cx.span_of(n.base);")
                continue
            if a not in fields:
                continue
            b, s = fields[a]
            L += self.assign(self.way(False), p, f"out.{a}", f"n.{b}", s, t, f"{p.zc}.{b}", "  ")
        L.append("}")
        return L

    # ---- shared

    def enum_converters(self, pairs, direction):
        """The enum conversions by member name that the generated bodies use."""
        used = []
        for p in pairs:
            for _, e, _, z in self.matched(p):
                while e[0] in ("opt", "vec", "box"):
                    e = e[1]
                while z[0] in ("opt", "vec", "box"):
                    z = z[1]
                if direction == "forward":
                    sn, tn, ss, ts, hooks = self.ecma_name(e), self.zc_name(z), self.ecma.s, self.zc.s, self.hooks_forward
                else:
                    sn, tn, ss, ts, hooks = self.zc_name(z), self.ecma_name(e), self.zc.s, self.ecma.s, self.hooks_back
                if (sn, tn) not in hooks and self.enums_map(ss, sn, ts, tn) and (sn, tn) not in used:
                    used.append((sn, tn))
        L = []
        for sn, tn in used:
            if direction == "forward":
                src_ns, dst_ns, members = "ecma", "zc", self.enum_members(self.ecma.s, sn)
            else:
                src_ns, dst_ns, members = "zc", "ecma", self.enum_members(self.zc.s, sn)
            L += [f"inline {dst_ns}::{tn} convert({src_ns}::{sn} value) {{", "  switch (value) {"]
            for m in members:
                L.append(f"    case {src_ns}::{sn}::{m}:")
                L.append(f"      return {dst_ns}::{tn}::{m};")
            L += ["  }", f"  return {dst_ns}::{tn}{{}};", "}", ""]
        return L

    def check_bounded(self, direction):
        """A generated conversion may reach itself only through a hand-written one: those watch
        the stack and the nesting limit."""
        graph = {k[1]: v for k, v in self.calls.items() if k[0] == direction}
        state = {}

        def visit(n, path):
            if state.get(n) == 2:
                return
            if state.get(n) == 1:
                raise PairingError(f"{self.pairing}: the generated {direction} conversions call each other in a "
                                   f"cycle ({' -> '.join(path + [n])}): let a hand-written one break it")
            state[n] = 1
            for m in sorted(graph.get(n, ())):
                visit(m, path + [n])
            state[n] = 2

        for n in sorted(graph):
            visit(n, [])

    def preamble(self, what):
        L = [f"// Generated by tools/astgen/gen_ast.py --bridge from src/ecma/ast/schema.def,",
             "// src/zoruz_compiler/ast/schema.def and src/zoruz_compiler/bridge/conversions.def. Do not edit.",
             f"// {what}", "#pragma once", "#include <optional>", "#include <string>", "#include <vector>", "",
             '#include "ecma/ast/ast.h"', '#include "zoruz_compiler/ast/ast.h"']
        L += [f'#include "{h}"' for h in self.includes]
        return L

    def header(self, forward):
        """convert_forward.gen.h or convert_reverse.gen.h."""
        self.calls = {}
        direction = "forward" if forward else "back"
        pairs = self.pairs_forward if forward else self.pairs_back
        bodies = []
        for p in pairs:
            bodies += (self.forward_body(p) if forward else self.back_body(p)) + [""]
        self.check_bounded(direction)
        for sn, tn in (self.hooks_forward if forward else self.hooks_back):
            if (direction, sn, tn) not in self.hooks_used:
                raise PairingError(f"{self.pairing}: no generated conversion uses `{direction} {sn} -> {tn}`")
        if forward:
            ns, source = "forward", lambda p: f"ecma::{p.ecma}"
            what = ("The conversions of the bundler AST into the compiler AST that copy field by field: "
                    "`convert(cx, node)`,\n// where cx is the forward converter (its `set_base` and the hand-written "
                    "conversions the pairing names).")
            declare = lambda p: [f"template <class Cx>", f"zc::{p.zc} convert(Cx& cx, const ecma::{p.ecma}& n);"]
        else:
            ns, source = "reverse", lambda p: f"zc::{p.zc}"
            what = ("The conversions of the compiler AST back into the bundler AST that copy field by field: "
                    "`fill(cx, out,\n// node)`, `value(cx, node)` and `boxed(cx, node)` (in cx's arena), where cx "
                    "is the reverse converter\n// (its `span_of`, `arena` and the hand-written conversions the "
                    "pairing names).")
            declare = lambda p: [f"template <class Cx>", f"void fill(Cx& cx, ecma::{p.ecma}& out, const zc::{p.zc}& n);"]
        L = self.preamble(what)
        L += ["", f"namespace zoruz_compiler_bridge::generated::{ns} {{", "", "namespace zc = ::zoruz_compiler_ast;", "",
              f"// Whether the conversion of {'an ecma' if forward else 'a compiler'} node kind is generated.",
              "template <class T>", "inline constexpr bool converts = false;"]
        for p in pairs:
            L += ["template <>", f"inline constexpr bool converts<{source(p)}> = true;"]
        L.append("")
        for p in pairs:
            L += declare(p)
        L.append("")
        if not forward:
            for p in pairs:
                L += [f"template <class Cx>", f"ecma::{p.ecma} value(Cx& cx, const zc::{p.zc}& n) {{",
                      f"  ecma::{p.ecma} out{{}};", "  fill(cx, out, n);", "  return out;", "}",
                      f"template <class Cx>", f"ecma::ArenaBox<ecma::{p.ecma}> boxed(Cx& cx, const zc::{p.zc}& n) {{",
                      f"  auto out = ecma::make_box<ecma::{p.ecma}>(cx.arena());", "  fill(cx, *out, n);",
                      "  return out;", "}"]
            L.append("")
        L += self.enum_converters(pairs, direction)
        L += bodies
        L.append(f"}}  // namespace zoruz_compiler_bridge::generated::{ns}")
        return "\n".join(L) + "\n"


def bridge_main(ecma_schema, zc_schema, pairing, outdir, write):
    import os
    b = Bridge(ecma_schema, zc_schema, pairing)
    os.makedirs(outdir, exist_ok=True)
    write(os.path.join(outdir, "convert_forward.gen.h"), b.header(True))
    write(os.path.join(outdir, "convert_reverse.gen.h"), b.header(False))
