// Expressions, patterns, functions and classes.

#include <optional>
#include <string>
#include <vector>

#include "ecma/print/impl.h"
#include "ecma/print/text.h"

namespace ecma::print_detail {

// ---- functions and classes

void Printer::decorators(const Vec<Decorator>& ds) {
  // A hard space ends every decorator, the last one included, so the next decorator or the
  // `class`, key or parameter that follows stays on the same line and apart from it.
  for (const auto& d : ds) {
    lead(d.span.lo);
    w.punct('@');
    expr(d.expr);
    w.hard_space();
  }
}

void Printer::param(const Param& p) {
  decorators(p.decorators);
  pat(p.pat);
}

void Printer::params(const Vec<Param>& ps) {
  w.punct('(');
  comma_list(ps, [&](const Param& p) { param(p); });
  w.punct(')');
}

// A Flow component's parameters, kept as one object pattern: `a: T = d, 'b' as c: U, ...r: R`.
void Printer::component_params(const Vec<Param>& ps) {
  // Applies when the whole parameter list is one object pattern; no parameters, two or more, or
  // another kind of pattern fall back to the ordinary list. The pattern's own braces are left out,
  // because its properties stand for the parameters.
  const ObjectPat* op = ps.size() == 1 ? ps[0].pat.get<ObjectPat>() : nullptr;
  if (!op) return params(ps);
  w.punct('(');
  object_pat_props(op->props, true);
  w.punct(')');
}

// `hook` and `component` declarations in Flow printing (elsewhere they print as functions).
void Printer::flow_function(const Function& f, const Ident* name) {
  // Reached from function(), which has already printed the decorators and the comments at the
  // start, so neither is printed here. A null name gives an anonymous form, and a null body ends
  // the declaration with a semicolon.
  const bool component = f.flow_kind == FlowFnKind::Component;
  w.word(component ? "component" : "hook");
  if (name) {
    w.space();
    ident(*name);
  }
  opt_type_params(f.type_params);
  if (component) {
    component_params(f.params);
    // A component's return type stands bare after a space, `component A(x: T) R`, so the inner
    // type is passed on instead of the annotation. A hook goes through opt_type_ann as a function
    // does.
    if (f.return_type) {
      w.space();
      ts_type((*f.return_type)->type_ann);
    }
  } else {
    params(f.params);
    opt_type_ann(f.return_type);
  }
  if (f.body) {
    w.space();
    block(*f.body);
  } else {
    semi();
  }
}

// Prints declarations and function expressions alike; the unnamed flag does not affect the output.
// Decorators come out before the comments at the function's own start, so the order of these first
// two calls decides where such comments land.
void Printer::function(const Function& f, const Ident* name, bool) {
  decorators(f.decorators);
  lead(f.span.lo);
  // Both conditions matter: without Flow printing, a hook or component goes on below and comes out
  // with the `function` keyword and a plain parameter list.
  if (flow && f.flow_kind != FlowFnKind::Function) return flow_function(f, name);
  if (f.is_async) w.word("async");
  w.word("function");
  if (f.is_generator) w.punct('*');
  if (name) {
    w.space();
    ident(*name);
  }
  opt_type_params(f.type_params);
  params(f.params);
  opt_type_ann(f.return_type);
  if (f.body) {
    w.space();
    block(*f.body);
  } else {
    semi();
  }
}

void Printer::accessibility(Accessibility a) {
  if (a != Accessibility::None) w.word(to_text(a));
}

// Declarations and class expressions both come here; a null name leaves the class anonymous. The
// heritage clauses must keep this order: type parameters, `extends` with its type arguments,
// `mixins`, then `implements`.
void Printer::class_(const Class& c, const Ident* name) {
  decorators(c.decorators);
  lead(c.span.lo);
  if (c.is_abstract) w.word("abstract");
  w.word("class");
  if (name) {
    w.space();
    ident(*name);
  }
  opt_type_params(c.type_params);
  if (c.super_class) {
    w.spaced_word("extends");
    w.space();
    expr(*c.super_class);
    opt_type_args(c.super_type_params);
  }
  if (!c.mixins.empty()) {
    w.spaced_word("mixins");
    w.space();
    comma_list(c.mixins, [&](const TsExprWithTypeArgs& i) { ts_expr_with_type_args(i); });
  }
  if (!c.implements.empty()) {
    w.spaced_word("implements");
    w.space();
    comma_list(c.implements, [&](const TsExprWithTypeArgs& i) { ts_expr_with_type_args(i); });
  }
  w.space();
  w.punct('{');
  // The span's end is exclusive, so the closing brace sits one before it: an end of 25 gives 24,
  // and the test below asks for comments before 25. An end of 0 stays 0 instead of being
  // decremented.
  BytePos close = c.span.hi ? c.span.hi - 1 : 0;
  // A body without members is still opened over several lines when a comment stands between the
  // braces, since close_comments is called only inside this branch.
  if (!c.body.empty() || comments.has_before(close + 1)) {
    w.indent();
    for (const auto& m : c.body) {
      w.newline();
      class_member(m);
    }
    // Comments after the last member are printed before the dedent, so they line up with the
    // members and not with the closing brace.
    close_comments(close);
    w.dedent();
    w.newline();
  }
  w.mark(close);
  w.punct('}');
}

namespace {
// Writes the modifiers of a method in the order the grammar wants: `static`, accessibility,
// `abstract`, `override`, `async`, then `get` or `set`, then `*`. The key is left to the caller.
template <class M>
void method_head(Printer& p, const M& m) {
  if (m.is_static) p.w.word("static");
  p.accessibility(m.accessibility);
  if (m.is_abstract) p.w.word("abstract");
  if (m.is_override) p.w.word("override");
  if (m.function->is_async) p.w.word("async");
  if (m.kind == MethodKind::Getter) p.w.word("get");
  if (m.kind == MethodKind::Setter) p.w.word("set");
  // A generator's `*` already separates the modifiers from the key, as in `async*a`. Otherwise a
  // space is needed if any modifier was written, as in `static a`, and none for a bare `a`. A
  // modifier added above must be added to this condition too, or it may run into the key.
  if (m.function->is_generator)
    p.w.punct('*');
  else if (m.is_static || m.is_abstract || m.is_override || m.function->is_async || m.kind != MethodKind::Method ||
           m.accessibility != Accessibility::None)
    p.w.space();
}
// A class method or private method: modifiers, key, signature and body.
template <class M, class Key>
void class_method(Printer& p, const M& m, Key&& key) {
  // The key arrives as a callable because ClassMethod and PrivateMethod hold keys of different
  // types, printed by prop_name and private_name; all else is shared. A method without a body,
  // such as an overload or an abstract one, ends in a semicolon.
  const Function& f = *m.function;
  p.decorators(f.decorators);
  p.lead(m.span.lo);
  method_head(p, m);
  key();
  if (m.is_optional) p.w.punct('?');
  p.opt_type_params(f.type_params);
  p.params(f.params);
  p.opt_type_ann(f.return_type);
  if (f.body) {
    p.w.space();
    p.block(*f.body);
  } else {
    p.semi();
  }
}

}  // namespace

void Printer::class_member(const ClassMember& m) {
  // Type annotation, initialiser and end of a class field (plain, private or accessor).
  auto field_tail = [&](const auto& f) {
    opt_type_ann(f.type_ann);
    if (f.value) {
      w.space();
      w.punct('=');
      w.space();
      expr(*f.value);
    }
    semi();
    // Trailing comments come after the semicolon. Written before it, a `//` comment would swallow
    // the semicolon.
    trail(f.span.hi, true);
  };
  std::visit(support::Overloaded{
                 [&](const ArenaBox<Constructor>& b) {
                   lead(b->span.lo);
                   accessibility(b->accessibility);
                   prop_name(b->key);
                   if (b->is_optional) w.punct('?');
                   w.punct('(');
                   comma_list(b->params, [&](const ParamOrTsParamProp& p) {
                     // A parameter property such as `private x: number` has its own printer.
                     // Whatever is not one must be a Param, since the other branch dereferences
                     // the result without testing it.
                     if (auto tp = p.get<TsParamProp>())
                       ts_param_prop(*tp);
                     else
                       param(*p.get<Param>());
                   });
                   w.punct(')');
                   if (b->body) {
                     w.space();
                     block(*b->body);
                   } else {
                     semi();
                   }
                 },
                 [&](const ArenaBox<ClassMethod>& b) { class_method(*this, *b, [&] { prop_name(b->key); }); },
                 [&](const ArenaBox<PrivateMethod>& b) { class_method(*this, *b, [&] { private_name(b->key); }); },
                 [&](const ArenaBox<ClassProp>& b) {
                   decorators(b->decorators);
                   lead(b->span.lo);
                   if (b->declare) w.word("declare");
                   if (b->is_static) w.word("static");
                   accessibility(b->accessibility);
                   if (b->is_abstract) w.word("abstract");
                   if (b->is_override) w.word("override");
                   // Flow marks a read-only field with the variance sign `+`, while TypeScript
                   // spells out `readonly`. The spacing test below counts either form as a
                   // modifier.
                   if (b->readonly && flow)
                     w.punct('+');
                   else if (b->readonly)
                     w.word("readonly");
                   // Has to name every modifier written above, so that the last one is kept apart
                   // from the key; a field without modifiers starts directly with its key.
                   if (b->declare || b->is_static || b->accessibility != Accessibility::None || b->is_abstract ||
                       b->is_override || b->readonly)
                     w.space();
                   prop_name(b->key);
                   if (b->is_optional) w.punct('?');
                   if (b->definite) w.punct('!');
                   field_tail(*b);
                 },
                 [&](const ArenaBox<PrivateProp>& b) {
                   decorators(b->decorators);
                   lead(b->span.lo);
                   if (b->is_static) w.word("static");
                   accessibility(b->accessibility);
                   if (b->is_override) w.word("override");
                   if (b->readonly) w.word("readonly");
                   if (b->is_static || b->accessibility != Accessibility::None || b->is_override || b->readonly)
                     w.space();
                   private_name(b->key);
                   if (b->is_optional) w.punct('?');
                   if (b->definite) w.punct('!');
                   field_tail(*b);
                 },
                 [&](const ArenaBox<AutoAccessor>& b) {
                   decorators(b->decorators);
                   lead(b->span.lo);
                   if (b->is_static) w.word("static");
                   accessibility(b->accessibility);
                   if (b->is_abstract) w.word("abstract");
                   if (b->is_override) w.word("override");
                   // This word is written for every auto accessor, so the space before the key
                   // needs no condition here, unlike in the fields above.
                   w.word("accessor");
                   w.space();
                   // The key is either a private name or one of the property name forms; the
                   // second branch relies on that and dereferences the narrowed value unchecked.
                   if (auto pn = b->key.get<PrivateName>())
                     private_name(*pn);
                   else
                     prop_name(*b->key.sub<PropName>());
                   if (b->definite) w.punct('!');
                   field_tail(*b);
                 },
                 [&](const ArenaBox<StaticBlock>& b) {
                   lead(b->span.lo);
                   w.word("static");
                   w.space();
                   block(b->body);
                 },
                 [&](const ArenaBox<TsIndexSignature>& b) { ts_index_signature(*b); },
                 [&](const ArenaBox<TsCallSignatureDecl>& b) { ts_type_element(TsTypeElement(b)); },
                 [&](const ArenaBox<EmptyStmt>& b) {
                   lead(b->span.lo);
                   semi();
                 },
             },
             m.base());
}

// ---- patterns

void Printer::binding_ident(const BindingIdent& b) {
  ident(b.id);
  opt_type_ann(b.type_ann);
}

void Printer::array_pat(const ArrayPat& p) {
  lead(p.span.lo);
  w.punct('[');
  // A hole in the pattern is an empty optional: it prints nothing, and the commas around it keep
  // its place.
  comma_list(p.elems, [&](const std::optional<Pat>& e) {
    if (e) pat(*e);
  });
  // A hole at the end needs a comma of its own, because a final comma does not count as an
  // element. For `a` and a hole the list gives `a,` and this adds another: `[a, ,]` has two
  // elements, where `[a, ]` would have one.
  if (!p.elems.empty() && !p.elems.back()) w.punct(',');
  w.punct(']');
  if (p.optional) w.punct('?');
  opt_type_ann(p.type_ann);
}

// The members of an object pattern; a component's parameters write `key as value`.
void Printer::object_pat_props(const Vec<ObjectPatProp>& props, bool component) {
  comma_list(props, [&](const ObjectPatProp& pr) {
    std::visit(support::Overloaded{
                   [&](const ArenaBox<KeyValuePatProp>& kv) {
                     prop_name(kv->key);
                     // A plain pattern writes `b: c`, but in a component's parameters the colon
                     // introduces a type, so the renaming is written `b as c`.
                     if (component) {
                       w.spaced_word("as");
                     } else {
                       w.punct(':');
                     }
                     w.space();
                     pat(kv->value);
                   },
                   [&](const ArenaBox<AssignPatProp>& a) {
                     lead(a->span.lo);
                     // In the shorthand form the key is also the bound name. Printing it as a
                     // binding brings its type annotation along, which puts the type before the
                     // default, as in `a: T = d`.
                     binding_ident(a->key);
                     if (a->value) {
                       w.space();
                       w.punct('=');
                       w.space();
                       expr(*a->value);
                     }
                   },
                   [&](const ArenaBox<RestPat>& r) {
                     lead(r->span.lo);
                     w.punct("...");
                     pat(r->arg);
                     opt_type_ann(r->type_ann);
                   },
               },
               pr.base());
  });
}

void Printer::object_pat(const ObjectPat& p) {
  lead(p.span.lo);
  w.punct('{');
  // An empty pattern prints as `{}`, without the inner spaces.
  if (!p.props.empty()) {
    w.space();
    object_pat_props(p.props, false);
    w.space();
  }
  w.punct('}');
  if (p.optional) w.punct('?');
  opt_type_ann(p.type_ann);
}

void Printer::pat(const Pat& p) {
  // Bounds the recursion on deeply nested patterns. The callback prints the same pattern again, so
  // hop has to run it with a lower depth, or it would come straight back here. The return precedes
  // the increment, which keeps the count balanced.
  if (depth >= hop_depth) return hop([&] { pat(p); });
  ++depth;
  std::visit(support::Overloaded{
                 [&](const ArenaBox<BindingIdent>& b) { binding_ident(*b); },
                 [&](const ArenaBox<ArrayPat>& a) { array_pat(*a); },
                 [&](const ArenaBox<RestPat>& r) {
                   lead(r->span.lo);
                   w.punct("...");
                   pat(r->arg);
                   opt_type_ann(r->type_ann);
                 },
                 [&](const ArenaBox<ObjectPat>& o) { object_pat(*o); },
                 [&](const ArenaBox<AssignPat>& a) {
                   lead(a->span.lo);
                   pat(a->left);
                   w.space();
                   w.punct('=');
                   w.space();
                   expr(a->right);
                 },
                 [&](const ArenaBox<Invalid>& i) { invalid(*i); },
                 [&](const Expr& e) { expr(e); },
             },
             p.base());
  --depth;
}

void Printer::prop_name(const PropName& k) {
  std::visit(support::Overloaded{
                 [&](const ArenaBox<IdentName>& i) { ident_name(*i); },
                 [&](const ArenaBox<Str>& s) { str(*s); },
                 [&](const ArenaBox<Num>& n) { num(*n); },
                 [&](const ArenaBox<BigInt>& b) { bigint(*b); },
                 [&](const ArenaBox<ComputedPropName>& c) {
                   lead(c->span.lo);
                   w.punct('[');
                   expr(c->expr);
                   w.punct(']');
                 },
             },
             k.base());
}

// ---- expressions

void Printer::expr_or_spread(const ExprOrSpread& e) {
  // Comments are looked up at the `...` first, because the spread starts before its expression;
  // the expression then deals with its own.
  if (e.spread) {
    lead(e.spread->lo);
    w.punct("...");
  }
  expr(e.expr);
}

void Printer::args(const Vec<ExprOrSpread>& a) {
  w.punct('(');
  comma_list(a, [&](const ExprOrSpread& e) { expr_or_spread(e); });
  w.punct(')');
}

// Prints a chunk from its source spelling, passed through the separator escaping. tpl uses it for
// untagged templates that are not minified or whose chunk has no cooked value.
void Printer::tpl_element_raw(const TplElement& q) {
  w.raw({});
  // This is a reference to the shared scratch string, not a copy, so nothing else is printed
  // between filling it and writing it out.
  std::string& out = w.scratch();
  append_raw_escaping_separators(out, q.raw);
  w.text(out);
}

void Printer::tpl(const Tpl& t, bool tagged) {
  lead(t.span.lo);
  w.raw("`");
  for (size_t i = 0; i < t.quasis.size(); ++i) {
    const TplElement& q = t.quasis[i];
    // A tag function can see the raw strings, so respelling a chunk would change the program:
    // tagged chunks go out exactly as written. An untagged template is judged by its cooked value
    // alone, which lets minifying choose another spelling.
    if (tagged) {
      w.raw(q.raw);
    } else if (minify && q.cooked) {
      std::string& out = w.scratch();
      append_template_cooked(out, *q.cooked);
      w.text(out);
    } else {
      tpl_element_raw(q);
    }
    // Chunks and expressions alternate, with one chunk more than there are expressions. With
    // chunks `a` and `b` and the expression `x`, index 0 prints `a${x}` and index 1 prints `b`
    // with nothing after it.
    if (i < t.exprs.size()) {
      w.raw("${");
      expr(t.exprs[i]);
      w.raw("}");
    }
  }
  w.raw("`");
}

void Printer::object_lit(const ObjectLit& o) {
  lead(o.span.lo);
  w.punct('{');
  BytePos close = o.span.hi ? o.span.hi - 1 : 0;
  // The short form `{}` is used only if there is no comment between the braces; otherwise the
  // literal is opened over lines so that close_comments can print it.
  if (o.props.empty() && !comments.has_before(close + 1)) {
    w.punct('}');
    return;
  }
  w.indent();
  comma_list(
      o.props,
      [&](const PropOrSpread& p) {
        // A spread looks up its comments at the `...` token, while the other properties leave that
        // to prop().
        if (auto s = p.get<SpreadElement>()) {
          lead(s->dot3_token.lo);
          w.punct("...");
          expr(s->expr);
        } else {
          prop(*p.sub<Prop>());
        }
      },
      CommaList::OnePerLine);
  close_comments(close);
  w.dedent();
  w.newline();
  w.punct('}');
}

void Printer::prop(const Prop& p) {
  std::visit(support::Overloaded{
                 [&](const ArenaBox<Ident>& i) { ident(*i); },
                 [&](const ArenaBox<KeyValueProp>& kv) {
                   prop_name(kv->key);
                   w.punct(':');
                   w.space();
                   expr(kv->value);
                 },
                 [&](const ArenaBox<AssignProp>& a) {
                   // The form `{a = 1}` is valid only where the literal is later read as a
                   // destructuring pattern; it is printed as it stands.
                   lead(a->span.lo);
                   ident(a->key);
                   w.space();
                   w.punct('=');
                   w.space();
                   expr(a->value);
                 },
                 [&](const ArenaBox<GetterProp>& g) {
                   lead(g->span.lo);
                   w.word("get");
                   w.space();
                   prop_name(g->key);
                   w.punct('(');
                   w.punct(')');
                   opt_type_ann(g->type_ann);
                   if (g->body) {
                     w.space();
                     block(*g->body);
                   }
                 },
                 [&](const ArenaBox<SetterProp>& s) {
                   lead(s->span.lo);
                   w.word("set");
                   w.space();
                   prop_name(s->key);
                   w.punct('(');
                   // TypeScript allows a `this` parameter ahead of the setter's value, `set
                   // x(this: T, v)`. It is stored apart from the value, so the comma between them
                   // is written by hand.
                   if (s->this_param) {
                     pat(*s->this_param);
                     comma();
                   }
                   pat(s->param);
                   w.punct(')');
                   if (s->body) {
                     w.space();
                     block(*s->body);
                   }
                 },
                 [&](const ArenaBox<MethodProp>& m) {
                   const Function& f = *m->function;
                   if (f.is_async) w.word("async");
                   // The `*` separates `async` from the key by itself, `async*a()`; a method that
                   // is only async needs the space, `async a()`; one that is neither starts with
                   // its key.
                   if (f.is_generator)
                     w.punct('*');
                   else if (f.is_async)
                     w.space();
                   prop_name(m->key);
                   opt_type_params(f.type_params);
                   params(f.params);
                   opt_type_ann(f.return_type);
                   if (f.body) {
                     w.space();
                     block(*f.body);
                   }
                 },
             },
             p.base());
}

void Printer::member_prop(const MemberProp& p, bool optional) {
  std::visit(support::Overloaded{
                 [&](const ArenaBox<IdentName>& i) {
                   w.punct(optional ? "?." : ".");
                   ident_name(*i);
                 },
                 [&](const ArenaBox<PrivateName>& n) {
                   w.punct(optional ? "?." : ".");
                   private_name(*n);
                 },
                 [&](const ArenaBox<ComputedPropName>& c) {
                   // An optional computed access is `a?.[x]` and a plain one `a[x]`: the dot
                   // appears only as part of `?.`, whereas named and private members need `.` in
                   // both forms.
                   if (optional) w.punct("?.");
                   w.punct('[');
                   expr(c->expr);
                   w.punct(']');
                 },
             },
             p.base());
}

// Finds the name by which a call is matched for rewriting: `foo` for both `foo(x)` and
// `foo.bar(x)`, `import` for a plain `import(x)`. Deeper or computed callees, such as `a.b.c()`
// and `a[b]()`, give an empty view, which the caller takes as no match. The view refers to the
// tree's own symbol, so the tree must outlive it.
std::string_view Printer::call_root(const CallExpr& c) {
  if (const Import* i = c.callee.get<Import>()) return i->phase == ImportPhase::Evaluation ? "import" : "";
  const Expr* callee = std::get_if<Expr>(&c.callee.base());
  if (!callee) return {};
  if (const Ident* id = callee->get<Ident>()) return id->sym;
  if (const MemberExpr* m = callee->get<MemberExpr>(); m && m->prop.is<IdentName>())
    if (const Ident* obj = m->obj.get<Ident>()) return obj->sym;
  return {};
}

// Hands the text printed since the checkpoint to the rewriter and, if it accepts, puts its result
// in place. `calls` is used without a test, so call this only with a checkpoint taken while it was
// set, as both callers do.
void Printer::offer_call(const Writer::Checkpoint& at) {
  std::size_t keep = 0;
  std::string replacement;
  if (calls->rewrite(w.since(at), keep, replacement)) w.replace_since(at, keep, replacement);
}

void Printer::arrow(const ArrowExpr& a) {
  lead(a.span.lo);
  if (a.is_async) w.word("async");
  if (a.type_params) {
    if (a.is_async) w.space();
    const TsTypeParamDecl& tp = **a.type_params;
    // Two parameters already have a comma between them, and a constraint adds `extends`, so only a
    // lone bare parameter needs the extra comma. Flow printing takes the ordinary path.
    if (!flow && tp.params.size() == 1 && !tp.params[0].constraint) {
      // `<T,>`: with JSX, `<T>(` would start an element
      lead(tp.span.lo);
      w.punct('<');
      ts_type_param(tp.params[0]);
      w.punct(',');
      w.punct('>');
    } else {
      opt_type_params(a.type_params);
    }
  }
  const BindingIdent* single = nullptr;
  // The parentheses can go only for exactly one plain name, as in `x => x`. Type parameters, a
  // return type, an annotation, a `?` or a destructuring pattern all require them by the grammar,
  // and each of these leaves `single` null.
  if (a.params.size() == 1 && !a.type_params && !a.return_type) {
    single = a.params[0].get<BindingIdent>();
    if (single && (single->type_ann || single->id.optional)) single = nullptr;
  }
  if (single) {
    if (a.is_async) w.space();
    binding_ident(*single);
  } else {
    // `async` needs one space before whatever follows it. With type parameters it was already
    // written before the `<`, so it is not repeated before the parenthesis.
    if (a.is_async && !a.type_params) w.space();
    w.punct('(');
    comma_list(a.params, [&](const Pat& p) { pat(p); });
    w.punct(')');
  }
  opt_type_ann(a.return_type);
  w.space();
  w.punct("=>");
  w.space();
  if (auto b = a.body.get<BlockStmt>())
    block(*b);
  else
    expr(*a.body.sub<Expr>());
}

void Printer::bin_op(BinaryOp op, const Expr& right) {
  // Comments before the right operand of an operator starting with `>` go before the operator,
  // as block comments on the line: after it, a line break would follow `>`, and in TypeScript
  // `a < b >` followed by a line break reads as type arguments. They print as the trailing
  // comments of the left operand do, which is what they are when the output is read again.
  if (op == BinaryOp::Gt || op == BinaryOp::GtEq || op == BinaryOp::RShift || op == BinaryOp::ZeroFillRShift) {
    // Comments are taken here, ahead of the operator, because the right operand is printed after
    // bin_op returns and would otherwise place them behind the `>`.
    const BytePos lo = span_of(right).lo;
    auto before_op = [&](const Comment& c) {
      const bool dropped = c.kind == CommentKind::Line && c.text.find("*/") != std::string::npos;
      if (!dropped && !minify && w.last_char() != ' ') w.hard_space();
      comment(c, false);
    };
    // Comments lying before the operand come first, and are sought only if its start is neither 0
    // nor in the reserved range. Those attached exactly at its start follow, which keeps source
    // order.
    if (lo != 0 && lo < first_reserved_pos && comments.has_before(lo))
      comments.take_before(lo, [&](const Comment& c, bool) { before_op(c); });
    if (comments.has_leading(lo)) {
      for (const Comment& c : comments.take_leading(lo)) before_op(c);
    }
  }
  // `in` and `instanceof` are words and would merge with a neighbouring name if the spacing were
  // lost: `a in b` must not become `ainb`. The symbol operators have no such need.
  if (op == BinaryOp::In || op == BinaryOp::InstanceOf) {
    w.spaced_word(to_text(op));
    w.space();
  } else {
    w.space();
    w.punct(to_text(op));
    w.space();
  }
}

namespace {

// The end of a boxed node, as span_of gives it.
template <class B>
BytePos end_of(const B& box) {
  // Decided at compile time: a node type with its own span field is read directly, and any other
  // goes through span_of.
  if constexpr (requires { box->span; })
    return box->span.hi;
  else
    return span_of(*box).hi;
}

}  // namespace

void Printer::expr(const Expr& e) {
  // Identifiers, the most common expressions, skip the dispatch and the depth count (they nest
  // nothing), and with them the frame of the whole printer of expressions. So do members of an
  // identifier (`a.b`). Each is a tail call, so that this choice saves no registers.
  if (const Ident* id = e.get<Ident>()) return plain_ident(*id);
  if (const MemberExpr* m = e.get<MemberExpr>(); m && m->obj.is<Ident>() && m->prop.is<IdentName>())
    return ident_member(*m);
  // Everything else ends here, including members that miss the shortcut above: `a[b]`, `a.#b` and
  // `f().b`.
  expr_node(e);
}

void Printer::plain_ident(const Ident& id) {
  ident_inline(id);
  if (comments.has_trailing(id.span.hi)) trail(id.span.hi);
}

// A member of an identifier, printed as the member case prints it.
void Printer::ident_member(const MemberExpr& m) {
  // The caller must have checked that the object is an identifier and the property a plain name;
  // both are dereferenced untested. The object's trailing comments belong before the dot and the
  // member's own after the name, so the order of the calls matters.
  const Ident& obj = *m.obj.get<Ident>();
  lead(m.span.lo);
  ident_inline(obj);
  if (comments.has_trailing(obj.span.hi)) trail(obj.span.hi);
  w.punct('.');
  ident_name_inline(*m.prop.get<IdentName>());
  if (comments.has_trailing(m.span.hi)) trail(m.span.hi);
}

// The cases of expr_node too large to inline there: a call out of its dispatch would make it
// build its whole visitor in memory on every call.
void Printer::bin_expr(const BinExpr& b) {
  // A left operand that is not itself binary needs no chain, so it is printed directly and the
  // shared stack stays untouched.
  if (!b.left.is<BinExpr>()) {
    lead(b.span.lo);
    expr(b.left);
    bin_op(b.op, b.right);
    expr(b.right);
    return;
  }
  // chain_links_ is shared by all nested calls. Each call works above the size it found and
  // shrinks back to it at the end, so an operand that holds its own chain leaves these entries
  // alone.
  const size_t base = chain_links_.size();
  // Pushed from the outermost node inwards. For `a + b - c` the stack gets `-`, then `+`; the
  // innermost `+` supplies `a`, and the loop below runs backwards, printing `+ b` and then `- c`.
  // A long chain thus adds no recursion per operator.
  for (const BinExpr* cur = &b; cur; cur = cur->left.get<BinExpr>()) chain_links_.push_back(cur);
  const auto* innermost = static_cast<const BinExpr*>(chain_links_.back());
  lead(innermost->span.lo);
  expr(innermost->left);
  for (size_t i = chain_links_.size(); i-- > base;) {
    // The entry is fetched by index on each round: printing the previous operand may have pushed
    // to the vector and moved its storage, so no reference or iterator into it may be kept across
    // these calls.
    const auto* cur = static_cast<const BinExpr*>(chain_links_[i]);
    bin_op(cur->op, cur->right);
    expr(cur->right);
  }
  chain_links_.resize(base);
}

void Printer::member_expr(const MemberExpr& b) {
  // `a.b.c…` leans left: one loop prints the chain, its innermost object first, as
  // the recursion through each object would.
  const std::size_t base = chain_links_.size();  // none pushed for a single link
  // A single link pushes nothing, and link() then returns `b` itself. For `a.b.c` the whole
  // expression is link 0 and `a.b` is link 1, so higher indexes lie further in.
  if (b.obj.is<MemberExpr>())
    for (const MemberExpr* m = &b; m; m = m->obj.get<MemberExpr>()) chain_links_.push_back(m);
  const std::size_t links = chain_links_.size() == base ? 1 : chain_links_.size() - base;
  auto link = [&](std::size_t i) -> const MemberExpr& {
    return links == 1 ? b : *static_cast<const MemberExpr*>(chain_links_[base + i]);
  };
  // Leading comments of all the links come before the innermost object, outermost link first, as
  // they would if each member printed its object recursively.
  for (std::size_t i = 0; i < links; ++i) lead(link(i).span.lo);
  const MemberExpr& inner = link(links - 1);
  if (const Num* n = inner.obj.get<Num>()) {
    num(*n);
    // A dot right after a number such as `1` would be read as its decimal point, so `1
    // .toString()` needs the space. The test uses the source spelling where there is one; a
    // bracket access cannot be misread and needs none.
    std::string text = n->raw ? std::string(n->raw->view()) : number_text(n->value);
    if (!inner.prop.is<ComputedPropName>() && number_needs_space_before_dot(text)) w.hard_space();
  } else if (const NewExpr* ne = inner.obj.get<NewExpr>(); ne && !ne->args) {
    // Without argument parentheses, `new A.b` would construct `A.b`. The parentheses keep the
    // member access on the new object: `(new A).b`.
    w.punct('(');
    expr(inner.obj);
    w.punct(')');
  } else {
    expr(inner.obj);
  }
  for (std::size_t i = links; i-- > 0;) {
    member_prop(link(i).prop, false);
    // Inner links print their trailing comments here, between the properties. Link 0 is the node
    // expr_node is visiting, and that function prints its trailing comments, so printing them here
    // as well would be out of turn.
    if (i > 0 && comments.has_trailing(link(i).span.hi)) trail(link(i).span.hi);
  }
  chain_links_.resize(base);
}

void Printer::tagged_tpl(const TaggedTpl& b) {
  lead(b.span.lo);
  expr(b.tag);
  opt_type_args(b.type_params);
  // Comments before the template land on the tag's line, where the next parse files
  // them as the tag's trailing comments: print them as those print (line ones as blocks).
  const BytePos lo = b.tpl->span.lo;
  if (comments.active() && lo != 0 && lo < first_reserved_pos) {
    auto as_trailing = [&](const Comment& c) {
      if (c.kind == CommentKind::Line && c.text.find("*/") != std::string::npos) return;
      if (!minify && w.last_char() != ' ') w.hard_space();
      comment(c, false);
    };
    if (comments.has_before(lo)) comments.take_before(lo, as_trailing);
    if (comments.has_leading(lo))
      for (const Comment& c : comments.take_leading(lo)) as_trailing(c);
  }
  // The flag makes tpl write the chunks in their raw spelling, which the tag function can observe.
  tpl(*b.tpl, true);
}

void Printer::expr_node(const Expr& e) {
  // Same guard as in pat(), with which it shares the depth count. The callback goes back through
  // expr() to this node, so hop must lower the depth first.
  if (depth >= hop_depth) return hop([&] { expr(e); });
  ++depth;
  // One callable for all node types. The last case takes any type not named before it and sends it
  // to ts_expr, so a new expression node without a case here still compiles and ends up there.
  const support::Overloaded cases{
      [&](const ArenaBox<ThisExpr>& b) {
        lead(b->span.lo);
        w.word("this");
      },
      [&](const ArenaBox<ArrayLit>& b) {
        lead(b->span.lo);
        w.punct('[');
        comma_list(b->elems, [&](const std::optional<ExprOrSpread>& e) {
          if (e) expr_or_spread(*e);
        });
        // As in array_pat, a hole at the end needs its own comma: `[1, ,]` has length 2, and
        // without the extra comma it would have length 1.
        if (!b->elems.empty() && !b->elems.back()) w.punct(',');
        w.punct(']');
      },
      [&](const ArenaBox<ObjectLit>& b) { object_lit(*b); },
      [&](const ArenaBox<FnExpr>& b) { function(*b->function, b->ident ? &*b->ident : nullptr, true); },
      [&](const ArenaBox<UnaryExpr>& b) {
        lead(b->span.lo);
        std::string_view op = to_text(b->op);
        // `typeof`, `void` and `delete` start with a letter and need a space before the operand;
        // symbols such as `!` are written right against it.
        if (op.front() >= 'a' && op.front() <= 'z') {
          w.word(op);
          w.space();
        } else {
          w.punct(op);
        }
        expr(b->arg);
      },
      [&](const ArenaBox<UpdateExpr>& b) {
        lead(b->span.lo);
        if (b->prefix) {
          w.punct(to_text(b->op));
          expr(b->arg);
        } else {
          expr(b->arg);
          w.punct(to_text(b->op));
        }
      },
      [&](const ArenaBox<BinExpr>& b) { bin_expr(*b); },
      [&](const ArenaBox<AssignExpr>& b) {
        lead(b->span.lo);
        std::visit(support::Overloaded{
                       [&](const ArenaBox<BindingIdent>& x) { binding_ident(*x); },
                       [&](const ArenaBox<ArrayPat>& x) { array_pat(*x); },
                       [&](const ArenaBox<ObjectPat>& x) { object_pat(*x); },
                       [&](const ArenaBox<Invalid>& x) { invalid(*x); },
                       [&](const auto& x) {
                         // Expression targets share the expression printer.
                         Expr as_expr(x);
                         // The remaining targets, such as `a.b` in `a.b = 1`, are stored as boxed
                         // expression nodes; wrapping the box in an Expr gives them the usual
                         // dispatch.
                         expr(as_expr);
                       },
                   },
                   b->left.base());
        w.space();
        w.punct(to_text(b->op));
        w.space();
        expr(b->right);
      },
      [&](const ArenaBox<MemberExpr>& b) { member_expr(*b); },
      [&](const ArenaBox<SuperPropExpr>& b) {
        lead(b->span.lo);
        w.word("super");
        std::visit(support::Overloaded{
                       [&](const ArenaBox<IdentName>& i) {
                         w.punct('.');
                         ident_name(*i);
                       },
                       [&](const ArenaBox<ComputedPropName>& c) {
                         w.punct('[');
                         expr(c->expr);
                         w.punct(']');
                       },
                   },
                   b->prop.base());
      },
      [&](const ArenaBox<CondExpr>& b) {
        lead(b->span.lo);
        expr(b->test);
        w.space();
        w.punct('?');
        w.space();
        expr(b->cons);
        w.space();
        w.punct(':');
        w.space();
        expr(b->alt);
      },
      [&](const ArenaBox<CallExpr>& b) {
        std::optional<Writer::Checkpoint> at;
        // The checkpoint is set before the leading comments, so they are part of the text offered.
        // An empty root means the callee has no simple name, and the call is not offered at all.
        if (calls) [[unlikely]]
          if (const std::string_view root = call_root(*b); !root.empty() && calls->accepts(root)) at = w.checkpoint();
        lead(b->span.lo);
        std::visit(support::Overloaded{
                       [&](const ArenaBox<Super>& s) {
                         lead(s->span.lo);
                         w.word("super");
                       },
                       [&](const ArenaBox<Import>& i) {
                         lead(i->span.lo);
                         w.word("import");
                         if (i->phase != ImportPhase::Evaluation) {
                           w.punct('.');
                           w.word(to_text(i->phase));
                         }
                       },
                       [&](const Expr& x) {
                         // Printed bare, the call's arguments would be taken by the `new`: `(new
                         // A)()` calls the created object, while `new A()` only creates it.
                         if (const NewExpr* ne = x.get<NewExpr>(); ne && !ne->args) {
                           w.punct('(');
                           expr(x);
                           w.punct(')');
                         } else {
                           expr(x);
                         }
                       },
                   },
                   b->callee.base());
        opt_type_args(b->type_args);
        args(b->args);
        // Offered once the arguments are printed, so inner calls come first: in `f(g(x))` the text
        // for `f` already contains whatever replaced `g(x)`.
        if (at) offer_call(*at);
      },
      [&](const ArenaBox<NewExpr>& b) {
        lead(b->span.lo);
        w.word("new");
        w.space();
        std::optional<Writer::Checkpoint> at;
        // Here the checkpoint comes after `new`, so for `new Foo(x)` the text offered is `Foo(x)`.
        // Only a plain name with an argument list qualifies; `new Foo` and `new a.B(x)` are left
        // alone.
        if (calls && b->args) [[unlikely]]
          if (const Ident* callee = b->callee.get<Ident>(); callee && calls->accepts(callee->sym)) at = w.checkpoint();
        expr(b->callee);
        opt_type_args(b->type_args);
        if (b->args) args(*b->args);
        if (at) offer_call(*at);
      },
      [&](const ArenaBox<SeqExpr>& b) {
        lead(b->span.lo);
        comma_list(b->exprs, [&](const Expr& x) { expr(x); });
      },
      [&](const ArenaBox<Ident>& b) { ident(*b); },
      [&](const ArenaBox<Str>& b) { str(*b); },
      [&](const ArenaBox<Bool>& b) {
        lead(b->span.lo);
        w.word(b->value ? "true" : "false");
      },
      [&](const ArenaBox<Null>& b) {
        lead(b->span.lo);
        w.word("null");
      },
      [&](const ArenaBox<Num>& b) { num(*b); },
      [&](const ArenaBox<BigInt>& b) { bigint(*b); },
      [&](const ArenaBox<Regex>& b) {
        lead(b->span.lo);
        std::string text;
        text.reserve(b->exp.size() + b->flags.size() + 2);
        text.push_back('/');
        text.append(b->exp.view());
        text.push_back('/');
        text.append(b->flags.view());
        w.regex(text);
      },
      [&](const ArenaBox<Tpl>& b) { tpl(*b, false); },
      [&](const ArenaBox<TaggedTpl>& b) { tagged_tpl(*b); },
      [&](const ArenaBox<ArrowExpr>& b) { arrow(*b); },
      [&](const ArenaBox<ClassExpr>& b) { class_(*b->class_, b->ident ? &*b->ident : nullptr); },
      [&](const ArenaBox<YieldExpr>& b) {
        lead(b->span.lo);
        w.word("yield");
        if (b->delegate) w.punct('*');
        if (b->arg) {
          w.space();
          // The grammar allows no line break between `yield` and its operand: after one, the
          // operand would become a separate statement. It therefore goes through
          // restricted_operand and not expr.
          restricted_operand(*b->arg);
        }
      },
      [&](const ArenaBox<MetaPropExpr>& b) {
        lead(b->span.lo);
        if (b->kind == MetaPropKind::NewTarget) {
          w.word("new");
          w.punct('.');
          w.word("target");
        } else {
          w.word("import");
          w.punct('.');
          w.word("meta");
        }
      },
      [&](const ArenaBox<AwaitExpr>& b) {
        lead(b->span.lo);
        w.word("await");
        w.space();
        expr(b->arg);
      },
      [&](const ArenaBox<ParenExpr>& b) {
        // Parentheses are nodes of the tree. Binary operators are printed without comparing
        // precedence, so a product whose left side is a bare sum would print as `a + b * c`;
        // whoever builds such a tree has to insert this node.
        lead(b->span.lo);
        w.punct('(');
        expr(b->expr);
        w.punct(')');
      },
      [&](const ArenaBox<JSXElement>& b) { jsx_element(*b); },
      [&](const ArenaBox<JSXFragment>& b) { jsx_fragment(*b); },
      [&](const ArenaBox<PrivateName>& b) { private_name(*b); },
      [&](const ArenaBox<OptChainExpr>& b) {
        // The chain node and the member or call inside it each have a span, and comments are
        // looked up at both starts. `?.` is written only for a link marked optional, so a later
        // link in `a?.b.c` prints a plain dot.
        lead(b->span.lo);
        std::visit(support::Overloaded{
                       [&](const ArenaBox<MemberExpr>& m) {
                         lead(m->span.lo);
                         expr(m->obj);
                         member_prop(m->prop, b->optional);
                       },
                       [&](const ArenaBox<OptCall>& c) {
                         lead(c->span.lo);
                         expr(c->callee);
                         // The `?.` comes before the type arguments, as in `f?.<T>(x)`.
                         if (b->optional) w.punct("?.");
                         opt_type_args(c->type_args);
                         args(c->args);
                       },
                   },
                   b->base.base());
      },
      [&](const ArenaBox<Invalid>& b) { invalid(*b); },
      [&](const auto&) { ts_expr(e); },
  };
  // The node's end is read in the same dispatch, for its trailing comments.
  BytePos hi = 0;
  visit_inline(
      [&](const auto& box) {
        cases(box);
        hi = end_of(box);
      },
      e.base());
  // Runs after the node's own text, so its trailing comments follow everything printed for it,
  // including a call's replaced text.
  if (comments.has_trailing(hi)) trail(hi);
  --depth;
}
}  // namespace ecma::print_detail
