#include "geometry/depth_reading.h"

#include "geometry/frame_grid.h"
#include "support/parallel_tasks.h"

namespace {

// A frame's usable readings are counted in runs of pixels, each on its
// own, and added after (a count is exact, whatever the split).
struct CountJob {
    const double* depth;
    int counts[kMostTasks];
};

KORVANEL_SCAN_TASK void countRun(int run, void* context) {
    CountJob& job = *static_cast<CountJob*>(context);
    int from, to;
    taskShare(kFramePixels, kMostTasks, run, from, to);
    int n = 0;
    for (int k = from; k < to; ++k) n += usableReading(job.depth[k] * kMetresPerMillimetre);
    job.counts[run] = n;
}

}  // namespace

int usableReadings(const double* depth) {
    CountJob job{depth, {}};
    int n = 0;
    runInBandOrder(kMostTasks, countRun, &job, job.counts, [&n](int count) { n += count; });  // they throw nothing
    return n;
}
