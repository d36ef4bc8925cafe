// Lowered functions run by a small evaluator of HIR over plain values (locals and context
// variables, control flow, property reads and writes, destructuring, updates, value blocks),
// compared with Node running the same source on the same arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "lowering_harness.h"
#include "support/json.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/hir/types.h"
#include "zoruz_compiler/ssa/ssa.h"

namespace lowering_evaluator_test_file {

namespace {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace t = zoruz_compiler_hir::terminals;
using hir::environment::Environment;

// These are declared ahead because Value names them while they hold Values themselves, which works
// since Value keeps them only through shared pointers. Copying a Value that holds an object, array
// or closure copies the pointer, so both copies see later writes, as with JavaScript references.
struct Object;
struct Array;
struct Closure;
struct Undefined {
  // Needed by `a == b` in strict_equal, which compiles only if every alternative of Value can be
  // compared. The struct has no data, so two undefined values are equal, while undefined and null
  // differ by their variant index.
  bool operator==(const Undefined&) const = default;
};
struct Null {
  bool operator==(const Null&) const = default;
};
// The function `"@receiver"` stands for in the arguments: it returns its receiver's `tag`, or
// "none" when called without one (a strict function's `this` is then undefined).
struct ReceiverProbe {
  // Holds no data, so two probes compare equal. The function body lives in `invoke`, which
  // recognises this type before it looks for a closure.
  bool operator==(const ReceiverProbe&) const = default;
};
using Value = std::variant<Undefined, Null, bool, double, std::string, std::shared_ptr<Object>, std::shared_ptr<Array>,
                           std::shared_ptr<Closure>, ReceiverProbe>;
struct Object {
  std::vector<std::pair<std::string, Value>> members;  // insertion order, as JavaScript keeps string keys
  // The pointer leads into the `members` vector, so it is good only until the next member is
  // added. Callers copy from it or assign through it at once. A null result means the key is
  // absent, which differs from a key that is present with the value undefined.
  Value* find(const std::string& key) {
    for (auto& [k, value] : members)
      if (k == key) return &value;
    return nullptr;
  }
  // Overwriting keeps the key at its old position and a new key goes to the end. That order is
  // what to_json prints for keys that are not integers, so it must match the order Node would
  // give.
  void set(const std::string& key, Value value) {
    if (Value* slot = find(key)) {
      *slot = std::move(value);
    } else {
      members.emplace_back(key, std::move(value));
    }
  }
};
struct Array {
  std::vector<Value> items;
};
using Box = std::shared_ptr<Value>;
// A function value: which lowered function to run, and the boxes its free variables live in. The
// boxes are shared pointers, so a variable captured by two closures, or by a closure and the frame
// that made it, is one storage cell.
struct Closure {
  hir::FunctionId id;
  std::unordered_map<hir::IdentifierId, Box> captured;
};

// Says that the evaluator could not go on, for example on an operator it does not implement. It is
// not a JavaScript exception: no catch block of the evaluated function sees it, and it travels up
// through every call until the test fails with its message.
struct EvalError {
  std::string message;
};

// False for undefined, null, false, 0, NaN and the empty string. Whatever else there is counts as
// true, so an empty array, an empty object and the string "0" all take the true side.
bool truthy(const Value& value) {
  return std::visit(
      [](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Undefined> || std::is_same_v<T, Null>)
          return false;
        else if constexpr (std::is_same_v<T, bool>)
          return x;
        else if constexpr (std::is_same_v<T, double>)
          return x != 0 && !std::isnan(x);
        else if constexpr (std::is_same_v<T, std::string>)
          return !x.empty();
        else
          return true;
      },
      value);
}

std::string to_string(const Value& value);

// Undefined, objects, arrays and functions reach the last line and give NaN, while null gives 0
// and booleans give 1 or 0.
double to_number(const Value& value) {
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  if (std::holds_alternative<Null>(value)) return 0;
  if (const auto* s = std::get_if<std::string>(&value)) {
    if (s->empty()) return 0;
    try {
      std::size_t used = 0;
      // stod stops at the first character it cannot use and reports how many it took, so the whole
      // string has to be used for the number to count: "5" gives 5, "5x" gives NaN. Text with no
      // number at the front, or one out of range, throws and also ends as NaN.
      const double d = std::stod(*s, &used);
      return used == s->size() ? d : NAN;
    } catch (...) {
      return NAN;
    }
  }
  return NAN;
}

std::string to_string(const Value& value) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Undefined>)
          return "undefined";
        else if constexpr (std::is_same_v<T, Null>)
          return "null";
        else if constexpr (std::is_same_v<T, bool>)
          return x ? "true" : "false";
        else if constexpr (std::is_same_v<T, double>)
          return hir::format_js_number(x);
        else if constexpr (std::is_same_v<T, std::string>)
          return x;
        else if constexpr (std::is_same_v<T, std::shared_ptr<Array>>) {
          std::string out;
          // Elements are joined by commas and nested arrays recurse, so [1,[2,3]] becomes "1,2,3".
          // The comma is added before each element but the first.
          for (std::size_t i = 0; i < x->items.size(); ++i) out += (i ? "," : "") + to_string(x->items[i]);
          return out;
        } else
          return "[object Object]";
      },
      value);
}

bool strict_equal(const Value& a, const Value& b) {
  // Values of different types are unequal with no conversion, so 1 and "1" differ. For the same
  // type, NaN is unequal to itself, and objects, arrays and closures compare by pointer: two
  // separate arrays with the same items are not equal.
  if (a.index() != b.index()) return false;
  if (const auto* d = std::get_if<double>(&a)) return *d == std::get<double>(b);
  return a == b;
}

