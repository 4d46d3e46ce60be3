// MD5 (RFC 1321) written as uppercase hexadecimal, and the seeded random range.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuzi {

struct Md5Context {
  uint32_t bits[2];  // message length in bits, low word first
  uint32_t state[4];
  unsigned char block[64];
};

void md5_init(Md5Context* ctx);
void md5_update(Md5Context* ctx, const void* data, size_t length);
void md5_final(Md5Context* ctx, unsigned char digest[16]);
// Writes 32 uppercase hexadecimal digits and a terminator; returns 32.
int md5_hex(const void* data, int32_t length, char* out33);

void random_seed();
int32_t random_between(int32_t a, int32_t b);

}  // namespace zuzi
