#include "support/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace support::json {

namespace {

// 0: copy; 1: needs an escape; 2: 0xED, the lead byte of a possible WTF-8 surrogate.
constexpr auto escape_table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    t['"'] = 1;
    t['\\'] = 1;
    t[0xED] = 2;
    return t;
}();

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::size_t run = 0;  // start of the pending run of bytes copied unchanged
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t kind = escape_table[s[i]];
        if (kind == 0) continue;
        if (kind == 2) {
            // ED A0..BF xx encodes U+D800..U+DFFF: a lone surrogate held as WTF-8.
            if (i + 2 < n && s[i + 1] >= 0xA0 && s[i + 1] <= 0xBF && (s[i + 2] & 0xC0) == 0x80) {
                out.append(text.data() + run, i - run);
                unsigned cp = 0xD000 | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
                char esc[6] = {'\\', 'u', hex_digits[(cp >> 12) & 0xF], hex_digits[(cp >> 8) & 0xF],
                               hex_digits[(cp >> 4) & 0xF], hex_digits[cp & 0xF]};
                out.append(esc, 6);
                i += 2;
                run = i + 1;
            }
            continue;
        }
        out.append(text.data() + run, i - run);
        run = i + 1;
        unsigned char c = s[i];
        switch (c) {
            case '"': out.append("\\\"", 2); break;
            case '\\': out.append("\\\\", 2); break;
            case '\b': out.append("\\b", 2); break;
            case '\f': out.append("\\f", 2); break;
            case '\n': out.append("\\n", 2); break;
            case '\r': out.append("\\r", 2); break;
            case '\t': out.append("\\t", 2); break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 0xF]};
                out.append(esc, 6);
            }
        }
    }
    out.append(text.data() + run, n - run);
    out.push_back('"');
}

std::string to_json_string(std::string_view text) {
    std::string out;
    write_json_string(out, text);
    return out;
}

namespace {

// Number::toString for finite values.
void write_finite(std::string& out, double value) {
    if (value == 0) {
        out.push_back('0');
        return;
    }
    // Integers below 2^53 print as integers; this is the common case.
    if (std::fabs(value) < 9007199254740992.0 && value == std::trunc(value)) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(value));
        out.append(buf, r.ptr);
        return;
    }
    char buf[40];
    // The shortest form: when it is a plain decimal fraction with at most 21 integer digits it
    // is already what Number::toString gives; otherwise rebuild it from the scientific form.
    auto plain = std::to_chars(buf, buf + sizeof buf, value);
    if (std::memchr(buf, 'e', static_cast<std::size_t>(plain.ptr - buf)) == nullptr) {
        const char* digits_begin = buf[0] == '-' ? buf + 1 : buf;
        const char* point = static_cast<const char*>(std::memchr(digits_begin, '.', static_cast<std::size_t>(plain.ptr - digits_begin)));
        // Without a point the fixed form is the exact integer, not the shortest digits.
        if (point != nullptr && point - digits_begin <= 21) {
            out.append(buf, plain.ptr);
            return;
        }
    }
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    // buf holds "[-]d[.ddd]e[+-]xx": take the digits and the exponent apart.
    const char* p = buf;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[20];
    int k = 0;
    const char* e = p;
    while (*e != 'e') {
        if (*e != '.') digits[k++] = *e;
        ++e;
    }
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), r.ptr, exponent);
    int n = exponent + 1;  // position of the decimal point relative to the digits
    if (k <= n && n <= 21) {
        out.append(digits, k);
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, n);
        out.push_back('.');
        out.append(digits + n, k - n);
    } else if (-6 < n && n <= 0) {
        out.append("0.", 2);
        out.append(static_cast<std::size_t>(-n), '0');
        out.append(digits, k);
    } else {
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(digits + 1, k - 1);
        }
        out.push_back('e');
        int shown = n - 1;
        out.push_back(shown < 0 ? '-' : '+');
        char ebuf[8];
        auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, shown < 0 ? -shown : shown);
        out.append(ebuf, er.ptr);
    }
}

}  // namespace

void write_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null", 4);
        return;
    }
    write_finite(out, value);
}

void write_number(std::string& out, std::int64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void write_number(std::string& out, std::uint64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

std::string number_to_js_string(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    std::string out;
    write_finite(out, value);
    return out;
}

}  // namespace support::json
