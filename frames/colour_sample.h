/* A colour sample (a double of the module's colour output, or anything a
 * user passes in its place) as a byte, by one rule for every helper. */
#ifndef KORVANEL_FRAMES_COLOUR_SAMPLE_H
#define KORVANEL_FRAMES_COLOUR_SAMPLE_H

#include <stdint.h>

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

#endif
