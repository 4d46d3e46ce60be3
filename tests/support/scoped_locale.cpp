/*
 * Remembers the current locale's name before switching and restores it only if the switch worked.
 */
#include "support/scoped_locale.h"

#include <clocale>

namespace zuzi::test {

ScopedLocale::ScopedLocale(const char* name) {
  const char* current = std::setlocale(LC_ALL, nullptr);
  // Copied, because a later setlocale call may overwrite the returned string.
  previous_ = current != nullptr ? current : "C";
  ok_ = std::setlocale(LC_ALL, name) != nullptr;
}

ScopedLocale::~ScopedLocale() {
  if (ok_) std::setlocale(LC_ALL, previous_.c_str());
}

}  // namespace zuzi::test
