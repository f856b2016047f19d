/* The fusions a module keeps open between its host's calls, each named by
 * a handle: its slot (1-based) and the generation it was started in,
 * generations counting on from the time the table was first used, so that
 * a handle from before a reload names nothing after it.  With each fusion
 * the count of the pairs it has handed back to the caller, the one record
 * of how far it has gone that every copy of the caller's state is checked
 * against.
 *
 * The table lives in storage no static destructor tears down: a thread
 * that calls exit() while the caller's thread is inside a fusion (an X
 * I/O-error handler does) leaves the fusions to the process's end instead
 * of freeing them under that call.  Once the process has begun to exit
 * (exit, quick_exit, or the module's unload) no fusion is found any more.
 * The fusions are freed by closeFusion and closeEveryFusion alone, which
 * the module calls before its host unloads it.  Called from the host's
 * thread, one call at a time. */
#ifndef KORVANEL_FRAMES_OPEN_FUSIONS_H
#define KORVANEL_FRAMES_OPEN_FUSIONS_H

#include "scan/fusion.h"

/* How many fusions may be open at once. */
constexpr int kMostOpenFusions = 16;

/* The values of a handle: slot and generation. */
constexpr int kFusionHandleValues = 2;

/* Keeps `fusion` open, owned by the table from here: its handle into
 * `handle`, its count of pairs handed back from `handedBack` on (a fusion
 * carried on from a file counts on from the pairs it was saved after).
 * False, the fusion freed, when kMostOpenFusions are open, or when the
 * process has begun to exit.  Does not block. */
bool keepFusion(FusionHandle fusion, double handle[kFusionHandleValues], double handedBack = 0);

/* The fusion open under `handle` (kFusionHandleValues doubles, any
 * values): null when none is, or when the process has begun to exit.
 * Owned by the table.  Does not block. */
Fusion* openFusion(const double* handle);

/* The pairs the fusion open under `handle` has handed back so far (0 when
 * none is open). */
double pairsHandedBack(const double* handle);

/* Counts one more pair handed back by the fusion open under `handle`. */
void countHandedBack(const double* handle);

/* Frees the fusion open under `handle`; false when none is.  Blocks while
 * the pair it is fusing, if any, finishes. */
bool closeFusion(const double* handle);

/* Frees every fusion open: how many were.  Once the process has begun to
 * exit it frees nothing (another thread may be inside one) and gives 0.
 * Blocks while their pairs fusing finish. */
int closeEveryFusion();

/* Whether the process has begun to exit (or the module to unload). */
bool fusionsClosing();

#endif
