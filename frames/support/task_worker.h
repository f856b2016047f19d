/* One thread kept for a run of calls, doing a piece of work at a time
 * while the thread that gave it goes on (a scan's next pair fused while
 * the host shows the last). */
#ifndef KORVANEL_FRAMES_TASK_WORKER_H
#define KORVANEL_FRAMES_TASK_WORKER_H

/* startTaskWorker starts it (null when it could not be started); it does
 * not block.  giveTaskWork hands it task(0, context) and returns at once;
 * the worker must be idle (its last work awaited).  awaitTaskWork blocks
 * until the work given last has returned (at once when there is none):
 * false when it threw; what the work wrote is then the caller's to read.
 * stopTaskWorker awaits its work, joins it and frees it (null does
 * nothing). */
struct TaskWorker;
TaskWorker* startTaskWorker();
void giveTaskWork(TaskWorker* worker, void (*task)(int index, void* context), void* context);
bool awaitTaskWork(TaskWorker* worker);
void stopTaskWorker(TaskWorker* worker);

#endif
