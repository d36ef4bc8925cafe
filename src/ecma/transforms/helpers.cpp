// The per-thread helper registry and the inline helper declarations.

#include "ecma/transforms/helpers.h"

#include <algorithm>
#include <array>
#include <string>

#include "ecma/hygiene/hygiene.h"
#include "ecma/parse/parse.h"
#include "ecma/transforms/paren_fixer.h"
#include "ecma/transforms/span_clear.h"
#include "support/stack.h"

namespace ecma::transforms {

// One registry: which helpers were recorded and the mark that their names share. inject_helpers
// clears the flags but leaves the mark, so an identifier built after an injection still has the
// same context as one built before it.
struct HelperData {
  // Indexed by the Helper value; `{}` starts every flag at false.
  std::array<bool, helper_count> used{};
  // The helpers' own mark, made on first use so that it belongs to the installed hygiene table.
  bool has_mark = false;
  // Meaningful once `has_mark` is true; helper_mark() does that check, so read it through there.
  Mark mark;
};

namespace {

// Points at the registry in use and does not own it: the owner is a HelperScope or the fallback in
// data(). Null until one of them sets it.
thread_local HelperData* current = nullptr;

// Returns the registry in use. With no HelperScope installed, the thread's own fallback takes its
// place and stays in `current` for later calls. A scope opened while `current` is null puts null
// back at its end, and the next call here then picks the fallback again.
HelperData& data() {
  if (current == nullptr) {
    thread_local HelperData fallback;
    current = &fallback;
  }
  return *current;
}

// A walk moved to a fresh stack records its helpers where this thread does.
[[maybe_unused]] const bool carried = support::carry_to_fresh_stacks(
    {[]() -> void* { return &data(); }, [](void* helpers) { current = static_cast<HelperData*>(helpers); }});

// Gives the same mark for the whole life of a registry. helper_ident puts it on calls and
// inject_helpers on the declarations; with two different marks a call and its declaration would
// count as different names to the renamer.
Mark helper_mark() {
  auto& d = data();
  if (!d.has_mark) {
    d.mark = Mark::fresh();
    d.has_mark = true;
  }
  return d.mark;
}

// Read by casting a Helper to an index, as are `needs` and `sources`: the three tables and the
// enum must keep the same order and length, or a call would name one helper while another is
// emitted.
constexpr std::array<std::string_view, helper_count> names = {
    "_interop_require_default",  "_interop_require_wildcard", "_export_star",
    "_async_to_generator",       "_wrap_async_generator",     "_await_async_generator",
    "_async_generator_delegate", "_async_iterator",
};

// The helpers each helper's own code calls.
constexpr std::array<std::uint8_t, helper_count> needs = {
    0, 0, 0, 0, 1u << std::size_t(Helper::AwaitAsyncGenerator), 0, 1u << std::size_t(Helper::AwaitAsyncGenerator), 0,
};

// The helpers' source, one function declaration each, in Helper order.
constexpr std::array<std::string_view, helper_count> sources = {
    R"(function _interop_require_default(obj) {
    return obj && obj.__esModule ? obj : { default: obj };
})",
    R"(function _interop_require_wildcard(obj, nodeInterop) {
    if (!nodeInterop && obj && obj.__esModule) return obj;
    if (obj === null || typeof obj !== "object" && typeof obj !== "function") return { default: obj };
    var caches = _interop_require_wildcard.caches || (_interop_require_wildcard.caches = typeof WeakMap === "function" ? [new WeakMap(), new WeakMap()] : null);
    var cache = caches && caches[nodeInterop ? 1 : 0];
    if (cache && cache.has(obj)) return cache.get(obj);
    var newObj = { __proto__: null };
    for (var key in obj) {
        if (key !== "default" && Object.prototype.hasOwnProperty.call(obj, key)) {
            var desc = Object.getOwnPropertyDescriptor(obj, key);
            if (desc && (desc.get || desc.set)) Object.defineProperty(newObj, key, desc);
            else newObj[key] = obj[key];
        }
    }
    newObj.default = obj;
    if (cache) cache.set(obj, newObj);
    return newObj;
})",
    R"(function _export_star(from, to) {
    Object.keys(from).forEach(function(k) {
        if (k !== "default" && !Object.prototype.hasOwnProperty.call(to, k)) {
            Object.defineProperty(to, k, {
                enumerable: true,
                get: function() {
                    return from[k];
                }
            });
        }
    });
    return from;
})",
    R"(function _async_to_generator(fn) {
    return function() {
        var self = this, args = arguments;
        return new Promise(function(resolve, reject) {
            var gen = fn.apply(self, args);
            function step(key, arg) {
                var info;
                try {
                    info = gen[key](arg);
                } catch (error) {
                    reject(error);
                    return;
                }
                if (info.done) resolve(info.value);
                else Promise.resolve(info.value).then(next, thrown);
            }
            function next(value) {
                step("next", value);
            }
            function thrown(error) {
                step("throw", error);
            }
            next(undefined);
        });
    };
})",
    R"(function _wrap_async_generator(fn) {
    return function() {
        var gen = fn.apply(this, arguments), queue = [], state = 0;
        function settle(ok, value) {
            var request = queue.shift();
            (ok ? request.resolve : request.reject)(value);
            serve();
        }
        function complete(ok, value) {
            state = 3;
            settle(ok, ok ? { value: value, done: true } : value);
        }
        function step(key, arg) {
            var result;
            try {
                result = gen[key](arg);
            } catch (error) {
                complete(false, error);
                return;
            }
            var value = result.value;
            if (result.done) {
                complete(true, value);
            } else if (value instanceof _await_async_generator) {
                var resume = value.key === "return" ? "return" : "next";
                Promise.resolve(value.wrapped).then(function(v) {
                    step(resume, v);
                }, function(e) {
                    step("throw", e);
                });
            } else {
                Promise.resolve(value).then(function(v) {
                    state = 1;
                    settle(true, { value: v, done: false });
                }, function(e) {
                    step("throw", e);
                });
            }
        }
        function serve() {
            if (state === 2 || queue.length === 0) return;
            var request = queue[0];
            if (state === 0 && request.key !== "next") state = 3;
            if (state === 3) {
                if (request.key === "next") settle(true, { value: undefined, done: true });
                else if (request.key === "throw") settle(false, request.value);
                else {
                    state = 2;
                    Promise.resolve(request.value).then(function(v) {
                        complete(true, v);
                    }, function(e) {
                        complete(false, e);
                    });
                }
                return;
            }
            state = 2;
            if (request.key === "return") {
                Promise.resolve(request.value).then(function(v) {
                    step("return", v);
                }, function(e) {
                    step("throw", e);
                });
            } else {
                step(request.key, request.value);
            }
        }
        function request(key) {
            return function(value) {
                return new Promise(function(resolve, reject) {
                    queue.push({ key: key, value: value, resolve: resolve, reject: reject });
                    serve();
                });
            };
        }
        var it = { next: request("next"), throw: request("throw"), return: request("return") };
        if (typeof Symbol === "function" && Symbol.asyncIterator) it[Symbol.asyncIterator] = function() {
            return this;
        };
        return it;
    };
})",
    R"(function _await_async_generator(value, key) {
    if (!(this instanceof _await_async_generator)) return new _await_async_generator(value, key);
    this.wrapped = value;
    this.key = key;
})",
    R"(function _async_generator_delegate(inner) {
    var it = {}, waiting = false;
    function pump(key, value) {
        waiting = true;
        return { done: false, value: _await_async_generator(new Promise(function(resolve) {
            resolve(inner[key](value));
        }), key) };
    }
    it[typeof Symbol === "function" && Symbol.iterator || "@@iterator"] = function() {
        return this;
    };
    it.next = function(value) {
        if (waiting) {
            waiting = false;
            return value;
        }
        return pump("next", value);
    };
    it.throw = function(value) {
        if (waiting) {
            waiting = false;
            throw value;
        }
        if (typeof inner.throw !== "function") throw new TypeError("The iterator does not provide a 'throw' method");
        return pump("throw", value);
    };
    it.return = function(value) {
        if (waiting) {
            waiting = false;
            return value;
        }
        if (typeof inner.return !== "function") return { value: value, done: true };
        return pump("return", value);
    };
    return it;
})",
    R"(function _async_iterator(iterable) {
    var method, sync, next;
    if (iterable != null && typeof Symbol === "function") {
        if (Symbol.asyncIterator && (method = iterable[Symbol.asyncIterator]) != null) return method.call(iterable);
        if ((method = iterable[Symbol.iterator]) != null) {
            sync = method.call(iterable);
            next = sync.next;
            var unwrap = function(result) {
                if (Object(result) !== result) throw new TypeError("Iterator result " + result + " is not an object");
                var done = result.done;
                return Promise.resolve(result.value).then(function(value) {
                    return { value: value, done: done };
                });
            };
            var forward = function(get, fallback) {
                return function(value) {
                    return new Promise(function(resolve) {
                        var f = get();
                        resolve(f == null ? fallback(value) : unwrap(f.call(sync, value)));
                    });
                };
            };
            return {
                next: forward(function() {
                    return next;
                }, null),
                return: forward(function() {
                    return sync.return;
                }, function(value) {
                    return { value: value, done: true };
                }),
                throw: forward(function() {
                    return sync.throw;
                }, function(value) {
                    throw value;
                })
            };
        }
    }
    throw new TypeError(iterable + " is not async iterable");
})",
};

}  // namespace

