/*
 * Checks the SHA-1, SHA-256, MD5 and HMAC-SHA-256 hashers, the hex encoder, SipHash-1-3 and the
 * content hash against known digests, against the one-shot form of the same hashers, and against
 * Python run as a child process. Streaming hashers take their input through update and end with
 * finish; a finished one is reset here before it is fed again. Random inputs come from fixed
 * seeds, so a failing input comes back on the next run. The comparisons with Python need a working
 * python3 and fail, not skip, without one.
 */
#include "support/digest.h"

#include <random>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testlib/testlib.h"

namespace {

using support::encode_hex;

// Bytes travel to Python as hex because raw ones could hold the space and newline that separate
// fields and lines. The length comes from the view, so zero bytes inside the text are encoded too.
std::string hex_of(std::string_view s) {
  return encode_hex({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

TEST(Digest, RfcVectors) {
  // A million bytes are exactly 15625 blocks of 64, so the padding has to go into a block of its
  // own.
  const std::string million_a(1000000, 'a');
  EXPECT_EQ(support::Sha1::hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(support::Sha1::hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // These 56 bytes are a padding edge: with the 0x80 byte and the 8-byte length they come to 65,
  // one more than a block, so the padding spills into a second one.
  EXPECT_EQ(support::Sha1::hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(support::Sha1::hex(million_a), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(support::Sha256::hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(support::Sha256::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(support::Sha256::hex(million_a), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(support::Md5::hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(support::Md5::hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // 80 digits make one full block and 16 bytes left over.
  EXPECT_EQ(support::Md5::hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
  // RFC 4231 test cases 1, 2 and 6 (a key longer than the block).
  EXPECT_EQ(encode_hex(support::HmacSha256::mac(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(encode_hex(support::HmacSha256::mac("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(encode_hex(support::HmacSha256::mac(std::string(131, '\xaa'),
                                                "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Digest, IncrementalEqualsOneShotAndResets) {
  std::mt19937_64 rng(7);
  std::string data(100000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  support::Sha1 sha1;
  support::Sha256 sha256;
  support::Md5 md5;
  support::HmacSha256 hmac("key");
  for (std::size_t at = 0; at < data.size();) {
    // Pieces run from 0 to 299 bytes, so some are empty, some end inside a block and some span
    // several. The last is cut to what remains; an empty one leaves the position alone and the
    // loop simply draws again.
    std::size_t n = std::min<std::size_t>(rng() % 300, data.size() - at);
    std::string_view piece(data.data() + at, n);
    sha1.update(piece);
    sha256.update(piece);
    md5.update(piece);
    hmac.update(piece);
    at += n;
  }
  EXPECT_EQ(sha1.finish_hex(), support::Sha1::hex(data));
  EXPECT_EQ(sha256.finish_hex(), support::Sha256::hex(data));
  EXPECT_EQ(md5.finish_hex(), support::Md5::hex(data));
  EXPECT_EQ(hmac.finish(), support::HmacSha256::mac("key", data));
  sha1.reset();
  sha1.update("abc");
  EXPECT_EQ(sha1.finish_hex(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The hasher moved here has already finished; after a reset it must still give the digest of
  // empty input, with nothing left over from "abc".
  support::Sha1 moved = std::move(sha1);
  moved.reset();
  EXPECT_EQ(moved.finish_hex(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// A copy goes on from where the original was, and each goes its own way after: the prefix
// hashed once, then two different rests, each as the one-shot digest of the whole text. Prefixes
// that end inside, at the end of and past a 64-byte block.
template <typename Hasher>
void check_copies_carry_on() {
  const std::string text(300, 'x');
  for (std::size_t cut : {0u, 1u, 63u, 64u, 65u, 200u}) {
    Hasher first;
    first.update(std::string_view(text).substr(0, cut));
    Hasher second(first);
    // Copied by assignment, where the second is copied by construction. It gets no further input
    // and is finished last, so its digest would show whether the updates to the other two had
    // reached it.
    Hasher third;
    third = second;
    first.update("one");
    second.update(std::string_view(text).substr(cut));
    EXPECT_EQ(first.finish_hex(), Hasher::hex(text.substr(0, cut) + "one")) << cut;
    EXPECT_EQ(second.finish_hex(), Hasher::hex(text)) << cut;
    EXPECT_EQ(third.finish_hex(), Hasher::hex(text.substr(0, cut))) << cut;
  }
}

TEST(Digest, CopiesCarryOnFromTheOriginalsState) {
  check_copies_carry_on<support::Sha1>();
  check_copies_carry_on<support::Sha256>();
  check_copies_carry_on<support::Md5>();
}

TEST(Digest, HexText) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(encode_hex(bytes), "000fa0ff");
  // Appending must keep the text already there. Each byte gives two digits, so 0x0f comes out as
  // "0f", not "f".
  std::string out = "x";
  support::append_hex(out, bytes);
  EXPECT_EQ(out, "x000fa0ff");
}

// Python as the oracle for random inputs of every length up to a few blocks: hashlib and hmac
// for the digests, hash(bytes) under PYTHONHASHSEED=0 for SipHash-1-3 with zero keys, and a
// direct transcription of the FxHash steps for the content hash.
TEST(Digest, AgreesWithPython) {
  std::mt19937_64 rng(11);
  std::string input;
  std::vector<std::string> ours;
  for (int i = 0; i < 400; ++i) {
    // The first 80 inputs have lengths 0 to 79 in turn, which covers each tail length of a 64-byte
    // block and its edge; the later ones have up to 699 bytes.
    std::size_t len = i < 80 ? static_cast<std::size_t>(i) : rng() % 700;
    std::string data(len, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    // Keys of 0 to 99 bytes fall on both sides of the 64-byte block, past which HMAC hashes the
    // key first.
    std::string key(rng() % 100, '\0');
    for (char& c : key) c = static_cast<char>(rng());
    // Empty data or an empty key leaves an empty field beside the space. The script strips only
    // the newline, so its split still finds two fields.
    input += hex_of(data) + " " + hex_of(key) + "\n";
    // Python returns 0 for the hash of empty bytes without running SipHash, so both sides print a
    // dash for that input.
    std::string sip = data.empty() ? "-" : fmt::format("{}", support::siphash13(data));
    ours.push_back(fmt::format("{} {} {} {} {} {}", support::Sha1::hex(data), support::Sha256::hex(data),
                               support::Md5::hex(data), encode_hex(support::HmacSha256::mac(key, data)), sip,
                               support::content_hash(data)));
  }
  // The script must start at column 0, since Python reads indentation. It prints its fields in the
  // order and spacing of the format above, because whole lines are compared.
  const char* script = R"PY(
import sys, hashlib, hmac
M = 2**64
K = 0x517cc1b727220a95
def rotl5(h): return ((h << 5) | (h >> 59)) % M
def fx(data):
    h = 0
    h = ((rotl5(h) ^ len(data)) * K) % M
    i = 0
    while i + 8 <= len(data):
        h = ((rotl5(h) ^ int.from_bytes(data[i:i+8], 'little')) * K) % M; i += 8
    if len(data) - i >= 4:
        h = ((rotl5(h) ^ int.from_bytes(data[i:i+4], 'little')) * K) % M; i += 4
    for b in data[i:]:
        h = ((rotl5(h) ^ b) * K) % M
    return h
for line in sys.stdin:
    d, k = line.rstrip('\n').split(' ')
    data, key = bytes.fromhex(d), bytes.fromhex(k)
    sip = str(hash(data) & (M - 1)) if data else '-'
    print(hashlib.sha1(data).hexdigest(), hashlib.sha256(data).hexdigest(), hashlib.md5(data).hexdigest(),
          hmac.new(key, data, 'sha256').hexdigest(), sip, fx(data))
)PY";
  testlib::TempDir dir;
  std::string file = dir.write("oracle.py", script);
  testlib::RunOptions options;
  options.input = input;
  options.env.emplace_back("PYTHONHASHSEED", "0");
  auto r = testlib::run({"python3", file}, options);
  ASSERT_TRUE(r.ok()) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::size_t i = 0;
  while (std::getline(lines, line)) {
    // Guards the index below against extra output; the count after the loop catches output that
    // stops early.
    ASSERT_LT(i, ours.size());
    EXPECT_EQ(line, ours[i]) << "input " << i;
    ++i;
  }
  EXPECT_EQ(i, ours.size());
}

TEST(Digest, SipHashMatchesPythonForAbc) {
  testlib::RunOptions options;
  options.env.emplace_back("PYTHONHASHSEED", "0");
  // Python's hash is a signed 64-bit number; the mask turns it into the unsigned value that
  // siphash13 gives.
  auto r = testlib::run({"python3", "-c", "print(hash(b\"abc\") & (2**64-1))"}, options);
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_EQ(r.out, fmt::format("{}\n", support::siphash13("abc")));
}

TEST(Digest, ContentHashSteps) {
  // h = 0 -> (0 ^ len) * K for the empty input; one word for 4 bytes; single bytes after.
  constexpr std::uint64_t K = support::fx_seed;
  EXPECT_EQ(support::content_hash(""), 0u);
  // The length goes in before the data, so "abcde" takes three steps: 5, the four-byte word, then
  // the single byte.
  std::uint64_t h = support::fx_add(0, 5);
  h = support::fx_add(h, 0x64636261);  // "abcd" little-endian
  h = support::fx_add(h, 'e');
  EXPECT_EQ(support::content_hash("abcde"), h);
  // Rotating a zero state leaves zero, so adding 1 gives (0 ^ 1) * K, the bare multiplier.
  EXPECT_EQ(support::fx_add(0, 1), K);
}

}  // namespace
