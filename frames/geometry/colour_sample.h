/* A colour sample (a double of the module's colour output, or anything a
 * user passes in its place) as a byte, by one rule for every helper, and
 * a colour's brightness. */
#ifndef KORVANEL_FRAMES_COLOUR_SAMPLE_H
#define KORVANEL_FRAMES_COLOUR_SAMPLE_H

#include <stdint.h>
#include <string.h>

#include "support/lanes.h"

/* round() as the host rounds (half away from zero) for x > -0.5: the
 * fraction that truncation leaves is exact.  Does not fail. */
inline int roundHalfUp(double x) {
    const int whole = static_cast<int>(x);
    return whole + (x - whole >= 0.5);
}

/* The sample as the host's uint8() makes it: rounded half away from zero,
 * clamped to 0..255, NaN to 0.  Does not fail. */
inline uint8_t colourSampleByte(double sample) {
    sample = sample > 0 ? sample : 0;
    sample = sample < 255 ? sample : 255;
    return static_cast<uint8_t>(roundHalfUp(sample));
}

/* colourSampleByte of each of `count` samples into `bytes` (the caller's),
 * kLanes at a time: each byte is the one colourSampleByte makes, to the
 * bit.  Does not fail.  (Inline: a frame's per-sample tasks call it, built
 * for the processors they run on.) */
inline void colourSampleBytes(const double* samples, int count, uint8_t* bytes) {
    const DoubleLanes zero = {}, top = zero + 255, half = zero + 0.5;
    const int inLanes = count - count % kLanes;
    for (int k = 0; k < inLanes; k += kLanes) {
        DoubleLanes x;
        memcpy(&x, samples + k, sizeof x);
        x = x > 0 ? x : zero;
        x = x < 255 ? x : top;
        const IntLanes whole = __builtin_convertvector(x, IntLanes);
        // A comparison's lanes are -1 where it holds.
        const IntLanes up = __builtin_convertvector(x - __builtin_convertvector(whole, DoubleLanes) >= half, IntLanes);
        const IntLanes byte = whole - up;
        for (int lane = 0; lane < kLanes; ++lane) bytes[k + lane] = static_cast<uint8_t>(byte[lane]);
    }
    for (int k = inLanes; k < count; ++k) bytes[k] = colourSampleByte(samples[k]);
}

/* The brightness tracking compares: luma of red, green and blue levels
 * (0..255), from 0 to 1.  Does not fail. */
inline double lumaOf(double red, double green, double blue) {
    return (0.299 * red + 0.587 * green + 0.114 * blue) * (1.0 / 255);
}

#endif
