/*
 * Escapes control characters in a line and passes it to the installed sink, or to standard error
 * with the time in front when there is none. The sink is a function-local static, read and
 * replaced only under the mutex.
 */
#include "util/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "util/text.h"

namespace zuzi {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

LogSink& current_sink() {
  static LogSink sink;
  return sink;
}

void default_sink(std::string_view text) {
  char time[9];
  time_of_day_text(time, sizeof time);
  std::string line;
  // Ten more bytes: eight for the time, one space and one newline.
  line.reserve(text.size() + 10);
  line.append(time).append(" ").append(text).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void log_line(std::string_view textUtf8) {
  // Text a server sent may hold terminal controls: they are shown, never obeyed.
  std::string escaped;
  // textUtf8 may now point into escaped, which therefore has to outlive the sink call.
  if (escape_controls(textUtf8, &escaped)) textUtf8 = escaped;
  LogSink sink;
  {
    std::lock_guard<std::mutex> lock(sink_mutex());
    // Copied under the lock and called outside it, so a sink may itself call log_line or
    // set_log_sink without deadlock. A replaced sink can still be running in another thread.
    sink = current_sink();
  }
  if (sink) {
    sink(textUtf8);
  } else {
    default_sink(textUtf8);
  }
}

LogSink set_log_sink(LogSink sink) {
  std::lock_guard<std::mutex> lock(sink_mutex());
  LogSink previous = std::move(current_sink());
  current_sink() = std::move(sink);
  return previous;
}

int time_of_day_text(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  size_t n = std::strftime(buffer, size, "%H:%M:%S", &local);
  // strftime leaves the contents undefined when the text does not fit and returns 0.
  buffer[size - 1] = '\0';
  return static_cast<int>(n);
}

}  // namespace zuzi