// Looking up the name records nothing; a pass that emits a call has to go through helper_ident,
// helper_expr or use_helper.
std::string_view helper_name(Helper h) { return names[std::size_t(h)]; }

// `previous_` is initialized from `current` before the body replaces it, which is what lets scopes
// nest. They have to end in reverse order on the thread that opened them.
HelperScope::HelperScope() : data_(new HelperData()), previous_(current) { current = data_; }
HelperScope::~HelperScope() {
  // Restored before the delete, so that `current` does not point at freed memory. Helpers recorded
  // in this scope and not yet injected are dropped with it.
  current = previous_;
  delete data_;
}

// Sets the helper's flag and those of the helpers its code calls, so that no emitted declaration
// calls a function that is missing from the output.
void use_helper(Helper h) {
  auto& used = data().used;
  used[std::size_t(h)] = true;
  // Follows `needs` one level deep, which is enough because the one helper named there,
  // AwaitAsyncGenerator, needs nothing itself; an entry added later must list its indirect needs
  // too. Example: WrapAsyncGenerator is index 4 and its entry is 1 << 5, so flags 4 and 5 are set.
  for (std::size_t i = 0; i < helper_count; ++i)
    if (needs[std::size_t(h)] & (1u << i)) used[i] = true;
}
// Also true for a helper that was recorded just because another one needs it. False again for all
// of them after inject_helpers, which resets the record.
bool helper_used(Helper h) { return data().used[std::size_t(h)]; }

