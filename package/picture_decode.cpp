/*
 * Reads a picture with MagickWand and turns the outcome into text. A failed read is reported from
 * the wand's exception; after a successful one, the exception and size of each frame are looked
 * at, and then the wand's own exception once more.
 */
#include "package/picture_decode.h"

#include <wand/MagickWand.h>

#include <memory>

#include "package/image_normalise.h"

namespace zuzi {
namespace {

struct WandDeleter {
  void operator()(MagickWand* w) const { DestroyMagickWand(w); }
};
struct TextDeleter {
  void operator()(char* text) const { MagickRelinquishMemory(text); }
};
using WandPtr = std::unique_ptr<MagickWand, WandDeleter>;
using MagickText = std::unique_ptr<char, TextDeleter>;

// A warning that the picture is corrupt, or anything worse.
bool is_failure(ExceptionType severity) {
  // Severities grow with gravity in ImageMagick, so the comparison takes in errors and fatal
  // errors; of the warnings below them only this one counts.
  return severity == CorruptImageWarning || severity >= ErrorException;
}

std::string reason(MagickText text, const char* fallback) {
  return text && text.get()[0] != '\0' ? std::string(text.get()) : std::string(fallback);
}

}  // namespace

std::string picture_decode_problem(const std::string& path) {
  image_library_start(std::string());
  WandPtr wand(NewMagickWand());
  if (!wand) return "无法解码图片：图片库无法启动";
  ExceptionType severity = UndefinedException;
  if (MagickReadImage(wand.get(), path.c_str()) == MagickFalse) {
    return "无法解码图片：" +
           reason(MagickText(MagickGetException(wand.get(), &severity)), "读取失败");
  }
  // After a reset the first MagickNextImage lands on the first frame instead of skipping it.
  MagickResetIterator(wand.get());
  while (MagickNextImage(wand.get()) != MagickFalse) {
    const Image* image = GetImageFromMagickWand(wand.get());
    if (image != nullptr && is_failure(image->exception.severity)) {
      const char* text = image->exception.reason;
      return std::string("解码图片时出错：") + (text != nullptr ? text : "图片已损坏");
    }
    if (MagickGetImageWidth(wand.get()) == 0 || MagickGetImageHeight(wand.get()) == 0) {
      return "解码后的图片是 0x0 像素";
    }
  }
  // This call also fills severity, so it has to come before the test.
  MagickText text(MagickGetException(wand.get(), &severity));
  if (is_failure(severity)) return "解码图片时出错：" + reason(std::move(text), "图片已损坏");
  return {};
}

}  // namespace zuzi
