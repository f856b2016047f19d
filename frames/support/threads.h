/* Threads, a lock and a condition on either host (Windows' own calls, or
 * POSIX threads): the one place the task runners (parallel_tasks.cpp,
 * task_team.cpp, task_worker.cpp) meet the host's threads.  Internal to
 * frames/support; nothing here throws. */
#ifndef KORVANEL_FRAMES_THREADS_H
#define KORVANEL_FRAMES_THREADS_H

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

/* A lock (take blocks until it is free) and a condition to wait on under
 * it (wait blocks until woken, the lock given up meanwhile and taken again
 * before it returns); each lives where it is made, never copied. */
struct Lock;
struct Condition;

/* A thread started by startThread, to be joined once by joinThread. */
struct Thread;

/* Starts a thread running serve(argument) (`argument` the caller's, to
 * outlive the thread); false when it could not be started.  Does not
 * block. */
template <typename T, void (*serve)(T&)>
bool startThread(Thread& thread, T& argument);

/* Blocks until `thread` has returned, and frees what the host kept for it. */
inline void joinThread(Thread& thread);

/* Lets another thread ready to run have this one's processor. */
inline void yieldProcessor();

/* The processors this process may run on (taskset, cgroups, an affinity
 * mask), not all there are; at least 1 unless the host will not say. */
inline int processorsAllowed();

#ifdef _WIN32

struct Lock {
    CRITICAL_SECTION section;
    Lock() { InitializeCriticalSection(&section); }
    ~Lock() { DeleteCriticalSection(&section); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void take() { EnterCriticalSection(&section); }
    void give() { LeaveCriticalSection(&section); }
};

struct Condition {
    CONDITION_VARIABLE variable;
    Condition() { InitializeConditionVariable(&variable); }
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    void wait(Lock& lock) { SleepConditionVariableCS(&variable, &lock.section, INFINITE); }
    void wakeAll() { WakeAllConditionVariable(&variable); }
};

struct Thread {
    HANDLE handle = nullptr;
};

template <typename T, void (*serve)(T&)>
DWORD WINAPI threadEntry(LPVOID argument) {
    serve(*static_cast<T*>(argument));
    return 0;
}

template <typename T, void (*serve)(T&)>
bool startThread(Thread& thread, T& argument) {
    thread.handle = CreateThread(nullptr, 0, threadEntry<T, serve>, &argument, 0, nullptr);
    return thread.handle != nullptr;
}

inline void joinThread(Thread& thread) {
    WaitForSingleObject(thread.handle, INFINITE);
    CloseHandle(thread.handle);
    thread.handle = nullptr;
}

inline void yieldProcessor() { SwitchToThread(); }

inline int processorsAllowed() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    int n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
}

#else

struct Lock {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    Lock() = default;
    ~Lock() { pthread_mutex_destroy(&mutex); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void take() { pthread_mutex_lock(&mutex); }
    void give() { pthread_mutex_unlock(&mutex); }
};

struct Condition {
    pthread_cond_t variable = PTHREAD_COND_INITIALIZER;
    Condition() = default;
    ~Condition() { pthread_cond_destroy(&variable); }
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    void wait(Lock& lock) { pthread_cond_wait(&variable, &lock.mutex); }
    void wakeAll() { pthread_cond_broadcast(&variable); }
};

struct Thread {
    pthread_t handle;
};

template <typename T, void (*serve)(T&)>
void* threadEntry(void* argument) {
    serve(*static_cast<T*>(argument));
    return nullptr;
}

template <typename T, void (*serve)(T&)>
bool startThread(Thread& thread, T& argument) {
    return pthread_create(&thread.handle, nullptr, threadEntry<T, serve>, &argument) == 0;
}

inline void joinThread(Thread& thread) { pthread_join(thread.handle, nullptr); }

inline void yieldProcessor() { sched_yield(); }

inline int processorsAllowed() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
    return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

#endif

#endif
