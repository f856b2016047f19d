#include "frame_conversion.h"

#include "frame_conversion_paths.h"
#include "frame_geometry.h"

// The plain loops define the conversions; the vector paths must match them
// value for value.

static_assert(kColourRowStride == kFrameColumns * kColourBytesPerPixel, "rows with no gap");

void convertDepthRange(const uint16_t* pixels, double* out, int from, int to) {
    for (int k = from; k < to; ++k) {
        out[k] = static_cast<double>(pixels[k] & kDepthMask);
    }
}

// Rows follow each other with no gap (kColourRowStride is a whole row), so
// pixel p of the frame starts at byte p * kColourBytesPerPixel.
void convertColourRange(const uint8_t* pixels, double* out, int from, int to) {
    for (int p = from; p < to; ++p) {
        const uint8_t* pixel = pixels + p * kColourBytesPerPixel;
        out[kColourPlanes * p + 0] = pixel[kRedByte];
        out[kColourPlanes * p + 1] = pixel[kGreenByte];
        out[kColourPlanes * p + 2] = pixel[kBlueByte];
    }
}

void convertDepthPixelsPlain(const uint16_t* pixels, double* out) {
    convertDepthRange(pixels, out, 0, kFramePixels);
}

void convertColourPixelsPlain(const uint8_t* pixels, double* out) {
    convertColourRange(pixels, out, 0, kFramePixels);
}

#ifdef KORVANEL_HAVE_X86_PATHS

void convertDepthPixels(const uint16_t* pixels, double* out) {
    if (processorHasAvx2()) convertDepthPixelsAvx2(pixels, out);
    else convertDepthPixelsSse2(pixels, out);
}

void convertColourPixels(const uint8_t* pixels, double* out) {
    if (processorHasAvx2()) convertColourPixelsAvx2(pixels, out);
    else convertColourPixelsSse2(pixels, out);
}

#else

void convertDepthPixels(const uint16_t* pixels, double* out) { convertDepthPixelsPlain(pixels, out); }
void convertColourPixels(const uint8_t* pixels, double* out) { convertColourPixelsPlain(pixels, out); }

#endif
