#include "support/parallel_tasks.h"

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <new>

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
        run.finished = true;
    } catch (...) {
        run.finished = false;
    }
}

// A thread's function on either host: serve(*argument).
template <typename T, void (*serve)(T&)>
#ifdef _WIN32
DWORD WINAPI threadEntry(LPVOID argument) {
    serve(*static_cast<T*>(argument));
    return 0;
}
#else
void* threadEntry(void* argument) {
    serve(*static_cast<T*>(argument));
    return nullptr;
}
#endif

// A lock and a condition on either host.
#ifdef _WIN32
struct Lock {
    CRITICAL_SECTION section;
    Lock() { InitializeCriticalSection(&section); }
    ~Lock() { DeleteCriticalSection(&section); }
    void take() { EnterCriticalSection(&section); }
    void give() { LeaveCriticalSection(&section); }
};
struct Condition {
    CONDITION_VARIABLE variable;
    Condition() { InitializeConditionVariable(&variable); }
    void wait(Lock& lock) { SleepConditionVariableCS(&variable, &lock.section, INFINITE); }
    void wakeAll() { WakeAllConditionVariable(&variable); }
};
#else
struct Lock {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    ~Lock() { pthread_mutex_destroy(&mutex); }
    void take() { pthread_mutex_lock(&mutex); }
    void give() { pthread_mutex_unlock(&mutex); }
};
struct Condition {
    pthread_cond_t variable = PTHREAD_COND_INITIALIZER;
    ~Condition() { pthread_cond_destroy(&variable); }
    void wait(Lock& lock) { pthread_cond_wait(&variable, &lock.mutex); }
    void wakeAll() { pthread_cond_broadcast(&variable); }
};
#endif

thread_local TaskTeam* teamInUse = nullptr;

int processors() {
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    int n = 0;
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

struct TaskTeam;

namespace {

struct Member {
    TaskTeam* team;
    int index;  // it takes part in rounds of more than index + 1 threads
};

}  // namespace

struct TaskTeam {
    int helpers = 0;  // threads started, beside the caller's
    // Each round of work is one value: its number times 256, plus the
    // helpers taking part (those with an index below), read at once so
    // that a helper late to a round cannot take another round's count.
    // `busy` counts the helpers not done with it.  A thread waiting for
    // either spins a while before it sleeps on the lock's conditions: a
    // frame's rounds come a fraction of a millisecond apart, and waking a
    // sleeping thread takes a tenth of one on some hosts.
    std::atomic<uint64_t> round{0};
    std::atomic<int> busy{0};
    std::atomic<bool> stopping{false};
    Lock lock;
    Condition wake, done;
    // A round's tasks, taken a share at a time by whichever of its
    // `taking` threads is free (`next` the first not taken): a thread the host
    // stops for a while (the host's own threads want processors too) holds
    // up only the share it has, not a fixed part of the round.
    void (*task)(int, void*) = nullptr;
    void* context = nullptr;
    int count = 0, taking = 1;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    Member members[kMaxHelperThreads];
#ifdef _WIN32
    HANDLE threads[kMaxHelperThreads] = {};
#else
    pthread_t threads[kMaxHelperThreads];
#endif
};

namespace {

// How long a waiting thread spins before it sleeps.
constexpr std::chrono::microseconds kSpin{300};

inline void pause() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Lets another thread ready to run have this one's processor: where the
// host has fewer free than the team has threads, the one a round waits
// for may be waiting for a processor.
inline void yieldProcessor() {
#ifdef _WIN32
    SwitchToThread();
#else
    sched_yield();
#endif
}

// Spins until done() holds or kSpin has passed, yielding as it goes;
// whether it holds.
template <typename Done>
bool spinUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        for (int k = 0; k < 64; ++k) {
            if (done()) return true;
            pause();
        }
        if (std::chrono::steady_clock::now() >= until) return done();
        yieldProcessor();
    }
}

