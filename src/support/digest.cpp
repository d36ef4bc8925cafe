/*
 * Turns byte strings into fixed-size digests, message authentication codes, hex text and 64-bit
 * hash values. The hashers share one heap-allocated state whose id selects the OpenSSL function at
 * each step, so data goes from update through that dispatch into the matching context, and finish
 * copies the result out. HMAC is layered on two SHA-256 passes, the first fed as the message
 * arrives and the second run at the end. The 64-bit hashes keep no state between calls and read
 * their input as little-endian words.
 */
#include "support/digest.h"

// The plain hash functions are marked deprecated in OpenSSL 3 in favour of its provider-based
// interface, whose set-up costs more than this program hashes at a start.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <bit>
#include <cstring>
#include <new>
#include <utility>

namespace support {

namespace {
constexpr char hex_digits[] = "0123456789abcdef";
}

// Grows the string once, then fills the new tail through a raw pointer: byte 0xA0 gives index 10
// and then 0, so "a0". The bytes must not lie inside `out`, because the resize may move its
// storage.
void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  std::size_t at = out.size();
  out.resize(at + bytes.size() * 2);
  char* p = out.data() + at;
  for (std::uint8_t b : bytes) {
    *p++ = hex_digits[b >> 4];
    *p++ = hex_digits[b & 0x0F];
  }
}

std::string encode_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

namespace detail {

// The digests run through OpenSSL's plain hash functions, which need none of the library's
// set-up: the provider lookup of its general digest interface loads the configuration, the
// error strings and the algorithm tables first, a millisecond and more at every program start.
struct DigestState {
  int id = 0;  // 0 MD5, 1 SHA-1, 2 SHA-256
  // The contexts share storage and `id` tells which one is live, so it must be set before init and
  // stay the same afterwards. They are plain structs, which lets the implicit copy of DigestState
  // duplicate a hash in progress.
  union {
    MD5_CTX md5;
    SHA_CTX sha1;
    SHA256_CTX sha256;
  };

  void init() {
    switch (id) {
      case 0:
        MD5_Init(&md5);
        break;
      case 1:
        SHA1_Init(&sha1);
        break;
      default:
        SHA256_Init(&sha256);
        break;
    }
  }
  void update(const void* data, std::size_t size) {
    switch (id) {
      case 0:
        MD5_Update(&md5, data, size);
        break;
      case 1:
        SHA1_Update(&sha1, data, size);
        break;
      default:
        SHA256_Update(&sha256, data, size);
        break;
    }
  }
  // Writes 16, 20 or 32 bytes depending on `id`, so the caller's array must have the size that
  // belongs to that id.
  void final(unsigned char* out) {
    switch (id) {
      case 0:
        MD5_Final(out, &md5);
        break;
      case 1:
        SHA1_Final(out, &sha1);
        break;
      default:
        SHA256_Final(out, &sha256);
        break;
    }
  }
};

}  // namespace detail

template <std::size_t N>
Digest<N>::Digest(int id) {
  state_ = new detail::DigestState;
  state_->id = id;
  state_->init();
}

