// Hand-written members of the AST types and the raw JSON helpers.
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/ast/json.gen.h"

namespace zoruz_compiler_ast {

namespace cells {

thread_local constinit FreeCell* free_heads[class_count] = {};

namespace {

constexpr std::size_t chunk_size = std::size_t{64} << 10;

// What ended threads left: their free lists (whole lists, taken back one at a time) and the
// uncarved rests of their chunks. Every chunk stays listed, so none is ever unreachable. Never
// destroyed: nodes may be freed while the process exits.
struct Stash {
  std::mutex lock;
  std::vector<FreeCell*> lists[class_count];
  std::atomic<bool> has_list[class_count] = {};
  std::vector<std::pair<char*, char*>> rests;
  std::vector<void*> chunks;
};

Stash& stash() {
  static Stash* const s = new Stash;
  return *s;
}

// The rest of this thread's chunk, carved front to back.
thread_local constinit char* carve_at = nullptr;
thread_local constinit char* carve_end = nullptr;
// 0: this thread has no hand-over at its end yet; 1: it has; 2: it handed over (it is ending).
thread_local constinit int hand_over_state = 0;

// Gives this thread's free cells and chunk rest to the stash when the thread ends.
struct HandOver {
  HandOver() = default;
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;
  ~HandOver() {
    hand_over_state = 2;
    Stash& s = stash();
    const std::lock_guard<std::mutex> guard(s.lock);
    for (std::size_t c = 0; c < class_count; ++c) {
      if (free_heads[c] == nullptr) continue;
      s.lists[c].push_back(std::exchange(free_heads[c], nullptr));
      s.has_list[c].store(true, std::memory_order_relaxed);
    }
    if (carve_at != carve_end) s.rests.emplace_back(carve_at, carve_end);
    carve_at = carve_end = nullptr;
  }
  void arm() {}
};

thread_local HandOver hand_over;

// A free list an ended thread left for class `c`, or null.
FreeCell* adopt_list(std::size_t c) {
  Stash& s = stash();
  if (!s.has_list[c].load(std::memory_order_relaxed)) return nullptr;
  const std::lock_guard<std::mutex> guard(s.lock);
  if (s.lists[c].empty()) return nullptr;
  FreeCell* head = s.lists[c].back();
  s.lists[c].pop_back();
  if (s.lists[c].empty()) s.has_list[c].store(false, std::memory_order_relaxed);
  return head;
}

// Room for this thread to carve from: an ended thread's rest, else a new chunk (poisoned whole).
void new_carving(std::size_t size) {
  Stash& s = stash();
  const std::lock_guard<std::mutex> guard(s.lock);
  while (!s.rests.empty()) {
    const auto [at, end] = s.rests.back();
    s.rests.pop_back();
    if (static_cast<std::size_t>(end - at) >= size) {
      carve_at = at;
      carve_end = end;
      return;
    }
  }
  char* chunk = static_cast<char*>(::operator new(chunk_size));
  s.chunks.push_back(chunk);
  ZC_AST_CELL_POISON(chunk, chunk_size);
  carve_at = chunk;
  carve_end = chunk + chunk_size;
}

// Makes sure this thread hands its cells over when it ends (not once it has).
void arm_hand_over() noexcept {
  if (hand_over_state != 0) return;
  hand_over_state = 1;
  hand_over.arm();
}

}  // namespace

void list_started() noexcept { arm_hand_over(); }

void* refill(std::size_t c) {
  const std::size_t size = (c + 1) * granule;
  arm_hand_over();
  if (FreeCell* head = adopt_list(c)) {
    ZC_AST_CELL_UNPOISON(head, size);
    free_heads[c] = head->next;
    return head;
  }
  if (static_cast<std::size_t>(carve_end - carve_at) < size) new_carving(size);
  char* cell = carve_at;
  carve_at += size;
  ZC_AST_CELL_UNPOISON(cell, size);
  return cell;
}

}  // namespace cells

void dispose_json(boost::json::value&& value) noexcept {
  if (!value.is_structured()) return;
  // Children that hold containers are moved out before their parent dies, so every destructor
  // that runs sees only flat children.
  std::vector<boost::json::value> pending;
  pending.push_back(std::move(value));
  while (!pending.empty()) {
    boost::json::value current = std::move(pending.back());
    pending.pop_back();
    if (current.is_object()) {
      for (auto& kv : current.get_object())
        if (kv.value().is_structured()) pending.push_back(std::move(kv.value()));
    } else if (current.is_array()) {
      for (auto& e : current.get_array())
        if (e.is_structured()) pending.push_back(std::move(e));
    }
  }
}

namespace {

bool scalars_equal(const boost::json::value& a, const boost::json::value& b) {
  auto unsigned_of = [](const boost::json::value& v, std::uint64_t& out) {
    if (v.is_uint64()) return out = v.get_uint64(), true;
    if (v.is_int64() && v.get_int64() >= 0) return out = static_cast<std::uint64_t>(v.get_int64()), true;
    return false;
  };
  std::uint64_t ua = 0, ub = 0;
  const bool a_unsigned = unsigned_of(a, ua), b_unsigned = unsigned_of(b, ub);
  if (a_unsigned || b_unsigned) return a_unsigned && b_unsigned && ua == ub;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case boost::json::kind::null:
      return true;
    case boost::json::kind::bool_:
      return a.get_bool() == b.get_bool();
    case boost::json::kind::int64:
      return a.get_int64() == b.get_int64();
    case boost::json::kind::double_: {
      const double x = a.get_double(), y = b.get_double();
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case boost::json::kind::string:
      return a.get_string() == b.get_string();
    default:
      return false;
  }
}

}  // namespace

bool json_strictly_equal(const boost::json::value& a, const boost::json::value& b) {
  std::vector<std::pair<const boost::json::value*, const boost::json::value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x->is_object()) {
      if (!y->is_object()) return false;
      const auto& ox = x->get_object();
      const auto& oy = y->get_object();
      if (ox.size() != oy.size()) return false;
      for (auto ix = ox.begin(), iy = oy.begin(); ix != ox.end(); ++ix, ++iy) {
        if (ix->key() != iy->key()) return false;
        pending.emplace_back(&ix->value(), &iy->value());
      }
    } else if (x->is_array()) {
      if (!y->is_array()) return false;
      const auto& ax = x->get_array();
      const auto& ay = y->get_array();
      if (ax.size() != ay.size()) return false;
      for (std::size_t i = 0; i < ax.size(); ++i) pending.emplace_back(&ax[i], &ay[i]);
    } else if (y->is_structured() || !scalars_equal(*x, *y)) {
      return false;
    }
  }
  return true;
}