// JSON.stringify's text of a value (objects in insertion order, undefined members left out).
std::string to_json(const Value& value) {
  // The bare text `undefined` doubles as the mark for a value JSON cannot hold. The object branch
  // drops such a member, the array branch writes null, and at the top level it matches what the
  // Node script prints for an undefined result. A string with that content cannot be mistaken for
  // the mark, because it comes back with quotes around it. Functions yield the mark too.
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Undefined> || std::is_same_v<T, Null> || std::is_same_v<T, bool>)
          return to_string(value);
        else if constexpr (std::is_same_v<T, double>)
          return std::isfinite(x) ? hir::format_js_number(x) : "null";
        else if constexpr (std::is_same_v<T, std::string>)
          return support::json::to_compact(boost::json::value(x));
        else if constexpr (std::is_same_v<T, std::shared_ptr<Array>>) {
          std::string out = "[";
          for (std::size_t i = 0; i < x->items.size(); ++i) {
            const std::string item = to_json(x->items[i]);
            out += (i ? "," : "") + (item == "undefined" ? std::string("null") : item);
          }
          return out + "]";
        } else if constexpr (std::is_same_v<T, std::shared_ptr<Object>>) {
          std::string out = "{";
          bool first = true;
          // Integer keys come first in ascending order, as JavaScript orders own keys.
          auto is_index = [](const std::string& k) {
            // The limit of nine digits keeps the value within what stoul can return on any
            // platform. A leading zero rules a key out unless the key is "0" itself, so "01" stays
            // among the ordinary string keys.
            return !k.empty() && k.size() < 10 &&
                   std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                   (k == "0" || k[0] != '0');
          };
          // Built in two passes: integer keys first, sorted by number rather than text so that "9"
          // precedes "10", then the others in insertion order. An object that got p, q and 0 in
          // that order prints as {"0":"q","p":4,"q":8}, which is the answer for the case that
          // writes `o[k]` and `o[0]` when p is 4.
          std::vector<std::pair<std::string, Value>> ordered;
          for (const auto& m : x->members)
            if (is_index(m.first)) ordered.push_back(m);
          std::stable_sort(ordered.begin(), ordered.end(),
                           [](const auto& a, const auto& b) { return std::stoul(a.first) < std::stoul(b.first); });
          for (const auto& m : x->members)
            if (!is_index(m.first)) ordered.push_back(m);
          for (const auto& [k, member] : ordered) {
            const std::string item = to_json(member);
            // The `first` flag changes only after a member is written, so a skipped member at the
            // front leaves no stray comma.
            if (item == "undefined") continue;
            out += (first ? "" : ",") + support::json::to_compact(boost::json::value(k)) + ":" + item;
            first = false;
          }
          return out + "}";
        } else
          return "undefined";
      },
      value);
}

Value from_json(const boost::json::value& json) {
  if (json.is_null()) return Null{};
  if (json.is_bool()) return json.as_bool();
  if (json.is_number()) return json.to_number<double>();
  // Must be tested before the general string branch, or the probe would arrive as plain text and
  // calling it would fail.
  if (json.is_string() && json.as_string() == "@receiver") return ReceiverProbe{};
  if (json.is_string()) return std::string(json.as_string());
  if (json.is_array()) {
    auto array = std::make_shared<Array>();
    for (const auto& item : json.as_array()) array->items.push_back(from_json(item));
    return array;
  }
  auto object = std::make_shared<Object>();
  for (const auto& member : json.as_object()) object->set(std::string(member.key()), from_json(member.value()));
  return object;
}

// Interprets one lowered function and the functions it calls. `call` makes a frame and binds
// arguments, `run` walks the blocks, `instruction` computes one value, and `invoke` leads back to
// `call` for nested functions. JavaScript state lives in the frames and in the shared objects and
// boxes; the evaluator itself keeps only the environment reference and the call depth.
class Evaluator {
 public:
  explicit Evaluator(const Environment& env) : env_(env) {}

  std::expected<Value, EvalError> call(const hir::HirFunction& fn,
                                       const std::unordered_map<hir::IdentifierId, Box>& captured,
                                       const std::vector<Value>& args) {
    // Turns runaway recursion of the evaluated program into an ordinary test failure before it can
    // exhaust the native stack. The count covers nested calls, since `invoke` comes back through
    // here.
    if (++depth_ > 200) return std::unexpected(EvalError{"too deep"});
    Frame frame;
    // Copies the map but not the boxes, so an assignment inside the callee reaches the variable of
    // the creating frame. In the case with `inc`, two calls with n = 3 take the shared `count`
    // from 0 to 3 to 6, and the outer function returns 6.
    frame.boxes = captured;
    for (std::size_t i = 0; i < fn.params.size(); ++i) {
      if (const auto* p = std::get_if<hir::Place>(&fn.params[i])) {
        // A missing argument is bound to undefined and nothing more happens here; choosing a
        // default is left to the lowered body. For `p = 5, q = p + 1`, no arguments give 5 * 6 =
        // 30 and the single argument 2 gives 2 * 3 = 6.
        frame.locals[p->identifier] = i < args.size() ? args[i] : Value(Undefined{});
      } else {
        auto rest = std::make_shared<Array>();
        // Gathers the arguments from this position on. With fewer arguments than parameters the
        // loop does not run and the rest parameter is an empty array, never undefined.
        for (std::size_t j = i; j < args.size(); ++j) rest->items.push_back(args[j]);
        frame.locals[std::get<hir::SpreadPlace>(fn.params[i]).place.identifier] = rest;
      }
    }
    auto result = run(fn, frame);
    --depth_;
    return result;
  }

