/* A synthetic wall seen by a sensor sliding along it, with its ground
 * truth: for checking camera tracking where the geometry cannot fix the
 * motion (a plane leaves a slide along itself free) and only the colour
 * can.  A flat wall kWallDistance in front of the first colour camera,
 * facing it, 2 kWallHalfWidth wide and 2 kWallHalfHeight high, centred on
 * its axis, with nothing beyond it; its colour a soft texture of blurred
 * blobs, some 5 to 30 cm across, overlapping (smooth everywhere: no edge, no
 * line, no repeat), the same every run.  The camera slides right (+x)
 * along it, not turning, kWallSlideSpeed metres a second: 5 mm a frame at
 * the sensor's 30 frames a second, its view never reaching the wall's edge
 * within kRoomPathSeconds.  Coordinates are the colour camera's at time 0
 * (x right, y down, z forward, metres).
 *
 * The sensor is the synthetic room's (synthetic_room.h): depth along the
 * depth camera's axis with the same noise, rounded to the millimetre, no
 * reading at a grazing angle or beyond kDepthMaxMillimetres, and none (nor
 * colour: 0) where a ray misses the wall. */
#ifndef KORVANEL_FRAMES_SYNTHETIC_WALL_H
#define KORVANEL_FRAMES_SYNTHETIC_WALL_H

#include <stdint.h>

#include "geometry/point_cloud.h"
#include "geometry/rigid_pose.h"

constexpr double kWallDistance = 1.5;
constexpr double kWallHalfWidth = 3;
constexpr double kWallHalfHeight = 2;
constexpr double kWallSlideSpeed = 0.15;

/* The colour camera's pose (camera to wall coordinates) at `seconds` along
 * the slide: the identity at 0, then kWallSlideSpeed * seconds along x.
 * Does not fail. */
RigidPose wallCameraPose(double seconds);

/* The frame pair the sensor with camera `model` gives with its colour
 * camera at `colourPose`: depth and colour as korvanel(2) returns them
 * (kFramePixels and kColourSamples doubles, lent by the caller).  `frame`
 * seeds the noise.  Blocks while it renders (on threads joined before it
 * returns); does not fail. */
void renderWall(const RigidPose& colourPose, const CameraModel& model, uint32_t frame, double* depth,
                double* colour);

/* A rectangle of the wall, x and y from low up to high (wall coordinates),
 * lit apart from the rest: its colour times `gain`, clipped to 255 (a lamp
 * or a screen above 1, a shadow below; moved or changed from frame to frame
 * by the caller). */
struct WallPatch {
    double low[2], high[2];
    double gain;
};

/* renderWall with `patch` lit apart (the depth as renderWall's).  Blocks
 * and fails as renderWall. */
void renderWallWithPatch(const RigidPose& colourPose, const CameraModel& model, const WallPatch& patch,
                         uint32_t frame, double* depth, double* colour);

/* The wall's true colour (red, green, blue, 0 to 255, not rounded) at a
 * point of it, x and y in wall coordinates (z is kWallDistance).  Does
 * not fail. */
void wallColourAt(double x, double y, double* rgb);

/* The distance in metres from a point (wall coordinates) to the wall.
 * Does not fail. */
double wallSurfaceDistance(const double* point);

#endif
