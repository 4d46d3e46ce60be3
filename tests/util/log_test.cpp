#include "util/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace zuzi {
namespace {

TEST(TimeOfDayText, FormatsHoursMinutesSeconds) {
  char buffer[9];
  EXPECT_EQ(time_of_day_text(buffer, sizeof buffer), 8);
  EXPECT_TRUE(std::regex_match(buffer, std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")));
}

TEST(TimeOfDayText, ShortBufferIsTerminated) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  time_of_day_text(buffer, sizeof buffer);
  EXPECT_EQ(buffer[3], '\0');
}

TEST(LogLine, GoesToTheInstalledSinkAndBack) {
  std::vector<std::string> lines;
  LogSink previous = set_log_sink([&](std::string_view t) { lines.emplace_back(t); });
  log_line("第一行");
  log_line("");
  set_log_sink(std::move(previous));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "第一行");
  EXPECT_EQ(lines[1], "");
}

}  // namespace
}  // namespace zuzi
