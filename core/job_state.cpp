/*
 * Defines the shared atomics, which start as idle or zero.
 */
#include "core/job_state.h"

namespace zuzi {

std::atomic<int> JobState{kJobIdle};
std::atomic<int> generateOnStop{0};
std::atomic<int> exitAfterJob{0};
std::atomic<int> loadState{0};

}  // namespace zuzi
