/*
 * Checks the MD5 helpers against fixed digests and against OpenSSL, and the range and spread of
 * random_between. The two local helpers both give uppercase hex, so one-shot, piecewise and
 * OpenSSL results can be compared as plain strings.
 */
#include "util/digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace zuzi {
namespace {

std::string hex_of(const std::string& data) {
  // 32 hex digits and the terminating NUL, which md5_hex writes but leaves out of its returned
  // length.
  char out[33];
  EXPECT_EQ(md5_hex(data.data(), static_cast<int32_t>(data.size()), out), 32);
  EXPECT_EQ(out[32], '\0');
  return out;
}

std::string openssl_md5_hex(const std::string& data) {
  unsigned char digest[16];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr), 1);
  char out[33];
  // Size 3 leaves room for two digits and a NUL; the next round overwrites that NUL, and the last
  // one ends the string.
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02X", digest[i]);
  return out;
}

TEST(Md5Hex, Rfc1321TestSuiteInUppercase) {
  struct Case {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex_of(c.input), c.digest) << '"' << c.input << '"';
}

// MD5 pads to 64-byte blocks and ends with an 8-byte length, so 55 bytes still fit in one block
// while 56 need a second. Lengths 0 to 300 cross that edge several times.
TEST(Md5Hex, AgreesWithOpenSslAcrossThePaddingBoundaries) {
  std::string data;
  for (int length = 0; length <= 300; ++length) {
    EXPECT_EQ(hex_of(data), openssl_md5_hex(data)) << "length " << length;
    // Appended after the comparison, so data holds exactly length bytes when it is hashed.
    data += static_cast<char>((length * 131 + 7) & 0xFF);
  }
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 2654435761u >> 24);
  EXPECT_EQ(hex_of(big), openssl_md5_hex(big));
}

TEST(Md5, UpdatesInPiecesGiveTheSameDigest) {
  std::string data(1000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  std::string whole = openssl_md5_hex(data);
  // Sizes just around 55 and 64 leave the context's buffer nearly full, exactly full or just
  // spilled over. With 999 the last update carries a single byte.
  for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 999u}) {
    Md5Context ctx;
    md5_init(&ctx);
    for (size_t at = 0; at < data.size(); at += piece) {
      md5_update(&ctx, data.data() + at, std::min(piece, data.size() - at));
    }
    unsigned char digest[16];
    md5_final(&ctx, digest);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
    EXPECT_EQ(std::string(hex), whole) << "piece " << piece;
  }
}

TEST(RandomBetween, StaysInTheClosedRangeWhicheverWayRound) {
  // A fixed seed makes the draws repeatable, so the check that every value turns up cannot fail
  // now and then.
  std::srand(12345);
  struct Case {
    int32_t a, b, low, high;
  } cases[] = {{1, 3, 1, 3}, {3, 1, 1, 3}, {5, 5, 5, 5}, {-2, 2, -2, 2}, {0, 1, 0, 1}};
  for (const Case& c : cases) {
    std::set<int32_t> seen;
    for (int i = 0; i < 2000; ++i) {
      int32_t v = random_between(c.a, c.b);
      ASSERT_GE(v, c.low) << c.a << "," << c.b;
      ASSERT_LE(v, c.high) << c.a << "," << c.b;
      seen.insert(v);
    }
    // Both ends must be reached: {-2, 2} has to yield 2 - (-2) + 1 = 5 distinct values.
    EXPECT_EQ(seen.size(), static_cast<size_t>(c.high - c.low + 1)) << c.a << "," << c.b;
  }
  // Extreme bounds must not overflow.
  int64_t v = random_between(INT32_MIN, INT32_MAX);
  // v is 64 bits wide, so the subtraction itself cannot overflow.
  EXPECT_LE(v - INT32_MIN, static_cast<int64_t>(RAND_MAX));
  random_seed();
  // A range of one value has the same answer whatever the new seed is.
  EXPECT_EQ(random_between(7, 7), 7);
}

}  // namespace
}  // namespace zuzi
