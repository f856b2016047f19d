// The pixels the scripted stand-in runtimes deliver: every depth pixel and
// every colour byte differs from its neighbours and the depth pixels use all
// 16 bits, so a wrong mask, a swapped byte or a shifted index shows.
#ifndef KORVANEL_TESTS_FRAME_PATTERN_H
#define KORVANEL_TESTS_FRAME_PATTERN_H

#include <stdint.h>

inline uint16_t depthPatternPixel(uint32_t pixel, uint32_t frameNumber) {
    return static_cast<uint16_t>((pixel + 1u) * 40503u + frameNumber * 977u);
}

inline uint8_t colourPatternByte(uint32_t byteIndex, uint32_t frameNumber) {
    return static_cast<uint8_t>(byteIndex * 7u + byteIndex / 2560u * 3u + frameNumber * 11u);
}

#endif