template <std::size_t N>
Digest<N>::Digest(Digest&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

template <std::size_t N>
Digest<N>::Digest(const Digest& other)
    : state_(other.state_ != nullptr ? new detail::DigestState(*other.state_) : nullptr) {}

template <std::size_t N>
Digest<N>& Digest<N>::operator=(const Digest& other) {
  // The copy is complete before the old state is given up, so a failed allocation leaves this
  // hasher as it was.
  if (this != &other) *this = Digest(other);
  return *this;
}

template <std::size_t N>
Digest<N>& Digest<N>::operator=(Digest&& other) noexcept {
  if (this != &other) {
    this->~Digest();
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

template <std::size_t N>
Digest<N>::~Digest() {
  delete state_;
  state_ = nullptr;
}

template <std::size_t N>
void Digest<N>::update(const void* data, std::size_t size) {
  // An empty view may carry a null pointer, so nothing is passed on for size 0.
  if (size != 0) state_->update(data, size);
}

template <std::size_t N>
typename Digest<N>::Bytes Digest<N>::finish() {
  Bytes out{};
  state_->final(out.data());
  return out;
}

template <std::size_t N>
std::string Digest<N>::finish_hex() {
  Bytes bytes = finish();
  return encode_hex(bytes);
}

template <std::size_t N>
void Digest<N>::reset() {
  state_->init();
}

// The member templates are defined in this source file, so other sources can link only against the
// sizes instantiated here. A further digest size needs its own line.
template class Digest<16>;
template class Digest<20>;
template class Digest<32>;

// The id given to the base and the base's size must agree, here 1 with 20 bytes, because final
// trusts the id when it writes into an array of that size.
Sha1::Sha1() : Digest<20>(1) {}
Sha1::Bytes Sha1::digest(std::string_view bytes) {
  Sha1 h;
  h.update(bytes);
  return h.finish();
}
std::string Sha1::hex(std::string_view bytes) { return encode_hex(digest(bytes)); }

Sha256::Sha256() : Digest<32>(2) {}
Sha256::Bytes Sha256::digest(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}
std::string Sha256::hex(std::string_view bytes) { return encode_hex(digest(bytes)); }

Md5::Md5() : Digest<16>(0) {}
Md5::Bytes Md5::digest(std::string_view bytes) {
  Md5 h;
  h.update(bytes);
  return h.finish();
}
std::string Md5::hex(std::string_view bytes) { return encode_hex(digest(bytes)); }

// Brings the key to exactly 64 bytes: a longer one is replaced by its 32-byte digest, a shorter
// one is padded with zeros, and one of 64 is used as it is. The inner pad is hashed at once so
// that update can take message bytes directly, while the outer pad waits for finish.
HmacSha256::HmacSha256(std::string_view key) {
  std::array<std::uint8_t, 64> block{};
  if (key.size() > block.size()) {
    auto hashed = Sha256::digest(key);
    std::memcpy(block.data(), hashed.data(), hashed.size());
  } else if (!key.empty()) {
    std::memcpy(block.data(), key.data(), key.size());
  }
  std::array<std::uint8_t, 64> inner_key;
  for (std::size_t i = 0; i < block.size(); ++i) {
    inner_key[i] = block[i] ^ 0x36;
    outer_key_[i] = block[i] ^ 0x5c;
  }
  inner_.update(std::span<const std::uint8_t>(inner_key));
}

// Hashes the outer pad followed by the inner digest. This finalises `inner_`, and the class has no
// reset, so each further message needs a new object or a copy taken before finish.
std::array<std::uint8_t, 32> HmacSha256::finish() {
  auto inner = inner_.finish();
  Sha256 outer;
  outer.update(std::span<const std::uint8_t>(outer_key_));
  outer.update(std::span<const std::uint8_t>(inner));
  return outer.finish();
}

std::array<std::uint8_t, 32> HmacSha256::mac(std::string_view key, std::string_view message) {
  HmacSha256 h(key);
  h.update(message);
  return h.finish();
}

namespace {

// `b` must lie between 1 and 63, since 0 would shift right by the full 64 bits, which is
// undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// memcpy allows `p` to be unaligned, and the swap on big-endian machines keeps hash values the
// same on every platform.
inline std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline std::uint32_t load_le32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

}  // namespace

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t whole = n & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = load_le64(p + i);
    // Each word goes into v3 before the round and into v0 after it; both halves are part of the
    // algorithm, and changing either changes every hash.
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The last word carries the length modulo 256 in its top byte and the 0 to 7 leftover bytes
  // below it. For 11 bytes, `whole` is 8, bytes 8 to 10 fill bits 0 to 23 and the top byte is
  // 0x0B. It is mixed in even when no bytes are left over.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
  for (std::size_t i = 0; i < (n & 7); ++i) last |= static_cast<std::uint64_t>(p[whole + i]) << (8 * i);
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t content_hash(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  // The length goes in first, and an empty input hashes to 0. With 15 bytes the steps are the
  // length, one 8-byte word, one 4-byte word and three single bytes.
  std::uint64_t h = fx_add(0, static_cast<std::uint64_t>(n));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) h = fx_add(h, load_le64(p + i));
  if (n - i >= 4) {
    h = fx_add(h, load_le32(p + i));
    i += 4;
  }
  for (; i < n; ++i) h = fx_add(h, p[i]);
  return h;
}

}  // namespace support
