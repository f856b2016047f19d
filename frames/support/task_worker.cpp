#include "support/task_worker.h"

#include <new>

#include "support/threads.h"

struct TaskWorker {
    // `given` is set by giveTaskWork and cleared by the worker once the
    // work has returned; both under the lock, each change told by `changed`.
    Lock lock;
    Condition changed;
    bool given = false, stopping = false;
    void (*task)(int, void*) = nullptr;
    void* context = nullptr;
    bool finished = true;  // the work given last returned without throwing
    Thread thread;
};

namespace {

// Nothing may leave a thread's function (that ends the process).
bool runWork(void (*task)(int, void*), void* context) {
    try {
        task(0, context);
        return true;
    } catch (...) {
        return false;
    }
}

// Work comes a frame apart, tens of milliseconds: the worker sleeps
// between, and waking it costs far less than the work.
void serveWorker(TaskWorker& worker) {
    worker.lock.take();
    for (;;) {
        while (!worker.given && !worker.stopping) worker.changed.wait(worker.lock);
        if (!worker.given) break;
        void (*const task)(int, void*) = worker.task;
        void* const context = worker.context;
        worker.lock.give();
        const bool finished = runWork(task, context);
        worker.lock.take();
        worker.finished = finished;
        worker.given = false;
        worker.changed.wakeAll();
    }
    worker.lock.give();
}

}  // namespace

TaskWorker* startTaskWorker() {
    TaskWorker* worker = new (std::nothrow) TaskWorker;
    if (worker == nullptr) return nullptr;
    if (!startThread<TaskWorker, serveWorker>(worker->thread, *worker)) {
        delete worker;
        return nullptr;
    }
    return worker;
}

void giveTaskWork(TaskWorker* worker, void (*task)(int, void*), void* context) {
    worker->lock.take();
    worker->task = task;
    worker->context = context;
    worker->finished = false;
    worker->given = true;
    worker->changed.wakeAll();
    worker->lock.give();
}

bool awaitTaskWork(TaskWorker* worker) {
    worker->lock.take();
    while (worker->given) worker->changed.wait(worker->lock);
    const bool finished = worker->finished;
    worker->lock.give();
    return finished;
}

void stopTaskWorker(TaskWorker* worker) {
    if (worker == nullptr) return;
    worker->lock.take();
    worker->stopping = true;
    worker->changed.wakeAll();
    worker->lock.give();
    joinThread(worker->thread);
    delete worker;
}