 private:
  // `boxes` holds variables shared with closures and `locals` holds the rest, including the result
  // of every instruction. Both are keyed by identifier id, and each call has its own frame, so
  // recursion does not mix up variables.
  struct Frame {
    std::unordered_map<hir::IdentifierId, Value> locals;
    std::unordered_map<hir::IdentifierId, Box> boxes;
  };
  const Environment& env_;
  int depth_ = 0;

  static Value read(Frame& f, const hir::Place& p) {
    // Boxes are searched first because a closure may have changed the variable through its box. An
    // identifier found in neither map reads as undefined instead of raising an error.
    if (auto it = f.boxes.find(p.identifier); it != f.boxes.end()) return *it->second;
    if (auto it = f.locals.find(p.identifier); it != f.locals.end()) return it->second;
    return Undefined{};
  }
  static void write_context(Frame& f, const hir::Place& p, Value value) {
    // An existing box is filled again rather than replaced, since closures made earlier hold a
    // pointer to it and would otherwise keep seeing the old value. Only the first write in a frame
    // that did not receive the box creates one.
    auto& box = f.boxes[p.identifier];
    if (!box) box = std::make_shared<Value>();
    *box = std::move(value);
  }

  std::expected<Value, EvalError> get_property(const Value& object, const Value& key) {
    // Object keys are compared as text, so the number 0 and the string "0" name the same member.
    const std::string name = to_string(key);
    if (const auto* o = std::get_if<std::shared_ptr<Object>>(&object)) {
      Value* slot = (*o)->find(name);
      return slot ? *slot : Value(Undefined{});
    }
    if (const auto* a = std::get_if<std::shared_ptr<Array>>(&object)) {
      if (name == "length") return static_cast<double>((*a)->items.size());
      const double index = to_number(key);
      // Accepts whole numbers inside the array. A negative, fractional, too large or non-numeric
      // key gives undefined; NaN fails the first comparison, so the cast to size_t is reached only
      // with a valid index.
      if (index >= 0 && index < static_cast<double>((*a)->items.size()) && index == std::floor(index))
        return (*a)->items[static_cast<std::size_t>(index)];
      return Undefined{};
    }
    if (const auto* s = std::get_if<std::string>(&object); s && name == "length") return static_cast<double>(s->size());
    // Reached for null and undefined as well as for numbers, booleans and functions. In the
    // evaluated program a read on null has to be guarded by an optional link, which skips the
    // load.
    return std::unexpected(EvalError{"property read of " + name + " on a primitive"});
  }
  std::expected<void, EvalError> set_property(const Value& object, const Value& key, Value value) {
    if (const auto* o = std::get_if<std::shared_ptr<Object>>(&object)) {
      (*o)->set(to_string(key), std::move(value));
      return {};
    }
    if (const auto* a = std::get_if<std::shared_ptr<Array>>(&object)) {
      const double index = to_number(key);
      if (index >= 0 && index == std::floor(index)) {
        // Writing past the end grows the array and fills the gap with undefined: storing at index
        // 3 of an empty array leaves four items. The resize must come before the assignment, which
        // indexes without a bounds check.
        if ((*a)->items.size() <= index) (*a)->items.resize(static_cast<std::size_t>(index) + 1, Undefined{});
        (*a)->items[static_cast<std::size_t>(index)] = std::move(value);
        return {};
      }
    }
    return std::unexpected(EvalError{"property write on a primitive"});
  }
  static Value literal_key(const hir::PropertyLiteral& p) {
    if (const auto* s = std::get_if<std::string>(&p.value)) return *s;
    return std::get<double>(p.value);
  }

  std::expected<Value, EvalError> binary(hir::BinaryOperator op, const Value& a, const Value& b) {
    using B = hir::BinaryOperator;
    switch (op) {
      case B::Add:
        // One string or array operand makes the whole addition a concatenation; otherwise both
        // sides become numbers. In the while loop case, "" + 1 gives "1", then "," is appended, so
        // [1,"b",3] builds up to "1,b,3,".
        if (std::holds_alternative<std::string>(a) || std::holds_alternative<std::string>(b) ||
            std::holds_alternative<std::shared_ptr<Array>>(a) || std::holds_alternative<std::shared_ptr<Array>>(b))
          return to_string(a) + to_string(b);
        return to_number(a) + to_number(b);
      case B::Subtract:
        return to_number(a) - to_number(b);
      case B::Multiply:
        return to_number(a) * to_number(b);
      case B::Divide:
        return to_number(a) / to_number(b);
      case B::Remainder:
        // fmod takes the sign of the left operand, as JavaScript's remainder does: -5 % 3 is -2. A
        // zero divisor gives NaN.
        return std::fmod(to_number(a), to_number(b));
      case B::StrictEqual:
        return strict_equal(a, b);
      case B::StrictNotEqual:
        return !strict_equal(a, b);
      case B::Less:
        return to_number(a) < to_number(b);
      case B::LessEqual:
        return to_number(a) <= to_number(b);
      case B::Greater:
        return to_number(a) > to_number(b);
      case B::GreaterEqual:
        return to_number(a) >= to_number(b);
      default:
        return std::unexpected(EvalError{"binary operator"});
    }
  }

