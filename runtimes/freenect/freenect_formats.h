// libfreenect's frame formats turned into the runtime interface's.
#ifndef KORVANEL_RUNTIMES_FREENECT_FREENECT_FORMATS_H
#define KORVANEL_RUNTIMES_FREENECT_FREENECT_FORMATS_H

#include <libfreenect.h>
#include <stdint.h>

// Raw 11-bit readings, each below FREENECT_DEPTH_RAW_MAX_VALUE;
// FREENECT_DEPTH_RAW_NO_VALUE is libfreenect's "no reading".
constexpr int kRawDepthValues = FREENECT_DEPTH_RAW_MAX_VALUE;

// The millimetres of a raw reading: round(1000 / (3.3309495161 - 0.0030711016 r)),
// 0 for the no-reading value and for every result outside 1..4095 mm.
// Pure; used to build the table once.
uint16_t rawDepthToMillimetres(uint16_t raw);

// Fills table[r] for every raw reading r.  Does not block or allocate.
void buildDepthTable(uint16_t table[kRawDepthValues]);

// 640 x 480 raw readings to millimetres through the table; readings above
// FREENECT_DEPTH_RAW_NO_VALUE have no reading.  Does not allocate.
void convertRawDepth(const uint16_t table[kRawDepthValues], const uint16_t* raw, uint16_t* out);

// 640 x 480 RGB pixels (3 bytes) to 4-byte pixels: blue, green, red, 0.
void convertRgbToBgrx(const uint8_t* rgb, uint8_t* bgrx);

#endif
