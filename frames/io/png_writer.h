/* PNG files for recordings, over a library made for the job: libpng where
 * it is (the Linux builds), zlib's deflate under the PNG chunks everywhere
 * (the Windows modules use it); the same call and a readable file either
 * way. */
#ifndef KORVANEL_FRAMES_PNG_WRITER_H
#define KORVANEL_FRAMES_PNG_WRITER_H

#include <stdint.h>
#include <stdio.h>

/* Writes a width x height image of `channels` samples of `bitDepth` bits (8
 * or 16) per pixel to `file`, an open binary stream the caller owns and
 * closes.  `rows` holds the rows top to bottom with no gap, 16-bit samples
 * big-endian (as PNG stores them).  Blocks while it writes; returns false if
 * encoding or any write fails (the file is then incomplete). */
bool writePngWithZlib(FILE* file, int width, int height, int channels, int bitDepth, const uint8_t* rows);
#ifndef _WIN32
bool writePngWithLibpng(FILE* file, int width, int height, int channels, int bitDepth, const uint8_t* rows);
#endif

/* The writer this build's recordings use. */
inline bool writePng(FILE* file, int width, int height, int channels, int bitDepth, const uint8_t* rows) {
#ifdef _WIN32
    return writePngWithZlib(file, width, height, channels, bitDepth, rows);
#else
    return writePngWithLibpng(file, width, height, channels, bitDepth, rows);
#endif
}

#endif
