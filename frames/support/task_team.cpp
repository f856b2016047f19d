#include "support/task_team.h"

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <new>

#include "support/parallel_tasks.h"
#include "support/threads.h"

namespace {

thread_local TaskTeam* teamInUse = nullptr;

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
    Thread threads[kMaxHelperThreads];
};

namespace {

// How long a waiting thread spins before it sleeps.
constexpr std::chrono::microseconds kSpin{300};

inline void pause() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Spins until done() holds or kSpin has passed, yielding as it goes (where
// the host has fewer processors free than the team has threads, the one a
// round waits for may be waiting for a processor); whether it holds.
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
        if (!startThread<Member, serveTeam>(team->threads[k], team->members[k])) break;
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
    for (int k = 0; k < team->helpers; ++k) joinThread(team->threads[k]);
    delete team;
}

TaskTeamInUse::TaskTeamInUse(TaskTeam* team) : previous_(teamInUse) { teamInUse = team; }

TaskTeamInUse::~TaskTeamInUse() { teamInUse = previous_; }

bool runOnTeamInUse(int count, void (*task)(int, void*), void* context, int threads, bool& finished) {
    TaskTeam* team = teamInUse;
    if (team == nullptr) return false;
    if (threads > team->helpers + 1) threads = team->helpers + 1;
    // The team's threads are the team's alone: a run they start has none
    // in use, so it cannot wait on itself.
    teamInUse = nullptr;
    finished = runOnTeam(*team, count, task, context, threads);
    teamInUse = team;
    return true;
}