  std::expected<void, EvalError> destructure(Frame& f, const hir::Pattern& pattern, hir::InstructionKind,
                                             const Value& value) {
    // Writes to the shared box when this frame already has one for the target, so that closures
    // see the new value, and to the locals otherwise. The instruction kind is not used, so
    // declaring and assigning patterns take the same path.
    auto assign = [&](const hir::Place& p, Value x) {
      if (f.boxes.contains(p.identifier)) {
        *f.boxes[p.identifier] = std::move(x);
      } else {
        f.locals[p.identifier] = std::move(x);
      }
    };
    if (const auto* array = std::get_if<hir::ArrayPattern>(&pattern)) {
      const auto* source = std::get_if<std::shared_ptr<Array>>(&value);
      if (source == nullptr) return std::unexpected(EvalError{"array destructuring of a non-array"});
      // Pattern position and source position advance together. An item that is neither a place nor
      // a spread is a hole and only uses up its index. For `[a, , b = a * 2, ...tail]` on
      // [1,2,3,4,5], a is 1, b is 3 and tail starts at index 3 as [4,5]; on [1,2], b receives
      // undefined here and tail is empty.
      for (std::size_t i = 0; i < array->items.size(); ++i) {
        const auto& item = array->items[i];
        if (const auto* p = std::get_if<hir::Place>(&item)) {
          assign(*p, i < (*source)->items.size() ? (*source)->items[i] : Value(Undefined{}));
        } else if (const auto* sp = std::get_if<hir::SpreadPlace>(&item)) {
          auto rest = std::make_shared<Array>();
          for (std::size_t j = i; j < (*source)->items.size(); ++j) rest->items.push_back((*source)->items[j]);
          assign(sp->place, rest);
        }
      }
      return {};
    }
    const auto& object = std::get<hir::ObjectPattern>(pattern);
    // Keys already named by the pattern, kept so that a rest element can leave them out. With `x`
    // and `y` taken from {"x":1,"y":2,"z":3}, the rest is {"z":3}. A key is recorded even if the
    // source lacks it.
    std::vector<std::string> taken;
    for (const auto& property : object.properties) {
      if (const auto* p = std::get_if<hir::ObjectProperty>(&property)) {
        std::string key;
        if (const auto* s = std::get_if<hir::ObjectPropertyKeyString>(&p->key))
          key = s->name;
        else if (const auto* id = std::get_if<hir::ObjectPropertyKeyIdentifier>(&p->key))
          key = id->name;
        else if (const auto* c = std::get_if<hir::ObjectPropertyKeyComputed>(&p->key))
          key = to_string(read(f, c->place));
        taken.push_back(key);
        auto x = get_property(value, key);
        if (!x) return std::unexpected(x.error());
        assign(p->place, *x);
      } else {
        auto rest = std::make_shared<Object>();
        if (const auto* o = std::get_if<std::shared_ptr<Object>>(&value)) {
          for (const auto& [k, member] : (*o)->members)
            if (std::find(taken.begin(), taken.end(), k) == taken.end()) rest->set(k, member);
        }
        assign(std::get<hir::SpreadPlace>(property).place, rest);
      }
    }
    return {};
  }

  std::expected<Value, EvalError> invoke(Frame& f, const Value& callee, const std::vector<hir::CallArgument>& args,
                                         const Value* receiver = nullptr) {
    // The probe reports what the call passed as receiver, which is how the table checks that
    // `(a?.b)()` still calls with `a` while `(0, a.b)()` does not. Ordinary closures ignore the
    // receiver, because `call` has no parameter for it.
    if (std::holds_alternative<ReceiverProbe>(callee)) {
      if (!receiver || std::holds_alternative<Undefined>(*receiver)) return Value(std::string("none"));
      return get_property(*receiver, std::string("tag"));
    }
    const auto* closure = std::get_if<std::shared_ptr<Closure>>(&callee);
    if (closure == nullptr) return std::unexpected(EvalError{"call of a non-function"});
    std::vector<Value> values;
    for (const auto& a : args) {
      if (const auto* p = std::get_if<hir::Place>(&a)) {
        values.push_back(read(f, *p));
        continue;
      }
      const Value spread = read(f, std::get<hir::SpreadPlace>(a).place);
      if (const auto* array = std::get_if<std::shared_ptr<Array>>(&spread)) {
        // A spread argument adds its items one by one, so the callee's parameters are matched
        // against the flattened list and not against the written arguments.
        for (const auto& item : (*array)->items) values.push_back(item);
      }
    }
    auto inner = env_.functions.get((*closure)->id);
    if (!inner) return std::unexpected(EvalError{"missing function"});
    return call(**inner, (*closure)->captured, values);
  }