// Recording happens together with building the name, so a pass cannot emit a reference and forget
// the declaration. Call it before inject_helpers runs: a name built afterwards gets no declaration
// from that injection.
Ident helper_ident(Helper h) {
  use_helper(h);
  return Ident{dummy_span, Atom(names[std::size_t(h)]), hygiene::context_of(helper_mark()), false};
}

// Each call builds a new node in `arena`, so the result can be put into the tree without sharing
// it with another call site.
Expr helper_expr(Arena& arena, Helper h) { return Expr(make_box<Ident>(arena, helper_ident(h))); }

namespace {

// The identifiers of the given context.
class NamesOfContext final : public Visit {
 public:
  // Appends to `out` in visiting order and keeps duplicates: a name used three times is listed
  // three times.
  NamesOfContext(SyntaxContext ctxt, std::vector<std::string_view>& out) : ctxt_(ctxt), out_(out) {}
  void visit_ident(const Ident& n) override {
    // The context tells a free name from a local one of the same spelling. Property names such as
    // `keys` in `Object.keys` are IdentName nodes and do not arrive here.
    if (n.ctxt.id == ctxt_.id) out_.push_back(n.sym.view());
  }

 private:
  SyntaxContext ctxt_;
  std::vector<std::string_view>& out_;
};

// A helper's declaration, parsed with its positions cleared, as it is and with the parentheses
// printing needs, and the names it declares and refers to.
struct ParsedHelper {
  // inject_helpers takes its statements from one of these two, chosen by its `fix_parens`
  // argument. Each Ast has an arena of its own, into which its copy is cloned.
  Ast plain, fixed;
  // The helper is one function declaration; `declared` is its name.
  bool function = false;
  // Stays empty while `function` is false, so check that first.
  std::string_view declared;
  // The free names its code refers to, found in a copy resolved on its own (calls of the
  // other helpers among them).
  std::vector<std::string_view> free;
  // The copy that `declared` and `free` are read from. Resolving writes contexts into a tree, so
  // it is done on this copy and `plain` and `fixed` keep theirs as parsed.
  Ast resolved;
};

// Each helper, parsed once per process. Immutable after the first call; every module copies
// what it needs into its own arena. Never destroyed: its arenas' blocks must not go back to a
// thread's block pool after that pool is gone.
const std::array<ParsedHelper, helper_count>& parsed_helpers() {
  // A function-local static is initialized once even when several threads arrive together: the
  // others wait until the lambda has returned, and from then on the array is just read.
  static const std::array<ParsedHelper, helper_count>* const parsed = [] {
    auto* out = new std::array<ParsedHelper, helper_count>;
    ParseOptions opts;
    // Parsed as a script, because the code below and inject_helpers fetch each tree with
    // get<Script>().
    opts.goal = Goal::Script;
    // The resolution of the copies makes marks of its own, in a table of its own.
    hygiene::HygieneScope scope;
    // The order inside an iteration matters: positions are cleared before `plain` is filled, and
    // `fixed` and `resolved` are then cloned from `plain`, so all three trees come out without
    // positions.
    for (std::size_t i = 0; i < helper_count; ++i) {
      auto ast = parse_program(sources[i], opts);
      if (!ast) continue;  // the helper texts are fixed and always parse
      // No positions: the helpers' tokens map to nothing, and no comment of the module (a pure
      // annotation, say) is printed inside them.
      for (auto& st : ast->program.get<Script>()->body) clear_spans(st);
      ParsedHelper& h = (*out)[i];
      h.plain = std::move(*ast);
      const Vec<Stmt>& body = h.plain.program.get<Script>()->body;
      // Clones the statements into the target's own arena and makes them the body of a new Script
      // there. The result is returned so that the caller can walk that body directly.
      const auto copy = [&](Ast& into) {
        Vec<Stmt> stmts;
        for (const Stmt& st : body) stmts.push(into.arena, clone(into.arena, st));
        into.program = Program(make_box<Script>(into.arena, Script{dummy_span, stmts, std::nullopt}));
        return into.program.get<Script>();
      };
      // The fixer gets the arena of the tree it changes, since the parentheses it adds are new
      // nodes that must live as long as that tree. `false` leaves the syntax contexts alone.
      ParenFixer<VisitMut> fixer(h.fixed.arena, false);
      for (Stmt& st : copy(h.fixed)->body) fixer.visit_mut_stmt(st);
      const Script* resolved = copy(h.resolved);
      // The resolver gets two different marks, one for free names and one for the top-level
      // declaration. That difference is what lets NamesOfContext pick out the free names by
      // context.
      const Mark free_mark = Mark::fresh();
      hygiene::resolve(h.resolved.program, hygiene::ResolverOptions{free_mark, Mark::fresh(), false});
      // A body of any other shape leaves `function` false, and recorded_helper_names then reports
      // `other` instead of a name.
      if (resolved->body.size() == 1)
        if (const Decl* d = resolved->body[0].sub<Decl>())
          if (const FnDecl* fn = d->get<FnDecl>()) {
            h.function = true;
            h.declared = fn->ident.sym.view();
          }
      // For _export_star this lists Object three times (Object.keys, Object.prototype,
      // Object.defineProperty), while `from`, `to` and `k` are bound inside the function and left
      // out.
      NamesOfContext free(hygiene::context_of(free_mark), h.free);
      for (const Stmt& st : resolved->body) free.visit_stmt(st);
    }
    return out;
  }();
  return *parsed;
}

}  // namespace