constexpr uint64_t kRoundStep = 256;
static_assert(kMaxHelperThreads < kRoundStep, "a round's helper count fits below its number");

// Takes the round's tasks a share at a time until none is left; a task
// that throws ends this thread's part and fails the round (the tasks left
// go to the others).
void takeTasks(TaskTeam& team) {
    try {
        int from = team.next.load();
        while (from < team.count) {
            // Half of what is left over the threads: large shares while
            // much is left (few to take), single tasks at the end, so that
            // the threads finish together instead of waiting on the one
            // that took a large share last.
            const int left = team.count - from;
            const int share = left / (2 * team.taking) > 1 ? left / (2 * team.taking) : 1;
            if (!team.next.compare_exchange_weak(from, from + share)) continue;  // `from` now the next not taken
            for (int i = from; i < from + share; ++i) team.task(i, team.context);
            from = team.next.load();
        }
    } catch (...) {
        team.failed.store(true);
    }
}

void serveTeam(Member& member) {
    TaskTeam& team = *member.team;
    uint64_t seen = 0;
    for (;;) {
        const auto moved = [&] { return team.stopping.load() || team.round.load() != seen; };
        if (!spinUntil(moved)) {
            team.lock.take();
            while (!moved()) team.wake.wait(team.lock);
            team.lock.give();
        }
        if (team.stopping.load()) break;
        // A round this helper has no part in can end, and the next begin,
        // before it looks: it then takes the next one's whole value.
        seen = team.round.load();
        if (member.index >= static_cast<int>(seen % kRoundStep)) continue;
        takeTasks(team);
        if (team.busy.fetch_sub(1) == 1) {
            team.lock.take();
            team.done.wakeAll();
            team.lock.give();
        }
    }
}

// The tasks on the team's threads and the caller's; blocks until all are
// done, true when none threw.  The round's fields are written before the
// round moves on (sequentially consistent atomics), and read by the
// helpers after; they are not written again until every helper taking
// part is done.
bool runOnTeam(TaskTeam& team, int count, void (*task)(int, void*), void* context, int threads) {
    team.task = task;
    team.context = context;
    team.count = count;
    team.taking = threads;
    team.next.store(0);
    team.failed.store(false);
    team.busy.store(threads - 1);
    const uint64_t next = (team.round.load() / kRoundStep + 1) * kRoundStep + static_cast<uint64_t>(threads - 1);
    team.round.store(next);
    team.lock.take();
    team.wake.wakeAll();
    team.lock.give();
    takeTasks(team);
    const auto finished = [&] { return team.busy.load() == 0; };
    if (!spinUntil(finished)) {
        team.lock.take();
        while (!finished()) team.done.wait(team.lock);
        team.lock.give();
    }
    return !team.failed.load();
}

}  // namespace

TaskTeam* startTaskTeam() {
    const int helpers = helperThreads() - 1;
    if (helpers < 1) return nullptr;
    TaskTeam* team = new (std::nothrow) TaskTeam;
    if (team == nullptr) return nullptr;
    for (int k = 0; k < helpers; ++k) {
        team->members[k] = Member{team, k};
#ifdef _WIN32
        team->threads[k] = CreateThread(nullptr, 0, threadEntry<Member, serveTeam>, &team->members[k], 0, nullptr);
        if (team->threads[k] == nullptr) break;
#else
        if (pthread_create(&team->threads[k], nullptr, threadEntry<Member, serveTeam>, &team->members[k]) != 0) break;
#endif
        team->helpers = k + 1;
    }
    if (team->helpers == 0) {
        delete team;
        return nullptr;
    }
    return team;
}

void stopTaskTeam(TaskTeam* team) {
    if (team == nullptr) return;
    team->stopping.store(true);
    team->lock.take();
    team->wake.wakeAll();
    team->lock.give();
    for (int k = 0; k < team->helpers; ++k) {
#ifdef _WIN32
        WaitForSingleObject(team->threads[k], INFINITE);
        CloseHandle(team->threads[k]);
#else
        pthread_join(team->threads[k], nullptr);
#endif
    }
    delete team;
}

