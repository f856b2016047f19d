/* One frame pair into a recording in the TUM RGB-D layout: rgb/<t>.png,
 * depth/<t>.png (aligned to colour), sensor-depth/<t>.png (the module's own
 * depth frame, for a replay to the bit) and a line in each of rgb.txt,
 * depth.txt and associations.txt. */
#ifndef KORVANEL_FRAMES_RECORDING_H
#define KORVANEL_FRAMES_RECORDING_H

#include <stddef.h>

#include "io/file_calls.h"
#include "geometry/point_cloud.h"

/* Depth PNG units in depth/: 5000 per metre, 5 per millimetre.  The
 * sensor-depth/ images hold the module's millimetres as they are. */
constexpr double kDepthUnitsPerMillimetre = 5;

/* The folders under a recording that hold its images. */
extern const char* const kRecordingImageFolders[3]; /* "rgb", "depth", "sensor-depth" */
/* Its index files, in the order recordFramePair appends to them. */
extern const char* const kRecordingIndexFiles[3]; /* "rgb.txt", "depth.txt", "associations.txt" */

/* Adds the pair captured at `stamp` (seconds; named with six decimals) to
 * the recording in `folder` (UTF-8), whose image folders and index files
 * exist: depth and colour as korvanel(2) returns them, depth aligned to
 * colour by `model` in the caller's `scratch`.  Each image is written to an
 * exclusive partial name (the three at once, on threads joined before it
 * returns), measured, and renamed into place without replacing anything;
 * the index lines go in only then, so the index never names a missing
 * image.  Blocks while it writes.  On any failure it undoes what it did
 * (its images removed, the index files cut back to their lengths before)
 * and returns false with a reason in `reason`; a pair whose time is
 * already recorded is refused so.  `files` is systemFileCalls() but in
 * tests. */
bool recordFramePair(const char* folder, double stamp, const double* depth, const double* colour,
                     const CameraModel& model, PointCloudScratch& scratch, const FileCalls& files, char* reason,
                     size_t reasonSize);

/* Pairs a recording writer holds, copied, for its thread to write: a
 * caller that queues more waits for the oldest to be written. */
constexpr int kRecordingQueue = 4;

/* A recording written on a thread of its own (a task worker), so that a
 * scan's caller goes on taking and fusing pairs while the pairs it took
 * reach the disk, each as recordFramePair writes it. */
struct RecordingWriter;

/* A writer into the recording in `folder` (as recordFramePair takes it),
 * depth aligned by `model`, through `files` (kept: it must outlive the
 * writer); owned by the caller until stopRecordingWriter.  Where its
 * thread cannot be started each pair is written as it is queued.  Null
 * when memory is short.  Does not block. */
RecordingWriter* startRecordingWriter(const char* folder, const CameraModel& model, const FileCalls& files);

/* Copies the pair captured at `stamp` into the writer's queue, to be
 * written after those queued before it; returns at once unless
 * kRecordingQueue pairs wait (then blocks until the oldest is written).
 * False, nothing queued and the reason in `reason`, once a pair queued
 * before could not be written (none after it is written then) or memory
 * for the copy ran short. */
bool queueFramePair(RecordingWriter* writer, double stamp, const double* depth, const double* colour, char* reason,
                    size_t reasonSize);

/* Writes every pair still queued (blocking until they are on disk, or one
 * fails), joins the writer's thread and frees the writer; `written` is
 * then the pairs it wrote.  False with the reason in `reason` when a pair
 * could not be written (those queued after it are dropped).  Null: true,
 * none written. */
bool stopRecordingWriter(RecordingWriter* writer, long long& written, char* reason, size_t reasonSize);

#endif
