/*
 * Splits a count of tasks into one contiguous run per thread, takes the first run on the caller's
 * thread and gathers the outcome after the joins. The run records live on runTasks's stack, and
 * each is left to one thread until that thread is joined, so they need no lock. The thread count
 * is the one chosen for the process or, while that is 0, follows the processors the system
 * reports.
 */
#include "parallel_tasks.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace {

int chosenThreads = 0;  // the host calls one at a time

struct Run {
    int first, last;
    void (*task)(int, void*);
    void* context;
    bool finished;
};

// Nothing may leave a thread's function (that ends the process), nor a
// run on the caller's thread before the others are joined.
void runRange(Run& run) {
    try {
        for (int i = run.first; i < run.last; ++i) run.task(i, run.context);
        // Reached only when no task threw; an empty range counts as finished too.
        run.finished = true;
    } catch (...) {
        run.finished = false;
    }
}

#ifdef _WIN32
DWORD WINAPI threadMain(LPVOID run) {
    runRange(*static_cast<Run*>(run));
    return 0;
}
#else
void* threadMain(void* run) {
    runRange(*static_cast<Run*>(run));
    return nullptr;
}
#endif

int processors() {
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    int n = 0;
    // Each step clears the lowest set bit, so a mask of 1011 counts three processors.
    for (; process != 0; process &= process - 1) ++n;
    return n;
#elif defined(__linux__)
    // The processors this process may use (taskset, cgroups), not all there are.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
#else
    return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
#endif
}

}  // namespace

int helperThreads() {
    if (chosenThreads > 0) return chosenThreads;
    const int n = processors();
    // A count below 1, such as sysconf's -1 on failure, still gives one thread.
    return n < 1 ? 1 : (n > kMaxHelperThreads ? kMaxHelperThreads : n);
}

void setHelperThreads(int count) {
    chosenThreads = count < 0 ? 0 : (count > kMaxHelperThreads ? kMaxHelperThreads : count);
}

bool runTasks(int count, void (*task)(int, void*), void* context) {
    int threads = helperThreads();
    if (threads > count) threads = count;
    if (threads <= 1) {
        Run run{0, count, task, context, false};
        runRange(run);
        return run.finished;
    }
    Run runs[kMaxHelperThreads];
    for (int k = 0; k < threads; ++k) {
        // Neighbouring runs share a bound, so no index is lost or taken twice: 10 tasks on 4
        // threads give 0-2, 2-5, 5-7 and 7-10, each end excluded.
        runs[k] = Run{count * k / threads, count * (k + 1) / threads, task, context, false};
    }
#ifdef _WIN32
    HANDLE started[kMaxHelperThreads] = {};
    for (int k = 1; k < threads; ++k) started[k] = CreateThread(nullptr, 0, threadMain, &runs[k], 0, nullptr);
    runRange(runs[0]);
    for (int k = 1; k < threads; ++k) {
        if (started[k] == nullptr) {
            runRange(runs[k]);
            continue;
        }
        WaitForSingleObject(started[k], INFINITE);
        CloseHandle(started[k]);
    }
#else
    pthread_t started[kMaxHelperThreads];
    // No pthread_t value means "not started", so a flag tells which threads may be joined.
    bool running[kMaxHelperThreads] = {};
    for (int k = 1; k < threads; ++k) running[k] = pthread_create(&started[k], nullptr, threadMain, &runs[k]) == 0;
    runRange(runs[0]);
    for (int k = 1; k < threads; ++k) {
        if (running[k]) {
            pthread_join(started[k], nullptr);
        } else {
            runRange(runs[k]);
        }
    }
#endif
    bool finished = true;
    // Each flag is settled by now: its thread has been joined or its run was done here.
    for (int k = 0; k < threads; ++k) finished = finished && runs[k].finished;
    return finished;
}