TypeName TypeName::copy(std::string_view text) {
  // Never freed: the set holds each distinct type text once, and its nodes never move.
  static std::mutex* const lock = new std::mutex;
  static std::set<std::string, std::less<>>* const texts = new std::set<std::string, std::less<>>;
  const std::lock_guard<std::mutex> guard(*lock);
  auto it = texts->find(text);
  if (it == texts->end()) it = texts->emplace(text).first;
  TypeName t;
  t.data_ = it->c_str();
  return t;
}

BaseNode BaseNode::typed(TypeName type) {
  BaseNode base;
  base.node_type = std::move(type);
  return base;
}

double NumericLiteral::precise_value() const {
  if (!extra) return value;
  std::string_view raw = extra->raw;
  // A legacy octal literal ("010") is not decimal text.
  if (raw.size() > 1 && raw[0] == '0' && raw[1] >= '0' && raw[1] <= '9') return value;
  // from_chars takes a '-' but no '+'.
  if (!raw.empty() && raw[0] == '+') {
    raw.remove_prefix(1);
    if (!raw.empty() && raw[0] == '-') return value;
  }
  if (raw.empty()) return value;
  double parsed = 0;
  const char* end = raw.data() + raw.size();
  const auto [ptr, ec] = std::from_chars(raw.data(), end, parsed, std::chars_format::general);
  if (ptr != end) return value;
  // Out of range (1e999, 1e-999): strtod rounds to an infinity or to zero.
  if (ec == std::errc::result_out_of_range) return std::strtod(std::string(raw).c_str(), nullptr);
  return ec == std::errc() ? parsed : value;
}

namespace {

// Whether the value nests more arrays and objects than the readers take (iterative: the depth is
// the input's).
bool nests_past_limit(const boost::json::value& root) {
  std::vector<std::pair<const boost::json::value*, std::uint32_t>> stack{{&root, 1}};
  while (!stack.empty()) {
    const auto [v, depth] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    if (depth > max_nesting_depth) return true;
    if (v->is_object()) {
      for (const auto& kv : v->get_object()) stack.emplace_back(&kv.value(), depth + 1);
    } else {
      for (const auto& e : v->get_array()) stack.emplace_back(&e, depth + 1);
    }
  }
  return false;
}

}  // namespace

std::expected<UnknownStatement, std::string> UnknownStatement::from_raw(boost::json::value raw) {
  const auto* type = raw.is_object() ? raw.get_object().if_contains("type") : nullptr;
  if (type == nullptr || !type->is_string()) {
    dispose_json(std::move(raw));
    return std::unexpected(std::string("unknown statement is missing a string `type` field"));
  }
  // The same limit as every reader: what this keeps is written and copied again later.
  if (nests_past_limit(raw)) {
    dispose_json(std::move(raw));
    return std::unexpected(std::string("recursion limit exceeded"));
  }
  UnknownStatement s;
  json::detail::ReadCtx x;
  if (!json::detail::read_BaseNode(raw.get_object(), false, {}, s.base, x)) {
    dispose_json(std::move(raw));
    return std::unexpected("failed to read unknown statement base: " + x.error);
  }
  s.raw = Json(std::move(raw));
  return s;
}

}  // namespace zoruz_compiler_ast
