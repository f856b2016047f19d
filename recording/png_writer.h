/* PNG files for recordings: one function over a library made for the job
 * (libpng where it is, zlib's deflate under the PNG chunks elsewhere), the
 * same call and the same readable file either way. */
#ifndef KORVANEL_RECORDING_PNG_WRITER_H
#define KORVANEL_RECORDING_PNG_WRITER_H

#include <stdint.h>
#include <stdio.h>

/* Writes a width x height image of `channels` samples of `bitDepth` bits (8
 * or 16) per pixel to `file`, an open binary stream the caller owns and
 * closes.  `rows` holds the rows top to bottom with no gap, 16-bit samples
 * big-endian (as PNG stores them).  Blocks while it writes; returns false if
 * encoding or any write fails (the file is then incomplete). */
bool writePng(FILE* file, int width, int height, int channels, int bitDepth, const uint8_t* rows);

#endif
