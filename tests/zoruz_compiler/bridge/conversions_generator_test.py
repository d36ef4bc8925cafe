#!/usr/bin/env python3
"""The generator of the bridge's field-by-field conversions (tools/astgen, --bridge) on small
schemas: what it writes for each kind of field, and the pairings it refuses because the
conversion would drop a field, convert by guesswork or recurse past the hand-written entries
that watch the input's depth.

usage: conversions_generator_test.py TOOLS_ASTGEN_DIR
"""
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../../tools/astgen"))
from bridge import Bridge  # noqa: E402

ECMA = """
enum Kind: A B
node Leaf: span:Span ctxt:SyntaxContext name:Atom flag:bool kind:Kind
node Holder: span:Span leaf:Leaf items:Vec<Leaf> maybe:Option<Box<Leaf>> holes:Vec<Option<Expr>> expr:Expr
node Chain: span:Span next:Option<Box<Chain>>
union Expr: Leaf Holder
"""

COMPILER = """
base BaseNode: start:Option<u32> note:Option<str>/R
enum Kind: A="a" B="b"
enum WideKind: A="a" B="b" C="c"
node Leaf: name:str flag:Option<bool> kind:Kind
node WideLeaf: name:str flag:Option<bool> kind:WideKind
node RareLeaf: name:str flag:Option<bool> kind:Kind tag:Option<str>/R
node Holder: leaf:Leaf items:Vec<Leaf> maybe:Option<Leaf> holes:Vec<Option<Box<Expression>>> expr:Box<Expression>
node Chain: next:Option<Box<Chain>>
union Expression: Leaf Holder
"""

HOOKS = """
forward Atom -> str: text
forward Expr -> Expression: convert_expression
back str -> Atom: atom
back Expression -> Expr: convert_expression
"""

GOOD = HOOKS + """
pair Leaf <-> Leaf: name flag kind
pair Holder <-> Holder: leaf items maybe holes expr
"""


def generate(ecma, compiler, pairing):
    """(forward header, reverse header), or the generator's refusal as a string."""
    with tempfile.TemporaryDirectory() as d:
        paths = []
        for name, text in (("ecma.def", ecma), ("compiler.def", compiler), ("pairing.def", pairing)):
            paths.append(os.path.join(d, name))
            with open(paths[-1], "w") as f:
                f.write(text)
        try:
            b = Bridge(*paths)
            return b.header(True), b.header(False)
        except SystemExit as e:
            return str(e)


class WrittenConversions(unittest.TestCase):
    def test_each_kind_of_field(self):
        out = generate(ECMA, COMPILER, GOOD)
        self.assertIsInstance(out, tuple, out)
        forward, back = out
        # Each field kind's code, both ways: (direction, expected line).
        cases = [
            ("forward", "cx.set_base(out.base, n.span);"),
            ("forward", "out.name = cx.text(n.name);"),
            ("forward", "if (n.flag) out.flag = true;"),
            ("forward", "out.kind = convert(n.kind);"),
            ("forward", "case ecma::Kind::B:\n      return zc::Kind::B;"),
            ("forward", "out.leaf = convert(cx, n.leaf);"),
            ("forward", "out.items.reserve(n.items.size());"),
            ("forward", "out.items.push_back(convert(cx, x));"),
            ("forward", "if (n.maybe) out.maybe = convert(cx, **n.maybe);"),
            ("forward",
             "out.holes.emplace_back(zc::NodeBox<zc::Expression>::of_result([&] { return cx.convert_expression(*x); }));"),
            ("forward", "out.holes.emplace_back(std::nullopt);"),
            ("forward", "out.expr = zc::NodeBox<zc::Expression>::of_result([&] { return cx.convert_expression(n.expr); });"),
            ("back", "out.span = cx.span_of(n.base);"),
            ("back", "out.name = cx.atom(n.name);"),
            ("back", "out.flag = n.flag.value_or(false);"),
            ("back", "out.kind = convert(n.kind);"),
            ("back", "out.leaf = value(cx, n.leaf);"),
            ("back", "out.items.push(cx.arena(), value(cx, x));"),
            ("back", "if (n.maybe) out.maybe = boxed(cx, *n.maybe);"),
            ("back", "out.holes.push(cx.arena(), std::optional<ecma::Expr>(cx.convert_expression(**x)));"),
            ("back", "out.holes.push(cx.arena(), std::optional<ecma::Expr>());"),
            ("back", "out.expr = cx.convert_expression(*n.expr);"),
        ]
        for direction, line in cases:
            with self.subTest(direction=direction, line=line):
                self.assertIn(line, forward if direction == "forward" else back)
        # The syntax context has no compiler counterpart and is never read.
        self.assertNotIn("ctxt", forward)

    def test_fields_in_each_targets_order(self):
        forward, back = generate(ECMA, COMPILER, GOOD)
        # Forward in the compiler node's order, back in the ecma node's (span first).
        body = forward[forward.index("zc::Holder convert(Cx& cx, const ecma::Holder& n) {"):]
        order = [body.index(f"out.{f}") for f in ("base", "leaf", "items", "maybe", "holes", "expr")]
        self.assertEqual(order, sorted(order))
        body = back[back.index("void fill(Cx& cx, ecma::Holder& out, const zc::Holder& n) {"):]
        order = [body.index(f"out.{f}") for f in ("span", "leaf", "items", "maybe", "holes", "expr")]
        self.assertEqual(order, sorted(order))


