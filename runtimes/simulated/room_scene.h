// The simulated sensor's view: a room with a floor and a back wall, and a ball
// that rolls to and fro in front of the wall.  Frame n depends on n alone.
#ifndef KORVANEL_RUNTIMES_SIMULATED_ROOM_SCENE_H
#define KORVANEL_RUNTIMES_SIMULATED_ROOM_SCENE_H

#include <stdint.h>

// Writes frame n of the depth camera: 640 x 480 16-bit pixels, row 0 at the
// top, each the distance along the optical axis in millimetres (at most
// 4000), 0 where the projector's light cannot reach (the ball's shadow).
// Does not block or allocate; out is the caller's.
void renderRoomDepth(uint32_t frameNumber, uint16_t* out);

// Writes frame n of the colour camera: 640 x 480 4-byte pixels, bytes 0, 1, 2
// = blue, green, red, byte 3 = 0.  Does not block or allocate.
void renderRoomColour(uint32_t frameNumber, uint8_t* out);

#endif
