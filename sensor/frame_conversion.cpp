#include "frame_conversion.h"

#include "frame_geometry.h"

void convertDepthPixels(const uint16_t* pixels, double* out) {
    for (int k = 0; k < kFramePixels; ++k) {
        out[k] = static_cast<double>(pixels[k] & kDepthMask);
    }
}

void convertColourPixels(const uint8_t* pixels, double* out) {
    for (int r = 0; r < kFrameRows; ++r) {
        const uint8_t* row = pixels + r * kColourRowStride;
        double* rowOut = out + r * kFrameColumns * kColourPlanes;
        for (int c = 0; c < kFrameColumns; ++c) {
            const uint8_t* pixel = row + c * kColourBytesPerPixel;
            rowOut[kColourPlanes * c + 0] = pixel[kRedByte];
            rowOut[kColourPlanes * c + 1] = pixel[kGreenByte];
            rowOut[kColourPlanes * c + 2] = pixel[kBlueByte];
        }
    }
}
