/* Work split across threads inside one call of a helper's core: every
 * thread is started and joined within runTasks, so none is left running
 * between calls, unless a task team (task_team.h) lends its threads; the
 * tasks are what decides each result, not the thread count. */
#ifndef KORVANEL_FRAMES_PARALLEL_TASKS_H
#define KORVANEL_FRAMES_PARALLEL_TASKS_H

/* At most this many threads, the caller's among them: beyond four, starting
 * threads and their page faults on fresh outputs cost more than they save. */
constexpr int kMaxHelperThreads = 4;

/* Runs task(index, context) for index 0..count-1, each once, spread over
 * helperThreads() threads in contiguous runs (on a team's threads, shares
 * taken by whichever thread is free); blocks until every thread it started
 * has been joined, whatever the tasks did.  A thread that cannot be
 * started leaves its tasks to the caller's thread.  A task that throws is
 * caught on its own thread (the rest of its run is skipped, the other
 * threads go on); runTasks then returns false, else true. */
bool runTasks(int count, void (*task)(int index, void* context), void* context);

/* runTasks for two runs that do not depend on each other, as one: a's
 * tasks 0..countA-1 (with contextA) and b's 0..countB-1 (with contextB),
 * each once, in any order or at once, the two runs' tasks interleaved
 * evenly; blocks and fails as runTasks does.  One run instead of two
 * spares a wait for the slowest thread. */
bool runTasksTogether(int countA, void (*a)(int index, void* context), void* contextA, int countB,
                      void (*b)(int index, void* context), void* contextB);

/* While one lives, runTasks on the thread that made it runs every task on
 * that thread, in order (work kept to one thread beside a scan's, such as
 * a recording written as it scans, where more threads would only contend
 * with the scan's own); the setting before comes back after.  Does not
 * fail. */
class SerialTasks {
public:
    SerialTasks();
    ~SerialTasks();
    SerialTasks(const SerialTasks&) = delete;
    SerialTasks& operator=(const SerialTasks&) = delete;

private:
    bool previous_;
};

/* A reduction in band order: task(band, context) for band 0..bands-1 as
 * runTasks runs them (alongside runTasksTogether's second run where
 * `besideCount` is not 0), each band leaving its part in parts[band] alone
 * (threads write apart), then join(parts[band]) for band 0, 1, ... in turn
 * on the caller's thread: a sum of doubles, or a list, so joined is the
 * same to the bit whatever the thread count.  Blocks as runTasks does;
 * false, with nothing joined, when a task threw; what join throws passes
 * to the caller (the parts after it unjoined). */
template <typename Part, typename Join>
bool runInBandOrder(int bands, void (*task)(int band, void* context), void* context, const Part* parts, Join join,
                    int besideCount = 0, void (*beside)(int index, void* context) = nullptr,
                    void* besideContext = nullptr) {
    const bool ran = besideCount == 0 ? runTasks(bands, task, context)
                                      : runTasksTogether(bands, task, context, besideCount, beside, besideContext);
    if (!ran) return false;
    for (int band = 0; band < bands; ++band) join(parts[band]);
    return true;
}

/* Work over a list of items is cut into at most this many tasks: enough
 * for any thread count to share evenly, few enough to start cheaply. */
constexpr int kMostTasks = 64;

/* The tasks for `items` items (at most kMostTasks), and the items
 * [from, to) of task `task` of `tasks`.  Does not fail. */
inline int taskCount(int items) { return items < kMostTasks ? items : kMostTasks; }
inline void taskShare(int items, int tasks, int task, int& from, int& to) {
    from = static_cast<int>(static_cast<long long>(items) * task / tasks);
    to = static_cast<int>(static_cast<long long>(items) * (task + 1) / tasks);
}

/* Marks a task that runs per voxel, ray or point of a frame (or a
 * function such a task calls too large to be inlined): on 64-bit
 * Linux it is built twice, for processors with AVX2 and for any other,
 * and the loader picks one as the module loads.  The two give the same
 * bits (no fused multiply-adds: AVX2 alone has none, and nothing is
 * contracted; no sums reordered); the first runs with three-operand
 * instructions, without the false dependencies that the older encoding's
 * conversions wait on.  Elsewhere (the Windows modules, whose 64-bit
 * stack may not be aligned for AVX's spills) one build serves, and so it
 * does where KORVANEL_NO_PROCESSOR_CLONES is defined (the ThreadSanitizer
 * build: the loader's resolvers that pick a clone run before its runtime
 * is up, and crash the program at start-up). */
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(KORVANEL_NO_PROCESSOR_CLONES)
#define KORVANEL_SCAN_TASK __attribute__((target_clones("avx2", "default")))
#else
#define KORVANEL_SCAN_TASK
#endif

/* The threads runTasks uses: the processors this process may run on, at
 * most kMaxHelperThreads, unless setHelperThreads chose a count (1 to
 * kMaxHelperThreads; 0 returns to the default).  Does not block. */
int helperThreads();
void setHelperThreads(int count);

#endif
