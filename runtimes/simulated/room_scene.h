// The simulated sensor's view: a room with a floor and a back wall, and a ball
// that rolls to and fro in front of the wall.  Frame n depends on n alone.
//
// The rig follows the sensor's nominal camera model: a depth camera (fx = fy =
// 571.26 px, centre (319.5, 239.5) in zero-based pixel coordinates), the
// colour camera 25 mm along its +x axis with parallel axes (fx = fy = 531.15,
// same centre) and the projector 75 mm along it.  The depth camera sits 1 m
// above the floor, tilted down by asin(0.2); the back wall is 3.6 m ahead.
// The projector sits further out than the colour camera on the same side, so
// its shadow (no reading) covers all the wall that the ball hides from the
// colour camera: the simulated captures never exercise the registration's
// occlusion test, which the tests drive with fixtures of their own.
#ifndef KORVANEL_RUNTIMES_SIMULATED_ROOM_SCENE_H
#define KORVANEL_RUNTIMES_SIMULATED_ROOM_SCENE_H

#include <stdint.h>

// The rig's tilt, in degrees above level (it starts at -asin(0.2), about
// 11.5 degrees down); setting it turns both cameras and the projector about
// their shared x axis, and the still room is traced afresh at the next
// frame.  Do not block.
double roomTiltDegrees();
void setRoomTilt(double degreesAboveLevel);

// Writes frame n of the depth camera: 640 x 480 16-bit pixels, row 0 at the
// top, each the distance along the optical axis in millimetres (at most
// 4095), 0 where the projector's light cannot reach (the ball's shadow).
// Only the ball's neighbourhood is traced; the still room is traced once, on
// the first call, and kept.  Does not block; out is the caller's.
void renderRoomDepth(uint32_t frameNumber, uint16_t* out);

// Writes frame n of the colour camera: 640 x 480 4-byte pixels, bytes 0, 1, 2
// = blue, green, red, byte 3 = 0.  Caches as renderRoomDepth does.
void renderRoomColour(uint32_t frameNumber, uint8_t* out);

// The same frames with every pixel traced afresh and nothing kept: what the
// two renderers must give, at many times their cost.  Does not block.
void traceRoomDepth(uint32_t frameNumber, uint16_t* out);
void traceRoomColour(uint32_t frameNumber, uint8_t* out);

#endif
