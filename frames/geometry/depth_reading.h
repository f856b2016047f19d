/* Depth readings as tracking and fusion take them: which readings count,
 * in metres, and the pinhole projection between pixels and rays.  Nothing
 * here blocks or fails. */
#ifndef KORVANEL_FRAMES_DEPTH_READING_H
#define KORVANEL_FRAMES_DEPTH_READING_H

#include <math.h>

#include "geometry/rigid_pose.h"

constexpr double kMetresPerMillimetre = 0.001;
/* Readings nearer or farther than these (metres) are too noisy to fuse or
 * track with. */
constexpr double kNearestReading = 0.3, kFarthestReading = 4.0;
/* A frame pair with fewer readings in that range is not fused: too little
 * of a scene to place or to add (a sensor warming up, a hand over it). */
constexpr int kLeastReadings = 1000;

/* Whether a depth pixel (millimetres) holds a reading at all: 0 is none,
 * and so are NaN, infinite and negative values, which the sensor never
 * gives but a caller's frame may hold (a NaN among readings would
 * otherwise pass a test of their least and greatest, which NaN's order
 * breaks). */
inline bool hasReading(double millimetres) { return millimetres > 0 && millimetres < HUGE_VAL; }

/* Whether a reading in metres is one to use (never NaN). */
inline bool usableReading(double metres) { return metres >= kNearestReading && metres <= kFarthestReading; }

/* The readings of a depth frame (kFramePixels, millimetres) that are
 * usable.  Blocks while it counts, on threads joined before it returns;
 * does not fail. */
int usableReadings(const double* depth);

/* The ray through pixel (u, v) of a camera (fx, fy, cx, cy), z = 1. */
inline Vec3 pixelRay(const double* camera, double u, double v) {
    return {(u - camera[2]) / camera[0], (v - camera[3]) / camera[1], 1};
}

/* Where a point (z > 0) lands in a camera's image, in pixels. */
inline void projectPoint(const double* camera, Vec3 p, double& u, double& v) {
    u = camera[0] * p.x / p.z + camera[2];
    v = camera[1] * p.y / p.z + camera[3];
}

/* The pixel nearest (u, v) in an image `columns` x `rows`, false outside it
 * (NaN and values of any size are outside, never cast). */
inline bool nearestPixel(double u, double v, int columns, int rows, int& column, int& row) {
    if (!(u > -0.5 && u < columns - 0.5 && v > -0.5 && v < rows - 0.5)) return false;
    // Positive there: the floor is the truncation.
    column = static_cast<int>(u + 0.5);
    row = static_cast<int>(v + 0.5);
    return column < columns && row < rows;
}

#endif
