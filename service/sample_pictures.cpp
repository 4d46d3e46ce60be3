#include "service/sample_pictures.h"

namespace zuzi::service {

bool SamplePictures::load(std::string&) { return true; }

std::optional<SiteAnswer> SamplePictures::answer(const std::string&) { return std::nullopt; }

std::string SamplePictures::make_picture(const PictureRecipe&) { return {}; }

}  // namespace zuzi::service
