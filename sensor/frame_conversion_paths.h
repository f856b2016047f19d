/*
 * The conversions' implementations, one per instruction set.  Every one of
 * them writes exactly what the plain loops write; convertDepthPixels and
 * convertColourPixels pick the widest the processor has.  Declared here so
 * the tests can hold each against the plain loops.
 */
#ifndef KORVANEL_SENSOR_FRAME_CONVERSION_PATHS_H
#define KORVANEL_SENSOR_FRAME_CONVERSION_PATHS_H

#include <stdint.h>

/* The plain loops over pixels from..to-1 of a frame (output positions as in
 * the whole frame); the vector paths use them for the pixels before their
 * first aligned block and after their last whole one. */
void convertDepthRange(const uint16_t* pixels, double* out, int from, int to);
void convertColourRange(const uint8_t* pixels, double* out, int from, int to);

void convertDepthPixelsPlain(const uint16_t* pixels, double* out);
void convertColourPixelsPlain(const uint8_t* pixels, double* out);

/* The vector paths use GCC/Clang's target attributes and CPU detection;
 * other compilers (MSVC) take the plain loops. */
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define KORVANEL_HAVE_X86_PATHS 1
/* SSE2: part of every x86-64 processor, and the floor of the 32-bit build. */
void convertDepthPixelsSse2(const uint16_t* pixels, double* out);
void convertColourPixelsSse2(const uint8_t* pixels, double* out);
/* AVX2: only where the processor reports it (see processorHasAvx2). */
void convertDepthPixelsAvx2(const uint16_t* pixels, double* out);
void convertColourPixelsAvx2(const uint8_t* pixels, double* out);
bool processorHasAvx2();
#endif

#endif
