/*
 * Builds the indented text of a tree dump piece by piece in one string. Opening a node starts a
 * line and deepens the indent, and closing it only lowers the indent again. Scalars and flags
 * append to whatever line is last, so a node's own values must be written before its children.
 * Labels for children and list items wait in a buffer until the next line starts, which puts them
 * in front of the node's name.
 */
#include "ecma/ast/dump.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ecma {

void Dumper::newline() {
  if (!out_.empty()) out_ += '\n';
  out_.append(std::size_t(depth_) * 2, ' ');
  if (!label_buf_.empty()) {
    out_ += label_buf_;
    out_ += ": ";
    label_buf_.clear();
  }
}

void Dumper::open(std::string_view name) {
  newline();
  out_ += name;
  ++depth_;
}

void Dumper::close() { --depth_; }

void Dumper::scalar(std::string_view name, Span v) {
  out_ += ' ';
  out_ += name;
  out_ += '=';
  out_ += std::to_string(v.lo);
  out_ += "..";
  out_ += std::to_string(v.hi);
}

// Control bytes are escaped, so a line break inside an atom can't split a node's line: a newline
// byte becomes \x0a. Bytes from 0x80 up pass through unchanged.
void Dumper::scalar(std::string_view name, Atom v) {
  out_ += ' ';
  out_ += name;
  out_ += "=\"";
  for (unsigned char c : v.view()) {
    if (c == '"' || c == '\\') {
      out_ += '\\';
      out_ += char(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out_ += buf;
    } else {
      out_ += char(c);
    }
  }
  out_ += '"';
}

// 17 significant digits tell any two different doubles apart; 0.1 prints as 0.10000000000000001.
void Dumper::scalar(std::string_view name, double v) {
  char buf[64];
  if (std::isnan(v))
    std::snprintf(buf, sizeof buf, "NaN");
  else if (v == 0 && std::signbit(v))
    std::snprintf(buf, sizeof buf, "-0");
  else
    std::snprintf(buf, sizeof buf, "%.17g", v);
  out_ += ' ';
  out_ += name;
  out_ += '=';
  out_ += buf;
}

void Dumper::scalar(std::string_view name, std::uint32_t v) {
  out_ += ' ';
  out_ += name;
  out_ += '=';
  out_ += std::to_string(v);
}

void Dumper::flag(std::string_view name) {
  out_ += ' ';
  out_ += name;
}

void Dumper::child(std::string_view name, support::FunctionRef<void()> f) {
  label_buf_.assign(name);
  f();
  // If the callback started no line, the label is still pending and would otherwise stick to the
  // next node.
  label_buf_.clear();
}

void Dumper::list(std::string_view name, std::size_t n, support::FunctionRef<void(std::size_t)> f) {
  for (std::size_t i = 0; i < n; ++i) {
    label_buf_.assign(name);
    label_buf_ += '[';
    label_buf_ += std::to_string(i);
    label_buf_ += ']';
    f(i);
    label_buf_.clear();
  }
}

void Dumper::hole() {
  newline();
  out_ += "<hole>";
}

void Dumper::atom_item(Atom a) {
  newline();
  scalar("atom", a);
}

namespace {
// Shortest decimal text that reads back as the same double (JavaScript's spelling for the
// common cases: integers, plain fractions, Infinity, NaN).
std::string number_key(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  if (v == 0) return "0";
  char buf[64];
  // Tries the fewest digits first: 0.1 stops at one. 17 digits always read back exactly, so the
  // buffer ends up holding a match.
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  std::string s = buf;
  // %g may pick an exponent for a whole number: 100 comes out as 1e+02 and is rewritten here as
  // 100.
  if (std::fabs(v) < 1e21 && std::floor(v) == v) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
    s = buf;
  }
  return s;
}

void collect_seq(const SeqExpr& n, std::vector<const Expr*>& out) {
  for (const auto& e : n.exprs) {
    const Expr* x = &e;
    while (auto* p = x->get<ParenExpr>()) x = &p->expr;
    if (auto* s = x->get<SeqExpr>())
      collect_seq(*s, out);
    else
      out.push_back(&e);
  }
}
}  // namespace

// Returns false before writing anything for other kinds of key, so the caller can still dump them
// its own way.
bool dump_static_key(Dumper& d, const PropName& n) {
  std::string key;
  if (auto* i = n.get<IdentName>())
    key = i->sym.view();
  else if (auto* s = n.get<Str>())
    key = s->value.view();
  else if (auto* num = n.get<Num>())
    key = number_key(num->value);
  else
    return false;
  d.open("Key");
  d.scalar("value", std::string_view(key));
  d.close();
  return true;
}

void dump_flat_seq(Dumper& d, const SeqExpr& n) {
  std::vector<const Expr*> items;
  collect_seq(n, items);
  d.open("SeqExpr");
  if (d.opts.spans) d.scalar("span", n.span);
  d.list("exprs", items.size(), [&](std::size_t i) { dump(d, *items[i]); });
  d.close();
}

std::string first_difference(std::string_view a, std::string_view b) {
  std::size_t line = 1, i = 0, line_start = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) {
    if (a[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
    ++i;
  }
  if (i == a.size() && i == b.size()) return {};
  // Both texts are equal up to the mismatch, so one line_start fits both and never lies past the
  // end of the shorter one.
  auto line_at = [&](std::string_view s) {
    std::size_t e = s.find('\n', line_start);
    return std::string(s.substr(line_start, e == std::string_view::npos ? s.npos : e - line_start));
  };
  return "line " + std::to_string(line) + ":\n  - " + line_at(a) + "\n  + " + line_at(b);
}

}  // namespace ecma
