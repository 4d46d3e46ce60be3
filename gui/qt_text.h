// Text between the program's strings and Qt's: program texts are UTF-8, item texts GBK.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "util/text.h"

namespace zuzi {

// A UTF-8 text as a QString.
inline QString qs(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A GBK item text as a QString.
inline QString from_gbk(const char* gbk) { return qs(gbk_to_utf8(gbk)); }

// A QString as GBK (characters GBK cannot hold are dropped).
inline std::string to_gbk(const QString& text) { return utf8_to_gbk(text.toStdString()); }

}  // namespace zuzi
