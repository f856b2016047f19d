/* The fixed frame geometry and pixel constants every part of the module uses. */
#ifndef KORVANEL_SENSOR_FRAME_GEOMETRY_H
#define KORVANEL_SENSOR_FRAME_GEOMETRY_H

#include <stdint.h>

#include "nui_api.h"

constexpr int kFrameRows = NUI_640X480_HEIGHT;
constexpr int kFrameColumns = NUI_640X480_WIDTH;
constexpr int kFramePixels = NUI_640X480_PIXELS;
constexpr int kColourPlanes = 3;
constexpr int kColourSamples = kFramePixels * kColourPlanes;

constexpr int kDepthBytesPerPixel = NUI_DEPTH_BYTES_PER_PIXEL;
constexpr int kColourBytesPerPixel = NUI_COLOUR_BYTES_PER_PIXEL;
constexpr int kColourRowStride = kFrameColumns * kColourBytesPerPixel;

/* The depth reading is the low 12 bits of a depth pixel. */
constexpr uint16_t kDepthMask = 0x0FFF;
static_assert(kDepthMask == NUI_DEPTH_MAX_MILLIMETRES, "the mask keeps what the runtime interface's depth holds");

/* Colour pixel byte positions. */
constexpr int kBlueByte = 0;
constexpr int kGreenByte = 1;
constexpr int kRedByte = 2;

/* How long a capture waits for each frame, in milliseconds (two frame times at 30 Hz). */
constexpr uint32_t kFrameWaitMs = 66;

#endif
