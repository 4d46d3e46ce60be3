/*
 * Computes MD5 digests piece by piece and draws random integers from a range. A digest runs
 * through md5_init, any number of md5_update calls and one md5_final; md5_hex does all of this for
 * a single buffer. The context carries the chaining state, a partly filled 64-byte block and the
 * message length in bits, from which the fill level of that block is derived. Whole blocks go to
 * md5_blocks, which alone changes the state after initialisation.
 */
#include "util/digest.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace zuzi {
namespace {

// The count must lie between 1 and 31, because a shift by 32 is undefined; the steps below use 4
// to 23.
inline uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Assembling the value byte by byte works for unaligned input and on either byte order. The casts
// come before the shifts so that a top byte of 0x80 or more does not shift into the sign of an
// int.
inline uint32_t load_le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void store_le32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// The four auxiliary functions; F and G in the forms with one operation fewer.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Picks bits without a branch: where z is 1 the result is x, where it is 0 the term drops out and
// y remains.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements, so it cannot be the unbraced body of an if or a loop. Instead of
// moving values between registers, the callers rotate the argument order a, d, c, b, which returns
// to the start after four steps.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  (a) += f((b), (c), (d)) + (x) + (t);   \
  (a) = rotl((a), (s)) + (b)

// Compresses `blocks` consecutive 64-byte blocks into the state.
void md5_blocks(uint32_t state[4], const unsigned char* p, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  while (blocks-- > 0) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(p + 4 * i);
    // Kept because the state from before the block is added back after the 64 steps.
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    // Round one takes the words in order, 0 to 15.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756u, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070dbu, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceeeu, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0fafu, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62au, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613u, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501u, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7afu, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1u, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7beu, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193u, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438eu, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821u, 22);

    // Round two starts at word 1 and advances by 5 modulo 16: 1, 6, 11, 0 and so on.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aau, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105du, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8u, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14edu, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8au, 20);

    // Round three starts at word 5 and advances by 3 modulo 16: 5, 8, 11, 14, 1.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380cu, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70u, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fau, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05u, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665u, 23);

    // Round four starts at word 0 and advances by 7 modulo 16: 0, 7, 14, 5.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7u, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47du, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4fu, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314u, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391u, 21);

    a += aa;
    b += bb;
    c += cc;
    d += dd;
    p += 64;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

}  // namespace

void md5_init(Md5Context* ctx) {
  ctx->bits[0] = 0;
  ctx->bits[1] = 0;
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xefcdab89u;
  ctx->state[2] = 0x98badcfeu;
  ctx->state[3] = 0x10325476u;
  std::memset(ctx->block, 0, sizeof ctx->block);
}

// After 70 bytes one block has been compressed and 6 bytes wait in ctx->block. A further 60 bytes
// then fill the 58 free places, compress that block and leave 2 bytes waiting.
void md5_update(Md5Context* ctx, const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // Must be read before the length is added below, since it describes the bytes already buffered.
  // Dividing bits by 8 and keeping the low six bits gives the position within a block.
  size_t used = (ctx->bits[0] >> 3) & 63;
  // The bit count is 64 bits wide and wraps, as RFC 1321 says.
  uint64_t bits = (static_cast<uint64_t>(ctx->bits[1]) << 32) | ctx->bits[0];
  bits += static_cast<uint64_t>(length) << 3;
  ctx->bits[0] = static_cast<uint32_t>(bits);
  ctx->bits[1] = static_cast<uint32_t>(bits >> 32);

  if (used > 0) {
    size_t room = 64 - used;
    // Input that fills the block exactly does not return here, so a full block is compressed at
    // once and fewer than 64 bytes stay buffered.
    if (length < room) {
      std::memcpy(ctx->block + used, p, length);
      return;
    }
    std::memcpy(ctx->block + used, p, room);
    md5_blocks(ctx->state, ctx->block, 1);
    p += room;
    length -= room;
  }
  if (length >= 64) {
    // Full blocks are compressed straight from the caller's memory without passing through
    // ctx->block.
    md5_blocks(ctx->state, p, length / 64);
    p += length & ~static_cast<size_t>(63);
    length &= 63;
  }
  if (length > 0) std::memcpy(ctx->block, p, length);
}

void md5_final(Md5Context* ctx, unsigned char digest[16]) {
  unsigned char lengthBytes[8];
  // The length is saved before padding, because md5_update counts the padding bytes as well.
  store_le32(lengthBytes, ctx->bits[0]);
  store_le32(lengthBytes + 4, ctx->bits[1]);
  size_t used = (ctx->bits[0] >> 3) & 63;
  static const unsigned char kPadding[64] = {0x80};
  // Padding runs up to byte 56 of a block, leaving 8 for the length. With 55 bytes used it is 1
  // byte; with 56 the length no longer fits, so 64 bytes carry over into another block.
  size_t padLength = used < 56 ? 56 - used : 120 - used;
  md5_update(ctx, kPadding, padLength);
  md5_update(ctx, lengthBytes, 8);
  for (int i = 0; i < 4; ++i) store_le32(digest + 4 * i, ctx->state[i]);
  // The context is unusable after this until md5_init runs again.
  std::memset(ctx, 0, sizeof *ctx);
}

// A length of zero or less gives the digest of the empty message, and data is then not read. The
// caller provides 33 bytes at out33.
int md5_hex(const void* data, int32_t length, char* out33) {
  static const char kHex[] = "0123456789ABCDEF";
  Md5Context ctx;
  md5_init(&ctx);
  if (length > 0) md5_update(&ctx, data, static_cast<size_t>(length));
  unsigned char digest[16];
  md5_final(&ctx, digest);
  for (int i = 0; i < 16; ++i) {
    // High half first, so byte 0xD4 becomes "D4".
    out33[2 * i] = kHex[digest[i] >> 4];
    out33[2 * i + 1] = kHex[digest[i] & 15];
  }
  out33[32] = '\0';
  return 32;
}

// The seed has a resolution of one second, so two calls within the same second restart the same
// sequence.
void random_seed() { std::srand(static_cast<unsigned>(std::time(nullptr))); }

// Both ends belong to the range and may come in either order: 5 and 2 give low 2 and span 4, so
// results run from 2 to 5.
int32_t random_between(int32_t a, int32_t b) {
  // In 64 bits because the span from INT32_MIN to INT32_MAX is 4294967296, which an int32_t cannot
  // hold.
  int64_t low = a < b ? a : b;
  int64_t high = a < b ? b : a;
  int64_t span = high - low + 1;
  return static_cast<int32_t>(low + static_cast<int64_t>(std::rand()) % span);
}

}  // namespace zuzi
