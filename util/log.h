// Activity log entry point, callable from any thread. The text is UTF-8.
// Until a frontend installs itself, lines go to a replaceable sink
// (standard error as "HH:MM:SS text" by default).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace zuzi {

using LogSink = std::function<void(std::string_view textUtf8)>;

void log_line(std::string_view textUtf8);
// Installs a sink for log_line; an empty function restores the default.
// Returns the previous sink.
LogSink set_log_sink(LogSink sink);

// Local time of now as "%H:%M:%S"; the last byte of the buffer is forced to 0.
// Returns the length written.
int time_of_day_text(char* buffer, size_t size);

}  // namespace zuzi
