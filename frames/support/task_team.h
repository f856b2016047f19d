/* A team of threads kept waiting for a run of calls (a scan's frames,
 * each a score of runTasks a few milliseconds apart): runTasks
 * (parallel_tasks.h) on the thread that put the team in use hands its runs
 * to the team instead of starting threads of its own, and waits for them
 * as it waits for its own. */
#ifndef KORVANEL_FRAMES_TASK_TEAM_H
#define KORVANEL_FRAMES_TASK_TEAM_H

/* startTaskTeam starts helperThreads() - 1 threads (null when there is no
 * use for any, or none could be started: runTasks then starts its own); it
 * does not block.  stopTaskTeam joins them and frees the team, blocking
 * until they have left (null does nothing). */
struct TaskTeam;
TaskTeam* startTaskTeam();
void stopTaskTeam(TaskTeam* team);

/* While one lives, runTasks on the thread that made it uses `team` (null:
 * threads of its own); the team in use before comes back after.  Runs
 * that a team's threads start use none.  Does not fail. */
class TaskTeamInUse {
public:
    explicit TaskTeamInUse(TaskTeam* team);
    ~TaskTeamInUse();
    TaskTeamInUse(const TaskTeamInUse&) = delete;
    TaskTeamInUse& operator=(const TaskTeamInUse&) = delete;

private:
    TaskTeam* previous_;
};

/* For runTasks: where this thread has a team in use, runs task(index,
 * context) for index 0..count-1 on at most `threads` of its threads and
 * the caller's, shares taken by whichever is free, blocking until all are
 * done, and returns true with `finished` false when a task threw; false,
 * with nothing run, where none is in use. */
bool runOnTeamInUse(int count, void (*task)(int index, void* context), void* context, int threads, bool& finished);

#endif
