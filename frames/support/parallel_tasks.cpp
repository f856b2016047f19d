#include "support/parallel_tasks.h"

#include "support/task_team.h"
#include "support/threads.h"

namespace {

int chosenThreads = 0;  // the host calls one at a time
thread_local bool serialHere = false;  // a SerialTasks lives on this thread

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
        run.finished = true;
    } catch (...) {
        run.finished = false;
    }
}

}  // namespace

SerialTasks::SerialTasks() : previous_(serialHere) { serialHere = true; }

SerialTasks::~SerialTasks() { serialHere = previous_; }

int helperThreads() {
    if (chosenThreads > 0) return chosenThreads;
    const int n = processorsAllowed();
    return n < 1 ? 1 : (n > kMaxHelperThreads ? kMaxHelperThreads : n);
}

void setHelperThreads(int count) {
    chosenThreads = count < 0 ? 0 : (count > kMaxHelperThreads ? kMaxHelperThreads : count);
}

bool runTasks(int count, void (*task)(int, void*), void* context) {
    int threads = helperThreads();
    if (threads > count) threads = count;
    if (threads <= 1 || serialHere) {
        Run run{0, count, task, context, false};
        runRange(run);
        return run.finished;
    }
    bool finished = true;
    if (runOnTeamInUse(count, task, context, threads, finished)) return finished;
    Run runs[kMaxHelperThreads];
    for (int k = 0; k < threads; ++k) {
        runs[k] = Run{count * k / threads, count * (k + 1) / threads, task, context, false};
    }
    Thread started[kMaxHelperThreads];
    bool running[kMaxHelperThreads] = {};
    for (int k = 1; k < threads; ++k) running[k] = startThread<Run, runRange>(started[k], runs[k]);
    runRange(runs[0]);
    for (int k = 1; k < threads; ++k) {
        if (running[k]) {
            joinThread(started[k]);
        } else {
            runRange(runs[k]);
        }
    }
    for (int k = 0; k < threads; ++k) finished = finished && runs[k].finished;
    return finished;
}

namespace {

struct TwoRuns {
    int countA, count;
    void (*a)(int, void*);
    void* contextA;
    void (*b)(int, void*);
    void* contextB;
};

// The two runs' tasks interleaved evenly, a's at every count / countA-th
// place: the shares the threads take are cut for tasks of like cost, and a
// share of one run's tasks only (a few heavy ones first, say) would leave
// one thread with most of the work.  Place i holds a's task
// floor(i * countA / count) where that rises at i + 1, else b's task i less
// the a's before it.
void eitherRun(int index, void* context) {
    const TwoRuns& runs = *static_cast<TwoRuns*>(context);
    const long long before = static_cast<long long>(index) * runs.countA / runs.count;
    const long long through = static_cast<long long>(index + 1) * runs.countA / runs.count;
    if (through > before) {
        runs.a(static_cast<int>(before), runs.contextA);
    } else {
        runs.b(index - static_cast<int>(before), runs.contextB);
    }
}

}  // namespace

bool runTasksTogether(int countA, void (*a)(int, void*), void* contextA, int countB, void (*b)(int, void*),
                      void* contextB) {
    TwoRuns runs{countA, countA + countB, a, contextA, b, contextB};
    return runs.count == 0 || runTasks(runs.count, eitherRun, &runs);
}
