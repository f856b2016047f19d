// The conversions with x86 vector instructions.  Rows follow each other with
// no gap, so both frames are one flat run of pixels; the pixel count is a
// multiple of every block size used here.

#include "frame_conversion_paths.h"

#ifdef KORVANEL_HAVE_X86_PATHS

#include <immintrin.h>

#include "frame_geometry.h"

static_assert(kFramePixels % 16 == 0, "the vector loops take whole blocks of 16 pixels");

namespace {

// Colour byte positions as a 32-bit lane index once a pixel is widened to four lanes.
constexpr int kRedLane = kRedByte, kGreenLane = kGreenByte, kBlueLane = kBlueByte;

constexpr uintptr_t kAvxAlignment = 32;
constexpr int kDoublesPerAvx = 4;

// How many doubles from out to the next 32-byte boundary (0..3).  Stores that
// straddle cache lines cost about a tenth of the run, and host arrays are
// often only 16-byte aligned.
int doublesToAlignment(const double* out) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(out);
    if (address % sizeof(double) != 0) return 0;  // cannot align: stay unaligned
    return static_cast<int>(((kAvxAlignment - address % kAvxAlignment) % kAvxAlignment) / sizeof(double));
}

}  // namespace

void convertDepthPixelsSse2(const uint16_t* pixels, double* out) {
    const __m128i mask = _mm_set1_epi16(static_cast<short>(kDepthMask));
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < kFramePixels; k += 8) {
        const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + k)), mask);
        const __m128i low = _mm_unpacklo_epi16(v, zero);
        const __m128i high = _mm_unpackhi_epi16(v, zero);
        _mm_storeu_pd(out + k + 0, _mm_cvtepi32_pd(low));
        _mm_storeu_pd(out + k + 2, _mm_cvtepi32_pd(_mm_shuffle_epi32(low, _MM_SHUFFLE(1, 0, 3, 2))));
        _mm_storeu_pd(out + k + 4, _mm_cvtepi32_pd(high));
        _mm_storeu_pd(out + k + 6, _mm_cvtepi32_pd(_mm_shuffle_epi32(high, _MM_SHUFFLE(1, 0, 3, 2))));
    }
}

namespace {

// Two pixels widened to one 32-bit lane per byte give six doubles:
// red, green, blue of the first, then of the second.
inline void storeTwoPixelsSse2(__m128i first, __m128i second, double* out) {
    const __m128i redGreen = _mm_shuffle_epi32(first, _MM_SHUFFLE(3, 3, kGreenLane, kRedLane));
    const __m128i blueRed = _mm_unpacklo_epi32(_mm_shuffle_epi32(first, _MM_SHUFFLE(3, 3, 3, kBlueLane)),
                                               _mm_shuffle_epi32(second, _MM_SHUFFLE(3, 3, 3, kRedLane)));
    const __m128i greenBlue = _mm_shuffle_epi32(second, _MM_SHUFFLE(3, 3, kBlueLane, kGreenLane));
    _mm_storeu_pd(out + 0, _mm_cvtepi32_pd(redGreen));
    _mm_storeu_pd(out + 2, _mm_cvtepi32_pd(blueRed));
    _mm_storeu_pd(out + 4, _mm_cvtepi32_pd(greenBlue));
}

}  // namespace

void convertColourPixelsSse2(const uint8_t* pixels, double* out) {
    const __m128i zero = _mm_setzero_si128();
    for (int p = 0; p < kFramePixels; p += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + p * kColourBytesPerPixel));
        const __m128i pixels01 = _mm_unpacklo_epi8(v, zero);
        const __m128i pixels23 = _mm_unpackhi_epi8(v, zero);
        double* o = out + p * kColourPlanes;
        storeTwoPixelsSse2(_mm_unpacklo_epi16(pixels01, zero), _mm_unpackhi_epi16(pixels01, zero), o);
        storeTwoPixelsSse2(_mm_unpacklo_epi16(pixels23, zero), _mm_unpackhi_epi16(pixels23, zero), o + 6);
    }
}