  // Computes the value of one instruction and carries out its side effects on the frame. `run`
  // stores the returned value under the instruction's own lvalue, which is where later
  // instructions find their operands. An error ends the whole evaluation.
  std::expected<Value, EvalError> instruction(Frame& f, const hir::InstructionValue& value) {
    using R = std::expected<Value, EvalError>;
    return std::visit(
        [&](const auto& x) -> R {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, v::Primitive>) {
            return std::visit(
                [](const auto& p) -> Value {
                  using P = std::decay_t<decltype(p)>;
                  if constexpr (std::is_same_v<P, hir::NullValue>)
                    return Null{};
                  else if constexpr (std::is_same_v<P, hir::UndefinedValue>)
                    return Undefined{};
                  else
                    return p;
                },
                x.value);
          } else if constexpr (std::is_same_v<T, v::LoadLocal> || std::is_same_v<T, v::LoadContext>) {
            return read(f, x.place);
          } else if constexpr (std::is_same_v<T, v::TypeCastExpression>) {
            // A type cast has no effect at run time, so the operand passes through unchanged.
            return read(f, x.value);
          } else if constexpr (std::is_same_v<T, v::DeclareLocal>) {
            // Sets the variable back to undefined each time the declaration runs, so a `let`
            // without an initial value inside a loop does not keep the value of the previous
            // round.
            f.locals[x.lvalue.place.identifier] = Undefined{};
            return Value(Undefined{});
          } else if constexpr (std::is_same_v<T, v::DeclareContext>) {
            write_context(f, x.lvalue.place, Undefined{});
            return Value(Undefined{});
          } else if constexpr (std::is_same_v<T, v::StoreLocal>) {
            Value stored = read(f, x.value);
            // The variable gets the value here, and the returned copy gives the instruction's
            // temporary the same value, so an assignment can be used as an expression.
            f.locals[x.lvalue.place.identifier] = stored;
            return stored;
          } else if constexpr (std::is_same_v<T, v::StoreContext>) {
            Value stored = read(f, x.value);
            write_context(f, x.lvalue.place, stored);
            return stored;
          } else if constexpr (std::is_same_v<T, v::Destructure>) {
            Value source = read(f, x.value);
            if (auto r = destructure(f, x.lvalue.pattern, x.lvalue.kind, source); !r) return std::unexpected(r.error());
            return source;
          } else if constexpr (std::is_same_v<T, v::BinaryExpression>) {
            return binary(x.op, read(f, x.left), read(f, x.right));
          } else if constexpr (std::is_same_v<T, v::UnaryExpression>) {
            const Value operand = read(f, x.value);
            switch (x.op) {
              case hir::UnaryOperator::Minus:
                return -to_number(operand);
              case hir::UnaryOperator::Plus:
                return to_number(operand);
              case hir::UnaryOperator::Not:
                return !truthy(operand);
              default:
                return std::unexpected(EvalError{"unary operator"});
            }
          } else if constexpr (std::is_same_v<T, v::PropertyLoad>) {
            return get_property(read(f, x.object), literal_key(x.property));
          } else if constexpr (std::is_same_v<T, v::ComputedLoad>) {
            return get_property(read(f, x.object), read(f, x.property));
          } else if constexpr (std::is_same_v<T, v::PropertyStore>) {
            Value stored = read(f, x.value);
            if (auto r = set_property(read(f, x.object), literal_key(x.property), stored); !r)
              return std::unexpected(r.error());
            return stored;
          } else if constexpr (std::is_same_v<T, v::ComputedStore>) {
            Value stored = read(f, x.value);
            if (auto r = set_property(read(f, x.object), read(f, x.property), stored); !r)
              return std::unexpected(r.error());
            return stored;
          } else if constexpr (std::is_same_v<T, v::ArrayExpression>) {
            auto array = std::make_shared<Array>();
            for (const auto& element : x.elements) {
              if (const auto* p = std::get_if<hir::Place>(&element)) {
                array->items.push_back(read(f, *p));
              } else if (const auto* sp = std::get_if<hir::SpreadPlace>(&element)) {
                const Value spread = read(f, sp->place);
                const auto* inner = std::get_if<std::shared_ptr<Array>>(&spread);
                // Only arrays can be spread here; a string, though iterable in JavaScript, stops
                // the evaluation with an error. A hole in the literal is stored as undefined and
                // prints as null, as JSON.stringify prints a hole.
                if (inner == nullptr) return std::unexpected(EvalError{"spread of a non-array"});
                for (const auto& item : (*inner)->items) array->items.push_back(item);
              } else {
                array->items.push_back(Undefined{});
              }
            }
            return array;
          } else if constexpr (std::is_same_v<T, v::ObjectExpression>) {
            auto object = std::make_shared<Object>();
            for (const auto& property : x.properties) {
              const auto* p = std::get_if<hir::ObjectProperty>(&property);
              if (p == nullptr) return std::unexpected(EvalError{"object spread"});
              std::string key;
              if (const auto* s = std::get_if<hir::ObjectPropertyKeyString>(&p->key))
                key = s->name;
              else if (const auto* id = std::get_if<hir::ObjectPropertyKeyIdentifier>(&p->key))
                key = id->name;
              else if (const auto* c = std::get_if<hir::ObjectPropertyKeyComputed>(&p->key))
                key = to_string(read(f, c->place));
              // Properties are evaluated and added in source order. A repeated key keeps its first
              // position and takes the last value, through Object::set.
              object->set(key, read(f, p->place));
            }
            return object;
          } else if constexpr (std::is_same_v<T, v::PrefixUpdate> || std::is_same_v<T, v::PostfixUpdate>) {
            // The old value becomes a number first, so a postfix update on "5" yields the number 5
            // and stores 6. The operand and the target are separate places, because after the SSA
            // steps they can carry different identifiers. For `(x++, x * 2)` with x = 1, x becomes
            // 2 and the sequence gives 4.
            const double old = to_number(read(f, x.value));
            const double updated = x.operation == hir::UpdateOperator::Increment ? old + 1 : old - 1;
            f.locals[x.lvalue.identifier] = updated;
            return std::is_same_v<T, v::PrefixUpdate> ? updated : old;
          } else if constexpr (std::is_same_v<T, v::FunctionExpression>) {
            auto inner = env_.functions.get(x.lowered_func);
            if (!inner) return std::unexpected(EvalError{"missing function"});
            auto closure = std::make_shared<Closure>();
            closure->id = x.lowered_func;
            // Context variables share their box; other captures are read at creation.
            for (const auto& p : (*inner)->context) {
              // Sharing the box lets a closure see assignments made after it was created. In the
              // case where `read` is made while v is 1 and v is then set to 2, `read()` has to
              // return 2; a copy would still hold 1. The identifier is the key in both frames, so
              // the inner body finds the box by the same id.
              if (auto it = f.boxes.find(p.identifier); it != f.boxes.end()) {
                closure->captured[p.identifier] = it->second;
              } else {
                closure->captured[p.identifier] = std::make_shared<Value>(read(f, p));
              }
            }
            return closure;
          } else if constexpr (std::is_same_v<T, v::CallExpression>) {
            return invoke(f, read(f, x.callee), x.args);
          } else if constexpr (std::is_same_v<T, v::MethodCall>) {
            const Value receiver = read(f, x.receiver);
            // The only call that passes a receiver. A plain call leaves it null, which the probe
            // answers with "none".
            return invoke(f, read(f, x.property), x.args, &receiver);
          } else if constexpr (std::is_same_v<T, v::TemplateLiteral>) {
            std::string out;
            for (std::size_t i = 0; i < x.quasis.size(); ++i) {
              // Text pieces and expressions alternate, with one more piece than expressions, so
              // the last piece has none after it and the bound check skips it. For `${c}!` the
              // pieces are "" and "!", and c = 7 gives "7!".
              out += x.quasis[i].cooked.value_or(x.quasis[i].raw);
              if (i < x.subexprs.size()) out += to_string(read(f, x.subexprs[i]));
            }
            return out;
          } else {
            return std::unexpected(EvalError{std::string("instruction ") + std::string(hir::kind_name(value))});
          }
        },
        value);
  }

  // Walks the control flow graph from the entry block: phis, then instructions in order, then the
  // terminal, which either returns or names the next block. Loops, labelled breaks and switch
  // fallthrough need no special state, since they are just edges between blocks.
  std::expected<Value, EvalError> run(const hir::HirFunction& fn, Frame& f) {
    hir::BlockId current = fn.body.entry;
    std::optional<hir::BlockId> previous;
    // A branch terminal does not say which construct it belongs to. Logical and optional terminals
    // therefore note their operator under their fallthrough block before control moves to the
    // test, and the branch with the same fallthrough looks it up. Both maps belong to this call
    // alone.
    std::unordered_map<hir::BlockId, hir::LogicalOperator> logical;
    std::unordered_map<hir::BlockId, bool> optional_links;  // a chain link's continuation → whether it is `?.`
    // Counts blocks, not instructions, so a lowered loop that never ends gives an error in place
    // of a hanging test.
    for (std::size_t steps = 0; steps < 1000000; ++steps) {
      auto it = fn.body.blocks.find(current);
      if (it == fn.body.blocks.end()) return std::unexpected(EvalError{"missing block"});
      const hir::BasicBlock& block = it->second;
      // Phis (after SSA) take the operand of the edge just taken, all at once.
      std::vector<std::pair<hir::IdentifierId, Value>> joined;
      for (const auto& phi : block.phis) {
        // On entry to the function there is no previous block, so a phi in the entry block is
        // reported as an error, as is a phi that lacks the incoming edge.
        auto operand = previous ? phi.operands.find(*previous) : phi.operands.end();
        if (operand == phi.operands.end()) return std::unexpected(EvalError{"phi without an operand for the edge"});
        joined.emplace_back(phi.place.identifier, read(f, operand->second));
      }
      // Written only after every operand has been read. If two phis swap a pair of variables,
      // writing the first at once would make the second read the new value.
      for (auto& [id, value] : joined) f.locals[id] = std::move(value);
      for (auto index : block.instructions) {
        const auto& instr = fn.instructions.at(index.value);
        auto result = instruction(f, instr.value);
        if (!result) return result;
        // Stored before the next instruction runs, since that one may use it as an operand.
        // Instructions that also write a named variable have done so already.
        f.locals[instr.lvalue.identifier] = std::move(*result);
      }
      std::optional<hir::BlockId> next;
      std::optional<Value> returned;
      std::optional<std::string> unsupported;
      std::visit(
          [&](const auto& term) {
            using T = std::decay_t<decltype(term)>;
            if constexpr (std::is_same_v<T, t::Return>)
              returned = read(f, term.value);
            else if constexpr (std::is_same_v<T, t::Goto>)
              next = term.block;
            else if constexpr (std::is_same_v<T, t::If>)
              next = truthy(read(f, term.test)) ? term.consequent : term.alternate;
            else if constexpr (std::is_same_v<T, t::Branch>) {
              // A logical's branch goes to the right side when the operator needs it.
              const Value test = read(f, term.test);
              // Default rule, right for `||`, loop tests and ternaries: a falsy test goes to the
              // alternate block and a truthy one to the consequent block. The checks that follow
              // change it for the other operators.
              bool right = !truthy(test);
              if (auto link = optional_links.find(term.fallthrough); link != optional_links.end())
                right = link->second && (std::holds_alternative<Null>(test) || std::holds_alternative<Undefined>(test));
              if (auto op = logical.find(term.fallthrough); op != logical.end()) {
                // The right side of a logical is its alternate block, so `&&` needs the opposite
                // of the default rule. In `x === 1 && 'one' || 'small'` with x = 1, the true test
                // leads to 'one', which is truthy, so the `||` ends without reaching 'small'.
                if (op->second == hir::LogicalOperator::And) right = truthy(test);
                if (op->second == hir::LogicalOperator::NullishCoalescing)
                  right = std::holds_alternative<Null>(test) || std::holds_alternative<Undefined>(test);
              }
              next = right ? term.alternate : term.consequent;
            } else if constexpr (std::is_same_v<T, t::Logical>) {
              logical[term.fallthrough] = term.op;
              next = term.test;
            } else if constexpr (std::is_same_v<T, t::Optional>) {
              optional_links[term.fallthrough] = term.optional;
              next = term.test;
            } else if constexpr (std::is_same_v<T, t::Ternary>)
              next = term.test;
            else if constexpr (std::is_same_v<T, t::Label> || std::is_same_v<T, t::Sequence>)
              next = term.block;
            else if constexpr (std::is_same_v<T, t::While>)
              next = term.test;
            else if constexpr (std::is_same_v<T, t::DoWhile>)
              next = term.loop_block;
            else if constexpr (std::is_same_v<T, t::For>)
              next = term.init;
            else if constexpr (std::is_same_v<T, t::MaybeThrow>)
              next = term.continuation;
            else if constexpr (std::is_same_v<T, t::Try>)
              next = term.block;
            else if constexpr (std::is_same_v<T, t::Switch>) {
              const Value test = read(f, term.test);
              // Tests are compared in list order by strict equality, and a case without a test
              // matches as soon as it is met. Running on into the next body is done by the blocks'
              // own edges: in the switch case x = 1 becomes 11 and goes on to `x * 2`, giving 22,
              // while 2 gives 4 and 3 gives -1.
              for (const auto& c : term.cases) {
                if (!c.test || strict_equal(test, read(f, *c.test))) {
                  next = c.block;
                  break;
                }
              }
              if (!next) next = term.fallthrough;
            } else
              unsupported = std::string(hir::kind_name(hir::Terminal(term)));
          },
          block.terminal);
      // Exactly one of three outcomes holds at this point: a returned value, an unsupported
      // terminal, or a next block. Both early returns must precede the read of `*next`, which
      // would otherwise be empty.
      if (returned) return *returned;
      if (unsupported) return std::unexpected(EvalError{"terminal " + *unsupported});
      previous = current;
      current = *next;
    }
    return std::unexpected(EvalError{"step limit"});
  }
};

