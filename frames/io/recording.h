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

#endif
