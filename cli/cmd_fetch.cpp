// zuzi-cli fetch / fetch-image: one http_get or one image_fetch, for diagnostics and
// scripts. Standard output carries exactly the result lines; log lines and messages go
// to standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console_frontend.h"
#include "core/frontend.h"
#include "core/process.h"
#include "startup/startup.h"
#include "util/http_get.h"
#include "util/image_fetch.h"

namespace zuzi::cli {
namespace {

// Runs one request per command and turns its outcome into key=value lines and an exit status: 0
// for success, 1 for a failed request or an unwritable body file, 2 for wrong usage or settings,
// 255 for other start-up failures. Both commands check their arguments first, then install the
// console frontend, call start() and make the request. Error texts pass through
// escape_result_text, so each result stays on one line. The frontend is a local object, so every
// return after its installation clears the global pointer first.
const char kFetchUsage[] =
    "usage: zuzi-cli fetch [--config FILE] [--no-keep-alive] [--no-redirect] [--cookie TEXT]\n"
    "                      [--body FILE] URL\n";
const char kFetchImageUsage[] = "usage: zuzi-cli fetch-image [--config FILE] URL PATH\n";

// Returns the exit status itself, so that a caller can report a problem and leave in one
// statement.
int usage(const char* text, const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "zuzi-cli: %s\n", problem.c_str());
  std::fputs(text, stderr);
  return 2;
}

// Length of the valid UTF-8 sequence at text[i], or 0 when the bytes there are not one.
size_t utf8_sequence(const std::string& text, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  size_t n;
  unsigned min;
  if (c < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  // Keeps the payload bits of the lead byte: the mask is 1F, 0F or 07 for 2, 3 or 4 bytes. E5 AE
  // 9D starts with 5, becomes 16E after the second byte and 5B9D after the third.
  unsigned value = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms (E0 80 AF gives 2F, below the 800 that three bytes need), values past
  // the end of Unicode, and surrogates.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

// The error line's value: backslash, newline and carriage return escaped, and every
// byte that is not part of valid UTF-8 written as \xHH.
std::string escape_result_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    // Escaping the backslash itself keeps a literal backslash followed by n apart from an escaped
    // newline.
    if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\r') {
      out += "\\r";
      ++i;
    } else if (size_t n = utf8_sequence(text, i); n > 0) {
      out.append(text, i, n);
      i += n;
    } else {
      // Only this one byte is consumed, and the scan resumes at the next: C3 28 becomes \xC3
      // followed by the plain parenthesis.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
      out += hex;
      ++i;
    }
  }
  return out;
}

namespace {

// Settings, pools and TLS; 0 when ready, else the exit status.
int start(const std::string& configPath) {
  std::string error;
  StartupResult r = core_startup(configPath, &error);
  if (r == kStartupOk) return 0;
  std::fprintf(stderr, "zuzi-cli: %s\n", error.c_str());
  return r == kStartupBadSettings ? 2 : 255;
}

bool write_body(const std::string& path, const char* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  // Closes the file even after a short write, and counts a failed close as failure, because
  // buffered data may only reach the disk then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int cmd_fetch(const Args& args) {
  std::string config, cookie, bodyPath, url;
  bool haveCookie = false, haveBody = false;
  int keepAlive = 1, noRedirect = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it again. The value may itself start with a dash.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    if (a == "--config") {
      if (!value(&config)) return usage(kFetchUsage, "--config needs a file");
    } else if (a == "--cookie") {
      if (!value(&cookie)) return usage(kFetchUsage, "--cookie needs a text");
      // Keeps an empty --cookie apart from none at all: the first passes an empty string to
      // http_get, the second a null pointer.
      haveCookie = true;
    } else if (a == "--body") {
      if (!value(&bodyPath)) return usage(kFetchUsage, "--body needs a file");
      haveBody = true;
    } else if (a == "--no-keep-alive") {
      keepAlive = 0;
    } else if (a == "--no-redirect") {
      noRedirect = 1;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(kFetchUsage, "unknown option " + a);
    } else if (url.empty()) {
      url = a;
    } else {
      return usage(kFetchUsage, "one URL only");
    }
  }
  if (url.empty()) return usage(kFetchUsage, "a URL is needed");

  ConsoleFrontend console(stderr);
  set_frontend(&console);
  if (int status = start(config); status != 0) {
    set_frontend(nullptr);
    return status;
  }
  HttpResultPtr r(
      http_get(url.c_str(), haveCookie ? cookie.c_str() : nullptr, keepAlive, noRedirect));
  int status = r->ok == 1 ? 0 : 1;
  // The body is saved only after a successful request, so a failed one leaves an existing file
  // untouched. The result lines are printed in either case.
  if (r->ok == 1 && haveBody &&
      !write_body(bodyPath, r->body, static_cast<size_t>(r->bodyLength))) {
    std::fprintf(stderr, "zuzi-cli: cannot write %s\n", bodyPath.c_str());
    status = 1;
  }
  std::printf("ok=%d\nerrorKind=%d\nbodyLength=%d\nerror=%s\n", r->ok, r->errorKind, r->bodyLength,
              escape_result_text(r->error ? r->error : "").c_str());
  std::fflush(stdout);
  set_frontend(nullptr);
  return status;
}

int cmd_fetch_image(const Args& args) {
  std::string config;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--config") {
      if (i + 1 >= args.size()) return usage(kFetchImageUsage, "--config needs a file");
      config = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone dash is not an option here; it counts as a positional argument.
      return usage(kFetchImageUsage, "unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return usage(kFetchImageUsage, "a URL and a PATH are needed");

  ConsoleFrontend console(stderr);
  set_frontend(&console);
  if (int status = start(config); status != 0) {
    set_frontend(nullptr);
    return status;
  }
  // Zeroed, so the buffer is a valid empty string even before image_fetch writes to it.
  char error[IMAGE_ERROR_SIZE] = {};
  int result = image_fetch(positional[0].c_str(), positional[1].c_str(), error, sizeof error, 1, 0);
  std::printf("result=%d\nerror=%s\n", result,
              escape_result_text(result == IMAGE_FETCH_OK ? "" : error).c_str());
  std::fflush(stdout);
  set_frontend(nullptr);
  return result == IMAGE_FETCH_OK ? 0 : 1;
}

}  // namespace zuzi::cli