// One function and the argument lists to try on it. The function must be named `f`, as the Node
// script calls it by that name, and each list must be valid JSON, since it is parsed here and also
// pasted into the script. A separate Node source has to compute the same results as the typed one.
struct Case {
  const char* source;
  std::vector<const char*> args;      // JSON arrays of arguments
  const char* node_source = nullptr;  // what Node runs, when the source has types
};

const std::vector<Case>& cases() {
  // Built on the first call and then shared, so every loop over the cases sees the same order.
  // That order ties sources, lowered inputs and Node's output lines together, as they are matched
  // by position alone.
  static const std::vector<Case> table = {
      {"function f(a, b) { let s = 0; for (let i = 0; i < a; i++) { s += i * b; } return s; }", {"[4,3]", "[0,1]"}},
      {"function f(o) { const { x, y = 10, ...rest } = o; return [x, y, rest]; }",
       {"[{\"x\":1}]", "[{\"x\":1,\"y\":2,\"z\":3}]"}},
      {"function f(arr) { const [a, , b = a * 2, ...tail] = arr; return {a, b, tail}; }", {"[[1,2]]", "[[1,2,3,4,5]]"}},
      {"function f(n) { let count = 0; const inc = () => { count = count + n; }; inc(); inc(); return count; }",
       {"[3]"}},
      {"function f(x) { return x > 1 ? (x > 5 ? 'big' : 'mid') : x === 1 && 'one' || 'small'; }",
       {"[0]", "[1]", "[3]", "[9]"}},
      {"function f(o) { o.n++; ++o.m; const p = o.n--; return [o, p]; }", {"[{\"n\":\"5\",\"m\":1}]"}},
      {"function f(x) { switch (x) { case 1: x = x + 10; case 2: return x * 2; default: return -1; } }",
       {"[1]", "[2]", "[3]"}},
      {"function f(n) { const get = () => g(n); function g(v) { return v + 1; } return get(); }", {"[1]"}},
      {"function f(a) { let s = ''; let i = 0; while (i < a.length) { s = s + a[i] + ','; i = i + 1; } return s; }",
       {"[[1,\"b\",3]]", "[[]]"}},
      {"function f(a, b) { let t; [a, b] = [b, a]; t = {a, b}; return t; }", {"[1,2]"}},
      {"function f(o) { const k = 'q'; o[k] = o.p * 2; o[0] = k; return o; }", {"[{\"p\":4}]"}},
      {"function f(x) { let y = (x++, x * 2); return [x, y]; }", {"[1]"}},
      {"function f(n) { let acc = []; do { acc = [...acc, n]; n = n - 1; } while (n > 0); return acc; }",
       {"[3]", "[0]"}},
      {"function f(p = 5, q = p + 1) { return p * q; }", {"[]", "[2]", "[2,3]"}},
      {"function f(a) { const outer = (b) => (c) => a + b + c; return outer(2)(3); }", {"[1]"}},
      {"function f(n) { let r = 0; outer: for (let i = 0; i < n; i++) { for (let j = 0; j < n; j++) { "
       "if (j > i) continue outer; if (i + j > 4) break outer; r = r + 1; } } return r; }",
       {"[5]", "[2]"}},
      {"function f(o) { let {a: {b: [c = 'd']}} = o; return `${c}!`; }",
       {"[{\"a\":{\"b\":[]}}]", "[{\"a\":{\"b\":[7]}}]"}},
      {"function f(x) { let v = 1; const read = () => v; v = x; const w = read(); { let v = 5; x = v; } return [v, w, "
       "x]; }",
       {"[2]"}},
      // Parentheses and type wrappers around a callee keep its receiver.
      {"function f(a) { return [(a.b)(), (a?.b)(), (a?.b)?.(), a?.b(), a.c?.b()]; }",
       {"[{\"tag\":\"t\",\"b\":\"@receiver\",\"c\":{\"tag\":\"u\",\"b\":\"@receiver\"}}]"}},
      {"function f(a) { return [(a?.b as any)?.(), (a?.b!)(), (a.c as any).b(), (a?.c?.b satisfies unknown)()]; }",
       {"[{\"tag\":\"t\",\"b\":\"@receiver\",\"c\":{\"tag\":\"u\",\"b\":\"@receiver\"}}]"},
       "function f(a) { return [(a?.b)?.(), (a?.b)(), (a.c).b(), (a?.c?.b)()]; }"},
      {"function f(a) { const g = a?.b; return [g(), (0, a.b)(), a?.d?.(), (a?.d)?.()]; }",
       {"[{\"tag\":\"t\",\"b\":\"@receiver\"}]", "[{\"b\":\"@receiver\",\"d\":null}]"}},
  };
  return table;
}

