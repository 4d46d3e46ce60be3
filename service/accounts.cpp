/*
 * Decides whether a request's account pair is accepted and whether that account may ask again yet.
 * account_accepted hashes the pairs to digests of equal length and compares those. RateLimiter
 * keeps, under one mutex, the times of each account's admitted requests, oldest first.
 */
#include "service/accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

namespace zuzi::service {
namespace {

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view a, std::string_view b) {
  Digest digest{};
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context) return digest;
  unsigned int length = 0;
  // The length prefix keeps ("ab","c") and ("a","bc") apart.
  const uint64_t firstLength = a.size();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  EVP_DigestUpdate(context, &firstLength, sizeof firstLength);
  EVP_DigestUpdate(context, a.data(), a.size());
  EVP_DigestUpdate(context, b.data(), b.size());
  EVP_DigestFinal_ex(context, digest.data(), &length);
  EVP_MD_CTX_free(context);
  return digest;
}

}  // namespace

bool account_accepted(const std::vector<Account>& accounts, std::string_view account1,
                      std::string_view account2) {
  const Digest given = sha256(account1, account2);
  int matches = 0;
  for (const Account& account : accounts) {
    const Digest stored = sha256(account.account1, account.account2);
    matches |= CRYPTO_memcmp(given.data(), stored.data(), given.size()) == 0;
  }
  return matches != 0;
}

int RateLimiter::admit(const std::string& accountKey, Clock::time_point now) {
  // A limit of zero or less turns limiting off, and nothing is recorded.
  if (limit_ <= 0) return 0;
  const auto window = std::chrono::minutes(1);
  std::lock_guard lock(mutex_);
  auto& times = recent_[accountKey];
  while (!times.empty() && now - times.front() >= window) times.pop_front();
  if (static_cast<int>(times.size()) < limit_) {
    times.push_back(now);
    return 0;
  }
  // The window is full, so a place frees when the oldest time leaves it: with a limit of 2,
  // requests at 0 s and 10 s and a third at 15.5 s, 44.5 s remain, rounded up to 45.
  const auto wait = times.front() + window - now;
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  return seconds < 1 ? 1 : static_cast<int>(seconds);
}

}  // namespace zuzi::service