// Appends to `names` and clears nothing. It has to run before inject_helpers, which empties the
// record this reads.
void recorded_helper_names(AddedNames& names) {
  const std::array<bool, helper_count>& used = data().used;
  // Leaves before parsed_helpers(), so a program that uses no helper does not pay for parsing
  // them.
  if (std::find(used.begin(), used.end(), true) == used.end()) return;
  const auto& parsed = parsed_helpers();
  // True when `n` is the function name of a helper that is recorded as well, and so will be
  // declared in the same program.
  const auto added_too = [&](std::string_view n) {
    for (std::size_t i = 0; i < helper_count; ++i)
      if (used[i] && parsed[i].function && parsed[i].declared == n) return true;
    return false;
  };
  for (std::size_t i = 0; i < helper_count; ++i) {
    if (!used[i]) continue;
    const ParsedHelper& h = parsed[i];
    if (!h.function) {
      // Without a known function name there is nothing exact to list, so the flag stands in for
      // both the declared and the free names of this helper.
      names.other = true;
      continue;
    }
    // With WrapAsyncGenerator recorded, `declared` gets _wrap_async_generator and
    // _await_async_generator, and the first one's use of the second is not reported as free.
    names.declared.push_back(h.declared);
    // A call of another helper added too refers to its declaration.
    for (std::string_view n : h.free)
      if (!added_too(n)) names.free.push_back(n);
  }
}