class RefusedPairings(unittest.TestCase):
    def test_refusals(self):
        # (name, compiler schema, pairing, what the refusal says)
        cases = [
            ("an ecma field left unplaced", COMPILER, HOOKS + "pair Leaf -> Leaf: name kind =flag",
             "Leaf.flag is not placed (f= leaves it out)"),
            ("a compiler field left unplaced", COMPILER, HOOKS + "pair Leaf -> Leaf: name kind flag=",
             "Leaf.flag is not placed (=f leaves it out)"),
            ("a field neither node has", COMPILER, HOOKS + "pair Leaf -> Leaf: name flag kind extra",
             "Leaf has no field extra"),
            ("a field placed twice", COMPILER, HOOKS + "pair Leaf -> Leaf: name flag kind name=",
             "Leaf.name is placed twice"),
            ("a union without its hand-written conversion", COMPILER,
             "forward Atom -> str: text\npair Holder -> Holder: leaf= items= maybe= holes= =leaf =items =maybe =holes expr",
             "no conversion from ecma Expr to compiler Expression"),
            ("an enum member the other side lacks", COMPILER,
             "back str -> Atom: atom\npair Leaf <- WideLeaf: name flag kind",
             "no conversion from compiler WideKind to ecma Kind"),
            ("a rarely set field", COMPILER, HOOKS + "pair Leaf -> RareLeaf: name=tag =name flag kind",
             "RareLeaf.tag is a rarely set field"),
            ("a node converted twice one way", COMPILER,
             HOOKS + "pair Leaf -> Leaf: name flag kind\npair Leaf -> WideLeaf: name flag kind",
             "Leaf is converted forward twice"),
            ("a pair that is also hooked", COMPILER,
             HOOKS + "forward Leaf -> Leaf: leaf\npair Leaf -> Leaf: name flag kind", "both paired and hooked"),
            ("a list from a single value", COMPILER.replace("items:Vec<Leaf>", "items:Leaf"),
             HOOKS + "pair Leaf <-> Leaf: name flag kind\npair Holder -> Holder: leaf items maybe holes expr",
             "an option or list into a single value"),
            ("a hand-written conversion nothing uses", COMPILER, GOOD + "forward Leaf -> Holder: stale",
             "no generated conversion uses `forward Leaf -> Holder`"),
            # Recursion of the input's depth must pass a hand-written entry (stack and nesting guards).
            ("generated conversions that call themselves", COMPILER, HOOKS + "pair Chain -> Chain: next",
             "call each other in a cycle (Chain -> Chain)"),
        ]
        for name, compiler, pairing, message in cases:
            with self.subTest(name):
                out = generate(ECMA, compiler, pairing)
                self.assertIsInstance(out, str, "accepted")
                self.assertIn(message, out)


if __name__ == "__main__":
    unittest.main()
