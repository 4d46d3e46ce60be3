// Pictures of the sample site made on first request from recipes, so that the
// repository holds no large binaries. ROOT/site/pictures.txt, one picture a line:
//   PATH FORMAT WIDTH HEIGHT KIND [SEED]
// PATH below site/ (img/a.jpg), FORMAT jpeg|png|gif|bmp, KIND plain (smooth colours,
// small file), noise (detailed: large files), alpha (PNG with transparency),
// animated (GIF, several frames), truncated (plain, and only the first half of the file). A file
// that exists in the folder wins over its recipe. The same recipe always gives the same bytes. Made
// pictures are kept up to a byte limit (the least recently served go first and are made again when
// asked for); a few are made at a time.
//   PATH -> TARGET
// answers a redirect (302) to TARGET below site/, as image hosts do for moved pictures.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
  // Made pictures kept at most (the whole sample holds 21 MB of pictures).
  static constexpr size_t kKeptBytes = size_t{48} << 20;
  // Pictures made at once: each takes its pixels' memory while it is made.
  static constexpr int kMakersAtOnce = 2;

  explicit SamplePictures(std::filesystem::path siteRoot, size_t keptBytes = kKeptBytes)
      : siteRoot_(std::move(siteRoot)), keptBytes_(keptBytes) {}

  bool load(std::string& error);

  // The picture when a recipe names the path (made once and kept), or the redirect.
  std::optional<SiteAnswer> answer(const std::string& relative, const std::string& origin);

  // Makes the picture bytes of a recipe; empty on failure.
  static std::string make_picture(const PictureRecipe& recipe);

 private:
  std::filesystem::path siteRoot_;
  std::map<std::string, PictureRecipe> recipes_;
  std::map<std::string, std::string> redirects_;

  struct Made {
    std::shared_ptr<const std::string> bytes;
    uint64_t lastServed = 0;
  };
  // The picture of a recipe, made when it is not kept; empty when it cannot be made.
  std::shared_ptr<const std::string> picture(const std::string& relative,
                                             const PictureRecipe& recipe);
  void keep(const std::string& relative, std::shared_ptr<const std::string> bytes);

  size_t keptBytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Made> made_;
  size_t madeBytes_ = 0;
  uint64_t served_ = 0;
  std::set<std::string> making_;
  int makers_ = 0;
};

}  // namespace zuzi::service
