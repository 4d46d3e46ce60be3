// Account check and per-account request limit of the service endpoints.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "service/service_folder.h"

namespace zuzi::service {

// True when the pair equals one of the accounts. The comparison takes the same time
// whatever the values are (both sides are hashed and compared in constant time, and
// every account is compared), so that timing tells nothing about a stored value.
bool account_accepted(const std::vector<Account>& accounts, std::string_view account1,
                      std::string_view account2);

// Sliding one-minute window per account. Thread-safe.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateLimiter(int requestsPerMinute) : limit_(requestsPerMinute) {}

  // Counts a request of the account at now. Returns 0 when it may go on, else the
  // whole seconds (at least 1) until the account may ask again; a refused request
  // is not counted.
  int admit(const std::string& accountKey, Clock::time_point now);

 private:
  const int limit_;
  std::mutex mutex_;
  std::map<std::string, std::deque<Clock::time_point>> recent_;
};

}  // namespace zuzi::service
