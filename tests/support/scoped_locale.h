// The process locale (every category) set for the life of the object, as the desktop
// program's toolkit sets it from the environment; the previous one is restored after.
#pragma once

#include <string>

namespace zuzi::test {

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // False when the locale is not installed (scripts/install-deps makes the ones the
  // tests use); the process locale is then unchanged.
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

// Locales the tests use: numbers written "3,5", and one byte a character (Latin-1).
constexpr const char* kCommaDecimalLocale = "de_DE.UTF-8";
constexpr const char* kSingleByteLocale = "de_DE.ISO-8859-1";

}  // namespace zuzi::test
