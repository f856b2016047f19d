/*
 * Depth goes through a table filled beforehand from the formula, one lookup a pixel; colour only
 * has its bytes reordered.
 */
#include "freenect_formats.h"

#include <math.h>

#include "nui_api.h"

namespace {
constexpr double kDepthOffset = 3.3309495161;
constexpr double kDepthSlope = 0.0030711016;
}  // namespace

uint16_t rawDepthToMillimetres(uint16_t raw) {
    if (raw >= FREENECT_DEPTH_RAW_NO_VALUE) return 0;
    const double denominator = kDepthOffset - kDepthSlope * raw;
    // Negative from raw 1085 up.
    if (denominator <= 0.0) return 0;
    const double millimetres = round(1000.0 / denominator);
    // Raw 800 gives 1000 / 0.874068, so 1144 mm; raw 1084 gives over 500000, rejected before the
    // cast to 16 bits.
    return millimetres >= 1.0 && millimetres <= NUI_DEPTH_MAX_MILLIMETRES ? static_cast<uint16_t>(millimetres) : 0;
}

void buildDepthTable(uint16_t table[kRawDepthValues]) {
    for (int r = 0; r < kRawDepthValues; ++r) table[r] = rawDepthToMillimetres(static_cast<uint16_t>(r));
}

void convertRawDepth(const uint16_t table[kRawDepthValues], const uint16_t* raw, uint16_t* out) {
    // The bound keeps larger readings from indexing past the table.
    for (int k = 0; k < NUI_640X480_PIXELS; ++k) out[k] = raw[k] < kRawDepthValues ? table[raw[k]] : 0;
}

void convertRgbToBgrx(const uint8_t* rgb, uint8_t* bgrx) {
    for (int p = 0; p < NUI_640X480_PIXELS; ++p) {
        bgrx[4 * p + 0] = rgb[3 * p + 2];
        bgrx[4 * p + 1] = rgb[3 * p + 1];
        bgrx[4 * p + 2] = rgb[3 * p + 0];
        bgrx[4 * p + 3] = 0;
    }
}