__attribute__((target("avx2"))) void convertDepthPixelsAvx2(const uint16_t* pixels, double* out) {
    constexpr int kBlock = 16;
    const int first = doublesToAlignment(out);
    const int end = first + (kFramePixels - first) / kBlock * kBlock;
    convertDepthRange(pixels, out, 0, first);
    const __m256i mask = _mm256_set1_epi16(static_cast<short>(kDepthMask));
    const __m256i zero = _mm256_setzero_si256();
    for (int k = first; k < end; k += kBlock) {
        const __m256i v = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + k)), mask);
        // Unpacking works within each 128-bit half: low holds pixels 0-3 and
        // 8-11, high holds 4-7 and 12-15.
        const __m256i low = _mm256_unpacklo_epi16(v, zero);
        const __m256i high = _mm256_unpackhi_epi16(v, zero);
        _mm256_storeu_pd(out + k + 0, _mm256_cvtepi32_pd(_mm256_castsi256_si128(low)));
        _mm256_storeu_pd(out + k + 4, _mm256_cvtepi32_pd(_mm256_castsi256_si128(high)));
        _mm256_storeu_pd(out + k + 8, _mm256_cvtepi32_pd(_mm256_extracti128_si256(low, 1)));
        _mm256_storeu_pd(out + k + 12, _mm256_cvtepi32_pd(_mm256_extracti128_si256(high, 1)));
    }
    convertDepthRange(pixels, out, end, kFramePixels);
}

namespace {

// A byte-shuffle control that picks the colour bytes of out[first..first+3]
// (as red, green, blue runs over four pixels) into zero-extended 32-bit lanes.
__attribute__((target("avx2"))) __m128i colourLanes(int first) {
    alignas(16) int8_t control[16];
    for (int lane = 0; lane < 4; ++lane) {
        const int sample = first + lane;  // index into the 12 outputs of 4 pixels
        const int pixel = sample / kColourPlanes;
        const int plane = sample % kColourPlanes;
        const int byte = plane == 0 ? kRedByte : plane == 1 ? kGreenByte : kBlueByte;
        control[4 * lane] = static_cast<int8_t>(pixel * kColourBytesPerPixel + byte);
        control[4 * lane + 1] = control[4 * lane + 2] = control[4 * lane + 3] = -1;  // zero
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(control));
}

}  // namespace

__attribute__((target("avx2"))) void convertColourPixelsAvx2(const uint8_t* pixels, double* out) {
    constexpr int kBlock = 4;  // pixels: twelve doubles, three aligned stores
    // Pixel p's outputs start at double 3p; 3 * 3 = 1 (mod 4), so a lead of
    // 3 * n pixels (mod 4) moves the output n doubles on.
    const int first = doublesToAlignment(out) * kColourPlanes % kDoublesPerAvx;
    const int end = first + (kFramePixels - first) / kBlock * kBlock;
    convertColourRange(pixels, out, 0, first);
    const __m128i firstLanes = colourLanes(0), secondLanes = colourLanes(4), thirdLanes = colourLanes(8);
    for (int p = first; p < end; p += kBlock) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + p * kColourBytesPerPixel));
        double* o = out + p * kColourPlanes;
        _mm256_storeu_pd(o + 0, _mm256_cvtepi32_pd(_mm_shuffle_epi8(v, firstLanes)));
        _mm256_storeu_pd(o + 4, _mm256_cvtepi32_pd(_mm_shuffle_epi8(v, secondLanes)));
        _mm256_storeu_pd(o + 8, _mm256_cvtepi32_pd(_mm_shuffle_epi8(v, thirdLanes)));
    }
    convertColourRange(pixels, out, end, kFramePixels);
}

bool processorHasAvx2() { return __builtin_cpu_supports("avx2"); }

#endif
