/*
 * Converts, searches, replaces, masks and escapes text for the service. The functions share no
 * state: the GBK conversion opens a converter of its own for each call and closes it on return,
 * and the others work on the bytes they are given, without decoding them.
 */
#include "service/texts.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>

namespace zuzi::service {
namespace {

class Converter {
 public:
  Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open reports failure as -1 cast to the handle type, not as null, and such a handle must
  // not be closed.
  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

}  // namespace

bool utf8_to_gbk(std::string_view utf8, std::string& gbk) {
  Converter converter("GBK//IGNORE", "UTF-8");
  if (!converter.ok()) return false;
  gbk.clear();
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  std::string buffer(utf8.size() * 2 + 16, '\0');
  // glibc stops after skipping with //IGNORE; go on until the input is used up.
  while (inLeft > 0) {
    char* out = buffer.data();
    size_t outLeft = buffer.size();
    const size_t before = inLeft;
    // Moves in and inLeft past what was consumed. The output is appended before the result is
    // looked at, since a call that stops with an error may still have converted some text.
    const size_t result = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
    gbk.append(buffer.data(), buffer.size() - outLeft);
    if (result != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // When the call made progress the loop simply calls again; without progress it would meet the
    // same byte for ever.
    if (errno == EILSEQ && inLeft == before) {
      // An invalid byte that the converter did not step over.
      ++in;
      --inLeft;
    } else if (errno == EINVAL) {
      break;  // incomplete sequence at the end
    }
  }
  return true;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  size_t position = 0;
  while ((position = text.find(from, position)) != std::string::npos) {
    text.replace(position, from.size(), to);
    // Goes on after the inserted text, so that replacing a by aa, say, does not find its own
    // result for ever.
    position += to.size();
  }
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  if (text.size() < part.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < part.size() && std::tolower(uint8_t(text[i + j])) == std::tolower(uint8_t(part[j])))
      ++j;
    if (j == part.size()) return true;
  }
  return false;
}

std::string masked_target(std::string_view target) {
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return std::string(target);
  std::string result(target.substr(0, question + 1));
  std::string_view query = target.substr(question + 1);
  bool first = true;
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!first) result.push_back('&');
    first = false;
    const size_t equals = pair.find('=');
    const std::string_view key = pair.substr(0, equals);
    // For example /p?u=ab&x=1&k becomes /p?u=***&x=1&k: a key without an equals sign has no value
    // to hide.
    if (equals != std::string_view::npos && (key == "u" || key == "k" || key == "password")) {
      result.append(key);
      result.append("=***");
    } else {
      result.append(pair);
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return result;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each source character is looked at once, so the ampersand of an inserted entity is not escaped
  // again.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace zuzi::service
