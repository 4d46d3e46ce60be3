/*
 * Checks the clock text and the log line's way to an installed sink. The sink tests swap in a
 * lambda that collects lines, log, and restore the previous sink before they assert anything.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuzi {
namespace {

TEST(TimeOfDayText, FormatsHoursMinutesSeconds) {
  // Eight characters for HH:MM:SS plus the terminator, the smallest buffer that holds the whole
  // text.
  char buffer[9];
  ASSERT_EQ(time_of_day_text(buffer, sizeof buffer), 8);
  const std::string text(buffer);
  ASSERT_EQ(text.size(), 8u);
  EXPECT_EQ(text[2], ':');
  EXPECT_EQ(text[5], ':');
  const int hours = std::stoi(text.substr(0, 2));
  const int minutes = std::stoi(text.substr(3, 2));
  const int seconds = std::stoi(text.substr(6, 2));
  EXPECT_TRUE(hours >= 0 && hours < 24) << text;
  EXPECT_TRUE(minutes >= 0 && minutes < 60) << text;
  // 60 is allowed because C time structures can report a leap second.
  EXPECT_TRUE(seconds >= 0 && seconds <= 60) << text;
}

TEST(TimeOfDayText, ShortBufferIsTerminated) {
  // Filled with x beforehand, so a zero in the last place must have been written by the call.
  char buffer[4] = {'x', 'x', 'x', 'x'};
  time_of_day_text(buffer, sizeof buffer);
  EXPECT_EQ(buffer[3], '\0');
}

TEST(LogLine, GoesToTheInstalledSinkAndBack) {
  std::vector<std::string> lines;
  LogSink previous = set_log_sink([&](std::string_view t) { lines.emplace_back(t); });
  log_line("第一行");
  log_line("");
  // Restored ahead of the assertions: a failing ASSERT leaves the function at once, and the sink
  // would go on referring to the destroyed vector.
  set_log_sink(std::move(previous));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "第一行");
  EXPECT_EQ(lines[1], "");
}

TEST(LogLine, ControlsFromOutsideReachTheSinkEscaped) {
  std::vector<std::string> lines;
  LogSink previous = set_log_sink([&](std::string_view t) { lines.emplace_back(t); });
  log_line("答复:\r\n\x1b]0;PWNED\x07");
  set_log_sink(std::move(previous));
  ASSERT_EQ(lines.size(), 1u);
  // Line breaks pass unchanged, while escape (0x1b) and bell (0x07) each arrive as four visible
  // characters, so logged text cannot steer a terminal.
  EXPECT_EQ(lines[0], "答复:\r\n\\x1b]0;PWNED\\x07");
}

}  // namespace
}  // namespace zuzi
