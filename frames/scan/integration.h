/* Fusing one frame into a block volume at a known pose: the blocks within
 * the distance band of its readings made where missing, and those of the
 * surfaces it sees through, then every voxel of those blocks updated by its
 * reading (a running mean of the truncated distance, and of the colour
 * where the colour camera saw it; a voxel seen through loses weight, so
 * that what moved fades). */
#ifndef KORVANEL_FRAMES_INTEGRATION_H
#define KORVANEL_FRAMES_INTEGRATION_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include <vector>

#include "geometry/bilinear.h"
#include "geometry/depth_reading.h"
#include "geometry/point_cloud.h"
#include "scan/block_volume.h"
#include "support/lanes.h"

/* Four readings further apart than this (metres) straddle an edge, where
 * a bilinear value would lie between two surfaces. */
constexpr double kBilinearSpread = 0.03;

/* Whether the four pixels from `pixel` (a pointer into a depth frame,
 * millimetres) to the one below and right of it all have readings close
 * together, so that a bilinear value among them lies on one surface. */
inline bool smoothQuad(const double* pixel) {
    const double a = pixel[0], b = pixel[1], c = pixel[kFrameColumns], d = pixel[kFrameColumns + 1];
    if (!(hasReading(a) && hasReading(b) && hasReading(c) && hasReading(d))) return false;
    const double low = std::min(std::min(a, b), std::min(c, d)), high = std::max(std::max(a, b), std::max(c, d));
    return (high - low) * kMetresPerMillimetre < kBilinearSpread;
}

/* The reading at a point between pixel centres of a depth frame, in
 * metres: bilinear among the four pixels around it where all four have
 * readings close together (`smooth` holds smoothQuad for each pixel but
 * the last column's and row's, kFramePixels bytes), else the nearest
 * pixel's; 0 where there is none or the point is off the frame.  Does not
 * fail.  (The rule a place at a time; integration reads kLanes places
 * at once with depthsAt below, which gives the same bits.) */
inline double depthAt(const double* depth, const uint8_t* smooth, double u, double v) {
    if (!(u > -1 && u < kFrameColumns && v > -1 && v < kFrameRows)) return 0;
    // Above -1 the floor is -1 below 0 and the truncation from 0 on.
    const double fu = u >= 0 ? static_cast<double>(static_cast<int>(u)) : -1;
    const double fv = v >= 0 ? static_cast<double>(static_cast<int>(v)) : -1;
    const int u0 = static_cast<int>(fu), v0 = static_cast<int>(fv);
    if (u0 >= 0 && v0 >= 0 && u0 + 1 < kFrameColumns && v0 + 1 < kFrameRows && smooth[v0 * kFrameColumns + u0]) {
        const double* row = depth + v0 * kFrameColumns + u0;
        const double a = row[0], b = row[1], c = row[kFrameColumns], d = row[kFrameColumns + 1];
        const double wu = u - fu, wv = v - fv;
        double value;
        bilinearMix(a, b, c, d, wu, wv, value);
        return value * kMetresPerMillimetre;
    }
    int column, row;
    if (!nearestPixel(u, v, kFrameColumns, kFrameRows, column, row)) return 0;
    return depth[row * kFrameColumns + column] * kMetresPerMillimetre;
}

/* depthAt for kLanes places at once (`uAt`, `vAt` and `reading` hold
 * that many each; `reading` is the caller's): each lane's value is
 * depthAt's to the bit, the same arithmetic in the same order, without the
 * branches that whether a voxel has a reading, lies behind it or in its
 * band would otherwise take.  Does not fail.  (Inline, as depthAt.) */