void inject_helpers(Program& program, Arena& arena, Mark global_mark, bool fix_parens, bool resolve,
                    bool printed_only) {
  // The flags are copied and then reset before anything else, so a second call on the same
  // registry adds no second set of declarations. The mark in `d` is left in place for
  // helper_mark() below.
  auto& d = data();
  const std::array<bool, helper_count> used = d.used;
  d.used = {};
  if (std::find(used.begin(), used.end(), true) == used.end()) return;
  // Process-wide trees that other threads may be reading: nothing below may write to them, which
  // is why statements are cloned unless `shared` holds.
  const auto& parsed = parsed_helpers();
  // Fixed declarations that nothing resolves, renames or fixes again are only read.
  const bool shared = printed_only && fix_parens && !resolve;
  // Collected in Helper order. When `shared` is true these are the process-wide nodes themselves,
  // so a pass that changed them later would change the helpers of every other program as well.
  Vec<Stmt> helper_body;
  for (std::size_t i = 0; i < helper_count; ++i)
    if (used[i])
      if (const Script* s = (fix_parens ? parsed[i].fixed : parsed[i].plain).program.get<Script>())
        for (const Stmt& st : s->body) helper_body.push(arena, shared ? st : clone(arena, st));
  // The helpers' top-level names get the helper context, their free names the global context.
  if (resolve) {
    // All the helpers are resolved together as one script, apart from the user's program. A call
    // from one helper to another therefore finds its declaration and gets the helper mark instead
    // of the global one.
    Program helpers(make_box<Script>(arena, Script{dummy_span, helper_body, std::nullopt}));
    hygiene::resolve(helpers, hygiene::ResolverOptions{global_mark, helper_mark(), false});
  }

  // Works on both kinds of body: `wrap.stmt_of` views an item as a statement, or gives null when
  // it is none, and `wrap.make` turns a helper statement into an item.
  auto insert_all = [&](auto& body, auto wrap) {
    std::size_t at = 0;
    // Keep a directive prologue first.
    while (at < body.size()) {
      // An import or export item is no statement and ends the prologue, as does the first
      // statement that is not a bare string.
      auto* st = wrap.stmt_of(body[at]);
      if (!st) break;
      auto* es = st->template get<ExprStmt>();
      if (!es || !es->expr.template is<Str>()) break;
      ++at;
    }
    // Moved up once for all the declarations, not once per declaration.
    const std::size_t n = helper_body.size(), old = body.size();
    body.reserve(arena, old + n);
    for (std::size_t i = 0; i < n; ++i) body.push(arena, wrap.make(helper_body[i]));
    // Example: body [D, a, b] with one directive D and helpers h1, h2 is [D, a, b, h1, h2] after
    // the pushes. With at = 1 and old = 3 the rotation gives [D, h1, h2, a, b], so both groups
    // keep their order.
    std::rotate(body.begin() + at, body.begin() + old, body.end());
  };
  // The two branches differ in the adapter alone; a module's items wrap statements, a script's
  // items are statements.
  if (auto* m = program.get<Module>()) {
    struct W {
      static Stmt* stmt_of(ModuleItem& it) { return it.sub<Stmt>(); }
      static ModuleItem make(Stmt s) { return ModuleItem(std::move(s)); }
    };
    insert_all(m->body, W{});
  } else if (auto* s = program.get<Script>()) {
    struct W {
      static Stmt* stmt_of(Stmt& st) { return &st; }
      static Stmt make(Stmt st) { return st; }
    };
    insert_all(s->body, W{});
  }
}

}  // namespace ecma::transforms
