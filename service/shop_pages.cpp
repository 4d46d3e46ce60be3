#include "service/shop_pages.h"

#include <httplib.h>

namespace zuzi::service {

bool ShopPages::load(std::string&) { return true; }

std::optional<SiteAnswer> ShopPages::answer(const std::string&, const httplib::Request&,
                                            const std::string&) const {
  return std::nullopt;
}

}  // namespace zuzi::service