inline void depthsAt(const double* depth, const uint8_t* smooth, const double* uAt, const double* vAt, double* reading) {
    DoubleLanes u, v;
    memcpy(&u, uAt, sizeof u);
    memcpy(&v, vAt, sizeof v);
    const DoubleLanes zero = {}, half = zero + 0.5, below = zero - 1;
    // Off the frame the place is moved onto its first pixel, so that every
    // read is of the frame; above -1 the floor is -1 below 0 and the
    // truncation from 0 on.
    const MaskLanes on = (u > -1) & (u < kFrameColumns) & (v > -1) & (v < kFrameRows);
    u = on ? u : zero;
    v = on ? v : zero;
    const DoubleLanes fu = u >= 0 ? __builtin_convertvector(__builtin_convertvector(u, IntLanes), DoubleLanes) : below;
    const DoubleLanes fv = v >= 0 ? __builtin_convertvector(__builtin_convertvector(v, IntLanes), DoubleLanes) : below;
    const IntLanes u0 = __builtin_convertvector(fu, IntLanes), v0 = __builtin_convertvector(fv, IntLanes);
    const IntLanes quad = (u0 >= 0) & (v0 >= 0) & (u0 + 1 < kFrameColumns) & (v0 + 1 < kFrameRows);
    const IntLanes at = quad ? v0 * kFrameColumns + u0 : IntLanes{};
    // The nearest pixel, as nearestPixel finds it (above -1 the rounding
    // is the truncation of the value half a pixel on).
    const MaskLanes near = (u > -0.5) & (u < kFrameColumns - 0.5) & (v > -0.5) & (v < kFrameRows - 0.5);
    const IntLanes column = __builtin_convertvector(u + half, IntLanes);
    const IntLanes line = __builtin_convertvector(v + half, IntLanes);
    const IntLanes nearOn = __builtin_convertvector(on & near, IntLanes) & (column < kFrameColumns) & (line < kFrameRows);
    const IntLanes nearAt = nearOn ? line * kFrameColumns + column : IntLanes{};
    DoubleLanes a, b, c, d, nearest;
    IntLanes flat;
    for (int k = 0; k < kLanes; ++k) {
        const double* pixel = depth + at[k];
        a[k] = pixel[0], b[k] = pixel[1], c[k] = pixel[kFrameColumns], d[k] = pixel[kFrameColumns + 1];
        flat[k] = smooth[at[k]];
        nearest[k] = depth[nearAt[k]];
    }
    const DoubleLanes wu = u - fu, wv = v - fv;
    DoubleLanes bilinear;
    bilinearMix(a, b, c, d, wu, wv, bilinear);
    bilinear *= kMetresPerMillimetre;
    const MaskLanes smoothOn = on & __builtin_convertvector(quad & (flat != 0), MaskLanes);
    const DoubleLanes value =
        smoothOn ? bilinear : (__builtin_convertvector(nearOn, MaskLanes) ? nearest * kMetresPerMillimetre : zero);
    memcpy(reading, &value, sizeof value);
}

/* What integration keeps between frames so as not to allocate each time:
 * the slots of the blocks the last frame updated (ascending), that frame's
 * colour as bytes (a voxel reads its pixel from 0.9 MB, not from the 7 MB
 * of doubles), its depth's smoothQuad flags (found once a pixel, not once
 * for each of the voxels that land there), and a mark a slot of the
 * volume (all clear between frames) that puts the slots found in order. */
struct IntegrationScratch {
    std::vector<int32_t> frameBlocks;
    std::vector<uint8_t> colourBytes, smoothQuads, slotMarks;
};

/* Fuses the frame (depth and colour as korvanel(2) returns them; colour
 * null for none) seen by the depth camera at `depthPose` (camera to
 * model), `depthToColour` placing that camera in the colour camera's
 * coordinates.  `scratch` is the caller's; its frameBlocks end listing
 * the slots of the blocks the frame updated, ascending.  Blocks wanted beyond
 * the volume's budget are not made (the volume's `full` is then set), and
 * the readings that land outside a box are added to `outside`.
 * Blocks while it works, on threads joined before it returns; false only
 * when memory ran short, with the volume whole (some voxels updated). */
bool integrateFrame(BlockVolume& volume, const CameraModel& model, const RigidPose& depthToColour,
                    const double* depth, const double* colour, const RigidPose& depthPose,
                    IntegrationScratch& scratch, int64_t& outside);

#endif
