// Values shared between the main thread and the workers, each read and written whole.
#pragma once

#include <atomic>

namespace zuzi {

enum JobStateValue : int { kJobIdle = 0, kJobRunning = 1, kJobPaused = 2, kJobStopping = 3 };

extern std::atomic<int> JobState;
extern std::atomic<int> generateOnStop;
extern std::atomic<int> exitAfterJob;
// Item loading worker: 0 idle, 1 running, 2 stop requested.
extern std::atomic<int> loadState;

}  // namespace zuzi
