/* A synthetic room seen by a moving sensor, with its ground truth: for
 * checking camera tracking and fusion (ours or a user's) against what is
 * known exactly.  A room 4 m wide, 2.5 m high and 4.6 m deep (floor, ceiling,
 * four walls), two boxes and a ball on the floor, every surface with a
 * chequered colour; the camera, 1.3 m above the floor and looking
 * kRoomTiltDegrees down, moves along a closed path (turning and
 * translating) of kRoomPathSeconds.  Coordinates are the colour camera's at
 * time 0 (x right, y down, z forward, metres); a volume holding the room
 * in them is 4.4 x 4.2 x 5.5 m from (-2.2, -2.5, -1.5).
 *
 * The sensor's depth, as modelled: the distance along the depth camera's
 * axis to the nearest surface, with noise of standard deviation
 * kRoomNoiseAtOneMetre times the distance squared (in metres; a
 * structured-light sensor's noise grows so), rounded to the millimetre; no
 * reading (0) where the surface is seen at a grazing angle (its normal more
 * than kRoomGrazingDegrees from the ray), beyond kDepthMaxMillimetres, or
 * on the pixels of an edge between two surfaces more than 5 cm apart. */
#ifndef KORVANEL_FRAMES_SYNTHETIC_ROOM_H
#define KORVANEL_FRAMES_SYNTHETIC_ROOM_H

#include <stdint.h>

#include "point_cloud.h"
#include "rigid_pose.h"

constexpr double kRoomPathSeconds = 12;
constexpr double kRoomNoiseAtOneMetre = 0.001;
constexpr double kRoomGrazingDegrees = 78;
/* The first camera looks this far below the horizontal, 1.3 m above the
 * floor. */
constexpr double kRoomTiltDegrees = 20;

/* The colour camera's pose (camera to room) at `seconds` along the path
 * (the identity at 0; the path repeats).  Does not fail. */
RigidPose roomCameraPose(double seconds);

/* The frame pair the sensor with camera `model` gives with its colour
 * camera at `colourPose`: depth and colour as korvanel(2) returns them
 * (kFramePixels and kColourSamples doubles, lent by the caller).  `frame`
 * seeds the noise.  Blocks while it renders (on threads joined before it
 * returns); does not fail. */
void renderRoom(const RigidPose& colourPose, const CameraModel& model, uint32_t frame, double* depth,
                double* colour);

/* The distance in metres from a point (room coordinates) to the nearest
 * true surface of the room.  Does not fail. */
double roomSurfaceDistance(const double* point);

#endif