// Each case on each argument list, evaluated as lowered (or after the SSA steps), against Node.
void expect_matches_node(bool ssa) {
  std::vector<std::string> sources;
  for (const auto& c : cases()) sources.emplace_back(c.source);
  const auto inputs =
      lowering_test::load_inputs(std::string(SOLVANE_BUILD_DIR) + "/generated/zoruz_compiler/ast/schema.json", sources);
  ASSERT_EQ(inputs.size(), cases().size());

  // Node's answers, one line per case and argument list.
  std::string script =
      "const out = [];\n"
      "const receiver = function () { 'use strict'; return this === undefined ? 'none' : this.tag; };\n";
  // Each run sits in its own arrow function, so the many definitions of `f` do not clash, and the
  // arguments are written out anew, so a case that changes its argument cannot affect the next
  // run. An undefined result is printed as a word because JSON.stringify returns no text for it.
  for (const auto& c : cases()) {
    for (const char* args : c.args) {
      std::string node_args = args;
      // Swaps the quoted marker, 11 characters with its quotes, for the name of the script's
      // `receiver` function. The new text does not contain the marker, so the loop ends once all
      // of them are replaced.
      for (std::size_t at; (at = node_args.find("\"@receiver\"")) != std::string::npos;)
        node_args.replace(at, 11, "receiver");
      script += fmt::format(
          "out.push((() => {{ {} const r = f(...{}); return r === undefined ? 'undefined' : "
          "JSON.stringify(r); }})());\n",
          c.node_source ? c.node_source : c.source, node_args);
    }
  }
  script += "process.stdout.write(out.join('\\n') + '\\n');\n";
  const std::string node_out = testlib::run_node(script);
  std::vector<std::string> expected;
  // Splitting at line breaks is sound because JSON.stringify escapes those inside strings, so each
  // result takes one line. The final line break ends the loop without adding an empty entry, and
  // output that lacks it still yields its last line.
  for (std::size_t start = 0; start < node_out.size();) {
    const auto end = node_out.find('\n', start);
    expected.push_back(node_out.substr(start, end - start));
    start = end == std::string::npos ? node_out.size() : end + 1;
  }

  // Moves through Node's answers in step with the two loops below, which visit cases and argument
  // lists in the same order as the loops that wrote the script.
  std::size_t line = 0;
  for (std::size_t i = 0; i < cases().size(); ++i) {
    SCOPED_TRACE(cases()[i].source);
    auto lowered = lowering_test::lower_input(inputs[i]);
    ASSERT_TRUE(lowered.fn.has_value()) << lowered.text;
    // The steps change the function in place and run in this order, as the later two work on the
    // SSA form made by the first. Afterwards the evaluator has phis to join and renamed
    // identifiers to follow.
    if (ssa) {
      // The SSA steps keep what the function computes.
      ASSERT_TRUE(zoruz_compiler_ssa::enter_ssa(*lowered.fn, *lowered.env).has_value());
      ASSERT_TRUE(zoruz_compiler_ssa::eliminate_redundant_phi(*lowered.fn, *lowered.env).has_value());
      ASSERT_TRUE(
          zoruz_compiler_ssa::rewrite_instruction_kinds_based_on_reassignment(*lowered.fn, *lowered.env).has_value());
      // Text and problems from the first lowering describe the function before the SSA steps. Both
      // are made again so that the check applies to the form that is evaluated and a failure
      // prints that same form.
      lowered.text = lowering_test::print_function(*lowered.env, *lowered.fn);
      lowered.problems = lowering_test::check_hir(*lowered.env, *lowered.fn);
    }
    // A default that cannot be reordered records its Todo but is still lowered, so it runs too.
    for (const auto& reason : lowered.reasons) {
      EXPECT_TRUE(reason.starts_with("Todo: (BuildHIR::node.lowerReorderableExpression)")) << reason;
    }
    EXPECT_TRUE(lowered.problems.empty()) << ::testing::PrintToString(lowered.problems);
    for (const char* args : cases()[i].args) {
      SCOPED_TRACE(args);
      // If Node stopped early there are fewer lines than runs, and this ends the test before an
      // index goes past the end.
      ASSERT_LT(line, expected.size());
      auto parsed = support::json::parse(args);
      ASSERT_TRUE(parsed.has_value());
      std::vector<Value> values;
      for (const auto& a : parsed->as_array()) values.push_back(from_json(a));
      // A new evaluator for each argument list starts at depth zero. It keeps a reference to the
      // environment, so `lowered` has to outlive it. The function is passed as const, which lets
      // one lowering serve every argument list.
      Evaluator evaluator(*lowered.env);
      auto result = evaluator.call(*lowered.fn, {}, values);
      ASSERT_TRUE(result.has_value()) << result.error().message << "\n" << lowered.text;
      // A mismatch is recorded without stopping, and the line number advances either way, so one
      // wrong answer does not shift the comparisons after it.
      EXPECT_EQ(to_json(*result), expected[line++]) << lowered.text;
    }
  }
}

TEST(LoweringEvaluator, MatchesNode) { expect_matches_node(false); }

// Runs the same table again, so a result that is right in the first test and wrong here points to
// the SSA steps or to the phi handling in `run`, not to the lowering.
TEST(LoweringEvaluator, MatchesNodeAfterSsaSteps) { expect_matches_node(true); }

}  // namespace

}  // namespace lowering_evaluator_test_file