struct TaskWorker {
    // `given` is set by giveTaskWork and cleared by the worker once the
    // work has returned; both under the lock, each change told by `changed`.
    Lock lock;
    Condition changed;
    bool given = false, stopping = false;
    Run work{0, 1, nullptr, nullptr, true};
#ifdef _WIN32
    HANDLE thread = nullptr;
#else
    pthread_t thread;
#endif
};

namespace {

// Work comes a frame apart, tens of milliseconds: the worker sleeps
// between, and waking it costs far less than the work.
void serveWorker(TaskWorker& worker) {
    worker.lock.take();
    for (;;) {
        while (!worker.given && !worker.stopping) worker.changed.wait(worker.lock);
        if (!worker.given) break;
        worker.lock.give();
        runRange(worker.work);
        worker.lock.take();
        worker.given = false;
        worker.changed.wakeAll();
    }
    worker.lock.give();
}

}  // namespace

TaskWorker* startTaskWorker() {
    TaskWorker* worker = new (std::nothrow) TaskWorker;
    if (worker == nullptr) return nullptr;
#ifdef _WIN32
    worker->thread = CreateThread(nullptr, 0, threadEntry<TaskWorker, serveWorker>, worker, 0, nullptr);
    const bool started = worker->thread != nullptr;
#else
    const bool started = pthread_create(&worker->thread, nullptr, threadEntry<TaskWorker, serveWorker>, worker) == 0;
#endif
    if (!started) {
        delete worker;
        return nullptr;
    }
    return worker;
}

void giveTaskWork(TaskWorker* worker, void (*task)(int, void*), void* context) {
    worker->lock.take();
    worker->work = Run{0, 1, task, context, false};
    worker->given = true;
    worker->changed.wakeAll();
    worker->lock.give();
}

bool awaitTaskWork(TaskWorker* worker) {
    worker->lock.take();
    while (worker->given) worker->changed.wait(worker->lock);
    const bool finished = worker->work.finished;
    worker->lock.give();
    return finished;
}

void stopTaskWorker(TaskWorker* worker) {
    if (worker == nullptr) return;
    worker->lock.take();
    worker->stopping = true;
    worker->changed.wakeAll();
    worker->lock.give();
#ifdef _WIN32
    WaitForSingleObject(worker->thread, INFINITE);
    CloseHandle(worker->thread);
#else
    pthread_join(worker->thread, nullptr);
#endif
    delete worker;
}

TaskTeamInUse::TaskTeamInUse(TaskTeam* team) : previous_(teamInUse) { teamInUse = team; }

TaskTeamInUse::~TaskTeamInUse() { teamInUse = previous_; }

int helperThreads() {
    if (chosenThreads > 0) return chosenThreads;
    const int n = processors();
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
    TaskTeam* team = teamInUse;
    if (team != nullptr) {
        if (threads > team->helpers + 1) threads = team->helpers + 1;
        // The team's threads are the team's alone: a run they start has
        // none in use, so it cannot wait on itself.
        teamInUse = nullptr;
        const bool finished = runOnTeam(*team, count, task, context, threads);
        teamInUse = team;
        return finished;
    }
    Run runs[kMaxHelperThreads];
    for (int k = 0; k < threads; ++k) {
        runs[k] = Run{count * k / threads, count * (k + 1) / threads, task, context, false};
    }
#ifdef _WIN32
    HANDLE started[kMaxHelperThreads] = {};
    for (int k = 1; k < threads; ++k) started[k] = CreateThread(nullptr, 0, threadEntry<Run, runRange>, &runs[k], 0, nullptr);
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
    bool running[kMaxHelperThreads] = {};
    for (int k = 1; k < threads; ++k) running[k] = pthread_create(&started[k], nullptr, threadEntry<Run, runRange>, &runs[k]) == 0;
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
