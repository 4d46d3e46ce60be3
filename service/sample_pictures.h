// Pictures of the sample site made on first request from recipes, so that the
// repository holds no large binaries. ROOT/site/pictures.txt, one picture a line:
//   PATH FORMAT WIDTH HEIGHT KIND [SEED]
// PATH below site/ (img/a.jpg), FORMAT jpeg|png|gif|bmp, KIND plain (smooth colours,
// small file), noise (detailed: large files), alpha (PNG with transparency),
// animated (GIF, several frames). A file that exists in the folder wins over its recipe.
// The same recipe always gives the same bytes.
//   PATH -> TARGET
// answers a redirect (302) to TARGET below site/, as image hosts do for moved pictures.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "service/site_pages.h"

namespace zuzi::service {

struct PictureRecipe {
  std::string format;
  int width = 0;
  int height = 0;
  std::string kind;
  unsigned seed = 1;
};

class SamplePictures {
 public:
  explicit SamplePictures(std::filesystem::path siteRoot) : siteRoot_(std::move(siteRoot)) {}

  bool load(std::string& error);

  // The picture when a recipe names the path (made once and kept), or the redirect.
  std::optional<SiteAnswer> answer(const std::string& relative, const std::string& origin);

  // Makes the picture bytes of a recipe; empty on failure.
  static std::string make_picture(const PictureRecipe& recipe);

 private:
  std::filesystem::path siteRoot_;
  std::map<std::string, PictureRecipe> recipes_;
  std::map<std::string, std::string> redirects_;
  std::mutex mutex_;
  std::map<std::string, std::string> made_;
};

}  // namespace zuzi::service
