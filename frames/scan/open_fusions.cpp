#include "scan/open_fusions.h"

#include <math.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <new>

namespace {

struct OpenFusion {
    FusionHandle fusion;
    double generation = 0;
    double handedBack = 0;
};

struct Table {
    OpenFusion open[kMostOpenFusions];
};

// Allocated on first use and never destroyed by the process's exit: the
// fusions in it are freed by closeFusion and closeEveryFusion alone.  (A
// static array of them would be torn down by the static destructors that
// exit() runs, under any call still inside one on another thread, and, on
// Windows, would join the fusions' threads while the module unloads under
// the loader lock, which no thread can then take to end.)
Table* table = nullptr;
double generations = 0;
// Set as the process begins to exit, or (on Windows, where a module's
// atexit functions run as it unloads) the module to unload.  The host's
// thread may be inside a fusion as another thread calls exit(); a call
// after that finds no fusion.  (quick_exit runs no static destructor, so
// it leaves the table as it is.)
std::atomic<bool> closing{false};

void markClosing() { closing.store(true); }

Table* usedTable() {
    if (closing.load()) return nullptr;
    if (table == nullptr) {
        table = new (std::nothrow) Table;
        if (table != nullptr) atexit(markClosing);
    }
    return table;
}

double nextGeneration() {
    if (generations == 0) {
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        generations = floor(static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(since).count()));
    }
    return ++generations;
}

OpenFusion* entry(const double* handle) {
    if (closing.load() || table == nullptr) return nullptr;
    if (!(handle[0] >= 1 && handle[0] <= kMostOpenFusions && handle[0] == floor(handle[0]))) return nullptr;
    OpenFusion& e = table->open[static_cast<int>(handle[0]) - 1];
    return e.fusion != nullptr && e.generation == handle[1] ? &e : nullptr;
}

}  // namespace

bool keepFusion(FusionHandle fusion, double handle[kFusionHandleValues], double handedBack) {
    Table* t = usedTable();
    if (t == nullptr) return false;
    for (int slot = 0; slot < kMostOpenFusions; ++slot) {
        OpenFusion& e = t->open[slot];
        if (e.fusion != nullptr) continue;
        e.fusion = std::move(fusion);
        e.generation = nextGeneration();
        e.handedBack = handedBack;
        handle[0] = slot + 1;
        handle[1] = e.generation;
        return true;
    }
    return false;
}

Fusion* openFusion(const double* handle) {
    OpenFusion* e = entry(handle);
    return e != nullptr ? e->fusion.get() : nullptr;
}

double pairsHandedBack(const double* handle) {
    const OpenFusion* e = entry(handle);
    return e != nullptr ? e->handedBack : 0;
}

void countHandedBack(const double* handle) {
    if (OpenFusion* e = entry(handle)) ++e->handedBack;
}

bool closeFusion(const double* handle) {
    OpenFusion* e = entry(handle);
    if (e == nullptr) return false;
    *e = OpenFusion();
    return true;
}

int closeEveryFusion() {
    if (closing.load() || table == nullptr) return 0;
    int closed = 0;
    for (OpenFusion& e : table->open) {
        closed += e.fusion != nullptr ? 1 : 0;
        e = OpenFusion();
    }
    return closed;
}

bool fusionsClosing() { return closing.load(); }
