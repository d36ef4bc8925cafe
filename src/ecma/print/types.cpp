// Type syntax: annotations, type parameters and arguments, the TypeScript declarations and
// expression wrappers. Flow spellings (FlowType and the Flow-only forms) are printed here too.

#include "ecma/print/impl.h"
#include "ecma/print/text.h"

namespace ecma::print_detail {

// Unwraps the annotation node and writes `: T`. Places where a type must stand without the colon,
// such as a return type after `=>`, a type predicate or Flow's unnamed parameters, skip this
// method and pass the inner `type_ann` to ts_type themselves.
void Printer::ts_type_ann(const TsTypeAnn& a) {
  w.punct(':');
  w.space();
  ts_type(a.type_ann);
}

// One node serves both dialects. With is_in, bound C and default D, TypeScript output is `in T
// extends C = D` and Flow output is `-T: C = D`. The infer type also comes through here, so its
// bound is written by the same code.
void Printer::ts_type_param(const TsTypeParam& p) {
  lead(p.span.lo);
  if (p.is_const) w.word("const");
  // In Flow, variance is a sign directly before the name and the bound follows a colon like an
  // annotation. The bound is finished inside this branch, so the shared code below has to leave it
  // alone.
  if (flow) {
    // Flow variance and bounds: `+T: C`
    if (p.is_out) w.punct('+');
    if (p.is_in) w.punct('-');
    ident(p.name);
    if (p.constraint) {
      w.punct(':');
      w.space();
      ts_type(*p.constraint);
    }
  } else {
    if (p.is_in) w.word("in");
    if (p.is_out) w.word("out");
    ident(p.name);
  }
  // Without the `!flow` test a Flow bound would be written twice, as `T: C extends C`.
  if (p.constraint && !flow) {
    w.spaced_word("extends");
    w.space();
    ts_type(*p.constraint);
  }
  // The default is spelled the same in both dialects and has to come last, after whichever form of
  // bound was written.
  if (p.default_) {
    w.space();
    w.punct('=');
    w.space();
    ts_type(*p.default_);
  }
}

// The angle brackets are written whatever the list holds, so deciding whether there is a parameter
// list at all is up to the caller.
void Printer::ts_type_params(const TsTypeParamDecl& d) {
  lead(d.span.lo);
  w.punct('<');
  comma_list(d.params, [&](const TsTypeParam& p) { ts_type_param(p); });
  w.punct('>');
}

void Printer::ts_type_args(const TsTypeParamInstantiation& a) {
  lead(a.span.lo);
  w.punct('<');
  comma_list(a.params, [&](const TsType& t) { ts_type(t); });
  w.punct('>');
}

// Qualified names nest to the left: `A.B.C` is a node with left `A.B` and right `C`. The recursion
// on the left side reaches `A` first, then each return adds a dot and one more name, so the output
// reads in source order.
void Printer::ts_entity_name(const TsEntityName& n) {
  if (auto i = n.get<Ident>()) {
    ident(*i);
    return;
  }
  // A name that is not an Ident must be a TsQualifiedName; the pointer is dereferenced without a
  // check.
  const TsQualifiedName& q = *n.get<TsQualifiedName>();
  ts_entity_name(q.left);
  w.punct('.');
  ident_name(q.right);
}

// The head is a general expression, not an entity name, so it goes through expr. Interface
// `extends` lists print their entries with this.
void Printer::ts_expr_with_type_args(const TsExprWithTypeArgs& e) {
  expr(e.expr);
  opt_type_args(e.type_args);
}

// The visitor has no catch-all branch, so a new kind of parameter added to the variant stops the
// build here until it gets a printing rule.
void Printer::ts_fn_param(const TsFnParam& p) {
  std::visit(support::Overloaded{
                 [&](const ArenaBox<BindingIdent>& b) {
                   // Flow's unnamed parameters (`(string, number) => void`, `[string]: T`)
                   if (b->id.sym.empty() && b->type_ann) {
                     // An empty name together with an annotation marks a parameter that is just a
                     // type. Going through binding_ident would treat it as a named binding with a
                     // `: T` after it; here the bare type is written instead. An empty name
                     // without an annotation still takes the ordinary path.
                     ts_type((*b->type_ann)->type_ann);
                     return;
                   }
                   binding_ident(*b);
                 },
                 [&](const ArenaBox<ArrayPat>& a) { array_pat(*a); },
                 [&](const ArenaBox<RestPat>& r) {
                   lead(r->span.lo);
                   w.punct("...");
                   // Flow's unnamed rest parameter `(...T) => void`
                   const BindingIdent* b = r->arg.get<BindingIdent>();
                   // The type of a rest parameter sits on the rest pattern and not on the binding
                   // inside it, so the test wants an empty name, no annotation on the binding and
                   // one on the pattern. `...T` passes; `...xs: T` has a name and falls through.
                   if (b && b->id.sym.empty() && !b->type_ann && r->type_ann) {
                     ts_type((*r->type_ann)->type_ann);
                     return;
                   }
                   pat(r->arg);
                   // Written after the inner pattern because the annotation belongs to the rest
                   // element as a whole: `...xs: T`.
                   opt_type_ann(r->type_ann);
                 },
                 [&](const ArenaBox<ObjectPat>& o) { object_pat(*o); },
             },
             p.base());
}

void Printer::ts_fn_params(const Vec<TsFnParam>& ps) {
  w.punct('(');
  comma_list(ps, [&](const TsFnParam& p) { ts_fn_param(p); });
  w.punct(')');
}

// Parameters go through ts_fn_param, so Flow's unnamed key `[string]: T` comes out as a bare type
// and a named one as `[k: string]: T`. The closing semi() is part of this method, so callers must
// not add another.
void Printer::ts_index_signature(const TsIndexSignature& s) {
  lead(s.span.lo);
  if (s.is_static) w.word("static");
  // Flow marks a read-only member with the covariance sign `+` where TypeScript uses the word:
  // `+[k: string]: T` against `readonly [k: string]: T`.
  if (s.readonly && flow)
    w.punct('+');
  else if (s.readonly)
    w.word("readonly");
  w.punct('[');
  comma_list(s.params, [&](const TsFnParam& p) { ts_fn_param(p); });
  w.punct(']');
  opt_type_ann(s.type_ann);
  semi();
}

// Each kind of member ends itself with semi(), so the code that prints a member list supplies only
// the line breaks or spaces between members. A new kind of member has to keep to this, or it would
// run into the next one.
void Printer::ts_type_element(const TsTypeElement& e) {
  // A computed key needs its brackets back, since the node holds just the inner expression:
  // `[a.b]` is stored as `a.b` plus the flag.
  auto key = [&](const Expr& k, bool computed) {
    if (computed) {
      w.punct('[');
      expr(k);
      w.punct(']');
    } else {
      expr(k);
    }
  };
  std::visit(support::Overloaded{
                 [&](const ArenaBox<TsCallSignatureDecl>& c) {
                   lead(c->span.lo);
                   if (c->is_static) w.word("static");
                   opt_type_params(c->type_params);
                   ts_fn_params(c->params);
                   opt_type_ann(c->type_ann);
                   semi();
                 },
                 [&](const ArenaBox<TsConstructSignatureDecl>& c) {
                   lead(c->span.lo);
                   w.word("new");
                   opt_type_params(c->type_params);
                   ts_fn_params(c->params);
                   opt_type_ann(c->type_ann);
                   semi();
                 },
                 [&](const ArenaBox<TsPropertySignature>& p) {
                   lead(p->span.lo);
                   if (p->readonly && flow)
                     w.punct('+');
                   else if (p->readonly)
                     w.word("readonly");
                   w.space();
                   key(p->key, p->computed);
                   if (p->optional) w.punct('?');
                   opt_type_ann(p->type_ann);
                   semi();
                 },
                 [&](const ArenaBox<TsGetterSignature>& g) {
                   lead(g->span.lo);
                   w.word("get");
                   w.space();
                   key(g->key, g->computed);
                   w.punct('(');
                   w.punct(')');
                   opt_type_ann(g->type_ann);
                   semi();
                 },
                 [&](const ArenaBox<TsSetterSignature>& s) {
                   lead(s->span.lo);
                   w.word("set");
                   w.space();
                   key(s->key, s->computed);
                   w.punct('(');
                   ts_fn_param(s->param);
                   w.punct(')');
                   // TypeScript does not accept a return type on a setter, so `: void` is limited
                   // to Flow output.
                   if (flow) {
                     // Flow writes the setter's return type
                     w.punct(':');
                     w.space();
                     w.word("void");
                   }
                   semi();
                 },
                 [&](const ArenaBox<TsMethodSignature>& m) {
                   lead(m->span.lo);
                   key(m->key, m->computed);
                   if (m->optional) w.punct('?');
                   opt_type_params(m->type_params);
                   ts_fn_params(m->params);
                   opt_type_ann(m->type_ann);
                   semi();
                 },
                 [&](const ArenaBox<TsIndexSignature>& s) { ts_index_signature(*s); },
                 [&](const ArenaBox<FlowType>& f) {
                   // Object type spreads and mapped members print as the type they are.
                   ts_type(TsType(f));
                   // ts_type writes a type without a terminator, so the member form adds it here.
                   semi();
                 },
             },
             e.base());
}

// `close` is the byte position of the closing brace. Callers compute it as the span's end minus
// one, because the end is exclusive: a body spanning 10 to 25 has its `}` at 24.
void Printer::ts_type_elements(const Vec<TsTypeElement>& members, BytePos close) {
  braced_lines(members, close, [&](const TsTypeElement& m) { ts_type_element(m); });
}

// Shared by unions and intersections, which differ just in `op`. Members are printed without added
// parentheses, so a nested function or conditional type must already be wrapped in a parenthesized
// type node. An empty list writes no operator and no type.
void Printer::type_list(BytePos lo, const Vec<TsType>& types, char op) {
  lead(lo);
  // a single member came with a leading operator (`| A`): without it, it would parse as `A` alone
  if (types.size() == 1) {
    w.punct(op);
    w.space();
  }
  // The operator goes before each member except the first, so three members give `A | B | C` with
  // two operators. The leading operator of a one-member list has been written above and is not
  // repeated by the loop.
  bool first = true;
  for (const auto& x : types) {
    if (!first) {
      w.space();
      w.punct(op);
      w.space();
    }
    first = false;
    ts_type(x);
  }
}

void Printer::ts_type(const TsType& t) {
  // Types can nest deeply, and each level is a recursive call. At the limit the same call is
  // handed to hop(), which must run it with a `depth` below hop_depth, or it would hop again
  // without end. The return comes before the increment, so the counter is not raised for the
  // attempt that was handed over.
  if (depth >= hop_depth) return hop([&] { ts_type(t); });
  ++depth;
  std::visit(support::Overloaded{
                 [&](const ArenaBox<TsKeywordType>& k) {
                   lead(k->span.lo);
                   // The tree uses one keyword kind for both dialects. Flow spells the top type
                   // `mixed` and the bottom type `empty`, where TypeScript has `unknown` and
                   // `never`; the other kinds go through to_text unchanged.
                   if (flow && k->kind == TsKeywordTypeKind::Unknown)
                     w.word("mixed");
                   else if (flow && k->kind == TsKeywordTypeKind::Never)
                     w.word("empty");
                   else
                     w.word(to_text(k->kind));
                 },
                 [&](const ArenaBox<TsThisType>& k) {
                   lead(k->span.lo);
                   w.word("this");
                 },
                 [&](const ArenaBox<TsFnType>& f) {
                   lead(f->span.lo);
                   opt_type_params(f->type_params);
                   ts_fn_params(f->params);
                   w.space();
                   w.punct("=>");
                   w.space();
                   // The return type is stored as an annotation node. Taking the type out of it
                   // avoids ts_type_ann, which would put a colon after the arrow.
                   ts_type(f->type_ann->type_ann);
                 },
                 [&](const ArenaBox<TsConstructorType>& f) {
                   lead(f->span.lo);
                   if (f->is_abstract) w.word("abstract");
                   w.word("new");
                   w.space();
                   opt_type_params(f->type_params);
                   ts_fn_params(f->params);
                   w.space();
                   w.punct("=>");
                   w.space();
                   ts_type(f->type_ann->type_ann);
                 },
                 [&](const ArenaBox<TsTypeRef>& r) {
                   lead(r->span.lo);
                   ts_entity_name(r->type_name);
                   opt_type_args(r->type_params);
                 },
                 [&](const ArenaBox<TsTypeQuery>& q) {
                   lead(q->span.lo);
                   w.word("typeof");
                   w.space();
                   // The operand is either an entity name or an import type. The import type is
                   // wrapped in a TsType so that the TsImportType branch of this same visitor
                   // prints it, giving `typeof import("m")`.
                   if (auto n = q->expr_name.sub<TsEntityName>())
                     ts_entity_name(*n);
                   else
                     ts_type(TsType(ArenaBox<TsImportType>(q->expr_name.get<TsImportType>())));
                   opt_type_args(q->type_args);
                 },
                 [&](const ArenaBox<TsTypeLit>& l) {
                   lead(l->span.lo);
                   // A span end of 0 has no byte before it, so 0 is passed on instead of
                   // subtracting one from it.
                   ts_type_elements(l->members, l->span.hi ? l->span.hi - 1 : 0);
                 },
                 [&](const ArenaBox<TsArrayType>& a) {
                   lead(a->span.lo);
                   // The brackets are simply put after the element type. An array of a union needs
                   // a TsParenthesizedType node as its element: `(A | B)[]` without one would
                   // print as `A | B[]`, which makes an array of B alone.
                   ts_type(a->elem_type);
                   w.punct('[');
                   w.punct(']');
                 },
                 [&](const ArenaBox<TsTupleType>& t2) {
                   lead(t2->span.lo);
                   w.punct('[');
                   comma_list(t2->elem_types, [&](const TsTupleElement& el) {
                     lead(el.span.lo);
                     // Labels are optional for each element, so `[a: A, B]` prints a pattern and a
                     // colon for the first and just the type for the second.
                     if (el.label) {
                       pat(*el.label);
                       w.punct(':');
                       w.space();
                     }
                     ts_type(el.ty);
                   });
                   w.punct(']');
                 },
                 [&](const ArenaBox<TsOptionalType>& o) {
                   lead(o->span.lo);
                   ts_type(o->type_ann);
                   w.punct('?');
                 },
                 [&](const ArenaBox<TsRestType>& r) {
                   lead(r->span.lo);
                   w.punct("...");
                   ts_type(r->type_ann);
                 },
                 [&](const ArenaBox<TsUnionType>& u) { type_list(u->span.lo, u->types, '|'); },
                 [&](const ArenaBox<TsIntersectionType>& u) { type_list(u->span.lo, u->types, '&'); },
                 [&](const ArenaBox<TsConditionalType>& c) {
                   lead(c->span.lo);
                   ts_type(c->check_type);
                   w.spaced_word("extends");
                   w.space();
                   ts_type(c->extends_type);
                   w.space();
                   w.punct('?');
                   w.space();
                   ts_type(c->true_type);
                   w.space();
                   w.punct(':');
                   w.space();
                   // A chain such as `A extends B ? C : D extends E ? F : G` nests in the false
                   // branch, where it needs no parentheses. Each further link is one more level of
                   // ts_type and counts toward the depth limit.
                   ts_type(c->false_type);
                 },
                 [&](const ArenaBox<TsInferType>& i) {
                   lead(i->span.lo);
                   w.word("infer");
                   w.space();
                   // Using the full parameter printer keeps a bound on the inferred name, as in
                   // `infer U extends C`.
                   ts_type_param(i->type_param);
                 },
                 [&](const ArenaBox<TsParenthesizedType>& p) {
                   lead(p->span.lo);
                   w.punct('(');
                   ts_type(p->type_ann);
                   w.punct(')');
                 },
                 [&](const ArenaBox<TsTypeOperator>& o) {
                   lead(o->span.lo);
                   w.word(to_text(o->op));
                   w.space();
                   ts_type(o->type_ann);
                 },
                 [&](const ArenaBox<TsIndexedAccessType>& i) {
                   lead(i->span.lo);
                   if (i->readonly) {
                     w.word("readonly");
                     w.space();
                   }
                   ts_type(i->obj_type);
                   w.punct('[');
                   ts_type(i->index_type);
                   w.punct(']');
                 },
                 [&](const ArenaBox<TsMappedType>& m) {
                   lead(m->span.lo);
                   w.punct('{');
                   w.space();
                   // Flow expresses the modifier as a variance sign alone: Minus gives `-`, while
                   // both Plus and True give `+`.
                   if (m->readonly && flow) {
                     w.punct(*m->readonly == TruePlusMinus::Minus ? '-' : '+');
                   } else if (m->readonly) {
                     // True stands for the plain modifier and gets no sign. Plus and Minus write
                     // theirs first, so the three results are `readonly`, `+readonly` and
                     // `-readonly`.
                     if (*m->readonly != TruePlusMinus::True) w.punct(to_text(*m->readonly));
                     w.word("readonly");
                     w.space();
                   }
                   w.punct('[');
                   // Prints the name and constraint by hand because a mapped type joins them with
                   // `in`, as in `[K in T]`. ts_type_param would write `extends` or, for Flow, a
                   // colon.
                   ident(m->type_param.name);
                   w.spaced_word("in");
                   w.space();
                   if (m->type_param.constraint) ts_type(*m->type_param.constraint);
                   if (m->name_type) {
                     w.spaced_word("as");
                     w.space();
                     ts_type(*m->name_type);
                   }
                   w.punct(']');
                   if (m->optional) {
                     // Same rule as for `readonly`: `?` for True, `+?` or `-?` when a sign was
                     // given. The mark belongs after the closing bracket and before the value
                     // type.
                     if (*m->optional != TruePlusMinus::True) w.punct(to_text(*m->optional));
                     w.punct('?');
                   }
                   if (m->type_ann) {
                     w.punct(':');
                     w.space();
                     ts_type(*m->type_ann);
                   }
                   semi();
                   w.space();
                   w.punct('}');
                 },
                 [&](const ArenaBox<TsLitType>& l) {
                   lead(l->span.lo);
                   std::visit(support::Overloaded{
                                  [&](const ArenaBox<Num>& n) { num(*n); },
                                  [&](const ArenaBox<Str>& s) { str(*s); },
                                  [&](const ArenaBox<Bool>& b) { w.word(b->value ? "true" : "false"); },
                                  [&](const ArenaBox<BigInt>& b) { bigint(*b); },
                                  [&](const ArenaBox<TsTplLitType>& tt) {
                                    w.raw("`");
                                    // Text chunks and types alternate, starting and ending with a
                                    // chunk, so there is normally one chunk more than there are
                                    // types. For `a${B}c` the chunks are `a` and `c` and the only
                                    // type is B; the size test keeps the last chunk from reading a
                                    // second type.
                                    for (size_t i = 0; i < tt->quasis.size(); ++i) {
                                      tpl_element_raw(tt->quasis[i]);
                                      if (i < tt->types.size()) {
                                        w.raw("${");
                                        ts_type(tt->types[i]);
                                        w.raw("}");
                                      }
                                    }
                                    w.raw("`");
                                  },
                              },
                              l->lit.base());
                 },
                 [&](const ArenaBox<TsTypePredicate>& p) {
                   // Covers `x is T`, `asserts x is T` and the bare `asserts x`, which has no
                   // type. The subject is either `this` or an identifier, and the latter is
                   // dereferenced without a check.
                   lead(p->span.lo);
                   if (p->asserts) w.word("asserts");
                   if (auto th = p->param_name.get<TsThisType>()) {
                     lead(th->span.lo);
                     w.word("this");
                   } else {
                     ident(*p->param_name.get<Ident>());
                   }
                   if (p->type_ann) {
                     w.spaced_word("is");
                     w.space();
                     // Takes the type out of its annotation so that no colon follows `is`.
                     ts_type(p->type_ann.value()->type_ann);
                   }
                 },
                 [&](const ArenaBox<TsImportType>& i) {
                   lead(i->span.lo);
                   w.word("import");
                   w.punct('(');
                   str(i->arg);
                   // Attributes are the second argument inside the parentheses and are printed as
                   // an ordinary expression. The qualifier and type arguments follow the closing
                   // parenthesis, giving `import("m").A<B>`.
                   if (i->attributes) {
                     comma();
                     expr(Expr(*i->attributes));
                   }
                   w.punct(')');
                   if (i->qualifier) {
                     w.punct('.');
                     ts_entity_name(*i->qualifier);
                   }
                   opt_type_args(i->type_args);
                 },
                 [&](const ArenaBox<FlowType>& f) {
                   // Flow-only forms; the Flow printer fills in the spellings it needs.
                   lead(f->span.lo);
                   // `arg`, `members` and `raw` mean different things for each kind. Optional
                   // parts are tested before use, so a form without its argument prints just its
                   // own marker, or nothing if it has none.
                   switch (f->kind) {
                     case FlowTypeKind::Maybe:
                       w.punct('?');
                       if (f->arg) {
                         // `? ?T`: two `?` together would read as `??`
                         const FlowType* inner = f->arg->get<FlowType>();
                         // Only a Maybe directly inside a Maybe needs the gap. In `?(?T)` the
                         // inner node is a parenthesized type, and the parenthesis already keeps
                         // the two marks apart.
                         if (inner && inner->kind == FlowTypeKind::Maybe) w.hard_space();
                         ts_type(*f->arg);
                       }
                       break;
                     case FlowTypeKind::Existential:
                       w.punct('*');
                       break;
                     case FlowTypeKind::ExactObject:
                       w.punct("{|");
                       // Members stay on the same line as the braces, unlike those of an ordinary
                       // object type, which go through braced_lines. Each one brings its own
                       // semi(), so just a space is added here.
                       for (const auto& m : f->members) {
                         w.space();
                         ts_type_element(m);
                       }
                       w.space();
                       w.punct("|}");
                       break;
                     case FlowTypeKind::Spread:
                       w.punct("...");
                       if (f->arg) ts_type(*f->arg);
                       break;
                     case FlowTypeKind::OptionalIndexedAccess:
                       // arg is the indexed access whose `[` is written `?.[`.
                       if (auto* ia = f->arg ? f->arg->get<TsIndexedAccessType>() : nullptr) {
                         // The parts of the indexed access are printed here and not by ts_type on
                         // the whole node, which would write `T[K]`. This way the result is
                         // `T?.[K]`. If the argument is missing or is another kind of type, the
                         // branch writes nothing.
                         ts_type(ia->obj_type);
                         w.punct("?.");
                         w.punct('[');
                         ts_type(ia->index_type);
                         w.punct(']');
                       }
                       break;
                     case FlowTypeKind::Renders:
                     case FlowTypeKind::RendersMaybe:
                     case FlowTypeKind::RendersStar:
                       w.word("renders");
                       // The mark is attached to the word, before the space: `renders T`,
                       // `renders? T`, `renders* T`.
                       if (f->kind == FlowTypeKind::RendersMaybe) w.punct('?');
                       if (f->kind == FlowTypeKind::RendersStar) w.punct('*');
                       w.space();
                       if (f->arg) ts_type(*f->arg);
                       break;
                     case FlowTypeKind::Checks:
                       // The type is optional because the predicate can stand alone: with an
                       // argument the result is `boolean %checks`, without one just `%checks`.
                       // Stored raw text is appended as it is, directly after the word.
                       if (f->arg) {
                         ts_type(*f->arg);
                         w.space();
                       }
                       w.punct('%');
                       w.word("checks");
                       if (f->raw) w.raw(*f->raw);
                       break;
                     case FlowTypeKind::Implies:
                       w.word("implies");
                       w.space();
                       if (f->arg) ts_type(*f->arg);
                       break;
                     case FlowTypeKind::Mapped:
                       if (f->arg) ts_type(*f->arg);
                       break;
                     case FlowTypeKind::Component:
                       w.word("component");
                       // Writes everything from the opening parenthesis on; the keyword is the
                       // caller's part.
                       component_type_rest(*f);
                       break;
                     case FlowTypeKind::Other:
                       // Forms without a printing rule of their own keep their text verbatim, so
                       // changes made elsewhere in the tree do not show up inside it.
                       if (f->raw) w.raw(*f->raw);
                       break;
                   }
                 },
             },
             t.base());
  --depth;
}

// Members share the node types of object types, but ts_type_element cannot print them: it ends
// each one with semi(), and here they are comma separated. The list is expected to hold property
// signatures and Spread nodes; no other kind is written.
void Printer::component_type_rest(const FlowType& t) {
  w.punct('(');
  comma_list(t.members, [&](const TsTypeElement& m) {
    if (auto* p = m.get<TsPropertySignature>()) {
      lead(p->span.lo);
      expr(p->key);
      if (p->optional) w.punct('?');
      opt_type_ann(p->type_ann);
    } else if (auto* s = m.get<FlowType>(); s && s->kind == FlowTypeKind::Spread) {
      lead(s->span.lo);
      w.punct("...");
      // For a component's rest parameter `raw` holds its name, so `...rest: T` has both parts and
      // `...T` just the type. The Spread case in ts_type does not look at `raw`.
      if (s->raw) {
        w.word(*s->raw);
        w.punct(':');
        w.space();
      }
      if (s->arg) ts_type(*s->arg);
    }
  });
  w.punct(')');
  // The argument is written without a keyword of its own. In `component(a: A) renders B` the word
  // comes from the argument, which is then a Renders node.
  if (t.arg) {
    w.space();
    ts_type(*t.arg);
  }
}

// Modifiers follow the order TypeScript demands: accessibility, then `override`, then `readonly`,
// as in `private override readonly x: T`. Decorators go before all of them.
void Printer::ts_param_prop(const TsParamProp& p) {
  decorators(p.decorators);
  lead(p.span.lo);
  accessibility(p.accessibility);
  if (p.is_override) w.word("override");
  if (p.readonly) w.word("readonly");
  w.space();
  std::visit(support::Overloaded{
                 [&](const ArenaBox<BindingIdent>& b) { binding_ident(*b); },
                 [&](const ArenaBox<AssignPat>& a) {
                   lead(a->span.lo);
                   // The type annotation is part of the left pattern, so it lands before the
                   // default value: `x: T = 1`.
                   pat(a->left);
                   w.space();
                   w.punct('=');
                   w.space();
                   expr(a->right);
                 },
             },
             p.param.base());
}

void Printer::ts_interface_decl(const TsInterfaceDecl& d) {
  lead(d.span.lo);
  if (d.declare) w.word("declare");
  w.word("interface");
  w.space();
  ident(d.id);
  opt_type_params(d.type_params);
  // Tested so that an interface without bases does not get a dangling `extends`.
  if (!d.extends.empty()) {
    w.spaced_word("extends");
    w.space();
    comma_list(d.extends, [&](const TsExprWithTypeArgs& e) { ts_expr_with_type_args(e); });
  }
  w.space();
  lead(d.body.span.lo);
  ts_type_elements(d.body.body, d.body.span.hi ? d.body.span.hi - 1 : 0);
}

// A dotted name is stored as nested declarations. For `namespace A.B.C {}` ts_decl writes `A`, two
// calls here add `.B` and `.C`, and the third prints the block. From a nested declaration just its
// name and body are used.
void Printer::ts_namespace_body(const TsNamespaceBody& b) {
  if (auto blk = b.get<TsModuleBlock>()) {
    lead(blk->span.lo);
    w.punct('{');
    w.indent();
    for (const auto& item : blk->body) {
      w.newline();
      module_item(item);
    }
    // The indent is removed before the line break so that the closing brace lines up with the
    // opening statement. An empty block still puts the brace on its own line.
    w.dedent();
    w.newline();
    w.punct('}');
    return;
  }
  const TsNamespaceDecl& ns = *b.get<TsNamespaceDecl>();
  w.punct('.');
  ident(ns.id);
  w.space();
  ts_namespace_body(ns.body);
}

// The catch-all at the end makes the other Decl kinds, such as FnDecl, print nothing here. It also
// means that a new type declaration without a branch of its own would vanish from the output with
// no compile error.
void Printer::ts_decl(const Decl& d) {
  std::visit(support::Overloaded{
                 [&](const ArenaBox<TsInterfaceDecl>& i) { ts_interface_decl(*i); },
                 [&](const ArenaBox<TsTypeAliasDecl>& a) {
                   lead(a->span.lo);
                   if (a->declare) w.word("declare");
                   w.word("type");
                   w.space();
                   ident(a->id);
                   opt_type_params(a->type_params);
                   w.space();
                   w.punct('=');
                   w.space();
                   ts_type(a->type_ann);
                   semi();
                 },
                 [&](const ArenaBox<TsEnumDecl>& e) {
                   lead(e->span.lo);
                   if (e->declare) w.word("declare");
                   if (e->is_const) w.word("const");
                   w.word("enum");
                   w.space();
                   ident(e->id);
                   w.space();
                   w.punct('{');
                   w.indent();
                   comma_list(
                       e->members,
                       [&](const TsEnumMember& m) {
                         lead(m.span.lo);
                         // Member names are identifiers or string literals, and a string keeps its
                         // literal form, as in `"a-b" = 1`.
                         if (auto i = m.id.get<Ident>())
                           ident(*i);
                         else
                           str(*m.id.get<Str>());
                         if (m.init) {
                           w.space();
                           w.punct('=');
                           w.space();
                           expr(*m.init);
                         }
                       },
                       CommaList::OnePerLine);
                   w.dedent();
                   // An empty enum skips the line break and closes on the same line.
                   if (!e->members.empty()) w.newline();
                   w.punct('}');
                 },
                 [&](const ArenaBox<TsModuleDecl>& m) {
                   lead(m->span.lo);
                   if (m->declare) w.word("declare");
                   // `declare global` has no name to print, so `id` is not looked at in this case.
                   // Otherwise the flag picks the keyword, and the name may be a string, as in
                   // `declare module "m"`.
                   if (m->global) {
                     w.word("global");
                   } else {
                     w.word(m->namespace_ ? "namespace" : "module");
                     w.space();
                     if (auto i = m->id.get<Ident>())
                       ident(*i);
                     else
                       str(*m->id.get<Str>());
                   }
                   // A module without a body is a complete statement, `declare module "m";`, and
                   // needs the terminator that a block makes unnecessary.
                   if (m->body) {
                     w.space();
                     ts_namespace_body(*m->body);
                   } else {
                     semi();
                   }
                 },
                 [&](const ArenaBox<FlowOpaqueType>& o) {
                   lead(o->span.lo);
                   if (o->declare) w.word("declare");
                   w.word("opaque");
                   w.word("type");
                   w.space();
                   ident(o->id);
                   opt_type_params(o->type_params);
                   // The supertype and the implementation are independent: `opaque type T: S = U`
                   // has both, while a declared one often stops after `: S`.
                   if (o->supertype) {
                     w.punct(':');
                     w.space();
                     ts_type(*o->supertype);
                   }
                   if (o->impltype) {
                     w.space();
                     w.punct('=');
                     w.space();
                     ts_type(*o->impltype);
                   }
                   semi();
                 },
                 [&](const ArenaBox<FlowDeclareModuleExports>& m) {
                   lead(m->span.lo);
                   // `declare` is a fixed part of this form, so it is written without testing a
                   // flag.
                   w.word("declare");
                   w.word("module");
                   w.punct('.');
                   w.word("exports");
                   opt_type_ann(m->type_ann);
                   semi();
                 },
                 [&](const auto&) {},
             },
             d.base());
}

// Says whether the declaration's own printing would begin with `declare`, for the six kinds that
// decl_without_declare can strip. The two lists must stay in step. Other kinds give false, enums
// and modules included, although those nodes carry a `declare` flag too.
bool Printer::is_declared(const Decl& d) {
  if (auto* f = d.get<FnDecl>()) return f->declare;
  if (auto* c = d.get<ClassDecl>()) return c->declare;
  if (auto* v = d.get<VarDecl>()) return v->declare;
  if (auto* i = d.get<TsInterfaceDecl>()) return i->declare;
  if (auto* t = d.get<TsTypeAliasDecl>()) return t->declare;
  if (auto* o = d.get<FlowOpaqueType>()) return o->declare;
  return false;
}

// Prints a declared declaration without its `declare` (the caller wrote `declare export`).
void Printer::decl_without_declare(const Decl& d) {
  // The flag is switched off in the tree itself while decl() runs, even though `d` is const, so
  // the same tree must not be read by another thread meanwhile. Afterwards it is set to true
  // rather than to a saved value, which is right only if it was true on entry; check is_declared
  // first.
  auto with_cleared = [&](bool& flag) {
    flag = false;
    decl(d);
    flag = true;
  };
  if (auto* f = d.get<FnDecl>()) return with_cleared(f->declare);
  if (auto* c = d.get<ClassDecl>()) return with_cleared(c->declare);
  if (auto* v = d.get<VarDecl>()) return with_cleared(v->declare);
  if (auto* i = d.get<TsInterfaceDecl>()) return with_cleared(i->declare);
  if (auto* t = d.get<TsTypeAliasDecl>()) return with_cleared(t->declare);
  if (auto* o = d.get<FlowOpaqueType>()) return with_cleared(o->declare);
  // Kinds without a branch above are printed as they are, with whatever prefix their own printing
  // gives them.
  decl(d);
}

void Printer::ts_module_decl(const ModuleDecl& d) {
  std::visit(support::Overloaded{
                 [&](const ArenaBox<TsImportEqualsDecl>& i) {
                   lead(i->span.lo);
                   if (i->is_export) w.word("export");
                   w.word("import");
                   if (i->is_type_only) w.word("type");
                   w.space();
                   ident(i->id);
                   w.space();
                   w.punct('=');
                   w.space();
                   // The right side is either a dotted name, `import A = B.C`, or an external
                   // module, `import A = require("m")`. The second is not a call expression in the
                   // tree, so its parentheses are written by hand.
                   if (auto n = i->module_ref.sub<TsEntityName>()) {
                     ts_entity_name(*n);
                   } else {
                     const TsExternalModuleRef& r = *i->module_ref.get<TsExternalModuleRef>();
                     lead(r.span.lo);
                     w.word("require");
                     w.punct('(');
                     str(r.expr);
                     w.punct(')');
                   }
                   semi();
                 },
                 [&](const ArenaBox<TsExportAssignment>& e) {
                   lead(e->span.lo);
                   w.word("export");
                   w.space();
                   w.punct('=');
                   w.space();
                   expr(e->expr);
                   semi();
                 },
                 [&](const ArenaBox<TsNamespaceExportDecl>& e) {
                   lead(e->span.lo);
                   // No spaces are requested between these words or before the name; the line
                   // depends on the writer to keep neighbouring words apart.
                   w.word("export");
                   w.word("as");
                   w.word("namespace");
                   ident(e->id);
                   semi();
                 },
                 [&](const auto&) {},
             },
             d.base());
}

// Operands are handed to expr() and no parentheses are added here around them. As in ts_decl, the
// catch-all prints nothing for expression kinds without a branch.
void Printer::ts_expr(const Expr& e) {
  std::visit(support::Overloaded{
                 [&](const ArenaBox<TsTypeAssertion>& a) {
                   lead(a->span.lo);
                   // Both dialects share this node but order it differently: Flow puts the
                   // expression first, `(x: T)`, and TypeScript the type, `<T>x`. The parentheses
                   // belong to the Flow syntax, and the early return keeps the angle-bracket form
                   // from following it.
                   if (flow) {
                     // a Flow type cast `(x: T)`
                     w.punct('(');
                     expr(a->expr);
                     w.punct(':');
                     w.space();
                     ts_type(a->type_ann);
                     w.punct(')');
                     return;
                   }
                   w.punct('<');
                   ts_type(a->type_ann);
                   w.punct('>');
                   expr(a->expr);
                 },
                 [&](const ArenaBox<TsConstAssertion>& a) {
                   lead(a->span.lo);
                   expr(a->expr);
                   w.spaced_word("as");
                   w.word("const");
                 },
                 [&](const ArenaBox<TsNonNullExpr>& a) {
                   lead(a->span.lo);
                   expr(a->expr);
                   w.punct('!');
                 },
                 [&](const ArenaBox<TsAsExpr>& a) {
                   lead(a->span.lo);
                   expr(a->expr);
                   w.spaced_word("as");
                   w.space();
                   ts_type(a->type_ann);
                 },
                 [&](const ArenaBox<TsInstantiation>& a) {
                   lead(a->span.lo);
                   expr(a->expr);
                   // The type arguments are what makes this node, as in `f<T>` without a call, so
                   // they must be present and are dereferenced directly.
                   ts_type_args(*a->type_args);
                 },
                 [&](const ArenaBox<TsSatisfiesExpr>& a) {
                   lead(a->span.lo);
                   expr(a->expr);
                   w.spaced_word("satisfies");
                   w.space();
                   ts_type(a->type_ann);
                 },
                 [&](const auto&) {},
             },
             e.base());
}

}  // namespace ecma::print_detail
