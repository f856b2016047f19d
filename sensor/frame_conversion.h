/*
 * Turning one frame's pixels into the host's doubles.  Pure, exact, one pass:
 * no allocation, no failure, fixed trip counts taken from frame_geometry.h.
 * The output is written as one flat run in the sensor's pixel order (row by
 * row, column by column); nothing is transposed or de-interleaved.
 */
#ifndef KORVANEL_SENSOR_FRAME_CONVERSION_H
#define KORVANEL_SENSOR_FRAME_CONVERSION_H

#include <stdint.h>

/* Reads kFramePixels 16-bit pixels from pixels and writes out[k] = pixel k &
 * kDepthMask for each of them.  Does not block; borrows both buffers. */
void convertDepthPixels(const uint16_t* pixels, double* out);

/* Reads kFrameRows rows of kColourRowStride bytes from pixels and writes, for
 * pixel p, out[3p], out[3p + 1], out[3p + 2] = its red, green and blue bytes.
 * Byte 3 of each pixel is never read.  Does not block; borrows both buffers. */
void convertColourPixels(const uint8_t* pixels, double* out);

#endif
