#pragma once
// Digests: SHA-1, SHA-256 and MD5 (OpenSSL, incremental), HMAC-SHA256, lower-case hex text,
// SipHash-1-3 and the 64-bit FxHash content hash. OpenSSL stays out of this header.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace support {

// Lower-case hexadecimal, high nibble first: {0x00, 0x0f, 0xa0, 0xff} gives "000fa0ff".
std::string encode_hex(std::span<const std::uint8_t> bytes);
void append_hex(std::string& out, std::span<const std::uint8_t> bytes);

namespace detail {
struct DigestState;
}

// One incremental digest. `update` may be called any number of times; `finish` returns the
// digest and leaves the hasher unusable until `reset`.
template <std::size_t N>
class Digest {
 public:
  using Bytes = std::array<std::uint8_t, N>;
  Digest(Digest&& other) noexcept;
  Digest& operator=(Digest&& other) noexcept;
  // A copy carries on from the state of the original, which it leaves alone: a common prefix is
  // hashed once and each copy adds its own rest.
  Digest(const Digest& other);
  Digest& operator=(const Digest& other);
  ~Digest();

  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  void update(std::span<const std::uint8_t> bytes) {
    update(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void update(const void* data, std::size_t size);
  Bytes finish();
  std::string finish_hex();  // finish() as lower-case hex
  void reset();

 protected:
  explicit Digest(int algorithm);
  detail::DigestState* state_ = nullptr;
};

class Sha1 : public Digest<20> {
 public:
  Sha1();
  static Bytes digest(std::string_view bytes);
  static std::string hex(std::string_view bytes);
};
class Sha256 : public Digest<32> {
 public:
  Sha256();
  static Bytes digest(std::string_view bytes);
  static std::string hex(std::string_view bytes);
};
class Md5 : public Digest<16> {
 public:
  Md5();
  static Bytes digest(std::string_view bytes);
  static std::string hex(std::string_view bytes);
};

// HMAC with SHA-256 (RFC 2104), incremental.
class HmacSha256 {
 public:
  explicit HmacSha256(std::string_view key);
  void update(std::string_view bytes) { inner_.update(bytes); }
  std::array<std::uint8_t, 32> finish();
  static std::array<std::uint8_t, 32> mac(std::string_view key, std::string_view message);

 private:
  Sha256 inner_;
  std::array<std::uint8_t, 64> outer_key_{};
};

// SipHash-1-3 (one compression, three finalisation rounds) with the given 128-bit key.
std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// The 64-bit content hash of a module file's raw bytes (FxHash over the length, then 8-byte
// little-endian words, then one 4-byte word if 4 or more bytes remain, then single bytes).
std::uint64_t content_hash(std::string_view bytes);

// The FxHash word step, for hashing small keys in hash maps.
inline constexpr std::uint64_t fx_seed = 0x517cc1b727220a95ULL;
inline std::uint64_t fx_add(std::uint64_t h, std::uint64_t word) { return (((h << 5) | (h >> 59)) ^ word) * fx_seed; }

}  // namespace support
