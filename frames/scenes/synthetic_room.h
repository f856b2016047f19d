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
 * on the pixels of an edge between two surfaces more than 5 cm apart.
 * The other synthetic scenes (synthetic_wall.h) share this sensor. */
#ifndef KORVANEL_FRAMES_SYNTHETIC_ROOM_H
#define KORVANEL_FRAMES_SYNTHETIC_ROOM_H

#include <stdint.h>

#include "geometry/point_cloud.h"
#include "geometry/rigid_pose.h"

constexpr double kRoomPathSeconds = 12;
constexpr double kRoomNoiseAtOneMetre = 0.001;
constexpr double kRoomGrazingDegrees = 78;
/* The first camera looks this far below the horizontal, 1.3 m above the
 * floor. */
constexpr double kRoomTiltDegrees = 20;
constexpr double kRoomBallRadius = 0.35;

/* The colour camera's pose (camera to room) at `seconds` along the path
 * (the identity at 0; the path repeats).  Does not fail. */
RigidPose roomCameraPose(double seconds);

/* A second path through the room, as a camera held in the hand and
 * turned about all three axes: yaw, pitch and roll swinging at 0.8, 1.1
 * and 0.95 Hz (20, 12 and 12 degrees either way), the camera swaying a
 * few centimetres, all swelling in over the first half second from the
 * identity at 0.  At 30 Hz it turns 2 to 5 degrees a frame, up to about
 * 150 degrees a second.  Does not fail. */
RigidPose roomHandheldPose(double seconds);

/* How a sensor takes a frame while it moves: each image row at its own
 * time, the rows' times readoutSeconds apart from the first to the last
 * (a rolling shutter) and the frame's time their middle's; each row's
 * colour averaged over exposureSeconds about its time, from blurSamples
 * sharp images (motion blur); depth at each row's time, without blur. */
struct SensorTiming {
    double readoutSeconds, exposureSeconds;
    int blurSamples;
};
/* A real sensor at 30 Hz. */
constexpr SensorTiming kHandheldTiming = {kSensorRowsReadSeconds, 0.008, 16};

/* Seconds from the frame's time to `row`'s (0 to kFrameRows - 1) under
 * `timing`: negative above the middle.  Does not fail. */
double sensorRowOffset(const SensorTiming& timing, int row);

/* The frame pair the sensor with camera `model` gives with its colour
 * camera at `colourPose`: depth and colour as korvanel(2) returns them
 * (kFramePixels and kColourSamples doubles, lent by the caller).  `frame`
 * seeds the noise.  Blocks while it renders (on threads joined before it
 * returns); does not fail. */
void renderRoom(const RigidPose& colourPose, const CameraModel& model, uint32_t frame, double* depth,
                double* colour);

/* renderRoom with the ball's centre at `ballCentre` instead of its own
 * place (roomBallCentre()); moved along x it rolls on the floor.  Blocks
 * and fails as renderRoom. */
void renderRoomWithBall(const RigidPose& colourPose, Vec3 ballCentre, const CameraModel& model, uint32_t frame,
                        double* depth, double* colour);

/* The depth renderRoom gives without the sensor's noise and rounding: the
 * true distance along the depth camera's axis in millimetres, 0 where the
 * sensor gives no reading (grazing, beyond range, an edge).  kFramePixels
 * doubles, lent by the caller.  Blocks as renderRoom; does not fail. */
void renderRoomTruth(const RigidPose& colourPose, const CameraModel& model, double* depth);

/* renderRoom for a sensor moving along `path` (the colour camera's pose
 * at a time), its frame taken at `seconds` as `timing` says: each row of
 * either image at its own pose, the colour blurred along the motion.
 * Blocks and fails as renderRoom. */
void renderRoomMoving(RigidPose (*path)(double seconds), double seconds, const SensorTiming& timing,
                      const CameraModel& model, uint32_t frame, double* depth, double* colour);

/* renderRoomTruth for that moving sensor: its depth rows' true distances.
 * Blocks as renderRoom; does not fail. */
void renderRoomMovingTruth(RigidPose (*path)(double seconds), double seconds, const SensorTiming& timing,
                           const CameraModel& model, double* depth);

/* The distance in metres from a point (room coordinates) to the nearest
 * true surface of the room, and the same with the ball's centre at
 * `ballCentre`.  Do not fail. */
double roomSurfaceDistance(const double* point);
double roomSurfaceDistanceWithBall(const double* point, Vec3 ballCentre);

/* The ball's centre where renderRoom draws it, and a point's height above
 * the floor (metres, negative below it), in room coordinates.  Do not
 * fail. */
Vec3 roomBallCentre();
double roomHeightAboveFloor(const double* point);

/* The synthetic sensor's reading of a surface `metres` away along the depth
 * camera's axis for the pixel and frame (which seed the noise): the
 * distance with noise of standard deviation kRoomNoiseAtOneMetre times its
 * square, rounded to millimetres; 0 when that is not above 0 and at most
 * kDepthMaxMillimetres.  The same every run; does not fail. */
double syntheticDepthReading(double metres, uint32_t pixel, uint32_t frame);

/* A uniform value in [0, 1) from three numbers, the same every run: the
 * synthetic scenes' one source of chance.  Does not fail. */
double syntheticUnit(uint32_t a, uint32_t b, uint32_t c);

#endif
