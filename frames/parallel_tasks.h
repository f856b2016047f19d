/* Work split across threads inside one call of a helper's core: every
 * thread is started and joined within runTasks, so none is left running
 * between calls, and the tasks are what decides each result, not the
 * thread count. */
#ifndef KORVANEL_FRAMES_PARALLEL_TASKS_H
#define KORVANEL_FRAMES_PARALLEL_TASKS_H

/* At most this many threads, the caller's among them: beyond four, starting
 * threads and their page faults on fresh outputs cost more than they save. */
constexpr int kMaxHelperThreads = 4;

/* Runs task(index, context) for index 0..count-1, each once, spread over
 * helperThreads() threads in contiguous runs; blocks until every thread it
 * started has been joined, whatever the tasks did.  A thread that cannot be
 * started leaves its tasks to the caller's thread.  A task that throws is
 * caught on its own thread (the rest of its run is skipped, the other runs
 * go on); runTasks then returns false, else true. */
bool runTasks(int count, void (*task)(int index, void* context), void* context);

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

/* The threads runTasks uses: the processors this process may run on, at
 * most kMaxHelperThreads, unless setHelperThreads chose a count (1 to
 * kMaxHelperThreads; 0 returns to the default).  Does not block. */
int helperThreads();
void setHelperThreads(int count);

#endif
